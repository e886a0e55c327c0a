/*
 * The idle loop and the idle class.
 *
 * Each CPU's idle task runs whenever nothing else can: it waits for an
 * interrupt with the processor's wait routine (or polls the need-resched
 * flag when polling is forced) and calls the scheduler as soon as a
 * reschedule is requested. The idle class keeps no queue: its pick is
 * the run queue's idle task.
 */
#include <asm/idle.h>
#include <vorix/context_tracking.h>
#include <vorix/cpuhotplug.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/smp.h>

#include "pelt.h"
#include "sched.h"
#include <vorix/kthread.h>
#include <vorix/sched/task.h>

#include "standin.h"

/* While positive the idle loop polls instead of waiting. */
extern "C" constinit int cpu_idle_force_poll;
constinit int cpu_idle_force_poll;

extern "C" void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll++;
	} else {
		cpu_idle_force_poll--;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

static int __init cpu_idle_poll_setup(char *)
{
	cpu_idle_force_poll = 1;
	return 1;
}
__setup("nohlt", cpu_idle_poll_setup);

static int __init cpu_idle_nopoll_setup(char *)
{
	cpu_idle_force_poll = 0;
	return 1;
}
__setup("hlt", cpu_idle_nopoll_setup);

extern char __cpuidle_text_start[], __cpuidle_text_end[];

extern "C" bool cpu_in_idle(unsigned long pc)
{
	return pc >= reinterpret_cast<unsigned long>(__cpuidle_text_start) &&
	       pc < reinterpret_cast<unsigned long>(__cpuidle_text_end);
}

/* Processor hooks around the loop; nothing to do on this processor. */
extern "C" void arch_cpu_idle_prepare(void) {}
extern "C" void arch_cpu_idle_enter(void) {}
extern "C" void arch_cpu_idle_exit(void) {}

/* CPUs are never taken offline: an offline CPU would stop here. */
extern "C" __noreturn void arch_cpu_idle_dead(void)
{
	for (;;)
		cpu_relax();
}

extern "C" void sched_idle_set_state(void *) {}

/* Entered with interrupts disabled. */
static __cpuidle void cpu_idle_poll(void)
{
	/* CALL SITE: trace_cpu_idle(0, cpu) once trace events exist. */
	ct_idle_enter();
	local_irq_enable();
	while (!need_resched() && READ_ONCE(cpu_idle_force_poll))
		cpu_relax();
	local_irq_disable();
	ct_idle_exit();
	/* CALL SITE: trace_cpu_idle(PWR_EVENT_EXIT, cpu) once trace events exist. */
	local_irq_enable();
}

/* Entered with interrupts disabled; the flag was tested with them off, so
 * a wake-up that sets it just before the wait still interrupts the wait. */
extern "C" __cpuidle void default_idle_call(void)
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	/* CALL SITE: trace_cpu_idle(1, cpu) once trace events exist. The CPU is
	 * in an extended quiescent state while it waits. */
	ct_idle_enter();
	arch_cpu_idle();
	ct_idle_exit();
	/* CALL SITE: trace_cpu_idle(PWR_EVENT_EXIT, cpu) once trace events exist. */
	local_irq_enable();
}

static void do_idle(void)
{
	int cpu = smp_processor_id();

	while (!need_resched()) {
		smp_rmb();
		local_irq_disable();
		if (!cpu_online(cpu))
			arch_cpu_idle_dead();
		arch_cpu_idle_enter();
		if (READ_ONCE(cpu_idle_force_poll)) {
			cpu_idle_poll();
		} else if (need_resched()) {
			local_irq_enable();
		} else {
			default_idle_call();
			if (WARN_ON_ONCE(irqs_disabled()))
				local_irq_enable();
		}
		arch_cpu_idle_exit();
	}

	/* Wake-ups queued for this CPU are enqueued before the pick. */
	flush_smp_call_function_queue();
	schedule_idle();
}

/* Idle time injected by a real-time kernel thread: */
struct idle_timer {
	struct hrtimer timer;
	int done;
};

static enum hrtimer_restart idle_inject_timer_fn(struct hrtimer *timer)
{
	struct idle_timer *it = container_of(timer, struct idle_timer, timer);

	WRITE_ONCE(it->done, 1);
	/* The idle loop ends its current wait. */
	set_tsk_need_resched(current);
	return HRTIMER_NORESTART;
}

/* The current CPU idles for duration ns. The latency would choose an idle
 * state through a power-management driver, which this system lacks. */
extern "C" void play_idle_precise(u64 duration_ns, u64)
{
	struct idle_timer it;

	WARN_ON_ONCE(current->policy != SCHED_FIFO);
	WARN_ON_ONCE(current->nr_cpus_allowed != 1);
	WARN_ON_ONCE(!(current->flags & PF_KTHREAD));
	WARN_ON_ONCE(!(current->flags & PF_NO_SETAFFINITY));
	WARN_ON_ONCE(!duration_ns);
	WARN_ON_ONCE(current->mm);

	preempt_disable();
	current->flags |= PF_IDLE;

	it.done = 0;
	hrtimer_init(&it.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	it.timer.function = idle_inject_timer_fn;
	hrtimer_start(&it.timer, ns_to_ktime(duration_ns), HRTIMER_MODE_REL_PINNED_HARD);

	while (!READ_ONCE(it.done))
		do_idle();

	current->flags &= ~PF_IDLE;
	preempt_enable();
}

extern "C" __noreturn void cpu_startup_entry(int state)
{
	current->flags |= PF_IDLE;
	arch_cpu_idle_prepare();
	cpuhp_online_idle(state);
	for (;;)
		do_idle();
}

/* ======================================================================
 * The idle class
 * ====================================================================== */

extern "C" int select_task_rq_idle(struct task_struct *p, int, int)
{
	return static_cast<int>(task_cpu(p));
}

extern "C" int balance_idle(struct rq *, struct task_struct *, struct rq_flags *)
{
	/* The balance pass stops before the idle class. */
	WARN_ON_ONCE(1);
	return 1;
}

/* Every task preempts the idle task. */
extern "C" void wakeup_preempt_idle(struct rq *rq, struct task_struct *, int)
{
	resched_curr(rq);
}

extern "C" void put_prev_task_idle(struct rq *, struct task_struct *) {}

extern "C" void set_next_task_idle(struct rq *rq, struct task_struct *, bool)
{
	update_idle_rq_clock_pelt(rq);
}

extern "C" struct task_struct *pick_task_idle(struct rq *rq)
{
	return rq->idle;
}

extern "C" struct task_struct *pick_next_task_idle(struct rq *rq)
{
	struct task_struct *next = rq->idle;

	set_next_task_idle(rq, next, true);
	return next;
}

/* The idle task is never queued, so it can never be dequeued. */
extern "C" void dequeue_task_idle(struct rq *rq, struct task_struct *, int)
{
	raw_spin_rq_unlock_irq(rq);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_rq_lock_irq(rq);
}

extern "C" void task_tick_idle(struct rq *, struct task_struct *, int) {}

extern "C" void switched_to_idle(struct rq *, struct task_struct *)
{
	BUG();
}

extern "C" void prio_changed_idle(struct rq *, struct task_struct *, int)
{
	BUG();
}

extern "C" void update_curr_idle(struct rq *) {}
