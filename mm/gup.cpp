/*
 * get_user_pages and pinning: user addresses of an address space turned
 * into page references the kernel can hold. The slow path walks the page
 * tables under the mmap lock and faults in what is missing or not writable
 * as asked; the fast path walks the current address space with interrupts
 * off and no lock. A pin is a reference that also says the page's contents
 * are in use outside the page tables: a small folio counts it as 1024
 * references, so the reverse map can tell a pinned page from a mapped one.
 */
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/mm.h>
#include <vorix/mmap_lock.h>
#include <vorix/page-flags.h>
#include <vorix/pagemap.h>
#include <vorix/pgtable.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/sched/signal.h>
#include <vorix/seqlock.h>
#include <vorix/swap.h>
#include <vorix/uaccess.h>
#include <vorix/vmstat.h>
#include <vorix/writeback.h>
#include "vma.h"

namespace {

/* The page stands for itself: the lookup found it and took what was asked. */
constexpr long NO_PAGE = 0;

bool is_zero_folio(struct folio *folio) { return is_zero_pfn(folio_pfn(folio)); }

void node_stat_mod_folio(struct folio *folio, enum node_stat_item item, long nr)
{
	mod_node_page_state(page_pgdat(&folio->page), item, nr);
}

/* ---- taking and dropping references ---- */

/* A reference or pin on a folio the caller found mapped under the table
 * lock, so its count cannot fall to 0 meanwhile. */
[[nodiscard]] int try_grab_folio(struct folio *folio, int refs, unsigned int flags)
{
	if (WARN_ON_ONCE(folio_ref_count(folio) <= 0))
		return -ENOMEM;
	if (flags & FOLL_GET) {
		folio_ref_add(folio, refs);
	} else if (flags & FOLL_PIN) {
		if (is_zero_folio(folio))
			return 0;
		if (folio_test_large(folio)) {
			folio_ref_add(folio, refs);
			atomic_add(refs, &folio->_pincount);
		} else {
			folio_ref_add(folio, refs * GUP_PIN_COUNTING_BIAS);
		}
		node_stat_mod_folio(folio, NR_FOLL_PIN_ACQUIRED, refs);
	}
	return 0;
}

void gup_put_folio(struct folio *folio, int refs, unsigned int flags)
{
	if (flags & FOLL_PIN) {
		if (is_zero_folio(folio))
			return;
		node_stat_mod_folio(folio, NR_FOLL_PIN_RELEASED, refs);
		if (folio_test_large(folio))
			atomic_sub(refs, &folio->_pincount);
		else
			refs *= GUP_PIN_COUNTING_BIAS;
	}
	folio_put_refs(folio, refs);
}

/* One reference on the folio of a page found without any lock: none when
 * the folio is being freed or was split away from the page meanwhile. */
struct folio *try_get_folio(struct page *page)
{
	for (;;) {
		struct folio *folio = page_folio(page);

		if (WARN_ON_ONCE(folio_ref_count(folio) < 0))
			return nullptr;
		if (!folio_try_get(folio))
			return nullptr;
		if (likely(folio == page_folio(page)))
			return folio;
		folio_put(folio);
	}
}

/* The length of the run of array entries from i on in one folio. */
unsigned long gup_folio_next(struct page **list, unsigned long npages, unsigned long i, struct folio **ret)
{
	struct folio *folio = page_folio(list[i]);
	unsigned long nr;

	for (nr = i + 1; nr < npages; nr++)
		if (page_folio(list[nr]) != folio)
			break;
	*ret = folio;
	return nr - i;
}

unsigned long gup_folio_range_next(struct page *start, unsigned long npages, unsigned long i, struct folio **ret)
{
	struct page *next = start + i;
	struct folio *folio = page_folio(next);
	unsigned long nr = 1;

	if (folio_test_large(folio)) {
		unsigned long left = folio_nr_pages(folio) - static_cast<unsigned long>(next - &folio->page);
		nr = min(npages - i, left);
	}
	*ret = folio;
	return nr;
}

/* Drops pins run by run of one folio, one subtraction per run. */
void unpin_runs(struct page **pages, unsigned long npages)
{
	struct folio *folio;
	unsigned long nr;

	for (unsigned long i = 0; i < npages; i += nr) {
		nr = gup_folio_next(pages, npages, i, &folio);
		gup_put_folio(folio, static_cast<int>(nr), FOLL_PIN);
	}
}

/* ---- argument and area checks ---- */

constexpr unsigned int FOLL_INTERNAL_FLAGS = FOLL_TOUCH | FOLL_TRIED | FOLL_REMOTE | FOLL_PIN | FOLL_FAST_ONLY |
					     FOLL_UNLOCKABLE | FOLL_MADV_POPULATE;
static_assert(FOLL_INTERNAL_FLAGS == 0x7f0000);

bool is_valid_gup_args(struct page **pages, int *locked, unsigned int *gup_flags_p, unsigned int to_set)
{
	unsigned int gup_flags = *gup_flags_p;

	if (WARN_ON_ONCE(gup_flags & FOLL_INTERNAL_FLAGS))
		return false;
	gup_flags |= to_set;
	if (locked) {
		if (WARN_ON_ONCE(*locked != 1))
			return false;
		gup_flags |= FOLL_UNLOCKABLE;
	}
	if (WARN_ON_ONCE((gup_flags & (FOLL_PIN | FOLL_GET)) == (FOLL_PIN | FOLL_GET)))
		return false;
	if (WARN_ON_ONCE(!(gup_flags & FOLL_PIN) && (gup_flags & FOLL_LONGTERM)))
		return false;
	if (WARN_ON_ONCE((gup_flags & (FOLL_GET | FOLL_PIN)) && !pages))
		return false;
	if (WARN_ON_ONCE((gup_flags & FOLL_LONGTERM) && (gup_flags & FOLL_PCI_P2PDMA)))
		return false;
	*gup_flags_p = gup_flags;
	return true;
}

int check_vma_flags(struct vm_area_struct *vma, unsigned long gup_flags)
{
	vm_flags_t vm_flags = vma->vm_flags;
	const bool write = gup_flags & FOLL_WRITE;
	const bool foreign = gup_flags & FOLL_REMOTE;

	(void)foreign;
	if (vm_flags & (VM_IO | VM_PFNMAP))
		return -EFAULT;
	if ((gup_flags & FOLL_ANON) && !vma_is_anonymous(vma))
		return -EFAULT;
	if (write) {
		/* A long-term writable pin of file memory would let the file
		 * system write back a page whose contents keep changing. */
		if (!vma_is_anonymous(vma) && (gup_flags & (FOLL_PIN | FOLL_LONGTERM)) == (FOLL_PIN | FOLL_LONGTERM) &&
		    vma_needs_dirty_tracking(vma))
			return -EFAULT;
		if (!(vm_flags & VM_WRITE)) {
			if (!(gup_flags & FOLL_FORCE))
				return -EFAULT;
			/* Forcing a write only ever writes a private copy. */
			if (!is_cow_mapping(vm_flags))
				return -EFAULT;
		}
	} else if (!(vm_flags & VM_READ)) {
		if (!(gup_flags & FOLL_FORCE) || !(vm_flags & VM_MAYREAD))
			return -EFAULT;
	}
	return 0;
}

/* The area containing addr; the walk never grows a stack, but says so
 * (at most once an hour) when an address just below one is asked for. */
struct vm_area_struct *gup_vma_lookup(struct mm_struct *mm, unsigned long addr)
{
	static unsigned long next_warn;
	struct vm_area_struct *vma = find_vma(mm, addr);

	if (!vma || vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN) || vma->vm_start - addr > 65536)
		return nullptr;
	unsigned long now = jiffies;
	if (time_before(now, READ_ONCE(next_warn)))
		return nullptr;
	WRITE_ONCE(next_warn, now + 60 * 60 * HZ);
	pr_warn("GUP no longer grows the stack in %s (%d): %lx-%lx (%lx)\n", current->comm, task_pid_nr(current),
		vma->vm_start, vma->vm_end, addr);
	dump_stack();
	return nullptr;
}

/* ---- looking one entry up ---- */

/* A forced write may go to a page that is already this process's own
 * copy: a private area that may be written but is not writable now. */
bool can_follow_write_pte(pte_t pte, struct page *page, struct vm_area_struct *vma, unsigned int flags)
{
	if (pte_write(pte))
		return true;
	if (!(flags & FOLL_FORCE))
		return false;
	if (vma->vm_flags & (VM_WRITE | VM_SHARED | VM_MAYSHARE))
		return false;
	if (!(vma->vm_flags & VM_MAYWRITE))
		return false;
	return page && PageAnon(page) && PageAnonExclusive(page);
}

/* A read pin of a page that is not this process's own must not share it:
 * a later copy-on-write would leave the pin on the other copy. */
bool gup_must_unshare(struct vm_area_struct *vma, unsigned int flags, struct page *page)
{
	if ((flags & (FOLL_WRITE | FOLL_PIN)) != FOLL_PIN)
		return false;
	if (!PageAnon(page))
		return (flags & FOLL_LONGTERM) && vma && is_cow_mapping(vma->vm_flags);
	return !PageAnonExclusive(page);
}

/* The result when the slot holds nothing. */
long no_page_table(struct vm_area_struct *vma, unsigned int flags)
{
	if ((flags & FOLL_DUMP) && (vma_is_anonymous(vma) || !vma->vm_ops->fault))
		return -EFAULT;
	return NO_PAGE;
}

/* The page at address, a negative error, or null (NO_PAGE) when a fault
 * must bring it in first. */
struct page *follow_page_pte(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd, unsigned int flags,
			     long *err)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	spinlock_t *ptl;
	pte_t *ptep, pte;

	*err = 0;
	if (WARN_ON_ONCE((flags & (FOLL_PIN | FOLL_GET)) == (FOLL_PIN | FOLL_GET))) {
		*err = -EINVAL;
		return nullptr;
	}
	ptep = pte_offset_map_lock(mm, pmd, address, &ptl);
	if (!ptep) {
		*err = no_page_table(vma, flags);
		return nullptr;
	}
	pte = ptep_get(ptep);
	if (!pte_present(pte)) {
		pte_unmap_unlock(ptep, ptl);
		if (pte_none(pte))
			*err = no_page_table(vma, flags);
		return nullptr;
	}
	page = vm_normal_page(vma, address, pte);

	if ((flags & FOLL_WRITE) && !can_follow_write_pte(pte, page, vma, flags)) {
		pte_unmap_unlock(ptep, ptl);
		return nullptr;
	}

	if (!page) {
		if (flags & FOLL_DUMP) {
			*err = -EFAULT;
			goto out;
		}
		if (is_zero_pfn(pte_pfn(pte))) {
			page = pfn_to_page(pte_pfn(pte));
		} else {
			/* A raw frame: no descriptor to hand out. */
			if (flags & FOLL_TOUCH) {
				pte_t entry = pte_mkyoung(pte);
				if (flags & FOLL_WRITE)
					entry = pte_mkdirty(entry);
				if (entry != pte) {
					set_pte(ptep, entry);
					update_mmu_cache(vma, address, ptep);
				}
			}
			*err = -EEXIST;
			goto out;
		}
	}

	if (!pte_write(pte) && gup_must_unshare(vma, flags, page)) {
		*err = -EMLINK;
		goto out;
	}

	*err = try_grab_folio(page_folio(page), 1, flags);
	if (*err) {
		page = nullptr;
		goto out;
	}

	if (flags & FOLL_TOUCH) {
		if ((flags & FOLL_WRITE) && !pte_dirty(pte) && !folio_test_dirty(page_folio(page)))
			set_page_dirty(page);
		mark_page_accessed(page);
	}
	pte_unmap_unlock(ptep, ptl);
	return page;
out:
	pte_unmap_unlock(ptep, ptl);
	return *err ? nullptr : page;
}

struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address, unsigned int flags, long *err)
{
	pmd_t *pmd = pmd_offset_mm(vma->vm_mm, address);

	*err = 0;
	if (pmd_none(READ_ONCE(*pmd))) {
		*err = no_page_table(vma, flags);
		return nullptr;
	}
	return follow_page_pte(vma, address, pmd, flags, err);
}

/* ---- faulting one page in ---- */

/* 0 when the fault succeeded, -EBUSY when it released the mmap lock, or
 * a negative error. */
int faultin_page(struct vm_area_struct *vma, unsigned long address, unsigned int *flags, bool unshare,
		 int *locked)
{
	unsigned int fault_flags = 0;
	vm_fault_t ret;

	if (*flags & FOLL_NOFAULT)
		return -EFAULT;
	if (*flags & FOLL_WRITE)
		fault_flags |= FAULT_FLAG_WRITE;
	if (*flags & FOLL_REMOTE)
		fault_flags |= FAULT_FLAG_REMOTE;
	if (*flags & FOLL_UNLOCKABLE) {
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE;
		if (*flags & FOLL_INTERRUPTIBLE)
			fault_flags |= FAULT_FLAG_INTERRUPTIBLE;
	}
	if (*flags & FOLL_NOWAIT)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT;
	if (*flags & FOLL_TRIED)
		fault_flags |= FAULT_FLAG_TRIED;
	if (unshare)
		fault_flags |= FAULT_FLAG_UNSHARE;

	ret = handle_mm_fault(vma, address, fault_flags, nullptr);

	if (ret & VM_FAULT_COMPLETED) {
		WARN_ON_ONCE(fault_flags & FAULT_FLAG_RETRY_NOWAIT);
		if (locked)
			*locked = 0;
		return -EAGAIN;
	}
	if (ret & VM_FAULT_ERROR) {
		if (ret & VM_FAULT_OOM)
			return -ENOMEM;
		if (ret & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE))
			return (*flags & FOLL_HWPOISON) ? -EHWPOISON : -EFAULT;
		if (ret & (VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV))
			return -EFAULT;
		BUG();
	}
	if (ret & VM_FAULT_RETRY) {
		if (!(fault_flags & FAULT_FLAG_RETRY_NOWAIT) && locked)
			*locked = 0;
		return -EBUSY;
	}
	return 0;
}

/* ---- the walk ---- */

long __get_user_pages(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
		      struct page **pages, int *locked)
{
	struct vm_area_struct *vma = nullptr;
	long ret = 0, i = 0;

	if (!nr_pages)
		return 0;
	do {
		struct page *page;
		long err;

		if (!vma || start >= vma->vm_end) {
			if (gup_flags & FOLL_MADV_POPULATE) {
				vma = vma_lookup(mm, start);
				if (!vma) {
					ret = -ENOMEM;
					break;
				}
				if (check_vma_flags(vma, gup_flags)) {
					ret = -EINVAL;
					break;
				}
			} else {
				vma = gup_vma_lookup(mm, start);
				if (!vma) {
					ret = -EFAULT;
					break;
				}
				ret = check_vma_flags(vma, gup_flags);
				if (ret)
					break;
			}
		}
retry:
		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		cond_resched();

		page = follow_page_mask(vma, start, gup_flags, &err);
		if ((!page && !err) || err == -EMLINK) {
			ret = faultin_page(vma, start, &gup_flags, err == -EMLINK, locked);
			switch (ret) {
			case 0:
				goto retry;
			case -EBUSY:
			case -EAGAIN:
				ret = 0;
				[[fallthrough]];
			case -EFAULT:
			case -ENOMEM:
			case -EHWPOISON:
				goto out;
			}
			BUG();
		} else if (err == -EEXIST) {
			/* A raw frame: fine unless a descriptor was wanted. */
			if (pages) {
				ret = err;
				goto out;
			}
		} else if (err) {
			ret = err;
			goto out;
		}
		if (pages) {
			/* The caches of these processors never alias, so the
			 * kernel's view of an anonymous page needs no user-colour
			 * write-back first. */
			pages[i] = page;
			flush_dcache_page(page);
		}
		i++;
		start += PAGE_SIZE;
		nr_pages--;
	} while (nr_pages);
out:
	return i ? i : ret;
}

bool gup_signal_pending(unsigned int flags)
{
	if (fatal_signal_pending(current))
		return true;
	if (!(flags & FOLL_INTERRUPTIBLE))
		return false;
	return signal_pending(current);
}

/* The mmap lock is held as *locked says, and a fault below may let it go
 * and clear it: a state the analysis cannot follow. */
long __get_user_pages_locked(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			     struct page **pages, int *locked, unsigned int flags)
	NO_THREAD_SAFETY_ANALYSIS /* held as *locked says */
{
	long ret, pages_done = 0;
	bool must_unlock = false;

	if (!*locked) {
		if (mmap_read_lock_killable(mm))
			return -EAGAIN;
		must_unlock = true;
		*locked = 1;
	}

	if (flags & FOLL_PIN)
		set_bit(MMF_HAS_PINNED, &mm->flags);
	if (pages && !(flags & FOLL_PIN))
		flags |= FOLL_GET;

	ret = __get_user_pages(mm, start, nr_pages, flags, pages, locked);
	if (!(flags & FOLL_UNLOCKABLE)) {
		pages_done = ret;
		goto out;
	}
	if (ret > 0) {
		nr_pages -= static_cast<unsigned long>(ret);
		pages_done += ret;
		if (!nr_pages)
			goto out;
	}
	if (*locked) {
		/* No fault let the lock go (or it was told not to wait). */
		if (!pages_done)
			pages_done = ret;
		goto out;
	}

	/* A fault released the lock to wait: the rest page by page, each
	 * with the lock taken again and the fault told it is a retry. */
	if (ret > 0) {
		if (pages)
			pages += ret;
		start += static_cast<unsigned long>(ret) << PAGE_SHIFT;
	}
	must_unlock = true;
	while (nr_pages) {
		if (!*locked) {
			if (gup_signal_pending(flags)) {
				if (!pages_done)
					pages_done = -EINTR;
				break;
			}
			ret = mmap_read_lock_killable(mm);
			if (ret) {
				if (!pages_done)
					pages_done = ret;
				break;
			}
			*locked = 1;
		}
		ret = __get_user_pages(mm, start, 1, flags | FOLL_TRIED, pages, locked);
		if (!*locked)
			continue; /* let go again: the same page once more */
		if (ret != 1) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		nr_pages--;
		pages_done++;
		if (pages)
			pages++;
		start += PAGE_SIZE;
	}
out:
	if (must_unlock && *locked) {
		mmap_read_unlock(mm);
		*locked = 0;
	}
	return pages_done;
}

long __gup_longterm_locked(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   struct page **pages, int *locked, unsigned int gup_flags)
{
	if (!(gup_flags & FOLL_LONGTERM))
		return __get_user_pages_locked(mm, start, nr_pages, pages, locked, gup_flags);

	/* Pages for a long pin come from where they can stay. No page moves
	 * in this system, so every page found is kept as it is. */
	const unsigned int saved = current->flags & PF_MEMALLOC_PIN;
	current->flags |= PF_MEMALLOC_PIN;
	long rc = __get_user_pages_locked(mm, start, nr_pages, pages, locked, gup_flags);
	current->flags = (current->flags & ~PF_MEMALLOC_PIN) | saved;
	return rc;
}

/* ---- the lock-free walk ---- */

/* May the lock-free walk pin this folio for a long-term write? */
bool folio_fast_pin_allowed(struct folio *folio, unsigned int flags)
{
	if ((flags & (FOLL_PIN | FOLL_LONGTERM | FOLL_WRITE)) != (FOLL_PIN | FOLL_LONGTERM | FOLL_WRITE))
		return true;
	if (WARN_ON_ONCE(folio_test_slab(folio)))
		return false;
	struct address_space *mapping = READ_ONCE(folio->mapping);
	if (!mapping)
		return false;
	if (reinterpret_cast<unsigned long>(mapping) & PAGE_MAPPING_ANON)
		return true;
	return shmem_mapping(mapping);
}

/* The number of pages taken, from the start of [addr, end). */
unsigned long gup_pte_range(pmd_t pmd, pmd_t *pmdp, unsigned long addr, unsigned long end, unsigned int flags,
			    struct page **pages, unsigned long nr)
{
	pte_t *ptem, *ptep;
	pmd_t seen;

	ptem = ptep = __pte_offset_map(pmdp, addr, &seen);
	if (!ptep)
		return nr;
	(void)pmd;
	do {
		pte_t pte = ptep_get(ptep);
		struct folio *folio;
		struct page *page;

		if (!pte_present(pte) || pte_special(pte))
			break;
		if ((flags & FOLL_WRITE) && !pte_write(pte))
			break;
		page = pfn_to_page(pte_pfn(pte));

		if ((flags & FOLL_PIN) && is_zero_pfn(pte_pfn(pte))) {
			folio = page_folio(page);
		} else {
			if (!(flags & (FOLL_GET | FOLL_PIN))) {
				WARN_ON_ONCE(1);
				break;
			}
			folio = try_get_folio(page);
			if (!folio)
				break;
			if (flags & FOLL_PIN) {
				if (folio_test_large(folio)) {
					atomic_inc(&folio->_pincount);
				} else {
					folio_ref_add(folio, GUP_PIN_COUNTING_BIAS - 1);
				}
				node_stat_mod_folio(folio, NR_FOLL_PIN_ACQUIRED, 1);
			}
		}

		/* The slot and the entry must still be what was read: a
		 * page taken meanwhile from the address space is dropped. */
		if (unlikely(READ_ONCE(*pmdp) != seen) || unlikely(ptep_get(ptep) != pte)) {
			gup_put_folio(folio, 1, flags);
			break;
		}
		if (!folio_fast_pin_allowed(folio, flags)) {
			gup_put_folio(folio, 1, flags);
			break;
		}
		if (!pte_write(pte) && gup_must_unshare(nullptr, flags, page)) {
			gup_put_folio(folio, 1, flags);
			break;
		}
		folio_set_referenced(folio);
		pages[nr++] = page;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
	pte_unmap(ptem);
	return nr;
}

unsigned long lockless_pages_from_mm(unsigned long start, unsigned long end, unsigned int gup_flags,
				     struct page **pages)
{
	struct mm_struct *mm = current->mm;
	unsigned long flags, nr = 0;
	unsigned int seq = 0;

	/* An aliasing data cache would need the page flushed for the user's
	 * colour, which nothing here can do. */
	if (cpu_has_dc_aliases())
		return 0;
	if (gup_flags & FOLL_PIN) {
		seq = READ_ONCE(mm->write_protect_seq.sequence);
		smp_rmb();
		if (seq & 1)
			return 0;
	}

	local_irq_save(flags);
	for (unsigned long addr = start, next; addr != end; addr = next) {
		pmd_t *pmdp = pmd_offset_mm(mm, addr);
		pmd_t pmd = READ_ONCE(*pmdp);
		unsigned long want;

		next = pgd_addr_end(addr, end);
		if (pmd_none(pmd))
			break;
		want = nr + ((next - addr) >> PAGE_SHIFT);
		nr = gup_pte_range(pmd, pmdp, addr, next, gup_flags, pages, nr);
		if (nr != want)
			break;
	}
	local_irq_restore(flags);

	/* A fork that write-protected entries meanwhile may have let the
	 * child share a page this pin now holds: give it all back. */
	if ((gup_flags & FOLL_PIN) && nr && read_seqcount_retry(&mm->write_protect_seq, seq)) {
		unpin_runs(pages, nr);
		return 0;
	}
	return nr;
}

long internal_get_user_pages_fast(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
				  struct page **pages)
{
	unsigned long len, end, nr_pinned;
	long ret;

	if (WARN_ON_ONCE(gup_flags & ~(FOLL_WRITE | FOLL_LONGTERM | FOLL_FORCE | FOLL_PIN | FOLL_GET |
				       FOLL_FAST_ONLY | FOLL_NOFAULT | FOLL_PCI_P2PDMA | FOLL_HONOR_NUMA_FAULT)))
		return -EINVAL;
	if (gup_flags & FOLL_PIN)
		set_bit(MMF_HAS_PINNED, &current->mm->flags);

	start &= PAGE_MASK;
	len = nr_pages << PAGE_SHIFT;
	if ((len >> PAGE_SHIFT) != nr_pages || start + len < start)
		return -EOVERFLOW;
	end = start + len;
	if (end > TASK_SIZE)
		return -EFAULT;
	if (unlikely(!access_ok(reinterpret_cast<void __user *>(start), len)))
		return -EFAULT;
	if (!len)
		return 0;

	nr_pinned = lockless_pages_from_mm(start, end, gup_flags, pages);
	if (nr_pinned == nr_pages || (gup_flags & FOLL_FAST_ONLY))
		return static_cast<long>(nr_pinned);

	/* The rest through the slow path. */
	int locked = 0;
	start += nr_pinned << PAGE_SHIFT;
	pages += nr_pinned;
	ret = __gup_longterm_locked(current->mm, start, nr_pages - nr_pinned, pages, &locked,
				    gup_flags | FOLL_TOUCH | FOLL_UNLOCKABLE);
	if (ret < 0) {
		if (nr_pinned)
			return static_cast<long>(nr_pinned);
		return ret;
	}
	return ret + static_cast<long>(nr_pinned);
}

} // namespace

/* ---- releasing ---- */

extern "C" void folio_add_pin(struct folio *folio)
{
	if (is_zero_folio(folio))
		return;
	if (folio_test_large(folio)) {
		WARN_ON_ONCE(atomic_read(&folio->_pincount) < 1);
		folio_ref_inc(folio);
		atomic_inc(&folio->_pincount);
	} else {
		WARN_ON_ONCE(folio_ref_count(folio) < GUP_PIN_COUNTING_BIAS);
		folio_ref_add(folio, GUP_PIN_COUNTING_BIAS);
	}
}

extern "C" void unpin_user_page(struct page *page)
{
	gup_put_folio(page_folio(page), 1, FOLL_PIN);
}

extern "C" void unpin_user_pages(struct page **pages, unsigned long npages)
{
	/* A negative error handed over as a count. */
	if (WARN_ON(IS_ERR_VALUE(npages)))
		return;
	unpin_runs(pages, npages);
}

extern "C" void unpin_user_pages_dirty_lock(struct page **pages, unsigned long npages, bool make_dirty)
{
	struct folio *folio;
	unsigned long nr;

	if (!make_dirty) {
		unpin_user_pages(pages, npages);
		return;
	}
	for (unsigned long i = 0; i < npages; i += nr) {
		nr = gup_folio_next(pages, npages, i, &folio);
		/* Tested without the lock: a page dirty now stays so until
		 * written back, which the pin keeps from finishing. */
		if (!folio_test_dirty(folio)) {
			folio_lock(folio);
			folio_mark_dirty(folio);
			folio_unlock(folio);
		}
		gup_put_folio(folio, static_cast<int>(nr), FOLL_PIN);
	}
}

extern "C" void unpin_user_page_range_dirty_lock(struct page *page, unsigned long npages, bool make_dirty)
{
	struct folio *folio;
	unsigned long nr;

	for (unsigned long i = 0; i < npages; i += nr) {
		nr = gup_folio_range_next(page, npages, i, &folio);
		if (make_dirty && !folio_test_dirty(folio)) {
			folio_lock(folio);
			folio_mark_dirty(folio);
			folio_unlock(folio);
		}
		gup_put_folio(folio, static_cast<int>(nr), FOLL_PIN);
	}
}

/* ---- the public get and pin calls ---- */

extern "C" long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			       struct page **pages)
{
	int locked = 1;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_TOUCH))
		return -EINVAL;
	return __get_user_pages_locked(current->mm, start, nr_pages, pages, &locked, gup_flags);
}

extern "C" long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
				      unsigned int gup_flags, struct page **pages, int *locked)
{
	int local_locked = 1;

	if (!is_valid_gup_args(pages, locked, &gup_flags, FOLL_TOUCH | FOLL_REMOTE))
		return -EINVAL;
	return __get_user_pages_locked(mm, start, nr_pages, pages, locked ? locked : &local_locked, gup_flags);
}

extern "C" long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
					unsigned int gup_flags)
{
	int locked = 0;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_TOUCH | FOLL_UNLOCKABLE))
		return -EINVAL;
	return __get_user_pages_locked(current->mm, start, nr_pages, pages, &locked, gup_flags);
}

extern "C" long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			       struct page **pages)
{
	int locked = 1;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_PIN))
		return 0;
	return __gup_longterm_locked(current->mm, start, nr_pages, pages, &locked, gup_flags);
}

extern "C" long pin_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
				      unsigned int gup_flags, struct page **pages, int *locked)
{
	int local_locked = 1;

	if (!is_valid_gup_args(pages, locked, &gup_flags, FOLL_PIN | FOLL_TOUCH | FOLL_REMOTE))
		return 0;
	return __gup_longterm_locked(mm, start, nr_pages, pages, locked ? locked : &local_locked, gup_flags);
}

extern "C" long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
					unsigned int gup_flags)
{
	int locked = 0;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_PIN | FOLL_TOUCH | FOLL_UNLOCKABLE))
		return 0;
	return __gup_longterm_locked(current->mm, start, nr_pages, pages, &locked, gup_flags);
}

namespace {

long gup_fast_call(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages,
		   unsigned int to_set)
{
	if (!is_valid_gup_args(pages, nullptr, &gup_flags, to_set) || nr_pages < 0)
		return -EINVAL;
	return internal_get_user_pages_fast(start, static_cast<unsigned long>(nr_pages), gup_flags, pages);
}

} // namespace

extern "C" long get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags,
				    struct page **pages)
{
	return gup_fast_call(start, nr_pages, gup_flags, pages, FOLL_GET);
}

extern "C" long get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags,
					 struct page **pages)
{
	return gup_fast_call(start, nr_pages, gup_flags, pages, FOLL_GET | FOLL_FAST_ONLY);
}

extern "C" long pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags,
				    struct page **pages)
{
	return gup_fast_call(start, nr_pages, gup_flags, pages, FOLL_PIN);
}

/* ---- single faults and pre-faulting ---- */

extern "C" int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags,
				bool *unlocked) REQUIRES_SHARED(&mm->mmap_lock)
{
	struct vm_area_struct *vma;
	vm_fault_t ret;

	if (unlocked)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE;
retry:
	vma = gup_vma_lookup(mm, address);
	if (!vma)
		return -EFAULT;
	if (!(vma->vm_flags & ((fault_flags & FAULT_FLAG_WRITE) ? VM_WRITE : VM_READ)))
		return -EFAULT;
	if ((fault_flags & FAULT_FLAG_KILLABLE) && fatal_signal_pending(current))
		return -EINTR;

	ret = handle_mm_fault(vma, address, fault_flags, nullptr);
	/* On COMPLETED and RETRY the fault let the lock go: taken again. */
	if (ret & VM_FAULT_COMPLETED) {
		__release_shared(&mm->mmap_lock);
		mmap_read_lock(mm);
		*unlocked = true;
		return 0;
	}
	if (ret & VM_FAULT_ERROR)
		return (ret & VM_FAULT_OOM) ? -ENOMEM : -EFAULT;
	if (ret & VM_FAULT_RETRY) {
		__release_shared(&mm->mmap_lock);
		mmap_read_lock(mm);
		*unlocked = true;
		fault_flags |= FAULT_FLAG_TRIED;
		goto retry;
	}
	return 0;
}

extern "C" size_t fault_in_writeable(char __user *uaddr, size_t size)
{
	const unsigned long start = reinterpret_cast<unsigned long>(uaddr);
	unsigned long cur, end;

	if (unlikely(size == 0))
		return 0;
	if (!access_ok(uaddr, size))
		return size;
	/* One byte of the first page and of each page after it. */
	cur = start;
	if (start & ~PAGE_MASK) {
		if (put_user(0, uaddr))
			return size;
		cur = PAGE_ALIGN(start);
	}
	end = PAGE_ALIGN(start + size);
	if (end < start)
		end = 0;
	for (; cur != end; cur += PAGE_SIZE)
		if (put_user(0, reinterpret_cast<char __user *>(cur)))
			break;
	return cur > start + size ? 0 : start + size - cur;
}

extern "C" size_t fault_in_subpage_writeable(char __user *uaddr, size_t size)
{
	return fault_in_writeable(uaddr, size);
}

extern "C" size_t fault_in_readable(const char __user *uaddr, size_t size)
{
	const unsigned long start = reinterpret_cast<unsigned long>(uaddr);
	unsigned long cur, end;
	char c;

	if (unlikely(size == 0))
		return 0;
	if (!access_ok(uaddr, size))
		return size;
	cur = start;
	if (start & ~PAGE_MASK) {
		if (copy_from_user(&c, uaddr, 1))
			return size;
		cur = PAGE_ALIGN(start);
	}
	end = PAGE_ALIGN(start + size);
	if (end < start)
		end = 0;
	for (; cur != end; cur += PAGE_SIZE)
		if (copy_from_user(&c, reinterpret_cast<const char __user *>(cur), 1))
			break;
	(void)c;
	return cur > start + size ? 0 : start + size - cur;
}

extern "C" size_t fault_in_safe_writeable(const char __user *uaddr, size_t size)
{
	const unsigned long start = reinterpret_cast<unsigned long>(uaddr);
	unsigned long end, cur = start & PAGE_MASK;
	struct mm_struct *mm = current->mm;
	bool unlocked = false;

	if (unlikely(size == 0))
		return 0;
	end = PAGE_ALIGN(start + size);
	if (end < start)
		end = 0;

	mmap_read_lock(mm);
	do {
		if (fixup_user_fault(mm, cur, FAULT_FLAG_WRITE, &unlocked))
			break;
		cur += PAGE_SIZE;
	} while (cur != end);
	mmap_read_unlock(mm);

	if (cur <= start)
		return size;
	return cur > start + size || cur == 0 ? 0 : start + size - cur;
}

/* ---- populating ---- */

extern "C" long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				       int *locked)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
	int local_locked = 1;
	unsigned int gup_flags;
	long ret;

	BUG_ON((start | end) & ~PAGE_MASK);
	BUG_ON(start < vma->vm_start || end > vma->vm_end);

	/* Memory locked on fault is faulted in by its users. */
	if (vma->vm_flags & VM_LOCKONFAULT)
		return static_cast<long>(nr_pages);

	gup_flags = FOLL_TOUCH;
	/* A private writable area gets its copies now; a shared one is
	 * read in without dirtying anything. */
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == VM_WRITE)
		gup_flags |= FOLL_WRITE;
	if (vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))
		gup_flags |= FOLL_FORCE;
	if (locked)
		gup_flags |= FOLL_UNLOCKABLE;

	ret = __get_user_pages(mm, start, nr_pages, gup_flags, nullptr, locked ? locked : &local_locked);
	lru_add_drain();
	return ret;
}

extern "C" long faultin_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, bool write,
				   int *locked)
{
	const unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
	unsigned int gup_flags = FOLL_TOUCH | FOLL_HWPOISON | FOLL_UNLOCKABLE | FOLL_MADV_POPULATE;
	long ret;

	BUG_ON(((start | end) & ~PAGE_MASK) || end <= start);
	if (write)
		gup_flags |= FOLL_WRITE;
	ret = __get_user_pages_locked(mm, start, nr_pages, nullptr, locked, gup_flags);
	lru_add_drain();
	return ret;
}

/* The mmap lock is held as `locked` says, and populating may let it go
 * and clear it: a state the analysis cannot follow. */
extern "C" int __mm_populate(unsigned long start, unsigned long len, int ignore_errors) NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = current->mm;
	unsigned long end = start + len, nstart, nend;
	struct vm_area_struct *vma = nullptr;
	int locked = 0;
	long ret = 0;

	for (nstart = start; nstart < end; nstart = nend) {
		/* Find the area again whenever the lock was let go. */
		if (!locked) {
			locked = 1;
			mmap_read_lock(mm);
			vma = find_vma_intersection(mm, nstart, end);
		} else if (nstart >= vma->vm_end) {
			vma = find_vma_intersection(mm, vma->vm_end, end);
		}
		if (!vma)
			break;
		nend = min(end, vma->vm_end);
		if (vma->vm_flags & (VM_IO | VM_PFNMAP))
			continue;
		if (nstart < vma->vm_start)
			nstart = vma->vm_start;
		ret = populate_vma_page_range(vma, nstart, nend, &locked);
		if (ret < 0) {
			if (ignore_errors) {
				ret = 0;
				continue; /* on to the next area */
			}
			break;
		}
		nend = nstart + (static_cast<unsigned long>(ret) << PAGE_SHIFT);
		ret = 0;
	}
	if (locked)
		mmap_read_unlock(mm);
	return static_cast<int>(ret);
}

extern "C" struct page *get_dump_page(unsigned long addr)
{
	struct page *page;
	int locked = 0;
	long ret;

	ret = __get_user_pages_locked(current->mm, addr, 1, &page, &locked, FOLL_FORCE | FOLL_DUMP | FOLL_GET);
	return ret == 1 ? page : nullptr;
}
