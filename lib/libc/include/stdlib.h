/*
 * <stdlib.h> for the C libraries the kernel links in. Every library is handed
 * its memory through its own allocator hooks; malloc and friends exist only
 * because some keep a fallback call to them, and they draw on the same
 * kmalloc (lib/libc/stdlib.cpp).
 */
#ifndef _VORIX_LIBC_STDLIB_H
#define _VORIX_LIBC_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);
void *calloc(size_t nmemb, size_t size);
void free(void *ptr);
unsigned long strtoul(const char *s, char **endp, int base);

#ifdef __cplusplus
}
#endif

#endif
