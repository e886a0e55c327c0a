/*
 * Saturating reference counts. A count that would overflow or underflow is
 * pinned at REFCOUNT_SATURATED instead of wrapping into a value that frees a
 * live object: the object is leaked and a warning is printed once per kind
 * of misuse. Values: 0 = no reference left, 1..INT_MAX = that many, any
 * negative value = saturated (it stays negative through 2^30 further
 * operations, each of which pins it back).
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/kernel.h>
#include <vorix/spinlock_types.h>

struct mutex;

typedef struct refcount_struct {
	atomic_t refs;
} refcount_t;

#define REFCOUNT_INIT(n) { .refs = ATOMIC_INIT(n) }
#define REFCOUNT_MAX INT_MAX
#define REFCOUNT_SATURATED (INT_MIN / 2)

static_assert(sizeof(refcount_t) == 4 && REFCOUNT_SATURATED == (int)0xc0000000);

enum refcount_saturation_type {
	REFCOUNT_ADD_NOT_ZERO_OVF = 0,
	REFCOUNT_ADD_OVF = 1,
	REFCOUNT_ADD_UAF = 2,
	REFCOUNT_SUB_UAF = 3,
	REFCOUNT_DEC_LEAK = 4,
};

EXTERN_C void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t);

static inline void refcount_set(refcount_t *r, int n) { atomic_set(&r->refs, n); }
static inline unsigned int refcount_read(const refcount_t *r) { return atomic_read(&r->refs); }

[[nodiscard]] static inline bool __refcount_add_not_zero(int i, refcount_t *r, int *oldp)
{
	int old = refcount_read(r);

	do {
		if (!old)
			break;
	} while (!atomic_try_cmpxchg_relaxed(&r->refs, &old, (int)((unsigned int)old + i)));

	if (oldp)
		*oldp = old;
	if (unlikely(old < 0 || (int)((unsigned int)old + i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_NOT_ZERO_OVF);
	return old;
}

/* Adds unless the count is 0 (the object is already being freed). */
[[nodiscard]] static inline bool refcount_add_not_zero(int i, refcount_t *r) { return __refcount_add_not_zero(i, r, nullptr); }
[[nodiscard]] static inline bool refcount_inc_not_zero(refcount_t *r) { return __refcount_add_not_zero(1, r, nullptr); }

/* The new value is computed in unsigned arithmetic: the overflow it detects
 * must not be undefined behaviour the compiler may assume away. */
static inline void __refcount_add(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_add_relaxed(i, &r->refs);

	if (oldp)
		*oldp = old;
	if (unlikely(!old))
		refcount_warn_saturate(r, REFCOUNT_ADD_UAF);
	else if (unlikely(old < 0 || (int)((unsigned int)old + i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_OVF);
}

static inline void refcount_add(int i, refcount_t *r) { __refcount_add(i, r, nullptr); }
static inline void refcount_inc(refcount_t *r) { __refcount_add(1, r, nullptr); }

[[nodiscard]] static inline bool __refcount_sub_and_test(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_sub_release(i, &r->refs);

	if (oldp)
		*oldp = old;
	if (old == i) {
		/* Order every access to the object before its destruction. */
		smp_mb();
		return true;
	}
	if (unlikely(old < 0 || (int)((unsigned int)old - i) < 0))
		refcount_warn_saturate(r, REFCOUNT_SUB_UAF);
	return false;
}

/* True when the count reached 0: the caller now owns the object's destruction. */
[[nodiscard]] static inline bool refcount_sub_and_test(int i, refcount_t *r) { return __refcount_sub_and_test(i, r, nullptr); }
[[nodiscard]] static inline bool refcount_dec_and_test(refcount_t *r) { return __refcount_sub_and_test(1, r, nullptr); }

/* A plain decrement must never drop the last reference. */
static inline void refcount_dec(refcount_t *r)
{
	int old = atomic_fetch_sub_release(1, &r->refs);
	if (unlikely(old <= 1))
		refcount_warn_saturate(r, REFCOUNT_DEC_LEAK);
}

[[nodiscard]] EXTERN_C bool refcount_dec_if_one(refcount_t *r);
[[nodiscard]] EXTERN_C bool refcount_dec_not_one(refcount_t *r);
/* True means the count reached 0 and lock is held. */
[[nodiscard]] EXTERN_C bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock) TRY_ACQUIRE(true, lock);
[[nodiscard]] EXTERN_C bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
	TRY_ACQUIRE(true, lock);
[[nodiscard]] EXTERN_C bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock)
	TRY_ACQUIRE(true, lock);

/*
 * Decrement a plain counter, taking the lock only for the transition to 0:
 * 1 means the counter reached 0 and the lock is held.
 */
EXTERN_C int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) TRY_ACQUIRE(1, lock);
EXTERN_C int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
	TRY_ACQUIRE(1, lock);
EXTERN_C int _atomic_dec_and_raw_lock(atomic_t *atomic, raw_spinlock_t *lock) TRY_ACQUIRE(1, lock);
EXTERN_C int _atomic_dec_and_raw_lock_irqsave(atomic_t *atomic, raw_spinlock_t *lock, unsigned long *flags)
	TRY_ACQUIRE(1, lock);

#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock(atomic, lock)
#define atomic_dec_and_lock_irqsave(atomic, lock, flags) _atomic_dec_and_lock_irqsave(atomic, lock, &(flags))
#define atomic_dec_and_raw_lock(atomic, lock) _atomic_dec_and_raw_lock(atomic, lock)
#define atomic_dec_and_raw_lock_irqsave(atomic, lock, flags) _atomic_dec_and_raw_lock_irqsave(atomic, lock, &(flags))
