/*
 * Signal frames of o32 programs: the return-to-user work that delivers a
 * signal, applying the system-call restart rules, and builds the frame on
 * the user stack; the two sigreturn calls that take it apart again; and
 * the old-style sigaction and sigsuspend calls.
 *
 * A frame holds the interrupted registers (64-bit fields, low word the
 * value), the FP context and the blocked mask; an SA_SIGINFO handler also
 * gets the siginfo and a ucontext. The handler returns through a
 * trampoline in the vDSO, which issues the matching sigreturn.
 */
#include <asm/abi.h>
#include <asm/cpu-features.h>
#include <asm/fpu.h>
#include <asm/ptrace.h>
#include <asm/unistd.h>
#include <asm/vdso.h>
#include <uapi/vorix/sigcontext.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/mm_types.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/syscalls.h>
#include <vorix/task_work.h>
#include <vorix/uaccess.h>

namespace {

struct sigframe {
	u32 sf_ass[4]; /* argument save space for o32 */
	u32 sf_pad[2];
	struct sigcontext sf_sc;
	sigset_t sf_mask;
	unsigned long long sf_extcontext[0];
};
static_assert(sizeof(struct sigframe) == 632);
static_assert(__builtin_offsetof(struct sigframe, sf_sc) == 24);
static_assert(__builtin_offsetof(struct sigframe, sf_mask) == 616);

struct rt_sigframe {
	u32 rs_ass[4];
	u32 rs_pad[2];
	siginfo_t rs_info;
	struct ucontext rs_uc;
};
static_assert(sizeof(struct rt_sigframe) == 784);
static_assert(__builtin_offsetof(struct rt_sigframe, rs_info) == 24);
static_assert(__builtin_offsetof(struct rt_sigframe, rs_uc) == 152);
static_assert(__builtin_offsetof(struct rt_sigframe, rs_uc.uc_stack) == 160);
static_assert(__builtin_offsetof(struct rt_sigframe, rs_uc.uc_mcontext) == 176);
static_assert(__builtin_offsetof(struct rt_sigframe, rs_uc.uc_sigmask) == 768);

/* FCSR: the enable bits, and the unimplemented-operation cause that
 * cannot be disabled. An enabled cause is five bits above its enable. */
constexpr u32 FPU_CSR_ALL_E = 0x00000f80;
constexpr u32 FPU_CSR_UNI_X = 0x00020000;

template <typename T> int uget(T *dst, const T __user *src)
{
	return copy_from_user(dst, src, sizeof(T)) ? -EFAULT : 0;
}

template <typename T> int uput(T val, T __user *dst)
{
	return copy_to_user(dst, &val, sizeof(T)) ? -EFAULT : 0;
}

/* The low word of a 64-bit sigcontext field. */
int uget_low(unsigned long *dst, const u64 __user *src)
{
	u64 v = 0;
	int err = uget(&v, src);

	*dst = static_cast<unsigned long>(v);
	return err;
}

u64 __user *sc_fpregs(void __user *sc)
{
	return reinterpret_cast<u64 __user *>(static_cast<char __user *>(sc) +
					      current->thread.abi->off_sc_fpregs);
}

u32 __user *sc_fpc_csr(void __user *sc)
{
	return reinterpret_cast<u32 __user *>(static_cast<char __user *>(sc) +
					      current->thread.abi->off_sc_fpc_csr);
}

u32 __user *sc_used_math(void __user *sc)
{
	return reinterpret_cast<u32 __user *>(static_cast<char __user *>(sc) +
					      current->thread.abi->off_sc_used_math);
}

/* Both frames keep the mask right after the sigcontext, and any extended
 * context right after the mask. */
void __user *sc_to_extcontext(void __user *sc)
{
	return static_cast<char __user *>(sc) + sizeof(struct sigcontext) + sizeof(sigset_t);
}

int fp_step(void)
{
	return test_thread_flag(TIF_32BIT_FPREGS) ? 2 : 1;
}

/* ---- the DSP extension's registers (neither board processor has it) ---- */

struct dsp_regs {
	u32 hi[3], lo[3], control;
};

void read_dsp(struct dsp_regs *d)
{
	__asm__ __volatile__(".set push\n\t.set dsp\n\t"
			     "mfhi %0, $ac1\n\tmflo %1, $ac1\n\t"
			     "mfhi %2, $ac2\n\tmflo %3, $ac2\n\t"
			     "mfhi %4, $ac3\n\tmflo %5, $ac3\n\t"
			     "rddsp %6, 0x3f\n\t.set pop"
			     : "=r"(d->hi[0]), "=r"(d->lo[0]), "=r"(d->hi[1]), "=r"(d->lo[1]), "=r"(d->hi[2]),
			       "=r"(d->lo[2]), "=r"(d->control));
}

void write_dsp(const struct dsp_regs *d)
{
	__asm__ __volatile__(".set push\n\t.set dsp\n\t"
			     "mthi %0, $ac1\n\tmtlo %1, $ac1\n\t"
			     "mthi %2, $ac2\n\tmtlo %3, $ac2\n\t"
			     "mthi %4, $ac3\n\tmtlo %5, $ac3\n\t"
			     "wrdsp %6, 0x3f\n\t.set pop"
			     :
			     : "r"(d->hi[0]), "r"(d->lo[0]), "r"(d->hi[1]), "r"(d->lo[1]), "r"(d->hi[2]), "r"(d->lo[2]),
			       "r"(d->control));
}

} // namespace

extern "C" {

/* ---- FP context ---- */

int copy_fp_to_sigcontext(void __user *sc)
{
	u64 __user *fpregs = sc_fpregs(sc);
	int err = 0;

	for (int i = 0; i < NUM_FPU_REGS; i += fp_step())
		err |= uput(current->thread.fpu.fpr[i], &fpregs[i]);
	err |= uput(current->thread.fpu.fcr31, sc_fpc_csr(sc));
	return err;
}

int copy_fp_from_sigcontext(void __user *sc)
{
	u64 __user *fpregs = sc_fpregs(sc);
	int err = 0;

	for (int i = 0; i < NUM_FPU_REGS; i += fp_step()) {
		u64 v = 0;
		err |= uget(&v, &fpregs[i]);
		current->thread.fpu.fpr[i] = v;
	}
	u32 csr = 0;
	err |= uget(&csr, sc_fpc_csr(sc));
	current->thread.fpu.fcr31 = csr;
	return err;
}

int smp_save_fp_context(void __user *sc)
{
	if (raw_cpu_has_fpu)
		return _save_fp_context(sc_fpregs(sc), sc_fpc_csr(sc));
	return copy_fp_to_sigcontext(sc);
}

int smp_restore_fp_context(void __user *sc)
{
	if (raw_cpu_has_fpu)
		return _restore_fp_context(sc_fpregs(sc), sc_fpc_csr(sc));
	return copy_fp_from_sigcontext(sc);
}

/* Set once at start-up. */
int (*save_fp_context)(void __user *sc);
int (*restore_fp_context)(void __user *sc);

int protected_save_fp_context(void __user *sc)
{
	u64 __user *fpregs = sc_fpregs(sc);
	u32 __user *csr = sc_fpc_csr(sc);
	unsigned int used = used_math() ? USED_FP : 0;
	int err;

	if (used) {
		if (!test_thread_flag(TIF_32BIT_FPREGS))
			used |= USED_FR1;
		if (test_thread_flag(TIF_HYBRID_FPREGS))
			used |= USED_HYBRID_FPRS;

		for (;;) {
			/*
			 * The live registers are stored with preemption off, so
			 * a fault cannot be served there: the stores report it
			 * through their fix-ups instead, and the frame is
			 * touched with faults allowed before trying again.
			 */
			preempt_disable();
			if (is_fpu_owner()) {
				err = save_fp_context(sc);
				preempt_enable();
			} else {
				preempt_enable();
				err = copy_fp_to_sigcontext(sc);
			}
			if (likely(!err))
				break;
			err = uput(u64(0), &fpregs[0]) | uput(u64(0), &fpregs[31]) | uput(u32(0), csr);
			if (err)
				return err;
		}
	}
	return uput(static_cast<u32>(used), sc_used_math(sc));
}

/* Enabled FP exceptions still pending in a returned frame: they are
 * cleared there and answered with SIGFPE. */
int fpcsr_pending(u32 __user *fpcsr)
{
	u32 csr;
	int err = uget(&csr, fpcsr);
	int sig = 0;

	if (err)
		return err;
	u32 enabled = FPU_CSR_UNI_X | ((csr & FPU_CSR_ALL_E) << 5);
	if (csr & enabled) {
		csr &= ~enabled;
		err = uput(csr, fpcsr);
		sig = SIGFPE;
	}
	return err ? err : sig;
}

} // extern "C"

namespace {

/* The records after the mask: only the end record can be taken back. */
int restore_extcontext(void __user *buf)
{
	struct extcontext ext;

	if (uget(&ext.magic, static_cast<u32 __user *>(buf)))
		return -EFAULT;
	if (ext.magic == END_EXTCONTEXT_MAGIC)
		return 0;
	if (uget(&ext.size, static_cast<u32 __user *>(buf) + 1))
		return -EFAULT;
	/* Vector contexts cannot be restored here. */
	if (ext.magic == MSA_EXTCONTEXT_MAGIC)
		return SIGSYS;
	return -EINVAL;
}

} // namespace

extern "C" {

int protected_restore_fp_context(void __user *sc)
{
	u64 __user *fpregs = sc_fpregs(sc);
	u32 __user *csr = sc_fpc_csr(sc);
	u32 used = 0;
	int err, sig = 0;

	err = uget(&used, sc_used_math(sc));
	if (used & USED_FP)
		set_used_math();
	else
		clear_used_math();

	/* No FP context in the frame: the live one is given up unsaved. */
	if (err || !(used & USED_FP))
		lose_fpu(0);
	if (err)
		return err;

	if (used & USED_FP) {
		err = sig = fpcsr_pending(csr);
		if (err < 0)
			return err;
		for (;;) {
			preempt_disable();
			if (is_fpu_owner()) {
				err = restore_fp_context(sc);
				preempt_enable();
			} else {
				preempt_enable();
				err = copy_fp_from_sigcontext(sc);
			}
			if (likely(!err))
				break;
			u64 v;
			u32 c;
			err = uget(&v, &fpregs[0]) | uget(&v, &fpregs[31]) | uget(&c, csr);
			if (err)
				break;
		}
	}
	if (!err && (used & USED_EXTCONTEXT))
		err = restore_extcontext(sc_to_extcontext(sc));
	return err ? err : sig;
}

int setup_sigcontext(struct pt_regs *regs, struct sigcontext __user *sc)
{
	u64 gp[33];
	int err;

	/* sc_pc and sc_regs lie together; regs word 0 is written as 0. */
	gp[0] = regs->cp0_epc;
	gp[1] = 0;
	for (int i = 1; i < 32; i++)
		gp[i + 1] = regs->regs[i];
	err = copy_to_user(&sc->sc_pc, gp, sizeof(gp)) ? -EFAULT : 0;

	u64 hilo[2] = {regs->hi, regs->lo};
	err |= copy_to_user(&sc->sc_mdhi, hilo, sizeof(hilo)) ? -EFAULT : 0;

	if (cpu_has_dsp) {
		struct dsp_regs d;

		read_dsp(&d);
		u32 acc[6] = {d.hi[0], d.lo[0], d.hi[1], d.lo[1], d.hi[2], d.lo[2]};
		err |= copy_to_user(&sc->sc_hi1, acc, sizeof(acc)) ? -EFAULT : 0;
		err |= uput(d.control, &sc->sc_dsp);
	}
	err |= protected_save_fp_context(sc);
	return err;
}

int restore_sigcontext(struct pt_regs *regs, struct sigcontext __user *sc)
{
	u64 gp[33];
	int err = 0;

	/* A restart call after this is answered with EINTR. */
	current->restart_block.fn = do_no_restart_syscall;

	if (!copy_from_user(gp, &sc->sc_pc, sizeof(gp))) {
		regs->cp0_epc = static_cast<unsigned long>(gp[0]);
		for (int i = 1; i < 32; i++)
			regs->regs[i] = static_cast<unsigned long>(gp[i + 1]);
	} else {
		/* Field by field, so that only what faults becomes 0. */
		err |= uget_low(&regs->cp0_epc, &sc->sc_pc);
		for (int i = 1; i < 32; i++)
			err |= uget_low(&regs->regs[i], &sc->sc_regs[i]);
	}
	static_assert(__builtin_offsetof(struct sigcontext, sc_mdlo) ==
		      __builtin_offsetof(struct sigcontext, sc_mdhi) + sizeof(u64));
	u64 hilo[2];
	if (!copy_from_user(hilo, &sc->sc_mdhi, sizeof(hilo))) {
		regs->hi = static_cast<unsigned long>(hilo[0]);
		regs->lo = static_cast<unsigned long>(hilo[1]);
	} else {
		err |= uget_low(&regs->hi, &sc->sc_mdhi);
		err |= uget_low(&regs->lo, &sc->sc_mdlo);
	}

	if (cpu_has_dsp) {
		struct dsp_regs d = {};

		err |= uget(&d.hi[0], &sc->sc_hi1) | uget(&d.lo[0], &sc->sc_lo1) | uget(&d.hi[1], &sc->sc_hi2) |
		       uget(&d.lo[1], &sc->sc_lo2) | uget(&d.hi[2], &sc->sc_hi3) | uget(&d.lo[2], &sc->sc_lo3) |
		       uget(&d.control, &sc->sc_dsp);
		d.control &= 0x3f;
		write_dsp(&d);
	}
	return err ? err : protected_restore_fp_context(sc);
}

/* The user address of a new frame, or all ones when it cannot be placed. */
void __user *get_sigframe(struct ksignal *ksig, struct pt_regs *regs, size_t frame_size)
{
	unsigned long sp = regs->regs[29];

	/* A frame that would overflow the alternate stack it is on fails, and
	 * the task gets SIGSEGV for it. */
	if (on_sig_stack(sp) && !likely(on_sig_stack(sp - frame_size)))
		return reinterpret_cast<void __user *>(~0ul);

	/* Leaves room below the interrupted stack pointer: with SIGSTKSZ
	 * alone a handler would find a full stack. */
	sp -= 32;
	sp = sigsp(sp, ksig);

	unsigned long line = current_cpu_data.icache.linesz;
	return reinterpret_cast<void __user *>((sp - frame_size) & (line ? ~(line - 1) : ~7ul));
}

int setup_frame(void *sig_return, struct ksignal *ksig, struct pt_regs *regs, sigset_t *set)
{
	auto *frame = static_cast<struct sigframe __user *>(get_sigframe(ksig, regs, sizeof(struct sigframe)));

	if (!access_ok(frame, sizeof(*frame)))
		return -EFAULT;
	if (setup_sigcontext(regs, &frame->sf_sc) || copy_to_user(&frame->sf_mask, set, sizeof(*set)))
		return -EFAULT;

	/* handler(sig, 0, &sf_sc), returning to the trampoline. */
	regs->regs[4] = ksig->sig;
	regs->regs[5] = 0;
	regs->regs[6] = reinterpret_cast<unsigned long>(&frame->sf_sc);
	regs->regs[29] = reinterpret_cast<unsigned long>(frame);
	regs->regs[31] = reinterpret_cast<unsigned long>(sig_return);
	regs->cp0_epc = regs->regs[25] = reinterpret_cast<unsigned long>(ksig->ka.sa.sa_handler);
	return 0;
}

int setup_rt_frame(void *sig_return, struct ksignal *ksig, struct pt_regs *regs, sigset_t *set)
{
	auto *frame = static_cast<struct rt_sigframe __user *>(get_sigframe(ksig, regs, sizeof(struct rt_sigframe)));

	if (!access_ok(frame, sizeof(*frame)))
		return -EFAULT;
	if (copy_siginfo_to_user(&frame->rs_info, &ksig->info))
		return -EFAULT;
	u32 head[2] = {0, 0}; /* uc_flags, uc_link */
	if (copy_to_user(&frame->rs_uc, head, sizeof(head)) ||
	    __save_altstack(&frame->rs_uc.uc_stack, regs->regs[29]) ||
	    setup_sigcontext(regs, &frame->rs_uc.uc_mcontext) ||
	    copy_to_user(&frame->rs_uc.uc_sigmask, set, sizeof(*set)))
		return -EFAULT;

	/* handler(sig, &rs_info, &rs_uc), returning to the trampoline. */
	regs->regs[4] = ksig->sig;
	regs->regs[5] = reinterpret_cast<unsigned long>(&frame->rs_info);
	regs->regs[6] = reinterpret_cast<unsigned long>(&frame->rs_uc);
	regs->regs[29] = reinterpret_cast<unsigned long>(frame);
	regs->regs[31] = reinterpret_cast<unsigned long>(sig_return);
	regs->cp0_epc = regs->regs[25] = reinterpret_cast<unsigned long>(ksig->ka.sa.sa_handler);
	return 0;
}

const struct mips_abi mips_abi = {
	.setup_frame = setup_frame,
	.setup_rt_frame = setup_rt_frame,
	.restart = __NR_O32_BASE + 253, /* restart_syscall */
	.off_sc_fpregs = __builtin_offsetof(struct sigcontext, sc_fpregs),
	.off_sc_fpc_csr = __builtin_offsetof(struct sigcontext, sc_fpc_csr),
	.off_sc_used_math = __builtin_offsetof(struct sigcontext, sc_used_math),
	.vdso = &vdso_image,
};
static_assert(__NR_O32_BASE + 253 == 4253);

} // extern "C"

namespace {

/* The mask a frame saves: a temporary one (sigsuspend and the like)
 * leaves the mask to return to in saved_sigmask. */
sigset_t *sigmask_to_save(void)
{
	if (test_thread_flag(TIF_RESTORE_SIGMASK))
		return &current->saved_sigmask;
	return &current->blocked;
}

void restore_saved_sigmask(void)
{
	if (test_and_clear_thread_flag(TIF_RESTORE_SIGMASK))
		__set_current_blocked(&current->saved_sigmask);
}

/* A failed call is re-entered at its SYSCALL with its own number (or the
 * restart call's) and the a3 it was entered with. */
void restart_call(struct pt_regs *regs, unsigned long nr)
{
	regs->regs[2] = nr;
	regs->regs[7] = regs->regs[26];
	regs->cp0_epc -= 4;
}

void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	sigset_t *oldset = sigmask_to_save();
	const struct mips_abi *abi = current->thread.abi;
	int ret;

	/* CALL SITE: dsemul_thread_rollback(regs) once the FP emulator's
	 * delay-slot emulation exists; nothing can be mid-emulation before. */

	if (regs->regs[0]) {
		switch (regs->regs[2]) {
		case ERESTART_RESTARTBLOCK:
		case ERESTARTNOHAND:
			regs->regs[2] = EINTR;
			break;
		case ERESTARTSYS:
			if (!(ksig->ka.sa.sa_flags & SA_RESTART)) {
				regs->regs[2] = EINTR;
				break;
			}
			[[fallthrough]];
		case ERESTARTNOINTR:
			restart_call(regs, regs->regs[0]);
			break;
		default:
			break;
		}
		regs->regs[0] = 0; /* the restart is decided once */
	}

	/* CALL SITE: rseq_signal_deliver(ksig, regs) once restartable
	 * sequences exist. */

	char *vdso = static_cast<char *>(current->mm->context.vdso);
	if (ksig->ka.sa.sa_flags & SA_SIGINFO)
		ret = abi->setup_rt_frame(vdso + abi->vdso->off_rt_sigreturn, ksig, regs, oldset);
	else
		ret = abi->setup_frame(vdso + abi->vdso->off_sigreturn, ksig, regs, oldset);
	signal_setup_done(ret, ksig, 0);
}

void do_signal(struct pt_regs *regs)
{
	struct ksignal ksig;

	memset(&ksig, 0, sizeof(ksig));
	if (get_signal(&ksig)) {
		handle_signal(&ksig, regs);
		return;
	}

	/* No handler runs: an interrupted call is restarted. */
	if (regs->regs[0]) {
		switch (regs->regs[2]) {
		case ERESTARTNOHAND:
		case ERESTARTSYS:
		case ERESTARTNOINTR:
			restart_call(regs, regs->regs[0]);
			break;
		case ERESTART_RESTARTBLOCK:
			restart_call(regs, current->thread.abi->restart);
			break;
		default:
			break;
		}
		regs->regs[0] = 0;
	}
	/* No frame saved a temporary mask: put the real one back. */
	restore_saved_sigmask();
}

/* Leaves a sigreturn through the full restore path with the registers
 * just read from the frame: the system-call exit would otherwise store
 * the call's result over v0 and a3. */
[[noreturn]] void return_through_frame(struct pt_regs *regs)
{
	__asm__ __volatile__("move\t$29, %0\n\t"
			     "j\tsyscall_exit"
			     :
			     : "r"(regs));
	__builtin_unreachable();
}

} // namespace

extern "C" {

void do_notify_resume(struct pt_regs *regs, void *, u32 thread_info_flags)
{
	local_irq_enable();

	/* CALL SITE: uprobe_notify_resume(regs) for _TIF_UPROBE once uprobes
	 * exist; nothing sets the flag before. */

	if (thread_info_flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL))
		do_signal(regs);

	if (thread_info_flags & _TIF_NOTIFY_RESUME) {
		clear_thread_flag(TIF_NOTIFY_RESUME);
		task_work_run();
		/* CALL SITE: mem_cgroup_handle_over_high(GFP_KERNEL),
		 * blkcg_maybe_throttle_current() and, for a task with
		 * restartable sequences, __rseq_handle_notify_resume(nullptr,
		 * regs), once their subsystems exist. */
	}
}

int restore_sigframe(struct pt_regs *regs)
{
	auto *frame = reinterpret_cast<struct sigframe __user *>(regs->regs[29]);
	sigset_t blocked;
	int sig;

	if (!access_ok(frame, sizeof(*frame)) || copy_from_user(&blocked, &frame->sf_mask, sizeof(blocked)))
		goto badframe;
	set_current_blocked(&blocked);

	sig = restore_sigcontext(regs, &frame->sf_sc);
	if (sig < 0)
		goto badframe;
	if (sig)
		force_sig(sig);
	return 0;

badframe:
	force_sig(SIGSEGV);
	return -1;
}

int restore_rt_sigframe(struct pt_regs *regs)
{
	auto *frame = reinterpret_cast<struct rt_sigframe __user *>(regs->regs[29]);
	sigset_t set;
	int sig;

	if (!access_ok(frame, sizeof(*frame)) || copy_from_user(&set, &frame->rs_uc.uc_sigmask, sizeof(set)))
		goto badframe;
	set_current_blocked(&set);

	sig = restore_sigcontext(regs, &frame->rs_uc.uc_mcontext);
	if (sig < 0)
		goto badframe;
	if (sig)
		force_sig(sig);
	if (restore_altstack(&frame->rs_uc.uc_stack))
		goto badframe;
	return 0;

badframe:
	force_sig(SIGSEGV);
	return -1;
}

/* A frame that cannot be read back leaves through the ordinary exit, with
 * SIGSEGV on its way. */
long sys_sigreturn(void)
{
	struct pt_regs *regs = task_pt_regs(current);

	if (!restore_sigframe(regs))
		return_through_frame(regs);
	return 0;
}

long sys_rt_sigreturn(void)
{
	struct pt_regs *regs = task_pt_regs(current);

	if (!restore_rt_sigframe(regs))
		return_through_frame(regs);
	return 0;
}

/* The old sigaction record has the rt layout, but only the first mask
 * word counts. */
long sys_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact)
{
	struct k_sigaction new_ka, old_ka;
	int ret;

	if (act) {
		u32 head[3]; /* sa_flags, sa_handler, first mask word */

		if (!access_ok(act, sizeof(*act)) || copy_from_user(head, act, sizeof(head)))
			return -EFAULT;
		new_ka.sa.sa_flags = head[0];
		new_ka.sa.sa_handler = reinterpret_cast<__sighandler_t>(head[1]);
		siginitset(&new_ka.sa.sa_mask, head[2]);
	}

	ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (ret)
		return ret;

	if (oact) {
		u32 rec[6] = {old_ka.sa.sa_flags, reinterpret_cast<u32>(old_ka.sa.sa_handler),
			      static_cast<u32>(old_ka.sa.sa_mask.sig[0]), 0, 0, 0};

		if (!access_ok(oact, sizeof(*oact)) || copy_to_user(oact, rec, sizeof(rec)))
			return -EFAULT;
	}
	return 0;
}

long sys_sigsuspend(sigset_t __user *uset)
{
	return sys_rt_sigsuspend(uset, sizeof(sigset_t));
}

} // extern "C"

namespace {

int __init signal_setup(void)
{
	save_fp_context = smp_save_fp_context;
	restore_fp_context = smp_restore_fp_context;
	return 0;
}

} // namespace

arch_initcall(signal_setup);
