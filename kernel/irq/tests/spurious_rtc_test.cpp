/*
 * An interrupt storm on the board: the RTC's periodic interrupt at
 * 8192 Hz reaches IRQ 8 through the i8259 pair, and a handler that re-arms
 * it but claims nothing makes the line spurious. Without "noirqdebug" the
 * line is reported and disabled after 100,000 events; with it nothing
 * happens. The 100,000 take some 12.2 s at 8192 Hz when the CPU serves
 * every event within a period; the report must come within 15 s.
 */
#include <asm/i8259.h>
#include <vorix/completion.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/irqdesc.h>
#include <vorix/jiffies.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/of_irq.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/timer.h>

#include "../../../drivers/irqchip/tests/rtc_cmos.h"
#include "../internals.h"

using namespace rtc_cmos;

namespace {

constinit volatile unsigned int storm_events;

irqreturn_t rtc_unclaimed(int, void *)
{
	rtc_irq_ack();
	storm_events = storm_events + 1;
	return IRQ_NONE;
}

void an_unclaimed_rtc_storm_disables_irq_8(ktest *t)
{
	/* A loaded host drops the RTC's ticks, and gaps of 100 ms restart
	 * the count: only the instruction-counted clock holds the rate. */
	KTEST_SKIP_UNLESS(t, kbench_clock_counts_instructions(),
			  "the RTC's rate holds only under the instruction-counted clock");
	/* 100,000 interrupts are long: only a boot that asks for them. */
	KTEST_SKIP_UNLESS(t, strstr(boot_command_line, "ktest=spurious_rtc"),
			  "runs only when chosen by name (ktest=spurious_rtc)");
	struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "motorola,mc146818");
	KASSERT_TRUE(t, rtc != nullptr);
	unsigned int irq = irq_of_parse_and_map(rtc, 0);
	KASSERT_EQ(t, irq, 8u);
	struct irq_desc *desc = irq_to_desc(irq);

	u8 saved_a = cmos_read(RTC_REG_A), saved_b = cmos_read(RTC_REG_B);
	cmos_write(RTC_REG_A, 0x23); /* 8192 Hz */
	cmos_read(RTC_REG_C);
	storm_events = 0;
	KASSERT_EQ(t, request_irq(irq, rtc_unclaimed, 0, "rtc-storm", nullptr), 0);
	u64 mark = ktest_log_mark();
	unsigned long start = jiffies;
	cmos_write(RTC_REG_B, saved_b | RTC_PIE);

	/* Detection needs 100,000 events; with it off, that many pass by. */
	unsigned long deadline = jiffies + 25 * HZ;
	while (time_before(jiffies, deadline) && !(READ_ONCE(desc->istate) & IRQS_SPURIOUS_DISABLED) &&
	       storm_events <= 100000)
		msleep(100);
	bool disabled = READ_ONCE(desc->istate) & IRQS_SPURIOUS_DISABLED;
	unsigned int events = storm_events;
	/* The report came at most one sleep of 100 ms before this. */
	unsigned long took = jiffies - start;

	cmos_write(RTC_REG_B, saved_b & ~RTC_PIE);
	free_irq(irq, nullptr);
	cmos_write(RTC_REG_A, saved_a);
	cmos_read(RTC_REG_C);

	if (noirqdebug) {
		KEXPECT_GT(t, events, 100000u);
		KEXPECT_FALSE(t, disabled);
		KEXPECT_EQ(t, ktest_logged_since(0, "IRQ lockup detection disabled"), 1);
		KEXPECT_EQ(t, ktest_logged_since(mark, "nobody cared"), 0);
		KEXPECT_EQ(t, ktest_logged_since(mark, "Disabling IRQ"), 0);
		return;
	}
	KEXPECT_TRUE(t, disabled);
	KEXPECT_GE(t, events, 100000u);
	pr_info("# spurious_rtc: IRQ 8 disabled after %lu.%02lu s\n", took / HZ, took % HZ * 100 / HZ);
	KEXPECT_LE(t, took, 15ul * HZ);
	KEXPECT_EQ(t, ktest_logged_since(mark, "irq 8: nobody cared (try booting with the \"irqpoll\" option)"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Not tainted 6.6.162-brenk-standard #1"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Call Trace:"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "handlers:"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "] rtc_unclaimed"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Disabling IRQ #8"), 1);
}

const ktest_case cases[] = {
	KTEST_CASE(an_unclaimed_rtc_storm_disables_irq_8),
	{},
};

constinit volatile unsigned int rtc_events;

irqreturn_t rtc_claimed(int, void *)
{
	rtc_irq_ack();
	rtc_events = rtc_events + 1;
	return IRQ_HANDLED;
}

/* True once the handler ran since `before` (within a second). */
bool rtc_runs_again(unsigned int before)
{
	unsigned long deadline = jiffies + HZ;
	while (rtc_events == before && time_before(jiffies, deadline))
		msleep(10);
	return rtc_events != before;
}

/* Disables nest: the RTC's line runs again only after as many enables. */
void irq_8_runs_again_after_the_second_enable(ktest *t)
{
	struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "motorola,mc146818");
	KASSERT_TRUE(t, rtc != nullptr);
	unsigned int irq = irq_of_parse_and_map(rtc, 0);
	KASSERT_EQ(t, irq, 8u);

	u8 saved_a = cmos_read(RTC_REG_A), saved_b = cmos_read(RTC_REG_B);
	cmos_write(RTC_REG_A, 0x26); /* 1024 Hz */
	cmos_read(RTC_REG_C);
	rtc_events = 0;
	KASSERT_EQ(t, request_irq(irq, rtc_claimed, 0, "rtc-line", nullptr), 0);
	cmos_write(RTC_REG_B, saved_b | RTC_PIE);

	bool ran_at_first = rtc_runs_again(0);
	disable_irq(8);
	disable_irq(8);
	unsigned int while_off = rtc_events;
	msleep(50);
	bool quiet_twice = rtc_events == while_off;
	enable_irq(8);
	msleep(50);
	bool quiet_once = rtc_events == while_off;
	unsigned int depth_after_one = irq_to_desc(irq)->depth;
	enable_irq(8);
	bool ran_again = rtc_runs_again(while_off);

	u64 mark = ktest_log_mark();
	enable_irq(8);
	int unbalanced = ktest_logged_since(mark, "Unbalanced enable for IRQ 8");
	unsigned int depth_after_three = irq_to_desc(irq)->depth;

	cmos_write(RTC_REG_B, saved_b & ~RTC_PIE);
	free_irq(irq, nullptr);
	cmos_write(RTC_REG_A, saved_a);
	cmos_read(RTC_REG_C);

	KEXPECT_TRUE(t, ran_at_first);
	KEXPECT_TRUE(t, quiet_twice);
	KEXPECT_TRUE(t, quiet_once);
	KEXPECT_EQ(t, depth_after_one, 1u);
	KEXPECT_TRUE(t, ran_again);
	KEXPECT_EQ(t, unbalanced, 1);
	KEXPECT_EQ(t, depth_after_three, 0u);
}

struct completion oneshot_started, oneshot_release;
constinit struct task_struct *oneshot_thread;

/* The RTC served from a thread: its line stays masked until the thread's
 * run has ended. */
irqreturn_t rtc_thread_fn(int, void *)
{
	unsigned long flags;

	local_irq_save(flags);
	rtc_irq_ack();
	local_irq_restore(flags);
	rtc_events = rtc_events + 1;
	oneshot_thread = current;
	complete(&oneshot_started);
	wait_for_completion(&oneshot_release);
	return IRQ_HANDLED;
}

void a_one_shot_irq_8_stays_masked_until_its_thread_is_done(ktest *t)
{
	struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "motorola,mc146818");
	KASSERT_TRUE(t, rtc != nullptr);
	unsigned int irq = irq_of_parse_and_map(rtc, 0);
	KASSERT_EQ(t, irq, 8u);
	struct irq_desc *desc = irq_to_desc(irq);

	init_completion(&oneshot_started);
	init_completion(&oneshot_release);
	oneshot_thread = nullptr;
	u8 saved_a = cmos_read(RTC_REG_A), saved_b = cmos_read(RTC_REG_B);
	cmos_write(RTC_REG_A, 0x26); /* 1024 Hz */
	cmos_read(RTC_REG_C);
	rtc_events = 0;
	KASSERT_EQ(t, request_threaded_irq(irq, nullptr, rtc_thread_fn, IRQRF_ONESHOT, "rtc1s", nullptr), 0);
	cmos_write(RTC_REG_B, saved_b | RTC_PIE);

	bool started = wait_for_completion_timeout(&oneshot_started, HZ) != 0;
	/* Masked at the slave while the thread runs, whatever the RTC does. */
	bool masked = irqd_irq_masked(&desc->irq_data) && (cached_irq_mask & (1u << 8));
	msleep(20);
	unsigned int during = rtc_events;
	complete_all(&oneshot_release);
	synchronize_irq(irq);
	bool ran_again = rtc_runs_again(during);

	cmos_write(RTC_REG_B, saved_b & ~RTC_PIE);
	synchronize_irq(irq);
	bool unmasked = !irqd_irq_masked(&desc->irq_data);
	free_irq(irq, nullptr);
	cmos_write(RTC_REG_A, saved_a);
	cmos_read(RTC_REG_C);

	KASSERT_TRUE(t, started);
	KEXPECT_STREQ(t, oneshot_thread->comm, "irq/8-rtc1s");
	KEXPECT_TRUE(t, masked);
	KEXPECT_EQ(t, during, 1u);
	KEXPECT_TRUE(t, ran_again);
	KEXPECT_TRUE(t, unmasked);
}

const ktest_case line_cases[] = {
	KTEST_CASE(irq_8_runs_again_after_the_second_enable),
	KTEST_CASE(a_one_shot_irq_8_stays_masked_until_its_thread_is_done),
	{},
};

} // namespace

KTEST_SUITE(spurious_rtc, KTEST_LATE, cases);
KTEST_SUITE(irq_rtc_line, KTEST_LATE, line_cases);
