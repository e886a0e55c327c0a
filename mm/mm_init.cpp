/*
 * Zone and memory-map set-up: sizing the zones from boot memory, building
 * the page descriptors, and handing boot memory's free ranges to the buddy
 * allocator.
 */
#include <vorix/init.h>
#include <vorix/memblock.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/vmalloc.h>
#include <vorix/vmstat.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/pfn.h>
#include <vorix/wait.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/cmdline.h>
#include <vorix/errno.h>
#include <vorix/sections.h>
#include <vorix/sched/mm.h>
#include <vorix/slab.h>
#include <asm/pgtable.h>
#include "internal.h"

extern "C" {

constinit unsigned long highest_memmap_pfn;
constinit int mminit_loglevel;
constinit bool _init_on_alloc_enabled_early;
constinit bool _init_on_free_enabled_early;
constinit unsigned long totalcma_pages;

/* The kernel's address space: the kernel page directory and no areas. Every
 * task without one of its own runs on it. */
constinit struct mm_struct init_mm = {
	.pgd = swapper_pg_dir,
	.cpu_bitmap = 0,
	.context = {},
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.owner = nullptr,
	.mm_mt = {.ma_external_lock = nullptr, .ma_flags = MM_MT_FLAGS, .ma_root = nullptr},
	.get_unmapped_area = nullptr,
	.mmap_base = 0,
	.mmap_legacy_base = 0,
	.task_size = 0,
	.pgtables_bytes = ATOMIC_LONG_INIT(0),
	.map_count = 0,
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mmap_lock = __RWSEM_INITIALIZER(init_mm.mmap_lock),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.hiwater_rss = 0,
	.hiwater_vm = 0,
	.total_vm = 0,
	.locked_vm = 0,
	.pinned_vm = ATOMIC64_INIT(0),
	.data_vm = 0,
	.exec_vm = 0,
	.stack_vm = 0,
	.def_flags = 0,
	.write_protect_seq = SEQCNT_ZERO(init_mm.write_protect_seq),
	.arg_lock = __SPIN_LOCK_UNLOCKED(init_mm.arg_lock),
	.start_code = 0, .end_code = 0, .start_data = 0, .end_data = 0,
	.start_brk = 0, .brk = 0, .start_stack = 0,
	.arg_start = 0, .arg_end = 0, .env_start = 0, .env_end = 0,
	.rss_stat = {},
	.flags = 0,
	.tlb_flush_pending = ATOMIC_INIT(0),
};

/* The batch of the committed-page counter: small under the strict policy,
 * which reads the counter's approximate total, else large. */
constinit s32 vm_committed_as_batch = 32;

void mm_compute_batch(int overcommit_policy)
{
	s32 nr = static_cast<s32>(num_present_cpus());
	s32 batch = 2 * nr > 32 ? 2 * nr : 32;
	unsigned long pages = totalram_pages() / static_cast<unsigned long>(nr);
	unsigned long memsized;

	if (overcommit_policy == OVERCOMMIT_NEVER)
		memsized = pages / 256;
	else
		memsized = pages / 4;
	vm_committed_as_batch = static_cast<s32>(memsized) > batch ? static_cast<s32>(memsized) : batch;
}

/* The allocators that mm_core_init starts after the hand-off. Each is
 * called only once it is linked in. */

} // extern "C"

namespace {

int __init early_init_on_alloc(char *buf)
{
	return kstrtobool(buf, &_init_on_alloc_enabled_early);
}
early_param("init_on_alloc", early_init_on_alloc);

int __init early_init_on_free(char *buf)
{
	return kstrtobool(buf, &_init_on_free_enabled_early);
}
early_param("init_on_free", early_init_on_free);

int __init set_mminit_loglevel(char *str)
{
	return get_option(&str, &mminit_loglevel) ? 0 : -EINVAL;
}
early_param("mminit_loglevel", set_mminit_loglevel);

/*
 * Memory-initialisation diagnostics, by "mminit_loglevel": from 1 the zone
 * lists, from 3 the page-flags layout and every zone's map.
 */
constexpr int MMINIT_VERIFY = 1;
constexpr int MMINIT_TRACE = 2;

constinit unsigned long required_kernelcore;
constinit unsigned long required_kernelcore_percent;
constinit unsigned long required_movablecore;
constinit unsigned long required_movablecore_percent;

/* A core size: a page count from a memory size, or a percentage of all
 * memory when the number ends in "%". */
int __init cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	if (!p)
		return -EINVAL;
	char *endptr;
	unsigned long long coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		WARN_ON(coremem > 100);
		*percent = static_cast<unsigned long>(coremem);
	} else {
		coremem = memparse(p, &p);
		*core = static_cast<unsigned long>(coremem >> PAGE_SHIFT);
		*percent = 0;
	}
	return 0;
}

int __init cmdline_parse_kernelcore(char *p)
{
	if (!p)
		return -EINVAL;
	/* "mirror" among comma-separated items asks for mirrored kernel memory. */
	for (const char *item = p; *item;) {
		const char *end = strchrnul(item, ',');
		if (end - item == 6 && !strncmp(item, "mirror", 6)) {
			mirrored_kernelcore = true;
			return 0;
		}
		item = *end ? end + 1 : end;
	}
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}
early_param("kernelcore", cmdline_parse_kernelcore);

int __init cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}
early_param("movablecore", cmdline_parse_movablecore);

constinit unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES] = {};
constinit unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES] = {};
constinit unsigned long zone_movable_pfn[1] = {};
constinit unsigned long nr_kernel_pages;
constinit unsigned long nr_all_pages;
constinit unsigned long dma_reserve;
constinit int reset_managed_pages_done;
constinit struct per_cpu_nodestat boot_nodestats[NR_CPUS] = {};

/* CALL SITE: init_wait_head() once the scheduler brings wait queues. */
void init_wait_head(wait_queue_head_t *wq)
{
	memset(&wq->lock, 0, sizeof(wq->lock));
	INIT_LIST_HEAD(&wq->head);
}

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start_pfn, this_end_pfn;
	int i;

	*start_pfn = ~0UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, static_cast<int>(nid), &this_start_pfn, &this_end_pfn, nullptr) {
		if (this_start_pfn < *start_pfn)
			*start_pfn = this_start_pfn;
		if (this_end_pfn > *end_pfn)
			*end_pfn = this_end_pfn;
	}
	if (*start_pfn == ~0UL)
		*start_pfn = 0;
}

unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn,
				      unsigned long range_end_pfn)
{
	unsigned long nr_absent = range_end_pfn - range_start_pfn;
	unsigned long start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		if (start_pfn < range_start_pfn)
			start_pfn = range_start_pfn;
		if (start_pfn > range_end_pfn)
			start_pfn = range_end_pfn;
		if (end_pfn < range_start_pfn)
			end_pfn = range_start_pfn;
		if (end_pfn > range_end_pfn)
			end_pfn = range_end_pfn;
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

/* The movable zone takes the top of the movable_zone's range; the zones
 * below stop where it starts. */
void adjust_zone_range_for_movable(int zone_type, unsigned long node_end_pfn,
				   unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	if (!zone_movable_pfn[0])
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zone_movable_pfn[0];
		unsigned long top = arch_zone_highest_possible_pfn[movable_zone];
		*zone_end_pfn = node_end_pfn < top ? node_end_pfn : top;
	} else if (!mirrored_kernelcore && *zone_start_pfn < zone_movable_pfn[0] &&
		   *zone_end_pfn > zone_movable_pfn[0]) {
		*zone_end_pfn = zone_movable_pfn[0];
	} else if (*zone_start_pfn >= zone_movable_pfn[0]) {
		*zone_start_pfn = *zone_end_pfn;
	}
}

/* Holes in the span; with mirrored kernel memory, mirrored memory in the
 * movable zone and plain memory in the normal zone are absent too. */
unsigned long zone_absent_pages(int zone_type, unsigned long s, unsigned long e)
{
	unsigned long nr_absent = __absent_pages_in_range(0, s, e);
	if (!mirrored_kernelcore || !zone_movable_pfn[0])
		return nr_absent;
	struct memblock_region *r;
	for_each_mem_region(r) {
		unsigned long rs = PFN_DOWN(r->base), re = PFN_DOWN(r->base + r->size);
		rs = rs < s ? s : (rs > e ? e : rs);
		re = re < s ? s : (re > e ? e : re);
		if (zone_type == ZONE_MOVABLE && memblock_is_mirror(r))
			nr_absent += re - rs;
		if (zone_type == ZONE_NORMAL && !memblock_is_mirror(r) && re > zone_movable_pfn[0])
			nr_absent += re - (rs > zone_movable_pfn[0] ? rs : zone_movable_pfn[0]);
	}
	return nr_absent;
}

/* Where the movable zone starts, from "kernelcore=" and "movablecore=". */
void __init find_zone_movable_pfns_for_nodes(void)
{
	unsigned long start_pfn, end_pfn, totalpages = 0;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr)
		totalpages += end_pfn - start_pfn;
	int usable_nodes = 1;

	/* The movable zone takes its pages from the highest non-empty zone. */
	movable_zone = ZONE_DMA;
	for (int zi = ZONE_HIGHMEM; zi >= ZONE_DMA; zi--)
		if (arch_zone_highest_possible_pfn[zi] > arch_zone_lowest_possible_pfn[zi]) {
			movable_zone = zi;
			break;
		}

	if (mirrored_kernelcore) {
		if (!memblock_has_mirror()) {
			pr_warn("The system has no mirror memory, ignore kernelcore=mirror.\n");
			return;
		}
		/* Only memory at or above 4 GiB could start the zone, and none
		 * is addressable here. */
		struct memblock_region *r;
		bool mem_below_4gb_not_mirrored = false;
		for_each_mem_region(r)
			if (!memblock_is_mirror(r))
				mem_below_4gb_not_mirrored = true;
		if (mem_below_4gb_not_mirrored)
			pr_warn("This configuration results in unmirrored kernel memory.\n");
		goto out2;
	}

	if (required_kernelcore_percent)
		required_kernelcore = static_cast<unsigned long>(
			div_u64(static_cast<u64>(totalpages) * 100 * required_kernelcore_percent, 10000));
	if (required_movablecore_percent)
		required_movablecore = static_cast<unsigned long>(
			div_u64(static_cast<u64>(totalpages) * 100 * required_movablecore_percent, 10000));

	if (required_movablecore) {
		required_movablecore = ALIGN(required_movablecore, MAX_ORDER_NR_PAGES);
		if (required_movablecore > totalpages)
			required_movablecore = totalpages;
		unsigned long corepages = totalpages - required_movablecore;
		if (required_kernelcore < corepages)
			required_kernelcore = corepages;
	}
	if (!required_kernelcore || required_kernelcore >= totalpages)
		return;

	{
		unsigned long usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];
		do {
			unsigned long kernelcore_node = required_kernelcore / static_cast<unsigned long>(usable_nodes);
			unsigned long kernelcore_remaining = kernelcore_node;
			for_each_mem_pfn_range(i, 0, &start_pfn, &end_pfn, nullptr) {
				if (required_kernelcore < kernelcore_node)
					kernelcore_node = required_kernelcore / static_cast<unsigned long>(usable_nodes);
				if (start_pfn < zone_movable_pfn[0])
					start_pfn = zone_movable_pfn[0];
				if (start_pfn >= end_pfn)
					continue;
				if (start_pfn < usable_startpfn) {
					unsigned long kernel_pages = (end_pfn < usable_startpfn ? end_pfn : usable_startpfn) - start_pfn;
					kernelcore_remaining -= kernelcore_remaining < kernel_pages ? kernelcore_remaining : kernel_pages;
					required_kernelcore -= required_kernelcore < kernel_pages ? required_kernelcore : kernel_pages;
					if (end_pfn <= usable_startpfn) {
						zone_movable_pfn[0] = end_pfn;
						continue;
					}
					start_pfn = usable_startpfn;
				}
				unsigned long size_pages = end_pfn - start_pfn;
				if (size_pages > kernelcore_remaining)
					size_pages = kernelcore_remaining;
				zone_movable_pfn[0] = start_pfn + size_pages;
				required_kernelcore -= required_kernelcore < size_pages ? required_kernelcore : size_pages;
				kernelcore_remaining -= size_pages;
				if (!kernelcore_remaining)
					break;
			}
			usable_nodes--;
		} while (usable_nodes && required_kernelcore > static_cast<unsigned long>(usable_nodes));
	}

out2:
	zone_movable_pfn[0] = ALIGN(zone_movable_pfn[0], MAX_ORDER_NR_PAGES);
	get_pfn_range_for_nid(0, &start_pfn, &end_pfn);
	if (zone_movable_pfn[0] >= end_pfn)
		zone_movable_pfn[0] = 0;
}

void calculate_node_totalpages(struct pglist_data *pgdat, unsigned long node_start_pfn,
			       unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0, totalpages = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long zone_start_pfn = 0, spanned = 0, absent = 0;
		unsigned long zs = arch_zone_lowest_possible_pfn[i];
		unsigned long ze = arch_zone_highest_possible_pfn[i];

		unsigned long s = node_start_pfn < zs ? zs : node_start_pfn;
		unsigned long e = node_end_pfn < ze ? node_end_pfn : ze;
		adjust_zone_range_for_movable(i, node_end_pfn, &s, &e);
		if (e > s) {
			zone_start_pfn = s;
			spanned = e - s;
			absent = zone_absent_pages(i, s, e);
		}
		zone->zone_start_pfn = zone_start_pfn;
		zone->spanned_pages = spanned;
		zone->present_pages = spanned - absent;
		totalpages += spanned;
		realtotalpages += spanned - absent;
	}
	pgdat->node_spanned_pages = totalpages;
	pgdat->node_present_pages = realtotalpages;
}

void setup_usemap(struct zone *zone)
{
	unsigned long zonesize = zone->spanned_pages;
	unsigned long usemapsize = zonesize + (zone->zone_start_pfn & (pageblock_nr_pages - 1));

	usemapsize = ALIGN(usemapsize, pageblock_nr_pages) >> pageblock_order;
	usemapsize *= NR_PAGEBLOCK_BITS;
	usemapsize = ALIGN(usemapsize, 32UL) / 8;

	zone->pageblock_flags = nullptr;
	if (usemapsize) {
		zone->pageblock_flags = static_cast<unsigned long *>(memblock_alloc(usemapsize, SMP_CACHE_BYTES));
		if (!zone->pageblock_flags)
			panic("Failed to allocate %ld bytes for zone %s pageblock flags on node %d\n",
			      static_cast<long>(usemapsize), zone->name, 0);
	}
}

void alloc_node_mem_map(struct pglist_data *pgdat)
{
	if (!pgdat->node_spanned_pages || pgdat->node_mem_map)
		return;
	unsigned long start = pgdat->node_start_pfn & ~(MAX_ORDER_NR_PAGES - 1);
	unsigned long end = pgdat->node_start_pfn + pgdat->node_spanned_pages;
	end = ALIGN(end, MAX_ORDER_NR_PAGES);
	unsigned long size = (end - start) * sizeof(struct page);

	struct page *map = static_cast<struct page *>(
		memblock_alloc_try_nid_raw(size, SMP_CACHE_BYTES, 0, MEMBLOCK_ALLOC_ACCESSIBLE, 0));
	if (!map)
		panic("Failed to allocate %ld bytes for node %d memory map\n", static_cast<long>(size), 0);
	pgdat->node_mem_map = map + (pgdat->node_start_pfn - start);
	/* Frame n is mem_map[n]: the map is entered start entries early. */
	mem_map = map - start;
	/* max_mapnr is the architecture's: it bounds the frames it calls memory. */
}

unsigned long init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	unsigned long pgcnt = 0;

	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(pageblock_start_pfn(pfn))) {
			pfn = pageblock_start_pfn(pfn) + pageblock_nr_pages - 1;
			continue;
		}
		__init_single_page(pfn_to_page(pfn), pfn, static_cast<unsigned long>(zone), node);
		__SetPageReserved(pfn_to_page(pfn));
		pgcnt++;
	}
	if (pgcnt)
		pr_info("On node %d, zone %s: %lld pages in unavailable ranges", node, zone_names[zone],
			static_cast<long long>(pgcnt));
	return pgcnt;
}

void memmap_init(void)
{
	unsigned long start_pfn, end_pfn;
	unsigned long hole_pfn = 0;
	int i, j, zone_id = 0;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		struct pglist_data *node = NODE_DATA(0);
		for (j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = node->node_zones + j;
			if (!populated_zone(zone))
				continue;
			unsigned long zone_start = zone->zone_start_pfn;
			unsigned long zone_end = zone_start + zone->spanned_pages;
			unsigned long s = start_pfn > zone_start ? start_pfn : zone_start;
			unsigned long e = end_pfn < zone_end ? end_pfn : zone_end;
			zone_id = j;
			if (s >= e)
				continue;
			memmap_init_range(e - s, 0, static_cast<unsigned long>(j), s, zone_end,
					  MEMINIT_EARLY, nullptr, MIGRATE_MOVABLE);
			if (hole_pfn < s)
				init_unavailable_range(hole_pfn, s, j, 0);
			hole_pfn = e;
		}
	}
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, zone_id, 0);
}

} // namespace

extern "C" {

void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid)
{
	memset(page, 0, sizeof(*page));
	set_page_zone(page, static_cast<enum zone_type>(zone));
	atomic_set(&page->_refcount, 1);
	atomic_set(&page->_mapcount, -1);
	INIT_LIST_HEAD(&page->lru);
}

void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, void *altmap, int migratetype)
{
	unsigned long end_pfn = start_pfn + size;

	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		struct page *page = pfn_to_page(pfn);
		__init_single_page(page, pfn, zone, nid);
		if (context == MEMINIT_HOTPLUG)
			__SetPageReserved(page);
		if ((pfn & (pageblock_nr_pages - 1)) == 0)
			set_pageblock_migratetype(page, migratetype);
	}
}

/* The zone is not in use yet: its free lists start empty without its lock. */
void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	int nr_zones = static_cast<int>(zone_idx(zone)) + 1;

	if (nr_zones > pgdat->nr_zones)
		pgdat->nr_zones = nr_zones;
	zone->zone_start_pfn = zone_start_pfn;
	if (mminit_loglevel > MMINIT_TRACE)
		pr_debug("mminit::memmap_init Initialising map node %d zone %lu pfns %lu -> %lu\n", 0,
			 static_cast<unsigned long>(nr_zones - 1), zone_start_pfn, zone_start_pfn + size);
	memset(&zone->free_area, 0, sizeof(zone->free_area));
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		for (int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
	}
	zone->initialized = 1;
}

/* The page flags word: flag bits from the bottom, the zone index on top;
 * no section, node, last-CPU, tag or generation fields. */
constexpr int SECTIONS_WIDTH = 0, NODES_WIDTH = 0, LAST_CPUPID_WIDTH = 0, KASAN_TAG_WIDTH = 0;
constexpr int LRU_GEN_WIDTH = 0, LRU_REFS_WIDTH = 0;
constexpr int SECTIONS_SHIFT = 0, NODES_SHIFT = 0, ZONES_SHIFT = ZONES_WIDTH, LAST_CPUPID_SHIFT = 0;
constexpr unsigned long SECTIONS_PGSHIFT = 0, NODES_PGSHIFT = 0, LAST_CPUPID_PGSHIFT = 0,
			KASAN_TAG_PGSHIFT = 0;
/* The zone id is the zone index alone. */
constexpr unsigned long ZONEID_SHIFT = ZONES_SHIFT, ZONEID_PGOFF = ZONES_PGSHIFT;

void __init mminit_verify_pageflags_layout(void)
{
	if (mminit_loglevel <= MMINIT_TRACE)
		return;
	int shift = BITS_PER_LONG;
	int width = shift - SECTIONS_WIDTH - NODES_WIDTH - ZONES_WIDTH - LAST_CPUPID_SHIFT -
		    KASAN_TAG_WIDTH - LRU_GEN_WIDTH - LRU_REFS_WIDTH;

	pr_debug("mminit::pageflags_layout_widths Section %d Node %d Zone %d Lastcpupid %d Kasantag %d Gen %d Tier %d Flags %d\n",
		 SECTIONS_WIDTH, NODES_WIDTH, ZONES_WIDTH, LAST_CPUPID_WIDTH, KASAN_TAG_WIDTH,
		 LRU_GEN_WIDTH, LRU_REFS_WIDTH, __NR_PAGEFLAGS);
	pr_debug("mminit::pageflags_layout_shifts Section %d Node %d Zone %d Lastcpupid %d Kasantag %d\n",
		 SECTIONS_SHIFT, NODES_SHIFT, ZONES_SHIFT, LAST_CPUPID_SHIFT, KASAN_TAG_WIDTH);
	pr_debug("mminit::pageflags_layout_pgshifts Section %lu Node %lu Zone %lu Lastcpupid %lu Kasantag %lu\n",
		 SECTIONS_PGSHIFT, NODES_PGSHIFT, static_cast<unsigned long>(ZONES_PGSHIFT),
		 LAST_CPUPID_PGSHIFT, KASAN_TAG_PGSHIFT);
	pr_debug("mminit::pageflags_layout_nodezoneid Node/Zone ID: %lu -> %lu\n",
		 ZONEID_PGOFF + ZONEID_SHIFT, ZONEID_PGOFF);
	pr_debug("mminit::pageflags_layout_usage location: %d -> %d layout %d -> %d unused %d -> %d page-flags\n",
		 shift, width, width, static_cast<int>(__NR_PAGEFLAGS), static_cast<int>(__NR_PAGEFLAGS), 0);
	/* The flag bits must end below the zone index. */
	BUG_ON(width < __NR_PAGEFLAGS);
}

void __init free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i;

	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));

	start_pfn = PFN_DOWN(memblock_start_of_DRAM());
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		end_pfn = max_zone_pfn[i] > start_pfn ? max_zone_pfn[i] : start_pfn;
		arch_zone_lowest_possible_pfn[i] = start_pfn;
		arch_zone_highest_possible_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}

	zone_movable_pfn[0] = 0;
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n",
				static_cast<u64>(arch_zone_lowest_possible_pfn[i]) << PAGE_SHIFT,
				(static_cast<u64>(arch_zone_highest_possible_pfn[i]) << PAGE_SHIFT) - 1);
	}
	pr_info("Movable zone start for each node\n");
	if (zone_movable_pfn[0])
		pr_info("  Node %d: %#018Lx\n", 0, static_cast<u64>(zone_movable_pfn[0]) << PAGE_SHIFT);

	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr)
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", 0,
			static_cast<u64>(start_pfn) << PAGE_SHIFT,
			(static_cast<u64>(end_pfn) << PAGE_SHIFT) - 1);

	mminit_verify_pageflags_layout();

	struct pglist_data *pgdat = NODE_DATA(0);
	WARN_ON(pgdat->nr_zones || pgdat->kswapd_highest_zoneidx);
	get_pfn_range_for_nid(0, &start_pfn, &end_pfn);
	pgdat->node_id = 0;
	pgdat->node_start_pfn = start_pfn;
	pgdat->per_cpu_nodestats = nullptr;

	if (start_pfn != end_pfn) {
		pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", 0,
			static_cast<u64>(start_pfn) << PAGE_SHIFT,
			end_pfn ? (static_cast<u64>(end_pfn) << PAGE_SHIFT) - 1 : 0);
		calculate_node_totalpages(pgdat, start_pfn, end_pfn);
	} else {
		pr_info("Initmem setup node %d as memoryless\n", 0);
		for (i = 0; i < MAX_NR_ZONES; i++) {
			pgdat->node_zones[i].zone_start_pfn = 0;
			pgdat->node_zones[i].spanned_pages = 0;
			pgdat->node_zones[i].present_pages = 0;
		}
		pgdat->node_spanned_pages = pgdat->node_present_pages = 0;
	}

	alloc_node_mem_map(pgdat);

	init_wait_head(&pgdat->kswapd_wait);
	init_wait_head(&pgdat->pfmemalloc_wait);
	for (i = 0; i < 4; i++)
		init_wait_head(&pgdat->reclaim_wait[i]);
	lruvec_init(&pgdat->__lruvec);
	pgdat->per_cpu_nodestats = boot_nodestats;

	for (i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long size = zone->spanned_pages;
		unsigned long freesize = zone->present_pages;
		unsigned long memmap_pages = PFN_UP(size * sizeof(struct page));

		if (!is_highmem_idx(static_cast<enum zone_type>(i))) {
			if (freesize >= memmap_pages)
				freesize -= memmap_pages;
			else
				pr_warn("  %s zone: %lu memmap pages exceeds freesize %lu\n", zone_names[i],
					memmap_pages, freesize);
		}
		if (i == ZONE_DMA && freesize > dma_reserve)
			freesize -= dma_reserve;
		if (!is_highmem_idx(static_cast<enum zone_type>(i)))
			nr_kernel_pages += freesize;
		else if (nr_kernel_pages > memmap_pages * 2)
			nr_kernel_pages -= memmap_pages;
		nr_all_pages += freesize;

		atomic_long_set(&zone->managed_pages, static_cast<long>(freesize));
		zone->name = zone_names[i];
		zone->zone_pgdat = pgdat;
		zone_pcp_init(zone);
		if (!size)
			continue;
		setup_usemap(zone);
		init_currently_empty_zone(zone, zone->zone_start_pfn, size);
	}

	memmap_init();
}

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid)
{
	unsigned long start_pfn = PFN_DOWN(start);
	unsigned long end_pfn = PFN_UP(end);

	for (; start_pfn < end_pfn; start_pfn++) {
		if (!pfn_valid(start_pfn))
			continue;
		struct page *page = pfn_to_page(start_pfn);
		INIT_LIST_HEAD(&page->lru);
		__SetPageReserved(page);
	}
}

void reset_all_zones_managed_pages(void)
{
	struct zone *zone;

	if (reset_managed_pages_done)
		return;
	for_each_zone(zone)
		atomic_long_set(&zone->managed_pages, 0);
	reset_managed_pages_done = 1;
}

void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	__free_pages_core(page, order);
}

void __init memblock_free_all(void)
{
	phys_addr_t start, end;
	u64 i;
	unsigned long count = 0;

	reset_all_zones_managed_pages();
	memblock_clear_hotplug(0, static_cast<phys_addr_t>(-1));

	struct memblock_region *region;
	for_each_mem_region(region)
		if (memblock_is_nomap(region))
			reserve_bootmem_region(region->base, region->base + region->size, 0);
	for_each_reserved_mem_region(region)
		reserve_bootmem_region(region->base, region->base + region->size, 0);

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		unsigned long spfn = PFN_UP(start);
		unsigned long epfn = PFN_DOWN(end);
		if (epfn > max_low_pfn)
			epfn = max_low_pfn;
		while (spfn < epfn) {
			/* The largest naturally aligned block that fits. */
			unsigned int order = spfn ? static_cast<unsigned int>(__ffs(spfn)) : MAX_ORDER;
			if (order > MAX_ORDER)
				order = MAX_ORDER;
			while (spfn + (1UL << order) > epfn)
				order--;
			memblock_free_pages(pfn_to_page(spfn), spfn, order);
			spfn += 1UL << order;
			count += 1UL << order;
		}
	}
	atomic_long_add(static_cast<long>(count), &_totalram_pages);
}

namespace {

void __init mem_debugging_and_hardening_init(void)
{
	init_on_alloc = _init_on_alloc_enabled_early;
	init_on_free = _init_on_free_enabled_early;
	check_pages_enabled = _init_on_alloc_enabled_early || _init_on_free_enabled_early;
}

int __init mm_compute_batch_init(void)
{
	mm_compute_batch(sysctl_overcommit_memory);
	return 0;
}
device_initcall(mm_compute_batch_init);

void __init report_meminit(void)
{
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "all(zero)",
		init_on_alloc ? "on" : "off", init_on_free ? "on" : "off");
	if (init_on_free)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
}

unsigned long section_size(const char *start, const char *end)
{
	return static_cast<unsigned long>(end - start);
}

/* A section that starts inside another is counted once: its size comes
 * off the outer one, when the outer one is larger. */
void take_out(unsigned long &outer, const char *ostart, const char *oend, unsigned long inner,
	      const char *istart)
{
	if (istart >= ostart && istart < oend && outer > inner)
		outer -= inner;
}

} // namespace

void __init mem_init_print_info(void)
{
	unsigned long physpages = NODE_DATA(0)->node_present_pages;
	unsigned long codesize = section_size(_stext, _etext);
	unsigned long datasize = section_size(_sdata, _edata);
	unsigned long rosize = section_size(__start_rodata, __end_rodata);
	unsigned long bss_size = section_size(__bss_start, __bss_stop);
	unsigned long init_data_size = section_size(__init_begin, __init_end);
	unsigned long init_code_size = section_size(_sinittext, _einittext);

	take_out(init_data_size, __init_begin, __init_end, init_code_size, _sinittext);
	take_out(codesize, _stext, _etext, init_code_size, _sinittext);
	take_out(datasize, _sdata, _edata, init_data_size, __init_begin);
	take_out(codesize, _stext, _etext, rosize, __start_rodata);
	take_out(datasize, _sdata, _edata, rosize, __start_rodata);

	long free = global_zone_page_state(NR_FREE_PAGES);
	if (free < 0)
		free = 0;
	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, "
		"%luK bss, %luK reserved, %luK cma-reserved, %luK highmem)\n",
		static_cast<unsigned long>(free) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
		codesize >> 10, datasize >> 10, rosize >> 10, (init_data_size + init_code_size) >> 10,
		bss_size >> 10, (physpages - totalram_pages() - totalcma_pages) << (PAGE_SHIFT - 10),
		totalcma_pages << (PAGE_SHIFT - 10), totalhigh_pages() << (PAGE_SHIFT - 10));
}

void __init mm_core_init(void)
{
	build_all_zonelists(nullptr);
	page_alloc_init_cpuhp();
	mem_debugging_and_hardening_init();
	report_meminit();
	/* CALL SITE: stack_depot_early_init(); once the stack depot exists. */
	mem_init();
	mem_init_print_info();
	kmem_cache_init();
	pgtable_cache_init();
	vmalloc_init();
	mm_cache_init();
}

} // extern "C"

/* Each populated zone's general zone list, from that zone down. */
extern "C" void __init mminit_verify_zonelist(void)
{
	if (mminit_loglevel < MMINIT_VERIFY)
		return;
	struct pglist_data *pgdat = NODE_DATA(0);
	struct zonelist *zonelist = &pgdat->node_zonelists[ZONELIST_FALLBACK];
	for (int zoneid = 0; zoneid < MAX_NR_ZONES; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		if (!populated_zone(zone))
			continue;
		pr_debug("mminit::zonelist %s %d:%s = ", "general", 0, zone->name);
		struct zoneref *z;
		for_each_zone_zonelist(zone, z, zonelist, static_cast<enum zone_type>(zoneid))
			pr_cont("%d:%s ", zone_to_nid(zone), zone->name);
		pr_cont("\n");
	}
}

/* The smallest page order whose block holds size bytes. */
static unsigned int hash_table_order(unsigned long size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

void *__init alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
				     unsigned long numentries, int scale, int flags,
				     unsigned int *_hash_shift, unsigned int *_hash_mask,
				     unsigned long low_limit, unsigned long high_limit)
{
	unsigned long long max = high_limit;
	unsigned long log2qty, size;
	void *table = nullptr;
	bool virt = false;
	gfp_t gfp_flags;

	if (!numentries) {
		/* One bucket per 2^scale bytes of low memory, counted in whole
		 * megabytes. */
		numentries = nr_kernel_pages;
		numentries = (numentries + 255) & ~255UL;
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		if (unlikely(numentries * bucketsize < PAGE_SIZE))
			numentries = PAGE_SIZE / bucketsize;
	}
	/* A request above 2^31 cannot be rounded up in 32 bits. */
	if (numentries > (1UL << 31))
		numentries = 1UL << 31;
	numentries = numentries <= 1 ? 1 : 1UL << fls(static_cast<unsigned int>(numentries - 1));

	if (max == 0) {
		max = (static_cast<unsigned long long>(nr_all_pages) << PAGE_SHIFT) >> 4;
		max /= bucketsize;
	}
	if (max > (1ULL << 31))
		max = 1ULL << 31;
	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = static_cast<unsigned long>(max);

	log2qty = static_cast<unsigned long>(__fls(numentries));
	gfp_flags = (flags & HASH_ZERO) ? GFP_ATOMIC | __GFP_ZERO : GFP_ATOMIC;
	do {
		virt = false;
		size = bucketsize << log2qty;
		if (flags & HASH_EARLY) {
			if (flags & HASH_ZERO)
				table = memblock_alloc(size, SMP_CACHE_BYTES);
			else
				table = memblock_alloc_raw(size, SMP_CACHE_BYTES);
		} else if (hash_table_order(size) > MAX_ORDER) {
			table = vmalloc_huge(size, gfp_flags);
			virt = true;
		} else {
			table = alloc_pages_exact(size, gfp_flags);
		}
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1L << log2qty,
		hash_table_order(size), size, virt ? "vmalloc" : "linear");

	if (_hash_shift)
		*_hash_shift = static_cast<unsigned int>(log2qty);
	if (_hash_mask)
		*_hash_mask = (1U << log2qty) - 1;
	return table;
}
