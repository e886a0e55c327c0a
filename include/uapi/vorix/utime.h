/* The time records of the calls that set a file's access and modification times. */
#pragma once

#include <uapi/vorix/time_types.h>
#include <vorix/types.h>

/* utimensat: a nanosecond field that asks for the current time, or for no change. */
#define UTIME_NOW  ((1l << 30) - 1l)
#define UTIME_OMIT ((1l << 30) - 2l)

/* utime */
struct old_utimbuf32 {
	s32 actime;
	s32 modtime;
};

/* utimes and futimesat: access, then modification. */
struct old_timeval32 {
	s32 tv_sec;
	s32 tv_usec;
};

static_assert(sizeof(struct old_utimbuf32) == 8 && __builtin_offsetof(struct old_utimbuf32, modtime) == 4);
static_assert(sizeof(struct old_timeval32) == 8 && __builtin_offsetof(struct old_timeval32, tv_usec) == 4);
