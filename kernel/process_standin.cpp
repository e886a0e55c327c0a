/*
 * Weak stand-ins for what task exit and PID 1 call of the signal layer and
 * of program execution until they land; their definitions replace these.
 */
#include <vorix/binfmts.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/spinlock.h>

extern "C" {

/* CALL SITE: the signal layer's ignore_signals. No signal can be sent
 * before it exists. */
__weak void ignore_signals(struct task_struct *) {}

/* CALL SITE: the signal layer's do_notify_parent. Nothing can wait for a
 * child before wait exists, so every dead task is released at once rather
 * than left a zombie nobody would collect. */
__weak bool do_notify_parent(struct task_struct *, int)
{
	return true;
}

/* CALL SITE: the signal layer's exit_signals. */
__weak void exit_signals(struct task_struct *tsk)
{
	spin_lock_irq(&tsk->sighand->siglock);
	tsk->flags |= PF_EXITING;
	spin_unlock_irq(&tsk->sighand->siglock);
}

/* CALL SITE: the signal layer's group_send_sig_info. */
__weak int group_send_sig_info(int, struct kernel_siginfo *, struct task_struct *, enum pid_type)
{
	return 0;
}

/* CALL SITE: the signal layer's __kill_pgrp_info. */
__weak int __kill_pgrp_info(int, struct kernel_siginfo *, struct pid *)
{
	return -ESRCH;
}

/* CALL SITE: the signal layer's zap_other_threads. Kernel threads have no
 * other threads in their group. */
__weak int zap_other_threads(struct task_struct *)
{
	return 0;
}

/* CALL SITE: program execution's kernel_execve. Until it exists no file
 * can be found to run. */
__weak int kernel_execve(const char *, const char *const *, const char *const *)
{
	return -ENOENT;
}

} // extern "C"
