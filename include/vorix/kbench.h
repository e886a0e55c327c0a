/*
 * Instruction counts for benchmarks. Under QEMU's instruction-counted clock
 * (the runner's --deterministic) the CP0 Count register advances a fixed
 * number of ticks per executed instruction, so counting ticks counts
 * instructions. The ratio is measured once against a straight run of known
 * length, and the cost of the measuring loop itself is taken off.
 *
 *   u32 c = kbench_measure([&] { free_page(__get_free_page(GFP_KERNEL)); }, 256);
 *   kbench_report(t, "order-0 alloc+free", c, 200 * 100);
 *
 * Without the instruction-counted clock the figures mean nothing; the
 * benchmark groups always run with it, and a measuring case run without it
 * (as under "ktest=all") reports a skip:
 *
 *   KBENCH_REQUIRE_COUNTED_CLOCK(t);
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/types.h>
#include <asm/mipsregs.h>

/* Count ticks per 1024 executed instructions. */
EXTERN_C u32 kbench_ticks_per_kinsn(void);

/* Whether Count advances with executed instructions: the calibration runs
 * repeat to the tick. */
EXTERN_C bool kbench_clock_counts_instructions(void);

#define KBENCH_REQUIRE_COUNTED_CLOCK(t)                                          \
	KTEST_SKIP_UNLESS(t, kbench_clock_counts_instructions(),                 \
			  "the clock does not count instructions (run with --deterministic)")

/* Prints "# bench <what>: <n>.<nn> instructions" and, when a goal is given
 * (hundredths of an instruction), fails the case if the figure is above it. */
EXTERN_C void kbench_report(ktest *t, const char *what, u32 centi_insns, u32 goal_centi);

/* Prints "# bench <name> <op> <limit> <ratio>", each to two decimals: an
 * operation against the limit measured in the same run. */
EXTERN_C void kbench_report_ratio(const char *name, u32 op_centi, u32 limit_centi);

/* Converts Count ticks over `iters` iterations to hundredths of an
 * instruction per iteration. */
EXTERN_C u32 kbench_ticks_to_centi(u64 ticks, unsigned iters);

namespace kbench_detail {

template <typename F>
inline u64 ticks(F &body, unsigned iters)
{
	unsigned long flags;
	local_irq_save(flags);
	u32 start = read_c0_count();
	for (unsigned i = 0; i < iters; i++) {
		body();
		/* Keeps the loop, even around an empty body, the same shape. */
		asm volatile("" : "+r"(i)::"memory");
	}
	u32 end = read_c0_count();
	local_irq_restore(flags);
	return end - start;
}

} // namespace kbench_detail

/* Hundredths of an instruction per call of `body`, the loop's own cost
 * removed. The body runs once first so caches and TLB are warm. */
template <typename F>
inline u32 kbench_measure(F &&body, unsigned iters)
{
	body();
	auto empty = [] {};
	u64 base = kbench_detail::ticks(empty, iters);
	u64 used = kbench_detail::ticks(body, iters);
	return kbench_ticks_to_centi(used > base ? used - base : 0, iters);
}

/* As kbench_measure, for a body that may sleep (it calls what checks for
 * that): interrupts stay on, so each call is timed alone and the cheapest
 * of `iters` calls counts; a call that a timer tick falls into costs more
 * and is never the cheapest. */
template <typename F>
inline u32 kbench_measure_sleepable(F &&body, unsigned iters)
{
	u32 base = ~0u, best = ~0u;

	body();
	for (unsigned i = 0; i < iters; i++) {
		u32 start = read_c0_count();
		asm volatile("" ::: "memory");
		u32 end = read_c0_count();
		base = end - start < base ? end - start : base;
	}
	for (unsigned i = 0; i < iters; i++) {
		u32 start = read_c0_count();
		body();
		asm volatile("" ::: "memory");
		u32 end = read_c0_count();
		best = end - start < best ? end - start : best;
	}
	return kbench_ticks_to_centi(best > base ? best - base : 0, 1);
}
