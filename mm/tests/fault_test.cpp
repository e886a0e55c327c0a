/*
 * Page faults on anonymous memory, copy-on-write between a fork-style copy
 * and its parent, the reverse map of the pages involved, and the fault
 * flags and fault-around window.
 */
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/rmap.h>
#include <vorix/swap.h>

#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

bool is_exclusive_anon(struct page *page)
{
	return PageAnon(page) && PageAnonExclusive(page);
}

void read_maps_zero_page_uncounted(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + 4 * PAGE_SIZE));
	const long anon_mapped0 = node_stat_exact(NR_ANON_MAPPED);
	const unsigned long faults0 = vm_event(PGFAULT);
	const unsigned long min_flt0 = current->min_flt;

	KEXPECT_EQ(t, fault(mm, BASE + 0x123, 0), 0u);
	const pte_t pte = pte_at(mm, BASE + 0x123);
	KEXPECT_TRUE(t, pte_present(pte));
	KEXPECT_TRUE(t, pte_special(pte));
	KEXPECT_TRUE(t, is_zero_pfn(pte_pfn(pte)));
	KEXPECT_EQ(t, pte_pfn(pte), my_zero_pfn(BASE));
	KEXPECT_FALSE(t, pte_write(pte));
	KEXPECT_FALSE(t, pte_young(pte));
	KEXPECT_FALSE(t, pte_dirty(pte));
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 0);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0);
	KEXPECT_EQ(t, vm_event(PGFAULT), faults0 + 1);
	KEXPECT_EQ(t, current->min_flt, min_flt0 + 1);
	/* A page-table page was installed and counted. */
	KEXPECT_EQ(t, atomic_long_read(&mm->pgtables_bytes), static_cast<long>(PAGE_SIZE));

	destroy_mm(mm);
}

void write_installs_zeroed_exclusive_page(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + 4 * PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	const long anon_mapped0 = node_stat_exact(NR_ANON_MAPPED);
	const long pagetables0 = node_stat_exact(NR_PAGETABLE);

	KEXPECT_EQ(t, fault(mm, BASE + PAGE_SIZE, FAULT_FLAG_WRITE), 0u);
	const pte_t pte = pte_at(mm, BASE + PAGE_SIZE);
	/* Write, modified, hardware dirty, accessed and valid at once. */
	const pte_t bits = _PAGE_PRESENT | _PAGE_WRITE | _PAGE_ACCESSED | _PAGE_MODIFIED | _PAGE_VALID | _PAGE_DIRTY;
	KEXPECT_EQ(t, pte & bits, bits);
	KEXPECT_FALSE(t, pte_special(pte));
	struct page *page = page_at(mm, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, page);
	KEXPECT_EQ(t, peek(page, 0), 0u);
	KEXPECT_EQ(t, peek(page, PAGE_SIZE - 4), 0u);
	KEXPECT_TRUE(t, is_exclusive_anon(page));
	KEXPECT_EQ(t, page_mapcount(page), 1);
	KEXPECT_EQ(t, page_ref_count(page), 1);
	KEXPECT_TRUE(t, folio_test_swapbacked(page_folio(page)));
	KEXPECT_EQ(t, folio_anon_vma(page_folio(page)), vma->anon_vma);
	KEXPECT_EQ(t, page_folio(page)->index, (BASE + PAGE_SIZE) >> PAGE_SHIFT);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 1);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0 + 1);
	KEXPECT_EQ(t, node_stat_exact(NR_PAGETABLE), pagetables0 + 1);

	/* A second write to the same page only finds it in place. */
	KEXPECT_EQ(t, fault(mm, BASE + PAGE_SIZE + 8, FAULT_FLAG_WRITE), 0u);
	KEXPECT_EQ(t, page_at(mm, BASE + PAGE_SIZE), page);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 1);

	destroy_mm(mm);
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped0);
	KEXPECT_EQ(t, node_stat_exact(NR_PAGETABLE), pagetables0);
}

void write_to_zero_page_gets_fresh_zeroes(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + PAGE_SIZE));
	const unsigned long reuse0 = vm_event(PGREUSE);

	KEXPECT_EQ(t, fault(mm, BASE, 0), 0u);
	KEXPECT_TRUE(t, is_zero_pfn(pte_pfn(pte_at(mm, BASE))));
	KEXPECT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);
	struct page *page = page_at(mm, BASE);
	KASSERT_TRUE(t, page);
	KEXPECT_FALSE(t, is_zero_pfn(page_to_pfn(page)));
	KEXPECT_TRUE(t, pte_write(pte_at(mm, BASE)));
	KEXPECT_EQ(t, peek(page, 64), 0u);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 1);
	KEXPECT_EQ(t, vm_event(PGREUSE), reuse0);
	destroy_mm(mm);
}

/* ---- copy-on-write ---- */

void first_writer_copies_second_reuses(ktest *t)
{
	struct mm_struct *parent = create_mm();
	struct mm_struct *child = create_mm();
	KASSERT_TRUE(t, parent && child);
	struct vm_area_struct *pvma = add_anon(parent, BASE, BASE + 2 * PAGE_SIZE);
	KASSERT_TRUE(t, pvma);
	KASSERT_EQ(t, fault(parent, BASE, FAULT_FLAG_WRITE), 0u);
	struct page *page = page_at(parent, BASE);
	KASSERT_TRUE(t, page);
	poke(page, 0xfeedf00d);

	struct vm_area_struct *cvma = dup_area(child, pvma);
	KASSERT_TRUE(t, cvma);

	/* Both see the page read-only; it is no longer exclusive. */
	KEXPECT_EQ(t, page_at(child, BASE), page);
	KEXPECT_FALSE(t, pte_write(pte_at(parent, BASE)));
	KEXPECT_FALSE(t, pte_write(pte_at(child, BASE)));
	KEXPECT_FALSE(t, pte_young(pte_at(child, BASE)));
	KEXPECT_FALSE(t, PageAnonExclusive(page));
	KEXPECT_EQ(t, page_mapcount(page), 2);
	KEXPECT_EQ(t, page_ref_count(page), 2);
	KEXPECT_EQ(t, rss(child, MM_ANONPAGES), 1);
	KEXPECT_TRUE(t, cvma->anon_vma && cvma->anon_vma != pvma->anon_vma);
	KEXPECT_EQ(t, cvma->anon_vma->root, pvma->anon_vma);

	/* The reverse map finds exactly the two areas. */
	struct rmap_visits v = visit(page);
	KEXPECT_EQ(t, v.n, 2);
	KEXPECT_TRUE(t, (v.seen[0] == pvma && v.seen[1] == cvma) || (v.seen[0] == cvma && v.seen[1] == pvma));
	KEXPECT_EQ(t, v.addr[0], BASE);
	KEXPECT_EQ(t, v.addr[1], BASE);

	/* The first writer copies. */
	const unsigned long reuse0 = vm_event(PGREUSE);
	KEXPECT_EQ(t, fault(child, BASE, FAULT_FLAG_WRITE), 0u);
	struct page *copy = page_at(child, BASE);
	KASSERT_TRUE(t, copy);
	KEXPECT_NE(t, copy, page);
	KEXPECT_EQ(t, peek(copy), 0xfeedf00du);
	KEXPECT_TRUE(t, pte_write(pte_at(child, BASE)));
	KEXPECT_TRUE(t, is_exclusive_anon(copy));
	KEXPECT_EQ(t, folio_anon_vma(page_folio(copy)), cvma->anon_vma);
	KEXPECT_EQ(t, page_mapcount(page), 1);
	KEXPECT_EQ(t, page_ref_count(page), 1);
	KEXPECT_EQ(t, vm_event(PGREUSE), reuse0);
	v = visit(page);
	KEXPECT_EQ(t, v.offered, 2); /* the child's area could still map it */
	KEXPECT_EQ(t, v.n, 1);
	KEXPECT_EQ(t, v.seen[0], pvma);
	v = visit(copy);
	KEXPECT_EQ(t, v.offered, 1);
	KEXPECT_EQ(t, v.n, 1);
	KEXPECT_EQ(t, v.seen[0], cvma);

	/* The second reuses the old frame. */
	KEXPECT_EQ(t, fault(parent, BASE, FAULT_FLAG_WRITE), 0u);
	KEXPECT_EQ(t, page_at(parent, BASE), page);
	KEXPECT_TRUE(t, pte_write(pte_at(parent, BASE)));
	KEXPECT_TRUE(t, PageAnonExclusive(page));
	KEXPECT_EQ(t, vm_event(PGREUSE), reuse0 + 1);
	KEXPECT_EQ(t, peek(page), 0xfeedf00du);

	destroy_mm(child);
	destroy_mm(parent);
}

void unshare_copies_only_shared_pages(ktest *t)
{
	struct mm_struct *parent = create_mm();
	struct mm_struct *child = create_mm();
	KASSERT_TRUE(t, parent && child);
	struct vm_area_struct *pvma = add_anon(parent, BASE, BASE + 2 * PAGE_SIZE);
	KASSERT_TRUE(t, pvma);
	KASSERT_EQ(t, fault(parent, BASE, FAULT_FLAG_WRITE), 0u);
	KASSERT_EQ(t, fault(parent, BASE + PAGE_SIZE, FAULT_FLAG_WRITE), 0u);
	/* Exclusive and write-protected by hand: unsharing leaves it alone. */
	pte_t *ptep = ptep_at(parent, BASE + PAGE_SIZE);
	*ptep = pte_wrprotect(*ptep);
	const pte_t before = *ptep;
	KEXPECT_EQ(t, fault(parent, BASE + PAGE_SIZE, FAULT_FLAG_UNSHARE), 0u);
	KEXPECT_EQ(t, *ptep, before);

	struct page *page = page_at(parent, BASE);
	KASSERT_TRUE(t, dup_area(child, pvma));
	/* Shared after the copy: unsharing gives a private copy that stays
	 * read-only. */
	KEXPECT_EQ(t, fault(child, BASE, FAULT_FLAG_UNSHARE), 0u);
	struct page *copy = page_at(child, BASE);
	KEXPECT_NE(t, copy, page);
	KEXPECT_FALSE(t, pte_write(pte_at(child, BASE)));
	KEXPECT_TRUE(t, is_exclusive_anon(copy));

	destroy_mm(child);
	destroy_mm(parent);
}

void pinned_page_copied_at_fork(ktest *t)
{
	struct mm_struct *parent = create_mm();
	struct mm_struct *child = create_mm();
	KASSERT_TRUE(t, parent && child);
	struct vm_area_struct *pvma = add_anon(parent, BASE, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, pvma);
	KASSERT_EQ(t, fault(parent, BASE, FAULT_FLAG_WRITE), 0u);
	struct page *page = page_at(parent, BASE);
	poke(page, 0x12345678);

	/* A pin as get_user_pages takes it. */
	set_bit(MMF_HAS_PINNED, &parent->flags);
	folio_ref_add(page_folio(page), GUP_PIN_COUNTING_BIAS);
	KASSERT_TRUE(t, dup_area(child, pvma));

	struct page *copy = page_at(child, BASE);
	KASSERT_TRUE(t, copy);
	KEXPECT_NE(t, copy, page);
	KEXPECT_EQ(t, peek(copy), 0x12345678u);
	const pte_t cpte = pte_at(child, BASE);
	KEXPECT_TRUE(t, pte_write(cpte) && pte_dirty(cpte));
	KEXPECT_FALSE(t, pte_young(cpte));
	KEXPECT_TRUE(t, pte_write(pte_at(parent, BASE)));
	KEXPECT_TRUE(t, PageAnonExclusive(page));
	KEXPECT_EQ(t, page_mapcount(page), 1);
	KEXPECT_EQ(t, rss(child, MM_ANONPAGES), 1);

	folio_ref_sub_and_test(page_folio(page), GUP_PIN_COUNTING_BIAS);
	destroy_mm(child);
	destroy_mm(parent);
}

/*
 * The anon_vma generations of a chain of forks: the first process owns a
 * root; the second's child of it; the third's child of the second's. Once
 * the second is gone, a fork of the third reuses the second's anon_vma,
 * which no area files pages under any more and which has one child.
 */
void anon_vma_generation_taken_over(ktest *t)
{
	struct mm_struct *mm[4];
	struct vm_area_struct *vma[4];

	for (auto &m : mm) {
		m = create_mm();
		KASSERT_TRUE(t, m);
	}
	vma[0] = add_anon(mm[0], BASE, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, vma[0]);
	KASSERT_EQ(t, fault(mm[0], BASE, FAULT_FLAG_WRITE), 0u);
	struct anon_vma *root = vma[0]->anon_vma;
	KEXPECT_EQ(t, root->root, root);
	KEXPECT_EQ(t, root->num_children, 1ul); /* itself */
	KEXPECT_EQ(t, root->num_active_vmas, 1ul);

	vma[1] = dup_area(mm[1], vma[0]);
	KASSERT_TRUE(t, vma[1]);
	struct anon_vma *second = vma[1]->anon_vma;
	KEXPECT_EQ(t, second->parent, root);
	KEXPECT_EQ(t, second->root, root);
	KEXPECT_EQ(t, root->num_children, 2ul);

	vma[2] = dup_area(mm[2], vma[1]);
	KASSERT_TRUE(t, vma[2]);
	struct anon_vma *third = vma[2]->anon_vma;
	KEXPECT_EQ(t, third->parent, second);
	KEXPECT_EQ(t, second->num_children, 1ul);

	/* The second exits: its anon_vma survives, linked by the third's
	 * chains, with no active area and one child. */
	destroy_mm(mm[1]);
	KEXPECT_EQ(t, second->num_active_vmas, 0ul);
	KEXPECT_EQ(t, second->num_children, 1ul);

	vma[3] = dup_area(mm[3], vma[2]);
	KASSERT_TRUE(t, vma[3]);
	KEXPECT_EQ(t, vma[3]->anon_vma, second);
	KEXPECT_EQ(t, second->num_active_vmas, 1ul);

	/* New pages of the fourth are filed under the taken-over one. */
	KEXPECT_EQ(t, fault(mm[3], BASE, FAULT_FLAG_WRITE), 0u);
	KEXPECT_EQ(t, folio_anon_vma(page_folio(page_at(mm[3], BASE))), second);

	destroy_mm(mm[3]);
	destroy_mm(mm[2]);
	destroy_mm(mm[0]);
}

void split_shares_anon_vma(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = add_anon(mm, BASE, BASE + 2 * PAGE_SIZE);
	KASSERT_TRUE(t, vma);
	KASSERT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);

	/* What a split does to the reverse map: the new half copies the
	 * record and clones the chains. */
	struct vm_area_struct *half = vm_area_dup(vma);
	KASSERT_TRUE(t, half);
	mmap_write_lock(mm);
	KEXPECT_EQ(t, anon_vma_clone(half, vma), 0);
	KEXPECT_EQ(t, vma->anon_vma->num_active_vmas, 2ul);
	unlink_anon_vmas(half);
	KEXPECT_EQ(t, vma->anon_vma->num_active_vmas, 1ul);
	KEXPECT_EQ(t, half->anon_vma, (struct anon_vma *)nullptr);
	KEXPECT_TRUE(t, list_empty(&half->anon_vma_chain));
	mmap_write_unlock(mm);
	vm_area_free(half);
	destroy_mm(mm);
}

/* ---- flags and fault-around ---- */

void fault_flags_sanitized(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + PAGE_SIZE, VM_READ | VM_MAYREAD));
	KASSERT_TRUE(t, add_anon(mm, BASE + PAGE_SIZE, BASE + 2 * PAGE_SIZE, VM_READ | VM_MAYREAD | VM_MAYWRITE));
	KASSERT_TRUE(t, add_anon(mm, BASE + 2 * PAGE_SIZE, BASE + 3 * PAGE_SIZE,
				 VM_READ | VM_SHARED | VM_MAYREAD | VM_MAYSHARE | VM_MAYWRITE));

	static const struct {
		unsigned long addr;
		unsigned int flags;
		vm_fault_t expect;
	} cases[] = {
		{BASE, FAULT_FLAG_UNSHARE | FAULT_FLAG_WRITE, VM_FAULT_SIGSEGV},
		{BASE, FAULT_FLAG_WRITE, VM_FAULT_SIGSEGV},            /* no "maywrite" */
		{BASE + 2 * PAGE_SIZE, FAULT_FLAG_WRITE, VM_FAULT_SIGSEGV}, /* shared, no "write" */
		{BASE + PAGE_SIZE, FAULT_FLAG_WRITE, 0},               /* copy-on-write without "write" */
		{BASE + 2 * PAGE_SIZE, FAULT_FLAG_UNSHARE, VM_FAULT_SIGBUS}, /* unshare dropped: a shared read */
	};
	for (const auto &c : cases) {
		const unsigned long faults0 = vm_event(PGFAULT);
		const unsigned long min_flt0 = current->min_flt;
		KEXPECT_EQ(t, fault(mm, c.addr, c.flags), c.expect);
		/* Counted as a fault event; only successes count for the task. */
		KEXPECT_EQ(t, vm_event(PGFAULT), faults0 + 1);
		KEXPECT_EQ(t, current->min_flt, min_flt0 + (c.expect ? 0 : 1));
	}
	destroy_mm(mm);
}

struct around {
	pgoff_t start, end;
	int calls;
};
struct around last_around;

vm_fault_t record_map_pages(struct vm_fault *, pgoff_t start, pgoff_t end)
{
	last_around.start = start;
	last_around.end = end;
	last_around.calls++;
	return VM_FAULT_NOPAGE;
}

vm_fault_t no_page_fault(struct vm_fault *) { return VM_FAULT_SIGBUS; }

const struct vm_operations_struct around_ops = {
	.open = nullptr, .close = nullptr, .may_split = nullptr, .mremap = nullptr, .mprotect = nullptr,
	.fault = no_page_fault, .huge_fault = nullptr, .map_pages = record_map_pages, .pagesize = nullptr,
	.page_mkwrite = nullptr, .pfn_mkwrite = nullptr, .access = nullptr, .name = nullptr,
	.find_special_page = nullptr,
};

void fault_around_window_stays_in_table_and_area(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	/* Three pages from slot 3 of a table; a large area ending a table. */
	struct vm_area_struct *small = add_anon(mm, BASE + 3 * PAGE_SIZE, BASE + 6 * PAGE_SIZE, VM_READ | VM_MAYREAD);
	struct vm_area_struct *large = add_anon(mm, 0x00800000, 0x00c00000, VM_READ | VM_MAYREAD);
	KASSERT_TRUE(t, small && large);
	small->vm_ops = &around_ops;
	small->vm_pgoff = 100;
	large->vm_ops = &around_ops;
	large->vm_pgoff = 0;
	KASSERT_EQ(t, fault_around_pages, 16ul);

	last_around = {};
	KEXPECT_EQ(t, fault(mm, BASE + 5 * PAGE_SIZE, 0), VM_FAULT_NOPAGE);
	KEXPECT_EQ(t, last_around.calls, 1);
	KEXPECT_EQ(t, last_around.start, 100ul); /* slot 3 */
	KEXPECT_EQ(t, last_around.end, 102ul);   /* slot 5 */

	last_around = {};
	KEXPECT_EQ(t, fault(mm, 0x00800000 + 1020 * PAGE_SIZE, 0), VM_FAULT_NOPAGE);
	KEXPECT_EQ(t, last_around.start, 1008ul);
	KEXPECT_EQ(t, last_around.end, 1023ul);

	/* One page switches fault-around off: the fault operation decides. */
	KEXPECT_EQ(t, fault_around_bytes_set(nullptr, PAGE_SIZE), 0);
	last_around = {};
	KEXPECT_EQ(t, fault(mm, 0x00800000, 0), VM_FAULT_SIGBUS);
	KEXPECT_EQ(t, last_around.calls, 0);
	KEXPECT_EQ(t, fault_around_bytes_set(nullptr, 65536), 0);

	/* The page tables the window allocated went unused and were freed. */
	KEXPECT_EQ(t, atomic_long_read(&mm->pgtables_bytes), 0l);
	destroy_mm(mm);
}

void fault_around_bytes_rounds_and_bounds(ktest *t)
{
	static const struct {
		u64 set;
		int err;
		u64 get;
	} cases[] = {
		{4096, 0, 4096}, {6000, 0, 4096}, {4194304, 0, 4194304}, {4198400, -EINVAL, 4194304},
		{0, 0, 4096},    {65536, 0, 65536}, {100000, 0, 65536},
	};
	const unsigned long saved = fault_around_pages;
	for (const auto &c : cases) {
		u64 val = 0;
		KEXPECT_EQ(t, fault_around_bytes_set(nullptr, c.set), c.err);
		KEXPECT_EQ(t, fault_around_bytes_get(nullptr, &val), 0);
		KEXPECT_EQ(t, val, c.get);
	}
	fault_around_pages = saved;
}

void old_entry_made_young_by_fault(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + PAGE_SIZE));
	KASSERT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);
	pte_t *ptep = ptep_at(mm, BASE);
	*ptep = pte_mkold(pte_mkclean(*ptep));
	KEXPECT_FALSE(t, pte_young(*ptep));

	KEXPECT_EQ(t, fault(mm, BASE, 0), 0u);
	KEXPECT_TRUE(t, pte_young(*ptep));
	KEXPECT_FALSE(t, pte_dirty(*ptep));
	KEXPECT_EQ(t, fault(mm, BASE, FAULT_FLAG_WRITE), 0u);
	KEXPECT_TRUE(t, pte_dirty(*ptep) && (*ptep & _PAGE_DIRTY));
	destroy_mm(mm);
}

/* Two threads that both found the slot empty: the second installation
 * finds a table there, frees its own page, and the table counts once. */
void page_table_installed_once(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + PAGE_SIZE));
	const long pagetables0 = node_stat_exact(NR_PAGETABLE);
	pmd_t *pmd = pmd_offset_mm(mm, BASE);

	KASSERT_EQ(t, __pte_alloc(mm, pmd), 0);
	const pmd_t first = *pmd;
	KEXPECT_FALSE(t, pmd_none(first));
	KEXPECT_EQ(t, __pte_alloc(mm, pmd), 0);
	KEXPECT_EQ(t, *pmd, first);
	KEXPECT_EQ(t, atomic_long_read(&mm->pgtables_bytes), static_cast<long>(PAGE_SIZE));
	KEXPECT_EQ(t, node_stat_exact(NR_PAGETABLE), pagetables0 + 1);
	destroy_mm(mm);
	KEXPECT_EQ(t, node_stat_exact(NR_PAGETABLE), pagetables0);
}

/*
 * A kernel access without a fix-up never waits for the mmap lock (it could
 * be waiting for its own task, and would oops anyway); with the lock free
 * it finds its area. Below an area that does not grow down there is none,
 * and the lock is released.
 */
void kernel_fault_without_fixup_never_waits(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + PAGE_SIZE));
	/* Kernel mode, at an instruction no exception-table entry names. */
	struct pt_regs regs = {};
	regs.cp0_epc = reinterpret_cast<unsigned long>(&kernel_fault_without_fixup_never_waits);

	mmap_write_lock(mm);
	KEXPECT_EQ(t, lock_mm_and_find_vma(mm, BASE, &regs), (struct vm_area_struct *)nullptr);
	mmap_write_unlock(mm);

	struct vm_area_struct *vma = lock_mm_and_find_vma(mm, BASE + 8, &regs);
	if (vma) {
		KEXPECT_EQ(t, vma->vm_start, BASE);
		mmap_read_unlock(mm);
	} else {
		ktest_fail(t, __FILE__, __LINE__, "no area found with the lock free");
	}
	KEXPECT_EQ(t, lock_mm_and_find_vma(mm, BASE - PAGE_SIZE, &regs), (struct vm_area_struct *)nullptr);
	KEXPECT_FALSE(t, rwsem_is_locked(&mm->mmap_lock));
	destroy_mm(mm);
}

const ktest_case cases[] = {
	KTEST_CASE(read_maps_zero_page_uncounted),
	KTEST_CASE(write_installs_zeroed_exclusive_page),
	KTEST_CASE(write_to_zero_page_gets_fresh_zeroes),
	KTEST_CASE(first_writer_copies_second_reuses),
	KTEST_CASE(unshare_copies_only_shared_pages),
	KTEST_CASE(pinned_page_copied_at_fork),
	KTEST_CASE(anon_vma_generation_taken_over),
	KTEST_CASE(split_shares_anon_vma),
	KTEST_CASE(fault_flags_sanitized),
	KTEST_CASE(fault_around_window_stays_in_table_and_area),
	KTEST_CASE(fault_around_bytes_rounds_and_bounds),
	KTEST_CASE(old_entry_made_young_by_fault),
	KTEST_CASE(page_table_installed_once),
	KTEST_CASE(kernel_fault_without_fixup_never_waits),
	{},
};

} // namespace

KTEST_SUITE(fault, KTEST_LATE, cases);
