/* Greatest common divisor and least common multiple. */
#include <vorix/math.h>

namespace {

inline unsigned long lowest_bit_index(unsigned long x)
{
	return __builtin_ctzl(x);
}

} // namespace

extern "C" {

/* Binary method: shifts and subtractions only, no division. */
unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;

	if (!a || !b)
		return r;

	b >>= lowest_bit_index(b);
	if (b == 1)
		return r & -r;

	for (;;) {
		a >>= lowest_bit_index(a);
		if (a == 1)
			return r & -r;
		if (a == b)
			return a << lowest_bit_index(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}

unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a / gcd(a, b)) * b;
	return 0;
}

unsigned long lcm_not_zero(unsigned long a, unsigned long b)
{
	unsigned long l = lcm(a, b);
	if (l)
		return l;
	return b ? b : a;
}

} // extern "C"
