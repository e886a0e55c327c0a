/*
 * Rate limiting of messages: at most `burst` in every `interval` jiffies.
 * What was suppressed is counted and reported when the next interval
 * opens.
 */
#pragma once

#include <vorix/jiffies.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>

#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST    10

/* flags: report what was suppressed only when the owner releases the
 * state, not at interval ends. */
#define RATELIMIT_MSG_ON_RELEASE 0x1

struct ratelimit_state {
	raw_spinlock_t lock;
	int interval; /* jiffies; set once: 0 lets everything through */
	int burst;    /* events allowed per interval */
	int printed GUARDED_BY(lock);
	int missed GUARDED_BY(lock);
	unsigned long begin GUARDED_BY(lock); /* 0: no interval open yet */
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT_FLAGS(name, interval_init, burst_init, flags_init) \
	{ .lock = __RAW_SPIN_LOCK_UNLOCKED(name.lock), .interval = (interval_init), \
	  .burst = (burst_init), .printed = 0, .missed = 0, .begin = 0, .flags = (flags_init) }
#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	RATELIMIT_STATE_INIT_FLAGS(name, interval_init, burst_init, 0)

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

/* Before the state is shared. */
static inline void ratelimit_state_init(struct ratelimit_state *rs, int interval, int burst)
{
	*rs = ratelimit_state RATELIMIT_STATE_INIT(*rs, interval, burst);
}

static inline void ratelimit_set_flags(struct ratelimit_state *rs, unsigned long flags)
{
	rs->flags = flags;
}

/* Nonzero when the event may proceed. Never waits: a contended state
 * refuses without counting. func names the site in the report of what was
 * suppressed. */
EXTERN_C int ___ratelimit(struct ratelimit_state *rs, const char *func);

#define __ratelimit(state) ___ratelimit(state, __func__)

/* printk at most DEFAULT_RATELIMIT_BURST times in every
 * DEFAULT_RATELIMIT_INTERVAL, counted per call site. */
#define printk_ratelimited(fmt, ...)                                                       \
	({                                                                                 \
		static constinit DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL,     \
							DEFAULT_RATELIMIT_BURST);            \
		if (__ratelimit(&_rs))                                                     \
			printk(fmt, ##__VA_ARGS__);                                        \
	})
#define pr_warn_ratelimited(fmt, ...) printk_ratelimited(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err_ratelimited(fmt, ...) printk_ratelimited(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_ratelimited(fmt, ...) printk_ratelimited(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
