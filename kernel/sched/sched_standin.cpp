/*
 * Weak stand-ins for what the scheduler calls of subsystems that are not
 * built yet; each names its real owner, whose definition replaces it.
 */
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

#include "standin.h"

extern "C" {

/* CALL SITE: kernel threads. No kthread records exist yet. */
__weak bool kthread_is_per_cpu(struct task_struct *)
{
	return false;
}

__weak void kthread_set_per_cpu(struct task_struct *, int) {}

__weak bool set_kthread_struct(struct task_struct *)
{
	return true;
}

__weak bool kthread_should_stop_or_park(void)
{
	return false;
}

/* CALL SITE: the CPU hot-plug core's notice that a CPU reached its idle
 * loop. */
__weak void cpuhp_online_idle(int) {}

/* CALL SITE: task exit frees a dead task after a grace period. */
__weak void put_task_struct_rcu_user(struct task_struct *task)
{
	put_task_struct(task);
}

/* CALL SITE: task creation frees the task record. No task is created yet,
 * so none can be freed. */
__weak void __put_task_struct(struct task_struct *t)
{
	WARN_ONCE(1, "__put_task_struct: '%s' freed before tasks can be created\n", t->comm);
}

/* CALL SITE: the reschedule interrupt. With one CPU no other CPU is ever
 * asked. */
__weak void smp_send_reschedule(int cpu)
{
	WARN_ONCE(1, "smp_send_reschedule: no reschedule interrupt to CPU %d yet\n", cpu);
}


} // extern "C"
