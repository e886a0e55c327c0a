/*
 * Atomic bit operations: the inline ones use LL/SC. Below them, the forms
 * made atomic by disabling local interrupts, for processors without LL/SC;
 * they are atomic only against interrupts on the calling processor and
 * remain for loadable modules, which reach them by name.
 */
#pragma once

#include <vorix/compiler.h>

/* The word of a bit and its mask in it (32-bit words). */
#define __MIPS_BITOP_WORD(nr) ((nr) >> 5)
#define __MIPS_BITOP_MASK(nr) (1UL << ((nr) & 31))

/*
 * Atomic bit operations (LL/SC). set_bit, clear_bit and change_bit give no
 * ordering; the test_and_ forms order fully; the _lock/_unlock forms order
 * like taking and dropping a lock.
 */
static __always_inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(&addr[__MIPS_BITOP_WORD(nr)], __MIPS_BITOP_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[__MIPS_BITOP_WORD(nr)], ~__MIPS_BITOP_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(&addr[__MIPS_BITOP_WORD(nr)], __MIPS_BITOP_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(&addr[__MIPS_BITOP_WORD(nr)], __MIPS_BITOP_MASK(nr), __ATOMIC_SEQ_CST) & __MIPS_BITOP_MASK(nr);
}
static __always_inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_and(&addr[__MIPS_BITOP_WORD(nr)], ~__MIPS_BITOP_MASK(nr), __ATOMIC_SEQ_CST) & __MIPS_BITOP_MASK(nr);
}
static __always_inline bool test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_xor(&addr[__MIPS_BITOP_WORD(nr)], __MIPS_BITOP_MASK(nr), __ATOMIC_SEQ_CST) & __MIPS_BITOP_MASK(nr);
}
static __always_inline bool test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(&addr[__MIPS_BITOP_WORD(nr)], __MIPS_BITOP_MASK(nr), __ATOMIC_ACQUIRE) & __MIPS_BITOP_MASK(nr);
}
static __always_inline void clear_bit_unlock(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[__MIPS_BITOP_WORD(nr)], ~__MIPS_BITOP_MASK(nr), __ATOMIC_RELEASE);
}


EXTERN_C void __mips_set_bit(unsigned long nr, volatile unsigned long *addr);
EXTERN_C void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr);
EXTERN_C void __mips_change_bit(unsigned long nr, volatile unsigned long *addr);
/* These return 1 when the bit was set before, else 0. */
EXTERN_C int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr);
EXTERN_C int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr);
EXTERN_C int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr);
