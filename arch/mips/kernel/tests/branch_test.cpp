/* Branch emulation over the standard-ISA branch and jump encodings, against
 * hand-made frames: taken and not taken, likely forms, links, register
 * jumps, and the FP condition branches. */
#include <asm/branch.h>
#include <asm/cpu-features.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <vorix/ktest.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/sched.h>
#include <vorix/string.h>

namespace {

constexpr unsigned long EPC = 0x80200100;

constexpr u32 itype(u32 op, u32 rs, u32 rt, u32 off) { return (op << 26) | (rs << 21) | (rt << 16) | (off & 0xffff); }
constexpr u32 rtype(u32 rs, u32 rt, u32 rd, u32 func) { return (rs << 21) | (rt << 16) | (rd << 11) | func; }
constexpr u32 jtype(u32 op, u32 index) { return (op << 26) | (index & 0x03ffffff); }
constexpr u32 bc1(u32 cc, bool likely, bool tf, u32 off)
{
	return (0x11u << 26) | (8u << 21) | (cc << 18) | (u32(likely) << 17) | (u32(tf) << 16) | (off & 0xffff);
}

constexpr unsigned long TAKEN = EPC + 4 + 0x40; /* offset 0x10 words */
constexpr unsigned long FALL = EPC + 8;
constexpr unsigned long NOLINK = 0xdeadbeef;

struct branch_case {
	const char *name;
	u32 insn;
	long a0, a1;        /* registers 4 and 5 */
	int ret;            /* 0 or 1 (likely taken) */
	unsigned long epc;  /* continuation */
	unsigned long ra;   /* register 31 afterwards */
};

const branch_case cases_std[] = {
	{"beq taken", itype(4, 4, 5, 0x10), 7, 7, 0, TAKEN, NOLINK},
	{"beq not taken", itype(4, 4, 5, 0x10), 7, 8, 0, FALL, NOLINK},
	{"beq backwards", itype(4, 4, 5, 0xfffe), 1, 1, 0, EPC - 4, NOLINK},
	{"beql taken", itype(20, 4, 5, 0x10), 3, 3, 1, TAKEN, NOLINK},
	{"beql not taken", itype(20, 4, 5, 0x10), 3, 4, 0, FALL, NOLINK},
	{"bne taken", itype(5, 4, 5, 0x10), 1, 2, 0, TAKEN, NOLINK},
	{"bnel not taken", itype(21, 4, 5, 0x10), 2, 2, 0, FALL, NOLINK},
	{"bnel taken", itype(21, 4, 5, 0x10), 1, 2, 1, TAKEN, NOLINK},
	{"blez zero", itype(6, 4, 0, 0x10), 0, 0, 0, TAKEN, NOLINK},
	{"blez positive", itype(6, 4, 0, 0x10), 1, 0, 0, FALL, NOLINK},
	{"blezl negative", itype(22, 4, 0, 0x10), -1, 0, 1, TAKEN, NOLINK},
	{"bgtz positive", itype(7, 4, 0, 0x10), 5, 0, 0, TAKEN, NOLINK},
	{"bgtz zero", itype(7, 4, 0, 0x10), 0, 0, 0, FALL, NOLINK},
	{"bgtzl not taken", itype(23, 4, 0, 0x10), -5, 0, 0, FALL, NOLINK},
	{"bltz negative", itype(1, 4, 0, 0x10), -1, 0, 0, TAKEN, NOLINK},
	{"bltz sign bit", itype(1, 4, 0, 0x10), static_cast<long>(0x80000000), 0, 0, TAKEN, NOLINK},
	{"bltz zero", itype(1, 4, 0, 0x10), 0, 0, 0, FALL, NOLINK},
	{"bgez zero", itype(1, 4, 1, 0x10), 0, 0, 0, TAKEN, NOLINK},
	{"bgez negative", itype(1, 4, 1, 0x10), -3, 0, 0, FALL, NOLINK},
	{"bltzl taken", itype(1, 4, 2, 0x10), -3, 0, 1, TAKEN, NOLINK},
	{"bgezl taken", itype(1, 4, 3, 0x10), 3, 0, 1, TAKEN, NOLINK},
	{"bltzal taken links", itype(1, 4, 16, 0x10), -1, 0, 0, TAKEN, EPC + 8},
	{"bltzal not taken links", itype(1, 4, 16, 0x10), 1, 0, 0, FALL, EPC + 8},
	{"bltzal zero only links", itype(1, 0, 16, 0x10), 0, 0, 0, FALL, EPC + 8},
	{"bgezal taken links", itype(1, 4, 17, 0x10), 0, 0, 0, TAKEN, EPC + 8},
	{"bal always", itype(1, 0, 17, 0x10), 0, 0, 0, TAKEN, EPC + 8},
	{"bltzall taken", itype(1, 4, 18, 0x10), -1, 0, 1, TAKEN, EPC + 8},
	{"bgezall not taken", itype(1, 4, 19, 0x10), -1, 0, 0, FALL, EPC + 8},
	{"j", jtype(2, 0x123456), 0, 0, 0, 0x80000000ul | (0x123456ul << 2), NOLINK},
	{"jal links", jtype(3, 0x40), 0, 0, 0, 0x80000100ul, EPC + 8},
	{"jalx switches isa", jtype(29, 0x40), 0, 0, 0, 0x80000101ul, EPC + 8},
	{"jr", rtype(4, 0, 0, 8), static_cast<long>(0x80001234), 0, 0, 0x80001234, NOLINK},
	{"jalr ra", rtype(4, 0, 31, 9), static_cast<long>(0x80004000), 0, 0, 0x80004000, EPC + 8},
	{"not a branch", rtype(4, 5, 6, 0x21), 1, 2, 0, EPC, NOLINK},
};

void fill(struct pt_regs *regs, long a0, long a1)
{
	memset(regs, 0, sizeof(*regs));
	regs->cp0_epc = EPC;
	regs->regs[4] = static_cast<unsigned long>(a0);
	regs->regs[5] = static_cast<unsigned long>(a1);
	regs->regs[31] = NOLINK;
}

void standard_branches_continue_and_link(ktest *t)
{
	struct pt_regs regs;
	for (const auto &c : cases_std) {
		fill(&regs, c.a0, c.a1);
		int ret = __compute_return_epc_for_insn(&regs, c.insn);
		if (ret != c.ret || regs.cp0_epc != c.epc || regs.regs[31] != c.ra)
			ktest_fail(t, __FILE__, __LINE__,
				   "%s: ret %d epc %08lx ra %08lx, expected %d %08lx %08lx", c.name, ret,
				   regs.cp0_epc, regs.regs[31], c.ret, c.epc, c.ra);
	}
}

void jalr_links_before_reading_rs(ktest *t)
{
	struct pt_regs regs;
	fill(&regs, static_cast<long>(0x80009000), 0);
	/* jalr $4, $4: the link overwrites rs first. */
	KEXPECT_EQ(t, __compute_return_epc_for_insn(&regs, rtype(4, 0, 4, 9)), 0);
	KEXPECT_EQ(t, regs.cp0_epc, EPC + 8);
	KEXPECT_EQ(t, regs.regs[4], EPC + 8);
	/* jalr with rd = 0 links nowhere. */
	fill(&regs, static_cast<long>(0x80009000), 0);
	KEXPECT_EQ(t, __compute_return_epc_for_insn(&regs, rtype(4, 0, 0, 9)), 0);
	KEXPECT_EQ(t, regs.cp0_epc, 0x80009000ul);
	KEXPECT_EQ(t, regs.regs[0], 0ul);
}

void release6_only_encodings_are_illegal_before_r6(ktest *t)
{
	KTEST_SKIP_UNLESS(t, !cpu_has_mips_r6, "Release 6 processor: these encodings are legal");
	static const u32 r6_only[] = {itype(8, 0, 4, 0x10), itype(24, 0, 4, 0x10),
				      jtype(50, 0x10), jtype(54, 0x10), jtype(58, 0x10),
				      jtype(62, 0x10)};
	struct pt_regs regs;
	for (u32 insn : r6_only) {
		fill(&regs, 0, 0);
		KEXPECT_EQ(t, __compute_return_epc_for_insn(&regs, insn), -EFAULT);
		KEXPECT_EQ(t, regs.cp0_epc, EPC);
	}
	/* BPOSGE32 needs the DSP extension. */
	if (!cpu_has_dsp) {
		fill(&regs, 0, 0);
		KEXPECT_EQ(t, __compute_return_epc_for_insn(&regs, itype(1, 0, 28, 0x10)), -EFAULT);
	}
	KEXPECT_EQ(t, __insn_is_compact_branch(itype(8, 0, 4, 0x10)), 0);
}

struct fp_case {
	u32 cc;
	bool likely, tf;
	u32 fcr31;
	int ret;
	unsigned long epc;
};

/* Condition code 0 is FCSR bit 23, condition code n > 0 bit 24 + n. */
const fp_case cases_fp[] = {
	{0, false, true, 1u << 23, 0, TAKEN},
	{0, false, true, 0, 0, FALL},
	{0, false, false, 0, 0, TAKEN},
	{0, false, false, 1u << 23, 0, FALL},
	{3, false, true, 1u << 27, 0, TAKEN},
	{3, false, true, 1u << 23, 0, FALL},
	{7, true, true, 1u << 31, 1, TAKEN},
	{1, true, false, 1u << 25, 0, FALL},
	{1, true, false, 0, 1, TAKEN},
};

void run_fp_cases(ktest *t, bool live)
{
	struct pt_regs regs;
	for (const auto &c : cases_fp) {
		if (live)
			write_fcr31(c.fcr31 & ~0x0003f000u);
		current->thread.fpu.fcr31 = live ? ~c.fcr31 & 0xff800000u : c.fcr31;
		fill(&regs, 0, 0);
		int ret = __compute_return_epc_for_insn(&regs, bc1(c.cc, c.likely, c.tf, 0x10));
		if (ret != c.ret || regs.cp0_epc != c.epc)
			ktest_fail(t, __FILE__, __LINE__,
				   "%s bc1%c%s cc%u fcr31 %08x: ret %d epc %08lx, expected %d %08lx",
				   live ? "live" : "saved", c.tf ? 't' : 'f', c.likely ? "l" : "", c.cc,
				   c.fcr31, ret, regs.cp0_epc, c.ret, c.epc);
	}
}

void fp_branches_test_the_saved_fcsr(ktest *t)
{
	unsigned int saved = current->thread.fpu.fcr31;
	KEXPECT_FALSE(t, is_fpu_owner());
	run_fp_cases(t, false);
	current->thread.fpu.fcr31 = saved;
}

void fp_branches_test_the_live_fcsr_of_the_owner(ktest *t)
{
	KTEST_SKIP_UNLESS(t, cpu_has_fpu, "the processor has no FPU");
	unsigned int saved = current->thread.fpu.fcr31;
	unsigned long flags = current_thread_info()->flags;

	set_thread_flag(TIF_32BIT_FPREGS);
	KASSERT_EQ(t, own_fpu(0), 0);
	KEXPECT_TRUE(t, is_fpu_owner());
	KEXPECT_TRUE(t, read_c0_status() & ST0_CU1);
	run_fp_cases(t, true);
	write_fcr31(0);
	lose_fpu(0);
	KEXPECT_FALSE(t, read_c0_status() & ST0_CU1);
	KEXPECT_FALSE(t, is_fpu_owner());
	current->thread.fpu.fcr31 = saved;
	current_thread_info()->flags = flags;
}

void compute_return_epc_reads_the_branch(ktest *t)
{
	static const u32 code[] = {itype(4, 4, 5, 0x10), 0};
	struct pt_regs regs;

	fill(&regs, 9, 9);
	regs.cp0_epc = reinterpret_cast<unsigned long>(&code[0]);
	KEXPECT_EQ(t, __compute_return_epc(&regs), 0);
	KEXPECT_EQ(t, regs.cp0_epc, reinterpret_cast<unsigned long>(&code[1]) + 0x40);

	/* The delay-slot form: Cause.BD set, the frame's EPC is the branch. */
	fill(&regs, 9, 8);
	regs.cp0_epc = reinterpret_cast<unsigned long>(&code[0]);
	regs.cp0_cause = CAUSEF_BD;
	KEXPECT_EQ(t, exception_epc(&regs), reinterpret_cast<unsigned long>(&code[1]));
	KEXPECT_EQ(t, compute_return_epc(&regs), 0);
	KEXPECT_EQ(t, regs.cp0_epc, reinterpret_cast<unsigned long>(&code[0]) + 8);

	/* Without BD the instruction is simply skipped. */
	fill(&regs, 0, 0);
	KEXPECT_EQ(t, compute_return_epc(&regs), 0);
	KEXPECT_EQ(t, regs.cp0_epc, EPC + 4);

	/* An unaligned EPC is refused (SIGBUS), an unreadable one too. */
	fill(&regs, 0, 0);
	regs.cp0_epc = EPC + 2;
	KEXPECT_EQ(t, __compute_return_epc(&regs), -EFAULT);
	KEXPECT_EQ(t, regs.cp0_epc, EPC + 2);
	fill(&regs, 0, 0);
	regs.cp0_epc = 0xc0001000;
	KEXPECT_EQ(t, __compute_return_epc(&regs), -EFAULT);

	/* The refusals signalled this task; it takes nothing more of them. */
	KEXPECT_TRUE(t, sigismember(&current->pending.signal, SIGBUS));
	KEXPECT_TRUE(t, sigismember(&current->pending.signal, SIGSEGV));
	flush_signals(current);
}

const ktest_case cases[] = {
	KTEST_CASE(standard_branches_continue_and_link),
	KTEST_CASE(jalr_links_before_reading_rs),
	KTEST_CASE(release6_only_encodings_are_illegal_before_r6),
	KTEST_CASE(fp_branches_test_the_saved_fcsr),
	KTEST_CASE(fp_branches_test_the_live_fcsr_of_the_owner),
	KTEST_CASE(compute_return_epc_reads_the_branch),
	{},
};

} // namespace

KTEST_SUITE(branch, KTEST_EARLY, cases);
