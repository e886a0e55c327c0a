/*
 * The start function: the fixed order in which the boot processor brings
 * every subsystem up, the command line's passes over the boot and module
 * parameters, the words handed on to the first program, and the
 * initialisation levels.
 *
 * Until tasks and a scheduler exist, the work of PID 1 that needs neither
 * (the early functions and the initialisation levels) runs on the boot
 * task in a start-up form of rest_init(); the in-kernel tests run their
 * early stage once the console and the trap handlers are up and their late
 * stage after the last level.
 */
#include <asm/cpu-info.h>
#include <asm/fw/fw.h>
#include <asm/cache.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/bootinfo.h>
#include <asm/setup.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <vorix/fs.h>
#include <uapi/vorix/fcntl.h>
#include <vorix/file.h>
#include <vorix/seq_file.h>
#include <vorix/async.h>
#include <vorix/bug.h>
#include <vorix/cmdline.h>
#include <vorix/cred.h>
#include <vorix/random.h>
#include <vorix/signal.h>
#include <vorix/cpumask.h>
#include <vorix/pfn.h>
#include <vorix/slab.h>
#include <vorix/buildid.h>
#include <vorix/delay.h>
#include <vorix/device.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/init_syscalls.h>
#include <vorix/umh.h>
#include <vorix/dcache.h>
#include <vorix/initrd.h>
#include <vorix/interrupt.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>
#include <vorix/irqflags.h>
#include <vorix/kallsyms.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/rmap.h>
#include <vorix/list.h>
#include <vorix/maple_tree.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/preempt.h>
#include <vorix/percpu.h>
#include <vorix/binfmts.h>
#include <vorix/completion.h>
#include <vorix/cpuhotplug.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/reboot.h>
#include <vorix/rcupdate.h>
#include <vorix/srcu.h>
#include <vorix/sched/signal.h>
#include <vorix/workqueue.h>
#include <vorix/sched/task.h>
#include <vorix/printk.h>
#include <vorix/radix-tree.h>
#include <vorix/sched/clock.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/proc_fs.h>
#include <vorix/string.h>
#include <vorix/tick.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>
#include <vorix/utsname.h>
#include <vorix/integrity.h>
#include <vorix/security.h>

#include "do_mounts.h"

extern "C" {
char boot_command_line[COMMAND_LINE_SIZE];
char *saved_command_line;
unsigned int saved_command_line_len;
constinit enum system_states system_state = SYSTEM_BOOTING;
bool early_boot_irqs_disabled;
int reset_devices;
bool initcall_debug;
/* Set by a board whose timer needs the per-CPU page sets first. */
void (*late_time_init)(void);
}

/* The first program's arguments and environment, filled by the parse of
 * the command line; PID 1 reads them when it starts the program. */
#define MAX_INIT_ARGS 32
/* The console level of "quiet": warnings and worse. */
#ifndef CONSOLE_LOGLEVEL_QUIET
#define CONSOLE_LOGLEVEL_QUIET 4
#endif
#define MAX_INIT_ENVS 32
constinit const char *argv_init[MAX_INIT_ARGS + 2] = {"init", nullptr};
constinit const char *envp_init[MAX_INIT_ENVS + 2] = {"HOME=/", "TERM=vorix", nullptr};
constinit const char *ramdisk_execute_command = "/init";
constinit char *execute_command;
/* Set when argv_init or envp_init overflowed: "init" or "env" and the word
 * that did not fit. Start-up panics on it once the console is up. */
constinit const char *panic_later;
constinit const char *panic_param;

module_param(initcall_debug, bool, 0644);

namespace {

/* A copy of the architecture's command line that the main parse cuts up in
 * place; the words handed on to the first program point into it. */
constinit char *static_command_line;

/* ---- Command-line passes ------------------------------------------------ */

/* next_arg() split "name=value" at the "=" (or "name=\"value\"" two bytes
 * further on); put the word back together. */
void __init repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	size_t len = strlen(param);
	if (val == param + len + 1) {
		val[-1] = '=';
	} else if (val == param + len + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	}
}

/* Rows of the boot-parameter table for a word the main pass did not know. */
bool __init obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			/* Already applied by the early pass; a normal row of the
			 * same name may still follow. */
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

/* Puts a bare word into the first free argument slot. Slot 33 stays the
 * terminator: a word that finds slots 1..32 taken is only recorded. */
void __init add_init_arg(char *param)
{
	unsigned int i;
	for (i = 0; argv_init[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "init";
			panic_param = param;
			return;
		}
	}
	argv_init[i] = param;
}

} // namespace

extern "C" int __init unknown_bootoption(char *param, char *val, const char *, void *)
{
	size_t len = strlen(param);

	/* CALL SITE: if (sysctl_is_alias(param)) return 0; once sysctl aliases exist. */
	repair_env_string(param, val);

	/* The boot loader's own identification. */
	if (!strncmp(param, "BOOT_IMAGE=", 11) || !strncmp(param, "kexec", 5))
		return 0;
	if (obsolete_checksetup(param))
		return 0;
	/* A parameter of a module that is not built in. */
	if (strnchr(param, len, '.'))
		return 0;
	if (panic_later)
		return 0;

	if (val) {
		unsigned int i;
		for (i = 0; envp_init[i]; i++) {
			/* Same name: the later value replaces the earlier one. */
			if (!strncmp(param, envp_init[i], len + 1))
				break;
			if (i == MAX_INIT_ENVS) {
				panic_later = "env";
				panic_param = param;
				return 0;
			}
		}
		envp_init[i] = param;
	} else {
		add_init_arg(param);
	}
	return 0;
}

/* Words after a lone "--" are the first program's arguments, whatever they
 * look like. */
extern "C" int __init set_init_arg(char *param, char *val, const char *, void *)
{
	if (panic_later)
		return 0;
	repair_env_string(param, val);
	add_init_arg(param);
	return 0;
}

extern "C" int __init do_early_param(char *param, char *val, const char *, void *)
{
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		/* "console=" also configures an early console. */
		if ((p->early && parameq(param, p->str)) ||
		    (!strcmp(param, "console") && !strcmp(p->str, "earlycon"))) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

namespace {

void __init setup_command_line(char *command_line)
{
	size_t len = strlen(command_line) + 1;
	size_t xlen = strlen(boot_command_line) + 1;

	saved_command_line = static_cast<char *>(memblock_alloc(xlen, SMP_CACHE_BYTES));
	if (!saved_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, xlen);
	static_command_line = static_cast<char *>(memblock_alloc(len, SMP_CACHE_BYTES));
	if (!static_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);

	strcpy(saved_command_line, boot_command_line);
	strcpy(static_command_line, command_line);
	saved_command_line_len = strlen(saved_command_line);
}

void __init print_unknown_bootoptions(void)
{
	if (panic_later || (!argv_init[1] && !envp_init[2]))
		return;

	size_t len = 1;
	for (const char *const *p = &argv_init[1]; *p; p++)
		len += strlen(*p) + 1;
	for (const char *const *p = &envp_init[2]; *p; p++)
		len += strlen(*p) + 1;

	char *unknown_options = static_cast<char *>(memblock_alloc(len, SMP_CACHE_BYTES));
	if (!unknown_options) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	char *end = unknown_options;
	for (const char *const *p = &argv_init[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (const char *const *p = &envp_init[2]; *p; p++)
		end += sprintf(end, " %s", *p);

	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &unknown_options[1]);
	memblock_free(unknown_options, len);
}

/* ---- Boot-configuration trailer ----------------------------------------- */

constexpr char BOOTCONFIG_MAGIC[] = "#BOOTCONFIG\n";
constexpr size_t BOOTCONFIG_MAGIC_LEN = 12;
constexpr u32 XBC_DATA_MAX = 32767;

u32 __init get_le32(const u8 *p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
}

} // namespace

/* The system has no boot-configuration support, but cuts such a trailer
 * off the initial RAM image so the archive parser does not see it. */
extern "C" void __init strip_bootconfig_trailer(unsigned long *start, unsigned long *end)
{
	if (!*end || *end < *start || *end - *start < BOOTCONFIG_MAGIC_LEN + 8)
		return;

	const u8 *data = nullptr;
	for (unsigned pad = 0; pad <= 3; pad++) {
		const u8 *m = reinterpret_cast<const u8 *>(*end) - pad - BOOTCONFIG_MAGIC_LEN;
		if (reinterpret_cast<unsigned long>(m) < *start)
			break;
		if (!memcmp(m, BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC_LEN)) {
			data = m;
			break;
		}
	}
	if (!data)
		return;
	const u8 *hdr = data - 8;
	if (reinterpret_cast<unsigned long>(hdr) < *start)
		return;

	u32 size = get_le32(hdr);
	u32 csum = get_le32(hdr + 4);
	if (size >= XBC_DATA_MAX + 1) {
		pr_err("bootconfig size %u is greater than max size %d\n", size, XBC_DATA_MAX);
		return;
	}
	if (reinterpret_cast<unsigned long>(hdr) - *start < size) {
		pr_err("bootconfig size %u is greater than initrd size %lu\n", size, *end - *start);
		return;
	}
	const u8 *body = hdr - size;
	u32 sum = 0;
	for (u32 i = 0; i < size; i++)
		sum += body[i];
	if (sum != csum) {
		pr_err("bootconfig checksum failed\n");
		return;
	}
	*end = reinterpret_cast<unsigned long>(body);
}

extern "C" void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

extern "C" void __init parse_early_param(void)
{
	static bool done __initdata;
	static char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;

	if (done)
		return;
	strscpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	done = true;
}

/* ---- Boot options of the start-up code ---------------------------------- */

namespace {

int __init init_setup(char *str)
{
	execute_command = str;
	/* Arguments before "init=" belonged to the previous init. */
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
	return 1;
}
__setup("init=", init_setup);

int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
	return 1;
}
__setup("rdinit=", rdinit_setup);

int __init set_reset_devices(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

int __init debug_kernel(char *)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

int __init quiet_kernel(char *)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

int __init loglevel(char *str)
{
	int newlevel;
	/* Only a number: a bare "loglevel" or text is refused. */
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

int __init warn_bootconfig(char *)
{
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

int __init early_hostname(char *arg)
{
	/* A bare "hostname" carries no name: report it as malformed. */
	if (!arg)
		return -EINVAL;
	size_t bufsize = sizeof(init_uts_ns.name.nodename);
	size_t maxlen = bufsize - 1;
	if (strlcpy(init_uts_ns.name.nodename, arg, bufsize) > maxlen)
		pr_warn("hostname parameter exceeds %zd characters and will be truncated", maxlen);
	return 0;
}
early_param("hostname", early_hostname);

/* ---- Initialisation levels ------------------------------------------------ */

struct blacklist_entry {
	struct list_head next;
	char *buf;
};

constinit LIST_HEAD(blacklisted_initcalls);

} // namespace

extern "C" int __init initcall_blacklist(char *str)
{
	char *str_entry;
	do {
		/* Every comma-separated piece is a name, empty ones too. */
		str_entry = strsep(&str, ",");
		if (str_entry) {
			pr_debug("blacklisting initcall %s\n", str_entry);
			auto *entry = static_cast<blacklist_entry *>(
				memblock_alloc(sizeof(blacklist_entry), SMP_CACHE_BYTES));
			if (!entry)
				panic("%s: Failed to allocate %zu bytes\n", __func__,
				      sizeof(blacklist_entry));
			size_t len = strlen(str_entry) + 1;
			entry->buf = static_cast<char *>(memblock_alloc(len, SMP_CACHE_BYTES));
			if (!entry->buf)
				panic("%s: Failed to allocate %zu bytes\n", __func__, len);
			strcpy(entry->buf, str_entry);
			list_add(&entry->next, &blacklisted_initcalls);
		}
	} while (str_entry);
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

extern "C" bool initcall_blacklisted(initcall_t fn)
{
	if (list_empty(&blacklisted_initcalls))
		return false;

	char fn_name[KSYM_SYMBOL_LEN];
	sprint_symbol_no_offset(fn_name, reinterpret_cast<unsigned long>(fn));
	/* Drop a module suffix. */
	strreplace(fn_name, ' ', '\0');

	blacklist_entry *entry;
	list_for_each_entry(entry, &blacklisted_initcalls, next) {
		if (!strcmp(fn_name, entry->buf)) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

namespace {

initcall_entry_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start,
	__initcall4_start, __initcall5_start, __initcall6_start, __initcall7_start,
	__initcall_end,
};

const char *const initcall_level_names[] __initconst = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

int __init ignore_unknown_bootoption(char *, char *, const char *, void *)
{
	return 0;
}

/* The initcall trace events: "calling"/"returned" lines when initcall_debug
 * is set, in place of the trace-event machinery that comes with tracing. */
void __init trace_initcall_level(const char *level)
{
	/* CALL SITE: trace_initcall_level(level) once trace events exist. */
	(void)level;
}

void __init do_initcall_level(int level, char *command_line)
{
	strcpy(command_line, saved_command_line);
	parse_args(initcall_level_names[level], command_line, __start___param,
		   static_cast<unsigned>(__stop___param - __start___param), level, level, nullptr,
		   ignore_unknown_bootoption);

	trace_initcall_level(initcall_level_names[level]);
	for (initcall_entry_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(*fn);
}

} // namespace

extern "C" int do_one_initcall(initcall_t fn)
{
	char msgbuf[64];
	int ret;

	if (initcall_blacklisted(fn))
		return -EPERM;

	int count = preempt_count();
	bool irqs_were_disabled = irqs_disabled();
	ktime_t calltime = 0;
	if (initcall_debug) {
		printk(KERN_DEBUG "calling  %pS @ %i\n", fn, 1);
		calltime = ktime_get();
	}
	ret = fn();
	if (initcall_debug)
		printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", fn, ret,
		       static_cast<long long>(ktime_to_ns(ktime_get() - calltime) / 1000));

	msgbuf[0] = 0;
	if (preempt_count() != count) {
		strlcpy(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		preempt_count_set(count);
	}
	/* Interrupts stay off until the interrupt controllers and the tick are
	 * up; until then only a function that changed the state is wrong. */
	if (irqs_disabled() != irqs_were_disabled) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		if (irqs_were_disabled)
			local_irq_disable();
		else
			local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", fn, msgbuf);

	add_latent_entropy();
	return ret;
}

namespace {

void __init do_initcalls(void)
{
	size_t len = saved_command_line_len + 1;
	char *command_line = static_cast<char *>(kzalloc(len, GFP_KERNEL));
	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);

	for (int level = 0; level < static_cast<int>(ARRAY_SIZE(initcall_levels)) - 1; level++)
		do_initcall_level(level, command_line);

	kfree(command_line);
}

void __init do_pre_smp_initcalls(void)
{
	trace_initcall_level("early");
	for (initcall_entry_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(*fn);
}

void __init do_basic_setup(void)
{
	/* CALL SITE: cpuset_init_smp(); once it exists. */
	driver_init();
	/* CALL SITE: init_irq_proc(); once it exists. */
	do_initcalls();
}

/* Opens the initial console as descriptors 0, 1 and 2 of PID 1. */
void __init console_on_rootfs(void)
{
	struct file *file = filp_open("/dev/console", O_RDWR, 0);

	if (IS_ERR(file)) {
		pr_err("Warning: unable to open an initial console.\n");
		return;
	}
	if (init_dup(file) == 0 && init_dup(file) == 0)
		(void)init_dup(file);
	fput(file);
}

/*
 * The work of PID 1 before it looks for the first program: everything
 * here lives in initialisation memory.
 */
void __init kernel_init_freeable(void)
{
	/* Now the scheduler is fully set up and can do blocking allocations. */
	gfp_allowed_mask = __GFP_BITS_MASK;

	/* CALL SITE: set_mems_allowed(node_states[N_MEMORY]) once cpusets exist. */
	cad_pid = get_pid(task_pid(current));

	/* CALL SITE: smp_prepare_cpus(setup_max_cpus) once the second CPU can start. */
	workqueue_init();
	/* CALL SITE: init_mm_internals(); rcu_init_tasks_generic(); once the
	 * statistics workers and Tasks RCU exist. */

	do_pre_smp_initcalls();
	smp_init();
	sched_init_smp();
	workqueue_init_topology();
	/* CALL SITE: page_alloc_init_late(); once deferred page initialisation exists. */
	do_basic_setup();

	/* Late suites run on a quiet system: the archive unpacking and other
	 * asynchronous start-up work would otherwise log and mount beside them. */
	if (ktest_requested()) {
		wait_for_initramfs();
		async_synchronize_full();
	}
	ktest_run_stage(KTEST_LATE);

	wait_for_initramfs();
	console_on_rootfs();

	/* The first program from the initial RAM archive, or the real root. */
	if (init_eaccess(ramdisk_execute_command) != 0) {
		ramdisk_execute_command = nullptr;
		prepare_namespace();
	}
	integrity_load_keys();
}

} // namespace

/* Empty hooks an architecture or board may replace. */
extern "C" __weak void smp_setup_processor_id(void) {}
extern "C" __weak void __init poking_init(void) {}
extern "C" __weak void __init thread_stack_cache_init(void) {}
extern "C" __weak void __init pgtable_cache_init(void) {}
extern "C" __weak void __init arch_post_acpi_subsys_init(void) {}

namespace {

/* Lets PID 1 start its work once kthreadd exists. */
DECLARE_COMPLETION(kthreadd_done);

int run_init_process(const char *init_filename)
{
	const char *const *p;

	argv_init[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	pr_debug("  with arguments:\n");
	for (p = argv_init; *p; p++)
		pr_debug("    %s\n", *p);
	pr_debug("  with environment:\n");
	for (p = envp_init; *p; p++)
		pr_debug("    %s\n", *p);
	return kernel_execve(init_filename, argv_init, envp_init);
}

int try_to_run_init_process(const char *init_filename)
{
	int ret;

	ret = run_init_process(init_filename);
	if (ret && ret != -ENOENT) {
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename,
		       ret);
	}
	return ret;
}

/* Nothing of the image is made read-only on this processor. */
void mark_readonly(void)
{
	pr_warn("This architecture does not have kernel memory protection.\n");
}

/* The body of PID 1: the initialisation levels, then the first program. */
int kernel_init(void *)
{
	int ret;

	/* kthreadd must exist before the first kernel thread is asked for. */
	wait_for_completion(&kthreadd_done);

	kernel_init_freeable();
	/* Every __init function must have finished before its memory goes. */
	async_synchronize_full();

	system_state = SYSTEM_FREEING_INITMEM;
	/* CALL SITE: kprobe_free_init_mem(); kgdb_free_init_mem(); once probes and
	 * the debugger exist. */
	free_initmem();
	mark_readonly();

	system_state = SYSTEM_RUNNING;
	rcu_end_inkernel_boot();
	/* CALL SITE: do_sysctl_args() once the sysctl files exist. */

	if (ramdisk_execute_command) {
		ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}

	/* An explicit "init=" is the only candidate: no fall-back. */
	if (execute_command) {
		ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", execute_command, ret);
	}

	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;

	panic("No working init found.  Try passing init= option to kernel. "
	      "See Vorix Documentation/admin-guide/init.rst for guidance.");
}

} // namespace

/*
 * The first two tasks: PID 1 runs kernel_init, PID 2 is kthreadd; the boot
 * task then becomes this CPU's idle task. Not in initialisation memory: the
 * boot task never leaves this frame.
 */
extern "C" noinline void __noreturn rest_init(void)
{
	struct task_struct *tsk;
	int pid;

	rcu_scheduler_starting();
	/*
	 * PID 1 first, so that it gets number 1; it waits for kthreadd before
	 * it creates any kernel thread.
	 */
	pid = user_mode_thread(kernel_init, nullptr, CLONE_FS);
	/* Pinned to the boot CPU until the other CPUs are up. */
	rcu_read_lock();
	tsk = find_task_by_pid_ns(pid, &init_pid_ns);
	tsk->flags |= PF_NO_SETAFFINITY;
	set_cpus_allowed_ptr(tsk, cpumask_of(smp_processor_id()));
	rcu_read_unlock();

	/* CALL SITE: numa_default_policy() once memory policies exist. */
	pid = kernel_thread(kthreadd, nullptr, nullptr, CLONE_FS | CLONE_FILES);
	rcu_read_lock();
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	rcu_read_unlock();

	system_state = SYSTEM_SCHEDULING;

	complete(&kthreadd_done);

	/* The boot task's first schedule, with preemption off, into the idle
	 * loop. */
	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}

extern "C" void __init __noreturn arch_call_rest_init(void)
{
	rest_init();
}

extern "C" void __init __noreturn start_kernel(void)
{
	char *command_line;
	char *after_dashes;

	set_task_stack_end_magic(&init_task);
	smp_setup_processor_id();
	init_devudar_build_id();
	/* CALL SITE: cgroup_init_early(); once control groups exist. */

	/* The reset entry left interrupts off; nothing may turn them on before
	 * their controllers and handlers exist. */
	local_irq_disable();
	early_boot_irqs_disabled = true;

	boot_cpu_init();
	page_address_init();
	pr_notice("%s", vorix_banner);
	early_security_init();
	setup_arch(&command_line);
	strip_bootconfig_trailer(&initrd_start, &initrd_end);
	setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();

	pr_notice("Kernel command line: %s\n", saved_command_line);
	/* CALL SITE: jump_label_init(); once static keys exist. */
	parse_early_param();
	after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
				  static_cast<unsigned>(__stop___param - __start___param), -1, -1,
				  nullptr, &unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);
	random_init_early(command_line);

	setup_log_buf(0);
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();

	/* Tests of code that needs nothing beyond the console, the trap
	 * handlers and boot memory. */
	ktest_run_stage(KTEST_EARLY);

	mm_core_init();
	poking_init();
	/* CALL SITE: early_trace_init(); once tracing exists. */
	/* The boot task becomes this CPU's idle task. */
	sched_init();

	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();

	radix_tree_init();
	maple_tree_init();
	/* CALL SITE: housekeeping_init(); once CPU isolation exists. */
	workqueue_init_early();
	rcu_init();
	/* CALL SITE: trace_init(); once tracing exists. */
	/* CALL SITE: the initcall_start/initcall_finish trace probes when initcall_debug is
	 * set, once trace points exist (do_one_initcall prints its lines meanwhile). */

	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	srcu_init();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	random_init();
	/* CALL SITE: the boot task's stack-protector canary, a random 32-bit
	 * value, once the stack protector exists. */
	/* CALL SITE: perf_event_init(); profile_init(); once they exist. */
	call_function_init();

	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();

	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	if (initrd_start && !initrd_below_start_ok) {
		unsigned long pfn = PFN_DOWN(__pa(reinterpret_cast<void *>(initrd_start)));
		if (pfn < min_low_pfn) {
			pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n", pfn,
				min_low_pfn);
			initrd_start = 0;
		}
	}

	setup_per_cpu_pageset();
	if (late_time_init)
		late_time_init();
	sched_clock_init();
	calibrate_delay();
	arch_cpu_finalize_init();

	pid_idr_init();
	anon_vma_init();
	thread_stack_cache_init();
	cred_init();
	fork_init();
	proc_caches_init();
	/* CALL SITE: uts_ns_init(); key_init(); once they exist. */
	security_init();
	/* CALL SITE: dbg_late_init(); net_ns_init(); once they exist. */
	vfs_caches_init();
	pagecache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	/* CALL SITE: nsfs_init(); cpuset_init(); cgroup_init(); taskstats_init_early();
	 * delayacct_init(); once they exist. */

	arch_post_acpi_subsys_init();
	arch_call_rest_init();
}
