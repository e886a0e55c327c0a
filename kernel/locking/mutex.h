/* Mutex internals shared by the mutex and wound/wait code. */
#pragma once

#include <vorix/list.h>

struct task_struct;
struct ww_acquire_ctx;

/* One sleeping contender; lives on its stack while it waits. */
struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	struct ww_acquire_ctx *ww_ctx; /* null for plain waiters */
};
