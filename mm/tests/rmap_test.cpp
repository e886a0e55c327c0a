/*
 * The operations built on reverse-map walks: the referenced check of
 * reclaim, cleaning shared mappings before write-back, and unmapping.
 */
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/rmap.h>
#include <vorix/swap.h>

#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

void referenced_clears_young_entries(ktest *t)
{
	struct mm_struct *parent = create_mm();
	struct mm_struct *child = create_mm();
	KASSERT_TRUE(t, parent && child);
	struct vm_area_struct *pvma = add_anon(parent, BASE, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, pvma);
	KASSERT_EQ(t, fault(parent, BASE, FAULT_FLAG_WRITE), 0u);
	struct folio *folio = page_folio(page_at(parent, BASE));
	KASSERT_TRUE(t, dup_area(child, pvma));
	unsigned long vm_flags = ~0UL;

	/* The child's copy starts old; the parent's entry is young. */
	KEXPECT_EQ(t, folio_referenced(folio, 0, nullptr, &vm_flags), 1);
	KEXPECT_EQ(t, vm_flags, pvma->vm_flags);
	KEXPECT_FALSE(t, pte_young(pte_at(parent, BASE)));
	KEXPECT_EQ(t, folio_referenced(folio, 0, nullptr, &vm_flags), 0);
	KEXPECT_EQ(t, vm_flags, 0ul);

	/* An mlocked area keeps the folio from reclaim. */
	vm_flags_set(pvma, VM_LOCKED);
	KEXPECT_EQ(t, folio_referenced(folio, 0, nullptr, &vm_flags), 0);
	KEXPECT_TRUE(t, vm_flags & VM_LOCKED);
	vm_flags_clear(pvma, VM_LOCKED);

	destroy_mm(child);
	/* Nothing maps it any more: nothing to look at. */
	folio_get(folio);
	destroy_mm(parent);
	vm_flags = ~0UL;
	KEXPECT_EQ(t, folio_referenced(folio, 0, nullptr, &vm_flags), 0);
	KEXPECT_EQ(t, vm_flags, 0ul);
	folio_put(folio);
}

/* ---- file mappings ---- */

struct test_file file;

constexpr vm_flags_t VM_SHARED_RW = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;

void mkclean_write_protects_shared_mappings(ktest *t)
{
	KASSERT_TRUE(t, open_file(&file));
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *shared = map_file(mm, &file, BASE, 1, 0, VM_SHARED_RW);
	struct vm_area_struct *priv = map_file(mm, &file, BASE + PAGE_SIZE, 1, 0);
	KASSERT_TRUE(t, shared && priv);

	/* A write to a shared file page dirties it and, on a first try,
	 * finishes with the mmap lock released. */
	KEXPECT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), static_cast<vm_fault_t>(VM_FAULT_LOCKED | VM_FAULT_COMPLETED));
	KEXPECT_EQ(t, fault(mm, BASE + PAGE_SIZE, 0), static_cast<vm_fault_t>(VM_FAULT_LOCKED));
	struct folio *folio = page_folio(page_at(mm, BASE));
	KEXPECT_EQ(t, page_at(mm, BASE + PAGE_SIZE), &folio->page);
	KEXPECT_TRUE(t, folio_test_dirty(folio));
	KEXPECT_TRUE(t, pte_write(pte_at(mm, BASE)) && pte_dirty(pte_at(mm, BASE)));
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 2);

	/* Only the shared mapping is cleaned. */
	const pte_t priv_pte = pte_at(mm, BASE + PAGE_SIZE);
	folio_lock(folio);
	KEXPECT_EQ(t, folio_mkclean(folio), 1);
	folio_unlock(folio);
	KEXPECT_FALSE(t, pte_write(pte_at(mm, BASE)));
	KEXPECT_FALSE(t, pte_dirty(pte_at(mm, BASE)));
	KEXPECT_EQ(t, pte_at(mm, BASE + PAGE_SIZE), priv_pte);
	folio_lock(folio);
	KEXPECT_EQ(t, folio_mkclean(folio), 0);
	folio_unlock(folio);

	/* Written again; removing the entry passes the dirty state on to the
	 * folio, and its map count goes only after the flush. */
	folio_clear_dirty(folio);
	KEXPECT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), static_cast<vm_fault_t>(VM_FAULT_COMPLETED));
	KEXPECT_TRUE(t, folio_test_dirty(folio));
	folio_clear_dirty(folio);
	KEXPECT_TRUE(t, pte_dirty(pte_at(mm, BASE)));
	zap_page_range_single(shared, BASE, PAGE_SIZE, nullptr);
	KEXPECT_TRUE(t, folio_test_dirty(folio));
	KEXPECT_EQ(t, folio_mapcount(folio), 1);
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 1);

	unmap_file(shared);
	unmap_file(priv);
	destroy_mm(mm);
	folio_clear_dirty(folio);
	close_file(&file);
}

/* ---- unmapping ---- */

/* An anonymous page of its own at BASE; the caller's reference besides
 * the mapping's, as reclaim holds one after isolation. */
struct folio *anon_page(struct mm_struct *mm)
{
	if (!add_anon(mm, BASE, BASE + PAGE_SIZE) || fault(mm, BASE, FAULT_FLAG_WRITE))
		return nullptr;
	struct folio *folio = page_folio(page_at(mm, BASE));
	folio_get(folio);
	return folio;
}

void try_to_unmap_outcomes(ktest *t)
{
	/* Lazily freed and clean: dropped, no swap entry. */
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct folio *folio = anon_page(mm);
	KASSERT_TRUE(t, folio);
	folio_clear_swapbacked(folio);
	pte_t *ptep = ptep_at(mm, BASE);
	*ptep = pte_mkclean(*ptep);
	folio_lock(folio);
	try_to_unmap(folio, static_cast<enum ttu_flags>(0));
	KEXPECT_FALSE(t, folio_mapped(folio));
	KEXPECT_EQ(t, pte_at(mm, BASE), 0ul);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 0);
	KEXPECT_EQ(t, rss(mm, MM_SWAPENTS), 0);
	KEXPECT_EQ(t, folio_ref_count(folio), 1);
	folio_unlock(folio);
	folio_put(folio);
	destroy_mm(mm);

	/* Lazily freed but written again: stays, swap-backed again. */
	mm = create_mm();
	KASSERT_TRUE(t, mm);
	folio = anon_page(mm);
	KASSERT_TRUE(t, folio);
	folio_clear_swapbacked(folio);
	folio_lock(folio);
	try_to_unmap(folio, static_cast<enum ttu_flags>(0));
	KEXPECT_TRUE(t, folio_mapped(folio));
	KEXPECT_TRUE(t, folio_test_swapbacked(folio));
	KEXPECT_TRUE(t, pte_present(pte_at(mm, BASE)));
	folio_unlock(folio);
	folio_put(folio);
	destroy_mm(mm);

	/* Swap-backed but not in the swap cache: refused, with the entry
	 * put back as it was and the folio still counted as mapped. */
	mm = create_mm();
	KASSERT_TRUE(t, mm);
	folio = anon_page(mm);
	KASSERT_TRUE(t, folio);
	const pte_t before = pte_at(mm, BASE);
	folio_lock(folio);
	try_to_unmap(folio, static_cast<enum ttu_flags>(0));
	KEXPECT_EQ(t, pte_at(mm, BASE), before);
	KEXPECT_EQ(t, folio_mapcount(folio), 1);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 1);
	folio_unlock(folio);

	/* In an mlocked area: stays mapped. */
	mmap_write_lock(mm);
	struct vm_area_struct *locked_vma = find_vma(mm, BASE);
	vm_flags_set(locked_vma, VM_LOCKED);
	mmap_write_unlock(mm);
	folio_clear_swapbacked(folio);
	folio_lock(folio);
	try_to_unmap(folio, static_cast<enum ttu_flags>(0));
	KEXPECT_TRUE(t, folio_mapped(folio));
	folio_unlock(folio);
	folio_set_swapbacked(folio);
	mmap_write_lock(mm);
	vm_flags_clear(locked_vma, VM_LOCKED);
	mmap_write_unlock(mm);
	folio_put(folio);
	destroy_mm(mm);

	/* A file page: its mapping goes. */
	KASSERT_TRUE(t, open_file(&file));
	mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = map_file(mm, &file, BASE, 1, 0);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, 0), static_cast<vm_fault_t>(VM_FAULT_LOCKED));
	folio = page_folio(page_at(mm, BASE));
	folio_get(folio);
	folio_lock(folio);
	try_to_unmap(folio, TTU_SYNC);
	KEXPECT_FALSE(t, folio_mapped(folio));
	KEXPECT_EQ(t, pte_at(mm, BASE), 0ul);
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 0);
	folio_unlock(folio);
	folio_put(folio);
	unmap_file(vma);
	destroy_mm(mm);
	close_file(&file);
}

const ktest_case cases[] = {
	KTEST_CASE(referenced_clears_young_entries),
	KTEST_CASE(mkclean_write_protects_shared_mappings),
	KTEST_CASE(try_to_unmap_outcomes),
	{},
};

} // namespace

KTEST_SUITE(rmap, KTEST_LATE, cases);
