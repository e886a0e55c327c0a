/*
 * Local interrupt masking. Release 1 cores have no di/ei, so Status is read,
 * changed and written back; only the IE bit is ever touched.
 *
 * Start-up form for one processor without preemption: nothing can change
 * Status between the read and the write. The locking primitives replace it
 * with the form that is safe under preemption.
 */
#pragma once

#include <asm/mipsregs.h>
#include <vorix/compiler.h>

static __always_inline unsigned long arch_local_save_flags(void)
{
	return read_c0_status();
}

/* Disables interrupts and returns the previous Status for the restore. */
static __always_inline unsigned long arch_local_irq_save(void)
{
	u32 flags = read_c0_status();
	write_c0_status(flags & ~ST0_IE);
	return flags;
}

/* Puts back only the IE bit of the saved word: other Status bits may have
 * changed legitimately inside the section. */
static __always_inline void arch_local_irq_restore(unsigned long flags)
{
	u32 status = read_c0_status();
	write_c0_status((status & ~ST0_IE) | (static_cast<u32>(flags) & ST0_IE));
}

static __always_inline void arch_local_irq_disable(void)
{
	write_c0_status(read_c0_status() & ~ST0_IE);
}

static __always_inline void arch_local_irq_enable(void)
{
	write_c0_status(read_c0_status() | ST0_IE);
}

static __always_inline bool arch_irqs_disabled_flags(unsigned long flags)
{
	return !(flags & ST0_IE);
}

static __always_inline bool arch_irqs_disabled(void)
{
	return arch_irqs_disabled_flags(arch_local_save_flags());
}
