/* An oops in a kernel thread ends that thread only: it is reaped like any
 * exited thread and the system goes on. */
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

#include "task_helpers.h"

EXTERN_C int oops_count_read(void);

namespace {

int oopsing_thread(void *data)
{
	complete(static_cast<struct completion *>(data));
	BUG();
	return 0;
}

void oops_kills_only_the_faulting_thread(ktest *t)
{
	DECLARE_COMPLETION_ONSTACK(started);
	int oopses = oops_count_read();
	KASSERT_TRUE(t, ktest_tasks::wait_for_exiting_tasks());
	int threads = nr_threads;

	struct task_struct *k = kthread_create(oopsing_thread, &started, "ktest_oops");
	KASSERT_TRUE(t, !IS_ERR(k));
	pid_t nr = task_pid_nr(k);
	get_task_struct(k);
	wake_up_process(k);
	wait_for_completion(&started);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(k));

	KEXPECT_EQ(t, oops_count_read(), oopses + 1);
	/* Ended by the fault's signal, and released. */
	KEXPECT_EQ(t, k->exit_code, 11);
	KEXPECT_EQ(t, k->exit_state, EXIT_DEAD);
	KEXPECT_EQ(t, find_pid_ns(nr, &init_pid_ns), nullptr);
	KEXPECT_EQ(t, nr_threads, threads);
	put_task_struct(k);
}

const ktest_case cases[] = {
	KTEST_CASE(oops_kills_only_the_faulting_thread),
	{},
};

} // namespace

KTEST_SUITE(exit_oops, KTEST_LATE, cases);
