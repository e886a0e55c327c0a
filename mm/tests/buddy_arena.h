/*
 * A private zone for allocator tests: one page block of real memory taken
 * from boot memory or the page allocator, its own descriptors, and the Normal zone record of the
 * node pointed at it. Everything the set-up touches is saved and put back,
 * so the tests leave the system's own zones as they found them.
 */
#pragma once

#include <vorix/gfp.h>
#include <vorix/ktest.h>
#include <vorix/memblock.h>
#include <vorix/rcupdate.h>
#include <vorix/string.h>
#include <vorix/vmstat.h>
#include "../internal.h"

namespace buddy_arena {

constexpr unsigned long NR = pageblock_nr_pages; /* one order-MAX_ORDER block */

inline struct page descs[NR];
/* The zone's own per-CPU lists, set up like the boot lists (no caching):
 * the boot lists themselves belong to the system's empty zones by now. */
inline DEFINE_PER_CPU(struct per_cpu_pages, pcp);
inline DEFINE_PER_CPU(struct per_cpu_zonestat, pcp_stats);
inline unsigned long usemap[4];
inline pglist_data saved_pgdat;
inline struct page *saved_mem_map;
inline unsigned long saved_max_mapnr;
inline long saved_global[NR_VM_ZONE_STAT_ITEMS];
inline bool saved_check;
inline int saved_grouping;
inline phys_addr_t arena_phys;
inline unsigned long start_pfn;
inline bool active;
inline bool real_map; /* the system's memory map covers the arena */

inline struct zone *arena_zone() { return &contig_page_data.node_zones[ZONE_NORMAL]; }
inline struct page *arena_page(unsigned long i) { return pfn_to_page(start_pfn + i); }
inline unsigned long index_of(struct page *p) { return page_to_pfn(p) - start_pfn; }
inline long nr_free() { return atomic_long_read(&arena_zone()->vm_stat[NR_FREE_PAGES]); }
/* Read between operations, with nothing else using the arena. */
inline unsigned long area(unsigned int order) { return data_race(arena_zone()->free_area[order].nr_free); }
inline void *addr(struct page *p)
{
	return __va(static_cast<phys_addr_t>(page_to_pfn(p)) << PAGE_SHIFT);
}

/* Builds the zone with the whole block free; false when no memory can be had.
 * Nothing else uses the zone while it is rebuilt: not checked by the
 * thread-safety analysis. */
inline bool setup(ktest *t) NO_THREAD_SAFETY_ANALYSIS
{
	if (!arena_phys) {
		/* Once boot memory belongs to the page allocator, the arena is one
		 * of its largest blocks, kept for good: the zone records saved
		 * below already count it as allocated. */
		if (totalram_pages()) {
			struct page *block = alloc_pages(GFP_KERNEL, MAX_ORDER);
			if (block)
				arena_phys = PFN_PHYS(page_to_pfn(block));
		} else {
			arena_phys = memblock_phys_alloc(NR << PAGE_SHIFT, NR << PAGE_SHIFT);
		}
		if (!arena_phys) {
			ktest_fail(t, __FILE__, __LINE__, "no boot memory for the arena");
			return false;
		}
	}
	/* Callbacks of earlier users of RCU free slab pages and tree nodes
	 * into whatever zone is current when their grace period ends: let
	 * them run before the arena stands in for the system's zone. */
	if (totalram_pages())
		rcu_barrier();
	memcpy(&saved_pgdat, &contig_page_data, sizeof(saved_pgdat));
	saved_mem_map = mem_map;
	saved_max_mapnr = max_mapnr;
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		saved_global[i] = atomic_long_read(&vm_zone_stat[i]);
	saved_check = check_pages_enabled;
	saved_grouping = page_group_by_mobility_disabled;
	active = true;

	start_pfn = static_cast<unsigned long>(arena_phys >> PAGE_SHIFT);
	real_map = mem_map && pfn_valid(start_pfn + NR - 1);
	if (real_map) {
		/* Boot memory still owns the arena: its descriptors are unused,
		 * but are put back as they were. */
		memcpy(descs, pfn_to_page(start_pfn), sizeof(descs));
	} else {
		/* Frame n is mem_map[n]: only the arena's frames are ever touched. */
		mem_map = descs - start_pfn;
		max_mapnr = start_pfn + NR;
	}
	page_group_by_mobility_disabled = 0;

	pglist_data *pgdat = &contig_page_data;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		pgdat->node_zones[i].present_pages = 0;
	struct zone *z = arena_zone();
	memset(z->_watermark, 0, sizeof(z->_watermark));
	memset(z->lowmem_reserve, 0, sizeof(z->lowmem_reserve));
	memset(z->vm_stat, 0, sizeof(z->vm_stat));
	z->watermark_boost = 0;
	z->nr_reserved_highatomic = 0;
	z->flags = 0;
	z->percpu_drift_mark = 0;
	memset(&z->lock, 0, sizeof(z->lock));
	z->zone_start_pfn = start_pfn;
	z->spanned_pages = z->present_pages = NR;
	atomic_long_set(&z->managed_pages, 0);
	z->pageblock_flags = usemap;
	memset(usemap, 0, sizeof(usemap));
	zone_pcp_init(z);
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		per_cpu_pages_init(per_cpu_ptr(&pcp, cpu), per_cpu_ptr(&pcp_stats, cpu));
	z->per_cpu_pageset = &pcp;
	z->per_cpu_zonestats = &pcp_stats;
	init_currently_empty_zone(z, start_pfn, NR);
	memmap_init_range(NR, 0, ZONE_NORMAL, start_pfn, start_pfn + NR, MEMINIT_EARLY, nullptr,
			  MIGRATE_MOVABLE);
	build_zonelists(pgdat);
	__free_pages_core(arena_page(0), MAX_ORDER);
	return true;
}

inline void teardown()
{
	if (!active)
		return;
	/* The zone may have been moved to its own per-CPU lists. */
	drain_local_pages(arena_zone());
	memcpy(&contig_page_data, &saved_pgdat, sizeof(saved_pgdat));
	if (real_map)
		memcpy(pfn_to_page(start_pfn), descs, sizeof(descs));
	mem_map = saved_mem_map;
	max_mapnr = saved_max_mapnr;
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		atomic_long_set(&vm_zone_stat[i], saved_global[i]);
	check_pages_enabled = saved_check;
	page_group_by_mobility_disabled = saved_grouping;
	active = false;
}

} // namespace buddy_arena
