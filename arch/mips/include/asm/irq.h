/*
 * The processor port's interrupt entry points: the CPU lines' dispatch,
 * running one interrupt in hard-interrupt context, and the count of
 * spurious and erroneous interrupts.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>

struct irq_domain;

/* CPU interrupt line n is interrupt number MIPS_CPU_IRQ_BASE + n. */
#define MIPS_CPU_IRQ_BASE 16

/* Called by the interrupt exception: handles every pending, enabled line. */
EXTERN_C void plat_irq_dispatch(void);

/* One interrupt, by number or by domain and hardware number, inside the
 * hard-interrupt bracket. */
EXTERN_C void do_IRQ(unsigned int irq);
EXTERN_C void do_domain_IRQ(struct irq_domain *domain, unsigned int hwirq);

/* An interrupt exception with nothing pending counts here. */
EXTERN_C void spurious_interrupt(void);
EXTERN_C atomic_t irq_err_count;

/* The CPU interrupt controller's start-up without a device tree. */
EXTERN_C void mips_cpu_irq_init(void);
