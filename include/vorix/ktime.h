/* Kernel time values: signed 64-bit nanoseconds, and their arithmetic. */
#pragma once

#include <vorix/math64.h>
#include <vorix/time64.h>
#include <vorix/types.h>

typedef s64 ktime_t;

#define KTIME_MAX ((s64)~((u64)1 << 63))
#define KTIME_MIN (-KTIME_MAX - 1)

/* secs s + nsecs ns; the maximum time at or above KTIME_SEC_MAX seconds. */
static inline ktime_t ktime_set(const s64 secs, const unsigned long nsecs)
{
	if (unlikely(secs >= KTIME_SEC_MAX))
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + static_cast<s64>(nsecs);
}

#define ktime_sub(lhs, rhs)    ((lhs) - (rhs))
#define ktime_add(lhs, rhs)    ((lhs) + (rhs))
#define ktime_add_unsafe(lhs, rhs) ((u64)(lhs) + (rhs))
#define ktime_add_ns(kt, nsval) ((kt) + (nsval))
#define ktime_sub_ns(kt, nsval) ((kt) - (nsval))
#define ktime_add_us(kt, usval) ktime_add_ns((kt), (s64)(usval) * NSEC_PER_USEC)

static inline s64 ktime_to_ns(const ktime_t kt) { return kt; }
static inline ktime_t ns_to_ktime(u64 ns) { return static_cast<ktime_t>(ns); }
static inline ktime_t ms_to_ktime(u64 ms) { return static_cast<ktime_t>(ms * NSEC_PER_MSEC); }
static inline ktime_t us_to_ktime(u64 us) { return static_cast<ktime_t>(us * NSEC_PER_USEC); }

static inline ktime_t timespec64_to_ktime(struct timespec64 ts)
{
	return ktime_set(ts.tv_sec, ts.tv_nsec);
}
#define ktime_to_timespec64(kt) ns_to_timespec64((kt))

static inline int ktime_compare(const ktime_t a, const ktime_t b)
{
	return a < b ? -1 : a > b ? 1 : 0;
}
static inline bool ktime_after(const ktime_t a, const ktime_t b) { return a > b; }
static inline bool ktime_before(const ktime_t a, const ktime_t b) { return a < b; }

/* Signed division of a time by a 64-bit divisor: both are shifted right
 * together until the divisor fits 32 bits, the division is unsigned and
 * the sign is restored. */
EXTERN_C s64 __ktime_divns(const ktime_t kt, s64 div);
static inline s64 ktime_divns(const ktime_t kt, s64 div)
{
	if (__builtin_constant_p(div) && !(div >> 32)) {
		s64 ns = kt;
		u64 tmp = ns < 0 ? -ns : ns;
		tmp = div_u64(tmp, static_cast<u32>(div));
		return ns < 0 ? -static_cast<s64>(tmp) : static_cast<s64>(tmp);
	}
	return __ktime_divns(kt, div);
}

static inline s64 ktime_to_us(const ktime_t kt) { return ktime_divns(kt, NSEC_PER_USEC); }
static inline s64 ktime_to_ms(const ktime_t kt) { return ktime_divns(kt, NSEC_PER_MSEC); }
static inline s64 ktime_us_delta(const ktime_t later, const ktime_t earlier)
{
	return ktime_to_us(ktime_sub(later, earlier));
}
static inline s64 ktime_ms_delta(const ktime_t later, const ktime_t earlier)
{
	return ktime_to_ms(ktime_sub(later, earlier));
}

/* a + b, saturating at KTIME_MAX when the sum overflows (or is negative). */
EXTERN_C ktime_t ktime_add_safe(const ktime_t lhs, const ktime_t rhs);

/* The same sum expanded in the caller, for the timer fast paths. */
static __always_inline ktime_t __ktime_add_safe(const ktime_t lhs, const ktime_t rhs)
{
	ktime_t res = static_cast<ktime_t>(ktime_add_unsafe(lhs, rhs));

	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}
