/*
 * irq_work: callbacks queued from any context and run in hard-interrupt
 * context on the CPU they were queued for.
 *
 * An item is claimed by one atomic fetch-or: the claim that sets PENDING
 * queues it, any other sees PENDING and leaves (the pending run will see
 * what it wanted). Running clears PENDING first, so the item may be queued
 * again, even by its own callback, and then drops BUSY unless it was
 * claimed meanwhile. Lists are lock-less and run on their own CPU with
 * interrupts off.
 */
#include <asm/processor.h>
#include <vorix/bug.h>
#include <vorix/hardirq.h>
#include <vorix/init.h>
#include <vorix/irq_work.h>
#include <vorix/irqflags.h>
#include <vorix/percpu.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/smp.h>

DEFINE_PER_CPU(struct llist_head, raised_list);
DEFINE_PER_CPU(struct llist_head, lazy_list);

namespace {

/* Claims the item; false if it was pending already. */
bool irq_work_claim(struct irq_work *work)
{
	int oflags = atomic_fetch_or(IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK, &work->node.a_flags);
	return !(oflags & IRQ_WORK_PENDING);
}

void __irq_work_queue_local(struct irq_work *work)
{
	if (atomic_read(&work->node.a_flags) & IRQ_WORK_LAZY) {
		llist_add(&work->node.llist, this_cpu_ptr(&lazy_list));
		return;
	}
	if (llist_add(&work->node.llist, this_cpu_ptr(&raised_list)))
		arch_irq_work_raise();
}

void irq_work_run_list(struct llist_head *list)
{
	struct irq_work *work, *tmp;

	BUG_ON(!irqs_disabled());

	if (llist_empty(list))
		return;

	struct llist_node *llnode = llist_del_all(list);
	llist_for_each_entry_safe(work, tmp, llnode, node.llist)
		irq_work_single(work);
}

} // namespace

/* No self-interrupt on this processor: local items wait for the tick. */
extern "C" void arch_irq_work_raise(void) {}

extern "C" bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;

	preempt_disable();
	__irq_work_queue_local(work);
	preempt_enable();
	return true;
}

extern "C" bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	WARN_ON_ONCE(!cpu_online(cpu));

	if (!irq_work_claim(work))
		return false;

	preempt_disable();
	if (cpu != smp_processor_id()) {
		/* The remote CPU's call list carries it. */
		WARN_ON_ONCE(in_nmi());
		__smp_call_single_queue(cpu, &work->node.llist);
	} else {
		__irq_work_queue_local(work);
	}
	preempt_enable();
	return true;
}

extern "C" bool irq_work_needs_cpu(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);
	struct llist_head *lazy = this_cpu_ptr(&lazy_list);

	if (llist_empty(raised) && llist_empty(lazy))
		return false;
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	return true;
}

extern "C" void irq_work_single(void *arg)
{
	auto *work = static_cast<struct irq_work *>(arg);

	/* From here the item may be claimed and queued again. */
	int flags = atomic_read(&work->node.a_flags);
	flags &= ~IRQ_WORK_PENDING;
	atomic_set(&work->node.a_flags, flags);

	/* Orders the clearing of PENDING before the callback's reads. */
	smp_mb();

	work->func(work);

	/* Free again, unless claimed meanwhile. */
	(void)atomic_cmpxchg(&work->node.a_flags, flags, flags & ~IRQ_WORK_BUSY);

	struct task_struct *waiter = READ_ONCE(work->irqwait);
	if (waiter)
		wake_up_process(waiter);
}

extern "C" void irq_work_run(void)
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

extern "C" void irq_work_tick(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);

	if (!llist_empty(raised))
		irq_work_run_list(raised);
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

extern "C" void irq_work_sync(struct irq_work *work)
{
	WRITE_ONCE(work->irqwait, current);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!irq_work_is_busy(work))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	WRITE_ONCE(work->irqwait, nullptr);

	/* The callback may still touch the item after clearing BUSY. */
	synchronize_rcu();
}

namespace {

/* No per-CPU irq_work threads on this system. */
int __init irq_work_init_threads(void)
{
	return 0;
}
early_initcall(irq_work_init_threads);

} // namespace
