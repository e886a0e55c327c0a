/*
 * CPU affinity: masks that are kept, refused or narrowed, the user mask,
 * the affinity calls of user space, and pinning with migrate_disable.
 */
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/slab.h>

#include "sched_fixture.h"

namespace {

using namespace sched_test;

int nothing(void *)
{
	return 0;
}

void the_same_mask_changes_nothing(ktest *t)
{
	struct thread th;

	KASSERT_TRUE(t, create(&th, "ktest-aff", nothing, nullptr));
	struct task_struct *p = th.task;
	unsigned int cpu = task_cpu(p);

	KEXPECT_EQ(t, set_cpus_allowed_ptr(p, &p->cpus_mask), 0);
	KEXPECT_TRUE(t, cpumask_equal(&p->cpus_mask, cpu_possible_mask));
	KEXPECT_EQ(t, task_cpu(p), cpu);
	KEXPECT_TRUE(t, p->user_cpus_ptr == nullptr);
	discard(&th);
}

void a_mask_without_a_usable_cpu_is_refused(ktest *t)
{
	struct cpumask none;
	struct thread th;

	cpumask_clear(&none);
	KASSERT_TRUE(t, create(&th, "ktest-aff", nothing, nullptr));
	struct task_struct *p = th.task;
	KEXPECT_EQ(t, set_cpus_allowed_ptr(p, &none), -EINVAL);
	KEXPECT_TRUE(t, cpumask_equal(&p->cpus_mask, cpu_possible_mask));
	KEXPECT_EQ(t, p->nr_cpus_allowed, static_cast<int>(cpumask_weight(cpu_possible_mask)));
	discard(&th);
}

void a_queued_task_takes_a_narrower_mask(ktest *t)
{
	quiet_irqs q;
	struct thread th;

	KASSERT_TRUE(t, create(&th, "ktest-aff", nothing, nullptr));
	struct task_struct *p = th.task;
	int cpu = static_cast<int>(task_cpu(p));
	preempt_disable();
	start(&th);
	/* Queued, not yet run: the change is made under its locks at once. */
	KEXPECT_TRUE(t, task_on_rq_queued(p) && !task_on_cpu(task_rq(p), p));
	KEXPECT_EQ(t, set_cpus_allowed_ptr(p, cpumask_of(cpu)), 0);
	KEXPECT_TRUE(t, cpumask_equal(&p->cpus_mask, cpumask_of(cpu)));
	KEXPECT_EQ(t, p->nr_cpus_allowed, 1);
	KEXPECT_EQ(t, static_cast<int>(task_cpu(p)), cpu);
	preempt_enable();
	reap(&th);
}

/* A user mask is copied at fork, and only when the parent has one. */
void fork_copies_the_user_mask(ktest *t)
{
	struct thread parent, child;

	KASSERT_TRUE(t, create(&parent, "ktest-aff", nothing, nullptr));
	KASSERT_TRUE(t, create(&child, "ktest-aff", nothing, nullptr));
	KEXPECT_EQ(t, dup_user_cpus_ptr(child.task, parent.task, NUMA_NO_NODE), 0);
	KEXPECT_TRUE(t, child.task->user_cpus_ptr == nullptr);

	struct cpumask *mask = static_cast<struct cpumask *>(kmalloc(sizeof(*mask), GFP_KERNEL));
	KASSERT_TRUE(t, mask != nullptr);
	cpumask_copy(mask, cpumask_of(0));
	parent.task->user_cpus_ptr = mask;
	KEXPECT_EQ(t, dup_user_cpus_ptr(child.task, parent.task, NUMA_NO_NODE), 0);
	KEXPECT_TRUE(t, child.task->user_cpus_ptr != nullptr && child.task->user_cpus_ptr != mask);
	if (child.task->user_cpus_ptr)
		KEXPECT_TRUE(t, cpumask_equal(child.task->user_cpus_ptr, cpumask_of(0)));

	release_user_cpus_ptr(child.task);
	release_user_cpus_ptr(parent.task);
	KEXPECT_TRUE(t, parent.task->user_cpus_ptr == nullptr);
	discard(&child);
	discard(&parent);
}

/* The calls of user space on the caller (pid 0): the same mask again still
 * replaces the user mask; a task that forbids changes and an unknown pid
 * are refused; the mask read back has only active CPUs. */
void the_user_space_calls_on_the_caller(ktest *t)
{
	on_thread([t] {
		struct task_struct *p = current;
		struct cpumask got;

		KEXPECT_EQ(t, sched_setaffinity(0, cpu_possible_mask), 0l);
		struct cpumask *first = p->user_cpus_ptr;
		KEXPECT_TRUE(t, first != nullptr);
		if (first)
			KEXPECT_TRUE(t, cpumask_equal(first, cpu_possible_mask));
		KEXPECT_EQ(t, sched_setaffinity(0, cpu_possible_mask), 0l);
		KEXPECT_TRUE(t, p->user_cpus_ptr != nullptr);

		cpumask_setall(&got);
		KEXPECT_EQ(t, sched_getaffinity(0, &got), 0l);
		KEXPECT_TRUE(t, cpumask_subset(&got, cpu_active_mask));
		KEXPECT_TRUE(t, cpumask_equal(&got, cpu_active_mask));

		struct cpumask none;
		cpumask_clear(&none);
		KEXPECT_EQ(t, sched_setaffinity(0, &none), static_cast<long>(-EINVAL));
		KEXPECT_TRUE(t, cpumask_equal(&p->cpus_mask, cpu_possible_mask));

		p->flags |= PF_NO_SETAFFINITY;
		KEXPECT_EQ(t, sched_setaffinity(0, cpu_possible_mask), static_cast<long>(-EINVAL));
		p->flags &= ~PF_NO_SETAFFINITY;

		KEXPECT_EQ(t, sched_setaffinity(0x3ffffff0, cpu_possible_mask), static_cast<long>(-ESRCH));
		KEXPECT_EQ(t, sched_getaffinity(0x3ffffff0, &got), static_cast<long>(-ESRCH));

		/* Narrowing to the CPUs that can run the task keeps the user
		 * mask; relaxing brings back what it asked for. */
		force_compatible_cpus_allowed_ptr(p);
		KEXPECT_TRUE(t, cpumask_equal(&p->cpus_mask, cpu_possible_mask));
		relax_compatible_cpus_allowed_ptr(p);
		KEXPECT_TRUE(t, cpumask_equal(&p->cpus_mask, cpu_possible_mask));
		KEXPECT_TRUE(t, p->user_cpus_ptr != nullptr);

		release_user_cpus_ptr(p);
	});
}

/* A pinned task that is switched out runs on its CPU only; migrate_enable
 * gives it back its own mask. Pins nest. */
void a_pinned_task_keeps_its_cpu_across_a_switch(ktest *t)
{
	on_thread([t] {
		struct task_struct *p = current;
		struct thread other;

		migrate_disable();
		unsigned int pinned = this_rq()->nr_pinned;
		migrate_disable();
		KEXPECT_EQ(t, this_rq()->nr_pinned, pinned);
		KEXPECT_EQ(t, p->migration_disabled, 2);
		migrate_enable();
		KEXPECT_EQ(t, p->migration_disabled, 1);

		/* Another task runs meanwhile. */
		KASSERT_TRUE(t, run(&other, "ktest-aff", nothing, nullptr));
		reap(&other);
		KEXPECT_TRUE(t, p->cpus_ptr == cpumask_of(task_cpu(p)));
		KEXPECT_TRUE(t, cpumask_equal(&p->cpus_mask, cpu_possible_mask));

		migrate_enable();
		KEXPECT_EQ(t, p->migration_disabled, 0);
		KEXPECT_EQ(t, this_rq()->nr_pinned, pinned - 1);
		KEXPECT_TRUE(t, p->cpus_ptr == &p->cpus_mask);
	});
}

const ktest_case cases[] = {
	KTEST_CASE(the_same_mask_changes_nothing),
	KTEST_CASE(a_mask_without_a_usable_cpu_is_refused),
	KTEST_CASE(a_queued_task_takes_a_narrower_mask),
	KTEST_CASE(fork_copies_the_user_mask),
	KTEST_CASE(the_user_space_calls_on_the_caller),
	KTEST_CASE(a_pinned_task_keeps_its_cpu_across_a_switch),
	{},
};

} // namespace

KTEST_SUITE(sched_affinity, KTEST_LATE, cases);
