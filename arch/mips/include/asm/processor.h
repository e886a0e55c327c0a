/*
 * The per-task processor state: saved callee-saved registers, the Status the
 * task runs with in the kernel, the FP and DSP contexts and the watch state.
 */
#pragma once

#include <asm/asm-offsets.h>

#ifndef __ASSEMBLER__
#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

/* User addresses end here; the kernel segments start above. */
#define TASK_SIZE 0x80000000UL
/* The top of the current task's stack, below its signal and vDSO pages. */
EXTERN_C unsigned long mips_stack_top(void);
#define STACK_TOP mips_stack_top()

#define NUM_FPU_REGS 32

/* In 32-bit register mode only the even entries are used, each holding the
 * 64-bit image of an even/odd register pair. */
struct mips_fpu_struct {
	u64 fpr[NUM_FPU_REGS];
	unsigned int fcr31;
	unsigned int msacsr;
};

#define NUM_DSP_REGS 6
struct mips_dsp_state {
	unsigned long dspr[NUM_DSP_REGS]; /* accumulators 1..3, high and low */
	unsigned int dspcontrol;
};

#define NUM_WATCH_REGS_MAX 4
struct mips3264_watch_reg_state {
	unsigned long watchlo[NUM_WATCH_REGS_MAX];
	u16 watchhi[NUM_WATCH_REGS_MAX]; /* only the mask and I/R/W bits */
};

struct mips_abi;

/* No delay-slot emulation frame in use. */
#define BD_EMUFRAME_NONE ((int)0x80000000)

struct thread_struct {
	/* Saved by resume: s0..s7, sp, fp, ra. */
	unsigned long reg16, reg17, reg18, reg19, reg20, reg21, reg22, reg23;
	unsigned long reg29, reg30, reg31;
	unsigned long cp0_status; /* Status the task runs with in the kernel */
	struct mips_fpu_struct fpu __aligned(8);
	atomic_t bd_emu_frame;
	unsigned long bd_emu_branch_pc;
	unsigned long bd_emu_cont_pc;
	unsigned long emulated_fp; /* times the FP emulator ran for the task */
	unsigned long user_cpus_allowed[1]; /* affinity the user asked for */
	struct mips_dsp_state dsp;
	struct mips3264_watch_reg_state watch;
	unsigned long cp0_badvaddr; /* last user fault */
	unsigned long cp0_baduaddr; /* last kernel fault accessing user space */
	unsigned long error_code;
	unsigned long trap_nr; /* exception code of the last trap */
	const struct mips_abi *abi;
};

static_assert(__builtin_offsetof(thread_struct, reg16) == THREAD_REG16 - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, reg23) == THREAD_REG23 - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, reg29) == THREAD_REG29 - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, reg30) == THREAD_REG30 - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, reg31) == THREAD_REG31 - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, cp0_status) == THREAD_STATUS - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, fpu) == THREAD_FPU - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, fpu.fcr31) == THREAD_FCR31 - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, cp0_badvaddr) == THREAD_BVADDR - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, cp0_baduaddr) == THREAD_BUADDR - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, error_code) == THREAD_ECODE - TASK_THREAD);
static_assert(__builtin_offsetof(thread_struct, trap_nr) == THREAD_TRAPNO - TASK_THREAD);

#define INIT_THREAD                                                   \
	{                                                             \
		.cp0_status = 0, .fpu = {.fcr31 = 0}, .bd_emu_frame = {BD_EMUFRAME_NONE}, \
	}

struct task_struct;

/* The prologue scanner's view of a function. */
struct mips_frame_info {
	void *func;
	unsigned long func_size;
	int frame_size;
	int pc_offset; /* word index of the saved ra in the frame, -1 if unknown */
};

EXTERN_C int get_frame_info(struct mips_frame_info *info);
EXTERN_C unsigned long unwind_stack(struct task_struct *task, unsigned long *sp, unsigned long pc,
				    unsigned long *ra);
EXTERN_C unsigned long unwind_stack_by_address(unsigned long stack_page, unsigned long *sp,
					       unsigned long pc, unsigned long *ra);
EXTERN_C unsigned long __get_wchan(struct task_struct *p);

struct pt_regs;
EXTERN_C void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp);
EXTERN_C void exit_thread(struct task_struct *tsk);

/* The return address of the caller and this function's start. */
#define thread_saved_pc(tsk) ((tsk)->thread.reg31)
#define KSTK_EIP(tsk)        (task_pt_regs(tsk)->cp0_epc)
#define KSTK_ESP(tsk)        (task_pt_regs(tsk)->regs[29])

static inline void cpu_relax(void) { barrier(); }
#endif /* __ASSEMBLER__ */
