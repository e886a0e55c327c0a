/*
 * Weak stand-ins for what program execution calls in the security
 * framework and the memory layer before their real code is in; each real
 * definition replaces its entry here.
 */
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vorix/binfmts.h>
#include <vorix/errno.h>
#include <vorix/mm.h>
#include <vorix/mmap_lock.h>
#include <vorix/page-flags.h>
#include <vorix/pgtable.h>
#include "exec_internal.h"

extern "C" {

/* CALL SITE: the security framework's bprm hooks (security_bprm_check and
 * its siblings); until its dispatch lands every exec is allowed. */
__weak int security_bprm_creds_for_exec(struct vorix_binprm *) { return 0; }
__weak int security_bprm_creds_from_file(struct vorix_binprm *, struct file *) { return 0; }
__weak int security_bprm_check(struct vorix_binprm *) { return 0; }
__weak void security_bprm_committing_creds(struct vorix_binprm *) {}
__weak void security_bprm_committed_creds(struct vorix_binprm *) {}

/*
 * CALL SITE: get_user_pages_remote of the page-pinning code. This one
 * faults each page in and takes a reference, under the caller's mmap
 * lock; a forced write to a private area that is not writable settles for
 * the private copy the fault made.
 */
__weak long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
				  unsigned int gup_flags, struct page **pages, int *)
{
	bool write = gup_flags & FOLL_WRITE;
	unsigned long i;

	for (i = 0; i < nr_pages; i++) {
		unsigned long addr = start + i * PAGE_SIZE;
		struct vm_area_struct *vma = vma_lookup(mm, addr);
		bool faulted = false;

		if (!vma || (write && !(vma->vm_flags & VM_WRITE) && !(gup_flags & FOLL_FORCE)) ||
		    (write && !(vma->vm_flags & VM_MAYWRITE)))
			return i ? static_cast<long>(i) : -EFAULT;
		for (;;) {
			pmd_t *pmd = pmd_offset_mm(mm, addr);
			spinlock_t *ptl;
			pte_t *ptep = pmd_none(*pmd) ? nullptr : pte_offset_map_lock(mm, pmd, addr, &ptl);

			if (ptep) {
				pte_t pte = *ptep;

				if (pte_present(pte) &&
				    (!write || pte_write(pte) ||
				     (faulted && !(vma->vm_flags & VM_WRITE) && PageAnon(pfn_to_page(pte_pfn(pte)))))) {
					pages[i] = pfn_to_page(pte_pfn(pte));
					get_page(pages[i]);
					pte_unmap_unlock(ptep, ptl);
					break;
				}
				pte_unmap_unlock(ptep, ptl);
			}
			if (faulted && write && !(vma->vm_flags & VM_WRITE))
				return i ? static_cast<long>(i) : -EFAULT;
			vm_fault_t ret = handle_mm_fault(vma, addr, (write ? FAULT_FLAG_WRITE : 0) | FAULT_FLAG_REMOTE,
							 nullptr);
			if (ret & VM_FAULT_ERROR)
				return i ? static_cast<long>(i) : -EFAULT;
			faulted = true;
		}
	}
	return static_cast<long>(nr_pages);
}

/* CALL SITE: move_page_tables of mremap. Entry by entry: the source entry
 * is cleared and the same entry set at the destination; the number of
 * bytes moved is returned. */
__weak unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
				      struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len,
				      bool, bool)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long done;

	for (done = 0; done < len; done += PAGE_SIZE) {
		pmd_t *old_pmd = pmd_offset_mm(mm, old_addr + done);
		pmd_t *new_pmd = pmd_offset_mm(mm, new_addr + done);
		spinlock_t *ptl;
		pte_t *old_pte, *new_pte, pte;

		if (pmd_none(*old_pmd))
			continue;
		if (pmd_none(*new_pmd) && __pte_alloc(mm, new_pmd))
			break;
		old_pte = pte_offset_map_lock(mm, old_pmd, old_addr + done, &ptl);
		if (!old_pte)
			continue;
		pte = ptep_get_and_clear(mm, old_addr + done, old_pte);
		pte_unmap_unlock(old_pte, ptl);
		if (pte_none(pte))
			continue;
		new_pte = pte_offset_map_lock(mm, new_pmd, new_addr + done, &ptl);
		set_pte_at(mm, new_addr + done, new_pte, pte);
		pte_unmap_unlock(new_pte, ptl);
	}
	flush_tlb_range(vma, old_addr, old_addr + len);
	(void)new_vma;
	return done;
}

} // extern "C"
