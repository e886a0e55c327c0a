/*
 * One-shot mode: the switch of a CPU's tick device to one-shot operation
 * for the high-resolution timers, their device programming, and the tick
 * emulated by a per-CPU high-resolution timer, which also advances jiffies
 * from monotonic time.
 */
#include <asm/irq_regs.h>
#include <asm/ptrace.h>
#include <vorix/clockchips.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>

#include "tick-internal.h"

DEFINE_PER_CPU(struct tick_sched, tick_cpu_sched);

extern "C" {
int sched_skew_tick;
}

namespace {

/* Monotonic time of the last jiffies advance in one-shot mode; 0 until
 * the high-resolution tick starts. jiffies_lock and jiffies_seq. */
constinit ktime_t last_jiffies_update;

/* A CPU that sees jiffies stand still this many ticks advances them. */
constexpr unsigned int MAX_STALLED_JIFFIES = 5;

/* The first emulated tick falls on a whole tick of monotonic time. */
ktime_t tick_init_jiffy_update(void)
{
	ktime_t period;

	raw_spin_lock(&jiffies_lock);
	write_seqcount_begin(&jiffies_seq);
	if (last_jiffies_update == 0) {
		u32 rem;

		div_u64_rem(static_cast<u64>(tick_next_period), TICK_NSEC, &rem);
		if (rem)
			tick_next_period += TICK_NSEC - rem;
		last_jiffies_update = tick_next_period;
	}
	period = last_jiffies_update;
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);
	return period;
}

void tick_sched_do_timer(struct tick_sched *ts, ktime_t now)
{
	int cpu = smp_processor_id();

	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);

	/* Jiffies that stand still on this CPU are advanced from here. */
	if (ts->last_tick_jiffies != jiffies) {
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = READ_ONCE(jiffies);
	} else if (++ts->stalled_jiffies == MAX_STALLED_JIFFIES) {
		tick_do_update_jiffies64(now);
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = READ_ONCE(jiffies);
	}

	if (ts->inidle)
		ts->got_idle_tick = 1;
}

enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	struct pt_regs *regs = get_irq_regs();
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);

	/* Without interrupt registers there is no context to charge. */
	if (regs) {
		update_process_times(user_mode(regs));
		/* CALL SITE: profile_tick(CPU_PROFILING) once profiling exists. */
	} else {
		ts->next_tick = 0;
	}

	if (unlikely(ts->tick_stopped))
		return HRTIMER_NORESTART;
	hrtimer_forward(timer, now, TICK_NSEC);
	return HRTIMER_RESTART;
}

int tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);

	return dev && (dev->features & CE_FEAT_ONESHOT);
}

int __init skew_tick(char *str)
{
	if (kstrtoint(str, 0, &sched_skew_tick))
		return 0;
	return 1;
}
early_param("skew_tick", skew_tick);

} // namespace

extern "C" {

void tick_do_update_jiffies64(ktime_t now)
{
	unsigned long ticks = 1;
	unsigned int seq;
	ktime_t delta, nextp;

	/* Nothing due yet; the unlocked read makes the common case cheap. */
	do {
		seq = read_seqcount_begin(&jiffies_seq);
		nextp = tick_next_period;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	if (ktime_before(now, nextp))
		return;

	raw_spin_lock(&jiffies_lock);
	/* Another CPU may have done it meanwhile. */
	if (ktime_before(now, tick_next_period)) {
		raw_spin_unlock(&jiffies_lock);
		return;
	}

	write_seqcount_begin(&jiffies_seq);
	delta = ktime_sub(now, tick_next_period);
	if (unlikely(delta >= TICK_NSEC))
		ticks += static_cast<unsigned long>(ktime_divns(delta, TICK_NSEC));

	last_jiffies_update = ktime_add_ns(last_jiffies_update, static_cast<s64>(TICK_NSEC) * ticks);
	jiffies_64 += ticks;
	tick_next_period = ktime_add_ns(last_jiffies_update, TICK_NSEC);
	write_seqcount_end(&jiffies_seq);
	/* CALL SITE: calc_global_load() once the load average exists. */
	raw_spin_unlock(&jiffies_lock);

	update_wall_time();
}

struct tick_sched *tick_get_tick_sched(int cpu)
{
	return &per_cpu(tick_cpu_sched, cpu);
}

int tick_program_event(ktime_t expires, int force)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);

	if (unlikely(expires == KTIME_MAX)) {
		/* Nothing pending: stop the device. */
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		dev->next_event = KTIME_MAX;
		return 0;
	}
	if (unlikely(clockevent_state_oneshot_stopped(dev)))
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return clockevents_program_event(dev, expires, force);
}

int tick_oneshot_mode_active(void)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = __this_cpu_read(tick_cpu_device.mode) == TICKDEV_MODE_ONESHOT;
	local_irq_restore(flags);
	return ret;
}

int tick_init_highres(void)
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}

void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());

	/* Spreads the CPUs' ticks so they do not contend for jiffies_lock. */
	if (sched_skew_tick) {
		u64 offset = TICK_NSEC >> 1;
		offset = div_u64(offset, num_possible_cpus());
		offset *= static_cast<u64>(smp_processor_id());
		hrtimer_add_expires_ns(&ts->sched_timer, offset);
	}

	hrtimer_forward(&ts->sched_timer, ktime_get(), TICK_NSEC);
	hrtimer_start_range_ns(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer), 0,
			       HRTIMER_MODE_ABS_PINNED_HARD);
}

void tick_cancel_sched_timer(int cpu)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	ktime_t idle_sleeptime, iowait_sleeptime;
	unsigned long idle_calls, idle_sleeps;

	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);

	idle_sleeptime = ts->idle_sleeptime;
	iowait_sleeptime = ts->iowait_sleeptime;
	idle_calls = ts->idle_calls;
	idle_sleeps = ts->idle_sleeps;
	memset(static_cast<void *>(ts), 0, sizeof(*ts));
	ts->idle_sleeptime = idle_sleeptime;
	ts->iowait_sleeptime = iowait_sleeptime;
	ts->idle_calls = idle_calls;
	ts->idle_sleeps = idle_sleeps;
}

void tick_clock_notify(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		__atomic_fetch_or(&per_cpu(tick_cpu_sched, cpu).check_clocks, 1UL, __ATOMIC_SEQ_CST);
}

void tick_oneshot_notify(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	__atomic_fetch_or(&ts->check_clocks, 1UL, __ATOMIC_SEQ_CST);
}

int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (!(__atomic_fetch_and(&ts->check_clocks, ~1UL, __ATOMIC_SEQ_CST) & 1))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	/* Idle tick suppression does not exist here. */
	return !allow_nohz;
}

} // extern "C"

int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *))
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	struct clock_event_device *dev = td->evtdev;

	if (!dev || !(dev->features & CE_FEAT_ONESHOT) || (dev->features & CE_FEAT_DUMMY)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (dev->features & CE_FEAT_DUMMY)
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}

	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return 0;
}

void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_switch_state(newdev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

void tick_resume_oneshot(void)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}
