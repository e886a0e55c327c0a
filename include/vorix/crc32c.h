/* CRC-32C through the hash interface, so a faster implementation can serve it. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

EXTERN_C u32 crc32c(u32 crc, const void *address, unsigned int length);
