/*
 * The EEVDF arithmetic of the fair class against exact arithmetic and a
 * brute-force model: weighted time, the floored average V, the lag limit,
 * placement keeping the lag, re-weighting, and the pick on seeded random
 * queues. The queues are private records; nothing here is scheduled.
 */
#include <vorix/ktest.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "../sched.h"

namespace {

/* A run queue of its own, clock marked as updated. */
struct test_rq {
	struct rq *rq;
	struct cfs_rq *cfs;

	test_rq()
	{
		rq = static_cast<struct rq *>(kzalloc(sizeof(*rq), GFP_KERNEL));
		if (!rq)
			return;
		rq->clock_update_flags = RQCF_UPDATED;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		cfs = &rq->cfs;
		init_cfs_rq(cfs);
		cfs->rq = rq;
	}
	~test_rq() { kfree(rq); }
	test_rq(const test_rq &) = delete;
	test_rq &operator=(const test_rq &) = delete;
};

void init_se(struct sched_entity *se, struct cfs_rq *cfs, unsigned long weight)
{
	memset(se, 0, sizeof(*se));
	se->load.weight = weight;
	se->cfs_rq = cfs;
	RB_CLEAR_NODE(&se->run_node);
	INIT_LIST_HEAD(&se->group_node);
	se->slice = sysctl_sched_base_slice;
}

/* Queues se at key (relative to the queue's floor) as a tree entity. */
void add_at(struct cfs_rq *cfs, struct sched_entity *se, s64 key, u64 deadline_off)
{
	se->vruntime = cfs->min_vruntime + static_cast<u64>(key);
	se->deadline = se->vruntime + deadline_off;
	se->on_rq = 1;
	__enqueue_entity(cfs, se);
	cfs->load.weight += se->load.weight;
	cfs->nr_running++;
}

void remove(struct cfs_rq *cfs, struct sched_entity *se)
{
	__dequeue_entity(cfs, se);
	cfs->load.weight -= se->load.weight;
	cfs->nr_running--;
	se->on_rq = 0;
}

void calc_delta_fair_matches_the_fixed_point_rule(ktest *t)
{
	/* Expected values from the rule itself, worked out off-line: the
	 * inverse computed as (2^32 - 1) / weight, or the stored table one. */
	static const struct {
		u64 delta;
		unsigned long weight;
		u32 inv;
		u64 want;
	} cases[] = {
		{1400000, 1024, 0, 1400000},
		{1000, 2048, 0, 499},
		{10000000, 335, 0, 30567162},
		{10000000, 335, 12820798, 30567164},
		{1000000000000ULL, 15, 0, 68266666650772ULL},
		{1000000000000ULL, 15, 286331153, 68266666650772ULL},
		{1000000000000ULL, 88761, 48388, 11536598205ULL},
		{1099511640121ULL, 1277, 3363326, 881675740843ULL},
		{1099511640121ULL, 1277, 0, 881675478699ULL},
		{987654321, 820, 5237765, 1233363445},
		{123456789, 3, 0, 42139917302ULL},
		{1000000000000ULL, 3, 0x55555555, 341333333253860ULL},
		{1, 15, 0, 68},
		{0, 335, 0, 0},
	};
	struct sched_entity se;

	for (const auto &c : cases) {
		init_se(&se, nullptr, c.weight);
		se.load.inv_weight = c.inv;
		u64 got = calc_delta_fair(c.delta, &se);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "delta %llu weight %lu inv %u: %llu, want %llu", c.delta,
				   c.weight, c.inv, got, c.want);
		/* Within a part in a million of the exact quotient. */
		u64 exact = div64_u64(c.delta * 1024, c.weight);
		u64 diff = got > exact ? got - exact : exact - got;
		KEXPECT_LE(t, diff, exact / 1000000 + 2);
	}
}

void average_is_floored_and_eligibility_exact(ktest *t)
{
	test_rq q;
	KASSERT_TRUE(t, q.rq != nullptr);
	struct sched_entity a, b, c;

	/* An empty queue's V is its floor. */
	KEXPECT_EQ(t, avg_vruntime(q.cfs), q.cfs->min_vruntime);

	init_se(&a, q.cfs, 1024);
	init_se(&b, q.cfs, 1024);
	add_at(q.cfs, &a, -3, 100);
	add_at(q.cfs, &b, 0, 200);
	/* (-3 + 0) / 2 floored is -2, not -1. */
	KEXPECT_EQ(t, static_cast<s64>(avg_vruntime(q.cfs) - q.cfs->min_vruntime), -2);
	KEXPECT_TRUE(t, entity_eligible(q.cfs, &a));
	/* Key 0 against an exact average of -1.5: not eligible, though the
	 * truncated quotient -1 would say so... */
	KEXPECT_FALSE(t, entity_eligible(q.cfs, &b));

	/* A current entity counts in V and alone is always eligible. */
	remove(q.cfs, &a);
	remove(q.cfs, &b);
	init_se(&c, q.cfs, 3121);
	c.vruntime = q.cfs->min_vruntime + 5000;
	c.on_rq = 1;
	q.cfs->curr = &c;
	KEXPECT_EQ(t, avg_vruntime(q.cfs), c.vruntime);
	KEXPECT_TRUE(t, entity_eligible(q.cfs, &c));
	q.cfs->curr = nullptr;
}

void lag_is_limited_to_twice_the_slice_or_a_tick(ktest *t)
{
	static const struct {
		unsigned long weight;
		u64 slice;
		s64 lag;
		s64 want;
	} cases[] = {
		/* 2 x 1.4 ms is below a tick: 10 ms dominates. */
		{1024, 1400000, 50000000, 10000000},
		{1024, 1400000, -50000000, -10000000},
		{1024, 1400000, 4000000, 4000000},
		/* 2 x 7 ms is above a tick. */
		{1024, 7000000, 20000000, 14000000},
		/* The limit is in the entity's virtual time: 10 ms x 1024 / w. */
		{2048, 700000, 9000000, 4999997},
		{335, 700000, -90000000, -30567162},
	};
	struct sched_entity se;

	for (const auto &c : cases) {
		init_se(&se, nullptr, c.weight);
		se.slice = c.slice;
		se.vruntime = 1000000000;
		KEXPECT_EQ(t, entity_lag(se.vruntime + static_cast<u64>(c.lag), &se), c.want);
	}
}

void placement_keeps_the_saved_lag(ktest *t)
{
	test_rq q;
	KASSERT_TRUE(t, q.rq != nullptr);
	u64 vslice_1024 = sysctl_sched_base_slice;
	struct sched_entity a, b, n;

	/* Alone: no lag, deadline a request away; a new task's is half that. */
	init_se(&n, q.cfs, 1024);
	n.vlag = 12345;
	place_entity(q.cfs, &n, 0);
	KEXPECT_EQ(t, n.vruntime, q.cfs->min_vruntime);
	KEXPECT_EQ(t, n.deadline, n.vruntime + vslice_1024);
	place_entity(q.cfs, &n, ENQUEUE_INITIAL);
	KEXPECT_EQ(t, n.deadline, n.vruntime + vslice_1024 / 2);

	/* With others queued, the lag measured right after joining is the
	 * lag saved: keys 0 and 2000 give V = +1000; lag 3000 places the
	 * newcomer at V - 3000 x 3072 / 2048. */
	init_se(&a, q.cfs, 1024);
	init_se(&b, q.cfs, 1024);
	add_at(q.cfs, &a, 0, 5000);
	add_at(q.cfs, &b, 2000, 6000);
	init_se(&n, q.cfs, 1024);
	n.vlag = 3000;
	place_entity(q.cfs, &n, 0);
	KEXPECT_EQ(t, static_cast<s64>(n.vruntime - q.cfs->min_vruntime), 1000 - 4500);
	add_at(q.cfs, &n, static_cast<s64>(n.vruntime - q.cfs->min_vruntime), vslice_1024);
	KEXPECT_EQ(t, entity_lag(avg_vruntime(q.cfs), &n), 3000);
	remove(q.cfs, &n);

	/* The same property for random weights and lags (within rounding). */
	struct ktest_rng rng = {0x5eed1234};
	for (int i = 0; i < 100; i++) {
		init_se(&n, q.cfs, static_cast<unsigned long>(sched_prio_to_weight[rng.below(40)]));
		n.vlag = static_cast<s64>(rng.below(2000000)) - 1000000;
		n.slice = sysctl_sched_base_slice;
		s64 saved = entity_lag(n.vruntime + static_cast<u64>(n.vlag), &n); /* within the limit */
		n.vlag = saved;
		place_entity(q.cfs, &n, 0);
		add_at(q.cfs, &n, static_cast<s64>(n.vruntime - q.cfs->min_vruntime), n.deadline - n.vruntime);
		s64 got = entity_lag(avg_vruntime(q.cfs), &n);
		s64 diff = got - saved;
		if (diff < -2 || diff > 2)
			ktest_fail(t, __FILE__, __LINE__, "weight %lu: lag %lld after joining, %lld saved",
				   n.load.weight, got, saved);
		remove(q.cfs, &n);
	}
	remove(q.cfs, &a);
	remove(q.cfs, &b);
}

/* The sums the queue keeps, recomputed from its tree. */
void check_sums(ktest *t, struct cfs_rq *cfs)
{
	s64 sum = 0;
	u64 load = 0;
	for (struct rb_node *n = rb_first(&cfs->tasks_timeline.rb_root); n; n = rb_next(n)) {
		struct sched_entity *se = rb_entry(n, struct sched_entity, run_node);
		sum += static_cast<s64>(se->vruntime - cfs->min_vruntime) * static_cast<s64>(se->load.weight);
		load += se->load.weight;
	}
	KEXPECT_EQ(t, cfs->avg_vruntime, sum);
	KEXPECT_EQ(t, cfs->avg_load, load);
}

void reweight_scales_lag_and_deadline_distance(ktest *t)
{
	test_rq q;
	KASSERT_TRUE(t, q.rq != nullptr);
	struct sched_entity a, b, c;

	init_se(&a, q.cfs, 1024);
	init_se(&b, q.cfs, 3121);
	init_se(&c, q.cfs, 335);
	add_at(q.cfs, &a, -400000, 900000);
	add_at(q.cfs, &b, 100000, 300000);
	add_at(q.cfs, &c, 700000, 2100000);

	static const unsigned long weights[] = {88761, 15, 1024, 335, 3};
	for (unsigned long w : weights) {
		u64 V = avg_vruntime(q.cfs);
		unsigned long old = a.load.weight;
		s64 lag = entity_lag(V, &a);
		s64 dist = static_cast<s64>(a.deadline - V);
		s64 want_lag = (lag * static_cast<s64>(old)) / static_cast<s64>(w);
		s64 want_dist = (dist * static_cast<s64>(old)) / static_cast<s64>(w);

		reweight_entity(q.cfs, &a, w);
		KEXPECT_EQ(t, a.load.weight, w);
		KEXPECT_EQ(t, static_cast<s64>(V - a.vruntime), want_lag);
		KEXPECT_EQ(t, static_cast<s64>(a.deadline - V), want_dist);
		KEXPECT_EQ(t, q.cfs->load.weight, w + 3121 + 335);
		check_sums(t, q.cfs);
	}

	/* Off the queue only the saved lag scales. */
	remove(q.cfs, &a);
	a.vlag = 1000000;
	unsigned long old = a.load.weight;
	reweight_entity(q.cfs, &a, 2048);
	KEXPECT_EQ(t, a.vlag, 1000000 * static_cast<s64>(old) / 2048);
	remove(q.cfs, &b);
	remove(q.cfs, &c);
}

/* The brute-force pick: the earliest deadline among the eligible. */
struct sched_entity *model_pick(struct cfs_rq *cfs, struct sched_entity **es, int n, struct sched_entity *curr)
{
	s64 avg = 0, load = 0;
	for (int i = 0; i < n; i++) {
		avg += static_cast<s64>(es[i]->vruntime - cfs->min_vruntime) * static_cast<s64>(es[i]->load.weight);
		load += static_cast<s64>(es[i]->load.weight);
	}
	if (curr) {
		avg += static_cast<s64>(curr->vruntime - cfs->min_vruntime) * static_cast<s64>(curr->load.weight);
		load += static_cast<s64>(curr->load.weight);
	}
	auto eligible = [&](struct sched_entity *se) {
		return avg >= static_cast<s64>(se->vruntime - cfs->min_vruntime) * load;
	};
	if (curr && !eligible(curr))
		curr = nullptr;
	if (sched_feat(RUN_TO_PARITY) && curr && curr->vlag == static_cast<s64>(curr->deadline))
		return curr;
	struct sched_entity *best = curr;
	for (int i = 0; i < n; i++) {
		if (!eligible(es[i]))
			continue;
		if (!best || static_cast<s64>(es[i]->deadline - best->deadline) < 0)
			best = es[i];
	}
	return best;
}

/* Each node's min_deadline is the earliest deadline of its subtree. */
u64 check_min_deadline(ktest *t, struct rb_node *node, bool *ok)
{
	struct sched_entity *se = rb_entry(node, struct sched_entity, run_node);
	u64 m = se->deadline;
	if (node->rb_left) {
		u64 l = check_min_deadline(t, node->rb_left, ok);
		if (static_cast<s64>(l - m) < 0)
			m = l;
	}
	if (node->rb_right) {
		u64 r = check_min_deadline(t, node->rb_right, ok);
		if (static_cast<s64>(r - m) < 0)
			m = r;
	}
	if (m != se->min_deadline)
		*ok = false;
	return m;
}

void pick_matches_a_brute_force_model_on_random_queues(ktest *t)
{
	constexpr int N = 48;
	test_rq q;
	KASSERT_TRUE(t, q.rq != nullptr);
	struct sched_entity *es = static_cast<struct sched_entity *>(kcalloc(N, sizeof(*es), GFP_KERNEL));
	KASSERT_TRUE(t, es != nullptr);
	struct sched_entity *in[N];
	unsigned int saved = sysctl_sched_features;
	struct ktest_rng rng = {0x0eed5eed};
	int mismatches = 0;

	for (int round = 0; round < 300; round++) {
		/* Run to parity on for half the rounds. */
		if (round & 1)
			sysctl_sched_features = saved & ~(1u << __SCHED_FEAT_RUN_TO_PARITY);
		else
			sysctl_sched_features = saved | (1u << __SCHED_FEAT_RUN_TO_PARITY);

		int n = 1 + static_cast<int>(rng.below(N - 1));
		int queued = 0;
		for (int i = 0; i < n; i++) {
			init_se(&es[i], q.cfs, static_cast<unsigned long>(sched_prio_to_weight[rng.below(40)]));
			s64 key = static_cast<s64>(rng.below(20000000)) - 10000000;
			/* Distinct deadlines: the model and the tree agree on ties. */
			u64 off = 1 + rng.below(30000000) * 64 + static_cast<u64>(i);
			add_at(q.cfs, &es[i], key, off);
			in[queued++] = &es[i];
		}
		/* Take some out again: removals rebalance the tree too. */
		for (int i = 0; i < queued; i++) {
			if (rng.below(4) == 0) {
				remove(q.cfs, in[i]);
				in[i] = in[--queued];
				i--;
			}
		}
		/* Sometimes one of them runs: it leaves the tree, still counted. */
		struct sched_entity *curr = nullptr;
		if (queued && rng.below(2)) {
			int k = static_cast<int>(rng.below(static_cast<u32>(queued)));
			curr = in[k];
			__dequeue_entity(q.cfs, curr);
			in[k] = in[--queued];
			curr->vlag = rng.below(2) ? static_cast<s64>(curr->deadline) : 0;
			q.cfs->curr = curr;
		}

		bool ok = true;
		if (q.cfs->tasks_timeline.rb_root.rb_node)
			check_min_deadline(t, q.cfs->tasks_timeline.rb_root.rb_node, &ok);
		KEXPECT_TRUE(t, ok);
		check_sums(t, q.cfs);

		struct sched_entity *want = model_pick(q.cfs, in, queued, curr);
		struct sched_entity *got = pick_eevdf(q.cfs);
		if (got != want && mismatches++ < 5)
			ktest_fail(t, __FILE__, __LINE__, "round %d: picked %p, the model %p", round, got, want);

		if (curr) {
			q.cfs->curr = nullptr;
			__enqueue_entity(q.cfs, curr);
			in[queued++] = curr;
		}
		for (int i = 0; i < queued; i++)
			remove(q.cfs, in[i]);
		KEXPECT_TRUE(t, RB_EMPTY_ROOT(&q.cfs->tasks_timeline.rb_root));
	}
	sysctl_sched_features = saved;
	KEXPECT_EQ(t, mismatches, 0);
	kfree(es);
}

void an_ineligible_current_entity_is_not_picked(ktest *t)
{
	test_rq q;
	KASSERT_TRUE(t, q.rq != nullptr);
	struct sched_entity a, cur;

	init_se(&a, q.cfs, 1024);
	init_se(&cur, q.cfs, 1024);
	add_at(q.cfs, &a, -2000, 900000);
	/* Far ahead, with an earlier deadline and the run-to-parity mark. */
	cur.vruntime = q.cfs->min_vruntime + 5000000;
	cur.deadline = cur.vruntime - 4200000;
	cur.vlag = static_cast<s64>(cur.deadline);
	cur.on_rq = 1;
	q.cfs->curr = &cur;
	KEXPECT_EQ(t, pick_eevdf(q.cfs), &a);

	/* Eligible again (level with the other), it keeps the CPU under
	 * run-to-parity even against an earlier deadline in the tree. */
	cur.vruntime = q.cfs->min_vruntime - 2000;
	cur.deadline = cur.vruntime + 2000000;
	cur.vlag = static_cast<s64>(cur.deadline);
	unsigned int saved = sysctl_sched_features;
	sysctl_sched_features = saved | (1u << __SCHED_FEAT_RUN_TO_PARITY);
	KEXPECT_EQ(t, pick_eevdf(q.cfs), &cur);
	sysctl_sched_features = saved & ~(1u << __SCHED_FEAT_RUN_TO_PARITY);
	KEXPECT_EQ(t, pick_eevdf(q.cfs), &a);
	sysctl_sched_features = saved;
	q.cfs->curr = nullptr;
	remove(q.cfs, &a);
}

void min_vruntime_never_moves_back(ktest *t)
{
	test_rq q;
	KASSERT_TRUE(t, q.rq != nullptr);
	struct sched_entity a;
	u64 floor0 = q.cfs->min_vruntime;

	init_se(&a, q.cfs, 1024);
	add_at(q.cfs, &a, 500000, 100);
	update_min_vruntime(q.cfs);
	KEXPECT_EQ(t, q.cfs->min_vruntime, floor0 + 500000);
	KEXPECT_EQ(t, q.cfs->min_vruntime_copy, q.cfs->min_vruntime);
	/* The key sum moved with the floor. */
	check_sums(t, q.cfs);
	remove(q.cfs, &a);

	add_at(q.cfs, &a, -300000, 100);
	update_min_vruntime(q.cfs);
	KEXPECT_EQ(t, q.cfs->min_vruntime, floor0 + 500000);
	remove(q.cfs, &a);
}

const ktest_case cases[] = {
	KTEST_CASE(calc_delta_fair_matches_the_fixed_point_rule),
	KTEST_CASE(average_is_floored_and_eligibility_exact),
	KTEST_CASE(lag_is_limited_to_twice_the_slice_or_a_tick),
	KTEST_CASE(placement_keeps_the_saved_lag),
	KTEST_CASE(reweight_scales_lag_and_deadline_distance),
	KTEST_CASE(pick_matches_a_brute_force_model_on_random_queues),
	KTEST_CASE(an_ineligible_current_entity_is_not_picked),
	KTEST_CASE(min_vruntime_never_moves_back),
	{},
};

} // namespace

KTEST_SUITE(eevdf, KTEST_LATE, cases);
