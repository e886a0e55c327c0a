/*
 * Test runs end through the system's own restart: the board's restart
 * handler (its "syscon-reboot" register) resets the board, and the
 * emulator, run with -no-reboot, then exits.
 */
#include <vorix/compiler.h>
#include <vorix/reboot.h>

extern "C" __noreturn void ktest_board_stop(void)
{
	kernel_restart(nullptr);
}
