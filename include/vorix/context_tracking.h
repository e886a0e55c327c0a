/*
 * Context tracking: per CPU, whether RCU watches the CPU or it sits in an
 * extended quiescent state (idle), and how deeply interrupts nest on top.
 * Only idle tracking is built: a CPU is in kernel context or idle.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/percpu-defs.h>
#include <vorix/types.h>

#define CONTEXT_KERNEL 0
#define CONTEXT_IDLE   1
#define CT_STATE_MASK  3
#define CT_RCU_IDX_STEP 4 /* bit 2: RCU watches; each transition adds 4 */
#define CT_IRQ_NONIDLE_MARK 0x40000000L

struct context_tracking {
	atomic_t state;             /* atomic adds only: other CPUs read it */
	long dynticks_nesting;      /* process level: 1 in the kernel, 0 idle */
	long dynticks_nmi_nesting;  /* interrupts; 1 in the one that woke an idle CPU */
};

DECLARE_PER_CPU(struct context_tracking, context_tracking);

/* The counter without the context bits; bit 2 set while RCU watches. */
static inline int ct_dynticks_cpu(int cpu)
{
	return atomic_read(&per_cpu(context_tracking, cpu).state) & ~CT_STATE_MASK;
}

static inline int ct_dynticks(void)
{
	return atomic_read(this_cpu_ptr(&context_tracking.state)) & ~CT_STATE_MASK;
}

EXTERN_C void ct_idle_enter(void);
EXTERN_C void ct_idle_exit(void);
EXTERN_C void ct_irq_enter(void);
EXTERN_C void ct_irq_exit(void);
EXTERN_C void ct_irq_enter_irqson(void);
EXTERN_C void ct_irq_exit_irqson(void);
EXTERN_C void ct_nmi_enter(void);
EXTERN_C void ct_nmi_exit(void);
