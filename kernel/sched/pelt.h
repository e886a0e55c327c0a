/*
 * Per-entity load tracking: sums of time units (1024 ns) that decay by
 * half every 32 periods of 1024 units, and the averages derived from them.
 */
#pragma once

#include "sched.h"

#define LOAD_AVG_PERIOD 32
#define LOAD_AVG_MAX    47742 /* the largest sum the series reaches */
#define PELT_MIN_DIVIDER (LOAD_AVG_MAX - 1024)

static inline u32 get_pelt_divider(const struct sched_avg *avg)
{
	return PELT_MIN_DIVIDER + avg->period_contrib;
}

EXTERN_C const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD];
EXTERN_C u64 decay_load(u64 val, u64 n);
EXTERN_C u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3);

EXTERN_C int __update_load_avg_blocked_se(u64 now, struct sched_entity *se);
EXTERN_C int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se);
EXTERN_C int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq);
EXTERN_C int update_rt_rq_load_avg(u64 now, struct rq *rq, int running) REQUIRES(__rq_lockp(rq));
EXTERN_C int update_dl_rq_load_avg(u64 now, struct rq *rq, int running) REQUIRES(__rq_lockp(rq));

/* The raw sum update and the average recomputation, for the tests. */
EXTERN_C int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load,
				unsigned long runnable, int running);
EXTERN_C void ___update_load_avg(struct sched_avg *sa, unsigned long load);

/* The idle task's clock: the load-tracking clock stops advancing while the
 * CPU idles, and the idle stamps record where it stood. */
static inline void _update_idle_rq_clock_pelt(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	rq->clock_pelt = rq->clock_task;
	u64 pelt_idle = rq->clock_pelt - rq->lost_idle_time;
	WRITE_ONCE(rq->clock_idle, rq->clock);
	smp_wmb();
	WRITE_ONCE(rq->clock_idle_copy, rq->clock);
	WRITE_ONCE(rq->clock_pelt_idle, pelt_idle);
	smp_wmb();
	WRITE_ONCE(rq->clock_pelt_idle_copy, pelt_idle);
}

static inline void update_rq_clock_pelt(struct rq *rq, s64 delta) REQUIRES(__rq_lockp(rq))
{
	if (unlikely(is_idle_task(rq->curr))) {
		_update_idle_rq_clock_pelt(rq);
		return;
	}
	/* Scaled by the CPU's and its frequency's capacity, both 1024 here. */
	delta = (delta * SCHED_CAPACITY_SCALE) >> SCHED_CAPACITY_SHIFT;
	delta = (delta * SCHED_CAPACITY_SCALE) >> SCHED_CAPACITY_SHIFT;
	rq->clock_pelt += static_cast<u64>(delta);
}

/* Sums at this limit mean the CPU was saturated: the idle time coming is
 * not credited to load tracking. */
#define PELT_SATURATED_UTIL_SUM ((static_cast<u32>(LOAD_AVG_MAX) - 1024) * SCHED_CAPACITY_SCALE - LOAD_AVG_MAX)
static_assert(PELT_SATURATED_UTIL_SUM == 47791490);

static inline void update_idle_rq_clock_pelt(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	u32 util_sum = rq->cfs.avg.util_sum;
	util_sum += rq->avg_rt.util_sum;
	util_sum += rq->avg_dl.util_sum;
	if (util_sum >= PELT_SATURATED_UTIL_SUM)
		rq->lost_idle_time += rq->clock_task - rq->clock_pelt;
	_update_idle_rq_clock_pelt(rq);
}
