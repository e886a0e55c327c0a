/*
 * The flavour-independent side of RCU: whether grace periods are expedited
 * (by parameter, during boot, on request), the end of boot, waiting for
 * several flavours at once, and the shared boot announcement.
 */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcupdate."

#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/init.h>
#include <vorix/moduleparam.h>
#include <vorix/printk.h>
#include <vorix/rcuwait.h>
#include <vorix/sched.h>

#include "tree.h"

/* Also written through /sys/kernel/rcu_expedited and rcu_normal. */
extern "C" {
constinit int rcu_expedited;
constinit int rcu_normal;
}
module_param(rcu_expedited, int, 0444);
module_param(rcu_normal, int, 0444);
static int rcu_normal_after_boot;
module_param(rcu_normal_after_boot, int, 0444);

/* Boot is expedited until rcu_end_inkernel_boot drops this 1. */
static atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);
static bool rcu_boot_ended;

/* The Tasks RCU stall parameters the shared announcement reports. */
static int rcu_task_stall_timeout = 60000;
module_param(rcu_task_stall_timeout, int, 0644);
static int rcu_task_stall_info_mult = 3;
module_param(rcu_task_stall_info_mult, int, 0444);

extern "C" bool rcu_gp_is_normal(void)
{
	return READ_ONCE(rcu_normal) && rcu_scheduler_active != 1;
}

extern "C" bool rcu_gp_is_expedited(void)
{
	return rcu_expedited || atomic_read(&rcu_expedited_nesting);
}

extern "C" void rcu_expedite_gp(void)
{
	atomic_inc(&rcu_expedited_nesting);
}

extern "C" void rcu_unexpedite_gp(void)
{
	atomic_dec(&rcu_expedited_nesting);
}

extern "C" void rcu_end_inkernel_boot(void)
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	rcu_boot_ended = true;
}

extern "C" bool rcu_inkernel_boot_has_ended(void)
{
	return rcu_boot_ended;
}

static int __init rcu_set_runtime_mode(void)
{
	rcu_scheduler_active = 2;
	kfree_rcu_scheduler_running();
	return 0;
}
core_initcall(rcu_set_runtime_mode);

extern "C" void wakeme_after_rcu(struct rcu_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);

	complete(&rcu->completion);
}

static bool wait_rcu_gp_skip(bool checktiny, int i, call_rcu_func_t *crcu_array)
{
	if (checktiny && crcu_array[i] == call_rcu)
		return true;
	for (int j = 0; j < i; j++)
		if (crcu_array[j] == crcu_array[i])
			return true;
	return false;
}

/* Queues one wake-up callback per flavour before the first wait, so the
 * grace periods of the flavours overlap. */
extern "C" void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array,
			      struct rcu_synchronize *rs_array)
{
	for (int i = 0; i < n; i++) {
		if (wait_rcu_gp_skip(checktiny, i, crcu_array))
			continue;
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (int i = 0; i < n; i++) {
		if (wait_rcu_gp_skip(checktiny, i, crcu_array))
			continue;
		wait_for_completion(&rs_array[i].completion);
	}
}

extern "C" void finish_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, nullptr);
	__set_current_state(TASK_RUNNING);
}

extern "C" unsigned long get_completed_synchronize_rcu(void)
{
	return RCU_GET_STATE_COMPLETED;
}

/* Call targets with nothing to do in this configuration. */
extern "C" bool rcu_async_should_hurry(void)
{
	return true;
}
extern "C" void rcu_async_hurry(void) {}
extern "C" void rcu_async_relax(void) {}
void rcu_test_sync_prims(void) {}
void rcu_early_boot_tests(void) {}
extern "C" void do_trace_rcu_torture_read(const char *, struct rcu_head *, unsigned long,
					  unsigned long, unsigned long)
{
}

void rcupdate_announce_bootup_oddness(void)
{
	if (rcu_normal)
		pr_info("\tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("\tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("\tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("\tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != 21)
		pr_info("\tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n",
			rcu_cpu_stall_timeout);
	if (rcu_task_stall_timeout != 60000)
		pr_info("\tTasks-RCU CPU stall warnings timeout set to %d (rcu_task_stall_timeout).\n",
			rcu_task_stall_timeout);
	int mult = rcu_task_stall_info_mult < 1 ? 1 : rcu_task_stall_info_mult > 10 ? 10 : rcu_task_stall_info_mult;
	if (mult != rcu_task_stall_info_mult) {
		pr_info("\tTasks-RCU CPU stall info multiplier clamped to %d (rcu_task_stall_info_mult).\n",
			mult);
		rcu_task_stall_info_mult = mult;
	}
	pr_info("\tTrampoline variant of Tasks RCU enabled.\n");
	pr_info("\tTracing variant of Tasks RCU enabled.\n");
}

extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	int ret = 0;
	struct task_struct *task;

	rcu_read_lock();
	/* Pairs with the waiter's state change before its condition test. */
	smp_mb();
	task = rcu_dereference(w->task);
	if (task)
		ret = wake_up_process(task);
	rcu_read_unlock();
	return ret;
}
