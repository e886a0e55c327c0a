/* The scheduler clock: monotonic nanoseconds since boot, as the kernel log
 * stamps its records. */
#pragma once

#include <vorix/types.h>

/*
 * Start-up form: time keeping does not exist yet, so every stamp is 0 and
 * console lines read "[    0.000000] ". Time keeping replaces this body
 * with the clock-source reading; callers only rely on monotonic nanoseconds.
 */
static inline u64 local_clock(void)
{
	return 0;
}
