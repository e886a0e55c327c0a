/*
 * Signals as a program sees them: handlers return through the vDSO's
 * trampolines ("li v0,4193; syscall" after a handler with siginfo, "li
 * v0,4119; syscall" after a plain one); a signal that ssetmask unblocks
 * runs its handler without touching the call's result; wait4 restarts
 * under SA_RESTART and otherwise fails with EINTR; nanosleep reports the
 * time it had left; a timer without a sigevent sends SIGALRM with its id.
 * The handlers return through the trampolines in a child made by fork,
 * vfork or clone without exec, and in a second thread, as well.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap.h"

#define NR_sgetmask 4068
#define NR_ssetmask 4069

/* The trampolines' two instructions. */
#define INSN_LI_V0(n) (0x24020000u | (n)) /* addiu $2, $0, n */
#define INSN_SYSCALL 0x0000000cu

static volatile sig_atomic_t hits;
static volatile int last_sig, last_code, last_value, last_timerid, last_overrun;
static volatile uintptr_t return_to;

static void plain_handler(int sig)
{
	return_to = (uintptr_t)__builtin_return_address(0);
	last_sig = sig;
	hits++;
}

/* The timer whose overrun count the handler reads, and what it read. */
static timer_t overrun_timer;
static volatile int handler_overrun;

/* Records the first signal it takes. */
static void info_handler(int sig, siginfo_t *si, void *uc)
{
	(void)uc;
	if (!hits++) {
		return_to = (uintptr_t)__builtin_return_address(0);
		last_sig = sig;
		last_code = si->si_code;
		last_value = si->si_value.sival_int;
		last_timerid = si->si_timerid;
		last_overrun = si->si_overrun;
		/* Before the re-armed timer can signal again: the handler
		 * runs with SIGALRM blocked. */
		if (overrun_timer)
			handler_overrun = timer_getoverrun(overrun_timer);
	}
}

static int set_handler(int sig, int siginfo, int flags)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	if (siginfo)
		sa.sa_sigaction = info_handler;
	else
		sa.sa_handler = plain_handler;
	sa.sa_flags = flags | (siginfo ? SA_SIGINFO : 0);
	sigemptyset(&sa.sa_mask);
	return sigaction(sig, &sa, NULL);
}

static void reset(void)
{
	hits = 0;
	last_sig = last_code = last_value = last_timerid = last_overrun = -1;
	return_to = 0;
}

/* Where a handler returned to: the trampoline of that call, in the vDSO. */
static void trampolines(void)
{
	const uintptr_t vdso = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
	struct {
		int siginfo;
		unsigned int nr;
		const char *what;
	} cases[] = {
		{0, 4119, "a plain handler returns through sigreturn"},
		{1, 4193, "a siginfo handler returns through rt_sigreturn"},
	};

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		reset();
		int ok = set_handler(SIGUSR1, cases[i].siginfo, 0) == 0 && kill(getpid(), SIGUSR1) == 0;
		const uint32_t *insn = (const uint32_t *)return_to;
		ok = ok && hits == 1 && last_sig == SIGUSR1 && vdso && return_to >= vdso &&
		     return_to < vdso + 2 * 4096 && insn[0] == INSN_LI_V0(cases[i].nr) && insn[1] == INSN_SYSCALL;
		if (!tap_ok(ok, "%s", cases[i].what))
			tap_diag("  hits %d, returned to %#lx (vDSO at %#lx): %08x %08x", (int)hits,
				 (unsigned long)return_to, (unsigned long)vdso, insn ? insn[0] : 0u,
				 insn ? insn[1] : 0u);
	}

	/* Both frames restore what the interrupted code had: a value kept
	 * in a callee-saved register across a handled signal survives. */
	register long kept __asm__("$16") = 0x5a5a1234;
	reset();
	__asm__ __volatile__("" : "+r"(kept));
	kill(getpid(), SIGUSR1);
	__asm__ __volatile__("" : "+r"(kept));
	tap_ok(kept == 0x5a5a1234 && hits == 1, "registers survive the handler and its return");
}

/* SIGUSR1 sent to the running task came back through its trampoline:
 * 0, else what went wrong. */
static int handled_through_trampoline(int siginfo)
{
	const uintptr_t vdso = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
	const unsigned int nr = siginfo ? 4193 : 4119;

	reset();
	/* By thread id: in a child made by a bare clone the C library's
	 * cached id is still the parent's. */
	if (syscall(SYS_tkill, (long)syscall(SYS_gettid), SIGUSR1))
		return 2;
	if (hits != 1 || last_sig != SIGUSR1)
		return 3;
	if (!vdso || return_to < vdso || return_to >= vdso + 2 * 4096)
		return 4;
	const uint32_t *insn = (const uint32_t *)return_to;
	return insn[0] == INSN_LI_V0(nr) && insn[1] == INSN_SYSCALL ? 0 : 5;
}

static int thread_siginfo;

/* Ends its process with the result. */
static void *thread_takes_signal(void *arg)
{
	(void)arg;
	_exit(handled_through_trampoline(thread_siginfo));
}

enum task_kind { BY_FORK, BY_VFORK, BY_CLONE, BY_THREAD };

/* Takes the signal in a new task of that kind: its result, or the child's
 * wait status when it did not exit. */
static int signal_in(enum task_kind kind, int siginfo)
{
	pid_t pid = -1;
	int status;

	switch (kind) {
	case BY_FORK:
		pid = fork();
		if (pid == 0)
			_exit(handled_through_trampoline(siginfo));
		break;
	case BY_VFORK:
		pid = vfork();
		if (pid == 0)
			_exit(handled_through_trampoline(siginfo));
		break;
	case BY_CLONE:
		/* A copy of the address space, as fork, without exec. */
		pid = (pid_t)syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
		if (pid == 0)
			_exit(handled_through_trampoline(siginfo));
		break;
	case BY_THREAD:
		/* The second thread of a process of its own, so that a thread
		 * that never ends cannot hold up the rest. */
		pid = fork();
		if (pid == 0) {
			pthread_t t;
			struct timespec limit = {5, 0};

			thread_siginfo = siginfo;
			if (pthread_create(&t, NULL, thread_takes_signal, NULL))
				_exit(6);
			nanosleep(&limit, NULL);
			_exit(7);
		}
		break;
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 0x100 | status;
}

static void trampolines_in_new_tasks(void)
{
	static const struct {
		enum task_kind kind;
		int siginfo;
		const char *what;
	} cases[] = {
		{BY_FORK, 0, "a plain handler returns through the vDSO in a forked child"},
		{BY_FORK, 1, "a siginfo handler returns through the vDSO in a forked child"},
		{BY_VFORK, 0, "a plain handler returns through the vDSO in a vfork child"},
		{BY_VFORK, 1, "a siginfo handler returns through the vDSO in a vfork child"},
		{BY_CLONE, 0, "a plain handler returns through the vDSO in a child cloned without exec"},
		{BY_CLONE, 1, "a siginfo handler returns through the vDSO in a child cloned without exec"},
		{BY_THREAD, 0, "a plain handler returns through the vDSO in a second thread"},
		{BY_THREAD, 1, "a siginfo handler returns through the vDSO in a second thread"},
	};

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		set_handler(SIGUSR1, cases[i].siginfo, 0);
		/* A child killed by the fault shows as 0x100 | SIGSEGV. */
		TAP_EQ(signal_in(cases[i].kind, cases[i].siginfo), 0, "%s", cases[i].what);
	}
}

/* A signal that ssetmask unblocks runs on the way out; the call still
 * returns the old mask. */
static void ssetmask_result(void)
{
	const long usr1 = 1L << (SIGUSR1 - 1);

	reset();
	set_handler(SIGUSR1, 0, 0);
	long first = syscall(NR_ssetmask, usr1);
	kill(getpid(), SIGUSR1);
	int held = hits == 0 && syscall(NR_sgetmask) == usr1;
	long r = syscall(NR_ssetmask, 0L);
	if (!tap_ok(held && hits == 1 && r == usr1 && syscall(NR_sgetmask) == 0,
		    "a signal unblocked by ssetmask keeps that call's result"))
		tap_diag("  first %ld, held %d, hits %d, result %ld", first, held, (int)hits, r);
}

/* A child that lives for ms milliseconds. */
static pid_t child_for(long ms)
{
	pid_t pid = fork();

	if (pid == 0) {
		struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
		while (nanosleep(&ts, &ts) < 0 && errno == EINTR)
			;
		_exit(7);
	}
	return pid;
}

/* A one-shot timer without a sigevent, due in ms milliseconds. */
static int alarm_in(timer_t *id, long ms)
{
	struct itimerspec its = {{0, 0}, {ms / 1000, (ms % 1000) * 1000000L}};

	if (timer_create(CLOCK_MONOTONIC, NULL, id))
		return -1;
	return timer_settime(*id, 0, &its, NULL);
}

static void wait4_restart(void)
{
	struct {
		int flags;
		const char *what;
	} cases[] = {
		{SA_RESTART, "wait4 restarts after a handler with SA_RESTART"},
		{0, "wait4 fails with EINTR after a handler without SA_RESTART"},
	};

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		timer_t id;
		int status = 0;

		reset();
		set_handler(SIGALRM, 0, cases[i].flags);
		pid_t pid = child_for(150);
		int armed = pid > 0 && alarm_in(&id, 30) == 0;
		pid_t r = wait4(pid, &status, 0, NULL);
		int err = errno;
		int ok;
		if (cases[i].flags)
			ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 7;
		else
			ok = r == -1 && err == EINTR && waitpid(pid, &status, 0) == pid && WEXITSTATUS(status) == 7;
		if (!tap_ok(armed && ok && hits == 1 && last_sig == SIGALRM, "%s", cases[i].what))
			tap_diag("  wait4 %d (errno %d), child %d, status %#x, hits %d", (int)r, err, (int)pid,
				 status, (int)hits);
		if (armed)
			timer_delete(id);
	}
}

static long long ns_of(const struct timespec *ts)
{
	return ts->tv_sec * 1000000000LL + ts->tv_nsec;
}

static void nanosleep_remaining(void)
{
	struct timespec req = {1, 0}, rem = {-1, -1}, a, b;
	timer_t id;

	reset();
	set_handler(SIGALRM, 0, SA_RESTART);
	clock_gettime(CLOCK_MONOTONIC, &a);
	int armed = alarm_in(&id, 40) == 0;
	int r = nanosleep(&req, &rem);
	int err = errno;
	clock_gettime(CLOCK_MONOTONIC, &b);
	/* Even with SA_RESTART: the time left is the caller's to use. */
	long long slept = ns_of(&b) - ns_of(&a), left = ns_of(&rem);
	long long expect = 1000000000LL - slept;
	if (!tap_ok(armed && r == -1 && err == EINTR && hits == 1 && left > 0 && left <= 1000000000LL &&
			    left >= expect - 20000000LL && left <= expect + 20000000LL,
		    "nanosleep interrupted gives EINTR and the time it had left"))
		tap_diag("  result %d (errno %d), slept %lld ns, left %lld ns", r, err, slept, left);
	if (armed)
		timer_delete(id);
}

static void timer_signal(void)
{
	timer_t first = 0, id = 0;
	struct itimerspec its = {{0, 0}, {0, 5000000}};
	sigset_t alrm, old;

	reset();
	set_handler(SIGALRM, 1, 0);
	sigemptyset(&alrm);
	sigaddset(&alrm, SIGALRM);
	/* The second timer of the process, so its id is not 0. */
	int ok = timer_create(CLOCK_MONOTONIC, NULL, &first) == 0 && timer_create(CLOCK_REALTIME, NULL, &id) == 0;
	ok = ok && sigprocmask(SIG_BLOCK, &alrm, &old) == 0 && timer_settime(id, 0, &its, NULL) == 0;
	struct timespec nap = {0, 30000000};
	nanosleep(&nap, NULL);
	ok = ok && hits == 0 && timer_getoverrun(id) == 0;
	sigprocmask(SIG_SETMASK, &old, NULL);
	const int tid = (int)(intptr_t)id;
	if (!tap_ok(ok && hits == 1 && last_sig == SIGALRM && last_code == SI_TIMER && last_timerid == tid &&
			    last_value == tid && last_overrun == 0 && tid != 0,
		    "a timer without a sigevent sends SIGALRM carrying its id"))
		tap_diag("  hits %d, sig %d, code %d, timer id %d (expected %d), value %d, overrun %d", (int)hits,
			 last_sig, last_code, last_timerid, tid, last_value, last_overrun);

	/* A periodic timer's signal delivered late counts the periods missed
	 * (the re-armed timer may signal again before it is stopped). */
	struct itimerspec per = {{0, 2000000}, {0, 2000000}};
	reset();
	overrun_timer = id;
	handler_overrun = -1;
	ok = sigprocmask(SIG_BLOCK, &alrm, &old) == 0 && timer_settime(id, 0, &per, NULL) == 0;
	nap.tv_nsec = 40000000;
	nanosleep(&nap, NULL);
	sigprocmask(SIG_SETMASK, &old, NULL);
	its.it_value.tv_nsec = 0;
	timer_settime(id, 0, &its, NULL);
	overrun_timer = 0;
	if (!tap_ok(ok && hits >= 1 && last_overrun >= 5 && handler_overrun == last_overrun,
		    "a late periodic signal reports the periods missed"))
		tap_diag("  hits %d, overrun %d in the signal, %d from timer_getoverrun", (int)hits, last_overrun,
			 (int)handler_overrun);
	/* The C library hands the second deletion's error back as it is. */
	tap_ok(timer_delete(id) == 0 && timer_delete(first) == 0 && timer_delete(id) != 0 && timer_getoverrun(id) < 0,
	       "timers are deleted once");
}

int main(void)
{
	tap_plan(18);
	trampolines();
	trampolines_in_new_tasks();
	ssetmask_result();
	wait4_restart();
	nanosleep_remaining();
	timer_signal();
	return tap_failures() ? 1 : 0;
}
