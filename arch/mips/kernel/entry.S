/*
 * The common return path of every exception, interrupt and system call:
 * pending work (rescheduling, signals, notify-resume, system-call tracing)
 * is done with interrupts disabled between the flag test and ERET, and the
 * flags are re-read after each piece of work.
 */
#include <asm/asm.h>
#include <asm/asm-offsets.h>
#include <asm/mipsregs.h>
#include <asm/regdef.h>
#include <asm/stackframe.h>
#include <asm/thread_info.h>

	.text
	.align	5

NESTED(ret_from_irq, PT_SIZE, sp)
	sw	s0, TI_REGS($28)
	/* fall through */
EXPORT(ret_from_exception)
	lw	t0, PT_STATUS(sp)
	andi	t0, t0, ST0_UM		/* user-mode bit of KSU */
	beqz	t0, resume_kernel

EXPORT(resume_userspace)
	local_irq_disable
	lw	a2, TI_FLAGS($28)
	andi	t0, a2, _TIF_WORK_MASK
	bnez	t0, work_pending
	j	restore_all

EXPORT(resume_kernel)
	local_irq_disable
	lw	t0, TI_PRE_COUNT($28)
	bnez	t0, restore_all
	lw	t0, TI_FLAGS($28)
	andi	t1, t0, _TIF_NEED_RESCHED
	beqz	t1, restore_all
	lw	t0, PT_STATUS(sp)
	andi	t0, t0, ST0_IE
	beqz	t0, restore_all
	la	ra, restore_all
	j	preempt_schedule_irq
END(ret_from_irq)

NESTED(ret_from_kernel_thread, PT_SIZE, sp)
	jal	schedule_tail		/* a0 = prev, left by resume */
	move	a0, s1
	jalr	s0
	/* The thread became a user process through exec. */
	j	syscall_exit
END(ret_from_kernel_thread)

NESTED(ret_from_fork, PT_SIZE, sp)
	jal	schedule_tail		/* a0 = prev, left by resume */
	/* fall through */
EXPORT(syscall_exit)
	local_irq_disable
	lw	a2, TI_FLAGS($28)
	li	t0, _TIF_ALLWORK_MASK
	and	t0, a2, t0
	bnez	t0, syscall_exit_work
	/* fall through */
EXPORT(restore_all)
	.set	noat
	RESTORE_TEMP
	RESTORE_AT
	RESTORE_STATIC
EXPORT(restore_partial)
	RESTORE_SOME_AND_RET
	.set	at
END(ret_from_fork)

NESTED(work_pending, PT_SIZE, sp)
	andi	t0, a2, _TIF_NEED_RESCHED
	beqz	t0, work_notifysig
EXPORT(work_resched)
	jal	schedule
	local_irq_disable
	lw	a2, TI_FLAGS($28)
	andi	t0, a2, _TIF_WORK_MASK
	beqz	t0, restore_all
	andi	t0, a2, _TIF_NEED_RESCHED
	bnez	t0, work_resched

EXPORT(work_notifysig)
	/* do_notify_resume(regs, 0, flags) enables interrupts itself. */
	move	a0, sp
	li	a1, 0
	jal	do_notify_resume
	j	ret_from_exception
END(work_pending)

NESTED(syscall_exit_partial, PT_SIZE, sp)
	local_irq_disable
	lw	a2, TI_FLAGS($28)
	li	t0, _TIF_ALLWORK_MASK
	and	t0, a2, t0
	beqz	t0, restore_partial
	SAVE_STATIC
EXPORT(syscall_exit_work)
	lw	t0, PT_STATUS(sp)
	andi	t0, t0, ST0_UM
	beqz	t0, resume_kernel
	li	t0, _TIF_WORK_SYSCALL_EXIT
	and	t0, a2, t0
	beqz	t0, work_pending
	local_irq_enable
	move	a0, sp
	jal	syscall_trace_leave
	j	resume_userspace
END(syscall_exit_partial)
