/* What the pieces of the kernel log share among themselves. */
#pragma once

#include <vorix/atomic.h>
#include <vorix/console.h>
#include <vorix/irqflags.h>
#include <vorix/mutex.h>
#include <vorix/ratelimit.h>
#include <vorix/printk.h>
#include <vorix/types.h>

#include "printk_ringbuffer.h"

struct dev_printk_info;

/* Record limits: text plus terminator, and the console prefix. */
constexpr unsigned int PRINTKRB_RECORD_MAX = 1024;
constexpr unsigned int PRINTK_PREFIX_MAX = 32;
constexpr unsigned int CONSOLE_LOG_MAX = 2048;     /* formatted output */
constexpr unsigned int CONSOLE_EXT_LOG_MAX = 2048; /* the extended form */
constexpr unsigned int PRINTK_MESSAGE_MAX = 2048;
constexpr unsigned int CONFIG_LOG_BUF_SHIFT = 17;
constexpr unsigned int __LOG_BUF_LEN = 1U << CONFIG_LOG_BUF_SHIFT;

enum printk_info_flags : u8 {
	LOG_NEWLINE = 2, /* ended with a newline or carried device information */
	LOG_CONT = 8,    /* logged as a continuation fragment */
};

enum : int {
	MSG_FORMAT_DEFAULT = 0,
	MSG_FORMAT_SYSLOG = 1 << 0,
};

/* Buffers for formatting one record: the output and the raw text of the
 * extended form. */
struct printk_buffers {
	char outbuf[CONSOLE_LOG_MAX];
	char scratchbuf[PRINTKRB_RECORD_MAX];
};

/* One record, read and formatted. */
struct printk_message {
	struct printk_buffers *pbufs;
	unsigned int outbuf_len; /* 0 when the record was suppressed */
	u64 seq;
	unsigned long dropped;   /* sequence numbers skipped to reach it */
};

/* A u64 that readers take without a lock: the latch counter's low bit
 * selects the copy that is not being written. */
struct latched_seq {
	u32 latch;
	u64 val[2];
};

/* Pending deferred work, per CPU (one CPU so far). */
enum : int {
	PRINTK_PENDING_WAKEUP = 0x01,
	PRINTK_PENDING_OUTPUT = 0x02,
};

/* Preferred consoles from "console=" and the platform. */
struct console_cmdline {
	char name[16];
	int index;
	bool user_specified;
	char *options;
};
constexpr int MAX_CMDLINECONSOLES = 8;

EXTERN_C struct printk_ringbuffer *prb;
EXTERN_C struct printk_ringbuffer printk_rb_static;
EXTERN_C u32 log_buf_len;
EXTERN_C unsigned long new_log_buf_len;
EXTERN_C bool ignore_loglevel;
EXTERN_C int console_msg_format;
EXTERN_C int printk_delay_msec;
EXTERN_C int suppress_panic_printk;
EXTERN_C int keep_bootcon;
EXTERN_C bool console_suspend_enabled;
EXTERN_C bool printk_console_no_auto_verbose;
EXTERN_C bool always_kmsg_dump;
EXTERN_C struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
EXTERN_C int preferred_console;
EXTERN_C int console_set_on_cmdline;
EXTERN_C int console_locked;
EXTERN_C u64 syslog_seq;
EXTERN_C size_t syslog_partial;
EXTERN_C int saved_console_loglevel;
EXTERN_C int dmesg_restrict;
EXTERN_C struct latched_seq clear_seq;
EXTERN_C int printk_pending;
EXTERN_C atomic_t panic_cpu;

#define PANIC_CPU_INVALID -1

/* The processor this code runs on. Start-up form: only the boot CPU runs
 * until processor bring-up provides smp_processor_id(). */
static inline int printk_this_cpu(void)
{
	return 0;
}

static inline bool panic_in_progress(void)
{
	return atomic_read(&panic_cpu) != PANIC_CPU_INVALID;
}

EXTERN_C bool other_cpu_in_panic(void);

#define printk_safe_enter_irqsave(flags) \
	do {                             \
		local_irq_save(flags);   \
		__printk_safe_enter();   \
	} while (0)
#define printk_safe_exit_irqrestore(flags) \
	do {                               \
		__printk_safe_exit();      \
		local_irq_restore(flags);  \
	} while (0)

/* Storing and formatting. */
EXTERN_C int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info,
			   const char *fmt, va_list args);
EXTERN_C u16 printk_parse_prefix(const char *text, int *level, u8 *flags);
EXTERN_C bool printk_get_next_message(struct printk_message *pmsg, u64 seq, bool is_extended,
				      bool may_suppress);
EXTERN_C size_t record_print_text(struct printk_record *r, bool syslog, bool time);
EXTERN_C size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf);
EXTERN_C size_t info_print_ext_header(char *buf, size_t size, const struct printk_info *info);
EXTERN_C size_t msg_print_ext_body(char *buf, size_t size, const char *text, size_t text_len,
				   const struct dev_printk_info *dev_info);
EXTERN_C size_t get_record_print_text_size(const struct printk_info *info, unsigned int line_count,
					   bool syslog, bool time);
EXTERN_C u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time);
EXTERN_C u64 latched_seq_read_nolock(struct latched_seq *ls);
EXTERN_C void latched_seq_write(struct latched_seq *ls, u64 val);

/* Consoles. */
EXTERN_C int console_trylock_spinning(void);
EXTERN_C void __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress);
EXTERN_C void console_prepend_dropped(struct printk_message *pmsg, unsigned long dropped);
EXTERN_C int __add_preferred_console(const char *name, short idx, char *options, char *brl_options,
				     bool user_specified);
EXTERN_C void printk_late_init(void);

/* Deferred work. */
EXTERN_C void wake_up_klogd_work_func(void);

/* Boot-option handlers; "1" means the option was handled. */
EXTERN_C int console_setup(char *str);
EXTERN_C int keep_bootcon_setup(char *str);
EXTERN_C int ignore_loglevel_setup(char *str);
EXTERN_C int console_msg_format_setup(char *str);
EXTERN_C int console_suspend_disable(char *str);
EXTERN_C int control_devkmsg(char *str);
EXTERN_C int log_buf_len_setup(char *str);
EXTERN_C void log_buf_len_update(u64 size);

/* syslog on kernel buffers until user memory exists. */
enum : int {
	SYSLOG_ACTION_CLOSE = 0,
	SYSLOG_ACTION_OPEN = 1,
	SYSLOG_ACTION_READ = 2,
	SYSLOG_ACTION_READ_ALL = 3,
	SYSLOG_ACTION_READ_CLEAR = 4,
	SYSLOG_ACTION_CLEAR = 5,
	SYSLOG_ACTION_CONSOLE_OFF = 6,
	SYSLOG_ACTION_CONSOLE_ON = 7,
	SYSLOG_ACTION_CONSOLE_LEVEL = 8,
	SYSLOG_ACTION_SIZE_UNREAD = 9,
	SYSLOG_ACTION_SIZE_BUFFER = 10,
};
enum : int {
	SYSLOG_FROM_READER = 0,
	SYSLOG_FROM_PROC = 1,
};
EXTERN_C int do_syslog(int type, char *buf, int len, int source);

/* /dev/kmsg: the state of one open file and the steps kmsg_fops take on
 * it. */
enum devkmsg_log_masks : int {
	DEVKMSG_LOG_MASK_ON = 1 << 0,
	DEVKMSG_LOG_MASK_OFF = 1 << 1,
	DEVKMSG_LOG_MASK_LOCK = 1 << 2,
};
EXTERN_C int devkmsg_log;
EXTERN_C char devkmsg_log_str[10];
EXTERN_C struct wait_queue_head log_wait;

struct devkmsg_user {
	u64 seq;                   /* next record; lock */
	struct ratelimit_state rs; /* writes, keyed by the writer's name */
	struct mutex lock;         /* serialises readers and seeks */
	struct printk_buffers pbufs; /* lock */
};

enum : int {
	DEVKMSG_SEEK_SET = 0,
	DEVKMSG_SEEK_END = 2,
	DEVKMSG_SEEK_DATA = 3,
};

EXTERN_C int devkmsg_open_state(struct devkmsg_user **out, bool read_access);
EXTERN_C void devkmsg_release_state(struct devkmsg_user *user);
EXTERN_C ssize_t devkmsg_read_buf(struct devkmsg_user *user, char __user *buf, size_t count, bool nonblock);
EXTERN_C ssize_t devkmsg_write_buf(const char *data, size_t len);
EXTERN_C loff_t devkmsg_llseek_state(struct devkmsg_user *user, loff_t offset, int whence);
