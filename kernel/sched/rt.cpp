/*
 * The real-time class's place in the class order. The class itself (its
 * priority queues, round-robin slices, push and pull) is not built yet:
 * its queue stays empty, so its pick never returns a task.
 */
#include <vorix/bug.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

#include "sched.h"

/* The round-robin slice in ticks (100 ms). */
extern "C" constinit int sched_rr_timeslice = 100 * HZ / 1000;

extern "C" void init_rt_rq(struct rt_rq *rt_rq)
{
	rt_rq->rt_nr_running = 0;
	rt_rq->rt_runtime = 0;
}

/* Nothing may be queued here: a task left in a class whose pick never
 * returns it would never run again, and whatever waits on it would hang
 * without a word. The policy helpers keep kernel requests normal and
 * refuse user ones, so reaching this is a fault in the kernel. */
extern "C" void enqueue_task_rt(struct rq *, struct task_struct *p, int)
{
	printk_deferred(KERN_CRIT "sched: the real-time class cannot run %s/%d\n", p->comm, task_pid_nr(p));
	BUG();
}

extern "C" void dequeue_task_rt(struct rq *, struct task_struct *, int) {}
extern "C" void yield_task_rt(struct rq *) {}
extern "C" void wakeup_preempt_rt(struct rq *, struct task_struct *, int) {}

extern "C" struct task_struct *pick_task_rt(struct rq *)
{
	return nullptr;
}

extern "C" struct task_struct *pick_next_task_rt(struct rq *)
{
	return nullptr;
}

extern "C" void put_prev_task_rt(struct rq *, struct task_struct *) {}
extern "C" void set_next_task_rt(struct rq *, struct task_struct *, bool) {}

extern "C" int balance_rt(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return sched_stop_runnable(rq) || sched_dl_runnable(rq) || sched_rt_runnable(rq);
}

extern "C" int select_task_rq_rt(struct task_struct *p, int, int)
{
	return static_cast<int>(task_cpu(p));
}

extern "C" void task_tick_rt(struct rq *, struct task_struct *, int) {}
extern "C" void switched_to_rt(struct rq *, struct task_struct *) {}
extern "C" void prio_changed_rt(struct rq *, struct task_struct *, int) {}
extern "C" void update_curr_rt(struct rq *) {}
