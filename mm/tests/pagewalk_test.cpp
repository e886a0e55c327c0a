/*
 * The page-table walkers: holes, areas and entries offered to the callbacks
 * of the generic walker, the steering actions, the reverse-map walker over
 * a frame range, and the entry operations that flush.
 */
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/pagewalk.h>
#include <vorix/rmap.h>

#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

/* What a walk reported, in order. */
struct walk_log {
	struct {
		char kind; /* 'h' hole, 'e' entry, 'm' directory slot, 't' test */
		unsigned long start, end;
		int depth;
	} ev[64];
	int n;
	int test_result;
	int pmd_action;
};

void log_event(struct mm_walk *walk, char kind, unsigned long start, unsigned long end, int depth)
{
	struct walk_log *log = static_cast<struct walk_log *>(walk->private_);
	if (log->n < 64)
		log->ev[log->n] = {kind, start, end, depth};
	log->n++;
}

int log_hole(unsigned long addr, unsigned long next, int depth, struct mm_walk *walk)
{
	log_event(walk, 'h', addr, next, depth);
	return 0;
}

int log_pte(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	if (!pte_none(*pte))
		log_event(walk, 'e', addr, next, 0);
	return 0;
}

int log_pmd(pmd_t *, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	log_event(walk, 'm', addr, next, 0);
	walk->action = static_cast<enum page_walk_action>(static_cast<struct walk_log *>(walk->private_)->pmd_action);
	return 0;
}

int log_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	log_event(walk, 't', start, end, 0);
	return static_cast<struct walk_log *>(walk->private_)->test_result;
}

const struct mm_walk_ops hole_entry_ops = {
	.pgd_entry = nullptr, .p4d_entry = nullptr, .pud_entry = nullptr, .pmd_entry = nullptr,
	.pte_entry = log_pte, .pte_hole = log_hole, .hugetlb_entry = nullptr, .test_walk = nullptr,
	.pre_vma = nullptr, .post_vma = nullptr, .walk_lock = PGWALK_RDLOCK,
};

int walk(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
	 struct walk_log *log)
{
	mmap_read_lock(mm);
	int ret = walk_page_range(mm, start, end, ops, log);
	mmap_read_unlock(mm);
	return ret;
}

void holes_outside_areas_and_tables(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, 0x3000, 0x5000));
	/* An area whose 4 MiB slot has no page table. */
	KASSERT_TRUE(t, add_anon(mm, 0x00400000, 0x00402000));
	KASSERT_EQ(t, fault(mm, 0x4000, FAULT_FLAG_WRITE), 0u);

	struct walk_log log = {};
	KEXPECT_EQ(t, walk(mm, 0x1000, 0x9000, &hole_entry_ops, &log), 0);
	KASSERT_EQ(t, log.n, 3);
	KEXPECT_TRUE(t, log.ev[0].kind == 'h' && log.ev[0].start == 0x1000 && log.ev[0].end == 0x3000 &&
			       log.ev[0].depth == -1);
	KEXPECT_TRUE(t, log.ev[1].kind == 'e' && log.ev[1].start == 0x4000 && log.ev[1].end == 0x5000);
	KEXPECT_TRUE(t, log.ev[2].kind == 'h' && log.ev[2].start == 0x5000 && log.ev[2].end == 0x9000 &&
			       log.ev[2].depth == -1);

	log = {};
	KEXPECT_EQ(t, walk(mm, 0x00400000, 0x00402000, &hole_entry_ops, &log), 0);
	KASSERT_EQ(t, log.n, 1);
	KEXPECT_TRUE(t, log.ev[0].kind == 'h' && log.ev[0].start == 0x00400000 && log.ev[0].end == 0x00402000 &&
			       log.ev[0].depth == 0);

	KEXPECT_EQ(t, walk(mm, 0x5000, 0x5000, &hole_entry_ops, &log), -EINVAL);
	destroy_mm(mm);
}

void pfnmap_area_skipped_unless_tested(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *raw = add_anon(mm, 0x1000, 0x3000);
	KASSERT_TRUE(t, add_anon(mm, 0x3000, 0x4000));
	KASSERT_TRUE(t, raw);
	KASSERT_EQ(t, fault(mm, 0x1000, FAULT_FLAG_WRITE), 0u);
	KASSERT_EQ(t, fault(mm, 0x3000, FAULT_FLAG_WRITE), 0u);
	vm_flags_set(raw, VM_PFNMAP);

	/* Never descended into: its range goes to pte_hole, and the walk
	 * goes on with the next area. */
	struct walk_log log = {};
	KEXPECT_EQ(t, walk(mm, 0x1000, 0x4000, &hole_entry_ops, &log), 0);
	KASSERT_EQ(t, log.n, 2);
	KEXPECT_TRUE(t, log.ev[0].kind == 'h' && log.ev[0].start == 0x1000 && log.ev[0].end == 0x3000 &&
			       log.ev[0].depth == -1);
	KEXPECT_TRUE(t, log.ev[1].kind == 'e' && log.ev[1].start == 0x3000);

	/* With test_walk, the callback decides: 1 skips only that area. */
	struct mm_walk_ops tested = hole_entry_ops;
	tested.test_walk = log_test;
	log = {};
	log.test_result = 1;
	KEXPECT_EQ(t, walk(mm, 0x1000, 0x4000, &tested, &log), 0);
	KEXPECT_EQ(t, log.n, 2); /* two tests, no entry */
	log = {};
	log.test_result = -5;
	KEXPECT_EQ(t, walk(mm, 0x1000, 0x4000, &tested, &log), -5);
	KEXPECT_EQ(t, log.n, 1);
	vm_flags_clear(raw, VM_PFNMAP);
	destroy_mm(mm);
}

void pmd_action_steers_entries(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, 0x1000, 0x3000));
	KASSERT_EQ(t, fault(mm, 0x1000, FAULT_FLAG_WRITE), 0u);
	KASSERT_EQ(t, fault(mm, 0x2000, FAULT_FLAG_WRITE), 0u);

	struct mm_walk_ops ops = hole_entry_ops;
	ops.pmd_entry = log_pmd;
	struct walk_log log = {};
	log.pmd_action = ACTION_CONTINUE;
	KEXPECT_EQ(t, walk(mm, 0x1000, 0x3000, &ops, &log), 0);
	KASSERT_EQ(t, log.n, 1);
	KEXPECT_EQ(t, log.ev[0].kind, 'm');

	log = {};
	log.pmd_action = ACTION_SUBTREE;
	KEXPECT_EQ(t, walk(mm, 0x1000, 0x3000, &ops, &log), 0);
	KEXPECT_EQ(t, log.n, 3);
	destroy_mm(mm);
}

struct stop_at {
	unsigned long addr;
	int visits;
};

int stop_entry(pte_t *, unsigned long addr, unsigned long, struct mm_walk *walk)
{
	struct stop_at *s = static_cast<struct stop_at *>(walk->private_);
	s->visits++;
	return addr == s->addr ? 7 : 0;
}

void callback_result_ends_walk_unlocked(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, 0x1000, 0x6000));
	KASSERT_EQ(t, fault(mm, 0x1000, FAULT_FLAG_WRITE), 0u);
	struct mm_walk_ops ops = {};
	ops.pte_entry = stop_entry;
	struct stop_at s = {0x3000, 0};
	mmap_read_lock(mm);
	KEXPECT_EQ(t, walk_page_range(mm, 0x1000, 0x6000, &ops, &s), 7);
	mmap_read_unlock(mm);
	KEXPECT_EQ(t, s.visits, 3);
	/* The page-table lock was released: a fault takes it again. */
	KEXPECT_FALSE(t, spin_is_locked(&mm->page_table_lock));
	KEXPECT_EQ(t, fault(mm, 0x2000, FAULT_FLAG_WRITE), 0u);
	destroy_mm(mm);
}

/* ---- the reverse-map walker ---- */

void mapped_walk_crosses_page_tables(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	/* Three pages from a page-table boundary less one page. */
	const unsigned long start = 0x00800000 - PAGE_SIZE;
	struct vm_area_struct *vma = add_anon(mm, start, start + 3 * PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	struct page *pages[3];
	for (unsigned long i = 0; i < 3; i++) {
		KASSERT_EQ(t, fault(mm, start + i * PAGE_SIZE, FAULT_FLAG_WRITE), 0u);
		pages[i] = page_at(mm, start + i * PAGE_SIZE);
	}
	/* Give them consecutive frames as one folio would have: map three
	 * consecutive frames of a block of their own by hand. */
	struct page *block = alloc_pages(GFP_KERNEL, 2);
	KASSERT_TRUE(t, block);
	pte_t saved[3];
	for (unsigned long i = 0; i < 3; i++) {
		pte_t *ptep = ptep_at(mm, start + i * PAGE_SIZE);
		saved[i] = *ptep;
		*ptep = pfn_pte(page_to_pfn(block) + i, pte_val(saved[i]) & ~PAGE_MASK);
	}

	struct page_vma_mapped_walk pvmw = {.pfn = page_to_pfn(block), .nr_pages = 3,
					    .pgoff = vma->vm_pgoff, .vma = vma, .address = start,
					    .pmd = nullptr, .pte = nullptr, .ptl = nullptr, .flags = 0};
	unsigned long found[4] = {};
	int n = 0;
	while (page_vma_mapped_walk(&pvmw)) {
		KEXPECT_TRUE(t, spin_is_locked(pvmw.ptl));
		if (n < 4)
			found[n] = pvmw.address;
		n++;
	}
	KEXPECT_EQ(t, n, 3);
	KEXPECT_EQ(t, found[0], start);
	KEXPECT_EQ(t, found[1], start + PAGE_SIZE);
	KEXPECT_EQ(t, found[2], start + 2 * PAGE_SIZE);
	KEXPECT_FALSE(t, spin_is_locked(&mm->page_table_lock));

	/* A migration walk finds nothing: no migration entries exist. */
	pvmw = {.pfn = page_to_pfn(block), .nr_pages = 3, .pgoff = vma->vm_pgoff, .vma = vma, .address = start,
		.pmd = nullptr, .pte = nullptr, .ptl = nullptr, .flags = PVMW_MIGRATION};
	KEXPECT_FALSE(t, page_vma_mapped_walk(&pvmw));

	for (unsigned long i = 0; i < 3; i++)
		*ptep_at(mm, start + i * PAGE_SIZE) = saved[i];
	__free_pages(block, 2);
	KEXPECT_EQ(t, page_mapped_in_vma(pages[1], vma), 1);
	KEXPECT_EQ(t, page_address_in_vma(pages[2], vma), start + 2 * PAGE_SIZE);
	destroy_mm(mm);
}

void page_address_outside_area_is_efault(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *a = add_anon(mm, 0x10000, 0x12000);
	struct vm_area_struct *b = add_anon(mm, 0x20000, 0x22000);
	KASSERT_TRUE(t, a && b);
	KASSERT_EQ(t, fault(mm, 0x10000, FAULT_FLAG_WRITE), 0u);
	KASSERT_EQ(t, fault(mm, 0x20000, FAULT_FLAG_WRITE), 0u);
	struct page *page = page_at(mm, 0x10000);
	/* Another family of anon_vmas: not this page's area. */
	KEXPECT_EQ(t, page_address_in_vma(page, b), static_cast<unsigned long>(-EFAULT));
	KEXPECT_EQ(t, page_address_in_vma(page, a), 0x10000ul);
	KEXPECT_EQ(t, page_mapped_in_vma(page, b), 0);
	/* A folio straddling an area's start is found at the start. */
	KEXPECT_EQ(t, vma_pgoff_address(0x10 - 1, 2, a), 0x10000ul);
	KEXPECT_EQ(t, vma_pgoff_address(0x12, 1, a), static_cast<unsigned long>(-EFAULT));
	destroy_mm(mm);
}

void clear_flush_young_only_when_young(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, 0x10000, 0x11000);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, 0x10000, FAULT_FLAG_WRITE), 0u);
	pte_t *ptep = ptep_at(mm, 0x10000);
	KEXPECT_EQ(t, ptep_clear_flush_young(vma, 0x10000, ptep), 1);
	KEXPECT_FALSE(t, pte_young(*ptep));
	KEXPECT_FALSE(t, *ptep & _PAGE_VALID);
	KEXPECT_EQ(t, ptep_clear_flush_young(vma, 0x10000, ptep), 0);

	const pte_t old = ptep_clear_flush(vma, 0x10000, ptep);
	KEXPECT_TRUE(t, pte_present(old));
	KEXPECT_TRUE(t, pte_none(*ptep));
	/* Put back, so the teardown finds what it counted. */
	set_pte_at(mm, 0x10000, ptep, old);
	destroy_mm(mm);
}

void bad_directory_slot_reported_and_emptied(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	pmd_t *pmd = pmd_offset_mm(mm, 0x01000000);
	*pmd = 0x80001234;
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, __pte_offset_map(pmd, 0x01000000, nullptr), (pte_t *)nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "mm/pgtable-generic.cpp:54: bad pgd 80001234."), 1);
	KEXPECT_TRUE(t, pmd_none(*pmd));
	destroy_mm(mm);
}

const ktest_case cases[] = {
	KTEST_CASE(holes_outside_areas_and_tables),
	KTEST_CASE(pfnmap_area_skipped_unless_tested),
	KTEST_CASE(pmd_action_steers_entries),
	KTEST_CASE(callback_result_ends_walk_unlocked),
	KTEST_CASE(mapped_walk_crosses_page_tables),
	KTEST_CASE(page_address_outside_area_is_efault),
	KTEST_CASE(clear_flush_young_only_when_young),
	KTEST_CASE(bad_directory_slot_reported_and_emptied),
	{},
};

} // namespace

KTEST_SUITE(pagewalk, KTEST_LATE, cases);
