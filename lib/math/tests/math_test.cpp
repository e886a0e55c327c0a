/* Integer arithmetic: 64-bit division, gcd/lcm, logarithms, powers, square
 * roots, reciprocals and rational approximation, against worked-out values. */
#include <vorix/int_log.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/math.h>
#include <vorix/math64.h>
#include <vorix/rational.h>
#include <vorix/reciprocal_div.h>

namespace {

struct u64_div_case {
	u64 n;
	u64 d;
	u64 q;
	u64 r;
};

/* Divisors below and above 32 bits, estimates that need the correction
 * step, and the extremes. */
constexpr u64_div_case u64_div_cases[] = {
	{0, 1, 0, 0},
	{~0ULL, 1, ~0ULL, 0},
	{~0ULL, 0xffffffffULL, 0x100000001ULL, 0},
	{~0ULL, 0x100000001ULL, 0xffffffffULL, 0},
	{~0ULL, ~0ULL, 1, 0},
	{~0ULL - 1, ~0ULL, 0, ~0ULL - 1},
	{0x123456789abcdef0ULL, 0x10ULL, 0x0123456789abcdefULL, 0},
	{0x123456789abcdef0ULL, 0x87654321ULL, 0x226b9022ULL, 0x38bc648eULL},
	{0x123456789abcdef0ULL, 0x187654321ULL, 0xbe82fa0ULL, 0x12337db50ULL},
	{0x8000000000000000ULL, 0x80000001ULL, 0xfffffffeULL, 0x2ULL},
	{0xfffffffe00000001ULL, 0xffffffffULL, 0xffffffffULL, 0},
	{0x1000000000000000ULL, 0x7fffffffffffffffULL, 0, 0x1000000000000000ULL},
	{10000000000ULL, 1000000000ULL, 10, 0},
	{10000000000ULL, 3000000000ULL, 3, 1000000000ULL},
};

void div64_u64_matches_table(ktest *t)
{
	for (const auto &c : u64_div_cases) {
		u64 r = 12345;
		KEXPECT_EQ(t, div64_u64_rem(c.n, c.d, &r), c.q);
		KEXPECT_EQ(t, r, c.r);
		KEXPECT_EQ(t, div64_u64(c.n, c.d), c.q);
		if (c.d <= 0xffffffffULL) {
			u32 r32 = 7;
			KEXPECT_EQ(t, div_u64_rem(c.n, static_cast<u32>(c.d), &r32), c.q);
			KEXPECT_EQ(t, r32, c.r);
			KEXPECT_EQ(t, div_u64(c.n, static_cast<u32>(c.d)), c.q);
			u64 n = c.n;
			KEXPECT_EQ(t, do_div(n, static_cast<u32>(c.d)), c.r);
			KEXPECT_EQ(t, n, c.q);
		}
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "%llx / %llx", c.n, c.d);
			return;
		}
	}
	/* Against the compiler's own division for a spread of operands. */
	u64 x = 0x9e3779b97f4a7c15ULL;
	for (int i = 0; i < 200; i++) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		u64 n = x;
		u64 d = (x >> (i % 64)) | 1;
		u64 r;
		if (div64_u64_rem(n, d, &r) != n / d || r != n % d) {
			ktest_fail(t, __FILE__, __LINE__, "%llx / %llx", n, d);
			return;
		}
		/* Divisors below 2^16 take the three-step hardware path. */
		u32 d16 = static_cast<u32>((x >> 20) & 0xffff) | 1, r16;
		if (div_u64_rem(n, d16, &r16) != n / d16 || r16 != n % d16) {
			ktest_fail(t, __FILE__, __LINE__, "%llx / %x", n, d16);
			return;
		}
	}
	static constexpr u32 small[] = {1, 2, 3, 0xfffe, 0xffff, 0x10000, 46718, 47741};
	for (u32 d : small) {
		u32 r;
		if (div_u64_rem(~0ULL, d, &r) != ~0ULL / d || r != ~0ULL % d)
			ktest_fail(t, __FILE__, __LINE__, "~0 / %x", d);
	}
}

void signed_divisions_truncate_toward_zero(ktest *t)
{
	static constexpr struct {
		s64 n;
		s32 d;
		s64 q;
		s32 r;
	} cases[] = {
		{-7, 2, -3, -1},
		{7, -2, -3, 1},
		{-7, -2, 3, -1},
		{7, 2, 3, 1},
		{S64_MIN, 1, S64_MIN, 0},
		{S64_MIN, -2, 0x4000000000000000LL, 0},
		{S64_MIN, S32_MIN, 0x100000000LL, 0},
		{-1, S32_MIN, 0, -1},
		{0, -5, 0, 0},
	};
	for (const auto &c : cases) {
		s32 r = 99;
		KEXPECT_EQ(t, div_s64_rem(c.n, c.d, &r), c.q);
		KEXPECT_EQ(t, r, c.r);
		KEXPECT_EQ(t, div_s64(c.n, c.d), c.q);
	}
	KEXPECT_EQ(t, div64_s64(-9, 4), -2);
	KEXPECT_EQ(t, div64_s64(9, -4), -2);
	KEXPECT_EQ(t, div64_s64(-9, -4), 2);
	KEXPECT_EQ(t, div64_s64(S64_MIN, 0x100000000LL), -0x80000000LL);
	KEXPECT_EQ(t, div64_s64(S64_MAX, -1), -S64_MAX);

	u64 rem;
	KEXPECT_EQ(t, iter_div_u64_rem(2500000001ULL, 1000000000u, &rem), 2u);
	KEXPECT_EQ(t, rem, 500000001u);
	KEXPECT_EQ(t, iter_div_u64_rem(5, 7, &rem), 0u);
	KEXPECT_EQ(t, rem, 5u);
}

void mul_u64_u64_div_u64_avoids_overflow(ktest *t)
{
	static constexpr struct {
		u64 a, b, c, want;
	} cases[] = {
		{1ULL << 40, 1ULL << 40, 1ULL << 30, 1ULL << 50},
		{3, 5, 2, 7},
		{0, ~0ULL, 3, 0},
		{~0ULL, 1000000000ULL, 1000000000ULL, ~0ULL},
		{1000000007ULL << 20, 1000000009ULL << 20, 1000000009ULL << 20, 1000000007ULL << 20},
		{0x123456789ULL, 0xabcdef012ULL, 0x1000000ULL, 0xc379aaab7f0ULL},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, mul_u64_u64_div_u64(c.a, c.b, c.c), c.want);
}

void gcd_and_lcm(ktest *t)
{
	static constexpr struct {
		unsigned long a, b, gcd, lcm;
	} cases[] = {
		{12, 18, 6, 36},  {0, 5, 5, 0},     {5, 0, 5, 0},       {0, 0, 0, 0},
		{7, 7, 7, 7},     {4, 6, 2, 12},    {1, 1000, 1, 1000}, {48, 1024, 16, 3072},
		{17, 31, 1, 527}, {0x40000000ul, 0x60000000ul, 0x20000000ul, 0xc0000000ul},
		{1071, 462, 21, 23562},
	};
	for (const auto &c : cases) {
		KEXPECT_EQ(t, gcd(c.a, c.b), c.gcd);
		KEXPECT_EQ(t, gcd(c.b, c.a), c.gcd);
		KEXPECT_EQ(t, lcm(c.a, c.b), c.lcm);
	}
	KEXPECT_EQ(t, lcm_not_zero(0, 5), 5u);
	KEXPECT_EQ(t, lcm_not_zero(3, 0), 3u);
	KEXPECT_EQ(t, lcm_not_zero(0, 0), 0u);
	KEXPECT_EQ(t, lcm_not_zero(4, 6), 12u);
}

void fixed_point_logarithms(ktest *t)
{
	static constexpr struct {
		u32 v;
		unsigned int log2, log10;
	} cases[] = {
		{1, 0, 0},
		{2, 1u << 24, 5050445},
		{8, 3u << 24, 15151335},
		{10, 55732736, 16777225},
		{100, 111465472, 33554450},
		{3, 26591232, 8004758},
		{0xffffffffu, 536870911, 161614247},
		{0x80000000u, 31u << 24, 156563802},
	};
	for (const auto &c : cases) {
		KEXPECT_EQ(t, intlog2(c.v), c.log2);
		KEXPECT_EQ(t, intlog10(c.v), c.log10);
	}
}

void powers_and_square_roots(ktest *t)
{
	KEXPECT_EQ(t, int_pow(3, 4), 81u);
	KEXPECT_EQ(t, int_pow(2, 64), 0u);
	KEXPECT_EQ(t, int_pow(2, 63), 1ULL << 63);
	KEXPECT_EQ(t, int_pow(0, 0), 1u);
	KEXPECT_EQ(t, int_pow(10, 19), 10000000000000000000ULL);
	KEXPECT_EQ(t, int_pow(3, 41), 18026252303461234787ULL);

	static constexpr struct {
		unsigned long x, root;
	} roots[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4},
		     {17, 4}, {99, 9}, {100, 10}, {0xfffffffful, 65535}, {0xfffe0001ul, 65535},
		     {0xfffe0000ul, 65534}};
	for (const auto &r : roots)
		KEXPECT_EQ(t, int_sqrt(r.x), r.root);

	static constexpr struct {
		u64 x;
		u32 root;
	} roots64[] = {{1ULL << 40, 1u << 20},  {(1ULL << 40) - 1, (1u << 20) - 1},
		       {~0ULL, 0xffffffffu},     {0xfffffffe00000001ULL, 0xffffffffu},
		       {0xfffffffe00000000ULL, 0xfffffffeu}, {25, 5}};
	for (const auto &r : roots64)
		KEXPECT_EQ(t, int_sqrt64(r.x), r.root);
}

void reciprocal_division_is_exact(ktest *t)
{
	struct reciprocal_value r7 = reciprocal_value(7);
	KEXPECT_EQ(t, r7.m, 613566757u);
	KEXPECT_EQ(t, r7.sh1, 1u);
	KEXPECT_EQ(t, r7.sh2, 2u);
	KEXPECT_EQ(t, reciprocal_divide(100, r7), 14u);

	struct reciprocal_value r1 = reciprocal_value(1);
	KEXPECT_EQ(t, r1.m, 1u);
	KEXPECT_EQ(t, r1.sh1, 0u);
	KEXPECT_EQ(t, r1.sh2, 0u);

	static constexpr u32 divisors[] = {1, 2, 3, 7, 10, 641, 65536, 65537, 0x7fffffff,
					   0x80000000u, 0x80000001u, 0xfffffffeu, 0xffffffffu};
	static constexpr u32 dividends[] = {0, 1, 6, 7, 99, 100, 65535, 65536, 0x7fffffff,
					    0x80000000u, 0xfffffffeu, 0xffffffffu};
	for (u32 d : divisors) {
		struct reciprocal_value r = reciprocal_value(d);
		for (u32 a : dividends) {
			if (reciprocal_divide(a, r) != a / d) {
				ktest_fail(t, __FILE__, __LINE__, "%u / %u gave %u", a, d,
					   reciprocal_divide(a, r));
				return;
			}
		}
	}

	/* Division by 7 over 32-bit dividends needs a 33-bit multiplier,
	 * division by 3 does not. */
	struct reciprocal_value_adv a7 = reciprocal_value_adv(7, 32);
	KEXPECT_EQ(t, a7.m, 0x24924925u);
	KEXPECT_EQ(t, a7.sh, 3u);
	KEXPECT_EQ(t, a7.exp, 3u);
	KEXPECT_TRUE(t, a7.is_wide_m);
	struct reciprocal_value_adv a3 = reciprocal_value_adv(3, 32);
	KEXPECT_EQ(t, a3.m, 0xaaaaaaabu);
	KEXPECT_EQ(t, a3.sh, 1u);
	KEXPECT_EQ(t, a3.exp, 2u);
	KEXPECT_FALSE(t, a3.is_wide_m);
}

void rational_approximation_respects_limits(ktest *t)
{
	static constexpr struct {
		unsigned long n, d, max_n, max_d, want_n, want_d;
	} cases[] = {
		{314159, 100000, 1000, 1000, 355, 113},
		{1, 3, 1, 1, 0, 1},
		{1, 3, 10, 10, 1, 3},
		{31, 1000, 31, 1000, 31, 1000},
		{31, 1000, 30, 1000, 27, 871},
		{27000000, 48000, 255, 255, 255, 1},
		{0, 5, 10, 10, 0, 1},
		{5, 1, 4, 4, 4, 1},
		{1230, 10, 100, 100, 100, 1},
	};
	for (const auto &c : cases) {
		unsigned long n = 0, d = 0;
		rational_best_approximation(c.n, c.d, c.max_n, c.max_d, &n, &d);
		KEXPECT_EQ(t, n, c.want_n);
		KEXPECT_EQ(t, d, c.want_d);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "%lu/%lu", c.n, c.d);
			return;
		}
	}
}

const ktest_case math_cases[] = {
	KTEST_CASE(div64_u64_matches_table),
	KTEST_CASE(signed_divisions_truncate_toward_zero),
	KTEST_CASE(mul_u64_u64_div_u64_avoids_overflow),
	KTEST_CASE(gcd_and_lcm),
	KTEST_CASE(fixed_point_logarithms),
	KTEST_CASE(powers_and_square_roots),
	KTEST_CASE(reciprocal_division_is_exact),
	KTEST_CASE(rational_approximation_respects_limits),
	{},
};

} // namespace

KTEST_SUITE(math, KTEST_EARLY, math_cases);
