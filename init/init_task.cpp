/*
 * The boot task: it runs start-up on the stack the reset entry set up and
 * later becomes the idle task. Its stack carries its thread_info.
 */
#include <asm/thread_info.h>
#include <vorix/sched.h>

extern "C" {

struct task_struct init_task = {
	.__state = TASK_RUNNING,
	.stack = &init_thread_union,
	.flags = PF_KTHREAD,
	.pid = 0,
	.tgid = 0,
	.mm = nullptr,
	.active_mm = nullptr,
	.comm = "swapper",
	.thread = INIT_THREAD,
	.prio = DEFAULT_PRIO,
	.usage = REFCOUNT_INIT(2), /* the task itself and its parent's view */
	.wake_q = {nullptr},
	.kmap_ctrl = {},

	/* scheduler */
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.on_cpu = 0,
	.on_rq = 0,
	.recent_used_cpu = 0,
	.wake_cpu = 0,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.rt_priority = 0,
	.policy = SCHED_NORMAL,
	.saved_state = TASK_RUNNING,
	.sched_class = nullptr, /* sched_init makes it the idle task */
	.se = {},
	.rt = {},
	.dl = {},
	.sched_task_group = nullptr,
	.sched_info = {},
	.nr_cpus_allowed = NR_CPUS,
	.cpus_ptr = &init_task.cpus_mask,
	.user_cpus_ptr = nullptr,
	.cpus_mask = CPU_MASK_ALL,
	.migration_pending = nullptr,
	.migration_disabled = 0,
	.migration_flags = 0,
	.sched_reset_on_fork = 0,
	.sched_contributes_to_load = 0,
	.sched_migrated = 0,
	.sched_remote_wakeup = 0,
	.in_iowait = 0,
	.nvcsw = 0,
	.nivcsw = 0,
	.pi_top_task = nullptr,
	.pushable_tasks = PLIST_NODE_INIT(init_task.pushable_tasks, MAX_PRIO),
	.pushable_dl_tasks = {},
	.timer_slack_ns = 50000,
	.default_timer_slack_ns = 50000,
};

__aligned(THREAD_SIZE) __section(".data..init_task") union thread_union init_thread_union = {
	.thread_info = INIT_THREAD_INFO(init_task),
};

}
