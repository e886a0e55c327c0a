/*
 * A page-table entry naming a frame without a page descriptor is reported
 * when it is found, with the lines that locate it, and taints the kernel;
 * it is removed without touching any page. A cached folio removed while a
 * process still maps it is reported the same way.
 */
#include <vorix/bitops.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/panic.h>
#include <vorix/sprintf.h>

#include "../internal.h"
#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

void entry_beyond_memmap_reported_at_unmap(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + 2 * PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);
	const long anon0 = rss(mm, MM_ANONPAGES);

	const unsigned long addr = BASE + PAGE_SIZE;
	pte_t *ptep = ptep_at(mm, addr);
	const pte_t planted = pte_mkyoung(pfn_pte(highest_memmap_pfn + 1, vma->vm_page_prot));
	*ptep = planted;
	const unsigned long pmdval = mm->pgd[pgd_index(addr)];

	const bool was_tainted = test_taint(TAINT_BAD_PAGE);
	clear_bit(TAINT_BAD_PAGE, &tainted_mask);
	u64 mark = ktest_log_mark();
	zap_page_range_single(vma, addr, PAGE_SIZE, nullptr);

	char line[128];
	snprintf(line, sizeof(line), "BUG: Bad page map in process %s  pte:%08lx pmd:%08lx", current->comm,
		 static_cast<unsigned long>(planted), pmdval);
	KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
	snprintf(line, sizeof(line), "addr:%08lx vm_flags:%08lx anon_vma:%px mapping:00000000 index:%lx", addr,
		 vma->vm_flags, vma->anon_vma, addr >> PAGE_SHIFT);
	KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "file:(null) fault:"), 1);
	KEXPECT_TRUE(t, test_taint(TAINT_BAD_PAGE));

	/* Removed, and nothing counted for it. */
	KEXPECT_EQ(t, pte_at(mm, addr), 0ul);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), anon0);
	if (!was_tainted)
		clear_bit(TAINT_BAD_PAGE, &tainted_mask);
	destroy_mm(mm);
}

void folio_removed_while_mapped_reported(ktest *t)
{
	struct test_file f;
	KASSERT_TRUE(t, open_file(&f));
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = map_file(mm, &f, BASE, 1, 0);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, 0), static_cast<vm_fault_t>(VM_FAULT_LOCKED));
	struct folio *folio = page_folio(page_at(mm, BASE));
	folio_get(folio);
	const long file_pages0 = node_stat_exact(NR_FILE_PAGES);

	const bool was_tainted = test_taint(TAINT_BAD_PAGE);
	clear_bit(TAINT_BAD_PAGE, &tainted_mask);
	u64 mark = ktest_log_mark();
	folio_lock(folio);
	filemap_remove_folio(folio);
	folio_unlock(folio);

	char line[96];
	snprintf(line, sizeof(line), "BUG: Bad page cache in process %s  pfn:%05lx", current->comm, folio_pfn(folio));
	KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "page dumped because: still mapped when deleted"), 1);
	KEXPECT_TRUE(t, test_taint(TAINT_BAD_PAGE));
	/* Removed all the same; the mapping keeps its reference. */
	KEXPECT_EQ(t, folio->mapping, (struct address_space *)nullptr);
	KEXPECT_EQ(t, node_stat_exact(NR_FILE_PAGES), file_pages0 - 1);
	KEXPECT_EQ(t, folio_ref_count(folio), 2);
	if (!was_tainted)
		clear_bit(TAINT_BAD_PAGE, &tainted_mask);

	zap_page_range_single(vma, BASE, PAGE_SIZE, nullptr);
	KEXPECT_EQ(t, folio_ref_count(folio), 1);
	folio_put(folio);
	unmap_file(vma);
	destroy_mm(mm);
	close_file(&f);
}

const ktest_case cases[] = {
	KTEST_CASE(entry_beyond_memmap_reported_at_unmap),
	KTEST_CASE(folio_removed_while_mapped_reported),
	{},
};

} // namespace

KTEST_SUITE(bad_page_map, KTEST_LATE, cases);
