/*
 * <string.h> for the C libraries the kernel links in. The functions are the
 * kernel's own (lib/string.cpp, declared for kernel code in
 * <vorix/string.h>); this header only restates them in plain C, since the
 * kernel's headers are C++-only.
 */
#ifndef _VORIX_LIBC_STRING_H
#define _VORIX_LIBC_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *hay, const char *needle);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);

#ifdef __cplusplus
}
#endif

#endif
