/* 64-bit time values: seconds since the epoch and (seconds, nanoseconds)
 * pairs, with the units between them. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/time.h>
#include <vorix/types.h>

typedef u64 timeu64_t;

#define MSEC_PER_SEC  1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC  1000000L
#define NSEC_PER_SEC  1000000000L

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec; /* 0 .. 999,999,999 when normalised */
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

#define TIME64_MAX ((s64)~((u64)1 << 63))
#define TIME64_MIN (-TIME64_MAX - 1)
/* The largest whole seconds a ktime_t holds, and the latest time that may
 * be set: that, less 30 years of uptime. */
#define KTIME_SEC_MAX       9223372036LL
#define TIME_UPTIME_SEC_MAX (30LL * 365 * 24 * 3600)
#define TIME_SETTOD_SEC_MAX (KTIME_SEC_MAX - TIME_UPTIME_SEC_MAX)
static_assert(TIME_SETTOD_SEC_MAX == 8277292036LL);

static inline bool timespec64_equal(const struct timespec64 *a, const struct timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

/* <0, 0 or >0 as a is before, equal to or after b. */
static inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec < b->tv_sec)
		return -1;
	if (a->tv_sec > b->tv_sec)
		return 1;
	return a->tv_nsec - b->tv_nsec;
}

EXTERN_C void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec);

static inline struct timespec64 timespec64_add(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec);
	return r;
}

static inline struct timespec64 timespec64_sub(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec);
	return r;
}

/* Non-negative seconds and nanoseconds below one second (compared unsigned,
 * so negative nanoseconds are invalid too). */
static inline bool timespec64_valid(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && static_cast<unsigned long>(ts->tv_nsec) < NSEC_PER_SEC;
}

static inline bool timespec64_valid_settod(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec < TIME_SETTOD_SEC_MAX;
}

static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return TIME64_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return TIME64_MIN;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

EXTERN_C struct timespec64 ns_to_timespec64(s64 nsec);
/* The sum, or (TIME64_MAX, 0) when the seconds overflow. */
EXTERN_C struct timespec64 timespec64_add_safe(struct timespec64 a, struct timespec64 b);

/* Seconds since 1970-01-01 00:00:00 of a Gregorian date (month 1-12). */
EXTERN_C time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day,
			   unsigned int hour, unsigned int min, unsigned int sec);

/* Copies between the kernel's time values and the user layouts: 0 or
 * -EFAULT. The 64-bit nanoseconds word of a user timespec counts only by
 * its low half. */
struct __kernel_timespec;
struct old_timespec32;
struct __kernel_itimerspec;
struct old_itimerspec32;
[[nodiscard]] EXTERN_C int get_timespec64(struct timespec64 *ts, const struct __kernel_timespec __user *uts);
[[nodiscard]] EXTERN_C int put_timespec64(const struct timespec64 *ts, struct __kernel_timespec __user *uts);
[[nodiscard]] EXTERN_C int get_old_timespec32(struct timespec64 *ts, const struct old_timespec32 __user *uts);
[[nodiscard]] EXTERN_C int put_old_timespec32(const struct timespec64 *ts, struct old_timespec32 __user *uts);
[[nodiscard]] EXTERN_C int get_itimerspec64(struct itimerspec64 *it, const struct __kernel_itimerspec __user *uit);
[[nodiscard]] EXTERN_C int put_itimerspec64(const struct itimerspec64 *it, struct __kernel_itimerspec __user *uit);
[[nodiscard]] EXTERN_C int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits);
[[nodiscard]] EXTERN_C int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits);
