/*
 * The board's time: the measurement arithmetic, the battery clock's
 * fields, and the processor timer as the tick's device and as clock
 * source.
 */
#include <asm/cpu-features.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <vorix/clockchips.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/tick.h>
#include <vorix/timekeeping.h>

#include "../malta-time.h"

namespace {

void measurement_arithmetic(ktest *t)
{
	/* Seconds between the readings: a turned-over minute adds 60. */
	KEXPECT_EQ(t, rtc_seconds_between(59, 0), 1u);
	KEXPECT_EQ(t, rtc_seconds_between(10, 11), 1u);
	KEXPECT_EQ(t, rtc_seconds_between(10, 12), 2u);
	KEXPECT_EQ(t, rtc_seconds_between(30, 30), 60u);
	KEXPECT_EQ(t, bcd2bin(0x45), 45u);
	KEXPECT_EQ(t, bcd2bin(0x09), 9u);
	KEXPECT_EQ(t, rtc_full_year(69), 2069u);
	KEXPECT_EQ(t, rtc_full_year(70), 1970u);
	KEXPECT_EQ(t, rtc_full_year(20), 2020u);

	/* The processor runs at twice Count's rate, except two cores. */
	KEXPECT_EQ(t, cpu_frequency_report(100000000, 0x00019300), 200000000u);
	KEXPECT_EQ(t, cpu_frequency_report(100000000, 0x00018200), 100000000u);
	KEXPECT_EQ(t, cpu_frequency_report(100000000, 0x00018800), 100000000u);
	KEXPECT_EQ(t, cpu_frequency_report(166666666, 0x00019300), 333330000u);
	KEXPECT_EQ(t, cpu_frequency_report(166669999, 0x00018000), 333340000u);
}

void battery_clock_reads_the_date(ktest *t)
{
	struct timespec64 ts;
	struct tm tm;

	read_persistent_clock64(&ts);
	KEXPECT_EQ(t, ts.tv_nsec, 0);
	time64_to_tm(ts.tv_sec, 0, &tm);
	KEXPECT_GE(t, tm.tm_year, 120);
	/* The system took its start from this clock's whole seconds and
	 * stood still during the frequency measurement (before any tick):
	 * the clock is ahead by a few seconds. Without the instruction-counted
	 * clock a loaded host stretches that measurement without bound, so
	 * only the test run's own time-out limits it. */
	s64 ahead = ts.tv_sec - ktime_get_real_seconds();
	KEXPECT_GE(t, ahead, 0);
	KEXPECT_LE(t, ahead, kbench_clock_counts_instructions() ? 10 : 120);
}

void counter_is_the_tick_and_clock_source(ktest *t)
{
	struct clock_event_device *dev = tick_get_device(0)->evtdev;

	KASSERT_TRUE(t, dev != nullptr);
	KEXPECT_STREQ(t, dev->name, "MIPS");
	KEXPECT_EQ(t, dev->rating, 300);
	KEXPECT_EQ(t, dev->features, 0x4au);
	KEXPECT_GE(t, dev->min_delta_ticks, 0x300ul);
	KEXPECT_EQ(t, dev->max_delta_ticks, 0x7ffffffful);
	KEXPECT_EQ(t, dev->irq, 23);
	/* Count runs at 166.67 MHz on this board. */
	KEXPECT_GT(t, mips_hpt_frequency, 160000000u);
	KEXPECT_LT(t, mips_hpt_frequency, 170000000u);
}

/* A delay shorter than the write of Compare takes is refused, and Compare
 * keeps what was written. The tick is re-armed afterwards. */
void too_short_a_delay_is_refused(ktest *t)
{
	struct clock_event_device *dev = tick_get_device(0)->evtdev;
	unsigned long flags;

	KASSERT_TRUE(t, dev != nullptr);
	local_irq_save(flags);
	ktime_t next = dev->next_event;
	u32 before = read_c0_count();
	int ret = dev->set_next_event(0, dev);
	u32 compare = read_c0_compare();
	u32 after = read_c0_count();
	int ok = dev->set_next_event(dev->max_delta_ticks / 2, dev);
	/* Back to what the tick wanted. */
	clockevents_program_event(dev, next, true);
	local_irq_restore(flags);

	KEXPECT_EQ(t, ret, -ETIME);
	/* Compare holds the Count read during the call. */
	KEXPECT_GE(t, static_cast<s32>(compare - before), 0);
	KEXPECT_GE(t, static_cast<s32>(after - compare), 0);
	KEXPECT_EQ(t, ok, 0);
}

void counter_is_usable(ktest *t)
{
	unsigned long flags;

	/* Raising and clearing the timer interrupt by writing Compare. */
	local_irq_save(flags);
	struct clock_event_device *dev = tick_get_device(0)->evtdev;
	ktime_t next = dev->next_event;
	int usable = c0_compare_int_usable();
	clockevents_program_event(dev, next, true);
	local_irq_restore(flags);
	KEXPECT_EQ(t, usable, 1);
}

const ktest_case cases[] = {
	KTEST_CASE(measurement_arithmetic),
	KTEST_CASE(battery_clock_reads_the_date),
	KTEST_CASE(counter_is_the_tick_and_clock_source),
	KTEST_CASE(too_short_a_delay_is_refused),
	KTEST_CASE(counter_is_usable),
	{},
};

} // namespace

KTEST_SUITE(malta_time, KTEST_LATE, cases);
