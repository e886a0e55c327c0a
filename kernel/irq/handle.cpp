/*
 * The road of one interrupt event into the handlers installed on its line:
 * the loop over the actions, the wake-up of interrupt threads and the
 * handler of a line that has no flow configured.
 */
#include <asm/irqflags.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/kallsyms.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>

#include "internals.h"

namespace {

constinit DEFINE_RATELIMIT_STATE(bad_irq_ratelimit, 5 * HZ, 5);

void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.",
	       irq, action->name);
}

} // namespace

void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	struct irqaction *action = desc->action;

	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth,
	       desc->irq_count, desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", reinterpret_cast<void *>(desc->handle_irq),
	       reinterpret_cast<void *>(desc->handle_irq));
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", action);
	if (action)
		printk("->action->handler(): %p, %pS\n", reinterpret_cast<void *>(action->handler),
		       reinterpret_cast<void *>(action->handler));

	static const struct {
		bool internal;
		unsigned int bit;
		const char *name;
	} bits[] = {
		{false, IRQ_LEVEL, "IRQ_LEVEL"},
		{false, IRQ_PER_CPU, "IRQ_PER_CPU"},
		{false, IRQ_NOPROBE, "IRQ_NOPROBE"},
		{false, IRQ_NOREQUEST, "IRQ_NOREQUEST"},
		{false, IRQ_NOTHREAD, "IRQ_NOTHREAD"},
		{false, IRQ_NOAUTOEN, "IRQ_NOAUTOEN"},
		{true, IRQS_AUTODETECT, "IRQS_AUTODETECT"},
		{true, IRQS_REPLAY, "IRQS_REPLAY"},
		{true, IRQS_WAITING, "IRQS_WAITING"},
		{true, IRQS_PENDING, "IRQS_PENDING"},
	};
	for (const auto &b : bits) {
		unsigned int word = b.internal ? desc->istate : desc->status_use_accessors;
		if (word & b.bit)
			printk("%14s set\n", b.name);
	}
}

extern "C" void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	if (__ratelimit(&bad_irq_ratelimit))
		print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}

extern "C" irqreturn_t no_action(int, void *)
{
	return IRQ_NONE;
}

extern "C" void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	/* An exiting thread cleans up after itself. */
	if (action->thread->flags & PF_EXITING)
		return;

	/* Not yet consumed: the pending run serves this event too. */
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;

	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

extern "C" irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = IRQ_NONE;
	unsigned int irq = desc->irq_data.irq;

	for (struct irqaction *action = desc->action; action; action = action->next) {
		/* CALL SITE: trace_irq_handler_entry(irq, action) once trace events exist. */
		irqreturn_t res = action->handler(static_cast<int>(irq), action->dev_id);
		/* CALL SITE: trace_irq_handler_exit(irq, action, res) once trace events exist. */

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      reinterpret_cast<void *>(action->handler)))
			local_irq_disable();

		if (res == IRQ_WAKE_THREAD) {
			if (!action->thread_fn)
				warn_no_thread(irq, action);
			else
				__irq_wake_thread(desc, action);
		}
		retval |= res;
	}
	return retval;
}

extern "C" irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);

	add_interrupt_randomness(static_cast<int>(desc->irq_data.irq));
	if (!irq_settings_no_debug(desc) && note_interrupt_needed(desc, retval))
		note_interrupt(desc, retval);
	return retval;
}

extern "C" irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	desc->istate &= ~IRQS_PENDING;
	irqd_set_bits(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	irqreturn_t ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clr_bits(desc, IRQD_IRQ_INPROGRESS);
	return ret;
}
