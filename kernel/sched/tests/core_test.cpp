/*
 * The scheduler core on real switches: threads start, run and die; two
 * threads hand a token back and forth through completions; a wake-up ends
 * a sleep only when the sleeper's state is in the waker's mask; a new
 * thread starts outside every read-side section and is queued on a node
 * only while preempted inside one.
 */
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

#include "sched_fixture.h"

extern "C" void sched_ttwu_pending(void *arg);

namespace {

using namespace sched_test;

int set_flag(void *arg)
{
	*static_cast<volatile int *>(arg) = 1;
	return 0;
}

void thread_runs_and_dies(ktest *t)
{
	quiet_irqs q;
	volatile int ran = 0;
	struct thread th;
	struct rq *rq = this_rq();
	u64 switches = data_race(rq->nr_switches);
	unsigned int nr = data_race(rq->nr_running);

	/* Not preempted by the new thread before looking at the queue. */
	preempt_disable();
	bool made = run(&th, "ktest-run", set_flag, const_cast<int *>(&ran));
	if (made) {
		KEXPECT_EQ(t, th.task->on_rq, TASK_ON_RQ_QUEUED);
		KEXPECT_EQ(t, rq->nr_running, nr + 1);
	}
	preempt_enable();
	KASSERT_TRUE(t, made);
	struct task_struct *p = th.task;
	reap(&th);

	KEXPECT_EQ(t, ran, 1);
	KEXPECT_TRUE(t, th.finished);
	/* Into the thread and back out of it at least. */
	KEXPECT_GE(t, rq->nr_switches, switches + 2);
	/* The dead thread is not counted (other tasks may have gone to sleep
	 * meanwhile). */
	KEXPECT_LE(t, rq->nr_running, nr);
	(void)p;
}

/* A child-TID address past the top of user space is skipped, and one that
 * faults is ignored: the thread starts either way. */
void a_bad_child_tid_address_does_not_stop_the_first_run(ktest *t)
{
	static int __user *const addrs[] = {reinterpret_cast<int __user *>(0x7ffffffdUL),
					    reinterpret_cast<int __user *>(0x1000UL)};

	for (int __user *addr : addrs) {
		quiet_irqs q;
		volatile int ran = 0;
		struct thread th;

		KASSERT_TRUE(t, create(&th, "ktest-tid", set_flag, const_cast<int *>(&ran)));
		th.task->set_child_tid = addr;
		start(&th);
		reap(&th);
		KEXPECT_EQ(t, ran, 1);
	}
}

/* What a thread preempted inside its read-side section saw of itself. */
struct reader_seen {
	bool queued;   /* preempted inside: blocked and on a node's list */
	bool unqueued; /* after the unlock: on no list, nothing owed */
};

bool rcu_idle_state(struct task_struct *p)
{
	return p->rcu_read_lock_nesting == 0 && p->rcu_read_unlock_special.s == 0 &&
	       p->rcu_blocked_node == nullptr && list_empty(&p->rcu_node_entry);
}

int preempted_reader(void *arg)
{
	struct reader_seen *seen = static_cast<struct reader_seen *>(arg);
	struct task_struct *me = current;

	rcu_read_lock();
	set_tsk_need_resched(me);
	preempt_disable();
	preempt_enable();
	seen->queued = me->rcu_read_unlock_special.b.blocked && me->rcu_blocked_node != nullptr &&
		       !list_empty(&me->rcu_node_entry);
	rcu_read_unlock();
	seen->unqueued = rcu_idle_state(me);
	return 0;
}

/* A thread copied from its creator starts with no read-side state of the
 * creator's: a copied list entry would look queued (and would be unlinked
 * from the creator's node at the copy's unlock). Preempted inside a
 * section it is queued, and its unlock takes it off again. */
void a_new_thread_starts_outside_every_read_side_section(ktest *t)
{
	quiet_irqs q;
	struct reader_seen seen = {};
	struct thread th;

	KASSERT_TRUE(t, create(&th, "ktest-reader", preempted_reader, &seen));
	KEXPECT_TRUE(t, rcu_idle_state(th.task));
	start(&th);
	reap(&th);
	KEXPECT_TRUE(t, seen.queued);
	KEXPECT_TRUE(t, seen.unqueued);
}

struct ping_pong {
	struct completion ping, pong;
	int rounds;
	int seen_ping, seen_pong;
};

int pinger(void *arg)
{
	struct ping_pong *pp = static_cast<struct ping_pong *>(arg);
	for (int i = 0; i < pp->rounds; i++) {
		complete(&pp->ping);
		wait_for_completion(&pp->pong);
		pp->seen_pong++;
	}
	return 0;
}

int ponger(void *arg)
{
	struct ping_pong *pp = static_cast<struct ping_pong *>(arg);
	for (int i = 0; i < pp->rounds; i++) {
		wait_for_completion(&pp->ping);
		pp->seen_ping++;
		complete(&pp->pong);
	}
	return 0;
}

void completions_pass_a_token_between_threads(ktest *t)
{
	quiet_irqs q;
	struct ping_pong pp;
	struct thread a, b;

	init_completion(&pp.ping);
	init_completion(&pp.pong);
	pp.rounds = 100;
	pp.seen_ping = pp.seen_pong = 0;
	unsigned long nvcsw_before = 0;

	KASSERT_TRUE(t, run(&b, "ktest-pong", ponger, &pp));
	KASSERT_TRUE(t, run(&a, "ktest-ping", pinger, &pp));
	run_until([&] { return a.finished && b.finished; });
	nvcsw_before = a.task->nvcsw + b.task->nvcsw;
	reap(&a);
	reap(&b);

	KEXPECT_EQ(t, pp.seen_ping, 100);
	KEXPECT_EQ(t, pp.seen_pong, 100);
	KEXPECT_EQ(t, pp.ping.done, 0u);
	KEXPECT_EQ(t, pp.pong.done, 0u);
	/* Each side blocked on most rounds. */
	KEXPECT_GE(t, nvcsw_before, 100ul);
}

/* A thread that sleeps in a given state until told to go. */
struct sleeper {
	unsigned int state;
	volatile bool go;
	volatile int wakes;
};

int sleep_in_state(void *arg)
{
	struct sleeper *s = static_cast<struct sleeper *>(arg);
	for (;;) {
		set_current_state(s->state);
		if (s->go)
			break;
		schedule();
		s->wakes = s->wakes + 1;
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

void wake_up_ends_a_sleep_only_for_matching_states(ktest *t)
{
	static const struct {
		unsigned int state;
		unsigned int mask;
		int result;
	} cases[] = {
		{TASK_INTERRUPTIBLE, TASK_NORMAL, 1},
		{TASK_INTERRUPTIBLE, TASK_INTERRUPTIBLE, 1},
		{TASK_INTERRUPTIBLE, TASK_UNINTERRUPTIBLE, 0},
		{TASK_UNINTERRUPTIBLE, TASK_INTERRUPTIBLE, 0},
		{TASK_UNINTERRUPTIBLE, TASK_NORMAL, 1},
		{TASK_KILLABLE, TASK_UNINTERRUPTIBLE, 1},
		{TASK_KILLABLE, TASK_WAKEKILL, 1},
		{TASK_IDLE, TASK_NORMAL, 1},
		{TASK_IDLE, TASK_INTERRUPTIBLE, 0},
	};
	quiet_irqs q;

	for (const auto &c : cases) {
		struct sleeper s = {c.state, false, 0};
		struct thread th;

		KASSERT_TRUE(t, run(&th, "ktest-sleep", sleep_in_state, &s));
		struct task_struct *p = th.task;
		/* Asleep: off the queue and off its CPU. */
		run_until([p] { return !READ_ONCE(p->on_rq) && !READ_ONCE(p->on_cpu); });
		KEXPECT_EQ(t, READ_ONCE(p->__state), c.state);

		/* Not preempted by the woken task before looking at it. */
		preempt_disable();
		KEXPECT_EQ(t, wake_up_state(p, c.mask), c.result);
		if (c.result) {
			KEXPECT_EQ(t, READ_ONCE(p->__state), static_cast<unsigned int>(TASK_RUNNING));
			KEXPECT_EQ(t, READ_ONCE(p->on_rq), TASK_ON_RQ_QUEUED);
			preempt_enable();
			run_until([&s] { return s.wakes == 1; });
		} else {
			KEXPECT_EQ(t, READ_ONCE(p->__state), c.state);
			KEXPECT_EQ(t, READ_ONCE(p->on_rq), 0);
			preempt_enable();
		}
		/* A running task is never woken again. */
		KEXPECT_EQ(t, wake_up_state(current, TASK_NORMAL), 0);

		s.go = true;
		wake_up_state(p, TASK_NORMAL | TASK_WAKEKILL);
		reap(&th);
		KEXPECT_EQ(t, s.wakes, c.result + 1);
	}
}

void a_sleeper_still_queued_is_marked_running_not_queued_twice(ktest *t)
{
	quiet_irqs q;
	struct rq *rq = this_rq();
	unsigned int nr = data_race(rq->nr_running);

	/* The current task set its state but has not switched out yet. */
	set_current_state(TASK_UNINTERRUPTIBLE);
	KEXPECT_EQ(t, wake_up_process(current), 1);
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	KEXPECT_EQ(t, data_race(rq->nr_running), nr);
}

/* What a remote CPU's waker leaves for this one: the task marked waking
 * and linked on the wake list, ttwu_pending set; the drain enqueues it. */
void queued_remote_wake_ups_are_enqueued_by_the_drain(ktest *t)
{
	quiet_irqs q;
	struct sleeper s[2] = {{TASK_UNINTERRUPTIBLE, false, 0}, {TASK_UNINTERRUPTIBLE, false, 0}};
	struct thread th[2];
	struct rq *rq = this_rq();
	unsigned int nr = data_race(rq->nr_running);

	for (int i = 0; i < 2; i++) {
		KASSERT_TRUE(t, run(&th[i], "ktest-remote", sleep_in_state, &s[i]));
		struct task_struct *p = th[i].task;
		run_until([p] { return !READ_ONCE(p->on_rq) && !READ_ONCE(p->on_cpu); });
	}

	struct llist_node *list = nullptr;
	unsigned long flags;
	/* Not preempted by the woken threads before looking at them. */
	preempt_disable();
	nr = data_race(rq->nr_running);
	local_irq_save(flags);
	for (int i = 1; i >= 0; i--) {
		struct task_struct *p = th[i].task;
		raw_spin_lock(&p->pi_lock);
		WRITE_ONCE(p->__state, TASK_WAKING);
		p->sched_remote_wakeup = 0;
		raw_spin_unlock(&p->pi_lock);
		p->wake_entry.llist.next = list;
		list = &p->wake_entry.llist;
	}
	WRITE_ONCE(rq->ttwu_pending, 1);
	/* A wake-up outstanding keeps the CPU from counting as idle. */
	KEXPECT_EQ(t, idle_cpu(rq->cpu), 0);
	sched_ttwu_pending(list);
	local_irq_restore(flags);

	KEXPECT_EQ(t, rq->ttwu_pending, 0u);
	KEXPECT_EQ(t, rq->nr_running, nr + 2);
	for (int i = 0; i < 2; i++) {
		KEXPECT_EQ(t, th[i].task->__state, static_cast<unsigned int>(TASK_RUNNING));
		KEXPECT_EQ(t, th[i].task->on_rq, TASK_ON_RQ_QUEUED);
	}
	sched_ttwu_pending(nullptr); /* an empty list does nothing */
	preempt_enable();
	for (int i = 0; i < 2; i++) {
		s[i].go = true;
		wake_up_state(th[i].task, TASK_NORMAL);
		reap(&th[i]);
	}
}

int nothing(void *)
{
	return 0;
}

void wake_queue_holds_a_task_once_with_one_reference(ktest *t)
{
	struct thread a, b;
	KASSERT_TRUE(t, create(&a, "ktest-wq-a", nothing, nullptr));
	KASSERT_TRUE(t, create(&b, "ktest-wq-b", nothing, nullptr));
	struct task_struct *pa = a.task, *pb = b.task;
	unsigned int ref_a = refcount_read(&pa->usage), ref_b = refcount_read(&pb->usage);
	DEFINE_WAKE_Q(q1);
	DEFINE_WAKE_Q(q2);

	wake_q_add(&q1, pa);
	wake_q_add(&q1, pb);
	wake_q_add(&q1, pa); /* queued already: no second entry, no reference */
	wake_q_add(&q2, pa); /* on another queue: the same */
	KEXPECT_EQ(t, refcount_read(&pa->usage), ref_a + 1);
	KEXPECT_EQ(t, refcount_read(&pb->usage), ref_b + 1);
	KEXPECT_TRUE(t, wake_q_empty(&q2));

	/* The safe form consumes the caller's reference when it cannot queue. */
	get_task_struct(pb);
	wake_q_add_safe(&q2, pb);
	KEXPECT_EQ(t, refcount_read(&pb->usage), ref_b + 1);
	KEXPECT_TRUE(t, wake_q_empty(&q2));

	KEXPECT_EQ(t, q1.first, &pa->wake_q);
	KEXPECT_EQ(t, pa->wake_q.next, &pb->wake_q);
	KEXPECT_EQ(t, pb->wake_q.next, WAKE_Q_TAIL);

	/* New tasks are in no wakeable state: the wake-ups do nothing, the
	 * nodes are free again and the references are gone. */
	wake_up_q(&q1);
	KEXPECT_EQ(t, pa->wake_q.next, nullptr);
	KEXPECT_EQ(t, pb->wake_q.next, nullptr);
	KEXPECT_EQ(t, refcount_read(&pa->usage), ref_a);
	KEXPECT_EQ(t, refcount_read(&pb->usage), ref_b);
	KEXPECT_EQ(t, pa->__state, static_cast<unsigned int>(TASK_NEW));
	discard(&a);
	discard(&b);
}

const ktest_case cases[] = {
	KTEST_CASE(thread_runs_and_dies),
	KTEST_CASE(a_bad_child_tid_address_does_not_stop_the_first_run),
	KTEST_CASE(a_new_thread_starts_outside_every_read_side_section),
	KTEST_CASE(completions_pass_a_token_between_threads),
	KTEST_CASE(wake_up_ends_a_sleep_only_for_matching_states),
	KTEST_CASE(a_sleeper_still_queued_is_marked_running_not_queued_twice),
	KTEST_CASE(wake_queue_holds_a_task_once_with_one_reference),
	KTEST_CASE(queued_remote_wake_ups_are_enqueued_by_the_drain),
	{},
};

} // namespace

KTEST_SUITE(sched_core, KTEST_LATE, cases);
