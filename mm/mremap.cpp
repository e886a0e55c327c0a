/*
 * mremap: resizing a mapping in place or moving it. Shrinking unmaps the
 * tail, growing in place merges an extension into the area, and a move
 * makes the destination area and carries the page-table entries over
 * rather than copying any data.
 */
#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmap_lock.h>
#include <vorix/pgtable.h>
#include <vorix/printk.h>
#include <vorix/rmap.h>
#include <vorix/sched.h>
#include "vma.h"

namespace {

pgoff_t linear_pgoff(struct vm_area_struct *vma, unsigned long addr)
{
	return vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
}

/* While both the old and the new entries exist, a reverse-map walk must
 * not run between them: it could miss the page at both places. Which
 * locks depends on the area, and the caller takes them on a flag: the
 * analysis cannot pair them, so they leave its sight here and come back
 * in drop_rmap_locks. */
void take_rmap_locks(struct vm_area_struct *vma)
{
	if (vma->vm_file) {
		i_mmap_lock_write(vma->vm_file->f_mapping);
		__release(&vma->vm_file->f_mapping->i_mmap_rwsem);
	}
	if (vma->anon_vma) {
		anon_vma_lock_write(vma->anon_vma);
		__release(&vma->anon_vma->root->rwsem);
	}
}

void drop_rmap_locks(struct vm_area_struct *vma)
{
	if (vma->anon_vma) {
		lockdep_assert_held(&vma->anon_vma->root->rwsem);
		anon_vma_unlock_write(vma->anon_vma);
	}
	if (vma->vm_file) {
		lockdep_assert_held(&vma->vm_file->f_mapping->i_mmap_rwsem);
		i_mmap_unlock_write(vma->vm_file->f_mapping);
	}
}

/* Moves the entries of [old_addr, old_end), all in one page table, to the
 * table of new_pmd; false when a table went meanwhile and the extent has
 * to be tried again. */
bool move_ptes(struct vm_area_struct *vma, pmd_t *old_pmd, unsigned long old_addr, unsigned long old_end,
	       pmd_t *new_pmd, unsigned long new_addr, bool need_rmap_locks)
{
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long len = old_end - old_addr;
	spinlock_t *old_ptl, *new_ptl;
	pte_t *old_pte, *new_pte;
	bool flush = false;
	bool done = false;

	if (need_rmap_locks)
		take_rmap_locks(vma);
	old_pte = pte_offset_map_lock(mm, old_pmd, old_addr, &old_ptl);
	if (!old_pte)
		goto out;
	new_pte = pte_offset_map_nolock(mm, new_pmd, new_addr, &new_ptl);
	if (!new_pte) {
		pte_unmap_unlock(old_pte, old_ptl);
		goto out;
	}
	/* The mmap write lock keeps every other mover out, so the two locks
	 * cannot be taken in the opposite order elsewhere. */
	if (new_ptl != old_ptl) {
		spin_lock_nested(new_ptl, 1);
		__release(new_ptl); /* untracked, as every page-table lock */
	}

	for (; old_addr < old_end; old_pte++, old_addr += PAGE_SIZE, new_pte++, new_addr += PAGE_SIZE) {
		if (pte_none(ptep_get(old_pte)))
			continue;
		pte_t pte = ptep_get_and_clear(mm, old_addr, old_pte);
		if (pte_present(pte))
			flush = true;
		set_pte_at(mm, new_addr, new_pte, pte);
	}
	if (flush)
		flush_tlb_range(vma, old_end - len, old_end);
	if (new_ptl != old_ptl) {
		lockdep_assert_held(new_ptl);
		spin_unlock(new_ptl);
	}
	pte_unmap(new_pte - 1);
	pte_unmap_unlock(old_pte - 1, old_ptl);
	done = true;
out:
	if (need_rmap_locks)
		drop_rmap_locks(vma);
	return done;
}

/* Whether the area can grow by delta bytes where it stands. */
bool vma_expandable(struct vm_area_struct *vma, unsigned long delta)
{
	unsigned long end = vma->vm_end + delta;

	if (end < vma->vm_end)
		return false;
	if (find_vma_intersection(vma->vm_mm, vma->vm_end, end))
		return false;
	return !IS_ERR_VALUE(get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0, MAP_FIXED));
}

} // namespace

extern "C" unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
					  struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len,
					  bool need_rmap_locks)
{
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long old_end = old_addr + len;
	unsigned long extent;

	(void)new_vma;
	if (!len)
		return 0;
	flush_cache_range(vma, old_addr, old_end);

	for (; old_addr < old_end; old_addr += extent, new_addr += extent) {
		/* An extent stays inside one page table on both sides. */
		extent = pgd_addr_end(old_addr, old_end) - old_addr;
		unsigned long new_next = (new_addr + PGDIR_SIZE) & PGDIR_MASK;
		if (new_next && new_next - new_addr < extent)
			extent = new_next - new_addr;

		pmd_t *old_pmd = pmd_offset_mm(mm, old_addr);
		if (pmd_none(READ_ONCE(*old_pmd)))
			continue;
		pmd_t *new_pmd = pmd_offset_mm(mm, new_addr);
		if (pmd_none(READ_ONCE(*new_pmd)) && __pte_alloc(mm, new_pmd))
			break;
		if (!move_ptes(vma, old_pmd, old_addr, old_addr + extent, new_pmd, new_addr, need_rmap_locks))
			extent = 0; /* look at the slots again */
	}
	return len + old_addr - old_end;
}

namespace {

/* The checks every growing path shares: the area at addr, or an error. */
struct vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len, unsigned long new_len,
						unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = vma_lookup(mm, addr);
	pgoff_t pgoff;

	if (!vma)
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EFAULT));

	/* A zero old length makes a second mapping of the same pages, which
	 * only a shared mapping can have. */
	if (!old_len && !(vma->vm_flags & (VM_SHARED | VM_MAYSHARE))) {
		pr_warn_once("%s (%d): attempted to duplicate a private mapping with mremap.  This is not supported.\n",
			     current->comm, task_pid_nr(current));
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EINVAL));
	}
	if ((flags & MREMAP_DONTUNMAP) && (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP)))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EINVAL));
	/* A move never spans areas. */
	if (old_len > vma->vm_end - addr)
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EFAULT));
	if (new_len == old_len)
		return vma;

	pgoff = linear_pgoff(vma, addr);
	if (pgoff + (new_len >> PAGE_SHIFT) < pgoff)
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EINVAL));
	if (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EFAULT));
	if (!mlock_future_ok(mm, vma->vm_flags, new_len - old_len))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EAGAIN));
	if (!may_expand_vm(mm, vma->vm_flags, (new_len - old_len) >> PAGE_SHIFT))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-ENOMEM));
	return vma;
}

unsigned long move_vma(struct vm_area_struct *vma, unsigned long old_addr, unsigned long old_len,
				  unsigned long new_len, unsigned long new_addr, bool *locked, unsigned long flags,
				  struct list_head *uf, struct list_head *uf_unmap)
{
	struct mm_struct *mm = vma->vm_mm;
	const vm_flags_t vm_flags = vma->vm_flags;
	const bool keep_source = flags & MREMAP_DONTUNMAP;
	unsigned long to_account = keep_source ? new_len : new_len - old_len;
	unsigned long moved_len, hiwater_vm;
	bool account_before = false, account_after = false;
	bool need_rmap_locks;
	struct vm_area_struct *new_vma;
	int err = 0;

	(void)uf;
	if (mm->map_count >= sysctl_max_map_count - 3)
		return static_cast<unsigned long>(-ENOMEM);

	if (vma->vm_ops && vma->vm_ops->may_split) {
		if (vma->vm_start != old_addr)
			err = vma->vm_ops->may_split(vma, old_addr);
		if (!err && vma->vm_end != old_addr + old_len)
			err = vma->vm_ops->may_split(vma, old_addr + old_len);
		if (err)
			return static_cast<unsigned long>(err);
	}

	/* A locked source that stays must lose its lock on the moved range
	 * only: give that range an area of its own. */
	if (keep_source && (vm_flags & VM_LOCKED)) {
		VMA_ITERATOR(vmi, mm, old_addr);
		if (vma->vm_start < old_addr) {
			err = split_vma(&vmi, vma, old_addr, 1);
			if (err)
				return static_cast<unsigned long>(err);
		}
		if (vma->vm_end > old_addr + old_len) {
			err = split_vma(&vmi, vma, old_addr + old_len, 0);
			if (err)
				return static_cast<unsigned long>(err);
		}
	}

	if ((vm_flags & VM_ACCOUNT) &&
	    security_vm_enough_memory_mm(mm, static_cast<long>(to_account >> PAGE_SHIFT)))
		return static_cast<unsigned long>(-ENOMEM);

	new_vma = copy_vma(&vma, new_addr, new_len, linear_pgoff(vma, old_addr), &need_rmap_locks, keep_source);
	if (!new_vma) {
		if (vm_flags & VM_ACCOUNT)
			vm_unacct_memory(static_cast<long>(to_account >> PAGE_SHIFT));
		return static_cast<unsigned long>(-ENOMEM);
	}

	moved_len = move_page_tables(vma, old_addr, new_vma, new_addr, old_len, need_rmap_locks);
	if (moved_len < old_len)
		err = -ENOMEM;
	else if (vma->vm_ops && vma->vm_ops->mremap)
		err = vma->vm_ops->mremap(new_vma);

	if (unlikely(err)) {
		/* Put back what moved; the destination is what goes now. */
		move_page_tables(new_vma, new_addr, vma, old_addr, moved_len, true);
		vma = new_vma;
		old_len = new_len;
		old_addr = new_addr;
		new_addr = static_cast<unsigned long>(err);
	}

	/* The commitment moves with the pages: the unmap below must not give
	 * it back, so the pieces around the hole get their mark again after. */
	if ((vm_flags & VM_ACCOUNT) && !keep_source) {
		vm_flags_clear(vma, VM_ACCOUNT);
		account_before = vma->vm_start < old_addr;
		account_after = vma->vm_end > old_addr + old_len;
	}

	hiwater_vm = mm->hiwater_vm;
	vm_stat_account(mm, vma->vm_flags, static_cast<long>(new_len >> PAGE_SHIFT));

	if (unlikely(!err && keep_source)) {
		vm_flags_clear(vma, VM_LOCKED_MASK);
		/* The old range is empty now: it starts afresh. */
		if (new_vma != vma && vma->vm_start == old_addr && vma->vm_end == old_addr + old_len) {
			unlink_anon_vmas(vma);
			if (vma_is_anonymous(vma) && !vma->vm_file)
				vma->vm_pgoff = old_addr >> PAGE_SHIFT;
		}
		return new_addr;
	}

	VMA_ITERATOR(vmi, mm, old_addr);
	if (do_vmi_munmap(&vmi, mm, old_addr, old_len, uf_unmap, false) < 0) {
		/* The old range stays mapped, uncharged: charge it again. */
		if (vm_flags & VM_ACCOUNT)
			vm_acct_memory(static_cast<long>(old_len >> PAGE_SHIFT));
		account_before = account_after = false;
	}

	if (vm_flags & VM_LOCKED) {
		mm->locked_vm += new_len >> PAGE_SHIFT;
		*locked = true;
	}

	mm->hiwater_vm = hiwater_vm;
	if (account_before) {
		struct vm_area_struct *prev;
		find_vma_prev(mm, old_addr, &prev);
		if (prev)
			vm_flags_set(prev, VM_ACCOUNT);
	}
	if (account_after) {
		struct vm_area_struct *next = vma_lookup(mm, old_addr + old_len);
		if (next)
			vm_flags_set(next, VM_ACCOUNT);
	}
	return new_addr;
}

/* The moves whose destination the caller names (fixed) or that leave the
 * source mapped (keep-source). */
unsigned long mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_addr, unsigned long new_len,
			bool *locked, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long map_flags = 0;
	unsigned long ret;

	if (offset_in_page(new_addr))
		return static_cast<unsigned long>(-EINVAL);
	if (new_len > TASK_SIZE || new_addr > TASK_SIZE - new_len)
		return static_cast<unsigned long>(-EINVAL);
	if (addr + old_len > new_addr && new_addr + new_len > addr)
		return static_cast<unsigned long>(-EINVAL);
	/* Room for splitting both the source and the destination in three. */
	if (mm->map_count + 2 >= sysctl_max_map_count - 3)
		return static_cast<unsigned long>(-ENOMEM);

	if (flags & MREMAP_FIXED) {
		int err = do_munmap(mm, new_addr, new_len, nullptr);
		if (err)
			return static_cast<unsigned long>(err);
	}
	if (old_len > new_len) {
		int err = do_munmap(mm, addr + new_len, old_len - new_len, nullptr);
		if (err)
			return static_cast<unsigned long>(err);
		old_len = new_len;
	}

	vma = vma_to_resize(addr, old_len, new_len, flags);
	if (IS_ERR(vma))
		return static_cast<unsigned long>(PTR_ERR(vma));
	/* The source stays, so the destination is all new. */
	if ((flags & MREMAP_DONTUNMAP) && !may_expand_vm(mm, vma->vm_flags, old_len >> PAGE_SHIFT))
		return static_cast<unsigned long>(-ENOMEM);

	if (flags & MREMAP_FIXED)
		map_flags |= MAP_FIXED;
	if (vma->vm_flags & VM_MAYSHARE)
		map_flags |= MAP_SHARED;
	ret = get_unmapped_area(vma->vm_file, new_addr, new_len, linear_pgoff(vma, addr), map_flags);
	if (IS_ERR_VALUE(ret))
		return ret;
	if (!(flags & MREMAP_FIXED))
		new_addr = ret;
	return move_vma(vma, addr, old_len, new_len, new_addr, locked, flags, nullptr, nullptr);
}

} // namespace

extern "C" unsigned long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len,
				    unsigned long flags, unsigned long new_addr)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long ret = static_cast<unsigned long>(-EINVAL);
	bool locked = false;

	if (flags & ~(MREMAP_FIXED | MREMAP_MAYMOVE | MREMAP_DONTUNMAP))
		return ret;
	if ((flags & MREMAP_FIXED) && !(flags & MREMAP_MAYMOVE))
		return ret;
	if ((flags & MREMAP_DONTUNMAP) && (!(flags & MREMAP_MAYMOVE) || old_len != new_len))
		return ret;
	if (offset_in_page(addr))
		return ret;
	old_len = PAGE_ALIGN(old_len);
	new_len = PAGE_ALIGN(new_len);
	if (!new_len)
		return ret;

	if (mmap_write_lock_killable(mm))
		return static_cast<unsigned long>(-EINTR);
	vma = vma_lookup(mm, addr);
	if (!vma) {
		ret = static_cast<unsigned long>(-EFAULT);
		goto out;
	}

	if (flags & (MREMAP_FIXED | MREMAP_DONTUNMAP)) {
		ret = mremap_to(addr, old_len, new_addr, new_len, &locked, flags);
		goto out;
	}

	if (old_len >= new_len) {
		if (old_len == new_len) {
			ret = addr;
			goto out;
		}
		VMA_ITERATOR(vmi, mm, addr + new_len);
		int err = do_vmi_munmap(&vmi, mm, addr + new_len, old_len - new_len, nullptr, true);
		if (err)
			ret = static_cast<unsigned long>(err);
		else {
			/* the unmap released the lock */
			__release(&mm->mmap_lock);
			return addr;
		}
		goto out;
	}

	vma = vma_to_resize(addr, old_len, new_len, flags);
	if (IS_ERR(vma)) {
		ret = static_cast<unsigned long>(PTR_ERR(vma));
		goto out;
	}

	/* The range reaches the end of its area: try to grow where it is. */
	if (old_len == vma->vm_end - addr && vma_expandable(vma, new_len - old_len)) {
		const long pages = static_cast<long>((new_len - old_len) >> PAGE_SHIFT);
		const unsigned long ext_start = vma->vm_end, ext_end = addr + new_len;
		long charged = 0;

		if (vma->vm_flags & VM_ACCOUNT) {
			if (security_vm_enough_memory_mm(mm, pages)) {
				ret = static_cast<unsigned long>(-ENOMEM);
				goto out;
			}
			charged = pages;
		}
		VMA_ITERATOR(vmi, mm, ext_start);
		vma = vma_merge(&vmi, mm, vma, ext_start, ext_end, vma->vm_flags, vma->anon_vma, vma->vm_file,
				linear_pgoff(vma, ext_start), nullptr, vma->vm_userfaultfd_ctx, nullptr);
		if (!vma) {
			vm_unacct_memory(charged);
			ret = static_cast<unsigned long>(-ENOMEM);
			goto out;
		}
		vm_stat_account(mm, vma->vm_flags, pages);
		if (vma->vm_flags & VM_LOCKED) {
			mm->locked_vm += static_cast<unsigned long>(pages);
			locked = true;
		}
		ret = addr;
		goto out;
	}

	ret = static_cast<unsigned long>(-ENOMEM);
	if (flags & MREMAP_MAYMOVE) {
		unsigned long map_flags = (vma->vm_flags & VM_MAYSHARE) ? MAP_SHARED : 0;

		new_addr = get_unmapped_area(vma->vm_file, 0, new_len, linear_pgoff(vma, addr), map_flags);
		if (IS_ERR_VALUE(new_addr)) {
			ret = new_addr;
			goto out;
		}
		ret = move_vma(vma, addr, old_len, new_len, new_addr, &locked, flags, nullptr, nullptr);
	}
out:
	if (IS_ERR_VALUE(ret))
		locked = false;
	mmap_write_unlock(mm);
	/* A locked mapping that grew has its new pages faulted in now. */
	if (locked && new_len > old_len)
		mm_populate(ret + old_len, new_len - old_len);
	return ret;
}
