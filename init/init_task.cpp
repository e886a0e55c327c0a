/*
 * The boot task: it runs start-up on the stack the reset entry set up and
 * later becomes the idle task. Its stack carries its thread_info.
 */
#include <asm/thread_info.h>
#include <vorix/fdtable.h>
#include <vorix/cred.h>
#include <vorix/fs_struct.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>

extern "C" {

/* The boot task's thread group: itself alone. */
struct signal_struct init_signals = {
	.sigcnt = REFCOUNT_INIT(1),
	.live = ATOMIC_INIT(1),
	.nr_threads = 1,
	.quick_threads = 1,
	.thread_head = LIST_HEAD_INIT(init_task.thread_node),
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	/* signals and credentials */
	.shared_pending = {.list = LIST_HEAD_INIT(init_signals.shared_pending.list), .signal = {{0}}},
	.multiprocess = {nullptr},
	.flags = 0,
	.group_exit_code = 0,
	.notify_count = 0,
	.group_exec_task = nullptr,
	.group_stop_count = 0,
	.core_state = nullptr,
	.is_child_subreaper = 0,
	.has_child_subreaper = 0,
	/* By type; the thread's own pid is in the task. */
	.pids = {nullptr, &init_struct_pid, &init_struct_pid, &init_struct_pid},
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.next_posix_timer_id = 0,
	.cputimer = {},
	.posix_cputimers = INIT_CPU_TIMERS,
	/* signals and credentials */
	/* The process and pending-signal limits are set by fork_init. */
	.rlim = {
		{RLIM_INFINITY, RLIM_INFINITY}, /* RLIMIT_CPU */
		{RLIM_INFINITY, RLIM_INFINITY}, /* RLIMIT_FSIZE */
		{RLIM_INFINITY, RLIM_INFINITY}, /* RLIMIT_DATA */
		{8 * 1024 * 1024, RLIM_INFINITY}, /* RLIMIT_STACK */
		{0, RLIM_INFINITY}, /* RLIMIT_CORE */
		{1024, 4096}, /* RLIMIT_NOFILE */
		{RLIM_INFINITY, RLIM_INFINITY}, /* RLIMIT_AS */
		{RLIM_INFINITY, RLIM_INFINITY}, /* RLIMIT_RSS */
		{0, 0}, /* RLIMIT_NPROC */
		{8 * 1024 * 1024, 8 * 1024 * 1024}, /* RLIMIT_MEMLOCK */
		{RLIM_INFINITY, RLIM_INFINITY}, /* RLIMIT_LOCKS */
		{0, 0}, /* RLIMIT_SIGPENDING */
		{819200, 819200}, /* RLIMIT_MSGQUEUE */
		{0, 0}, /* RLIMIT_NICE */
		{0, 0}, /* RLIMIT_RTPRIO */
		{RLIM_INFINITY, RLIM_INFINITY}, /* RLIMIT_RTTIME */
	},
	.maxrss = 0,
	.stats_lock = __SEQLOCK_UNLOCKED(init_signals.stats_lock),
	.prev_cputime = {.utime = 0, .stime = 0, .lock = __RAW_SPIN_LOCK_UNLOCKED(init_signals.prev_cputime.lock)},
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
	.exec_update_lock = __RWSEM_INITIALIZER(init_signals.exec_update_lock),
};

struct sighand_struct init_sighand = {
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.count = REFCOUNT_INIT(1),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
	.action = {},
};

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

	/* process tree, PIDs, exit */
	.rcu_users = REFCOUNT_INIT(2),
	.rcu = {},
	.exit_state = 0,
	.exit_code = 0,
	.exit_signal = 0,
	.pdeath_signal = 0,
	.ptrace = 0,
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.thread_pid = &init_struct_pid,
	.pid_links = {},
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.thread_node = LIST_HEAD_INIT(init_signals.thread_head),
	.vfork_done = nullptr,
	.set_child_tid = nullptr,
	.clear_child_tid = nullptr,
	.worker_private = nullptr,
	.task_works = nullptr,
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.start_time = 0,
	.start_boottime = 0,
	.signal = &init_signals,
	.sighand = &init_sighand,
	.files = &init_files,
	.ioac = {},

	/* scheduler */
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.on_cpu = 0,
	.on_rq = 0,
	.recent_used_cpu = 0,
	.wake_cpu = 0,
	.wake_entry = CSD_INIT_NODE(CSD_TYPE_TTWU),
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
	.prev_cputime = {.utime = 0, .stime = 0, .lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.prev_cputime.lock)},
	.posix_cputimers = INIT_CPU_TIMERS,
	.pi_top_task = nullptr,
	.pushable_tasks = PLIST_NODE_INIT(init_task.pushable_tasks, MAX_PRIO),
	.pushable_dl_tasks = {},
	.timer_slack_ns = 50000,
	.default_timer_slack_ns = 50000,

	/* signals and credentials */
	.real_cred = &init_cred,
	.cred = &init_cred,
	.fs = &init_fs,
	.nameidata = nullptr,
	.blocked = {{0}},
	.real_blocked = {{0}},
	.saved_sigmask = {{0}},
	.pending = {.list = LIST_HEAD_INIT(init_task.pending.list), .signal = {{0}}},
	.sas_ss_sp = 0,
	.sas_ss_size = 0,
	.sas_ss_flags = SS_DISABLE,
	.restart_block = {.arch_data = 0, .fn = do_no_restart_syscall, .nanosleep = {}},
	.jobctl = 0,
	.last_siginfo = nullptr,
	.ptrace_message = 0,
	.parent_exec_id = 0,
	.self_exec_id = 0,

	/* page faults */
	.min_flt = 0,
	.maj_flt = 0,

	/* RCU */
	.rcu_read_lock_nesting = 0,
	.rcu_read_unlock_special = {},
	.rcu_node_entry = LIST_HEAD_INIT(init_task.rcu_node_entry),
	.rcu_blocked_node = nullptr,
};

__aligned(THREAD_SIZE) __section(".data..init_task") union thread_union init_thread_union = {
	.thread_info = INIT_THREAD_INFO(init_task),
};

}
