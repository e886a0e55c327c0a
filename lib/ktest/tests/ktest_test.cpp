/* Tests of the test framework's own comparisons and waits, and suites that
 * exercise the QEMU runner's failure paths (run only when named). */
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>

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
	ktest inner = {"inner", false, nullptr};
	KEXPECT_EQ(&inner, 1 + 1, 3);
	KEXPECT_TRUE(t, inner.failed);
	ktest clean = {"clean", false, nullptr};
	KEXPECT_EQ(&clean, 2u, 2);
	KEXPECT_STREQ(&clean, "abc", "abc");
	KEXPECT_FALSE(t, clean.failed);
}

void skip_unless_records_the_reason_and_returns(ktest *t)
{
	ktest inner = {"inner", false, nullptr};
	bool returned_early = true;
	[&](ktest *k) {
		KTEST_SKIP_UNLESS(k, 1 + 1 == 3, "arithmetic is not broken");
		returned_early = false;
	}(&inner);
	KEXPECT_TRUE(t, returned_early);
	KEXPECT_STREQ(t, inner.skip_reason, "arithmetic is not broken");
	KEXPECT_FALSE(t, inner.failed);

	ktest met = {"met", false, nullptr};
	[](ktest *k) { KTEST_SKIP_UNLESS(k, true, "never"); }(&met);
	KEXPECT_TRUE(t, met.skip_reason == nullptr);
}

/* Waits with a host-stall allowance: an event that comes ends the wait
 * with no skip, one that comes just as the allowance ends too; a wait
 * that ends on its limit skips the case with the reason, never fails it. */
void waits_skip_only_when_the_allowance_runs_out(ktest *t)
{
	static const char reason[] = "the event never came";
	static const struct {
		const char *what;
		int met_at_call;  /* 0: only once the allowance has passed; -1: never */
		bool want;
	} cases[] = {
		{"met at once", 1, true},
		{"met on the third look", 3, true},
		{"met as the allowance ends", 0, true},
		{"never met", -1, false},
	};
	const s64 allowance = 2 * NSEC_PER_MSEC;

	for (const auto &c : cases) {
		ktest inner = {"inner", false, nullptr};
		int calls = 0;
		const ktime_t limit = ktime_get() + allowance;
		bool got = ktest_wait_within(&inner, allowance, reason, [&] {
			calls++;
			if (c.met_at_call > 0)
				return calls >= c.met_at_call;
			return c.met_at_call == 0 && ktime_get() > limit;
		});
		if (got != c.want || inner.failed || (inner.skip_reason != nullptr) == c.want ||
		    (!c.want && inner.skip_reason != reason) || (c.met_at_call > 0 && calls != c.met_at_call))
			ktest_fail(t, __FILE__, __LINE__, "%s: returned %d after %d looks, skip %s", c.what, got, calls,
				   inner.skip_reason ? inner.skip_reason : "none");
	}
}

const ktest_case ktest_cases[] = {
	KTEST_CASE(eq_compares_values_not_conversions),
	KTEST_CASE(failure_marks_case_failed),
	KTEST_CASE(skip_unless_records_the_reason_and_returns),
	{},
};

void deliberate_pass(ktest *t) { KEXPECT_EQ(t, strlen("vorix"), 5u); }
void deliberate_failure(ktest *t) { KEXPECT_EQ(t, strlen("vorix"), 4u); }
void deliberate_hang(ktest *) { for (;;) __asm__ __volatile__("" ::: "memory"); }
void deliberate_stop(ktest *) { ktest_board_stop(); }
void deliberate_skip(ktest *t) { KTEST_SKIP_UNLESS(t, false, "nothing to check here"); }
/* A failed expectation outweighs a later skip. */
void deliberate_failure_then_skip(ktest *t)
{
	KEXPECT_EQ(t, strlen("vorix"), 4u);
	ktest_skip(t, "too late to skip");
}
/* Enough console lines to push an earlier failure out of the runner's tail. */
void deliberate_scroll(ktest *)
{
	for (int i = 0; i < 100; i++)
		pr_info("# filler line %d\n", i);
}

/* Reading the clock needs timekeeping: after start-up. */
const ktest_case wait_cases[] = {
	KTEST_CASE(waits_skip_only_when_the_allowance_runs_out),
	{},
};

const ktest_case fail_cases[] = {KTEST_CASE(deliberate_pass), KTEST_CASE(deliberate_failure), {}};
const ktest_case hang_cases[] = {KTEST_CASE(deliberate_pass), KTEST_CASE(deliberate_hang), {}};
const ktest_case stop_cases[] = {KTEST_CASE(deliberate_pass), KTEST_CASE(deliberate_stop),
				 KTEST_CASE(deliberate_pass), {}};
const ktest_case skip_cases[] = {KTEST_CASE(deliberate_pass), KTEST_CASE(deliberate_skip),
				 KTEST_CASE(deliberate_failure_then_skip), {}};
const ktest_case scroll_cases[] = {KTEST_CASE(deliberate_failure), KTEST_CASE(deliberate_scroll), {}};

} // namespace

KTEST_SUITE(ktest, KTEST_EARLY, ktest_cases);
KTEST_SUITE(ktest_wait, KTEST_LATE, wait_cases);
KTEST_SUITE(ktest_selftest_fail, KTEST_EARLY, fail_cases);
KTEST_SUITE(ktest_selftest_hang, KTEST_EARLY, hang_cases);
KTEST_SUITE(ktest_selftest_stop, KTEST_EARLY, stop_cases);
KTEST_SUITE(ktest_selftest_skip, KTEST_EARLY, skip_cases);
KTEST_SUITE(ktest_selftest_scroll, KTEST_EARLY, scroll_cases);
