/*
 * Flow handlers and chip-state operations.
 *
 * A flow handler decides, for one class of line, when the controller must
 * be masked, acknowledged, unmasked or sent its end-of-interrupt, and
 * whether the actions may run now. IRQD_IRQ_MASKED always mirrors what was
 * last written to the controller; IRQD_IRQ_DISABLED is the logical state
 * and may be set while the line is still unmasked (lazy disable): the next
 * arrival finds it disabled, records IRQS_PENDING and masks it then.
 */
#include <asm/processor.h>
#include <vorix/bug.h>
#include <vorix/kernel_stat.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smp.h>

#include "internals.h"

namespace {

irqreturn_t bad_chained_irq(int irq, void *)
{
	WARN_ONCE(1, "Chained irq %d should not call an action\n", irq);
	return IRQ_NONE;
}

/* The action of every line that carries a chained flow handler, so that the
 * line counts as in use. */
struct irqaction chained_action = {
	.handler = bad_chained_irq,
	.dev_id = nullptr,
	.percpu_dev_id = nullptr,
	.next = nullptr,
	.thread_fn = nullptr,
	.thread = nullptr,
	.secondary = nullptr,
	.irq = 0,
	.flags = 0,
	.thread_flags = 0,
	.thread_mask = 0,
	.name = nullptr,
	.dir = nullptr,
};

void mask_ack_irq(struct irq_desc *desc)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		irqd_set_bits(desc, IRQD_IRQ_MASKED);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data);
	}
}

/* A level line is unmasked only when no threaded handler still owns it. */
void cond_unmask_irq(struct irq_desc *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) &&
	    !desc->threads_oneshot)
		unmask_irq(desc);
}

void cond_unmask_eoi_irq(struct irq_desc *desc, const struct irq_chip *chip)
{
	if (!(desc->istate & IRQS_ONESHOT)) {
		chip->irq_eoi(&desc->irq_data);
		return;
	}
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) &&
	    !desc->threads_oneshot) {
		chip->irq_eoi(&desc->irq_data);
		unmask_irq(desc);
	} else if (!(chip->flags & IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data);
	}
}

bool irq_check_poll(struct irq_desc *desc) REQUIRES(&desc->lock)
{
	if (!(desc->istate & IRQS_POLL_INPROGRESS))
		return false;
	return irq_wait_for_poll(desc);
}

/* No action, or disabled: the event is recorded for later. */
bool irq_can_handle_actions(struct irq_desc *desc)
{
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!desc->action || irqd_irq_disabled(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		return false;
	}
	return true;
}

enum {
	IRQ_STARTUP_NORMAL,
	IRQ_STARTUP_MANAGED,
	IRQ_STARTUP_ABORT,
};

int __irq_startup_managed(struct irq_desc *desc, const struct cpumask *aff, bool force)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);

	if (!irqd_affinity_is_managed(d))
		return IRQ_STARTUP_NORMAL;

	irqd_clear(d, IRQD_MANAGED_SHUTDOWN);
	if (!cpumask_intersects(aff, cpu_online_mask)) {
		WARN_ON_ONCE(force);
		return IRQ_STARTUP_ABORT;
	}
	if (WARN_ON(irq_domain_activate_irq(d, false)))
		return IRQ_STARTUP_ABORT;
	return IRQ_STARTUP_MANAGED;
}

int __irq_startup(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);
	int ret = 0;

	WARN_ON_ONCE(!irqd_is_activated(d));

	if (d->chip->irq_startup) {
		ret = static_cast<int>(d->chip->irq_startup(d));
		irqd_clr_bits(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		irq_enable(desc);
	}
	irqd_set_bits(desc, IRQD_IRQ_STARTED);
	return ret;
}

struct irq_data *first_chip_level(struct irq_desc *desc)
{
	for (struct irq_data *d = &desc->irq_data; d; d = d->parent_data)
		if (d->chip && d->chip != &no_irq_chip)
			return d;
	return nullptr;
}

} // namespace

extern "C" int irq_set_chip(unsigned int irq, const struct irq_chip *chip)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_data.chip = chip ? chip : &no_irq_chip;
	irq_put_desc_unlock(desc, flags);
	/* Recorded as in use: it may have been set up without allocating. */
	irq_mark_irq(irq);
	return 0;
}

extern "C" int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	int ret = __irq_set_trigger(desc, type);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

extern "C" int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_common_data.handler_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq_base + irq_offset, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->irq_common_data.msi_desc = entry;
	if (entry && !irq_offset)
		*reinterpret_cast<unsigned int *>(entry) = irq_base;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry)
{
	return irq_set_msi_desc_off(irq, 0, entry);
}

extern "C" int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_data.chip_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}

extern "C" int irq_activate(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);

	if (!irqd_affinity_is_managed(d))
		return irq_domain_activate_irq(d, false);
	return 0;
}

extern "C" int irq_startup(struct irq_desc *desc, bool resend, bool force)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);
	const struct cpumask *aff = irq_data_get_affinity_mask(d);
	int ret = 0;

	desc->depth = 0;

	if (irqd_is_started(d)) {
		irq_enable(desc);
	} else {
		switch (__irq_startup_managed(desc, aff, force)) {
		case IRQ_STARTUP_NORMAL:
			if (d->chip->flags & IRQCHIP_AFFINITY_PRE_STARTUP)
				irq_setup_affinity(desc);
			ret = __irq_startup(desc);
			if (!(d->chip->flags & IRQCHIP_AFFINITY_PRE_STARTUP))
				irq_setup_affinity(desc);
			break;
		case IRQ_STARTUP_MANAGED:
			irq_do_set_affinity(d, aff, false);
			ret = __irq_startup(desc);
			break;
		case IRQ_STARTUP_ABORT:
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
	}
	if (resend)
		check_irq_resend(desc, false);
	return ret;
}

extern "C" int irq_activate_and_startup(struct irq_desc *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return 0;
	return irq_startup(desc, resend, IRQ_START_FORCE);
}

extern "C" void irq_shutdown(struct irq_desc *desc)
{
	if (!irqd_is_started(&desc->irq_data))
		return;

	desc->depth = 1;
	if (desc->irq_data.chip->irq_shutdown) {
		desc->irq_data.chip->irq_shutdown(&desc->irq_data);
		irqd_set_bits(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irqd_clr_bits(desc, IRQD_IRQ_STARTED);
}

extern "C" void irq_shutdown_and_deactivate(struct irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data);
}

extern "C" void irq_enable(struct irq_desc *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data)) {
		unmask_irq(desc);
		return;
	}
	irqd_clr_bits(desc, IRQD_IRQ_DISABLED);
	if (desc->irq_data.chip->irq_enable) {
		desc->irq_data.chip->irq_enable(&desc->irq_data);
		irqd_clr_bits(desc, IRQD_IRQ_MASKED);
	} else {
		unmask_irq(desc);
	}
}

extern "C" void __irq_disable(struct irq_desc *desc, bool mask)
{
	if (irqd_irq_disabled(&desc->irq_data)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irqd_set_bits(desc, IRQD_IRQ_DISABLED);
	if (desc->irq_data.chip->irq_disable) {
		desc->irq_data.chip->irq_disable(&desc->irq_data);
		irqd_set_bits(desc, IRQD_IRQ_MASKED);
	} else if (mask) {
		mask_irq(desc);
	}
}

extern "C" void irq_disable(struct irq_desc *desc)
{
	__irq_disable(desc, irq_settings_disable_unlazy(desc));
}

extern "C" void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu)
{
	if (desc->irq_data.chip->irq_enable)
		desc->irq_data.chip->irq_enable(&desc->irq_data);
	else
		desc->irq_data.chip->irq_unmask(&desc->irq_data);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

extern "C" void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu)
{
	if (desc->irq_data.chip->irq_disable)
		desc->irq_data.chip->irq_disable(&desc->irq_data);
	else
		desc->irq_data.chip->irq_mask(&desc->irq_data);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

extern "C" void mask_irq(struct irq_desc *desc)
{
	if (irqd_irq_masked(&desc->irq_data))
		return;
	if (desc->irq_data.chip->irq_mask)
		desc->irq_data.chip->irq_mask(&desc->irq_data);
	irqd_set_bits(desc, IRQD_IRQ_MASKED);
}

extern "C" void unmask_irq(struct irq_desc *desc)
{
	if (!irqd_irq_masked(&desc->irq_data))
		return;
	if (desc->irq_data.chip->irq_unmask)
		desc->irq_data.chip->irq_unmask(&desc->irq_data);
	irqd_clr_bits(desc, IRQD_IRQ_MASKED);
}

extern "C" void unmask_threaded_irq(struct irq_desc *desc)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_EOI_THREADED)
		chip->irq_eoi(&desc->irq_data);
	unmask_irq(desc);
}

extern "C" bool irq_wait_for_poll(struct irq_desc *desc)
{
	/* The poller runs the line on this very CPU: waiting would never end. */
	if (WARN_ONCE(irq_poll_cpu == static_cast<int>(smp_processor_id()),
		      "irq poll in progress on cpu %d for irq %d\n", static_cast<int>(smp_processor_id()),
		      desc->irq_data.irq))
		return false;
	do {
		raw_spin_unlock(&desc->lock);
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();
		raw_spin_lock(&desc->lock);
	} while (irqd_irq_inprogress(&desc->irq_data));
	return !irqd_irq_disabled(&desc->irq_data) && desc->action;
}

bool irq_may_run(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED))
		return true;
	return irq_check_poll(desc);
}

extern "C" void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	irqreturn_t action_ret = IRQ_NONE;

	might_sleep();

	raw_spin_lock_irq(&desc->lock);
	if (!irq_can_handle_actions(desc)) {
		raw_spin_unlock_irq(&desc->lock);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	atomic_inc(&desc->threads_active);
	raw_spin_unlock_irq(&desc->lock);

	for (struct irqaction *action = desc->action; action; action = action->next)
		action_ret |= action->thread_fn(static_cast<int>(action->irq), action->dev_id);

	if (!irq_settings_no_debug(desc))
		note_interrupt(desc, action_ret);
	wake_threads_waitq(desc);
}

extern "C" void handle_simple_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (irq_may_run(desc) && irq_can_handle_actions(desc)) {
		kstat_incr_irqs_this_cpu(desc);
		handle_irq_event(desc);
	}
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_untracked_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_may_run(desc) || !irq_can_handle_actions(desc)) {
		raw_spin_unlock(&desc->lock);
		return;
	}
	desc->istate &= ~(IRQS_PENDING | IRQS_REPLAY | IRQS_WAITING);
	irqd_set_bits(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	__handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clr_bits(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_level_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	mask_ack_irq(desc);

	if (irq_may_run(desc) && irq_can_handle_actions(desc)) {
		kstat_incr_irqs_this_cpu(desc);
		handle_irq_event(desc);
		cond_unmask_irq(desc);
	}
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_fasteoi_irq(struct irq_desc *desc)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	raw_spin_lock(&desc->lock);

	if (!irq_may_run(desc)) {
		if (irqd_needs_resend_when_in_progress(&desc->irq_data))
			desc->istate |= IRQS_PENDING;
		goto out;
	}
	if (!irq_can_handle_actions(desc)) {
		mask_irq(desc);
		goto out;
	}

	kstat_incr_irqs_this_cpu(desc);
	if (desc->istate & IRQS_ONESHOT)
		mask_irq(desc);

	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);

	if (desc->istate & IRQS_PENDING)
		check_irq_resend(desc, false);
	raw_spin_unlock(&desc->lock);
	return;
out:
	if (!(chip->flags & IRQCHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data);
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_edge_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);

	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!irq_may_run(desc) || !desc->action || irqd_irq_disabled(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		mask_ack_irq(desc);
		raw_spin_unlock(&desc->lock);
		return;
	}

	kstat_incr_irqs_this_cpu(desc);
	desc->irq_data.chip->irq_ack(&desc->irq_data);

	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			break;
		}
		/* An edge that came in while the actions ran was masked; it is
		 * replayed here, so let the next one in. */
		if (unlikely(desc->istate & IRQS_PENDING)) {
			if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data))
				unmask_irq(desc);
		}
		handle_irq_event(desc);
	} while ((desc->istate & IRQS_PENDING) && !irqd_irq_disabled(&desc->irq_data));

	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_percpu_irq(struct irq_desc *desc)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	__kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

extern "C" void handle_percpu_devid_irq(struct irq_desc *desc)
{
	const struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);

	__kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);

	if (likely(action)) {
		/* CALL SITE: trace_irq_handler_entry(irq, action) once trace events exist. */
		irqreturn_t res = action->handler(static_cast<int>(irq), raw_cpu_ptr(action->percpu_dev_id));
		/* CALL SITE: trace_irq_handler_exit(irq, action, res) once trace events exist. */
		(void)res;
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(static_cast<int>(cpu), desc->percpu_enabled);

		if (enabled)
			irq_percpu_disable(desc, cpu);
		pr_err_once("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
	}

	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

extern "C" void handle_fasteoi_nmi(struct irq_desc *desc)
{
	const struct irq_chip *chip = irq_desc_get_chip(desc);
	struct irqaction *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);

	__kstat_incr_irqs_this_cpu(desc);
	/* CALL SITE: trace_irq_handler_entry/exit around the call once trace events exist. */
	action->handler(static_cast<int>(irq), action->dev_id);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

extern "C" void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc)
{
	const struct irq_chip *chip = irq_desc_get_chip(desc);
	struct irqaction *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);

	__kstat_incr_irqs_this_cpu(desc);
	/* CALL SITE: trace_irq_handler_entry/exit around the call once trace events exist. */
	action->handler(static_cast<int>(irq), raw_cpu_ptr(action->percpu_dev_id));
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained,
			  const char *name)
{
	if (handle) {
		struct irq_data *irq_data = first_chip_level(desc);

		if (desc->irq_data.chip == &no_irq_chip && is_chained) {
			WARN(1, "chained handler for IRQ%u on a line without chip\n", desc->irq_data.irq);
			return;
		}
		if (WARN_ON(!irq_data))
			return;
	}

	if (!handle || handle == handle_bad_irq) {
		handle = handle_bad_irq;
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irqd_set_bits(desc, IRQD_IRQ_DISABLED);
		if (is_chained)
			desc->action = nullptr;
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(&desc->irq_data);

		/* Setting the trigger may change the handler: store it again. */
		if (type != IRQ_TYPE_NONE) {
			__irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		irq_settings_set(desc, IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD);
		desc->action = &chained_action;
		irq_activate_and_startup(desc, IRQ_RESEND);
	}
}

extern "C" void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained,
				  const char *name)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return;
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return;
	desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(desc, handle, 1, nullptr);
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip,
					      irq_flow_handler_t handle, const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

extern "C" void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return;

	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));

	unsigned int settings = desc->status_use_accessors;
	settings &= ~(static_cast<unsigned int>(clr) & _IRQF_MODIFY_MASK);
	settings |= static_cast<unsigned int>(set) & _IRQF_MODIFY_MASK;
	desc->status_use_accessors = settings;

	unsigned int trigger = irqd_get_trigger_type(&desc->irq_data);
	irqd_clr_bits(desc, IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL |
				    IRQD_MOVE_PCNTXT);
	if (settings & IRQ_NO_BALANCING)
		irqd_set_bits(desc, IRQD_NO_BALANCING);
	if (settings & IRQ_PER_CPU)
		irqd_set_bits(desc, IRQD_PER_CPU);
	if (settings & IRQ_MOVE_PCNTXT)
		irqd_set_bits(desc, IRQD_MOVE_PCNTXT);
	if (settings & IRQ_LEVEL)
		irqd_set_bits(desc, IRQD_LEVEL);
	unsigned int tmp = settings & IRQ_TYPE_SENSE_MASK;
	irqd_set_bits(desc, tmp ? tmp : trigger);

	irq_put_desc_unlock(desc, flags);
}

/* Forwarding to the parent level. */
extern "C" void irq_chip_enable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

extern "C" void irq_chip_disable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

extern "C" void irq_chip_ack_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_ack(data);
}

extern "C" void irq_chip_mask_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask(data);
}

extern "C" void irq_chip_mask_ack_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask_ack(data);
}

extern "C" void irq_chip_unmask_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_unmask(data);
}

extern "C" void irq_chip_eoi_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_eoi(data);
}

extern "C" int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force)
{
	data = data->parent_data;
	if (data->chip->irq_set_affinity)
		return data->chip->irq_set_affinity(data, dest, force);
	return -ENOSYS;
}

extern "C" int irq_chip_set_type_parent(struct irq_data *data, unsigned int type)
{
	data = data->parent_data;
	if (data->chip->irq_set_type)
		return data->chip->irq_set_type(data, type);
	return -ENOSYS;
}

extern "C" int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info)
{
	data = data->parent_data;
	if (data->chip->irq_set_vcpu_affinity)
		return data->chip->irq_set_vcpu_affinity(data, vcpu_info);
	return -ENOSYS;
}

extern "C" int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (data->chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (data->chip->irq_set_wake)
		return data->chip->irq_set_wake(data, on);
	return -ENOSYS;
}

extern "C" int irq_chip_request_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_request_resources)
		return data->chip->irq_request_resources(data);
	return 0;
}

extern "C" void irq_chip_release_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

extern "C" int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

extern "C" int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

extern "C" int irq_chip_retrigger_hierarchy(struct irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

extern "C" int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	for (struct irq_data *pos = data; pos; pos = pos->parent_data) {
		if (pos->chip && pos->chip->irq_compose_msi_msg) {
			pos->chip->irq_compose_msi_msg(pos, msg);
			return 0;
		}
	}
	return -ENOSYS;
}

/* Controllers have no run-time power management here. */
extern "C" int irq_chip_pm_get(struct irq_data *) { return 0; }
extern "C" int irq_chip_pm_put(struct irq_data *) { return 0; }
