/*
 * __strnlen_user_asm: a0 user string, a1 limit -> v0 length including the
 * NUL, limit + 1 when there is no NUL within limit bytes, 0 after a fault.
 * The caller has checked that the string starts in user space.
 */
#include <asm/asm.h>
#include <asm/regdef.h>
#include "fixup.h"

	.text
	.set	noreorder
	.set	noat

LEAF(__strnlen_user_asm)
	move	v0, a0
	addu	a1, a0, a1		/* end of the window */
1:	beq	v0, a1, 2f
	 nop
	EXC(.Lstrnlen_fault, lbu	t0, 0(v0))
	bnez	t0, 1b
	 addiu	v0, v0, 1
	jr	ra
	 subu	v0, v0, a0
2:	subu	v0, v0, a0
	jr	ra
	 addiu	v0, v0, 1
END(__strnlen_user_asm)

.Lstrnlen_fault:
	jr	ra
	 move	v0, zero
