/*
 * Stall warnings, one case per boot (each takes seconds and prints a
 * report): the acceptance rows select a case on the command line with a
 * short stall time-out ("rcupdate.rcu_cpu_stall_timeout=3").
 */
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/rcupdate.h>
#include <vorix/timer.h>

#include "../tree.h"
#include "rcu_thread.h"

namespace {

using namespace rcu_test;

int sleeping_reader_fn(void *)
{
	rcu_read_lock();
	msleep(5000);
	rcu_read_unlock();
	return 0;
}

/* A reader sleeps 5 s in its section while a grace period waits for it:
 * the sleep is warned about, the stall reported after the time-out, and
 * the grace period ends at the unlock. */
void reader_sleeping_in_its_section_stalls_the_grace_period(ktest *t)
{
	normal_gps mode;
	struct thread rd;

	KASSERT_TRUE(t, start(&rd, "rcu-sleeper", sleeping_reader_fn, nullptr));
	schedule_timeout_uninterruptible(2);
	unsigned long start_j = jiffies;
	synchronize_rcu();
	KEXPECT_GE(t, jiffies - start_j, 4ul * HZ);
	KEXPECT_TRUE(t, join(&rd));
}

/* Once a grace period has started, this CPU spins 5 s with preemption
 * off: the switch to this thread was the CPU's quiescent state, so the
 * report names the grace-period thread that cannot run. */
void cpu_spinning_without_preemption_stalls_the_grace_period(ktest *t)
{
	normal_gps mode;
	unsigned long cookie = start_poll_synchronize_rcu();
	unsigned long give_up = jiffies + 10 * HZ;

	/* Wait, preemption off, for a grace period in progress. Its thread
	 * began it on this CPU and switched back to this one, which was the
	 * CPU's quiescent state. The wait spins: a sleeping CPU is idle, and
	 * a whole grace period fits into its sleep. Ask for another grace
	 * period whenever the last one ended. */
	for (;;) {
		preempt_disable();
		if (rcu_gp_in_progress())
			break;
		preempt_enable();
		KASSERT_TRUE(t, time_before(jiffies, give_up));
		if (poll_state_synchronize_rcu(cookie))
			cookie = start_poll_synchronize_rcu();
		cpu_relax();
	}
	unsigned long end = jiffies + 5 * HZ;
	while (time_before(jiffies, end))
		cpu_relax();
	preempt_enable();
	synchronize_rcu();
}

const ktest_case cases[] = {
	KTEST_CASE(reader_sleeping_in_its_section_stalls_the_grace_period),
	KTEST_CASE(cpu_spinning_without_preemption_stalls_the_grace_period),
	{},
};

} // namespace

KTEST_SUITE(rcu_stall, KTEST_LATE, cases);
