/*
 * The terminal core: one terminal record per open line, with its settings,
 * line discipline, job-control state and the locks that order them.
 *
 * Lock order (the first is held while the second is taken): tty_mutex ->
 * legacy_mutex (tty_lock); a pseudo-terminal master's tty_lock -> its
 * slave's; tty_lock -> ldisc_sem (write); ldisc_sem (read) ->
 * atomic_write_lock -> termios_rwsem; atomic_write_lock -> tty_lock for
 * kernel messages; termios_rwsem (write) -> ldisc_sem (read) only by a
 * non-waiting attempt. files_lock, ctrl.lock and flow.lock are innermost.
 */
#pragma once

#include <vorix/bitops.h>
#include <vorix/compiler.h>
#include <vorix/kdev_t.h>
#include <vorix/kref.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rwsem.h>
#include <vorix/spinlock.h>
#include <vorix/tty_port.h>
#include <vorix/termios.h>
#include <vorix/tty_driver.h>
#include <vorix/tty_ldisc.h>
#include <vorix/tty_port.h>
#include <vorix/types.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

struct class_;
struct device;
struct fasync_struct;
struct file;
struct file_operations;
struct inode;
struct pid;
struct seq_file;
struct task_struct;

struct tty_struct {
	struct kref kref;
	int index;
	struct device *dev;
	struct tty_driver *driver;
	struct tty_port *port;
	const struct tty_operations *ops;

	struct tty_ldisc *ldisc; /* ldisc_sem */
	struct ld_semaphore ldisc_sem;

	struct mutex atomic_write_lock; /* serialises writers */
	struct mutex legacy_mutex;      /* the terminal lock */
	struct mutex throttle_mutex;
	struct rw_semaphore termios_rwsem;
	struct mutex winsize_mutex;
	struct ktermios termios;        /* termios_rwsem */
	struct ktermios termios_locked; /* termios_rwsem */
	char name[64];
	unsigned long flags; /* TTY_* bits, atomic */
	int count;           /* opens; tty_lock */
	unsigned int receive_room;
	struct winsize winsize; /* winsize_mutex */

	struct {
		spinlock_t lock; /* interrupt-safe */
		bool stopped;
		bool tco_stopped;
	} flow;

	struct {
		struct pid *pgrp;    /* lock */
		struct pid *session; /* lock */
		spinlock_t lock;     /* interrupt-safe */
		unsigned char pktstatus;
		bool packet;
	} ctrl;

	bool hw_stopped;
	bool closing;
	int flow_change;

	struct tty_struct *link;
	struct fasync_struct *fasync;
	struct wait_queue_head write_wait;
	struct wait_queue_head read_wait;
	struct work_struct hangup_work;
	void *disc_data;
	void *driver_data;
	spinlock_t files_lock;
	int write_cnt;
	u8 *write_buf; /* atomic_write_lock */

	struct list_head tty_files; /* files_lock */
	struct work_struct SAK_work;
	struct wait_queue_head break_wait;
};

/* One open file of a terminal, hung from the file's private data. */
struct tty_file_private {
	struct tty_struct *tty;
	struct file *file;
	struct list_head list; /* tty->files_lock */
};

/* Majors of the terminal core's own nodes. */
#define TTY_MAJOR    4 /* virtual terminals and serial lines */
#define TTYAUX_MAJOR 5 /* /dev/tty, /dev/console, /dev/ptmx */

/* Bits of tty_struct.flags. */
#define TTY_THROTTLED       0
#define TTY_IO_ERROR        1
#define TTY_OTHER_CLOSED    2
#define TTY_EXCLUSIVE       3
#define TTY_DO_WRITE_WAKEUP 5
#define TTY_LDISC_OPEN      11
#define TTY_PTY_LOCK        16
#define TTY_NO_WRITE_SPLIT  17
#define TTY_HUPPED          18
#define TTY_HUPPING         19
#define TTY_LDISC_CHANGING  20
#define TTY_LDISC_HALTED    22

/* flow_change requests of the safe throttle calls. */
#define TTY_FLOW_NO_CHANGE 0
#define TTY_THROTTLE_SAFE 1
#define TTY_UNTHROTTLE_SAFE 2

/* Settings tests on a terminal record. */
#define I_IGNBRK(tty) _I_FLAG(&(tty)->termios, IGNBRK)
#define I_BRKINT(tty) _I_FLAG(&(tty)->termios, BRKINT)
#define I_IGNPAR(tty) _I_FLAG(&(tty)->termios, IGNPAR)
#define I_PARMRK(tty) _I_FLAG(&(tty)->termios, PARMRK)
#define I_INPCK(tty)  _I_FLAG(&(tty)->termios, INPCK)
#define I_ISTRIP(tty) _I_FLAG(&(tty)->termios, ISTRIP)
#define I_INLCR(tty)  _I_FLAG(&(tty)->termios, INLCR)
#define I_IGNCR(tty)  _I_FLAG(&(tty)->termios, IGNCR)
#define I_ICRNL(tty)  _I_FLAG(&(tty)->termios, ICRNL)
#define I_IUCLC(tty)  _I_FLAG(&(tty)->termios, IUCLC)
#define I_IXON(tty)   _I_FLAG(&(tty)->termios, IXON)
#define I_IXANY(tty)  _I_FLAG(&(tty)->termios, IXANY)
#define I_IXOFF(tty)  _I_FLAG(&(tty)->termios, IXOFF)
#define I_IMAXBEL(tty) _I_FLAG(&(tty)->termios, IMAXBEL)
#define I_IUTF8(tty)  _I_FLAG(&(tty)->termios, IUTF8)
#define O_OPOST(tty)  _O_FLAG(&(tty)->termios, OPOST)
#define O_OLCUC(tty)  _O_FLAG(&(tty)->termios, OLCUC)
#define O_ONLCR(tty)  _O_FLAG(&(tty)->termios, ONLCR)
#define O_OCRNL(tty)  _O_FLAG(&(tty)->termios, OCRNL)
#define O_ONOCR(tty)  _O_FLAG(&(tty)->termios, ONOCR)
#define O_ONLRET(tty) _O_FLAG(&(tty)->termios, ONLRET)
#define O_TABDLY(tty) _O_FLAG(&(tty)->termios, TABDLY)
#define C_BAUD(tty)   _C_FLAG(&(tty)->termios, CBAUD)
#define C_CSIZE(tty)  _C_FLAG(&(tty)->termios, CSIZE)
#define C_CSTOPB(tty) _C_FLAG(&(tty)->termios, CSTOPB)
#define C_CREAD(tty)  _C_FLAG(&(tty)->termios, CREAD)
#define C_PARENB(tty) _C_FLAG(&(tty)->termios, PARENB)
#define C_PARODD(tty) _C_FLAG(&(tty)->termios, PARODD)
#define C_HUPCL(tty)  _C_FLAG(&(tty)->termios, HUPCL)
#define C_CLOCAL(tty) _C_FLAG(&(tty)->termios, CLOCAL)
#define C_CMSPAR(tty) _C_FLAG(&(tty)->termios, CMSPAR)
#define C_CRTSCTS(tty) _C_FLAG(&(tty)->termios, CRTSCTS)
#define L_ISIG(tty)   _L_FLAG(&(tty)->termios, ISIG)
#define L_ICANON(tty) _L_FLAG(&(tty)->termios, ICANON)
#define L_ECHO(tty)   _L_FLAG(&(tty)->termios, ECHO)
#define L_ECHOE(tty)  _L_FLAG(&(tty)->termios, ECHOE)
#define L_ECHOK(tty)  _L_FLAG(&(tty)->termios, ECHOK)
#define L_ECHONL(tty) _L_FLAG(&(tty)->termios, ECHONL)
#define L_NOFLSH(tty) _L_FLAG(&(tty)->termios, NOFLSH)
#define L_TOSTOP(tty) _L_FLAG(&(tty)->termios, TOSTOP)
#define L_ECHOCTL(tty) _L_FLAG(&(tty)->termios, ECHOCTL)
#define L_ECHOPRT(tty) _L_FLAG(&(tty)->termios, ECHOPRT)
#define L_ECHOKE(tty) _L_FLAG(&(tty)->termios, ECHOKE)
#define L_IEXTEN(tty) _L_FLAG(&(tty)->termios, IEXTEN)
#define L_EXTPROC(tty) _L_FLAG(&(tty)->termios, EXTPROC)

#define INTR_CHAR(tty)    ((tty)->termios.c_cc[VINTR])
#define QUIT_CHAR(tty)    ((tty)->termios.c_cc[VQUIT])
#define ERASE_CHAR(tty)   ((tty)->termios.c_cc[VERASE])
#define KILL_CHAR(tty)    ((tty)->termios.c_cc[VKILL])
#define EOF_CHAR(tty)     ((tty)->termios.c_cc[VEOF])
#define TIME_CHAR(tty)    ((tty)->termios.c_cc[VTIME])
#define MIN_CHAR(tty)     ((tty)->termios.c_cc[VMIN])
#define START_CHAR(tty)   ((tty)->termios.c_cc[VSTART])
#define STOP_CHAR(tty)    ((tty)->termios.c_cc[VSTOP])
#define SUSP_CHAR(tty)    ((tty)->termios.c_cc[VSUSP])
#define EOL_CHAR(tty)     ((tty)->termios.c_cc[VEOL])
#define REPRINT_CHAR(tty) ((tty)->termios.c_cc[VREPRINT])
#define WERASE_CHAR(tty)  ((tty)->termios.c_cc[VWERASE])
#define LNEXT_CHAR(tty)   ((tty)->termios.c_cc[VLNEXT])
#define EOL2_CHAR(tty)    ((tty)->termios.c_cc[VEOL2])

EXTERN_C struct class_ *tty_class;
EXTERN_C struct mutex tty_mutex;
EXTERN_C struct list_head tty_drivers;

EXTERN_C {
/* Records and registration. */
struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx);
void tty_kref_put(struct tty_struct *tty);
dev_t tty_devnum(const struct tty_struct *tty);
const char *tty_name(const struct tty_struct *tty);
const char *tty_driver_name(const struct tty_struct *tty);
struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *dev);
struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index, struct device *device,
					void *drvdata, const struct attribute_group **attr_grp);
void tty_unregister_device(struct tty_driver *driver, unsigned index);
int tty_dev_name_to_number(const char *name, dev_t *number);
void console_sysfs_notify(void);
int tty_init(void);

/* Open and release. */
struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx);
int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty);
void tty_init_termios(struct tty_struct *tty);
void tty_save_termios(struct tty_struct *tty);
void tty_release_struct(struct tty_struct *tty, int idx);
struct tty_struct *tty_kopen_exclusive(dev_t device);
struct tty_struct *tty_kopen_shared(dev_t device);
void tty_kclose(struct tty_struct *tty);
int tty_release(struct inode *inode, struct file *filp);
void tty_default_fops(struct file_operations *fops);
void tty_lock(struct tty_struct *tty) ACQUIRE(&tty->legacy_mutex);
int tty_lock_interruptible(struct tty_struct *tty) TRY_ACQUIRE(0, &tty->legacy_mutex);
void tty_unlock(struct tty_struct *tty) RELEASE(&tty->legacy_mutex);
void tty_lock_slave(struct tty_struct *tty);
void tty_unlock_slave(struct tty_struct *tty);
void tty_set_lock_subclass(struct tty_struct *tty);

/* Data path, hang-up and flow. */
bool tty_hung_up_p(struct file *filp);
void tty_hangup(struct tty_struct *tty);
void tty_vhangup(struct tty_struct *tty);
void tty_vhangup_self(void);
void tty_vhangup_session(struct tty_struct *tty);
void tty_wakeup(struct tty_struct *tty);
int tty_put_char(struct tty_struct *tty, u8 c);
int tty_send_xchar(struct tty_struct *tty, u8 ch);
void stop_tty(struct tty_struct *tty);
void start_tty(struct tty_struct *tty);
void __stop_tty(struct tty_struct *tty);
void __start_tty(struct tty_struct *tty);
int tty_write_lock(struct tty_struct *tty, bool ndelay) TRY_ACQUIRE(0, &tty->atomic_write_lock);
void tty_write_unlock(struct tty_struct *tty) RELEASE(&tty->atomic_write_lock);
void tty_write_message(struct tty_struct *tty, char *msg);
void do_SAK(struct tty_struct *tty);
void __do_SAK(struct tty_struct *tty);

/* Settings. */
int tty_set_termios(struct tty_struct *tty, struct ktermios *kt);
void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud);
int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
int tty_perform_flush(struct tty_struct *tty, unsigned long arg);
int __tty_perform_flush(struct tty_struct *tty, unsigned long arg);
unsigned int tty_chars_in_buffer(struct tty_struct *tty);
unsigned int tty_write_room(struct tty_struct *tty);
void tty_driver_flush_buffer(struct tty_struct *tty);
void tty_wait_until_sent(struct tty_struct *tty, long timeout);
bool tty_throttle_safe(struct tty_struct *tty);
bool tty_unthrottle_safe(struct tty_struct *tty);
void tty_unthrottle(struct tty_struct *tty);
int tty_do_resize(struct tty_struct *tty, struct winsize *ws);
int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount);

/* Job control. */
int tty_check_change(struct tty_struct *tty);
int __tty_check_change(struct tty_struct *tty, int sig);
struct pid *tty_get_pgrp(struct tty_struct *tty);
struct tty_struct *get_current_tty(void);
void proc_clear_tty(struct task_struct *p);
void session_clear_tty(struct pid *session);
void disassociate_ctty(int on_exit);
void no_tty(void);

/* Disciplines at the record's lifetime edges. */
int tty_ldisc_init(struct tty_struct *tty);
void tty_ldisc_deinit(struct tty_struct *tty);
int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout);
void tty_ldisc_unlock(struct tty_struct *tty);
int tty_ldisc_reinit(struct tty_struct *tty, int disc);
int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty);
void tty_ldisc_hangup(struct tty_struct *tty, bool reset);
void tty_ldisc_release(struct tty_struct *tty);

/* Flip-buffer control for the core and disciplines. */
void tty_buffer_init(struct tty_port *port);
void tty_buffer_free_all(struct tty_port *port);
void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld);
void tty_buffer_lock_exclusive(struct tty_port *port) ACQUIRE(&port->buf.lock);
void tty_buffer_unlock_exclusive(struct tty_port *port) RELEASE(&port->buf.lock);
bool tty_buffer_restart_work(struct tty_port *port);
bool tty_buffer_cancel_work(struct tty_port *port);
void tty_buffer_flush_work(struct tty_port *port);
void tty_buffer_set_lock_subclass(struct tty_port *port);
[[nodiscard]] int tty_buffer_set_limit(struct tty_port *port, int limit);
unsigned int tty_buffer_space_avail(struct tty_port *port);

void n_tty_init(void);
}

static inline struct tty_struct *tty_kref_get(struct tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}

static inline bool tty_io_error(const struct tty_struct *tty) { return test_bit(TTY_IO_ERROR, &tty->flags); }

static inline bool tty_throttled(const struct tty_struct *tty) { return test_bit(TTY_THROTTLED, &tty->flags); }

/* Messages about a terminal begin with its driver's and its own name. */
#define tty_msg(fn, tty, f, ...) fn("%s %s: " f, tty_driver_name(tty), tty_name(tty), ##__VA_ARGS__)
#define tty_debug(tty, f, ...)  tty_msg(pr_debug, tty, f, ##__VA_ARGS__)
#define tty_notice(tty, f, ...) tty_msg(pr_notice, tty, f, ##__VA_ARGS__)
#define tty_warn(tty, f, ...)   tty_msg(pr_warn, tty, f, ##__VA_ARGS__)
#define tty_err(tty, f, ...)    tty_msg(pr_err, tty, f, ##__VA_ARGS__)
#define tty_info_ratelimited(tty, f, ...) tty_msg(pr_info_ratelimited, tty, f, ##__VA_ARGS__)
