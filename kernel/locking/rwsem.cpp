/*
 * Read-write semaphores.
 *
 * Fast paths change the count atomically outside wait_lock: a reader adds
 * 0x100 and is in if no fail bit was set; a writer swaps 0 for 1. The slow
 * paths queue under wait_lock (interrupts off) and sleep.
 *
 * A queued reader never touches the count after it sleeps: its waker
 * raises the count for it and then clears its waiter's task field, which
 * is the grant. All queued readers (up to 256 per wake-up) are admitted
 * together even when writers queue between them; writers are served in
 * queue order and take the lock themselves when they run, so until then
 * others may steal it, unless a waiter that waited longer than a tick has
 * set the hand-off bit.
 *
 * Every operation runs with preemption disabled from start to end; the
 * slow paths sleep through schedule_preempt_disabled.
 */
#include "rwsem.h"

#include <trace/events/lock.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/rwsem.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/sched/wake_q.h>
#include <vorix/spinlock.h>

/* A waiter may demand a hand-off after one tick. */
#define RWSEM_WAIT_TIMEOUT 1UL

namespace {

inline void rwsem_set_owner(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, reinterpret_cast<long>(current));
}

inline void rwsem_clear_owner(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, 0);
}

/* The non-spinnable bit survives a change of reader. */
inline void __rwsem_set_reader_owned(struct rw_semaphore *sem, struct task_struct *owner)
{
	unsigned long val = reinterpret_cast<unsigned long>(owner) | RWSEM_READER_OWNED |
			    (static_cast<unsigned long>(atomic_long_read(&sem->owner)) & RWSEM_NONSPINNABLE);
	atomic_long_set(&sem->owner, static_cast<long>(val));
}

inline void rwsem_set_reader_owned(struct rw_semaphore *sem)
{
	__rwsem_set_reader_owned(sem, current);
}

inline bool is_rwsem_reader_owned(struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->owner) & RWSEM_READER_OWNED;
}

/* Marks a reader-owned semaphore non-spinnable, once. */
void rwsem_set_nonspinnable(struct rw_semaphore *sem)
{
	long owner = atomic_long_read(&sem->owner);

	do {
		if (!(owner & RWSEM_READER_OWNED))
			break;
		if (owner & RWSEM_NONSPINNABLE)
			break;
	} while (!atomic_long_try_cmpxchg(&sem->owner, &owner, owner | static_cast<long>(RWSEM_NONSPINNABLE)));
}

bool rwsem_read_trylock(struct rw_semaphore *sem, long *cntp)
{
	*cntp = atomic_long_add_return_acquire(RWSEM_READER_BIAS, &sem->count);

	/* Too many readers: the sign bit sends every reader to the slow path. */
	if (WARN_ON_ONCE(*cntp < 0))
		rwsem_set_nonspinnable(sem);

	if (!(*cntp & RWSEM_READ_FAILED_MASK)) {
		rwsem_set_reader_owned(sem);
		return true;
	}
	return false;
}

bool rwsem_write_trylock(struct rw_semaphore *sem)
{
	long tmp = RWSEM_UNLOCKED_VALUE;

	if (atomic_long_try_cmpxchg_acquire(&sem->count, &tmp, RWSEM_WRITER_LOCKED)) {
		rwsem_set_owner(sem);
		return true;
	}
	return false;
}

inline struct rwsem_waiter *rwsem_first_waiter(struct rw_semaphore *sem)
{
	return list_first_entry(&sem->wait_list, struct rwsem_waiter, list);
}

inline void rwsem_add_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter)
{
	list_add_tail(&waiter->list, &sem->wait_list);
}

/*
 * wait_lock held. Removes the waiter; the last one to leave takes the
 * waiters and hand-off bits with it. Returns whether waiters remain.
 */
bool rwsem_del_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter) REQUIRES(&sem->wait_lock)
{
	list_del(&waiter->list);
	if (likely(!list_empty(&sem->wait_list)))
		return true;

	atomic_long_andnot(RWSEM_FLAG_HANDOFF | RWSEM_FLAG_WAITERS, &sem->count);
	return false;
}

inline bool list_is_singular_entry(const struct list_head *head)
{
	return !list_empty(head) && head->next == head->prev;
}

/*
 * wait_lock held. Chooses who to wake and puts them on wake_q; readers
 * are granted the lock here, a writer takes it itself when it runs.
 */
void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q)
	REQUIRES(&sem->wait_lock)
{
	struct rwsem_waiter *waiter, *tmp;
	long oldcount, woken = 0, adjustment = 0;
	struct list_head wlist;

	waiter = rwsem_first_waiter(sem);

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	/* Reader count overflowed: no more readers now. */
	if (unlikely(atomic_long_read(&sem->count) < 0))
		return;

	/*
	 * Raise the count for the readers before granting anything, so a
	 * writer cannot slip in meanwhile; back off if one already holds it.
	 */
	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		adjustment = RWSEM_READER_BIAS;
		oldcount = atomic_long_fetch_add(adjustment, &sem->count);
		if (unlikely(oldcount & RWSEM_WRITER_MASK)) {
			/* The first reader has waited long enough: make the writer
			 * hand the lock over when it releases it. */
			if (time_after(jiffies, waiter->timeout)) {
				if (!(oldcount & RWSEM_FLAG_HANDOFF))
					adjustment -= RWSEM_FLAG_HANDOFF;
				waiter->handoff_set = true;
			}
			atomic_long_add(-adjustment, &sem->count);
			return;
		}
		__rwsem_set_reader_owned(sem, waiter->task);
	}

	/* Every queued reader, in order, passing over writers. */
	INIT_LIST_HEAD(&wlist);
	list_for_each_entry_safe(waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;

		woken++;
		list_del(&waiter->list);
		list_add_tail(&waiter->list, &wlist);

		if (unlikely(woken >= MAX_READERS_WAKEUP))
			break;
	}

	adjustment = woken * RWSEM_READER_BIAS - adjustment;
	oldcount = atomic_long_read(&sem->count);
	if (list_empty(&sem->wait_list)) {
		adjustment -= RWSEM_FLAG_WAITERS;
		if (oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	} else if (woken) {
		/* The readers admitted satisfy any hand-off request. */
		if (oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	}

	if (adjustment)
		atomic_long_add(adjustment, &sem->count);

	list_for_each_entry_safe(waiter, tmp, &wlist, list) {
		struct task_struct *tsk = waiter->task;

		/* Once task is cleared the waiter may return and its stack
		 * record vanish: hold the task for the wake-up. */
		get_task_struct(tsk);
		smp_store_release(&waiter->task, nullptr);
		wake_q_add_safe(wake_q, tsk);
	}
}

/*
 * Removes an abandoned waiter (wait_lock held, released here). If it was
 * first, the next waiters may now be able to go.
 */
void rwsem_del_wake_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter, struct wake_q_head *wake_q)
	RELEASE(&sem->wait_lock)
{
	bool first = rwsem_first_waiter(sem) == waiter;

	wake_q_init(wake_q);
	if (rwsem_del_waiter(sem, waiter) && first)
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	if (!wake_q_empty(wake_q))
		wake_up_q(wake_q);
}

/* wait_lock held. With no writer holding it, wake whoever may now go. */
void rwsem_cond_wake_waiter(struct rw_semaphore *sem, long count, struct wake_q_head *wake_q)
	REQUIRES(&sem->wait_lock)
{
	enum rwsem_wake_type wake_type;

	if (count & RWSEM_WRITER_MASK)
		return;

	if (count & RWSEM_READER_MASK)
		wake_type = RWSEM_WAKE_READERS;
	else
		wake_type = RWSEM_WAKE_ANY;

	rwsem_mark_wake(sem, wake_type, wake_q);
}

/* Reader slow path; count is the value after our failed fast-path add. */
int rwsem_down_read_slowpath(struct rw_semaphore *sem, long count, unsigned int state)
{
	long adjustment = -RWSEM_READER_BIAS;
	long rcnt = count >> RWSEM_READER_SHIFT;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	/* Other readers are active under a reader owner: queue rather than
	 * join them, so a waiting writer is not starved. */
	if (is_rwsem_reader_owned(sem) && rcnt > 1 && !(count & RWSEM_WRITER_LOCKED))
		goto queue;

	/* No writer and no hand-off: our bias already makes the lock ours. */
	if (!(count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		rwsem_set_reader_owned(sem);
		/* The only reader: bring the queued readers in with us. */
		if (rcnt == 1 && (count & RWSEM_FLAG_WAITERS)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (!list_empty(&sem->wait_list))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
		}
		return 0;
	}

queue:
	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		/* Nobody waits and no writer holds it: keep our bias, it is
		 * ours. */
		if (!(atomic_long_read(&sem->count) & RWSEM_WRITER_MASK)) {
			raw_spin_unlock_irq(&sem->wait_lock);
			rwsem_set_reader_owned(sem);
			return 0;
		}
		adjustment += RWSEM_FLAG_WAITERS;
	}
	rwsem_add_waiter(sem, &waiter);

	count = atomic_long_add_return(adjustment, &sem->count);
	rwsem_cond_wake_waiter(sem, count, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);

	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);

	trace_contention_begin(sem, LCB_F_READ);

	for (;;) {
		set_current_state(state);
		if (!smp_load_acquire(&waiter.task)) {
			/* Granted by our waker. */
			break;
		}
		if (signal_pending_state(state, current)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (waiter.task)
				goto out_nolock;
			raw_spin_unlock_irq(&sem->wait_lock);
			/* Granted after all: the signal waits for later. */
			break;
		}
		schedule_preempt_disabled();
	}

	__set_current_state(TASK_RUNNING);
	trace_contention_end(sem, 0);
	return 0;

out_nolock:
	rwsem_del_wake_waiter(sem, &waiter, &wake_q);
	__set_current_state(TASK_RUNNING);
	trace_contention_end(sem, -EINTR);
	return -EINTR;
}

/*
 * wait_lock held. The write lock for a queued writer, or a hand-off
 * request when it has waited long enough (or is real-time). True when the
 * lock is ours (the waiter is then off the list).
 */
bool rwsem_try_write_lock(struct rw_semaphore *sem, struct rwsem_waiter *waiter) REQUIRES(&sem->wait_lock)
{
	struct rwsem_waiter *first = rwsem_first_waiter(sem);
	long count, nw;

	count = atomic_long_read(&sem->count);
	do {
		bool has_handoff = !!(count & RWSEM_FLAG_HANDOFF);

		/* Honour a hand-off only for the first waiter that asked. */
		if (has_handoff && first->handoff_set && waiter != first)
			return false;

		nw = count;

		if (count & RWSEM_LOCK_MASK) {
			if (has_handoff || (!rt_task(waiter->task) && !time_after(jiffies, waiter->timeout)))
				return false;
			nw |= RWSEM_FLAG_HANDOFF;
		} else {
			nw |= RWSEM_WRITER_LOCKED;
			nw &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular_entry(&sem->wait_list))
				nw &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!atomic_long_try_cmpxchg_acquire(&sem->count, &count, nw));

	/* We asked for a hand-off; the holder's release makes way for us. */
	if (nw & RWSEM_FLAG_HANDOFF) {
		first->handoff_set = true;
		return false;
	}

	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

int rwsem_down_write_slowpath(struct rw_semaphore *sem, unsigned int state)
{
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	rwsem_add_waiter(sem, &waiter);

	if (rwsem_first_waiter(sem) != &waiter) {
		/* Readers ahead of us may be able to go now. */
		rwsem_cond_wake_waiter(sem, atomic_long_read(&sem->count), &wake_q);
		if (!wake_q_empty(&wake_q)) {
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
			wake_q_init(&wake_q);
			raw_spin_lock_irq(&sem->wait_lock);
		}
	} else {
		atomic_long_or(RWSEM_FLAG_WAITERS, &sem->count);
	}

	set_current_state(state);
	trace_contention_begin(sem, LCB_F_WRITE);

	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;

		raw_spin_unlock_irq(&sem->wait_lock);

		if (signal_pending_state(state, current))
			goto out_nolock;

		schedule_preempt_disabled();
		set_current_state(state);
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNING);
	raw_spin_unlock_irq(&sem->wait_lock);
	trace_contention_end(sem, 0);
	return 0;

out_nolock:
	__set_current_state(TASK_RUNNING);
	raw_spin_lock_irq(&sem->wait_lock);
	rwsem_del_wake_waiter(sem, &waiter, &wake_q);
	trace_contention_end(sem, -EINTR);
	return -EINTR;
}

/* Someone may go now: wake the head of the queue. */
void rwsem_wake(struct rw_semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);

	wake_up_q(&wake_q);
}

/* After a downgrade: admit the queued readers with us. */
void rwsem_downgrade_wake(struct rw_semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);

	wake_up_q(&wake_q);
}

int __down_read_common(struct rw_semaphore *sem, unsigned int state)
{
	int ret = 0;
	long count;

	preempt_disable();
	if (!rwsem_read_trylock(sem, &count))
		ret = rwsem_down_read_slowpath(sem, count, state);
	preempt_enable();
	return ret;
}

int __down_write_common(struct rw_semaphore *sem, unsigned int state)
{
	int ret = 0;

	preempt_disable();
	if (!rwsem_write_trylock(sem))
		ret = rwsem_down_write_slowpath(sem, state);
	preempt_enable();
	return ret;
}

} // namespace

/*
 * The primitives themselves move the count and owner words, not a lock the
 * thread-safety analysis can see: they tell it what they did through
 * __acquire/__release and their shared forms.
 */
extern "C" {

void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&sem->count, RWSEM_UNLOCKED_VALUE);
	atomic_long_set(&sem->owner, 0);
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

void down_read(struct rw_semaphore *sem)
{
	(void)__down_read_common(sem, TASK_UNINTERRUPTIBLE);
	__acquire_shared(sem);
}

int down_read_interruptible(struct rw_semaphore *sem)
{
	int ret = __down_read_common(sem, TASK_INTERRUPTIBLE);
	if (!ret)
		__acquire_shared(sem);
	return ret;
}

int down_read_killable(struct rw_semaphore *sem)
{
	int ret = __down_read_common(sem, TASK_KILLABLE);
	if (!ret)
		__acquire_shared(sem);
	return ret;
}

int down_read_trylock(struct rw_semaphore *sem)
{
	int ret = 0;
	long tmp;

	preempt_disable();
	tmp = atomic_long_read(&sem->count);
	while (!(tmp & RWSEM_READ_FAILED_MASK)) {
		if (atomic_long_try_cmpxchg_acquire(&sem->count, &tmp, tmp + RWSEM_READER_BIAS)) {
			rwsem_set_reader_owned(sem);
			ret = 1;
			break;
		}
	}
	preempt_enable();
	if (ret)
		__acquire_shared(sem);
	return ret;
}

void up_read(struct rw_semaphore *sem)
{
	long tmp;

	__release_shared(sem);
	preempt_disable();
	tmp = atomic_long_add_return_release(-RWSEM_READER_BIAS, &sem->count);
	/* The last reader out, with waiters queued. */
	if (unlikely((tmp & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
	preempt_enable();
}

void down_write(struct rw_semaphore *sem)
{
	(void)__down_write_common(sem, TASK_UNINTERRUPTIBLE);
	__acquire(sem);
}

int down_write_killable(struct rw_semaphore *sem)
{
	int ret = __down_write_common(sem, TASK_KILLABLE);
	if (!ret)
		__acquire(sem);
	return ret;
}

int down_write_trylock(struct rw_semaphore *sem)
{
	int ret;

	preempt_disable();
	ret = rwsem_write_trylock(sem);
	preempt_enable();
	if (ret)
		__acquire(sem);
	return ret;
}

void up_write(struct rw_semaphore *sem)
{
	long tmp;

	__release(sem);
	preempt_disable();
	rwsem_clear_owner(sem);
	tmp = atomic_long_fetch_add_release(-RWSEM_WRITER_LOCKED, &sem->count);
	if (unlikely(tmp & RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
	preempt_enable();
}

void downgrade_write(struct rw_semaphore *sem)
{
	long tmp;

	__release(sem);
	__acquire_shared(sem);
	preempt_disable();
	/* Writer bit off and one reader on, in one step: no writer can get in
	 * between. */
	tmp = atomic_long_fetch_add_release(-RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS, &sem->count);
	rwsem_set_reader_owned(sem);
	if (tmp & RWSEM_FLAG_WAITERS)
		rwsem_downgrade_wake(sem);
	preempt_enable();
}

} // extern "C"
