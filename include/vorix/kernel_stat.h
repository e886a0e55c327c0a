/*
 * Per-CPU kernel statistics: interrupts taken and softirq runs. Each CPU
 * changes only its own record, with interrupts disabled.
 */
#pragma once

#include <vorix/interrupt.h>
#include <vorix/percpu-defs.h>
#include <vorix/smp.h>

struct kernel_stat {
	unsigned long irqs_sum;                /* interrupts on this CPU */
	unsigned int softirqs[NR_SOFTIRQS];    /* runs of each softirq vector */
};

DECLARE_PER_CPU(struct kernel_stat, kstat);

#define kstat_this_cpu    this_cpu_ptr(&kstat)
#define kstat_cpu(cpu)    per_cpu(kstat, (cpu))

static inline void kstat_incr_softirqs_this_cpu(unsigned int irq)
{
	__this_cpu_inc(kstat.softirqs[irq]);
}

static inline unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu)
{
	return kstat_cpu(cpu).softirqs[irq];
}

static inline unsigned long kstat_cpu_irqs_sum(unsigned int cpu)
{
	return kstat_cpu(cpu).irqs_sum;
}
