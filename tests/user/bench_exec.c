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

#define OPS 10000
#define PAGE 4096
#define CHILD_PAGES 16

static unsigned int count(void)
{
	unsigned int c;

	__asm__ __volatile__(".set push\n\t.set mips32r2\n\trdhwr %0, $2\n\t.set pop" : "=r"(c));
	return c;
}

/* Count ticks of 1024 single-cycle instructions between two reads, minus
 * those of none: under the instruction-counted clock Count advances a
 * fixed number of ticks per instruction. The cheapest of a few runs, so
 * that the first one's cache misses do not count. */
static unsigned long long ticks_per_kinsn(void)
{
	unsigned long long best = ~0ULL;

	for (int i = 0; i < 4; i++) {
		unsigned int a, b, c, d;

		__asm__ __volatile__(".set push\n\t.set mips32r2\n\t.set noreorder\n\t"
				     "rdhwr %0, $2\n\t"
				     ".rept 1024\n\taddiu $8, $8, 1\n\t.endr\n\t"
				     "rdhwr %1, $2\n\t"
				     "rdhwr %2, $2\n\t"
				     "rdhwr %3, $2\n\t"
				     ".set pop"
				     : "=&r"(a), "=&r"(b), "=&r"(c), "=&r"(d)
				     :
				     : "$8");
		unsigned int full = b - a, none = d - c;
		if (full > none && full - none < best)
			best = full - none;
	}
	return best == ~0ULL ? 1 : best;
}

static unsigned long long kinsn_ticks;

/* Instructions in ticks of Count. */
static unsigned long long insns(unsigned long long ticks) { return ticks * 1024 / kinsn_ticks; }

/* The child's pages: with the program's own, about sixteen are resident. */
static unsigned int pages[CHILD_PAGES - 4][PAGE / sizeof(unsigned int)];
static unsigned int copy_src[CHILD_PAGES][PAGE / sizeof(unsigned int)];
static unsigned int copy_dst[CHILD_PAGES][PAGE / sizeof(unsigned int)];

/* Sixteen pages, eight words a step. */
static void copy16(void)
{
	unsigned int *d = &copy_dst[0][0];
	const unsigned int *s = &copy_src[0][0];
	const unsigned int *end = s + sizeof(copy_src) / sizeof(unsigned int);

	for (; s < end; s += 8, d += 8) {
		d[0] = s[0];
		d[1] = s[1];
		d[2] = s[2];
		d[3] = s[3];
		d[4] = s[4];
		d[5] = s[5];
		d[6] = s[6];
		d[7] = s[7];
	}
	__asm__ __volatile__("" ::: "memory");
}

static long faults(void)
{
	struct rusage self, children;

	getrusage(RUSAGE_SELF, &self);
	getrusage(RUSAGE_CHILDREN, &children);
	return self.ru_minflt + self.ru_majflt + children.ru_minflt + children.ru_majflt;
}

static void report(const char *name, unsigned long long op, unsigned long long limit, double traps)
{
	printf("%s %llu %llu %.2f %.1f\n", name, op, limit, limit ? (double)op / (double)limit : 0.0, traps);
	fflush(stdout);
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
		unsigned int c0 = count();

		op();
		total += count() - c0;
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
	return insns(used > base ? used - base : 0) / OPS;
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "exit"))
		return 0;

	kinsn_ticks = ticks_per_kinsn();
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
	report("fork_exit_wait4", fork_op, copy, 3 + fork_faults);
	report("fork_execve_exit_wait4", exec_op, fork_op, 6 + exec_faults);

	sync();
	reboot(RB_POWER_OFF);
	return 1;
}
