/*
 * Removing entries through the TLB gather: its batches, the flush at the
 * end of an area, the counters and pages given back, page-table freeing,
 * and the removal of a file's pages from the areas that map it.
 */
#include <asm/tlb.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/rmap.h>

#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

/* Written pages of [start, start + nr pages), each holding its index. */
bool write_pages(struct mm_struct *mm, unsigned long start, unsigned long nr, struct page **pages)
{
	for (unsigned long i = 0; i < nr; i++) {
		if (fault(mm, start + i * PAGE_SIZE, FAULT_FLAG_WRITE))
			return false;
		pages[i] = page_at(mm, start + i * PAGE_SIZE);
		if (!pages[i])
			return false;
		poke(pages[i], static_cast<u32>(i));
	}
	return true;
}

void unmap_2000_pages_fills_three_batches(ktest *t)
{
	constexpr unsigned long NR = 2000;
	static struct page *pages[NR];
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + NR * PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	KASSERT_TRUE(t, write_pages(mm, BASE, NR, pages));
	const long anon_mapped0 = node_stat_exact(NR_ANON_MAPPED) - static_cast<long>(NR);

	struct mmu_gather tlb;
	mmap_write_lock(mm);
	tlb_gather_mmu(&tlb, mm);
	unmap_page_range(&tlb, vma, vma->vm_start, vma->vm_end, nullptr);

	/* 8 in the built-in batch, then pages of 1021. */
	KEXPECT_EQ(t, tlb.local.nr, 8u);
	/* Checked without leaving early: the lock and the gather are given
	 * back below whatever the outcome. */
	struct mmu_gather_batch *second = tlb.local.next;
	struct mmu_gather_batch *third = second ? second->next : nullptr;
	KEXPECT_TRUE(t, second && third);
	if (second && third) {
		KEXPECT_EQ(t, second->nr, 1021u);
		KEXPECT_EQ(t, third->nr, 971u);
		KEXPECT_EQ(t, third->next, (struct mmu_gather_batch *)nullptr);
	}
	KEXPECT_EQ(t, tlb.batch_count, 2u);
	/* The range was flushed once, at the end of the area: nothing is left
	 * to flush, and no page was freed before that flush. */
	KEXPECT_EQ(t, tlb.start, 0x80000000ul);
	KEXPECT_EQ(t, tlb.end, 0ul);
	KEXPECT_FALSE(t, tlb.cleared_ptes);
	KEXPECT_EQ(t, page_ref_count(pages[0]), 1);
	KEXPECT_EQ(t, page_ref_count(pages[NR - 1]), 1);
	KEXPECT_EQ(t, page_mapcount(pages[NR - 1]), 0);
	KEXPECT_EQ(t, pte_at(mm, BASE), 0ul);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 0);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0);

	tlb_finish_mmu(&tlb);
	mmap_write_unlock(mm);
	/* Every page went back to the page allocator. */
	unsigned long held = 0;
	for (unsigned long i = 0; i < NR; i++)
		held += page_ref_count(pages[i]) != 0;
	KEXPECT_EQ(t, held, 0ul);
	KEXPECT_EQ(t, atomic_read(&mm->tlb_flush_pending), 0);
	destroy_mm(mm);
}

void counters_return_after_unmap_and_teardown(ktest *t)
{
	constexpr unsigned long NR = 40;
	struct page *pages[NR];
	const long anon_mapped0 = node_stat_exact(NR_ANON_MAPPED);
	const long pagetables0 = node_stat_exact(NR_PAGETABLE);
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	/* Two areas in different page tables, one straddling two tables. */
	struct vm_area_struct *a = add_anon(mm, BASE, BASE + 20 * PAGE_SIZE);
	struct vm_area_struct *b = add_anon(mm, 0x00bfe000, 0x00bfe000 + 20 * PAGE_SIZE);
	KASSERT_TRUE(t, a && b);
	KASSERT_TRUE(t, write_pages(mm, BASE, 20, pages));
	KASSERT_TRUE(t, write_pages(mm, 0x00bfe000, 20, pages + 20));
	KEXPECT_EQ(t, atomic_long_read(&mm->pgtables_bytes), static_cast<long>(3 * PAGE_SIZE));
	KEXPECT_EQ(t, node_stat_exact(NR_PAGETABLE), pagetables0 + 3);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 40);

	/* Part of one area, as a shrinking heap would lose it. */
	zap_page_range_single(a, BASE + 10 * PAGE_SIZE, 10 * PAGE_SIZE, nullptr);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 30);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0 + 30);
	KEXPECT_EQ(t, pte_at(mm, BASE + 10 * PAGE_SIZE), 0ul);
	KEXPECT_TRUE(t, pte_present(pte_at(mm, BASE + 9 * PAGE_SIZE)));
	for (unsigned long i = 10; i < 20; i++)
		KEXPECT_EQ(t, page_ref_count(pages[i]), 0);

	exit_mmap(mm);
	KEXPECT_EQ(t, atomic_long_read(&mm->pgtables_bytes), 0l);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 0);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0);
	KEXPECT_EQ(t, node_stat_exact(NR_PAGETABLE), pagetables0);
	for (unsigned long i = 0; i < NR; i++)
		KEXPECT_EQ(t, page_ref_count(pages[i]), 0);
	for (unsigned long i = 0; i < USER_PTRS_PER_PGD; i++)
		KEXPECT_TRUE(t, pmd_none(mm->pgd[i]));
	destroy_mm(mm);
}

void unmapping_empty_slots_flushes_nothing(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + 64 * PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, 0), 0u); /* a table, one zero-page entry */

	struct mmu_gather tlb;
	mmap_write_lock(mm);
	tlb_gather_mmu(&tlb, mm);
	/* The zero-page entry's slot is not in the range. */
	unmap_page_range(&tlb, vma, BASE + PAGE_SIZE, BASE + 64 * PAGE_SIZE, nullptr);
	KEXPECT_EQ(t, tlb.local.nr, 0u);
	KEXPECT_FALSE(t, tlb.cleared_ptes);
	tlb_finish_mmu(&tlb);
	/* The zero page is no countable page: removing it gathers nothing. */
	tlb_gather_mmu(&tlb, mm);
	unmap_page_range(&tlb, vma, BASE, BASE + PAGE_SIZE, nullptr);
	KEXPECT_EQ(t, tlb.local.nr, 0u);
	KEXPECT_EQ(t, pte_at(mm, BASE), 0ul);
	tlb_finish_mmu(&tlb);
	mmap_write_unlock(mm);
	destroy_mm(mm);
}

void free_pgd_range_spares_shared_slots(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *low = add_anon(mm, BASE, BASE + 2 * PAGE_SIZE);
	KASSERT_TRUE(t, low);
	KASSERT_TRUE(t, add_anon(mm, BASE + 8 * PAGE_SIZE, BASE + 9 * PAGE_SIZE));
	KASSERT_EQ(t, fault(mm, BASE + 8 * PAGE_SIZE, FAULT_FLAG_WRITE), 0u);
	KEXPECT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);
	zap_page_range_single(low, BASE, 2 * PAGE_SIZE, nullptr);

	struct mmu_gather tlb;
	mmap_write_lock(mm);
	tlb_gather_mmu(&tlb, mm);
	/* The other area shares the 4 MiB slot: its ceiling keeps the table. */
	free_pgd_range(&tlb, BASE, BASE + 2 * PAGE_SIZE, 0, BASE + 8 * PAGE_SIZE);
	KEXPECT_FALSE(t, pmd_none(mm->pgd[pgd_index(BASE)]));
	KEXPECT_FALSE(t, tlb.freed_tables);
	/* A floor inside the slot keeps it too. */
	free_pgd_range(&tlb, BASE + 8 * PAGE_SIZE, BASE + 9 * PAGE_SIZE, BASE + PAGE_SIZE, 0);
	KEXPECT_FALSE(t, pmd_none(mm->pgd[pgd_index(BASE)]));
	tlb_finish_mmu(&tlb);
	mmap_write_unlock(mm);
	KEXPECT_EQ(t, atomic_long_read(&mm->pgtables_bytes), static_cast<long>(PAGE_SIZE));
	destroy_mm(mm);
}

void concurrent_gather_flushes_whole_space(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);
	/* The address space has an ASID on this CPU, not live here. */
	const unsigned int cpu = static_cast<unsigned int>(smp_processor_id());
	mm->context.asid[cpu] = 0x1234;

	struct mmu_gather other, tlb;
	mmap_write_lock(mm);
	tlb_gather_mmu(&other, mm);
	tlb_gather_mmu(&tlb, mm);
	KEXPECT_EQ(t, atomic_read(&mm->tlb_flush_pending), 2);
	unmap_page_range(&tlb, vma, BASE, BASE + PAGE_SIZE, nullptr);
	/* The area's own flush took one page out: the ASID stays. */
	KEXPECT_EQ(t, mm->context.asid[cpu], 0x1234ull);
	tlb_finish_mmu(&tlb);
	KEXPECT_EQ(t, mm->context.asid[cpu], 0ull); /* the whole space was flushed */
	tlb_finish_mmu(&other);
	mmap_write_unlock(mm);
	KEXPECT_EQ(t, atomic_read(&mm->tlb_flush_pending), 0);
	destroy_mm(mm);
}

void zap_vma_ptes_needs_pfnmap(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);
	zap_vma_ptes(vma, BASE, PAGE_SIZE);
	KEXPECT_TRUE(t, pte_present(pte_at(mm, BASE)));
	destroy_mm(mm);
}

/* ---- a file's pages in the areas that map it ---- */

void unmap_mapping_range_hits_named_pages(ktest *t)
{
	struct test_file f;
	KASSERT_TRUE(t, open_file(&f));
	struct address_space *mapping = &f.inode->i_data;
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);

	/* Eight pages from file offset 4 GiB. */
	const pgoff_t far = 1UL << 20;
	struct vm_area_struct *vma = map_file(mm, &f, BASE, 8, far);
	KASSERT_TRUE(t, vma);
	const long file_mapped0 = node_stat_exact(NR_FILE_MAPPED);
	const long anon_mapped0 = node_stat_exact(NR_ANON_MAPPED);
	/* The fault operation hands its pages over locked. */
	for (unsigned long i = 0; i < 8; i++)
		KASSERT_EQ(t, fault(mm, BASE + i * PAGE_SIZE, 0), static_cast<vm_fault_t>(VM_FAULT_LOCKED));
	/* A private copy of the page at offset 4 GiB + 3 pages. */
	KASSERT_EQ(t, fault(mm, BASE + 3 * PAGE_SIZE, FAULT_FLAG_WRITE), 0u);
	KEXPECT_TRUE(t, PageAnon(page_at(mm, BASE + 3 * PAGE_SIZE)));
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 7);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 1);
	KEXPECT_EQ(t, node_stat_exact(NR_FILE_MAPPED), file_mapped0 + 7);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0 + 1);
	struct folio *cached = filemap_get_folio(mapping, far + 1);
	KASSERT_TRUE(t, !IS_ERR(cached));
	KEXPECT_TRUE(t, folio_mapped(cached));

	/* One page at 4 GiB + 1 page: that page, nothing else. */
	unmap_mapping_range(mapping, (static_cast<loff_t>(far) + 1) << PAGE_SHIFT, PAGE_SIZE, 0);
	KEXPECT_EQ(t, pte_at(mm, BASE + PAGE_SIZE), 0ul);
	KEXPECT_TRUE(t, pte_present(pte_at(mm, BASE)));
	KEXPECT_TRUE(t, pte_present(pte_at(mm, BASE + 2 * PAGE_SIZE)));
	KEXPECT_FALSE(t, folio_mapped(cached));
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 6);
	KEXPECT_EQ(t, node_stat_exact(NR_FILE_MAPPED), file_mapped0 + 6);
	folio_put(cached);

	/* A hole of length 0 runs to the end of the file; private copies
	 * stay without even_cows. */
	unmap_mapping_range(mapping, (static_cast<loff_t>(far) + 2) << PAGE_SHIFT, 0, 0);
	KEXPECT_TRUE(t, pte_present(pte_at(mm, BASE)));
	KEXPECT_EQ(t, pte_at(mm, BASE + 2 * PAGE_SIZE), 0ul);
	KEXPECT_TRUE(t, pte_present(pte_at(mm, BASE + 3 * PAGE_SIZE)));
	KEXPECT_EQ(t, pte_at(mm, BASE + 7 * PAGE_SIZE), 0ul);
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 1);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 1);

	/* With even_cows the copy goes too; a length of 4 GiB or more does
	 * not wrap to a short one. */
	unmap_mapping_range(mapping, 0, static_cast<loff_t>(1) << 33, 1);
	for (unsigned long i = 0; i < 8; i++)
		KEXPECT_EQ(t, pte_at(mm, BASE + i * PAGE_SIZE), 0ul);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 0);
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 0);
	/* File and anonymous pages of one table, each kind counted back. */
	KEXPECT_EQ(t, node_stat_exact(NR_FILE_MAPPED), file_mapped0);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0);

	unmap_file(vma);
	destroy_mm(mm);
	close_file(&f);
}

/*
 * A written page of a shared file mapping is marked dirty as its entry
 * goes. Its reverse mapping stays until the TLB no longer reaches the page,
 * so that table's removals are flushed at once, not at the end of the area:
 * the pages are given back before the gather finishes.
 */
void dirty_shared_file_page_flushed_at_once(ktest *t)
{
	struct test_file f;
	KASSERT_TRUE(t, open_file(&f));
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = map_file(mm, &f, BASE, 2, 0, VM_ANON_RW | VM_SHARED | VM_MAYSHARE);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE) & VM_FAULT_ERROR, 0u);
	KASSERT_EQ(t, fault(mm, BASE + PAGE_SIZE, 0) & VM_FAULT_ERROR, 0u);
	struct folio *written = page_folio(page_at(mm, BASE));
	struct folio *read = page_folio(page_at(mm, BASE + PAGE_SIZE));
	/* Only the entry remembers the write now. */
	folio_clear_dirty(written);
	KEXPECT_TRUE(t, pte_dirty(pte_at(mm, BASE)));
	KEXPECT_FALSE(t, pte_dirty(pte_at(mm, BASE + PAGE_SIZE)));
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 2);

	struct mmu_gather tlb;
	mmap_write_lock(mm);
	tlb_gather_mmu(&tlb, mm);
	unmap_page_range(&tlb, vma, BASE, BASE + 2 * PAGE_SIZE, nullptr);
	KEXPECT_TRUE(t, folio_test_dirty(written));
	KEXPECT_FALSE(t, folio_test_dirty(read));
	KEXPECT_FALSE(t, folio_mapped(written));
	KEXPECT_FALSE(t, folio_mapped(read));
	KEXPECT_FALSE(t, tlb.delayed_rmap);
	/* Flushed and given back already: only the cache holds them. */
	KEXPECT_EQ(t, tlb.local.nr, 0u);
	KEXPECT_EQ(t, tlb.end, 0ul);
	KEXPECT_EQ(t, folio_ref_count(written), 1);
	KEXPECT_EQ(t, folio_ref_count(read), 1);
	tlb_finish_mmu(&tlb);
	mmap_write_unlock(mm);
	KEXPECT_EQ(t, rss(mm, MM_FILEPAGES), 0);

	folio_clear_dirty(written);
	unmap_file(vma);
	destroy_mm(mm);
	close_file(&f);
}

const ktest_case cases[] = {
	KTEST_CASE(unmap_2000_pages_fills_three_batches),
	KTEST_CASE(counters_return_after_unmap_and_teardown),
	KTEST_CASE(unmapping_empty_slots_flushes_nothing),
	KTEST_CASE(free_pgd_range_spares_shared_slots),
	KTEST_CASE(concurrent_gather_flushes_whole_space),
	KTEST_CASE(zap_vma_ptes_needs_pfnmap),
	KTEST_CASE(unmap_mapping_range_hits_named_pages),
	KTEST_CASE(dirty_shared_file_page_flushed_at_once),
	{},
};

} // namespace

KTEST_SUITE(unmap, KTEST_LATE, cases);
