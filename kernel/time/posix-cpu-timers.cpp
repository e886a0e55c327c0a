/*
 * POSIX CPU-time clocks: the processor time one thread, or all threads of
 * a process, has consumed. A negative clock id names the target: bits 0-1
 * the clock (user + system, user, scheduler run time), bit 2 a thread
 * rather than a process, the bits above the complement of the pid (pid 0:
 * the caller).
 */
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/pid.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>

#include "posix-timers.h"

namespace {

enum : unsigned int { CPUCLOCK_PROF = 0, CPUCLOCK_VIRT = 1, CPUCLOCK_SCHED = 2, CPUCLOCK_MAX = 3 };

constexpr pid_t cpuclock_pid(clockid_t clock)
{
	return static_cast<pid_t>(~(clock >> 3));
}

constexpr bool cpuclock_perthread(clockid_t clock)
{
	return clock & 4;
}

constexpr unsigned int cpuclock_which(clockid_t clock)
{
	return static_cast<unsigned int>(clock) & 3;
}

constexpr clockid_t make_process_cpuclock(pid_t pid, unsigned int clock)
{
	return static_cast<clockid_t>((~static_cast<unsigned int>(pid) << 3) | clock);
}

constexpr clockid_t PROCESS_CLOCK = make_process_cpuclock(0, CPUCLOCK_SCHED);
constexpr clockid_t THREAD_CLOCK = make_process_cpuclock(0, CPUCLOCK_SCHED) | 4;
static_assert(PROCESS_CLOCK == -6 && THREAD_CLOCK == -2);

enum pid_type clock_pid_type(const clockid_t clock)
{
	return cpuclock_perthread(clock) ? PIDTYPE_PID : PIDTYPE_TGID;
}

/* The pid a clock id names, or null; under RCU. */
struct pid *pid_for_clock(const clockid_t clock, bool gettime)
{
	const bool thread = cpuclock_perthread(clock);
	const pid_t upid = cpuclock_pid(clock);
	struct pid *pid;

	if (cpuclock_which(clock) >= CPUCLOCK_MAX)
		return nullptr;
	if (upid == 0)
		return thread ? task_pid(current) : task_tgid(current);

	pid = find_vpid(upid);
	if (!pid)
		return nullptr;
	if (thread) {
		struct task_struct *tsk = pid_task(pid, PIDTYPE_PID);

		return (tsk && same_thread_group(tsk, current)) ? pid : nullptr;
	}
	/* A reader may name its own process by its thread's pid. */
	if (gettime && pid == task_pid(current))
		return task_tgid(current);
	return pid_has_task(pid, PIDTYPE_TGID) ? pid : nullptr;
}

int validate_clock_permissions(const clockid_t clock)
{
	int ret;

	rcu_read_lock();
	ret = pid_for_clock(clock, false) ? 0 : -EINVAL;
	rcu_read_unlock();
	return ret;
}

u64 cpu_clock_sample(unsigned int which, struct task_struct *p)
{
	switch (which) {
	case CPUCLOCK_PROF:
		return p->utime + p->stime;
	case CPUCLOCK_VIRT:
		return p->utime;
	case CPUCLOCK_SCHED:
		return task_sched_runtime(p);
	default:
		WARN_ON_ONCE(true);
		return 0;
	}
}

/* CALL SITE: the process-wide running totals of the CPU timers; until
 * they exist a process is sampled by summing its threads. */
u64 cpu_clock_sample_group(unsigned int which, struct task_struct *p)
{
	struct task_cputime ct;

	thread_group_cputime(p, &ct);
	switch (which) {
	case CPUCLOCK_PROF:
		return ct.utime + ct.stime;
	case CPUCLOCK_VIRT:
		return ct.utime;
	case CPUCLOCK_SCHED:
		return ct.sum_exec_runtime;
	default:
		WARN_ON_ONCE(true);
		return 0;
	}
}

int posix_cpu_clock_getres(const clockid_t which_clock, struct timespec64 *tp)
{
	int error = validate_clock_permissions(which_clock);

	if (!error) {
		tp->tv_sec = 0;
		tp->tv_nsec = (NSEC_PER_SEC + HZ - 1) / HZ;
		/* The scheduler's clock counts nanoseconds. */
		if (cpuclock_which(which_clock) == CPUCLOCK_SCHED)
			tp->tv_nsec = 1;
	}
	return error;
}

int posix_cpu_clock_set(const clockid_t clock, const struct timespec64 *)
{
	int error = validate_clock_permissions(clock);

	/* A CPU clock can only be read. */
	return error ? error : -EPERM;
}

int posix_cpu_clock_get(const clockid_t clock, struct timespec64 *tp)
{
	const unsigned int clkid = cpuclock_which(clock);
	struct task_struct *tsk;
	struct pid *pid;
	u64 t;

	rcu_read_lock();
	pid = pid_for_clock(clock, true);
	tsk = pid ? pid_task(pid, clock_pid_type(clock)) : nullptr;
	if (!tsk) {
		rcu_read_unlock();
		return -EINVAL;
	}
	if (cpuclock_perthread(clock))
		t = cpu_clock_sample(clkid, tsk);
	else
		t = cpu_clock_sample_group(clkid, tsk);
	rcu_read_unlock();

	*tp = ns_to_timespec64(static_cast<s64>(t));
	return 0;
}

int process_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(PROCESS_CLOCK, tp);
}

int process_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(PROCESS_CLOCK, tp);
}

int thread_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(THREAD_CLOCK, tp);
}

int thread_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(THREAD_CLOCK, tp);
}

} // namespace

/* CALL SITE: the CPU timers' slots (posix_cpu_timer_create, the set, get,
 * delete and re-arm operations and posix_cpu_nsleep) come with the CPU
 * timers; until then these clocks can only be read. */
extern "C" {

const struct k_clock clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get_timespec = posix_cpu_clock_get,
};

const struct k_clock clock_process = {
	.clock_getres = process_cpu_clock_getres,
	.clock_get_timespec = process_cpu_clock_get,
};

const struct k_clock clock_thread = {
	.clock_getres = thread_cpu_clock_getres,
	.clock_get_timespec = thread_cpu_clock_get,
};

} // extern "C"
