/*
 * Memory statistics counters: per-CPU signed differences folded into the
 * zone, node and global atomics when they pass a per-CPU threshold.
 */
#include <vorix/bitops.h>
#include <vorix/irqflags.h>
#include <vorix/string.h>
#include <vorix/vmstat.h>
#include "internal.h"

extern "C" {

constinit atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS] = {};
constinit atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS] = {};
constinit struct vm_event_state vm_event_states[NR_CPUS] = {};
constinit int sysctl_stat_interval = 100;

const char *const vmstat_text[NR_VMSTAT_ITEMS] = {
	"nr_free_pages", "nr_zone_inactive_anon", "nr_zone_active_anon", "nr_zone_inactive_file",
	"nr_zone_active_file", "nr_zone_unevictable", "nr_zone_write_pending", "nr_mlock",
	"nr_bounce", "nr_free_cma",

	"nr_inactive_anon", "nr_active_anon", "nr_inactive_file", "nr_active_file",
	"nr_unevictable", "nr_slab_reclaimable", "nr_slab_unreclaimable", "nr_isolated_anon",
	"nr_isolated_file", "workingset_nodes", "workingset_refault_anon",
	"workingset_refault_file", "workingset_activate_anon", "workingset_activate_file",
	"workingset_restore_anon", "workingset_restore_file", "workingset_nodereclaim",
	"nr_anon_pages", "nr_mapped", "nr_file_pages", "nr_dirty", "nr_writeback",
	"nr_writeback_temp", "nr_shmem", "nr_shmem_hugepages", "nr_shmem_pmdmapped",
	"nr_file_hugepages", "nr_file_pmdmapped", "nr_anon_transparent_hugepages",
	"nr_vmscan_write", "nr_vmscan_immediate_reclaim", "nr_dirtied", "nr_written",
	"nr_throttled_written", "nr_kernel_misc_reclaimable", "nr_foll_pin_acquired",
	"nr_foll_pin_released", "nr_kernel_stack", "nr_page_table_pages",
	"nr_sec_page_table_pages", "nr_swapcached",

	"nr_dirty_threshold", "nr_dirty_background_threshold",

	"pgpgin", "pgpgout", "pswpin", "pswpout", "pgalloc_dma", "pgalloc_normal",
	"pgalloc_high", "pgalloc_movable", "allocstall_dma", "allocstall_normal",
	"allocstall_high", "allocstall_movable", "pgskip_dma", "pgskip_normal", "pgskip_high",
	"pgskip_movable", "pgfree", "pgactivate", "pgdeactivate", "pglazyfree", "pgfault",
	"pgmajfault", "pglazyfreed", "pgrefill", "pgreuse", "pgsteal_kswapd", "pgsteal_direct",
	"pgsteal_khugepaged", "pgdemote_kswapd", "pgdemote_direct", "pgdemote_khugepaged",
	"pgscan_kswapd", "pgscan_direct", "pgscan_khugepaged", "pgscan_direct_throttle",
	"pgscan_anon", "pgscan_file", "pgsteal_anon", "pgsteal_file", "pginodesteal",
	"slabs_scanned", "kswapd_inodesteal", "kswapd_low_wmark_hit_quickly",
	"kswapd_high_wmark_hit_quickly", "pageoutrun", "pgrotated", "drop_pagecache",
	"drop_slab", "oom_kill", "unevictable_pgs_culled", "unevictable_pgs_scanned",
	"unevictable_pgs_rescued", "unevictable_pgs_mlocked", "unevictable_pgs_munlocked",
	"unevictable_pgs_cleared", "unevictable_pgs_stranded", "balloon_inflate",
	"balloon_deflate", "swap_ra", "swap_ra_hit",
};

} // extern "C"

namespace {

void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->vm_stat[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}

void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

bool vmstat_item_in_bytes(int item)
{
	return item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B;
}

} // namespace

extern "C" {

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	struct per_cpu_zonestat *pcp = this_cpu_zonestat(zone);
	long x = pcp->vm_stat_diff[item] + delta;
	long t = pcp->stat_threshold;

	if (x > t || x < -t) {
		zone_page_state_add(x, zone, item);
		x = 0;
	}
	pcp->vm_stat_diff[item] = static_cast<s8>(x);
}

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	unsigned long flags;
	local_irq_save(flags);
	__mod_zone_page_state(zone, item, delta);
	local_irq_restore(flags);
}

void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	struct per_cpu_nodestat *pcp = this_cpu_nodestat(pgdat);

	/* Byte counters are kept in pages. */
	if (vmstat_item_in_bytes(item))
		delta >>= PAGE_SHIFT;
	long x = pcp->vm_node_stat_diff[item] + delta;
	long t = pcp->stat_threshold;

	if (x > t || x < -t) {
		node_page_state_add(x, pgdat, item);
		x = 0;
	}
	pcp->vm_node_stat_diff[item] = static_cast<s8>(x);
}

void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	unsigned long flags;
	local_irq_save(flags);
	__mod_node_page_state(pgdat, item, delta);
	local_irq_restore(flags);
}

/* Folding past the threshold oversteps by half of it, leaving room for half
 * a threshold of changes in the other direction before the next fold. */
void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_zonestat *pcp = this_cpu_zonestat(zone);
	s8 t = pcp->stat_threshold;
	s8 v = static_cast<s8>(pcp->vm_stat_diff[item] + 1);

	if (v > t) {
		s8 overstep = static_cast<s8>(t >> 1);
		zone_page_state_add(v + overstep, zone, item);
		v = static_cast<s8>(-overstep);
	}
	pcp->vm_stat_diff[item] = v;
}

void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_zonestat *pcp = this_cpu_zonestat(zone);
	s8 t = pcp->stat_threshold;
	s8 v = static_cast<s8>(pcp->vm_stat_diff[item] - 1);

	if (v < -t) {
		s8 overstep = static_cast<s8>(t >> 1);
		zone_page_state_add(v - overstep, zone, item);
		v = overstep;
	}
	pcp->vm_stat_diff[item] = v;
}

void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	struct per_cpu_nodestat *pcp = this_cpu_nodestat(pgdat);
	s8 t = pcp->stat_threshold;
	s8 v = static_cast<s8>(pcp->vm_node_stat_diff[item] + 1);

	if (v > t) {
		s8 overstep = static_cast<s8>(t >> 1);
		node_page_state_add(v + overstep, pgdat, item);
		v = static_cast<s8>(-overstep);
	}
	pcp->vm_node_stat_diff[item] = v;
}

void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	struct per_cpu_nodestat *pcp = this_cpu_nodestat(pgdat);
	s8 t = pcp->stat_threshold;
	s8 v = static_cast<s8>(pcp->vm_node_stat_diff[item] - 1);

	if (v < -t) {
		s8 overstep = static_cast<s8>(t >> 1);
		node_page_state_add(v - overstep, pgdat, item);
		v = overstep;
	}
	pcp->vm_node_stat_diff[item] = v;
}

void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__inc_node_state(pgdat, item);
	local_irq_restore(flags);
}

void __inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__inc_zone_state(page_zone(page), item);
}
void __dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__dec_zone_state(page_zone(page), item);
}
void inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__inc_zone_page_state(page, item);
	local_irq_restore(flags);
}
void dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__dec_zone_page_state(page, item);
	local_irq_restore(flags);
}
void __inc_node_page_state(struct page *page, enum node_stat_item item)
{
	__inc_node_state(page_pgdat(page), item);
}
void __dec_node_page_state(struct page *page, enum node_stat_item item)
{
	__dec_node_state(page_pgdat(page), item);
}
void inc_node_page_state(struct page *page, enum node_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__inc_node_page_state(page, item);
	local_irq_restore(flags);
}
void dec_node_page_state(struct page *page, enum node_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__dec_node_page_state(page, item);
	local_irq_restore(flags);
}

void count_vm_events(enum vm_event_item item, long delta)
{
	unsigned long flags;
	local_irq_save(flags);
	__count_vm_events(item, delta);
	local_irq_restore(flags);
}

unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	int cpu;

	for_each_online_cpu(cpu)
		x += per_cpu_zonestat_of(zone, cpu)->vm_stat_diff[item];
	return x < 0 ? 0 : static_cast<unsigned long>(x);
}

int calculate_normal_threshold(struct zone *zone)
{
	unsigned long mem = zone_managed_pages(zone) >> (27 - PAGE_SHIFT);
	int threshold = 2 * fls(num_online_cpus()) * (1 + fls(static_cast<unsigned int>(mem)));
	return threshold < 125 ? threshold : 125;
}

int calculate_pressure_threshold(struct zone *zone)
{
	long watermark_distance = static_cast<long>(low_wmark_pages(zone) - min_wmark_pages(zone));
	long threshold = watermark_distance / static_cast<long>(num_online_cpus());

	if (threshold < 1)
		threshold = 1;
	if (threshold > 125)
		threshold = 125;
	return static_cast<int>(threshold);
}

void refresh_zone_stat_thresholds(void)
{
	struct pglist_data *pgdat;
	struct zone *zone;
	int cpu;

	for_each_online_pgdat(pgdat)
		for_each_online_cpu(cpu)
			per_cpu_nodestat_of(pgdat, cpu)->stat_threshold = 0;

	for_each_populated_zone(zone) {
		struct pglist_data *zpgdat = zone->zone_pgdat;
		int threshold = calculate_normal_threshold(zone);

		for_each_online_cpu(cpu) {
			per_cpu_zonestat_of(zone, cpu)->stat_threshold = static_cast<s8>(threshold);
			/* The node follows its largest zone. */
			struct per_cpu_nodestat *ns = per_cpu_nodestat_of(zpgdat, cpu);
			if (ns->stat_threshold < threshold)
				ns->stat_threshold = static_cast<s8>(threshold);
		}

		long max_drift = static_cast<long>(num_online_cpus()) * threshold;
		if (static_cast<long>(low_wmark_pages(zone) - min_wmark_pages(zone)) < max_drift)
			zone->percpu_drift_mark = high_wmark_pages(zone) + static_cast<unsigned long>(max_drift);
	}
}

void set_pgdat_percpu_threshold(struct pglist_data *pgdat, int (*calculate)(struct zone *))
{
	for (int i = 0; i < pgdat->nr_zones; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!zone->percpu_drift_mark)
			continue;
		int threshold = calculate(zone);
		int cpu;
		for_each_online_cpu(cpu)
			per_cpu_zonestat_of(zone, cpu)->stat_threshold = static_cast<s8>(threshold);
	}
}

int fold_diff(int *zone_diff, int *node_diff)
{
	int changes = 0;

	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (zone_diff[i]) {
			atomic_long_add(zone_diff[i], &vm_zone_stat[i]);
			changes++;
		}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (node_diff[i]) {
			atomic_long_add(node_diff[i], &vm_node_stat[i]);
			changes++;
		}
	return changes;
}

} // extern "C"

namespace {

/* Moves one CPU's differences into the zone and node atomics; the global
 * sums are added by fold_diff. */
int fold_cpu_diffs(int cpu, bool exchange)
{
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	struct zone *zone;
	struct pglist_data *pgdat;

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = per_cpu_zonestat_of(zone, cpu);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			int v;
			if (exchange) {
				unsigned long flags;
				local_irq_save(flags);
				v = pzstats->vm_stat_diff[i];
				pzstats->vm_stat_diff[i] = 0;
				local_irq_restore(flags);
			} else {
				v = pzstats->vm_stat_diff[i];
				pzstats->vm_stat_diff[i] = 0;
			}
			if (v) {
				atomic_long_add(v, &zone->vm_stat[i]);
				global_zone_diff[i] += v;
			}
		}
	}

	for_each_online_pgdat(pgdat) {
		struct per_cpu_nodestat *p = per_cpu_nodestat_of(pgdat, cpu);
		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			int v;
			unsigned long flags = 0;
			if (exchange)
				local_irq_save(flags);
			v = p->vm_node_stat_diff[i];
			p->vm_node_stat_diff[i] = 0;
			if (exchange)
				local_irq_restore(flags);
			if (v) {
				atomic_long_add(v, &pgdat->vm_stat[i]);
				global_node_diff[i] += v;
			}
		}
	}
	return fold_diff(global_zone_diff, global_node_diff);
}

} // namespace

extern "C" {

int refresh_cpu_vm_stats(void) { return fold_cpu_diffs(smp_processor_id(), true); }

void cpu_vm_stats_fold(int cpu) { fold_cpu_diffs(cpu, false); }

void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		int v = pzstats->vm_stat_diff[i];
		if (v) {
			pzstats->vm_stat_diff[i] = 0;
			zone_page_state_add(v, zone, static_cast<enum zone_stat_item>(i));
		}
	}
}

void vm_events_fold_cpu(int cpu)
{
	unsigned long flags;
	local_irq_save(flags);
	struct vm_event_state *fold = &vm_event_states[cpu];
	struct vm_event_state *self = &vm_event_states[smp_processor_id()];
	if (fold != self)
		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
			self->event[i] += fold->event[i];
			fold->event[i] = 0;
		}
	local_irq_restore(flags);
}

void sum_vm_events(unsigned long *ret)
{
	int cpu;
	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	for_each_online_cpu(cpu) {
		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += vm_event_states[cpu].event[i];
	}
}

void all_vm_events(unsigned long *ret) { sum_vm_events(ret); }

bool need_update(int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = per_cpu_zonestat_of(zone, cpu);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			if (pzstats->vm_stat_diff[i])
				return true;
	}
	/* One node: checked once. */
	struct per_cpu_nodestat *n = per_cpu_nodestat_of(first_online_pgdat(), cpu);
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (n->vm_node_stat_diff[i])
			return true;
	return false;
}

/* CALL SITE: vmstat_update, vmstat_shepherd, vmstat_refresh and
 * init_mm_internals queue per-CPU work once work queues exist; until then
 * differences fold only at their thresholds or through refresh_cpu_vm_stats. */

} // extern "C"
