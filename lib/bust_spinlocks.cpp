/* Marks an oops in progress so the log gets out even past held locks. */
#include <vorix/console.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

extern "C" void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
	} else {
		console_unblank();
		if (--oops_in_progress == 0)
			wake_up_klogd();
	}
}
