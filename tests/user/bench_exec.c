/*
 * Process creation and program execution figures, as the /init of an
 * archive of its own under the instruction-counted clock: each line is
 * "name op_insns limit_insns ratio traps/op", instructions read from the
 * Count register with RDHWR $2 (24Kf), each limit measured in the same
 * run, at least 10^4 operations each. traps/op counts the operation's
 * system calls and page faults (from getrusage), not the thread-pointer
 * reads the processor emulates. Started as "/init exit" it ends at once:
 * the program executed by the exec figure.
 */
#include <stdio.h>
#include <string.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench.h"

#define OPS 10000
#define PAGE 4096
#define CHILD_PAGES 16

/* The child's pages: with the program's own, about sixteen are resident. */
static unsigned int pages[CHILD_PAGES - 4][PAGE / sizeof(unsigned int)];
static unsigned int copy_src[CHILD_PAGES][PAGE / sizeof(unsigned int)];
static unsigned int copy_dst[CHILD_PAGES][PAGE / sizeof(unsigned int)];

/* Sixteen pages, eight words a step. */
static void copy16(void)
{
	bench_copy(&copy_dst[0][0], &copy_src[0][0], sizeof(copy_src) / sizeof(unsigned int));
}

static long faults(void)
{
	struct rusage self, children;

	getrusage(RUSAGE_SELF, &self);
	getrusage(RUSAGE_CHILDREN, &children);
	return self.ru_minflt + self.ru_majflt + children.ru_minflt + children.ru_majflt;
}

/* Raw calls, so that the figures hold only the operation's own: the C
 * library's fork also masks and restores signals around it. */
static void fork_exit_wait(void)
{
	long pid = syscall(SYS_fork);

	if (pid == 0)
		syscall(SYS_exit_group, 0);
	syscall(SYS_wait4, pid, NULL, 0, NULL);
}

static char self_path[] = "/init";

static void fork_exec_exit_wait(void)
{
	long pid = syscall(SYS_fork);

	if (pid == 0) {
		char *argv[] = {self_path, "exit", NULL};
		char *envp[] = {NULL};

		syscall(SYS_execve, self_path, argv, envp);
		syscall(SYS_exit_group, 127);
	}
	syscall(SYS_wait4, pid, NULL, 0, NULL);
}

static void nothing(void) {}

/* Count ticks of OPS calls of op, each timed alone so that no total
 * outgrows the 32-bit register. */
static unsigned long long ticks_of(void (*op)(void))
{
	unsigned long long total = 0;

	for (int i = 0; i < OPS; i++) {
		unsigned int c0 = bench_count();

		op();
		total += bench_count() - c0;
	}
	return total;
}

/* The mean instructions and faults of OPS calls of op, the timing's own
 * cost taken off. */
static unsigned long long measure(void (*op)(void), double *faults_per_op)
{
	long f0 = faults();
	unsigned long long used = ticks_of(op);

	if (faults_per_op)
		*faults_per_op = (double)(faults() - f0) / OPS;
	unsigned long long base = ticks_of(nothing);
	return bench_insns(used > base ? used - base : 0) / OPS;
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "exit"))
		return 0;

	for (unsigned i = 0; i < CHILD_PAGES - 4; i++)
		pages[i][0] = i + 1;

	/* The copy's pages are touched only after the forks, which would
	 * otherwise copy them too. */
	double fork_faults, exec_faults;
	unsigned long long fork_op = measure(fork_exit_wait, &fork_faults);
	unsigned long long exec_op = measure(fork_exec_exit_wait, &exec_faults);
	copy16();
	unsigned long long copy = measure(copy16, NULL);

	/* fork, exit_group, wait4; with execve the new image also sets its
	 * thread pointer and thread-id word before it exits. */
	bench_report("fork_exit_wait4", fork_op, copy, 3 + fork_faults);
	bench_report("fork_execve_exit_wait4", exec_op, fork_op, 6 + exec_faults);

	sync();
	reboot(RB_POWER_OFF);
	return 1;
}
