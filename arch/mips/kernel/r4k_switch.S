/*
 * The register switch between tasks and the moves of the FP context
 * between the FPU, the task and user memory.
 */
#include <asm/asm.h>
#include <asm/asm-offsets.h>
#include <asm/mipsregs.h>
#include <asm/regdef.h>
#include <asm/stackframe.h>

	.text

/*
 * struct task_struct *resume(struct task_struct *prev,
 *			      struct task_struct *next,
 *			      struct thread_info *next_ti)
 *
 * Saves prev's callee-saved registers and Status, loads next's, points gp
 * and this processor's kernelsp word at next's stack. The interrupt mask
 * and IE stay as they are live. Returns prev in v0 and leaves it in a0 for
 * ret_from_fork and ret_from_kernel_thread.
 */
	.align	5
LEAF(resume)
	mfc0	t1, CP0_STATUS
	sw	t1, THREAD_STATUS(a0)
	sw	s0, THREAD_REG16(a0)
	sw	s1, THREAD_REG17(a0)
	sw	s2, THREAD_REG18(a0)
	sw	s3, THREAD_REG19(a0)
	sw	s4, THREAD_REG20(a0)
	sw	s5, THREAD_REG21(a0)
	sw	s6, THREAD_REG22(a0)
	sw	s7, THREAD_REG23(a0)
	sw	sp, THREAD_REG29(a0)
	sw	fp, THREAD_REG30(a0)
	sw	ra, THREAD_REG31(a0)

	move	$28, a2
	lw	s0, THREAD_REG16(a1)
	lw	s1, THREAD_REG17(a1)
	lw	s2, THREAD_REG18(a1)
	lw	s3, THREAD_REG19(a1)
	lw	s4, THREAD_REG20(a1)
	lw	s5, THREAD_REG21(a1)
	lw	s6, THREAD_REG22(a1)
	lw	s7, THREAD_REG23(a1)
	lw	sp, THREAD_REG29(a1)
	lw	fp, THREAD_REG30(a1)
	lw	ra, THREAD_REG31(a1)

	/* kernelsp[cpu] = next_ti + 8160 */
	addiu	t0, $28, KERNEL_STACK_TOP_OFFSET
	mfc0	t1, CP0_CONTEXT
	srl	t1, t1, 23
	la	t2, kernelsp
	addu	t1, t1, t2
	sw	t0, 0(t1)

	mfc0	t1, CP0_STATUS
	li	a3, 0xff01
	and	t1, t1, a3
	lw	a2, THREAD_STATUS(a1)
	nor	a3, $0, a3
	and	a2, a2, a3
	or	a2, a2, t1
	mtc0	a2, CP0_STATUS
	_ehb
	move	v0, a0
	jr	ra
END(resume)

	.set	push
	.set	hardfloat

/* FPU -> task: the even registers as 64-bit pairs, then FCSR. */
LEAF(_save_fp)
	cfc1	t1, $31
	sdc1	$f0, THREAD_FPR0 + 0(a0)
	sdc1	$f2, THREAD_FPR0 + 16(a0)
	sdc1	$f4, THREAD_FPR0 + 32(a0)
	sdc1	$f6, THREAD_FPR0 + 48(a0)
	sdc1	$f8, THREAD_FPR0 + 64(a0)
	sdc1	$f10, THREAD_FPR0 + 80(a0)
	sdc1	$f12, THREAD_FPR0 + 96(a0)
	sdc1	$f14, THREAD_FPR0 + 112(a0)
	sdc1	$f16, THREAD_FPR0 + 128(a0)
	sdc1	$f18, THREAD_FPR0 + 144(a0)
	sdc1	$f20, THREAD_FPR0 + 160(a0)
	sdc1	$f22, THREAD_FPR0 + 176(a0)
	sdc1	$f24, THREAD_FPR0 + 192(a0)
	sdc1	$f26, THREAD_FPR0 + 208(a0)
	sdc1	$f28, THREAD_FPR0 + 224(a0)
	sdc1	$f30, THREAD_FPR0 + 240(a0)
	sw	t1, THREAD_FCR31(a0)
	jr	ra
END(_save_fp)

/* Task -> FPU; FCSR last, so no stale cause bit meets new enables. */
LEAF(_restore_fp)
	lw	t1, THREAD_FCR31(a0)
	ldc1	$f0, THREAD_FPR0 + 0(a0)
	ldc1	$f2, THREAD_FPR0 + 16(a0)
	ldc1	$f4, THREAD_FPR0 + 32(a0)
	ldc1	$f6, THREAD_FPR0 + 48(a0)
	ldc1	$f8, THREAD_FPR0 + 64(a0)
	ldc1	$f10, THREAD_FPR0 + 80(a0)
	ldc1	$f12, THREAD_FPR0 + 96(a0)
	ldc1	$f14, THREAD_FPR0 + 112(a0)
	ldc1	$f16, THREAD_FPR0 + 128(a0)
	ldc1	$f18, THREAD_FPR0 + 144(a0)
	ldc1	$f20, THREAD_FPR0 + 160(a0)
	ldc1	$f22, THREAD_FPR0 + 176(a0)
	ldc1	$f24, THREAD_FPR0 + 192(a0)
	ldc1	$f26, THREAD_FPR0 + 208(a0)
	ldc1	$f28, THREAD_FPR0 + 224(a0)
	ldc1	$f30, THREAD_FPR0 + 240(a0)
	ctc1	t1, $31
	jr	ra
END(_restore_fp)

/* A user access that may fault: its fix-up is the common `fault`. */
	.macro	EX op, reg, mem
9:	\op	\reg, \mem
	.section __ex_table, "a"
	.word	9b, fault
	.previous
	.endm

/* int _save_fp_context(void __user *fpregs, void __user *csr) */
LEAF(_save_fp_context)
	cfc1	t1, $31
	EX	sdc1, $f0, 0(a0)
	EX	sdc1, $f2, 16(a0)
	EX	sdc1, $f4, 32(a0)
	EX	sdc1, $f6, 48(a0)
	EX	sdc1, $f8, 64(a0)
	EX	sdc1, $f10, 80(a0)
	EX	sdc1, $f12, 96(a0)
	EX	sdc1, $f14, 112(a0)
	EX	sdc1, $f16, 128(a0)
	EX	sdc1, $f18, 144(a0)
	EX	sdc1, $f20, 160(a0)
	EX	sdc1, $f22, 176(a0)
	EX	sdc1, $f24, 192(a0)
	EX	sdc1, $f26, 208(a0)
	EX	sdc1, $f28, 224(a0)
	EX	sdc1, $f30, 240(a0)
	EX	sw, t1, 0(a1)
	move	v0, zero
	jr	ra
END(_save_fp_context)

/* int _restore_fp_context(void __user *fpregs, void __user *csr) */
LEAF(_restore_fp_context)
	EX	lw, t1, 0(a1)
	EX	ldc1, $f0, 0(a0)
	EX	ldc1, $f2, 16(a0)
	EX	ldc1, $f4, 32(a0)
	EX	ldc1, $f6, 48(a0)
	EX	ldc1, $f8, 64(a0)
	EX	ldc1, $f10, 80(a0)
	EX	ldc1, $f12, 96(a0)
	EX	ldc1, $f14, 112(a0)
	EX	ldc1, $f16, 128(a0)
	EX	ldc1, $f18, 144(a0)
	EX	ldc1, $f20, 160(a0)
	EX	ldc1, $f22, 176(a0)
	EX	ldc1, $f24, 192(a0)
	EX	ldc1, $f26, 208(a0)
	EX	ldc1, $f28, 224(a0)
	EX	ldc1, $f30, 240(a0)
	ctc1	t1, $31
	move	v0, zero
	jr	ra
END(_restore_fp_context)

	.set	pop

LEAF(fault)
	li	v0, -14		/* -EFAULT */
	jr	ra
END(fault)
