/*
 * Lazy FPU ownership. A task owns the FPU when TIF_USEDFPU is set: its FP
 * registers are live in the FPU and CU1 is set in its user Status. Any other
 * task's FP state lives in thread.fpu and its first FP instruction traps.
 * Ownership changes happen with preemption disabled.
 */
#pragma once

#include <asm/cpu-features.h>
#include <asm/hazards.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <vorix/compiler.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

/* FP register modes of a task. */
#define FPU_32BIT  0 /* FR = 0 */
#define FPU_64BIT  1 /* FR = 1 */
#define FPU_HYBRID 2 /* FR = 1, FRE = 1 */

EXTERN_C void _save_fp(struct task_struct *tsk);
EXTERN_C void _restore_fp(struct task_struct *tsk);
EXTERN_C int _save_fp_context(void __user *fpregs, void __user *csr);
EXTERN_C int _restore_fp_context(void __user *fpregs, void __user *csr);
EXTERN_C int __own_fpu(void);

/* The user frame's Status of the current task (at the top of its stack). */
#define KSTK_STATUS(tsk) (task_pt_regs(tsk)->cp0_status)

static inline int is_fpu_owner(void)
{
	return cpu_has_fpu && test_thread_flag(TIF_USEDFPU);
}

static inline bool used_math(void)
{
	return current->flags & PF_USED_MATH;
}

static inline void set_used_math(void)
{
	current->flags |= PF_USED_MATH;
}

static inline void clear_used_math(void)
{
	current->flags &= ~PF_USED_MATH;
}

static inline void __disable_fpu(void)
{
	write_c0_status(read_c0_status() & ~ST0_CU1);
	/* A following FP instruction must see CU1 clear. */
	ehb();
}

static inline void lose_fpu_inatomic(int save, struct task_struct *tsk)
{
	if (is_fpu_owner()) {
		if (save)
			_save_fp(tsk);
		__disable_fpu();
	} else if (read_c0_status() & ST0_CU1) {
		printk(KERN_WARNING "Orphaned FPU left enabled\n");
		__disable_fpu();
	}
	KSTK_STATUS(tsk) &= ~ST0_CU1;
	clear_tsk_thread_flag(tsk, TIF_USEDFPU);
}

static inline void lose_fpu(int save)
{
	current_thread_info()->preempt_count++;
	lose_fpu_inatomic(save, current);
	current_thread_info()->preempt_count--;
}

static inline int own_fpu_inatomic(int restore)
{
	int ret = 0;

	if (cpu_has_fpu && !is_fpu_owner()) {
		ret = __own_fpu();
		if (restore && !ret)
			_restore_fp(current);
	}
	return ret;
}

static inline int own_fpu(int restore)
{
	int ret;

	current_thread_info()->preempt_count++;
	ret = own_fpu_inatomic(restore);
	current_thread_info()->preempt_count--;
	return ret;
}

/* A task's first FP use: every register starts as all ones. */
static inline void init_fp_ctx(struct task_struct *target)
{
	for (int i = 0; i < 32; i++)
		target->thread.fpu.fpr[i] = ~0ull;
	target->flags |= PF_USED_MATH;
}

/* Make the saved FP context current: initialise it on first use, else take
 * the FPU away saving its registers. */
static inline void init_fp_ctx_or_lose_fpu(struct task_struct *tsk)
{
	if (!(tsk->flags & PF_USED_MATH))
		init_fp_ctx(tsk);
	else
		lose_fpu(1);
}

/* The DSP control register's POS field, for BPOSGE32. */
static inline unsigned int rddsp_pos(void)
{
	unsigned int v;
	__asm__ __volatile__(".set push\n\t.set dsp\n\trddsp %0, 0x01\n\t.set pop" : "=r"(v));
	return v & 0x3f;
}
