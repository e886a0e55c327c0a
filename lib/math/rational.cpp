/* Best rational approximation by continued fractions. */
#include <vorix/kernel.h>
#include <vorix/rational.h>

extern "C" void rational_best_approximation(unsigned long given_numerator,
					    unsigned long given_denominator,
					    unsigned long max_numerator,
					    unsigned long max_denominator,
					    unsigned long *best_numerator,
					    unsigned long *best_denominator)
{
	/* n/d is the remaining fraction; n0/d0 and n1/d1 the last two
	 * convergents, seeded with 0/1 and 1/0. */
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, d0 = 1, n1 = 1, d1 = 0;

	for (;;) {
		if (d == 0)
			break;

		unsigned long dp = d;
		unsigned long a = n / d;
		d = n % d;
		n = dp;

		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;

		if (n2 > max_numerator || d2 > max_denominator) {
			/* The largest semi-convergent that stays within both
			 * limits, used when it is closer than n1/d1 (always on
			 * the first step, where there is no convergent yet). */
			unsigned long t = ULONG_MAX;
			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1)
				t = min(t, (max_numerator - n0) / n1);
			if (!d1 || 2u * t > a || (2u * t == a && d0 * dp > d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
