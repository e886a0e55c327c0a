/*
 * The classes at the two ends of the order: the idle class (the idle task,
 * the polling control, injected idle time) and the stop class (the CPU's
 * stopper, which runs before everything while it is queued).
 */
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/timekeeping.h>

#include "sched_fixture.h"

extern "C" int cpu_idle_force_poll;

namespace {

using namespace sched_test;

void poll_requests_nest(ktest *t)
{
	int saved = READ_ONCE(cpu_idle_force_poll);

	cpu_idle_poll_ctrl(true);
	cpu_idle_poll_ctrl(true);
	cpu_idle_poll_ctrl(false);
	KEXPECT_EQ(t, READ_ONCE(cpu_idle_force_poll), saved + 1);
	cpu_idle_poll_ctrl(false);
	KEXPECT_EQ(t, READ_ONCE(cpu_idle_force_poll), saved);
}

void the_idle_class_picks_the_idle_task(ktest *t)
{
	struct rq_flags rf;
	struct rq *rq;

	local_irq_disable();
	rq = this_rq();
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	struct task_struct *picked = idle_sched_class.pick_task(rq);
	struct task_struct *idle = rq->idle;
	rq_unlock(rq, &rf);
	local_irq_enable();

	KEXPECT_TRUE(t, picked == idle);
	KEXPECT_TRUE(t, idle == idle_task(smp_processor_id()));
	KEXPECT_TRUE(t, idle->sched_class == &idle_sched_class);
}

struct stopper_run {
	volatile bool waker_went_on;
	bool ran_first;
	bool ran_in_stop_class;
};

int note_stopper_run(void *arg)
{
	auto *r = static_cast<stopper_run *>(arg);
	r->ran_first = !READ_ONCE(r->waker_went_on);
	r->ran_in_stop_class = current->sched_class == &stop_sched_class;
	return 0;
}

struct task_struct *stop_pick(struct rq *rq)
{
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	struct task_struct *p = stop_sched_class.pick_task(rq);
	rq_unlock_irqrestore(rq, &rf);
	return p;
}

/* A stopper that is queued preempts its waker at once; one that is not
 * queued is never picked; the stopper it replaced goes back to the
 * real-time class at priority 99. */
void a_queued_stopper_runs_before_everything(ktest *t)
{
	KTEST_SKIP_UNLESS(t, !irqs_disabled(), "the waker must be preemptible");
	on_thread([t] {
		static stopper_run r;
		struct thread th;
		int cpu = static_cast<int>(task_cpu(current));
		struct rq *rq = cpu_rq(cpu);
		struct task_struct *old = rq->stop;

		r = {};
		KASSERT_TRUE(t, create(&th, "ktest-stop", note_stopper_run, &r));
		struct task_struct *p = th.task;
		sched_set_stop_task(cpu, p);
		KEXPECT_TRUE(t, rq->stop == p);
		KEXPECT_TRUE(t, p->sched_class == &stop_sched_class);
		KEXPECT_EQ(t, p->policy, static_cast<unsigned int>(SCHED_FIFO));
		KEXPECT_EQ(t, p->rt_priority, static_cast<unsigned int>(MAX_RT_PRIO - 1));
		/* Not queued yet: the class has nothing to run. */
		KEXPECT_TRUE(t, stop_pick(rq) == nullptr);

		start(&th);
		WRITE_ONCE(r.waker_went_on, true);
		KEXPECT_TRUE(t, r.ran_first);
		KEXPECT_TRUE(t, r.ran_in_stop_class);
		run_until([p] { return READ_ONCE(p->__state) == TASK_DEAD && !smp_load_acquire(&p->on_cpu); });
		KEXPECT_TRUE(t, stop_pick(rq) == nullptr);

		sched_set_stop_task(cpu, old);
		KEXPECT_TRUE(t, rq->stop == old);
		KEXPECT_TRUE(t, p->sched_class == &rt_sched_class);
		KEXPECT_EQ(t, p->prio, 0);
		reap(&th);
	});
}

struct injection {
	struct completion done;
	s64 elapsed;
	bool idle_flag_after;
	bool was_preemptible;
};

int inject_one_millisecond(void *arg)
{
	auto *in = static_cast<injection *>(arg);

	in->was_preemptible = preemptible();
	ktime_t start = ktime_get();
	play_idle_precise(NSEC_PER_MSEC, ~0ULL);
	in->elapsed = ktime_get() - start;
	in->idle_flag_after = current->flags & PF_IDLE;
	complete(&in->done);
	return 0;
}

/* A kernel thread bound to its CPU idles for 1 ms and is itself again. */
void injected_idle_time_ends_with_its_timer(ktest *t)
{
	KTEST_SKIP_UNLESS(t, !irqs_disabled(), "the injection's timer needs interrupts");
	on_thread([t] {
		static injection in;
		struct thread th;

		in = {};
		init_completion(&in.done);
		KASSERT_TRUE(t, create(&th, "ktest-idle-inject", inject_one_millisecond, &in));
		struct task_struct *p = th.task;
		/* What an injection thread is: bound to one CPU for good, and
		 * first-in-first-out. The real-time class has no queue here, so
		 * the thread stays a fair one that only reports the policy. */
		p->flags |= PF_NO_SETAFFINITY;
		cpumask_copy(&p->cpus_mask, cpumask_of(task_cpu(p)));
		p->nr_cpus_allowed = 1;
		p->policy = SCHED_FIFO;
		start(&th);
		/* Nothing else is runnable while it idles. */
		wait_for_completion(&in.done);
		reap(&th);

		KEXPECT_TRUE(t, in.was_preemptible);
		KEXPECT_FALSE(t, in.idle_flag_after);
		KEXPECT_GE(t, in.elapsed, static_cast<s64>(NSEC_PER_MSEC));
		/* About 1 ms; a loaded host may stall the emulator a while. */
		KEXPECT_LT(t, in.elapsed, static_cast<s64>(50 * NSEC_PER_MSEC));
		pr_info("ktest_sched_idle: 1 ms of injected idle time took %lld us\n", in.elapsed / NSEC_PER_USEC);
	});
}

/* With "nohlt" the idle loop polls: a sleeper is still woken by the tick. */
void a_polling_idle_loop_still_reschedules(ktest *t)
{
	KTEST_SKIP_UNLESS(t, READ_ONCE(cpu_idle_force_poll) > 0, "the idle loop does not poll");
	KTEST_SKIP_UNLESS(t, !irqs_disabled(), "nothing wakes a sleeper");
	on_thread([t] {
		unsigned long j = jiffies;
		set_current_state(TASK_UNINTERRUPTIBLE);
		long left = schedule_timeout(2);
		KEXPECT_EQ(t, left, 0l);
		KEXPECT_TRUE(t, time_after_eq(jiffies, j + 2));
		KEXPECT_EQ(t, READ_ONCE(current->__state), static_cast<unsigned int>(TASK_RUNNING));
	});
}

const ktest_case cases[] = {
	KTEST_CASE(poll_requests_nest),
	KTEST_CASE(the_idle_class_picks_the_idle_task),
	KTEST_CASE(a_queued_stopper_runs_before_everything),
	KTEST_CASE(injected_idle_time_ends_with_its_timer),
	KTEST_CASE(a_polling_idle_loop_still_reschedules),
	{},
};

} // namespace

KTEST_SUITE(sched_idle, KTEST_LATE, cases);
