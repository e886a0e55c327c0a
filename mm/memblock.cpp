/*
 * The boot memory allocator. Two sorted arrays of non-overlapping regions
 * describe the RAM that exists (memory) and the ranges in use (reserved);
 * free memory is memory minus reserved, walked in either direction, and an
 * allocation is a search of free memory followed by a reservation.
 *
 * Only the boot CPU calls the modifying functions, while start-up is still
 * single-threaded: nothing here takes a lock. After start-up only readers
 * remain.
 */
#include <asm/cache.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/init.h>
#include <vorix/instruction_pointer.h>
#include <vorix/memblock.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/sched/debug.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include "internal.h"

#define PHYS_ADDR_MAX (~(phys_addr_t)0)
/* An end of 1 also means the current limit (callers that skip leak tracking). */
#define MEMBLOCK_ALLOC_NOLEAKTRACE 1

#define memblock_dbg(fmt, ...)                          \
	do {                                            \
		if (memblock_debug)                     \
			pr_info(fmt, ##__VA_ARGS__);    \
	} while (0)

extern "C" {

constinit struct memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS] = {};
constinit struct memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS] = {};

constinit struct memblock memblock = {
	.bottom_up = false,
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = {
		.cnt = 1, /* the empty placeholder */
		.max = INIT_MEMBLOCK_REGIONS,
		.total_size = 0,
		.regions = memblock_memory_init_regions,
		.name = "memory",
	},
	.reserved = {
		.cnt = 1,
		.max = INIT_MEMBLOCK_RESERVED_REGIONS,
		.total_size = 0,
		.regions = memblock_reserved_init_regions,
		.name = "reserved",
	},
};

constinit int memblock_debug;
constinit int memblock_can_resize;
constinit int memblock_memory_in_slab;
constinit int memblock_reserved_in_slab;
constinit bool system_has_some_mirror;
constinit bool mirrored_kernelcore;

} // extern "C"

namespace {

/* The skip rules of the range walks apply to this type only. */
constinit struct memblock_type *memblock_memory = &memblock.memory;

bool numa_valid_node(int nid) { return nid >= 0 && nid < MAX_NUMNODES; }

/* Cut size so that base + size does not pass the top of the address space. */
phys_addr_t memblock_cap_size(phys_addr_t base, phys_addr_t *size)
{
	return *size = min(*size, PHYS_ADDR_MAX - base);
}

enum memblock_flags choose_memblock_flags()
{
	return system_has_some_mirror ? MEMBLOCK_MIRROR : MEMBLOCK_NONE;
}

void warn_mirror_fallback(phys_addr_t size)
{
	pr_warn_ratelimited("Could not allocate %pap bytes of mirrored memory\n", &size);
}

bool should_skip_region(struct memblock_type *type, struct memblock_region *m, int nid,
			enum memblock_flags flags)
{
	/* One node: the node argument never excludes a region. Reserved
	 * regions are never skipped. */
	(void)nid;
	if (type != memblock_memory)
		return false;
	if ((flags & MEMBLOCK_MIRROR) && !memblock_is_mirror(m))
		return true;
	if (!(flags & MEMBLOCK_NOMAP) && memblock_is_nomap(m))
		return true;
	if (!(flags & MEMBLOCK_DRIVER_MANAGED) && memblock_is_driver_managed(m))
		return true;
	return false;
}

phys_addr_t __memblock_find_range_bottom_up(phys_addr_t start, phys_addr_t end, phys_addr_t size,
					    phys_addr_t align, int nid, enum memblock_flags flags)
{
	phys_addr_t this_start, this_end, cand;
	u64 i;

	for_each_free_mem_range(i, nid, flags, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);

		cand = round_up(this_start, align);
		if (cand < this_end && this_end - cand >= size)
			return cand;
	}
	return 0;
}

phys_addr_t __memblock_find_range_top_down(phys_addr_t start, phys_addr_t end, phys_addr_t size,
					   phys_addr_t align, int nid, enum memblock_flags flags)
{
	phys_addr_t this_start, this_end, cand;
	u64 i;

	for_each_free_mem_range_reverse(i, nid, flags, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);

		if (this_end < size)
			continue;
		cand = round_down(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

/* A free, aligned range of size bytes inside [start, end), or 0. */
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, enum memblock_flags flags)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE || end == MEMBLOCK_ALLOC_NOLEAKTRACE)
		end = memblock.current_limit;

	/* The first page is never handed out, so 0 can mean "not found". */
	start = max(start, static_cast<phys_addr_t>(PAGE_SIZE));
	end = max(start, end);

	if (memblock_bottom_up())
		return __memblock_find_range_bottom_up(start, end, size, align, nid, flags);
	return __memblock_find_range_top_down(start, end, size, align, nid, flags);
}

phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align)
{
	enum memblock_flags flags = choose_memblock_flags();

	for (;;) {
		phys_addr_t ret = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE,
							      flags);
		if (ret || !(flags & MEMBLOCK_MIRROR))
			return ret;
		warn_mirror_fallback(size);
		flags = static_cast<enum memblock_flags>(flags & ~MEMBLOCK_MIRROR);
	}
}

void memblock_remove_region(struct memblock_type *type, unsigned long r)
{
	type->total_size -= type->regions[r].size;
	memmove(&type->regions[r], &type->regions[r + 1],
		(type->cnt - (r + 1)) * sizeof(type->regions[r]));
	type->cnt--;

	if (type->cnt == 0) {
		WARN_ON(type->total_size != 0);
		type->cnt = 1;
		type->regions[0].base = 0;
		type->regions[0].size = 0;
		type->regions[0].flags = MEMBLOCK_NONE;
	}
}

/*
 * Double the capacity of a type's array. new_area_start/new_area_size is
 * the range being added to reserved, which the new array must not land on.
 * Returns 0 or -1.
 */
int memblock_double_array(struct memblock_type *type, phys_addr_t new_area_start,
			  phys_addr_t new_area_size)
{
	if (!memblock_can_resize)
		return -1;

	phys_addr_t old_size = type->max * sizeof(struct memblock_region);
	phys_addr_t new_size = old_size << 1;
	/* Arrays from memblock are whole pages, so the reservation of the old
	 * one can be given back exactly. */
	phys_addr_t old_alloc_size = ALIGN(old_size, PAGE_SIZE);
	phys_addr_t new_alloc_size = ALIGN(new_size, PAGE_SIZE);
	int *in_slab = type == &memblock.memory ? &memblock_memory_in_slab
					       : &memblock_reserved_in_slab;
	bool use_slab = slab_is_available();
	struct memblock_region *new_array;
	phys_addr_t addr;

	if (use_slab) {
		new_array = static_cast<struct memblock_region *>(kmalloc(new_size, GFP_KERNEL));
		addr = new_array ? __pa(new_array) : 0;
	} else {
		if (type != &memblock.reserved)
			new_area_start = new_area_size = 0;

		addr = memblock_find_in_range(new_area_start + new_area_size,
					      memblock.current_limit, new_alloc_size, PAGE_SIZE);
		if (!addr && new_area_size)
			addr = memblock_find_in_range(0, min(new_area_start, memblock.current_limit),
						      new_alloc_size, PAGE_SIZE);
		new_array = addr ? static_cast<struct memblock_region *>(__va(addr)) : nullptr;
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", type->name,
		       type->max, type->max * 2);
		return -1;
	}

	phys_addr_t new_end = addr + new_size - 1;
	memblock_dbg("memblock: %s is doubled to %ld at [%pa-%pa]", type->name, type->max * 2,
		     &addr, &new_end);

	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	struct memblock_region *old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (*in_slab)
		kfree(old_array);
	else if (old_array != memblock_memory_init_regions &&
		 old_array != memblock_reserved_init_regions)
		memblock_free(old_array, old_alloc_size);

	/* The new array is in use from now on; losing its reservation would
	 * let a later allocation overwrite the tables. */
	if (!use_slab)
		BUG_ON(memblock_reserve(addr, new_alloc_size));

	*in_slab = use_slab;
	return 0;
}

/* Merge neighbours that touch and have equal flags, over [start_rgn, end_rgn]
 * widened by one on the left. */
void memblock_merge_regions(struct memblock_type *type, unsigned long start_rgn,
			    unsigned long end_rgn)
{
	unsigned long i = start_rgn ? start_rgn - 1 : 0;

	end_rgn = min(end_rgn, type->cnt - 1);
	while (i < end_rgn) {
		struct memblock_region *cur = &type->regions[i];
		struct memblock_region *next = &type->regions[i + 1];

		if (cur->base + cur->size != next->base || cur->flags != next->flags) {
			BUG_ON(cur->base + cur->size > next->base);
			i++;
			continue;
		}

		cur->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
		end_rgn--;
	}
}

void memblock_insert_region(struct memblock_type *type, unsigned long idx, phys_addr_t base,
			    phys_addr_t size, int nid, enum memblock_flags flags)
{
	(void)nid;
	struct memblock_region *rgn = &type->regions[idx];

	BUG_ON(type->cnt >= type->max);
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	rgn->base = base;
	rgn->size = size;
	rgn->flags = flags;
	type->cnt++;
	type->total_size += size;
}

/*
 * Add [base, base + size) to a type: the parts not yet covered become new
 * regions, then touching neighbours with equal flags are merged. Parts that
 * are already covered keep their flags.
 */
int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, int nid,
		       enum memblock_flags flags)
{
	bool insert = false;
	phys_addr_t obase = base;
	phys_addr_t end = base + memblock_cap_size(base, &size);
	long start_rgn = -1, end_rgn = -1;

	if (!size)
		return 0;

	/* The empty placeholder simply becomes the range. */
	if (type->regions[0].size == 0) {
		WARN_ON(type->cnt != 1 || type->total_size);
		type->regions[0].base = base;
		type->regions[0].size = size;
		type->regions[0].flags = flags;
		type->total_size = size;
		return 0;
	}

	/* Each existing region can split the range at most once, so with this
	 * much room the pass can insert straight away; otherwise a first pass
	 * only counts the pieces. */
	if (type->cnt * 2 + 1 <= type->max)
		insert = true;

	for (;;) {
		unsigned long nr_new = 0;
		unsigned long idx;

		base = obase;
		for (idx = 0; idx < type->cnt; idx++) {
			struct memblock_region *rgn = &type->regions[idx];
			phys_addr_t rbase = rgn->base;
			phys_addr_t rend = rbase + rgn->size;

			if (rbase >= end)
				break;
			if (rend <= base)
				continue;
			/* The gap below this region is a new piece. */
			if (rbase > base) {
				WARN_ON(flags != rgn->flags);
				nr_new++;
				if (insert) {
					if (start_rgn == -1)
						start_rgn = static_cast<long>(idx);
					end_rgn = static_cast<long>(idx) + 1;
					memblock_insert_region(type, idx++, base, rbase - base, nid,
							       flags);
				}
			}
			base = min(rend, end);
		}

		if (base < end) {
			nr_new++;
			if (insert) {
				if (start_rgn == -1)
					start_rgn = static_cast<long>(idx);
				end_rgn = static_cast<long>(idx) + 1;
				memblock_insert_region(type, idx, base, end - base, nid, flags);
			}
		}

		if (!nr_new)
			return 0;

		if (insert) {
			memblock_merge_regions(type, static_cast<unsigned long>(start_rgn),
					       static_cast<unsigned long>(end_rgn));
			return 0;
		}

		while (type->cnt + nr_new > type->max)
			if (memblock_double_array(type, obase, size) < 0)
				return -ENOMEM;
		insert = true;
	}
}

/*
 * Split the regions of a type at base and base + size so that the range is
 * covered by whole regions [*start_rgn, *end_rgn). Splitting keeps flags and
 * the total.
 */
int memblock_isolate_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
			   int *start_rgn, int *end_rgn)
{
	phys_addr_t end = base + memblock_cap_size(base, &size);

	*start_rgn = *end_rgn = 0;
	if (!size)
		return 0;

	/* Up to two regions are added by the splits. */
	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	for (int idx = 0; static_cast<unsigned long>(idx) < type->cnt; idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;
		enum memblock_flags rflags = rgn->flags;

		if (rbase >= end)
			break;
		if (rend <= base)
			continue;

		if (rbase < base) {
			/* Starts below: split off the lower part; the upper
			 * part is looked at next. */
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, static_cast<unsigned long>(idx), rbase,
					       base - rbase, 0, rflags);
		} else if (rend > end) {
			/* Ends above: split off the lower part and look at it
			 * again. */
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, static_cast<unsigned long>(idx--), rbase,
					       end - rbase, 0, rflags);
		} else {
			if (!*end_rgn)
				*start_rgn = idx;
			*end_rgn = idx + 1;
		}
	}
	return 0;
}

int memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);

	if (ret)
		return ret;
	for (int i = end_rgn - 1; i >= start_rgn; i--)
		memblock_remove_region(type, static_cast<unsigned long>(i));
	return 0;
}

int memblock_setclr_flag(struct memblock_type *type, phys_addr_t base, phys_addr_t size, bool set,
			 enum memblock_flags flag)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);

	if (ret)
		return ret;
	for (int i = start_rgn; i < end_rgn; i++) {
		struct memblock_region *r = &type->regions[i];
		r->flags = static_cast<enum memblock_flags>(set ? r->flags | flag : r->flags & ~flag);
	}
	memblock_merge_regions(type, static_cast<unsigned long>(start_rgn),
			       static_cast<unsigned long>(end_rgn));
	return 0;
}

/* Index of the region of a type that holds addr, or -1. */
int memblock_search(struct memblock_type *type, phys_addr_t addr)
{
	unsigned long left = 0, right = type->cnt;

	while (left < right) {
		unsigned long mid = (left + right) / 2;

		if (addr < type->regions[mid].base)
			right = mid;
		else if (addr >= type->regions[mid].base + type->regions[mid].size)
			left = mid + 1;
		else
			return static_cast<int>(mid);
	}
	return -1;
}

phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid)
{
	enum memblock_flags flags = choose_memblock_flags();
	phys_addr_t found;

	if (!align) {
		/* The stack shows the caller that passed no alignment. */
		pr_warn("memblock: allocation of %pa bytes with alignment 0 from %pS\n", &size,
			__builtin_return_address(0));
		dump_stack();
		align = SMP_CACHE_BYTES;
	}

	for (;;) {
		found = memblock_find_in_range_node(size, align, start, end, nid, flags);
		if (found && !memblock_reserve(found, size))
			return found;

		if (numa_valid_node(nid) && !exact_nid) {
			found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE,
							    flags);
			if (found && !memblock_reserve(found, size))
				return found;
		}

		if (!(flags & MEMBLOCK_MIRROR))
			return 0;
		flags = static_cast<enum memblock_flags>(flags & ~MEMBLOCK_MIRROR);
		warn_mirror_fallback(size);
	}
}

void *memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			      phys_addr_t max_addr, int nid, bool exact_nid)
{
	/* A late caller gets slab memory, but should have used the slab
	 * allocator itself. */
	if (WARN_ON_ONCE(slab_is_available()))
		return kzalloc(size, GFP_NOWAIT);

	if (max_addr > memblock.current_limit)
		max_addr = memblock.current_limit;

	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid, exact_nid);

	/* The lower limit is a preference, not a requirement. */
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);
	if (!alloc)
		return nullptr;
	return phys_to_virt(alloc);
}

void memblock_dump(struct memblock_type *type)
{
	pr_info(" %s.cnt  = 0x%lx\n", type->name, type->cnt);
	for (unsigned long idx = 0; idx < type->cnt; idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t base = rgn->base;
		phys_addr_t size = rgn->size;
		phys_addr_t end = base + size - 1;
		/* One node: no node text. */
		const char *nid_buf = "";

		pr_info(" %s[%#x]\t[%pa-%pa], %pa bytes%s flags: %#x\n", type->name,
			static_cast<unsigned int>(idx), &base, &end, &size, nid_buf,
			static_cast<unsigned int>(rgn->flags));
	}
}

/* Largest address such that the memory below it adds up to limit bytes, or
 * all ones when there is less memory than that. */
phys_addr_t __find_max_addr(phys_addr_t limit)
{
	struct memblock_region *r;

	for_each_mem_region(r) {
		if (limit <= r->size)
			return r->base + limit;
		limit -= r->size;
	}
	return PHYS_ADDR_MAX;
}

} // namespace

extern "C" {

int __init early_memblock(char *p)
{
	if (p && strstr(p, "debug"))
		memblock_debug = 1;
	return 0;
}
early_param("memblock", early_memblock);

void memblock_allow_resize(void) { memblock_can_resize = 1; }

bool memblock_addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2,
			    phys_addr_t size2)
{
	return base1 < (base2 + size2) && base2 < (base1 + size1);
}

bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	memblock_cap_size(base, &size);
	for (unsigned long i = 0; i < type->cnt; i++)
		if (memblock_addrs_overlap(base, size, type->regions[i].base,
					   type->regions[i].size))
			return true;
	return false;
}

int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] nid=%d flags=%x %pS\n", __func__, &base, &end, nid,
		     static_cast<unsigned int>(flags), reinterpret_cast<void *>(_RET_IP_));
	return memblock_add_range(&memblock.memory, base, size, nid, flags);
}

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end,
		     reinterpret_cast<void *>(_RET_IP_));
	return memblock_add_range(&memblock.memory, base, size, NUMA_NO_NODE, MEMBLOCK_NONE);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end,
		     reinterpret_cast<void *>(_RET_IP_));
	return memblock_remove_range(&memblock.memory, base, size);
}

int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end,
		     reinterpret_cast<void *>(_RET_IP_));
	return memblock_remove_range(&memblock.reserved, base, size);
}

void memblock_free(void *ptr, size_t size)
{
	if (ptr)
		memblock_phys_free(__pa(ptr), size);
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end,
		     reinterpret_cast<void *>(_RET_IP_));
	return memblock_add_range(&memblock.reserved, base, size, NUMA_NO_NODE, MEMBLOCK_NONE);
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, true, MEMBLOCK_HOTPLUG);
}

int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, false, MEMBLOCK_HOTPLUG);
}

int memblock_mark_mirror(phys_addr_t base, phys_addr_t size)
{
	if (!mirrored_kernelcore)
		return 0;
	system_has_some_mirror = true;
	return memblock_setclr_flag(&memblock.memory, base, size, true, MEMBLOCK_MIRROR);
}

int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, true, MEMBLOCK_NOMAP);
}

int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, false, MEMBLOCK_NOMAP);
}

bool memblock_has_mirror(void) { return system_has_some_mirror; }

int memblock_set_node(phys_addr_t, phys_addr_t, struct memblock_type *, int) { return 0; }

void memblock_set_current_limit(phys_addr_t limit) { memblock.current_limit = limit; }
phys_addr_t memblock_get_current_limit(void) { return memblock.current_limit; }
void memblock_set_bottom_up(bool enable) { memblock.bottom_up = enable; }
bool memblock_bottom_up(void) { return memblock.bottom_up; }

void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid)
{
	unsigned long idx_a = *idx & 0xffffffff;
	unsigned long idx_b = *idx >> 32;

	for (; idx_a < type_a->cnt; idx_a++) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(type_a, m, nid, flags))
			continue;

		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a++;
			*idx = static_cast<u32>(idx_a);
			return;
		}

		/* Gap j of type_b runs from the end of region j - 1 (0 for the
		 * first) to the base of region j (the top for the last). */
		for (; idx_b < type_b->cnt + 1; idx_b++) {
			struct memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = idx_b < type_b->cnt ? r->base : PHYS_ADDR_MAX;

			/* The gap lies above this region: next region. */
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				/* Advance whichever of the two ends first. */
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*idx = static_cast<u32>(idx_a) | static_cast<u64>(idx_b) << 32;
				return;
			}
		}
	}
	*idx = U64_MAX;
}

void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags,
			  struct memblock_type *type_a, struct memblock_type *type_b,
			  phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	long idx_a = static_cast<s32>(*idx & 0xffffffff);
	long idx_b = static_cast<s32>(*idx >> 32);

	if (*idx == U64_MAX) {
		idx_a = static_cast<long>(type_a->cnt) - 1;
		idx_b = type_b ? static_cast<long>(type_b->cnt) : 0;
	}

	for (; idx_a >= 0; idx_a--) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(type_a, m, nid, flags))
			continue;

		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a--;
			*idx = static_cast<u32>(idx_a) | static_cast<u64>(static_cast<u32>(idx_b)) << 32;
			return;
		}

		for (; idx_b >= 0; idx_b--) {
			struct memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = static_cast<unsigned long>(idx_b) < type_b->cnt
						    ? r->base
						    : PHYS_ADDR_MAX;

			/* The gap lies below this region: previous region. */
			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*idx = static_cast<u32>(idx_a) |
				       static_cast<u64>(static_cast<u32>(idx_b)) << 32;
				return;
			}
		}
	}
	*idx = U64_MAX;
}

void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid)
{
	struct memblock_type *type = &memblock.memory;
	struct memblock_region *r = nullptr;

	(void)nid;
	while (static_cast<unsigned long>(++*idx) < type->cnt) {
		r = &type->regions[*idx];
		if (PFN_UP(r->base) < PFN_DOWN(r->base + r->size))
			break;
	}
	if (static_cast<unsigned long>(*idx) >= type->cnt) {
		*idx = -1;
		return;
	}

	if (out_start_pfn)
		*out_start_pfn = PFN_UP(r->base);
	if (out_end_pfn)
		*out_end_pfn = PFN_DOWN(r->base + r->size);
	if (out_nid)
		*out_nid = 0;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end)
{
	memblock_dbg("%s: %llu bytes align=0x%llx from=%pa max_addr=%pa %pS\n", __func__,
		     static_cast<u64>(size), static_cast<u64>(align), &start, &end,
		     reinterpret_cast<void *>(_RET_IP_));
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid, false);
}

void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
		     static_cast<u64>(size), static_cast<u64>(align), nid, &min_addr, &max_addr,
		     reinterpret_cast<void *>(_RET_IP_));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
}

void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
		     static_cast<u64>(size), static_cast<u64>(align), nid, &min_addr, &max_addr,
		     reinterpret_cast<void *>(_RET_IP_));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
		     static_cast<u64>(size), static_cast<u64>(align), nid, &min_addr, &max_addr,
		     reinterpret_cast<void *>(_RET_IP_));
	void *ptr = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

phys_addr_t memblock_phys_mem_size(void) { return memblock.memory.total_size; }
phys_addr_t memblock_reserved_size(void) { return memblock.reserved.total_size; }

phys_addr_t memblock_start_of_DRAM(void) { return memblock.memory.regions[0].base; }

phys_addr_t memblock_end_of_DRAM(void)
{
	unsigned long idx = memblock.memory.cnt - 1;
	return memblock.memory.regions[idx].base + memblock.memory.regions[idx].size;
}

void memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;

	memblock_remove_range(&memblock.memory, max_addr, PHYS_ADDR_MAX);
	memblock_remove_range(&memblock.reserved, max_addr, PHYS_ADDR_MAX);
}

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;

	if (!size)
		return;
	if (!memblock_memory->total_size) {
		pr_warn("%s: No memory registered yet\n", __func__);
		return;
	}

	if (memblock_isolate_range(&memblock.memory, base, size, &start_rgn, &end_rgn))
		return;

	/* Everything outside the range goes, except what is not mapped anyway. */
	for (long i = static_cast<long>(memblock.memory.cnt) - 1; i >= end_rgn; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, static_cast<unsigned long>(i));
	for (int i = start_rgn - 1; i >= 0; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, static_cast<unsigned long>(i));

	memblock_remove_range(&memblock.reserved, 0, base);
	memblock_remove_range(&memblock.reserved, base + size, PHYS_ADDR_MAX);
}

void memblock_mem_limit_remove_map(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_cap_memory_range(0, max_addr);
}

bool memblock_is_reserved(phys_addr_t addr) { return memblock_search(&memblock.reserved, addr) != -1; }

bool memblock_is_memory(phys_addr_t addr) { return memblock_search(&memblock.memory, addr) != -1; }

bool memblock_is_map_memory(phys_addr_t addr)
{
	int i = memblock_search(&memblock.memory, addr);

	if (i == -1)
		return false;
	return !memblock_is_nomap(&memblock.memory.regions[i]);
}

int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	struct memblock_type *type = &memblock.memory;
	int mid = memblock_search(type, PFN_PHYS(pfn));

	if (mid == -1)
		return -1;
	*start_pfn = PFN_DOWN(type->regions[mid].base);
	*end_pfn = PFN_DOWN(type->regions[mid].base + type->regions[mid].size);
	return 0;
}

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	int idx = memblock_search(memblock_memory, base);
	phys_addr_t end = base + memblock_cap_size(base, &size);

	if (idx == -1)
		return false;
	return memblock_memory->regions[idx].base <= base &&
	       memblock_memory->regions[idx].base + memblock_memory->regions[idx].size >= end;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

void memblock_trim_memory(phys_addr_t align)
{
	struct memblock_type *type = &memblock.memory;
	unsigned long i = 0;

	while (i < type->cnt) {
		struct memblock_region *r = &type->regions[i];
		phys_addr_t orig_start = r->base;
		phys_addr_t orig_end = r->base + r->size;
		phys_addr_t start = round_up(orig_start, align);
		phys_addr_t end = round_down(orig_end, align);

		if (start == orig_start && end == orig_end) {
			i++;
			continue;
		}
		if (start < end) {
			type->total_size -= r->size - (end - start);
			r->base = start;
			r->size = end - start;
			i++;
		} else {
			memblock_remove_region(type, i);
		}
	}
}

bool memblock_validate_numa_coverage(unsigned long threshold_bytes)
{
	unsigned long nr_pages = 0;
	unsigned long start_pfn, end_pfn, mem_size_mb;
	int nid, i;

	/* Every range belongs to node 0 here, so nothing is ever uncovered. */
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid)
		if (!numa_valid_node(nid))
			nr_pages += end_pfn - start_pfn;

	if ((nr_pages << PAGE_SHIFT) > threshold_bytes) {
		mem_size_mb = memblock_phys_mem_size() >> 20;
		pr_err("NUMA: no nodes coverage for %luMB of %luMB RAM\n",
		       (nr_pages << PAGE_SHIFT) >> 20, mem_size_mb);
		return false;
	}
	return true;
}

void memblock_dump_all(void)
{
	if (!memblock_debug)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %pa reserved size = %pa\n", &memblock.memory.total_size,
		&memblock.reserved.total_size);
	memblock_dump(&memblock.memory);
	memblock_dump(&memblock.reserved);
}

} // extern "C"
