/*
 * Exception vectors and first-level handlers. The general vector dispatches
 * by exception code through exception_handlers; each handler saves the
 * register frame, sets the interrupt state its cause needs, calls the
 * second-level handler with the frame and leaves through ret_from_exception.
 */
#include <asm/asm.h>
#include <asm/asm-offsets.h>
#include <asm/mipsregs.h>
#include <asm/regdef.h>
#include <asm/stackframe.h>
#include <asm/thread_info.h>

	.text
	.set	noat

/*
 * The general exception vector, copied to ebase + 0x180 (at most 0x80
 * bytes): uses only k0 and k1 and no stack.
 */
	.align	5
NESTED(except_vec3_generic, 0, sp)
	.set	push
	.set	noat
	mfc0	k1, CP0_CAUSE
	andi	k1, k1, 0x7c
	lui	k0, %hi(exception_handlers)
	addu	k0, k0, k1
	lw	k0, %lo(exception_handlers)(k0)
	jr	k0
	.set	pop
END(except_vec3_generic)
EXPORT(except_vec3_generic_end)

/* Placeholder at ebase + 0x200 until slot 0 is installed: it must never
 * run, so it spins where a debugger can see it. */
	.align	5
LEAF(except_vec4)
	.set	push
	.set	noreorder
1:	j	1b
	 nop
	.set	pop
END(except_vec4)

/*
 * The idle wait. The block from the flag test to WAIT is 32 bytes long and
 * aligned: an interrupt taken anywhere inside it returns to its start (see
 * the rollback prologue below), so a reschedule requested by that interrupt
 * is seen before the processor sleeps.
 */
	.section .cpuidle.text, "ax"
	.align	5
LEAF(__r4k_wait)
	.set	push
	.set	noreorder
	lw	t0, TI_FLAGS($28)
	nop
	andi	t0, t0, _TIF_NEED_RESCHED
	bnez	t0, 1f
	 nop
	nop
	nop
	.set	mips3
	wait
	/* End of the rolled-back block. */
1:
	jr	ra
	 nop
	.set	pop
END(__r4k_wait)
	.text

/*
 * Put in front of an interrupt entry while __r4k_wait is the idle routine:
 * an interrupted wait block restarts from its flag test. Uses k0 and k1
 * only and falls through into the entry.
 */
	.macro	BUILD_ROLLBACK_PROLOGUE handler
	.align	5
EXPORT(rollback_\handler)
	.set	push
	.set	noat
	.set	noreorder
	mfc0	k0, CP0_EPC
	la	k1, __r4k_wait
	ori	k0, k0, 0x1f
	xori	k0, k0, 0x1f
	bne	k0, k1, 9f
	 nop
	mtc0	k0, CP0_EPC
9:
	.set	pop
	.endm

/*
 * Interrupts: the frame goes on the task stack, the handlers run on the
 * processor's interrupt stack. s0 keeps the previous thread_info.regs and
 * s1 the frame across the dispatch.
 */
	BUILD_ROLLBACK_PROLOGUE handle_int
NESTED(handle_int, PT_SIZE, sp)
	SAVE_ALL
	CLI

	lw	s0, TI_REGS($28)
	sw	sp, TI_REGS($28)
	move	s1, sp

	/* Already on this processor's interrupt stack (a nested entry)? */
	mfc0	k0, CP0_CONTEXT
	srl	k0, k0, 23
	lui	k1, %hi(irq_stack)
	addu	k1, k1, k0
	lw	k1, %lo(irq_stack)(k1)
	ori	t0, sp, THREAD_MASK
	xori	t0, t0, THREAD_MASK
	beq	t0, k1, 1f
	/* Switch, leaving the task's stack pointer in the first word above
	 * the new stack so stack walkers can step back to the task. */
	addiu	k1, k1, IRQ_STACK_START
	sw	sp, 0(k1)
	move	sp, k1
1:
	jal	plat_irq_dispatch

	move	sp, s1
	j	ret_from_irq
END(handle_int)

/*
 * Vectored interrupts: the template below is copied to each vector with
 * the dispatch routine's address patched into the lui/ori pair; it saves
 * the core set and AT and jumps to the common tail with the routine in v0.
 */
	BUILD_ROLLBACK_PROLOGUE except_vec_vi
NESTED(except_vec_vi, 0, sp)
	SAVE_SOME
	SAVE_AT
	.set	push
	.set	noreorder
	la	v1, except_vec_vi_handler
EXPORT(except_vec_vi_lui)
	lui	v0, 0
	jr	v1
EXPORT(except_vec_vi_ori)
	 ori	v0, v0, 0
	.set	pop
END(except_vec_vi)
EXPORT(except_vec_vi_end)

NESTED(except_vec_vi_handler, PT_SIZE, sp)
	SAVE_TEMP
	SAVE_STATIC
	CLI

	lw	s0, TI_REGS($28)
	sw	sp, TI_REGS($28)
	move	s1, sp

	mfc0	k0, CP0_CONTEXT
	srl	k0, k0, 23
	lui	k1, %hi(irq_stack)
	addu	k1, k1, k0
	lw	k1, %lo(irq_stack)(k1)
	ori	t0, sp, THREAD_MASK
	xori	t0, t0, THREAD_MASK
	beq	t0, k1, 1f
	addiu	k1, k1, IRQ_STACK_START
	sw	sp, 0(k1)
	move	sp, k1
1:
	jalr	v0

	move	sp, s1
	j	ret_from_irq
END(except_vec_vi_handler)

/*
 * The handler family: save everything, prepare, set the interrupt state,
 * call do_<handler>(regs[, value]) and return through ret_from_exception.
 */
	.macro	__build_clear_none
	.endm

	.macro	__build_clear_sti
	STI
	.endm

	.macro	__build_clear_cli
	CLI
	.endm

	.macro	__build_clear_kmode
	KMODE
	.endm

	.macro	__build_clear_fpe
	.set	push
	.set	hardfloat
	cfc1	a1, $31
	.set	pop
	CLI
	.endm

	/* This configuration builds no MSA support: no control register
	 * exists to read. */
	.macro	__build_clear_msa_fpe
	move	a1, zero
	CLI
	.endm

	.macro	__build_clear_ade
	mfc0	t0, CP0_BADVADDR
	sw	t0, PT_BVADDR(sp)
	KMODE
	.endm

	.macro	__BUILD_silent exception
	.endm

	/* The message goes out without a level prefix. */
	.macro	__BUILD_verbose nexception
	lw	a1, PT_EPC(sp)
	la	a0, 9f
	jal	_printk
	.section .rodata.str1.4, "aMS", @progbits, 1
9:	.asciz	"Got \nexception at %08lx\012"
	.previous
	.endm

	.macro	__BUILD_HANDLER exception handler clear verbose ext
	.align	5
NESTED(handle_\exception, PT_SIZE, sp)
	.set	noat
	SAVE_ALL
EXPORT(handle_\exception\ext)
	__build_clear_\clear
	.set	at
	__BUILD_\verbose \exception
	move	a0, sp
	jal	do_\handler
	j	ret_from_exception
END(handle_\exception)
	.endm

	.macro	BUILD_HANDLER exception handler clear verbose
	__BUILD_HANDLER	\exception \handler \clear \verbose _int
	.endm

	BUILD_HANDLER adel ade ade silent		/* #4  */
	BUILD_HANDLER ades ade ade silent		/* #5  */
	BUILD_HANDLER ibe be cli silent			/* #6  */
	BUILD_HANDLER dbe be cli silent			/* #7  */
	BUILD_HANDLER bp bp sti silent			/* #9  */
	BUILD_HANDLER ri ri sti silent			/* #10 */
	BUILD_HANDLER cpu cpu sti silent		/* #11 */
	BUILD_HANDLER ov ov sti silent			/* #12 */
	BUILD_HANDLER tr tr sti silent			/* #13 */
	BUILD_HANDLER msa_fpe msa_fpe msa_fpe silent	/* #14 */
	BUILD_HANDLER fpe fpe fpe silent		/* #15 */
	BUILD_HANDLER ftlb ftlb none silent		/* #16 */
	BUILD_HANDLER msa msa sti silent		/* #21 */
	BUILD_HANDLER mdmx mdmx sti silent		/* #22 */
	BUILD_HANDLER watch watch cli silent		/* #23 */
	BUILD_HANDLER mcheck mcheck cli verbose		/* #24 */
	BUILD_HANDLER mt mt sti silent			/* #25 */
	BUILD_HANDLER dsp dsp sti silent		/* #26 */
	BUILD_HANDLER reserved reserved sti verbose	/* others */

/*
 * RDHWR $3, $29 from user mode reads the thread pointer: answered with k0
 * and k1 only. Anything else, an odd EPC or an instruction in a delay slot
 * (EPC then points at the branch) takes the full reserved-instruction path.
 */
	.align	5
LEAF(handle_ri_rdhwr_tlbp)
	.set	push
	.set	noat
	.set	noreorder
	/* Probe that the EPC page is mapped, so the load below cannot take
	 * a TLB miss at exception level. */
	mfc0	k1, CP0_ENTRYHI
	andi	k1, k1, 0x3ff		/* the ASID */
	mfc0	k0, CP0_EPC
	srl	k0, k0, 13
	sll	k0, k0, 13		/* the page-pair number */
	or	k1, k1, k0
	mtc0	k1, CP0_ENTRYHI
	_ehb
	tlbp
	_ehb
	mfc0	k1, CP0_INDEX
	.set	pop
	bltz	k1, handle_ri		/* probe missed: slow path */
	/* fall through */
END(handle_ri_rdhwr_tlbp)

LEAF(handle_ri_rdhwr)
	.set	push
	.set	noat
	.set	noreorder
	mfc0	k1, CP0_EPC
	andi	k0, k1, 1
	bnez	k0, handle_ri
	 lui	k0, 0x7c03
	lw	k1, 0(k1)
	ori	k0, k0, 0xe83b
	.set	reorder
	bne	k0, k1, handle_ri	/* not RDHWR v1, $29 */
	get_saved_sp			/* k1 := kernelsp of this processor */
	ori	k1, k1, THREAD_MASK
	xori	k1, k1, THREAD_MASK
	mfc0	k0, CP0_EPC
	addiu	k0, k0, 4
	mtc0	k0, CP0_EPC
	lw	v1, TI_TP_VALUE(k1)
	_ehb
	eret
	.set	pop
END(handle_ri_rdhwr)

/*
 * Non-maskable interrupt, reached from the board's vector stub: leave the
 * error level so normal exception handling works, then report and die.
 */
NESTED(nmi_handler, PT_SIZE, sp)
	.set	push
	.set	noat
	mfc0	k0, CP0_STATUS
	ori	k0, k0, ST0_EXL
	li	k1, ~(ST0_BEV | ST0_ERL)
	and	k0, k0, k1
	mtc0	k0, CP0_STATUS
	irq_hazard
	SAVE_ALL
	move	a0, sp
	jal	nmi_exception_handler
	/* nmi_exception_handler does not return */
	.set	pop
END(nmi_handler)

/* Returns through a jump with an instruction hazard barrier, for callers
 * that wrote code or CP0 state later instructions depend on. */
LEAF(mips_ihb)
	.set	push
	.set	mips32r2
	jr.hb	ra
	.set	pop
END(mips_ihb)
