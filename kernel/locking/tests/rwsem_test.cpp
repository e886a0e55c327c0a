/*
 * Read-write semaphores with one running task: reader counts and the
 * reader owner, writer exclusion by trylock, downgrade, the read fail bits,
 * the waits that end before sleeping (a pending signal), and the wake-up
 * choices of an unlock with stand-in waiters queued. Waits that sleep are
 * tested once the scheduler exists.
 */
#include "../rwsem.h"
#include "fake_task.h"

#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/preempt.h>
#include <vorix/rwsem.h>
#include <vorix/string.h>

/* The cases check a lock call's result rather than branch on it: __acquire
 * tells the analysis what such a call took. Where readers nest, which the
 * analysis does not count, the case opts out. */
namespace {

alignas(8) struct task_struct other_owner;
alignas(8) struct task_struct other_waiter;

long count_of(struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->count);
}

long owner_of(struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->owner);
}

long reader_owner(struct task_struct *task)
{
	return reinterpret_cast<long>(task) | RWSEM_READER_OWNED;
}

void queue_waiter(struct rw_semaphore *sem, struct rwsem_waiter *w, struct task_struct *task,
		  enum rwsem_waiter_type type)
{
	w->task = task;
	w->type = type;
	w->timeout = jiffies + 1;
	w->handoff_set = false;
	list_add_tail(&w->list, &sem->wait_list);
}

void readers_add_to_the_count(ktest *t) NO_THREAD_SAFETY_ANALYSIS /* readers nest */
{
	DECLARE_RWSEM(sem);
	int pc = preempt_count();

	KEXPECT_FALSE(t, rwsem_is_locked(&sem));
	down_read(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0x100);
	KEXPECT_EQ(t, owner_of(&sem), reader_owner(current));
	KEXPECT_TRUE(t, rwsem_is_locked(&sem));
	KEXPECT_EQ(t, down_read_trylock(&sem), 1);
	KEXPECT_EQ(t, down_read_interruptible(&sem), 0);
	KEXPECT_EQ(t, down_read_killable(&sem), 0);
	KEXPECT_EQ(t, count_of(&sem), 0x400);
	for (int i = 0; i < 4; i++)
		up_read(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0);
	KEXPECT_FALSE(t, rwsem_is_locked(&sem));
	KEXPECT_EQ(t, preempt_count(), pc);
}

void writer_excludes_everyone(ktest *t)
{
	DECLARE_RWSEM(sem);
	int pc = preempt_count();

	down_write(&sem);
	KEXPECT_EQ(t, count_of(&sem), RWSEM_WRITER_LOCKED);
	KEXPECT_EQ(t, owner_of(&sem), reinterpret_cast<long>(current));
	KEXPECT_EQ(t, down_read_trylock(&sem), 0);
	KEXPECT_EQ(t, down_write_trylock(&sem), 0);
	KEXPECT_EQ(t, count_of(&sem), RWSEM_WRITER_LOCKED);
	up_write(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0);
	KEXPECT_EQ(t, owner_of(&sem), 0);

	/* Readers keep a writer out too. */
	down_read(&sem);
	KEXPECT_EQ(t, down_write_trylock(&sem), 0);
	KEXPECT_EQ(t, count_of(&sem), 0x100);
	up_read(&sem);

	KEXPECT_EQ(t, down_write_trylock(&sem), 1);
	__acquire(&sem);
	KEXPECT_EQ(t, owner_of(&sem), reinterpret_cast<long>(current));
	up_write(&sem);
	KEXPECT_EQ(t, down_write_killable(&sem), 0);
	__acquire(&sem);
	up_write(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0);
	KEXPECT_EQ(t, preempt_count(), pc);
}

/* A reader's trylock succeeds only with no fail bit set. */
void read_trylock_fails_on_every_fail_bit(ktest *t)
{
	static const struct {
		long count;
		int taken;
	} cases[] = {
		{0, 1},
		{0x200, 1},
		{RWSEM_WRITER_LOCKED, 0},
		{RWSEM_FLAG_WAITERS, 0},
		{0x200 | RWSEM_FLAG_WAITERS, 0},
		{RWSEM_FLAG_HANDOFF, 0},
		{RWSEM_FLAG_READFAIL, 0},
	};
	for (const auto &c : cases) {
		DECLARE_RWSEM(sem);
		atomic_long_set(&sem.count, c.count);
		KEXPECT_EQ(t, down_read_trylock(&sem), c.taken);
		KEXPECT_EQ(t, count_of(&sem), c.count + (c.taken ? RWSEM_READER_BIAS : 0));
	}
}

/* The reader owner keeps the non-spinnable bit whoever enters. */
void reader_owner_keeps_the_nonspinnable_bit(ktest *t)
{
	DECLARE_RWSEM(sem);
	fake_task_init(&other_owner, "owner");
	atomic_long_set(&sem.owner, reader_owner(&other_owner) | static_cast<long>(RWSEM_NONSPINNABLE));
	down_read(&sem);
	KEXPECT_EQ(t, owner_of(&sem), reader_owner(current) | static_cast<long>(RWSEM_NONSPINNABLE));
	up_read(&sem);
}

void downgrade_turns_the_writer_into_a_reader(ktest *t) NO_THREAD_SAFETY_ANALYSIS /* readers nest */
{
	DECLARE_RWSEM(sem);
	int pc = preempt_count();

	down_write(&sem);
	downgrade_write(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0x100);
	KEXPECT_EQ(t, owner_of(&sem), reader_owner(current));
	KEXPECT_EQ(t, down_read_trylock(&sem), 1);
	KEXPECT_EQ(t, count_of(&sem), 0x200);
	KEXPECT_EQ(t, down_write_trylock(&sem), 0);
	up_read(&sem);
	up_read(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0);
	KEXPECT_EQ(t, preempt_count(), pc);
}

/* Queued readers come in with the downgrading writer. */
void downgrade_admits_the_queued_readers(ktest *t)
{
	DECLARE_RWSEM(sem);
	fake_task_init(&other_waiter, "waiter");
	struct rwsem_waiter r1, w, r2;

	down_write(&sem);
	queue_waiter(&sem, &r1, &other_waiter, RWSEM_WAITING_FOR_READ);
	queue_waiter(&sem, &w, &other_waiter, RWSEM_WAITING_FOR_WRITE);
	queue_waiter(&sem, &r2, &other_waiter, RWSEM_WAITING_FOR_READ);
	atomic_long_or(RWSEM_FLAG_WAITERS, &sem.count);

	downgrade_write(&sem);
	KEXPECT_EQ(t, r1.task, nullptr);
	KEXPECT_EQ(t, r2.task, nullptr);
	KEXPECT_EQ(t, w.task, &other_waiter);
	/* Us and the two readers; the writer still waits. */
	KEXPECT_EQ(t, count_of(&sem), 0x300 | RWSEM_FLAG_WAITERS);
	KEXPECT_EQ(t, sem.wait_list.next, &w.list);
	KEXPECT_EQ(t, w.list.next, &sem.wait_list);
	KEXPECT_EQ(t, refcount_read(&other_waiter.usage), 1u);
	/* The lock on the stack ends held, with its fake waiters. */
	__release_shared(&sem);
}

/* A signal ends a reader's wait before it sleeps, and the bits it added
 * go with it. */
void interrupted_reader_repairs_the_count(ktest *t)
{
	irq_lines_masked masked;
	fake_task_init(&other_owner, "owner");
	int pc = preempt_count();

	static const struct {
		long count;
		long count_after;
	} cases[] = {
		{RWSEM_WRITER_LOCKED, RWSEM_WRITER_LOCKED},
		/* The last waiter out also clears a hand-off bit. */
		{RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF, RWSEM_WRITER_LOCKED},
	};
	for (const auto &c : cases) {
		DECLARE_RWSEM(sem);
		atomic_long_set(&sem.count, c.count);
		atomic_long_set(&sem.owner, reinterpret_cast<long>(&other_owner));
		{
			pending_signal sig;
			KEXPECT_EQ(t, down_read_interruptible(&sem), -EINTR);
		}
		KEXPECT_EQ(t, count_of(&sem), c.count_after);
		KEXPECT_TRUE(t, list_empty(&sem.wait_list));
	}
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	KEXPECT_EQ(t, preempt_count(), pc);
}

/* Two readers hold it and a writer waits: a new reader queues (here a
 * signal then ends its wait) instead of joining them. */
void reader_queues_behind_a_waiting_writer(ktest *t)
{
	irq_lines_masked masked;
	DECLARE_RWSEM(sem);
	fake_task_init(&other_owner, "owner");
	fake_task_init(&other_waiter, "waiter");
	struct rwsem_waiter w;

	queue_waiter(&sem, &w, &other_waiter, RWSEM_WAITING_FOR_WRITE);
	atomic_long_set(&sem.count, 0x200 | RWSEM_FLAG_WAITERS);
	atomic_long_set(&sem.owner, reader_owner(&other_owner));
	{
		pending_signal sig;
		KEXPECT_EQ(t, down_read_interruptible(&sem), -EINTR);
	}
	KEXPECT_EQ(t, count_of(&sem), 0x200 | RWSEM_FLAG_WAITERS);
	KEXPECT_EQ(t, sem.wait_list.next, &w.list);
	KEXPECT_EQ(t, w.list.next, &sem.wait_list);
	KEXPECT_EQ(t, w.task, &other_waiter);
}

/* A reader that fails the fast path only because a writer is queued takes
 * the lock when it is free and no hand-off was asked (lock stealing). */
void reader_steals_a_free_lock_without_hand_off(ktest *t)
{
	irq_lines_masked masked;
	DECLARE_RWSEM(sem);
	fake_task_init(&other_waiter, "waiter");
	struct rwsem_waiter w;

	/* A writer waits but the lock is free: the reader takes it. */
	queue_waiter(&sem, &w, &other_waiter, RWSEM_WAITING_FOR_WRITE);
	atomic_long_set(&sem.count, RWSEM_FLAG_WAITERS);
	down_read(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0x100 | RWSEM_FLAG_WAITERS);
	KEXPECT_EQ(t, owner_of(&sem), reader_owner(current));
	KEXPECT_EQ(t, w.task, &other_waiter);

	/* The last reader out wakes the writer at the head, which takes the
	 * lock itself: the count is only the waiters bit. */
	up_read(&sem);
	KEXPECT_EQ(t, count_of(&sem), RWSEM_FLAG_WAITERS);
	KEXPECT_EQ(t, w.task, &other_waiter);
	KEXPECT_EQ(t, refcount_read(&other_waiter.usage), 1u);
}

/* up_write with a writer at the head wakes only it; the queue stays. */
void up_write_wakes_a_head_writer_only(ktest *t)
{
	DECLARE_RWSEM(sem);
	fake_task_init(&other_waiter, "waiter");
	struct rwsem_waiter w, r;

	down_write(&sem);
	queue_waiter(&sem, &w, &other_waiter, RWSEM_WAITING_FOR_WRITE);
	queue_waiter(&sem, &r, &other_waiter, RWSEM_WAITING_FOR_READ);
	atomic_long_or(RWSEM_FLAG_WAITERS, &sem.count);

	up_write(&sem);
	KEXPECT_EQ(t, count_of(&sem), RWSEM_FLAG_WAITERS);
	KEXPECT_EQ(t, w.task, &other_waiter);
	KEXPECT_EQ(t, r.task, &other_waiter);
	KEXPECT_EQ(t, sem.wait_list.next, &w.list);
	KEXPECT_EQ(t, refcount_read(&other_waiter.usage), 1u);
}

/* up_write with a reader at the head admits the first 256 queued readers
 * at once, passing over a writer queued between them. */
void up_write_admits_up_to_256_readers(ktest *t)
{
	constexpr int nr_readers = 300;
	static struct rwsem_waiter readers[nr_readers];
	static struct rwsem_waiter writer;
	DECLARE_RWSEM(sem);
	fake_task_init(&other_waiter, "waiter");

	down_write(&sem);
	for (int i = 0; i < nr_readers; i++) {
		if (i == 10)
			queue_waiter(&sem, &writer, &other_waiter, RWSEM_WAITING_FOR_WRITE);
		queue_waiter(&sem, &readers[i], &other_waiter, RWSEM_WAITING_FOR_READ);
	}
	atomic_long_or(RWSEM_FLAG_WAITERS, &sem.count);

	up_write(&sem);

	int granted = 0;
	for (int i = 0; i < nr_readers; i++) {
		bool want = i < MAX_READERS_WAKEUP;
		if ((readers[i].task == nullptr) != want)
			ktest_fail(t, __FILE__, __LINE__, "reader %d granted %d", i, readers[i].task == nullptr);
		granted += readers[i].task == nullptr;
	}
	KEXPECT_EQ(t, granted, MAX_READERS_WAKEUP);
	KEXPECT_EQ(t, count_of(&sem), MAX_READERS_WAKEUP * RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS);
	KEXPECT_EQ(t, owner_of(&sem), reader_owner(&other_waiter));
	/* Left queued, in order: the writer, then readers 256 to 299. */
	KEXPECT_EQ(t, sem.wait_list.next, &writer.list);
	KEXPECT_EQ(t, writer.list.next, &readers[MAX_READERS_WAKEUP].list);
	KEXPECT_EQ(t, sem.wait_list.prev, &readers[nr_readers - 1].list);
	KEXPECT_EQ(t, writer.task, &other_waiter);
	KEXPECT_EQ(t, refcount_read(&other_waiter.usage), 1u);
	KEXPECT_EQ(t, other_waiter.wake_q.next, nullptr);
}

void init_resets_a_used_semaphore(ktest *t)
{
	struct rw_semaphore sem;
	memset(&sem, 0x5a, sizeof(sem));
	init_rwsem(&sem);
	KEXPECT_EQ(t, count_of(&sem), 0);
	KEXPECT_EQ(t, owner_of(&sem), 0);
	KEXPECT_TRUE(t, list_empty(&sem.wait_list));
	KEXPECT_FALSE(t, rwsem_is_contended(&sem));
	{
		rwsem_write_guard g(&sem);
		KEXPECT_EQ(t, count_of(&sem), RWSEM_WRITER_LOCKED);
	}
	KEXPECT_EQ(t, count_of(&sem), 0);
}

const ktest_case rwsem_cases[] = {
	KTEST_CASE(readers_add_to_the_count),
	KTEST_CASE(writer_excludes_everyone),
	KTEST_CASE(read_trylock_fails_on_every_fail_bit),
	KTEST_CASE(reader_owner_keeps_the_nonspinnable_bit),
	KTEST_CASE(downgrade_turns_the_writer_into_a_reader),
	KTEST_CASE(downgrade_admits_the_queued_readers),
	KTEST_CASE(interrupted_reader_repairs_the_count),
	KTEST_CASE(reader_queues_behind_a_waiting_writer),
	KTEST_CASE(reader_steals_a_free_lock_without_hand_off),
	KTEST_CASE(up_write_wakes_a_head_writer_only),
	KTEST_CASE(up_write_admits_up_to_256_readers),
	KTEST_CASE(init_resets_a_used_semaphore),
	{},
};

} // namespace

KTEST_SUITE(rwsem, KTEST_EARLY, rwsem_cases);
