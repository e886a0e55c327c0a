/*
 * rcuwait: one task waits for a condition; wakers find it through an
 * RCU-protected pointer, so a waker never touches a task that has left.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>

struct rcuwait {
	struct task_struct __rcu *task; /* the waiter, or null */
};

#define __RCUWAIT_INITIALIZER(name) { .task = nullptr }

static inline void rcuwait_init(struct rcuwait *w)
{
	w->task = nullptr;
}

static inline bool rcuwait_active(struct rcuwait *w)
{
	return !!rcu_access_pointer(w->task);
}

/* Wakes the waiter, if any; true when one was woken. */
EXTERN_C int rcuwait_wake_up(struct rcuwait *w);
/* Ends a wait: no waiter, the task running. */
EXTERN_C void finish_rcuwait(struct rcuwait *w);

static inline void prepare_to_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, current);
}

/* Sleeps in `state` until cond holds (checked after each wake-up). */
#define rcuwait_wait_event(w, condition, state)                        \
	({                                                             \
		int __ret = 0;                                         \
		prepare_to_rcuwait(w);                                 \
		for (;;) {                                             \
			set_current_state(state);                      \
			if (condition)                                 \
				break;                                 \
			schedule();                                    \
		}                                                      \
		finish_rcuwait(w);                                     \
		__ret;                                                 \
	})
