/*
 * Path names copied into the kernel: the inline and the long form, the
 * length limit, the user window, empty names, reference counts, and the
 * component hashes the dentry cache is keyed by.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/string.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "../../mm/tests/fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

/* Faults are taken only on a thread of its own (the suites run with
 * preemption off). */
template <typename F> void in_thread(F body) { sched_test::on_thread(body); }

/* Returns the error of a getname result (0 for a name) and drops it;
 * len gets the copied length. */
long result_of(struct filename *n, size_t *len)
{
	if (IS_ERR(n))
		return PTR_ERR(n);
	*len = strlen(n->name);
	putname(n);
	return 0;
}

void user_names_copy_up_to_4095_characters(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + 4 * PAGE_SIZE));
	static const struct {
		size_t len;      /* characters before the NUL */
		int flags;
		long want;
		int empty;       /* what the "empty" pointer must hold */
		bool inline_name;
	} cases[] = {
		{1, 0, 0, 0, true},
		{EMBEDDED_NAME_MAX - 1, 0, 0, 0, true},
		{EMBEDDED_NAME_MAX, 0, 0, 0, false},
		{PATH_MAX - 1, 0, 0, 0, false},
		{PATH_MAX, 0, -ENAMETOOLONG, 0, false},
		{0, 0, -ENOENT, 1, false},
		{0, LOOKUP_EMPTY, 0, 1, true},
	};
	char *buf = static_cast<char *>(kmalloc(PATH_MAX + 1, GFP_KERNEL));
	KASSERT_TRUE(t, buf);
	for (const auto &c : cases) {
		memset(buf, 'a', c.len);
		buf[c.len] = 0;
		long got = 1;
		size_t len = ~0u;
		int empty = 0;
		bool was_inline = false, uptr_ok = false;
		in_thread([&] {
			adopt_mm(mm);
			if (!copy_to_user(user_addr(BASE), buf, c.len + 1)) {
				const char __user *u = static_cast<const char __user *>(user_addr(BASE));
				struct filename *n = getname_flags(u, c.flags, &empty);
				if (!IS_ERR(n)) {
					was_inline = n->name == n->iname;
					uptr_ok = n->uptr == u && !n->aname && atomic_read(&n->refcnt) == 1;
				}
				got = result_of(n, &len);
			}
			release_mm(mm);
		});
		KEXPECT_EQ(t, got, c.want);
		KEXPECT_EQ(t, empty, c.empty);
		if (!c.want) {
			KEXPECT_EQ(t, len, c.len);
			KEXPECT_EQ(t, was_inline, c.inline_name);
			KEXPECT_TRUE(t, uptr_ok);
		}
	}
	kfree(buf);
	destroy_mm(mm);
}

/* The 4080-byte window must lie below the top of user space even for a
 * short name; nothing is read to find that out. */
void user_window_reaching_kernel_space_faults(ktest *t)
{
	const auto at = [](unsigned long a) { return reinterpret_cast<const char __user *>(a); };
	struct filename *n = getname(at(0x80000000ul - 16));
	KEXPECT_EQ(t, PTR_ERR(n), static_cast<long>(-EFAULT));
	n = getname(at(0x80000000ul - EMBEDDED_NAME_MAX + 1));
	KEXPECT_EQ(t, PTR_ERR(n), static_cast<long>(-EFAULT));
	n = getname(at(0x80000000ul));
	KEXPECT_EQ(t, PTR_ERR(n), static_cast<long>(-EFAULT));
	n = getname_uflags(at(0x80001000ul), 0x1000);
	KEXPECT_EQ(t, PTR_ERR(n), static_cast<long>(-EFAULT));
}

void kernel_names_and_references(ktest *t)
{
	char *buf = static_cast<char *>(kmalloc(PATH_MAX + 1, GFP_KERNEL));
	KASSERT_TRUE(t, buf);
	static const struct {
		size_t len;
		long want;
		bool inline_name;
	} cases[] = {
		{0, 0, true},
		{EMBEDDED_NAME_MAX - 1, 0, true},
		{EMBEDDED_NAME_MAX, 0, false},
		{PATH_MAX - 1, 0, false},
		{PATH_MAX, -ENAMETOOLONG, false},
	};
	for (const auto &c : cases) {
		memset(buf, 'k', c.len);
		buf[c.len] = 0;
		struct filename *n = getname_kernel(buf);
		if (c.want) {
			KEXPECT_EQ(t, PTR_ERR(n), c.want);
			continue;
		}
		KASSERT_TRUE(t, !IS_ERR(n));
		KEXPECT_EQ(t, n->name == n->iname, c.inline_name);
		KEXPECT_EQ(t, strlen(n->name), c.len);
		KEXPECT_EQ(t, n->uptr, nullptr);
		/* A second holder keeps the name alive past the first put. */
		atomic_inc(&n->refcnt);
		putname(n);
		KEXPECT_EQ(t, atomic_read(&n->refcnt), 1);
		KEXPECT_EQ(t, strlen(n->name), c.len);
		putname(n);
	}
	kfree(buf);
	putname(static_cast<struct filename *>(ERR_PTR(-ENOENT)));
	putname(nullptr);
}

void put_of_a_dead_name_only_warns(ktest *t)
{
	struct filename *n = getname_kernel("x");
	KASSERT_TRUE(t, !IS_ERR(n));
	atomic_set(&n->refcnt, 0);
	putname(n);  /* warns, frees nothing */
	KEXPECT_EQ(t, n->name[0], 'x');
	atomic_set(&n->refcnt, 1);
	putname(n);
}

void component_hashes_agree_and_depend_on_the_parent(ktest *t)
{
	int a, b;
	static const char *const names[] = {"", "a", "usr", "a-name-of-thirty-five-characters-xx"};
	for (const char *s : names) {
		const u32 len = static_cast<u32>(strlen(s));
		const u64 hl = hashlen_string(&a, s);
		KEXPECT_EQ(t, hashlen_len(hl), len);
		KEXPECT_EQ(t, hashlen_hash(hl), full_name_hash(&a, s, len));
		if (len)
			KEXPECT_NE(t, full_name_hash(&a, s, len), full_name_hash(&b, s, len));
	}
	/* One byte by hand: salt 0, 'a' (0x61): (0 + 0x610 + 6) * 11, then
	 * the final multiply. */
	KEXPECT_EQ(t, full_name_hash(nullptr, "a", 1), (0x616u * 11u) * 0x61C88647u);
}

const ktest_case getname_cases[] = {
	KTEST_CASE(user_names_copy_up_to_4095_characters),
	KTEST_CASE(user_window_reaching_kernel_space_faults),
	KTEST_CASE(kernel_names_and_references),
	KTEST_CASE(put_of_a_dead_name_only_warns),
	KTEST_CASE(component_hashes_agree_and_depend_on_the_parent),
	{},
};

} // namespace

KTEST_SUITE(vfs_getname, KTEST_LATE, getname_cases);
