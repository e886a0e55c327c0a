/*
 * The boot memory allocator: sorted arrays of the RAM that exists (memory)
 * and of the ranges in use (reserved). Every allocation before the page
 * allocator runs is carved out of memory minus reserved and recorded as
 * reserved. Only the boot CPU uses it, while start-up is single-threaded,
 * so nothing here takes a lock.
 */
#pragma once

#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/pfn.h>
#include <vorix/numa.h>
#include <vorix/types.h>

#define INIT_MEMBLOCK_REGIONS          128
#define INIT_MEMBLOCK_RESERVED_REGIONS INIT_MEMBLOCK_REGIONS


/* Limits callers pass for "no limit": the current limit, or anywhere. */
#define MEMBLOCK_ALLOC_ANYWHERE   (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0
#define MEMBLOCK_LOW_LIMIT        0

enum memblock_flags : u32 {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,        /* hot-pluggable, as the firmware says */
	MEMBLOCK_MIRROR = 0x2,         /* mirrored (reliable) memory */
	MEMBLOCK_NOMAP = 0x4,          /* not in the linear map; handed to nobody */
	MEMBLOCK_DRIVER_MANAGED = 0x8, /* added for a driver; never allocated from */
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	enum memblock_flags flags;
};
static_assert(sizeof(struct memblock_region) == 12);

struct memblock_type {
	unsigned long cnt; /* never 0: an empty type holds one region of size 0 */
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit; /* exclusive; all ones: anywhere */
	struct memblock_type memory;
	struct memblock_type reserved;
};

extern "C" {

extern struct memblock memblock;
/* Page-frame bounds of RAM, set by the architecture's memory set-up: low
 * memory is [min_low_pfn, max_low_pfn), all memory ends at max_pfn. */
extern unsigned long min_low_pfn, max_low_pfn, max_pfn;
extern int memblock_debug;
/* Set by "kernelcore=mirror": only then are mirror marks accepted. */
extern bool mirrored_kernelcore;

/* Boot parameter "memblock": "debug" turns on one line per call.
 * Registered as an early parameter once boot parameters exist. */
int early_memblock(char *p);

int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags);
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_phys_free(phys_addr_t base, phys_addr_t size);
void memblock_free(void *ptr, size_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);
bool memblock_has_mirror(void);
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid);

void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit(void);
void memblock_set_bottom_up(bool enable);
bool memblock_bottom_up(void);
void memblock_allow_resize(void);

void memblock_enforce_memory_limit(phys_addr_t limit);
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);
void memblock_mem_limit_remove_map(phys_addr_t limit);
void memblock_trim_memory(phys_addr_t align);

phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_reserved_size(void);
phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
bool memblock_addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2,
			    phys_addr_t size2);
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);
bool memblock_validate_numa_coverage(unsigned long threshold_bytes);

void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags,
			  struct memblock_type *type_a, struct memblock_type *type_b,
			  phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid);

[[nodiscard]] phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
						    phys_addr_t end);
[[nodiscard]] phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
[[nodiscard]] void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
					   phys_addr_t max_addr, int nid);
[[nodiscard]] void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
					       phys_addr_t max_addr, int nid);
[[nodiscard]] void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
						 phys_addr_t max_addr, int nid);

void memblock_dump_all(void);

} // extern "C"

[[nodiscard]] static inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}
[[nodiscard]] static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
				      NUMA_NO_NODE);
}
[[nodiscard]] static inline void *memblock_alloc_raw(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid_raw(size, align, MEMBLOCK_LOW_LIMIT,
					  MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}
[[nodiscard]] static inline void *memblock_alloc_node(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
				      nid);
}

static inline bool memblock_is_hotpluggable(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_HOTPLUG;
}
static inline bool memblock_is_mirror(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_MIRROR;
}
static inline bool memblock_is_nomap(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_NOMAP;
}
static inline bool memblock_is_driver_managed(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_DRIVER_MANAGED;
}

/* Page-frame bounds of a region: the first whole page and one past the last. */
static inline unsigned long memblock_region_memory_base_pfn(const struct memblock_region *reg)
{
	return PFN_UP(reg->base);
}
static inline unsigned long memblock_region_memory_end_pfn(const struct memblock_region *reg)
{
	return PFN_DOWN(reg->base + reg->size);
}

/*
 * Range walks. The cursor is 64 bits: the low half indexes type_a, the high
 * half the gaps between type_b's regions; all ones is "not started" for the
 * reverse walk and "done" for both.
 */
#define __for_each_mem_range(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)          \
	for (i = 0, __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != U64_MAX;                                                          \
	     __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

#define __for_each_mem_range_rev(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)         \
	for (i = U64_MAX,                                                              \
	    __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid);      \
	     i != U64_MAX;                                                             \
	     __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

/* Every memory range that the kernel maps (no-map ranges are skipped). */
#define for_each_mem_range(i, p_start, p_end)                                            \
	__for_each_mem_range(i, &memblock.memory, nullptr, NUMA_NO_NODE,                \
			     (enum memblock_flags)(MEMBLOCK_HOTPLUG | MEMBLOCK_DRIVER_MANAGED), \
			     p_start, p_end, nullptr)

#define for_each_mem_range_rev(i, p_start, p_end)                                        \
	__for_each_mem_range_rev(i, &memblock.memory, nullptr, NUMA_NO_NODE,            \
				 (enum memblock_flags)(MEMBLOCK_HOTPLUG | MEMBLOCK_DRIVER_MANAGED), \
				 p_start, p_end, nullptr)

#define for_each_reserved_mem_range(i, p_start, p_end) \
	__for_each_mem_range(i, &memblock.reserved, nullptr, NUMA_NO_NODE, MEMBLOCK_NONE, p_start, p_end, nullptr)

/* Memory minus reserved, ascending or descending. */
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid) \
	__for_each_mem_range(i, &memblock.memory, &memblock.reserved, nid, flags, p_start, p_end, p_nid)

#define for_each_free_mem_range_reverse(i, nid, flags, p_start, p_end, p_nid) \
	__for_each_mem_range_rev(i, &memblock.memory, &memblock.reserved, nid, flags, p_start, p_end, p_nid)

/* Memory regions as page frames, skipping those without a whole page. */
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)                  \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0; \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

#define for_each_mem_region(region)                                           \
	for (region = memblock.memory.regions;                                \
	     region < (memblock.memory.regions + memblock.memory.cnt); region++)

#define for_each_reserved_mem_region(region)                                  \
	for (region = memblock.reserved.regions;                              \
	     region < (memblock.reserved.regions + memblock.reserved.cnt); region++)

/* alloc_large_system_hash flags */
#define HASH_EARLY 0x00000001 /* from boot memory, before the page allocator runs */
#define HASH_ZERO  0x00000002 /* zero the table */

/*
 * A start-up hash table of 2^n buckets of bucketsize bytes: numentries, or
 * when 0 one bucket per 2^scale bytes of low memory, rounded up to a power
 * of two and kept within [low_limit, high_limit or 1/16 of memory]. Prints
 * its size, stores n and 2^n - 1 through the non-null pointers; panics when
 * not even one page can be had.
 */
[[nodiscard]] EXTERN_C void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
						     unsigned long numentries, int scale, int flags,
						     unsigned int *_hash_shift, unsigned int *_hash_mask,
						     unsigned long low_limit, unsigned long high_limit);
