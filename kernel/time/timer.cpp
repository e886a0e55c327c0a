/*
 * The timer wheel. Each CPU owns one wheel of eight levels of 64 buckets;
 * level n has a granularity of 8^n ticks. A timer is filed once, by its
 * distance from the wheel's clock, and never moved between levels, so it
 * may fire up to one granularity late but never early. The tick raises the
 * TIMER softirq when the earliest bucket is due.
 */
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/find.h>
#include <vorix/hrtimer.h>
#include <vorix/posix-timers.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/list.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>
#include <vorix/interrupt.h>
#include <vorix/irq_work.h>

#include "tick-internal.h"

extern "C" {
/* The tick counter: starts 300 s before the 32-bit wrap. */
alignas(32) u64 jiffies_64 = INITIAL_JIFFIES;
}

namespace {

/* Wheel geometry. */
constexpr unsigned int LVL_CLK_SHIFT = 3;
constexpr unsigned long LVL_CLK_DIV = 1UL << LVL_CLK_SHIFT;
constexpr unsigned long LVL_CLK_MASK = LVL_CLK_DIV - 1;
constexpr unsigned int LVL_SHIFT(unsigned int n) { return n * LVL_CLK_SHIFT; }
constexpr unsigned long LVL_GRAN(unsigned int n) { return 1UL << LVL_SHIFT(n); }
constexpr unsigned int LVL_BITS = 6;
constexpr unsigned long LVL_SIZE = 1UL << LVL_BITS;
constexpr unsigned long LVL_MASK = LVL_SIZE - 1;
constexpr unsigned int LVL_OFFS(unsigned int n) { return n * LVL_SIZE; }
constexpr unsigned int LVL_DEPTH = 8;
/* The first delta a level holds: level 0 ends one short of its size, so a
 * timer is never filed in the bucket being expired. */
constexpr unsigned long LVL_START(unsigned int n) { return (LVL_SIZE - 1) << ((n - 1) * LVL_CLK_SHIFT); }
constexpr unsigned long WHEEL_TIMEOUT_CUTOFF = LVL_START(LVL_DEPTH);
constexpr unsigned long WHEEL_TIMEOUT_MAX = WHEEL_TIMEOUT_CUTOFF - LVL_GRAN(LVL_DEPTH - 1);
constexpr unsigned int WHEEL_SIZE = LVL_SIZE * LVL_DEPTH;
constexpr unsigned long NEXT_TIMER_MAX_DELTA = (1UL << 30) - 1;
static_assert(WHEEL_TIMEOUT_CUTOFF == 132120576 && WHEEL_TIMEOUT_MAX == 130023424);
static_assert(LVL_START(1) == 63 && LVL_START(2) == 504 && LVL_START(7) == 16515072);

/* __mod_timer options */
constexpr unsigned int MOD_TIMER_PENDING_ONLY = 0x01;
constexpr unsigned int MOD_TIMER_REDUCE = 0x02;
constexpr unsigned int MOD_TIMER_NOTPENDING = 0x04;

struct timer_base {
	raw_spinlock_t lock; /* the whole base and every timer queued in it */
	struct timer_list *running_timer;
	unsigned long clk;          /* the next bucket boundary to process */
	unsigned long next_expiry;  /* earliest bucket expiry of any queued timer */
	unsigned int cpu;
	bool next_expiry_recalc;    /* a deletion emptied a bucket */
	bool timers_pending;
	unsigned long pending_map[WHEEL_SIZE / BITS_PER_LONG];
	struct hlist_head vectors[WHEEL_SIZE];
};

DEFINE_PER_CPU(struct timer_base, timer_bases);

__always_inline unsigned int timer_get_idx(struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

__always_inline void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

/* The index of a bucket of level lvl; the added 1 files a timer so it
 * runs only after its expiry has passed. */
__always_inline unsigned int calc_index(unsigned long expires, unsigned int lvl, unsigned long *bucket_expiry)
{
	expires = (expires >> LVL_SHIFT(lvl)) + 1;
	*bucket_expiry = expires << LVL_SHIFT(lvl);
	return LVL_OFFS(lvl) + (expires & LVL_MASK);
}

__always_inline unsigned int __calc_wheel_index(unsigned long expires, unsigned long clk,
						unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;
	unsigned int idx;

	if (delta < LVL_START(1)) {
		idx = calc_index(expires, 0, bucket_expiry);
	} else if (delta < LVL_START(2)) {
		idx = calc_index(expires, 1, bucket_expiry);
	} else if (delta < LVL_START(3)) {
		idx = calc_index(expires, 2, bucket_expiry);
	} else if (delta < LVL_START(4)) {
		idx = calc_index(expires, 3, bucket_expiry);
	} else if (delta < LVL_START(5)) {
		idx = calc_index(expires, 4, bucket_expiry);
	} else if (delta < LVL_START(6)) {
		idx = calc_index(expires, 5, bucket_expiry);
	} else if (delta < LVL_START(7)) {
		idx = calc_index(expires, 6, bucket_expiry);
	} else if (static_cast<long>(delta) < 0) {
		/* Already expired: the bucket being processed next. */
		idx = clk & LVL_MASK;
		*bucket_expiry = clk;
	} else {
		/* Beyond the wheel's reach: filed at its cap (about 15 days). */
		if (delta >= WHEEL_TIMEOUT_CUTOFF)
			expires = clk + WHEEL_TIMEOUT_MAX;
		idx = calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
	}
	return idx;
}

__always_inline struct timer_base *get_timer_cpu_base(unsigned int cpu)
{
	return per_cpu_ptr(&timer_bases, cpu);
}

__always_inline struct timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags & TIMER_CPUMASK);
}

/* base->lock held. */
__always_inline void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx,
		   unsigned long bucket_expiry) REQUIRES(&base->lock)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);
	/* CALL SITE: trace_timer_start(timer, bucket_expiry) once timer trace
	 * events exist (likewise timer_init, timer_cancel and the expiry
	 * events below). */

	if (time_before(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->timers_pending = true;
		base->next_expiry_recalc = false;
	}
}

__always_inline void internal_add_timer(struct timer_base *base, struct timer_list *timer) REQUIRES(&base->lock)
{
	unsigned long bucket_expiry;
	unsigned int idx = __calc_wheel_index(timer->expires, base->clk, &bucket_expiry);

	enqueue_timer(base, timer, idx, bucket_expiry);
}

/* base->lock held: brings the wheel's clock up to now before an enqueue. */
__always_inline void forward_timer_base(struct timer_base *base) REQUIRES(&base->lock)
{
	unsigned long jnow = READ_ONCE(jiffies);

	/* Current, or one ahead while expired timers run. */
	if (static_cast<long>(jnow - base->clk) < 1)
		return;
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

__always_inline void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;

	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = HLIST_POISON1;
}

__always_inline int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
	REQUIRES(&base->lock)
{
	unsigned int idx = timer_get_idx(timer);

	if (!timer_pending(timer))
		return 0;
	if (hlist_is_singular_node(&timer->entry, base->vectors + idx)) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

/* The timer's base, locked. A timer moving between bases has its
 * migrating bit set until the new base is written into its flags. The
 * analysis cannot name a lock found through the timer: it leaves its sight
 * here, and the callers assert the returned base's lock held. */
__always_inline struct timer_base *try_lock_timer_base(struct timer_list *timer, u32 tf, unsigned long *flags)
{
	if (unlikely(tf & TIMER_MIGRATING))
		return nullptr;
	struct timer_base *base = get_timer_base(tf);
	raw_spin_lock_irqsave(&base->lock, *flags);
	if (likely(timer->flags == tf)) {
		__release(&base->lock); /* the caller's, which asserts it */
		return base;
	}
	raw_spin_unlock_irqrestore(&base->lock, *flags);
	return nullptr;
}

/* The waiting loop, kept out of the callers' fast path. */
noinline struct timer_base *lock_timer_base_wait(struct timer_list *timer, unsigned long *flags)
{
	for (;;) {
		cpu_relax();
		struct timer_base *base = try_lock_timer_base(timer, READ_ONCE(timer->flags), flags);
		if (base)
			return base;
	}
}

__always_inline struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
{
	struct timer_base *base = try_lock_timer_base(timer, READ_ONCE(timer->flags), flags);

	if (likely(base))
		return base;
	return lock_timer_base_wait(timer, flags);
}

/* Locks the timer's base through lock_timer_base and may hand the timer
 * over to this CPU's base. Expanded in each caller, where its options are
 * constants. */
__always_inline int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
{
	unsigned long clk = 0, flags, bucket_expiry = 0;
	struct timer_base *base, *new_base;
	unsigned int idx = UINT_MAX;
	int ret = 0;

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		/* Cheap exits, tested without the lock. */
		long diff = static_cast<long>(timer->expires - expires);
		if (!diff)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && diff <= 0)
			return 1;

		base = lock_timer_base(timer, &flags);
		lockdep_assert_held(&base->lock);
		if (!timer->function)
			goto out_unlock;
		forward_timer_base(base);

		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) &&
		    time_before_eq(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}

		/* The same bucket: only the recorded expiry changes. */
		clk = base->clk;
		idx = __calc_wheel_index(expires, clk, &bucket_expiry);
		if (idx == timer_get_idx(timer)) {
			if (!(options & MOD_TIMER_REDUCE))
				timer->expires = expires;
			else if (time_after(timer->expires, expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		lockdep_assert_held(&base->lock);
		if (!timer->function)
			goto out_unlock;
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	new_base = get_timer_cpu_base(static_cast<unsigned int>(smp_processor_id()));
	if (base != new_base) {
		/* A timer whose callback runs stays where it is, so a
		 * synchronous deletion can wait for it on its base. */
		if (likely(base->running_timer != timer)) {
			timer->flags |= TIMER_MIGRATING;
			raw_spin_unlock(&base->lock);
			base = new_base;
			raw_spin_lock(&base->lock);
			WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | base->cpu);
			forward_timer_base(base);
		}
	}

	timer->expires = expires;
	if (idx != UINT_MAX && clk == base->clk)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int __try_to_del_timer_sync(struct timer_list *timer, bool shutdown)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = -1;

	base = lock_timer_base(timer, &flags);
	lockdep_assert_held(&base->lock);
	if (base->running_timer != timer) {
		ret = detach_if_pending(timer, base, true);
		if (shutdown)
			timer->function = nullptr;
	}
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int __timer_delete_sync(struct timer_list *timer, bool shutdown)
{
	int ret;

	/* Waiting in hard-interrupt context for a callback this interrupt
	 * may have interrupted would never end. */
	WARN_ON(in_hardirq() && !(timer->flags & TIMER_IRQSAFE));

	do {
		ret = __try_to_del_timer_sync(timer, shutdown);
		if (unlikely(ret < 0))
			cpu_relax();
	} while (ret < 0);
	return ret;
}

void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *), unsigned long)
{
	int count = preempt_count();

	fn(timer);

	/* A callback must leave the preemption count as it found it. */
	if (count != preempt_count()) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", fn, count, preempt_count());
		preempt_count_set(count);
	}
}

/* base->lock held, interrupts disabled. */
void expire_timers(struct timer_base *base, struct hlist_head *head) REQUIRES(&base->lock)
{
	/* Expired timers run one tick after the wheel's clock moved past. */
	unsigned long baseclk = base->clk - 1;

	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);
		void (*fn)(struct timer_list *);

		base->running_timer = timer;
		detach_timer(timer, true);

		fn = timer->function;
		if (WARN_ON_ONCE(!fn)) {
			base->running_timer = nullptr;
			continue;
		}

		if (timer->flags & TIMER_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock(&base->lock);
		} else {
			raw_spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock_irq(&base->lock);
		}
		base->running_timer = nullptr;
	}
}

/* Moves the due buckets to heads, lowest level first; returns how many. */
int collect_expired_timers(struct timer_base *base, struct hlist_head *heads) REQUIRES(&base->lock)
{
	unsigned long clk = base->clk = base->next_expiry;
	int levels = 0;

	for (unsigned int i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = (clk & LVL_MASK) + i * LVL_SIZE;

		if (__test_and_clear_bit(idx, base->pending_map)) {
			hlist_move_list(base->vectors + idx, heads++);
			levels++;
		}
		/* An outer level is due only when this one wrapped. */
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

/* Distance from clk to the next pending bucket of a level, wrapping; -1
 * when the level is empty. */
int next_pending_bucket(struct timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int pos, start = offset + clk;
	unsigned int end = offset + LVL_SIZE;

	pos = static_cast<unsigned int>(find_next_bit(base->pending_map, end, start));
	if (pos < end)
		return static_cast<int>(pos - start);
	pos = static_cast<unsigned int>(find_next_bit(base->pending_map, start, offset));
	return pos < start ? static_cast<int>(pos + LVL_SIZE - start) : -1;
}

/* base->lock held: the earliest bucket expiry of any queued timer. */
unsigned long __next_timer_interrupt(struct timer_base *base) REQUIRES(&base->lock)
{
	unsigned long clk, next, adj;
	unsigned int lvl, offset = 0;

	next = base->clk + NEXT_TIMER_MAX_DELTA;
	clk = base->clk;
	for (lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, clk & LVL_MASK);
		unsigned long lvl_clk = clk & LVL_CLK_MASK;

		if (pos >= 0) {
			unsigned long tmp = clk + static_cast<unsigned long>(pos);

			tmp <<= LVL_SHIFT(lvl);
			if (time_before(tmp, next))
				next = tmp;
			/* No outer level can expire before this bucket. */
			if (static_cast<unsigned long>(pos) <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		/* The next level's clock, rounded up unless this level's clock
		 * sits on a boundary of the next. */
		adj = lvl_clk ? 1 : 0;
		clk >>= LVL_CLK_SHIFT;
		clk += adj;
	}

	base->next_expiry_recalc = false;
	base->timers_pending = !(next == base->clk + NEXT_TIMER_MAX_DELTA);
	return next;
}

/* base->lock held. */
void __run_timers(struct timer_base *base) REQUIRES(&base->lock)
{
	struct hlist_head heads[LVL_DEPTH];
	int levels;

	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->next_expiry)) {
		levels = collect_expired_timers(base, heads);
		WARN_ON_ONCE(!levels && !base->next_expiry_recalc && base->timers_pending);
		base->clk++;
		base->next_expiry = __next_timer_interrupt(base);

		while (levels--)
			expire_timers(base, heads + levels);
	}
}

void run_timer_base(struct timer_base *base)
{
	if (time_before(jiffies, READ_ONCE(base->next_expiry)))
		return;
	raw_spin_lock_irq(&base->lock);
	__run_timers(base);
	raw_spin_unlock_irq(&base->lock);
}

void run_local_timers(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases);

	hrtimer_run_queues();
	if (time_after_eq(jiffies, READ_ONCE(base->next_expiry)))
		raise_softirq(TIMER_SOFTIRQ);
}

unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	int rem;
	unsigned long original = j;

	/* The CPUs' expiries are skewed 3 ticks apart so their rounded
	 * timers do not all fire in the same tick. */
	j += static_cast<unsigned long>(cpu * 3);
	rem = static_cast<int>(j % HZ);

	/* Below a quarter second rounds down, unless forced up. */
	if (rem < HZ / 4 && !force_up)
		j = j - static_cast<unsigned long>(rem);
	else
		j = j - static_cast<unsigned long>(rem) + HZ;
	j -= static_cast<unsigned long>(cpu * 3);

	/* Rounding must never move a timer into the past. */
	return time_is_after_jiffies(j) ? j : original;
}

/* An offset from now, rounded as an absolute expiry. */
unsigned long round_jiffies_relative_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, force_up) - j0;
}

struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = from_timer(timeout, t, timer);

	wake_up_process(timeout->task);
}

void init_timer_cpu(int cpu)
{
	struct timer_base *base = per_cpu_ptr(&timer_bases, cpu);

	base->cpu = static_cast<unsigned int>(cpu);
	raw_spin_lock_init(&base->lock);
	base->clk = jiffies;
	base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
	base->timers_pending = false;
	base->next_expiry_recalc = false;
}

} // namespace

unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	return __calc_wheel_index(expires, clk, bucket_expiry);
}

extern "C" {

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *, void *)
{
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	timer->entry.pprev = nullptr;
	timer->function = func;
	timer->flags = flags | static_cast<unsigned int>(raw_smp_processor_id());
}

int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

void add_timer(struct timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_on(struct timer_list *timer, int cpu)
{
	struct timer_base *new_base, *base;
	unsigned long flags;

	if (WARN_ON_ONCE(timer_pending(timer)))
		return;

	new_base = get_timer_cpu_base(static_cast<unsigned int>(cpu));
	base = lock_timer_base(timer, &flags);
	lockdep_assert_held(&base->lock);
	if (!timer->function)
		goto out_unlock;

	if (base != new_base) {
		timer->flags |= TIMER_MIGRATING;
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | static_cast<u32>(cpu));
	}
	forward_timer_base(base);
	internal_add_timer(base, timer);
out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
}

int timer_delete(struct timer_list *timer)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = 0;

	if (timer_pending(timer)) {
		base = lock_timer_base(timer, &flags);
		lockdep_assert_held(&base->lock);
		ret = detach_if_pending(timer, base, true);
		raw_spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

int timer_shutdown(struct timer_list *timer)
{
	struct timer_base *base;
	unsigned long flags;
	int ret;

	base = lock_timer_base(timer, &flags);
	lockdep_assert_held(&base->lock);
	ret = detach_if_pending(timer, base, true);
	timer->function = nullptr;
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int try_to_del_timer_sync(struct timer_list *timer)
{
	return __try_to_del_timer_sync(timer, false);
}

int timer_delete_sync(struct timer_list *timer)
{
	return __timer_delete_sync(timer, false);
}

int timer_shutdown_sync(struct timer_list *timer)
{
	return __timer_delete_sync(timer, true);
}

void run_timer_softirq(struct softirq_action *)
{
	run_timer_base(this_cpu_ptr(&timer_bases));
}

void update_process_times(int user_tick)
{
	account_process_tick(current, user_tick);
	run_local_timers();
	rcu_sched_clock_irq(user_tick);
	if (in_hardirq())
		irq_work_tick();
	scheduler_tick();
	run_posix_cpu_timers();
}

unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	return round_jiffies_relative_common(j, cpu, false);
}

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, raw_smp_processor_id());
}

unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	return round_jiffies_relative_common(j, cpu, true);
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, raw_smp_processor_id());
}

long schedule_timeout(long timeout)
{
	struct process_timer timer;
	unsigned long expire;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		/* No limit: only a wake-up ends the sleep. */
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", static_cast<unsigned long>(timeout));
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	expire = static_cast<unsigned long>(timeout) + jiffies;

	timer.task = current;
	timer_setup_on_stack(&timer.timer, process_timeout, 0);
	timer.timer.expires = expire;
	__mod_timer(&timer.timer, expire, MOD_TIMER_NOTPENDING);
	schedule();
	/* The timer lives on this stack: it must be gone before the frame. */
	timer_delete_sync(&timer.timer);
	destroy_timer_on_stack(&timer.timer);

	timeout = static_cast<long>(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

void msleep(unsigned int msecs)
{
	/* One tick more: the current tick has partly passed already. */
	unsigned long timeout = __msecs_to_jiffies(msecs) + 1;

	while (timeout)
		timeout = static_cast<unsigned long>(schedule_timeout_uninterruptible(static_cast<long>(timeout)));
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = __msecs_to_jiffies(msecs) + 1;

	while (timeout && !signal_pending(current))
		timeout = static_cast<unsigned long>(schedule_timeout_interruptible(static_cast<long>(timeout)));
	return jiffies_to_msecs(timeout);
}

void usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	ktime_t exp = ktime_add_us(ktime_get(), min);
	u64 delta = static_cast<u64>(max - min) * NSEC_PER_USEC;

	for (;;) {
		__set_current_state(state);
		/* The high-resolution layer picks the moment in the range. */
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}

void __init init_timers(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		init_timer_cpu(cpu);
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

} // extern "C"
