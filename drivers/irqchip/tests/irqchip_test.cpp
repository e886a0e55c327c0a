/*
 * The board's controllers on the emulated hardware: the CPU lines with
 * their dispatch, the i8259 pair's registers, and the RTC's periodic
 * interrupt through the whole cascade.
 */
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <vorix/interrupt.h>
#include <vorix/irqdesc.h>
#include <vorix/irqdomain.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/of_irq.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "rtc_cmos.h"

using namespace rtc_cmos;

namespace {

/* ---- CPU lines -------------------------------------------------------- */

struct irq_domain *cpu_domain()
{
	return irq_find_host(of_find_compatible_node(nullptr, nullptr, "mti,cpu-interrupt-controller"));
}

constinit unsigned int sw_order[4];
constinit unsigned int sw_calls;

/* A software interrupt stays pending until it is withdrawn. */
irqreturn_t sw_handler(int irq, void *)
{
	unsigned int line = static_cast<unsigned int>(irq) - MIPS_CPU_IRQ_BASE;
	clear_c0_cause(CAUSEF_IP & (IE_SW0 << line));
	if (sw_calls < 4)
		sw_order[sw_calls] = line;
	sw_calls++;
	return IRQ_HANDLED;
}

void software_lines_are_dispatched_highest_first(ktest *t)
{
	struct irq_domain *d = cpu_domain();
	KASSERT_TRUE(t, d != nullptr);
	KEXPECT_EQ(t, irq_find_mapping(d, 0), static_cast<unsigned int>(MIPS_CPU_IRQ_BASE));
	KASSERT_EQ(t, request_irq(MIPS_CPU_IRQ_BASE + 0, sw_handler, 0, "sw0", nullptr), 0);
	KASSERT_EQ(t, request_irq(MIPS_CPU_IRQ_BASE + 1, sw_handler, 0, "sw1", nullptr), 0);
	struct irq_domain *saved = irq_get_default_host();

	/* The software lines reach handlers only through a default domain. */
	irq_set_default_host(d);
	sw_calls = 0;
	unsigned long flags;
	local_irq_save(flags);
	set_c0_cause(CAUSEF_IP & (3 * IE_SW0));
	local_irq_restore(flags);
	KEXPECT_EQ(t, sw_calls, 2u);
	KEXPECT_EQ(t, sw_order[0], 1u);
	KEXPECT_EQ(t, sw_order[1], 0u);

	/* Without one, a pending software line reaches no handler. */
	irq_set_default_host(nullptr);
	sw_calls = 0;
	local_irq_save(flags);
	set_c0_cause(CAUSEF_IP & IE_SW0);
	plat_irq_dispatch();
	clear_c0_cause(CAUSEF_IP & IE_SW0);
	local_irq_restore(flags);
	KEXPECT_EQ(t, sw_calls, 0u);

	irq_set_default_host(saved);
	free_irq(MIPS_CPU_IRQ_BASE + 0, nullptr);
	free_irq(MIPS_CPU_IRQ_BASE + 1, nullptr);
	KEXPECT_EQ(t, read_c0_status() & (3 * IE_SW0), 0u);
}

/* Serves both software lines, as an interrupt taken from the first line's
 * softirqs would. */
irqreturn_t sw_serves_both(int irq, void *)
{
	clear_c0_cause(CAUSEF_IP & (3 * IE_SW0));
	if (sw_calls < 4)
		sw_order[sw_calls] = static_cast<unsigned int>(irq) - MIPS_CPU_IRQ_BASE;
	sw_calls++;
	return IRQ_HANDLED;
}

void a_line_served_meanwhile_is_not_run_again(ktest *t)
{
	struct irq_domain *d = cpu_domain();
	KASSERT_TRUE(t, d != nullptr);
	KASSERT_EQ(t, request_irq(MIPS_CPU_IRQ_BASE + 0, sw_serves_both, 0, "sw0", nullptr), 0);
	KASSERT_EQ(t, request_irq(MIPS_CPU_IRQ_BASE + 1, sw_serves_both, 0, "sw1", nullptr), 0);
	struct irq_domain *saved = irq_get_default_host();

	irq_set_default_host(d);
	sw_calls = 0;
	unsigned long flags;
	local_irq_save(flags);
	set_c0_cause(CAUSEF_IP & (3 * IE_SW0));
	plat_irq_dispatch();
	local_irq_restore(flags);
	KEXPECT_EQ(t, sw_calls, 1u);
	KEXPECT_EQ(t, sw_order[0], 1u);

	irq_set_default_host(saved);
	free_irq(MIPS_CPU_IRQ_BASE + 0, nullptr);
	free_irq(MIPS_CPU_IRQ_BASE + 1, nullptr);
}

void nothing_pending_counts_as_spurious(ktest *t)
{
	unsigned long flags;
	local_irq_save(flags);
	int before = atomic_read(&irq_err_count);
	u32 status = clear_c0_status(ST0_IM);
	plat_irq_dispatch();
	write_c0_status((read_c0_status() & ~ST0_IM) | (status & ST0_IM));
	int after = atomic_read(&irq_err_count);
	local_irq_restore(flags);
	KEXPECT_EQ(t, after - before, 1);
}

void cpu_line_3_is_interrupt_19_on_the_per_cpu_flow(ktest *t)
{
	struct irq_domain *d = cpu_domain();
	KASSERT_TRUE(t, d != nullptr);
	KEXPECT_EQ(t, irq_find_mapping(d, 3), 19u);
	struct irq_desc *desc = irq_to_desc(19);
	KEXPECT_TRUE(t, desc->handle_irq == handle_percpu_irq);
	KEXPECT_STREQ(t, desc->irq_data.chip->name, "MIPS");

	unsigned long flags;
	local_irq_save(flags);
	u32 before = read_c0_status();
	desc->irq_data.chip->irq_unmask(&desc->irq_data);
	u32 unmasked = read_c0_status();
	desc->irq_data.chip->irq_mask(&desc->irq_data);
	u32 masked = read_c0_status();
	write_c0_status((read_c0_status() & ~ST0_IM) | (before & ST0_IM));
	local_irq_restore(flags);
	KEXPECT_EQ(t, unmasked & (1u << 11), 1u << 11);
	KEXPECT_EQ(t, masked & (1u << 11), 0u);
	KEXPECT_EQ(t, (masked ^ unmasked) & ~(1u << 11), 0u);
}

const ktest_case cpu_cases[] = {
	KTEST_CASE(software_lines_are_dispatched_highest_first),
	KTEST_CASE(a_line_served_meanwhile_is_not_run_again),
	KTEST_CASE(nothing_pending_counts_as_spurious),
	KTEST_CASE(cpu_line_3_is_interrupt_19_on_the_per_cpu_flow),
	{},
};

/* ---- the i8259 pair --------------------------------------------------- */

void enabling_12_writes_only_the_slave_mask(ktest *t)
{
	struct irq_data *d = irq_get_irq_data(12);
	KASSERT_TRUE(t, d != nullptr && d->chip && d->chip->irq_unmask);
	KASSERT_TRUE(t, cached_irq_mask & (1u << 12));
	unsigned long flags;
	local_irq_save(flags);
	u8 master = inb(PIC_MASTER_IMR);
	d->chip->irq_unmask(d);
	u8 slave_on = inb(PIC_SLAVE_IMR);
	u8 master_on = inb(PIC_MASTER_IMR);
	unsigned int cached = cached_irq_mask;
	d->chip->irq_mask(d);
	u8 slave_off = inb(PIC_SLAVE_IMR);
	local_irq_restore(flags);

	KEXPECT_EQ(t, cached & (1u << 12), 0u);
	KEXPECT_EQ(t, slave_on, static_cast<u8>(cached >> 8));
	KEXPECT_EQ(t, master_on, master);
	KEXPECT_EQ(t, slave_off & (1u << 4), 1u << 4);
	KEXPECT_EQ(t, slave_off, static_cast<u8>(cached_slave_mask));
}

void the_cascade_input_cannot_be_requested(ktest *t)
{
	KEXPECT_TRUE(t, irq_has_action(2));
	KEXPECT_EQ(t, request_irq(2, no_action, 0, "t", nullptr), -EBUSY);
	KEXPECT_EQ(t, request_irq(2, no_action, IRQRF_SHARED, "t", &cached_irq_mask), -EBUSY);
	/* Unmasked at the master once the cascade was started. */
	KEXPECT_EQ(t, inb(PIC_MASTER_IMR) & (1u << 2), 0u);
}

void a_masked_input_that_interrupts_is_spurious(ktest *t)
{
	struct irq_data *d = irq_get_irq_data(9);
	KASSERT_TRUE(t, d != nullptr);
	KASSERT_TRUE(t, cached_irq_mask & (1u << 9));

	u64 mark = ktest_log_mark();
	int before = atomic_read(&irq_err_count);
	mask_and_ack_8259A(d);
	KEXPECT_EQ(t, ktest_logged_since(mark, "spurious 8259A interrupt: IRQ9."), 1);
	KEXPECT_EQ(t, atomic_read(&irq_err_count) - before, 1);

	mark = ktest_log_mark();
	mask_and_ack_8259A(d);
	KEXPECT_EQ(t, ktest_logged_since(mark, "spurious 8259A interrupt"), 0);
	KEXPECT_EQ(t, atomic_read(&irq_err_count) - before, 2);
	KEXPECT_TRUE(t, cached_irq_mask & (1u << 9));
}

void automatic_eoi_mode_makes_mask_and_ack_a_mask(ktest *t)
{
	const struct irq_chip *chip = irq_get_chip(3);
	KASSERT_TRUE(t, chip != nullptr);
	KEXPECT_TRUE(t, chip->irq_mask_ack == mask_and_ack_8259A);

	unsigned long flags;
	local_irq_save(flags);
	unsigned int cached = cached_irq_mask;
	init_8259A(1);
	bool plain_mask = chip->irq_mask_ack == disable_8259A_irq;
	init_8259A(0);
	u8 master = inb(PIC_MASTER_IMR), slave = inb(PIC_SLAVE_IMR);
	local_irq_restore(flags);

	KEXPECT_TRUE(t, plain_mask);
	KEXPECT_TRUE(t, chip->irq_mask_ack == mask_and_ack_8259A);
	/* Re-initialising puts the cached masks back. */
	KEXPECT_EQ(t, cached_irq_mask, cached);
	KEXPECT_EQ(t, master, static_cast<u8>(cached & 0xff));
	KEXPECT_EQ(t, slave, static_cast<u8>(cached >> 8));
}

const ktest_case i8259_cases[] = {
	KTEST_CASE(enabling_12_writes_only_the_slave_mask),
	KTEST_CASE(the_cascade_input_cannot_be_requested),
	KTEST_CASE(a_masked_input_that_interrupts_is_spurious),
	KTEST_CASE(automatic_eoi_mode_makes_mask_and_ack_a_mask),
	{},
};

/* ---- the RTC's periodic interrupt ------------------------------------- */

constinit volatile unsigned int rtc_ticks;

irqreturn_t rtc_periodic(int, void *)
{
	rtc_irq_ack();
	rtc_ticks = rtc_ticks + 1;
	return IRQ_HANDLED;
}

/* Waits for the seconds register to change; false after about 3 s of
 * Count without one. */
bool wait_second_change(void)
{
	u8 s = cmos_read(RTC_SECONDS);
	u32 start = read_c0_count();
	while (cmos_read(RTC_SECONDS) == s)
		if (read_c0_count() - start > 500000000u)
			return false;
	return true;
}

void rtc_interrupts_64_times_per_rtc_second(ktest *t)
{
	/* Only the instruction-counted clock keeps a loaded host from
	 * dropping the RTC's ticks. */
	KTEST_SKIP_UNLESS(t, kbench_clock_counts_instructions(),
			  "the RTC's rate holds only under the instruction-counted clock");
	struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "motorola,mc146818");
	KASSERT_TRUE(t, rtc != nullptr);
	unsigned int irq = irq_of_parse_and_map(rtc, 0);
	KASSERT_EQ(t, irq, 8u);

	u8 saved_a = cmos_read(RTC_REG_A), saved_b = cmos_read(RTC_REG_B);
	cmos_write(RTC_REG_A, 0x2a); /* 64 Hz */
	cmos_read(RTC_REG_C);
	KASSERT_EQ(t, request_irq(irq, rtc_periodic, 0, "rtc-test", nullptr), 0);
	unsigned int before = kstat_irqs_usr(irq);
	cmos_write(RTC_REG_B, saved_b | RTC_PIE);

	bool ok = wait_second_change();
	rtc_ticks = 0;
	ok = ok && wait_second_change();
	unsigned int ticks = rtc_ticks;

	cmos_write(RTC_REG_B, saved_b & ~RTC_PIE);
	free_irq(irq, nullptr);
	cmos_write(RTC_REG_A, saved_a);
	cmos_read(RTC_REG_C);

	KASSERT_TRUE(t, ok);
	KEXPECT_GE(t, ticks, 63u);
	KEXPECT_LE(t, ticks, 65u);
	KEXPECT_GE(t, kstat_irqs_usr(irq) - before, ticks);
	/* Masked again at the slave once freed. */
	KEXPECT_TRUE(t, cached_irq_mask & (1u << 8));
}

/* With the CPU's interrupts off, the RTC's request waits at the pair: the
 * master's poll answers the cascade input and the slave's gives input 8. */
void a_poll_of_the_pending_rtc_reads_the_slave(ktest *t)
{
	struct irq_data *d = irq_get_irq_data(8);
	KASSERT_TRUE(t, d != nullptr);
	unsigned long flags;
	local_irq_save(flags);
	u8 saved_a = cmos_read(RTC_REG_A), saved_b = cmos_read(RTC_REG_B);
	cmos_write(RTC_REG_A, 0x2a);
	cmos_read(RTC_REG_C);
	enable_8259A_irq(d);
	cmos_write(RTC_REG_B, saved_b | RTC_PIE);

	/* The master's request register (the pair is left in request-read
	 * mode) shows the cascade input once the RTC has fired. */
	bool pending = false;
	u32 start = read_c0_count();
	while (!(pending = inb(PIC_MASTER_CMD) & (1u << PIC_CASCADE_IR)))
		if (read_c0_count() - start > 500000000u)
			break;
	int irq = pending ? i8259_irq() : -2;
	mask_and_ack_8259A(d);

	cmos_write(RTC_REG_B, saved_b & ~RTC_PIE);
	cmos_read(RTC_REG_C);
	cmos_write(RTC_REG_A, saved_a);
	local_irq_restore(flags);

	KEXPECT_TRUE(t, pending);
	KEXPECT_EQ(t, irq, 8);
	KEXPECT_TRUE(t, cached_irq_mask & (1u << 8));
}

const ktest_case rtc_cases[] = {
	KTEST_CASE(a_poll_of_the_pending_rtc_reads_the_slave),
	KTEST_CASE(rtc_interrupts_64_times_per_rtc_second),
	{},
};

} // namespace

KTEST_SUITE(mips_cpu_intc, KTEST_LATE, cpu_cases);
KTEST_SUITE(i8259, KTEST_LATE, i8259_cases);
KTEST_SUITE(rtc_irq, KTEST_LATE, rtc_cases);
