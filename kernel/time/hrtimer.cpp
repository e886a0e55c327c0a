/*
 * High-resolution timers: per CPU, one time-ordered tree per clock base.
 * Until a CPU switches to high-resolution mode its timers run from the
 * periodic tick; afterwards its clock-event device is programmed one-shot
 * for the next expiry and hrtimer_interrupt runs them. Hard timers run in
 * the interrupt, soft ones in the HRTIMER softirq.
 */
#include <vorix/bug.h>
#include <vorix/clockchips.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/irqflags.h>
#include <vorix/kstrtox.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/tick.h>
#include <vorix/time64.h>
#include <vorix/timekeeping.h>
#include <vorix/sched/signal.h>
#include <uapi/vorix/time_types.h>
#include <vorix/interrupt.h>

#include "tick-internal.h"

DEFINE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases) = {
	.lock = __RAW_SPIN_LOCK_UNLOCKED(hrtimer_bases.lock),
	.clock_base = {
		{.index = HRTIMER_BASE_MONOTONIC, .clockid = CLOCK_MONOTONIC, .get_time = &ktime_get},
		{.index = HRTIMER_BASE_REALTIME, .clockid = CLOCK_REALTIME, .get_time = &ktime_get_real},
		{.index = HRTIMER_BASE_BOOTTIME, .clockid = CLOCK_BOOTTIME, .get_time = &ktime_get_boottime},
		{.index = HRTIMER_BASE_TAI, .clockid = CLOCK_TAI, .get_time = &ktime_get_clocktai},
		{.index = HRTIMER_BASE_MONOTONIC_SOFT, .clockid = CLOCK_MONOTONIC, .get_time = &ktime_get},
		{.index = HRTIMER_BASE_REALTIME_SOFT, .clockid = CLOCK_REALTIME, .get_time = &ktime_get_real},
		{.index = HRTIMER_BASE_BOOTTIME_SOFT, .clockid = CLOCK_BOOTTIME, .get_time = &ktime_get_boottime},
		{.index = HRTIMER_BASE_TAI_SOFT, .clockid = CLOCK_TAI, .get_time = &ktime_get_clocktai},
	},
};

extern "C" {
/* One tick until a CPU runs in high-resolution mode, then 1 ns. */
unsigned int hrtimer_resolution = TICK_NSEC;
bool hrtimer_hres_enabled = true;
}

namespace {

constexpr unsigned int HIGH_RES_NSEC = 1;

/* Clock id to base index; HRTIMER_MAX_CLOCK_BASES marks an invalid id. */
struct clock_base_table {
	unsigned int map[MAX_CLOCKS];
	constexpr clock_base_table() : map()
	{
		for (unsigned int i = 0; i < MAX_CLOCKS; i++)
			map[i] = HRTIMER_MAX_CLOCK_BASES;
		map[CLOCK_REALTIME] = HRTIMER_BASE_REALTIME;
		map[CLOCK_MONOTONIC] = HRTIMER_BASE_MONOTONIC;
		map[CLOCK_BOOTTIME] = HRTIMER_BASE_BOOTTIME;
		map[CLOCK_TAI] = HRTIMER_BASE_TAI;
	}
};
constexpr clock_base_table clock_to_base{};
static_assert(clock_to_base.map[0] == 1 && clock_to_base.map[1] == 0 && clock_to_base.map[7] == 2 &&
	      clock_to_base.map[11] == 3 && clock_to_base.map[5] == HRTIMER_MAX_CLOCK_BASES);

/* The placeholder base a timer points to while it moves between CPUs. */
struct hrtimer_cpu_base migration_cpu_base = {
	.clock_base = {{.cpu_base = &migration_cpu_base}},
};
#define migration_base migration_cpu_base.clock_base[0]

__always_inline bool __hrtimer_hres_active(struct hrtimer_cpu_base *cpu_base)
{
	return cpu_base->hres_active;
}

inline void raw_write_seqcount_barrier(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 1);
}

/* One try at locking the timer's CPU base: false when the timer is moving
 * between CPUs or moved while the lock was taken. The analysis cannot name
 * a lock found through the timer: it leaves its sight here and comes back
 * in unlock_hrtimer_base. */
__always_inline bool try_lock_hrtimer_base(const struct hrtimer *timer, struct hrtimer_clock_base *base,
					   unsigned long *flags)
{
	if (unlikely(base == &migration_base))
		return false;
	raw_spin_lock_irqsave(&base->cpu_base->lock, *flags);
	if (likely(base == timer->base)) {
		__release(&base->cpu_base->lock);
		return true;
	}
	raw_spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
	return false;
}

/* The waiting loop, kept out of the callers' fast path. */
noinline struct hrtimer_clock_base *lock_hrtimer_base_wait(const struct hrtimer *timer, unsigned long *flags)
{
	for (;;) {
		cpu_relax();
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);
		if (try_lock_hrtimer_base(timer, base, flags))
			return base;
	}
}

/* The timer's base, its CPU base locked; unlock_hrtimer_base releases it. */
__always_inline struct hrtimer_clock_base *lock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
{
	struct hrtimer_clock_base *base = READ_ONCE(timer->base);

	if (likely(try_lock_hrtimer_base(timer, base, flags)))
		return base;
	return lock_hrtimer_base_wait(timer, flags);
}

__always_inline void unlock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
{
	lockdep_assert_held(&timer->base->cpu_base->lock);
	raw_spin_unlock_irqrestore(&timer->base->cpu_base->lock, *flags);
}

/* Earliest hard expiry of the active bases in mask, in monotonic time;
 * records the timer as next_timer (or softirq_next_timer). */
ktime_t __hrtimer_next_event_base(struct hrtimer_cpu_base *cpu_base, unsigned int active,
				  ktime_t expires_next)
{
	for (unsigned int idx = 0; idx < HRTIMER_MAX_CLOCK_BASES; idx++) {
		if (!(active & (1U << idx)))
			continue;
		struct hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		if (!next)
			continue;
		struct hrtimer *timer = container_of(next, struct hrtimer, node);
		ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
		if (expires < expires_next) {
			expires_next = expires;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	}
	/* A timer already in the past is due now. */
	if (expires_next < 0)
		expires_next = 0;
	return expires_next;
}

ktime_t hrtimer_soft_next_event(struct hrtimer_cpu_base *cpu_base)
{
	cpu_base->softirq_next_timer = nullptr;
	return __hrtimer_next_event_base(cpu_base, cpu_base->active_bases & HRTIMER_ACTIVE_SOFT, KTIME_MAX);
}

/* The next event of the CPU base: the earlier of the hard bases' and,
 * unless their softirq is pending already, the soft bases'. */
ktime_t hrtimer_update_next_event(struct hrtimer_cpu_base *cpu_base)
{
	ktime_t expires_next, soft = KTIME_MAX;

	if (!cpu_base->softirq_activated) {
		soft = hrtimer_soft_next_event(cpu_base);
		cpu_base->softirq_expires_next = soft;
	}
	cpu_base->next_timer = nullptr;
	expires_next = __hrtimer_next_event_base(cpu_base, cpu_base->active_bases & HRTIMER_ACTIVE_HARD,
						 KTIME_MAX);
	if (expires_next > soft) {
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		expires_next = soft;
	}
	return expires_next;
}

/* The bases' clocks relative to monotonic time, refreshed after a clock
 * set; returns monotonic now. */
ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;
	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot, offs_tai);

	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

void __hrtimer_reprogram(struct hrtimer_cpu_base *cpu_base, ktime_t expires_next)
{
	cpu_base->expires_next = expires_next;

	/* After a hang the forced delay stands until the next interrupt. */
	if (!__hrtimer_hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	tick_program_event(expires_next, 1);
}

void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, bool skip_equal)
{
	ktime_t expires_next = hrtimer_update_next_event(cpu_base);

	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	__hrtimer_reprogram(cpu_base, expires_next);
}

/* A new first timer of its base: program the device if it is earlier than
 * what the device waits for. The CPU base is locked. */
void hrtimer_reprogram(struct hrtimer *timer, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *base = timer->base;
	ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);

	WARN_ON_ONCE(hrtimer_get_expires(timer) < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		struct hrtimer_cpu_base *timer_cpu_base = base->cpu_base;

		if (timer_cpu_base->softirq_activated)
			return;
		if (!ktime_before(expires, timer_cpu_base->softirq_expires_next))
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (!ktime_before(expires, timer_cpu_base->expires_next) || !reprogram)
			return;
	}

	/* Another CPU's device is never programmed from here. */
	if (base->cpu_base != cpu_base)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	/* The expiry pass reprograms at its end. */
	if (cpu_base->in_hrtirq)
		return;

	cpu_base->next_timer = timer;
	__hrtimer_reprogram(cpu_base, expires);
}

__always_inline bool enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, enum hrtimer_mode, int)
{
	/* CALL SITE: trace_hrtimer_start(timer, mode, was_armed) once timer
	 * trace events exist (likewise hrtimer_init, hrtimer_cancel and the
	 * expiry events below). */
	WARN_ON_ONCE(!base->cpu_base->online);
	base->cpu_base->active_bases |= 1U << base->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&base->active, &timer->node);
}

__always_inline void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, u8 newstate, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;

	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1U << base->index);

	/* The device may wait for this timer: program the next one. */
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, true);
}

__always_inline int remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart, bool keep_local)
{
	u8 state = timer->state;

	if (!(state & HRTIMER_STATE_ENQUEUED))
		return 0;

	/* Only this CPU's device may be reprogrammed from here. */
	bool reprogram = base->cpu_base == this_cpu_ptr(&hrtimer_bases);
	if (!restart)
		state = HRTIMER_STATE_INACTIVE;
	else
		reprogram &= !keep_local;
	__remove_hrtimer(timer, base, state, reprogram);
	return 1;
}

/* Moves the timer to this CPU's base of the same clock, unless its
 * callback runs (cancel must find it where it runs). Hands the lock from
 * the old CPU base to the new one, out of the analysis's sight as in
 * lock_hrtimer_base. */
__always_inline struct hrtimer_clock_base *switch_hrtimer_base(struct hrtimer *timer,
								 struct hrtimer_clock_base *base)
{
	struct hrtimer_cpu_base *new_cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *new_base = &new_cpu_base->clock_base[base->index];

	if (base != new_base) {
		if (unlikely(hrtimer_callback_running(timer)))
			return base;
		WRITE_ONCE(timer->base, &migration_base);
		lockdep_assert_held(&base->cpu_base->lock);
		raw_spin_unlock(&base->cpu_base->lock);
		raw_spin_lock(&new_base->cpu_base->lock);
		__release(&new_base->cpu_base->lock);
		WRITE_ONCE(timer->base, new_base);
	}
	return new_base;
}

void __hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	bool softtimer = !!(mode & HRTIMER_MODE_SOFT);
	unsigned int base = softtimer ? HRTIMER_MAX_CLOCK_BASES / 2 : 0;
	struct hrtimer_cpu_base *cpu_base;

	memset(static_cast<void *>(timer), 0, sizeof(struct hrtimer));
	cpu_base = raw_cpu_ptr(&hrtimer_bases);

	/* A relative real-time timer does not move when the wall clock is
	 * set: it is a monotonic one. */
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;

	unsigned int index = HRTIMER_MAX_CLOCK_BASES;
	if (static_cast<unsigned int>(clock_id) < MAX_CLOCKS)
		index = clock_to_base.map[clock_id];
	if (index == HRTIMER_MAX_CLOCK_BASES) {
		WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
		index = HRTIMER_BASE_MONOTONIC;
	}
	base += index;

	timer->is_soft = softtimer;
	timer->base = &cpu_base->clock_base[base];
	timerqueue_init(&timer->node);
}

void __run_hrtimer(struct hrtimer_cpu_base *cpu_base, struct hrtimer_clock_base *base, struct hrtimer *timer,
		   unsigned long flags) REQUIRES(&cpu_base->lock)
{
	enum hrtimer_restart (*fn)(struct hrtimer *);
	enum hrtimer_restart restart;

	base->running = timer;
	/* Lets hrtimer_active see "running" before "inactive". */
	raw_write_seqcount_barrier(&base->seq);
	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, false);
	fn = timer->function;

	/* The saved state: a hard pass keeps interrupts off, a soft one
	 * turns them on. */
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	restart = fn(timer);
	raw_spin_lock_irq(&cpu_base->lock);

	/* A callback that re-armed itself through hrtimer_start is queued
	 * already. */
	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base, HRTIMER_MODE_ABS, 0);

	raw_write_seqcount_barrier(&base->seq);
	WARN_ON_ONCE(base->running != timer);
	base->running = nullptr;
}

void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long flags,
			  unsigned int active_mask) REQUIRES(&cpu_base->lock)
{
	unsigned int active = cpu_base->active_bases & active_mask;

	for (unsigned int idx = 0; idx < HRTIMER_MAX_CLOCK_BASES; idx++) {
		if (!(active & (1U << idx)))
			continue;
		struct hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		ktime_t basenow = ktime_add(now, base->offset);
		struct timerqueue_node *node;

		/* In hard-expiry order; a timer runs once its soft expiry
		 * has passed. */
		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);

			if (basenow < hrtimer_get_softexpires(timer))
				break;
			__run_hrtimer(cpu_base, base, timer, flags);
		}
	}
}

/* Runs on each CPU after a clock jump, and after the switch to high
 * resolution. Interrupts are off. */
void retrigger_next_event(void *)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	raw_spin_lock(&base->lock);
	hrtimer_update_base(base);
	if (__hrtimer_hres_active(base))
		hrtimer_force_reprogram(base, false);
	else
		hrtimer_update_next_event(base);
	raw_spin_unlock(&base->lock);
}

void hrtimer_switch_to_hres(void)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = HIGH_RES_NSEC;

	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
}

/* Whether a CPU must be told of the clock jump: its device waits for
 * something later than a timer whose expiry the jump moved forward. */
bool update_needs_ipi(struct hrtimer_cpu_base *cpu_base, unsigned int active)
{
	unsigned int seq = cpu_base->clock_was_set_seq;

	hrtimer_update_base(cpu_base);
	if (seq == cpu_base->clock_was_set_seq)
		return false;
	/* The expiry pass reprograms at its end anyway. */
	if (cpu_base->in_hrtirq)
		return false;

	active &= cpu_base->active_bases;
	for (unsigned int idx = 0; idx < HRTIMER_MAX_CLOCK_BASES; idx++) {
		if (!(active & (1U << idx)))
			continue;
		struct hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		ktime_t expires = ktime_sub(next->expires, base->offset);

		if (expires < cpu_base->expires_next)
			return true;
		if (base->index < HRTIMER_BASE_MONOTONIC_SOFT)
			continue;
		if (cpu_base->softirq_activated)
			continue;
		if (expires < cpu_base->softirq_expires_next)
			return true;
	}
	return false;
}

int __init setup_hrtimer_hres(char *str)
{
	bool val;

	if (kstrtobool(str, &val))
		return 0;
	hrtimer_hres_enabled = val;
	return 1;
}
__setup("highres=", setup_hrtimer_hres);

enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

} // namespace

extern "C" {

void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(timer, clock_id, mode);
}

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, const enum hrtimer_mode mode)
{
	struct hrtimer_clock_base *base, *new_base;
	struct hrtimer_cpu_base *this_cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	bool force_local, first;
	int was_armed;

	if (WARN_ON_ONCE(!timer->function))
		return;
	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) ^ !timer->is_soft);

	base = lock_hrtimer_base(timer, &flags);

	/* Re-arming the timer the device waits for, on this CPU: keep it
	 * local and program the device once instead of twice. */
	force_local = base->cpu_base == this_cpu_base;
	force_local &= base->cpu_base->next_timer == timer;
	force_local &= this_cpu_base->online;

	was_armed = remove_hrtimer(timer, base, true, force_local);

	if (mode & HRTIMER_MODE_REL)
		tim = __ktime_add_safe(tim, base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);

	new_base = force_local ? base : switch_hrtimer_base(timer, base);
	first = enqueue_hrtimer(timer, new_base, mode, was_armed);

	if (!new_base->cpu_base->in_hrtirq) {
		if (force_local)
			hrtimer_force_reprogram(new_base->cpu_base, true);
		else if (first)
			hrtimer_reprogram(timer, true);
	}
	unlock_hrtimer_base(timer, &flags);
}

int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned long flags;
	int ret = -1;

	/* Lock-free exit for the common case of an idle timer. */
	if (!hrtimer_active(timer))
		return 0;

	base = lock_hrtimer_base(timer, &flags);
	if (!hrtimer_callback_running(timer))
		ret = remove_hrtimer(timer, base, false, false);
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

int hrtimer_cancel(struct hrtimer *timer)
{
	int ret;

	do {
		ret = hrtimer_try_to_cancel(timer);
		if (ret < 0)
			cpu_relax();
	} while (ret < 0);
	return ret;
}

bool hrtimer_active(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned int seq;

	do {
		base = READ_ONCE(timer->base);
		seq = read_seqcount_begin(&base->seq);
		if (timer->state != HRTIMER_STATE_INACTIVE || base->running == timer)
			return true;
	} while (read_seqcount_retry(&base->seq, seq) || base != READ_ONCE(timer->base));
	return false;
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));

	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;

	if (interval < hrtimer_resolution)
		interval = hrtimer_resolution;

	if (unlikely(delta >= interval)) {
		s64 incr = ktime_to_ns(interval);

		orun = static_cast<u64>(ktime_divns(delta, incr));
		hrtimer_add_expires_ns(timer, static_cast<u64>(incr) * orun);
		if (hrtimer_get_expires(timer) > now)
			return orun;
		/* now sits exactly on an expiry: one interval more. */
		orun++;
	}
	hrtimer_add_expires_ns(timer, static_cast<u64>(interval));
	return orun;
}

ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool)
{
	unsigned long flags;
	ktime_t rem;

	lock_hrtimer_base(timer, &flags);
	rem = ktime_sub(hrtimer_get_expires(timer), timer->base->get_time());
	unlock_hrtimer_base(timer, &flags);
	return rem;
}

void clock_was_set(unsigned int bases)
{
	struct hrtimer_cpu_base *cpu_base = raw_cpu_ptr(&hrtimer_bases);
	struct cpumask mask;
	unsigned long flags;
	int cpu;

	if (!__hrtimer_hres_active(cpu_base))
		goto out_timerfd;

	cpumask_clear(&mask);
	for_each_online_cpu(cpu) {
		cpu_base = &per_cpu(hrtimer_bases, cpu);
		raw_spin_lock_irqsave(&cpu_base->lock, flags);
		if (update_needs_ipi(cpu_base, bases))
			cpumask_set_cpu(cpu, &mask);
		raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	}

	preempt_disable();
	for_each_cpu(cpu, &mask) {
		if (cpu == smp_processor_id()) {
			local_irq_save(flags);
			retrigger_next_event(nullptr);
			local_irq_restore(flags);
		} else {
			smp_call_function_single(cpu, retrigger_next_event, nullptr, 1);
		}
	}
	preempt_enable();

out_timerfd:
	/* CALL SITE: timerfd_clock_was_set() once timer file descriptors exist. */
	return;
}

void clock_was_set_delayed(void)
{
	/* CALL SITE: schedule_work(&hrtimer_work) on system_percpu_wq, whose
	 * function tells the clock bases, once work queues exist. Until then
	 * they are told here: that takes only interrupt-safe locks, so the tick
	 * may do it. */
	clock_was_set(CLOCK_SET_WALL);
}

void hrtimers_resume_local(void)
{
	unsigned long flags;

	local_irq_save(flags);
	retrigger_next_event(nullptr);
	local_irq_restore(flags);
}

void hrtimer_interrupt(struct clock_event_device *dev)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires_next, now, entry_time, delta;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	entry_time = now = hrtimer_update_base(cpu_base);
retry:
	cpu_base->in_hrtirq = 1;
	/* Arming from a callback must not program the device: the pass does
	 * at its end. */
	cpu_base->expires_next = KTIME_MAX;

	if (!ktime_before(now, cpu_base->softirq_expires_next)) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}

	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);

	expires_next = hrtimer_update_next_event(cpu_base);
	cpu_base->expires_next = expires_next;
	cpu_base->in_hrtirq = 0;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	if (!tick_program_event(expires_next, 0)) {
		cpu_base->hang_detected = 0;
		return;
	}

	/* The next expiry passed while the callbacks ran: run again, up to
	 * three times. */
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	cpu_base->nr_retries++;
	if (++retries < 3)
		goto retry;

	/* Give up for a while: the next interrupt comes after as long as this
	 * one took, at most 100 ms, so the system can make progress. */
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	delta = ktime_sub(now, entry_time);
	if (static_cast<unsigned int>(delta) > cpu_base->max_hang_time)
		cpu_base->max_hang_time = static_cast<unsigned int>(delta);
	if (delta > 100 * NSEC_PER_MSEC)
		expires_next = ktime_add_ns(now, 100 * NSEC_PER_MSEC);
	else
		expires_next = ktime_add(now, delta);
	tick_program_event(expires_next, 1);
	pr_warn_once("hrtimer: interrupt took %llu ns\n", static_cast<unsigned long long>(delta));
}

void hrtimer_run_queues(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	ktime_t now;

	if (__hrtimer_hres_active(cpu_base))
		return;

	/* The switch to high resolution, once the clock source and the
	 * device allow it. */
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	if (!ktime_before(now, cpu_base->softirq_expires_next)) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

void hrtimer_run_softirq(struct softirq_action *)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	ktime_t now;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;

	/* The next soft expiry, programmed if it comes first. */
	if (hrtimer_soft_next_event(cpu_base) != KTIME_MAX)
		hrtimer_reprogram(cpu_base->softirq_next_timer, true);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

int hrtimers_prepare_cpu(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = &per_cpu(hrtimer_bases, cpu);

	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		struct hrtimer_clock_base *clock_b = &cpu_base->clock_base[i];

		clock_b->cpu_base = cpu_base;
		seqcount_init(&clock_b->seq);
		timerqueue_init_head(&clock_b->active);
	}
	cpu_base->cpu = cpu;
	return 0;
}

int hrtimers_cpu_starting(unsigned int)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);

	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	cpu_base->online = 1;
	return 0;
}

void __init hrtimers_init(void)
{
	hrtimers_prepare_cpu(static_cast<unsigned int>(smp_processor_id()));
	hrtimers_cpu_starting(static_cast<unsigned int>(smp_processor_id()));
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	ktime_t soft = hrtimer_get_softexpires(&sl->timer);

	hrtimer_start_range_ns(&sl->timer, soft, static_cast<u64>(hrtimer_get_expires(&sl->timer) - soft), mode);
}

int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode, clockid_t clock_id)
{
	struct hrtimer_sleeper t;

	/* No time-out: sleep until woken. */
	if (!expires) {
		schedule();
		return -EINTR;
	}
	/* A zero time-out does not sleep. */
	if (!*expires) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	hrtimer_init_sleeper(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);

	if (likely(t.task))
		schedule();

	/* The timer lives on this stack. */
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !t.task ? 0 : -EINTR;
}

int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

/* ---- sleeping until a time ---- */

/* The remaining time of an interrupted sleep, in the caller's layout:
 * -ERESTART_RESTARTBLOCK, or -EFAULT when it cannot be written. */
int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts)
{
	switch (restart->nanosleep.type) {
	case TT_COMPAT:
		if (put_old_timespec32(ts, restart->nanosleep.compat_rmtp))
			return -EFAULT;
		break;
	case TT_NATIVE:
		if (put_timespec64(ts, restart->nanosleep.rmtp))
			return -EFAULT;
		break;
	default:
		BUG();
	}
	return -ERESTART_RESTARTBLOCK;
}

int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	struct restart_block *restart;

	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(t->task))
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(current));

	__set_current_state(TASK_RUNNING);

	if (!t->task)
		return 0;

	restart = &current->restart_block;
	if (restart->nanosleep.type != TT_NONE) {
		ktime_t rem = hrtimer_get_expires(&t->timer) - t->timer.base->get_time();
		struct timespec64 rmt;

		if (rem <= 0)
			return 0;
		rmt = ns_to_timespec64(rem);
		return nanosleep_copyout(restart, &rmt);
	}
	return -ERESTART_RESTARTBLOCK;
}

long hrtimer_nanosleep_restart(struct restart_block *restart)
{
	struct hrtimer_sleeper t;

	hrtimer_init_sleeper(&t, restart->nanosleep.clockid, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, static_cast<ktime_t>(restart->nanosleep.expires));
	return do_nanosleep(&t, HRTIMER_MODE_ABS);
}

long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid)
{
	struct restart_block *restart;
	struct hrtimer_sleeper t;
	int ret;

	hrtimer_init_sleeper(&t, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, rqtp, current->timer_slack_ns);
	ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;

	/* An absolute sleep is simply made again. */
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;

	restart = &current->restart_block;
	restart->nanosleep.clockid = t.timer.base->clockid;
	restart->nanosleep.expires = static_cast<u64>(hrtimer_get_expires(&t.timer));
	restart->fn = hrtimer_nanosleep_restart;
	return ret;
}

long sys_nanosleep_time32(struct old_timespec32 __user *rqtp, struct old_timespec32 __user *rmtp)
{
	struct timespec64 tu;

	if (get_old_timespec32(&tu, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&tu))
		return -EINVAL;

	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? TT_COMPAT : TT_NONE;
	current->restart_block.nanosleep.compat_rmtp = rmtp;
	return hrtimer_nanosleep(timespec64_to_ktime(tu), HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

} // extern "C"
