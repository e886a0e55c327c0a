/*
 * Weak stand-ins for routines other parts of the kernel own, until they
 * exist (see time_standin.h). With one processor and no other task their
 * effects reduce to what is written here.
 */
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/smp.h>

#include "time_standin.h"

extern "C" {

/* CALL SITE: the CPU stoppers' stop_machine. One CPU: interrupts off is
 * every CPU stopped. */
__weak int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = fn(data);
	local_irq_restore(flags);
	return ret;
}

/* CALL SITE: the cross-CPU calls' smp_call_function_single. Only the own
 * CPU can be reached. */
__weak int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int)
{
	if (cpu != smp_processor_id())
		return -ENXIO;
	unsigned long flags;
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
	return 0;
}

/* CALL SITE: the capabilities' capable. Only kernel code runs, and it holds
 * every capability. */
__weak bool capable(int)
{
	return true;
}

/* CALL SITE: the interrupt requests' affinity setting. With one CPU every
 * interrupt already goes where it can. */
__weak int irq_set_affinity(unsigned int, const struct cpumask *)
{
	return 0;
}

__weak bool irq_can_set_affinity(unsigned int)
{
	return false;
}

/* CALL SITE: the softirq code. Until it exists no softirq runs: the
 * vector's action is kept and a raise is dropped. */
constinit void (*time_softirq_actions[NR_SOFTIRQS])(struct softirq_action *);

__weak void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	time_softirq_actions[nr] = action;
}

__weak void raise_softirq(unsigned int) {}
__weak void raise_softirq_irqoff(unsigned int) {}

/* CALL SITE: irq_work_tick (irq_work), scheduler_tick (the scheduler) and
 * rcu_sched_clock_irq (RCU): nothing queued, nothing to schedule, no grace
 * period to drive. */
__weak void irq_work_tick(void) {}
__weak void scheduler_tick(void) {}
__weak void rcu_sched_clock_irq(int) {}

} // extern "C"
