/*
 * Slow paths of the TLB exception handlers: build the full frame and hand
 * the fault to do_page_fault(regs, write, address).
 */
#include <asm/asm.h>
#include <asm/asm-offsets.h>
#include <asm/mipsregs.h>
#include <asm/regdef.h>
#include <asm/stackframe.h>

	.macro	tlb_do_page_fault, write
NESTED(tlb_do_page_fault_\write, PT_SIZE, sp)
	.set	push
	.set	noat
	SAVE_ALL
	mfc0	a2, CP0_BADVADDR
	KMODE
	move	a0, sp
	sw	a2, PT_BVADDR(sp)
	li	a1, \write
	jal	do_page_fault
	j	ret_from_exception
	.set	pop
END(tlb_do_page_fault_\write)
	.endm

	.text
	tlb_do_page_fault 0
	tlb_do_page_fault 1
