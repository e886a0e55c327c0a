/*
 * Counting semaphores: down takes one unit or sleeps until up gives one.
 *
 * All state sits under one spinlock taken with interrupts saved, so up and
 * down_trylock may be called from interrupt context. A unit released while
 * tasks wait goes straight to the first waiter (the count is not raised),
 * so waiters are served strictly in arrival order. Unlike a mutex, a
 * semaphore may be released by another task than the one that took it.
 *
 * For clang's thread-safety analysis a semaphore is a lock that down takes
 * and up drops (see <vorix/thread_safety.h>). Where a semaphore signals
 * between tasks, upped by a function that never downed it, that function
 * says so with __acquire(sem) before the up, and the downing side, which
 * never ups, with __release(sem) after its down.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/spinlock_types.h>

struct CAPABILITY("semaphore") semaphore {
	raw_spinlock_t lock;
	unsigned int count GUARDED_BY(lock);         /* units available */
	struct list_head wait_list GUARDED_BY(lock); /* semaphore_waiter, FIFO */
};

#define __SEMAPHORE_INITIALIZER(name, n)                                  \
	{                                                                 \
		.lock = __RAW_SPIN_LOCK_UNLOCKED((name).lock),            \
		.count = n,                                               \
		.wait_list = LIST_HEAD_INIT((name).wait_list),            \
	}

#define DEFINE_SEMAPHORE(_name, _n) struct semaphore _name = __SEMAPHORE_INITIALIZER(_name, _n)

static inline void sema_init(struct semaphore *sem, int val)
{
	*sem = (struct semaphore)__SEMAPHORE_INITIALIZER(*sem, static_cast<unsigned int>(val));
}

EXTERN_C void down(struct semaphore *sem) ACQUIRE(sem);
/* 0, or -EINTR when a signal (fatal signal for _killable) ends the wait. */
EXTERN_C [[nodiscard]] int down_interruptible(struct semaphore *sem) TRY_ACQUIRE(0, sem);
EXTERN_C [[nodiscard]] int down_killable(struct semaphore *sem) TRY_ACQUIRE(0, sem);
/* 0, or -ETIME when no unit came within `jiffies` ticks. */
EXTERN_C [[nodiscard]] int down_timeout(struct semaphore *sem, long jiffies) TRY_ACQUIRE(0, sem);
/* Inverted: 0 when a unit was taken, 1 when none was available. */
EXTERN_C [[nodiscard]] int down_trylock(struct semaphore *sem) TRY_ACQUIRE(0, sem);
EXTERN_C void up(struct semaphore *sem) RELEASE(sem);
