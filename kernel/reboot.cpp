/*
 * Restart, halt and power-off: the chains on which drivers and the board
 * announce and carry out a stop, the registry of system-off handlers, the
 * restart mode and CPU chosen on the command line, and the orderly
 * power-off and reboot that first try a user-space command.
 */
#define pr_fmt(fmt) "reboot: " fmt

#include <vorix/atomic.h>
#include <vorix/capability.h>
#include <vorix/kobject.h>
#include <vorix/sysfs.h>
#include <vorix/cmdline.h>
#include <vorix/device.h>
#include <vorix/syscore_ops.h>
#include <vorix/cpumask.h>
#include <vorix/ctype.h>
#include <vorix/kernel.h>
#include <vorix/devres.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kmsg_dump.h>
#include <vorix/kstrtox.h>
#include <vorix/mutex.h>
#include <vorix/notifier.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/sched.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/timer.h>
#include <vorix/uaccess.h>
#include <vorix/sched/task.h>
#include <vorix/workqueue.h>

#include "reboot_standin.h"

extern "C" {
constinit enum reboot_mode reboot_mode = REBOOT_COLD;
constinit enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
/* 1 until "reboot=" (or sysfs) chooses anything. */
constinit int reboot_default = 1;
constinit int reboot_cpu;
constinit enum reboot_type reboot_type = BOOT_ACPI;
constinit int reboot_force;
/* 1: the three-finger salute restarts; 0: it signals cad_pid. */
constinit int C_A_D = 1;
/* The process that Ctrl-Alt-Del signals: PID 1, set as it starts. */
constinit struct pid *cad_pid;
constinit char poweroff_cmd[POWEROFF_CMD_PATH_LEN] = "/sbin/poweroff";
/* The board's legacy power-off routine, if any (a driver sets it). */
constinit void (*pm_power_off)(void);

/* Serialises the reboot system call's stops. */
DEFINE_MUTEX(system_transition_mutex);

/* Told SYS_RESTART, SYS_HALT or SYS_POWER_OFF with the restart command (or
 * null) while the system still runs; callbacks may sleep. */
BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);
/* Atomic: run by machine_restart() with preemption off, the other CPUs
 * stopped; handlers must not sleep. */
ATOMIC_NOTIFIER_HEAD(restart_handler_list);
/* Atomic: run by machine_power_off() before the other CPUs stop. */
ATOMIC_NOTIFIER_HEAD(power_off_handler_list);
/* Blocking: run after the devices are shut down, before the final step. */
BLOCKING_NOTIFIER_HEAD(restart_prep_handler_list);
BLOCKING_NOTIFIER_HEAD(power_off_prep_handler_list);
}

namespace {

constexpr char reboot_cmd[] = "/sbin/reboot";
/* Whether the orderly power-off falls back to the kernel's own when the
 * command cannot start; set by a forced request, never cleared. */
constinit bool poweroff_force;

/* The one record that serves the platform slot (priority -256); its
 * cb_data is non-null while the slot is taken. */
constinit sys_off_handler platform_sys_off_handler = {};
constinit sys_off_handler *platform_power_off_handler;

} // namespace

/* ---- Chain membership ------------------------------------------------ */

extern "C" int register_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

extern "C" int unregister_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

extern "C" int register_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

extern "C" int unregister_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

extern "C" void do_kernel_restart(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_list, reboot_mode, cmd);
}

/* ---- System-off handlers ------------------------------------------------ */

namespace {

int sys_off_notify(struct notifier_block *nb, unsigned long mode, void *cmd)
{
	sys_off_handler *handler = container_of(nb, sys_off_handler, nb);
	sys_off_data data = {
		.mode = static_cast<int>(mode),
		.cb_data = handler->cb_data,
		.cmd = static_cast<const char *>(cmd),
	};
	return handler->sys_off_cb(&data);
}

sys_off_handler *alloc_sys_off_handler(int priority)
{
	if (priority == SYS_OFF_PRIO_PLATFORM) {
		if (platform_sys_off_handler.cb_data)
			return static_cast<sys_off_handler *>(ERR_PTR(-EBUSY));
		return &platform_sys_off_handler;
	}
	/* Once the system is stopping the caller may hold locks or run with
	 * interrupts off: the record must come without sleeping. */
	gfp_t flags = system_state > SYSTEM_RUNNING ? GFP_ATOMIC : GFP_KERNEL;
	auto *handler = static_cast<sys_off_handler *>(kzalloc(sizeof(sys_off_handler), flags));
	if (!handler)
		return static_cast<sys_off_handler *>(ERR_PTR(-ENOMEM));
	return handler;
}

void free_sys_off_handler(sys_off_handler *handler)
{
	if (handler == &platform_sys_off_handler)
		memset(handler, 0, sizeof(*handler));
	else
		kfree(handler);
}

} // namespace

extern "C" struct sys_off_handler *register_sys_off_handler(enum sys_off_mode mode, int priority,
							     int (*callback)(struct sys_off_data *data),
							     void *cb_data)
{
	sys_off_handler *handler = alloc_sys_off_handler(priority);
	if (IS_ERR(handler))
		return handler;

	switch (mode) {
	case SYS_OFF_MODE_POWER_OFF_PREPARE:
		handler->list = &power_off_prep_handler_list;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_POWER_OFF:
		handler->list = &power_off_handler_list;
		break;
	case SYS_OFF_MODE_RESTART_PREPARE:
		handler->list = &restart_prep_handler_list;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_RESTART:
		handler->list = &restart_handler_list;
		break;
	default:
		free_sys_off_handler(handler);
		return static_cast<sys_off_handler *>(ERR_PTR(-EINVAL));
	}

	handler->nb.notifier_call = sys_off_notify;
	handler->nb.priority = priority;
	handler->sys_off_cb = callback;
	handler->cb_data = cb_data;
	handler->mode = mode;

	int err;
	if (handler->blocking) {
		auto *head = static_cast<blocking_notifier_head *>(handler->list);
		err = priority == SYS_OFF_PRIO_DEFAULT
			      ? blocking_notifier_chain_register(head, &handler->nb)
			      : blocking_notifier_chain_register_unique_prio(head, &handler->nb);
	} else {
		auto *head = static_cast<atomic_notifier_head *>(handler->list);
		err = priority == SYS_OFF_PRIO_DEFAULT
			      ? atomic_notifier_chain_register(head, &handler->nb)
			      : atomic_notifier_chain_register_unique_prio(head, &handler->nb);
	}
	if (err) {
		free_sys_off_handler(handler);
		return static_cast<sys_off_handler *>(ERR_PTR(err));
	}
	return handler;
}

extern "C" void unregister_sys_off_handler(struct sys_off_handler *handler)
{
	if (IS_ERR_OR_NULL(handler))
		return;

	int err;
	if (handler->blocking)
		err = blocking_notifier_chain_unregister(
			static_cast<blocking_notifier_head *>(handler->list), &handler->nb);
	else
		err = atomic_notifier_chain_unregister(
			static_cast<atomic_notifier_head *>(handler->list), &handler->nb);
	WARN_ON(err);
	free_sys_off_handler(handler);
}

namespace {

int platform_power_off_notify(struct sys_off_data *data)
{
	reinterpret_cast<void (*)(void)>(data->cb_data)();
	return NOTIFIER_DONE;
}

int legacy_pm_power_off(struct sys_off_data *)
{
	if (pm_power_off)
		pm_power_off();
	return NOTIFIER_DONE;
}

} // namespace

/* ---- Registrations that go with a device ------------------------------------------ */

namespace {

void devm_unregister_reboot_notifier(struct device *, void *res)
{
	WARN_ON(unregister_reboot_notifier(*static_cast<struct notifier_block **>(res)));
}

void devm_unregister_sys_off_handler(void *data)
{
	unregister_sys_off_handler(static_cast<struct sys_off_handler *>(data));
}

} // namespace

extern "C" int devm_register_reboot_notifier(struct device *dev, struct notifier_block *nb)
{
	auto **rcnb = static_cast<struct notifier_block **>(
		devres_alloc(devm_unregister_reboot_notifier, sizeof(struct notifier_block *), GFP_KERNEL));
	if (!rcnb)
		return -ENOMEM;
	int ret = register_reboot_notifier(nb);
	if (ret) {
		devres_free(rcnb);
		return ret;
	}
	*rcnb = nb;
	devres_add(dev, rcnb);
	return 0;
}

extern "C" int devm_register_sys_off_handler(struct device *dev, enum sys_off_mode mode, int priority,
					     int (*callback)(struct sys_off_data *data), void *cb_data)
{
	struct sys_off_handler *handler = register_sys_off_handler(mode, priority, callback, cb_data);
	if (IS_ERR(handler))
		return static_cast<int>(PTR_ERR(handler));
	int err = __devm_add_action(dev, devm_unregister_sys_off_handler, handler, "devm_unregister_sys_off_handler");
	if (err)
		unregister_sys_off_handler(handler);
	return err;
}

extern "C" int devm_register_power_off_handler(struct device *dev, int (*callback)(struct sys_off_data *data),
					       void *cb_data)
{
	return devm_register_sys_off_handler(dev, SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT, callback, cb_data);
}

extern "C" int devm_register_restart_handler(struct device *dev, int (*callback)(struct sys_off_data *data),
					     void *cb_data)
{
	return devm_register_sys_off_handler(dev, SYS_OFF_MODE_RESTART, SYS_OFF_PRIO_DEFAULT, callback, cb_data);
}

extern "C" int register_platform_power_off(void (*power_off)(void))
{
	sys_off_handler *handler = register_sys_off_handler(
		SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_PLATFORM, platform_power_off_notify,
		reinterpret_cast<void *>(power_off));
	if (IS_ERR(handler))
		return static_cast<int>(PTR_ERR(handler));
	platform_power_off_handler = handler;
	return 0;
}

extern "C" void unregister_platform_power_off(void (*power_off)(void))
{
	if (platform_power_off_handler &&
	    platform_power_off_handler->cb_data == reinterpret_cast<void *>(power_off)) {
		unregister_sys_off_handler(platform_power_off_handler);
		platform_power_off_handler = nullptr;
	}
}

extern "C" void do_kernel_power_off(void)
{
	sys_off_handler *legacy = nullptr;

	/* A driver's bare hook runs as one more handler of the default slot. */
	if (pm_power_off)
		legacy = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT,
						  legacy_pm_power_off, nullptr);
	atomic_notifier_call_chain(&power_off_handler_list, 0, nullptr);
	unregister_sys_off_handler(legacy);
}

extern "C" bool kernel_can_power_off(void)
{
	return !atomic_notifier_call_chain_is_empty(&power_off_handler_list) || pm_power_off;
}

/* ---- Stopping the system ------------------------------------------------ */

namespace {

/* Whether the scheduler ran when the stop began: a stop during early
 * start-up (a test run that ends there) has no run queues to move on. */
constinit bool stop_can_migrate;

/* Runs the final steps on the restart CPU, or the first online one. */
void migrate_to_reboot_cpu(void)
{
	if (!stop_can_migrate)
		return;
	int cpu = reboot_cpu;
	if (!cpu_online(cpu))
		cpu = static_cast<int>(cpumask_first(cpu_online_mask));
	current->flags |= PF_NO_SETAFFINITY;
	set_cpus_allowed_ptr(current, cpumask_of(cpu));
}

/* The steps every orderly stop shares before its own: the reboot chain,
 * the new state, no more user-space helpers, and devices shut down. */
void kernel_shutdown_prepare(unsigned long event, enum system_states state, char *cmd)
{
	stop_can_migrate = system_state >= SYSTEM_SCHEDULING && system_state <= SYSTEM_RUNNING;
	blocking_notifier_call_chain(&reboot_notifier_list, event, cmd);
	system_state = state;
	usermodehelper_disable();
	device_shutdown();
}

} // namespace

extern "C" void kernel_restart_prepare(char *cmd)
{
	kernel_shutdown_prepare(SYS_RESTART, SYSTEM_RESTART, cmd);
}

extern "C" void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_restart(nullptr);
}

extern "C" void kernel_restart(char *cmd)
{
	kernel_restart_prepare(cmd);
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	if (!cmd)
		pr_emerg("Restarting system\n");
	else
		pr_emerg("Restarting system with command '%s'\n", cmd);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_restart(cmd);
}

extern "C" void kernel_halt(void)
{
	kernel_shutdown_prepare(SYS_HALT, SYSTEM_HALT, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("System halted\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_halt();
}

extern "C" void kernel_power_off(void)
{
	kernel_shutdown_prepare(SYS_POWER_OFF, SYSTEM_POWER_OFF, nullptr);
	blocking_notifier_call_chain(&power_off_prep_handler_list, 0, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("Power down\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_power_off();
}

/* ---- Orderly stops through user space ------------------------------------ */

namespace {

const char *const umh_envp[] = {"HOME=/", "PATH=/sbin:/bin:/usr/sbin:/usr/bin", nullptr};

/* Starts the command and waits only until it has started. */
int run_cmd(const char *cmd)
{
	char **argv = argv_split(GFP_KERNEL, cmd, nullptr);
	if (!argv)
		return -ENOMEM;
	int ret = call_usermodehelper(argv[0], argv, const_cast<char **>(umh_envp), UMH_WAIT_EXEC);
	argv_free(argv);
	return ret;
}

void reboot_work_func(struct work_struct *)
{
	if (run_cmd(reboot_cmd)) {
		pr_warn("Failed to start orderly reboot: forcing the issue\n");
		emergency_sync();
		kernel_restart(nullptr);
	}
}

void poweroff_work_func(struct work_struct *)
{
	bool force = poweroff_force;
	if (run_cmd(poweroff_cmd) && force) {
		pr_warn("Failed to start orderly shutdown: forcing the issue\n");
		emergency_sync();
		kernel_power_off();
	}
}

DECLARE_WORK(reboot_work, reboot_work_func);
DECLARE_WORK(poweroff_work, poweroff_work_func);

} // namespace

extern "C" void orderly_poweroff(bool force)
{
	if (force)
		poweroff_force = true;
	schedule_work(&poweroff_work);
}

extern "C" void orderly_reboot(void)
{
	schedule_work(&reboot_work);
}

/* ---- Protecting the hardware --------------------------------------------- */

namespace {

void hw_failsafe_work_func(struct work_struct *)
{
	pr_emerg("Hardware protection timed-out. Trying forced poweroff\n");
	/* The board's power-off never returns: when it cannot switch the
	 * machine off it hangs, which protects the hardware as well. */
	kernel_power_off();
}

DECLARE_DELAYED_WORK(hw_failsafe_work, hw_failsafe_work_func);

constinit atomic_t hw_protection_allowed = ATOMIC_INIT(1);

} // namespace

extern "C" void hw_protection_shutdown(const char *reason, int ms_until_forced)
{
	pr_emerg("HARDWARE PROTECTION shutdown (%s)\n", reason);

	/* Only the first caller goes on; every later one has been heard. */
	if (!atomic_dec_and_test(&hw_protection_allowed))
		return;

	if (ms_until_forced > 0)
		schedule_delayed_work(&hw_failsafe_work, msecs_to_jiffies(static_cast<unsigned>(ms_until_forced)));
	orderly_poweroff(true);
}

namespace {

void deferred_cad(struct work_struct *)
{
	kernel_restart(nullptr);
}

DECLARE_WORK(cad_work, deferred_cad);

} // namespace

extern "C" void ctrl_alt_del(void)
{
	if (C_A_D)
		schedule_work(&cad_work);
	else
		kill_pid(cad_pid, SIGINT, 1);
}

/* ---- "reboot=" ------------------------------------------------------------ */

/*
 * Comma-separated items, each setting the restart mode (or with "panic_" in
 * front the mode a panic restarts with), the restart CPU ("s<n>" or
 * "smp<n>"), the platform's restart method or forcing.
 */
extern "C" int __init reboot_setup(char *str)
{
	for (;;) {
		enum reboot_mode *mode;

		reboot_default = 0;
		if (!strncmp(str, "panic_", 6)) {
			mode = &panic_reboot_mode;
			str += 6;
		} else {
			mode = &reboot_mode;
		}

		switch (*str) {
		case 'w':
			*mode = REBOOT_WARM;
			break;
		case 'c':
			*mode = REBOOT_COLD;
			break;
		case 'h':
			*mode = REBOOT_HARD;
			break;
		case 's':
			str += str[1] == 'm' && str[2] == 'p' ? 3 : 1;
			if (isdigit(str[0])) {
				unsigned long cpu = simple_strtoul(str, nullptr, 0);
				if (cpu >= num_possible_cpus()) {
					pr_err("Ignoring the CPU number in reboot= option. CPU %lu exceeds possible cpu number %u\n",
					       cpu, num_possible_cpus());
					break;
				}
				reboot_cpu = static_cast<int>(cpu);
			} else {
				*mode = REBOOT_SOFT;
			}
			break;
		case 'g':
			*mode = REBOOT_GPIO;
			break;
		case 'b':
		case 'a':
		case 'k':
		case 't':
		case 'e':
		case 'p':
			reboot_type = static_cast<enum reboot_type>(*str);
			break;
		case 'f':
			reboot_force = 1;
			break;
		}

		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 1;
}
__setup("reboot=", reboot_setup);

/* ---- /sys/kernel/reboot ----------------------------------------------------- */

namespace {

const char *const reboot_mode_names[] = {"cold", "warm", "hard", "soft", "gpio"};

ssize_t mode_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	const char *val = "undefined";
	if (reboot_mode >= 0 && reboot_mode < static_cast<int>(ARRAY_SIZE(reboot_mode_names)))
		val = reboot_mode_names[reboot_mode];
	return sysfs_emit(buf, "%s\n", val);
}

ssize_t mode_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	for (unsigned int i = 0; i < ARRAY_SIZE(reboot_mode_names); i++) {
		const char *name = reboot_mode_names[i];
		if (!strncmp(buf, name, strlen(name))) {
			reboot_mode = static_cast<enum reboot_mode>(i);
			reboot_default = 0;
			return static_cast<ssize_t>(count);
		}
	}
	return -EINVAL;
}

ssize_t cpu_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", reboot_cpu);
}

ssize_t cpu_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	unsigned int cpunum;
	int rc = kstrtouint(buf, 0, &cpunum);
	if (rc)
		return rc;
	if (cpunum >= num_possible_cpus())
		return -ERANGE;
	reboot_default = 0;
	reboot_cpu = static_cast<int>(cpunum);
	return static_cast<ssize_t>(count);
}

struct kobj_attribute reboot_mode_attr = __ATTR_RW(mode);
struct kobj_attribute reboot_cpu_attr = __ATTR_RW(cpu);

struct attribute *reboot_attrs[] = {
	&reboot_mode_attr.attr,
	&reboot_cpu_attr.attr,
	nullptr,
};

const struct attribute_group reboot_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = reboot_attrs,
	.bin_attrs = nullptr,
};

struct kobject *reboot_kobj;

int __init reboot_ksysfs_init(void)
{
	reboot_kobj = kobject_create_and_add("reboot", kernel_kobj);
	if (!reboot_kobj)
		return -ENOMEM;
	int ret = sysfs_create_group(reboot_kobj, &reboot_attr_group);
	if (ret) {
		kobject_put(reboot_kobj);
		reboot_kobj = nullptr;
		return ret;
	}
	return 0;
}
late_initcall(reboot_ksysfs_init);

} // namespace

/* The reboot system call's guard words and commands. */
#define VORIX_REBOOT_MAGIC1  0xfee1dead
#define VORIX_REBOOT_MAGIC2  672274793
#define VORIX_REBOOT_MAGIC2A 85072278
#define VORIX_REBOOT_MAGIC2B 369367448
#define VORIX_REBOOT_MAGIC2C 537993216

#define VORIX_REBOOT_CMD_RESTART    0x01234567
#define VORIX_REBOOT_CMD_HALT       0xCDEF0123
#define VORIX_REBOOT_CMD_CAD_ON     0x89ABCDEF
#define VORIX_REBOOT_CMD_CAD_OFF    0x00000000
#define VORIX_REBOOT_CMD_POWER_OFF  0x4321FEDC
#define VORIX_REBOOT_CMD_RESTART2   0xA1B2C3D4

/*
 * reboot(magic1, magic2, cmd, arg). The guard words are the pair C
 * libraries pass (0xfee1dead and 672274793, or one of three older second
 * words); they only keep a stray call from stopping the system.
 */
extern "C" long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg)
{
	char buffer[256];
	long ret = 0;

	memset(buffer, 0, sizeof(buffer));
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;

	if (static_cast<unsigned int>(magic1) != VORIX_REBOOT_MAGIC1 ||
	    (magic2 != VORIX_REBOOT_MAGIC2 && magic2 != VORIX_REBOOT_MAGIC2A && magic2 != VORIX_REBOOT_MAGIC2B &&
	     magic2 != VORIX_REBOOT_MAGIC2C))
		return -EINVAL;

	/* CALL SITE: reboot_pid_ns for a caller inside a child PID namespace,
	 * once PID namespaces exist; every caller is in the initial one. */

	if ((cmd == VORIX_REBOOT_CMD_POWER_OFF) && !kernel_can_power_off())
		cmd = VORIX_REBOOT_CMD_HALT;

	mutex_lock(&system_transition_mutex);
	switch (cmd) {
	case VORIX_REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case VORIX_REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case VORIX_REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case VORIX_REBOOT_CMD_HALT:
		kernel_halt();
		mutex_unlock(&system_transition_mutex);
		do_exit(0);
	case VORIX_REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		mutex_unlock(&system_transition_mutex);
		do_exit(0);
	case VORIX_REBOOT_CMD_RESTART2: {
		const char __user *ucmd = static_cast<const char __user *>(arg);

		if (!access_ok(ucmd, sizeof(buffer) - 1) ||
		    copy_from_user(buffer, ucmd, sizeof(buffer) - 1)) {
			ret = -EFAULT;
			break;
		}
		buffer[sizeof(buffer) - 1] = '\0';
		kernel_restart(buffer);
		break;
	}
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&system_transition_mutex);
	return ret;
}
