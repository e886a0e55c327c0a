/*
 * POSIX timers as a program uses them: ids, refusals, settings read back,
 * the signal an expiry queues and the overruns its delivery counts, and
 * the CPU-time timers the tick fires. Each case runs on a thread standing
 * in for a user task (its own process, its records in user pages); the
 * signals stay pending and are taken with dequeue_signal, as delivery
 * would take them.
 */
#include <uapi/vorix/resource.h>
#include <uapi/vorix/time.h>
#include <uapi/vorix/time_types.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/posix-timers.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/syscalls.h>
#include <vorix/timekeeping.h>
#include <vorix/uaccess.h>

#include "../../tests/user_thread_fixture.h"

namespace {

using namespace user_thread_fixture;

/* Where the records go in the thread's user pages. */
constexpr unsigned long ID_AT = 0x000;
constexpr unsigned long EVENT_AT = 0x100;
constexpr unsigned long NEW_AT = 0x200;
constexpr unsigned long OLD_AT = 0x300;
constexpr unsigned long TS_AT = 0x400;
/* Nanoseconds, in 64 bits. */
constexpr s64 SEC = NSEC_PER_SEC, MSEC = NSEC_PER_MSEC, USEC = NSEC_PER_USEC;
/* A real-time signal. */
constexpr int SIGRT = 40;

clockid_t cpu_clock(pid_t pid, unsigned int which, bool thread)
{
	return static_cast<clockid_t>((~static_cast<unsigned int>(pid) << 3) | (thread ? 4u : 0u) | which);
}

long create_timer_raw(clockid_t clock, struct sigevent __user *ev)
{
	long r = sys_timer_create(clock, ev, uptr<timer_t>(ID_AT));
	timer_t id = -1;

	if (r)
		return r;
	(void)copy_from_user(&id, uptr<timer_t>(ID_AT), sizeof(id));
	return id;
}

/* timer_create with a sigevent of that mode and signal, or none; the id
 * or the error. */
long create(clockid_t clock, int notify = -1, int signo = SIGALRM, int value = 0, int tid = 0)
{
	if (notify < 0)
		return create_timer_raw(clock, nullptr);
	sigevent_t ev = {};
	ev.sigev_value.sival_int = value;
	ev.sigev_signo = signo;
	ev.sigev_notify = notify;
	ev.sigev_notify_thread_id = tid;
	if (copy_to_user(uptr<sigevent_t>(EVENT_AT), &ev, sizeof(ev)))
		return -EFAULT;
	return create_timer_raw(clock, uptr<struct sigevent>(EVENT_AT));
}

long settime(timer_t id, int flags, s64 value_ns, s64 interval_ns, struct itimerspec64 *old = nullptr)
{
	struct __kernel_itimerspec its = {};
	its.it_value.tv_sec = value_ns / SEC;
	its.it_value.tv_nsec = value_ns % SEC;
	its.it_interval.tv_sec = interval_ns / SEC;
	its.it_interval.tv_nsec = interval_ns % SEC;
	if (copy_to_user(uptr<struct __kernel_itimerspec>(NEW_AT), &its, sizeof(its)))
		return -EFAULT;
	long r = sys_timer_settime(id, flags, uptr<struct __kernel_itimerspec>(NEW_AT),
				   old ? uptr<struct __kernel_itimerspec>(OLD_AT) : nullptr);
	if (!r && old) {
		(void)copy_from_user(&its, uptr<struct __kernel_itimerspec>(OLD_AT), sizeof(its));
		old->it_value = {its.it_value.tv_sec, static_cast<long>(its.it_value.tv_nsec)};
		old->it_interval = {its.it_interval.tv_sec, static_cast<long>(its.it_interval.tv_nsec)};
	}
	return r;
}

/* timer_gettime: the value and interval in ns, or the error in value. */
struct setting {
	long r;
	s64 value, interval;
};

setting gettime(timer_t id)
{
	struct __kernel_itimerspec its = {};
	setting s = {sys_timer_gettime(id, uptr<struct __kernel_itimerspec>(OLD_AT)), 0, 0};

	(void)copy_from_user(&its, uptr<struct __kernel_itimerspec>(OLD_AT), sizeof(its));
	s.value = its.it_value.tv_sec * SEC + its.it_value.tv_nsec;
	s.interval = its.it_interval.tv_sec * SEC + its.it_interval.tv_nsec;
	return s;
}

/* The signal has a handler (never run: the thread stays in the kernel),
 * so it is neither ignored nor fatal. */
void catch_signal(int sig)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa.sa_handler = FAKE_HANDLER;
	spin_unlock_irq(&current->sighand->siglock);
}

void ignore_signal(int sig)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa.sa_handler = SIG_IGN;
	spin_unlock_irq(&current->sighand->siglock);
}

bool pending(int sig)
{
	return sigismember(&current->pending.signal, sig) || sigismember(&current->signal->shared_pending.signal, sig);
}

/* Sleeps (or, for the CPU clocks, runs) until sig is pending; false after
 * two seconds without it. */
bool wait_pending(int sig, bool spin = false)
{
	const ktime_t deadline = ktime_add_ns(ktime_get(), 2 * SEC);

	while (!pending(sig)) {
		if (ktime_after(ktime_get(), deadline))
			return false;
		if (spin)
			cpu_relax();
		else
			msleep(1);
	}
	return true;
}

/* Takes sig as delivery would (the periodic timer re-arms here). */
int take(int sig, kernel_siginfo_t *info)
{
	sigset_t mask;
	enum pid_type type;

	sigfillset(&mask);
	sigdelset(&mask, sig);
	spin_lock_irq(&current->sighand->siglock);
	int got = dequeue_signal(current, &mask, info, &type);
	spin_unlock_irq(&current->sighand->siglock);
	return got;
}

/* ---- ids ---- */

void ids_body(ktest *t, void *)
{
	/* A new process numbers its timers from 0. */
	KEXPECT_EQ(t, create(CLOCK_MONOTONIC), 0);
	KEXPECT_EQ(t, create(CLOCK_REALTIME), 1);
	KEXPECT_EQ(t, create(CLOCK_BOOTTIME), 2);
	/* A deleted id is not taken again until the numbers wrap. */
	KEXPECT_EQ(t, sys_timer_delete(1), 0);
	KEXPECT_EQ(t, create(CLOCK_MONOTONIC), 3);
	/* After 0x7fffffff come 0 (in use, skipped) and 1 (free). */
	current->signal->next_posix_timer_id = 0x7fffffff;
	KEXPECT_EQ(t, create(CLOCK_TAI), 0x7fffffff);
	KEXPECT_EQ(t, create(CLOCK_MONOTONIC), 1);
	KEXPECT_EQ(t, create(CLOCK_MONOTONIC), 4);

	const timer_t made[] = {0, 1, 2, 3, 4, 0x7fffffff};
	for (timer_t id : made)
		KEXPECT_EQ(t, sys_timer_delete(id), 0);
	/* Gone, never made, or negative: not found. */
	const timer_t missing[] = {0, 5, -1, INT_MIN};
	for (timer_t id : missing) {
		KEXPECT_EQ(t, sys_timer_delete(id), -EINVAL);
		KEXPECT_EQ(t, gettime(id).r, -EINVAL);
		KEXPECT_EQ(t, sys_timer_getoverrun(id), -EINVAL);
		KEXPECT_EQ(t, settime(id, 0, SEC, 0), -EINVAL);
	}
	KEXPECT_TRUE(t, list_empty(&current->signal->posix_timers));
}

void timer_ids_count_up_per_process_and_wrap_past_used_ones(ktest *t)
{
	run_user(t, ids_body);
}

/* ---- refusals ---- */

void refusals_body(ktest *t, void *)
{
	const pid_t self = task_pid_vnr(current);
	struct case_ {
		const char *what;
		long got, expect;
	};
	const case_ cases[] = {
		{"clock 10", create(10), -EINVAL},
		{"clock 12", create(12), -EINVAL},
		{"device clock", create(-5), -EINVAL},
		{"raw monotonic", create(CLOCK_MONOTONIC_RAW), -EOPNOTSUPP},
		{"coarse wall clock", create(CLOCK_REALTIME_COARSE), -EOPNOTSUPP},
		{"CPU clock of no process", create(cpu_clock(PID_MAX_LIMIT + 1, 2, false)), -EINVAL},
		{"CPU clock kind 3", create(cpu_clock(0, 3, false)), -EINVAL},
		{"signal 0", create(CLOCK_MONOTONIC, SIGEV_SIGNAL, 0), -EINVAL},
		{"signal 129", create(CLOCK_MONOTONIC, SIGEV_SIGNAL, 129), -EINVAL},
		{"mode 3", create(CLOCK_MONOTONIC, 3), -EINVAL},
		{"thread of another process", create(CLOCK_MONOTONIC, SIGEV_THREAD_ID, SIGALRM, 0, 1), -EINVAL},
		{"no such thread", create(CLOCK_MONOTONIC, SIGEV_THREAD_ID, SIGALRM, 0, PID_MAX_LIMIT + 1), -EINVAL},
		{"bad sigevent", create_timer_raw(CLOCK_MONOTONIC, reinterpret_cast<struct sigevent __user *>(0x7fffffe0)),
		 -EFAULT},
		{"bad id pointer", sys_timer_create(CLOCK_MONOTONIC, nullptr, reinterpret_cast<timer_t __user *>(0x80000000)),
		 -EFAULT},
	};
	for (const case_ &c : cases) {
		if (c.got != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, expected %ld", c.what, c.got, c.expect);
	}
	/* Nothing was left behind; the accepted forms still work. */
	KEXPECT_TRUE(t, list_empty(&current->signal->posix_timers));
	const long own_thread = create(CLOCK_MONOTONIC, SIGEV_THREAD_ID, SIGRT, 0, self);
	const long signal_128 = create(CLOCK_MONOTONIC, SIGEV_SIGNAL, 128);
	const long thread_clock = create(CLOCK_THREAD_CPUTIME_ID);
	KEXPECT_GE(t, own_thread, 0);
	KEXPECT_GE(t, signal_128, 0);
	KEXPECT_GE(t, thread_clock, 0);
	const long accepted[] = {own_thread, signal_128, thread_clock};
	for (long id : accepted)
		KEXPECT_EQ(t, sys_timer_delete(static_cast<timer_t>(id)), 0);

	/* Settings must be valid times; the new one must be given. */
	const long id = create(CLOCK_MONOTONIC);
	KASSERT_TRUE(t, id >= 0);
	KEXPECT_EQ(t, settime(static_cast<timer_t>(id), 0, SEC, 0), 0);
	struct __kernel_itimerspec bad = {};
	bad.it_value.tv_nsec = SEC;
	KASSERT_EQ(t, copy_to_user(uptr<struct __kernel_itimerspec>(NEW_AT), &bad, sizeof(bad)), 0UL);
	KEXPECT_EQ(t, sys_timer_settime(static_cast<timer_t>(id), 0, uptr<struct __kernel_itimerspec>(NEW_AT), nullptr),
		   -EINVAL);
	bad.it_value.tv_nsec = 0;
	bad.it_interval.tv_sec = -1;
	KASSERT_EQ(t, copy_to_user(uptr<struct __kernel_itimerspec>(NEW_AT), &bad, sizeof(bad)), 0UL);
	KEXPECT_EQ(t, sys_timer_settime(static_cast<timer_t>(id), 0, uptr<struct __kernel_itimerspec>(NEW_AT), nullptr),
		   -EINVAL);
	KEXPECT_EQ(t, sys_timer_settime(static_cast<timer_t>(id), 0, nullptr, nullptr), -EINVAL);
	KEXPECT_EQ(t, sys_timer_settime(static_cast<timer_t>(id), 0,
					reinterpret_cast<struct __kernel_itimerspec __user *>(0x7ffffff0), nullptr),
		   -EFAULT);
	KEXPECT_EQ(t, sys_timer_gettime(static_cast<timer_t>(id), reinterpret_cast<struct __kernel_itimerspec __user *>(0x80000000)),
		   -EFAULT);
	KEXPECT_EQ(t, sys_timer_delete(static_cast<timer_t>(id)), 0);
}

void timer_create_and_settime_refuse_bad_clocks_events_and_times(ktest *t)
{
	run_user(t, refusals_body);
}

/* ---- settings ---- */

void settings_body(ktest *t, void *)
{
	const long id = create(CLOCK_MONOTONIC);
	KASSERT_TRUE(t, id >= 0);
	const timer_t tid = static_cast<timer_t>(id);
	struct itimerspec64 old;

	/* A fresh timer is disarmed. */
	setting s = gettime(tid);
	KEXPECT_EQ(t, s.r, 0);
	KEXPECT_EQ(t, s.value, 0);
	KEXPECT_EQ(t, s.interval, 0);

	/* Armed for 10 s every 2 s: read back below 10 s, with the period. */
	KEXPECT_EQ(t, settime(tid, 0, 10 * SEC, 2 * SEC), 0);
	s = gettime(tid);
	KEXPECT_TRUE(t, s.value > 9 * SEC && s.value <= 10 * SEC);
	KEXPECT_EQ(t, s.interval, 2 * SEC);

	/* Re-armed absolutely 100 s ahead; the old setting comes back. */
	const ktime_t now = ktime_get();
	KEXPECT_EQ(t, settime(tid, TIMER_ABSTIME, now + 100 * SEC, 0, &old), 0);
	KEXPECT_TRUE(t, old.it_value.tv_sec == 9 || (old.it_value.tv_sec == 10 && old.it_value.tv_nsec == 0));
	KEXPECT_EQ(t, old.it_interval.tv_sec, 2);
	s = gettime(tid);
	KEXPECT_TRUE(t, s.value > 99 * SEC && s.value <= 100 * SEC);
	KEXPECT_EQ(t, s.interval, 0);

	/* A zero value disarms and still reports the old setting. */
	KEXPECT_EQ(t, settime(tid, 0, 0, SEC, &old), 0);
	KEXPECT_EQ(t, old.it_value.tv_sec, 99);
	s = gettime(tid);
	KEXPECT_EQ(t, s.value, 0);
	KEXPECT_EQ(t, s.interval, 0);
	KEXPECT_EQ(t, sys_timer_getoverrun(tid), 0);
	KEXPECT_EQ(t, sys_timer_delete(tid), 0);

	/* The 32-bit forms carry the same settings. */
	const long id32 = create(CLOCK_REALTIME);
	KASSERT_TRUE(t, id32 >= 0);
	struct old_itimerspec32 its32 = {{1, 0}, {5, 0}};
	KASSERT_EQ(t, copy_to_user(uptr<struct old_itimerspec32>(NEW_AT), &its32, sizeof(its32)), 0UL);
	KEXPECT_EQ(t, sys_timer_settime32(static_cast<timer_t>(id32), 0, uptr<struct old_itimerspec32>(NEW_AT), nullptr), 0);
	KEXPECT_EQ(t, sys_timer_gettime32(static_cast<timer_t>(id32), uptr<struct old_itimerspec32>(OLD_AT)), 0);
	its32 = {};
	(void)copy_from_user(&its32, uptr<struct old_itimerspec32>(OLD_AT), sizeof(its32));
	KEXPECT_EQ(t, its32.it_interval.tv_sec, 1);
	KEXPECT_TRUE(t, its32.it_value.tv_sec == 4 || (its32.it_value.tv_sec == 5 && its32.it_value.tv_nsec == 0));
	KEXPECT_EQ(t, sys_timer_delete(static_cast<timer_t>(id32)), 0);
}

void timer_settime_and_gettime_report_the_settings(ktest *t)
{
	run_user(t, settings_body);
}

/* ---- expiry ---- */

void expiry_body(ktest *t, void *)
{
	kernel_siginfo_t info;

	catch_signal(SIGALRM);
	/* Without a sigevent: SIGALRM carrying the id. */
	KEXPECT_EQ(t, create(CLOCK_MONOTONIC), 0);
	const long id = create(CLOCK_MONOTONIC);
	KASSERT_EQ(t, id, 1);
	KEXPECT_EQ(t, settime(1, 0, MSEC, 0), 0);
	KASSERT_TRUE(t, wait_pending(SIGALRM));
	/* A one-shot timer is disarmed by its expiry, signal queued or not. */
	setting s = gettime(1);
	KEXPECT_EQ(t, s.value, 0);
	KEXPECT_EQ(t, take(SIGALRM, &info), SIGALRM);
	KEXPECT_EQ(t, info.si_code, SI_TIMER);
	KEXPECT_EQ(t, info.si_tid, 1);
	KEXPECT_EQ(t, info.si_value.sival_int, 1);
	KEXPECT_EQ(t, info.si_overrun, 0);
	KEXPECT_EQ(t, info.si_sys_private, 0);

	/* A sigevent's own signal and value. */
	const long rt = create(CLOCK_REALTIME, SIGEV_SIGNAL, SIGRT + 1, 0x5eed);
	KASSERT_TRUE(t, rt >= 0);
	catch_signal(SIGRT + 1);
	KEXPECT_EQ(t, settime(static_cast<timer_t>(rt), 0, MSEC, 0), 0);
	KASSERT_TRUE(t, wait_pending(SIGRT + 1));
	KEXPECT_EQ(t, take(SIGRT + 1, &info), SIGRT + 1);
	KEXPECT_EQ(t, info.si_value.sival_int, 0x5eed);
	KEXPECT_EQ(t, info.si_tid, static_cast<int>(rt));

	/* No notification: nothing is queued and the expired timer reads
	 * back zero. */
	const long none = create(CLOCK_MONOTONIC, SIGEV_NONE);
	KASSERT_TRUE(t, none >= 0);
	KEXPECT_EQ(t, settime(static_cast<timer_t>(none), 0, MSEC, 0), 0);
	s = gettime(static_cast<timer_t>(none));
	KEXPECT_TRUE(t, s.value > 0 && s.value <= MSEC);
	msleep(5);
	KEXPECT_EQ(t, gettime(static_cast<timer_t>(none)).value, 0);
	KEXPECT_FALSE(t, pending(SIGALRM));

	const long made[] = {0L, 1L, rt, none};
	for (long i : made)
		KEXPECT_EQ(t, sys_timer_delete(static_cast<timer_t>(i)), 0);
}

void an_expiry_queues_the_timers_signal_with_its_id(ktest *t)
{
	run_user(t, expiry_body);
}

/* ---- overruns ---- */

void overrun_body(ktest *t, void *)
{
	constexpr s64 period = 2 * MSEC;
	kernel_siginfo_t info;

	catch_signal(SIGALRM);
	const long id = create(CLOCK_MONOTONIC);
	KASSERT_TRUE(t, id >= 0);
	const timer_t tid = static_cast<timer_t>(id);

	/* First expiry at a known time; delivered several periods late. */
	const ktime_t first = ktime_add_ns(ktime_get(), period);
	KEXPECT_EQ(t, settime(tid, TIMER_ABSTIME, first, period), 0);
	KASSERT_TRUE(t, wait_pending(SIGALRM));
	KEXPECT_EQ(t, sys_timer_getoverrun(tid), 0);
	msleep(20);
	const ktime_t before = ktime_get();
	KEXPECT_EQ(t, take(SIGALRM, &info), SIGALRM);
	const ktime_t after = ktime_get();

	/* The whole periods between the first expiry and the re-arm. */
	const s64 lo = (before - first) / period, hi = (after - first) / period;
	const long overrun = sys_timer_getoverrun(tid);
	if (overrun < lo || overrun > hi || info.si_overrun != overrun)
		ktest_fail(t, __FILE__, __LINE__, "overrun %ld (signal %d), expected %lld..%lld", overrun,
			   info.si_overrun, lo, hi);
	KEXPECT_GE(t, overrun, 5L);

	/* Re-armed on the period's grid after now. */
	const setting s = gettime(tid);
	KEXPECT_TRUE(t, s.value > 0 && s.value <= period);
	KEXPECT_EQ(t, s.interval, period);

	/* The re-armed timer signals again, with its own count. */
	KASSERT_TRUE(t, wait_pending(SIGALRM));
	KEXPECT_EQ(t, take(SIGALRM, &info), SIGALRM);
	KEXPECT_EQ(t, info.si_tid, tid);
	KEXPECT_EQ(t, sys_timer_getoverrun(tid), static_cast<long>(info.si_overrun));

	/* A signal queued before a new setting re-arms nothing. */
	KASSERT_TRUE(t, wait_pending(SIGALRM));
	KEXPECT_EQ(t, settime(tid, 0, 0, 0), 0);
	KEXPECT_EQ(t, take(SIGALRM, &info), SIGALRM);
	KEXPECT_EQ(t, gettime(tid).value, 0);
	KEXPECT_EQ(t, sys_timer_getoverrun(tid), 0);

	/* Deleted with its signal queued: the signal is still taken, and
	 * nothing is re-armed. */
	KEXPECT_EQ(t, settime(tid, 0, MSEC, period), 0);
	KASSERT_TRUE(t, wait_pending(SIGALRM));
	KEXPECT_EQ(t, sys_timer_delete(tid), 0);
	KEXPECT_EQ(t, take(SIGALRM, &info), SIGALRM);
	KEXPECT_EQ(t, info.si_tid, tid);
	KEXPECT_EQ(t, sys_timer_getoverrun(tid), -EINVAL);
}

void a_late_delivery_counts_the_periods_missed_as_overruns(ktest *t)
{
	run_user(t, overrun_body);
}

void ignored_body(ktest *t, void *)
{
	ignore_signal(SIGALRM);
	const long id = create(CLOCK_MONOTONIC);
	KASSERT_TRUE(t, id >= 0);
	const timer_t tid = static_cast<timer_t>(id);

	/* A 1 us period whose signal nobody takes keeps running, but fires
	 * at most once a tick: some reading finds most of a tick left. */
	KEXPECT_EQ(t, settime(tid, 0, USEC, USEC), 0);
	s64 most = 0;
	for (int i = 0; i < 5; i++) {
		msleep(3);
		const setting s = gettime(tid);
		KEXPECT_EQ(t, s.interval, USEC);
		if (s.value > most)
			most = s.value;
	}
	KEXPECT_GT(t, most, 100 * USEC);
	KEXPECT_LE(t, most, static_cast<s64>(TICK_NSEC) + USEC);
	KEXPECT_FALSE(t, pending(SIGALRM));
	/* Never delivered: no overrun reported. */
	KEXPECT_EQ(t, sys_timer_getoverrun(tid), 0);
	KEXPECT_EQ(t, sys_timer_delete(tid), 0);
}

void an_ignored_periodic_timer_fires_at_most_once_a_tick(ktest *t)
{
	run_user(t, ignored_body);
}

/* ---- CPU-time timers ---- */

void cpu_body(ktest *t, void *)
{
	kernel_siginfo_t info;

	catch_signal(SIGALRM);
	catch_signal(SIGXCPU);

	/* The thread's own clock: fires once it has run 20 ms. */
	const long th = create(CLOCK_THREAD_CPUTIME_ID);
	KASSERT_TRUE(t, th >= 0);
	KEXPECT_EQ(t, settime(static_cast<timer_t>(th), 0, 20 * MSEC, 0), 0);
	setting s = gettime(static_cast<timer_t>(th));
	KEXPECT_TRUE(t, s.value > 0 && s.value <= 20 * MSEC);
	KASSERT_TRUE(t, wait_pending(SIGALRM, true));
	KEXPECT_EQ(t, take(SIGALRM, &info), SIGALRM);
	KEXPECT_EQ(t, info.si_tid, static_cast<int>(th));
	KEXPECT_EQ(t, info.si_code, SI_TIMER);
	KEXPECT_EQ(t, gettime(static_cast<timer_t>(th)).value, 0);

	/* The process clock keeps the group's totals while needed. */
	const long pr = create(CLOCK_PROCESS_CPUTIME_ID, SIGEV_SIGNAL, SIGRT, 7);
	KASSERT_TRUE(t, pr >= 0);
	catch_signal(SIGRT);
	KEXPECT_EQ(t, settime(static_cast<timer_t>(pr), 0, 20 * MSEC, 0), 0);
	KEXPECT_TRUE(t, READ_ONCE(current->signal->posix_cputimers.timers_active) != 0);
	KASSERT_TRUE(t, wait_pending(SIGRT, true));
	KEXPECT_EQ(t, take(SIGRT, &info), SIGRT);
	KEXPECT_EQ(t, info.si_value.sival_int, 7);

	/* Periodic, its first expiry long past: fires at once; delivery
	 * puts the next one on the period's grid after now. */
	KEXPECT_EQ(t, settime(static_cast<timer_t>(th), TIMER_ABSTIME, 1, SEC), 0);
	KEXPECT_TRUE(t, pending(SIGALRM));
	KEXPECT_EQ(t, gettime(static_cast<timer_t>(th)).value, 1);
	KEXPECT_EQ(t, take(SIGALRM, &info), SIGALRM);
	s = gettime(static_cast<timer_t>(th));
	KEXPECT_TRUE(t, s.value > 0 && s.value <= SEC);
	KEXPECT_EQ(t, s.interval, SEC);
	KEXPECT_GE(t, sys_timer_getoverrun(static_cast<timer_t>(th)), 0L);

	KEXPECT_EQ(t, sys_timer_delete(static_cast<timer_t>(th)), 0);
	KEXPECT_EQ(t, sys_timer_delete(static_cast<timer_t>(pr)), 0);

	/* Sleeping on CPU clocks: not on one's own thread clock; a time
	 * already reached returns at once. */
	struct __kernel_timespec ts = {0, 1};
	KASSERT_EQ(t, copy_to_user(uptr<struct __kernel_timespec>(TS_AT), &ts, sizeof(ts)), 0UL);
	KEXPECT_EQ(t, sys_clock_nanosleep(cpu_clock(0, 2, true), 0, uptr<struct __kernel_timespec>(TS_AT), nullptr),
		   -EINVAL);
	KEXPECT_EQ(t, sys_clock_nanosleep(CLOCK_THREAD_CPUTIME_ID, 0, uptr<struct __kernel_timespec>(TS_AT), nullptr),
		   -EOPNOTSUPP);
	KEXPECT_EQ(t, sys_clock_nanosleep(CLOCK_PROCESS_CPUTIME_ID, TIMER_ABSTIME, uptr<struct __kernel_timespec>(TS_AT),
					  nullptr),
		   0);

	/* A CPU limit of 0 s: SIGXCPU at the next tick, the soft limit
	 * raised by a second. */
	current->signal->rlim[RLIMIT_CPU].rlim_cur = 0;
	KEXPECT_EQ(t, update_rlimit_cpu(current, 0), 0);
	KASSERT_TRUE(t, wait_pending(SIGXCPU, true));
	KEXPECT_EQ(t, take(SIGXCPU, &info), SIGXCPU);
	KEXPECT_EQ(t, current->signal->rlim[RLIMIT_CPU].rlim_cur, 1UL);
	current->signal->rlim[RLIMIT_CPU].rlim_cur = RLIM_INFINITY;
}

void cpu_timers_fire_when_the_clock_reaches_them(ktest *t)
{
	run_user(t, cpu_body);
}

const ktest_case cases[] = {
	KTEST_CASE(timer_ids_count_up_per_process_and_wrap_past_used_ones),
	KTEST_CASE(timer_create_and_settime_refuse_bad_clocks_events_and_times),
	KTEST_CASE(timer_settime_and_gettime_report_the_settings),
	KTEST_CASE(an_expiry_queues_the_timers_signal_with_its_id),
	KTEST_CASE(a_late_delivery_counts_the_periods_missed_as_overruns),
	KTEST_CASE(an_ignored_periodic_timer_fires_at_most_once_a_tick),
	KTEST_CASE(cpu_timers_fire_when_the_clock_reaches_them),
	{},
};

} // namespace

KTEST_SUITE(posix_timers, KTEST_LATE, cases);
