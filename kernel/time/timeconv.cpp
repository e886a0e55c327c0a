/*
 * Seconds since the epoch to calendar fields, with the Euclidean affine
 * functions of Neri and Schneider: the date is computed on a calendar whose
 * years start on 1 March (so the leap day ends a year), with multiplications
 * and shifts in place of most divisions.
 */
#include <vorix/math64.h>
#include <vorix/time.h>

namespace {

constexpr s32 SECS_PER_HOUR = 60 * 60;
constexpr s32 SECS_PER_DAY = SECS_PER_HOUR * 24;

} // namespace

extern "C" void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s32 rem;
	long days = static_cast<long>(div_s64_rem(totalsecs, SECS_PER_DAY, &rem));

	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = rem / SECS_PER_HOUR;
	rem %= SECS_PER_HOUR;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	/* 1 January 1970 was a Thursday. */
	result->tm_wday = static_cast<int>((4 + days) % 7);
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	/* Shift the day count so that every date of interest is positive and
	 * day 0 is 1 March of a year divisible by 400. */
	u64 udays = static_cast<u64>(static_cast<s64>(days)) + 2305843009213814918ULL;
	u64 n = 4 * udays + 3;
	u64 day_rem;
	u64 century = div64_u64_rem(n, 146097, &day_rem);
	u32 day_of_century = static_cast<u32>(day_rem / 4);

	u64 p = 2939745ULL * (4 * day_of_century + 3);
	u32 year_of_century = static_cast<u32>(p >> 32);
	u32 day_of_year = static_cast<u32>(p) / 2939745 / 4;

	u64 year = 100 * century + year_of_century;
	bool is_leap_year = year_of_century ? !(year_of_century % 4) : !(century % 4);

	u32 q = 2141 * day_of_year + 132377;
	u32 month = q >> 16;
	u32 day = (q & 0xffff) / 2141;

	/* Back to a year that starts on 1 January. */
	if (day_of_year >= 306) {
		year += 1;
		month -= 12;
		day_of_year -= 306;
	} else {
		day_of_year += 31 + 28 + is_leap_year;
	}
	day += 1;
	year -= 6313183731940000ULL;

	result->tm_year = static_cast<long>(static_cast<s64>(year) - 1900);
	result->tm_mon = static_cast<int>(month);
	result->tm_mday = static_cast<int>(day);
	result->tm_yday = static_cast<int>(day_of_year);
}
