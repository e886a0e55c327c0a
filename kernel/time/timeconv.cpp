/*
 * Seconds since the epoch to broken-down calendar time, by the Euclidean
 * affine functions of Neri and Schneider on a computational calendar whose
 * year starts on 1 March (so the leap day ends the year).
 */
#include <vorix/time64.h>

extern "C" void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	constexpr long SECS_PER_HOUR = 60 * 60;
	constexpr long SECS_PER_DAY = SECS_PER_HOUR * 24;
	u32 u32tmp, day_of_century, year_of_century, day_of_year, month, day;
	u64 u64tmp, udays, century, year;
	bool is_Jan_or_Feb, is_leap_year;
	long days, rem;

	days = static_cast<long>(totalsecs / SECS_PER_DAY);
	rem = static_cast<long>(totalsecs % SECS_PER_DAY);
	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = static_cast<int>(rem / SECS_PER_HOUR);
	rem %= SECS_PER_HOUR;
	result->tm_min = static_cast<int>(rem / 60);
	result->tm_sec = static_cast<int>(rem % 60);

	/* 1 January 1970 was a Thursday. */
	result->tm_wday = static_cast<int>((4 + days) % 7);
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	/* Days since 1 March of year 0 of the shifted calendar, which keeps
	 * every intermediate value non-negative. */
	udays = static_cast<u64>(static_cast<s64>(days)) + 2305843009213814918ULL;

	u64tmp = 4 * udays + 3;
	century = u64tmp / 146097;
	day_of_century = static_cast<u32>(u64tmp % 146097 / 4);

	u32tmp = 4 * day_of_century + 3;
	u64tmp = 2939745ULL * u32tmp;
	year_of_century = static_cast<u32>(u64tmp >> 32);
	day_of_year = static_cast<u32>(u64tmp) / 2939745 / 4;

	year = 100 * century + year_of_century;
	is_leap_year = year_of_century != 0 ? year_of_century % 4 == 0 : century % 4 == 0;

	u32tmp = 2141 * day_of_year + 132377;
	month = u32tmp >> 16;
	day = (static_cast<u16>(u32tmp)) / 2141;

	/* Back to the Gregorian year, which starts on 1 January. */
	is_Jan_or_Feb = day_of_year >= 306;
	year = year + is_Jan_or_Feb;
	month = is_Jan_or_Feb ? month - 12 : month;
	day = day + 1;
	day_of_year += is_Jan_or_Feb ? -306 : 31 + 28 + is_leap_year;

	year -= 6313183731940000ULL;
	result->tm_year = static_cast<long>(static_cast<s64>(year) - 1900);
	result->tm_mon = static_cast<int>(month);
	result->tm_mday = static_cast<int>(day);
	result->tm_yday = static_cast<int>(day_of_year);
}
