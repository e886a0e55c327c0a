/*
 * memcpy, memmove and the user-copy routine that shares memcpy's loop.
 *
 *   memcpy:               a0 dst, a1 src, a2 len   -> v0 dst, a2 0
 *   __raw_copy_*_user:    the same, entered one instruction later, with
 *                         AT = src + len          -> a2 bytes not copied
 *
 * The length counter is reduced by a whole group before the group's stores,
 * so a store fault adds back the bytes of the group not yet stored; a load
 * fault copies byte by byte up to the faulting address and counts the rest.
 * Big-endian: LWL/LWR load a word from any address, SWL stores the leading
 * part of a word up to a word boundary, SWR the trailing part.
 */
#include <asm/asm.h>
#include <asm/regdef.h>
#include "fixup.h"

	.text
	.set	noreorder
	.set	noat

/* Store-fault fix-ups: the bytes of the group not yet stored. */
#define STORE_FIXUP(n) \
.Ls_exc_##n:           \
	jr	ra;        \
	 addiu	a2, a2, n

LEAF(memcpy)
	move	v0, a0
EXPORT(__raw_copy_from_user)
EXPORT(__raw_copy_to_user)
	sltiu	t8, a2, 4
	bnez	t8, .Lcopy_bytes
	 andi	t1, a0, 3
	beqz	t1, .Ldst_aligned
	 li	t2, 4
	/* Destination not word-aligned: one unaligned word from the source,
	 * of which SWL stores the bytes up to the next boundary. */
	EXC(.Ll_exc, lwl	t0, 0(a1))
	EXC(.Ll_exc, lwr	t0, 3(a1))
	subu	t2, t2, t1
	EXC(.Ls_exc_0, swl	t0, 0(a0))
	addu	a0, a0, t2
	addu	a1, a1, t2
	subu	a2, a2, t2
.Ldst_aligned:
	andi	t1, a1, 3
	bnez	t1, .Lsrc_unaligned
	 sltiu	t8, a2, 32
	bnez	t8, .Lless_than_32
	 nop

	/* Both aligned: 32 bytes per iteration, loads ahead of stores. */
.Lloop32:
	EXC(.Ll_exc, lw	t0, 0(a1))
	EXC(.Ll_exc, lw	t1, 4(a1))
	EXC(.Ll_exc, lw	t2, 8(a1))
	EXC(.Ll_exc, lw	t3, 12(a1))
	addiu	a2, a2, -32
	EXC(.Ls_exc_32, sw	t0, 0(a0))
	EXC(.Ls_exc_28, sw	t1, 4(a0))
	EXC(.Ll_exc, lw	t0, 16(a1))
	EXC(.Ll_exc, lw	t1, 20(a1))
	EXC(.Ls_exc_24, sw	t2, 8(a0))
	EXC(.Ls_exc_20, sw	t3, 12(a0))
	EXC(.Ll_exc, lw	t2, 24(a1))
	EXC(.Ll_exc, lw	t3, 28(a1))
	EXC(.Ls_exc_16, sw	t0, 16(a0))
	EXC(.Ls_exc_12, sw	t1, 20(a0))
	EXC(.Ls_exc_8, sw	t2, 24(a0))
	EXC(.Ls_exc_4, sw	t3, 28(a0))
	addiu	a0, a0, 32
	sltiu	t8, a2, 32
	beqz	t8, .Lloop32
	 addiu	a1, a1, 32

.Lless_than_32:
	sltiu	t8, a2, 16
	bnez	t8, .Lwords
	 nop
	EXC(.Ll_exc, lw	t0, 0(a1))
	EXC(.Ll_exc, lw	t1, 4(a1))
	EXC(.Ll_exc, lw	t2, 8(a1))
	EXC(.Ll_exc, lw	t3, 12(a1))
	addiu	a2, a2, -16
	EXC(.Ls_exc_16, sw	t0, 0(a0))
	EXC(.Ls_exc_12, sw	t1, 4(a0))
	EXC(.Ls_exc_8, sw	t2, 8(a0))
	EXC(.Ls_exc_4, sw	t3, 12(a0))
	addiu	a0, a0, 16
	addiu	a1, a1, 16

.Lwords:
	sltiu	t8, a2, 4
	bnez	t8, .Ltail
	 nop
1:	EXC(.Ll_exc, lw	t0, 0(a1))
	addiu	a2, a2, -4
	EXC(.Ls_exc_4, sw	t0, 0(a0))
	addiu	a0, a0, 4
	sltiu	t8, a2, 4
	beqz	t8, 1b
	 addiu	a1, a1, 4

.Ltail:
	/* The last 1 to 3 bytes: one aligned source word, which cannot cross
	 * a page, shifted so its first bytes are at the low end, stored by one
	 * SWR that ends at the last destination byte. */
	beqz	a2, .Ldone
	 li	t2, 4
	EXC(.Ll_exc, lw	t0, 0(a1))
	subu	t2, t2, a2
	sll	t2, t2, 3
	srlv	t0, t0, t2
	addu	t1, a0, a2
	EXC(.Ls_exc_0, swr	t0, -1(t1))
	move	a0, t1
	addu	a1, a1, a2
.Ldone:
	jr	ra
	 move	a2, zero

	/* Destination aligned, source not: 16 bytes per iteration. */
.Lsrc_unaligned:
	sltiu	t8, a2, 16
	bnez	t8, .Lsu_words
	 nop
1:	EXC(.Ll_exc, lwl	t0, 0(a1))
	EXC(.Ll_exc, lwr	t0, 3(a1))
	EXC(.Ll_exc, lwl	t1, 4(a1))
	EXC(.Ll_exc, lwr	t1, 7(a1))
	EXC(.Ll_exc, lwl	t2, 8(a1))
	EXC(.Ll_exc, lwr	t2, 11(a1))
	EXC(.Ll_exc, lwl	t3, 12(a1))
	EXC(.Ll_exc, lwr	t3, 15(a1))
	addiu	a2, a2, -16
	EXC(.Ls_exc_16, sw	t0, 0(a0))
	EXC(.Ls_exc_12, sw	t1, 4(a0))
	EXC(.Ls_exc_8, sw	t2, 8(a0))
	EXC(.Ls_exc_4, sw	t3, 12(a0))
	addiu	a0, a0, 16
	sltiu	t8, a2, 16
	beqz	t8, 1b
	 addiu	a1, a1, 16
.Lsu_words:
	sltiu	t8, a2, 4
	bnez	t8, .Lcopy_bytes
	 nop
1:	EXC(.Ll_exc, lwl	t0, 0(a1))
	EXC(.Ll_exc, lwr	t0, 3(a1))
	addiu	a2, a2, -4
	EXC(.Ls_exc_4, sw	t0, 0(a0))
	addiu	a0, a0, 4
	sltiu	t8, a2, 4
	beqz	t8, 1b
	 addiu	a1, a1, 4

	/* Short copies and the last bytes of an unaligned source. */
.Lcopy_bytes:
	beqz	a2, .Ldone
	 nop
1:	EXC(.Ll_exc, lbu	t0, 0(a1))
	addiu	a2, a2, -1
	EXC(.Ls_exc_1, sb	t0, 0(a0))
	addiu	a0, a0, 1
	bnez	a2, 1b
	 addiu	a1, a1, 1
	jr	ra
	 nop
END(memcpy)

	/* Fix-ups. */
STORE_FIXUP(32)
STORE_FIXUP(28)
STORE_FIXUP(24)
STORE_FIXUP(20)
STORE_FIXUP(16)
STORE_FIXUP(12)
STORE_FIXUP(8)
STORE_FIXUP(4)
STORE_FIXUP(1)
STORE_FIXUP(0)

	/* A load faulted. The words of the group loaded before it were not
	 * stored yet: copy byte by byte from the group's start (a1, a0) up to
	 * the faulting address, then count from there to the end (AT). */
.Ll_exc:
	LOAD_FAULT_ADDR(t0)
	sltu	t1, t0, a1
	bnez	t1, .Ll_exc_end		/* not inside the group: stop here */
	 sltu	t1, AT, t0
	bnez	t1, .Ll_exc_end
	 nop
1:	beq	a1, t0, .Ll_exc_end
	 nop
	EXC(.Ll_exc_end, lbu	t1, 0(a1))
	EXC(.Ll_exc_end, sb	t1, 0(a0))
	addiu	a1, a1, 1
	b	1b
	 addiu	a0, a0, 1
	/* Everything from a1 on was not copied. */
.Ll_exc_end:
	jr	ra
	 subu	a2, AT, a1

/*
 * memmove: a0 dst, a1 src, a2 len -> v0 dst. Ranges that do not overlap go
 * to memcpy; overlapping ones are copied a byte at a time in the direction
 * that reads every byte before it is overwritten.
 */
LEAF(memmove)
	addu	t0, a0, a2
	sltu	t0, a1, t0		/* src < dst + len */
	addu	t1, a1, a2
	sltu	t1, a0, t1		/* dst < src + len */
	and	t0, t0, t1
	beqz	t0, memcpy
	 move	v0, a0
	beqz	a2, .Lrmemcpy_done
	 nop
	/* fall through */
EXPORT(__rmemcpy)
	beqz	a2, .Lrmemcpy_done
	 sltu	t0, a1, a0
	beqz	t0, .Lrmemcpy_up
	 nop
	/* Source below destination: from the last byte down. */
	addu	a0, a0, a2
	addu	a1, a1, a2
1:	lbu	t0, -1(a1)
	addiu	a2, a2, -1
	sb	t0, -1(a0)
	addiu	a0, a0, -1
	bnez	a2, 1b
	 addiu	a1, a1, -1
	jr	ra
	 nop
.Lrmemcpy_up:
1:	lbu	t0, 0(a1)
	addiu	a2, a2, -1
	sb	t0, 0(a0)
	addiu	a0, a0, 1
	bnez	a2, 1b
	 addiu	a1, a1, 1
.Lrmemcpy_done:
	jr	ra
	 nop
END(memmove)
