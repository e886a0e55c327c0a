/*
 * Stand-in for RCU until it exists ("RCU not yet started"); see
 * <vorix/rcupdate.h>. On one CPU a read-side section cannot be switched
 * out (it disables preemption), so any point where the running task is
 * outside such a section - the scheduler entry, the idle loop - ends a
 * grace period for every callback queued before it. Callbacks run there,
 * in task context with bottom halves disabled, in the order they were
 * queued.
 *
 * CALL SITE: RCU (call_rcu, rcu_barrier, rcu_note_context_switch and the
 * quiescent states of the scheduler and idle loop) replaces this file.
 */
#include <vorix/bottom_half.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>

namespace {

constinit DEFINE_RAW_SPINLOCK(rcu_standin_lock);
/* Callbacks waiting for the next quiescent state, oldest first; lock. */
constinit struct rcu_head *rcu_standin_head;
constinit struct rcu_head **rcu_standin_tail = &rcu_standin_head;

} // namespace

extern "C" void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	unsigned long flags;

	head->func = func;
	head->next = nullptr;
	raw_spin_lock_irqsave(&rcu_standin_lock, flags);
	*rcu_standin_tail = head;
	rcu_standin_tail = &head->next;
	raw_spin_unlock_irqrestore(&rcu_standin_lock, flags);
}

/* The switch itself is the quiescent state; the callbacks run when the
 * scheduler entry returns, with interrupts on again. */
extern "C" void rcu_note_context_switch(bool) {}

/* A quiescent state of this CPU: runs every callback queued so far. */
extern "C" void rcu_standin_run_callbacks(void)
{
	unsigned long flags;

	if (!READ_ONCE(rcu_standin_head))
		return;
	raw_spin_lock_irqsave(&rcu_standin_lock, flags);
	struct rcu_head *list = rcu_standin_head;
	rcu_standin_head = nullptr;
	rcu_standin_tail = &rcu_standin_head;
	raw_spin_unlock_irqrestore(&rcu_standin_lock, flags);

	local_bh_disable();
	while (list) {
		struct rcu_head *next = list->next;
		list->func(list);
		list = next;
	}
	local_bh_enable();
}

extern "C" void rcu_barrier(void)
{
	might_sleep();
	rcu_standin_run_callbacks();
}
