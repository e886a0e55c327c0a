/* Memory and string functions of the kernel's own small library. */
#pragma once

#include <vorix/types.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/slab.h>

#ifdef __cplusplus
extern "C" {
#endif
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
void *memset16(u16 *s, u16 v, size_t count);
void *memset32(u32 *s, u32 v, size_t count);
void *memset64(u64 *s, u64 v, size_t count);
int memcmp(const void *a, const void *b, size_t n);
int bcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);

size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *s1, const char *s2);
int strncasecmp(const char *s1, const char *s2, size_t len);
char *strchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strnchr(const char *s, size_t count, int c);
char *strnchrnul(const char *s, size_t count, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *hay, const char *needle);
char *strnstr(const char *hay, const char *needle, size_t len);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *cs, const char *ct);
char *strsep(char **s, const char *ct);

char *strcpy(char *dst, const char *src);
char *stpcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t count);
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);
/* Copy and terminate; the length copied, or -E2BIG when src was cut short
 * (or count is 0). */
ssize_t strscpy(char *dest, const char *src, size_t count);
ssize_t strscpy_pad(char *dest, const char *src, size_t count);

char *skip_spaces(const char *str);
char *strim(char *s);
char *strreplace(char *str, char old, char new_);

bool sysfs_streq(const char *s1, const char *s2);
int match_string(const char *const *array, size_t n, const char *string);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);
#ifdef __cplusplus
}
#endif

#define sysfs_match_string(_a, _s) __sysfs_match_string(_a, ARRAY_SIZE(_a), _s)

/* Like strstrip, but the leading white space stays in the buffer. */
static inline char *strstrip(char *str) { return strim(str); }

static inline bool str_has_prefix_len(const char *str, const char *prefix, size_t *len)
{
	*len = strlen(prefix);
	return strncmp(str, prefix, *len) == 0;
}

/* Clears memory that held secrets: the empty asm that takes the address
 * keeps the compiler from dropping a store nothing reads afterwards. */
static inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	__asm__ __volatile__("" : : "r"(s) : "memory");
}

/* Length of the prefix when str starts with it, else 0. */
static inline size_t str_has_prefix(const char *str, const char *prefix)
{
	size_t len;
	return str_has_prefix_len(str, prefix, &len) ? len : 0;
}

/* The last component of a path: what follows its last '/'. */
static inline const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

/* Allocating copies; null when s is null or memory runs out. kstrdup_const
 * returns a string in read-only data itself, and kfree_const frees only
 * what is not there. The user forms return an error pointer. */
EXTERN_C [[nodiscard]] void *kmemdup(const void *src, size_t len, gfp_t gfp);
EXTERN_C [[nodiscard]] void *kmemdup_array(const void *src, size_t element_size, size_t count, gfp_t gfp);
EXTERN_C [[nodiscard]] void *kvmemdup(const void *src, size_t len, gfp_t gfp);
EXTERN_C [[nodiscard]] char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
EXTERN_C [[nodiscard]] char *kstrndup(const char *s, size_t max, gfp_t gfp);
EXTERN_C [[nodiscard]] char *kstrdup(const char *s, gfp_t gfp);
EXTERN_C [[nodiscard]] const char *kstrdup_const(const char *s, gfp_t gfp);
EXTERN_C void kfree_const(const void *x);
EXTERN_C [[nodiscard]] void *memdup_user(const void __user *src, size_t len);
EXTERN_C [[nodiscard]] void *vmemdup_user(const void __user *src, size_t len);
EXTERN_C [[nodiscard]] void *memdup_user_nul(const void __user *src, size_t len);
EXTERN_C [[nodiscard]] char *strndup_user(const char __user *s, long n);
