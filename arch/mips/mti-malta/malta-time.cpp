/*
 * The Malta board's time: the Count frequency measured against the
 * MC146818 battery clock, the battery clock as persistent clock, and which
 * interrupts the processor timer and counters use on this board.
 */
#include <asm/cpu-features.h>
#include <asm/cpu.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/time64.h>
#include <vorix/timekeeping.h>

#include "malta-time.h"

extern "C" {

DEFINE_RAW_SPINLOCK(rtc_lock);
unsigned int gic_frequency;
int mips_cpu_timer_irq;
int mips_cpu_perf_irq;

} // extern "C"

namespace {

/* MC146818 registers behind index port 0x70 and data port 0x71. */
constexpr unsigned int RTC_PORT = 0x70;
constexpr unsigned int RTC_SECONDS = 0;
constexpr unsigned int RTC_MINUTES = 2;
constexpr unsigned int RTC_HOURS = 4;
constexpr unsigned int RTC_DAY_OF_MONTH = 7;
constexpr unsigned int RTC_MONTH = 8;
constexpr unsigned int RTC_YEAR = 9;
constexpr unsigned int RTC_REG_A = 10;
constexpr unsigned int RTC_REG_B = 11;
constexpr u8 RTC_UIP = 0x80;       /* A: update in progress */
constexpr u8 RTC_DIV_CTL = 0x70;   /* A: divider bits */
constexpr u8 RTC_REF_CLCK_32KHZ = 0x20;
constexpr u8 RTC_SET = 0x80;       /* B: updates stopped */
constexpr u8 RTC_DM_BINARY = 0x04; /* B: binary, else BCD */

/* The MSC01 controller's counter interrupts, above its base, in external
 * interrupt controller mode. */
constexpr int MSC01E_INT_BASE = 96;
constexpr int MSC01E_INT_PERFCTR = 10;
constexpr int MSC01E_INT_CPUCTR = 11;

u8 CMOS_READ(unsigned int reg)
{
	outb(static_cast<u8>(reg), RTC_PORT);
	return inb(RTC_PORT + 1);
}

void CMOS_WRITE(u8 val, unsigned int reg)
{
	outb(static_cast<u8>(reg), RTC_PORT);
	outb(val, RTC_PORT + 1);
}


/* Normal divider and no periodic rate; updates running. */
void __init init_rtc(void)
{
	u8 freq = CMOS_READ(RTC_REG_A);
	if ((freq & RTC_DIV_CTL) != RTC_REF_CLCK_32KHZ)
		CMOS_WRITE(RTC_REF_CLCK_32KHZ, RTC_REG_A);

	u8 ctrl = CMOS_READ(RTC_REG_B);
	if (ctrl & RTC_SET)
		CMOS_WRITE(ctrl & ~RTC_SET, RTC_REG_B);
}

/* A clock whose update flag never moves would stop the measurement for
 * good: give up after about ten seconds' worth of port reads. */
constexpr unsigned long UIP_READS_MAX = 50000000;

bool wait_uip(bool set)
{
	for (unsigned long n = 0; n < UIP_READS_MAX; n++)
		if (!!(CMOS_READ(RTC_REG_A) & RTC_UIP) == set)
			return true;
	return false;
}

/* Count's frequency: the counter's progress between two rising edges of
 * the clock's update flag, one or more seconds apart. */
bool __init estimate_frequencies(void)
{
	unsigned long flags;
	u32 start, end;
	unsigned int secs;
	u8 ctrl;
	bool ok;

	local_irq_save(flags);

	/* CALL SITE: clear COUNTSTOP in the GIC's configuration register and
	 * read its counter beside Count, once the GIC driver exists (this
	 * board has none). */

	/* From the start of one update ... */
	ok = wait_uip(false) && wait_uip(true);
	start = read_c0_count();
	ok = ok && wait_uip(false);
	u8 s1 = CMOS_READ(RTC_SECONDS);

	/* ... to the start of the next. */
	ok = ok && wait_uip(true);
	end = read_c0_count();
	ok = ok && wait_uip(false);
	u8 s2 = CMOS_READ(RTC_SECONDS);
	ctrl = CMOS_READ(RTC_REG_B);

	local_irq_restore(flags);
	if (!ok)
		return false;

	if (!(ctrl & RTC_DM_BINARY)) {
		s1 = static_cast<u8>(bcd2bin(s1));
		s2 = static_cast<u8>(bcd2bin(s2));
	}
	secs = rtc_seconds_between(s1, s2);
	mips_hpt_frequency = (end - start) / secs;
	return true;
}


void mips_timer_dispatch(void)
{
	do_IRQ(static_cast<unsigned int>(mips_cpu_timer_irq));
}

void mips_perf_dispatch(void)
{
	do_IRQ(static_cast<unsigned int>(mips_cpu_perf_irq));
}

} // namespace

/* PRId company and implementation fields whose Count runs at the full
 * pipeline clock; elsewhere it runs at half. */
constexpr u32 PRID_NO_DOUBLE_1 = 0x00018200;
constexpr u32 PRID_NO_DOUBLE_2 = 0x00018800;

unsigned int bcd2bin(u8 val)
{
	return (val & 0x0f) + (val >> 4) * 10;
}

unsigned int rtc_seconds_between(unsigned int s1, unsigned int s2)
{
	int secs = static_cast<int>(s2) - static_cast<int>(s1);

	/* The minute turned over between the readings. */
	if (secs < 1)
		secs += 60;
	return static_cast<unsigned int>(secs);
}

unsigned int rtc_full_year(unsigned int two_digits)
{
	/* 70 to 99 are the 1900s. */
	return two_digits + (two_digits < 70 ? 2000 : 1900);
}

unsigned int cpu_frequency_report(unsigned int count_hz, u32 prid)
{
	unsigned int freq = count_hz;

	prid &= 0x00ffff00;
	if (prid != PRID_NO_DOUBLE_1 && prid != PRID_NO_DOUBLE_2)
		freq *= 2;
	/* To the nearest 10 kHz. */
	freq += 5000;
	freq -= freq % 10000;
	return freq;
}

extern "C" {

void read_persistent_clock64(struct timespec64 *ts)
{
	unsigned int year, mon, day, hour, min, sec;
	unsigned long flags;
	u8 ctrl;

	raw_spin_lock_irqsave(&rtc_lock, flags);
	/* Read again until no update fell between the reads. */
	do {
		sec = CMOS_READ(RTC_SECONDS);
		min = CMOS_READ(RTC_MINUTES);
		hour = CMOS_READ(RTC_HOURS);
		day = CMOS_READ(RTC_DAY_OF_MONTH);
		mon = CMOS_READ(RTC_MONTH);
		year = CMOS_READ(RTC_YEAR);
	} while (sec != CMOS_READ(RTC_SECONDS));
	ctrl = CMOS_READ(RTC_REG_B);
	raw_spin_unlock_irqrestore(&rtc_lock, flags);

	if (!(ctrl & RTC_DM_BINARY)) {
		sec = bcd2bin(static_cast<u8>(sec));
		min = bcd2bin(static_cast<u8>(min));
		hour = bcd2bin(static_cast<u8>(hour));
		day = bcd2bin(static_cast<u8>(day));
		mon = bcd2bin(static_cast<u8>(mon));
		year = bcd2bin(static_cast<u8>(year));
	}
	year = rtc_full_year(year);

	ts->tv_sec = mktime64(year, mon, day, hour, min, sec);
	ts->tv_nsec = 0;
}

int get_c0_compare_int(void)
{
	if (cpu_has_veic) {
		set_vi_handler(MSC01E_INT_CPUCTR, mips_timer_dispatch);
		mips_cpu_timer_irq = MSC01E_INT_BASE + MSC01E_INT_CPUCTR;
	} else {
		/* CALL SITE: gic_get_c0_compare_int() when a GIC is present, once
		 * the GIC driver exists (this board has none). */
		mips_cpu_timer_irq = MIPS_CPU_IRQ_BASE + cp0_compare_irq;
	}
	return mips_cpu_timer_irq;
}

int get_c0_perfcount_int(void)
{
	if (cpu_has_veic) {
		set_vi_handler(MSC01E_INT_PERFCTR, mips_perf_dispatch);
		mips_cpu_perf_irq = MSC01E_INT_BASE + MSC01E_INT_PERFCTR;
	} else if (cp0_perfcount_irq >= 0) {
		mips_cpu_perf_irq = MIPS_CPU_IRQ_BASE + cp0_perfcount_irq;
	} else {
		mips_cpu_perf_irq = -1;
	}
	return mips_cpu_perf_irq;
}

int get_c0_fdc_int(void)
{
	switch (current_cpu_type()) {
	case CPU_INTERAPTIV:
	case CPU_PROAPTIV:
		return -1;
	}
	if (cpu_has_veic)
		return -1;
	if (cp0_fdc_irq >= 0)
		return MIPS_CPU_IRQ_BASE + cp0_fdc_irq;
	return -1;
}

void __init plat_time_init(void)
{
	unsigned int freq;

	init_rtc();
	if (!estimate_frequencies()) {
		/* Without a working clock the processor timer stays unused. */
		pr_err("RTC update flag does not move: CPU frequency unknown\n");
		return;
	}

	freq = cpu_frequency_report(mips_hpt_frequency, read_c0_prid());
	printk("CPU frequency %d.%02d MHz\n", freq / 1000000, (freq % 1000000) * 100 / 1000000);

	/* CALL SITE: setup_pit_timer() (the i8253 as clock-event device on
	 * interrupt 0), and with a GIC its frequency report, device-tree
	 * property update and timer_probe(), once the board timers exist. */
}

} // extern "C"
