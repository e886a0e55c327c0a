/*
 * High-resolution timers: nanosecond timers kept per CPU in one time-ordered
 * tree per clock. A timer runs at the first expiry pass at or after its soft
 * expiry; the hardware is programmed for the earliest hard expiry (soft plus
 * slack), so timers with slack share interrupts.
 */
#pragma once

#include <vorix/ktime.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock_types.h>
#include <uapi/vorix/time.h>
#include <vorix/timerqueue.h>

struct hrtimer_clock_base;
struct hrtimer_cpu_base;
struct task_struct;

enum hrtimer_mode : unsigned int {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,

	HRTIMER_MODE_ABS_PINNED = HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_REL_PINNED = HRTIMER_MODE_REL | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_ABS_SOFT = HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_SOFT = HRTIMER_MODE_REL | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_PINNED_SOFT = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_PINNED_SOFT = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_HARD = HRTIMER_MODE_ABS | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_HARD = HRTIMER_MODE_REL | HRTIMER_MODE_HARD,
	HRTIMER_MODE_ABS_PINNED_HARD = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_PINNED_HARD = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_HARD,
};

enum hrtimer_restart : int {
	HRTIMER_NORESTART = 0,
	HRTIMER_RESTART = 1,
};

#define HRTIMER_STATE_INACTIVE 0x00
#define HRTIMER_STATE_ENQUEUED 0x01

struct hrtimer {
	struct timerqueue_node node; /* node.expires is the hard expiry */
	ktime_t _softexpires;
	enum hrtimer_restart (*function)(struct hrtimer *);
	/* The clock base; the migration placeholder while the timer moves. */
	struct hrtimer_clock_base *base;
	u8 state;
	u8 is_soft;
};


enum hrtimer_base_type : unsigned int {
	HRTIMER_BASE_MONOTONIC,
	HRTIMER_BASE_REALTIME,
	HRTIMER_BASE_BOOTTIME,
	HRTIMER_BASE_TAI,
	HRTIMER_BASE_MONOTONIC_SOFT,
	HRTIMER_BASE_REALTIME_SOFT,
	HRTIMER_BASE_BOOTTIME_SOFT,
	HRTIMER_BASE_TAI_SOFT,
	HRTIMER_MAX_CLOCK_BASES,
};

struct hrtimer_clock_base {
	struct hrtimer_cpu_base *cpu_base;
	unsigned int index;
	clockid_t clockid;
	seqcount_t seq;          /* bumped around every change of running */
	struct hrtimer *running; /* whose callback runs now */
	struct timerqueue_head active;
	ktime_t (*get_time)(void);
	ktime_t offset; /* this clock minus the monotonic clock */
};

#define HRTIMER_ACTIVE_HARD 0x0f
#define HRTIMER_ACTIVE_SOFT 0xf0
#define HRTIMER_ACTIVE_ALL  0xff

struct hrtimer_cpu_base {
	raw_spinlock_t lock; /* guards everything here and every timer of the bases */
	unsigned int cpu;
	unsigned int active_bases;
	unsigned int clock_was_set_seq;
	unsigned int hres_active : 1, in_hrtirq : 1, hang_detected : 1, softirq_activated : 1, online : 1;
	unsigned int nr_events;
	u16 nr_retries;
	u16 nr_hangs;
	unsigned int max_hang_time;
	ktime_t expires_next;
	struct hrtimer *next_timer;
	ktime_t softirq_expires_next;
	struct hrtimer *softirq_next_timer;
	struct hrtimer_clock_base clock_base[HRTIMER_MAX_CLOCK_BASES];
};

/* A sleeping task's timer: task is cleared when the timer fires. */
struct hrtimer_sleeper {
	struct hrtimer timer;
	struct task_struct *task;
};

EXTERN_C unsigned int hrtimer_resolution;
EXTERN_C bool hrtimer_hres_enabled;

EXTERN_C void hrtimer_init(struct hrtimer *timer, clockid_t which_clock, enum hrtimer_mode mode);
EXTERN_C void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns,
				     const enum hrtimer_mode mode);
static inline void hrtimer_start(struct hrtimer *timer, ktime_t tim, const enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}
EXTERN_C int hrtimer_try_to_cancel(struct hrtimer *timer);
EXTERN_C int hrtimer_cancel(struct hrtimer *timer);
EXTERN_C bool hrtimer_active(const struct hrtimer *timer);
EXTERN_C u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
EXTERN_C ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust);

static inline ktime_t hrtimer_get_remaining(const struct hrtimer *timer)
{
	return __hrtimer_get_remaining(timer, false);
}

static inline void hrtimer_set_expires(struct hrtimer *timer, ktime_t time)
{
	timer->node.expires = time;
	timer->_softexpires = time;
}
static inline void hrtimer_set_expires_range_ns(struct hrtimer *timer, ktime_t time, u64 delta)
{
	timer->_softexpires = time;
	timer->node.expires = __ktime_add_safe(time, static_cast<ktime_t>(delta));
}
static inline void hrtimer_add_expires_ns(struct hrtimer *timer, u64 ns)
{
	timer->node.expires = ktime_add_safe(timer->node.expires, static_cast<ktime_t>(ns));
	timer->_softexpires = ktime_add_safe(timer->_softexpires, static_cast<ktime_t>(ns));
}
static inline ktime_t hrtimer_get_expires(const struct hrtimer *timer) { return timer->node.expires; }
static inline ktime_t hrtimer_get_softexpires(const struct hrtimer *timer) { return timer->_softexpires; }
static inline s64 hrtimer_get_expires_ns(const struct hrtimer *timer) { return timer->node.expires; }
static inline bool hrtimer_is_queued(const struct hrtimer *timer)
{
	return !!(READ_ONCE(timer->state) & HRTIMER_STATE_ENQUEUED);
}
static inline bool hrtimer_callback_running(const struct hrtimer *timer);

static inline ktime_t hrtimer_cb_get_time(const struct hrtimer *timer)
{
	return timer->base->get_time();
}

/* Forwards past the timer's own clock now. */
static inline u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, timer->base->get_time(), interval);
}

/* After a clock jump: real-time and TAI bases, hard and soft. */
#define CLOCK_SET_WALL 0xaa
EXTERN_C void clock_was_set(unsigned int bases);
EXTERN_C void clock_was_set_delayed(void);
EXTERN_C void hrtimers_resume_local(void);

struct clock_event_device;
EXTERN_C void hrtimer_interrupt(struct clock_event_device *dev);
EXTERN_C void hrtimer_run_queues(void);
EXTERN_C int hrtimers_prepare_cpu(unsigned int cpu);
EXTERN_C int hrtimers_cpu_starting(unsigned int cpu);
EXTERN_C void hrtimers_init(void);

/* Sleeping on a timer. */
EXTERN_C void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode);
EXTERN_C void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode);
EXTERN_C int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode,
					    clockid_t clock_id);
EXTERN_C int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode);
EXTERN_C int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode);

static inline bool hrtimer_callback_running(const struct hrtimer *timer)
{
	return timer->base->running == timer;
}

struct restart_block;
/* Sleeps until a time on a clock: 0, or after a signal -ERESTART_RESTARTBLOCK
 * (relative sleeps, the restart block set), -ERESTARTNOHAND (absolute
 * ones) or -EFAULT when the remaining time cannot be written. */
EXTERN_C long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid);
EXTERN_C long hrtimer_nanosleep_restart(struct restart_block *restart);
/* The remaining time of an interrupted sleep into the caller's record:
 * -ERESTART_RESTARTBLOCK, or -EFAULT. */
struct timespec64;
EXTERN_C int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts);
