/*
 * CALL SITE: the work-queue stand-in, replaced as a whole by the worker
 * pools (concurrency-managed per-CPU and unbound pools, rescuers, ordered
 * and freezable queues, delayed work).
 *
 * Until then one kernel thread runs the items of every queue in the order
 * they were queued. Work may be queued from the early start-up on; it runs
 * once workqueue_init has started the thread. A work function that waits
 * for an item queued after itself would wait forever here (there is no
 * second worker), so nothing in the system may do that before the pools
 * exist.
 */
#include <stdarg.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kthread.h>
#include <vorix/list.h>
#include <vorix/percpu.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

#define WQ_NAME_LEN 32

struct workqueue_struct {
	char name[WQ_NAME_LEN];
	unsigned int flags;
	int max_active;
	int nr_in_flight; /* queued or running; standin_lock */
};

extern "C" {
struct workqueue_struct *system_wq;
struct workqueue_struct *system_percpu_wq;
struct workqueue_struct *system_highpri_wq;
struct workqueue_struct *system_long_wq;
struct workqueue_struct *system_unbound_wq;
struct workqueue_struct *system_dfl_wq;
struct workqueue_struct *system_freezable_wq;
struct workqueue_struct *system_power_efficient_wq;
struct workqueue_struct *system_freezable_power_efficient_wq;
}

namespace {

/* Guards the list, every queue's count and the running item. */
DEFINE_SPINLOCK(standin_lock);
LIST_HEAD(standin_list);
constinit struct work_struct *standin_running;
constinit struct task_struct *standin_worker;
/* Woken whenever an item is done: flushers re-check. */
DECLARE_WAIT_QUEUE_HEAD(standin_done);

struct workqueue_struct *get_work_wq(struct work_struct *work)
{
	return reinterpret_cast<struct workqueue_struct *>(atomic_long_read(&work->data) &
							  ~WORK_STRUCT_FLAG_MASK);
}

/* The pending bit is the item's owner: only the one who set it queues it. */
bool try_claim(struct work_struct *work)
{
	return !test_and_set_bit(WORK_STRUCT_PENDING_BIT,
				 reinterpret_cast<volatile unsigned long *>(&work->data));
}

void release_claim(struct work_struct *work)
{
	clear_bit(WORK_STRUCT_PENDING_BIT, reinterpret_cast<volatile unsigned long *>(&work->data));
}

int standin_worker_fn(void *)
{
	for (;;) {
		struct work_struct *work;
		struct workqueue_struct *wq;

		set_current_state(TASK_IDLE);
		spin_lock_irq(&standin_lock);
		if (list_empty(&standin_list)) {
			spin_unlock_irq(&standin_lock);
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		work = list_first_entry(&standin_list, struct work_struct, entry);
		list_del_init(&work->entry);
		wq = get_work_wq(work);
		standin_running = work;
		/* Queueable again before it runs: a re-queue from the function
		 * itself, or while it runs, is not lost. */
		release_claim(work);
		spin_unlock_irq(&standin_lock);

		work->func(work);

		spin_lock_irq(&standin_lock);
		standin_running = nullptr;
		if (wq)
			wq->nr_in_flight--;
		spin_unlock_irq(&standin_lock);
		wake_up_all(&standin_done);
		cond_resched();
	}
	return 0;
}

bool work_busy(struct work_struct *work)
{
	unsigned long flags;
	bool busy;

	spin_lock_irqsave(&standin_lock, flags);
	busy = work_pending(work) || standin_running == work;
	spin_unlock_irqrestore(&standin_lock, flags);
	return busy;
}

bool wq_busy(struct workqueue_struct *wq)
{
	unsigned long flags;
	bool busy;

	spin_lock_irqsave(&standin_lock, flags);
	busy = wq->nr_in_flight > 0;
	spin_unlock_irqrestore(&standin_lock, flags);
	return busy;
}

struct workqueue_struct *__alloc_workqueue(unsigned int flags, int max_active, const char *fmt,
					   va_list args)
{
	auto *wq = static_cast<struct workqueue_struct *>(kzalloc(sizeof(struct workqueue_struct),
								  GFP_KERNEL));

	if (!wq)
		return nullptr;
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	wq->flags = flags;
	wq->max_active = max_active;
	return wq;
}

struct workqueue_struct *__init system_queue(const char *name, unsigned int flags)
{
	struct workqueue_struct *wq = alloc_workqueue("%s", flags, 0, name);

	BUG_ON(!wq);
	return wq;
}

} // namespace

extern "C" struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active,
						    ...)
{
	struct workqueue_struct *wq;
	va_list args;

	va_start(args, max_active);
	wq = __alloc_workqueue(flags, max_active, fmt, args);
	va_end(args);
	return wq;
}

extern "C" void destroy_workqueue(struct workqueue_struct *wq)
{
	__flush_workqueue(wq);
	kfree(wq);
}

extern "C" bool queue_work_on(int, struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned long flags;

	if (!try_claim(work))
		return false;

	spin_lock_irqsave(&standin_lock, flags);
	atomic_long_set(&work->data, reinterpret_cast<unsigned long>(wq) | WORK_STRUCT_PENDING);
	list_add_tail(&work->entry, &standin_list);
	wq->nr_in_flight++;
	spin_unlock_irqrestore(&standin_lock, flags);

	if (standin_worker)
		wake_up_process(standin_worker);
	return true;
}

extern "C" struct work_struct *current_work(void)
{
	return current == standin_worker ? standin_running : nullptr;
}

extern "C" bool flush_work(struct work_struct *work)
{
	if (!work_busy(work))
		return false;
	/* The worker cannot wait for itself. */
	if (WARN_ON_ONCE(current == standin_worker))
		return false;
	wait_event(standin_done, !work_busy(work));
	return true;
}

extern "C" bool cancel_work(struct work_struct *work)
{
	unsigned long flags;
	bool pending = false;

	spin_lock_irqsave(&standin_lock, flags);
	if (!list_empty(&work->entry)) {
		struct workqueue_struct *wq = get_work_wq(work);

		list_del_init(&work->entry);
		if (wq)
			wq->nr_in_flight--;
		release_claim(work);
		pending = true;
	}
	spin_unlock_irqrestore(&standin_lock, flags);
	if (pending)
		wake_up_all(&standin_done);
	return pending;
}

extern "C" bool cancel_work_sync(struct work_struct *work)
{
	bool pending = cancel_work(work);

	if (current != standin_worker)
		wait_event(standin_done, standin_running != work);
	return pending;
}

extern "C" void __flush_workqueue(struct workqueue_struct *wq)
{
	if (WARN_ON_ONCE(current == standin_worker))
		return;
	wait_event(standin_done, !wq_busy(wq));
}

extern "C" int schedule_on_each_cpu(work_func_t func)
{
	int cpu;
	int n = 0;
	struct work_struct *works;

	works = static_cast<struct work_struct *>(kcalloc(nr_cpu_ids, sizeof(struct work_struct), GFP_KERNEL));
	if (!works)
		return -ENOMEM;

	for_each_online_cpu(cpu) {
		INIT_WORK(&works[n], func);
		schedule_work_on(cpu, &works[n]);
		n++;
	}
	while (n--)
		flush_work(&works[n]);

	kfree(works);
	return 0;
}

extern "C" void __init workqueue_init_early(void)
{
	system_wq = system_queue("events", 0);
	system_percpu_wq = system_queue("events", 0);
	system_highpri_wq = system_queue("events_highpri", WQ_HIGHPRI);
	system_long_wq = system_queue("events_long", 0);
	system_unbound_wq = system_queue("events_unbound", WQ_UNBOUND);
	system_dfl_wq = system_queue("events_unbound", WQ_UNBOUND);
	system_freezable_wq = system_queue("events_freezable", WQ_FREEZABLE);
	system_power_efficient_wq = system_queue("events_power_efficient", WQ_POWER_EFFICIENT);
	system_freezable_power_efficient_wq =
		system_queue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT);
}

extern "C" void __init workqueue_init(void)
{
	struct task_struct *worker = kthread_create(standin_worker_fn, nullptr, "kworker/0:0");

	BUG_ON(IS_ERR(worker));
	/* Work queued before now runs as soon as the thread does. */
	WRITE_ONCE(standin_worker, worker);
	wake_up_process(worker);
}
