/*
 * Timers of tick granularity (the timer wheel). A timer fires at the first
 * tick after its expiry or later, never earlier; timers further ahead are
 * kept with coarser granularity and fire up to 1/8 of their delay late.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/jiffies.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct timer_list {
	/* Back link null exactly when the timer is not queued. Guarded by
	 * the lock of the base named in flags. */
	struct hlist_node entry;
	unsigned long expires; /* as last requested, even when filed coarser */
	void (*function)(struct timer_list *); /* null after a shutdown */
	u32 flags;
};

/* timer_list.flags */
#define TIMER_CPUMASK    0x0003ffff /* the CPU whose wheel holds the timer */
#define TIMER_MIGRATING  0x00040000
#define TIMER_BASEMASK   (TIMER_CPUMASK | TIMER_MIGRATING)
#define TIMER_DEFERRABLE 0x00080000
#define TIMER_PINNED     0x00100000
#define TIMER_IRQSAFE    0x00200000 /* runs with interrupts off */
#define TIMER_INIT_FLAGS (TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE)
#define TIMER_ARRAYSHIFT 22
#define TIMER_ARRAYMASK  0xffc00000

EXTERN_C void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *),
			     unsigned int flags, const char *name, void *key);

#define timer_setup(timer, callback, flags) init_timer_key((timer), (callback), (flags), #timer, nullptr)
#define timer_setup_on_stack(timer, callback, flags) timer_setup(timer, callback, flags)
static inline void destroy_timer_on_stack(struct timer_list *) {}

#define from_timer(var, callback_timer, timer_fieldname) \
	container_of(callback_timer, __typeof__(*var), timer_fieldname)

static inline bool timer_pending(const struct timer_list *timer)
{
	return !hlist_unhashed(&timer->entry);
}

EXTERN_C void add_timer(struct timer_list *timer);
EXTERN_C void add_timer_on(struct timer_list *timer, int cpu);
EXTERN_C int mod_timer(struct timer_list *timer, unsigned long expires);
EXTERN_C int mod_timer_pending(struct timer_list *timer, unsigned long expires);
EXTERN_C int timer_reduce(struct timer_list *timer, unsigned long expires);
EXTERN_C int timer_delete(struct timer_list *timer);
EXTERN_C int try_to_del_timer_sync(struct timer_list *timer);
EXTERN_C int timer_delete_sync(struct timer_list *timer);
EXTERN_C int timer_shutdown(struct timer_list *timer);
EXTERN_C int timer_shutdown_sync(struct timer_list *timer);
#define del_timer(t)      timer_delete(t)
#define del_timer_sync(t) timer_delete_sync(t)

/* The tick's per-CPU work (accounting, timers, scheduler). */
EXTERN_C void update_process_times(int user_tick);
EXTERN_C void init_timers(void);

/* Sleeps of the current task, after it set its state. */
EXTERN_C long schedule_timeout(long timeout);
EXTERN_C long schedule_timeout_interruptible(long timeout);
EXTERN_C long schedule_timeout_killable(long timeout);
EXTERN_C long schedule_timeout_uninterruptible(long timeout);
EXTERN_C long schedule_timeout_idle(long timeout);
EXTERN_C void msleep(unsigned int msecs);
EXTERN_C unsigned long msleep_interruptible(unsigned int msecs);
EXTERN_C void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);

static inline void ssleep(unsigned int seconds)
{
	msleep(seconds * 1000);
}
