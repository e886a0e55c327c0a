/*
 * Asynchronous function calls. Cookies are taken and entries appended
 * under one lock, so each pending list is in ascending cookie order and a
 * waiter needs to look only at its first entry: the lowest cookie still
 * running.
 */
#include <vorix/async.h>
#include <vorix/atomic.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

#include "workqueue_internal.h"

namespace {

/* Above this many outstanding entries, calls run synchronously. */
constexpr int MAX_WORK = 32768;
/* Above every cookie ever given. */
constexpr async_cookie_t ASYNC_COOKIE_MAX = ~static_cast<async_cookie_t>(0);

struct async_entry {
	struct list_head domain_list; /* in domain->pending */
	struct list_head global_list; /* in async_global_pending, or empty */
	struct work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	struct async_domain *domain;
};

constinit DEFINE_SPINLOCK(async_lock);
constinit async_cookie_t next_cookie GUARDED_BY(async_lock) = 1;
/* Entries of registered domains, in cookie order. */
constinit LIST_HEAD(async_global_pending);
/* Scheduled and not yet finished; read without the lock for the limit. */
constinit atomic_t entry_count = ATOMIC_INIT(0);
constinit DECLARE_WAIT_QUEUE_HEAD(async_done);

async_cookie_t lowest_in_progress(struct async_domain *domain)
{
	struct async_entry *first = nullptr;
	async_cookie_t ret = ASYNC_COOKIE_MAX;
	unsigned long flags;

	spin_lock_irqsave(&async_lock, flags);
	if (domain) {
		if (!list_empty(&domain->pending))
			first = list_first_entry(&domain->pending, struct async_entry, domain_list);
	} else {
		if (!list_empty(&async_global_pending))
			first = list_first_entry(&async_global_pending, struct async_entry, global_list);
	}
	if (first)
		ret = first->cookie;
	spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

} // namespace

extern "C" {

ASYNC_DOMAIN(async_dfl_domain);

void async_run_entry_fn(struct work_struct *work)
{
	struct async_entry *entry = container_of(work, struct async_entry, work);
	unsigned long flags;

	entry->func(entry->data, entry->cookie);

	spin_lock_irqsave(&async_lock, flags);
	list_del_init(&entry->domain_list);
	list_del_init(&entry->global_list);
	kfree(entry);
	atomic_dec(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);

	wake_up_all(&async_done);
}

} // extern "C"

namespace {

async_cookie_t __async_schedule_node_domain(async_func_t func, void *data, int node,
					    struct async_domain *domain, struct async_entry *entry)
{
	async_cookie_t newcookie;
	unsigned long flags;

	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;

	spin_lock_irqsave(&async_lock, flags);
	newcookie = entry->cookie = next_cookie++;
	list_add_tail(&entry->domain_list, &domain->pending);
	if (domain->registered)
		list_add_tail(&entry->global_list, &async_global_pending);
	atomic_inc(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);

	queue_work_node(node, system_unbound_wq, &entry->work);
	return newcookie;
}

} // namespace

extern "C" async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node,
						     struct async_domain *domain)
{
	/* Callers may have interrupts off. */
	auto *entry = static_cast<struct async_entry *>(kzalloc(sizeof(struct async_entry), GFP_ATOMIC));

	/* Short of memory or of patience: run it here and now. */
	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		unsigned long flags;

		kfree(entry);
		spin_lock_irqsave(&async_lock, flags);
		async_cookie_t newcookie = next_cookie++;
		spin_unlock_irqrestore(&async_lock, flags);

		func(data, newcookie);
		return newcookie;
	}
	return __async_schedule_node_domain(func, data, node, domain, entry);
}

extern "C" async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

extern "C" bool async_schedule_dev_nocall(async_func_t func, struct device *dev)
{
	auto *entry = static_cast<struct async_entry *>(kzalloc(sizeof(struct async_entry), GFP_KERNEL));

	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		kfree(entry);
		return false;
	}
	__async_schedule_node_domain(func, dev, -1, &async_dfl_domain, entry);
	return true;
}

extern "C" void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	wait_event(async_done, lowest_in_progress(domain) >= cookie);
}

extern "C" void async_synchronize_full(void)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, nullptr);
}

extern "C" void async_synchronize_full_domain(struct async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

extern "C" void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

extern "C" bool current_is_async(void)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->current_func == async_run_entry_fn;
}
