/* General-purpose kernel allocation. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/types.h>

EXTERN_C void *kmalloc(size_t size, gfp_t flags);
EXTERN_C void *kzalloc(size_t size, gfp_t flags);
EXTERN_C void *kcalloc(size_t n, size_t size, gfp_t flags);
EXTERN_C void kfree(const void *ptr);
EXTERN_C size_t ksize(const void *ptr);

/* Whether the slab allocator runs. The start-up pool behind kmalloc does not
 * count: boot-time users keep to the boot memory allocator until then. */
static inline bool slab_is_available(void) { return false; }
