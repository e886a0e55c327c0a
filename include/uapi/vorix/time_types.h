/* The time records user space sees (o32, big-endian). */
#pragma once

#include <stdint.h>

struct __kernel_timespec {
	int64_t tv_sec;
	long long tv_nsec;
};

/* Seconds and nanoseconds of the old 32-bit interfaces. */
struct old_timespec32 {
	int32_t tv_sec;
	int32_t tv_nsec;
};

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};

struct __kernel_itimerspec {
	struct __kernel_timespec it_interval;
	struct __kernel_timespec it_value;
};

/* Seconds and microseconds of the old 32-bit interfaces. */
struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};

struct timezone {
	int tz_minuteswest; /* minutes west of Greenwich */
	int tz_dsttime;     /* type of daylight-saving correction */
};

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(struct __kernel_timespec) == 16 && offsetof(struct __kernel_timespec, tv_nsec) == 8);
static_assert(sizeof(struct old_timespec32) == 8 && offsetof(struct old_timespec32, tv_nsec) == 4);
static_assert(sizeof(struct old_itimerspec32) == 16 && offsetof(struct old_itimerspec32, it_value) == 8);
static_assert(sizeof(struct __kernel_itimerspec) == 32 && offsetof(struct __kernel_itimerspec, it_value) == 16);
static_assert(sizeof(struct __kernel_old_timeval) == 8 && offsetof(struct __kernel_old_timeval, tv_usec) == 4);
static_assert(sizeof(struct timezone) == 8 && offsetof(struct timezone, tz_dsttime) == 4);
#endif
