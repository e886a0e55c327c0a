/*
 * Spurious-interrupt detection and misrouted-interrupt polling.
 *
 * A line that produces almost nothing but unclaimed interrupts (more than
 * 99,900 of a window of 100,000) is reported with its handlers, disabled
 * for good and from then on polled every 100 ms. With "irqfixup" an
 * unclaimed interrupt runs the actions of every other shared line, with
 * "irqpoll" every timer interrupt does too.
 *
 * The counters of a line are touched only by the CPU handling its
 * interrupt (the flow handlers keep two CPUs out of one line); polling is
 * serialised by irq_poll_active.
 */
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kallsyms.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/timer.h>

#include "internals.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "spurious."

extern "C" {

/* "noirqdebug": lines requested afterwards are never counted. */
bool noirqdebug;
/* 0 none, 1 misrouted fixup ("irqfixup"), 2 fixup and polling ("irqpoll"). */
int irqfixup;
/* The CPU running the current poll; read by flow handlers that find a
 * line being polled. */
int irq_poll_cpu;

} // extern "C"

module_param(noirqdebug, bool, 0644);
module_param(irqfixup, int, 0644);

namespace {

constexpr unsigned int SPURIOUS_WINDOW = 100000;
constexpr unsigned int SPURIOUS_LIMIT = 99900;
constexpr unsigned long POLL_SPURIOUS_IRQ_INTERVAL = HZ / 10;
constexpr unsigned long UNHANDLED_RESET_INTERVAL = HZ / 10;
/* Set in threads_handled_last while a deferred check is pending. */
constexpr int SPURIOUS_DEFERRED = static_cast<int>(0x80000000u);

constinit atomic_t irq_poll_active = ATOMIC_INIT(0);
/* Armed by the first spuriously disabled line, then for good. Filled in
 * statically: a storm may come before any initcall has run. */
constinit struct timer_list poll_spurious_irq_timer = {
	.entry = {},
	.expires = 0,
	.function = poll_spurious_irqs,
	.flags = 0,
};
/* Bogus return values are reported at most this many more times. */
constinit int bogus_report_budget = 100;

/* The line of the scheduling-clock interrupt: its first action is marked
 * as the timer's. The tick is the processor's own timer here, not line 0. */
bool irq_is_timer_line(struct irq_desc *desc)
{
	struct irqaction *action = READ_ONCE(desc->action);

	return action && (action->flags & __IRQRF_TIMER);
}

} // namespace

/* Runs one line's actions for the poller; true if a pass handled it. */
extern "C" bool try_one_irq(struct irq_desc *desc, bool force)
{
	irqreturn_t ret = IRQ_NONE;
	struct irqaction *action;

	raw_spin_lock(&desc->lock);

	if (irq_settings_is_per_cpu(desc) || irq_settings_is_nested_thread(desc) ||
	    irq_settings_has(desc, IRQ_IS_POLLED))
		goto out;
	/* A line that is disabled is only run for the poll of spuriously
	 * disabled lines, which is forced. */
	if (irqd_irq_disabled(&desc->irq_data) && !force)
		goto out;
	action = desc->action;
	if (!action || !(action->flags & IRQRF_SHARED) || (action->flags & __IRQRF_TIMER))
		goto out;

	/* Already running on another CPU: it repeats them for us. */
	if (irqd_irq_inprogress(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		goto out;
	}

	desc->istate |= IRQS_POLL_INPROGRESS;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ret = IRQ_HANDLED;
		action = desc->action;
	} while ((desc->istate & IRQS_PENDING) && action);
	desc->istate &= ~IRQS_POLL_INPROGRESS;
out:
	raw_spin_unlock(&desc->lock);
	return ret == IRQ_HANDLED;
}

namespace {

/* Runs the actions of every other shared line; 1 if one handled something. */
int misrouted_irq(unsigned int irq)
{
	int ok = 0;

	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;

	irq_poll_cpu = static_cast<int>(smp_processor_id());
	for (unsigned int i = 1; i < static_cast<unsigned int>(nr_irqs); i++) {
		struct irq_desc *desc = irq_to_desc(i);

		if (!desc || i == irq)
			continue;
		if (try_one_irq(desc, false))
			ok = 1;
	}
out:
	atomic_dec(&irq_poll_active);
	return ok;
}

bool try_misrouted_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	if (!irqfixup)
		return false;
	/* An unclaimed interrupt may have been meant for another line. */
	if (action_ret == IRQ_NONE)
		return true;
	/* "irqpoll" also polls on every timer interrupt and for lines whose
	 * handlers ask for it. */
	if (irqfixup < 2)
		return false;
	if (irq_is_timer_line(desc))
		return true;
	struct irqaction *action = READ_ONCE(desc->action);
	return action && (action->flags & IRQRF_IRQPOLL);
}

} // namespace

extern "C" void poll_spurious_irqs(struct timer_list *)
{
	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;
	irq_poll_cpu = static_cast<int>(smp_processor_id());

	for (unsigned int i = 1; i < static_cast<unsigned int>(nr_irqs); i++) {
		struct irq_desc *desc = irq_to_desc(i);

		if (!desc || !(READ_ONCE(desc->istate) & IRQS_SPURIOUS_DISABLED))
			continue;
		local_irq_disable();
		try_one_irq(desc, true);
		local_irq_enable();
	}
out:
	atomic_dec(&irq_poll_active);
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

extern "C" void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = irq_desc_get_irq(desc);

	if (action_ret & ~(IRQ_HANDLED | IRQ_WAKE_THREAD))
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, action_ret);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");

	/* The lock keeps the list stable; handlers do not run under it. */
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		printk(KERN_ERR "[<%p>] %ps", reinterpret_cast<void *>(action->handler),
		       reinterpret_cast<void *>(action->handler));
		if (action->thread_fn)
			printk(KERN_CONT " threaded [<%p>] %ps", reinterpret_cast<void *>(action->thread_fn),
			       reinterpret_cast<void *>(action->thread_fn));
		printk(KERN_CONT "\n");
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

extern "C" void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret)
{
	if ((desc->istate & IRQS_POLL_INPROGRESS) || irq_settings_has(desc, IRQ_IS_POLLED))
		return;

	if (action_ret & ~(IRQ_HANDLED | IRQ_WAKE_THREAD)) {
		if (bogus_report_budget > 0) {
			bogus_report_budget--;
			__report_bad_irq(desc, action_ret);
		}
		return;
	}

	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			/* Only threads will handle it: whether they did is known at
			 * the next interrupt, when the handled count is compared. */
			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			int handled = atomic_read(&desc->threads_handled) | SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			/* The hard handler claimed it; no check to defer. */
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
		}
	}

	if (unlikely(action_ret == IRQ_NONE)) {
		/* Unclaimed interrupts far apart are no storm. */
		if (time_after(jiffies, desc->last_unhandled + UNHANDLED_RESET_INTERVAL))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = jiffies;
	}

	unsigned int irq = irq_desc_get_irq(desc);
	if (unlikely(try_misrouted_irq(desc, action_ret))) {
		int ok = misrouted_irq(irq);
		if (action_ret == IRQ_NONE)
			desc->irqs_unhandled -= static_cast<unsigned int>(ok);
	}

	/* Healthy lines are not even counted. */
	if (likely(!desc->irqs_unhandled))
		return;

	desc->irq_count++;
	if (likely(desc->irq_count < SPURIOUS_WINDOW))
		return;

	desc->irq_count = 0;
	if (unlikely(desc->irqs_unhandled > SPURIOUS_LIMIT)) {
		__report_bad_irq(desc, action_ret);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		desc->istate |= IRQS_SPURIOUS_DISABLED;
		desc->depth++;
		irq_disable(desc);
		mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
	}
	desc->irqs_unhandled = 0;
}

namespace {

int __init noirqdebug_setup(char *)
{
	noirqdebug = true;
	printk(KERN_INFO "IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);

int __init irqfixup_setup(char *)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

int __init irqpoll_setup(char *)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

} // namespace
