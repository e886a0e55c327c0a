/* Consoles: drivers that write kernel log text somewhere (a serial port, a
 * terminal), registered with the kernel log. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct tty_driver;

enum cons_flags : short {
	CON_PRINTBUFFER = 1,   /* replay the whole log when registered */
	CON_CONSDEV = 2,       /* owns /dev/console; only the list head may have it */
	CON_ENABLED = 4,
	CON_BOOT = 8,          /* early boot console, replaced by a real one */
	CON_ANYTIME = 16,      /* may be called on a CPU that is not online yet */
	CON_BRL = 32,          /* braille console: never receives log text */
	CON_EXTENDED = 64,     /* receives the structured /dev/kmsg form */
	CON_SUSPENDED = 128,   /* suspended by power management */
};

struct console {
	char name[16];
	/* Called with interrupts disabled; required for printing. */
	void (*write)(struct console *, const char *, unsigned);
	int (*read)(struct console *, char *, unsigned);
	struct tty_driver *(*device)(struct console *, int *);
	void (*unblank)(void);
	int (*setup)(struct console *, char *);
	int (*exit)(struct console *);
	/* 0 when the console matched a "console=" entry and is set up. */
	int (*match)(struct console *, char *name, int idx, char *options);
	short flags;
	short index;  /* -1: not assigned yet */
	int cflag;
	unsigned int ispeed;
	unsigned int ospeed;
	u64 seq;               /* next record to print; console lock */
	unsigned long dropped; /* records lost, not yet reported; console lock */
	void *data;
	struct list_head node; /* console_list; console_mutex */
};

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING = 0,
	CONSOLE_REPLAY_ALL = 1,
};

/* Registered consoles, head first; the head owns /dev/console when any does. */
EXTERN_C struct list_head console_list;

EXTERN_C void register_console(struct console *newcon);
EXTERN_C int unregister_console(struct console *console);
EXTERN_C int unregister_console_locked(struct console *console);
EXTERN_C void console_stop(struct console *console);
EXTERN_C void console_start(struct console *console);
EXTERN_C void console_force_preferred_locked(struct console *con);
EXTERN_C int add_preferred_console(const char *name, short idx, char *options);

EXTERN_C void console_lock(void);
EXTERN_C int console_trylock(void);
EXTERN_C void console_unlock(void);
EXTERN_C int is_console_locked(void);
EXTERN_C void console_list_lock(void);
EXTERN_C void console_list_unlock(void);
EXTERN_C int console_srcu_read_lock(void);
EXTERN_C void console_srcu_read_unlock(int cookie);
EXTERN_C void console_unblank(void);
EXTERN_C void console_flush_on_panic(enum con_flush_mode mode);
EXTERN_C struct tty_driver *console_device(int *index);
EXTERN_C void console_conditional_schedule(void);
EXTERN_C void suspend_console(void);
EXTERN_C void resume_console(void);
EXTERN_C void console_init(void);

#define for_each_console(con) list_for_each_entry(con, &console_list, node)
/* Walks the list inside console_srcu_read_lock(). */
#define for_each_console_srcu(con) list_for_each_entry(con, &console_list, node)
