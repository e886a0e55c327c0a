/* Time start-up of the processor port: the board measures, then the
 * Count/Compare pair becomes clock-event device, clock source and
 * scheduler clock. */
#include <asm/time.h>
#include <vorix/init.h>

extern "C" {

unsigned int mips_hpt_frequency;

void __init time_init(void)
{
	plat_time_init();

	/* Without a usable Compare interrupt the tick falls to another
	 * device; the clock source is still registered. */
	(void)r4k_clockevent_init();
	init_r4k_clocksource();
}

} // extern "C"
