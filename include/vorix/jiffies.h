/*
 * Tick rate and the conversions between ticks and other time units.
 *
 * Start-up form: only the constants and the pure conversions; the tick
 * counter itself comes with time keeping.
 */
#pragma once

#include <limits.h>
#include <vorix/types.h>

#define HZ      100
#define USER_HZ 100

/* The largest tick offset that timers accept. */
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)

static_assert(HZ <= 1000 && 1000 % HZ == 0, "conversions below assume HZ divides 1000");

static inline unsigned int jiffies_to_msecs(unsigned long j)
{
	return (1000 / HZ) * j;
}

/* Rounds up; saturates at MAX_JIFFY_OFFSET, also for "negative" input. */
static inline unsigned long __msecs_to_jiffies(unsigned int m)
{
	if (static_cast<int>(m) < 0)
		return MAX_JIFFY_OFFSET;
	return (m + (1000 / HZ) - 1) / (1000 / HZ);
}

static inline unsigned long msecs_to_jiffies(unsigned int m)
{
	return __msecs_to_jiffies(m);
}

/* Ticks and user clock ticks run at the same rate here. */
static_assert(HZ == USER_HZ);
static inline long jiffies_to_clock_t(unsigned long x)
{
	return static_cast<long>(x);
}
static inline unsigned long clock_t_to_jiffies(unsigned long x)
{
	return x;
}
