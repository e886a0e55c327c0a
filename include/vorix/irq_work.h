/*
 * irq_work: a callback run soon in hard-interrupt context, on this CPU or a
 * named one, queued from any context without a lock. This processor has no
 * self-interrupt for it, so local items run from the next tick (or when a
 * remote drain or a dying CPU runs them); remote ones travel over the
 * cross-CPU call list.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/smp_types.h>

struct task_struct;

struct irq_work {
	struct __call_single_node node;
	void (*func)(struct irq_work *);
	struct task_struct *irqwait; /* waiting in irq_work_sync, or null */
};

#define __IRQ_WORK_INIT(_func, _flags)                                         \
	{                                                                      \
		.node = CSD_INIT_NODE(_flags), .func = (_func), .irqwait = nullptr, \
	}
#define IRQ_WORK_INIT(_func)      __IRQ_WORK_INIT(_func, 0)
#define IRQ_WORK_INIT_LAZY(_func) __IRQ_WORK_INIT(_func, IRQ_WORK_LAZY)
#define IRQ_WORK_INIT_HARD(_func) __IRQ_WORK_INIT(_func, IRQ_WORK_HARD_IRQ)

#define DEFINE_IRQ_WORK(name, _f) struct irq_work name = IRQ_WORK_INIT(_f)

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	*work = (struct irq_work)IRQ_WORK_INIT(func);
}

static inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_PENDING;
}

static inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_BUSY;
}

EXTERN_C bool irq_work_queue(struct irq_work *work);
EXTERN_C bool irq_work_queue_on(struct irq_work *work, int cpu);
EXTERN_C void irq_work_tick(void);
EXTERN_C void irq_work_sync(struct irq_work *work);
EXTERN_C void irq_work_run(void);
EXTERN_C bool irq_work_needs_cpu(void);
EXTERN_C void irq_work_single(void *arg);
/* The platform hook that would raise an irq_work interrupt at once. */
EXTERN_C void arch_irq_work_raise(void);
