/*
 * Signals: set operations, the classes of signal numbers, and the
 * generation, sending and dequeueing interfaces.
 */
#pragma once

#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/pid_types.h>
#include <vorix/signal_types.h>
#include <vorix/string.h>

struct task_struct;
struct pid;
struct cred;

/* ---- sets ---- */

static inline int valid_signal(unsigned long sig)
{
	return sig <= _NSIG;
}

static inline void sigaddset(sigset_t *set, int sig)
{
	unsigned long s = sig - 1;

	set->sig[s / _NSIG_BPW] |= 1UL << (s % _NSIG_BPW);
}

static inline void sigdelset(sigset_t *set, int sig)
{
	unsigned long s = sig - 1;

	set->sig[s / _NSIG_BPW] &= ~(1UL << (s % _NSIG_BPW));
}

static inline int sigismember(const sigset_t *set, int sig)
{
	unsigned long s = sig - 1;

	return 1 & (set->sig[s / _NSIG_BPW] >> (s % _NSIG_BPW));
}

static inline bool sigisemptyset(const sigset_t *set)
{
	return !(set->sig[0] | set->sig[1] | set->sig[2] | set->sig[3]);
}

static inline bool sigequalsets(const sigset_t *a, const sigset_t *b)
{
	return a->sig[0] == b->sig[0] && a->sig[1] == b->sig[1] && a->sig[2] == b->sig[2] &&
	       a->sig[3] == b->sig[3];
}

static inline void sigorsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	for (int i = 0; i < _NSIG_WORDS; i++)
		r->sig[i] = a->sig[i] | b->sig[i];
}

static inline void sigandsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	for (int i = 0; i < _NSIG_WORDS; i++)
		r->sig[i] = a->sig[i] & b->sig[i];
}

static inline void sigandnsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	for (int i = 0; i < _NSIG_WORDS; i++)
		r->sig[i] = a->sig[i] & ~b->sig[i];
}

static inline void signotset(sigset_t *set)
{
	for (int i = 0; i < _NSIG_WORDS; i++)
		set->sig[i] = ~set->sig[i];
}

static inline void sigemptyset(sigset_t *set)
{
	for (int i = 0; i < _NSIG_WORDS; i++)
		set->sig[i] = 0;
}

static inline void sigfillset(sigset_t *set)
{
	for (int i = 0; i < _NSIG_WORDS; i++)
		set->sig[i] = ~0UL;
}

/* Masks over the first word only (signals 1 to 32). */
static inline void sigaddsetmask(sigset_t *set, unsigned long mask) { set->sig[0] |= mask; }
static inline void sigdelsetmask(sigset_t *set, unsigned long mask) { set->sig[0] &= ~mask; }
static inline int sigtestsetmask(const sigset_t *set, unsigned long mask) { return (set->sig[0] & mask) != 0; }

static inline void siginitset(sigset_t *set, unsigned long mask)
{
	sigemptyset(set);
	set->sig[0] = mask;
}

static inline void siginitsetinv(sigset_t *set, unsigned long mask)
{
	sigfillset(set);
	set->sig[0] = ~mask;
}

static inline void init_sigpending(struct sigpending *sig)
{
	sigemptyset(&sig->signal);
	INIT_LIST_HEAD(&sig->list);
}

static inline void clear_siginfo(kernel_siginfo_t *info)
{
	memset(info, 0, sizeof(*info));
}

/* ---- classes of the classic signals ---- */

#define sigmask(sig) (1UL << ((sig) - 1))

#define SIG_KERNEL_ONLY_MASK (sigmask(SIGKILL) | sigmask(SIGSTOP))
#define SIG_KERNEL_STOP_MASK (sigmask(SIGSTOP) | sigmask(SIGTSTP) | sigmask(SIGTTIN) | sigmask(SIGTTOU))
#define SIG_KERNEL_COREDUMP_MASK                                                          \
	(sigmask(SIGQUIT) | sigmask(SIGILL) | sigmask(SIGTRAP) | sigmask(SIGABRT) |         \
	 sigmask(SIGFPE) | sigmask(SIGSEGV) | sigmask(SIGBUS) | sigmask(SIGSYS) |           \
	 sigmask(SIGXCPU) | sigmask(SIGXFSZ) | sigmask(SIGEMT))
#define SIG_KERNEL_IGNORE_MASK \
	(sigmask(SIGCONT) | sigmask(SIGCHLD) | sigmask(SIGWINCH) | sigmask(SIGURG))
/* Delivered before any other pending signal. */
#define SYNCHRONOUS_MASK                                                          \
	(sigmask(SIGSEGV) | sigmask(SIGBUS) | sigmask(SIGILL) | sigmask(SIGTRAP) | \
	 sigmask(SIGFPE) | sigmask(SIGSYS))

static inline bool siginmask(int sig, unsigned long mask)
{
	return sig < SIGRTMIN && (sigmask(sig) & mask);
}

static inline bool sig_kernel_only(int sig) { return siginmask(sig, SIG_KERNEL_ONLY_MASK); }
static inline bool sig_kernel_coredump(int sig) { return siginmask(sig, SIG_KERNEL_COREDUMP_MASK); }
static inline bool sig_kernel_ignore(int sig) { return siginmask(sig, SIG_KERNEL_IGNORE_MASK); }
static inline bool sig_kernel_stop(int sig) { return siginmask(sig, SIG_KERNEL_STOP_MASK); }
static inline bool sig_specific_sicodes(int sig)
{
	return siginmask(sig, sigmask(SIGILL) | sigmask(SIGFPE) | sigmask(SIGSEGV) |
				      sigmask(SIGBUS) | sigmask(SIGTRAP) | sigmask(SIGCHLD) |
				      sigmask(SIGPOLL) | sigmask(SIGSYS) | sigmask(SIGEMT));
}

/* Handler markers of kernel threads: the thread takes the signal itself;
 * with the second only when the signal is forced. */
#define SIG_KTHREAD        (reinterpret_cast<__sighandler_t>(2))
#define SIG_KTHREAD_KERNEL (reinterpret_cast<__sighandler_t>(3))

/* ---- siginfo layouts ---- */

enum siginfo_layout {
	SIL_KILL,
	SIL_TIMER,
	SIL_POLL,
	SIL_FAULT,
	SIL_FAULT_TRAPNO,
	SIL_FAULT_MCEERR,
	SIL_FAULT_BNDERR,
	SIL_FAULT_PKUERR,
	SIL_FAULT_PERF_EVENT,
	SIL_CHLD,
	SIL_RT,
	SIL_SYS,
};

EXTERN_C enum siginfo_layout siginfo_layout(unsigned sig, int si_code);

/* How a forced signal treats the target's handler. */
enum sig_handler {
	HANDLER_CURRENT, /* keep a handler the task installed */
	HANDLER_SIG_DFL, /* reset to the default action */
	HANDLER_EXIT,    /* reset, and lock the action so the group dies */
};

/* Outcome of a generation (the signal_generate event's result). */
enum trace_sig_result {
	TRACE_SIGNAL_DELIVERED,
	TRACE_SIGNAL_IGNORED,
	TRACE_SIGNAL_ALREADY_PENDING,
	TRACE_SIGNAL_OVERFLOW_FAIL,
	TRACE_SIGNAL_LOSE_INFO,
};

/* ---- generation (caller holds t->sighand->siglock for the _locked ones) ---- */

EXTERN_C int __send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
				  enum pid_type type, bool force);
EXTERN_C int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
				enum pid_type type);
EXTERN_C int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p,
			      enum pid_type type);
EXTERN_C void flush_sigqueue(struct sigpending *queue);
EXTERN_C void flush_signals(struct task_struct *t);
EXTERN_C void flush_itimer_signals(void);
EXTERN_C void ignore_signals(struct task_struct *t);
EXTERN_C void flush_signal_handlers(struct task_struct *t, int force_default);
EXTERN_C bool unhandled_signal(struct task_struct *tsk, int sig);
/* Non-zero: the processor port reports fatal faults of programs that
 * have no handler for them (debug.exception-trace). */
EXTERN_C int show_unhandled_signals;
EXTERN_C void kernel_sigaction(int sig, __sighandler_t action);
EXTERN_C void signals_init(void);

/* Kernel threads choose which signals they take. */
static inline void allow_signal(int sig)
{
	/* Any handler other than SIG_DFL and SIG_IGN: the thread dequeues the
	 * signal itself. */
	kernel_sigaction(sig, SIG_KTHREAD);
}

static inline void allow_kernel_signal(int sig)
{
	/* Only a forced (kernel) signal gets through. */
	kernel_sigaction(sig, SIG_KTHREAD_KERNEL);
}

static inline void disallow_signal(int sig)
{
	kernel_sigaction(sig, SIG_IGN);
}

/* ---- senders ---- */

EXTERN_C int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p,
				 enum pid_type type);
EXTERN_C int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t);
EXTERN_C int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p);
EXTERN_C int send_sig(int sig, struct task_struct *p, int priv);
EXTERN_C int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t);
EXTERN_C int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno,
				   struct task_struct *t);
EXTERN_C int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t);
EXTERN_C int send_sig_perf(void __user *addr, u32 type, u64 sig_data);
EXTERN_C int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid);
EXTERN_C int kill_pid(struct pid *pid, int sig, int priv);
EXTERN_C int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp);
EXTERN_C int kill_pgrp(struct pid *pid, int sig, int priv);
EXTERN_C int do_send_specific(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info);
EXTERN_C int kill_pid_usb_asyncio(int sig, int errno_val, sigval_t addr, struct pid *pid,
				  const struct cred *cred);

EXTERN_C int force_sig_info_to_task(struct kernel_siginfo *info, struct task_struct *t,
				    enum sig_handler handler);
EXTERN_C int force_sig_info(struct kernel_siginfo *info);
EXTERN_C void force_sig(int sig);
EXTERN_C void force_fatal_sig(int sig);
EXTERN_C void force_exit_sig(int sig);
EXTERN_C void force_sigsegv(int sig);
EXTERN_C int force_sig_fault(int sig, int code, void __user *addr);
EXTERN_C int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t);
EXTERN_C int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno);
EXTERN_C int force_sig_mceerr(int code, void __user *addr, short lsb);
EXTERN_C int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper);
EXTERN_C int force_sig_pkuerr(void __user *addr, u32 pkey);
EXTERN_C int force_sig_ptrace_errno_trap(int errno_val, void __user *addr);
EXTERN_C void force_sig_seccomp(int syscall, int reason, bool force_coredump);

/* POSIX-timer entries. */
[[nodiscard]] EXTERN_C struct sigqueue *sigqueue_alloc(void);
EXTERN_C void sigqueue_free(struct sigqueue *q);
EXTERN_C int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type);

/* ---- dequeueing and delivery ---- */

EXTERN_C int dequeue_signal(struct task_struct *tsk, sigset_t *mask, kernel_siginfo_t *info,
			    enum pid_type *type);
EXTERN_C int next_signal(struct sigpending *pending, sigset_t *mask);
EXTERN_C bool get_signal(struct ksignal *ksig);
EXTERN_C void signal_setup_done(int failed, struct ksignal *ksig, int stepping);
EXTERN_C void exit_signals(struct task_struct *tsk);
EXTERN_C int zap_other_threads(struct task_struct *p);
EXTERN_C void set_current_blocked(sigset_t *newset);
EXTERN_C void __set_current_blocked(const sigset_t *newset);

/* Changes the blocked set (SIG_BLOCK, SIG_UNBLOCK, SIG_SETMASK); the old
 * one goes to oldset first. SIGKILL and SIGSTOP are the caller's. */
EXTERN_C int sigprocmask(int how, sigset_t *set, sigset_t *oldset);
/* The temporary mask of ppoll, pselect and the like, restored on the way
 * back to user mode. */
[[nodiscard]] EXTERN_C int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize);
/* Pending and blocked signals of the thread and its group. */
EXTERN_C void do_sigpending(sigset_t *set);
EXTERN_C int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact);
struct timespec64;
/* Waits for a signal of `which`; no timeout waits for ever. */
EXTERN_C int do_sigtimedwait(const sigset_t *which, kernel_siginfo_t *info, const struct timespec64 *ts);
/* The alternate stack records of the signal frames. */
EXTERN_C int restore_altstack(const stack_t __user *uss);
EXTERN_C int __save_altstack(stack_t __user *uss, unsigned long sp);

/* A kernel thread takes the next signal it allowed. */
EXTERN_C int kernel_dequeue_signal(void);

/* ---- user copies of siginfo ---- */

EXTERN_C int copy_siginfo_to_user(siginfo_t __user *to, const kernel_siginfo_t *from);
EXTERN_C int copy_siginfo_from_user(kernel_siginfo_t *to, const siginfo_t __user *from);

/* Set on the command line ("print-fatal-signals=") and by sysctl. */
EXTERN_C int print_fatal_signals;
/* Whether the fault handlers report a fatal unhandled fault. */
EXTERN_C int show_unhandled_signals;
