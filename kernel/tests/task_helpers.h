/*
 * Waiting for another task in the process-core tests. The waiter gives the
 * processor up between looks, so the task it waits for can run even with
 * one CPU and no tick.
 */
#pragma once

#include <vorix/sched.h>

namespace ktest_tasks {

/* Until the task sleeps in `state`, off every run queue. */
inline bool wait_until_sleeping(struct task_struct *k, unsigned int state)
{
	for (int i = 0; i < 100000; i++) {
		if (READ_ONCE(k->__state) == state && !READ_ONCE(k->on_rq))
			return true;
		schedule();
	}
	return false;
}

/* Until an exiting task's last switch is over: by then it has been
 * released from the process tree. */
inline bool wait_until_dead(struct task_struct *k)
{
	for (int i = 0; i < 100000; i++) {
		if (READ_ONCE(k->__state) == TASK_DEAD && !READ_ONCE(k->on_rq) &&
		    !READ_ONCE(k->on_cpu))
			return true;
		schedule();
	}
	return false;
}

} // namespace ktest_tasks
