/*
 * Warnings and fatal assertions.
 *
 * A first form until the oops and panic reports exist: a warning prints the
 * cut-here block with its location and continues; BUG prints its location
 * and traps.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/printk.h>

#define __WARN_REPORT(file, line)                                                      \
	do {                                                                           \
		printk(KERN_WARNING "------------[ cut here ]------------\n");        \
		printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);               \
	} while (0)

#define WARN_ON(condition)                                                             \
	({                                                                             \
		bool __ret_warn_on = !!(condition);                                    \
		if (unlikely(__ret_warn_on))                                           \
			__WARN_REPORT(__FILE__, __LINE__);                             \
		unlikely(__ret_warn_on);                                               \
	})

#define WARN(condition, format, ...)                                                   \
	({                                                                             \
		bool __ret_warn_on = !!(condition);                                    \
		if (unlikely(__ret_warn_on)) {                                         \
			__WARN_REPORT(__FILE__, __LINE__);                             \
			printk(KERN_WARNING format, ##__VA_ARGS__);                    \
		}                                                                      \
		unlikely(__ret_warn_on);                                               \
	})

#define WARN_ON_ONCE(condition)                                                        \
	({                                                                             \
		static bool __warned;                                                  \
		bool __ret_warn_once = !!(condition);                                  \
		if (unlikely(__ret_warn_once && !__warned)) {                          \
			__warned = true;                                               \
			__WARN_REPORT(__FILE__, __LINE__);                             \
		}                                                                      \
		unlikely(__ret_warn_once);                                             \
	})

#define WARN_ONCE(condition, format, ...)                                              \
	({                                                                             \
		static bool __warned;                                                  \
		bool __ret_warn_once = !!(condition);                                  \
		if (unlikely(__ret_warn_once && !__warned)) {                          \
			__warned = true;                                               \
			__WARN_REPORT(__FILE__, __LINE__);                             \
			printk(KERN_WARNING format, ##__VA_ARGS__);                    \
		}                                                                      \
		unlikely(__ret_warn_once);                                             \
	})

#define BUG()                                                                          \
	do {                                                                           \
		printk(KERN_EMERG "kernel BUG at %s:%d!\n", __FILE__, __LINE__);       \
		__builtin_trap();                                                      \
	} while (0)

#define BUG_ON(condition)                                                              \
	do {                                                                           \
		if (unlikely(condition))                                               \
			BUG();                                                         \
	} while (0)
