/*
 * CPU-time accounting: the tick charges whole ticks to the running task
 * (user, system, soft or hard interrupt time) or to the CPU (idle, I/O
 * wait); reports rescale the user/system split to the exact run time.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/percpu-defs.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

/* Per-CPU totals in ns; each CPU adds only to its own, interrupts off. */
struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};
DECLARE_PER_CPU(struct kernel_cpustat, kernel_cpustat);
#define kcpustat_this_cpu this_cpu_ptr(&kernel_cpustat)
#define kcpustat_cpu(cpu) per_cpu(kernel_cpustat, (cpu))

/* Nanoseconds of one tick. */
#define TICK_NSEC_CPUTIME 10000000ULL

static inline void prev_cputime_init(struct prev_cputime *prev)
{
	prev->utime = prev->stime = 0;
	raw_spin_lock_init(&prev->lock);
}

EXTERN_C void account_process_tick(struct task_struct *p, int user_tick);
EXTERN_C void account_user_time(struct task_struct *p, u64 cputime);
EXTERN_C void account_guest_time(struct task_struct *p, u64 cputime);
EXTERN_C void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime);
EXTERN_C void account_system_index_time(struct task_struct *p, u64 cputime,
					enum cpu_usage_stat index);
EXTERN_C void account_idle_time(u64 cputime);

/* The task's own raw user and system time. */
EXTERN_C void task_cputime(struct task_struct *t, u64 *utime, u64 *stime);
/* Sum over the thread group, its exited threads included. */
EXTERN_C void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times);
EXTERN_C void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut,
			     u64 *st);
EXTERN_C void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
EXTERN_C void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);

/* se.sum_exec_runtime read whole. */
EXTERN_C u64 read_sum_exec_runtime(struct task_struct *t);
/* The task's exact run time, including the part of the current slice not
 * yet charged. */
EXTERN_C unsigned long long task_sched_runtime(struct task_struct *p);
