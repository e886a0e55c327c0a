/*
 * The support routines the compiler calls for 64-bit arithmetic on this
 * 32-bit processor: division and modulo, shifts, comparisons and byte swaps.
 * They must not call each other through the operators they implement.
 */
#include <vorix/types.h>

namespace {

/* Quotient of n / d, remainder in *rem; d is never 0 here. */
u64 udivmod64(u64 n, u64 d, u64 *rem)
{
	u32 nh = static_cast<u32>(n >> 32), dh = static_cast<u32>(d >> 32);
	if (!nh && !dh) {
		u32 nl = static_cast<u32>(n), dl = static_cast<u32>(d);
		if (rem)
			*rem = nl % dl;
		return nl / dl;
	}
	if (d > n) {
		if (rem)
			*rem = n;
		return 0;
	}
	/* Shift-subtract, starting with the divisor aligned to the dividend. */
	int shift = __builtin_clzll(d) - __builtin_clzll(n);
	d <<= shift;
	u64 q = 0;
	for (int i = 0; i <= shift; i++) {
		q <<= 1;
		if (n >= d) {
			n -= d;
			q |= 1;
		}
		d >>= 1;
	}
	if (rem)
		*rem = n;
	return q;
}

union dw {
	s64 all;
	struct {
		s32 high; /* big-endian: the high word comes first */
		u32 low;
	} s;
};

} // namespace

extern "C" {

u64 __udivmoddi4(u64 n, u64 d, u64 *rem)
{
	if (d == 0) {
		/* Division by zero: trap as the processor's own divide does. */
		__builtin_trap();
	}
	return udivmod64(n, d, rem);
}

u64 __udivdi3(u64 n, u64 d) { return __udivmoddi4(n, d, nullptr); }

u64 __umoddi3(u64 n, u64 d)
{
	u64 r;
	__udivmoddi4(n, d, &r);
	return r;
}

s64 __divdi3(s64 n, s64 d)
{
	bool neg = (n < 0) != (d < 0);
	u64 un = n < 0 ? 0 - static_cast<u64>(n) : static_cast<u64>(n);
	u64 ud = d < 0 ? 0 - static_cast<u64>(d) : static_cast<u64>(d);
	u64 q = __udivmoddi4(un, ud, nullptr);
	return static_cast<s64>(neg ? 0 - q : q);
}

s64 __moddi3(s64 n, s64 d)
{
	u64 un = n < 0 ? 0 - static_cast<u64>(n) : static_cast<u64>(n);
	u64 ud = d < 0 ? 0 - static_cast<u64>(d) : static_cast<u64>(d);
	u64 r;
	__udivmoddi4(un, ud, &r);
	return static_cast<s64>(n < 0 ? 0 - r : r);
}

s64 __divmoddi4(s64 n, s64 d, s64 *rem)
{
	s64 q = __divdi3(n, d);
	if (rem)
		*rem = n - static_cast<s64>(static_cast<u64>(q) * static_cast<u64>(d));
	return q;
}

s64 __ashldi3(s64 v, int b)
{
	if (b == 0)
		return v;
	dw in, out;
	in.all = v;
	if (b >= 32) {
		out.s.low = 0;
		out.s.high = static_cast<s32>(in.s.low << (b - 32));
	} else {
		out.s.low = in.s.low << b;
		out.s.high = static_cast<s32>((static_cast<u32>(in.s.high) << b) | (in.s.low >> (32 - b)));
	}
	return out.all;
}

s64 __lshrdi3(s64 v, int b)
{
	if (b == 0)
		return v;
	dw in, out;
	in.all = v;
	u32 high = static_cast<u32>(in.s.high);
	if (b >= 32) {
		out.s.high = 0;
		out.s.low = high >> (b - 32);
	} else {
		out.s.high = static_cast<s32>(high >> b);
		out.s.low = (high << (32 - b)) | (in.s.low >> b);
	}
	return out.all;
}

s64 __ashrdi3(s64 v, int b)
{
	if (b == 0)
		return v;
	dw in, out;
	in.all = v;
	if (b >= 32) {
		out.s.high = in.s.high >> 31;
		out.s.low = static_cast<u32>(in.s.high >> (b - 32));
	} else {
		out.s.high = in.s.high >> b;
		out.s.low = (static_cast<u32>(in.s.high) << (32 - b)) | (in.s.low >> b);
	}
	return out.all;
}

/* Three-way comparisons: 0 less, 1 equal, 2 greater. */
int __cmpdi2(s64 a, s64 b) { return a < b ? 0 : a > b ? 2 : 1; }
int __ucmpdi2(u64 a, u64 b) { return a < b ? 0 : a > b ? 2 : 1; }

u32 __bswapsi2(u32 v)
{
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

u64 __bswapdi2(u64 v)
{
	return (static_cast<u64>(__bswapsi2(static_cast<u32>(v))) << 32) |
	       __bswapsi2(static_cast<u32>(v >> 32));
}

s64 __muldi3(s64 a, s64 b)
{
	/* (ah*2^32 + al)(bh*2^32 + bl) mod 2^64, from 32x32->64 products. */
	u64 ua = static_cast<u64>(a), ub = static_cast<u64>(b);
	u32 al = static_cast<u32>(ua), ah = static_cast<u32>(ua >> 32);
	u32 bl = static_cast<u32>(ub), bh = static_cast<u32>(ub >> 32);
	u64 low = static_cast<u64>(al) * bl;
	u32 cross = al * bh + ah * bl;
	return static_cast<s64>(low + (static_cast<u64>(cross) << 32));
}

} // extern "C"
