/* The scheduling attributes record user space passes to sched_setattr and
 * reads with sched_getattr; o32, big-endian. */
#pragma once

#include <vorix/types.h>

#define SCHED_ATTR_SIZE_VER0 48 /* the first version */
#define SCHED_ATTR_SIZE_VER1 56 /* with the utilisation clamps */

struct sched_attr {
	u32 size;
	u32 sched_policy;
	u64 sched_flags;
	s32 sched_nice;
	u32 sched_priority;
	u64 sched_runtime;
	u64 sched_deadline;
	u64 sched_period;
	u32 sched_util_min;
	u32 sched_util_max;
};

static_assert(sizeof(struct sched_attr) == SCHED_ATTR_SIZE_VER1);
static_assert(__builtin_offsetof(struct sched_attr, sched_policy) == 4);
static_assert(__builtin_offsetof(struct sched_attr, sched_flags) == 8);
static_assert(__builtin_offsetof(struct sched_attr, sched_nice) == 16);
static_assert(__builtin_offsetof(struct sched_attr, sched_priority) == 20);
static_assert(__builtin_offsetof(struct sched_attr, sched_runtime) == 24);
static_assert(__builtin_offsetof(struct sched_attr, sched_deadline) == 32);
static_assert(__builtin_offsetof(struct sched_attr, sched_period) == 40);
static_assert(__builtin_offsetof(struct sched_attr, sched_util_min) == 48);
static_assert(__builtin_offsetof(struct sched_attr, sched_util_max) == 52);

/* sched_flags */
#define SCHED_FLAG_RESET_ON_FORK  0x01
#define SCHED_FLAG_RECLAIM        0x02
#define SCHED_FLAG_DL_OVERRUN     0x04
#define SCHED_FLAG_KEEP_POLICY    0x08
#define SCHED_FLAG_KEEP_PARAMS    0x10
#define SCHED_FLAG_UTIL_CLAMP_MIN 0x20
#define SCHED_FLAG_UTIL_CLAMP_MAX 0x40
#define SCHED_FLAG_KEEP_ALL       (SCHED_FLAG_KEEP_POLICY | SCHED_FLAG_KEEP_PARAMS)
#define SCHED_FLAG_UTIL_CLAMP     (SCHED_FLAG_UTIL_CLAMP_MIN | SCHED_FLAG_UTIL_CLAMP_MAX)
#define SCHED_FLAG_ALL                                                                    \
	(SCHED_FLAG_RESET_ON_FORK | SCHED_FLAG_RECLAIM | SCHED_FLAG_DL_OVERRUN |          \
	 SCHED_FLAG_KEEP_ALL | SCHED_FLAG_UTIL_CLAMP)
