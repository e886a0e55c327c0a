/*
 * mprotect on an address space the test thread adopts: argument checks,
 * areas split and merged back, holes, the may-bits, commitment charged once,
 * and the entries already present taking the new protection at once.
 */
#include <uapi/vorix/mman.h>
#include <uapi/vorix/personality.h>
#include <vorix/bitops.h>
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

using namespace mm_fixture;
using fault_fixture::pte_at;
using fault_fixture::page_at;
using fault_fixture::user_addr;

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS;
constexpr unsigned long RW = PROT_READ | PROT_WRITE;
constexpr vm_flags_t MAY = VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

struct space {
	struct mm_struct *mm;
	adopted guard;

	space() : mm(create_mm()), guard(mm) {}
	~space()
	{
		guard.leave();
		if (mm)
			destroy_mm(mm);
	}
	bool ok() const { return mm != nullptr; }
	unsigned long map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags = ANON)
	{
		return vm_mmap(nullptr, addr, len, prot, flags | MAP_FIXED, 0);
	}
	vm_flags_t flags_at(unsigned long addr)
	{
		mmap_read_lock(mm);
		struct vm_area_struct *vma = vma_lookup(mm, addr);
		vm_flags_t f = vma ? vma->vm_flags : 0;
		mmap_read_unlock(mm);
		return f;
	}
};

void argument_checks(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x400000;
	KASSERT_EQ(t, s.map(a, 4 * P, RW), a);

	static const struct {
		const char *what;
		unsigned long start, len, prot;
		long want;
	} rows[] = {
		{"unaligned start", a + 1, P, PROT_READ, -EINVAL},
		{"both grows bits", a, P, PROT_READ | 0x03000000, -EINVAL},
		{"unknown protection bit", a, P, PROT_READ | 0x8, -EINVAL},
		{"semaphore bit is accepted", a, P, RW | 0x10, 0},
		{"empty length", 0x12345000, 0, PROT_READ, 0},
		{"range wraps", 0xfffff000, 2 * P, PROT_READ, -ENOMEM},
		{"nothing mapped", 0x10000000, P, PROT_READ, -ENOMEM},
		{"starts in a hole", a - P, 2 * P, PROT_READ, -ENOMEM},
		{"runs past the last area", a + 3 * P, 2 * P, PROT_READ, -ENOMEM},
		{"grows-up", a, P, PROT_READ | 0x02000000, -EINVAL},
		{"grows-down on a plain area", a + P, P, PROT_READ | 0x01000000, -EINVAL},
	};
	for (const auto &r : rows) {
		long got = sys_mprotect(r.start, r.len, r.prot);
		if (got != r.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, want %ld", r.what, got, r.want);
	}
	/* Only the semaphore row and the run past the end changed anything:
	 * both left the flags they asked for. */
	KEXPECT_EQ(t, s.flags_at(a), VM_READ | VM_WRITE | MAY | VM_ACCOUNT);
	KEXPECT_EQ(t, s.flags_at(a + 3 * P), VM_READ | MAY | VM_ACCOUNT);
}

void middle_splits_and_merges_back(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x500000;
	KASSERT_EQ(t, s.map(a, 4 * P, RW), a);
	KASSERT_EQ(t, s.mm->map_count, 1);
	const unsigned long data = s.mm->data_vm;

	KEXPECT_EQ(t, sys_mprotect(a + P, 2 * P, PROT_READ), 0);
	KEXPECT_EQ(t, s.mm->map_count, 3);
	KEXPECT_EQ(t, s.flags_at(a) & VM_ACCESS_FLAGS, VM_READ | VM_WRITE);
	KEXPECT_EQ(t, s.flags_at(a + P) & VM_ACCESS_FLAGS, VM_READ);
	KEXPECT_EQ(t, s.flags_at(a + 3 * P) & VM_ACCESS_FLAGS, VM_READ | VM_WRITE);
	/* Read-only private pages are no longer data. */
	KEXPECT_EQ(t, s.mm->data_vm, data - 2);

	KEXPECT_EQ(t, sys_mprotect(a + P, 2 * P, RW), 0);
	KEXPECT_EQ(t, s.mm->map_count, 1);
	KEXPECT_EQ(t, s.mm->data_vm, data);
	KEXPECT_EQ(t, s.mm->total_vm, 4u);
}

void hole_changes_the_areas_before_it(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x600000;
	KASSERT_EQ(t, s.map(a, 2 * P, RW), a);
	KASSERT_EQ(t, s.map(a + 3 * P, 2 * P, RW), a + 3 * P);

	KEXPECT_EQ(t, sys_mprotect(a, 5 * P, PROT_READ), -ENOMEM);
	KEXPECT_EQ(t, s.flags_at(a) & VM_ACCESS_FLAGS, VM_READ);
	KEXPECT_EQ(t, s.flags_at(a + 3 * P) & VM_ACCESS_FLAGS, VM_READ | VM_WRITE);
}

void may_bits_and_deny_write_exec_refuse(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x700000;
	/* An area that may be read and executed but never written. */
	KASSERT_TRUE(t, fault_fixture::add_anon(s.mm, a, a + 2 * P, VM_READ | VM_MAYREAD | VM_MAYEXEC) != nullptr);
	KEXPECT_EQ(t, sys_mprotect(a, P, RW), -EACCES);
	KEXPECT_EQ(t, sys_mprotect(a, P, PROT_READ | PROT_EXEC), 0);
	KEXPECT_EQ(t, s.flags_at(a) & VM_ACCESS_FLAGS, VM_READ | VM_EXEC);

	const unsigned long b = 0x800000;
	KASSERT_EQ(t, s.map(b, 2 * P, RW), b);
	set_bit(MMF_HAS_MDWE, &s.mm->flags);
	/* Writable and executable together, or exec on an area without it. */
	KEXPECT_EQ(t, sys_mprotect(b, P, RW | PROT_EXEC), -EACCES);
	KEXPECT_EQ(t, sys_mprotect(b, P, PROT_READ | PROT_EXEC), -EACCES);
	/* An area that is already executable may stay so. */
	KEXPECT_EQ(t, sys_mprotect(a, P, PROT_EXEC), 0);
	clear_bit(MMF_HAS_MDWE, &s.mm->flags);
	KEXPECT_EQ(t, s.flags_at(b) & VM_ACCESS_FLAGS, VM_READ | VM_WRITE);
}

void write_is_charged_once(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x900000;
	const unsigned long committed = vm_memory_committed();

	KASSERT_EQ(t, s.map(a, 3 * P, PROT_READ), a);
	KEXPECT_EQ(t, vm_memory_committed(), committed);
	KEXPECT_EQ(t, sys_mprotect(a, 3 * P, RW), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed + 3);
	KEXPECT_TRUE(t, s.flags_at(a) & VM_ACCOUNT);
	KEXPECT_EQ(t, sys_mprotect(a, 3 * P, RW), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed + 3);
	/* Dropping write keeps the charge the area carries. */
	KEXPECT_EQ(t, sys_mprotect(a, 3 * P, PROT_READ), 0);
	KEXPECT_EQ(t, sys_mprotect(a, 3 * P, RW), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed + 3);
	KEXPECT_EQ(t, vm_munmap(a, 3 * P), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed);
}

void read_implies_exec_adds_exec(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0xa00000;
	KASSERT_EQ(t, s.map(a, P, RW), a);
	const unsigned int saved = current->personality;

	current->personality |= READ_IMPLIES_EXEC;
	long ret = sys_mprotect(a, P, PROT_READ);
	current->personality = saved;
	KEXPECT_EQ(t, ret, 0);
	KEXPECT_EQ(t, s.flags_at(a) & VM_ACCESS_FLAGS, VM_READ | VM_EXEC);
}

void present_entries_change_at_once(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0xb00000;
	const u32 one = 0x11111111, two = 0x22222222;
	KASSERT_EQ(t, s.map(a, 2 * P, RW), a);
	KASSERT_EQ(t, copy_to_user(user_addr(a), &one, sizeof(one)), 0u);
	KASSERT_EQ(t, copy_to_user(user_addr(a + P), &two, sizeof(two)), 0u);
	const unsigned long pfn0 = pte_pfn(pte_at(s.mm, a));
	KASSERT_TRUE(t, pte_write(pte_at(s.mm, a)));

	KEXPECT_EQ(t, sys_mprotect(a, 2 * P, PROT_READ), 0);
	KEXPECT_FALSE(t, pte_write(pte_at(s.mm, a)));
	KEXPECT_TRUE(t, pte_present(pte_at(s.mm, a)));
	KEXPECT_EQ(t, pte_pfn(pte_at(s.mm, a)), pfn0);
	/* The write now faults and is refused. */
	KEXPECT_NE(t, copy_to_user(user_addr(a), &two, sizeof(two)), 0u);

	/* A page another mapping may share (as after fork) must take its
	 * copy-on-write fault; a page of this mapping alone turns writable. */
	struct page *shared = page_at(s.mm, a + P);
	KASSERT_TRUE(t, shared != nullptr);
	ClearPageAnonExclusive(shared);
	KEXPECT_EQ(t, sys_mprotect(a, 2 * P, RW), 0);
	KEXPECT_TRUE(t, pte_write(pte_at(s.mm, a)));
	KEXPECT_TRUE(t, pte_dirty(pte_at(s.mm, a)));
	KEXPECT_FALSE(t, pte_write(pte_at(s.mm, a + P)));
	u32 got = 0;
	KEXPECT_EQ(t, copy_from_user(&got, user_addr(a), sizeof(got)), 0u);
	KEXPECT_EQ(t, got, one);
	/* The shared page's write fault gives the area a writable entry. */
	KEXPECT_EQ(t, copy_to_user(user_addr(a + P), &one, sizeof(one)), 0u);
	KEXPECT_TRUE(t, pte_write(pte_at(s.mm, a + P)));
}

const ktest_case cases[] = {
	KTEST_CASE(argument_checks),
	KTEST_CASE(middle_splits_and_merges_back),
	KTEST_CASE(hole_changes_the_areas_before_it),
	KTEST_CASE(may_bits_and_deny_write_exec_refuse),
	KTEST_CASE(write_is_charged_once),
	KTEST_CASE(read_implies_exec_adds_exec),
	KTEST_CASE(present_entries_change_at_once),
	{},
};

} // namespace

KTEST_SUITE(mprotect, KTEST_LATE, cases);
