/*
 * Reset entry of the boot processor. The firmware jumps here (or to the jump
 * at offset 0x400) with its argument count, argument vector and environment
 * in a0..a2; nothing but the image itself is set up yet.
 */
#include <asm/asm.h>
#include <asm/regdef.h>
#include <asm/mipsregs.h>
#include <asm/hazards.h>
#include <asm/asm-offsets.h>

	.section .head.text, "ax"
	.set noreorder
	/* The first 1 KiB of the image is zero; firmware that expects a fixed
	 * entry at offset 0x400 finds a jump there. */
	.fill 0x400, 1, 0
EXPORT(__kernel_entry)
	j	kernel_entry
	 nop
	.set reorder

	.section .init.text, "ax"
NESTED(kernel_entry, 16, sp)
	.set noreorder
	/* Kernel mode, coprocessor 0 usable, interrupts off. */
	mfc0	t0, CP0_STATUS
	li	t1, ST0_CU0 | 0x1f
	or	t0, t1
	xori	t0, 0x1f
	mtc0	t0, CP0_STATUS
	_ehb

	/* Continue at the link-time address whatever address we entered at. */
	la	t0, 0f
	jr	t0
	 nop
0:
	/* Clear the zero-initialised area, one word at a time. */
	la	t0, __bss_start
	la	t1, __bss_stop
	beq	t0, t1, 2f
	 nop
1:	sw	zero, 0(t0)
	addiu	t0, 4
	bne	t0, t1, 1b
	 nop
2:
	la	t0, fw_arg0
	sw	a0, 0(t0)
	la	t0, fw_arg1
	sw	a1, 0(t0)
	la	t0, fw_arg2
	sw	a2, 0(t0)
	la	t0, fw_arg3
	sw	a3, 0(t0)

	/* CPU number 0 in Context, for the per-CPU words of the entry code. */
	mtc0	zero, CP0_CONTEXT
	_ehb

	/* gp is the boot task's thread_info; the stack starts below an empty
	 * register frame under the 32 free bytes at the top. */
	la	gp, init_thread_union
	addiu	t0, gp, THREAD_SIZE - 32
	la	t1, kernelsp
	sw	t0, 0(t1)
	addiu	sp, t0, -PT_SIZE
	addiu	sp, sp, -16
	j	start_kernel
	 nop
	.set reorder
END(kernel_entry)
