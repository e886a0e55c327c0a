/* The switch between two tasks: the architecture hook around resume. */
#pragma once

#include <asm/cpu-features.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/signal.h>
#include <vorix/sched.h>

struct task_struct;

/* The register switch (r4k_switch.S): returns prev. */
EXTERN_C struct task_struct *resume(struct task_struct *prev, struct task_struct *next,
				    struct thread_info *next_ti);

EXTERN_C void force_fcr31_sig(unsigned long fcr31, void __user *fault_addr, struct task_struct *tsk);

/* FCSR cause bits whose exceptions are enabled, and unimplemented op. */
static inline unsigned long __fcr31_pending(unsigned long fcr31)
{
	return (fcr31 & ((fcr31 & 0x00000f80ul) << 5)) | (fcr31 & 0x00020000ul);
}

/*
 * Run by the scheduler with interrupts disabled, immediately before the
 * register switch: the FPU is taken from prev, next's pending FP cause bits
 * become a signal rather than an exception in kernel mode, and the
 * per-task hardware state follows next.
 */
#define switch_to(prev, next, last)                                                        \
	do {                                                                               \
		(next)->thread.emulated_fp = 0;                                           \
		if (cpu_has_fpu && test_tsk_thread_flag(prev, TIF_FPUBOUND) &&              \
		    !(KSTK_STATUS(prev) & ST0_CU1)) {                                       \
			clear_tsk_thread_flag(prev, TIF_FPUBOUND);                         \
			/* CALL SITE: set_cpus_allowed_ptr(prev, &prev->thread.user_cpus_allowed) \
			 * once FPU affinity exists. */                                    \
		}                                                                          \
		lose_fpu_inatomic(1, prev);                                                \
		if ((next)->flags & PF_USED_MATH) {                                        \
			unsigned long __fcsr = (next)->thread.fpu.fcr31;                   \
			unsigned long __pending = __fcr31_pending(__fcsr);                 \
			if (__pending) {                                                   \
				(next)->thread.fpu.fcr31 &= ~__pending;                    \
				force_fcr31_sig(__fcsr,                                    \
						(void __user *)task_pt_regs(next)->cp0_epc, next); \
			}                                                                  \
		}                                                                          \
		/* CALL SITE: save_dsp(prev); restore_dsp(next) with the DSP ASE. */        \
		if (cpu_has_userlocal)                                                     \
			write_c0_userlocal(task_thread_info(next)->tp_value);              \
		/* CALL SITE: mips_install_watch_registers(next) for TIF_LOAD_WATCH. */     \
		(last) = resume(prev, next, task_thread_info(next));                       \
	} while (0)
