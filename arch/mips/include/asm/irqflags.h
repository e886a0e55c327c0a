/*
 * Local interrupt masking. Release 1 cores have no di/ei: Status is read,
 * changed and written back. Disabling clears the low five bits (IE, EXL,
 * ERL, KSU); a saved state is the whole Status word, of which a restore puts
 * back only IE. The read-modify-write functions are out of line
 * (arch/mips/lib/mips-atomic.cpp): they raise the preemption count so that
 * the task cannot move to another processor between the read and the write.
 */
#pragma once

#include <asm/mipsregs.h>
#include <vorix/compiler.h>

EXTERN_C void arch_local_irq_disable(void);
EXTERN_C unsigned long arch_local_irq_save(void);
EXTERN_C void arch_local_irq_restore(unsigned long flags);

static __always_inline unsigned long arch_local_save_flags(void)
{
	return read_c0_status();
}

/* Sets IE and clears EXL, ERL and KSU. Only ever run where nothing else
 * changes Status: a task enabling its own processor's interrupts. */
static __always_inline void arch_local_irq_enable(void)
{
	__asm__ __volatile__(".set push\n\t"
			     ".set noat\n\t"
			     "mfc0 $1, $12\n\t"
			     "ori $1, 0x1f\n\t"
			     "xori $1, 0x1e\n\t"
			     "mtc0 $1, $12\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 3\n\t"
			     ".set pop" ::: "memory");
}

static __always_inline bool arch_irqs_disabled_flags(unsigned long flags)
{
	return !(flags & ST0_IE);
}

static __always_inline bool arch_irqs_disabled(void)
{
	return arch_irqs_disabled_flags(arch_local_save_flags());
}
