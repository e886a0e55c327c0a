/* What the terminal core's files share among themselves. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/tty.h>
#include <vorix/uaccess.h>

struct file;
struct task_struct;

/* An int to or from user space; -EFAULT when the address cannot be used. */
[[nodiscard]] static inline int tty_put_user_int(int v, void __user *p)
{
	return copy_to_user(p, &v, sizeof(v)) ? -EFAULT : 0;
}
[[nodiscard]] static inline int tty_get_user_int(int *v, const void __user *p)
{
	return copy_from_user(v, p, sizeof(*v)) ? -EFAULT : 0;
}

static inline void __user *tty_uptr(unsigned long arg) { return reinterpret_cast<void __user *>(arg); }

/* The record behind an open terminal file. */
struct tty_struct *file_tty(struct file *file);

/* Open and release internals shared with the pseudo-terminal multiplexer. */
int tty_alloc_file(struct file *file);
void tty_add_file(struct tty_struct *tty, struct file *file);
void tty_free_file(struct file *file);
int tty_check_tty_count(struct tty_struct *tty, const char *routine);

/* Job control. */
int tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file, unsigned int cmd,
		      unsigned long arg);
void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty);
int tty_signal_session_leader(struct tty_struct *tty, int exit_session);

/* Discipline registry internals. */
void tty_ldisc_begin(void);
struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc);
void tty_ldisc_put(struct tty_ldisc *ld);

/* The console-redirect writer: files whose write goes through it are
 * /dev/console files. */
struct kiocb;
struct iov_iter;
ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter);
extern const struct file_operations tty_fops;
extern const struct file_operations console_fops;
extern const struct file_operations hung_up_tty_fops;

#define TTY_LOCK_NORMAL 0
#define TTY_LOCK_SLAVE 1

/* The driver of a device number (tty_mutex held); a null file is a kernel
 * open. */
struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index);
