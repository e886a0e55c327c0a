/*
 * Restart: the restart handler chain and the entry points that end in the
 * board's machine_restart().
 */
#include <vorix/cpumask.h>
#include <vorix/ctype.h>
#include <vorix/kmsg_dump.h>
#include <vorix/kstrtox.h>
#include <vorix/init.h>
#include <vorix/notifier.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/string.h>

extern "C" {
constinit enum reboot_mode reboot_mode = REBOOT_COLD;
constinit enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
/* 1 until "reboot=" chooses anything. */
constinit int reboot_default = 1;
constinit int reboot_cpu;
constinit enum reboot_type reboot_type = BOOT_ACPI;
constinit int reboot_force;
/* The process that Ctrl-Alt-Del signals: PID 1, set as it starts. */
constinit struct pid *cad_pid;
/* Atomic: run by machine_restart() with preemption off, the other CPUs
 * stopped; handlers must not sleep. */
ATOMIC_NOTIFIER_HEAD(restart_handler_list);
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

extern "C" void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_restart(nullptr);
}

extern "C" void kernel_restart(char *cmd)
{
	/* CALL SITE: the reboot notifier chain (reboot_notifier_list, told
	 * SYS_RESTART and cmd), usermodehelper_disable(), device_shutdown(), the
	 * restart-prepare handlers, migrate_to_reboot_cpu() and syscore_shutdown(),
	 * once they exist. */
	system_state = SYSTEM_RESTART;
	if (!cmd)
		pr_emerg("reboot: Restarting system\n");
	else
		pr_emerg("reboot: Restarting system with command '%s'\n", cmd);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_restart(cmd);
}

/*
 * "reboot=": comma-separated items, each setting the restart mode (or with
 * "panic_" in front the mode a panic restarts with), the restart CPU
 * ("s<n>" or "smp<n>"), the platform's restart method or forcing.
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
					pr_err("reboot: Ignoring the CPU number in reboot= option. CPU %lu exceeds possible cpu number %u\n",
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
