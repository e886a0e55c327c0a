/*
 * Logical port numbers for firmware-described I/O ranges: memory-mapped
 * ranges are placed from port 0 upwards, indirect ones (reached through
 * host operations) above 0xffff. Ranges are caller-owned records, edited
 * under a mutex and read under RCU.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/ioport.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct fwnode_handle;

enum : unsigned long {
	LOGIC_PIO_INDIRECT = 0, /* accessed through host operations */
	LOGIC_PIO_CPU_MMIO = 1, /* memory-mapped by the CPU */
};

struct logic_pio_host_ops {
	u32 (*in)(void *hostdata, unsigned long addr, size_t dwidth);
	void (*out)(void *hostdata, unsigned long addr, u32 val, size_t dwidth);
	u32 (*ins)(void *hostdata, unsigned long addr, void *buffer, size_t dwidth, unsigned int count);
	void (*outs)(void *hostdata, unsigned long addr, const void *buffer, size_t dwidth,
		     unsigned int count);
};

struct logic_pio_hwaddr {
	struct list_head list;        /* on io_range_list; io_range_mutex, RCU */
	struct fwnode_handle *fwnode; /* unique in the registry */
	resource_size_t hw_start;     /* bus or CPU address of the first byte */
	resource_size_t io_start;     /* logical port of the first byte; set on registration */
	resource_size_t size;
	unsigned long flags;
	void *hostdata;
	const struct logic_pio_host_ops *ops; /* required for indirect ranges */
};

extern "C" {

/* 0, -EINVAL (malformed record), -EEXIST (node already registered),
 * -EFAULT (overlapping CPU window) or -E2BIG (no room left). */
[[nodiscard]] int logic_pio_register_range(struct logic_pio_hwaddr *range);
/* Unlinks and waits for an RCU grace period: the caller may then free it. */
void logic_pio_unregister_range(struct logic_pio_hwaddr *range);
struct logic_pio_hwaddr *find_io_range_by_fwnode(const struct fwnode_handle *fwnode);
/* The translations answer all ones (and log why) when nothing matches. */
resource_size_t logic_pio_to_hwaddr(unsigned long pio);
unsigned long logic_pio_trans_hwaddr(const struct fwnode_handle *fwnode, resource_size_t addr,
				     resource_size_t size);
unsigned long logic_pio_trans_cpuaddr(resource_size_t addr);

} // extern "C"
