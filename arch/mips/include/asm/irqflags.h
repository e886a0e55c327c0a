/*
 * Local interrupt masking. Release 1 cores have no di/ei: Status is read,
 * changed and written back. Disabling clears the low five bits (IE, EXL,
 * ERL, KSU); a saved state is the whole Status word, of which a restore puts
 * back only IE. The read-modify-write functions are out of line
 * (arch/mips/lib/mips-atomic.cpp): they raise the preemption count so that
 * the task cannot move to another processor between the read and the write.
 *
 * local_irq_save() and friends use the inline forms below, which leave
 * Status, the count and any due reschedule exactly as those functions do,
 * in fewer instructions: Status is written only when its low bits change,
 * and the count is raised only while interrupts are on (with interrupts
 * off nothing can preempt the task between the read and the write).
 */
#pragma once

#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <vorix/compiler.h>

EXTERN_C void arch_local_irq_disable(void);
EXTERN_C unsigned long arch_local_irq_save(void);
EXTERN_C void arch_local_irq_restore(unsigned long flags);
EXTERN_C void preempt_schedule_notrace(void);

/* Status bits that must all be clear for interrupts to count as off. */
#define ST0_IRQ_LOW_BITS 0x1fUL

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

/* Status as a compiler barrier: nothing moves across a masking step. */
static __always_inline unsigned long __arch_status_read(void)
{
	unsigned long st;
	__asm__ __volatile__("mfc0 %0, $12" : "=r"(st) : : "memory");
	return st;
}

/* A Status write followed by the interrupt hazard barrier (three
 * superscalar no-ops and an execution hazard barrier). */
static __always_inline void __arch_status_write(unsigned long st)
{
	__asm__ __volatile__("mtc0 %0, $12\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 3"
			     :
			     : "r"(st)
			     : "memory");
}

/* Clears the low five bits of Status and returns the word read. Once
 * they are clear nothing can reschedule, so lowering the count again
 * needs no reschedule check. */
static __always_inline unsigned long __arch_local_irq_save(void)
{
	unsigned long flags = __arch_status_read();

	if (flags & ST0_IRQ_LOW_BITS) {
		struct thread_info *ti = current_thread_info();

		ti->preempt_count++;
		__asm__ __volatile__("" : : : "memory");
		flags = __arch_status_read();
		__arch_status_write(flags & ~ST0_IRQ_LOW_BITS);
		__asm__ __volatile__("" : : : "memory");
		ti->preempt_count--;
	}
	return flags;
}

static __always_inline void __arch_local_irq_disable(void)
{
	(void)__arch_local_irq_save();
}

/* Puts bit 0 of flags into Status and clears EXL, ERL and KSU. With
 * interrupts on at the start the out-of-line function does it all (the
 * count must be raised); otherwise only a change is written. True when
 * interrupts are on afterwards and the reschedule check is the caller's. */
static __always_inline bool __arch_local_irq_restore_status(unsigned long flags)
{
	unsigned long st = __arch_status_read();
	unsigned long low = st & ST0_IRQ_LOW_BITS;
	unsigned long want = flags & ST0_IE;

	if (low != want) {
		if (unlikely(low & ST0_IE)) {
			arch_local_irq_restore(flags);
			return false;
		}
		__arch_status_write(st ^ low ^ want);
	}
	return want;
}

/* Interrupts turned on with the count at 0 and a reschedule due
 * reschedule here, as the out-of-line function's own count drop would. */
static __always_inline void __arch_local_irq_restore(unsigned long flags)
{
	if (__arch_local_irq_restore_status(flags)) {
		struct thread_info *ti = current_thread_info();

		if (unlikely(ti->preempt_count == 0 && test_ti_thread_flag(ti, TIF_NEED_RESCHED)))
			preempt_schedule_notrace();
	}
}
