/*
 * Finding the page-table entries of one area that map a range of frames,
 * for the reverse map. It may run without the mmap lock: the RCU section of
 * a mapped page table keeps the table alive, and every entry reported is
 * checked under the page-table lock.
 */
#include <vorix/mm.h>
#include <vorix/rmap.h>

namespace {

bool not_found(struct page_vma_mapped_walk *pvmw)
{
	page_vma_mapped_walk_done(pvmw);
	return false;
}

/*
 * Maps the entry at the walk's address. A strict walk takes the lock at
 * once; otherwise an entry that cannot match is passed over without it.
 * False when it was not locked: with pte null, the table went away.
 */
bool map_pte(struct page_vma_mapped_walk *pvmw, spinlock_t **ptlp)
{
	struct mm_struct *mm = pvmw->vma->vm_mm;

	if (pvmw->flags & PVMW_SYNC) {
		pvmw->pte = pte_offset_map_lock(mm, pvmw->pmd, pvmw->address, &pvmw->ptl);
		return pvmw->pte != nullptr;
	}
	pvmw->pte = pte_offset_map_nolock(mm, pvmw->pmd, pvmw->address, ptlp);
	if (!pvmw->pte)
		return false;
	const pte_t ptent = ptep_get(pvmw->pte);
	if (pvmw->flags & PVMW_MIGRATION) {
		if (pte_none(ptent) || pte_present(ptent))
			return false;
	} else if (!pte_present(ptent)) {
		return false;
	}
	pvmw->ptl = *ptlp;
	spin_lock(pvmw->ptl);
	__release(pvmw->ptl); /* untracked, as every page-table lock */
	return true;
}

/* A present entry mapping one of the frames. Migration entries never
 * exist in this system, so a migration walk matches nothing. */
bool check_pte(struct page_vma_mapped_walk *pvmw)
{
	const pte_t ptent = ptep_get(pvmw->pte);

	if (pvmw->flags & PVMW_MIGRATION)
		return false;
	if (!pte_present(ptent))
		return false;
	return pte_pfn(ptent) - pvmw->pfn < pvmw->nr_pages;
}

/* One address past the last page of the walk. */
unsigned long vma_address_end(struct page_vma_mapped_walk *pvmw)
{
	struct vm_area_struct *vma = pvmw->vma;

	if (pvmw->nr_pages == 1)
		return pvmw->address + PAGE_SIZE;
	unsigned long address = vma->vm_start + ((pvmw->pgoff + pvmw->nr_pages - vma->vm_pgoff) << PAGE_SHIFT);
	if (address < vma->vm_start || address > vma->vm_end)
		address = vma->vm_end;
	return address;
}

/* To the next boundary of size; past the top of the address range, the
 * largest address, so the walk ends. */
void step_forward(struct page_vma_mapped_walk *pvmw, unsigned long size)
{
	pvmw->address = (pvmw->address + size) & ~(size - 1);
	if (!pvmw->address)
		pvmw->address = ~0UL;
}

} // namespace

extern "C" bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw)
{
	struct mm_struct *mm = pvmw->vma->vm_mm;
	spinlock_t *ptl = nullptr;

	/* A whole-folio match by a directory entry cannot occur here; such a
	 * walk would be over. */
	if (pvmw->pmd && !pvmw->pte)
		return not_found(pvmw);

	const unsigned long end = vma_address_end(pvmw);
	if (pvmw->pte) {
		/* Continuing after a match: the lock is ours already. */
		ptl = pvmw->ptl;
		goto next_pte;
	}
restart:
	while (pvmw->address < end) {
		pvmw->pmd = pmd_offset_mm(mm, pvmw->address);
		if (pmd_none(pmdp_get_lockless(pvmw->pmd))) {
			step_forward(pvmw, PGDIR_SIZE);
			continue;
		}
		if (!map_pte(pvmw, &ptl)) {
			if (!pvmw->pte)
				goto restart;
			goto next_pte;
		}
this_pte:
		if (check_pte(pvmw))
			return true;
next_pte:
		do {
			pvmw->address += PAGE_SIZE;
			if (pvmw->address >= end)
				return not_found(pvmw);
			/* Into the next page table: release this one. */
			if ((pvmw->address & (PGDIR_SIZE - PAGE_SIZE)) == 0) {
				if (pvmw->ptl) {
					lockdep_assert_held(pvmw->ptl);
					spin_unlock(pvmw->ptl);
					pvmw->ptl = nullptr;
				}
				pte_unmap(pvmw->pte);
				pvmw->pte = nullptr;
				goto restart;
			}
			pvmw->pte++;
		} while (pte_none(ptep_get(pvmw->pte)));

		if (!pvmw->ptl) {
			pvmw->ptl = ptl;
			spin_lock(pvmw->ptl);
			__release(pvmw->ptl);
		}
		goto this_pte;
	}
	return false;
}

extern "C" int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma)
{
	struct page_vma_mapped_walk pvmw = {.pfn = page_to_pfn(page), .nr_pages = 1, .pgoff = 0, .vma = vma,
					    .address = 0, .pmd = nullptr, .pte = nullptr, .ptl = nullptr,
					    .flags = PVMW_SYNC};

	pvmw.address = vma_address(page, vma);
	if (pvmw.address == static_cast<unsigned long>(-EFAULT))
		return 0;
	if (!page_vma_mapped_walk(&pvmw))
		return 0;
	page_vma_mapped_walk_done(&pvmw);
	return 1;
}
