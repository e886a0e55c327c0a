/*
 * Tick devices: each CPU's clock-event device delivering its 100 Hz tick,
 * periodic at first and emulated by a high-resolution timer once the CPU
 * switches to one-shot mode.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/hrtimer.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock_types.h>

struct clock_event_device;

enum tick_device_mode : int {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

enum tick_nohz_mode : int {
	NOHZ_MODE_INACTIVE = 0,
	NOHZ_MODE_LOWRES = 1,
	NOHZ_MODE_HIGHRES = 2,
};

/* Per-CPU tick state. Without idle tick suppression the idle statistics
 * below stay zero; they keep the record's shape for the timer list view. */
struct tick_sched {
	unsigned int inidle : 1;
	unsigned int tick_stopped : 1;
	unsigned int idle_active : 1;
	unsigned int do_timer_last : 1;
	unsigned int stalled_jiffies; /* consecutive ticks without a jiffies advance */
	unsigned long last_tick_jiffies;
	struct hrtimer sched_timer; /* the tick in one-shot mode */
	ktime_t last_tick;
	ktime_t next_tick;
	unsigned long idle_jiffies;
	ktime_t idle_waketime;
	unsigned int got_idle_tick;
	seqcount_t idle_sleeptime_seq;
	ktime_t idle_entrytime;
	enum tick_nohz_mode nohz_mode;
	unsigned long last_jiffies;
	u64 timer_expires_base;
	u64 timer_expires;
	u64 next_timer;
	ktime_t idle_expires;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	atomic_t tick_dep_mask;
	unsigned long check_clocks; /* bit 0: reconsider one-shot mode */
};

EXTERN_C int tick_do_timer_cpu;
EXTERN_C ktime_t tick_next_period;
EXTERN_C raw_spinlock_t jiffies_lock;
EXTERN_C seqcount_t jiffies_seq;
EXTERN_C int sched_skew_tick;

EXTERN_C void tick_init(void);
EXTERN_C void tick_irq_enter(void);
EXTERN_C void tick_check_new_device(struct clock_event_device *dev);
EXTERN_C bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
EXTERN_C void tick_install_replacement(struct clock_event_device *dev);
EXTERN_C void tick_handle_periodic(struct clock_event_device *dev);
EXTERN_C int tick_oneshot_mode_active(void);
EXTERN_C int tick_check_oneshot_change(int allow_nohz);
EXTERN_C int tick_init_highres(void);
EXTERN_C void tick_setup_sched_timer(void);
EXTERN_C int tick_program_event(ktime_t expires, int force);
EXTERN_C void tick_clock_notify(void);
EXTERN_C void tick_oneshot_notify(void);
EXTERN_C struct tick_device *tick_get_device(int cpu);
EXTERN_C struct tick_sched *tick_get_tick_sched(int cpu);
EXTERN_C int tick_broadcast_oneshot_control(int state);
EXTERN_C void tick_suspend_local(void);
EXTERN_C void tick_resume_local(void);
EXTERN_C void tick_suspend(void);
EXTERN_C void tick_resume(void);
EXTERN_C void tick_cancel_sched_timer(int cpu);
