/* The memory utility routines and the overcommit accounting. */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmzone.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/vmalloc.h>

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
	void *u = memdup_user(reinterpret_cast<void *>(PAGE_OFFSET), 16);
	KEXPECT_EQ(t, u, ERR_PTR(-EFAULT));
	char *us = strndup_user(reinterpret_cast<char *>(PAGE_OFFSET), 16);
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

int write_policy(const char *text)
{
	struct ctl_table row = {"overcommit_memory", &sysctl_overcommit_memory, sizeof(int), 0644,
				overcommit_policy_handler, SYSCTL_ZERO, SYSCTL_TWO};
	char buf[16];
	size_t len = strlen(text);
	loff_t pos = 0;

	strscpy(buf, text, sizeof(buf));
	return overcommit_policy_handler(&row, 1, buf, &len, &pos);
}

void strict_policy_keeps_commitment_below_the_limit(ktest *t)
{
	overcommit_state saved;

	KEXPECT_EQ(t, write_policy("2"), 0);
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
	KEXPECT_EQ(t, write_policy("3"), -EINVAL);
	KEXPECT_EQ(t, write_policy("x"), -EINVAL);
	KEXPECT_EQ(t, sysctl_overcommit_memory, saved.policy);
	KEXPECT_EQ(t, write_policy("1"), 0);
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

const ktest_case cases[] = {
	KTEST_CASE(kvmalloc_prefers_one_block_and_falls_back_when_it_may_sleep),
	KTEST_CASE(kvrealloc_and_kvfree_sensitive),
	KTEST_CASE(vmalloc_array_refuses_an_overflowing_product),
	KTEST_CASE(duplication_routines),
	KTEST_CASE(strict_policy_keeps_commitment_below_the_limit),
	KTEST_CASE(always_and_guess_policies),
	KTEST_CASE(sysctl_handlers_keep_ratio_and_kbytes_exclusive),
	{},
};

} // namespace

KTEST_SUITE(mm_util, KTEST_LATE, cases);
