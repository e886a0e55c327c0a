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

struct ratelimit_state {
	raw_spinlock_t lock;
	int interval; /* set once: 0 lets everything through */
	int burst;
	int printed GUARDED_BY(lock);
	int missed GUARDED_BY(lock);
	unsigned long begin GUARDED_BY(lock); /* 0: no interval open yet */
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	{ .lock = __RAW_SPIN_LOCK_UNLOCKED(name.lock), .interval = (interval_init), \
	  .burst = (burst_init), .printed = 0, .missed = 0, .begin = 0 }

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

/* True when the caller may print. Never waits: a contended state refuses. */
static inline bool ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	if (!rs->interval)
		return true;
	if (!raw_spin_trylock(&rs->lock))
		return false;
	if (!rs->begin)
		rs->begin = jiffies;
	if (time_after(jiffies, rs->begin + rs->interval)) {
		if (rs->missed)
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
		rs->begin = jiffies;
		rs->printed = 0;
		rs->missed = 0;
	}
	bool ok = rs->burst && rs->burst > rs->printed;
	if (ok)
		rs->printed++;
	else
		rs->missed++;
	raw_spin_unlock(&rs->lock);
	return ok;
}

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
#define pr_info_ratelimited(fmt, ...) printk_ratelimited(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
