/* Mutex internals shared by the mutex and wound/wait code. */
#pragma once

#include <vorix/atomic.h>
#include <vorix/list.h>
#include <vorix/mutex.h>

struct task_struct;
struct ww_acquire_ctx;

/* One sleeping contender; lives on its stack while it waits. */
struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	struct ww_acquire_ctx *ww_ctx; /* null for plain waiters */
};

inline void __mutex_set_flag(struct mutex *lock, unsigned long flag)
{
	atomic_long_or(static_cast<long>(flag), &lock->owner);
}

inline void __mutex_clear_flag(struct mutex *lock, unsigned long flag)
{
	atomic_long_andnot(static_cast<long>(flag), &lock->owner);
}

inline bool __mutex_waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter)
{
	return list_first_entry(&lock->wait_list, struct mutex_waiter, list) == waiter;
}

/* Inserts before `list` (the tail when it is the head). */
inline void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *list)
	REQUIRES(&lock->wait_lock)
{
	list_add_tail(&waiter->list, list);
	if (__mutex_waiter_is_first(lock, waiter))
		__mutex_set_flag(lock, MUTEX_FLAG_WAITERS);
}
