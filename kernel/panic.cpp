/*
 * The last line: panic stops the system after getting the log out, the oops
 * bracket finishes a fatal-exception report, warnings print the standard
 * report and may escalate, and the taint mask records what makes the
 * running kernel untrustworthy.
 */
#include <asm/thread_info.h>
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/console.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/kmsg_dump.h>
#include <vorix/kstrtox.h>
#include <vorix/moduleparam.h>
#include <vorix/nmi.h>
#include <vorix/init.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/sections.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/timer.h>

#define PANIC_CPU_INVALID -1

extern "C" {

atomic_t panic_cpu = ATOMIC_INIT(PANIC_CPU_INVALID);
int panic_timeout;
int panic_on_oops;
int panic_on_warn;
unsigned long panic_print;
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
bool crash_kexec_post_notifiers;
int pause_on_oops;
unsigned long tainted_mask;
unsigned int warn_limit;
atomic_t warn_count = ATOMIC_INIT(0);
int sysctl_oops_all_cpu_backtrace;
/* Minutes between resets of the once-flags; 0: never. */
u64 clear_warn_once;
long (*panic_blink)(int state);
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

const struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{0, 0, false}, /* not a flag of this system */
	{'F', ' ', true},
	{'S', ' ', false},
	{'R', ' ', false},
	{'M', ' ', false},
	{'B', ' ', false},
	{'U', ' ', false},
	{'D', ' ', false},
	{'A', ' ', false},
	{'W', ' ', false},
	{'C', ' ', true},
	{'I', ' ', false},
	{'O', ' ', true},
	{'E', ' ', true},
	{'L', ' ', false},
	{'K', ' ', true},
	{'X', ' ', true},
	{'T', ' ', true},
	{'N', ' ', true},
};

} // extern "C"

/* The board's stop: it resets the board, which an emulator run with
 * -no-reboot turns into an exit (the board code provides it). */

namespace {

/* The first taint bit this system defines; bit 0 has no letter. */
constexpr unsigned FIRST_TAINT = TAINT_FORCED_MODULE;

constinit char panic_buf[1024];
constinit char taint_buf[sizeof("Tainted: ") + TAINT_FLAGS_COUNT];

constinit DEFINE_SPINLOCK(pause_on_oops_lock);
constinit int pause_on_oops_flag;
constinit int spin_counter;
constinit bool stop_done;

int this_cpu(void)
{
	return static_cast<int>(current_thread_info()->cpu);
}

long no_blink(int) { return 0; }

/* Busy-waits, calibrated or not: only the order of magnitude matters for
 * the panic timeout and the oops pause. */
void panic_mdelay(unsigned ms)
{
	/* CALL SITE: mdelay(ms) once the delay loop is calibrated. */
	for (unsigned i = 0; i < ms; i++)
		for (unsigned j = 0; j < 20000; j++)
			barrier();
}

void panic_print_sys_info(bool console_flush)
{
	if (console_flush) {
		if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
			console_flush_on_panic(CONSOLE_REPLAY_ALL);
		return;
	}
	/* CALL SITE: show_state_filter(0) for PANIC_PRINT_TASK_INFO once tasks exist. */
	/* CALL SITE: show_mem() for PANIC_PRINT_MEM_INFO once the page allocator runs. */
	/* CALL SITE: sysrq_timer_list_show() for PANIC_PRINT_TIMER_INFO once timers exist. */
	/* CALL SITE: ftrace_dump(DUMP_ALL) for PANIC_PRINT_FTRACE_INFO once tracing exists. */
}

void do_oops_enter_exit(void)
{
	unsigned long flags;

	if (!pause_on_oops)
		return;
	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		/* This CPU may now print the oops message */
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		/* This CPU gets to do the counting */
		spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			panic_mdelay(1000);
			spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		/* This CPU waits for a different one */
		while (spin_counter) {
			spin_unlock(&pause_on_oops_lock);
			panic_mdelay(1);
			spin_lock(&pause_on_oops_lock);
		}
	}
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

} // namespace

extern "C" void panic_smp_self_stop(void)
{
	for (;;)
		cpu_relax();
}

extern "C" void nmi_panic_self_stop(struct pt_regs *)
{
	panic_smp_self_stop();
}

extern "C" void crash_smp_send_stop(void)
{
	if (stop_done)
		return;
	/* CALL SITE: smp_send_stop() once secondary processors run. */
	stop_done = true;
}

extern "C" void nmi_panic(struct pt_regs *regs, const char *msg)
{
	int old_cpu = PANIC_CPU_INVALID;
	int cpu = this_cpu();

	if (__atomic_compare_exchange_n(&panic_cpu.counter, &old_cpu, cpu, false, __ATOMIC_SEQ_CST,
					__ATOMIC_SEQ_CST))
		panic("%s", msg);
	else if (old_cpu != cpu)
		nmi_panic_self_stop(regs);
}

extern "C" void panic(const char *fmt, ...)
{
	long i, i_next = 0, len;
	int state = 0;
	int old_cpu, this_cpu_id;
	bool _crash_kexec_post_notifiers = crash_kexec_post_notifiers;
	va_list args;

	if (panic_on_warn) {
		/* A warning on the panic path must not panic again. */
		panic_on_warn = 0;
	}

	local_irq_disable();
	current_thread_info()->preempt_count++; /* preempt_disable_notrace() */

	this_cpu_id = this_cpu();
	old_cpu = PANIC_CPU_INVALID;
	if (!__atomic_compare_exchange_n(&panic_cpu.counter, &old_cpu, this_cpu_id, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) &&
	    old_cpu != this_cpu_id)
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	va_start(args, fmt);
	len = vscnprintf(panic_buf, sizeof(panic_buf), fmt, args);
	va_end(args);
	if (len && panic_buf[len - 1] == '\n')
		panic_buf[len - 1] = '\0';

	pr_emerg("Kernel panic - not syncing: %s\n", panic_buf);
	/* CALL SITE: kgdb_panic(panic_buf) once the debugger core exists. */

	/* CALL SITE: trigger_all_cpu_backtrace() for PANIC_PRINT_ALL_CPU_BT with several CPUs. */
	if (!_crash_kexec_post_notifiers) {
		/* CALL SITE: smp_send_stop() once secondary processors run. */
	} else {
		crash_smp_send_stop();
	}

	atomic_notifier_call_chain(&panic_notifier_list, 0, panic_buf);
	panic_print_sys_info(false);
	kmsg_dump(KMSG_DUMP_PANIC);

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	panic_print_sys_info(true);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		for (i = 0; i < panic_timeout * 1000; i += 100) {
			if (i >= i_next) {
				i += panic_blink(state ^= 1);
				i_next = i + 200;
			}
			panic_mdelay(100);
		}
	}
	if (panic_timeout != 0) {
		if (panic_reboot_mode != REBOOT_UNDEFINED)
			reboot_mode = panic_reboot_mode;
		emergency_restart();
	}

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", panic_buf);
	suppress_printk = 1;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);

	local_irq_enable();
	for (i = 0;; i += 100) {
		if (i >= i_next) {
			i += panic_blink(state ^= 1);
			i_next = i + 200;
		}
		panic_mdelay(100);
	}
}

extern "C" int oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

extern "C" void oops_enter(void)
{
	/* CALL SITE: tracing_off() once tracing exists. */
	debug_locks_off();
	do_oops_enter_exit();
	/* CALL SITE: trigger_all_cpu_backtrace() when sysctl_oops_all_cpu_backtrace is set. */
}

extern "C" void oops_exit(void)
{
	do_oops_enter_exit();
	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
	kmsg_dump(KMSG_DUMP_OOPS);
}

extern "C" void check_panic_on_warn(const char *origin)
{
	unsigned int limit;

	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);

	limit = READ_ONCE(warn_limit);
	if (__atomic_add_fetch(&warn_count.counter, 1, __ATOMIC_SEQ_CST) >= static_cast<int>(limit) &&
	    limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, limit);
}

struct warn_args {
	const char *fmt;
	va_list args;
};

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint,
		       struct pt_regs *regs, struct warn_args *args)
{
	/* CALL SITE: disable_trace_on_warning() once tracing exists. */
	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", this_cpu(), current->pid, file,
			line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", this_cpu(), current->pid, caller);

	if (args)
		vprintk(args->fmt, args->args);

	/* CALL SITE: print_modules() once modules exist. */

	if (regs)
		show_regs(regs);

	check_panic_on_warn("kernel");

	if (!regs)
		dump_stack();

	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
	/* CALL SITE: trace_error_report_end(ERROR_DETECTOR_WARN, caller) once trace events exist. */

	add_taint(taint, LOCKDEP_STILL_OK);
}

extern "C" void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	void *caller = __builtin_return_address(0);
	struct warn_args args;

	current_thread_info()->preempt_count++;
	/* CALL SITE: ct_state_enter for RCU watching once RCU exists. */
	pr_warn("------------[ cut here ]------------\n");

	if (!fmt) {
		__warn(file, line, caller, taint, nullptr, nullptr);
	} else {
		args.fmt = fmt;
		va_start(args.args, fmt);
		__warn(file, line, caller, taint, nullptr, &args);
		va_end(args.args);
	}
	current_thread_info()->preempt_count--;
}

extern "C" const char *print_tainted(void)
{
	char *s;

	if (!tainted_mask)
		return strcpy(taint_buf, "Not tainted");
	s = taint_buf + sprintf(taint_buf, "Tainted: ");
	for (unsigned i = FIRST_TAINT; i < TAINT_FLAGS_COUNT; i++) {
		const struct taint_flag *t = &taint_flags[i];
		*s++ = (tainted_mask >> i) & 1 ? t->c_true : t->c_false;
	}
	*s = 0;
	return taint_buf;
}

extern "C" int test_taint(unsigned flag)
{
	return (READ_ONCE(tainted_mask) >> flag) & 1;
}

extern "C" unsigned long get_taint(void)
{
	return READ_ONCE(tainted_mask);
}

extern "C" void add_taint(unsigned flag, enum lockdep_ok lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE) {
		if (__debug_locks_off())
			pr_warn("Disabling lock debugging due to kernel taint\n");
	}

	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_SEQ_CST);

	if (tainted_mask & panic_on_taint) {
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

extern "C" void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}

/* ---- boot options ---- */

extern "C" int oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}

extern "C" int panic_on_taint_setup(char *s)
{
	char *taint_str;

	if (!s)
		return -EINVAL;

	taint_str = strsep(&s, ",");
	if (kstrtoul(taint_str, 16, &panic_on_taint))
		return -EINVAL;

	/* make sure panic_on_taint doesn't hold out-of-range TAINT flags */
	panic_on_taint &= TAINT_FLAGS_MAX;

	if (!panic_on_taint)
		return -EINVAL;

	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nousertaint = true;

	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%s\n", panic_on_taint,
		panic_on_taint_nousertaint ? "enabled" : "disabled");

	return 0;
}

/*
 * The once-flags of every warning and message printed "once" share one
 * area, so they can be cleared together. A value above 1 resets them every
 * that many minutes; 1 resets them now.
 */
namespace {

void timer_warn_once(struct timer_list *timer);

constinit struct timer_list warn_reset_timer = {.function = timer_warn_once};

void do_clear_warn_once(void)
{
	memset(__start_once, 0, static_cast<size_t>(__end_once - __start_once));
}

/* Clears the once-flags and comes back after the same period. */
void timer_warn_once(struct timer_list *timer)
{
	do_clear_warn_once();
	mod_timer(timer, jiffies + clear_warn_once * 60 * HZ);
}

} // namespace

extern "C" void warn_once_set(u64 val)
{
	clear_warn_once = val;
	if (val > 1) {
		mod_timer(&warn_reset_timer, jiffies + val * 60 * HZ);
		return;
	}
	timer_delete_sync(&warn_reset_timer);
	clear_warn_once = 0;
	if (val == 1)
		do_clear_warn_once();
}

/* "clear_warn_once=N", applied at the device level. */
extern "C" int __init warn_once_setup(char *s)
{
	u64 val;
	if (!kstrtoull(s, 0, &val))
		clear_warn_once = val;
	return 1;
}
__setup("clear_warn_once=", warn_once_setup);

namespace {

int __init register_warn_debugfs(void)
{
	/* CALL SITE: debugfs_create_file_unsafe("clear_warn_once", 0600, NULL, NULL,
	 * &clear_warn_once_fops) once debugfs exists. */
	if (clear_warn_once)
		warn_once_set(clear_warn_once);
	return 0;
}
device_initcall(register_warn_debugfs);

} // namespace

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);
early_param("oops", oops_setup);
early_param("panic_on_taint", panic_on_taint_setup);
