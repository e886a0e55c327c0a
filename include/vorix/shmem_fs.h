/*
 * tmpfs: files whose data lives only in the page cache (and swap), also
 * behind shared anonymous memory.
 */
#pragma once

#include <vorix/compiler.h>

struct address_space;

/* Whether the mapping is a tmpfs file's (its operations are shmem_aops). */
EXTERN_C bool shmem_mapping(const struct address_space *mapping);
