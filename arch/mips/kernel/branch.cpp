/*
 * Branch emulation. When an exception hits an instruction in a branch delay
 * slot, EPC holds the branch and Cause.BD is set; a handler that emulates
 * or skips the instruction must continue where the branch would have gone
 * and perform its link-register write.
 */
#include <asm/branch.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/signal.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

extern "C" const int reg16to32[8] = {16, 17, 2, 3, 4, 5, 6, 7};

namespace {

/* Standard-ISA major opcodes and REGIMM/SPECIAL sub-codes used below. */
enum : u32 {
	spec_op = 0, bcond_op = 1, j_op = 2, jal_op = 3, beq_op = 4, bne_op = 5, blez_op = 6,
	bgtz_op = 7, pop10_op = 8, cop1_op = 0x11, beql_op = 0x14, bnel_op = 0x15, blezl_op = 0x16,
	bgtzl_op = 0x17, pop30_op = 0x18, jalx_op = 0x1d, bc6_op = 0x32, pop66_op = 0x36,
	balc6_op = 0x3a, pop76_op = 0x3e,
};
enum : u32 { jr_op = 8, jalr_op = 9 };
enum : u32 {
	bltz_op = 0, bgez_op = 1, bltzl_op = 2, bgezl_op = 3, bltzal_op = 0x10, bgezal_op = 0x11,
	bltzall_op = 0x12, bgezall_op = 0x13, bposge32_op = 0x1c,
};
enum : u32 { bc_op = 8, bc1eqz_op = 9, bc1nez_op = 13 };

inline u32 op_of(u32 i) { return i >> 26; }
inline u32 rs_of(u32 i) { return (i >> 21) & 0x1f; }
inline u32 rt_of(u32 i) { return (i >> 16) & 0x1f; }
inline u32 rd_of(u32 i) { return (i >> 11) & 0x1f; }
inline u32 func_of(u32 i) { return i & 0x3f; }
inline long simm16(u32 i) { return static_cast<s16>(i & 0xffff); }

int sigill_r6(void)
{
	force_sig(SIGILL);
	return -EFAULT;
}

/* The FCSR a task's FP branch tests: live when it owns the FPU. */
unsigned int branch_fcr31(void)
{
	unsigned int fcr31;
	current_thread_info()->preempt_count++;
	if (is_fpu_owner())
		fcr31 = read_fcr31();
	else
		fcr31 = current->thread.fpu.fcr31;
	current_thread_info()->preempt_count--;
	return fcr31;
}

} // namespace

extern "C" int __compute_return_epc_for_insn(struct pt_regs *regs, u32 insn)
{
	unsigned long epc = regs->cp0_epc;
	unsigned int dspcontrol, bit, fcr31, reg;
	long target = static_cast<long>(epc + 4 + (simm16(insn) << 2));
	int ret = 0;

	switch (op_of(insn)) {
	case spec_op:
		switch (func_of(insn)) {
		case jalr_op:
			/* The link is written first, so rd == rs continues at
			 * the link address. */
			if (rd_of(insn))
				regs->regs[rd_of(insn)] = epc + 8;
			regs->cp0_epc = regs->regs[rs_of(insn)];
			break;
		case jr_op:
			if (cpu_has_mips_r6)
				return sigill_r6();
			regs->cp0_epc = regs->regs[rs_of(insn)];
			break;
		}
		break;

	case bcond_op:
		switch (rt_of(insn)) {
		case bltzl_op:
			if (cpu_has_mips_r6)
				return sigill_r6();
			[[fallthrough]];
		case bltz_op:
			if (static_cast<long>(regs->regs[rs_of(insn)]) < 0) {
				epc = target;
				if (rt_of(insn) == bltzl_op)
					ret = BRANCH_LIKELY_TAKEN;
			} else
				epc += 8;
			regs->cp0_epc = epc;
			break;

		case bgezl_op:
			if (cpu_has_mips_r6)
				return sigill_r6();
			[[fallthrough]];
		case bgez_op:
			if (static_cast<long>(regs->regs[rs_of(insn)]) >= 0) {
				epc = target;
				if (rt_of(insn) == bgezl_op)
					ret = BRANCH_LIKELY_TAKEN;
			} else
				epc += 8;
			regs->cp0_epc = epc;
			break;

		case bltzal_op:
		case bltzall_op:
			if (cpu_has_mips_r6 && (rs_of(insn) || rt_of(insn) == bltzall_op))
				return sigill_r6();
			regs->regs[31] = epc + 8;
			/* NAL on Release 6 only links. */
			if (!rs_of(insn)) {
				regs->cp0_epc = epc + 8;
				break;
			}
			if (static_cast<long>(regs->regs[rs_of(insn)]) < 0) {
				epc = target;
				if (rt_of(insn) == bltzall_op)
					ret = BRANCH_LIKELY_TAKEN;
			} else
				epc += 8;
			regs->cp0_epc = epc;
			break;

		case bgezal_op:
		case bgezall_op:
			if (cpu_has_mips_r6 && (rs_of(insn) || rt_of(insn) == bgezall_op))
				return sigill_r6();
			regs->regs[31] = epc + 8;
			/* BAL: always taken. */
			if (!rs_of(insn)) {
				regs->cp0_epc = target;
				break;
			}
			if (static_cast<long>(regs->regs[rs_of(insn)]) >= 0) {
				epc = target;
				if (rt_of(insn) == bgezall_op)
					ret = BRANCH_LIKELY_TAKEN;
			} else
				epc += 8;
			regs->cp0_epc = epc;
			break;

		case bposge32_op:
			if (!cpu_has_dsp)
				return sigill_r6();
			dspcontrol = rddsp_pos();
			if (dspcontrol >= 32)
				epc = target;
			else
				epc += 8;
			regs->cp0_epc = epc;
			break;
		}
		break;

	case jalx_op:
	case jal_op:
		regs->regs[31] = regs->cp0_epc + 8;
		[[fallthrough]];
	case j_op:
		epc += 4;
		epc >>= 28;
		epc <<= 28;
		epc |= (insn & 0x03ffffff) << 2;
		regs->cp0_epc = epc;
		if (op_of(insn) == jalx_op)
			regs->cp0_epc |= 1;
		break;

	case beql_op:
		if (cpu_has_mips_r6)
			return sigill_r6();
		[[fallthrough]];
	case beq_op:
		if (regs->regs[rs_of(insn)] == regs->regs[rt_of(insn)]) {
			epc = target;
			if (op_of(insn) == beql_op)
				ret = BRANCH_LIKELY_TAKEN;
		} else
			epc += 8;
		regs->cp0_epc = epc;
		break;

	case bnel_op:
		if (cpu_has_mips_r6)
			return sigill_r6();
		[[fallthrough]];
	case bne_op:
		if (regs->regs[rs_of(insn)] != regs->regs[rt_of(insn)]) {
			epc = target;
			if (op_of(insn) == bnel_op)
				ret = BRANCH_LIKELY_TAKEN;
		} else
			epc += 8;
		regs->cp0_epc = epc;
		break;

	case blezl_op:
	case blez_op:
		if (cpu_has_mips_r6 && rt_of(insn)) {
			/* Compact BLEZALC/BGEZALC/BGEUC forms. */
			if (op_of(insn) == blez_op &&
			    (!rs_of(insn) || rs_of(insn) == rt_of(insn)))
				regs->regs[31] = epc + 4;
			regs->cp0_epc += 8;
			break;
		}
		if (op_of(insn) == blezl_op && cpu_has_mips_r6)
			return sigill_r6();
		if (static_cast<long>(regs->regs[rs_of(insn)]) <= 0) {
			epc = target;
			if (op_of(insn) == blezl_op)
				ret = BRANCH_LIKELY_TAKEN;
		} else
			epc += 8;
		regs->cp0_epc = epc;
		break;

	case bgtzl_op:
	case bgtz_op:
		if (cpu_has_mips_r6 && rt_of(insn)) {
			/* Compact BLTZALC/BGTZALC/BLTUC forms. */
			if (op_of(insn) == bgtz_op &&
			    (!rs_of(insn) || rs_of(insn) == rt_of(insn)))
				regs->regs[31] = epc + 4;
			regs->cp0_epc += 8;
			break;
		}
		if (op_of(insn) == bgtzl_op && cpu_has_mips_r6)
			return sigill_r6();
		if (static_cast<long>(regs->regs[rs_of(insn)]) > 0) {
			epc = target;
			if (op_of(insn) == bgtzl_op)
				ret = BRANCH_LIKELY_TAKEN;
		} else
			epc += 8;
		regs->cp0_epc = epc;
		break;

	case cop1_op:
		if (cpu_has_mips_r6 &&
		    (rs_of(insn) == bc1eqz_op || rs_of(insn) == bc1nez_op)) {
			/* Make the FP state current: the test reads the saved
			 * register, then the FPU is given back. */
			init_fp_ctx_or_lose_fpu(current);
			reg = rt_of(insn);
			bit = current->thread.fpu.fpr[reg] & 1;
			if (rs_of(insn) == bc1eqz_op)
				bit = !bit;
			own_fpu(1);
			if (bit)
				epc = target;
			else
				epc += 8;
			regs->cp0_epc = epc;
			break;
		}
		fcr31 = branch_fcr31();
		bit = (insn >> 18) & 7;
		bit += (bit != 0) ? 24 : 23;
		switch (rt_of(insn) & 3) {
		case 0: /* bc1f */
		case 2: /* bc1fl */
			if (~fcr31 & (1u << bit)) {
				epc = target;
				if (rt_of(insn) & 2)
					ret = BRANCH_LIKELY_TAKEN;
			} else
				epc += 8;
			regs->cp0_epc = epc;
			break;
		case 1: /* bc1t */
		case 3: /* bc1tl */
			if (fcr31 & (1u << bit)) {
				epc = target;
				if (rt_of(insn) & 2)
					ret = BRANCH_LIKELY_TAKEN;
			} else
				epc += 8;
			regs->cp0_epc = epc;
			break;
		}
		break;

	case pop10_op:
	case pop30_op:
		if (!cpu_has_mips_r6)
			return sigill_r6();
		/* BOVC/BEQZALC/BEQC and BNVC/BNEZALC/BNEC: link when rs = 0. */
		if (rt_of(insn) && !rs_of(insn))
			regs->regs[31] = epc + 4;
		regs->cp0_epc += 8;
		break;

	case bc6_op:
	case pop66_op:
		if (!cpu_has_mips_r6)
			return sigill_r6();
		regs->cp0_epc += 8;
		break;

	case balc6_op:
		if (!cpu_has_mips_r6)
			return sigill_r6();
		regs->regs[31] = epc + 4;
		epc += 4 + (static_cast<long>(static_cast<s32>(insn << 6) >> 6) << 2);
		regs->cp0_epc = epc;
		break;

	case pop76_op:
		if (!cpu_has_mips_r6)
			return sigill_r6();
		if (!rs_of(insn))
			regs->regs[31] = epc + 4;
		regs->cp0_epc += 8;
		break;
	}

	return ret;
}

extern "C" int __compute_return_epc(struct pt_regs *regs)
{
	unsigned long epc = regs->cp0_epc;
	u32 insn;

	if (epc & 3) {
		printk("%s: unaligned epc - sending SIGBUS.\n", current->comm);
		force_sig(SIGBUS);
		return -EFAULT;
	}
	if (__get_inst32(&insn, epc, user_mode(regs))) {
		force_sig(SIGSEGV);
		return -EFAULT;
	}
	return __compute_return_epc_for_insn(regs, insn);
}

extern "C" unsigned long __isa_exception_epc(struct pt_regs *regs)
{
	unsigned long epc = regs->cp0_epc;
	u16 inst;

	if (__get_inst16(&inst, epc & ~1ul, user_mode(regs)))
		return epc + 2; /* the caller's own read fails and signals */
	if (!cpu_has_mips16) {
		/* microMIPS: 16-bit branches have major bits 10-12 of 1, 2 or 3. */
		unsigned int m = (inst >> 10) & 7;
		return (m >= 1 && m <= 3) ? epc + 2 : epc + 4;
	}
	/* MIPS16e: JAL/JALX are the 32-bit branches. */
	if ((inst & 0xf800) == 0x1800)
		return epc + 4;
	return epc + 2;
}

extern "C" int __MIPS16e_compute_return_epc(struct pt_regs *regs)
{
	unsigned long epc = regs->cp0_epc & ~1ul;
	u16 inst, inst2;
	bool user = user_mode(regs);

	if (__get_inst16(&inst, epc, user)) {
		force_sig(SIGSEGV);
		return -EFAULT;
	}
	switch (inst >> 11) {
	case 29: /* RR */
		if ((inst & 0x1f) == 0) {
			unsigned long target;
			if (inst & 0x20)
				target = regs->regs[31];
			else
				target = regs->regs[reg16to32[(inst >> 8) & 7]];
			if (inst & 0x40) /* link */
				regs->regs[31] = regs->cp0_epc + ((inst & 0x80) ? 2 : 4);
			regs->cp0_epc = target;
			return 0;
		}
		break;
	case 30: /* EXTEND */
		regs->cp0_epc += 4;
		return 0;
	case 3: { /* JAL / JALX */
		if (__get_inst16(&inst2, epc + 2, user)) {
			force_sig(SIGSEGV);
			return -EFAULT;
		}
		regs->regs[31] = regs->cp0_epc + 6;
		unsigned long target = ((epc + 4) & 0xf0000000ul) | ((inst & 0x1ful) << 23) |
				       (((inst >> 5) & 0x1ful) << 18) |
				       (static_cast<unsigned long>(inst2) << 2);
		if (!(inst & 0x400)) /* JAL stays in MIPS16e */
			target |= 1;
		regs->cp0_epc = target;
		return 0;
	}
	}
	regs->cp0_epc += 2;
	return 0;
}

extern "C" int __mm_isBranchInstr(struct pt_regs *regs, struct mm_decoded_insn dec_insn,
				  unsigned long *contpc)
{
	unsigned int insn = dec_insn.insn;
	unsigned long epc = regs->cp0_epc & ~1ul;
	unsigned long fall = epc + dec_insn.pc_inc + dec_insn.next_pc_inc;
	unsigned long link = fall | 1;
	unsigned int fcr31, bit;
	unsigned int rs = (insn >> 16) & 0x1f, rt = (insn >> 21) & 0x1f;
	long off16 = static_cast<s16>(insn & 0xffff) * 2;
	long taken = static_cast<long>(epc + dec_insn.pc_inc + off16);

	if (!cpu_has_mmips)
		return 0;

	switch (insn >> 26) {
	case 0: /* POOL32A */
		if ((insn & 0x3f) == 0x3c) {
			switch ((insn >> 6) & 0x3ff) {
			case 0x03c: case 0x07c: case 0x13c: case 0x17c:
				if (rt)
					regs->regs[rt] = link;
				*contpc = regs->regs[rs];
				return 1;
			}
		}
		break;
	case 16: /* POOL32I */
		switch (rt) {
		case 1: case 17: /* BLTZAL, BLTZALS */
			regs->regs[31] = link;
			[[fallthrough]];
		case 0: /* BLTZ */
			*contpc = static_cast<long>(regs->regs[rs]) < 0 ? taken : fall;
			return 1;
		case 3: case 19: /* BGEZAL, BGEZALS */
			regs->regs[31] = link;
			[[fallthrough]];
		case 2: /* BGEZ */
			*contpc = static_cast<long>(regs->regs[rs]) >= 0 ? taken : fall;
			return 1;
		case 4: /* BLEZ */
			*contpc = static_cast<long>(regs->regs[rs]) <= 0 ? taken : fall;
			return 1;
		case 6: /* BGTZ */
			*contpc = static_cast<long>(regs->regs[rs]) > 0 ? taken : fall;
			return 1;
		case 20: case 28: case 21: case 29: /* BC2F, BC1F, BC2T, BC1T */
			fcr31 = branch_fcr31();
			bit = (insn >> 18) & 7;
			bit += bit ? 24 : 23;
			if (rt == 20 || rt == 28)
				*contpc = (fcr31 & (1u << bit)) ? fall : taken;
			else
				*contpc = (fcr31 & (1u << bit)) ? taken : fall;
			return 1;
		}
		break;
	case 17: /* POOL16C */
		switch (rt) {
		case 14: case 15: /* JALR16, JALRS16 */
			regs->regs[31] = link;
			[[fallthrough]];
		case 12: /* JR16 */
			*contpc = regs->regs[rs];
			return 1;
		}
		break;
	case 29: case 61: /* JALS32, JAL32 */
		regs->regs[31] = link;
		[[fallthrough]];
	case 53: /* J32 */
		*contpc = ((epc + dec_insn.pc_inc) & 0xf8000000ul) | ((insn & 0x3ffffff) << 1) | 1;
		return 1;
	case 60: /* JALX32 */
		regs->regs[31] = link;
		*contpc = ((epc + dec_insn.pc_inc) & 0xf0000000ul) | ((insn & 0x3ffffff) << 2);
		return 1;
	case 35: case 43: { /* BEQZ16, BNEZ16 */
		long v = static_cast<long>(regs->regs[reg16to32[(insn >> 23) & 7]]);
		long off7 = static_cast<long>(static_cast<s8>((insn >> 16) << 1)) ;
		long t = static_cast<long>(epc + dec_insn.pc_inc + off7);
		*contpc = ((insn >> 26) == 35 ? v == 0 : v != 0) ? t : fall;
		return 1;
	}
	case 37: case 45: { /* BEQ32, BNE32 */
		bool eq = regs->regs[rs] == regs->regs[rt];
		*contpc = ((insn >> 26) == 37 ? eq : !eq) ? taken : fall;
		return 1;
	}
	case 51: { /* B16 */
		long off10 = static_cast<long>(static_cast<s16>(((insn >> 16) & 0x3ff) << 6) >> 5);
		*contpc = epc + dec_insn.pc_inc + off10;
		return 1;
	}
	}
	return 0;
}

extern "C" int __microMIPS_compute_return_epc(struct pt_regs *regs)
{
	unsigned long epc = regs->cp0_epc & ~1ul;
	bool user = user_mode(regs);
	struct mm_decoded_insn mminsn = {};
	unsigned long contpc;
	u16 h0, h1;

	auto is16 = [](u16 h) {
		unsigned int m = (h >> 10) & 7;
		return m >= 1 && m <= 3;
	};

	if (__get_inst16(&h0, epc, user))
		goto sigsegv;
	if (is16(h0)) {
		mminsn.insn = static_cast<unsigned int>(h0) << 16;
		mminsn.pc_inc = 2;
	} else {
		if (__get_inst16(&h1, epc + 2, user))
			goto sigsegv;
		mminsn.insn = (static_cast<unsigned int>(h0) << 16) | h1;
		mminsn.pc_inc = 4;
	}
	contpc = regs->cp0_epc + mminsn.pc_inc;

	if (__get_inst16(&h0, epc + mminsn.pc_inc, user))
		goto sigsegv;
	if (is16(h0)) {
		mminsn.next_insn = static_cast<unsigned int>(h0) << 16;
		mminsn.next_pc_inc = 2;
	} else {
		if (__get_inst16(&h1, epc + mminsn.pc_inc + 2, user))
			goto sigsegv;
		mminsn.next_insn = (static_cast<unsigned int>(h0) << 16) | h1;
		mminsn.next_pc_inc = 4;
	}
	mminsn.micro_mips_mode = 1;

	if (!cpu_has_mmips) {
		regs->cp0_epc = contpc;
		return 0;
	}
	if (__mm_isBranchInstr(regs, mminsn, &contpc))
		regs->cp0_epc = contpc;
	else
		regs->cp0_epc += mminsn.pc_inc;
	return 0;

sigsegv:
	force_sig(SIGSEGV);
	return -EFAULT;
}

extern "C" int __insn_is_compact_branch(u32 insn)
{
	if (!cpu_has_mips_r6)
		return 0;
	switch (op_of(insn)) {
	case blezl_op:
	case bgtzl_op:
	case blez_op:
	case bgtz_op:
		return rt_of(insn) != 0;
	case pop10_op:
	case pop30_op:
	case bc6_op:
	case pop66_op:
	case balc6_op:
	case pop76_op:
		return 1;
	}
	return 0;
}
