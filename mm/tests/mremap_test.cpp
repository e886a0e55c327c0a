/*
 * mremap on an adopted address space: argument checks, shrinking, growing
 * in place or by a move that carries the pages along, keep-source moves of
 * locked memory, the area limit, and the commitment that follows the pages.
 */
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/uaccess.h>
#include "fault_fixture.h"
#include "mm_fixture.h"

namespace {

using fault_fixture::pte_at;
using fault_fixture::user_addr;

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS;
constexpr unsigned long RW = PROT_READ | PROT_WRITE;

struct space : mm_fixture::adopted_space {	unsigned long map(unsigned long addr, unsigned long len, unsigned long flags = ANON)
	{
		return vm_mmap(nullptr, addr, len, RW, flags | MAP_FIXED, 0);
	}
	struct vm_area_struct *area(unsigned long addr)
	{
		mmap_read_lock(mm);
		struct vm_area_struct *vma = vma_lookup(mm, addr);
		mmap_read_unlock(mm);
		return vma;
	}
	/* Stamps page i of [addr, ...) with a word naming it. */
	bool stamp(unsigned long addr, unsigned long nr)
	{
		for (unsigned long i = 0; i < nr; i++) {
			u32 v = 0xa0000000 | static_cast<u32>(i);
			if (copy_to_user(user_addr(addr + i * P), &v, sizeof(v)))
				return false;
		}
		return true;
	}
	/* The word of page i, or ~0 when it cannot be read. */
	u32 word(unsigned long addr)
	{
		u32 v = 0;
		return copy_from_user(&v, user_addr(addr), sizeof(v)) ? ~0U : v;
	}
};

long call(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
	  unsigned long new_addr = 0)
{
	return static_cast<long>(sys_mremap(addr, old_len, new_len, flags, new_addr));
}

void argument_checks(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x400000;
	KASSERT_EQ(t, s.map(a, 4 * P), a);

	static const struct {
		const char *what;
		unsigned long addr, old_len, new_len, flags, new_addr;
		long want;
	} rows[] = {
		{"unknown flag", a, P, P, 0x8, 0, -EINVAL},
		{"fixed without may-move", a, P, P, MREMAP_FIXED, 0x800000, -EINVAL},
		{"keep-source without may-move", a, P, P, MREMAP_DONTUNMAP, 0, -EINVAL},
		{"keep-source with other lengths", a, P, 2 * P, MREMAP_MAYMOVE | MREMAP_DONTUNMAP, 0, -EINVAL},
		{"unaligned address", a + 8, P, P, 0, 0, -EINVAL},
		{"zero new length", a, P, 0, 0, 0, -EINVAL},
		{"nothing mapped", 0x10000000, P, P, 0, 0, -EFAULT},
		{"old range crosses the area's end", a + 3 * P, 2 * P, 4 * P, MREMAP_MAYMOVE, 0, -EFAULT},
		{"duplicate of a private mapping", a, 0, P, MREMAP_MAYMOVE, 0, -EINVAL},
		{"fixed destination overlapping the source", a, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_FIXED, a + P,
		 -EINVAL},
		{"fixed destination past the user range", a, P, P, MREMAP_MAYMOVE | MREMAP_FIXED, 0x7ffff000 + P,
		 -EINVAL},
		{"unaligned fixed destination", a, P, P, MREMAP_MAYMOVE | MREMAP_FIXED, 0x800010, -EINVAL},
		{"equal lengths change nothing", a, 4 * P, 4 * P, 0, 0, static_cast<long>(a)},
	};
	for (const auto &r : rows) {
		long got = call(r.addr, r.old_len, r.new_len, r.flags, r.new_addr);
		if (got != r.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, want %ld", r.what, got, r.want);
	}
	KEXPECT_EQ(t, s.mm->map_count, 1);
	KEXPECT_EQ(t, s.mm->total_vm, 4u);
}

void shrink_unmaps_the_tail(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x500000;
	KASSERT_EQ(t, s.map(a, 4 * P), a);
	KASSERT_TRUE(t, s.stamp(a, 4));
	const unsigned long committed = vm_memory_committed();

	KEXPECT_EQ(t, call(a, 4 * P, P + 1, 0), static_cast<long>(a));
	KEXPECT_EQ(t, s.area(a)->vm_end, a + 2 * P);
	KEXPECT_TRUE(t, s.area(a + 2 * P) == nullptr);
	KEXPECT_EQ(t, pte_at(s.mm, a + 3 * P), 0u);
	KEXPECT_EQ(t, s.word(a + P), 0xa0000001u);
	KEXPECT_EQ(t, vm_memory_committed(), committed - 2);
	KEXPECT_EQ(t, s.mm->total_vm, 2u);
}

void grows_in_place_when_free(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x600000;
	KASSERT_EQ(t, s.map(a, 2 * P), a);
	KASSERT_TRUE(t, s.stamp(a, 2));
	const unsigned long committed = vm_memory_committed();

	KEXPECT_EQ(t, call(a, 2 * P, 4 * P, 0), static_cast<long>(a));
	KEXPECT_EQ(t, s.mm->map_count, 1);
	KEXPECT_EQ(t, s.area(a)->vm_end, a + 4 * P);
	KEXPECT_EQ(t, s.word(a + P), 0xa0000001u);
	KEXPECT_EQ(t, s.word(a + 3 * P), 0u);
	KEXPECT_EQ(t, vm_memory_committed(), committed + 2);
	KEXPECT_EQ(t, s.mm->total_vm, 4u);
}

void blocked_growth_moves_only_when_allowed(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x700000;
	KASSERT_EQ(t, s.map(a, 2 * P), a);
	/* A neighbour that does not merge: another protection. */
	KASSERT_EQ(t, vm_mmap(nullptr, a + 2 * P, P, PROT_READ, ANON | MAP_FIXED, 0), a + 2 * P);
	KASSERT_TRUE(t, s.stamp(a, 2));
	const unsigned long committed = vm_memory_committed();

	KEXPECT_EQ(t, call(a, 2 * P, 3 * P, 0), -ENOMEM);
	KEXPECT_EQ(t, s.area(a)->vm_end, a + 2 * P);

	long got = call(a, 2 * P, 3 * P, MREMAP_MAYMOVE);
	KASSERT_TRUE(t, got > 0);
	const unsigned long b = static_cast<unsigned long>(got);
	KEXPECT_NE(t, b, a);
	/* The pages went along; the old range is gone. */
	KEXPECT_EQ(t, s.word(b), 0xa0000000u);
	KEXPECT_EQ(t, s.word(b + P), 0xa0000001u);
	KEXPECT_EQ(t, s.word(b + 2 * P), 0u);
	KEXPECT_TRUE(t, s.area(a) == nullptr);
	KEXPECT_EQ(t, pte_at(s.mm, a), 0u);
	KEXPECT_EQ(t, s.mm->map_count, 2);
	KEXPECT_EQ(t, s.mm->total_vm, 4u);
	/* The charge followed the pages, plus the added page. */
	KEXPECT_EQ(t, vm_memory_committed(), committed + 1);
	KEXPECT_TRUE(t, s.area(b)->vm_flags & VM_ACCOUNT);
	KEXPECT_EQ(t, vm_munmap(b, 3 * P), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed - 2);
}

void fixed_move_of_the_middle_keeps_the_charge_on_the_rest(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x800000, dst = 0xc00000;
	KASSERT_EQ(t, s.map(a, 4 * P), a);
	KASSERT_EQ(t, s.map(dst, P), dst); /* replaced by the fixed move */
	KASSERT_TRUE(t, s.stamp(a, 4));
	const unsigned long committed = vm_memory_committed();

	KEXPECT_EQ(t, call(a + P, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_FIXED, dst), static_cast<long>(dst));
	KEXPECT_EQ(t, s.word(dst), 0xa0000001u);
	KEXPECT_EQ(t, s.word(dst + P), 0xa0000002u);
	KEXPECT_EQ(t, s.word(a), 0xa0000000u);
	KEXPECT_EQ(t, s.word(a + 3 * P), 0xa0000003u);
	KEXPECT_TRUE(t, s.area(a + P) == nullptr);
	/* Both pieces left behind still carry their charge. */
	KEXPECT_TRUE(t, s.area(a)->vm_flags & VM_ACCOUNT);
	KEXPECT_TRUE(t, s.area(a + 3 * P)->vm_flags & VM_ACCOUNT);
	KEXPECT_EQ(t, vm_memory_committed(), committed - 1);
}

void keep_source_of_locked_memory_splits_and_unlocks(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x900000;
	KASSERT_EQ(t, s.map(a, 4 * P, ANON | MAP_LOCKED), a);
	KASSERT_TRUE(t, s.stamp(a, 4));
	const unsigned long locked = s.mm->locked_vm;

	long got = call(a + P, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_DONTUNMAP);
	KASSERT_TRUE(t, got > 0);
	const unsigned long b = static_cast<unsigned long>(got);
	KEXPECT_EQ(t, s.word(b), 0xa0000001u);
	KEXPECT_EQ(t, s.word(b + P), 0xa0000002u);
	KEXPECT_TRUE(t, s.area(b)->vm_flags & VM_LOCKED);
	/* The old range is an area of its own, unlocked and empty. */
	struct vm_area_struct *old = s.area(a + P);
	KASSERT_TRUE(t, old != nullptr);
	KEXPECT_EQ(t, old->vm_start, a + P);
	KEXPECT_EQ(t, old->vm_end, a + 3 * P);
	KEXPECT_FALSE(t, old->vm_flags & VM_LOCKED);
	KEXPECT_TRUE(t, s.area(a)->vm_flags & VM_LOCKED);
	KEXPECT_TRUE(t, s.area(a + 3 * P)->vm_flags & VM_LOCKED);
	KEXPECT_EQ(t, pte_at(s.mm, a + P), 0u);
	KEXPECT_EQ(t, s.word(a + P), 0u);
	KEXPECT_EQ(t, s.word(a + 3 * P), 0xa0000003u);
	KEXPECT_EQ(t, s.mm->locked_vm, locked);
}

void area_limit_refuses_before_unmapping(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0xa00000, dst = 0xe00000;
	KASSERT_EQ(t, s.map(a, P), a);
	KASSERT_EQ(t, s.map(dst, P), dst);
	const int saved = sysctl_max_map_count;

	sysctl_max_map_count = s.mm->map_count + 5;
	long got = call(a, P, P, MREMAP_MAYMOVE | MREMAP_FIXED, dst);
	sysctl_max_map_count = saved;
	KEXPECT_EQ(t, got, -ENOMEM);
	KEXPECT_TRUE(t, s.area(dst) != nullptr);
	KEXPECT_TRUE(t, s.area(a) != nullptr);
}

const ktest_case cases[] = {
	KTEST_CASE(argument_checks),
	KTEST_CASE(shrink_unmaps_the_tail),
	KTEST_CASE(grows_in_place_when_free),
	KTEST_CASE(blocked_growth_moves_only_when_allowed),
	KTEST_CASE(fixed_move_of_the_middle_keeps_the_charge_on_the_rest),
	KTEST_CASE(keep_source_of_locked_memory_splits_and_unlocks),
	KTEST_CASE(area_limit_refuses_before_unmapping),
	{},
};

} // namespace

KTEST_SUITE(mremap, KTEST_LATE, cases);
