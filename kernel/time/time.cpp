/*
 * Conversions between ticks, clock ticks, milliseconds, microseconds,
 * nanoseconds and (seconds, nanoseconds) pairs, and the calendar to
 * seconds conversion.
 */
#include <vorix/jiffies.h>
#include <vorix/ktime.h>
#include <vorix/math64.h>
#include <vorix/timekeeping.h>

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

} // extern "C"
