/*
 * Weak stand-ins for what the signal code calls of exit,
 * wait, core dumps and CPU-time accounting. Each real owner's definition
 * replaces its entry here.
 */
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>

#include "signal_standin.h"

extern "C" {

/* CALL SITE: exit's orphaned-process-group test; without process groups
 * of user programs no group is orphaned. */
__weak int is_current_pgrp_orphaned(void)
{
	return 0;
}

/* CALL SITE: wait's __wake_up_parent; nothing can wait for a child before
 * the wait calls exist. */
__weak void __wake_up_parent(struct task_struct *, struct task_struct *) {}

/* CALL SITE: the core-dump engine; without it a coredump-class signal
 * kills the group without a dump. */
__weak void do_coredump(const struct kernel_siginfo *) {}

/* CALL SITE: CPU-time accounting's task_cputime. */
__weak void task_cputime(struct task_struct *, u64 *utime, u64 *stime)
{
	*utime = 0;
	*stime = 0;
}

} // extern "C"

extern "C" {

/* CALL SITE: exit's do_group_exit. Nothing can take a fatal signal before
 * exit exists: user programs do not run yet, and kernel threads take their
 * allowed signals themselves. */
__weak __noreturn void do_group_exit(int exit_code)
{
	panic("do_group_exit(%#x) for '%s': task exit is not built yet", exit_code, current->comm);
}

} // extern "C"
