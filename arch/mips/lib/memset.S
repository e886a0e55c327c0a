/*
 * memset and the user-clearing routine that shares its loop.
 *
 *   memset:  a0 dst, a1 byte value, a2 len     -> v0 dst, a2 0
 *   __bzero: a0 dst, a1 32-bit pattern, a2 len -> a2 bytes not written
 *
 * Aligned runs are stored 64 bytes per iteration and finished by jumping
 * into an unrolled run of 16 word stores; partial words at either end take
 * one SWL or SWR (big-endian: SWL stores up to the next word boundary, SWR
 * the bytes of the word that end at its address).
 */
#include <asm/asm.h>
#include <asm/regdef.h>
#include "fixup.h"

	.text
	.set	noreorder
	.set	noat

LEAF(memset)
	move	v0, a0
	andi	a1, a1, 0xff
	beqz	a1, __bzero
	 sll	t1, a1, 8
	or	a1, a1, t1
	sll	t1, a1, 16
	or	a1, a1, t1
EXPORT(__bzero)
	sltiu	t8, a2, 4
	bnez	t8, .Lset_bytes
	 andi	t0, a0, 3
	beqz	t0, .Lset_aligned
	 li	t1, 4
	/* Up to the next word boundary with one SWL. */
	EXC(.Lf_keep, swl	a1, 0(a0))
	subu	t0, t1, t0
	addu	a0, a0, t0
	subu	a2, a2, t0
.Lset_aligned:
	/* t3 is the end of the range: a fault in the word stores counts from
	 * the faulting address to it. */
	addu	t3, a0, a2
	sltiu	t8, a2, 64
	bnez	t8, .Lset_partial
	 nop
1:	EXC(.Lf_addr, sw	a1, 0(a0))
	EXC(.Lf_addr, sw	a1, 4(a0))
	EXC(.Lf_addr, sw	a1, 8(a0))
	EXC(.Lf_addr, sw	a1, 12(a0))
	EXC(.Lf_addr, sw	a1, 16(a0))
	EXC(.Lf_addr, sw	a1, 20(a0))
	EXC(.Lf_addr, sw	a1, 24(a0))
	EXC(.Lf_addr, sw	a1, 28(a0))
	EXC(.Lf_addr, sw	a1, 32(a0))
	EXC(.Lf_addr, sw	a1, 36(a0))
	EXC(.Lf_addr, sw	a1, 40(a0))
	EXC(.Lf_addr, sw	a1, 44(a0))
	EXC(.Lf_addr, sw	a1, 48(a0))
	EXC(.Lf_addr, sw	a1, 52(a0))
	EXC(.Lf_addr, sw	a1, 56(a0))
	EXC(.Lf_addr, sw	a1, 60(a0))
	addiu	a2, a2, -64
	sltiu	t8, a2, 64
	beqz	t8, 1b
	 addiu	a0, a0, 64

.Lset_partial:
	/* (len mod 64) / 4 words: each store below is 4 bytes of code and 4
	 * bytes of data, so the entry point is the run's end minus the bytes. */
	andi	t0, a2, 0x3c
	addu	t1, a0, t0
	la	t2, .Lset_run_end
	subu	t2, t2, t0
	jr	t2
	 subu	a2, a2, t0
	EXC(.Lf_addr, sw	a1, -64(t1))
	EXC(.Lf_addr, sw	a1, -60(t1))
	EXC(.Lf_addr, sw	a1, -56(t1))
	EXC(.Lf_addr, sw	a1, -52(t1))
	EXC(.Lf_addr, sw	a1, -48(t1))
	EXC(.Lf_addr, sw	a1, -44(t1))
	EXC(.Lf_addr, sw	a1, -40(t1))
	EXC(.Lf_addr, sw	a1, -36(t1))
	EXC(.Lf_addr, sw	a1, -32(t1))
	EXC(.Lf_addr, sw	a1, -28(t1))
	EXC(.Lf_addr, sw	a1, -24(t1))
	EXC(.Lf_addr, sw	a1, -20(t1))
	EXC(.Lf_addr, sw	a1, -16(t1))
	EXC(.Lf_addr, sw	a1, -12(t1))
	EXC(.Lf_addr, sw	a1, -8(t1))
	EXC(.Lf_addr, sw	a1, -4(t1))
.Lset_run_end:
	move	a0, t1
	/* The last len mod 4 bytes with one SWR ending at the last byte. */
	beqz	a2, .Lset_done
	 addu	t0, a0, a2
	EXC(.Lf_keep, swr	a1, -1(t0))
.Lset_done:
	jr	ra
	 move	a2, zero

.Lset_bytes:
	beqz	a2, .Lset_done
	 nop
1:	EXC(.Lf_keep, sb	a1, 0(a0))
	addiu	a2, a2, -1
	bnez	a2, 1b
	 addiu	a0, a0, 1
	jr	ra
	 nop
END(memset)

	/* A fault in the word stores: from the faulting address to the end. */
.Lf_addr:
	LOAD_FAULT_ADDR(t0)
	sltu	t1, t0, a0
	bnez	t1, .Lf_from_a0		/* not inside the range: count from a0 */
	 sltu	t1, t3, t0
	bnez	t1, .Lf_from_a0
	 nop
	jr	ra
	 subu	a2, t3, t0
.Lf_from_a0:
	jr	ra
	 subu	a2, t3, a0
	/* The leading SWL, the trailing SWR and the byte loop: a2 still counts
	 * every byte from the faulting store on. */
.Lf_keep:
	jr	ra
	 nop
