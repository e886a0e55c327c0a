/*
 * Task work: callbacks that a given task runs in its own context, on its
 * way back to user space, when it handles a notify-signal, or when it
 * exits. The list is last-in first-out and lock-free to add to.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/sched.h>
#include <vorix/types.h>

typedef void (*task_work_func_t)(struct callback_head *);

static inline void init_task_work(struct callback_head *twork, task_work_func_t func)
{
	twork->func = func;
}

/* How the task learns of new work (the low byte of the notify argument). */
enum task_work_notify_mode : int {
	TWA_NONE = 0,          /* it runs at the next natural point */
	TWA_RESUME,            /* before returning to user space */
	TWA_SIGNAL,            /* as if a signal were pending: waits break off */
	TWA_SIGNAL_NO_IPI,     /* the same, without interrupting another CPU */
	TWA_NMI_CURRENT,       /* from NMI context, on the running task */

	TWA_FLAGS = 0xff00,    /* flag bits, stripped before the mode is used */
	TWAF_NO_ALLOC = 0x0100,
};

static inline bool task_work_pending(struct task_struct *task)
{
	return READ_ONCE(task->task_works);
}

/* 0, -ESRCH when the task has run its final task work at exit, -EINVAL
 * for TWA_NMI_CURRENT on another task. */
[[nodiscard]] EXTERN_C int task_work_add(struct task_struct *task, struct callback_head *twork,
					 enum task_work_notify_mode mode);
/* The most recently added pending entry that matches, removed; or null. */
EXTERN_C struct callback_head *task_work_cancel_match(struct task_struct *task,
						      bool (*match)(struct callback_head *, void *data),
						      void *data);
EXTERN_C struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func);
EXTERN_C bool task_work_cancel(struct task_struct *task, struct callback_head *cb);
/* Runs the running task's pending entries, newest first. */
EXTERN_C void task_work_run(void);

/* The exiting task's last run: afterwards nothing can be queued. */
static inline void exit_task_work(struct task_struct *)
{
	task_work_run();
}
