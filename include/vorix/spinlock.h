/*
 * Spinlocks and read-write spinlocks.
 *
 * Holding any of them keeps the holder from being preempted: each acquire
 * adds 1 to the preemption count before the lock is tried (0x201 for the
 * bottom-half forms), and each release drops the lock first, then restores
 * interrupts, then drops the count. Every operation exists out of line in
 * the lock text (see in_lock_functions); the plain, irq and irqsave spin
 * forms are also expanded inline where they are used.
 *
 *   spin_lock / spin_unlock                   plain
 *   spin_lock_irq / spin_unlock_irq           interrupts off, then on again
 *   spin_lock_irqsave / spin_unlock_irqrestore  interrupts off, then as before
 *   spin_lock_bh / spin_unlock_bh             bottom halves off
 * and the same shapes for raw_spin_*, read_* and write_*.
 *
 * Every lock type is checked by clang's thread-safety analysis (the macros
 * and how to use them: <vorix/thread_safety.h>). In short: a field the lock
 * protects says GUARDED_BY(lock); a function entered with it held says
 * REQUIRES(&obj->lock); a function with several exits holds the lock
 * through a scoped guard rather than unlocking on each path:
 *
 *   spin_lock_irqsave_guard guard(&zone->lock);
 *   if (!zone->nr_free) return -ENOMEM;   // unlocked here
 *
 * Guards: spin_lock_guard, spin_lock_irq_guard, spin_lock_irqsave_guard,
 * the raw_spin_* forms of these, read_lock_guard and write_lock_guard.
 */
#pragma once

#include <asm-generic/qrwlock.h>
#include <asm-generic/qspinlock.h>
#include <vorix/bottom_half.h>
#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/preempt.h>
#include <vorix/rwlock.h>
#include <vorix/spinlock_types.h>

/* The lock operations' own section, bounded by __lock_text_start/_end. */
#define __lockfunc __section(".spinlock.text")

/* 1 when addr lies in the lock text: profiling then charges the caller. */
EXTERN_C int in_lock_functions(unsigned long addr);

EXTERN_C void _raw_spin_lock(raw_spinlock_t *lock) ACQUIRE(lock);
EXTERN_C void _raw_spin_lock_bh(raw_spinlock_t *lock) ACQUIRE(lock);
EXTERN_C void _raw_spin_lock_irq(raw_spinlock_t *lock) ACQUIRE(lock);
EXTERN_C unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) ACQUIRE(lock);
EXTERN_C int _raw_spin_trylock(raw_spinlock_t *lock) TRY_ACQUIRE(1, lock);
EXTERN_C int _raw_spin_trylock_bh(raw_spinlock_t *lock) TRY_ACQUIRE(1, lock);
EXTERN_C void _raw_spin_unlock(raw_spinlock_t *lock) RELEASE(lock);
EXTERN_C void _raw_spin_unlock_bh(raw_spinlock_t *lock) RELEASE(lock);
EXTERN_C void _raw_spin_unlock_irq(raw_spinlock_t *lock) RELEASE(lock);
EXTERN_C void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) RELEASE(lock);

/* A full barrier after taking a lock: orders what came before the lock
 * against what the holder reads after it. */
#ifndef smp_mb__after_spinlock
#define smp_mb__after_spinlock() smp_mb()
#endif

/*
 * The lock word alone, without preemption or interrupt handling. The word
 * is not a capability the analysis knows: these say what they did through
 * __acquire/__release, and every wrapper built on them is checked.
 */
static __always_inline void do_raw_spin_lock(raw_spinlock_t *lock) ACQUIRE(lock)
{
	arch_spin_lock(&lock->raw_lock);
	__acquire(lock);
}
static __always_inline int do_raw_spin_trylock(raw_spinlock_t *lock) TRY_ACQUIRE(1, lock)
{
	if (!arch_spin_trylock(&lock->raw_lock))
		return 0;
	__acquire(lock);
	return 1;
}
static __always_inline void do_raw_spin_unlock(raw_spinlock_t *lock) RELEASE(lock)
{
	arch_spin_unlock(&lock->raw_lock);
	__release(lock);
}

static inline void raw_spin_lock_init(raw_spinlock_t *lock)
{
	*lock = raw_spinlock_t __RAW_SPIN_LOCK_UNLOCKED(lock);
}

#define raw_spin_is_locked(lock)    arch_spin_is_locked(&(lock)->raw_lock)
#define raw_spin_is_contended(lock) arch_spin_is_contended(&(lock)->raw_lock)

/*
 * The operations' bodies. The out-of-line functions in the lock text are
 * built from them; the common forms below also expand them in the caller,
 * which saves the calls on every lock pair. Only the contended acquire
 * (queued_spin_lock_slowpath) and the bottom-half forms stay calls.
 */
static __always_inline void __raw_spin_lock(raw_spinlock_t *lock) ACQUIRE(lock)
{
	preempt_disable();
	do_raw_spin_lock(lock);
}
static __always_inline void __raw_spin_lock_irq(raw_spinlock_t *lock) ACQUIRE(lock)
{
	local_irq_disable();
	preempt_disable();
	do_raw_spin_lock(lock);
}
static __always_inline unsigned long __raw_spin_lock_irqsave(raw_spinlock_t *lock) ACQUIRE(lock)
{
	unsigned long flags;
	local_irq_save(flags);
	preempt_disable();
	do_raw_spin_lock(lock);
	return flags;
}
static __always_inline int __raw_spin_trylock(raw_spinlock_t *lock) TRY_ACQUIRE(1, lock)
{
	preempt_disable();
	if (do_raw_spin_trylock(lock))
		return 1;
	preempt_enable();
	return 0;
}
static __always_inline void __raw_spin_unlock(raw_spinlock_t *lock) RELEASE(lock)
{
	do_raw_spin_unlock(lock);
	preempt_enable();
}
static __always_inline void __raw_spin_unlock_irq(raw_spinlock_t *lock) RELEASE(lock)
{
	do_raw_spin_unlock(lock);
	local_irq_enable();
	preempt_enable();
}
static __always_inline void __raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
	RELEASE(lock)
{
	do_raw_spin_unlock(lock);
	/* The lock's own preemption level is still held, so no reschedule
	 * can be due before preempt_enable looks for one. */
	(void)__arch_local_irq_restore_status(flags);
	preempt_enable();
}

#define raw_spin_lock(lock)                   __raw_spin_lock(lock)
#define raw_spin_lock_nested(lock, subclass)  __raw_spin_lock(lock)
#define raw_spin_lock_bh(lock)                _raw_spin_lock_bh(lock)
#define raw_spin_lock_irq(lock)               __raw_spin_lock_irq(lock)
#define raw_spin_trylock(lock)                __raw_spin_trylock(lock)
#define raw_spin_trylock_bh(lock)             _raw_spin_trylock_bh(lock)
#define raw_spin_unlock(lock)                 __raw_spin_unlock(lock)
#define raw_spin_unlock_bh(lock)              _raw_spin_unlock_bh(lock)
#define raw_spin_unlock_irq(lock)             __raw_spin_unlock_irq(lock)
#define raw_spin_unlock_irqrestore(lock, flags) __raw_spin_unlock_irqrestore(lock, flags)

#define raw_spin_lock_irqsave(lock, flags)                 \
	do {                                               \
		(flags) = __raw_spin_lock_irqsave(lock);   \
	} while (0)
#define raw_spin_lock_irqsave_nested(lock, flags, subclass) raw_spin_lock_irqsave(lock, flags)

/* Interrupts stay off only when the lock was taken. */
static __always_inline int __raw_spin_trylock_irq(raw_spinlock_t *lock) TRY_ACQUIRE(1, lock)
{
	local_irq_disable();
	if (raw_spin_trylock(lock))
		return 1;
	local_irq_enable();
	return 0;
}
static __always_inline int __raw_spin_trylock_irqsave(raw_spinlock_t *lock, unsigned long *flags)
	TRY_ACQUIRE(1, lock)
{
	local_irq_save(*flags);
	if (raw_spin_trylock(lock))
		return 1;
	local_irq_restore(*flags);
	return 0;
}
#define raw_spin_trylock_irq(lock)            __raw_spin_trylock_irq(lock)
#define raw_spin_trylock_irqsave(lock, flags) __raw_spin_trylock_irqsave(lock, &(flags))

/* spinlock_t: the same operations on its raw lock. To the analysis the raw
 * lock reached through spinlock_check is the spinlock_t itself. */
static __always_inline raw_spinlock_t *spinlock_check(spinlock_t *lock) RETURN_CAPABILITY(lock)
{
	return &lock->rlock;
}

static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static __always_inline void spin_lock(spinlock_t *lock) ACQUIRE(lock)
{
	raw_spin_lock(spinlock_check(lock));
}
static __always_inline void spin_lock_bh(spinlock_t *lock) ACQUIRE(lock)
{
	raw_spin_lock_bh(spinlock_check(lock));
}
static __always_inline void spin_lock_irq(spinlock_t *lock) ACQUIRE(lock)
{
	raw_spin_lock_irq(spinlock_check(lock));
}
static __always_inline unsigned long __spin_lock_irqsave(spinlock_t *lock) ACQUIRE(lock)
{
	return __raw_spin_lock_irqsave(spinlock_check(lock));
}
static __always_inline int spin_trylock(spinlock_t *lock) TRY_ACQUIRE(1, lock)
{
	return raw_spin_trylock(spinlock_check(lock));
}
static __always_inline int spin_trylock_bh(spinlock_t *lock) TRY_ACQUIRE(1, lock)
{
	return raw_spin_trylock_bh(spinlock_check(lock));
}
static __always_inline int spin_trylock_irq(spinlock_t *lock) TRY_ACQUIRE(1, lock)
{
	return raw_spin_trylock_irq(spinlock_check(lock));
}
static __always_inline int __spin_trylock_irqsave(spinlock_t *lock, unsigned long *flags)
	TRY_ACQUIRE(1, lock)
{
	return __raw_spin_trylock_irqsave(spinlock_check(lock), flags);
}
static __always_inline void spin_unlock(spinlock_t *lock) RELEASE(lock)
{
	raw_spin_unlock(spinlock_check(lock));
}
static __always_inline void spin_unlock_bh(spinlock_t *lock) RELEASE(lock)
{
	raw_spin_unlock_bh(spinlock_check(lock));
}
static __always_inline void spin_unlock_irq(spinlock_t *lock) RELEASE(lock)
{
	raw_spin_unlock_irq(spinlock_check(lock));
}
static __always_inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
	RELEASE(lock)
{
	raw_spin_unlock_irqrestore(spinlock_check(lock), flags);
}
static __always_inline int spin_is_locked(spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }
static __always_inline int spin_is_contended(spinlock_t *lock) { return raw_spin_is_contended(&lock->rlock); }

#define spin_lock_nested(lock, subclass) spin_lock(lock)
#define spin_lock_irqsave(lock, flags)                  \
	do {                                            \
		(flags) = __spin_lock_irqsave(lock);    \
	} while (0)
#define spin_lock_irqsave_nested(lock, flags, subclass) spin_lock_irqsave(lock, flags)
#define spin_trylock_irqsave(lock, flags) __spin_trylock_irqsave(lock, &(flags))

/*
 * Lock validation is not built: these document that the caller holds the
 * lock, and tell the thread-safety analysis so, where it cannot see the
 * caller's locking (the same forms for the sleeping locks sit in their own
 * headers).
 */
static __always_inline void lockdep_assert_held(raw_spinlock_t *lock) ASSERT_CAPABILITY(lock) {}
static __always_inline void lockdep_assert_held(spinlock_t *lock) ASSERT_CAPABILITY(lock) {}
static __always_inline void lockdep_assert_held(rwlock_t *lock) ASSERT_CAPABILITY(lock) {}
static __always_inline void lockdep_assert_held_write(rwlock_t *lock) ASSERT_CAPABILITY(lock) {}
static __always_inline void lockdep_assert_held_read(rwlock_t *lock) ASSERT_SHARED_CAPABILITY(lock) {}
#define lockdep_assert_irqs_disabled() do { } while (0)
#define assert_spin_locked(lock)     BUG_ON(!spin_is_locked(lock))
#define assert_raw_spin_locked(lock) BUG_ON(!raw_spin_is_locked(lock))

#ifdef __cplusplus
/* Scoped forms: the lock is held for the guard's lifetime. */
struct SCOPED_CAPABILITY spin_lock_guard {
	explicit spin_lock_guard(spinlock_t *l) ACQUIRE(l) : lock(l) { spin_lock(l); }
	~spin_lock_guard() RELEASE() { spin_unlock(lock); }
	spin_lock_guard(const spin_lock_guard &) = delete;
	spin_lock_guard &operator=(const spin_lock_guard &) = delete;
	spinlock_t *lock;
};

struct SCOPED_CAPABILITY spin_lock_irq_guard {
	explicit spin_lock_irq_guard(spinlock_t *l) ACQUIRE(l) : lock(l) { spin_lock_irq(l); }
	~spin_lock_irq_guard() RELEASE() { spin_unlock_irq(lock); }
	spin_lock_irq_guard(const spin_lock_irq_guard &) = delete;
	spin_lock_irq_guard &operator=(const spin_lock_irq_guard &) = delete;
	spinlock_t *lock;
};

struct SCOPED_CAPABILITY spin_lock_irqsave_guard {
	explicit spin_lock_irqsave_guard(spinlock_t *l) ACQUIRE(l) : lock(l) { spin_lock_irqsave(l, flags); }
	~spin_lock_irqsave_guard() RELEASE() { spin_unlock_irqrestore(lock, flags); }
	spin_lock_irqsave_guard(const spin_lock_irqsave_guard &) = delete;
	spin_lock_irqsave_guard &operator=(const spin_lock_irqsave_guard &) = delete;
	spinlock_t *lock;
	unsigned long flags;
};

struct SCOPED_CAPABILITY raw_spin_lock_guard {
	explicit raw_spin_lock_guard(raw_spinlock_t *l) ACQUIRE(l) : lock(l) { raw_spin_lock(l); }
	~raw_spin_lock_guard() RELEASE() { raw_spin_unlock(lock); }
	raw_spin_lock_guard(const raw_spin_lock_guard &) = delete;
	raw_spin_lock_guard &operator=(const raw_spin_lock_guard &) = delete;
	raw_spinlock_t *lock;
};

struct SCOPED_CAPABILITY raw_spin_lock_irq_guard {
	explicit raw_spin_lock_irq_guard(raw_spinlock_t *l) ACQUIRE(l) : lock(l) { raw_spin_lock_irq(l); }
	~raw_spin_lock_irq_guard() RELEASE() { raw_spin_unlock_irq(lock); }
	raw_spin_lock_irq_guard(const raw_spin_lock_irq_guard &) = delete;
	raw_spin_lock_irq_guard &operator=(const raw_spin_lock_irq_guard &) = delete;
	raw_spinlock_t *lock;
};

struct SCOPED_CAPABILITY raw_spin_lock_irqsave_guard {
	explicit raw_spin_lock_irqsave_guard(raw_spinlock_t *l) ACQUIRE(l) : lock(l)
	{
		raw_spin_lock_irqsave(l, flags);
	}
	~raw_spin_lock_irqsave_guard() RELEASE() { raw_spin_unlock_irqrestore(lock, flags); }
	raw_spin_lock_irqsave_guard(const raw_spin_lock_irqsave_guard &) = delete;
	raw_spin_lock_irqsave_guard &operator=(const raw_spin_lock_irqsave_guard &) = delete;
	raw_spinlock_t *lock;
	unsigned long flags;
};
#endif
