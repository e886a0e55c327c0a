/*
 * Starting the interrupt controllers the device tree describes, parents
 * before children.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/of.h>

/* A controller's start-up: its node and its parent controller's node
 * (null at the root); 0 or a negative error. */
typedef int (*of_irq_init_cb_t)(struct device_node *node, struct device_node *parent);

/* The controllers this system drives, by compatible; ends with an empty row. */
EXTERN_C const struct of_device_id __irqchip_of_table[];

EXTERN_C void irqchip_init(void);

EXTERN_C int mips_cpu_irq_of_init(struct device_node *node, struct device_node *parent);
EXTERN_C int i8259_of_init(struct device_node *node, struct device_node *parent);
