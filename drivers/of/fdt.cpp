/*
 * The flattened device tree.
 *
 * Early in start-up the blob is read in place through libfdt: the root's
 * cell counts, the chosen node's command line and initial RAM archive, and
 * the memory nodes, whose ranges go to the boot memory allocator. Later the
 * blob is copied into boot memory and unflattened into device_node records,
 * which keep pointing into that copy for names and values.
 */
#include <asm/fw/fw.h>
#include <asm/page.h>
#include <vorix/mutex.h>
#include <vorix/panic.h>
#include <vorix/bug.h>
#include <vorix/crc32.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/initrd.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/of.h>
#include <vorix/of_fdt.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <vorix/kobject.h>

#include <libfdt.h>

#include "of_private.h"

#define FDT_PFX "OF: fdt: "

/* The 4096-byte command-line buffer of the start-up code. */
extern "C" char boot_command_line[COMMAND_LINE_SIZE];

extern "C" {

void *initial_boot_params;
phys_addr_t initial_boot_params_pa;
u32 of_fdt_crc32;
int dt_root_addr_cells;
int dt_root_size_cells;
/* Offset of the chosen node in the blob, -1 until the scan found it. */
int chosen_node_offset = -1;

} // extern "C"

namespace {

constexpr u64 MAX_MEMBLOCK_ADDR = 0xFFFFFFFFull;
constexpr u64 PAGE_OFFSET_MASK = PAGE_SIZE - 1;
constexpr int FDT_MAX_DEPTH = 64;

u32 fdt_crc(const void *blob)
{
	return crc32_be(~0u, static_cast<const unsigned char *>(blob), fdt_totalsize(blob));
}

/* Cells per (address, size) entry of the root, 0 when the counts make no
 * entry at all: a loop that consumed 0 cells per entry would never end. */
int dt_root_entry_cells()
{
	if (dt_root_addr_cells < 0 || dt_root_size_cells < 0)
		return 0;
	return dt_root_addr_cells + dt_root_size_cells;
}

int chosen_offset(const void *fdt)
{
	int node = fdt_path_offset(fdt, "/chosen");
	if (node < 0)
		node = fdt_path_offset(fdt, "/chosen@0");
	return node;
}

/* A property of one cell, read as a u32 when it holds at least one. */
bool flat_dt_u32(const void *fdt, int node, const char *name, int *out)
{
	int len;
	const __be32 *p = static_cast<const __be32 *>(fdt_getprop(fdt, node, name, &len));
	if (!p || len < static_cast<int>(sizeof(*p)))
		return false;
	*out = static_cast<int>(be32_to_cpu(*p));
	return true;
}

void __init early_init_dt_check_for_initrd(const void *fdt, int node)
{
	int len;
	const __be32 *prop =
		static_cast<const __be32 *>(fdt_getprop(fdt, node, "vorix,initrd-start", &len));
	if (!prop)
		return;
	u64 start = of_read_number(prop, len / 4);

	prop = static_cast<const __be32 *>(fdt_getprop(fdt, node, "vorix,initrd-end", &len));
	if (!prop)
		return;
	u64 end = of_read_number(prop, len / 4);
	if (start > end)
		return;

	/* The archive lies in the directly mapped kernel segment. */
	initrd_start = static_cast<unsigned long>(start) + PAGE_OFFSET;
	initrd_end = static_cast<unsigned long>(end) + PAGE_OFFSET;
	initrd_below_start_ok = 1;
	phys_initrd_start = static_cast<phys_addr_t>(start);
	phys_initrd_size = static_cast<unsigned long>(end - start);
}

void __init early_init_dt_check_for_rng_seed(int node)
{
	void *fdt = initial_boot_params;
	int len;
	const void *seed = fdt_getprop(fdt, node, "rng-seed", &len);
	if (!seed || len <= 0)
		return;

	/* CALL SITE: add_bootloader_randomness(seed, len) once the random-number
	 * generator exists. */

	/* The seed must not be found again, by a later scan or in the copy. */
	fdt_nop_property(fdt, node, "rng-seed");
	of_fdt_crc32 = fdt_crc(fdt);
}

/* Bump allocation in the unflattening block; the dry run counts from 0. */
unsigned long unflatten_dt_alloc(unsigned long *mem, unsigned long size, unsigned long align)
{
	*mem = ALIGN(*mem, align);
	unsigned long res = *mem;
	*mem += size;
	return res;
}

void populate_properties(const void *blob, int offset, unsigned long *mem, device_node *np,
			 const char *nodename, bool dryrun)
{
	property **pprev = dryrun ? nullptr : &np->properties;
	bool has_name = false;

	for (int cur = fdt_first_property_offset(blob, offset); cur >= 0;
	     cur = fdt_next_property_offset(blob, cur)) {
		const char *pname;
		int sz;
		const void *val = fdt_getprop_by_offset(blob, cur, &pname, &sz);
		if (!val) {
			pr_warn(FDT_PFX "Cannot locate property at 0x%x\n", cur);
			continue;
		}
		if (!pname) {
			pr_warn(FDT_PFX "Cannot find property name at 0x%x\n", cur);
			continue;
		}
		if (!strcmp(pname, "name"))
			has_name = true;

		unsigned long at = unflatten_dt_alloc(mem, sizeof(property), alignof(property));
		if (dryrun)
			continue;
		property *pp = reinterpret_cast<property *>(at);

		/* The first of "phandle" and "vorix,phandle" wins; the older
		 * "ibm,phandle" always does. A value too short for a cell is no
		 * handle. */
		const bool has_cell = sz >= static_cast<int>(sizeof(__be32));
		if (has_cell && (!strcmp(pname, "phandle") || !strcmp(pname, "vorix,phandle"))) {
			if (!np->phandle)
				np->phandle = be32_to_cpu(*static_cast<const __be32 *>(val));
		}
		if (has_cell && !strcmp(pname, "ibm,phandle"))
			np->phandle = be32_to_cpu(*static_cast<const __be32 *>(val));

		pp->name = const_cast<char *>(pname);
		pp->length = sz;
		pp->value = const_cast<void *>(val);
		*pprev = pp;
		pprev = &pp->next;
	}

	/* Without a "name" property the node's name without its unit address
	 * serves: "uart@1000" gives "uart". */
	if (!has_name) {
		const char *p = nodename, *ps = p, *pa = nullptr;
		while (*p) {
			if (*p == '@')
				pa = p;
			else if (*p == '/')
				ps = p + 1;
			p++;
		}
		if (pa < ps)
			pa = p;
		int len = static_cast<int>(pa - ps) + 1;

		unsigned long at = unflatten_dt_alloc(mem, sizeof(property) + len, alignof(property));
		if (!dryrun) {
			property *pp = reinterpret_cast<property *>(at);
			char *value = reinterpret_cast<char *>(pp + 1);
			pp->name = const_cast<char *>("name");
			pp->length = len;
			pp->value = value;
			memcpy(value, ps, len - 1);
			value[len - 1] = 0;
			*pprev = pp;
		}
	}
}

int populate_node(const void *blob, int offset, unsigned long *mem, device_node *dad,
		  device_node **pnp, bool dryrun)
{
	int len;
	const char *pathp = fdt_get_name(blob, offset, &len);
	if (!pathp) {
		*pnp = nullptr;
		return len;
	}
	len++;

	unsigned long at = unflatten_dt_alloc(mem, sizeof(device_node) + len, alignof(device_node));
	device_node *np = dryrun ? nullptr : reinterpret_cast<device_node *>(at);
	if (!dryrun) {
		char *fn = reinterpret_cast<char *>(np + 1);
		memcpy(fn, pathp, len);
		np->full_name = fn;
		/* The kobject with of_node_ktype joins with the sysfs view. */
		fwnode_init(&np->fwnode, &of_fwnode_ops);
		if (dad) {
			np->parent = dad;
			np->sibling = dad->child;
			dad->child = np;
		}
	}

	populate_properties(blob, offset, mem, np, pathp, dryrun);
	if (!dryrun) {
		np->name = static_cast<const char *>(__of_get_property(np, "name", nullptr));
		if (!np->name)
			np->name = "<NULL>";
	}
	*pnp = np;
	return 0;
}

/* Children were linked at the head of their lists: put them back in blob
 * order. The recursion is bounded by the unflattening depth. */
void reverse_nodes(device_node *parent)
{
	for (device_node *child = parent->child; child; child = child->sibling)
		reverse_nodes(child);

	device_node *child = parent->child;
	parent->child = nullptr;
	while (child) {
		device_node *next = child->sibling;
		child->sibling = parent->child;
		parent->child = child;
		child = next;
	}
}

/*
 * One walk over the blob's nodes. Without a block (mem 0) it is a dry run
 * that only adds up the bytes the tree needs; with one it builds the tree.
 * Returns the bytes used or a negative error.
 */
int unflatten_dt_nodes(const void *blob, unsigned long mem, device_node *dad,
		       device_node **nodepp)
{
	device_node *nps[FDT_MAX_DEPTH] = {};
	const unsigned long base = mem;
	const bool dryrun = !mem;
	int depth = 0, initial_depth = 0, offset;

	if (nodepp)
		*nodepp = nullptr;
	/* A subtree hangs below dad, one level down. */
	if (dad)
		depth = initial_depth = 1;
	device_node *root = dad;
	nps[depth] = dad;

	for (offset = 0; offset >= 0 && depth >= initial_depth;
	     offset = fdt_next_node(blob, offset, &depth)) {
		if (WARN_ON_ONCE(depth >= FDT_MAX_DEPTH - 1))
			continue;

		int ret = populate_node(blob, offset, &mem, nps[depth], &nps[depth + 1], dryrun);
		if (ret < 0)
			return ret;

		if (!dryrun && nodepp && !*nodepp)
			*nodepp = nps[depth + 1];
		if (!dryrun && !root)
			root = nps[depth + 1];
	}

	if (offset < 0 && offset != -FDT_ERR_NOTFOUND) {
		pr_err(FDT_PFX "Error %d processing FDT\n", offset);
		return -EINVAL;
	}

	if (!dryrun && root)
		reverse_nodes(root);

	return static_cast<int>(mem - base);
}

void *kernel_tree_alloc(u64 size, u64 align)
{
	return kzalloc(static_cast<size_t>(size), GFP_KERNEL);
}

} // namespace

extern "C" {

/* ---- early access to the blob ---------------------------------------- */

const void *__init of_get_flat_dt_prop(unsigned long node, const char *name, int *size)
{
	return fdt_getprop(initial_boot_params, static_cast<int>(node), name, size);
}

unsigned long __init of_get_flat_dt_root(void) { return 0; }

int __init of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname)
{
	return fdt_subnode_offset(initial_boot_params, static_cast<int>(node), uname);
}

u32 __init of_get_flat_dt_phandle(unsigned long node)
{
	return fdt_get_phandle(initial_boot_params, static_cast<int>(node));
}

/* The 1-based position of compat in the node's "compatible" list, ignoring
 * case; 0 when it is not there. */
int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat)
{
	int cplen;
	const char *cp =
		static_cast<const char *>(fdt_getprop(blob, static_cast<int>(node), "compatible", &cplen));
	if (!cp)
		return 0;

	const size_t want = strlen(compat);
	int score = 0;
	while (cplen > 0) {
		score++;
		size_t l = strnlen(cp, cplen);
		if (l == want && !strncasecmp(cp, compat, l))
			return score;
		l++;
		cp += l;
		cplen -= static_cast<int>(l);
	}
	return 0;
}

int __init of_flat_dt_is_compatible(unsigned long node, const char *compat)
{
	return of_fdt_is_compatible(initial_boot_params, node, compat);
}

bool of_fdt_device_is_available(const void *blob, unsigned long node)
{
	int len;
	const char *status =
		static_cast<const char *>(fdt_getprop(blob, static_cast<int>(node), "status", &len));
	if (!status)
		return true;
	return of_prop_val_eq(status, len, "ok") || of_prop_val_eq(status, len, "okay");
}

const char *__init of_flat_dt_get_machine_name(void)
{
	unsigned long dt_root = of_get_flat_dt_root();
	const char *name = static_cast<const char *>(of_get_flat_dt_prop(dt_root, "model", nullptr));
	if (!name)
		name = static_cast<const char *>(of_get_flat_dt_prop(dt_root, "compatible", nullptr));
	return name;
}

int __init of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data),
			   void *data)
{
	const void *blob = initial_boot_params;
	if (!blob)
		return 0;

	int rc = 0, depth = -1;
	for (int offset = fdt_next_node(blob, -1, &depth); offset >= 0 && depth >= 0 && !rc;
	     offset = fdt_next_node(blob, offset, &depth)) {
		const char *pathp = fdt_get_name(blob, offset, nullptr);
		rc = it(offset, pathp, depth, data);
	}
	return rc;
}

int __init of_scan_flat_dt_subnodes(unsigned long parent,
				    int (*it)(unsigned long node, const char *uname, void *data),
				    void *data)
{
	const void *blob = initial_boot_params;
	int node;
	fdt_for_each_subnode(node, blob, static_cast<int>(parent)) {
		const char *pathp = fdt_get_name(blob, node, nullptr);
		int rc = it(node, pathp, data);
		if (rc)
			return rc;
	}
	return 0;
}

/*
 * The machine whose compatible texts match the root best: a candidate
 * scores the smallest position any of its texts has in the root's list,
 * and the smallest non-zero score wins, the first candidate on a tie.
 */
const void *__init of_flat_dt_match_machine(const void *default_match,
					    const void *(*get_next_compat)(const char *const **))
{
	const void *data = nullptr;
	const void *best_data = default_match;
	const char *const *compat;
	unsigned long dt_root = of_get_flat_dt_root();
	unsigned int best_score = ~1u;

	while ((data = get_next_compat(&compat))) {
		unsigned int score = 0;
		for (; compat && *compat; compat++) {
			unsigned int s = of_flat_dt_is_compatible(dt_root, *compat);
			if (s > 0 && (score == 0 || s < score))
				score = s;
		}
		if (score > 0 && score < best_score) {
			best_data = data;
			best_score = score;
		}
	}

	if (!best_data) {
		int size;
		const char *prop = static_cast<const char *>(
			of_get_flat_dt_prop(dt_root, "compatible", &size));
		pr_err(FDT_PFX "\n unrecognized device tree list:\n[ ");
		if (prop) {
			while (size > 0) {
				int l = static_cast<int>(strnlen(prop, size));
				printk(KERN_CONT "'%.*s' ", l, prop);
				l++;
				size -= l;
				prop += l;
			}
		}
		printk(KERN_CONT "]\n\n");
		return nullptr;
	}

	pr_info(FDT_PFX "Machine model: %s\n", of_flat_dt_get_machine_name());
	return best_data;
}

void __init of_fdt_limit_memory(int limit)
{
	void *fdt = initial_boot_params;
	int memory = fdt_path_offset(fdt, "/memory");
	if (memory <= 0 || limit < 0)
		return;

	int nr_address_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
	int nr_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	flat_dt_u32(fdt, 0, "#address-cells", &nr_address_cells);
	flat_dt_u32(fdt, 0, "#size-cells", &nr_size_cells);
	const u64 cell_size = sizeof(u32) * static_cast<u64>(static_cast<u32>(nr_address_cells) +
							     static_cast<u32>(nr_size_cells));

	int len;
	const void *val = fdt_getprop(fdt, memory, "reg", &len);
	if (val && static_cast<u64>(len) > static_cast<u64>(limit) * cell_size) {
		len = static_cast<int>(static_cast<u64>(limit) * cell_size);
		pr_debug(FDT_PFX "Limiting number of entries to %d\n", limit);
		if (fdt_setprop(fdt, memory, "reg", val, len))
			pr_warn(FDT_PFX "failed to set memory regions property\n");
	}
}

u64 __init dt_mem_next_cell(int s, const __be32 **cellp)
{
	const __be32 *p = *cellp;
	*cellp = p + s;
	return of_read_number(p, s);
}

/* ---- start-up scans -------------------------------------------------- */

bool __init early_init_dt_verify(void *params, phys_addr_t dt_phys)
{
	if (!params)
		return false;
	if (fdt_check_header(params))
		return false;

	initial_boot_params = params;
	initial_boot_params_pa = dt_phys;
	of_fdt_crc32 = fdt_crc(params);
	return true;
}

int __init early_init_dt_scan_root(void)
{
	const void *fdt = initial_boot_params;
	int node = fdt_path_offset(fdt, "/");
	if (node < 0)
		return -ENODEV;

	dt_root_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	dt_root_addr_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
	flat_dt_u32(fdt, node, "#size-cells", &dt_root_size_cells);
	flat_dt_u32(fdt, node, "#address-cells", &dt_root_addr_cells);
	return 0;
}

int __init early_init_dt_scan_chosen(char *cmdline)
{
	void *fdt = initial_boot_params;
	int node = chosen_offset(fdt);
	if (node < 0)
		return -ENOENT;

	chosen_node_offset = node;
	early_init_dt_check_for_initrd(fdt, node);
	early_init_dt_check_for_rng_seed(node);

	int l;
	const char *p = static_cast<const char *>(fdt_getprop(fdt, node, "bootargs", &l));
	if (p && l > 0)
		strscpy(cmdline, p, min(l, COMMAND_LINE_SIZE));
	return 0;
}

void __init early_init_dt_add_memory_arch(u64 base, u64 size)
{
	if (size < PAGE_SIZE - (base & PAGE_OFFSET_MASK)) {
		pr_warn(FDT_PFX "Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (base & PAGE_OFFSET_MASK) {
		size -= PAGE_SIZE - (base & PAGE_OFFSET_MASK);
		base = (base + PAGE_OFFSET_MASK) & ~PAGE_OFFSET_MASK;
	}
	size &= ~PAGE_OFFSET_MASK;

	if (base > MAX_MEMBLOCK_ADDR) {
		pr_warn(FDT_PFX "Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	/* Also true when base + size wraps past 2^64: the end is then above
	 * anything addressable too. */
	if (size > MAX_MEMBLOCK_ADDR + 1 - base) {
		pr_warn(FDT_PFX "Ignoring memory range 0x%llx - 0x%llx\n", MAX_MEMBLOCK_ADDR + 1,
			base + size);
		size = MAX_MEMBLOCK_ADDR - base + 1;
	}
	memblock_add(static_cast<phys_addr_t>(base), static_cast<phys_addr_t>(size));
}

bool __init early_init_dt_scan_memory(void)
{
	const void *fdt = initial_boot_params;
	const int entry = dt_root_entry_cells();
	bool found_memory = false;
	int node;

	if (!entry)
		return false;

	fdt_for_each_subnode(node, fdt, 0) {
		int l;
		const char *type = static_cast<const char *>(fdt_getprop(fdt, node, "device_type", &l));
		if (!of_prop_val_eq(type, l, "memory"))
			continue;
		if (!of_fdt_device_is_available(fdt, node))
			continue;

		const __be32 *reg =
			static_cast<const __be32 *>(fdt_getprop(fdt, node, "vorix,usable-memory", &l));
		if (!reg)
			reg = static_cast<const __be32 *>(fdt_getprop(fdt, node, "reg", &l));
		if (!reg)
			continue;
		const __be32 *endp = reg + (l / 4);
		const bool hotpluggable = fdt_getprop(fdt, node, "hotpluggable", nullptr);

		while (endp - reg >= entry) {
			u64 base = dt_mem_next_cell(dt_root_addr_cells, &reg);
			u64 size = dt_mem_next_cell(dt_root_size_cells, &reg);
			if (size == 0)
				continue;

			early_init_dt_add_memory_arch(base, size);
			found_memory = true;
			if (!hotpluggable)
				continue;
			if (memblock_mark_hotplug(static_cast<phys_addr_t>(base),
						  static_cast<phys_addr_t>(size)))
				pr_warn(FDT_PFX "failed to mark hotplug range 0x%llx - 0x%llx\n", base,
					base + size);
		}
	}
	return found_memory;
}

void __init early_init_dt_check_for_usable_mem_range(void)
{
	constexpr int MAX_USABLE_RANGES = 2;
	const void *fdt = initial_boot_params;
	const int entry = dt_root_entry_cells();
	int len;

	if (chosen_node_offset < 0 || !entry)
		return;
	const __be32 *prop = static_cast<const __be32 *>(
		fdt_getprop(fdt, chosen_node_offset, "vorix,usable-memory-range", &len));
	if (!prop || len % (static_cast<int>(sizeof(__be32)) * entry))
		return;

	const __be32 *endp = prop + (len / 4);
	u64 base[MAX_USABLE_RANGES] = {}, size[MAX_USABLE_RANGES] = {};
	int nr = 0;
	for (; nr < MAX_USABLE_RANGES && prop < endp; nr++) {
		base[nr] = dt_mem_next_cell(dt_root_addr_cells, &prop);
		size[nr] = dt_mem_next_cell(dt_root_size_cells, &prop);
	}
	if (!nr)
		return;

	memblock_cap_memory_range(static_cast<phys_addr_t>(base[0]), static_cast<phys_addr_t>(size[0]));
	for (int i = 1; i < nr && size[i]; i++)
		memblock_add(static_cast<phys_addr_t>(base[i]), static_cast<phys_addr_t>(size[i]));
}

void __init early_init_dt_scan_nodes(void)
{
	early_init_dt_scan_root();
	if (early_init_dt_scan_chosen(boot_command_line))
		pr_warn(FDT_PFX "No chosen node found, continuing without\n");
	early_init_dt_scan_memory();
	early_init_dt_check_for_usable_mem_range();
}

bool __init early_init_dt_scan(void *params, phys_addr_t dt_phys)
{
	if (!early_init_dt_verify(params, dt_phys))
		return false;
	early_init_dt_scan_nodes();
	return true;
}

void __init early_init_fdt_reserve_self(void)
{
	if (!initial_boot_params)
		return;
	memblock_reserve(__pa(initial_boot_params), fdt_totalsize(initial_boot_params));
}

void *__init early_init_dt_alloc_memory_arch(u64 size, u64 align)
{
	void *ptr = memblock_alloc(static_cast<phys_addr_t>(size), static_cast<phys_addr_t>(align));
	if (!ptr) {
		panic("%s: Failed to allocate %llu bytes align=0x%llx\n", __func__, size, align);
	}
	return ptr;
}

/* ---- unflattening ---------------------------------------------------- */

void *__unflatten_device_tree(const void *blob, device_node *dad, device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached)
{
	if (mynodes)
		*mynodes = nullptr;
	if (!blob)
		return nullptr;
	if (fdt_check_header(blob)) {
		pr_err(FDT_PFX "Invalid device tree blob header\n");
		return nullptr;
	}

	/* Pass 1 sizes the block exactly; the marker behind it catches a
	 * pass 2 that disagrees. */
	int size = unflatten_dt_nodes(blob, 0, dad, nullptr);
	if (size <= 0)
		return nullptr;
	size = ALIGN(size, 4);

	u8 *mem = static_cast<u8 *>(dt_alloc(size + 4, alignof(device_node)));
	if (!mem)
		return nullptr;
	memset(mem, 0, size);
	__be32 *marker = reinterpret_cast<__be32 *>(mem + size);
	*marker = cpu_to_be32(0xdeadbeef);

	int ret = unflatten_dt_nodes(blob, reinterpret_cast<unsigned long>(mem), dad, mynodes);

	if (be32_to_cpu(*marker) != 0xdeadbeef)
		pr_warn(FDT_PFX "End of tree marker overwritten: %08x\n", be32_to_cpu(*marker));
	if (ret <= 0)
		return nullptr;

	if (detached && mynodes && *mynodes) {
		/* Other flag bits may change concurrently: set the bit with
		 * interrupts masked, the whole of atomicity on one processor. */
		unsigned long flags;
		local_irq_save(flags);
		__set_bit(OF_DETACHED, &(*mynodes)->_flags);
		local_irq_restore(flags);
	}
	return mem;
}

/* Run-time unflattening calls may come from several threads. */
static constinit DEFINE_MUTEX(of_fdt_unflatten_mutex);

void *of_fdt_unflatten_tree(const unsigned long *blob, device_node *dad, device_node **mynodes)
{
	mutex_lock(&of_fdt_unflatten_mutex);
	void *mem = __unflatten_device_tree(blob, dad, mynodes, kernel_tree_alloc, true);
	mutex_unlock(&of_fdt_unflatten_mutex);
	return mem;
}

void __init unflatten_device_tree(void)
{
	__unflatten_device_tree(initial_boot_params, nullptr, &of_root,
				early_init_dt_alloc_memory_arch, false);
	of_alias_scan(early_init_dt_alloc_memory_arch);
}

void __init unflatten_and_copy_device_tree(void)
{
	if (!initial_boot_params) {
		pr_warn(FDT_PFX "No valid device tree found, continuing without\n");
		return;
	}

	/* The tree keeps pointing into the blob: it must live in memory that
	 * stays, not in the image's start-up data. */
	u32 size = fdt_totalsize(initial_boot_params);
	void *dt = early_init_dt_alloc_memory_arch(size, 64);
	memcpy(dt, initial_boot_params, size);
	initial_boot_params = dt;
	unflatten_device_tree();
}

} // extern "C"

/* /sys/firmware/fdt: the blob the system booted with, read only. */
static ssize_t of_fdt_raw_read(struct file *filp, struct kobject *kobj, struct bin_attribute *bin_attr, char *buf,
			       loff_t off, size_t count)
{
	/* The sysfs layer bounds off and count by the blob's size. */
	memcpy(buf, static_cast<const char *>(initial_boot_params) + off, count);
	return count;
}

static struct bin_attribute of_fdt_raw_attr = {
	.attr = { .name = "fdt", .mode = 0400 },
	.size = 0,
	.read = of_fdt_raw_read,
};

static int __init of_fdt_raw_init(void)
{
	if (!initial_boot_params)
		return 0;

	/* A blob changed since boot is no longer the one firmware gave. */
	if (of_fdt_crc32 != fdt_crc(initial_boot_params)) {
		pr_warn(FDT_PFX "not creating '/sys/firmware/fdt': CRC check failed\n");
		return 0;
	}
	of_fdt_raw_attr.size = fdt_totalsize(initial_boot_params);
	return sysfs_create_bin_file(firmware_kobj, &of_fdt_raw_attr);
}
late_initcall(of_fdt_raw_init);
