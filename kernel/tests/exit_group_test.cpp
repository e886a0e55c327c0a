/* Exit of a thread group: a thread that is not the leader is released at
 * once, and a leader that exits first stays a zombie until its last thread
 * has gone. The group is a kernel thread (a child of kthreadd, which
 * nobody waits for) with a second thread made by CLONE_THREAD. */
#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>

#include "task_helpers.h"

namespace {

constexpr unsigned long THREAD_FLAGS = CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_FS | CLONE_FILES;

struct group {
	struct task_struct *member;    /* referenced until the test is done */
	pid_t member_nr;
	struct completion member_ready;
	struct completion member_go;   /* the member exits when this completes */
	struct completion leader_go;   /* the leader returns when this completes */
};

int member_fn(void *data)
{
	auto *g = static_cast<group *>(data);

	complete(&g->member_ready);
	wait_for_completion(&g->member_go);
	/* A thread of a group made by kernel_thread ends by itself. */
	do_exit(0);
}

int leader_fn(void *data)
{
	auto *g = static_cast<group *>(data);
	pid_t nr = kernel_thread(member_fn, g, "ktest_member", THREAD_FLAGS);

	if (nr > 0) {
		rcu_read_lock();
		g->member = find_task_by_pid_ns(nr, &init_pid_ns);
		get_task_struct(g->member);
		rcu_read_unlock();
		g->member_nr = nr;
	}
	complete(&g->member_ready);
	wait_for_completion(&g->leader_go);
	return 0;
}

void group_init(group *g)
{
	g->member = nullptr;
	g->member_nr = 0;
	init_completion(&g->member_ready);
	init_completion(&g->member_go);
	init_completion(&g->leader_go);
}

void thread_of_a_group_is_released_at_once(ktest *t)
{
	group g;
	KASSERT_TRUE(t, ktest_tasks::wait_for_exiting_tasks());
	int threads = nr_threads;

	group_init(&g);
	struct task_struct *leader = kthread_run(leader_fn, &g, "ktest_leader");
	KASSERT_TRUE(t, !IS_ERR(leader));
	get_task_struct(leader);
	/* Both the leader's report and the member's. */
	wait_for_completion(&g.member_ready);
	wait_for_completion(&g.member_ready);
	KASSERT_TRUE(t, g.member != nullptr);

	KEXPECT_EQ(t, g.member->group_leader, leader);
	KEXPECT_EQ(t, g.member->tgid, leader->pid);
	KEXPECT_EQ(t, g.member->exit_signal, -1);
	KEXPECT_EQ(t, g.member->signal, leader->signal);
	KEXPECT_EQ(t, leader->signal->nr_threads, 2);
	KEXPECT_EQ(t, atomic_read(&leader->signal->live), 2);
	KEXPECT_EQ(t, nr_threads, threads + 2);
	/* Only the leader is a child of kthreadd. */
	KEXPECT_TRUE(t, list_empty(&g.member->sibling));

	complete(&g.member_go);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(g.member));
	KEXPECT_EQ(t, g.member->exit_state, EXIT_DEAD);
	KEXPECT_EQ(t, find_pid_ns(g.member_nr, &init_pid_ns), nullptr);
	KEXPECT_EQ(t, leader->signal->nr_threads, 1);
	KEXPECT_TRUE(t, thread_group_empty(leader));
	/* The leader lives on. */
	KEXPECT_EQ(t, leader->exit_state, 0);
	KEXPECT_EQ(t, find_task_by_pid_ns(leader->pid, &init_pid_ns), leader);

	complete(&g.leader_go);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(leader));
	KEXPECT_EQ(t, nr_threads, threads);
	put_task_struct(g.member);
	put_task_struct(leader);
}

void leader_that_exits_first_waits_for_its_last_thread(ktest *t)
{
	group g;
	KASSERT_TRUE(t, ktest_tasks::wait_for_exiting_tasks());
	int threads = nr_threads;
	int processes = nr_processes();

	group_init(&g);
	struct task_struct *leader = kthread_run(leader_fn, &g, "ktest_leader");
	KASSERT_TRUE(t, !IS_ERR(leader));
	get_task_struct(leader);
	pid_t leader_nr = task_pid_nr(leader);
	wait_for_completion(&g.member_ready);
	wait_for_completion(&g.member_ready);
	KASSERT_TRUE(t, g.member != nullptr);

	complete(&g.leader_go);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(leader));
	/* A zombie: still findable, still counted, its group alive. */
	KEXPECT_EQ(t, leader->exit_state, EXIT_ZOMBIE);
	KEXPECT_EQ(t, find_task_by_pid_ns(leader_nr, &init_pid_ns), leader);
	KEXPECT_EQ(t, nr_processes(), processes + 1);
	KEXPECT_EQ(t, atomic_read(&leader->signal->live), 1);

	/* The last thread's release reports the leader, who goes too. */
	complete(&g.member_go);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(g.member));
	KEXPECT_EQ(t, leader->exit_state, EXIT_DEAD);
	KEXPECT_EQ(t, find_pid_ns(leader_nr, &init_pid_ns), nullptr);
	KEXPECT_EQ(t, find_pid_ns(g.member_nr, &init_pid_ns), nullptr);
	KEXPECT_EQ(t, nr_threads, threads);
	KEXPECT_EQ(t, nr_processes(), processes);
	put_task_struct(g.member);
	put_task_struct(leader);
}

const ktest_case cases[] = {
	KTEST_CASE(thread_of_a_group_is_released_at_once),
	KTEST_CASE(leader_that_exits_first_waits_for_its_last_thread),
	{},
};

} // namespace

KTEST_SUITE(exit, KTEST_LATE, cases);
