/* Section markers for start-up-only code and data, freed after boot. */
#pragma once

#include <vorix/compiler.h>

#define __init     __section(".init.text") noinline
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")

#define __exit     __section(".exit.text") noinline

/*
 * Initialisation functions. Each level's functions run in link order once
 * the start-up reaches that level; the early ones run before the other CPUs
 * come up, the console ones from console_init().
 */
typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);
typedef initcall_t initcall_entry_t;

#define ___define_initcall(fn, id, sec)                                                \
	static const initcall_t __initcall_##fn##id __used __section(sec) = fn

#define early_initcall(fn)         ___define_initcall(fn, early, ".initcallearly.init")
#define pure_initcall(fn)          ___define_initcall(fn, 0, ".initcall0.init")
#define core_initcall(fn)          ___define_initcall(fn, 1, ".initcall1.init")
#define core_initcall_sync(fn)     ___define_initcall(fn, 1s, ".initcall1s.init")
#define postcore_initcall(fn)      ___define_initcall(fn, 2, ".initcall2.init")
#define postcore_initcall_sync(fn) ___define_initcall(fn, 2s, ".initcall2s.init")
#define arch_initcall(fn)          ___define_initcall(fn, 3, ".initcall3.init")
#define arch_initcall_sync(fn)     ___define_initcall(fn, 3s, ".initcall3s.init")
#define subsys_initcall(fn)        ___define_initcall(fn, 4, ".initcall4.init")
#define subsys_initcall_sync(fn)   ___define_initcall(fn, 4s, ".initcall4s.init")
#define fs_initcall(fn)            ___define_initcall(fn, 5, ".initcall5.init")
#define fs_initcall_sync(fn)       ___define_initcall(fn, 5s, ".initcall5s.init")
#define rootfs_initcall(fn)        ___define_initcall(fn, rootfs, ".initcallrootfs.init")
#define device_initcall(fn)        ___define_initcall(fn, 6, ".initcall6.init")
#define device_initcall_sync(fn)   ___define_initcall(fn, 6s, ".initcall6s.init")
#define late_initcall(fn)          ___define_initcall(fn, 7, ".initcall7.init")
#define late_initcall_sync(fn)     ___define_initcall(fn, 7s, ".initcall7s.init")
#define console_initcall(fn)       ___define_initcall(fn, con, ".con_initcall.init")

/* Built-in code: module entry points are device-level functions. */
#define __initcall(fn) device_initcall(fn)
#define module_init(fn) __initcall(fn)
#define module_exit(fn) static exitcall_t __exitcall_##fn __used = fn

/*
 * Boot options: rows of the boot-parameter table between __setup_start and
 * __setup_end. `str` carries a trailing "=" when the option takes a value.
 * A normal handler returns nonzero when it consumed the word; an early one
 * (run by parse_early_param) returns 0 on success and nonzero when the
 * value is malformed.
 */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};
static_assert(sizeof(struct obs_kernel_param) == 12);

#define __setup_param(str, unique_id, fn, early)                                        \
	static const char __setup_str_##unique_id[] __initconst = str;                   \
	static const struct obs_kernel_param __setup_##unique_id __used                   \
		__section(".init.setup") __aligned(sizeof(long)) = {__setup_str_##unique_id, fn, early}

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
/* An option applied in the early pass, before the main parse of the line. */
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

EXTERN_C const struct obs_kernel_param __setup_start[], __setup_end[];
EXTERN_C initcall_entry_t __initcall_start[], __initcall0_start[], __initcall1_start[],
	__initcall2_start[], __initcall3_start[], __initcall4_start[], __initcall5_start[],
	__initcall6_start[], __initcall7_start[], __initcall_end[];
EXTERN_C initcall_entry_t __con_initcall_start[], __con_initcall_end[];

/* The raw command line the architecture set-up produced, and its copies. */
#define COMMAND_LINE_SIZE 4096
EXTERN_C char boot_command_line[COMMAND_LINE_SIZE];
EXTERN_C char *saved_command_line;
EXTERN_C unsigned int saved_command_line_len;

EXTERN_C int do_one_initcall(initcall_t fn);
EXTERN_C void parse_early_param(void);
/* Runs every early row of the boot-parameter table named in cmdline. */
EXTERN_C void parse_early_options(char *cmdline);

/* Start-up progress; the shutdown paths set the last four. */
enum system_states : int {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_FREEING_INITMEM,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};
EXTERN_C enum system_states system_state;
EXTERN_C bool early_boot_irqs_disabled;
EXTERN_C int reset_devices;
EXTERN_C bool initcall_debug;
