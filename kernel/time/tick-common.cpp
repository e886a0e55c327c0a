/*
 * Tick devices: the choice of each CPU's clock-event device and the
 * periodic tick. One CPU (tick_do_timer_cpu) advances jiffies and wall
 * time; every CPU accounts its own tick.
 */
#include <asm/irq_regs.h>
#include <asm/ptrace.h>
#include <vorix/clockchips.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/percpu.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>
#include <vorix/interrupt.h>

#include "tick-internal.h"

DEFINE_PER_CPU(struct tick_device, tick_cpu_device);

extern "C" {

/* The CPU that advances jiffies; assigned once, to the first CPU that gets
 * a tick device. */
int tick_do_timer_cpu = TICK_DO_TIMER_BOOT;
/* Monotonic time of the next jiffy; jiffies_lock and jiffies_seq. */
ktime_t tick_next_period;

struct tick_device *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

} // extern "C"

namespace {

inline bool tick_device_is_functional(struct clock_event_device *dev)
{
	return !(dev->features & CE_FEAT_DUMMY);
}

/* A device whose mask is exactly this CPU wins over a wider one, whatever
 * the ratings. */
bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	/* Never give up one-shot capability. */
	if (!(newdev->features & CE_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CE_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	return !curdev || newdev->rating > curdev->rating || !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu,
		       const struct cpumask *cpumask)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		/* The first device of any CPU makes it the jiffies keeper. */
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}

	td->evtdev = newdev;
	if (!cpumask_equal(newdev->cpumask, cpumask))
		irq_set_affinity(newdev->irq, cpumask);

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

} // namespace

void tick_periodic(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		raw_spin_lock(&jiffies_lock);
		write_seqcount_begin(&jiffies_seq);
		tick_next_period = ktime_add_ns(tick_next_period, TICK_NSEC);
		do_timer(1);
		write_seqcount_end(&jiffies_seq);
		raw_spin_unlock(&jiffies_lock);
		update_wall_time();
	}

	struct pt_regs *regs = get_irq_regs();
	update_process_times(regs ? user_mode(regs) : 0);
	/* CALL SITE: profile_tick(CPU_PROFILING) once profiling exists. */
}

void tick_setup_periodic(struct clock_event_device *dev, int)
{
	dev->event_handler = tick_handle_periodic;
	if (!tick_device_is_functional(dev))
		return;

	if (dev->features & CE_FEAT_PERIODIC) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}

	/* A one-shot device emulates the period, from the next jiffy on. */
	unsigned int seq;
	ktime_t next;
	do {
		seq = read_seqcount_begin(&jiffies_seq);
		next = tick_next_period;
	} while (read_seqcount_retry(&jiffies_seq, seq));

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	for (;;) {
		if (!clockevents_program_event(dev, next, false))
			return;
		next = ktime_add_ns(next, TICK_NSEC);
	}
}

bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu(cpu, newdev->cpumask))
		return false;
	if (cpumask_equal(newdev->cpumask, cpumask_of(cpu)))
		return true;
	/* A wider device must be steerable to this CPU ... */
	if (newdev->irq >= 0 && !irq_can_set_affinity(static_cast<unsigned int>(newdev->irq)))
		return false;
	/* ... and never displaces this CPU's own device. */
	if (curdev && cpumask_equal(curdev->cpumask, cpumask_of(cpu)))
		return false;
	return true;
}

extern "C" {

void tick_handle_periodic(struct clock_event_device *dev)
{
	int cpu = smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);

	/* The CPU switched to high resolution meanwhile. */
	if (dev->event_handler != tick_handle_periodic)
		return;
	if (!clockevent_state_oneshot(dev))
		return;

	for (;;) {
		/* The next period; ticks missed while it could not be
		 * programmed are run, unless time keeping runs from jiffies
		 * itself and would never catch up. */
		next = ktime_add_ns(next, TICK_NSEC);
		if (!clockevents_program_event(dev, next, false))
			return;
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, smp_processor_id()))
		return false;
	return tick_check_preferred(curdev, newdev);
}

/* clockevents_lock held. */
void tick_check_new_device(struct clock_event_device *newdev)
{
	int cpu = smp_processor_id();
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *curdev = td->evtdev;

	if (!tick_check_replacement(curdev, newdev))
		return;
	/* CALL SITE: try_module_get(newdev->owner) once loadable modules exist. */

	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of(cpu));
	if (newdev->features & CE_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_install_replacement(struct clock_event_device *newdev)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	int cpu = smp_processor_id();

	clockevents_exchange_device(td->evtdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of(cpu));
	if (newdev->features & CE_FEAT_ONESHOT)
		tick_oneshot_notify();
}

/* Without a broadcast device nothing can take over a device that stops in
 * deep idle states. */
int tick_broadcast_oneshot_control(int)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (td->evtdev && (td->evtdev->features & CE_FEAT_C3STOP))
		return -EBUSY;
	return 0;
}

void tick_suspend_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (td->evtdev)
		clockevents_shutdown(td->evtdev);
}

void tick_resume_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (!td->evtdev)
		return;
	clockevents_tick_resume(td->evtdev);
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(td->evtdev, 0);
	else
		tick_resume_oneshot();
	hrtimers_resume_local();
}

void tick_suspend(void)
{
	tick_suspend_local();
}

void tick_resume(void)
{
	tick_resume_local();
}

/* Nothing to set up without idle tick suppression or broadcast. */
void __init tick_init(void) {}

void tick_irq_enter(void) {}

} // extern "C"
