/*
 * The delay loop's calibration: how many loops of the delay routine fit in
 * one clock tick. A value given with "lpj=" is used as is; measuring needs
 * the tick, which time keeping starts.
 */
#include <asm/cpu-info.h>
#include <vorix/delay.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>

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
		/* CALL SITE: pr_info("Calibrating delay loop... "); lpj = calibrate_delay_converge();
		 * once the tick (jiffies) and the delay routine exist. Until then the
		 * initial value stands and nothing is printed. */
		return;
	}
	cpu_loops_per_jiffy[this_cpu] = lpj;
	if (!printed)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100,
			lpj);
	loops_per_jiffy = lpj;
	printed = true;
	calibration_delay_done();
}
