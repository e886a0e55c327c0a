/*
 * The generic page-table walker. The caller holds the mmap lock as its
 * operations say; each page table's entries are visited with the address
 * space's page-table lock held (kernel walks take none).
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/pagewalk.h>

namespace {

int walk_pte_range_inner(pte_t *pte, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;

	for (;;) {
		int err = ops->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			return err;
		if (addr >= end - PAGE_SIZE)
			return 0;
		addr += PAGE_SIZE;
		pte++;
	}
}

int walk_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	pte_t *pte;
	int err = 0;

	if (walk->no_vma) {
		/* Kernel tables are never freed: no section, no lock. */
		const bool kernel = walk->mm == &init_mm || addr >= 0x80000000UL;
		pte = kernel ? pte_offset_kernel(pmd, addr) : pte_offset_map(pmd, addr);
		if (pte) {
			err = walk_pte_range_inner(pte, addr, end, walk);
			if (!kernel)
				pte_unmap(pte);
		}
	} else {
		spinlock_t *ptl;
		pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
		if (pte) {
			err = walk_pte_range_inner(pte, addr, end, walk);
			pte_unmap_unlock(pte, ptl);
		}
	}
	/* The table went away meanwhile: look at the slot again. */
	if (!pte)
		walk->action = ACTION_AGAIN;
	return err;
}

/* The page-table level of one directory slot [addr, next). */
int walk_pmd_slot(pmd_t *pmd, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	int err = 0;

	for (;;) {
		if (pmd_none(READ_ONCE(*pmd)))
			return ops->pte_hole ? ops->pte_hole(addr, next, 0, walk) : 0;

		walk->action = ACTION_SUBTREE;
		if (ops->pmd_entry)
			err = ops->pmd_entry(pmd, addr, next, walk);
		if (err)
			return err;
		if (walk->action == ACTION_AGAIN)
			continue;
		if ((!walk->vma && !pmd_present(READ_ONCE(*pmd))) || walk->action == ACTION_CONTINUE ||
		    !ops->pte_entry)
			return 0;

		err = walk_pte_range(pmd, addr, next, walk);
		if (err)
			return err;
		if (walk->action != ACTION_AGAIN)
			return 0;
	}
}

int walk_pgd_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	pgd_t *pgd = pgd_offset_pgd(walk->pgd ? walk->pgd : walk->mm->pgd, addr);
	const bool below_pgd = ops->p4d_entry || ops->pud_entry || ops->pmd_entry || ops->pte_entry;
	const bool below_pud = ops->pud_entry || ops->pmd_entry || ops->pte_entry;
	int err = 0;

	for (unsigned long next; addr != end; pgd++, addr = next) {
		next = pgd_addr_end(addr, end);
		if (ops->pgd_entry) {
			err = ops->pgd_entry(pgd, addr, next, walk);
			if (err)
				break;
		}
		if (!below_pgd)
			continue;
		if (ops->p4d_entry) {
			err = ops->p4d_entry(pgd, addr, next, walk);
			if (err)
				break;
		}
		if (!below_pud)
			continue;
		do {
			walk->action = ACTION_SUBTREE;
			if (ops->pud_entry)
				err = ops->pud_entry(pgd, addr, next, walk);
			if (err)
				return err;
		} while (walk->action == ACTION_AGAIN);
		if (walk->action == ACTION_CONTINUE)
			continue;
		if (ops->pmd_entry || ops->pte_entry) {
			err = walk_pmd_slot(pgd, addr, next, walk);
			if (err)
				break;
		}
	}
	return err;
}

/* Whether to walk the current area: 0 yes, positive skip, negative stop.
 * Raw-frame areas have no entries to show and are skipped. */
int walk_page_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;

	if (ops->test_walk)
		return ops->test_walk(start, end, walk);
	if (walk->vma->vm_flags & VM_PFNMAP) {
		int err = 1;
		if (ops->pte_hole)
			err = ops->pte_hole(start, end, -1, walk);
		return err ? err : 1;
	}
	return 0;
}

int __walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;

	if (ops->pre_vma) {
		int err = ops->pre_vma(start, end, walk);
		if (err)
			return err;
	}
	int err = walk_pgd_range(start, end, walk);
	if (ops->post_vma)
		ops->post_vma(walk);
	return err;
}

} // namespace

extern "C" {

int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_)
{
	struct mm_walk walk = {.ops = ops, .mm = mm, .pgd = nullptr, .vma = nullptr, .action = ACTION_SUBTREE,
			       .no_vma = false, .private_ = private_};
	int err = 0;

	if (start >= end || !mm)
		return -EINVAL;

	struct vm_area_struct *vma = find_vma(mm, start);
	unsigned long next;
	do {
		if (!vma) {
			walk.vma = nullptr;
			next = end;
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else if (start < vma->vm_start) {
			walk.vma = nullptr;
			next = min(end, vma->vm_start);
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else {
			walk.vma = vma;
			next = min(end, vma->vm_end);
			vma = find_vma(mm, vma->vm_end);
			err = walk_page_test(start, next, &walk);
			if (err > 0) {
				err = 0;
				continue;
			}
			if (err < 0)
				break;
			err = __walk_page_range(start, next, &walk);
		}
		if (err)
			break;
	} while (start = next, start < end);
	return err;
}

int walk_page_range_vma(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {.ops = ops, .mm = vma->vm_mm, .pgd = nullptr, .vma = vma, .action = ACTION_SUBTREE,
			       .no_vma = false, .private_ = private_};

	if (start >= end || !walk.mm)
		return -EINVAL;
	if (start < vma->vm_start || end > vma->vm_end)
		return -EINVAL;
	return __walk_page_range(start, end, &walk);
}

int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {.ops = ops, .mm = vma->vm_mm, .pgd = nullptr, .vma = vma, .action = ACTION_SUBTREE,
			       .no_vma = false, .private_ = private_};

	if (!walk.mm)
		return -EINVAL;
	return __walk_page_range(vma->vm_start, vma->vm_end, &walk);
}

int walk_page_mapping(struct address_space *mapping, pgoff_t first_index, pgoff_t nr,
		      const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {.ops = ops, .mm = nullptr, .pgd = nullptr, .vma = nullptr, .action = ACTION_SUBTREE,
			       .no_vma = false, .private_ = private_};
	int err = 0;

	for (struct vm_area_struct *vma = vma_interval_tree_iter_first(&mapping->i_mmap, first_index,
								      first_index + nr - 1);
	     vma; vma = vma_interval_tree_iter_next(vma, first_index, first_index + nr - 1)) {
		/* Clip to the area, in file pages, then to addresses. */
		const pgoff_t vba = vma->vm_pgoff;
		const pgoff_t vea = vba + vma_pages(vma);
		const pgoff_t cba = max(first_index, vba);
		const pgoff_t cea = min(first_index + nr, vea);
		const unsigned long start_addr = ((cba - vba) << PAGE_SHIFT) + vma->vm_start;
		const unsigned long end_addr = ((cea - vba) << PAGE_SHIFT) + vma->vm_start;

		if (start_addr >= end_addr)
			continue;
		walk.vma = vma;
		walk.mm = vma->vm_mm;
		err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
		if (err > 0) {
			err = 0;
			break;
		}
		if (err < 0)
			break;
		err = __walk_page_range(start_addr, end_addr, &walk);
		if (err)
			break;
	}
	return err;
}

int walk_kernel_page_table_range(unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
				 pgd_t *pgd, void *private_)
{
	return walk_page_range_debug(&init_mm, start, end, ops, pgd, private_);
}

int walk_page_range_debug(struct mm_struct *mm, unsigned long start, unsigned long end,
			  const struct mm_walk_ops *ops, pgd_t *pgd, void *private_)
{
	struct mm_walk walk = {.ops = ops, .mm = mm, .pgd = pgd, .vma = nullptr, .action = ACTION_SUBTREE,
			       .no_vma = true, .private_ = private_};

	if (start >= end)
		return -EINVAL;
	return walk_pgd_range(start, end, &walk);
}

} // extern "C"
