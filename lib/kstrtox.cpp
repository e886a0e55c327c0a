/* Lenient number parsing: base 0 detects 0x (hex) and a leading 0 (octal);
 * parsing stops at the first character that is no digit of the base. */
#include <vorix/kstrtox.h>

namespace {

unsigned digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c |= 0x20;
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 10;
	return 99;
}

} // namespace

extern "C" unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	if (base == 0) {
		base = 10;
		if (cp[0] == '0') {
			base = 8;
			if ((cp[1] | 0x20) == 'x' && digit_value(cp[2]) < 16) {
				base = 16;
				cp += 2;
			}
		}
	} else if (base == 16 && cp[0] == '0' && (cp[1] | 0x20) == 'x') {
		cp += 2;
	}
	unsigned long long v = 0;
	for (unsigned d; (d = digit_value(*cp)) < base; cp++)
		v = v * base + d;
	if (endp)
		*endp = const_cast<char *>(cp);
	return v;
}

extern "C" unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return static_cast<unsigned long>(simple_strtoull(cp, endp, base));
}

extern "C" long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -static_cast<long>(simple_strtoull(cp + 1, endp, base));
	return static_cast<long>(simple_strtoull(cp, endp, base));
}
