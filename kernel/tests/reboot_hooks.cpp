/*
 * Test-only boot option "ktest_stop=": once every initialisation level has
 * run, stop the system by one of its paths so that a console check can
 * watch the whole stop (messages, the emulator's exit or not):
 *   poweroff       kernel_power_off()
 *   orderly        orderly_poweroff(true), whose command cannot start
 *   hw_protection  hw_protection_shutdown() twice
 *   halt           kernel_halt()
 *   restart        kernel_restart(nullptr)
 */
#include <vorix/init.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/string.h>
#include <vorix/workqueue.h>

namespace {

constinit char stop_how[16];

int __init ktest_stop_setup(char *str)
{
	strscpy(stop_how, str, sizeof(stop_how));
	return 1;
}
__setup("ktest_stop=", ktest_stop_setup);

int __init ktest_stop(void)
{
	if (!strcmp(stop_how, "poweroff")) {
		kernel_power_off();
	} else if (!strcmp(stop_how, "orderly")) {
		orderly_poweroff(true);
		/* Start-up must not go on past the queued power-off. */
		flush_scheduled_work();
	} else if (!strcmp(stop_how, "hw_protection")) {
		/* Both calls before the queued power-off can run. */
		preempt_disable();
		hw_protection_shutdown("ktest", 0);
		hw_protection_shutdown("ktest again", 0);
		preempt_enable();
		flush_scheduled_work();
	} else if (!strcmp(stop_how, "halt")) {
		kernel_halt();
	} else if (!strcmp(stop_how, "restart")) {
		kernel_restart(nullptr);
	} else if (stop_how[0]) {
		pr_err("ktest_stop: unknown stop '%s'\n", stop_how);
	}
	return 0;
}
late_initcall_sync(ktest_stop);

} // namespace
