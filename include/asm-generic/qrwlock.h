/*
 * Queued read-write lock fast paths. Readers add 0x200 and are in when no
 * writer holds or waits; a writer swaps 0 for 0xff. Contenders queue on
 * wait_lock in the slow paths.
 */
#pragma once

#include <asm-generic/qrwlock_types.h>
#include <asm-generic/qspinlock.h>
#include <asm/barrier.h>
#include <vorix/atomic.h>

EXTERN_C void queued_read_lock_slowpath(struct qrwlock *lock);
EXTERN_C void queued_write_lock_slowpath(struct qrwlock *lock);

static __always_inline int queued_read_trylock(struct qrwlock *lock)
{
	int cnts = atomic_read(&lock->cnts);

	if (likely(!(cnts & _QW_WMASK))) {
		cnts = atomic_add_return_acquire(_QR_BIAS, &lock->cnts);
		if (likely(!(cnts & _QW_WMASK)))
			return 1;
		atomic_sub(_QR_BIAS, &lock->cnts);
	}
	return 0;
}

static __always_inline int queued_write_trylock(struct qrwlock *lock)
{
	int cnts = atomic_read(&lock->cnts);

	if (unlikely(cnts))
		return 0;
	return likely(atomic_try_cmpxchg_acquire(&lock->cnts, &cnts, _QW_LOCKED));
}

static __always_inline void queued_read_lock(struct qrwlock *lock)
{
	int cnts = atomic_add_return_acquire(_QR_BIAS, &lock->cnts);

	if (likely(!(cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void queued_write_lock(struct qrwlock *lock)
{
	int cnts = 0;

	if (likely(atomic_try_cmpxchg_acquire(&lock->cnts, &cnts, _QW_LOCKED)))
		return;
	queued_write_lock_slowpath(lock);
}

static __always_inline void queued_read_unlock(struct qrwlock *lock)
{
	(void)atomic_sub_return_release(_QR_BIAS, &lock->cnts);
}

static __always_inline void queued_write_unlock(struct qrwlock *lock)
{
	smp_store_release(&lock->wlocked, 0);
}

static __always_inline int queued_rwlock_is_contended(struct qrwlock *lock)
{
	return arch_spin_is_locked(&lock->wait_lock);
}

#define arch_read_lock(l)        queued_read_lock(l)
#define arch_write_lock(l)       queued_write_lock(l)
#define arch_read_trylock(l)     queued_read_trylock(l)
#define arch_write_trylock(l)    queued_write_trylock(l)
#define arch_read_unlock(l)      queued_read_unlock(l)
#define arch_write_unlock(l)     queued_write_unlock(l)
#define arch_rwlock_is_contended(l) queued_rwlock_is_contended(l)
