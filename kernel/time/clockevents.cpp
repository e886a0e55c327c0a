/*
 * Clock-event devices: conversion between nanoseconds and device ticks,
 * the list of registered devices, the device state machine and the
 * programming of the next event.
 */
#include <vorix/bug.h>
#include <vorix/clockchips.h>
#include <vorix/clocksource.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/list.h>
#include <vorix/math64.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/timekeeping.h>

#include "tick-internal.h"

extern "C" {
DEFINE_RAW_SPINLOCK(clockevents_lock);
}

namespace {

LIST_HEAD(clockevent_devices);   /* every registered device, newest first; clockevents_lock */
LIST_HEAD(clockevents_released); /* devices handed back by the tick layer; clockevents_lock */
DEFINE_MUTEX(clockevents_mutex); /* serialises unbinding */

struct ce_unbind {
	struct clock_event_device *ce;
	int res;
};

/* Device ticks to nanoseconds, rounded so that converting back never
 * drops below the device minimum and, for devices faster than 1 GHz,
 * never exceeds the maximum. */
u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = static_cast<u64>(latch) << evt->shift;
	u64 rnd;

	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	rnd = static_cast<u64>(evt->mult) - 1;

	if ((clc >> evt->shift) != static_cast<u64>(latch))
		clc = ~0ULL;
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;
	clc = div_u64(clc, evt->mult);
	return clc > 1000 ? clc : 1000;
}

int __clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (dev->features & CE_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		if (dev->set_state_shutdown)
			return dev->set_state_shutdown(dev);
		return 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CE_FEAT_PERIODIC))
			return -ENOSYS;
		if (dev->set_state_periodic)
			return dev->set_state_periodic(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CE_FEAT_ONESHOT))
			return -ENOSYS;
		if (dev->set_state_oneshot)
			return dev->set_state_oneshot(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", clockevent_get_state(dev)))
			return -EINVAL;
		if (dev->set_state_oneshot_stopped)
			return dev->set_state_oneshot_stopped(dev);
		return -ENOSYS;
	default:
		return -ENOSYS;
	}
}

/*
 * The minimum delay, lengthened until the device accepts it. A forced
 * programming must leave an event armed: with none, Compare stays behind
 * Count and the next interrupt waits for the counter to wrap. The first
 * ten attempts step by the minimum delay; then the delay doubles up to the
 * device maximum. Only a device that refuses even its maximum is given up,
 * loudly.
 */
int clockevents_program_min_delta(struct clock_event_device *dev)
{
	u64 delta = 0;
	int at_max = 0;

	for (int i = 1;; i++) {
		if (i <= 10)
			delta += dev->min_delta_ns;
		else
			delta = min(delta * 2, dev->max_delta_ns);
		if (delta >= dev->max_delta_ns) {
			delta = dev->max_delta_ns;
			at_max++;
		}
		dev->next_event = ktime_add_ns(ktime_get(), static_cast<s64>(delta));

		if (clockevent_state_shutdown(dev))
			return 0;

		dev->retries++;
		unsigned long clc = static_cast<unsigned long>((delta * dev->mult) >> dev->shift);
		if (dev->set_next_event(clc, dev) == 0)
			return 0;

		if (at_max > 10) {
			WARN_ONCE(1, "%s refuses even its longest delay\n", dev->name);
			return -ETIME;
		}
	}
}

void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	u64 sec;

	if (!(dev->features & CE_FEAT_ONESHOT))
		return;

	/* Conversion factors accurate for the longest programmable delay. */
	sec = dev->max_delta_ticks / freq;
	if (!sec)
		sec = 1;
	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, static_cast<u32>(sec));
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

/* clockevents_lock held. */
void clockevents_notify_released(void)
{
	while (!list_empty(&clockevents_released)) {
		struct clock_event_device *dev =
			list_entry(clockevents_released.next, struct clock_event_device, list);
		list_move(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

/* clockevents_lock held: a replacement among the detached devices. */
int clockevents_replace(struct clock_event_device *ced)
{
	struct clock_event_device *dev, *newdev = nullptr;

	list_for_each_entry(dev, &clockevent_devices, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		/* CALL SITE: try_module_get(dev->owner), and module_put() of the
		 * previous candidate's owner, once loadable modules exist. */
		newdev = dev;
	}
	if (newdev) {
		tick_install_replacement(newdev);
		list_del_init(&ced->list);
	}
	return newdev ? 0 : -EBUSY;
}

int __clockevents_try_unbind(struct clock_event_device *ced, int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == per_cpu(tick_cpu_device, cpu).evtdev ? -EAGAIN : -EBUSY;
}

void __clockevents_unbind(void *arg)
{
	struct ce_unbind *cu = static_cast<struct ce_unbind *>(arg);
	int res;

	raw_spin_lock(&clockevents_lock);
	res = __clockevents_try_unbind(cu->ce, smp_processor_id());
	if (res == -EAGAIN)
		res = clockevents_replace(cu->ce);
	cu->res = res;
	raw_spin_unlock(&clockevents_lock);
}

int __clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	clockevents_config(dev, freq);

	if (clockevent_state_oneshot(dev))
		return clockevents_program_event(dev, dev->next_event, false);
	if (clockevent_state_periodic(dev))
		return __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	return 0;
}

} // namespace

extern "C" {

u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	if (__clockevents_switch_state(dev, state))
		return;
	clockevent_set_state(dev, state);

	/* A one-shot device needs a conversion factor. */
	if (clockevent_state_oneshot(dev) && WARN_ON(!dev->mult))
		dev->mult = 1;
}

void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_tick_resume(struct clock_event_device *dev)
{
	int ret = 0;

	if (dev->tick_resume)
		ret = dev->tick_resume(dev);
	return ret;
}

int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	unsigned long long clc;
	s64 delta;
	int rc;

	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;

	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", clockevent_get_state(dev));

	if (dev->features & CE_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	delta = ktime_to_ns(ktime_sub(expires, ktime_get()));
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	delta = min(delta, static_cast<s64>(dev->max_delta_ns));
	delta = max(delta, static_cast<s64>(dev->min_delta_ns));

	clc = (static_cast<unsigned long long>(delta) * dev->mult) >> dev->shift;
	rc = dev->set_next_event(static_cast<unsigned long>(clc), dev);
	return (rc && force) ? clockevents_program_min_delta(dev) : rc;
}

void clockevents_register_device(struct clock_event_device *dev)
{
	unsigned long flags;

	clockevent_set_state(dev, CLOCK_EVT_STATE_DETACHED);

	if (!dev->cpumask) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}
	if (dev->cpumask == cpu_all_mask) {
		WARN(1, "%s cpumask == cpu_all_mask, using cpu_possible_mask instead\n", dev->name);
		dev->cpumask = cpu_possible_mask;
	}

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = __clockevents_update_freq(dev, freq);
	local_irq_restore(flags);
	return ret;
}

void clockevents_handle_noop(struct clock_event_device *) {}

void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *newdev)
{
	/* The old device waits on the released list to be offered again. */
	if (old) {
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
		/* CALL SITE: module_put(old->owner) once loadable modules exist. */
	}
	if (newdev) {
		WARN_ON(!clockevent_state_detached(newdev));
		clockevents_shutdown(newdev);
	}
}

int clockevents_unbind_device(struct clock_event_device *ced, int cpu)
{
	struct ce_unbind cu = {.ce = ced, .res = -ENODEV};
	int ret;

	mutex_lock(&clockevents_mutex);
	ret = smp_call_function_single(cpu, __clockevents_unbind, &cu, 1);
	mutex_unlock(&clockevents_mutex);
	return ret ? ret : cu.res;
}

void clockevents_suspend(void)
{
	struct clock_event_device *dev;

	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

void clockevents_resume(void)
{
	struct clock_event_device *dev;

	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

} // extern "C"

/* CALL SITE: clockevents_init_sysfs as a device initcall with the
 * "clockevents" bus, once sysfs exists. */
