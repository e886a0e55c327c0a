/*
 * Allocation flags, page-descriptor words, page-block bits and the zone
 * walks. Cases that need a memory map build a small one from the start-up
 * pool and point mem_map at it; the node's zones and the map globals are
 * saved first and put back afterwards.
 */
#include <vorix/gfp.h>
#include <vorix/ktest.h>
#include <vorix/mmzone.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include "../internal.h"

namespace {

struct gfp_zone_case {
	gfp_t flags;
	enum zone_type want;
};

/* Every combination of the four zone bits. */
const gfp_zone_case gfp_zone_cases[] = {
	{0, ZONE_NORMAL},
	{__GFP_DMA, ZONE_DMA},
	{__GFP_HIGHMEM, ZONE_HIGHMEM},
	{__GFP_DMA | __GFP_HIGHMEM, ZONE_DMA},
	{__GFP_DMA32, ZONE_NORMAL},
	{__GFP_DMA32 | __GFP_DMA, ZONE_DMA},
	{__GFP_DMA32 | __GFP_HIGHMEM, ZONE_DMA},
	{__GFP_DMA32 | __GFP_HIGHMEM | __GFP_DMA, ZONE_DMA},
	{__GFP_MOVABLE, ZONE_NORMAL},
	{__GFP_MOVABLE | __GFP_DMA, ZONE_DMA},
	{__GFP_MOVABLE | __GFP_HIGHMEM, ZONE_MOVABLE},
	{__GFP_MOVABLE | __GFP_DMA | __GFP_HIGHMEM, ZONE_DMA},
	{__GFP_MOVABLE | __GFP_DMA32, ZONE_NORMAL},
	{__GFP_MOVABLE | __GFP_DMA32 | __GFP_DMA, ZONE_DMA},
	{__GFP_MOVABLE | __GFP_DMA32 | __GFP_HIGHMEM, ZONE_DMA},
	{__GFP_MOVABLE | __GFP_DMA32 | __GFP_HIGHMEM | __GFP_DMA, ZONE_DMA},
	/* Bits outside the zone mask do not matter. */
	{GFP_KERNEL, ZONE_NORMAL},
	{GFP_HIGHUSER, ZONE_HIGHMEM},
	{GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE},
	{GFP_ATOMIC | __GFP_DMA, ZONE_DMA},
	{GFP_USER | __GFP_RECLAIMABLE, ZONE_NORMAL},
};

void gfp_zone_maps_every_zone_bit_combination(ktest *t)
{
	for (const gfp_zone_case &c : gfp_zone_cases)
		if (gfp_zone(c.flags) != c.want)
			ktest_fail(t, __FILE__, __LINE__, "gfp_zone(%#x) is %d, want %d", c.flags,
				   gfp_zone(c.flags), c.want);
}

void gfp_migratetype_follows_mobility_bits(ktest *t)
{
	const int saved = page_group_by_mobility_disabled;

	page_group_by_mobility_disabled = 0;
	KEXPECT_EQ(t, gfp_migratetype(GFP_KERNEL), MIGRATE_UNMOVABLE);
	KEXPECT_EQ(t, gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_MOVABLE);
	KEXPECT_EQ(t, gfp_migratetype(GFP_KERNEL | __GFP_RECLAIMABLE), MIGRATE_RECLAIMABLE);
	KEXPECT_EQ(t, gfp_migratetype(GFP_TRANSHUGE), MIGRATE_MOVABLE);

	/* Without grouping every request is unmovable. */
	page_group_by_mobility_disabled = 1;
	KEXPECT_EQ(t, gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
	KEXPECT_EQ(t, gfp_migratetype(GFP_KERNEL | __GFP_RECLAIMABLE), MIGRATE_UNMOVABLE);
	page_group_by_mobility_disabled = saved;
}

void task_scopes_restrict_allocation_flags(ktest *t)
{
	struct {
		gfp_t flags;
		unsigned int task_flags;
		gfp_t want;
	} const cases[] = {
		{GFP_KERNEL, 0, GFP_KERNEL},
		{GFP_KERNEL, 0x00080000 /* no I/O */, GFP_NOIO},
		{GFP_KERNEL, 0x00040000 /* no file systems */, GFP_NOFS},
		{GFP_KERNEL, 0x000c0000 /* both: no I/O wins */, GFP_NOIO},
		{GFP_HIGHUSER_MOVABLE, 0x10000000 /* pinned */, GFP_HIGHUSER},
		{GFP_HIGHUSER_MOVABLE, 0x10080000, GFP_HIGHUSER & ~(__GFP_IO | __GFP_FS)},
	};
	for (const auto &c : cases)
		if (gfp_apply_task_scope(c.flags, c.task_flags) != c.want)
			ktest_fail(t, __FILE__, __LINE__, "scope %#x on %#x gives %#x, want %#x",
				   c.task_flags, c.flags, gfp_apply_task_scope(c.flags, c.task_flags),
				   c.want);
	/* Start-up runs in no scope. */
	KEXPECT_EQ(t, current_gfp_context(GFP_KERNEL), GFP_KERNEL);
}

void page_type_word_marks_free_heads(ktest *t)
{
	struct page page = {};
	page.page_type = ~0u;

	KEXPECT_FALSE(t, PageBuddy(&page));
	__SetPageBuddy(&page);
	KEXPECT_TRUE(t, PageBuddy(&page));
	KEXPECT_EQ(t, page.page_type, 0xffffff7fu);
	KEXPECT_FALSE(t, PageOffline(&page));
	__ClearPageBuddy(&page);
	KEXPECT_EQ(t, atomic_read(&page._mapcount), -1);

	/* A mapped page's count never looks like a type. */
	page.page_type = 0x00000000;
	KEXPECT_FALSE(t, PageBuddy(&page));
	page.page_type = 0x7fffff7f;
	KEXPECT_FALSE(t, PageBuddy(&page));
}

void zone_index_lives_in_the_top_flag_bits(ktest *t)
{
	struct page page = {};
	page.flags = (1UL << PG_mlocked) | (1UL << PG_locked);

	for (int z = ZONE_DMA; z < MAX_NR_ZONES; z++) {
		set_page_zone(&page, static_cast<enum zone_type>(z));
		KEXPECT_EQ(t, page_zonenum(&page), z);
		KEXPECT_EQ(t, page.flags >> ZONES_PGSHIFT, static_cast<unsigned long>(z));
		KEXPECT_EQ(t, page.flags & ((1UL << ZONES_PGSHIFT) - 1),
			   (1UL << PG_mlocked) | (1UL << PG_locked));
		KEXPECT_EQ(t, page_zone(&page), &contig_page_data.node_zones[z]);
	}
}

/* The node's zones and the map globals, put back when the case ends. */
class node_sandbox {
public:
	node_sandbox()
	{
		memcpy(saved_zones, contig_page_data.node_zones, sizeof(saved_zones));
		saved_map = mem_map;
		saved_mapnr = max_mapnr;
		saved_mobility = page_group_by_mobility_disabled;
	}
	~node_sandbox()
	{
		memcpy(contig_page_data.node_zones, saved_zones, sizeof(saved_zones));
		mem_map = saved_map;
		max_mapnr = saved_mapnr;
		page_group_by_mobility_disabled = saved_mobility;
	}

private:
	static struct zone saved_zones[MAX_NR_ZONES];
	struct page *saved_map;
	unsigned long saved_mapnr;
	int saved_mobility;
};
constinit struct zone node_sandbox::saved_zones[MAX_NR_ZONES] = {};

void zone_walks_visit_zones_in_order(ktest *t)
{
	node_sandbox sb;
	struct zone *zone;
	int n = 0;

	KEXPECT_EQ(t, first_online_pgdat(), &contig_page_data);
	KEXPECT_EQ(t, next_online_pgdat(&contig_page_data), nullptr);
	KEXPECT_EQ(t, next_zone(&contig_page_data.node_zones[ZONE_MOVABLE]), nullptr);

	for_each_zone(zone) {
		KEXPECT_EQ(t, zone, &contig_page_data.node_zones[n]);
		KEXPECT_EQ(t, zone_idx(zone), n);
		KEXPECT_STREQ(t, zone->name, zone_names[n]);
		n++;
	}
	KEXPECT_EQ(t, n, MAX_NR_ZONES);

	for (int z = 0; z < MAX_NR_ZONES; z++)
		contig_page_data.node_zones[z].present_pages = 0;
	contig_page_data.node_zones[ZONE_NORMAL].present_pages = 100;
	contig_page_data.node_zones[ZONE_MOVABLE].present_pages = 1;
	const enum zone_type want[] = {ZONE_NORMAL, ZONE_MOVABLE};
	n = 0;
	for_each_populated_zone(zone) {
		KASSERT_TRUE(t, n < 2);
		KEXPECT_EQ(t, zone_idx(zone), want[n]);
		n++;
	}
	KEXPECT_EQ(t, n, 2);
}

void zonelist_walk_stops_at_highest_zone(ktest *t)
{
	struct zone *zones = contig_page_data.node_zones;
	/* The node's list: populated zones from the highest index down. */
	struct zonelist zl = {{
		{&zones[ZONE_MOVABLE], ZONE_MOVABLE},
		{&zones[ZONE_HIGHMEM], ZONE_HIGHMEM},
		{&zones[ZONE_NORMAL], ZONE_NORMAL},
		{&zones[ZONE_DMA], ZONE_DMA},
		{nullptr, 0},
	}};
	struct {
		enum zone_type highest;
		enum zone_type want[4];
		int n;
	} const cases[] = {
		{ZONE_MOVABLE, {ZONE_MOVABLE, ZONE_HIGHMEM, ZONE_NORMAL, ZONE_DMA}, 4},
		{ZONE_HIGHMEM, {ZONE_HIGHMEM, ZONE_NORMAL, ZONE_DMA}, 3},
		{ZONE_NORMAL, {ZONE_NORMAL, ZONE_DMA}, 2},
		{ZONE_DMA, {ZONE_DMA}, 1},
	};

	for (const auto &c : cases) {
		struct zoneref *z;
		struct zone *zone;
		int n = 0;

		KEXPECT_EQ(t, first_zones_zonelist(&zl, c.highest, nullptr)->zone_idx, c.want[0]);
		for_each_zone_zonelist(zone, z, &zl, c.highest) {
			KASSERT_TRUE(t, n < c.n);
			KEXPECT_EQ(t, zone, &zones[c.want[n]]);
			n++;
		}
		KEXPECT_EQ(t, n, c.n);
	}

	/* From a list without low zones the walk ends on the terminator. */
	struct zonelist high_only = {{{&zones[ZONE_HIGHMEM], ZONE_HIGHMEM}, {nullptr, 0}}};
	struct zoneref *z = first_zones_zonelist(&high_only, ZONE_NORMAL, nullptr);
	KEXPECT_EQ(t, z, &high_only._zonerefs[1]);
	KEXPECT_EQ(t, zonelist_zone(z), nullptr);
}

void pageblock_bits_change_one_block_only(ktest *t)
{
	node_sandbox sb;
	struct zone *zone = &contig_page_data.node_zones[ZONE_NORMAL];
	/* A zone starting in the middle of a block: blocks are counted from
	 * the block boundary below its start. */
	unsigned long bitmap[2] = {0, 0};
	zone->zone_start_pfn = 0x10300;
	zone->spanned_pages = 16 * pageblock_nr_pages;
	zone->pageblock_flags = bitmap;

	struct page page = {};
	set_page_zone(&page, ZONE_NORMAL);
	const unsigned long base = 0x10000;

	/* Fill every block of the first word, then rewrite block 3 only. */
	for (unsigned long b = 0; b < 8; b++)
		set_pfnblock_flags_mask(&page, b % 3, base + b * pageblock_nr_pages, MIGRATETYPE_MASK);
	set_pfnblock_flags_mask(&page, MIGRATE_HIGHATOMIC, base + 3 * pageblock_nr_pages + 77,
				MIGRATETYPE_MASK);
	for (unsigned long b = 0; b < 8; b++) {
		unsigned long want = b == 3 ? MIGRATE_HIGHATOMIC : b % 3;
		KEXPECT_EQ(t, get_pfnblock_flags_mask(&page, base + b * pageblock_nr_pages + 1023,
						     MIGRATETYPE_MASK),
			   want);
	}
	KEXPECT_EQ(t, bitmap[0], 0x10213210ul);
	KEXPECT_EQ(t, bitmap[1], 0u);

	/* The skip bit sits above the migrate type and is left alone by it. */
	set_pfnblock_flags_mask(&page, 1UL << PB_migrate_skip, base, 1UL << PB_migrate_skip);
	KEXPECT_EQ(t, get_pfnblock_flags_mask(&page, base, MIGRATETYPE_MASK), 0u);
	KEXPECT_EQ(t, bitmap[0] & 0xf, 0x8u);

	/* Block 8 starts the second word. */
	set_pfnblock_flags_mask(&page, MIGRATE_MOVABLE, base + 8 * pageblock_nr_pages,
				MIGRATETYPE_MASK);
	KEXPECT_EQ(t, bitmap[1], 0x1u);
}

/* A memory map of 2048 frames: 0-1023 in ZONE_NORMAL, 1024-2047 in
 * ZONE_HIGHMEM, every page without a type. */
struct page *build_map(ktest *t)
{
	const unsigned long nr = 2048;
	struct page *map = static_cast<struct page *>(kzalloc(nr * sizeof(struct page), GFP_KERNEL));
	if (!map) {
		ktest_fail(t, __FILE__, __LINE__, "no memory for a test memory map");
		return nullptr;
	}
	for (unsigned long pfn = 0; pfn < nr; pfn++) {
		map[pfn].page_type = ~0u;
		set_page_zone(&map[pfn], pfn < 1024 ? ZONE_NORMAL : ZONE_HIGHMEM);
	}
	mem_map = map;
	max_mapnr = nr;
	return map;
}

void free_buddy_pages_are_found_inside_their_block(ktest *t)
{
	node_sandbox sb;
	struct page *map = build_map(t);
	if (!map)
		return;

	/* A free order-10 block at 1024 and a free order-2 block at 8. */
	__SetPageBuddy(&map[1024]);
	set_page_private(&map[1024], 10);
	__SetPageBuddy(&map[8]);
	set_page_private(&map[8], 2);

	struct {
		unsigned long pfn;
		bool want;
	} const cases[] = {
		{1024, true}, {1024 + 517, true}, {2047, true},
		{8, true}, {11, true}, {12, false}, {7, false}, {0, false}, {1023, false},
	};
	for (const auto &c : cases)
		if (is_free_buddy_page(&map[c.pfn]) != c.want)
			ktest_fail(t, __FILE__, __LINE__, "is_free_buddy_page(pfn %lu) is %d",
				   c.pfn, !c.want);

	/* A head whose order is too small does not cover a page past it. */
	set_page_private(&map[1024], 3);
	KEXPECT_FALSE(t, is_free_buddy_page(&map[1024 + 8]));
	KEXPECT_TRUE(t, is_free_buddy_page(&map[1024 + 7]));
	kfree(map);
}

void pageblock_pfn_to_page_requires_one_zone(ktest *t)
{
	node_sandbox sb;
	struct page *map = build_map(t);
	if (!map)
		return;
	struct zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	struct zone *high = &contig_page_data.node_zones[ZONE_HIGHMEM];

	KEXPECT_EQ(t, __pageblock_pfn_to_page(0, 1024, normal), &map[0]);
	KEXPECT_EQ(t, __pageblock_pfn_to_page(1024, 2048, high), &map[1024]);
	KEXPECT_EQ(t, __pageblock_pfn_to_page(1024, 2048, normal), nullptr);
	KEXPECT_EQ(t, __pageblock_pfn_to_page(512, 1536, normal), nullptr);
	KEXPECT_EQ(t, __pageblock_pfn_to_page(1024, 2049, high), nullptr);
	KEXPECT_EQ(t, __pageblock_pfn_to_page(4096, 5120, high), nullptr);

	/* The migrate type of a page's block, through the page. */
	unsigned long bitmap[1] = {0};
	normal->zone_start_pfn = 0;
	normal->pageblock_flags = bitmap;
	set_pageblock_migratetype(&map[5], MIGRATE_MOVABLE);
	KEXPECT_EQ(t, get_pageblock_migratetype(&map[1000]), MIGRATE_MOVABLE);
	page_group_by_mobility_disabled = 1;
	set_pageblock_migratetype(&map[5], MIGRATE_RECLAIMABLE);
	KEXPECT_EQ(t, get_pageblock_migratetype(&map[0]), MIGRATE_UNMOVABLE);
	set_pageblock_migratetype(&map[5], MIGRATE_HIGHATOMIC);
	KEXPECT_EQ(t, get_pageblock_migratetype(&map[0]), MIGRATE_HIGHATOMIC);
	kfree(map);
}

void lruvec_init_leaves_unevictable_unlinked(ktest *t)
{
	struct lruvec lruvec;
	memset(&lruvec, 0x5a, sizeof(lruvec));
	lruvec_init(&lruvec);

	for (int lru = 0; lru < LRU_UNEVICTABLE; lru++)
		KEXPECT_TRUE(t, list_empty(&lruvec.lists[lru]));
	KEXPECT_EQ(t, lruvec.lists[LRU_UNEVICTABLE].next, LIST_POISON1);
	KEXPECT_EQ(t, lruvec.lists[LRU_UNEVICTABLE].prev, LIST_POISON2);
	KEXPECT_EQ(t, atomic_read(&lruvec.lru_lock.rlock.raw_lock.val), 0);
	KEXPECT_EQ(t, lruvec.anon_cost, 0u);
}

void names_match_their_indices(ktest *t)
{
	const char *const zones[] = {"DMA", "Normal", "HighMem", "Movable"};
	const char *const types[] = {"Unmovable", "Movable", "Reclaimable", "HighAtomic"};
	for (int i = 0; i < 4; i++) {
		KEXPECT_STREQ(t, zone_names[i], zones[i]);
		KEXPECT_STREQ(t, migratetype_names[i], types[i]);
	}
}

const ktest_case mmzone_cases[] = {
	KTEST_CASE(gfp_zone_maps_every_zone_bit_combination),
	KTEST_CASE(gfp_migratetype_follows_mobility_bits),
	KTEST_CASE(task_scopes_restrict_allocation_flags),
	KTEST_CASE(page_type_word_marks_free_heads),
	KTEST_CASE(zone_index_lives_in_the_top_flag_bits),
	KTEST_CASE(zone_walks_visit_zones_in_order),
	KTEST_CASE(zonelist_walk_stops_at_highest_zone),
	KTEST_CASE(pageblock_bits_change_one_block_only),
	KTEST_CASE(free_buddy_pages_are_found_inside_their_block),
	KTEST_CASE(pageblock_pfn_to_page_requires_one_zone),
	KTEST_CASE(lruvec_init_leaves_unevictable_unlinked),
	KTEST_CASE(names_match_their_indices),
	{},
};

} // namespace

KTEST_SUITE(mmzone, KTEST_EARLY, mmzone_cases);
