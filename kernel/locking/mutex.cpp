/*
 * Mutexes and wound/wait mutexes.
 *
 * The fast paths are one compare-and-exchange of the owner word: 0 -> the
 * current task to lock, the current task -> 0 to unlock. Anything else (a
 * held lock, or flags on the word) goes to a slow path under wait_lock.
 *
 * Fairness: waiters queue FIFO and are woken one at a time from the head.
 * A task arriving while the lock is free may still take it before the
 * woken first waiter; a first waiter that loses such a race sets
 * MUTEX_FLAG_HANDOFF, and the next unlock then hands the lock straight to
 * it (MUTEX_FLAG_PICKUP), so late arrivals fail until it picks it up.
 *
 * Preemption stays disabled across the whole slow path except inside
 * schedule_preempt_disabled, so a waiter is never preempted between
 * deciding to sleep and sleeping.
 */
#include "mutex.h"
#include "ww_mutex.h"

#include <trace/events/lock.h>
#include <vorix/errno.h>
#include <vorix/instruction_pointer.h>
#include <vorix/mutex.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/wake_q.h>
#include <vorix/spinlock.h>
#include <vorix/ww_mutex.h>

namespace {

inline unsigned long __owner_flags(unsigned long owner)
{
	return owner & MUTEX_FLAGS;
}

inline unsigned long curr_word()
{
	return reinterpret_cast<unsigned long>(current);
}

/*
 * One step of the trylock rule. Returns true when the current task now
 * owns the lock. With `handoff` (the caller is the first waiter) a held
 * lock gets MUTEX_FLAG_HANDOFF instead, which still returns false.
 */
bool __mutex_trylock_or_handoff(struct mutex *lock, bool handoff)
{
	const unsigned long curr = curr_word();
	long owner = atomic_long_read(&lock->owner);

	for (;;) {
		unsigned long flags = __owner_flags(owner);
		unsigned long task = static_cast<unsigned long>(owner) & ~MUTEX_FLAGS;
		bool acquire = true;

		if (task) {
			if (flags & MUTEX_FLAG_PICKUP) {
				/* Handed over: only the task it went to takes it. */
				if (task != curr)
					return false;
				flags &= ~MUTEX_FLAG_PICKUP;
			} else if (handoff) {
				if (flags & MUTEX_FLAG_HANDOFF)
					return false;
				flags |= MUTEX_FLAG_HANDOFF;
				acquire = false;
			} else {
				return false;
			}
		} else {
			task = curr;
		}

		if (atomic_long_try_cmpxchg_acquire(&lock->owner, &owner, static_cast<long>(task | flags)))
			return acquire;
	}
}

inline bool __mutex_trylock(struct mutex *lock)
{
	return __mutex_trylock_or_handoff(lock, false);
}

inline bool __mutex_trylock_fast(struct mutex *lock)
{
	long zero = 0;
	return atomic_long_try_cmpxchg_acquire(&lock->owner, &zero, static_cast<long>(curr_word()));
}

inline bool __mutex_unlock_fast(struct mutex *lock)
{
	long curr = static_cast<long>(curr_word());
	return atomic_long_try_cmpxchg_release(&lock->owner, &curr, 0L);
}

/* wait_lock held. The last waiter to leave takes every flag with it. */
void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter) REQUIRES(&lock->wait_lock)
{
	list_del(&waiter->list);
	if (likely(list_empty(&lock->wait_list)))
		__mutex_clear_flag(lock, MUTEX_FLAGS);
}

/*
 * Gives the lock to `task` (the first waiter), which takes it with its next
 * trylock; with no task, only the waiters flag stays. The caller is the
 * owner that saw MUTEX_FLAG_HANDOFF, so nobody else changes the task part.
 */
void __mutex_handoff(struct mutex *lock, struct task_struct *task)
{
	long owner = atomic_long_read(&lock->owner);

	for (;;) {
		unsigned long nw = static_cast<unsigned long>(owner) & MUTEX_FLAG_WAITERS;
		nw |= reinterpret_cast<unsigned long>(task);
		if (task)
			nw |= MUTEX_FLAG_PICKUP;
		if (atomic_long_try_cmpxchg_release(&lock->owner, &owner, static_cast<long>(nw)))
			break;
	}
}

/*
 * The slow path: wait in `state` until the lock is ours or the wait is
 * abandoned. With a ww context the wound/wait rules decide the queue
 * position and may end the wait with -EDEADLK.
 */
int __mutex_lock_common(struct mutex *lock, unsigned int state, struct ww_acquire_ctx *ww_ctx)
{
	struct ww_mutex *ww = nullptr;
	struct mutex_waiter waiter;
	int ret;

	if (ww_ctx) {
		ww = container_of(lock, struct ww_mutex, base);
		if (unlikely(ww_ctx == READ_ONCE(ww->ctx)))
			return -EALREADY;
		/* A context that holds nothing may forget an old wound. */
		if (ww_ctx->acquired == 0)
			ww_ctx->wounded = 0;
	}

	preempt_disable();
	trace_contention_begin(lock, LCB_F_MUTEX | LCB_F_SPIN);

	if (__mutex_trylock(lock)) {
		if (ww_ctx)
			ww_mutex_set_context_fastpath(ww, ww_ctx);
		trace_contention_end(lock, 0);
		preempt_enable();
		return 0;
	}

	raw_spin_lock(&lock->wait_lock);
	if (__mutex_trylock(lock)) {
		if (ww_ctx)
			__ww_mutex_check_waiters(lock, ww_ctx);
		goto skip_wait;
	}

	waiter.task = current;
	waiter.ww_ctx = ww_ctx;
	if (!ww_ctx) {
		__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	} else {
		ret = __ww_mutex_add_waiter(&waiter, lock, ww_ctx);
		if (ret)
			goto err_early_kill;
	}

	set_current_state(state);
	trace_contention_begin(lock, LCB_F_MUTEX);
	for (;;) {
		bool first;

		/* A hand-off (pick-up) to us is taken here too. */
		if (__mutex_trylock(lock))
			goto acquired;

		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			goto err;
		}

		if (ww_ctx) {
			ret = __ww_mutex_check_kill(lock, &waiter, ww_ctx);
			if (ret)
				goto err;
		}

		raw_spin_unlock(&lock->wait_lock);
		schedule_preempt_disabled();

		first = __mutex_waiter_is_first(lock, &waiter);
		set_current_state(state);

		/* The first waiter asks for a hand-off if the lock is held. */
		if (__mutex_trylock_or_handoff(lock, first))
			break;

		if (first) {
			/* No spinning on the owner in this system: the spin phase
			 * is empty, but it is still reported. */
			trace_contention_begin(lock, LCB_F_MUTEX | LCB_F_SPIN);
			trace_contention_begin(lock, LCB_F_MUTEX);
		}

		raw_spin_lock(&lock->wait_lock);
	}
	raw_spin_lock(&lock->wait_lock);
acquired:
	__set_current_state(TASK_RUNNING);

	if (ww_ctx) {
		/* Wound-wait: a waiter we overtook may have to wound us. */
		if (!ww_ctx->is_wait_die && !__mutex_waiter_is_first(lock, &waiter))
			__ww_mutex_check_waiters(lock, ww_ctx);
	}

	__mutex_remove_waiter(lock, &waiter);

skip_wait:
	trace_contention_end(lock, 0);
	if (ww_ctx)
		ww_mutex_lock_acquired(ww, ww_ctx);
	raw_spin_unlock(&lock->wait_lock);
	preempt_enable();
	return 0;

err:
	__set_current_state(TASK_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
err_early_kill:
	trace_contention_end(lock, ret);
	raw_spin_unlock(&lock->wait_lock);
	preempt_enable();
	return ret;
}

noinline void __mutex_lock_slowpath(struct mutex *lock)
{
	(void)__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE, nullptr);
}

noinline int __mutex_lock_interruptible_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_INTERRUPTIBLE, nullptr);
}

noinline int __mutex_lock_killable_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_KILLABLE, nullptr);
}

/*
 * Releases the lock (or, with MUTEX_FLAG_HANDOFF, gives it to the first
 * waiter) and wakes the first waiter, outside wait_lock.
 */
noinline void __mutex_unlock_slowpath(struct mutex *lock)
{
	struct task_struct *next = nullptr;
	DEFINE_WAKE_Q(wake_q);
	long owner = atomic_long_read(&lock->owner);

	for (;;) {
		if (owner & MUTEX_FLAG_HANDOFF)
			break;
		if (atomic_long_try_cmpxchg_release(&lock->owner, &owner,
						    static_cast<long>(__owner_flags(owner)))) {
			if (owner & MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	raw_spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->wait_list, struct mutex_waiter, list);
		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if (owner & MUTEX_FLAG_HANDOFF)
		__mutex_handoff(lock, next);
	raw_spin_unlock(&lock->wait_lock);

	wake_up_q(&wake_q);
}

} // namespace

/*
 * The primitives take and drop the owner word, not a lock the thread-safety
 * analysis can follow: they tell it what they did through __acquire and
 * __release once the word says so. The paths below them are not annotated.
 */
extern "C" {

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
}

bool mutex_is_locked(struct mutex *lock)
{
	return __mutex_owner(lock) != nullptr;
}

void mutex_lock(struct mutex *lock)
{
	if (!__mutex_trylock_fast(lock))
		__mutex_lock_slowpath(lock);
	__acquire(lock);
}

int mutex_lock_interruptible(struct mutex *lock)
{
	int ret = 0;

	if (!__mutex_trylock_fast(lock))
		ret = __mutex_lock_interruptible_slowpath(lock);
	if (!ret)
		__acquire(lock);
	return ret;
}

int mutex_lock_killable(struct mutex *lock)
{
	int ret = 0;

	if (!__mutex_trylock_fast(lock))
		ret = __mutex_lock_killable_slowpath(lock);
	if (!ret)
		__acquire(lock);
	return ret;
}

void mutex_lock_io(struct mutex *lock)
{
	int token = io_schedule_prepare();
	mutex_lock(lock);
	io_schedule_finish(token);
}

int mutex_trylock(struct mutex *lock)
{
	if (!__mutex_trylock(lock))
		return 0;
	__acquire(lock);
	return 1;
}

void mutex_unlock(struct mutex *lock)
{
	__release(lock);
	if (__mutex_unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	/* Not the last reference: no lock needed. */
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		/* Someone took a reference meanwhile. */
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}

void ww_acquire_init(struct ww_acquire_ctx *ctx, struct ww_class *ww_class)
{
	ctx->task = current;
	ctx->stamp = static_cast<unsigned long>(atomic_long_inc_return_relaxed(&ww_class->stamp));
	ctx->acquired = 0;
	ctx->wounded = 0;
	ctx->is_wait_die = static_cast<unsigned short>(ww_class->is_wait_die);
}

int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx)
			ww_mutex_set_context_fastpath(lock, ctx);
		__acquire(lock);
		return 0;
	}
	int ret = __mutex_lock_common(&lock->base, TASK_UNINTERRUPTIBLE, ctx);
	if (!ret)
		__acquire(lock);
	return ret;
}

int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx)
			ww_mutex_set_context_fastpath(lock, ctx);
		__acquire(lock);
		return 0;
	}
	int ret = __mutex_lock_common(&lock->base, TASK_INTERRUPTIBLE, ctx);
	if (!ret)
		__acquire(lock);
	return ret;
}

/* The base mutex, which to the analysis is the ww_mutex it belongs to. */
static inline struct mutex *ww_mutex_base(struct ww_mutex *lock) RETURN_CAPABILITY(lock)
{
	return &lock->base;
}

int ww_mutex_trylock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	if (!ctx)
		return mutex_trylock(ww_mutex_base(lock));

	if (ctx->acquired == 0)
		ctx->wounded = 0;

	if (__mutex_trylock(&lock->base)) {
		ww_mutex_set_context_fastpath(lock, ctx);
		__acquire(lock);
		return 1;
	}
	return 0;
}

void ww_mutex_unlock(struct ww_mutex *lock)
{
	struct ww_acquire_ctx *ctx = lock->ctx;

	if (ctx) {
		if (ctx->acquired > 0)
			ctx->acquired--;
		lock->ctx = nullptr;
	}
	mutex_unlock(ww_mutex_base(lock));
}

} // extern "C"
