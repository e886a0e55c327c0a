/*
 * User page tables: allocating and copying them, deciding which entries
 * refer to countable pages, resolving page faults (anonymous, file and
 * copy-on-write), and removing entries with the pages they map.
 *
 * One lock per address space (page_table_lock) guards every entry. A fault
 * reads the entry without it first, inside an RCU section that keeps the
 * page table alive, and rechecks every decision under the lock: whoever
 * loses a race frees what it allocated and lets the access fault again.
 */
#include <asm/branch.h>
#include <asm/cacheflush.h>
#include <asm/io.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <asm/uaccess.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/memcontrol.h>
#include <vorix/mm.h>
#include <vorix/mmdebug.h>
#include <vorix/pagemap.h>
#include <vorix/panic.h>
#include <vorix/pgtable.h>
#include <vorix/printk.h>
#include <vorix/rbtree.h>
#include <vorix/rmap.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/string.h>
#include <vorix/swap.h>
#include <vorix/vmstat.h>
#include <vorix/writeback.h>

#include "internal.h"

extern "C" {

unsigned long zero_pfn;
/* Address-space layout randomisation: 1 until "norandmaps". */
int randomize_va_space = 1;
/* Pages offered to map_pages around a read fault: a power of two, 1 to 1024. */
unsigned long fault_around_pages = 16;

} // extern "C"

namespace {

int __init disable_randmaps(char *)
{
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", disable_randmaps);

int __init init_zero_pfn(void)
{
	zero_pfn = my_zero_pfn(0);
	return 0;
}
early_initcall(init_zero_pfn);

/* Reports of bad entries: a burst of 60, then one line a minute later
 * saying how many were dropped. */
constinit unsigned long bad_pte_resume;
constinit unsigned long bad_pte_nr_shown;
constinit unsigned long bad_pte_nr_unshown;

/* Adds the per-pass rss changes to the address space's counters. */
void add_mm_rss_vec(struct mm_struct *mm, const int *rss)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
	}
}

/* A page-table page: typed and counted while a directory points at it. */
void pagetable_pte_ctor(struct page *page)
{
	__SetPageTable(page);
	mod_lruvec_page_state(page, NR_PAGETABLE, 1);
}

void pagetable_pte_dtor(struct page *page)
{
	__ClearPageTable(page);
	mod_lruvec_page_state(page, NR_PAGETABLE, -1);
}

struct page *pte_alloc_one(struct mm_struct *)
{
	struct page *page = alloc_pages(GFP_KERNEL_ACCOUNT | __GFP_ZERO | __GFP_COMP, 0);
	if (page)
		pagetable_pte_ctor(page);
	return page;
}

void pte_free(struct mm_struct *, struct page *page)
{
	pagetable_pte_dtor(page);
	__free_pages(page, 0);
}

/* The directory slot of addr in mm, with a page table there. */
[[nodiscard]] bool pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	return unlikely(pmd_none(READ_ONCE(*pmd))) && __pte_alloc(mm, pmd);
}

} // namespace

extern "C" {

/* ------------------------------------------------------------------------
 * Bad entries and countable pages.
 */

void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	pmd_t *pmd = pmd_offset_mm(vma->vm_mm, addr);

	if (bad_pte_nr_shown == 60) {
		if (time_before(jiffies, bad_pte_resume)) {
			bad_pte_nr_unshown++;
			return;
		}
		if (bad_pte_nr_unshown) {
			pr_alert("BUG: Bad page map: %lu messages suppressed\n", bad_pte_nr_unshown);
			bad_pte_nr_unshown = 0;
		}
		bad_pte_nr_shown = 0;
	}
	if (bad_pte_nr_shown++ == 0)
		bad_pte_resume = jiffies + 60 * HZ;

	struct address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	const pgoff_t index = linear_page_index(vma, addr);

	pr_alert("BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm,
		 static_cast<unsigned long long>(pte_val(pte)), static_cast<unsigned long long>(*pmd));
	if (page)
		dump_page(page, "bad pte");
	pr_alert("addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n", reinterpret_cast<void *>(addr),
		 vma->vm_flags, vma->anon_vma, mapping, index);
	pr_alert("file:%pD fault:%ps mmap:%ps read_folio:%ps\n", vma->vm_file,
		 vma->vm_ops ? reinterpret_cast<void *>(vma->vm_ops->fault) : nullptr,
		 vma->vm_file && vma->vm_file->f_op ? reinterpret_cast<void *>(vma->vm_file->f_op->mmap) : nullptr,
		 mapping && mapping->a_ops ? reinterpret_cast<void *>(mapping->a_ops->read_folio) : nullptr);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	const unsigned long pfn = pte_pfn(pte);

	if (likely(!pte_special(pte))) {
		if (unlikely(pfn > highest_memmap_pfn)) {
			print_bad_pte(vma, addr, pte, nullptr);
			return nullptr;
		}
		return pfn_to_page(pfn);
	}
	if (vma->vm_ops && vma->vm_ops->find_special_page)
		return vma->vm_ops->find_special_page(vma, addr);
	if (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
		return nullptr;
	if (is_zero_pfn(pfn))
		return nullptr;
	print_bad_pte(vma, addr, pte, nullptr);
	return nullptr;
}

struct folio *vm_normal_folio(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	struct page *page = vm_normal_page(vma, addr, pte);
	return page ? page_folio(page) : nullptr;
}

/* ------------------------------------------------------------------------
 * Page-table pages.
 */

void pmd_install(struct mm_struct *mm, pmd_t *pmd, struct page **pte)
{
	spin_lock(&mm->page_table_lock);
	if (likely(pmd_none(*pmd))) {
		atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
		/* The page becomes the directory's; the caller's pointer goes. */
		WRITE_ONCE(*pmd, reinterpret_cast<unsigned long>(page_address(*pte)));
		*pte = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
}

int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	struct page *new_page = pte_alloc_one(mm);
	if (!new_page)
		return -ENOMEM;
	pmd_install(mm, pmd, &new_page);
	/* Another thread installed one first. */
	if (new_page)
		pte_free(mm, new_page);
	return 0;
}

int __pte_alloc_kernel(pmd_t *pmd)
{
	unsigned long table = get_zeroed_page(GFP_KERNEL | __GFP_COMP);
	if (!table)
		return -ENOMEM;

	spin_lock(&init_mm.page_table_lock);
	if (likely(pmd_none(*pmd))) {
		WRITE_ONCE(*pmd, table);
		table = 0;
	}
	spin_unlock(&init_mm.page_table_lock);
	if (table)
		free_page(table);
	return 0;
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Copying page tables at fork.
 */

namespace {

/* A page for copy_present_page, charged to the parent's address space;
 * allocated outside the page-table locks. */
struct folio *page_copy_prealloc(struct mm_struct *src_mm)
{
	struct folio *new_folio = folio_alloc(GFP_HIGHUSER_MOVABLE, 0);
	if (!new_folio)
		return nullptr;
	if (mem_cgroup_charge(new_folio, src_mm, GFP_KERNEL)) {
		folio_put(new_folio);
		return nullptr;
	}
	folio_throttle_swaprate(new_folio, GFP_KERNEL);
	return new_folio;
}

/*
 * The child gets its own copy of an exclusive anonymous page that may be
 * pinned for DMA: sharing it would let the pin holder's writes reach only
 * one of the two. The parent's entry stays writable and exclusive.
 * -EAGAIN when no copy page is ready.
 */
int copy_present_page(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
		      unsigned long addr, int *rss, struct folio **prealloc, struct page *page)
{
	struct folio *new_folio = *prealloc;

	if (!new_folio)
		return -EAGAIN;
	*prealloc = nullptr;
	copy_user_highpage(&new_folio->page, page, addr, src_vma);
	__folio_mark_uptodate(new_folio);
	folio_add_new_anon_rmap(new_folio, dst_vma, addr);
	folio_add_lru_vma(new_folio, dst_vma);
	rss[MM_ANONPAGES]++;

	pte_t pte = pfn_pte(folio_pfn(new_folio), dst_vma->vm_page_prot);
	pte = maybe_mkwrite(pte_mkdirty(pte), dst_vma);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

/* 0, or -EAGAIN when the page must be copied and no copy page is ready. */
int copy_present_pte(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
		     pte_t *src_pte, unsigned long addr, int *rss, struct folio **prealloc)
{
	struct mm_struct *src_mm = src_vma->vm_mm;
	const unsigned long vm_flags = src_vma->vm_flags;
	pte_t pte = ptep_get(src_pte);
	struct page *page = vm_normal_page(src_vma, addr, pte);

	if (page && PageAnon(page)) {
		struct folio *folio = page_folio(page);
		folio_get(folio);
		if (unlikely(page_try_dup_anon_rmap(page, false, src_vma))) {
			folio_put(folio);
			return copy_present_page(dst_vma, src_vma, dst_pte, addr, rss, prealloc, page);
		}
		rss[MM_ANONPAGES]++;
	} else if (page) {
		struct folio *folio = page_folio(page);
		folio_get(folio);
		page_dup_file_rmap(page, false);
		rss[mm_counter_file(page)]++;
	}

	/* Both processes now see the page read-only: a write by either
	 * copies, or reuses once the other has gone. */
	if (is_cow_mapping(vm_flags) && pte_write(pte)) {
		ptep_set_wrprotect(src_mm, addr, src_pte);
		pte = pte_wrprotect(pte);
	}
	if (vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

/* 0, or -EIO when the swap map needs a continuation page. */
int copy_nonpresent_pte(struct mm_struct *dst_mm, struct mm_struct *src_mm, pte_t *dst_pte, pte_t *src_pte,
			unsigned long addr, int *rss)
{
	pte_t orig_pte = ptep_get(src_pte);
	pte_t pte = orig_pte;
	swp_entry_t entry = pte_to_swp_entry(orig_pte);

	if (is_pte_marker_entry(entry)) {
		/* A poisoned page stays poisoned in the child; other markers
		 * belong to the parent's registrations. */
		if (pte_marker_get(entry) & PTE_MARKER_POISONED)
			set_pte_at(dst_mm, addr, dst_pte, make_pte_marker(PTE_MARKER_POISONED));
		return 0;
	}

	if (swap_duplicate(entry) < 0)
		return -EIO;
	/* The child now uses swap: swapoff must find it. */
	if (unlikely(list_empty(&dst_mm->mmlist))) {
		spin_lock(&mmlist_lock);
		if (list_empty(&dst_mm->mmlist))
			list_add(&dst_mm->mmlist, &src_mm->mmlist);
		spin_unlock(&mmlist_lock);
	}
	/* The slot is shared from now on. */
	if (pte_swp_exclusive(orig_pte)) {
		pte = pte_swp_clear_exclusive(orig_pte);
		set_pte_at(src_mm, addr, src_pte, pte);
	}
	rss[MM_SWAPENTS]++;
	set_pte_at(dst_mm, addr, dst_pte, pte_swp_clear_exclusive(orig_pte));
	return 0;
}

/* Whether a page-table lock has someone waiting for it. */
bool ptl_contended(spinlock_t *ptl)
{
	return spin_is_contended(ptl);
}

int copy_pte_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pmd_t *dst_pmd,
		   pmd_t *src_pmd, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	struct folio *prealloc = nullptr;
	swp_entry_t entry = {0};
	int ret = 0;

again:
	{
		int rss[NR_MM_COUNTERS] = {};
		int progress = 0;
		spinlock_t *dst_ptl, *src_ptl;
		pte_t *dst_pte, *src_pte, *orig_src_pte, *orig_dst_pte;

		if (pte_alloc(dst_mm, dst_pmd)) {
			ret = -ENOMEM;
			goto out;
		}
		dst_pte = pte_offset_map_lock(dst_mm, dst_pmd, addr, &dst_ptl);
		if (!dst_pte) {
			ret = -ENOMEM;
			goto out;
		}
		src_pte = pte_offset_map_nolock(src_mm, src_pmd, addr, &src_ptl);
		if (!src_pte) {
			/* The parent's table went away: nothing to copy. */
			pte_unmap_unlock(dst_pte, dst_ptl);
			goto out;
		}
		/* Two address spaces, two locks. */
		spin_lock(src_ptl);
		orig_src_pte = src_pte;
		orig_dst_pte = dst_pte;

		do {
			if (progress >= 32) {
				progress = 0;
				if (need_resched() || ptl_contended(src_ptl) || ptl_contended(dst_ptl))
					break;
			}
			pte_t ptent = ptep_get(src_pte);
			if (pte_none(ptent)) {
				progress++;
				continue;
			}
			if (unlikely(!pte_present(ptent))) {
				ret = copy_nonpresent_pte(dst_mm, src_mm, dst_pte, src_pte, addr, rss);
				if (ret == -EIO) {
					entry = pte_to_swp_entry(ptep_get(src_pte));
					break;
				}
				progress += 8;
				continue;
			}
			ret = copy_present_pte(dst_vma, src_vma, dst_pte, src_pte, addr, rss, &prealloc);
			if (unlikely(ret == -EAGAIN))
				break;
			/* A copy page left unused by this entry is not kept for
			 * a later one. */
			if (unlikely(prealloc)) {
				folio_put(prealloc);
				prealloc = nullptr;
			}
			progress += 8;
		} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

		spin_unlock(src_ptl);
		pte_unmap(orig_src_pte);
		add_mm_rss_vec(dst_mm, rss);
		pte_unmap_unlock(orig_dst_pte, dst_ptl);
	}

	if (ret == -EIO) {
		BUG_ON(!entry.val);
		if (add_swap_count_continuation(entry, GFP_KERNEL) < 0) {
			ret = -ENOMEM;
			goto out;
		}
		entry.val = 0;
	} else if (ret == -EAGAIN) {
		prealloc = page_copy_prealloc(src_mm);
		if (!prealloc)
			return -ENOMEM;
	}
	if (ret) {
		/* Retry the entry that stopped the pass. */
		ret = 0;
		goto again;
	}
	if (addr != end)
		goto again;
out:
	if (unlikely(prealloc))
		folio_put(prealloc);
	return ret;
}

/* Areas whose pages the child cannot fault in from a file need copying. */
bool vma_needs_copy(struct vm_area_struct *src_vma)
{
	if (src_vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
		return true;
	if (src_vma->anon_vma)
		return true;
	return false;
}

} // namespace

extern "C" int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	unsigned long addr = src_vma->vm_start;
	const unsigned long end = src_vma->vm_end;
	int ret = 0;

	if (!vma_needs_copy(src_vma))
		return 0;

	/* Lockless readers of the parent's entries (get_user_pages) notice
	 * that they may be being write-protected. */
	const bool is_cow = is_cow_mapping(src_vma->vm_flags);
	if (is_cow)
		write_seqcount_begin(&src_mm->write_protect_seq);

	pmd_t *src_pmd = pmd_offset_mm(src_mm, addr);
	pmd_t *dst_pmd = pmd_offset_mm(dst_mm, addr);
	do {
		const unsigned long next = pgd_addr_end(addr, end);
		if (pmd_none(READ_ONCE(*src_pmd)))
			continue;
		if (unlikely(pmd_bad(READ_ONCE(*src_pmd)))) {
			pmd_clear_bad(src_pmd);
			continue;
		}
		if (copy_pte_range(dst_vma, src_vma, dst_pmd, src_pmd, addr, next)) {
			ret = -ENOMEM;
			break;
		}
	} while (dst_pmd++, src_pmd++, addr = pgd_addr_end(addr, end), addr != end);

	if (is_cow)
		write_seqcount_end(&src_mm->write_protect_seq);
	return ret;
}

/* ------------------------------------------------------------------------
 * Page faults.
 */

namespace {

/* With the slot locked: has it changed since the fault first read it? */
bool vmf_pte_changed(struct vm_fault *vmf)
{
	if (vmf->flags & FAULT_FLAG_ORIG_PTE_VALID)
		return !pte_same(ptep_get(vmf->pte), vmf->orig_pte);
	return !pte_none(ptep_get(vmf->pte));
}

/* The TLB gets the slot's current value: a lost race still leaves the
 * entry that won loaded. */
void update_mmu_tlb(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	update_mmu_cache(vma, address, ptep);
}

/* The out-of-memory reaper is tearing the address space down. */
vm_fault_t check_stable_address_space(struct mm_struct *mm)
{
	if (unlikely(test_bit(MMF_UNSTABLE, &mm->flags)))
		return VM_FAULT_SIGBUS;
	return 0;
}

/* Zeroes a page for a user address. A kernel address of another cache
 * colour has its lines written back, so the user sees the zeros. */
void clear_user_highpage(struct page *page, unsigned long vaddr)
{
	void *addr = kmap_local_page(page);

	clear_page(addr);
	if ((reinterpret_cast<unsigned long>(addr) ^ vaddr) & shm_align_mask & PAGE_MASK)
		flush_data_cache_page(reinterpret_cast<unsigned long>(addr));
	kunmap_local(addr);
}

struct folio *vma_alloc_zeroed_movable_folio(struct vm_area_struct *, unsigned long vaddr)
{
	struct folio *folio = folio_alloc(GFP_HIGHUSER_MOVABLE, 0);

	if (folio)
		clear_user_highpage(&folio->page, vaddr);
	return folio;
}

gfp_t __get_fault_gfp_mask(struct vm_area_struct *vma)
{
	struct file *vm_file = vma->vm_file;

	if (vm_file)
		return mapping_gfp_mask(vm_file->f_mapping) | __GFP_FS | __GFP_IO;
	return GFP_KERNEL;
}

vm_fault_t do_anonymous_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct folio *folio = nullptr;
	vm_fault_t ret = 0;
	pte_t entry;

	/* Shared anonymous memory is tmpfs memory, with its own operations. */
	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pte_alloc(vma->vm_mm, vmf->pmd))
		return VM_FAULT_OOM;

	if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		/* A read maps the zero page of the address's colour, until the
		 * first write; nothing is counted for it. */
		entry = pte_mkspecial(pfn_pte(my_zero_pfn(vmf->address), vma->vm_page_prot));
	} else {
		if (unlikely(anon_vma_prepare(vma)))
			return VM_FAULT_OOM;
		folio = vma_alloc_zeroed_movable_folio(vma, vmf->address);
		if (!folio)
			return VM_FAULT_OOM;
		if (mem_cgroup_charge(folio, vma->vm_mm, GFP_KERNEL)) {
			folio_put(folio);
			return VM_FAULT_OOM;
		}
		folio_throttle_swaprate(folio, GFP_KERNEL);
		/* The zeroes are in place before the page can be seen. */
		__folio_mark_uptodate(folio);

		entry = pte_mkyoung(pfn_pte(folio_pfn(folio), vma->vm_page_prot));
		if (vma->vm_flags & VM_WRITE)
			entry = pte_mkwrite_novma(pte_mkdirty(entry));
	}

	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!vmf->pte)
		goto release;
	if (vmf_pte_changed(vmf)) {
		update_mmu_tlb(vma, vmf->address, vmf->pte);
		goto unlock;
	}
	ret = check_stable_address_space(vma->vm_mm);
	if (ret)
		goto unlock;

	if (folio) {
		inc_mm_counter(vma->vm_mm, MM_ANONPAGES);
		folio_add_new_anon_rmap(folio, vma, vmf->address);
		folio_add_lru_vma(folio, vma);
		/* The mapping has the allocation's reference now. */
		folio = nullptr;
	}
	set_pte_at(vma->vm_mm, vmf->address, vmf->pte, entry);
	update_mmu_cache_range(vmf, vma, vmf->address, vmf->pte, 1);
unlock:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
release:
	if (folio)
		folio_put(folio);
	return ret;
}

/*
 * The area's fault operation. Every successful return leaves the record's
 * page locked and referenced. A page table the fault will need is
 * allocated first, never while the page is locked.
 */
vm_fault_t __do_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;

	if (pmd_none(READ_ONCE(*vmf->pmd)) && !vmf->prealloc_pte) {
		vmf->prealloc_pte = pte_alloc_one(vma->vm_mm);
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
	}

	vm_fault_t ret = vma->vm_ops->fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY | VM_FAULT_DONE_COW | VM_FAULT_LOCKED)))
		return ret;
	folio_lock(page_folio(vmf->page));
	return ret;
}

bool should_fault_around(struct vm_fault *vmf)
{
	if (!vmf->vma->vm_ops->map_pages)
		return false;
	return READ_ONCE(fault_around_pages) > 1;
}

/*
 * Offers the cached pages around a read fault to map_pages: a window of
 * fault_around_pages slots, inside the fault's page table and the area.
 */
vm_fault_t do_fault_around(struct vm_fault *vmf)
{
	const pgoff_t nr_pages = READ_ONCE(fault_around_pages);
	const pgoff_t pte_off = pte_index(vmf->address);
	const pgoff_t vma_off = vmf->pgoff - vmf->vma->vm_pgoff;

	const pgoff_t from_pte = max(pte_off & ~(nr_pages - 1), pte_off - min(pte_off, vma_off));
	const pgoff_t to_pte =
		min(min(from_pte + nr_pages, static_cast<pgoff_t>(PTRS_PER_PTE)), pte_off + vma_pages(vmf->vma) - vma_off) -
		1;

	if (pmd_none(READ_ONCE(*vmf->pmd))) {
		vmf->prealloc_pte = pte_alloc_one(vmf->vma->vm_mm);
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
	}

	rcu_read_lock();
	vm_fault_t ret = vmf->vma->vm_ops->map_pages(vmf, vmf->pgoff + from_pte - pte_off,
						      vmf->pgoff + to_pte - pte_off);
	rcu_read_unlock();
	return ret;
}

vm_fault_t do_read_fault(struct vm_fault *vmf)
{
	vm_fault_t ret = 0;

	if (should_fault_around(vmf)) {
		ret = do_fault_around(vmf);
		if (ret)
			return ret;
	}

	ret = __do_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		return ret;

	ret |= finish_fault(vmf);
	struct folio *folio = page_folio(vmf->page);
	folio_unlock(folio);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		folio_put(folio);
	return ret;
}

vm_fault_t do_cow_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;

	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	struct folio *folio = folio_alloc(GFP_HIGHUSER_MOVABLE, 0);
	if (!folio)
		return VM_FAULT_OOM;
	vmf->cow_page = &folio->page;
	if (mem_cgroup_charge(folio, vma->vm_mm, GFP_KERNEL)) {
		folio_put(folio);
		return VM_FAULT_OOM;
	}
	folio_throttle_swaprate(folio, GFP_KERNEL);

	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		goto uncharge_out;
	/* The fault operation made the copy itself. */
	if (ret & VM_FAULT_DONE_COW)
		return ret;

	copy_user_highpage(vmf->cow_page, vmf->page, vmf->address, vma);
	__folio_mark_uptodate(folio);

	ret |= finish_fault(vmf);
	unlock_page(vmf->page);
	put_page(vmf->page);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		goto uncharge_out;
	return ret;
uncharge_out:
	folio_put(folio);
	return ret;
}

vm_fault_t do_page_mkwrite(struct vm_fault *vmf, struct folio *folio);
vm_fault_t fault_dirty_shared_page(struct vm_fault *vmf);

vm_fault_t do_shared_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;

	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		return ret;

	struct folio *folio = page_folio(vmf->page);

	/* The file is told the page is about to become writable. */
	if (vma->vm_ops->page_mkwrite) {
		folio_unlock(folio);
		vm_fault_t tmp = do_page_mkwrite(vmf, folio);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			folio_put(folio);
			return tmp;
		}
	}

	ret |= finish_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY))) {
		folio_unlock(folio);
		folio_put(folio);
		return ret;
	}
	ret |= fault_dirty_shared_page(vmf);
	return ret;
}

/* A fault on a file area (one with operations). */
vm_fault_t do_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *vm_mm = vma->vm_mm;
	vm_fault_t ret;

	if (!vma->vm_ops->fault) {
		/* Nothing can fill the slot; someone else may have. */
		vmf->pte = pte_offset_map_lock(vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
		if (unlikely(!vmf->pte)) {
			ret = VM_FAULT_SIGBUS;
		} else {
			ret = pte_none(ptep_get(vmf->pte)) ? VM_FAULT_SIGBUS : VM_FAULT_NOPAGE;
			pte_unmap_unlock(vmf->pte, vmf->ptl);
		}
	} else if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		ret = do_read_fault(vmf);
	} else if (!(vma->vm_flags & VM_SHARED)) {
		ret = do_cow_fault(vmf);
	} else {
		ret = do_shared_fault(vmf);
	}

	/* A page table allocated for the fault and not installed. */
	if (vmf->prealloc_pte) {
		pte_free(vm_mm, vmf->prealloc_pte);
		vmf->prealloc_pte = nullptr;
	}
	return ret;
}

vm_fault_t handle_pte_fault(struct vm_fault *vmf)
{
	if (unlikely(pmd_none(READ_ONCE(*vmf->pmd)))) {
		vmf->pte = nullptr;
		vmf->flags &= ~FAULT_FLAG_ORIG_PTE_VALID;
	} else {
		vmf->pte = pte_offset_map_nolock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
		/* The table went away: the access simply faults again. */
		if (unlikely(!vmf->pte))
			return 0;
		vmf->orig_pte = ptep_get(vmf->pte);
		vmf->flags |= FAULT_FLAG_ORIG_PTE_VALID;
		if (pte_none(vmf->orig_pte)) {
			pte_unmap(vmf->pte);
			vmf->pte = nullptr;
		}
	}

	if (!vmf->pte)
		return vma_is_anonymous(vmf->vma) ? do_anonymous_page(vmf) : do_fault(vmf);
	if (!pte_present(vmf->orig_pte))
		return do_swap_page(vmf);

	spin_lock(vmf->ptl);
	__release(vmf->ptl); /* untracked, as every page-table lock: see pte_offset_map_lock */
	pte_t entry = vmf->orig_pte;
	if (unlikely(!pte_same(ptep_get(vmf->pte), entry))) {
		update_mmu_tlb(vmf->vma, vmf->address, vmf->pte);
		goto unlock;
	}
	if (vmf->flags & (FAULT_FLAG_WRITE | FAULT_FLAG_UNSHARE)) {
		if (!pte_write(entry))
			return do_wp_page(vmf);
		if (likely(vmf->flags & FAULT_FLAG_WRITE))
			entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	ptep_set_access_flags(vmf->vma, vmf->address, vmf->pte, entry, vmf->flags & FAULT_FLAG_WRITE);
	update_mmu_cache_range(vmf, vmf->vma, vmf->address, vmf->pte, 1);
unlock:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

vm_fault_t __handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	struct vm_fault vmf = {};

	vmf.vma = vma;
	vmf.address = address & PAGE_MASK;
	vmf.real_address = address;
	vmf.flags = flags;
	vmf.pgoff = linear_page_index(vma, address);
	vmf.gfp_mask = __get_fault_gfp_mask(vma);
	vmf.pmd = pmd_offset_mm(vma->vm_mm, address);
	vmf.pud = vmf.pmd;
	vmf.orig_pmd = READ_ONCE(*vmf.pmd);
	return handle_pte_fault(&vmf);
}

/* Refuses flag combinations no caller should pass. */
vm_fault_t sanitize_fault_flags(struct vm_area_struct *vma, unsigned int *flags)
{
	if (unlikely(*flags & FAULT_FLAG_UNSHARE)) {
		if (WARN_ON_ONCE(*flags & FAULT_FLAG_WRITE))
			return VM_FAULT_SIGSEGV;
		/* Only copy-on-write mappings have sharing to break. */
		if (!is_cow_mapping(vma->vm_flags))
			*flags &= ~FAULT_FLAG_UNSHARE;
	} else if (*flags & FAULT_FLAG_WRITE) {
		if (WARN_ON_ONCE(!(vma->vm_flags & VM_MAYWRITE)))
			return VM_FAULT_SIGSEGV;
		if (WARN_ON_ONCE(!(vma->vm_flags & VM_WRITE) && !is_cow_mapping(vma->vm_flags)))
			return VM_FAULT_SIGSEGV;
	}
	return 0;
}

/* A fault that is retried counts once, when it completes; a completed
 * retry counts as major. */
void mm_account_fault(unsigned int flags, vm_fault_t ret)
{
	if (ret & VM_FAULT_RETRY)
		return;
	count_vm_event(PGFAULT);
	/* CALL SITE: the memory controller's PGFAULT count of the address
	 * space's owner, once it exists. */
	if (ret & VM_FAULT_ERROR)
		return;
	if ((ret & VM_FAULT_MAJOR) || (flags & FAULT_FLAG_TRIED))
		current->maj_flt++;
	else
		current->min_flt++;
	/* CALL SITE: the page-fault software perf events, for faults with a
	 * register frame, once performance events exist. */
}

} // namespace

extern "C" {

void set_pte_range(struct vm_fault *vmf, struct folio *folio, struct page *page, unsigned int nr, unsigned long addr)
{
	struct vm_area_struct *vma = vmf->vma;
	const bool write = vmf->flags & FAULT_FLAG_WRITE;

	pte_t entry = pte_mkyoung(pfn_pte(page_to_pfn(page), vma->vm_page_prot));
	if (write)
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);

	if (write && !(vma->vm_flags & VM_SHARED)) {
		/* A private copy. */
		add_mm_counter(vma->vm_mm, MM_ANONPAGES, nr);
		BUG_ON(nr != 1);
		folio_add_new_anon_rmap(folio, vma, addr);
		folio_add_lru_vma(folio, vma);
	} else {
		add_mm_counter(vma->vm_mm, mm_counter_file(page), nr);
		folio_add_file_rmap_range(folio, page, nr, vma, false);
	}
	set_ptes(vma->vm_mm, addr, vmf->pte, entry, nr);
	update_mmu_cache_range(vmf, vma, addr, vmf->pte, nr);
}

vm_fault_t finish_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page;
	vm_fault_t ret;

	if ((vmf->flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED))
		page = vmf->cow_page;
	else
		page = vmf->page;

	/* A private page can be wrong once the reaper began: checked for
	 * reads too. */
	if (!(vma->vm_flags & VM_SHARED)) {
		ret = check_stable_address_space(vma->vm_mm);
		if (ret)
			return ret;
	}

	if (pmd_none(READ_ONCE(*vmf->pmd))) {
		if (vmf->prealloc_pte)
			pmd_install(vma->vm_mm, vmf->pmd, &vmf->prealloc_pte);
		else if (unlikely(pte_alloc(vma->vm_mm, vmf->pmd)))
			return VM_FAULT_OOM;
	}

	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!vmf->pte)
		return VM_FAULT_NOPAGE;

	if (likely(!vmf_pte_changed(vmf))) {
		set_pte_range(vmf, page_folio(page), page, 1, vmf->address);
		ret = 0;
	} else {
		update_mmu_tlb(vma, vmf->address, vmf->pte);
		ret = VM_FAULT_NOPAGE;
	}
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return ret;
}

vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags, struct pt_regs *)
{
	__set_current_state(TASK_RUNNING);

	vm_fault_t ret = sanitize_fault_flags(vma, &flags);
	if (!ret) {
		/* CALL SITE: the memory controller's enter and exit of a user
		 * fault around the fault for FAULT_FLAG_USER, and its
		 * out-of-memory synchronisation, once it exists. */
		ret = __handle_mm_fault(vma, address, flags);
	}
	mm_account_fault(flags, ret);
	return ret;
}

/* No mapping by a directory entry exists here. */
vm_fault_t do_set_pmd(struct vm_fault *, struct page *) { return VM_FAULT_FALLBACK; }

/* One node: the fault is always local and no better node exists. */
int numa_migrate_prep(struct page *page, struct vm_area_struct *, unsigned long, int page_nid, int *flags)
{
	get_page(page);
	if (page_nid == 0)
		*flags |= TNF_FAULT_LOCAL;
	return -1;
}

int fault_around_bytes_get(void *, u64 *val)
{
	*val = static_cast<u64>(fault_around_pages) << PAGE_SHIFT;
	return 0;
}

int fault_around_bytes_set(void *, u64 val)
{
	if (val / PAGE_SIZE > PTRS_PER_PTE)
		return -EINVAL;
	/* Any value below a page gives one page: fault-around off. */
	if (val < PAGE_SIZE)
		val = PAGE_SIZE;
	u64 pages = val >> PAGE_SHIFT;
	unsigned long pow = 1;
	while (pow * 2 <= pages)
		pow *= 2;
	fault_around_pages = pow;
	return 0;
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Write faults on present entries: reuse or copy.
 */

namespace {

/* Makes the locked slot young, dirty and (when the area allows) writable,
 * releases the lock and counts the reuse. */
void wp_page_reuse(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;

	flush_cache_page(vma, vmf->address, pte_pfn(vmf->orig_pte));
	pte_t entry = pte_mkyoung(vmf->orig_pte);
	entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, 1);
	update_mmu_cache_range(vmf, vma, vmf->address, vmf->pte, 1);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	count_vm_event(PGREUSE);
}

/*
 * Copies a raw frame (no page descriptor) through the user address: the
 * frame is readable there, since the entry maps it. 0, or -EAGAIN when the
 * slot changed meanwhile.
 */
int __wp_page_copy_user(struct page *dst, struct page *src, struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long addr = vmf->address;
	bool locked = false;
	int ret = 0;

	if (likely(src)) {
		copy_user_highpage(dst, src, addr, vma);
		return 0;
	}

	/* CALL SITE: pagefault_disable around the copy, once the fault path
	 * counts disabled page faults. */
	void *kaddr = kmap_atomic(dst);
	const void __user *uaddr = reinterpret_cast<const void __user *>(addr & PAGE_MASK);
	vmf->pte = nullptr;

	/* An entry that is not young would fault on the copy: make it young
	 * first, under the lock. */
	if (!pte_young(vmf->orig_pte)) {
		vmf->pte = pte_offset_map_lock(mm, vmf->pmd, addr, &vmf->ptl);
		if (unlikely(!vmf->pte || !pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
			if (vmf->pte)
				update_mmu_tlb(vma, addr, vmf->pte);
			ret = -EAGAIN;
			goto pte_unlock;
		}
		const pte_t entry = pte_mkyoung(vmf->orig_pte);
		if (ptep_set_access_flags(vma, addr, vmf->pte, entry, 0))
			update_mmu_cache_range(vmf, vma, addr, vmf->pte, 1);
		locked = true;
	}

	if (raw_copy_from_user(kaddr, uaddr, PAGE_SIZE)) {
		if (locked)
			goto warn;
		/* Try again with the slot locked, in case it was changing. */
		vmf->pte = pte_offset_map_lock(mm, vmf->pmd, addr, &vmf->ptl);
		if (unlikely(!vmf->pte || !pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
			if (vmf->pte)
				update_mmu_tlb(vma, addr, vmf->pte);
			ret = -EAGAIN;
			goto pte_unlock;
		}
		if (raw_copy_from_user(kaddr, uaddr, PAGE_SIZE)) {
warn:
			/* Give the process a zeroed page rather than garbage. */
			WARN_ON_ONCE(1);
			clear_page(kaddr);
		}
	}

pte_unlock:
	if (vmf->pte)
		pte_unmap_unlock(vmf->pte, vmf->ptl);
	kunmap_atomic(kaddr);
	flush_dcache_page(dst);
	return ret;
}

vm_fault_t wp_page_copy(struct vm_fault *vmf)
{
	const bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct folio *old_folio = vmf->page ? page_folio(vmf->page) : nullptr;
	struct folio *new_folio;
	bool page_copied = false;

	/* CALL SITE: copy-on-write delay accounting around the copy, once
	 * delay accounting exists. */
	if (unlikely(anon_vma_prepare(vma)))
		goto oom;

	if (is_zero_pfn(pte_pfn(vmf->orig_pte))) {
		/* No need to copy zeroes. */
		new_folio = vma_alloc_zeroed_movable_folio(vma, vmf->address);
		if (!new_folio)
			goto oom;
	} else {
		new_folio = folio_alloc(GFP_HIGHUSER_MOVABLE, 0);
		if (!new_folio)
			goto oom;
		if (__wp_page_copy_user(&new_folio->page, vmf->page, vmf)) {
			/* The slot changed: the access faults again. */
			folio_put(new_folio);
			if (old_folio)
				folio_put(old_folio);
			return 0;
		}
	}

	if (mem_cgroup_charge(new_folio, mm, GFP_KERNEL)) {
		folio_put(new_folio);
		goto oom;
	}
	folio_throttle_swaprate(new_folio, GFP_KERNEL);
	__folio_mark_uptodate(new_folio);

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (likely(vmf->pte && pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
		if (old_folio) {
			if (!folio_test_anon(old_folio)) {
				dec_mm_counter(mm, mm_counter_file(&old_folio->page));
				inc_mm_counter(mm, MM_ANONPAGES);
			}
		} else {
			inc_mm_counter(mm, MM_ANONPAGES);
		}
		flush_cache_page(vma, vmf->address, pte_pfn(vmf->orig_pte));
		pte_t entry = pte_mkyoung(pfn_pte(folio_pfn(new_folio), vma->vm_page_prot));
		if (!unshare)
			entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		BUG_ON(unshare && pte_write(entry));

		/* No CPU may write the old page through a stale TLB entry once
		 * the new one is in place: clear and flush first. */
		ptep_clear_flush(vma, vmf->address, vmf->pte);
		folio_add_new_anon_rmap(new_folio, vma, vmf->address);
		folio_add_lru_vma(new_folio, vma);
		set_pte_at(mm, vmf->address, vmf->pte, entry);
		update_mmu_cache_range(vmf, vma, vmf->address, vmf->pte, 1);
		/* Only now, with the new entry in place, can the old page's
		 * map count drop. */
		if (old_folio)
			page_remove_rmap(vmf->page, vma, false);
		page_copied = true;
		pte_unmap_unlock(vmf->pte, vmf->ptl);
	} else if (vmf->pte) {
		update_mmu_tlb(vma, vmf->address, vmf->pte);
		pte_unmap_unlock(vmf->pte, vmf->ptl);
	}

	if (page_copied) {
		/* The reference the removed mapping held. */
		if (old_folio)
			folio_put(old_folio);
	} else {
		folio_put(new_folio);
	}
	if (old_folio) {
		if (page_copied)
			free_swap_cache(&old_folio->page);
		folio_put(old_folio);
	}
	return 0;
oom:
	if (old_folio)
		folio_put(old_folio);
	return VM_FAULT_OOM;
}

/*
 * An anonymous folio this mapping alone references can be reused. The
 * test never sleeps: a folio locked by someone else is copied instead.
 */
bool wp_can_reuse_anon_folio(struct folio *folio, struct vm_fault *vmf)
{
	if (folio_ref_count(folio) > 3)
		return false;
	/* References held by the per-CPU LRU batches would look like users. */
	if (!folio_test_lru(folio))
		lru_add_drain();
	if (folio_ref_count(folio) > 1 + (folio_test_swapcache(folio) ? 1 : 0))
		return false;
	if (!folio_trylock(folio))
		return false;
	if (folio_test_swapcache(folio))
		folio_free_swap(folio);
	if (folio_ref_count(folio) != 1) {
		folio_unlock(folio);
		return false;
	}
	/* Ours alone: file it under this area's own anon_vma. */
	page_move_anon_rmap(vmf->page, vmf->vma);
	folio_unlock(folio);
	return true;
}

/* The file is told a raw-frame entry becomes writable. */
vm_fault_t wp_pfn_shared(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;

	if (vma->vm_ops && vma->vm_ops->pfn_mkwrite) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->flags |= FAULT_FLAG_MKWRITE;
		vm_fault_t ret = vma->vm_ops->pfn_mkwrite(vmf);
		if (ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))
			return ret;
		return finish_mkwrite_fault(vmf);
	}
	wp_page_reuse(vmf);
	return 0;
}

vm_fault_t wp_page_shared(struct vm_fault *vmf, struct folio *folio)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;

	folio_get(folio);
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vm_fault_t tmp = do_page_mkwrite(vmf, folio);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			folio_put(folio);
			return tmp;
		}
		tmp = finish_mkwrite_fault(vmf);
		if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
			folio_unlock(folio);
			folio_put(folio);
			return tmp;
		}
	} else {
		wp_page_reuse(vmf);
		folio_lock(folio);
	}
	ret = fault_dirty_shared_page(vmf);
	folio_put(folio);
	return ret;
}

/* Tells the file a page becomes writable; normally returns with the folio
 * locked and VM_FAULT_LOCKED, or 0 when it was truncated meanwhile. */
vm_fault_t do_page_mkwrite(struct vm_fault *vmf, struct folio *folio)
{
	const unsigned int old_flags = vmf->flags;

	vmf->flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
	if (vmf->vma->vm_file && (file_inode(vmf->vma->vm_file)->i_flags & S_SWAPFILE))
		return VM_FAULT_SIGBUS;

	vm_fault_t ret = vmf->vma->vm_ops->page_mkwrite(vmf);
	vmf->flags = old_flags;
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))
		return ret;
	if (unlikely(!(ret & VM_FAULT_LOCKED))) {
		folio_lock(folio);
		if (!folio->mapping) {
			folio_unlock(folio);
			return 0; /* truncated: retry the fault */
		}
		ret |= VM_FAULT_LOCKED;
	}
	return ret;
}

/*
 * Marks a page of a shared file mapping dirty after a write fault and
 * throttles the writer. On a first try the mmap lock is released before
 * throttling, and the fault reports that it completed.
 */
vm_fault_t fault_dirty_shared_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct folio *folio = page_folio(vmf->page);
	const bool page_mkwrite = vma->vm_ops && vma->vm_ops->page_mkwrite;

	const bool dirtied = folio_mark_dirty(folio);
	struct address_space *mapping = reinterpret_cast<struct address_space *>(
		reinterpret_cast<unsigned long>(folio->mapping) & ~PAGE_MAPPING_FLAGS);
	folio_unlock(folio);

	if (!page_mkwrite) {
		file_update_time(vma->vm_file);
		if (!dirtied)
			return 0;
	}
	if (!mapping)
		return 0;

	const unsigned int flags = vmf->flags;
	if ((flags & FAULT_FLAG_ALLOW_RETRY) && !(flags & FAULT_FLAG_TRIED) && !(flags & FAULT_FLAG_RETRY_NOWAIT)) {
		struct file *fpin = vma->vm_file;
		atomic_long_inc(&fpin->f_count);
		/* Every fault runs with the mmap lock held for reading. */
		lockdep_assert_held_read(&vma->vm_mm->mmap_lock);
		mmap_read_unlock(vma->vm_mm);
		balance_dirty_pages_ratelimited(mapping);
		fput(fpin);
		return VM_FAULT_COMPLETED;
	}
	balance_dirty_pages_ratelimited(mapping);
	return 0;
}

} // namespace

extern "C" {

vm_fault_t do_wp_page(struct vm_fault *vmf)
{
	const bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;
	struct folio *folio = nullptr;

	vmf->page = vm_normal_page(vma, vmf->address, vmf->orig_pte);
	if (vmf->page)
		folio = page_folio(vmf->page);

	/* Shared mappings never copy: the file decides. */
	if (vma->vm_flags & (VM_SHARED | VM_MAYSHARE)) {
		if (!vmf->page)
			return wp_pfn_shared(vmf);
		return wp_page_shared(vmf, folio);
	}

	if (folio && folio_test_anon(folio) &&
	    (PageAnonExclusive(vmf->page) || wp_can_reuse_anon_folio(folio, vmf))) {
		/* Already exclusive: an unshare request has nothing to do. */
		if (unlikely(unshare)) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return 0;
		}
		wp_page_reuse(vmf);
		return 0;
	}

	/* Private file pages, zero pages, raw frames, shared anonymous pages. */
	if (folio)
		folio_get(folio);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return wp_page_copy(vmf);
}

vm_fault_t finish_mkwrite_fault(struct vm_fault *vmf)
{
	WARN_ON_ONCE(!(vmf->vma->vm_flags & VM_SHARED));
	vmf->pte = pte_offset_map_lock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!vmf->pte)
		return VM_FAULT_NOPAGE;
	/* The slot may have changed while the lock was dropped for the file. */
	if (!pte_same(ptep_get(vmf->pte), vmf->orig_pte)) {
		update_mmu_tlb(vmf->vma, vmf->address, vmf->pte);
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return VM_FAULT_NOPAGE;
	}
	wp_page_reuse(vmf);
	return 0;
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Unmapping.
 */

namespace {

/* Whether the details spare this page: without even_cows, private copies
 * (anonymous pages) stay. */
bool should_zap_page(struct zap_details *details, struct page *page)
{
	if (!details || details->even_cows)
		return true;
	if (!page)
		return true;
	return !PageAnon(page);
}

bool should_zap_cows(struct zap_details *details)
{
	return !details || details->even_cows;
}

/*
 * Removes the entries of one page table from addr on, stopping early when
 * the gather fills or a reschedule is due; returns the address reached.
 */
unsigned long zap_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
			    unsigned long end, struct zap_details *details)
{
	struct mm_struct *mm = tlb->mm;
	bool force_flush = false;
	int rss[NR_MM_COUNTERS] = {};
	/* The mapped-page counts change once for the table, under its lock. */
	struct rmap_stat_batch rmap_stat = {};
	spinlock_t *ptl;

	pte_t *start_pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	if (!start_pte)
		return addr;
	pte_t *pte = start_pte;

	do {
		pte_t ptent = ptep_get(pte);

		if (pte_none(ptent))
			continue;
		if (need_resched())
			break;

		if (pte_present(ptent)) {
			struct page *page = vm_normal_page(vma, addr, ptent);
			if (unlikely(!should_zap_page(details, page)))
				continue;
			ptent = ptep_get_and_clear_full(mm, addr, pte, tlb->fullmm);
			tlb_remove_tlb_entry(tlb, pte, addr);
			if (unlikely(!page))
				continue;

			bool delay_rmap = false;
			if (!PageAnon(page)) {
				if (pte_dirty(ptent)) {
					set_page_dirty(page);
					/* The page may be written through a stale TLB
					 * entry until the flush: its reverse mapping
					 * stays until then, so cleaning it waits. */
					delay_rmap = true;
					force_flush = true;
				}
				if (pte_young(ptent) && likely(vma_has_recency(vma)))
					mark_page_accessed(page);
			}
			rss[PageAnon(page) ? MM_ANONPAGES : mm_counter_file(page)]--;
			if (!delay_rmap) {
				page_remove_rmap_batched(page, vma, &rmap_stat);
				if (unlikely(page_mapcount(page) < 0))
					print_bad_pte(vma, addr, ptent, page);
			} else {
				tlb->delayed_rmap = 1;
			}
			if (unlikely(__tlb_remove_page(tlb, page, delay_rmap))) {
				force_flush = true;
				addr += PAGE_SIZE;
				break;
			}
			continue;
		}

		const swp_entry_t entry = pte_to_swp_entry(ptent);
		if (is_pte_marker_entry(entry)) {
			const unsigned long marker = pte_marker_get(entry);
			if (marker & PTE_MARKER_POISONED) {
				if (!should_zap_cows(details))
					continue;
			} else {
				WARN_ON_ONCE(1);
			}
		} else {
			if (!should_zap_cows(details))
				continue;
			rss[MM_SWAPENTS]--;
			if (unlikely(!free_swap_and_cache(entry)))
				print_bad_pte(vma, addr, ptent, nullptr);
		}
		pte_clear(mm, addr, pte);
	} while (pte++, addr += PAGE_SIZE, addr != end);

	add_mm_rss_vec(mm, rss);
	rmap_stat_flush(&rmap_stat);

	/* Delayed reverse mappings go before the table's lock is released,
	 * after the flush that makes the pages unreachable. */
	if (force_flush) {
		tlb_flush_mmu_tlbonly(tlb);
		tlb_flush_rmaps(tlb, vma);
	}
	pte_unmap_unlock(start_pte, ptl);

	if (force_flush)
		tlb_flush_mmu(tlb);
	return addr;
}

void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		      unsigned long end_addr, struct zap_details *details)
{
	const unsigned long start = max(vma->vm_start, start_addr);
	if (start >= vma->vm_end)
		return;
	const unsigned long end = min(vma->vm_end, end_addr);
	if (end <= vma->vm_start)
		return;

	/* CALL SITE: uprobe_munmap for file areas, once user probes exist. */
	if (start != end)
		unmap_page_range(tlb, vma, start, end, details);
}

} // namespace

extern "C" {

void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details)
{
	BUG_ON(addr >= end);
	tlb_start_vma(tlb, vma);
	pmd_t *pmd = pmd_offset_mm(vma->vm_mm, addr);
	do {
		const unsigned long next = pgd_addr_end(addr, end);
		if (pmd_none(READ_ONCE(*pmd)))
			continue;
		/* A stop for the gather or a reschedule resumes the same slot. */
		unsigned long a = addr;
		do {
			a = zap_pte_range(tlb, vma, pmd, a, next, details);
			if (a != next)
				cond_resched();
		} while (a != next && !pmd_none(READ_ONCE(*pmd)));
	} while (pmd++, addr = pgd_addr_end(addr, end), addr != end);
	tlb_end_vma(tlb, vma);
}

void unmap_vmas(struct mmu_gather *tlb, struct ma_state *mas, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr, unsigned long tree_end, bool)
{
	struct zap_details details = {.single_folio = nullptr, .even_cows = true,
				      .zap_flags = ZAP_FLAG_DROP_MARKER | ZAP_FLAG_UNMAP};

	do {
		unmap_single_vma(tlb, vma, start_addr, end_addr, &details);
	} while ((vma = static_cast<struct vm_area_struct *>(mas_find(mas, tree_end - 1))) != nullptr);
}

void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details)
{
	const unsigned long end = address + size;
	struct mmu_gather tlb;

	lru_add_drain();
	tlb_gather_mmu(&tlb, vma->vm_mm);
	update_hiwater_rss(vma->vm_mm);
	unmap_single_vma(&tlb, vma, address, end, details);
	tlb_finish_mmu(&tlb);
}

void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (!range_in_vma(vma, address, address + size) || !(vma->vm_flags & VM_PFNMAP))
		return;
	zap_page_range_single(vma, address, size, nullptr);
}

} // extern "C"

namespace {

void unmap_mapping_range_tree(struct rb_root_cached *root, pgoff_t first_index, pgoff_t last_index,
			      struct zap_details *details)
{
	struct vm_area_struct *vma;

	vma_interval_tree_foreach(vma, root, first_index, last_index) {
		const pgoff_t vba = vma->vm_pgoff;
		const pgoff_t vea = vba + vma_pages(vma) - 1;
		const pgoff_t zba = max(first_index, vba);
		const pgoff_t zea = min(last_index, vea);

		zap_page_range_single(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start, (zea - zba + 1) << PAGE_SHIFT,
				      details);
	}
}

} // namespace

extern "C" {

void unmap_mapping_folio(struct folio *folio)
{
	struct address_space *mapping = folio->mapping;
	struct zap_details details = {.single_folio = folio, .even_cows = false, .zap_flags = ZAP_FLAG_DROP_MARKER};

	BUG_ON(!folio_test_locked(folio));
	const pgoff_t first_index = folio->index;
	const pgoff_t last_index = folio_next_index(folio) - 1;

	down_read(&mapping->i_mmap_rwsem);
	if (unlikely(!RB_EMPTY_ROOT(&mapping->i_mmap.rb_root)))
		unmap_mapping_range_tree(&mapping->i_mmap, first_index, last_index, &details);
	up_read(&mapping->i_mmap_rwsem);
}

void unmap_mapping_pages(struct address_space *mapping, pgoff_t start, pgoff_t nr, bool even_cows)
{
	struct zap_details details = {.single_folio = nullptr, .even_cows = even_cows, .zap_flags = 0};
	const pgoff_t first_index = start;
	pgoff_t last_index = start + nr - 1;

	/* Wrapped: to the end of the file. */
	if (last_index < first_index)
		last_index = ~0UL;

	down_read(&mapping->i_mmap_rwsem);
	if (unlikely(!RB_EMPTY_ROOT(&mapping->i_mmap.rb_root)))
		unmap_mapping_range_tree(&mapping->i_mmap, first_index, last_index, &details);
	up_read(&mapping->i_mmap_rwsem);
}

/*
 * Byte offsets are 64-bit: the page index and count are computed in 64
 * bits before they are narrowed, so holes at or beyond 4 GiB and holes of
 * 4 GiB or more hit the pages they name.
 */
void unmap_mapping_range(struct address_space *mapping, loff_t const holebegin, loff_t const holelen, int even_cows)
{
	const u64 hba = static_cast<u64>(holebegin) >> PAGE_SHIFT;
	u64 hlen = (static_cast<u64>(holelen) + PAGE_SIZE - 1) >> PAGE_SHIFT;
	const u64 last_index = ~0UL;

	/* Beyond the last page index nothing can be cached. */
	if (hba > last_index)
		return;
	/* A hole reaching past the last page index: to the end of the file. */
	const u64 holeend = (static_cast<u64>(holebegin) + static_cast<u64>(holelen) + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (holeend > last_index)
		hlen = last_index + 1 - hba;
	unmap_mapping_pages(mapping, static_cast<pgoff_t>(hba), static_cast<pgoff_t>(hlen), even_cows);
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Freeing page tables no area covers any more.
 */

namespace {

/* Empties the slot and gathers its page table for freeing after the
 * flush. */
void free_pte_range(struct mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	struct page *token = virt_to_page(reinterpret_cast<void *>(pmd_page_vaddr(*pmd)));

	pmd_clear(pmd);
	__tlb_adjust_range(tlb, addr & PGDIR_MASK, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_pmds = 1;
	pagetable_pte_dtor(token);
	if (__tlb_remove_page(tlb, token, false))
		tlb_flush_mmu(tlb);
	atomic_long_sub(PAGE_SIZE, &tlb->mm->pgtables_bytes);
}

} // namespace

extern "C" {

void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	/* Only tables wholly inside [floor, ceiling) go; 0 as ceiling is the
	 * top of the address space, hence the comparisons less one. */
	addr &= PGDIR_MASK;
	if (addr < floor) {
		addr += PGDIR_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PGDIR_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PGDIR_SIZE;
	if (addr > end - 1)
		return;

	pmd_t *pmd = pmd_offset_mm(tlb->mm, addr);
	do {
		if (pmd_none(READ_ONCE(*pmd)))
			continue;
		if (unlikely(pmd_bad(READ_ONCE(*pmd)))) {
			pmd_clear_bad(pmd);
			continue;
		}
		free_pte_range(tlb, pmd, addr);
	} while (pmd++, addr = pgd_addr_end(addr, end), addr != end);
}

void free_pgtables(struct mmu_gather *tlb, struct ma_state *mas, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling, bool)
{
	do {
		const unsigned long addr = vma->vm_start;
		struct vm_area_struct *next = static_cast<struct vm_area_struct *>(mas_find(mas, ceiling - 1));

		unlink_anon_vmas(vma);
		unlink_file_vma(vma);

		/* Neighbours closer than a page table share the walk. */
		while (next && next->vm_start <= vma->vm_end + PGDIR_SIZE) {
			vma = next;
			next = static_cast<struct vm_area_struct *>(mas_find(mas, ceiling - 1));
			unlink_anon_vmas(vma);
			unlink_file_vma(vma);
		}
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	} while (vma);
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Finding the area of a fault.
 */

namespace {

/* A kernel access without a fix-up must not wait for the lock: it would
 * oops anyway, and could deadlock on a lock its own task holds. */
bool kernel_fault_may_wait(struct pt_regs *regs)
{
	if (regs && !user_mode(regs)) {
		if (!search_exception_tables(exception_ip(regs)))
			return false;
	}
	return true;
}

bool get_mmap_lock_carefully(struct mm_struct *mm, struct pt_regs *regs) TRY_ACQUIRE_SHARED(true, &mm->mmap_lock)
{
	if (likely(mmap_read_trylock(mm)))
		return true;
	if (!kernel_fault_may_wait(regs))
		return false;
	return !mmap_read_lock_killable(mm);
}

bool upgrade_mmap_lock_carefully(struct mm_struct *mm, struct pt_regs *regs)
	RELEASE_SHARED(&mm->mmap_lock) TRY_ACQUIRE(true, &mm->mmap_lock)
{
	mmap_read_unlock(mm);
	if (!kernel_fault_may_wait(regs))
		return false;
	return !mmap_write_lock_killable(mm);
}

} // namespace

extern "C" {

struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr, struct pt_regs *regs)
{
	if (!get_mmap_lock_carefully(mm, regs))
		return nullptr;

	struct vm_area_struct *vma = find_vma(mm, addr);
	if (likely(vma && vma->vm_start <= addr))
		return vma;

	if (!vma || !(vma->vm_flags & VM_GROWSDOWN)) {
		mmap_read_unlock(mm);
		return nullptr;
	}

	/* Growing the stack changes the area: the lock is needed for
	 * writing, and the area looked up again under it. */
	if (!upgrade_mmap_lock_carefully(mm, regs))
		return nullptr;

	vma = find_vma(mm, addr);
	if (!vma)
		goto fail;
	if (vma->vm_start <= addr)
		goto success;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		goto fail;
	if (expand_stack_locked(vma, addr))
		goto fail;
success:
	mmap_write_downgrade(mm);
	return vma;
fail:
	mmap_write_unlock(mm);
	return nullptr;
}

void print_vma_addr(const char *prefix, unsigned long ip)
{
	struct mm_struct *mm = current->mm;

	/* From any context: only when the lock is free at once. */
	if (!mm || !mmap_read_trylock(mm))
		return;

	struct vm_area_struct *vma = find_vma(mm, ip);
	if (vma && vma->vm_file) {
		char *buf = reinterpret_cast<char *>(__get_free_page(GFP_NOWAIT));
		if (buf) {
			char *p = file_path(vma->vm_file, buf, PAGE_SIZE);
			if (IS_ERR(p))
				p = const_cast<char *>("?");
			const char *slash = strrchr(p, '/');
			if (slash)
				p = const_cast<char *>(slash + 1);
			printk("%s%s[%lx+%lx]", prefix, p, vma->vm_start, vma->vm_end - vma->vm_start);
			free_page(reinterpret_cast<unsigned long>(buf));
		}
	}
	mmap_read_unlock(mm);
}

} // extern "C"

/* ---- Inserting pages and frames into user areas ---- */

extern "C" pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	pmd_t *pmd = pmd_offset_mm(mm, addr);

	if (pmd_none(READ_ONCE(*pmd)) && __pte_alloc(mm, pmd))
		return nullptr;
	return pte_offset_map_lock(mm, pmd, addr, ptl);
}

namespace {

/* Pages of the allocator's own kinds (free, page tables, ...) carry a
 * type in place of their map count. */
bool page_has_type(const struct page *page)
{
	return static_cast<int>(READ_ONCE(page->page_type)) < PAGE_MAPCOUNT_RESERVE;
}

/* Only pages the kernel owns outright may be inserted: anonymous memory
 * and slab objects belong to someone else's bookkeeping. */
int validate_page_before_insert(struct page *page)
{
	struct folio *folio = page_folio(page);

	if (folio_test_anon(folio) || folio_test_slab(folio) || page_has_type(page))
		return -EINVAL;
	for (long i = 0; i < folio_nr_pages(folio); i++)
		flush_dcache_page(&folio->page + i);
	return 0;
}

int insert_page_into_pte_locked(struct vm_area_struct *vma, pte_t *pte, unsigned long addr, struct page *page,
				pgprot_t prot)
{
	struct folio *folio = page_folio(page);

	if (!pte_none(ptep_get(pte)))
		return -EBUSY;
	folio_get(folio);
	inc_mm_counter(vma->vm_mm, mm_counter_file(page));
	page_add_file_rmap(page, vma, false);
	set_pte_at(vma->vm_mm, addr, pte, pfn_pte(page_to_pfn(page), prot));
	return 0;
}

int insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page, pgprot_t prot)
{
	spinlock_t *ptl;
	pte_t *pte;
	int ret = validate_page_before_insert(page);

	if (ret)
		return ret;
	pte = __get_locked_pte(vma->vm_mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	ret = insert_page_into_pte_locked(vma, pte, addr, page, prot);
	pte_unmap_unlock(pte, ptl);
	return ret;
}

/* The first inserted page makes the area a mixed one, which needs the
 * mmap lock held for writing. */
void mark_mixedmap(struct vm_area_struct *vma)
{
	if (vma->vm_flags & VM_MIXEDMAP)
		return;
	BUG_ON(mmap_read_trylock(vma->vm_mm));
	BUG_ON(vma->vm_flags & VM_PFNMAP);
	vm_flags_set(vma, VM_MIXEDMAP);
}

} // namespace

extern "C" int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_ref_count(page))
		return -EINVAL;
	mark_mixedmap(vma);
	return insert_page(vma, addr, page, vma->vm_page_prot);
}

extern "C" int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages,
			       unsigned long *num)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long remaining = *num, idx = 0;
	int ret = 0;

	if (!*num)
		return 0;
	if (addr < vma->vm_start || addr >= vma->vm_end || *num > (vma->vm_end - addr) >> PAGE_SHIFT)
		return -EFAULT;
	mark_mixedmap(vma);

	while (remaining) {
		pmd_t *pmd = pmd_offset_mm(mm, addr);
		unsigned long in_table = min(remaining, static_cast<unsigned long>(PTRS_PER_PTE - pte_index(addr)));

		if (pmd_none(READ_ONCE(*pmd)) && __pte_alloc(mm, pmd)) {
			ret = -ENOMEM;
			goto out;
		}
		/* A few entries per acquisition of the table lock. */
		while (in_table) {
			unsigned long batch = min(in_table, 8UL), done;
			spinlock_t *ptl;
			pte_t *start = pte_offset_map_lock(mm, pmd, addr, &ptl);

			if (!start) {
				ret = -EFAULT;
				goto out;
			}
			for (done = 0; done < batch; done++) {
				struct page *page = pages[idx];
				int err = page_ref_count(page) ? validate_page_before_insert(page) : -EINVAL;

				if (!err)
					err = insert_page_into_pte_locked(vma, start + done, addr, page,
									  vma->vm_page_prot);
				if (err) {
					pte_unmap_unlock(start, ptl);
					remaining -= done;
					ret = err;
					goto out;
				}
				addr += PAGE_SIZE;
				idx++;
			}
			pte_unmap_unlock(start, ptl);
			in_table -= batch;
			remaining -= batch;
		}
	}
out:
	*num = remaining;
	return ret;
}

namespace {

int __vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num, unsigned long offset)
{
	const unsigned long count = vma_pages(vma);

	if (offset >= num || count > num - offset)
		return -ENXIO;
	for (unsigned long i = 0; i < count; i++) {
		int ret = vm_insert_page(vma, vma->vm_start + i * PAGE_SIZE, pages[offset + i]);
		if (ret < 0)
			return ret;
	}
	return 0;
}

vm_fault_t insert_pfn(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, pgprot_t prot, bool mkwrite)
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *pte = __get_locked_pte(mm, addr, &ptl);
	pte_t old, entry;

	if (!pte)
		return VM_FAULT_OOM;
	old = ptep_get(pte);
	if (!pte_none(old)) {
		/* Never overwritten: only a write to the same frame upgrades it. */
		if (mkwrite) {
			if (pte_pfn(old) != pfn_t_to_pfn(pfn)) {
				WARN_ON_ONCE(!is_zero_pfn(pte_pfn(old)));
				goto out_unlock;
			}
			entry = maybe_mkwrite(pte_mkdirty(pte_mkyoung(old)), vma);
			if (entry != old) {
				set_pte(pte, entry);
				update_mmu_cache(vma, addr, pte);
			}
		}
		goto out_unlock;
	}
	entry = pte_mkspecial(pfn_pte(pfn_t_to_pfn(pfn), prot));
	if (mkwrite)
		entry = maybe_mkwrite(pte_mkdirty(pte_mkyoung(entry)), vma);
	set_pte_at(mm, addr, pte, entry);
	update_mmu_cache(vma, addr, pte);
out_unlock:
	pte_unmap_unlock(pte, ptl);
	return VM_FAULT_NOPAGE;
}

vm_fault_t __vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, bool mkwrite)
{
	BUG_ON(!(vma->vm_flags & VM_MIXEDMAP) && !(pfn.val & PFN_SPECIAL) && !is_zero_pfn(pfn_t_to_pfn(pfn)));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	return insert_pfn(vma, addr, pfn, vma->vm_page_prot, mkwrite);
}

int remap_pfn_range_internal(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			     unsigned long size, pgprot_t prot)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long end;

	if (WARN_ON_ONCE(addr & ~PAGE_MASK))
		return -EINVAL;
	end = addr + PAGE_ALIGN(size);
	/* A private mapping of frames: the first frame stands in for the
	 * file offset, which copy-on-write uses to tell the frames apart. */
	if (is_cow_mapping(vma->vm_flags)) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vm_flags_set(vma, VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP);
	BUG_ON(addr >= end);

	flush_cache_range(vma, addr, end);
	for (unsigned long next; addr != end; addr = next) {
		pmd_t *pmd = pmd_offset_mm(mm, addr);
		spinlock_t *ptl;
		pte_t *pte;

		next = pgd_addr_end(addr, end);
		if (pmd_none(READ_ONCE(*pmd)) && __pte_alloc(mm, pmd))
			return -ENOMEM;
		pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
		if (!pte)
			return -ENOMEM;
		pte_t *const first = pte;
		for (; addr != next; addr += PAGE_SIZE, pte++, pfn++) {
			BUG_ON(!pte_none(ptep_get(pte)));
			set_pte_at(mm, addr, pte, pte_mkspecial(pfn_pte(pfn, prot)));
		}
		pte_unmap_unlock(first, ptl);
	}
	return 0;
}

} // namespace

extern "C" int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, vma->vm_pgoff);
}

extern "C" int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, 0);
}

extern "C" vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
					  pgprot_t pgprot)
{
	const vm_flags_t kind = vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP);

	BUG_ON(!kind || kind == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && is_cow_mapping(vma->vm_flags));
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn_valid(pfn));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	return insert_pfn(vma, addr, __pfn_to_pfn_t(pfn, PFN_DEV), pgprot, false);
}

extern "C" vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return vmf_insert_pfn_prot(vma, addr, pfn, vma->vm_page_prot);
}

extern "C" vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, false);
}

extern "C" vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, true);
}

extern "C" int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
				       unsigned long size, pgprot_t prot)
{
	int err = remap_pfn_range_internal(vma, addr, pfn, size, prot);

	/* No partial mapping is left behind. */
	if (err)
		zap_page_range_single(vma, addr, size, nullptr);
	return err;
}

extern "C" int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			       unsigned long size, pgprot_t prot)
{
	return remap_pfn_range_notrack(vma, addr, pfn, size, prot);
}

extern "C" int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len)
{
	unsigned long vm_len, pfn, pages;

	if (start + len < start)
		return -EINVAL;
	len += start & ~PAGE_MASK;
	pfn = start >> PAGE_SHIFT;
	pages = (len + ~PAGE_MASK) >> PAGE_SHIFT;
	if (vma->vm_pgoff > pages)
		return -EINVAL;
	pfn += vma->vm_pgoff;
	pages -= vma->vm_pgoff;
	vm_len = vma->vm_end - vma->vm_start;
	if (vm_len >> PAGE_SHIFT > pages)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, pfn, vm_len, vma->vm_page_prot);
}

namespace {

int apply_to_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end, pte_fn_t fn,
		       void *data, bool create)
{
	const bool kernel = mm == &init_mm;
	spinlock_t *ptl = nullptr;
	pte_t *pte, *mapped;
	int err = 0;

	if (create && pmd_none(READ_ONCE(*pmd)) && (kernel ? __pte_alloc_kernel(pmd) : __pte_alloc(mm, pmd)))
		return -ENOMEM;
	if (kernel)
		mapped = pmd_none(READ_ONCE(*pmd)) ? nullptr : pte_offset_kernel(pmd, addr);
	else
		mapped = pte_offset_map_lock(mm, pmd, addr, &ptl);
	if (!mapped)
		return create ? -ENOMEM : -EINVAL;
	pte = mapped;
	do {
		if (create || !pte_none(ptep_get(pte))) {
			err = fn(pte, addr, data);
			if (err)
				break;
		}
	} while (pte++, addr += PAGE_SIZE, addr != end);
	if (!kernel)
		pte_unmap_unlock(mapped, ptl);
	return err;
}

int __apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
			  void *data, bool create)
{
	const unsigned long end = addr + size;
	int err = 0;

	if (WARN_ON(addr >= end))
		return -EINVAL;
	for (unsigned long next; addr != end; addr = next) {
		pmd_t *pmd = pmd_offset_mm(mm, addr);
		pmd_t val = READ_ONCE(*pmd);

		next = pgd_addr_end(addr, end);
		if (pmd_none(val) && !create)
			continue;
		if (!pmd_none(val) && pmd_bad(val)) {
			if (!create) {
				WARN_ONCE(1, "apply_to_page_range: bad directory slot %08lx\n", val);
				continue;
			}
			pmd_clear_bad(pmd);
		}
		err = apply_to_pte_range(mm, pmd, addr, next, fn, data, create);
		if (err)
			break;
	}
	return err;
}

} // namespace

extern "C" int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				   void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, true);
}

extern "C" int apply_to_existing_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size,
					    pte_fn_t fn, void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, false);
}

extern "C" int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp)
{
	pmd_t *pmd = pmd_offset_mm(mm, address);
	pte_t *ptep = pte_offset_map_lock(mm, pmd, address, ptlp);

	if (!ptep)
		return -EINVAL;
	if (!pte_present(ptep_get(ptep))) {
		pte_unmap_unlock(ptep, *ptlp);
		return -EINVAL;
	}
	*ptepp = ptep;
	return 0;
}

extern "C" int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn)
{
	spinlock_t *ptl;
	pte_t *ptep;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	if (follow_pte(vma->vm_mm, address, &ptep, &ptl))
		return -EINVAL;
	*pfn = pte_pfn(ptep_get(ptep));
	pte_unmap_unlock(ptep, ptl);
	return 0;
}

extern "C" int follow_phys(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   unsigned long *prot, phys_addr_t *phys)
{
	spinlock_t *ptl;
	pte_t *ptep, pte;
	int ret = -EINVAL;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	if (follow_pte(vma->vm_mm, address, &ptep, &ptl))
		return -EINVAL;
	pte = ptep_get(ptep);
	/* Only raw frames: a countable page is not a physical range. */
	if (!vm_normal_page(vma, address, pte) && (!(flags & FOLL_WRITE) || pte_write(pte))) {
		*prot = pte_val(pte) & ~PAGE_MASK;
		*phys = static_cast<phys_addr_t>(pte_pfn(pte)) << PAGE_SHIFT;
		ret = 0;
	}
	pte_unmap_unlock(ptep, ptl);
	return ret;
}

extern "C" int generic_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	const unsigned long offset = addr & ~PAGE_MASK;
	spinlock_t *ptl;
	pte_t *ptep, pte;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	for (;;) {
		if (follow_pte(vma->vm_mm, addr, &ptep, &ptl))
			return -EINVAL;
		pte = ptep_get(ptep);
		pte_unmap_unlock(ptep, ptl);
		if ((write & FOLL_WRITE) && !pte_write(pte))
			return -EINVAL;

		void __iomem *maddr = ioremap_prot(static_cast<phys_addr_t>(pte_pfn(pte)) << PAGE_SHIFT,
						   PAGE_ALIGN(static_cast<unsigned long>(len) + offset),
						   pte_val(pte) & ~PAGE_MASK);
		if (!maddr)
			return -ENOMEM;
		/* The entry may have changed while the range was mapped. */
		if (follow_pte(vma->vm_mm, addr, &ptep, &ptl)) {
			iounmap(maddr);
			return -EINVAL;
		}
		if (ptep_get(ptep) != pte) {
			pte_unmap_unlock(ptep, ptl);
			iounmap(maddr);
			continue;
		}
		auto *io = reinterpret_cast<volatile u8 __iomem *>(maddr) + offset;
		auto *b = static_cast<u8 *>(buf);
		for (int i = 0; i < len; i++) {
			if (write)
				io[i] = b[i];
			else
				b[i] = io[i];
		}
		pte_unmap_unlock(ptep, ptl);
		iounmap(maddr);
		return len;
	}
}

namespace {

/* Copies to or from a user page through the kernel's mapping of it; an
 * executable page has its instruction cache made to match. */
void copy_to_user_page(struct vm_area_struct *vma, struct page *page, unsigned long vaddr, void *dst,
		       const void *src, unsigned long len)
{
	memcpy(dst, src, len);
	flush_dcache_page(page);
	if (vma->vm_flags & VM_EXEC) {
		const unsigned long k = reinterpret_cast<unsigned long>(dst);
		flush_cache_page(vma, vaddr, page_to_pfn(page));
		flush_icache_range(k, k + len);
	}
}

void copy_from_user_page(struct page *, void *dst, const void *src, unsigned long len) { memcpy(dst, src, len); }

} // namespace

extern "C" int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len,
				  unsigned int gup_flags)
{
	const bool write = gup_flags & FOLL_WRITE;
	char *pos = static_cast<char *>(buf);

	if (mmap_read_lock_killable(mm))
		return 0;
	/* An address just below a stack grows it, as the process's own
	 * access would. */
	if (!vma_lookup(mm, addr) && !expand_stack(mm, addr))
		return 0;

	while (len > 0) {
		struct vm_area_struct *vma = nullptr;
		struct page *page = nullptr;
		int bytes;
		long got = get_user_pages_remote(mm, addr, 1, gup_flags, &page, nullptr);

		if (got > 0) {
			vma = vma_lookup(mm, addr);
			if (WARN_ON_ONCE(!vma)) {
				put_page(page);
				got = 0;
			}
		}
		if (got <= 0) {
			vma = vma_lookup(mm, addr);
			if (!vma) {
				if (!expand_stack(mm, addr))
					return static_cast<int>(pos - static_cast<char *>(buf));
				continue;
			}
			bytes = 0;
			if (vma->vm_ops && vma->vm_ops->access)
				bytes = vma->vm_ops->access(vma, addr, pos, len, write);
			if (bytes <= 0)
				break;
		} else {
			const unsigned long offset = addr & ~PAGE_MASK;
			bytes = static_cast<int>(min(static_cast<unsigned long>(len), PAGE_SIZE - offset));
			char *maddr = static_cast<char *>(kmap_local_page(page));
			if (write) {
				copy_to_user_page(vma, page, addr, maddr + offset, pos, static_cast<unsigned long>(bytes));
				set_page_dirty_lock(page);
			} else {
				copy_from_user_page(page, pos, maddr + offset, static_cast<unsigned long>(bytes));
			}
			kunmap_local(maddr);
			put_page(page);
		}
		len -= bytes;
		pos += bytes;
		addr += static_cast<unsigned long>(bytes);
	}
	mmap_read_unlock(mm);
	return static_cast<int>(pos - static_cast<char *>(buf));
}

extern "C" int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len,
				unsigned int gup_flags)
{
	return __access_remote_vm(mm, addr, buf, len, gup_flags);
}

extern "C" int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
				 unsigned int gup_flags)
{
	struct mm_struct *mm = get_task_mm(tsk);
	int ret;

	if (!mm)
		return 0;
	ret = __access_remote_vm(mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}
