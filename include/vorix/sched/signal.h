/*
 * Signal tests for sleeping tasks.
 *
 * Start-up form: only the thread flags that announce a signal exist; the
 * signal sets come with the process core, which completes
 * __fatal_signal_pending (a pending SIGKILL) here. Until then no signal
 * can be fatal, because no signal can be sent.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/pid.h>
#include <vorix/rculist.h>
#include <vorix/refcount.h>
#include <vorix/sched.h>
#include <vorix/spinlock_types.h>
#include <vorix/wait.h>

/* Signal handlers, shared by CLONE_SIGHAND. */
struct sighand_struct {
	spinlock_t siglock;  /* the group's signal state; taken with interrupts off */
	refcount_t count;
	struct wait_queue_head signalfd_wqh;
};

/* Group-wide state (signal->flags). */
#define SIGNAL_STOP_STOPPED   0x00000001 /* the group is stopped */
#define SIGNAL_STOP_CONTINUED 0x00000002
#define SIGNAL_GROUP_EXIT     0x00000004 /* the whole group is exiting */
#define SIGNAL_UNKILLABLE     0x00000040 /* a namespace's init: fatal signals need force */

/* What the threads of one process share. */
struct signal_struct {
	/* process tree, PIDs, exit */
	refcount_t sigcnt;         /* the threads' references to this record */
	atomic_t live;             /* threads that have not passed the group-dead test */
	int nr_threads;            /* siglock */
	int quick_threads;         /* threads not yet past the group-exit synchronisation; siglock */
	struct list_head thread_head; /* the threads, through thread_node; RCU-safe */
	struct wait_queue_head wait_chldexit; /* waiters for the group's children */
	struct task_struct *curr_target;
	unsigned int flags;        /* SIGNAL_*; siglock */
	int group_exit_code;
	int notify_count;          /* exec waits for the other threads while non-zero */
	struct task_struct *group_exec_task;
	int group_stop_count;
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct pid *pids[PIDTYPE_MAX]; /* group, process-group and session pids */
};

/*
 * The signal layer's part of exit and of the kernel-thread daemon.
 */
struct kernel_siginfo;
#define SEND_SIG_NOINFO (static_cast<struct kernel_siginfo *>(nullptr))
#define SEND_SIG_PRIV   (reinterpret_cast<struct kernel_siginfo *>(1))

/* Makes the task ignore every signal. */
EXTERN_C void ignore_signals(struct task_struct *t);
/* Tells the parent of a dying task; true when nobody will wait for it (the
 * parent ignores the signal), so the task is released at once. */
EXTERN_C bool do_notify_parent(struct task_struct *tsk, int sig);
/* Marks the task exiting and passes pending group signals to its other
 * threads. */
EXTERN_C void exit_signals(struct task_struct *tsk);
EXTERN_C int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p,
				 enum pid_type type);
EXTERN_C int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp);
/* SIGKILL to every other thread of the group; their number. */
EXTERN_C int zap_other_threads(struct task_struct *p);

/* The boot task's. */
EXTERN_C struct signal_struct init_signals;
EXTERN_C struct sighand_struct init_sighand;

/* A group exit or an exec is taking the group over. */
static inline bool signal_group_exit(const struct signal_struct *sig)
{
	return (sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exec_task;
}

static inline bool thread_group_leader(const struct task_struct *p)
{
	return p->exit_signal >= 0;
}

static inline bool same_thread_group(const struct task_struct *p1, const struct task_struct *p2)
{
	return p1->signal == p2->signal;
}

static inline bool thread_group_empty(struct task_struct *p)
{
	return list_empty(&p->thread_group);
}

/* The next thread of the group, around the ring. */
static inline struct task_struct *next_thread(const struct task_struct *p)
{
	return list_entry_rcu(p->thread_group.next, struct task_struct, thread_group);
}

/* Every thread of p's group (under RCU or tasklist_lock). */
#define __for_each_thread(signal, t) \
	list_for_each_entry_rcu(t, &(signal)->thread_head, thread_node)
#define for_each_thread(p, t) __for_each_thread((p)->signal, t)

static inline struct task_struct *next_task(const struct task_struct *p)
{
	return list_entry_rcu(p->tasks.next, struct task_struct, tasks);
}

/* Every thread-group leader but the boot task. */
#define for_each_process(p) for (p = &init_task; (p = next_task(p)) != &init_task;)

static inline struct pid *task_pid(struct task_struct *task)
{
	return task->thread_pid;
}

static inline struct pid *task_tgid(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_TGID];
}

static inline struct pid *task_pgrp(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_PGID];
}

static inline struct pid *task_session(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_SID];
}

static inline pid_t task_tgid_nr(const struct task_struct *tsk)
{
	return tsk->tgid;
}

static inline pid_t task_pid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, ns);
}

static inline pid_t task_pid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr);
}

static inline pid_t task_tgid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, ns);
}

static inline pid_t task_tgid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, nullptr);
}

static inline pid_t task_pgrp_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PGID, ns);
}

static inline pid_t task_session_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_SID, ns);
}

/* Whether the task is still linked into the process tree (not yet
 * released). */
static inline bool pid_alive(const struct task_struct *p)
{
	return p->thread_pid != nullptr;
}

/* The init task of the initial namespace. */
static inline bool is_global_init(struct task_struct *tsk)
{
	return task_tgid_nr(tsk) == 1;
}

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
