/*
 * The processor port's side of interrupts: start-up of the interrupt
 * system and the per-CPU interrupt stacks, the entry points the controller
 * dispatch calls, and the count of spurious and erroneous interrupts.
 */
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <vorix/atomic.h>
#include <vorix/gfp.h>
#include <vorix/hardirq.h>
#include <vorix/init.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>
#include <vorix/irqdomain.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

#include <asm/cpu-features.h>
#include <asm/traps.h>

extern "C" {

/* Base of each processor's 8 KiB interrupt stack (handle_int switches to
 * it); set once at start-up. */
unsigned long irq_stack[NR_CPUS];

/* Spurious and erroneous interrupts: the "ERR" line of /proc/interrupts. */
atomic_t irq_err_count;

} // extern "C"

extern "C" void spurious_interrupt(void)
{
	atomic_inc(&irq_err_count);
}

extern "C" void ack_bad_irq(unsigned int irq)
{
	printk("unexpected IRQ # %d\n", irq);
}

extern "C" void do_IRQ(unsigned int irq)
{
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
}

extern "C" void do_domain_IRQ(struct irq_domain *domain, unsigned int hwirq)
{
	irq_enter();
	generic_handle_domain_irq(domain, hwirq);
	irq_exit();
}

extern "C" void __init init_IRQ(void)
{
	int cpu;

	for (unsigned int i = 0; i < NR_IRQS; i++)
		irq_set_noprobe(i);

	if (cpu_has_veic)
		clear_c0_status(ST0_IM);

	arch_init_irq();

	for_each_possible_cpu(cpu) {
		unsigned long stack = __get_free_pages(GFP_KERNEL, 1);
		if (!stack)
			panic("init_IRQ: no interrupt stack for CPU%d", cpu);
		irq_stack[cpu] = stack;
	}
}
