/*
 * Clock sources: free-running counters every CPU can read, converted to
 * nanoseconds as ns = (cycles * mult) >> shift. The registry keeps them
 * ordered by rating and chooses the one time keeping reads.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/types.h>

struct module;

enum clocksource_ids : int {
	CSID_GENERIC = 0,
	CSID_ARM_ARCH_COUNTER = 1,
	CSID_MAX,
};

/* How user space may read a counter. */
enum vdso_clock_mode : int {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_R4K = 1,
	VDSO_CLOCKMODE_GIC = 2,
	VDSO_CLOCKMODE_MAX,
};

/* clocksource.flags */
#define CS_FLAG_CONTINUOUS    0x001 /* never stops; needed for high resolution */
#define CS_FLAG_WATCHED       0x002 /* verified by the watchdog */
#define CS_FLAG_WD_BASELINE   0x010 /* the watchdog holds a baseline for it */
#define CS_FLAG_HRES_VALID    0x020 /* usable while the tick is one-shot */
#define CS_FLAG_UNSTABLE      0x040 /* the watchdog found it unreliable */
#define CS_FLAG_NONSTOP       0x080 /* counts while the system is suspended */
#define CS_FLAG_RESELECT      0x100 /* the watchdog thread must reselect */
#define CS_FLAG_VERIFY_PERCPU 0x200 /* test the CPUs' agreement when unstable */

struct clocksource {
	u64 (*read)(struct clocksource *cs);
	u64 mask; /* 2^bits - 1; deltas are taken modulo it */
	u32 mult;
	u32 shift;
	u64 max_idle_ns;  /* longest interval that still converts safely */
	u32 maxadj;       /* largest NTP change of mult: 11 % of it */
	u32 uncertainty_margin; /* ns of disagreement with the watchdog */
	u64 max_cycles;   /* largest delta converted with a plain product */
	const char *name;
	struct list_head list; /* clocksource_list; empty when not registered */
	int rating;
	enum clocksource_ids id;
	enum vdso_clock_mode vdso_clock_mode;
	unsigned long flags;
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	void (*mark_unstable)(struct clocksource *cs);
	void (*tick_stable)(struct clocksource *cs);
	struct list_head wd_list; /* watchdog_list */
	u64 cs_last; /* this counter at the previous watchdog pass */
	u64 wd_last; /* the watchdog's counter at that pass */
	struct module *owner;
};

#define CLOCKSOURCE_MASK(bits) ((u64)(~0ULL >> (64 - (bits))))

/* Nanoseconds of a cycle delta (the product must not overflow 64 bits). */
static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return static_cast<s64>((cycles * mult) >> shift);
}

EXTERN_C int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
EXTERN_C void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);

static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}
static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}
/* For a source whose mult and shift its owner has set. */
static inline int __clocksource_register(struct clocksource *cs)
{
	return __clocksource_register_scale(cs, 1, 0);
}

EXTERN_C void clocksource_change_rating(struct clocksource *cs, int rating);
EXTERN_C int clocksource_unregister(struct clocksource *cs);
EXTERN_C void clocksource_mark_unstable(struct clocksource *cs);
EXTERN_C void clocksource_touch_watchdog(void);
EXTERN_C void clocksource_verify_percpu(struct clocksource *cs);

EXTERN_C void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
EXTERN_C u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles);
/* Nanoseconds of start..end, also for deltas beyond max_cycles. */
EXTERN_C u64 cycles_to_nsec_safe(struct clocksource *cs, u64 start, u64 end);

EXTERN_C void clocksource_suspend(void);
EXTERN_C void clocksource_resume(void);
EXTERN_C void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles);
EXTERN_C u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now);

EXTERN_C ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt);

/* The jiffies source, time keeping's clock before any counter is chosen. */
EXTERN_C struct clocksource *clocksource_default_clock(void);
EXTERN_C int register_refined_jiffies(long cycles_per_second);

/* Converts a device's cycle counter into a 64-bit nanosecond time. */
struct cyclecounter {
	u64 (*read)(const struct cyclecounter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cyclecounter *cc;
	u64 cycle_last;
	u64 nsec;
	u64 mask; /* 2^shift - 1: the fractional nanoseconds */
	u64 frac; /* accumulated fractional nanoseconds */
};

EXTERN_C void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp);
EXTERN_C u64 timecounter_read(struct timecounter *tc);
EXTERN_C u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp);
