/* Start-up of the memory core, called in this order by start_kernel. */
#pragma once

#include <vorix/compiler.h>

/* Zone lists, the hand-off of boot memory to the page allocator, the
 * "Memory:" report, then the slab and vmalloc allocators. */
EXTERN_C void mm_core_init(void);
/* The architecture's part of the hand-off (memblock_free_all, zero pages,
 * high memory). */
EXTERN_C void mem_init(void);
EXTERN_C void mem_init_print_info(void);
/* Moves every populated zone from the boot per-CPU page lists to its own. */
EXTERN_C void setup_per_cpu_pageset(void);
/* Gives the start-up code's pages back to the page allocator. */
EXTERN_C void free_initmem(void);

/* ---- folio and page references, map counts ---- */

#include <asm/page.h>
#include <vorix/highmem.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>

struct anon_vma;
struct address_space;

/* A pin (get_user_pages with FOLL_PIN) adds this to a small folio's count. */
#define GUP_PIN_COUNTING_BIAS 1024

static inline int folio_ref_count(const struct folio *folio) { return atomic_read(&folio->_refcount); }
static inline int page_ref_count(const struct page *page) { return atomic_read(&page->_refcount); }
static inline void folio_ref_add(struct folio *folio, int nr) { atomic_add(nr, &folio->_refcount); }
static inline void folio_ref_inc(struct folio *folio) { atomic_inc(&folio->_refcount); }
static inline bool folio_ref_sub_and_test(struct folio *folio, int nr)
{
	return atomic_sub_and_test(nr, &folio->_refcount);
}
static inline bool folio_ref_dec_and_test(struct folio *folio) { return atomic_dec_and_test(&folio->_refcount); }
/* A reference unless the count is already 0 (the folio is being freed):
 * for lookups that find a folio without holding one. */
[[nodiscard]] static inline bool folio_try_get(struct folio *folio)
{
	return atomic_add_unless(&folio->_refcount, 1, 0);
}
[[nodiscard]] static inline bool folio_ref_try_add_rcu(struct folio *folio, int count)
{
	return atomic_add_unless(&folio->_refcount, count, 0);
}

/* Frees a folio whose last reference went. */
EXTERN_C void __folio_put(struct folio *folio);

static inline void folio_get(struct folio *folio) { folio_ref_inc(folio); }
static inline void folio_put(struct folio *folio)
{
	if (folio_ref_dec_and_test(folio))
		__folio_put(folio);
}
static inline void folio_put_refs(struct folio *folio, int refs)
{
	if (folio_ref_sub_and_test(folio, refs))
		__folio_put(folio);
}
static inline void get_page(struct page *page) { folio_get(page_folio(page)); }
static inline void put_page(struct page *page) { folio_put(page_folio(page)); }

static inline unsigned long folio_pfn(const struct folio *folio) { return page_to_pfn(&folio->page); }
static inline struct folio *pfn_folio(unsigned long pfn) { return page_folio(pfn_to_page(pfn)); }
/* The kernel address of a folio in low memory. */
static inline void *folio_address(const struct folio *folio) { return page_address(&folio->page); }

/* Map counts: each page's _mapcount counts its page-table entries minus one. */
static inline int page_mapcount(const struct page *page) { return atomic_read(&page->_mapcount) + 1; }
static inline int folio_entire_mapcount(const struct folio *folio)
{
	return atomic_read(&folio->_entire_mapcount) + 1;
}
#define FOLIO_PAGES_MAPPED 0x7fffff /* the page count in _nr_pages_mapped */
#define COMPOUND_MAPPED    0x800000 /* the whole-folio mapping bias */
EXTERN_C int folio_total_mapcount(struct folio *folio);
static inline int folio_mapcount(struct folio *folio)
{
	if (likely(!folio_test_large(folio)))
		return atomic_read(&folio->_mapcount) + 1;
	return folio_total_mapcount(folio);
}
static inline bool folio_large_is_mapped(const struct folio *folio)
{
	return atomic_read(&folio->_nr_pages_mapped) > 0 || atomic_read(&folio->_entire_mapcount) >= 0;
}
static inline bool folio_mapped(const struct folio *folio)
{
	if (likely(!folio_test_large(folio)))
		return atomic_read(&folio->_mapcount) >= 0;
	return folio_large_is_mapped(folio);
}
static inline bool page_mapped(const struct page *page) { return folio_mapped(page_folio(page)); }

/* May the folio be pinned for DMA? A guess that errs towards yes. */
static inline bool folio_maybe_dma_pinned(const struct folio *folio)
{
	if (folio_test_large(folio))
		return atomic_read(&folio->_pincount) > 0;
	return folio_ref_count(folio) >= GUP_PIN_COUNTING_BIAS;
}
static inline bool page_maybe_dma_pinned(const struct page *page)
{
	return folio_maybe_dma_pinned(page_folio(page));
}

