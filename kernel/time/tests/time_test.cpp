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
#include <vorix/kbench.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/ktime.h>
#include <vorix/string.h>
#include <vorix/hrtimer.h>
#include <vorix/tick.h>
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


/* Tick-driven behaviour: needs the tick running. */

/* Ticks counted over one second of clock time, starting just after a tick. */
unsigned long jiffies_in_one_second()
{
	unsigned long j = jiffies;
	while (jiffies == j)
		;
	j = jiffies;
	ktime_t start = ktime_get();
	while (ktime_get() - start < NSEC_PER_SEC)
		;
	return jiffies - j;
}

void jiffies_advance_100_per_second(ktest *t)
{
	/* Exact on the instruction-counted clock. Elsewhere a loaded host delays
	 * ticks that a later one catches up, so a second can gain or lose the
	 * ticks of a stall at either end: allow some slack, and a stall that
	 * outgrows it gets two more tries. */
	bool exact = kbench_clock_counts_instructions();
	unsigned long slack = exact ? 1 : 10;
	unsigned long n = 0;
	for (int attempt = 0; attempt < (exact ? 1 : 3); attempt++) {
		n = jiffies_in_one_second();
		if (n >= 100 - slack && n <= 100 + slack)
			break;
	}
	KEXPECT_GE(t, n, 100 - slack);
	KEXPECT_LE(t, n, 100 + slack);
}

void monotonic_never_goes_back(ktest *t)
{
	ktime_t prev = ktime_get(), prev_raw = ktime_get_raw();
	u64 prev_fast = ktime_get_mono_fast_ns();
	ktime_t end = prev + 30 * NSEC_PER_MSEC;
	int backwards = 0;

	while (prev < end && backwards < 3) {
		ktime_t now = ktime_get(), raw = ktime_get_raw();
		u64 fast = ktime_get_mono_fast_ns();
		if (now < prev || raw < prev_raw || fast < prev_fast) {
			KEXPECT_GE(t, now, prev);
			KEXPECT_GE(t, raw, prev_raw);
			KEXPECT_GE(t, fast, prev_fast);
			backwards++;
		}
		prev = now;
		prev_raw = raw;
		prev_fast = fast;
	}
}

void readers_agree(ktest *t)
{
	unsigned long flags;
	struct timespec64 ts, coarse, mono, mono_coarse, raw;

	local_irq_save(flags);
	ktime_t start = ktime_get();
	ktime_t real = ktime_get_real();
	ktime_get_real_ts64(&ts);
	ktime_get_coarse_real_ts64(&coarse);
	ktime_t m = ktime_get();
	ktime_get_ts64(&mono);
	ktime_get_coarse_ts64(&mono_coarse);
	ktime_get_raw_ts64(&raw);
	ktime_t boot = ktime_get_boottime();
	ktime_t tai = ktime_get_clocktai();
	u64 fast_real = ktime_get_real_fast_ns();
	s64 span = ktime_get() - start;
	local_irq_restore(flags);

	/* Each reader no further from its neighbour than all the readings
	 * took (a loaded host can stall the board between two of them), the
	 * coarse ones within a tick behind. */
	KEXPECT_LE(t, timespec64_to_ns(&ts) - real, span);
	KEXPECT_LE(t, timespec64_to_ns(&coarse), timespec64_to_ns(&ts));
	KEXPECT_LT(t, timespec64_to_ns(&ts) - timespec64_to_ns(&coarse), 2 * TICK_NSEC + span + (kbench_clock_counts_instructions() ? 0 : 100 * NSEC_PER_MSEC));
	KEXPECT_LE(t, timespec64_to_ns(&mono) - m, span);
	KEXPECT_LE(t, timespec64_to_ns(&mono_coarse), timespec64_to_ns(&mono));
	KEXPECT_LE(t, static_cast<s64>(fast_real) - real, span);
	/* Never suspended: boot time is monotonic time; TAI is real time
	 * with no offset set. */
	KEXPECT_LE(t, boot - m, span);
	KEXPECT_LE(t, tai - real, span);
	/* Raw time runs beside monotonic time without NTP. */
	KEXPECT_LT(t, abs_s64(timespec64_to_ns(&raw) - m), 20 * NSEC_PER_MSEC + span);
	/* The seconds reader is coarse: it follows the tick, so it lies
	 * between the coarse reading above and the precise clock now. */
	time64_t secs = ktime_get_seconds();
	s64 now = ktime_get();
	KEXPECT_GE(t, secs, static_cast<time64_t>(mono_coarse.tv_sec));
	KEXPECT_LE(t, secs, static_cast<time64_t>(now / NSEC_PER_SEC));
}

void real_time_starts_at_battery_clock(ktest *t)
{
	struct tm tm;

	KEXPECT_TRUE(t, persistent_clock_exists);
	time64_to_tm(ktime_get_real_seconds(), 0, &tm);
	/* The board's clock: 2020-01-01 under the instruction-counted runs,
	 * which start the clock there; today otherwise. */
	KEXPECT_GE(t, tm.tm_year, 120);
	KEXPECT_LT(t, tm.tm_year, 200);
	if (kbench_clock_counts_instructions()) {
		KEXPECT_EQ(t, tm.tm_year, 120);
		KEXPECT_EQ(t, tm.tm_yday, 0);
	}

	/* Real time at boot: real now less monotonic now. */
	struct timespec64 boot, now;
	unsigned long flags;
	local_irq_save(flags);
	ktime_t before = ktime_get();
	getboottime64(&boot);
	ktime_get_real_ts64(&now);
	ktime_t after = ktime_get();
	local_irq_restore(flags);
	s64 since_boot = timespec64_to_ns(&now) - timespec64_to_ns(&boot);
	KEXPECT_GE(t, since_boot, before);
	KEXPECT_LE(t, since_boot, after);
}

void high_resolution_after_switch(ktest *t)
{
	/* The switch happens at the tick after the clock source became valid
	 * for it; give it a few ticks. */
	unsigned long start = jiffies;
	while (hrtimer_hres_enabled && hrtimer_resolution != 1 && time_before(jiffies, start + 5))
		;
	if (hrtimer_hres_enabled) {
		KEXPECT_EQ(t, hrtimer_resolution, 1u);
		KEXPECT_TRUE(t, tick_oneshot_mode_active());
	} else {
		/* "highres=off": the tick stays periodic. */
		KEXPECT_EQ(t, hrtimer_resolution, 10000000u);
		KEXPECT_FALSE(t, tick_oneshot_mode_active());
	}
	KEXPECT_TRUE(t, timekeeping_valid_for_hres());
}

/* adjtimex back to the start-up state: unsynchronised, no corrections. */
void ntp_restore(void)
{
	struct __kernel_timex tx = {};

	tx.modes = NTP_MOD_STATUS | NTP_MOD_FREQUENCY | NTP_MOD_MAXERROR | NTP_MOD_ESTERROR | NTP_MOD_TICK |
		   NTP_MOD_NANO | NTP_MOD_TIMECONST | NTP_MOD_TAI;
	tx.status = NTP_STA_UNSYNC;
	tx.maxerror = tx.esterror = 16000000;
	tx.tick = 10000;
	tx.constant = 0; /* the TAI offset, and the time constant until the next call */
	do_adjtimex(&tx);
	tx = {};
	tx.modes = NTP_MOD_NANO | NTP_MOD_TIMECONST;
	tx.constant = 2;
	do_adjtimex(&tx);
	tx = {};
	tx.modes = NTP_MOD_MICRO;
	do_adjtimex(&tx);
	tx = {};
	tx.modes = NTP_MOD_ADJTIME | NTP_MOD_OFFSET;
	do_adjtimex(&tx);
}

int adjtimex_mode(unsigned int modes, struct __kernel_timex *tx)
{
	tx->modes = modes;
	return do_adjtimex(tx);
}

void adjtimex_validates_and_clamps(ktest *t)
{
	struct __kernel_timex tx = {};

	/* A read needs nothing and reports an unsynchronised clock. */
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_ERROR);
	KEXPECT_EQ(t, tx.precision, 1);
	KEXPECT_EQ(t, tx.tolerance, 32768000);
	KEXPECT_EQ(t, tx.tick, 10000);
	KEXPECT_TRUE(t, tx.status & NTP_STA_UNSYNC);

	/* The old adjtime needs an offset. */
	tx = {};
	KEXPECT_EQ(t, adjtimex_mode(NTP_MOD_ADJTIME, &tx), -EINVAL);
	tx = {};
	tx.tick = 8999;
	KEXPECT_EQ(t, adjtimex_mode(NTP_MOD_TICK, &tx), -EINVAL);
	tx.tick = 11001;
	KEXPECT_EQ(t, adjtimex_mode(NTP_MOD_TICK, &tx), -EINVAL);
	tx = {};
	tx.time.tv_usec = 1000000;
	KEXPECT_EQ(t, adjtimex_mode(NTP_MOD_SETOFFSET, &tx), -EINVAL);
	tx.time.tv_usec = -1;
	KEXPECT_EQ(t, adjtimex_mode(NTP_MOD_SETOFFSET | NTP_MOD_NANO, &tx), -EINVAL);

	/* Out-of-range values are clamped, not refused. */
	static const struct {
		unsigned int mode;
		long long in, out;
	} clamps[] = {
		{NTP_MOD_FREQUENCY, 600LL << 16, 500LL << 16},
		{NTP_MOD_FREQUENCY, -(600LL << 16), -(500LL << 16)},
		{NTP_MOD_FREQUENCY, 1LL << 50, 500LL << 16},
		{NTP_MOD_FREQUENCY, 123LL << 16, 123LL << 16},
		{NTP_MOD_MAXERROR, -5, 0},
		{NTP_MOD_MAXERROR, 20000000, 16000000},
		{NTP_MOD_ESTERROR, 1234, 1234},
		{NTP_MOD_TIMECONST, 0, 4}, /* microsecond mode adds 4 */
		{NTP_MOD_TIMECONST, 12, 10},
		{NTP_MOD_TAI, 37, 37},
	};
	for (const auto &c : clamps) {
		tx = {};
		if (c.mode == NTP_MOD_FREQUENCY)
			tx.freq = c.in;
		else if (c.mode == NTP_MOD_MAXERROR)
			tx.maxerror = c.in;
		else if (c.mode == NTP_MOD_ESTERROR)
			tx.esterror = c.in;
		else
			tx.constant = c.in;
		adjtimex_mode(c.mode, &tx);
		long long got = c.mode == NTP_MOD_FREQUENCY ? tx.freq
			      : c.mode == NTP_MOD_MAXERROR  ? tx.maxerror
			      : c.mode == NTP_MOD_ESTERROR  ? tx.esterror
			      : c.mode == NTP_MOD_TAI       ? tx.tai
							    : tx.constant;
		KEXPECT_EQ(t, got, c.out);
	}
	/* A TAI offset beyond 100,000 s is ignored. */
	tx = {};
	tx.constant = 100001;
	adjtimex_mode(NTP_MOD_TAI, &tx);
	KEXPECT_EQ(t, tx.tai, 37);

	ntp_restore();
	tx = {};
	adjtimex_mode(0, &tx);
	KEXPECT_EQ(t, tx.freq, 0);
	KEXPECT_EQ(t, tx.tai, 0);
	KEXPECT_EQ(t, tx.constant, 2);
}

void adjtime_slews_500us_a_second(ktest *t)
{
	struct __kernel_timex tx = {};
	unsigned long flags;

	/* No tick meanwhile: this test plays the seconds itself. */
	local_irq_save(flags);
	second_overflow(1000);
	u64 base = ntp_tick_length();

	tx.offset = 1200;
	adjtimex_mode(NTP_MOD_ADJTIME | NTP_MOD_OFFSET, &tx);
	KEXPECT_EQ(t, tx.offset, 0); /* the slew left before */

	/* Read-only: the remaining slew. */
	tx = {};
	adjtimex_mode(NTP_MOD_ADJTIME | NTP_MOD_OFFSET | NTP_MOD_NANO, &tx);
	KEXPECT_EQ(t, tx.offset, 1200);

	static const u64 extra_ns[] = {5000, 5000, 2000, 0};
	for (unsigned int i = 0; i < ARRAY_SIZE(extra_ns); i++) {
		second_overflow(1001 + i);
		/* 500 us a second, 5,000 ns in each of its 100 ticks. */
		KEXPECT_EQ(t, ntp_tick_length(), base + (extra_ns[i] << 32));
	}
	ntp_restore();
	local_irq_restore(flags);
}

void leap_state_machine(ktest *t)
{
	struct __kernel_timex tx = {};
	unsigned long flags;
	const time64_t day = 4102444800LL; /* 2100-01-01, far ahead of today */

	local_irq_save(flags);
	/* Synchronised and no error growth to unsynchronise it meanwhile. */
	tx.status = NTP_STA_INS;
	tx.maxerror = 0;
	adjtimex_mode(NTP_MOD_STATUS | NTP_MOD_MAXERROR, &tx);

	/* Armed at the first second that sees the bit, for the next midnight. */
	KEXPECT_EQ(t, second_overflow(day - 3600), 0);
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_INS);
	KEXPECT_EQ(t, ntp_get_next_leap(), ktime_set(day, 0));
	KEXPECT_EQ(t, second_overflow(day - 1), 0);

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, second_overflow(day), -1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Clock: inserting leap second 23:59:60 UTC"), 1);
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_OOP);
	KEXPECT_EQ(t, ntp_get_next_leap(), KTIME_MAX);
	KEXPECT_EQ(t, second_overflow(day + 1), 0);
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_WAIT);

	/* Back to normal once the daemon clears the bit. */
	tx.status = 0;
	adjtimex_mode(NTP_MOD_STATUS, &tx);
	second_overflow(day + 2);
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_OK);

	/* A deletion skips 23:59:59. */
	tx.status = NTP_STA_DEL;
	adjtimex_mode(NTP_MOD_STATUS, &tx);
	KEXPECT_EQ(t, second_overflow(day + 3), 0);
	KEXPECT_EQ(t, ntp_get_next_leap(), KTIME_MAX);
	KEXPECT_EQ(t, second_overflow(day + 86398), 0);
	KEXPECT_EQ(t, second_overflow(day + 86399), 1);
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_WAIT);

	tx.status = 0;
	adjtimex_mode(NTP_MOD_STATUS, &tx);
	second_overflow(day + 86400);
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_OK);
	ntp_restore();
	KEXPECT_EQ(t, adjtimex_mode(0, &tx), NTP_TIME_ERROR);
	local_irq_restore(flags);
}

/* The real clock repeats 23:59:59 and TAI moves one second further from
 * it. Takes about three seconds. */
void leap_second_repeats_a_second(ktest *t)
{
	struct __kernel_timex tx = {};
	const time64_t midnight = 1577923200; /* 2020-01-02 00:00:00 */
	ktime_t real0 = ktime_get_real(), mono0 = ktime_get();

	struct timespec64 set = {midnight - 2, 500000000};
	u64 mark = ktest_log_mark();
	KASSERT_EQ(t, do_settimeofday64(&set), 0);
	/* The real clock's offset from the monotonic one, read as one value
	 * so that no host stall can fall between two clock reads. */
	ktime_t offset_set = ktime_mono_to_real(0);
	/* Synchronised, with no error growth that would unsynchronise it. */
	tx.status = NTP_STA_INS;
	tx.maxerror = 0;
	adjtimex_mode(NTP_MOD_STATUS | NTP_MOD_MAXERROR, &tx);

	/* Watch until the inserted second has passed: 2.7 s after 23:59:58.5,
	 * and longer when a stalled host delays the tick that ends it. */
	ktime_t start = ktime_get();
	int state = NTP_TIME_OK;
	while (ktime_get() - start < 2700LL * NSEC_PER_MSEC ||
	       (state == NTP_TIME_OOP && ktime_get() - start < 10LL * NSEC_PER_SEC)) {
		tx = {};
		state = adjtimex_mode(0, &tx);
		if (state == NTP_TIME_OOP) {
			/* The inserted second shows as 23:59:59. */
			KEXPECT_EQ(t, tx.time.tv_sec, midnight - 1);
		}
	}
	/* A host stalled for the whole inserted second lets one clock update
	 * pass it, so the poll may never see it; the insertion is logged
	 * either way. */
	KEXPECT_EQ(t, ktest_logged_since(mark, "Clock: inserting leap second 23:59:60 UTC"), 1);

	/* The real clock now runs exactly one second behind the time elapsed
	 * since it was set: one second was repeated. */
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	KEXPECT_GE(t, now.tv_sec, midnight);
	KEXPECT_EQ(t, offset_set - ktime_mono_to_real(0), NSEC_PER_SEC);
	KEXPECT_EQ(t, ktime_get_clocktai() - ktime_get_real() > 999 * NSEC_PER_MSEC, true);
	tx = {};
	adjtimex_mode(0, &tx);
	KEXPECT_EQ(t, tx.tai, 1);

	ntp_restore();
	set = ktime_to_timespec64(real0 + (ktime_get() - mono0));
	KEXPECT_EQ(t, do_settimeofday64(&set), 0);
}

void settimeofday_refuses_before_boot(ktest *t)
{
	struct timespec64 before = {0, 1000};
	struct timespec64 real;

	ktime_get_real_ts64(&real);
	/* Earlier than the time since boot: refused, time unchanged. */
	KEXPECT_EQ(t, do_settimeofday64(&before), -EINVAL);
	struct timespec64 bad = {5, 1000000000};
	KEXPECT_EQ(t, do_settimeofday64(&bad), -EINVAL);
	struct timespec64 after;
	ktime_get_real_ts64(&after);
	KEXPECT_LT(t, timespec64_to_ns(&after) - timespec64_to_ns(&real), 100 * NSEC_PER_MSEC);
	KEXPECT_GE(t, timespec64_to_ns(&after), timespec64_to_ns(&real));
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
	KTEST_CASE(jiffies_advance_100_per_second),
	KTEST_CASE(monotonic_never_goes_back),
	KTEST_CASE(readers_agree),
	KTEST_CASE(real_time_starts_at_battery_clock),
	KTEST_CASE(high_resolution_after_switch),
	KTEST_CASE(adjtimex_validates_and_clamps),
	KTEST_CASE(adjtime_slews_500us_a_second),
	KTEST_CASE(leap_state_machine),
	KTEST_CASE(leap_second_repeats_a_second),
	KTEST_CASE(settimeofday_refuses_before_boot),
	{},
};

} // namespace

KTEST_SUITE(time, KTEST_LATE, cases);
