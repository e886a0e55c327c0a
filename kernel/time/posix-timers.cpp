/*
 * POSIX clocks and timers: every clock id resolves to the operation table
 * of its clock; the system calls read, set, adjust and sleep on a clock
 * through it, and create per-process timers that report expiry by a
 * queued signal. The fixed clocks' tables live here.
 */
#include <uapi/vorix/time.h>
#include <uapi/vorix/time_types.h>
#include <uapi/vorix/timex.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/posix-timers.h>
#include <vorix/rculist.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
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

/* ---- timers on the high-resolution clocks ---- */

int common_timer_create(struct k_itimer *new_timer)
{
	hrtimer_init(&new_timer->it.real.timer, new_timer->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

enum hrtimer_restart posix_timer_fn(struct hrtimer *timer);

void common_hrtimer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none);

void common_hrtimer_rearm(struct k_itimer *timr)
{
	struct hrtimer *timer = &timr->it.real.timer;

	timr->it_overrun += static_cast<s64>(hrtimer_forward(timer, timer->base->get_time(), timr->it_interval));
	hrtimer_start_range_ns(timer, hrtimer_get_softexpires(timer),
			       static_cast<u64>(hrtimer_get_expires(timer) - hrtimer_get_softexpires(timer)),
			       HRTIMER_MODE_ABS);
}

s64 common_hrtimer_forward(struct k_itimer *timr, ktime_t now)
{
	return static_cast<s64>(hrtimer_forward(&timr->it.real.timer, now, timr->it_interval));
}

ktime_t common_hrtimer_remaining(struct k_itimer *timr, ktime_t now)
{
	return ktime_sub(hrtimer_get_expires(&timr->it.real.timer), now);
}

int common_hrtimer_try_to_cancel(struct k_itimer *timr)
{
	return hrtimer_try_to_cancel(&timr->it.real.timer);
}

/* The callback runs on another CPU and finishes with the timer's lock
 * released: the caller looks the timer up again. */
void common_timer_wait_running(struct k_itimer *)
{
	cpu_relax();
}

void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting);
int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
		     struct itimerspec64 *old_setting);
int common_timer_del(struct k_itimer *timer);

const struct k_clock clock_realtime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_set = posix_clock_realtime_set,
	.clock_get_timespec = posix_get_realtime_timespec,
	.clock_get_ktime = posix_get_realtime_ktime,
	.clock_adj = posix_clock_realtime_adj,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
};

const struct k_clock clock_monotonic = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_timespec,
	.clock_get_ktime = posix_get_monotonic_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep_timens,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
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
	.timer_create = common_timer_create,
	.nsleep = common_nsleep,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
};

const struct k_clock clock_boottime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_boottime_timespec,
	.clock_get_ktime = posix_get_boottime_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep_timens,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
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

/* ---- the timers of a process: ids, lookup, creation ---- */

struct kmem_cache *posix_timers_cache;

/* (process, id) -> timer; changed under hash_lock, walked under RCU. */
constexpr unsigned int POSIX_TIMER_HASH_BITS = 9;
struct hlist_head posix_timers_hashtable[1U << POSIX_TIMER_HASH_BITS];
DEFINE_SPINLOCK(hash_lock);

/* A set or delete met the expiry callback running: drop the lock, wait,
 * look the timer up again. */
constexpr int TIMER_RETRY = 1;
/* Bit 0 of it_requeue_pending: a periodic timer's signal is queued. */
constexpr unsigned int REQUEUE_PENDING = 1;

unsigned int hash(struct signal_struct *sig, unsigned int nr)
{
	return (static_cast<u32>(reinterpret_cast<uintptr_t>(sig)) ^ nr) * 0x61c88647U >>
	       (32 - POSIX_TIMER_HASH_BITS);
}

struct k_itimer *__posix_timers_find(struct hlist_head *head, struct signal_struct *sig, timer_t id)
{
	struct k_itimer *timer;

	hlist_for_each_entry_rcu(timer, head, t_hash) {
		/* An owner is set only when the timer is complete; the id
		 * alone is what makes a bucket entry count. */
		if (READ_ONCE(timer->it_signal) == sig && timer->it_id == id)
			return timer;
	}
	return nullptr;
}

struct k_itimer *posix_timer_by_id(timer_t id)
{
	struct signal_struct *sig = current->signal;
	struct hlist_head *head = &posix_timers_hashtable[hash(sig, static_cast<unsigned int>(id))];

	return __posix_timers_find(head, sig, id);
}

/* Whether the id is taken in this process, counting timers still being
 * created (no owner yet) whose id is the same: skipping such an id costs
 * nothing, handing it out twice would. */
bool posix_timer_id_taken(struct hlist_head *head, struct signal_struct *sig, timer_t id)
{
	struct k_itimer *timer;

	hlist_for_each_entry(timer, head, t_hash) {
		struct signal_struct *owner = READ_ONCE(timer->it_signal);

		if (timer->it_id == id && (owner == sig || !owner))
			return true;
	}
	return false;
}

/* The next free id of the calling process, with the timer hashed under it. */
int posix_timer_add(struct k_itimer *timer)
{
	struct signal_struct *sig = current->signal;

	for (unsigned long cnt = 0; cnt <= static_cast<unsigned long>(INT_MAX); cnt++) {
		spin_lock(&hash_lock);
		const unsigned int id = sig->next_posix_timer_id;
		struct hlist_head *head = &posix_timers_hashtable[hash(sig, id)];

		sig->next_posix_timer_id = (id + 1) & INT_MAX;
		if (!posix_timer_id_taken(head, sig, static_cast<timer_t>(id))) {
			timer->it_id = static_cast<timer_t>(id);
			hlist_add_head_rcu(&timer->t_hash, head);
			spin_unlock(&hash_lock);
			return static_cast<int>(id);
		}
		spin_unlock(&hash_lock);
		cond_resched();
	}
	/* Every id is in use. */
	return -EAGAIN;
}

struct k_itimer *alloc_posix_timer()
{
	auto *tmr = static_cast<struct k_itimer *>(kmem_cache_zalloc(posix_timers_cache, GFP_KERNEL));

	if (!tmr)
		return nullptr;
	tmr->sigq = sigqueue_alloc();
	if (unlikely(!tmr->sigq)) {
		kmem_cache_free(posix_timers_cache, tmr);
		return nullptr;
	}
	clear_siginfo(&tmr->sigq->info);
	return tmr;
}

void k_itimer_rcu_free(struct rcu_head *head)
{
	kmem_cache_free(posix_timers_cache, container_of(head, struct k_itimer, rcu));
}

void posix_timer_free(struct k_itimer *tmr)
{
	put_pid(tmr->it_pid);
	sigqueue_free(tmr->sigq);
	call_rcu(&tmr->rcu, k_itimer_rcu_free);
}

void posix_timer_unhash_and_free(struct k_itimer *tmr)
{
	spin_lock(&hash_lock);
	hlist_del_rcu(&tmr->t_hash);
	spin_unlock(&hash_lock);
	posix_timer_free(tmr);
}

/* Whom a sigevent names as the signal's target, or null; under RCU. */
struct pid *good_sigevent(const sigevent_t *event)
{
	struct pid *pid = task_tgid(current);
	struct task_struct *rtn;

	switch (event->sigev_notify) {
	case SIGEV_SIGNAL | SIGEV_THREAD_ID:
		pid = find_vpid(event->sigev_notify_thread_id);
		rtn = pid ? pid_task(pid, PIDTYPE_PID) : nullptr;
		if (!rtn || !same_thread_group(rtn, current))
			return nullptr;
		[[fallthrough]];
	case SIGEV_SIGNAL:
	case SIGEV_THREAD:
		if (event->sigev_signo <= 0 || event->sigev_signo > _NSIG)
			return nullptr;
		[[fallthrough]];
	case SIGEV_NONE:
		return pid;
	default:
		return nullptr;
	}
}

int do_timer_create(clockid_t which_clock, const sigevent_t *event, timer_t __user *created_timer_id)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct k_itimer *new_timer;
	int error, new_timer_id;

	if (!kc)
		return -EINVAL;
	if (!kc->timer_create)
		return -EOPNOTSUPP;

	new_timer = alloc_posix_timer();
	if (unlikely(!new_timer))
		return -EAGAIN;
	spin_lock_init(&new_timer->it_lock);

	new_timer_id = posix_timer_add(new_timer);
	if (new_timer_id < 0) {
		posix_timer_free(new_timer);
		return new_timer_id;
	}

	new_timer->it_id = static_cast<timer_t>(new_timer_id);
	new_timer->it_clock = which_clock;
	new_timer->kclock = kc;
	new_timer->it_overrun = -1LL;

	if (event) {
		rcu_read_lock();
		new_timer->it_pid = get_pid(good_sigevent(event));
		rcu_read_unlock();
		if (!new_timer->it_pid) {
			error = -EINVAL;
			goto out;
		}
		new_timer->it_sigev_notify = event->sigev_notify;
		new_timer->sigq->info.si_signo = event->sigev_signo;
		new_timer->sigq->info.si_value = event->sigev_value;
	} else {
		/* The default: SIGALRM to the process, carrying the id. */
		new_timer->it_sigev_notify = SIGEV_SIGNAL;
		new_timer->sigq->info.si_signo = SIGALRM;
		memset(&new_timer->sigq->info.si_value, 0, sizeof(sigval_t));
		new_timer->sigq->info.si_value.sival_int = new_timer->it_id;
		new_timer->it_pid = get_pid(task_tgid(current));
	}

	new_timer->sigq->info.si_tid = new_timer->it_id;
	new_timer->sigq->info.si_code = SI_TIMER;

	if (copy_to_user(created_timer_id, &new_timer_id, sizeof(new_timer_id))) {
		error = -EFAULT;
		goto out;
	}
	error = kc->timer_create(new_timer);
	if (error)
		goto out;

	/* Only now can the timer be found by its id. */
	spin_lock_irq(&current->sighand->siglock);
	WRITE_ONCE(new_timer->it_signal, current->signal);
	list_add(&new_timer->list, &current->signal->posix_timers);
	spin_unlock_irq(&current->sighand->siglock);
	return 0;

out:
	posix_timer_unhash_and_free(new_timer);
	return error;
}

/* The caller's timer of that id, locked with interrupts saved, or null.
 * The analysis cannot name the lock of the timer returned: it leaves its
 * sight here and comes back in unlock_timer. */
struct k_itimer *lock_timer(timer_t timer_id, unsigned long *flags)
{
	struct k_itimer *timr;

	if (timer_id < 0)
		return nullptr;
	rcu_read_lock();
	timr = posix_timer_by_id(timer_id);
	if (timr) {
		spin_lock_irqsave(&timr->it_lock, *flags);
		/* Deleted meanwhile: the owner is gone. */
		if (timr->it_signal == current->signal) {
			rcu_read_unlock();
			__release(&timr->it_lock);
			return timr;
		}
		spin_unlock_irqrestore(&timr->it_lock, *flags);
	}
	rcu_read_unlock();
	return nullptr;
}

void unlock_timer(struct k_itimer *timr, unsigned long flags)
{
	lockdep_assert_held(&timr->it_lock);
	spin_unlock_irqrestore(&timr->it_lock, flags);
}

int timer_overrun_to_int(struct k_itimer *timr, int baseval)
{
	s64 sum = timr->it_overrun_last + static_cast<s64>(baseval);

	return sum > static_cast<s64>(INT_MAX) ? INT_MAX : static_cast<int>(sum);
}

} // namespace

/* ---- expiry, setting, reading, deleting ---- */

/* Queues the timer's signal; true when the target ignores it. */
extern "C" int posix_timer_event(struct k_itimer *timr, int si_private)
{
	const enum pid_type type = (timr->it_sigev_notify & SIGEV_THREAD_ID) ? PIDTYPE_PID : PIDTYPE_TGID;

	/* A periodic timer's generation: delivery re-arms it only if nothing
	 * changed it since. */
	timr->sigq->info.si_sys_private = si_private;
	return send_sigqueue(timr->sigq, timr->it_pid, type) > 0;
}

namespace {

enum hrtimer_restart posix_timer_fn(struct hrtimer *timer)
{
	struct k_itimer *timr = container_of(timer, struct k_itimer, it.real.timer);
	enum hrtimer_restart ret = HRTIMER_NORESTART;
	unsigned long flags;
	int si_private = 0;

	spin_lock_irqsave(&timr->it_lock, flags);
	timr->it_active = 0;
	if (timr->it_interval != 0)
		si_private = static_cast<int>(++timr->it_requeue_pending);

	if (posix_timer_event(timr, si_private) && timr->it_interval != 0) {
		/* Nobody takes the signal, so nothing re-arms at delivery:
		 * keep the timer running, but at most once a tick so that a
		 * tiny period cannot flood the CPU. */
		ktime_t now = hrtimer_cb_get_time(timer);

		if (timr->it_interval < static_cast<ktime_t>(TICK_NSEC))
			now = ktime_add(now, static_cast<ktime_t>(TICK_NSEC));
		timr->it_overrun += static_cast<s64>(hrtimer_forward(timer, now, timr->it_interval));
		ret = HRTIMER_RESTART;
		++timr->it_requeue_pending;
		timr->it_active = 1;
	}
	spin_unlock_irqrestore(&timr->it_lock, flags);
	return ret;
}

void common_hrtimer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none)
{
	struct hrtimer *timer = &timr->it.real.timer;
	const enum hrtimer_mode mode = absolute ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;

	/* A relative wall-clock timer runs on the monotonic clock: setting
	 * the clock must not move it. */
	if (timr->it_clock == CLOCK_REALTIME)
		timr->kclock = absolute ? &clock_realtime : &clock_monotonic;

	hrtimer_init(&timr->it.real.timer, timr->it_clock, mode);
	timr->it.real.timer.function = posix_timer_fn;
	if (!absolute)
		expires = ktime_add_safe(expires, timer->base->get_time());
	hrtimer_set_expires(timer, expires);
	/* Without notification nothing needs the expiry: never queued. */
	if (!sigev_none)
		hrtimer_start_range_ns(timer, expires, 0, HRTIMER_MODE_ABS);
}

void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting)
{
	const struct k_clock *kc = timr->kclock;
	const bool sig_none = timr->it_sigev_notify == SIGEV_NONE;
	const ktime_t iv = timr->it_interval;
	ktime_t now, remaining;

	if (iv) {
		cur_setting->it_interval = ktime_to_timespec64(iv);
	} else if (!timr->it_active) {
		/* A one-shot timer that fired and was delivered; one without
		 * notification is never active and still has its expiry. */
		if (!sig_none)
			return;
	}

	now = kc->clock_get_ktime(timr->it_clock);
	/* A periodic timer whose signal waits for delivery, or that has no
	 * signal, is brought up to now first. */
	if (iv && ((timr->it_requeue_pending & REQUEUE_PENDING) || sig_none))
		timr->it_overrun += kc->timer_forward(timr, now);

	remaining = kc->timer_remaining(timr, now);
	if (remaining <= 0) {
		/* Expired with its signal still queued: it shows as armed. */
		if (!sig_none)
			cur_setting->it_value.tv_nsec = 1;
	} else {
		cur_setting->it_value = ktime_to_timespec64(remaining);
	}
}

int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
		     struct itimerspec64 *old_setting)
{
	const struct k_clock *kc = timr->kclock;
	bool sigev_none;
	ktime_t expires;

	if (old_setting)
		common_timer_get(timr, old_setting);

	/* No callback re-arms it from here on. */
	timr->it_interval = 0;
	if (kc->timer_try_to_cancel(timr) < 0)
		return TIMER_RETRY;

	timr->it_active = 0;
	timr->it_requeue_pending = (timr->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timr->it_overrun_last = 0;

	if (!new_setting->it_value.tv_sec && !new_setting->it_value.tv_nsec)
		return 0;

	timr->it_interval = timespec64_to_ktime(new_setting->it_interval);
	expires = timespec64_to_ktime(new_setting->it_value);
	sigev_none = timr->it_sigev_notify == SIGEV_NONE;

	kc->timer_arm(timr, expires, flags & TIMER_ABSTIME, sigev_none);
	timr->it_active = !sigev_none;
	return 0;
}

int common_timer_del(struct k_itimer *timer)
{
	const struct k_clock *kc = timer->kclock;

	timer->it_interval = 0;
	if (kc->timer_try_to_cancel(timer) < 0)
		return TIMER_RETRY;
	timer->it_active = 0;
	return 0;
}

int do_timer_settime(timer_t timer_id, int tmr_flags, struct itimerspec64 *new_spec64,
		     struct itimerspec64 *old_spec64)
{
	const struct k_clock *kc;
	struct k_itimer *timr;
	unsigned long flags;
	int error;

	if (!timespec64_valid(&new_spec64->it_interval) || !timespec64_valid(&new_spec64->it_value))
		return -EINVAL;
	if (old_spec64)
		memset(old_spec64, 0, sizeof(*old_spec64));

	for (;;) {
		timr = lock_timer(timer_id, &flags);
		if (!timr)
			return -EINVAL;
		kc = timr->kclock;
		if (WARN_ON_ONCE(!kc || !kc->timer_set))
			error = -EINVAL;
		else
			error = kc->timer_set(timr, tmr_flags, new_spec64, old_spec64);
		unlock_timer(timr, flags);
		if (error != TIMER_RETRY)
			return error;
		/* The old setting was taken on the first pass. */
		old_spec64 = nullptr;
		kc->timer_wait_running(timr);
	}
}

int do_timer_gettime(timer_t timer_id, struct itimerspec64 *setting)
{
	const struct k_clock *kc;
	struct k_itimer *timr;
	unsigned long flags;
	int ret = 0;

	timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;

	memset(setting, 0, sizeof(*setting));
	kc = timr->kclock;
	if (WARN_ON_ONCE(!kc || !kc->timer_get))
		ret = -EINVAL;
	else
		kc->timer_get(timr, setting);
	unlock_timer(timr, flags);
	return ret;
}

int timer_delete_hook(struct k_itimer *timer)
{
	const struct k_clock *kc = timer->kclock;

	if (WARN_ON_ONCE(!kc || !kc->timer_del))
		return 0;
	return kc->timer_del(timer);
}

/* timer_settime in either user layout of the settings. */
template <typename T>
long timer_settime_user(timer_t timer_id, int flags, const T __user *new_setting, T __user *old_setting,
			int (*get)(struct itimerspec64 *, const T __user *),
			int (*put)(const struct itimerspec64 *, T __user *))
{
	struct itimerspec64 new_spec, old_spec;
	int error;

	if (!new_setting)
		return -EINVAL;
	if (get(&new_spec, new_setting))
		return -EFAULT;

	error = do_timer_settime(timer_id, flags, &new_spec, old_setting ? &old_spec : nullptr);
	if (!error && old_setting && put(&old_spec, old_setting))
		error = -EFAULT;
	return error;
}

/* timer_gettime in either user layout. */
template <typename T>
long timer_gettime_user(timer_t timer_id, T __user *setting, int (*put)(const struct itimerspec64 *, T __user *))
{
	struct itimerspec64 cur_setting;
	int ret = do_timer_gettime(timer_id, &cur_setting);

	if (!ret && put(&cur_setting, setting))
		ret = -EFAULT;
	return ret;
}

/* Deletes a timer of an exiting or exec'ing process, which nobody else
 * can reach by id any more. */
void itimer_delete(struct k_itimer *timer)
{
	unsigned long flags;

	for (;;) {
		spin_lock_irqsave(&timer->it_lock, flags);
		if (timer_delete_hook(timer) != TIMER_RETRY)
			break;
		spin_unlock_irqrestore(&timer->it_lock, flags);
		timer->kclock->timer_wait_running(timer);
	}
	list_del(&timer->list);
	WRITE_ONCE(timer->it_signal, nullptr);
	spin_unlock_irqrestore(&timer->it_lock, flags);
	posix_timer_unhash_and_free(timer);
}

} // namespace

extern "C" {

/* Signal delivery of a periodic timer's signal: re-arm it, unless a set
 * or delete changed it since the signal was queued. */
void posixtimer_rearm(struct kernel_siginfo *info)
{
	struct k_itimer *timr;
	unsigned long flags;

	timr = lock_timer(info->si_tid, &flags);
	if (!timr)
		return;

	if (timr->it_interval && timr->it_requeue_pending == static_cast<unsigned int>(info->si_sys_private)) {
		timr->kclock->timer_rearm(timr);
		timr->it_active = 1;
		timr->it_overrun_last = timr->it_overrun;
		timr->it_overrun = -1LL;
		++timr->it_requeue_pending;
		info->si_overrun = timer_overrun_to_int(timr, info->si_overrun);
	}
	unlock_timer(timr, flags);
}

/* The last thread of a process exits, or it execs: its timers go. */
void exit_itimers(struct task_struct *tsk)
{
	LIST_HEAD(timers);

	if (list_empty(&tsk->signal->posix_timers))
		return;

	spin_lock_irq(&tsk->sighand->siglock);
	list_replace_init(&tsk->signal->posix_timers, &timers);
	spin_unlock_irq(&tsk->sighand->siglock);

	while (!list_empty(&timers))
		itimer_delete(list_first_entry(&timers, struct k_itimer, list));
}

long sys_timer_create(const clockid_t which_clock, struct sigevent __user *timer_event_spec,
		      timer_t __user *created_timer_id)
{
	if (timer_event_spec) {
		sigevent_t event;

		if (copy_from_user(&event, timer_event_spec, sizeof(event)))
			return -EFAULT;
		return do_timer_create(which_clock, &event, created_timer_id);
	}
	return do_timer_create(which_clock, nullptr, created_timer_id);
}

long sys_timer_settime(timer_t timer_id, int flags, const struct __kernel_itimerspec __user *new_setting,
		       struct __kernel_itimerspec __user *old_setting)
{
	return timer_settime_user(timer_id, flags, new_setting, old_setting, get_itimerspec64, put_itimerspec64);
}

long sys_timer_settime32(timer_t timer_id, int flags, struct old_itimerspec32 __user *new_setting,
			 struct old_itimerspec32 __user *old_setting)
{
	return timer_settime_user(timer_id, flags, new_setting, old_setting, get_old_itimerspec32,
				  put_old_itimerspec32);
}

long sys_timer_gettime(timer_t timer_id, struct __kernel_itimerspec __user *setting)
{
	return timer_gettime_user(timer_id, setting, put_itimerspec64);
}

long sys_timer_gettime32(timer_t timer_id, struct old_itimerspec32 __user *setting)
{
	return timer_gettime_user(timer_id, setting, put_old_itimerspec32);
}

long sys_timer_getoverrun(timer_t timer_id)
{
	struct k_itimer *timr;
	unsigned long flags;
	int overrun;

	timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	overrun = timer_overrun_to_int(timr, 0);
	unlock_timer(timr, flags);
	return overrun;
}

long sys_timer_delete(timer_t timer_id)
{
	struct k_itimer *timer;
	unsigned long flags;

	for (;;) {
		timer = lock_timer(timer_id, &flags);
		if (!timer)
			return -EINVAL;
		const struct k_clock *kc = timer->kclock;

		if (timer_delete_hook(timer) != TIMER_RETRY)
			break;
		unlock_timer(timer, flags);
		kc->timer_wait_running(timer);
	}

	spin_lock(&current->sighand->siglock);
	list_del(&timer->list);
	spin_unlock(&current->sighand->siglock);
	/* Lookups that already found it see no owner and fail. */
	WRITE_ONCE(timer->it_signal, nullptr);
	unlock_timer(timer, flags);
	posix_timer_unhash_and_free(timer);
	return 0;
}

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

static int __init init_posix_timers(void)
{
	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(struct k_itimer), 0,
					       SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	return 0;
}
core_initcall(init_posix_timers);
