/*
 * Installing and removing interrupt handlers, and controlling a line once
 * it has them: nested disable and enable, waiting for running handlers,
 * trigger type, wake-up, affinity and per-CPU enable.
 *
 * Lock order on a line: request_mutex, then the controller's bus lock, then
 * the descriptor lock (with interrupts disabled). Request and free sleep and
 * run in task context; the hard-interrupt path reads the action list
 * without a lock, so an action is unlinked under the descriptor lock and
 * freed only after the line has been synchronised.
 */
#include <asm/processor.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/kallsyms.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/kthread.h>
#include <vorix/sched/task.h>
#include <vorix/task_work.h>
#include <vorix/wait.h>

#include "internals.h"

extern "C" {

/* "threadirqs": run ordinary handlers in threads. */
int force_irqthreads_key;

} // extern "C"

namespace {

constinit DEFINE_RAW_SPINLOCK(mask_lock);
/* Scratch for irq_do_set_affinity, guarded by mask_lock. */
constinit struct cpumask set_affinity_mask = {};
constinit DEFINE_RAW_SPINLOCK(setup_affinity_lock);
/* Scratch for irq_setup_affinity, guarded by setup_affinity_lock. */
constinit struct cpumask setup_affinity_mask = {};

int __init setup_forced_irqthreads(char *)
{
	if (!force_irqthreads_key)
		force_irqthreads_key = 1;
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

/* The hard handler of a thread-only action: the thread does the work. */
irqreturn_t irq_default_primary_handler(int, void *)
{
	return IRQ_WAKE_THREAD;
}

/* A nested line is handled in its parent's thread; its hard handler must
 * never run. */
irqreturn_t irq_nested_primary_handler(int irq, void *)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

bool irq_can_set_affinity_desc(struct irq_desc *desc)
{
	return desc && irqd_can_balance(&desc->irq_data) && desc->irq_data.chip &&
	       desc->irq_data.chip->irq_set_affinity;
}

int set_irq_wake_real(struct irq_desc *desc, unsigned int on)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (chip->irq_set_wake)
		return chip->irq_set_wake(&desc->irq_data, on);
	return -ENXIO;
}

void release_action_threads(struct irqaction *action)
{
	if (action->thread) {
		kthread_stop_put(action->thread);
		action->thread = nullptr;
	}
	if (action->secondary && action->secondary->thread) {
		kthread_stop_put(action->secondary->thread);
		action->secondary->thread = nullptr;
	}
}

/*
 * Interrupt threads. The hard path sets IRQTF_RUNTHREAD and raises
 * threads_active under the descriptor lock; the thread consumes the bit and
 * drops the count without it, so both are atomic. threads_oneshot changes
 * only under the descriptor lock.
 */

/* The hard handler of a forced-threading secondary, which is never on the
 * line's action list. */
irqreturn_t irq_forced_secondary_handler(int irq, void *)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

/* With "threadirqs" every eligible hard handler moves into a thread. */
int irq_setup_forced_threading(struct irqaction *new_action)
{
	if (!force_irqthreads())
		return 0;
	if (new_action->flags & (IRQRF_NO_THREAD | IRQRF_PERCPU | IRQRF_ONESHOT))
		return 0;
	/* Already thread-only. */
	if (new_action->handler == irq_default_primary_handler)
		return 0;

	new_action->flags |= IRQRF_ONESHOT;

	/* Both handlers: the thread handler gets a thread of its own, woken
	 * when the forced one asks for it. */
	if (new_action->handler && new_action->thread_fn) {
		auto *sec = static_cast<struct irqaction *>(kzalloc(sizeof(struct irqaction), GFP_KERNEL));
		if (!sec)
			return -ENOMEM;
		sec->handler = irq_forced_secondary_handler;
		sec->thread_fn = new_action->thread_fn;
		sec->dev_id = new_action->dev_id;
		sec->irq = new_action->irq;
		sec->name = new_action->name;
		new_action->secondary = sec;
	}
	set_bit(IRQTF_FORCED_THREAD, &new_action->thread_flags);
	new_action->thread_fn = new_action->handler;
	new_action->handler = irq_default_primary_handler;
	return 0;
}

/* After a run of a one-shot thread: the last one unmasks the line. */
void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!(desc->istate & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);

	/* A hard handler of the line runs on another CPU and may be about to
	 * wake this thread: wait for it rather than unmask under it. */
	if (unlikely(irqd_irq_inprogress(&desc->irq_data))) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}

	/* Woken again meanwhile: the line stays masked for that run. */
	if (test_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		goto out_unlock;

	desc->threads_oneshot &= ~action->thread_mask;
	if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data))
		unmask_threaded_irq(desc);

out_unlock:
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

/* Moves the thread to the line's CPUs when they changed. */
void irq_thread_check_affinity(struct irq_desc *desc, struct irqaction *action)
{
	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;

	struct cpumask mask;
	{
		raw_spin_lock_irq_guard guard(&desc->lock);
		cpumask_copy(&mask, irq_data_get_effective_affinity_mask(&desc->irq_data));
	}
	/* Nothing programmed yet: leave the thread where it may run. */
	if (!cpumask_empty(&mask))
		set_cpus_allowed_ptr(current, &mask);
}

irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn(static_cast<int>(action->irq), action->dev_id);

	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	return ret;
}

/* A forced-threaded hard handler still expects what a hard handler gets:
 * bottom halves and interrupts off. */
irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	local_bh_disable();
	local_irq_disable();
	irqreturn_t ret = action->thread_fn(static_cast<int>(action->irq), action->dev_id);
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	local_irq_enable();
	local_bh_enable();
	return ret;
}

/* Sleeps until there is a run to do; false when the thread must stop. A
 * stop finishes a pending run first. */
bool irq_wait_for_interrupt(struct irqaction *action)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);

		if (kthread_should_stop()) {
			if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
				__set_current_state(TASK_RUNNING);
				return true;
			}
			__set_current_state(TASK_RUNNING);
			return false;
		}
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TASK_RUNNING);
			return true;
		}
		schedule();
	}
}

void irq_wake_secondary(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;

	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_lock_irq_guard guard(&desc->lock);
	__irq_wake_thread(desc, secondary);
}

/* The exit callback of an interrupt thread, and whether the thread is
 * inside a run (whose count in threads_active its end would drop). */
struct irq_thread_exit {
	struct callback_head work;
	bool in_run;
};

/* Run by the exit path when an interrupt thread dies other than by being
 * stopped: the line must not stay masked, nor synchronize_irq hang. */
void irq_thread_dtor(struct callback_head *head)
{
	struct irq_thread_exit *exit = container_of(head, struct irq_thread_exit, work);
	struct task_struct *tsk = current;

	if (WARN_ON_ONCE(!(current->flags & PF_EXITING)))
		return;

	auto *action = static_cast<struct irqaction *>(kthread_data(tsk));
	pr_err("genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, tsk->pid,
	       action->irq);

	struct irq_desc *desc = irq_to_desc(action->irq);
	if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		wake_threads_waitq(desc);
	/* Died in its handler: that run never ends, and it counted too. */
	if (exit->in_run)
		wake_threads_waitq(desc);
	irq_finalize_oneshot(desc, action);
}

int irq_thread(void *data)
{
	struct irq_thread_exit on_exit = {};
	auto *action = static_cast<struct irqaction *>(data);
	struct irq_desc *desc = irq_to_desc(action->irq);
	irqreturn_t (*handler_fn)(struct irq_desc *desc, struct irqaction *action);

	/* The requester waits for this before it returns. */
	set_bit(IRQTF_READY, &action->thread_flags);
	wake_up(&desc->wait_for_threads);

	/* CALL SITE: sched_set_fifo(current), FIFO priority 50, once the
	 * real-time class runs tasks; until then the thread keeps the normal
	 * policy. */

	if (force_irqthreads() && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags))
		handler_fn = irq_forced_thread_fn;
	else
		handler_fn = irq_thread_fn;

	init_task_work(&on_exit.work, irq_thread_dtor);
	if (task_work_add(current, &on_exit.work, TWA_NONE))
		WARN_ON_ONCE(1);

	irq_thread_check_affinity(desc, action);

	while (irq_wait_for_interrupt(action)) {
		irq_thread_check_affinity(desc, action);

		WRITE_ONCE(on_exit.in_run, true);
		irqreturn_t action_ret = handler_fn(desc, action);
		if (action_ret == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		WRITE_ONCE(on_exit.in_run, false);
		wake_threads_waitq(desc);
	}

	/* Stopped through kthread_stop: the exit needs no repair. */
	task_work_cancel(current, &on_exit.work);
	return 0;
}

int setup_irq_thread(struct irqaction *new_action, unsigned int irq, bool secondary)
{
	struct task_struct *t;

	if (!secondary)
		t = kthread_create(irq_thread, new_action, "irq/%d-%s", irq, new_action->name);
	else
		t = kthread_create(irq_thread, new_action, "irq/%d-s-%s", irq, new_action->name);
	if (IS_ERR(t))
		return static_cast<int>(PTR_ERR(t));

	new_action->thread = get_task_struct(t);
	/* It adopts the line's CPUs when it first runs. */
	set_bit(IRQTF_AFFINITY, &new_action->thread_flags);
	return 0;
}

/* Lets a new thread run and waits until it has started. */
void wake_up_and_wait_for_irq_thread_ready(struct irq_desc *desc, struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	wait_event(desc->wait_for_threads, test_bit(IRQTF_READY, &action->thread_flags));
}

int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action)
{
	struct irqaction *old, **old_ptr;
	unsigned long thread_mask = 0;
	bool shared = false;
	int ret;

	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	/* No loadable modules: taking a reference on desc->owner cannot fail. */

	new_action->irq = irq;
	if (!(new_action->flags & IRQRF_TRIGGER_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data);

	if (irq_settings_is_nested_thread(desc)) {
		if (!new_action->thread_fn)
			return -EINVAL;
		new_action->handler = irq_nested_primary_handler;
	} else if (irq_settings_can_thread(desc)) {
		ret = irq_setup_forced_threading(new_action);
		if (ret)
			return ret;
	}

	/* A nested line runs its thread handler in the parent's thread. */
	if (new_action->thread_fn && !irq_settings_is_nested_thread(desc)) {
		ret = setup_irq_thread(new_action, irq, false);
		if (ret)
			return ret;
		if (new_action->secondary) {
			ret = setup_irq_thread(new_action->secondary, irq, true);
			if (ret) {
				release_action_threads(new_action);
				return ret;
			}
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQRF_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	if (!desc->action) {
		const struct irq_chip *chip = desc->irq_data.chip;
		ret = chip->irq_request_resources ? chip->irq_request_resources(&desc->irq_data) : 0;
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n",
			       new_action->name, irq, chip->name);
			goto out_bus_unlock;
		}
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		unsigned int oldtype;

		if (desc->istate & IRQS_NMI) {
			pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n",
			       new_action->name, irq, desc->irq_data.chip->name);
			ret = -EINVAL;
			goto out_unlock;
		}

		if (irqd_trigger_type_was_set(&desc->irq_data)) {
			oldtype = irqd_get_trigger_type(&desc->irq_data);
		} else {
			oldtype = new_action->flags & IRQRF_TRIGGER_MASK;
			irqd_set_trigger_type(&desc->irq_data, oldtype);
		}

		if (!((old->flags & new_action->flags) & IRQRF_SHARED) ||
		    (oldtype != (new_action->flags & IRQRF_TRIGGER_MASK)) ||
		    ((old->flags ^ new_action->flags) & IRQRF_ONESHOT) ||
		    ((old->flags ^ new_action->flags) & IRQRF_PERCPU))
			goto mismatch;

		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = true;
	}

	if (new_action->flags & IRQRF_ONESHOT) {
		if (thread_mask == ~0ul) {
			ret = -EBUSY;
			goto out_unlock;
		}
		new_action->thread_mask = 1ul << __builtin_ctzl(~thread_mask);
	} else if (new_action->handler == irq_default_primary_handler &&
		   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
		       new_action->name, irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (new_action->flags & IRQRF_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_action->flags & IRQRF_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}

		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;

		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_clr_bits(desc, IRQD_IRQ_INPROGRESS);

		if (new_action->flags & IRQRF_PERCPU) {
			irqd_set_bits(desc, IRQD_PER_CPU);
			irq_settings_set(desc, IRQ_PER_CPU);
			if (new_action->flags & IRQRF_NO_DEBUG)
				irq_settings_set(desc, IRQ_NO_DEBUG);
		}
		if (noirqdebug)
			irq_settings_set(desc, IRQ_NO_DEBUG);
		if (new_action->flags & IRQRF_ONESHOT)
			desc->istate |= IRQS_ONESHOT;
		if (new_action->flags & IRQRF_NOBALANCING) {
			irq_settings_set(desc, IRQ_NO_BALANCING);
			irqd_set_bits(desc, IRQD_NO_BALANCING);
		}

		if (!(new_action->flags & IRQRF_NO_AUTOEN) && irq_settings_can_autoenable(desc)) {
			irq_startup(desc, IRQ_RESEND, IRQ_START_COND);
		} else {
			/* A shared line cannot stay off for one of its users. */
			WARN_ON_ONCE(new_action->flags & IRQRF_SHARED);
			desc->depth = 1;
		}
	} else if (new_action->flags & IRQRF_TRIGGER_MASK) {
		unsigned int nmsk = new_action->flags & IRQRF_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);

		if (nmsk != omsk)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
	}

	*old_ptr = new_action;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;

	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc);
	}

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	wake_up_and_wait_for_irq_thread_ready(desc, new_action);
	wake_up_and_wait_for_irq_thread_ready(desc, new_action->secondary);
	new_action->dir = nullptr;
	/* CALL SITE: register_irq_proc(irq, desc); register_handler_proc(irq, new_action);
	 * once /proc exists. */
	return 0;

mismatch:
	if (!(new_action->flags & IRQRF_PROBE_SHARED))
		pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq, new_action->flags,
		       new_action->name, old->flags, old->name);
	ret = -EBUSY;

out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action && desc->irq_data.chip->irq_release_resources)
		desc->irq_data.chip->irq_release_resources(&desc->irq_data);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	release_action_threads(new_action);
	return ret;
}

/*
 * A new action built from `proto`, installed with a controller power
 * reference held for it; on failure nothing of it is left behind.
 */
int install_new_action(unsigned int irq, struct irq_desc *desc, const struct irqaction &proto)
{
	auto *action = static_cast<struct irqaction *>(kzalloc(sizeof(struct irqaction), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	*action = proto;

	int retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0) {
		kfree(action);
		return retval;
	}
	retval = __setup_irq(irq, desc, action);
	if (retval) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return retval;
}

/* Removes the action of dev_id from a line; returns it, or null. */
struct irqaction *__free_irq(struct irq_desc *desc, void *dev_id)
{
	unsigned int irq = desc->irq_data.irq;
	struct irqaction *action, **action_ptr;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	action_ptr = &desc->action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}

	*action_ptr = action->next;

	if (!desc->action) {
		irq_settings_clr(desc, IRQ_DISABLE_UNLAZY);
		irq_shutdown(desc);
	}

	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	/* CALL SITE: unregister_handler_proc(irq, action) once /proc exists. */

	/* Handlers may still run on another CPU or in a thread. */
	__synchronize_irq(desc);
	release_action_threads(action);

	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		if (desc->irq_data.chip->irq_release_resources)
			desc->irq_data.chip->irq_release_resources(&desc->irq_data);
		chip_bus_sync_unlock(desc);
	}

	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(&desc->irq_data);
	kfree(action->secondary);
	return action;
}

struct irqaction *__free_percpu_irq(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	if (!desc)
		return nullptr;

	raw_spin_lock_irqsave(&desc->lock, flags);
	action = desc->action;
	if (!action || action->percpu_dev_id != dev_id) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, cpumask_first(desc->percpu_enabled));
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	desc->action = nullptr;
	desc->istate &= ~IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	/* CALL SITE: unregister_handler_proc(irq, action) once /proc exists. */
	irq_chip_pm_put(&desc->irq_data);
	return action;
}

bool irq_supports_nmi(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);

	/* Only the root level may deliver NMIs, and never behind a slow bus. */
	if (d->parent_data)
		return false;
	if (d->chip->irq_bus_lock || d->chip->irq_bus_sync_unlock)
		return false;
	return d->chip->flags & IRQCHIP_SUPPORTS_NMI;
}

int irq_nmi_setup(struct irq_desc *desc)
{
	const struct irq_chip *c = desc->irq_data.chip;
	return c->irq_nmi_setup ? c->irq_nmi_setup(&desc->irq_data) : -EINVAL;
}

void irq_nmi_teardown(struct irq_desc *desc)
{
	const struct irq_chip *c = desc->irq_data.chip;
	if (c->irq_nmi_teardown)
		c->irq_nmi_teardown(&desc->irq_data);
}

const void *__cleanup_nmi(unsigned int irq, struct irq_desc *desc)
{
	const char *devname = nullptr;

	desc->istate &= ~IRQS_NMI;
	if (!WARN_ON(desc->action == nullptr)) {
		/* CALL SITE: unregister_handler_proc(irq, desc->action) once /proc exists. */
		devname = desc->action->name;
		kfree(desc->action);
		desc->action = nullptr;
	}
	(void)irq;
	irq_settings_clr(desc, IRQ_DISABLE_UNLAZY);
	irq_shutdown_and_deactivate(desc);
	if (desc->irq_data.chip->irq_release_resources)
		desc->irq_data.chip->irq_release_resources(&desc->irq_data);
	irq_chip_pm_put(&desc->irq_data);
	return devname;
}

} // namespace

extern "C" int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				    unsigned long irqflags, const char *devname, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	if (((irqflags & IRQRF_SHARED) && !dev_id) ||
	    ((irqflags & IRQRF_SHARED) && (irqflags & IRQRF_NO_AUTOEN)) ||
	    (!(irqflags & IRQRF_SHARED) && (irqflags & IRQRF_COND_SUSPEND)) ||
	    ((irqflags & IRQRF_NO_SUSPEND) && (irqflags & IRQRF_COND_SUSPEND)))
		return -EINVAL;

	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (!irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	struct irqaction proto = {};
	proto.handler = handler;
	proto.thread_fn = thread_fn;
	proto.flags = static_cast<unsigned int>(irqflags);
	proto.name = devname;
	proto.dev_id = dev_id;
	return install_new_action(irq, desc, proto);
}

extern "C" int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;

	if (irq_settings_is_nested_thread(desc)) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}
	int ret = request_irq(irq, handler, flags, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

extern "C" int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int canrequest = 0;

	if (!desc)
		return 0;
	if (irq_settings_can_request(desc)) {
		if (!desc->action || (irqflags & desc->action->flags & IRQRF_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

extern "C" const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;

	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;

	struct irqaction *action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	const char *devname = action->name;
	kfree(action);
	return devname;
}

extern "C" int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				    const char *devname, void __percpu *dev_id)
{
	if (!dev_id)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_can_request(desc) || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;
	if (flags && flags != IRQRF_TIMER)
		return -EINVAL;

	struct irqaction proto = {};
	proto.handler = handler;
	proto.flags = static_cast<unsigned int>(flags) | IRQRF_PERCPU | IRQRF_NO_SUSPEND;
	proto.name = devname;
	proto.percpu_dev_id = dev_id;
	return install_new_action(irq, desc, proto);
}

extern "C" int setup_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;

	int retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0)
		return retval;
	retval = __setup_irq(irq, desc, act);
	if (retval)
		irq_chip_pm_put(&desc->irq_data);
	return retval;
}

extern "C" void free_percpu_irq(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

extern "C" void remove_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc && irq_settings_is_per_cpu_devid(desc))
		__free_percpu_irq(irq, act->percpu_dev_id);
}

extern "C" int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags,
			   const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (irqflags & (IRQRF_SHARED | IRQRF_COND_SUSPEND | IRQRF_IRQPOLL))
		return -EINVAL;
	if (!(irqflags & IRQRF_PERCPU))
		return -EINVAL;
	if (!handler)
		return -EINVAL;

	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (irq_settings_can_autoenable(desc) && !(irqflags & IRQRF_NO_AUTOEN)) ||
	    !irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)) ||
	    !irq_supports_nmi(desc))
		return -EINVAL;

	struct irqaction proto = {};
	proto.handler = handler;
	proto.flags = static_cast<unsigned int>(irqflags) | IRQRF_NO_THREAD | IRQRF_NOBALANCING;
	proto.name = name;
	proto.dev_id = dev_id;
	int retval = install_new_action(irq, desc, proto);
	if (retval)
		return retval;

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	retval = irq_nmi_setup(desc);
	if (retval) {
		__cleanup_nmi(irq, desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return -EINVAL;
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

extern "C" const void *free_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	(void)dev_id;
	if (!desc || WARN_ON(!(desc->istate & IRQS_NMI)))
		return nullptr;
	if (WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;

	if (WARN_ON(desc->depth == 0))
		disable_nmi_nosync(irq);

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	irq_nmi_teardown(desc);
	const void *devname = __cleanup_nmi(irq, desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return devname;
}

extern "C" int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name,
				  void __percpu *dev_id)
{
	if (!handler)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_can_request(desc) || !irq_settings_is_per_cpu_devid(desc) ||
	    irq_settings_can_autoenable(desc) || !irq_supports_nmi(desc))
		return -EINVAL;
	if (desc->istate & IRQS_NMI)
		return -EINVAL;

	struct irqaction proto = {};
	proto.handler = handler;
	proto.flags = IRQRF_PERCPU | IRQRF_NO_SUSPEND | IRQRF_NO_THREAD | IRQRF_NOBALANCING;
	proto.name = name;
	proto.percpu_dev_id = dev_id;
	int retval = install_new_action(irq, desc, proto);
	if (retval)
		return retval;

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

extern "C" int prepare_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	int ret = 0;

	WARN_ON(preemptible());

	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return -EINVAL;

	if (WARN(!(desc->istate & IRQS_NMI), "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n",
		 irq)) {
		ret = -EINVAL;
		goto out;
	}
	ret = irq_nmi_setup(desc);
	if (ret) {
		pr_err("genirq: Failed to setup NMI delivery: irq %u\n", irq);
		goto out;
	}
out:
	irq_put_desc_unlock(desc, flags);
	return ret;
}

extern "C" void teardown_percpu_nmi(unsigned int irq)
{
	unsigned long flags;

	WARN_ON(preemptible());

	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	if (!WARN_ON(!(desc->istate & IRQS_NMI)))
		irq_nmi_teardown(desc);
	irq_put_desc_unlock(desc, flags);
}

extern "C" void free_percpu_nmi(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	if (WARN_ON(!(desc->istate & IRQS_NMI)))
		return;
	kfree(__free_percpu_irq(irq, dev_id));
}

/* Disabling and enabling. */

extern "C" void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

namespace {

int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

} // namespace

extern "C" void disable_irq_nosync(unsigned int irq)
{
	__disable_irq_nosync(irq);
}

extern "C" void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

extern "C" bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

extern "C" void disable_nmi_nosync(unsigned int irq)
{
	disable_irq_nosync(irq);
}

extern "C" void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(1, "Unbalanced enable for IRQ %d\n", desc->irq_data.irq);
		break;
	case 1:
		if (desc->istate & IRQS_SUSPENDED)
			goto err_out;
		/* Enabled by a driver: never auto-probed again. */
		irq_settings_set(desc, IRQ_NOPROBE);
		irq_startup(desc, IRQ_RESEND, IRQ_START_FORCE);
		break;
	default:
		desc->depth--;
	}
}

extern "C" void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if (WARN(!desc->irq_data.chip, "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void enable_nmi(unsigned int irq)
{
	enable_irq(irq);
}

/* Waiting for the line's handlers. */

void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	struct irq_data *irqd = irq_desc_get_irq_data(desc);
	bool inprogress;

	do {
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();

		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(&desc->irq_data);
		if (!inprogress && sync_chip) {
			/* The controller may still be delivering it. */
			__irq_get_irqchip_state(irqd, IRQCHIP_STATE_ACTIVE, &inprogress);
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

extern "C" bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc, false);
		return !atomic_read(&desc->threads_active);
	}
	return true;
}

extern "C" void __synchronize_irq(struct irq_desc *desc)
{
	__synchronize_hardirq(desc, true);
	/* The threads of the line finish their runs. */
	wait_event(desc->wait_for_threads, !atomic_read(&desc->threads_active));
}

extern "C" void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc)
		__synchronize_irq(desc);
}

extern "C" void wake_threads_waitq(struct irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up(&desc->wait_for_threads);
}

extern "C" void irq_set_thread_affinity(struct irq_desc *desc)
{
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->thread)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
		if (action->secondary && action->secondary->thread)
			set_bit(IRQTF_AFFINITY, &action->secondary->thread_flags);
	}
}

extern "C" void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;

	raw_spin_lock_irqsave_guard guard(&desc->lock);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
}

/* Wake-up sources. */

extern "C" int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc)
		return -EINVAL;
	if (desc->istate & IRQS_NMI) {
		ret = -EINVAL;
		goto out_unlock;
	}
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set_bits(desc, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_clr_bits(desc, IRQD_WAKEUP_STATE);
		}
	}
out_unlock:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

/* Trigger type. */

extern "C" int __irq_set_trigger(struct irq_desc *desc, unsigned long flags)
{
	const struct irq_chip *chip = desc->irq_data.chip;
	bool unmask = false;

	if (!chip || !chip->irq_set_type)
		return 0;

	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(&desc->irq_data))
			mask_irq(desc);
		if (!irqd_irq_disabled(&desc->irq_data))
			unmask = true;
	}

	flags &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->irq_set_type(&desc->irq_data, static_cast<unsigned int>(flags));

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irqd_clr_bits(desc, IRQD_TRIGGER_MASK);
		irqd_set_bits(desc, static_cast<unsigned int>(flags));
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(&desc->irq_data);
		irq_settings_set_trigger_mask(desc, static_cast<unsigned int>(flags));
		irqd_clr_bits(desc, IRQD_LEVEL);
		irq_settings_clr(desc, IRQ_LEVEL);
		if (flags & IRQ_TYPE_LEVEL_MASK) {
			irq_settings_set(desc, IRQ_LEVEL);
			irqd_set_bits(desc, IRQD_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags,
		       desc->irq_data.irq, reinterpret_cast<void *>(chip->irq_set_type));
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

/* Affinity. */

extern "C" bool irq_can_set_affinity(unsigned int irq)
{
	return irq_can_set_affinity_desc(irq_to_desc(irq));
}

extern "C" int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	const struct irq_chip *chip = data->chip;
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	/* CALL SITE: the managed-interrupt housekeeping mask (housekeeping_enabled(
	 * HK_TYPE_MANAGED_IRQ)) once CPU isolation exists; none is set up before. */
	{
		raw_spin_lock_guard guard(&mask_lock);
		cpumask_and(&set_affinity_mask, mask, cpu_online_mask);
		if (!force && !cpumask_empty(&set_affinity_mask))
			ret = chip->irq_set_affinity(data, &set_affinity_mask, force);
		else if (force)
			ret = chip->irq_set_affinity(data, mask, force);
		else
			ret = -EINVAL;
	}

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(irq_data_get_effective_affinity_mask(data)))
			pr_warn_once("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n",
				     chip->name, data->irq);
		irq_set_thread_affinity(desc);
		ret = 0;
	}
	return ret;
}

namespace {

int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	const struct irq_chip *chip = data->chip;
	struct irq_desc *desc = irq_data_to_desc(data);
	int ret = 0;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	if (!irqd_is_activated(data) && irqd_affinity_on_activate(data)) {
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		cpumask_copy(irq_data_get_effective_affinity_mask(data), mask);
		irqd_set(data, IRQD_AFFINITY_SET);
		return 0;
	}
	if (!irqd_is_setaffinity_pending(data))
		ret = irq_do_set_affinity(data, mask, force);

	if (desc->affinity_notify) {
		kref_get(&desc->affinity_notify->kref);
		/* Already queued: that notification carries its own reference. */
		if (!schedule_work(&desc->affinity_notify->work))
			kref_put(&desc->affinity_notify->kref, desc->affinity_notify->release);
	}
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

} // namespace

extern "C" void irq_affinity_notify(struct work_struct *work)
{
	struct irq_affinity_notify *notify = container_of(work, struct irq_affinity_notify, work);
	struct irq_desc *desc = irq_to_desc(notify->irq);
	struct cpumask cpumask;

	if (desc) {
		{
			raw_spin_lock_irqsave_guard guard(&desc->lock);
			cpumask_copy(&cpumask, &desc->irq_common_data.affinity);
		}
		notify->notify(notify, &cpumask);
	}
	kref_put(&notify->kref, notify->release);
}

namespace {

int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave_guard guard(&desc->lock);
	return irq_set_affinity_locked(irq_desc_get_irq_data(desc), mask, force);
}

} // namespace

extern "C" int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}

extern "C" int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}

extern "C" bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return irq_can_set_affinity_desc(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

extern "C" int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m && setaffinity)
		__irq_set_affinity(irq, m, false);
	return 0;
}

extern "C" int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	int ret = 0;

	if (!desc)
		return -EINVAL;

	/* Only a line that is shut down may change what it is. */
	if (irqd_is_started(&desc->irq_data) || irqd_affinity_is_managed(&desc->irq_data)) {
		ret = -EBUSY;
		goto out_unlock;
	}
	{
		bool activated = irqd_is_activated(&desc->irq_data);
		if (activated)
			irq_domain_deactivate_irq(&desc->irq_data);
		if (affinity->is_managed) {
			irqd_set(&desc->irq_data, IRQD_AFFINITY_MANAGED);
			irqd_set(&desc->irq_data, IRQD_MANAGED_SHUTDOWN);
		}
		cpumask_copy(&desc->irq_common_data.affinity, &affinity->mask);
		if (activated)
			irq_domain_activate_irq(&desc->irq_data, false);
	}
out_unlock:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

extern "C" int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irq_affinity_notify *old_notify;

	if (!desc || (desc->istate & IRQS_NMI))
		return -EINVAL;

	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify);
	}

	{
		raw_spin_lock_irqsave_guard guard(&desc->lock);
		old_notify = desc->affinity_notify;
		desc->affinity_notify = notify;
	}

	if (old_notify) {
		/* A notification still queued held a reference of its own. */
		if (cancel_work_sync(&old_notify->work))
			kref_put(&old_notify->kref, old_notify->release);
		kref_put(&old_notify->kref, old_notify->release);
	}
	return 0;
}

extern "C" int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int ret = -ENOSYS;

	if (!desc)
		return -EINVAL;
	for (struct irq_data *data = irq_desc_get_irq_data(desc); data; data = data->parent_data) {
		const struct irq_chip *chip = data->chip;
		if (chip && chip->irq_set_vcpu_affinity) {
			ret = chip->irq_set_vcpu_affinity(data, vcpu_info);
			break;
		}
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

extern "C" int irq_setup_affinity(struct irq_desc *desc)
{
	if (!desc || !irq_can_set_affinity_desc(desc))
		return 0;

	raw_spin_lock_guard guard(&setup_affinity_lock);
	struct irq_data *d = &desc->irq_data;
	const struct cpumask *set = &irq_default_affinity;

	if (irqd_affinity_is_managed(d) || irqd_affinity_was_set(d)) {
		if (cpumask_intersects(&desc->irq_common_data.affinity, cpu_online_mask))
			set = &desc->irq_common_data.affinity;
		else
			irqd_clear(d, IRQD_AFFINITY_SET);
	}
	cpumask_and(&setup_affinity_mask, cpu_online_mask, set);
	if (cpumask_empty(&setup_affinity_mask))
		cpumask_copy(&setup_affinity_mask, cpu_online_mask);
	return irq_do_set_affinity(d, &setup_affinity_mask, false);
}

/* Controller state. */

int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	do {
		const struct irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip))
			return -ENODEV;
		if (chip->irq_get_irqchip_state)
			return chip->irq_get_irqchip_state(data, which, state);
		data = data->parent_data;
	} while (data);
	return -EINVAL;
}

extern "C" int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	int err = __irq_get_irqchip_state(irq_desc_get_irq_data(desc), which, state);
	irq_put_desc_busunlock(desc, flags);
	return err;
}

extern "C" int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	int err = -EINVAL;

	if (!desc)
		return -EINVAL;
	for (struct irq_data *data = irq_desc_get_irq_data(desc); data; data = data->parent_data) {
		const struct irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip)) {
			err = -ENODEV;
			break;
		}
		if (chip->irq_set_irqchip_state) {
			err = chip->irq_set_irqchip_state(data, which, val);
			break;
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}

/* Per-CPU-device lines, on the calling CPU. */

extern "C" void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;

	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);
	if (type != IRQ_TYPE_NONE) {
		int ret = __irq_set_trigger(desc, type);
		if (ret) {
			WARN(1, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

extern "C" void enable_percpu_nmi(unsigned int irq, unsigned int type)
{
	enable_percpu_irq(irq, type);
}

extern "C" void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	irq_percpu_disable(desc, cpu);
	irq_put_desc_unlock(desc, flags);
}

extern "C" void disable_percpu_nmi(unsigned int irq)
{
	disable_percpu_irq(irq);
}

extern "C" bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return false;
	bool is_enabled = cpumask_test_cpu(static_cast<int>(cpu), desc->percpu_enabled);
	irq_put_desc_unlock(desc, flags);
	return is_enabled;
}

/* Status queries. */

extern "C" bool irq_has_action(unsigned int irq)
{
	rcu_read_lock();
	bool res = irq_desc_has_action(irq_to_desc(irq));
	rcu_read_unlock();
	return res;
}

extern "C" bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc(irq);
	bool res = desc && (desc->status_use_accessors & bitmask);
	rcu_read_unlock();
	return res;
}
