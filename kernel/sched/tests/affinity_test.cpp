/*
 * CPU affinity: masks that are kept, refused or narrowed, the user mask,
 * the affinity calls of user space and their system calls, pinning with
 * migrate_disable, and the stopper works that move and push tasks.
 */
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>
#include <vorix/stop_machine.h>

#include "../../../mm/tests/fault_fixture.h"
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

/* What cpusets ask: a bound kernel thread cannot join one; with no
 * deadline bandwidth admitted any set may shrink. */
void cpusets_may_take_tasks_and_shrink(ktest *t)
{
	struct thread th;
	struct cpumask none;

	cpumask_clear(&none);
	KASSERT_TRUE(t, create(&th, "ktest-aff", nothing, nullptr));
	KEXPECT_EQ(t, task_can_attach(th.task), 0);
	th.task->flags |= PF_NO_SETAFFINITY;
	KEXPECT_EQ(t, task_can_attach(th.task), -EINVAL);
	discard(&th);

	KEXPECT_EQ(t, cpuset_cpumask_can_shrink(&none, cpu_possible_mask), 1);
	KEXPECT_EQ(t, cpuset_cpumask_can_shrink(cpu_possible_mask, &none), 1);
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

/* A pending record as a waiting caller leaves it on the task. */
void init_pending(struct set_affinity_pending *pending, struct task_struct *p, int dest_cpu,
		  bool stop_pending)
{
	*pending = {};
	refcount_set(&pending->refs, 1);
	init_completion(&pending->done);
	pending->stop_pending = stop_pending;
	pending->arg = {.task = p, .dest_cpu = dest_cpu, .pending = pending};
}

/* Runs a stopper function as its stopper would: on this CPU, with
 * preemption off (the stoppers may not take work yet). */
int as_stopper(cpu_stop_fn_t fn, void *arg)
{
	preempt_disable();
	int ret = fn(arg);
	preempt_enable();
	return ret;
}

int stop_nothing(void *)
{
	return 0;
}

/* The migration stopper on a task of this CPU that is not queued: it
 * completes the record of a task already on an allowed CPU, leaves a pinned
 * task's record for its migrate_enable, and without a record notes where
 * the next wake-up goes. */
void the_migration_stopper_completes_or_leaves_the_record(ktest *t)
{
	static const struct {
		bool record;
		bool pinned;
		bool completed;
		bool detached;
	} cases[] = {
		{true, false, true, true},
		{true, true, false, false},
		{false, false, false, false},
	};
	for (const auto &c : cases) {
		struct thread th;
		struct set_affinity_pending pending;
		KASSERT_TRUE(t, create(&th, "ktest-aff", nothing, nullptr));
		struct task_struct *p = th.task;
		int cpu = static_cast<int>(task_cpu(p));

		init_pending(&pending, p, cpu, true);
		if (c.record)
			p->migration_pending = &pending;
		else
			pending.arg.pending = nullptr;
		p->migration_disabled = c.pinned;
		p->wake_cpu = -1;

		KEXPECT_EQ(t, as_stopper(migration_cpu_stop, &pending.arg), 0);
		KEXPECT_EQ(t, completion_done(&pending.done), c.completed);
		KEXPECT_EQ(t, p->migration_pending == nullptr, c.detached || !c.record);
		if (c.record)
			KEXPECT_EQ(t, pending.stop_pending, 0u);
		/* Only a task that was not on an allowed CPU gets a new one. */
		KEXPECT_EQ(t, p->wake_cpu, c.record ? -1 : cpu);

		p->migration_pending = nullptr;
		p->migration_disabled = 0;
		discard(&th);
	}
}

/* The push stopper sets the push-pending bit again for a task that is
 * pinned and clears it otherwise; it always frees the run queue's push
 * slot and drops the task reference it was given. */
void the_push_stopper_notes_a_pinned_task(ktest *t)
{
	on_thread([t] {
		struct task_struct *p = current;
		struct rq *rq = this_rq();
		int usage = refcount_read(&p->usage);

		static const bool pinned_cases[] = {true, false};
		for (bool pinned : pinned_cases) {
			if (pinned)
				migrate_disable();
			p->migration_flags = pinned ? 0 : MDF_PUSH;
			WRITE_ONCE(rq->push_busy, 1);
			get_task_struct(p);
			KEXPECT_EQ(t, as_stopper(push_cpu_stop, p), 0);
			KEXPECT_EQ(t, (p->migration_flags & MDF_PUSH) != 0, pinned);
			KEXPECT_EQ(t, READ_ONCE(rq->push_busy), 0u);
			KEXPECT_EQ(t, refcount_read(&p->usage), usage);
			if (pinned) {
				p->migration_flags = 0;
				migrate_enable();
			}
		}
	});
}

/* migrate_enable of a task that was switched out while pinned: it retries
 * a push refused meanwhile (which waits for a later migrate_enable while no
 * stopper takes work), and releases the waiters of a record that no
 * stopper carries, since the task is on an allowed CPU. */
void migrate_enable_pushes_and_releases_waiters(ktest *t)
{
	on_thread([t] {
		struct task_struct *p = current;
		struct rq *rq = this_rq();
		struct set_affinity_pending pending;
		struct thread other;
		bool stoppers = stop_one_cpu(task_cpu(p), stop_nothing, nullptr) != -ENOENT;

		migrate_disable();
		KASSERT_TRUE(t, run(&other, "ktest-aff", nothing, nullptr));
		reap(&other);
		KEXPECT_TRUE(t, p->cpus_ptr != &p->cpus_mask);

		init_pending(&pending, p, static_cast<int>(task_cpu(p)), false);
		p->migration_pending = &pending;
		p->migration_flags |= MDF_PUSH;
		migrate_enable();

		KEXPECT_TRUE(t, completion_done(&pending.done));
		KEXPECT_TRUE(t, p->migration_pending == nullptr);
		/* The push stopper outranks this task: it has run by now. */
		run_until([rq] { return !READ_ONCE(rq->push_busy); });
		KEXPECT_EQ(t, (p->migration_flags & MDF_PUSH) != 0, !stoppers);
		KEXPECT_TRUE(t, p->cpus_ptr == &p->cpus_mask);
		p->migration_flags = 0;
	});
}

/* The system calls, with the mask in user memory of an adopted address
 * space: the buffer-length rules of get, a short buffer for set, and a
 * buffer the caller cannot reach. */
void the_system_calls_check_the_user_buffer(ktest *t)
{
	constexpr unsigned long BASE = 0x00400000;
	struct mm_struct *mm = fault_fixture::create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, fault_fixture::add_anon(mm, BASE, BASE + PAGE_SIZE));

	on_thread([t, mm] {
		fault_fixture::adopt_mm(mm);
		auto *ubuf = static_cast<unsigned long __user *>(fault_fixture::user_addr(BASE));
		const unsigned long all = cpumask_bits(cpu_active_mask)[0];
		unsigned long word = ~0ul, back[2] = {~0ul, ~0ul};

		static const struct {
			unsigned int len;
			long want;
		} get_cases[] = {
			{0, -EINVAL}, /* covers no CPU id */
			{2, -EINVAL}, /* covers both, but not a multiple of 4 */
			{6, -EINVAL},
			{4, 4},
			{8, 4}, /* a longer buffer gets one mask */
		};
		for (const auto &c : get_cases) {
			KEXPECT_EQ(t, copy_to_user(ubuf, back, sizeof(back)), 0ul);
			KEXPECT_EQ(t, sys_sched_getaffinity(0, c.len, ubuf), c.want);
			KEXPECT_EQ(t, copy_from_user(back, ubuf, sizeof(back)), 0ul);
			if (c.want > 0)
				KEXPECT_EQ(t, back[0], all);
			else
				KEXPECT_EQ(t, back[0], ~0ul);
			/* Nothing past one mask is written. */
			KEXPECT_EQ(t, back[1], ~0ul);
			back[0] = back[1] = ~0ul;
		}

		/* Set reads one mask of whole words; a shorter buffer leaves the
		 * rest clear: with the words stored most significant byte first,
		 * 2 bytes of ones name only CPUs 16 to 31, none of them usable. */
		static const struct {
			unsigned long words[2];
			unsigned int len;
			long want;
		} set_cases[] = {
			{{1, ~0ul}, 4, 0},
			{{1, ~0ul}, 8, 0},
			{{~0ul, ~0ul}, 2, -EINVAL},
			{{0, ~0ul}, 4, -EINVAL},
		};
		for (const auto &c : set_cases) {
			KEXPECT_EQ(t, copy_to_user(ubuf, c.words, sizeof(c.words)), 0ul);
			KEXPECT_EQ(t, sys_sched_setaffinity(0, c.len, ubuf), c.want);
			KEXPECT_TRUE(t, cpumask_equal(&current->cpus_mask, cpumask_of(0)));
		}

		/* A kernel address is no user buffer. */
		unsigned long __user *kernel_word = (__force unsigned long __user *)&word;
		KEXPECT_EQ(t, sys_sched_setaffinity(0, 4, kernel_word), static_cast<long>(-EFAULT));
		KEXPECT_EQ(t, sys_sched_getaffinity(0, 4, kernel_word), static_cast<long>(-EFAULT));
		KEXPECT_EQ(t, sys_sched_getaffinity(0x3ffffff0, 4, ubuf), static_cast<long>(-ESRCH));

		release_user_cpus_ptr(current);
		fault_fixture::release_mm(mm);
	});
	fault_fixture::destroy_mm(mm);
}

const ktest_case cases[] = {
	KTEST_CASE(the_same_mask_changes_nothing),
	KTEST_CASE(a_mask_without_a_usable_cpu_is_refused),
	KTEST_CASE(a_queued_task_takes_a_narrower_mask),
	KTEST_CASE(fork_copies_the_user_mask),
	KTEST_CASE(cpusets_may_take_tasks_and_shrink),
	KTEST_CASE(the_user_space_calls_on_the_caller),
	KTEST_CASE(a_pinned_task_keeps_its_cpu_across_a_switch),
	KTEST_CASE(the_migration_stopper_completes_or_leaves_the_record),
	KTEST_CASE(the_push_stopper_notes_a_pinned_task),
	KTEST_CASE(migrate_enable_pushes_and_releases_waiters),
	KTEST_CASE(the_system_calls_check_the_user_buffer),
	{},
};

} // namespace

KTEST_SUITE(sched_affinity, KTEST_LATE, cases);
