/*
 * Time keeping tests: the conversion arithmetic against values worked out
 * from its definition, the calendar, and the time-keeping readers.
 */
#include <uapi/vorix/timex.h>
#include <vorix/clockchips.h>
#include <vorix/clocksource.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/ktime.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>

#include "../ntp_internal.h"

namespace {

void mult_shift_matches_reference(ktest *t)
{
	static const struct {
		u32 from, to, maxsec, mult, shift;
	} cases[] = {
		/* The scheduler clock: a 100 MHz counter, an hour between folds. */
		{100000000, 1000000000, 3600, 20971520, 21},
		/* The processor's Count at 166.67 MHz. */
		{166666666, 1000000000, 3600, 12582912, 21},
		/* The jiffies fallback of the scheduler clock. */
		{100, 1000000000, 3600, 2560000000u, 8},
		/* Clock-event direction: nanoseconds to 100 MHz ticks. */
		{1000000000, 100000000, 21, 429496730, 32},
	};
	for (const auto &c : cases) {
		u32 mult, shift;
		clocks_calc_mult_shift(&mult, &shift, c.from, c.to, c.maxsec);
		KEXPECT_EQ(t, mult, c.mult);
		KEXPECT_EQ(t, shift, c.shift);
	}
}

void max_nsecs_matches_reference(ktest *t)
{
	static const struct {
		u32 mult, shift, maxadj;
		u64 mask, max_ns, max_cycles;
	} cases[] = {
		/* The jiffies clock source: the figure its registration logs. */
		{2560000000u, 8, 281600000, 0xffffffff, 19112604462750000ULL, 0xffffffff},
		/* A 32-bit 100 MHz scheduler clock wraps its fold every 21.5 s. */
		{20971520, 21, 0, 0xffffffff, 21474836475ULL, 0xffffffff},
		/* A 64-bit 1 GHz source: the product bounds the delta, not the mask. */
		{8388608, 23, 922746, ~0ULL, 881590591483ULL, 1981102219259ULL},
	};
	for (const auto &c : cases) {
		u64 max_cycles = 0;
		KEXPECT_EQ(t, clocks_calc_max_nsecs(c.mult, c.shift, c.maxadj, c.mask, &max_cycles), c.max_ns);
		KEXPECT_EQ(t, max_cycles, c.max_cycles);
	}
}

u64 no_read(struct clocksource *)
{
	return 0;
}

void freq_setup_matches_reference(ktest *t)
{
	static const struct {
		u64 mask;
		u32 scale, freq;
		u32 mult, shift, maxadj, margin;
		u64 max_idle_ns, max_cycles;
	} cases[] = {
		{0xffffffff, 1, 100000000, 2684354560u, 28, 295279001, 250000, 19112604467ULL, 0xffffffff},
		{0xffffffff, 1, 166666666, 3221225485u, 29, 354334803, 250000, 11467562725ULL, 0xffffffff},
		/* 64 bits: factors accurate for 600 s only. */
		{~0ULL, 1, 1000000000, 8388608, 23, 922746, 250000, 881590591483ULL, 1981102219259ULL},
		/* A frequency in kHz. */
		{~0ULL, 1000, 32, 2048000000u, 16, 225280000, 250000, 112843571741718ULL, 8114593923ULL},
	};
	for (const auto &c : cases) {
		struct clocksource cs = {};
		cs.read = no_read;
		cs.mask = c.mask;
		cs.name = "ktest";
		__clocksource_update_freq_scale(&cs, c.scale, c.freq);
		KEXPECT_EQ(t, cs.mult, c.mult);
		KEXPECT_EQ(t, cs.shift, c.shift);
		KEXPECT_EQ(t, cs.maxadj, c.maxadj);
		KEXPECT_EQ(t, cs.uncertainty_margin, c.margin);
		KEXPECT_EQ(t, cs.max_idle_ns, c.max_idle_ns);
		KEXPECT_EQ(t, cs.max_cycles, c.max_cycles);
	}
}

void jiffies_source_keeps_its_factors(ktest *t)
{
	struct clocksource *cs = clocksource_default_clock();

	KEXPECT_STREQ(t, cs->name, "jiffies");
	KEXPECT_EQ(t, cs->mult, 2560000000u);
	KEXPECT_EQ(t, cs->shift, 8u);
	KEXPECT_EQ(t, cs->max_idle_ns, 19112604462750000ULL);
	KEXPECT_EQ(t, cs->max_cycles, 0xffffffffULL);
	KEXPECT_EQ(t, cs->uncertainty_margin, 32000000u);
	KEXPECT_EQ(t, cs->flags & (CS_FLAG_CONTINUOUS | CS_FLAG_HRES_VALID), 0u);
}

void delta2ns_rounds_up_with_floor(ktest *t)
{
	/* A 100 MHz device configured as the clock-event layer does. */
	struct clock_event_device dev = {};
	clocks_calc_mult_shift(&dev.mult, &dev.shift, NSEC_PER_SEC, 100000000, 21);
	static const struct {
		unsigned long latch;
		u64 ns;
	} cases[] = {
		{0, 1000}, {1, 1000}, {100, 1000}, {0x300, 7680}, {1000000, 10000000},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, clockevent_delta2ns(c.latch, &dev), c.ns);
	/* Converting the minimum back never gives fewer ticks. */
	KEXPECT_GE(t, (clockevent_delta2ns(0x300, &dev) * dev.mult) >> dev.shift, 0x300ULL);
}

/* Every day of 400 years round-trips through both conversions. */
void calendar_round_trips(ktest *t)
{
	int failures = 0;
	for (time64_t days = -25000; days < 146097 - 25000 && failures < 3; days++) {
		struct tm tm;
		time64_t secs = days * 86400 + 3723;
		time64_to_tm(secs, 0, &tm);
		time64_t back = mktime64(static_cast<unsigned int>(tm.tm_year + 1900), tm.tm_mon + 1, tm.tm_mday,
					 tm.tm_hour, tm.tm_min, tm.tm_sec);
		if (back != secs) {
			KEXPECT_EQ(t, back, secs);
			failures++;
		}
	}
}

void mktime64_table(ktest *t)
{
	KEXPECT_EQ(t, mktime64(1970, 1, 1, 0, 0, 0), 0);
	KEXPECT_EQ(t, mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	KEXPECT_EQ(t, mktime64(2020, 1, 1, 0, 0, 0), 1577836800);
	/* Hour 24 is midnight of the next day. */
	KEXPECT_EQ(t, mktime64(1999, 12, 31, 24, 0, 0), mktime64(2000, 1, 1, 0, 0, 0));
}

void tick_conversions_table(ktest *t)
{
	KEXPECT_EQ(t, __msecs_to_jiffies(1), 1ul);
	KEXPECT_EQ(t, __msecs_to_jiffies(10), 1ul);
	KEXPECT_EQ(t, __msecs_to_jiffies(11), 2ul);
	KEXPECT_EQ(t, __msecs_to_jiffies(0x80000000u), 0x3ffffffeul);
	KEXPECT_EQ(t, __usecs_to_jiffies(4294947296u), 429495ul);
	KEXPECT_EQ(t, __usecs_to_jiffies(4294947297u), 0x3ffffffeul);
	KEXPECT_EQ(t, jiffies_to_msecs(7), 70u);
	KEXPECT_EQ(t, jiffies_to_usecs(7), 70000u);

	struct timespec64 ts = {1, 1};
	KEXPECT_EQ(t, timespec64_to_jiffies(&ts), 101ul);
	ts = {10737418, 0};
	KEXPECT_EQ(t, timespec64_to_jiffies(&ts), 1073741800ul);
	ts = {-1, 0};
	KEXPECT_EQ(t, timespec64_to_jiffies(&ts), 1073741800ul);

	jiffies_to_timespec64(250, &ts);
	KEXPECT_EQ(t, ts.tv_sec, 2);
	KEXPECT_EQ(t, ts.tv_nsec, 500000000);
	KEXPECT_EQ(t, nsecs_to_jiffies(29999999), 2ul);
	KEXPECT_EQ(t, nsecs_to_jiffies64(0x7fffffffffffffffULL), 922337203685ULL);
	KEXPECT_EQ(t, jiffies64_to_nsecs(3), 30000000ULL);
	KEXPECT_EQ(t, nsec_to_clock_t(1999999999), 199ULL);
}

void timespec_helpers(ktest *t)
{
	struct timespec64 ts = ns_to_timespec64(-1);
	KEXPECT_EQ(t, ts.tv_sec, -1);
	KEXPECT_EQ(t, ts.tv_nsec, 999999999);
	ts = ns_to_timespec64(-1000000000);
	KEXPECT_EQ(t, ts.tv_sec, -1);
	KEXPECT_EQ(t, ts.tv_nsec, 0);
	ts = ns_to_timespec64(KTIME_MIN);
	KEXPECT_EQ(t, ts.tv_sec, -9223372037LL);
	KEXPECT_EQ(t, ts.tv_nsec, 145224192);

	ts = timespec64_add_safe({TIME64_MAX - 1, 500000000}, {1, 600000000});
	KEXPECT_EQ(t, ts.tv_sec, TIME64_MAX);
	KEXPECT_EQ(t, ts.tv_nsec, 0);
	ts = timespec64_add_safe({1, 600000000}, {2, 700000000});
	KEXPECT_EQ(t, ts.tv_sec, 4);
	KEXPECT_EQ(t, ts.tv_nsec, 300000000);

	KEXPECT_EQ(t, ktime_add_safe(KTIME_MAX - 5, 10), KTIME_MAX);
	KEXPECT_EQ(t, ktime_add_safe(5, 10), 15);
	KEXPECT_EQ(t, ktime_set(KTIME_SEC_MAX, 0), KTIME_MAX);
	/* A divisor wider than 32 bits, both signs. */
	KEXPECT_EQ(t, __ktime_divns(1000000000000000000LL, 10000000000LL), 100000000);
	KEXPECT_EQ(t, __ktime_divns(-1000000000000000000LL, 10000000000LL), -100000000);
}

struct test_cc {
	struct cyclecounter cc;
	u64 now;
};

u64 test_cc_read(const struct cyclecounter *cc)
{
	return container_of(cc, const struct test_cc, cc)->now;
}

void timecounter_tracks_fractions(ktest *t)
{
	/* 11/32 ns a cycle on a 16-bit counter. */
	struct test_cc tcc = {{test_cc_read, CLOCKSOURCE_MASK(16), 11, 5}, 0xfff0};
	struct timecounter tc;

	timecounter_init(&tc, &tcc.cc, 1000);
	KEXPECT_EQ(t, timecounter_read(&tc), 1000ULL);
	/* 32 cycles across the 16-bit wrap: exactly 11 ns. */
	tcc.now = 0x0010;
	KEXPECT_EQ(t, timecounter_read(&tc), 1011ULL);
	/* 1 cycle leaves a fraction that the next read carries. */
	tcc.now = 0x0011;
	KEXPECT_EQ(t, timecounter_read(&tc), 1011ULL);
	KEXPECT_EQ(t, tc.frac, 11ULL);
	tcc.now = 0x0013;
	KEXPECT_EQ(t, timecounter_read(&tc), 1012ULL);
	/* Stamps behind the last read lie before it. */
	KEXPECT_EQ(t, timecounter_cyc2time(&tc, 0x0010), 1011ULL);
	KEXPECT_EQ(t, timecounter_cyc2time(&tc, 0x0013 + 64), 1012ULL + 22);
}

void sysfs_uname_checks_length(ktest *t)
{
	char dst[32];
	KEXPECT_EQ(t, sysfs_get_uname("MIPS\n", dst, 5), 5);
	KEXPECT_STREQ(t, dst, "MIPS");
	KEXPECT_EQ(t, sysfs_get_uname("x", dst, 0), -EINVAL);
	KEXPECT_EQ(t, sysfs_get_uname("0123456789012345678901234567890", dst, 31), 31);
	KEXPECT_EQ(t, sysfs_get_uname("01234567890123456789012345678901", dst, 32), -EINVAL);
}

const ktest_case cases[] = {
	KTEST_CASE(mult_shift_matches_reference),
	KTEST_CASE(max_nsecs_matches_reference),
	KTEST_CASE(freq_setup_matches_reference),
	KTEST_CASE(jiffies_source_keeps_its_factors),
	KTEST_CASE(delta2ns_rounds_up_with_floor),
	KTEST_CASE(calendar_round_trips),
	KTEST_CASE(mktime64_table),
	KTEST_CASE(tick_conversions_table),
	KTEST_CASE(timespec_helpers),
	KTEST_CASE(timecounter_tracks_fractions),
	KTEST_CASE(sysfs_uname_checks_length),
	{},
};

} // namespace

KTEST_SUITE(time, KTEST_LATE, cases);
