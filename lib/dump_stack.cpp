/*
 * The stack dump every report shares (who is running, then the stack), and
 * the cross-CPU backtrace request that lock-up detectors and SysRq use.
 */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "nmi_backtrace."

#include <stdarg.h>
#include <vorix/bitops.h>
#include <vorix/cpumask.h>
#include <asm/delay.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/moduleparam.h>
#include <vorix/nmi.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/stop_machine.h>
#include <vorix/string.h>
#include <vorix/utsname.h>
#include <vorix/workqueue.h>

#include <asm/ptrace.h>

/* The hardware description of stack-dump headers; set during start-up. */
static char dump_stack_arch_desc_str[128];

extern "C" void __init dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

extern "C" void dump_stack_print_info(const char *log_lvl)
{
	const char *version = init_uts_ns.name.version;

	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl,
	       static_cast<int>(current_thread_info()->cpu), current->pid, current->comm, "",
	       print_tainted(), init_uts_ns.name.release, static_cast<int>(strcspn(version, " ")),
	       version, "");
	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
	print_worker_info(log_lvl, current);
	print_stop_info(log_lvl, current);
}

extern "C" void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

/* One CPU's header and stack stay together; on this machine that means
 * interrupts off around them. */
extern "C" void dump_stack_lvl(const char *log_lvl)
{
	unsigned long flags;

	local_irq_save(flags);
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
	local_irq_restore(flags);
}

extern "C" void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}

/* ---- backtraces of other CPUs ---------------------------------------- */

static struct cpumask backtrace_mask;   /* CPUs that still owe a backtrace */
static unsigned long backtrace_flag;    /* bit 0: a request runs */
static bool backtrace_idle;
module_param(backtrace_idle, bool, 0644);

extern "C" void nmi_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_cpu,
					      void (*raise)(const struct cpumask *mask))
{
	int i;
	int this_cpu = get_cpu();

	if (test_and_set_bit(0, &backtrace_flag)) {
		/* Another request is running: it prints what we would. */
		put_cpu();
		return;
	}
	cpumask_copy(&backtrace_mask, mask);
	if (exclude_cpu != -1)
		cpumask_clear_cpu(static_cast<unsigned int>(exclude_cpu), &backtrace_mask);
	if (cpumask_test_cpu(this_cpu, &backtrace_mask))
		nmi_cpu_backtrace(nullptr);
	if (!cpumask_empty(&backtrace_mask)) {
		pr_info("Sending NMI from CPU %d to CPUs %*pbl:\n", this_cpu,
			cpumask_pr_args(&backtrace_mask));
		raise(&backtrace_mask);
	}
	/* At most ten seconds for everyone to answer. */
	for (i = 0; i < 10 * 1000; i++) {
		if (cpumask_empty(&backtrace_mask))
			break;
		udelay(1000);
	}
	printk_trigger_flush();
	smp_mb__before_atomic();
	clear_bit(0, &backtrace_flag);
	put_cpu();
}

extern "C" bool nmi_cpu_backtrace(struct pt_regs *regs)
{
	int cpu = smp_processor_id();
	unsigned long flags;

	if (!cpumask_test_cpu(cpu, &backtrace_mask))
		return false;
	local_irq_save(flags);
	if (!READ_ONCE(backtrace_idle) && regs && cpu_in_idle(instruction_pointer(regs))) {
		pr_warn("NMI backtrace for cpu %d skipped: idling at %pS\n", cpu,
			reinterpret_cast<void *>(instruction_pointer(regs)));
	} else {
		pr_warn("NMI backtrace for cpu %d\n", cpu);
		if (regs)
			show_regs(regs);
		else
			dump_stack();
	}
	local_irq_restore(flags);
	cpumask_clear_cpu(static_cast<unsigned int>(cpu), &backtrace_mask);
	return true;
}
