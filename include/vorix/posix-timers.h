/*
 * POSIX timers: per-process interval timers on any clock that report
 * expiry by a queued signal, and the CPU-time timers that the tick checks
 * for the running task.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/hrtimer.h>
#include <vorix/ktime.h>
#include <vorix/list.h>
#include <vorix/pid_types.h>
#include <vorix/posix-timers_types.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock_types.h>
#include <vorix/time64.h>
#include <vorix/timerqueue_types.h>
#include <vorix/types.h>

struct k_clock;
struct kernel_siginfo;
struct pid;
struct sigqueue;
struct signal_struct;
struct task_struct;

/* Notification modes of a sigevent. */
#define SIGEV_SIGNAL    0 /* a signal to the process */
#define SIGEV_NONE      1 /* nothing */
#define SIGEV_THREAD    2 /* a signal the C library turns into a thread */
#define SIGEV_THREAD_ID 4 /* a signal to one thread */

/* The per-clock part of a CPU-time timer. */
struct cpu_timer {
	struct timerqueue_node node;       /* expiry in ns of the clock; 0: disarmed */
	struct timerqueue_head *head;      /* the queue it is in, or null */
	struct pid *pid;                   /* target thread or process, counted */
	struct list_head elist;            /* on an expiry pass's firing list */
	int firing;                        /* 1 collected, -1 a set raced with firing */
	struct task_struct *handling;      /* running its expiry */
};

/* One POSIX timer. */
struct k_itimer {
	struct list_head list;             /* in the process's posix_timers; siglock */
	struct hlist_node t_hash;          /* in the id hash; hash_lock */
	spinlock_t it_lock;                /* everything below; interrupts off */
	const struct k_clock *kclock;
	clockid_t it_clock;
	timer_t it_id;
	int it_active;                     /* armed for a real expiry */
	s64 it_overrun;                    /* missed since the last signal was queued */
	s64 it_overrun_last;               /* what timer_getoverrun reports */
	unsigned int it_requeue_pending;   /* bit 0: a periodic signal queued; above: generation */
	int it_sigev_notify;
	ktime_t it_interval;               /* 0: one-shot */
	struct signal_struct *it_signal;   /* owner; null once deleted */
	union {
		struct pid *it_pid;            /* whom the signal goes to */
		struct task_struct *it_process; /* a CPU-time sleeper's own task */
	};
	struct sigqueue *sigq;             /* the pre-allocated signal */
	union {
		struct {
			struct hrtimer timer;
		} real;
		struct cpu_timer cpu;
	} it;
	struct rcu_head rcu;
};

/* Signal delivery re-arms a periodic timer; exit and exec delete a
 * process's timers. */
EXTERN_C void posixtimer_rearm(struct kernel_siginfo *info);
EXTERN_C int posix_timer_event(struct k_itimer *timr, int si_private);
EXTERN_C void exit_itimers(struct task_struct *tsk);

EXTERN_C void posix_cputimers_group_init(struct posix_cputimers *pct, u64 cpu_limit);
EXTERN_C void posix_cpu_timers_exit(struct task_struct *task);
EXTERN_C void posix_cpu_timers_exit_group(struct task_struct *task);
EXTERN_C void run_posix_cpu_timers(void);
EXTERN_C int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
EXTERN_C void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples);

/* Charged by the accounting code while the group's totals are kept. */
EXTERN_C void account_group_user_time(struct task_struct *tsk, u64 cputime);
EXTERN_C void account_group_system_time(struct task_struct *tsk, u64 cputime);
EXTERN_C void account_group_exec_runtime(struct task_struct *tsk, u64 ns);
