/*
 * Helpers shared by the interrupt core's own files: the internal state
 * word, the settings word and the descriptor defaults.
 */
#pragma once

#include <vorix/irqdesc.h>
#include <vorix/irqdomain.h>
#include <vorix/irqreturn.h>
#include <vorix/kernel_stat.h>
#include <vorix/percpu.h>

struct timer_list;

#define istate core_internal_state__do_not_mess_with_it

/* Spurious detection can be switched off for the whole system. */
EXTERN_C bool noirqdebug;
/* Misrouted-interrupt recovery: 0 none, 1 "irqfixup", 2 "irqpoll". */
EXTERN_C int irqfixup;
/* The CPU running the current poll of lines. */
EXTERN_C int irq_poll_cpu;

/* Spurious-interrupt accounting after the actions of one interrupt ran. */
EXTERN_C void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
/* Whether note_interrupt has anything to do: a handled event on a line
 * with no unclaimed events counted, without misrouting recovery, changes
 * nothing. Tested inline on the hard-interrupt path. */
static inline bool note_interrupt_needed(const struct irq_desc *desc, irqreturn_t action_ret)
{
	return action_ret != IRQ_HANDLED || desc->irqs_unhandled || irqfixup;
}
EXTERN_C bool try_one_irq(struct irq_desc *desc, bool force);
EXTERN_C void poll_spurious_irqs(struct timer_list *unused);
EXTERN_C void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret);

/* Settings word. */
static inline unsigned int irq_settings_get_trigger_mask(const struct irq_desc *desc)
{
	return desc->status_use_accessors & IRQ_TYPE_SENSE_MASK;
}
static inline void irq_settings_set_trigger_mask(struct irq_desc *desc, unsigned int mask)
{
	desc->status_use_accessors &= ~IRQ_TYPE_SENSE_MASK;
	desc->status_use_accessors |= mask & IRQ_TYPE_SENSE_MASK;
}
static inline void irq_settings_set(struct irq_desc *desc, unsigned int bits) { desc->status_use_accessors |= bits; }
static inline void irq_settings_clr(struct irq_desc *desc, unsigned int bits) { desc->status_use_accessors &= ~bits; }
static inline bool irq_settings_has(const struct irq_desc *desc, unsigned int bits)
{
	return desc->status_use_accessors & bits;
}
static inline bool irq_settings_is_level(const struct irq_desc *desc) { return irq_settings_has(desc, IRQ_LEVEL); }
static inline bool irq_settings_is_per_cpu(const struct irq_desc *desc) { return irq_settings_has(desc, IRQ_PER_CPU); }
static inline bool irq_settings_can_request(const struct irq_desc *desc) { return !irq_settings_has(desc, IRQ_NOREQUEST); }
static inline bool irq_settings_can_autoenable(const struct irq_desc *desc) { return !irq_settings_has(desc, IRQ_NOAUTOEN); }
static inline bool irq_settings_can_thread(const struct irq_desc *desc) { return !irq_settings_has(desc, IRQ_NOTHREAD); }
static inline bool irq_settings_is_nested_thread(const struct irq_desc *desc) { return irq_settings_has(desc, IRQ_NESTED_THREAD); }
static inline bool irq_settings_disable_unlazy(const struct irq_desc *desc) { return irq_settings_has(desc, IRQ_DISABLE_UNLAZY); }
static inline bool irq_settings_no_debug(const struct irq_desc *desc) { return irq_settings_has(desc, IRQ_NO_DEBUG); }

/* State word of the descriptor's own level. */
static inline void irqd_set_bits(struct irq_desc *desc, unsigned int bits) { desc->irq_common_data.state_use_accessors |= bits; }
static inline void irqd_clr_bits(struct irq_desc *desc, unsigned int bits) { desc->irq_common_data.state_use_accessors &= ~bits; }
static inline bool irqd_has(const struct irq_desc *desc, unsigned int bits)
{
	return desc->irq_common_data.state_use_accessors & bits;
}

/* Counting one event: the CPU's line counter and interrupt sum, and the
 * total (the per-CPU flows leave the total alone). Inline: every flow
 * handler counts every event. */
static inline void __kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	__this_cpu_inc(*desc->kstat_irqs);
	__this_cpu_inc(kstat.irqs_sum);
}

static inline void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	__kstat_incr_irqs_this_cpu(desc);
	desc->tot_count++;
}

/* Resets a descriptor to its defaults; the caller holds its lock where it
 * is live. */
void desc_set_defaults(unsigned int irq, struct irq_desc *desc);
/* Enters the descriptor into the set of allocated numbers. */
void irq_insert_desc(unsigned int irq, struct irq_desc *desc);

/* The controller bus lock around descriptor operations. */
static inline void chip_bus_lock(struct irq_desc *desc)
{
	if (desc->irq_data.chip && desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}
static inline void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->irq_data.chip && desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained,
			  const char *name);
bool irq_may_run(struct irq_desc *desc) REQUIRES(&desc->lock);
void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip);
int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);

/* The report of a line's descriptor, shared by handle_bad_irq and the
 * placeholder chip's acknowledge. */
void print_irq_desc(unsigned int irq, struct irq_desc *desc);
