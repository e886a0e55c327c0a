/*
 * Device properties: configuration read through one interface whatever
 * described the device (the device tree or software nodes).
 */
#pragma once

#include <vorix/device.h>
#include <vorix/fwnode.h>
#include <vorix/of.h>
#include <vorix/types.h>

/* A device's firmware node: its device-tree node's, else its own. */
static inline struct fwnode_handle *dev_fwnode(const struct device *dev)
{
	return dev->of_node ? of_fwnode_handle(dev->of_node) : dev->fwnode;
}
