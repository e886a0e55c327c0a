/*
 * The memory controller's hooks in the memory code. The controller itself
 * does not exist yet: it counts as disabled, so nothing is charged and the
 * statistics it keeps per group reduce to the node statistics.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/mm_types.h>
#include <vorix/vmstat.h>

struct mm_struct;

/* CALL SITE: the memory controller replaces these with its own forms:
 * the static key that enables it, charging and uncharging of folios, and the
 * per-group copies of the node statistics. */
static inline bool mem_cgroup_disabled(void) { return true; }
[[nodiscard]] static inline int mem_cgroup_charge(struct folio *, struct mm_struct *, gfp_t) { return 0; }
static inline void mem_cgroup_uncharge(struct folio *) {}
static inline void mem_cgroup_migrate(struct folio *, struct folio *) {}
static inline void folio_throttle_swaprate(struct folio *, gfp_t) {}

/* A node statistic and the page's group's copy; the caller keeps
 * interrupts off (or, for the node side, preemption). */
static inline void __mod_lruvec_page_state(struct page *page, enum node_stat_item idx, long val)
{
	__mod_node_page_state(page_pgdat(page), idx, val);
}
static inline void mod_lruvec_page_state(struct page *page, enum node_stat_item idx, long val)
{
	mod_node_page_state(page_pgdat(page), idx, val);
}
static inline void __lruvec_stat_mod_folio(struct folio *folio, enum node_stat_item idx, long val)
{
	__mod_lruvec_page_state(&folio->page, idx, val);
}
static inline void lruvec_stat_mod_folio(struct folio *folio, enum node_stat_item idx, long val)
{
	mod_lruvec_page_state(&folio->page, idx, val);
}
