/* The stack dump every report shares: who is running, then the stack. */
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/stop_machine.h>
#include <vorix/string.h>
#include <vorix/utsname.h>
#include <vorix/workqueue.h>

extern "C" void dump_stack_print_info(const char *log_lvl)
{
	const char *version = init_uts_ns.name.version;

	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl,
	       static_cast<int>(current_thread_info()->cpu), current->pid, current->comm, "",
	       print_tainted(), init_uts_ns.name.release, static_cast<int>(strcspn(version, " ")),
	       version, "");
	/* CALL SITE: "%sHardware name: %s\n" once dump_stack_set_arch_desc() exists. */
	print_worker_info(log_lvl, current);
	print_stop_info(log_lvl, current);
}

extern "C" void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

extern "C" void dump_stack_lvl(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
}

extern "C" void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}
