/*
 * System-call, vDSO and signal figures, as the /init of an archive of its
 * own on the test image booted with "bench_trap" under the
 * instruction-counted clock. Each line is "name op_insns limit_insns ratio
 * traps/op", instructions read from the Count register with RDHWR $2
 * (24Kf), each limit measured in the same run:
 *   null_syscall        sgetmask against a SYSCALL that a bare trap
 *                       handler sends straight back (call 4999);
 *   vdso_clock_gettime  the vDSO's CLOCK_MONOTONIC read against that trap;
 *   signal_round_trip   kill of itself, an empty handler and the return
 *                       through the vDSO's trampoline, against sgetmask.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "bench.h"
#include "vdso_sym.h"

#define OPS 10000
#define NR_sgetmask 4068
#define NR_bare_trap 4999

/* One SYSCALL of that number with no arguments; v0 back. */
static long call0(long nr)
{
	register long v0 __asm__("$2") = nr;
	register long a3 __asm__("$7");

	__asm__ __volatile__("syscall"
			     : "+r"(v0), "=r"(a3)
			     :
			     : "$1", "$3", "$4", "$5", "$6", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
			       "$24", "$25", "hi", "lo", "memory");
	return v0;
}

static void bare_trap(void) { call0(NR_bare_trap); }

static void null_call(void) { call0(NR_sgetmask); }

static int (*vdso_gettime64)(int, struct timespec *);

static void vdso_read(void)
{
	struct timespec ts;

	vdso_gettime64(CLOCK_MONOTONIC, &ts);
}

static volatile int taken;
static pid_t self;

static void empty_handler(int sig)
{
	(void)sig;
	taken++;
}

static void signal_round_trip(void)
{
	register long v0 __asm__("$2") = SYS_kill;
	register long a0 __asm__("$4") = self;
	register long a1 __asm__("$5") = SIGUSR1;
	register long a3 __asm__("$7");

	__asm__ __volatile__("syscall"
			     : "+r"(v0), "=r"(a3), "+r"(a0), "+r"(a1)
			     :
			     : "$1", "$3", "$6", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
			       "hi", "lo", "memory");
}

/* The mean instructions of OPS calls of op. */
static unsigned long long measure(void (*op)(void))
{
	op(); /* first use: pages and caches */
	unsigned int c0 = bench_count();
	for (int i = 0; i < OPS; i++)
		op();
	unsigned int c1 = bench_count();
	return bench_insns(c1 - c0) / OPS;
}

int main(void)
{
	struct sigaction sa;

	self = getpid();
	vdso_gettime64 = (int (*)(int, struct timespec *))vdso_sym("__vdso_clock_gettime64");
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = empty_handler;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGUSR1, &sa, NULL);

	/* The bare trap must really come back without the kernel's entry:
	 * the real entry would answer ENOSYS (89) in v0. */
	if (call0(NR_bare_trap) != NR_bare_trap || !vdso_gettime64) {
		printf("bench_signals: no bare trap (boot with bench_trap) or no vDSO\n");
	} else {
		unsigned long long trap = measure(bare_trap);
		unsigned long long null = measure(null_call);
		unsigned long long vdso = measure(vdso_read);
		unsigned long long sig = measure(signal_round_trip);

		bench_report("null_syscall", null, trap, 1);
		/* The vDSO makes the call itself unless the time data page's
		 * clock mode lets it read the counter. */
		const uintptr_t base = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
		const int mode = ((const volatile int *)(base - 4096))[1];
		bench_report("vdso_clock_gettime", vdso, trap, mode == 1 ? 0 : 1);
		/* kill, then sigreturn through the trampoline. */
		bench_report("signal_round_trip", sig, null, taken == OPS + 1 ? 2 : -1);
	}
	sync();
	reboot(RB_POWER_OFF);
	return 1;
}
