/*
 * The kernel log interface. A message may begin with level codes: the
 * start-of-header byte and a digit (the level) or 'c' (a continuation).
 */
#pragma once

#include <stdarg.h>
#include <vorix/compiler.h>
#include <vorix/console.h>
#include <vorix/types.h>

#define KERN_SOH       "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG     KERN_SOH "0"
#define KERN_ALERT     KERN_SOH "1"
#define KERN_CRIT      KERN_SOH "2"
#define KERN_ERR       KERN_SOH "3"
#define KERN_WARNING   KERN_SOH "4"
#define KERN_NOTICE    KERN_SOH "5"
#define KERN_INFO      KERN_SOH "6"
#define KERN_DEBUG     KERN_SOH "7"
#define KERN_DEFAULT   ""
#define KERN_CONT      KERN_SOH "c"

/* Levels as callers pass them to vprintk_emit(). */
#define LOGLEVEL_SCHED   -2 /* default level, console output deferred */
#define LOGLEVEL_DEFAULT -1
#define LOGLEVEL_EMERG   0
#define LOGLEVEL_ALERT   1
#define LOGLEVEL_CRIT    2
#define LOGLEVEL_ERR     3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE  5
#define LOGLEVEL_INFO    6
#define LOGLEVEL_DEBUG   7

#define CONSOLE_LOGLEVEL_SILENT  0
#define CONSOLE_LOGLEVEL_MIN     1
#define CONSOLE_LOGLEVEL_DEBUG   10
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15
#define CONSOLE_LOGLEVEL_DEFAULT 7
#define MESSAGE_LOGLEVEL_DEFAULT 4

/* Console level, default message level, minimum and default console level. */
EXTERN_C int console_printk[4];
#define console_loglevel         (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

EXTERN_C bool printk_time;
EXTERN_C int suppress_printk;
/* Set while an oops, panic, BUG or die report is being printed. */
EXTERN_C int oops_in_progress;

/* The code of a leading level pair ('0'..'7' or 'c'), or 0. */
static inline int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0': case '1': case '2': case '3':
		case '4': case '5': case '6': case '7':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

static inline const char *printk_skip_level(const char *buffer)
{
	return printk_get_level(buffer) ? buffer + 2 : buffer;
}

static inline const char *printk_skip_headers(const char *buffer)
{
	while (printk_get_level(buffer))
		buffer = printk_skip_level(buffer);
	return buffer;
}

struct dev_printk_info;

EXTERN_C __printf(1, 2) int _printk(const char *fmt, ...);
EXTERN_C int vprintk(const char *fmt, va_list args);
EXTERN_C int vprintk_default(const char *fmt, va_list args);
EXTERN_C int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info,
			  const char *fmt, va_list args);
EXTERN_C __printf(1, 2) int _printk_deferred(const char *fmt, ...);
EXTERN_C int vprintk_deferred(const char *fmt, va_list args);

#define printk(fmt, ...)          _printk(fmt, ##__VA_ARGS__)
#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)

/* Safe sections: a message logged inside one is stored and printed later. */
EXTERN_C void __printk_safe_enter(void);
EXTERN_C void __printk_safe_exit(void);
EXTERN_C void wake_up_klogd(void);
EXTERN_C void defer_console_output(void);
EXTERN_C void printk_trigger_flush(void);
EXTERN_C void console_verbose(void);

/* The dump lock: keeps multi-line reports of several CPUs from interleaving. */
EXTERN_C int __printk_cpu_sync_try_get(void);
EXTERN_C void __printk_cpu_sync_wait(void);
EXTERN_C void __printk_cpu_sync_put(void);

EXTERN_C void setup_log_buf(int early);
EXTERN_C char *log_buf_addr_get(void);
EXTERN_C u32 log_buf_len_get(void);
EXTERN_C bool printk_percpu_data_ready(void);

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define pr_emerg(fmt, ...)  printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...)  printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...)   printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...)    printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...)   printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...)   printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_debug(fmt, ...)  printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...)   printk(KERN_CONT fmt, ##__VA_ARGS__)

#define printk_once(fmt, ...)                                     \
	({                                                        \
		static bool __print_once __section(".data.once"); \
		bool __ret_print_once = !__print_once;            \
		if (!__print_once) {                              \
			__print_once = true;                      \
			printk(fmt, ##__VA_ARGS__);               \
		}                                                 \
		unlikely(__ret_print_once);                       \
	})
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err_once(fmt, ...)  printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)

