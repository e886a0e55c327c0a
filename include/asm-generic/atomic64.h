/*
 * 64-bit counters for processors whose load-linked/store-conditional covers
 * only 32-bit words: every operation, reads included, runs under one of a
 * few spinlocks chosen by hashing the counter's address (lib/atomic64.cpp).
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

typedef struct {
	s64 counter; /* big-endian: the high word first */
} atomic64_t;

#define ATOMIC64_INIT(i) { (i) }

static_assert(sizeof(atomic64_t) == 8);

EXTERN_C s64 generic_atomic64_read(const atomic64_t *v);
EXTERN_C void generic_atomic64_set(atomic64_t *v, s64 i);
EXTERN_C void generic_atomic64_add(s64 a, atomic64_t *v);
EXTERN_C void generic_atomic64_sub(s64 a, atomic64_t *v);
EXTERN_C void generic_atomic64_and(s64 a, atomic64_t *v);
EXTERN_C void generic_atomic64_or(s64 a, atomic64_t *v);
EXTERN_C void generic_atomic64_xor(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_add_return(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_sub_return(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_fetch_add(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_fetch_sub(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_fetch_and(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_fetch_or(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_fetch_xor(s64 a, atomic64_t *v);
EXTERN_C s64 generic_atomic64_dec_if_positive(atomic64_t *v);
EXTERN_C s64 generic_atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n);
EXTERN_C s64 generic_atomic64_xchg(atomic64_t *v, s64 n);
EXTERN_C s64 generic_atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u);

static inline s64 atomic64_read(const atomic64_t *v) { return generic_atomic64_read(v); }
static inline void atomic64_set(atomic64_t *v, s64 i) { generic_atomic64_set(v, i); }
static inline void atomic64_add(s64 a, atomic64_t *v) { generic_atomic64_add(a, v); }
static inline void atomic64_sub(s64 a, atomic64_t *v) { generic_atomic64_sub(a, v); }
static inline void atomic64_inc(atomic64_t *v) { generic_atomic64_add(1, v); }
static inline void atomic64_dec(atomic64_t *v) { generic_atomic64_sub(1, v); }
static inline void atomic64_and(s64 a, atomic64_t *v) { generic_atomic64_and(a, v); }
static inline void atomic64_or(s64 a, atomic64_t *v) { generic_atomic64_or(a, v); }
static inline void atomic64_xor(s64 a, atomic64_t *v) { generic_atomic64_xor(a, v); }
static inline s64 atomic64_add_return(s64 a, atomic64_t *v) { return generic_atomic64_add_return(a, v); }
static inline s64 atomic64_sub_return(s64 a, atomic64_t *v) { return generic_atomic64_sub_return(a, v); }
static inline s64 atomic64_inc_return(atomic64_t *v) { return generic_atomic64_add_return(1, v); }
static inline s64 atomic64_dec_return(atomic64_t *v) { return generic_atomic64_sub_return(1, v); }
static inline s64 atomic64_fetch_add(s64 a, atomic64_t *v) { return generic_atomic64_fetch_add(a, v); }
static inline s64 atomic64_fetch_sub(s64 a, atomic64_t *v) { return generic_atomic64_fetch_sub(a, v); }
static inline s64 atomic64_fetch_and(s64 a, atomic64_t *v) { return generic_atomic64_fetch_and(a, v); }
static inline s64 atomic64_fetch_or(s64 a, atomic64_t *v) { return generic_atomic64_fetch_or(a, v); }
static inline s64 atomic64_fetch_xor(s64 a, atomic64_t *v) { return generic_atomic64_fetch_xor(a, v); }
static inline s64 atomic64_dec_if_positive(atomic64_t *v) { return generic_atomic64_dec_if_positive(v); }
static inline s64 atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n) { return generic_atomic64_cmpxchg(v, o, n); }
static inline s64 atomic64_xchg(atomic64_t *v, s64 n) { return generic_atomic64_xchg(v, n); }
static inline s64 atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u)
{
	return generic_atomic64_fetch_add_unless(v, a, u);
}
static inline bool atomic64_add_unless(atomic64_t *v, s64 a, s64 u) { return atomic64_fetch_add_unless(v, a, u) != u; }
static inline bool atomic64_inc_not_zero(atomic64_t *v) { return atomic64_add_unless(v, 1, 0); }
static inline bool atomic64_dec_and_test(atomic64_t *v) { return atomic64_dec_return(v) == 0; }
static inline bool atomic64_try_cmpxchg(atomic64_t *v, s64 *o, s64 n)
{
	s64 r = atomic64_cmpxchg(v, *o, n);
	if (r == *o)
		return true;
	*o = r;
	return false;
}
