/*
 * 64-bit division for a processor whose divide instruction takes 32 bits:
 * 64-by-32 division in shift-and-subtract steps, 64-by-64 division through
 * an estimate from the divisor's top bits. Division by zero is the
 * caller's error.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Divide *n by base in place and return the remainder. */
EXTERN_C u32 __div64_32(u64 *n, u32 base);

#define do_div(n, base)                                                        \
	({                                                                     \
		static_assert(sizeof(n) == 8, "do_div needs a 64-bit dividend"); \
		u32 __base = (base);                                           \
		u32 __rem;                                                     \
		if (likely(((n) >> 32) == 0)) {                                \
			__rem = static_cast<u32>(n) % __base;                  \
			(n) = static_cast<u32>(n) / __base;                    \
		} else {                                                       \
			__rem = __div64_32(&(n), __base);                      \
		}                                                              \
		__rem;                                                         \
	})

EXTERN_C u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder);
EXTERN_C s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
EXTERN_C u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
EXTERN_C u64 div64_u64(u64 dividend, u64 divisor);
EXTERN_C s64 div64_s64(s64 dividend, s64 divisor);
EXTERN_C u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
/* a * b / c without a 128-bit product; exact while a * b fits 64 bits,
 * otherwise precision of b % c is given up as needed. */
EXTERN_C u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c);

/* A dividend that fits 32 bits divides inline with the processor's own
 * divide, the common case of the scheduler's averages; wider ones call
 * out. */
static inline u64 div_u64(u64 dividend, u32 divisor)
{
	if (likely((dividend >> 32) == 0))
		return static_cast<u32>(dividend) / divisor;
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

static inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}

static inline u64 div64_ul(u64 dividend, unsigned long divisor)
{
	return div_u64(dividend, divisor);
}

static inline u64 mul_u32_u32(u32 a, u32 b)
{
	return static_cast<u64>(a) * b;
}

/* (a * mul) >> shift with the full 96-bit product. */
static inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	u32 ah = static_cast<u32>(a >> 32), al = static_cast<u32>(a);
	u64 ret = mul_u32_u32(al, mul) >> shift;
	if (ah)
		ret += mul_u32_u32(ah, mul) << (32 - shift);
	return ret;
}

static inline s64 abs_s64(s64 v)
{
	return v < 0 ? -v : v;
}

/* Round to nearest: (dividend + divisor / 2) / divisor. */
#define DIV64_U64_ROUND_CLOSEST(dividend, divisor) \
	({ u64 _tmp = (divisor); div64_u64((dividend) + _tmp / 2, _tmp); })
#define DIV64_U64_ROUND_UP(ll, d) \
	({ u64 _tmp = (d); div64_u64((ll) + _tmp - 1, _tmp); })
#define DIV_ROUND_UP_ULL(ll, d) \
	static_cast<unsigned long long>(div_u64((ll) + (d) - 1, (d)))
