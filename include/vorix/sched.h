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
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/pid_types.h>
#include <vorix/preempt.h>
#include <vorix/refcount.h>
#include <vorix/sched/wake_q.h>
#include <vorix/signal_types.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

#define TASK_COMM_LEN 16

#ifndef __rcu
#define __rcu /* an RCU-protected pointer */
#endif

/* Task flags (task_struct.flags). */
#define PF_IDLE       0x00000002 /* the idle task */
#define PF_EXITING    0x00000004
#define PF_POSTCOREDUMP 0x00000008 /* past the core-dump rendezvous */
#define PF_IO_WORKER  0x00000010 /* an I/O worker */
#define PF_WQ_WORKER  0x00000020 /* a work-queue worker */
#define PF_FORKNOEXEC 0x00000040 /* forked and has not executed a program */
#define PF_SUPERPRIV  0x00000100 /* used super-user privileges */
#define PF_SIGNALED   0x00000400 /* killed by a signal */
#define PF_MEMALLOC   0x00000800 /* may use the emergency reserves */
#define PF_NPROC_EXCEEDED 0x00001000 /* over its process-count limit at fork */
#define PF_USED_MATH  0x00002000 /* the task has used floating point */
#define PF_USER_WORKER 0x00004000 /* a kernel-run thread of a user process */
#define PF_NOFREEZE   0x00008000 /* the freezer leaves it alone */
#define PF_KTHREAD    0x00200000 /* a kernel thread */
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
#define TASK_NEW             0x0800 /* forked, not yet woken for the first time */
#define TASK_KILLABLE        (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_NORMAL          (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

/* Priorities (task_struct.prio): below MAX_RT_PRIO is real time. */
#define MAX_RT_PRIO 100
#define DEFAULT_PRIO 120

struct mm_struct;
struct completion;
struct pid;
struct signal_struct;
struct sighand_struct;
struct cred;

/* The local high-memory mappings a task holds, in the order it made them,
 * so that a context switch can take them down and put them back. */
struct kmap_ctrl {
	int idx;
	pte_t pteval[KM_MAX_IDX];
};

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
	int *set_child_tid;        /* user addresses (clone) */
	int *clear_child_tid;
	void *worker_private;      /* a kernel thread's kthread record */
	struct callback_head *task_works; /* pending task work, or the exited marker */
	spinlock_t alloc_lock;     /* the task lock: mm, comm, vfork_done changes */
	u64 start_time;            /* monotonic ns at creation */
	u64 start_boottime;        /* boot-based ns at creation */
	struct signal_struct *signal;
	struct sighand_struct *sighand;

	/* signals and credentials */
	/* Objective credentials (what others see) and subjective ones (what
	 * the task acts with); only the task itself replaces them. */
	const struct cred __rcu *real_cred;
	const struct cred __rcu *cred;
	sigset_t blocked;          /* siglock */
	sigset_t real_blocked;     /* saved while waiting for signals; siglock */
	sigset_t saved_sigmask;    /* restored after a handler ran */
	struct sigpending pending; /* signals sent to this thread; siglock */
	unsigned long sas_ss_sp;   /* alternate signal stack */
	size_t sas_ss_size;
	unsigned int sas_ss_flags;
	unsigned long jobctl;      /* JOBCTL_*; siglock */
	kernel_siginfo_t *last_siginfo; /* of the current ptrace stop */
	unsigned long ptrace_message;
	u64 parent_exec_id;        /* the parent's self_exec_id at fork */
	u64 self_exec_id;          /* counts program executions */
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

/* What a new task is made from: filled by the creators (fork, clone,
 * kernel threads, idle tasks), read by copy_process. Fields a creator does
 * not name are zero. */
struct kernel_clone_args {
	u64 flags;                 /* CLONE_* */
	int *pidfd;                /* user addresses */
	int *child_tid;
	int *parent_tid;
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

static inline int rt_task(const struct task_struct *p)
{
	return rt_prio(p->prio);
}
