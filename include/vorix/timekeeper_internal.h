/* The time-keeping record: what the tick advances and readers read. */
#pragma once

#include <vorix/clocksource.h>
#include <vorix/ktime.h>
#include <vorix/time64.h>

/* One kind of readout: ns = base + ((((now - cycle_last) AND mask) * mult
 * + xtime_nsec) >> shift). */
struct tk_read_base {
	struct clocksource *clock;
	u64 mask;
	u64 cycle_last; /* counter at the last accumulation */
	u32 mult;       /* NTP-adjusted for the monotonic base */
	u32 shift;
	u64 xtime_nsec; /* shifted ns of the current second not yet carried */
	ktime_t base;   /* time at cycle_last less the xtime_nsec part */
	u64 base_real;  /* base + offs_real (monotonic base only) */
};

struct timekeeper {
	struct tk_read_base tkr_mono;
	struct tk_read_base tkr_raw;
	u64 xtime_sec;                  /* CLOCK_REALTIME seconds */
	unsigned long ktime_sec;        /* whole monotonic seconds */
	struct timespec64 wall_to_monotonic; /* never positive */
	ktime_t offs_real;              /* monotonic -> real */
	ktime_t offs_boot;              /* monotonic -> boot (time suspended) */
	ktime_t offs_tai;               /* monotonic -> TAI */
	s32 tai_offset;                 /* TAI - UTC seconds */
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
	ktime_t next_leap_ktime;        /* KTIME_MAX when none is armed */
	u64 raw_sec;
	struct timespec64 monotonic_to_boot;
	u64 cycle_interval;   /* cycles per NTP interval (one tick) */
	u64 xtime_interval;   /* shifted ns per interval, NTP-adjusted */
	s64 xtime_remainder;  /* shifted ns lost to whole cycles */
	u64 raw_interval;
	u64 ntp_tick;         /* NTP's interval length, ns << 32 */
	s64 ntp_error;        /* NTP time minus clock time, ns << 32 */
	u32 ntp_error_shift;  /* 32 - shift */
	u32 ntp_err_mult;     /* 0 or 1: the catch-up increase of mult */
	u32 skip_second_overflow;
};

/* The time data page of user-space clock reads: refreshed with the
 * timekeeper (its lock held) and when the time zone changes. */
EXTERN_C void update_vsyscall(struct timekeeper *tk);
EXTERN_C void update_vsyscall_tz(void);
