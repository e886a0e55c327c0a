/*
 * Mapping and locking one page table, reporting bad directory slots, and
 * the entry changes that need a TLB flush.
 */
#include <asm/tlbflush.h>
#include <vorix/mm.h>
#include <vorix/pgtable.h>
#include <vorix/printk.h>

/* Reports carry the lines these checks have always been known by. */
#define PGD_BAD_LINE 27
#define PMD_BAD_LINE 54

extern "C" {

void pgd_clear_bad(pgd_t *pgd)
{
	/* The folded levels have nothing of their own to clear. */
	pr_err("%s:%d: bad pgd %08lx.\n", __FILE__, PGD_BAD_LINE, *pgd);
}

void pmd_clear_bad(pmd_t *pmd)
{
	pr_err("%s:%d: bad pgd %08lx.\n", __FILE__, PMD_BAD_LINE, *pmd);
	pmd_clear(pmd);
}

pte_t *__pte_offset_map(pmd_t *pmd, unsigned long addr, pmd_t *pmdvalp)
{
	rcu_read_lock();
	pmd_t pmdval = pmdp_get_lockless(pmd);
	if (pmdvalp)
		*pmdvalp = pmdval;
	if (unlikely(pmd_none(pmdval)))
		goto nomap;
	if (unlikely(pmd_bad(pmdval))) {
		pmd_clear_bad(pmd);
		goto nomap;
	}
	return reinterpret_cast<pte_t *>(pmd_page_vaddr(pmdval)) + pte_index(addr);
nomap:
	rcu_read_unlock();
	return nullptr;
}

pte_t *pte_offset_map_nolock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	pte_t *pte = __pte_offset_map(pmd, addr, nullptr);
	if (likely(pte))
		*ptlp = pte_lockptr(mm, pmd);
	return pte;
}

pte_t *__pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	for (;;) {
		pmd_t pmdval;
		pte_t *pte = __pte_offset_map(pmd, addr, &pmdval);
		if (unlikely(!pte))
			return nullptr;
		spinlock_t *ptl = pte_lockptr(mm, pmd);
		spin_lock(ptl);
		__release(ptl); /* the caller's, untracked: see pte_offset_map_lock */
		/* The slot may have been emptied and refilled before we got the
		 * lock: the table we mapped is then not the one in use. */
		if (likely(pmd_same(pmdval, pmdp_get_lockless(pmd)))) {
			*ptlp = ptl;
			return pte;
		}
		pte_unmap_unlock(pte, ptl);
	}
}

pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t pte = ptep_get_and_clear(vma->vm_mm, address, ptep);
	flush_tlb_page(vma, address);
	return pte;
}

int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t pte = ptep_get(ptep);

	if (!pte_young(pte))
		return 0;
	set_pte_at(vma->vm_mm, address, ptep, pte_mkold(pte));
	flush_tlb_page(vma, address);
	return 1;
}

int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry, int)
{
	if (pte_same(ptep_get(ptep), entry))
		return 0;
	set_pte_at(vma->vm_mm, address, ptep, entry);
	return 1;
}

} // extern "C"
