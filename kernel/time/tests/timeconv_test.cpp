/* Calendar conversion of seconds since the epoch. */
#include <vorix/ktest.h>
#include <vorix/time.h>

namespace {

void seconds_become_calendar_fields(ktest *t)
{
	static const struct {
		time64_t secs;
		int offset;
		long year;
		int mon, mday, hour, min, sec, wday, yday;
	} cases[] = {
		{0, 0, 70, 0, 1, 0, 0, 0, 4, 0},
		{951782400, 0, 100, 1, 29, 0, 0, 0, 2, 59},   /* 2000-02-29, a leap day */
		{-1, 0, 69, 11, 31, 23, 59, 59, 3, 364},      /* a Wednesday */
		{86400, -3600, 70, 0, 1, 23, 0, 0, 4, 0},     /* the offset crosses midnight */
		{0, 3600 * 25, 70, 0, 2, 1, 0, 0, 5, 1},
		{951868800, 0, 100, 2, 1, 0, 0, 0, 3, 60},    /* 2000-03-01 */
		{4107542399LL, 0, 200, 1, 28, 23, 59, 59, 0, 58}, /* 2100 is not a leap year */
		{4107542400LL, 0, 200, 2, 1, 0, 0, 0, 1, 59},
		{1709251199, 0, 124, 1, 29, 23, 59, 59, 4, 59}, /* 2024-02-29 23:59:59 */
		{-2208988800LL, 0, 0, 0, 1, 0, 0, 0, 1, 0},   /* 1900-01-01, a Monday */
		{253402300799LL, 0, 8099, 11, 31, 23, 59, 59, 5, 364}, /* 9999-12-31 23:59:59 */
	};
	for (const auto &c : cases) {
		struct tm tm;
		time64_to_tm(c.secs, c.offset, &tm);
		KEXPECT_EQ(t, tm.tm_year, c.year);
		KEXPECT_EQ(t, tm.tm_mon, c.mon);
		KEXPECT_EQ(t, tm.tm_mday, c.mday);
		KEXPECT_EQ(t, tm.tm_hour, c.hour);
		KEXPECT_EQ(t, tm.tm_min, c.min);
		KEXPECT_EQ(t, tm.tm_sec, c.sec);
		KEXPECT_EQ(t, tm.tm_wday, c.wday);
		KEXPECT_EQ(t, tm.tm_yday, c.yday);
	}
}

const ktest_case timeconv_cases[] = {
	KTEST_CASE(seconds_become_calendar_fields),
	{},
};

} // namespace

KTEST_SUITE(timeconv, KTEST_EARLY, timeconv_cases);
