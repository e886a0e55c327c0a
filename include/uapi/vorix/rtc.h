/* The broken-down time real-time clocks read and set. */
#pragma once

struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday; /* 1 to 31 */
	int tm_mon;  /* 0 to 11 */
	int tm_year; /* years since 1900 */
	int tm_wday; /* 0 is Sunday */
	int tm_yday;
	int tm_isdst;
};

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(struct rtc_time) == 36);
static_assert(offsetof(struct rtc_time, tm_year) == 20);
#endif
