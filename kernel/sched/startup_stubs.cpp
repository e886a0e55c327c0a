/*
 * The scheduler's entry points before the scheduler exists.
 *
 * Until then there is one task and nothing else to run. A task that tries
 * to sleep (a contended mutex, semaphore or read-write semaphore) could
 * only be woken by an interrupt handler, so schedule() reports the sleep
 * loudly once and returns at once with the task running: the caller's
 * wait loop re-checks its condition, which turns the sleep into a busy
 * wait instead of a hang with no message. A timed sleep likewise waits
 * busily until its timer has passed. Nothing can be asleep for
 * wake_up_process to wake except the current task between setting its
 * state and calling schedule().
 *
 * The wake queue operations are whole: they need nothing of the scheduler
 * but wake_up_process. The scheduler replaces this file.
 */
#include <vorix/bug.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/sched/wake_q.h>

extern "C" {

void schedule(void)
{
	unsigned int state = READ_ONCE(current->__state);

	WARN_ONCE(state != TASK_RUNNING,
		  "schedule: no scheduler yet, '%s' cannot sleep (state %#x): waiting busily\n",
		  current->comm, state);
	__set_current_state(TASK_RUNNING);
}

void schedule_preempt_disabled(void)
{
	sched_preempt_enable_no_resched();
	schedule();
	preempt_disable();
}

/* Nothing else to run: preemption has nowhere to go. */
void preempt_schedule(void) {}
void preempt_schedule_notrace(void) {}

int wake_up_process(struct task_struct *p)
{
	if (READ_ONCE(p->__state) == TASK_RUNNING)
		return 0;
	WARN_ONCE(p != current, "wake_up_process: no scheduler yet, '%s' sleeps and cannot run\n", p->comm);
	WRITE_ONCE(p->__state, TASK_RUNNING);
	return 1;
}

int io_schedule_prepare(void)
{
	return 0;
}

void io_schedule_finish(int token) {}

/* Queues the task unless some wake queue has it already. */
static bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;

	/* Orders the caller's condition change before the claim of the node:
	 * whoever holds the node wakes the task after that change. */
	smp_mb__before_atomic();
	if (unlikely(cmpxchg_relaxed(&node->next, nullptr, WAKE_Q_TAIL)))
		return false;

	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;

	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);

		node = node->next;
		/* Queueable again before the wake-up, so a new wake-up is never
		 * lost; the wake-up's own barrier orders this store. */
		WRITE_ONCE(task->wake_q.next, nullptr);
		wake_up_process(task);
		put_task_struct(task);
	}
}

} // extern "C"
