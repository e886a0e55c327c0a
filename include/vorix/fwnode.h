/*
 * The firmware-node header every firmware description (device-tree node,
 * software node) embeds, so that device properties can be read without
 * knowing which kind of firmware described the device.
 */
#pragma once

#include <vorix/bitops.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct fwnode_handle;
struct device;

/* What each kind of firmware node answers; an empty slot is not supported
 * by that kind. */
struct fwnode_operations {
	const char *(*get_name)(const struct fwnode_handle *fwnode);
};

/* The consumer links were created. */
#define FWNODE_FLAG_LINKS_ADDED             BIT(0)
/* The node describes no device. */
#define FWNODE_FLAG_NOT_DEVICE              BIT(1)
/* The node's supplier links have been set up once. */
#define FWNODE_FLAG_INITIALIZED             BIT(2)
/* A device of this node probes only once its children are bound. */
#define FWNODE_FLAG_NEEDS_CHILD_BOUND_ON_ADD BIT(3)
/* Missing suppliers must not hold back the probe (the console). */
#define FWNODE_FLAG_BEST_EFFORT             BIT(4)

struct fwnode_handle {
	struct fwnode_handle *secondary;
	const struct fwnode_operations *ops;
	struct device *dev;             /* the device created for this node */
	struct list_head suppliers;
	struct list_head consumers;
	u8 flags;
};

static inline void fwnode_init(struct fwnode_handle *fwnode, const struct fwnode_operations *ops)
{
	fwnode->secondary = nullptr;
	fwnode->ops = ops;
	fwnode->dev = nullptr;
	INIT_LIST_HEAD(&fwnode->suppliers);
	INIT_LIST_HEAD(&fwnode->consumers);
	fwnode->flags = 0;
}

static inline const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops && fwnode->ops->get_name ? fwnode->ops->get_name(fwnode) : nullptr;
}
