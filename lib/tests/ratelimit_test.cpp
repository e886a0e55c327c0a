/*
 * Rate limiting and backtrace requests: a limiter lets its burst through,
 * counts the rest and reports them when the next interval opens; a
 * backtrace request for this CPU alone dumps it without interrupting
 * anyone.
 */
#include <vorix/cpumask.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/nmi.h>
#include <vorix/ratelimit.h>
#include <vorix/smp.h>

namespace {

/* The cases move a state's interval back by hand, under its lock. */
void limiter_allows_its_burst_and_reports_the_rest(ktest *t)
{
	static DEFINE_RATELIMIT_STATE(rs, 500, 10);
	int allowed = 0;

	for (int i = 0; i < 25; i++)
		allowed += ___ratelimit(&rs, "ktest_site") ? 1 : 0;
	KEXPECT_EQ(t, allowed, 10);
	KEXPECT_EQ(t, rs.missed, 15);

	/* 501 jiffies after the interval opened: the next event passes and
	 * the 15 refused ones are reported once. */
	raw_spin_lock(&rs.lock);
	rs.begin = jiffies - 501;
	raw_spin_unlock(&rs.lock);
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, ___ratelimit(&rs, "ktest_site"));
	KEXPECT_EQ(t, ktest_logged_since(mark, "ktest_site: 15 callbacks suppressed"), 1);
	KEXPECT_EQ(t, rs.missed, 0);
	KEXPECT_EQ(t, rs.printed, 1);
}

void limiter_cases(ktest *t)
{
	/* Burst 0 refuses everything and counts it. */
	static DEFINE_RATELIMIT_STATE(none, 500, 0);
	for (int i = 0; i < 3; i++)
		KEXPECT_FALSE(t, ___ratelimit(&none, "ktest_none"));
	KEXPECT_EQ(t, none.missed, 3);

	/* Interval 0 lets everything through, uncounted. */
	static DEFINE_RATELIMIT_STATE(all, 0, 1);
	for (int i = 0; i < 3; i++)
		KEXPECT_TRUE(t, ___ratelimit(&all, "ktest_all"));
	KEXPECT_EQ(t, all.printed, 0);

	/* A state held elsewhere refuses without counting. */
	static DEFINE_RATELIMIT_STATE(held, 500, 10);
	unsigned long flags;
	raw_spin_lock_irqsave(&held.lock, flags);
	int r = ___ratelimit(&held, "ktest_held");
	raw_spin_unlock_irqrestore(&held.lock, flags);
	KEXPECT_EQ(t, r, 0);
	KEXPECT_EQ(t, held.missed, 0);

	/* With the release flag the count is kept for the owner. */
	static struct ratelimit_state rel = RATELIMIT_STATE_INIT_FLAGS(rel, 500, 1, RATELIMIT_MSG_ON_RELEASE);
	KEXPECT_TRUE(t, ___ratelimit(&rel, "ktest_rel"));
	KEXPECT_FALSE(t, ___ratelimit(&rel, "ktest_rel"));
	raw_spin_lock(&rel.lock);
	rel.begin = jiffies - 501;
	raw_spin_unlock(&rel.lock);
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, ___ratelimit(&rel, "ktest_rel"));
	KEXPECT_EQ(t, ktest_logged_since(mark, "ktest_rel"), 0);
	KEXPECT_EQ(t, rel.missed, 1);
}

int raised;

void count_raise(const struct cpumask *)
{
	raised++;
}

void backtrace_of_this_cpu_alone_interrupts_no_one(ktest *t)
{
	int cpu = get_cpu();
	put_cpu();
	raised = 0;
	u64 mark = ktest_log_mark();
	nmi_trigger_cpumask_backtrace(cpumask_of(cpu), -1, count_raise);
	KEXPECT_EQ(t, ktest_logged_since(mark, "NMI backtrace for cpu 0"), cpu == 0 ? 1 : 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Sending NMI"), 0);
	KEXPECT_EQ(t, raised, 0);

	/* Excluding the only CPU asked leaves nothing to do. */
	mark = ktest_log_mark();
	nmi_trigger_cpumask_backtrace(cpumask_of(cpu), cpu, count_raise);
	KEXPECT_EQ(t, ktest_logged_since(mark, "NMI backtrace"), 0);
	KEXPECT_FALSE(t, nmi_cpu_backtrace(nullptr));
}

void debug_locks_off_reports_only_the_first_time(ktest *t)
{
	int saved = debug_locks;
	int saved_silent = debug_locks_silent;

	debug_locks = 1;
	debug_locks_silent = 1;
	KEXPECT_EQ(t, debug_locks_off(), 0); /* silent: switched off, quietly */
	KEXPECT_EQ(t, debug_locks, 0);
	debug_locks = 1;
	debug_locks_silent = 0;
	KEXPECT_EQ(t, debug_locks_off(), 1);
	KEXPECT_EQ(t, debug_locks_off(), 0);
	debug_locks = saved;
	debug_locks_silent = saved_silent;
}

const ktest_case cases[] = {
	KTEST_CASE(limiter_allows_its_burst_and_reports_the_rest),
	KTEST_CASE(limiter_cases),
	KTEST_CASE(backtrace_of_this_cpu_alone_interrupts_no_one),
	KTEST_CASE(debug_locks_off_reports_only_the_first_time),
	{},
};

} // namespace

KTEST_SUITE(ratelimit, KTEST_LATE, cases);
