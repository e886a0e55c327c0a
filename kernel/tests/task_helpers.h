/*
 * Waiting for another task in the process-core tests. The waiter gives the
 * processor up between looks, so the task it waits for can run even with
 * one CPU and no tick.
 */
#pragma once

#include <vorix/completion.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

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

/*
 * Until no task is part way through its exit. A thread an earlier test
 * stopped has finished with its creator once kthread_stop returns, but it
 * is released from the process tree only when it next runs; the global
 * thread, process and per-user counts a test compares before and after
 * must not move under it for that. A zombie waits for its parent, not for
 * the processor, so it does not count as on its way.
 */
inline bool wait_for_exiting_tasks(void)
{
	for (int i = 0; i < 100000; i++) {
		struct task_struct *g, *p;
		bool busy = false;

		rcu_read_lock();
		read_lock(&tasklist_lock);
		for_each_process(g) {
			for_each_thread(g, p) {
				if ((READ_ONCE(p->flags) & PF_EXITING) &&
				    READ_ONCE(p->exit_state) != EXIT_ZOMBIE)
					busy = true;
			}
		}
		read_unlock(&tasklist_lock);
		rcu_read_unlock();
		if (!busy)
			return true;
		schedule();
	}
	return false;
}

/* Stops a kernel thread and waits until it is released, so that nothing
 * of it is left to change the counts the next case reads. */
inline int stop_until_released(struct task_struct *k)
{
	get_task_struct(k);
	int ret = kthread_stop(k);
	wait_until_dead(k);
	put_task_struct(k);
	return ret;
}

/*
 * Runs fn(data) in a kernel thread made through kthreadd (which reaps its
 * children at their exit) until the thread completes `done`; then stops it
 * and waits until it is released. The thread's result, or the creation
 * error.
 */
inline int run_kthread_until(int (*fn)(void *), void *data, const char *name,
			     struct completion *done)
{
	struct task_struct *k = kthread_create(fn, data, "%s", name);

	if (IS_ERR(k))
		return static_cast<int>(PTR_ERR(k));
	/* Held from before its first run: it may be gone by the time it is
	 * stopped. */
	get_task_struct(k);
	wake_up_process(k);
	wait_for_completion(done);
	int ret = stop_until_released(k);
	put_task_struct(k);
	return ret;
}

/* One write to an integer control and what it must give: the handler's
 * result, and the value stored (-1: left as it was). */
struct int_control_write {
	const char *text;
	int ret;
	int stored;
};

/* Writes each text as the file layer would, the variable holding `start`
 * before each; the variable gets its own value back afterwards. */
template <size_t N>
void check_int_control_writes(ktest *t, const struct ctl_table *row, int *var, int start,
			      const int_control_write (&writes)[N])
{
	int saved = *var;

	for (const auto &w : writes) {
		char buf[32];
		size_t len = strlen(w.text);
		loff_t pos = 0;

		*var = start;
		strlcpy(buf, w.text, sizeof(buf));
		int ret = row->proc_handler(row, 1, buf, &len, &pos);
		int stored = *var;
		*var = saved;
		if (ret != w.ret || stored != (w.stored < 0 ? start : w.stored))
			ktest_fail(t, __FILE__, __LINE__, "%s: write %s returned %d, stored %d",
				   row->procname, w.text, ret, stored);
	}
}

} // namespace ktest_tasks
