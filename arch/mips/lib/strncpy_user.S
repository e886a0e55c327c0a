/*
 * __strncpy_from_user_asm: a0 dst, a1 user src, a2 limit (at least 1)
 * -> v0 bytes copied without the NUL, or -EFAULT.
 *
 * Every byte read is stored, the NUL included; the copy stops after the NUL
 * or when limit non-NUL bytes are copied. A copy that ran from the user
 * half of the address space into the kernel half is refused.
 */
#include <asm/asm.h>
#include <asm/regdef.h>
#include "fixup.h"

#define EFAULT 14

	.text
	.set	noreorder
	.set	noat

LEAF(__strncpy_from_user_asm)
	move	v0, zero
	move	t1, a1
1:	EXC(.Lstrncpy_fault, lbu	t0, 0(t1))
	sb	t0, 0(a0)
	beqz	t0, 2f
	 addiu	a0, a0, 1
	addiu	v0, v0, 1
	bne	v0, a2, 1b
	 addiu	t1, t1, 1
2:	addu	t0, a1, v0
	xor	t0, t0, a1
	bltz	t0, .Lstrncpy_fault	/* bit 31 of src and src + count differ */
	 nop
	jr	ra
	 nop
END(__strncpy_from_user_asm)

.Lstrncpy_fault:
	jr	ra
	 li	v0, -EFAULT
