/*
 * Restart, halt and power-off: the reboot notifier chain, the system-off
 * handler registry (power-off and restart handlers with their prepare
 * steps), the orderly stops through user space and the board's final hooks.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/notifier.h>
#include <vorix/types.h>

struct pid;

/* Events of reboot_notifier_list. */
#define SYS_DOWN      0x0001 /* the same as SYS_RESTART */
#define SYS_RESTART   SYS_DOWN
#define SYS_HALT      0x0002
#define SYS_POWER_OFF 0x0003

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

/* Which chain a system-off handler joins. */
enum sys_off_mode : int {
	SYS_OFF_MODE_POWER_OFF_PREPARE = 0, /* blocking, after device shutdown */
	SYS_OFF_MODE_POWER_OFF = 1,         /* atomic, the final power-off */
	SYS_OFF_MODE_RESTART_PREPARE = 2,   /* blocking, after device shutdown */
	SYS_OFF_MODE_RESTART = 3,           /* atomic, the final restart */
};

/* Priorities: higher runs first. 0 may be shared; every other value is
 * unique per chain; -256 is the platform's single slot. */
#define SYS_OFF_PRIO_PLATFORM -256
#define SYS_OFF_PRIO_LOW      -128
#define SYS_OFF_PRIO_DEFAULT  0
#define SYS_OFF_PRIO_HIGH     192
#define SYS_OFF_PRIO_FIRMWARE 224

/* What a system-off callback is told. */
struct sys_off_data {
	int mode;        /* the chain's event: reboot_mode for a restart */
	void *cb_data;
	const char *cmd; /* the restart command, or null */
};

/* One registered callback, sitting on its chain through nb. */
struct sys_off_handler {
	struct notifier_block nb;
	int (*sys_off_cb)(struct sys_off_data *data);
	void *cb_data;
	enum sys_off_mode mode;
	bool blocking; /* a prepare chain: the callback may sleep */
	void *list;    /* the chain head it is on */
};

#define POWEROFF_CMD_PATH_LEN 256

struct device;

extern "C" {

/* Chosen by "reboot=" (and sysfs); read when the system stops. */
extern enum reboot_mode reboot_mode;
extern enum reboot_mode panic_reboot_mode;
extern int reboot_default;
extern int reboot_cpu;
extern enum reboot_type reboot_type;
extern int reboot_force;
int reboot_setup(char *str);
extern int C_A_D;
extern struct pid *cad_pid;
extern char poweroff_cmd[POWEROFF_CMD_PATH_LEN];
extern struct mutex system_transition_mutex;

/* The legacy power-off hook a driver may set (run as a default-priority
 * power-off handler). */
extern void (*pm_power_off)(void);

extern struct blocking_notifier_head reboot_notifier_list;
extern struct atomic_notifier_head restart_handler_list;
extern struct atomic_notifier_head power_off_handler_list;
extern struct blocking_notifier_head restart_prep_handler_list;
extern struct blocking_notifier_head power_off_prep_handler_list;

int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);

/* Join or leave the handlers that reset the machine; the event value is
 * reboot_mode and the data the restart command (or null). */
int register_restart_handler(struct notifier_block *nb);
int unregister_restart_handler(struct notifier_block *nb);
void do_kernel_restart(char *cmd);

/* The handler, or an error pointer: -ENOMEM, -EBUSY (platform slot or a
 * unique priority taken), -EINVAL (mode). */
[[nodiscard]] struct sys_off_handler *register_sys_off_handler(enum sys_off_mode mode, int priority,
								int (*callback)(struct sys_off_data *data),
								void *cb_data);
/* Null and error pointers are ignored. */
void unregister_sys_off_handler(struct sys_off_handler *handler);
/* As above, undone when the device goes away (or its driver unbinds). */
int devm_register_reboot_notifier(struct device *dev, struct notifier_block *nb);
int devm_register_sys_off_handler(struct device *dev, enum sys_off_mode mode, int priority,
				  int (*callback)(struct sys_off_data *data), void *cb_data);
int devm_register_power_off_handler(struct device *dev, int (*callback)(struct sys_off_data *data), void *cb_data);
int devm_register_restart_handler(struct device *dev, int (*callback)(struct sys_off_data *data), void *cb_data);
/* A bare power-off routine in the platform slot: 0 or -EBUSY. */
int register_platform_power_off(void (*power_off)(void));
void unregister_platform_power_off(void (*power_off)(void));
void do_kernel_power_off(void);
bool kernel_can_power_off(void);

/* The orderly stops: the reboot chain, device shutdown, the final step. */
__noreturn void kernel_restart(char *cmd);
void kernel_restart_prepare(char *cmd);
__noreturn void kernel_halt(void);
__noreturn void kernel_power_off(void);
/* Restart at once, without shutting devices down (panic, debugger). */
__noreturn void emergency_restart(void);

/* Queue the user-space command; a forced power-off falls back to
 * kernel_power_off() when the command cannot start. */
void orderly_poweroff(bool force);
void orderly_reboot(void);
/* Power off to save the hardware; only the first call acts. */
void hw_protection_shutdown(const char *reason, int ms_until_forced);
/* The three-finger salute, from the keyboard interrupt. */
void ctrl_alt_del(void);

/* The board's final steps. */
__noreturn void machine_restart(char *cmd);
__noreturn void machine_halt(void);
__noreturn void machine_power_off(void);

} // extern "C"
