/*
 * Conversions between ticks, clock ticks, milliseconds, microseconds,
 * nanoseconds and (seconds, nanoseconds) pairs, and the calendar to
 * seconds conversion.
 */
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/ktime.h>
#include <vorix/math64.h>
#include <vorix/timekeeping.h>
#include <vorix/timekeeper_internal.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/timex.h>
#include <uapi/vorix/time_types.h>

extern "C" {

/* The system time zone; zero until set. */
struct timezone sys_tz;

time64_t mktime64(unsigned int year0, unsigned int mon0, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	/* Puts February last, so the leap day ends the year. */
	if (0 >= static_cast<int>(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	/* Unsigned divisions, a signed 64-bit sum: dates before 1970 come
	 * out negative. */
	time64_t days = static_cast<time64_t>(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
			static_cast<time64_t>(year) * 365 - 719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = static_cast<long>(nsec);
}

/* Nanoseconds always come out in 0 .. 999,999,999: seconds round towards
 * minus infinity. */
struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts = {0, 0};
	u32 rem;

	if (likely(nsec > 0)) {
		ts.tv_sec = static_cast<time64_t>(div_u64_rem(static_cast<u64>(nsec), NSEC_PER_SEC, &rem));
		ts.tv_nsec = rem;
	} else if (nsec < 0) {
		/* -(nsec + 1) cannot overflow, also for the most negative value. */
		ts.tv_sec = -static_cast<time64_t>(div_u64_rem(static_cast<u64>(-(nsec + 1)), NSEC_PER_SEC, &rem)) - 1;
		ts.tv_nsec = NSEC_PER_SEC - 1 - rem;
	}
	return ts;
}

struct timespec64 timespec64_add_safe(struct timespec64 lhs, struct timespec64 rhs)
{
	struct timespec64 res;

	set_normalized_timespec64(&res, static_cast<time64_t>(static_cast<u64>(lhs.tv_sec) + rhs.tv_sec),
				  lhs.tv_nsec + rhs.tv_nsec);
	if (unlikely(res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

/* Whole seconds beyond this many give the largest tick count. */
#define MAX_SEC_IN_JIFFIES (MAX_JIFFY_OFFSET / HZ)
static_assert(MAX_SEC_IN_JIFFIES == 10737418);

unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	u64 sec = static_cast<u64>(value->tv_sec);
	long nsec = value->tv_nsec;

	if (sec >= MAX_SEC_IN_JIFFIES)
		return MAX_SEC_IN_JIFFIES * HZ;
	return static_cast<unsigned long>(sec) * HZ + (nsec + TICK_NSEC - 1) / TICK_NSEC;
}

void jiffies_to_timespec64(unsigned long j, struct timespec64 *value)
{
	u32 rem;

	value->tv_sec = static_cast<time64_t>(div_u64_rem(static_cast<u64>(j) * TICK_NSEC, NSEC_PER_SEC, &rem));
	value->tv_nsec = rem;
}

unsigned long nsecs_to_jiffies(u64 n)
{
	return static_cast<unsigned long>(nsecs_to_jiffies64(n));
}

u64 nsecs_to_jiffies64(u64 n)
{
	return div_u64(n, NSEC_PER_SEC / HZ);
}

u64 jiffies64_to_nsecs(u64 j)
{
	return j * (NSEC_PER_SEC / HZ);
}

u64 jiffies64_to_msecs(u64 j)
{
	return j * (MSEC_PER_SEC / HZ);
}

u64 nsec_to_clock_t(u64 x)
{
	return div_u64(x, NSEC_PER_SEC / USER_HZ);
}

struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	struct timespec64 ts = ns_to_timespec64(nsec);
	struct __kernel_old_timeval tv;

	tv.tv_sec = static_cast<long>(ts.tv_sec);
	tv.tv_usec = ts.tv_nsec / 1000;
	return tv;
}

s64 __ktime_divns(const ktime_t kt, s64 div)
{
	int sft = 0;
	s64 dclc = ktime_to_ns(kt);
	u64 tmp = dclc < 0 ? -dclc : dclc;

	/* Makes the divisor fit 32 bits. */
	while (div >> 32) {
		sft++;
		div >>= 1;
	}
	tmp >>= sft;
	tmp = div_u64(tmp, static_cast<u32>(div));
	return dclc < 0 ? -static_cast<s64>(tmp) : static_cast<s64>(tmp);
}

ktime_t ktime_add_safe(const ktime_t lhs, const ktime_t rhs)
{
	return __ktime_add_safe(lhs, rhs);
}

int get_timespec64(struct timespec64 *ts, const struct __kernel_timespec __user *uts)
{
	struct __kernel_timespec kts;

	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	/* The upper half of the word is padding to a 32-bit program. */
	ts->tv_nsec = static_cast<long>(kts.tv_nsec);
	return 0;
}

int put_timespec64(const struct timespec64 *ts, struct __kernel_timespec __user *uts)
{
	struct __kernel_timespec kts = {.tv_sec = ts->tv_sec, .tv_nsec = ts->tv_nsec};

	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

int get_old_timespec32(struct timespec64 *ts, const struct old_timespec32 __user *uts)
{
	struct old_timespec32 kts;

	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	ts->tv_nsec = kts.tv_nsec;
	return 0;
}

int put_old_timespec32(const struct timespec64 *ts, struct old_timespec32 __user *uts)
{
	struct old_timespec32 kts = {.tv_sec = static_cast<s32>(ts->tv_sec), .tv_nsec = static_cast<s32>(ts->tv_nsec)};

	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

int get_itimerspec64(struct itimerspec64 *it, const struct __kernel_itimerspec __user *uit)
{
	int ret = get_timespec64(&it->it_interval, &uit->it_interval);

	return ret ? ret : get_timespec64(&it->it_value, &uit->it_value);
}

int put_itimerspec64(const struct itimerspec64 *it, struct __kernel_itimerspec __user *uit)
{
	int ret = put_timespec64(&it->it_interval, &uit->it_interval);

	return ret ? ret : put_timespec64(&it->it_value, &uit->it_value);
}

int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits)
{
	int ret = get_old_timespec32(&its->it_interval, &uits->it_interval);

	return ret ? ret : get_old_timespec32(&its->it_value, &uits->it_value);
}

int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits)
{
	int ret = put_old_timespec32(&its->it_interval, &uits->it_interval);

	return ret ? ret : put_old_timespec32(&its->it_value, &uits->it_value);
}

} // extern "C"

/* ---- the classic time system calls ---- */

namespace {

/* Until the first time zone is set, the hardware clock may keep local
 * time: the first setting warps the clock to UTC once. */
int firsttime = 1;

} // namespace

extern "C" {

long sys_time32(s32 __user *tloc)
{
	s32 i = static_cast<s32>(ktime_get_real_seconds());

	if (tloc && copy_to_user(tloc, &i, sizeof(i)))
		return -EFAULT;
	return i;
}

long sys_stime32(s32 __user *tptr)
{
	struct timespec64 tv;
	s32 t;
	int err;

	if (copy_from_user(&t, tptr, sizeof(t)))
		return -EFAULT;
	tv.tv_sec = t;
	tv.tv_nsec = 0;

	err = security_settime64(&tv, nullptr);
	if (err)
		return err;
	return do_settimeofday64(&tv);
}

long sys_gettimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz)
{
	if (tv) {
		struct timespec64 ts;

		ktime_get_real_ts64(&ts);
		struct __kernel_old_timeval k = {.tv_sec = static_cast<long>(ts.tv_sec), .tv_usec = ts.tv_nsec / 1000};
		if (copy_to_user(tv, &k, sizeof(k)))
			return -EFAULT;
	}
	if (tz && copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
		return -EFAULT;
	return 0;
}

int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz)
{
	int error;

	if (tv && !timespec64_valid_settod(tv))
		return -EINVAL;

	error = security_settime64(tv, tz);
	if (error)
		return error;

	if (tz) {
		/* Fifteen hours either way at most. */
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		update_vsyscall_tz();
		if (firsttime) {
			firsttime = 0;
			if (!tv)
				timekeeping_warp_clock();
		}
	}
	if (tv)
		return do_settimeofday64(tv);
	return 0;
}

long sys_settimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz)
{
	struct timespec64 new_ts;
	struct timezone new_tz;

	if (tv) {
		struct __kernel_old_timeval k;

		if (copy_from_user(&k, tv, sizeof(k)))
			return -EFAULT;
		if (static_cast<unsigned long>(k.tv_usec) >= USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_sec = k.tv_sec;
		new_ts.tv_nsec = k.tv_usec * NSEC_PER_USEC;
	}
	if (tz && copy_from_user(&new_tz, tz, sizeof(*tz)))
		return -EFAULT;

	return do_sys_settimeofday64(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

int get_old_timex32(struct __kernel_timex *txc, const struct old_timex32 __user *utp)
{
	struct old_timex32 tx32;

	memset(txc, 0, sizeof(*txc));
	if (copy_from_user(&tx32, utp, sizeof(tx32)))
		return -EFAULT;

	txc->modes = tx32.modes;
	txc->offset = tx32.offset;
	txc->freq = tx32.freq;
	txc->maxerror = tx32.maxerror;
	txc->esterror = tx32.esterror;
	txc->status = tx32.status;
	txc->constant = tx32.constant;
	txc->precision = tx32.precision;
	txc->tolerance = tx32.tolerance;
	txc->time.tv_sec = tx32.time_sec;
	txc->time.tv_usec = tx32.time_usec;
	txc->tick = tx32.tick;
	txc->ppsfreq = tx32.ppsfreq;
	txc->jitter = tx32.jitter;
	txc->shift = tx32.shift;
	txc->stabil = tx32.stabil;
	txc->jitcnt = tx32.jitcnt;
	txc->calcnt = tx32.calcnt;
	txc->errcnt = tx32.errcnt;
	txc->stbcnt = tx32.stbcnt;
	txc->tai = tx32.tai;
	return 0;
}

int put_old_timex32(struct old_timex32 __user *utp, const struct __kernel_timex *txc)
{
	struct old_timex32 tx32;

	memset(&tx32, 0, sizeof(tx32));
	tx32.modes = txc->modes;
	tx32.offset = static_cast<s32>(txc->offset);
	tx32.freq = static_cast<s32>(txc->freq);
	tx32.maxerror = static_cast<s32>(txc->maxerror);
	tx32.esterror = static_cast<s32>(txc->esterror);
	tx32.status = txc->status;
	tx32.constant = static_cast<s32>(txc->constant);
	tx32.precision = static_cast<s32>(txc->precision);
	tx32.tolerance = static_cast<s32>(txc->tolerance);
	tx32.time_sec = static_cast<s32>(txc->time.tv_sec);
	tx32.time_usec = static_cast<s32>(txc->time.tv_usec);
	tx32.tick = static_cast<s32>(txc->tick);
	tx32.ppsfreq = static_cast<s32>(txc->ppsfreq);
	tx32.jitter = static_cast<s32>(txc->jitter);
	tx32.shift = txc->shift;
	tx32.stabil = static_cast<s32>(txc->stabil);
	tx32.jitcnt = static_cast<s32>(txc->jitcnt);
	tx32.calcnt = static_cast<s32>(txc->calcnt);
	tx32.errcnt = static_cast<s32>(txc->errcnt);
	tx32.stbcnt = static_cast<s32>(txc->stbcnt);
	tx32.tai = txc->tai;
	return copy_to_user(utp, &tx32, sizeof(tx32)) ? -EFAULT : 0;
}

long sys_adjtimex_time32(struct old_timex32 __user *utp)
{
	struct __kernel_timex txc;
	int err, ret;

	err = get_old_timex32(&txc, utp);
	if (err)
		return err;
	ret = do_adjtimex(&txc);
	err = put_old_timex32(utp, &txc);
	return err ? err : ret;
}

} // extern "C"
