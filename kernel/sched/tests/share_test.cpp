/*
 * CPU-bound threads share the CPU by weight: three threads of weights 1024,
 * 1024 and 335 (nice 5, set before their first wake-up) spin for two
 * seconds and each gets its share of their run time within 5%. The tick
 * preempts them, so without it there is nothing to measure.
 */
#include <vorix/jiffies.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

#include "sched_fixture.h"

namespace {

using namespace sched_test;

volatile bool stop_spinning;

int spin(void *)
{
	while (!READ_ONCE(stop_spinning))
		cpu_relax();
	return 0;
}

u64 runtime_of(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	u64 ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

/* Whether jiffies move on their own: the tick runs. */
bool tick_runs()
{
	unsigned long j = READ_ONCE(jiffies);
	for (unsigned long i = 0; i < 20000000 && READ_ONCE(jiffies) == j; i++)
		cpu_relax();
	return READ_ONCE(jiffies) != j;
}

void cpu_bound_threads_share_by_weight(ktest *t)
{
	/* Run time is charged from the counter: a loaded host's stalls land on
	 * whichever thread runs, so only the instruction-counted clock
	 * measures shares. */
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	KTEST_SKIP_UNLESS(t, !irqs_disabled() && tick_runs(), "no tick preempts the threads");
	on_thread([t] {
		static const int nice[3] = {0, 0, 5};
		struct thread th[3];
		u64 before[3], used[3], total = 0;

		stop_spinning = false;
		for (int i = 0; i < 3; i++) {
			KASSERT_TRUE(t, create(&th[i], "ktest-spin", spin, nullptr));
			sched_set_normal(th[i].task, nice[i]);
		}
		KEXPECT_EQ(t, th[2].task->se.load.weight, 335ul);
		for (int i = 0; i < 3; i++)
			start(&th[i]);
		for (int i = 0; i < 3; i++)
			before[i] = runtime_of(th[i].task);

		/* Two seconds of the threads' running; this task sleeps. */
		unsigned long end = jiffies + 2 * HZ;
		while (time_before(jiffies, end)) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule_timeout(static_cast<long>(end - jiffies));
		}
		__set_current_state(TASK_RUNNING);

		for (int i = 0; i < 3; i++) {
			used[i] = runtime_of(th[i].task) - before[i];
			total += used[i];
		}
		WRITE_ONCE(stop_spinning, true);
		for (auto &h : th)
			reap(&h);

		KASSERT_TRUE(t, total > 0);
		const u64 weights[3] = {1024, 1024, 335};
		for (int i = 0; i < 3; i++) {
			/* share x 10000 against weight share x 10000 */
			u64 share = div64_u64(used[i] * 10000, total);
			u64 want = div64_u64(weights[i] * 10000, 2383);
			u64 diff = share > want ? share - want : want - share;
			pr_info("ktest_share: thread %d weight %llu: %llu.%02llu%% of the run time, %llu.%02llu%% wanted\n",
				i, weights[i], share / 100, share % 100, want / 100, want % 100);
			if (diff * 100 > want * 5)
				ktest_fail(t, __FILE__, __LINE__, "thread %d of weight %llu: share %llu/10000, want %llu", i,
					   weights[i], share, want);
		}
	});
}

const ktest_case cases[] = {
	KTEST_CASE(cpu_bound_threads_share_by_weight),
	{},
};

} // namespace

KTEST_SUITE(sched_share, KTEST_LATE, cases);
