/*
 * mprotect: changing the access bits of the areas in a range. Each piece
 * of the range ends up in an area of its own flags (split or merged with
 * its neighbours), and the page-table entries already present are given
 * the new protection at once, under one TLB gather for the whole call.
 */
#include <asm/tlb.h>
#include <uapi/vorix/mman.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmap_lock.h>
#include <vorix/page-flags.h>
#include <vorix/pgtable.h>
#include <vorix/sched.h>
#include "vma.h"

/* mprotect's protection bits besides the access bits. */
#define PROT_SEM       0x10
#define PROT_GROWSDOWN 0x01000000
#define PROT_GROWSUP   0x02000000

namespace {

/* The new protection of an entry: frame, accessed, modified and special
 * state stay; the rest comes from newprot. The hardware's valid and dirty
 * bits follow from the result, as they do when an entry is made. */
pte_t pte_modify(pte_t pte, pgprot_t newprot)
{
	constexpr unsigned long keep = ~((1UL << _PFN_SHIFT) - 1) | _PAGE_ACCESSED | _PAGE_MODIFIED | _PAGE_SPECIAL;
	pte_t res = (pte & keep) | (newprot & ~keep & ~(_PAGE_VALID | _PAGE_DIRTY));

	if (res & _PAGE_ACCESSED)
		res = pte_mkyoung(res);
	if (res & _PAGE_MODIFIED)
		res = pte_mkdirty(res);
	return res;
}

} // namespace

extern "C" bool can_change_pte_writable(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	if (WARN_ON_ONCE(!(vma->vm_flags & VM_WRITE)))
		return false;

	if (!(vma->vm_flags & VM_SHARED)) {
		/* Only a page no one else maps may skip its copy-on-write fault. */
		struct page *page = vm_normal_page(vma, addr, pte);

		return page && PageAnon(page) && PageAnonExclusive(page);
	}
	/* The file system has already been told of a write to a dirty page. */
	return pte_dirty(pte);
}

extern "C" long change_protection(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				  unsigned long end, unsigned long cp_flags)
{
	struct mm_struct *mm = vma->vm_mm;
	pgprot_t newprot = vma->vm_page_prot;
	long pages = 0;

	BUG_ON((cp_flags & MM_CP_UFFD_WP_ALL) == MM_CP_UFFD_WP_ALL);
	BUG_ON(start >= end);
	WARN_ONCE(cp_flags & MM_CP_PROT_NUMA, "change_protection: protection for balancing is not supported\n");

	tlb_start_vma(tlb, vma);
	for (unsigned long addr = start, next; addr < end; addr = next) {
		pmd_t *pmd = pmd_offset_mm(mm, addr);
		spinlock_t *ptl;
		pte_t *ptep;

		next = (addr + PGDIR_SIZE) & PGDIR_MASK;
		if (next == 0 || next > end)
			next = end;
		if (pmd_none(*pmd))
			continue;
		ptep = pte_offset_map_lock(mm, pmd, addr, &ptl);
		if (!ptep) { /* the table changed meanwhile: look at the slot again */
			next = addr;
			continue;
		}
		for (unsigned long a = addr; a < next; a += PAGE_SIZE, ptep++) {
			pte_t old = READ_ONCE(*ptep);
			pte_t pte;

			/* The TLB handlers set the accessed and modified bits
			 * without the table lock: swap the entry only if it
			 * is still the one the new value was made from, so a
			 * page written meanwhile never loses its dirty state. */
			do {
				if (!pte_present(old))
					break;
				pte = pte_modify(old, newprot);
				if ((cp_flags & MM_CP_TRY_CHANGE_WRITABLE) && !pte_write(pte) &&
				    can_change_pte_writable(vma, a, pte))
					pte = pte_mkwrite_novma(pte);
			} while (!try_cmpxchg(ptep, &old, pte));
			if (!pte_present(old))
				continue;
			tlb_remove_tlb_entry(tlb, ptep, a);
			pages++;
		}
		pte_unmap_unlock(ptep - 1, ptl);
	}
	tlb_end_vma(tlb, vma);
	return pages;
}

extern "C" int mprotect_fixup(struct vma_iterator *vmi, struct mmu_gather *tlb, struct vm_area_struct *vma,
			      struct vm_area_struct **pprev, unsigned long start, unsigned long end,
			      unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = static_cast<long>((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0;
	unsigned long mm_cp_flags = 0;
	struct vm_area_struct *merged;
	pgoff_t pgoff;
	int error;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}

	if (newflags & VM_WRITE) {
		/* A range that turns into data must fit the data limit. */
		if (!may_expand_vm(mm, newflags, static_cast<unsigned long>(nrpages)) &&
		    may_expand_vm(mm, oldflags, static_cast<unsigned long>(nrpages)))
			return -ENOMEM;
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = static_cast<unsigned long>(nrpages);
			if (security_vm_enough_memory_mm(mm, static_cast<long>(charged)))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	}

	pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	merged = vma_merge(vmi, mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff, nullptr,
			   vma->vm_userfaultfd_ctx, nullptr);
	if (merged) {
		vma = merged;
		*pprev = vma;
	} else {
		*pprev = vma;
		if (start != vma->vm_start) {
			error = split_vma(vmi, vma, start, 1);
			if (error)
				goto fail;
		}
		if (end != vma->vm_end) {
			error = split_vma(vmi, vma, end, 0);
			if (error)
				goto fail;
		}
	}
	vm_flags_reset(vma, newflags);

	if (vma->vm_flags & VM_SHARED) {
		if (vma_wants_writenotify(vma, vma->vm_page_prot))
			mm_cp_flags |= MM_CP_TRY_CHANGE_WRITABLE;
	} else if (newflags & VM_WRITE) {
		mm_cp_flags |= MM_CP_TRY_CHANGE_WRITABLE;
	}
	vma_set_page_prot(vma);
	change_protection(tlb, vma, start, end, mm_cp_flags);

	/* A locked private range turning writable copies its pages now rather
	 * than on the faults that would follow. */
	if ((oldflags & (VM_WRITE | VM_SHARED | VM_LOCKED)) == VM_LOCKED && (newflags & VM_WRITE))
		(void)populate_vma_page_range(vma, start, end, nullptr);

	vm_stat_account(mm, oldflags, -nrpages);
	vm_stat_account(mm, newflags, nrpages);
	/* CALL SITE: perf_event_mmap of performance events, once they exist. */
	return 0;

fail:
	vm_unacct_memory(static_cast<long>(charged));
	return error;
}

extern "C" long sys_mprotect(unsigned long start, size_t len, unsigned long prot)
{
	struct mm_struct *mm = current->mm;
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	const bool rier = task_reads_imply_exec(current) && (prot & PROT_READ);
	unsigned long end, nstart, tmp = 0, reqprot;
	struct vm_area_struct *vma, *prev;
	struct mmu_gather tlb;
	int error;

	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM | PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;

	reqprot = prot & (PROT_READ | PROT_WRITE | PROT_EXEC);

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	VMA_ITERATOR(vmi, mm, start);
	vma = vma_find(&vmi, end);
	error = -ENOMEM;
	if (!vma)
		goto out;

	if (grows & PROT_GROWSDOWN) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		if (unlikely(grows & PROT_GROWSUP)) {
			error = -EINVAL;
			goto out;
		}
	}

	prev = vma_prev(&vmi);
	if (start > vma->vm_start)
		prev = vma;

	tlb_gather_mmu(&tlb, mm);
	nstart = start;
	tmp = vma->vm_start;
	error = 0;
	for_each_vma_range(vmi, vma, end) {
		unsigned long mask_off_old_flags, newflags;
		unsigned long this_prot = reqprot;

		if (vma->vm_start != tmp) {
			error = -ENOMEM;
			break;
		}
		if (rier && (vma->vm_flags & VM_MAYEXEC))
			this_prot |= PROT_EXEC;

		/* Grows-down and grows-up are request bits, never area flags. */
		mask_off_old_flags = VM_ACCESS_FLAGS;
		newflags = calc_vm_prot_bits(this_prot) | (vma->vm_flags & ~mask_off_old_flags);

		/* The may-bits sit four above the access bits they allow. */
		if ((newflags & ~(newflags >> 4)) & VM_ACCESS_FLAGS) {
			error = -EACCES;
			break;
		}
		if (test_bit(MMF_HAS_MDWE, &mm->flags) && (newflags & VM_EXEC) &&
		    ((newflags & VM_WRITE) || !(vma->vm_flags & VM_EXEC))) {
			error = -EACCES;
			break;
		}

		error = security_file_mprotect(vma, reqprot, this_prot);
		if (error)
			break;

		tmp = vma->vm_end;
		if (tmp > end)
			tmp = end;

		if (vma->vm_ops && vma->vm_ops->mprotect) {
			error = vma->vm_ops->mprotect(vma, nstart, tmp, newflags);
			if (error)
				break;
		}

		error = mprotect_fixup(&vmi, &tlb, vma, &prev, nstart, tmp, newflags);
		if (error)
			break;

		tmp = vma_iter_end(&vmi);
		nstart = tmp;
	}
	tlb_finish_mmu(&tlb);

	if (!error && tmp < end)
		error = -ENOMEM;

out:
	mmap_write_unlock(mm);
	return error;
}
