/*
 * The lock debugging switch: the first report that finds the locks in
 * doubt turns it off, so later reports do not bury the first.
 */
#include <vorix/atomic.h>
#include <vorix/nmi.h>
#include <vorix/printk.h>

int debug_locks = 1;
int debug_locks_silent;

extern "C" int __debug_locks_off(void)
{
	return __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST);
}

extern "C" int debug_locks_off(void)
{
	if (debug_locks && __debug_locks_off()) {
		if (!debug_locks_silent) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}
