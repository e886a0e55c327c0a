/*
 * Costs of faults and unmapping in executed instructions (instruction-
 * counted clock), each against a limit measured in the same run.
 */
#include <asm/mipsregs.h>
#include <vorix/gfp.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>

#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

/* Ticks of one run of body, interrupts off. */
template <typename F> u64 ticks_of(F &&body)
{
	unsigned long flags;
	local_irq_save(flags);
	const u32 start = read_c0_count();
	body();
	const u32 end = read_c0_count();
	local_irq_restore(flags);
	return end - start;
}

/* The limit: an order-0 page allocated and freed through the per-CPU lists. */
u32 order0_pair(void)
{
	return kbench_measure(
		[] {
			struct page *p = alloc_page(GFP_KERNEL);
			if (p)
				__free_page(p);
		},
		256);
}

/*
 * Unmapping 1024 written pages of one area, per page: the entries removed
 * through the gather, the pages freed after the flush, the page table
 * freed, as the unmapping of an area does it.
 */
void unmap_1024_written_pages_per_page(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr unsigned long NR = 1024;
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + NR * PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	for (unsigned long i = 0; i < NR; i++)
		KASSERT_EQ(t, fault(mm, BASE + i * PAGE_SIZE, FAULT_FLAG_WRITE), 0u);

	mmap_write_lock(mm);
	const u64 used = ticks_of([&] {
		struct mmu_gather tlb;
		MA_STATE(mas, &mm->mm_mt, vma->vm_end, vma->vm_end);
		tlb_gather_mmu(&tlb, mm);
		update_hiwater_rss(mm);
		unmap_vmas(&tlb, &mas, vma, vma->vm_start, vma->vm_end, vma->vm_end, true);
		mas_set(&mas, vma->vm_end);
		free_pgtables(&tlb, &mas, vma, 0, 0, true);
		tlb_finish_mmu(&tlb);
	});
	mmap_write_unlock(mm);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 0);

	const u32 op = kbench_ticks_to_centi(used, NR);
	const u32 limit = order0_pair();
	kbench_report(t, "order-0 alloc+free pair", limit, 0);
	kbench_report(t, "unmap of a written page (1024 in one area)", op, 0);
	/* Goal: at most 1.25 times the pair. */
	kbench_report_ratio("munmap_1024_per_page", op, limit);
	mm_fixture::destroy_mm(mm);
}

const ktest_case cases[] = {
	KTEST_CASE(unmap_1024_written_pages_per_page),
	{},
};

} // namespace

KTEST_SUITE(fault_bench, KTEST_LATE, cases);
