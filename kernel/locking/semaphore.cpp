/*
 * Counting semaphores.
 *
 * up() passes its unit directly to the first waiter: it removes the waiter
 * and sets its `up` under the lock, before the waiter can look at a signal
 * or a time-out, so a unit once passed is never lost. A waiter that finds
 * `up` set has the unit whatever else happened meanwhile.
 */
#include "semaphore.h"

#include <trace/events/lock.h>
#include <vorix/errno.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/wake_q.h>
#include <vorix/semaphore.h>
#include <vorix/spinlock.h>

namespace {

/*
 * Waits in `state` for at most `timeout` ticks, with sem->lock held and
 * interrupts off (dropped while asleep).
 */
inline int ___down_common(struct semaphore *sem, unsigned int state, long timeout) REQUIRES(&sem->lock)
{
	struct semaphore_waiter waiter;

	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = current;
	waiter.up = false;

	for (;;) {
		if (signal_pending_state(state, current))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		if (waiter.up)
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;

interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

inline int __down_common(struct semaphore *sem, unsigned int state, long timeout) REQUIRES(&sem->lock)
{
	int ret;

	trace_contention_begin(sem, 0);
	ret = ___down_common(sem, state, timeout);
	trace_contention_end(sem, ret);
	return ret;
}

noinline void __down(struct semaphore *sem) REQUIRES(&sem->lock)
{
	(void)__down_common(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

noinline int __down_interruptible(struct semaphore *sem) REQUIRES(&sem->lock)
{
	return __down_common(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

noinline int __down_killable(struct semaphore *sem) REQUIRES(&sem->lock)
{
	return __down_common(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

noinline int __down_timeout(struct semaphore *sem, long timeout) REQUIRES(&sem->lock)
{
	return __down_common(sem, TASK_UNINTERRUPTIBLE, timeout);
}

/* sem->lock held: hand our unit to the first waiter. */
noinline void __up(struct semaphore *sem, struct wake_q_head *wake_q) REQUIRES(&sem->lock)
{
	struct semaphore_waiter *waiter = list_first_entry(&sem->wait_list, struct semaphore_waiter, list);

	list_del(&waiter->list);
	waiter->up = true;
	wake_q_add(wake_q, waiter->task);
}

} // namespace

/*
 * To its users the semaphore as a whole is a lock, which these take and
 * drop by counting rather than by a lock call the thread-safety analysis
 * could follow: they tell it through __acquire/__release once the count
 * says so.
 */
extern "C" {

void down(struct semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		__down(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	__acquire(sem);
}

int down_interruptible(struct semaphore *sem)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_interruptible(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	if (!result)
		__acquire(sem);
	return result;
}

int down_killable(struct semaphore *sem)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_killable(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	if (!result)
		__acquire(sem);
	return result;
}

int down_timeout(struct semaphore *sem, long timeout)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_timeout(sem, timeout);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	if (!result)
		__acquire(sem);
	return result;
}

int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int count;

	raw_spin_lock_irqsave(&sem->lock, flags);
	count = static_cast<int>(sem->count) - 1;
	if (likely(count >= 0))
		sem->count = static_cast<unsigned int>(count);
	raw_spin_unlock_irqrestore(&sem->lock, flags);

	if (count < 0)
		return 1;
	__acquire(sem);
	return 0;
}

void up(struct semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	__release(sem);
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list)))
		sem->count++;
	else
		__up(sem, &wake_q);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);
}

} // extern "C"
