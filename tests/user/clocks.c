/*
 * Clocks as a program sees them: the vDSO's calls agree with the system
 * calls for every clock id (the vDSO reads the time data page itself for
 * the clocks it serves and makes the call for the rest); the page's clock
 * mode says whether the vDSO may read the processor's counter (1 on a
 * 24Kf, 0 on the 4Kc); the CPU-time clocks grow as the program runs; and
 * times() after wait4 counts the reaped child's time.
 */
#include <elf.h>
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap.h"

#define NR_gettimeofday      4078
#define NR_clock_gettime32   4263
#define NR_clock_getres32    4264
#define NR_clock_gettime64   4403

struct ts32 {
	int32_t sec, nsec;
};
struct ts64 {
	int64_t sec, nsec;
};
struct tv32 {
	int32_t sec, usec;
};

/* One system call: its result, or -errno. */
static long raw2(long nr, long a, long b)
{
	register long v0 __asm__("$2") = nr;
	register long a0 __asm__("$4") = a;
	register long a1 __asm__("$5") = b;
	register long a3 __asm__("$7");

	__asm__ __volatile__("syscall"
			     : "+r"(v0), "=r"(a3), "+r"(a0), "+r"(a1)
			     :
			     : "$1", "$3", "$6", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
			       "hi", "lo", "memory");
	return a3 ? -v0 : v0;
}

/* A symbol of the vDSO, found through its dynamic symbol table. */
static void *vdso_sym(const char *name)
{
	const uintptr_t base = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
	const Elf32_Ehdr *eh = (const Elf32_Ehdr *)base;
	const Elf32_Phdr *ph;
	const Elf32_Dyn *dyn = NULL;
	const Elf32_Sym *syms = NULL;
	const uint32_t *hash = NULL;
	const char *strs = NULL;
	uintptr_t load = 0;

	if (!base)
		return NULL;
	ph = (const Elf32_Phdr *)(base + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type == PT_LOAD && !load)
			load = base + ph[i].p_offset - ph[i].p_vaddr;
		else if (ph[i].p_type == PT_DYNAMIC)
			dyn = (const Elf32_Dyn *)(base + ph[i].p_offset);
	}
	if (!dyn)
		return NULL;
	for (; dyn->d_tag != DT_NULL; dyn++) {
		if (dyn->d_tag == DT_SYMTAB)
			syms = (const Elf32_Sym *)(load + dyn->d_un.d_ptr);
		else if (dyn->d_tag == DT_STRTAB)
			strs = (const char *)(load + dyn->d_un.d_ptr);
		else if (dyn->d_tag == DT_HASH)
			hash = (const uint32_t *)(load + dyn->d_un.d_ptr);
	}
	if (!syms || !strs || !hash)
		return NULL;
	for (uint32_t i = 0; i < hash[1]; i++) {
		if (syms[i].st_shndx != SHN_UNDEF && !strcmp(strs + syms[i].st_name, name))
			return (void *)(load + syms[i].st_value);
	}
	return NULL;
}

static long long ns64(const struct ts64 *t)
{
	return t->sec * 1000000000LL + t->nsec;
}

static long long ns32(const struct ts32 *t)
{
	return t->sec * 1000000000LL + t->nsec;
}

static void vdso_agrees(void)
{
	int (*gettime64)(int, struct ts64 *) = (int (*)(int, struct ts64 *))vdso_sym("__vdso_clock_gettime64");
	int (*gettime32)(int, struct ts32 *) = (int (*)(int, struct ts32 *))vdso_sym("__vdso_clock_gettime");
	int (*getres)(int, struct ts32 *) = (int (*)(int, struct ts32 *))vdso_sym("__vdso_clock_getres");
	int (*gtod)(struct tv32 *, void *) = (int (*)(struct tv32 *, void *))vdso_sym("__vdso_gettimeofday");
	/* Every fixed id, the ones past the table, and CPU clocks of the
	 * caller (process and thread, scheduler time) and of no one. */
	const int ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, -6, -2, -(int)(1000000u << 3) - 6};
	int bad = 0;

	if (!tap_ok(gettime64 && gettime32 && getres && gtod, "the vDSO exports its four calls"))
		return;

	for (unsigned int i = 0; i < sizeof(ids) / sizeof(ids[0]); i++) {
		const int id = ids[i];
		struct ts64 s1 = {-1, -1}, v = {-1, -1}, s2 = {-1, -1};
		struct ts32 v32 = {-1, -1}, s32 = {-1, -1}, r = {-1, -1}, rs = {-1, -1};

		long e1 = raw2(NR_clock_gettime64, id, (long)&s1);
		long ev = gettime64(id, &v);
		long ev32 = gettime32(id, &v32);
		long e2 = raw2(NR_clock_gettime64, id, (long)&s2);
		long es32 = raw2(NR_clock_gettime32, id, (long)&s32);
		long er = getres(id, &r);
		long ers = raw2(NR_clock_getres32, id, (long)&rs);

		/* The same answer; a value between the calls' readings. The
		 * coarse clocks only advance at a tick: the same bounds hold. */
		int ok = e1 == ev && ev == e2 && ev == ev32 && ev == es32 && er == ers;
		if (ok && !ev)
			ok = ns64(&s1) <= ns64(&v) && ns64(&v) <= ns64(&s2) && ns64(&s1) <= ns32(&v32) &&
			     ns32(&v32) <= ns64(&s2) && ns64(&s2) <= ns32(&s32);
		if (ok && !er)
			ok = r.sec == rs.sec && r.nsec == rs.nsec && r.nsec > 0;
		if (!ok) {
			bad++;
			tap_diag("  clock %d: system call %ld %lld, vDSO %ld %lld (32-bit %ld %lld), system call %ld "
				 "%lld; resolution %ld %d / %ld %d",
				 id, e1, ns64(&s1), ev, ns64(&v), ev32, ns32(&v32), e2, ns64(&s2), er, (int)r.nsec, ers,
				 (int)rs.nsec);
		}
	}
	tap_ok(!bad, "clock_gettime and clock_getres agree between the vDSO and the system calls for every id");

	struct tv32 a = {0}, b = {0}, c = {0};
	int tz[2] = {-1, -1}, tzs[2] = {-2, -2};
	long g1 = raw2(NR_gettimeofday, (long)&a, 0);
	long gv = gtod(&b, tz);
	long g2 = raw2(NR_gettimeofday, (long)&c, (long)tzs);
	long long ua = a.sec * 1000000LL + a.usec, ub = b.sec * 1000000LL + b.usec, uc = c.sec * 1000000LL + c.usec;
	if (!tap_ok(!g1 && !gv && !g2 && ua <= ub && ub <= uc && tz[0] == tzs[0] && tz[1] == tzs[1],
		    "gettimeofday agrees between the vDSO and the system call"))
		tap_diag("  %ld %lld, %ld %lld, %ld %lld; zone %d/%d and %d/%d", g1, ua, gv, ub, g2, uc, tz[0], tz[1],
			 tzs[0], tzs[1]);
}

static sigjmp_buf no_fpu;

static void on_sigill(int sig)
{
	(void)sig;
	siglongjmp(no_fpu, 1);
}

/* Whether the processor has a floating-point unit: reading its
 * implementation register traps without one (the 4Kc). */
static int has_fpu(void)
{
	struct sigaction sa, old;
	volatile int fpu = 0;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_sigill;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGILL, &sa, &old);
	if (!sigsetjmp(no_fpu, 1)) {
		unsigned long fir;
		__asm__ __volatile__(".set push\n\t.set hardfloat\n\tcfc1 %0, $0\n\t.set pop" : "=r"(fir));
		fpu = 1;
	}
	sigaction(SIGILL, &old, NULL);
	return fpu;
}

static void clock_mode(void)
{
	const uintptr_t base = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
	const int fpu = has_fpu();

	if (!base) {
		tap_ok(0, "the vDSO is mapped");
		return;
	}
	/* The time data page lies one page below the image: its first
	 * record's second word is the clock mode. */
	const int32_t mode = ((const volatile int32_t *)(base - 4096))[1];
	if (!tap_ok(mode == (fpu ? 1 : 0), "the vDSO's clock mode is %d on the %s", fpu ? 1 : 0,
		    fpu ? "24Kf" : "4Kc"))
		tap_diag("  mode %d", (int)mode);
}

static long long now_ns(clockid_t id)
{
	struct timespec ts;

	if (clock_gettime(id, &ts))
		return -1;
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Runs until the process clock has advanced by ns. */
static void burn(long long ns)
{
	const long long until = now_ns(CLOCK_PROCESS_CPUTIME_ID) + ns;
	const long long give_up = now_ns(CLOCK_MONOTONIC) + 5000000000LL;

	while (now_ns(CLOCK_PROCESS_CPUTIME_ID) < until && now_ns(CLOCK_MONOTONIC) < give_up)
		;
}

static void cpu_clocks(void)
{
	const long long p0 = now_ns(CLOCK_PROCESS_CPUTIME_ID), t0 = now_ns(CLOCK_THREAD_CPUTIME_ID);
	const long long w0 = now_ns(CLOCK_MONOTONIC);
	burn(30000000LL);
	const long long p1 = now_ns(CLOCK_PROCESS_CPUTIME_ID), t1 = now_ns(CLOCK_THREAD_CPUTIME_ID);
	const long long w1 = now_ns(CLOCK_MONOTONIC);
	struct timespec res;

	/* A single thread: its clock and its process's run together (each
	 * read may miss the slice since the last tick). */
	if (!tap_ok(p0 >= 0 && t0 >= 0 && p1 - p0 >= 30000000LL && t1 - t0 >= 30000000LL - 10000000LL &&
			    t1 - t0 <= p1 - p0 + 10000000LL && w1 > w0,
		    "the CPU-time clocks grow while the program runs"))
		tap_diag("  process %lld -> %lld, thread %lld -> %lld, wall %lld ns", p0, p1, t0, t1, w1 - w0);
	tap_ok(clock_getres(CLOCK_PROCESS_CPUTIME_ID, &res) == 0 && res.tv_sec == 0 && res.tv_nsec == 1,
	       "the CPU-time clocks count nanoseconds");
}

static void times_after_wait(void)
{
	struct tms before, after;
	struct rusage ru;
	int status = 0;
	const long tck = sysconf(_SC_CLK_TCK);

	times(&before);
	pid_t pid = fork();
	if (pid == 0) {
		burn(60000000LL);
		_exit(0);
	}
	/* Nothing of the child's counts until it is reaped. */
	struct tms mid;
	struct timespec nap = {0, 5000000};
	nanosleep(&nap, NULL);
	times(&mid);
	pid_t r = wait4(pid, &status, 0, &ru);
	times(&after);
	const long child = (long)((after.tms_cutime + after.tms_cstime) - (before.tms_cutime + before.tms_cstime));
	const long long ru_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec +
				ru.ru_stime.tv_usec;
	/* 60 ms is 6 ticks; allow one at each end. */
	if (!tap_ok(r == pid && WIFEXITED(status) && mid.tms_cutime == before.tms_cutime && tck == 100 &&
			    child >= 4 && child <= 20 && ru_us >= 40000 && ru_us <= 200000,
		    "times() after wait4 counts the reaped child"))
		tap_diag("  wait4 %d, child ticks %ld (%ld per second), rusage %lld us", (int)r, child, tck, ru_us);
}

int main(void)
{
	tap_plan(7);
	vdso_agrees();
	clock_mode();
	cpu_clocks();
	times_after_wait();
	return tap_failures() ? 1 : 0;
}
