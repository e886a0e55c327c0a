/*
 * Context tracking of idle: tells RCU, through a per-CPU counter other CPUs
 * read, when this CPU sits in an extended quiescent state and when an
 * interrupt makes it watch again. See <vorix/context_tracking.h>.
 */
#include <vorix/bug.h>
#include <vorix/context_tracking.h>
#include <vorix/irqflags.h>
#include <vorix/sched.h>
#include <vorix/rcutree.h>

/* Every CPU starts in the kernel, watched. */
DEFINE_PER_CPU(struct context_tracking, context_tracking) = {
	.state = ATOMIC_INIT(CT_RCU_IDX_STEP),
	.dynticks_nesting = 1,
	.dynticks_nmi_nesting = CT_IRQ_NONIDLE_MARK,
};

/* Interrupts off. */
static void ct_kernel_exit(int offset)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->dynticks_nmi_nesting != CT_IRQ_NONIDLE_MARK);
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	if (ct->dynticks_nesting != 1) {
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting - 1);
		return;
	}
	rcu_preempt_deferred_qs(current);
	WRITE_ONCE(ct->dynticks_nesting, 0);
	atomic_add(offset, &ct->state);
}

static void ct_kernel_enter(int offset)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	if (ct->dynticks_nesting) {
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting + 1);
		return;
	}
	atomic_add(offset, &ct->state);
	WRITE_ONCE(ct->dynticks_nesting, 1);
	WARN_ON_ONCE(ct->dynticks_nmi_nesting);
	WRITE_ONCE(ct->dynticks_nmi_nesting, CT_IRQ_NONIDLE_MARK);
}

extern "C" void ct_idle_enter(void)
{
	WARN_ON_ONCE(!irqs_disabled());
	ct_kernel_exit(CT_RCU_IDX_STEP + CONTEXT_IDLE);
}

extern "C" void ct_idle_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_kernel_enter(CT_RCU_IDX_STEP - CONTEXT_IDLE);
	local_irq_restore(flags);
}

extern "C" void ct_nmi_enter(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);
	long incby = 2;

	WARN_ON_ONCE(ct->dynticks_nmi_nesting < 0);
	if (!(atomic_read(&ct->state) & CT_RCU_IDX_STEP)) {
		atomic_add(CT_RCU_IDX_STEP, &ct->state);
		incby = 1;
	}
	WRITE_ONCE(ct->dynticks_nmi_nesting, ct->dynticks_nmi_nesting + incby);
}

extern "C" void ct_nmi_exit(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->dynticks_nmi_nesting <= 0);
	WARN_ON_ONCE(!(atomic_read(&ct->state) & CT_RCU_IDX_STEP));
	if (ct->dynticks_nmi_nesting != 1) {
		WRITE_ONCE(ct->dynticks_nmi_nesting, ct->dynticks_nmi_nesting - 2);
		return;
	}
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	atomic_add(CT_RCU_IDX_STEP, &ct->state);
}

extern "C" void ct_irq_enter(void)
{
	ct_nmi_enter();
}

extern "C" void ct_irq_exit(void)
{
	ct_nmi_exit();
}

extern "C" void ct_irq_enter_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_irq_enter();
	local_irq_restore(flags);
}

extern "C" void ct_irq_exit_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_irq_exit();
	local_irq_restore(flags);
}
