/*
 * The flattened device tree: reading the blob in place early in start-up
 * (before any allocator but boot memory exists), and unflattening it into
 * the tree of device_node records later on.
 *
 * Early access names a node by its offset in the blob; the root is 0.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct device_node;

extern "C" {

extern void *initial_boot_params;          /* the blob in use */
extern phys_addr_t initial_boot_params_pa; /* where the board passed it */
extern u32 of_fdt_crc32;                   /* CRC-32 (MSB first) of the whole blob */
extern int dt_root_addr_cells;
extern int dt_root_size_cells;

/* Early access to initial_boot_params. */
const void *of_get_flat_dt_prop(unsigned long node, const char *name, int *size);
unsigned long of_get_flat_dt_root(void);
int of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname);
u32 of_get_flat_dt_phandle(unsigned long node);
int of_flat_dt_is_compatible(unsigned long node, const char *name);
int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat);
bool of_fdt_device_is_available(const void *blob, unsigned long node);
const char *of_flat_dt_get_machine_name(void);
int of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data),
		    void *data);
int of_scan_flat_dt_subnodes(unsigned long parent,
			     int (*it)(unsigned long node, const char *uname, void *data),
			     void *data);
const void *of_flat_dt_match_machine(const void *default_match,
				     const void *(*get_next_compat)(const char *const **));
void of_fdt_limit_memory(int limit);
u64 dt_mem_next_cell(int s, const __be32 **cellp);

/* Start-up, in the order the board calls them. */
bool early_init_dt_verify(void *params, phys_addr_t dt_phys);
bool early_init_dt_scan(void *params, phys_addr_t dt_phys);
void early_init_dt_scan_nodes(void);
int early_init_dt_scan_root(void);
int early_init_dt_scan_chosen(char *cmdline);
bool early_init_dt_scan_memory(void);
void early_init_dt_check_for_usable_mem_range(void);
void early_init_dt_add_memory_arch(u64 base, u64 size);
void *early_init_dt_alloc_memory_arch(u64 size, u64 align);
void early_init_fdt_reserve_self(void);
void early_init_fdt_scan_reserved_mem(void);
void unflatten_device_tree(void);
void unflatten_and_copy_device_tree(void);

/* Unflattening a blob into a tree of nodes in one block of memory. */
void *__unflatten_device_tree(const void *blob, struct device_node *dad,
			      struct device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached);
void *of_fdt_unflatten_tree(const unsigned long *blob, struct device_node *dad,
			    struct device_node **mynodes);

} // extern "C"
