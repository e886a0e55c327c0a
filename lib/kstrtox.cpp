/*
 * Number parsing from text: the strict kstrto*() conversions, the lenient
 * simple_strto*() conversions and the digit parser both share.
 */
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>

extern "C" {

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

/*
 * Convert up to max_chars digits of the radix. Returns the number of digits
 * with KSTRTOX_OVERFLOW or-ed in when the value did not fit; the value
 * stored then has wrapped.
 */
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *p,
				  size_t max_chars)
{
	unsigned long long res = 0;
	unsigned int rv = 0;

	while (max_chars--) {
		unsigned int c = static_cast<unsigned char>(*s);
		unsigned int lc = static_cast<unsigned char>(_tolower(static_cast<char>(c)));
		unsigned int val;

		if ('0' <= c && c <= '9')
			val = c - '0';
		else if ('a' <= lc && lc <= 'f')
			val = lc - 'a' + 10;
		else
			break;
		if (val >= base)
			break;
		/* Below 2^60 no radix up to 16 can overflow in one step, so the
		 * 64-bit division is needed only near the top. */
		if (unlikely(res & (~0ULL << 60))) {
			if (res > (~0ULL - val) / base)
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
		s++;
	}
	*p = res;
	return rv;
}

unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *p)
{
	return _parse_integer_limit(s, base, p, INT_MAX);
}

} // extern "C"

namespace {

int _kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long tmp;
	unsigned int rv;

	s = _parse_integer_fixup_radix(s, &base);
	rv = _parse_integer(s, base, &tmp);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = tmp;
	return 0;
}

} // namespace

extern "C" {

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return _kstrtoull(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = _kstrtoull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		/* Compare in unsigned arithmetic: 2^63 is the one magnitude whose
		 * negation still fits. */
		if (tmp > 1ULL << 63)
			return -ERANGE;
		*res = static_cast<long long>(0ULL - tmp);
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if (static_cast<long long>(tmp) < 0)
			return -ERANGE;
		*res = static_cast<long long>(tmp);
	}
	return 0;
}

} // extern "C"

namespace {

/* Parse at full width, then require the value to survive the conversion to
 * the narrower type unchanged. */
template <typename T> int kstrto_unsigned(const char *s, unsigned int base, T *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != static_cast<T>(tmp))
		return -ERANGE;
	*res = static_cast<T>(tmp);
	return 0;
}

template <typename T> int kstrto_signed(const char *s, unsigned int base, T *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != static_cast<T>(tmp))
		return -ERANGE;
	*res = static_cast<T>(tmp);
	return 0;
}

} // namespace

extern "C" {

int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return kstrto_unsigned(s, base, res);
}

int _kstrtol(const char *s, unsigned int base, long *res)
{
	return kstrto_signed(s, base, res);
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return kstrto_unsigned(s, base, res);
}

int kstrtoint(const char *s, unsigned int base, int *res)
{
	return kstrto_signed(s, base, res);
}

int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return kstrto_unsigned(s, base, res);
}

int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	return kstrto_signed(s, base, res);
}

int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	return kstrto_unsigned(s, base, res);
}

int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	return kstrto_signed(s, base, res);
}

/* Only the first one or two characters decide, so "yes", "true", "on",
 * "off", "no" and "false" all work. */
int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	switch (s[0]) {
	case 'y':
	case 'Y':
	case 't':
	case 'T':
	case '1':
		*res = true;
		return 0;
	case 'n':
	case 'N':
	case 'f':
	case 'F':
	case '0':
		*res = false;
		return 0;
	case 'o':
	case 'O':
		switch (s[1]) {
		case 'n':
		case 'N':
			*res = true;
			return 0;
		case 'f':
		case 'F':
			*res = false;
			return 0;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return -EINVAL;
}

/* User-memory forms (kstrto*_from_user) come with the user-copy routines. */

unsigned long long simple_strntoull(const char *startp, char **endp, unsigned int base,
				    size_t max_chars)
{
	const char *cp = _parse_integer_fixup_radix(startp, &base);
	unsigned long long result = 0;
	size_t prefix_chars = cp - startp;

	if (prefix_chars < max_chars) {
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix_chars);
		/* Overflow is not reported: the value wraps. */
		cp += rv & ~KSTRTOX_OVERFLOW;
	} else {
		/* The field is too short for a prefix and a digit: skip it. */
		cp = startp + max_chars;
		result = 0;
	}
	if (endp)
		*endp = const_cast<char *>(cp);
	return result;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, endp, base, INT_MAX);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return static_cast<unsigned long>(simple_strtoull(cp, endp, base));
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return static_cast<long>(0UL - simple_strtoul(cp + 1, endp, base));
	return static_cast<long>(simple_strtoul(cp, endp, base));
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return static_cast<long long>(0ULL - simple_strntoull(cp + 1, endp, base, INT_MAX - 1));
	return static_cast<long long>(simple_strntoull(cp, endp, base, INT_MAX));
}

} // extern "C"
