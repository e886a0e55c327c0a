/*
 * RCU-friendly reference counts. The stored value is the number of
 * references minus one; read as unsigned it falls into zones:
 *   0x00000000..0x7fffffff  live (value + 1 references)
 *   0x80000000..0xbfffffff  saturated: leaked for good, pinned to 0xa0000000
 *   0xc0000000..0xfffffffe  released or dead: gets fail, pinned to 0xe0000000
 *   0xffffffff              no reference, until the last put marks it dead
 * The zones are wide so that racing gets and puts on the fast path, which
 * only add and subtract, cannot carry a count from one zone into the next.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/preempt.h>

typedef struct {
	atomic_t refcnt;
} rcuref_t;

#define RCUREF_ONEREF    0x00000000U
#define RCUREF_MAXREF    0x7FFFFFFFU
#define RCUREF_SATURATED 0xA0000000U
#define RCUREF_RELEASED  0xC0000000U
#define RCUREF_DEAD      0xE0000000U
#define RCUREF_NOREF     0xFFFFFFFFU

#define RCUREF_INIT(i) { .refcnt = ATOMIC_INIT((int)((i) - 1)) }

static inline void rcuref_init(rcuref_t *ref, unsigned int cnt) { atomic_set(&ref->refcnt, (int)(cnt - 1)); }

static inline unsigned int rcuref_read(rcuref_t *ref)
{
	unsigned int c = atomic_read(&ref->refcnt);
	return c >= RCUREF_RELEASED ? 0 : c + 1;
}

EXTERN_C bool rcuref_get_slowpath(rcuref_t *ref);
EXTERN_C bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt);

/* Fails once the last reference is gone. Never locks, never disables preemption. */
[[nodiscard]] static inline bool rcuref_get(rcuref_t *ref)
{
	if (likely(atomic_add_return_relaxed(1, &ref->refcnt) >= 0))
		return true;
	return rcuref_get_slowpath(ref);
}

[[nodiscard]] static __always_inline bool __rcuref_put(rcuref_t *ref)
{
	int cnt = atomic_sub_return_release(1, &ref->refcnt);
	if (likely(cnt >= 0))
		return false;
	return rcuref_put_slowpath(ref, (unsigned int)cnt);
}

/* True when the last reference is gone: free after a grace period. Preemption
 * is off from the decrement to the end of the slow path, so the slow path
 * cannot be delayed long enough for the fast paths to wrap a zone. */
[[nodiscard]] static inline bool rcuref_put(rcuref_t *ref)
{
	preempt_disable();
	bool released = __rcuref_put(ref);
	preempt_enable();
	return released;
}
