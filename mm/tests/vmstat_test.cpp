/* Statistics counters: per-CPU differences, thresholds and folding. */
#include <vorix/ktest.h>
#include <vorix/vmstat.h>
#include "buddy_arena.h"

namespace {

using namespace buddy_arena;

/* Runs body on the arena zone with this CPU's threshold set to threshold,
 * restoring the global counter of item afterwards. */
struct stat_fixture {
	struct zone *z;
	struct per_cpu_zonestat *pcp;
	long global_before;
	enum zone_stat_item item;
};

bool fixture(ktest *t, stat_fixture *f, enum zone_stat_item item, int threshold)
{
	if (!setup(t))
		return false;
	f->z = arena_zone();
	setup_zone_pageset(f->z);
	f->pcp = per_cpu_zonestat_of(f->z, smp_processor_id());
	f->pcp->stat_threshold = static_cast<s8>(threshold);
	f->item = item;
	f->global_before = atomic_long_read(&vm_zone_stat[item]);
	return true;
}

void increments_stay_local_until_past_the_threshold(ktest *t)
{
	stat_fixture f;
	if (!fixture(t, &f, NR_BOUNCE, 16))
		return;
	for (int i = 0; i < 16; i++)
		__inc_zone_state(f.z, NR_BOUNCE);
	KEXPECT_EQ(t, f.pcp->vm_stat_diff[NR_BOUNCE], 16);
	KEXPECT_EQ(t, atomic_long_read(&f.z->vm_stat[NR_BOUNCE]), 0l);
	__inc_zone_state(f.z, NR_BOUNCE); /* folds 17 + 8, leaves -8 */
	KEXPECT_EQ(t, atomic_long_read(&f.z->vm_stat[NR_BOUNCE]), 25l);
	KEXPECT_EQ(t, atomic_long_read(&vm_zone_stat[NR_BOUNCE]) - f.global_before, 25l);
	KEXPECT_EQ(t, f.pcp->vm_stat_diff[NR_BOUNCE], -8);
	teardown();
}

void decrements_overstep_the_other_way(ktest *t)
{
	stat_fixture f;
	if (!fixture(t, &f, NR_BOUNCE, 16))
		return;
	for (int i = 0; i < 17; i++)
		__dec_zone_state(f.z, NR_BOUNCE);
	KEXPECT_EQ(t, atomic_long_read(&f.z->vm_stat[NR_BOUNCE]), -25l);
	KEXPECT_EQ(t, f.pcp->vm_stat_diff[NR_BOUNCE], 8);
	/* A negative count reads as 0 until the differences catch up. */
	KEXPECT_EQ(t, zone_page_state(f.z, NR_BOUNCE), 0ul);
	teardown();
}

void large_deltas_fold_whole(ktest *t)
{
	struct {
		long start, delta, folded, left;
	} cases[] = {
		{-120, -10, -130, 0},
		{100, 24, 0, 124},
		{100, 26, 126, 0},
		{0, 125, 0, 125},
	};
	for (auto &c : cases) {
		stat_fixture f;
		if (!fixture(t, &f, NR_BOUNCE, 125))
			return;
		f.pcp->vm_stat_diff[NR_BOUNCE] = static_cast<s8>(c.start);
		__mod_zone_page_state(f.z, NR_BOUNCE, c.delta);
		KEXPECT_EQ(t, atomic_long_read(&f.z->vm_stat[NR_BOUNCE]), c.folded);
		KEXPECT_EQ(t, static_cast<long>(f.pcp->vm_stat_diff[NR_BOUNCE]), c.left);
		teardown();
	}
}

void refresh_folds_every_difference(ktest *t)
{
	stat_fixture f;
	if (!fixture(t, &f, NR_BOUNCE, 16))
		return;
	int cpu = smp_processor_id();
	pglist_data *pgdat = &contig_page_data;
	/* Fold what earlier work left on this CPU (a slab page of some cache,
	 * say), so that only this case's own differences are pending. */
	refresh_cpu_vm_stats();
	long node_before = atomic_long_read(&pgdat->vm_stat[NR_SLAB_RECLAIMABLE_B]);
	long node_global_before = atomic_long_read(&vm_node_stat[NR_SLAB_RECLAIMABLE_B]);
	per_cpu_nodestat_of(pgdat, cpu)->stat_threshold = 16;

	__mod_zone_page_state(f.z, NR_BOUNCE, 5);
	__mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, 3 * PAGE_SIZE); /* bytes in, pages kept */
	KEXPECT_EQ(t, per_cpu_nodestat_of(pgdat, cpu)->vm_node_stat_diff[NR_SLAB_RECLAIMABLE_B], 3);
	KEXPECT_EQ(t, need_update(cpu), true);
	KEXPECT_EQ(t, zone_page_state_snapshot(f.z, NR_BOUNCE), 5ul);

	KEXPECT_TRUE(t, refresh_cpu_vm_stats() >= 2);
	KEXPECT_EQ(t, atomic_long_read(&f.z->vm_stat[NR_BOUNCE]), 5l);
	KEXPECT_EQ(t, atomic_long_read(&vm_zone_stat[NR_BOUNCE]) - f.global_before, 5l);
	KEXPECT_EQ(t, atomic_long_read(&pgdat->vm_stat[NR_SLAB_RECLAIMABLE_B]) - node_before, 3l);
	KEXPECT_EQ(t, f.pcp->vm_stat_diff[NR_BOUNCE], 0);
	KEXPECT_EQ(t, need_update(cpu), false);

	/* Put the node counters back: they are the system's own. */
	mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, -3 * static_cast<long>(PAGE_SIZE));
	refresh_cpu_vm_stats();
	KEXPECT_EQ(t, atomic_long_read(&vm_node_stat[NR_SLAB_RECLAIMABLE_B]), node_global_before);
	per_cpu_nodestat_of(pgdat, cpu)->stat_threshold = 0;
	teardown();
}

void allocation_and_free_count_pages_and_events(ktest *t)
{
	if (!setup(t))
		return;
	unsigned long before[NR_VM_EVENT_ITEMS], after[NR_VM_EVENT_ITEMS];
	sum_vm_events(before);
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_MOVABLE, 2);
	KEXPECT_EQ(t, zone_page_state(arena_zone(), NR_FREE_PAGES), NR - 4);
	__free_pages(p, 2);
	sum_vm_events(after);
	KEXPECT_EQ(t, after[PGALLOC_NORMAL] - before[PGALLOC_NORMAL], 4ul);
	KEXPECT_EQ(t, after[PGFREE] - before[PGFREE], 4ul);
	KEXPECT_EQ(t, zone_page_state(arena_zone(), NR_FREE_PAGES), NR);
	teardown();
}

void thresholds_follow_zone_size(ktest *t)
{
	struct {
		unsigned long managed;
		int normal;
	} cases[] = {
		{25600, 2},   /* 100 MiB, one CPU: 2 x 1 x 1 */
		{131072, 8},  /* 512 MiB: 2 x 1 x (1 + fls(4)) */
		{1ul << 30, 34},  /* 2 x 1 x (1 + fls(32768)) */
	};
	if (!setup(t))
		return;
	for (auto &c : cases) {
		atomic_long_set(&arena_zone()->managed_pages, static_cast<long>(c.managed));
		KEXPECT_EQ(t, calculate_normal_threshold(arena_zone()), c.normal);
	}
	arena_zone()->_watermark[WMARK_MIN] = 10;
	arena_zone()->_watermark[WMARK_LOW] = 10;
	KEXPECT_EQ(t, calculate_pressure_threshold(arena_zone()), 1);
	arena_zone()->_watermark[WMARK_LOW] = 1000;
	KEXPECT_EQ(t, calculate_pressure_threshold(arena_zone()), 125);
	teardown();
}

const ktest_case cases[] = {
	KTEST_CASE(increments_stay_local_until_past_the_threshold),
	KTEST_CASE(decrements_overstep_the_other_way),
	KTEST_CASE(large_deltas_fold_whole),
	KTEST_CASE(refresh_folds_every_difference),
	KTEST_CASE(allocation_and_free_count_pages_and_events),
	KTEST_CASE(thresholds_follow_zone_size),
	{},
};

} // namespace

KTEST_SUITE(vmstat, KTEST_LATE, cases);
