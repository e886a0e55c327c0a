/*
 * Page allocator state shared by every allocation path: the global page
 * counts, the allowed-flags mask, the names of zones and migrate types, and
 * the per-page-block bits that record each block's migrate type.
 */
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/cpuhotplug.h>
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/math.h>
#include <vorix/mmdebug.h>
#include <vorix/mmzone.h>
#include <vorix/mutex.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/pfn.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/vmstat.h>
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

/* ------------------------------------------------------------------------
 * The buddy allocator proper.
 */

extern "C" {

constinit int min_free_kbytes = 1024;
constinit int user_min_free_kbytes = -1;
constinit int watermark_scale_factor = 10;
constinit int watermark_boost_factor = 15000;
constinit int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 32, 0, 0};
constinit int percpu_pagelist_high_fraction;
constinit bool check_pages_enabled;
constinit bool init_on_alloc;
constinit bool init_on_free;

} // extern "C"

namespace {

/* Indexed by the request's type: unmovable, movable, reclaimable, high-atomic. */
constexpr int fallbacks[MIGRATE_TYPES][MIGRATE_PCPTYPES - 1] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
	{},
};

/* Boot-time per-CPU lists and statistics every zone starts on; a zone
 * gets its own once set up. */
DEFINE_PER_CPU(struct per_cpu_pages, boot_pageset);
DEFINE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);

constinit struct mutex pcp_batch_high_lock = __MUTEX_INITIALIZER(pcp_batch_high_lock);
constinit struct mutex pcpu_drain_mutex = __MUTEX_INITIALIZER(pcpu_drain_mutex);

inline void set_buddy_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

inline struct page *get_page_from_free_area(struct free_area *area, int migratetype)
{
	return list_first_entry_or_null(&area->free_list[migratetype], struct page, buddy_list);
}

inline void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt)
	REQUIRES(&zone->lock)
{
	struct free_area *area = &zone->free_area[order];
	list_add(&page->buddy_list, &area->free_list[mt]);
	area->nr_free++;
}

inline void add_to_free_list_tail(struct page *page, struct zone *zone, unsigned int order, int mt)
	REQUIRES(&zone->lock)
{
	struct free_area *area = &zone->free_area[order];
	list_add_tail(&page->buddy_list, &area->free_list[mt]);
	area->nr_free++;
}

inline void move_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt)
	REQUIRES(&zone->lock)
{
	list_move_tail(&page->buddy_list, &zone->free_area[order].free_list[mt]);
}

inline void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order)
	REQUIRES(&zone->lock)
{
	/* CALL SITE: clear PG_reported here once free page reporting exists. */
	list_del(&page->buddy_list);
	__ClearPageBuddy(page);
	set_page_private(page, 0);
	zone->free_area[order].nr_free--;
}

inline bool page_is_buddy(struct page *page, struct page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy) || buddy_order(buddy) != order)
		return false;
	return page_zonenum(page) == page_zonenum(buddy);
}

inline struct page *find_buddy_page_pfn(struct page *page, unsigned long pfn, unsigned int order,
					unsigned long *buddy_pfn)
{
	unsigned long bpfn = pfn ^ (1UL << order);
	/* The buddy may lie outside the memory map at its edges. */
	if (!pfn_valid(bpfn))
		return nullptr;
	struct page *buddy = page + (bpfn - pfn);
	if (!page_is_buddy(page, buddy, order))
		return nullptr;
	if (buddy_pfn)
		*buddy_pfn = bpfn;
	return buddy;
}

bool buddy_merge_likely(unsigned long pfn, unsigned long buddy_pfn, struct page *page,
			unsigned int order)
{
	if (order >= MAX_ORDER - 1)
		return false;
	unsigned long higher_page_pfn = buddy_pfn & pfn;
	struct page *higher_page = page + (higher_page_pfn - pfn);
	return find_buddy_page_pfn(higher_page, higher_page_pfn, order + 1, nullptr) != nullptr;
}

inline bool is_migrate_highatomic(int mt) { return mt == MIGRATE_HIGHATOMIC; }

/* __free_one_page without the free-page count: the buddy merge and the
 * free-list insertion. free_pcppages_bulk counts its whole batch once, as
 * rmqueue_bulk does. */
__always_inline void free_one_page_uncounted(struct page *page, unsigned long pfn, struct zone *zone,
					     unsigned int order, int migratetype, fpi_t fpi_flags)
	REQUIRES(&zone->lock)
{
	unsigned long buddy_pfn = 0;
	bool merged_any = false;

	while (order < MAX_ORDER) {
		struct page *buddy = find_buddy_page_pfn(page, pfn, order, &buddy_pfn);
		if (!buddy)
			break;
		del_page_from_free_list(buddy, zone, order);
		unsigned long combined_pfn = buddy_pfn & pfn;
		page = page + (combined_pfn - pfn);
		pfn = combined_pfn;
		order++;
		merged_any = true;
	}
	set_buddy_order(page, order);

	bool to_tail;
	if (fpi_flags & FPI_TAIL_PLACE)
		to_tail = true;
	else {
		/* Without a merge the last buddy examined is the one at this order. */
		if (!merged_any || order < MAX_ORDER)
			buddy_pfn = pfn ^ (1UL << order);
		to_tail = order < MAX_ORDER && buddy_merge_likely(pfn, buddy_pfn, page, order);
	}
	if (to_tail)
		add_to_free_list_tail(page, zone, order, migratetype);
	else
		add_to_free_list(page, zone, order, migratetype);
	/* CALL SITE: __page_reporting_notify() once free page reporting exists. */
}

} // namespace

extern "C" {

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype, fpi_t fpi_flags)
{
	__mod_zone_page_state(zone, NR_FREE_PAGES, 1L << order);
	free_one_page_uncounted(page, pfn, zone, order, migratetype, fpi_flags);
}

void expand(struct zone *zone, struct page *page, int low, int high, int migratetype)
{
	unsigned long size = 1UL << high;

	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&page[size], zone, static_cast<unsigned int>(high), migratetype);
		set_buddy_order(&page[size], static_cast<unsigned int>(high));
	}
}

struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order <= MAX_ORDER; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page = get_page_from_free_area(area, migratetype);
		if (!page)
			continue;
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, static_cast<int>(order), static_cast<int>(current_order), migratetype);
		page->index = static_cast<unsigned long>(migratetype);
		return page;
	}
	return nullptr;
}

} // extern "C"

namespace {

bool can_steal_fallback(unsigned int order, int start_mt)
{
	if (order >= pageblock_order / 2 || start_mt == MIGRATE_RECLAIMABLE ||
	    start_mt == MIGRATE_UNMOVABLE || page_group_by_mobility_disabled)
		return true;
	return false;
}

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype,
			   bool only_stealable, bool *can_steal)
{
	if (area->nr_free == 0)
		return -1;
	*can_steal = false;
	for (int fallback_mt : fallbacks[migratetype]) {
		if (list_empty(&area->free_list[fallback_mt]))
			continue;
		if (can_steal_fallback(order, migratetype))
			*can_steal = true;
		if (!only_stealable)
			return fallback_mt;
		if (*can_steal)
			return fallback_mt;
	}
	return -1;
}

/* Moves every free block of the page block around page to migratetype's
 * lists; returns the free pages moved, and counts movable in-use pages. */
int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
	REQUIRES(&zone->lock)
{
	if (num_movable)
		*num_movable = 0;

	unsigned long pfn = page_to_pfn(page);
	unsigned long start_pfn = pageblock_start_pfn(pfn);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;

	if (!zone_spans_pfn(zone, start_pfn))
		start_pfn = pfn;
	if (!zone_spans_pfn(zone, end_pfn))
		return 0;

	int pages_moved = 0;
	for (pfn = start_pfn; pfn <= end_pfn;) {
		struct page *p = pfn_to_page(pfn);
		if (!PageBuddy(p)) {
			if (num_movable) {
				struct page *head = compound_head(p);
				if (page_flag_test(head, PG_lru) ||
				    (reinterpret_cast<unsigned long>(head->mapping) & 3) == 2)
					(*num_movable)++;
			}
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(p);
		move_to_free_list(p, zone, order, migratetype);
		pfn += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

bool boost_watermark(struct zone *zone) REQUIRES(&zone->lock)
{
	if (!watermark_boost_factor)
		return false;
	if (zone_managed_pages(zone) < pageblock_nr_pages * 4)
		return false;

	unsigned long high = zone->_watermark[WMARK_HIGH];
	unsigned long factor = static_cast<unsigned long>(watermark_boost_factor);
	unsigned long max_boost = (high / 10000) * factor + (high % 10000) * factor / 10000;
	if (!max_boost)
		return false;
	if (max_boost < pageblock_nr_pages)
		max_boost = pageblock_nr_pages;
	unsigned long boost = zone->watermark_boost + pageblock_nr_pages;
	zone->watermark_boost = boost < max_boost ? boost : max_boost;
	return true;
}

void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags,
			     int start_type, bool whole_block) REQUIRES(&zone->lock)
{
	unsigned int current_order = buddy_order(page);
	int old_block_type = get_pageblock_migratetype(page);

	if (is_migrate_highatomic(old_block_type))
		goto single_page;

	if (current_order >= pageblock_order) {
		for (unsigned long i = 0; i < (1UL << (current_order - pageblock_order)); i++)
			set_pageblock_migratetype(page + i * pageblock_nr_pages, start_type);
		goto single_page;
	}

	if (boost_watermark(zone) && (alloc_flags & AFLAG_KSWAPD))
		__atomic_fetch_or(&zone->flags, 1UL << ZONE_BOOSTED_WATERMARK, __ATOMIC_SEQ_CST);

	if (!whole_block)
		goto single_page;

	{
		int movable_pages;
		int free_pages = move_freepages_block(zone, page, start_type, &movable_pages);
		if (!free_pages)
			goto single_page;

		int alike_pages;
		if (start_type == MIGRATE_MOVABLE)
			alike_pages = movable_pages;
		else if (old_block_type == MIGRATE_MOVABLE)
			alike_pages = static_cast<int>(pageblock_nr_pages) - (free_pages + movable_pages);
		else
			alike_pages = 0;
		if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) ||
		    page_group_by_mobility_disabled)
			set_pageblock_migratetype(page, start_type);
		return;
	}

single_page:
	move_to_free_list(page, zone, current_order, start_type);
}

/* Out of line: only a list of the wanted type running dry needs it, and
 * inlined it would weigh on every __rmqueue. */
noinline bool __rmqueue_fallback(struct zone *zone, int order, int start_migratetype,
				 unsigned int alloc_flags) REQUIRES(&zone->lock)
{
	struct free_area *area;
	int current_order;
	int fallback_mt = -1;
	bool can_steal = false;

	for (current_order = MAX_ORDER; current_order >= order; current_order--) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, static_cast<unsigned int>(current_order),
						     start_migratetype, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		/* A movable request that cannot take a whole block splits the
		 * smallest foreign block instead of breaking a large one. */
		if (!can_steal && start_migratetype == MIGRATE_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;

find_smallest:
	for (current_order = order; current_order <= MAX_ORDER; current_order++) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, static_cast<unsigned int>(current_order),
						     start_migratetype, false, &can_steal);
		if (fallback_mt != -1)
			break;
	}
	if (current_order > MAX_ORDER)
		return false;

do_steal:
	struct page *page = get_page_from_free_area(area, fallback_mt);
	steal_suitable_fallback(zone, page, alloc_flags, start_migratetype, can_steal);
	/* CALL SITE: trace_mm_page_alloc_extfrag() once trace events exist. */
	return true;
}

} // namespace

extern "C" {

struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype,
		       unsigned int alloc_flags)
{
	for (;;) {
		struct page *page = __rmqueue_smallest(zone, order, migratetype);
		if (page)
			return page;
		if (!__rmqueue_fallback(zone, static_cast<int>(order), migratetype, alloc_flags))
			return nullptr;
	}
}

} // extern "C"

namespace {

noinline void reserve_highatomic_pageblock(struct page *page, struct zone *zone)
{
	unsigned long max_managed = zone_managed_pages(zone) / 100 + pageblock_nr_pages;
	if (data_race(zone->nr_reserved_highatomic) >= max_managed)
		return;

	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	if (zone->nr_reserved_highatomic < max_managed) {
		int mt = get_pageblock_migratetype(page);
		if (mt < MIGRATE_PCPTYPES) {
			zone->nr_reserved_highatomic += pageblock_nr_pages;
			set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
			move_freepages_block(zone, page, MIGRATE_HIGHATOMIC, nullptr);
		}
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask) {
		if (!force && data_race(zone->nr_reserved_highatomic) <= pageblock_nr_pages)
			continue;
		spin_lock_irqsave_guard guard(&zone->lock);
		for (unsigned int order = 0; order <= MAX_ORDER; order++) {
			struct page *page =
				get_page_from_free_area(&zone->free_area[order], MIGRATE_HIGHATOMIC);
			if (!page)
				continue;
			if (is_migrate_highatomic(get_pageblock_migratetype(page))) {
				unsigned long sub = zone->nr_reserved_highatomic < pageblock_nr_pages ?
					zone->nr_reserved_highatomic : pageblock_nr_pages;
				zone->nr_reserved_highatomic -= sub;
			}
			set_pageblock_migratetype(page, ac->migratetype);
			if (move_freepages_block(zone, page, ac->migratetype, nullptr))
				return true;
		}
	}
	return false;
}

} // namespace

/* ------------------------------------------------------------------------
 * Page preparation and bad-page checks.
 */

#define PAGE_FLAGS_CHECK_AT_PREP ((1UL << __NR_PAGEFLAGS) - 1)
#define PAGE_FLAGS_CHECK_AT_FREE                                                              \
	(1UL << PG_locked | 1UL << PG_writeback | 1UL << PG_lru | 1UL << PG_active |            \
	 1UL << PG_slab | 1UL << PG_reserved | 1UL << PG_private | 1UL << PG_private_2 |        \
	 1UL << PG_unevictable | 1UL << PG_mlocked)
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x31c923);

namespace {

constinit unsigned long bad_page_resume;
constinit unsigned long bad_page_nr_shown;
constinit unsigned long bad_page_nr_unshown;

const char *page_bad_reason(struct page *page, unsigned long flags)
{
	const char *bad_reason = nullptr;

	if (atomic_read(&page->_mapcount) != -1)
		bad_reason = "nonzero mapcount";
	if (page->mapping != nullptr)
		bad_reason = "non-NULL mapping";
	if (atomic_read(&page->_refcount) != 0)
		bad_reason = "nonzero _refcount";
	if (page->flags & flags) {
		if (flags == PAGE_FLAGS_CHECK_AT_PREP)
			bad_reason = "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
		else
			bad_reason = "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
	}
	if (page->memcg_data)
		bad_reason = "page still charged to cgroup";
	return bad_reason;
}

bool page_expected_state(struct page *page, unsigned long check_flags)
{
	return atomic_read(&page->_mapcount) == -1 && page->mapping == nullptr &&
	       atomic_read(&page->_refcount) == 0 && !(page->flags & check_flags) &&
	       !page->memcg_data;
}

bool free_page_is_bad(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return false;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE));
	return true;
}

bool check_new_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP)))
		return false;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_PREP));
	return true;
}

/* Extra fields of a compound head, kept in the first two tail pages: the
 * words the first tail lends to the mapping counts, the second tail's list
 * for deferred splitting. */
inline atomic_t *entire_mapcount_of(struct page *head) { return &head[1]._mapcount; }
inline atomic_t *nr_pages_mapped_of(struct page *head) { return reinterpret_cast<atomic_t *>(&head[1].index); }
inline atomic_t *pincount_of(struct page *head) { return reinterpret_cast<atomic_t *>(&head[1].private_); }
inline struct list_head *deferred_list_of(struct page *head)
{
	return reinterpret_cast<struct list_head *>(&head[2].index);
}

int free_tail_page_prepare(struct page *head_page, struct page *page)
{
	int ret = 1;

	if (!check_pages_enabled) {
		ret = 0;
		goto out;
	}
	switch (page - head_page) {
	case 1:
		if (unlikely(atomic_read(entire_mapcount_of(head_page)) != -1)) {
			bad_page(page, "nonzero entire_mapcount");
			goto out;
		}
		if (unlikely(atomic_read(nr_pages_mapped_of(head_page)))) {
			bad_page(page, "nonzero nr_pages_mapped");
			goto out;
		}
		if (unlikely(atomic_read(pincount_of(head_page)))) {
			bad_page(page, "nonzero pincount");
			goto out;
		}
		break;
	case 2:
		if (unlikely(!list_empty(deferred_list_of(head_page)))) {
			bad_page(page, "on deferred list");
			goto out;
		}
		break;
	default:
		if (page->mapping != TAIL_MAPPING) {
			bad_page(page, "corrupted mapping in tail page");
			goto out;
		}
		break;
	}
	if (unlikely(!PageTail(page))) {
		bad_page(page, "PageTail not set");
		goto out;
	}
	if (unlikely(compound_head(page) != head_page)) {
		bad_page(page, "compound_head not consistent");
		goto out;
	}
	ret = 0;
out:
	page->mapping = nullptr;
	page->compound_head = 0;
	return ret;
}

noinline void zero_pages(struct page *page, unsigned int order)
{
	/* High-memory pages have no lasting address: each is mapped for the
	 * moment it is cleared. */
	for (unsigned long i = 0; i < (1UL << order); i++) {
		void *addr = kmap_local_page(page + i);
		memset(addr, 0, PAGE_SIZE);
		kunmap_local(addr);
	}
}

} // namespace

extern "C" {

void bad_page(struct page *page, const char *reason)
{
	/* Show a burst of 60 reports, then nothing until a minute after the
	 * burst began. */
	if (bad_page_nr_shown == 60) {
		if (time_before(jiffies, bad_page_resume)) {
			bad_page_nr_unshown++;
			goto out;
		}
		if (bad_page_nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", bad_page_nr_unshown);
			bad_page_nr_unshown = 0;
		}
		bad_page_nr_shown = 0;
	}
	if (bad_page_nr_shown++ == 0)
		bad_page_resume = jiffies + 60 * HZ;

	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
	dump_page(page, reason);
	/* CALL SITE: print_modules() once loadable modules exist. */
	dump_stack();
out:
	/* Leave a leaked page harmless: no mappings. A page that heads a free
	 * block (a second free of a free page) keeps its buddy type: it is on a
	 * free list, and dropping the mark would stop it ever merging again. */
	if (!PageBuddy(page))
		atomic_set(&page->_mapcount, -1);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

bool check_new_pages(struct page *page, unsigned int order)
{
	if (!check_pages_enabled)
		return false;
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(page + i)))
			return true;
	return false;
}

} // extern "C"

namespace {

noinline void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	__page_flag_set(page, PG_head);
	for (unsigned long i = 1; i < nr_pages; i++) {
		struct page *p = page + i;
		p->mapping = TAIL_MAPPING;
		p->compound_head = reinterpret_cast<unsigned long>(page) + 1;
		/* compound_head shares its word with the list link; private_ is its own. */
		set_page_private(p, 0);
	}
	if (WARN_ON_ONCE(order == 0) || WARN_ON_ONCE(!PageHead(page)))
		return;
	set_compound_order(page, order);
	atomic_set(entire_mapcount_of(page), -1);
	atomic_set(nr_pages_mapped_of(page), 0);
	atomic_set(pincount_of(page), 0);
	if (order > 1)
		INIT_LIST_HEAD(deferred_list_of(page));
}

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	bool init = !init_on_free && (init_on_alloc || (gfp_flags & __GFP_ZERO));

	set_page_private(page, 0);
	atomic_set(&page->_refcount, 1);
	if (init)
		zero_pages(page, order);
}

__always_inline void prep_new_page_inline(struct page *page, unsigned int order, gfp_t gfp_flags,
					  unsigned int alloc_flags)
{
	post_alloc_hook(page, order, gfp_flags);
	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);
	/* Mark pages taken below the watermarks so that their users can tell. */
	page->lru.next = reinterpret_cast<struct list_head *>(
		(alloc_flags & AFLAG_NO_WATERMARKS) ? PAGE_PFMEMALLOC : 0UL);
}

} // namespace

extern "C" {

void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags,
		   unsigned int alloc_flags)
{
	prep_new_page_inline(page, order, gfp_flags, alloc_flags);
}

bool free_pages_prepare(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	int bad = 0;
	bool compound = PageHead(page);

	/* CALL SITE: trace_mm_page_free() once trace events exist. */
	struct page *head = compound_head(page);
	if (unlikely(page_flag_test(head, PG_mlocked))) {
		long nr_pages = static_cast<long>(compound_nr(head));
		__page_flag_clear(head, PG_mlocked);
		mod_zone_page_state(page_zone(page), NR_MLOCK, -nr_pages);
		count_vm_events(UNEVICTABLE_PGCLEARED, nr_pages);
	}

	if (unlikely(order)) {
		if (compound)
			page[1].flags &= ~(0xffUL | 1UL << 9 | 1UL << 10);
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (compound)
				bad += free_tail_page_prepare(page, page + i);
			if (check_pages_enabled) {
				if (free_page_is_bad(page + i)) {
					bad++;
					continue;
				}
			}
			page[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	if (reinterpret_cast<unsigned long>(page->mapping) & 3)
		page->mapping = nullptr;
	/* CALL SITE: __memcg_kmem_uncharge_page() once the memory controller exists. */
	if (check_pages_enabled) {
		if (free_page_is_bad(page))
			bad++;
		if (bad)
			return false;
	}
	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	set_page_private(page, 0);
	if (init_on_free)
		zero_pages(page, order);
	return true;
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Per-CPU page lists.
 */

namespace {

inline unsigned int order_to_pindex(int migratetype, unsigned int order)
{
	return order * MIGRATE_PCPTYPES + static_cast<unsigned int>(migratetype);
}

inline unsigned int pindex_to_order(unsigned int pindex) { return pindex / MIGRATE_PCPTYPES; }

inline struct per_cpu_pages *this_cpu_pcp(struct zone *zone)
{
	return per_cpu_pages_of(zone, smp_processor_id());
}

/* The allocation and free paths take a CPU's list lock with preemption
 * already off, and only ever try it: an interrupt that finds it held falls
 * back to the zone. The lock need not count in the preemption depth again. */
__always_inline bool pcp_trylock(struct per_cpu_pages *pcp)
	TRY_ACQUIRE(true, &pcp->lock)
{
	return do_raw_spin_trylock(spinlock_check(&pcp->lock));
}
__always_inline void pcp_unlock(struct per_cpu_pages *pcp) RELEASE(&pcp->lock)
{
	do_raw_spin_unlock(spinlock_check(&pcp->lock));
}

int zone_batchsize(struct zone *zone)
{
	unsigned long b = zone_managed_pages(zone) / 1024;
	if (b > (1024 * 1024) / PAGE_SIZE)
		b = (1024 * 1024) / PAGE_SIZE;
	b /= 4;
	if (b < 1)
		b = 1;
	/* One less than a power of two, so that batches do not alias the
	 * cache colouring of the page blocks. */
	long batch = static_cast<long>(1UL << (fls(static_cast<unsigned int>(b + b / 2)) - 1)) - 1;
	return batch < 1 ? 1 : static_cast<int>(batch);
}

int zone_highsize(struct zone *zone, int batch, int cpu_online)
{
	unsigned long total_pages;

	if (!percpu_pagelist_high_fraction)
		total_pages = low_wmark_pages(zone);
	else
		total_pages = zone_managed_pages(zone) / static_cast<unsigned long>(percpu_pagelist_high_fraction);

	unsigned long nr_split_cpus = num_online_cpus() + static_cast<unsigned int>(cpu_online);
	if (nr_split_cpus == 0)
		nr_split_cpus = num_online_cpus();
	long high = static_cast<long>(total_pages / nr_split_cpus);
	return high > 4L * batch ? static_cast<int>(high) : 4 * batch;
}

void pageset_update(struct per_cpu_pages *pcp, int high, int batch)
{
	WRITE_ONCE(pcp->batch, batch);
	WRITE_ONCE(pcp->high, high);
}

int nr_pcp_free(struct per_cpu_pages *pcp, int high, int batch, bool free_high) REQUIRES(&pcp->lock)
{
	if (unlikely(free_high))
		return pcp->count;
	if (unlikely(high < batch))
		return 1;

	int min_nr_free = batch;
	int max_nr_free = high - batch;
	batch <<= pcp->free_factor;
	if (batch < max_nr_free && pcp->free_factor < 5)
		pcp->free_factor++;
	if (batch < min_nr_free)
		batch = min_nr_free;
	if (batch > max_nr_free)
		batch = max_nr_free;
	return batch;
}

int nr_pcp_high(struct per_cpu_pages *pcp, struct zone *zone, bool free_high)
{
	int high = READ_ONCE(pcp->high);
	if (unlikely(!high || free_high))
		return 0;
	if (!(READ_ONCE(zone->flags) & (1UL << ZONE_RECLAIM_ACTIVE)))
		return high;
	int b = 4 * READ_ONCE(pcp->batch);
	return b < high ? b : high;
}

void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex)
	REQUIRES(&pcp->lock)
{
	if (count > pcp->count)
		count = pcp->count;
	if (count <= 0)
		return;

	unsigned long flags;
	long freed = 0;
	spin_lock_irqsave(&zone->lock, flags);
	while (count > 0) {
		struct list_head *list;
		/* Round robin from the list after pindex - 1, so the given list
		 * goes first. */
		do {
			pindex++;
			if (pindex > NR_PCP_LISTS - 1)
				pindex = 0;
			list = &pcp->lists[pindex];
		} while (list_empty(list));

		unsigned int order = pindex_to_order(static_cast<unsigned int>(pindex));
		int nr_pages = 1 << order;
		do {
			struct page *page = list_last_entry(list, struct page, pcp_list);
			int mt = static_cast<int>(page->index);
			list_del(&page->pcp_list);
			count -= nr_pages;
			pcp->count -= nr_pages;
			freed += nr_pages;
			free_one_page_uncounted(page, page_to_pfn(page), zone, order, mt, FPI_NONE);
			/* CALL SITE: trace_mm_page_pcpu_drain() once trace events exist. */
		} while (count > 0 && !list_empty(list));
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, freed);
	spin_unlock_irqrestore(&zone->lock, flags);
}

noinline int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count,
		 struct list_head *list, int migratetype, unsigned int alloc_flags)
{
	unsigned long flags;
	int i;

	spin_lock_irqsave(&zone->lock, flags);
	for (i = 0; i < static_cast<int>(count); i++) {
		struct page *page = __rmqueue(zone, order, migratetype, alloc_flags);
		if (unlikely(!page))
			break;
		list_add_tail(&page->pcp_list, list);
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(static_cast<long>(i) << order));
	spin_unlock_irqrestore(&zone->lock, flags);
	return i;
}

struct page *__rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype,
			       unsigned int alloc_flags, struct per_cpu_pages *pcp,
			       struct list_head *list) REQUIRES(&pcp->lock)
{
	struct page *page;

	do {
		if (list_empty(list)) {
			int batch = READ_ONCE(pcp->batch);
			/* Scale the batch down by order, to at least two blocks. */
			if (batch > 1) {
				batch >>= order;
				if (batch < 2)
					batch = 2;
			}
			int alloced = rmqueue_bulk(zone, order, static_cast<unsigned long>(batch), list,
						   migratetype, alloc_flags);
			pcp->count += alloced << order;
			if (unlikely(list_empty(list)))
				return nullptr;
		}
		page = list_first_entry(list, struct page, pcp_list);
		list_del(&page->pcp_list);
		pcp->count -= 1 << order;
	} while (unlikely(check_pages_enabled) && check_new_pages(page, order));
	return page;
}

struct page *rmqueue_pcplist(struct zone *preferred_zone, struct zone *zone, unsigned int order,
			     int migratetype, unsigned int alloc_flags)
{
	preempt_disable();
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);
	if (!pcp_trylock(pcp)) {
		preempt_enable();
		return nullptr;
	}
	pcp->free_factor >>= 1;
	struct list_head *list = &pcp->lists[order_to_pindex(migratetype, order)];
	struct page *page = __rmqueue_pcplist(zone, order, migratetype, alloc_flags, pcp, list);
	pcp_unlock(pcp);
	preempt_enable();
	if (page)
		__count_zid_vm_events(PGALLOC_DMA, page_zonenum(page), 1L << order);
	return page;
}

__always_inline void free_unref_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page,
			    int migratetype, unsigned int order) REQUIRES(&pcp->lock)
{
	__count_vm_events(PGFREE, 1L << order);
	unsigned int pindex = order_to_pindex(migratetype, order);
	list_add(&page->pcp_list, &pcp->lists[pindex]);
	pcp->count += 1 << order;

	/* A burst of frees of orders 1 to 3 empties the list at once, so that
	 * high-order pages do not pile up here. */
	bool free_high = pcp->free_factor && order && order <= PAGE_ALLOC_COSTLY_ORDER;

	int high = nr_pcp_high(pcp, zone, free_high);
	if (pcp->count >= high) {
		int batch = READ_ONCE(pcp->batch);
		free_pcppages_bulk(zone, nr_pcp_free(pcp, high, batch, free_high), pcp,
				   static_cast<int>(pindex));
	}
}

/* The common free: one plain page with the checks off, nothing mlocked and
 * nothing to clear. Anything else takes the whole preparation. */
__always_inline bool plain_free_page(struct page *page)
{
	return !check_pages_enabled && !init_on_free &&
	       !page_flag_test(compound_head(page), PG_mlocked);
}

/* What free_pages_prepare does to such a page. */
__always_inline void prepare_plain_free_page(struct page *page)
{
	if (reinterpret_cast<unsigned long>(page->mapping) & 3)
		page->mapping = nullptr;
	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	set_page_private(page, 0);
}

__always_inline bool free_pages_prepare_fast(struct page *page, unsigned int order)
{
	if (unlikely(order || !plain_free_page(page)))
		return free_pages_prepare(page, order, FPI_NONE);
	prepare_plain_free_page(page);
	return true;
}

bool free_unref_page_prepare(struct page *page, unsigned long pfn, unsigned int order)
{
	if (!free_pages_prepare_fast(page, order))
		return false;
	page->index = static_cast<unsigned long>(get_pfnblock_migratetype(page, pfn));
	return true;
}

void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order,
		   int migratetype, fpi_t fpi_flags)
{
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
	spin_unlock_irqrestore(&zone->lock, flags);
}

} // namespace

extern "C" {

/*
 * The common free of one page in few instructions: nothing to check or
 * clear beyond the usual, a block type the lists keep, and this CPU's list
 * lock free. The page is touched only once it is certain to go to the
 * list; otherwise the caller takes the full path.
 */
static __always_inline bool free_unref_page_fast(struct page *page)
{
	if (unlikely(!plain_free_page(page)))
		return false;
	const int migratetype = get_pfnblock_migratetype(page, page_to_pfn(page));
	if (unlikely(migratetype >= MIGRATE_PCPTYPES))
		return false;
	struct zone *zone = page_zone(page);
	preempt_disable();
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);
	if (unlikely(!pcp_trylock(pcp))) {
		preempt_enable();
		return false;
	}
	prepare_plain_free_page(page);
	page->index = static_cast<unsigned long>(migratetype);
	free_unref_page_commit(zone, pcp, page, migratetype, 0);
	pcp_unlock(pcp);
	preempt_enable();
	return true;
}

void free_unref_page(struct page *page, unsigned int order)
{
	/* The last reference of a plain page: the few-instruction path. */
	if (likely(!order) && free_unref_page_fast(page))
		return;

	unsigned long pfn = page_to_pfn(page);

	if (!free_unref_page_prepare(page, pfn, order))
		return;

	int migratetype = static_cast<int>(page->index);
	int pcpmigratetype = migratetype;
	if (unlikely(migratetype >= MIGRATE_PCPTYPES))
		pcpmigratetype = MIGRATE_MOVABLE;

	struct zone *zone = page_zone(page);
	preempt_disable();
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);
	if (pcp_trylock(pcp)) {
		free_unref_page_commit(zone, pcp, page, pcpmigratetype, order);
		pcp_unlock(pcp);
		preempt_enable();
	} else {
		preempt_enable();
		free_one_page(zone, page, pfn, order, migratetype, FPI_NONE);
	}
}

/* Keeps a CPU's list lock from one page to the next while they share a zone,
 * so the lock is held across iterations only on some paths: not checked by
 * the thread-safety analysis. */
void free_unref_page_list(struct list_head *list) NO_THREAD_SAFETY_ANALYSIS
{
	struct page *page, *next;
	struct per_cpu_pages *pcp = nullptr;
	struct zone *locked_zone = nullptr;
	int batch_count = 0;

	list_for_each_entry_safe(page, next, list, lru) {
		if (!free_unref_page_prepare(page, page_to_pfn(page), 0))
			list_del(&page->lru);
	}

	list_for_each_entry_safe(page, next, list, lru) {
		struct zone *zone = page_zone(page);
		list_del(&page->lru);
		int migratetype = static_cast<int>(page->index);

		if (zone != locked_zone || batch_count == 32) {
			if (pcp) {
				spin_unlock(&pcp->lock);
				preempt_enable();
			}
			batch_count = 0;
			preempt_disable();
			pcp = this_cpu_pcp(zone);
			if (!spin_trylock(&pcp->lock)) {
				preempt_enable();
				pcp = nullptr;
				free_one_page(zone, page, page_to_pfn(page), 0, migratetype, FPI_NONE);
				locked_zone = nullptr;
				continue;
			}
			locked_zone = zone;
		}
		if (unlikely(migratetype >= MIGRATE_PCPTYPES))
			migratetype = MIGRATE_MOVABLE;
		/* CALL SITE: trace_mm_page_free_batched() once trace events exist. */
		free_unref_page_commit(zone, pcp, page, migratetype, 0);
		batch_count++;
	}
	if (pcp) {
		spin_unlock(&pcp->lock);
		preempt_enable();
	}
}

void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats)
{
	memset(pcp, 0, sizeof(*pcp));
	memset(pzstats, 0, sizeof(*pzstats));
	for (int pindex = 0; pindex < NR_PCP_LISTS; pindex++)
		INIT_LIST_HEAD(&pcp->lists[pindex]);
	pcp->high = 0;
	pcp->batch = 1;
	pcp->free_factor = 0;
}

/* Start-up, before the lists are in use: not checked by the thread-safety
 * analysis. */
void zone_pcp_init(struct zone *zone) NO_THREAD_SAFETY_ANALYSIS
{
	/* The boot lists are set up again when the zone lists are built; a
	 * zone used before that must not find them unlinked. */
	int cpu;
	for_each_possible_cpu(cpu)
		if (!per_cpu(boot_pageset, cpu).lists[0].next)
			per_cpu_pages_init(per_cpu_ptr(&boot_pageset, cpu), per_cpu_ptr(&boot_zonestats, cpu));
	zone->per_cpu_pageset = &boot_pageset;
	zone->per_cpu_zonestats = &boot_zonestats;
	zone->pageset_high = 0;
	zone->pageset_batch = 1;
}

void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online)
{
	int new_batch = zone_batchsize(zone);
	int new_high = zone_highsize(zone, new_batch, cpu_online);

	if (zone->pageset_high == new_high && zone->pageset_batch == new_batch)
		return;
	zone->pageset_high = new_high;
	zone->pageset_batch = new_batch;
	int cpu;
	for_each_possible_cpu(cpu)
		pageset_update(per_cpu_pages_of(zone, cpu), new_high, new_batch);
}

void setup_zone_pageset(struct zone *zone)
{
	/* A zone leaves the shared boot lists for lists of its own, once; a
	 * zone that has its own keeps them. Without memory for them it stays
	 * on the boot lists, which never cache pages. */
	if (zone->per_cpu_pageset == &boot_pageset) {
		struct per_cpu_pages __percpu *pcp = alloc_percpu(struct per_cpu_pages);
		struct per_cpu_zonestat __percpu *stats = alloc_percpu(struct per_cpu_zonestat);
		if (!pcp || !stats) {
			free_percpu(pcp);
			free_percpu(stats);
			return;
		}
		zone->per_cpu_pageset = pcp;
		zone->per_cpu_zonestats = stats;
	}
	int cpu;
	for_each_possible_cpu(cpu)
		per_cpu_pages_init(per_cpu_pages_of(zone, cpu), per_cpu_zonestat_of(zone, cpu));
	/* Force the write to every CPU's record. */
	zone->pageset_high = zone->pageset_batch = -1;
	zone_set_pageset_high_and_batch(zone, 0);
}

void setup_per_cpu_pageset(void)
{
	struct zone *zone;
	for_each_populated_zone(zone)
		setup_zone_pageset(zone);
	/* The node statistics stay on boot_nodestats: with one node the boot
	 * record already serves every CPU. */
}

void zone_pcp_update(struct zone *zone, int cpu_online)
{
	mutex_lock(&pcp_batch_high_lock);
	zone_set_pageset_high_and_batch(zone, cpu_online);
	mutex_unlock(&pcp_batch_high_lock);
}

void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	struct per_cpu_pages *pcp = per_cpu_pages_of(zone, static_cast<int>(cpu));
	int count;

	do {
		spin_lock(&pcp->lock);
		count = pcp->count;
		if (count) {
			int to_drain = pcp->batch << 5;
			free_pcppages_bulk(zone, count < to_drain ? count : to_drain, pcp, 0);
			count -= count < to_drain ? count : to_drain;
		}
		spin_unlock(&pcp->lock);
	} while (count);
}

void drain_pages(unsigned int cpu)
{
	struct zone *zone;
	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
}

void drain_local_pages(struct zone *zone)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());
	if (zone)
		drain_pages_zone(cpu, zone);
	else
		drain_pages(cpu);
}

void __drain_all_pages(struct zone *zone, bool force_all_cpus)
{
	/* A drain of everything already running does the work for us. */
	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}
	int cpu;
	for_each_online_cpu(cpu) {
		bool has_pcps = false;
		struct zone *z;
		if (force_all_cpus)
			has_pcps = true;
		else if (zone)
			has_pcps = data_race(per_cpu_pages_of(zone, cpu)->count) != 0;
		else
			for_each_populated_zone(z)
				if (data_race(per_cpu_pages_of(z, cpu)->count)) {
					has_pcps = true;
					break;
				}
		/* Drained from here directly: no other CPU is interrupted. */
		if (!has_pcps)
			continue;
		if (zone)
			drain_pages_zone(static_cast<unsigned int>(cpu), zone);
		else
			drain_pages(static_cast<unsigned int>(cpu));
	}
	mutex_unlock(&pcpu_drain_mutex);
}

void drain_all_pages(struct zone *zone) { __drain_all_pages(zone, false); }

void zone_pcp_disable(struct zone *zone) ACQUIRE(&pcp_batch_high_lock)
{
	mutex_lock(&pcp_batch_high_lock);
	int cpu;
	for_each_possible_cpu(cpu)
		pageset_update(per_cpu_pages_of(zone, cpu), 0, 1);
	__drain_all_pages(zone, true);
}

void zone_pcp_enable(struct zone *zone) RELEASE(&pcp_batch_high_lock)
{
	int cpu;
	for_each_possible_cpu(cpu)
		pageset_update(per_cpu_pages_of(zone, cpu), zone->pageset_high, zone->pageset_batch);
	mutex_unlock(&pcp_batch_high_lock);
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Watermark tests and the allocation path.
 */

extern "C" {

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
			 int highest_zoneidx, unsigned int alloc_flags, long free_pages)
{
	long min = static_cast<long>(mark);

	free_pages -= (1L << order) - 1;
	if (likely(!(alloc_flags & AFLAG_RESERVES)))
		free_pages -= static_cast<long>(data_race(z->nr_reserved_highatomic));
	else {
		if (alloc_flags & AFLAG_MIN_RESERVE) {
			min -= min / 2;
			if (alloc_flags & AFLAG_NON_BLOCK)
				min -= min / 4;
		}
		if (alloc_flags & AFLAG_OOM)
			min -= min / 2;
	}

	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;

	for (unsigned int o = order; o <= MAX_ORDER; o++) {
		struct free_area *area = &z->free_area[o];
		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
		if ((alloc_flags & (AFLAG_HIGHATOMIC | AFLAG_OOM)) &&
		    !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
		       int highest_zoneidx, unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   static_cast<long>(zone_page_state(z, NR_FREE_PAGES)));
}

bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark,
			    int highest_zoneidx)
{
	long free_pages = static_cast<long>(zone_page_state(z, NR_FREE_PAGES));
	if (z->percpu_drift_mark && static_cast<unsigned long>(free_pages) < z->percpu_drift_mark)
		free_pages = static_cast<long>(zone_page_state_snapshot(z, NR_FREE_PAGES));
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, 0, free_pages);
}

} // extern "C"

namespace {

bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark,
			 int highest_zoneidx, unsigned int alloc_flags, gfp_t gfp_mask)
{
	long free_pages = static_cast<long>(zone_page_state(z, NR_FREE_PAGES));

	/* Order 0 needs no scan of the free areas. */
	if (!order) {
		long reserved = (alloc_flags & AFLAG_RESERVES) ? 0 :
			static_cast<long>(data_race(z->nr_reserved_highatomic));
		long usable = free_pages - (free_pages < reserved ? free_pages : reserved);
		if (usable > static_cast<long>(mark) + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;
	/* The boost protects against fragmentation, not against reserve users. */
	if (unlikely(!order && (alloc_flags & AFLAG_MIN_RESERVE) && z->watermark_boost &&
		     (alloc_flags & AFLAG_WMARK_MASK) == AFLAG_WMARK_MIN)) {
		mark = z->_watermark[WMARK_MIN];
		return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages);
	}
	return false;
}

/*
 * The common allocation: the preferred zone is above its mark and this
 * CPU's list for the order and type holds a page. This is exactly what
 * get_page_from_freelist would do for it, without the set-up the other
 * cases need; whenever anything else holds, nothing has been touched and
 * the caller takes the full path.
 */
__always_inline struct page *alloc_pages_pcp_fast(gfp_t gfp_mask, unsigned int order,
						  unsigned int alloc_flags,
						  const struct alloc_context *ac)
{
	struct zone *zone = ac->preferred_zoneref->zone;

	if (unlikely(!zone || order > PAGE_ALLOC_COSTLY_ORDER || check_pages_enabled ||
		     (alloc_flags & (AFLAG_NO_WATERMARKS | AFLAG_HIGHATOMIC))))
		return nullptr;
	/* A boosted zone makes rmqueue clear the boost: the full path does that. */
	if (unlikely(READ_ONCE(zone->flags) & (1UL << ZONE_BOOSTED_WATERMARK)))
		return nullptr;
	unsigned long mark = wmark_pages(zone, static_cast<enum zone_watermarks>(alloc_flags & AFLAG_WMARK_MASK));
	if (!zone_watermark_fast(zone, order, mark, ac->highest_zoneidx, alloc_flags, gfp_mask))
		return nullptr;

	preempt_disable();
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);
	if (unlikely(!pcp_trylock(pcp))) {
		preempt_enable();
		return nullptr;
	}
	struct list_head *list = &pcp->lists[order_to_pindex(ac->migratetype, order)];
	if (unlikely(list_empty(list))) {
		pcp_unlock(pcp);
		preempt_enable();
		return nullptr;
	}
	pcp->free_factor >>= 1;
	struct page *page = list_first_entry(list, struct page, pcp_list);
	list_del(&page->pcp_list);
	pcp->count -= 1 << order;
	pcp_unlock(pcp);
	preempt_enable();
	__count_zid_vm_events(PGALLOC_DMA, page_zonenum(page), 1L << order);
	prep_new_page_inline(page, order, gfp_mask, alloc_flags);
	return page;
}

noinline struct page *rmqueue_buddy(struct zone *preferred_zone, struct zone *zone,
				    unsigned int order, unsigned int alloc_flags, int migratetype)
{
	struct page *page;

	do {
		spin_lock_irqsave_guard guard(&zone->lock);
		page = nullptr;
		if (alloc_flags & AFLAG_HIGHATOMIC)
			page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
		if (!page) {
			page = __rmqueue(zone, order, migratetype, alloc_flags);
			if (!page && (alloc_flags & (AFLAG_OOM | AFLAG_NON_BLOCK)))
				page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
			if (!page)
				return nullptr;
		}
		__mod_zone_page_state(zone, NR_FREE_PAGES, -(1L << order));
	} while (check_new_pages(page, order)); /* checked with the lock dropped */

	__count_zid_vm_events(PGALLOC_DMA, page_zonenum(page), 1L << order);
	return page;
}

struct page *rmqueue(struct zone *preferred_zone, struct zone *zone, unsigned int order,
		     gfp_t gfp_flags, unsigned int alloc_flags, int migratetype)
{
	struct page *page = nullptr;

	WARN_ON_ONCE((gfp_flags & __GFP_NOFAIL) && order > 1);

	if (likely(order <= PAGE_ALLOC_COSTLY_ORDER))
		page = rmqueue_pcplist(preferred_zone, zone, order, migratetype, alloc_flags);
	if (!page)
		page = rmqueue_buddy(preferred_zone, zone, order, alloc_flags, migratetype);

	if ((alloc_flags & AFLAG_KSWAPD) &&
	    unlikely(READ_ONCE(zone->flags) & (1UL << ZONE_BOOSTED_WATERMARK))) {
		__atomic_fetch_and(&zone->flags, ~(1UL << ZONE_BOOSTED_WATERMARK), __ATOMIC_SEQ_CST);
		/* CALL SITE: wakeup_kswapd(zone, 0, 0, zone_idx(zone)) once kswapd exists. */
	}
	return page;
}

} // namespace

extern "C" {

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac)
{
	struct zoneref *z = ac->preferred_zoneref;
	struct zone *zone;
	unsigned int aflags = static_cast<unsigned int>(alloc_flags);

	/* CALL SITE: the cpuset and dirty-limit zone filters once cpusets and
	 * writeback accounting exist. */
	for_next_zone_zonelist_nodemask(zone, z, ac->highest_zoneidx, ac->nodemask) {
		unsigned long mark = wmark_pages(zone, static_cast<enum zone_watermarks>(aflags & AFLAG_WMARK_MASK));
		if (!zone_watermark_fast(zone, order, mark, ac->highest_zoneidx, aflags, gfp_mask)) {
			if (!(aflags & AFLAG_NO_WATERMARKS))
				continue;
		}
		struct page *page = rmqueue(zonelist_zone(ac->preferred_zoneref), zone, order,
					    gfp_mask, aflags, ac->migratetype);
		if (page) {
			prep_new_page_inline(page, order, gfp_mask, aflags);
			if (unlikely(aflags & AFLAG_HIGHATOMIC))
				reserve_highatomic_pageblock(page, zone);
			return page;
		}
	}
	return nullptr;
}

} // extern "C"

namespace {

unsigned int gfp_to_alloc_flags(gfp_t gfp_mask, unsigned int order)
{
	unsigned int alloc_flags = AFLAG_WMARK_MIN | AFLAG_CPUSET;

	alloc_flags |= gfp_mask & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM);
	if (!(gfp_mask & __GFP_DIRECT_RECLAIM)) {
		if (!(gfp_mask & __GFP_NOMEMALLOC)) {
			alloc_flags |= AFLAG_NON_BLOCK;
			if (order > 0)
				alloc_flags |= AFLAG_HIGHATOMIC;
		}
		if (alloc_flags & AFLAG_MIN_RESERVE)
			alloc_flags &= ~AFLAG_CPUSET;
	}
	/* CALL SITE: real-time tasks that can reclaim get AFLAG_MIN_RESERVE
	 * once the scheduler keeps priorities. */
	return alloc_flags;
}

unsigned int __gfp_pfmemalloc_flags(gfp_t gfp_mask)
{
	if (unlikely(gfp_mask & __GFP_NOMEMALLOC))
		return 0;
	if (gfp_mask & __GFP_MEMALLOC)
		return AFLAG_NO_WATERMARKS;
	/* CALL SITE: the task's memory-allocator flag and OOM-victim state once
	 * the task descriptor carries them. */
	return 0;
}

/* Allocation failure reports: one in every ten seconds. */
constinit DEFINE_RATELIMIT_STATE(nopage_rs, 10 * HZ, 1);

noinline struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order,
					     struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	struct page *page;

	unsigned int alloc_flags = gfp_to_alloc_flags(gfp_mask, order);
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	if (!ac->preferred_zoneref->zone)
		goto nopage;

	/* CALL SITE: wake_all_kswapds(order, gfp_mask, ac) once kswapd exists. */
	page = get_page_from_freelist(gfp_mask, order, static_cast<int>(alloc_flags), ac);
	if (page)
		return page;

	{
		unsigned int reserve_flags = __gfp_pfmemalloc_flags(gfp_mask);
		if (reserve_flags)
			alloc_flags = reserve_flags | (alloc_flags & AFLAG_KSWAPD);
		if (!(alloc_flags & AFLAG_CPUSET) || reserve_flags) {
			ac->nodemask = nullptr;
			ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx,
								     ac->nodemask);
		}
	}
	page = get_page_from_freelist(gfp_mask, order, static_cast<int>(alloc_flags), ac);
	if (page)
		return page;
	if (!can_direct_reclaim)
		goto nopage;

	/* CALL SITE: direct reclaim (try_to_free_pages), the reclaim retry loop
	 * and the OOM killer (out_of_memory) once reclaim exists: until then a
	 * request that the free lists cannot meet fails here. A reclaim round
	 * that made no progress would still release a high-atomic block and
	 * drain the per-CPU lists before giving up. */
	if (unreserve_highatomic_pageblock(ac, false) || (drain_all_pages(nullptr), true)) {
		page = get_page_from_freelist(gfp_mask, order, static_cast<int>(alloc_flags), ac);
		if (page)
			return page;
	}

nopage:
	if (gfp_mask & __GFP_NOFAIL) {
		/* Without reclaim there is nothing to wait for: fail loudly
		 * rather than loop forever. */
		if (!(gfp_mask & __GFP_NOWARN))
			WARN_ON_ONCE(1);
	}
	warn_alloc(gfp_mask, ac->nodemask, "page allocation failure: order:%u", order);
	return nullptr;
}

} // namespace

extern "C" {

void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
	if ((gfp_mask & __GFP_NOWARN) || !__ratelimit(&nopage_rs))
		return;
	if ((gfp_mask & __GFP_DMA) && !has_managed_dma())
		return;

	char msg[96];
	va_list args;
	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	pr_warn("%s: %s, mode:%#x(%pGg), nodemask=(null)\n", current->comm, msg, gfp_mask, &gfp_mask);
	/* CALL SITE: cpuset_print_current_mems_allowed() and __show_mem() once they exist. */
	dump_stack();
}

} // extern "C"

namespace {

/* Everything but the common case, and the common case when it misses. */
/* The flags as this task may use them, and where and what to look for. */
__always_inline gfp_t prepare_alloc_pages(gfp_t gfp, int preferred_nid, nodemask_t *nodemask,
					  struct alloc_context *ac)
{
	gfp = current_gfp_context(gfp & gfp_allowed_mask);
	ac->highest_zoneidx = gfp_zone(gfp);
	ac->zonelist = &NODE_DATA(preferred_nid)->node_zonelists[ZONELIST_FALLBACK];
	ac->nodemask = nodemask;
	ac->migratetype = gfp_migratetype(gfp);
	ac->spread_dirty_pages = gfp & __GFP_WRITE;
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, nodemask);
	return gfp;
}

constexpr unsigned int first_alloc_flags(gfp_t gfp)
{
	return AFLAG_WMARK_LOW | (gfp & __GFP_KSWAPD_RECLAIM);
}

/* Everything but the common case, and the common case when it misses. */
noinline struct page *alloc_pages_full(gfp_t gfp, unsigned int order, int preferred_nid,
				       nodemask_t *nodemask)
{
	if (WARN_ON_ONCE(order > MAX_ORDER && !(gfp & __GFP_NOWARN)))
		return nullptr;
	if (order > MAX_ORDER)
		return nullptr;
	struct alloc_context ac;
	gfp = prepare_alloc_pages(gfp, preferred_nid, nodemask, &ac);
	struct page *page = get_page_from_freelist(gfp, order, static_cast<int>(first_alloc_flags(gfp)), &ac);
	if (!page) {
		ac.spread_dirty_pages = false;
		page = __alloc_pages_slowpath(gfp, order, &ac);
	}
	/* CALL SITE: __memcg_kmem_charge_page() for __GFP_ACCOUNT and
	 * trace_mm_page_alloc() once the memory controller and trace events exist. */
	return page;
}

/* One page block or less for any node: this CPU's list first. A miss
 * starts over on the full path rather than handing its context on: the
 * context then never leaves registers here, which matters more than the
 * few instructions a miss repeats. */
noinline struct page *alloc_pages_fast(gfp_t gfp, unsigned int order, int preferred_nid)
{
	struct alloc_context ac;
	const gfp_t task_gfp = prepare_alloc_pages(gfp, preferred_nid, nullptr, &ac);
	struct page *page = alloc_pages_pcp_fast(task_gfp, order, first_alloc_flags(task_gfp), &ac);
	if (likely(page))
		return page;
	return alloc_pages_full(gfp, order, preferred_nid, nullptr);
}

} // namespace

extern "C" {

struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	if (likely(order <= PAGE_ALLOC_COSTLY_ORDER && !nodemask))
		return alloc_pages_fast(gfp, order, preferred_nid);
	return alloc_pages_full(gfp, order, preferred_nid, nodemask);
}

/* ------------------------------------------------------------------------
 * Freeing and the auxiliary interfaces.
 */

static void free_the_page(struct page *page, unsigned int order)
{
	if (order <= PAGE_ALLOC_COSTLY_ORDER)
		free_unref_page(page, order);
	else
		__free_pages_ok(page, order, FPI_NONE);
}

void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	unsigned long pfn = page_to_pfn(page);
	struct zone *zone = page_zone(page);

	if (!free_pages_prepare(page, order, fpi_flags))
		return;
	int migratetype = get_pfnblock_migratetype(page, pfn);
	free_one_page(zone, page, pfn, order, migratetype, fpi_flags);
	count_vm_events(PGFREE, 1L << order);
}

} // extern "C"

namespace {

/* The last reference to a single page, kept apart so that the common free
 * pays for no more than it needs. */
noinline void free_one_ref_page(struct page *page)
{
	if (atomic_dec_return(&page->_refcount) != 0)
		return;
	if (likely(free_unref_page_fast(page)))
		return;
	free_the_page(page, 0);
}

} // namespace

extern "C" {

void __free_pages(struct page *page, unsigned int order)
{
	if (likely(!order)) {
		free_one_ref_page(page);
		return;
	}
	bool head = PageHead(page);

	if (atomic_dec_return(&page->_refcount) == 0) {
		free_the_page(page, order);
	} else if (!head) {
		/* Someone else holds the first page of a non-compound block:
		 * release every part of it but that page. */
		while (order-- > 0)
			free_the_page(page + (1UL << order), order);
	}
}

void __free_pages_core(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	for (unsigned long i = 0; i < nr_pages; i++) {
		__ClearPageReserved(page + i);
		atomic_set(&page[i]._refcount, 0);
	}
	atomic_long_add(static_cast<long>(nr_pages), &page_zone(page)->managed_pages);
	/* Fresh memory goes to the tail, behind blocks that are already warm. */
	__free_pages_ok(page, order, FPI_TAIL_PLACE);
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0)
		__free_pages(virt_to_page(reinterpret_cast<void *>(addr)), order);
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);
	if (!page)
		return 0;
	return reinterpret_cast<unsigned long>(
		__va(static_cast<phys_addr_t>(page_to_pfn(page)) << PAGE_SHIFT));
}

unsigned long get_zeroed_page(gfp_t gfp_mask) { return __get_free_pages(gfp_mask | __GFP_ZERO, 0); }

static void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (!addr)
		return nullptr;
	struct page *page = virt_to_page(reinterpret_cast<void *>(addr));
	unsigned long nr = PFN_ALIGN(size) >> PAGE_SHIFT;
	/* CALL SITE: split_page_memcg() once the memory controller exists. */
	for (unsigned long i = 1; i < nr; i++)
		atomic_set(&page[i]._refcount, 1);
	for (unsigned long i = nr; i < (1UL << order); i++)
		__free_pages_ok(page + i, 0, FPI_TAIL_PLACE);
	return reinterpret_cast<void *>(addr);
}

static unsigned int get_order(size_t size)
{
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	unsigned int order = get_order(size);

	if (WARN_ON_ONCE(gfp_mask & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp_mask &= ~(__GFP_COMP | __GFP_HIGHMEM);
	/* An order above MAX_ORDER fails in __alloc_pages. */
	return make_alloc_exact(__get_free_pages(gfp_mask, order), order, size);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = reinterpret_cast<unsigned long>(virt);
	unsigned long end = addr + PFN_ALIGN(size);
	for (; addr < end; addr += PAGE_SIZE)
		free_pages(addr, 0);
}

void split_page(struct page *page, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		atomic_set(&page[i]._refcount, 1);
}

void free_contig_range(unsigned long pfn, unsigned long nr_pages)
{
	unsigned long count = 0;
	for (; nr_pages--; pfn++) {
		struct page *page = pfn_to_page(pfn);
		count += atomic_read(&page->_refcount) != 1;
		__free_pages(page, 0);
	}
	if (count)
		pr_warn("%lu pages are still in use!\n", count);
}

void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	atomic_long_add(count, &_totalram_pages);
	if (is_highmem_idx(page_zonenum(page)))
		atomic_long_add(count, &_totalhigh_pages);
}

void free_reserved_page(struct page *page)
{
	__ClearPageReserved(page);
	atomic_set(&page->_refcount, 1);
	__free_pages(page, 0);
	adjust_managed_page_count(page, 1);
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pos = PFN_ALIGN(reinterpret_cast<unsigned long>(start));
	unsigned long last = reinterpret_cast<unsigned long>(end) & PAGE_MASK;
	unsigned long pages = 0;

	if (pos >= last)
		return 0;
	for (; pos < last; pos += PAGE_SIZE, pages++) {
		struct page *page = virt_to_page(reinterpret_cast<void *>(pos));
		if (static_cast<unsigned int>(poison) <= 0xff)
			memset(reinterpret_cast<void *>(pos), poison, PAGE_SIZE);
		free_reserved_page(page);
	}
	if (s)
		pr_info("Freeing %s memory: %ldK\n", s, static_cast<long>(pages << (PAGE_SHIFT - 10)));
	return pages;
}

bool has_managed_dma(void)
{
	return managed_zone(&contig_page_data.node_zones[ZONE_DMA]);
}

/* ------------------------------------------------------------------------
 * Watermarks, reserves and zone lists.
 */

unsigned long nr_free_zone_pages(int offset)
{
	struct zoneref *z;
	struct zone *zone;
	unsigned long sum = 0;
	struct zonelist *zonelist = &NODE_DATA(0)->node_zonelists[ZONELIST_FALLBACK];

	for_each_zone_zonelist(zone, z, zonelist, static_cast<enum zone_type>(offset)) {
		unsigned long size = zone_managed_pages(zone);
		unsigned long high = high_wmark_pages(zone);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void) { return nr_free_zone_pages(gfp_zone(GFP_USER)); }

void calculate_min_free_kbytes(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = static_cast<int>(int_sqrt(lowmem_kbytes * 16));

	if (new_min_free_kbytes > user_min_free_kbytes) {
		if (new_min_free_kbytes < 128)
			new_min_free_kbytes = 128;
		if (new_min_free_kbytes > 262144)
			new_min_free_kbytes = 262144;
		min_free_kbytes = new_min_free_kbytes;
	} else {
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
	}
}

void calculate_totalreserve_pages(void)
{
	struct pglist_data *pgdat;
	unsigned long reserve_pages = 0;

	for_each_online_pgdat(pgdat) {
		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			unsigned long managed_pages = zone_managed_pages(zone);
			long max = 0;
			for (int j = i; j < MAX_NR_ZONES; j++)
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];
			unsigned long reserve = static_cast<unsigned long>(max) + high_wmark_pages(zone);
			if (reserve > managed_pages)
				reserve = managed_pages;
			pgdat->totalreserve_pages += reserve;
			reserve_pages += reserve;
		}
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve(void)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			int ratio = sysctl_lowmem_reserve_ratio[i];
			bool clear = !ratio || !zone_managed_pages(zone);
			unsigned long managed_pages = 0;

			for (int j = i + 1; j < MAX_NR_ZONES; j++) {
				managed_pages += zone_managed_pages(&pgdat->node_zones[j]);
				zone->lowmem_reserve[j] =
					clear ? 0 : static_cast<long>(managed_pages / static_cast<unsigned long>(ratio));
			}
		}
	}
	calculate_totalreserve_pages();
}

} // extern "C"

namespace {

constinit spinlock_t wmark_lock;

void __setup_per_zone_wmarks(void)
{
	unsigned long pages_min = static_cast<unsigned long>(min_free_kbytes) >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	for_each_zone(zone)
		if (zone_idx(zone) < ZONE_HIGHMEM)
			lowmem_pages += zone_managed_pages(zone);

	for_each_zone(zone) {
		unsigned long flags;
		unsigned long managed = zone_managed_pages(zone);
		spin_lock_irqsave(&zone->lock, flags);
		u64 tmp = lowmem_pages ? static_cast<u64>(pages_min) * managed / lowmem_pages : 0;
		if (zone_idx(zone) == ZONE_HIGHMEM || zone_idx(zone) == ZONE_MOVABLE) {
			/* Few reserve users allocate from these zones. */
			unsigned long min_pages = managed / 1024;
			if (min_pages < 32)
				min_pages = 32;
			if (min_pages > 128)
				min_pages = 128;
			zone->_watermark[WMARK_MIN] = min_pages;
		} else {
			zone->_watermark[WMARK_MIN] = static_cast<unsigned long>(tmp);
		}
		unsigned long factor = static_cast<unsigned long>(watermark_scale_factor);
		unsigned long scaled = (managed / 10000) * factor + (managed % 10000) * factor / 10000;
		unsigned long gap = static_cast<unsigned long>(tmp >> 2);
		if (scaled > gap)
			gap = scaled;
		zone->watermark_boost = 0;
		zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_MIN] + gap;
		zone->_watermark[WMARK_HIGH] = zone->_watermark[WMARK_LOW] + gap;
		zone->_watermark[WMARK_PROMO] = zone->_watermark[WMARK_HIGH] + gap;
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	calculate_totalreserve_pages();
}

} // namespace

extern "C" {

void setup_per_zone_wmarks(void)
{
	struct zone *zone;

	spin_lock(&wmark_lock);
	__setup_per_zone_wmarks();
	spin_unlock(&wmark_lock);

	/* The per-CPU high limit follows the low mark. */
	for_each_zone(zone)
		if (zone->per_cpu_pageset)
			zone_pcp_update(zone, 0);
}

int __init init_per_zone_wmark_min(void)
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	return 0;
}

int page_alloc_cpu_online(unsigned int cpu)
{
	struct zone *zone;
	(void)cpu;
	for_each_populated_zone(zone)
		zone_pcp_update(zone, 1);
	return 0;
}

int page_alloc_cpu_dead(unsigned int cpu)
{
	struct zone *zone;
	/* CALL SITE: lru_add_drain_cpu(cpu); mlock_drain_remote(cpu); once the
	 * page cache's LRU lists exist. */
	drain_pages(cpu);
	vm_events_fold_cpu(static_cast<int>(cpu));
	cpu_vm_stats_fold(static_cast<int>(cpu));
	for_each_populated_zone(zone)
		zone_pcp_update(zone, 0);
	return 0;
}

void __init page_alloc_init_cpuhp(void)
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_PAGE_ALLOC, "mm/page_alloc:pcp", page_alloc_cpu_online,
					    page_alloc_cpu_dead);
	WARN_ON(ret < 0);
}

void build_zonelists(struct pglist_data *pgdat)
{
	struct zoneref *zonerefs = pgdat->node_zonelists[ZONELIST_FALLBACK]._zonerefs;
	int nr = 0;

	for (int zid = MAX_NR_ZONES - 1; zid >= 0; zid--) {
		struct zone *zone = pgdat->node_zones + zid;
		if (populated_zone(zone)) {
			zonerefs[nr].zone = zone;
			zonerefs[nr].zone_idx = zid;
			nr++;
		}
	}
	zonerefs[nr].zone = nullptr;
	zonerefs[nr].zone_idx = 0;
}

void build_all_zonelists(struct pglist_data *pgdat)
{
	unsigned long flags;

	/* CALL SITE: the zonelist_update_seq write section and printk deferral
	 * once sequence counters exist; with interrupts off nothing allocates
	 * meanwhile. */
	local_irq_save(flags);
	build_zonelists(pgdat ? pgdat : NODE_DATA(0));
	local_irq_restore(flags);

	int cpu;
	for_each_possible_cpu(cpu)
		per_cpu_pages_init(per_cpu_ptr(&boot_pageset, cpu), per_cpu_ptr(&boot_zonestats, cpu));
	mminit_verify_zonelist();

	unsigned long vm_total_pages = nr_free_zone_pages(ZONE_MOVABLE);
	page_group_by_mobility_disabled = vm_total_pages < pageblock_nr_pages * MIGRATE_TYPES;
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1u,
		page_group_by_mobility_disabled ? "off" : "on", static_cast<long>(vm_total_pages));
}

} // extern "C"

postcore_initcall(init_per_zone_wmark_min);
