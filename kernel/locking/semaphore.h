/* The counting semaphore's waiter record, shared with the tests. */
#pragma once

#include <vorix/list.h>

struct task_struct;

/* One sleeping task; lives on its stack while it waits. */
struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up; /* set by up() when it passes its unit to this waiter */
};
