/*
 * Interrupt masking for Release 1 cores: a read-modify-write of Status
 * followed by the interrupt hazard barrier (three SSNOPs and EHB), inside a
 * raised preemption count so that the read and the write happen on the same
 * processor.
 */
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <vorix/compiler.h>
#include <vorix/preempt.h>

namespace {

/* The count raise around the Status update. The count lives in the running
 * task's thread_info. */
__always_inline void irqflags_preempt_disable()
{
	current_thread_info()->preempt_count++;
	barrier();
}

__always_inline void irqflags_preempt_enable()
{
	barrier();
	struct thread_info *ti = current_thread_info();
	if (--ti->preempt_count == 0 && test_ti_thread_flag(ti, TIF_NEED_RESCHED))
		preempt_schedule_notrace();
}

/* Clear the low five bits of Status, or in bit 0 of `set`, and return the
 * Status read. */
__always_inline unsigned long status_rmw(unsigned long set)
{
	unsigned long flags, tmp;
	__asm__ __volatile__(".set push\n\t"
			     ".set reorder\n\t"
			     "mfc0 %0, $12\n\t"
			     "ori %1, %0, 0x1f\n\t"
			     "xori %1, %1, 0x1f\n\t"
			     "or %1, %1, %2\n\t"
			     "mtc0 %1, $12\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 1\n\t"
			     "sll $0, $0, 3\n\t"
			     ".set pop"
			     : "=&r"(flags), "=&r"(tmp)
			     : "r"(set)
			     : "memory");
	return flags;
}

} // namespace

extern "C" void arch_local_irq_disable(void)
{
	irqflags_preempt_disable();
	status_rmw(0);
	irqflags_preempt_enable();
}

extern "C" unsigned long arch_local_irq_save(void)
{
	irqflags_preempt_disable();
	unsigned long flags = status_rmw(0);
	irqflags_preempt_enable();
	return flags;
}

extern "C" void arch_local_irq_restore(unsigned long flags)
{
	irqflags_preempt_disable();
	status_rmw(flags & ST0_IE);
	irqflags_preempt_enable();
}
