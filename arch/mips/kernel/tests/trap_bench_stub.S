/*
 * The test image's bare trap for the system-call figures: with the boot
 * word "bench_trap", the system-call exception goes here first. Call
 * number 4999 (outside the table) comes straight back past its SYSCALL;
 * any other number goes on to the real entry. The way back is the
 * shortest a trap can take: the figures of the real calls are measured
 * against it.
 */
#include <asm/asm.h>
#include <asm/mipsregs.h>
#include <asm/regdef.h>

	.text
	.set	push
	.set	noreorder
	.set	noat
LEAF(bench_trap_stub)
	addiu	k1, v0, -4999
	bnez	k1, 1f
	 mfc0	k0, CP0_EPC
	addiu	k0, k0, 4
	mtc0	k0, CP0_EPC
	sll	zero, zero, 3		/* ehb: the new EPC before eret */
	eret
1:	j	handle_sys
	 nop
END(bench_trap_stub)
	.set	pop
