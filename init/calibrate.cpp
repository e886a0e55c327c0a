/*
 * The delay loop's calibration: how many loops of the delay routine fit in
 * one clock tick. A value given with "lpj=" is used as is; otherwise it is
 * measured against the tick.
 */
#include <asm/cpu-info.h>
#include <vorix/delay.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <asm/delay.h>
#include <asm/processor.h>

extern "C" {
constinit unsigned long loops_per_jiffy = 1 << 12;
constinit unsigned long lpj_fine;
}

namespace {

constinit unsigned long preset_lpj;
constinit unsigned long cpu_loops_per_jiffy[NR_CPUS];

int __init lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);

/* Spins until jiffies moves; returns the new value. */
unsigned long wait_for_tick(void)
{
	unsigned long ticks = jiffies;

	while (ticks == jiffies)
		cpu_relax();
	return jiffies;
}

/*
 * Loops per tick by successive approximation: bands of ever longer delay
 * calls until a tick passes during one, then halving steps from the last
 * band's length, each tried over one whole tick.
 */
unsigned long __init calibrate_delay_converge(void)
{
	constexpr unsigned long CHUNK = 4096;
	unsigned long ticks, lpj, base, step, chunk, trials = 0;
	unsigned int band = 0, trial_in_band = 0;

	/* Band n makes 2^n calls of n chunks. */
	ticks = wait_for_tick();
	for (;;) {
		if (++trial_in_band == (1u << band)) {
			++band;
			trial_in_band = 0;
		}
		__delay(band * CHUNK);
		/* The call a tick interrupted does not count. */
		if (jiffies != ticks)
			break;
		trials += band;
	}
	lpj = trials * CHUNK;
	chunk = band * CHUNK;

	for (;;) {
		base = lpj;
		step = chunk;
		while (step > base / 256) {
			ticks = wait_for_tick();
			__delay(lpj + step);
			if (jiffies == ticks)
				lpj += step;
			step >>= 1;
		}
		/* Every step fitted: the bound was too low, search a wider one. */
		if (lpj + 2 * step != base + 2 * chunk)
			return lpj;
		chunk *= 4;
	}
}

} // namespace

extern "C" __weak unsigned long calibrate_delay_is_known(void)
{
	return 0;
}

extern "C" __weak void calibration_delay_done(void) {}

extern "C" void calibrate_delay(void)
{
	static bool printed;
	unsigned int this_cpu = cpu_probe_cpu_number();
	unsigned long lpj;

	if (cpu_loops_per_jiffy[this_cpu]) {
		lpj = cpu_loops_per_jiffy[this_cpu];
		if (!printed)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_lpj) {
		lpj = preset_lpj;
		if (!printed)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if (!printed && lpj_fine) {
		lpj = lpj_fine;
		pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = calibrate_delay_is_known())) {
		;
	} else {
		if (!printed)
			pr_info("Calibrating delay loop... ");
		lpj = calibrate_delay_converge();
	}
	cpu_loops_per_jiffy[this_cpu] = lpj;
	if (!printed)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100,
			lpj);
	loops_per_jiffy = lpj;
	printed = true;
	calibration_delay_done();
}
