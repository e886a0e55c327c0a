/*
 * Clock-event devices on private test devices (never registered, so the
 * tick keeps its own): programming with and without force, the retry of
 * a forced programming until the device takes it, state changes, and the
 * tick layer's choice between devices. The scheduler clock's gate.
 */
#include <vorix/clockchips.h>
#include <vorix/clocksource.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/sched/clock.h>
#include <vorix/smp.h>
#include <vorix/tick.h>
#include <vorix/timekeeping.h>

namespace {

/* A 100 MHz one-shot device whose set_next_event refuses a number of
 * times before it accepts. */
struct test_ced {
	struct clock_event_device dev;
	int refusals;      /* refuse this many more times; -1: always */
	int calls;
	unsigned long last_ticks;
};

int test_set_next_event(unsigned long ticks, struct clock_event_device *dev)
{
	struct test_ced *tc = container_of(dev, struct test_ced, dev);

	tc->calls++;
	tc->last_ticks = ticks;
	if (tc->refusals) {
		if (tc->refusals > 0)
			tc->refusals--;
		return -ETIME;
	}
	return 0;
}

void test_ced_init(struct test_ced *tc, unsigned int features)
{
	*tc = {};
	tc->dev.name = "ktest";
	tc->dev.features = features;
	tc->dev.set_next_event = test_set_next_event;
	tc->dev.irq = -1;
	tc->dev.cpumask = cpumask_of(0);
	tc->dev.min_delta_ticks = 0x300;
	tc->dev.max_delta_ticks = 0x7fffffff;
	clocks_calc_mult_shift(&tc->dev.mult, &tc->dev.shift, NSEC_PER_SEC, 100000000, 21);
	tc->dev.min_delta_ns = clockevent_delta2ns(tc->dev.min_delta_ticks, &tc->dev);
	tc->dev.max_delta_ns = 21474836451ULL;
	clockevents_switch_state(&tc->dev, CLOCK_EVT_STATE_ONESHOT);
}

void past_time_without_force_is_refused(ktest *t)
{
	struct test_ced tc;
	test_ced_init(&tc, CE_FEAT_ONESHOT);

	/* Now counts as past: the delay would be 0. */
	ktime_t past = ktime_get();
	KEXPECT_EQ(t, clockevents_program_event(&tc.dev, past, false), -ETIME);
	KEXPECT_EQ(t, tc.dev.next_event, past);
	KEXPECT_EQ(t, tc.calls, 0);
	KEXPECT_EQ(t, clockevents_program_event(&tc.dev, -5, true), -ETIME);
}

void future_time_is_programmed_in_ticks(ktest *t)
{
	struct test_ced tc;
	test_ced_init(&tc, CE_FEAT_ONESHOT);
	unsigned long flags;

	local_irq_save(flags);
	/* 100 ms (10,000,000 ticks): far enough that a host busy elsewhere
	 * cannot let the clock pass it between the two reads. */
	ktime_t expires = ktime_get() + 100000000;
	KEXPECT_EQ(t, clockevents_program_event(&tc.dev, expires, false), 0);
	local_irq_restore(flags);
	KEXPECT_EQ(t, tc.calls, 1);
	KEXPECT_LE(t, tc.last_ticks, 10000000ul);
	KEXPECT_GT(t, tc.last_ticks, 9000000ul);

	/* Beyond the longest delay: clamped to it. */
	KEXPECT_EQ(t, clockevents_program_event(&tc.dev, ktime_get() + 100LL * NSEC_PER_SEC, false), 0);
	KEXPECT_LE(t, tc.last_ticks, 0x7ffffffful);
	KEXPECT_GE(t, tc.last_ticks, 0x7fff0000ul);
}

/* A forced programming steps by the minimum delay and then lengthens the
 * delay until the device takes it: it never gives up while the device can
 * be programmed at all. */
void forced_programming_always_arms(ktest *t)
{
	static const struct {
		int refusals;
		unsigned long retries;
		u64 min_delay_multiple;
	} cases[] = {
		{0, 1, 1},
		{9, 10, 10},   /* ten minimum delays */
		{12, 13, 80},  /* past ten attempts the delay doubles: 20, 40, 80 */
		{25, 26, 655360},
	};
	for (const auto &c : cases) {
		struct test_ced tc;
		test_ced_init(&tc, CE_FEAT_ONESHOT);
		tc.refusals = c.refusals;

		ktime_t before = ktime_get();
		KEXPECT_EQ(t, clockevents_program_event(&tc.dev, before, true), 0);
		KEXPECT_EQ(t, tc.dev.retries, c.retries);
		KEXPECT_EQ(t, tc.calls, c.refusals + 1);
		/* The accepted delay, in minimum delays (7,680 ns). */
		u64 delay = static_cast<u64>(tc.last_ticks) * 10;
		KEXPECT_EQ(t, delay / tc.dev.min_delta_ns, c.min_delay_multiple);
		KEXPECT_GE(t, tc.dev.next_event, before + static_cast<ktime_t>(delay) - 1000000);
	}

	/* A device that refuses even its longest delay is given up loudly. */
	struct test_ced tc;
	test_ced_init(&tc, CE_FEAT_ONESHOT);
	tc.refusals = -1;
	KEXPECT_EQ(t, clockevents_program_event(&tc.dev, ktime_get(), true), -ETIME);
	KEXPECT_GT(t, tc.calls, 10);
	KEXPECT_EQ(t, tc.last_ticks, 0x7ffffffful);

	/* A refused future time falls back to the minimum delay too. */
	test_ced_init(&tc, CE_FEAT_ONESHOT);
	tc.refusals = 1;
	KEXPECT_EQ(t, clockevents_program_event(&tc.dev, ktime_get() + 10LL * NSEC_PER_SEC, true), 0);
	KEXPECT_EQ(t, tc.calls, 2);
	KEXPECT_EQ(t, tc.last_ticks * 10, tc.dev.min_delta_ns);
}

int periodic_calls;
int test_set_periodic(struct clock_event_device *)
{
	periodic_calls++;
	return 0;
}

void state_changes(ktest *t)
{
	struct test_ced tc;
	test_ced_init(&tc, CE_FEAT_ONESHOT | CE_FEAT_PERIODIC);
	tc.dev.set_state_periodic = test_set_periodic;

	/* One-shot-stopped needs an operation for it. */
	clockevents_switch_state(&tc.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	KEXPECT_TRUE(t, clockevent_state_oneshot(&tc.dev));

	periodic_calls = 0;
	clockevents_switch_state(&tc.dev, CLOCK_EVT_STATE_PERIODIC);
	KEXPECT_TRUE(t, clockevent_state_periodic(&tc.dev));
	KEXPECT_EQ(t, periodic_calls, 1);
	/* Already there: nothing is called again. */
	clockevents_switch_state(&tc.dev, CLOCK_EVT_STATE_PERIODIC);
	KEXPECT_EQ(t, periodic_calls, 1);
	/* From periodic, one-shot-stopped is refused with a warning. */
	clockevents_switch_state(&tc.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	KEXPECT_TRUE(t, clockevent_state_periodic(&tc.dev));

	/* A shut-down device takes no events. */
	clockevents_shutdown(&tc.dev);
	KEXPECT_TRUE(t, clockevent_state_shutdown(&tc.dev));
	KEXPECT_EQ(t, tc.dev.next_event, KTIME_MAX);
	KEXPECT_EQ(t, clockevents_program_event(&tc.dev, ktime_get() + 1000000, false), 0);
	KEXPECT_EQ(t, tc.calls, 0);

	/* Without a periodic mode, periodic is refused. */
	test_ced_init(&tc, CE_FEAT_ONESHOT);
	clockevents_switch_state(&tc.dev, CLOCK_EVT_STATE_PERIODIC);
	KEXPECT_TRUE(t, clockevent_state_oneshot(&tc.dev));

	/* A placeholder device changes state without operations. */
	test_ced_init(&tc, CE_FEAT_DUMMY);
	clockevents_switch_state(&tc.dev, CLOCK_EVT_STATE_PERIODIC);
	KEXPECT_TRUE(t, clockevent_state_periodic(&tc.dev));
}

void tick_device_choice(ktest *t)
{
	struct test_ced cur, other, no_oneshot;
	test_ced_init(&cur, CE_FEAT_ONESHOT);
	test_ced_init(&other, CE_FEAT_ONESHOT);
	test_ced_init(&no_oneshot, CE_FEAT_PERIODIC);
	cur.dev.rating = 300;
	other.dev.rating = 100;

	unsigned long flags;
	local_irq_save(flags);
	int cpu = smp_processor_id();
	cur.dev.cpumask = other.dev.cpumask = no_oneshot.dev.cpumask = cpumask_of(cpu);
	/* Equal masks: the rating decides. */
	KEXPECT_FALSE(t, tick_check_replacement(&cur.dev, &other.dev));
	other.dev.rating = 301;
	KEXPECT_TRUE(t, tick_check_replacement(&cur.dev, &other.dev));
	/* One-shot capability is never given up. */
	no_oneshot.dev.rating = 1000;
	KEXPECT_FALSE(t, tick_check_replacement(&cur.dev, &no_oneshot.dev));
	/* Nothing yet: any device of this CPU is taken. */
	KEXPECT_TRUE(t, tick_check_replacement(nullptr, &other.dev));
	/* A device that cannot serve this CPU is not. */
	other.dev.cpumask = cpumask_of(cpu ^ 1);
	KEXPECT_FALSE(t, tick_check_replacement(nullptr, &other.dev));
	local_irq_restore(flags);
}

void tick_device_of_own_cpu_wins(ktest *t)
{
	/* Only with two processor numbers can a mask be wider than one. */
	KTEST_SKIP_UNLESS(t, nr_cpu_ids > 1, "one possible processor: no mask is wider than its own");

	struct test_ced cur, wide, local_low;
	test_ced_init(&cur, CE_FEAT_ONESHOT);
	test_ced_init(&wide, CE_FEAT_ONESHOT);
	test_ced_init(&local_low, CE_FEAT_ONESHOT);
	cur.dev.rating = 300;
	wide.dev.rating = 1000;
	wide.dev.cpumask = cpu_all_mask;
	local_low.dev.rating = 100;

	unsigned long flags;
	local_irq_save(flags);
	int cpu = smp_processor_id();
	cur.dev.cpumask = local_low.dev.cpumask = cpumask_of(cpu);
	/* A wider device never displaces one of exactly this CPU ... */
	KEXPECT_FALSE(t, tick_check_replacement(&cur.dev, &wide.dev));
	/* ... which wins over a wider one even with a lower rating. */
	cur.dev.cpumask = cpu_all_mask;
	KEXPECT_TRUE(t, tick_check_replacement(&cur.dev, &local_low.dev));
	local_irq_restore(flags);
}

void scheduler_clock_runs_and_is_shared(ktest *t)
{
	u64 a = sched_clock();
	u64 c0 = sched_clock_cpu(0), c1 = sched_clock_cpu(1);
	u64 b = sched_clock();

	/* Started at boot: every CPU reads the same clock, without offset. */
	KEXPECT_GE(t, c0, a);
	KEXPECT_GE(t, c1, c0);
	KEXPECT_GE(t, b, c1);

	/* The latch readers see one consistent copy. */
	unsigned int seq;
	struct clock_read_data *rd;
	u64 ns;
	do {
		rd = sched_clock_read_begin(&seq);
		ns = rd->epoch_ns + (((rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask) * rd->mult >>
				     rd->shift);
	} while (sched_clock_read_retry(seq));
	KEXPECT_GE(t, ns, b);
	KEXPECT_GE(t, sched_clock(), ns);
}

const ktest_case cases[] = {
	KTEST_CASE(past_time_without_force_is_refused),
	KTEST_CASE(future_time_is_programmed_in_ticks),
	KTEST_CASE(forced_programming_always_arms),
	KTEST_CASE(state_changes),
	KTEST_CASE(tick_device_choice),
	KTEST_CASE(tick_device_of_own_cpu_wins),
	KTEST_CASE(scheduler_clock_runs_and_is_shared),
	{},
};

} // namespace

KTEST_SUITE(clockevents, KTEST_LATE, cases);
