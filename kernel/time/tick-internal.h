/* What the clock-event, tick and timer code share inside kernel/time. */
#pragma once

#include <vorix/clockchips.h>
#include <vorix/percpu-defs.h>
#include <vorix/spinlock_types.h>
#include <vorix/tick.h>

DECLARE_PER_CPU(struct tick_device, tick_cpu_device);
DECLARE_PER_CPU(struct tick_sched, tick_cpu_sched);

/* Guards the clock-event lists and every tick-device change; taken with
 * interrupts disabled. */
EXTERN_C raw_spinlock_t clockevents_lock;

#define TICK_DO_TIMER_NONE -1
#define TICK_DO_TIMER_BOOT -2

void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t nextevt);
void tick_resume_oneshot(void);
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
void tick_periodic(int cpu);
bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu);

/* The time-keeping side the tick calls. */
extern "C" void tick_do_update_jiffies64(ktime_t now);

/* The wheel bucket of a timer due at expires when the wheel's clock is
 * clk, and that bucket's expiry. */
unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry);

/* The softirq actions, for the tests to drive directly. */
struct softirq_action;
EXTERN_C void run_timer_softirq(struct softirq_action *h);
EXTERN_C void hrtimer_run_softirq(struct softirq_action *h);
