/* Records and helpers shared by the page allocator's own files. */
#pragma once

#include <vorix/gfp.h>
#include <vorix/memblock.h>
#include <vorix/mmzone.h>
#include <vorix/percpu.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/vmstat.h>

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

/* Flags of one allocation attempt, passed beside the gfp mask. */
#define AFLAG_WMARK_MIN     0
#define AFLAG_WMARK_LOW     1
#define AFLAG_WMARK_HIGH    2
#define AFLAG_WMARK_MASK    3u
#define AFLAG_NO_WATERMARKS 0x04u
#define AFLAG_OOM           0x08u
#define AFLAG_NON_BLOCK     0x10u
#define AFLAG_MIN_RESERVE   0x20u
#define AFLAG_CPUSET        0x40u
#define AFLAG_CMA           0x80u
#define AFLAG_HIGHATOMIC    0x200u
#define AFLAG_KSWAPD        0x800u
#define AFLAG_RESERVES      (AFLAG_OOM | AFLAG_NON_BLOCK | AFLAG_MIN_RESERVE | AFLAG_HIGHATOMIC)
static_assert(AFLAG_MIN_RESERVE == __GFP_HIGH && AFLAG_KSWAPD == __GFP_KSWAPD_RECLAIM);
static_assert(AFLAG_RESERVES == 0x238);

/* Free-path flags. */
typedef int fpi_t;
#define FPI_NONE       0
#define FPI_NO_REPORT  (1 << 0)
#define FPI_TAIL_PLACE (1 << 1)

/* A zone's cache of free pages of orders 0 to PAGE_ALLOC_COSTLY_ORDER on one CPU. */
struct per_cpu_pages {
	spinlock_t lock; /* try-locked by allocation and free, locked by drains */
	int count GUARDED_BY(lock); /* pages on all lists, a block counting 2^order */
	int high;        /* a free at this count frees a batch; 0 disables caching */
	int batch;
	short free_factor;
	struct list_head lists[NR_PCP_LISTS] GUARDED_BY(lock);
};

/*
 * A zone's per-CPU lists and statistics are per-CPU pointers; the node
 * statistics are still an array of NR_CPUS entries indexed by CPU number.
 * These few helpers are the one place that knows it.
 */
static inline struct per_cpu_pages *per_cpu_pages_of(struct zone *zone, int cpu)
{
	return per_cpu_ptr(zone->per_cpu_pageset, cpu);
}
static inline struct per_cpu_zonestat *per_cpu_zonestat_of(struct zone *zone, int cpu)
{
	return per_cpu_ptr(zone->per_cpu_zonestats, cpu);
}
static inline struct per_cpu_nodestat *per_cpu_nodestat_of(struct pglist_data *pgdat, int cpu)
{
	return pgdat->per_cpu_nodestats + cpu;
}
static inline struct per_cpu_zonestat *this_cpu_zonestat(struct zone *zone)
{
	return per_cpu_zonestat_of(zone, smp_processor_id());
}
static inline struct per_cpu_nodestat *this_cpu_nodestat(struct pglist_data *pgdat)
{
	return per_cpu_nodestat_of(pgdat, smp_processor_id());
}

extern "C" {
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_scale_factor;
extern int watermark_boost_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern int percpu_pagelist_high_fraction;
extern bool check_pages_enabled;
extern bool init_on_alloc;
extern bool init_on_free;
extern unsigned long highest_memmap_pfn;

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype, fpi_t fpi_flags) REQUIRES(&zone->lock);
void expand(struct zone *zone, struct page *page, int low, int high, int migratetype)
	REQUIRES(&zone->lock);
struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
	REQUIRES(&zone->lock);
struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype,
		       unsigned int alloc_flags) REQUIRES(&zone->lock);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
			 int highest_zoneidx, unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
		       int highest_zoneidx, unsigned int alloc_flags);
struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac);
void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags);
void free_unref_page(struct page *page, unsigned int order);
/* Frees order-0 pages whose last reference went, linked through lru. */
void free_unref_page_list(struct list_head *list);
bool free_pages_prepare(struct page *page, unsigned int order, fpi_t fpi_flags);
void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags,
		   unsigned int alloc_flags);
bool check_new_pages(struct page *page, unsigned int order);
void bad_page(struct page *page, const char *reason);
void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats);
void zone_pcp_init(struct zone *zone);
void setup_zone_pageset(struct zone *zone);
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online);
void zone_pcp_update(struct zone *zone, int cpu_online);
void drain_pages_zone(unsigned int cpu, struct zone *zone);
void drain_pages(unsigned int cpu);
void drain_local_pages(struct zone *zone);
void drain_all_pages(struct zone *zone);
void __drain_all_pages(struct zone *zone, bool force_all_cpus);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
void setup_per_zone_wmarks(void);
void mminit_verify_zonelist(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_min_free_kbytes(void);
void calculate_totalreserve_pages(void);
int init_per_zone_wmark_min(void);
int page_alloc_cpu_online(unsigned int cpu);
int page_alloc_cpu_dead(unsigned int cpu);
void page_alloc_init_cpuhp(void);
unsigned long nr_free_zone_pages(int offset);
unsigned long nr_free_buffer_pages(void);
void build_all_zonelists(struct pglist_data *pgdat);
void build_zonelists(struct pglist_data *pgdat);
void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn,
			       unsigned long size);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, void *altmap, int migratetype);
void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);

struct vm_struct;
/* Where vm_area_register_early places size bytes at align among the
 * address-sorted early areas of list; 0 when nothing fits. */
unsigned long vm_area_early_addr(const struct vm_struct *list, unsigned long size, unsigned long align);
}

#define MEMINIT_EARLY   0
#define MEMINIT_HOTPLUG 1

/* The allocation flags that say how hard to try and how to reclaim; the
 * rest choose zones and mean nothing for an index's or the allocator's own
 * records, which are allocated with only these. */
#define GFP_RECLAIM_MASK                                                                      \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | \
	 __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC)
static_assert(GFP_RECLAIM_MASK == 0xBECE0);

struct folio_batch;
/* Takes the value entries out of a batch (the index keeps them). */
EXTERN_C void folio_batch_drop_values(struct folio_batch *fbatch);
