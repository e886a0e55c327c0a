/*
 * Weak stand-ins for what the scheduler calls of subsystems that are not
 * built yet; each names its real owner, whose definition replaces it.
 */
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/sched.h>
#include <vorix/sched/clock.h>
#include <vorix/sched/task.h>

#include "standin.h"

extern "C" {

/* CALL SITE: time keeping owns the tick counter; nothing advances it yet. */
__weak unsigned long volatile jiffies = INITIAL_JIFFIES;

/* CALL SITE: the scheduler clock of time keeping. */
__weak u64 sched_clock(void)
{
	return local_clock();
}

__weak u64 sched_clock_cpu(int)
{
	return local_clock();
}

/* CALL SITE: the timer wheel's sleep. Without timers a bounded sleep ends
 * at once as expired, so its caller's time-out path runs instead of a
 * sleep nothing would end. */
__weak long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

/* CALL SITE: the CPU hot-plug core's notice that a CPU reached its idle
 * loop. */
__weak void cpuhp_online_idle(int) {}

/* CALL SITE: the reschedule interrupt. With one CPU no other CPU is ever
 * asked. */
__weak void smp_send_reschedule(int cpu)
{
	WARN_ONCE(1, "smp_send_reschedule: no reschedule interrupt to CPU %d yet\n", cpu);
}


} // extern "C"
