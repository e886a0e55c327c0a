/*
 * Interrupt domains: the registry of domains, creation and removal, the
 * association of interrupt numbers with a controller's hardware numbers,
 * the reverse map, specifier translation and hierarchical allocation.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "internals.h"

namespace {

constinit LIST_HEAD(irq_domain_list);
constinit DEFINE_MUTEX(irq_domain_mutex);
/* Read without a lock: a single word. */
constinit struct irq_domain *irq_default_domain;
/* Numbers of "unknown-%d" names; guarded by irq_domain_mutex. */
constinit int unknown_domains;

const char *irqchip_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return container_of(const_cast<struct fwnode_handle *>(fwnode), struct irqchip_fwid, fwnode)->name;
}

constinit const struct fwnode_operations irqchip_fwnode_ops = {
	.get_name = irqchip_fwnode_get_name,
};

struct irqchip_fwid *to_fwid(struct fwnode_handle *fwnode)
{
	return container_of(fwnode, struct irqchip_fwid, fwnode);
}

int alloc_name(struct irq_domain *domain, char *base, enum irq_domain_bus_token type)
{
	if (type == DOMAIN_BUS_ANY)
		domain->name = kasprintf(GFP_KERNEL, "%s", base);
	else
		domain->name = kasprintf(GFP_KERNEL, "%s-%d", base, type);
	if (!domain->name)
		return -ENOMEM;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

int alloc_fwnode_name(struct irq_domain *domain, const struct fwnode_handle *fwnode)
{
	/* The node's path with every '/' turned into ':', so the name can be
	 * a directory name. */
	char *name = kasprintf(GFP_KERNEL, "%pOF", to_of_node(fwnode));
	if (!name)
		return -ENOMEM;
	for (char *p = name; *p; p++)
		if (*p == '/')
			*p = ':';
	domain->name = name;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

int alloc_unknown_name(struct irq_domain *domain)
{
	int id;
	{
		mutex_guard guard(&irq_domain_mutex);
		id = ++unknown_domains;
	}
	domain->name = kasprintf(GFP_KERNEL, "unknown-%d", id);
	if (!domain->name)
		return -ENOMEM;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

int irq_domain_set_name(struct irq_domain *domain, const struct fwnode_handle *fwnode)
{
	if (is_fwnode_irqchip(fwnode)) {
		struct irqchip_fwid *fwid = to_fwid(const_cast<struct fwnode_handle *>(fwnode));

		switch (fwid->type) {
		case IRQCHIP_FWNODE_NAMED:
		case IRQCHIP_FWNODE_NAMED_ID:
			return alloc_name(domain, fwid->name, DOMAIN_BUS_ANY);
		default:
			domain->name = fwid->name;
			return 0;
		}
	}
	if (is_of_node(fwnode))
		return alloc_fwnode_name(domain, fwnode);
	if (fwnode)
		pr_err("irq: Invalid fwnode type for irqdomain\n");
	return alloc_unknown_name(domain);
}

void irq_domain_free(struct irq_domain *domain)
{
	if (domain->fwnode)
		__atomic_fetch_and(&domain->fwnode->flags, static_cast<u8>(~FWNODE_FLAG_INITIALIZED),
				   __ATOMIC_RELAXED);
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

struct irq_domain *__irq_domain_create(const struct irq_domain_info *info)
{
	if (WARN_ON(info->direct_max))
		return nullptr;

	size_t revmap = info->size;
	size_t size = sizeof(struct irq_domain);
	/* An overflowing map size fails the allocation. */
	if (revmap > (SIZE_MAX - size) / sizeof(struct irq_data *))
		size = SIZE_MAX;
	else
		size += revmap * sizeof(struct irq_data *);

	auto *domain = static_cast<struct irq_domain *>(kzalloc(size, GFP_KERNEL));
	if (!domain)
		return nullptr;

	if (irq_domain_set_name(domain, info->fwnode)) {
		kfree(domain);
		return nullptr;
	}

	domain->fwnode = info->fwnode;
	if (domain->fwnode)
		__atomic_fetch_or(&domain->fwnode->flags, static_cast<u8>(FWNODE_FLAG_INITIALIZED),
				  __ATOMIC_RELAXED);
	domain->ops = info->ops;
	domain->host_data = info->host_data;
	domain->hwirq_max = info->hwirq_max;
	domain->revmap_size = info->size;
	xa_init_flags(&domain->revmap_tree, 0);
	mutex_init(&domain->mutex);
	domain->root = domain;
	INIT_LIST_HEAD(&domain->link);
	if (domain->ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	return domain;
}

void __irq_domain_publish(struct irq_domain *domain)
{
	mutex_guard guard(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
}

} // namespace

extern "C" bool is_fwnode_irqchip(const struct fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == &irqchip_fwnode_ops;
}

extern "C" struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name,
							   phys_addr_t *pa)
{
	char *n;

	auto *fwid = static_cast<struct irqchip_fwid *>(kzalloc(sizeof(struct irqchip_fwid), GFP_KERNEL));
	if (!fwid)
		return nullptr;

	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!n) {
		kfree(fwid);
		return nullptr;
	}
	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwnode_init(&fwid->fwnode, &irqchip_fwnode_ops);
	return &fwid->fwnode;
}

extern "C" void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;
	struct irqchip_fwid *fwid = to_fwid(fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

extern "C" struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *info)
{
	struct irq_domain *domain = __irq_domain_create(info);
	int err;

	if (!domain)
		return static_cast<struct irq_domain *>(ERR_PTR(-ENOMEM));

	domain->flags |= info->domain_flags;
	domain->exit = info->exit;
	if (info->parent) {
		domain->root = info->parent->root;
		domain->parent = info->parent;
	}
	/* CALL SITE: irq_domain_alloc_generic_chips(domain, info->dgc_info) once
	 * generic interrupt chips exist; no caller asks for them before. */
	if (WARN_ON(info->dgc_info)) {
		irq_domain_free(domain);
		return static_cast<struct irq_domain *>(ERR_PTR(-EINVAL));
	}
	if (info->init) {
		err = info->init(domain);
		if (err) {
			irq_domain_free(domain);
			return static_cast<struct irq_domain *>(ERR_PTR(err));
		}
	}
	__irq_domain_publish(domain);
	return domain;
}

extern "C" struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size,
					       unsigned long hwirq_max, int direct_max,
					       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain_info info = {};
	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_max = hwirq_max;
	info.direct_max = direct_max;
	info.ops = ops;
	info.host_data = host_data;

	struct irq_domain *d = irq_domain_instantiate(&info);
	return IS_ERR(d) ? nullptr : d;
}

extern "C" void irq_domain_remove(struct irq_domain *domain)
{
	if (domain->exit)
		domain->exit(domain);

	{
		mutex_guard guard(&irq_domain_mutex);
		WARN_ON(!xa_empty(&domain->revmap_tree));
		list_del(&domain->link);
		if (READ_ONCE(irq_default_domain) == domain)
			irq_set_default_host(nullptr);
	}
	/* CALL SITE: irq_domain_remove_generic_chips(domain) for
	 * IRQ_DOMAIN_FLAG_DESTROY_GC once generic interrupt chips exist. */
	irq_domain_free(domain);
}

extern "C" void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;

	mutex_guard guard(&irq_domain_mutex);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, bus_token);
	if (!name)
		return;
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	else
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	domain->name = name;
}

extern "C" struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
						       unsigned int first_irq,
						       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(fwnode, size, size, 0, ops, host_data);

	if (domain && first_irq > 0)
		irq_domain_associate_many(domain, first_irq, 0, static_cast<int>(size));
	return domain;
}

extern "C" struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
						       unsigned int first_irq, unsigned long first_hwirq,
						       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(fwnode, first_hwirq + size, first_hwirq + size, 0,
						     ops, host_data);
	if (domain)
		irq_domain_associate_many(domain, first_irq, first_hwirq, static_cast<int>(size));
	return domain;
}

extern "C" struct irq_domain *irq_domain_add_legacy(struct device_node *of_node, unsigned int size,
						    unsigned int first_irq, unsigned long first_hwirq,
						    const struct irq_domain_ops *ops, void *host_data)
{
	return irq_domain_create_legacy(of_fwnode_handle(of_node), size, first_irq, first_hwirq, ops,
					host_data);
}

extern "C" struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags,
							  unsigned int size, struct fwnode_handle *fwnode,
							  const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain_info info = {};
	info.fwnode = fwnode;
	info.domain_flags = flags;
	info.size = size;
	info.hwirq_max = size ? size : ~0ul;
	info.ops = ops;
	info.host_data = host_data;
	info.parent = parent;

	struct irq_domain *d = irq_domain_instantiate(&info);
	return IS_ERR(d) ? nullptr : d;
}

extern "C" struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec,
						       enum irq_domain_bus_token bus_token)
{
	struct fwnode_handle *fwnode = fwspec->fwnode;
	struct irq_domain *h, *found = nullptr;

	mutex_guard guard(&irq_domain_mutex);
	list_for_each_entry(h, &irq_domain_list, link) {
		int rc;

		if (h->ops->select && fwspec->param_count)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, to_of_node(fwnode), bus_token);
		else
			rc = fwnode != nullptr && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	return found;
}

extern "C" void irq_set_default_host(struct irq_domain *domain)
{
	WRITE_ONCE(irq_default_domain, domain);
}

extern "C" struct irq_domain *irq_get_default_host(void)
{
	return READ_ONCE(irq_default_domain);
}

namespace {

bool irq_domain_is_nomap(const struct irq_domain *domain)
{
	return domain->flags & IRQ_DOMAIN_FLAG_NO_MAP;
}

void irq_domain_clear_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], nullptr);
	else
		xa_erase(&domain->revmap_tree, hwirq);
}

void irq_domain_set_mapping(struct irq_domain *domain, unsigned long hwirq, struct irq_data *irq_data)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
	else
		xa_store(&domain->revmap_tree, hwirq, irq_data, GFP_KERNEL);
}

void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_get_irq_data(irq);

	if (WARN(!irq_data || irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n",
		 irq))
		return;

	unsigned long hwirq = irq_data->hwirq;

	mutex_guard guard(&domain->root->mutex);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
}

int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, unsigned long hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n",
		 static_cast<int>(hwirq), domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops->map) {
		int ret = domain->ops->map(domain, virq, hwirq);
		if (ret != 0) {
			/* A map that refuses with -EPERM does so on purpose. */
			if (ret != -EPERM)
				pr_info("irq: %s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n",
					domain->name, hwirq, virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
	}

	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

unsigned int irq_create_mapping_affinity_locked(struct irq_domain *domain, unsigned long hwirq,
						const struct irq_affinity_desc *affinity)
{
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, 0, affinity);
	if (virq <= 0)
		return 0;

	if (irq_domain_associate_locked(domain, static_cast<unsigned int>(virq), hwirq)) {
		irq_free_desc(static_cast<unsigned int>(virq));
		return 0;
	}
	return static_cast<unsigned int>(virq);
}

int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq,
			 unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, to_of_node(fwspec->fwnode), fwspec->param,
				     static_cast<unsigned int>(fwspec->param_count), hwirq, type);
	/* Without a translator the first cell is the hardware number. */
	*hwirq = fwspec->param[0];
	return 0;
}

int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs,
				 int node, void *arg, bool realloc,
				 const struct irq_affinity_desc *affinity);

} // namespace

extern "C" int irq_domain_associate(struct irq_domain *domain, unsigned int virq, unsigned long hwirq)
{
	mutex_guard guard(&domain->root->mutex);
	return irq_domain_associate_locked(domain, virq, hwirq);
}

extern "C" void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base,
					  unsigned long hwirq_base, int count)
{
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + i, hwirq_base + i);
}

extern "C" unsigned int irq_create_mapping_affinity(struct irq_domain *domain, unsigned long hwirq,
						    const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", __func__, hwirq);
		return 0;
	}

	mutex_guard guard(&domain->root->mutex);
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq)
		return virq;
	return irq_create_mapping_affinity_locked(domain, hwirq, affinity);
}

extern "C" struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, unsigned long hwirq,
						  unsigned int *irq)
{
	struct irq_desc *desc = nullptr;
	struct irq_data *data;

	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;

	rcu_read_lock();
	if (hwirq < domain->revmap_size)
		data = rcu_dereference(domain->revmap[hwirq]);
	else
		data = static_cast<struct irq_data *>(xa_load(&domain->revmap_tree, hwirq));
	if (data) {
		desc = irq_data_to_desc(data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

extern "C" void of_phandle_args_to_fwspec(struct device_node *np, const u32 *args, unsigned int count,
					  struct irq_fwspec *fwspec)
{
	fwspec->fwnode = of_fwnode_handle(np);
	fwspec->param_count = static_cast<int>(count);
	for (unsigned int i = 0; i < count && i < IRQ_DOMAIN_IRQ_SPEC_PARAMS; i++)
		fwspec->param[i] = args[i];
}

extern "C" unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	unsigned long hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	int virq;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	if (!domain) {
		pr_warn("irq: no irq domain found for %pOF !\n", to_of_node(fwspec->fwnode));
		return 0;
	}

	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;

	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	mutex_guard guard(&domain->root->mutex);

	virq = static_cast<int>(irq_find_mapping(domain, hwirq));
	if (virq) {
		/* The same number for the same specifier, unless the types disagree. */
		if (type == IRQ_TYPE_NONE || type == irq_get_trigger_type(static_cast<unsigned int>(virq)))
			return static_cast<unsigned int>(virq);

		if (irq_get_trigger_type(static_cast<unsigned int>(virq)) == IRQ_TYPE_NONE) {
			struct irq_data *irq_data = irq_get_irq_data(static_cast<unsigned int>(virq));
			if (!irq_data)
				return 0;
			irqd_set_trigger_type(irq_data, type);
			return static_cast<unsigned int>(virq);
		}

		pr_warn("irq: type mismatch, failed to map hwirq-%lu for %pOF!\n", hwirq,
			to_of_node(fwspec->fwnode));
		return 0;
	}

	if (irq_domain_is_hierarchy(domain)) {
		virq = irq_domain_alloc_irqs_locked(domain, -1, 1, 0, fwspec, false, nullptr);
		if (virq <= 0)
			return 0;
	} else {
		virq = static_cast<int>(irq_create_mapping_affinity_locked(domain, hwirq, nullptr));
		if (!virq)
			return 0;
	}

	struct irq_data *irq_data = irq_get_irq_data(static_cast<unsigned int>(virq));
	if (WARN_ON(!irq_data))
		return 0;
	/* Recorded only; the controller is programmed when the line is requested. */
	irqd_set_trigger_type(irq_data, type);
	return static_cast<unsigned int>(virq);
}

extern "C" unsigned int irq_create_of_mapping(struct of_phandle_args *irq_data)
{
	struct irq_fwspec fwspec;

	of_phandle_args_to_fwspec(irq_data->np, irq_data->args,
				  static_cast<unsigned int>(irq_data->args_count), &fwspec);
	return irq_create_fwspec_mapping(&fwspec);
}

extern "C" void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);

	if (!virq || !irq_data)
		return;
	struct irq_domain *domain = irq_data->domain;
	if (WARN_ON(domain == nullptr))
		return;

	if (irq_domain_is_hierarchy(domain)) {
		irq_domain_free_irqs(virq, 1);
	} else {
		irq_domain_disassociate(domain, virq);
		irq_free_desc(virq);
	}
}

extern "C" int irq_domain_xlate_onecell(struct irq_domain *, struct device_node *, const u32 *intspec,
					unsigned int intsize, unsigned long *out_hwirq,
					unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

extern "C" int irq_domain_translate_twocell(struct irq_domain *, struct irq_fwspec *fwspec,
					    unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

extern "C" int irq_domain_translate_onecell(struct irq_domain *, struct irq_fwspec *fwspec,
					    unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

extern "C" int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
					unsigned int intsize, unsigned long *out_hwirq,
					unsigned int *out_type)
{
	struct irq_fwspec fwspec;

	of_phandle_args_to_fwspec(ctrlr, intspec, intsize, &fwspec);
	return irq_domain_translate_twocell(d, &fwspec, out_hwirq, out_type);
}

extern "C" int irq_domain_xlate_onetwocell(struct irq_domain *, struct device_node *, const u32 *intspec,
					   unsigned int intsize, unsigned long *out_hwirq,
					   unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : IRQ_TYPE_NONE;
	return 0;
}

extern "C" constinit const struct irq_domain_ops irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

extern "C" int irq_domain_alloc_descs(int virq, unsigned int cnt, unsigned long hwirq, int node,
				      const struct irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, static_cast<unsigned int>(virq), cnt, node, nullptr, nullptr);

	unsigned int hint = static_cast<unsigned int>(hwirq % static_cast<unsigned long>(nr_irqs));
	if (hint == 0)
		hint++;
	(void)affinity;
	virq = __irq_alloc_descs(-1, hint, cnt, node, nullptr, nullptr);
	if (virq <= 0 && hint > 1)
		virq = __irq_alloc_descs(-1, 1, cnt, node, nullptr, nullptr);
	return virq;
}

/* Hierarchies. */

extern "C" void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

namespace {

void irq_domain_free_irq_data_chain(struct irq_data *data)
{
	while (data) {
		struct irq_data *next = data->parent_data;
		kfree(data);
		data = next;
	}
}

void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		struct irq_data *tmp = irq_data->parent_data;

		irq_data->parent_data = nullptr;
		irq_data->domain = nullptr;
		irq_domain_free_irq_data_chain(tmp);
	}
}

struct irq_data *irq_domain_insert_irq_data(struct irq_domain *domain, struct irq_data *child)
{
	auto *irq_data = static_cast<struct irq_data *>(kzalloc(sizeof(struct irq_data), GFP_KERNEL));
	if (irq_data) {
		child->parent_data = irq_data;
		irq_data->irq = child->irq;
		irq_data->common = child->common;
		irq_data->domain = domain;
	}
	return irq_data;
}

int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		irq_data->domain = domain;

		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			irq_data = irq_domain_insert_irq_data(parent, irq_data);
			if (!irq_data) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
		}
	}
	return 0;
}

#define IRQ_DOMAIN_DISCONNECTED_CHIP static_cast<const struct irq_chip *>(ERR_PTR(-ENOTCONN))

int irq_domain_trim_hierarchy(unsigned int virq)
{
	struct irq_data *tail, *irqd, *irq_data;

	irq_data = irq_get_irq_data(virq);
	tail = nullptr;

	/* The outermost level must have a real chip. */
	if (IS_ERR_OR_NULL(irq_data->chip))
		return -EINVAL;

	for (irqd = irq_data->parent_data; irqd; irq_data = irqd, irqd = irqd->parent_data) {
		/* Only disconnected levels may follow the end marker. */
		if (irqd->chip && tail)
			return -EINVAL;
		if (!irqd->chip && !tail)
			return -EINVAL;
		if (IS_ERR(irqd->chip)) {
			if (irqd->chip != IRQ_DOMAIN_DISCONNECTED_CHIP)
				return -EINVAL;
			tail = irq_data;
		}
	}

	if (!tail)
		return 0;

	pr_info("irq: IRQ%d: trimming hierarchy from %s\n", virq, tail->parent_data->domain->name);

	irqd = tail;
	tail = tail->parent_data;
	irqd->parent_data = nullptr;
	irq_domain_free_irq_data_chain(tail);
	return 0;
}

void irq_domain_insert_irq(int virq)
{
	for (struct irq_data *data = irq_get_irq_data(static_cast<unsigned int>(virq)); data;
	     data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount++;
		irq_domain_set_mapping(domain, data->hwirq, data);
	}
	irq_clear_status_flags(static_cast<unsigned int>(virq), IRQ_NOREQUEST);
}

void irq_domain_remove_irq(int virq)
{
	irq_set_status_flags(static_cast<unsigned int>(virq), IRQ_NOREQUEST);
	irq_set_chip_and_handler(static_cast<unsigned int>(virq), nullptr, nullptr);
	synchronize_irq(static_cast<unsigned int>(virq));

	for (struct irq_data *data = irq_get_irq_data(static_cast<unsigned int>(virq)); data;
	     data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount--;
		irq_domain_clear_mapping(domain, data->hwirq);
	}
}

int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs,
				 int node, void *arg, bool realloc,
				 const struct irq_affinity_desc *affinity)
{
	int i, ret, virq;

	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0)
			return virq;
	}

	if (irq_domain_alloc_irq_data(domain, static_cast<unsigned int>(virq), nr_irqs)) {
		ret = -ENOMEM;
		goto out_free_desc;
	}

	ret = irq_domain_alloc_irqs_hierarchy(domain, static_cast<unsigned int>(virq), nr_irqs, arg);
	if (ret < 0)
		goto out_free_irq_data;

	for (i = 0; i < static_cast<int>(nr_irqs); i++) {
		ret = irq_domain_trim_hierarchy(static_cast<unsigned int>(virq + i));
		if (ret)
			goto out_free_irq_data;
	}
	for (i = 0; i < static_cast<int>(nr_irqs); i++)
		irq_domain_insert_irq(virq + i);
	return virq;

out_free_irq_data:
	irq_domain_free_irq_data(static_cast<unsigned int>(virq), nr_irqs);
out_free_desc:
	irq_free_descs(static_cast<unsigned int>(virq), nr_irqs);
	return ret;
}

void __irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irq_data && irq_data->domain) {
		struct irq_domain *domain = irq_data->domain;

		if (domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
		if (irq_data->parent_data)
			__irq_domain_deactivate_irq(irq_data->parent_data);
	}
}

int __irq_domain_activate_irq(struct irq_data *irqd, bool reserve)
{
	int ret = 0;

	if (irqd && irqd->domain) {
		struct irq_domain *domain = irqd->domain;

		if (irqd->parent_data)
			ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
		if (!ret && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			/* Undo the levels already activated above the root. */
			if (ret && irqd->parent_data)
				__irq_domain_deactivate_irq(irqd->parent_data);
		}
	}
	return ret;
}

} // namespace

extern "C" int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs,
				       int node, void *arg, bool realloc,
				       const struct irq_affinity_desc *affinity)
{
	if (domain == nullptr) {
		domain = irq_default_domain;
		if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
			return -EINVAL;
	}

	mutex_guard guard(&domain->root->mutex);
	return irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
}

extern "C" int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					       unsigned int nr_irqs, void *arg)
{
	if (!domain->ops->alloc)
		return -ENOSYS;
	return domain->ops->alloc(domain, irq_base, nr_irqs, arg);
}

extern "C" int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					    unsigned int nr_irqs, void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return irq_domain_alloc_irqs_hierarchy(domain->parent, irq_base, nr_irqs, arg);
}

extern "C" void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					       unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

extern "C" void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					    unsigned int nr_irqs)
{
	if (domain->parent)
		irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

extern "C" void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq,
					    unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq + i);
		if (irq_data)
			irq_domain_reset_irq_data(irq_data);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

extern "C" void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

extern "C" void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);

	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;

	struct irq_domain *domain = data->domain;
	{
		mutex_guard guard(&domain->root->mutex);
		for (unsigned int i = 0; i < nr_irqs; i++)
			irq_domain_remove_irq(static_cast<int>(virq + i));
		irq_domain_free_irqs_hierarchy(domain, virq, nr_irqs);
	}
	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

extern "C" struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *irq_data = irq_get_irq_data(virq); irq_data; irq_data = irq_data->parent_data)
		if (irq_data->domain == domain)
			return irq_data;
	return nullptr;
}

extern "C" int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq,
					     unsigned long hwirq, const struct irq_chip *chip,
					     void *chip_data)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);

	if (!irq_data)
		return -ENOENT;
	irq_data->hwirq = hwirq;
	irq_data->chip = chip ? chip : &no_irq_chip;
	irq_data->chip_data = chip_data;
	return 0;
}

extern "C" void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
				    const struct irq_chip *chip, void *chip_data,
				    irq_flow_handler_t handler, void *handler_data,
				    const char *handler_name)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

extern "C" int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irqd = irq_domain_get_irq_data(domain, virq);

	if (!irqd)
		return -EINVAL;
	irqd->chip = IRQ_DOMAIN_DISCONNECTED_CHIP;
	return 0;
}

namespace {

void irq_domain_fix_revmap(struct irq_data *d)
{
	if (irq_domain_is_nomap(d->domain))
		return;
	irq_domain_set_mapping(d->domain, d->hwirq, d);
}

} // namespace

extern "C" int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg)
{
	struct irq_desc *desc = irq_to_desc(static_cast<unsigned int>(virq));
	struct irq_data *irq_data = desc ? &desc->irq_data : nullptr;
	int rv;

	if (!desc || domain == nullptr || irq_data == nullptr)
		return -EINVAL;
	if (WARN_ON(!irq_domain_is_hierarchy(domain)))
		return -EINVAL;
	if (domain->parent != irq_data->domain)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;

	auto *parent_irq_data = static_cast<struct irq_data *>(kzalloc(sizeof(struct irq_data), GFP_KERNEL));
	if (!parent_irq_data)
		return -ENOMEM;

	mutex_guard guard(&domain->root->mutex);

	/* The current outermost level moves one down. */
	*parent_irq_data = *irq_data;
	irq_data->parent_data = parent_irq_data;
	irq_data->domain = domain;
	irq_data->mask = 0;
	irq_data->hwirq = 0;
	irq_data->chip = nullptr;
	irq_data->chip_data = nullptr;

	rv = irq_domain_alloc_irqs_hierarchy(domain, static_cast<unsigned int>(virq), 1, arg);
	if (rv) {
		*irq_data = *parent_irq_data;
		kfree(parent_irq_data);
		return rv;
	}

	irq_domain_fix_revmap(parent_irq_data);
	irq_domain_set_mapping(domain, irq_data->hwirq, irq_data);
	return 0;
}

extern "C" int irq_domain_pop_irq(struct irq_domain *domain, int virq)
{
	struct irq_desc *desc = irq_to_desc(static_cast<unsigned int>(virq));
	struct irq_data *irq_data = desc ? &desc->irq_data : nullptr;
	struct irq_data *tmp_irq_data, *parent_irq_data;

	if (!desc || domain == nullptr || irq_data == nullptr)
		return -EINVAL;

	tmp_irq_data = irq_domain_get_irq_data(domain, static_cast<unsigned int>(virq));
	if (WARN_ON(tmp_irq_data != irq_data))
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	parent_irq_data = irq_data->parent_data;
	if (WARN_ON(!parent_irq_data))
		return -EINVAL;

	{
		mutex_guard guard(&domain->root->mutex);
		irq_data->parent_data = nullptr;
		irq_domain_clear_mapping(domain, irq_data->hwirq);
		irq_domain_free_irqs_hierarchy(domain, static_cast<unsigned int>(virq), 1);
		*irq_data = *parent_irq_data;
		irq_domain_fix_revmap(irq_data);
	}
	kfree(parent_irq_data);
	return 0;
}

extern "C" int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;

	if (!irqd_is_activated(irq_data))
		ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set(irq_data, IRQD_ACTIVATED);
	return ret;
}

extern "C" void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_is_activated(irq_data)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clear(irq_data, IRQD_ACTIVATED);
	}
}
