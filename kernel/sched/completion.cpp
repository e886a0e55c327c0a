/*
 * Completions. The waiter never removes itself after a wake-up: the waker
 * unlinks the entry before it releases the lock.
 */
#include <limits.h>
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/sched/signal.h>

#include "sched.h"

static void complete_with_flags(struct completion *x, int wake_flags)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done != UINT_MAX)
		x->done++;
	swake_up_locked(&x->wait, wake_flags);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

extern "C" void complete(struct completion *x)
{
	complete_with_flags(x, 0);
}

extern "C" void complete_on_current_cpu(struct completion *x)
{
	complete_with_flags(x, WF_CURRENT_CPU);
}

extern "C" void complete_all(struct completion *x)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	x->done = UINT_MAX;
	swake_up_all_locked(&x->wait);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

/*
 * The common wait, entered from task context with interrupts enabled. A
 * time-out of MAX_SCHEDULE_TIMEOUT never ends. Returns the time left (at
 * least 1 when an event was consumed), 0 after a time-out or -ERESTARTSYS
 * after a signal.
 */
static __always_inline long do_wait_for_common(struct completion *x, long (*action)(long), long timeout,
					       unsigned int state) REQUIRES(&x->wait.lock)
{
	if (!x->done) {
		DECLARE_SWAITQUEUE(wait);

		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			/* Woken but no event left: back to the end of the queue. */
			__prepare_to_swait(&x->wait, &wait);
			__set_current_state(state);
			raw_spin_unlock_irq(&x->wait.lock);
			timeout = action(timeout);
			raw_spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__finish_swait(&x->wait, &wait);
		if (!x->done)
			return timeout;
	}
	if (x->done != UINT_MAX)
		x->done--;
	return timeout ?: 1;
}

static __always_inline long __wait_for_common(struct completion *x, long (*action)(long), long timeout,
					      unsigned int state)
{
	might_sleep();
	raw_spin_lock_irq(&x->wait.lock);
	timeout = do_wait_for_common(x, action, timeout, state);
	raw_spin_unlock_irq(&x->wait.lock);
	return timeout;
}

static long __sched wait_for_common(struct completion *x, long timeout, unsigned int state)
{
	return __wait_for_common(x, schedule_timeout, timeout, state);
}

static long __sched wait_for_common_io(struct completion *x, long timeout, unsigned int state)
{
	return __wait_for_common(x, io_schedule_timeout, timeout, state);
}

extern "C" void __sched wait_for_completion(struct completion *x)
{
	wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

extern "C" unsigned long __sched wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return static_cast<unsigned long>(wait_for_common(x, static_cast<long>(timeout), TASK_UNINTERRUPTIBLE));
}

extern "C" void __sched wait_for_completion_io(struct completion *x)
{
	wait_for_common_io(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

extern "C" unsigned long __sched wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return static_cast<unsigned long>(wait_for_common_io(x, static_cast<long>(timeout), TASK_UNINTERRUPTIBLE));
}

extern "C" int __sched wait_for_completion_interruptible(struct completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	return t == -ERESTARTSYS ? static_cast<int>(t) : 0;
}

extern "C" long __sched wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, static_cast<long>(timeout), TASK_INTERRUPTIBLE);
}

extern "C" int __sched wait_for_completion_killable(struct completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t == -ERESTARTSYS ? static_cast<int>(t) : 0;
}

extern "C" int __sched wait_for_completion_state(struct completion *x, unsigned int state)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, state);
	return t == -ERESTARTSYS ? static_cast<int>(t) : 0;
}

extern "C" long __sched wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, static_cast<long>(timeout), TASK_KILLABLE);
}

extern "C" bool try_wait_for_completion(struct completion *x)
{
	unsigned long flags;
	bool ret = true;

	/* A quick look first: nothing to take. */
	if (!READ_ONCE(x->done))
		return false;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done)
		ret = false;
	else if (x->done != UINT_MAX)
		x->done--;
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

extern "C" bool completion_done(struct completion *x)
{
	unsigned long flags;

	if (!READ_ONCE(x->done))
		return false;
	/* A complete() still running on another CPU has finished with the
	 * object once its lock is free. */
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return true;
}
