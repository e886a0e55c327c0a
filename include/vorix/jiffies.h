/*
 * The tick counter and the conversions between ticks and other time units.
 *
 * jiffies_64 advances HZ times a second; jiffies is its low word (the
 * linker places it at jiffies_64 + 4 on this big-endian processor) and is
 * read without locking. Both start 300 seconds before the 32-bit wrap, so
 * code comparing ticks without the wrap-safe tests fails early.
 *
 * Conversions towards ticks for time-outs round up, so a sleep is never
 * shorter than asked; conversions for reports round down.
 */
#pragma once

#include <limits.h>
#include <vorix/compiler.h>
#include <vorix/time64.h>
#include <vorix/types.h>

#define HZ      100
#define USER_HZ 100
#define TICK_NSEC ((NSEC_PER_SEC + HZ / 2) / HZ)
static_assert(TICK_NSEC == 10000000);

EXTERN_C u64 jiffies_64;
EXTERN_C unsigned long volatile jiffies;
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

/* jiffies_64 read consistently (its two halves are written separately). */
EXTERN_C u64 get_jiffies_64(void);

/* Wrap-safe comparisons of tick values: true when a is after b, etc. */
#define time_after(a, b)     ((long)((unsigned long)(b) - (unsigned long)(a)) < 0)
#define time_before(a, b)    time_after(b, a)
#define time_after_eq(a, b)  ((long)((unsigned long)(a) - (unsigned long)(b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_in_range(a, b, c) (time_after_eq(a, b) && time_before_eq(a, c))
#define time_after64(a, b)   ((s64)((u64)(b) - (u64)(a)) < 0)
#define time_before64(a, b)  time_after64(b, a)
#define time_after_eq64(a, b) ((s64)((u64)(a) - (u64)(b)) >= 0)
#define time_before_eq64(a, b) time_after_eq64(b, a)
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a)  time_before(jiffies, a)

/* The largest tick offset that timers accept, standing for "no limit". */
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)
static_assert(MAX_JIFFY_OFFSET == 0x3ffffffe);

static_assert(HZ <= 1000 && 1000 % HZ == 0, "conversions below assume HZ divides 1000");

static inline unsigned int jiffies_to_msecs(unsigned long j)
{
	return (1000 / HZ) * j;
}

static inline unsigned int jiffies_to_usecs(unsigned long j)
{
	return (USEC_PER_SEC / HZ) * j;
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

/* Rounds up; saturates where jiffies_to_usecs(MAX_JIFFY_OFFSET) wraps. */
static inline unsigned long __usecs_to_jiffies(unsigned int u)
{
	if (u > 4294947296u)
		return MAX_JIFFY_OFFSET;
	return (u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

static inline unsigned long usecs_to_jiffies(unsigned int u)
{
	return __usecs_to_jiffies(u);
}

EXTERN_C unsigned long timespec64_to_jiffies(const struct timespec64 *value);
EXTERN_C void jiffies_to_timespec64(unsigned long jiffies, struct timespec64 *value);
EXTERN_C unsigned long nsecs_to_jiffies(u64 n);
EXTERN_C u64 nsecs_to_jiffies64(u64 n);
EXTERN_C u64 jiffies64_to_nsecs(u64 j);
EXTERN_C u64 jiffies64_to_msecs(u64 j);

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
static inline u64 jiffies_64_to_clock_t(u64 x)
{
	return x;
}
EXTERN_C u64 nsec_to_clock_t(u64 x);

/* Rounding of time-outs to whole seconds, so that wake-ups batch; the
 * relative forms take and give offsets from now. */
EXTERN_C unsigned long __round_jiffies(unsigned long j, int cpu);
EXTERN_C unsigned long __round_jiffies_relative(unsigned long j, int cpu);
EXTERN_C unsigned long round_jiffies(unsigned long j);
EXTERN_C unsigned long round_jiffies_relative(unsigned long j);
EXTERN_C unsigned long __round_jiffies_up(unsigned long j, int cpu);
EXTERN_C unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
EXTERN_C unsigned long round_jiffies_up(unsigned long j);
EXTERN_C unsigned long round_jiffies_up_relative(unsigned long j);
