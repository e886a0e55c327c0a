/*
 * Terminal drivers: one per terminal family, owning a contiguous range of
 * device numbers (one per line) and the table of operations the terminal
 * core calls.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/kernel.h>
#include <vorix/kref.h>
#include <vorix/list.h>
#include <vorix/termios.h>
#include <vorix/types.h>

struct cdev;
struct file;
struct module;
struct proc_dir_entry;
struct seq_file;
struct serial_icounter_struct;
struct serial_struct;
struct tty_driver;
struct tty_port;
struct tty_struct;
struct winsize;

struct tty_operations {
	struct tty_struct *(*lookup)(struct tty_driver *driver, struct file *filp, int idx);
	int (*install)(struct tty_driver *driver, struct tty_struct *tty);
	void (*remove)(struct tty_driver *driver, struct tty_struct *tty);
	int (*open)(struct tty_struct *tty, struct file *filp);
	void (*close)(struct tty_struct *tty, struct file *filp);
	void (*shutdown)(struct tty_struct *tty);
	void (*cleanup)(struct tty_struct *tty);
	ssize_t (*write)(struct tty_struct *tty, const u8 *buf, size_t count);
	int (*put_char)(struct tty_struct *tty, u8 ch);
	void (*flush_chars)(struct tty_struct *tty);
	unsigned int (*write_room)(struct tty_struct *tty);
	unsigned int (*chars_in_buffer)(struct tty_struct *tty);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, const struct ktermios *old);
	void (*throttle)(struct tty_struct *tty);
	void (*unthrottle)(struct tty_struct *tty);
	void (*stop)(struct tty_struct *tty);
	void (*start)(struct tty_struct *tty);
	void (*hangup)(struct tty_struct *tty);
	int (*break_ctl)(struct tty_struct *tty, int state);
	void (*flush_buffer)(struct tty_struct *tty);
	int (*ldisc_ok)(struct tty_struct *tty, int ldisc);
	void (*set_ldisc)(struct tty_struct *tty);
	void (*wait_until_sent)(struct tty_struct *tty, int timeout);
	void (*send_xchar)(struct tty_struct *tty, u8 ch);
	int (*tiocmget)(struct tty_struct *tty);
	int (*tiocmset)(struct tty_struct *tty, unsigned int set, unsigned int clear);
	int (*resize)(struct tty_struct *tty, struct winsize *ws);
	int (*get_icount)(struct tty_struct *tty, struct serial_icounter_struct *icount);
	int (*get_serial)(struct tty_struct *tty, struct serial_struct *p);
	int (*set_serial)(struct tty_struct *tty, struct serial_struct *p);
	void (*show_fdinfo)(struct tty_struct *tty, struct seq_file *m);
	int (*poll_init)(struct tty_driver *driver, int line, char *options);
	int (*poll_get_char)(struct tty_driver *driver, int line);
	void (*poll_put_char)(struct tty_driver *driver, int line, char ch);
	int (*proc_show)(struct seq_file *m, void *driver);
};

struct tty_driver {
	struct kref kref;   /* the creator's, one per installed record, lookups */
	struct cdev **cdevs;
	struct module *owner;
	const char *driver_name;
	const char *name;
	int name_base;
	int major;
	int minor_start;
	unsigned int num;
	short type;
	short subtype;
	struct ktermios init_termios;
	unsigned long flags;
	struct proc_dir_entry *proc_entry;
	struct tty_driver *other;
	struct tty_struct **ttys; /* tty_mutex */
	struct tty_port **ports;
	struct ktermios **termios; /* saved at release; tty_mutex */
	void *driver_state;
	const struct tty_operations *ops;
	struct list_head tty_drivers; /* tty_mutex */
};

/* Driver flags. */
#define TTY_DRIVER_INSTALLED           0x0001
#define TTY_DRIVER_RESET_TERMIOS       0x0002
#define TTY_DRIVER_REAL_RAW            0x0004
#define TTY_DRIVER_DYNAMIC_DEV         0x0008
#define TTY_DRIVER_DEVPTS_MEM          0x0010
#define TTY_DRIVER_HARDWARE_BREAK      0x0020
#define TTY_DRIVER_DYNAMIC_ALLOC       0x0040
#define TTY_DRIVER_UNNUMBERED_NODE     0x0080
#define TTY_DRIVER_RESET_SAVED_TERMIOS 0x0200

/* Driver types and subtypes. */
#define TTY_DRIVER_TYPE_SYSTEM  0x0001
#define TTY_DRIVER_TYPE_CONSOLE 0x0002
#define TTY_DRIVER_TYPE_SERIAL  0x0003
#define TTY_DRIVER_TYPE_PTY     0x0004
#define SERIAL_TYPE_NORMAL 1
#define PTY_TYPE_MASTER    0x0001
#define PTY_TYPE_SLAVE     0x0002

EXTERN_C {
struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags);
[[nodiscard]] int tty_register_driver(struct tty_driver *driver);
void tty_unregister_driver(struct tty_driver *driver);
void tty_driver_kref_put(struct tty_driver *driver);
struct tty_driver *tty_find_polling_driver(char *name, int *line);
}

#define tty_alloc_driver(lines, flags) __tty_alloc_driver((lines), nullptr, (flags))

static inline struct tty_driver *tty_driver_kref_get(struct tty_driver *d)
{
	kref_get(&d->kref);
	return d;
}

static inline void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op)
{
	driver->ops = op;
}
