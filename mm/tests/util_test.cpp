/* The memory utility routines and the overcommit accounting. */
#include <vorix/errno.h>
#include <vorix/highmem.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/sched/signal.h>
#include <uapi/vorix/resource.h>
#include <vorix/mmzone.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/vmalloc.h>
#include "mm_fixture.h"

namespace {

void kvmalloc_prefers_one_block_and_falls_back_when_it_may_sleep(ktest *t)
{
	/* A page never goes to vmalloc. */
	void *p = kvmalloc(PAGE_SIZE, GFP_KERNEL);
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_FALSE(t, is_vmalloc_addr(p));
	kvfree(p);

	/* 8 MiB is beyond the largest block the page allocator gives: vmalloc
	 * serves it. */
	p = kvmalloc(8UL << 20, GFP_KERNEL);
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_TRUE(t, is_vmalloc_addr(p));
	kvfree(p);

	/* A caller that may not sleep gets nothing from vmalloc. */
	p = kvmalloc(8UL << 20, GFP_ATOMIC);
	KEXPECT_EQ(t, p, nullptr);
	kvfree(p);

	/* Above 2 GiB nothing, with a warning unless asked for silence. */
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, kvmalloc(0x80000000UL, GFP_KERNEL | __GFP_NOWARN), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING:"), 0);
}

void kvrealloc_and_kvfree_sensitive(ktest *t)
{
	char *p = static_cast<char *>(kvmalloc(64, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	memset(p, 'x', 64);
	/* Not larger: the same buffer. */
	KEXPECT_EQ(t, kvrealloc(p, 64, 64, GFP_KERNEL), p);
	KEXPECT_EQ(t, kvrealloc(p, 64, 10, GFP_KERNEL), p);
	char *q = static_cast<char *>(kvrealloc(p, 64, 3 * PAGE_SIZE, GFP_KERNEL));
	KASSERT_TRUE(t, q != nullptr);
	KEXPECT_EQ(t, q[63], 'x');
	kvfree_sensitive(q, 3 * PAGE_SIZE);
	/* Nothing to do for null and the zero-size pointer. */
	kvfree_sensitive(nullptr, 100);
	kvfree_sensitive(ZERO_SIZE_PTR, 100);
}

void vmalloc_array_refuses_an_overflowing_product(ktest *t)
{
	const unsigned long before = vmalloc_nr_pages();

	KEXPECT_EQ(t, vmalloc_array(0x10000, 0x10000), nullptr);
	KEXPECT_EQ(t, vcalloc(0x80000000u, 2), nullptr);
	KEXPECT_EQ(t, vmalloc_nr_pages(), before);
	u32 *p = static_cast<u32 *>(vcalloc(1000, sizeof(u32)));
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_TRUE(t, !memchr_inv(p, 0, 1000 * sizeof(u32)));
	vfree(p);
}

void duplication_routines(ktest *t)
{
	static const char ro[] = "in read-only data";
	const char *c = kstrdup_const(ro, GFP_KERNEL);

	KEXPECT_EQ(t, c, ro);
	kfree_const(c);

	char buf[] = "a writable string";
	c = kstrdup_const(buf, GFP_KERNEL);
	KASSERT_TRUE(t, c != nullptr);
	KEXPECT_NE(t, c, static_cast<const char *>(buf));
	KEXPECT_STREQ(t, c, "a writable string");
	kfree_const(c);

	char *s = kstrndup("abcdef", 3, GFP_KERNEL);
	KEXPECT_STREQ(t, s, "abc");
	kfree(s);
	KEXPECT_EQ(t, kstrdup(nullptr, GFP_KERNEL), nullptr);
	KEXPECT_EQ(t, kmemdup_nul(nullptr, 3, GFP_KERNEL), nullptr);
	/* An overflowing product asks for too much and fails. */
	KEXPECT_EQ(t, kmemdup_array(buf, 0x10000, 0x10001, GFP_KERNEL | __GFP_NOWARN), nullptr);

	/* A user pointer that is a kernel address cannot be read. */
	void *u = memdup_user(reinterpret_cast<const void __user *>(PAGE_OFFSET), 16);
	KEXPECT_EQ(t, u, ERR_PTR(-EFAULT));
	char *us = strndup_user(reinterpret_cast<const char __user *>(PAGE_OFFSET), 16);
	KEXPECT_EQ(t, us, ERR_PTR(-EFAULT));
}

/* The overcommit state, restored after each case. */
struct overcommit_state {
	int policy = sysctl_overcommit_memory;
	int ratio = sysctl_overcommit_ratio;
	unsigned long kbytes = sysctl_overcommit_kbytes;
	unsigned long admin = sysctl_admin_reserve_kbytes;
	unsigned long user = sysctl_user_reserve_kbytes;

	~overcommit_state()
	{
		sysctl_overcommit_memory = policy;
		sysctl_overcommit_ratio = ratio;
		sysctl_overcommit_kbytes = kbytes;
		sysctl_admin_reserve_kbytes = admin;
		sysctl_user_reserve_kbytes = user;
		mm_compute_batch(policy);
	}
};

void strict_policy_keeps_commitment_below_the_limit(ktest *t)
{
	overcommit_state saved;

	KEXPECT_EQ(t, mm_fixture::write_overcommit_policy("2"), 0);
	KEXPECT_EQ(t, sysctl_overcommit_memory, OVERCOMMIT_NEVER);
	/* The switch folded this CPU's share: the shared count is exact, and
	 * requests of at least a batch fold at once. */
	KASSERT_TRUE(t, vm_committed_as_batch <= 1000);
	s64 base = percpu_counter_read(&vm_committed_as);
	KEXPECT_EQ(t, static_cast<unsigned long>(base), vm_memory_committed());
	sysctl_admin_reserve_kbytes = 0;
	sysctl_user_reserve_kbytes = 0;
	sysctl_overcommit_kbytes = static_cast<unsigned long>(base + 1000) * 4;
	KEXPECT_EQ(t, vm_commit_limit(), static_cast<unsigned long>(base + 1000));

	KEXPECT_EQ(t, __vm_enough_memory(nullptr, 999, 0), 0);
	KEXPECT_EQ(t, percpu_counter_read(&vm_committed_as), base + 999);
	vm_unacct_memory(999);

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, __vm_enough_memory(nullptr, 1000, 0), -ENOMEM);
	char want[96];
	snprintf(want, sizeof(want), "__vm_enough_memory: pid: %d, comm: %s, not enough memory for the allocation",
		 current->pid, current->comm);
	KEXPECT_EQ(t, ktest_logged_since(mark, want), 1);
	/* A refusal gives the pages back. */
	KEXPECT_EQ(t, percpu_counter_read(&vm_committed_as), base);

	/* The administrator's reserve binds unless the caller may use it. */
	sysctl_admin_reserve_kbytes = 400;
	KEXPECT_EQ(t, __vm_enough_memory(nullptr, 950, 0), -ENOMEM);
	KEXPECT_EQ(t, __vm_enough_memory(nullptr, 950, 1), 0);
	vm_unacct_memory(950);
}

void always_and_guess_policies(ktest *t)
{
	overcommit_state saved;
	long ram = static_cast<long>(totalram_pages());

	sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	KEXPECT_EQ(t, __vm_enough_memory(nullptr, 10 * ram, 0), 0);
	vm_unacct_memory(10 * ram);

	/* The guess refuses only a single request above RAM and swap. */
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	KEXPECT_EQ(t, __vm_enough_memory(nullptr, ram, 0), 0);
	KEXPECT_EQ(t, __vm_enough_memory(nullptr, ram, 0), 0);
	vm_unacct_memory(2 * ram);
	KEXPECT_EQ(t, __vm_enough_memory(nullptr, ram + 1, 0), -ENOMEM);
}

void sysctl_handlers_keep_ratio_and_kbytes_exclusive(ktest *t)
{
	overcommit_state saved;

	/* Out of range or not a number: nothing changes. */
	KEXPECT_EQ(t, mm_fixture::write_overcommit_policy("3"), -EINVAL);
	KEXPECT_EQ(t, mm_fixture::write_overcommit_policy("x"), -EINVAL);
	KEXPECT_EQ(t, sysctl_overcommit_memory, saved.policy);
	KEXPECT_EQ(t, mm_fixture::write_overcommit_policy("1"), 0);
	KEXPECT_EQ(t, sysctl_overcommit_memory, OVERCOMMIT_ALWAYS);

	struct ctl_table ratio = {"overcommit_ratio", &sysctl_overcommit_ratio, sizeof(int), 0644,
				  overcommit_ratio_handler, nullptr, nullptr};
	struct ctl_table kbytes = {"overcommit_kbytes", &sysctl_overcommit_kbytes, sizeof(unsigned long), 0644,
				   overcommit_kbytes_handler, nullptr, nullptr};
	char buf[16];
	size_t len;
	loff_t pos;

	strscpy(buf, "4096", sizeof(buf));
	len = 4;
	pos = 0;
	KEXPECT_EQ(t, overcommit_kbytes_handler(&kbytes, 1, buf, &len, &pos), 0);
	KEXPECT_EQ(t, sysctl_overcommit_kbytes, 4096u);
	KEXPECT_EQ(t, sysctl_overcommit_ratio, 0);

	strscpy(buf, "70", sizeof(buf));
	len = 2;
	pos = 0;
	KEXPECT_EQ(t, overcommit_ratio_handler(&ratio, 1, buf, &len, &pos), 0);
	KEXPECT_EQ(t, sysctl_overcommit_ratio, 70);
	KEXPECT_EQ(t, sysctl_overcommit_kbytes, 0u);
}

void layout_and_randomisation(ktest *t)
{
	struct mm_struct mm = {};
	/* An unlimited stack: bottom-up from a third of the user range. */
	struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	arch_pick_mmap_layout(&mm, &unlimited);
	KEXPECT_EQ(t, mm.mmap_base, 0x2aaab000u);
	KEXPECT_TRUE(t, mm.get_unmapped_area == arch_get_unmapped_area);
	/* 8 MiB: top-down, at least 128 MiB below the stack top. */
	struct rlimit eight = {8UL << 20, RLIM_INFINITY};
	arch_pick_mmap_layout(&mm, &eight);
	KEXPECT_EQ(t, mm.mmap_base, PAGE_ALIGN(mips_stack_top() - (128UL << 20)));
	KEXPECT_TRUE(t, mm.get_unmapped_area == arch_get_unmapped_area_topdown);

	/* A range under a page, or clipped at the top to under a page, gives
	 * the start itself; an unaligned start is rounded up first. */
	KEXPECT_EQ(t, randomize_page(0x10000, 0xfff), 0x10000u);
	KEXPECT_EQ(t, randomize_page(0xfffff000, 0x100000), 0xfffff000u);
	KEXPECT_EQ(t, randomize_page(0x10001, 0x1000), 0x11000u);
	/* Without randomisation the stack top is only page aligned. */
	KEXPECT_EQ(t, randomize_stack_top(0x7fff0123), 0x7fff1000u);
}

void locked_memory_is_accounted_against_the_limit(ktest *t)
{
	struct mm_struct *mm = mm_fixture::create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct rlimit *memlock = &current->signal->rlim[RLIMIT_MEMLOCK];
	const struct rlimit saved = *memlock;

	memlock->rlim_cur = 4 * PAGE_SIZE;
	mmap_write_lock(mm);
	KEXPECT_EQ(t, __account_locked_vm(mm, 3, true, current, false), 0);
	KEXPECT_EQ(t, __account_locked_vm(mm, 2, true, current, false), -ENOMEM);
	KEXPECT_EQ(t, mm->locked_vm, 3u);
	/* The lock-memory capability passes the limit by. */
	KEXPECT_EQ(t, __account_locked_vm(mm, 2, true, current, true), 0);
	KEXPECT_EQ(t, mm->locked_vm, 5u);
	KEXPECT_EQ(t, __account_locked_vm(mm, 5, false, current, false), 0);
	KEXPECT_EQ(t, mm->locked_vm, 0u);
	mmap_write_unlock(mm);
	/* Nothing to do for no pages or no address space. */
	KEXPECT_EQ(t, account_locked_vm(nullptr, 10, true), 0);
	KEXPECT_EQ(t, account_locked_vm(mm, 0, true), 0);
	*memlock = saved;
	mm_fixture::destroy_mm(mm);

	/* A byte offset must be page aligned and must not wrap. */
	KEXPECT_EQ(t, vm_mmap(nullptr, 0, PAGE_SIZE, 0, 0, 100), static_cast<unsigned long>(-EINVAL));
	KEXPECT_EQ(t, vm_mmap(nullptr, 0, 2 * PAGE_SIZE, 0, 0, ~0UL & PAGE_MASK), static_cast<unsigned long>(-EINVAL));
}

/* Page contents compared and copied through temporary mappings, so that
 * high-memory pages work as well as direct-mapped ones. */
void pages_compare_and_copy_through_temporary_mappings(ktest *t)
{
	struct page *a = alloc_page(GFP_HIGHUSER | __GFP_ZERO);
	struct page *b = alloc_page(GFP_HIGHUSER | __GFP_ZERO);
	KASSERT_TRUE(t, a && b);

	KEXPECT_EQ(t, memcmp_pages(a, b), 0);
	u8 *p = static_cast<u8 *>(kmap_local_page(a));
	for (unsigned int i = 0; i < PAGE_SIZE; i++)
		p[i] = static_cast<u8>(i * 7 + 1);
	kunmap_local(p);
	/* The first differing byte decides the sign. */
	KEXPECT_GT(t, memcmp_pages(a, b), 0);
	KEXPECT_LT(t, memcmp_pages(b, a), 0);

	folio_copy(page_folio(b), page_folio(a));
	KEXPECT_EQ(t, memcmp_pages(a, b), 0);
	p = static_cast<u8 *>(kmap_local_page(b));
	p[PAGE_SIZE - 1] ^= 0xff;
	kunmap_local(p);
	KEXPECT_NE(t, memcmp_pages(a, b), 0);
	__free_page(a);
	__free_page(b);
}

const ktest_case cases[] = {
	KTEST_CASE(kvmalloc_prefers_one_block_and_falls_back_when_it_may_sleep),
	KTEST_CASE(kvrealloc_and_kvfree_sensitive),
	KTEST_CASE(vmalloc_array_refuses_an_overflowing_product),
	KTEST_CASE(duplication_routines),
	KTEST_CASE(strict_policy_keeps_commitment_below_the_limit),
	KTEST_CASE(always_and_guess_policies),
	KTEST_CASE(sysctl_handlers_keep_ratio_and_kbytes_exclusive),
	KTEST_CASE(layout_and_randomisation),
	KTEST_CASE(locked_memory_is_accounted_against_the_limit),
	KTEST_CASE(pages_compare_and_copy_through_temporary_mappings),
	{},
};

} // namespace

KTEST_SUITE(mm_util, KTEST_LATE, cases);
