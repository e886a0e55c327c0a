/* Allocation flags: where memory may come from and whether the caller may sleep. */
#pragma once

#include <vorix/mmzone.h>
#include <vorix/types.h>

typedef unsigned int gfp_t;

#define ___GFP_DMA            0x01u
#define ___GFP_HIGHMEM        0x02u
#define ___GFP_DMA32          0x04u
#define ___GFP_MOVABLE        0x08u
#define ___GFP_RECLAIMABLE    0x10u
#define ___GFP_HIGH           0x20u
#define ___GFP_IO             0x40u
#define ___GFP_FS             0x80u
#define ___GFP_ZERO           0x100u
#define ___GFP_DIRECT_RECLAIM 0x400u
#define ___GFP_KSWAPD_RECLAIM 0x800u
#define ___GFP_WRITE          0x1000u
#define ___GFP_NOWARN         0x2000u
#define ___GFP_RETRY_MAYFAIL  0x4000u
#define ___GFP_NOFAIL         0x8000u
#define ___GFP_NORETRY        0x10000u
#define ___GFP_MEMALLOC       0x20000u
#define ___GFP_COMP           0x40000u
#define ___GFP_NOMEMALLOC     0x80000u
#define ___GFP_HARDWALL       0x100000u
#define ___GFP_THISNODE       0x200000u
#define ___GFP_ACCOUNT        0x400000u
#define ___GFP_ZEROTAGS       0x800000u

#define __GFP_DMA     ___GFP_DMA
#define __GFP_DMA32   ___GFP_DMA32
#define __GFP_WRITE   ___GFP_WRITE
#define __GFP_RETRY_MAYFAIL ___GFP_RETRY_MAYFAIL
#define __GFP_MEMALLOC ___GFP_MEMALLOC
#define __GFP_NOMEMALLOC ___GFP_NOMEMALLOC
#define __GFP_THISNODE ___GFP_THISNODE
#define __GFP_ZEROTAGS ___GFP_ZEROTAGS
#define __GFP_HIGHMEM ___GFP_HIGHMEM
#define __GFP_MOVABLE ___GFP_MOVABLE
#define __GFP_RECLAIMABLE ___GFP_RECLAIMABLE
#define __GFP_COMP    ___GFP_COMP
#define __GFP_NOFAIL  ___GFP_NOFAIL
#define __GFP_NORETRY ___GFP_NORETRY
#define __GFP_ACCOUNT ___GFP_ACCOUNT
#define __GFP_HARDWALL ___GFP_HARDWALL
#define __GFP_HIGH    ___GFP_HIGH
#define __GFP_IO      ___GFP_IO
#define __GFP_FS      ___GFP_FS
#define __GFP_ZERO    ___GFP_ZERO
#define __GFP_NOWARN  ___GFP_NOWARN
#define __GFP_DIRECT_RECLAIM ___GFP_DIRECT_RECLAIM
#define __GFP_KSWAPD_RECLAIM ___GFP_KSWAPD_RECLAIM
#define __GFP_RECLAIM (___GFP_DIRECT_RECLAIM | ___GFP_KSWAPD_RECLAIM)

#define GFP_ATOMIC (__GFP_HIGH | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO   (__GFP_RECLAIM)
#define GFP_NOFS   (__GFP_RECLAIM | __GFP_IO)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_USER   (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)

static_assert(GFP_ATOMIC == 0x820 && GFP_KERNEL == 0xcc0 && GFP_NOFS == 0xc40);
static_assert(GFP_USER == 0x100cc0 && GFP_KERNEL_ACCOUNT == 0x400cc0);

#define GFP_DMA    __GFP_DMA
#define GFP_DMA32  __GFP_DMA32
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)
#define GFP_TRANSHUGE_LIGHT \
	((GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM)
#define GFP_TRANSHUGE (GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM)

static_assert(GFP_NOWAIT == 0x800 && GFP_NOIO == 0xc00 && __GFP_RECLAIM == 0xc00);
static_assert(GFP_HIGHUSER == 0x100cc2 && GFP_HIGHUSER_MOVABLE == 0x100cca);
static_assert(GFP_TRANSHUGE_LIGHT == 0x1c20ca && GFP_TRANSHUGE == 0x1c24ca);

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
