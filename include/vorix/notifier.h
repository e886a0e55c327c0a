/*
 * Notifier chains: ordered lists of callbacks that an event's publisher runs
 * without knowing who joined.
 *
 * Blocks run in descending priority; equal priorities run in the order they
 * joined. A callback's result can end the walk by setting NOTIFIER_STOP_BIT.
 * The chain kinds differ only in how walkers and writers are kept apart:
 *   atomic   - walkers lock-free under RCU, writers under a spinlock with
 *              interrupts off; callbacks must not sleep.
 *   blocking - walkers and writers share a read-write semaphore; callbacks
 *              may sleep.
 *   raw      - the caller provides all exclusion.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/rcupdate.h>
#include <vorix/rwsem.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

struct notifier_block;

typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block __rcu *next; /* published with release ordering */
	int priority;                      /* higher runs earlier */
};

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block __rcu *head;
};

struct blocking_notifier_head {
	struct rw_semaphore rwsem;
	struct notifier_block __rcu *head;
};

struct raw_notifier_head {
	struct notifier_block __rcu *head;
};

#define ATOMIC_NOTIFIER_INIT(name) { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }
#define BLOCKING_NOTIFIER_INIT(name) { __RWSEM_INITIALIZER((name).rwsem), nullptr }
#define RAW_NOTIFIER_INIT(name) { nullptr }

#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = RAW_NOTIFIER_INIT(name)

static inline void ATOMIC_INIT_NOTIFIER_HEAD(struct atomic_notifier_head *nh)
{
	spin_lock_init(&nh->lock);
	nh->head = nullptr;
}
static inline void BLOCKING_INIT_NOTIFIER_HEAD(struct blocking_notifier_head *nh)
{
	init_rwsem(&nh->rwsem);
	nh->head = nullptr;
}
static inline void RAW_INIT_NOTIFIER_HEAD(struct raw_notifier_head *nh) { nh->head = nullptr; }

/* Callback results. The values are fixed: callers test them. */
#define NOTIFIER_DONE     0x0000 /* not interested */
#define NOTIFIER_OK       0x0001 /* handled, go on */
#define NOTIFIER_STOP_BIT 0x8000 /* ends the walk */
#define NOTIFIER_BAD      (NOTIFIER_STOP_BIT | 0x0002) /* refuse */
#define NOTIFIER_STOP     (NOTIFIER_OK | NOTIFIER_STOP_BIT) /* handled, call no more */

/* An error number travels as the stop bit with (1 - err): -1 is 0x8002. */
static inline int notifier_encode_error(int err)
{
	return err ? NOTIFIER_STOP_BIT | (1 - err) : NOTIFIER_OK;
}

static inline int notifier_decode_error(int ret)
{
	ret &= ~NOTIFIER_STOP_BIT;
	return ret > 1 ? 1 - ret : 0;
}

/* Core operations on a chain's head pointer; no locking of their own. */
EXTERN_C int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n,
				     bool unique_priority);
EXTERN_C int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n);
EXTERN_C int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v,
				 int nr_to_call, int *nr_calls);
EXTERN_C int notifier_call_chain_robust(struct notifier_block **nl, unsigned long val_up,
					unsigned long val_down, void *v);

EXTERN_C int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
EXTERN_C int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh,
							struct notifier_block *nb);
EXTERN_C int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
EXTERN_C int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
EXTERN_C bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh);

EXTERN_C int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
EXTERN_C int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh,
							  struct notifier_block *nb);
EXTERN_C int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
EXTERN_C int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
EXTERN_C int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
						 unsigned long val_down, void *v);

EXTERN_C int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
EXTERN_C int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
EXTERN_C int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
EXTERN_C int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
					    unsigned long val_down, void *v);
