/*
 * POSIX clocks: every clock id resolves to the operation table of its
 * clock; the system calls read, set, adjust and sleep on a clock through
 * it. The fixed clocks' tables live here.
 */
#include <uapi/vorix/time.h>
#include <uapi/vorix/time_types.h>
#include <uapi/vorix/timex.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/restart_block.h>
#include <vorix/sched.h>
#include <vorix/syscalls.h>
#include <vorix/timekeeping.h>
#include <vorix/uaccess.h>

#include "posix-timers.h"

namespace {

int posix_get_hrtimer_res(clockid_t, struct timespec64 *tp)
{
	tp->tv_sec = 0;
	tp->tv_nsec = hrtimer_resolution;
	return 0;
}

int posix_get_coarse_res(const clockid_t, struct timespec64 *tp)
{
	*tp = ns_to_timespec64(TICK_NSEC);
	return 0;
}

int posix_get_realtime_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_real_ts64(tp);
	return 0;
}

ktime_t posix_get_realtime_ktime(clockid_t)
{
	return ktime_get_real();
}

int posix_clock_realtime_set(const clockid_t, const struct timespec64 *tp)
{
	return do_sys_settimeofday64(tp, nullptr);
}

int posix_clock_realtime_adj(const clockid_t, struct __kernel_timex *t)
{
	return do_adjtimex(t);
}

int posix_get_monotonic_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_ts64(tp);
	return 0;
}

ktime_t posix_get_monotonic_ktime(clockid_t)
{
	return ktime_get();
}

int posix_get_monotonic_raw(clockid_t, struct timespec64 *tp)
{
	ktime_get_raw_ts64(tp);
	return 0;
}

int posix_get_realtime_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_real_ts64(tp);
	return 0;
}

int posix_get_monotonic_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_ts64(tp);
	return 0;
}

int posix_get_boottime_timespec(const clockid_t, struct timespec64 *tp)
{
	*tp = ns_to_timespec64(ktime_get_boottime());
	return 0;
}

ktime_t posix_get_boottime_ktime(const clockid_t)
{
	return ktime_get_boottime();
}

int posix_get_tai_timespec(clockid_t, struct timespec64 *tp)
{
	*tp = ns_to_timespec64(ktime_get_clocktai());
	return 0;
}

ktime_t posix_get_tai_ktime(clockid_t)
{
	return ktime_get_clocktai();
}

int common_nsleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	ktime_t texp = timespec64_to_ktime(*rqtp);

	return static_cast<int>(hrtimer_nanosleep(texp, flags & TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
						  which_clock));
}

/* The monotonic clocks sleep the same way: there are no time namespaces
 * to translate an absolute time through. */
int common_nsleep_timens(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	return common_nsleep(which_clock, flags, rqtp);
}

/* CALL SITE: the timer slots of the clocks that can carry timers
 * (common_timer_create, common_timer_set and the rest) come with the
 * timer calls; until then those clocks offer none. */

const struct k_clock clock_realtime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_set = posix_clock_realtime_set,
	.clock_get_timespec = posix_get_realtime_timespec,
	.clock_get_ktime = posix_get_realtime_ktime,
	.clock_adj = posix_clock_realtime_adj,
	.nsleep = common_nsleep,
};

const struct k_clock clock_monotonic = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_timespec,
	.clock_get_ktime = posix_get_monotonic_ktime,
	.nsleep = common_nsleep_timens,
};

const struct k_clock clock_monotonic_raw = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_raw,
};

const struct k_clock clock_realtime_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_realtime_coarse,
};

const struct k_clock clock_monotonic_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_monotonic_coarse,
};

const struct k_clock clock_tai = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_tai_timespec,
	.clock_get_ktime = posix_get_tai_ktime,
	.nsleep = common_nsleep,
};

const struct k_clock clock_boottime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_boottime_timespec,
	.clock_get_ktime = posix_get_boottime_ktime,
	.nsleep = common_nsleep_timens,
};

/* CALL SITE: the alarm clocks (8 and 9, alarm_clock) come with their own
 * code; until then they resolve to nothing. */
const struct k_clock *const posix_clocks[] = {
	&clock_realtime,         /* CLOCK_REALTIME */
	&clock_monotonic,        /* CLOCK_MONOTONIC */
	&clock_process,          /* CLOCK_PROCESS_CPUTIME_ID */
	&clock_thread,           /* CLOCK_THREAD_CPUTIME_ID */
	&clock_monotonic_raw,    /* CLOCK_MONOTONIC_RAW */
	&clock_realtime_coarse,  /* CLOCK_REALTIME_COARSE */
	&clock_monotonic_coarse, /* CLOCK_MONOTONIC_COARSE */
	&clock_boottime,         /* CLOCK_BOOTTIME */
	nullptr,                 /* CLOCK_REALTIME_ALARM */
	nullptr,                 /* CLOCK_BOOTTIME_ALARM */
	nullptr,                 /* CLOCK_SGI_CYCLE: not served */
	&clock_tai,              /* CLOCK_TAI */
};
static_assert(ARRAY_SIZE(posix_clocks) == CLOCK_TAI + 1);

/* The request of a clock_nanosleep and where its remaining time goes. */
long nanosleep_common(const clockid_t which_clock, int flags, const struct timespec64 *t, void __user *rmtp,
		      enum timespec_type type)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);

	if (!kc)
		return -EINVAL;
	if (!kc->nsleep)
		return -EOPNOTSUPP;
	if (!timespec64_valid(t))
		return -EINVAL;
	/* An absolute sleep has no remaining time to report. */
	if (flags & TIMER_ABSTIME)
		rmtp = nullptr;
	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? type : TT_NONE;
	current->restart_block.nanosleep.rmtp = static_cast<struct __kernel_timespec __user *>(rmtp);
	return kc->nsleep(which_clock, flags, t);
}

} // namespace

extern "C" {

const struct k_clock *clockid_to_kclock(const clockid_t id)
{
	if (id < 0) {
		/* CALL SITE: clock_posix_dynamic for the ids of clock devices
		 * (low bits 3) once those exist; until then they name nothing. */
		if ((id & 7) == 3)
			return nullptr;
		return &clock_posix_cpu;
	}
	if (id >= static_cast<clockid_t>(ARRAY_SIZE(posix_clocks)))
		return nullptr;
	return posix_clocks[id];
}

long sys_clock_settime(const clockid_t which_clock, const struct __kernel_timespec __user *tp)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 new_tp;

	if (!kc || !kc->clock_set)
		return -EINVAL;
	if (get_timespec64(&new_tp, tp))
		return -EFAULT;
	return kc->clock_set(which_clock, &new_tp);
}

long sys_clock_gettime(const clockid_t which_clock, struct __kernel_timespec __user *tp)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 kernel_tp;
	int error;

	if (!kc)
		return -EINVAL;
	error = kc->clock_get_timespec(which_clock, &kernel_tp);
	if (!error && put_timespec64(&kernel_tp, tp))
		error = -EFAULT;
	return error;
}

long sys_clock_getres(const clockid_t which_clock, struct __kernel_timespec __user *tp)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 rtn_tp;
	int error;

	if (!kc)
		return -EINVAL;
	error = kc->clock_getres(which_clock, &rtn_tp);
	if (!error && tp && put_timespec64(&rtn_tp, tp))
		error = -EFAULT;
	return error;
}

long sys_clock_adjtime(const clockid_t which_clock, struct __kernel_timex __user *utx)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct __kernel_timex ktx;
	int err;

	if (copy_from_user(&ktx, utx, sizeof(ktx)))
		return -EFAULT;
	if (!kc)
		return -EINVAL;
	if (!kc->clock_adj)
		return -EOPNOTSUPP;
	err = kc->clock_adj(which_clock, &ktx);
	if (err >= 0 && copy_to_user(utx, &ktx, sizeof(ktx)))
		return -EFAULT;
	return err;
}

long sys_clock_nanosleep(const clockid_t which_clock, int flags, const struct __kernel_timespec __user *rqtp,
			 struct __kernel_timespec __user *rmtp)
{
	struct timespec64 t;

	if (get_timespec64(&t, rqtp))
		return -EFAULT;
	return nanosleep_common(which_clock, flags, &t, rmtp, TT_NATIVE);
}

long sys_clock_settime32(clockid_t which_clock, struct old_timespec32 __user *tp)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 ts;

	if (!kc || !kc->clock_set)
		return -EINVAL;
	if (get_old_timespec32(&ts, tp))
		return -EFAULT;
	return kc->clock_set(which_clock, &ts);
}

long sys_clock_gettime32(clockid_t which_clock, struct old_timespec32 __user *tp)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 ts;
	int err;

	if (!kc)
		return -EINVAL;
	err = kc->clock_get_timespec(which_clock, &ts);
	if (!err && put_old_timespec32(&ts, tp))
		err = -EFAULT;
	return err;
}

long sys_clock_getres_time32(clockid_t which_clock, struct old_timespec32 __user *tp)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 ts;
	int err;

	if (!kc)
		return -EINVAL;
	err = kc->clock_getres(which_clock, &ts);
	if (!err && tp && put_old_timespec32(&ts, tp))
		return -EFAULT;
	return err;
}

long sys_clock_adjtime32(clockid_t which_clock, struct old_timex32 __user *utp)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct __kernel_timex ktx;
	int err;

	err = get_old_timex32(&ktx, utp);
	if (err)
		return err;
	if (!kc)
		return -EINVAL;
	if (!kc->clock_adj)
		return -EOPNOTSUPP;
	err = kc->clock_adj(which_clock, &ktx);
	if (err >= 0 && put_old_timex32(utp, &ktx))
		return -EFAULT;
	return err;
}

long sys_clock_nanosleep_time32(clockid_t which_clock, int flags, struct old_timespec32 __user *rqtp,
				struct old_timespec32 __user *rmtp)
{
	struct timespec64 t;

	if (get_old_timespec32(&t, rqtp))
		return -EFAULT;
	return nanosleep_common(which_clock, flags, &t, rmtp, TT_COMPAT);
}

} // extern "C"
