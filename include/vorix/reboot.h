/*
 * Restart, halt and power-off. Start-up form: the restart handler chain that
 * the board's machine_restart() runs, and the entry points that end in the
 * board's hooks; the reboot notifier chain, the system-off handler registry
 * and the reboot system call come with the rest of the shutdown paths.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/notifier.h>

struct pid;

enum reboot_mode : int {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

/* How the platform would restart; only recorded on this board. */
enum reboot_type : int {
	BOOT_TRIPLE = 't',
	BOOT_KBD = 'k',
	BOOT_BIOS = 'b',
	BOOT_ACPI = 'a',
	BOOT_EFI = 'e',
	BOOT_CF9_FORCE = 'p',
	BOOT_CF9_SAFE = 'q',
};

extern "C" {

/* Chosen by "reboot=" (and later sysfs); read when the system stops. */
extern enum reboot_mode reboot_mode;
extern enum reboot_mode panic_reboot_mode;
extern int reboot_default;
extern int reboot_cpu;
extern enum reboot_type reboot_type;
extern int reboot_force;
int reboot_setup(char *str);
extern struct pid *cad_pid;
extern struct atomic_notifier_head restart_handler_list;

/* Join or leave the handlers that reset the machine; the event value is
 * reboot_mode and the data the restart command (or null). */
int register_restart_handler(struct notifier_block *nb);
int unregister_restart_handler(struct notifier_block *nb);
void do_kernel_restart(char *cmd);

__noreturn void kernel_restart(char *cmd);
/* Restart at once, without shutting devices down (panic, debugger). */
__noreturn void emergency_restart(void);

/* The board's final steps. */
__noreturn void machine_restart(char *cmd);
__noreturn void machine_halt(void);
__noreturn void machine_power_off(void);

} // extern "C"
