/*
 * Branch emulation: where execution continues after an exception on an
 * instruction in a branch delay slot, and fault-safe reads of instructions.
 */
#pragma once

#include <asm/nofault.h>

#include <asm/ptrace.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/types.h>

/* Result of __compute_return_epc_for_insn for a taken branch-likely. */
#define BRANCH_LIKELY_TAKEN 0x0001

/* The 3-bit register numbers of the 16-bit encodings. */
EXTERN_C const int reg16to32[8];

struct mm_decoded_insn {
	unsigned int insn;      /* the branch; a 16-bit one in the upper half */
	unsigned int next_insn; /* the delay-slot instruction */
	int pc_inc;             /* size of the branch: 2 or 4 */
	int next_pc_inc;        /* size of the delay-slot instruction */
	int micro_mips_mode;
};

EXTERN_C int __compute_return_epc(struct pt_regs *regs);
EXTERN_C int __compute_return_epc_for_insn(struct pt_regs *regs, u32 insn);
EXTERN_C int __microMIPS_compute_return_epc(struct pt_regs *regs);
EXTERN_C int __MIPS16e_compute_return_epc(struct pt_regs *regs);
EXTERN_C int __mm_isBranchInstr(struct pt_regs *regs, struct mm_decoded_insn dec_insn,
				unsigned long *contpc);
EXTERN_C unsigned long __isa_exception_epc(struct pt_regs *regs);
EXTERN_C int __insn_is_compact_branch(u32 insn);

static inline int delay_slot(const struct pt_regs *regs)
{
	return regs->cp0_cause & 0x80000000u;
}

/* The address of the faulting instruction: past the branch when it sat in
 * a delay slot. */
static inline unsigned long exception_epc(struct pt_regs *regs)
{
	if (likely(!delay_slot(regs)))
		return regs->cp0_epc & ~1ul;
	if (regs->cp0_epc & 1)
		return __isa_exception_epc(regs);
	return regs->cp0_epc + 4;
}

/* The instruction that took the exception, for the generic code. */
static inline unsigned long exception_ip(struct pt_regs *regs) { return exception_epc(regs); }

/*
 * Fault-safe loads used to read instructions and stack words: a fault in
 * the load resumes at the fix-up through the exception table and yields
 * -EFAULT. User addresses are checked against the user limit first.
 */
static inline int __get_word_nofault(unsigned long addr, u32 *val)
{
	int err;
	u32 v;
	__nofault_load("lw", addr, v, err);
	*val = v;
	return err;
}

static inline int __get_half_nofault(unsigned long addr, u16 *val)
{
	int err;
	u32 v;
	__nofault_load("lhu", addr, v, err);
	*val = static_cast<u16>(v);
	return err;
}

/* Highest user address a word or half-word may start at. */
#define USER_WORD_LIMIT 0x7ffffffcul
#define USER_HALF_LIMIT 0x7ffffffeul

static inline int __get_inst32(u32 *i, unsigned long addr, bool user)
{
	if (user && addr > USER_WORD_LIMIT)
		return -EFAULT;
	return __get_word_nofault(addr, i);
}

static inline int __get_inst16(u16 *i, unsigned long addr, bool user)
{
	if (user && addr > USER_HALF_LIMIT)
		return -EFAULT;
	return __get_half_nofault(addr, i);
}
