/*
 * Memory the firmware keeps from the general allocator: the flattened
 * tree's reservation block and the children of "/reserved-memory", fixed
 * ("reg") or allocated at start-up ("size").
 */
#pragma once

#include <vorix/of.h>
#include <vorix/types.h>

struct device;
struct reserved_mem;

struct reserved_mem_ops {
	int (*device_init)(struct reserved_mem *rmem, struct device *dev);
	void (*device_release)(struct reserved_mem *rmem, struct device *dev);
};

struct reserved_mem {
	const char *name;         /* the node's name in the blob */
	unsigned long fdt_node;   /* the node's offset in the blob */
	phandle phandle;
	const struct reserved_mem_ops *ops; /* set by the region's set-up hook */
	phys_addr_t base;
	phys_addr_t size;
	void *priv;
};

#define MAX_RESERVED_REGIONS 64

/* A region kind's set-up hook, the data of its match-table row. */
typedef int (*reservedmem_of_init_fn)(struct reserved_mem *rmem);

extern "C" {

/* Filled in order at start-up, never shrinks. */
extern struct reserved_mem reserved_mem[MAX_RESERVED_REGIONS];
extern int reserved_mem_count;

void fdt_reserved_mem_save_node(unsigned long node, const char *uname, phys_addr_t base,
				phys_addr_t size);
void fdt_init_reserved_mem(void);
struct reserved_mem *of_reserved_mem_lookup(struct device_node *np);

} // extern "C"
