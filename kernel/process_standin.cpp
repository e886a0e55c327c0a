/*
 * Weak stand-ins for the scheduler's part of task creation, until the
 * scheduler lands; its definitions replace these.
 *
 * Without a scheduler a new task can be made and linked into the process
 * tree but never run.
 */
#include <vorix/bug.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

extern "C" {

/* CALL SITE: the scheduler's sched_fork: priority, class and CPU. */
__weak int sched_fork(unsigned long, struct task_struct *p)
{
	WRITE_ONCE(p->__state, TASK_NEW);
	return 0;
}

/* CALL SITE: the scheduler's sched_cgroup_fork. */
__weak void sched_cgroup_fork(struct task_struct *, struct kernel_clone_args *) {}

/* CALL SITE: the scheduler's sched_post_fork. */
__weak void sched_post_fork(struct task_struct *) {}

/* CALL SITE: the scheduler's wake_up_new_task. */
__weak void wake_up_new_task(struct task_struct *p)
{
	WARN_ONCE(1, "wake_up_new_task: no scheduler yet, '%s' cannot run\n", p->comm);
}

/* CALL SITE: the scheduler's init_idle. */
__weak void init_idle(struct task_struct *idle, int)
{
	idle->flags |= PF_IDLE;
}

} // extern "C"
