/* Tests of the test framework's own comparisons, and suites that exercise
 * the QEMU runner's failure paths (run only when named). */
#include <vorix/ktest.h>
#include <vorix/string.h>

extern "C" __noreturn void ktest_board_stop(void);

namespace {

void eq_compares_values_not_conversions(ktest *t)
{
	KEXPECT_FALSE(t, ktest_detail::cmp_eq(-1, 0xffffffffu));
	KEXPECT_TRUE(t, ktest_detail::cmp_eq(5, 5ull));
	KEXPECT_TRUE(t, ktest_detail::cmp_eq(static_cast<s8>(-3), -3ll));
	KEXPECT_FALSE(t, ktest_detail::cmp_eq(0x100000000ull, 0u));
}

void failure_marks_case_failed(ktest *t)
{
	ktest inner = {"inner", false};
	KEXPECT_EQ(&inner, 1 + 1, 3);
	KEXPECT_TRUE(t, inner.failed);
	ktest clean = {"clean", false};
	KEXPECT_EQ(&clean, 2u, 2);
	KEXPECT_STREQ(&clean, "abc", "abc");
	KEXPECT_FALSE(t, clean.failed);
}

const ktest_case ktest_cases[] = {
	KTEST_CASE(eq_compares_values_not_conversions),
	KTEST_CASE(failure_marks_case_failed),
	{},
};

void deliberate_pass(ktest *t) { KEXPECT_EQ(t, strlen("vorix"), 5u); }
void deliberate_failure(ktest *t) { KEXPECT_EQ(t, strlen("vorix"), 4u); }
void deliberate_hang(ktest *) { for (;;) __asm__ __volatile__("" ::: "memory"); }
void deliberate_stop(ktest *) { ktest_board_stop(); }

const ktest_case fail_cases[] = {KTEST_CASE(deliberate_pass), KTEST_CASE(deliberate_failure), {}};
const ktest_case hang_cases[] = {KTEST_CASE(deliberate_pass), KTEST_CASE(deliberate_hang), {}};
const ktest_case stop_cases[] = {KTEST_CASE(deliberate_pass), KTEST_CASE(deliberate_stop),
				 KTEST_CASE(deliberate_pass), {}};

} // namespace

KTEST_SUITE(ktest, KTEST_EARLY, ktest_cases);
KTEST_SUITE(ktest_selftest_fail, KTEST_EARLY, fail_cases);
KTEST_SUITE(ktest_selftest_hang, KTEST_EARLY, hang_cases);
KTEST_SUITE(ktest_selftest_stop, KTEST_EARLY, stop_cases);
