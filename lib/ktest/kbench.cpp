/*
 * Calibration and reporting for the benchmark helpers in <vorix/kbench.h>.
 */
#include <vorix/kbench.h>
#include <vorix/math64.h>
#include <vorix/printk.h>

namespace {

constinit u32 ticks_per_kinsn;
constinit bool counts_instructions;

/* 1024 single-cycle instructions between two reads of Count, minus a run
 * with none: what is left is the cost of exactly 1024 instructions. */
u32 straight_run(bool with_body)
{
	u32 start, end;
	if (with_body) {
		asm volatile(".set push\n.set noreorder\n"
			     "mfc0 %0, $9\n"
			     ".rept 1024\naddiu $t0, $t0, 1\n.endr\n"
			     "mfc0 %1, $9\n"
			     ".set pop"
			     : "=&r"(start), "=&r"(end)
			     :
			     : "t0");
	} else {
		asm volatile(".set push\n.set noreorder\n"
			     "mfc0 %0, $9\n"
			     "mfc0 %1, $9\n"
			     ".set pop"
			     : "=&r"(start), "=&r"(end));
	}
	return end - start;
}

bool near(u32 a, u32 b) { return (a > b ? a - b : b - a) <= 2; }

} // namespace

extern "C" u32 kbench_ticks_per_kinsn(void)
{
	if (!ticks_per_kinsn) {
		unsigned long flags;
		local_irq_save(flags);
		u32 best = ~0u;
		u32 warm_full = 0, warm_none = 0;
		bool repeats = true;
		/* The first run may pay for instruction-cache misses. */
		for (int i = 0; i < 4; i++) {
			u32 full = straight_run(true);
			u32 none = straight_run(false);
			u32 d = full > none ? full - none : 1;
			if (d < best)
				best = d;
			/* A clock that counts instructions (or cycles of a
			 * warm in-order core) gives the same figures every
			 * time, but for the rounding of a tick; one that
			 * follows the host's time wanders by thousands. */
			if (i == 1) {
				warm_full = full;
				warm_none = none;
			} else if (i > 1) {
				repeats = repeats && near(full, warm_full) && near(none, warm_none);
			}
		}
		local_irq_restore(flags);
		ticks_per_kinsn = best ? best : 1;
		counts_instructions = repeats;
	}
	return ticks_per_kinsn;
}

extern "C" bool kbench_clock_counts_instructions(void)
{
	kbench_ticks_per_kinsn();
	return counts_instructions;
}

extern "C" u32 kbench_ticks_to_centi(u64 ticks, unsigned iters)
{
	if (!iters)
		return 0;
	/* instructions = ticks * 1024 / ticks_per_kinsn; keep two decimals. */
	u64 num = ticks * 1024 * 100;
	u64 den = static_cast<u64>(kbench_ticks_per_kinsn()) * iters;
	return static_cast<u32>(div64_u64(num + den / 2, den));
}

extern "C" void kbench_report(ktest *t, const char *what, u32 centi, u32 goal_centi)
{
	if (goal_centi)
		pr_info("# bench %s: %u.%02u instructions (goal %u.%02u)\n", what, centi / 100,
			centi % 100, goal_centi / 100, goal_centi % 100);
	else
		pr_info("# bench %s: %u.%02u instructions\n", what, centi / 100, centi % 100);
	if (goal_centi && centi > goal_centi)
		ktest_fail(t, __FILE__, __LINE__, "%s: %u.%02u instructions, goal %u.%02u", what,
			   centi / 100, centi % 100, goal_centi / 100, goal_centi % 100);
}

extern "C" void kbench_report_ratio(const char *name, u32 op_centi, u32 limit_centi)
{
	u32 ratio = limit_centi ? static_cast<u32>((static_cast<u64>(op_centi) * 100 + limit_centi / 2) /
						    limit_centi)
				: 0;
	pr_info("# bench %s %u.%02u %u.%02u %u.%02u\n", name, op_centi / 100, op_centi % 100,
		limit_centi / 100, limit_centi % 100, ratio / 100, ratio % 100);
}
