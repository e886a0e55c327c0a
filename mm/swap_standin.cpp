/*
 * Weak stand-ins for reclaim's side of the memory code until the LRU lists,
 * memory locking, the swap cache and refault detection exist; their
 * definitions replace these.
 *
 * No folio is ever on an LRU list, so adding, isolating and draining do
 * nothing. Releasing references must still free: a folio whose last
 * reference goes returns to the page allocator, or every unmap would leak
 * its pages. No swap area exists, so no swap entry is ever made and the
 * swap-slot operations are never reached with a valid entry.
 */
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/pgtable.h>
#include <vorix/swap.h>

#include "internal.h"

extern "C" {

/* CALL SITE: reclaim's __folio_put, which first takes the folio off its
 * LRU list and uncharges it. */
__weak void __folio_put(struct folio *folio)
{
	free_unref_page(&folio->page, folio_order(folio));
}

/* Frees the folios whose last reference goes together: the per-CPU lists
 * are locked once for a run of pages instead of once each. */
static void put_pages_list_of(struct page **pages, int nr, unsigned long encoded_bits)
{
	LIST_HEAD(pages_to_free);

	for (int i = 0; i < nr; i++) {
		struct page *page = reinterpret_cast<struct page *>(reinterpret_cast<unsigned long>(pages[i]) &
								     ~encoded_bits);
		struct folio *folio = page_folio(page);
		if (!folio_ref_dec_and_test(folio))
			continue;
		if (folio_test_large(folio)) {
			__folio_put(folio);
			continue;
		}
		list_add_tail(&folio->lru, &pages_to_free);
	}
	free_unref_page_list(&pages_to_free);
}

/* CALL SITE: reclaim's release_pages, which also takes folios off their
 * LRU lists. */
__weak void release_pages(struct folio **folios, int nr)
{
	put_pages_list_of(reinterpret_cast<struct page **>(folios), nr, 0);
}

/* CALL SITE: reclaim's __folio_batch_release, which drains the LRU batches
 * first. */
__weak void __folio_batch_release(struct folio_batch *fbatch)
{
	release_pages(fbatch->folios, folio_batch_count(fbatch));
	folio_batch_reinit(fbatch);
}

/* CALL SITE: reclaim's free_pages_and_swap_cache, which also frees pages
 * only the swap cache holds. */
__weak void free_pages_and_swap_cache(struct encoded_page **pages, int nr)
{
	put_pages_list_of(reinterpret_cast<struct page **>(pages), nr, ENCODE_PAGE_BITS);
}

/* CALL SITE: reclaim's free_swap_cache. */
__weak void free_swap_cache(struct page *) {}

/* CALL SITE: reclaim's folio_free_swap. */
__weak bool folio_free_swap(struct folio *) { return false; }

/* CALL SITE: reclaim's folio_add_lru. */
__weak void folio_add_lru(struct folio *) {}

/* CALL SITE: reclaim's folio_add_lru_vma. */
__weak void folio_add_lru_vma(struct folio *, struct vm_area_struct *) {}

/* CALL SITE: reclaim's lru_add_drain. */
__weak void lru_add_drain(void) {}

/* CALL SITE: reclaim's folio_mark_accessed. */
__weak void folio_mark_accessed(struct folio *) {}

/* CALL SITE: reclaim's folio_isolate_lru. */
__weak bool folio_isolate_lru(struct folio *) { return false; }

/* CALL SITE: reclaim's folio_putback_lru. */
__weak void folio_putback_lru(struct folio *folio) { folio_put(folio); }

/* CALL SITE: reclaim's folio_rotate_reclaimable. */
__weak void folio_rotate_reclaimable(struct folio *) {}

/* CALL SITE: the swap code's swap_duplicate. */
__weak int swap_duplicate(swp_entry_t) { return -EINVAL; }

/* CALL SITE: the swap code's swap_free. */
__weak void swap_free(swp_entry_t) {}

/* CALL SITE: the swap code's free_swap_and_cache. */
__weak int free_swap_and_cache(swp_entry_t) { return 0; }

/* CALL SITE: the swap code's add_swap_count_continuation. */
__weak int add_swap_count_continuation(swp_entry_t, gfp_t) { return -ENOMEM; }

/* CALL SITE: refault detection's workingset_refault. */
__weak void workingset_refault(struct folio *, void *) {}

/* CALL SITE: refault detection's workingset_update_node. */
__weak void workingset_update_node(struct xa_node *) {}

/* CALL SITE: memory locking's mlock_folio. */
__weak void mlock_folio(struct folio *) {}

/* CALL SITE: memory locking's munlock_folio. */
__weak void munlock_folio(struct folio *) {}

/* CALL SITE: memory locking's mlock_new_folio. */
__weak void mlock_new_folio(struct folio *) {}

/* CALL SITE: memory locking's mlock_drain_local. */
__weak void mlock_drain_local(void) {}

} // extern "C"

extern "C" {

/* CALL SITE: swap-in's do_swap_page. No swap or marker entry is ever made
 * before swap exists; one found is a corrupted entry. */
__weak vm_fault_t do_swap_page(struct vm_fault *vmf)
{
	pte_unmap(vmf->pte);
	vmf->pte = nullptr;
	print_bad_pte(vmf->vma, vmf->address, vmf->orig_pte, nullptr);
	return VM_FAULT_SIGBUS;
}

} // extern "C"
