/*
 * The time system calls as a program calls them: reading and setting the
 * clocks, their resolutions, and sleeping on them, with the remaining
 * time and restart of a sleep a signal interrupts. Each case runs on a
 * thread standing in for a user task (its records in user pages).
 */
#include <uapi/vorix/time.h>
#include <uapi/vorix/time_types.h>
#include <uapi/vorix/timex.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/jiffies.h>
#include <vorix/pid.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/syscalls.h>
#include <vorix/timekeeping.h>
#include <vorix/uaccess.h>

#include "../../tests/task_helpers.h"
#include "../../tests/user_thread_fixture.h"

namespace {

using namespace user_thread_fixture;

struct __kernel_timespec ts64_at(unsigned long off)
{
	struct __kernel_timespec ts = {-1, -1};
	(void)copy_from_user(&ts, uptr<struct __kernel_timespec>(off), sizeof(ts));
	return ts;
}

long put_ts64(unsigned long off, s64 sec, s64 nsec)
{
	struct __kernel_timespec ts = {.tv_sec = sec, .tv_nsec = nsec};
	return copy_to_user(uptr<struct __kernel_timespec>(off), &ts, sizeof(ts)) ? -EFAULT : 0;
}

void refusals_body(ktest *t, void *)
{
	struct case_ {
		const char *what;
		long got, expect;
	};
	KASSERT_EQ(t, put_ts64(0, 0, 1000), 0);
	const case_ cases[] = {
		/* Clocks that are not served at all. */
		{"gettime(10)", sys_clock_gettime(10, uptr<struct __kernel_timespec>(0x100)), -EINVAL},
		{"gettime(12)", sys_clock_gettime(12, uptr<struct __kernel_timespec>(0x100)), -EINVAL},
		{"gettime(device clock)", sys_clock_gettime(-5, uptr<struct __kernel_timespec>(0x100)), -EINVAL},
		{"getres(12)", sys_clock_getres(12, uptr<struct __kernel_timespec>(0x100)), -EINVAL},
		{"settime(12)", sys_clock_settime(12, uptr<struct __kernel_timespec>(0)), -EINVAL},
		{"nanosleep(10)", sys_clock_nanosleep(10, 0, uptr<struct __kernel_timespec>(0), nullptr), -EINVAL},
		{"gettime32(16)", sys_clock_gettime32(16, uptr<struct old_timespec32>(0x100)), -EINVAL},
		/* Served, but not for that operation. */
		{"settime(MONOTONIC)", sys_clock_settime(CLOCK_MONOTONIC, uptr<struct __kernel_timespec>(0)), -EINVAL},
		{"settime(TAI)", sys_clock_settime(CLOCK_TAI, uptr<struct __kernel_timespec>(0)), -EINVAL},
		{"nanosleep(MONOTONIC_RAW)",
		 sys_clock_nanosleep(CLOCK_MONOTONIC_RAW, 0, uptr<struct __kernel_timespec>(0), nullptr), -EOPNOTSUPP},
		{"adjtime(MONOTONIC)", sys_clock_adjtime(CLOCK_MONOTONIC, uptr<struct __kernel_timex>(0x200)),
		 -EOPNOTSUPP},
		/* Bad records. */
		{"gettime(bad)", sys_clock_gettime(CLOCK_MONOTONIC, reinterpret_cast<struct __kernel_timespec __user *>(0x7ffffff8)), -EFAULT},
		{"getres(bad)", sys_clock_getres(CLOCK_MONOTONIC, reinterpret_cast<struct __kernel_timespec __user *>(0x80000000)), -EFAULT},
		{"settime(bad)", sys_clock_settime(CLOCK_REALTIME, reinterpret_cast<struct __kernel_timespec __user *>(0x7ffffff8)), -EFAULT},
		{"nanosleep(bad)", sys_clock_nanosleep(CLOCK_MONOTONIC, 0, reinterpret_cast<struct __kernel_timespec __user *>(0x7ffffff8), nullptr), -EFAULT},
		{"getres(null)", sys_clock_getres(CLOCK_MONOTONIC, nullptr), 0},
		{"time(bad)", sys_time32(reinterpret_cast<s32 __user *>(0x7ffffffe)), -EFAULT},
		{"gettimeofday(bad)", sys_gettimeofday(reinterpret_cast<struct __kernel_old_timeval __user *>(0x7ffffffc), nullptr), -EFAULT},
	};
	for (const case_ &c : cases) {
		if (c.got != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "%s = %ld, expected %ld", c.what, c.got, c.expect);
	}
}

void clock_calls_refuse_unknown_clocks_operations_and_records(ktest *t)
{
	run_user(t, refusals_body);
}

void read_body(ktest *t, void *)
{
	struct case_ {
		clockid_t id;
		void (*kernel)(struct timespec64 *);
		long res_ns;
	};
	const long hres = hrtimer_resolution;
	const case_ cases[] = {
		{CLOCK_REALTIME, ktime_get_real_ts64, hres},
		{CLOCK_MONOTONIC, ktime_get_ts64, hres},
		{CLOCK_MONOTONIC_RAW, ktime_get_raw_ts64, hres},
		{CLOCK_REALTIME_COARSE, ktime_get_coarse_real_ts64, static_cast<long>(TICK_NSEC)},
		{CLOCK_MONOTONIC_COARSE, ktime_get_coarse_ts64, static_cast<long>(TICK_NSEC)},
		{CLOCK_BOOTTIME, [](struct timespec64 *ts) { *ts = ns_to_timespec64(ktime_get_boottime()); },
		 hres},
		{CLOCK_TAI, [](struct timespec64 *ts) { *ts = ns_to_timespec64(ktime_get_clocktai()); },
		 hres},
	};
	for (const case_ &c : cases) {
		struct timespec64 before, after;

		c.kernel(&before);
		long r = sys_clock_gettime(c.id, uptr<struct __kernel_timespec>(0));
		long r32 = sys_clock_gettime32(c.id, uptr<struct old_timespec32>(0x100));
		c.kernel(&after);
		struct __kernel_timespec got = ts64_at(0);
		struct old_timespec32 got32 = {};
		(void)copy_from_user(&got32, uptr<struct old_timespec32>(0x100), sizeof(got32));
		struct timespec64 g = {got.tv_sec, static_cast<long>(got.tv_nsec)};
		struct timespec64 g32 = {got32.tv_sec, got32.tv_nsec};
		if (r || r32 || timespec64_compare(&g, &before) < 0 || timespec64_compare(&g, &after) > 0 ||
		    timespec64_compare(&g32, &g) < 0 || timespec64_compare(&g32, &after) > 0)
			ktest_fail(t, __FILE__, __LINE__, "clock %d: %ld/%ld, %lld.%09ld and %lld.%09ld not within %lld.%09ld .. %lld.%09ld",
				   c.id, r, r32, g.tv_sec, g.tv_nsec, g32.tv_sec, g32.tv_nsec, before.tv_sec,
				   before.tv_nsec, after.tv_sec, after.tv_nsec);

		KEXPECT_EQ(t, sys_clock_getres(c.id, uptr<struct __kernel_timespec>(0x200)), 0);
		struct __kernel_timespec res = ts64_at(0x200);
		KEXPECT_EQ(t, res.tv_sec, 0);
		KEXPECT_EQ(t, res.tv_nsec, c.res_ns);
	}

	/* time and gettimeofday read the wall clock; the zone comes along. */
	time64_t before = ktime_get_real_seconds();
	long now = sys_time32(uptr<s32>(0x300));
	time64_t after = ktime_get_real_seconds();
	s32 stored = 0;
	(void)copy_from_user(&stored, uptr<s32>(0x300), sizeof(stored));
	KEXPECT_TRUE(t, now >= before && now <= after && stored == now);
	KEXPECT_EQ(t, sys_gettimeofday(uptr<struct __kernel_old_timeval>(0x310), uptr<struct timezone>(0x318)), 0);
	struct __kernel_old_timeval tv = {};
	struct timezone tz = {-1, -1};
	(void)copy_from_user(&tv, uptr<struct __kernel_old_timeval>(0x310), sizeof(tv));
	(void)copy_from_user(&tz, uptr<struct timezone>(0x318), sizeof(tz));
	/* gettimeofday reads the precise clock, which runs up to a tick ahead
	 * of the seconds reader: bound it by a precise reading. */
	struct timespec64 later;
	ktime_get_real_ts64(&later);
	KEXPECT_TRUE(t, tv.tv_sec >= before && tv.tv_sec <= later.tv_sec && tv.tv_usec >= 0 &&
			    tv.tv_usec < 1000000);
	KEXPECT_EQ(t, tz.tz_minuteswest, sys_tz.tz_minuteswest);
}

void clocks_read_like_the_kernel_and_report_their_resolution(ktest *t)
{
	run_user(t, read_body);
}

long settod(long sec, long usec, bool with_tv, int minuteswest, bool with_tz)
{
	struct __kernel_old_timeval tv = {.tv_sec = sec, .tv_usec = usec};
	struct timezone tz = {.tz_minuteswest = minuteswest, .tz_dsttime = 0};

	if (copy_to_user(uptr<struct __kernel_old_timeval>(0x400), &tv, sizeof(tv)) ||
	    copy_to_user(uptr<struct timezone>(0x408), &tz, sizeof(tz)))
		return -EFAULT;
	return sys_settimeofday(with_tv ? uptr<struct __kernel_old_timeval>(0x400) : nullptr,
				with_tz ? uptr<struct timezone>(0x408) : nullptr);
}

void settod_body(ktest *t, void *)
{
	struct timezone saved = sys_tz;
	struct timespec64 now;

	KEXPECT_EQ(t, settod(0, 1000000, true, 0, false), -EINVAL);
	KEXPECT_EQ(t, settod(0, -1, true, 0, false), -EINVAL);
	KEXPECT_EQ(t, settod(0, 0, false, 901, true), -EINVAL);
	KEXPECT_EQ(t, settod(0, 0, false, -901, true), -EINVAL);
	KEXPECT_EQ(t, sys_settimeofday(reinterpret_cast<struct __kernel_old_timeval __user *>(0x7ffffffc), nullptr),
		   -EFAULT);
	KASSERT_EQ(t, put_ts64(0, 0, 1000000000), 0);
	KEXPECT_EQ(t, sys_clock_settime(CLOCK_REALTIME, uptr<struct __kernel_timespec>(0)), -EINVAL);

	/* A zone at the limit is taken, and reaches the vDSO's page. Given
	 * with the time (the wall clock as it stands), it does not warp the
	 * clock. */
	ktime_get_real_ts64(&now);
	KEXPECT_EQ(t, settod(static_cast<long>(now.tv_sec), now.tv_nsec / 1000, true, -900, true), 0);
	KEXPECT_EQ(t, sys_tz.tz_minuteswest, -900);
	struct timezone tz = {};
	KEXPECT_EQ(t, sys_gettimeofday(nullptr, uptr<struct timezone>(0x500)), 0);
	(void)copy_from_user(&tz, uptr<struct timezone>(0x500), sizeof(tz));
	KEXPECT_EQ(t, tz.tz_minuteswest, -900);
	struct timespec64 after;
	ktime_get_real_ts64(&after);
	KEXPECT_TRUE(t, after.tv_sec - now.tv_sec <= 1);

	KEXPECT_EQ(t, settod(0, 0, false, saved.tz_minuteswest, true), 0);
	KEXPECT_EQ(t, sys_tz.tz_minuteswest, saved.tz_minuteswest);
}

void settimeofday_checks_its_fields_and_sets_the_zone(ktest *t)
{
	run_user(t, settod_body);
}

/* ---- CPU-time clocks ---- */

/* A CPU clock id: the complement of the pid above three bits of kind. */
clockid_t cpu_clock(pid_t pid, unsigned int which, bool thread)
{
	return static_cast<clockid_t>((~static_cast<unsigned int>(pid) << 3) | (thread ? 4u : 0u) | which);
}

s64 cpu_now(clockid_t id)
{
	if (sys_clock_gettime(id, uptr<struct __kernel_timespec>(0x700)))
		return -1;
	struct __kernel_timespec ts = ts64_at(0x700);
	return ts.tv_sec * NSEC_PER_SEC + ts.tv_nsec;
}

void cpu_body(ktest *t, void *)
{
	pid_t self = task_pid_vnr(current);
	struct case_ {
		const char *what;
		clockid_t id;
		long res_ns; /* 0: refused */
	};
	const case_ cases[] = {
		{"process", CLOCK_PROCESS_CPUTIME_ID, 1},
		{"thread", CLOCK_THREAD_CPUTIME_ID, 1},
		{"own process, scheduler time", cpu_clock(0, 2, false), 1},
		{"own thread, user + system time", cpu_clock(0, 0, true), static_cast<long>(TICK_NSEC)},
		{"own thread by pid", cpu_clock(self, 2, true), 1},
		{"own process by thread pid", cpu_clock(self, 1, false), static_cast<long>(TICK_NSEC)},
		{"no such process", cpu_clock(PID_MAX_LIMIT + 1, 2, false), 0},
		{"no such kind", cpu_clock(0, 3, true), 0},
	};
	for (const case_ &c : cases) {
		long r = sys_clock_getres(c.id, uptr<struct __kernel_timespec>(0x200));
		long expect = c.res_ns ? 0 : -EINVAL;
		struct __kernel_timespec res = ts64_at(0x200);
		if (r != expect || (c.res_ns && res.tv_nsec != c.res_ns))
			ktest_fail(t, __FILE__, __LINE__, "getres(%s) = %ld (%lld ns)", c.what, r, res.tv_nsec);
	}

	/* The scheduler clocks grow while the thread runs. */
	s64 p0 = cpu_now(CLOCK_PROCESS_CPUTIME_ID);
	s64 t0 = cpu_now(CLOCK_THREAD_CPUTIME_ID);
	ktime_t start = ktime_get();
	while (ktime_get() - start < 3 * static_cast<s64>(TICK_NSEC))
		cpu_relax();
	s64 p1 = cpu_now(CLOCK_PROCESS_CPUTIME_ID);
	s64 t1 = cpu_now(CLOCK_THREAD_CPUTIME_ID);
	KEXPECT_TRUE(t, p0 >= 0 && t0 >= 0);
	KEXPECT_GT(t, t1, t0);
	KEXPECT_GT(t, p1, p0);

	/* They cannot be set. */
	KASSERT_EQ(t, put_ts64(0, 1, 0), 0);
	KEXPECT_EQ(t, sys_clock_settime(CLOCK_PROCESS_CPUTIME_ID, uptr<struct __kernel_timespec>(0)), -EINVAL);
	KEXPECT_EQ(t, sys_clock_settime(cpu_clock(0, 2, false), uptr<struct __kernel_timespec>(0)), -EPERM);
}

void cpu_clocks_name_their_target_and_grow(ktest *t)
{
	run_user(t, cpu_body);
}

/* ---- sleeping ---- */

void sleep_body(ktest *t, void *)
{
	/* Invalid requests, before any sleep. */
	KASSERT_EQ(t, put_ts64(0, 0, 1000000000), 0);
	KEXPECT_EQ(t, sys_clock_nanosleep(CLOCK_MONOTONIC, 0, uptr<struct __kernel_timespec>(0), nullptr), -EINVAL);
	KASSERT_EQ(t, put_ts64(0, -1, 0), 0);
	KEXPECT_EQ(t, sys_clock_nanosleep(CLOCK_MONOTONIC, 0, uptr<struct __kernel_timespec>(0), nullptr), -EINVAL);
	struct old_timespec32 bad32 = {0, -1};
	KASSERT_EQ(t, copy_to_user(uptr<struct old_timespec32>(0x100), &bad32, sizeof(bad32)), 0ul);
	KEXPECT_EQ(t, sys_nanosleep_time32(uptr<struct old_timespec32>(0x100), nullptr), -EINVAL);

	/* The largest valid nanoseconds, as an absolute time long past: no
	 * sleep at all. */
	KASSERT_EQ(t, put_ts64(0, 0, 999999999), 0);
	KEXPECT_EQ(t, sys_clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, uptr<struct __kernel_timespec>(0),
					  uptr<struct __kernel_timespec>(0x200)),
		   0);

	/* A short relative sleep lasts at least as asked. */
	ktime_t start = ktime_get();
	struct old_timespec32 ms2 = {0, 2000000};
	KASSERT_EQ(t, copy_to_user(uptr<struct old_timespec32>(0x100), &ms2, sizeof(ms2)), 0ul);
	KEXPECT_EQ(t, sys_nanosleep_time32(uptr<struct old_timespec32>(0x100), uptr<struct old_timespec32>(0x108)), 0);
	KEXPECT_GE(t, ktime_get() - start, 2000000ll);

	/* Absolute, on the wall clock, a little ahead. */
	struct timespec64 real;
	ktime_get_real_ts64(&real);
	struct timespec64 until = timespec64_add(real, ns_to_timespec64(2000000));
	KASSERT_EQ(t, put_ts64(0, until.tv_sec, until.tv_nsec), 0);
	KEXPECT_EQ(t, sys_clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, uptr<struct __kernel_timespec>(0), nullptr), 0);
	struct timespec64 woke;
	ktime_get_real_ts64(&woke);
	KEXPECT_GE(t, timespec64_compare(&woke, &until), 0);
}

void nanosleep_validates_and_sleeps_at_least_as_asked(ktest *t)
{
	run_user(t, sleep_body);
}

long install_action(int sig)
{
	struct sigaction a = {.sa_flags = 0, .sa_handler = FAKE_HANDLER, .sa_mask = {}};

	if (copy_to_user(uptr<struct sigaction>(0x600), &a, sizeof(a)))
		return -EFAULT;
	return sys_rt_sigaction(sig, uptr<struct sigaction>(0x600), nullptr, sizeof(sigset_t));
}

struct interrupted {
	int mode;    /* 0 relative with remaining time, 1 relative without, 2 absolute */
	long res;
	long restarted;
	struct __kernel_timespec rem;
	bool restart_fn_is_nanosleep;
	s64 slept_after_restart;
	volatile bool asleep;
};

void interrupted_body(ktest *t, void *arg)
{
	auto *w = static_cast<interrupted *>(arg);
	constexpr s64 REQ = 300000000; /* 0.3 s */

	KASSERT_EQ(t, install_action(SIGUSR1), 0);
	KASSERT_EQ(t, put_ts64(0x200, -7, -7), 0);
	ktime_t start = ktime_get();
	if (w->mode == 2) {
		struct timespec64 until = ns_to_timespec64(start + REQ);
		KASSERT_EQ(t, put_ts64(0, until.tv_sec, until.tv_nsec), 0);
	} else {
		KASSERT_EQ(t, put_ts64(0, 0, REQ), 0);
	}
	WRITE_ONCE(w->asleep, true);
	w->res = sys_clock_nanosleep(CLOCK_MONOTONIC, w->mode == 2 ? TIMER_ABSTIME : 0, uptr<struct __kernel_timespec>(0),
				     w->mode == 1 ? nullptr : uptr<struct __kernel_timespec>(0x200));
	w->rem = ts64_at(0x200);
	w->restart_fn_is_nanosleep = current->restart_block.fn == hrtimer_nanosleep_restart;
	if (w->res == -ERESTART_RESTARTBLOCK) {
		/* What the return path does for a handled signal: the call
		 * goes on through the restart call, to the first expiry. */
		flush_signals(current);
		w->restarted = sys_restart_syscall();
		w->slept_after_restart = ktime_get() - start;
	}
}

void a_signal_ends_a_sleep_with_its_remaining_time_and_restart(ktest *t)
{
	for (int mode = 0; mode < 3; mode++) {
		interrupted w = {};
		user_thread u;

		w.mode = mode;
		KASSERT_TRUE(t, start_user_thread(t, &u, interrupted_body, &w));
		while (!READ_ONCE(w.asleep))
			schedule();
		KEXPECT_TRUE(t, ktest_tasks::wait_until_sleeping(u.task, TASK_INTERRUPTIBLE));
		KEXPECT_EQ(t, send_sig(SIGUSR1, u.task, 0), 0);
		finish(&u);

		if (mode == 2) {
			/* Absolute: made again as it was, nothing written. */
			KEXPECT_EQ(t, w.res, -ERESTARTNOHAND);
			KEXPECT_EQ(t, w.rem.tv_sec, -7);
			continue;
		}
		KEXPECT_EQ(t, w.res, -ERESTART_RESTARTBLOCK);
		KEXPECT_TRUE(t, w.restart_fn_is_nanosleep);
		if (mode == 0) {
			KEXPECT_EQ(t, w.rem.tv_sec, 0);
			KEXPECT_TRUE(t, w.rem.tv_nsec > 0 && w.rem.tv_nsec <= 300000000);
		} else {
			KEXPECT_EQ(t, w.rem.tv_sec, -7);
		}
		KEXPECT_EQ(t, w.restarted, 0);
		KEXPECT_GE(t, w.slept_after_restart, 300000000ll);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(clock_calls_refuse_unknown_clocks_operations_and_records),
	KTEST_CASE(clocks_read_like_the_kernel_and_report_their_resolution),
	KTEST_CASE(settimeofday_checks_its_fields_and_sets_the_zone),
	KTEST_CASE(cpu_clocks_name_their_target_and_grow),
	KTEST_CASE(nanosleep_validates_and_sleeps_at_least_as_asked),
	KTEST_CASE(a_signal_ends_a_sleep_with_its_remaining_time_and_restart),
	{},
};

} // namespace

KTEST_SUITE(time_calls, KTEST_LATE, cases);
