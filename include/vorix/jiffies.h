/*
 * Tick rate and the conversions between ticks and other time units.
 *
 * Start-up form: the tick counter exists but stays at its start value
 * until time keeping runs the tick.
 */
#pragma once

#include <limits.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define HZ      100
#define USER_HZ 100

/* The tick counter, read without locking. It starts 5 minutes before
 * wrapping so that code comparing ticks without the wrap-safe tests
 * below fails early. */
EXTERN_C unsigned long volatile jiffies;
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

/* Wrap-safe comparisons of tick values: true when a is after b, etc. */
#define time_after(a, b)     ((long)((unsigned long)(b) - (unsigned long)(a)) < 0)
#define time_before(a, b)    time_after(b, a)
#define time_after_eq(a, b)  ((long)((unsigned long)(a) - (unsigned long)(b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)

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
