/*
 * CPU stoppers and stop_machine.
 *
 * Before the stoppers run (early start-up, one CPU online) stop_machine
 * runs its function directly with interrupts off, which is what the
 * lock-step machine amounts to on one CPU.
 */
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/stop_machine.h>

namespace {

/* Set at the end of the stoppers' start-up. */
constinit bool stop_machine_initialized;

} // namespace

extern "C" int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	(void)cpus;
	if (!stop_machine_initialized) {
		unsigned long flags;
		int ret;

		/* Nothing else can run: this is the only CPU. */
		WARN_ON_ONCE(num_online_cpus() > 1);
		local_irq_save(flags);
		ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}
	/* CALL SITE: the multi-CPU stop through every online CPU's stopper
	 * (queue_stop_cpus_work with multi_cpu_stop) once cpu_stop_init runs
	 * the stopper threads. */
	return -ENOENT;
}

extern "C" int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	/* There is no CPU hot-plug lock to take in this system. */
	return stop_machine_cpuslocked(fn, data, cpus);
}
