/*
 * The stop class: at most one task per CPU, the CPU's stopper thread,
 * above every other class and preempted by nothing.
 */
#include <uapi/vorix/sched_types.h>
#include <vorix/sched.h>

#include "sched.h"

extern "C" int select_task_rq_stop(struct task_struct *p, int, int)
{
	return static_cast<int>(task_cpu(p)); /* stopper tasks never migrate */
}

extern "C" int balance_stop(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return sched_stop_runnable(rq);
}

extern "C" void wakeup_preempt_stop(struct rq *, struct task_struct *, int) {}

extern "C" void set_next_task_stop(struct rq *rq, struct task_struct *stop, bool)
{
	stop->se.exec_start = rq_clock_task(rq);
}

extern "C" struct task_struct *pick_task_stop(struct rq *rq)
{
	if (!sched_stop_runnable(rq))
		return nullptr;
	return rq->stop;
}

extern "C" struct task_struct *pick_next_task_stop(struct rq *rq)
{
	struct task_struct *p = pick_task_stop(rq);

	if (p)
		set_next_task_stop(rq, p, true);
	return p;
}

extern "C" void enqueue_task_stop(struct rq *rq, struct task_struct *, int)
{
	add_nr_running(rq, 1);
}

extern "C" void dequeue_task_stop(struct rq *rq, struct task_struct *, int)
{
	sub_nr_running(rq, 1);
}

extern "C" void yield_task_stop(struct rq *)
{
	BUG(); /* the stopper has nothing to yield to */
}

extern "C" void put_prev_task_stop(struct rq *rq, struct task_struct *)
{
	update_curr_common(rq);
}

extern "C" void task_tick_stop(struct rq *, struct task_struct *, int) {}

extern "C" void switched_to_stop(struct rq *, struct task_struct *)
{
	BUG(); /* no task may enter the stop class this way */
}

extern "C" void prio_changed_stop(struct rq *, struct task_struct *, int)
{
	BUG();
}

extern "C" void update_curr_stop(struct rq *) {}

extern "C" void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *old_stop = rq->stop;

	if (stop) {
		/* First-in-first-out at the top real-time priority: what the
		 * stopper reports and keeps if it is ever replaced. Not through
		 * the kernel's policy helpers, which keep real-time requests
		 * normal while the real-time class runs nothing: the stop class
		 * runs this one. */
		struct sched_attr attr = {};
		attr.sched_policy = SCHED_FIFO;
		attr.sched_priority = MAX_RT_PRIO - 1;
		attr.sched_nice = PRIO_TO_NICE(stop->static_prio);
		__sched_setscheduler(stop, &attr, false, true);
		stop->sched_class = &stop_sched_class;
	}
	rq->stop = stop;
	if (old_stop)
		old_stop->sched_class = &rt_sched_class;
}
