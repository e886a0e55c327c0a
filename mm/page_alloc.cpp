/*
 * Page allocator state shared by every allocation path: the global page
 * counts, the allowed-flags mask, the names of zones and migrate types, and
 * the per-page-block bits that record each block's migrate type.
 */
#include <vorix/gfp.h>
#include <vorix/mmzone.h>
#include "internal.h"

extern "C" {

constinit gfp_t gfp_allowed_mask = GFP_BOOT_MASK;

constinit atomic_long_t _totalram_pages = ATOMIC_LONG_INIT(0);
constinit atomic_long_t _totalhigh_pages = ATOMIC_LONG_INIT(0);
constinit unsigned long totalreserve_pages;

/* The zone that ZONE_MOVABLE takes its pages from; -1 while it has none. */
constinit int movable_zone = -1;
/* Set when memory is too small for grouping by mobility to pay off. */
constinit int page_group_by_mobility_disabled;

const char *const zone_names[MAX_NR_ZONES] = {"DMA", "Normal", "HighMem", "Movable"};

const char *const migratetype_names[MIGRATE_TYPES] = {"Unmovable", "Movable", "Reclaimable",
						      "HighAtomic"};

} // extern "C"

namespace {

/* Bit index of a frame's page block in its zone's bitmap. */
unsigned long pfn_to_bitidx(const struct page *page, unsigned long pfn)
{
	const struct zone *zone = page_zone(page);
	pfn -= pageblock_start_pfn(zone->zone_start_pfn);
	return (pfn >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

constexpr unsigned long BITS_PER_LONG = sizeof(unsigned long) * 8;
/* A block's bits never straddle two words. */
static_assert(BITS_PER_LONG % NR_PAGEBLOCK_BITS == 0);

} // namespace

extern "C" {

unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn,
				      unsigned long mask)
{
	unsigned long *bitmap = page_zone(page)->pageblock_flags;
	unsigned long bitidx = pfn_to_bitidx(page, pfn);
	unsigned long word = READ_ONCE(bitmap[bitidx / BITS_PER_LONG]);

	return (word >> (bitidx % BITS_PER_LONG)) & mask;
}

void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn,
			     unsigned long mask)
{
	unsigned long *bitmap = page_zone(page)->pageblock_flags;
	unsigned long bitidx = pfn_to_bitidx(page, pfn);
	unsigned long *wordp = &bitmap[bitidx / BITS_PER_LONG];
	unsigned int shift = bitidx % BITS_PER_LONG;

	mask <<= shift;
	flags = (flags << shift) & mask;

	/* Neighbouring blocks share the word and are changed without the zone
	 * lock by their owners: replace only our bits, atomically. */
	unsigned long word = READ_ONCE(*wordp);
	while (!__atomic_compare_exchange_n(wordp, &word, (word & ~mask) | flags, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
}

void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES))
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(page, static_cast<unsigned long>(migratetype), page_to_pfn(page),
				MIGRATETYPE_MASK);
}

struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn,
				     struct zone *zone)
{
	end_pfn--;
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn))
		return nullptr;

	struct page *start_page = pfn_to_page(start_pfn);
	if (page_zone(start_page) != zone)
		return nullptr;
	struct page *end_page = pfn_to_page(end_pfn);
	if (page_zonenum(start_page) != page_zonenum(end_page))
		return nullptr;
	return start_page;
}

/* Whether the page lies inside a free block: some aligned block around it of
 * order at least as large is a free block's head. Lock-free, so the answer
 * may already be stale when the caller reads it. */
bool is_free_buddy_page(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);

	for (unsigned int order = 0; order <= MAX_ORDER; order++) {
		struct page *head = page - (pfn & ((1UL << order) - 1));
		if (PageBuddy(head) && buddy_order_unsafe(head) >= order)
			return true;
	}
	return false;
}

} // extern "C"
