/*
 * Read-copy-update: read-side sections, pointer publication and grace
 * periods.
 *
 * Start-up form for one processor without preemption: a reader cannot be
 * interrupted by an updater that waits, so a read-side section needs no
 * bookkeeping and a grace period has always elapsed by the time an updater
 * asks. Publication still uses release ordering so that the same code stays
 * right when the real implementation replaces these bodies.
 */
#pragma once

#include <vorix/compiler.h>

#ifndef __rcu
#define __rcu
#endif

static inline void rcu_read_lock(void) { barrier(); }
static inline void rcu_read_unlock(void) { barrier(); }
static inline void __rcu_read_lock(void) { barrier(); }
static inline void __rcu_read_unlock(void) { barrier(); }

/* MIPS32 keeps dependent loads in order, so a plain single load suffices. */
#define rcu_dereference(p)                 READ_ONCE(p)
#define rcu_dereference_raw(p)             READ_ONCE(p)
#define rcu_access_pointer(p)              READ_ONCE(p)
#define rcu_dereference_protected(p, cond) (p)

#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (__typeof__(p))(v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v)   WRITE_ONCE(p, (__typeof__(p))(v))

static inline void synchronize_rcu(void) { barrier(); }
static inline void synchronize_rcu_expedited(void) { barrier(); }
