/* What a cache shrinker is asked to do: scan nr_to_scan objects of one node
 * and memory group. */
#pragma once

#include <vorix/compiler.h>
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

/* count_objects: nothing cached at all. */
#define SHRINK_EMPTY (~0UL - 1)

#define SHRINKER_NUMA_AWARE  0x2
#define SHRINKER_MEMCG_AWARE 0x4
#define DEFAULT_SEEKS 2

/* A cache that gives objects back under memory pressure. */
struct shrinker {
	unsigned long (*count_objects)(struct shrinker *, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *, struct shrink_control *sc);
	long batch;
	int seeks;
	unsigned int flags;
};

/* Reserves the shrinker under a printf-style name without making it live. */
EXTERN_C [[nodiscard]] __printf(2, 3) int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...);
EXTERN_C void register_shrinker_prepared(struct shrinker *shrinker);
EXTERN_C void unregister_shrinker(struct shrinker *shrinker);
EXTERN_C void free_prealloced_shrinker(struct shrinker *shrinker);
