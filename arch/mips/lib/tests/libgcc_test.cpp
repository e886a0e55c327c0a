/*
 * Tests of the 64-bit arithmetic helpers the compiler calls on this 32-bit
 * processor. Each routine is called by its own symbol, so nothing is folded
 * at compile time, and every result is compared with a constant worked out
 * beforehand rather than with the operator under test.
 */
#include <vorix/ktest.h>
#include <vorix/types.h>

extern "C" {
u64 __udivmoddi4(u64 n, u64 d, u64 *rem);
u64 __udivdi3(u64 n, u64 d);
u64 __umoddi3(u64 n, u64 d);
s64 __divdi3(s64 n, s64 d);
s64 __moddi3(s64 n, s64 d);
s64 __divmoddi4(s64 n, s64 d, s64 *rem);
s64 __ashldi3(s64 v, int b);
s64 __lshrdi3(s64 v, int b);
s64 __ashrdi3(s64 v, int b);
int __cmpdi2(s64 a, s64 b);
int __ucmpdi2(u64 a, u64 b);
u32 __bswapsi2(u32 v);
u64 __bswapdi2(u64 v);
s64 __muldi3(s64 a, s64 b);
}

namespace {

/* Reports which row of a table went wrong, with both values in hex. */
void check(ktest *t, const char *what, unsigned row, u64 got, u64 want)
{
	if (got != want)
		ktest_fail(t, __FILE__, __LINE__, "%s row %u: got %#llx, want %#llx", what, row,
			   static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
}

struct udiv_row {
	u64 n, d, q, r;
};

/* Powers of two, 1, divisors with the high word set, a divisor above the
 * dividend, 32-bit-only operands and the largest values. */
constexpr udiv_row udiv_rows[] = {
	{0x0000000000000000ull, 0x0000000000000007ull, 0x0000000000000000ull, 0x0000000000000000ull},
	{0x0000000000000064ull, 0x0000000000000001ull, 0x0000000000000064ull, 0x0000000000000000ull},
	{0xffffffffffffffffull, 0x0000000000000001ull, 0xffffffffffffffffull, 0x0000000000000000ull},
	{0xffffffffffffffffull, 0x0000000000000002ull, 0x7fffffffffffffffull, 0x0000000000000001ull},
	{0xffffffffffffffffull, 0x0000000000001000ull, 0x000fffffffffffffull, 0x0000000000000fffull},
	{0xffffffffffffffffull, 0x0000000100000000ull, 0x00000000ffffffffull, 0x00000000ffffffffull},
	{0xffffffffffffffffull, 0x8000000000000000ull, 0x0000000000000001ull, 0x7fffffffffffffffull},
	{0x123456789abcdef0ull, 0x0000000000000010ull, 0x0123456789abcdefull, 0x0000000000000000ull},
	{0x123456789abcdef0ull, 0x0000000100000001ull, 0x0000000012345678ull, 0x0000000088888878ull},
	{0x123456789abcdef0ull, 0xfedcba9876543210ull, 0x0000000000000000ull, 0x123456789abcdef0ull},
	{0xfedcba9876543210ull, 0xfedcba9876543210ull, 0x0000000000000001ull, 0x0000000000000000ull},
	{0xffffffffffffffffull, 0x00000000ffffffffull, 0x0000000100000001ull, 0x0000000000000000ull},
	{0xfffffffffffffffeull, 0xffffffffffffffffull, 0x0000000000000000ull, 0xfffffffffffffffeull},
	{0x8000000000000000ull, 0x7fffffffffffffffull, 0x0000000000000001ull, 0x0000000000000001ull},
	{0x00000000000003e8ull, 0x0000000000000007ull, 0x000000000000008eull, 0x0000000000000006ull},
	{0x0000000100000000ull, 0x0000000000000003ull, 0x0000000055555555ull, 0x0000000000000001ull},
	{0xdeadbeefcafebabeull, 0x0000000100000000ull, 0x00000000deadbeefull, 0x00000000cafebabeull},
	{0x7fffffffffffffffull, 0x0000000300000000ull, 0x000000002aaaaaaaull, 0x00000001ffffffffull},
	{0x00000000ffffffffull, 0x00000000ffffffffull, 0x0000000000000001ull, 0x0000000000000000ull},
	{0x0000000100000005ull, 0x0000000100000006ull, 0x0000000000000000ull, 0x0000000100000005ull},
	{0xffffffffffffffffull, 0x8000000000000001ull, 0x0000000000000001ull, 0x7ffffffffffffffeull},
};

void unsigned_division_and_modulo(ktest *t)
{
	for (unsigned i = 0; i < ARRAY_SIZE(udiv_rows); i++) {
		const udiv_row &r = udiv_rows[i];
		check(t, "__udivdi3", i, __udivdi3(r.n, r.d), r.q);
		check(t, "__umoddi3", i, __umoddi3(r.n, r.d), r.r);
		u64 rem = ~0ull;
		check(t, "__udivmoddi4 quotient", i, __udivmoddi4(r.n, r.d, &rem), r.q);
		check(t, "__udivmoddi4 remainder", i, rem, r.r);
		check(t, "__udivmoddi4 without remainder", i, __udivmoddi4(r.n, r.d, nullptr), r.q);
	}
}

struct sdiv_row {
	s64 n, d, q, r;
};

/* The quotient truncates toward zero and the remainder takes the dividend's
 * sign. INT64_MIN / -1 overflows: it wraps to INT64_MIN with remainder 0. */
constexpr sdiv_row sdiv_rows[] = {
	{0x7ll, 0x2ll, 0x3ll, 0x1ll},
	{-0x7ll, 0x2ll, -0x3ll, -0x1ll},
	{0x7ll, -0x2ll, -0x3ll, 0x1ll},
	{-0x7ll, -0x2ll, 0x3ll, -0x1ll},
	{INT64_MIN, -0x1ll, INT64_MIN, 0x0ll},
	{INT64_MIN, 0x1ll, INT64_MIN, 0x0ll},
	{INT64_MIN, 0x2ll, -0x4000000000000000ll, 0x0ll},
	{INT64_MIN, -0x2ll, 0x4000000000000000ll, 0x0ll},
	{INT64_MIN, INT64_MAX, -0x1ll, -0x1ll},
	{INT64_MAX, INT64_MIN, 0x0ll, INT64_MAX},
	{0x0ll, -0x5ll, 0x0ll, 0x0ll},
	{-0x1ll, 0x100000000ll, 0x0ll, -0x1ll},
	{-0x123456789abcdef0ll, 0x100000001ll, -0x12345678ll, -0x88888878ll},
	{0x123456789abcdef0ll, -0x100000001ll, -0x12345678ll, 0x88888878ll},
	{-0x1000000000000001ll, 0x10ll, -0x100000000000000ll, -0x1ll},
	{INT64_MAX, -0x1ll, -0x7fffffffffffffffll, 0x0ll},
	{-0x5ll, -0x5ll, 0x1ll, 0x0ll},
	{-0x1000ll, 0x1000ll, -0x1ll, 0x0ll},
};

void signed_division_and_modulo(ktest *t)
{
	for (unsigned i = 0; i < ARRAY_SIZE(sdiv_rows); i++) {
		const sdiv_row &r = sdiv_rows[i];
		check(t, "__divdi3", i, static_cast<u64>(__divdi3(r.n, r.d)), static_cast<u64>(r.q));
		check(t, "__moddi3", i, static_cast<u64>(__moddi3(r.n, r.d)), static_cast<u64>(r.r));
		s64 rem = 0x5a5a5a5a5a5a5a5all;
		check(t, "__divmoddi4 quotient", i, static_cast<u64>(__divmoddi4(r.n, r.d, &rem)),
		      static_cast<u64>(r.q));
		check(t, "__divmoddi4 remainder", i, static_cast<u64>(rem), static_cast<u64>(r.r));
	}
}

struct shift_row {
	u64 v;
	int b;
	u64 shl, lshr, ashr;
};

/* One value with the sign bit set (arithmetic shift fills with ones), one
 * without; counts on both sides of the word boundary. */
constexpr shift_row shift_rows[] = {
	{0x8123456789abcdefull, 0, 0x8123456789abcdefull, 0x8123456789abcdefull, 0x8123456789abcdefull},
	{0x8123456789abcdefull, 1, 0x02468acf13579bdeull, 0x4091a2b3c4d5e6f7ull, 0xc091a2b3c4d5e6f7ull},
	{0x8123456789abcdefull, 31, 0xc4d5e6f780000000ull, 0x0000000102468acfull, 0xffffffff02468acfull},
	{0x8123456789abcdefull, 32, 0x89abcdef00000000ull, 0x0000000081234567ull, 0xffffffff81234567ull},
	{0x8123456789abcdefull, 33, 0x13579bde00000000ull, 0x000000004091a2b3ull, 0xffffffffc091a2b3ull},
	{0x8123456789abcdefull, 63, 0x8000000000000000ull, 0x0000000000000001ull, 0xffffffffffffffffull},
	{0x0123456789abcdefull, 0, 0x0123456789abcdefull, 0x0123456789abcdefull, 0x0123456789abcdefull},
	{0x0123456789abcdefull, 1, 0x02468acf13579bdeull, 0x0091a2b3c4d5e6f7ull, 0x0091a2b3c4d5e6f7ull},
	{0x0123456789abcdefull, 31, 0xc4d5e6f780000000ull, 0x0000000002468acfull, 0x0000000002468acfull},
	{0x0123456789abcdefull, 32, 0x89abcdef00000000ull, 0x0000000001234567ull, 0x0000000001234567ull},
	{0x0123456789abcdefull, 33, 0x13579bde00000000ull, 0x000000000091a2b3ull, 0x000000000091a2b3ull},
	{0x0123456789abcdefull, 63, 0x8000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull},
};

void shifts_cross_the_word_boundary(ktest *t)
{
	for (unsigned i = 0; i < ARRAY_SIZE(shift_rows); i++) {
		const shift_row &r = shift_rows[i];
		s64 v = static_cast<s64>(r.v);
		check(t, "__ashldi3", i, static_cast<u64>(__ashldi3(v, r.b)), r.shl);
		check(t, "__lshrdi3", i, static_cast<u64>(__lshrdi3(v, r.b)), r.lshr);
		check(t, "__ashrdi3", i, static_cast<u64>(__ashrdi3(v, r.b)), r.ashr);
	}
}

struct cmp_row {
	s64 a, b;
	int scmp, ucmp; /* 0 less, 1 equal, 2 greater */
};

/* Rows where signed and unsigned order disagree, and rows that differ only
 * in the low word or only in the high word. */
constexpr cmp_row cmp_rows[] = {
	{0x0ll, 0x0ll, 1, 1},
	{0x1ll, 0x2ll, 0, 0},
	{0x2ll, 0x1ll, 2, 2},
	{-0x1ll, 0x0ll, 0, 2},
	{0x0ll, -0x1ll, 2, 0},
	{INT64_MIN, INT64_MAX, 0, 2},
	{INT64_MAX, INT64_MIN, 2, 0},
	{0x100000000ll, 0xffffffffll, 2, 2},
	{0xffffffffll, 0x100000000ll, 0, 0},
	{0x100000000ll, 0x100000001ll, 0, 0},
	{-0x100000000ll, -0xffffffffll, 0, 0},
};

void comparisons_signed_and_unsigned(ktest *t)
{
	for (unsigned i = 0; i < ARRAY_SIZE(cmp_rows); i++) {
		const cmp_row &r = cmp_rows[i];
		check(t, "__cmpdi2", i, static_cast<u64>(__cmpdi2(r.a, r.b)), static_cast<u64>(r.scmp));
		check(t, "__ucmpdi2", i,
		      static_cast<u64>(__ucmpdi2(static_cast<u64>(r.a), static_cast<u64>(r.b))),
		      static_cast<u64>(r.ucmp));
	}
}

struct mul_row {
	u64 a, b, p;
};

/* Products modulo 2^64, with carries out of the low word. */
constexpr mul_row mul_rows[] = {
	{0x0000000000000000ull, 0xffffffffffffffffull, 0x0000000000000000ull},
	{0x0000000000000001ull, 0xffffffffffffffffull, 0xffffffffffffffffull},
	{0xffffffffffffffffull, 0xffffffffffffffffull, 0x0000000000000001ull},
	{0x00000000ffffffffull, 0x00000000ffffffffull, 0xfffffffe00000001ull},
	{0x0000000100000000ull, 0x0000000100000000ull, 0x0000000000000000ull},
	{0x123456789abcdef0ull, 0x0fedcba987654321ull, 0x2236d88fe5618cf0ull},
	{0xfffffffffffffffdull, 0x0000000000000007ull, 0xffffffffffffffebull},
	{0x8000000000000000ull, 0xffffffffffffffffull, 0x8000000000000000ull},
	{0x0000000100000001ull, 0x00000000ffffffffull, 0xffffffffffffffffull},
};

void multiply_keeps_low_64_bits(ktest *t)
{
	for (unsigned i = 0; i < ARRAY_SIZE(mul_rows); i++) {
		const mul_row &r = mul_rows[i];
		check(t, "__muldi3", i,
		      static_cast<u64>(__muldi3(static_cast<s64>(r.a), static_cast<s64>(r.b))), r.p);
		check(t, "__muldi3 swapped", i,
		      static_cast<u64>(__muldi3(static_cast<s64>(r.b), static_cast<s64>(r.a))), r.p);
	}
}

void byte_swaps_reverse_bytes(ktest *t)
{
	static constexpr struct { u32 v, want; } rows32[] = {
		{0x00000000u, 0x00000000u},
		{0x12345678u, 0x78563412u},
		{0xff000000u, 0x000000ffu},
		{0x80000001u, 0x01000080u},
		{0xdeadbeefu, 0xefbeaddeu},
	};
	for (unsigned i = 0; i < ARRAY_SIZE(rows32); i++)
		check(t, "__bswapsi2", i, __bswapsi2(rows32[i].v), rows32[i].want);

	static constexpr struct { u64 v, want; } rows64[] = {
		{0x0000000000000000ull, 0x0000000000000000ull},
		{0x0123456789abcdefull, 0xefcdab8967452301ull},
		{0xff00000000000000ull, 0x00000000000000ffull},
		{0x8000000000000001ull, 0x0100000000000080ull},
		{0x00000000deadbeefull, 0xefbeadde00000000ull},
	};
	for (unsigned i = 0; i < ARRAY_SIZE(rows64); i++)
		check(t, "__bswapdi2", i, __bswapdi2(rows64[i].v), rows64[i].want);
}

const ktest_case libgcc_cases[] = {
	KTEST_CASE(unsigned_division_and_modulo),
	KTEST_CASE(signed_division_and_modulo),
	KTEST_CASE(shifts_cross_the_word_boundary),
	KTEST_CASE(comparisons_signed_and_unsigned),
	KTEST_CASE(multiply_keeps_low_64_bits),
	KTEST_CASE(byte_swaps_reverse_bytes),
	{},
};

} // namespace

KTEST_SUITE(libgcc, KTEST_EARLY, libgcc_cases);
