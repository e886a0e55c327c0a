/*
 * The TLB gather: freed pages wait in batches until the TLB entries that
 * could still reach them are gone. The first 8 need no memory; each further
 * batch is a page of 1021, taken without waiting.
 */
#include <asm/cacheflush.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <vorix/gfp.h>
#include <vorix/mm.h>
#include <vorix/rmap.h>
#include <vorix/swap.h>

namespace {

/* Free pages in chunks, so that a long batch does not keep the CPU from
 * rescheduling for too long. */
constexpr unsigned int MAX_NR_FOLIOS_PER_FREE = 512;

/* Moves on to a further batch; false when there is none to be had. */
bool tlb_next_batch(struct mmu_gather *tlb)
{
	/* Pages whose reverse mapping is still to be removed must all be in
	 * the batches tlb_flush_rmaps looks at. */
	if (tlb->delayed_rmap && tlb->active != &tlb->local)
		return false;

	struct mmu_gather_batch *batch = tlb->active;
	if (batch->next) {
		tlb->active = batch->next;
		return true;
	}
	if (tlb->batch_count == MAX_GATHER_BATCH_COUNT)
		return false;

	batch = reinterpret_cast<struct mmu_gather_batch *>(__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0));
	if (!batch)
		return false;
	tlb->batch_count++;
	batch->next = nullptr;
	batch->nr = 0;
	batch->max = MAX_GATHER_BATCH;
	tlb->active->next = batch;
	tlb->active = batch;
	return true;
}

void tlb_batch_list_free(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *next;

	for (struct mmu_gather_batch *batch = tlb->local.next; batch; batch = next) {
		next = batch->next;
		free_pages(reinterpret_cast<unsigned long>(batch), 0);
	}
	tlb->local.next = nullptr;
}

void tlb_batch_pages_flush(struct mmu_gather *tlb)
{
	for (struct mmu_gather_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next) {
		struct encoded_page **pages = batch->encoded_pages;

		while (batch->nr) {
			const unsigned int nr = batch->nr < MAX_NR_FOLIOS_PER_FREE ? batch->nr : MAX_NR_FOLIOS_PER_FREE;
			free_pages_and_swap_cache(pages, static_cast<int>(nr));
			pages += nr;
			batch->nr -= nr;
		}
	}
	tlb->active = &tlb->local;
}

void tlb_batch_rmaps(struct mmu_gather_batch *batch, struct vm_area_struct *vma)
{
	for (unsigned int i = 0; i < batch->nr; i++) {
		struct encoded_page *enc = batch->encoded_pages[i];
		if (encoded_page_flags(enc))
			page_remove_rmap(encoded_page_ptr(enc), vma, false);
	}
}

void __tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, bool fullmm)
{
	tlb->mm = mm;
	tlb->fullmm = fullmm;
	tlb->need_flush_all = 0;
	tlb->delayed_rmap = 0;
	tlb->vma_exec = 0;
	tlb->vma_huge = 0;
	tlb->vma_pfn = 0;
	tlb->fully_unshared_tables = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = MMU_GATHER_BUNDLE;
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
	__tlb_reset_range(tlb);
	atomic_inc(&mm->tlb_flush_pending);
}

} // namespace

extern "C" {

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm) { __tlb_gather_mmu(tlb, mm, false); }

void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm) { __tlb_gather_mmu(tlb, mm, true); }

void tlb_gather_mmu_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	__tlb_gather_mmu(tlb, vma->vm_mm, false);
	tlb->vma_exec = !!(vma->vm_flags & VM_EXEC);
	tlb->vma_huge = 0;
	tlb->vma_pfn = !!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP));
}

bool __tlb_remove_page_size(struct mmu_gather *tlb, struct encoded_page *page, int)
{
	struct mmu_gather_batch *batch = tlb->active;

	batch->encoded_pages[batch->nr++] = page;
	if (batch->nr == batch->max) {
		if (!tlb_next_batch(tlb))
			return true;
	}
	return false;
}

void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb)
{
	if (!(tlb->freed_tables || tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds ||
	      tlb->cleared_p4ds || tlb->unshared_tables))
		return;

	if (tlb->fullmm || tlb->need_flush_all) {
		flush_tlb_mm(tlb->mm);
	} else if (tlb->end) {
		/* The flush reads the address space and the kind of the area
		 * from a stand-in record. */
		struct vm_area_struct vma = {};
		vma.vm_mm = tlb->mm;
		vma.__vm_flags = (tlb->vma_exec ? VM_EXEC : 0);
		flush_tlb_range(&vma, tlb->start, tlb->end);
	}
	__tlb_reset_range(tlb);
}

void tlb_flush_rmaps(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	if (!tlb->delayed_rmap)
		return;
	tlb_batch_rmaps(&tlb->local, vma);
	if (tlb->active != &tlb->local)
		tlb_batch_rmaps(tlb->active, vma);
	tlb->delayed_rmap = 0;
}

void tlb_flush_mmu(struct mmu_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	tlb_batch_pages_flush(tlb);
}

void tlb_finish_mmu(struct mmu_gather *tlb)
{
	/*
	 * Another thread unmapped concurrently and may have cleared entries
	 * this gather did not see, relying on a flush that has not happened
	 * yet: flush everything.
	 */
	if (atomic_read(&tlb->mm->tlb_flush_pending) > 1) {
		tlb->fullmm = 1;
		__tlb_reset_range(tlb);
		tlb->freed_tables = 1;
	}
	tlb_flush_mmu(tlb);
	tlb_batch_list_free(tlb);
	atomic_dec(&tlb->mm->tlb_flush_pending);
}

void tlb_start_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	if (tlb->fullmm)
		return;
	tlb->vma_exec = !!(vma->vm_flags & VM_EXEC);
	tlb->vma_pfn = !!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP));
	tlb->vma_huge = 0;
	flush_cache_range(vma, vma->vm_start, vma->vm_end);
}

void tlb_end_vma(struct mmu_gather *tlb, struct vm_area_struct *)
{
	if (tlb->fullmm)
		return;
	tlb_flush_mmu_tlbonly(tlb);
}

} // extern "C"
