/*
 * The processor's Count register as clock source and scheduler clock.
 * User code can read it too (RDHWR $2) when the processor lets it.
 */
#include <asm/cpu-features.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <vorix/clocksource.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/sched/clock.h>

extern "C" u64 c0_hpt_read(struct clocksource *)
{
	return read_c0_count();
}

namespace {

constinit struct clocksource clocksource_mips = {
	.read = c0_hpt_read,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "MIPS",
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
	.flags = CS_FLAG_CONTINUOUS,
};

u64 r4k_read_sched_clock(void)
{
	return read_c0_count();
}

inline u32 rdhwr_count(void)
{
	u32 count;

	__asm__ __volatile__(".set push\n\t.set mips32r2\n\trdhwr %0, $2\n\t.set pop" : "=r"(count));
	return count;
}

/* Does RDHWR $2 follow the counter? Some emulators answer a constant. */
bool rdhwr_count_usable(void)
{
	u32 prev = rdhwr_count();
	u32 curr = rdhwr_count();

	if (curr != prev)
		return true;
	for (int i = 0; i < 99; i++)
		if (rdhwr_count() != curr)
			return true;
	pr_warn("Not using R4K clocksource in VDSO due to broken RDHWR\n");
	return false;
}

} // namespace

extern "C" int __init init_r4k_clocksource(void)
{
	if (!mips_hpt_frequency)
		return -ENXIO;

	clocksource_mips.rating = 200 + static_cast<int>(mips_hpt_frequency / 10000000);
	if (cpu_has_mips_r2_r6 && rdhwr_count_usable())
		clocksource_mips.vdso_clock_mode = VDSO_CLOCKMODE_R4K;

	clocksource_register_hz(&clocksource_mips, mips_hpt_frequency);
	sched_clock_register(r4k_read_sched_clock, 32, mips_hpt_frequency);
	return 0;
}
