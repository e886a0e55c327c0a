/*
 * Warnings and fatal assertions.
 *
 * A warning prints the standard report (cut-here block, location, stack,
 * end marker), taints the kernel and continues. BUG() and BUG_ON() are trap
 * instructions with code 12, which the trap handlers report as "Kernel bug
 * detected" before the current context dies.
 */
#pragma once

#include <vorix/compiler.h>

/* The warning taint (kept here rather than including the panic header,
 * which would make the lock headers that use WARN include themselves). */
#define __BUG_TAINT_WARN 9

/* Break and trap codes with a meaning of their own. */
#define BRK_OVERFLOW  6
#define BRK_DIVZERO   7
#define BRK_BUG       12
#define BRK_UPROBE    13
#define BRK_UPROBE_XOL 14
#define BRK_MEMU      514
#define BRK_KDB       515
#define BRK_SSTEPBP   516

EXTERN_C __printf(4, 5) void warn_slowpath_fmt(const char *file, int line, unsigned taint,
					       const char *fmt, ...);
struct pt_regs;
struct warn_args;
EXTERN_C void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		     struct warn_args *args);

static __always_inline __noreturn void BUG(void)
{
	__asm__ __volatile__("break %0" : : "i"(BRK_BUG));
	__builtin_unreachable();
}

#define BUG_ON(condition)                                                                  \
	do {                                                                               \
		if (__builtin_constant_p(condition)) {                                     \
			if (condition)                                                     \
				BUG();                                                     \
		} else {                                                                   \
			__asm__ __volatile__("tne %0, $0, %1"                              \
					     : : "r"((unsigned long)(condition)),          \
					       "i"(BRK_BUG));                              \
		}                                                                          \
	} while (0)

#define __WARN_printf(taint, ...) warn_slowpath_fmt(__FILE__, __LINE__, taint, __VA_ARGS__)
#define __WARN()                  warn_slowpath_fmt(__FILE__, __LINE__, __BUG_TAINT_WARN, nullptr)
#define __WARN_FLAGS(flags)       __WARN()

#define WARN_ON(condition)                                 \
	({                                                 \
		int __ret_warn_on = !!(condition);         \
		if (unlikely(__ret_warn_on))               \
			__WARN();                          \
		unlikely(__ret_warn_on);                   \
	})

#define WARN(condition, format...)                                 \
	({                                                         \
		int __ret_warn_on = !!(condition);                 \
		if (unlikely(__ret_warn_on))                       \
			__WARN_printf(__BUG_TAINT_WARN, format);         \
		unlikely(__ret_warn_on);                           \
	})

#define WARN_TAINT(condition, taint, format...)                    \
	({                                                         \
		int __ret_warn_on = !!(condition);                 \
		if (unlikely(__ret_warn_on))                       \
			__WARN_printf(taint, format);              \
		unlikely(__ret_warn_on);                           \
	})

/* One report per call site: the flag is set before the report, so a
 * warning raised while printing cannot repeat it. The flags share one area,
 * which "clear_warn_once" clears. */
#define __WARN_ONCE_IF(condition, report)                           \
	({                                                          \
		static bool __already_done __section(".data.once"); \
		int __ret_do_once = !!(condition);                  \
		if (unlikely(__ret_do_once && !__already_done)) {   \
			__already_done = true;                      \
			report;                                     \
		}                                                   \
		unlikely(__ret_do_once);                            \
	})

#define WARN_ON_ONCE(condition)       __WARN_ONCE_IF(condition, __WARN())
#define WARN_ONCE(condition, format...) \
	__WARN_ONCE_IF(condition, __WARN_printf(__BUG_TAINT_WARN, format))
#define WARN_TAINT_ONCE(condition, taint, format...) \
	__WARN_ONCE_IF(condition, __WARN_printf(taint, format))
