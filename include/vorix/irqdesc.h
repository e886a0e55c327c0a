/*
 * Interrupt descriptors: one per interrupt number, in a fixed table of
 * NR_IRQS entries. A descriptor holds the line's flow handler, its installed
 * actions, its disable depth and statistics, and the irq_data handed to the
 * controller.
 *
 * Locking: `lock` (a raw spinlock, always taken with interrupts disabled)
 * guards every field of the descriptor and of its irq_data and
 * irq_common_data; `request_mutex` serialises installing and removing
 * actions and is taken before the controller's bus lock, which comes before
 * `lock`. The hard-interrupt path walks `action` without a lock: actions are
 * unlinked under `lock` and freed only after the line is synchronised.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/interrupt.h>
#include <vorix/irq.h>
#include <vorix/kernel.h>
#include <vorix/mutex.h>
#include <vorix/percpu-defs.h>
#include <vorix/spinlock.h>
#include <vorix/thread_safety.h>
#include <vorix/wait.h>

struct irq_affinity_notify;
struct proc_dir_entry;

#define NR_IRQS 256

/* The internal state word (core_internal_state__do_not_mess_with_it). */
enum : unsigned int {
	IRQS_AUTODETECT = 0x00000001,
	IRQS_SPURIOUS_DISABLED = 0x00000002,
	IRQS_POLL_INPROGRESS = 0x00000008,
	IRQS_ONESHOT = 0x00000020,
	IRQS_REPLAY = 0x00000040,
	IRQS_WAITING = 0x00000080,
	IRQS_PENDING = 0x00000200,
	IRQS_SUSPENDED = 0x00000800,
	IRQS_TIMINGS = 0x00001000,
	IRQS_NMI = 0x00002000,
	IRQS_SYSFS = 0x00004000,
};

struct irq_desc {
	struct irq_common_data irq_common_data; /* first: a pointer to it is one to the descriptor */
	struct irq_data irq_data;
	unsigned int __percpu *kstat_irqs; /* events per CPU */
	irq_flow_handler_t handle_irq;
	struct irqaction *action; /* installed actions, in installation order */
	unsigned int status_use_accessors; /* settings, IRQ_* */
	unsigned int core_internal_state__do_not_mess_with_it; /* IRQS_* */
	unsigned int depth;      /* nested disables; 0 is enabled */
	unsigned int wake_depth; /* nested wake enables */
	unsigned int tot_count;  /* events on all CPUs; read without the lock */
	unsigned int irq_count;  /* spurious-detection statistics */
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled; /* per-CPU-device lines only; atomic bit ops */
	const struct cpumask *percpu_affinity;
	const struct cpumask *affinity_hint;
	struct irq_affinity_notify *affinity_notify;
	unsigned long threads_oneshot; /* one-shot threads woken and not finished */
	atomic_t threads_active;       /* woken thread handlers not finished */
	wait_queue_head_t wait_for_threads;
	struct proc_dir_entry *dir;
	struct mutex request_mutex;
	int parent_irq;
	struct module *owner;
	const char *name; /* of the flow handler */
};

EXTERN_C struct irq_desc irq_desc[NR_IRQS];
EXTERN_C int nr_irqs;
EXTERN_C struct cpumask irq_default_affinity;

static inline struct irq_desc *irq_to_desc(unsigned int irq)
{
	return irq < NR_IRQS ? &irq_desc[irq] : nullptr;
}

static inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, struct irq_desc, irq_common_data);
}

static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc) { return &desc->irq_data; }
static inline const struct irq_chip *irq_desc_get_chip(struct irq_desc *desc) { return desc->irq_data.chip; }
static inline void *irq_desc_get_chip_data(struct irq_desc *desc) { return desc->irq_data.chip_data; }
static inline void *irq_desc_get_handler_data(struct irq_desc *desc)
{
	return desc->irq_common_data.handler_data;
}
static inline unsigned int irq_desc_get_irq(struct irq_desc *desc) { return desc->irq_data.irq; }

static inline bool irq_desc_has_action(const struct irq_desc *desc) { return desc && desc->action; }

static inline const struct irq_chip *irq_get_chip(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? desc->irq_data.chip : nullptr;
}
static inline void *irq_get_chip_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? desc->irq_data.chip_data : nullptr;
}
static inline void *irq_get_handler_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? desc->irq_common_data.handler_data : nullptr;
}
static inline unsigned int irq_get_trigger_type(unsigned int irq)
{
	struct irq_data *d = irq_to_desc(irq) ? &irq_to_desc(irq)->irq_data : nullptr;
	return d ? irqd_get_trigger_type(d) : 0;
}

static inline bool irq_settings_is_per_cpu_devid(const struct irq_desc *desc)
{
	return desc->status_use_accessors & IRQ_PER_CPU_DEVID;
}

/* Descriptor lookup with its lock (and optionally the controller's bus
 * lock) taken: check 1 refuses per-CPU-device lines, 3 accepts only them. */
enum {
	_IRQ_DESC_CHECK = 1 << 0,
	_IRQ_DESC_PERCPU = 1 << 1,
	IRQ_GET_DESC_CHECK_GLOBAL = _IRQ_DESC_CHECK,
	IRQ_GET_DESC_CHECK_PERCPU = _IRQ_DESC_CHECK | _IRQ_DESC_PERCPU,
};
EXTERN_C struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus,
					      unsigned int check);
EXTERN_C void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);

static inline struct irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags,
						    unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_busunlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, true);
}
static inline struct irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags,
						 unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline void irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, false);
}

/* Number allocation and start-up. */
EXTERN_C int early_irq_init(void);
[[nodiscard]] EXTERN_C int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node,
					     struct module *owner, const struct cpumask *affinity);
EXTERN_C void irq_free_descs(unsigned int from, unsigned int cnt);
EXTERN_C void irq_mark_irq(unsigned int irq);
EXTERN_C unsigned int irq_get_next_irq(unsigned int offset);

#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs((irq), (from), (cnt), (node), nullptr, nullptr)
#define irq_alloc_desc_at(at, node)           __irq_alloc_descs((int)(at), (at), 1, (node), nullptr, nullptr)
#define irq_alloc_desc_from(from, node)       __irq_alloc_descs(-1, (from), 1, (node), nullptr, nullptr)
#define irq_free_desc(irq)                    irq_free_descs((irq), 1)

/* Statistics. */
EXTERN_C void kstat_incr_irq_this_cpu(unsigned int irq);
EXTERN_C unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
EXTERN_C unsigned int kstat_irqs_usr(unsigned int irq);

/* Handling one event. */
EXTERN_C int generic_handle_irq(unsigned int irq);
EXTERN_C int generic_handle_irq_safe(unsigned int irq);
EXTERN_C int handle_irq_desc(struct irq_desc *desc);
EXTERN_C int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq);
EXTERN_C int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned int hwirq);
EXTERN_C int generic_handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq);
/* Drops the descriptor lock while the actions run and takes it again. */
EXTERN_C irqreturn_t handle_irq_event(struct irq_desc *desc) REQUIRES(&desc->lock);
EXTERN_C irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
EXTERN_C irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc);
EXTERN_C void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);

/* Chip-state operations; callers hold the descriptor lock. */
enum { IRQ_RESEND = true, IRQ_NORESEND = false };
enum { IRQ_START_FORCE = true, IRQ_START_COND = false };
EXTERN_C int irq_startup(struct irq_desc *desc, bool resend, bool force);
EXTERN_C int irq_activate(struct irq_desc *desc);
EXTERN_C int irq_activate_and_startup(struct irq_desc *desc, bool resend);
EXTERN_C void irq_shutdown(struct irq_desc *desc);
EXTERN_C void irq_shutdown_and_deactivate(struct irq_desc *desc);
EXTERN_C void irq_enable(struct irq_desc *desc);
EXTERN_C void irq_disable(struct irq_desc *desc);
EXTERN_C void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
EXTERN_C void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
EXTERN_C void mask_irq(struct irq_desc *desc);
EXTERN_C void unmask_irq(struct irq_desc *desc);
EXTERN_C void unmask_threaded_irq(struct irq_desc *desc);
EXTERN_C int check_irq_resend(struct irq_desc *desc, bool inject);
EXTERN_C bool irq_wait_for_poll(struct irq_desc *desc) REQUIRES(&desc->lock);
EXTERN_C void __irq_disable(struct irq_desc *desc, bool mask);
EXTERN_C void __disable_irq(struct irq_desc *desc);
EXTERN_C void __enable_irq(struct irq_desc *desc);
EXTERN_C int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);
EXTERN_C int irq_setup_affinity(struct irq_desc *desc);
EXTERN_C int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);
EXTERN_C void __synchronize_irq(struct irq_desc *desc);
EXTERN_C void wake_threads_waitq(struct irq_desc *desc);
/* Every thread of the line adopts the line's CPUs on its next run. */
EXTERN_C void irq_set_thread_affinity(struct irq_desc *desc);
