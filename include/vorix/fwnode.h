/*
 * The firmware-node header every firmware description (device-tree node,
 * software node) embeds, so that device properties can be read without
 * knowing which kind of firmware described the device.
 */
#pragma once

#include <vorix/bitops.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct fwnode_handle;
struct device;

struct fwnode_endpoint {
	unsigned int port;
	unsigned int id;
	const struct fwnode_handle *local_fwnode;
};

#define NR_FWNODE_REFERENCE_ARGS 16

/* A reference property's target and its arguments. */
struct fwnode_reference_args {
	struct fwnode_handle *fwnode;
	unsigned int nargs;
	u64 args[NR_FWNODE_REFERENCE_ARGS];
};

enum dev_dma_attr : int {
	DEV_DMA_NOT_SUPPORTED,
	DEV_DMA_NON_COHERENT,
	DEV_DMA_COHERENT,
};

/* What each kind of firmware node answers; an empty slot is not supported
 * by that kind. */
struct fwnode_operations {
	struct fwnode_handle *(*get)(struct fwnode_handle *fwnode);
	void (*put)(struct fwnode_handle *fwnode);
	bool (*device_is_available)(const struct fwnode_handle *fwnode);
	const void *(*device_get_match_data)(const struct fwnode_handle *fwnode, const struct device *dev);
	bool (*device_dma_supported)(const struct fwnode_handle *fwnode);
	enum dev_dma_attr (*device_get_dma_attr)(const struct fwnode_handle *fwnode);
	bool (*property_present)(const struct fwnode_handle *fwnode, const char *propname);
	int (*property_read_int_array)(const struct fwnode_handle *fwnode, const char *propname,
				       unsigned int elem_size, void *val, size_t nval);
	int (*property_read_string_array)(const struct fwnode_handle *fwnode_handle, const char *propname,
					  const char **val, size_t nval);
	const char *(*get_name)(const struct fwnode_handle *fwnode);
	const char *(*get_name_prefix)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_parent)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_next_child_node)(const struct fwnode_handle *fwnode,
						     struct fwnode_handle *child);
	struct fwnode_handle *(*get_named_child_node)(const struct fwnode_handle *fwnode, const char *name);
	int (*get_reference_args)(const struct fwnode_handle *fwnode, const char *prop, const char *nargs_prop,
				  unsigned int nargs, unsigned int index, struct fwnode_reference_args *args);
	struct fwnode_handle *(*graph_get_next_endpoint)(const struct fwnode_handle *fwnode,
							 struct fwnode_handle *prev);
	struct fwnode_handle *(*graph_get_remote_endpoint)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*graph_get_port_parent)(struct fwnode_handle *fwnode);
	int (*graph_parse_endpoint)(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint);
	void *(*iomap)(struct fwnode_handle *fwnode, int index); /* mapped registers */
	int (*irq_get)(const struct fwnode_handle *fwnode, unsigned int index);
	int (*add_links)(struct fwnode_handle *fwnode);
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
	u32 flags;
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


