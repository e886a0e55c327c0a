/* CPU hot-plug state registration on the boot CPU: fixed and dynamic
 * slots, the immediate start-up call and its failure, removal, and
 * multi-instance states. */
#include <vorix/cpuhotplug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/string.h>

namespace {

/* What the callbacks saw: a log of "u<cpu>" / "d<cpu>" / "U<id>" / "D<id>". */
char calls[64];
unsigned ncalls;
int startup_result;

void calls_reset()
{
	ncalls = 0;
	calls[0] = '\0';
	startup_result = 0;
}

void record(char what, char who)
{
	if (ncalls + 2 < sizeof(calls)) {
		calls[ncalls++] = what;
		calls[ncalls++] = who;
		calls[ncalls] = '\0';
	}
}

int test_startup(unsigned int cpu)
{
	record('u', static_cast<char>('0' + cpu));
	return startup_result;
}

int test_teardown(unsigned int cpu)
{
	record('d', static_cast<char>('0' + cpu));
	return 0;
}

struct test_instance {
	struct hlist_node node;
	char id;
};

int inst_startup(unsigned int, struct hlist_node *node)
{
	record('U', container_of(node, test_instance, node)->id);
	return startup_result;
}

int inst_teardown(unsigned int, struct hlist_node *node)
{
	record('D', container_of(node, test_instance, node)->id);
	return 0;
}

/* A fixed state no subsystem of this system registers. */
constexpr cpuhp_state FREE_FIXED = CPUHP_AP_PERF_S390_CF_ONLINE;

void setup_invokes_startup_on_the_boot_cpu(ktest *t)
{
	calls_reset();
	KASSERT_EQ(t, cpuhp_setup_state(FREE_FIXED, "test:online", test_startup, test_teardown), 0);
	KEXPECT_STREQ(t, calls, "u0");
	cpuhp_remove_state(FREE_FIXED);
	KEXPECT_STREQ(t, calls, "u0d0");
}

/* The boot CPU started once and stands at "online": a state registered at
 * either end of the walk runs its start-up there at once. */
void boot_cpu_has_passed_every_state(ktest *t)
{
	KEXPECT_TRUE(t, cpumask_test_cpu(smp_processor_id(), &cpus_booted_once_mask));

	static const cpuhp_state states[] = {CPUHP_BP_PREPARE_DYN, FREE_FIXED, CPUHP_AP_ONLINE_DYN};
	for (cpuhp_state state : states) {
		calls_reset();
		int ret = cpuhp_setup_state(state, "test:walk", test_startup, nullptr);
		if (ret < 0) {
			ktest_fail(t, __FILE__, __LINE__, "state %d: %d", state, ret);
			continue;
		}
		if (strcmp(calls, "u0") != 0)
			ktest_fail(t, __FILE__, __LINE__, "state %d: calls \"%s\"", state, calls);
		cpuhp_remove_state(ret > 0 ? static_cast<cpuhp_state>(ret) : state);
	}
}

void nocalls_forms_call_nothing(ktest *t)
{
	calls_reset();
	KASSERT_EQ(t, cpuhp_setup_state_nocalls(FREE_FIXED, "test:online", test_startup, test_teardown), 0);
	cpuhp_remove_state_nocalls(FREE_FIXED);
	KEXPECT_STREQ(t, calls, "");
}

void taken_fixed_slot_is_busy(ktest *t)
{
	calls_reset();
	/* A built-in step has its name from the start. */
	KEXPECT_EQ(t, cpuhp_setup_state(CPUHP_AP_WORKQUEUE_ONLINE, "test:wq", test_startup, nullptr), -EBUSY);
	KASSERT_EQ(t, cpuhp_setup_state(FREE_FIXED, "test:a", test_startup, nullptr), 0);
	KEXPECT_EQ(t, cpuhp_setup_state(FREE_FIXED, "test:b", test_startup, nullptr), -EBUSY);
	cpuhp_remove_state_nocalls(FREE_FIXED);
	KEXPECT_STREQ(t, calls, "u0");
}

void invalid_requests_are_refused(ktest *t)
{
	static const struct {
		cpuhp_state state;
		const char *name;
	} cases[] = {
		{CPUHP_OFFLINE, "test"},
		{CPUHP_ONLINE, "test"},
		{static_cast<cpuhp_state>(CPUHP_ONLINE + 1), "test"},
		{CPUHP_INVALID, "test"},
		{FREE_FIXED, nullptr},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, cpuhp_setup_state_nocalls(c.state, c.name, test_startup, nullptr), -EINVAL);
}

void failing_startup_leaves_the_slot_free(ktest *t)
{
	calls_reset();
	startup_result = -EIO;
	KEXPECT_EQ(t, cpuhp_setup_state(FREE_FIXED, "test:fail", test_startup, test_teardown), -EIO);
	/* Nothing before the boot CPU to undo. */
	KEXPECT_STREQ(t, calls, "u0");
	startup_result = 0;
	KEXPECT_EQ(t, cpuhp_setup_state_nocalls(FREE_FIXED, "test:again", test_startup, nullptr), 0);
	cpuhp_remove_state_nocalls(FREE_FIXED);
}

/* Takes every free slot of a dynamic range, checks the answer when none is
 * left, then gives them all back. */
void dynamic_range_fills_then_reports_no_space(ktest *t, cpuhp_state dyn, int first, int last)
{
	int got[32];
	int n = 0;

	calls_reset();
	u64 mark = ktest_log_mark();
	for (;;) {
		int ret = cpuhp_setup_state_nocalls(dyn, "test:dyn", test_startup, nullptr);
		if (ret < 0) {
			KEXPECT_EQ(t, ret, -ENOSPC);
			break;
		}
		KEXPECT_GE(t, ret, first);
		KEXPECT_LE(t, ret, last);
		if (n > 0)
			KEXPECT_GT(t, ret, got[n - 1]);
		if (n == static_cast<int>(ARRAY_SIZE(got)))
			break;
		got[n++] = ret;
	}
	KEXPECT_EQ(t, ktest_logged_since(mark, "No more dynamic states available for CPU hotplug"), 1);
	/* The last slot given out is the range's end. */
	KASSERT_TRUE(t, n > 0);
	KEXPECT_EQ(t, got[n - 1], last);
	for (int i = 0; i < n; i++)
		cpuhp_remove_state_nocalls(static_cast<cpuhp_state>(got[i]));

	/* Freed slots are handed out again, lowest first. */
	int again = cpuhp_setup_state_nocalls(dyn, "test:dyn", test_startup, nullptr);
	KEXPECT_EQ(t, again, got[0]);
	if (again > 0)
		cpuhp_remove_state_nocalls(static_cast<cpuhp_state>(again));
	KEXPECT_STREQ(t, calls, "");
}

void online_dynamic_slots_run_out_with_enospc(ktest *t)
{
	dynamic_range_fills_then_reports_no_space(t, CPUHP_AP_ONLINE_DYN, CPUHP_AP_ONLINE_DYN,
						  CPUHP_AP_ONLINE_DYN_END);
}

void prepare_dynamic_slots_run_out_with_enospc(ktest *t)
{
	dynamic_range_fills_then_reports_no_space(t, CPUHP_BP_PREPARE_DYN, CPUHP_BP_PREPARE_DYN,
						  CPUHP_BP_PREPARE_DYN_END);
}

void multi_instance_callbacks_run_per_instance(ktest *t)
{
	test_instance a = {.node = {}, .id = 'a'}, b = {.node = {}, .id = 'b'};

	calls_reset();
	int state = cpuhp_setup_state_multi(CPUHP_AP_ONLINE_DYN, "test:multi", inst_startup, inst_teardown);
	KASSERT_TRUE(t, state > 0);
	auto st = static_cast<cpuhp_state>(state);
	/* Registering the state itself runs nothing. */
	KEXPECT_STREQ(t, calls, "");

	KEXPECT_EQ(t, cpuhp_state_add_instance(st, &a.node), 0);
	KEXPECT_EQ(t, cpuhp_state_add_instance_nocalls(st, &b.node), 0);
	KEXPECT_STREQ(t, calls, "Ua");

	startup_result = -ENOMEM;
	test_instance c = {.node = {}, .id = 'c'};
	KEXPECT_EQ(t, cpuhp_state_add_instance(st, &c.node), -ENOMEM);
	startup_result = 0;

	KEXPECT_EQ(t, cpuhp_state_remove_instance(st, &a.node), 0);
	KEXPECT_EQ(t, cpuhp_state_remove_instance_nocalls(st, &b.node), 0);
	KEXPECT_STREQ(t, calls, "UaUcDa");

	/* A single-instance state takes no instances. */
	KEXPECT_EQ(t, cpuhp_state_add_instance(CPUHP_AP_WORKQUEUE_ONLINE, &a.node), -EINVAL);

	cpuhp_remove_multi_state(st);
}

/* Online states run in the CPU's own hot-plug thread, preparation states
 * in the caller. */
struct task_struct *ran_in;

int where_startup(unsigned int)
{
	ran_in = current;
	return 0;
}

void online_callbacks_run_in_the_hotplug_thread(ktest *t)
{
	struct task_struct *thread = cpuhp_test_thread(0);
	char name[TASK_COMM_LEN + 8];

	KASSERT_TRUE(t, thread != nullptr);
	get_kthread_comm(name, sizeof(name), thread);
	KEXPECT_STREQ(t, name, "cpuhp/0");
	KEXPECT_EQ(t, cpuhp_test_cpu_state(0), CPUHP_ONLINE);

	static const struct {
		cpuhp_state dyn;
		bool in_thread;
	} cases[] = {
		{CPUHP_AP_ONLINE_DYN, true},
		{CPUHP_BP_PREPARE_DYN, false},
	};
	for (const auto &c : cases) {
		ran_in = nullptr;
		int state = cpuhp_setup_state(c.dyn, "test:where", where_startup, nullptr);
		KASSERT_TRUE(t, state > 0);
		KEXPECT_EQ(t, ran_in, c.in_thread ? thread : current);
		cpuhp_remove_state_nocalls(static_cast<cpuhp_state>(state));
	}
}

void bringing_up_cpus(ktest *t)
{
	/* The boot CPU is up: nothing to do, no callback. */
	calls_reset();
	KEXPECT_EQ(t, cpu_up(0, CPUHP_ONLINE), 0);
	KEXPECT_STREQ(t, calls, "");
	/* A CPU that is not possible. */
	if (cpu_possible(1)) {
		ktest_skip(t, "a second CPU is possible in this configuration");
		return;
	}
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, cpu_up(1, CPUHP_ONLINE), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "can't online cpu 1 because it is not configured as may-hotadd at boot time"), 1);
	KEXPECT_EQ(t, add_cpu(1), -EINVAL);
	KEXPECT_EQ(t, bringup_hibernate_cpu(0), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(online_callbacks_run_in_the_hotplug_thread),
	KTEST_CASE(bringing_up_cpus),
	KTEST_CASE(setup_invokes_startup_on_the_boot_cpu),
	KTEST_CASE(boot_cpu_has_passed_every_state),
	KTEST_CASE(nocalls_forms_call_nothing),
	KTEST_CASE(taken_fixed_slot_is_busy),
	KTEST_CASE(invalid_requests_are_refused),
	KTEST_CASE(failing_startup_leaves_the_slot_free),
	KTEST_CASE(online_dynamic_slots_run_out_with_enospc),
	KTEST_CASE(prepare_dynamic_slots_run_out_with_enospc),
	KTEST_CASE(multi_instance_callbacks_run_per_instance),
	{},
};

} // namespace

KTEST_SUITE(cpuhp, KTEST_LATE, cases);
