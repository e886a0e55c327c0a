/*
 * Weak stand-ins for what the signal code calls of core dumps and the
 * scheduler. Each real owner's definition replaces its entry here.
 */
#include <vorix/kernel.h>
#include <vorix/errno.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>

#include <vorix/sched/cputime.h>

#include "signal_standin.h"

extern "C" {

/* CALL SITE: the core-dump engine; without it a coredump-class signal
 * kills the group without a dump. */
__weak void do_coredump(const struct kernel_siginfo *) {}

/* CALL SITE: the scheduler's task_sched_runtime, which also charges the
 * running slice of a task on a CPU; until then the run time as last
 * charged. */
__weak unsigned long long task_sched_runtime(struct task_struct *p)
{
	return read_sum_exec_runtime(p);
}

/* CALL SITE: PID file descriptors' pidfd_pid; until they exist no
 * descriptor is one. */
__weak struct pid *pidfd_pid(const struct file *)
{
	return static_cast<struct pid *>(ERR_PTR(-EBADF));
}

/* CALL SITE: /proc's tgid_pidfd_to_pid; until /proc exists no descriptor
 * is a thread-group directory. */
__weak struct pid *tgid_pidfd_to_pid(const struct file *)
{
	return static_cast<struct pid *>(ERR_PTR(-EBADF));
}

} // extern "C"
