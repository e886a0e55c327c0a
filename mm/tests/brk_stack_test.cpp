/*
 * The heap (brk and vm_brk_flags), stack growth and the limits both obey,
 * on an address space the test thread adopts.
 */
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/uaccess.h>
#include <vorix/preempt.h>
#include "../vma.h"
#include "fault_fixture.h"
#include "mm_fixture.h"

namespace {

using namespace mm_fixture;

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long HEAP = 0x0f002000;
constexpr vm_flags_t RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

struct heap_space {
	struct mm_struct *mm;
	adopted guard;

	heap_space() : mm(create_mm()), guard(mm)
	{
		if (!mm)
			return;
		mm->start_data = 0x0f000000;
		mm->end_data = 0x0f001000;
		mm->start_brk = mm->brk = HEAP;
	}
	~heap_space()
	{
		guard.leave();
		if (mm)
			destroy_mm(mm);
	}
	struct vm_area_struct *at(unsigned long addr)
	{
		mmap_read_lock(mm);
		struct vm_area_struct *v = vma_lookup(mm, addr);
		mmap_read_unlock(mm);
		return v;
	}
};

void brk_moves_the_break_by_pages(ktest *t)
{
	heap_space s;
	KASSERT_TRUE(t, s.mm != nullptr);
	const struct {
		unsigned long request, returned;
		unsigned long heap_end; /* end of the heap area, 0 for none */
	} steps[] = {
		{0, HEAP, 0},                            /* below the minimum: the current break */
		{HEAP + 100, HEAP + 100, HEAP + P},      /* one page mapped */
		{HEAP + 200, HEAP + 200, HEAP + P},      /* the same page: nothing mapped */
		{HEAP + 3 * P + 5, HEAP + 3 * P + 5, HEAP + 4 * P},
		{HEAP + P + 1, HEAP + P + 1, HEAP + 2 * P}, /* whole pages above go; the partial stays */
		{0x0f000fff, HEAP + P + 1, HEAP + 2 * P}, /* below the data's end: refused */
		{HEAP, HEAP, 0},                         /* back to empty */
	};

	for (const auto &st : steps) {
		KEXPECT_EQ(t, sys_brk(st.request), st.returned);
		KEXPECT_EQ(t, s.mm->brk, st.returned);
		struct vm_area_struct *v = s.at(HEAP);
		if (!st.heap_end) {
			KEXPECT_EQ(t, v, nullptr);
			continue;
		}
		KASSERT_TRUE(t, v != nullptr);
		KEXPECT_EQ(t, v->vm_end, st.heap_end);
		KEXPECT_EQ(t, v->vm_flags, RW | VM_ACCOUNT);
		KEXPECT_EQ(t, v->vm_pgoff, HEAP >> PAGE_SHIFT);
		KEXPECT_EQ(t, s.mm->data_vm, (st.heap_end - HEAP) >> PAGE_SHIFT);
	}
	KEXPECT_EQ(t, s.mm->map_count, 0);
}

void brk_stays_a_guard_gap_below_an_area(ktest *t)
{
	heap_space s;
	KASSERT_TRUE(t, s.mm != nullptr);
	const unsigned long stack = HEAP + 4 * P + stack_guard_gap;

	KEXPECT_EQ(t, vm_mmap(nullptr, stack, 4 * P, PROT_READ | PROT_WRITE,
			      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, 0), stack);
	/* The break's page plus one more page must end below the guard. */
	KEXPECT_EQ(t, sys_brk(HEAP + 3 * P), HEAP + 3 * P);
	KEXPECT_EQ(t, sys_brk(HEAP + 4 * P), HEAP + 3 * P);
	KEXPECT_EQ(t, s.mm->brk, HEAP + 3 * P);
}

void vm_brk_flags_refusals(ktest *t)
{
	heap_space s;
	KASSERT_TRUE(t, s.mm != nullptr);

	KEXPECT_EQ(t, vm_brk_flags(0x20000000, P, VM_WRITE), -EINVAL);
	KEXPECT_EQ(t, vm_brk_flags(0x20000000, ~0UL - 10, 0), -ENOMEM);
	KEXPECT_EQ(t, vm_brk_flags(0x20000000, 0, 0), 0);
	KEXPECT_EQ(t, s.mm->map_count, 0);
	/* The ELF loader's form: anonymous data, exec when asked. */
	KEXPECT_EQ(t, vm_brk_flags(0x20000000, 2 * P, VM_EXEC), 0);
	struct vm_area_struct *v = s.at(0x20000000);
	KASSERT_TRUE(t, v != nullptr);
	KEXPECT_EQ(t, v->vm_flags, RW | VM_EXEC | VM_ACCOUNT);
	KEXPECT_EQ(t, vm_brk(0x20000000 + 2 * P, P), 0);
	/* Different flags, so a second area. */
	KEXPECT_EQ(t, s.mm->map_count, 2);
}

/* ---- Stack growth ---- */

int grow(struct vm_area_struct *vma, unsigned long address)
{
	mmap_write_lock(vma->vm_mm);
	int err = expand_downwards(vma, address);
	mmap_write_unlock(vma->vm_mm);
	return err;
}

void stack_growth_cases(ktest *t)
{
	heap_space s;
	KASSERT_TRUE(t, s.mm != nullptr);
	const unsigned long stack = 0x40000000;

	KEXPECT_EQ(t, vm_mmap(nullptr, stack, 4 * P, PROT_READ | PROT_WRITE,
			      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, 0), stack);
	struct vm_area_struct *v = s.at(stack);
	KASSERT_TRUE(t, v != nullptr);
	const unsigned long pgoff = v->vm_pgoff;
	const unsigned long stack_vm = s.mm->stack_vm;

	/* One page down: the start, the offset and the statistics follow. */
	KEXPECT_EQ(t, grow(v, stack - 100), 0);
	KEXPECT_EQ(t, v->vm_start, stack - P);
	KEXPECT_EQ(t, v->vm_pgoff, pgoff - 1);
	KEXPECT_EQ(t, s.mm->stack_vm, stack_vm + 1);
	KEXPECT_TRUE(t, v->anon_vma != nullptr);

	/* An accessible area ending inside the gap stops growth... */
	const unsigned long below = stack - P - stack_guard_gap / 2;
	KEXPECT_EQ(t, vm_mmap(nullptr, below - P, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0),
		   below - P);
	KEXPECT_EQ(t, grow(v, stack - 2 * P), -ENOMEM);
	KEXPECT_EQ(t, v->vm_start, stack - P);
	/* ...an inaccessible one does not. */
	KEXPECT_EQ(t, vm_mmap(nullptr, below - P, P, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0),
		   below - P);
	KEXPECT_EQ(t, grow(v, stack - 2 * P), 0);

	/* Not a stack; below mmap_min_addr. */
	struct vm_area_struct *plain = s.at(below - P);
	KEXPECT_EQ(t, grow(plain, below - 2 * P), -EFAULT);
	mmap_write_lock(s.mm);
	KEXPECT_EQ(t, expand_stack_locked(plain, below - 2 * P), -EINVAL);
	mmap_write_unlock(s.mm);
	KEXPECT_EQ(t, grow(v, mmap_min_addr - P), -EPERM);
}

void growth_beyond_the_offset_fails(ktest *t)
{
	heap_space s;
	KASSERT_TRUE(t, s.mm != nullptr);
	struct vm_area_struct *v = add_area(s.mm, 0x100000, 0x102000, RW | VM_GROWSDOWN);
	KASSERT_TRUE(t, v != nullptr);
	v->vm_pgoff = 1;
	KEXPECT_EQ(t, grow(v, 0x100000 - 2 * P), -ENOMEM);
	KEXPECT_EQ(t, grow(v, 0x100000 - P), 0);
	KEXPECT_EQ(t, v->vm_pgoff, 0u);
}

void a_copy_below_the_stack_grows_it(ktest *t)
{
	heap_space s;
	KASSERT_TRUE(t, s.mm != nullptr);
	const unsigned long stack = 0x40000000;
	const u32 word = 0x5741434b;
	u32 back = 0;

	KTEST_SKIP_UNLESS(t, preempt_count() == 0, "page faults are not taken in atomic context (the boot task)");
	KEXPECT_EQ(t, vm_mmap(nullptr, stack, 2 * P, PROT_READ | PROT_WRITE,
			      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, 0), stack);
	/* The first store faults below the area; the fault grows it. */
	KEXPECT_EQ(t, copy_to_user(reinterpret_cast<void __user *>(stack - 2 * P + 8), &word, sizeof(word)), 0u);
	KEXPECT_EQ(t, copy_from_user(&back, reinterpret_cast<const void __user *>(stack - 2 * P + 8), sizeof(back)), 0u);
	KEXPECT_EQ(t, back, word);
	struct vm_area_struct *v = s.at(stack);
	KASSERT_TRUE(t, v != nullptr);
	KEXPECT_EQ(t, v->vm_start, stack - 2 * P);
	KEXPECT_EQ(t, s.mm->stack_vm, 4u);
}

/* Pages faulted into the heap go back to the page allocator when the break
 * shrinks and when the space is torn down, and every counter with them. */
void heap_pages_go_back_with_their_counters(ktest *t)
{
	heap_space s;
	KASSERT_TRUE(t, s.mm != nullptr);
	const long anon = fault_fixture::node_stat_exact(NR_ANON_MAPPED);
	const long tables = fault_fixture::node_stat_exact(NR_PAGETABLE);
	const unsigned long committed = vm_memory_committed();
	struct page *pages[8] = {};

	KEXPECT_EQ(t, sys_brk(HEAP + 8 * P), HEAP + 8 * P);
	for (int i = 0; i < 8; i++) {
		unsigned long addr = HEAP + static_cast<unsigned long>(i) * P;
		KEXPECT_EQ(t, fault_fixture::fault(s.mm, addr, FAULT_FLAG_WRITE) & VM_FAULT_ERROR, 0u);
		pages[i] = fault_fixture::page_at(s.mm, addr);
		KASSERT_TRUE(t, pages[i] != nullptr);
	}
	KEXPECT_EQ(t, fault_fixture::node_stat_exact(NR_ANON_MAPPED), anon + 8);
	KEXPECT_EQ(t, fault_fixture::rss(s.mm, MM_ANONPAGES), 8);
	KEXPECT_EQ(t, atomic_long_read(&s.mm->pgtables_bytes), static_cast<long>(PAGE_SIZE));
	KEXPECT_EQ(t, vm_memory_committed(), committed + 8);

	/* Shrinking to two pages frees the other six at once. */
	KEXPECT_EQ(t, sys_brk(HEAP + 2 * P), HEAP + 2 * P);
	KEXPECT_EQ(t, fault_fixture::node_stat_exact(NR_ANON_MAPPED), anon + 2);
	KEXPECT_EQ(t, fault_fixture::rss(s.mm, MM_ANONPAGES), 2);
	KEXPECT_EQ(t, vm_memory_committed(), committed + 2);
	for (int i = 2; i < 8; i++)
		KEXPECT_EQ(t, page_ref_count(pages[i]), 0);

	/* Teardown takes the rest and the page table. */
	exit_mmap(s.mm);
	KEXPECT_EQ(t, fault_fixture::node_stat_exact(NR_ANON_MAPPED), anon);
	KEXPECT_EQ(t, fault_fixture::node_stat_exact(NR_PAGETABLE), tables);
	KEXPECT_EQ(t, atomic_long_read(&s.mm->pgtables_bytes), 0);
	KEXPECT_EQ(t, fault_fixture::rss(s.mm, MM_ANONPAGES), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed);
	for (auto *page : pages)
		KEXPECT_EQ(t, page_ref_count(page), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(brk_moves_the_break_by_pages),
	KTEST_CASE(brk_stays_a_guard_gap_below_an_area),
	KTEST_CASE(vm_brk_flags_refusals),
	KTEST_CASE(stack_growth_cases),
	KTEST_CASE(growth_beyond_the_offset_fails),
	KTEST_CASE(a_copy_below_the_stack_grows_it),
	KTEST_CASE(heap_pages_go_back_with_their_counters),
	{},
};

} // namespace

KTEST_SUITE(brk_stack, KTEST_LATE, cases);
