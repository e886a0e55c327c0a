/* Allocation flags: where memory may come from and whether the caller may sleep. */
#pragma once

#include <vorix/gfp_types.h>
#include <vorix/mmzone.h>
#include <vorix/types.h>

/* The bits that choose a zone, and the two that choose a migrate type. */
#define GFP_ZONEMASK (__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE)
#define GFP_MOVABLE_MASK (__GFP_RECLAIMABLE | __GFP_MOVABLE)
#define GFP_MOVABLE_SHIFT 3
static_assert(GFP_MOVABLE_MASK >> GFP_MOVABLE_SHIFT == 3 && (__GFP_MOVABLE >> GFP_MOVABLE_SHIFT) == MIGRATE_MOVABLE);

/*
 * The highest usable zone of each of the 16 combinations of the zone bits,
 * two bits per combination. There is no DMA32 zone, so DMA32 means Normal;
 * movable requests that may use high memory go to the movable zone. Any two
 * of DMA, HIGHMEM and DMA32 together make no sense and give ZONE_DMA.
 */
#define GFP_ZONES_SHIFT 2
constexpr u32 GFP_ZONE_TABLE =
	(ZONE_NORMAL << 0 * GFP_ZONES_SHIFT) |
	(ZONE_DMA << ___GFP_DMA * GFP_ZONES_SHIFT) |
	(ZONE_HIGHMEM << ___GFP_HIGHMEM * GFP_ZONES_SHIFT) |
	(ZONE_NORMAL << ___GFP_DMA32 * GFP_ZONES_SHIFT) |
	(ZONE_NORMAL << ___GFP_MOVABLE * GFP_ZONES_SHIFT) |
	(ZONE_DMA << (___GFP_MOVABLE | ___GFP_DMA) * GFP_ZONES_SHIFT) |
	(ZONE_MOVABLE << (___GFP_MOVABLE | ___GFP_HIGHMEM) * GFP_ZONES_SHIFT) |
	(ZONE_NORMAL << (___GFP_MOVABLE | ___GFP_DMA32) * GFP_ZONES_SHIFT);
static_assert(GFP_ZONE_TABLE == 0x01310121);

static inline enum zone_type gfp_zone(gfp_t flags)
{
	unsigned int bit = flags & GFP_ZONEMASK;
	return static_cast<enum zone_type>((GFP_ZONE_TABLE >> (bit * GFP_ZONES_SHIFT)) &
					   ((1u << GFP_ZONES_SHIFT) - 1));
}

static inline int gfp_migratetype(gfp_t gfp_flags)
{
	if (unlikely(page_group_by_mobility_disabled))
		return MIGRATE_UNMOVABLE;
	return static_cast<int>((gfp_flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}

static inline bool gfpflags_allow_blocking(gfp_t gfp_flags) { return gfp_flags & __GFP_DIRECT_RECLAIM; }

#define __GFP_BITS_SHIFT 24
#define __GFP_BITS_MASK ((1u << __GFP_BITS_SHIFT) - 1)
/* What start-up can honour: nothing may sleep, start I/O or enter file
 * systems before interrupts are enabled. */
#define GFP_BOOT_MASK (__GFP_BITS_MASK & ~(__GFP_RECLAIM | __GFP_IO | __GFP_FS))

/* Every page allocation request is first masked with this: start-up clears
 * the bits that cannot be honoured yet. */
extern "C" gfp_t gfp_allowed_mask;

/*
 * The allocation scopes a task can be in, applied to a request: no I/O
 * implies no file-system calls; pinned allocations must not be movable.
 * task_flags uses the task descriptor's flag bits.
 */
static inline gfp_t gfp_apply_task_scope(gfp_t flags, unsigned int task_flags)
{
	constexpr unsigned int memalloc_nofs = 0x00040000; /* TF_MEMALLOC_NOFS */
	constexpr unsigned int memalloc_noio = 0x00080000; /* TF_MEMALLOC_NOIO */
	constexpr unsigned int memalloc_pin = 0x10000000;  /* TF_MEMALLOC_PIN */

	if (task_flags & memalloc_noio)
		flags &= ~(__GFP_IO | __GFP_FS);
	else if (task_flags & memalloc_nofs)
		flags &= ~__GFP_FS;
	if (task_flags & memalloc_pin)
		flags &= ~__GFP_MOVABLE;
	return flags;
}

static inline gfp_t current_gfp_context(gfp_t flags)
{
	/* CALL SITE: current->flags once the task descriptor exists; until then
	 * the only context is start-up, which carries no scope. */
	unsigned int task_flags = 0;
	return gfp_apply_task_scope(flags, task_flags);
}

/* The page allocator's entry points. */
extern "C" {
[[nodiscard]] struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask);
[[nodiscard]] unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
[[nodiscard]] unsigned long get_zeroed_page(gfp_t gfp_mask);
[[nodiscard]] void *alloc_pages_exact(size_t size, gfp_t gfp_mask);
void free_pages_exact(void *virt, size_t size);
void __free_pages(struct page *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
void split_page(struct page *page, unsigned int order);
void free_contig_range(unsigned long pfn, unsigned long nr_pages);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
/* A reserved page (boot memory, the start-up code) given to the allocator
 * for good: unreserved, one reference dropped, counted as managed. */
void free_reserved_page(struct page *page);
void adjust_managed_page_count(struct page *page, long count);
bool has_managed_dma(void);
void __free_pages_core(struct page *page, unsigned int order);
/* Zone set-up and the hand-off of boot memory, called by the architecture's
 * paging_init and mem_init. */
void free_area_init(unsigned long *max_zone_pfn);
void memblock_free_all(void);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid);
void reset_all_zones_managed_pages(void);
void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...);
}

[[nodiscard]] static inline struct page *alloc_pages(gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages(gfp_mask, order, 0, nullptr);
}
[[nodiscard]] static inline struct page *alloc_page(gfp_t gfp_mask) { return alloc_pages(gfp_mask, 0); }
/* A folio of 2^order pages with one reference (order 0 in the page cache
 * and anonymous memory), or null. */
struct folio;
[[nodiscard]] static inline struct folio *__folio_alloc(gfp_t gfp, unsigned int order, int preferred_nid,
							nodemask_t *nodemask)
{
	return reinterpret_cast<struct folio *>(
		__alloc_pages(gfp | (order ? __GFP_COMP : 0), order, preferred_nid, nodemask));
}
[[nodiscard]] static inline struct folio *folio_alloc(gfp_t gfp, unsigned int order)
{
	return __folio_alloc(gfp, order, 0, nullptr);
}
#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)
#define __free_page(page) __free_pages((page), 0)
#define free_page(addr) free_pages((addr), 0)
