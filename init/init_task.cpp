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
};

__aligned(THREAD_SIZE) __section(".data..init_task") union thread_union init_thread_union = {
	.thread_info = INIT_THREAD_INFO(init_task),
};

}
