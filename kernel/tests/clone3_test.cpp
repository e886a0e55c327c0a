/*
 * clone3's record checks (sizes, the bytes past what the kernel knows,
 * thread-id arrays, exit signals, flags and stacks) and the identity
 * calls of a task: set_tid_address, getpid, gettid and getppid.
 *
 * Every clone3 case here is refused: a kernel thread has no user
 * registers for a child to return to. A record that passes the checks is
 * refused by task creation itself with a flag pair it never accepts
 * (CLONE_NEWNS with CLONE_FS), so EINVAL from there tells that the record
 * was read in full.
 */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/string.h>
#include <vorix/syscalls.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/sched.h>

#include "../../fs/tests/user_fixture.h"

namespace {

using user_fixture::uaddr;

constexpr u64 CREATION_REFUSES = CLONE_NEWNS | CLONE_FS;

struct clone_args __user *urec() { return reinterpret_cast<struct clone_args __user *>(uaddr(0)); }

void record_checks_body(ktest *t)
{
	const u64 tids = reinterpret_cast<unsigned long>(uaddr(PAGE_SIZE));
	const struct {
		const char *what;
		struct clone_args rec;
		size_t size;
		unsigned long nonzero_at; /* a byte past the record set to 1, or 0 */
		long result;
	} cases[] = {
		{"smaller than the first version", {.flags = CREATION_REFUSES}, 63, 0, -EINVAL},
		{"larger than a page", {.flags = CREATION_REFUSES}, 4097, 0, -E2BIG},
		{"unknown tail not zero", {.flags = CREATION_REFUSES}, 96, 90, -E2BIG},
		{"unknown tail zero", {.flags = CREATION_REFUSES}, 96, 0, -EINVAL},
		{"first version", {.flags = CREATION_REFUSES}, 64, 0, -EINVAL},
		{"exit signal past the last", {.flags = CREATION_REFUSES, .exit_signal = 129}, 88, 0, -EINVAL},
		{"too many thread ids", {.flags = CREATION_REFUSES, .set_tid = tids, .set_tid_size = 33}, 88, 0, -EINVAL},
		{"thread ids without an array", {.flags = CREATION_REFUSES, .set_tid_size = 1}, 88, 0, -EINVAL},
		{"an array without thread ids", {.flags = CREATION_REFUSES, .set_tid = tids}, 88, 0, -EINVAL},
		{"an unreadable id array", {.flags = CREATION_REFUSES, .set_tid = 0x7ffffffe, .set_tid_size = 2}, 88, 0,
		 -EFAULT},
		{"control group in a short record", {.flags = CREATION_REFUSES | CLONE_INTO_CGROUP}, 80, 0, -EINVAL},
		{"control group past int", {.flags = CREATION_REFUSES | CLONE_INTO_CGROUP, .cgroup = 0x80000000u}, 88, 0,
		 -EINVAL},
		{"unknown high flag", {.flags = CREATION_REFUSES | (1ull << 40)}, 88, 0, -EINVAL},
		{"exit signal in the flags", {.flags = CREATION_REFUSES | 17}, 88, 0, -EINVAL},
		{"detached", {.flags = CREATION_REFUSES | CLONE_DETACHED}, 88, 0, -EINVAL},
		{"shared and cleared handlers", {.flags = CREATION_REFUSES | CLONE_VM | CLONE_SIGHAND | CLONE_CLEAR_SIGHAND}, 88, 0, -EINVAL},
		{"same parent with a signal", {.flags = CREATION_REFUSES | CLONE_PARENT, .exit_signal = 18}, 88, 0, -EINVAL},
		{"stack without a size", {.flags = CREATION_REFUSES, .stack = 0x10000}, 88, 0, -EINVAL},
		{"size without a stack", {.flags = CREATION_REFUSES, .stack_size = 0x1000}, 88, 0, -EINVAL},
		{"stack past user space", {.flags = CREATION_REFUSES, .stack = 0x7ffff000, .stack_size = 0x2000}, 88, 0,
		 -EINVAL},
	};
	for (const auto &c : cases) {
		char page[128] = {};
		memcpy(page, &c.rec, sizeof(c.rec));
		if (c.nonzero_at)
			page[c.nonzero_at] = 1;
		if (copy_to_user(uaddr(0), page, sizeof(page)) || clear_user(uaddr(sizeof(page)), PAGE_SIZE))
			ktest_fail(t, __FILE__, __LINE__, "%s: cannot write the record", c.what);
		long ret = sys_clone3(urec(), c.size);
		if (ret != c.result)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, expected %ld", c.what, ret, c.result);
	}
	KEXPECT_EQ(t, sys_clone3(reinterpret_cast<struct clone_args __user *>(0x80000000ul), 88), -EFAULT);
}

void record_checks(ktest *t)
{
	user_fixture::with_user_memory(t, [&] { record_checks_body(t); });
}

/* set_tid_address changes only the word cleared at exit and answers the
 * caller's thread id; the id calls read the caller's own numbers (the
 * suite's task is a real one, unlike the fixture's bare threads). */
void identity_calls(ktest *t)
{
	struct task_struct *me = current;
	int __user *word = reinterpret_cast<int __user *>(0x1234);
	int __user *clear_before = me->clear_child_tid;
	int __user *set_before = me->set_child_tid;

	KEXPECT_EQ(t, sys_set_tid_address(word), static_cast<long>(me->pid));
	KEXPECT_TRUE(t, me->clear_child_tid == word);
	KEXPECT_TRUE(t, me->set_child_tid == set_before);
	KEXPECT_EQ(t, sys_set_tid_address(nullptr), static_cast<long>(me->pid));
	KEXPECT_TRUE(t, me->clear_child_tid == nullptr);
	me->clear_child_tid = clear_before;

	KEXPECT_EQ(t, sys_gettid(), static_cast<long>(me->pid));
	KEXPECT_EQ(t, sys_getpid(), static_cast<long>(me->tgid));
	rcu_read_lock();
	pid_t parent = me->real_parent->tgid;
	rcu_read_unlock();
	KEXPECT_EQ(t, sys_getppid(), static_cast<long>(parent));
	KEXPECT_NE(t, sys_getppid(), sys_getpid());
}

const ktest_case cases[] = {
	KTEST_CASE(record_checks),
	KTEST_CASE(identity_calls),
	{},
};

} // namespace

KTEST_SUITE(clone3, KTEST_LATE, cases);
