/*
 * The CPU-time timer records every task and every thread group carries:
 * per clock (user + system, user, scheduler run time) a queue of armed
 * timers and the earliest expiry cached for the tick's quick test.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/timerqueue_types.h>
#include <vorix/types.h>

/* The three CPU clocks, by their number in a clock id. */
enum : unsigned int { CPUCLOCK_PROF = 0, CPUCLOCK_VIRT = 1, CPUCLOCK_SCHED = 2, CPUCLOCK_MAX = 3 };

struct posix_cputimer_base {
	u64 nextevt;                 /* earliest expiry; all ones: none; 0: recompute */
	struct timerqueue_head tqhead; /* armed timers of this clock */
};

struct posix_cputimers {
	struct posix_cputimer_base bases[CPUCLOCK_MAX];
	unsigned int timers_active;  /* the group's running totals are kept (group copy only) */
	unsigned int expiry_active;  /* a thread is expiring the group's timers now */
};

/* The group's running totals, kept while its timers need them. */
struct task_cputime_atomic {
	atomic64_t utime;
	atomic64_t stime;
	atomic64_t sum_exec_runtime;
};

struct thread_group_cputimer {
	struct task_cputime_atomic cputime_atomic;
};

/* Nothing armed on any clock, for a static record. */
#define INIT_CPU_TIMERS                                                                       \
	{ .bases = {{.nextevt = ~0ULL, .tqhead = {}}, {.nextevt = ~0ULL, .tqhead = {}},        \
		    {.nextevt = ~0ULL, .tqhead = {}}},                                          \
	  .timers_active = 0, .expiry_active = 0 }

/* Nothing armed on any clock. */
static inline void posix_cputimers_init(struct posix_cputimers *pct)
{
	for (auto &b : pct->bases) {
		b.nextevt = ~0ULL;
		b.tqhead.rb_root = RB_ROOT_CACHED;
	}
	pct->timers_active = 0;
	pct->expiry_active = 0;
}
