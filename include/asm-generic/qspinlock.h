/*
 * Queued spinlock fast paths. An uncontended acquire is one
 * compare-and-exchange 0 -> 1; everything else goes to the slow path,
 * which queues contenders so that at most two CPUs spin on the word.
 */
#pragma once

#include <asm-generic/qspinlock_types.h>
#include <asm/barrier.h>
#include <vorix/atomic.h>

EXTERN_C void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);

static __always_inline int queued_spin_is_locked(struct qspinlock *lock)
{
	return atomic_read(&lock->val);
}

/* For a copy of a lock word taken earlier. */
static __always_inline int queued_spin_value_unlocked(struct qspinlock lock)
{
	return !lock.val.counter;
}

/* Someone waits: pending set or a CPU queued. */
static __always_inline int queued_spin_is_contended(struct qspinlock *lock)
{
	return atomic_read(&lock->val) & ~_Q_LOCKED_MASK;
}

static __always_inline int queued_spin_trylock(struct qspinlock *lock)
{
	int val = atomic_read(&lock->val);

	if (unlikely(val))
		return 0;
	return likely(atomic_try_cmpxchg_acquire(&lock->val, &val, _Q_LOCKED_VAL));
}

static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	int val = 0;

	if (likely(atomic_try_cmpxchg_acquire(&lock->val, &val, _Q_LOCKED_VAL)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

/* The full barrier also orders device-register writes made under the lock
 * before the next holder's. */
static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	mb();
	WRITE_ONCE(lock->locked, 0);
}

#define arch_spin_is_locked(l)     queued_spin_is_locked(l)
#define arch_spin_is_contended(l)  queued_spin_is_contended(l)
#define arch_spin_value_unlocked(l) queued_spin_value_unlocked(l)
#define arch_spin_lock(l)          queued_spin_lock(l)
#define arch_spin_trylock(l)       queued_spin_trylock(l)
#define arch_spin_unlock(l)        queued_spin_unlock(l)
