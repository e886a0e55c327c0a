/* 64-bit atomics under hashed locks: every operation against expected
 * values, carries and borrows across the 32-bit halves, and the lock choice. */
#include <vorix/atomic.h>
#include <vorix/ktest.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>

extern "C" raw_spinlock_t *atomic64_lock_addr(const atomic64_t *v);

namespace {

void arithmetic_crosses_word_boundary(ktest *t)
{
	atomic64_t v = ATOMIC64_INIT(0x00000000ffffffffLL);
	KEXPECT_EQ(t, atomic64_add_return(1, &v), 0x0000000100000000LL);
	KEXPECT_EQ(t, atomic64_sub_return(1, &v), 0x00000000ffffffffLL);
	atomic64_set(&v, 0);
	KEXPECT_EQ(t, atomic64_dec_return(&v), -1LL);
	KEXPECT_EQ(t, atomic64_read(&v), -1LL);
	atomic64_inc(&v);
	KEXPECT_EQ(t, atomic64_read(&v), 0LL);
	atomic64_set(&v, S64_MAX);
	atomic64_add(1, &v); /* wraps in two's complement */
	KEXPECT_EQ(t, atomic64_read(&v), S64_MIN);
	atomic64_sub(1, &v);
	KEXPECT_EQ(t, atomic64_read(&v), S64_MAX);
	atomic64_set(&v, 0x7fffffff80000000LL);
	atomic64_add(0x80000000LL, &v);
	KEXPECT_EQ(t, atomic64_read(&v), S64_MIN);
}

void every_operation_against_expected(ktest *t)
{
	struct row {
		const char *op;
		s64 start, arg;
		s64 result; /* what the call returns (start for void forms) */
		s64 after;
	};
	const s64 A = 0x123456789abcdef0LL;
	const s64 B = 0x0f0f0f0ff0f0f0f0LL;
	static const row rows[] = {
		{"add", A, B, A, (s64)((u64)A + (u64)B)},
		{"sub", A, B, A, (s64)((u64)A - (u64)B)},
		{"and", A, B, A, A & B},
		{"or", A, B, A, A | B},
		{"xor", A, B, A, A ^ B},
		{"add_return", A, B, (s64)((u64)A + (u64)B), (s64)((u64)A + (u64)B)},
		{"sub_return", A, B, (s64)((u64)A - (u64)B), (s64)((u64)A - (u64)B)},
		{"fetch_add", A, B, A, (s64)((u64)A + (u64)B)},
		{"fetch_sub", A, B, A, (s64)((u64)A - (u64)B)},
		{"fetch_and", A, B, A, A & B},
		{"fetch_or", A, B, A, A | B},
		{"fetch_xor", A, B, A, A ^ B},
		{"xchg", A, B, A, B},
	};
	for (const row &r : rows) {
		atomic64_t v = ATOMIC64_INIT(r.start);
		s64 got = r.start;
		if (!strcmp(r.op, "add")) generic_atomic64_add(r.arg, &v);
		else if (!strcmp(r.op, "sub")) generic_atomic64_sub(r.arg, &v);
		else if (!strcmp(r.op, "and")) generic_atomic64_and(r.arg, &v);
		else if (!strcmp(r.op, "or")) generic_atomic64_or(r.arg, &v);
		else if (!strcmp(r.op, "xor")) generic_atomic64_xor(r.arg, &v);
		else if (!strcmp(r.op, "add_return")) got = generic_atomic64_add_return(r.arg, &v);
		else if (!strcmp(r.op, "sub_return")) got = generic_atomic64_sub_return(r.arg, &v);
		else if (!strcmp(r.op, "fetch_add")) got = generic_atomic64_fetch_add(r.arg, &v);
		else if (!strcmp(r.op, "fetch_sub")) got = generic_atomic64_fetch_sub(r.arg, &v);
		else if (!strcmp(r.op, "fetch_and")) got = generic_atomic64_fetch_and(r.arg, &v);
		else if (!strcmp(r.op, "fetch_or")) got = generic_atomic64_fetch_or(r.arg, &v);
		else if (!strcmp(r.op, "fetch_xor")) got = generic_atomic64_fetch_xor(r.arg, &v);
		else if (!strcmp(r.op, "xchg")) got = generic_atomic64_xchg(&v, r.arg);
		if (got != r.result || v.counter != r.after)
			ktest_fail(t, __FILE__, __LINE__, "%s: returned %#llx, counter %#llx", r.op,
				   (unsigned long long)got, (unsigned long long)v.counter);
	}
}

void conditional_operations(ktest *t)
{
	atomic64_t v = ATOMIC64_INIT(0);
	KEXPECT_EQ(t, atomic64_dec_if_positive(&v), -1LL);
	KEXPECT_EQ(t, atomic64_read(&v), 0LL);
	atomic64_set(&v, 1);
	KEXPECT_EQ(t, atomic64_dec_if_positive(&v), 0LL);
	KEXPECT_EQ(t, atomic64_read(&v), 0LL);
	atomic64_set(&v, 0x100000000LL);
	KEXPECT_EQ(t, atomic64_dec_if_positive(&v), 0xffffffffLL);
	KEXPECT_EQ(t, atomic64_read(&v), 0xffffffffLL);
	atomic64_set(&v, S64_MIN);
	KEXPECT_EQ(t, atomic64_dec_if_positive(&v), S64_MAX); /* wraps: positive, stored */
	atomic64_set(&v, -5);
	KEXPECT_EQ(t, atomic64_dec_if_positive(&v), -6LL);
	KEXPECT_EQ(t, atomic64_read(&v), -5LL);

	/* cmpxchg compares all 64 bits: equal low words are not enough. */
	atomic64_set(&v, 0x100000005LL);
	KEXPECT_EQ(t, atomic64_cmpxchg(&v, 5, 7), 0x100000005LL);
	KEXPECT_EQ(t, atomic64_read(&v), 0x100000005LL);
	KEXPECT_EQ(t, atomic64_cmpxchg(&v, 0x100000005LL, 7), 0x100000005LL);
	KEXPECT_EQ(t, atomic64_read(&v), 7LL);
	s64 old = 8;
	KEXPECT_FALSE(t, atomic64_try_cmpxchg(&v, &old, 9));
	KEXPECT_EQ(t, old, 7LL);
	KEXPECT_TRUE(t, atomic64_try_cmpxchg(&v, &old, 9));
	KEXPECT_EQ(t, atomic64_read(&v), 9LL);

	KEXPECT_EQ(t, atomic64_fetch_add_unless(&v, 3, 9), 9LL);
	KEXPECT_EQ(t, atomic64_read(&v), 9LL);
	KEXPECT_EQ(t, atomic64_fetch_add_unless(&v, 0x100000000LL, 0x900000000LL), 9LL);
	KEXPECT_EQ(t, atomic64_read(&v), 0x100000009LL);
	atomic64_set(&v, 0);
	KEXPECT_FALSE(t, atomic64_inc_not_zero(&v));
	KEXPECT_EQ(t, atomic64_read(&v), 0LL);
}

void same_line_same_lock(ktest *t)
{
	static __aligned(64) atomic64_t line[24]; /* three 64-byte lines */
	/* Eight counters per line share one lock. */
	for (int l = 0; l < 3; l++)
		for (int i = 1; i < 8; i++)
			KEXPECT_EQ(t, atomic64_lock_addr(&line[l * 8 + i]), atomic64_lock_addr(&line[l * 8]));

	/* Consecutive lines L and L + 1 differ unless L's low 8 bits are all ones. */
	for (unsigned long a = 0x80100000ul; a < 0x80100000ul + 300 * 64; a += 64) {
		const atomic64_t *p = (const atomic64_t *)a, *q = (const atomic64_t *)(a + 64);
		bool carry = ((a >> 6) & 0xff) == 0xff;
		if (!carry && atomic64_lock_addr(p) == atomic64_lock_addr(q))
			ktest_fail(t, __FILE__, __LINE__, "lines at %#lx and %#lx share a lock", a, a + 64);
	}
	/* The hash itself: lock index = (x ^ x >> 8 ^ x >> 16) & 15 with x = a >> 6. */
	unsigned long a = 0x81234540ul, x = a >> 6;
	KEXPECT_EQ(t, atomic64_lock_addr((const atomic64_t *)a),
		   atomic64_lock_addr((const atomic64_t *)((((x ^ (x >> 8) ^ (x >> 16)) & 15)) << 6)));
}

const ktest_case atomic64_cases[] = {
	KTEST_CASE(arithmetic_crosses_word_boundary),
	KTEST_CASE(every_operation_against_expected),
	KTEST_CASE(conditional_operations),
	KTEST_CASE(same_line_same_lock),
	{},
};

} // namespace

KTEST_SUITE(atomic64, KTEST_EARLY, atomic64_cases);
