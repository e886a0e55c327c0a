/*
 * What differs between system-call ABIs in signal delivery: how a frame is
 * built, the call that restarts an interrupted sleep, where the FP fields
 * of a sigcontext lie, and the vDSO image with the return trampolines.
 * A program gets its ABI's record at exec.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/signal_types.h>

struct ksignal;
struct pt_regs;
struct mips_vdso_image;

struct mips_abi {
	int (*const setup_frame)(void *sig_return, struct ksignal *ksig, struct pt_regs *regs, sigset_t *set);
	int (*const setup_rt_frame)(void *sig_return, struct ksignal *ksig, struct pt_regs *regs, sigset_t *set);
	const unsigned long restart;
	unsigned off_sc_fpregs : 16;
	unsigned off_sc_fpc_csr : 16;
	unsigned off_sc_used_math : 16;
	struct mips_vdso_image *vdso;
};

/* The o32 record. */
EXTERN_C const struct mips_abi mips_abi;

/* The frame builders, and the two sigreturn halves that read a frame back
 * into regs: 0, or -1 with SIGSEGV sent. */
EXTERN_C int setup_frame(void *sig_return, struct ksignal *ksig, struct pt_regs *regs, sigset_t *set);
EXTERN_C int setup_rt_frame(void *sig_return, struct ksignal *ksig, struct pt_regs *regs, sigset_t *set);
EXTERN_C int restore_sigframe(struct pt_regs *regs);
EXTERN_C int restore_rt_sigframe(struct pt_regs *regs);
/* The return-to-user work: signal delivery and notify-resume work. */
EXTERN_C void do_notify_resume(struct pt_regs *regs, void *unused, u32 thread_info_flags);
