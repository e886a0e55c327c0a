/*
 * <inttypes.h> for the C libraries the kernel links in: the fixed-width
 * types and the format macros the libraries' headers use (o32: 32-bit long).
 */
#ifndef _VORIX_LIBC_INTTYPES_H
#define _VORIX_LIBC_INTTYPES_H

#include <stdint.h>

#define PRId32 "d"
#define PRIu32 "u"
#define PRIx32 "x"
#define PRIX32 "X"
#define PRId64 "lld"
#define PRIu64 "llu"
#define PRIx64 "llx"
#define PRIX64 "llX"

#endif
