/* What a cache shrinker is asked to do: scan nr_to_scan objects of one node
 * and memory group. */
#pragma once

#include <vorix/gfp_types.h>

struct mem_cgroup;

struct shrink_control {
	gfp_t gfp_mask;
	int nid;
	unsigned long nr_to_scan;  /* budget, consumed by the scan */
	unsigned long nr_scanned;
	struct mem_cgroup *memcg;
};

#define SHRINK_STOP (~0UL)
