/*
 * Building and unwinding the exception register frame in assembly. The
 * frame is saved in four groups (core, AT, temporaries, statics); each entry
 * routine saves and restores the groups its contract names.
 */
#pragma once

#ifdef __ASSEMBLER__
#include <asm/asm-offsets.h>
#include <asm/hazards.h>
#include <asm/mipsregs.h>
#include <asm/regdef.h>

/* Status bits every kernel-state change clears: IE, EXL, ERL and KSU. */
#define STATMASK 0x1f

		.macro	irq_hazard
		_ssnop
		_ssnop
		_ssnop
		_ehb
		.endm

		.macro	SAVE_AT
		.set	push
		.set	noat
		sw	$1, PT_R1(sp)
		.set	pop
		.endm

		.macro	SAVE_TEMP
		mfhi	v1
		sw	$8, PT_R8(sp)
		sw	$9, PT_R9(sp)
		sw	v1, PT_HI(sp)
		mflo	v1
		sw	$10, PT_R10(sp)
		sw	$11, PT_R11(sp)
		sw	v1, PT_LO(sp)
		sw	$12, PT_R12(sp)
		sw	$13, PT_R13(sp)
		sw	$14, PT_R14(sp)
		sw	$15, PT_R15(sp)
		sw	$24, PT_R24(sp)
		.endm

		.macro	SAVE_STATIC
		sw	$16, PT_R16(sp)
		sw	$17, PT_R17(sp)
		sw	$18, PT_R18(sp)
		sw	$19, PT_R19(sp)
		sw	$20, PT_R20(sp)
		sw	$21, PT_R21(sp)
		sw	$22, PT_R22(sp)
		sw	$23, PT_R23(sp)
		sw	$30, PT_R30(sp)
		.endm

		/* k1 := this processor's word of a per-CPU array; Context
		 * holds the CPU number << 25, so >> 23 is the byte index. */
		.macro	get_saved_sp
		mfc0	k1, CP0_CONTEXT
		lui	k0, %hi(kernelsp)
		srl	k1, k1, 23
		addu	k1, k1, k0
		lw	k1, %lo(kernelsp)(k1)
		.endm

		/* The core set. From kernel mode (Status.CU0 set) the frame
		 * goes below sp, from user mode below the kernelsp word. */
		.macro	SAVE_SOME
		.set	push
		.set	noat
		.set	reorder
		mfc0	k0, CP0_STATUS
		sll	k0, k0, 3		/* CU0 to the sign bit */
		.set	noreorder
		bltz	k0, 8f
		 move	k1, sp
		.set	reorder
		get_saved_sp
8:		move	k0, sp
		subu	sp, k1, PT_SIZE
		sw	k0, PT_R29(sp)
		sw	$3, PT_R3(sp)
		sw	$0, PT_R0(sp)
		mfc0	v1, CP0_STATUS
		sw	$2, PT_R2(sp)
		sw	v1, PT_STATUS(sp)
		sw	$4, PT_R4(sp)
		mfc0	v1, CP0_CAUSE
		sw	$5, PT_R5(sp)
		sw	v1, PT_CAUSE(sp)
		sw	$6, PT_R6(sp)
		mfc0	v1, CP0_EPC		/* v1 keeps EPC past the macro */
		sw	$7, PT_R7(sp)
		sw	v1, PT_EPC(sp)
		sw	$25, PT_R25(sp)
		sw	$28, PT_R28(sp)
		sw	$31, PT_R31(sp)
		/* From user mode gp becomes the task's thread_info. */
		mfc0	k0, CP0_STATUS
		sll	k0, k0, 3
		bltz	k0, 9f
		ori	$28, sp, THREAD_MASK
		xori	$28, $28, THREAD_MASK
9:
		.set	pop
		.endm

		.macro	SAVE_ALL
		SAVE_SOME
		SAVE_AT
		SAVE_TEMP
		SAVE_STATIC
		.endm

		.macro	RESTORE_AT
		.set	push
		.set	noat
		lw	$1, PT_R1(sp)
		.set	pop
		.endm

		.macro	RESTORE_TEMP
		lw	$24, PT_LO(sp)
		lw	$8, PT_R8(sp)
		lw	$9, PT_R9(sp)
		mtlo	$24
		lw	$24, PT_HI(sp)
		lw	$10, PT_R10(sp)
		lw	$11, PT_R11(sp)
		mthi	$24
		lw	$12, PT_R12(sp)
		lw	$13, PT_R13(sp)
		lw	$14, PT_R14(sp)
		lw	$15, PT_R15(sp)
		lw	$24, PT_R24(sp)
		.endm

		.macro	RESTORE_STATIC
		lw	$16, PT_R16(sp)
		lw	$17, PT_R17(sp)
		lw	$18, PT_R18(sp)
		lw	$19, PT_R19(sp)
		lw	$20, PT_R20(sp)
		lw	$21, PT_R21(sp)
		lw	$22, PT_R22(sp)
		lw	$23, PT_R23(sp)
		lw	$30, PT_R30(sp)
		.endm

		/* The core set and ERET. Status comes from the frame except
		 * IM0-7, CU1 and FR, which keep their live values so a mask
		 * change made by a handler survives the return. Every way
		 * here has disabled interrupts already (local_irq_disable),
		 * with EXL, ERL and KSU clear since the entry, so Status is
		 * written once, with the frame's EXL. */
		.macro	RESTORE_SOME_AND_RET
		.set	push
		.set	reorder
		.set	noat
		mfc0	a0, CP0_STATUS
		li	v1, 0x2400ff00
		and	a0, a0, v1
		lw	v0, PT_STATUS(sp)
		nor	v1, $0, v1
		and	v0, v0, v1
		or	v0, v0, a0
		mtc0	v0, CP0_STATUS
		lw	v1, PT_EPC(sp)
		mtc0	v1, CP0_EPC
		lw	$31, PT_R31(sp)
		lw	$28, PT_R28(sp)
		lw	$25, PT_R25(sp)
		lw	$7, PT_R7(sp)
		lw	$6, PT_R6(sp)
		lw	$5, PT_R5(sp)
		lw	$4, PT_R4(sp)
		lw	$3, PT_R3(sp)
		lw	$2, PT_R2(sp)
		lw	sp, PT_R29(sp)
		_ehb
		eret
		.set	pop
		.endm

		/* Interrupts off: CU0 set, IE, EXL, ERL and KSU clear. */
		.macro	CLI
		mfc0	t0, CP0_STATUS
		li	t1, ST0_CU0 | STATMASK
		or	t0, t0, t1
		xori	t0, t0, STATMASK
		mtc0	t0, CP0_STATUS
		irq_hazard
		.endm

		/* Interrupts on: CU0 and IE set, EXL, ERL and KSU clear. */
		.macro	STI
		mfc0	t0, CP0_STATUS
		li	t1, ST0_CU0 | STATMASK
		or	t0, t0, t1
		xori	t0, t0, STATMASK & ~1
		mtc0	t0, CP0_STATUS
		irq_hazard
		.endm

		/* Interrupts as interrupted: the processor leaves IE alone on
		 * entry, so clearing EXL, ERL and KSU restores it. */
		.macro	KMODE
		mfc0	t0, CP0_STATUS
		li	t1, ST0_CU0 | (STATMASK & ~1)
		or	t0, t0, t1
		xori	t0, t0, STATMASK & ~1
		mtc0	t0, CP0_STATUS
		irq_hazard
		.endm

		/* Interrupts off on the return path: Release 1 has no atomic
		 * disable, so the read-modify-write of Status runs inside a
		 * raised preemption count. */
		.macro	local_irq_disable reg=t0
		lw	\reg, TI_PRE_COUNT($28)
		addi	\reg, \reg, 1
		sw	\reg, TI_PRE_COUNT($28)
		mfc0	\reg, CP0_STATUS
		ori	\reg, \reg, 1
		xori	\reg, \reg, 1
		mtc0	\reg, CP0_STATUS
		irq_hazard
		lw	\reg, TI_PRE_COUNT($28)
		addi	\reg, \reg, -1
		sw	\reg, TI_PRE_COUNT($28)
		.endm

		.macro	local_irq_enable reg=t0
		mfc0	\reg, CP0_STATUS
		ori	\reg, \reg, 1
		mtc0	\reg, CP0_STATUS
		irq_hazard
		.endm
#endif /* __ASSEMBLER__ */
