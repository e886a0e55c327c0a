/*
 * The exception register frame. Every entry routine builds one on the
 * kernel stack; the entry and return code, system calls, signals, register
 * sets and the instruction emulators all address it by the offsets in
 * asm/asm-offsets.h, which are checked here.
 */
#pragma once

#include <asm/asm-offsets.h>

#ifndef __ASSEMBLER__
#include <vorix/compiler.h>
#include <vorix/types.h>

struct pt_regs {
	/* Argument-save area of the calling convention; words 4..7 carry
	 * system-call arguments five to eight. */
	unsigned long pad0[8];
	/* General registers; regs[0] is written as 0 at entry, regs[27] (k1)
	 * never. */
	unsigned long regs[32];
	unsigned long cp0_status;
	unsigned long hi;
	unsigned long lo;
	unsigned long cp0_badvaddr; /* written by the address-error entries only */
	unsigned long cp0_cause;
	unsigned long cp0_epc;
};

static_assert(sizeof(pt_regs) == PT_SIZE);
static_assert(__builtin_offsetof(pt_regs, regs) == PT_R0);
static_assert(__builtin_offsetof(pt_regs, regs[1]) == PT_R1);
static_assert(__builtin_offsetof(pt_regs, regs[2]) == PT_R2);
static_assert(__builtin_offsetof(pt_regs, regs[4]) == PT_R4);
static_assert(__builtin_offsetof(pt_regs, regs[8]) == PT_R8);
static_assert(__builtin_offsetof(pt_regs, regs[16]) == PT_R16);
static_assert(__builtin_offsetof(pt_regs, regs[24]) == PT_R24);
static_assert(__builtin_offsetof(pt_regs, regs[25]) == PT_R25);
static_assert(__builtin_offsetof(pt_regs, regs[26]) == PT_R26);
static_assert(__builtin_offsetof(pt_regs, regs[28]) == PT_R28);
static_assert(__builtin_offsetof(pt_regs, regs[29]) == PT_R29);
static_assert(__builtin_offsetof(pt_regs, regs[30]) == PT_R30);
static_assert(__builtin_offsetof(pt_regs, regs[31]) == PT_R31);
static_assert(__builtin_offsetof(pt_regs, cp0_status) == PT_STATUS);
static_assert(__builtin_offsetof(pt_regs, hi) == PT_HI);
static_assert(__builtin_offsetof(pt_regs, lo) == PT_LO);
static_assert(__builtin_offsetof(pt_regs, cp0_badvaddr) == PT_BVADDR);
static_assert(__builtin_offsetof(pt_regs, cp0_cause) == PT_CAUSE);
static_assert(__builtin_offsetof(pt_regs, cp0_epc) == PT_EPC);

/* Status.KSU == user: the frame was taken in user mode. */
static inline bool user_mode(const struct pt_regs *regs)
{
	return (regs->cp0_status & 0x18) == 0x10;
}

static inline unsigned long instruction_pointer(const struct pt_regs *regs)
{
	return regs->cp0_epc;
}

static inline unsigned long user_stack_pointer(const struct pt_regs *regs)
{
	return regs->regs[29];
}

static inline unsigned long regs_return_value(const struct pt_regs *regs)
{
	return regs->regs[2];
}

struct task_struct;

/*
 * The user frame of a task sits at a fixed place: the top of its kernel
 * stack, below the free gap.
 */
#define task_pt_regs(tsk)                                                            \
	(reinterpret_cast<struct pt_regs *>(reinterpret_cast<unsigned long>((tsk)->stack) + \
					    KERNEL_STACK_TOP_OFFSET) - 1)

/* Advance past the instruction at EPC, honouring branch delay slots;
 * negative after a signal was sent. */
EXTERN_C int __compute_return_epc(struct pt_regs *regs);
static inline int compute_return_epc(struct pt_regs *regs)
{
	if (regs->cp0_cause & 0x80000000u)
		return __compute_return_epc(regs);
	regs->cp0_epc += 4;
	return 0;
}

EXTERN_C __noreturn void die(const char *str, struct pt_regs *regs);
static inline void die_if_kernel(const char *str, struct pt_regs *regs)
{
	if (unlikely(!user_mode(regs)))
		die(str, regs);
}

EXTERN_C void show_regs(struct pt_regs *regs);
EXTERN_C void __show_regs(const struct pt_regs *regs);
EXTERN_C void show_registers(struct pt_regs *regs);
#endif /* __ASSEMBLER__ */
