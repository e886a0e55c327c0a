/*
 * CPU stoppers and stop_machine on the one online CPU: work run by
 * "migration/0" with preemption disabled, the lock-step state machine run
 * through it with interrupts off, refused work for a stopper that takes
 * none (parked, or never started), the leaked-preemption warning and the
 * stopper's line in task dumps.
 */
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/stop_machine.h>
#include <vorix/string.h>

namespace {

constinit unsigned int calls;
constinit bool irqs_were_off;
constinit int count_in_call;
constinit struct task_struct *ran_in;

int count_call(void *arg)
{
	calls++;
	irqs_were_off = irqs_disabled();
	count_in_call = preempt_count();
	ran_in = current;
	return static_cast<int>(reinterpret_cast<unsigned long>(arg));
}

void reset(void)
{
	calls = 0;
	irqs_were_off = false;
	count_in_call = 0;
	ran_in = nullptr;
}

bool is_stopper(struct task_struct *tsk)
{
	return tsk && strcmp(tsk->comm, "migration/0") == 0 && (tsk->flags & PF_KTHREAD);
}

void stop_machine_runs_its_function_with_interrupts_off(ktest *t)
{
	reset();
	KEXPECT_EQ(t, stop_machine(count_call, reinterpret_cast<void *>(7), nullptr), 7);
	KEXPECT_EQ(t, calls, 1u);
	KEXPECT_TRUE(t, irqs_were_off);
	KEXPECT_FALSE(t, irqs_disabled());
	/* Through the stopper: this task slept meanwhile. */
	KEXPECT_TRUE(t, is_stopper(ran_in));
	KEXPECT_TRUE(t, count_in_call != 0);
}

void stop_one_cpu_runs_in_the_stopper_without_preemption(ktest *t)
{
	reset();
	KEXPECT_EQ(t, stop_one_cpu(smp_processor_id(), count_call, reinterpret_cast<void *>(-5)), -5);
	KEXPECT_EQ(t, calls, 1u);
	KEXPECT_TRUE(t, is_stopper(ran_in));
	KEXPECT_EQ(t, count_in_call & PREEMPT_MASK, 1);
	KEXPECT_FALSE(t, irqs_were_off);
	/* The stop class shows as first-in-first-out at the top priority. */
	KEXPECT_EQ(t, ran_in->policy, static_cast<unsigned int>(SCHED_FIFO));
	KEXPECT_EQ(t, ran_in->rt_priority, static_cast<unsigned int>(MAX_RT_PRIO - 1));
	KEXPECT_EQ(t, ran_in->nr_cpus_allowed, 1);
}

int nothing(void *)
{
	return 0;
}

void work_queued_without_waiting_runs_in_order(ktest *t)
{
	reset();
	struct cpu_stop_work work;

	/* With preemption off the stopper can only run once both are in its
	 * queue; the waited-for second one runs after the first. */
	preempt_disable();
	KEXPECT_TRUE(t, stop_one_cpu_nowait(smp_processor_id(), count_call, nullptr, &work));
	KEXPECT_EQ(t, calls, 0u);
	preempt_enable();
	KEXPECT_EQ(t, stop_one_cpu(smp_processor_id(), nothing, nullptr), 0);
	KEXPECT_EQ(t, calls, 1u);
	KEXPECT_TRUE(t, is_stopper(ran_in));
}

int leak_one(void *)
{
	preempt_count_inc();
	return 0;
}

int repair_one(void *)
{
	preempt_count_dec();
	return 0;
}

void a_leaked_preemption_count_is_reported(ktest *t)
{
	struct cpu_stop_work leak, repair;
	u64 mark = ktest_log_mark();

	/* The second work gives the first one's count back, so the stopper
	 * goes on balanced after the report. */
	preempt_disable();
	KEXPECT_TRUE(t, stop_one_cpu_nowait(smp_processor_id(), leak_one, nullptr, &leak));
	KEXPECT_TRUE(t, stop_one_cpu_nowait(smp_processor_id(), repair_one, nullptr, &repair));
	preempt_enable();
	KEXPECT_EQ(t, stop_one_cpu(smp_processor_id(), nothing, nullptr), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "leaked preempt count"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "cpu_stop: leak_one"), 1);
}

int print_own_info(void *)
{
	print_stop_info(KERN_INFO, current);
	return 0;
}

void the_stopper_names_its_work_in_dumps(ktest *t)
{
	u64 mark = ktest_log_mark();

	KEXPECT_EQ(t, stop_one_cpu(smp_processor_id(), print_own_info, nullptr), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Stopper: print_own_info"), 1);
	/* Any other task prints nothing. */
	mark = ktest_log_mark();
	print_stop_info(KERN_INFO, current);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Stopper:"), 0);
}

void a_parked_stopper_refuses_work(ktest *t)
{
	int cpu = static_cast<int>(smp_processor_id());

	reset();
	stop_machine_park(cpu);
	KEXPECT_EQ(t, stop_one_cpu(static_cast<unsigned int>(cpu), count_call, nullptr), -ENOENT);
	struct cpu_stop_work work;
	KEXPECT_FALSE(t, stop_one_cpu_nowait(static_cast<unsigned int>(cpu), count_call, nullptr, &work));
	KEXPECT_EQ(t, stop_machine(count_call, nullptr, nullptr), -ENOENT);
	stop_machine_unpark(cpu);
	KEXPECT_EQ(t, calls, 0u);
	KEXPECT_EQ(t, stop_one_cpu(static_cast<unsigned int>(cpu), count_call, reinterpret_cast<void *>(3)), 3);
	KEXPECT_EQ(t, calls, 1u);
}

void a_stopper_that_takes_no_work_refuses_it(ktest *t)
{
	KTEST_SKIP_UNLESS(t, !cpu_online(1), "CPU 1 is online and its stopper takes work");
	calls = 0;
	KEXPECT_EQ(t, stop_one_cpu(1, count_call, nullptr), -ENOENT);
	struct cpu_stop_work work;
	KEXPECT_FALSE(t, stop_one_cpu_nowait(1, count_call, nullptr, &work));
	KEXPECT_EQ(t, stop_two_cpus(0, 1, count_call, nullptr), -ENOENT);
	KEXPECT_EQ(t, calls, 0u);
}

const ktest_case cases[] = {
	KTEST_CASE(stop_machine_runs_its_function_with_interrupts_off),
	KTEST_CASE(stop_one_cpu_runs_in_the_stopper_without_preemption),
	KTEST_CASE(work_queued_without_waiting_runs_in_order),
	KTEST_CASE(a_leaked_preemption_count_is_reported),
	KTEST_CASE(the_stopper_names_its_work_in_dumps),
	KTEST_CASE(a_parked_stopper_refuses_work),
	KTEST_CASE(a_stopper_that_takes_no_work_refuses_it),
	{},
};

} // namespace

KTEST_SUITE(stop_machine, KTEST_LATE, cases);
