/*
 * Faults on a bare address space for the fault, copy-on-write and
 * unmapping suites: faults taken through handle_mm_fault as the fault
 * handler would, entries read straight from the page tables, a fork-style
 * copy of an area, and the teardown that an address space's exit does.
 */
#pragma once

#include <asm/mmu_context.h>
#include <asm/tlb.h>
#include <vorix/irqflags.h>
#include <vorix/kthread.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/pagemap.h>
#include <vorix/percpu_counter.h>
#include <vorix/pgtable.h>
#include <vorix/rmap.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/uaccess.h>

#include "mm_fixture.h"
#include "pagecache_fixture.h"

namespace fault_fixture {

using mm_fixture::add_area;
using mm_fixture::create_mm;
using pagecache_fixture::node_stat_exact;

/* A private anonymous area that may be read and written. */
constexpr vm_flags_t VM_ANON_RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

inline struct vm_area_struct *add_anon(struct mm_struct *mm, unsigned long start, unsigned long end,
				       vm_flags_t flags = VM_ANON_RW)
{
	struct vm_area_struct *vma = add_area(mm, start, end, flags);
	if (vma)
		vma->vm_page_prot = vm_get_page_prot(flags);
	return vma;
}

/* A fault at addr as the processor's handler takes it. */
inline vm_fault_t fault(struct mm_struct *mm, unsigned long addr, unsigned int flags)
{
	mmap_read_lock(mm);
	struct vm_area_struct *vma = find_vma(mm, addr);
	vm_fault_t ret = VM_FAULT_SIGSEGV;
	if (vma && vma->vm_start <= addr)
		ret = handle_mm_fault(vma, addr, flags | FAULT_FLAG_DEFAULT, nullptr);
	if (!(ret & (VM_FAULT_RETRY | VM_FAULT_COMPLETED)))
		mmap_read_unlock(mm);
	else
		__release_shared(&mm->mmap_lock); /* the fault let it go */
	return ret;
}

/* The entry of addr, 0 without a page table. */
inline pte_t pte_at(struct mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = pmd_offset_mm(mm, addr);
	if (pmd_none(*pmd))
		return 0;
	return *(reinterpret_cast<pte_t *>(*pmd) + pte_index(addr));
}

inline pte_t *ptep_at(struct mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = pmd_offset_mm(mm, addr);
	if (pmd_none(*pmd))
		return nullptr;
	return reinterpret_cast<pte_t *>(*pmd) + pte_index(addr);
}

inline struct page *page_at(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = pte_at(mm, addr);
	if (!pte_present(pte) || pte_special(pte))
		return nullptr;
	return pfn_to_page(pte_pfn(pte));
}

inline long rss(struct mm_struct *mm, int member) { return percpu_counter_sum(&mm->rss_stat[member]); }

inline unsigned long vm_event(enum vm_event_item item)
{
	unsigned long events[NR_VM_EVENT_ITEMS];
	all_vm_events(events);
	return events[item];
}

/* Reads or writes a word of a mapped page through the kernel. */
inline u32 peek(struct page *page, unsigned int offset = 0)
{
	void *addr = kmap_local_page(page);
	u32 v = *reinterpret_cast<u32 *>(static_cast<char *>(addr) + offset);
	kunmap_local(addr);
	return v;
}
inline void poke(struct page *page, u32 v, unsigned int offset = 0)
{
	void *addr = kmap_local_page(page);
	*reinterpret_cast<u32 *>(static_cast<char *>(addr) + offset) = v;
	kunmap_local(addr);
}

/* The child's copy of one area, as fork makes it: the commitment of an
 * accounted area, the record, its anon_vma, the entries; the parent's TLB
 * is flushed after. */
inline struct vm_area_struct *dup_area(struct mm_struct *child, struct vm_area_struct *vma)
{
	const long charge = (vma->vm_flags & VM_ACCOUNT) ? static_cast<long>(vma_pages(vma)) : 0;
	if (charge && security_vm_enough_memory_mm(vma->vm_mm, charge))
		return nullptr;
	struct vm_area_struct *tmp = vm_area_dup(vma);
	if (!tmp) {
		vm_unacct_memory(charge);
		return nullptr;
	}
	tmp->vm_mm = child;
	mmap_write_lock(vma->vm_mm);
	mmap_write_lock_nested(child, 1);
	bool ok = !anon_vma_fork(tmp, vma);
	MA_STATE(mas, &child->mm_mt, tmp->vm_start, tmp->vm_end - 1);
	if (ok)
		ok = !mas_store_gfp(&mas, tmp, GFP_KERNEL);
	if (ok) {
		child->map_count++;
		vm_stat_account(child, tmp->vm_flags, static_cast<long>(vma_pages(tmp)));
		ok = !copy_page_range(tmp, vma);
	}
	mmap_write_unlock(child);
	flush_tlb_mm(vma->vm_mm);
	mmap_write_unlock(vma->vm_mm);
	return ok ? tmp : nullptr;
}

/* The areas a reverse-map walk offers, and among them those whose page
 * tables really map the folio. */
struct rmap_visits {
	int offered;
	int n;
	struct vm_area_struct *seen[4];
	unsigned long addr[4];
};

inline bool record_visit(struct folio *folio, struct vm_area_struct *vma, unsigned long addr, void *arg)
{
	struct rmap_visits *v = static_cast<struct rmap_visits *>(arg);

	v->offered++;
	if (page_mapped_in_vma(&folio->page, vma)) {
		if (v->n < 4) {
			v->seen[v->n] = vma;
			v->addr[v->n] = addr;
		}
		v->n++;
	}
	return true;
}

inline struct rmap_visits visit(struct page *page)
{
	struct rmap_visits v = {};
	struct rmap_walk_control rwc = {.arg = &v, .try_lock = false, .contended = false, .rmap_one = record_visit,
					.done = nullptr, .anon_lock = nullptr, .invalid_vma = nullptr};
	rmap_walk(page_folio(page), &rwc);
	return v;
}

/* The teardown of the last user: every entry, page table and area goes. */
using mm_fixture::destroy_mm;

/* ---- a file mapped from its page cache ---- */

struct test_file {
	struct inode *inode;
	struct file file;
};

inline bool open_file(struct test_file *f)
{
	f->inode = pagecache_fixture::create_inode();
	if (!f->inode)
		return false;
	f->file = {};
	f->file.f_mapping = &f->inode->i_data;
	f->file.f_inode = f->inode;
	atomic_long_set(&f->file.f_count, 1);
	return true;
}

inline void close_file(struct test_file *f) { pagecache_fixture::destroy_inode(f->inode); }

/* Faults in the file's cached folio at the fault's offset, created when
 * absent, handed over locked. */
inline vm_fault_t cache_fault(struct vm_fault *vmf)
{
	struct address_space *mapping = vmf->vma->vm_file->f_mapping;
	struct folio *folio = __filemap_get_folio(mapping, vmf->pgoff, FGP_CREAT | FGP_LOCK, GFP_KERNEL);

	if (IS_ERR(folio))
		return VM_FAULT_OOM;
	vmf->page = folio_file_page(folio, vmf->pgoff);
	return VM_FAULT_LOCKED;
}

inline constexpr struct vm_operations_struct cache_vm_ops = {
	.open = nullptr, .close = nullptr, .may_split = nullptr, .mremap = nullptr, .mprotect = nullptr,
	.fault = cache_fault, .huge_fault = nullptr, .map_pages = nullptr, .pagesize = nullptr,
	.page_mkwrite = nullptr, .pfn_mkwrite = nullptr, .access = nullptr, .name = nullptr,
	.find_special_page = nullptr,
};

/* An area over [start, start + nr pages) mapping the file from page offset
 * pgoff, entered in the file's area tree. */
inline struct vm_area_struct *map_file(struct mm_struct *mm, struct test_file *f, unsigned long start,
				       unsigned long nr, pgoff_t pgoff, vm_flags_t flags = VM_ANON_RW)
{
	struct vm_area_struct *vma = add_anon(mm, start, start + nr * PAGE_SIZE, flags);
	if (!vma)
		return nullptr;
	vma->vm_ops = &cache_vm_ops;
	vma->vm_file = &f->file;
	vma->vm_pgoff = pgoff;
	struct address_space *mapping = f->file.f_mapping;
	down_write(&mapping->i_mmap_rwsem);
	vma_interval_tree_insert(vma, &mapping->i_mmap);
	up_write(&mapping->i_mmap_rwsem);
	return vma;
}

/* Takes the area out of the file's tree before the address space goes. */
inline void unmap_file(struct vm_area_struct *vma)
{
	struct address_space *mapping = vma->vm_file->f_mapping;
	down_write(&mapping->i_mmap_rwsem);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
	up_write(&mapping->i_mmap_rwsem);
	vma->vm_file = nullptr;
}

/* ---- an adopted address space ---- */

/* Makes mm the current kernel thread's address space. */
inline void adopt_mm(struct mm_struct *mm) { kthread_use_mm(mm); }

/*
 * Gives mm up and makes the kernel's own space live again, so that mm can
 * be freed: a kernel thread keeps the space it used as its borrowed one
 * otherwise, until a task with a space of its own runs.
 */
inline void release_mm(struct mm_struct *mm)
{
	kthread_unuse_mm(mm);
	local_irq_disable();
	mmgrab(&init_mm);
	current->active_mm = &init_mm;
	switch_mm_irqs_off(mm, &init_mm, current);
	local_irq_enable();
	mmdrop(mm);
}

/* A user address of the adopted space. */
inline void __user *user_addr(unsigned long addr) { return reinterpret_cast<void __user *>(addr); }

} // namespace fault_fixture
