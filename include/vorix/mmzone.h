/*
 * Memory nodes and zones: one node (contig_page_data) whose up to four zones
 * each keep free blocks of orders 0 to MAX_ORDER, sorted by migrate type.
 * The records here are shared by every allocator; the buddy allocator, the
 * per-CPU lists and the set-up of the zones fill them.
 */
#pragma once

#include <asm/cache.h>
#include <asm/page.h>
#include <vorix/atomic.h>
#include <vorix/list.h>
#include <vorix/mm_types.h>
#include <vorix/page-flags.h>
#include <vorix/spinlock_types.h>
#include <vorix/wait.h>

/* Free blocks are 2^order pages for order 0 to MAX_ORDER, naturally aligned. */
#define MAX_ORDER 10
#define NR_PAGE_ORDERS (MAX_ORDER + 1)
#define MAX_ORDER_NR_PAGES (1UL << MAX_ORDER)

/* Orders above this are costly; orders up to it go through per-CPU lists. */
#define PAGE_ALLOC_COSTLY_ORDER 3

/* A page block is the unit that carries a migrate type. */
#define pageblock_order    MAX_ORDER
#define pageblock_nr_pages (1UL << pageblock_order)
#define pageblock_start_pfn(pfn) ALIGN_DOWN((unsigned long)(pfn), pageblock_nr_pages)

enum migratetype : int {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES, /* the number of types on the per-CPU lists */
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_TYPES
};
static_assert(MIGRATE_TYPES == 4);

extern "C" const char *const migratetype_names[MIGRATE_TYPES];

/* Per-CPU lists per zone and CPU: one per per-CPU migrate type and cheap order. */
#define NR_PCP_LISTS (MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1))
static_assert(NR_PCP_LISTS == 12);

/* Bits of a page block in its zone's pageblock_flags bitmap. */
enum pageblock_bits : int {
	PB_migrate,
	PB_migrate_end = PB_migrate + 3 - 1, /* three bits of migrate type */
	PB_migrate_skip,                      /* compaction hint; never set here */
	NR_PAGEBLOCK_BITS
};
#define MIGRATETYPE_MASK ((1UL << (PB_migrate_end + 1)) - 1)
static_assert(NR_PAGEBLOCK_BITS == 4 && MIGRATETYPE_MASK == 7);

enum zone_type : int {
	ZONE_DMA,
	ZONE_NORMAL,
	ZONE_HIGHMEM,
	ZONE_MOVABLE,
	__MAX_NR_ZONES
};
#define MAX_NR_ZONES __MAX_NR_ZONES

extern "C" const char *const zone_names[MAX_NR_ZONES];

enum zone_watermarks : int {
	WMARK_MIN,
	WMARK_LOW,
	WMARK_HIGH,
	WMARK_PROMO,
	NR_WMARK
};

/* Bits of zone->flags. */
enum zone_flags : int {
	ZONE_BOOSTED_WATERMARK, /* a fragmenting fallback raised the marks; wake kswapd */
	ZONE_RECLAIM_ACTIVE,    /* reclaim is running; per-CPU lists stay short */
};

/* Sizes of the statistics arrays; the items are named with the counters. */
#define NR_VM_ZONE_STAT_ITEMS 10
#define NR_VM_NODE_STAT_ITEMS 41

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free; /* blocks of this order over all lists */
};
static_assert(sizeof(struct free_area) == 36);

struct pglist_data;
struct per_cpu_pages;
struct per_cpu_zonestat;
struct per_cpu_nodestat;
struct task_struct;

struct zone {
	/* Read-mostly: the marks and reserves the allocation fast path tests. */
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic GUARDED_BY(lock);
	long lowmem_reserve[MAX_NR_ZONES];
	struct pglist_data *zone_pgdat;
	struct per_cpu_pages *per_cpu_pageset;     /* per-CPU pointer */
	struct per_cpu_zonestat *per_cpu_zonestats; /* per-CPU pointer */
	int pageset_high;
	int pageset_batch;
	unsigned long *pageblock_flags;
	unsigned long zone_start_pfn;
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	const char *name;
	int initialized;

	/* Written on every allocation and free: a cache line of its own. */
	alignas(SMP_CACHE_BYTES) struct free_area free_area[NR_PAGE_ORDERS] GUARDED_BY(lock);
	unsigned long flags;
	/* Guards free_area, nr_reserved_highatomic, block type changes and the
	 * rewriting of the marks; taken with interrupts disabled. */
	spinlock_t lock;

	alignas(SMP_CACHE_BYTES) unsigned long percpu_drift_mark;
	bool contiguous;

	alignas(SMP_CACHE_BYTES) atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
};
static_assert(__builtin_offsetof(struct zone, free_area) % SMP_CACHE_BYTES == 0);
static_assert(__builtin_offsetof(struct zone, percpu_drift_mark) % SMP_CACHE_BYTES == 0);
static_assert(__builtin_offsetof(struct zone, vm_stat) % SMP_CACHE_BYTES == 0);
static_assert(__builtin_offsetof(struct zone, flags) ==
	      __builtin_offsetof(struct zone, free_area) + NR_PAGE_ORDERS * sizeof(struct free_area));

struct zoneref {
	struct zone *zone;
	int zone_idx; /* kept so that walks filter without touching the zone */
};

enum : int {
	ZONELIST_FALLBACK,
	MAX_ZONELISTS
};

#define MAX_ZONES_PER_ZONELIST MAX_NR_ZONES

/* The node's populated zones from the highest index down, then a
 * terminator whose zone is NULL and zone_idx 0. */
struct zonelist {
	struct zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};
static_assert(sizeof(struct zonelist) == 5 * 8);

enum lru_list : int {
	LRU_INACTIVE_ANON,
	LRU_ACTIVE_ANON,
	LRU_INACTIVE_FILE,
	LRU_ACTIVE_FILE,
	LRU_UNEVICTABLE,
	NR_LRU_LISTS
};

struct lruvec {
	struct list_head lists[NR_LRU_LISTS];
	spinlock_t lru_lock;
	unsigned long anon_cost;
	unsigned long file_cost;
	atomic_long_t nonresident_age;
	unsigned long refaults[2];
	unsigned long flags;
};

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[MAX_ZONELISTS];
	int nr_zones;
	struct page *node_mem_map;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	wait_queue_head_t kswapd_wait;
	wait_queue_head_t pfmemalloc_wait;
	wait_queue_head_t reclaim_wait[4];
	atomic_t nr_writeback_throttled;
	unsigned long nr_reclaim_start;
	struct task_struct *kswapd;
	int kswapd_order;
	enum zone_type kswapd_highest_zoneidx;
	int kswapd_failures;
	unsigned long totalreserve_pages;
	struct lruvec __lruvec;
	unsigned long flags;
	struct per_cpu_nodestat *per_cpu_nodestats; /* per-CPU pointer */
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
} pg_data_t;

extern "C" {
extern struct pglist_data contig_page_data;
extern struct page *mem_map;
extern unsigned long max_mapnr;
extern int movable_zone;
extern int page_group_by_mobility_disabled;
extern unsigned long totalreserve_pages;
extern atomic_long_t _totalram_pages;
extern atomic_long_t _totalhigh_pages;
/* Pages held for contiguous allocations: this system reserves none. */
extern unsigned long totalcma_pages;
}

#define NODE_DATA(nid) (&contig_page_data)

/* Frame numbers and the memory map: frame n's descriptor is mem_map[n]. */
static inline unsigned long page_to_pfn(const struct page *page)
{
	return static_cast<unsigned long>(page - mem_map);
}
static inline struct page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
static inline bool pfn_valid(unsigned long pfn) { return pfn < max_mapnr; }
static inline struct page *virt_to_page(const volatile void *addr)
{
	return pfn_to_page(__pa(addr) >> PAGE_SHIFT);
}

static inline enum zone_type page_zonenum(const struct page *page)
{
	return static_cast<enum zone_type>((page->flags >> ZONES_PGSHIFT) & ZONES_MASK);
}
static inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= (static_cast<unsigned long>(zone) & ZONES_MASK) << ZONES_PGSHIFT;
}
static inline struct zone *page_zone(const struct page *page)
{
	return &contig_page_data.node_zones[page_zonenum(page)];
}
static inline struct pglist_data *page_pgdat(const struct page *) { return &contig_page_data; }
static inline int page_to_nid(const struct page *) { return 0; }

/* The marks as the allocator uses them include the temporary boost. */
static inline unsigned long wmark_pages(const struct zone *z, enum zone_watermarks w)
{
	return z->_watermark[w] + z->watermark_boost;
}
static inline unsigned long min_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_MIN); }
static inline unsigned long low_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_LOW); }
static inline unsigned long high_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_HIGH); }

static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return static_cast<unsigned long>(atomic_long_read(&zone->managed_pages));
}
static inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->zone_start_pfn + zone->spanned_pages;
}
static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone_end_pfn(zone);
}
static inline bool managed_zone(const struct zone *zone) { return zone_managed_pages(zone) != 0; }
static inline bool populated_zone(const struct zone *zone) { return zone->present_pages != 0; }
static inline int zone_to_nid(const struct zone *) { return 0; }

/* A zone's index is its position in its node. */
static inline enum zone_type zone_idx(const struct zone *zone)
{
	return static_cast<enum zone_type>(zone - zone->zone_pgdat->node_zones);
}

static inline bool is_highmem_idx(enum zone_type idx)
{
	return idx == ZONE_HIGHMEM || (idx == ZONE_MOVABLE && movable_zone == ZONE_HIGHMEM);
}
static inline bool is_highmem(const struct zone *zone) { return is_highmem_idx(zone_idx(zone)); }

static inline unsigned long totalram_pages(void)
{
	return static_cast<unsigned long>(atomic_long_read(&_totalram_pages));
}
static inline unsigned long totalhigh_pages(void)
{
	return static_cast<unsigned long>(atomic_long_read(&_totalhigh_pages));
}

/* The node and zone walks; the node list always ends after node 0. */
extern "C" {
struct pglist_data *first_online_pgdat(void);
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat);
struct zone *next_zone(struct zone *zone);
}

#define for_each_online_pgdat(pgdat) \
	for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))

#define for_each_zone(zone)                                            \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone))

#define for_each_populated_zone(zone)                                  \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone)) \
		if (!populated_zone(zone))                             \
			; /* do nothing */                             \
		else

static inline struct zone *zonelist_zone(const struct zoneref *zoneref) { return zoneref->zone; }
static inline int zonelist_zone_idx(const struct zoneref *zoneref) { return zoneref->zone_idx; }
static inline int zonelist_node_idx(const struct zoneref *) { return 0; }

/* Node masks exist only as a parameter: with one node they are ignored. */
typedef struct nodemask nodemask_t;

extern "C" struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
						 nodemask_t *nodes);

/* The first zoneref at or after z whose zone index is at most highest_zoneidx
 * (possibly the terminator). */
static __always_inline struct zoneref *next_zones_zonelist(struct zoneref *z,
							   enum zone_type highest_zoneidx,
							   nodemask_t *nodes)
{
	if (likely(!nodes && zonelist_zone_idx(z) <= highest_zoneidx))
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}

static inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist,
						   enum zone_type highest_zoneidx, nodemask_t *nodes)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx, nodes);
}

#define for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nodemask)                     \
	for (z = first_zones_zonelist(zlist, highidx, nodemask), zone = zonelist_zone(z);       \
	     zone;                                                                           \
	     z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))

#define for_each_zone_zonelist(zone, z, zlist, highidx) \
	for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nullptr)

/* The same walk from a given zoneref on. */
#define for_next_zone_zonelist_nodemask(zone, z, highidx, nodemask)                            \
	for (zone = zonelist_zone(z); zone;                                                   \
	     z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))

extern "C" void lruvec_init(struct lruvec *lruvec);

/* Page-block bits (the buddy allocator and compaction read and write them). */
extern "C" {
unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn,
				      unsigned long mask);
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn,
			     unsigned long mask);
void set_pageblock_migratetype(struct page *page, int migratetype);
bool is_free_buddy_page(struct page *page);
}

static inline int get_pfnblock_migratetype(const struct page *page, unsigned long pfn)
{
	return static_cast<int>(get_pfnblock_flags_mask(page, pfn, MIGRATETYPE_MASK));
}
static inline int get_pageblock_migratetype(const struct page *page)
{
	return get_pfnblock_migratetype(page, page_to_pfn(page));
}
