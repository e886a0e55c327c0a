/*
 * Atomic counters: atomic_t (int) and atomic_long_t (long, also 32 bits).
 *
 * Naming follows one scheme for both types:
 *   atomic_op(i, v)              no result, no ordering
 *   atomic_op_return*(i, v)      the new value
 *   atomic_fetch_op*(i, v)       the old value
 * and the suffixes: none = fully ordered (for value-returning forms),
 * _relaxed = unordered, _acquire, _release.
 */
#pragma once

#include <asm/atomic.h>
#include <asm-generic/atomic64.h>
#include <asm/barrier.h>
#include <asm/cmpxchg.h>
#include <vorix/compiler.h>

typedef struct {
	int counter;
} atomic_t;

typedef struct {
	long counter;
} atomic_long_t;

#define ATOMIC_INIT(i) { (i) }
#define ATOMIC_LONG_INIT(i) { (i) }

static_assert(sizeof(atomic_t) == 4 && sizeof(atomic_long_t) == 4);

static inline int atomic_read(const atomic_t *v) { return READ_ONCE(v->counter); }
static inline void atomic_set(atomic_t *v, int i) { WRITE_ONCE(v->counter, i); }
static inline long atomic_long_read(const atomic_long_t *v) { return READ_ONCE(v->counter); }
static inline void atomic_long_set(atomic_long_t *v, long i) { WRITE_ONCE(v->counter, i); }

static inline int atomic_read_acquire(const atomic_t *v) { return smp_load_acquire(&v->counter); }
static inline void atomic_set_release(atomic_t *v, int i) { smp_store_release(&v->counter, i); }
static inline long atomic_long_read_acquire(const atomic_long_t *v) { return smp_load_acquire(&v->counter); }
static inline void atomic_long_set_release(atomic_long_t *v, long i) { smp_store_release(&v->counter, i); }

namespace atomic_detail {

template <typename V> static __always_inline volatile u32 *word(V *v)
{
	return reinterpret_cast<volatile u32 *>(&v->counter);
}

} // namespace atomic_detail

/*
 * One family per operation: fetch forms in four orderings, the void form, and
 * (for add and sub) the return forms, which recompute the new value.
 */
#define __ATOMIC_FETCH_FAMILY(pfx, V, T, op, arch_op, neg)                                         \
	static __always_inline T pfx##_fetch_##op##_relaxed(T i, V *v)                             \
	{                                                                                          \
		return (T)arch_atomic_fetch_##arch_op##_relaxed_u32(atomic_detail::word(v),        \
								    (u32)(neg i));                 \
	}                                                                                          \
	static __always_inline T pfx##_fetch_##op##_acquire(T i, V *v)                             \
	{                                                                                          \
		T r = pfx##_fetch_##op##_relaxed(i, v);                                            \
		smp_mb();                                                                          \
		return r;                                                                          \
	}                                                                                          \
	static __always_inline T pfx##_fetch_##op##_release(T i, V *v)                             \
	{                                                                                          \
		smp_mb();                                                                          \
		return pfx##_fetch_##op##_relaxed(i, v);                                           \
	}                                                                                          \
	static __always_inline T pfx##_fetch_##op(T i, V *v)                                       \
	{                                                                                          \
		smp_mb();                                                                          \
		T r = pfx##_fetch_##op##_relaxed(i, v);                                            \
		smp_mb();                                                                          \
		return r;                                                                          \
	}                                                                                          \
	static __always_inline void pfx##_##op(T i, V *v) { (void)pfx##_fetch_##op##_relaxed(i, v); }

#define __ATOMIC_RETURN_FAMILY(pfx, V, T, op, sign)                                                \
	static __always_inline T pfx##_##op##_return_relaxed(T i, V *v)                            \
	{                                                                                          \
		return (T)((u32)pfx##_fetch_##op##_relaxed(i, v) sign(u32) i);                     \
	}                                                                                          \
	static __always_inline T pfx##_##op##_return_acquire(T i, V *v)                            \
	{                                                                                          \
		return (T)((u32)pfx##_fetch_##op##_acquire(i, v) sign(u32) i);                     \
	}                                                                                          \
	static __always_inline T pfx##_##op##_return_release(T i, V *v)                            \
	{                                                                                          \
		return (T)((u32)pfx##_fetch_##op##_release(i, v) sign(u32) i);                     \
	}                                                                                          \
	static __always_inline T pfx##_##op##_return(T i, V *v)                                    \
	{                                                                                          \
		return (T)((u32)pfx##_fetch_##op(i, v) sign(u32) i);                               \
	}

#define __ATOMIC_XCHG_FAMILY(pfx, V, T, sfx, xop, cop, tcop)                                       \
	static __always_inline T pfx##_xchg##sfx(V *v, T i) { return xop(&v->counter, i); }        \
	static __always_inline T pfx##_cmpxchg##sfx(V *v, T old, T nw)                             \
	{                                                                                          \
		return cop(&v->counter, old, nw);                                                  \
	}                                                                                          \
	static __always_inline bool pfx##_try_cmpxchg##sfx(V *v, T *old, T nw)                     \
	{                                                                                          \
		return tcop(&v->counter, old, nw);                                                 \
	}

#define __ATOMIC_TYPE(pfx, V, T)                                                                   \
	__ATOMIC_FETCH_FAMILY(pfx, V, T, add, add, )                                               \
	__ATOMIC_FETCH_FAMILY(pfx, V, T, sub, sub, )                                               \
	__ATOMIC_FETCH_FAMILY(pfx, V, T, and, and, )                                               \
	__ATOMIC_FETCH_FAMILY(pfx, V, T, andnot, and, ~)                                           \
	__ATOMIC_FETCH_FAMILY(pfx, V, T, or, or, )                                                 \
	__ATOMIC_FETCH_FAMILY(pfx, V, T, xor, xor, )                                               \
	__ATOMIC_RETURN_FAMILY(pfx, V, T, add, +)                                                  \
	__ATOMIC_RETURN_FAMILY(pfx, V, T, sub, -)                                                  \
	__ATOMIC_XCHG_FAMILY(pfx, V, T, , xchg, cmpxchg, try_cmpxchg)                              \
	__ATOMIC_XCHG_FAMILY(pfx, V, T, _relaxed, xchg_relaxed, cmpxchg_relaxed,                   \
			     try_cmpxchg_relaxed)                                                  \
	__ATOMIC_XCHG_FAMILY(pfx, V, T, _acquire, xchg_acquire, cmpxchg_acquire,                   \
			     try_cmpxchg_acquire)                                                  \
	__ATOMIC_XCHG_FAMILY(pfx, V, T, _release, xchg_release, cmpxchg_release,                   \
			     try_cmpxchg_release)                                                  \
	static __always_inline void pfx##_inc(V *v) { pfx##_add(1, v); }                           \
	static __always_inline void pfx##_dec(V *v) { pfx##_sub(1, v); }                           \
	static __always_inline T pfx##_inc_return(V *v) { return pfx##_add_return(1, v); }         \
	static __always_inline T pfx##_dec_return(V *v) { return pfx##_sub_return(1, v); }         \
	static __always_inline T pfx##_inc_return_relaxed(V *v) { return pfx##_add_return_relaxed(1, v); } \
	static __always_inline T pfx##_dec_return_relaxed(V *v) { return pfx##_sub_return_relaxed(1, v); } \
	static __always_inline T pfx##_fetch_inc(V *v) { return pfx##_fetch_add(1, v); }           \
	static __always_inline T pfx##_fetch_dec(V *v) { return pfx##_fetch_sub(1, v); }           \
	static __always_inline bool pfx##_dec_and_test(V *v) { return pfx##_dec_return(v) == 0; }  \
	static __always_inline bool pfx##_inc_and_test(V *v) { return pfx##_inc_return(v) == 0; }  \
	static __always_inline bool pfx##_sub_and_test(T i, V *v) { return pfx##_sub_return(i, v) == 0; } \
	static __always_inline bool pfx##_add_negative(T i, V *v) { return pfx##_add_return(i, v) < 0; } \
	/* Adds a unless the value is u; true when it added. */                                    \
	static __always_inline bool pfx##_add_unless(V *v, T a, T u)                               \
	{                                                                                          \
		T c = pfx##_read(v);                                                               \
		do {                                                                               \
			if (unlikely(c == u))                                                      \
				return false;                                                      \
		} while (!pfx##_try_cmpxchg(v, &c, (T)((u32)c + (u32)a)));                         \
		return true;                                                                       \
	}                                                                                          \
	static __always_inline bool pfx##_inc_not_zero(V *v) { return pfx##_add_unless(v, 1, 0); } \
	/* Decrements unless that would go below 0; returns the value it would give. */            \
	static __always_inline T pfx##_dec_if_positive(V *v)                                       \
	{                                                                                          \
		T c = pfx##_read(v);                                                               \
		T d;                                                                               \
		do {                                                                               \
			d = (T)((u32)c - 1);                                                       \
			if (unlikely(d < 0))                                                       \
				break;                                                             \
		} while (!pfx##_try_cmpxchg(v, &c, d));                                            \
		return d;                                                                          \
	}

__ATOMIC_TYPE(atomic, atomic_t, int)
__ATOMIC_TYPE(atomic_long, atomic_long_t, long)

#undef __ATOMIC_TYPE
#undef __ATOMIC_XCHG_FAMILY
#undef __ATOMIC_RETURN_FAMILY
#undef __ATOMIC_FETCH_FAMILY

/* Spin until the counter satisfies cond_expr (reading it as VAL). */
#define atomic_cond_read_relaxed(v, c)      smp_cond_load_relaxed(&(v)->counter, (c))
#define atomic_cond_read_acquire(v, c)      smp_cond_load_acquire(&(v)->counter, (c))
#define atomic_long_cond_read_relaxed(v, c) smp_cond_load_relaxed(&(v)->counter, (c))
#define atomic_long_cond_read_acquire(v, c) smp_cond_load_acquire(&(v)->counter, (c))

