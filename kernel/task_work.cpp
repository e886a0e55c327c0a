/*
 * Task work: a lock-free singly linked list per task, run by the task
 * itself. After the exiting task's last run the head holds a marker, so
 * nothing can be queued that would never run.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irq_work.h>
#include <vorix/percpu.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/task_work.h>

namespace {

/* The head of a task that has run its final task work. */
constinit struct callback_head work_exited = {};

/* Queued only to get the interrupted context's return path run soon, so
 * that it sees the notify-resume bit; it has nothing to do itself. */
void task_work_set_notify_irq(struct irq_work *) {}

DEFINE_PER_CPU(struct irq_work, irq_work_NMI_resume) = IRQ_WORK_INIT_HARD(task_work_set_notify_irq);

void set_notify_resume(struct task_struct *task)
{
	if (!test_and_set_ti_thread_flag(task_thread_info(task), TIF_NOTIFY_RESUME))
		kick_process(task);
}

/* Breaks an interruptible sleep, or makes a task running elsewhere pass
 * through the return path. */
void set_notify_signal(struct task_struct *task, bool ipi)
{
	if (!test_and_set_ti_thread_flag(task_thread_info(task), TIF_NOTIFY_SIGNAL) &&
	    !wake_up_state(task, TASK_INTERRUPTIBLE) && ipi)
		kick_process(task);
}

bool task_work_func_match(struct callback_head *cb, void *data)
{
	return reinterpret_cast<void *>(cb->func) == data;
}

bool task_work_match(struct callback_head *cb, void *data)
{
	return cb == data;
}

} // namespace

extern "C" int task_work_add(struct task_struct *task, struct callback_head *work,
			     enum task_work_notify_mode notify)
{
	struct callback_head *head;
	int mode = notify & ~TWA_FLAGS;

	if (mode == TWA_NMI_CURRENT) {
		if (WARN_ON_ONCE(task != current))
			return -EINVAL;
	}

	head = READ_ONCE(task->task_works);
	do {
		if (unlikely(head == &work_exited))
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->task_works, &head, work, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));

	switch (mode) {
	case TWA_NONE:
		break;
	case TWA_RESUME:
		set_notify_resume(task);
		break;
	case TWA_SIGNAL:
		set_notify_signal(task, true);
		break;
	case TWA_SIGNAL_NO_IPI:
		set_notify_signal(task, false);
		break;
	case TWA_NMI_CURRENT:
		set_tsk_thread_flag(task, TIF_NOTIFY_RESUME);
		irq_work_queue(this_cpu_ptr(&irq_work_NMI_resume));
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	return 0;
}

extern "C" struct callback_head *task_work_cancel_match(struct task_struct *task,
							bool (*match)(struct callback_head *, void *data),
							void *data)
{
	struct callback_head **pprev = &task->task_works;
	struct callback_head *work;
	unsigned long flags;

	if (likely(!task_work_pending(task)))
		return nullptr;
	/*
	 * If cmpxchg() fails we continue without updating pprev: either we
	 * raced with task_work_add() which added the new entry before this
	 * work, or task_work_run() took the list. pi_lock orders this walk
	 * against the run's hand-over.
	 */
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	work = READ_ONCE(*pprev);
	while (work) {
		if (!match(work, data)) {
			pprev = &work->next;
			work = READ_ONCE(*pprev);
		} else if (__atomic_compare_exchange_n(pprev, &work, work->next, false,
						       __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
			break;
		}
	}
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);

	return work;
}

extern "C" struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func)
{
	return task_work_cancel_match(task, task_work_func_match, reinterpret_cast<void *>(func));
}

extern "C" bool task_work_cancel(struct task_struct *task, struct callback_head *cb)
{
	struct callback_head *ret = task_work_cancel_match(task, task_work_match, cb);

	return ret == cb;
}

extern "C" void task_work_run(void)
{
	struct task_struct *task = current;
	struct callback_head *work, *head, *next;

	for (;;) {
		/* The whole list at once; an exiting task leaves the marker. */
		work = READ_ONCE(task->task_works);
		do {
			head = nullptr;
			if (!work) {
				if (task->flags & PF_EXITING)
					head = &work_exited;
				else
					break;
			}
		} while (!__atomic_compare_exchange_n(&task->task_works, &work, head, false,
						      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));

		if (!work)
			break;
		/* Waits for a task_work_cancel_match() still walking the list
		 * just taken. */
		raw_spin_lock_irq(&task->pi_lock);
		raw_spin_unlock_irq(&task->pi_lock);

		do {
			/* The callback may free or re-queue its entry. */
			next = work->next;
			work->func(work);
			work = next;
			cond_resched();
		} while (work);
	}
}
