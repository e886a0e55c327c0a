/*
 * Internet checksum: the one's-complement sum of big-endian 16-bit words,
 * kept as a 32-bit partial sum (every addition adds its carry back in).
 *
 *   csum_partial: a0 buf, a1 len, a2 sum            -> v0 partial sum
 *   __csum_partial_copy_{nocheck,from_user,to_user}:
 *                 a0 src, a1 dst, a2 len            -> v0 sum of the copied
 *                 bytes, starting from 0xffffffff so that success is never
 *                 0; 0 after any fault
 */
#include <asm/asm.h>
#include <asm/regdef.h>
#include "fixup.h"

	.text
	.set	noreorder
	.set	noat

/* sum += reg, with end-around carry; v1 is scratch. */
#define ADDC(sum, reg)          \
	addu	sum, sum, reg;  \
	sltu	v1, sum, reg;   \
	addu	sum, sum, v1

/* Swap the two bytes of each 16-bit half of reg; v1 and t9 are scratch. */
#define SWAP_HALVES(reg)        \
	li	t9, 0x00ff00ff; \
	and	v1, reg, t9;    \
	sll	v1, v1, 8;      \
	srl	reg, reg, 8;    \
	and	reg, reg, t9;   \
	or	reg, reg, v1

/* 32 bytes at off(a0), adding pairs of words before the running sum. */
#define CSUM_BIGCHUNK(off)              \
	lw	t0, (off + 0)(a0);      \
	lw	t1, (off + 4)(a0);      \
	lw	t2, (off + 8)(a0);      \
	lw	t3, (off + 12)(a0);     \
	ADDC(t0, t1);                   \
	ADDC(t2, t3);                   \
	ADDC(v0, t0);                   \
	ADDC(v0, t2);                   \
	lw	t0, (off + 16)(a0);     \
	lw	t1, (off + 20)(a0);     \
	lw	t2, (off + 24)(a0);     \
	lw	t3, (off + 28)(a0);     \
	ADDC(t0, t1);                   \
	ADDC(t2, t3);                   \
	ADDC(v0, t0);                   \
	ADDC(v0, t2)

LEAF(csum_partial)
	move	v0, zero
	move	t7, zero		/* odd start address */
	sltiu	t8, a1, 8
	bnez	t8, .Lsmall		/* short buffers are summed in lane */
	 nop
	andi	t7, a0, 1
	beqz	t7, 1f
	 nop
	/* Odd start: the first byte as a plain value; everything after is
	 * summed one byte out of lane and swapped back at the end. */
	lbu	t0, 0(a0)
	addiu	a0, a0, 1
	addiu	a1, a1, -1
	ADDC(v0, t0)
1:	andi	t0, a0, 2
	beqz	t0, 1f
	 nop
	lhu	t0, 0(a0)
	addiu	a0, a0, 2
	addiu	a1, a1, -2
	ADDC(v0, t0)
1:	/* Word-aligned. With 56 bytes or more, align to 32 bytes. */
	sltiu	t8, a1, 56
	bnez	t8, .Ldo_128
	 andi	t0, a0, 4
	beqz	t0, 1f
	 nop
	lw	t0, 0(a0)
	addiu	a0, a0, 4
	addiu	a1, a1, -4
	ADDC(v0, t0)
1:	andi	t0, a0, 8
	beqz	t0, 1f
	 nop
	lw	t0, 0(a0)
	lw	t1, 4(a0)
	addiu	a0, a0, 8
	addiu	a1, a1, -8
	ADDC(t0, t1)
	ADDC(v0, t0)
1:	andi	t0, a0, 16
	beqz	t0, .Ldo_128
	 nop
	lw	t0, 0(a0)
	lw	t1, 4(a0)
	lw	t2, 8(a0)
	lw	t3, 12(a0)
	addiu	a0, a0, 16
	addiu	a1, a1, -16
	ADDC(t0, t1)
	ADDC(t2, t3)
	ADDC(v0, t0)
	ADDC(v0, t2)

.Ldo_128:
	srl	t8, a1, 7
	beqz	t8, .Ldo_64
	 nop
1:	CSUM_BIGCHUNK(0)
	CSUM_BIGCHUNK(32)
	CSUM_BIGCHUNK(64)
	CSUM_BIGCHUNK(96)
	addiu	t8, t8, -1
	bnez	t8, 1b
	 addiu	a0, a0, 128
.Ldo_64:
	andi	t8, a1, 64
	beqz	t8, .Ldo_32
	 nop
	CSUM_BIGCHUNK(0)
	CSUM_BIGCHUNK(32)
	addiu	a0, a0, 64
.Ldo_32:
	andi	t8, a1, 32
	beqz	t8, .Ldo_words
	 nop
	CSUM_BIGCHUNK(0)
	addiu	a0, a0, 32
.Ldo_words:
	andi	t8, a1, 0x1c
	beqz	t8, .Ldo_tail
	 addu	t8, a0, t8		/* end of the whole words */
1:	lw	t0, 0(a0)
	addiu	a0, a0, 4
	ADDC(v0, t0)
	bne	a0, t8, 1b
	 nop
.Ldo_tail:
	andi	a1, a1, 3

	/* Fewer than 8 bytes (or the last 0 to 3): a word if bit 2 of the
	 * length is set, then two bytes as the upper half and one byte as
	 * bits 15..8 of one more word. */
.Lsmall:
	andi	t0, a1, 4
	beqz	t0, 1f
	 nop
	lwl	t0, 0(a0)
	lwr	t0, 3(a0)
	addiu	a0, a0, 4
	ADDC(v0, t0)
1:	move	t1, zero
	andi	t0, a1, 2
	beqz	t0, 1f
	 nop
	lbu	t0, 0(a0)
	lbu	t2, 1(a0)
	sll	t0, t0, 24
	sll	t2, t2, 16
	or	t1, t0, t2
	addiu	a0, a0, 2
1:	andi	t0, a1, 1
	beqz	t0, 1f
	 nop
	lbu	t0, 0(a0)
	sll	t0, t0, 8
	or	t1, t1, t0
1:	ADDC(v0, t1)

	beqz	t7, 1f
	 nop
	SWAP_HALVES(v0)
1:	ADDC(v0, a2)
	jr	ra
	 nop
END(csum_partial)

/*
 * Copy and checksum in one pass. Alignment follows the destination; every
 * stored word is added to the sum. A fault on any load or store returns 0
 * at once; bytes already stored stay stored.
 */
LEAF(__csum_partial_copy_nocheck)
EXPORT(__csum_partial_copy_from_user)
EXPORT(__csum_partial_copy_to_user)
	li	v0, -1
	sltiu	t8, a2, 4
	bnez	t8, .Lc_bytes
	 andi	t7, a1, 1		/* odd destination: swap at the end */
	andi	t1, a1, 3
	beqz	t1, .Lc_dst_aligned
	 li	t2, 4
	/* Leading partial word: its bytes are the low bytes of a word. */
	EXC(.Lc_fault, lwl	t0, 0(a0))
	EXC(.Lc_fault, lwr	t0, 3(a0))
	EXC(.Lc_fault, swl	t0, 0(a1))
	subu	t2, t2, t1
	sll	t1, t1, 3
	srlv	t0, t0, t1
	ADDC(v0, t0)
	addu	a0, a0, t2
	addu	a1, a1, t2
	subu	a2, a2, t2
.Lc_dst_aligned:
	andi	t1, a0, 3
	bnez	t1, .Lc_src_unaligned
	 nop

	/* Both aligned: 32, then 16 bytes, then words. */
	sltiu	t8, a2, 32
	bnez	t8, .Lc_16
	 nop
1:	EXC(.Lc_fault, lw	t0, 0(a0))
	EXC(.Lc_fault, lw	t1, 4(a0))
	EXC(.Lc_fault, lw	t2, 8(a0))
	EXC(.Lc_fault, lw	t3, 12(a0))
	EXC(.Lc_fault, sw	t0, 0(a1))
	EXC(.Lc_fault, sw	t1, 4(a1))
	EXC(.Lc_fault, sw	t2, 8(a1))
	EXC(.Lc_fault, sw	t3, 12(a1))
	ADDC(t0, t1)
	ADDC(t2, t3)
	ADDC(v0, t0)
	ADDC(v0, t2)
	EXC(.Lc_fault, lw	t0, 16(a0))
	EXC(.Lc_fault, lw	t1, 20(a0))
	EXC(.Lc_fault, lw	t2, 24(a0))
	EXC(.Lc_fault, lw	t3, 28(a0))
	EXC(.Lc_fault, sw	t0, 16(a1))
	EXC(.Lc_fault, sw	t1, 20(a1))
	EXC(.Lc_fault, sw	t2, 24(a1))
	EXC(.Lc_fault, sw	t3, 28(a1))
	ADDC(t0, t1)
	ADDC(t2, t3)
	ADDC(v0, t0)
	ADDC(v0, t2)
	addiu	a2, a2, -32
	addiu	a0, a0, 32
	sltiu	t8, a2, 32
	beqz	t8, 1b
	 addiu	a1, a1, 32
.Lc_16:
	sltiu	t8, a2, 16
	bnez	t8, .Lc_words
	 nop
	EXC(.Lc_fault, lw	t0, 0(a0))
	EXC(.Lc_fault, lw	t1, 4(a0))
	EXC(.Lc_fault, lw	t2, 8(a0))
	EXC(.Lc_fault, lw	t3, 12(a0))
	EXC(.Lc_fault, sw	t0, 0(a1))
	EXC(.Lc_fault, sw	t1, 4(a1))
	EXC(.Lc_fault, sw	t2, 8(a1))
	EXC(.Lc_fault, sw	t3, 12(a1))
	ADDC(t0, t1)
	ADDC(t2, t3)
	ADDC(v0, t0)
	ADDC(v0, t2)
	addiu	a2, a2, -16
	addiu	a0, a0, 16
	addiu	a1, a1, 16
.Lc_words:
	sltiu	t8, a2, 4
	bnez	t8, .Lc_tail
	 nop
1:	EXC(.Lc_fault, lw	t0, 0(a0))
	EXC(.Lc_fault, sw	t0, 0(a1))
	ADDC(v0, t0)
	addiu	a2, a2, -4
	addiu	a0, a0, 4
	sltiu	t8, a2, 4
	beqz	t8, 1b
	 addiu	a1, a1, 4
	b	.Lc_tail
	 nop

	/* Destination aligned, source not: LWL/LWR pairs. */
.Lc_src_unaligned:
	sltiu	t8, a2, 16
	bnez	t8, .Lc_su_words
	 nop
1:	EXC(.Lc_fault, lwl	t0, 0(a0))
	EXC(.Lc_fault, lwr	t0, 3(a0))
	EXC(.Lc_fault, lwl	t1, 4(a0))
	EXC(.Lc_fault, lwr	t1, 7(a0))
	EXC(.Lc_fault, lwl	t2, 8(a0))
	EXC(.Lc_fault, lwr	t2, 11(a0))
	EXC(.Lc_fault, lwl	t3, 12(a0))
	EXC(.Lc_fault, lwr	t3, 15(a0))
	EXC(.Lc_fault, sw	t0, 0(a1))
	EXC(.Lc_fault, sw	t1, 4(a1))
	EXC(.Lc_fault, sw	t2, 8(a1))
	EXC(.Lc_fault, sw	t3, 12(a1))
	ADDC(t0, t1)
	ADDC(t2, t3)
	ADDC(v0, t0)
	ADDC(v0, t2)
	addiu	a2, a2, -16
	addiu	a0, a0, 16
	sltiu	t8, a2, 16
	beqz	t8, 1b
	 addiu	a1, a1, 16
.Lc_su_words:
	sltiu	t8, a2, 4
	bnez	t8, .Lc_tail
	 nop
1:	EXC(.Lc_fault, lwl	t0, 0(a0))
	EXC(.Lc_fault, lwr	t0, 3(a0))
	EXC(.Lc_fault, sw	t0, 0(a1))
	ADDC(v0, t0)
	addiu	a2, a2, -4
	addiu	a0, a0, 4
	sltiu	t8, a2, 4
	beqz	t8, 1b
	 addiu	a1, a1, 4
	b	.Lc_tail
	 nop

	/* Fewer than 4 bytes: only this step, and no swap. */
.Lc_bytes:
	move	t7, zero
	/* The last 1 to 3 bytes, as the high bytes of one more word (the
	 * first byte in bits 31..24). */
.Lc_tail:
	move	t1, zero
	li	t2, 24
1:	beqz	a2, 2f
	 nop
	EXC(.Lc_fault, lbu	t0, 0(a0))
	EXC(.Lc_fault, sb	t0, 0(a1))
	sllv	t0, t0, t2
	or	t1, t1, t0
	addiu	t2, t2, -8
	addiu	a0, a0, 1
	addiu	a1, a1, 1
	b	1b
	 addiu	a2, a2, -1
2:	ADDC(v0, t1)
	beqz	t7, 1f
	 nop
	SWAP_HALVES(v0)
1:	jr	ra
	 nop
END(__csum_partial_copy_nocheck)

	/* Any fault: the result is 0. */
.Lc_fault:
	jr	ra
	 move	v0, zero
