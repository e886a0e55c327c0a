/*
 * Signal tests for sleeping tasks.
 *
 * Start-up form: only the thread flags that announce a signal exist; the
 * signal sets come with the process core, which completes
 * __fatal_signal_pending (a pending SIGKILL) here. Until then no signal
 * can be fatal, because no signal can be sent.
 */
#pragma once

#include <vorix/sched.h>

static inline bool signal_pending(struct task_struct *p)
{
	/* A notify-signal request interrupts a sleep like a signal. */
	return test_tsk_thread_flag(p, TIF_NOTIFY_SIGNAL) || test_tsk_thread_flag(p, TIF_SIGPENDING);
}

static inline bool __fatal_signal_pending(struct task_struct *p)
{
	return false;
}

static inline bool fatal_signal_pending(struct task_struct *p)
{
	return signal_pending(p) && __fatal_signal_pending(p);
}

/*
 * Must a sleep in `state` end now? Only interruptible and killable states
 * can be cut short: interruptible by any signal, killable by a fatal one.
 */
static inline bool signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	return (state & TASK_INTERRUPTIBLE) || __fatal_signal_pending(p);
}
