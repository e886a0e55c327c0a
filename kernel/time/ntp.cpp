/*
 * The kernel half of NTP: the phase- and frequency-locked loop state that
 * time daemons steer through adjtimex, turned into the length of each tick;
 * the leap-second state machine; the old adjtime slew; and the periodic
 * copy of system time into the battery clock while synchronised.
 */
#include <uapi/vorix/timex.h>
#include <vorix/capability.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/timekeeping.h>

#include "ntp_internal.h"

namespace {

/* Values are ns << 32; one NTP interval is one tick. */
constexpr int NTP_SCALE_SHIFT = 32;
constexpr long NTP_INTERVAL_FREQ = HZ;
constexpr int SHIFT_PLL = 2;
constexpr int SHIFT_FLL = 2;
constexpr long MAXTC = 10;
constexpr long MINSEC = 256;   /* FLL at or above this update interval ... */
constexpr long MAXSEC = 2048;  /* ... and always above this one */
constexpr s64 MAXPHASE = 500000000;   /* ns */
constexpr s64 MAXFREQ = 500000;       /* ns/s: 500 ppm */
constexpr s64 MAXFREQ_SCALED = MAXFREQ << NTP_SCALE_SHIFT;
constexpr long NTP_PHASE_LIMIT = (MAXPHASE / NSEC_PER_USEC) << 5; /* 16 s in us */
constexpr long MAX_TICKADJ = 500;     /* us of adjtime slew per second */
constexpr s64 MAX_TICKADJ_SCALED = (static_cast<s64>(MAX_TICKADJ) * NSEC_PER_USEC / NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT;
constexpr s64 PPM_SCALE = static_cast<s64>(NSEC_PER_USEC) << (NTP_SCALE_SHIFT - 16);
constexpr int PPM_SCALE_INV_SHIFT = 19;
constexpr s64 PPM_SCALE_INV = (1LL << (PPM_SCALE_INV_SHIFT + NTP_SCALE_SHIFT)) / PPM_SCALE + 1;
constexpr s32 MAX_TAI_OFFSET = 100000;
constexpr long SECS_PER_DAY = 86400;
constexpr long USER_TICK_USEC = (1000000 + USER_HZ / 2) / USER_HZ;
static_assert(NTP_PHASE_LIMIT == 16000000 && PPM_SCALE == 65536000 && PPM_SCALE_INV == 34359739 &&
	      MAX_TICKADJ_SCALED == 5000LL << 32 && USER_TICK_USEC == 10000);

/* All of it guarded by the time-keeping lock (see do_adjtimex and the
 * tick's accumulation). */
constinit unsigned long tick_usec = USER_TICK_USEC;
constinit u64 tick_length;
constinit u64 tick_length_base;
constinit int time_state = NTP_TIME_OK;
constinit int time_status = NTP_STA_UNSYNC;
constinit s64 time_offset;
constinit long time_constant = 2;
constinit long time_maxerror = NTP_PHASE_LIMIT;
constinit long time_esterror = NTP_PHASE_LIMIT;
constinit s64 time_freq;
constinit time64_t time_reftime;
constinit long time_adjust;
constinit s64 ntp_tick_adj;
constinit time64_t ntp_next_leap_sec = TIME64_MAX;

constinit struct hrtimer sync_hrtimer = {};
/* The write of the battery clock aims at this offset into a second. */
constexpr long SYNC_WRITE_OFFSET_NS = 500 * NSEC_PER_MSEC;

inline s64 ntp_offset_chunk(s64 offset)
{
	/* Toward zero, as the phase correction decays. */
	return offset < 0 ? -((-offset) >> (SHIFT_PLL + time_constant)) : offset >> (SHIFT_PLL + time_constant);
}

inline s64 shift_right(s64 x, int s)
{
	return x < 0 ? -((-x) >> s) : x >> s;
}

inline bool ntp_synced(void)
{
	return !(time_status & NTP_STA_UNSYNC);
}

void ntp_update_frequency(void)
{
	u64 second_length, new_base;

	second_length = static_cast<u64>(tick_usec * NSEC_PER_USEC * USER_HZ) << NTP_SCALE_SHIFT;
	second_length += static_cast<u64>(ntp_tick_adj);
	second_length += static_cast<u64>(time_freq);

	tick_nsec = static_cast<unsigned long>(div_u64(second_length, HZ) >> NTP_SCALE_SHIFT);
	new_base = div_u64(second_length, NTP_INTERVAL_FREQ);

	/* The change applies to the current second at once. */
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

s64 ntp_update_offset_fll(s64 offset64, long secs)
{
	time_status &= ~NTP_STA_MODE;
	if (secs < MINSEC)
		return 0;
	if (!(time_status & NTP_STA_FLL) && secs <= MAXSEC)
		return 0;
	time_status |= NTP_STA_MODE;
	return div64_s64(offset64 << (NTP_SCALE_SHIFT - SHIFT_FLL), secs);
}

void ntp_update_offset(s64 offset, time64_t now)
{
	s64 freq_adj, offset64;
	long secs;

	if (!(time_status & NTP_STA_PLL))
		return;

	if (!(time_status & NTP_STA_NANO)) {
		offset = clamp<s64>(offset, -USEC_PER_SEC, USEC_PER_SEC);
		offset *= NSEC_PER_USEC;
	}
	offset = clamp<s64>(offset, -MAXPHASE, MAXPHASE);

	/* The interval since the last update. */
	secs = static_cast<long>(now - time_reftime);
	if (unlikely(time_status & NTP_STA_FREQHOLD))
		secs = 0;
	time_reftime = now;

	offset64 = offset;
	freq_adj = ntp_update_offset_fll(offset64, secs);

	/* The PLL's frequency step, bounded by the time constant. */
	if (unlikely(secs > 1L << (SHIFT_PLL + 1 + time_constant)))
		secs = 1L << (SHIFT_PLL + 1 + time_constant);
	freq_adj += (offset64 * secs) << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + time_constant));

	freq_adj = min(freq_adj + time_freq, MAXFREQ_SCALED);
	time_freq = max(freq_adj, -MAXFREQ_SCALED);

	time_offset = div_s64(offset64 << NTP_SCALE_SHIFT, NTP_INTERVAL_FREQ);
}

void process_adj_status(const struct __kernel_timex *txc, time64_t now)
{
	if ((time_status & NTP_STA_PLL) && !(txc->status & NTP_STA_PLL)) {
		time_state = NTP_TIME_OK;
		time_status = NTP_STA_UNSYNC;
		ntp_next_leap_sec = TIME64_MAX;
	}
	/* A freshly enabled PLL measures its first interval from now. */
	if (!(time_status & NTP_STA_PLL) && (txc->status & NTP_STA_PLL))
		time_reftime = now;

	time_status &= NTP_STA_RONLY;
	time_status |= txc->status & ~NTP_STA_RONLY;
}

void process_adjtimex_modes(const struct __kernel_timex *txc, time64_t now, s32 *time_tai)
{
	if (txc->modes & NTP_MOD_STATUS)
		process_adj_status(txc, now);
	if (txc->modes & NTP_MOD_NANO)
		time_status |= NTP_STA_NANO;
	if (txc->modes & NTP_MOD_MICRO)
		time_status &= ~NTP_STA_NANO;

	if (txc->modes & NTP_MOD_FREQUENCY) {
		/* Clamped before scaling, so a huge request cannot wrap into
		 * range; the result is the same clamp. */
		s64 freq = clamp<s64>(txc->freq, -(MAXFREQ_SCALED / PPM_SCALE), MAXFREQ_SCALED / PPM_SCALE);
		time_freq = clamp<s64>(freq * PPM_SCALE, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	}
	if (txc->modes & NTP_MOD_MAXERROR)
		time_maxerror = static_cast<long>(clamp<long long>(txc->maxerror, 0, NTP_PHASE_LIMIT));
	if (txc->modes & NTP_MOD_ESTERROR)
		time_esterror = static_cast<long>(clamp<long long>(txc->esterror, 0, NTP_PHASE_LIMIT));
	if (txc->modes & NTP_MOD_TIMECONST) {
		time_constant = static_cast<long>(clamp<long long>(txc->constant, 0, MAXTC));
		if (!(time_status & NTP_STA_NANO))
			time_constant += 4;
		time_constant = clamp(time_constant, 0L, MAXTC);
	}
	if ((txc->modes & NTP_MOD_TAI) && txc->constant >= 0 && txc->constant <= MAX_TAI_OFFSET)
		*time_tai = static_cast<s32>(txc->constant);
	if (txc->modes & NTP_MOD_OFFSET)
		ntp_update_offset(txc->offset, now);
	if (txc->modes & NTP_MOD_TICK)
		tick_usec = static_cast<unsigned long>(txc->tick);
	if (txc->modes & (NTP_MOD_TICK | NTP_MOD_FREQUENCY | NTP_MOD_OFFSET))
		ntp_update_frequency();
}

void sync_hw_clock_work(void);

enum hrtimer_restart sync_timer_callback(struct hrtimer *)
{
	sync_hw_clock_work();
	return HRTIMER_NORESTART;
}

void sched_sync_hw_clock(unsigned long offset_nsec, bool retry)
{
	ktime_t exp = ktime_set(ktime_get_real_seconds(), 0);

	if (retry)
		exp = ktime_add_ns(exp, 2ULL * NSEC_PER_SEC - offset_nsec);
	else
		exp = ktime_add_ns(exp, 660ULL * NSEC_PER_SEC - offset_nsec);
	hrtimer_start(&sync_hrtimer, exp, HRTIMER_MODE_ABS);
}

/* The work function: writes the battery clock at the moment that puts its
 * next second boundary on the system's. */
[[maybe_unused]] void sync_hw_clock(void)
{
	struct timespec64 now, target;
	int rc;

	if (!ntp_synced() || hrtimer_is_queued(&sync_hrtimer))
		return;

	ktime_get_real_ts64(&now);
	target = timespec64_sub(now, {1, 0});
	target = timespec64_add(target, {0, SYNC_WRITE_OFFSET_NS});
	if (target.tv_nsec < 5 * TICK_NSEC) {
		target.tv_nsec = 0;
	} else if (target.tv_nsec > NSEC_PER_SEC - 5 * TICK_NSEC) {
		target.tv_sec++;
		target.tv_nsec = 0;
	} else {
		/* The moment was missed: try again in a second and a half. */
		sched_sync_hw_clock(SYNC_WRITE_OFFSET_NS, true);
		return;
	}
	if (persistent_clock_is_local)
		target.tv_sec -= sys_tz.tz_minuteswest * 60;

	rc = update_persistent_clock64(target);
	if (rc == -ENODEV)
		return;
	sched_sync_hw_clock(SYNC_WRITE_OFFSET_NS, rc != 0);
}

void sync_hw_clock_work(void)
{
	/* CALL SITE: queue_work(system_freezable_power_efficient_wq, &sync_work)
	 * with sync_hw_clock as its function, once work queues exist. */
}

int __init ntp_tick_adj_setup(char *str)
{
	long long adj;

	/* A value that does not parse leaves the adjustment as it was. */
	if (!kstrtoll(str, 0, &adj))
		ntp_tick_adj = static_cast<s64>(static_cast<u64>(adj) << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);

} // namespace

extern "C" {

unsigned long tick_nsec = TICK_NSEC;

/* No writable battery clock on this board. */
__weak int update_persistent_clock64(struct timespec64)
{
	return -ENODEV;
}

} // extern "C"

void ntp_clear(void)
{
	time_adjust = 0;
	time_status |= NTP_STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;

	ntp_update_frequency();
	tick_length = tick_length_base;
	time_offset = 0;
	ntp_next_leap_sec = TIME64_MAX;
}

u64 ntp_tick_length(void)
{
	return tick_length;
}

ktime_t ntp_get_next_leap(void)
{
	if (time_state == NTP_TIME_INS && (time_status & NTP_STA_INS))
		return ktime_set(ntp_next_leap_sec, 0);
	return KTIME_MAX;
}

int second_overflow(time64_t secs)
{
	int leap = 0;
	s32 rem;

	switch (time_state) {
	case NTP_TIME_OK:
		if (time_status & NTP_STA_INS) {
			time_state = NTP_TIME_INS;
			div_s64_rem(secs, SECS_PER_DAY, &rem);
			ntp_next_leap_sec = secs + SECS_PER_DAY - rem;
		} else if (time_status & NTP_STA_DEL) {
			time_state = NTP_TIME_DEL;
			div_s64_rem(secs + 1, SECS_PER_DAY, &rem);
			ntp_next_leap_sec = secs + SECS_PER_DAY - rem;
		}
		break;
	case NTP_TIME_INS:
		if (!(time_status & NTP_STA_INS)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = NTP_TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = -1;
			time_state = NTP_TIME_OOP;
			printk_deferred(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case NTP_TIME_DEL:
		if (!(time_status & NTP_STA_DEL)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = NTP_TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = 1;
			ntp_next_leap_sec = TIME64_MAX;
			time_state = NTP_TIME_WAIT;
			printk_deferred(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case NTP_TIME_OOP:
		ntp_next_leap_sec = TIME64_MAX;
		time_state = NTP_TIME_WAIT;
		break;
	case NTP_TIME_WAIT:
		if (!(time_status & (NTP_STA_INS | NTP_STA_DEL)))
			time_state = NTP_TIME_OK;
		break;
	}

	/* Without updates the error estimate grows 500 us a second. */
	time_maxerror += MAXFREQ / NSEC_PER_USEC;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= NTP_STA_UNSYNC;
	}

	/* This second's share of the phase correction. */
	tick_length = tick_length_base;
	s64 delta = ntp_offset_chunk(time_offset);
	time_offset -= delta;
	tick_length += static_cast<u64>(delta);

	/* The old adjtime slew: at most 500 us a second. */
	if (!time_adjust)
		return leap;
	if (time_adjust > MAX_TICKADJ) {
		time_adjust -= MAX_TICKADJ;
		tick_length += MAX_TICKADJ_SCALED;
	} else if (time_adjust < -MAX_TICKADJ) {
		time_adjust += MAX_TICKADJ;
		tick_length -= MAX_TICKADJ_SCALED;
	} else {
		tick_length += static_cast<u64>(static_cast<s64>(time_adjust * NSEC_PER_USEC / NTP_INTERVAL_FREQ)
						<< NTP_SCALE_SHIFT);
		time_adjust = 0;
	}
	return leap;
}

int ntp_validate_timex(const struct __kernel_timex *txc)
{
	if (txc->modes & NTP_MOD_ADJTIME) {
		/* The old adjtime only sets an offset, or reads it. */
		if (!(txc->modes & NTP_MOD_OFFSET))
			return -EINVAL;
		if (!(txc->modes & NTP_MOD_NANO) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !capable(CAP_SYS_TIME))
			return -EPERM;
		if ((txc->modes & NTP_MOD_TICK) &&
		    (txc->tick < 900000 / USER_HZ || txc->tick > 1100000 / USER_HZ))
			return -EINVAL;
	}

	if (txc->modes & NTP_MOD_SETOFFSET) {
		if (!capable(CAP_SYS_TIME))
			return -EPERM;
		long long limit = (txc->modes & NTP_MOD_NANO) ? NSEC_PER_SEC : USEC_PER_SEC;
		if (txc->time.tv_usec < 0 || txc->time.tv_usec >= limit)
			return -EINVAL;
	}
	return 0;
}

int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai)
{
	int result;

	if (txc->modes & NTP_MOD_ADJTIME) {
		long save_adjust = time_adjust;

		if (!(txc->modes & NTP_MOD_NANO)) {
			time_adjust = static_cast<long>(txc->offset);
			ntp_update_frequency();
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes)
			process_adjtimex_modes(txc, ts->tv_sec, time_tai);

		txc->offset = shift_right(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		if (!(time_status & NTP_STA_NANO))
			txc->offset = txc->offset / NSEC_PER_USEC;
	}

	result = time_state;
	if (time_status & (NTP_STA_UNSYNC | NTP_STA_CLOCKERR))
		result = NTP_TIME_ERROR;

	txc->freq = shift_right((time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV, NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = MAXFREQ_SCALED / PPM_SCALE;
	txc->tick = static_cast<long long>(tick_usec);
	txc->tai = *time_tai;

	/* No pulse-per-second support. */
	txc->ppsfreq = 0;
	txc->jitter = 0;
	txc->shift = 0;
	txc->stabil = 0;
	txc->jitcnt = 0;
	txc->calcnt = 0;
	txc->errcnt = 0;
	txc->stbcnt = 0;

	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & NTP_STA_NANO))
		txc->time.tv_usec = ts->tv_nsec / NSEC_PER_USEC;

	/* During a leap second the repeated (or skipped) second shows. */
	if (unlikely(ts->tv_sec >= ntp_next_leap_sec)) {
		if (time_state == NTP_TIME_INS && (time_status & NTP_STA_INS)) {
			result = NTP_TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (time_state == NTP_TIME_DEL && (time_status & NTP_STA_DEL)) {
			result = NTP_TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (time_state == NTP_TIME_OOP && ts->tv_sec == ntp_next_leap_sec)
			result = NTP_TIME_WAIT;
	}
	return result;
}

void ntp_notify_cmos_timer(void)
{
	if (ntp_synced() && !hrtimer_is_queued(&sync_hrtimer))
		sync_hw_clock_work();
}

void __init ntp_init(void)
{
	ntp_clear();
	hrtimer_init(&sync_hrtimer, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	sync_hrtimer.function = sync_timer_callback;
}
