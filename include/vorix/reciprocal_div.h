/*
 * Division by an invariant divisor as a multiplication and shifts: compute
 * the reciprocal once, then reciprocal_divide() is exact for every 32-bit
 * dividend.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

EXTERN_C struct reciprocal_value reciprocal_value(u32 d);

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = static_cast<u32>((static_cast<u64>(a) * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

/* The tighter form for dividends of a known precision. */
struct reciprocal_value_adv {
	u32 m;        /* low 32 bits of the multiplier */
	u8 sh, exp;   /* post-shift; ceil(log2(divisor)) */
	bool is_wide_m; /* the multiplier needs 33 bits */
};

EXTERN_C struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
