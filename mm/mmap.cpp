/*
 * Address spaces: the mapped areas of an mm_struct, kept in its maple tree
 * keyed by address range; their lookups, linking, reshaping (merge, expand,
 * shrink, split), the mapping and unmapping calls, the heap, stack growth
 * and teardown.
 */
#define pr_fmt(fmt) "mmap: " fmt

#include <asm/processor.h>
#include <uapi/vorix/mman.h>
#include <vorix/bitops.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/file.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmzone.h>
#include <vorix/moduleparam.h>
#include <vorix/mutex.h>
#include <vorix/pagemap.h>
#include <vorix/percpu_counter.h>
#include <vorix/pfn.h>
#include <vorix/printk.h>
#include <vorix/rmap.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>
#include <vorix/sched.h>
#include <vorix/capability.h>
#include <vorix/sched/signal.h>
#include <asm/tlb.h>
#include <vorix/swap.h>
#include <uapi/vorix/resource.h>
#include <vorix/vmstat.h>
#include "vma.h"

/* No hooks: the table of a new record and of one whose close has run. */
constinit const struct vm_operations_struct vma_dummy_vm_ops = {};

constinit int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;

/* 256 pages. */
constinit unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

/* The reserves held back under the strict overcommit policy, in KiB; both
 * are recomputed from free memory at start-up. */
constinit unsigned long sysctl_user_reserve_kbytes = 1UL << 17;
constinit unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;

/* Random page bits of the mmap base ("mmap_rnd_bits"). */
constinit const int mmap_rnd_bits_min = 8;
constinit const int mmap_rnd_bits_max = 15;
static_assert(mmap_rnd_bits_min <= mmap_rnd_bits_max);
constinit int mmap_rnd_bits = 8;

extern "C" struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	unsigned long index = addr;

	mmap_assert_locked(mm);
	return static_cast<struct vm_area_struct *>(mt_find(&mm->mm_mt, &index, ULONG_MAX));
}

extern "C" struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr,
							 unsigned long end_addr)
{
	unsigned long index = start_addr;

	mmap_assert_locked(mm);
	return static_cast<struct vm_area_struct *>(mt_find(&mm->mm_mt, &index, end_addr - 1));
}

extern "C" struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr,
						struct vm_area_struct **pprev)
{
	struct vm_area_struct *vma;
	VMA_ITERATOR(vmi, mm, addr);

	vma = static_cast<struct vm_area_struct *>(mas_walk(&vmi.mas));
	*pprev = vma_prev(&vmi);
	if (!vma)
		vma = vma_next(&vmi);
	return vma;
}

/* ---- The free-range search ---- */

namespace {

unsigned long unmapped_area(struct vm_unmapped_area_info *info)
{
	unsigned long length, gap;
	unsigned long low_limit;
	struct vm_area_struct *tmp;
	MA_STATE(mas, &current->mm->mm_mt, 0, 0);

	/* Room for the alignment too. */
	length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;

	low_limit = info->low_limit;
	if (low_limit < mmap_min_addr)
		low_limit = mmap_min_addr;

retry:
	if (mas_empty_area(&mas, low_limit, info->high_limit - 1, length))
		return -ENOMEM;

	gap = mas.index;
	gap += (info->align_offset - gap) & info->align_mask;
	tmp = static_cast<struct vm_area_struct *>(mas_next(&mas, ULONG_MAX));
	if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
		/* The stack above keeps its guard gap free. */
		if (vm_start_gap(tmp) < gap + length - 1) {
			low_limit = tmp->vm_end;
			mas_reset(&mas);
			goto retry;
		}
	} else {
		tmp = static_cast<struct vm_area_struct *>(mas_prev(&mas, 0));
		if (tmp && vm_end_gap(tmp) > gap) {
			low_limit = tmp->vm_end;
			mas_reset(&mas);
			goto retry;
		}
	}
	return gap;
}

unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info)
{
	unsigned long length, gap, gap_end;
	unsigned long low_limit, high_limit;
	struct vm_area_struct *tmp;
	MA_STATE(mas, &current->mm->mm_mt, 0, 0);

	length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;

	low_limit = info->low_limit;
	if (low_limit < mmap_min_addr)
		low_limit = mmap_min_addr;
	high_limit = info->high_limit;

retry:
	if (mas_empty_area_rev(&mas, low_limit, high_limit - 1, length))
		return -ENOMEM;

	gap = mas.last + 1 - info->length;
	gap -= (gap - info->align_offset) & info->align_mask;
	gap_end = mas.last;
	tmp = static_cast<struct vm_area_struct *>(mas_next(&mas, ULONG_MAX));
	if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
		if (vm_start_gap(tmp) <= gap_end) {
			high_limit = vm_start_gap(tmp);
			mas_reset(&mas);
			goto retry;
		}
	} else {
		tmp = static_cast<struct vm_area_struct *>(mas_prev(&mas, 0));
		if (tmp && vm_end_gap(tmp) > gap) {
			high_limit = tmp->vm_start;
			mas_reset(&mas);
			goto retry;
		}
	}
	return gap;
}

} // namespace

extern "C" unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	unsigned long addr;

	if (info->flags & VM_UNMAPPED_AREA_TOPDOWN)
		addr = unmapped_area_topdown(info);
	else
		addr = unmapped_area(info);
	/* CALL SITE: trace_vm_unmapped_area(addr, info) once the tracing core
	 * exists. */
	return addr;
}

namespace {

/* A hint is used when it fits below the task size, at or above
 * mmap_min_addr, and between the previous area's end and the next one's
 * guard start. */
bool hint_fits(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	struct vm_area_struct *vma, *prev;

	if (TASK_SIZE - len < addr || addr < mmap_min_addr)
		return false;
	vma = find_vma_prev(mm, addr, &prev);
	return (!vma || addr + len <= vm_start_gap(vma)) && (!prev || addr >= vm_end_gap(prev));
}

} // namespace

extern "C" unsigned long generic_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
						   unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	if (len > TASK_SIZE - mmap_min_addr)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}

	info.flags = 0;
	info.length = len;
	info.low_limit = mm->mmap_base;
	info.high_limit = TASK_SIZE;
	return vm_unmapped_area(&info);
}

extern "C" unsigned long generic_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
							   unsigned long len, unsigned long pgoff,
							   unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	if (len > TASK_SIZE - mmap_min_addr)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}

	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = PAGE_SIZE;
	info.high_limit = mm->mmap_base;
	addr = vm_unmapped_area(&info);

	/* No room below the base: search the rest bottom-up, from a third of
	 * the user range. */
	if (offset_in_page(addr)) {
		info.flags = 0;
		info.low_limit = PAGE_ALIGN(TASK_SIZE / 3);
		info.high_limit = TASK_SIZE;
		addr = vm_unmapped_area(&info);
	}
	return addr;
}

/* ---- Linking areas ---- */

namespace {

/* The area's node in its file's tree, and a writable mapping counted. */
void __vma_link_file(struct vm_area_struct *vma, struct address_space *mapping)
	REQUIRES(&mapping->i_mmap_rwsem)
{
	if (vma_is_shared_maywrite(vma))
		mapping_allow_writable(mapping);
	vma_interval_tree_insert(vma, &mapping->i_mmap);
}

/* Moves each chain of the area out of its anon_vma tree, before the
 * area's key changes, and back after. */
void anon_vma_interval_tree_pre_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

void anon_vma_interval_tree_post_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

} // namespace

extern "C" void __remove_shared_vm_struct(struct vm_area_struct *vma, struct address_space *mapping)
{
	if (vma_is_shared_maywrite(vma))
		mapping_unmap_writable(mapping);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
}

extern "C" void unlink_file_vma(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;

	if (file) {
		struct address_space *mapping = file->f_mapping;

		i_mmap_lock_write(mapping);
		__remove_shared_vm_struct(vma, mapping);
		i_mmap_unlock_write(mapping);
	}
}

extern "C" int vma_link(struct mm_struct *mm, struct vm_area_struct *vma)
{
	VMA_ITERATOR(vmi, mm, 0);

	vma_iter_config(&vmi, vma->vm_start, vma->vm_end);
	if (vma_iter_prealloc(&vmi, vma))
		return -ENOMEM;
	vma_iter_store(&vmi, vma);

	if (vma->vm_file) {
		struct address_space *mapping = vma->vm_file->f_mapping;

		i_mmap_lock_write(mapping);
		__vma_link_file(vma, mapping);
		i_mmap_unlock_write(mapping);
	}
	mm->map_count++;
	return 0;
}

extern "C" int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	unsigned long charged = vma_pages(vma);

	if (find_vma_intersection(mm, vma->vm_start, vma->vm_end))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, static_cast<long>(charged)))
		return -ENOMEM;

	/* Anonymous memory keeps the offset arithmetic of files: its offset is
	 * its start page, so that merges and splits line up. */
	if (vma_is_anonymous(vma)) {
		BUG_ON(vma->anon_vma);
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}

	if (vma_link(mm, vma)) {
		if (vma->vm_flags & VM_ACCOUNT)
			vm_unacct_memory(static_cast<long>(charged));
		return -ENOMEM;
	}
	return 0;
}

/* ---- The two-phase update ---- */

void init_multi_vma_prep(struct vma_prepare *vp, struct vm_area_struct *vma, struct vm_area_struct *next,
			 struct vm_area_struct *remove, struct vm_area_struct *remove2)
{
	*vp = {};
	vp->vma = vma;
	vp->anon_vma = vma->anon_vma;
	vp->remove = remove;
	vp->remove2 = remove2;
	vp->adj_next = next;
	if (!vp->anon_vma && next)
		vp->anon_vma = next->anon_vma;
	vp->file = vma->vm_file;
	if (vp->file)
		vp->mapping = vma->vm_file->f_mapping;
}

void init_vma_prep(struct vma_prepare *vp, struct vm_area_struct *vma)
{
	init_multi_vma_prep(vp, vma, nullptr, nullptr, nullptr);
}

/* The locks taken here are released by vma_complete. Which ones depends
 * on the record, so the analysis does not follow them from one to the
 * other: they leave its sight here and come back there. */
void vma_prepare(struct vma_prepare *vp)
{
	if (vp->file) {
		i_mmap_lock_write(vp->mapping);
		/* A split's new half joins the file's tree now. */
		if (vp->insert && vp->insert->vm_file) {
			/* The same file as the area's, so the same mapping. */
			lockdep_assert_held(&vp->insert->vm_file->f_mapping->i_mmap_rwsem);
			__vma_link_file(vp->insert, vp->insert->vm_file->f_mapping);
		}
		__release(&vp->mapping->i_mmap_rwsem);
	}

	if (vp->anon_vma) {
		anon_vma_lock_write(vp->anon_vma);
		__release(&vp->anon_vma->root->rwsem);
		anon_vma_interval_tree_pre_update_vma(vp->vma);
		if (vp->adj_next)
			anon_vma_interval_tree_pre_update_vma(vp->adj_next);
	}

	if (vp->file) {
		vma_interval_tree_remove(vp->vma, &vp->mapping->i_mmap);
		if (vp->adj_next)
			vma_interval_tree_remove(vp->adj_next, &vp->mapping->i_mmap);
	}
}

void vma_complete(struct vma_prepare *vp, struct vma_iterator *vmi, struct mm_struct *mm)
{
	if (vp->file) {
		if (vp->adj_next)
			vma_interval_tree_insert(vp->adj_next, &vp->mapping->i_mmap);
		vma_interval_tree_insert(vp->vma, &vp->mapping->i_mmap);
	}

	if (vp->remove && vp->file) {
		__remove_shared_vm_struct(vp->remove, vp->mapping);
		if (vp->remove2)
			__remove_shared_vm_struct(vp->remove2, vp->mapping);
	} else if (vp->insert) {
		/* A split: the new half is stored and counted. */
		vma_iter_store(vmi, vp->insert);
		mm->map_count++;
	}

	if (vp->anon_vma) {
		anon_vma_interval_tree_post_update_vma(vp->vma);
		if (vp->adj_next)
			anon_vma_interval_tree_post_update_vma(vp->adj_next);
		lockdep_assert_held(&vp->anon_vma->root->rwsem);
		anon_vma_unlock_write(vp->anon_vma);
	}

	if (vp->file) {
		lockdep_assert_held(&vp->mapping->i_mmap_rwsem);
		i_mmap_unlock_write(vp->mapping);
	}

	for (struct vm_area_struct *remove = vp->remove; remove;) {
		/* The removed area mapped the same file as vma. */
		if (vp->file)
			vma_fput(vp->vma);
		if (remove->anon_vma)
			unlink_anon_vmas(remove);
		mm->map_count--;
		if (!vp->remove2)
			WARN_ON_ONCE(vp->vma->vm_end < remove->vm_end);
		vm_area_free(remove);
		remove = vp->remove2;
		vp->remove2 = nullptr;
	}
}

/* ---- Page protections ---- */

extern "C" pgprot_t vm_pgprot_modify(pgprot_t oldprot, unsigned long vm_flags)
{
	pgprot_t prot = vm_get_page_prot(vm_flags);
	unsigned long cache = oldprot & _CACHE_MASK;

	/* The cache attribute the area was given is kept. */
	if (cache == _CACHE_UNCACHED)
		prot = (prot & ~_CACHE_MASK) | _CACHE_UNCACHED;
	else if (cache == boot_cpu_data.writecombine)
		prot = (prot & ~_CACHE_MASK) | boot_cpu_data.writecombine;
	return prot;
}

namespace {

/* Steps shared by the two write-notification tests; with check_prot,
 * protections the open routine set and recomputation would lose stop it. */
bool wants_write_tracking(struct vm_area_struct *vma, pgprot_t vm_page_prot, bool check_prot)
{
	vm_flags_t vm_flags = vma->vm_flags;
	const struct vm_operations_struct *vm_ops = vma->vm_ops;

	if ((vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return false;
	if (vm_ops && (vm_ops->page_mkwrite || vm_ops->pfn_mkwrite))
		return true;
	if (check_prot && vm_pgprot_modify(vm_page_prot, vm_flags) != vm_page_prot)
		return false;
	if (vm_flags & VM_PFNMAP)
		return false;
	return vma->vm_file && mapping_can_writeback(vma->vm_file->f_mapping);
}

} // namespace

extern "C" bool vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot)
{
	return wants_write_tracking(vma, vm_page_prot, true);
}

extern "C" bool vma_needs_dirty_tracking(struct vm_area_struct *vma)
{
	return wants_write_tracking(vma, 0, false);
}

extern "C" void vma_set_page_prot(struct vm_area_struct *vma)
{
	unsigned long vm_flags = vma->vm_flags;
	pgprot_t vm_page_prot = vm_pgprot_modify(vma->vm_page_prot, vm_flags);

	/* Shared pages that must see their first write map read-only. */
	if (vma_wants_writenotify(vma, vm_page_prot)) {
		vm_flags &= ~VM_SHARED;
		vm_page_prot = vm_pgprot_modify(vm_page_prot, vm_flags);
	}
	WRITE_ONCE(vma->vm_page_prot, vm_page_prot);
}

/* ---- Special mappings ---- */

namespace {

vm_fault_t special_mapping_fault(struct vm_fault *vmf);

void special_mapping_close(struct vm_area_struct *) {}

const char *special_mapping_name(struct vm_area_struct *vma)
{
	return static_cast<const struct vm_special_mapping *>(vma->vm_private_data)->name;
}

int special_mapping_mremap(struct vm_area_struct *new_vma)
{
	auto *sm = static_cast<const struct vm_special_mapping *>(new_vma->vm_private_data);

	if (WARN_ON_ONCE(current->mm != new_vma->vm_mm))
		return -EFAULT;
	if (sm->mremap)
		return sm->mremap(sm, new_vma);
	return 0;
}

/* Never split: the descriptor describes the whole area. */
int special_mapping_split(struct vm_area_struct *, unsigned long)
{
	return -EINVAL;
}

const struct vm_operations_struct special_mapping_vmops = {
	.close = special_mapping_close,
	.may_split = special_mapping_split,
	.mremap = special_mapping_mremap,
	.fault = special_mapping_fault,
	.name = special_mapping_name,
};

const struct vm_operations_struct legacy_special_mapping_vmops = {
	.close = special_mapping_close,
	.fault = special_mapping_fault,
};

vm_fault_t special_mapping_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	pgoff_t pgoff;
	struct page **pages;

	if (vma->vm_ops == &legacy_special_mapping_vmops) {
		pages = static_cast<struct page **>(vma->vm_private_data);
	} else {
		auto *sm = static_cast<const struct vm_special_mapping *>(vma->vm_private_data);

		if (sm->fault)
			return sm->fault(sm, vmf->vma, vmf);
		pages = sm->pages;
	}

	/* A descriptor without pages (and no fault operation) has none to give. */
	if (!pages)
		return VM_FAULT_SIGBUS;
	for (pgoff = vmf->pgoff; pgoff && *pages; ++pages)
		pgoff--;

	if (*pages) {
		struct page *page = *pages;

		get_page(page);
		vmf->page = page;
		return 0;
	}
	return VM_FAULT_SIGBUS;
}

struct vm_area_struct *__install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						 unsigned long vm_flags, void *priv,
						 const struct vm_operations_struct *ops)
{
	int ret;
	struct vm_area_struct *vma = vm_area_alloc(mm);

	if (unlikely(!vma))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-ENOMEM));

	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vm_flags_init(vma, (vm_flags | mm->def_flags | VM_DONTEXPAND) & ~VM_LOCKED_MASK);
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	vma->vm_private_data = priv;

	ret = insert_vm_struct(mm, vma);
	if (ret) {
		vm_area_free(vma);
		return static_cast<struct vm_area_struct *>(ERR_PTR(ret));
	}
	vm_stat_account(mm, vma->vm_flags, static_cast<long>(len >> PAGE_SHIFT));
	return vma;
}

} // namespace

extern "C" bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm)
{
	return vma->vm_private_data == sm &&
	       (vma->vm_ops == &special_mapping_vmops || vma->vm_ops == &legacy_special_mapping_vmops);
}

extern "C" struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
							   unsigned long len, unsigned long vm_flags,
							   const struct vm_special_mapping *spec)
{
	return __install_special_mapping(mm, addr, len, vm_flags, const_cast<struct vm_special_mapping *>(spec),
					 &special_mapping_vmops);
}

extern "C" int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
				       unsigned long vm_flags, struct page **pages)
{
	struct vm_area_struct *vma =
		__install_special_mapping(mm, addr, len, vm_flags, pages, &legacy_special_mapping_vmops);

	return IS_ERR(vma) ? static_cast<int>(PTR_ERR(vma)) : 0;
}

/* ---- Taking every lock of an address space ---- */

namespace {

constinit DEFINE_MUTEX(mm_all_locks_mutex);

/* A root shared by several areas is locked once: bit 0 of its tree root
 * pointer marks it. Which locks are held is written in those marks, not
 * in anything the analysis sees: they leave its sight when taken and come
 * back when dropped. */
void vm_lock_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;
	unsigned long *mark = reinterpret_cast<unsigned long *>(&root->rb_root.rb_root.rb_node);

	if (!(READ_ONCE(*mark) & 1)) {
		down_write_nested(&root->rwsem, 0);
		__release(&root->rwsem);
		WRITE_ONCE(*mark, READ_ONCE(*mark) | 1);
	}
}

void vm_lock_mapping(struct address_space *mapping)
{
	if (!test_bit(AS_MM_ALL_LOCKS, &mapping->flags)) {
		down_write_nested(&mapping->i_mmap_rwsem, 0);
		__release(&mapping->i_mmap_rwsem);
		set_bit(AS_MM_ALL_LOCKS, &mapping->flags);
	}
}

void vm_unlock_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;
	unsigned long *mark = reinterpret_cast<unsigned long *>(&root->rb_root.rb_root.rb_node);

	if (READ_ONCE(*mark) & 1) {
		WRITE_ONCE(*mark, READ_ONCE(*mark) & ~1UL);
		lockdep_assert_held(&root->rwsem);
		up_write(&root->rwsem);
	}
}

void vm_unlock_mapping(struct address_space *mapping)
{
	if (test_bit(AS_MM_ALL_LOCKS, &mapping->flags)) {
		lockdep_assert_held(&mapping->i_mmap_rwsem);
		up_write(&mapping->i_mmap_rwsem);
		clear_bit(AS_MM_ALL_LOCKS, &mapping->flags);
	}
}

} // namespace

extern "C" int mm_take_all_locks(struct mm_struct *mm) TRY_ACQUIRE(0, &mm_all_locks_mutex)
{
	struct vm_area_struct *vma;
	struct anon_vma_chain *avc;
	VMA_ITERATOR(vmi, mm, 0);

	mmap_assert_write_locked(mm);
	mutex_lock(&mm_all_locks_mutex);

	/* A first pass only checks for signals. */
	for_each_vma(vmi, vma) {
		if (signal_pending(current))
			goto out_unlock;
	}

	vma_iter_init(&vmi, mm, 0);
	for_each_vma(vmi, vma) {
		if (signal_pending(current))
			goto out_unlock;
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_lock_mapping(vma->vm_file->f_mapping);
	}

	vma_iter_init(&vmi, mm, 0);
	for_each_vma(vmi, vma) {
		if (signal_pending(current))
			goto out_unlock;
		if (vma->anon_vma)
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_lock_anon_vma(avc->anon_vma);
	}
	return 0;

out_unlock:
	mm_drop_all_locks(mm);
	return -EINTR;
}

extern "C" void mm_drop_all_locks(struct mm_struct *mm) RELEASE(&mm_all_locks_mutex)
{
	struct vm_area_struct *vma;
	struct anon_vma_chain *avc;
	VMA_ITERATOR(vmi, mm, 0);

	mmap_assert_write_locked(mm);
	for_each_vma(vmi, vma) {
		if (vma->anon_vma)
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_unlock_anon_vma(avc->anon_vma);
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_unlock_mapping(vma->vm_file->f_mapping);
	}
	mutex_unlock(&mm_all_locks_mutex);
}

/* ---- Merging and splitting ---- */

namespace {

/* Equal flags, the same file, and (unless it may go) no close hook. */
bool is_mergeable_vma(struct vm_area_struct *vma, struct file *file, unsigned long vm_flags, bool may_remove_vma)
{
	if (vma->vm_flags != vm_flags)
		return false;
	if (vma->vm_file != file)
		return false;
	if (may_remove_vma && vma->vm_ops && vma->vm_ops->close)
		return false;
	return true;
}

/* Either root is still to come, when vma (if given) has a single chain
 * link; else the roots must be the same. */
bool is_mergeable_anon_vma(struct anon_vma *anon_vma1, struct anon_vma *anon_vma2, struct vm_area_struct *vma)
{
	if ((!anon_vma1 || !anon_vma2) && (!vma || list_is_singular(&vma->anon_vma_chain)))
		return true;
	return anon_vma1 == anon_vma2;
}

/* dst takes over src's pages: it adopts src's root and chains. */
int dup_anon_vma(struct vm_area_struct *dst, struct vm_area_struct *src, struct vm_area_struct **dup)
{
	if (src->anon_vma && !dst->anon_vma) {
		dst->anon_vma = src->anon_vma;
		int ret = anon_vma_clone(dst, src);
		if (ret) {
			dst->anon_vma = nullptr;
			return ret;
		}
		*dup = dst;
	}
	return 0;
}

} // namespace

bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			  struct file *file, pgoff_t vm_pgoff)
{
	return is_mergeable_vma(vma, file, vm_flags, true) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff == vm_pgoff;
}

bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			 struct file *file, pgoff_t vm_pgoff)
{
	/* prev is never the removed side: its close hook does not matter. */
	return is_mergeable_vma(vma, file, vm_flags, false) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) &&
	       vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

extern "C" struct vm_area_struct *vma_merge(struct vma_iterator *vmi, struct mm_struct *mm,
					    struct vm_area_struct *prev, unsigned long addr, unsigned long end,
					    unsigned long vm_flags, struct anon_vma *anon_vma, struct file *file,
					    pgoff_t pgoff, struct mempolicy *policy,
					    struct vm_userfaultfd_ctx vm_userfaultfd_ctx, struct anon_vma_name *anon_name)
{
	struct vm_area_struct *curr, *next, *res;
	struct vm_area_struct *vma, *adjust, *remove, *remove2;
	struct vm_area_struct *anon_dup = nullptr;
	struct vma_prepare vp;
	pgoff_t vma_pgoff = 0;
	int err = 0;
	bool merge_prev = false;
	bool merge_next = false;
	bool vma_expanded = false;
	unsigned long vma_start = addr;
	unsigned long vma_end = end;
	pgoff_t pglen = (end - addr) >> PAGE_SHIFT;
	long adj_start = 0;

	(void)policy;
	(void)vm_userfaultfd_ctx;
	(void)anon_name;

	if (vm_flags & VM_SPECIAL)
		return nullptr;

	/* An existing area covered by the range: cases 5 to 8. */
	curr = find_vma_intersection(mm, prev ? prev->vm_end : 0, end);

	if (!curr || end == curr->vm_end) /* cases 1-4, or 6-8 ending at end */
		next = vma_lookup(mm, end);
	else
		next = nullptr; /* case 5 */

	if (prev) {
		vma_start = prev->vm_start;
		vma_pgoff = prev->vm_pgoff;
		if (addr == prev->vm_end && can_vma_merge_after(prev, vm_flags, anon_vma, file, pgoff)) {
			merge_prev = true;
			vma_prev(vmi);
		}
	}

	if (next && can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen))
		merge_next = true;

	WARN_ON_ONCE(prev && addr <= prev->vm_start);
	WARN_ON_ONCE(curr && (addr != curr->vm_start || end > curr->vm_end));
	WARN_ON_ONCE(addr >= end);

	if (!merge_prev && !merge_next)
		return nullptr;

	res = vma = prev;
	remove = remove2 = adjust = nullptr;

	if (merge_prev && merge_next && is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr)) {
		remove = next; /* case 1 */
		vma_end = next->vm_end;
		err = dup_anon_vma(prev, next, &anon_dup);
		if (curr) { /* case 6 */
			remove = curr;
			remove2 = next;
			/* Only one of the two can give prev a root. */
			if (!next->anon_vma)
				err = dup_anon_vma(prev, curr, &anon_dup);
		}
	} else if (merge_prev) { /* case 2 */
		if (curr) {
			if (end == curr->vm_end) { /* case 7 */
				/* curr goes: its close hook refuses it. */
				if (curr->vm_ops && curr->vm_ops->close)
					err = -EINVAL;
				remove = curr;
			} else { /* case 5 */
				adjust = curr;
				adj_start = static_cast<long>(end - curr->vm_start);
			}
			if (!err)
				err = dup_anon_vma(prev, curr, &anon_dup);
		}
	} else { /* merge_next */
		res = next;
		if (prev && addr < prev->vm_end) { /* case 4 */
			vma_end = addr;
			adjust = next;
			adj_start = -static_cast<long>(prev->vm_end - addr);
			err = dup_anon_vma(next, prev, &anon_dup);
		} else {
			/* Cases 3 and 8: prev may be absent. */
			vma = next; /* case 3 */
			vma_start = addr;
			vma_end = next->vm_end;
			vma_pgoff = next->vm_pgoff - pglen;
			if (curr) { /* case 8 */
				vma_pgoff = curr->vm_pgoff;
				remove = curr;
				err = dup_anon_vma(next, curr, &anon_dup);
			}
		}
	}

	if (err)
		goto anon_vma_fail;

	if (vma_start < vma->vm_start || vma_end > vma->vm_end)
		vma_expanded = true;

	if (vma_expanded)
		vma_iter_config(vmi, vma_start, vma_end);
	else
		vma_iter_config(vmi, static_cast<unsigned long>(static_cast<long>(adjust->vm_start) + adj_start),
				adjust->vm_end);

	if (vma_iter_prealloc(vmi, vma))
		goto prealloc_fail;

	init_multi_vma_prep(&vp, vma, adjust, remove, remove2);
	WARN_ON_ONCE(vp.anon_vma && adjust && adjust->anon_vma && vp.anon_vma != adjust->anon_vma);

	vma_prepare(&vp);
	vma->vm_start = vma_start;
	vma->vm_end = vma_end;
	vma->vm_pgoff = vma_pgoff;

	if (vma_expanded)
		vma_iter_store(vmi, vma);

	if (adj_start) {
		adjust->vm_start = static_cast<unsigned long>(static_cast<long>(adjust->vm_start) + adj_start);
		adjust->vm_pgoff = static_cast<pgoff_t>(static_cast<long>(adjust->vm_pgoff) + (adj_start >> PAGE_SHIFT));
		if (adj_start < 0) {
			WARN_ON(vma_expanded);
			vma_iter_store(vmi, next);
		}
	}

	vma_complete(&vp, vmi, mm);
	return res;

prealloc_fail:
	if (anon_dup)
		unlink_anon_vmas(anon_dup);

anon_vma_fail:
	vma_iter_set(vmi, addr);
	vma_iter_load(vmi);
	return nullptr;
}

extern "C" int vma_expand(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long start,
			  unsigned long end, pgoff_t pgoff, struct vm_area_struct *next)
{
	struct vm_area_struct *anon_dup = nullptr;
	bool remove_next = false;
	struct vma_prepare vp;

	if (next && vma != next && end == next->vm_end) {
		remove_next = true;
		int ret = dup_anon_vma(vma, next, &anon_dup);
		if (ret)
			return ret;
	}

	init_multi_vma_prep(&vp, vma, nullptr, remove_next ? next : nullptr, nullptr);
	/* Not merging but overwriting part of next is not handled. */
	WARN_ON_ONCE(next && !vp.remove && next != vma && end > next->vm_start);
	/* Only expansion. */
	WARN_ON_ONCE(vma->vm_start < start || vma->vm_end > end);

	vma_iter_config(vmi, start, end);
	if (vma_iter_prealloc(vmi, vma)) {
		if (anon_dup)
			unlink_anon_vmas(anon_dup);
		return -ENOMEM;
	}

	vma_prepare(&vp);
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
	vma_iter_store(vmi, vma);
	vma_complete(&vp, vmi, vma->vm_mm);
	return 0;
}

extern "C" int vma_shrink(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long start,
			  unsigned long end, pgoff_t pgoff)
{
	struct vma_prepare vp;

	WARN_ON((vma->vm_start != start) && (vma->vm_end != end));

	if (vma->vm_start < start)
		vma_iter_config(vmi, vma->vm_start, start);
	else
		vma_iter_config(vmi, end, vma->vm_end);

	if (vma_iter_prealloc(vmi, nullptr))
		return -ENOMEM;

	init_vma_prep(&vp, vma);
	vma_prepare(&vp);
	vma_iter_clear(vmi);
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
	vma_complete(&vp, vmi, vma->vm_mm);
	return 0;
}

extern "C" int __split_vma(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long addr,
			   int new_below)
{
	struct vma_prepare vp;
	struct vm_area_struct *newv;
	int err;

	WARN_ON(vma->vm_start >= addr);
	WARN_ON(vma->vm_end <= addr);

	if (vma->vm_ops && vma->vm_ops->may_split) {
		err = vma->vm_ops->may_split(vma, addr);
		if (err)
			return err;
	}

	newv = vm_area_dup(vma);
	if (!newv)
		return -ENOMEM;

	if (new_below) {
		newv->vm_end = addr;
	} else {
		newv->vm_start = addr;
		newv->vm_pgoff += ((addr - vma->vm_start) >> PAGE_SHIFT);
	}

	vma_iter_config(vmi, newv->vm_start, newv->vm_end);
	if (vma_iter_prealloc(vmi, newv)) {
		vm_area_free(newv);
		return -ENOMEM;
	}

	err = anon_vma_clone(newv, vma);
	if (err) {
		vma_iter_free(vmi);
		vm_area_free(newv);
		return err;
	}

	if (newv->vm_file)
		vma_get_file(newv);
	if (newv->vm_ops && newv->vm_ops->open)
		newv->vm_ops->open(newv);

	init_vma_prep(&vp, vma);
	vp.insert = newv;
	vma_prepare(&vp);

	if (new_below) {
		vma->vm_start = addr;
		vma->vm_pgoff += (addr - newv->vm_start) >> PAGE_SHIFT;
	} else {
		vma->vm_end = addr;
	}

	/* vma_complete stores the new half. */
	vma_complete(&vp, vmi, vma->vm_mm);

	/* Point at the upper part. */
	if (new_below)
		vma_next(vmi);
	return 0;
}

extern "C" int split_vma(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (vma->vm_mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(vmi, vma, addr, new_below);
}

extern "C" struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
					   pgoff_t pgoff, bool *need_rmap_locks, bool keep_source)
{
	struct vm_area_struct *vma = *vmap;
	unsigned long vma_start = vma->vm_start;
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *new_vma, *prev;
	bool faulted_in_anon_vma = true;
	VMA_ITERATOR(vmi, mm, addr);

	/* An area never faulted moves its offset with it. */
	if (unlikely(vma_is_anonymous(vma) && !vma->anon_vma)) {
		pgoff = addr >> PAGE_SHIFT;
		faulted_in_anon_vma = false;
	}

	new_vma = find_vma_prev(mm, addr, &prev);
	if (new_vma && new_vma->vm_start < addr + len)
		return nullptr; /* the destination must be free */

	/* Kept beside itself, an untouched source would merge with its copy. */
	if (!faulted_in_anon_vma && keep_source && (addr == vma->vm_end || addr + len == vma->vm_start))
		goto new_area;

	new_vma = vma_merge(&vmi, mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma, vma->vm_file,
			    pgoff, nullptr, vma->vm_userfaultfd_ctx, nullptr);
	if (new_vma) {
		/* Merged with its own destination: the source is the merged area. */
		if (unlikely(vma_start >= new_vma->vm_start && vma_start < new_vma->vm_end)) {
			WARN_ON_ONCE(faulted_in_anon_vma);
			*vmap = vma = new_vma;
		}
		*need_rmap_locks = (new_vma->vm_pgoff <= vma->vm_pgoff);
		return new_vma;
	}

new_area:
	new_vma = vm_area_dup(vma);
	if (!new_vma)
		return nullptr;
	new_vma->vm_start = addr;
	new_vma->vm_end = addr + len;
	new_vma->vm_pgoff = pgoff;
	if (anon_vma_clone(new_vma, vma))
		goto out_free_vma;
	if (new_vma->vm_file)
		vma_get_file(new_vma);
	if (new_vma->vm_ops && new_vma->vm_ops->open)
		new_vma->vm_ops->open(new_vma);
	if (vma_link(mm, new_vma))
		goto out_vma_link;
	*need_rmap_locks = false;
	return new_vma;

out_vma_link:
	if (new_vma->vm_ops && new_vma->vm_ops->close)
		new_vma->vm_ops->close(new_vma);
	new_vma->vm_ops = &vma_dummy_vm_ops;
	if (new_vma->vm_file)
		vma_fput(new_vma);
	unlink_anon_vmas(new_vma);
out_free_vma:
	vm_area_free(new_vma);
	return nullptr;
}

namespace {

/* a ends where b starts, with the same file, offsets in line, and flags
 * that differ at most in access. */
bool anon_vma_compatible(struct vm_area_struct *a, struct vm_area_struct *b)
{
	return a->vm_end == b->vm_start && a->vm_file == b->vm_file &&
	       !((a->vm_flags ^ b->vm_flags) & ~VM_ACCESS_FLAGS) &&
	       b->vm_pgoff == a->vm_pgoff + ((b->vm_start - a->vm_start) >> PAGE_SHIFT);
}

/* old's root, when a and b may share and old has a single chain link. */
struct anon_vma *reusable_anon_vma(struct vm_area_struct *old, struct vm_area_struct *a, struct vm_area_struct *b)
{
	if (anon_vma_compatible(a, b)) {
		struct anon_vma *anon_vma = READ_ONCE(old->anon_vma);

		if (anon_vma && list_is_singular(&old->anon_vma_chain))
			return anon_vma;
	}
	return nullptr;
}

} // namespace

extern "C" struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = nullptr;
	struct vm_area_struct *prev, *next;
	VMA_ITERATOR(vmi, vma->vm_mm, vma->vm_end);

	next = vma_iter_load(&vmi);
	if (next) {
		anon_vma = reusable_anon_vma(next, vma, next);
		if (anon_vma)
			return anon_vma;
	}

	prev = vma_prev(&vmi);
	WARN_ON_ONCE(prev != vma);
	prev = vma_prev(&vmi);
	if (prev)
		anon_vma = reusable_anon_vma(prev, prev, vma);
	return anon_vma;
}

/* ---- Limits and statistics ---- */

namespace {

/* The resource limits of the calling process. */
unsigned long task_limit(unsigned int which)
{
	return rlimit(which);
}

unsigned long task_limit_max(unsigned int which)
{
	return READ_ONCE(current->signal->rlim[which].rlim_max);
}

bool is_exec_mapping(vm_flags_t flags)
{
	return (flags & (VM_EXEC | VM_WRITE | VM_STACK)) == VM_EXEC;
}

bool is_stack_mapping(vm_flags_t flags)
{
	return (flags & VM_STACK) == VM_STACK;
}

bool is_data_mapping(vm_flags_t flags)
{
	return (flags & (VM_WRITE | VM_SHARED | VM_STACK)) == VM_WRITE;
}

} // namespace

/* "ignore_rlimit_data": the data limit only warns. */
constinit bool ignore_rlimit_data;
core_param(ignore_rlimit_data, ignore_rlimit_data, bool, 0644);

extern "C" bool may_expand_vm(struct mm_struct *mm, vm_flags_t flags, unsigned long npages)
{
	if (mm->total_vm + npages > task_limit(RLIMIT_AS) >> PAGE_SHIFT)
		return false;

	if (is_data_mapping(flags) && mm->data_vm + npages > task_limit(RLIMIT_DATA) >> PAGE_SHIFT) {
		/* A soft limit of 0 with room under the hard one is allowed. */
		if (task_limit(RLIMIT_DATA) == 0 &&
		    mm->data_vm + npages <= task_limit_max(RLIMIT_DATA) >> PAGE_SHIFT)
			return true;

		pr_warn_once("%s (%d): VmData %lu exceed data ulimit %lu. Update limits%s.\n", current->comm,
			     current->pid, (mm->data_vm + npages) << PAGE_SHIFT, task_limit(RLIMIT_DATA),
			     ignore_rlimit_data ? "" : " or use boot option ignore_rlimit_data");
		if (!ignore_rlimit_data)
			return false;
	}
	return true;
}

extern "C" void vm_stat_account(struct mm_struct *mm, vm_flags_t flags, long npages)
{
	WRITE_ONCE(mm->total_vm, READ_ONCE(mm->total_vm) + static_cast<unsigned long>(npages));

	if (is_exec_mapping(flags))
		mm->exec_vm += static_cast<unsigned long>(npages);
	else if (is_stack_mapping(flags))
		mm->stack_vm += static_cast<unsigned long>(npages);
	else if (is_data_mapping(flags))
		mm->data_vm += static_cast<unsigned long>(npages);
}

extern "C" bool mlock_future_ok(struct mm_struct *mm, unsigned long flags, unsigned long bytes)
{
	unsigned long locked_pages, limit_pages;

	if (!(flags & VM_LOCKED) || capable(CAP_IPC_LOCK))
		return true;

	locked_pages = bytes >> PAGE_SHIFT;
	locked_pages += mm->locked_vm;
	limit_pages = task_limit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	return locked_pages <= limit_pages;
}

unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr, unsigned long end)
{
	VMA_ITERATOR(vmi, mm, addr);
	struct vm_area_struct *vma;
	unsigned long nr_pages = 0;

	for_each_vma_range(vmi, vma, end) {
		unsigned long vm_start = max(addr, vma->vm_start);
		unsigned long vm_end = min(end, vma->vm_end);

		nr_pages += PHYS_PFN(vm_end - vm_start);
	}
	return nr_pages;
}

/* ---- Unmapping ---- */

void remove_vma(struct vm_area_struct *vma)
{
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	/* No hook runs on it any more. */
	vma->vm_ops = &vma_dummy_vm_ops;
	if (vma->vm_file)
		vma_fput(vma);
	vm_area_free(vma);
}

void unmap_region(struct mm_struct *mm, struct ma_state *mas, struct vm_area_struct *vma,
		  struct vm_area_struct *prev, struct vm_area_struct *next, unsigned long start,
		  unsigned long end, unsigned long tree_end, bool mm_wr_locked)
{
	struct mmu_gather tlb;
	unsigned long mt_start = mas->index;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, mas, vma, start, end, tree_end, mm_wr_locked);
	mas_set(mas, mt_start);
	free_pgtables(&tlb, mas, vma, prev ? prev->vm_end : FIRST_USER_ADDRESS,
		      next ? next->vm_start : USER_PGTABLES_CEILING, mm_wr_locked);
	tlb_finish_mmu(&tlb);
}

namespace {

/* Statistics, close hooks and records of the detached areas. */
void remove_mt(struct mm_struct *mm, struct ma_state *mas)
{
	unsigned long nr_accounted = 0;
	struct vm_area_struct *vma;

	update_hiwater_vm(mm);
	while ((vma = static_cast<struct vm_area_struct *>(mas_find(mas, ULONG_MAX))) != nullptr) {
		long nrpages = static_cast<long>(vma_pages(vma));

		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += static_cast<unsigned long>(nrpages);
		vm_stat_account(mm, vma->vm_flags, -nrpages);
		remove_vma(vma);
	}
	vm_unacct_memory(static_cast<long>(nr_accounted));
}

} // namespace

/*
 * Detaches the areas of [start, end) (splitting the first and last), then
 * unmaps and frees them. With unlock the lock is downgraded for the
 * page-table work and released at the end.
 */
extern "C" int do_vmi_align_munmap(struct vma_iterator *vmi, struct vm_area_struct *vma, struct mm_struct *mm,
				   unsigned long start, unsigned long end, struct list_head *uf, bool unlock)
	NO_THREAD_SAFETY_ANALYSIS /* entered write-locked; downgraded and released as `unlock` says */
{
	struct vm_area_struct *prev, *next = nullptr;
	struct maple_tree mt_detach;
	int count = 0;
	int error = -ENOMEM;
	unsigned long locked_vm = 0;
	MA_STATE(mas_detach, &mt_detach, 0, 0);

	(void)uf;
	mt_init_flags(&mt_detach, vmi->mas.tree->ma_flags & MT_FLAGS_LOCK_MASK);
	mt_detach.ma_external_lock = nullptr;

	if (start > vma->vm_start) {
		/* Cutting a hole needs one more area: refuse it at the limit. */
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		error = __split_vma(vmi, vma, start, 1);
		if (error)
			return error;
	}

	next = vma;
	do {
		if (next->vm_end > end) {
			error = __split_vma(vmi, next, end, 0);
			if (error)
				goto end_split_failed;
		}
		mas_set(&mas_detach, static_cast<unsigned long>(count));
		error = mas_store_gfp(&mas_detach, next, GFP_KERNEL);
		if (error)
			goto end_split_failed;
		if (next->vm_flags & VM_LOCKED)
			locked_vm += vma_pages(next);
		count++;
	} while ((next = vma_find(vmi, end)) != nullptr);

	/* Out of the tree; from here nothing fails. */
	error = -ENOMEM;
	vma_iter_set(vmi, start);
	if (vma_iter_clear_gfp(vmi, start, end, GFP_KERNEL))
		goto end_split_failed;

	mm->locked_vm -= locked_vm;
	mm->map_count -= count;
	if (unlock)
		mmap_write_downgrade(mm);

	prev = vma_iter_prev_range(vmi);
	next = vma_next(vmi);
	if (next)
		vma_iter_prev_range(vmi);

	/* The areas are detached, so the read lock is enough for their page
	 * tables. */
	mas_set(&mas_detach, 1);
	unmap_region(mm, &mas_detach, vma, prev, next, start, end, static_cast<unsigned long>(count), !unlock);
	mas_set(&mas_detach, 0);
	remove_mt(mm, &mas_detach);
	if (unlock)
		mmap_read_unlock(mm);

	__mt_destroy(&mt_detach);
	return 0;

end_split_failed:
	/* The areas stay where they are; the splits made stay made. */
	__mt_destroy(&mt_detach);
	return error;
}

extern "C" int do_vmi_munmap(struct vma_iterator *vmi, struct mm_struct *mm, unsigned long start, size_t len,
			     struct list_head *uf, bool unlock)
{
	unsigned long end;
	struct vm_area_struct *vma;

	if (offset_in_page(start) || start > TASK_SIZE || len > TASK_SIZE - start)
		return -EINVAL;

	end = start + PAGE_ALIGN(len);
	if (end == start)
		return -EINVAL;

	vma = vma_find(vmi, end);
	if (!vma) {
		if (unlock) {
			/* Entered with the mmap lock held for writing. */
			lockdep_assert_held(&mm->mmap_lock);
			mmap_write_unlock(mm);
		}
		return 0;
	}
	return do_vmi_align_munmap(vmi, vma, mm, start, end, uf, unlock);
}

extern "C" int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf)
{
	VMA_ITERATOR(vmi, mm, start);

	return do_vmi_munmap(&vmi, mm, start, len, uf, false);
}

extern "C" int do_vma_munmap(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long start,
			     unsigned long end, struct list_head *uf, bool unlock)
{
	return do_vmi_align_munmap(vmi, vma, vma->vm_mm, start, end, uf, unlock);
}

extern "C" int __vm_munmap(unsigned long start, size_t len, bool unlock)
{
	int ret;
	struct mm_struct *mm = current->mm;
	VMA_ITERATOR(vmi, mm, start);

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	ret = do_vmi_munmap(&vmi, mm, start, len, nullptr, unlock);
	if (ret || !unlock)
		mmap_write_unlock(mm);
	else
		__release(&mm->mmap_lock); /* the unmap released it */
	return ret;
}

extern "C" int vm_munmap(unsigned long start, size_t len)
{
	return __vm_munmap(start, len, false);
}

extern "C" long sys_munmap(unsigned long addr, size_t len)
{
	return __vm_munmap(addr, len, true);
}

/* ---- Mapping ---- */

extern "C" unsigned long calc_vm_prot_bits(unsigned long prot)
{
	return (prot & PROT_READ ? VM_READ : 0) | (prot & PROT_WRITE ? VM_WRITE : 0) |
	       (prot & PROT_EXEC ? VM_EXEC : 0);
}

namespace {

/* A private writable mapping without "noreserve" commits its pages. */
bool accountable_mapping(struct file *file, vm_flags_t vm_flags)
{
	(void)file;
	return (vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE;
}

/* The largest size a file may be mapped over. */
unsigned long long file_mmap_size_max(struct file *file, struct inode *inode)
{
	const unsigned long long max_lfs = static_cast<unsigned long long>(ULONG_MAX) << PAGE_SHIFT;

	if (S_ISREG(inode->i_mode) || S_ISBLK(inode->i_mode) || S_ISSOCK(inode->i_mode))
		return max_lfs;
	if (file->f_mode & FMODE_UNSIGNED_POS)
		return 0;
	return ULONG_MAX;
}

bool file_mmap_ok(struct file *file, struct inode *inode, unsigned long pgoff, unsigned long len)
{
	unsigned long long maxsize = file_mmap_size_max(file, inode);

	if (maxsize && len > maxsize)
		return false;
	maxsize -= len;
	if (pgoff > maxsize >> PAGE_SHIFT)
		return false;
	return true;
}

/* The memory-deny-write-execute rule of mm_struct.flags. */
bool map_deny_write_exec(struct mm_struct *mm, unsigned long vm_flags)
{
	if (!test_bit(MMF_HAS_MDWE, &mm->flags))
		return false;
	return (vm_flags & (VM_WRITE | VM_EXEC)) == (VM_WRITE | VM_EXEC);
}

/* Translation from mmap's flag bits to area flag bits. */
unsigned long calc_vm_flag_bits(unsigned long flags)
{
	return (flags & MAP_GROWSDOWN ? VM_GROWSDOWN : 0) | (flags & MAP_LOCKED ? VM_LOCKED : 0);
}

} // namespace

extern "C" unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags)
{
	unsigned long (*get_area)(struct file *, unsigned long, unsigned long, unsigned long, unsigned long);

	if (len > TASK_SIZE)
		return -ENOMEM;

	get_area = current->mm->get_unmapped_area;
	if (file) {
		if (file->f_op && file->f_op->get_unmapped_area)
			get_area = file->f_op->get_unmapped_area;
	} else if (flags & MAP_SHARED) {
		/* Shared anonymous memory is a tmpfs object at offset 0. */
		pgoff = 0;
		get_area = shmem_get_unmapped_area;
	}

	addr = get_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > TASK_SIZE - len)
		return -ENOMEM;
	if (offset_in_page(addr))
		return -EINVAL;

	int error = security_mmap_addr(addr);
	return error ? static_cast<unsigned long>(error) : addr;
}

extern "C" unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len,
				     vm_flags_t vm_flags, unsigned long pgoff, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = nullptr;
	struct vm_area_struct *next, *prev, *merge;
	pgoff_t pglen = len >> PAGE_SHIFT;
	unsigned long charged = 0;
	unsigned long end = addr + len;
	unsigned long merge_start = addr, merge_end = end;
	bool writable_file_mapping = false;
	pgoff_t vm_pgoff = 0;
	unsigned long error;
	VMA_ITERATOR(vmi, mm, addr);

	if (map_deny_write_exec(mm, vm_flags))
		return -EACCES;

	/* A temporary writable reference; the area takes its own when linked. */
	if (file && is_shared_maywrite(vm_flags)) {
		int err = mapping_map_writable(file->f_mapping);
		if (err)
			return static_cast<unsigned long>(err);
		writable_file_mapping = true;
	}

	/* What is replaced does not count against the limit. */
	if (!may_expand_vm(mm, vm_flags, len >> PAGE_SHIFT)) {
		unsigned long nr_pages = count_vma_pages_range(mm, addr, end);

		if (!may_expand_vm(mm, vm_flags, (len >> PAGE_SHIFT) - nr_pages)) {
			error = -ENOMEM;
			goto unmap_writable;
		}
	}

	/* The old contents of the range go, and are not restored on failure. */
	if (do_vmi_munmap(&vmi, mm, addr, len, uf, false)) {
		error = -ENOMEM;
		goto unmap_writable;
	}

	if (accountable_mapping(file, vm_flags)) {
		charged = len >> PAGE_SHIFT;
		if (security_vm_enough_memory_mm(mm, static_cast<long>(charged))) {
			error = -ENOMEM;
			goto unmap_writable;
		}
		vm_flags |= VM_ACCOUNT;
	}

	next = vma_next(&vmi);
	prev = vma_prev(&vmi);
	if (vm_flags & VM_SPECIAL) {
		if (prev)
			vma_iter_next_range(&vmi);
		goto cannot_expand;
	}

	/* Grow a neighbour instead of adding an area. */
	if (next && next->vm_start == end && can_vma_merge_before(next, vm_flags, nullptr, file, pgoff + pglen)) {
		merge_end = next->vm_end;
		vma = next;
		vm_pgoff = next->vm_pgoff - pglen;
	}
	if (prev && prev->vm_end == addr &&
	    can_vma_merge_after(prev, vm_flags, vma ? vma->anon_vma : nullptr, file, pgoff)) {
		merge_start = prev->vm_start;
		vma = prev;
		vm_pgoff = prev->vm_pgoff;
	} else if (prev) {
		vma_iter_next_range(&vmi);
	}

	if (vma && !vma_expand(&vmi, vma, merge_start, merge_end, vm_pgoff, next))
		goto expanded;

	if (vma == prev)
		vma_iter_set(&vmi, addr);
cannot_expand:

	vma = vm_area_alloc(mm);
	if (!vma) {
		error = -ENOMEM;
		goto unacct_error;
	}

	vma_iter_config(&vmi, addr, end);
	vma->vm_start = addr;
	vma->vm_end = end;
	vm_flags_init(vma, vm_flags);
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;

	if (file) {
		vma->vm_file = get_file(file);
		error = static_cast<unsigned long>(file->f_op && file->f_op->mmap ? file->f_op->mmap(file, vma)
										    : -ENODEV);
		if (error)
			goto unmap_and_free_vma;

		/* Drivers do not move the area. */
		WARN_ON_ONCE(addr != vma->vm_start);

		vma_iter_config(&vmi, addr, end);
		/* New flags from the driver may merge now. */
		if (unlikely(vm_flags != vma->vm_flags && prev)) {
			merge = vma_merge(&vmi, mm, prev, vma->vm_start, vma->vm_end, vma->vm_flags, nullptr,
					  vma->vm_file, vma->vm_pgoff, nullptr, vma->vm_userfaultfd_ctx, nullptr);
			if (merge) {
				vma_fput(vma);
				vm_area_free(vma);
				vma = merge;
				vm_flags = vma->vm_flags;
				goto file_linked;
			}
		}
		vm_flags = vma->vm_flags;
	} else if (vm_flags & VM_SHARED) {
		error = static_cast<unsigned long>(shmem_zero_setup(vma));
		if (error)
			goto free_vma;
	} else {
		vma_set_anonymous(vma);
	}

	error = -ENOMEM;
	if (vma_iter_prealloc(&vmi, vma))
		goto close_and_free_vma;

	vma_iter_store(&vmi, vma);
	mm->map_count++;
	if (vma->vm_file) {
		struct address_space *mapping = vma->vm_file->f_mapping;

		i_mmap_lock_write(mapping);
		__vma_link_file(vma, mapping);
		i_mmap_unlock_write(mapping);
	}

file_linked:
	file = vma->vm_file;
expanded:
	vm_stat_account(mm, vm_flags, static_cast<long>(len >> PAGE_SHIFT));
	if (vm_flags & VM_LOCKED) {
		if (vm_flags & VM_SPECIAL)
			vm_flags_clear(vma, VM_LOCKED_MASK);
		else
			mm->locked_vm += (len >> PAGE_SHIFT);
	}
	vma_set_page_prot(vma);
	if (writable_file_mapping)
		mapping_unmap_writable(file->f_mapping);
	return addr;

close_and_free_vma:
	if (file && vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	if (file || vma->vm_file) {
unmap_and_free_vma:
		/* No further hook runs on the area. */
		vma->vm_ops = &vma_dummy_vm_ops;
		vma_fput(vma);
		vma->vm_file = nullptr;
		vma_iter_set(&vmi, vma->vm_end);
		/* Undo what the driver may have mapped. */
		unmap_region(mm, &vmi.mas, vma, prev, next, vma->vm_start, vma->vm_end, vma->vm_end, true);
	}
free_vma:
	vm_area_free(vma);
unacct_error:
	if (charged)
		vm_unacct_memory(static_cast<long>(charged));
unmap_writable:
	if (writable_file_mapping)
		mapping_unmap_writable(file->f_mapping);
	return error;
}

extern "C" unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
				 unsigned long flags, vm_flags_t vm_flags, unsigned long pgoff,
				 unsigned long *populate, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	int pkey = 0;

	(void)pkey;
	*populate = 0;

	if (!len)
		return -EINVAL;

	/* Read implies exec, unless the file's mount forbids execution. */
	if ((prot & PROT_READ) && task_reads_imply_exec(current))
		if (!(file && path_noexec(&file->f_path)))
			prot |= PROT_EXEC;

	if (flags & MAP_FIXED_NOREPLACE)
		flags |= MAP_FIXED;

	if (!(flags & MAP_FIXED)) {
		addr &= PAGE_MASK;
		if (addr && addr < mmap_min_addr)
			addr = PAGE_ALIGN(mmap_min_addr);
	}

	len = PAGE_ALIGN(len);
	if (!len)
		return -ENOMEM;

	if ((pgoff + (len >> PAGE_SHIFT)) < pgoff)
		return -EOVERFLOW;

	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;

	if (flags & MAP_FIXED_NOREPLACE) {
		if (find_vma_intersection(mm, addr, addr + len))
			return -EEXIST;
	}

	vm_flags |= calc_vm_prot_bits(prot) | calc_vm_flag_bits(flags) | mm->def_flags | VM_MAYREAD |
		    VM_MAYWRITE | VM_MAYEXEC;

	if (flags & MAP_LOCKED)
		if (!can_do_mlock())
			return -EPERM;

	if (!mlock_future_ok(mm, vm_flags, len))
		return -EAGAIN;

	if (file) {
		struct inode *inode = file_inode(file);
		unsigned long flags_mask;

		if (!file_mmap_ok(file, inode, pgoff, len))
			return -EOVERFLOW;

		flags_mask = LEGACY_MAP_MASK | (file->f_op ? file->f_op->mmap_supported_flags : 0);

		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			/* The legacy types drop what they do not know. */
			flags &= LEGACY_MAP_MASK;
			[[fallthrough]];
		case MAP_SHARED_VALIDATE:
			if (flags & ~flags_mask)
				return -EOPNOTSUPP;
			if (prot & PROT_WRITE) {
				if (!(file->f_mode & FMODE_WRITE))
					return -EACCES;
				if (IS_SWAPFILE(file_inode(file)))
					return -ETXTBSY;
			}
			/* An append-only file is never written in place. */
			if (IS_APPEND(inode) && (file->f_mode & FMODE_WRITE))
				return -EACCES;

			vm_flags |= VM_SHARED | VM_MAYSHARE;
			if (!(file->f_mode & FMODE_WRITE))
				vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
			else if ((memfd_file_seals(file) & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) &&
				 !(vm_flags & VM_WRITE))
				vm_flags &= ~VM_MAYWRITE;
			[[fallthrough]];
		case MAP_PRIVATE:
			if (!(file->f_mode & FMODE_READ))
				return -EACCES;
			if (path_noexec(&file->f_path)) {
				if (vm_flags & VM_EXEC)
					return -EPERM;
				vm_flags &= ~VM_MAYEXEC;
			}
			if (!file->f_op || !file->f_op->mmap)
				return -ENODEV;
			if (vm_flags & (VM_GROWSDOWN))
				return -EINVAL;
			break;
		default:
			return -EINVAL;
		}
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if (vm_flags & VM_GROWSDOWN)
				return -EINVAL;
			/* A shared anonymous object starts at offset 0. */
			pgoff = 0;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			break;
		case MAP_PRIVATE:
			/* Merges and splits use the same offset arithmetic as files. */
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return -EINVAL;
		}
	}

	if (flags & MAP_NORESERVE) {
		/* Never-overcommit ignores the request. */
		if (sysctl_overcommit_memory != OVERCOMMIT_NEVER)
			vm_flags |= VM_NORESERVE;
	}

	addr = mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (!IS_ERR_VALUE(addr) && ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

extern "C" unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot,
					 unsigned long flags, unsigned long fd, unsigned long pgoff)
{
	struct file *file = nullptr;
	unsigned long retval;

	if (!(flags & MAP_ANONYMOUS)) {
		file = fget(static_cast<unsigned int>(fd));
		if (!file)
			return -EBADF;
		if (flags & MAP_HUGETLB) {
			retval = -EINVAL;
			goto out_fput;
		}
	} else if (flags & MAP_HUGETLB) {
		return -EINVAL;
	}

	retval = vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
out_fput:
	if (file)
		fput(file);
	return retval;
}

/* ---- The heap ---- */

namespace {

int check_brk_limits(unsigned long addr, unsigned long len)
{
	struct mm_struct *mm = current->mm;
	unsigned long mapped_addr;

	mapped_addr = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	if (IS_ERR_VALUE(mapped_addr))
		return static_cast<int>(mapped_addr);
	return mlock_future_ok(mm, mm->def_flags, len) ? 0 : -EAGAIN;
}

/* Grows vma (the area before addr) over [addr, addr + len), or adds an
 * anonymous area there. */
int do_brk_flags(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long addr, unsigned long len,
		 unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vma_prepare vp;

	flags |= VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT | mm->def_flags;
	if (task_reads_imply_exec(current))
		flags |= VM_EXEC;

	if (!may_expand_vm(mm, flags, len >> PAGE_SHIFT))
		return -ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, static_cast<long>(len >> PAGE_SHIFT)))
		return -ENOMEM;

	/* Grow the area below, when it ends here and matches. */
	if (vma && vma->vm_end == addr && can_vma_merge_after(vma, flags, nullptr, nullptr, addr >> PAGE_SHIFT)) {
		vma_iter_config(vmi, vma->vm_start, addr + len);
		if (vma_iter_prealloc(vmi, vma))
			goto unacct_fail;

		init_vma_prep(&vp, vma);
		vma_prepare(&vp);
		vma->vm_end = addr + len;
		vma_iter_store(vmi, vma);
		vma_complete(&vp, vmi, mm);
		goto out;
	}

	vma = vm_area_alloc(mm);
	if (!vma)
		goto unacct_fail;

	vma_set_anonymous(vma);
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_pgoff = addr >> PAGE_SHIFT;
	vm_flags_init(vma, flags);
	vma->vm_page_prot = vm_get_page_prot(flags);
	if (vma_iter_store_gfp(vmi, vma, GFP_KERNEL))
		goto mas_store_fail;
	mm->map_count++;
out:
	mm->total_vm += len >> PAGE_SHIFT;
	mm->data_vm += len >> PAGE_SHIFT;
	if (flags & VM_LOCKED)
		mm->locked_vm += (len >> PAGE_SHIFT);
	return 0;

mas_store_fail:
	vm_area_free(vma);
unacct_fail:
	vm_unacct_memory(static_cast<long>(len >> PAGE_SHIFT));
	return -ENOMEM;
}

} // namespace

extern "C" unsigned long sys_brk(unsigned long brk)
{
	unsigned long newbrk, oldbrk, origbrk;
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *brkvma, *next = nullptr;
	unsigned long min_brk;
	bool populate = false;
	VMA_ITERATOR(vmi, mm, 0);

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	origbrk = mm->brk;

	if (task_brk_randomized(current))
		min_brk = mm->start_brk;
	else
		min_brk = mm->end_data;
	if (brk < min_brk)
		goto out;

	/* The data limit counts the heap and the data segment. */
	if (task_limit(RLIMIT_DATA) < RLIM_INFINITY &&
	    (brk - mm->start_brk) + (mm->end_data - mm->start_data) > task_limit(RLIMIT_DATA))
		goto out;

	newbrk = PAGE_ALIGN(brk);
	oldbrk = PAGE_ALIGN(mm->brk);
	if (oldbrk == newbrk) {
		mm->brk = brk;
		goto success;
	}

	if (brk <= mm->brk) {
		/* Shrinking: [newbrk, oldbrk) goes; the lock goes with it. */
		vma_iter_init(&vmi, mm, newbrk);
		brkvma = vma_find(&vmi, oldbrk);
		if (!brkvma || brkvma->vm_start >= oldbrk)
			goto out;
		mm->brk = brk;
		if (do_vmi_align_munmap(&vmi, brkvma, mm, newbrk, oldbrk, nullptr, true))
			goto out;
		__release(&mm->mmap_lock); /* the unmap released it */
		goto success_unlocked;
	}

	if (check_brk_limits(oldbrk, newbrk - oldbrk))
		goto out;

	/* Growing may not come within the guard gap of an area above. */
	vma_iter_init(&vmi, mm, oldbrk);
	next = vma_find(&vmi, newbrk + PAGE_SIZE + stack_guard_gap);
	if (next && newbrk + PAGE_SIZE > vm_start_gap(next))
		goto out;

	brkvma = static_cast<struct vm_area_struct *>(mas_prev(&vmi.mas, mm->start_brk));
	if (do_brk_flags(&vmi, brkvma, oldbrk, newbrk - oldbrk, 0) < 0)
		goto out;

	mm->brk = brk;
	if (mm->def_flags & VM_LOCKED)
		populate = true;

success:
	mmap_write_unlock(mm);
success_unlocked:
	if (populate)
		mm_populate(oldbrk, newbrk - oldbrk);
	return brk;

out:
	mm->brk = origbrk;
	mmap_write_unlock(mm);
	return origbrk;
}

extern "C" int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = nullptr;
	unsigned long len;
	int ret;
	bool populate;
	VMA_ITERATOR(vmi, mm, addr);

	len = PAGE_ALIGN(request);
	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;

	/* Only the exec bit may be asked for. */
	if ((flags & (~VM_EXEC)) != 0)
		return -EINVAL;

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	ret = check_brk_limits(addr, len);
	if (ret)
		goto limits_failed;

	ret = do_vmi_munmap(&vmi, mm, addr, len, nullptr, false);
	if (ret)
		goto munmap_failed;

	vma = vma_prev(&vmi);
	ret = do_brk_flags(&vmi, vma, addr, len, flags);
	populate = ((mm->def_flags & VM_LOCKED) != 0);
	mmap_write_unlock(mm);
	if (populate && !ret)
		mm_populate(addr, len);
	return ret;

munmap_failed:
limits_failed:
	mmap_write_unlock(mm);
	return ret;
}

extern "C" int vm_brk(unsigned long addr, unsigned long len)
{
	return vm_brk_flags(addr, len, 0);
}

/* ---- Stack growth ---- */

namespace {

/* The checks of a growth by grow pages to size bytes, the commitment last
 * because it changes counters. */
int acct_stack_growth(struct vm_area_struct *vma, unsigned long size, unsigned long grow)
{
	struct mm_struct *mm = vma->vm_mm;

	if (!may_expand_vm(mm, vma->vm_flags, grow))
		return -ENOMEM;
	if (size > task_limit(RLIMIT_STACK))
		return -ENOMEM;
	if (!mlock_future_ok(mm, vma->vm_flags, grow << PAGE_SHIFT))
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, static_cast<long>(grow)))
		return -ENOMEM;
	return 0;
}

} // namespace

extern "C" int expand_downwards(struct vm_area_struct *vma, unsigned long address)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *prev;
	int error = 0;
	VMA_ITERATOR(vmi, mm, vma->vm_start);

	if (!(vma->vm_flags & VM_GROWSDOWN))
		return -EFAULT;

	address &= PAGE_MASK;
	if (address < mmap_min_addr || address < FIRST_USER_ADDRESS)
		return -EPERM;

	/* An accessible area below keeps its guard gap; an inaccessible one
	 * (or another stack) does not. */
	prev = vma_prev(&vmi);
	if (prev) {
		if (!(prev->vm_flags & VM_GROWSDOWN) && vma_is_accessible(prev) &&
		    (address - prev->vm_end < stack_guard_gap))
			return -ENOMEM;
	}

	vma_iter_config(&vmi, address, vma->vm_end);
	if (vma_iter_prealloc(&vmi, vma))
		return -ENOMEM;

	if (unlikely(anon_vma_prepare(vma))) {
		vma_iter_free(&vmi);
		return -ENOMEM;
	}

	/* Growth of areas sharing a root is serialised by its lock; of the
	 * others, by page_table_lock below. */
	anon_vma_lock_write(vma->anon_vma);

	/* Another thread may have grown it meanwhile. */
	if (address < vma->vm_start) {
		unsigned long size, grow;

		size = vma->vm_end - address;
		grow = (vma->vm_start - address) >> PAGE_SHIFT;

		error = -ENOMEM;
		if (grow <= vma->vm_pgoff) {
			error = acct_stack_growth(vma, size, grow);
			if (!error) {
				spin_lock(&mm->page_table_lock);
				if (vma->vm_flags & VM_LOCKED)
					mm->locked_vm += grow;
				vm_stat_account(mm, vma->vm_flags, static_cast<long>(grow));
				anon_vma_interval_tree_pre_update_vma(vma);
				vma->vm_start = address;
				vma->vm_pgoff -= grow;
				vma_iter_store(&vmi, vma);
				anon_vma_interval_tree_post_update_vma(vma);
				spin_unlock(&mm->page_table_lock);
			}
		}
	}
	anon_vma_unlock_write(vma->anon_vma);
	vma_iter_free(&vmi);
	return error;
}

extern "C" int expand_stack_locked(struct vm_area_struct *vma, unsigned long address)
{
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return -EINVAL;
	return expand_downwards(vma, address);
}

extern "C" struct vm_area_struct *find_extend_vma_locked(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;
	unsigned long start;

	addr &= PAGE_MASK;
	vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	start = vma->vm_start;
	if (expand_stack_locked(vma, addr))
		return nullptr;
	if (vma->vm_flags & VM_LOCKED)
		populate_vma_page_range(vma, addr, start, nullptr);
	return vma;
}

extern "C" struct vm_area_struct *expand_stack(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma, *prev;

	mmap_read_unlock(mm);
	if (mmap_write_lock_killable(mm))
		return nullptr;

	vma = find_vma_prev(mm, addr, &prev);
	if (vma && vma->vm_start <= addr)
		goto success;

	if (vma && !expand_downwards(vma, addr))
		goto success;

	mmap_write_unlock(mm);
	return nullptr;

success:
	mmap_write_downgrade(mm);
	return vma;
}

/* ---- Teardown ---- */

extern "C" void exit_mmap(struct mm_struct *mm)
{
	struct mmu_gather tlb;
	struct vm_area_struct *vma;
	unsigned long nr_accounted = 0;
	MA_STATE(mas, &mm->mm_mt, 0, 0);
	int count = 0;

	mmap_read_lock(mm);
	vma = static_cast<struct vm_area_struct *>(mas_find(&mas, ULONG_MAX));
	if (!vma) {
		mmap_read_unlock(mm);
		return;
	}

	lru_add_drain();
	flush_cache_mm(mm);
	tlb_gather_mmu_fullmm(&tlb, mm);
	/* Every page of every area. */
	unmap_vmas(&tlb, &mas, vma, 0, ULONG_MAX, ULONG_MAX, false);
	mmap_read_unlock(mm);

	/* The memory is gone: the out-of-memory killer passes this one over. */
	set_bit(MMF_OOM_SKIP, &mm->flags);
	mmap_write_lock(mm);
	mt_clear_in_rcu(&mm->mm_mt);
	mas_set(&mas, vma->vm_end);
	free_pgtables(&tlb, &mas, vma, FIRST_USER_ADDRESS, USER_PGTABLES_CEILING, true);
	tlb_finish_mmu(&tlb);

	/* Close and free every area. */
	mas_set(&mas, vma->vm_end);
	do {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += vma_pages(vma);
		remove_vma(vma);
		count++;
		cond_resched();
		vma = static_cast<struct vm_area_struct *>(mas_find(&mas, ULONG_MAX));
	} while (vma);

	/* Every stored area was counted. */
	WARN_ON(count != mm->map_count);

	/* CALL SITE: trace_exit_mmap(mm) once the tracing core exists. */
	__mt_destroy(&mm->mm_mt);
	mmap_write_unlock(mm);
	vm_unacct_memory(static_cast<long>(nr_accounted));
}

/* ---- remap_file_pages: an emulation over mmap ---- */

extern "C" long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot,
				     unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long populate = 0;
	unsigned long ret = -EINVAL;
	struct file *file, *prfile;
	vm_flags_t vm_flags;

	pr_warn_once("%s (%d) uses deprecated remap_file_pages() syscall. See Documentation/mm/remap_file_pages.rst.\n",
		     current->comm, current->pid);

	if (prot)
		return ret;
	start = start & PAGE_MASK;
	size = size & PAGE_MASK;
	if (start + size <= start)
		return ret;
	/* Does pgoff wrap? */
	if (pgoff + (size >> PAGE_SHIFT) < pgoff)
		return ret;

	if (mmap_read_lock_killable(mm))
		return -EINTR;

	vma = vma_lookup(mm, start);
	if (!vma || !(vma->vm_flags & VM_SHARED)) {
		mmap_read_unlock(mm);
		return -EINVAL;
	}

	prot |= vma->vm_flags & VM_READ ? PROT_READ : 0;
	prot |= vma->vm_flags & VM_WRITE ? PROT_WRITE : 0;
	prot |= vma->vm_flags & VM_EXEC ? PROT_EXEC : 0;

	flags &= MAP_NONBLOCK;
	flags |= MAP_SHARED | MAP_FIXED | MAP_POPULATE;
	if (vma->vm_flags & VM_LOCKED)
		flags |= MAP_LOCKED;

	/* Saved before the lock goes: checked again under the write lock. */
	vm_flags = vma->vm_flags;
	file = vma->vm_file;
	prfile = vma->vm_prfile;
	vma_get_file(vma);

	mmap_read_unlock(mm);

	/* Called without the mmap lock held. */
	ret = static_cast<unsigned long>(security_mmap_file(file, prot, flags));
	if (ret)
		goto out_fput;

	ret = -EINVAL;
	if (mmap_write_lock_killable(mm)) {
		ret = -EINTR;
		goto out_fput;
	}

	vma = vma_lookup(mm, start);
	if (!vma)
		goto out;

	/* The area may have changed while the lock was dropped. */
	if (vma->vm_flags != vm_flags)
		goto out;
	if (vma->vm_file != file)
		goto out;

	if (start + size > vma->vm_end) {
		VMA_ITERATOR(vmi, mm, vma->vm_end);
		struct vm_area_struct *next, *prev = vma;

		for_each_vma_range(vmi, next, start + size) {
			/* hole between vmas ? */
			if (next->vm_start != prev->vm_end)
				goto out;
			if (next->vm_file != vma->vm_file)
				goto out;
			if (next->vm_flags != vma->vm_flags)
				goto out;
			if (start + size <= next->vm_end)
				break;
			prev = next;
		}
		if (!next)
			goto out;
	}

	ret = do_mmap(vma->vm_file, start, size, prot, flags, 0, pgoff, &populate, nullptr);
	if (!IS_ERR_VALUE(ret) && prfile) {
		/* The new area shows the same file as the old one did. */
		struct vm_area_struct *new_vma = vma_lookup(mm, ret);

		if (new_vma && !new_vma->vm_prfile)
			new_vma->vm_prfile = get_file(prfile);
	}
out:
	mmap_write_unlock(mm);
out_fput:
	if (file) {
		fput(file);
		if (prfile)
			fput(prfile);
	}
	if (populate)
		mm_populate(ret, populate);
	if (!IS_ERR_VALUE(ret))
		ret = 0;
	return static_cast<long>(ret);
}

/*
 * "stack_guard_gap=": a number of pages. A count of 524288 or more would
 * reach the 2 GiB user range (and wrap to a zero gap at 1048576, silently
 * turning the guard off), so such values, like text that is not a whole
 * number, keep the old gap.
 */
namespace {

constexpr unsigned long STACK_GUARD_GAP_MAX_PAGES = 524288;

int __init cmdline_parse_stack_guard_gap(char *p)
{
	char *endptr;
	unsigned long val = simple_strtoul(p, &endptr, 10);

	if (!*endptr && endptr != p && val < STACK_GUARD_GAP_MAX_PAGES)
		stack_guard_gap = val << PAGE_SHIFT;
	return 1;
}

/* Free memory in KiB; a negative count reads as 0. */
unsigned long free_kbytes(void)
{
	long free_pages = static_cast<long>(global_zone_page_state(NR_FREE_PAGES));

	if (free_pages < 0)
		free_pages = 0;
	return static_cast<unsigned long>(free_pages) << (PAGE_SHIFT - 10);
}

/* A user may not commit the last 1/32 of memory (at most 128 MiB), so that
 * there is room to recover a runaway process. */
int __init init_user_reserve(void)
{
	unsigned long kb = free_kbytes() / 32;

	sysctl_user_reserve_kbytes = kb < (1UL << 17) ? kb : (1UL << 17);
	return 0;
}
subsys_initcall(init_user_reserve);

/* The administrator keeps 1/32 of memory (at most 8 MiB) to log in with. */
int __init init_admin_reserve(void)
{
	unsigned long kb = free_kbytes() / 32;

	sysctl_admin_reserve_kbytes = kb < (1UL << 13) ? kb : (1UL << 13);
	return 0;
}
subsys_initcall(init_admin_reserve);

/* Memory is never hot-plugged here, so the reserves need no refresh. */
int __init init_reserve_notifier(void)
{
	return 0;
}
subsys_initcall(init_reserve_notifier);

} // namespace

__setup("stack_guard_gap=", cmdline_parse_stack_guard_gap);

extern "C" void __init mmap_init(void)
{
	int ret;

	ret = percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);
	BUG_ON(ret);
}
