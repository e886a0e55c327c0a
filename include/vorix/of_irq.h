/*
 * Interrupts named in the device tree: walking a node's "interrupts" or
 * "interrupts-extended" through interrupt parents and "interrupt-map"
 * nexus nodes to a (controller, specifier) pair, mapping that to an
 * interrupt number, and starting the tree's controllers.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/ioport.h>
#include <vorix/irqdomain.h>
#include <vorix/of.h>

EXTERN_C struct device_node *of_irq_find_parent(struct device_node *child);
[[nodiscard]] EXTERN_C int of_irq_parse_one(struct device_node *device, int index,
					    struct of_phandle_args *out_irq);
[[nodiscard]] EXTERN_C int of_irq_parse_raw(const __be32 *addr, struct of_phandle_args *out_irq);
EXTERN_C const __be32 *of_irq_parse_imap_parent(const __be32 *imap, int len, struct of_phandle_args *out_irq);
EXTERN_C unsigned int irq_of_parse_and_map(struct device_node *node, int index);
EXTERN_C int of_irq_get(struct device_node *dev, int index);
EXTERN_C int of_irq_get_byname(struct device_node *dev, const char *name);
EXTERN_C int of_irq_count(struct device_node *dev);
EXTERN_C int of_irq_to_resource(struct device_node *dev, int index, struct resource *r);
EXTERN_C int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs);
EXTERN_C void of_irq_init(const struct of_device_id *matches);

/* The domain of the first "msi-parent" controller that has one for the
 * token, or null. */
EXTERN_C struct irq_domain *of_msi_get_domain(struct device *dev, struct device_node *np,
					      enum irq_domain_bus_token token);
EXTERN_C void of_msi_configure(struct device *dev, struct device_node *np);
