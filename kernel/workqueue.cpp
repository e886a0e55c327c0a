/*
 * Work queues: concurrency-managed worker pools.
 *
 * Each CPU has two standard pools (nice 0 and -20) whose workers are bound
 * to it; the scheduler tells a pool when one of its workers blocks or
 * wakes, and the pool wakes another worker only when none of its workers
 * is running. Unbound pools are shared by queues of equal attributes and
 * take no part in that accounting. A queue reaches its pools through one
 * pool_workqueue (pwq) per pool, which counts the queue's items there,
 * holds back those beyond the queue's limit, and carries the flush colours.
 *
 * Locking: wq_pool_mutex -> wq->mutex -> wq_pool_attach_mutex -> pool->lock
 * -> wq_mayday_lock; two pool locks are never held at once. A pool lock is
 * handed between a worker's steps (process_one_work drops and retakes it)
 * through the worker's pool pointer, which the thread-safety analysis
 * cannot follow; the functions that do so are marked for it.
 */
#include <stdarg.h>
#include <vorix/bitops.h>
#include <asm/processor.h>
#include <vorix/bitmap.h>
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/hardirq.h>
#include <vorix/init.h>
#include <vorix/jhash.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/kthread.h>
#include <vorix/list.h>
#include <vorix/moduleparam.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/rculist.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/wait.h>

#include "sched/sched.h"
#include "workqueue_internal.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "workqueue."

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

bool wq_test_fail_create_worker;
/* All bits set: not given by the user, computed at start-up. */
unsigned long wq_cpu_intensive_thresh_us = ~0UL;
}

namespace {

/* ======================================================================
 * Global state
 * ====================================================================== */

DEFINE_MUTEX(wq_pool_mutex);        /* pools, the queue list, freezing, attrs */
DEFINE_MUTEX(wq_pool_attach_mutex); /* attaching workers, CPU binding */
DEFINE_RAW_SPINLOCK(wq_mayday_lock);   /* every wq->maydays and ->rescuer */
/* Waiters for a worker giving up the manager role. */
DECLARE_WAIT_QUEUE_HEAD(wq_manager_wait);

LIST_HEAD(workqueues); /* wq_pool_mutex; walked under RCU by dumps */
bool workqueue_freezing; /* wq_pool_mutex */

struct cpumask wq_unbound_cpumask;  /* wq_pool_attach_mutex to change */
struct cpumask wq_cmdline_cpumask;

struct wq_pod_type wq_pod_types[WQ_AFFN_NR_TYPES];
enum wq_affn_scope wq_affn_dfl = WQ_AFFN_CACHE;
const char *const wq_affn_names[WQ_AFFN_NR_TYPES] = {
	"default", "cpu", "smt", "cache", "numa", "system",
};

struct worker_pool cpu_worker_pools[NR_CPUS][NR_STD_WORKER_POOLS];
DEFINE_IDR(worker_pool_idr); /* wq_pool_mutex; lookups under RCU */
struct hlist_head unbound_pool_hash[1 << UNBOUND_POOL_HASH_ORDER]; /* wq_pool_mutex */

struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
struct workqueue_attrs *wq_update_pod_attrs_buf; /* wq_pool_mutex */

struct kmem_cache *pwq_cache;
/* Frees pool_workqueues outside pool locks; its thread starts with the
 * first workers, items queued before simply wait. */
struct kthread_worker pwq_release_worker;

bool wq_online; /* workers exist: flushing and rescuers possible */
bool wq_power_efficient;
bool wq_debug_force_rr_cpu;
int wq_rr_cpu_last[NR_CPUS];

/* Cancellers waiting for another canceller of the same item. */
DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

module_param_named(cpu_intensive_thresh_us, wq_cpu_intensive_thresh_us, ulong, 0644);
module_param_named(power_efficient, wq_power_efficient, bool, 0444);
module_param_named(debug_force_rr_cpu, wq_debug_force_rr_cpu, bool, 0644);

/* ======================================================================
 * Helpers
 * ====================================================================== */

constexpr u32 GOLDEN_RATIO_32 = 0x61C88647;

constexpr u32 hash_32(u32 val, unsigned int bits)
{
	return (val * GOLDEN_RATIO_32) >> (32 - bits);
}

#define for_each_cpu_worker_pool(pool, cpu)                                            \
	for ((pool) = &cpu_worker_pools[cpu][0]; (pool) < &cpu_worker_pools[cpu][NR_STD_WORKER_POOLS]; \
	     (pool)++)

#define for_each_pool_worker(worker, pool) list_for_each_entry((worker), &(pool)->workers, node)

#define for_each_pwq(pwq, wq) list_for_each_entry_rcu((pwq), &(wq)->pwqs, pwqs_node)

inline void pwq_stat_inc(struct pool_workqueue *pwq, int stat)
{
	pwq->stats[stat]++;
}

int worker_pool_assign_id(struct worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, WORK_OFFQ_POOL_NONE, GFP_KERNEL);

	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

int work_color_of(unsigned long data)
{
	return static_cast<int>((data >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1));
}

int work_next_color(int color)
{
	return (color + 1) % WORK_NR_COLORS;
}

unsigned long work_data(struct work_struct *work)
{
	return static_cast<unsigned long>(atomic_long_read(&work->data));
}

/* Every write needs the writer to own the item (PENDING set). */
void set_work_data(struct work_struct *work, unsigned long data)
{
	WARN_ON_ONCE(!work_pending(work));
	atomic_long_set(&work->data, static_cast<long>(data));
}

void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq, unsigned long flags)
{
	set_work_data(work, reinterpret_cast<unsigned long>(pwq) | WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | flags);
}

void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id, unsigned long flags)
{
	set_work_data(work, (static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT) |
				    WORK_STRUCT_PENDING | flags);
}

void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id)
{
	/* Everything the item did before must be seen before it can be
	 * queued again, and its function read after. */
	smp_wmb();
	set_work_data(work, static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT);
	smp_mb();
}

void clear_work_data(struct work_struct *work)
{
	smp_wmb();
	set_work_data(work, WORK_STRUCT_NO_POOL);
}

struct pool_workqueue *work_struct_pwq(unsigned long data)
{
	return reinterpret_cast<struct pool_workqueue *>(data & WORK_STRUCT_PWQ_MASK);
}

struct pool_workqueue *get_work_pwq(struct work_struct *work)
{
	unsigned long data = work_data(work);

	if (data & WORK_STRUCT_PWQ)
		return work_struct_pwq(data);
	return nullptr;
}

/* Under RCU (or wq_pool_mutex): pools are freed after a grace period. */
struct worker_pool *get_work_pool(struct work_struct *work)
{
	unsigned long data = work_data(work);
	unsigned long pool_id;

	if (data & WORK_STRUCT_PWQ)
		return work_struct_pwq(data)->pool;

	pool_id = data >> WORK_OFFQ_POOL_SHIFT;
	if (pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return static_cast<struct worker_pool *>(idr_find(&worker_pool_idr, pool_id));
}

int get_work_pool_id(struct work_struct *work)
{
	unsigned long data = work_data(work);

	if (data & WORK_STRUCT_PWQ)
		return work_struct_pwq(data)->pool->id;
	return static_cast<int>(data >> WORK_OFFQ_POOL_SHIFT);
}

bool work_is_canceling(struct work_struct *work)
{
	unsigned long data = work_data(work);

	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

/* ======================================================================
 * Pool predicates and worker flags (pool locked)
 * ====================================================================== */

bool need_more_worker(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && !pool->nr_running;
}

bool may_start_working(struct worker_pool *pool)
{
	return pool->nr_idle;
}

bool keep_working(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && (pool->nr_running <= 1);
}

bool need_to_create_worker(struct worker_pool *pool)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

bool too_many_workers(struct worker_pool *pool)
{
	bool managing = pool->flags & POOL_MANAGER_ACTIVE;
	int nr_idle = pool->nr_idle + managing; /* manager is considered idle */
	int nr_busy = pool->nr_workers - nr_idle;

	return nr_idle > 2 && (nr_idle - 2) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

void worker_set_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;

	/* If transitioning into NOT_RUNNING, adjust nr_running. */
	if ((flags & WORKER_NOT_RUNNING) && !(worker->flags & WORKER_NOT_RUNNING))
		pool->nr_running--;
	worker->flags |= flags;
}

void worker_clr_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	unsigned int oflags = worker->flags;

	worker->flags &= ~flags;
	/* Out of NOT_RUNNING altogether: counts again. */
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(worker->flags & WORKER_NOT_RUNNING))
			pool->nr_running++;
}

struct worker *first_idle_worker(struct worker_pool *pool)
{
	if (unlikely(list_empty(&pool->idle_list)))
		return nullptr;
	return list_first_entry(&pool->idle_list, struct worker, entry);
}

void worker_enter_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(worker->flags & WORKER_IDLE) ||
	    WARN_ON_ONCE(!list_empty(&worker->entry) && (worker->hentry.next || worker->hentry.pprev)))
		return;

	worker->flags |= WORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;

	/* idle_list is LIFO */
	list_add(&worker->entry, &pool->idle_list);

	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);

	/* Sanity check nr_running. */
	WARN_ON_ONCE(pool->nr_workers == pool->nr_idle && pool->nr_running);
}

void worker_leave_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(!(worker->flags & WORKER_IDLE)))
		return;
	worker_clr_flags(worker, WORKER_IDLE);
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work)
{
	struct worker *worker;
	u32 b = hash_32(static_cast<u32>(reinterpret_cast<unsigned long>(work)), BUSY_WORKER_HASH_ORDER);

	hlist_for_each_entry(worker, &pool->busy_hash[b], hentry) {
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	}
	return nullptr;
}

/* Moves the item and the barriers linked behind it to head. */
void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp)
{
	struct work_struct *n;

	for (;; work = n) {
		n = list_next_entry(work, entry);
		list_move_tail(&work->entry, head);
		if (!(work_data(work) & WORK_STRUCT_LINKED))
			break;
	}
	/* The entry after the moved run, for the caller's walk. */
	if (nextp)
		*nextp = n;
}

void mayday_cursor_func(struct work_struct *)
{
	/* should not be processed, only for marking position */
	BUG();
}

bool assign_work(struct work_struct *work, struct worker *worker, struct work_struct **nextp)
{
	struct worker_pool *pool = worker->pool;
	struct worker *collision;

	/* The rescuer's position marker is never run. */
	if (unlikely(work->func == mayday_cursor_func)) {
		WARN_ON_ONCE(worker->rescue_wq);
		if (nextp)
			*nextp = list_next_entry(work, entry);
		list_del_init(&work->entry);
		return false;
	}

	/* Non-reentrancy: the worker running it takes this instance too. */
	collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nextp);
		return false;
	}

	move_linked_works(work, &worker->scheduled, nextp);
	return true;
}

bool kick_pool(struct worker_pool *pool)
{
	struct worker *worker = first_idle_worker(pool);
	struct task_struct *p;

	if (!need_more_worker(pool) || !worker)
		return false;

	p = worker->task;

	/* A non-strict pool's worker may have strayed: wake it in its pod. */
	if (!pool->attrs->affn_strict &&
	    !cpumask_test_cpu(p->wake_cpu, &pool->attrs->__pod_cpumask)) {
		struct work_struct *work = list_first_entry(&pool->worklist, struct work_struct, entry);
		unsigned int wake_cpu = cpumask_any_and_distribute(&pool->attrs->__pod_cpumask, cpu_online_mask);

		if (wake_cpu < nr_cpu_ids) {
			p->wake_cpu = static_cast<int>(wake_cpu);
			pwq_stat_inc(get_work_pwq(work), PWQ_STAT_REPATRIATED);
		}
	}
	wake_up_process(p);
	return true;
}

/* ======================================================================
 * Queueing
 * ====================================================================== */

void put_pwq(struct pool_workqueue *pwq);

void get_pwq(struct pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

void put_pwq(struct pool_workqueue *pwq)
{
	if (likely(--pwq->refcnt))
		return;
	/* The release takes mutexes: not under the pool lock. */
	kthread_queue_work(&pwq_release_worker, &pwq->release_work);
}

void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (pwq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		put_pwq(pwq);
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
}

void pwq_activate_inactive_work(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);

	/* CALL SITE: trace_workqueue_activate_work(work) once trace events exist. */
	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	__clear_bit(WORK_STRUCT_INACTIVE_BIT, work_data_bits(work));
	pwq->nr_active++;
}

void pwq_activate_first_inactive(struct pool_workqueue *pwq)
{
	struct work_struct *work = list_first_entry(&pwq->inactive_works, struct work_struct, entry);

	pwq_activate_inactive_work(work);
}

void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, unsigned long work_data_word)
{
	int color = work_color_of(work_data_word);

	if (!(work_data_word & WORK_STRUCT_INACTIVE)) {
		pwq->nr_active--;
		if (!list_empty(&pwq->inactive_works)) {
			/* one down, submit an inactive one */
			if (pwq->nr_active < pwq->max_active)
				pwq_activate_first_inactive(pwq);
		}
	}

	pwq->nr_in_flight[color]--;

	/* is flush in progress and are we at the flushing tip? */
	if (likely(pwq->flush_color != color))
		goto out_put;

	/* are there still in-flight works? */
	if (pwq->nr_in_flight[color])
		goto out_put;

	/* this pwq is done, clear flush_color */
	pwq->flush_color = -1;

	/* If this was the last pwq, wake up the first flusher. */
	if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
		complete(&pwq->wq->first_flusher->done);
out_put:
	put_pwq(pwq);
}

void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
		 unsigned long extra_flags)
{
	/* The new pwq reference is for the item. */
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
}

/* Whether the current thread runs an item of wq: chained work is accepted
 * by a draining queue. */
bool is_chained_work(struct workqueue_struct *wq)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->current_pwq->wq == wq;
}

int wq_select_unbound_cpu(int cpu)
{
	int new_cpu;

	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu(cpu, &wq_unbound_cpumask))
			return cpu;
	} else {
		pr_warn_once("workqueue: round-robin CPU selection forced, expect performance impact\n");
	}

	struct cpumask allowed;
	cpumask_and(&allowed, &wq_unbound_cpumask, cpu_online_mask);
	if (cpumask_empty(&allowed))
		return cpu;

	new_cpu = static_cast<int>(cpumask_next(wq_rr_cpu_last[cpu], &allowed));
	if (unlikely(new_cpu >= static_cast<int>(nr_cpu_ids)))
		new_cpu = static_cast<int>(cpumask_first(&allowed));
	wq_rr_cpu_last[cpu] = new_cpu;
	return new_cpu;
}

/* Interrupts off, PENDING owned. False when the queue refused the item. */
bool __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
	NO_THREAD_SAFETY_ANALYSIS /* the last pool's lock may stand for the chosen pool's */
{
	struct pool_workqueue *pwq;
	struct worker_pool *last_pool, *pool;
	unsigned int work_flags;
	int req_cpu = cpu;

	/* While draining or being destroyed only chained work is accepted. */
	if (unlikely(wq->flags & (__WQ_DESTROYING | __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq)))) {
		/* Refused: the item is given back idle, so that a later
		 * cancel or flush does not wait for it for ever. */
		clear_work_data(work);
		return false;
	}
	rcu_read_lock();
retry:
	/* pwq which will be used unless @work is executing elsewhere */
	if (req_cpu == WORK_CPU_UNBOUND) {
		if (wq->flags & WQ_UNBOUND)
			cpu = wq_select_unbound_cpu(raw_smp_processor_id());
		else
			cpu = raw_smp_processor_id();
	}

	pwq = rcu_dereference(wq->cpu_pwq[cpu]);
	pool = pwq->pool;

	/*
	 * If @work was previously on a different pool, it might still be
	 * running there, in which case the work needs to be queued on that
	 * pool to guarantee non-reentrancy.
	 */
	last_pool = get_work_pool(work);
	if (last_pool && last_pool != pool) {
		struct worker *worker;

		raw_spin_lock(&last_pool->lock);
		worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq) {
			pwq = worker->current_pwq;
			pool = pwq->pool;
			WARN_ON_ONCE(pool != last_pool);
		} else {
			/* meh... not running there, queue here */
			raw_spin_unlock(&last_pool->lock);
			raw_spin_lock(&pool->lock);
		}
	} else {
		raw_spin_lock(&pool->lock);
	}

	/*
	 * A pwq of an unbound queue may be on its way out after an attribute
	 * change: take the new one.
	 */
	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			raw_spin_unlock(&pool->lock);
			cpu_relax();
			goto retry;
		}
		/* oops */
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	/* CALL SITE: trace_workqueue_queue_work(req_cpu, pwq, work) once trace
	 * events exist. */

	if (WARN_ON(!list_empty(&work->entry)))
		goto out;

	pwq->nr_in_flight[pwq->work_color]++;
	work_flags = static_cast<unsigned int>(pwq->work_color) << WORK_STRUCT_COLOR_SHIFT;

	if (likely(pwq->nr_active < pwq->max_active)) {
		if (list_empty(&pool->worklist))
			pool->watchdog_ts = jiffies;
		/* CALL SITE: trace_workqueue_activate_work(work) once trace
		 * events exist. */
		pwq->nr_active++;
		insert_work(pwq, work, &pool->worklist, work_flags);
		kick_pool(pool);
	} else {
		work_flags |= WORK_STRUCT_INACTIVE;
		insert_work(pwq, work, &pwq->inactive_works, work_flags);
	}

out:
	raw_spin_unlock(&pool->lock);
	rcu_read_unlock();
	return true;
}

bool claim_pending(struct work_struct *work)
{
	return !test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work));
}

bool __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			  unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct work_struct *work = &dwork->work;

	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->function != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));

	/* A zero delay queues at once: it never waits for a tick. */
	if (!delay)
		return __queue_work(cpu, wq, &dwork->work);

	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;

	if (unlikely(cpu != WORK_CPU_UNBOUND))
		add_timer_on(timer, cpu);
	else
		add_timer(timer);
	return true;
}

/*
 * Takes a pending item back. Returns 1 when the caller now owns a
 * pending item taken off its timer or queue, 0 when it owns an idle one
 * (it set PENDING), -EAGAIN when the item is between states (retry), and
 * -ENOENT when another task is cancelling it. Interrupts stay disabled
 * for 0 and 1.
 */
int try_to_grab_pending(struct work_struct *work, bool is_dwork, unsigned long *flags)
{
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	local_irq_save(*flags);

	/* try to steal the timer if it exists */
	if (is_dwork) {
		struct delayed_work *dwork = to_delayed_work(work);

		/* The timer runs with interrupts off, so a pending timer
		 * deleted here has not started. */
		if (likely(timer_delete(&dwork->timer)))
			return 1;
	}

	/* try to claim PENDING the normal way */
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return 0;

	rcu_read_lock();
	/* The queueing is in progress, or it is already queued. */
	pool = get_work_pool(work);
	if (!pool)
		goto fail;

	raw_spin_lock(&pool->lock);
	/*
	 * The word is re-read under the pool lock: only a pwq of this pool
	 * in it means the item sits on this pool's lists.
	 */
	pwq = get_work_pwq(work);
	if (pwq && pwq->pool == pool) {
		unsigned long data;

		/* CALL SITE: debug_work_deactivate(work) with object debugging. */

		/* An inactive item is activated first, so that the counts of
		 * both lists stay right when it leaves. */
		if (work_data(work) & WORK_STRUCT_INACTIVE)
			pwq_activate_inactive_work(work);

		list_del_init(&work->entry);
		data = work_data(work);
		pwq_dec_nr_in_flight(pwq, data);

		/* work->data points to pwq iff queued, point to pool */
		set_work_pool_and_keep_pending(work, pool->id, 0);

		raw_spin_unlock(&pool->lock);
		rcu_read_unlock();
		return 1;
	}
	raw_spin_unlock(&pool->lock);
fail:
	rcu_read_unlock();
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

struct cwt_wait {
	wait_queue_entry_t wait;
	struct work_struct *work;
};

int cwt_wakefn(wait_queue_entry_t *wait, unsigned mode, int sync, void *key)
{
	struct cwt_wait *cwait = container_of(wait, struct cwt_wait, wait);

	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

bool __flush_work(struct work_struct *work, bool from_cancel);

bool __cancel_work(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
	} while (unlikely(ret == -EAGAIN));

	if (unlikely(ret < 0))
		return false;

	set_work_pool_and_clear_pending(work, get_work_pool_id(work));
	local_irq_restore(flags);
	return ret;
}

bool __cancel_work_timer(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		/*
		 * Another task is cancelling it: wait until it is done. The
		 * entry is queued before CANCELING is tested, and the other
		 * side wakes after clearing it, so one of the two sees the
		 * other.
		 */
		if (unlikely(ret == -ENOENT)) {
			struct cwt_wait cwait;

			init_wait(&cwait.wait);
			cwait.wait.func = cwt_wakefn;
			cwait.work = work;

			prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	/* tell other tasks trying to grab @work to back off */
	set_work_pool_and_keep_pending(work, get_work_pool_id(work), WORK_OFFQ_CANCELING);
	local_irq_restore(flags);

	/* Before the first workers nothing can be running. */
	if (wq_online)
		__flush_work(work, true);

	clear_work_data(work);

	/* Paired with prepare_to_wait() above: the clear is seen first. */
	smp_mb();
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);

	return ret;
}

} // namespace

/* ======================================================================
 * Public queueing interface
 * ====================================================================== */

extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	if (claim_pending(work))
		ret = __queue_work(cpu, wq, work);
	local_irq_restore(flags);
	return ret;
}

extern "C" bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned long flags;
	bool ret = false;

	/* Node affinity means nothing to a per-CPU queue. */
	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));

	local_irq_save(flags);
	if (claim_pending(work)) {
		/* Node 0 is the only node: the local CPU is on it. */
		int cpu = node == 0 ? raw_smp_processor_id() : WORK_CPU_UNBOUND;

		ret = __queue_work(cpu, wq, work);
	}
	local_irq_restore(flags);
	return ret;
}

extern "C" void delayed_work_timer_fn(struct timer_list *t)
{
	struct delayed_work *dwork = from_timer(dwork, t, timer);

	/* should have been called from irqsafe timer with irq already off */
	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

extern "C" bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	struct work_struct *work = &dwork->work;
	bool ret = false;
	unsigned long flags;

	/* read the comment in __queue_work() */
	local_irq_save(flags);
	if (claim_pending(work))
		ret = __queue_delayed_work(cpu, wq, dwork, delay);
	local_irq_restore(flags);
	return ret;
}

extern "C" bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));

	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}

	/* -ENOENT from try_to_grab_pending() becomes %true */
	return ret;
}

namespace {

void rcu_work_rcufn(struct callback_head *rcu)
{
	struct rcu_work *rwork = container_of(rcu, struct rcu_work, rcu);

	/* read the comment in __queue_work() */
	local_irq_disable();
	__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_enable();
}

} // namespace

extern "C" bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	struct work_struct *work = &rwork->work;

	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		rwork->wq = wq;
		call_rcu_hurry(&rwork->rcu, rcu_work_rcufn);
		return true;
	}
	return false;
}

extern "C" bool cancel_work(struct work_struct *work)
{
	return __cancel_work(work, false);
}

extern "C" bool cancel_delayed_work(struct delayed_work *dwork)
{
	return __cancel_work(&dwork->work, true);
}

extern "C" bool cancel_work_sync(struct work_struct *work)
{
	return __cancel_work_timer(work, false);
}

extern "C" bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return __cancel_work_timer(&dwork->work, true);
}

extern "C" unsigned int work_busy(struct work_struct *work)
{
	struct worker_pool *pool;
	unsigned long flags;
	unsigned int ret = 0;

	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (pool) {
		raw_spin_lock_irqsave(&pool->lock, flags);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		raw_spin_unlock_irqrestore(&pool->lock, flags);
	}
	rcu_read_unlock();

	return ret;
}

extern "C" bool workqueue_congested(int cpu, struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool ret;

	rcu_read_lock();
	preempt_disable();

	if (cpu == WORK_CPU_UNBOUND)
		cpu = smp_processor_id();

	pwq = wq->cpu_pwq[cpu];
	ret = !list_empty(&pwq->inactive_works);

	preempt_enable();
	rcu_read_unlock();

	return ret;
}

extern "C" int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}

	INIT_WORK(&ew->work, fn);
	schedule_work_on(WORK_CPU_UNBOUND, &ew->work);
	return 1;
}

/* ======================================================================
 * Workers
 * ====================================================================== */

extern "C" struct worker *current_wq_worker(void)
{
	if (in_task() && (current->flags & PF_WQ_WORKER))
		return static_cast<struct worker *>(kthread_data(current));
	return nullptr;
}

namespace {

struct worker *alloc_worker(int)
{
	auto *worker = static_cast<struct worker *>(kzalloc(sizeof(struct worker), GFP_KERNEL));

	if (worker) {
		INIT_LIST_HEAD(&worker->entry);
		INIT_LIST_HEAD(&worker->scheduled);
		INIT_LIST_HEAD(&worker->node);
		/* on creation a worker is in !idle && prep state */
		worker->flags = WORKER_PREP;
		worker->current_color = 0x7FFFFFFF;
	}
	return worker;
}

const struct cpumask *pool_allowed_cpus(struct worker_pool *pool)
{
	if (pool->cpu < 0 && pool->attrs->affn_strict)
		return &pool->attrs->__pod_cpumask;
	return &pool->attrs->cpumask;
}

void worker_attach_to_pool(struct worker *worker, struct worker_pool *pool)
{
	mutex_guard guard(&wq_pool_attach_mutex);

	/* A disassociated pool's workers are not bound. */
	if (pool->flags & POOL_DISASSOCIATED)
		worker->flags |= WORKER_UNBOUND;
	else
		kthread_set_per_cpu(worker->task, pool->cpu);

	if (worker->rescue_wq)
		set_cpus_allowed_ptr(worker->task, pool_allowed_cpus(pool));

	list_add_tail(&worker->node, &pool->workers);
	worker->pool = pool;
}

void worker_detach_from_pool(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	struct completion *detach_completion = nullptr;

	mutex_lock(&wq_pool_attach_mutex);

	kthread_set_per_cpu(worker->task, -1);
	list_del(&worker->node);
	worker->pool = nullptr;

	if (list_empty(&pool->workers) && list_empty(&pool->dying_workers))
		detach_completion = pool->detach_completion;
	mutex_unlock(&wq_pool_attach_mutex);

	/* clear leftover flags without pool->lock after it is detached */
	worker->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);

	if (detach_completion)
		complete(detach_completion);
}

int worker_thread(void *__worker);

struct worker *create_worker(struct worker_pool *pool)
{
	struct worker *worker;
	int id;
	char id_buf[23];

	/* ID is needed to determine kthread name */
	id = ida_alloc(&pool->worker_ida, GFP_KERNEL);
	if (id < 0) {
		pr_err_once("workqueue: Failed to allocate a worker ID: %pe\n", ERR_PTR(id));
		return nullptr;
	}

	worker = alloc_worker(pool->node);
	if (!worker) {
		pr_err_once("workqueue: Failed to allocate a worker\n");
		goto fail;
	}

	worker->id = id;

	if (pool->cpu >= 0)
		snprintf(id_buf, sizeof(id_buf), "%d:%d%s", pool->cpu, id, pool->attrs->nice < 0 ? "H" : "");
	else
		snprintf(id_buf, sizeof(id_buf), "u%d:%d", pool->id, id);

	if (unlikely(READ_ONCE(wq_test_fail_create_worker)))
		worker->task = static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	else
		worker->task = kthread_create_on_node(worker_thread, worker, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(worker->task)) {
		if (PTR_ERR(worker->task) == -EINTR)
			pr_err("workqueue: Interrupted when creating a worker thread \"kworker/%s\"\n", id_buf);
		else
			pr_err_once("workqueue: Failed to create a worker thread: %pe", worker->task);
		goto fail;
	}

	sched_set_normal(worker->task, pool->attrs->nice);
	kthread_bind_mask(worker->task, pool_allowed_cpus(pool));

	/* successful, attach the worker to the pool */
	worker_attach_to_pool(worker, pool);

	/* start the newly created worker */
	raw_spin_lock_irq(&pool->lock);

	worker->pool->nr_workers++;
	worker_enter_idle(worker);
	kick_pool(pool);

	/*
	 * The new thread waits in its start-up for this explicit wake-up;
	 * kick_pool may have chosen another worker.
	 */
	wake_up_process(worker->task);

	raw_spin_unlock_irq(&pool->lock);

	return worker;

fail:
	ida_free(&pool->worker_ida, static_cast<unsigned int>(id));
	kfree(worker);
	return nullptr;
}

void unbind_worker(struct worker *worker)
{
	kthread_set_per_cpu(worker->task, -1);
	if (cpumask_intersects(&wq_unbound_cpumask, cpu_active_mask))
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &wq_unbound_cpumask) < 0);
	else
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, cpu_possible_mask) < 0);
}

void wake_dying_workers(struct list_head *cull_list)
{
	struct worker *worker, *tmp;

	list_for_each_entry_safe(worker, tmp, cull_list, entry) {
		list_del_init(&worker->entry);
		unbind_worker(worker);
		/* The worker is either idle or about to be; it frees itself. */
		wake_up_process(worker->task);
	}
}

void set_worker_dying(struct worker *worker, struct list_head *list)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & WORKER_IDLE)))
		return;

	pool->nr_workers--;
	pool->nr_idle--;

	worker->flags |= WORKER_DIE;

	list_move(&worker->entry, list);
	list_move(&worker->node, &pool->dying_workers);
}

void idle_worker_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, idle_timer);
	bool do_cull = false;

	if (work_pending(&pool->idle_cull_work))
		return;

	raw_spin_lock_irq(&pool->lock);

	if (too_many_workers(pool)) {
		struct worker *worker;
		unsigned long expires;

		/* idle_list is kept in LIFO order, check the last one */
		worker = list_last_entry(&pool->idle_list, struct worker, entry);
		expires = worker->last_active + IDLE_WORKER_TIMEOUT;
		do_cull = !time_before(jiffies, expires);

		if (!do_cull)
			mod_timer(&pool->idle_timer, expires);
	}
	raw_spin_unlock_irq(&pool->lock);

	if (do_cull)
		queue_work(system_unbound_wq, &pool->idle_cull_work);
}

void idle_cull_fn(struct work_struct *work)
{
	struct worker_pool *pool = container_of(work, struct worker_pool, idle_cull_work);
	LIST_HEAD(cull_list);

	/* Unbinding takes the attach mutex, so hold it across. */
	mutex_lock(&wq_pool_attach_mutex);
	raw_spin_lock_irq(&pool->lock);

	while (too_many_workers(pool)) {
		struct worker *worker;
		unsigned long expires;

		worker = list_last_entry(&pool->idle_list, struct worker, entry);
		expires = worker->last_active + IDLE_WORKER_TIMEOUT;

		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}

		set_worker_dying(worker, &cull_list);
	}

	raw_spin_unlock_irq(&pool->lock);
	wake_dying_workers(&cull_list);
	mutex_unlock(&wq_pool_attach_mutex);
}

void send_mayday(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct workqueue_struct *wq = pwq->wq;

	lockdep_assert_held(&wq_mayday_lock);

	if (!wq->rescuer)
		return;

	/* mayday mayday mayday */
	if (list_empty(&pwq->mayday_node)) {
		/* The rescuer's reference keeps the pwq until it is served. */
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
		pwq_stat_inc(pwq, PWQ_STAT_MAYDAY);
	}
}

void pool_mayday_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, mayday_timer);
	struct work_struct *work;

	raw_spin_lock_irq(&pool->lock);
	raw_spin_lock(&wq_mayday_lock); /* for wq->maydays */

	if (need_to_create_worker(pool)) {
		/* We've been trying to create a new worker but haven't been
		 * successful: call every rescuer with work here. */
		list_for_each_entry(work, &pool->worklist, entry)
			send_mayday(work);
	}

	raw_spin_unlock(&wq_mayday_lock);
	raw_spin_unlock_irq(&pool->lock);

	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

void maybe_create_worker(struct worker_pool *pool) REQUIRES(&pool->lock)
{
restart:
	raw_spin_unlock_irq(&pool->lock);

	/* if we don't make progress in MAYDAY_INITIAL_TIMEOUT, call for help */
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);

	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;

		schedule_timeout_interruptible(CREATE_COOLDOWN);

		if (!need_to_create_worker(pool))
			break;
	}

	timer_delete_sync(&pool->mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	/* The new worker may already be busy: check again. */
	if (need_to_create_worker(pool))
		goto restart;
}

bool manage_workers(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	/* Entered and left with the pool locked. */
	lockdep_assert_held(&pool->lock);
	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;

	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = worker;

	maybe_create_worker(pool);

	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	wake_up(&wq_manager_wait);
	return true;
}

void process_one_work(struct worker *worker, struct work_struct *work)
	NO_THREAD_SAFETY_ANALYSIS /* entered and left with worker->pool's lock, which callers hold by another name */
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker_pool *pool = worker->pool;
	unsigned long work_data_word;
	int rcu_start_depth;

	/* A bound pool runs on its own CPU only. */
	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && raw_smp_processor_id() != pool->cpu);

	/* claim and dequeue */
	hlist_add_head(&worker->hentry,
		       &pool->busy_hash[hash_32(static_cast<u32>(reinterpret_cast<unsigned long>(work)),
						BUSY_WORKER_HASH_ORDER)]);
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	worker->current_at = worker->task->se.sum_exec_runtime;
	work_data_word = work_data(work);
	worker->current_color = static_cast<unsigned int>(work_color_of(work_data_word));

	/* Record wq name for cmdline and debug reporting. */
	strscpy(worker->desc, pwq->wq->name, WORKER_DESC_LEN);

	list_del_init(&work->entry);

	/* CPU intensive works don't participate in concurrency management. */
	if (unlikely(pwq->wq->flags & WQ_CPU_INTENSIVE))
		worker_set_flags(worker, WORKER_CPU_INTENSIVE);

	/* Pools whose workers do not count chain to the next worker here. */
	kick_pool(pool);

	/* From here the item may be queued again; its pwq stays pinned by
	 * the in-flight count. */
	set_work_pool_and_clear_pending(work, pool->id);

	pwq_stat_inc(pwq, PWQ_STAT_STARTED);
	raw_spin_unlock_irq(&pool->lock);

	rcu_start_depth = rcu_preempt_depth();
	/* CALL SITE: trace_workqueue_execute_start(work) once trace events exist. */
	worker->current_func(work);
	/* The item may be freed by now: only its address is used. */
	/* CALL SITE: trace_workqueue_execute_end(work, worker->current_func)
	 * once trace events exist. */
	pwq_stat_inc(pwq, PWQ_STAT_COMPLETED);

	if (unlikely(preempt_count() || rcu_preempt_depth() != rcu_start_depth)) {
		pr_err("BUG: workqueue leaked atomic, lock or RCU: %s[%d]\n"
		       "     preempt=0x%08x lock=%d->%d RCU=%d->%d workfn=%ps\n",
		       current->comm, task_pid_nr(current), preempt_count(), 0, 0, rcu_start_depth,
		       rcu_preempt_depth(), worker->current_func);
		dump_stack();
	}

	cond_resched();

	raw_spin_lock_irq(&pool->lock);

	/* clear cpu intensive status */
	if (unlikely(worker->flags & WORKER_CPU_INTENSIVE))
		worker_clr_flags(worker, WORKER_CPU_INTENSIVE);

	/* tag the worker for identification in schedule() */
	worker->last_func = worker->current_func;

	/* we're done with it, release */
	hlist_del_init(&worker->hentry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	worker->current_color = 0x7FFFFFFF;

	pwq_dec_nr_in_flight(pwq, work_data_word);
}

void process_scheduled_works(struct worker *worker) /* pool lock held across */
{
	struct work_struct *work;
	bool first = true;

	while ((work = list_first_entry_or_null(&worker->scheduled, struct work_struct, entry))) {
		if (first) {
			worker->pool->watchdog_ts = jiffies;
			first = false;
		}
		process_one_work(worker, work);
	}
}

void set_pf_worker(bool val)
{
	mutex_guard guard(&wq_pool_attach_mutex);
	if (val)
		current->flags |= PF_WQ_WORKER;
	else
		current->flags &= ~PF_WQ_WORKER;
}

int worker_thread(void *__worker)
{
	auto *worker = static_cast<struct worker *>(__worker);
	struct worker_pool *pool = worker->pool;

	/* tell the scheduler that this is a workqueue worker */
	set_pf_worker(true);
woke_up:
	raw_spin_lock_irq(&pool->lock);

	/* am I supposed to die? */
	if (unlikely(worker->flags & WORKER_DIE)) {
		raw_spin_unlock_irq(&pool->lock);
		set_pf_worker(false);

		set_task_comm(worker->task, "kworker/dying");
		ida_free(&pool->worker_ida, static_cast<unsigned int>(worker->id));
		worker_detach_from_pool(worker);
		WARN_ON_ONCE(!list_empty(&worker->entry));
		kfree(worker);
		return 0;
	}

	worker_leave_idle(worker);
recheck:
	/* no more worker necessary? */
	if (!need_more_worker(pool))
		goto sleep;

	/* do we need to manage? */
	if (unlikely(!may_start_working(pool)) && manage_workers(worker))
		goto recheck;

	/* The scheduled list is used only while working. */
	WARN_ON_ONCE(!list_empty(&worker->scheduled));

	/*
	 * Finish PREP stage. We're guaranteed to have at least one idle
	 * worker or that someone else has already assumed the manager role.
	 */
	worker_clr_flags(worker, WORKER_PREP | WORKER_REBOUND);

	do {
		struct work_struct *work = list_first_entry(&pool->worklist, struct work_struct, entry);

		if (assign_work(work, worker, nullptr))
			process_scheduled_works(worker);
	} while (keep_working(pool));

	worker_set_flags(worker, WORKER_PREP);
sleep:
	/*
	 * The state is set before the lock goes, so a wake-up after the unlock
	 * is not lost.
	 */
	worker_enter_idle(worker);
	__set_current_state(TASK_IDLE);
	raw_spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

bool pwq_need_rescue(struct pool_workqueue *pwq)
{
	return pwq->nr_active && need_to_create_worker(pwq->pool);
}

int rescuer_thread(void *__rescuer)
{
	auto *rescuer = static_cast<struct worker *>(__rescuer);
	struct workqueue_struct *wq = rescuer->rescue_wq;
	bool should_stop;

	sched_set_normal(current, RESCUER_NICE_LEVEL);

	/* Marked a worker for current_work() and flush checks; WORKER_PREP
	 * keeps it out of the concurrency count. */
	set_pf_worker(true);
repeat:
	set_current_state(TASK_IDLE);

	/* Stop only with maydays empty: every mayday reference is dropped. */
	should_stop = kthread_should_stop();

	/* see whether any pwq is asking for help */
	raw_spin_lock_irq(&wq_mayday_lock);

	while (!list_empty(&wq->maydays)) {
		struct pool_workqueue *pwq =
			list_first_entry(&wq->maydays, struct pool_workqueue, mayday_node);
		struct worker_pool *pool = pwq->pool;
		unsigned int count = 0;
		struct work_struct *work, *n;

		__set_current_state(TASK_RUNNING);
		list_del_init(&pwq->mayday_node);

		raw_spin_unlock_irq(&wq_mayday_lock);

		worker_attach_to_pool(rescuer, pool);

		raw_spin_lock_irq(&pool->lock);

		WARN_ON_ONCE(!list_empty(&rescuer->scheduled));
		while (pwq_need_rescue(pwq)) {
			struct work_struct *cursor = &pwq->mayday_cursor;
			bool found = false;

			/* Continue after the cursor, or from the start. */
			if (list_empty(&cursor->entry))
				work = list_first_entry(&pool->worklist, struct work_struct, entry);
			else
				work = list_next_entry(cursor, entry);
			for (; !list_entry_is_head(work, &pool->worklist, entry); work = n) {
				n = list_next_entry(work, entry);
				if (get_work_pwq(work) == pwq && assign_work(work, rescuer, &n)) {
					pwq_stat_inc(pwq, PWQ_STAT_RESCUED);
					/* Leave the cursor before the next unvisited item. */
					list_del_init(&cursor->entry);
					list_add_tail(&cursor->entry, &n->entry);
					found = true;
					break;
				}
			}
			if (!found)
				break;

			process_scheduled_works(rescuer);

			/* Another pwq waits: don't hog this one past a batch. */
			if (++count > RESCUER_BATCH && !list_empty(&pwq->wq->maydays)) {
				if (pwq_need_rescue(pwq)) {
					raw_spin_lock(&wq_mayday_lock);
					if (wq->rescuer && list_empty(&pwq->mayday_node)) {
						get_pwq(pwq);
						list_add_tail(&pwq->mayday_node, &wq->maydays);
					}
					raw_spin_unlock(&wq_mayday_lock);
				}
				break;
			}
		}

		/* The cursor stays only while the pwq waits for another round. */
		if (!list_empty(&pwq->mayday_cursor.entry) && list_empty(&pwq->mayday_node))
			list_del_init(&pwq->mayday_cursor.entry);

		/* The reference taken by the mayday. */
		put_pwq(pwq);

		/* Leave the regular workers to carry on. */
		kick_pool(pool);

		raw_spin_unlock_irq(&pool->lock);

		worker_detach_from_pool(rescuer);

		raw_spin_lock_irq(&wq_mayday_lock);
	}

	raw_spin_unlock_irq(&wq_mayday_lock);

	if (should_stop) {
		__set_current_state(TASK_RUNNING);
		set_pf_worker(false);
		return 0;
	}

	/* rescuers should never participate in concurrency management */
	WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
	schedule();
	goto repeat;
}

} // namespace

extern "C" void wq_worker_running(struct task_struct *task)
{
	auto *worker = static_cast<struct worker *>(kthread_data(task));

	if (!READ_ONCE(worker->sleeping))
		return;

	/* Preemption off: the unbinding on CPU offline runs on this CPU. */
	preempt_disable();
	if (!(worker->flags & WORKER_NOT_RUNNING))
		worker->pool->nr_running++;
	preempt_enable();

	/* CPU time from here counts towards the CPU-intensive threshold. */
	worker->current_at = worker->task->se.sum_exec_runtime;

	WRITE_ONCE(worker->sleeping, 0);
}

extern "C" void wq_worker_sleeping(struct task_struct *task)
{
	auto *worker = static_cast<struct worker *>(kthread_data(task));
	struct worker_pool *pool;

	/* Not counted, or preempted before wq_worker_running ran. */
	if (worker->flags & WORKER_NOT_RUNNING)
		return;
	if (READ_ONCE(worker->sleeping))
		return;

	WRITE_ONCE(worker->sleeping, 1);
	pool = worker->pool;
	raw_spin_lock_irq(&pool->lock);

	/* Unbinding may have set WORKER_UNBOUND meanwhile. */
	if (worker->flags & WORKER_NOT_RUNNING) {
		raw_spin_unlock_irq(&pool->lock);
		return;
	}

	pool->nr_running--;
	if (kick_pool(pool))
		pwq_stat_inc(worker->current_pwq, PWQ_STAT_CM_WAKEUP);

	raw_spin_unlock_irq(&pool->lock);
}

extern "C" void wq_worker_tick(struct task_struct *task)
{
	auto *worker = static_cast<struct worker *>(kthread_data(task));
	struct pool_workqueue *pwq = worker->current_pwq;
	struct worker_pool *pool = worker->pool;

	if (!pwq)
		return;

	pwq->stats[PWQ_STAT_CPU_TIME] += USEC_PER_SEC / HZ;

	if (!wq_cpu_intensive_thresh_us)
		return;

	/*
	 * Leaves concurrency management until the item ends, so that the
	 * pool's other items get the CPU.
	 */
	if ((worker->flags & WORKER_NOT_RUNNING) || READ_ONCE(worker->sleeping) ||
	    worker->task->se.sum_exec_runtime - worker->current_at <
		    static_cast<u64>(wq_cpu_intensive_thresh_us) * NSEC_PER_USEC)
		return;

	raw_spin_lock(&pool->lock);

	worker_set_flags(worker, WORKER_CPU_INTENSIVE);
	pwq_stat_inc(pwq, PWQ_STAT_CPU_INTENSIVE);

	if (kick_pool(pool))
		pwq_stat_inc(pwq, PWQ_STAT_CM_WAKEUP);

	raw_spin_unlock(&pool->lock);
}

extern "C" work_func_t wq_worker_last_func(struct task_struct *task)
{
	auto *worker = static_cast<struct worker *>(kthread_data(task));

	return worker->last_func;
}

extern "C" struct work_struct *current_work(void)
{
	struct worker *worker = current_wq_worker();

	return worker ? worker->current_work : nullptr;
}

extern "C" bool current_is_workqueue_rescuer(void)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->rescue_wq;
}

extern "C" void set_worker_desc(const char *fmt, ...)
{
	struct worker *worker = current_wq_worker();
	va_list args;

	if (worker) {
		va_start(args, fmt);
		vsnprintf(worker->desc, sizeof(worker->desc), fmt, args);
		va_end(args);
	}
}

extern "C" void print_worker_info(const char *log_lvl, struct task_struct *task)
{
	work_func_t fn = nullptr;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	struct pool_workqueue *pwq = nullptr;
	struct workqueue_struct *wq = nullptr;
	struct worker *worker;

	if (!(task->flags & PF_WQ_WORKER))
		return;

	/*
	 * The task may be anywhere in its life: read what can be read. The
	 * worker outlives its task's flag, and its fields are read once.
	 */
	worker = static_cast<struct worker *>(kthread_probe_data(task));
	if (!worker)
		return;
	fn = READ_ONCE(worker->current_func);
	pwq = READ_ONCE(worker->current_pwq);
	if (pwq)
		wq = READ_ONCE(pwq->wq);
	if (wq)
		strscpy(name, wq->name, sizeof(name));
	strscpy(desc, worker->desc, sizeof(desc));

	if (fn || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, fn);
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}

extern "C" void wq_worker_comm(char *buf, size_t size, struct task_struct *task)
{
	size_t off;

	/* always show the actual comm */
	off = strscpy(buf, task->comm, size);
	if (static_cast<ssize_t>(off) < 0)
		return;

	/* stabilize PF_WQ_WORKER and worker pool association */
	mutex_guard guard(&wq_pool_attach_mutex);

	if (task->flags & PF_WQ_WORKER) {
		auto *worker = static_cast<struct worker *>(kthread_data(task));
		struct worker_pool *pool = worker->pool;

		if (pool) {
			raw_spin_lock_irq(&pool->lock);
			/* '+' while executing an item, '-' otherwise. */
			if (worker->desc[0] != '\0') {
				if (worker->current_work)
					scnprintf(buf + off, size - off, "+%s", worker->desc);
				else
					scnprintf(buf + off, size - off, "-%s", worker->desc);
			}
			raw_spin_unlock_irq(&pool->lock);
		}
	}
}

/* ======================================================================
 * Flushing
 * ====================================================================== */

namespace {

struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task; /* purely informational */
};

void wq_barrier_func(struct work_struct *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

	complete(&barr->done);
}

void insert_wq_barrier(struct pool_workqueue *pwq, struct wq_barrier *barr, struct work_struct *target,
		       struct worker *worker)
{
	static_assert(WORK_STRUCT_INACTIVE != 0);
	unsigned int work_flags = 0;
	unsigned int work_color;
	struct list_head *head;

	INIT_WORK_ONSTACK(&barr->work, wq_barrier_func);
	__set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&barr->work));

	init_completion(&barr->done);
	barr->task = current;

	/* The barrier must never be counted as active. */
	work_flags |= WORK_STRUCT_INACTIVE;

	if (worker) {
		/* Running now: the barrier runs next on that worker. */
		head = worker->scheduled.next;
		work_color = worker->current_color;
	} else {
		unsigned long *bits = const_cast<unsigned long *>(work_data_bits(target));

		head = target->entry.next;
		/* there can already be other linked works, inherit and set */
		work_flags |= *bits & WORK_STRUCT_LINKED;
		work_color = static_cast<unsigned int>(work_color_of(*bits));
		__set_bit(WORK_STRUCT_LINKED_BIT, bits);
	}

	pwq->nr_in_flight[work_color]++;
	work_flags |= work_color << WORK_STRUCT_COLOR_SHIFT;

	insert_work(pwq, &barr->work, head, work_flags);
}

bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color, int work_color)
{
	bool wait = false;
	struct pool_workqueue *pwq;

	if (flush_color >= 0) {
		WARN_ON_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}

	for_each_pwq(pwq, wq) {
		struct worker_pool *pool = pwq->pool;

		raw_spin_lock_irq(&pool->lock);

		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);

			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}

		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}

		raw_spin_unlock_irq(&pool->lock);
	}

	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);

	return wait;
}

void check_flush_dependency(struct workqueue_struct *target_wq, struct work_struct *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	struct worker *worker;

	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;

	worker = current_wq_worker();

	WARN_ONCE(current->flags & PF_MEMALLOC,
		  "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps",
		  task_pid_nr(current), current->comm, target_wq->name, target_func);
	WARN_ONCE(worker && ((worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM),
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  worker ? worker->current_pwq->wq->name : "", worker ? worker->current_func : nullptr,
		  target_wq->name, target_func);
}

bool start_flush_work(struct work_struct *work, struct wq_barrier *barr, bool from_cancel)
{
	struct worker *worker = nullptr;
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}

	raw_spin_lock_irq(&pool->lock);
	/* see the comment in try_to_grab_pending() with the same code */
	pwq = get_work_pwq(work);
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}

	if (!from_cancel)
		check_flush_dependency(pwq->wq, work);

	insert_wq_barrier(pwq, barr, work, worker);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

bool __flush_work(struct work_struct *work, bool from_cancel)
{
	struct wq_barrier barr;

	if (WARN_ON(!wq_online))
		return false;

	if (WARN_ON(!work->func))
		return false;

	if (start_flush_work(work, &barr, from_cancel)) {
		wait_for_completion(&barr.done);
		destroy_work_on_stack(&barr.work);
		return true;
	}
	return false;
}

} // namespace

extern "C" bool flush_work(struct work_struct *work)
{
	return __flush_work(work, false);
}

extern "C" bool flush_delayed_work(struct delayed_work *dwork)
{
	local_irq_disable();
	if (timer_delete_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_enable();
	return flush_work(&dwork->work);
}

extern "C" bool flush_rcu_work(struct rcu_work *rwork)
{
	if (test_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&rwork->work))) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	} else {
		return flush_work(&rwork->work);
	}
}

/* For code that flushes a standard queue: all of its users' items with it. */
extern "C" void __warn_flushing_systemwide_wq(void)
{
	pr_warn("WARNING: Flushing system-wide workqueues will be prohibited in near future.\n");
	dump_stack();
}

extern "C" void __flush_workqueue(struct workqueue_struct *wq)
{
	struct wq_flusher this_flusher;
	int next_color;

	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	if (WARN_ON(!wq_online))
		return;

	mutex_lock(&wq->mutex);

	/* Start-up: a colour for us, or the overflow list. */
	next_color = work_next_color(wq->work_color);

	if (next_color != wq->flush_color) {
		/* Colour space is not full: take the current colour and advance. */
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next_color;

		if (!wq->first_flusher) {
			/* no flush in progress, become the first flusher */
			WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);

			wq->first_flusher = &this_flusher;

			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				/* nothing to flush, done */
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				goto out_unlock;
			}
		} else {
			/* wait in queue */
			WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		/* Oops, colour space is full: a later flusher gives us one. */
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}

	check_flush_dependency(wq, nullptr);

	mutex_unlock(&wq->mutex);

	wait_for_completion(&this_flusher.done);

	/* Only the first flusher drives the cascade. */
	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;

	mutex_lock(&wq->mutex);

	/* we might have raced, check again with mutex held */
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;

	WRITE_ONCE(wq->first_flusher, nullptr);

	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);

	for (;;) {
		struct wq_flusher *next, *tmp;

		/* complete all the flushers sharing the current flush color */
		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}

		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));

		/* this flush_color is finished, advance by one */
		wq->flush_color = work_next_color(wq->flush_color);

		/* one color has been freed, handle overflow queue */
		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;

			wq->work_color = work_next_color(wq->work_color);

			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}

		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}

		/* Need to flush more colors: make the next flusher the first. */
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);

		list_del_init(&next->list);
		wq->first_flusher = next;

		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;

		/* Nothing to wait for with that colour: on to the next one. */
		wq->first_flusher = nullptr;
	}

out_unlock:
	mutex_unlock(&wq->mutex);
}

extern "C" void drain_workqueue(struct workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	struct pool_workqueue *pwq;

	/* Only chained work may be queued while draining. */
	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	__flush_workqueue(wq);

	mutex_lock(&wq->mutex);

	for_each_pwq(pwq, wq) {
		bool drained;

		raw_spin_lock_irq(&pwq->pool->lock);
		drained = !pwq->nr_active && list_empty(&pwq->inactive_works);
		raw_spin_unlock_irq(&pwq->pool->lock);

		if (drained)
			continue;

		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: %s() isn't complete after %u tries\n", wq->name, __func__,
				flush_cnt);

		mutex_unlock(&wq->mutex);
		goto reflush;
	}

	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}

extern "C" int schedule_on_each_cpu(work_func_t func)
{
	int cpu;
	struct work_struct *works;

	works = static_cast<struct work_struct *>(kcalloc(nr_cpu_ids, sizeof(struct work_struct), GFP_KERNEL));
	if (!works)
		return -ENOMEM;

	/* CALL SITE: cpus_read_lock() once CPUs can come and go. */
	for_each_online_cpu(cpu) {
		struct work_struct *work = &works[cpu];

		INIT_WORK(work, func);
		queue_work_on(cpu, system_percpu_wq, work);
	}

	for_each_online_cpu(cpu)
		flush_work(&works[cpu]);

	kfree(works);
	return 0;
}

namespace {

struct work_for_cpu {
	struct work_struct work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

void work_for_cpu_fn(struct work_struct *work)
{
	struct work_for_cpu *wfc = container_of(work, struct work_for_cpu, work);

	wfc->ret = wfc->fn(wfc->arg);
}

} // namespace

extern "C" long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *)
{
	struct work_for_cpu wfc = {.fn = fn, .arg = arg, .ret = 0};

	INIT_WORK_ONSTACK(&wfc.work, work_for_cpu_fn);
	queue_work_on(cpu, system_percpu_wq, &wfc.work);
	flush_work(&wfc.work);
	destroy_work_on_stack(&wfc.work);
	return wfc.ret;
}

extern "C" long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	long ret = -ENODEV;

	/* CALL SITE: cpus_read_lock() once CPUs can come and go. */
	if (cpu_online(cpu))
		ret = work_on_cpu_key(cpu, fn, arg, key);
	return ret;
}

/* ======================================================================
 * Unbound attributes, pools and pods
 * ====================================================================== */

extern "C" void free_workqueue_attrs(struct workqueue_attrs *attrs)
{
	kfree(attrs);
}

extern "C" struct workqueue_attrs *alloc_workqueue_attrs(void)
{
	auto *attrs = static_cast<struct workqueue_attrs *>(kzalloc(sizeof(struct workqueue_attrs), GFP_KERNEL));

	if (!attrs)
		return nullptr;
	cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	attrs->affn_scope = WQ_AFFN_DFL;
	return attrs;
}

namespace {

void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	cpumask_copy(&to->__pod_cpumask, &from->__pod_cpumask);
	to->affn_strict = from->affn_strict;
	/* Cleared again in a pool's copy, where they do not apply. */
	to->affn_scope = from->affn_scope;
	to->ordered = from->ordered;
}

void wqattrs_clear_for_pool(struct workqueue_attrs *attrs)
{
	attrs->affn_scope = WQ_AFFN_NR_TYPES;
	attrs->ordered = false;
}

u32 wqattrs_hash(const struct workqueue_attrs *attrs)
{
	u32 hash = 0;

	hash = jhash_1word(static_cast<u32>(attrs->nice), hash);
	hash = jhash(cpumask_bits(&attrs->cpumask), BITS_TO_LONGS(nr_cpumask_bits) * sizeof(long), hash);
	hash = jhash(cpumask_bits(&attrs->__pod_cpumask), BITS_TO_LONGS(nr_cpumask_bits) * sizeof(long), hash);
	hash = jhash_1word(attrs->affn_strict, hash);
	return hash;
}

bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b)
{
	if (a->nice != b->nice)
		return false;
	if (!cpumask_equal(&a->cpumask, &b->cpumask))
		return false;
	if (!cpumask_equal(&a->__pod_cpumask, &b->__pod_cpumask))
		return false;
	if (a->affn_strict != b->affn_strict)
		return false;
	return true;
}

void wqattrs_actualize_cpumask(struct workqueue_attrs *attrs, const struct cpumask *unbound_cpumask)
{
	/* The whole unbound mask when nothing of the queue's is left. */
	if (!cpumask_and(&attrs->cpumask, &attrs->cpumask, unbound_cpumask))
		cpumask_copy(&attrs->cpumask, unbound_cpumask);
}

const struct wq_pod_type *wqattrs_pod_type(const struct workqueue_attrs *attrs)
{
	enum wq_affn_scope scope;
	struct wq_pod_type *pt;

	if (attrs->affn_scope == WQ_AFFN_DFL)
		scope = wq_affn_dfl;
	else
		scope = attrs->affn_scope;

	if (WARN_ON_ONCE(scope == WQ_AFFN_NR_TYPES))
		scope = WQ_AFFN_SYSTEM;

	pt = &wq_pod_types[scope];
	if (likely(pt->nr_pods))
		return pt;

	/* Before the topology is known only the system scope exists. */
	pt = &wq_pod_types[WQ_AFFN_SYSTEM];
	BUG_ON(!pt->nr_pods);
	return pt;
}

int init_worker_pool(struct worker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = -1;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &b : pool->busy_hash)
		INIT_HLIST_HEAD(&b);

	timer_setup(&pool->idle_timer, idle_worker_timeout, TIMER_DEFERRABLE);
	INIT_WORK(&pool->idle_cull_work, idle_cull_fn);

	timer_setup(&pool->mayday_timer, pool_mayday_timeout, 0);

	INIT_LIST_HEAD(&pool->workers);
	INIT_LIST_HEAD(&pool->dying_workers);

	ida_init(&pool->worker_ida);
	INIT_HLIST_NODE(&pool->hash_node);
	pool->refcnt = 1;

	/* shouldn't fail above this point */
	pool->attrs = alloc_workqueue_attrs();
	if (!pool->attrs)
		return -ENOMEM;

	wqattrs_clear_for_pool(pool->attrs);
	return 0;
}

void rcu_free_pool(struct callback_head *rcu)
{
	struct worker_pool *pool = container_of(rcu, struct worker_pool, rcu);

	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

void put_unbound_pool(struct worker_pool *pool)
{
	DECLARE_COMPLETION_ONSTACK(detach_completion);
	struct worker *worker;
	LIST_HEAD(cull_list);

	lockdep_assert_held(&wq_pool_mutex);

	if (--pool->refcnt)
		return;

	/* sanity checks */
	if (WARN_ON(!(pool->cpu < 0)) || WARN_ON(!list_empty(&pool->worklist)))
		return;

	/* release id and unhash */
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, static_cast<unsigned long>(pool->id));
	hlist_del_init(&pool->hash_node);

	/*
	 * Become the manager and destroy all workers. This prevents
	 * @pool's workers from blocking on attach_mutex. We're the last
	 * manager and @pool gets freed with the flag set.
	 */
	for (;;) {
		wait_event(wq_manager_wait, !(pool->flags & POOL_MANAGER_ACTIVE));

		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		if (!(pool->flags & POOL_MANAGER_ACTIVE)) {
			pool->flags |= POOL_MANAGER_ACTIVE;
			break;
		}
		raw_spin_unlock_irq(&pool->lock);
		mutex_unlock(&wq_pool_attach_mutex);
	}

	while ((worker = first_idle_worker(pool)))
		set_worker_dying(worker, &cull_list);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	raw_spin_unlock_irq(&pool->lock);

	wake_dying_workers(&cull_list);

	if (!list_empty(&pool->workers) || !list_empty(&pool->dying_workers))
		pool->detach_completion = &detach_completion;
	mutex_unlock(&wq_pool_attach_mutex);

	if (pool->detach_completion)
		wait_for_completion(pool->detach_completion);

	/* shut down the timers */
	timer_delete_sync(&pool->idle_timer);
	cancel_work_sync(&pool->idle_cull_work);
	timer_delete_sync(&pool->mayday_timer);

	/* RCU protected to allow dereferences from get_work_pool() */
	call_rcu(&pool->rcu, rcu_free_pool);
}

struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs)
{
	struct wq_pod_type *pt = &wq_pod_types[WQ_AFFN_NUMA];
	u32 hash = wqattrs_hash(attrs);
	struct worker_pool *pool;
	int pod, node = -1;

	lockdep_assert_held(&wq_pool_mutex);

	/* do we already have a matching pool? */
	hlist_for_each_entry(pool, &unbound_pool_hash[hash_32(hash, UNBOUND_POOL_HASH_ORDER)], hash_node) {
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}

	/* If __pod_cpumask is contained inside a NUMA pod, that's our node. */
	for (pod = 0; pod < pt->nr_pods; pod++) {
		if (cpumask_subset(&attrs->__pod_cpumask, &pt->pod_cpus[pod])) {
			node = pt->pod_node[pod];
			break;
		}
	}

	/* nope, create a new one */
	pool = static_cast<struct worker_pool *>(kzalloc(sizeof(*pool), GFP_KERNEL));
	if (!pool || init_worker_pool(pool) < 0)
		goto fail;

	pool->node = node;
	copy_workqueue_attrs(pool->attrs, attrs);
	wqattrs_clear_for_pool(pool->attrs);

	if (worker_pool_assign_id(pool) < 0)
		goto fail;

	/* create and start the initial worker */
	if (wq_online && !create_worker(pool))
		goto fail;

	/* install */
	hlist_add_head(&pool->hash_node, &unbound_pool_hash[hash_32(hash, UNBOUND_POOL_HASH_ORDER)]);

	return pool;
fail:
	if (pool) {
		if (pool->attrs)
			put_unbound_pool(pool);
		else
			kfree(pool);
	}
	return nullptr;
}

void rcu_free_pwq(struct callback_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

void rcu_free_wq(struct callback_head *rcu)
{
	struct workqueue_struct *wq = container_of(rcu, struct workqueue_struct, rcu);

	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
}

void pwq_release_workfn(struct kthread_work *work)
{
	struct pool_workqueue *pwq = container_of(work, struct pool_workqueue, release_work);
	struct workqueue_struct *wq = pwq->wq;
	struct worker_pool *pool = pwq->pool;
	bool is_last = false;

	/* An unlinked pwq (a failed creation) holds no reference on wq. */
	if (!list_empty(&pwq->pwqs_node)) {
		mutex_lock(&wq->mutex);
		list_del_rcu(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		mutex_unlock(&wq->mutex);
	}

	if (wq->flags & WQ_UNBOUND) {
		mutex_lock(&wq_pool_mutex);
		put_unbound_pool(pool);
		mutex_unlock(&wq_pool_mutex);
	}

	call_rcu(&pwq->rcu, rcu_free_pwq);

	/* The last pwq frees the queue. */
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

void init_pwq(struct pool_workqueue *pwq, struct workqueue_struct *wq, struct worker_pool *pool)
{
	BUG_ON(reinterpret_cast<unsigned long>(pwq) & WORK_STRUCT_FLAG_MASK);

	memset(static_cast<void *>(pwq), 0, sizeof(*pwq));

	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	kthread_init_work(&pwq->release_work, pwq_release_workfn);

	/* The rescuer's position marker: looks queued, never runs. */
	INIT_WORK(&pwq->mayday_cursor, mayday_cursor_func);
	atomic_long_set(&pwq->mayday_cursor.data, static_cast<long>(reinterpret_cast<unsigned long>(pwq) |
								       WORK_STRUCT_PENDING | WORK_STRUCT_PWQ |
								       WORK_STRUCT_INACTIVE));
}

/* Applies the queue's limit (and freezing) to one pwq. */
void pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;
	bool freezable = wq->flags & WQ_FREEZABLE;
	unsigned long flags;

	lockdep_assert_held(&wq->mutex);

	/* fast exit for non-freezable wqs */
	if (!freezable && pwq->max_active == wq->saved_max_active)
		return;

	raw_spin_lock_irqsave(&pwq->pool->lock, flags);

	if (!freezable || !workqueue_freezing) {
		pwq->max_active = wq->saved_max_active;

		while (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_inactive(pwq);

		kick_pool(pwq->pool);
	} else {
		pwq->max_active = 0;
	}

	raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
}

void link_pwq(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;

	lockdep_assert_held(&wq->mutex);

	/* may be called multiple times, ignore if already linked */
	if (!list_empty(&pwq->pwqs_node))
		return;

	/* set the matching work_color */
	pwq->work_color = wq->work_color;

	/* sync max_active to the current setting */
	pwq_adjust_max_active(pwq);

	/* link in @pwq */
	list_add_rcu(&pwq->pwqs_node, &wq->pwqs);
}

struct pool_workqueue *alloc_unbound_pwq(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	lockdep_assert_held(&wq_pool_mutex);

	pool = get_unbound_pool(attrs);
	if (!pool)
		return nullptr;

	pwq = static_cast<struct pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}

	init_pwq(pwq, wq, pool);
	return pwq;
}

void wq_calc_pod_cpumask(struct workqueue_attrs *attrs, int cpu, int cpu_going_down)
{
	const struct wq_pod_type *pt = wqattrs_pod_type(attrs);
	int pod = pt->cpu_pod[cpu];

	/* does @pod have any online CPUs @attrs wants? */
	cpumask_and(&attrs->__pod_cpumask, &pt->pod_cpus[pod], &attrs->cpumask);
	cpumask_and(&attrs->__pod_cpumask, &attrs->__pod_cpumask, cpu_online_mask);
	if (cpu_going_down >= 0)
		cpumask_clear_cpu(static_cast<unsigned int>(cpu_going_down), &attrs->__pod_cpumask);

	if (cpumask_empty(&attrs->__pod_cpumask)) {
		cpumask_copy(&attrs->__pod_cpumask, &attrs->cpumask);
		return;
	}

	/* yeap, return possible CPUs in @pod that @attrs wants */
	cpumask_and(&attrs->__pod_cpumask, &attrs->cpumask, &pt->pod_cpus[pod]);

	if (cpumask_empty(&attrs->__pod_cpumask))
		pr_warn_once("WARNING: workqueue cpumask: online intersect > possible intersect\n");
}

struct pool_workqueue *install_unbound_pwq(struct workqueue_struct *wq, int cpu,
					   struct pool_workqueue *pwq)
{
	struct pool_workqueue *old_pwq;

	lockdep_assert_held(&wq_pool_mutex);
	lockdep_assert_held(&wq->mutex);

	/* link_pwq() can handle duplicate calls */
	link_pwq(pwq);

	old_pwq = wq->cpu_pwq[cpu];
	rcu_assign_pointer(wq->cpu_pwq[cpu], pwq);
	return old_pwq;
}

struct apply_wqattrs_ctx {
	struct workqueue_struct *wq;
	struct workqueue_attrs *attrs;
	struct list_head list;
	struct pool_workqueue *dfl_pwq;
	struct pool_workqueue *pwq_tbl[NR_CPUS];
};

void apply_wqattrs_cleanup(struct apply_wqattrs_ctx *ctx)
{
	if (ctx) {
		int cpu;

		for_each_possible_cpu(cpu)
			put_pwq_unlocked(ctx->pwq_tbl[cpu]);
		put_pwq_unlocked(ctx->dfl_pwq);

		free_workqueue_attrs(ctx->attrs);

		kfree(ctx);
	}
}

struct apply_wqattrs_ctx *apply_wqattrs_prepare(struct workqueue_struct *wq,
						const struct workqueue_attrs *attrs,
						const struct cpumask *unbound_cpumask)
{
	struct apply_wqattrs_ctx *ctx;
	struct workqueue_attrs *new_attrs;
	int cpu;

	lockdep_assert_held(&wq_pool_mutex);

	if (WARN_ON(attrs->affn_scope < 0 || attrs->affn_scope >= WQ_AFFN_NR_TYPES))
		return static_cast<struct apply_wqattrs_ctx *>(ERR_PTR(-EINVAL));

	ctx = static_cast<struct apply_wqattrs_ctx *>(kzalloc(sizeof(*ctx), GFP_KERNEL));

	new_attrs = alloc_workqueue_attrs();
	if (!ctx || !new_attrs)
		goto out_free;

	/* The fallback for a CPU whose pod has nothing of the mask. */
	copy_workqueue_attrs(new_attrs, attrs);
	wqattrs_actualize_cpumask(new_attrs, unbound_cpumask);
	cpumask_copy(&new_attrs->__pod_cpumask, &new_attrs->cpumask);
	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;

	for_each_possible_cpu(cpu) {
		if (new_attrs->ordered) {
			ctx->dfl_pwq->refcnt++;
			ctx->pwq_tbl[cpu] = ctx->dfl_pwq;
		} else {
			wq_calc_pod_cpumask(new_attrs, cpu, -1);
			ctx->pwq_tbl[cpu] = alloc_unbound_pwq(wq, new_attrs);
			if (!ctx->pwq_tbl[cpu])
				goto out_free;
		}
	}

	/* save the user configured attrs and sanitize it. */
	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, cpu_possible_mask);
	cpumask_copy(&new_attrs->__pod_cpumask, &new_attrs->cpumask);
	ctx->attrs = new_attrs;

	ctx->wq = wq;
	return ctx;

out_free:
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return static_cast<struct apply_wqattrs_ctx *>(ERR_PTR(-ENOMEM));
}

void apply_wqattrs_commit(struct apply_wqattrs_ctx *ctx)
{
	int cpu;

	/* all pwqs have been created successfully, let's install'em */
	mutex_lock(&ctx->wq->mutex);

	copy_workqueue_attrs(ctx->wq->unbound_attrs, ctx->attrs);

	/* save the previous pwq and install the new one */
	for_each_possible_cpu(cpu)
		ctx->pwq_tbl[cpu] = install_unbound_pwq(ctx->wq, cpu, ctx->pwq_tbl[cpu]);

	/* @dfl_pwq might not have been used, ensure it's linked */
	link_pwq(ctx->dfl_pwq);
	struct pool_workqueue *old = ctx->wq->dfl_pwq;
	ctx->wq->dfl_pwq = ctx->dfl_pwq;
	ctx->dfl_pwq = old;

	mutex_unlock(&ctx->wq->mutex);
}

int apply_workqueue_attrs_locked(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct apply_wqattrs_ctx *ctx;

	lockdep_assert_held(&wq_pool_mutex);

	/* only unbound workqueues can change attributes */
	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;

	/* creating multiple pwqs breaks ordering guarantee */
	if (!list_empty(&wq->pwqs)) {
		if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
			return -EINVAL;

		wq->flags &= ~__WQ_ORDERED;
	}

	ctx = apply_wqattrs_prepare(wq, attrs, &wq_unbound_cpumask);
	if (IS_ERR(ctx))
		return static_cast<int>(PTR_ERR(ctx));

	/* the ctx has been prepared successfully, let's commit it */
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);

	return 0;
}

void wq_update_pod(struct workqueue_struct *wq, int cpu, int hotplug_cpu, bool online)
{
	int off_cpu = online ? -1 : hotplug_cpu;
	struct pool_workqueue *old_pwq = nullptr, *pwq;
	struct workqueue_attrs *target_attrs;

	lockdep_assert_held(&wq_pool_mutex);

	if (!(wq->flags & WQ_UNBOUND) || wq->unbound_attrs->ordered)
		return;

	/* Only the pool mutex serialises use of the buffer. */
	target_attrs = wq_update_pod_attrs_buf;

	copy_workqueue_attrs(target_attrs, wq->unbound_attrs);
	wqattrs_actualize_cpumask(target_attrs, &wq_unbound_cpumask);

	/* nothing to do if the target cpumask matches the current pwq */
	wq_calc_pod_cpumask(target_attrs, cpu, off_cpu);
	pwq = rcu_dereference_protected(wq->cpu_pwq[cpu], true);
	if (wqattrs_equal(target_attrs, pwq->pool->attrs))
		return;

	/* create a new pwq */
	pwq = alloc_unbound_pwq(wq, target_attrs);
	if (!pwq) {
		pr_warn("workqueue: allocation failed while updating CPU pod affinity of \"%s\"\n", wq->name);
		goto use_dfl_pwq;
	}

	/* Install the new pwq. */
	mutex_lock(&wq->mutex);
	old_pwq = install_unbound_pwq(wq, cpu, pwq);
	goto out_unlock;

use_dfl_pwq:
	mutex_lock(&wq->mutex);
	raw_spin_lock_irq(&wq->dfl_pwq->pool->lock);
	get_pwq(wq->dfl_pwq);
	raw_spin_unlock_irq(&wq->dfl_pwq->pool->lock);
	old_pwq = install_unbound_pwq(wq, cpu, wq->dfl_pwq);
out_unlock:
	mutex_unlock(&wq->mutex);
	put_pwq_unlocked(old_pwq);
}

int alloc_and_link_pwqs(struct workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	int cpu, ret;

	if (!(wq->flags & WQ_UNBOUND)) {
		for_each_possible_cpu(cpu) {
			struct pool_workqueue *pwq;
			struct worker_pool *pool = &cpu_worker_pools[cpu][highpri];

			pwq = static_cast<struct pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
			if (!pwq)
				goto enomem;
			init_pwq(pwq, wq, pool);
			wq->cpu_pwq[cpu] = pwq;

			mutex_lock(&wq->mutex);
			link_pwq(pwq);
			mutex_unlock(&wq->mutex);
		}
		return 0;
	}

	mutex_lock(&wq_pool_mutex);
	if (wq->flags & __WQ_ORDERED) {
		struct pool_workqueue *dfl_pwq;

		ret = apply_workqueue_attrs_locked(wq, ordered_wq_attrs[highpri]);
		/* there should only be single pwq for ordering guarantee */
		dfl_pwq = wq->dfl_pwq;
		WARN(!ret && (wq->pwqs.next != &dfl_pwq->pwqs_node || wq->pwqs.prev != &dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
	} else {
		ret = apply_workqueue_attrs_locked(wq, unbound_std_wq_attrs[highpri]);
	}
	mutex_unlock(&wq_pool_mutex);

	/* for unbound pwq, flush the pwq_release_worker ensures that the
	 * pwq_release_workfn() completes before calling kfree(wq). */
	if (ret && pwq_release_worker.task)
		kthread_flush_worker(&pwq_release_worker);

	return ret;

enomem:
	for_each_possible_cpu(cpu) {
		struct pool_workqueue *pwq = wq->cpu_pwq[cpu];

		if (pwq)
			kmem_cache_free(pwq_cache, pwq);
		wq->cpu_pwq[cpu] = nullptr;
	}
	return -ENOMEM;
}

int wq_clamp_max_active(int max_active, unsigned int, const char *name)
{
	if (max_active < 1 || max_active > static_cast<int>(WQ_MAX_ACTIVE))
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, WQ_MAX_ACTIVE);

	return clamp(max_active, 1, static_cast<int>(WQ_MAX_ACTIVE));
}

int init_rescuer(struct workqueue_struct *wq)
{
	struct worker *rescuer;
	int ret;

	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;

	rescuer = alloc_worker(-1);
	if (!rescuer) {
		pr_err("workqueue: Failed to allocate a rescuer for wq \"%s\"\n", wq->name);
		return -ENOMEM;
	}

	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create(rescuer_thread, rescuer, "kworker/R-%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		ret = static_cast<int>(PTR_ERR(rescuer->task));
		pr_err("workqueue: Failed to create a rescuer kthread for wq \"%s\": %pe", wq->name,
		       ERR_PTR(ret));
		kfree(rescuer);
		return ret;
	}

	raw_spin_lock_irq(&wq_mayday_lock);
	wq->rescuer = rescuer;
	raw_spin_unlock_irq(&wq_mayday_lock);
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);

	return 0;
}

bool pwq_busy(struct pool_workqueue *pwq)
{
	int i;

	for (i = 0; i < static_cast<int>(WORK_NR_COLORS); i++)
		if (pwq->nr_in_flight[i])
			return true;

	if ((pwq != pwq->wq->dfl_pwq) && (pwq->refcnt > 1))
		return true;
	if (pwq->nr_active || !list_empty(&pwq->inactive_works))
		return true;

	return false;
}

void show_pwq(struct pool_workqueue *pwq);

} // namespace

extern "C" struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	va_list args;
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	/* An unbound queue with a limit of 1 keeps order. */
	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;

	/* see the comment above the definition of WQ_POWER_EFFICIENT */
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;

	/* allocate wq and format name */
	wq = static_cast<struct workqueue_struct *>(kzalloc(sizeof(*wq), GFP_KERNEL));
	if (!wq)
		return nullptr;

	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs();
		if (!wq->unbound_attrs)
			goto err_free_wq;
	}

	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);

	max_active = max_active ?: WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);

	/* init wq */
	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0)
		goto err_free_wq;

	if (wq_online && init_rescuer(wq) < 0)
		goto err_destroy;

	/* CALL SITE: workqueue_sysfs_register(wq) for WQ_SYSFS once the
	 * "workqueue" bus exists. */

	/*
	 * wq_pool_mutex protects global freeze state and workqueues list.
	 * Grab it, adjust max_active and add the new @wq to workqueues list.
	 */
	mutex_lock(&wq_pool_mutex);

	mutex_lock(&wq->mutex);
	for_each_pwq(pwq, wq)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);

	list_add_tail_rcu(&wq->list, &workqueues);

	mutex_unlock(&wq_pool_mutex);

	return wq;

err_free_wq:
	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
	return nullptr;
err_destroy:
	destroy_workqueue(wq);
	return nullptr;
}

extern "C" void destroy_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	int cpu;

	/* CALL SITE: workqueue_sysfs_unregister(wq) once the bus exists. */

	/* mark the workqueue destruction is in progress */
	mutex_lock(&wq->mutex);
	wq->flags |= __WQ_DESTROYING;
	mutex_unlock(&wq->mutex);

	/* drain it before proceeding with destruction */
	drain_workqueue(wq);

	/* kill rescuer, if sanity checks fail, leave it w/o rescuer */
	if (wq->rescuer) {
		struct worker *rescuer = wq->rescuer;

		/* this prevents new queueing */
		raw_spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		raw_spin_unlock_irq(&wq_mayday_lock);

		/* rescuer will empty maydays list before exiting */
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}

	/* Sanity checks: a busy queue is reported and kept. */
	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	for_each_pwq(pwq, wq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		if (WARN_ON(pwq_busy(pwq))) {
			pr_warn("%s: %s has the following busy pwq\n", __func__, wq->name);
			show_pwq(pwq);
			raw_spin_unlock_irq(&pwq->pool->lock);
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			show_one_workqueue(wq);
			return;
		}
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	mutex_unlock(&wq->mutex);

	/* wq list is used to freeze wq, remove from list after flushing. */
	list_del_rcu(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	/* Drop the base references; the last pwq release frees the queue. */
	rcu_read_lock();

	for_each_possible_cpu(cpu) {
		pwq = wq->cpu_pwq[cpu];
		RCU_INIT_POINTER(wq->cpu_pwq[cpu], nullptr);
		put_pwq_unlocked(pwq);
	}

	put_pwq_unlocked(wq->dfl_pwq);
	wq->dfl_pwq = nullptr;

	rcu_read_unlock();
}

extern "C" void workqueue_set_max_active(struct workqueue_struct *wq, int max_active)
{
	struct pool_workqueue *pwq;

	/* disallow meddling with max_active for ordered workqueues */
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;

	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);

	mutex_lock(&wq->mutex);

	wq->flags &= ~__WQ_ORDERED;
	wq->saved_max_active = max_active;

	for_each_pwq(pwq, wq)
		pwq_adjust_max_active(pwq);

	mutex_unlock(&wq->mutex);
}

extern "C" int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	int ret;

	mutex_lock(&wq_pool_mutex);
	ret = apply_workqueue_attrs_locked(wq, attrs);
	mutex_unlock(&wq_pool_mutex);

	return ret;
}

extern "C" int workqueue_set_unbound_cpumask(const struct cpumask *cpumask)
{
	LIST_HEAD(ctxs);
	int ret = 0;
	struct workqueue_struct *wq;
	struct apply_wqattrs_ctx *ctx, *n;
	struct cpumask mask;

	cpumask_and(&mask, cpumask, cpu_possible_mask);
	if (cpumask_empty(&mask))
		return -EINVAL;

	mutex_guard guard(&wq_pool_mutex);

	if (cpumask_equal(&mask, &wq_unbound_cpumask))
		return 0;

	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_UNBOUND) || (wq->flags & __WQ_DESTROYING))
			continue;

		/* creating multiple pwqs breaks ordering guarantee */
		if (!list_empty(&wq->pwqs)) {
			if (wq->flags & __WQ_ORDERED_EXPLICIT)
				continue;
			wq->flags &= ~__WQ_ORDERED;
		}

		ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs, &mask);
		if (IS_ERR(ctx)) {
			ret = static_cast<int>(PTR_ERR(ctx));
			break;
		}

		list_add_tail(&ctx->list, &ctxs);
	}

	list_for_each_entry_safe(ctx, n, &ctxs, list) {
		if (!ret)
			apply_wqattrs_commit(ctx);
		apply_wqattrs_cleanup(ctx);
	}

	if (!ret) {
		mutex_lock(&wq_pool_attach_mutex);
		cpumask_copy(&wq_unbound_cpumask, &mask);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	return ret;
}

/* "workqueue.default_affinity_scope" */
namespace {

int parse_affn_scope(const char *val)
{
	int i;

	for (i = 0; i < WQ_AFFN_NR_TYPES; i++) {
		if (!strncasecmp(val, wq_affn_names[i], strlen(wq_affn_names[i])))
			return i;
	}
	return -EINVAL;
}

int wq_affn_dfl_set(const char *val, const struct kernel_param *)
{
	struct workqueue_struct *wq;
	int affn, cpu;

	affn = parse_affn_scope(val);
	if (affn < 0)
		return affn;
	if (affn == WQ_AFFN_DFL)
		return -EINVAL;

	mutex_guard guard(&wq_pool_mutex);

	wq_affn_dfl = static_cast<enum wq_affn_scope>(affn);

	list_for_each_entry(wq, &workqueues, list) {
		for_each_online_cpu(cpu)
			wq_update_pod(wq, cpu, cpu, true);
	}
	return 0;
}

int wq_affn_dfl_get(char *buffer, const struct kernel_param *)
{
	return scnprintf(buffer, PAGE_SIZE, "%s\n", wq_affn_names[wq_affn_dfl]);
}

const struct kernel_param_ops wq_affn_dfl_ops = {
	.flags = 0,
	.set = wq_affn_dfl_set,
	.get = wq_affn_dfl_get,
	.free = nullptr,
};

module_param_cb(default_affinity_scope, &wq_affn_dfl_ops, nullptr, 0644);

} // namespace

/* ======================================================================
 * Freezing
 * ====================================================================== */

extern "C" void freeze_workqueues_begin(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_guard guard(&wq_pool_mutex);

	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;

	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		for_each_pwq(pwq, wq)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
}

extern "C" bool freeze_workqueues_busy(void)
{
	bool busy = false;
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_guard guard(&wq_pool_mutex);

	WARN_ON_ONCE(!workqueue_freezing);

	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		/* nr_active is monotonically decreasing. It's safe to peek. */
		rcu_read_lock();
		for_each_pwq(pwq, wq) {
			int nr_active = data_race(READ_ONCE(pwq->nr_active));

			WARN_ON_ONCE(nr_active < 0);
			if (nr_active) {
				busy = true;
				rcu_read_unlock();
				return busy;
			}
		}
		rcu_read_unlock();
	}
	return busy;
}

extern "C" void thaw_workqueues(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_guard guard(&wq_pool_mutex);

	if (!workqueue_freezing)
		return;

	workqueue_freezing = false;

	/* restore max_active and repopulate worklist */
	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		for_each_pwq(pwq, wq)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
}

/* ======================================================================
 * CPU hot-plug
 * ====================================================================== */

namespace {

void rebind_workers(struct worker_pool *pool)
{
	struct worker *worker;

	lockdep_assert_held(&wq_pool_attach_mutex);

	/* Bound again to the CPU, which is online now. */
	for_each_pool_worker(worker, pool) {
		kthread_set_per_cpu(worker->task, pool->cpu);
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, pool_allowed_cpus(pool)) < 0);
	}

	raw_spin_lock_irq(&pool->lock);

	pool->flags &= ~POOL_DISASSOCIATED;

	for_each_pool_worker(worker, pool) {
		unsigned int worker_flags = worker->flags;

		/*
		 * UNBOUND becomes REBOUND in one store: wq_worker_running reads
		 * the flags without the lock, and REBOUND keeps the worker out
		 * of nr_running until it next starts working.
		 */
		WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND));
		worker_flags |= WORKER_REBOUND;
		worker_flags &= ~WORKER_UNBOUND;
		WRITE_ONCE(worker->flags, worker_flags);
	}

	raw_spin_unlock_irq(&pool->lock);
}

void restore_unbound_workers_cpumask(struct worker_pool *pool, int cpu)
{
	struct cpumask cpumask;
	struct worker *worker;

	lockdep_assert_held(&wq_pool_attach_mutex);

	/* is @cpu allowed for @pool? */
	if (!cpumask_test_cpu(cpu, &pool->attrs->cpumask))
		return;

	cpumask_and(&cpumask, &pool->attrs->cpumask, cpu_online_mask);

	/* as we're called from CPU_ONLINE, the following shouldn't fail */
	for_each_pool_worker(worker, pool)
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &cpumask) < 0);
}

} // namespace

extern "C" int workqueue_prepare_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	for_each_cpu_worker_pool(pool, cpu) {
		if (pool->nr_workers)
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

extern "C" int workqueue_online_cpu(unsigned int cpu)
{
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int pi;

	mutex_guard guard(&wq_pool_mutex);

	for (pi = 0; (pool = static_cast<struct worker_pool *>(idr_get_next(&worker_pool_idr, &pi))); pi++) {
		mutex_lock(&wq_pool_attach_mutex);
		if (pool->cpu == static_cast<int>(cpu))
			rebind_workers(pool);
		else if (pool->cpu < 0)
			restore_unbound_workers_cpumask(pool, static_cast<int>(cpu));
		mutex_unlock(&wq_pool_attach_mutex);
	}

	/* update pod affinity of unbound workqueues */
	list_for_each_entry(wq, &workqueues, list) {
		const struct wq_pod_type *pt = wqattrs_pod_type(wq->unbound_attrs ? wq->unbound_attrs
										 : unbound_std_wq_attrs[0]);
		int tcpu;

		for_each_cpu(tcpu, &pt->pod_cpus[pt->cpu_pod[cpu]])
			wq_update_pod(wq, tcpu, static_cast<int>(cpu), true);
	}
	return 0;
}

extern "C" int workqueue_offline_cpu(unsigned int cpu)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	struct worker *worker;

	/* Unbinding must run on the departing CPU itself. */
	if (WARN_ON(cpu != static_cast<unsigned int>(smp_processor_id())))
		return -1;

	for_each_cpu_worker_pool(pool, cpu) {
		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);

		/* The pool's workers carry on unbound, outside concurrency
		 * management. */
		for_each_pool_worker(worker, pool)
			worker->flags |= WORKER_UNBOUND;

		pool->flags |= POOL_DISASSOCIATED;

		pool->nr_running = 0;
		kick_pool(pool);

		raw_spin_unlock_irq(&pool->lock);

		for_each_pool_worker(worker, pool)
			unbind_worker(worker);

		mutex_unlock(&wq_pool_attach_mutex);
	}

	/* update pod affinity of unbound workqueues */
	mutex_guard guard(&wq_pool_mutex);
	list_for_each_entry(wq, &workqueues, list) {
		const struct wq_pod_type *pt = wqattrs_pod_type(wq->unbound_attrs ? wq->unbound_attrs
										 : unbound_std_wq_attrs[0]);
		int tcpu;

		for_each_cpu(tcpu, &pt->pod_cpus[pt->cpu_pod[cpu]])
			wq_update_pod(wq, tcpu, static_cast<int>(cpu), false);
	}
	return 0;
}

/* ======================================================================
 * State dumps
 * ====================================================================== */

namespace {

void pr_cont_pool_info(struct worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", nr_cpumask_bits, cpumask_bits(&pool->attrs->cpumask));
	if (pool->node != -1)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

struct pr_cont_work_struct {
	bool comma;
	work_func_t func;
	long ctr;
};

void pr_cont_work_flush(bool comma, work_func_t func, struct pr_cont_work_struct *pcwsp)
{
	if (!pcwsp->ctr)
		goto out_record;
	if (func == pcwsp->func) {
		pcwsp->ctr++;
		return;
	}
	if (pcwsp->ctr == 1)
		pr_cont("%s %ps", pcwsp->comma ? "," : "", pcwsp->func);
	else
		pr_cont("%s %ld*%ps", pcwsp->comma ? "," : "", pcwsp->ctr, pcwsp->func);
	pcwsp->ctr = 0;
out_record:
	if (reinterpret_cast<uintptr_t>(func) == 1)
		return;
	pcwsp->comma = comma;
	pcwsp->func = func;
	pcwsp->ctr = 1;
}

void pr_cont_work(bool comma, struct work_struct *work, struct pr_cont_work_struct *pcwsp)
{
	if (work->func == wq_barrier_func) {
		struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

		pr_cont_work_flush(comma, reinterpret_cast<work_func_t>(1), pcwsp);
		pr_cont("%s BAR(%d)", comma ? "," : "", task_pid_nr(barr->task));
	} else {
		pr_cont_work_flush(comma, work->func, pcwsp);
	}
}

void show_pwq(struct pool_workqueue *pwq)
{
	struct pr_cont_work_struct pcws = {.comma = false, .func = nullptr, .ctr = 0};
	struct worker_pool *pool = pwq->pool;
	struct work_struct *work;
	struct worker *worker;
	bool has_in_flight = false, has_pending = false;
	int bkt;

	pr_info("  pwq %d:", pool->id);
	pr_cont_pool_info(pool);

	pr_cont(" active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++) {
		hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry) {
			if (worker->current_pwq == pwq) {
				has_in_flight = true;
				break;
			}
		}
	}
	if (has_in_flight) {
		bool comma = false;

		pr_info("    in-flight:");
		for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++) {
			hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry) {
				if (worker->current_pwq != pwq)
					continue;

				pr_cont("%s %d%s:%ps", comma ? "," : "", task_pid_nr(worker->task),
					worker->rescue_wq ? "(RESCUER)" : "", worker->current_func);
				list_for_each_entry(work, &worker->scheduled, entry)
					pr_cont_work(false, work, &pcws);
				pr_cont_work_flush(comma, reinterpret_cast<work_func_t>(1), &pcws);
				comma = true;
			}
		}
		pr_cont("\n");
	}

	list_for_each_entry(work, &pool->worklist, entry) {
		if (get_work_pwq(work) == pwq) {
			has_pending = true;
			break;
		}
	}
	if (has_pending) {
		bool comma = false;

		pr_info("    pending:");
		list_for_each_entry(work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;

			pr_cont_work(comma, work, &pcws);
			comma = !(work_data(work) & WORK_STRUCT_LINKED);
		}
		pr_cont_work_flush(comma, reinterpret_cast<work_func_t>(1), &pcws);
		pr_cont("\n");
	}

	if (!list_empty(&pwq->inactive_works)) {
		bool comma = false;

		pr_info("    inactive:");
		list_for_each_entry(work, &pwq->inactive_works, entry) {
			pr_cont_work(comma, work, &pcws);
			comma = !(work_data(work) & WORK_STRUCT_LINKED);
		}
		pr_cont_work_flush(comma, reinterpret_cast<work_func_t>(1), &pcws);
		pr_cont("\n");
	}
}

void show_one_worker_pool(struct worker_pool *pool)
{
	struct worker *worker;
	bool first = true;
	unsigned long flags;
	unsigned long hung = 0;

	raw_spin_lock_irqsave(&pool->lock, flags);
	if (pool->nr_workers == pool->nr_idle)
		goto next_pool;

	/* How long the first pending item has been waiting. */
	if (!list_empty(&pool->worklist))
		hung = jiffies_to_msecs(jiffies - pool->watchdog_ts) / 1000;

	pr_info("pool %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" hung=%lus workers=%d", hung, pool->nr_workers);
	if (pool->manager)
		pr_cont(" manager: %d", task_pid_nr(pool->manager->task));
	list_for_each_entry(worker, &pool->idle_list, entry) {
		pr_cont(" %s%d", first ? "idle: " : "", task_pid_nr(worker->task));
		first = false;
	}
	pr_cont("\n");
next_pool:
	raw_spin_unlock_irqrestore(&pool->lock, flags);
}

} // namespace

extern "C" void show_one_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool idle = true;
	unsigned long flags;

	for_each_pwq(pwq, wq) {
		if (pwq->nr_active || !list_empty(&pwq->inactive_works)) {
			idle = false;
			break;
		}
	}
	if (idle) /* Nothing to print for idle workqueue */
		return;

	pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);

	for_each_pwq(pwq, wq) {
		raw_spin_lock_irqsave(&pwq->pool->lock, flags);
		if (pwq->nr_active || !list_empty(&pwq->inactive_works))
			show_pwq(pwq);
		raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
	}
}

extern "C" void show_all_workqueues(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	int pi;

	rcu_read_lock();

	pr_info("Showing busy workqueues and worker pools:\n");

	list_for_each_entry_rcu(wq, &workqueues, list)
		show_one_workqueue(wq);

	for (pi = 0; (pool = static_cast<struct worker_pool *>(idr_get_next(&worker_pool_idr, &pi))); pi++)
		show_one_worker_pool(pool);

	rcu_read_unlock();
}

/* ======================================================================
 * Start-up
 * ====================================================================== */

namespace {

void __init restrict_unbound_cpumask(const char *name, const struct cpumask *mask)
{
	if (!cpumask_intersects(&wq_unbound_cpumask, mask)) {
		pr_warn("workqueue: Restricting unbound_cpumask (%*pb) with %s (%*pb) leaves no CPU, ignoring\n",
			nr_cpumask_bits, cpumask_bits(&wq_unbound_cpumask), name, nr_cpumask_bits,
			cpumask_bits(mask));
		return;
	}

	cpumask_and(&wq_unbound_cpumask, &wq_unbound_cpumask, mask);
}

int __init workqueue_unbound_cpus_setup(char *str)
{
	if (bitmap_parselist(str, cpumask_bits(&wq_cmdline_cpumask), nr_cpumask_bits) < 0) {
		cpumask_clear(&wq_cmdline_cpumask);
		pr_warn("workqueue.unbound_cpus: incorrect CPU range, using default\n");
	}
	return 1;
}
__setup("workqueue.unbound_cpus=", workqueue_unbound_cpus_setup);

void __init init_cpu_worker_pool(struct worker_pool *pool, int cpu, int nice)
{
	BUG_ON(init_worker_pool(pool));
	pool->cpu = cpu;
	cpumask_copy(&pool->attrs->cpumask, cpumask_of(cpu));
	cpumask_copy(&pool->attrs->__pod_cpumask, cpumask_of(cpu));
	pool->attrs->nice = nice;
	pool->attrs->affn_strict = true;
	pool->node = -1;

	/* alloc pool ID */
	mutex_lock(&wq_pool_mutex);
	BUG_ON(worker_pool_assign_id(pool));
	mutex_unlock(&wq_pool_mutex);
}

struct workqueue_struct *__init system_queue(const char *name, unsigned int flags, int max_active)
{
	struct workqueue_struct *wq = alloc_workqueue("%s", flags, max_active, name);

	BUG_ON(!wq);
	return wq;
}

bool __init cpus_dont_share(int, int)
{
	return false;
}

bool __init cpus_share_smt(int, int)
{
	/* No SMT siblings on these processors. */
	return false;
}

bool __init cpus_share_numa(int, int)
{
	return true;
}

bool __init cpus_share_llc(int cpu0, int cpu1)
{
	return cpus_share_cache(cpu0, cpu1);
}

void __init init_pod_type(struct wq_pod_type *pt, bool (*cpus_share_pod)(int, int))
{
	int cur, pre, cpu, pod;

	pt->nr_pods = 0;

	/* init @pt->cpu_pod[] according to @cpus_share_pod() */
	for_each_possible_cpu(cur) {
		for_each_possible_cpu(pre) {
			if (pre >= cur) {
				pt->cpu_pod[cur] = pt->nr_pods++;
				break;
			}
			if (cpus_share_pod(cur, pre)) {
				pt->cpu_pod[cur] = pt->cpu_pod[pre];
				break;
			}
		}
	}

	/* init the rest to match @pt->cpu_pod[] */
	pt->pod_cpus = static_cast<struct cpumask *>(kcalloc(static_cast<size_t>(pt->nr_pods),
							     sizeof(pt->pod_cpus[0]), GFP_KERNEL));
	pt->pod_node = static_cast<int *>(kcalloc(static_cast<size_t>(pt->nr_pods), sizeof(pt->pod_node[0]),
						  GFP_KERNEL));
	BUG_ON(!pt->pod_cpus || !pt->pod_node);

	for_each_possible_cpu(cpu) {
		cpumask_set_cpu(static_cast<unsigned int>(cpu), &pt->pod_cpus[pt->cpu_pod[cpu]]);
		pt->pod_node[pt->cpu_pod[cpu]] = 0;
	}
	(void)pod;
}

} // namespace

extern "C" void __init workqueue_init_early(void)
{
	struct wq_pod_type *pt = &wq_pod_types[WQ_AFFN_SYSTEM];
	int std_nice[NR_STD_WORKER_POOLS] = {0, HIGHPRI_NICE_LEVEL};
	int i, cpu;

	static_assert(sizeof(struct pool_workqueue) <= (1 << WORK_STRUCT_FLAG_BITS) * 1);

	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	/* CALL SITE: restrict_unbound_cpumask("HK_TYPE_WQ", housekeeping_cpumask(HK_TYPE_WQ))
	 * and the same for HK_TYPE_DOMAIN once CPU isolation exists. */
	if (!cpumask_empty(&wq_cmdline_cpumask))
		restrict_unbound_cpumask("workqueue.unbound_cpus", &wq_cmdline_cpumask);

	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue),
				      alignof(struct pool_workqueue), SLAB_PANIC, nullptr);
	BUG_ON(!pwq_cache);

	wq_update_pod_attrs_buf = alloc_workqueue_attrs();
	BUG_ON(!wq_update_pod_attrs_buf);

	/* initialize WQ_AFFN_SYSTEM pods */
	pt->pod_cpus = static_cast<struct cpumask *>(kcalloc(1, sizeof(pt->pod_cpus[0]), GFP_KERNEL));
	pt->pod_node = static_cast<int *>(kcalloc(1, sizeof(pt->pod_node[0]), GFP_KERNEL));
	BUG_ON(!pt->pod_cpus || !pt->pod_node);

	pt->nr_pods = 1;
	cpumask_copy(&pt->pod_cpus[0], cpu_possible_mask);
	pt->pod_node[0] = -1;
	for (auto &p : pt->cpu_pod)
		p = 0;

	__kthread_init_worker(&pwq_release_worker, "pwq_release_worker", nullptr);

	/* initialize CPU pools */
	for_each_possible_cpu(cpu) {
		struct worker_pool *pool;

		i = 0;
		for_each_cpu_worker_pool(pool, cpu)
			init_cpu_worker_pool(pool, cpu, std_nice[i++]);
	}

	/* create default unbound and ordered wq attrs */
	for (i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;

		/* An ordered queue's pwq serves every CPU alike. */
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		attrs->ordered = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = system_queue("events", 0, 0);
	system_percpu_wq = system_queue("events", 0, 0);
	system_highpri_wq = system_queue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = system_queue("events_long", 0, 0);
	system_unbound_wq = system_queue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_dfl_wq = system_queue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_freezable_wq = system_queue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = system_queue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		system_queue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
}

namespace {

void __init wq_cpu_intensive_thresh_init(void)
{
	unsigned long thresh;
	unsigned long bogo;

	/* if the user set it to a specific value, keep it */
	if (wq_cpu_intensive_thresh_us != ~0UL)
		return;

	/* A slow processor gets a longer threshold (at most one second). */
	thresh = 10 * USEC_PER_MSEC;

	/* see init/calibrate.c for lpj -> BogoMIPS calculation */
	bogo = max_t(unsigned long, loops_per_jiffy / 500000 * HZ, 1);
	if (bogo < 4000)
		thresh = min_t(unsigned long, thresh * 4000 / bogo, USEC_PER_SEC);

	wq_cpu_intensive_thresh_us = thresh;
}

} // namespace

extern "C" void __init workqueue_init(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	int cpu, bkt;

	{
		struct task_struct *t = kthread_create(kthread_worker_fn, &pwq_release_worker,
						       "pool_workqueue_release");
		BUG_ON(IS_ERR(t));
		pwq_release_worker.task = t;
		wake_up_process(t);
	}

	wq_cpu_intensive_thresh_init();

	mutex_lock(&wq_pool_mutex);

	/* Per-CPU pools are on node 0; queues made before now get rescuers. */
	for_each_possible_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu)
			pool->node = 0;
	}

	list_for_each_entry(wq, &workqueues, list) {
		WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	}

	mutex_unlock(&wq_pool_mutex);

	/* create the initial workers */
	for_each_online_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}

	for (bkt = 0; bkt < (1 << UNBOUND_POOL_HASH_ORDER); bkt++)
		hlist_for_each_entry(pool, &unbound_pool_hash[bkt], hash_node)
			BUG_ON(!create_worker(pool));

	wq_online = true;
}

extern "C" void __init workqueue_init_topology(void)
{
	struct workqueue_struct *wq;
	int cpu;

	init_pod_type(&wq_pod_types[WQ_AFFN_CPU], cpus_dont_share);
	init_pod_type(&wq_pod_types[WQ_AFFN_SMT], cpus_share_smt);
	init_pod_type(&wq_pod_types[WQ_AFFN_CACHE], cpus_share_llc);
	init_pod_type(&wq_pod_types[WQ_AFFN_NUMA], cpus_share_numa);

	mutex_lock(&wq_pool_mutex);

	/* Workqueues allocated earlier would all have the system pod type. */
	list_for_each_entry(wq, &workqueues, list) {
		for_each_online_cpu(cpu)
			wq_update_pod(wq, cpu, cpu, true);
	}

	mutex_unlock(&wq_pool_mutex);
}

/* ======================================================================
 * Test hooks
 * ====================================================================== */

extern "C" struct worker_pool *wq_test_get_work_pool(struct work_struct *work)
{
	return get_work_pool(work);
}

extern "C" struct pool_workqueue *wq_test_cpu_pwq(struct workqueue_struct *wq, int cpu)
{
	return wq->cpu_pwq[cpu];
}

extern "C" struct worker_pool *wq_test_cpu_pool(int cpu, int highpri)
{
	return &cpu_worker_pools[cpu][highpri];
}
