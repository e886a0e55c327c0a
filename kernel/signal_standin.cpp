/*
 * Weak stand-ins for what the signal code calls of core dumps and CPU-time
 * accounting. Each real owner's definition replaces its entry here.
 */
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>

#include "signal_standin.h"

extern "C" {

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
