/*
 * Processor masks, the marking of the boot processor, and the CPU hot-plug
 * state machine: the step table, the registration of callbacks, and the
 * walks that bring a CPU up through the states (undoing a failed one).
 *
 * States up to the CPU's start run on the controlling CPU; the atomic
 * states run on the new CPU with interrupts off, and the rest in its
 * "cpuhp/%u" thread while the controlling CPU waits. The boot CPU is at
 * CPUHP_ONLINE from start-up; a registration runs its callback on each CPU
 * that has passed the state, an online state in that CPU's thread.
 */
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/cpuhotplug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/kthread.h>
#include <vorix/mm.h>
#include <vorix/mutex.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/rcutree.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/smp.h>
#include <vorix/smpboot.h>
#include <vorix/stop_machine.h>
#include <vorix/string.h>
#include <vorix/workqueue.h>

extern "C" {

/* Filled by boot_cpu_init and the architecture's SMP set-up. */
constinit struct cpumask __cpu_possible_mask = {};
constinit struct cpumask __cpu_present_mask = {};
constinit struct cpumask __cpu_online_mask = {};
constinit struct cpumask __cpu_active_mask = {};
constinit struct cpumask __cpu_dying_mask = {};
constinit struct cpumask cpus_booted_once_mask = {};
constinit unsigned int __boot_cpu_id;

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

int bringup_cpu(unsigned int cpu);
int finish_cpu(unsigned int cpu);

/*
 * The built-in steps. Callbacks of subsystems not built yet (performance
 * events, relay channels and the scheduler's CPU steps)
 * join their rows with them; the boot CPU is set up by their start-up
 * code.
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
	t.step[CPUHP_RANDOM_PREPARE] = {.name = "random:prepare",
					 .startup = {.single = random_prepare_cpu}};
	t.step[CPUHP_WORKQUEUE_PREP] = {.name = "workqueue:prepare",
					.startup = {.single = workqueue_prepare_cpu}};
	t.step[CPUHP_HRTIMERS_PREPARE] = {.name = "hrtimers:prepare",
					  .startup = {.single = hrtimers_prepare_cpu}};
	t.step[CPUHP_SMPCFD_PREPARE] = {.name = "smpcfd:prepare",
					.startup = {.single = smpcfd_prepare_cpu},
					.teardown = {.single = smpcfd_dead_cpu}};
	t.step[CPUHP_RELAY_PREPARE] = {.name = "relay:prepare"};
	t.step[CPUHP_SLAB_PREPARE] = {.name = "slab:prepare"};
	t.step[CPUHP_RCUTREE_PREP] = {.name = "RCU/tree:prepare",
				      .startup = {.single = rcutree_prepare_cpu},
				      .teardown = {.single = rcutree_dead_cpu}};
	t.step[CPUHP_TIMERS_PREPARE] = {.name = "timers:prepare"};
	t.step[CPUHP_BRINGUP_CPU] = {.name = "cpu:bringup",
				     .startup = {.single = bringup_cpu},
				     .teardown = {.single = finish_cpu},
				     .cant_stop = true};
	t.step[CPUHP_AP_IDLE_DEAD] = {.name = "idle:dead"};
	t.step[CPUHP_AP_OFFLINE] = {.name = "ap:offline", .cant_stop = true};
	t.step[CPUHP_AP_SCHED_STARTING] = {.name = "sched:starting"};
	t.step[CPUHP_AP_RCUTREE_DYING] = {.name = "RCU/tree:dying",
					  .teardown = {.single = rcutree_dying_cpu}};
	t.step[CPUHP_AP_SMPCFD_DYING] = {.name = "smpcfd:dying",
					 .teardown = {.single = smpcfd_dying_cpu}};
	t.step[CPUHP_AP_HRTIMERS_DYING] = {.name = "hrtimers:dying",
					   .startup = {.single = hrtimers_cpu_starting}};
	t.step[CPUHP_AP_ONLINE] = {.name = "ap:online"};
	t.step[CPUHP_TEARDOWN_CPU] = {.name = "cpu:teardown", .cant_stop = true};
	t.step[CPUHP_AP_SCHED_WAIT_EMPTY] = {.name = "sched:waitempty"};
	t.step[CPUHP_AP_SMPBOOT_THREADS] = {.name = "smpboot/threads:online",
					    .startup = {.single = smpboot_unpark_threads},
					    .teardown = {.single = smpboot_park_threads}};
	t.step[CPUHP_AP_IRQ_AFFINITY_ONLINE] = {.name = "irq/affinity:online"};
	t.step[CPUHP_AP_PERF_ONLINE] = {.name = "perf:online"};
	t.step[CPUHP_AP_WATCHDOG_ONLINE] = {.name = "lockup_detector:online"};
	t.step[CPUHP_AP_WORKQUEUE_ONLINE] = {.name = "workqueue:online",
					     .startup = {.single = workqueue_online_cpu},
					     .teardown = {.single = workqueue_offline_cpu}};
	t.step[CPUHP_AP_RANDOM_ONLINE] = {.name = "random:online",
					  .startup = {.single = random_online_cpu}};
	t.step[CPUHP_AP_RCUTREE_ONLINE] = {.name = "RCU/tree:online",
					   .startup = {.single = rcutree_online_cpu},
					   .teardown = {.single = rcutree_offline_cpu}};
	t.step[CPUHP_AP_ACTIVE] = {.name = "sched:active"};
	t.step[CPUHP_ONLINE] = {.name = "online"};
	return t;
}

constinit cpuhp_step_table cpuhp_hp_states = cpuhp_builtin_steps();


/* Serialises changes of the step table and of the instance lists. */
DEFINE_MUTEX(cpuhp_state_mutex);
/* Serialises bring-up operations. */
DEFINE_MUTEX(cpu_add_remove_lock);

bool cpuhp_tasks_frozen;
enum cpu_mitigation_mode cpu_mitigations = CPU_MITIGATIONS_AUTO;

/* Where a CPU is in the walk, and the hand-over to its hot-plug thread. */
struct cpuhp_cpu_state {
	enum cpuhp_state state;
	enum cpuhp_state target;
	enum cpuhp_state fail; /* the next call at this state fails with -EAGAIN */
	struct task_struct *thread;
	bool should_run; /* published after a full barrier */
	bool rollback;
	bool single;
	bool bringup;
	struct hlist_node *node;
	struct hlist_node *last;
	enum cpuhp_state cb_state;
	int result;
	atomic_t ap_sync_state;
	struct completion done_up;
	struct completion done_down;
};

DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state_pcpu);

struct cpuhp_cpu_state *cpuhp_st(unsigned int cpu)
{
	return per_cpu_ptr(&cpuhp_state_pcpu, cpu);
}

bool cpuhp_is_ap_state(enum cpuhp_state state)
{
	/* The only control-CPU state above CPUHP_BRINGUP_CPU. */
	return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU;
}

bool cpuhp_is_atomic_state(enum cpuhp_state state)
{
	return CPUHP_AP_IDLE_DEAD <= state && state < CPUHP_AP_ONLINE;
}

bool cpuhp_step_empty(bool bringup, const cpuhp_step *step)
{
	return bringup ? !step->startup.single : !step->teardown.single;
}

void wait_for_ap_thread(struct cpuhp_cpu_state *st, bool bringup)
{
	wait_for_completion(bringup ? &st->done_up : &st->done_down);
}

void complete_ap_thread(struct cpuhp_cpu_state *st, bool bringup)
{
	complete(bringup ? &st->done_up : &st->done_down);
}

/*
 * One callback of one state for one CPU. A multi-instance state without a
 * node walks its instances; with `lastp` it stops at *lastp and records a
 * failing instance there, without it a failure is undone on the instances
 * that had succeeded.
 */
int cpuhp_invoke_callback(unsigned int cpu, enum cpuhp_state state, bool bringup,
			  struct hlist_node *node, struct hlist_node **lastp)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	cpuhp_step *step = &cpuhp_hp_states[state];
	cpuhp_multi_cb_t cbm;
	struct hlist_node *first;
	int ret, cnt;

	if (st->fail == state) {
		st->fail = CPUHP_INVALID;
		return -EAGAIN;
	}

	if (WARN_ON_ONCE(cpuhp_step_empty(bringup, step)))
		return 0;

	if (!step->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		cpuhp_single_cb_t cb = bringup ? step->startup.single : step->teardown.single;

		/* CALL SITE: trace_cpuhp_enter/trace_cpuhp_exit once trace events exist. */
		return cb(cpu);
	}
	cbm = bringup ? step->startup.multi : step->teardown.multi;

	/* Single invocation for instance add/remove */
	if (node) {
		WARN_ON_ONCE(lastp && *lastp);
		return cbm(cpu, node);
	}

	/* State transition. Invoke on all instances */
	cnt = 0;
	hlist_for_each(node, &step->list) {
		if (lastp && node == *lastp)
			break;

		ret = cbm(cpu, node);
		if (ret) {
			if (!lastp)
				goto err;

			*lastp = node;
			return ret;
		}
		cnt++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;
err:
	/* Rollback the instances if one failed */
	cbm = !bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return ret;

	hlist_for_each(first, &step->list) {
		if (!cnt--)
			break;
		/* Rollback must not fail. */
		WARN_ON_ONCE(cbm(cpu, first));
	}
	return ret;
}

/*
 * The next state with a callback for the direction, the recorded state
 * moved to it (up) or past it (down); false when the target is reached.
 */
bool cpuhp_next_state(bool bringup, enum cpuhp_state *state_to_run, struct cpuhp_cpu_state *st,
		      enum cpuhp_state target)
{
	while (bringup ? st->state < target : st->state > target) {
		enum cpuhp_state s;

		if (bringup) {
			st->state = static_cast<enum cpuhp_state>(st->state + 1);
			s = st->state;
		} else {
			s = st->state;
			st->state = static_cast<enum cpuhp_state>(st->state - 1);
		}
		if (!cpuhp_step_empty(bringup, &cpuhp_hp_states[s])) {
			*state_to_run = s;
			return true;
		}
	}
	return false;
}

int cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st,
				enum cpuhp_state target)
{
	enum cpuhp_state state;
	int ret = 0;

	while (cpuhp_next_state(bringup, &state, st, target)) {
		ret = cpuhp_invoke_callback(cpu, state, bringup, nullptr, nullptr);
		if (ret)
			break;
	}
	return ret;
}

void cpuhp_update_dying_mask(unsigned int cpu, bool dying)
{
	if (dying)
		cpumask_set_cpu(cpu, &__cpu_dying_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_dying_mask);
}

enum cpuhp_state cpuhp_set_state(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	bool bringup = st->state < target;

	st->rollback = false;
	st->last = nullptr;

	st->target = target;
	st->single = false;
	st->bringup = bringup;
	cpuhp_update_dying_mask(cpu, !bringup);

	return prev_state;
}

void cpuhp_reset_state(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state prev_state)
{
	bool bringup = !st->bringup;

	st->target = prev_state;

	/* Already rolling back. No need invert the bringup value or to change
	 * the current state. */
	if (st->rollback)
		return;

	st->rollback = true;

	/*
	 * If we have st->last we need to undo partial multi_instance of this
	 * state first. Otherwise start undo at the previous state.
	 */
	if (!st->last) {
		if (st->bringup)
			st->state = static_cast<enum cpuhp_state>(st->state - 1);
		else
			st->state = static_cast<enum cpuhp_state>(st->state + 1);
	}

	st->bringup = bringup;
	cpuhp_update_dying_mask(cpu, !bringup);
}

/* Regular hotplug invocation of the AP hotplug thread */
void __cpuhp_kick_ap(struct cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return;

	st->result = 0;
	/* Make sure the above stores are visible before should_run becomes
	 * true. Paired with the mb() above in cpuhp_thread_fun(). */
	smp_mb();
	st->should_run = true;
	wake_up_process(st->thread);
	wait_for_ap_thread(st, st->bringup);
}

int cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state;
	int ret;

	prev_state = cpuhp_set_state(cpu, st, target);
	__cpuhp_kick_ap(st);
	if ((ret = st->result)) {
		cpuhp_reset_state(cpu, st, prev_state);
		__cpuhp_kick_ap(st);
	}

	return ret;
}

/* Whether the CPU never got past its start, so the control CPU undoes. */
bool can_rollback_cpu(struct cpuhp_cpu_state *st)
{
	return st->state <= CPUHP_BRINGUP_CPU;
}

int cpuhp_up_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	int ret = 0;

	ret = cpuhp_invoke_callback_range(true, cpu, st, target);
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		if (can_rollback_cpu(st))
			WARN_ON(cpuhp_invoke_callback_range(false, cpu, st, prev_state));
	}
	return ret;
}

int cpuhp_should_run(unsigned int cpu)
{
	return cpuhp_st(cpu)->should_run;
}

/*
 * One run of the CPU's hot-plug thread: one state of a walk, or the one
 * callback of a single call. The smpboot loop calls it again while
 * should_run stays set.
 */
void cpuhp_thread_fun(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	bool bringup = st->bringup;
	enum cpuhp_state state;

	if (WARN_ON_ONCE(!st->should_run))
		return;

	/* Paired with the mb() in __cpuhp_kick_ap(). */
	smp_mb();

	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		st->should_run = cpuhp_next_state(bringup, &state, st, st->target);
		if (!st->should_run)
			goto end;
	}

	WARN_ON_ONCE(!cpuhp_is_ap_state(state));

	if (cpuhp_is_atomic_state(state)) {
		local_irq_disable();
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
		local_irq_enable();

		/* STARTING/DYING must not fail! */
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
	}

	if (st->result) {
		/* If we fail on a rollback, we're up a creek without no paddle,
		 * no way forward, no way back. We loose, thanks for playing. */
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}

end:
	if (!st->should_run)
		complete_ap_thread(st, bringup);
}

/* A single call in the CPU's hot-plug thread (or directly, before the
 * thread exists). */
int cpuhp_invoke_ap_callback(unsigned int cpu, enum cpuhp_state state, bool bringup,
			     struct hlist_node *node)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int ret;

	if (!cpu_online(cpu))
		return 0;

	if (!st->thread)
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);

	st->rollback = false;
	st->last = nullptr;

	st->node = node;
	st->bringup = bringup;
	st->cb_state = state;
	st->single = true;

	/*
	 * Only the hand-over: resetting the walk here (as a kick does) would
	 * clear `single`, and a CPU at its target would then run nothing.
	 */
	__cpuhp_kick_ap(st);

	/* If we failed and did a partial, do a rollback. */
	if ((ret = st->result) && st->last) {
		st->rollback = true;
		st->bringup = !bringup;

		__cpuhp_kick_ap(st);
	}

	/* Clean up the leftovers so the next hotplug operation wont use stale
	 * data. */
	st->node = st->last = nullptr;
	return ret;
}

int cpuhp_kick_ap_work(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);

	/* CALL SITE: trace_cpuhp_enter/trace_cpuhp_exit once trace events exist. */
	return cpuhp_kick_ap(cpu, st, st->target);
}

constinit struct smp_hotplug_thread cpuhp_threads = {
	.store = &cpuhp_state_pcpu.thread,
	.list = {},
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

/* One callback of one step for one CPU (and one instance of a
 * multi-instance step). An empty direction is not an error. */
int cpuhp_issue_call(unsigned int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node)
{
	cpuhp_step *sp = &cpuhp_hp_states[state];
	int ret;

	if (cpuhp_step_empty(bringup, sp))
		return 0;
	/* Online states run on the CPU itself, in its thread. */
	if (cpuhp_is_ap_state(state))
		ret = cpuhp_invoke_ap_callback(cpu, state, bringup, node);
	else
		ret = cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
	/* Teardown only undoes a failed start-up here: it must not fail. */
	BUG_ON(ret && !bringup);
	return ret;
}

bool cpuhp_cpu_reached(unsigned int cpu, enum cpuhp_state state)
{
	return cpuhp_st(cpu)->state >= state;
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

/* Requires cpu_add_remove_lock to be held */
int _cpu_up(unsigned int cpu, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	struct task_struct *idle;
	int ret = 0;

	/* The caller of cpu_up() might have raced with another caller. Nothing
	 * to do in the latter case. */
	if (st->state >= target)
		return 0;

	if (st->state == CPUHP_OFFLINE) {
		/* Let it fail before we try to bring the cpu up */
		idle = idle_thread_get(cpu);
		if (IS_ERR(idle))
			return static_cast<int>(PTR_ERR(idle));
	}

	cpuhp_tasks_frozen = false;

	cpuhp_set_state(cpu, st, target);
	/* If the current CPU state is in the range of the AP hotplug thread,
	 * then we need to kick the thread once more. */
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		/* The AP side has done the error rollback already. Just return
		 * the error code.. */
		if (ret)
			goto out;
	}

	/*
	 * Try to reach the target state. We max out on the BP at
	 * CPUHP_BRINGUP_CPU. After that the AP hotplug thread is taking over.
	 */
	target = min(target, CPUHP_BRINGUP_CPU);
	ret = cpuhp_up_callbacks(cpu, st, target);
out:
	arch_smt_update();
	return ret;
}

int __init mitigations_parse_cmdline(char *arg)
{
	if (!strcmp(arg, "off"))
		cpu_mitigations = CPU_MITIGATIONS_OFF;
	else if (!strcmp(arg, "auto"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
	else if (!strcmp(arg, "auto,nosmt"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO_NOSMT;
	else
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg);

	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);

} // namespace

extern "C" bool cpu_mitigations_off(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_OFF;
}

extern "C" bool cpu_mitigations_auto_nosmt(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT;
}

extern "C" void arch_smt_update(void) {}

extern "C" void cpu_maps_update_begin(void) ACQUIRE(&cpu_add_remove_lock)
{
	mutex_lock(&cpu_add_remove_lock);
}

extern "C" void cpu_maps_update_done(void) RELEASE(&cpu_add_remove_lock)
{
	mutex_unlock(&cpu_add_remove_lock);
}

namespace {

int bringup_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	struct task_struct *idle = idle_thread_get(cpu);

	if (IS_ERR(idle))
		return static_cast<int>(PTR_ERR(idle));
	/*
	 * CALL SITE: ret = __cpu_up(cpu, idle), the processor port's start of
	 * a second CPU, once a second processor can be started; nothing
	 * reaches here before then (no CPU but the boot CPU is possible).
	 */
	int ret = -EIO;
	if (ret)
		return ret;

	/* The CPU has started; its idle task reports at CPUHP_AP_ONLINE_IDLE. */
	wait_for_ap_thread(st, true);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;

	/* Unpark the hotplug thread of the target cpu */
	kthread_unpark(st->thread);

	/* SMT control is not built: nothing else parks at the online idle. */
	if (st->target <= CPUHP_AP_ONLINE_IDLE)
		return 0;

	return cpuhp_kick_ap(cpu, st, st->target);
}

int finish_cpu(unsigned int cpu)
{
	struct task_struct *idle = idle_thread_get(cpu);
	struct mm_struct *mm = idle->active_mm;

	/* The idle task may have borrowed an address space: back to the
	 * initial one, and drop the borrowed. */
	if (mm != &init_mm) {
		idle->active_mm = &init_mm;
		mmdrop(mm);
	}
	return 0;
}

} // namespace

extern "C" int cpu_up(unsigned int cpu, enum cpuhp_state target)
{
	int err = 0;

	if (!cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n", cpu);
		return -EINVAL;
	}

	cpu_maps_update_begin();
	if (!cpu_present(cpu))
		err = -EINVAL;
	else
		err = _cpu_up(cpu, target);
	cpu_maps_update_done();
	/* CALL SITE: cpuset_wait_for_hotplug() once control groups exist. */
	return err;
}

extern "C" int add_cpu(unsigned int cpu)
{
	/* CALL SITE: lock_device_hotplug() and device_online(get_cpu_device(cpu))
	 * once CPU devices exist; the device's online call ends here. */
	return cpu_up(cpu, CPUHP_ONLINE);
}

extern "C" int bringup_hibernate_cpu(unsigned int sleep_cpu)
{
	int ret;

	if (!cpu_online(sleep_cpu)) {
		pr_info("Hibernated on a CPU that is offline! Bringing CPU up.\n");
		ret = cpu_up(sleep_cpu, CPUHP_ONLINE);
		if (ret) {
			pr_err("Failed to bring hibernate-CPU up!\n");
			return ret;
		}
	}
	return 0;
}

extern "C" void notify_cpu_starting(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	enum cpuhp_state target = min(st->target, CPUHP_AP_ONLINE);
	enum cpuhp_state state;

	rcu_cpu_starting(cpu);
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);

	/* The atomic states must not fail: a failure is reported and the walk
	 * goes on. */
	while (cpuhp_next_state(true, &state, st, target)) {
		int ret = cpuhp_invoke_callback(cpu, state, true, nullptr, nullptr);

		if (ret)
			pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, "UP",
				cpuhp_hp_states[state].name, state, ret);
	}
}

extern "C" void cpuhp_online_idle(int state)
{
	struct cpuhp_cpu_state *st = cpuhp_st(static_cast<unsigned int>(smp_processor_id()));

	/* Happens for the boot cpu */
	if (state != CPUHP_AP_ONLINE_IDLE)
		return;

	/* Unpark the stopper thread before we start the idle loop (and start
	 * scheduling); this ensures the stopper task is always available. */
	stop_machine_unpark(smp_processor_id());

	st->state = CPUHP_AP_ONLINE_IDLE;
	complete_ap_thread(st, true);
}

extern "C" void __init boot_cpu_hotplug_init(void)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);

	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	atomic_set(&st->ap_sync_state, 5);
	st->state = CPUHP_ONLINE;
	st->target = CPUHP_ONLINE;
	/* Every CPU's fail state starts empty. */
	for (unsigned int i = 0; i < NR_CPUS; i++)
		cpuhp_st(i)->fail = CPUHP_INVALID;
}

extern "C" void __init cpuhp_threads_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct cpuhp_cpu_state *st = cpuhp_st(static_cast<unsigned int>(cpu));

		init_completion(&st->done_up);
		init_completion(&st->done_down);
	}

	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	kthread_unpark(cpuhp_st(static_cast<unsigned int>(smp_processor_id()))->thread);
}

extern "C" enum cpuhp_state cpuhp_test_cpu_state(unsigned int cpu)
{
	return cpuhp_st(cpu)->state;
}

extern "C" struct task_struct *cpuhp_test_thread(unsigned int cpu)
{
	return cpuhp_st(cpu)->thread;
}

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
	 * can go down; bring-up alone never races a registration's walk. */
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

extern "C" void cpuhp_rollback_to_offline(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);

	/* Beyond its start the CPU's own thread has undone its part. */
	if (st->state > CPUHP_BRINGUP_CPU)
		return;

	cpu_maps_update_begin();
	while (st->state > CPUHP_OFFLINE) {
		enum cpuhp_state state = st->state;

		st->state = static_cast<enum cpuhp_state>(st->state - 1);
		if (cpuhp_step_empty(false, &cpuhp_hp_states[state]))
			continue;
		if (WARN_ON(cpuhp_invoke_callback(cpu, state, false, nullptr, nullptr)))
			break;
	}
	cpu_maps_update_done();
}
