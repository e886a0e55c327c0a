/*
 * The o32 system-call convention as a program sees it: arguments five to
 * eight from the stack (mmap2 with a file offset, directly and through the
 * indirect call 4000), a3 and errno, numbers outside the table or without
 * a handler, a stack pointer whose argument area reaches the kernel half,
 * sysmips and the thread pointer read with RDHWR $29.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tap.h"

struct raw {
	long v0, a3;
};

/* One SYSCALL with up to four register arguments, v0 and a3 as the
 * kernel left them. */
static struct raw raw_syscall(long nr, long a, long b, long c, long d)
{
	register long v0 __asm__("$2") = nr;
	register long a0 __asm__("$4") = a;
	register long a1 __asm__("$5") = b;
	register long a2 __asm__("$6") = c;
	register long a3 __asm__("$7") = d;

	__asm__ __volatile__("syscall"
			     : "+r"(v0), "+r"(a3), "+r"(a0), "+r"(a1), "+r"(a2)
			     :
			     : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
			       "$25", "hi", "lo", "memory");
	return (struct raw){v0, a3};
}

/* One SYSCALL with eight arguments, five to eight in the argument area
 * of the stack as the convention places them. */
static struct raw raw_syscall8(long nr, long a, long b, long c, long d, long e, long f, long g, long h)
{
	long area[8] = {0, 0, 0, 0, e, f, g, h};
	register long v0 __asm__("$2") = nr;
	register long a0 __asm__("$4") = a;
	register long a1 __asm__("$5") = b;
	register long a2 __asm__("$6") = c;
	register long a3 __asm__("$7") = d;

	__asm__ __volatile__(".set push\n\t.set noreorder\n\t"
			     "move $16, $29\n\t"
			     "move $29, %5\n\t"
			     "syscall\n\t"
			     "move $29, $16\n\t"
			     ".set pop"
			     : "+r"(v0), "+r"(a3), "+r"(a0), "+r"(a1), "+r"(a2)
			     : "r"(area)
			     : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$16", "$24",
			       "$25", "hi", "lo", "memory");
	return (struct raw){v0, a3};
}

/* brk(0) with the stack pointer at sp for the duration of the call. */
static struct raw brk_with_sp(unsigned long sp)
{
	register long v0 __asm__("$2");
	register long a3 __asm__("$7");

	__asm__ __volatile__(".set push\n\t.set noreorder\n\t"
			     "move $16, $29\n\t"
			     "move $29, %2\n\t"
			     "li $2, %3\n\t"
			     "move $4, $0\n\t"
			     "syscall\n\t"
			     "move $29, $16\n\t"
			     ".set pop"
			     : "=r"(v0), "=r"(a3)
			     : "r"(sp), "i"(SYS_brk)
			     : "$1", "$3", "$4", "$5", "$6", "$8", "$9", "$10", "$11", "$12", "$13",
			       "$14", "$15", "$16", "$24", "$25", "hi", "lo", "memory");
	return (struct raw){v0, a3};
}

static unsigned long read_tp(void)
{
	unsigned long tp;

	__asm__ __volatile__(".set push\n\t.set mips32r2\n\trdhwr %0, $29\n\t.set pop" : "=r"(tp));
	return tp;
}

static void stack_arguments_reach_mmap2(const char *self)
{
	unsigned char want[16];
	int fd = open(self, O_RDONLY);

	if (!tap_ok(fd >= 0, "open %s", self))
		return;
	TAP_EQ(pread(fd, want, sizeof(want), 4096), (long)sizeof(want), "pread at 4096");

	/* mmap2(addr, len, prot, flags, fd, pgoff): fd and pgoff are
	 * arguments five and six, on the stack. */
	struct raw r = raw_syscall8(SYS_mmap2, 0, 4096, PROT_READ, MAP_PRIVATE, fd, 1, 0, 0);
	void *p = (void *)r.v0;
	tap_ok(r.a3 == 0 && memcmp(p, want, sizeof(want)) == 0, "mmap2 with page offset 1 maps file offset 4096");
	if (r.a3 == 0)
		munmap(p, 4096);

	/* The same through syscall(4000, ...): every argument moves down,
	 * the fifth stack word becoming a3. */
	r = raw_syscall8(SYS_syscall, SYS_mmap2, 0, 4096, PROT_READ, MAP_PRIVATE, fd, 1, 0);
	p = (void *)r.v0;
	tap_ok(r.a3 == 0 && memcmp(p, want, sizeof(want)) == 0, "indirect mmap2 maps file offset 4096");
	if (r.a3 == 0)
		munmap(p, 4096);

	/* The old mmap takes a byte offset, which must be page aligned. */
	errno = 0;
	void *q = (void *)syscall(SYS_mmap, 0, 4096, PROT_READ, MAP_PRIVATE, fd, 4097);
	tap_ok(q == MAP_FAILED && errno == EINVAL, "mmap with offset 4097 gives EINVAL");
	close(fd);
}

static void errors_come_back_in_v0_with_a3(void)
{
	struct raw r = raw_syscall(SYS_close, 9999, 0, 0, 0);

	tap_ok(r.v0 == EBADF && r.a3 == 1, "close(9999): v0 = EBADF, a3 = 1");
	r = raw_syscall(SYS_brk, 0, 0, 0, 0);
	tap_ok(r.v0 == (long)sbrk(0) && r.a3 == 0, "brk(0): a3 = 0");

	static const long outside[] = {3999, 4453};
	for (unsigned i = 0; i < sizeof(outside) / sizeof(outside[0]); i++) {
		r = raw_syscall(outside[i], 0, 0, 0, 0);
		tap_ok(r.v0 == ENOSYS && r.a3 == 1, "number %ld: ENOSYS", outside[i]);
	}
	errno = 0;
	tap_ok(syscall(SYS_syscall, SYS_syscall) == -1 && errno == ENOSYS, "syscall(4000, 4000): ENOSYS");
}

/* A number without a handler answers ENOSYS with a3 = 1, called directly
 * or through the indirect call, which jumps through the slot of the number
 * it is given. 4017 has no call behind it; 4444 (landlock_create_ruleset)
 * is one this system does not build yet: should it land, another unbuilt
 * number takes its place here. */
static void numbers_without_a_handler_give_enosys(void)
{
	static const struct {
		const char *what;
		long nr, a0;
	} cases[] = {
		{"direct, no such call", 4017, 0},
		{"direct, not built", 4444, 0},
		{"indirect, no such call", SYS_syscall, 4017},
		{"indirect, not built", SYS_syscall, 4444},
		{"indirect, past the table", SYS_syscall, 4453},
		{"indirect, below the table", SYS_syscall, 3999},
		{"indirect, of itself", SYS_syscall, SYS_syscall},
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct raw r = raw_syscall(cases[i].nr, cases[i].a0, 0, 0, 0);
		if (!tap_ok(r.v0 == ENOSYS && r.a3 == 1, "%s (%ld, %ld): ENOSYS, a3 = 1", cases[i].what, cases[i].nr,
			    cases[i].a0))
			tap_diag("  v0 = %ld, a3 = %ld", r.v0, r.a3);
	}
}

static void stack_reaching_the_kernel_half_faults(void)
{
	struct raw r = brk_with_sp(0x7fffffe0UL);

	tap_ok(r.v0 == EFAULT && r.a3 == 1, "sp 0x7fffffe0: EFAULT");
	/* The argument words lie past the stack's mapping: they read as 0
	 * and the call runs. */
	r = brk_with_sp(0x7fffffd0UL);
	tap_ok(r.a3 == 0 && r.v0 == (long)sbrk(0), "sp 0x7fffffd0: unreadable stack words, the call runs");
}

static void sysmips_commands(void)
{
	static volatile unsigned int word = 5;
	struct raw r;

	r = raw_syscall(SYS_sysmips, 2001, (long)&word, 9, 0);
	tap_ok(r.a3 == 0 && r.v0 == 5 && word == 9, "sysmips(2001): old value in v0, new one stored");
	r = raw_syscall(SYS_sysmips, 2001, (long)&word + 2, 1, 0);
	tap_ok(r.a3 == 1 && r.v0 == EINVAL, "sysmips(2001) on an unaligned word: EINVAL");
	r = raw_syscall(SYS_sysmips, 2001, (long)0x80000000UL, 1, 0);
	tap_ok(r.a3 == 1 && r.v0 == EINVAL, "sysmips(2001) on a kernel address: EINVAL");
	r = raw_syscall(SYS_sysmips, 7, 4, 0, 0);
	tap_ok(r.a3 == 1 && r.v0 == EINVAL, "sysmips(7, 4): EINVAL");
	r = raw_syscall(SYS_sysmips, 7, 3, 0, 0);
	tap_ok(r.a3 == 0 && r.v0 == 0, "sysmips(7, 3)");
}

static void thread_pointer_reads_back(void)
{
	unsigned long old = read_tp();
	struct raw r = raw_syscall(SYS_set_thread_area, 0x12345678, 0, 0, 0);

	unsigned long now = read_tp();
	raw_syscall(SYS_set_thread_area, (long)old, 0, 0, 0);
	tap_ok(r.a3 == 0 && now == 0x12345678UL, "set_thread_area, then RDHWR $29 reads it");
	tap_ok(read_tp() == old, "the library's thread pointer is back");
}

int main(int argc, char **argv)
{
	tap_plan(26);
	stack_arguments_reach_mmap2(argc > 0 ? argv[0] : "/init");
	errors_come_back_in_v0_with_a3();
	numbers_without_a_handler_give_enosys();
	stack_reaching_the_kernel_half_faults();
	sysmips_commands();
	thread_pointer_reads_back();
	return tap_failures() ? 1 : 0;
}
