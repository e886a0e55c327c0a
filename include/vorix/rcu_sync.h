/*
 * RCU-sync: a switch that tells readers whether their fast path is safe,
 * and lets writers coming in a row share one grace period.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/wait.h>

struct rcu_sync {
	int gp_state; /* gp_wait.lock */
	int gp_count; /* writers between enter and exit; gp_wait.lock */
	wait_queue_head_t gp_wait;
	struct rcu_head cb_head;
};

enum { GP_IDLE = 0, GP_ENTER, GP_PASSED, GP_EXIT, GP_REPLAY };

#define __RCU_SYNC_INITIALIZER(name) \
	{ .gp_state = 0, .gp_count = 0, .gp_wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.gp_wait), .cb_head = {} }

/* Readers may use their fast path. */
static inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state);
}

EXTERN_C void rcu_sync_init(struct rcu_sync *rsp);
EXTERN_C void rcu_sync_enter_start(struct rcu_sync *rsp);
EXTERN_C void rcu_sync_enter(struct rcu_sync *rsp);
EXTERN_C void rcu_sync_exit(struct rcu_sync *rsp);
EXTERN_C void rcu_sync_dtor(struct rcu_sync *rsp);
EXTERN_C void rcu_sync_func(struct rcu_head *rhp);
