/*
 * What the threads of a process share (signal handlers, group signal
 * state, group PIDs, resource limits), the walks over a thread group, and
 * the signal tests a sleeping task makes.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/pid.h>
#include <vorix/rculist.h>
#include <vorix/mutex.h>
#include <vorix/refcount.h>
#include <vorix/rwsem.h>
#include <vorix/seqlock.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/spinlock_types.h>
#include <uapi/vorix/resource.h>
#include <vorix/signal.h>
#include <vorix/signal_types.h>
#include <vorix/sched/jobctl.h>
#include <vorix/wait.h>

/* Group-wide state (signal->flags). */
#define SIGNAL_STOP_STOPPED   0x00000001 /* the group is stopped */
#define SIGNAL_STOP_CONTINUED 0x00000002
#define SIGNAL_GROUP_EXIT     0x00000004 /* the whole group is exiting */
#define SIGNAL_CLD_STOPPED    0x00000010 /* a stop is still to be reported to the parent */
#define SIGNAL_CLD_CONTINUED  0x00000020 /* a continue is still to be reported */
#define SIGNAL_CLD_MASK       (SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED)
#define SIGNAL_UNKILLABLE     0x00000040 /* a namespace's init: fatal signals need force */
#define SIGNAL_STOP_MASK      (SIGNAL_CLD_MASK | SIGNAL_STOP_STOPPED | SIGNAL_STOP_CONTINUED)

struct core_state;
struct tty_struct;

/* A fork in progress: group-wide signals sent meanwhile are also collected
 * here, so that the child sees them. */
struct multiprocess_signals {
	sigset_t signal;
	struct hlist_node node;
};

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
	/* signals and credentials */
	struct sigpending shared_pending; /* signals sent to the whole group; siglock */
	struct hlist_head multiprocess;   /* forks in progress; siglock */
	unsigned int flags;        /* SIGNAL_*; siglock */
	int group_exit_code;
	int notify_count;          /* exec waits for the other threads while non-zero */
	struct task_struct *group_exec_task;
	int group_stop_count;      /* threads still to stop; siglock */
	struct core_state *core_state; /* set while a core dump runs */
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct pid *pids[PIDTYPE_MAX]; /* group, process-group and session pids */
	/* job control; siglock */
	int leader;                /* the session leader */
	struct tty_struct *tty;    /* controlling terminal, a counted reference */
	struct pid *tty_old_pgrp;  /* foreground group of a hung-up terminal, for the leader's exit */
	/* signals and credentials */
	/* POSIX timers */
	struct list_head posix_timers; /* the process's timers; siglock */
	unsigned int next_posix_timer_id; /* hash_lock of the timer ids */
	/* The group's running CPU totals and its CPU timers (queues and
	 * nextevt under siglock). */
	struct thread_group_cputimer cputimer;
	struct posix_cputimers posix_cputimers;
	/* Resource limits; changed under the group leader's task lock. */
	struct rlimit rlim[RLIM_NLIMITS];
	unsigned long maxrss;      /* peak resident pages of images left by exec */
	/* Accounting. The times, counters and I/O of the threads that have
	 * left (written under siglock and stats_lock) and of the reaped
	 * children (the c* fields: under siglock of this group and stats_lock);
	 * readers retry on stats_lock. */
	seqlock_t stats_lock;
	u64 utime, stime, cutime, cstime;
	u64 gtime, cgtime;
	u64 sum_sched_runtime;
	struct prev_cputime prev_cputime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long cmaxrss;
	struct task_io_accounting ioac;
	/* Held by exec while it decides and installs the new credentials;
	 * keeps tracers from attaching meanwhile. */
	struct mutex cred_guard_mutex;
	/* Exec holds it for writing from the switch of address spaces until
	 * the new image is set up; inspectors of another task's space hold it
	 * for reading. */
	struct rw_semaphore exec_update_lock;
};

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

/* Is sp on the current task's alternate signal stack? A stack that is
 * given up on entry to a handler never counts as in use. */
static inline bool on_sig_stack(unsigned long sp)
{
	struct task_struct *t = current;

	if (t->sas_ss_flags & SS_DISARM_ON_ENTRY)
		return false;
	return sp > t->sas_ss_sp && sp - t->sas_ss_sp <= t->sas_ss_size;
}

/* The mode sigaltstack reports for the current task at sp. */
static inline int sas_ss_flags(unsigned long sp)
{
	if (!current->sas_ss_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}

/* Where a signal frame goes: sp, or the top of the alternate stack when
 * the handler asks for it and the task is not on it already. */
static inline unsigned long sigsp(unsigned long sp, struct ksignal *ksig)
{
	if ((ksig->ka.sa.sa_flags & SA_ONSTACK) && !sas_ss_flags(sp))
		return current->sas_ss_sp + current->sas_ss_size;
	return sp;
}

static inline bool signal_pending(struct task_struct *p)
{
	/* A notify-signal request interrupts a sleep like a signal. */
	return test_tsk_thread_flag(p, TIF_NOTIFY_SIGNAL) || test_tsk_thread_flag(p, TIF_SIGPENDING);
}

static inline bool task_sigpending(struct task_struct *p)
{
	return test_tsk_thread_flag(p, TIF_SIGPENDING);
}

/* SIGKILL is pending for the thread: a group exit puts it in every
 * thread's private set. */
static inline bool __fatal_signal_pending(struct task_struct *p)
{
	return sigismember(&p->pending.signal, SIGKILL);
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

/*
 * Sets TIF_SIGPENDING and wakes `t` if it sleeps interruptibly or in one of
 * `state`'s bits; a task running on another CPU is made to notice.
 */
EXTERN_C void signal_wake_up_state(struct task_struct *t, unsigned int state);

/* The sleeps of a group stop and of a ptrace stop. */
#define TASK_STOPPED (TASK_WAKEKILL | __TASK_STOPPED)
#define TASK_TRACED  __TASK_TRACED

/* A fatal signal also ends stopped and traced sleeps. */
static inline void signal_wake_up(struct task_struct *t, bool fatal) REQUIRES(&t->sighand->siglock)
{
	unsigned int state = 0;

	if (fatal && !(t->jobctl & JOBCTL_PTRACE_FROZEN)) {
		t->jobctl &= ~(JOBCTL_STOPPED | JOBCTL_TRACED);
		state = TASK_WAKEKILL | __TASK_TRACED;
	}
	signal_wake_up_state(t, state);
}

static inline void ptrace_signal_wake_up(struct task_struct *t, bool resume) REQUIRES(&t->sighand->siglock)
{
	unsigned int state = 0;

	if (resume) {
		t->jobctl &= ~JOBCTL_TRACED;
		state = __TASK_TRACED;
	}
	signal_wake_up_state(t, state);
}

/* The job-control bits change under the task's siglock (jobctl.h declares
 * them before task_struct is known). */
EXTERN_C bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
	REQUIRES(&task->sighand->siglock);
EXTERN_C void task_clear_jobctl_trapping(struct task_struct *task) REQUIRES(&task->sighand->siglock);
EXTERN_C void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
	REQUIRES(&task->sighand->siglock);
EXTERN_C bool task_participate_group_stop(struct task_struct *task) REQUIRES(&task->sighand->siglock);
EXTERN_C void task_join_group_stop(struct task_struct *task) REQUIRES(&task->sighand->siglock);

/* Every thread of p's group (under RCU or tasklist_lock), starting at p. */
#define while_each_thread(g, t) while ((t = next_thread(t)) != g)

/*
 * Takes the siglock of `task`'s signal handlers, or returns null when the
 * task has been released and has none any more.
 */
EXTERN_C struct sighand_struct *__lock_task_sighand(struct task_struct *task, unsigned long *flags)
	TRY_ACQUIRE(true, &task->sighand->siglock);

#define lock_task_sighand(task, flags) __lock_task_sighand(task, flags)

static inline void unlock_task_sighand(struct task_struct *task, unsigned long *flags)
	RELEASE(&task->sighand->siglock)
{
	spin_unlock_irqrestore(&task->sighand->siglock, *flags);
}

/* The pending flag: recalc_sigpending_tsk sets it when something is
 * deliverable, recalc_sigpending also clears the caller's own. */
EXTERN_C bool recalc_sigpending_tsk(struct task_struct *t) REQUIRES(&t->sighand->siglock);
EXTERN_C void recalc_sigpending(void);
EXTERN_C void recalc_sigpending_and_wake(struct task_struct *t);
EXTERN_C void calculate_sigpending(void);

/* Parent notification: exit (caller holds tasklist_lock for writing; true
 * when the child is to be reaped at once), and stops and continues. */
EXTERN_C bool do_notify_parent(struct task_struct *tsk, int sig);
EXTERN_C void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why);
EXTERN_C int ptrace_notify(int exit_code, unsigned long message);

/* Replaces the group's stop bits; a group already exiting is a bug. */
static inline void signal_set_stop_flags(struct signal_struct *sig, unsigned int flags)
{
	WARN_ON(sig->flags & SIGNAL_GROUP_EXIT);
	sig->flags = (sig->flags & ~SIGNAL_STOP_MASK) | flags;
}

/* The soft limit of `limit` for `task`'s group. */
static inline unsigned long task_rlimit(const struct task_struct *task, unsigned int limit)
{
	return READ_ONCE(task->signal->rlim[limit].rlim_cur);
}

static inline unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(current, limit);
}
