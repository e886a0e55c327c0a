/*
 * The cost of device interrupts in executed instructions (instruction-
 * counted clock), on the RTC's periodic interrupt at i8259 input 8:
 * - through the whole cascade, from the exception entry to its return,
 *   against a bare handler that makes the same port accesses;
 * - completing a completion a task sleeps on while the CPU idles, from the
 *   exception entry until the task runs, against the bare interrupt round
 *   trip plus one bare register swap.
 */
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/mips-boards/malta.h>
#include <asm/mipsregs.h>
#include <asm/traps.h>
#include <vorix/completion.h>
#include <vorix/interrupt.h>
#include <vorix/irqdesc.h>
#include <vorix/kernel_stat.h>
#include <vorix/kbench.h>
#include <vorix/of_irq.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smpboot.h>

#include "rtc_cmos.h"

using namespace rtc_cmos;

extern "C" {
/* Counted by the real handler and by the bare one. */
volatile unsigned int rtc_events;
volatile unsigned int bare_events;
}

namespace {

irqreturn_t rtc_ack(int, void *)
{
	rtc_irq_ack();
	rtc_events = rtc_events + 1;
	return IRQ_HANDLED;
}

} // namespace

/*
 * The limit: a bare interrupt handler, put in the interrupt vector for the
 * measurement, that makes the same port accesses as the real path with
 * the same barriers and nothing else: the acknowledge cycle of the system
 * controller, mask and end-of-interrupt at the pair, the RTC's register C,
 * the unmask, and the event count the measuring loop watches. It keeps
 * its two registers in memory and returns with ERET.
 */
extern "C" {
extern unsigned int cached_irq_mask;
unsigned long bare_save[2];
void bare_rtc_vector(void);
}

__asm__(".text\n"
	".align 5\n"
	".globl bare_rtc_vector\n"
	".type bare_rtc_vector, @function\n"
	"bare_rtc_vector:\n"
	".set push\n"
	".set noat\n"
	".set noreorder\n"
	"	lui	$26, %hi(bare_save)\n"
	"	sw	$8, %lo(bare_save)($26)\n"
	"	sw	$9, %lo(bare_save + 4)($26)\n"
	/* The acknowledge cycle. */
	"	lui	$27, %hi(_pcictrl_gt64120)\n"
	"	lw	$27, %lo(_pcictrl_gt64120)($27)\n"
	"	lw	$9, 0xc34($27)\n"
	"	lui	$27, %hi(mips_io_port_base)\n"
	"	lw	$8, %lo(mips_io_port_base)($27)\n"
	/* Mask and end-of-interrupt: slave first, then the cascade. */
	"	sync\n"
	"	lbu	$9, 0xa1($8)\n"
	"	sync\n"
	"	lui	$27, %hi(cached_irq_mask)\n"
	"	lbu	$9, %lo(cached_irq_mask + 2)($27)\n"
	"	ori	$9, $9, 1\n"
	"	sync\n"
	"	sb	$9, 0xa1($8)\n"
	"	li	$9, 0x60\n"
	"	sync\n"
	"	sb	$9, 0xa0($8)\n"
	"	li	$9, 0x62\n"
	"	sync\n"
	"	sb	$9, 0x20($8)\n"
	/* The device: register C. */
	"	li	$9, 0x0c\n"
	"	sync\n"
	"	sb	$9, 0x70($8)\n"
	"	sync\n"
	"	lbu	$9, 0x71($8)\n"
	"	sync\n"
	/* Unmask. */
	"	lbu	$9, %lo(cached_irq_mask + 2)($27)\n"
	"	sync\n"
	"	sb	$9, 0xa1($8)\n"
	/* The event the measuring loop watches. */
	"	lui	$27, %hi(bare_events)\n"
	"	lw	$9, %lo(bare_events)($27)\n"
	"	addiu	$9, $9, 1\n"
	"	sw	$9, %lo(bare_events)($27)\n"
	"	lw	$8, %lo(bare_save)($26)\n"
	"	lw	$9, %lo(bare_save + 4)($26)\n"
	"	eret\n"
	".set pop\n"
	".size bare_rtc_vector, .-bare_rtc_vector\n");

namespace {

constexpr unsigned int SAMPLES = 16;

/*
 * Spins reading Count; an interrupt shows as one long step between two
 * reads. The event count is read after Count, so an interrupt between the
 * two reads lands in the next step: each event's step is the longer of the
 * two. The shortest of those, less one plain step, is the interrupt from
 * entry to return.
 */
u32 shortest_interrupt_ticks(volatile unsigned int *counter, u32 *plain_ticks)
{
	u32 best = ~0u, plain = ~0u, candidate = 0;
	unsigned int seen = 0;
	bool next_too = false;
	u32 start = read_c0_count();
	u32 prev = start;
	unsigned int events = *counter;

	while (seen < SAMPLES && read_c0_count() - start < 2000000000u) {
		u32 now = read_c0_count();
		unsigned int e = *counter;
		u32 step = now - prev;
		prev = now;
		if (next_too) {
			if (step > candidate)
				candidate = step;
			if (candidate < best)
				best = candidate;
			seen++;
			next_too = false;
		} else if (e != events) {
			candidate = step;
			next_too = true;
		} else if (step < plain) {
			plain = step;
		}
		events = e;
	}
	*plain_ticks = plain;
	return seen == SAMPLES ? best : 0;
}

/* The bare handler's entry to return, in hundredths of an instruction;
 * the RTC's periodic interrupt must be on. 0 if too few arrived. */
u32 bare_round_trip_centi(void)
{
	/* The cascade line alone unmasked at the CPU, so nothing else can
	 * arrive there. */
	unsigned long flags;
	local_irq_save(flags);
	u32 im = clear_c0_status(ST0_IM) & ST0_IM;
	set_c0_status(IE_SW0 << 2);
	void *saved_vector = set_except_vector(0, reinterpret_cast<void *>(bare_rtc_vector));
	local_irq_restore(flags);
	u32 bare_plain;
	u32 bare_ticks = shortest_interrupt_ticks(&bare_events, &bare_plain);
	local_irq_save(flags);
	set_except_vector(0, saved_vector);
	write_c0_status((read_c0_status() & ~ST0_IM) | im);
	local_irq_restore(flags);
	if (!bare_ticks)
		return 0;
	return kbench_ticks_to_centi(bare_ticks > bare_plain ? bare_ticks - bare_plain : 0, 1);
}

/* The RTC's periodic interrupt at 64 Hz for one case, with a handler. */
class rtc_periodic {
public:
	rtc_periodic(irq_handler_t handler)
	{
		irq = irq_of_parse_and_map(of_find_compatible_node(nullptr, nullptr, "motorola,mc146818"), 0);
		saved_a = cmos_read(RTC_REG_A);
		saved_b = cmos_read(RTC_REG_B);
		if (irq != 8)
			return;
		cmos_write(RTC_REG_A, 0x2a);
		cmos_read(RTC_REG_C);
		requested = request_irq(irq, handler, 0, "rtc-bench", nullptr) == 0;
		if (requested)
			cmos_write(RTC_REG_B, saved_b | RTC_PIE);
	}
	~rtc_periodic()
	{
		cmos_write(RTC_REG_B, saved_b & ~RTC_PIE);
		if (requested)
			free_irq(irq, nullptr);
		cmos_write(RTC_REG_A, saved_a);
		cmos_read(RTC_REG_C);
	}
	rtc_periodic(const rtc_periodic &) = delete;
	rtc_periodic &operator=(const rtc_periodic &) = delete;

	unsigned int irq;
	bool requested = false;

private:
	u8 saved_a, saved_b;
};

void rtc_interrupt_against_its_port_accesses(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	rtc_periodic rtc(rtc_ack);
	KASSERT_EQ(t, rtc.irq, 8u);
	KASSERT_TRUE(t, rtc.requested);

	unsigned int cpu = smp_processor_id();
	struct task_struct *idle = idle_thread_get(cpu);
	auto all_switches = [&] {
		return current->nvcsw + current->nivcsw + idle->nvcsw + idle->nivcsw;
	};
	unsigned long irqs = kstat_cpu_irqs_sum(cpu);
	unsigned long switches = all_switches();
	unsigned int events = rtc_events;
	u32 plain;
	u32 ticks = shortest_interrupt_ticks(&rtc_events, &plain);
	u32 op = kbench_ticks_to_centi(ticks > plain ? ticks - plain : 0, 1);
	events = rtc_events - events;
	irqs = kstat_cpu_irqs_sum(cpu) - irqs;
	switches = all_switches() - switches;
	u32 limit = bare_round_trip_centi();
	KASSERT_TRUE(t, ticks != 0 && limit != 0);

	kbench_report(t, "bare RTC interrupt handler, entry to return", limit, 0);
	/* The goal is six times the bare handler; the figure is reported
	 * against it rather than failing the run. */
	kbench_report(t, "RTC IRQ 8 through the cascade, entry to return", op, 0);
	pr_info("# bench goal rtc_irq8_cascade: at most 6.00 times the bare handler\n");
	kbench_report_ratio("rtc_irq8_cascade", op, limit);
	/* Every interrupt of the window, the tick's too, over the RTC's. */
	if (events)
		pr_info("# bench rtc_irq8_cascade per event: %lu.%02lu switches, %lu.%02lu interrupts\n",
			switches / events, switches * 100 / events % 100, irqs / events,
			irqs * 100 / events % 100);
}

/*
 * The waiter's side. An entry stub put in the interrupt vector notes Count
 * and goes on to the usual entry, so the figure starts at the exception
 * itself; the handler keeps the note of the interrupt that completed.
 */
extern "C" {
unsigned long irq_entry_count;
unsigned long stamp_next_vector;
void stamp_int_vector(void);
/* The bare register swap of the scheduler's benchmark: called with the
 * same record twice it saves and loads the 11 registers and returns. */
void bench_bare_swap(unsigned long *save, unsigned long *load);
}

__asm__(".text\n"
	".globl stamp_int_vector\n"
	".type stamp_int_vector, @function\n"
	"stamp_int_vector:\n"
	".set push\n"
	".set noat\n"
	".set noreorder\n"
	"	mfc0	$26, $9\n"
	"	lui	$27, %hi(irq_entry_count)\n"
	"	sw	$26, %lo(irq_entry_count)($27)\n"
	"	lui	$27, %hi(stamp_next_vector)\n"
	"	lw	$27, %lo(stamp_next_vector)($27)\n"
	"	jr	$27\n"
	"	nop\n"
	".set pop\n"
	".size stamp_int_vector, .-stamp_int_vector\n");

struct completion rtc_done;
volatile bool rtc_armed;
unsigned long rtc_entry;

irqreturn_t rtc_complete(int, void *)
{
	rtc_irq_ack();
	rtc_events = rtc_events + 1;
	if (rtc_armed) {
		rtc_armed = false;
		rtc_entry = irq_entry_count;
		complete(&rtc_done);
	}
	return IRQ_HANDLED;
}

void rtc_completion_wakes_an_idle_waiter(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	init_completion(&rtc_done);
	rtc_periodic rtc(rtc_complete);
	KASSERT_EQ(t, rtc.irq, 8u);
	KASSERT_TRUE(t, rtc.requested);

	unsigned long flags;
	local_irq_save(flags);
	stamp_next_vector = reinterpret_cast<unsigned long>(
		set_except_vector(0, reinterpret_cast<void *>(stamp_int_vector)));
	local_irq_restore(flags);

	/* Each sample sleeps until the next RTC interrupt; nothing else is
	 * runnable, so the CPU idles meanwhile. The shortest is the path
	 * without a tick or other work in between. */
	u32 best = ~0u;
	unsigned long irqs = kstat_cpu_irqs_sum(smp_processor_id());
	struct task_struct *idle = idle_thread_get(smp_processor_id());
	auto all_switches = [&] {
		return current->nvcsw + current->nivcsw + idle->nvcsw + idle->nivcsw;
	};
	unsigned long switches = all_switches();
	constexpr unsigned int SAMPLES = 16;
	for (unsigned int i = 0; i < SAMPLES; i++) {
		reinit_completion(&rtc_done);
		rtc_armed = true;
		wait_for_completion(&rtc_done);
		u32 now = read_c0_count();
		u32 ticks = now - static_cast<u32>(rtc_entry);
		if (ticks < best)
			best = ticks;
	}
	irqs = kstat_cpu_irqs_sum(smp_processor_id()) - irqs;
	switches = all_switches() - switches;

	local_irq_save(flags);
	set_except_vector(0, reinterpret_cast<void *>(stamp_next_vector));
	local_irq_restore(flags);

	u32 op = kbench_ticks_to_centi(best, 1);
	u32 bare = bare_round_trip_centi();
	unsigned long regs[11];
	u32 swap = kbench_measure([&] { bench_bare_swap(regs, regs); }, 64);
	KASSERT_TRUE(t, bare != 0);

	kbench_report(t, "bare interrupt round trip plus one bare swap", bare + swap, 0);
	/* The goal is thirty times the limit; reported, not enforced. */
	kbench_report(t, "IRQ 8 completes a completion, entry until the idle CPU's waiter runs", op, 0);
	pr_info("# bench goal rtc_completion_wakeup: at most 30.00 times the limit\n");
	kbench_report_ratio("rtc_completion_wakeup", op, bare + swap);
	pr_info("# bench rtc_completion_wakeup per wake-up: %lu.%02lu switches, %lu.%02lu interrupts\n",
		switches / SAMPLES, switches * 100 / SAMPLES % 100, irqs / SAMPLES, irqs * 100 / SAMPLES % 100);
	KEXPECT_GE(t, switches, 2ul * SAMPLES);
}

const ktest_case cases[] = {
	KTEST_CASE(rtc_interrupt_against_its_port_accesses),
	KTEST_CASE(rtc_completion_wakes_an_idle_waiter),
	{},
};

} // namespace

KTEST_SUITE(irq_bench, KTEST_LATE, cases);
