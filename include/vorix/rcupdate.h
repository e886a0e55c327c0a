/*
 * Read-copy-update: read-side sections, pointer publication and grace
 * periods.
 *
 * Stand-in form until RCU itself exists ("RCU not yet started"), right on
 * one processor: a read-side section disables preemption, so no reader is
 * ever switched out inside one. A task that may wait for a grace period is
 * therefore outside every read-side section of this CPU, and one has
 * always elapsed when it asks (synchronize_rcu returns at once). call_rcu
 * queues its callback, which runs after this CPU's next quiescent state: a
 * context switch or a pass of the idle loop (kernel/rcu/rcu_standin.cpp).
 * Publication uses release ordering so that the same code stays right
 * when the real implementation replaces these bodies.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/preempt.h>
#include <vorix/types.h>

#ifndef __rcu
#define __rcu
#endif

static inline void __rcu_read_lock(void) { preempt_disable(); }
static inline void __rcu_read_unlock(void) { preempt_enable(); }
static inline void rcu_read_lock(void) { __rcu_read_lock(); }
static inline void rcu_read_unlock(void) { __rcu_read_unlock(); }
static inline void rcu_read_lock_sched(void) { preempt_disable(); }
static inline void rcu_read_unlock_sched(void) { preempt_enable(); }

/* MIPS32 keeps dependent loads in order, so a plain single load suffices. */
#define rcu_dereference(p)                 READ_ONCE(p)
#define rcu_dereference_raw(p)             READ_ONCE(p)
#define rcu_access_pointer(p)              READ_ONCE(p)
#define rcu_dereference_protected(p, cond) (p)

#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (__typeof__(p))(v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v)   WRITE_ONCE(p, (__typeof__(p))(v))

static inline void synchronize_rcu(void) { barrier(); }
static inline void synchronize_rcu_expedited(void) { barrier(); }

typedef void (*rcu_callback_t)(struct rcu_head *head);

/* Runs func(head) after a grace period. */
EXTERN_C void call_rcu(struct rcu_head *head, rcu_callback_t func);
#define call_rcu_hurry(head, func) call_rcu((head), (func))
/* Waits until every callback queued before the call has run. */
EXTERN_C void rcu_barrier(void);
