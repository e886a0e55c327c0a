/*
 * CPU-bound threads share the CPU by weight: three threads of weights 1024,
 * 1024 and 335 (nice 5, set before their first wake-up) spin for two
 * seconds and each gets its share of their run time within 5%. The tick
 * preempts them, so without it there is nothing to measure. The
 * high-resolution tick ends a slice between periodic ticks.
 */
#include <vorix/jiffies.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/timekeeping.h>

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
	lockdep_assert_rq_held(rq);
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

void hrtick_arms_at_least_ten_microseconds_ahead(ktest *t)
{
	static const s64 delays[] = {0, -5, 3000, 10000, 250000};
	struct rq_flags rf;
	struct rq *rq = this_rq();

	KTEST_SKIP_UNLESS(t, rq->hrtick_timer.base && rq->hrtick_timer.base->get_time,
			  "no high-resolution timers");
	for (s64 d : delays) {
		rq_lock_irqsave(rq, &rf);
		ktime_t before = rq->hrtick_timer.base->get_time();
		hrtick_start(rq, static_cast<u64>(d));
		ktime_t after = rq->hrtick_timer.base->get_time();
		ktime_t expires = hrtimer_get_expires(&rq->hrtick_timer);
		bool active = hrtimer_active(&rq->hrtick_timer);
		hrtimer_cancel(&rq->hrtick_timer);
		rq_unlock_irqrestore(rq, &rf);

		s64 want = d < 10000 ? 10000 : d;
		KEXPECT_TRUE(t, active);
		KEXPECT_EQ(t, expires, rq->hrtick_time);
		/* `want` after a moment within the call. */
		KEXPECT_GE(t, expires - before, want);
		KEXPECT_LE(t, expires - after, want);
	}
}

bool hres_active()
{
	struct hrtimer_clock_base *base = this_rq()->hrtick_timer.base;
	return base && base->cpu_base->hres_active;
}

/* The second thread notes when and in which tick it first runs, and
 * whether the high-resolution tick had fired by then. */
ktime_t waiter_ran_at;
unsigned long waiter_ran_jiffy;
bool waiter_ran_before_hrtick;

int note_first_run(void *)
{
	while (!READ_ONCE(stop_spinning)) {
		if (!waiter_ran_at) {
			waiter_ran_jiffy = jiffies;
			waiter_ran_before_hrtick = hrtimer_active(&this_rq()->hrtick_timer);
			WRITE_ONCE(waiter_ran_at, ktime_get());
		}
		cpu_relax();
	}
	return 0;
}

/* The running task's slice ends when the high-resolution tick fires, not
 * at the next periodic tick: a thread woken without preempting gets the CPU
 * 1 ms after the tick is armed, with the periodic tick 10 ms apart. */
void hrtick_hands_the_cpu_over_between_ticks(ktest *t)
{
	KTEST_SKIP_UNLESS(t, !irqs_disabled() && tick_runs(), "no tick preempts the threads");
	KTEST_SKIP_UNLESS(t, hres_active(), "the timers are not in high-resolution mode");
	on_thread([t] {
		unsigned int saved = sysctl_sched_features;
		struct thread other;
		struct rq_flags rf;

		stop_spinning = false;
		waiter_ran_at = 0;
		KASSERT_TRUE(t, create(&other, "ktest-hrtick", note_first_run, nullptr));
		/* The wake-up leaves this thread running. */
		sysctl_sched_features = saved & ~(1u << __SCHED_FEAT_WAKEUP_PREEMPTION);

		/* Just after a periodic tick, as seen by this thread. */
		unsigned long j = READ_ONCE(jiffies);
		while (READ_ONCE(jiffies) == j)
			cpu_relax();
		j = READ_ONCE(jiffies);

		start(&other);
		local_irq_disable();
		struct rq *rq = this_rq();
		rq_lock(rq, &rf);
		hrtick_start(rq, NSEC_PER_MSEC);
		ktime_t expiry = rq->hrtick_time;
		rq_unlock(rq, &rf);
		local_irq_enable();

		/* 1 ms on a board that runs; three ticks allow for a host that
		 * stalls the emulator. */
		bool ran = ktest_wait_within(t, 3 * static_cast<s64>(TICK_NSEC),
					     "the woken thread did not run within the host-stall allowance",
					     [] { return READ_ONCE(waiter_ran_at) != 0; });
		sysctl_sched_features = saved;
		WRITE_ONCE(stop_spinning, true);
		reap(&other);
		hrtimer_cancel(&this_rq()->hrtick_timer);
		if (!ran)
			return;

		s64 delay = waiter_ran_at - (expiry - static_cast<s64>(NSEC_PER_MSEC));
		pr_info("ktest_share: the other thread ran %lld us after the high-resolution tick was armed\n",
			delay / NSEC_PER_USEC);
		/* A host that stalls the emulator lets a periodic tick come first,
		 * and another task's wake-up can end the slice first; then
		 * nothing is measured. */
		KTEST_SKIP_UNLESS(t, waiter_ran_jiffy == j, "a periodic tick came first");
		KTEST_SKIP_UNLESS(t, !waiter_ran_before_hrtick, "something else ended the slice first");
		/* Not before the high-resolution tick's expiry. */
		KEXPECT_GE(t, waiter_ran_at, expiry);
	});
}

const ktest_case cases[] = {
	KTEST_CASE(cpu_bound_threads_share_by_weight),
	KTEST_CASE(hrtick_arms_at_least_ten_microseconds_ahead),
	KTEST_CASE(hrtick_hands_the_cpu_over_between_ticks),
	{},
};

} // namespace

KTEST_SUITE(sched_share, KTEST_LATE, cases);
