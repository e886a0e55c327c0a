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
 * The last exit, with a reader holding exactly the callback's grace
 * period: one that began before the exit might hold an earlier one, which
 * the test would wait on in vain. With preemption off from the look to
 * the exit no grace period can begin between them. `needed` is where the
 * callback's grace period ends.
 */
bool exit_with_reader_holding_its_gp(struct rcu_sync *rs, struct held_reader *r,
				     unsigned long *needed)
{
	for (int tries = 0; tries < 20; tries++) {
		if (!hold_grace_periods(r))
			return false;
		preempt_disable();
		bool idle = !rcu_gp_in_progress();
		if (idle) {
			rcu_sync_exit(rs);
			*needed = rcu_seq_snap(&rcu_state.gp_seq);
		}
		preempt_enable();
		if (idle)
			return true;
		if (!release_grace_periods(r))
			return false;
		let_reader_spin();
	}
	return false;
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
