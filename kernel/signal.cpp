/*
 * Signals: the state of pending signals and how a signal is generated
 * (dropped, merged or queued, and which thread is woken); dequeueing and
 * the delivery core; the senders; job control and parent notification.
 *
 * All signal state of a thread group is guarded by the siglock of its
 * sighand_struct, taken with interrupts off; tasklist_lock comes before it.
 */
#include <uapi/vorix/resource.h>
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/cmdline.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/hrtimer.h>
#include <vorix/posix-timers.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/pid.h>
#include <vorix/pid_namespace.h>
#include <vorix/printk.h>
#include <vorix/ptrace.h>
#include <vorix/ratelimit.h>
#include <vorix/rcupdate.h>
#include <vorix/rwlock.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/jobctl.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/task_work.h>
#include <vorix/time64.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/time_types.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>
#include <vorix/user_namespace.h>
#include <vorix/wait_bit.h>
#include <vorix/security.h>

#include "cred_standin.h"
#include "signal_standin.h"

extern "C" {

int print_fatal_signals;

} // extern "C"

void ptrace_trap_notify(struct task_struct *t) REQUIRES(&t->sighand->siglock);

namespace {

constinit struct kmem_cache *sigqueue_cachep;

int __init setup_print_fatal_signals(char *str)
{
	get_option(&str, &print_fatal_signals);
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals);

bool is_si_special(const struct kernel_siginfo *info)
{
	return info <= SEND_SIG_PRIV;
}

bool si_fromuser(const struct kernel_siginfo *info)
{
	return info == SEND_SIG_NOINFO || (!is_si_special(info) && SI_FROMUSER(info));
}

__sighandler_t sig_handler(struct task_struct *t, int sig) REQUIRES(&t->sighand->siglock)
{
	return t->sighand->action[sig - 1].sa.sa_handler;
}

bool sig_handler_ignored(__sighandler_t handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

bool sig_task_ignored(struct task_struct *t, int sig, bool force) REQUIRES(&t->sighand->siglock)
{
	__sighandler_t handler = sig_handler(t, sig);

	/* The global init cannot be killed or stopped from anywhere. */
	if (unlikely(is_global_init(t) && sig_kernel_only(sig)))
		return true;

	/* A namespace's init drops default actions, unless an ancestor forces
	 * a kernel-only signal on it. */
	if (unlikely(t->signal->flags & SIGNAL_UNKILLABLE) && handler == SIG_DFL &&
	    !(force && sig_kernel_only(sig)))
		return true;

	/* A kernel thread that allowed only forced signals. */
	if (unlikely((t->flags & PF_KTHREAD) && handler == SIG_KTHREAD_KERNEL && !force))
		return true;

	return sig_handler_ignored(handler, sig);
}

bool sig_ignored(struct task_struct *t, int sig, bool force) REQUIRES(&t->sighand->siglock)
{
	/* A blocked signal stays queued: the handler may change before it is
	 * unblocked. */
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;

	/* A tracer sees every signal except SIGKILL. */
	if (t->ptrace && sig != SIGKILL)
		return false;

	return sig_task_ignored(t, sig, force);
}

/* Is the default action of `sig` for `t` to kill it? */
bool sig_fatal(struct task_struct *t, int sig) REQUIRES(&t->sighand->siglock)
{
	return !sig_kernel_ignore(sig) && !sig_kernel_stop(sig) &&
	       t->sighand->action[sig - 1].sa.sa_handler == SIG_DFL;
}

bool task_is_stopped_or_traced(struct task_struct *t)
{
	return READ_ONCE(t->jobctl) & (JOBCTL_STOPPED | JOBCTL_TRACED);
}

bool task_is_stopped(struct task_struct *t)
{
	return READ_ONCE(t->jobctl) & JOBCTL_STOPPED;
}


/* A stopped or traced sleep: set under pi_lock, so that a wake-up racing
 * with it cannot put the task back to running in between. */
void set_special_state(unsigned int state)
{
	raw_spin_lock_irqsave_guard guard(&current->pi_lock);

	WRITE_ONCE(current->__state, state);
}

/* ---- queue entries and the pending-signal limit ---- */

struct ucounts *task_real_ucounts(struct task_struct *t)
{
	return __task_cred(t)->ucounts;
}

struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp_flags,
				  int override_rlimit, int sigqueue_flags)
{
	static DEFINE_RATELIMIT_STATE(sigpending_rs, 500, 10);
	struct sigqueue *q = nullptr;
	struct ucounts *ucounts;
	long sigpending;

	/* The charge goes to the receiving user, through the real
	 * credentials that RCU keeps alive here. */
	rcu_read_lock();
	ucounts = task_real_ucounts(t);
	sigpending = inc_rlimit_get_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING, override_rlimit);
	rcu_read_unlock();
	if (!sigpending)
		return nullptr;

	if (override_rlimit || likely(static_cast<unsigned long>(sigpending) <=
				      task_rlimit(t, RLIMIT_SIGPENDING))) {
		q = static_cast<struct sigqueue *>(kmem_cache_alloc(sigqueue_cachep, gfp_flags));
	} else if (print_fatal_signals && __ratelimit(&sigpending_rs)) {
		pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm,
			current->pid, sig);
	}

	if (unlikely(!q)) {
		dec_rlimit_put_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = sigqueue_flags;
	q->ucounts = ucounts;
	return q;
}

void __sigqueue_free(struct sigqueue *q)
{
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	if (q->ucounts) {
		dec_rlimit_put_ucounts(q->ucounts, UCOUNT_RLIMIT_SIGPENDING);
		q->ucounts = nullptr;
	}
	kmem_cache_free(sigqueue_cachep, q);
}

/* Removes the signals of `mask` from `s`, unlinking their entries. */
void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s)
{
	struct sigqueue *q, *n;
	sigset_t m;

	sigandsets(&m, mask, &s->signal);
	if (sigisemptyset(&m))
		return;

	sigandnsets(&s->signal, &s->signal, mask);
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
}

/* Removes SI_TIMER entries; a signal whose entries were all timer
 * entries loses its bit, a bit with no entry at all stays. */
void __flush_itimer_signals(struct sigpending *pending)
{
	sigset_t signal, retain;
	struct sigqueue *q, *n;

	signal = pending->signal;
	sigemptyset(&retain);

	list_for_each_entry_safe(q, n, &pending->list, list) {
		int sig = q->info.si_signo;

		if (likely(q->info.si_code != SI_TIMER)) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	sigorsets(&pending->signal, &signal, &retain);
}

/* ---- preparing, queueing, choosing a thread ---- */

/*
 * Runs before anything is queued: a dying group drops the signal, a stop
 * signal removes pending SIGCONT and SIGCONT removes pending stops (and
 * resumes a stopped group), then the signal goes ahead unless ignored.
 */
bool prepare_signal(int sig, struct task_struct *p, bool force) REQUIRES(&p->sighand->siglock)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;
	sigset_t flush;

	if (signal->flags & SIGNAL_GROUP_EXIT) {
		/* Only SIGKILL can still end a core dump in progress. */
		if (signal->core_state)
			return sig == SIGKILL;
		return false;
	} else if (sig_kernel_stop(sig)) {
		siginitset(&flush, sigmask(SIGCONT));
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t)
			flush_sigqueue_mask(&flush, &t->pending);
	} else if (sig == SIGCONT) {
		unsigned int why;

		siginitset(&flush, SIG_KERNEL_STOP_MASK);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t) {
			/* The group shares p's handlers, and so its lock. */
			lockdep_assert_held(&t->sighand->siglock);
			flush_sigqueue_mask(&flush, &t->pending);
			task_clear_jobctl_pending(t, JOBCTL_STOP_PENDING);
			if (likely(!(t->ptrace & PT_SEIZED))) {
				t->jobctl &= ~JOBCTL_STOPPED;
				wake_up_state(t, __TASK_STOPPED);
			} else {
				ptrace_trap_notify(t);
			}
		}

		/* The parent hears of it from the first thread through
		 * delivery; an unfinished stop reads as stopped, as if the
		 * continue that follows had been lost. */
		why = 0;
		if (signal->flags & SIGNAL_STOP_STOPPED)
			why |= SIGNAL_CLD_CONTINUED;
		else if (signal->group_stop_count)
			why |= SIGNAL_CLD_STOPPED;

		if (why) {
			signal_set_stop_flags(signal, why | SIGNAL_STOP_CONTINUED);
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}

	return !sig_ignored(p, sig, force);
}

bool wants_signal(int sig, struct task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & PF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (task_is_stopped_or_traced(p))
		return false;
	return task_curr(p) || !task_sigpending(p);
}

void complete_signal(int sig, struct task_struct *p, enum pid_type type) REQUIRES(&p->sighand->siglock)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;

	/* The target itself if it can take it now, else a thread of the group
	 * that can, found round-robin from the last one chosen. */
	if (wants_signal(sig, p)) {
		t = p;
	} else if (type == PIDTYPE_PID || thread_group_empty(p)) {
		/* It will dequeue the signal before it runs user code again. */
		return;
	} else {
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->curr_target)
				/* Every thread blocks it or is busy; one that can take
				 * it will find it in the shared queue. */
				return;
		}
		signal->curr_target = t;
	}
	/* Any thread of the group shares p's handlers, and so its lock. */
	lockdep_assert_held(&t->sighand->siglock);

	/* A fatal signal ends the whole group at once. */
	if (sig_fatal(p, sig) && (signal->core_state || !(signal->flags & SIGNAL_GROUP_EXIT)) &&
	    !sigismember(&t->real_blocked, sig) && (sig == SIGKILL || !p->ptrace)) {
		if (!sig_kernel_coredump(sig)) {
			signal->flags = SIGNAL_GROUP_EXIT;
			signal->group_exit_code = sig;
			signal->group_stop_count = 0;
			t = p;
			do {
				lockdep_assert_held(&t->sighand->siglock);
				task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
				sigaddset(&t->pending.signal, SIGKILL);
				signal_wake_up(t, true);
			} while_each_thread(p, t);
			return;
		}
		/* A core dump is left to the chosen thread: the dump kills the
		 * others itself. */
	}

	signal_wake_up(t, sig == SIGKILL);
}

/* A classic signal already pending in this queue merges. */
bool legacy_queue(struct sigpending *signals, int sig)
{
	return sig < SIGRTMIN && sigismember(&signals->signal, sig);
}

struct user_namespace *task_real_user_ns(struct task_struct *t)
{
	struct user_namespace *ns;

	rcu_read_lock();
	ns = __task_cred(t)->user_ns;
	rcu_read_unlock();
	return ns;
}

void trace_signal_generate(int sig, struct kernel_siginfo *info, struct task_struct *t,
			   bool group, int result)
{
	/* CALL SITE: the signal_generate trace event (sig, errno, code, comm,
	 * pid, group, result) once trace events exist. */
	(void)sig;
	(void)info;
	(void)t;
	(void)group;
	(void)result;
}

bool has_si_pid_and_uid(struct kernel_siginfo *info)
{
	switch (siginfo_layout(static_cast<unsigned>(info->si_signo), info->si_code)) {
	case SIL_KILL:
	case SIL_CHLD:
	case SIL_RT:
		return true;
	default:
		return false;
	}
}

/* Stops are the group's concern: any stop removes a pending SIGCONT and
 * SIGCONT removes pending stops, in a fork's collected set too. */
void add_to_multiprocess_set(sigset_t *set, int sig)
{
	if (sig == SIGCONT)
		sigdelsetmask(set, SIG_KERNEL_STOP_MASK);
	else if (sig_kernel_stop(sig))
		sigdelset(set, SIGCONT);
	sigaddset(set, sig);
}

} // namespace

extern "C" struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
{
	struct sighand_struct *sighand;

	rcu_read_lock();
	for (;;) {
		sighand = rcu_dereference(tsk->sighand);
		if (unlikely(sighand == nullptr))
			break;

		/* The record is type-safe under RCU: a released one still has a
		 * valid lock, and the recheck below notices the change. */
		spin_lock_irqsave(&sighand->siglock, *flags);
		if (likely(sighand == rcu_access_pointer(tsk->sighand))) {
			rcu_read_unlock();
			return sighand;
		}
		spin_unlock_irqrestore(&sighand->siglock, *flags);
	}
	rcu_read_unlock();
	return nullptr;
}

extern "C" void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	/* A task running elsewhere re-checks the flag on its way out. */
	if (!wake_up_state(t, state | TASK_INTERRUPTIBLE))
		kick_process(t);
}

extern "C" int __send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
				    enum pid_type type, bool force) REQUIRES(&t->sighand->siglock)
{
	struct sigpending *pending;
	struct sigqueue *q;
	int override_rlimit;
	int ret = 0, result;

	result = TRACE_SIGNAL_IGNORED;
	if (!prepare_signal(sig, t, force))
		goto ret;

	pending = (type != PIDTYPE_PID) ? &t->signal->shared_pending : &t->pending;
	/* A classic signal is queued once; the first sender's info stays. */
	result = TRACE_SIGNAL_ALREADY_PENDING;
	if (legacy_queue(pending, sig))
		goto ret;

	result = TRACE_SIGNAL_DELIVERED;
	/* SIGKILL and signals to kernel threads need no info. */
	if ((sig == SIGKILL) || (t->flags & PF_KTHREAD))
		goto out_set;

	/* Kernel-generated classic signals may exceed the limit; real-time
	 * signals never do. */
	if (sig < SIGRTMIN)
		override_rlimit = (is_si_special(info) || info->si_code >= 0);
	else
		override_rlimit = 0;

	q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit, 0);
	if (q) {
		list_add_tail(&q->list, &pending->list);
		if (info == SEND_SIG_NOINFO) {
			clear_siginfo(&q->info);
			q->info.si_signo = sig;
			q->info.si_errno = 0;
			q->info.si_code = SI_USER;
			rcu_read_lock();
			q->info.si_pid = task_tgid_nr_ns(current, task_active_pid_ns(t));
			q->info.si_uid = from_kuid_munged(__task_cred(t)->user_ns, current_uid());
			rcu_read_unlock();
		} else if (info == SEND_SIG_PRIV) {
			clear_siginfo(&q->info);
			q->info.si_signo = sig;
			q->info.si_errno = 0;
			q->info.si_code = SI_KERNEL;
			q->info.si_pid = 0;
			q->info.si_uid = 0;
		} else {
			q->info = *info;
		}
	} else if (!is_si_special(info) && sig >= SIGRTMIN && info->si_code != SI_USER) {
		/* A real-time signal with user-supplied info must not be
		 * delivered without it. */
		result = TRACE_SIGNAL_OVERFLOW_FAIL;
		ret = -EAGAIN;
		goto ret;
	} else {
		/* Sent all the same; the receiver sees no sender. */
		result = TRACE_SIGNAL_LOSE_INFO;
	}

out_set:
	/* CALL SITE: signalfd_notify(t, sig) (wake the signalfd readers of
	 * t->sighand) once signal descriptors exist. */
	sigaddset(&pending->signal, sig);

	/* A fork in progress must not miss a signal to its process group. */
	if (type > PIDTYPE_TGID) {
		struct multiprocess_signals *delayed;

		hlist_for_each_entry(delayed, &t->signal->multiprocess, node)
			add_to_multiprocess_set(&delayed->signal, sig);
	}

	complete_signal(sig, t, type);
ret:
	trace_signal_generate(sig, info, t, type != PIDTYPE_PID, result);
	return ret;
}

extern "C" int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
				  enum pid_type type) REQUIRES(&t->sighand->siglock)
{
	/* Forced when the sender sits in an ancestor PID namespace, or when the
	 * kernel sends it. */
	bool force = false;

	if (info == SEND_SIG_NOINFO) {
		force = !task_pid_nr_ns(current, task_active_pid_ns(t));
	} else if (info == SEND_SIG_PRIV) {
		force = true;
	} else if (has_si_pid_and_uid(info)) {
		struct kernel_siginfo local = *info;
		struct user_namespace *t_user_ns = task_real_user_ns(t);

		if (current_user_ns() != t_user_ns) {
			kuid_t uid = make_kuid(current_user_ns(), local.si_uid);

			local.si_uid = from_kuid_munged(t_user_ns, uid);
		}
		force = (local.si_code == SI_KERNEL);
		if (!task_pid_nr_ns(current, task_active_pid_ns(t))) {
			local.si_pid = 0;
			force = true;
		}
		return __send_signal_locked(sig, &local, t, type, force);
	}
	return __send_signal_locked(sig, info, t, type, force);
}

extern "C" int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p,
				enum pid_type type)
{
	unsigned long flags;
	int ret = -ESRCH;

	if (lock_task_sighand(p, &flags)) {
		ret = send_signal_locked(sig, info, p, type);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

/* ---- maintenance ---- */

extern "C" void flush_sigqueue(struct sigpending *queue)
{
	struct sigqueue *q;

	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		q = list_first_entry(&queue->list, struct sigqueue, list);
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

extern "C" void flush_signals(struct task_struct *t)
{
	unsigned long flags;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	clear_tsk_thread_flag(t, TIF_SIGPENDING);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

extern "C" void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	__flush_itimer_signals(&tsk->pending);
	__flush_itimer_signals(&tsk->signal->shared_pending);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

/* On a kernel thread not yet running, whose handlers are its own. */
extern "C" void ignore_signals(struct task_struct *t) NO_THREAD_SAFETY_ANALYSIS
{
	for (int i = 0; i < _NSIG; ++i)
		t->sighand->action[i].sa.sa_handler = SIG_IGN;
	flush_signals(t);
}

extern "C" void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = &t->sighand->action[0];

	for (int i = _NSIG; i != 0; i--) {
		if (force_default || ka->sa.sa_handler != SIG_IGN)
			ka->sa.sa_handler = SIG_DFL;
		ka->sa.sa_flags = 0;
		sigemptyset(&ka->sa.sa_mask);
		ka++;
	}
}

extern "C" bool unhandled_signal(struct task_struct *tsk, int sig)
{
	/* For a report only: a handler changing meanwhile does not matter. */
	__sighandler_t handler = data_race(tsk->sighand->action[sig - 1].sa.sa_handler);

	if (is_global_init(tsk))
		return true;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return false;
	/* Already dying: nothing to report. */
	if (fatal_signal_pending(tsk))
		return false;
	/* A tracer may handle it. */
	return !tsk->ptrace;
}

extern "C" void kernel_sigaction(int sig, __sighandler_t action)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa.sa_handler = action;
	if (action == SIG_IGN) {
		sigset_t mask;

		sigemptyset(&mask);
		sigaddset(&mask, sig);

		flush_sigqueue_mask(&mask, &current->signal->shared_pending);
		flush_sigqueue_mask(&mask, &current->pending);
		recalc_sigpending();
	}
	spin_unlock_irq(&current->sighand->siglock);
}

extern "C" void __init signals_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), 0,
					    SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

/* ---- siginfo ---- */

namespace {

/* The codes each signal has of its own, and their layout (by number). */
struct sicodes {
	unsigned char limit, layout;
};

constexpr auto sig_sicodes = [] {
	struct {
		sicodes v[SIGSYS > SIGPOLL ? SIGSYS + 1 : SIGPOLL + 1];
	} t = {};

	t.v[SIGILL] = {NSIGILL, SIL_FAULT};
	t.v[SIGFPE] = {NSIGFPE, SIL_FAULT};
	t.v[SIGSEGV] = {NSIGSEGV, SIL_FAULT};
	t.v[SIGBUS] = {NSIGBUS, SIL_FAULT};
	t.v[SIGTRAP] = {NSIGTRAP, SIL_FAULT};
	t.v[SIGEMT] = {NSIGEMT, SIL_FAULT};
	t.v[SIGCHLD] = {NSIGCHLD, SIL_CHLD};
	t.v[SIGPOLL] = {NSIGPOLL, SIL_POLL};
	t.v[SIGSYS] = {NSIGSYS, SIL_SYS};
	return t;
}();
constexpr unsigned int NR_SIG_SICODES = ARRAY_SIZE(sig_sicodes.v);

/* Does (sig, si_code) name a layout the kernel knows? */
bool known_siginfo_layout(unsigned sig, int si_code)
{
	if (si_code == SI_KERNEL)
		return true;
	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (sig_specific_sicodes(static_cast<int>(sig))) {
			if (si_code <= sig_sicodes.v[sig].limit)
				return true;
		} else if (si_code <= NSIGPOLL) {
			return true;
		}
	} else if (si_code >= SI_DETHREAD) {
		return true;
	} else if (si_code == SI_ASYNCNL) {
		return true;
	}
	return false;
}

/* User accesses must end at or below the top of user space. */
bool user_range_ok(const void __user *addr, size_t size)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);

	return size <= 0x80000000UL && a <= 0x80000000UL - size;
}

} // namespace

extern "C" enum siginfo_layout siginfo_layout(unsigned sig, int si_code)
{
	enum siginfo_layout layout = SIL_KILL;

	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (sig < NR_SIG_SICODES && si_code <= sig_sicodes.v[sig].limit) {
			layout = static_cast<enum siginfo_layout>(sig_sicodes.v[sig].layout);
			if (sig == SIGBUS && (si_code == BUS_MCEERR_AR || si_code == BUS_MCEERR_AO))
				layout = SIL_FAULT_MCEERR;
			else if (sig == SIGSEGV && si_code == SEGV_BNDERR)
				layout = SIL_FAULT_BNDERR;
			else if (sig == SIGSEGV && si_code == SEGV_PKUERR)
				layout = SIL_FAULT_PKUERR;
			else if (sig == SIGTRAP && si_code == TRAP_PERF)
				layout = SIL_FAULT_PERF_EVENT;
		} else if (si_code <= NSIGPOLL) {
			layout = SIL_POLL;
		}
	} else {
		if (si_code == SI_TIMER)
			layout = SIL_TIMER;
		else if (si_code == SI_SIGIO)
			layout = SIL_POLL;
		else if (si_code < 0)
			layout = SIL_RT;
	}
	return layout;
}

extern "C" int copy_siginfo_to_user(siginfo_t __user *to, const kernel_siginfo_t *from)
{
	char __user *expansion = reinterpret_cast<char __user *>(to) + sizeof(kernel_siginfo_t);

	/* CALL SITE: copy_to_user and clear_user once the user-copy layer
	 * checks ranges itself. */
	if (!user_range_ok(to, SI_MAX_SIZE))
		return -EFAULT;
	if (raw_copy_to_user(to, from, sizeof(kernel_siginfo_t)))
		return -EFAULT;
	if (__clear_user(expansion, SI_MAX_SIZE - sizeof(kernel_siginfo_t)))
		return -EFAULT;
	return 0;
}

extern "C" int copy_siginfo_from_user(kernel_siginfo_t *to, const siginfo_t __user *from)
{
	if (!user_range_ok(from, sizeof(kernel_siginfo_t)) ||
	    raw_copy_from_user(to, from, sizeof(kernel_siginfo_t))) {
		clear_siginfo(to);
		return -EFAULT;
	}
	if (unlikely(!known_siginfo_layout(static_cast<unsigned>(to->si_signo), to->si_code))) {
		/* An unknown layout may use the whole record: the rest must be
		 * zero, so that nothing user space meant is lost. */
		const char __user *expansion =
			reinterpret_cast<const char __user *>(from) + sizeof(kernel_siginfo_t);
		size_t size = SI_MAX_SIZE - sizeof(kernel_siginfo_t);

		for (size_t i = 0; i < size; i++) {
			char buf;

			if (!user_range_ok(expansion + i, 1) ||
			    raw_copy_from_user(&buf, expansion + i, 1))
				return -EFAULT;
			if (buf)
				return -E2BIG;
		}
	}
	return 0;
}

/* ---- the pending flag ---- */

namespace {

bool has_pending_signals(const sigset_t *signal, const sigset_t *blocked)
{
	for (int i = 0; i < _NSIG_WORDS; i++) {
		if (signal->sig[i] & ~blocked->sig[i])
			return true;
	}
	return false;
}

} // namespace

extern "C" bool recalc_sigpending_tsk(struct task_struct *t)
{
	/* Sets the flag only: another thread's is never cleared here, nor
	 * the caller's while a restarting system call may need it. */
	if ((t->jobctl & (JOBCTL_PENDING_MASK | JOBCTL_TRAP_FREEZE)) ||
	    has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		return true;
	}
	/* CALL SITE: a task frozen by the cgroup freezer counts as pending
	 * once control groups exist. */
	return false;
}

extern "C" void recalc_sigpending(void)
{
	lockdep_assert_held(&current->sighand->siglock);
	/* CALL SITE: keep the flag while the freezer wants this task
	 * (freezing()) once the task freezer exists. */
	if (!recalc_sigpending_tsk(current))
		clear_thread_flag(TIF_SIGPENDING);
}

extern "C" void recalc_sigpending_and_wake(struct task_struct *t)
{
	lockdep_assert_held(&t->sighand->siglock);
	if (recalc_sigpending_tsk(t))
		signal_wake_up(t, false);
}

extern "C" void calculate_sigpending(void)
{
	/* A new task notices the signals sent while it was being made. */
	spin_lock_irq(&current->sighand->siglock);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
}

/* ---- dequeueing ---- */

extern "C" int next_signal(struct sigpending *pending, sigset_t *mask)
{
	unsigned long *s = pending->signal.sig;
	unsigned long *m = mask->sig;
	unsigned long x;
	int sig = 0;

	/* Faults first: a synchronous signal must be taken before any other. */
	x = *s & ~*m;
	if (x) {
		if (x & SYNCHRONOUS_MASK)
			x &= SYNCHRONOUS_MASK;
		return __builtin_ctzl(x) + 1;
	}

	for (int i = 1; i < _NSIG_WORDS; ++i) {
		x = s[i] & ~m[i];
		if (!x)
			continue;
		sig = __builtin_ctzl(x) + i * _NSIG_BPW + 1;
		break;
	}
	return sig;
}

namespace {

void copy_siginfo(kernel_siginfo_t *to, const kernel_siginfo_t *from)
{
	memcpy(to, from, sizeof(*to));
}

/* Takes the first entry of `sig`; the bit stays while a second one does. */
void collect_signal(int sig, struct sigpending *list, kernel_siginfo_t *info, bool *resched_timer)
{
	struct sigqueue *q, *first = nullptr;

	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo == sig) {
			if (first)
				goto still_pending;
			first = q;
		}
	}

	sigdelset(&list->signal, sig);

	if (first) {
still_pending:
		list_del_init(&first->list);
		copy_siginfo(info, &first->info);

		*resched_timer = (first->flags & SIGQUEUE_PREALLOC) && (info->si_code == SI_TIMER) &&
				 (info->si_sys_private);

		__sigqueue_free(first);
	} else {
		/* Fast-path or overflowed: nobody to name as sender. */
		clear_siginfo(info);
		info->si_signo = sig;
		info->si_errno = 0;
		info->si_code = SI_USER;
		info->si_pid = 0;
		info->si_uid = 0;
	}
}

int __dequeue_signal(struct sigpending *pending, sigset_t *mask, kernel_siginfo_t *info,
		     bool *resched_timer)
{
	int sig = next_signal(pending, mask);

	if (sig)
		collect_signal(sig, pending, info, resched_timer);
	return sig;
}

/* The first queued synchronous fault, in arrival order, before any other
 * signal. */
int dequeue_synchronous_signal(kernel_siginfo_t *info)
{
	struct task_struct *tsk = current;
	struct sigpending *pending = &tsk->pending;
	struct sigqueue *q, *sync = nullptr;

	/* Called from get_signal, with siglock held. */
	lockdep_assert_held(&tsk->sighand->siglock);
	if (!((pending->signal.sig[0] & ~tsk->blocked.sig[0]) & SYNCHRONOUS_MASK))
		return 0;

	list_for_each_entry(q, &pending->list, list) {
		/* A fault is sent by the kernel, with a positive code. */
		if ((q->info.si_code > SI_USER) && (sigmask(q->info.si_signo) & SYNCHRONOUS_MASK)) {
			sync = q;
			goto next;
		}
	}
	return 0;
next:
	/* Another entry of the same number keeps the bit. */
	list_for_each_entry_continue(q, &pending->list, list) {
		if (q->info.si_signo == sync->info.si_signo)
			goto still_pending;
	}

	sigdelset(&pending->signal, sync->info.si_signo);
	recalc_sigpending();
still_pending:
	list_del_init(&sync->list);
	copy_siginfo(info, &sync->info);
	__sigqueue_free(sync);
	return info->si_signo;
}

} // namespace

/* Called and returns with siglock held; drops it around a timer re-arm. */
extern "C" int dequeue_signal(struct task_struct *tsk, sigset_t *mask, kernel_siginfo_t *info,
			      enum pid_type *type) REQUIRES(&tsk->sighand->siglock)
{
	bool resched_timer = false;
	int signr;

	*type = PIDTYPE_PID;
	signr = __dequeue_signal(&tsk->pending, mask, info, &resched_timer);
	if (!signr) {
		*type = PIDTYPE_TGID;
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info, &resched_timer);
		/* CALL SITE: for SIGALRM, forward and restart the group's
		 * ITIMER_REAL timer when it has a period and is not queued, once
		 * interval timers exist. */
	}

	recalc_sigpending();
	if (!signr)
		return 0;

	if (unlikely(sig_kernel_stop(signr))) {
		/* A SIGCONT or SIGKILL while siglock is dropped clears this, and
		 * do_signal_stop then refuses the stale stop. (tsk is current.) */
		lockdep_assert_held(&current->sighand->siglock);
		current->jobctl |= JOBCTL_STOP_DEQUEUED;
	}
	if (resched_timer) {
		/* A periodic timer's signal: re-arm the timer, whose lock
		 * comes before siglock. */
		spin_unlock(&tsk->sighand->siglock);
		posixtimer_rearm(info);
		spin_lock(&tsk->sighand->siglock);
		/* Don't expose the generation to user space. */
		info->si_sys_private = 0;
	}
	return signr;
}

extern "C" int kernel_dequeue_signal(void)
{
	struct task_struct *task = current;
	kernel_siginfo_t kinfo;
	enum pid_type type;
	int ret;

	spin_lock_irq(&task->sighand->siglock);
	ret = dequeue_signal(task, &task->blocked, &kinfo, &type);
	spin_unlock_irq(&task->sighand->siglock);
	return ret;
}

/* ---- blocked sets ---- */

namespace {

/*
 * A thread that stops taking some shared signals (it blocks them or
 * exits) hands them to other threads that can.
 */
void retarget_shared_pending(struct task_struct *tsk, sigset_t *which) REQUIRES(&tsk->sighand->siglock)
{
	sigset_t retarget;
	struct task_struct *t;

	sigandsets(&retarget, &tsk->signal->shared_pending.signal, which);
	if (sigisemptyset(&retarget))
		return;

	t = tsk;
	while_each_thread(tsk, t) {
		/* The group shares tsk's handlers, and so its lock. */
		lockdep_assert_held(&t->sighand->siglock);
		if (t->flags & PF_EXITING)
			continue;
		sigset_t can_take;

		sigandnsets(&can_take, &retarget, &t->blocked);
		if (sigisemptyset(&can_take))
			continue;
		/* It can take some of them: wake it unless it is awake. */
		if (!task_sigpending(t))
			signal_wake_up(t, false);
		sigandnsets(&retarget, &retarget, &can_take);
		if (sigisemptyset(&retarget))
			break;
	}
}

/* tsk is the caller itself. */
void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset) REQUIRES(&tsk->sighand->siglock)
{
	if (task_sigpending(tsk) && !sigisemptyset(&tsk->signal->shared_pending.signal)) {
		sigset_t newblocked;

		/* Only what becomes blocked needs another taker. */
		sigandnsets(&newblocked, newset, &current->blocked);
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

} // namespace

extern "C" void __set_current_blocked(const sigset_t *newset)
{
	struct task_struct *tsk = current;

	if (sigequalsets(&tsk->blocked, newset))
		return;

	spin_lock_irq(&tsk->sighand->siglock);
	__set_task_blocked(tsk, newset);
	spin_unlock_irq(&tsk->sighand->siglock);
}

extern "C" void set_current_blocked(sigset_t *newset)
{
	/* SIGKILL and SIGSTOP can never be blocked. */
	sigdelsetmask(newset, sigmask(SIGKILL) | sigmask(SIGSTOP));
	__set_current_blocked(newset);
}

/* ---- job control ---- */

extern "C" bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~(JOBCTL_PENDING_MASK | JOBCTL_STOP_CONSUME | JOBCTL_STOP_SIGMASK |
			JOBCTL_TRAPPING));
	BUG_ON((mask & JOBCTL_TRAPPING) && !(mask & JOBCTL_PENDING_MASK));

	if (unlikely(fatal_signal_pending(task) || (task->flags & PF_EXITING)))
		return false;

	if (mask & JOBCTL_STOP_SIGMASK)
		task->jobctl &= ~JOBCTL_STOP_SIGMASK;

	task->jobctl |= mask;
	return true;
}

extern "C" void task_clear_jobctl_trapping(struct task_struct *task)
{
	if (unlikely(task->jobctl & JOBCTL_TRAPPING)) {
		task->jobctl &= ~JOBCTL_TRAPPING;
		smp_mb();
		wake_up_bit(&task->jobctl, JOBCTL_TRAPPING_BIT);
	}
}

extern "C" void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~JOBCTL_PENDING_MASK);

	if (mask & JOBCTL_STOP_PENDING)
		mask |= JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED;

	task->jobctl &= ~mask;

	if (!(task->jobctl & JOBCTL_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}

extern "C" bool task_participate_group_stop(struct task_struct *task)
{
	struct signal_struct *sig = task->signal;
	bool consume = task->jobctl & JOBCTL_STOP_CONSUME;

	WARN_ON_ONCE(!(task->jobctl & JOBCTL_STOP_PENDING));

	task_clear_jobctl_pending(task, JOBCTL_STOP_PENDING);

	if (!consume)
		return false;

	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;

	/* The last one completes the stop, and reports it once. */
	if (!sig->group_stop_count && !(sig->flags & SIGNAL_STOP_STOPPED)) {
		signal_set_stop_flags(sig, SIGNAL_STOP_STOPPED);
		return true;
	}
	return false;
}

extern "C" void task_join_group_stop(struct task_struct *task)
{
	/* task is joining current's group: one sighand, one lock. */
	lockdep_assert_held(&current->sighand->siglock);
	unsigned long mask = current->jobctl & JOBCTL_STOP_SIGMASK;
	struct signal_struct *sig = current->signal;

	if (sig->group_stop_count) {
		sig->group_stop_count++;
		mask |= JOBCTL_STOP_CONSUME;
	} else if (!(sig->flags & SIGNAL_STOP_STOPPED)) {
		return;
	}

	/* A thread made during a stop stops too. */
	task_set_jobctl_pending(task, mask | JOBCTL_STOP_PENDING);
}

extern "C" bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct kernel_siginfo info;
	unsigned long flags;
	struct sighand_struct *psig;
	bool autoreap = false;
	u64 utime, stime;

	WARN_ON_ONCE(sig == -1);
	WARN_ON_ONCE(task_is_stopped_or_traced(tsk));
	WARN_ON_ONCE(!tsk->ptrace && (tsk->group_leader != tsk || !thread_group_empty(tsk)));

	/* CALL SITE: do_notify_pidfd(tsk) (wake the pidfd waiters of the
	 * group's pid, warning when exit_state is still 0) once process file
	 * descriptors and wait queues exist. */

	if (sig != SIGCHLD) {
		/* A parent that executed a new program since the fork cannot
		 * know the custom exit signal. */
		if (tsk->parent_exec_id != READ_ONCE(tsk->parent->self_exec_id))
			sig = SIGCHLD;
	}

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(tsk->parent));
	info.si_uid = from_kuid_munged(__task_cred(tsk->parent)->user_ns, task_uid(tsk));
	rcu_read_unlock();

	task_cputime(tsk, &utime, &stime);
	/* With the times of the group's threads that have already gone. */
	info.si_utime = static_cast<s32>(nsec_to_clock_t(utime + tsk->signal->utime));
	info.si_stime = static_cast<s32>(nsec_to_clock_t(stime + tsk->signal->stime));

	info.si_status = tsk->exit_code & 0x7f;
	if (tsk->exit_code & 0x80)
		info.si_code = CLD_DUMPED;
	else if (tsk->exit_code & 0x7f)
		info.si_code = CLD_KILLED;
	else {
		info.si_code = CLD_EXITED;
		info.si_status = tsk->exit_code >> 8;
	}

	psig = tsk->parent->sighand;
	spin_lock_irqsave(&psig->siglock, flags);
	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN ||
	     (psig->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDWAIT))) {
		/* Nobody will wait for it: the child is reaped at once. With
		 * SA_NOCLDWAIT and a handler the signal is still sent. */
		autoreap = true;
		if (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN)
			sig = 0;
	}
	if (valid_signal(static_cast<unsigned long>(sig)) && sig) {
		lockdep_assert_held(&tsk->parent->sighand->siglock); /* psig's */
		__send_signal_locked(sig, &info, tsk->parent, PIDTYPE_TGID, false);
	}
	/* Also when nothing was sent, so that a blocked wait can end. */
	__wake_up_parent(tsk, tsk->parent);
	spin_unlock_irqrestore(&psig->siglock, flags);

	return autoreap;
}

extern "C" void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why)
{
	struct kernel_siginfo info;
	unsigned long flags;
	struct task_struct *parent;
	struct sighand_struct *sighand;
	u64 utime, stime;

	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}

	clear_siginfo(&info);
	info.si_signo = SIGCHLD;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	info.si_uid = from_kuid_munged(__task_cred(parent)->user_ns, task_uid(tsk));
	rcu_read_unlock();

	task_cputime(tsk, &utime, &stime);
	info.si_utime = static_cast<s32>(nsec_to_clock_t(utime));
	info.si_stime = static_cast<s32>(nsec_to_clock_t(stime));

	info.si_code = why;
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}

	sighand = parent->sighand;
	spin_lock_irqsave(&sighand->siglock, flags);
	if (sighand->action[SIGCHLD - 1].sa.sa_handler != SIG_IGN &&
	    !(sighand->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDSTOP)) {
		lockdep_assert_held(&parent->sighand->siglock); /* sighand's */
		send_signal_locked(SIGCHLD, &info, parent, PIDTYPE_TGID);
	}
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

namespace {

/*
 * The tracee's stop: sleeps until the tracer resumes it. Entered and left
 * with siglock held; returns the signal the tracer left in exit_code.
 */
int ptrace_stop(int exit_code, int why, unsigned long message, kernel_siginfo_t *info)
	REQUIRES(&current->sighand->siglock)
{
	bool gstop_done = false;

	if (!current->ptrace || __fatal_signal_pending(current))
		return exit_code;

	set_special_state(TASK_TRACED);
	current->jobctl |= JOBCTL_TRACED;
	smp_wmb();

	current->ptrace_message = message;
	current->last_siginfo = info;
	current->exit_code = exit_code;

	if (why == CLD_STOPPED && (current->jobctl & JOBCTL_STOP_PENDING))
		gstop_done = task_participate_group_stop(current);

	task_clear_jobctl_pending(current, JOBCTL_TRAP_STOP);
	if (info && info->si_code >> 8 == PTRACE_EVENT_STOP)
		task_clear_jobctl_pending(current, JOBCTL_TRAP_NOTIFY);

	/* The tracer waiting for the trap sees the traced state first. */
	task_clear_jobctl_trapping(current);

	spin_unlock_irq(&current->sighand->siglock);
	read_lock(&tasklist_lock);
	if (current->ptrace)
		do_notify_parent_cldstop(current, true, why);
	if (gstop_done && (!current->ptrace || ptrace_reparented(current)))
		do_notify_parent_cldstop(current, false, why);

	/* The tracer must not see the tracee runnable in between. */
	preempt_disable();
	read_unlock(&tasklist_lock);
	sched_preempt_enable_no_resched();
	schedule();

	spin_lock_irq(&current->sighand->siglock);
	exit_code = current->exit_code;
	current->last_siginfo = nullptr;
	current->ptrace_message = 0;
	current->exit_code = 0;
	current->jobctl &= ~(JOBCTL_LISTENING | JOBCTL_PTRACE_FROZEN);
	recalc_sigpending_tsk(current);
	return exit_code;
}

int ptrace_do_notify(int signr, int exit_code, int why, unsigned long message)
	REQUIRES(&current->sighand->siglock)
{
	kernel_siginfo_t info;

	clear_siginfo(&info);
	info.si_signo = signr;
	info.si_code = exit_code;
	info.si_pid = task_pid_vnr(current);
	info.si_uid = from_kuid_munged(current_user_ns(), current_uid());

	return ptrace_stop(exit_code, why, message, &info);
}

/*
 * Starts or joins a group stop. Called with siglock held; returns true
 * (siglock dropped) when the task stopped and has been woken again.
 */
bool do_signal_stop(int signr)
{
	struct signal_struct *sig = current->signal;

	lockdep_assert_held(&current->sighand->siglock);
	if (!(current->jobctl & JOBCTL_STOP_PENDING)) {
		unsigned long gstop = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
		struct task_struct *t;

		WARN_ON_ONCE(signr & ~JOBCTL_STOP_SIGMASK);

		/* A SIGCONT or SIGKILL raced in, or the group is going away. */
		if (!likely(current->jobctl & JOBCTL_STOP_DEQUEUED) || unlikely(signal_group_exit(sig)))
			return false;

		/* A resumed tracee stopping again during a completed stop
		 * keeps the group's stop signal. */
		if (!(sig->flags & SIGNAL_STOP_STOPPED))
			sig->group_exit_code = signr;

		sig->group_stop_count = 0;
		if (task_set_jobctl_pending(current, static_cast<unsigned long>(signr) | gstop))
			sig->group_stop_count++;

		t = current;
		while_each_thread(current, t) {
			/* The group shares current's handlers, and so its lock. */
			lockdep_assert_held(&t->sighand->siglock);
			if (!task_is_stopped(t) && task_set_jobctl_pending(t, static_cast<unsigned long>(signr) | gstop)) {
				sig->group_stop_count++;
				if (likely(!(t->ptrace & PT_SEIZED)))
					signal_wake_up(t, false);
				else
					ptrace_trap_notify(t);
			}
		}
	}

	if (likely(!current->ptrace)) {
		int notify = 0;

		if (task_participate_group_stop(current))
			notify = CLD_STOPPED;

		current->jobctl |= JOBCTL_STOPPED;
		set_special_state(TASK_STOPPED);
		spin_unlock_irq(&current->sighand->siglock);

		if (notify) {
			read_lock(&tasklist_lock);
			do_notify_parent_cldstop(current, false, notify);
			read_unlock(&tasklist_lock);
		}

		/* CALL SITE: cgroup_enter_frozen() once control groups exist. */
		schedule();
		return true;
	}

	/* A traced task stops through a trap, reported to its tracer. */
	task_set_jobctl_pending(current, JOBCTL_TRAP_STOP);
	return false;
}

void do_jobctl_trap(void) REQUIRES(&current->sighand->siglock)
{
	struct signal_struct *signal = current->signal;
	int signr = static_cast<int>(current->jobctl & JOBCTL_STOP_SIGMASK);

	if (current->ptrace & PT_SEIZED) {
		if (!signal->group_stop_count && !(signal->flags & SIGNAL_STOP_STOPPED))
			signr = SIGTRAP;
		WARN_ON_ONCE(!signr);
		ptrace_do_notify(signr, signr | (PTRACE_EVENT_STOP << 8), CLD_STOPPED, 0);
	} else {
		WARN_ON_ONCE(!signr);
		ptrace_stop(signr, CLD_STOPPED, 0, nullptr);
	}
}

/* The tracer sees a dequeued signal first and may cancel or change it. */
int ptrace_signal(int signr, kernel_siginfo_t *info, enum pid_type type) REQUIRES(&current->sighand->siglock)
{
	current->jobctl |= JOBCTL_STOP_DEQUEUED;
	signr = ptrace_stop(signr, CLD_TRAPPED, 0, info);

	if (signr == 0)
		return signr;

	/* A changed number: the tracer is the sender now (unless it replaced
	 * the whole info itself). */
	if (signr != info->si_signo) {
		clear_siginfo(info);
		info->si_signo = signr;
		info->si_errno = 0;
		info->si_code = SI_USER;
		rcu_read_lock();
		info->si_pid = task_pid_vnr(current->parent);
		info->si_uid = from_kuid_munged(current_user_ns(), task_uid(current->parent));
		rcu_read_unlock();
	}

	/* A blocked signal waits in the queue again. */
	if (sigismember(&current->blocked, signr) || fatal_signal_pending(current)) {
		send_signal_locked(signr, info, current, type);
		signr = 0;
	}
	return signr;
}

} // namespace

void ptrace_trap_notify(struct task_struct *t)
{
	WARN_ON_ONCE(!(t->ptrace & PT_SEIZED));

	task_set_jobctl_pending(t, JOBCTL_TRAP_NOTIFY);
	ptrace_signal_wake_up(t, t->jobctl & JOBCTL_LISTENING);
}

extern "C" int ptrace_notify(int exit_code, unsigned long message)
{
	int signr;

	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	if (unlikely(task_work_pending(current)))
		task_work_run();

	spin_lock_irq(&current->sighand->siglock);
	signr = ptrace_do_notify(SIGTRAP, exit_code, CLD_TRAPPED, message);
	spin_unlock_irq(&current->sighand->siglock);
	return signr;
}

/* ---- delivery ---- */

namespace {

void trace_signal_deliver(int sig, struct kernel_siginfo *info, struct k_sigaction *ka)
{
	/* CALL SITE: the signal_deliver trace event (sig, errno, code,
	 * sa_handler, sa_flags) once trace events exist. */
	(void)sig;
	(void)info;
	(void)ka;
}

/* The action's handler ran: block what it asks for, and the signal itself
 * unless SA_NODEFER. */
void signal_delivered(struct ksignal *ksig, int stepping)
{
	sigset_t blocked;

	clear_thread_flag(TIF_RESTORE_SIGMASK);

	sigorsets(&blocked, &current->blocked, &ksig->ka.sa.sa_mask);
	if (!(ksig->ka.sa.sa_flags & SA_NODEFER))
		sigaddset(&blocked, ksig->sig);
	set_current_blocked(&blocked);
	if (current->sas_ss_flags & SS_DISARM_ON_ENTRY) {
		current->sas_ss_sp = 0;
		current->sas_ss_size = 0;
		current->sas_ss_flags = SS_DISABLE;
	}
	if (stepping)
		ptrace_notify(SIGTRAP, 0);
}

void print_fatal_signal(int signr)
{
	/* CALL SITE: the "%pD: " form naming the executable file once program
	 * execution keeps the executable. */
	pr_info("%s: potentially unexpected fatal signal %d.\n", current->comm, signr);
	show_regs(task_pt_regs(current));
}

} // namespace

/* siglock is dropped and taken again around stops, traps and reports, by
 * callees too, some only when they return true: a hand-off the analysis
 * cannot follow. */
extern "C" bool get_signal(struct ksignal *ksig) NO_THREAD_SAFETY_ANALYSIS
{
	struct sighand_struct *sighand = current->sighand;
	struct signal_struct *signal = current->signal;
	int signr;

	clear_thread_flag(TIF_NOTIFY_SIGNAL);
	if (unlikely(task_work_pending(current)))
		task_work_run();

	if (!task_sigpending(current))
		return false;
	/* CALL SITE: the uprobes hold-back test and try_to_freeze() once
	 * uprobes and the task freezer exist. */

relock:
	spin_lock_irq(&sighand->siglock);

	/* A SIGCONT arrived while the group was stopped (or stopping): the
	 * first thread through tells the parent. */
	if (unlikely(signal->flags & SIGNAL_CLD_MASK)) {
		int why;

		if (signal->flags & SIGNAL_CLD_CONTINUED)
			why = CLD_CONTINUED;
		else
			why = CLD_STOPPED;

		signal->flags &= ~SIGNAL_CLD_MASK;
		spin_unlock_irq(&sighand->siglock);

		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(current, false, why);
		if (ptrace_reparented(current->group_leader))
			do_notify_parent_cldstop(current->group_leader, true, why);
		read_unlock(&tasklist_lock);
		goto relock;
	}

	for (;;) {
		struct k_sigaction *ka;
		enum pid_type type;

		/* The group is dying: take the SIGKILL that says so. */
		if ((signal->flags & SIGNAL_GROUP_EXIT) || signal->group_exec_task) {
			clear_siginfo(&ksig->info);
			ksig->info.si_signo = signr = SIGKILL;
			sigdelset(&current->pending.signal, SIGKILL);
			trace_signal_deliver(SIGKILL, SEND_SIG_NOINFO, &sighand->action[SIGKILL - 1]);
			recalc_sigpending();
			goto fatal;
		}

		if (unlikely(current->jobctl & JOBCTL_STOP_PENDING) && do_signal_stop(0))
			goto relock;

		if (unlikely(current->jobctl & (JOBCTL_TRAP_MASK | JOBCTL_TRAP_FREEZE))) {
			if (current->jobctl & JOBCTL_TRAP_MASK) {
				do_jobctl_trap();
				spin_unlock_irq(&sighand->siglock);
			} else {
				/* CALL SITE: the cgroup freezer's trap (TASK_INTERRUPTIBLE |
				 * TASK_FREEZABLE sleep in the frozen state) once control
				 * groups exist; nothing sets JOBCTL_TRAP_FREEZE before. */
				spin_unlock_irq(&sighand->siglock);
			}
			goto relock;
		}

		/* Faults first, then the private queue, then the group's. */
		type = PIDTYPE_PID;
		signr = dequeue_synchronous_signal(&ksig->info);
		if (!signr)
			signr = dequeue_signal(current, &current->blocked, &ksig->info, &type);

		if (!signr)
			break;

		if (unlikely(current->ptrace) && (signr != SIGKILL) &&
		    !(sighand->action[signr - 1].sa.sa_flags & SA_IMMUTABLE)) {
			signr = ptrace_signal(signr, &ksig->info, type);
			if (!signr)
				continue;
		}

		ka = &sighand->action[signr - 1];

		trace_signal_deliver(signr, &ksig->info, ka);

		if (ka->sa.sa_handler == SIG_IGN)
			continue;
		if (ka->sa.sa_handler != SIG_DFL) {
			/* Run the user's handler. */
			ksig->ka = *ka;

			if (ka->sa.sa_flags & SA_RESETHAND)
				ka->sa.sa_handler = SIG_DFL;
			break;
		}

		/* The default actions. */
		if (sig_kernel_ignore(signr))
			continue;

		/* A namespace's init ignores what it does not handle. */
		if (unlikely(signal->flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))
			continue;

		if (sig_kernel_stop(signr)) {
			/* Terminal stops do nothing in an orphaned process group;
			 * SIGSTOP always works. */
			if (signr != SIGSTOP) {
				spin_unlock_irq(&sighand->siglock);

				if (is_current_pgrp_orphaned())
					goto relock;

				spin_lock_irq(&sighand->siglock);
			}

			if (likely(do_signal_stop(ksig->info.si_signo)))
				goto relock;

			/* A SIGCONT raced in: the stop is void. */
			continue;
		}

	fatal:
		spin_unlock_irq(&sighand->siglock);
		/* CALL SITE: leave the cgroup-frozen state once control groups
		 * exist. */

		current->flags |= PF_SIGNALED;

		if (sig_kernel_coredump(signr)) {
			if (print_fatal_signals)
				print_fatal_signal(ksig->info.si_signo);
			do_coredump(&ksig->info);
		}

		/* A user worker cleans up and exits itself. */
		if (current->flags & PF_USER_WORKER)
			goto out;

		do_group_exit(ksig->info.si_signo);
	}
	spin_unlock_irq(&sighand->siglock);
out:
	ksig->sig = signr;
	return ksig->sig > 0;
}

extern "C" void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	if (failed)
		force_sigsegv(ksig->sig);
	else
		signal_delivered(ksig, stepping);
}

extern "C" void exit_signals(struct task_struct *tsk)
{
	int group_stop = 0;
	sigset_t unblocked;

	/* CALL SITE: cgroup_threadgroup_change_begin/end(tsk) around setting
	 * PF_EXITING, and sched_mm_cid_exit_signals(tsk), once control groups
	 * and memory-map concurrency ids exist. */

	if (thread_group_empty(tsk) || (tsk->signal->flags & SIGNAL_GROUP_EXIT)) {
		tsk->flags |= PF_EXITING;
		return;
	}

	spin_lock_irq(&tsk->sighand->siglock);
	/* From now on no group signal and no group stop counts on this
	 * thread. */
	tsk->flags |= PF_EXITING;

	if (task_sigpending(tsk)) {
		/* What this thread would have taken goes to another one. */
		unblocked = tsk->blocked;
		signotset(&unblocked);
		retarget_shared_pending(tsk, &unblocked);

		if (unlikely(tsk->jobctl & JOBCTL_STOP_PENDING) && task_participate_group_stop(tsk))
			group_stop = CLD_STOPPED;
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	if (unlikely(group_stop)) {
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(tsk, false, group_stop);
		read_unlock(&tasklist_lock);
	}
}

extern "C" int zap_other_threads(struct task_struct *p) REQUIRES(&p->sighand->siglock)
{
	struct task_struct *t;
	int count = 0;

	p->signal->group_stop_count = 0;
	task_clear_jobctl_pending(p, JOBCTL_PENDING_MASK);

	t = p;
	while_each_thread(p, t) {
		/* The group shares p's handlers, and so its lock. */
		lockdep_assert_held(&t->sighand->siglock);
		task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
		/* Exec does not wait for user workers that are not I/O workers. */
		if ((t->flags & (PF_IO_WORKER | PF_USER_WORKER)) != PF_USER_WORKER)
			count++;

		/* Already dead: nothing to kill. */
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

/* ---- senders ---- */

namespace {

/* May the current task signal `t` (both ids against the target's real
 * credentials)? */
bool kill_ok_by_cred(struct task_struct *t)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = __task_cred(t);

	return uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) ||
	       uid_eq(cred->uid, tcred->suid) || uid_eq(cred->uid, tcred->uid) ||
	       ns_capable(tcred->user_ns, CAP_KILL);
}

/* The info of a fault at `addr`. */
kernel_siginfo_t fault_siginfo(int sig, int code, void __user *addr)
{
	kernel_siginfo_t info;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	info.si_code = code;
	info.si_addr = static_cast<u32>(reinterpret_cast<unsigned long>(addr));
	return info;
}

void force_sig_kernel(int sig, enum sig_handler handler)
{
	struct kernel_siginfo info;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	info.si_code = SI_KERNEL;
	info.si_pid = 0;
	info.si_uid = 0;
	force_sig_info_to_task(&info, current, handler);
}

} // namespace

extern "C" int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t)
{
	struct pid *sid;
	int error;

	if (!valid_signal(static_cast<unsigned long>(sig)))
		return -EINVAL;

	if (!si_fromuser(info))
		return 0;

	error = -EPERM;
	rcu_read_lock();
	if (!same_thread_group(current, t) && !kill_ok_by_cred(t)) {
		switch (sig) {
		case SIGCONT:
			/* The same session may always continue a process. */
			sid = task_session(t);
			if (!sid || sid == task_session(current))
				break;
			[[fallthrough]];
		default:
			rcu_read_unlock();
			return error;
		}
	}
	rcu_read_unlock();

	return security_task_kill(t, info, sig, nullptr);
}

extern "C" int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p,
				   enum pid_type type)
{
	int ret;

	rcu_read_lock();
	ret = check_kill_permission(sig, info, p);
	rcu_read_unlock();

	/* Signal 0 only probes permission and existence. */
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, type);
	return ret;
}

extern "C" int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p)
{
	if (!valid_signal(static_cast<unsigned long>(sig)))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, PIDTYPE_PID);
}

extern "C" int send_sig(int sig, struct task_struct *p, int priv)
{
	return send_sig_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, p);
}

extern "C" int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info = fault_siginfo(sig, code, addr);

	return send_sig_info(sig, &info, t);
}

extern "C" int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno,
				     struct task_struct *t)
{
	struct kernel_siginfo info = fault_siginfo(sig, code, addr);
	info.si_trapno = trapno;
	return send_sig_info(sig, &info, t);
}

extern "C" int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t)
{
	WARN_ON_ONCE(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	struct kernel_siginfo info = fault_siginfo(SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return send_sig_info(info.si_signo, &info, t);
}

extern "C" int send_sig_perf(void __user *addr, u32 type, u64 sig_data)
{
	struct kernel_siginfo info = fault_siginfo(SIGTRAP, TRAP_PERF, addr);
	info.si_perf_data = static_cast<unsigned long>(sig_data);
	info.si_perf_type = type;
	/* Sent either way; the flag tells the handler it may come late. */
	info.si_perf_flags = sigismember(&current->blocked, info.si_signo) ? TRAP_PERF_FLAG_ASYNC : 0;
	return send_sig_info(info.si_signo, &info, current);
}

extern "C" int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid)
{
	int error = -ESRCH;
	struct task_struct *p;

	for (;;) {
		rcu_read_lock();
		p = pid_task(pid, PIDTYPE_PID);
		if (p)
			error = group_send_sig_info(sig, info, p, PIDTYPE_TGID);
		rcu_read_unlock();
		if (likely(!p || error != -ESRCH))
			return error;
		/* The task was released meanwhile, or an exec changed the
		 * leader: look again. */
	}
}

extern "C" int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
}

extern "C" int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp)
{
	struct task_struct *p = nullptr;
	int ret, success = 0, retval = -ESRCH;

	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		int err = check_kill_permission(sig, info, p);

		if (!err && sig)
			err = do_send_sig_info(sig, info, p, PIDTYPE_PGID);
		ret = err;
		success |= !ret;
		retval = ret;
	}
	return success ? 0 : retval;
}

extern "C" int kill_pgrp(struct pid *pid, int sig, int priv)
{
	int ret;

	read_lock(&tasklist_lock);
	ret = __kill_pgrp_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
	read_unlock(&tasklist_lock);
	return ret;
}

extern "C" int do_send_specific(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info)
{
	struct task_struct *p;
	int error = -ESRCH;

	rcu_read_lock();
	p = find_task_by_vpid(pid);
	if (p && (tgid <= 0 || task_tgid_vnr(p) == tgid)) {
		error = check_kill_permission(sig, info, p);
		/* The thread may lose its handlers in between: then it is as if
		 * it had exited after the signal was sent. */
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, PIDTYPE_PID);
			if (unlikely(error == -ESRCH))
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

extern "C" int kill_pid_usb_asyncio(int sig, int errno_val, sigval_t addr, struct pid *pid,
				    const struct cred *cred)
{
	struct kernel_siginfo info;
	struct task_struct *p;
	unsigned long flags;
	int ret = -EINVAL;

	if (!valid_signal(static_cast<unsigned long>(sig)))
		return ret;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = errno_val;
	info.si_code = SI_ASYNCIO;
	*reinterpret_cast<sigval_t *>(&info.si_pid) = addr;

	rcu_read_lock();
	p = pid_task(pid, PIDTYPE_PID);
	if (!p) {
		ret = -ESRCH;
		goto out_unlock;
	}
	{
		const struct cred *pcred = __task_cred(p);

		if (!uid_eq(cred->euid, pcred->suid) && !uid_eq(cred->euid, pcred->uid) &&
		    !uid_eq(cred->uid, pcred->suid) && !uid_eq(cred->uid, pcred->uid)) {
			ret = -EPERM;
			goto out_unlock;
		}
	}
	ret = security_task_kill(p, &info, sig, cred);
	if (ret)
		goto out_unlock;

	if (sig) {
		if (lock_task_sighand(p, &flags)) {
			ret = __send_signal_locked(sig, &info, p, PIDTYPE_TGID, false);
			unlock_task_sighand(p, &flags);
		} else {
			ret = -ESRCH;
		}
	}
out_unlock:
	rcu_read_unlock();
	return ret;
}

/* ---- forced signals ---- */

extern "C" int force_sig_info_to_task(struct kernel_siginfo *info, struct task_struct *t,
				      enum sig_handler handler)
{
	unsigned long flags;
	int ret, blocked, ignored;
	struct k_sigaction *action;
	int sig = info->si_signo;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	action = &t->sighand->action[sig - 1];
	ignored = action->sa.sa_handler == SIG_IGN;
	blocked = sigismember(&t->blocked, sig);
	if (blocked || ignored || handler != HANDLER_CURRENT) {
		action->sa.sa_handler = SIG_DFL;
		if (handler == HANDLER_EXIT)
			action->sa.sa_flags |= SA_IMMUTABLE;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	/* A namespace's init dies of a forced default action, unless a tracer
	 * could still intercept it. */
	if (action->sa.sa_handler == SIG_DFL && (!t->ptrace || handler == HANDLER_EXIT))
		t->signal->flags &= ~SIGNAL_UNKILLABLE;
	ret = send_signal_locked(sig, info, t, PIDTYPE_PID);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

extern "C" int force_sig_info(struct kernel_siginfo *info)
{
	return force_sig_info_to_task(info, current, HANDLER_CURRENT);
}

extern "C" void force_sig(int sig)
{
	force_sig_kernel(sig, HANDLER_CURRENT);
}

extern "C" void force_fatal_sig(int sig)
{
	force_sig_kernel(sig, HANDLER_SIG_DFL);
}

extern "C" void force_exit_sig(int sig)
{
	force_sig_kernel(sig, HANDLER_EXIT);
}

extern "C" void force_sigsegv(int sig)
{
	/* A failing SIGSEGV frame must not loop: the handler is reset. */
	if (sig == SIGSEGV)
		force_fatal_sig(SIGSEGV);
	else
		force_sig(SIGSEGV);
}

extern "C" int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info = fault_siginfo(sig, code, addr);

	return force_sig_info_to_task(&info, t, HANDLER_CURRENT);
}

extern "C" int force_sig_fault(int sig, int code, void __user *addr)
{
	return force_sig_fault_to_task(sig, code, addr, current);
}

extern "C" int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno)
{
	struct kernel_siginfo info = fault_siginfo(sig, code, addr);
	info.si_trapno = trapno;
	return force_sig_info(&info);
}

extern "C" int force_sig_mceerr(int code, void __user *addr, short lsb)
{
	WARN_ON_ONCE(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	struct kernel_siginfo info = fault_siginfo(SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return force_sig_info(&info);
}

extern "C" int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper)
{
	struct kernel_siginfo info = fault_siginfo(SIGSEGV, SEGV_BNDERR, addr);
	info.si_lower = static_cast<u32>(reinterpret_cast<unsigned long>(lower));
	info.si_upper = static_cast<u32>(reinterpret_cast<unsigned long>(upper));
	return force_sig_info(&info);
}

extern "C" int force_sig_pkuerr(void __user *addr, u32 pkey)
{
	struct kernel_siginfo info = fault_siginfo(SIGSEGV, SEGV_PKUERR, addr);
	info.si_pkey = pkey;
	return force_sig_info(&info);
}

extern "C" int force_sig_ptrace_errno_trap(int errno_val, void __user *addr)
{
	struct kernel_siginfo info = fault_siginfo(SIGTRAP, TRAP_HWBKPT, addr);
	info.si_errno = errno_val;
	return force_sig_info(&info);
}

extern "C" void force_sig_seccomp(int syscall, int reason, bool force_coredump)
{
	/* The audit architecture of an o32 big-endian task: EM_MIPS, no
	 * flags. */
	constexpr u32 AUDIT_ARCH_MIPS = 8;
	struct kernel_siginfo info;

	clear_siginfo(&info);
	info.si_signo = SIGSYS;
	info.si_code = SYS_SECCOMP;
	info.si_call_addr = task_pt_regs(current)->cp0_epc;
	info.si_errno = reason;
	info.si_arch = AUDIT_ARCH_MIPS;
	info.si_syscall = syscall;
	force_sig_info_to_task(&info, current, force_coredump ? HANDLER_EXIT : HANDLER_CURRENT);
}

/* ---- POSIX-timer entries ---- */

extern "C" struct sigqueue *sigqueue_alloc(void)
{
	return __sigqueue_alloc(-1, current, GFP_KERNEL, 0, SIGQUEUE_PREALLOC);
}

extern "C" void sigqueue_free(struct sigqueue *q)
{
	unsigned long flags;
	spinlock_t *lock = &current->sighand->siglock;

	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	/* Queued: dequeueing frees it. Otherwise it goes now. */
	spin_lock_irqsave(lock, flags);
	q->flags &= ~SIGQUEUE_PREALLOC;
	if (!list_empty(&q->list))
		q = nullptr;
	spin_unlock_irqrestore(lock, flags);

	if (q)
		__sigqueue_free(q);
}

extern "C" int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type)
{
	int sig = q->info.si_signo;
	struct sigpending *pending;
	struct task_struct *t;
	unsigned long flags;
	int ret, result;

	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));

	ret = -1;
	rcu_read_lock();

	/* The running thread of the group takes its own timer's signal: no
	 * other thread needs waking. */
	t = pid_task(pid, type);
	if (t && type != PIDTYPE_PID && same_thread_group(t, current) && !current->exit_state)
		t = current;
	if (!t || !lock_task_sighand(t, &flags))
		goto ret;

	ret = 1; /* the signal is ignored */
	result = TRACE_SIGNAL_IGNORED;
	if (!prepare_signal(sig, t, false))
		goto out;

	ret = 0;
	if (unlikely(!list_empty(&q->list))) {
		/* Still queued from an earlier expiry: count the overrun. */
		BUG_ON(q->info.si_code != SI_TIMER);
		q->info.si_overrun++;
		result = TRACE_SIGNAL_ALREADY_PENDING;
		goto out;
	}
	q->info.si_overrun = 0;

	/* CALL SITE: signalfd_notify(t, sig) once signal descriptors exist. */
	pending = (type != PIDTYPE_PID) ? &t->signal->shared_pending : &t->pending;
	list_add_tail(&q->list, &pending->list);
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, type);
	result = TRACE_SIGNAL_DELIVERED;
out:
	trace_signal_generate(sig, &q->info, t, type != PIDTYPE_PID, result);
	unlock_task_sighand(t, &flags);
ret:
	rcu_read_unlock();
	return ret;
}

/* ---- system calls ---- */

extern "C" {

/* Whether fatal unhandled faults are reported on the console; the fault
 * handlers read it. */
int show_unhandled_signals = 1;

} // extern "C"

static_assert(sizeof(struct sigaction) == 24);
static_assert(__builtin_offsetof(struct sigaction, sa_handler) == 4);
static_assert(__builtin_offsetof(struct sigaction, sa_mask) == 8);

namespace {

/* The action flags user space may set and read back; anything else
 * reads back as 0, so a program can tell an unsupported flag. */
constexpr unsigned int SA_USER_FLAGS_MASK = SA_NOCLDSTOP | SA_SIGINFO | 0x800u /* SA_TAG_BITS */ |
					    SA_NOCLDWAIT | SA_ONSTACK | SA_RESTART | SA_NODEFER |
					    SA_RESETHAND;
static_assert(SA_USER_FLAGS_MASK == 0xd8010809u);

/* The PID namespace teardown sets this on itself while it waits for the
 * namespace's other tasks: a notify-signal request must not end that wait. */
constexpr unsigned int PF_WAIT_NOTIFY_IGNORED = 0x00800000;

bool signal_wait_over(void)
{
	if (test_thread_flag(TIF_SIGPENDING))
		return true;
	return test_thread_flag(TIF_NOTIFY_SIGNAL) && !(current->flags & PF_WAIT_NOTIFY_IGNORED);
}

void prepare_kill_siginfo(int sig, kernel_siginfo_t *info, int code)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = code;
	info->si_pid = task_tgid_vnr(current);
	info->si_uid = from_kuid_munged(current_user_ns(), current_uid());
}

/* A user-supplied code that only the kernel, kill or tkill may send. */
bool forged_code(const kernel_siginfo_t *info)
{
	return info->si_code >= 0 || info->si_code == SI_TKILL;
}

int kill_something_info(int sig, kernel_siginfo_t *info, pid_t pid)
{
	int ret;

	if (pid > 0) {
		rcu_read_lock();
		ret = kill_pid_info(sig, info, find_vpid(pid));
		rcu_read_unlock();
		return ret;
	}
	/* -pid of the most negative pid cannot be formed. */
	if (pid == INT_MIN)
		return -ESRCH;

	read_lock(&tasklist_lock);
	if (pid != -1) {
		struct pid *pgrp = pid ? find_vpid(-pid) : task_pgrp(current);

		ret = pgrp ? __kill_pgrp_info(sig, info, pgrp) : -ESRCH;
	} else {
		int retval = 0, count = 0;
		struct task_struct *p;

		for_each_process(p) {
			if (task_pid_vnr(p) > 1 && !same_thread_group(p, current)) {
				int err = group_send_sig_info(sig, info, p, PIDTYPE_MAX);

				++count;
				/* A refusal alone does not fail the call. */
				if (err != -EPERM)
					retval = err;
			}
		}
		ret = count ? retval : -ESRCH;
	}
	read_unlock(&tasklist_lock);
	return ret;
}

long do_tkill(pid_t tgid, pid_t pid, int sig)
{
	kernel_siginfo_t info;

	prepare_kill_siginfo(sig, &info, SI_TKILL);
	return do_send_specific(tgid, pid, sig, &info);
}

/* Reads a caller's siginfo and puts `sig` in it. */
int copy_user_siginfo(kernel_siginfo_t *info, int sig, siginfo_t __user *uinfo)
{
	int ret = copy_siginfo_from_user(info, uinfo);

	if (unlikely(ret))
		return ret;
	info->si_signo = sig;
	return 0;
}

unsigned long current_user_sp(void)
{
	return task_pt_regs(current)->regs[29];
}

int do_sigaltstack(const stack_t *ss, stack_t *oss, unsigned long sp, size_t min_ss_size)
{
	struct task_struct *t = current;

	if (oss) {
		memset(oss, 0, sizeof(*oss));
		oss->ss_sp = reinterpret_cast<void *>(t->sas_ss_sp);
		oss->ss_size = t->sas_ss_size;
		oss->ss_flags = sas_ss_flags(sp) | static_cast<int>(t->sas_ss_flags & SS_FLAG_BITS);
	}
	if (!ss)
		return 0;

	unsigned long ss_sp = reinterpret_cast<unsigned long>(ss->ss_sp);
	size_t ss_size = ss->ss_size;
	unsigned int ss_flags = static_cast<unsigned int>(ss->ss_flags);
	unsigned int ss_mode = ss_flags & ~SS_FLAG_BITS;

	if (unlikely(on_sig_stack(sp)))
		return -EPERM;
	if (unlikely(ss_mode != SS_DISABLE && ss_mode != SS_ONSTACK && ss_mode != 0))
		return -EINVAL;
	if (t->sas_ss_sp == ss_sp && t->sas_ss_size == ss_size && t->sas_ss_flags == ss_flags)
		return 0;
	if (ss_mode == SS_DISABLE) {
		ss_size = 0;
		ss_sp = 0;
	} else if (unlikely(ss_size < min_ss_size)) {
		return -ENOMEM;
	}
	t->sas_ss_sp = ss_sp;
	t->sas_ss_size = ss_size;
	t->sas_ss_flags = ss_flags;
	return 0;
}

/* Sleeps until a signal is pending; the caller's mask decides which. */
void sleep_until_signal(void)
{
	while (!signal_wait_over()) {
		__set_current_state(TASK_INTERRUPTIBLE);
		/* A signal that came in between set the flag before the state
		 * changed back: look once more before sleeping. */
		if (signal_wait_over()) {
			__set_current_state(TASK_RUNNING);
			break;
		}
		schedule();
	}
}

int sigsuspend(sigset_t *set)
{
	current->saved_sigmask = data_race(current->blocked);
	set_current_blocked(set);
	sleep_until_signal();
	set_thread_flag(TIF_RESTORE_SIGMASK);
	return -ERESTARTNOHAND;
}

/* The PID a PID file descriptor or a /proc thread-group directory names. */
struct pid *pidfd_to_pid(const struct file *file)
{
	struct pid *pid = pidfd_pid(file);

	if (!IS_ERR(pid))
		return pid;
	return tgid_pidfd_to_pid(file);
}

/* The caller's active namespace or one of its descendants. */
bool access_pidfd_pidns(struct pid *pid)
{
	struct pid_namespace *active = task_active_pid_ns(current);

	for (struct pid_namespace *p = ns_of_pid(pid); p; p = p->parent) {
		if (p == active)
			return true;
	}
	return false;
}

} // namespace

extern "C" {

long do_no_restart_syscall(struct restart_block *)
{
	return -EINTR;
}

long sys_restart_syscall(void)
{
	struct restart_block *restart = &current->restart_block;

	return restart->fn(restart);
}

int sigprocmask(int how, sigset_t *set, sigset_t *oldset)
{
	struct task_struct *tsk = current;
	sigset_t newset;

	/* The caller's own mask: only it changes it, so it reads it freely. */
	if (oldset)
		*oldset = data_race(tsk->blocked);

	switch (how) {
	case SIG_BLOCK:
		sigorsets(&newset, &tsk->blocked, set);
		break;
	case SIG_UNBLOCK:
		sigandnsets(&newset, &tsk->blocked, set);
		break;
	case SIG_SETMASK:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize)
{
	sigset_t kmask;

	if (!umask)
		return 0;
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&kmask, umask, sizeof(sigset_t)))
		return -EFAULT;

	set_thread_flag(TIF_RESTORE_SIGMASK);
	current->saved_sigmask = data_race(current->blocked);
	set_current_blocked(&kmask);
	return 0;
}

long sys_rt_sigprocmask(int how, sigset_t __user *nset, sigset_t __user *oset, size_t sigsetsize)
{
	sigset_t old_set, new_set;
	int error;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;

	old_set = data_race(current->blocked);
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof(sigset_t)))
			return -EFAULT;
		sigdelsetmask(&new_set, sigmask(SIGKILL) | sigmask(SIGSTOP));
		error = sigprocmask(how, &new_set, nullptr);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(sigset_t)))
		return -EFAULT;
	return 0;
}

long sys_sigprocmask(int how, unsigned long __user *nset, unsigned long __user *oset)
{
	unsigned long old_set = data_race(current->blocked.sig[0]);
	sigset_t new_blocked = data_race(current->blocked);

	if (nset) {
		unsigned long new_set;

		if (copy_from_user(&new_set, nset, sizeof(new_set)))
			return -EFAULT;
		switch (how) {
		case SIG_BLOCK:
			sigaddsetmask(&new_blocked, new_set);
			break;
		case SIG_UNBLOCK:
			sigdelsetmask(&new_blocked, new_set);
			break;
		case SIG_SETMASK:
			new_blocked.sig[0] = new_set;
			break;
		default:
			return -EINVAL;
		}
		set_current_blocked(&new_blocked);
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

long sys_sgetmask(void)
{
	return static_cast<long>(data_race(current->blocked.sig[0]));
}

long sys_ssetmask(int newmask)
{
	int old = static_cast<int>(data_race(current->blocked.sig[0]));
	sigset_t newset;

	siginitset(&newset, static_cast<unsigned long>(newmask));
	sigdelsetmask(&newset, sigmask(SIGKILL) | sigmask(SIGSTOP));
	__set_current_blocked(&newset);
	return old;
}

void do_sigpending(sigset_t *set)
{
	spin_lock_irq(&current->sighand->siglock);
	sigorsets(set, &current->pending.signal, &current->signal->shared_pending.signal);
	spin_unlock_irq(&current->sighand->siglock);

	/* Only blocked signals stay pending. */
	sigandsets(set, &current->blocked, set);
}

long sys_rt_sigpending(sigset_t __user *uset, size_t sigsetsize)
{
	sigset_t set;

	if (sigsetsize > sizeof(sigset_t))
		return -EINVAL;
	do_sigpending(&set);
	if (copy_to_user(uset, &set, sigsetsize))
		return -EFAULT;
	return 0;
}

long sys_sigpending(unsigned long __user *uset)
{
	sigset_t set;

	do_sigpending(&set);
	if (copy_to_user(uset, &set.sig[0], sizeof(set.sig[0])))
		return -EFAULT;
	return 0;
}

void sigaction_compat_abi(struct k_sigaction *, struct k_sigaction *) {}

int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact)
{
	struct task_struct *p = current, *t;
	struct k_sigaction *k;
	sigset_t mask;

	if (!valid_signal(sig) || sig < 1 || (act && sig_kernel_only(sig)))
		return -EINVAL;

	k = &p->sighand->action[sig - 1];

	spin_lock_irq(&p->sighand->siglock);
	if (k->sa.sa_flags & SA_IMMUTABLE) {
		spin_unlock_irq(&p->sighand->siglock);
		return -EINVAL;
	}
	if (oact)
		*oact = *k;

	if (act)
		act->sa.sa_flags &= SA_USER_FLAGS_MASK;
	if (oact)
		oact->sa.sa_flags &= SA_USER_FLAGS_MASK;

	sigaction_compat_abi(act, oact);

	if (act) {
		sigdelsetmask(&act->sa.sa_mask, sigmask(SIGKILL) | sigmask(SIGSTOP));
		*k = *act;
		/* An ignored signal is dropped wherever it waits, blocked or
		 * not: nothing would ever deliver it. */
		if (sig_handler_ignored(k->sa.sa_handler, sig)) {
			sigemptyset(&mask);
			sigaddset(&mask, sig);
			flush_sigqueue_mask(&mask, &p->signal->shared_pending);
			for_each_thread(p, t)
				flush_sigqueue_mask(&mask, &t->pending);
		}
	}
	spin_unlock_irq(&p->sighand->siglock);
	return 0;
}

long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact,
		      size_t sigsetsize)
{
	struct k_sigaction new_sa, old_sa;
	int ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (act && copy_from_user(&new_sa.sa, act, sizeof(new_sa.sa)))
		return -EFAULT;

	ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (ret)
		return ret;
	if (oact && copy_to_user(oact, &old_sa.sa, sizeof(old_sa.sa)))
		return -EFAULT;
	return 0;
}

long sys_sigaltstack(const stack_t __user *uss, stack_t __user *uoss)
{
	stack_t new_ss, old_ss;
	int err;

	if (uss && copy_from_user(&new_ss, uss, sizeof(stack_t)))
		return -EFAULT;
	err = do_sigaltstack(uss ? &new_ss : nullptr, uoss ? &old_ss : nullptr, current_user_sp(),
			     MINSIGSTKSZ);
	if (!err && uoss && copy_to_user(uoss, &old_ss, sizeof(stack_t)))
		err = -EFAULT;
	return err;
}

int restore_altstack(const stack_t __user *uss)
{
	stack_t new_ss;

	if (copy_from_user(&new_ss, uss, sizeof(stack_t)))
		return -EFAULT;
	/* A stack that cannot be set again is simply not restored. */
	(void)do_sigaltstack(&new_ss, nullptr, current_user_sp(), MINSIGSTKSZ);
	return 0;
}

int __save_altstack(stack_t __user *uss, unsigned long)
{
	struct task_struct *t = current;
	stack_t ss;

	ss.ss_sp = reinterpret_cast<void *>(t->sas_ss_sp);
	ss.ss_size = t->sas_ss_size;
	ss.ss_flags = static_cast<int>(t->sas_ss_flags);
	return copy_to_user(uss, &ss, sizeof(ss)) ? -EFAULT : 0;
}

long sys_kill(pid_t pid, int sig)
{
	kernel_siginfo_t info;

	prepare_kill_siginfo(sig, &info, SI_USER);
	return kill_something_info(sig, &info, pid);
}

long sys_tkill(pid_t pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

long sys_tgkill(pid_t tgid, pid_t pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

long sys_rt_sigqueueinfo(pid_t pid, int sig, siginfo_t __user *uinfo)
{
	kernel_siginfo_t info;
	int ret = copy_user_siginfo(&info, sig, uinfo);

	if (unlikely(ret))
		return ret;
	if (forged_code(&info) && task_pid_vnr(current) != pid)
		return -EPERM;

	rcu_read_lock();
	ret = kill_pid_info(sig, &info, find_vpid(pid));
	rcu_read_unlock();
	return ret;
}

long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, siginfo_t __user *uinfo)
{
	kernel_siginfo_t info;
	int ret = copy_user_siginfo(&info, sig, uinfo);

	if (unlikely(ret))
		return ret;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (forged_code(&info) && task_pid_vnr(current) != pid)
		return -EPERM;
	return do_send_specific(tgid, pid, sig, &info);
}

long sys_pidfd_send_signal(int pidfd, int sig, siginfo_t __user *uinfo, unsigned int flags)
{
	kernel_siginfo_t kinfo;
	struct pid *pid;
	int ret;

	if (flags)
		return -EINVAL;

	struct fd f = fdget(static_cast<unsigned int>(pidfd));
	if (!f.file)
		return -EBADF;

	pid = pidfd_to_pid(f.file);
	if (IS_ERR(pid)) {
		ret = static_cast<int>(PTR_ERR(pid));
		goto out;
	}
	ret = -EINVAL;
	if (!access_pidfd_pidns(pid))
		goto out;

	if (uinfo) {
		ret = copy_siginfo_from_user(&kinfo, uinfo);
		if (unlikely(ret))
			goto out;
		ret = -EINVAL;
		if (unlikely(sig != kinfo.si_signo))
			goto out;
		/* Only the target itself may be told a kernel or kill code. */
		ret = -EPERM;
		if (task_pid(current) != pid && forged_code(&kinfo))
			goto out;
	} else {
		prepare_kill_siginfo(sig, &kinfo, SI_USER);
	}
	ret = kill_pid_info(sig, &kinfo, pid);
out:
	fdput(f);
	return ret;
}

int do_sigtimedwait(const sigset_t *which, kernel_siginfo_t *info, const struct timespec64 *ts)
{
	ktime_t *to = nullptr, timeout = KTIME_MAX;
	struct task_struct *tsk = current;
	sigset_t mask = *which;
	enum pid_type type;
	int sig, ret = 0;

	if (ts) {
		if (!timespec64_valid(ts))
			return -EINVAL;
		timeout = timespec64_to_ktime(*ts);
		to = &timeout;
	}

	/* Only the waited-for signals are taken, blocked or not. */
	sigdelsetmask(&mask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	signotset(&mask);

	spin_lock_irq(&tsk->sighand->siglock);
	sig = dequeue_signal(tsk, &mask, info, &type);
	if (!sig && timeout) {
		/* Unblock what is waited for, so that its arrival wakes us;
		 * real_blocked keeps such a signal from counting as ignored. */
		tsk->real_blocked = tsk->blocked;
		sigandsets(&tsk->blocked, &tsk->blocked, &mask);
		recalc_sigpending();
		spin_unlock_irq(&tsk->sighand->siglock);

		__set_current_state(TASK_INTERRUPTIBLE);
		ret = schedule_hrtimeout_range(to, tsk->timer_slack_ns, HRTIMER_MODE_REL);

		spin_lock_irq(&tsk->sighand->siglock);
		__set_task_blocked(tsk, &tsk->real_blocked);
		sigemptyset(&tsk->real_blocked);
		sig = dequeue_signal(tsk, &mask, info, &type);
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	if (sig)
		return sig;
	return ret ? -EINTR : -EAGAIN;
}

} // extern "C"

namespace {

/* Both forms of rt_sigtimedwait once the timeout is read (or absent): the
 * set, the wait and the info. */
template <typename TS>
long rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo, const TS __user *uts,
		     size_t sigsetsize, int (*read_ts)(struct timespec64 *, const TS __user *))
{
	sigset_t these;
	struct timespec64 ts;
	kernel_siginfo_t info;
	long ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	if (uts && read_ts(&ts, uts))
		return -EFAULT;

	ret = do_sigtimedwait(&these, &info, uts ? &ts : nullptr);
	if (ret > 0 && uinfo && copy_siginfo_to_user(uinfo, &info))
		ret = -EFAULT;
	return ret;
}

} // namespace

extern "C" {

long sys_rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo,
			 const struct __kernel_timespec __user *uts, size_t sigsetsize)
{
	return rt_sigtimedwait(uthese, uinfo, uts, sigsetsize, get_timespec64);
}

long sys_rt_sigtimedwait_time32(const sigset_t __user *uthese, siginfo_t __user *uinfo,
				const struct old_timespec32 __user *uts, size_t sigsetsize)
{
	return rt_sigtimedwait(uthese, uinfo, uts, sigsetsize, get_old_timespec32);
}

long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize)
{
	sigset_t newset;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&newset, unewset, sizeof(newset)))
		return -EFAULT;
	return sigsuspend(&newset);
}

long sys_pause(void)
{
	sleep_until_signal();
	return -ERESTARTNOHAND;
}

const char *arch_vma_name(struct vm_area_struct *)
{
	return nullptr;
}

} // extern "C"

/* CALL SITE: register_sysctl_init("kernel", signal_sysctls) for
 * print-fatal-signals and register_sysctl_init("debug", signal_debug_table)
 * for exception-trace once /proc/sys exists; until then the boot option
 * sets the first and the second keeps its default. */
