/*
 * The wound/wait rules, used by the mutex slow path.
 *
 * Every function that walks or changes wait_list runs with wait_lock held.
 */
#pragma once

#include "mutex.h"

#include <asm/barrier.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>
#include <vorix/ww_mutex.h>

namespace {

/* a is younger than b: its ticket is later. */
inline bool __ww_ctx_less(struct ww_acquire_ctx *a, struct ww_acquire_ctx *b)
{
	return static_cast<s32>(static_cast<u32>(a->stamp) - static_cast<u32>(b->stamp)) > 0;
}

inline void ww_mutex_lock_acquired(struct ww_mutex *ww, struct ww_acquire_ctx *ww_ctx)
{
	ww->ctx = ww_ctx;
	ww_ctx->acquired++;
}

/* Backing off is needed only by a context that holds something to give up. */
inline int __ww_mutex_kill(struct mutex *lock, struct ww_acquire_ctx *ww_ctx)
{
	if (ww_ctx->acquired > 0)
		return -EDEADLK;
	return 0;
}

/*
 * Wait-die: a waiter younger than ww_ctx that holds locks must die; wake
 * it so that it sees that. Returns true under wait-die (the walk stops at
 * the first context waiter), false under wound-wait.
 */
inline bool __ww_mutex_die(struct mutex *lock, struct mutex_waiter *waiter, struct ww_acquire_ctx *ww_ctx)
	REQUIRES(&lock->wait_lock)
{
	if (!ww_ctx->is_wait_die)
		return false;

	if (waiter->ww_ctx->acquired > 0 && __ww_ctx_less(waiter->ww_ctx, ww_ctx))
		wake_up_process(waiter->task);

	return true;
}

/*
 * Wound-wait: on behalf of ww_ctx, wound the holder context hold_ctx if it
 * is younger and ww_ctx holds locks (it could otherwise deadlock with the
 * holder); the holder backs off the next time it waits. Returns true when
 * it wounded.
 */
inline bool __ww_mutex_wound(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct ww_acquire_ctx *hold_ctx)
	REQUIRES(&lock->wait_lock)
{
	struct task_struct *owner = __mutex_owner(lock);

	if (!hold_ctx)
		return false;
	/* Released meanwhile: the holder will not wait again for this lock. */
	if (!owner)
		return false;

	if (ww_ctx->acquired > 0 && __ww_ctx_less(hold_ctx, ww_ctx)) {
		hold_ctx->wounded = 1;
		/* A sleeping holder must wake to notice; the current task will
		 * notice on its own. */
		if (owner != current)
			wake_up_process(owner);
		return true;
	}
	return false;
}

/*
 * The lock was just taken under ww_ctx while others wait: apply the rules
 * on their behalf, stopping at the first context waiter that settles it.
 */
inline void __ww_mutex_check_waiters(struct mutex *lock, struct ww_acquire_ctx *ww_ctx) REQUIRES(&lock->wait_lock)
{
	struct mutex_waiter *cur;

	list_for_each_entry(cur, &lock->wait_list, list) {
		if (!cur->ww_ctx)
			continue;
		if (__ww_mutex_die(lock, cur, ww_ctx) || __ww_mutex_wound(lock, cur->ww_ctx, ww_ctx))
			break;
	}
}

/* A fast-path acquisition under a context: record it, then look after any
 * waiters that queued meanwhile. */
inline void ww_mutex_set_context_fastpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	ww_mutex_lock_acquired(lock, ctx);

	/* The context is visible before we look for waiters, so a waiter that
	 * queues after this sees it and applies the rules itself. */
	smp_mb();

	if (likely(!(atomic_long_read(&lock->base.owner) & MUTEX_FLAG_WAITERS)))
		return;

	raw_spin_lock(&lock->base.wait_lock);
	__ww_mutex_check_waiters(&lock->base, ctx);
	raw_spin_unlock(&lock->base.wait_lock);
}

/* In the wait loop: must this waiter back off now? */
inline int __ww_mutex_check_kill(struct mutex *lock, struct mutex_waiter *waiter, struct ww_acquire_ctx *ctx)
	REQUIRES(&lock->wait_lock)
{
	struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);
	struct ww_acquire_ctx *hold_ctx = READ_ONCE(ww->ctx);

	if (ctx->acquired == 0)
		return 0;

	if (!ctx->is_wait_die) {
		if (ctx->wounded)
			return __ww_mutex_kill(lock, ctx);
		return 0;
	}

	if (hold_ctx && __ww_ctx_less(ctx, hold_ctx))
		return __ww_mutex_kill(lock, ctx);

	/* Any context waiter ahead of us is older: wait-die says die. */
	for (struct list_head *pos = waiter->list.prev; pos != &lock->wait_list; pos = pos->prev) {
		struct mutex_waiter *cur = list_entry(pos, struct mutex_waiter, list);
		if (cur->ww_ctx)
			return __ww_mutex_kill(lock, ctx);
	}
	return 0;
}

/*
 * Queues the waiter in stamp order among the context waiters: walking from
 * the tail, it goes in front of every younger (or equally old) context
 * waiter and behind the first older one. Plain waiters are passed over.
 * Under wait-die a context that holds locks and would wait behind an older
 * one dies at once (-EDEADLK, nothing queued).
 */
inline int __ww_mutex_add_waiter(struct mutex_waiter *waiter, struct mutex *lock, struct ww_acquire_ctx *ww_ctx)
	REQUIRES(&lock->wait_lock)
{
	struct mutex_waiter *pos = nullptr;
	bool is_wait_die = ww_ctx->is_wait_die;

	for (struct list_head *it = lock->wait_list.prev; it != &lock->wait_list; it = it->prev) {
		struct mutex_waiter *cur = list_entry(it, struct mutex_waiter, list);

		if (!cur->ww_ctx)
			continue;

		if (__ww_ctx_less(ww_ctx, cur->ww_ctx)) {
			/* cur is older: we stop behind it. */
			if (is_wait_die) {
				int ret = __ww_mutex_kill(lock, ww_ctx);
				if (ret)
					return ret;
			}
			break;
		}

		pos = cur;
		/* A younger waiter that holds locks must die now that an older
		 * context queues ahead of it. */
		__ww_mutex_die(lock, cur, ww_ctx);
	}

	__mutex_add_waiter(lock, waiter, pos ? &pos->list : &lock->wait_list);

	if (!is_wait_die) {
		struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);

		/* Our waiter is visible before we look at the holder's context,
		 * so either we see it or the holder sees us. */
		smp_mb();
		__ww_mutex_wound(lock, ww_ctx, READ_ONCE(ww->ctx));
	}
	return 0;
}

} // namespace
