/*
 * Tasklets: one run per scheduling however often it was scheduled, a run
 * more when the function schedules itself, a disabled tasklet kept queued,
 * and tasklet_kill waiting for a scheduled tasklet, for both the normal and
 * the high-priority list and both function forms.
 */
#include <vorix/completion.h>
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/smp.h>

namespace {

/* One tasklet under test with what its runs saw. */
struct probe {
	struct tasklet_struct t;
	unsigned int runs;
	unsigned int reschedule_until; /* the function schedules itself until this many runs */
	bool hi;
	bool in_softirq;     /* every run was in softirq context */
	bool run_bit_held;   /* every run saw its RUN bit set and SCHED clear */
	struct completion done; /* completed at reschedule_until (or the first run) */
};

void probe_body(struct probe *p)
{
	p->runs++;
	if (!in_serving_softirq())
		p->in_softirq = false;
	if (!test_bit(TASKLET_STATE_RUN, &p->t.state) || test_bit(TASKLET_STATE_SCHED, &p->t.state))
		p->run_bit_held = false;
	if (p->runs < p->reschedule_until) {
		if (p->hi)
			tasklet_hi_schedule(&p->t);
		else
			tasklet_schedule(&p->t);
		return;
	}
	complete(&p->done);
}

void probe_callback(struct tasklet_struct *t)
{
	probe_body(container_of(t, struct probe, t));
}

void probe_func(unsigned long data)
{
	probe_body(reinterpret_cast<struct probe *>(data));
}

/* The four ways to set up and schedule a tasklet. */
struct variant {
	const char *name;
	bool hi;
	bool callback;
};

constexpr variant variants[] = {
	{"normal callback", false, true},
	{"normal func", false, false},
	{"high callback", true, true},
	{"high func", true, false},
};

void probe_init(struct probe *p, const variant &v)
{
	p->runs = 0;
	p->reschedule_until = 0;
	p->hi = v.hi;
	p->in_softirq = true;
	p->run_bit_held = true;
	init_completion(&p->done);
	if (v.callback)
		tasklet_setup(&p->t, probe_callback);
	else
		tasklet_init(&p->t, probe_func, reinterpret_cast<unsigned long>(p));
}

void probe_schedule(struct probe *p)
{
	if (p->hi)
		tasklet_hi_schedule(&p->t);
	else
		tasklet_schedule(&p->t);
}

void setup_sets_the_fields(ktest *t)
{
	struct probe p;

	probe_init(&p, variants[0]);
	KEXPECT_TRUE(t, p.t.use_callback);
	KEXPECT_EQ(t, reinterpret_cast<void *>(p.t.callback), reinterpret_cast<void *>(probe_callback));
	KEXPECT_EQ(t, p.t.data, 0ul);
	KEXPECT_EQ(t, p.t.state, 0ul);
	KEXPECT_EQ(t, atomic_read(&p.t.count), 0);

	probe_init(&p, variants[1]);
	KEXPECT_FALSE(t, p.t.use_callback);
	KEXPECT_EQ(t, reinterpret_cast<void *>(p.t.func), reinterpret_cast<void *>(probe_func));
	KEXPECT_EQ(t, p.t.data, reinterpret_cast<unsigned long>(&p));
}

void three_schedules_run_once(ktest *t)
{
	for (const variant &v : variants) {
		struct probe p;
		probe_init(&p, v);

		local_bh_disable();
		probe_schedule(&p);
		probe_schedule(&p);
		probe_schedule(&p);
		KEXPECT_EQ(t, p.runs, 0u);
		KEXPECT_TRUE(t, test_bit(TASKLET_STATE_SCHED, &p.t.state));
		local_bh_enable();

		KEXPECT_EQ(t, p.runs, 1u);
		KEXPECT_EQ(t, p.t.state, 0ul);
		KEXPECT_TRUE(t, p.in_softirq);
		KEXPECT_TRUE(t, p.run_bit_held);
		tasklet_kill(&p.t);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "variant: %s", v.name);
			return;
		}
	}
}

void a_self_scheduling_tasklet_runs_again(ktest *t)
{
	for (const variant &v : variants) {
		struct probe p;
		probe_init(&p, v);
		p.reschedule_until = 3;

		local_bh_disable();
		probe_schedule(&p);
		local_bh_enable();
		/* The later runs may be handed to ksoftirqd. */
		KASSERT_TRUE(t, wait_for_completion_timeout(&p.done, HZ) != 0);
		tasklet_kill(&p.t);
		KEXPECT_EQ(t, p.runs, 3u);
		KEXPECT_EQ(t, p.t.state, 0ul);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "variant: %s", v.name);
			return;
		}
	}
}

void a_disabled_tasklet_stays_queued_until_enabled(ktest *t)
{
	for (const variant &v : variants) {
		struct probe p;
		probe_init(&p, v);

		tasklet_disable(&p.t);
		local_bh_disable();
		probe_schedule(&p);
		local_bh_enable();
		/* Softirq passes have come and gone (and ksoftirqd keeps trying). */
		KEXPECT_EQ(t, p.runs, 0u);
		KEXPECT_TRUE(t, test_bit(TASKLET_STATE_SCHED, &p.t.state));
		KEXPECT_FALSE(t, test_bit(TASKLET_STATE_RUN, &p.t.state));

		tasklet_enable(&p.t);
		local_bh_disable();
		raise_softirq(v.hi ? HI_SOFTIRQ : TASKLET_SOFTIRQ);
		local_bh_enable();
		KASSERT_TRUE(t, wait_for_completion_timeout(&p.done, HZ) != 0);
		tasklet_kill(&p.t);
		KEXPECT_EQ(t, p.runs, 1u);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "variant: %s", v.name);
			return;
		}
	}
}

void kill_of_an_idle_tasklet_returns_at_once(ktest *t)
{
	struct probe p;
	probe_init(&p, variants[0]);

	tasklet_kill(&p.t);
	KEXPECT_EQ(t, p.t.state, 0ul);
	KEXPECT_EQ(t, p.runs, 0u);
}

void kill_of_a_scheduled_tasklet_waits_for_its_run(ktest *t)
{
	for (const variant &v : variants) {
		struct probe p;
		probe_init(&p, v);

		/* From a task: only ksoftirqd is woken, so the run comes while
		 * tasklet_kill sleeps. */
		probe_schedule(&p);
		tasklet_kill(&p.t);
		KEXPECT_EQ(t, p.runs, 1u);
		KEXPECT_EQ(t, p.t.state, 0ul);
		/* It stays unscheduled: nothing runs later. */
		local_bh_disable();
		raise_softirq(v.hi ? HI_SOFTIRQ : TASKLET_SOFTIRQ);
		local_bh_enable();
		KEXPECT_EQ(t, p.runs, 1u);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "variant: %s", v.name);
			return;
		}
	}
}

const ktest_case cases[] = {
	KTEST_CASE(setup_sets_the_fields),
	KTEST_CASE(three_schedules_run_once),
	KTEST_CASE(a_self_scheduling_tasklet_runs_again),
	KTEST_CASE(a_disabled_tasklet_stays_queued_until_enabled),
	KTEST_CASE(kill_of_an_idle_tasklet_returns_at_once),
	KTEST_CASE(kill_of_a_scheduled_tasklet_waits_for_its_run),
	{},
};

} // namespace

KTEST_SUITE(tasklet, KTEST_LATE, cases);
