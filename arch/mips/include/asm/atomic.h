/*
 * Atomic read-modify-write on 32-bit words with LL/SC.
 *
 * Each operation returns the word's value from before it (fetch form);
 * the generic layer derives the other forms and the orderings. The loops
 * themselves are unordered: a barrier before gives release, a barrier after
 * acquire.
 */
#pragma once

#include <asm/barrier.h>
#include <asm/cmpxchg.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define __ARCH_ATOMIC_FETCH_OP(op, insn)                                           \
	static __always_inline u32 arch_atomic_fetch_##op##_relaxed_u32(volatile u32 *p, u32 i) \
	{                                                                          \
		u32 old, tmp;                                                      \
		__asm__ __volatile__(                                              \
			"1:	ll	%[old], %[mem]\n"                          \
			"	" insn "	%[tmp], %[old], %[i]\n"            \
			"	sc	%[tmp], %[mem]\n"                          \
			"	beqz	%[tmp], 1b\n"                              \
			: [old] "=&r"(old), [tmp] "=&r"(tmp), [mem] "+m"(*p)       \
			: [i] "r"(i)                                               \
			: "memory");                                               \
		return old;                                                        \
	}

__ARCH_ATOMIC_FETCH_OP(add, "addu")
__ARCH_ATOMIC_FETCH_OP(sub, "subu")
__ARCH_ATOMIC_FETCH_OP(and, "and")
__ARCH_ATOMIC_FETCH_OP(or, "or")
__ARCH_ATOMIC_FETCH_OP(xor, "xor")

#undef __ARCH_ATOMIC_FETCH_OP
