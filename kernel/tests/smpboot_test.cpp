/* Per-CPU hot-plug threads: registration on the online CPU, the set-up,
 * work and clean-up calls in the thread, self-parking descriptions, and
 * the idle task lookup. */
#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/percpu.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/smpboot.h>
#include <vorix/string.h>

#include "task_helpers.h"

namespace {

DEFINE_PER_CPU(struct task_struct *, ktest_hp_threads);

/* What the callbacks saw, and on which CPU. */
struct hp_log {
	atomic_t setup, cleanup, created, work, wrong_cpu;
	atomic_t want_work; /* work items still to do */
	struct completion worked;
} hp;

void hp_reset()
{
	memset(&hp, 0, sizeof(hp));
	init_completion(&hp.worked);
}

void check_cpu(unsigned int cpu)
{
	if (cpu != static_cast<unsigned int>(smp_processor_id()))
		atomic_inc(&hp.wrong_cpu);
}

int hp_should_run(unsigned int)
{
	return atomic_read(&hp.want_work) > 0;
}

void hp_fn(unsigned int cpu)
{
	check_cpu(cpu);
	atomic_dec(&hp.want_work);
	atomic_inc(&hp.work);
	complete(&hp.worked);
}

void hp_setup(unsigned int cpu)
{
	check_cpu(cpu);
	atomic_inc(&hp.setup);
}

void hp_cleanup(unsigned int, bool online)
{
	if (online)
		atomic_inc(&hp.cleanup);
}

void hp_create(unsigned int)
{
	atomic_inc(&hp.created);
}

struct smp_hotplug_thread hp_thread = {
	.store = &ktest_hp_threads,
	.list = {},
	.thread_should_run = hp_should_run,
	.thread_fn = hp_fn,
	.create = hp_create,
	.setup = hp_setup,
	.cleanup = hp_cleanup,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ktest_hp/%u",
};

void online_cpu_gets_a_running_thread(ktest *t)
{
	hp_reset();
	KASSERT_EQ(t, smpboot_register_percpu_thread(&hp_thread), 0);
	struct task_struct *tsk = per_cpu(ktest_hp_threads, 0);
	KASSERT_TRUE(t, tsk != nullptr);
	KEXPECT_STREQ(t, tsk->comm, "ktest_hp/0");
	KEXPECT_TRUE(t, kthread_is_per_cpu(tsk));
	KEXPECT_EQ(t, atomic_read(&hp.created), 1);

	/* Work is done in the thread, on its CPU, after the set-up. */
	atomic_set(&hp.want_work, 1);
	wake_up_process(tsk);
	wait_for_completion(&hp.worked);
	KEXPECT_EQ(t, atomic_read(&hp.setup), 1);
	KEXPECT_EQ(t, atomic_read(&hp.work), 1);

	smpboot_unregister_percpu_thread(&hp_thread);
	KEXPECT_EQ(t, per_cpu(ktest_hp_threads, 0), nullptr);
	/* Clean-up mirrors the set-up. */
	KEXPECT_EQ(t, atomic_read(&hp.cleanup), 1);
	KEXPECT_EQ(t, atomic_read(&hp.wrong_cpu), 0);
}

void selfparking_thread_stays_parked(ktest *t)
{
	hp_reset();
	hp_thread.selfparking = true;
	int ret = smpboot_register_percpu_thread(&hp_thread);
	hp_thread.selfparking = false;
	KASSERT_EQ(t, ret, 0);

	struct task_struct *tsk = per_cpu(ktest_hp_threads, 0);
	KASSERT_TRUE(t, tsk != nullptr);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_sleeping(tsk, TASK_PARKED));
	/* Never unparked: it never ran its set-up, so no clean-up either. */
	KEXPECT_EQ(t, atomic_read(&hp.setup), 0);
	smpboot_unregister_percpu_thread(&hp_thread);
	KEXPECT_EQ(t, atomic_read(&hp.cleanup), 0);
}

void idle_task_lookup(ktest *t)
{
	KEXPECT_EQ(t, idle_thread_get(0), &init_task);
	if (nr_cpu_ids < 2)
		return;
	/* No second CPU has been brought up: it has no idle task yet. */
	KEXPECT_EQ(t, PTR_ERR(idle_thread_get(1)), -ENOMEM);
}

const ktest_case cases[] = {
	KTEST_CASE(online_cpu_gets_a_running_thread),
	KTEST_CASE(selfparking_thread_stays_parked),
	KTEST_CASE(idle_task_lookup),
	{},
};

} // namespace

KTEST_SUITE(smpboot, KTEST_LATE, cases);
