/* Line disciplines: the layer between a terminal's driver and its readers
 * and writers, and the semaphore that lets a change of discipline wait for
 * the discipline's users. */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>
#include <uapi/asm/termios.h>

struct file;
struct module;
struct poll_table_struct;
struct tty_struct;
struct ktermios;
typedef unsigned int __poll_t;

/*
 * The discipline semaphore. The low 16 bits of count are the active holders
 * (readers, or 1 for the writer); every waiter and a writer add the wait
 * bias. count > 0: readers only; 0: free; < 0: a writer holds it or someone
 * waits.
 */
struct ld_semaphore {
	atomic_t count;
	raw_spinlock_t wait_lock;    /* the waiter lists and wait_readers */
	unsigned int wait_readers;   /* wait_lock */
	struct list_head read_wait;  /* wait_lock */
	struct list_head write_wait; /* wait_lock */
};

#define LDSEM_ACTIVE_MASK 0xffff
#define LDSEM_UNLOCKED    0
#define LDSEM_ACTIVE_BIAS 1
#define LDSEM_WAIT_BIAS   (-0x10000)
#define LDSEM_READ_BIAS   LDSEM_ACTIVE_BIAS
#define LDSEM_WRITE_BIAS  (LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS)

/* No limit on a wait for the semaphore. */
#define MAX_SCHEDULE_TIMEOUT_LDSEM 0x7fffffffL

struct lock_class_key;
EXTERN_C {
void __init_ldsem(struct ld_semaphore *sem, const char *name, struct lock_class_key *key);
int ldsem_down_read(struct ld_semaphore *sem, long timeout);
int ldsem_down_read_trylock(struct ld_semaphore *sem);
int ldsem_down_write(struct ld_semaphore *sem, long timeout);
int ldsem_down_write_trylock(struct ld_semaphore *sem);
void ldsem_up_read(struct ld_semaphore *sem);
void ldsem_up_write(struct ld_semaphore *sem);
}
#define init_ldsem(sem) __init_ldsem((sem), #sem, nullptr)

struct tty_ldisc_ops {
	const char *name;
	int num;
	int (*open)(struct tty_struct *tty);
	void (*close)(struct tty_struct *tty);
	void (*flush_buffer)(struct tty_struct *tty);
	ssize_t (*read)(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
			unsigned long offset);
	ssize_t (*write)(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, const struct ktermios *old);
	__poll_t (*poll)(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait);
	void (*hangup)(struct tty_struct *tty);
	void (*receive_buf)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	void (*write_wakeup)(struct tty_struct *tty);
	void (*dcd_change)(struct tty_struct *tty, bool active);
	size_t (*receive_buf2)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	void (*lookahead_buf)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	struct module *owner;
};

/* One terminal's instance of a discipline. */
struct tty_ldisc {
	struct tty_ldisc_ops *ops;
	struct tty_struct *tty;
};

/* The lines of /proc/tty/ldiscs: one per registered discipline. */
struct seq_operations;
EXTERN_C const struct seq_operations tty_ldiscs_seq_ops;

EXTERN_C {
[[nodiscard]] int tty_register_ldisc(struct tty_ldisc_ops *new_ldisc);
void tty_unregister_ldisc(struct tty_ldisc_ops *ldisc);

struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty);
struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty);
void tty_ldisc_deref(struct tty_ldisc *ld);
void tty_ldisc_flush(struct tty_struct *tty);
[[nodiscard]] int tty_set_ldisc(struct tty_struct *tty, int disc);

size_t tty_ldisc_receive_buf(struct tty_ldisc *ld, const u8 *p, const u8 *f, size_t count);

void n_tty_inherit_ops(struct tty_ldisc_ops *ops);
}
