/* Task creation's refusals: contradictory clone flags, the thread limit,
 * the legacy clone's shared address; what a new task starts with rather
 * than inherits; the vfork creator's wait; and the threads-max control. */
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/kthread.h>
#include <vorix/idr.h>
#include <vorix/ktest.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/mmzone.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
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
	/* Never stored to: the flags are refused before either is used. */
	int __user *same = (__force int __user *)&word;
	struct kernel_clone_args args = {};

	args.flags = CLONE_PIDFD | CLONE_PARENT_SETTID;
	args.pidfd = same;
	args.parent_tid = same;
	args.fn = never_runs;
	KEXPECT_EQ(t, kernel_clone(&args), -EINVAL);
}

/* What a new task saw of itself as it first ran. */
struct child_view {
	bool wait_for_go; /* false for a vfork child: its creator waits for it */
	struct completion seen, go;
	struct task_struct *real_parent;
	unsigned long sas_ss_sp;
	size_t sas_ss_size;
	unsigned int sas_ss_flags;
	u64 parent_exec_id;
	unsigned long jobctl;
	unsigned long nvcsw;
	u64 default_timer_slack_ns;
};

int viewer(void *data)
{
	auto *v = static_cast<child_view *>(data);

	v->real_parent = current->real_parent;
	v->sas_ss_sp = current->sas_ss_sp;
	v->sas_ss_size = current->sas_ss_size;
	v->sas_ss_flags = current->sas_ss_flags;
	v->parent_exec_id = current->parent_exec_id;
	v->jobctl = data_race(current->jobctl);
	v->nvcsw = current->nvcsw;
	v->default_timer_slack_ns = current->default_timer_slack_ns;
	complete(&v->seen);
	if (v->wait_for_go)
		wait_for_completion(&v->go);
	do_exit(0);
}

/* Creates the children of the table from a kernel thread whose state holds
 * values a child must not simply inherit. Its children are reaped at once:
 * it ignores SIGCHLD as every thread made through kthreadd does. */
struct creator_run {
	ktest *t;
	struct completion done;
};

int creator_fn(void *data)
{
	auto *run = static_cast<creator_run *>(data);
	ktest *t = run->t;
	static const struct {
		const char *what;
		unsigned long flags;
		bool vfork;
		bool parent_is_creator; /* else the creator's own parent */
	} cases[] = {
		{"kernel thread", 0, false, true},
		{"vfork child", CLONE_VFORK, true, true},
		{"sibling", CLONE_PARENT, false, false},
	};
	constexpr unsigned long alt_sp = 0x7fff0000;

	current->sas_ss_sp = alt_sp;
	current->sas_ss_size = 0x4000;
	current->sas_ss_flags = 0;
	current->self_exec_id = 7;
	current->parent_exec_id = 3;
	current->timer_slack_ns = 123456;
	spin_lock_irq(&current->sighand->siglock);
	current->jobctl = SIGSTOP; /* a stop signal's number, no stop pending */
	spin_unlock_irq(&current->sighand->siglock);

	for (const auto &c : cases) {
		child_view v = {};
		v.wait_for_go = !c.vfork;
		init_completion(&v.seen);
		init_completion(&v.go);

		pid_t nr = kernel_thread(viewer, &v, "ktest_view", c.flags);
		if (nr <= 0) {
			ktest_fail(t, __FILE__, __LINE__, "%s: creation failed with %d", c.what, nr);
			continue;
		}
		rcu_read_lock();
		struct task_struct *child = find_task_by_pid_ns(nr, &init_pid_ns);
		if (child)
			get_task_struct(child);
		rcu_read_unlock();
		/* A vfork creator comes back only once its child has let go of
		 * the address space, here by exiting. */
		if (c.vfork && !completion_done(&v.seen))
			ktest_fail(t, __FILE__, __LINE__, "%s: creator returned before its child ran",
				   c.what);
		wait_for_completion(&v.seen);
		complete(&v.go);
		if (child) {
			KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(child));
			put_task_struct(child);
		}

		struct task_struct *want_parent = c.parent_is_creator ? current : current->real_parent;
		u64 want_exec_id = c.parent_is_creator ? 7 : 3;
		bool kept = c.vfork;
		if (v.real_parent != want_parent || v.parent_exec_id != want_exec_id ||
		    v.jobctl != 0 || v.nvcsw != 0 || v.default_timer_slack_ns != 123456 ||
		    v.sas_ss_sp != (kept ? alt_sp : 0) || v.sas_ss_size != (kept ? 0x4000u : 0u) ||
		    v.sas_ss_flags != (kept ? 0u : static_cast<unsigned int>(SS_DISABLE)))
			ktest_fail(t, __FILE__, __LINE__,
				   "%s: parent %s, exec id %llu, jobctl %#lx, nvcsw %lu, slack %llu, "
				   "alternate stack %#lx/%#zx/%u",
				   c.what, v.real_parent == want_parent ? "right" : "wrong",
				   v.parent_exec_id, v.jobctl, v.nvcsw, v.default_timer_slack_ns,
				   v.sas_ss_sp, v.sas_ss_size, v.sas_ss_flags);
	}
	complete(&run->done);
	return 0;
}

void child_starts_with_its_own_state(ktest *t)
{
	creator_run run = {t, {}};
	init_completion(&run.done);

	KEXPECT_EQ(t, ktest_tasks::run_kthread_until(creator_fn, &run, "ktest_creator", &run.done), 0);
}

/* A vfork creator killed while its child still holds the address space. */
struct vfork_kill_run {
	struct completion child_started, child_go, child_done, creator_back;
	struct task_struct *creator, *child;
	pid_t nr;
	bool completion_taken_back; /* the child's vfork_done was cleared */
};

int vfork_child_fn(void *data)
{
	auto *r = static_cast<vfork_kill_run *>(data);

	r->child = get_task_struct(current);
	complete(&r->child_started);
	wait_for_completion(&r->child_go);
	complete(&r->child_done);
	/* Its release must not signal the creator's stack, long gone. */
	do_exit(0);
}

int vfork_creator_fn(void *data)
{
	auto *r = static_cast<vfork_kill_run *>(data);

	allow_signal(SIGKILL);
	r->nr = kernel_thread(vfork_child_fn, r, "ktest_vfork", CLONE_VFORK | SIGCHLD);
	if (r->child) {
		task_lock(r->child);
		r->completion_taken_back = r->child->vfork_done == nullptr;
		task_unlock(r->child);
	}
	complete(&r->creator_back);
	/* Until the child is gone: the creator reaps it (SIGCHLD ignored). */
	wait_for_completion(&r->child_done);
	if (r->child)
		ktest_tasks::wait_until_dead(r->child);
	flush_signals(current);
	return 0;
}

void killed_vfork_creator_returns_before_its_child(ktest *t)
{
	vfork_kill_run r = {};
	init_completion(&r.child_started);
	init_completion(&r.child_go);
	init_completion(&r.child_done);
	init_completion(&r.creator_back);

	struct task_struct *k = kthread_create(vfork_creator_fn, &r, "ktest_vforker");
	KASSERT_TRUE(t, !IS_ERR(k));
	get_task_struct(k);
	wake_up_process(k);
	wait_for_completion(&r.child_started);
	/* The creator sleeps until the child lets go; kill it meanwhile. */
	KEXPECT_TRUE(t, ktest_tasks::wait_until_sleeping(k, TASK_KILLABLE));
	KEXPECT_FALSE(t, completion_done(&r.creator_back));
	KEXPECT_EQ(t, send_sig(SIGKILL, k, 1), 0);
	wait_for_completion(&r.creator_back);
	KEXPECT_GT(t, r.nr, 0);
	KEXPECT_TRUE(t, r.completion_taken_back);
	KEXPECT_FALSE(t, completion_done(&r.child_done));

	complete(&r.child_go);
	KEXPECT_EQ(t, ktest_tasks::stop_until_released(k), 0);
	put_task_struct(k);
	KASSERT_TRUE(t, r.child != nullptr);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(r.child));
	KEXPECT_EQ(t, r.child->exit_state, EXIT_DEAD);
	put_task_struct(r.child);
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
	KTEST_CASE(child_starts_with_its_own_state),
	KTEST_CASE(killed_vfork_creator_returns_before_its_child),
	KTEST_CASE(boot_limit_is_within_bounds),
	KTEST_CASE(threads_max_takes_1_to_the_futex_limit),
	{},
};

} // namespace

KTEST_SUITE(fork, KTEST_LATE, cases);
