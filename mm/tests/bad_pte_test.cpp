/*
 * A page-table entry naming a frame without a page descriptor is reported
 * when it is found, with the lines that locate it, and taints the kernel;
 * it is removed without touching any page.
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

const ktest_case cases[] = {
	KTEST_CASE(entry_beyond_memmap_reported_at_unmap),
	{},
};

} // namespace

KTEST_SUITE(bad_page_map, KTEST_LATE, cases);
