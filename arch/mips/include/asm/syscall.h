/*
 * The o32 system-call entry as the rest of the kernel sees it: the table,
 * the frame of the call in progress and the exits into user mode.
 */
#pragma once

#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/unistd.h>
#include <vorix/compiler.h>

/* Slot i serves number 4000 + i; a zero slot answers ENOSYS. */
EXTERN_C const unsigned long sys_call_table[__NR_O32_COUNT];

/* The running task's user frame, at the fixed top of its kernel stack. */
static inline struct pt_regs *current_pt_regs(void)
{
	/* thread_info sits at the base of the stack the frame tops. */
	return reinterpret_cast<struct pt_regs *>(reinterpret_cast<unsigned long>(current_thread_info()) +
						  KERNEL_STACK_TOP_OFFSET) -
	       1;
}

/* Leaves through the full return path with sp at regs: v0 and a3 are
 * taken from the frame as they stand. */
EXTERN_C __noreturn void mips_syscall_exit_frame(struct pt_regs *regs);
