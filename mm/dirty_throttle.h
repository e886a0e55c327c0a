/*
 * The dirty throttle's working record and the pieces of its control loop,
 * shared by page writeback and its tests.
 */
#pragma once

#include <vorix/backing-dev-defs.h>
#include <vorix/compiler.h>
#include <vorix/jiffies.h>
#include <vorix/types.h>
#include <vorix/writeback.h>

/* The limits of one domain as one throttle pass sees them, and the
 * context's part of them; pages, pos_ratio in 1024ths. */
struct dirty_throttle_control {
	struct wb_domain *dom;
	struct dirty_throttle_control *gdtc; /* the global record, in a cgroup record */
	struct bdi_writeback *wb;
	struct fprop_local_percpu *wb_completions;

	unsigned long avail;
	unsigned long dirty;
	unsigned long thresh;
	unsigned long bg_thresh;

	unsigned long wb_dirty;
	unsigned long wb_thresh;
	unsigned long wb_bg_thresh;

	unsigned long pos_ratio;
};

/* The largest pause, the poll threshold and the period of completions. */
#define MAX_PAUSE        (HZ / 5)
#define DIRTY_POLL_THRESH (128 >> (PAGE_SHIFT - 10))
#define VM_COMPLETIONS_PERIOD_LEN (3 * HZ)
#define RATELIMIT_CALC_SHIFT 10
#define BANDWIDTH_INTERVAL (HZ / 5 > 1 ? HZ / 5 : 1)

EXTERN_C {
/* The writeback statistics batch, and the largest error of a cheap read
 * of a context counter. */
unsigned int wb_stat_batch(void);
unsigned long wb_stat_error(void);

void domain_dirty_limits(struct dirty_throttle_control *dtc);
long long pos_ratio_polynom(unsigned long setpoint, unsigned long dirty, unsigned long limit);
void wb_position_ratio(struct dirty_throttle_control *dtc);
unsigned long __wb_calc_thresh(struct dirty_throttle_control *dtc);
unsigned long wb_max_pause(struct bdi_writeback *wb, unsigned long wb_dirty);
long wb_min_pause(struct bdi_writeback *wb, long max_pause, unsigned long task_ratelimit,
		  unsigned long dirty_ratelimit, int *nr_dirtied_pause);
unsigned long dirty_poll_interval(unsigned long dirty, unsigned long thresh);
void writeout_period(struct timer_list *t);

/* The sum of every device's minimum share; bdi_lock. */
extern unsigned int bdi_min_ratio;
}
