/*
 * The hard-interrupt bracket: the architecture's interrupt entry calls
 * irq_enter before dispatching and irq_exit after, which counts the nesting
 * in the preemption count and runs pending softirqs on the way out.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/preempt.h>

EXTERN_C void irq_enter(void);
EXTERN_C void irq_enter_rcu(void);
EXTERN_C void irq_exit(void);
EXTERN_C void irq_exit_rcu(void);

/* The counting alone, for code that enters hard-interrupt context without
 * the rest of the bracket. */
#define __irq_enter_raw() preempt_count_add(HARDIRQ_OFFSET)
#define __irq_exit_raw()  preempt_count_sub(HARDIRQ_OFFSET)
