/*
 * The scheduler core: run-queue locking and clock, queueing through the
 * classes, the scheduler entry and the context switch, wake-up, the tick,
 * and the scheduler's part in fork and start-up.
 *
 * Every CPU has one run queue; its lock serialises every scheduling
 * decision for that CPU. Lock order: a task's pi_lock, then run-queue
 * locks, two of them only in ascending CPU order.
 */
#include <asm/barrier.h>
#include <asm/switch_to.h>
#include <asm/mmu_context.h>
#include <vorix/bug.h>
#include <vorix/hrtimer.h>
#include <vorix/errno.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/sched/mm.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/mutex.h>
#include <vorix/panic.h>
#include <vorix/ratelimit.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched/debug.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/sched/wake_q.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>
#include <vorix/wait_bit.h>

#include <vorix/kthread.h>
#include <vorix/security.h>

#include "pelt.h"
#include "sched.h"
#include "standin.h"

DEFINE_PER_CPU_SHARED_ALIGNED(struct rq, runqueues);

extern "C" {

constinit unsigned int sysctl_sched_features = SCHED_FEAT_DEFAULTS;

const char *const sched_feat_names[__SCHED_FEAT_NR] = {
	"PLACE_LAG", "PLACE_DEADLINE_INITIAL", "RUN_TO_PARITY", "NEXT_BUDDY",
	"CACHE_HOT_BUDDY", "WAKEUP_PREEMPTION", "HRTICK", "HRTICK_DL",
	"DOUBLE_TICK", "NONTASK_CAPACITY", "TTWU_QUEUE", "SIS_PROP",
	"SIS_UTIL", "WARN_DOUBLE_CLOCK", "RT_PUSH_IPI", "RT_RUNTIME_SHARE",
	"LB_MIN", "ATTACH_AGE_LOAD", "WA_IDLE", "WA_WEIGHT",
	"WA_BIAS", "UTIL_EST", "UTIL_EST_FASTUP", "LATENCY_WARN",
	"NI_RANDOM", "HZ_BW",
};

/* 0 until sched_init has made the boot task the idle task. */
constinit int scheduler_running;

/* The start-up sentinel of every run queue's balance-callback list; it is
 * never run. */
static void balance_push(struct rq *) {}
constinit struct balance_callback balance_push_callback = {nullptr, balance_push};

/* Nice level to weight (nice 0 = 1024, each step about 1.25x) and to its
 * stored inverse 2^32 / weight. */
const int sched_prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};

const u32 sched_prio_to_wmult[40] = {
	48388,     59856,     76040,     92818,     118348,    147320,    184698,    229616,
	287308,    360437,    449829,    563644,    704093,    875809,    1099582,   1376151,
	1717300,   2157191,   2708050,   3363326,   4194304,   5237765,   6557202,   8165337,
	10153587,  12820798,  15790321,  19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

} // extern "C"

/* ======================================================================
 * Run-queue locking
 * ====================================================================== */

extern "C" void raw_spin_rq_lock_nested(struct rq *rq, int)
{
	/* The held lock keeps preemption off; the count is only raised
	 * around the acquisition. */
	preempt_disable();
	raw_spin_lock(__rq_lockp(rq));
	sched_preempt_enable_no_resched();
}

extern "C" bool raw_spin_rq_trylock(struct rq *rq)
{
	preempt_disable();
	bool ret = raw_spin_trylock(__rq_lockp(rq));
	preempt_enable();
	return ret;
}

extern "C" void raw_spin_rq_unlock(struct rq *rq)
{
	raw_spin_unlock(__rq_lockp(rq));
}

extern "C" struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			__release(__rq_lockp(rq)); /* the caller's, which asserts it */
			return rq;
		}
		raw_spin_rq_unlock(rq);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

/* Returns holding p->pi_lock and the lock of the run queue returned,
 * which the caller asserts. */
extern "C" struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		/* A task's CPU changes only under both its pi_lock and the rq
		 * lock; holding either keeps it, except while it migrates. */
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			__release(__rq_lockp(rq));
			return rq;
		}
		raw_spin_rq_unlock(rq);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

extern "C" void double_rq_lock(struct rq *rq1, struct rq *rq2)
{
	if (rq1 == rq2) {
		raw_spin_rq_lock(rq1);
		__release(__rq_lockp(rq1));
	} else {
		if (rq1->cpu > rq2->cpu) {
			struct rq *tmp = rq1;
			rq1 = rq2;
			rq2 = tmp;
		}
		raw_spin_rq_lock(rq1);
		raw_spin_rq_lock_nested(rq2, 1);
		__release(__rq_lockp(rq1));
		__release(__rq_lockp(rq2));
	}
	lockdep_assert_rq_held(rq1);
	lockdep_assert_rq_held(rq2);
	rq1->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
	rq2->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
}

extern "C" void double_rq_unlock(struct rq *rq1, struct rq *rq2)
{
	lockdep_assert_rq_held(rq1);
	raw_spin_rq_unlock(rq1);
	if (rq1 != rq2) {
		lockdep_assert_rq_held(rq2);
		raw_spin_rq_unlock(rq2);
	}
}

/* ======================================================================
 * Run-queue clock
 * ====================================================================== */

extern "C" void update_rq_clock(struct rq *rq)
{
	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat(WARN_DOUBLE_CLOCK))
		WARN_ONCE(rq->clock_update_flags & RQCF_UPDATED, "rq->clock_update_flags & RQCF_UPDATED");
	rq->clock_update_flags |= RQCF_UPDATED;

	s64 delta = static_cast<s64>(sched_clock_cpu(cpu_of(rq)) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += static_cast<u64>(delta);
	rq->clock_task += static_cast<u64>(delta);
	update_rq_clock_pelt(rq, delta);
}

/* ======================================================================
 * Rescheduling requests
 * ====================================================================== */

extern "C" void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (test_tsk_need_resched(curr))
		return;
	int cpu = cpu_of(rq);
	set_tsk_need_resched(curr);
	if (cpu == smp_processor_id())
		return;
	/* The idle loop does not poll the flag: always interrupt the CPU. */
	smp_send_reschedule(cpu);
}

/* ---- the high-resolution tick ---- */

extern "C" bool hrtick_enabled(struct rq *rq)
{
	if (!cpu_active(cpu_of(rq)))
		return false;
	struct hrtimer_clock_base *base = rq->hrtick_timer.base;
	return base && base->cpu_base->hres_active;
}

static void hrtick_clear(struct rq *rq)
{
	if (hrtimer_active(&rq->hrtick_timer))
		hrtimer_cancel(&rq->hrtick_timer);
}

/* The slice ended between ticks: the running task's class decides. */
static enum hrtimer_restart hrtick(struct hrtimer *timer)
{
	struct rq *rq = container_of(timer, struct rq, hrtick_timer);
	struct rq_flags rf;

	WARN_ON_ONCE(cpu_of(rq) != smp_processor_id());
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	rq->curr->sched_class->task_tick(rq, rq->curr, 1);
	rq_unlock(rq, &rf);
	return HRTIMER_NORESTART;
}

static void __hrtick_restart(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	hrtimer_start(&rq->hrtick_timer, rq->hrtick_time, HRTIMER_MODE_ABS_PINNED_HARD);
}

/* Run on the run queue's own CPU through hrtick_csd. */
static void __hrtick_start(void *arg)
{
	struct rq *rq = static_cast<struct rq *>(arg);
	struct rq_flags rf;

	rq_lock(rq, &rf);
	__hrtick_restart(rq);
	rq_unlock(rq, &rf);
}

extern "C" void hrtick_start(struct rq *rq, u64 delay)
{
	struct hrtimer *timer = &rq->hrtick_timer;
	/* Slices shorter than 10 us are not armed. */
	s64 delta = static_cast<s64>(delay) < 10000 ? 10000 : static_cast<s64>(delay);

	rq->hrtick_time = ktime_add_ns(timer->base->get_time(), delta);
	if (rq == this_rq())
		__hrtick_restart(rq);
	else
		smp_call_function_single_async(cpu_of(rq), &rq->hrtick_csd);
}

static void hrtick_rq_init(struct rq *rq)
{
	INIT_CSD(&rq->hrtick_csd, __hrtick_start, rq);
	hrtimer_init(&rq->hrtick_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	rq->hrtick_timer.function = hrtick;
}

extern "C" void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_rq_lock_irqsave(rq, flags);
	if (cpu_online(cpu) || cpu == smp_processor_id())
		resched_curr(rq);
	raw_spin_rq_unlock_irqrestore(rq, flags);
}

/* ======================================================================
 * Queueing
 * ====================================================================== */

extern "C" void add_nr_running(struct rq *rq, unsigned int count)
{
	unsigned int prev_nr = rq->nr_running;

	rq->nr_running = prev_nr + count;
	/* A second runnable task here is one to spare for balancing. */
	if (prev_nr < 2 && rq->nr_running >= 2 && rq->rd && !READ_ONCE(rq->rd->overload))
		WRITE_ONCE(rq->rd->overload, 1);
}

extern "C" void sub_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running -= count;
}

extern "C" void set_load_weight(struct task_struct *p, bool update_load)
{
	struct load_weight lw;

	if (task_has_idle_policy(p)) {
		lw.weight = WEIGHT_IDLEPRIO;
		lw.inv_weight = WMULT_IDLEPRIO;
	} else {
		int prio = p->static_prio - MAX_RT_PRIO;
		lw.weight = static_cast<unsigned long>(sched_prio_to_weight[prio]);
		lw.inv_weight = sched_prio_to_wmult[prio];
	}

	/* A queued fair entity is re-weighted in place. */
	if (update_load && p->sched_class == &fair_sched_class) {
		reweight_task(p, &lw);
	} else {
		p->se.load.weight = lw.weight;
		p->se.load.inv_weight = lw.inv_weight;
	}
}

extern "C" void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & ENQUEUE_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & ENQUEUE_RESTORE) && !p->sched_info.last_queued)
		p->sched_info.last_queued = rq_clock(rq);
	p->sched_class->enqueue_task(rq, p, flags);
}

extern "C" void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DEQUEUE_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DEQUEUE_SAVE) && p->sched_info.last_queued) {
		p->sched_info.run_delay += rq_clock(rq) - p->sched_info.last_queued;
		p->sched_info.last_queued = 0;
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

extern "C" void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_on_rq_migrating(p))
		flags |= ENQUEUE_MIGRATED;
	/* CALL SITE: sched_mm_cid_migrate_to(rq, p) for ENQUEUE_MIGRATED once
	 * address-space concurrency IDs exist. */
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->on_rq, TASK_ON_RQ_QUEUED);
}

extern "C" void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	WRITE_ONCE(p->on_rq, (flags & DEQUEUE_SLEEP) ? 0 : TASK_ON_RQ_MIGRATING);
	dequeue_task(rq, p, flags);
}

extern "C" void wakeup_preempt(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->wakeup_preempt(rq, p, flags);
	else if (sched_class_above(p->sched_class, rq->curr->sched_class))
		resched_curr(rq);

	/* The scheduler entry coming for this preemption need not update the
	 * clock again. */
	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq_clock_skip_update(rq);
}

extern "C" void check_class_changed(struct rq *rq, struct task_struct *p,
				   const struct sched_class *prev_class, int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || dl_task(p)) {
		p->sched_class->prio_changed(rq, p, oldprio);
	}
}

extern "C" void queue_balance_callback(struct rq *rq, struct balance_callback *head,
				      void (*func)(struct rq *rq))
{
	if (unlikely(head->next || rq->balance_callback == &balance_push_callback))
		return;
	head->func = func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

/* Takes the pending callbacks off the queue; the sentinel stays. */
extern "C" struct balance_callback *splice_balance_callbacks(struct rq *rq)
{
	struct balance_callback *head = rq->balance_callback;

	if (head == &balance_push_callback)
		return nullptr;
	rq->balance_callback = nullptr;
	return head;
}

static void do_balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	while (head) {
		struct balance_callback *next = head->next;
		void (*func)(struct rq *rq) = head->func;
		head->next = nullptr;
		head = next;
		func(rq);
	}
}

/* Runs callbacks taken off the queue, after the lock was dropped. */
extern "C" void balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	if (unlikely(head)) {
		unsigned long flags;
		raw_spin_rq_lock_irqsave(rq, flags);
		do_balance_callbacks(rq, head);
		raw_spin_rq_unlock_irqrestore(rq, flags);
	}
}

/* ======================================================================
 * Queries
 * ====================================================================== */

extern "C" int task_curr(const struct task_struct *p)
{
	/* A snapshot: the task may be switched in or out meanwhile. */
	return data_race(cpu_curr(task_cpu(p))) == p;
}

extern "C" int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	if (READ_ONCE(rq->curr) != rq->idle)
		return 0;
	if (READ_ONCE(rq->nr_running))
		return 0;
	if (READ_ONCE(rq->ttwu_pending))
		return 0;
	return 1;
}

extern "C" int available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

extern "C" struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

extern "C" struct task_struct *curr_task(int cpu)
{
	return data_race(cpu_curr(cpu));
}

extern "C" unsigned int nr_running(void)
{
	unsigned int sum = 0;
	int i;

	for_each_online_cpu(i)
		sum += READ_ONCE(cpu_rq(i)->nr_running);
	return sum;
}

extern "C" bool single_task_running(void)
{
	return data_race(raw_rq()->nr_running) == 1;
}

extern "C" bool sched_task_on_rq(struct task_struct *p)
{
	return task_on_rq_queued(p);
}

extern "C" bool cpus_share_cache(int this_cpu, int that_cpu)
{
	if (this_cpu == that_cpu)
		return true;
	return per_cpu(sd_llc_id, this_cpu) == per_cpu(sd_llc_id, that_cpu);
}

/* ======================================================================
 * CPU selection and migration
 * ====================================================================== */

extern "C" bool is_cpu_allowed(struct task_struct *p, int cpu)
{
	if (!cpumask_test_cpu(cpu, p->cpus_ptr))
		return false;
	/* A pinned task may stay on any CPU that still runs. */
	if (is_migration_disabled(p))
		return cpu_online(cpu);
	if (!(p->flags & PF_KTHREAD))
		return cpu_active(cpu);
	/* A per-CPU kernel thread may stay on a CPU going down; any other
	 * kernel thread needs one that is not (none ever goes down here, so
	 * the record is looked at only then). */
	if (cpu_dying(cpu) && !kthread_is_per_cpu(p))
		return false;
	return cpu_online(cpu);
}

extern "C" int select_fallback_rq(int cpu, struct task_struct *p)
{
	enum { cpuset, possible, fail } state = cpuset;
	int dest_cpu;

	/* All CPUs form one node: the first allowed online CPU will do. */
	for_each_online_cpu(dest_cpu) {
		if (is_cpu_allowed(p, dest_cpu))
			return dest_cpu;
	}

	for (;;) {
		bool found = false;
		for_each_cpu(dest_cpu, p->cpus_ptr) {
			if (!is_cpu_allowed(p, dest_cpu))
				continue;
			found = true;
			break;
		}
		if (found)
			break;

		if (state == cpuset) {
			/* CALL SITE: cpuset_cpus_allowed_fallback(p) widening the mask
			 * (state = possible, retry) once control groups exist. */
			state = possible;
		}
		if (state == possible) {
			/* Clears the user mask too (freed after a grace period:
			 * pi_lock is held here). */
			do_set_cpus_allowed(p, cpu_possible_mask);
			state = fail;
			continue;
		}
		BUG();
	}

	static DEFINE_RATELIMIT_STATE(affinity_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	if (state != cpuset && p->mm && __ratelimit(&affinity_rs))
		printk_deferred("process %d (%s) no longer affine to cpu%d\n", task_pid_nr(p),
				p->comm, cpu);
	return dest_cpu;
}

/* The class's choice of CPU, within what the task may use. pi_lock held. */
static int select_task_rq(struct task_struct *p, int cpu, int wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !is_migration_disabled(p))
		cpu = p->sched_class->select_task_rq(p, cpu, wake_flags);
	else
		cpu = static_cast<int>(cpumask_any(p->cpus_ptr));

	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq(static_cast<int>(task_cpu(p)), p);
	return cpu;
}

extern "C" void set_task_rq(struct task_struct *p, unsigned int cpu)
{
	struct cfs_rq *next = &cpu_rq(cpu)->cfs;

	set_task_rq_fair(&p->se, p->se.cfs_rq, next);
	p->se.cfs_rq = next;
	p->se.parent = nullptr;
	p->se.depth = 0;
}

extern "C" void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	unsigned int state = READ_ONCE(p->__state);

	WARN_ON_ONCE(state != TASK_RUNNING && state != TASK_WAKING && !p->on_rq);
	WARN_ON_ONCE(state == TASK_RUNNING && p->sched_class == &fair_sched_class &&
		     (p->on_rq && !task_on_rq_migrating(p)));
	WARN_ON_ONCE(!cpu_online(static_cast<int>(new_cpu)));
	WARN_ON_ONCE(is_migration_disabled(p));

	if (task_cpu(p) != new_cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, static_cast<int>(new_cpu));
		p->se.nr_migrations++;
		/* CALL SITE: rseq_migrate(p) and p->migrate_from_cpu = task_cpu(p)
		 * once restartable sequences and concurrency IDs exist. */
	}
	__set_task_cpu(p, new_cpu);
}

/* ======================================================================
 * Wake-up
 * ====================================================================== */

/* 1: the state matches; -1: only the state set aside while frozen
 * matches; 0: neither. */
static int __task_state_match(struct task_struct *p, unsigned int state)
{
	if (READ_ONCE(p->__state) & state)
		return 1;
	if (READ_ONCE(p->saved_state) & state)
		return -1;
	return 0;
}

static bool ttwu_state_match(struct task_struct *p, unsigned int state, int *success)
{
	int match = __task_state_match(p, state);

	if (match < 0) {
		/* The task finds itself running when it is thawed. */
		p->saved_state = TASK_RUNNING;
	}
	*success = !!match;
	return match > 0;
}

static void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
	REQUIRES(__rq_lockp(rq))
{
	int en_flags = ENQUEUE_WAKEUP | ENQUEUE_NOCLOCK;

	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;

	if (wake_flags & WF_MIGRATED)
		en_flags |= ENQUEUE_MIGRATED;
	else if (p->in_iowait)
		atomic_dec(&task_rq(p)->nr_iowait);

	activate_task(rq, p, en_flags);
	wakeup_preempt(rq, p, wake_flags);

	WRITE_ONCE(p->__state, TASK_RUNNING);

	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, rf);
	}

	if (rq->idle_stamp) {
		u64 delta = rq_clock(rq) - rq->idle_stamp;
		u64 max = 2 * rq->max_idle_balance_cost;
		s64 diff = static_cast<s64>(delta - rq->avg_idle);

		/* Signed division truncating toward zero. */
		rq->avg_idle += static_cast<u64>(diff < 0 ? -((-diff) / 8) : diff / 8);
		if (rq->avg_idle > max)
			rq->avg_idle = max;
		rq->wake_stamp = jiffies;
		rq->wake_avg_idle = rq->avg_idle / 2;
		rq->idle_stamp = 0;
	}
}

/* The task is still queued (it set its state but has not switched out):
 * mark it running instead of enqueueing it again. */
static int ttwu_runnable(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	struct rq *rq = __task_rq_lock(p, &rf);
	lockdep_assert_rq_held(rq);
	int ret = 0;

	if (task_on_rq_queued(p)) {
		if (!task_on_cpu(rq, p)) {
			update_rq_clock(rq);
			wakeup_preempt(rq, p, wake_flags);
		}
		WRITE_ONCE(p->__state, TASK_RUNNING);
		ret = 1;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

/* Hands the wake-up to the target CPU's wake list when that CPU is idle or
 * across a cache boundary, so it enqueues under its own lock. */
static bool ttwu_queue_wakelist(struct task_struct *p, int cpu, int wake_flags)
{
	int this_cpu = smp_processor_id();

	/* A wake-up onto this CPU is never handed over: tested first, as it
	 * is the only kind while one CPU runs. */
	if (cpu == this_cpu)
		return false;
	if (!sched_feat(TTWU_QUEUE) || !cpu_active(cpu) || !cpumask_test_cpu(cpu, p->cpus_ptr))
		return false;
	if (cpus_share_cache(this_cpu, cpu) && data_race(cpu_rq(cpu)->nr_running))
		return false;

	p->sched_remote_wakeup = !!(wake_flags & WF_MIGRATED);
	WRITE_ONCE(cpu_rq(cpu)->ttwu_pending, 1);
	__smp_call_single_queue(cpu, &p->wake_entry.llist);
	return true;
}

/* Enqueues the wake-ups other CPUs queued for this one, in list order. */
extern "C" void sched_ttwu_pending(void *arg)
{
	struct llist_node *llist = static_cast<struct llist_node *>(arg);
	struct rq *rq = this_rq();
	struct task_struct *p, *t;
	struct rq_flags rf;

	if (!llist)
		return;

	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	llist_for_each_entry_safe(p, t, llist, wake_entry.llist) {
		/* The waker queued it while it was still switching out. */
		if (WARN_ON_ONCE(p->on_cpu))
			while (smp_load_acquire(&p->on_cpu))
				cpu_relax();
		if (WARN_ON_ONCE(task_cpu(p) != static_cast<unsigned int>(cpu_of(rq))))
			set_task_cpu(p, static_cast<unsigned int>(cpu_of(rq)));
		ttwu_do_activate(rq, p, p->sched_remote_wakeup ? WF_MIGRATED : 0, &rf);
	}
	/* Only now: idle_cpu must not see an idle CPU with wake-ups pending. */
	WRITE_ONCE(rq->ttwu_pending, 0);
	rq_unlock_irqrestore(rq, &rf);
}

/* No idle loop polls: a newly non-empty call list always needs the
 * interrupt. */
extern "C" bool call_function_single_prep_ipi(int)
{
	return true;
}

static void ttwu_queue(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	if (ttwu_queue_wakelist(p, cpu, wake_flags))
		return;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

extern "C" int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	int cpu, success = 0;

	preempt_disable();
	if (p == current) {
		/* On its own CPU and queued: no lock needed. */
		if (ttwu_state_match(p, state, &success))
			WRITE_ONCE(p->__state, TASK_RUNNING);
		preempt_enable();
		return success;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	/* Orders the caller's condition change before the state load. */
	smp_mb__after_spinlock();
	if (!ttwu_state_match(p, state, &success))
		goto unlock;

	/* The sleeper reads its state before dequeueing under the rq lock;
	 * this load of on_rq after the state pairs with that. */
	smp_rmb();
	if (READ_ONCE(p->on_rq) && ttwu_runnable(p, wake_flags))
		goto unlock;

	/* From here no other waker matches the task, and it is on no queue. */
	smp_acquire__after_ctrl_dep();
	WRITE_ONCE(p->__state, TASK_WAKING);

	if (smp_load_acquire(&p->on_cpu) &&
	    ttwu_queue_wakelist(p, static_cast<int>(task_cpu(p)), wake_flags))
		goto unlock;

	/* Wait until the old CPU has completely switched the task out. */
	while (smp_load_acquire(&p->on_cpu))
		cpu_relax();

	cpu = select_task_rq(p, p->wake_cpu, wake_flags | WF_TTWU);
	if (task_cpu(p) != static_cast<unsigned int>(cpu)) {
		if (p->in_iowait)
			atomic_dec(&task_rq(p)->nr_iowait);
		wake_flags |= WF_MIGRATED;
		set_task_cpu(p, static_cast<unsigned int>(cpu));
	}
	ttwu_queue(p, cpu, wake_flags);
unlock:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	preempt_enable();
	return success;
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

extern "C" int default_wake_function(struct wait_queue_entry *curr, unsigned mode, int wake_flags,
				     void *)
{
	WARN_ON_ONCE(wake_flags & ~(WF_SYNC | WF_CURRENT_CPU));
	return try_to_wake_up(static_cast<struct task_struct *>(curr->private_), mode, wake_flags);
}

extern "C" void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	WRITE_ONCE(p->__state, TASK_RUNNING);
	p->recent_used_cpu = static_cast<int>(task_cpu(p));
	__set_task_cpu(p, static_cast<unsigned int>(select_task_rq(p, static_cast<int>(task_cpu(p)), WF_FORK)));

	struct rq *rq = __task_rq_lock(p, &rf);
	lockdep_assert_rq_held(rq);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);

	activate_task(rq, p, ENQUEUE_NOCLOCK);
	wakeup_preempt(rq, p, WF_FORK);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, &rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, &rf);
	}
	task_rq_unlock(rq, p, &rf);
}

/* ---- wake queues ---- */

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

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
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

/* ---- waiting for a task and acting on it ---- */

extern "C" unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state)
{
	for (;;) {
		while (task_on_cpu(nullptr, p)) {
			bool match;
			{
				raw_spin_lock_irq(&p->pi_lock);
				match = __task_state_match(p, match_state) != 0;
				raw_spin_unlock_irq(&p->pi_lock);
			}
			if (!match)
				return 0;
			cpu_relax();
		}

		unsigned long ncsw = 0;
		struct rq_flags rf;
		struct rq *rq = task_rq_lock(p, &rf);
		lockdep_assert_rq_held(rq);
		bool running = task_on_cpu(rq, p);
		bool queued = task_on_rq_queued(p);
		int match = __task_state_match(p, match_state);
		if (match) {
			ncsw = p->nvcsw | (1UL << 31);
			if (match < 0)
				queued = true;
		}
		task_rq_unlock(rq, p, &rf);

		if (!ncsw)
			return 0;
		if (unlikely(running))
			continue;
		if (unlikely(queued)) {
			/* Runnable but not running: look again a tick later. */
			ktime_t to = NSEC_PER_SEC / HZ;

			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule_hrtimeout(&to, HRTIMER_MODE_REL_HARD);
			continue;
		}
		return ncsw;
	}
}

extern "C" void kick_process(struct task_struct *p)
{
	preempt_disable();
	int cpu = static_cast<int>(task_cpu(p));
	if (cpu != smp_processor_id() && task_curr(p))
		smp_send_reschedule(cpu);
	preempt_enable();
}

extern "C" int task_call_func(struct task_struct *p, int (*func)(struct task_struct *, void *), void *arg)
{
	struct rq *rq = nullptr;
	struct rq_flags rf;
	int ret;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	unsigned int state = READ_ONCE(p->__state);
	smp_rmb();
	/* A sleeping task cannot be woken while pi_lock is held, so once it
	 * is off its CPU it needs no run-queue lock. */
	if (state == TASK_RUNNING || state == TASK_WAKING || p->on_rq)
		rq = __task_rq_lock(p, &rf);
	else
		while (smp_load_acquire(&p->on_cpu))
			cpu_relax();

	ret = func(p, arg);

	if (rq) {
		lockdep_assert_rq_held(rq);
		__task_rq_unlock(rq, &rf);
	}
	raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
	return ret;
}

extern "C" void wake_up_if_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	rcu_read_lock();
	if (is_idle_task(rcu_dereference(rq->curr))) {
		struct rq_flags rf;
		rq_lock_irqsave(rq, &rf);
		if (is_idle_task(rq->curr))
			resched_curr(rq);
		rq_unlock_irqrestore(rq, &rf);
	}
	rcu_read_unlock();
}

/* ======================================================================
 * The scheduler entry and the context switch
 * ====================================================================== */

extern char __sched_text_start[], __sched_text_end[];

extern "C" int in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr) ||
	       (addr >= reinterpret_cast<unsigned long>(__sched_text_start) &&
		addr < reinterpret_cast<unsigned long>(__sched_text_end));
}

static noinline void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid,
	       preempt_count());
	/* CALL SITE: print_modules() once modules exist. */
	check_panic_on_warn("scheduling while atomic");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

static inline void schedule_debug(struct task_struct *prev)
{
	if (unlikely(preempt_count() != 1)) {
		__schedule_bug(prev);
		preempt_count_set(1);
	}
	/* CALL SITE: profile_hit(SCHED_PROFILING, __builtin_return_address(0)) once
	 * profiling exists. */
}

static void put_prev_task_balance(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
	REQUIRES(__rq_lockp(rq))
{
	const struct sched_class *cls;

	/* A balance pass may drop the lock and let a higher class's task in;
	 * stop at the first class that reports a runnable task. */
	for_class_range(cls, prev->sched_class, &idle_sched_class) {
		if (cls->balance(rq, prev, rf))
			break;
	}
	put_prev_task(rq, prev);
}

static struct task_struct *__pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
	REQUIRES(__rq_lockp(rq))
{
	const struct sched_class *cls;
	struct task_struct *p;

	/* Every runnable task is fair: skip the class walk. */
	if (likely(!sched_class_above(prev->sched_class, &fair_sched_class) &&
		   rq->nr_running == rq->cfs.h_nr_running)) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			put_prev_task(rq, prev);
			p = pick_next_task_idle(rq);
		}
		return p;
	}

restart:
	put_prev_task_balance(rq, prev, rf);
	for_each_class(cls) {
		p = cls->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG(); /* the idle class always has its task */
}

static inline void sched_info_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
	REQUIRES(__rq_lockp(rq))
{
	if (!is_idle_task(prev) && READ_ONCE(prev->__state) == TASK_RUNNING && !prev->sched_info.last_queued)
		prev->sched_info.last_queued = rq->clock;
	if (!is_idle_task(next) && next->sched_info.last_queued) {
		unsigned long long delta = rq->clock - next->sched_info.last_queued;
		next->sched_info.run_delay += delta;
		next->sched_info.last_arrival = rq->clock;
		next->sched_info.pcount++;
		next->sched_info.last_queued = 0;
	}
}

static struct rq *finish_task_switch(struct task_struct *prev)
{
	struct rq *rq = this_rq();

	/* The lock the previous task took in __schedule is this task's now,
	 * to drop (see context_switch). */
	lockdep_assert_rq_held(rq);
	struct mm_struct *mm = rq->prev_mm;

	/* The lock taken by the previous task's __schedule is held: 2. */
	if (WARN_ONCE(preempt_count() != 2, "corrupted preempt_count: %s/%d/0x%x\n", current->comm,
		      current->pid, preempt_count()))
		preempt_count_set(2);

	rq->prev_mm = nullptr;
	unsigned int prev_state = READ_ONCE(prev->__state);
	/* CALL SITE: perf_event_task_sched_in(prev, current) once performance
	 * events exist. */

	/* From here another CPU may run prev. */
	smp_store_release(&prev->on_cpu, 0);

	do_balance_callbacks(rq, splice_balance_callbacks(rq));
	raw_spin_rq_unlock_irq(rq);

	if (current->kmap_ctrl.idx)
		__kmap_local_sched_in();

	/* The address space a kernel thread borrowed until it gave the CPU
	 * to a task with its own: dropped once prev is off the CPU. */
	if (mm)
		mmdrop(mm);

	if (unlikely(prev_state == TASK_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

/*
 * Switches to next holding the run-queue lock, which next then drops in
 * finish_task_switch (or, for a new task, schedule_tail). To the analysis
 * the lock is released here, before the switch, and taken over there.
 */
static __always_inline struct rq *context_switch(struct rq *rq, struct task_struct *prev,
						 struct task_struct *next, struct rq_flags *rf)
	RELEASE(__rq_lockp(rq))
{
	sched_info_switch(rq, prev, next);
	/* CALL SITE: perf_event_task_sched_out(prev, next) and rseq_preempt(prev)
	 * once performance events and restartable sequences exist. */
	if (prev->kmap_ctrl.idx)
		__kmap_local_sched_out();

	WRITE_ONCE(next->on_cpu, 1);

	if (!next->mm) {
		/* A kernel thread borrows the address space it finds, with a
		 * reference when it comes from a task that owns it. */
		next->active_mm = prev->active_mm;
		if (prev->mm)
			mmgrab(prev->active_mm);
		else
			prev->active_mm = nullptr;
	} else {
		/* CALL SITE: membarrier_switch_mm with rq, prev->active_mm and
		 * next->mm, once the membarrier state exists. */
		switch_mm_irqs_off(prev->active_mm, next->mm, next);
		/* A kernel thread's borrowed space is dropped once it is off
		 * the CPU, in finish_task_switch. */
		if (!prev->mm) {
			rq->prev_mm = prev->active_mm;
			prev->active_mm = nullptr;
		}
	}
	/* CALL SITE: switch_mm_cid(rq, prev, next) once concurrency IDs exist. */

	rq_unpin_lock(rq, rf);
	__release(__rq_lockp(rq)); /* handed to next: see finish_task_switch */
	struct task_struct *last;
	switch_to(prev, next, last);
	barrier();
	return finish_task_switch(last);
}

/*
 * Takes the current task off the CPU when it blocks (mode 0 with a
 * sleeping state) or is preempted (mode 1), picks the next task and
 * switches to it. Called with preemption count 1.
 */
static void __sched __schedule(unsigned int sched_mode)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	/* This CPU's own current task: only this function changes it. */
	struct task_struct *prev = data_race(rq->curr);
	struct rq_flags rf;

	schedule_debug(prev);
	if (sched_feat(HRTICK) || sched_feat(HRTICK_DL))
		hrtick_clear(rq);

	local_irq_disable();
	rcu_note_context_switch(!!sched_mode);

	rq_lock(rq, &rf);
	smp_mb__after_spinlock();

	/* A requested clock-update skip becomes active for this entry. */
	rq->clock_update_flags <<= 1;
	update_rq_clock(rq);
	rq->clock_update_flags = RQCF_UPDATED;

	unsigned long *switch_count = &prev->nivcsw;
	unsigned int prev_state = READ_ONCE(prev->__state);
	if (!sched_mode && prev_state) {
		if (signal_pending_state(prev_state, prev)) {
			WRITE_ONCE(prev->__state, TASK_RUNNING);
		} else {
			prev->sched_contributes_to_load = (prev_state & TASK_UNINTERRUPTIBLE) &&
							  !(prev_state & TASK_NOLOAD) &&
							  !(prev_state & TASK_FROZEN);
			if (prev->sched_contributes_to_load)
				rq->nr_uninterruptible++;
			deactivate_task(rq, prev, DEQUEUE_SLEEP | DEQUEUE_NOCLOCK);
			if (prev->in_iowait)
				atomic_inc(&rq->nr_iowait);
		}
		switch_count = &prev->nvcsw;
	}

	struct task_struct *next = __pick_next_task(rq, prev, &rf);
	clear_tsk_need_resched(prev);
	rq->last_seen_need_resched_ns = 0;

	if (likely(prev != next)) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		++*switch_count;
		if (is_migration_disabled(prev) && prev->cpus_ptr == &prev->cpus_mask) {
			struct affinity_context ac = {
				.new_mask = cpumask_of(rq->cpu),
				.user_mask = nullptr,
				.flags = SCA_MIGRATE_DISABLE,
			};
			__do_set_cpus_allowed(prev, &ac);
		}
		/* CALL SITE: trace_sched_switch(sched_mode & 1, prev, next, prev_state)
		 * once trace events exist. */
		rq = context_switch(rq, prev, next, &rf);
	} else {
		rq_unpin_lock(rq, &rf);
		do_balance_callbacks(rq, splice_balance_callbacks(rq));
		raw_spin_rq_unlock_irq(rq);
	}
}

extern "C" void __sched schedule(void)
{
	struct task_struct *tsk = current;

	if (READ_ONCE(tsk->__state)) {
		/* A blocking worker may let its pool wake another. CALL SITE:
		 * io_wq_worker_sleeping with io_uring. */
		if (tsk->flags & PF_WQ_WORKER) {
			preempt_disable();
			wq_worker_sleeping(tsk);
			preempt_enable_no_resched();
		}
		WARN_ONCE(tsk->__state & TASK_RTLOCK_WAIT, "current->__state & TASK_RTLOCK_WAIT");
		/* CALL SITE: blk_flush_plug(tsk->plug, true) once block plugs exist. */
	}
	do {
		preempt_disable();
		__schedule(0);
		sched_preempt_enable_no_resched();
	} while (need_resched());

	if (tsk->flags & PF_WQ_WORKER)
		wq_worker_running(tsk);
}

extern "C" void __sched schedule_idle(void)
{
	WARN_ON_ONCE(current->__state);
	do {
		__schedule(0);
	} while (need_resched());
}

extern "C" void __sched schedule_preempt_disabled(void)
{
	sched_preempt_enable_no_resched();
	schedule();
	preempt_disable();
}

static void __sched preempt_schedule_common(void)
{
	do {
		preempt_disable();
		__schedule(1);
		sched_preempt_enable_no_resched();
	} while (need_resched());
}

extern "C" void __sched preempt_schedule(void)
{
	if (likely(!preemptible()))
		return;
	preempt_schedule_common();
}

extern "C" void __sched preempt_schedule_notrace(void)
{
	if (likely(!preemptible()))
		return;
	preempt_schedule_common();
}

extern "C" void __sched preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		preempt_disable();
		local_irq_enable();
		__schedule(1);
		local_irq_disable();
		sched_preempt_enable_no_resched();
	} while (need_resched());
}

extern "C" int io_schedule_prepare(void)
{
	int old_iowait = current->in_iowait;

	current->in_iowait = 1;
	/* CALL SITE: blk_flush_plug(current->plug, true) once block plugs exist. */
	return old_iowait;
}

extern "C" void io_schedule_finish(int token)
{
	current->in_iowait = token ? 1 : 0;
}

extern "C" void __sched io_schedule(void)
{
	int token = io_schedule_prepare();
	schedule();
	io_schedule_finish(token);
}

extern "C" long __sched io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);
	io_schedule_finish(token);
	return ret;
}

extern "C" void __noreturn do_task_dead(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, TASK_DEAD);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
	current->flags |= PF_NOFREEZE;

	__schedule(0);
	BUG();
}

extern "C" void __sched schedule_tail(struct task_struct *prev)
{
	finish_task_switch(prev);
	preempt_enable();
	if (current->set_child_tid) {
		/* The child's PID in its own namespace; a fault is ignored. */
		pid_t pid = task_pid_vnr(current);
		(void)copy_to_user(current->set_child_tid, &pid, sizeof(pid));
	}
	/* Signals sent while the task was being made are noticed now. */
	calculate_sigpending();
}

/* ---- lock breaks ---- */

extern "C" int __cond_resched_lock(spinlock_t *lock)
{
	int resched = should_resched(PREEMPT_LOCK_OFFSET);

	if (spin_is_contended(lock) || resched) {
		spin_unlock(lock);
		spin_lock(lock);
		return 1;
	}
	return 0;
}

extern "C" int __cond_resched_rwlock_read(rwlock_t *lock)
{
	int resched = should_resched(PREEMPT_LOCK_OFFSET);

	if (rwlock_is_contended(lock) || resched) {
		read_unlock(lock);
		read_lock(lock);
		return 1;
	}
	return 0;
}

extern "C" int __cond_resched_rwlock_write(rwlock_t *lock)
{
	int resched = should_resched(PREEMPT_LOCK_OFFSET);

	if (rwlock_is_contended(lock) || resched) {
		write_unlock(lock);
		write_lock(lock);
		return 1;
	}
	return 0;
}

/* ---- sleeping in atomic context ---- */

extern "C" void __might_sleep(const char *file, int line)
{
	__might_resched(file, line, 0);
}

extern "C" void __might_resched(const char *file, int line, unsigned int offsets)
{
	static unsigned long prev_jiffy;

	if ((preempt_count() == static_cast<int>(offsets & 0xff) && !irqs_disabled() &&
	     !is_idle_task(current)) ||
	    system_state == SYSTEM_BOOTING || system_state > SYSTEM_RUNNING || oops_in_progress)
		return;
	if (time_before(jiffies, prev_jiffy + HZ) && prev_jiffy)
		return;
	prev_jiffy = jiffies;

	printk(KERN_ERR "BUG: sleeping function called from invalid context at %s:%d\n", file, line);
	printk(KERN_ERR "in_atomic(): %d, irqs_disabled(): %d, non_block: %d, pid: %d, name: %s\n",
	       preempt_count() != 0, irqs_disabled() ? 1 : 0, 0, current->pid, current->comm);
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

/* ======================================================================
 * The scheduler tick
 * ====================================================================== */

/* How long a need-resched flag may stay unserved before a warning (with
 * LATENCY_WARN on); once per boot by default. */
extern "C" {
constinit int sysctl_resched_latency_warn_ms = 100;
constinit int sysctl_resched_latency_warn_once = 1;
}

static int __init setup_resched_latency_warn_ms(char *str)
{
	long val;

	if (kstrtol(str, 0, &val)) {
		pr_warn("Unable to set resched_latency_warn_ms\n");
		return 1;
	}
	sysctl_resched_latency_warn_ms = static_cast<int>(val);
	return 1;
}
__setup("resched_latency_warn_ms=", setup_resched_latency_warn_ms);

/* Nanoseconds the running task's need-resched flag has waited past the
 * limit, or 0. rq locked, clock updated. */
static u64 cpu_resched_latency(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	static bool warned_once;
	int latency_warn_ms = READ_ONCE(sysctl_resched_latency_warn_ms);
	u64 now = rq_clock(rq);

	if (sysctl_resched_latency_warn_once && warned_once)
		return 0;
	if (!need_resched() || !latency_warn_ms)
		return 0;
	if (system_state == SYSTEM_BOOTING)
		return 0;
	if (!rq->last_seen_need_resched_ns) {
		rq->last_seen_need_resched_ns = now;
		rq->ticks_without_resched = 0;
		return 0;
	}
	rq->ticks_without_resched++;
	u64 resched_latency = now - rq->last_seen_need_resched_ns;
	if (resched_latency <= static_cast<u64>(latency_warn_ms) * 1000000ULL)
		return 0;
	warned_once = true;
	return resched_latency;
}

static void resched_latency_warn(int cpu, u64 latency)
{
	static DEFINE_RATELIMIT_STATE(latency_check_ratelimit, 60 * 60 * HZ, 1);

	WARN(__ratelimit(&latency_check_ratelimit),
	     "sched: CPU %d need_resched set for > %llu ns (%d ticks) without schedule\n", cpu, latency,
	     data_race(cpu_rq(cpu)->ticks_without_resched));
}

extern "C" void scheduler_tick(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;
	u64 resched_latency = 0;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	struct task_struct *curr = rq->curr;
	curr->sched_class->task_tick(rq, curr, 0);
	if (sched_feat(LATENCY_WARN))
		resched_latency = cpu_resched_latency(rq);
	/* CALL SITE: calc_global_load_tick(rq) and task_tick_mm_cid(rq, curr)
	 * once load averages and concurrency IDs exist. */
	rq_unlock(rq, &rf);

	if (sched_feat(LATENCY_WARN) && resched_latency)
		resched_latency_warn(cpu, resched_latency);

	/* CALL SITE: perf_event_task_tick() once performance events exist. */
	if (curr->flags & PF_WQ_WORKER)
		wq_worker_tick(curr);
	rq->idle_balance = static_cast<unsigned char>(idle_cpu(cpu));
	/* CALL SITE: trigger_load_balance(rq) once load balancing exists. */
}

/* ======================================================================
 * Fork and start-up
 * ====================================================================== */

static void __sched_fork(unsigned long, struct task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	p->se.vlag = 0;
	p->se.slice = sysctl_sched_base_slice;
	INIT_LIST_HEAD(&p->se.group_node);
	p->se.cfs_rq = nullptr;

	memset(&p->dl, 0, sizeof(p->dl));
	RB_CLEAR_NODE(&p->dl.rb_node);
	p->dl.pi_se = &p->dl;

	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.time_slice = sched_rr_timeslice;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;

	p->migration_pending = nullptr;
	p->wake_entry.u_flags = CSD_TYPE_TTWU;
	/* CALL SITE: init_sched_mm_cid(p) once concurrency IDs exist. */
}

extern "C" int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	__sched_fork(clone_flags, p);
	p->__state = TASK_NEW;

	/* The copy of the creator still points at the creator's records. */
	raw_spin_lock_init(&p->pi_lock);
	p->pi_top_task = nullptr;
	p->cpus_ptr = &p->cpus_mask;
	p->migration_disabled = 0;
	p->migration_flags = 0;
	int err = dup_user_cpus_ptr(p, current, -1);
	if (err)
		return err;

	/* A boost by priority inheritance is not passed on. */
	p->prio = current->normal_prio;

	if (unlikely(p->sched_reset_on_fork)) {
		if (task_has_dl_policy(p) || task_has_rt_policy(p)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = NICE_TO_PRIO(0);
			p->rt_priority = 0;
			p->timer_slack_ns = p->default_timer_slack_ns;
		} else if (PRIO_TO_NICE(p->static_prio) < 0) {
			p->static_prio = NICE_TO_PRIO(0);
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p, false);
		p->sched_reset_on_fork = 0;
	}

	if (dl_prio(p->prio))
		return -EAGAIN;
	if (rt_prio(p->prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;

	init_entity_runnable_average(&p->se);

	memset(&p->sched_info, 0, sizeof(p->sched_info));
	p->on_cpu = 0;
	task_thread_info(p)->preempt_count = 2; /* what finish_task_switch expects */
	plist_node_init(&p->pushable_tasks, MAX_PRIO);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
	return 0;
}

extern "C" void sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	/* CALL SITE: p->sched_task_group = the cpu controller's group of the
	 * child's control-group set, once the cpu controller exists. */
	p->sched_task_group = nullptr;
	/* CALL SITE: rseq_migrate(p) once restartable sequences exist. */
	__set_task_cpu(p, static_cast<unsigned int>(smp_processor_id()));
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

extern "C" void sched_post_fork(struct task_struct *) {}

extern "C" void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_rq_lock(rq);

	idle->__state = TASK_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= PF_KTHREAD | PF_NO_SETAFFINITY;
	kthread_set_per_cpu(idle, cpu);

	/* The idle task runs on its CPU only; no other CPU may see it yet. */
	struct affinity_context ac = {
		.new_mask = cpumask_of(cpu),
		.user_mask = nullptr,
		.flags = 0,
	};
	set_cpus_allowed_common(idle, &ac);

	rcu_read_lock();
	__set_task_cpu(idle, static_cast<unsigned int>(cpu));
	rcu_read_unlock();

	rq->idle = idle;
	rcu_assign_pointer(rq->curr, idle);
	idle->on_rq = TASK_ON_RQ_QUEUED;
	idle->on_cpu = 1;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);

	task_thread_info(idle)->preempt_count = 1;
	idle->sched_class = &idle_sched_class;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

/* Start-up: the run queues are filled in before any other CPU or task
 * can reach them. */
extern "C" void __init sched_init(void) NO_THREAD_SAFETY_ANALYSIS
{
	/* The class order is the array order; the table is built that way. */
	BUG_ON(&idle_sched_class != &fair_sched_class + 1 || &fair_sched_class != &rt_sched_class + 1 ||
	       &rt_sched_class != &dl_sched_class + 1 || &dl_sched_class != &stop_sched_class + 1);

	wait_bit_init();
	/* CALL SITE: the root task group's per-CPU entity and queue arrays, its
	 * shares and bandwidth, the "task_group" cache and def_rt_bandwidth,
	 * once task groups and the real-time class exist. */
	init_defrootdomain();

	int i;
	for_each_possible_cpu(i) {
		struct rq *rq = cpu_rq(i);

		raw_spin_lock_init(&rq->__lock);
		rq->nr_running = 0;
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
		init_rt_rq(&rq->rt);
		init_dl_rq(&rq->dl);
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		rq->sd = nullptr;
		rq->rd = nullptr;
		rq->cpu_capacity = SCHED_CAPACITY_SCALE;
		rq->balance_callback = &balance_push_callback;
		rq->active_balance = 0;
		rq->next_balance = jiffies;
		rq->push_cpu = 0;
		rq->cpu = i;
		rq->online = 0;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * sysctl_sched_migration_cost;
		rq->wake_stamp = jiffies;
		rq->wake_avg_idle = rq->avg_idle;
		rq->max_idle_balance_cost = sysctl_sched_migration_cost;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq_attach_root(rq, &def_root_domain);
		hrtick_rq_init(rq);
		atomic_set(&rq->nr_iowait, 0);
		cpumask_clear(&rq->scratch_mask);
	}

	set_load_weight(&init_task, false);
	/* CALL SITE: mmgrab_lazy_tlb(&init_mm) once address spaces are reference
	 * counted. */

	WARN_ON(!set_kthread_struct(current));

	__sched_fork(0, current);
	init_idle(current, smp_processor_id());

	/* CALL SITE: calc_load_update = jiffies + LOAD_FREQ once load averages
	 * exist. */
	idle_thread_set_boot_cpu();
	init_sched_fair_class();

	scheduler_running = 1;
}

extern "C" void __init sched_init_smp(void)
{
	/* CALL SITE: seed sched_rnd_state once load balancing exists. */
	mutex_lock(&sched_domains_mutex);
	sched_init_domains(cpu_active_mask);
	mutex_unlock(&sched_domains_mutex);

	/* CALL SITE: housekeeping_cpumask(HK_TYPE_DOMAIN) once CPU isolation
	 * exists; every CPU keeps house until then. */
	if (set_cpus_allowed_ptr(current, cpu_possible_mask) < 0)
		BUG();
	current->flags &= ~PF_NO_SETAFFINITY;
	sched_init_granularity();
	/* CALL SITE: init_sched_rt_class(); init_sched_dl_class(); once those
	 * classes exist. */
	sched_smp_initialized = true;
}

static int __init migration_init(void)
{
	/* CALL SITE: this rq's calc_load_update and update_max_interval() once
	 * load averages and load balancing exist. */
	return 0;
}
early_initcall(migration_init);
