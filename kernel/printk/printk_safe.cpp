/*
 * Safe sections, the printk entry dispatch and the dump lock.
 *
 * Inside a safe section (console drivers while printing, the console lock's
 * own bookkeeping, code that holds scheduler locks) a message is stored but
 * its printing is deferred, so the log never recurses into a console or a
 * lock that the caller already holds.
 */
#include "internal.h"

#include <vorix/percpu.h>

/* Depth of safe sections on each CPU. */
DEFINE_PER_CPU(int, printk_context);

extern "C" {

/* PRINTK_PENDING_* bits for the deferred work. */
int printk_pending;

} // extern "C"

namespace {

constinit atomic_t printk_cpu_sync_owner = ATOMIC_INIT(-1);
constinit atomic_t printk_cpu_sync_nested = ATOMIC_INIT(0);

} // namespace

extern "C" void __printk_safe_enter(void)
{
	unsigned long flags;
	local_irq_save(flags);
	this_cpu_inc(printk_context);
	local_irq_restore(flags);
}

extern "C" void __printk_safe_exit(void)
{
	unsigned long flags;
	local_irq_save(flags);
	this_cpu_dec(printk_context);
	local_irq_restore(flags);
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	/* The debugger's trap of kernel output (kdb_trap_printk) comes with the
	 * debugger; non-maskable context with the interrupt core. */
	if (this_cpu_read(printk_context))
		return vprintk_deferred(fmt, args);
	return vprintk_default(fmt, args);
}

extern "C" int __printk_cpu_sync_try_get(void)
{
	int cpu = printk_this_cpu();
	int old = -1;

	if (__atomic_compare_exchange_n(&printk_cpu_sync_owner.counter, &old, cpu, false,
					__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return 1;
	if (old == cpu) {
		/* Nested on the owning CPU, e.g. a dump inside a dump. */
		atomic_set(&printk_cpu_sync_nested, atomic_read(&printk_cpu_sync_nested) + 1);
		return 1;
	}
	return 0;
}

extern "C" void __printk_cpu_sync_wait(void)
{
	while (atomic_read(&printk_cpu_sync_owner) != -1)
		barrier();
}

extern "C" void __printk_cpu_sync_put(void)
{
	if (atomic_read(&printk_cpu_sync_nested)) {
		atomic_set(&printk_cpu_sync_nested, atomic_read(&printk_cpu_sync_nested) - 1);
		return;
	}
	__atomic_store_n(&printk_cpu_sync_owner.counter, -1, __ATOMIC_RELEASE);
}
