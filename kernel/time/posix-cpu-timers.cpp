/*
 * POSIX CPU-time clocks and timers: the processor time one thread, or all
 * threads of a process, has consumed, and timers that fire when it reaches
 * a value; the tick tests the running task's cached earliest expiries.
 * A negative clock id names the target: bits 0-1 the clock (user +
 * system, user, scheduler run time), bit 2 a thread rather than a
 * process, the bits above the complement of the pid (pid 0: the caller).
 */
#include <uapi/vorix/resource.h>
#include <uapi/vorix/time.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/posix-timers.h>
#include <vorix/printk.h>
#include <vorix/restart_block.h>
#include <vorix/signal.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/timerqueue.h>
#include <vorix/jiffies.h>
#include <vorix/pid.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>

#include "posix-timers.h"

namespace {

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

/* The three samples of one thread or of a set of totals. */
void task_sample_cputime(struct task_struct *p, u64 *samples)
{
	samples[CPUCLOCK_PROF] = p->utime + p->stime;
	samples[CPUCLOCK_VIRT] = p->utime;
	samples[CPUCLOCK_SCHED] = p->se.sum_exec_runtime;
}

void proc_sample_cputime_atomic(struct task_cputime_atomic *at, u64 *samples)
{
	const u64 utime = static_cast<u64>(atomic64_read(&at->utime));
	const u64 stime = static_cast<u64>(atomic64_read(&at->stime));

	samples[CPUCLOCK_PROF] = utime + stime;
	samples[CPUCLOCK_VIRT] = utime;
	samples[CPUCLOCK_SCHED] = static_cast<u64>(atomic64_read(&at->sum_exec_runtime));
}

void store_samples(u64 *samples, u64 stime, u64 utime, u64 rtime)
{
	samples[CPUCLOCK_PROF] = stime + utime;
	samples[CPUCLOCK_VIRT] = utime;
	samples[CPUCLOCK_SCHED] = rtime;
}

/* Raises a running total to at least sum; never lowers it. */
void __update_gt_cputime(atomic64_t *cputime, u64 sum_cputime)
{
	u64 curr_cputime = static_cast<u64>(atomic64_read(cputime));

	while (sum_cputime > curr_cputime) {
		const u64 seen = static_cast<u64>(atomic64_cmpxchg(cputime, static_cast<s64>(curr_cputime),
								    static_cast<s64>(sum_cputime)));
		if (seen == curr_cputime)
			break;
		curr_cputime = seen;
	}
}

/* Starts the group's running totals from the sum of its threads. */
void thread_group_start_cputime(struct task_struct *tsk, u64 *samples)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	struct posix_cputimers *pct = &tsk->signal->posix_cputimers;

	if (!READ_ONCE(pct->timers_active)) {
		struct task_cputime sum;

		thread_group_cputime(tsk, &sum);
		__update_gt_cputime(&cputimer->cputime_atomic.utime, sum.utime);
		__update_gt_cputime(&cputimer->cputime_atomic.stime, sum.stime);
		__update_gt_cputime(&cputimer->cputime_atomic.sum_exec_runtime, sum.sum_exec_runtime);
		/* The accounting code adds to the totals from here on. */
		WRITE_ONCE(pct->timers_active, 1U);
	}
	proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
}

void __thread_group_cputime(struct task_struct *tsk, u64 *samples)
{
	struct task_cputime ct;

	thread_group_cputime(tsk, &ct);
	store_samples(samples, ct.stime, ct.utime, ct.sum_exec_runtime);
}

/* A process's sample: the running totals while they are kept; otherwise
 * the sum of its threads, which with start also begins keeping them. */
u64 cpu_clock_sample_group(unsigned int which, struct task_struct *p, bool start)
{
	struct thread_group_cputimer *cputimer = &p->signal->cputimer;
	struct posix_cputimers *pct = &p->signal->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];

	if (!READ_ONCE(pct->timers_active)) {
		if (start)
			thread_group_start_cputime(p, samples);
		else
			__thread_group_cputime(p, samples);
	} else {
		proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
	}
	if (WARN_ON_ONCE(which >= CPUCLOCK_MAX))
		return 0;
	return samples[which];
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
		t = cpu_clock_sample_group(clkid, tsk, false);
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

/* ---- CPU-time timers ---- */

constexpr int TIMER_RETRY = 1;
constexpr unsigned int REQUEUE_PENDING = 1;
constexpr u64 U64_MAX_ = ~0ULL;
/* Timers expired per clock and tick; the rest wait for the next tick. */
constexpr int MAX_COLLECTED = 20;

u64 cpu_timer_getexpires(struct cpu_timer *ctmr)
{
	return static_cast<u64>(ctmr->node.expires);
}

void cpu_timer_setexpires(struct cpu_timer *ctmr, u64 exp)
{
	ctmr->node.expires = static_cast<ktime_t>(exp);
}

bool cpu_timer_enqueue(struct timerqueue_head *head, struct cpu_timer *ctmr)
{
	ctmr->head = head;
	return timerqueue_add(head, &ctmr->node);
}

bool cpu_timer_dequeue(struct cpu_timer *ctmr)
{
	if (ctmr->head) {
		timerqueue_del(ctmr->head, &ctmr->node);
		ctmr->head = nullptr;
		return true;
	}
	return false;
}

struct task_struct *cpu_timer_task_rcu(struct k_itimer *timer)
{
	return pid_task(timer->it.cpu.pid, clock_pid_type(timer->it_clock));
}

/* The timer's task with its signal handlers locked, or null once it is
 * gone. The analysis cannot name the returned task's lock: it leaves its
 * sight here, and each caller asserts it held. */
struct task_struct *timer_lock_sighand(struct k_itimer *timer, unsigned long *flags)
{
	struct task_struct *p;

	rcu_read_lock();
	p = cpu_timer_task_rcu(timer);
	if (p) {
		if (lock_task_sighand(p, flags))
			__release(&p->sighand->siglock);
		else
			p = nullptr;
	}
	rcu_read_unlock();
	if (!p)
		WARN_ON_ONCE(timer->it.cpu.head != nullptr);
	return p;
}

struct posix_cputimer_base *timer_base(struct k_itimer *timer, struct task_struct *tsk)
{
	const unsigned int clkidx = cpuclock_which(timer->it_clock);

	if (cpuclock_perthread(timer->it_clock))
		return tsk->posix_cputimers.bases + clkidx;
	return tsk->signal->posix_cputimers.bases + clkidx;
}

/* Forces the next tick to recompute the cached expiry of the clock. */
void trigger_base_recalc_expires(struct k_itimer *timer, struct task_struct *tsk)
{
	timer_base(timer, tsk)->nextevt = 0;
}

/* Catches a periodic timer up past now, counting the whole periods
 * skipped as overruns. */
u64 bump_cpu_timer(struct k_itimer *timer, u64 now)
{
	u64 delta, incr, expires = cpu_timer_getexpires(&timer->it.cpu);
	int i;

	if (!timer->it_interval || now < expires)
		return expires;

	incr = static_cast<u64>(timer->it_interval);
	delta = now + incr - expires;

	/* Don't use (incr*2 < delta), incr*2 might overflow. */
	for (i = 0; incr < delta - incr; i++)
		incr = incr << 1;

	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		cpu_timer_setexpires(&timer->it.cpu, expires += incr);
		timer->it_overrun += 1LL << i;
		delta -= incr;
	}
	return expires;
}

void arm_timer(struct k_itimer *timer, struct task_struct *p)
{
	struct posix_cputimer_base *base = timer_base(timer, p);
	struct cpu_timer *ctmr = &timer->it.cpu;
	const u64 newexp = cpu_timer_getexpires(ctmr);

	if (!cpu_timer_enqueue(&base->tqhead, ctmr))
		return;
	/* The earliest of its clock: the tick tests against it. */
	if (newexp < base->nextevt)
		base->nextevt = newexp;
}

void posix_cpu_timer_rearm(struct k_itimer *timer);

/* Timer locked: the expiry has been reached. */
void cpu_timer_fire(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;

	if ((timer->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		cpu_timer_setexpires(ctmr, 0);
	} else if (unlikely(timer->sigq == nullptr)) {
		/* A sleeper's own timer: wake it. */
		wake_up_process(timer->it_process);
		cpu_timer_setexpires(ctmr, 0);
	} else if (!timer->it_interval) {
		posix_timer_event(timer, 0);
		cpu_timer_setexpires(ctmr, 0);
	} else if (posix_timer_event(timer, static_cast<int>(++timer->it_requeue_pending))) {
		/* Ignored: nothing re-arms it at delivery, so now. */
		posix_cpu_timer_rearm(timer);
		++timer->it_requeue_pending;
	}
}

int posix_cpu_timer_create(struct k_itimer *new_timer)
{
	struct pid *pid;

	rcu_read_lock();
	pid = pid_for_clock(new_timer->it_clock, false);
	if (!pid) {
		rcu_read_unlock();
		return -EINVAL;
	}
	new_timer->kclock = &clock_posix_cpu;
	timerqueue_init(&new_timer->it.cpu.node);
	new_timer->it.cpu.head = nullptr;
	INIT_LIST_HEAD(&new_timer->it.cpu.elist);
	new_timer->it.cpu.pid = get_pid(pid);
	rcu_read_unlock();
	return 0;
}

int process_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = PROCESS_CLOCK;
	return posix_cpu_timer_create(timer);
}

int thread_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = THREAD_CLOCK;
	return posix_cpu_timer_create(timer);
}

int posix_cpu_timer_del(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	struct task_struct *p;
	unsigned long flags;
	int ret = 0;

	p = timer_lock_sighand(timer, &flags);
	if (p) {
		lockdep_assert_held(&p->sighand->siglock);
		if (unlikely(ctmr->firing)) {
			/* The tick is firing it: wait and delete again. */
			ret = TIMER_RETRY;
		} else {
			struct posix_cputimer_base *base = timer_base(timer, p);

			if (cpu_timer_dequeue(ctmr) && cpu_timer_getexpires(ctmr) == base->nextevt)
				trigger_base_recalc_expires(timer, p);
		}
		unlock_task_sighand(p, &flags);
	}
	if (!ret) {
		put_pid(ctmr->pid);
		ctmr->pid = nullptr;
	}
	return ret;
}

int posix_cpu_timer_set(struct k_itimer *timer, int timer_flags, struct itimerspec64 *new_setting,
			struct itimerspec64 *old)
{
	const bool sigev_none = timer->it_sigev_notify == SIGEV_NONE;
	const unsigned int clkid = cpuclock_which(timer->it_clock);
	u64 old_expires, new_expires, now;
	struct cpu_timer *ctmr = &timer->it.cpu;
	struct task_struct *p;
	unsigned long flags;
	int ret = 0;

	p = timer_lock_sighand(timer, &flags);
	if (!p)
		return -ESRCH;
	lockdep_assert_held(&p->sighand->siglock);

	new_expires = static_cast<u64>(timespec64_to_ktime(new_setting->it_value));
	old_expires = cpu_timer_getexpires(ctmr);

	if (unlikely(ctmr->firing)) {
		/* The tick collected it: it must not fire with the old
		 * setting; the caller waits and sets again. */
		ctmr->firing = -1;
		ret = TIMER_RETRY;
	} else {
		cpu_timer_dequeue(ctmr);
	}

	if (cpuclock_perthread(timer->it_clock))
		now = cpu_clock_sample(clkid, p);
	else
		now = cpu_clock_sample_group(clkid, p, !sigev_none);

	if (old) {
		old->it_interval = ns_to_timespec64(timer->it_interval);
		if (old_expires == 0) {
			old->it_value.tv_sec = 0;
			old->it_value.tv_nsec = 0;
		} else {
			const u64 exp = bump_cpu_timer(timer, now);

			if (now < exp)
				old->it_value = ns_to_timespec64(static_cast<s64>(exp - now));
			else {
				old->it_value.tv_nsec = 1;
				old->it_value.tv_sec = 0;
			}
		}
	}

	if (unlikely(ret)) {
		unlock_task_sighand(p, &flags);
		return ret;
	}

	if (new_expires != 0 && !(timer_flags & TIMER_ABSTIME))
		new_expires += now;
	cpu_timer_setexpires(ctmr, new_expires);

	if (new_expires != 0 && now < new_expires && !sigev_none)
		arm_timer(timer, p);
	else
		trigger_base_recalc_expires(timer, p);

	timer->it_interval = timespec64_to_ktime(new_setting->it_interval);
	timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timer->it_overrun_last = 0;
	timer->it_overrun = -1;
	unlock_task_sighand(p, &flags);

	/* Already due: fire now rather than at the next tick. */
	if (!sigev_none && new_expires && now >= new_expires)
		cpu_timer_fire(timer);
	return 0;
}

void posix_cpu_timer_get(struct k_itimer *timer, struct itimerspec64 *itp)
{
	const unsigned int clkid = cpuclock_which(timer->it_clock);
	struct cpu_timer *ctmr = &timer->it.cpu;
	u64 now, expires = cpu_timer_getexpires(ctmr);
	struct task_struct *p;

	rcu_read_lock();
	p = cpu_timer_task_rcu(timer);
	if (!p)
		goto out;

	itp->it_interval = ktime_to_timespec64(timer->it_interval);
	if (!expires)
		goto out;

	if (cpuclock_perthread(timer->it_clock))
		now = cpu_clock_sample(clkid, p);
	else
		now = cpu_clock_sample_group(clkid, p, false);

	if (now < expires) {
		itp->it_value = ns_to_timespec64(static_cast<s64>(expires - now));
	} else {
		/* Reached, the signal not yet delivered: shows as armed. */
		itp->it_value.tv_nsec = 1;
		itp->it_value.tv_sec = 0;
	}
out:
	rcu_read_unlock();
}

void posix_cpu_timer_rearm(struct k_itimer *timer)
{
	const unsigned int clkid = cpuclock_which(timer->it_clock);
	struct task_struct *p;
	unsigned long flags;
	u64 now;

	p = timer_lock_sighand(timer, &flags);
	if (!p)
		return;
	lockdep_assert_held(&p->sighand->siglock);

	if (cpuclock_perthread(timer->it_clock))
		now = cpu_clock_sample(clkid, p);
	else
		now = cpu_clock_sample_group(clkid, p, true);

	bump_cpu_timer(timer, now);
	arm_timer(timer, p);
	unlock_task_sighand(p, &flags);
}

/* The tick takes each timer's lock after it has dropped siglock; a set
 * or delete that met firing == 1 retries after it. */
void posix_cpu_timer_wait_running(struct k_itimer *)
{
	cpu_relax();
}

/* Moves the expired timers of one clock to the firing list; the next
 * expiry, or all ones. */
u64 collect_timerqueue(struct timerqueue_head *head, struct list_head *firing, u64 now)
{
	struct timerqueue_node *next;
	int i = 0;

	while ((next = timerqueue_getnext(head))) {
		struct cpu_timer *ctmr = container_of(next, struct cpu_timer, node);
		const u64 expires = cpu_timer_getexpires(ctmr);

		/* Limit the number of timers to expire at once. */
		if (++i == MAX_COLLECTED || now < expires)
			return expires;

		ctmr->firing = 1;
		/* See posix_cpu_timer_wait_running(). */
		WRITE_ONCE(ctmr->handling, current);
		cpu_timer_dequeue(ctmr);
		list_add_tail(&ctmr->elist, firing);
	}
	return U64_MAX_;
}

void collect_posix_cputimers(struct posix_cputimers *pct, u64 *samples, struct list_head *firing)
{
	for (unsigned int i = 0; i < CPUCLOCK_MAX; i++) {
		struct posix_cputimer_base *base = &pct->bases[i];

		base->nextevt = collect_timerqueue(&base->tqhead, firing, samples[i]);
	}
}

bool expiry_cache_is_inactive(const struct posix_cputimers *pct)
{
	return !(~pct->bases[CPUCLOCK_PROF].nextevt | ~pct->bases[CPUCLOCK_VIRT].nextevt |
		 ~pct->bases[CPUCLOCK_SCHED].nextevt);
}

/* Whether any cached expiry has been reached. */
bool task_cputimers_expired(const u64 *samples, const struct posix_cputimers *pct)
{
	for (unsigned int i = 0; i < CPUCLOCK_MAX; i++) {
		if (samples[i] >= pct->bases[i].nextevt)
			return true;
	}
	return false;
}

bool fastpath_timer_check(struct task_struct *tsk)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	struct signal_struct *sig;

	if (!expiry_cache_is_inactive(pct)) {
		u64 samples[CPUCLOCK_MAX];

		task_sample_cputime(tsk, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}

	sig = tsk->signal;
	pct = &sig->posix_cputimers;
	/* Another thread handling the group's timers now keeps this one
	 * out; it checks again on its next tick. */
	if (READ_ONCE(pct->timers_active) && !READ_ONCE(pct->expiry_active)) {
		u64 samples[CPUCLOCK_MAX];

		proc_sample_cputime_atomic(&sig->cputimer.cputime_atomic, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}
	/* CALL SITE: a deadline task's overrun flag (dl_overrun) once the
	 * deadline class keeps one. */
	return false;
}

bool check_rlimit(u64 time, u64 limit, int signo, bool rt, bool hard)
{
	if (time < limit)
		return false;

	if (print_fatal_signals) {
		pr_info("%s Watchdog Timeout (%s): %s[%d]\n", rt ? "RT" : "CPU", hard ? "hard" : "soft",
			current->comm, task_pid_nr(current));
	}
	send_signal_locked(signo, SEND_SIG_PRIV, current, PIDTYPE_TGID);
	return true;
}

/* siglock held. */
void check_thread_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];
	unsigned long soft;

	if (expiry_cache_is_inactive(pct))
		return;

	task_sample_cputime(tsk, samples);
	collect_posix_cputimers(pct, samples, firing);

	/* The real-time limit, in microseconds of uninterrupted running. */
	soft = task_rlimit(tsk, RLIMIT_RTTIME);
	if (soft != RLIM_INFINITY) {
		/* The task's real-time run in ticks, as microseconds. */
		const unsigned long rttime = tsk->rt.timeout * (USEC_PER_SEC / HZ);
		const unsigned long hard = READ_ONCE(tsk->signal->rlim[RLIMIT_RTTIME].rlim_max);

		/* At the hard limit, stop it. */
		if (hard != RLIM_INFINITY && check_rlimit(rttime, hard, SIGKILL, true, true))
			return;
		/* At the soft limit, send SIGXCPU every second. */
		if (check_rlimit(rttime, soft, SIGXCPU, true, false)) {
			soft += USEC_PER_SEC;
			tsk->signal->rlim[RLIMIT_RTTIME].rlim_cur = soft;
		}
	}

}

/* siglock held. */
void check_process_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct signal_struct *const sig = tsk->signal;
	struct posix_cputimers *pct = &sig->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];
	unsigned long soft;

	if (!READ_ONCE(pct->timers_active) || pct->expiry_active)
		return;

	/* Keeps the other threads' ticks out of the fast path meanwhile. */
	pct->expiry_active = true;

	proc_sample_cputime_atomic(&sig->cputimer.cputime_atomic, samples);
	collect_posix_cputimers(pct, samples, firing);

	/* CALL SITE: ITIMER_PROF and ITIMER_VIRTUAL (check_cpu_itimer with
	 * SIGPROF and SIGVTALRM) once interval timers exist. */

	soft = task_rlimit(tsk, RLIMIT_CPU);
	if (soft != RLIM_INFINITY) {
		/* RLIMIT_CPU is in seconds. */
		const unsigned long hard = READ_ONCE(tsk->signal->rlim[RLIMIT_CPU].rlim_max);
		const u64 ptime = samples[CPUCLOCK_PROF];
		u64 softns = static_cast<u64>(soft) * NSEC_PER_SEC;
		const u64 hardns = static_cast<u64>(hard) * NSEC_PER_SEC;

		/* At the hard limit, stop it; expiry_active stays set. */
		if (hard != RLIM_INFINITY && check_rlimit(ptime, hardns, SIGKILL, false, true))
			return;

		/* At the soft limit, send SIGXCPU every second. */
		if (check_rlimit(ptime, softns, SIGXCPU, false, false)) {
			sig->rlim[RLIMIT_CPU].rlim_cur = soft + 1;
			softns += NSEC_PER_SEC;
		}

		/* Update the expiry cache. */
		if (softns < pct->bases[CPUCLOCK_PROF].nextevt)
			pct->bases[CPUCLOCK_PROF].nextevt = softns;
	}

	if (expiry_cache_is_inactive(pct))
		WRITE_ONCE(pct->timers_active, 0U);

	pct->expiry_active = false;
}

/* siglock held: empties the three queues of a set. */
void cleanup_timers(struct posix_cputimers *pct)
{
	for (auto &base : pct->bases) {
		struct timerqueue_node *node;

		while ((node = timerqueue_getnext(&base.tqhead))) {
			struct cpu_timer *ctmr = container_of(node, struct cpu_timer, node);

			cpu_timer_dequeue(ctmr);
		}
	}
}

int do_cpu_nanosleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	struct itimerspec64 it;
	struct k_itimer timer;
	u64 expires;
	int error;

	/* Set up a temporary timer and then wait for it to go off. */
	memset(&timer, 0, sizeof(timer));
	spin_lock_init(&timer.it_lock);
	timer.it_clock = which_clock;
	timer.it_overrun = -1;
	error = posix_cpu_timer_create(&timer);
	timer.it_process = current;
	if (error)
		return error;

	memset(&it, 0, sizeof(it));
	it.it_value = *rqtp;

	spin_lock_irq(&timer.it_lock);
	error = posix_cpu_timer_set(&timer, flags, &it, nullptr);
	if (error) {
		spin_unlock_irq(&timer.it_lock);
		put_pid(timer.it.cpu.pid);
		return error;
	}

	while (!signal_pending(current)) {
		if (!cpu_timer_getexpires(&timer.it.cpu)) {
			/* Our timer fired and was reset: nothing left to do. */
			posix_cpu_timer_del(&timer);
			spin_unlock_irq(&timer.it_lock);
			return 0;
		}
		/* Block until cpu_timer_fire (or a signal) wakes us. */
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock_irq(&timer.it_lock);
		schedule();
		spin_lock_irq(&timer.it_lock);
	}

	/* A signal: stop the timer and see how much was left. */
	expires = cpu_timer_getexpires(&timer.it.cpu);
	struct itimerspec64 zero_it = {};
	error = posix_cpu_timer_set(&timer, 0, &zero_it, &it);
	if (!error) {
		/* The timer is disarmed: take it away. */
		posix_cpu_timer_del(&timer);
	}
	spin_unlock_irq(&timer.it_lock);

	while (error == TIMER_RETRY) {
		/* The tick is firing it: wait for that and delete again. */
		spin_lock_irq(&timer.it_lock);
		error = posix_cpu_timer_del(&timer);
		spin_unlock_irq(&timer.it_lock);
	}

	if ((it.it_value.tv_sec | it.it_value.tv_nsec) == 0) {
		/* It actually timed out. */
		return 0;
	}

	error = -ERESTART_RESTARTBLOCK;
	/* Report the time left, or store the expiry for the restart. */
	{
		struct restart_block *restart = &current->restart_block;

		restart->nanosleep.expires = expires;
		if (restart->nanosleep.type != TT_NONE)
			error = static_cast<int>(nanosleep_copyout(restart, &it.it_value));
	}
	return error;
}

long posix_cpu_nsleep_restart(struct restart_block *restart_block);

int posix_cpu_nsleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	struct restart_block *restart_block = &current->restart_block;
	int error;

	/* A thread's clock does not run while it sleeps on it. */
	if (cpuclock_perthread(which_clock) &&
	    (cpuclock_pid(which_clock) == 0 || cpuclock_pid(which_clock) == task_pid_vnr(current)))
		return -EINVAL;

	error = do_cpu_nanosleep(which_clock, flags, rqtp);
	if (error == -ERESTART_RESTARTBLOCK) {
		/* An absolute sleep is simply repeated. */
		if (flags & TIMER_ABSTIME)
			return -ERESTARTNOHAND;

		restart_block->nanosleep.clockid = which_clock;
		restart_block->fn = posix_cpu_nsleep_restart;
	}
	return error;
}

long posix_cpu_nsleep_restart(struct restart_block *restart_block)
{
	const clockid_t clockid = restart_block->nanosleep.clockid;
	struct timespec64 t;

	t = ns_to_timespec64(static_cast<s64>(restart_block->nanosleep.expires));
	return do_cpu_nanosleep(clockid, TIMER_ABSTIME, &t);
}

int process_cpu_nsleep(const clockid_t, int flags, const struct timespec64 *rqtp)
{
	return posix_cpu_nsleep(PROCESS_CLOCK, flags, rqtp);
}

} // namespace

extern "C" {

const struct k_clock clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get_timespec = posix_cpu_clock_get,
	.timer_create = posix_cpu_timer_create,
	.nsleep = posix_cpu_nsleep,
	.timer_set = posix_cpu_timer_set,
	.timer_del = posix_cpu_timer_del,
	.timer_get = posix_cpu_timer_get,
	.timer_rearm = posix_cpu_timer_rearm,
	.timer_wait_running = posix_cpu_timer_wait_running,
};

const struct k_clock clock_process = {
	.clock_getres = process_cpu_clock_getres,
	.clock_get_timespec = process_cpu_clock_get,
	.timer_create = process_cpu_timer_create,
	.nsleep = process_cpu_nsleep,
};

const struct k_clock clock_thread = {
	.clock_getres = thread_cpu_clock_getres,
	.clock_get_timespec = thread_cpu_clock_get,
	.timer_create = thread_cpu_timer_create,
};

void posix_cputimers_group_init(struct posix_cputimers *pct, u64 cpu_limit)
{
	posix_cputimers_init(pct);
	if (cpu_limit != RLIM_INFINITY) {
		pct->bases[CPUCLOCK_PROF].nextevt = cpu_limit * NSEC_PER_SEC;
		pct->timers_active = true;
	}
}

int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new)
{
	const u64 nsecs = static_cast<u64>(rlim_new) * NSEC_PER_SEC;
	unsigned long irq_fl;
	u64 now;

	if (!lock_task_sighand(task, &irq_fl))
		return -ESRCH;
	now = cpu_clock_sample_group(CPUCLOCK_PROF, task, true);
	(void)now;
	if (nsecs < task->signal->posix_cputimers.bases[CPUCLOCK_PROF].nextevt)
		task->signal->posix_cputimers.bases[CPUCLOCK_PROF].nextevt = nsecs;
	unlock_task_sighand(task, &irq_fl);
	return 0;
}

void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	struct posix_cputimers *pct = &tsk->signal->posix_cputimers;

	WARN_ON_ONCE(!pct->timers_active);
	proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
}

/* A thread is released (or execs): its own timers' queue entries go. */
void posix_cpu_timers_exit(struct task_struct *tsk)
{
	cleanup_timers(&tsk->posix_cputimers);
}

void posix_cpu_timers_exit_group(struct task_struct *tsk)
{
	cleanup_timers(&tsk->signal->posix_cputimers);
}

/* The tick, for the task it interrupted (interrupts off). */
void run_posix_cpu_timers(void)
{
	struct task_struct *tsk = current;
	struct k_itimer *timer, *next;
	unsigned long flags;
	LIST_HEAD(firing);

	/* An exited task has no signal handlers to lock. */
	if (tsk->exit_state)
		return;
	if (!fastpath_timer_check(tsk))
		return;
	if (!lock_task_sighand(tsk, &flags))
		return;

	check_thread_timers(tsk, &firing);
	check_process_timers(tsk, &firing);

	/* siglock is dropped before any timer's lock is taken: a set or
	 * delete holds the timer's lock and takes siglock. */
	unlock_task_sighand(tsk, &flags);

	list_for_each_entry_safe(timer, next, &firing, it.cpu.elist) {
		int cpu_firing;

		spin_lock(&timer->it_lock);
		list_del_init(&timer->it.cpu.elist);
		cpu_firing = timer->it.cpu.firing;
		timer->it.cpu.firing = 0;
		/* -1: a set raced with the firing; its new setting stands. */
		if (likely(cpu_firing >= 0))
			cpu_timer_fire(timer);
		WRITE_ONCE(timer->it.cpu.handling, nullptr);
		spin_unlock(&timer->it_lock);
	}
}

/* The group's running totals, while they are kept. */
void account_group_user_time(struct task_struct *tsk, u64 cputime)
{
	struct signal_struct *sig = tsk->signal;

	if (READ_ONCE(sig->posix_cputimers.timers_active) && likely(tsk->sighand))
		atomic64_add(static_cast<s64>(cputime), &sig->cputimer.cputime_atomic.utime);
}

void account_group_system_time(struct task_struct *tsk, u64 cputime)
{
	struct signal_struct *sig = tsk->signal;

	if (READ_ONCE(sig->posix_cputimers.timers_active) && likely(tsk->sighand))
		atomic64_add(static_cast<s64>(cputime), &sig->cputimer.cputime_atomic.stime);
}

void account_group_exec_runtime(struct task_struct *tsk, u64 ns)
{
	struct signal_struct *sig = tsk->signal;

	if (READ_ONCE(sig->posix_cputimers.timers_active) && likely(tsk->sighand))
		atomic64_add(static_cast<s64>(ns), &sig->cputimer.cputime_atomic.sum_exec_runtime);
}

} // extern "C"
