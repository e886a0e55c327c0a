/*
 * Processor masks, the marking of the boot processor, and the CPU hot-plug
 * states: the step table and the registration of callbacks.
 *
 * Only the boot CPU runs, and it is in service (CPUHP_ONLINE) from start-up,
 * so it has passed every state; any other CPU has passed none. Until CPUs
 * are brought up by walking the table, registration calls the boot CPU's
 * callbacks directly, which is what the walk itself does for a CPU that
 * has no hot-plug thread yet.
 */
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/cpuhotplug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/mutex.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/smpboot.h>
#include <vorix/smp.h>

extern "C" {

/* Filled by boot_cpu_init and the architecture's SMP set-up. */
constinit struct cpumask __cpu_possible_mask = {};
constinit struct cpumask __cpu_present_mask = {};
constinit struct cpumask __cpu_online_mask = {};
constinit struct cpumask __cpu_active_mask = {};
constinit unsigned int __boot_cpu_id;
/* CPUs that have started at least once; written by the CPU itself. */
constinit struct cpumask cpus_booted_once_mask = {};

} // extern "C"

extern "C" void __init boot_cpu_init(void)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

namespace {

/* The hand-shake between the controlling CPU and a starting one; the boot
 * CPU needs none and is recorded as online. */
enum cpuhp_sync_state : int {
	SYNC_STATE_DEAD,
	SYNC_STATE_KICKED,
	SYNC_STATE_SHOULD_DIE,
	SYNC_STATE_ALIVE,
	SYNC_STATE_SHOULD_ONLINE,
	SYNC_STATE_ONLINE,
};

} // namespace

/*
 * Where one CPU stands in the walk. Written by the walk for that CPU
 * (under cpu_add_remove_lock once CPUs are brought up), and by
 * boot_cpu_hotplug_init before anything else reads it.
 */
struct cpuhp_cpu_state {
	enum cpuhp_state state;	 /* the state reached */
	enum cpuhp_state target; /* the state to reach */
	enum cpuhp_state fail;	 /* the next call at this state fails once */
	atomic_t ap_sync_state;
};

/* The name is the state enumeration's too, which this file therefore
 * always spells "enum cpuhp_state". */
DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state) = {
	.state = CPUHP_OFFLINE,
	.target = CPUHP_OFFLINE,
	.fail = CPUHP_INVALID,
	.ap_sync_state = ATOMIC_INIT(SYNC_STATE_DEAD),
};

extern "C" void __init boot_cpu_hotplug_init(void)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	cpumask_set_cpu(static_cast<unsigned int>(smp_processor_id()), &cpus_booted_once_mask);
	atomic_set(&st->ap_sync_state, SYNC_STATE_ONLINE);
	st->state = CPUHP_ONLINE;
	st->target = CPUHP_ONLINE;
}

namespace {

struct cpuhp_step {
	const char *name;
	union {
		cpuhp_single_cb_t single;
		cpuhp_multi_cb_t multi;
	} startup;
	union {
		cpuhp_single_cb_t single;
		cpuhp_multi_cb_t multi;
	} teardown;
	struct hlist_head list; /* instances of a multi-instance state */
	bool cant_stop;
	bool multi_instance;
};

constexpr int CPUHP_NR_STATES = CPUHP_ONLINE + 1;

/*
 * The built-in steps. The other subsystems' bring-up callbacks (scheduler,
 * RCU, timers, cross-CPU calls, work queues) join their rows when a second
 * CPU can be brought up; the boot CPU is set up by their start-up code.
 */
struct cpuhp_step_table {
	cpuhp_step step[CPUHP_NR_STATES];

	cpuhp_step &operator[](int state) { return step[state]; }
	const cpuhp_step &operator[](int state) const { return step[state]; }
};

consteval cpuhp_step_table cpuhp_builtin_steps()
{
	cpuhp_step_table t{};

	t.step[CPUHP_OFFLINE] = {.name = "offline"};
	t.step[CPUHP_CREATE_THREADS] = {.name = "threads:prepare",
					.startup = {.single = smpboot_create_threads},
					.cant_stop = true};
	t.step[CPUHP_PERF_PREPARE] = {.name = "perf:prepare"};
	t.step[CPUHP_RANDOM_PREPARE] = {.name = "random:prepare"};
	t.step[CPUHP_WORKQUEUE_PREP] = {.name = "workqueue:prepare"};
	t.step[CPUHP_HRTIMERS_PREPARE] = {.name = "hrtimers:prepare"};
	t.step[CPUHP_SMPCFD_PREPARE] = {.name = "smpcfd:prepare"};
	t.step[CPUHP_RELAY_PREPARE] = {.name = "relay:prepare"};
	t.step[CPUHP_SLAB_PREPARE] = {.name = "slab:prepare"};
	t.step[CPUHP_RCUTREE_PREP] = {.name = "RCU/tree:prepare"};
	t.step[CPUHP_TIMERS_PREPARE] = {.name = "timers:prepare"};
	t.step[CPUHP_BRINGUP_CPU] = {.name = "cpu:bringup", .cant_stop = true};
	t.step[CPUHP_AP_IDLE_DEAD] = {.name = "idle:dead"};
	t.step[CPUHP_AP_OFFLINE] = {.name = "ap:offline", .cant_stop = true};
	t.step[CPUHP_AP_SCHED_STARTING] = {.name = "sched:starting"};
	t.step[CPUHP_AP_RCUTREE_DYING] = {.name = "RCU/tree:dying"};
	t.step[CPUHP_AP_SMPCFD_DYING] = {.name = "smpcfd:dying"};
	t.step[CPUHP_AP_HRTIMERS_DYING] = {.name = "hrtimers:dying"};
	t.step[CPUHP_AP_ONLINE] = {.name = "ap:online"};
	t.step[CPUHP_TEARDOWN_CPU] = {.name = "cpu:teardown", .cant_stop = true};
	t.step[CPUHP_AP_SCHED_WAIT_EMPTY] = {.name = "sched:waitempty"};
	t.step[CPUHP_AP_SMPBOOT_THREADS] = {.name = "smpboot/threads:online",
					    .startup = {.single = smpboot_unpark_threads},
					    .teardown = {.single = smpboot_park_threads}};
	t.step[CPUHP_AP_IRQ_AFFINITY_ONLINE] = {.name = "irq/affinity:online"};
	t.step[CPUHP_AP_PERF_ONLINE] = {.name = "perf:online"};
	t.step[CPUHP_AP_WATCHDOG_ONLINE] = {.name = "lockup_detector:online"};
	t.step[CPUHP_AP_WORKQUEUE_ONLINE] = {.name = "workqueue:online"};
	t.step[CPUHP_AP_RANDOM_ONLINE] = {.name = "random:online"};
	t.step[CPUHP_AP_RCUTREE_ONLINE] = {.name = "RCU/tree:online"};
	t.step[CPUHP_AP_ACTIVE] = {.name = "sched:active"};
	t.step[CPUHP_ONLINE] = {.name = "online"};
	return t;
}

constinit cpuhp_step_table cpuhp_hp_states = cpuhp_builtin_steps();

/* Serialises changes of the step table and of the instance lists. */
DEFINE_MUTEX(cpuhp_state_mutex);

/* Whether a CPU has walked past a state: the boot CPU, in service from
 * start-up, has passed them all; a CPU not yet brought up has passed none. */
bool cpuhp_cpu_reached(unsigned int cpu, enum cpuhp_state state)
{
	return per_cpu(cpuhp_state, cpu).state >= state;
}

bool cpuhp_is_ap_state(enum cpuhp_state state)
{
	return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU;
}

/* One callback of one step for one CPU (and one instance of a
 * multi-instance step). An empty direction is not an error. */
int cpuhp_issue_call(unsigned int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node)
{
	cpuhp_step *sp = &cpuhp_hp_states[state];
	int ret;

	if (bringup ? !sp->startup.single : !sp->teardown.single)
		return 0;
	if (cpuhp_is_ap_state(state) && !cpu_online(cpu))
		return 0;
	/*
	 * CALL SITE: a CPU with a hot-plug thread runs its own online steps
	 * (cpuhp_kick_ap with a single call); the boot CPU has none, so the
	 * callback runs here, as it does for every controlling-CPU step.
	 */
	if (sp->multi_instance)
		ret = bringup ? sp->startup.multi(cpu, node) : sp->teardown.multi(cpu, node);
	else
		ret = bringup ? sp->startup.single(cpu) : sp->teardown.single(cpu);
	/* Teardown only undoes a failed start-up here: it must not fail. */
	BUG_ON(ret && !bringup);
	return ret;
}

/* Undoes a start-up on the present CPUs before `failed` that had passed
 * the state. */
void cpuhp_rollback_install(unsigned int failed, enum cpuhp_state state, struct hlist_node *node)
{
	int cpu;

	for_each_present_cpu(cpu) {
		if (static_cast<unsigned int>(cpu) >= failed)
			break;
		if (cpuhp_cpu_reached(cpu, state))
			cpuhp_issue_call(cpu, state, false, node);
	}
}

/* Picks the slot: the first free one of a dynamic range, or the fixed one
 * if nobody has it. */
int cpuhp_reserve_state(enum cpuhp_state state)
{
	int first, last;

	switch (state) {
	case CPUHP_AP_ONLINE_DYN:
		first = CPUHP_AP_ONLINE_DYN;
		last = CPUHP_AP_ONLINE_DYN_END;
		break;
	case CPUHP_BP_PREPARE_DYN:
		first = CPUHP_BP_PREPARE_DYN;
		last = CPUHP_BP_PREPARE_DYN_END;
		break;
	default:
		return cpuhp_hp_states[state].name ? -EBUSY : state;
	}
	for (int i = first; i <= last; i++) {
		if (!cpuhp_hp_states[i].name)
			return i;
	}
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

void cpuhp_clear_step(enum cpuhp_state state)
{
	cpuhp_step *sp = &cpuhp_hp_states[state];

	sp->name = nullptr;
	sp->startup.single = nullptr;
	sp->teardown.single = nullptr;
	sp->multi_instance = false;
	INIT_HLIST_HEAD(&sp->list);
}

bool cpuhp_state_valid(enum cpuhp_state state)
{
	return state > CPUHP_OFFLINE && state < CPUHP_ONLINE;
}

} // namespace

extern "C" int __cpuhp_setup_state_cpuslocked(enum cpuhp_state state, const char *name, bool invoke,
					      int (*startup)(unsigned int cpu),
					      int (*teardown)(unsigned int cpu), bool multi_instance)
{
	int cpu, ret = 0;
	bool dynstate;

	if (!cpuhp_state_valid(state) || !name)
		return -EINVAL;

	mutex_guard guard(&cpuhp_state_mutex);

	ret = cpuhp_reserve_state(state);
	if (ret < 0)
		return ret;
	dynstate = state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN;
	state = static_cast<enum cpuhp_state>(ret);

	cpuhp_step *sp = &cpuhp_hp_states[state];
	sp->name = name;
	sp->startup.single = startup;
	sp->teardown.single = teardown;
	sp->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&sp->list);

	/* A multi-instance state has nothing to run until an instance comes. */
	if (invoke && startup && !multi_instance) {
		for_each_present_cpu(cpu) {
			if (!cpuhp_cpu_reached(cpu, state))
				continue;
			ret = cpuhp_issue_call(cpu, state, true, nullptr);
			if (ret) {
				if (teardown)
					cpuhp_rollback_install(cpu, state, nullptr);
				cpuhp_clear_step(state);
				return ret;
			}
		}
	}
	return dynstate ? static_cast<int>(state) : 0;
}

extern "C" int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
				   int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
				   bool multi_instance)
{
	/* CALL SITE: cpus_read_lock()/cpus_read_unlock() around this once CPUs
	 * can come and go; with one CPU the read lock has nothing to hold off. */
	return __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
}

extern "C" void __cpuhp_remove_state_cpuslocked(enum cpuhp_state state, bool invoke)
{
	int cpu;

	BUG_ON(!cpuhp_state_valid(state));

	mutex_guard guard(&cpuhp_state_mutex);
	cpuhp_step *sp = &cpuhp_hp_states[state];

	if (sp->multi_instance) {
		if (!hlist_empty(&sp->list))
			WARN(1, "Error: Removing state %d which has instances left.\n", state);
	} else if (invoke && sp->teardown.single) {
		for_each_present_cpu(cpu) {
			if (cpuhp_cpu_reached(cpu, state))
				cpuhp_issue_call(cpu, state, false, nullptr);
		}
	}
	cpuhp_clear_step(state);
}

extern "C" void __cpuhp_remove_state(enum cpuhp_state state, bool invoke)
{
	__cpuhp_remove_state_cpuslocked(state, invoke);
}

extern "C" int __cpuhp_state_add_instance_cpuslocked(enum cpuhp_state state, struct hlist_node *node,
						     bool invoke)
{
	int cpu, ret;

	if (!cpuhp_state_valid(state))
		return -EINVAL;

	mutex_guard guard(&cpuhp_state_mutex);
	cpuhp_step *sp = &cpuhp_hp_states[state];

	if (!sp->multi_instance)
		return -EINVAL;

	if (invoke && sp->startup.multi) {
		for_each_present_cpu(cpu) {
			if (!cpuhp_cpu_reached(cpu, state))
				continue;
			ret = cpuhp_issue_call(cpu, state, true, node);
			if (ret) {
				if (sp->teardown.multi)
					cpuhp_rollback_install(cpu, state, node);
				return ret;
			}
		}
	}
	hlist_add_head(node, &sp->list);
	return 0;
}

extern "C" int __cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	return __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
}

extern "C" int __cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node,
					     bool invoke)
{
	int cpu;

	BUG_ON(!cpuhp_state_valid(state));

	mutex_guard guard(&cpuhp_state_mutex);
	cpuhp_step *sp = &cpuhp_hp_states[state];

	if (!sp->multi_instance)
		return -EINVAL;

	if (invoke && sp->teardown.multi) {
		for_each_present_cpu(cpu) {
			if (cpuhp_cpu_reached(cpu, state))
				cpuhp_issue_call(cpu, state, false, node);
		}
	}
	hlist_del(node);
	return 0;
}
