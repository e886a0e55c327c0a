/*
 * The time-keeping core. One timekeeper record is advanced from the
 * current clock source on every tick and corrected by NTP; readers take it
 * lock-free through a sequence counter, and a latched copy of the read
 * bases serves readers that may interrupt an update.
 */
#include <uapi/vorix/timex.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/clockchips.h>
#include <vorix/clocksource.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/math64.h>
#include <vorix/notifier.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/sched/clock.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/tick.h>
#include <vorix/timekeeper_internal.h>
#include <vorix/timekeeping.h>
#include <vorix/stop_machine.h>

#include "ntp_internal.h"
#include "tick-internal.h"

namespace {

/* timekeeping_update actions */
constexpr unsigned int TK_CLEAR_NTP = 1;
constexpr unsigned int TK_MIRROR = 2;
constexpr unsigned int TK_CLOCK_WAS_SET = 4;

enum timekeeping_adv_mode { TK_ADV_TICK, TK_ADV_FREQ };

/* The live record behind its sequence counter. Writers hold
 * timekeeper_lock and bump the count around every change. */
struct tk_core_t {
	seqcount_t seq;
	struct timekeeper timekeeper;
};
alignas(32) constinit struct tk_core_t tk_core = {};

/* Serialises every writer; taken with interrupts disabled. */
DEFINE_RAW_SPINLOCK(timekeeper_lock);
/* The working copy the tick modifies before publishing it whole. */
constinit struct timekeeper shadow_timekeeper = {};

/* Latched read bases for the lock-free readers. */
struct tk_fast {
	seqcount_latch_t seq;
	struct tk_read_base base[2];
};

constinit u64 cycles_at_suspend;

/* Before time keeping starts, and while it is suspended, the fast readers
 * follow the scheduler clock (frozen while suspended). */
u64 dummy_clock_read(struct clocksource *)
{
	if (timekeeping_suspended)
		return cycles_at_suspend;
	return local_clock();
}

constinit struct clocksource dummy_clock = {
	.read = dummy_clock_read,
};

#define FAST_TK_INIT { .clock = &dummy_clock, .mask = CLOCKSOURCE_MASK(64), .mult = 1, .shift = 0 }
constinit struct tk_fast tk_fast_mono = {.base = {FAST_TK_INIT, FAST_TK_INIT}};
constinit struct tk_fast tk_fast_raw = {.base = {FAST_TK_INIT, FAST_TK_INIT}};

constinit struct timespec64 timekeeping_suspend_time = {};
constinit struct timespec64 old_delta = {};
RAW_NOTIFIER_HEAD(pvclock_gtod_chain);

/* Indexed by enum tk_offsets. */
ktime_t *const offsets[TK_OFFS_MAX] = {
	&tk_core.timekeeper.offs_real,
	&tk_core.timekeeper.offs_boot,
	&tk_core.timekeeper.offs_tai,
};

inline u64 tk_clock_read(const struct tk_read_base *tkr)
{
	struct clocksource *clock = READ_ONCE(tkr->clock);
	return clock->read(clock);
}

inline u64 clocksource_delta(u64 now, u64 last, u64 mask)
{
	return (now - last) & mask;
}

inline struct timespec64 tk_xtime(const struct timekeeper *tk)
{
	struct timespec64 ts;
	ts.tv_sec = static_cast<time64_t>(tk->xtime_sec);
	ts.tv_nsec = static_cast<long>(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	return ts;
}

void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec = static_cast<u64>(ts->tv_sec);
	tk->tkr_mono.xtime_nsec = static_cast<u64>(ts->tv_nsec) << tk->tkr_mono.shift;
}

void tk_normalize_xtime(struct timekeeper *tk)
{
	while (tk->tkr_mono.xtime_nsec >= (static_cast<u64>(NSEC_PER_SEC) << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= static_cast<u64>(NSEC_PER_SEC) << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
	while (tk->tkr_raw.xtime_nsec >= (static_cast<u64>(NSEC_PER_SEC) << tk->tkr_raw.shift)) {
		tk->tkr_raw.xtime_nsec -= static_cast<u64>(NSEC_PER_SEC) << tk->tkr_raw.shift;
		tk->raw_sec++;
	}
}

void tk_xtime_add(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec += static_cast<u64>(ts->tv_sec);
	tk->tkr_mono.xtime_nsec += static_cast<u64>(ts->tv_nsec) << tk->tkr_mono.shift;
	tk_normalize_xtime(tk);
}

void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	struct timespec64 tmp;

	/* offs_real must always mirror wall_to_monotonic. */
	set_normalized_timespec64(&tmp, -tk->wall_to_monotonic.tv_sec, -tk->wall_to_monotonic.tv_nsec);
	WARN_ON_ONCE(tk->offs_real != timespec64_to_ktime(tmp));
	tk->wall_to_monotonic = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -wtm.tv_nsec);
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
}

void tk_update_sleep_time(struct timekeeper *tk, ktime_t delta)
{
	tk->offs_boot = ktime_add(tk->offs_boot, delta);
	tk->monotonic_to_boot = ktime_to_timespec64(tk->offs_boot);
}

inline u64 timekeeping_cycles_to_ns(const struct tk_read_base *tkr, u64 cycles)
{
	u64 delta = clocksource_delta(cycles, tkr->cycle_last, tkr->mask);
	return (delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift;
}

inline u64 timekeeping_get_ns(const struct tk_read_base *tkr)
{
	return timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
}

/* The latch update: readers use copy 1 while copy 0 is written, then copy
 * 0 while copy 1 catches up. */
void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf)
{
	struct tk_read_base *base = tkf->base;

	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base, tkr, sizeof(*base));
	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base + 1, base, sizeof(*base));
}

inline u64 __ktime_get_fast_ns(struct tk_fast *tkf)
{
	unsigned int seq;
	u64 now;

	do {
		seq = raw_read_seqcount_latch(&tkf->seq);
		const struct tk_read_base *tkr = tkf->base + (seq & 0x01);
		now = static_cast<u64>(tkr->base) + timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
	} while (raw_read_seqcount_latch_retry(&tkf->seq, seq));
	return now;
}

inline u64 __ktime_get_real_fast(struct tk_fast *tkf, u64 *mono)
{
	unsigned int seq;
	u64 delta;
	const struct tk_read_base *tkr;

	do {
		seq = raw_read_seqcount_latch(&tkf->seq);
		tkr = tkf->base + (seq & 0x01);
		delta = timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
		if (mono)
			*mono = static_cast<u64>(tkr->base) + delta;
	} while (raw_read_seqcount_latch_retry(&tkf->seq, seq));
	return tkr->base_real + delta;
}

/* Freezes the fast readers at the current counter value for a suspend. */
void halt_fast_timekeeper(const struct timekeeper *tk)
{
	static struct tk_read_base tkr_dummy;
	const struct tk_read_base *tkr = &tk->tkr_mono;

	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	cycles_at_suspend = tk_clock_read(tkr);
	tkr_dummy.clock = &dummy_clock;
	tkr_dummy.base_real = static_cast<u64>(tkr->base + tk->offs_real);
	update_fast_timekeeper(&tkr_dummy, &tk_fast_mono);

	tkr = &tk->tkr_raw;
	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	tkr_dummy.clock = &dummy_clock;
	update_fast_timekeeper(&tkr_dummy, &tk_fast_raw);
}

void update_pvclock_gtod(struct timekeeper *tk, bool was_set)
{
	raw_notifier_call_chain(&pvclock_gtod_chain, was_set, tk);
}

void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	u64 interval, ntpinterval, tmp;
	struct clocksource *old_clock;

	++tk->cs_was_changed_seq;
	old_clock = tk->tkr_mono.clock;
	tk->tkr_mono.clock = clock;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = tk_clock_read(&tk->tkr_mono);

	tk->tkr_raw.clock = clock;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	/* Whole cycles per NTP interval, rounded to the nearest. */
	tmp = static_cast<u64>(TICK_NSEC) << clock->shift;
	ntpinterval = tmp;
	tmp += clock->mult / 2;
	tmp = div_u64(tmp, clock->mult);
	if (tmp == 0)
		tmp = 1;
	interval = tmp;
	tk->cycle_interval = interval;
	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = static_cast<s64>(ntpinterval - tk->xtime_interval);
	tk->raw_interval = interval * clock->mult;

	/* The shifted nanoseconds not yet carried follow the new shift. */
	if (old_clock) {
		int shift_change = static_cast<int>(clock->shift) - static_cast<int>(old_clock->shift);
		if (shift_change < 0) {
			tk->tkr_mono.xtime_nsec >>= -shift_change;
			tk->tkr_raw.xtime_nsec >>= -shift_change;
		} else {
			tk->tkr_mono.xtime_nsec <<= shift_change;
			tk->tkr_raw.xtime_nsec <<= shift_change;
		}
	}
	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;

	tk->ntp_error = 0;
	tk->ntp_error_shift = 32 - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;

	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

void tk_update_leap_state(struct timekeeper *tk)
{
	tk->next_leap_ktime = ntp_get_next_leap();
	if (tk->next_leap_ktime != KTIME_MAX)
		tk->next_leap_ktime = ktime_sub(tk->next_leap_ktime, tk->offs_real);
}

void tk_update_ktime_data(struct timekeeper *tk)
{
	u64 seconds = tk->xtime_sec + static_cast<u64>(tk->wall_to_monotonic.tv_sec);
	u32 nsec = static_cast<u32>(tk->wall_to_monotonic.tv_nsec);

	tk->tkr_mono.base = ns_to_ktime(seconds * NSEC_PER_SEC + nsec);
	/* The cheap seconds reader counts the uncarried nanoseconds too. */
	nsec += static_cast<u32>(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	if (nsec >= NSEC_PER_SEC)
		seconds++;
	tk->ktime_sec = static_cast<unsigned long>(seconds);
	tk->tkr_raw.base = ns_to_ktime(tk->raw_sec * NSEC_PER_SEC);
}

/* timekeeper_lock held, inside a write section. */
void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}
	tk_update_leap_state(tk);
	tk_update_ktime_data(tk);
	update_vsyscall(tk);
	update_pvclock_gtod(tk, action & TK_CLOCK_WAS_SET);
	tk->tkr_mono.base_real = static_cast<u64>(tk->tkr_mono.base + tk->offs_real);
	update_fast_timekeeper(&tk->tkr_mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->tkr_raw, &tk_fast_raw);
	if (action & TK_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	if (action & TK_MIRROR)
		memcpy(&shadow_timekeeper, &tk_core.timekeeper, sizeof(tk_core.timekeeper));
}

/* Moves everything read since the last accumulation into the record. */
void timekeeping_forward_now(struct timekeeper *tk)
{
	u64 cycle_now = tk_clock_read(&tk->tkr_mono);
	u64 delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);

	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->tkr_mono.xtime_nsec += delta * tk->tkr_mono.mult;
	tk->tkr_raw.xtime_nsec += delta * tk->tkr_raw.mult;
	tk_normalize_xtime(tk);
}

/* Carries whole seconds, letting NTP insert or delete a leap second at each. */
unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = static_cast<u64>(NSEC_PER_SEC) << tk->tkr_mono.shift;
	unsigned int clock_set = 0;

	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		int leap;

		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;

		/* That second was reported to NTP already (the NTP feedback
		 * moved the clock back over it). */
		if (unlikely(tk->skip_second_overflow)) {
			tk->skip_second_overflow = 0;
			continue;
		}

		leap = second_overflow(static_cast<time64_t>(tk->xtime_sec));
		if (unlikely(leap)) {
			struct timespec64 ts;

			tk->xtime_sec += static_cast<u64>(static_cast<s64>(leap));
			ts.tv_sec = leap;
			ts.tv_nsec = 0;
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts));
			tk->tai_offset -= leap;
			tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
			clock_set = TK_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

/* Accumulates one chunk of cycle_interval << shift cycles. */
u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;
	u64 snsec_per_sec;

	if (offset < interval)
		return offset;

	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->tkr_raw.xtime_nsec += tk->raw_interval << shift;
	snsec_per_sec = static_cast<u64>(NSEC_PER_SEC) << tk->tkr_raw.shift;
	while (tk->tkr_raw.xtime_nsec >= snsec_per_sec) {
		tk->tkr_raw.xtime_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	/* How far clock time fell behind NTP time over the chunk. */
	tk->ntp_error += static_cast<s64>(tk->ntp_tick << shift);
	tk->ntp_error -= static_cast<s64>((tk->xtime_interval + tk->xtime_remainder)
					  << (tk->ntp_error_shift + shift));
	return offset;
}

void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = static_cast<s64>(tk->cycle_interval);

	if (mult_adj == 0) {
		return;
	} else if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}

	if (mult_adj > 0 && tk->tkr_mono.mult + static_cast<u32>(mult_adj) < static_cast<u32>(mult_adj)) {
		WARN_ON_ONCE(1);
		return;
	}

	/* The new mult applies from cycle_last on: the nanoseconds already
	 * accumulated for the cycles since then are corrected so that time
	 * does not jump. */
	tk->tkr_mono.mult += static_cast<u32>(mult_adj);
	tk->xtime_interval += static_cast<u64>(interval);
	tk->tkr_mono.xtime_nsec -= static_cast<u64>(offset);
	tk->ntp_error += static_cast<s64>(static_cast<u64>(offset) << tk->ntp_error_shift);
}

/* The NTP feedback on mult, for the cycles not yet accumulated. */
void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	u64 ntp_tl = ntp_tick_length();
	u32 mult;

	if (likely(tk->ntp_tick == ntp_tl)) {
		mult = tk->tkr_mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = ntp_tl;
		mult = static_cast<u32>(div64_u64((tk->ntp_tick >> tk->ntp_error_shift) -
						   static_cast<u64>(tk->xtime_remainder),
						   tk->cycle_interval));
	}

	/* One unit more while the clock is behind NTP. */
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;

	timekeeping_apply_adjustment(tk, offset, static_cast<s32>(mult - tk->tkr_mono.mult));

	struct clocksource *clock = tk->tkr_mono.clock;
	if (unlikely(clock->maxadj &&
		     abs_s64(static_cast<s64>(tk->tkr_mono.mult) - clock->mult) > clock->maxadj)) {
		printk_once(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n", clock->name,
			    static_cast<long>(tk->tkr_mono.mult), static_cast<long>(clock->mult + clock->maxadj));
	}

	/* The correction may move the clock back across a second boundary,
	 * which NTP has seen already. */
	if (unlikely(static_cast<s64>(tk->tkr_mono.xtime_nsec) < 0)) {
		tk->tkr_mono.xtime_nsec += static_cast<u64>(NSEC_PER_SEC) << tk->tkr_mono.shift;
		tk->xtime_sec--;
		tk->skip_second_overflow = 1;
	}
}

bool timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = &tk_core.timekeeper;
	struct timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	unsigned long flags;
	u64 offset;
	int shift, maxshift;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	if (unlikely(timekeeping_suspended))
		goto out;

	offset = clocksource_delta(tk_clock_read(&tk->tkr_mono), tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
		goto out;

	/* A long delay is accumulated in power-of-two chunks of intervals,
	 * so n missed intervals cost O(log n) steps; the chunk is bounded so
	 * the NTP tick length shifted by it cannot overflow. */
	shift = fls64(offset) - fls64(tk->cycle_interval);
	shift = max(0, shift);
	maxshift = 63 - fls64(ntp_tick_length());
	shift = min(shift, maxshift);
	while (offset >= tk->cycle_interval) {
		offset = logarithmic_accumulation(tk, offset, static_cast<u32>(shift), &clock_set);
		if (offset < tk->cycle_interval << shift)
			shift--;
	}

	timekeeping_adjust(tk, static_cast<s64>(offset));
	clock_set |= accumulate_nsecs_to_secs(tk);

	write_seqcount_begin(&tk_core.seq);
	timekeeping_update(tk, clock_set);
	memcpy(real_tk, tk, sizeof(*tk));
	write_seqcount_end(&tk_core.seq);
out:
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return !!clock_set;
}

/* The switch of clock source, with every CPU stopped. */
int change_clocksource(void *data)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *newcs = static_cast<struct clocksource *>(data), *old = nullptr;
	unsigned long flags;
	bool change = false;

	/* CALL SITE: try_module_get(newcs->owner) and module_put() of the old
	 * clock's owner once loadable modules exist; built-in sources have none. */
	if (!newcs->enable || newcs->enable(newcs) == 0)
		change = true;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	if (change) {
		old = tk->tkr_mono.clock;
		tk_setup_internals(tk, newcs);
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	if (old && old->disable)
		old->disable(old);
	return 0;
}

/* 64 * 64 / 64 scaling that refuses to overflow. */
int scale64_check_overflow(u64 mult, u64 div, u64 *base)
{
	u64 tmp, rem;

	tmp = div64_u64_rem(*base, div, &rem);
	if ((fls64(mult) + fls64(tmp) > 64) || (fls64(mult) + fls64(rem) > 64))
		return -EOVERFLOW;
	tmp *= mult;
	rem = div64_u64(rem * mult, div);
	*base = tmp + rem;
	return 0;
}

/* Interpolates the system times of a device stamp that lies in the history
 * between a snapshot and the last accumulation. */
int adjust_historical_crosststamp(struct system_time_snapshot *history, u64 partial_history_cycles,
				  u64 total_history_cycles, bool discontinuity,
				  struct system_device_crosststamp *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	u64 corr_raw, corr_real;
	bool interp_forward;
	int ret;

	if (total_history_cycles == 0 || partial_history_cycles == 0)
		return 0;

	/* From the nearer end of the history. */
	interp_forward = partial_history_cycles > total_history_cycles / 2;
	partial_history_cycles = interp_forward ? total_history_cycles - partial_history_cycles
						: partial_history_cycles;

	corr_raw = static_cast<u64>(ktime_sub(ts->sys_monoraw, history->raw));
	ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_raw);
	if (ret)
		return ret;

	/* Across a clock set, the real-time correction follows the raw one
	 * at the current rate ratio. */
	if (discontinuity) {
		corr_real = mul_u64_u64_div_u64(corr_raw, tk->tkr_mono.mult, tk->tkr_raw.mult);
	} else {
		corr_real = static_cast<u64>(ktime_sub(ts->sys_realtime, history->real));
		ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_real);
		if (ret)
			return ret;
	}

	if (interp_forward) {
		ts->sys_monoraw = ktime_add_ns(history->raw, corr_raw);
		ts->sys_realtime = ktime_add_ns(history->real, corr_real);
	} else {
		ts->sys_monoraw = ktime_sub_ns(ts->sys_monoraw, corr_raw);
		ts->sys_realtime = ktime_sub_ns(ts->sys_realtime, corr_real);
	}
	return 0;
}

bool timestamp_in_interval(u64 start, u64 end, u64 ts)
{
	if (ts >= start && ts <= end)
		return true;
	if (start > end && (ts >= start || ts <= end))
		return true;
	return false;
}

void __timekeeping_inject_sleeptime(struct timekeeper *tk, const struct timespec64 *delta)
{
	if (!timespec64_valid(delta) || delta->tv_sec >= KTIME_SEC_MAX) {
		printk_deferred(KERN_WARNING "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(tk, delta);
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *delta));
	tk_update_sleep_time(tk, timespec64_to_ktime(*delta));
	/* CALL SITE: tk_debug_account_sleep_time(delta) once the suspend
	 * sleep-time statistics exist. */
}

} // namespace

extern "C" {

int timekeeping_suspended;
bool persistent_clock_exists;
int persistent_clock_is_local;

/* Without a battery clock the wall time starts at the epoch. */
__weak void read_persistent_clock64(struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

int pvclock_gtod_register_notifier(struct notifier_block *nb)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	update_pvclock_gtod(tk, true);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

int pvclock_gtod_unregister_notifier(struct notifier_block *nb)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	ret = raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

ktime_t ktime_get(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, static_cast<s64>(nsecs));
}

u32 ktime_get_resolution_ns(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u32 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		nsecs = tk->tkr_mono.mult >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return nsecs;
}

} // extern "C"

namespace {

/* Monotonic time plus an offset; the coarse form reads no counter and
 * stands at the last tick. */
ktime_t ktime_get_offset(enum tk_offsets offs, bool coarse)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base, *offset = offsets[offs];
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = ktime_add(tk->tkr_mono.base, *offset);
		nsecs = coarse ? tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift : timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, static_cast<s64>(nsecs));
}

} // namespace

extern "C" {

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	return ktime_get_offset(offs, false);
}

ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs)
{
	return ktime_get_offset(offs, true);
}

ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	ktime_t *offset = offsets[offs];
	unsigned int seq;
	ktime_t tconv;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		tconv = ktime_add(tmono, *offset);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return tconv;
}

ktime_t ktime_get_raw(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_raw.base;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, static_cast<s64>(nsecs));
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = static_cast<time64_t>(tk->xtime_sec);
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	ts->tv_nsec = 0;
	set_normalized_timespec64(ts, ts->tv_sec, static_cast<s64>(nsecs));
}

void ktime_get_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 tomono;
	unsigned int seq;
	u64 nsec;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = static_cast<time64_t>(tk->xtime_sec);
		nsec = timekeeping_get_ns(&tk->tkr_mono);
		tomono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, ts->tv_sec + tomono.tv_sec, static_cast<s64>(nsec) + tomono.tv_nsec);
}

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = static_cast<time64_t>(tk->raw_sec);
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, ts->tv_sec, static_cast<s64>(nsecs));
}

void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		*ts = tk_xtime(tk);
	} while (read_seqcount_retry(&tk_core.seq, seq));
}

void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 now, mono;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_xtime(tk);
		mono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, now.tv_nsec + mono.tv_nsec);
}

time64_t ktime_get_seconds(void)
{
	return static_cast<time64_t>(READ_ONCE(tk_core.timekeeper.ktime_sec));
}

time64_t ktime_get_real_seconds(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	time64_t seconds;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		seconds = static_cast<time64_t>(tk->xtime_sec);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return seconds;
}

time64_t __ktime_get_real_seconds(void)
{
	return static_cast<time64_t>(tk_core.timekeeper.xtime_sec);
}

void getboottime64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	ktime_t t = ktime_sub(tk->offs_real, tk->offs_boot);

	*ts = ktime_to_timespec64(t);
}

bool timekeeping_valid_for_hres(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	bool ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->flags & CS_FLAG_HRES_VALID;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

u64 timekeeping_max_deferment(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->max_idle_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

u64 ktime_get_mono_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_mono);
}

u64 ktime_get_raw_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_raw);
}

u64 ktime_get_boot_fast_ns(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	return ktime_get_mono_fast_ns() + static_cast<u64>(READ_ONCE(tk->offs_boot));
}

u64 ktime_get_tai_fast_ns(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	return ktime_get_mono_fast_ns() + static_cast<u64>(READ_ONCE(tk->offs_tai));
}

u64 ktime_get_real_fast_ns(void)
{
	return __ktime_get_real_fast(&tk_fast_mono, nullptr);
}

void ktime_get_fast_timestamps(struct ktime_timestamps *snapshot)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	snapshot->real = __ktime_get_real_fast(&tk_fast_mono, &snapshot->mono);
	snapshot->boot = snapshot->mono + static_cast<u64>(READ_ONCE(tk->offs_boot));
}

void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base_raw, base_real;
	u64 nsec_raw, nsec_real, now;

	WARN_ON_ONCE(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_clock_read(&tk->tkr_mono);
		systime_snapshot->cs_id = tk->tkr_mono.clock->id;
		systime_snapshot->cs_was_changed_seq = tk->cs_was_changed_seq;
		systime_snapshot->clock_was_set_seq = tk->clock_was_set_seq;
		base_real = ktime_add(tk->tkr_mono.base, tk_core.timekeeper.offs_real);
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->tkr_mono, now);
		nsec_raw = timekeeping_cycles_to_ns(&tk->tkr_raw, now);
	} while (read_seqcount_retry(&tk_core.seq, seq));

	systime_snapshot->cycles = now;
	systime_snapshot->real = ktime_add_ns(base_real, static_cast<s64>(nsec_real));
	systime_snapshot->raw = ktime_add_ns(base_raw, static_cast<s64>(nsec_raw));
}

int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
						      struct system_counterval_t *sys_counterval, void *ctx),
				  void *ctx, struct system_time_snapshot *history_begin,
				  struct system_device_crosststamp *xtstamp)
{
	struct system_counterval_t system_counterval;
	struct timekeeper *tk = &tk_core.timekeeper;
	u64 cycles, now, interval_start;
	unsigned int clock_was_set_seq = 0;
	ktime_t base_real, base_raw;
	u64 nsec_real, nsec_raw;
	u8 cs_was_changed_seq = 0;
	unsigned int seq;
	bool do_interp;
	int ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = get_time_fn(&xtstamp->device, &system_counterval, ctx);
		if (ret)
			return ret;
		if (tk->tkr_mono.clock != system_counterval.cs)
			return -ENODEV;
		cycles = system_counterval.cycles;

		/* A stamp outside the current interval is interpolated from
		 * the history. */
		now = tk_clock_read(&tk->tkr_mono);
		interval_start = tk->tkr_mono.cycle_last;
		if (!timestamp_in_interval(interval_start, now, cycles)) {
			clock_was_set_seq = tk->clock_was_set_seq;
			cs_was_changed_seq = tk->cs_was_changed_seq;
			cycles = interval_start;
			do_interp = true;
		} else {
			do_interp = false;
		}

		base_real = ktime_add(tk->tkr_mono.base, tk_core.timekeeper.offs_real);
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->tkr_mono, cycles);
		nsec_raw = timekeeping_cycles_to_ns(&tk->tkr_raw, cycles);
	} while (read_seqcount_retry(&tk_core.seq, seq));

	xtstamp->sys_realtime = ktime_add_ns(base_real, static_cast<s64>(nsec_real));
	xtstamp->sys_monoraw = ktime_add_ns(base_raw, static_cast<s64>(nsec_raw));

	if (do_interp) {
		u64 partial_history_cycles, total_history_cycles;
		bool discontinuity;

		if (!history_begin ||
		    !timestamp_in_interval(history_begin->cycles, cycles, system_counterval.cycles) ||
		    history_begin->cs_was_changed_seq != cs_was_changed_seq)
			return -EINVAL;
		partial_history_cycles = cycles - system_counterval.cycles;
		total_history_cycles = cycles - history_begin->cycles;
		discontinuity = history_begin->clock_was_set_seq != clock_was_set_seq;
		ret = adjust_historical_crosststamp(history_begin, partial_history_cycles,
						    total_history_cycles, discontinuity, xtstamp);
		if (ret)
			return ret;
	}
	return 0;
}

int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 ts_delta, xt;
	unsigned long flags;
	int ret = 0;

	if (!timespec64_valid_settod(ts))
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);

	xt = tk_xtime(tk);
	ts_delta = timespec64_sub(*ts, xt);
	/* The new time would lie before boot. */
	if (timespec64_compare(&tk->wall_to_monotonic, &ts_delta) > 0) {
		ret = -EINVAL;
		goto out;
	}
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts_delta));
	tk_set_xtime(tk, ts);
out:
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(CLOCK_SET_WALL);
	if (!ret)
		add_device_randomness(ts, sizeof(*ts));
	return ret;
}

int timekeeping_inject_offset(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 tmp;
	unsigned long flags;
	int ret = 0;

	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);

	tmp = timespec64_add(tk_xtime(tk), *ts);
	if (timespec64_compare(&tk->wall_to_monotonic, ts) > 0 || !timespec64_valid_settod(&tmp)) {
		ret = -EINVAL;
		goto error;
	}
	tk_xtime_add(tk, ts);
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *ts));
error:
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(CLOCK_SET_WALL);
	return ret;
}

void timekeeping_warp_clock(void)
{
	if (sys_tz.tz_minuteswest != 0) {
		struct timespec64 adjust;

		persistent_clock_is_local = 1;
		adjust.tv_sec = sys_tz.tz_minuteswest * 60;
		adjust.tv_nsec = 0;
		(void)timekeeping_inject_offset(&adjust);
	}
}

int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	if (tk->tkr_mono.clock == clock)
		return 0;
	stop_machine(change_clocksource, clock, nullptr);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

void update_wall_time(void)
{
	if (timekeeping_advance(TK_ADV_TICK))
		clock_was_set_delayed();
}

/* The caller holds jiffies_lock. */
void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	/* CALL SITE: calc_global_load() once the load average exists. */
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base = ktime_add_ns(base, static_cast<s64>(nsecs));

		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		/* A pending inserted leap second applies already. */
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = ktime_sub(tk->offs_real, ktime_set(1, 0));
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base;
}

unsigned long random_get_entropy_fallback(void)
{
	struct tk_read_base *tkr = &tk_core.timekeeper.tkr_mono;
	struct clocksource *clock = READ_ONCE(tkr->clock);

	if (unlikely(timekeeping_suspended || !clock))
		return 0;
	return static_cast<unsigned long>(clock->read(clock));
}

int do_adjtimex(struct __kernel_timex *txc)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	bool clock_set = false;
	struct timespec64 ts;
	unsigned long flags;
	s32 orig_tai, tai;
	int ret;

	ret = ntp_validate_timex(txc);
	if (ret)
		return ret;
	add_device_randomness(txc, sizeof(*txc));

	if (txc->modes & NTP_MOD_SETOFFSET) {
		struct timespec64 delta;
		delta.tv_sec = txc->time.tv_sec;
		delta.tv_nsec = static_cast<long>(txc->time.tv_usec);
		if (!(txc->modes & NTP_MOD_NANO))
			delta.tv_nsec *= 1000;
		ret = timekeeping_inject_offset(&delta);
		if (ret)
			return ret;
	}

	ktime_get_real_ts64(&ts);
	add_device_randomness(&ts, sizeof(ts));

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	orig_tai = tai = tk->tai_offset;
	ret = __do_adjtimex(txc, &ts, &tai);

	if (tai != orig_tai) {
		tk->tai_offset = tai;
		tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tai, 0));
		timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
		clock_set = true;
	}
	tk_update_leap_state(tk);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	/* A new rate applies at once. */
	if (txc->modes & (NTP_MOD_FREQUENCY | NTP_MOD_TICK))
		clock_set |= timekeeping_advance(TK_ADV_FREQ);
	if (clock_set)
		clock_was_set(CLOCK_SET_WALL);

	ntp_notify_cmos_timer();
	return ret;
}

void __init timekeeping_init(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 wall_time, boot_offset, wall_to_mono;
	struct clocksource *clock;
	unsigned long flags;

	/* The battery clock's time, and the time already spent since reset
	 * as the scheduler clock measured it. */
	read_persistent_clock64(&wall_time);
	boot_offset = ns_to_timespec64(static_cast<s64>(local_clock()));

	if (timespec64_valid_settod(&wall_time) && timespec64_to_ns(&wall_time) > 0) {
		persistent_clock_exists = true;
	} else if (timespec64_to_ns(&wall_time) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = {0, 0};
	}

	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = {0, 0};

	/* Monotonic time starts at the boot offset. */
	wall_to_mono = timespec64_sub(boot_offset, wall_time);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	ntp_init();

	clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(tk, clock);

	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
}

int timekeeping_suspend(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 delta, delta_delta;
	struct clocksource *curr_clock;
	unsigned long flags;
	u64 cycle_now;

	read_persistent_clock64(&timekeeping_suspend_time);
	if (timekeeping_suspend_time.tv_sec || timekeeping_suspend_time.tv_nsec)
		persistent_clock_exists = true;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	timekeeping_suspended = 1;

	curr_clock = tk->tkr_mono.clock;
	cycle_now = tk->tkr_mono.cycle_last;
	clocksource_start_suspend_timing(curr_clock, cycle_now);

	if (persistent_clock_exists) {
		/* Repeated short suspends do not drift: small differences of
		 * the persistent clock's offset are folded into the stamp. */
		delta = timespec64_sub(tk_xtime(tk), timekeeping_suspend_time);
		delta_delta = timespec64_sub(delta, old_delta);
		if (abs_s64(delta_delta.tv_sec) >= 2) {
			old_delta = delta;
		} else {
			timekeeping_suspend_time = timespec64_add(timekeeping_suspend_time, delta_delta);
		}
	}

	timekeeping_update(tk, TK_MIRROR);
	halt_fast_timekeeper(tk);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	tick_suspend();
	clocksource_suspend();
	clockevents_suspend();
	return 0;
}

void timekeeping_resume(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *clock = tk->tkr_mono.clock;
	struct timespec64 ts_new, ts_delta;
	bool inject_sleeptime = false;
	unsigned long flags;
	u64 cycle_now, nsec;

	read_persistent_clock64(&ts_new);
	clockevents_resume();
	clocksource_resume();

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	/* The sleep, measured by the suspend clock source if there is one,
	 * else by the persistent clock. */
	cycle_now = tk_clock_read(&tk->tkr_mono);
	nsec = clocksource_stop_suspend_timing(clock, cycle_now);
	if (nsec > 0) {
		ts_delta = ns_to_timespec64(static_cast<s64>(nsec));
		inject_sleeptime = true;
	} else if (timespec64_compare(&ts_new, &timekeeping_suspend_time) > 0) {
		ts_delta = timespec64_sub(ts_new, timekeeping_suspend_time);
		inject_sleeptime = true;
	}
	if (inject_sleeptime)
		__timekeeping_inject_sleeptime(tk, &ts_delta);

	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->ntp_error = 0;
	timekeeping_suspended = 0;
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	tick_resume();
	/* CALL SITE: timerfd_resume() once timer file descriptors exist. */
}

/* CALL SITE: timekeeping_init_ops as a device initcall registering
 * timekeeping_suspend and timekeeping_resume as system-core operations,
 * once the driver core's system-core operations exist. */

} // extern "C"
