/*
 * The end of the system after an unrecoverable error, the oops bracket, and
 * the taint mask that records what makes the running kernel untrustworthy.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/notifier.h>

struct pt_regs;

/* Taint bits; the letters are in taint_flags. */
enum : unsigned {
	TAINT_PROPRIETARY_MODULE = 0,
	TAINT_FORCED_MODULE = 1,
	TAINT_CPU_OUT_OF_SPEC = 2,
	TAINT_FORCED_RMMOD = 3,
	TAINT_MACHINE_CHECK = 4,
	TAINT_BAD_PAGE = 5,
	TAINT_USER = 6,
	TAINT_DIE = 7,
	TAINT_OVERRIDDEN_ACPI_TABLE = 8,
	TAINT_WARN = 9,
	TAINT_CRAP = 10,
	TAINT_FIRMWARE_WORKAROUND = 11,
	TAINT_OOT_MODULE = 12,
	TAINT_UNSIGNED_MODULE = 13,
	TAINT_SOFTLOCKUP = 14,
	TAINT_LIVEPATCH = 15,
	TAINT_AUX = 16,
	TAINT_RANDSTRUCT = 17,
	TAINT_TEST = 18,
	TAINT_FLAGS_COUNT = 19,
};
#define TAINT_FLAGS_MAX ((1UL << TAINT_FLAGS_COUNT) - 1)

struct taint_flag {
	char c_true;  /* shown when the bit is set */
	char c_false; /* shown when it is clear */
	bool module;  /* also kept per module */
};

/* What "panic_print=" adds to a panic report. */
#define PANIC_PRINT_TASK_INFO      0x00000001
#define PANIC_PRINT_MEM_INFO       0x00000002
#define PANIC_PRINT_TIMER_INFO     0x00000004
#define PANIC_PRINT_LOCK_INFO      0x00000008
#define PANIC_PRINT_FTRACE_INFO    0x00000010
#define PANIC_PRINT_ALL_PRINTK_MSG 0x00000020
#define PANIC_PRINT_ALL_CPU_BT     0x00000040

enum lockdep_ok {
	LOCKDEP_STILL_OK,
	LOCKDEP_NOW_UNRELIABLE,
};

extern "C" {

extern atomic_t panic_cpu;
extern int panic_timeout;
extern int panic_on_oops;
extern int panic_on_warn;
extern unsigned long panic_print;
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;
extern bool crash_kexec_post_notifiers;
extern int pause_on_oops;
extern unsigned long tainted_mask;
extern unsigned int warn_limit;
extern atomic_t warn_count;
extern int sysctl_oops_all_cpu_backtrace;
extern u64 clear_warn_once;
extern long (*panic_blink)(int state);
extern struct atomic_notifier_head panic_notifier_list;
extern const struct taint_flag taint_flags[TAINT_FLAGS_COUNT];

/* Prints "Kernel panic - not syncing: " and the message, then stops or
 * restarts the system; never returns. */
__noreturn __printf(1, 2) void panic(const char *fmt, ...);
void nmi_panic(struct pt_regs *regs, const char *msg);
void panic_smp_self_stop(void);
void nmi_panic_self_stop(struct pt_regs *regs);
void crash_smp_send_stop(void);

/* Lets the console be written although its locks may be held (oops and
 * panic reports); and the current stack as a call trace. */
void bust_spinlocks(int yes);
void dump_stack(void);

int oops_may_print(void);
void oops_enter(void);
void oops_exit(void);
void check_panic_on_warn(const char *origin);

const char *print_tainted(void);
int test_taint(unsigned flag);
unsigned long get_taint(void);
void add_taint(unsigned flag, enum lockdep_ok lockdep_ok);

int oops_setup(char *s);
int warn_once_setup(char *s);
/* Sets the period of the once-flag resets: above 1 in minutes, 1 clears
 * every once-flag now, 0 stops the resets. */
void warn_once_set(u64 val);
int panic_on_taint_setup(char *s);

} // extern "C"
