/*
 * Weak stand-ins for what the scheduler calls of subsystems that are not
 * built yet; each names its real owner, whose definition replaces it.
 */
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/irqflags.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

#include "standin.h"

extern "C" {

/* CALL SITE: the reschedule interrupt. With one CPU no other CPU is ever
 * asked. */
__weak void smp_send_reschedule(int cpu)
{
	WARN_ONCE(1, "smp_send_reschedule: no reschedule interrupt to CPU %d yet\n", cpu);
}

/* CALL SITE: cpusets. Without them every possible CPU is allowed. */
__weak void cpuset_cpus_allowed(struct task_struct *, struct cpumask *mask)
{
	cpumask_copy(mask, cpu_possible_mask);
}
} // extern "C"
