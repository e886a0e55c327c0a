/*
 * Time keeping: real (wall-clock), monotonic, raw, boot and TAI time, all
 * derived from one record advanced from the current clock source on every
 * tick and read lock-free through a sequence counter.
 */
#pragma once

#include <uapi/vorix/time_types.h>
#include <vorix/ktime.h>
#include <vorix/time64.h>

struct clocksource;
struct notifier_block;

/* Selectors of ktime_get_with_offset. */
enum tk_offsets : int {
	TK_OFFS_REAL = 0,
	TK_OFFS_BOOT = 1,
	TK_OFFS_TAI = 2,
	TK_OFFS_MAX,
};

EXTERN_C struct timezone sys_tz;
EXTERN_C int timekeeping_suspended;
EXTERN_C bool persistent_clock_exists;
/* The battery clock keeps local time (set by the first time-zone setting). */
EXTERN_C int persistent_clock_is_local;
/* The current tick length in ns, as NTP adjusts it. */
EXTERN_C unsigned long tick_nsec;

/* Readers under the sequence counter. */
EXTERN_C ktime_t ktime_get(void);
EXTERN_C ktime_t ktime_get_with_offset(enum tk_offsets offs);
EXTERN_C ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs);
EXTERN_C ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
EXTERN_C ktime_t ktime_get_raw(void);
EXTERN_C u32 ktime_get_resolution_ns(void);
EXTERN_C void ktime_get_real_ts64(struct timespec64 *ts);
EXTERN_C void ktime_get_ts64(struct timespec64 *ts);
EXTERN_C void ktime_get_raw_ts64(struct timespec64 *ts);
EXTERN_C void ktime_get_coarse_real_ts64(struct timespec64 *ts);
EXTERN_C void ktime_get_coarse_ts64(struct timespec64 *ts);
EXTERN_C time64_t ktime_get_real_seconds(void);
EXTERN_C time64_t ktime_get_seconds(void);
EXTERN_C time64_t __ktime_get_real_seconds(void);
EXTERN_C void getboottime64(struct timespec64 *ts);
EXTERN_C bool timekeeping_valid_for_hres(void);
EXTERN_C u64 timekeeping_max_deferment(void);

static inline ktime_t ktime_get_real(void) { return ktime_get_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_boottime(void) { return ktime_get_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_get_clocktai(void) { return ktime_get_with_offset(TK_OFFS_TAI); }
static inline ktime_t ktime_get_coarse_real(void) { return ktime_get_coarse_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_coarse_boottime(void) { return ktime_get_coarse_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_mono_to_real(ktime_t mono) { return ktime_mono_to_any(mono, TK_OFFS_REAL); }
static inline u64 ktime_get_ns(void) { return static_cast<u64>(ktime_get()); }
static inline u64 ktime_get_real_ns(void) { return static_cast<u64>(ktime_get_real()); }
static inline u64 ktime_get_boottime_ns(void) { return static_cast<u64>(ktime_get_boottime()); }
static inline u64 ktime_get_raw_ns(void) { return static_cast<u64>(ktime_get_raw()); }

/* Lock-free readers: never wait, never warn, usable from any context. */
EXTERN_C u64 ktime_get_mono_fast_ns(void);
EXTERN_C u64 ktime_get_raw_fast_ns(void);
EXTERN_C u64 ktime_get_boot_fast_ns(void);
EXTERN_C u64 ktime_get_tai_fast_ns(void);
EXTERN_C u64 ktime_get_real_fast_ns(void);

struct ktime_timestamps {
	u64 mono;
	u64 boot;
	u64 real;
};
EXTERN_C void ktime_get_fast_timestamps(struct ktime_timestamps *snap);

/* A counter value paired with real and raw time. */
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t raw;
	int cs_id; /* enum clocksource_ids */
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
};
EXTERN_C void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot);

/* A device time stamp with the system times at the same instant. */
struct system_device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};
struct system_counterval_t {
	u64 cycles;
	struct clocksource *cs;
};
EXTERN_C int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
							       struct system_counterval_t *system_counterval,
							       void *ctx),
					   void *ctx, struct system_time_snapshot *history_begin,
					   struct system_device_crosststamp *xtstamp);

/* Writers and services. */
EXTERN_C void update_wall_time(void);
EXTERN_C void do_timer(unsigned long ticks);
[[nodiscard]] EXTERN_C int do_settimeofday64(const struct timespec64 *ts);
[[nodiscard]] EXTERN_C int timekeeping_inject_offset(const struct timespec64 *ts);
EXTERN_C void timekeeping_warp_clock(void);
EXTERN_C int timekeeping_notify(struct clocksource *clock);
EXTERN_C ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real,
					      ktime_t *offs_boot, ktime_t *offs_tai);
EXTERN_C int pvclock_gtod_register_notifier(struct notifier_block *nb);
EXTERN_C int pvclock_gtod_unregister_notifier(struct notifier_block *nb);
EXTERN_C unsigned long random_get_entropy_fallback(void);

EXTERN_C void timekeeping_init(void);
EXTERN_C int timekeeping_suspend(void);
EXTERN_C void timekeeping_resume(void);

/* The board's battery clock: seconds since the epoch, both fields 0 when
 * there is none. */
EXTERN_C void read_persistent_clock64(struct timespec64 *ts);
/* Writes the battery clock: 0, -ENODEV without a writable one, or another
 * error to retry later. */
EXTERN_C int update_persistent_clock64(struct timespec64 now);

/* NTP adjustment (kernel/time/ntp.cpp). */
struct __kernel_timex;
EXTERN_C int do_adjtimex(struct __kernel_timex *txc);

EXTERN_C struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);

/* Sets the wall clock, the time zone or both (either may be null): the
 * checks and the permission of settimeofday and clock_settime. */
[[nodiscard]] EXTERN_C int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz);
/* The security modules' word on a change of the wall clock or zone. */
EXTERN_C int security_settime64(const struct timespec64 *ts, const struct timezone *tz);
struct old_timex32;
/* The 32-bit adjtimex record, widened into and narrowed from the kernel's. */
[[nodiscard]] EXTERN_C int get_old_timex32(struct __kernel_timex *txc, const struct old_timex32 __user *utp);
[[nodiscard]] EXTERN_C int put_old_timex32(struct old_timex32 __user *utp, const struct __kernel_timex *txc);
