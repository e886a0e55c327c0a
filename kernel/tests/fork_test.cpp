/* Task creation's refusals: contradictory clone flags, the thread limit,
 * the legacy clone's shared address; and the threads-max control. */
#include <vorix/errno.h>
#include <vorix/idr.h>
#include <vorix/ktest.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/mmzone.h>
#include <vorix/sched/task.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

#include "task_helpers.h"

namespace {

int never_runs(void *)
{
	return 0;
}

/* What a refused creation must leave as it was. */
struct creation_counters {
	int threads = nr_threads;
	unsigned long forks = total_forks;
	unsigned int cursor = idr_get_cursor(&init_pid_ns.idr);
	unsigned int allocated = init_pid_ns.pid_allocated;

	void expect_unchanged(ktest *t) const
	{
		KEXPECT_EQ(t, nr_threads, threads);
		KEXPECT_EQ(t, total_forks, forks);
		KEXPECT_EQ(t, idr_get_cursor(&init_pid_ns.idr), cursor);
		KEXPECT_EQ(t, init_pid_ns.pid_allocated, allocated);
	}
};

void contradictory_flags_are_refused_before_anything_is_made(ktest *t)
{
	static const struct {
		const char *what;
		u64 flags;
	} cases[] = {
		{"new mount namespace sharing fs", CLONE_NEWNS | CLONE_FS},
		{"new user namespace sharing fs", CLONE_NEWUSER | CLONE_FS},
		{"thread without shared handlers", CLONE_THREAD | CLONE_VM},
		{"shared handlers without shared mm", CLONE_SIGHAND},
		{"thread in a new pid namespace", CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWPID},
		{"thread in a new user namespace", CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWUSER},
		{"pidfd with detached", CLONE_PIDFD | CLONE_DETACHED},
		{"pidfd for a thread", CLONE_PIDFD | CLONE_THREAD | CLONE_SIGHAND | CLONE_VM},
	};
	creation_counters before;

	for (const auto &c : cases) {
		struct kernel_clone_args args = {};

		args.flags = c.flags;
		args.fn = never_runs;
		args.kthread = 1;
		struct task_struct *p = copy_process(nullptr, 0, -1, &args);
		if (PTR_ERR(p) != -EINVAL)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %ld, want %d", c.what, PTR_ERR(p),
				   -EINVAL);
	}
	before.expect_unchanged(t);
}

void namespace_init_cannot_share_its_parent(ktest *t)
{
	creation_counters before;
	unsigned int saved = current->signal->flags;

	current->signal->flags |= SIGNAL_UNKILLABLE;
	pid_t nr = kernel_thread(never_runs, nullptr, "ktest", CLONE_PARENT);
	current->signal->flags = saved;
	KEXPECT_EQ(t, nr, -EINVAL);
	before.expect_unchanged(t);
}

void thread_limit_refuses_with_eagain(ktest *t)
{
	creation_counters before;
	int saved = max_threads;

	max_threads = nr_threads;
	pid_t nr = kernel_thread(never_runs, nullptr, "ktest", 0);
	max_threads = saved;
	KEXPECT_EQ(t, nr, -EAGAIN);
	before.expect_unchanged(t);
}

void legacy_clone_address_cannot_take_pidfd_and_tid(ktest *t)
{
	int word;
	struct kernel_clone_args args = {};

	args.flags = CLONE_PIDFD | CLONE_PARENT_SETTID;
	args.pidfd = &word;
	args.parent_tid = &word;
	args.fn = never_runs;
	KEXPECT_EQ(t, kernel_clone(&args), -EINVAL);
}

void boot_limit_is_within_bounds(ktest *t)
{
	/* 8 KiB stacks may take an eighth of RAM at most. */
	unsigned long pages = totalram_pages();
	KEXPECT_GE(t, max_threads, 20);
	KEXPECT_LE(t, static_cast<unsigned long>(max_threads), pages * PAGE_SIZE / (THREAD_SIZE * 8));
}

void threads_max_takes_1_to_the_futex_limit(ktest *t)
{
	struct ctl_table row = {"threads-max", nullptr, sizeof(int), 0644, sysctl_max_threads,
				nullptr, nullptr};
	static const ktest_tasks::int_control_write writes[] = {
		{"0", -EINVAL, -1},
		{"-5", -EINVAL, -1},
		{"1073741824", -EINVAL, -1},
		{"1", 0, 1},
		{"1073741823", 0, 1073741823},
		{"5000", 0, 5000},
	};

	ktest_tasks::check_int_control_writes(t, &row, &max_threads, 777, writes);

	char out[32] = {};
	size_t len = sizeof(out) - 1;
	loff_t pos = 0;
	KEXPECT_EQ(t, row.proc_handler(&row, 0, out, &len, &pos), 0);
	char want[32];
	snprintf(want, sizeof(want), "%d\n", max_threads);
	KEXPECT_STREQ(t, out, want);
}

const ktest_case cases[] = {
	KTEST_CASE(contradictory_flags_are_refused_before_anything_is_made),
	KTEST_CASE(namespace_init_cannot_share_its_parent),
	KTEST_CASE(thread_limit_refuses_with_eagain),
	KTEST_CASE(legacy_clone_address_cannot_take_pidfd_and_tid),
	KTEST_CASE(boot_limit_is_within_bounds),
	KTEST_CASE(threads_max_takes_1_to_the_futex_limit),
	{},
};

} // namespace

KTEST_SUITE(fork, KTEST_LATE, cases);
