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
