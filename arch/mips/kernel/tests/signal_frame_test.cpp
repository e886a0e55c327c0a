/*
 * Signal frames and the vDSO. Each case runs on a thread standing in for
 * a user task: a register frame with known values is handed to the
 * return-to-user work, the frame it builds is read back from user memory,
 * and the sigreturn halves take it apart again. The vDSO cases map the
 * image into a fresh address space and, where the clock mode lets the
 * image work without a system call, run its functions.
 */
#include <asm/abi.h>
#include <asm/elf.h>
#include <asm/fpu.h>
#include <asm/processor.h>
#include <asm/vdso.h>
#include <asm/vdso_datapage.h>
#include <uapi/vorix/elf.h>
#include <uapi/vorix/sigcontext.h>
#include <uapi/vorix/time_types.h>
#include <uapi/vorix/time.h>
#include <vorix/binfmts.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/syscalls.h>
#include <vorix/timekeeping.h>
#include <vorix/uaccess.h>

#include "../../../../kernel/tests/user_thread_fixture.h"

namespace {

using namespace user_thread_fixture;

/* Where the fake vDSO of the frame cases lies: only its address is used. */
constexpr unsigned long FAKE_VDSO = 0x7fff0000;
constexpr unsigned long STACK_TOP_OFF = USER_PAGES * PAGE_SIZE; /* the user pages' top */

struct sigframe_image {
	u32 ass[6];
	struct sigcontext sc;
	sigset_t mask;
};
static_assert(sizeof(sigframe_image) == 632);

struct rt_sigframe_image {
	u32 ass[6];
	siginfo_t info;
	struct ucontext uc;
};
static_assert(sizeof(rt_sigframe_image) == 784);

long set_action(int sig, __sighandler_t handler, unsigned int flags, sigset_t mask = {})
{
	struct sigaction a = {.sa_flags = flags, .sa_handler = handler, .sa_mask = mask};

	if (copy_to_user(uptr<struct sigaction>(0), &a, sizeof(a)))
		return -EFAULT;
	return sys_rt_sigaction(sig, uptr<struct sigaction>(0), nullptr, sizeof(sigset_t));
}

long send_self(int sig)
{
	return sys_tgkill(task_tgid_vnr(current), task_pid_vnr(current), sig);
}

/* A frame as the entry code leaves it after a failed call: every register
 * distinct, some with the top bit set, the call's number in word 0. */
void fill_regs(struct pt_regs *regs, unsigned long sp)
{
	for (int i = 0; i < 32; i++)
		regs->regs[i] = 0x80000000u | (i << 8) | i;
	regs->regs[0] = 0;
	regs->regs[29] = sp;
	regs->hi = 0x12345678;
	regs->lo = 0x9abcdef0;
	regs->cp0_epc = USER_BASE + 0x104;
}

void begin_user_case(void)
{
	current->thread.abi = &mips_abi;
	current->mm->context.vdso = reinterpret_cast<void *>(FAKE_VDSO);
	current->flags &= ~PF_RANDOMIZE;
}

/* Builds the frame for one signal as the way back to user mode would. */
void deliver(struct pt_regs *regs)
{
	do_notify_resume(regs, nullptr, current_thread_info()->flags);
}

unsigned long expected_frame(unsigned long sp, unsigned long size)
{
	unsigned long line = current_cpu_data.icache.linesz;
	return (sp - 32 - size) & ~(line - 1);
}

/* ---- rt frames ---- */

void rt_frame_body(ktest *t, void *)
{
	struct pt_regs *regs = task_pt_regs(current);
	struct pt_regs saved;
	sigset_t start = set_of(SIGHUP, 40);
	unsigned long sp = USER_BASE + STACK_TOP_OFF - 0x104;

	begin_user_case();
	sigprocmask(SIG_SETMASK, &start, nullptr);
	KASSERT_EQ(t, set_action(SIGUSR1, FAKE_HANDLER, SA_SIGINFO, set_of(SIGUSR2)), 0);
	fill_regs(regs, sp);
	saved = *regs;
	KASSERT_EQ(t, send_self(SIGUSR1), 0);
	deliver(regs);

	unsigned long frame = expected_frame(sp, 784);
	KEXPECT_EQ(t, regs->regs[29], frame);
	KEXPECT_EQ(t, frame % 16, 0ul);
	KEXPECT_EQ(t, regs->regs[4], static_cast<unsigned long>(SIGUSR1));
	KEXPECT_EQ(t, regs->regs[5], frame + 24);
	KEXPECT_EQ(t, regs->regs[6], frame + 152);
	KEXPECT_EQ(t, regs->regs[31], FAKE_VDSO + 0xa40);
	KEXPECT_EQ(t, regs->cp0_epc, reinterpret_cast<unsigned long>(FAKE_HANDLER));
	KEXPECT_EQ(t, regs->regs[25], reinterpret_cast<unsigned long>(FAKE_HANDLER));
	/* The handler runs with its mask and its own signal blocked. */
	sigset_t during = set_of(SIGHUP, 40, SIGUSR1, SIGUSR2);
	KEXPECT_MEMEQ(t, &current->blocked, &during, sizeof(during));

	rt_sigframe_image f;
	KASSERT_EQ(t, copy_from_user(&f, reinterpret_cast<void __user *>(frame), sizeof(f)), 0ul);
	KEXPECT_EQ(t, f.info.si_signo, SIGUSR1);
	KEXPECT_EQ(t, f.info.si_code, SI_TKILL);
	KEXPECT_EQ(t, f.info.si_pid, task_tgid_vnr(current));
	KEXPECT_EQ(t, f.uc.uc_flags, 0u);
	KEXPECT_TRUE(t, f.uc.uc_link == nullptr);
	KEXPECT_EQ(t, f.uc.uc_stack.ss_flags, SS_DISABLE);
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_pc, static_cast<u64>(saved.cp0_epc));
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_regs[0], 0ull);
	bool regs_ok = true;
	for (int i = 1; i < 32; i++)
		regs_ok &= f.uc.uc_mcontext.sc_regs[i] == static_cast<u64>(saved.regs[i]);
	KEXPECT_TRUE(t, regs_ok);
	/* Zero-extended: the high word of a register with its top bit set. */
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_regs[31], 0x80001f1full);
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_mdhi, 0x12345678ull);
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_mdlo, 0x9abcdef0ull);
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_used_math, 0u);
	KEXPECT_MEMEQ(t, &f.uc.uc_sigmask, &start, sizeof(start));

	/* The handler returns: everything comes back, and a restart call
	 * after it fails. */
	regs->regs[2] = 4193;
	regs->regs[16] = 0;
	regs->hi = 0;
	current->restart_block.fn = nullptr;
	KEXPECT_EQ(t, restore_rt_sigframe(regs), 0);
	KEXPECT_EQ(t, regs->cp0_epc, saved.cp0_epc);
	bool back = regs->hi == saved.hi && regs->lo == saved.lo;
	for (int i = 1; i < 32; i++)
		back &= regs->regs[i] == saved.regs[i];
	KEXPECT_TRUE(t, back);
	KEXPECT_MEMEQ(t, &current->blocked, &start, sizeof(start));
	KEXPECT_EQ(t, sys_restart_syscall(), -EINTR);
}

void rt_frame_carries_registers_info_and_mask_and_returns(ktest *t)
{
	run_user(t, rt_frame_body);
}

/* ---- old-style frames ---- */

void sigframe_body(ktest *t, void *)
{
	struct pt_regs *regs = task_pt_regs(current);
	sigset_t start = set_of(SIGHUP);
	unsigned long sp = USER_BASE + STACK_TOP_OFF - 0x40;

	begin_user_case();
	sigprocmask(SIG_SETMASK, &start, nullptr);
	KASSERT_EQ(t, set_action(SIGUSR2, FAKE_HANDLER, SA_NODEFER), 0);
	fill_regs(regs, sp);
	struct pt_regs saved = *regs;
	KASSERT_EQ(t, send_self(SIGUSR2), 0);
	deliver(regs);

	unsigned long frame = expected_frame(sp, 632);
	KEXPECT_EQ(t, regs->regs[29], frame);
	KEXPECT_EQ(t, regs->regs[4], static_cast<unsigned long>(SIGUSR2));
	KEXPECT_EQ(t, regs->regs[5], 0ul);
	KEXPECT_EQ(t, regs->regs[6], frame + 24);
	KEXPECT_EQ(t, regs->regs[31], FAKE_VDSO + 0xa48);
	/* SA_NODEFER: the signal itself stays unblocked. */
	KEXPECT_MEMEQ(t, &current->blocked, &start, sizeof(start));

	sigframe_image f;
	KASSERT_EQ(t, copy_from_user(&f, reinterpret_cast<void __user *>(frame), sizeof(f)), 0ul);
	KEXPECT_EQ(t, f.sc.sc_pc, static_cast<u64>(saved.cp0_epc));
	KEXPECT_EQ(t, f.sc.sc_regs[4], static_cast<u64>(saved.regs[4]));
	KEXPECT_MEMEQ(t, &f.mask, &start, sizeof(start));

	sigset_t other = set_of(SIGINT);
	sigprocmask(SIG_SETMASK, &other, nullptr);
	KEXPECT_EQ(t, restore_sigframe(regs), 0);
	KEXPECT_EQ(t, regs->regs[4], saved.regs[4]);
	KEXPECT_EQ(t, regs->regs[29], sp);
	KEXPECT_MEMEQ(t, &current->blocked, &start, sizeof(start));
}

void old_frame_passes_the_context_in_a2_and_returns(ktest *t)
{
	run_user(t, sigframe_body);
}

/* ---- system-call restarts ---- */

struct restart_case {
	unsigned long err;    /* the positive error the call left in v0 */
	unsigned int flags;   /* the handler's; none: no handler runs */
	bool handler;
	unsigned long v0;     /* v0 the program resumes with */
	bool restarted;       /* re-entered at its SYSCALL with its a3 */
};

void restart_body(ktest *t, void *arg)
{
	const auto *c = static_cast<const restart_case *>(arg);
	struct pt_regs *regs = task_pt_regs(current);
	unsigned long sp = USER_BASE + STACK_TOP_OFF - 0x10;

	begin_user_case();
	KASSERT_EQ(t, set_action(SIGUSR1, FAKE_HANDLER, c->flags), 0);
	KASSERT_EQ(t, set_action(SIGUSR2, FAKE_HANDLER, 0), 0);
	fill_regs(regs, sp);
	regs->regs[0] = 4003; /* read failed */
	regs->regs[2] = c->err;
	regs->regs[7] = 1;
	regs->regs[26] = 0x5a5a; /* a3 at entry */
	unsigned long epc = regs->cp0_epc;

	if (c->handler) {
		KASSERT_EQ(t, send_self(SIGUSR1), 0);
	} else {
		/* Nothing to deliver, and a temporary mask to put back. */
		current->saved_sigmask = set_of(SIGHUP);
		set_thread_flag(TIF_RESTORE_SIGMASK);
		set_thread_flag(TIF_NOTIFY_SIGNAL);
	}
	deliver(regs);

	unsigned long v0, a3, pc;
	if (c->handler) {
		/* What the program resumes with is in the frame. */
		sigframe_image f;
		KASSERT_EQ(t, copy_from_user(&f, reinterpret_cast<void __user *>(regs->regs[29]), sizeof(f)), 0ul);
		v0 = static_cast<unsigned long>(f.sc.sc_regs[2]);
		a3 = static_cast<unsigned long>(f.sc.sc_regs[7]);
		pc = static_cast<unsigned long>(f.sc.sc_pc);
	} else {
		v0 = regs->regs[2];
		a3 = regs->regs[7];
		pc = regs->cp0_epc;
		sigset_t hup = set_of(SIGHUP);
		KEXPECT_MEMEQ(t, &current->blocked, &hup, sizeof(hup));
		KEXPECT_FALSE(t, test_thread_flag(TIF_RESTORE_SIGMASK));
	}
	KEXPECT_EQ(t, regs->regs[0], 0ul);
	KEXPECT_EQ(t, v0, c->v0);
	KEXPECT_EQ(t, pc, c->restarted ? epc - 4 : epc);
	KEXPECT_EQ(t, a3, c->restarted ? 0x5a5aul : 1ul);

	/* A second delivery after the same call restarts nothing more. */
	if (c->handler) {
		regs->regs[2] = c->err;
		KASSERT_EQ(t, send_self(SIGUSR2), 0);
		deliver(regs);
		KEXPECT_EQ(t, regs->cp0_epc, reinterpret_cast<unsigned long>(FAKE_HANDLER));
		sigframe_image f;
		KASSERT_EQ(t, copy_from_user(&f, reinterpret_cast<void __user *>(regs->regs[29]), sizeof(f)), 0ul);
		KEXPECT_EQ(t, static_cast<unsigned long>(f.sc.sc_regs[2]), c->err);
	}
}

void interrupted_calls_restart_by_the_rules(ktest *t)
{
	const restart_case cases[] = {
		{ERESTARTSYS, 0, true, EINTR, false},
		{ERESTARTSYS, SA_RESTART, true, 4003, true},
		{ERESTARTNOINTR, 0, true, 4003, true},
		{ERESTARTNOHAND, SA_RESTART, true, EINTR, false},
		{ERESTART_RESTARTBLOCK, SA_RESTART, true, EINTR, false},
		{EINVAL, SA_RESTART, true, EINVAL, false},
		{ERESTARTSYS, 0, false, 4003, true},
		{ERESTARTNOINTR, 0, false, 4003, true},
		{ERESTARTNOHAND, 0, false, 4003, true},
		{ERESTART_RESTARTBLOCK, 0, false, 4253, true},
		{EINVAL, 0, false, EINVAL, false},
	};
	for (const restart_case &c : cases)
		run_user(t, restart_body, const_cast<restart_case *>(&c));
}

/* ---- placement ---- */

void altstack_body(ktest *t, void *)
{
	struct pt_regs *regs = task_pt_regs(current);
	unsigned long alt = USER_BASE + PAGE_SIZE;

	begin_user_case();
	KASSERT_EQ(t, set_action(SIGUSR1, FAKE_HANDLER, SA_ONSTACK | SA_SIGINFO), 0);
	stack_t ss = {.ss_sp = reinterpret_cast<void *>(alt), .ss_size = 2 * PAGE_SIZE, .ss_flags = 0};
	KASSERT_EQ(t, copy_to_user(uptr<stack_t>(0x100), &ss, sizeof(ss)), 0ul);
	fill_regs(regs, USER_BASE + 0x800);
	KASSERT_EQ(t, sys_sigaltstack(uptr<stack_t>(0x100), nullptr), 0);

	/* Off the stack: the frame goes to its top, and records it. */
	KASSERT_EQ(t, send_self(SIGUSR1), 0);
	deliver(regs);
	unsigned long frame = expected_frame(alt + 2 * PAGE_SIZE + 32, 784);
	KEXPECT_EQ(t, regs->regs[29], frame);
	rt_sigframe_image f;
	KASSERT_EQ(t, copy_from_user(&f, reinterpret_cast<void __user *>(frame), sizeof(f)), 0ul);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(f.uc.uc_stack.ss_sp), alt);
	KEXPECT_EQ(t, f.uc.uc_stack.ss_size, 2 * PAGE_SIZE);
	KEXPECT_EQ(t, f.uc.uc_stack.ss_flags, 0);

	/* On it, with no room left: no frame, and SIGSEGV instead. */
	sigset_t none = {};
	sigprocmask(SIG_SETMASK, &none, nullptr);
	regs->regs[29] = alt + 0x100;
	KASSERT_EQ(t, send_self(SIGUSR1), 0);
	deliver(regs);
	KEXPECT_EQ(t, regs->regs[29], alt + 0x100);
	KEXPECT_TRUE(t, sigismember(&current->pending.signal, SIGSEGV));
}

void frames_go_to_the_alternate_stack_and_never_overflow_it(ktest *t)
{
	run_user(t, altstack_body);
}

/* ---- sigreturn of bad frames ---- */

void badframe_body(ktest *t, void *)
{
	struct pt_regs *regs = task_pt_regs(current);

	begin_user_case();
	fill_regs(regs, 0x7ffffff0);
	struct pt_regs saved = *regs;
	sigset_t start = set_of(SIGHUP);
	sigprocmask(SIG_SETMASK, &start, nullptr);
	KASSERT_EQ(t, set_action(SIGSEGV, FAKE_HANDLER, 0), 0);

	/* A frame that crosses into the kernel half: nothing changes. */
	KEXPECT_EQ(t, restore_rt_sigframe(regs), -1);
	KEXPECT_EQ(t, restore_sigframe(regs), -1);
	KEXPECT_EQ(t, regs->regs[4], saved.regs[4]);
	KEXPECT_MEMEQ(t, &current->blocked, &start, sizeof(start));
	KEXPECT_TRUE(t, sigismember(&current->pending.signal, SIGSEGV));
	flush_signals(current);

	/* Pending enabled FP exceptions: cleared in the frame, SIGFPE sent;
	 * an MSA context: SIGSYS; an unknown record: SIGSEGV. */
	struct case_ {
		u32 used, csr, magic;
		int sig;
		u32 csr_after;
	};
	const case_ cases[] = {
		{USED_FP, 0x00001080, 0, SIGFPE, 0x00000080},  /* invalid-op cause, enabled */
		{USED_FP, 0x00021000, 0, SIGFPE, 0x00001000},  /* unimplemented, not enabled */
		{USED_FP, 0x00001000, 0, 0, 0x00001000},       /* cause without its enable */
		{USED_EXTCONTEXT, 0, MSA_EXTCONTEXT_MAGIC, SIGSYS, 0},
		{USED_EXTCONTEXT, 0, 0x12345678, SIGSEGV, 0},
		{USED_EXTCONTEXT, 0, END_EXTCONTEXT_MAGIC, 0, 0},
	};
	unsigned long frame = USER_BASE + 0x800;
	for (const case_ &c : cases) {
		sigframe_image f = {};
		f.sc.sc_used_math = c.used;
		f.sc.sc_fpc_csr = c.csr;
		u32 ext[2] = {c.magic, 8};
		KASSERT_EQ(t, copy_to_user(reinterpret_cast<void __user *>(frame), &f, sizeof(f)), 0ul);
		KASSERT_EQ(t, copy_to_user(reinterpret_cast<void __user *>(frame + sizeof(f)), ext, sizeof(ext)), 0ul);
		regs->regs[29] = frame;
		int r = restore_sigframe(regs);
		KEXPECT_EQ(t, r, c.sig == SIGSEGV ? -1 : 0);
		u32 csr = 0;
		(void)copy_from_user(&csr, reinterpret_cast<void __user *>(frame + 24 + 532), sizeof(csr));
		KEXPECT_EQ(t, csr, c.csr_after);
		for (int sig : (const int[]){SIGFPE, SIGSYS, SIGSEGV}) {
			if (sigismember(&current->pending.signal, sig) != (sig == c.sig))
				ktest_fail(t, __FILE__, __LINE__, "used %#x magic %#x: signal %d pending %d", c.used,
					   c.magic, sig, !(sig == c.sig));
		}
		flush_signals(current);
	}
	lose_fpu(0);
	clear_used_math();
}

void sigreturn_refuses_bad_frames_and_reports_fp_and_vector_state(ktest *t)
{
	run_user(t, badframe_body);
}

/* ---- the FP context ---- */

void fp_body(ktest *t, void *)
{
	struct pt_regs *regs = task_pt_regs(current);

	begin_user_case();
	for (int i = 0; i < 32; i++)
		current->thread.fpu.fpr[i] = 0x3ff0000000000000ull + i;
	current->thread.fpu.fcr31 = 0x00000003;
	set_used_math();
	set_thread_flag(TIF_32BIT_FPREGS);
	/* Live in the FPU: the frame is written from the registers, with
	 * preemption off. */
	KASSERT_EQ(t, own_fpu(1), 0);
	KASSERT_TRUE(t, is_fpu_owner());

	/* The FP registers of the frame start a page nobody has touched, so
	 * their stores fault where they cannot sleep: the fault is reported,
	 * the page touched, and the save tried again. */
	unsigned long page = USER_BASE + 3 * PAGE_SIZE;
	unsigned long frame = page - 176 - 272;
	KASSERT_EQ(t, set_action(SIGUSR1, FAKE_HANDLER, SA_SIGINFO), 0);
	fill_regs(regs, frame + 784 + 32);
	KASSERT_EQ(t, send_self(SIGUSR1), 0);
	deliver(regs);
	KASSERT_EQ(t, regs->regs[29], frame);

	rt_sigframe_image f;
	KASSERT_EQ(t, copy_from_user(&f, reinterpret_cast<void __user *>(frame), sizeof(f)), 0ul);
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_used_math, USED_FP);
	KEXPECT_EQ(t, f.uc.uc_mcontext.sc_fpc_csr, 0x00000003u);
	bool even_ok = true;
	for (int i = 0; i < 32; i += 2)
		even_ok &= f.uc.uc_mcontext.sc_fpregs[i] == 0x3ff0000000000000ull + i;
	KEXPECT_TRUE(t, even_ok);

	/* Back: the context comes from the frame. */
	u64 changed = 0x4000000000000000ull;
	KASSERT_EQ(t, copy_to_user(reinterpret_cast<void __user *>(frame + 176 + 272 + 2 * 8), &changed,
				   sizeof(changed)),
		   0ul);
	KEXPECT_EQ(t, restore_rt_sigframe(regs), 0);
	lose_fpu(1);
	KEXPECT_EQ(t, current->thread.fpu.fpr[2], changed);
	KEXPECT_EQ(t, current->thread.fpu.fpr[4], 0x3ff0000000000004ull);
	KEXPECT_TRUE(t, used_math());
	clear_used_math();
}

void fp_context_is_saved_live_even_when_its_page_faults(ktest *t)
{
	KTEST_SKIP_UNLESS(t, cpu_has_fpu, "this processor has no FPU");
	run_user(t, fp_body);
}

/* ---- old sigaction ---- */

void old_sigaction_body(ktest *t, void *)
{
	u32 rec[6] = {SA_RESTART, USER_BASE, 0x0000ffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};

	KASSERT_EQ(t, copy_to_user(uptr<u32>(0x100), rec, sizeof(rec)), 0ul);
	KEXPECT_EQ(t, sys_sigaction(SIGUSR1, uptr<struct sigaction>(0x100), nullptr), 0);
	sigset_t want = {};
	want.sig[0] = 0x0000ffffu & ~(sigmask(SIGKILL) | sigmask(SIGSTOP));
	KEXPECT_MEMEQ(t, &current->sighand->action[SIGUSR1 - 1].sa.sa_mask, &want, sizeof(want));

	/* The old action: only the first mask word, the rest written 0. */
	sigset_t rt = set_of(SIGHUP, 40);
	KASSERT_EQ(t, set_action(SIGUSR2, FAKE_HANDLER, SA_SIGINFO, rt), 0);
	u32 fill[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
	KASSERT_EQ(t, copy_to_user(uptr<u32>(0x200), fill, sizeof(fill)), 0ul);
	KEXPECT_EQ(t, sys_sigaction(SIGUSR2, nullptr, uptr<struct sigaction>(0x200)), 0);
	u32 got[6];
	KASSERT_EQ(t, copy_from_user(got, uptr<u32>(0x200), sizeof(got)), 0ul);
	KEXPECT_EQ(t, got[0], SA_SIGINFO);
	KEXPECT_EQ(t, got[1], static_cast<u32>(USER_BASE));
	KEXPECT_EQ(t, got[2], static_cast<u32>(sigmask(SIGHUP)));
	KEXPECT_EQ(t, got[3] | got[4] | got[5], 0u);

	KEXPECT_EQ(t, sys_sigaction(SIGKILL, uptr<struct sigaction>(0x100), nullptr), -EINVAL);
	KEXPECT_EQ(t, sys_sigaction(SIGUSR1, reinterpret_cast<struct sigaction __user *>(0x7ffffff0), nullptr),
		   -EFAULT);
	KEXPECT_EQ(t, sys_sigaction(SIGUSR1, nullptr, reinterpret_cast<struct sigaction __user *>(0x7ffffff0)),
		   -EFAULT);
}

void old_sigaction_keeps_only_the_first_mask_word(ktest *t)
{
	run_user(t, old_sigaction_body);
}

/* ---- the vDSO ---- */

struct vdso_syms {
	unsigned long gettime, gettime64, gettimeofday, getres;
};

/* The exported functions' offsets, from the image's dynamic symbols. */
bool find_syms(const u8 *img, vdso_syms *s)
{
	auto *eh = reinterpret_cast<const struct elf32_hdr *>(img);
	auto *sh = reinterpret_cast<const struct elf32_shdr *>(img + eh->e_shoff);
	memset(s, 0, sizeof(*s));
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != 11 /* dynamic symbols */)
			continue;
		auto *sym = reinterpret_cast<const struct elf32_sym *>(img + sh[i].sh_offset);
		const char *str = reinterpret_cast<const char *>(img + sh[sh[i].sh_link].sh_offset);
		for (unsigned j = 0; j < sh[i].sh_size / sizeof(struct elf32_sym); j++) {
			const char *n = str + sym[j].st_name;
			if (!strcmp(n, "__vdso_clock_gettime"))
				s->gettime = sym[j].st_value;
			else if (!strcmp(n, "__vdso_clock_gettime64"))
				s->gettime64 = sym[j].st_value;
			else if (!strcmp(n, "__vdso_gettimeofday"))
				s->gettimeofday = sym[j].st_value;
			else if (!strcmp(n, "__vdso_clock_getres"))
				s->getres = sym[j].st_value;
		}
	}
	return s->gettime && s->gettime64 && s->gettimeofday && s->getres;
}

/*
 * Runs an image function at its user address, as a program would call it
 * (t9 holding its address). User code may use $gp freely, which holds the
 * kernel's current thread here: it is kept across the call on the stack,
 * below the argument area the callee may use, and nothing may interrupt
 * the call meanwhile.
 */
long call_vdso(unsigned long fn, unsigned long a0, unsigned long a1)
{
	register unsigned long r4 __asm__("$4") = a0;
	register unsigned long r5 __asm__("$5") = a1;
	register unsigned long t9 __asm__("$25") = fn;
	register long v0 __asm__("$2");
	unsigned long flags;

	local_irq_save(flags);
	__asm__ __volatile__(".set\tpush\n\t"
			     ".set\tnoreorder\n\t"
			     "addiu\t$sp, $sp, -24\n\t"
			     "sw\t$28, 16($sp)\n\t"
			     "jalr\t$25\n\t"
			     " nop\n\t"
			     "lw\t$28, 16($sp)\n\t"
			     "addiu\t$sp, $sp, 24\n\t"
			     ".set\tpop"
			     : "=r"(v0), "+r"(r4), "+r"(r5), "+r"(t9)
			     :
			     : "$1", "$3", "$6", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
			       "$31", "hi", "lo", "memory");
	local_irq_restore(flags);
	return v0;
}

void vdso_map_body(ktest *t, void *)
{
	struct mm_struct *mm = current->mm;

	current->thread.abi = nullptr;
	KEXPECT_EQ(t, mips_stack_top(), 0x7ffff000ul);
	current->thread.abi = &mips_abi;
	current->flags &= ~PF_RANDOMIZE;
	KEXPECT_EQ(t, mips_stack_top(), 0x7fffd000ul);
	current->flags |= PF_RANDOMIZE;
	KEXPECT_EQ(t, mips_stack_top(), 0x7fffd000ul - (1ul << 20));
	current->flags &= ~PF_RANDOMIZE;

	KASSERT_EQ(t, arch_setup_additional_pages(nullptr, 0), 0);
	unsigned long top = mips_stack_top();
	/* From the stack top up: emulation page, data page, image. */
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(mm->context.vdso), top + 2 * PAGE_SIZE);
	mmap_read_lock(mm);
	struct vm_area_struct *emu = find_vma(mm, top);
	struct vm_area_struct *data = find_vma(mm, top + PAGE_SIZE);
	struct vm_area_struct *img = find_vma(mm, top + 2 * PAGE_SIZE);
	bool areas = emu && emu->vm_start == top && emu->vm_end == top + PAGE_SIZE &&
		     (emu->vm_flags & (VM_READ | VM_WRITE | VM_EXEC)) == (VM_READ | VM_EXEC) && data &&
		     data->vm_start == top + PAGE_SIZE && (data->vm_flags & (VM_WRITE | VM_EXEC)) == 0 && img &&
		     img->vm_start == top + 2 * PAGE_SIZE && img->vm_end == 0x80000000ul &&
		     (img->vm_flags & (VM_WRITE | VM_EXEC)) == VM_EXEC;
	mmap_read_unlock(mm);
	KEXPECT_TRUE(t, areas);

	/* What a program reads there: the image with its trampolines, and
	 * the kernel's own data page. */
	u8 head[4];
	KASSERT_EQ(t, copy_from_user(head, reinterpret_cast<void __user *>(top + 2 * PAGE_SIZE), 4), 0ul);
	KEXPECT_EQ(t, memcmp(head, "\177ELF", 4), 0);
	u32 tramp[4];
	KASSERT_EQ(t, copy_from_user(tramp, reinterpret_cast<void __user *>(top + 2 * PAGE_SIZE + 0xa40), 16), 0ul);
	KEXPECT_EQ(t, tramp[0], 0x24021061u); /* li v0, 4193 */
	KEXPECT_EQ(t, tramp[1], 0x0000000cu); /* syscall */
	KEXPECT_EQ(t, tramp[2], 0x24021017u); /* li v0, 4119 */
	KEXPECT_EQ(t, tramp[3], 0x0000000cu);
	struct vdso_data rec;
	KASSERT_EQ(t, copy_from_user(&rec, reinterpret_cast<void __user *>(top + PAGE_SIZE), sizeof(rec)), 0ul);
	KEXPECT_EQ(t, rec.hrtimer_res, hrtimer_resolution);
	KEXPECT_EQ(t, rec.seq % 2, 0u);

	vdso_syms s;
	KASSERT_TRUE(t, find_syms(static_cast<const u8 *>(vdso_image.data), &s));
	unsigned long base = top + 2 * PAGE_SIZE;

	/* Served by the page whatever the clock mode. */
	struct old_timespec32 res = {-1, -1};
	KASSERT_EQ(t, copy_to_user(uptr<struct old_timespec32>(0x100), &res, sizeof(res)), 0ul);
	KEXPECT_EQ(t, call_vdso(base + s.getres, CLOCK_MONOTONIC_COARSE, USER_BASE + 0x100), 0);
	(void)copy_from_user(&res, uptr<struct old_timespec32>(0x100), sizeof(res));
	KEXPECT_EQ(t, res.tv_sec, 0);
	KEXPECT_EQ(t, res.tv_nsec, 10000000);
	KEXPECT_EQ(t, call_vdso(base + s.getres, CLOCK_MONOTONIC, USER_BASE + 0x100), 0);
	(void)copy_from_user(&res, uptr<struct old_timespec32>(0x100), sizeof(res));
	KEXPECT_EQ(t, res.tv_nsec, static_cast<s32>(hrtimer_resolution));
	KEXPECT_EQ(t, call_vdso(base + s.getres, CLOCK_MONOTONIC, 0), 0);

	struct timezone tz = {-1, -1};
	KASSERT_EQ(t, copy_to_user(uptr<struct timezone>(0x140), &tz, sizeof(tz)), 0ul);
	KEXPECT_EQ(t, call_vdso(base + s.gettimeofday, 0, USER_BASE + 0x140), 0);
	(void)copy_from_user(&tz, uptr<struct timezone>(0x140), sizeof(tz));
	KEXPECT_EQ(t, tz.tz_minuteswest, sys_tz.tz_minuteswest);
	KEXPECT_EQ(t, tz.tz_dsttime, sys_tz.tz_dsttime);

	struct timespec64 before, after;
	struct old_timespec32 ts;
	ktime_get_coarse_real_ts64(&before);
	KEXPECT_EQ(t, call_vdso(base + s.gettime, CLOCK_REALTIME_COARSE, USER_BASE + 0x180), 0);
	ktime_get_coarse_real_ts64(&after);
	(void)copy_from_user(&ts, uptr<struct old_timespec32>(0x180), sizeof(ts));
	KEXPECT_TRUE(t, ts.tv_sec >= before.tv_sec && ts.tv_sec <= after.tv_sec);

	/* The high-resolution clocks need the counter readable from user
	 * mode: mode 1 on a processor with RDHWR's Count, else the call. */
	KEXPECT_EQ(t, rec.clock_mode, cpu_has_mips_r2_r6 ? 1 : 0);
	if (rec.clock_mode == 0)
		return;
	struct case_ {
		clockid_t id;
		void (*kernel)(struct timespec64 *);
	};
	const case_ clocks[] = {
		{CLOCK_REALTIME, ktime_get_real_ts64},
		{CLOCK_MONOTONIC, ktime_get_ts64},
		{CLOCK_BOOTTIME, [](struct timespec64 *ts) { *ts = ns_to_timespec64(ktime_get_boottime()); }},
		{CLOCK_MONOTONIC_RAW, ktime_get_raw_ts64},
	};
	for (const case_ &c : clocks) {
		struct __kernel_timespec ts64;
		c.kernel(&before);
		long r = call_vdso(base + s.gettime64, c.id, USER_BASE + 0x1c0);
		c.kernel(&after);
		(void)copy_from_user(&ts64, uptr<struct __kernel_timespec>(0x1c0), sizeof(ts64));
		struct timespec64 got = {ts64.tv_sec, static_cast<long>(ts64.tv_nsec)};
		if (r || timespec64_compare(&got, &before) < 0 || timespec64_compare(&got, &after) > 0)
			ktest_fail(t, __FILE__, __LINE__, "clock %d: %ld, %lld.%09ld not within %lld.%09ld .. %lld.%09ld",
				   c.id, r, got.tv_sec, got.tv_nsec, before.tv_sec, before.tv_nsec, after.tv_sec,
				   after.tv_nsec);
	}
}

void vdso_is_mapped_above_the_stack_and_reads_the_clocks(ktest *t)
{
	run_user(t, vdso_map_body);
}

const ktest_case cases[] = {
	KTEST_CASE(rt_frame_carries_registers_info_and_mask_and_returns),
	KTEST_CASE(old_frame_passes_the_context_in_a2_and_returns),
	KTEST_CASE(interrupted_calls_restart_by_the_rules),
	KTEST_CASE(frames_go_to_the_alternate_stack_and_never_overflow_it),
	KTEST_CASE(sigreturn_refuses_bad_frames_and_reports_fp_and_vector_state),
	KTEST_CASE(fp_context_is_saved_live_even_when_its_page_faults),
	KTEST_CASE(old_sigaction_keeps_only_the_first_mask_word),
	KTEST_CASE(vdso_is_mapped_above_the_stack_and_reads_the_clocks),
	{},
};

} // namespace

KTEST_SUITE(signal_frames, KTEST_LATE, cases);
