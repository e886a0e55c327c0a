/* 64-bit division on a 32-bit processor. */
#include <vorix/bitops.h>
#include <vorix/math64.h>

namespace {

inline int ilog2_u64(u64 x)
{
	return fls64(x) - 1;
}

} // namespace

extern "C" {

u32 __div64_32(u64 *n, u32 base)
{
	u64 rem = *n;
	u64 b = base;
	u64 res = 0, d = 1;
	u32 high = static_cast<u32>(rem >> 32);

	/* A divisor below 2^16 divides in three steps of the processor's own
	 * 32-bit divide: each partial dividend (the remainder so far and 16
	 * more bits) stays below 2^32, and each quotient digit below 2^16. */
	if (base - 1 < 0xffffu) {
		u32 low = static_cast<u32>(rem);
		u32 q_high = high / base, r = high % base;
		u32 part = (r << 16) | (low >> 16);
		u32 q_mid = part / base;
		r = part % base;
		part = (r << 16) | (low & 0xffffu);
		u32 q_low = part / base;
		*n = (static_cast<u64>(q_high) << 32) | (q_mid << 16) | q_low;
		return part % base;
	}

	/* The high word divides with the processor's own 32-bit divide. */
	if (high >= base) {
		high /= base;
		res = static_cast<u64>(high) << 32;
		rem -= static_cast<u64>(high * base) << 32;
	}

	while (static_cast<s64>(b) > 0 && b < rem) {
		b += b;
		d += d;
	}

	do {
		if (rem >= b) {
			rem -= b;
			res += d;
		}
		b >>= 1;
		d >>= 1;
	} while (d);

	*n = res;
	return static_cast<u32>(rem);
}

u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = do_div(dividend, divisor);
	return dividend;
}

s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	/* Work on magnitudes so S64_MIN and S32_MIN need no special case. */
	u32 abs_divisor = divisor < 0 ? 0u - static_cast<u32>(divisor) : static_cast<u32>(divisor);
	u64 quotient;
	u32 rem;

	if (dividend < 0) {
		quotient = div_u64_rem(0ULL - static_cast<u64>(dividend), abs_divisor, &rem);
		*remainder = static_cast<s32>(0u - rem);
		if (divisor > 0)
			quotient = 0ULL - quotient;
	} else {
		quotient = div_u64_rem(static_cast<u64>(dividend), abs_divisor, &rem);
		*remainder = static_cast<s32>(rem);
		if (divisor < 0)
			quotient = 0ULL - quotient;
	}
	return static_cast<s64>(quotient);
}

u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = static_cast<u32>(divisor >> 32);
	u64 quot;

	if (high == 0) {
		u32 rem32;
		quot = div_u64_rem(dividend, static_cast<u32>(divisor), &rem32);
		*remainder = rem32;
	} else {
		/* Scaling both by the divisor's high bits gives an estimate
		 * at most one too large; step it down, then correct up once. */
		int n = 32 - __builtin_clz(high);
		quot = div_u64(dividend >> n, static_cast<u32>(divisor >> n));
		if (quot != 0)
			quot--;
		*remainder = dividend - quot * divisor;
		if (*remainder >= divisor) {
			quot++;
			*remainder -= divisor;
		}
	}
	return quot;
}

u64 div64_u64(u64 dividend, u64 divisor)
{
	u64 remainder;
	return div64_u64_rem(dividend, divisor, &remainder);
}

s64 div64_s64(s64 dividend, s64 divisor)
{
	u64 a = dividend < 0 ? 0ULL - static_cast<u64>(dividend) : static_cast<u64>(dividend);
	u64 b = divisor < 0 ? 0ULL - static_cast<u64>(divisor) : static_cast<u64>(divisor);
	u64 quot = div64_u64(a, b);
	return static_cast<s64>((dividend < 0) != (divisor < 0) ? 0ULL - quot : quot);
}

/* For quotients known to be small (time normalisation): a few subtractions
 * beat a full division. */
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;
	while (dividend >= divisor) {
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}

u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	u64 res = 0;

	if (ilog2_u64(a) + ilog2_u64(b) > 62) {
		/* (b * a) / c == (b / c) * a + (b % c) * a / c */
		u64 rem;
		u64 div = div64_u64_rem(b, c, &rem);
		res = div * a;
		b = rem;

		int shift = ilog2_u64(a) + ilog2_u64(b) - 62;
		if (shift > 0) {
			/* Give up low bits rather than overflow. */
			b >>= shift;
			c >>= shift;
			if (!c)
				return res;
		}
	}
	return res + div64_u64(a * b, c);
}

} // extern "C"
