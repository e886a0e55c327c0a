/*
 * Policies and priorities set from the kernel, the fork rules that reset
 * them, wake-up preemption by policy, and the report of a task that calls
 * the scheduler with a spinlock held.
 */
#include <uapi/vorix/sched_types.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/panic.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>

#include "sched_fixture.h"

extern "C" int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr);

namespace {

using namespace sched_test;

int nothing(void *)
{
	return 0;
}

void kernel_requests_are_validated(ktest *t)
{
	static const struct {
		int policy;
		int prio;
		int want;
	} cases[] = {
		{4, 0, -EINVAL},             /* no such policy */
		{SCHED_FIFO, 0, -EINVAL},    /* real time needs a priority */
		{SCHED_NORMAL, 5, -EINVAL},  /* the others must have none */
		{SCHED_FIFO, 100, -EINVAL},  /* above 99 */
		{SCHED_NORMAL, 0, 0},
		{SCHED_BATCH, 0, 0},
		{SCHED_IDLE, 0, 0},
	};
	struct thread th;
	KASSERT_TRUE(t, create(&th, "ktest-policy", nothing, nullptr));
	struct task_struct *p = th.task;

	for (const auto &c : cases) {
		struct sched_param sp = {c.prio};
		KEXPECT_EQ(t, sched_setscheduler_nocheck(p, c.policy, &sp), c.want);
	}
	/* The legacy reset-on-fork bit of the policy word. */
	struct sched_param sp = {0};
	KEXPECT_EQ(t, sched_setscheduler_nocheck(p, SCHED_NORMAL | SCHED_RESET_ON_FORK, &sp), 0);
	KEXPECT_EQ(t, p->policy, static_cast<unsigned int>(SCHED_NORMAL));
	KEXPECT_EQ(t, p->sched_reset_on_fork, 1u);
	/* The same again only stores reset-on-fork. */
	KEXPECT_EQ(t, sched_setscheduler_nocheck(p, SCHED_NORMAL, &sp), 0);
	KEXPECT_EQ(t, p->sched_reset_on_fork, 0u);
	discard(&th);
}

int note_run(void *arg)
{
	WRITE_ONCE(*static_cast<bool *>(arg), true);
	return 0;
}

/* The real-time class runs no task yet: every kernel helper's real-time
 * request leaves its task on the normal policy at its nice level, where it
 * runs, and the first such request in a boot is reported, once; a checked
 * request (the user calls' path) is refused. */
void real_time_requests_keep_the_task_normal(ktest *t)
{
	static const struct {
		const char *what;
		int (*set)(struct task_struct *p);
	} setters[] = {
		{"sched_set_fifo", [](struct task_struct *p) { sched_set_fifo(p); return 0; }},
		{"sched_set_fifo_low", [](struct task_struct *p) { sched_set_fifo_low(p); return 0; }},
		{"sched_setscheduler_nocheck FIFO 99", [](struct task_struct *p) {
			 struct sched_param sp = {MAX_RT_PRIO - 1};
			 return sched_setscheduler_nocheck(p, SCHED_FIFO, &sp);
		 }},
		{"sched_setscheduler_nocheck RR 1", [](struct task_struct *p) {
			 struct sched_param sp = {1};
			 return sched_setscheduler_nocheck(p, SCHED_RR, &sp);
		 }},
		{"sched_setattr_nocheck FIFO 10", [](struct task_struct *p) {
			 struct sched_attr attr = {};
			 attr.sched_policy = SCHED_FIFO;
			 attr.sched_priority = 10;
			 return sched_setattr_nocheck(p, &attr);
		 }},
	};
	const bool reported = sched_rt_request_reported;
	sched_rt_request_reported = false;
	u64 mark = ktest_log_mark();

	on_thread([t] {
		for (const auto &s : setters) {
			struct thread th;
			bool ran = false;
			KASSERT_TRUE(t, create(&th, "ktest-rt", note_run, &ran));
			/* A batch task at nice 5 becomes a normal one at nice 5. */
			struct sched_attr batch = {};
			batch.sched_policy = SCHED_BATCH;
			batch.sched_nice = 5;
			KEXPECT_EQ(t, sched_setattr_nocheck(th.task, &batch), 0);
			KEXPECT_EQ(t, s.set(th.task), 0);
			struct task_struct *p = th.task;
			if (p->policy != SCHED_NORMAL || p->prio != NICE_TO_PRIO(5) || p->rt_priority != 0 ||
			    p->sched_class != &fair_sched_class)
				ktest_fail(t, __FILE__, __LINE__, "%s: policy %u prio %d rt_priority %u", s.what,
					   p->policy, p->prio, p->rt_priority);
			start(&th);
			reap(&th);
			KEXPECT_TRUE(t, ran);
		}

		/* Invalid requests still fail, checked ones are refused, and
		 * neither changes the task. */
		struct thread th;
		KASSERT_TRUE(t, create(&th, "ktest-rt", nothing, nullptr));
		struct sched_param zero = {0}, fifty = {50};
		KEXPECT_EQ(t, sched_setscheduler_nocheck(th.task, SCHED_FIFO, &zero), -EINVAL);
		KEXPECT_EQ(t, sched_setscheduler(th.task, SCHED_FIFO, &fifty), -EINVAL);
		KEXPECT_EQ(t, sched_setscheduler(th.task, SCHED_RR, &fifty), -EINVAL);
		KEXPECT_EQ(t, th.task->policy, static_cast<unsigned int>(SCHED_NORMAL));
		KEXPECT_EQ(t, th.task->sched_class, &fair_sched_class);
		discard(&th);
	});

	KEXPECT_EQ(t, ktest_logged_since(mark, "sched: no real-time scheduling yet:"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "sched: no real-time scheduling yet: ktest-rt/900 keeps the normal policy"),
		   1);
	KEXPECT_TRUE(t, sched_rt_request_reported);
	sched_rt_request_reported = reported;
}

void nice_and_idle_policy_set_the_weight(ktest *t)
{
	static const struct {
		int policy;
		int nice;
		unsigned long weight;
		u32 inv;
		int prio;
	} cases[] = {
		{SCHED_NORMAL, 0, 1024, 4194304, 120},
		{SCHED_NORMAL, -20, 88761, 48388, 100},
		{SCHED_NORMAL, 19, 15, 286331153, 139},
		{SCHED_NORMAL, 5, 335, 12820798, 125},
		{SCHED_BATCH, 5, 335, 12820798, 125},
		{SCHED_IDLE, 0, 3, 0x55555555, 120},
		/* The idle policy keeps its nice level; only the effective
		 * priority follows the request. */
		{SCHED_IDLE, -20, 3, 0x55555555, 100},
	};
	struct thread th;
	KASSERT_TRUE(t, create(&th, "ktest-nice", nothing, nullptr));
	struct task_struct *p = th.task;

	for (const auto &c : cases) {
		struct sched_attr attr = {};
		attr.sched_policy = static_cast<u32>(c.policy);
		attr.sched_nice = c.nice;
		/* Back to nice 0 first, so the idle policy keeps it. */
		sched_set_normal(p, 0);
		KEXPECT_EQ(t, sched_setattr_nocheck(p, &attr), 0);
		KEXPECT_EQ(t, p->se.load.weight, c.weight);
		KEXPECT_EQ(t, p->se.load.inv_weight, c.inv);
		KEXPECT_EQ(t, p->prio, c.prio);
		KEXPECT_EQ(t, p->sched_class, &fair_sched_class);
	}
	discard(&th);
}

void fork_resets_what_reset_on_fork_asks(ktest *t)
{
	static const struct {
		int parent_nice;
		int child_nice;
	} cases[] = {
		{-5, 0}, /* a negative nice is not inherited */
		{5, 5},  /* a positive one is */
		{0, 0},
	};
	on_thread([t] {
		int saved_static = current->static_prio, saved_normal = current->normal_prio;
		for (const auto &c : cases) {
			current->static_prio = current->normal_prio = NICE_TO_PRIO(c.parent_nice);
			current->sched_reset_on_fork = 1;
			struct thread th;
			KASSERT_TRUE(t, create(&th, "ktest-child", nothing, nullptr));
			KEXPECT_EQ(t, th.task->static_prio, NICE_TO_PRIO(c.child_nice));
			KEXPECT_EQ(t, th.task->prio, NICE_TO_PRIO(c.child_nice));
			KEXPECT_EQ(t, th.task->sched_reset_on_fork, 0u);
			KEXPECT_EQ(t, th.task->sched_class, &fair_sched_class);
			discard(&th);
		}
		current->sched_reset_on_fork = 0;
		/* A deadline task cannot fork. */
		current->normal_prio = -1;
		struct thread th;
		KEXPECT_FALSE(t, create(&th, "ktest-child", nothing, nullptr));
		current->static_prio = saved_static;
		current->normal_prio = saved_normal;
	});
}

struct preempt_probe {
	struct task_struct *wakee;
	volatile bool flagged;
	volatile bool done;
};

/* An idle-policy task wakes a normal one and looks at its own flag. */
int wake_from_idle_policy(void *arg)
{
	struct preempt_probe *pr = static_cast<struct preempt_probe *>(arg);
	unsigned long flags;
	/* From a clear flag on, with no tick to set it. */
	for (;;) {
		local_irq_save(flags);
		if (!need_resched())
			break;
		local_irq_restore(flags);
		schedule();
	}
	wake_up_process(pr->wakee);
	pr->flagged = need_resched();
	local_irq_restore(flags);
	pr->done = true;
	return 0;
}

int sleep_until_woken(void *)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	return 0;
}

/* Starts an idle-policy and a batch thread from a normal one with a clear
 * flag and reports whether either asked for the CPU. Interrupts stay off
 * from the clear flag on, so no tick can set it; but the enqueue charges
 * the caller's run time, which may end its slice and set the flag for
 * that reason alone: then the window shows nothing of wake-up preemption
 * and *clean is false. *preempted tells whether the flag was set. */
void start_without_preemption(ktest *t, bool *preempted, bool *clean)
{
	struct thread idle_th, batch_th;
	struct sched_attr idle_attr = {};
	idle_attr.sched_policy = SCHED_IDLE;
	struct sched_attr batch_attr = {};
	batch_attr.sched_policy = SCHED_BATCH;

	*preempted = false;
	*clean = false;
	if (!create(&idle_th, "ktest-idle", nothing, nullptr))
		return;
	if (!create(&batch_th, "ktest-batch", nothing, nullptr)) {
		discard(&idle_th);
		return;
	}
	KEXPECT_EQ(t, sched_setattr_nocheck(idle_th.task, &idle_attr), 0);
	KEXPECT_EQ(t, sched_setattr_nocheck(batch_th.task, &batch_attr), 0);

	unsigned long flags;
	for (;;) {
		local_irq_save(flags);
		if (!need_resched())
			break;
		local_irq_restore(flags);
		run_until([] { return !need_resched(); });
	}
	u64 deadline = current->se.deadline;
	start(&idle_th);
	start(&batch_th);
	*preempted = need_resched();
	*clean = current->se.deadline == deadline;
	local_irq_restore(flags);

	reap(&idle_th);
	reap(&batch_th);
}

void wake_up_preemption_follows_the_policies(ktest *t)
{
	on_thread([t] {
		/* Neither an idle-policy nor a batch task preempts on waking.
		 * A window in which the caller's slice ended is tried again; on a
		 * clock slow against the work (the instruction-counted one) the
		 * slice may end in every window, which shows nothing either way. */
		bool clean = false;
		for (int tries = 0; tries < 10 && !clean;) {
			bool preempted;
			start_without_preemption(t, &preempted, &clean);
			if (clean)
				KEXPECT_FALSE(t, preempted);
			else
				tries++;
		}
		if (!clean)
			ktest_skip(t, "the caller's slice ended in every window: wake-up preemption of idle and batch tasks not observed");

		/* But a normal task preempts an idle-policy one: it runs when
		 * everyone else sleeps and wakes the normal one. */
		struct preempt_probe pr = {};
		struct thread idle_th, normal_th;
		struct sched_attr idle_attr = {};
		idle_attr.sched_policy = SCHED_IDLE;
		KASSERT_TRUE(t, create(&normal_th, "ktest-normal", sleep_until_woken, nullptr));
		KASSERT_TRUE(t, create(&idle_th, "ktest-idle", wake_from_idle_policy, &pr));
		KASSERT_EQ(t, sched_setattr_nocheck(idle_th.task, &idle_attr), 0);
		pr.wakee = normal_th.task;

		/* The normal sleeper goes to sleep first. */
		start(&normal_th);
		struct task_struct *n = normal_th.task;
		run_until([n] { return !READ_ONCE(n->on_rq); });

		start(&idle_th);
		run_until([&pr] { return pr.done; });
		KEXPECT_TRUE(t, pr.flagged);
		reap(&idle_th);
		reap(&normal_th);
	});
}

void schedule_under_a_spinlock_is_reported_and_survived(ktest *t)
{
	on_thread([t] {
		DEFINE_SPINLOCK(lock);
		unsigned long taint = tainted_mask;
		u64 mark = ktest_log_mark();

		spin_lock(&lock);
		int held = preempt_count();
		schedule();
		/* The report repaired the count for the scheduler's own entry;
		 * the lock still held accounts for what it had. */
		preempt_count_set(held);
		spin_unlock(&lock);

		KEXPECT_EQ(t, ktest_logged_since(mark, "BUG: scheduling while atomic: ktest-body/900/0x00000002"), 1);
		KEXPECT_EQ(t, preempt_count(), 0);
		tainted_mask = taint;
	});
}

const ktest_case cases[] = {
	KTEST_CASE(kernel_requests_are_validated),
	KTEST_CASE(real_time_requests_keep_the_task_normal),
	KTEST_CASE(nice_and_idle_policy_set_the_weight),
	KTEST_CASE(fork_resets_what_reset_on_fork_asks),
	KTEST_CASE(wake_up_preemption_follows_the_policies),
	KTEST_CASE(schedule_under_a_spinlock_is_reported_and_survived),
	{},
};

} // namespace

KTEST_SUITE(sched_policy, KTEST_LATE, cases);
