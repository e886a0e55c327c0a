/*
 * The interrupt descriptor table: start-up, number allocation, lookup with
 * the descriptor lock, per-CPU-device lines and statistics.
 *
 * The table is static; which numbers are handed out is recorded in the
 * maple tree sparse_irqs (index = number, value = descriptor), changed only
 * under sparse_irq_lock.
 */
#include <vorix/bitmap.h>
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/kernel_stat.h>
#include <vorix/maple_tree.h>
#include <vorix/percpu.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/smp.h>

#include "internals.h"

extern "C" {

struct irq_desc irq_desc[NR_IRQS];
int nr_irqs = NR_IRQS;
/* Set by "irqaffinity=", else all CPUs at start-up; read without a lock. */
struct cpumask irq_default_affinity;

} // extern "C"

DEFINE_PER_CPU(struct kernel_stat, kstat);

namespace {

constinit DEFINE_MUTEX(sparse_irq_lock);
/* Guarded by sparse_irq_lock for changes; looked up under RCU. */
constinit struct maple_tree sparse_irqs = MTREE_INIT(sparse_irqs, MT_FLAGS_ALLOC_RANGE);

int __init irq_affinity_setup(char *str)
{
	cpumask_clear(&irq_default_affinity);
	bitmap_parselist(str, cpumask_bits(&irq_default_affinity), nr_cpu_ids);
	/* The CPU parsing the list keeps taking interrupts: never empty. */
	cpumask_set_cpu(smp_processor_id(), &irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

void __init init_irq_default_affinity(void)
{
	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);
}

void irq_erase_desc(unsigned int irq)
{
	mtree_erase(&sparse_irqs, irq);
}

} // namespace

void irq_insert_desc(unsigned int irq, struct irq_desc *desc)
{
	MA_STATE(mas, &sparse_irqs, irq, irq);
	/* The number was found free under sparse_irq_lock; a failure here
	 * means the tree could not get a node. */
	mtree_lock(&sparse_irqs);
	int err = mas_store_gfp(&mas, desc, GFP_KERNEL);
	mtree_unlock(&sparse_irqs);
	WARN_ON(err != 0);
}

void desc_set_defaults(unsigned int irq, struct irq_desc *desc)
{
	int cpu;

	desc->irq_common_data.state_use_accessors |= IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED;
	desc->status_use_accessors &= ~_IRQF_MODIFY_MASK;
	desc->status_use_accessors |= _IRQ_DEFAULT_INIT_FLAGS;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->last_unhandled = 0;
	/* A number used again starts the spurious check of thread-only
	 * events afresh, as a new descriptor would. */
	atomic_set(&desc->threads_handled, 0);
	desc->threads_handled_last = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = nullptr;
	if (desc->kstat_irqs)
		for_each_possible_cpu(cpu)
			*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
	cpumask_copy(&desc->irq_common_data.affinity, &irq_default_affinity);
}

extern "C" int __init early_irq_init(void)
{
	init_irq_default_affinity();

	pr_info("NR_IRQS: %d\n", NR_IRQS);

	for (unsigned int i = 0; i < NR_IRQS; i++) {
		struct irq_desc *desc = &irq_desc[i];

		desc->kstat_irqs = alloc_percpu(unsigned int);
		if (!desc->kstat_irqs)
			panic("early_irq_init: no per-CPU counters for IRQ%u", i);
		cpumask_clear(&desc->irq_common_data.affinity);
		cpumask_clear(&desc->irq_common_data.effective_affinity);
		raw_spin_lock_init(&desc->lock);
		__mutex_init(&desc->request_mutex, "&desc[i].request_mutex", nullptr);
		__init_waitqueue_head(&desc->wait_for_threads, "&desc[i].wait_for_threads", nullptr);
		desc_set_defaults(i, desc);
	}
	return arch_early_irq_init();
}

extern "C" int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node,
				 struct module *owner, const struct cpumask *affinity)
{
	unsigned long start;

	(void)node;
	(void)affinity;
	if (!cnt)
		return -EINVAL;

	if (irq >= 0) {
		if (from > static_cast<unsigned int>(irq))
			return -EINVAL;
		from = static_cast<unsigned int>(irq);
	} else {
		from = arch_dynirq_lower_bound(from);
	}

	mutex_guard guard(&sparse_irq_lock);
	{
		MA_STATE(mas, &sparse_irqs, 0, 0);
		mtree_lock(&sparse_irqs);
		int err = mas_empty_area(&mas, from, NR_IRQS, cnt);
		mtree_unlock(&sparse_irqs);
		if (err) {
			if (irq >= 0)
				return -EEXIST;
			return -ENOMEM;
		}
		start = mas.index;
	}
	if (irq >= 0 && start != static_cast<unsigned long>(irq))
		return -EEXIST;
	if (start + cnt > static_cast<unsigned long>(nr_irqs))
		return -ENOMEM;

	for (unsigned int i = 0; i < cnt; i++) {
		irq_desc[start + i].owner = owner;
		irq_insert_desc(start + i, &irq_desc[start + i]);
	}
	return static_cast<int>(start);
}

extern "C" void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= static_cast<unsigned int>(nr_irqs) || from + cnt > static_cast<unsigned int>(nr_irqs))
		return;

	mutex_guard guard(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++) {
		struct irq_desc *desc = irq_to_desc(from + i);
		struct cpumask *percpu_enabled;
		{
			raw_spin_lock_irqsave_guard lock(&desc->lock);
			/* The table is static: a freed number is handed out again, so
			 * nothing of its last user's state may stay behind. */
			desc->irq_common_data.state_use_accessors = 0;
			desc->istate = 0;
			desc->action = nullptr;
			desc->wake_depth = 0;
			desc->threads_oneshot = 0;
			desc->parent_irq = 0;
			desc_set_defaults(from + i, desc);
			/* A freed number may become a per-CPU-device line again. */
			percpu_enabled = desc->percpu_enabled;
			desc->percpu_enabled = nullptr;
			desc->percpu_affinity = nullptr;
		}
		kfree(percpu_enabled);
		irq_erase_desc(from + i);
	}
}

extern "C" void irq_mark_irq(unsigned int irq)
{
	mutex_guard guard(&sparse_irq_lock);
	MA_STATE(mas, &sparse_irqs, irq, irq);
	mtree_lock(&sparse_irqs);
	int err = mas_store_gfp(&mas, irq_to_desc(irq), GFP_KERNEL);
	mtree_unlock(&sparse_irqs);
	WARN_ON(err != 0);
}

extern "C" unsigned int irq_get_next_irq(unsigned int offset)
{
	MA_STATE(mas, &sparse_irqs, offset, offset);

	rcu_read_lock();
	void *entry = mas_find(&mas, nr_irqs - 1);
	rcu_read_unlock();
	return entry ? static_cast<unsigned int>(mas.index) : static_cast<unsigned int>(nr_irqs);
}

/* Returns with the lock held for its caller to drop through
 * __irq_put_desc_unlock: a hand-off the analysis cannot follow. */
extern "C" struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus,
						 unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return nullptr;
	if (check & _IRQ_DESC_CHECK) {
		if ((check & _IRQ_DESC_PERCPU) && !irq_settings_is_per_cpu_devid(desc))
			return nullptr;
		if (!(check & _IRQ_DESC_PERCPU) && irq_settings_is_per_cpu_devid(desc))
			return nullptr;
	}
	if (bus)
		chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	/* The caller's until __irq_put_desc_unlock: the analysis cannot name
	 * the lock of the descriptor returned, so it leaves its sight here. */
	__release(&desc->lock);
	return desc;
}

extern "C" void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	lockdep_assert_held(&desc->lock);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

extern "C" int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || desc->percpu_enabled)
		return -EINVAL;

	desc->percpu_enabled = static_cast<struct cpumask *>(kzalloc(sizeof(struct cpumask), GFP_KERNEL));
	if (!desc->percpu_enabled)
		return -ENOMEM;

	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_modify_status(irq, 0,
			  IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	return 0;
}

extern "C" int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

extern "C" int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

extern "C" void kstat_incr_irq_this_cpu(unsigned int irq)
{
	kstat_incr_irqs_this_cpu(irq_to_desc(irq));
}

extern "C" unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, cpu) : 0;
}

extern "C" unsigned int kstat_irqs_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned int sum = 0;
	int cpu;

	rcu_read_lock();
	if (desc && desc->kstat_irqs) {
		if (!irq_settings_has(desc, IRQ_PER_CPU_DEVID | IRQ_PER_CPU) && !(desc->istate & IRQS_NMI)) {
			sum = READ_ONCE(desc->tot_count);
		} else {
			for_each_possible_cpu(cpu)
				sum += *per_cpu_ptr(desc->kstat_irqs, cpu);
		}
	}
	rcu_read_unlock();
	return sum;
}

extern "C" int handle_irq_desc(struct irq_desc *desc)
{
	if (!desc)
		return -EINVAL;

	struct irq_data *data = irq_desc_get_irq_data(desc);
	if (WARN_ON_ONCE(!in_hardirq() && irqd_is_handle_enforce_irqctx(data)))
		return -EPERM;

	desc->handle_irq(desc);
	return 0;
}

extern "C" int generic_handle_irq(unsigned int irq)
{
	return handle_irq_desc(irq_to_desc(irq));
}

extern "C" int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = handle_irq_desc(irq_to_desc(irq));
	local_irq_restore(flags);
	return ret;
}

extern "C" int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq)
{
	/* Every interrupt comes here, most through a linear map: that lookup
	 * is done in place, the rest by __irq_resolve_mapping. */
	if (likely(domain && hwirq < domain->revmap_size)) {
		rcu_read_lock();
		struct irq_data *data = rcu_dereference(domain->revmap[hwirq]);
		struct irq_desc *desc = data ? irq_data_to_desc(data) : nullptr;
		rcu_read_unlock();
		return handle_irq_desc(desc);
	}
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}

extern "C" int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned int hwirq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
	local_irq_restore(flags);
	return ret;
}

extern "C" int generic_handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}
