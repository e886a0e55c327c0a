/* Kernel time values: signed 64-bit nanoseconds. The time-keeping helpers
 * come with the time subsystem. */
#pragma once

#include <vorix/types.h>

typedef s64 ktime_t;

#define KTIME_MAX ((s64)~((u64)1 << 63))
