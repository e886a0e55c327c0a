/*
 * The signal system calls as a program calls them: each case runs on a
 * kernel thread of its own (so its actions, masks and alternate stack are
 * its own) that has adopted an address space with a few user pages for
 * the records the calls read and write.
 */
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/syscalls.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/time_types.h>

#include "task_helpers.h"
#include "user_thread_fixture.h"

namespace {

using namespace user_thread_fixture;

long put_set(unsigned long off, const sigset_t &s)
{
	return copy_to_user(uptr<sigset_t>(off), &s, sizeof(s)) ? -EFAULT : 0;
}

sigset_t get_set(unsigned long off)
{
	sigset_t s;

	sigfillset(&s);
	(void)copy_from_user(&s, uptr<sigset_t>(off), sizeof(s));
	return s;
}

struct sigaction get_action(unsigned long off)
{
	struct sigaction a = {};
	(void)copy_from_user(&a, uptr<struct sigaction>(off), sizeof(a));
	return a;
}

long install_action(int sig, __sighandler_t handler, unsigned int flags = 0, sigset_t mask = {})
{
	struct sigaction a = {.sa_flags = flags, .sa_handler = handler, .sa_mask = mask};

	if (copy_to_user(uptr<struct sigaction>(0x800), &a, sizeof(a)))
		return -EFAULT;
	return sys_rt_sigaction(sig, uptr<struct sigaction>(0x800), nullptr, sizeof(sigset_t));
}

long send_self(int sig)
{
	return sys_tgkill(task_tgid_vnr(current), task_pid_vnr(current), sig);
}

/* ---- actions ---- */

void rt_sigaction_refusals_body(ktest *t, void *)
{
	struct case_ {
		int sig;
		bool act;
		size_t sigsetsize;
		long expect;
	};
	const case_ cases[] = {
		{SIGUSR1, true, 8, -EINVAL},  {SIGUSR1, true, 17, -EINVAL}, {0, true, 16, -EINVAL},
		{129, true, 16, -EINVAL},     {-1, false, 16, -EINVAL},     {SIGKILL, true, 16, -EINVAL},
		{SIGSTOP, true, 16, -EINVAL}, {SIGKILL, false, 16, 0},      {128, true, 16, 0},
	};
	struct sigaction a = {.sa_flags = 0, .sa_handler = FAKE_HANDLER, .sa_mask = {}};

	KASSERT_EQ(t, copy_to_user(uptr<struct sigaction>(0), &a, sizeof(a)), 0ul);
	for (const case_ &c : cases) {
		long r = sys_rt_sigaction(c.sig, c.act ? uptr<struct sigaction>(0) : nullptr,
					  uptr<struct sigaction>(0x100), c.sigsetsize);
		if (r != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "rt_sigaction(%d, %s, %zu) = %ld, expected %ld", c.sig,
				   c.act ? "act" : "null", c.sigsetsize, r, c.expect);
	}
	/* Bad records: nothing is read or written past the range check. */
	KEXPECT_EQ(t, sys_rt_sigaction(SIGUSR1, reinterpret_cast<struct sigaction __user *>(0x7ffffff0), nullptr, 16),
		   -EFAULT);
	KEXPECT_EQ(t, sys_rt_sigaction(SIGUSR1, nullptr, reinterpret_cast<struct sigaction __user *>(0x80000000), 16),
		   -EFAULT);
	install_action(128, SIG_DFL);
}

void rt_sigaction_refuses_bad_signals_and_sizes(ktest *t)
{
	run_user(t, rt_sigaction_refusals_body);
}

void flags_body(ktest *t, void *)
{
	sigset_t mask = set_of(SIGKILL, SIGSTOP, SIGUSR2);

	KASSERT_EQ(t, install_action(SIGUSR1, FAKE_HANDLER, 0xffffffffu, mask), 0);
	KEXPECT_EQ(t, sys_rt_sigaction(SIGUSR1, nullptr, uptr<struct sigaction>(0x100), 16), 0);
	struct sigaction old = get_action(0x100);
	KEXPECT_EQ(t, old.sa_flags, 0xd8010809u);
	KEXPECT_TRUE(t, old.sa_handler == FAKE_HANDLER);
	sigset_t want = set_of(SIGUSR2);
	KEXPECT_MEMEQ(t, &old.sa_mask, &want, sizeof(want));
	/* The old action comes out before the new one goes in. */
	struct sigaction a = {.sa_flags = SA_RESTART, .sa_handler = SIG_DFL, .sa_mask = {}};
	KASSERT_EQ(t, copy_to_user(uptr<struct sigaction>(0), &a, sizeof(a)), 0ul);
	KEXPECT_EQ(t, sys_rt_sigaction(SIGUSR1, uptr<struct sigaction>(0), uptr<struct sigaction>(0x100), 16), 0);
	KEXPECT_TRUE(t, get_action(0x100).sa_handler == FAKE_HANDLER);
	KEXPECT_EQ(t, current->sighand->action[SIGUSR1 - 1].sa.sa_flags, SA_RESTART);
}

void old_action_shows_only_user_flags_and_never_kill_or_stop(ktest *t)
{
	run_user(t, flags_body);
}

void discard_body(ktest *t, void *)
{
	struct case_ {
		int sig;
		__sighandler_t now;
		bool stays;
	};
	const case_ cases[] = {
		{SIGUSR1, SIG_IGN, false}, /* discarded although blocked */
		{SIGCHLD, SIG_DFL, false}, /* ignored by default */
		{SIGTERM, SIG_DFL, true},  /* kills by default: stays */
		{SIGUSR2, FAKE_HANDLER, true},
	};
	sigset_t all = set_of(SIGUSR1, SIGCHLD, SIGTERM, SIGUSR2);

	sigprocmask(SIG_BLOCK, &all, nullptr);
	for (const case_ &c : cases) {
		KEXPECT_EQ(t, install_action(c.sig, FAKE_HANDLER), 0);
		KEXPECT_EQ(t, send_self(c.sig), 0);
		KEXPECT_TRUE(t, sigismember(&current->pending.signal, c.sig));
		KEXPECT_EQ(t, install_action(c.sig, c.now), 0);
		if (sigismember(&current->pending.signal, c.sig) != c.stays)
			ktest_fail(t, __FILE__, __LINE__, "signal %d: pending %d after the change, expected %d", c.sig,
				   !c.stays, c.stays);
	}
}

void ignoring_an_action_discards_its_pending_signal(ktest *t)
{
	run_user(t, discard_body);
}

/* ---- masks and pending sets ---- */

void masks_body(ktest *t, void *)
{
	sigset_t none = {};

	sigprocmask(SIG_SETMASK, &none, nullptr);
	KASSERT_EQ(t, put_set(0, set_of(SIGKILL, SIGSTOP, SIGUSR1)), 0);
	KEXPECT_EQ(t, sys_rt_sigprocmask(SIG_BLOCK, uptr<sigset_t>(0), uptr<sigset_t>(0x100), 16), 0);
	sigset_t want = set_of(SIGUSR1);
	KEXPECT_MEMEQ(t, &current->blocked, &want, sizeof(want));
	sigset_t old = get_set(0x100);
	KEXPECT_MEMEQ(t, &old, &none, sizeof(none));

	/* Refused: neither the mask nor the old-set record changes. */
	KASSERT_EQ(t, put_set(0x100, set_of(SIGHUP)), 0);
	KEXPECT_EQ(t, sys_rt_sigprocmask(4, uptr<sigset_t>(0), uptr<sigset_t>(0x100), 16), -EINVAL);
	KEXPECT_EQ(t, sys_rt_sigprocmask(SIG_BLOCK, uptr<sigset_t>(0), uptr<sigset_t>(0x100), 8), -EINVAL);
	KEXPECT_MEMEQ(t, &current->blocked, &want, sizeof(want));
	sigset_t hup = set_of(SIGHUP);
	old = get_set(0x100);
	KEXPECT_MEMEQ(t, &old, &hup, sizeof(hup));

	/* The old one-word form replaces only the first word. */
	sigset_t rt = set_of(SIGUSR1, 40, 100);
	sigprocmask(SIG_SETMASK, &rt, nullptr);
	unsigned long word = sigmask(SIGHUP);
	KASSERT_EQ(t, copy_to_user(uptr<unsigned long>(0x200), &word, sizeof(word)), 0ul);
	KEXPECT_EQ(t, sys_sigprocmask(SIG_SETMASK, uptr<unsigned long>(0x200), uptr<unsigned long>(0x204)), 0);
	want = set_of(SIGHUP, 40, 100);
	KEXPECT_MEMEQ(t, &current->blocked, &want, sizeof(want));
	KEXPECT_EQ(t, sys_sigprocmask(7, uptr<unsigned long>(0x200), nullptr), -EINVAL);
	KEXPECT_EQ(t, sys_sgetmask(), static_cast<long>(sigmask(SIGHUP)));

	/* ssetmask also unblocks every real-time signal, never SIGKILL. */
	KEXPECT_EQ(t, sys_ssetmask(static_cast<int>(sigmask(SIGKILL) | sigmask(SIGUSR2))),
		   static_cast<long>(sigmask(SIGHUP)));
	want = set_of(SIGUSR2);
	KEXPECT_MEMEQ(t, &current->blocked, &want, sizeof(want));
}

void blocked_set_calls_strip_kill_and_stop_and_refuse_bad_how(ktest *t)
{
	run_user(t, masks_body);
}

void pending_body(ktest *t, void *)
{
	sigset_t block = set_of(SIGUSR1, 33, 70);

	sigprocmask(SIG_SETMASK, &block, nullptr);
	for (int sig : (const int[]){SIGUSR1, 33, 70}) {
		KEXPECT_EQ(t, install_action(sig, FAKE_HANDLER), 0);
		KEXPECT_EQ(t, send_self(sig), 0);
	}
	KEXPECT_EQ(t, sys_rt_sigpending(uptr<sigset_t>(0), 16), 0);
	sigset_t got = get_set(0);
	KEXPECT_MEMEQ(t, &got, &block, sizeof(block));

	/* A short size copies only that many bytes. */
	sigset_t fill;
	memset(&fill, 0xaa, sizeof(fill));
	KASSERT_EQ(t, put_set(0x100, fill), 0);
	KEXPECT_EQ(t, sys_rt_sigpending(uptr<sigset_t>(0x100), 8), 0);
	got = get_set(0x100);
	KEXPECT_EQ(t, got.sig[0], block.sig[0]);
	KEXPECT_EQ(t, got.sig[1], block.sig[1]);
	KEXPECT_EQ(t, got.sig[2], 0xaaaaaaaaul);
	KEXPECT_EQ(t, sys_rt_sigpending(uptr<sigset_t>(0x100), 0), 0);
	KEXPECT_EQ(t, sys_rt_sigpending(uptr<sigset_t>(0x100), 17), -EINVAL);
	KEXPECT_EQ(t, sys_rt_sigpending(reinterpret_cast<sigset_t __user *>(0x7ffffffc), 16), -EFAULT);

	unsigned long word = 0;
	KEXPECT_EQ(t, sys_sigpending(uptr<unsigned long>(0x200)), 0);
	(void)copy_from_user(&word, uptr<unsigned long>(0x200), sizeof(word));
	KEXPECT_EQ(t, word, sigmask(SIGUSR1));

	/* Unblocked, a pending signal is no longer reported. */
	sigset_t usr1 = set_of(SIGUSR1);
	sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
	KEXPECT_EQ(t, sys_sigpending(uptr<unsigned long>(0x200)), 0);
	(void)copy_from_user(&word, uptr<unsigned long>(0x200), sizeof(word));
	KEXPECT_EQ(t, word, 0ul);
}

void pending_calls_report_blocked_pending_signals(ktest *t)
{
	run_user(t, pending_body);
}

/* ---- the alternate stack ---- */

void altstack_body(ktest *t, void *)
{
	struct pt_regs *regs = task_pt_regs(current);
	unsigned long saved_sp = regs->regs[29];
	struct case_ {
		unsigned long sp;
		u32 size;
		int flags;
		long expect;
	};
	const case_ cases[] = {
		{0x10000, 2047, 0, -ENOMEM},
		{0x10000, 2048, 0, 0},
		{0x10000, 2048, 3, -EINVAL},
		{0x10000, 4096, static_cast<int>(SS_DISARM_ON_ENTRY | SS_ONSTACK), 0},
		{0x10000, 0, SS_DISABLE, 0},
		{0x20000, 8192, 0, 0},
	};

	regs->regs[29] = 0x7fff0000;
	for (const case_ &c : cases) {
		stack_t ss = {.ss_sp = reinterpret_cast<void *>(c.sp), .ss_size = c.size, .ss_flags = c.flags};
		KASSERT_EQ(t, copy_to_user(uptr<stack_t>(0), &ss, sizeof(ss)), 0ul);
		long r = sys_sigaltstack(uptr<stack_t>(0), nullptr);
		if (r != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "sigaltstack(%#lx, %u, %#x) = %ld, expected %ld", c.sp, c.size,
				   c.flags, r, c.expect);
	}

	/* Running on it: it can be read, with SS_ONSTACK, but not changed. */
	regs->regs[29] = 0x20000 + 8192;
	KEXPECT_EQ(t, sys_sigaltstack(nullptr, uptr<stack_t>(0x100)), 0);
	stack_t old = {};
	(void)copy_from_user(&old, uptr<stack_t>(0x100), sizeof(old));
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(old.ss_sp), 0x20000ul);
	KEXPECT_EQ(t, old.ss_size, 8192u);
	KEXPECT_EQ(t, old.ss_flags, SS_ONSTACK);
	KEXPECT_EQ(t, sys_sigaltstack(uptr<stack_t>(0), nullptr), -EPERM);
	/* Its base itself is not on it. */
	regs->regs[29] = 0x20000;
	KEXPECT_EQ(t, sys_sigaltstack(nullptr, uptr<stack_t>(0x100)), 0);
	(void)copy_from_user(&old, uptr<stack_t>(0x100), sizeof(old));
	KEXPECT_EQ(t, old.ss_flags, 0);

	/* Disarmed on entry, a stack never counts as in use. */
	stack_t disarm = {.ss_sp = reinterpret_cast<void *>(0x20000), .ss_size = 8192,
			  .ss_flags = static_cast<int>(SS_DISARM_ON_ENTRY)};
	KASSERT_EQ(t, copy_to_user(uptr<stack_t>(0), &disarm, sizeof(disarm)), 0ul);
	KEXPECT_EQ(t, sys_sigaltstack(uptr<stack_t>(0), nullptr), 0);
	regs->regs[29] = 0x20000 + 100;
	KEXPECT_EQ(t, sys_sigaltstack(nullptr, uptr<stack_t>(0x100)), 0);
	(void)copy_from_user(&old, uptr<stack_t>(0x100), sizeof(old));
	KEXPECT_EQ(t, static_cast<u32>(old.ss_flags), SS_DISARM_ON_ENTRY);

	KEXPECT_EQ(t, sys_sigaltstack(reinterpret_cast<stack_t __user *>(0x7ffffffc), nullptr), -EFAULT);
	regs->regs[29] = saved_sp;
}

void sigaltstack_checks_size_mode_and_use(ktest *t)
{
	run_user(t, altstack_body);
}

/* ---- sending ---- */

struct target {
	struct completion go;
};

int idle_target_fn(void *data)
{
	auto *tg = static_cast<target *>(data);

	wait_for_completion(&tg->go);
	return 0;
}

void send_body(ktest *t, void *arg)
{
	pid_t other = *static_cast<pid_t *>(arg);
	pid_t self = task_pid_vnr(current);
	pid_t tgid = task_tgid_vnr(current);
	struct case_ {
		const char *what;
		long got;
		long expect;
	};

	KEXPECT_EQ(t, install_action(SIGUSR1, FAKE_HANDLER), 0);
	const case_ cases[] = {
		{"kill(INT_MIN)", sys_kill(INT_MIN, SIGUSR1), -ESRCH},
		{"kill(self, 0)", sys_kill(self, 0), 0},
		{"kill(no such pid)", sys_kill(PID_MAX_LIMIT + 1, 0), -ESRCH},
		{"kill(no such group)", sys_kill(-(PID_MAX_LIMIT + 1), 0), -ESRCH},
		{"kill(-1, 0)", sys_kill(-1, 0), 0},
		{"kill(self, 129)", sys_kill(self, 129), -EINVAL},
		{"tkill(0)", sys_tkill(0, SIGUSR1), -EINVAL},
		{"tkill(self, 0)", sys_tkill(self, 0), 0},
		{"tgkill(0, self)", sys_tgkill(0, self, SIGUSR1), -EINVAL},
		{"tgkill(tgid, -1)", sys_tgkill(tgid, -1, SIGUSR1), -EINVAL},
		{"tgkill(other's group, self)", sys_tgkill(other, self, 0), -ESRCH},
		{"tgkill(tgid, self)", sys_tgkill(tgid, self, 0), 0},
		{"pidfd_send_signal flags", sys_pidfd_send_signal(0, SIGUSR1, nullptr, 1), -EINVAL},
		{"pidfd_send_signal no descriptor", sys_pidfd_send_signal(1000, SIGUSR1, nullptr, 0), -EBADF},
		{"restart_syscall", sys_restart_syscall(), -EINTR},
	};
	for (const case_ &c : cases) {
		if (c.got != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "%s = %ld, expected %ld", c.what, c.got, c.expect);
	}
}

/* Runs body with the PID of another thread, which lives until it is done. */
void with_other_thread(ktest *t, void (*body)(ktest *, void *))
{
	target tg;
	init_completion(&tg.go);
	struct task_struct *k = kthread_run(idle_target_fn, &tg, "ktest_target");
	KASSERT_TRUE(t, !IS_ERR(k));
	get_task_struct(k);
	pid_t other = task_pid_vnr(k);
	run_user(t, body, &other);
	complete(&tg.go);
	/* tg lives on this stack: the thread must be gone before it is. */
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(k));
	put_task_struct(k);
}

void send_calls_check_their_targets(ktest *t)
{
	with_other_thread(t, send_body);
}

long queue_info(pid_t tgid, pid_t pid, int sig, int code, int value)
{
	siginfo_t info = {};
	info.si_signo = sig;
	info.si_code = code;
	info.si_int = value;
	if (copy_to_user(uptr<siginfo_t>(0x400), &info, sizeof(info)))
		return -EFAULT;
	if (tgid)
		return sys_rt_tgsigqueueinfo(tgid, pid, sig, uptr<siginfo_t>(0x400));
	return sys_rt_sigqueueinfo(pid, sig, uptr<siginfo_t>(0x400));
}

void queue_body(ktest *t, void *arg)
{
	pid_t other = *static_cast<pid_t *>(arg);
	pid_t self = task_pid_vnr(current);
	pid_t tgid = task_tgid_vnr(current);
	struct case_ {
		pid_t tgid, pid;
		int code;
		long expect;
	};
	/* Only the caller itself may be sent a code of the kernel, kill or
	 * tkill; the target's own signal 0 only checks. */
	const case_ cases[] = {
		{0, other, SI_USER, -EPERM},    {0, other, SI_KERNEL, -EPERM}, {0, other, SI_TKILL, -EPERM},
		{0, other, SI_QUEUE, 0},        {0, self, SI_USER, 0},         {0, self, SI_QUEUE, 0},
		{other, other, SI_USER, -EPERM}, {tgid, self, SI_TKILL, 0},    {0, self, SI_QUEUE, 0},
		{-1, self, SI_QUEUE, -EINVAL},  {tgid, 0, SI_QUEUE, -EINVAL},
	};
	sigset_t rt = set_of(40);

	sigprocmask(SIG_BLOCK, &rt, nullptr);
	KEXPECT_EQ(t, install_action(40, FAKE_HANDLER), 0);
	for (const case_ &c : cases) {
		int sig = c.pid == self ? 40 : 0;
		long r = queue_info(c.tgid, c.pid, sig, c.code, 7);
		if (r != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "sigqueueinfo(%d, %d, code %d) = %ld, expected %ld", c.tgid,
				   c.pid, c.code, r, c.expect);
	}
	/* Each accepted real-time instance is queued with its own info (to
	 * the process or to the thread); the signal number in the record is
	 * the call's. */
	int n = 0;
	struct sigqueue *q;
	for (struct sigpending *p : (struct sigpending *const[]){&current->pending, &current->signal->shared_pending}) {
		list_for_each_entry(q, &p->list, list) {
			KEXPECT_EQ(t, q->info.si_signo, 40);
			KEXPECT_EQ(t, q->info.si_int, 7);
			n++;
		}
	}
	KEXPECT_EQ(t, n, 4);
	KEXPECT_EQ(t, queue_info(0, self, 40, SI_QUEUE, 1) == 0, true);
	KEXPECT_EQ(t, sys_rt_sigqueueinfo(self, 40, reinterpret_cast<siginfo_t __user *>(0x7fffff90)), -EFAULT);
}

void sigqueueinfo_refuses_forged_codes_for_others(ktest *t)
{
	with_other_thread(t, queue_body);
}

/* ---- waiting ---- */

long timedwait(const sigset_t &set, s64 sec, s64 nsec, bool timeout = true)
{
	struct __kernel_timespec ts = {.tv_sec = sec, .tv_nsec = nsec};

	if (put_set(0, set) || copy_to_user(uptr<struct __kernel_timespec>(0x100), &ts, sizeof(ts)))
		return -EFAULT;
	return sys_rt_sigtimedwait(uptr<sigset_t>(0), uptr<siginfo_t>(0x200),
				   timeout ? uptr<struct __kernel_timespec>(0x100) : nullptr, 16);
}

void timedwait_body(ktest *t, void *)
{
	sigset_t usr = set_of(SIGUSR1, SIGUSR2);
	sigset_t usr2 = set_of(SIGUSR2);

	sigprocmask(SIG_BLOCK, &usr, nullptr);
	KEXPECT_EQ(t, install_action(SIGUSR1, FAKE_HANDLER), 0);
	KEXPECT_EQ(t, install_action(SIGUSR2, FAKE_HANDLER), 0);

	KEXPECT_EQ(t, timedwait(usr, 0, 0), -EAGAIN);
	KEXPECT_EQ(t, timedwait(usr, 0, 1000000000), -EINVAL);
	KEXPECT_EQ(t, timedwait(usr, -1, 0), -EINVAL);
	KEXPECT_EQ(t, timedwait(usr, 0, -1), -EINVAL);
	/* The nanoseconds' upper word is padding. */
	KEXPECT_EQ(t, timedwait(usr, 0, 0x100000000ll), -EAGAIN);
	KEXPECT_EQ(t, sys_rt_sigtimedwait(uptr<sigset_t>(0), nullptr, nullptr, 8), -EINVAL);

	/* A short sleep runs out. */
	KEXPECT_EQ(t, timedwait(usr, 0, 2000000), -EAGAIN);

	/* Only waited-for signals are taken; the mask is as it was. */
	KEXPECT_EQ(t, send_self(SIGUSR1), 0);
	KEXPECT_EQ(t, timedwait(usr2, 0, 0), -EAGAIN);
	KEXPECT_EQ(t, timedwait(usr, 0, 0), SIGUSR1);
	siginfo_t info = {};
	(void)copy_from_user(&info, uptr<siginfo_t>(0x200), sizeof(info));
	KEXPECT_EQ(t, info.si_signo, SIGUSR1);
	KEXPECT_EQ(t, info.si_code, SI_TKILL);
	KEXPECT_EQ(t, info.si_pid, task_tgid_vnr(current));
	KEXPECT_FALSE(t, sigismember(&current->pending.signal, SIGUSR1));
	KEXPECT_MEMEQ(t, &current->blocked, &usr, sizeof(usr));
	KEXPECT_TRUE(t, sigisemptyset(&current->real_blocked));

	/* The 32-bit form reads 32-bit seconds and nanoseconds. */
	KEXPECT_EQ(t, send_self(SIGUSR2), 0);
	struct old_timespec32 ts32 = {.tv_sec = 0, .tv_nsec = 1000};
	KASSERT_EQ(t, copy_to_user(uptr<struct old_timespec32>(0x300), &ts32, sizeof(ts32)), 0ul);
	KEXPECT_EQ(t, sys_rt_sigtimedwait_time32(uptr<sigset_t>(0), nullptr, uptr<struct old_timespec32>(0x300), 16),
		   SIGUSR2);
	ts32.tv_nsec = 1000000000;
	KASSERT_EQ(t, copy_to_user(uptr<struct old_timespec32>(0x300), &ts32, sizeof(ts32)), 0ul);
	KEXPECT_EQ(t, sys_rt_sigtimedwait_time32(uptr<sigset_t>(0), nullptr, uptr<struct old_timespec32>(0x300), 16),
		   -EINVAL);
}

void sigtimedwait_takes_only_waited_signals_and_times_out(ktest *t)
{
	run_user(t, timedwait_body);
}

/* A thread that waits, and one that wakes it with a signal. */
struct wake_arg {
	long res;
	sigset_t blocked_in_sleep;
	sigset_t saved;
	bool restore_flag;
	int mode; /* 0 sigsuspend, 1 pause, 2 sigtimedwait without timeout */
	volatile bool asleep;
};

void waiter_body(ktest *t, void *arg)
{
	auto *w = static_cast<wake_arg *>(arg);
	sigset_t start = set_of(SIGUSR1, SIGHUP);

	sigprocmask(SIG_SETMASK, &start, nullptr);
	KEXPECT_EQ(t, install_action(SIGUSR1, FAKE_HANDLER), 0);
	WRITE_ONCE(w->asleep, true);
	switch (w->mode) {
	case 0: {
		/* The temporary mask lets SIGUSR1 in and blocks SIGUSR2. */
		KEXPECT_EQ(t, put_set(0, set_of(SIGUSR2, SIGKILL)), 0);
		w->res = sys_rt_sigsuspend(uptr<sigset_t>(0), 16);
		break;
	}
	case 1: {
		sigset_t usr1 = set_of(SIGUSR1);
		sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
		w->res = sys_pause();
		break;
	}
	default:
		w->res = timedwait(set_of(SIGUSR1), 0, 0, false);
		break;
	}
	w->blocked_in_sleep = data_race(current->blocked);
	w->saved = current->saved_sigmask;
	w->restore_flag = test_thread_flag(TIF_RESTORE_SIGMASK);
}

void sleepers_wake_for_a_signal(ktest *t)
{
	struct case_ {
		int mode;
		long res;
		bool restore;
	};
	const case_ cases[] = {
		{0, -ERESTARTNOHAND, true},
		{1, -ERESTARTNOHAND, false},
		{2, SIGUSR1, false},
	};

	for (const case_ &c : cases) {
		wake_arg w = {};
		user_thread u;
		w.mode = c.mode;
		KASSERT_TRUE(t, start_user_thread(t, &u, waiter_body, &w));
		/* Until it sleeps interruptibly; then the signal wakes it. */
		while (!READ_ONCE(w.asleep))
			schedule();
		KEXPECT_TRUE(t, ktest_tasks::wait_until_sleeping(u.task, TASK_INTERRUPTIBLE));
		KEXPECT_EQ(t, send_sig(SIGUSR1, u.task, 0), 0);
		finish(&u);
		KEXPECT_EQ(t, w.res, c.res);
		KEXPECT_EQ(t, w.restore_flag, c.restore);
		if (c.mode == 0) {
			sigset_t temp = set_of(SIGUSR2);
			sigset_t start = set_of(SIGUSR1, SIGHUP);
			KEXPECT_MEMEQ(t, &w.blocked_in_sleep, &temp, sizeof(temp));
			KEXPECT_MEMEQ(t, &w.saved, &start, sizeof(start));
		}
	}
}

const ktest_case cases[] = {
	KTEST_CASE(rt_sigaction_refuses_bad_signals_and_sizes),
	KTEST_CASE(old_action_shows_only_user_flags_and_never_kill_or_stop),
	KTEST_CASE(ignoring_an_action_discards_its_pending_signal),
	KTEST_CASE(blocked_set_calls_strip_kill_and_stop_and_refuse_bad_how),
	KTEST_CASE(pending_calls_report_blocked_pending_signals),
	KTEST_CASE(sigaltstack_checks_size_mode_and_use),
	KTEST_CASE(send_calls_check_their_targets),
	KTEST_CASE(sigqueueinfo_refuses_forged_codes_for_others),
	KTEST_CASE(sigtimedwait_takes_only_waited_signals_and_times_out),
	KTEST_CASE(sleepers_wake_for_a_signal),
	{},
};

} // namespace

KTEST_SUITE(signal_calls, KTEST_LATE, cases);
