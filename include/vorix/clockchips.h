/*
 * Clock-event devices: programmable timers that interrupt periodically or
 * once at a given time. Drivers describe each device and register it; the
 * tick layer decides which device each CPU uses.
 */
#pragma once

#include <vorix/cpumask.h>
#include <vorix/ktime.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct module;

enum clock_event_state : int {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

/* clock_event_device.features */
#define CE_FEAT_PERIODIC 0x01
#define CE_FEAT_ONESHOT  0x02
#define CE_FEAT_KTIME    0x04 /* takes absolute times through set_next_ktime */
#define CE_FEAT_C3STOP   0x08 /* stops in deep idle states */
#define CE_FEAT_DUMMY    0x10 /* placeholder: state changes touch no hardware */
#define CE_FEAT_PERCPU   0x40

struct clock_event_device {
	void (*event_handler)(struct clock_event_device *);
	int (*set_next_event)(unsigned long evt, struct clock_event_device *);
	int (*set_next_ktime)(ktime_t expires, struct clock_event_device *);
	ktime_t next_event; /* KTIME_MAX when none */
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult; /* ticks = (ns * mult) >> shift */
	u32 shift;
	enum clock_event_state state_use_accessors;
	unsigned int features;
	unsigned long retries; /* minimum-delay programming attempts */
	int (*set_state_periodic)(struct clock_event_device *);
	int (*set_state_oneshot)(struct clock_event_device *);
	int (*set_state_oneshot_stopped)(struct clock_event_device *);
	int (*set_state_shutdown)(struct clock_event_device *);
	int (*tick_resume)(struct clock_event_device *);
	void (*broadcast)(const struct cpumask *mask);
	void (*suspend)(struct clock_event_device *);
	void (*resume)(struct clock_event_device *);
	unsigned long min_delta_ticks;
	unsigned long max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	int bound_on;
	const struct cpumask *cpumask;
	struct list_head list; /* clockevent_devices or clockevents_released */
	struct module *owner;
};

static inline enum clock_event_state clockevent_get_state(const struct clock_event_device *dev)
{
	return dev->state_use_accessors;
}
static inline void clockevent_set_state(struct clock_event_device *dev, enum clock_event_state state)
{
	dev->state_use_accessors = state;
}
static inline bool clockevent_state_detached(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}
static inline bool clockevent_state_shutdown(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}
static inline bool clockevent_state_periodic(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}
static inline bool clockevent_state_oneshot(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}
static inline bool clockevent_state_oneshot_stopped(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

EXTERN_C u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt);
EXTERN_C void clockevents_register_device(struct clock_event_device *dev);
EXTERN_C void clockevents_config_and_register(struct clock_event_device *dev, u32 freq,
					      unsigned long min_delta, unsigned long max_delta);
EXTERN_C int clockevents_update_freq(struct clock_event_device *ce, u32 freq);
EXTERN_C int clockevents_unbind_device(struct clock_event_device *ced, int cpu);
EXTERN_C void clockevents_suspend(void);
EXTERN_C void clockevents_resume(void);

/* Used by the tick layer. */
EXTERN_C void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state);
EXTERN_C void clockevents_shutdown(struct clock_event_device *dev);
EXTERN_C void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *dev);
EXTERN_C int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force);
EXTERN_C int clockevents_tick_resume(struct clock_event_device *dev);
EXTERN_C void clockevents_handle_noop(struct clock_event_device *dev);
