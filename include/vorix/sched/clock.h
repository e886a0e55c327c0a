/*
 * The scheduler clock: nanoseconds since an arbitrary epoch from the
 * fastest free-running counter, cheap and lock-free, for the scheduler,
 * tracing and the kernel log's time stamps. Not adjusted by NTP. Until a
 * counter registers it reads 0.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

EXTERN_C u64 sched_clock(void);
EXTERN_C u64 sched_clock_noinstr(void);

/* What the kernel log stamps its records with. */
static inline u64 local_clock(void)
{
	return sched_clock();
}

/* Counter drivers register their read routine once. */
EXTERN_C void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate);
EXTERN_C void generic_sched_clock_init(void);
EXTERN_C int sched_clock_suspend(void);
EXTERN_C void sched_clock_resume(void);

/* The latch protocol for readers that need epoch and factors together. */
struct clock_read_data {
	u64 epoch_ns;
	u64 epoch_cyc;
	u64 sched_clock_mask;
	u64 (*read_sched_clock)(void);
	u32 mult;
	u32 shift;
};
EXTERN_C struct clock_read_data *sched_clock_read_begin(unsigned int *seq);
EXTERN_C int sched_clock_read_retry(unsigned int seq);

/* The scheduler's per-CPU view: 0 until the clock has been started. */
EXTERN_C u64 sched_clock_cpu(int cpu);
EXTERN_C void sched_clock_init(void);
