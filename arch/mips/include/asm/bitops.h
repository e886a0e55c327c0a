/*
 * Bit operations made atomic by disabling local interrupts, for processors
 * without LL/SC. They are atomic only against interrupts on the calling
 * processor; the inline bit operations use LL/SC and these remain for
 * loadable modules, which reach them by name.
 */
#pragma once

#include <vorix/compiler.h>

EXTERN_C void __mips_set_bit(unsigned long nr, volatile unsigned long *addr);
EXTERN_C void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr);
EXTERN_C void __mips_change_bit(unsigned long nr, volatile unsigned long *addr);
/* These return 1 when the bit was set before, else 0. */
EXTERN_C int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr);
EXTERN_C int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr);
EXTERN_C int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr);

/*
 * The atomic bit operations, inline with LL/SC on the word that holds the
 * bit. set_bit, clear_bit and change_bit order nothing; the test_and_
 * forms are fully ordered.
 */
#include <asm/atomic.h>
#include <asm/barrier.h>

static __always_inline volatile u32 *__bitop_word(unsigned long nr, volatile unsigned long *addr)
{
	return reinterpret_cast<volatile u32 *>(addr + nr / 32);
}

static __always_inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	arch_atomic_fetch_or_relaxed_u32(__bitop_word(nr, addr), 1u << (nr % 32));
}

static __always_inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	arch_atomic_fetch_and_relaxed_u32(__bitop_word(nr, addr), ~(1u << (nr % 32)));
}

static __always_inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
	arch_atomic_fetch_xor_relaxed_u32(__bitop_word(nr, addr), 1u << (nr % 32));
}

static __always_inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	smp_mb();
	u32 old = arch_atomic_fetch_or_relaxed_u32(__bitop_word(nr, addr), 1u << (nr % 32));
	smp_mb();
	return old & (1u << (nr % 32));
}

static __always_inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	smp_mb();
	u32 old = arch_atomic_fetch_and_relaxed_u32(__bitop_word(nr, addr), ~(1u << (nr % 32)));
	smp_mb();
	return old & (1u << (nr % 32));
}

static __always_inline bool test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	smp_mb();
	u32 old = arch_atomic_fetch_xor_relaxed_u32(__bitop_word(nr, addr), 1u << (nr % 32));
	smp_mb();
	return old & (1u << (nr % 32));
}

/* Release ordering: everything before is seen before the bit clears. */
static __always_inline void clear_bit_unlock(unsigned long nr, volatile unsigned long *addr)
{
	smp_mb();
	clear_bit(nr, addr);
}
