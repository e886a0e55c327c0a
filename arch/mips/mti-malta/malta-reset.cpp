/*
 * Test runs end through the system's own stop: a power-off through the
 * south bridge once its driver has bound, so that the emulator exits with
 * status 0; before that (a run that stops during start-up) the board's
 * restart handler resets it, and the emulator, run with -no-reboot, exits.
 */
#include <vorix/compiler.h>
#include <vorix/init.h>
#include <vorix/reboot.h>

extern "C" __noreturn void ktest_board_stop(void)
{
	if (kernel_can_power_off())
		kernel_power_off();
	/* Before the scheduler runs there are no devices, work queues or other
	 * CPUs for the orderly restart to stop: reset the board at once. */
	if (system_state < SYSTEM_SCHEDULING)
		machine_restart(nullptr);
	kernel_restart(nullptr);
}
