/*
 * In-kernel unit tests. A suite is a table of cases registered in a linker
 * section; the kernel command line ("ktest=") chooses which suites or cases
 * run, and each case reports one TAP line on the console.
 *
 *   static void strlen_counts_bytes(ktest *t) { KEXPECT_EQ(t, strlen("abc"), 3u); }
 *   static const ktest_case cases[] = { KTEST_CASE(strlen_counts_bytes), {} };
 *   KTEST_SUITE(string, KTEST_EARLY, cases);
 *
 * "ktest=" takes a comma-separated list of "all", suite names, "suite.case"
 * names, each part optionally a "prefix*". A case that can check nothing in
 * the running configuration calls ktest_skip (or KTEST_SKIP_UNLESS) and is
 * reported "ok N suite.case # SKIP reason".
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* When in start-up a suite runs: before memory management exists, or after
 * every initialisation level has run. */
enum ktest_stage : u8 {
	KTEST_EARLY = 0,
	KTEST_LATE = 1,
};

struct ktest {
	const char *case_name;
	bool failed;
	const char *skip_reason; /* set by ktest_skip */
};

struct ktest_case {
	const char *name;
	void (*run)(ktest *t);
	/* Optional: called while the command line is parsed, before the trap
	 * handlers and memory management are set up, when the case is
	 * selected; lets a case watch start-up itself. */
	void (*boot)(void);
};

struct ktest_suite {
	const char *name;
	const ktest_case *cases; /* ends with an entry whose name is null */
	ktest_stage stage;
};

#define KTEST_CASE(fn) { #fn, fn, nullptr }
#define KTEST_CASE_BOOT(fn, boot_fn) { #fn, fn, boot_fn }

#define KTEST_SUITE(sname, sstage, scases)                                              \
	static const ktest_suite __ktest_suite_##sname = {#sname, scases, sstage};      \
	static const ktest_suite *const __ktest_ptr_##sname __used                       \
		__section(".ktest.suites." #sname) = &__ktest_suite_##sname

/* Called by start-up: run the selected suites of a stage; the last call
 * prints the summary and stops the board. */
EXTERN_C void ktest_run_stage(ktest_stage stage);
EXTERN_C bool ktest_requested(void);

/* A small seeded generator (xorshift32) for tests that drive code with
 * random sequences: the same seed repeats the same run. */
struct ktest_rng {
	u32 state;

	u32 next()
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	}
	u32 below(u32 n) { return next() % n; }
};

/* Reading back the kernel log: take a mark, run the code under test, then
 * count the log lines since the mark that contain a text. */
EXTERN_C u64 ktest_log_mark(void);
EXTERN_C int ktest_logged_since(u64 mark, const char *needle);

/* The case cannot check anything in this configuration (no high memory, no
 * instruction-counted clock, ...): it reports a TAP skip with the reason,
 * unless an expectation has failed as well. The reason must outlive the
 * case (a string literal). */
EXTERN_C void ktest_skip(ktest *t, const char *reason);

#define KTEST_SKIP_UNLESS(t, cond, reason)          \
	do {                                        \
		if (!(cond)) {                      \
			ktest_skip(t, reason);      \
			return;                     \
		}                                   \
	} while (0)

/* A wait whose limit is only an allowance for a host that stalls the
 * emulator: on a board that runs, the awaited event comes well within it.
 * Polls met(arg) until it holds or `allowance_ns` of monotonic time have
 * passed (so in KTEST_LATE suites only: earlier the clock may stand). A
 * wait that ends on its limit measured nothing: the case reports a skip
 * with the reason (a string literal), never a failure nor a bare ok.
 * Returns whether the event came; on false the caller undoes what it set
 * up and returns. Limits that stand for "never" (a thread that must finish
 * in seconds) are no allowance and keep failing. */
EXTERN_C bool ktest_wait_within_fn(ktest *t, s64 allowance_ns, const char *reason, bool (*met)(void *arg),
				   void *arg);

template <typename Met> inline bool ktest_wait_within(ktest *t, s64 allowance_ns, const char *reason, Met met)
{
	return ktest_wait_within_fn(t, allowance_ns, reason, [](void *arg) { return (*static_cast<Met *>(arg))(); },
				    &met);
}

/* Failure reporting behind the expectation macros. */
EXTERN_C __printf(4, 5) void ktest_fail(ktest *t, const char *file, int line, const char *fmt, ...);

namespace ktest_detail {

/* Renders a value for a failure message: integers in decimal and hex,
 * pointers in hex, strings quoted. */
struct value_text {
	char buf[96];
};

value_text show(long long v);
value_text show(unsigned long long v);
value_text show(const void *p);
value_text show(const char *s);
value_text show(bool b);

/* Whether T is a user pointer: only its address can be shown. */
template <typename T> constexpr bool is_user_pointer = false;
template <typename T> constexpr bool is_user_pointer<T __user *> = true;

template <typename T> value_text show_any(const T &v)
{
	if constexpr (__is_same(T, bool))
		return show(v);
	else if constexpr (__is_enum(T))
		return show(static_cast<long long>(v));
	else if constexpr (__is_array(T) || __is_same(T, const char *) || __is_same(T, char *))
		return show(static_cast<const char *>(v));
	else if constexpr (is_user_pointer<T>)
		return show(reinterpret_cast<const void *>(reinterpret_cast<unsigned long>(v)));
	else if constexpr (__is_pointer(T) || __is_same(T, decltype(nullptr)))
		return show(static_cast<const void *>(v));
	else if constexpr (static_cast<T>(-1) < static_cast<T>(0))
		return show(static_cast<long long>(v));
	else
		return show(static_cast<unsigned long long>(v));
}

template <typename A, typename B>
bool cmp_eq(const A &a, const B &b)
{
	if constexpr (__is_integral(A) && __is_integral(B) && !__is_same(A, bool) && !__is_same(B, bool)) {
		/* Compare by value, not by the usual conversions, so -1 != UINT_MAX. */
		if constexpr (static_cast<A>(-1) < static_cast<A>(0)) {
			if constexpr (!(static_cast<B>(-1) < static_cast<B>(0)))
				return a >= 0 && static_cast<unsigned long long>(a) == b;
			else
				return static_cast<long long>(a) == static_cast<long long>(b);
		} else if constexpr (static_cast<B>(-1) < static_cast<B>(0)) {
			return b >= 0 && static_cast<unsigned long long>(b) == a;
		} else {
			return static_cast<unsigned long long>(a) == static_cast<unsigned long long>(b);
		}
	} else {
		return a == b;
	}
}

} // namespace ktest_detail

#define __KTEST_BINARY(t, fatal, op_name, a, b, ok_expr)                                        \
	do {                                                                                      \
		const auto &__a = (a);                                                            \
		const auto &__b = (b);                                                            \
		if (!(ok_expr)) {                                                                 \
			ktest_fail(t, __FILE__, __LINE__, "%s(%s, %s): %s == %s, %s == %s",       \
				   op_name, #a, #b, #a, ktest_detail::show_any(__a).buf, #b,      \
				   ktest_detail::show_any(__b).buf);                              \
			if (fatal)                                                                \
				return;                                                           \
		}                                                                                 \
	} while (0)

#define KEXPECT_EQ(t, a, b) __KTEST_BINARY(t, false, "EXPECT_EQ", a, b, ktest_detail::cmp_eq(__a, __b))
#define KEXPECT_NE(t, a, b) __KTEST_BINARY(t, false, "EXPECT_NE", a, b, !ktest_detail::cmp_eq(__a, __b))
#define KEXPECT_LT(t, a, b) __KTEST_BINARY(t, false, "EXPECT_LT", a, b, __a < __b)
#define KEXPECT_LE(t, a, b) __KTEST_BINARY(t, false, "EXPECT_LE", a, b, __a <= __b)
#define KEXPECT_GT(t, a, b) __KTEST_BINARY(t, false, "EXPECT_GT", a, b, __a > __b)
#define KEXPECT_GE(t, a, b) __KTEST_BINARY(t, false, "EXPECT_GE", a, b, __a >= __b)
#define KASSERT_EQ(t, a, b) __KTEST_BINARY(t, true, "ASSERT_EQ", a, b, ktest_detail::cmp_eq(__a, __b))
#define KASSERT_NE(t, a, b) __KTEST_BINARY(t, true, "ASSERT_NE", a, b, !ktest_detail::cmp_eq(__a, __b))

#define KEXPECT_TRUE(t, cond)                                                                \
	do {                                                                                 \
		if (!(cond))                                                                 \
			ktest_fail(t, __FILE__, __LINE__, "EXPECT_TRUE(%s) is false", #cond); \
	} while (0)
#define KEXPECT_FALSE(t, cond)                                                               \
	do {                                                                                 \
		if (cond)                                                                    \
			ktest_fail(t, __FILE__, __LINE__, "EXPECT_FALSE(%s) is true", #cond); \
	} while (0)
#define KASSERT_TRUE(t, cond)                                                                \
	do {                                                                                 \
		if (!(cond)) {                                                               \
			ktest_fail(t, __FILE__, __LINE__, "ASSERT_TRUE(%s) is false", #cond); \
			return;                                                              \
		}                                                                            \
	} while (0)

#define KEXPECT_STREQ(t, a, b) \
	__KTEST_BINARY(t, false, "EXPECT_STREQ", a, b, ktest_detail::streq(__a, __b))

/* Byte ranges: on a mismatch the first differing offset and bytes are shown. */
#define KEXPECT_MEMEQ(t, a, b, n) ktest_expect_memeq(t, __FILE__, __LINE__, #a, #b, a, b, n)
EXTERN_C bool ktest_expect_memeq(ktest *t, const char *file, int line, const char *an,
				 const char *bn, const void *a, const void *b, size_t n);

namespace ktest_detail {
bool streq(const char *a, const char *b);
}
