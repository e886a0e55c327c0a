/* Kernel threads: creation through kthreadd, the result of a stop, a stop
 * before the first wake-up, long names, parking, binding, and the reaping
 * of an exited thread. */
#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/cred.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>
#include <vorix/user_namespace.h>

#include "task_helpers.h"

namespace {

using ktest_tasks::wait_until_dead;

/* What a test thread does and saw. */
struct probe {
	atomic_t runs;           /* times the body went round its loop */
	atomic_t parked_seen;    /* times it parked */
	int result;              /* what the body returns */
	struct completion started;
	struct completion looped; /* once per loop of the body */
};

void probe_init(probe *p, int result)
{
	atomic_set(&p->runs, 0);
	atomic_set(&p->parked_seen, 0);
	p->result = result;
	init_completion(&p->started);
	init_completion(&p->looped);
}

/* Runs until asked to stop, parking when asked to. */
int probe_fn(void *data)
{
	auto *p = static_cast<probe *>(data);

	complete(&p->started);
	for (;;) {
		atomic_inc(&p->runs);
		complete(&p->looped);
		if (kthread_should_park()) {
			atomic_inc(&p->parked_seen);
			kthread_parkme();
			continue;
		}
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			break;
		}
		if (!kthread_should_park())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return p->result;
}

void first_tasks_are_init_and_kthreadd(ktest *t)
{
	KEXPECT_EQ(t, task_pid_nr(current), 1);
	KASSERT_TRUE(t, kthreadd_task != nullptr);
	KEXPECT_EQ(t, task_pid_nr(kthreadd_task), 2);
	KEXPECT_STREQ(t, kthreadd_task->comm, "kthreadd");
	KEXPECT_TRUE(t, kthreadd_task->flags & PF_KTHREAD);
	/* Threads made through kthreadd are its children. */
	KEXPECT_EQ(t, kthreadd_task->real_parent, &init_task);
}

void stop_returns_the_thread_result(ktest *t)
{
	probe p;
	probe_init(&p, 42);

	u64 before = ktime_get_ns();
	struct task_struct *k = kthread_create(probe_fn, &p, "ktest_run");
	KASSERT_TRUE(t, !IS_ERR(k));
	/* Stamped at creation, on the monotonic and the boot-based clocks. */
	KEXPECT_GE(t, k->start_time, before);
	KEXPECT_LE(t, k->start_time, ktime_get_ns());
	KEXPECT_GE(t, k->start_boottime, k->start_time);
	KEXPECT_TRUE(t, k->flags & PF_KTHREAD);
	KEXPECT_EQ(t, k->real_parent, kthreadd_task);
	KEXPECT_EQ(t, kthread_data(k), static_cast<void *>(&p));
	KEXPECT_EQ(t, kthread_func(k), reinterpret_cast<void *>(probe_fn));
	wake_up_process(k);
	wait_for_completion(&p.started);
	KEXPECT_EQ(t, ktest_tasks::stop_until_released(k), 42);
	KEXPECT_GE(t, atomic_read(&p.runs), 1);
}

void stop_before_first_wakeup_gives_eintr(ktest *t)
{
	probe p;
	probe_init(&p, 7);

	struct task_struct *k = kthread_create(probe_fn, &p, "ktest_never");
	KASSERT_TRUE(t, !IS_ERR(k));
	KEXPECT_EQ(t, ktest_tasks::stop_until_released(k), -EINTR);
	/* The body never ran. */
	KEXPECT_EQ(t, atomic_read(&p.runs), 0);
	KEXPECT_FALSE(t, completion_done(&p.started));
}

void long_name_keeps_15_characters_in_comm(ktest *t)
{
	probe p;
	probe_init(&p, 0);
	const char *full = "ktest_0123456789abcd"; /* 20 characters */

	struct task_struct *k = kthread_create(probe_fn, &p, "ktest_%s", "0123456789abcd");
	KASSERT_TRUE(t, !IS_ERR(k));
	KEXPECT_EQ(t, strlen(k->comm), 15u);
	KEXPECT_TRUE(t, !strncmp(k->comm, full, 15));
	char buf[32];
	get_kthread_comm(buf, sizeof(buf), k);
	KEXPECT_STREQ(t, buf, full);
	/* A small buffer gets what fits. */
	char small[8];
	get_kthread_comm(small, sizeof(small), k);
	KEXPECT_STREQ(t, small, "ktest_0");
	ktest_tasks::stop_until_released(k);
}

void park_waits_and_unpark_resumes(ktest *t)
{
	probe p;
	probe_init(&p, 5);

	struct task_struct *k = kthread_run(probe_fn, &p, "ktest_park");
	KASSERT_TRUE(t, !IS_ERR(k));
	wait_for_completion(&p.started);

	KEXPECT_EQ(t, kthread_park(k), 0);
	/* Off the CPU, in the parked state. */
	KEXPECT_EQ(t, READ_ONCE(k->__state), static_cast<unsigned int>(TASK_PARKED));
	KEXPECT_EQ(t, atomic_read(&p.parked_seen), 1);
	int runs = atomic_read(&p.runs);

	/* Asked twice without an unpark. */
	KEXPECT_EQ(t, kthread_park(k), -EBUSY);

	reinit_completion(&p.looped);
	kthread_unpark(k);
	/* Unparked: it goes round its loop again. */
	wait_for_completion(&p.looped);
	KEXPECT_GT(t, atomic_read(&p.runs), runs);

	/* A stop of a parked thread unparks it first. */
	KEXPECT_EQ(t, kthread_park(k), 0);
	KEXPECT_EQ(t, ktest_tasks::stop_until_released(k), 5);
}

void bound_thread_runs_only_on_its_cpu(ktest *t)
{
	probe p;
	probe_init(&p, 0);

	struct task_struct *k = kthread_create_on_cpu(probe_fn, &p, 0, "ktest_cpu/%u");
	KASSERT_TRUE(t, !IS_ERR(k));
	KEXPECT_STREQ(t, k->comm, "ktest_cpu/0");
	KEXPECT_TRUE(t, k->flags & PF_NO_SETAFFINITY);
	KEXPECT_TRUE(t, cpumask_equal(k->cpus_ptr, cpumask_of(0)));
	KEXPECT_FALSE(t, kthread_is_per_cpu(k));
	kthread_set_per_cpu(k, 0);
	KEXPECT_TRUE(t, kthread_is_per_cpu(k));
	kthread_set_per_cpu(k, -1);
	KEXPECT_FALSE(t, kthread_is_per_cpu(k));
	ktest_tasks::stop_until_released(k);
}

void exited_thread_is_reaped(ktest *t)
{
	probe p;
	probe_init(&p, 0);
	KASSERT_TRUE(t, ktest_tasks::wait_for_exiting_tasks());
	int threads = nr_threads;
	int processes = nr_processes();
	/* Kernel threads run as kthreadd's user, which counts them. */
	struct ucounts *uc = task_ucounts(kthreadd_task);
	long counted = get_rlimit_value(uc, UCOUNT_RLIMIT_NPROC);

	struct task_struct *k = kthread_run(probe_fn, &p, "ktest_reap");
	KASSERT_TRUE(t, !IS_ERR(k));
	wait_for_completion(&p.started);
	pid_t nr = task_pid_nr(k);
	KEXPECT_EQ(t, nr_threads, threads + 1);
	KEXPECT_EQ(t, nr_processes(), processes + 1);
	KEXPECT_EQ(t, get_rlimit_value(uc, UCOUNT_RLIMIT_NPROC), counted + 1);
	KEXPECT_EQ(t, find_task_by_pid_ns(nr, &init_pid_ns), k);

	get_task_struct(k);
	KEXPECT_EQ(t, kthread_stop(k), 0);
	KEXPECT_TRUE(t, wait_until_dead(k));

	/* Its parent ignores it, so it was released at once. */
	KEXPECT_EQ(t, k->exit_state, EXIT_DEAD);
	KEXPECT_EQ(t, find_pid_ns(nr, &init_pid_ns), nullptr);
	KEXPECT_EQ(t, find_task_by_pid_ns(nr, &init_pid_ns), nullptr);
	KEXPECT_EQ(t, nr_threads, threads);
	KEXPECT_EQ(t, nr_processes(), processes);
	KEXPECT_EQ(t, get_rlimit_value(uc, UCOUNT_RLIMIT_NPROC), counted);
	KEXPECT_TRUE(t, list_empty(&k->sibling));
	KEXPECT_EQ(t, k->exit_code, 0);
	put_task_struct(k);
}

const ktest_case cases[] = {
	KTEST_CASE(first_tasks_are_init_and_kthreadd),
	KTEST_CASE(stop_returns_the_thread_result),
	KTEST_CASE(stop_before_first_wakeup_gives_eintr),
	KTEST_CASE(long_name_keeps_15_characters_in_comm),
	KTEST_CASE(park_waits_and_unpark_resumes),
	KTEST_CASE(bound_thread_runs_only_on_its_cpu),
	KTEST_CASE(exited_thread_is_reaped),
	{},
};

} // namespace

KTEST_SUITE(kthread, KTEST_LATE, cases);
