/*
 * Reserved memory regions: the children of "/reserved-memory" name fixed
 * ranges ("reg") or ask for memory to be set aside ("size", with optional
 * "alignment" and "alloc-ranges"). All of it runs at start-up on the
 * flattened blob and on boot memory, before the tree is unflattened.
 */
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/memblock.h>
#include <vorix/of.h>
#include <vorix/of_fdt.h>
#include <vorix/of_reserved_mem.h>
#include <vorix/printk.h>
#include <vorix/sort.h>
#include <vorix/string.h>

#include <libfdt.h>

#define FDT_PFX  "OF: fdt: "
#define RMEM_PFX "OF: reserved mem: "

extern "C" {

struct reserved_mem reserved_mem[MAX_RESERVED_REGIONS];
int reserved_mem_count;

} // extern "C"

namespace {

constexpr u64 SZ_1K = 1024, SZ_1M = 1024 * 1024;
/* Default alignment of an allocated region: the cache-line size. */
constexpr u64 RMEM_DEFAULT_ALIGN = 64;
constexpr u64 MAX_PHYS = 0xFFFFFFFFull;

/*
 * The hooks that set up a region kind, matched by compatible text. The
 * "shared-dma-pool" row (rmem_dma_setup) joins with the per-device DMA
 * pools; until then every region is plain reserved memory.
 */
constexpr struct of_device_id reservedmem_of_table[] = {
	{},
};

phys_addr_t to_phys(u64 v) { return static_cast<phys_addr_t>(v > MAX_PHYS ? MAX_PHYS : v); }

int early_init_dt_reserve_memory(phys_addr_t base, phys_addr_t size, bool nomap)
{
	if (nomap) {
		/* A range already reserved in RAM is in use: it cannot also
		 * leave the linear map. */
		if (memblock_overlaps_region(&memblock.memory, base, size) &&
		    memblock_is_region_reserved(base, size))
			return -EBUSY;
		return memblock_mark_nomap(base, size);
	}
	return memblock_reserve(base, size);
}

/* Cells of one (address, size) entry of the root; 0 when that makes no
 * entry, which no loop may step by. */
int entry_cells()
{
	if (dt_root_addr_cells < 0 || dt_root_size_cells < 0)
		return 0;
	return dt_root_addr_cells + dt_root_size_cells;
}

int __init __reserved_mem_reserve_reg(unsigned long node, const char *uname)
{
	const int t_len = entry_cells() * static_cast<int>(sizeof(__be32));
	int len;
	const __be32 *prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "reg", &len));
	if (!prop)
		return -ENOENT;
	if (!t_len || (len && len % t_len != 0)) {
		pr_err(FDT_PFX "Reserved memory: invalid reg property in '%s', skipping node.\n", uname);
		return -EINVAL;
	}

	const bool nomap = of_get_flat_dt_prop(node, "no-map", nullptr) != nullptr;
	bool first = true;
	while (len >= t_len) {
		phys_addr_t base = to_phys(dt_mem_next_cell(dt_root_addr_cells, &prop));
		u64 size64 = dt_mem_next_cell(dt_root_size_cells, &prop);
		phys_addr_t size = to_phys(size64);

		if (!size || early_init_dt_reserve_memory(base, size, nomap))
			pr_err(FDT_PFX "Reserved memory: failed to reserve memory for node '%s': base "
				       "0x%08x, size %lu MiB\n",
			       uname, base, static_cast<unsigned long>(size64 / SZ_1M));
		len -= t_len;
		if (first) {
			fdt_reserved_mem_save_node(node, uname, base, size);
			first = false;
		}
	}
	return 0;
}

/* The node must use the root's cell counts and map 1:1 ("ranges"). */
int __init __reserved_mem_check_root(unsigned long node)
{
	int len;
	const __be32 *prop =
		static_cast<const __be32 *>(of_get_flat_dt_prop(node, "#size-cells", &len));
	if (!prop || len < 4 || be32_to_cpu(*prop) != static_cast<u32>(dt_root_size_cells))
		return -EINVAL;
	prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "#address-cells", &len));
	if (!prop || len < 4 || be32_to_cpu(*prop) != static_cast<u32>(dt_root_addr_cells))
		return -EINVAL;
	if (!of_get_flat_dt_prop(node, "ranges", nullptr))
		return -EINVAL;
	return 0;
}

void __init fdt_scan_reserved_mem()
{
	const void *fdt = initial_boot_params;
	int node = fdt_path_offset(fdt, "/reserved-memory");
	if (node < 0)
		return;
	if (__reserved_mem_check_root(node)) {
		pr_err(FDT_PFX "Reserved memory: unsupported node format, ignoring\n");
		return;
	}

	int child;
	fdt_for_each_subnode(child, fdt, node) {
		if (!of_fdt_device_is_available(fdt, child))
			continue;
		const char *uname = fdt_get_name(fdt, child, nullptr);
		int err = __reserved_mem_reserve_reg(child, uname);
		if (err == -ENOENT && of_get_flat_dt_prop(child, "size", nullptr))
			fdt_reserved_mem_save_node(child, uname, 0, 0);
	}
}

int __init early_init_dt_alloc_reserved_memory_arch(u64 size, u64 align, u64 start, u64 end,
						    bool nomap, phys_addr_t *res_base)
{
	if (!end)
		end = MEMBLOCK_ALLOC_ANYWHERE;
	if (!align)
		align = RMEM_DEFAULT_ALIGN;
	if (size > MAX_PHYS || align > MAX_PHYS)
		return -ENOMEM;

	phys_addr_t base = memblock_phys_alloc_range(to_phys(size), to_phys(align), to_phys(start),
						     to_phys(end));
	if (!base)
		return -ENOMEM;
	*res_base = base;
	if (nomap) {
		int err = memblock_mark_nomap(base, to_phys(size));
		if (err) {
			memblock_phys_free(base, to_phys(size));
			return err;
		}
	}
	return 0;
}

/* One try inside [start, end): the direction is chosen so that the new
 * region grows away from a neighbour it touches. */
int __init __reserved_mem_alloc_in_range(u64 size, u64 align, u64 start, u64 end, bool nomap,
					 phys_addr_t *res_base)
{
	const bool prev_bottom_up = memblock_bottom_up();
	bool bottom_up = false, top_down = false;

	for (int i = 0; i < reserved_mem_count; i++) {
		const struct reserved_mem *rmem = &reserved_mem[i];
		if (!rmem->size)
			continue;
		const u64 rbase = rmem->base, rend = rbase + rmem->size;
		if (start >= rbase && start <= rend)
			bottom_up = true;
		if (end >= rbase && end <= rend)
			top_down = true;
	}

	if (bottom_up != top_down)
		memblock_set_bottom_up(bottom_up);
	int ret = early_init_dt_alloc_reserved_memory_arch(size, align, start, end, nomap, res_base);
	if (bottom_up != top_down)
		memblock_set_bottom_up(prev_bottom_up);
	return ret;
}

int __init __reserved_mem_alloc_size(unsigned long node, const char *uname, phys_addr_t *res_base,
				     phys_addr_t *res_size)
{
	const int t_len = entry_cells() * static_cast<int>(sizeof(__be32));
	phys_addr_t base = 0;
	u64 size, align = 0;
	int len;

	const __be32 *prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "size", &len));
	if (!prop)
		return -EINVAL;
	if (len != dt_root_size_cells * static_cast<int>(sizeof(__be32))) {
		pr_err(RMEM_PFX "invalid size property in '%s' node.\n", uname);
		return -EINVAL;
	}
	size = dt_mem_next_cell(dt_root_size_cells, &prop);

	prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "alignment", &len));
	if (prop) {
		if (len != dt_root_addr_cells * static_cast<int>(sizeof(__be32))) {
			pr_err(RMEM_PFX "invalid alignment property in '%s' node.\n", uname);
			return -EINVAL;
		}
		align = dt_mem_next_cell(dt_root_addr_cells, &prop);
	}

	const bool nomap = of_get_flat_dt_prop(node, "no-map", nullptr) != nullptr;

	prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "alloc-ranges", &len));
	if (prop) {
		if (!t_len || len % t_len != 0) {
			pr_err(RMEM_PFX "invalid alloc-ranges property in '%s', skipping node.\n", uname);
			return -EINVAL;
		}
		while (len > 0) {
			u64 start = dt_mem_next_cell(dt_root_addr_cells, &prop);
			u64 end = start + dt_mem_next_cell(dt_root_size_cells, &prop);
			if (!__reserved_mem_alloc_in_range(size, align, start, end, nomap, &base))
				break;
			len -= t_len;
		}
	} else {
		early_init_dt_alloc_reserved_memory_arch(size, align, 0, 0, nomap, &base);
	}

	if (!base) {
		pr_err(RMEM_PFX "failed to allocate memory for node '%s': size %lu MiB\n", uname,
		       static_cast<unsigned long>(size / SZ_1M));
		return -ENOMEM;
	}
	*res_base = base;
	*res_size = to_phys(size);
	return 0;
}

int __init __reserved_mem_init_node(struct reserved_mem *rmem)
{
	int ret = -ENOENT;
	for (const struct of_device_id *i = reservedmem_of_table; i->compatible[0]; i++) {
		if (!of_flat_dt_is_compatible(rmem->fdt_node, i->compatible))
			continue;
		reservedmem_of_init_fn initfn = reinterpret_cast<reservedmem_of_init_fn>(
			const_cast<void *>(i->data));
		ret = initfn(rmem);
		if (ret == 0) {
			pr_info(RMEM_PFX "initialized node %s, compatible id %s\n", rmem->name,
				i->compatible);
			break;
		}
	}
	return ret;
}

int __rmem_cmp(const void *a, const void *b)
{
	const struct reserved_mem *ra = static_cast<const struct reserved_mem *>(a);
	const struct reserved_mem *rb = static_cast<const struct reserved_mem *>(b);
	if (ra->base != rb->base)
		return ra->base < rb->base ? -1 : 1;
	/* Dynamic regions (size 0) come before a static one at address 0. */
	if (ra->size != rb->size)
		return ra->size < rb->size ? -1 : 1;
	if (ra->fdt_node != rb->fdt_node)
		return ra->fdt_node < rb->fdt_node ? -1 : 1;
	return 0;
}

void __init __rmem_check_for_overlap()
{
	if (reserved_mem_count < 2)
		return;
	sort(reserved_mem, reserved_mem_count, sizeof(reserved_mem[0]), __rmem_cmp, nullptr);
	for (int i = 0; i < reserved_mem_count - 1; i++) {
		const struct reserved_mem *t1 = &reserved_mem[i], *t2 = &reserved_mem[i + 1];
		const u64 this_end = static_cast<u64>(t1->base) + t1->size;
		if (this_end > t2->base) {
			const u64 next_end = static_cast<u64>(t2->base) + t2->size;
			pr_err(RMEM_PFX "OVERLAP DETECTED!\n%s (0x%08x--0x%08llx) overlaps with %s "
					"(0x%08x--0x%08llx)\n",
			       t1->name, t1->base, this_end, t2->name, t2->base, next_end);
		}
	}
}

} // namespace

extern "C" {

void __init fdt_reserved_mem_save_node(unsigned long node, const char *uname, phys_addr_t base,
				       phys_addr_t size)
{
	if (reserved_mem_count == MAX_RESERVED_REGIONS) {
		pr_err(RMEM_PFX "not enough space for all defined regions.\n");
		return;
	}
	struct reserved_mem *rmem = &reserved_mem[reserved_mem_count];
	*rmem = {};
	rmem->fdt_node = node;
	rmem->name = uname;
	rmem->base = base;
	rmem->size = size;
	reserved_mem_count++;
}

void __init fdt_init_reserved_mem(void)
{
	__rmem_check_for_overlap();

	for (int i = 0; i < reserved_mem_count; i++) {
		struct reserved_mem *rmem = &reserved_mem[i];
		const unsigned long node = rmem->fdt_node;
		int len, err = 0;

		const bool nomap = of_get_flat_dt_prop(node, "no-map", nullptr) != nullptr;
		const __be32 *prop =
			static_cast<const __be32 *>(of_get_flat_dt_prop(node, "phandle", &len));
		if (!prop)
			prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "vorix,phandle", &len));
		if (prop)
			rmem->phandle = static_cast<phandle>(of_read_number(prop, len / 4));

		if (rmem->size == 0)
			err = __reserved_mem_alloc_size(node, rmem->name, &rmem->base, &rmem->size);
		if (err)
			continue;

		err = __reserved_mem_init_node(rmem);
		if (err != 0 && err != -ENOENT) {
			pr_info(RMEM_PFX "node %s compatible matching fail\n", rmem->name);
			if (nomap)
				memblock_clear_nomap(rmem->base, rmem->size);
			else
				memblock_phys_free(rmem->base, rmem->size);
		} else {
			const u64 end = static_cast<u64>(rmem->base) + rmem->size - 1;
			const bool reusable = of_get_flat_dt_prop(node, "reusable", nullptr) != nullptr;
			pr_info(RMEM_PFX "0x%08x..0x%08llx (%lu KiB) %s %s %s\n", rmem->base, end,
				static_cast<unsigned long>(rmem->size / SZ_1K), nomap ? "nomap" : "map",
				reusable ? "reusable" : "non-reusable", rmem->name ? rmem->name : "unknown");
		}
	}
}

struct reserved_mem *of_reserved_mem_lookup(struct device_node *np)
{
	if (!np || !np->full_name)
		return nullptr;
	const char *name = kbasename(np->full_name);
	for (int i = 0; i < reserved_mem_count; i++)
		if (reserved_mem[i].name && !strcmp(reserved_mem[i].name, name))
			return &reserved_mem[i];
	return nullptr;
}

/*
 * Start-up: the "/reserved-memory" children, then the blob's own
 * reservation block, then allocation and set-up of every region.
 */
void __init early_init_fdt_scan_reserved_mem(void)
{
	void *fdt = initial_boot_params;
	if (!fdt)
		return;

	fdt_scan_reserved_mem();

	for (int n = 0;; n++) {
		u64 base, size;
		if (fdt_get_mem_rsv(fdt, n, &base, &size) < 0 || !size)
			break;
		memblock_reserve(to_phys(base), to_phys(size));
	}

	fdt_init_reserved_mem();
}

} // extern "C"
