/*
 * Per-entity load tracking: the decay table and its limits, updates shorter
 * than a unit, a clock that goes back, the series' bound and its decay to
 * zero, attaching, a new task's first utilisation, and the utilisation
 * estimate's margins. The records are private; nothing is scheduled.
 */
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "../pelt.h"
#include "../sched.h"

namespace {

constexpr u64 PERIOD_NS = 1024ULL * 1024; /* one period of 1024 units of 1024 ns */

void decay_table_and_limits(ktest *t)
{
	KEXPECT_EQ(t, runnable_avg_yN_inv[0], 4294967295u);
	KEXPECT_EQ(t, runnable_avg_yN_inv[1], 4202935002u);
	KEXPECT_EQ(t, runnable_avg_yN_inv[16], 3037000499u);
	KEXPECT_EQ(t, runnable_avg_yN_inv[31], 2194507416u);
	/* Halved every 32 periods. */
	KEXPECT_EQ(t, decay_load(47742, 32), 23870ull);
	KEXPECT_EQ(t, decay_load(1000, 1), 978ull);
	KEXPECT_EQ(t, decay_load(1000, 0), 999ull);
	KEXPECT_EQ(t, decay_load(~0ULL, 2015), 1ull);
	KEXPECT_EQ(t, decay_load(~0ULL, 2017), 0ull);
}

void short_and_backward_updates_change_nothing_but_the_stamp(ktest *t)
{
	struct sched_avg sa = {};
	sa.last_update_time = 1000000;
	sa.load_sum = 5000;
	sa.period_contrib = 100;

	/* Less than one unit: nothing at all. */
	KEXPECT_EQ(t, ___update_load_sum(1000000 + 1023, &sa, 1, 1, 1), 0);
	KEXPECT_EQ(t, sa.last_update_time, 1000000ull);
	KEXPECT_EQ(t, sa.load_sum, 5000ull);

	/* Within the open period: sums grow, no period crossed. */
	KEXPECT_EQ(t, ___update_load_sum(1000000 + 10 * 1024 + 500, &sa, 1, 1, 1), 0);
	KEXPECT_EQ(t, sa.last_update_time, 1000000ull + 10 * 1024);
	KEXPECT_EQ(t, sa.load_sum, 5010ull);
	KEXPECT_EQ(t, sa.period_contrib, 110u);
	KEXPECT_EQ(t, sa.util_sum, 10u << 10);

	/* Backwards: the window restarts at the new time, nothing else. */
	KEXPECT_EQ(t, ___update_load_sum(500000, &sa, 1, 1, 1), 0);
	KEXPECT_EQ(t, sa.last_update_time, 500000ull);
	KEXPECT_EQ(t, sa.load_sum, 5010ull);
}

void always_running_converges_and_idle_decays_to_zero(ktest *t)
{
	struct sched_avg sa = {};
	u64 now = 0;

	/* 4000 periods running: at the series' bound. */
	for (int i = 0; i < 4000; i++) {
		now += PERIOD_NS;
		if (___update_load_sum(now, &sa, 1, 1, 1))
			___update_load_avg(&sa, 1024);
	}
	/* Just past a period boundary the sum has been decayed once more. */
	KEXPECT_GE(t, sa.load_sum, static_cast<u64>(LOAD_AVG_MAX - 1024 - 32));
	KEXPECT_LE(t, sa.load_sum, static_cast<u64>(LOAD_AVG_MAX));
	KEXPECT_GE(t, sa.util_avg, 1000ul);
	KEXPECT_LE(t, sa.util_avg, 1024ul);
	KEXPECT_GE(t, sa.load_avg, 1000ul);

	/* Idle for more than 2016 periods in one step: everything is gone. */
	now += 2017 * PERIOD_NS;
	KEXPECT_EQ(t, ___update_load_sum(now, &sa, 0, 0, 0), 1);
	___update_load_avg(&sa, 1024);
	KEXPECT_EQ(t, sa.load_sum, 0ull);
	KEXPECT_EQ(t, sa.runnable_sum, 0ull);
	KEXPECT_EQ(t, sa.util_sum, 0u);
	KEXPECT_EQ(t, sa.util_avg, 0ul);
}

/* A root queue on a private run queue. */
struct test_queue {
	struct rq *rq;
	test_queue()
	{
		rq = static_cast<struct rq *>(kzalloc(sizeof(*rq), GFP_KERNEL));
		if (!rq)
			return;
		rq->clock_update_flags = RQCF_UPDATED;
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
	}
	~test_queue() { kfree(rq); }
	test_queue(const test_queue &) = delete;
	test_queue &operator=(const test_queue &) = delete;
};

void attach_aligns_windows_and_floors_the_load_sum(ktest *t)
{
	test_queue q;
	KASSERT_TRUE(t, q.rq != nullptr);
	struct cfs_rq *cfs = &q.rq->cfs;
	struct sched_entity se = {};

	cfs->avg.last_update_time = 7 * 1024 * 1024;
	cfs->avg.period_contrib = 300;
	se.load.weight = 1024;
	se.avg.load_avg = 200;
	se.avg.util_avg = 150;
	se.avg.runnable_avg = 180;
	attach_entity_load_avg(cfs, &se);

	u32 divider = PELT_MIN_DIVIDER + 300;
	KEXPECT_EQ(t, se.avg.last_update_time, cfs->avg.last_update_time);
	KEXPECT_EQ(t, se.avg.period_contrib, 300u);
	KEXPECT_EQ(t, se.avg.util_sum, 150 * divider);
	KEXPECT_EQ(t, se.avg.load_sum, static_cast<u64>(200) * divider / 1024);
	KEXPECT_EQ(t, cfs->avg.load_avg, 200ul);
	KEXPECT_EQ(t, cfs->avg.util_avg, 150ul);
	KEXPECT_EQ(t, cfs->avg.runnable_avg, 180ul);
	KEXPECT_EQ(t, cfs->prop_runnable_sum, static_cast<long>(se.avg.load_sum));

	/* Detaching takes it all back, and never below zero. */
	detach_entity_load_avg(cfs, &se);
	KEXPECT_EQ(t, cfs->avg.load_avg, 0ul);
	KEXPECT_EQ(t, cfs->avg.util_avg, 0ul);
	KEXPECT_EQ(t, cfs->avg.util_sum, 0u);
	detach_entity_load_avg(cfs, &se);
	KEXPECT_EQ(t, cfs->avg.util_avg, 0ul);
	KEXPECT_EQ(t, cfs->avg.load_sum, 0ull);

	/* An average times the divider not above the weight: load_sum 1. */
	struct sched_entity tiny = {};
	tiny.load.weight = 88761;
	tiny.avg.load_avg = 1;
	attach_entity_load_avg(cfs, &tiny);
	KEXPECT_EQ(t, tiny.avg.load_sum, 1ull);
}

void a_new_task_starts_with_half_the_spare_utilisation(ktest *t)
{
	static const struct {
		unsigned long queue_util;
		unsigned long queue_load;
		unsigned long want;
	} cases[] = {
		{0, 0, 512},        /* an idle CPU: half of it */
		{1023, 1024, 0},    /* nothing to spare */
		{1024, 1024, 0},
		{400, 1024, 312},   /* the queue's share for its weight, capped */
		{400, 3071, 133},   /* 400 x 1024 / 3072 */
	};
	test_queue q;
	KASSERT_TRUE(t, q.rq != nullptr);
	struct task_struct *p = static_cast<struct task_struct *>(kzalloc(sizeof(*p), GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);

	struct cfs_rq *cfs = &q.rq->cfs;
	for (const auto &c : cases) {
		memset(&p->se.avg, 0, sizeof(p->se.avg));
		p->sched_class = &fair_sched_class;
		p->se.load.weight = 1024;
		p->se.cfs_rq = cfs;
		cfs->avg.util_avg = c.queue_util;
		cfs->avg.load_avg = c.queue_load;
		post_init_entity_util_avg(p);
		KEXPECT_EQ(t, p->se.avg.util_avg, c.want);
		KEXPECT_EQ(t, p->se.avg.runnable_avg, c.want);
	}
	kfree(p);
}

void utilisation_estimate_margins(ktest *t)
{
	static const struct {
		const char *what;
		bool fastup;
		unsigned int enqueued, ewma; /* before */
		unsigned long util, runnable;
		bool sleep;
		unsigned int want_enqueued, want_ewma; /* want_enqueued without the flag */
		bool stored;
	} cases[] = {
		{"within the margin of both: not stored", true, 300, 300, 295, 295, true, 300, 300, false},
		{"within ewma's margin but a new enqueued value", true, 320, 300, 295, 295, true, 295, 300, true},
		{"an increase with fast-up: at once", true, 100, 100, 500, 500, true, 500, 500, true},
		{"an increase without fast-up: a quarter", false, 100, 100, 500, 500, true, 500, 200, true},
		{"a decrease moves a quarter of the way", true, 800, 800, 400, 400, true, 400, 700, true},
		{"over a whole CPU: no update", false, 800, 800, 1100, 1100, true, 800, 800, false},
		{"waiting to run does not lower it", true, 800, 800, 400, 700, true, 400, 800, true},
		{"no sleep: no update", true, 800, 800, 400, 400, false, 800, 800, false},
	};
	unsigned int saved = sysctl_sched_features;
	struct task_struct *p = static_cast<struct task_struct *>(kzalloc(sizeof(*p), GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);

	for (const auto &c : cases) {
		sysctl_sched_features = saved | (1u << __SCHED_FEAT_UTIL_EST);
		if (c.fastup)
			sysctl_sched_features |= 1u << __SCHED_FEAT_UTIL_EST_FASTUP;
		else
			sysctl_sched_features &= ~(1u << __SCHED_FEAT_UTIL_EST_FASTUP);
		p->se.avg.util_est.enqueued = c.enqueued;
		p->se.avg.util_est.ewma = c.ewma;
		p->se.avg.util_avg = c.util;
		p->se.avg.runnable_avg = c.runnable;
		util_est_update(nullptr, p, c.sleep);
		unsigned int enq = p->se.avg.util_est.enqueued;
		bool stored = enq & UTIL_AVG_UNCHANGED;
		if ((enq & ~UTIL_AVG_UNCHANGED) != c.want_enqueued || p->se.avg.util_est.ewma != c.want_ewma ||
		    stored != c.stored)
			ktest_fail(t, __FILE__, __LINE__, "%s: enqueued %#x ewma %u", c.what, enq,
				   p->se.avg.util_est.ewma);
	}
	/* An estimate marked unchanged is not updated until util_avg moves. */
	p->se.avg.util_est.enqueued = 200 | UTIL_AVG_UNCHANGED;
	p->se.avg.util_est.ewma = 200;
	p->se.avg.util_avg = 900;
	util_est_update(nullptr, p, true);
	KEXPECT_EQ(t, p->se.avg.util_est.ewma, 200u);
	sysctl_sched_features = saved;
	kfree(p);
}

const ktest_case cases[] = {
	KTEST_CASE(decay_table_and_limits),
	KTEST_CASE(short_and_backward_updates_change_nothing_but_the_stamp),
	KTEST_CASE(always_running_converges_and_idle_decays_to_zero),
	KTEST_CASE(attach_aligns_windows_and_floors_the_load_sum),
	KTEST_CASE(a_new_task_starts_with_half_the_spare_utilisation),
	KTEST_CASE(utilisation_estimate_margins),
	{},
};

} // namespace

KTEST_SUITE(pelt, KTEST_LATE, cases);
