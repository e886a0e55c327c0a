/*
 * Reclaim's side of the memory code: the LRU lists, memory locking, the swap
 * cache and swap slots, and the release of folio references in bulk.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/mm_types.h>
#include <vorix/types.h>

struct vm_area_struct;
struct address_space;

/*
 * A page pointer whose low two bits carry flags for its holder (the TLB
 * gather: bit 0 means the reverse mapping is still to be removed).
 */
struct encoded_page;
#define ENCODE_PAGE_BITS 3ul
static inline struct encoded_page *encode_page(struct page *page, unsigned long flags)
{
	return reinterpret_cast<struct encoded_page *>(reinterpret_cast<unsigned long>(page) | flags);
}
static inline unsigned long encoded_page_flags(const struct encoded_page *page)
{
	return reinterpret_cast<unsigned long>(page) & ENCODE_PAGE_BITS;
}
static inline struct page *encoded_page_ptr(const struct encoded_page *page)
{
	return reinterpret_cast<struct page *>(reinterpret_cast<unsigned long>(page) & ~ENCODE_PAGE_BITS);
}

/* Swap entries: type << 26 | offset. */
#define SWP_TYPE_SHIFT 26
#define SWP_OFFSET_MASK ((1UL << SWP_TYPE_SHIFT) - 1)
static inline swp_entry_t swp_entry(unsigned long type, pgoff_t offset)
{
	return swp_entry_t{(type << SWP_TYPE_SHIFT) | (offset & SWP_OFFSET_MASK)};
}
static inline unsigned int swp_type(swp_entry_t entry) { return static_cast<unsigned int>(entry.val >> SWP_TYPE_SHIFT); }
static inline pgoff_t swp_offset(swp_entry_t entry) { return entry.val & SWP_OFFSET_MASK; }

EXTERN_C {
/* LRU lists. */
void folio_add_lru(struct folio *folio);
void folio_add_lru_vma(struct folio *folio, struct vm_area_struct *vma);
void lru_add_drain(void);
/* Every CPU's batches of folios waiting to go on the lists. */
void lru_add_drain_all(void);
void folio_mark_accessed(struct folio *folio);
bool folio_isolate_lru(struct folio *folio);
void folio_putback_lru(struct folio *folio);
void folio_rotate_reclaimable(struct folio *folio);
/* Page forms. A tail page of a compound page is never isolated. */
void mark_page_accessed(struct page *page);
void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma);
void putback_lru_page(struct page *page);
bool isolate_lru_page(struct page *page);

/* Dropping references in bulk: each folio loses one, and is freed at zero. */
void release_pages(struct folio **folios, int nr);
void free_pages_and_swap_cache(struct encoded_page **pages, int nr);
void free_swap_cache(struct page *page);
bool folio_free_swap(struct folio *folio);

/* Swap slots. */
[[nodiscard]] int swap_duplicate(swp_entry_t entry);
void swap_free(swp_entry_t entry);
int free_swap_and_cache(swp_entry_t entry);
[[nodiscard]] int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask);

/* Refault detection for the page cache. */
void workingset_refault(struct folio *folio, void *shadow);
struct xa_node;
void workingset_update_node(struct xa_node *node);

/* Memory locking of the pages of "locked" areas. */
void mlock_folio(struct folio *folio);
void munlock_folio(struct folio *folio);
void mlock_new_folio(struct folio *folio);
void mlock_drain_local(void);
}

/* ---- swap entries in page tables ---- */

#include <asm/pgtable.h>

/* A non-present entry that is not empty: a swap or marker entry. */
static inline bool is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present(pte); }
/* The system-wide entry of a page-table entry (the exclusive marker is
 * not part of it). */
static inline swp_entry_t pte_to_swp_entry(pte_t pte)
{
	pte = pte_swp_clear_exclusive(pte);
	return swp_entry(__swp_type(pte), __swp_offset(pte));
}
static inline pte_t swp_entry_to_pte(swp_entry_t entry)
{
	return __swp_entry_pte(swp_type(entry), swp_offset(entry));
}

/* Type 31 is no swap device: a marker whose kind is in the offset's low
 * two bits. */
#define SWP_PTE_MARKER 31
#define PTE_MARKER_UFFD_WP  0x1UL
#define PTE_MARKER_POISONED 0x2UL
#define PTE_MARKER_MASK     (PTE_MARKER_UFFD_WP | PTE_MARKER_POISONED)
static inline bool is_pte_marker_entry(swp_entry_t entry) { return swp_type(entry) == SWP_PTE_MARKER; }
static inline unsigned long pte_marker_get(swp_entry_t entry) { return swp_offset(entry) & PTE_MARKER_MASK; }
static inline pte_t make_pte_marker(unsigned long marker)
{
	return swp_entry_to_pte(swp_entry(SWP_PTE_MARKER, marker));
}
static_assert(__swp_entry_pte(SWP_PTE_MARKER, PTE_MARKER_POISONED) == 0x5f00);
