/*
 * Address errors. First form of the unaligned-access emulation: kernel
 * loads and stores of half-words and words are performed byte by byte and
 * execution continues after the instruction; a fault during the bytes
 * resumes at the instruction's exception-table fix-up or oopses. User
 * programs (none run yet) get SIGBUS; their emulation comes with the
 * instruction decoders of the other encodings.
 */
#include <asm/branch.h>
#include <asm/nofault.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/traps.h>
#include <vorix/errno.h>
#include <vorix/sched.h>

namespace {

int get_byte(unsigned long addr, u8 *v)
{
	int err;
	u32 x;
	__nofault_load("lbu", addr, x, err);
	*v = static_cast<u8>(x);
	return err;
}

int put_byte(unsigned long addr, u8 v)
{
	int err;
	__nofault_store("sb", addr, static_cast<u32>(v), err);
	return err;
}

/* Big-endian: the most significant byte is at the lowest address. */
int load_bytes(unsigned long addr, int n, u32 *out)
{
	u32 v = 0;
	for (int i = 0; i < n; i++) {
		u8 b;
		if (get_byte(addr + i, &b))
			return -EFAULT;
		v = (v << 8) | b;
	}
	*out = v;
	return 0;
}

int store_bytes(unsigned long addr, int n, u32 v)
{
	for (int i = n - 1; i >= 0; i--, v >>= 8)
		if (put_byte(addr + i, static_cast<u8>(v)))
			return -EFAULT;
	return 0;
}

enum : u32 { lh_op = 0x21, lw_op = 0x23, lhu_op = 0x25, sh_op = 0x29, sw_op = 0x2b };

} // namespace

extern "C" void do_ade(struct pt_regs *regs)
{
	unsigned long epc = exception_epc(regs);
	unsigned long old_epc = regs->cp0_epc;
	unsigned long old31 = regs->regs[31];
	unsigned long addr = regs->cp0_badvaddr;
	u32 insn, value;
	int rt;

	/* An instruction fetch from an unaligned address cannot be emulated. */
	if (addr == regs->cp0_epc) {
		die_if_kernel("Kernel unaligned instruction access", regs);
		goto sigbus;
	}

	if (user_mode(regs)) {
		/* CALL SITE: the TIF_FIXADE emulation of user accesses (with the
		 * microMIPS and MIPS16e decoders) once user programs run. */
		goto sigbus;
	}

	if (__get_inst32(&insn, epc, false))
		die("Kernel unaligned instruction access", regs);

	if (compute_return_epc(regs) < 0)
		return;

	rt = (insn >> 16) & 0x1f;
	switch (insn >> 26) {
	case lh_op:
		if (load_bytes(addr, 2, &value))
			goto fault;
		if (rt)
			regs->regs[rt] = static_cast<unsigned long>(static_cast<long>(static_cast<s16>(value)));
		break;
	case lhu_op:
		if (load_bytes(addr, 2, &value))
			goto fault;
		if (rt)
			regs->regs[rt] = value;
		break;
	case lw_op:
		if (load_bytes(addr, 4, &value))
			goto fault;
		if (rt)
			regs->regs[rt] = value;
		break;
	case sh_op:
		if (store_bytes(addr, 2, regs->regs[rt]))
			goto fault;
		break;
	case sw_op:
		if (store_bytes(addr, 4, regs->regs[rt]))
			goto fault;
		break;
	default:
		/* Not a memory instruction the first form knows. */
		regs->cp0_epc = old_epc;
		regs->regs[31] = old31;
		die("Unhandled kernel unaligned access", regs);
	}
	return;

fault:
	/* The access itself faulted: the instruction's own fix-up, if any. */
	regs->cp0_epc = old_epc;
	regs->regs[31] = old31;
	if (fixup_exception(regs))
		return;
	die("Unhandled kernel unaligned access", regs);

sigbus:
	force_sig_fault(SIGBUS, BUS_ADRERR, reinterpret_cast<void __user *>(addr));
}
