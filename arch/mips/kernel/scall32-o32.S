/*
 * The o32 system-call entry: SYSCALL (exception code 8) with the call
 * number in v0, arguments one to four in a0..a3 and five to eight in the
 * caller's argument area at sp + 16 .. sp + 28. The handler is called with
 * the o32 calling convention on the frame, whose argument-save words 4..7
 * receive the stack arguments, so a handler finds them where any caller
 * would have stored them. A result in [-1133, -1] goes back as the positive
 * error number in v0 with a3 = 1; anything else is a success with a3 = 0.
 */
#include <asm/asm.h>
#include <asm/asm-offsets.h>
#include <asm/mipsregs.h>
#include <asm/regdef.h>
#include <asm/stackframe.h>
#include <asm/thread_info.h>
#include <asm/unistd.h>

	.text
	.align	5
NESTED(handle_sys, PT_SIZE, sp)
	.set	noat
	SAVE_SOME
	STI
	.set	at

	/* Resume after the SYSCALL: SAVE_SOME leaves EPC in v1. */
	addiu	v1, v1, 4
	sw	v1, PT_EPC(sp)

	sw	a3, PT_R26(sp)		/* the a3 a restart needs again */

	/*
	 * Arguments five to eight. A stack whose argument area would reach
	 * the kernel half fails the call; a word that cannot be read is taken
	 * as 0 and the call goes on.
	 */
	lw	t0, PT_R29(sp)
	addiu	t4, t0, 32
	bltz	t4, bad_stack
load_a4: lw	t5, 16(t0)
load_a5: lw	t6, 20(t0)
load_a6: lw	t7, 24(t0)
load_a7: lw	t8, 28(t0)
loads_done:
	sw	t5, 16(sp)
	sw	t6, 20(sp)
	sw	t7, 24(sp)
	sw	t8, 28(sp)

	.section __ex_table, "a"
	.word	load_a4, bad_a4
	.word	load_a5, bad_a5
	.word	load_a6, bad_a6
	.word	load_a7, bad_a7
	.previous

	/* The call in progress; the indirect call records the real one
	 * itself (and before a tracer or filter looks, below). */
	sw	v0, TI_SYSCALL($28)

	lw	t0, TI_FLAGS($28)
	li	t1, _TIF_WORK_SYSCALL_ENTRY
	and	t0, t0, t1
	bnez	t0, syscall_trace_entry

EXPORT(syscall_dispatch)
	subu	t2, v0, __NR_O32_BASE
	sltiu	t0, t2, __NR_O32_COUNT
	beqz	t0, illegal_syscall
	sll	t0, t2, 2
	la	t1, sys_call_table
	addu	t1, t1, t0
	lw	t2, 0(t1)
	beqz	t2, illegal_syscall

	jalr	t2

	/*
	 * One unsigned compare tells an error: results above -1134 are the
	 * negated error numbers. A failed call keeps its number in regs[0]
	 * for the restart logic of signal delivery.
	 */
	li	t0, -EMAXERRNO - 1
	sltu	t0, t0, v0
	sw	t0, PT_R7(sp)
	beqz	t0, 1f
	lw	t1, PT_R2(sp)
	negu	v0, v0
	sw	t1, PT_R0(sp)
1:	sw	v0, PT_R2(sp)
	j	syscall_exit_partial

/* A tracer or filter may change the number and the first four arguments,
 * or skip the call with a negative answer. */
syscall_trace_entry:
	li	t0, __NR_O32_BASE
	bne	v0, t0, 1f
	sw	a0, TI_SYSCALL($28)
1:	SAVE_STATIC
	move	a0, sp
	jal	syscall_trace_enter
	bltz	v0, 1f
	RESTORE_STATIC
	lw	v0, PT_R2(sp)
	lw	a0, PT_R4(sp)
	lw	a1, PT_R5(sp)
	lw	a2, PT_R6(sp)
	lw	a3, PT_R7(sp)
	j	syscall_dispatch
1:	j	syscall_exit

bad_a4:	move	t5, zero
	j	load_a5
bad_a5:	move	t6, zero
	j	load_a6
bad_a6:	move	t7, zero
	j	load_a7
bad_a7:	move	t8, zero
	j	loads_done

bad_stack:
	li	v0, EFAULT
	sw	v0, PT_R2(sp)
	li	t0, 1
	sw	t0, PT_R7(sp)
	j	syscall_exit_partial

illegal_syscall:
	li	v0, ENOSYS
	sw	v0, PT_R2(sp)
	li	t0, 1
	sw	t0, PT_R7(sp)
	j	syscall_exit_partial
END(handle_sys)

/*
 * syscall(number, ...): the indirect call. The arguments move down one
 * place, the fifth stack word becoming a3, and the slot's handler returns
 * straight to the entry above.
 */
LEAF(sys_syscall)
	sw	a0, TI_SYSCALL($28)	/* the call really in progress */
	subu	t0, a0, __NR_O32_BASE
	beqz	t0, einval		/* an indirect call of itself */
	sltiu	v0, t0, __NR_O32_COUNT
	beqz	v0, einval
	sll	t0, t0, 2
	la	t1, sys_call_table
	addu	t1, t1, t0
	lw	t2, 0(t1)
	move	a0, a1
	move	a1, a2
	move	a2, a3
	lw	a3, 16(sp)
	lw	t4, 20(sp)
	lw	t5, 24(sp)
	lw	t6, 28(sp)
	sw	t4, 16(sp)
	sw	t5, 20(sp)
	sw	t6, 24(sp)
	jr	t2
einval:	li	v0, -ENOSYS
	jr	ra
END(sys_syscall)

/*
 * Calls whose handlers copy or inspect the whole frame (a child's frame is
 * copied from it; sysmips may leave through syscall_exit, which restores
 * the statics) save the static registers first.
 */
	.macro	save_static_function name, target
LEAF(\name)
	SAVE_STATIC
	j	\target
END(\name)
	.endm

	save_static_function __sys_fork, sys_fork
	save_static_function __sys_clone, sys_clone
	save_static_function __sys_clone3, sys_clone3
	save_static_function __sys_sysmips, sys_sysmips

/*
 * sysmips' atomic set leaves here with sp at the user frame, in which it
 * has written v0 and a3 itself.
 */
LEAF(mips_syscall_exit_frame)
	move	sp, a0
	j	syscall_exit
END(mips_syscall_exit_frame)

#include "syscall_table_o32.S"
