/*
 * Number parsing from text.
 *
 * The strict kstrto*() family converts a whole string (an optional single
 * trailing newline allowed) and returns 0 or -EINVAL/-ERANGE, storing the
 * result only on success. The simple_strto*() family converts the leading
 * number of a string and reports where it stopped, without errors.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Bit of the _parse_integer*() result that reports an overflow; the low
 * bits count the digits consumed. */
#define KSTRTOX_OVERFLOW (1U << 31)

EXTERN_C const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
EXTERN_C unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res,
					   size_t max_chars);
EXTERN_C unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);

[[nodiscard]] EXTERN_C int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
[[nodiscard]] EXTERN_C int kstrtoll(const char *s, unsigned int base, long long *res);
[[nodiscard]] EXTERN_C int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
[[nodiscard]] EXTERN_C int _kstrtol(const char *s, unsigned int base, long *res);
[[nodiscard]] EXTERN_C int kstrtouint(const char *s, unsigned int base, unsigned int *res);
[[nodiscard]] EXTERN_C int kstrtoint(const char *s, unsigned int base, int *res);
[[nodiscard]] EXTERN_C int kstrtou16(const char *s, unsigned int base, u16 *res);
[[nodiscard]] EXTERN_C int kstrtos16(const char *s, unsigned int base, s16 *res);
[[nodiscard]] EXTERN_C int kstrtou8(const char *s, unsigned int base, u8 *res);
[[nodiscard]] EXTERN_C int kstrtos8(const char *s, unsigned int base, s8 *res);
[[nodiscard]] EXTERN_C int kstrtobool(const char *s, bool *res);

[[nodiscard]] static inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

[[nodiscard]] static inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

[[nodiscard]] static inline int kstrtou64(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, res);
}

[[nodiscard]] static inline int kstrtos64(const char *s, unsigned int base, s64 *res)
{
	return kstrtoll(s, base, res);
}

[[nodiscard]] static inline int kstrtou32(const char *s, unsigned int base, u32 *res)
{
	return kstrtouint(s, base, res);
}

[[nodiscard]] static inline int kstrtos32(const char *s, unsigned int base, s32 *res)
{
	return kstrtoint(s, base, res);
}

/* Lenient conversions: no sign or white space skipped by the converter, a
 * leading "-" accepted by the signed forms, overflow wraps. */
EXTERN_C unsigned long long simple_strntoull(const char *startp, char **endp, unsigned int base,
					     size_t max_chars);
EXTERN_C unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
EXTERN_C unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
EXTERN_C long simple_strtol(const char *cp, char **endp, unsigned int base);
EXTERN_C long long simple_strtoll(const char *cp, char **endp, unsigned int base);
