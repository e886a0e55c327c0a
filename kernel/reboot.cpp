/*
 * Restart: the restart handler chain and the entry points that end in the
 * board's machine_restart().
 */
#include <vorix/kmsg_dump.h>
#include <vorix/init.h>
#include <vorix/notifier.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>

extern "C" {
constinit enum reboot_mode reboot_mode = REBOOT_COLD;
constinit enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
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
