/*
 * What RCU's stall reports call of the scheduler's debugging output before
 * it exists. Each is a weak definition that the real one replaces.
 */
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>

#include "../sched/sched.h"

/* CALL SITE: sched_show_task, the scheduler's one-task dump. */
extern "C" __weak void sched_show_task(struct task_struct *p)
{
	pr_info("task:%-15.15s state:%#x pid:%d\n", p->comm, READ_ONCE(p->__state), p->pid);
	if (p != current)
		show_stack(p, nullptr, KERN_INFO);
	else
		dump_stack();
}

/* CALL SITE: dump_cpu_task, the scheduler's dump of what a CPU runs. */
extern "C" __weak void dump_cpu_task(int cpu)
{
	pr_info("Task dump for CPU %d:\n", cpu);
	sched_show_task(data_race(cpu_curr(cpu)));
}
