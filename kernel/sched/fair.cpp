/*
 * The fair class: earliest eligible virtual deadline first.
 *
 * Every queued entity has a virtual runtime that advances with its run
 * time divided by its weight, and a virtual deadline one weighted request
 * (slice) after the point where it started its current request. An entity
 * is eligible while its virtual runtime is not ahead of the queue's
 * weighted average V; among the eligible entities the earliest deadline
 * runs. The timeline tree is ordered by virtual runtime and augmented with
 * each subtree's earliest deadline, so the pick is one walk down the tree.
 *
 * Load tracking (the avg members, pelt.cpp) rides on the same enqueue,
 * dequeue and tick paths. There are no task groups yet: every entity is a
 * task on its CPU's root queue, so the hierarchy walks stop at once.
 */
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/rbtree_augmented.h>
#include <vorix/posix-timers.h>
#include <vorix/sched.h>
#include <vorix/string.h>

#include "pelt.h"
#include "sched.h"

extern "C" {

/* The request size: 0.7 ms times a factor that grows with the number of
 * CPUs (logarithmic by default). */
constinit unsigned int sysctl_sched_base_slice = 700000U;
constinit unsigned int normalized_sysctl_sched_base_slice = 700000U;
/* 0 none, 1 logarithmic, 2 linear. */
constinit unsigned int sysctl_sched_tunable_scaling = 1;
constinit unsigned int sysctl_sched_migration_cost = 500000U;
constinit int sysctl_sched_child_runs_first;
constinit int sched_thermal_decay_shift;

} // extern "C"

enum : unsigned int {
	SCHED_TUNABLESCALING_NONE = 0,
	SCHED_TUNABLESCALING_LOG = 1,
	SCHED_TUNABLESCALING_LINEAR = 2,
};

/* Load-update flags. */
#define UPDATE_TG     0x1
#define SKIP_AGE_LOAD 0x2
#define DO_ATTACH     0x4
#define DO_DETACH     0x8

/* ======================================================================
 * Helpers
 * ====================================================================== */

static inline struct rq *rq_of(struct cfs_rq *cfs_rq) { return cfs_rq->rq; }
static inline bool entity_is_task(const struct sched_entity *se) { return !se->my_q; }
static inline struct task_struct *task_of(struct sched_entity *se)
{
	return container_of(se, struct task_struct, se);
}
static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se) { return se->cfs_rq; }
static inline struct cfs_rq *group_cfs_rq(struct sched_entity *se) { return se->my_q; }
static inline struct sched_entity *parent_entity(struct sched_entity *se) { return se->parent; }
static inline struct cfs_rq *task_cfs_rq(struct task_struct *p) { return p->se.cfs_rq; }

#define for_each_sched_entity(se) for (; se; se = parent_entity(se))

static inline int cfs_rq_is_idle(const struct cfs_rq *cfs_rq) { return cfs_rq->idle; }

static inline int se_is_idle(struct sched_entity *se)
{
	if (entity_is_task(se))
		return task_has_idle_policy(task_of(se));
	return cfs_rq_is_idle(group_cfs_rq(se));
}

static inline unsigned long se_weight(const struct sched_entity *se) { return se->load.weight; }

static inline void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}

static inline void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

static inline void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

/* Subtracts without going below 0. */
template <typename T, typename U> static inline void sub_positive(T *ptr, U val)
{
	T var = READ_ONCE(*ptr);
	T res = var - static_cast<T>(val);
	if (res > var)
		res = 0;
	WRITE_ONCE(*ptr, res);
}

template <typename T, typename U> static inline void add_positive(T *ptr, U val)
{
	T var = READ_ONCE(*ptr);
	T res = var + static_cast<T>(val);
	if (val < 0 && res > var)
		res = 0;
	WRITE_ONCE(*ptr, res);
}

/* A 64-bit value with a copy written after it, for readers without the
 * lock on this 32-bit processor: they retry until both agree. */
static inline void u64_u32_store_copy(u64 *var, u64 *copy, u64 val)
{
	WRITE_ONCE(*var, val);
	smp_wmb();
	WRITE_ONCE(*copy, val);
}

static inline u64 u64_u32_load_copy(const u64 *var, const u64 *copy)
{
	u64 val, c;
	do {
		c = READ_ONCE(*copy);
		smp_rmb();
		val = READ_ONCE(*var);
	} while (val != c);
	return val;
}

static inline u64 cfs_rq_last_update_time(struct cfs_rq *cfs_rq)
{
	return u64_u32_load_copy(&cfs_rq->avg.last_update_time, &cfs_rq->last_update_time_copy);
}

/* ======================================================================
 * Weighted time
 * ====================================================================== */

static void __update_inv_weight(struct load_weight *lw)
{
	if (likely(lw->inv_weight))
		return;
	unsigned long w = lw->weight;
	lw->inv_weight = w ? WMULT_CONST / static_cast<u32>(w) : WMULT_CONST;
}

/* delta_exec x weight / lw->weight, by multiplying with the inverse. */
static u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	u64 fact = weight;
	int shift = WMULT_SHIFT;

	__update_inv_weight(lw);
	fact *= lw->inv_weight;
	u32 fact_hi = static_cast<u32>(fact >> 32);
	if (unlikely(fact_hi)) {
		int fs = 32 - __builtin_clz(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	return mul_u64_u32_shr(delta_exec, static_cast<u32>(fact), static_cast<unsigned int>(shift));
}

extern "C" u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

/* ======================================================================
 * The weighted average V, eligibility and lag
 * ====================================================================== */

static inline s64 entity_key(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return static_cast<s64>(se->vruntime - cfs_rq->min_vruntime);
}

static void avg_vruntime_add(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned long weight = se_weight(se);
	s64 key = entity_key(cfs_rq, se);

	cfs_rq->avg_vruntime += key * static_cast<s64>(weight);
	cfs_rq->avg_load += weight;
}

static void avg_vruntime_sub(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned long weight = se_weight(se);
	s64 key = entity_key(cfs_rq, se);

	cfs_rq->avg_vruntime -= key * static_cast<s64>(weight);
	cfs_rq->avg_load -= weight;
}

/* min_vruntime moved by delta: every key drops by delta. */
static inline void avg_vruntime_update(struct cfs_rq *cfs_rq, s64 delta)
{
	cfs_rq->avg_vruntime -= static_cast<s64>(cfs_rq->avg_load) * delta;
}

extern "C" u64 avg_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	s64 avg = cfs_rq->avg_vruntime;
	long load = static_cast<long>(cfs_rq->avg_load);

	if (curr && curr->on_rq) {
		unsigned long weight = se_weight(curr);
		avg += entity_key(cfs_rq, curr) * static_cast<s64>(weight);
		load += static_cast<long>(weight);
	}
	if (load) {
		/* Floored, not truncated, for a negative sum. */
		if (avg < 0)
			avg -= (load - 1);
		avg = div_s64(avg, static_cast<s32>(load));
	}
	return cfs_rq->min_vruntime + static_cast<u64>(avg);
}

extern "C" int entity_eligible(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct sched_entity *curr = cfs_rq->curr;
	s64 avg = cfs_rq->avg_vruntime;
	long load = static_cast<long>(cfs_rq->avg_load);

	if (curr && curr->on_rq) {
		unsigned long weight = se_weight(curr);
		avg += entity_key(cfs_rq, curr) * static_cast<s64>(weight);
		load += static_cast<long>(weight);
	}
	/* vruntime <= V without the precision lost by the division. */
	return avg >= entity_key(cfs_rq, se) * static_cast<s64>(load);
}

extern "C" s64 entity_lag(u64 avruntime, struct sched_entity *se)
{
	s64 vlag = static_cast<s64>(avruntime - se->vruntime);
	u64 span = 2 * se->slice;
	if (span < TICK_NSEC)
		span = TICK_NSEC;
	s64 limit = static_cast<s64>(calc_delta_fair(span, se));

	if (vlag < -limit)
		return -limit;
	if (vlag > limit)
		return limit;
	return vlag;
}

static void update_entity_lag(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	WARN_ONCE(!se->on_rq, "!se->on_rq");
	se->vlag = entity_lag(avg_vruntime(cfs_rq), se);
}

static u64 __update_min_vruntime(struct cfs_rq *cfs_rq, u64 vruntime)
{
	u64 min_vruntime = cfs_rq->min_vruntime;
	s64 delta = static_cast<s64>(vruntime - min_vruntime);

	if (delta > 0) {
		avg_vruntime_update(cfs_rq, delta);
		min_vruntime = vruntime;
	}
	return min_vruntime;
}

static inline u64 min_vruntime(u64 a, u64 b)
{
	return static_cast<s64>(b - a) < 0 ? b : a;
}

static struct sched_entity *__node_2_se(struct rb_node *node)
{
	return rb_entry(node, struct sched_entity, run_node);
}

extern "C" struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);
	return left ? __node_2_se(left) : nullptr;
}

extern "C" struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root);
	return last ? __node_2_se(last) : nullptr;
}

extern "C" void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *se = __pick_first_entity(cfs_rq);
	struct sched_entity *curr = cfs_rq->curr;
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (se) {
		if (!curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}
	u64_u32_store_copy(&cfs_rq->min_vruntime, &cfs_rq->min_vruntime_copy,
			   __update_min_vruntime(cfs_rq, vruntime));
}

/* ======================================================================
 * The timeline tree, augmented with each subtree's earliest deadline
 * ====================================================================== */

static inline bool deadline_gt_dl(u64 a, u64 b)
{
	return static_cast<s64>(a - b) > 0;
}

static inline bool min_deadline_update(struct sched_entity *se, bool exit)
{
	u64 old_min_deadline = se->min_deadline;
	struct rb_node *node = &se->run_node;

	se->min_deadline = se->deadline;
	if (node->rb_right) {
		struct sched_entity *rse = __node_2_se(node->rb_right);
		if (deadline_gt_dl(se->min_deadline, rse->min_deadline))
			se->min_deadline = rse->min_deadline;
	}
	if (node->rb_left) {
		struct sched_entity *rse = __node_2_se(node->rb_left);
		if (deadline_gt_dl(se->min_deadline, rse->min_deadline))
			se->min_deadline = rse->min_deadline;
	}
	return exit && se->min_deadline == old_min_deadline;
}

RB_DECLARE_CALLBACKS(static, min_deadline_cb, struct sched_entity, run_node, min_deadline,
		     min_deadline_update);

extern "C" void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct rb_node **link = &cfs_rq->tasks_timeline.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	avg_vruntime_add(cfs_rq, se);
	se->min_deadline = se->deadline;

	/* Equal keys go right, behind the earlier ones. */
	while (*link) {
		parent = *link;
		if (static_cast<s64>(se->vruntime - __node_2_se(parent)->vruntime) < 0) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&se->run_node, parent, link);
	min_deadline_cb.propagate(parent, nullptr);
	rb_insert_augmented_cached(&se->run_node, &cfs_rq->tasks_timeline, leftmost, &min_deadline_cb);
}

extern "C" void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_augmented_cached(&se->run_node, &cfs_rq->tasks_timeline, &min_deadline_cb);
	avg_vruntime_sub(cfs_rq, se);
}

/* ======================================================================
 * The pick
 * ====================================================================== */

static struct sched_entity *__pick_eevdf(struct cfs_rq *cfs_rq)
{
	struct rb_node *node = cfs_rq->tasks_timeline.rb_root.rb_node;
	struct sched_entity *curr = cfs_rq->curr;
	struct sched_entity *best = nullptr;
	struct sched_entity *best_left = nullptr;

	if (curr && (!curr->on_rq || !entity_eligible(cfs_rq, curr)))
		curr = nullptr;

	/* Once picked, the current entity runs until its request is used
	 * up, unless it became ineligible. */
	if (sched_feat(RUN_TO_PARITY) && curr && curr->vlag == static_cast<s64>(curr->deadline))
		return curr;

	best = curr;
	while (node) {
		struct sched_entity *se = __node_2_se(node);

		/* Everything to the right is further ahead in virtual time. */
		if (!entity_eligible(cfs_rq, se)) {
			node = node->rb_left;
			continue;
		}
		if (!best || deadline_gt_dl(best->deadline, se->deadline))
			best = se;

		/* The whole left subtree is eligible: remember the one with
		 * the earliest deadline. */
		if (node->rb_left) {
			struct sched_entity *left = __node_2_se(node->rb_left);
			if (!best_left || deadline_gt_dl(best_left->min_deadline, left->min_deadline))
				best_left = left;
			if (left->min_deadline == se->min_deadline)
				break;
		}
		if (se->deadline == se->min_deadline)
			break;
		node = node->rb_right;
	}

	if (!best_left || (best && deadline_gt_dl(best_left->min_deadline, best->deadline)))
		return best;

	/* Find the entity that holds best_left's earliest deadline. */
	node = &best_left->run_node;
	while (node) {
		struct sched_entity *se = __node_2_se(node);
		if (se->deadline == se->min_deadline)
			return se;
		if (node->rb_left && __node_2_se(node->rb_left)->min_deadline == se->min_deadline) {
			node = node->rb_left;
			continue;
		}
		node = node->rb_right;
	}
	return nullptr;
}

extern "C" struct sched_entity *pick_eevdf(struct cfs_rq *cfs_rq)
{
	struct sched_entity *se = __pick_eevdf(cfs_rq);

	if (!se) {
		struct sched_entity *left = __pick_first_entity(cfs_rq);
		if (left) {
			pr_err("EEVDF scheduling fail, picking leftmost\n");
			return left;
		}
	}
	return se;
}

static struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq)
{
	if (sched_feat(NEXT_BUDDY) && cfs_rq->next && entity_eligible(cfs_rq, cfs_rq->next))
		return cfs_rq->next;
	return pick_eevdf(cfs_rq);
}

/* ======================================================================
 * Charging the running entity
 * ====================================================================== */

static void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->next != se)
		return;
	for_each_sched_entity(se) {
		struct cfs_rq *q = cfs_rq_of(se);
		if (q->next != se)
			break;
		q->next = nullptr;
	}
}

static void update_deadline(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (static_cast<s64>(se->vruntime - se->deadline) < 0)
		return;

	/* The request is used up: start a new one. */
	se->slice = sysctl_sched_base_slice;
	se->deadline = se->vruntime + calc_delta_fair(se->slice, se);

	if (cfs_rq->nr_running > 1) {
		lockdep_assert_rq_held(rq_of(cfs_rq));
		resched_curr(rq_of(cfs_rq));
		clear_buddies(cfs_rq, se);
	}
}

static void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;

	if (unlikely(!curr))
		return;

	lockdep_assert_rq_held(rq_of(cfs_rq));
	u64 now = rq_clock_task(rq_of(cfs_rq));
	s64 delta_exec = static_cast<s64>(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;

	curr->exec_start = now;
	curr->sum_exec_runtime += static_cast<u64>(delta_exec);
	curr->vruntime += calc_delta_fair(static_cast<u64>(delta_exec), curr);
	update_deadline(cfs_rq, curr);
	update_min_vruntime(cfs_rq);

	if (entity_is_task(curr))
		account_group_exec_runtime(task_of(curr), static_cast<u64>(delta_exec));
	/* CALL SITE: trace_sched_stat_runtime, cgroup_account_cputime and
	 * cpuacct_charge for a task entity, once trace events and control
	 * groups exist. */
}

extern "C" void update_curr_fair(struct rq *rq)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}

extern "C" s64 update_curr_common(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	u64 now = rq_clock_task(rq);
	s64 delta_exec = static_cast<s64>(now - curr->se.exec_start);

	if (unlikely(delta_exec <= 0))
		return delta_exec;
	curr->se.exec_start = now;
	curr->se.sum_exec_runtime += static_cast<u64>(delta_exec);
	account_group_exec_runtime(curr, static_cast<u64>(delta_exec));
	/* CALL SITE: the same trace and control-group charges as update_curr. */
	return delta_exec;
}

/* ======================================================================
 * Load tracking on the fair queues
 * ====================================================================== */

static inline void enqueue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	cfs_rq->avg.load_avg += se->avg.load_avg;
	cfs_rq->avg.load_sum += se_weight(se) * se->avg.load_sum;
}

static inline void dequeue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	sub_positive(&cfs_rq->avg.load_avg, se->avg.load_avg);
	sub_positive(&cfs_rq->avg.load_sum, se_weight(se) * se->avg.load_sum);
	/* The sum stays consistent with the average after rounding. */
	cfs_rq->avg.load_sum = max<u32>(static_cast<u32>(cfs_rq->avg.load_sum),
					 static_cast<u32>(cfs_rq->avg.load_avg * PELT_MIN_DIVIDER));
}

/* The root group's queue feeds no group load. */
static inline void update_tg_load_avg(struct cfs_rq *) {}

/* A group entity carries its queue's changes up; tasks have none. */
static inline int propagate_entity_load_avg(struct sched_entity *) { return 0; }

/* A group entity's share on this CPU; tasks have none to recompute. */
static inline void update_cfs_group(struct sched_entity *) {}

static inline void se_update_runnable(struct sched_entity *se)
{
	if (!entity_is_task(se))
		se->runnable_weight = se->my_q->h_nr_running;
}

static inline void add_tg_cfs_propagate(struct cfs_rq *cfs_rq, long runnable_sum)
{
	cfs_rq->propagate = 1;
	cfs_rq->prop_runnable_sum += runnable_sum;
}

static int update_cfs_rq_load_avg(u64 now, struct cfs_rq *cfs_rq)
{
	unsigned long removed_load = 0, removed_util = 0, removed_runnable = 0;
	struct sched_avg *sa = &cfs_rq->avg;
	int decayed = 0;

	if (cfs_rq->removed.nr) {
		u32 divider = get_pelt_divider(&cfs_rq->avg);

		raw_spin_lock(&cfs_rq->removed.lock);
		removed_util = cfs_rq->removed.util_avg;
		removed_load = cfs_rq->removed.load_avg;
		removed_runnable = cfs_rq->removed.runnable_avg;
		cfs_rq->removed.util_avg = 0;
		cfs_rq->removed.load_avg = 0;
		cfs_rq->removed.runnable_avg = 0;
		cfs_rq->removed.nr = 0;
		raw_spin_unlock(&cfs_rq->removed.lock);

		sub_positive(&sa->load_avg, removed_load);
		sub_positive(&sa->load_sum, static_cast<u32>(removed_load * divider));
		sa->load_sum = max<u32>(static_cast<u32>(sa->load_sum),
					static_cast<u32>(sa->load_avg * PELT_MIN_DIVIDER));

		sub_positive(&sa->util_avg, removed_util);
		sub_positive(&sa->util_sum, static_cast<u32>(removed_util * divider));
		sa->util_sum = max<u32>(sa->util_sum, static_cast<u32>(sa->util_avg * PELT_MIN_DIVIDER));

		sub_positive(&sa->runnable_avg, removed_runnable);
		sub_positive(&sa->runnable_sum, static_cast<u64>(removed_runnable) * divider);
		sa->runnable_sum = max<u32>(static_cast<u32>(sa->runnable_sum),
					    static_cast<u32>(sa->runnable_avg * PELT_MIN_DIVIDER));

		add_tg_cfs_propagate(cfs_rq,
				     -static_cast<long>((static_cast<u64>(removed_runnable) * divider) >>
							SCHED_CAPACITY_SHIFT));
		decayed = 1;
	}

	decayed |= __update_load_avg_cfs_rq(now, cfs_rq);
	smp_wmb();
	WRITE_ONCE(cfs_rq->last_update_time_copy, sa->last_update_time);
	return decayed;
}

extern "C" void attach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u32 divider = get_pelt_divider(&cfs_rq->avg);

	/* The entity takes the queue's decay window. */
	se->avg.last_update_time = cfs_rq->avg.last_update_time;
	se->avg.period_contrib = cfs_rq->avg.period_contrib;

	se->avg.util_sum = static_cast<u32>(se->avg.util_avg * divider);
	se->avg.runnable_sum = static_cast<u64>(se->avg.runnable_avg) * divider;
	se->avg.load_sum = static_cast<u64>(se->avg.load_avg) * divider;
	if (se_weight(se) < se->avg.load_sum)
		se->avg.load_sum = div_u64(se->avg.load_sum, static_cast<u32>(se_weight(se)));
	else
		se->avg.load_sum = 1;

	enqueue_load_avg(cfs_rq, se);
	cfs_rq->avg.util_avg += se->avg.util_avg;
	cfs_rq->avg.util_sum += se->avg.util_sum;
	cfs_rq->avg.runnable_avg += se->avg.runnable_avg;
	cfs_rq->avg.runnable_sum += se->avg.runnable_sum;

	add_tg_cfs_propagate(cfs_rq, static_cast<long>(se->avg.load_sum));
	/* CALL SITE: trace_pelt_cfs_tp(cfs_rq) once trace events exist. */
}

extern "C" void detach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	dequeue_load_avg(cfs_rq, se);
	sub_positive(&cfs_rq->avg.util_avg, se->avg.util_avg);
	sub_positive(&cfs_rq->avg.util_sum, se->avg.util_sum);
	cfs_rq->avg.util_sum = max<u32>(cfs_rq->avg.util_sum,
					static_cast<u32>(cfs_rq->avg.util_avg * PELT_MIN_DIVIDER));
	sub_positive(&cfs_rq->avg.runnable_avg, se->avg.runnable_avg);
	sub_positive(&cfs_rq->avg.runnable_sum, se->avg.runnable_sum);
	cfs_rq->avg.runnable_sum = max<u32>(static_cast<u32>(cfs_rq->avg.runnable_sum),
					    static_cast<u32>(cfs_rq->avg.runnable_avg * PELT_MIN_DIVIDER));

	add_tg_cfs_propagate(cfs_rq, -static_cast<long>(se->avg.load_sum));
}

static void update_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	lockdep_assert_rq_held(rq_of(cfs_rq));
	u64 now = rq_clock_pelt(rq_of(cfs_rq));

	if (se->avg.last_update_time && !(flags & SKIP_AGE_LOAD))
		__update_load_avg_se(now, cfs_rq, se);

	int decayed = update_cfs_rq_load_avg(now, cfs_rq);
	decayed |= propagate_entity_load_avg(se);

	if (!se->avg.last_update_time && (flags & DO_ATTACH)) {
		attach_entity_load_avg(cfs_rq, se);
		update_tg_load_avg(cfs_rq);
	} else if (flags & DO_DETACH) {
		detach_entity_load_avg(cfs_rq, se);
		update_tg_load_avg(cfs_rq);
	} else if (decayed && (flags & UPDATE_TG)) {
		update_tg_load_avg(cfs_rq);
	}
}

/* Brings a blocked entity's averages to its queue's time. */
static void sync_entity_load_avg(struct sched_entity *se)
{
	__update_load_avg_blocked_se(cfs_rq_last_update_time(cfs_rq_of(se)), se);
}

/* Records what a departing entity takes with it; the queue subtracts it
 * at its next update, under its own lock. */
extern "C" void remove_entity_load_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	unsigned long flags;

	sync_entity_load_avg(se);
	raw_spin_lock_irqsave(&cfs_rq->removed.lock, flags);
	++cfs_rq->removed.nr;
	cfs_rq->removed.util_avg += se->avg.util_avg;
	cfs_rq->removed.load_avg += se->avg.load_avg;
	cfs_rq->removed.runnable_avg += se->avg.runnable_avg;
	raw_spin_unlock_irqrestore(&cfs_rq->removed.lock, flags);
}

extern "C" void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next)
{
	if (!sched_feat(ATTACH_AGE_LOAD))
		return;
	if (!(se->avg.last_update_time && prev))
		return;

	u64 p_last_update_time = cfs_rq_last_update_time(prev);
	u64 n_last_update_time = cfs_rq_last_update_time(next);
	__update_load_avg_blocked_se(p_last_update_time, se);
	se->avg.last_update_time = n_last_update_time;
}

extern "C" void init_entity_runnable_average(struct sched_entity *se)
{
	struct sched_avg *sa = &se->avg;

	memset(sa, 0, sizeof(*sa));
	/* A new task counts as always runnable until it has a history. */
	if (entity_is_task(se))
		sa->load_avg = se_weight(se);
}

extern "C" void post_init_entity_util_avg(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	struct sched_avg *sa = &se->avg;
	long cap = (static_cast<long>(SCHED_CAPACITY_SCALE) - static_cast<long>(cfs_rq->avg.util_avg)) / 2;

	if (p->sched_class != &fair_sched_class) {
		/* A later switch to the fair class then attaches it correctly. */
		lockdep_assert_rq_held(rq_of(cfs_rq));
		se->avg.last_update_time = rq_clock_pelt(rq_of(cfs_rq));
		return;
	}

	if (cap > 0) {
		if (cfs_rq->avg.util_avg != 0) {
			u64 util = static_cast<u64>(cfs_rq->avg.util_avg) * se_weight(se);
			sa->util_avg = static_cast<unsigned long>(div_u64(util, static_cast<u32>(cfs_rq->avg.load_avg + 1)));
			if (sa->util_avg > static_cast<unsigned long>(cap))
				sa->util_avg = static_cast<unsigned long>(cap);
		} else {
			sa->util_avg = static_cast<unsigned long>(cap);
		}
	}
	sa->runnable_avg = sa->util_avg;
}

/* ---- utilisation estimates ---- */

static inline unsigned long _task_util_est(struct task_struct *p)
{
	struct util_est ue = p->se.avg.util_est;
	return max<unsigned long>(ue.ewma, ue.enqueued & ~UTIL_AVG_UNCHANGED);
}

static inline void util_est_enqueue(struct cfs_rq *cfs_rq, struct task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	unsigned int enqueued = cfs_rq->avg.util_est.enqueued;
	enqueued += static_cast<unsigned int>(_task_util_est(p));
	WRITE_ONCE(cfs_rq->avg.util_est.enqueued, enqueued);
}

static inline void util_est_dequeue(struct cfs_rq *cfs_rq, struct task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	unsigned int enqueued = cfs_rq->avg.util_est.enqueued;
	enqueued -= min<unsigned int>(static_cast<unsigned int>(_task_util_est(p)), enqueued);
	WRITE_ONCE(cfs_rq->avg.util_est.enqueued, enqueued);
}

#define UTIL_EST_MARGIN (SCHED_CAPACITY_SCALE / 100)
#define UTIL_EST_WEIGHT_SHIFT 2

static inline bool within_margin(int value, int margin)
{
	return static_cast<unsigned int>(value + margin - 1) < static_cast<unsigned int>(2 * margin - 1);
}

extern "C" void util_est_update(struct cfs_rq *, struct task_struct *p, bool task_sleep)
{
	if (!sched_feat(UTIL_EST))
		return;
	/* Only a task going to sleep whose average moved since the last store. */
	if (!task_sleep)
		return;
	struct util_est ue = p->se.avg.util_est;
	if (ue.enqueued & UTIL_AVG_UNCHANGED)
		return;

	unsigned int last_enqueued_diff = ue.enqueued;
	ue.enqueued = static_cast<unsigned int>(READ_ONCE(p->se.avg.util_avg));

	if (sched_feat(UTIL_EST_FASTUP)) {
		if (ue.ewma < ue.enqueued) {
			ue.ewma = ue.enqueued;
			goto done;
		}
	}

	{
		int last_ewma_diff = static_cast<int>(ue.enqueued - ue.ewma);
		last_enqueued_diff -= ue.enqueued;
		if (within_margin(last_ewma_diff, UTIL_EST_MARGIN)) {
			if (!within_margin(static_cast<int>(last_enqueued_diff), UTIL_EST_MARGIN))
				goto done;
			return;
		}

		/* A task above a whole CPU's capacity tells nothing useful. */
		if (READ_ONCE(p->se.avg.util_avg) > SCHED_CAPACITY_SCALE)
			return;
		/* Not lowered while the task waits to run. */
		if (ue.enqueued + UTIL_EST_MARGIN < READ_ONCE(p->se.avg.runnable_avg))
			goto done;

		ue.ewma <<= UTIL_EST_WEIGHT_SHIFT;
		ue.ewma += static_cast<unsigned int>(last_ewma_diff);
		ue.ewma >>= UTIL_EST_WEIGHT_SHIFT;
	}
done:
	ue.enqueued |= UTIL_AVG_UNCHANGED;
	WRITE_ONCE(p->se.avg.util_est.enqueued, ue.enqueued);
	WRITE_ONCE(p->se.avg.util_est.ewma, ue.ewma);
	/* CALL SITE: trace_sched_util_est_se_tp(&p->se) once trace events exist. */
}

/* ---- utilisation of a CPU ---- */

extern "C" unsigned long cpu_util(int cpu, struct task_struct *p, int, int boost)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);
	bool own = p && task_cpu(p) == static_cast<unsigned int>(cpu);

	if (own)
		util -= min(util, READ_ONCE(p->se.avg.util_avg));
	if (boost) {
		unsigned long runnable = READ_ONCE(cfs_rq->avg.runnable_avg);
		if (own)
			runnable -= min(runnable, READ_ONCE(p->se.avg.runnable_avg));
		util = max(util, runnable);
	}
	if (sched_feat(UTIL_EST)) {
		unsigned long util_est = READ_ONCE(cfs_rq->avg.util_est.enqueued);
		if (p && (task_on_rq_queued(p) || current == p))
			util_est -= min(util_est, _task_util_est(p));
		util = max(util, util_est);
	}
	return min<unsigned long>(util, SCHED_CAPACITY_SCALE);
}

extern "C" unsigned long cpu_util_cfs(int cpu)
{
	return cpu_util(cpu, nullptr, -1, 0);
}

extern "C" unsigned long cpu_util_cfs_boost(int cpu)
{
	return cpu_util(cpu, nullptr, -1, 1);
}

/* ---- the leaf list ---- */

static void list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq)
{
	struct rq *rq = rq_of(cfs_rq);

	lockdep_assert_rq_held(rq);
	if (cfs_rq->on_list)
		return;
	cfs_rq->on_list = 1;
	/* Only root queues exist: they go at the tail, behind any children. */
	list_add_tail(&cfs_rq->leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
	rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
}

static void list_del_leaf_cfs_rq(struct cfs_rq *cfs_rq)
{
	if (!cfs_rq->on_list)
		return;
	struct rq *rq = rq_of(cfs_rq);
	lockdep_assert_rq_held(rq);
	if (rq->tmp_alone_branch == &cfs_rq->leaf_cfs_rq_list)
		rq->tmp_alone_branch = cfs_rq->leaf_cfs_rq_list.prev;
	list_del(&cfs_rq->leaf_cfs_rq_list);
	cfs_rq->on_list = 0;
}

static bool cfs_rq_is_decayed(struct cfs_rq *cfs_rq)
{
	if (cfs_rq->load.weight)
		return false;
	if (cfs_rq->avg.load_sum || cfs_rq->avg.util_sum || cfs_rq->avg.runnable_sum)
		return false;
	WARN_ONCE(cfs_rq->avg.load_avg || cfs_rq->avg.util_avg || cfs_rq->avg.runnable_avg,
		  "sa->load_avg || sa->util_avg || sa->runnable_avg");
	return true;
}

extern "C" void update_blocked_averages(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);

	u64 now = rq_clock_pelt(rq);
	const struct sched_class *curr_class = rq->curr->sched_class;
	update_rt_rq_load_avg(now, rq, curr_class == &rt_sched_class);
	update_dl_rq_load_avg(now, rq, curr_class == &dl_sched_class);

	struct cfs_rq *cfs_rq, *pos;
	list_for_each_entry_safe(cfs_rq, pos, &rq->leaf_cfs_rq_list, leaf_cfs_rq_list) {
		if (update_cfs_rq_load_avg(now, cfs_rq))
			update_tg_load_avg(cfs_rq);
		/* Root queues have no group entity above them. */
		if (cfs_rq_is_decayed(cfs_rq))
			list_del_leaf_cfs_rq(cfs_rq);
	}
	rq_unlock_irqrestore(rq, &rf);
}

/* ======================================================================
 * Placement and re-weighting
 * ====================================================================== */

extern "C" void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	u64 vslice, vruntime = avg_vruntime(cfs_rq);
	s64 lag = 0;

	se->slice = sysctl_sched_base_slice;
	vslice = calc_delta_fair(se->slice, se);

	/* Keep the lag the entity had when it left: joining moves V by
	 * w x lag / (W + w), so inflate the lag by (W + w) / W to have it
	 * measured unchanged right after joining. */
	if (sched_feat(PLACE_LAG) && cfs_rq->nr_running) {
		struct sched_entity *curr = cfs_rq->curr;
		unsigned long load;

		lag = se->vlag;
		load = static_cast<unsigned long>(cfs_rq->avg_load);
		if (curr && curr->on_rq)
			load += se_weight(curr);

		lag *= static_cast<s64>(load + se_weight(se));
		if (WARN_ON_ONCE(!load))
			load = 1;
		lag = div_s64(lag, static_cast<s32>(load));
	}

	se->vruntime = vruntime - static_cast<u64>(lag);

	/* A new task gets half a request for its first deadline, so it starts
	 * soon without taking a whole slice from the others. */
	if (sched_feat(PLACE_DEADLINE_INITIAL) && (flags & ENQUEUE_INITIAL))
		vslice /= 2;
	se->deadline = se->vruntime + vslice;
}

static void reweight_eevdf(struct sched_entity *se, u64 avruntime, unsigned long weight)
{
	unsigned long old_weight = se->load.weight;

	/* Keep the lag and the distance to the deadline in real time. */
	if (avruntime != se->vruntime) {
		s64 vlag = entity_lag(avruntime, se);
		vlag = div_s64(vlag * static_cast<s64>(old_weight), static_cast<s32>(weight));
		se->vruntime = avruntime - static_cast<u64>(vlag);
	}
	s64 vslice = static_cast<s64>(se->deadline - avruntime);
	vslice = div_s64(vslice * static_cast<s64>(old_weight), static_cast<s32>(weight));
	se->deadline = avruntime + static_cast<u64>(vslice);
}

extern "C" void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight)
{
	bool curr = cfs_rq->curr == se;
	u64 avruntime = 0;

	if (se->on_rq) {
		update_curr(cfs_rq);
		avruntime = avg_vruntime(cfs_rq);
		if (!curr)
			__dequeue_entity(cfs_rq, se);
		update_load_sub(&cfs_rq->load, se->load.weight);
	}
	dequeue_load_avg(cfs_rq, se);

	if (!se->on_rq)
		se->vlag = div_s64(se->vlag * static_cast<s64>(se->load.weight), static_cast<s32>(weight));
	else
		reweight_eevdf(se, avruntime, weight);

	update_load_set(&se->load, weight);
	se->avg.load_avg = static_cast<unsigned long>(
		div_u64(static_cast<u64>(se_weight(se)) * se->avg.load_sum, get_pelt_divider(&se->avg)));
	enqueue_load_avg(cfs_rq, se);

	if (se->on_rq) {
		update_load_add(&cfs_rq->load, se->load.weight);
		if (!curr)
			__enqueue_entity(cfs_rq, se);
		update_min_vruntime(cfs_rq);
	}
}

extern "C" void reweight_task(struct task_struct *p, const struct load_weight *lw)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	reweight_entity(cfs_rq, se, lw->weight);
	se->load.inv_weight = lw->inv_weight;
}

/* ======================================================================
 * Enqueue and dequeue
 * ====================================================================== */

static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running--;
}

static void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool curr = cfs_rq->curr == se;

	/* The current entity is placed before update_curr moves V. */
	if (curr)
		place_entity(cfs_rq, se, flags);

	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, UPDATE_TG | DO_ATTACH);
	se_update_runnable(se);
	update_cfs_group(se);

	/* Placed after re-weighting, so placement uses the new weight. */
	if (!curr)
		place_entity(cfs_rq, se, flags);

	account_entity_enqueue(cfs_rq, se);
	if (flags & ENQUEUE_MIGRATED)
		se->exec_start = 0;
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;

	if (cfs_rq->nr_running == 1)
		list_add_leaf_cfs_rq(cfs_rq);
}

static void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	int action = UPDATE_TG;

	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)))
		action |= DO_DETACH;

	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, action);
	se_update_runnable(se);

	clear_buddies(cfs_rq, se);
	update_entity_lag(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);
	update_cfs_group(se);

	/* A save without move keeps the floor, so the entity is re-placed
	 * against the same origin. */
	if ((flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE)
		update_min_vruntime(cfs_rq);
}

/* Out of line: the feature is off by default and its test is inline. */
static noinline void hrtick_start_fair(struct rq *rq, struct task_struct *p) REQUIRES(__rq_lockp(rq))
{
	struct sched_entity *se = &p->se;

	WARN_ONCE(task_rq(p) != rq, "task_rq(p) != rq");
	if (rq->cfs.h_nr_running > 1) {
		u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;
		s64 delta = static_cast<s64>(se->slice - ran);
		if (delta < 0) {
			if (task_current(rq, p))
				resched_curr(rq);
			return;
		}
		hrtick_start(rq, static_cast<u64>(delta));
	}
}

static __always_inline void hrtick_update(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	struct task_struct *curr = rq->curr;

	if (!hrtick_enabled_fair(rq) || curr->sched_class != &fair_sched_class)
		return;
	hrtick_start_fair(rq, curr);
}

static inline int sched_idle_rq(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	return unlikely(rq->nr_running == rq->cfs.idle_h_nr_running && rq->nr_running);
}

static void set_next_buddy(struct sched_entity *se);

extern "C" void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int idle_h_nr_running = task_has_idle_policy(p);
	struct cfs_rq *cfs_rq;

	util_est_enqueue(&rq->cfs, p);

	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += static_cast<unsigned int>(idle_h_nr_running);
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
		flags = ENQUEUE_WAKEUP;
	}

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		se_update_runnable(se);
		update_cfs_group(se);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += static_cast<unsigned int>(idle_h_nr_running);
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
	}

	add_nr_running(rq, 1);
	WARN_ONCE(rq->tmp_alone_branch != &rq->leaf_cfs_rq_list,
		  "rq->tmp_alone_branch != &rq->leaf_cfs_rq_list");
	hrtick_update(rq);
}

extern "C" void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int task_sleep = flags & DEQUEUE_SLEEP;
	int idle_h_nr_running = task_has_idle_policy(p);
	bool was_sched_idle = sched_idle_rq(rq);
	struct cfs_rq *cfs_rq;

	util_est_dequeue(&rq->cfs, p);

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		dequeue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= static_cast<unsigned int>(idle_h_nr_running);
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;

		/* The parent queue still has others: it stays queued. */
		if (cfs_rq->load.weight) {
			se = parent_entity(se);
			if (task_sleep && se)
				set_next_buddy(se);
			break;
		}
		flags |= DEQUEUE_SLEEP;
	}

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		se_update_runnable(se);
		update_cfs_group(se);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= static_cast<unsigned int>(idle_h_nr_running);
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
	}

	sub_nr_running(rq, 1);

	/* Only idle-policy tasks left: balance at the next tick. */
	if (unlikely(!was_sched_idle && sched_idle_rq(rq)))
		rq->next_balance = jiffies;

	util_est_update(&rq->cfs, p, task_sleep);
	hrtick_update(rq);
}

/* ======================================================================
 * Pick, put and set
 * ====================================================================== */

static void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq) {
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(cfs_rq, prev, 0);
	}
	cfs_rq->curr = nullptr;
}

static void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	clear_buddies(cfs_rq, se);
	if (se->on_rq) {
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		/* Run-to-parity marker: broken by the first new request. */
		se->vlag = static_cast<s64>(se->deadline);
	}
	lockdep_assert_rq_held(rq_of(cfs_rq));
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static inline struct cfs_rq *is_same_group(struct sched_entity *se, struct sched_entity *pse)
{
	return se->cfs_rq == pse->cfs_rq ? se->cfs_rq : nullptr;
}

extern "C" struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev,
						  struct rq_flags *rf)
{
	struct cfs_rq *cfs_rq;
	struct sched_entity *se;
	struct task_struct *p;

again:
	cfs_rq = &rq->cfs;
	if (!sched_fair_runnable(rq))
		goto idle;

	if (!prev || prev->sched_class != &fair_sched_class)
		goto simple;

	/* Pick without putting prev back first, then switch only the levels
	 * where prev and the pick differ. */
	do {
		struct sched_entity *curr = cfs_rq->curr;
		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
		}
		se = pick_next_entity(cfs_rq);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);

	p = task_of(se);
	if (prev != p) {
		struct sched_entity *pse = &prev->se;

		while (!(cfs_rq = is_same_group(se, pse))) {
			int se_depth = se->depth, pse_depth = pse->depth;
			if (se_depth <= pse_depth) {
				put_prev_entity(cfs_rq_of(pse), pse);
				pse = parent_entity(pse);
			}
			if (se_depth >= pse_depth) {
				set_next_entity(cfs_rq_of(se), se);
				se = parent_entity(se);
			}
		}
		put_prev_entity(cfs_rq, pse);
		set_next_entity(cfs_rq, se);
	}
	goto done;

simple:
	if (prev)
		put_prev_task(rq, prev);
	do {
		se = pick_next_entity(cfs_rq);
		set_next_entity(cfs_rq, se);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	p = task_of(se);

done:
	/* Most recently run first; the balancer walks from the tail. */
	list_move(&p->se.group_node, &rq->cfs_tasks);
	if (hrtick_enabled_fair(rq))
		hrtick_start_fair(rq, p);
	/* The misfit status matters only with CPUs of different capacity,
	 * which this system never has. */
	return p;

idle:
	if (!rf)
		return nullptr;
	/* CALL SITE: new_tasks = sched_balance_newidle(rq, rf); a negative
	 * result returns RETRY_TASK, a positive one goes to `again`, once load
	 * balancing exists. */
	if (false)
		goto again;
	return nullptr;
}

extern "C" struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

extern "C" struct task_struct *pick_task_fair(struct rq *rq)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se;

	if (!cfs_rq->nr_running)
		return nullptr;
	do {
		struct sched_entity *curr = cfs_rq->curr;
		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
		}
		se = pick_next_entity(cfs_rq);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	return task_of(se);
}

extern "C" void put_prev_task_fair(struct rq *, struct task_struct *prev)
{
	struct sched_entity *se = &prev->se;

	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

extern "C" void set_next_task_fair(struct rq *rq, struct task_struct *p, bool)
{
	struct sched_entity *se = &p->se;

	if (task_on_rq_queued(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	for_each_sched_entity(se)
		set_next_entity(cfs_rq_of(se), se);
}

extern "C" int balance_fair(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	if (rq->nr_running)
		return 1;
	/* CALL SITE: return sched_balance_newidle(rq, rf) != 0; once load
	 * balancing exists. */
	return 0;
}

extern "C" int select_task_rq_fair(struct task_struct *p, int prev_cpu, int)
{
	/* CALL SITE: the wake-affine, idle-sibling and idlest-group choice once
	 * fair wake-up CPU selection exists; the previous CPU until then. */
	(void)p;
	return prev_cpu;
}

/* ======================================================================
 * Preemption, tick and yield
 * ====================================================================== */

static void set_next_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq"))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->next = se;
	}
}

static void find_matching_se(struct sched_entity **se, struct sched_entity **pse)
{
	int se_depth = (*se)->depth, pse_depth = (*pse)->depth;

	while (se_depth > pse_depth) {
		se_depth--;
		*se = parent_entity(*se);
	}
	while (pse_depth > se_depth) {
		pse_depth--;
		*pse = parent_entity(*pse);
	}
	while (!is_same_group(*se, *pse)) {
		*se = parent_entity(*se);
		*pse = parent_entity(*pse);
	}
}

extern "C" void check_preempt_wakeup_fair(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;

	if (unlikely(se == pse))
		return;
	if (sched_feat(NEXT_BUDDY) && !(wake_flags & WF_FORK))
		set_next_buddy(pse);
	if (test_tsk_need_resched(curr))
		return;
	if (!sched_feat(WAKEUP_PREEMPTION))
		return;

	find_matching_se(&se, &pse);
	WARN_ON_ONCE(!pse);

	int cse_is_idle = se_is_idle(se);
	int pse_is_idle = se_is_idle(pse);
	/* Anything not idle preempts an idle-policy task; an idle-policy task
	 * preempts nothing. */
	if (cse_is_idle && !pse_is_idle)
		goto preempt;
	if (cse_is_idle != pse_is_idle)
		return;

	/* Batch and idle-policy tasks never preempt on wake-up. */
	if (unlikely(p->policy != SCHED_NORMAL))
		return;

	update_curr(cfs_rq_of(se));
	if (pick_eevdf(cfs_rq_of(se)) == pse)
		goto preempt;
	return;

preempt:
	resched_curr(rq);
}

static void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, curr, UPDATE_TG);
	update_cfs_group(curr);
	/* Delivered by the high-resolution tick: the slice ended exactly. */
	if (queued) {
		lockdep_assert_rq_held(rq_of(cfs_rq));
		resched_curr(rq_of(cfs_rq));
	}
}

extern "C" void task_tick_fair(struct rq *, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;

	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);
	/* The misfit status matters only with CPUs of different capacity. */
}

extern "C" void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	struct sched_entity *se = &curr->se;

	if (unlikely(rq->nr_running == 1))
		return;

	clear_buddies(cfs_rq, se);
	update_rq_clock(rq);
	update_curr(cfs_rq);
	/* The coming schedule() need not update the clock again. */
	rq_clock_skip_update(rq);

	/* An eligible entity gives up the rest of its request. */
	if (entity_eligible(cfs_rq, se)) {
		se->vruntime = se->deadline;
		se->deadline += calc_delta_fair(se->slice, se);
		update_min_vruntime(cfs_rq);
	}
}

extern "C" bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;

	if (!se->on_rq)
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

extern "C" void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->cfs.nr_running == 1)
		return;
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		wakeup_preempt(rq, p, 0);
	}
}

extern "C" unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *p)
{
	if (!rq->cfs.load.weight)
		return 0;
	return static_cast<u32>(p->se.slice) / static_cast<u32>(TICK_NSEC);
}

/* ======================================================================
 * Task life-cycle hooks
 * ====================================================================== */

extern "C" void task_fork_fair(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct rq *rq = this_rq();
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);

	struct cfs_rq *cfs_rq = task_cfs_rq(current);
	if (cfs_rq->curr)
		update_curr(cfs_rq);
	place_entity(cfs_rq, se, ENQUEUE_INITIAL);
	rq_unlock(rq, &rf);
}

extern "C" void task_dead_fair(struct task_struct *p)
{
	remove_entity_load_avg(&p->se);
}

extern "C" void migrate_task_rq_fair(struct task_struct *p, int)
{
	struct sched_entity *se = &p->se;

	/* A queued task moved under both locks detaches at its dequeue. */
	if (!task_on_rq_migrating(p))
		remove_entity_load_avg(se);
	/* Not attached: its next enqueue attaches it to the new queue. */
	se->avg.last_update_time = 0;
}

static void propagate_entity_cfs_rq(struct sched_entity *se)
{
	list_add_leaf_cfs_rq(cfs_rq_of(se));
	se = se->parent;
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		list_add_leaf_cfs_rq(cfs_rq);
	}
}

static void detach_entity_cfs_rq(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	/* Never attached: a new task, or a wake-up still pending. */
	if (!se->avg.last_update_time)
		return;
	update_load_avg(cfs_rq, se, 0);
	detach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq);
	propagate_entity_cfs_rq(se);
}

static void attach_entity_cfs_rq(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	update_load_avg(cfs_rq, se, sched_feat(ATTACH_AGE_LOAD) ? 0 : SKIP_AGE_LOAD);
	attach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq);
	propagate_entity_cfs_rq(se);
}

extern "C" void switched_from_fair(struct rq *, struct task_struct *p)
{
	detach_entity_cfs_rq(&p->se);
}

extern "C" void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	attach_entity_cfs_rq(&p->se);
	if (task_on_rq_queued(p)) {
		/* It most likely came from the real-time class and must now
		 * compete. */
		if (task_current(rq, p))
			resched_curr(rq);
		else
			wakeup_preempt(rq, p, 0);
	}
}

extern "C" void task_change_group_fair(struct task_struct *p)
{
	/* A forked task not yet woken is neither attached nor detachable. */
	if (READ_ONCE(p->__state) == TASK_NEW)
		return;
	detach_entity_cfs_rq(&p->se);
	p->se.avg.last_update_time = 0;
	set_task_rq(p, task_cpu(p));
	attach_entity_cfs_rq(&p->se);
}

/* ======================================================================
 * Queues, knobs and start-up
 * ====================================================================== */

extern "C" void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	/* Starts just below the wrap so that wrap-around is exercised early. */
	u64_u32_store_copy(&cfs_rq->min_vruntime, &cfs_rq->min_vruntime_copy, static_cast<u64>(-(1LL << 20)));
	raw_spin_lock_init(&cfs_rq->removed.lock);
}

static unsigned int get_update_sysctl_factor(void)
{
	unsigned int cpus = min(num_online_cpus(), 8u);

	switch (sysctl_sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		return 1;
	case SCHED_TUNABLESCALING_LINEAR:
		return cpus;
	case SCHED_TUNABLESCALING_LOG:
	default:
		return 1 + static_cast<unsigned int>(31 - __builtin_clz(cpus));
	}
}

static void update_sysctl(void)
{
	unsigned int factor = get_update_sysctl_factor();
	sysctl_sched_base_slice = factor * normalized_sysctl_sched_base_slice;
}

extern "C" void sched_init_granularity(void)
{
	update_sysctl();
}

extern "C" int sched_update_scaling(void)
{
	unsigned int factor = get_update_sysctl_factor();
	normalized_sysctl_sched_base_slice = sysctl_sched_base_slice / factor;
	return 0;
}

extern "C" void rq_online_fair(struct rq *)
{
	update_sysctl();
}

extern "C" void rq_offline_fair(struct rq *)
{
	update_sysctl();
}

static int __init setup_sched_thermal_decay_shift(char *str)
{
	int _shift = 0;

	if (kstrtoint(str, 0, &_shift))
		pr_warn("Unable to set scheduler thermal pressure decay shift parameter\n");
	/* Nothing tracks thermal pressure here; the value is only kept. */
	sched_thermal_decay_shift = clamp(_shift, 0, 10);
	return 1;
}
__setup("sched_thermal_decay_shift=", setup_sched_thermal_decay_shift);

static int __init sched_fair_sysctl_init(void)
{
	/* CALL SITE: register_sysctl_init("kernel", sched_fair_sysctls) with the
	 * entry "sched_child_runs_first" (sysctl_sched_child_runs_first, 0644,
	 * proc_dointvec) once the /proc/sys tables exist. */
	return 0;
}
late_initcall(sched_fair_sysctl_init);

extern "C" void __init init_sched_fair_class(void)
{
	/* CALL SITE: the balancer's per-CPU masks and the SCHED softirq's
	 * handler, run_rebalance_domains, once load balancing exists. */
}
