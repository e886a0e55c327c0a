/*
 * The task record. This is its start: only the fields the exception, trap
 * and context-switch code use. The process core completes it (credentials,
 * signals, scheduling entity, address space, ...); fields the assembly
 * routines address are checked against asm/asm-offsets.h below.
 */
#pragma once

#include <asm/asm-offsets.h>
#include <asm/barrier.h>
#include <asm/pgtable-32.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <uapi/vorix/sched.h>
#include <limits.h>
#include <vorix/task_io_accounting.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/list.h>
#include <vorix/pid_types.h>
#include <vorix/plist.h>
#include <vorix/posix-timers_types.h>
#include <vorix/preempt.h>
#include <vorix/rbtree_types.h>
#include <vorix/refcount.h>
#include <vorix/restart_block.h>
#include <vorix/sched/wake_q.h>
#include <vorix/signal_types.h>
#include <vorix/smp_types.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>
#include <vorix/wait.h>

#define TASK_COMM_LEN 16

#ifndef __rcu
#define __rcu /* an RCU-protected pointer */
#endif

/* Task flags (task_struct.flags). */
#define PF_VCPU       0x00000001 /* a virtual CPU */
#define PF_IDLE       0x00000002 /* the idle task */
#define PF_EXITING    0x00000004
#define PF_POSTCOREDUMP 0x00000008 /* past the core-dump rendezvous */
#define PF_IO_WORKER  0x00000010 /* an I/O worker */
#define PF_WQ_WORKER  0x00000020 /* a work-queue worker */
#define PF_FORKNOEXEC 0x00000040 /* forked and has not executed a program */
#define PF_SUPERPRIV  0x00000100 /* used super-user privileges */
#define PF_LOCAL_THROTTLE 0x00100000 /* writes back for others: throttled by its own device only */
#define PF_SIGNALED   0x00000400 /* killed by a signal */
#define PF_MEMALLOC   0x00000800 /* may use the emergency reserves */
#define PF_NPROC_EXCEEDED 0x00001000 /* over its process-count limit at fork */
#define PF_USED_MATH  0x00002000 /* the task has used floating point */
#define PF_USER_WORKER 0x00004000 /* a kernel-run thread of a user process */
#define PF_NOFREEZE   0x00008000 /* the freezer leaves it alone */
#define PF_MEMALLOC_NOFS 0x00040000 /* its allocations may not enter file systems */
#define PF_KTHREAD    0x00200000 /* a kernel thread */
#define PF_MEMALLOC_PIN 0x10000000 /* allocating pages for a long-term pin */
#define PF_RANDOMIZE  0x00400000 /* randomise the address-space layout */
#define PF_NO_SETAFFINITY 0x04000000 /* its affinity may not be changed */

/* Task states (task_struct.__state). */
#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE   0x0001 /* sleeping; a signal wakes it */
#define TASK_UNINTERRUPTIBLE 0x0002 /* sleeping; only its wake-up wakes it */
#define __TASK_STOPPED       0x0004
#define __TASK_TRACED        0x0008
#define EXIT_DEAD            0x0010
#define EXIT_ZOMBIE          0x0020
#define EXIT_TRACE           (EXIT_ZOMBIE | EXIT_DEAD)
#define TASK_PARKED          0x0040 /* a parked kernel thread */
#define TASK_DEAD            0x0080 /* the task's last switch is under way */
#define TASK_WAKEKILL        0x0100 /* a fatal signal wakes it too */
#define TASK_WAKING          0x0200 /* a waker is placing it on a CPU */
#define TASK_NOLOAD          0x0400 /* the sleep does not count as load */
#define TASK_NEW             0x0800 /* forked, not yet woken for the first time */
#define TASK_RTLOCK_WAIT     0x1000 /* waiting for a real-time lock */
#define TASK_FROZEN          0x8000
#define TASK_KILLABLE        (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_IDLE            (TASK_UNINTERRUPTIBLE | TASK_NOLOAD)
#define TASK_NORMAL          (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

/* Priorities (task_struct.prio): -1 deadline, 0-99 real time, 100-139
 * fair (120 + nice). */
#define MAX_NICE      19
#define MIN_NICE      (-20)
#define NICE_WIDTH    (MAX_NICE - MIN_NICE + 1)
#define MAX_RT_PRIO   100
#define MAX_DL_PRIO   0
#define MAX_PRIO      (MAX_RT_PRIO + NICE_WIDTH)
#define DEFAULT_PRIO  (MAX_RT_PRIO + NICE_WIDTH / 2)
#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)

/* Scheduling policies (task_struct.policy). */
#define SCHED_NORMAL   0
#define SCHED_FIFO     1
#define SCHED_RR       2
#define SCHED_BATCH    3
#define SCHED_IDLE     5
#define SCHED_DEADLINE 6
/* The legacy reset-on-fork bit of sched_setscheduler's policy word. */
#define SCHED_RESET_ON_FORK 0x40000000

struct mm_struct;
struct completion;
struct pid;
struct signal_struct;
struct sighand_struct;
struct cred;
struct fs_struct;
struct nameidata;

/* Signal handlers, shared by CLONE_SIGHAND. Defined here so that the task's
 * signal fields can name the lock that guards them. */
struct sighand_struct {
	spinlock_t siglock;  /* the group's signal state; taken with interrupts off */
	refcount_t count;
	struct wait_queue_head signalfd_wqh;
	struct k_sigaction action[_NSIG] GUARDED_BY(siglock); /* index sig - 1 */
};

/* The local high-memory mappings a task holds, in the order it made them,
 * so that a context switch can take them down and put them back. */
struct kmap_ctrl {
	int idx;
	pte_t pteval[KM_MAX_IDX];
};

/* ---- scheduler: the per-class entities every task carries ---- */

struct sched_class;
struct cfs_rq;
struct task_group;

/* A weight and its cached inverse ((2^32 - 1) / weight, 0 = not yet
 * computed), so that dividing by the weight is a multiplication. */
struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

/* The utilisation a task had when it last went to sleep; bit 31 of
 * enqueued marks it as not refreshed since. */
struct util_est {
	unsigned int enqueued;
	unsigned int ewma;
};
#define UTIL_AVG_UNCHANGED 0x80000000u

/* Decaying load, runnable and utilisation sums and averages. */
struct sched_avg {
	u64 last_update_time; /* load-tracking clock of the last update; 0 = not attached */
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_contrib; /* units (0-1023) already counted in the open period */
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	struct util_est util_est;
};

/* The user/system split last reported for a task or a thread group; its
 * lock keeps successive reports from going backwards. */
struct prev_cputime {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};

/* A sample of CPU times in nanoseconds. */
struct task_cputime {
	u64 stime;
	u64 utime;
	u64 sum_exec_runtime;
};

/* The fair class's entity: a task, or a group's queue on one CPU. */
struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;   /* link in the queue's timeline */
	u64 deadline;              /* virtual deadline */
	u64 min_deadline;          /* earliest deadline in this subtree */
	struct list_head group_node; /* link in the run queue's cfs_tasks */
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 prev_sum_exec_runtime;
	u64 vruntime;
	s64 vlag;  /* saved lag off the queue; a copy of deadline while current */
	u64 slice; /* request size, ns */
	u64 nr_migrations;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq; /* the queue it is (or will be) on */
	struct cfs_rq *my_q;   /* a group's own queue; null for a task */
	unsigned long runnable_weight;
	struct sched_avg avg;
};

/* The real-time class's entity. */
struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
};

/* The deadline class's entity: its parameters and current budget. */
struct sched_dl_entity {
	struct rb_node rb_node;
	u64 dl_runtime;
	u64 dl_deadline;
	u64 dl_period;
	u64 dl_bw;
	u64 dl_density;
	s64 runtime;
	u64 deadline;
	unsigned int flags;
	struct sched_dl_entity *pi_se; /* parameters in force: its own or a donor's */
};

/* Waiting-time bookkeeping: how long the task sat runnable on a queue. */
struct sched_info {
	unsigned long pcount;         /* times it ran */
	unsigned long long run_delay; /* ns spent waiting on a run queue */
	unsigned long long last_arrival;
	unsigned long long last_queued;
};

/* Work the outermost rcu_read_unlock owes; `blocked` is the most
 * significant byte of `s` on this big-endian machine. */
union rcu_special {
	struct {
		u8 blocked;  /* preempted inside a section and queued on a node */
		u8 need_qs;  /* the unlock reports this CPU's quiescent state */
		u8 exp_hint; /* an expedited grace period waits on this CPU */
		u8 need_mb;  /* never set here */
	} b;
	u32 s;
};
static_assert(sizeof(union rcu_special) == 4);

struct rcu_node;
struct files_struct;

struct task_struct {
	unsigned int __state;
	void *stack; /* the 8 KiB kernel stack, thread_info at its base */
	unsigned int flags;
	pid_t pid;
	pid_t tgid;
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	char comm[TASK_COMM_LEN];
	struct thread_struct thread;

	int prio;                  /* effective priority: below 100 is real time */
	refcount_t usage;          /* references; the last put frees the task */
	struct wake_q_node wake_q; /* links the task on a wake queue */
	struct kmap_ctrl kmap_ctrl; /* changed only by the task itself */

	/* process tree, PIDs, exit */
	/* Two references: the reaped state's and the scheduler's. The last
	 * one drops `usage` after a grace period through `rcu`. */
	refcount_t rcu_users;
	struct callback_head rcu;
	int exit_state;            /* 0 alive, EXIT_ZOMBIE, EXIT_DEAD; to dead under tasklist_lock */
	int exit_code;             /* wait status of this thread */
	int exit_signal;           /* sent to the parent at death; -1 for a non-leader thread */
	int pdeath_signal;         /* wanted when the parent dies; 0 for none */
	unsigned int ptrace;       /* tracing mode bits; 0 untraced */
	/* The tree below is guarded by tasklist_lock; `tasks`, `thread_group`
	 * and `thread_node` are also walked under RCU. */
	struct list_head tasks;    /* all thread-group leaders, headed by init_task */
	struct task_struct *real_parent;
	struct task_struct *parent; /* receives child notifications */
	struct list_head children;
	struct list_head sibling;  /* link in the parent's children */
	struct task_struct *group_leader;
	struct list_head ptraced;
	struct list_head ptrace_entry; /* also links the dead list at exit */
	struct pid *thread_pid;
	struct hlist_node pid_links[PIDTYPE_MAX];
	struct list_head thread_group; /* ring of the group's threads */
	struct list_head thread_node;  /* link in signal->thread_head */
	struct completion *vfork_done; /* kernel threads: kthread's `exited`; alloc_lock */
	int __user *set_child_tid; /* user addresses (clone) */
	int __user *clear_child_tid;
	void *worker_private;      /* a kernel thread's kthread record */
	struct callback_head *task_works; /* pending task work, or the exited marker */
	spinlock_t alloc_lock;     /* the task lock: mm, comm, vfork_done changes */
	u64 start_time;            /* monotonic ns at creation */
	u64 start_boottime;        /* boot-based ns at creation */
	struct signal_struct *signal;
	struct sighand_struct *sighand;
	struct files_struct *files; /* the descriptor table; changed under the task lock */
	struct task_io_accounting ioac; /* bytes and calls of reads and writes; the task's own */
	/* The dirty throttle's view of the task, its own: pages dirtied since
	 * the last throttle decision, pages it may dirty before the next, and
	 * when its last pause ended (jiffies, 0 for none). */
	int nr_dirtied;
	int nr_dirtied_pause;
	unsigned long dirty_paused_when;

	/* scheduler */
	/* Guards the wake-up and affinity state below against other CPUs;
	 * taken before any run-queue lock. */
	raw_spinlock_t pi_lock;
	int on_cpu;          /* 1 from just before its switch in until its switch out completed */
	int on_rq;           /* 0, TASK_ON_RQ_QUEUED or TASK_ON_RQ_MIGRATING; rq lock */
	int recent_used_cpu;
	int wake_cpu;        /* CPU of the last placement */
	struct __call_single_node wake_entry; /* link on a CPU's wake list */
	int static_prio;     /* 120 + nice */
	int normal_prio;     /* prio without priority inheritance */
	unsigned int rt_priority;
	unsigned int policy;
	unsigned int saved_state; /* the state set aside while frozen */
	const struct sched_class *sched_class;
	struct sched_entity se;
	struct sched_rt_entity rt;
	struct sched_dl_entity dl;
	struct task_group *sched_task_group;
	struct sched_info sched_info;
	/* Affinity: changed under both pi_lock and the run-queue lock. */
	int nr_cpus_allowed;
	const struct cpumask *cpus_ptr; /* the mask obeyed: cpus_mask, or one CPU while pinned */
	struct cpumask *user_cpus_ptr;  /* the mask user space asked for, or null */
	struct cpumask cpus_mask;
	struct set_affinity_pending *migration_pending;
	unsigned short migration_disabled; /* migrate_disable nesting */
	unsigned short migration_flags;
	unsigned sched_reset_on_fork : 1;
	unsigned sched_contributes_to_load : 1;
	unsigned sched_migrated : 1;
	unsigned sched_remote_wakeup : 1;
	unsigned in_iowait : 1;
	unsigned long nvcsw;  /* voluntary switches (it blocked) */
	unsigned long nivcsw; /* involuntary switches (preempted) */
	/* CPU time in ns charged by the tick, only on the task's own CPU with
	 * interrupts off; gtime is also counted in utime. */
	u64 utime;
	u64 stime;
	u64 gtime;
	struct prev_cputime prev_cputime;
	struct posix_cputimers posix_cputimers; /* this thread's CPU timers; siglock */
	struct task_struct *pi_top_task;
	struct plist_node pushable_tasks;
	struct rb_node pushable_dl_tasks;
	u64 timer_slack_ns;
	u64 default_timer_slack_ns;

	/* signals and credentials */
	/* Objective credentials (what others see) and subjective ones (what
	 * the task acts with); only the task itself replaces them. */
	const struct cred __rcu *real_cred;
	const struct cred __rcu *cred;
	void *security;            /* the security modules' blob, or none */
	struct fs_struct *fs;      /* root, current directory, umask; alloc_lock */
	struct nameidata *nameidata; /* the path walk in progress; the task's own */
	/* The signal state below is guarded by siglock; the task itself may
	 * read its own blocked mask without it (only it changes the mask). */
	sigset_t blocked GUARDED_BY(sighand->siglock);
	sigset_t real_blocked GUARDED_BY(sighand->siglock); /* saved while waiting for signals */
	sigset_t saved_sigmask;    /* restored after a handler ran */
	struct sigpending pending GUARDED_BY(sighand->siglock); /* signals sent to this thread */
	unsigned long sas_ss_sp;   /* alternate signal stack */
	size_t sas_ss_size;
	unsigned int sas_ss_flags;
	struct restart_block restart_block; /* resumes an interrupted sleeping call */
	unsigned long jobctl GUARDED_BY(sighand->siglock); /* JOBCTL_* */
	kernel_siginfo_t *last_siginfo; /* of the current ptrace stop */
	unsigned long ptrace_message;
	u64 parent_exec_id;        /* the parent's self_exec_id at fork */
	u64 self_exec_id;          /* counts program executions */
	unsigned int personality;  /* PER_* execution domain and ADDR_* flags */
	unsigned in_execve : 1;    /* a format search is running */
	unsigned brk_randomized : 1; /* exec moved the heap start */

	/* page faults */
	unsigned long min_flt; /* faults resolved without I/O */
	unsigned long maj_flt; /* faults that waited for I/O or were retried */

	/* RCU */
	/* Changed only by the task itself, or by its CPU's context-switch hook
	 * with interrupts off. */
	int rcu_read_lock_nesting; /* read-side depth; 0 outside any section */
	union rcu_special rcu_read_unlock_special; /* nonzero: the outermost unlock has work */
	struct list_head rcu_node_entry; /* on rcu_blocked_node's blkd_tasks; that node's lock */
	struct rcu_node *rcu_blocked_node; /* the leaf it was preempted on inside a section */
};

static_assert(__builtin_offsetof(task_struct, __state) == TASK_STATE);
static_assert(__builtin_offsetof(task_struct, stack) == TASK_STACK);
static_assert(__builtin_offsetof(task_struct, flags) == TASK_FLAGS);
static_assert(__builtin_offsetof(task_struct, thread) == TASK_THREAD);

/* A task's kernel stack with its thread_info at the base. */
union thread_union {
	struct thread_info thread_info;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};
static_assert(sizeof(thread_union) == THREAD_SIZE);

/* The boot task, which becomes the idle task, and its stack. */
EXTERN_C struct task_struct init_task;
EXTERN_C union thread_union init_thread_union;

static __always_inline struct task_struct *get_current(void)
{
	return current_thread_info()->task;
}
#define current get_current()

static inline struct thread_info *task_thread_info(struct task_struct *task)
{
	return static_cast<struct thread_info *>(task->stack);
}

static inline void *task_stack_page(const struct task_struct *task)
{
	return task->stack;
}

/* The CPU the task is assigned to (its thread_info records it). */
static inline unsigned int task_cpu(const struct task_struct *p)
{
	return READ_ONCE(static_cast<const struct thread_info *>(p->stack)->cpu);
}

static inline pid_t task_pid_nr(const struct task_struct *tsk)
{
	return tsk->pid;
}

static inline bool is_idle_task(const struct task_struct *p)
{
	return !!(p->flags & PF_IDLE);
}

#define set_tsk_thread_flag(tsk, flag)   set_ti_thread_flag(task_thread_info(tsk), flag)
#define clear_tsk_thread_flag(tsk, flag) clear_ti_thread_flag(task_thread_info(tsk), flag)
#define test_tsk_thread_flag(tsk, flag)  test_ti_thread_flag(task_thread_info(tsk), flag)

static inline bool need_resched(void)
{
	return test_thread_flag(TIF_NEED_RESCHED);
}

static inline void set_tsk_need_resched(struct task_struct *tsk)
{
	set_tsk_thread_flag(tsk, TIF_NEED_RESCHED);
}

static inline void clear_tsk_need_resched(struct task_struct *tsk)
{
	clear_tsk_thread_flag(tsk, TIF_NEED_RESCHED);
}

static inline bool test_tsk_need_resched(struct task_struct *tsk)
{
	return test_tsk_thread_flag(tsk, TIF_NEED_RESCHED);
}

/* What a new task is made from: filled by the creators (fork, clone,
 * kernel threads, idle tasks), read by copy_process. Fields a creator does
 * not name are zero. */
struct kernel_clone_args {
	u64 flags;                 /* CLONE_* */
	int __user *pidfd;         /* user addresses */
	int __user *child_tid;
	int __user *parent_tid;
	const char *name;          /* comm of the new task, or null to keep the creator's */
	int exit_signal;
	u32 kthread : 1;
	u32 io_thread : 1;
	u32 user_worker : 1;
	u32 no_files : 1;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	pid_t *set_tid;            /* wanted numbers, innermost namespace first */
	size_t set_tid_size;
	int cgroup;
	int idle;
	int (*fn)(void *);         /* body of a kernel or user-mode thread */
	void *fn_arg;
};

/* Architecture hooks of thread creation (copy_thread lives with the
 * processor port). */
EXTERN_C int copy_thread(struct task_struct *p, const struct kernel_clone_args *args);
EXTERN_C int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src);

/* The scheduler's entry points the return path calls. */
EXTERN_C void schedule(void);
EXTERN_C void preempt_schedule_irq(void);
EXTERN_C void schedule_tail(struct task_struct *prev);

/*
 * Sleeping and waking. A sleeper sets its state first, then checks its
 * condition, then calls schedule(); a waker makes the condition true, then
 * wakes the task. The barrier in set_current_state orders the state store
 * before the condition's load, so the wake-up cannot be missed.
 */
#define __set_current_state(state_value) WRITE_ONCE(current->__state, (state_value))
#define set_current_state(state_value) smp_store_mb(current->__state, (state_value))

/* schedule_timeout without a limit. */
#define MAX_SCHEDULE_TIMEOUT LONG_MAX

/* Entered with preemption disabled once; returns with it disabled. */
EXTERN_C void schedule_preempt_disabled(void);
/* Sleeps in the state the caller set until woken or `timeout` ticks have
 * passed; returns the ticks left (0 when it expired). */
EXTERN_C long schedule_timeout(long timeout);
/* 1 if the task slept and is now runnable, 0 if it was running. */
EXTERN_C int wake_up_process(struct task_struct *tsk);
/* Accounts the current task's next sleeps as waiting for I/O; the token
 * restores the previous accounting. */
EXTERN_C int io_schedule_prepare(void);
EXTERN_C void io_schedule_finish(int token);

static inline int rt_prio(int prio)
{
	return prio < MAX_RT_PRIO;
}

static inline int dl_prio(int prio)
{
	return prio < MAX_DL_PRIO;
}

static inline int dl_task(const struct task_struct *p)
{
	return dl_prio(p->prio);
}

static inline int rt_task(const struct task_struct *p)
{
	return rt_prio(p->prio);
}

/* ---- scheduler: the rest of its interface ---- */

/* task_struct.on_rq */
#define TASK_ON_RQ_QUEUED    1
#define TASK_ON_RQ_MIGRATING 2

struct sched_param {
	int sched_priority;
};

/* Wakes the task if its state has a bit of `state`; 1 when it matched. */
EXTERN_C int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
EXTERN_C int wake_up_state(struct task_struct *p, unsigned int state);
/* Sends a running task's CPU into the kernel (signal delivery). */
EXTERN_C void kick_process(struct task_struct *p);
/* Waits until the task is off its CPU and off the run queue while its state
 * matches; 0 if the state changed, else its switch count with bit 31 set. */
EXTERN_C unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state);
/* Calls func(p, arg) with the task pinned where it is. */
EXTERN_C int task_call_func(struct task_struct *p, int (*func)(struct task_struct *, void *), void *arg);
EXTERN_C void wake_up_if_idle(int cpu);

/* The task is the running one on its CPU. */
EXTERN_C int task_curr(const struct task_struct *p);
EXTERN_C int idle_cpu(int cpu);
EXTERN_C int available_idle_cpu(int cpu);
EXTERN_C struct task_struct *idle_task(int cpu);
EXTERN_C struct task_struct *curr_task(int cpu);
EXTERN_C unsigned int nr_running(void);
EXTERN_C bool single_task_running(void);
EXTERN_C bool sched_task_on_rq(struct task_struct *p);
EXTERN_C int in_sched_functions(unsigned long addr);

/* Sleeping entry points. */
EXTERN_C void schedule_idle(void);
EXTERN_C void io_schedule(void);
EXTERN_C long io_schedule_timeout(long timeout);
EXTERN_C __noreturn void do_task_dead(void);

/* Lock breaks: drop and retake a held lock when it is contended or a
 * reschedule is due; 1 when it was dropped. */
EXTERN_C int __cond_resched_lock(spinlock_t *lock) REQUIRES(lock);
EXTERN_C int __cond_resched_rwlock_read(rwlock_t *lock) REQUIRES_SHARED(lock);
EXTERN_C int __cond_resched_rwlock_write(rwlock_t *lock) REQUIRES(lock);
#define cond_resched_lock(lock)          __cond_resched_lock(lock)
#define cond_resched_rwlock_read(lock)   __cond_resched_rwlock_read(lock)
#define cond_resched_rwlock_write(lock)  __cond_resched_rwlock_write(lock)
/* Every preemption point is a rescheduling point already. */
static inline int cond_resched(void) { return 0; }

/* Reports a call that may sleep from a context that must not. */
EXTERN_C void __might_sleep(const char *file, int line);
EXTERN_C void __might_resched(const char *file, int line, unsigned int offsets);
#define might_sleep() __might_sleep(__FILE__, __LINE__)

/* Fork, exec and start-up. */
EXTERN_C int sched_fork(unsigned long clone_flags, struct task_struct *p);
EXTERN_C void sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *kargs);
EXTERN_C void sched_post_fork(struct task_struct *p);
EXTERN_C void wake_up_new_task(struct task_struct *p);
EXTERN_C void sched_exec(void);
EXTERN_C void sched_init(void);
EXTERN_C void sched_init_smp(void);
EXTERN_C void init_idle(struct task_struct *idle, int cpu);
/* The last call of a CPU's start-up: the idle loop, forever. */
EXTERN_C __noreturn void cpu_startup_entry(int state);
/* Idle time injected on the current CPU by a real-time kernel thread bound
 * to it. */
EXTERN_C void play_idle_precise(u64 duration_ns, u64 latency_ns);
static inline void play_idle(unsigned long duration_us)
{
	play_idle_precise(duration_us * 1000ULL, ~0ULL);
}
/* Raises (true) or lowers (false) the count that makes the idle loop poll. */
EXTERN_C void cpu_idle_poll_ctrl(bool enable);
/* Per-tick work for the running task, from the timer interrupt. */
EXTERN_C void scheduler_tick(void);

/* Affinity. */
EXTERN_C int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask);
/* The affinity calls of user space: pid 0 is the caller. */
EXTERN_C long sched_setaffinity(pid_t pid, const struct cpumask *new_mask);
EXTERN_C long sched_getaffinity(pid_t pid, struct cpumask *mask);
/* Their system calls: a mask of len bytes at a user address. Set reads at
 * most one mask (a shorter buffer leaves the rest clear); get needs len a
 * multiple of 4 covering every CPU id and returns the bytes it wrote. */
EXTERN_C long sys_sched_setaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr);
EXTERN_C long sys_sched_getaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr);
/* Narrow a task to the CPUs that can run it, and undo that. */
EXTERN_C void force_compatible_cpus_allowed_ptr(struct task_struct *p);
EXTERN_C void relax_compatible_cpus_allowed_ptr(struct task_struct *p);
EXTERN_C void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
EXTERN_C void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
EXTERN_C void migrate_disable(void);
EXTERN_C void migrate_enable(void);
EXTERN_C int dup_user_cpus_ptr(struct task_struct *dst, struct task_struct *src, int node);
EXTERN_C void release_user_cpus_ptr(struct task_struct *p);
/* -EINVAL for a task whose affinity may not change (a cpuset may not take
 * it), else 0. */
EXTERN_C int task_can_attach(struct task_struct *p);
/* Whether a cpuset may shrink from cur to trial: 1 when nothing on cur
 * forbids it. */
EXTERN_C int cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial);

/* Policies set from the kernel. */
EXTERN_C int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
EXTERN_C int sched_setscheduler_nocheck(struct task_struct *p, int policy,
					const struct sched_param *param);
EXTERN_C void sched_set_fifo(struct task_struct *p);
EXTERN_C void sched_set_fifo_low(struct task_struct *p);
EXTERN_C void sched_set_normal(struct task_struct *p, int nice);
/* Makes `stop` the CPU's stopper task (null: none). */
EXTERN_C void sched_set_stop_task(int cpu, struct task_struct *stop);
