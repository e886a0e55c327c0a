/*
 * Interrupt lines as the controller drivers see them: the per-level view of
 * a line (irq_data), the state shared by all levels (irq_common_data), the
 * controller's method table (irq_chip), the bits of the settings and state
 * words, and the flow handlers and chip-state operations that drive a line.
 *
 * A line is reached through its descriptor (vorix/irqdesc.h); every field
 * below is guarded by that descriptor's lock unless it says otherwise.
 */
#pragma once

#include <vorix/bitops.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/irqreturn.h>
#include <vorix/types.h>

struct irq_desc;
struct irq_domain;
struct irq_chip;
struct msi_desc;
struct msi_msg;
struct seq_file;
struct module;

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

/* Trigger types: the low nibble of the settings word, of the state word and
 * of a request's flags; the settings word keeps the other bits here too. */
enum : unsigned int {
	IRQ_TYPE_NONE = 0x0,
	IRQ_TYPE_EDGE_RISING = 0x1,
	IRQ_TYPE_EDGE_FALLING = 0x2,
	IRQ_TYPE_EDGE_BOTH = IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING,
	IRQ_TYPE_LEVEL_HIGH = 0x4,
	IRQ_TYPE_LEVEL_LOW = 0x8,
	IRQ_TYPE_LEVEL_MASK = IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH,
	IRQ_TYPE_SENSE_MASK = 0xf,
	IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK,
	IRQ_TYPE_PROBE = 0x10,

	/* The rest of a descriptor's settings word (status_use_accessors). */
	IRQ_LEVEL = 1u << 8,
	IRQ_PER_CPU = 1u << 9,
	IRQ_NOPROBE = 1u << 10,
	IRQ_NOREQUEST = 1u << 11,
	IRQ_NOAUTOEN = 1u << 12,
	IRQ_NO_BALANCING = 1u << 13,
	IRQ_MOVE_PCNTXT = 1u << 14,
	IRQ_NESTED_THREAD = 1u << 15,
	IRQ_NOTHREAD = 1u << 16,
	IRQ_PER_CPU_DEVID = 1u << 17,
	IRQ_IS_POLLED = 1u << 18,
	IRQ_DISABLE_UNLAZY = 1u << 19,
	IRQ_HIDDEN = 1u << 20,
	IRQ_NO_DEBUG = 1u << 21,
};

/* The settings bits that may change after start-up. */
constexpr unsigned int _IRQF_MODIFY_MASK =
	IRQ_TYPE_SENSE_MASK | IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOAUTOEN | IRQ_MOVE_PCNTXT |
	IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_NESTED_THREAD | IRQ_NOTHREAD | IRQ_PER_CPU_DEVID |
	IRQ_IS_POLLED | IRQ_DISABLE_UNLAZY | IRQ_HIDDEN | IRQ_PER_CPU;
static_assert(_IRQF_MODIFY_MASK == 0x1fff0f);
constexpr unsigned int _IRQ_DEFAULT_INIT_FLAGS = 0;

/* State word (irq_common_data.state_use_accessors). */
enum : unsigned int {
	IRQD_TRIGGER_MASK = 0xf,
	IRQD_SETAFFINITY_PENDING = 1u << 8,
	IRQD_ACTIVATED = 1u << 9,
	IRQD_NO_BALANCING = 1u << 10,
	IRQD_PER_CPU = 1u << 11,
	IRQD_AFFINITY_SET = 1u << 12,
	IRQD_LEVEL = 1u << 13,
	IRQD_WAKEUP_STATE = 1u << 14,
	IRQD_MOVE_PCNTXT = 1u << 15,
	IRQD_IRQ_DISABLED = 1u << 16,
	IRQD_IRQ_MASKED = 1u << 17,
	IRQD_IRQ_INPROGRESS = 1u << 18,
	IRQD_WAKEUP_ARMED = 1u << 19,
	IRQD_FORWARDED_TO_VCPU = 1u << 20,
	IRQD_AFFINITY_MANAGED = 1u << 21,
	IRQD_IRQ_STARTED = 1u << 22,
	IRQD_MANAGED_SHUTDOWN = 1u << 23,
	IRQD_SINGLE_TARGET = 1u << 24,
	IRQD_DEFAULT_TRIGGER_SET = 1u << 25,
	IRQD_CAN_RESERVE = 1u << 26,
	IRQD_HANDLE_ENFORCE_IRQCTX = 1u << 27,
	IRQD_AFFINITY_ON_ACTIVATE = 1u << 28,
	IRQD_IRQ_ENABLED_ON_SUSPEND = 1u << 29,
	IRQD_RESEND_WHEN_IN_PROGRESS = 1u << 30,
};

/* Controller flags (irq_chip.flags). */
enum : unsigned long {
	IRQCHIP_SET_TYPE_MASKED = 1ul << 0,
	IRQCHIP_EOI_IF_HANDLED = 1ul << 1,
	IRQCHIP_MASK_ON_SUSPEND = 1ul << 2,
	IRQCHIP_ONOFFLINE_ENABLED = 1ul << 3,
	IRQCHIP_SKIP_SET_WAKE = 1ul << 4,
	IRQCHIP_ONESHOT_SAFE = 1ul << 5,
	IRQCHIP_EOI_THREADED = 1ul << 6,
	IRQCHIP_SUPPORTS_LEVEL_MSI = 1ul << 7,
	IRQCHIP_SUPPORTS_NMI = 1ul << 8,
	IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND = 1ul << 9,
	IRQCHIP_AFFINITY_PRE_STARTUP = 1ul << 10,
	IRQCHIP_IMMUTABLE = 1ul << 11,
};

/* Results of a controller's irq_set_type and irq_set_affinity. */
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY = 1,
	IRQ_SET_MASK_OK_DONE = 2,
};

enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE = 1,
	IRQCHIP_STATE_MASKED = 2,
	IRQCHIP_STATE_LINE_LEVEL = 3,
};

/* What every level of a domain hierarchy shares about a line. */
struct irq_common_data {
	unsigned int state_use_accessors; /* IRQD_* */
	void *handler_data;               /* for the flow handler */
	struct msi_desc *msi_desc;
	struct cpumask affinity;           /* CPUs the line may go to */
	struct cpumask effective_affinity; /* CPUs the controller was set to */
	unsigned int ipi_offset;
};

/* A line as one level of its controller hierarchy sees it. */
struct irq_data {
	u32 mask; /* precomputed controller register bit */
	unsigned int irq;
	unsigned long hwirq; /* number within its domain */
	struct irq_common_data *common;
	const struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data; /* next level towards the root, or null */
	void *chip_data;
};

/* A controller's methods; every one is optional and tested before the
 * call. Each takes the irq_data of its own level. */
struct irq_chip {
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	unsigned long flags; /* IRQCHIP_* */
};

/* State-word accessors. */
static inline unsigned int irqd_get(const struct irq_data *d) { return d->common->state_use_accessors; }
static inline void irqd_set(struct irq_data *d, unsigned int bits) { d->common->state_use_accessors |= bits; }
static inline void irqd_clear(struct irq_data *d, unsigned int bits) { d->common->state_use_accessors &= ~bits; }

static inline bool irqd_is_setaffinity_pending(const struct irq_data *d) { return irqd_get(d) & IRQD_SETAFFINITY_PENDING; }
static inline bool irqd_is_per_cpu(const struct irq_data *d) { return irqd_get(d) & IRQD_PER_CPU; }
static inline bool irqd_can_balance(const struct irq_data *d) { return !(irqd_get(d) & (IRQD_PER_CPU | IRQD_NO_BALANCING)); }
static inline bool irqd_affinity_was_set(const struct irq_data *d) { return irqd_get(d) & IRQD_AFFINITY_SET; }
static inline unsigned int irqd_get_trigger_type(const struct irq_data *d) { return irqd_get(d) & IRQD_TRIGGER_MASK; }
static inline bool irqd_is_level_type(const struct irq_data *d) { return irqd_get(d) & IRQD_LEVEL; }
static inline bool irqd_is_wakeup_set(const struct irq_data *d) { return irqd_get(d) & IRQD_WAKEUP_STATE; }
static inline bool irqd_irq_disabled(const struct irq_data *d) { return irqd_get(d) & IRQD_IRQ_DISABLED; }
static inline bool irqd_irq_masked(const struct irq_data *d) { return irqd_get(d) & IRQD_IRQ_MASKED; }
static inline bool irqd_irq_inprogress(const struct irq_data *d) { return irqd_get(d) & IRQD_IRQ_INPROGRESS; }
static inline bool irqd_is_wakeup_armed(const struct irq_data *d) { return irqd_get(d) & IRQD_WAKEUP_ARMED; }
static inline bool irqd_affinity_is_managed(const struct irq_data *d) { return irqd_get(d) & IRQD_AFFINITY_MANAGED; }
static inline bool irqd_is_activated(const struct irq_data *d) { return irqd_get(d) & IRQD_ACTIVATED; }
static inline bool irqd_is_started(const struct irq_data *d) { return irqd_get(d) & IRQD_IRQ_STARTED; }
static inline bool irqd_is_managed_and_shutdown(const struct irq_data *d) { return irqd_get(d) & IRQD_MANAGED_SHUTDOWN; }
static inline bool irqd_trigger_type_was_set(const struct irq_data *d) { return irqd_get(d) & IRQD_DEFAULT_TRIGGER_SET; }
static inline bool irqd_is_handle_enforce_irqctx(const struct irq_data *d) { return irqd_get(d) & IRQD_HANDLE_ENFORCE_IRQCTX; }
static inline bool irqd_affinity_on_activate(const struct irq_data *d) { return irqd_get(d) & IRQD_AFFINITY_ON_ACTIVATE; }
static inline bool irqd_needs_resend_when_in_progress(const struct irq_data *d) { return irqd_get(d) & IRQD_RESEND_WHEN_IN_PROGRESS; }

/* Records a trigger type without programming the controller. */
static inline void irqd_set_trigger_type(struct irq_data *d, unsigned int type)
{
	d->common->state_use_accessors &= ~IRQD_TRIGGER_MASK;
	d->common->state_use_accessors |= type & IRQD_TRIGGER_MASK;
	d->common->state_use_accessors |= IRQD_DEFAULT_TRIGGER_SET;
}

static inline unsigned long irqd_to_hwirq(const struct irq_data *d) { return d->hwirq; }
static inline void *irq_data_get_irq_chip_data(const struct irq_data *d) { return d->chip_data; }
static inline void *irq_data_get_irq_handler_data(const struct irq_data *d) { return d->common->handler_data; }
static inline struct cpumask *irq_data_get_affinity_mask(struct irq_data *d) { return &d->common->affinity; }
static inline struct cpumask *irq_data_get_effective_affinity_mask(struct irq_data *d)
{
	return &d->common->effective_affinity;
}

/* The placeholder controllers: none (every line without a chip) and one
 * that needs no controller work. */
EXTERN_C const struct irq_chip no_irq_chip;
EXTERN_C const struct irq_chip dummy_irq_chip;

/* Flow handlers, called with local interrupts disabled. */
EXTERN_C void handle_level_irq(struct irq_desc *desc);
EXTERN_C void handle_edge_irq(struct irq_desc *desc);
EXTERN_C void handle_fasteoi_irq(struct irq_desc *desc);
EXTERN_C void handle_simple_irq(struct irq_desc *desc);
EXTERN_C void handle_untracked_irq(struct irq_desc *desc);
EXTERN_C void handle_percpu_irq(struct irq_desc *desc);
EXTERN_C void handle_percpu_devid_irq(struct irq_desc *desc);
EXTERN_C void handle_fasteoi_nmi(struct irq_desc *desc);
EXTERN_C void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
EXTERN_C void handle_bad_irq(struct irq_desc *desc);
EXTERN_C void handle_nested_irq(unsigned int irq);

/* Setters: 0, or -EINVAL for a number without descriptor. */
EXTERN_C int irq_set_chip(unsigned int irq, const struct irq_chip *chip);
EXTERN_C int irq_set_handler_data(unsigned int irq, void *data);
EXTERN_C int irq_set_chip_data(unsigned int irq, void *data);
EXTERN_C int irq_set_irq_type(unsigned int irq, unsigned int type);
EXTERN_C int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
EXTERN_C int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
EXTERN_C struct irq_data *irq_get_irq_data(unsigned int irq);
EXTERN_C void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained,
				const char *name);
EXTERN_C void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
EXTERN_C void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip,
					    irq_flow_handler_t handle, const char *name);
EXTERN_C void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);

static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
static inline void irq_set_chained_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 1, nullptr);
}
static inline void irq_set_chip_and_handler(unsigned int irq, const struct irq_chip *chip,
					    irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
static inline void irq_set_status_flags(unsigned int irq, unsigned long set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr) { irq_modify_status(irq, clr, 0); }
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_probe(unsigned int irq) { irq_modify_status(irq, IRQ_NOPROBE, 0); }

/* Turning a line into a per-CPU-device interrupt (one cookie per CPU). */
[[nodiscard]] EXTERN_C int irq_set_percpu_devid(unsigned int irq);
[[nodiscard]] EXTERN_C int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
EXTERN_C int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

/* Forwarding a chip operation to the parent level of a hierarchy. */
EXTERN_C void irq_chip_enable_parent(struct irq_data *data);
EXTERN_C void irq_chip_disable_parent(struct irq_data *data);
EXTERN_C void irq_chip_ack_parent(struct irq_data *data);
EXTERN_C void irq_chip_mask_parent(struct irq_data *data);
EXTERN_C void irq_chip_mask_ack_parent(struct irq_data *data);
EXTERN_C void irq_chip_unmask_parent(struct irq_data *data);
EXTERN_C void irq_chip_eoi_parent(struct irq_data *data);
EXTERN_C int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
EXTERN_C int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
EXTERN_C int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
EXTERN_C int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
EXTERN_C int irq_chip_request_resources_parent(struct irq_data *data);
EXTERN_C void irq_chip_release_resources_parent(struct irq_data *data);
EXTERN_C int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
EXTERN_C int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
EXTERN_C int irq_chip_retrigger_hierarchy(struct irq_data *data);
EXTERN_C int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
EXTERN_C int irq_chip_pm_get(struct irq_data *data);
EXTERN_C int irq_chip_pm_put(struct irq_data *data);

/* Platform hooks of the interrupt start-up. */
EXTERN_C int arch_probe_nr_irqs(void);
EXTERN_C int arch_early_irq_init(void);
EXTERN_C unsigned int arch_dynirq_lower_bound(unsigned int from);

/* The architecture's interrupt start-up and its counters. */
EXTERN_C void init_IRQ(void);
EXTERN_C void arch_init_irq(void);
EXTERN_C void ack_bad_irq(unsigned int irq);
