/*
 * Batched freeing after a grace period (kfree_rcu): pointers are collected
 * per CPU in page-sized blocks, slab and vmalloc objects apart; a monitor
 * hands whole batches to work that runs after a grace period and frees
 * them in bulk. Objects carrying an rcu_head are chained through it when no
 * block can be had; objects without one are then freed synchronously.
 */
#include <vorix/gfp.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/llist.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/timer.h>
#include <vorix/vmalloc.h>
#include <vorix/workqueue.h>

#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."
#include <vorix/moduleparam.h>

static int rcu_min_cached_objs = 5;
module_param(rcu_min_cached_objs, int, 0444);
static int rcu_delay_page_cache_fill_msec = 5000;
module_param(rcu_delay_page_cache_fill_msec, int, 0444);

#define KFREE_DRAIN_JIFFIES (5 * HZ)
#define KFREE_N_BATCHES 2
#define FREE_N_CHANNELS 2

/* Sleeping, reclaiming, no retry, no reserves, no warning. */
#define GFP_KVFREE_BLOCK (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM | __GFP_NORETRY | \
			  __GFP_NOMEMALLOC | __GFP_NOWARN | __GFP_IO | __GFP_FS)

struct kvfree_rcu_bulk_data {
	struct list_head list;
	struct rcu_gp_oldstate gp_snap;
	unsigned long nr_records;
	void *records[];
};

#define KVFREE_BULK_MAX_ENTR \
	((PAGE_SIZE - sizeof(struct kvfree_rcu_bulk_data)) / sizeof(void *))
static_assert(KVFREE_BULK_MAX_ENTR == 1019);

struct kfree_rcu_cpu;

struct kfree_rcu_cpu_work {
	struct rcu_work rcu_work; /* queued only after a grace period */
	struct rcu_head *head_free;
	struct rcu_gp_oldstate head_free_gp_snap;
	struct list_head bulk_head_free[FREE_N_CHANNELS];
	struct kfree_rcu_cpu *krcp;
};

struct kfree_rcu_cpu {
	struct rcu_head *head; /* lock */
	unsigned long head_gp_snap;
	atomic_t head_count;
	struct list_head bulk_head[FREE_N_CHANNELS];
	atomic_t bulk_count[FREE_N_CHANNELS];
	struct kfree_rcu_cpu_work krw_arr[KFREE_N_BATCHES];
	raw_spinlock_t lock;
	struct delayed_work monitor_work;
	bool initialized;
	struct delayed_work page_cache_work;
	atomic_t backoff_page_cache_fill;
	atomic_t work_in_progress;
	struct hrtimer hrtimer; /* queues the refill from atomic context */
	struct llist_head bkvcache;
	int nr_bkv_objs;
};

static DEFINE_PER_CPU(struct kfree_rcu_cpu, krc);

static void kvfree_object(void *ptr)
{
	if (is_vmalloc_addr(ptr))
		vfree(ptr);
	else
		kfree(ptr);
}

static int krc_count(struct kfree_rcu_cpu *krcp)
{
	int sum = atomic_read(&krcp->head_count);

	for (int i = 0; i < FREE_N_CHANNELS; i++)
		sum += atomic_read(&krcp->bulk_count[i]);
	return sum;
}

static bool need_offload_krc(struct kfree_rcu_cpu *krcp)
{
	for (int i = 0; i < FREE_N_CHANNELS; i++)
		if (!list_empty(&krcp->bulk_head[i]))
			return true;
	return !!READ_ONCE(krcp->head);
}

static struct kvfree_rcu_bulk_data *get_cached_bnode(struct kfree_rcu_cpu *krcp)
{
	if (!krcp->nr_bkv_objs)
		return nullptr;
	WRITE_ONCE(krcp->nr_bkv_objs, krcp->nr_bkv_objs - 1);
	return reinterpret_cast<struct kvfree_rcu_bulk_data *>(llist_del_first(&krcp->bkvcache));
}

static bool put_cached_bnode(struct kfree_rcu_cpu *krcp, struct kvfree_rcu_bulk_data *bnode)
{
	if (krcp->nr_bkv_objs >= rcu_min_cached_objs)
		return false;
	llist_add(reinterpret_cast<struct llist_node *>(bnode), &krcp->bkvcache);
	WRITE_ONCE(krcp->nr_bkv_objs, krcp->nr_bkv_objs + 1);
	return true;
}

/* Lock held. */
static void __schedule_delayed_monitor_work(struct kfree_rcu_cpu *krcp)
{
	unsigned long delay = krc_count(krcp) >= static_cast<int>(KVFREE_BULK_MAX_ENTR) ? 1 : KFREE_DRAIN_JIFFIES;

	if (delayed_work_pending(&krcp->monitor_work)) {
		/* Only ever pulled in, never pushed out. */
		long delay_left = static_cast<long>(krcp->monitor_work.timer.expires - jiffies);

		if (static_cast<long>(delay) < delay_left)
			mod_delayed_work(system_wq, &krcp->monitor_work, delay);
		return;
	}
	queue_delayed_work(system_wq, &krcp->monitor_work, delay);
}

static void schedule_delayed_monitor_work(struct kfree_rcu_cpu *krcp)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	__schedule_delayed_monitor_work(krcp);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

/* Frees a block whose grace period has passed. */
static void kvfree_rcu_bulk(struct kfree_rcu_cpu *krcp, struct kvfree_rcu_bulk_data *bnode, int idx)
{
	unsigned long flags;

	if (!WARN_ON_ONCE(!poll_state_synchronize_rcu_full(&bnode->gp_snap))) {
		if (idx == 0) {
			kmem_cache_free_bulk(nullptr, bnode->nr_records, bnode->records);
		} else {
			for (unsigned long i = 0; i < bnode->nr_records; i++)
				vfree(bnode->records[i]);
		}
	}
	raw_spin_lock_irqsave(&krcp->lock, flags);
	if (put_cached_bnode(krcp, bnode))
		bnode = nullptr;
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
	if (bnode)
		free_page(reinterpret_cast<unsigned long>(bnode));
}

static void kvfree_rcu_list(struct rcu_head *head)
{
	struct rcu_head *next;

	for (; head; head = next) {
		void *ptr = reinterpret_cast<void *>(head->func);
		unsigned long offset = reinterpret_cast<unsigned long>(head) - reinterpret_cast<unsigned long>(ptr);

		next = head->next;
		if (!WARN_ON_ONCE(offset >= 4096))
			kvfree_object(ptr);
	}
}

static void kfree_rcu_work(struct work_struct *work)
{
	unsigned long flags;
	struct kvfree_rcu_bulk_data *bnode;
	struct kvfree_rcu_bulk_data *n;
	struct list_head bulk_head[FREE_N_CHANNELS];
	struct rcu_head *head;
	struct kfree_rcu_cpu_work *krwp = container_of(to_rcu_work(work), struct kfree_rcu_cpu_work, rcu_work);
	struct kfree_rcu_cpu *krcp = krwp->krcp;
	struct rcu_gp_oldstate head_gp_snap;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		INIT_LIST_HEAD(&bulk_head[i]);
		list_splice_init(&krwp->bulk_head_free[i], &bulk_head[i]);
	}
	head = krwp->head_free;
	krwp->head_free = nullptr;
	head_gp_snap = krwp->head_free_gp_snap;
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	for (int i = 0; i < FREE_N_CHANNELS; i++)
		list_for_each_entry_safe(bnode, n, &bulk_head[i], list)
			kvfree_rcu_bulk(krcp, bnode, i);
	if (head && !WARN_ON_ONCE(!poll_state_synchronize_rcu_full(&head_gp_snap)))
		kvfree_rcu_list(head);
}

static void kvfree_rcu_drain_ready(struct kfree_rcu_cpu *krcp)
{
	struct list_head bulk_ready[FREE_N_CHANNELS];
	struct kvfree_rcu_bulk_data *bnode;
	struct kvfree_rcu_bulk_data *n;
	struct rcu_head *head_ready = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		INIT_LIST_HEAD(&bulk_ready[i]);
		/* Oldest first: stop at the first block still waiting. */
		list_for_each_entry_safe_reverse(bnode, n, &krcp->bulk_head[i], list) {
			if (!poll_state_synchronize_rcu_full(&bnode->gp_snap))
				break;
			atomic_sub(static_cast<int>(bnode->nr_records), &krcp->bulk_count[i]);
			list_move(&bnode->list, &bulk_ready[i]);
		}
	}
	if (krcp->head && poll_state_synchronize_rcu(krcp->head_gp_snap)) {
		head_ready = krcp->head;
		atomic_set(&krcp->head_count, 0);
		WRITE_ONCE(krcp->head, nullptr);
	}
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	for (int i = 0; i < FREE_N_CHANNELS; i++)
		list_for_each_entry_safe(bnode, n, &bulk_ready[i], list)
			kvfree_rcu_bulk(krcp, bnode, i);
	if (head_ready)
		kvfree_rcu_list(head_ready);
}

static void kfree_rcu_monitor(struct work_struct *work)
{
	struct kfree_rcu_cpu *krcp = container_of(to_delayed_work(work), struct kfree_rcu_cpu, monitor_work);
	unsigned long flags;

	kvfree_rcu_drain_ready(krcp);

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < KFREE_N_BATCHES; i++) {
		struct kfree_rcu_cpu_work *krwp = &krcp->krw_arr[i];

		if (!list_empty(&krwp->bulk_head_free[0]) || !list_empty(&krwp->bulk_head_free[1]) ||
		    READ_ONCE(krwp->head_free))
			continue; /* busy: waiting for its grace period */
		if (!need_offload_krc(krcp))
			continue;
		for (int j = 0; j < FREE_N_CHANNELS; j++) {
			if (list_empty(&krwp->bulk_head_free[j])) {
				atomic_set(&krcp->bulk_count[j], 0);
				list_replace_init(&krcp->bulk_head[j], &krwp->bulk_head_free[j]);
			}
		}
		if (!krwp->head_free) {
			krwp->head_free = krcp->head;
			get_state_synchronize_rcu_full(&krwp->head_free_gp_snap);
			atomic_set(&krcp->head_count, 0);
			WRITE_ONCE(krcp->head, nullptr);
		}
		queue_rcu_work(system_wq, &krwp->rcu_work);
	}
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	/* Both batches busy: look again later. */
	if (need_offload_krc(krcp))
		schedule_delayed_monitor_work(krcp);
}

static void fill_page_cache_func(struct work_struct *work)
{
	struct kfree_rcu_cpu *krcp = container_of(to_delayed_work(work), struct kfree_rcu_cpu, page_cache_work);
	unsigned long flags;
	int nr_pages = atomic_read(&krcp->backoff_page_cache_fill) ? 1 : rcu_min_cached_objs;

	for (int i = READ_ONCE(krcp->nr_bkv_objs); i < nr_pages; i++) {
		struct kvfree_rcu_bulk_data *bnode =
			reinterpret_cast<struct kvfree_rcu_bulk_data *>(__get_free_page(GFP_KVFREE_BLOCK));

		if (!bnode)
			break;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		bool pushed = put_cached_bnode(krcp, bnode);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
		if (!pushed) {
			free_page(reinterpret_cast<unsigned long>(bnode));
			break;
		}
	}
	atomic_set(&krcp->work_in_progress, 0);
	atomic_set(&krcp->backoff_page_cache_fill, 0);
}

static enum hrtimer_restart schedule_page_work_fn(struct hrtimer *t)
{
	struct kfree_rcu_cpu *krcp = container_of(t, struct kfree_rcu_cpu, hrtimer);

	queue_delayed_work(system_highpri_wq, &krcp->page_cache_work, 0);
	return HRTIMER_NORESTART;
}

/* Lock held. */
static void run_page_cache_worker(struct kfree_rcu_cpu *krcp)
{
	if (!rcu_min_cached_objs || rcu_scheduler_active != 2)
		return;
	if (atomic_xchg(&krcp->work_in_progress, 1))
		return;
	if (atomic_read(&krcp->backoff_page_cache_fill)) {
		queue_delayed_work(system_wq, &krcp->page_cache_work,
				   msecs_to_jiffies(static_cast<unsigned int>(rcu_delay_page_cache_fill_msec)));
	} else {
		hrtimer_init(&krcp->hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		krcp->hrtimer.function = schedule_page_work_fn;
		hrtimer_start(&krcp->hrtimer, 0, HRTIMER_MODE_REL);
	}
}

/* Lock of *krcpp held, interrupts off; may drop both around a sleeping
 * allocation and return holding the current CPU's record. */
static bool add_ptr_to_bulk_krc_lock(struct kfree_rcu_cpu **krcpp, unsigned long *flags,
				     void *ptr, bool can_alloc) REQUIRES(&(*krcpp)->lock)
{
	struct kvfree_rcu_bulk_data *bnode;
	int idx;

	if (unlikely(!(*krcpp)->initialized))
		return false;
	idx = is_vmalloc_addr(ptr) ? 1 : 0;
	bnode = list_first_entry_or_null(&(*krcpp)->bulk_head[idx], struct kvfree_rcu_bulk_data, list);
	if (!bnode || bnode->nr_records == KVFREE_BULK_MAX_ENTR) {
		bnode = get_cached_bnode(*krcpp);
		if (!bnode && can_alloc) {
			/* Interrupts come back on too for the sleeping
			 * allocation; the CPU may change meanwhile. */
			raw_spin_unlock_irqrestore(&(*krcpp)->lock, *flags);
			bnode = reinterpret_cast<struct kvfree_rcu_bulk_data *>(__get_free_page(GFP_KVFREE_BLOCK));
			local_irq_save(*flags);
			*krcpp = this_cpu_ptr(&krc);
			raw_spin_lock(&(*krcpp)->lock);
		}
		if (!bnode)
			return false;
		bnode->nr_records = 0;
		list_add(&bnode->list, &(*krcpp)->bulk_head[idx]);
	}
	bnode->records[bnode->nr_records++] = ptr;
	get_state_synchronize_rcu_full(&bnode->gp_snap);
	atomic_inc(&(*krcpp)->bulk_count[idx]);
	return true;
}

extern "C" void kvfree_call_rcu(struct rcu_head *head, void *ptr)
{
	unsigned long flags;
	struct kfree_rcu_cpu *krcp;
	bool success;

	if (!head)
		might_sleep();
	local_irq_save(flags);
	krcp = this_cpu_ptr(&krc);
	raw_spin_lock(&krcp->lock);

	success = add_ptr_to_bulk_krc_lock(&krcp, &flags, ptr, !head);
	if (!success) {
		run_page_cache_worker(krcp);
		if (!head)
			goto unlock_return;
		head->func = reinterpret_cast<rcu_callback_t>(ptr);
		head->next = krcp->head;
		WRITE_ONCE(krcp->head, head);
		atomic_inc(&krcp->head_count);
		krcp->head_gp_snap = get_state_synchronize_rcu();
		success = true;
	}
	if (rcu_scheduler_active == 2)
		__schedule_delayed_monitor_work(krcp);
unlock_return:
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	/* No block and no rcu_head: wait here, then free. */
	if (!success) {
		synchronize_rcu();
		kvfree_object(ptr);
	}
}

void kfree_rcu_scheduler_running(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		if (need_offload_krc(krcp))
			schedule_delayed_monitor_work(krcp);
	}
}

/* Memory reclaim's view (the "rcu-kfree" shrinker). */
extern "C" unsigned long kfree_rcu_shrink_count(void *, void *)
{
	int cpu;
	unsigned long count = 0;

	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		count += static_cast<unsigned long>(krc_count(krcp) + READ_ONCE(krcp->nr_bkv_objs));
		atomic_set(&krcp->backoff_page_cache_fill, 1);
	}
	return count == 0 ? ~1UL : count;
}

void __init kfree_rcu_batch_init(void)
{
	int cpu;

	if (rcu_delay_page_cache_fill_msec < 0 || rcu_delay_page_cache_fill_msec > 100 * MSEC_PER_SEC) {
		rcu_delay_page_cache_fill_msec =
			rcu_delay_page_cache_fill_msec < 0 ? 0 : static_cast<int>(100 * MSEC_PER_SEC);
		pr_info("Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n",
			rcu_delay_page_cache_fill_msec);
	}
	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		raw_spin_lock_init(&krcp->lock);
		for (int i = 0; i < KFREE_N_BATCHES; i++) {
			INIT_RCU_WORK(&krcp->krw_arr[i].rcu_work, kfree_rcu_work);
			krcp->krw_arr[i].krcp = krcp;
			for (int j = 0; j < FREE_N_CHANNELS; j++)
				INIT_LIST_HEAD(&krcp->krw_arr[i].bulk_head_free[j]);
		}
		for (int i = 0; i < FREE_N_CHANNELS; i++)
			INIT_LIST_HEAD(&krcp->bulk_head[i]);
		INIT_DELAYED_WORK(&krcp->monitor_work, kfree_rcu_monitor);
		INIT_DELAYED_WORK(&krcp->page_cache_work, fill_page_cache_func);
		init_llist_head(&krcp->bkvcache);
		krcp->initialized = true;
	}
	/* CALL SITE: register the "rcu-kfree" shrinker (kfree_rcu_shrink_count,
	 * kfree_rcu_shrink_scan) once memory reclaim has shrinkers. */
}
