/* The times() record as o32 user space sees it. */
#pragma once

#include <vorix/types.h>

/* Clock ticks, 100 a second. */
struct tms {
	s32 tms_utime;
	s32 tms_stime;
	s32 tms_cutime;
	s32 tms_cstime;
};
static_assert(sizeof(struct tms) == 16);
