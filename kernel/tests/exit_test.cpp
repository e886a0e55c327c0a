/* An oops in a kernel thread ends that thread only: it is reaped like any
 * exited thread and the system goes on, unless kernel.oops_limit oopses
 * have happened. */
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/init.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

#include "task_helpers.h"

EXTERN_C int oops_count_read(void);
EXTERN_C const struct ctl_table kern_exit_table[];

namespace {

int oopsing_thread(void *data)
{
	complete(static_cast<struct completion *>(data));
	BUG();
	return 0;
}

/* Writes kernel.oops_limit as its file would. */
int write_oops_limit(unsigned int limit)
{
	char buf[16];
	size_t len = static_cast<size_t>(snprintf(buf, sizeof(buf), "%u", limit));
	loff_t pos = 0;

	return kern_exit_table[0].proc_handler(&kern_exit_table[0], 1, buf, &len, &pos);
}

unsigned int read_oops_limit(void)
{
	return *static_cast<const unsigned int *>(kern_exit_table[0].data);
}

/* A kernel thread that oopses; it must be reaped and the system go on. */
void oops_in_a_thread(ktest *t)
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

void oops_kills_only_the_faulting_thread(ktest *t)
{
	oops_in_a_thread(t);
}

void zero_oops_limit_means_no_limit(ktest *t)
{
	unsigned int saved = read_oops_limit();

	KASSERT_EQ(t, write_oops_limit(0), 0);
	KEXPECT_EQ(t, read_oops_limit(), 0u);
	oops_in_a_thread(t);
	oops_in_a_thread(t);
	KEXPECT_EQ(t, write_oops_limit(saved), 0);
}

/* With "ktest_oops_limit" on the command line: a limit two oopses ahead;
 * the first passes, the second ends the system. */
void oops_limit_ends_the_system(ktest *t)
{
	KTEST_SKIP_UNLESS(t, strstr(boot_command_line, "ktest_oops_limit"),
			  "the system would end; chosen by ktest_oops_limit");
	KASSERT_EQ(t, write_oops_limit(static_cast<unsigned int>(oops_count_read()) + 2), 0);
	oops_in_a_thread(t);
	oops_in_a_thread(t);
	ktest_fail(t, __FILE__, __LINE__, "the limit was passed and the system went on");
}

const ktest_case cases[] = {
	KTEST_CASE(oops_kills_only_the_faulting_thread),
	KTEST_CASE(zero_oops_limit_means_no_limit),
	KTEST_CASE(oops_limit_ends_the_system),
	{},
};

} // namespace

KTEST_SUITE(exit_oops, KTEST_LATE, cases);
