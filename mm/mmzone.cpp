/* The single memory node, its memory map and the node and zone walks. */
#include <vorix/mmzone.h>
#include <vorix/string.h>

extern "C" {

/* Each zone knows its node and name from the start, so the zone walks and
 * zone_idx work before the zones are sized. */
#define ZONE_INIT(n) { .zone_pgdat = &contig_page_data, .name = n }
constinit struct pglist_data contig_page_data = {
	.node_zones = { ZONE_INIT("DMA"), ZONE_INIT("Normal"), ZONE_INIT("HighMem"),
			ZONE_INIT("Movable") },
	.node_id = 0,
};
#undef ZONE_INIT

/* Descriptors of frames 0 to max_mapnr - 1, set up with the zones. */
constinit struct page *mem_map;
constinit unsigned long max_mapnr;

struct pglist_data *first_online_pgdat(void) { return NODE_DATA(0); }

struct pglist_data *next_online_pgdat(struct pglist_data *) { return nullptr; }

struct zone *next_zone(struct zone *zone)
{
	pglist_data *pgdat = zone->zone_pgdat;

	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
				      nodemask_t *)
{
	/* One node: the mask cannot exclude anything. */
	while (zonelist_zone_idx(z) > highest_zoneidx)
		z++;
	return z;
}

void lruvec_init(struct lruvec *lruvec)
{
	/* A zeroed lock word is an unlocked lock. */
	memset(lruvec, 0, sizeof(*lruvec));
	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		INIT_LIST_HEAD(&lruvec->lists[lru]);
	/* Unevictable pages are counted but never threaded on a list: poison
	 * the head so that a stray list operation faults. */
	list_del(&lruvec->lists[LRU_UNEVICTABLE]);
}

} // extern "C"
