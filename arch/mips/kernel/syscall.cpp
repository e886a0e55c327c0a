/*
 * The processor's own system calls: the two mmap forms, the thread
 * pointer, the pipe call that answers in two registers, sysmips and
 * cachectl.
 */
#include <asm/cacheflush.h>
#include <asm/cpu-features.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/mm.h>
#include <vorix/sched.h>
#include <vorix/syscalls.h>

namespace {

/* sysmips commands. */
constexpr long MIPS_ATOMIC_SET = 2001;
constexpr long MIPS_FIXADE = 7;
constexpr long FLUSH_CACHE = 3;

/*
 * Exchanges the user word at addr with value by LL/SC: 0 with the old
 * value in *old, or -EFAULT when either access faults. A fault that the
 * page-fault path can resolve retries the LL.
 */
int atomic_set_user(unsigned long addr, unsigned long value, unsigned long *old)
{
	unsigned long prev, tmp;
	int err = 0;

	__asm__ __volatile__(
		"	.set	push\n"
		"	.set	noreorder\n"
		"	.set	mips32\n"
		"1:	ll	%[prev], 0(%[addr])\n"
		"	move	%[tmp], %[value]\n"
		"2:	sc	%[tmp], 0(%[addr])\n"
		"	beqz	%[tmp], 1b\n"
		"	 nop\n"
		"3:\n"
		"	.section .text.fixup, \"ax\"\n"
		"4:	j	3b\n"
		"	 li	%[err], %[efault]\n"
		"	.previous\n"
		"	.section __ex_table, \"a\"\n"
		"	.word	1b, 4b\n"
		"	.word	2b, 4b\n"
		"	.previous\n"
		"	.set	pop\n"
		: [prev] "=&r"(prev), [tmp] "=&r"(tmp), [err] "+r"(err)
		: [addr] "r"(addr), [value] "r"(value), [efault] "i"(-EFAULT)
		: "memory");
	*old = prev;
	return err;
}

} // namespace

extern "C" {

long sys_mips_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		   unsigned long fd, long offset)
{
	if (offset & ~PAGE_MASK)
		return -EINVAL;
	return static_cast<long>(ksys_mmap_pgoff(addr, len, prot, flags, fd,
						 static_cast<unsigned long>(offset >> PAGE_SHIFT)));
}

long sys_mips_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff)
{
	return static_cast<long>(ksys_mmap_pgoff(addr, len, prot, flags, fd, pgoff));
}

/* The thread pointer user space reads with RDHWR $29: from UserLocal when
 * the processor has it, else through the reserved-instruction trap. */
long sys_set_thread_area(unsigned long addr)
{
	current_thread_info()->tp_value = addr;
	if (cpu_has_userlocal)
		write_c0_userlocal(static_cast<u32>(addr));
	return 0;
}

long sysm_pipe(void)
{
	int fd[2];
	int error = do_pipe_flags(fd, 0);

	if (error)
		return error;
	current_pt_regs()->regs[3] = static_cast<unsigned long>(fd[1]);
	return fd[0];
}

long sys_cachectl(char __user *, int, int)
{
	return -ENOSYS;
}

long sys_sysmips(long cmd, long arg1, long arg2)
{
	switch (cmd) {
	case MIPS_ATOMIC_SET: {
		unsigned long addr = static_cast<unsigned long>(arg1);
		unsigned long old;

		if ((addr & 3) || addr >= 0x7ffffffdUL)
			return -EINVAL;
		if (atomic_set_user(addr, static_cast<unsigned long>(arg2), &old))
			return -EFAULT;
		/* The old value may look like an error number: answer in the
		 * frame directly, past the result conversion. */
		struct pt_regs *regs = current_pt_regs();

		regs->regs[2] = old;
		regs->regs[7] = 0;
		mips_syscall_exit_frame(regs);
	}
	case MIPS_FIXADE:
		if (static_cast<unsigned long>(arg1) > 3)
			return -EINVAL;
		if (arg1 & 1)
			set_thread_flag(TIF_FIXADE);
		else
			clear_thread_flag(TIF_FIXADE);
		if (arg1 & 2)
			set_thread_flag(TIF_LOGADE);
		else
			clear_thread_flag(TIF_LOGADE);
		return 0;
	case FLUSH_CACHE:
		__flush_cache_all();
		return 0;
	default:
		return -EINVAL;
	}
}

} // extern "C"
