/*
 * Interrupt domains: the translation between one controller's hardware
 * interrupt numbers (hwirq) and the system's interrupt numbers (virq).
 *
 * A domain keeps a linear reverse map of revmap_size entries and an xarray
 * for larger hwirqs; lookups read them under RCU and may run in interrupt
 * context. Associations, allocations and frees of a hierarchy are
 * serialised by its root domain's mutex; the list of domains, their names
 * and bus tokens by irq_domain_mutex.
 */
#pragma once

#include <vorix/fwnode.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/of.h>
#include <vorix/xarray.h>

struct irq_domain;
struct irq_affinity_desc;
struct irq_domain_chip_generic;
struct irq_domain_chip_generic_info;
struct device;

#define IRQ_DOMAIN_IRQ_SPEC_PARAMS 16

/* A controller-independent interrupt specifier. */
struct irq_fwspec {
	struct fwnode_handle *fwnode;
	int param_count;
	u32 param[IRQ_DOMAIN_IRQ_SPEC_PARAMS];
};

enum irq_domain_bus_token {
	DOMAIN_BUS_ANY = 0,
	DOMAIN_BUS_WIRED,
	DOMAIN_BUS_GENERIC_MSI,
	DOMAIN_BUS_PCI_MSI,
	DOMAIN_BUS_PLATFORM_MSI,
	DOMAIN_BUS_NEXUS,
	DOMAIN_BUS_IPI,
	DOMAIN_BUS_FSL_MC_MSI,
	DOMAIN_BUS_TI_SCI_INTA_MSI,
	DOMAIN_BUS_WAKEUP,
	DOMAIN_BUS_VMD_MSI,
	DOMAIN_BUS_PCI_DEVICE_MSI,
	DOMAIN_BUS_PCI_DEVICE_MSIX,
	DOMAIN_BUS_DMAR,
	DOMAIN_BUS_AMDVI,
	DOMAIN_BUS_PCI_DEVICE_IMS,
};

struct irq_domain_ops {
	int (*match)(struct irq_domain *d, struct device_node *node, enum irq_domain_bus_token bus_token);
	int (*select)(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token);
	int (*map)(struct irq_domain *d, unsigned int virq, unsigned long hw);
	void (*unmap)(struct irq_domain *d, unsigned int virq);
	int (*xlate)(struct irq_domain *d, struct device_node *node, const u32 *intspec,
		     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
	int (*alloc)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg);
	void (*free)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs);
	int (*activate)(struct irq_domain *d, struct irq_data *irqd, bool reserve);
	void (*deactivate)(struct irq_domain *d, struct irq_data *irq_data);
	int (*translate)(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
			 unsigned int *out_type);
};

enum : unsigned int {
	IRQ_DOMAIN_FLAG_HIERARCHY = 1u << 0,
	IRQ_DOMAIN_NAME_ALLOCATED = 1u << 1,
	IRQ_DOMAIN_FLAG_IPI_PER_CPU = 1u << 2,
	IRQ_DOMAIN_FLAG_IPI_SINGLE = 1u << 3,
	IRQ_DOMAIN_FLAG_MSI = 1u << 4,
	IRQ_DOMAIN_FLAG_ISOLATED_MSI = 1u << 5,
	IRQ_DOMAIN_FLAG_NO_MAP = 1u << 6,
	IRQ_DOMAIN_FLAG_MSI_PARENT = 1u << 8,
	IRQ_DOMAIN_FLAG_MSI_DEVICE = 1u << 9,
	IRQ_DOMAIN_FLAG_DESTROY_GC = 1u << 10,
	IRQ_DOMAIN_FLAG_NONCORE = 1u << 16,
};

struct irq_domain {
	struct list_head link; /* in irq_domain_list, under irq_domain_mutex */
	const char *name;
	const struct irq_domain_ops *ops;
	void *host_data;
	unsigned int flags;
	unsigned int mapcount;
	struct mutex mutex; /* only the root domain's is used */
	struct irq_domain *root;
	struct fwnode_handle *fwnode;
	enum irq_domain_bus_token bus_token;
	struct irq_domain_chip_generic *gc;
	struct device *dev;
	struct device *pm_dev;
	struct irq_domain *parent;
	void (*exit)(struct irq_domain *d);
	unsigned long hwirq_max;
	unsigned int revmap_size;
	struct xarray revmap_tree;
	struct irq_data __rcu *revmap[];
};

/* A creation request. */
struct irq_domain_info {
	struct fwnode_handle *fwnode;
	unsigned int domain_flags;
	unsigned int size;
	unsigned long hwirq_max;
	int direct_max;
	const struct irq_domain_ops *ops;
	void *host_data;
	struct irq_domain *parent;
	struct irq_domain_chip_generic_info *dgc_info;
	int (*init)(struct irq_domain *d);
	void (*exit)(struct irq_domain *d);
};

/* A firmware node made for a controller that has none in the tree. */
enum {
	IRQCHIP_FWNODE_REAL,
	IRQCHIP_FWNODE_NAMED,
	IRQCHIP_FWNODE_NAMED_ID,
};

struct irqchip_fwid {
	struct fwnode_handle fwnode;
	unsigned int type;
	char *name;
	phys_addr_t *pa;
};

EXTERN_C const struct irq_domain_ops irq_domain_simple_ops;
EXTERN_C struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name,
							 phys_addr_t *pa);
EXTERN_C void irq_domain_free_fwnode(struct fwnode_handle *fwnode);
EXTERN_C bool is_fwnode_irqchip(const struct fwnode_handle *fwnode);

static inline struct fwnode_handle *irq_domain_alloc_named_fwnode(const char *name)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED, 0, name, nullptr);
}

static inline struct device_node *irq_domain_get_of_node(struct irq_domain *d)
{
	return to_of_node(d->fwnode);
}

/* Creation and removal. */
EXTERN_C struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *info);
EXTERN_C struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size,
					     unsigned long hwirq_max, int direct_max,
					     const struct irq_domain_ops *ops, void *host_data);
EXTERN_C struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
						     unsigned int first_irq,
						     const struct irq_domain_ops *ops, void *host_data);
EXTERN_C struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
						     unsigned int first_irq, unsigned long first_hwirq,
						     const struct irq_domain_ops *ops, void *host_data);
EXTERN_C struct irq_domain *irq_domain_add_legacy(struct device_node *of_node, unsigned int size,
						  unsigned int first_irq, unsigned long first_hwirq,
						  const struct irq_domain_ops *ops, void *host_data);
EXTERN_C struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags,
							unsigned int size, struct fwnode_handle *fwnode,
							const struct irq_domain_ops *ops, void *host_data);
EXTERN_C void irq_domain_remove(struct irq_domain *domain);
EXTERN_C void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token);

static inline struct irq_domain *irq_domain_add_linear(struct device_node *of_node, unsigned int size,
						       const struct irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(of_fwnode_handle(of_node), size, size, 0, ops, host_data);
}
static inline struct irq_domain *irq_domain_create_linear(struct fwnode_handle *fwnode, unsigned int size,
							  const struct irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(fwnode, size, size, 0, ops, host_data);
}
static inline struct irq_domain *irq_domain_create_tree(struct fwnode_handle *fwnode,
							const struct irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(fwnode, 0, ~0ul, 0, ops, host_data);
}

/* Finding a domain. */
EXTERN_C struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec,
						     enum irq_domain_bus_token bus_token);
EXTERN_C void irq_set_default_host(struct irq_domain *host);
EXTERN_C struct irq_domain *irq_get_default_host(void);

static inline struct irq_domain *irq_find_matching_fwnode(struct fwnode_handle *fwnode,
							  enum irq_domain_bus_token bus_token)
{
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = fwnode;
	return irq_find_matching_fwspec(&fwspec, bus_token);
}
static inline struct irq_domain *irq_find_matching_host(struct device_node *node,
							enum irq_domain_bus_token bus_token)
{
	return irq_find_matching_fwnode(of_fwnode_handle(node), bus_token);
}
static inline struct irq_domain *irq_find_host(struct device_node *node)
{
	struct irq_domain *d = irq_find_matching_host(node, DOMAIN_BUS_WIRED);
	if (!d)
		d = irq_find_matching_host(node, DOMAIN_BUS_ANY);
	return d;
}

/* Mappings. */
EXTERN_C int irq_domain_associate(struct irq_domain *domain, unsigned int irq, unsigned long hwirq);
EXTERN_C void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base,
					unsigned long hwirq_base, int count);
EXTERN_C unsigned int irq_create_mapping_affinity(struct irq_domain *domain, unsigned long hwirq,
						  const struct irq_affinity_desc *affinity);
static inline unsigned int irq_create_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	return irq_create_mapping_affinity(domain, hwirq, nullptr);
}
EXTERN_C struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, unsigned long hwirq,
						unsigned int *irq);
static inline unsigned int irq_find_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	unsigned int irq;
	return __irq_resolve_mapping(domain, hwirq, &irq) ? irq : 0;
}
EXTERN_C unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec);
EXTERN_C unsigned int irq_create_of_mapping(struct of_phandle_args *irq_data);
EXTERN_C void of_phandle_args_to_fwspec(struct device_node *np, const u32 *args, unsigned int count,
					struct irq_fwspec *fwspec);
EXTERN_C void irq_dispose_mapping(unsigned int virq);

/* Standard specifier translators. */
EXTERN_C int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				      unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
EXTERN_C int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				      unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
EXTERN_C int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr,
					 const u32 *intspec, unsigned int intsize,
					 unsigned long *out_hwirq, unsigned int *out_type);
EXTERN_C int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec,
					  unsigned long *out_hwirq, unsigned int *out_type);
EXTERN_C int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec,
					  unsigned long *out_hwirq, unsigned int *out_type);

/* Hierarchies. */
EXTERN_C int irq_domain_alloc_descs(int virq, unsigned int nr_irqs, unsigned long hwirq, int node,
				    const struct irq_affinity_desc *affinity);
EXTERN_C int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs,
				     int node, void *arg, bool realloc,
				     const struct irq_affinity_desc *affinity);
static inline int irq_domain_alloc_irqs(struct irq_domain *domain, unsigned int nr_irqs, int node, void *arg)
{
	return __irq_domain_alloc_irqs(domain, -1, nr_irqs, node, arg, false, nullptr);
}
EXTERN_C int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					     unsigned int nr_irqs, void *arg);
EXTERN_C int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					  unsigned int nr_irqs, void *arg);
EXTERN_C void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs);
EXTERN_C void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					     unsigned int nr_irqs);
EXTERN_C void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					  unsigned int nr_irqs);
EXTERN_C void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq,
					  unsigned int nr_irqs);
EXTERN_C void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
EXTERN_C struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq);
EXTERN_C int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq,
					   unsigned long hwirq, const struct irq_chip *chip, void *chip_data);
EXTERN_C void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
				  const struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler,
				  void *handler_data, const char *handler_name);
EXTERN_C void irq_domain_reset_irq_data(struct irq_data *irq_data);
EXTERN_C int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq);
EXTERN_C int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg);
EXTERN_C int irq_domain_pop_irq(struct irq_domain *domain, int virq);
EXTERN_C int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve);
EXTERN_C void irq_domain_deactivate_irq(struct irq_data *irq_data);

static inline bool irq_domain_is_hierarchy(const struct irq_domain *domain)
{
	return domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY;
}
