/* Reciprocals that turn division by an invariant into a multiplication. */
#include <vorix/bug.h>
#include <vorix/kernel.h>
#include <vorix/math64.h>
#include <vorix/reciprocal_div.h>

namespace {

inline u32 fls32(u32 x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

} // namespace

extern "C" struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	u32 l = fls32(d - 1); /* ceil(log2(d)) */
	u64 m = (1ULL << 32) * ((1ULL << l) - d);

	do_div(m, d);
	++m;
	R.m = static_cast<u32>(m);
	R.sh1 = static_cast<u8>(min(l, 1u));
	R.sh2 = static_cast<u8>(l > 1 ? l - 1 : 0);
	return R;
}

extern "C" struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R;
	u32 l = fls32(d - 1); /* ceil(log2(d)) */

	/* 2^(32 + l) no longer fits 64 bits: callers treat divisors above
	 * 2^31 themselves. Return an all-zero multiplier rather than the
	 * result of an undefined shift. */
	if (WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d,
		 "reciprocal_value_adv")) {
		R.m = 0;
		R.sh = 0;
		R.exp = static_cast<u8>(l);
		R.is_wide_m = false;
		return R;
	}

	u32 post_shift = l;
	u64 mlow = 1ULL << (32 + l);
	do_div(mlow, d);
	u64 mhigh = (1ULL << (32 + l)) + (1ULL << (32 + l - prec));
	do_div(mhigh, d);

	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = static_cast<u32>(mhigh);
	R.sh = static_cast<u8>(post_shift);
	R.exp = static_cast<u8>(l);
	R.is_wide_m = mhigh > U32_MAX;
	return R;
}
