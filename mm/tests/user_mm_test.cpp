/*
 * A user address space from end to end, driven by a kernel thread that
 * adopts it: areas mapped, merged, split, grown and unmapped through the
 * mapping calls, reached with copy_to_user and copy_from_user (every first
 * touch a TLB refill, a fault and an installed page), duplicated as fork
 * does and shared copy-on-write, and torn down. Everything counted on the
 * way (resident pages, mapped anonymous pages, page tables, the
 * commitment) is back where it started at the end, every page faulted in
 * is back in the page allocator, and no stale TLB entry reaches a page
 * after its entry changed.
 */
#include <uapi/vorix/mman.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/rmap.h>
#include <vorix/uaccess.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long PROT_RW = PROT_READ | PROT_WRITE;
constexpr unsigned long PRIVATE_ANON = MAP_PRIVATE | MAP_ANONYMOUS;

/* The cases run on a kernel thread of their own, as a kernel thread that
 * adopts an address space does: the start-up task runs the suites with
 * preemption off, where no fault may be taken. */
template <typename F> void in_thread(F body) { sched_test::on_thread(body); }

/* What the system counts for user memory, to compare before and after. */
struct totals {
	long anon_mapped, pagetables;
	s64 committed;

	static totals now()
	{
		return {node_stat_exact(NR_ANON_MAPPED), node_stat_exact(NR_PAGETABLE),
			percpu_counter_sum(&vm_committed_as)};
	}
};

void expect_totals(ktest *t, const totals &before)
{
	const totals after = totals::now();
	KEXPECT_EQ(t, after.anon_mapped, before.anon_mapped);
	KEXPECT_EQ(t, after.pagetables, before.pagetables);
	KEXPECT_EQ(t, after.committed, before.committed);
}

/* A word per page, different for every page and every writer. */
u32 word_of(unsigned long addr, u32 writer) { return static_cast<u32>(addr >> PAGE_SHIFT) ^ (writer << 24); }

/* Writes each page's word at the page's start through the user mapping. */
bool write_words(unsigned long start, unsigned long nr, u32 writer)
{
	for (unsigned long i = 0; i < nr; i++) {
		const unsigned long addr = start + i * P;
		const u32 v = word_of(addr, writer);
		if (copy_to_user(user_addr(addr), &v, sizeof(v)))
			return false;
	}
	return true;
}

/* Pages of [start, start + nr pages) whose word is not the writer's. */
unsigned long wrong_words(unsigned long start, unsigned long nr, u32 writer)
{
	unsigned long wrong = 0;
	for (unsigned long i = 0; i < nr; i++) {
		const unsigned long addr = start + i * P;
		u32 v = 0;
		wrong += copy_from_user(&v, user_addr(addr), sizeof(v)) || v != word_of(addr, writer);
	}
	return wrong;
}

/* Whether a read of addr fails: no area, and no stale TLB entry either. */
bool unreachable(unsigned long addr)
{
	u32 v;
	return copy_from_user(&v, user_addr(addr), sizeof(v)) == sizeof(v);
}

struct vm_area_struct *area_at(struct mm_struct *mm, unsigned long addr)
{
	mmap_read_lock(mm);
	struct vm_area_struct *vma = vma_lookup(mm, addr);
	mmap_read_unlock(mm);
	return vma;
}

/* The pages mapped at [start, start + nr pages), each with a reference so
 * that its return to the page allocator can be seen. */
bool hold_pages(struct mm_struct *mm, unsigned long start, unsigned long nr, struct page **pages)
{
	for (unsigned long i = 0; i < nr; i++) {
		pages[i] = page_at(mm, start + i * P);
		if (!pages[i])
			return false;
		get_page(pages[i]);
	}
	return true;
}

/* Drops the references of hold_pages: the pages that were freed meanwhile
 * now go back; the count is of those that were still held by someone. */
unsigned long release_pages_held(struct page **pages, unsigned long nr)
{
	unsigned long held = 0;
	for (unsigned long i = 0; i < nr; i++) {
		held += page_ref_count(pages[i]) != 1;
		put_page(pages[i]);
	}
	return held;
}

/*
 * Mapping next to an area merges with it; unmapping from the middle splits
 * it; an area growing down grows on a touch below it; the heap grows and
 * shrinks; every touch faults its page in, and everything unmapped is
 * unreachable at once and given back.
 */
void thread_maps_merges_splits_grows_and_unmaps(ktest *t)
{
	constexpr unsigned long NR = 2000;
	constexpr unsigned long STACK = 0x20000000;
	constexpr unsigned long HEAP = 0x0c000000;
	static struct page *pages[NR];
	struct page *heap[8];
	const totals before = totals::now();
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	mm->start_brk = mm->brk = HEAP;

	unsigned long a = 0, b = 0, wrong = ~0UL;
	int map_count_merged = -1, map_count_split = -1;
	unsigned long held_after_munmap = ~0UL, held_after_brk = ~0UL;
	bool hole_unreachable = false, heap_unreachable = false, grew = false;
	long anon_written = -1, anon_after_munmap = -1;
	in_thread([&] {
		adopt_mm(mm);
		/* Two mappings, the second right above the first: one area. */
		a = vm_mmap(nullptr, 0, NR / 2 * P, PROT_RW, PRIVATE_ANON, 0);
		if (IS_ERR_VALUE(a))
			goto out;
		b = vm_mmap(nullptr, a + NR / 2 * P, NR / 2 * P, PROT_RW, PRIVATE_ANON | MAP_FIXED, 0);
		map_count_merged = mm->map_count;
		if (b != a + NR / 2 * P || !write_words(a, NR, 1))
			goto out;
		anon_written = rss(mm, MM_ANONPAGES);

		/* Out of the middle: the area splits, the pages go. */
		if (!hold_pages(mm, a + 100 * P, NR - 200, pages))
			goto out;
		if (vm_munmap(a + 100 * P, (NR - 200) * P))
			goto out;
		map_count_split = mm->map_count;
		anon_after_munmap = rss(mm, MM_ANONPAGES);
		hole_unreachable = unreachable(a + 100 * P) && unreachable(a + (NR - 101) * P);
		wrong = wrong_words(a, 100, 1) + wrong_words(a + (NR - 100) * P, 100, 1);
		held_after_munmap = release_pages_held(pages, NR - 200);

		/* A stack grows down to a store just below it. */
		if (vm_mmap(nullptr, STACK, 2 * P, PROT_RW, PRIVATE_ANON | MAP_FIXED | MAP_GROWSDOWN, 0) != STACK)
			goto out;
		grew = write_words(STACK - P, 1, 2) && area_at(mm, STACK - P) &&
		       area_at(mm, STACK - P)->vm_start == STACK - P;

		/* The heap: grown, written, shrunk to nothing. */
		if (sys_brk(HEAP + 8 * P) != HEAP + 8 * P || !write_words(HEAP, 8, 3) || !hold_pages(mm, HEAP, 8, heap))
			goto out;
		if (sys_brk(HEAP) != HEAP)
			goto out;
		heap_unreachable = unreachable(HEAP);
		held_after_brk = release_pages_held(heap, 8);
	out:
		release_mm(mm);
	});

	KASSERT_TRUE(t, !IS_ERR_VALUE(a));
	KEXPECT_EQ(t, b, a + NR / 2 * P);
	KEXPECT_EQ(t, map_count_merged, 1);
	KEXPECT_EQ(t, anon_written, static_cast<long>(NR));
	KEXPECT_EQ(t, map_count_split, 2);
	KEXPECT_EQ(t, anon_after_munmap, 200l);
	KEXPECT_TRUE(t, hole_unreachable);
	KEXPECT_EQ(t, wrong, 0ul);
	KEXPECT_EQ(t, held_after_munmap, 0ul);
	KEXPECT_TRUE(t, grew);
	KEXPECT_TRUE(t, heap_unreachable);
	KEXPECT_EQ(t, held_after_brk, 0ul);
	/* The rest: the ends of the split area and the stack. */
	KEXPECT_TRUE(t, hold_pages(mm, a, 100, pages));
	destroy_mm(mm);
	KEXPECT_EQ(t, release_pages_held(pages, 100), 0ul);
	expect_totals(t, before);
}

/*
 * A fork-style duplicate shares every page read-only; the first writer
 * gets a copy, the other then reuses the page it kept. Neither sees the
 * other's writes, not even through a TLB entry made before the fork.
 */
void duplicate_shares_pages_copy_on_write(ktest *t)
{
	constexpr unsigned long NR = 16;
	const totals before = totals::now();
	struct mm_struct *parent = create_mm();
	struct mm_struct *child = create_mm();
	KASSERT_TRUE(t, parent && child);

	unsigned long a = 0;
	bool written = false;
	in_thread([&] {
		adopt_mm(parent);
		a = vm_mmap(nullptr, 0, NR * P, PROT_RW, PRIVATE_ANON, 0);
		/* The parent's TLB holds writable entries for these now. */
		written = !IS_ERR_VALUE(a) && write_words(a, NR, 1);
		release_mm(parent);
	});
	KASSERT_TRUE(t, written);
	struct vm_area_struct *pvma = area_at(parent, a);
	KASSERT_TRUE(t, pvma);
	const long anon_mapped = node_stat_exact(NR_ANON_MAPPED);
	struct vm_area_struct *cvma = dup_area(child, pvma);
	KASSERT_TRUE(t, cvma);

	/* Shared: one frame, two mappings, both areas found by the walk. */
	struct page *page0 = page_at(parent, a);
	KASSERT_TRUE(t, page0);
	KEXPECT_EQ(t, page_at(child, a), page0);
	KEXPECT_EQ(t, page_mapcount(page0), 2);
	KEXPECT_FALSE(t, PageAnonExclusive(page0));
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped);
	const struct rmap_visits v = visit(page0);
	KEXPECT_EQ(t, v.offered, 2);
	KEXPECT_EQ(t, v.n, 2);
	KEXPECT_TRUE(t, (v.seen[0] == pvma && v.seen[1] == cvma) || (v.seen[0] == cvma && v.seen[1] == pvma));

	unsigned long parent_wrong = ~0UL, child_wrong = ~0UL, child_sees_parent = ~0UL;
	const unsigned long reuse0 = vm_event(PGREUSE);
	in_thread([&] {
		/* The parent writes first, through whatever its TLB kept. */
		adopt_mm(parent);
		written = write_words(a, NR, 2);
		release_mm(parent);
		adopt_mm(child);
		child_sees_parent = wrong_words(a, NR, 1);
		written = written && write_words(a, NR, 3);
		release_mm(child);
		adopt_mm(parent);
		parent_wrong = wrong_words(a, NR, 2);
		release_mm(parent);
		adopt_mm(child);
		child_wrong = wrong_words(a, NR, 3);
		release_mm(child);
	});
	KEXPECT_TRUE(t, written);
	KEXPECT_EQ(t, child_sees_parent, 0ul);
	KEXPECT_EQ(t, parent_wrong, 0ul);
	KEXPECT_EQ(t, child_wrong, 0ul);
	/* The parent copied; the child reused every page it was left. */
	KEXPECT_EQ(t, vm_event(PGREUSE) - reuse0, NR);
	KEXPECT_EQ(t, page_at(child, a), page0);
	KEXPECT_NE(t, page_at(parent, a), page0);
	KEXPECT_EQ(t, page_mapcount(page0), 1);
	KEXPECT_TRUE(t, PageAnonExclusive(page0));
	const struct rmap_visits after = visit(page0);
	KEXPECT_EQ(t, after.n, 1);
	KEXPECT_EQ(t, after.seen[0], cvma);
	KEXPECT_EQ(t, rss(parent, MM_ANONPAGES), static_cast<long>(NR));
	KEXPECT_EQ(t, rss(child, MM_ANONPAGES), static_cast<long>(NR));
	KEXPECT_EQ(t, node_stat_exact(NR_ANON_MAPPED), anon_mapped + static_cast<long>(NR));

	destroy_mm(child);
	destroy_mm(parent);
	expect_totals(t, before);
}

const ktest_case cases[] = {
	KTEST_CASE(thread_maps_merges_splits_grows_and_unmaps),
	KTEST_CASE(duplicate_shares_pages_copy_on_write),
	{},
};

} // namespace

KTEST_SUITE(user_mm, KTEST_LATE, cases);
