/* Broken-down calendar time. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday; /* 1 to 31 */
	int tm_mon;  /* 0 to 11 */
	long tm_year; /* years since 1900 */
	int tm_wday; /* 0 is Sunday */
	int tm_yday; /* 0 to 365 */
};

/* The calendar date and time of totalsecs + offset seconds since the epoch,
 * in the proleptic Gregorian calendar. */
EXTERN_C void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
