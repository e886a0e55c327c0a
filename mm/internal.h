/* Records and helpers shared by the page allocator's own files. */
#pragma once

#include <vorix/gfp.h>
#include <vorix/memblock.h>
#include <vorix/mmzone.h>

/* One allocation request as the allocator walks the zones for it. */
struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask; /* NULL: any node */
	struct zoneref *preferred_zoneref; /* where zone walks start */
	int migratetype;
	enum zone_type highest_zoneidx;
	bool spread_dirty_pages;
};

extern "C" struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn,
						struct zone *zone);

/* The page of start_pfn when [start_pfn, end_pfn) lies in one zone's map;
 * NULL otherwise. A zone without holes needs no check. */
static inline struct page *pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn,
						 struct zone *zone)
{
	if (zone->contiguous)
		return pfn_to_page(start_pfn);
	return __pageblock_pfn_to_page(start_pfn, end_pfn, zone);
}

/* Boot memory allocator state that its tests save and restore. */
extern "C" {
extern struct memblock_region memblock_memory_init_regions[];
extern struct memblock_region memblock_reserved_init_regions[];
extern int memblock_can_resize;
extern int memblock_memory_in_slab;
extern int memblock_reserved_in_slab;
extern bool system_has_some_mirror;
}
