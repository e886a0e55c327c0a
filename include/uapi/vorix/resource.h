/* Resource limits as user space sees them (this machine's numbering). */
#pragma once

#include <vorix/types.h>

#define RLIMIT_CPU        0  /* seconds */
#define RLIMIT_FSIZE      1
#define RLIMIT_DATA       2
#define RLIMIT_STACK      3
#define RLIMIT_CORE       4
#define RLIMIT_NOFILE     5
#define RLIMIT_AS         6
#define RLIMIT_RSS        7
#define RLIMIT_NPROC      8
#define RLIMIT_MEMLOCK    9
#define RLIMIT_LOCKS      10
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE   12
#define RLIMIT_NICE       13
#define RLIMIT_RTPRIO     14
#define RLIMIT_RTTIME     15 /* microseconds */
#define RLIM_NLIMITS      16

#define RLIM_INFINITY 0x7fffffffUL

struct rlimit {
	u32 rlim_cur; /* soft */
	u32 rlim_max; /* hard */
};
static_assert(sizeof(struct rlimit) == 8);

/* getrusage selectors. */
#define RUSAGE_SELF     0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH     (-2) /* self and reaped children; the wait calls' own */
#define RUSAGE_THREAD   1

/* A time as the o32 resource calls give it: seconds and microseconds. */
struct rusage_timeval {
	s32 tv_sec;
	s32 tv_usec;
};

/* Resource usage, o32 layout: every field 32 bits. */
struct rusage {
	struct rusage_timeval ru_utime;
	struct rusage_timeval ru_stime;
	s32 ru_maxrss;   /* kilobytes */
	s32 ru_ixrss;
	s32 ru_idrss;
	s32 ru_isrss;
	s32 ru_minflt;
	s32 ru_majflt;
	s32 ru_nswap;
	s32 ru_inblock;
	s32 ru_oublock;
	s32 ru_msgsnd;
	s32 ru_msgrcv;
	s32 ru_nsignals;
	s32 ru_nvcsw;
	s32 ru_nivcsw;
};
static_assert(sizeof(struct rusage) == 72);
