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
