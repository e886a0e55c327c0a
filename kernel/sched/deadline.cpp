/*
 * The deadline class's place in the class order. The class itself (the
 * constant-bandwidth servers, admission, push and pull) is not built yet:
 * its queue stays empty, so its pick never returns a task.
 */
#include <vorix/bug.h>
#include <vorix/sched.h>

#include "sched.h"

extern "C" void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->dl_nr_running = 0;
}

extern "C" void enqueue_task_dl(struct rq *, struct task_struct *p, int)
{
	WARN_ONCE(1, "deadline class not built: '%s' cannot run\n", p->comm);
}

extern "C" void dequeue_task_dl(struct rq *, struct task_struct *, int) {}
extern "C" void yield_task_dl(struct rq *) {}
extern "C" void wakeup_preempt_dl(struct rq *, struct task_struct *, int) {}

extern "C" struct task_struct *pick_task_dl(struct rq *)
{
	return nullptr;
}

extern "C" struct task_struct *pick_next_task_dl(struct rq *)
{
	return nullptr;
}

extern "C" void put_prev_task_dl(struct rq *, struct task_struct *) {}
extern "C" void set_next_task_dl(struct rq *, struct task_struct *, bool) {}

extern "C" int balance_dl(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return sched_stop_runnable(rq) || sched_dl_runnable(rq);
}

extern "C" int select_task_rq_dl(struct task_struct *p, int, int)
{
	return static_cast<int>(task_cpu(p));
}

extern "C" void task_tick_dl(struct rq *, struct task_struct *, int) {}
extern "C" void switched_to_dl(struct rq *, struct task_struct *) {}
extern "C" void prio_changed_dl(struct rq *, struct task_struct *, int) {}
extern "C" void update_curr_dl(struct rq *) {}
