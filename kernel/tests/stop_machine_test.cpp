/*
 * CPU stoppers and stop_machine on the one online CPU: the start-up form,
 * refused work for a stopper that takes none, and the lock-step state
 * machine run by a single CPU.
 */
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/smp.h>
#include <vorix/stop_machine.h>

namespace {

constinit unsigned int calls;
constinit bool irqs_were_off;

int count_call(void *arg)
{
	calls++;
	irqs_were_off = irqs_disabled();
	return static_cast<int>(reinterpret_cast<unsigned long>(arg));
}

void stop_machine_runs_its_function_with_interrupts_off(ktest *t)
{
	calls = 0;
	irqs_were_off = false;
	KEXPECT_EQ(t, stop_machine(count_call, reinterpret_cast<void *>(7), nullptr), 7);
	KEXPECT_EQ(t, calls, 1u);
	KEXPECT_TRUE(t, irqs_were_off);
	KEXPECT_FALSE(t, irqs_disabled());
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
	KTEST_CASE(a_stopper_that_takes_no_work_refuses_it),
	{},
};

} // namespace

KTEST_SUITE(stop_machine, KTEST_LATE, cases);
