/*
 * Timer tests: the wheel's filing against its geometry, expiry never
 * before the requested tick, the arming and deletion variants, sleeps, and
 * high-resolution timers with their clocks, slack, forwarding and restart.
 */
#include <asm/irq_regs.h>
#include <vorix/hrtimer.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>

#include "../tick-internal.h"

namespace {

/* Waits until `ticks` ticks have passed (the tick must be running). The
 * allowance, that time and half a second more, is for a host that stalls
 * QEMU, which moves the clock on before the tick that catches jiffies up
 * has been taken; two periods more give that tick its chance. */
bool wait_ticks(ktest *t, unsigned long ticks)
{
	unsigned long start = jiffies;

	return ktest_wait_within(t, static_cast<s64>(ticks + 52) * TICK_NSEC,
				 "a host stall outlasted the wait for the ticks",
				 [start, ticks] { return !time_before(jiffies, start + ticks); });
}

void wheel_index_follows_geometry(ktest *t)
{
	/* Expected buckets from the level table: level n holds deltas from
	 * 63 * 8^(n-1), granularity 8^n, one bucket past the expiry. */
	static const struct {
		unsigned long clk, delta;
		unsigned int idx;
		unsigned long bucket_expiry;
	} cases[] = {
		{1000, 0, 41, 1001},
		{1000, 62, 39, 1063},
		{1000, 63, 69, 1064},
		{1000, 503, 124, 1504},
		{1000, 504, 152, 1536},
		{1000, 4031, 143, 5056},
		{1000, 4032, 202, 5120},
		{1000, 32255, 193, 33280},
		{1000, 32256, 265, 36864},
		{1000, 258047, 256, 262144},
		{1000, 258048, 328, 262144},
		{1000, 2064383, 320, 2097152},
		{1000, 2064384, 392, 2097152},
		{1000, 16515071, 384, 16777216},
		{1000, 16515072, 456, 16777216},
		{1000, 132120575, 448, 134217728},
		/* At and beyond the cut-off: filed at the cap, about 15 days. */
		{1000, 132120576, 511, 132120576},
		{1000, 200000000, 511, 132120576},
		/* Already expired: the bucket processed next. */
		{1000, static_cast<unsigned long>(-10), 40, 1000},
		/* Across the 32-bit wrap. */
		{0xffffff00, 70, 105, 0xffffff48},
	};
	for (const auto &c : cases) {
		unsigned long bucket_expiry;
		KEXPECT_EQ(t, calc_wheel_index(c.clk + c.delta, c.clk, &bucket_expiry), c.idx);
		KEXPECT_EQ(t, bucket_expiry, c.bucket_expiry);
	}
}

void idle_timer_fn(struct timer_list *) {}

/* A far timer keeps the expiry it was asked for although it is filed at
 * the cap. */
void far_timer_keeps_requested_expiry(ktest *t)
{
	struct timer_list tm;
	unsigned long flags;

	timer_setup(&tm, idle_timer_fn, 0);
	local_irq_save(flags);
	unsigned long expires = jiffies + 200000000;
	KEXPECT_EQ(t, mod_timer(&tm, expires), 0);
	KEXPECT_EQ(t, tm.expires, expires);
	/* On the outermost level, whose buckets start at 448. */
	KEXPECT_GE(t, (tm.flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT, 448u);
	KEXPECT_TRUE(t, timer_pending(&tm));
	local_irq_restore(flags);
	KEXPECT_EQ(t, timer_delete_sync(&tm), 1);
	KEXPECT_FALSE(t, timer_pending(&tm));
}

struct fired_timer {
	struct timer_list timer;
	unsigned long fired_at;
	int order;
};

int fire_seq;

void record_fire(struct timer_list *tl)
{
	struct fired_timer *ft = from_timer(ft, tl, timer);
	ft->fired_at = jiffies;
	ft->order = ++fire_seq;
}

void timers_never_fire_early(ktest *t)
{
	static const unsigned long deltas[] = {0, 1, 2, 7, 62, 63, 64, 80, 120};
	struct fired_timer ft[ARRAY_SIZE(deltas)] = {};
	unsigned long base = jiffies;

	for (unsigned int i = 0; i < ARRAY_SIZE(deltas); i++) {
		timer_setup(&ft[i].timer, record_fire, 0);
		ft[i].timer.expires = base + deltas[i];
		add_timer(&ft[i].timer);
	}
	/* The last one may fire up to one level-1 granule (8 ticks) late. */
	if (!wait_ticks(t, 120 + 10)) {
		for (auto &f : ft)
			timer_delete_sync(&f.timer);
		return;
	}

	for (unsigned int i = 0; i < ARRAY_SIZE(deltas); i++) {
		KEXPECT_FALSE(t, timer_pending(&ft[i].timer));
		KEXPECT_NE(t, ft[i].order, 0);
		/* Strictly after the requested tick. How much later depends on
		 * the host's timing outside the instruction-counted runs. */
		KEXPECT_TRUE(t, time_after(ft[i].fired_at, ft[i].timer.expires));
		timer_delete_sync(&ft[i].timer);
	}
}

void past_expiry_runs_at_next_softirq(ktest *t)
{
	struct fired_timer ft = {};

	timer_setup(&ft.timer, record_fire, 0);
	ft.timer.expires = jiffies - 100;
	add_timer(&ft.timer);
	if (!wait_ticks(t, 3)) {
		timer_delete_sync(&ft.timer);
		return;
	}
	KEXPECT_NE(t, ft.order, 0);
	KEXPECT_FALSE(t, timer_pending(&ft.timer));
}

/* Two timers in one bucket run last-queued first; a higher level's bucket
 * runs before level 0's in the same pass. */
void expiry_order_within_a_pass(ktest *t)
{
	struct fired_timer a = {}, b = {}, c = {};
	unsigned long flags, bucket_expiry;

	timer_setup(&a.timer, record_fire, 0);
	timer_setup(&b.timer, record_fire, 0);
	timer_setup(&c.timer, record_fire, 0);
	fire_seq = 0;

	/* a on level 1, due at its bucket boundary X. */
	local_irq_save(flags);
	unsigned long j = jiffies;
	mod_timer(&a.timer, j + 70);
	calc_wheel_index(j + 70, j, &bucket_expiry);
	local_irq_restore(flags);

	/* b and c on level 0, in the bucket that is due at X too. */
	bool waited = wait_ticks(t, bucket_expiry - 40 - j);
	if (waited) {
		local_irq_save(flags);
		mod_timer(&b.timer, bucket_expiry - 1);
		mod_timer(&c.timer, bucket_expiry - 1);
		local_irq_restore(flags);
		waited = wait_ticks(t, bucket_expiry + 3 - jiffies);
	}
	if (!waited) {
		timer_delete_sync(&a.timer);
		timer_delete_sync(&b.timer);
		timer_delete_sync(&c.timer);
		return;
	}
	KEXPECT_EQ(t, a.order, 1);
	KEXPECT_EQ(t, c.order, 2);
	KEXPECT_EQ(t, b.order, 3);
	KEXPECT_EQ(t, a.fired_at, b.fired_at);
}

void arming_variants(ktest *t)
{
	struct timer_list tm;
	unsigned long flags;

	timer_setup(&tm, idle_timer_fn, 0);
	local_irq_save(flags);
	unsigned long j = jiffies;

	/* mod_timer_pending on an idle timer arms nothing. */
	KEXPECT_EQ(t, mod_timer_pending(&tm, j + 1000), 0);
	KEXPECT_FALSE(t, timer_pending(&tm));

	/* timer_reduce arms an idle timer ... */
	KEXPECT_EQ(t, timer_reduce(&tm, j + 1000), 0);
	KEXPECT_TRUE(t, timer_pending(&tm));
	u32 idx = tm.flags & TIMER_ARRAYMASK;
	/* ... never moves it later ... */
	KEXPECT_EQ(t, timer_reduce(&tm, j + 3000), 1);
	KEXPECT_EQ(t, tm.expires, j + 1000);
	/* ... and moves it earlier. */
	KEXPECT_EQ(t, timer_reduce(&tm, j + 500), 1);
	KEXPECT_EQ(t, tm.expires, j + 500);
	KEXPECT_NE(t, tm.flags & TIMER_ARRAYMASK, idx);

	/* The same expiry changes nothing; another one in the same bucket
	 * (of 8 ticks here) changes only the recorded expiry. */
	KEXPECT_EQ(t, mod_timer(&tm, j + 500), 1);
	idx = tm.flags & TIMER_ARRAYMASK;
	KEXPECT_EQ(t, mod_timer(&tm, (j + 500) ^ 1), 1);
	KEXPECT_EQ(t, tm.expires, (j + 500) ^ 1);
	KEXPECT_EQ(t, tm.flags & TIMER_ARRAYMASK, idx);
	KEXPECT_EQ(t, mod_timer_pending(&tm, j + 2000), 1);
	KEXPECT_EQ(t, tm.expires, j + 2000);

	KEXPECT_EQ(t, timer_delete(&tm), 1);
	KEXPECT_EQ(t, timer_delete(&tm), 0);
	KEXPECT_EQ(t, try_to_del_timer_sync(&tm), 0);

	/* A shut-down timer is never armed again. */
	KEXPECT_EQ(t, mod_timer(&tm, j + 100), 0);
	KEXPECT_EQ(t, timer_shutdown(&tm), 1);
	KEXPECT_EQ(t, mod_timer(&tm, j + 100), 0);
	KEXPECT_FALSE(t, timer_pending(&tm));
	KEXPECT_TRUE(t, tm.function == nullptr);
	local_irq_restore(flags);
}

struct rearm_timer {
	struct timer_list timer;
	int runs;
};

void rearm_fn(struct timer_list *tl)
{
	struct rearm_timer *r = from_timer(r, tl, timer);

	if (++r->runs < 3)
		mod_timer(tl, jiffies + 1);
}

void callback_rearms_and_shutdown_sync_stops(ktest *t)
{
	struct rearm_timer r = {};

	timer_setup(&r.timer, rearm_fn, 0);
	mod_timer(&r.timer, jiffies + 1);
	if (!wait_ticks(t, 12)) {
		timer_shutdown_sync(&r.timer);
		return;
	}
	KEXPECT_EQ(t, r.runs, 3);
	KEXPECT_FALSE(t, timer_pending(&r.timer));
	KEXPECT_EQ(t, timer_shutdown_sync(&r.timer), 0);
	KEXPECT_EQ(t, mod_timer(&r.timer, jiffies + 1), 0);
}

void schedule_timeout_limits(ktest *t)
{
	/* A negative time-out is refused at once. */
	u64 mark = ktest_log_mark();
	__set_current_state(TASK_UNINTERRUPTIBLE);
	KEXPECT_EQ(t, schedule_timeout(-1), 0);
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	KEXPECT_EQ(t, ktest_logged_since(mark, "schedule_timeout: wrong timeout value ffffffff"), 1);

	/* No limit: only a wake-up ends it (a running task is not asleep). */
	__set_current_state(TASK_RUNNING);
	KEXPECT_EQ(t, schedule_timeout(MAX_SCHEDULE_TIMEOUT), static_cast<long>(MAX_SCHEDULE_TIMEOUT));

	/* A bounded sleep lasts its ticks; it may end early only with the
	 * ticks left, which the caller sleeps again. */
	unsigned long start = jiffies;
	long left = schedule_timeout_uninterruptible(5);
	KEXPECT_LE(t, left, 5);
	while (left > 0)
		left = schedule_timeout_uninterruptible(left);
	KEXPECT_EQ(t, left, 0);
	KEXPECT_GE(t, jiffies - start, 5ul);
	/* Start-up's idle task, which runs the tests, is never put to sleep:
	 * its schedule() returns at once and leaves the state to its caller. */
	__set_current_state(TASK_RUNNING);

	/* msleep(0) still sleeps: a tick is added to every count. */
	start = jiffies;
	msleep(0);
	KEXPECT_GE(t, jiffies - start, 1ul);
	start = jiffies;
	msleep(25);
	KEXPECT_GE(t, jiffies - start, 3ul);
}

void rounding_to_whole_seconds(ktest *t)
{
	unsigned long flags;

	/* Interrupts off: jiffies stands still meanwhile. */
	local_irq_save(flags);
	unsigned long j = jiffies;
	unsigned long sec = j - j % HZ + 5 * HZ; /* a whole second ahead */

	KEXPECT_EQ(t, __round_jiffies(sec + 10, 0), sec);
	KEXPECT_EQ(t, __round_jiffies(sec + 30, 0), sec + HZ);
	KEXPECT_EQ(t, __round_jiffies_up(sec + 10, 0), sec + HZ);
	KEXPECT_EQ(t, __round_jiffies_up(sec, 0), sec + HZ);
	/* CPU 1 aims 3 ticks before the whole seconds. */
	KEXPECT_EQ(t, __round_jiffies(sec + 10, 1), sec - 3);
	/* Rounding never goes into the past: such values stay. */
	KEXPECT_EQ(t, __round_jiffies(j - 200, 0), j - 200);
	/* The relative forms work on offsets from now. */
	KEXPECT_EQ(t, __round_jiffies_relative(sec + 10 - j, 0), sec - j);
	KEXPECT_EQ(t, __round_jiffies_up_relative(sec + 10 - j, 0), sec + HZ - j);
	local_irq_restore(flags);
}

enum hrtimer_restart hr_noop(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

void hrtimer_clock_ids_pick_bases(ktest *t)
{
	static const struct {
		clockid_t clock;
		enum hrtimer_mode mode;
		unsigned int index;
	} cases[] = {
		{CLOCK_MONOTONIC, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC},
		{CLOCK_REALTIME, HRTIMER_MODE_ABS, HRTIMER_BASE_REALTIME},
		/* A relative real-time timer does not follow clock settings. */
		{CLOCK_REALTIME, HRTIMER_MODE_REL, HRTIMER_BASE_MONOTONIC},
		{CLOCK_BOOTTIME, HRTIMER_MODE_ABS, HRTIMER_BASE_BOOTTIME},
		{CLOCK_TAI, HRTIMER_MODE_ABS_SOFT, HRTIMER_BASE_TAI_SOFT},
		{CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_SOFT, HRTIMER_BASE_MONOTONIC_SOFT},
		/* An unmapped clock is refused with a warning: monotonic. */
		{5, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC},
		{16, HRTIMER_MODE_ABS_SOFT, HRTIMER_BASE_MONOTONIC_SOFT},
	};
	for (const auto &c : cases) {
		struct hrtimer tm;
		hrtimer_init(&tm, c.clock, c.mode);
		KEXPECT_EQ(t, tm.base->index, c.index);
		KEXPECT_EQ(t, tm.is_soft, (c.mode & HRTIMER_MODE_SOFT) ? 1 : 0);
		KEXPECT_FALSE(t, hrtimer_active(&tm));
	}
}

struct hr_probe {
	struct hrtimer timer;
	ktime_t fired_at;
	int runs;
	int limit;
	bool hardirq, softirq;
	int self_cancel;
	bool active_inside;
};

enum hrtimer_restart hr_probe_fn(struct hrtimer *tm)
{
	struct hr_probe *p = container_of(tm, struct hr_probe, timer);

	p->fired_at = ktime_get();
	p->hardirq = in_hardirq();
	p->softirq = in_serving_softirq();
	p->self_cancel = hrtimer_try_to_cancel(tm);
	p->active_inside = hrtimer_active(tm);
	if (++p->runs < p->limit) {
		hrtimer_forward_now(tm, 1000000);
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

/* Waits until the probe ran `runs` times and is idle; the timers are due
 * within milliseconds, and half a second allows for a host that stalls
 * QEMU. A wait that ends on the allowance cancels the timer. */
bool wait_hr(ktest *t, struct hr_probe *p, int runs)
{
	bool done = ktest_wait_within(t, 500 * NSEC_PER_MSEC, "a host stall outlasted the wait for the timer",
				      [p, runs] { return READ_ONCE(p->runs) >= runs && !hrtimer_active(&p->timer); });

	if (!done)
		hrtimer_cancel(&p->timer);
	return done;
}

void hrtimer_slack_and_context(ktest *t)
{
	struct hr_probe p = {};

	hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	p.timer.function = hr_probe_fn;
	p.limit = 1;
	/* Interrupts stay off until the checks are made, so a host that
	 * stalls the board for milliseconds cannot let the timer run first. */
	unsigned long flags;
	local_irq_save(flags);
	ktime_t soft = ktime_get() + 2 * NSEC_PER_MSEC;
	hrtimer_start_range_ns(&p.timer, soft, 3 * NSEC_PER_MSEC, HRTIMER_MODE_ABS_HARD);
	bool active = hrtimer_active(&p.timer);
	local_irq_restore(flags);
	KEXPECT_EQ(t, hrtimer_get_softexpires(&p.timer), soft);
	KEXPECT_EQ(t, hrtimer_get_expires(&p.timer), soft + 3 * NSEC_PER_MSEC);
	KEXPECT_TRUE(t, active);
	if (!wait_hr(t, &p, 1))
		return;
	/* Not before its soft expiry; a hard timer runs in the interrupt. */
	KEXPECT_GE(t, p.fired_at, soft);
	KEXPECT_TRUE(t, p.hardirq);
	/* Its own callback cannot cancel it, and it is active meanwhile. */
	KEXPECT_EQ(t, p.self_cancel, -1);
	KEXPECT_TRUE(t, p.active_inside);
	KEXPECT_EQ(t, hrtimer_try_to_cancel(&p.timer), 0);
}

void soft_hrtimer_runs_in_softirq(ktest *t)
{
	struct hr_probe p = {};

	hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_SOFT);
	p.timer.function = hr_probe_fn;
	p.limit = 1;
	hrtimer_start(&p.timer, 1 * NSEC_PER_MSEC, HRTIMER_MODE_REL_SOFT);
	if (!wait_hr(t, &p, 1))
		return;
	KEXPECT_TRUE(t, p.softirq);
	KEXPECT_FALSE(t, p.hardirq);
}

void hrtimer_restart_forwards(ktest *t)
{
	struct hr_probe p = {};

	hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	p.timer.function = hr_probe_fn;
	p.limit = 4;
	ktime_t start = ktime_get();
	hrtimer_start(&p.timer, 1 * NSEC_PER_MSEC, HRTIMER_MODE_REL_HARD);
	if (!wait_hr(t, &p, 4))
		return;
	KEXPECT_EQ(t, p.runs, 4);
	/* Three forwards of 1 ms at least: the fourth run is >= 4 ms in. */
	KEXPECT_GE(t, p.fired_at - start, 4 * NSEC_PER_MSEC);
	KEXPECT_FALSE(t, hrtimer_active(&p.timer));
}

void hrtimer_cancel_and_saturation(ktest *t)
{
	struct hrtimer tm;

	hrtimer_init(&tm, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	tm.function = hr_noop;
	KEXPECT_EQ(t, hrtimer_try_to_cancel(&tm), 0);

	/* A relative expiry near the largest time saturates there. */
	hrtimer_start(&tm, KTIME_MAX - 10, HRTIMER_MODE_REL);
	KEXPECT_EQ(t, hrtimer_get_expires(&tm), KTIME_MAX);
	KEXPECT_TRUE(t, hrtimer_is_queued(&tm));
	KEXPECT_GT(t, hrtimer_get_remaining(&tm), 0);
	KEXPECT_EQ(t, hrtimer_try_to_cancel(&tm), 1);
	KEXPECT_FALSE(t, hrtimer_active(&tm));
	KEXPECT_EQ(t, hrtimer_cancel(&tm), 0);

	/* Slack saturates too. */
	hrtimer_start_range_ns(&tm, 10LL * NSEC_PER_SEC, ~0ULL >> 1, HRTIMER_MODE_REL);
	KEXPECT_EQ(t, hrtimer_get_expires(&tm), KTIME_MAX);
	KEXPECT_EQ(t, hrtimer_cancel(&tm), 1);
}

void hrtimer_forward_counts_overruns(ktest *t)
{
	struct hrtimer tm;
	/* Longer than the tick, the resolution in tick-driven mode. */
	const ktime_t e = 1000LL * NSEC_PER_SEC, iv = 20 * NSEC_PER_MSEC;

	hrtimer_init(&tm, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	tm.function = hr_noop;

	static const struct {
		ktime_t now_offset;
		u64 overruns;
		ktime_t new_offset;
	} cases[] = {
		{-1, 0, 0},          /* not yet expired: nothing */
		{0, 1, 20000000},     /* on the expiry: one interval */
		{19999999, 1, 20000000},
		{60000000, 4, 80000000}, /* exactly on a multiple: quotient + 1 */
		{60000001, 4, 80000000},
	};
	for (const auto &c : cases) {
		hrtimer_set_expires(&tm, e);
		KEXPECT_EQ(t, hrtimer_forward(&tm, e + c.now_offset, iv), c.overruns);
		KEXPECT_EQ(t, hrtimer_get_expires(&tm), e + c.new_offset);
		KEXPECT_EQ(t, hrtimer_get_softexpires(&tm), e + c.new_offset);
	}

	/* An interval of 0 is the resolution. */
	hrtimer_set_expires(&tm, e);
	KEXPECT_EQ(t, hrtimer_forward(&tm, e, 0), 1u);
	KEXPECT_EQ(t, hrtimer_get_expires(&tm), e + static_cast<ktime_t>(hrtimer_resolution));
}

void hrtimeout_sleeps(ktest *t)
{
	ktime_t zero = 0;

	/* A zero time-out does not sleep. */
	__set_current_state(TASK_INTERRUPTIBLE);
	KEXPECT_EQ(t, schedule_hrtimeout(&zero, HRTIMER_MODE_REL), 0);
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));

	/* The range sleep ends between its bounds. */
	ktime_t start = ktime_get();
	usleep_range_state(2000, 3000, TASK_UNINTERRUPTIBLE);
	ktime_t took = ktime_get() - start;
	KEXPECT_GE(t, took, 2 * NSEC_PER_MSEC);
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
}

const ktest_case cases[] = {
	KTEST_CASE(wheel_index_follows_geometry),
	KTEST_CASE(far_timer_keeps_requested_expiry),
	KTEST_CASE(timers_never_fire_early),
	KTEST_CASE(past_expiry_runs_at_next_softirq),
	KTEST_CASE(expiry_order_within_a_pass),
	KTEST_CASE(arming_variants),
	KTEST_CASE(callback_rearms_and_shutdown_sync_stops),
	KTEST_CASE(schedule_timeout_limits),
	KTEST_CASE(rounding_to_whole_seconds),
	KTEST_CASE(hrtimer_clock_ids_pick_bases),
	KTEST_CASE(hrtimer_slack_and_context),
	KTEST_CASE(soft_hrtimer_runs_in_softirq),
	KTEST_CASE(hrtimer_restart_forwards),
	KTEST_CASE(hrtimer_cancel_and_saturation),
	KTEST_CASE(hrtimer_forward_counts_overruns),
	KTEST_CASE(hrtimeout_sleeps),
	{},
};

} // namespace

KTEST_SUITE(timers, KTEST_LATE, cases);
