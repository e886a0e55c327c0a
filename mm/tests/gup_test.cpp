/*
 * get_user_pages and pinning on an adopted address space: argument rules,
 * pin accounting (the bias, the zero page, the statistics), unsharing for
 * read pins, forced writes, the fast path's fallback, pre-faulting and
 * populating.
 */
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/page-flags.h>
#include <vorix/uaccess.h>
#include "../vma.h"
#include "fault_fixture.h"
#include "mm_fixture.h"

namespace {

using fault_fixture::add_anon;
using fault_fixture::node_stat_exact;
using fault_fixture::page_at;
using fault_fixture::pte_at;
using fault_fixture::user_addr;

constexpr unsigned long P = PAGE_SIZE;
constexpr vm_flags_t RW = fault_fixture::VM_ANON_RW;

struct space : mm_fixture::adopted_space {	bool touch(unsigned long addr, u32 v = 0x5a5a5a5a)
	{
		return copy_to_user(user_addr(addr), &v, sizeof(v)) == 0;
	}
	long get(unsigned long addr, unsigned long nr, unsigned int flags, struct page **pages)
	{
		mmap_read_lock(mm);
		long ret = get_user_pages_remote(mm, addr, nr, flags, pages, nullptr);
		mmap_read_unlock(mm);
		return ret;
	}
	long pin(unsigned long addr, unsigned long nr, unsigned int flags, struct page **pages)
	{
		mmap_read_lock(mm);
		long ret = pin_user_pages_remote(mm, addr, nr, flags, pages, nullptr);
		mmap_read_unlock(mm);
		return ret;
	}
};

void invalid_flag_combinations_are_refused(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	KASSERT_TRUE(t, add_anon(s.mm, 0x400000, 0x401000) != nullptr);
	struct page *page = nullptr;
	int zero = 0;

	/* The pin calls answer 0, the get calls -EINVAL. */
	KEXPECT_EQ(t, s.pin(0x400000, 1, FOLL_GET, &page), 0);
	KEXPECT_EQ(t, s.get(0x400000, 1, FOLL_PIN, &page), -EINVAL);
	KEXPECT_EQ(t, s.get(0x400000, 1, FOLL_LONGTERM, &page), -EINVAL);
	mmap_read_lock(s.mm);
	KEXPECT_EQ(t, get_user_pages_remote(s.mm, 0x400000, 1, 0, &page, &zero), -EINVAL);
	KEXPECT_EQ(t, get_user_pages(0x400000, 1, FOLL_WRITE, nullptr), 1);
	mmap_read_unlock(s.mm);
	KEXPECT_EQ(t, pin_user_pages_fast(0x400000, 1, FOLL_WRITE, nullptr), -EINVAL);
	KEXPECT_EQ(t, get_user_pages_fast(0x400000, 1, FOLL_TOUCH, &page), -EINVAL);
}

void pins_count_1024_and_the_zero_page_nothing(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x500000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + 2 * P) != nullptr);
	struct page *pages[2] = {};
	const long acquired = node_stat_exact(NR_FOLL_PIN_ACQUIRED);
	const long released = node_stat_exact(NR_FOLL_PIN_RELEASED);

	/* A read of untouched memory maps the zero page: its pin is free. */
	KASSERT_EQ(t, s.pin(a + P, 1, 0, pages), 1);
	KEXPECT_TRUE(t, is_zero_pfn(page_to_pfn(pages[0])));
	const int zero_refs = page_ref_count(pages[0]);
	KEXPECT_EQ(t, node_stat_exact(NR_FOLL_PIN_ACQUIRED), acquired);
	unpin_user_page(pages[0]);
	KEXPECT_EQ(t, page_ref_count(pages[0]), zero_refs);
	KEXPECT_EQ(t, node_stat_exact(NR_FOLL_PIN_RELEASED), released);

	KASSERT_TRUE(t, s.touch(a));
	struct page *page = page_at(s.mm, a);
	KASSERT_TRUE(t, page != nullptr);
	const int refs = page_ref_count(page);
	KEXPECT_FALSE(t, page_maybe_dma_pinned(page));
	KASSERT_EQ(t, s.pin(a, 1, FOLL_WRITE, pages), 1);
	KEXPECT_TRUE(t, pages[0] == page);
	KEXPECT_EQ(t, page_ref_count(page), refs + GUP_PIN_COUNTING_BIAS);
	KEXPECT_TRUE(t, page_maybe_dma_pinned(page));
	KEXPECT_TRUE(t, test_bit(MMF_HAS_PINNED, &s.mm->flags));
	folio_add_pin(page_folio(page));
	KEXPECT_EQ(t, page_ref_count(page), refs + 2 * GUP_PIN_COUNTING_BIAS);
	KEXPECT_EQ(t, node_stat_exact(NR_FOLL_PIN_ACQUIRED), acquired + 1);
	struct page *both[2] = {page, page};
	unpin_user_pages(both, 2);
	KEXPECT_EQ(t, page_ref_count(page), refs);
	KEXPECT_EQ(t, node_stat_exact(NR_FOLL_PIN_RELEASED), released + 2);
	/* A negative error handed over as a count changes nothing. */
	unpin_user_pages(both, static_cast<unsigned long>(-EFAULT));
	KEXPECT_EQ(t, page_ref_count(page), refs);

	/* A plain get is one reference. */
	KASSERT_EQ(t, s.get(a, 1, 0, pages), 1);
	KEXPECT_EQ(t, page_ref_count(page), refs + 1);
	put_page(pages[0]);
}

void read_pin_of_a_shared_page_unshares_it(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x600000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + P) != nullptr);
	KASSERT_TRUE(t, s.touch(a, 0x12345678));
	struct page *page = page_at(s.mm, a);
	KASSERT_TRUE(t, page != nullptr);
	/* As after fork: the page is no longer known to be this process's
	 * own, and its entry is read-only. */
	ClearPageAnonExclusive(page);
	pte_t *ptep = fault_fixture::ptep_at(s.mm, a);
	KASSERT_TRUE(t, ptep != nullptr);
	set_pte(ptep, pte_wrprotect(*ptep));
	flush_tlb_mm(s.mm);

	struct page *pinned = nullptr;
	KASSERT_EQ(t, s.pin(a, 1, 0, &pinned), 1);
	KEXPECT_TRUE(t, PageAnonExclusive(pinned));
	KEXPECT_TRUE(t, page_at(s.mm, a) == pinned);
	u32 v = 0;
	KEXPECT_EQ(t, copy_from_user(&v, user_addr(a), sizeof(v)), 0u);
	KEXPECT_EQ(t, v, 0x12345678u);
	unpin_user_page(pinned);
}

void forced_writes_copy_private_memory_only(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x700000, b = 0x800000;
	/* Private and read-only, but writable in principle. */
	KASSERT_TRUE(t, add_anon(s.mm, a, a + P, VM_READ | VM_MAYREAD | VM_MAYWRITE) != nullptr);
	KASSERT_TRUE(t, add_anon(s.mm, b, b + P, VM_READ | VM_SHARED | VM_MAYREAD | VM_MAYSHARE) != nullptr);
	struct page *page = nullptr;

	KEXPECT_EQ(t, s.get(a, 1, FOLL_WRITE, &page), -EFAULT);
	KASSERT_EQ(t, s.get(a, 1, FOLL_WRITE | FOLL_FORCE, &page), 1);
	KEXPECT_FALSE(t, is_zero_pfn(page_to_pfn(page)));
	KEXPECT_TRUE(t, PageAnon(page) && PageAnonExclusive(page));
	KEXPECT_TRUE(t, page_at(s.mm, a) == page);
	/* The area stays read-only to the process. */
	KEXPECT_FALSE(t, pte_write(pte_at(s.mm, a)));
	put_page(page);

	KEXPECT_EQ(t, s.get(b, 1, FOLL_WRITE | FOLL_FORCE, &page), -EFAULT);
	/* Reading an area without read permission needs force and may-read. */
	KASSERT_TRUE(t, add_anon(s.mm, b + P, b + 2 * P, VM_MAYREAD) != nullptr);
	KEXPECT_EQ(t, s.get(b + P, 1, 0, &page), -EFAULT);
	KASSERT_EQ(t, s.get(b + P, 1, FOLL_FORCE, &page), 1);
	put_page(page);
}

void walk_stops_at_holes_and_below_stacks(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x900000, stack = 0xa00000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + 2 * P) != nullptr);
	KASSERT_TRUE(t, add_anon(s.mm, stack, stack + 2 * P, RW | VM_GROWSDOWN) != nullptr);
	struct page *pages[3] = {};

	/* What was taken before the hole is the answer. */
	KASSERT_EQ(t, s.get(a, 3, FOLL_WRITE, pages), 2);
	put_page(pages[0]);
	put_page(pages[1]);
	KEXPECT_EQ(t, s.get(a + 2 * P, 1, 0, pages), -EFAULT);
	/* The walk never grows a stack. */
	KEXPECT_EQ(t, s.get(stack - P, 1, 0, pages), -EFAULT);
	mmap_read_lock(s.mm);
	KEXPECT_EQ(t, find_vma(s.mm, stack - P)->vm_start, stack);
	mmap_read_unlock(s.mm);
	/* Nothing asked, nothing taken. */
	KEXPECT_EQ(t, s.get(a, 0, 0, pages), 0);
}

void fast_path_falls_back_for_missing_pages(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0xb00000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + 3 * P) != nullptr);
	KASSERT_TRUE(t, s.touch(a));
	KASSERT_TRUE(t, s.touch(a + P));
	struct page *pages[3] = {};

	/* The last page is not present: the fast walk takes two, the slow
	 * path faults in the third. */
	KEXPECT_EQ(t, get_user_pages_fast_only(a, 3, FOLL_WRITE, pages), 2);
	put_page(pages[0]);
	put_page(pages[1]);
	KASSERT_EQ(t, get_user_pages_fast(a, 3, FOLL_WRITE, pages), 3);
	for (int i = 0; i < 3; i++) {
		KEXPECT_TRUE(t, pages[i] == page_at(s.mm, a + static_cast<unsigned long>(i) * P));
		put_page(pages[i]);
	}
	/* Pins, and the range checks. */
	KASSERT_EQ(t, pin_user_pages_fast(a, 3, FOLL_WRITE, pages), 3);
	KEXPECT_TRUE(t, page_maybe_dma_pinned(pages[2]));
	unpin_user_pages(pages, 3);
	KEXPECT_FALSE(t, page_maybe_dma_pinned(pages[2]));
	KEXPECT_EQ(t, get_user_pages_fast(0x7ffff000, 2, 0, pages), -EFAULT);
	KEXPECT_EQ(t, get_user_pages_fast(0xfffff000, 0x100, 0, pages), -EOVERFLOW);
}

void unpin_dirty_marks_clean_pages(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0xc00000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + 2 * P) != nullptr);
	struct page *pages[2] = {};
	KASSERT_EQ(t, s.pin(a, 2, FOLL_WRITE, pages), 2);
	struct folio *f0 = page_folio(pages[0]), *f1 = page_folio(pages[1]);
	folio_clear_dirty(f0);
	folio_clear_dirty(f1);
	unpin_user_pages_dirty_lock(pages, 1, false);
	KEXPECT_FALSE(t, folio_test_dirty(f0));
	unpin_user_pages_dirty_lock(pages + 1, 1, true);
	KEXPECT_TRUE(t, folio_test_dirty(f1));
}

void prefaulting_reports_what_is_left(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0xd00000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + P) != nullptr);
	char __user *buf = static_cast<char __user *>(user_addr(a + 100));

	/* The second page is not mapped: what lies in it is left. */
	KEXPECT_EQ(t, fault_in_writeable(buf, 2 * P), 2 * P - (P - 100));
	KEXPECT_EQ(t, fault_in_readable(buf, 2 * P), 2 * P - (P - 100));
	KEXPECT_EQ(t, fault_in_safe_writeable(buf, 2 * P), 2 * P - (P - 100));
	KEXPECT_EQ(t, fault_in_writeable(buf, P - 100), 0u);
	KEXPECT_EQ(t, fault_in_readable(buf, 0), 0u);
	KEXPECT_EQ(t, fault_in_readable(static_cast<char __user *>(user_addr(0x7ffff000)), 2 * P), 2 * P);
	KEXPECT_TRUE(t, pte_present(pte_at(s.mm, a)));
}

void populate_skips_holes_and_lock_on_fault(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0xe00000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + P) != nullptr);
	KASSERT_TRUE(t, add_anon(s.mm, a + 2 * P, a + 3 * P) != nullptr);
	struct vm_area_struct *lof = add_anon(s.mm, a + 4 * P, a + 6 * P, RW | VM_LOCKONFAULT);
	KASSERT_TRUE(t, lof != nullptr);

	KEXPECT_EQ(t, __mm_populate(a, 3 * P, 0), 0);
	KEXPECT_TRUE(t, pte_present(pte_at(s.mm, a)));
	KEXPECT_TRUE(t, pte_present(pte_at(s.mm, a + 2 * P)));
	/* Written in advance: private writable areas get their own pages. */
	KEXPECT_TRUE(t, pte_write(pte_at(s.mm, a)));

	mmap_read_lock(s.mm);
	KEXPECT_EQ(t, populate_vma_page_range(lof, a + 4 * P, a + 6 * P, nullptr), 2);
	mmap_read_unlock(s.mm);
	KEXPECT_FALSE(t, pte_present(pte_at(s.mm, a + 4 * P)));
}

const ktest_case cases[] = {
	KTEST_CASE(invalid_flag_combinations_are_refused),
	KTEST_CASE(pins_count_1024_and_the_zero_page_nothing),
	KTEST_CASE(read_pin_of_a_shared_page_unshares_it),
	KTEST_CASE(forced_writes_copy_private_memory_only),
	KTEST_CASE(walk_stops_at_holes_and_below_stacks),
	KTEST_CASE(fast_path_falls_back_for_missing_pages),
	KTEST_CASE(unpin_dirty_marks_clean_pages),
	KTEST_CASE(prefaulting_reports_what_is_left),
	KTEST_CASE(populate_skips_holes_and_lock_on_fault),
	{},
};

} // namespace

KTEST_SUITE(gup, KTEST_LATE, cases);
