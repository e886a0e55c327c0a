/*
 * RCU-sync event by event against its state table, and per-CPU
 * read-write semaphores: readers on the fast path, a writer draining them,
 * and FIFO admission of the queued.
 */
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/percpu-rwsem.h>
#include <vorix/rcu_sync.h>
#include <vorix/timer.h>

#include "../tree.h"
#include "rcu_thread.h"

namespace {

using namespace rcu_test;

int enter_fn(void *arg)
{
	rcu_sync_enter(static_cast<struct rcu_sync *>(arg));
	return 0;
}

/* The grace period that ends at `needed` runs and waits for nothing but
 * blocked readers. */
bool callbacks_gp_waits_only_for_tasks(unsigned long needed)
{
	struct rcu_node *rnp = rcu_get_root();
	unsigned long flags;
	bool ret;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	ret = rcu_seq_state(rnp->gp_seq) && rcu_seq_endval(&rnp->gp_seq) == needed &&
	      rnp->gp_tasks && !rnp->qsmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return ret;
}

/*
 * The last exit, made by a reader inside its section, which then holds
 * exactly the grace period the exit's callback waits for.
 *
 * A reader preempted inside its section blocks every grace period that
 * begins afterwards, and the one in progress as well if its CPU still
 * owed that one a quiescent state, or the period had not yet reached the
 * node. A callback learns its grace period only when it is accelerated,
 * normally at this CPU's next pass of RCU's core. Were the reader to block
 * an earlier period than the callback's, the callback's would never
 * begin; were a period to begin between the exit and the acceleration,
 * the callback's would move one further, where the test's second reader
 * holds it too. So the reader waits, outside its section, until its node
 * is up to date and its CPU owes nothing; then, with preemption off until
 * it is preempted inside its section, it makes the exit, accelerates the
 * callback and notes where its grace period ends. No grace period can
 * begin in that stretch (one CPU: only RCU's kthread begins them).
 */
struct exit_in_section {
	struct held_reader *r;
	struct rcu_sync *rs;
	unsigned long needed;
};

int exit_in_section_fn(void *arg)
{
	auto *x = static_cast<struct exit_in_section *>(arg);

	preempt_disable();
	for (;;) {
		struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
		struct rcu_node *rnp = rdp->mynode;

		if (READ_ONCE(rnp->gp_seq) == READ_ONCE(rcu_state.gp_seq) &&
		    !((READ_ONCE(rnp->qsmask) | READ_ONCE(rnp->expmask)) & rdp->grpmask))
			break;
		/* A switch notes the quiescent state, a tick reports it, and
		 * RCU's kthread gets to bring the node up to date. */
		preempt_enable();
		schedule_timeout_uninterruptible(1);
		preempt_disable();
	}
	rcu_read_lock();
	rcu_sync_exit(x->rs);
	local_irq_disable();
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
	x->needed = rcu_seq_snap(&rcu_state.gp_seq);
	local_irq_enable();
	set_tsk_need_resched(current);
	preempt_enable();
	/* That switch queued the reader on its node. */
	WRITE_ONCE(x->r->in, true);
	while (!READ_ONCE(x->r->release))
		cpu_relax();
	rcu_read_unlock();
	return 0;
}

/* `needed` is where the callback's grace period ends; the reader is let
 * go with release_grace_periods(r). */
bool exit_with_reader_holding_its_gp(struct rcu_sync *rs, struct held_reader *r,
				     unsigned long *needed)
{
	static struct exit_in_section x;

	x = {r, rs, 0};
	r->in = false;
	r->release = false;
	if (!start(&r->th, "rcu-reader", exit_in_section_fn, &x))
		return false;
	while (!READ_ONCE(r->in))
		let_reader_spin();
	*needed = x.needed;
	return true;
}

void rcu_sync_follows_its_state_table(ktest *t)
{
	struct rcu_sync rs;
	struct thread w;
	struct held_reader r;

	rcu_sync_init(&rs);
	KEXPECT_TRUE(t, rcu_sync_is_idle(&rs));

	/* IDLE, enter: the writer waits a grace period itself, then PASSED. */
	rcu_sync_enter(&rs);
	KEXPECT_EQ(t, rs.gp_state, (int)GP_PASSED);
	KEXPECT_FALSE(t, rcu_sync_is_idle(&rs));
	/* PASSED, enter: no wait. */
	rcu_sync_enter(&rs);
	KEXPECT_EQ(t, rs.gp_count, 2);
	rcu_sync_exit(&rs);
	KEXPECT_EQ(t, rs.gp_state, (int)GP_PASSED);

	/* From here a reader holds the callbacks' grace periods, so each
	 * state is seen before the callback moves on from it. */
	KASSERT_TRUE(t, hold_grace_periods(&r));
	/* PASSED, last exit: EXIT and the callback queued. */
	rcu_sync_exit(&rs);
	KEXPECT_EQ(t, rs.gp_state, (int)GP_EXIT);
	/* EXIT, enter: stays EXIT without waiting (readers never went back). */
	KEXPECT_TRUE(t, start(&w, "rcu-sync-enter", enter_fn, &rs) && join(&w, HZ));
	KEXPECT_EQ(t, rs.gp_state, (int)GP_EXIT);
	/* The callback sees a writer inside: PASSED. */
	KEXPECT_TRUE(t, release_grace_periods(&r));
	rcu_barrier();
	KEXPECT_EQ(t, rs.gp_state, (int)GP_PASSED);

	/* Exit, then enter and exit again while the callback waits: REPLAY;
	 * the callback queues itself once more, then IDLE. */
	unsigned long needed = 0;
	KASSERT_TRUE(t, exit_with_reader_holding_its_gp(&rs, &r, &needed));
	KEXPECT_EQ(t, rs.gp_state, (int)GP_EXIT);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	KEXPECT_EQ(t, rs.gp_state, (int)GP_REPLAY);
	/* A second reader holds only the next grace period: it enters once
	 * the callback's grace period, held by the first reader, has begun
	 * and this CPU has passed its quiescent state for it. */
	for (int i = 0; i < 100 && !callbacks_gp_waits_only_for_tasks(needed); i++)
		let_reader_spin();
	KEXPECT_TRUE(t, callbacks_gp_waits_only_for_tasks(needed));
	struct held_reader next;
	KASSERT_TRUE(t, hold_grace_periods(&next));
	KEXPECT_TRUE(t, release_grace_periods(&r));
	for (int i = 0; i < 100 && READ_ONCE(rs.gp_state) == GP_REPLAY; i++)
		let_reader_spin();
	KEXPECT_EQ(t, rs.gp_state, (int)GP_EXIT);
	KEXPECT_TRUE(t, release_grace_periods(&next));
	rcu_barrier();
	KEXPECT_EQ(t, rs.gp_state, (int)GP_IDLE);
	KEXPECT_TRUE(t, rcu_sync_is_idle(&rs));
	rcu_sync_dtor(&rs);
}

struct sem_waiter {
	struct percpu_rw_semaphore *sem;
	bool writer;
	volatile bool holding;
	volatile bool release;
	int *order;
	int *n;
	int id;
};

int sem_waiter_fn(void *arg)
{
	struct sem_waiter *w = static_cast<struct sem_waiter *>(arg);

	if (w->writer)
		percpu_down_write(w->sem);
	else
		percpu_down_read(w->sem);
	w->order[(*w->n)++] = w->id;
	WRITE_ONCE(w->holding, true);
	while (!READ_ONCE(w->release))
		schedule_timeout_uninterruptible(1);
	if (w->writer)
		percpu_up_write(w->sem);
	else
		percpu_up_read(w->sem);
	return 0;
}

void settle(void)
{
	schedule_timeout_uninterruptible(5);
}

void percpu_rwsem_admits_in_fifo_order(ktest *t)
{
	static struct percpu_rw_semaphore sem;
	int order[8];
	int n = 0;
	struct sem_waiter ws[4] = {
		{&sem, false, false, false, order, &n, 1}, {&sem, false, false, false, order, &n, 2},
		{&sem, true, false, false, order, &n, 3},  {&sem, false, false, false, order, &n, 4},
	};
	struct thread th[4];

	KASSERT_EQ(t, percpu_init_rwsem(&sem), 0);
	/* Readers on the fast path count per CPU only. */
	percpu_down_read(&sem);
	KEXPECT_TRUE(t, percpu_is_read_locked(&sem));
	KEXPECT_TRUE(t, rcu_sync_is_idle(&sem.rss));
	percpu_up_read(&sem);

	percpu_down_write(&sem);
	KEXPECT_FALSE(t, percpu_down_read_trylock(&sem));
	/* Queued: reader, reader, writer, reader. */
	for (int i = 0; i < 4; i++) {
		KASSERT_TRUE(t, start(&th[i], "pcpu-rwsem", sem_waiter_fn, &ws[i]));
		settle();
	}
	KEXPECT_EQ(t, n, 0);
	percpu_up_write(&sem);
	settle();
	/* Both leading readers in; the writer next; the last reader waits. */
	KEXPECT_TRUE(t, READ_ONCE(ws[0].holding) && READ_ONCE(ws[1].holding));
	KEXPECT_FALSE(t, READ_ONCE(ws[2].holding));
	KEXPECT_FALSE(t, READ_ONCE(ws[3].holding));
	WRITE_ONCE(ws[0].release, true);
	WRITE_ONCE(ws[1].release, true);
	KEXPECT_TRUE(t, join(&th[0]));
	KEXPECT_TRUE(t, join(&th[1]));
	settle();
	KEXPECT_TRUE(t, READ_ONCE(ws[2].holding));
	KEXPECT_FALSE(t, READ_ONCE(ws[3].holding));
	WRITE_ONCE(ws[2].release, true);
	KEXPECT_TRUE(t, join(&th[2]));
	settle();
	KEXPECT_TRUE(t, READ_ONCE(ws[3].holding));
	WRITE_ONCE(ws[3].release, true);
	KEXPECT_TRUE(t, join(&th[3]));
	KASSERT_EQ(t, n, 4);
	/* The two readers together (in either order), then the writer, then
	 * the last reader. */
	KEXPECT_EQ(t, order[0] + order[1], 3);
	KEXPECT_EQ(t, order[2], 3);
	KEXPECT_EQ(t, order[3], 4);

	/* Back on the fast path a grace period after the last writer. */
	rcu_barrier();
	KEXPECT_TRUE(t, rcu_sync_is_idle(&sem.rss));
	percpu_free_rwsem(&sem);
	KEXPECT_TRUE(t, sem.read_count == nullptr);
	/* A zeroed record that was never set up frees nothing. */
	struct percpu_rw_semaphore zero = {};
	percpu_free_rwsem(&zero);
}

int reader_hold_fn(void *arg)
{
	struct sem_waiter *w = static_cast<struct sem_waiter *>(arg);

	percpu_down_read(w->sem);
	WRITE_ONCE(w->holding, true);
	while (!READ_ONCE(w->release))
		schedule_timeout_uninterruptible(1);
	percpu_up_read(w->sem);
	return 0;
}

int writer_fn(void *arg)
{
	struct sem_waiter *w = static_cast<struct sem_waiter *>(arg);

	percpu_down_write(w->sem);
	WRITE_ONCE(w->holding, true);
	percpu_up_write(w->sem);
	return 0;
}

void writer_waits_for_readers_already_in(ktest *t)
{
	static struct percpu_rw_semaphore sem;
	int order[2];
	int n = 0;
	struct sem_waiter r = {&sem, false, false, false, order, &n, 1};
	struct sem_waiter w = {&sem, true, false, false, order, &n, 2};
	struct thread tr, tw;

	KASSERT_EQ(t, percpu_init_rwsem(&sem), 0);
	KASSERT_TRUE(t, start(&tr, "pcpu-reader", reader_hold_fn, &r));
	while (!READ_ONCE(r.holding))
		settle();
	KASSERT_TRUE(t, start(&tw, "pcpu-writer", writer_fn, &w));
	settle();
	settle();
	KEXPECT_FALSE(t, READ_ONCE(w.holding));
	KEXPECT_EQ(t, atomic_read(&sem.block), 1);
	WRITE_ONCE(r.release, true);
	KEXPECT_TRUE(t, join(&tr));
	KEXPECT_TRUE(t, join(&tw));
	KEXPECT_TRUE(t, READ_ONCE(w.holding));
	rcu_barrier();
	percpu_free_rwsem(&sem);
}

const ktest_case cases[] = {
	KTEST_CASE(rcu_sync_follows_its_state_table),
	KTEST_CASE(percpu_rwsem_admits_in_fifo_order),
	KTEST_CASE(writer_waits_for_readers_already_in),
	{},
};

} // namespace

KTEST_SUITE(rcu_sync, KTEST_LATE, cases);
