/*
 * The kernel log: every message is stored as one record in the log ring,
 * then copied to every enabled console by whichever context holds the
 * console lock. Readers (syslog, /dev/kmsg, dumpers) read the same ring,
 * each at its own position.
 */
#define pr_fmt(fmt) "printk: " fmt

#include "internal.h"

#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/ctype.h>
#include <vorix/dev_printk.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/irq_work.h>
#include <vorix/kernel.h>
#include <vorix/kmsg_dump.h>
#include <vorix/kstrtox.h>
#include <vorix/cmdline.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/moduleparam.h>
#include <vorix/mutex.h>
#include <vorix/percpu.h>
#include <vorix/math64.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/clock.h>
#include <vorix/semaphore.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <vorix/uaccess.h>
#include <vorix/uio.h>
#include <vorix/wait.h>
#include <uapi/vorix/eventpoll.h>
#include <uapi/vorix/fcntl.h>

extern "C" {

int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT, /* console_loglevel */
	MESSAGE_LOGLEVEL_DEFAULT, /* default_message_loglevel */
	CONSOLE_LOGLEVEL_MIN,     /* minimum_console_loglevel */
	CONSOLE_LOGLEVEL_DEFAULT, /* default_console_loglevel */
};

bool printk_time = true;
bool ignore_loglevel;
int console_msg_format = MSG_FORMAT_DEFAULT;
int printk_delay_msec;
int suppress_printk;
int suppress_panic_printk;
int oops_in_progress;
bool printk_console_no_auto_verbose;
bool always_kmsg_dump;
int keep_bootcon;
bool console_suspend_enabled = true;
int dmesg_restrict;

/* ---- the log ring in use ---- */

constexpr unsigned int PRB_DESCBITS = CONFIG_LOG_BUF_SHIFT - PRB_AVGBITS;

__aligned(4) char __log_buf[__LOG_BUF_LEN];
constinit prb_static_descs<PRB_DESCBITS> _printk_rb_static_descs =
	prb_static_descs<PRB_DESCBITS>::make();
constinit prb_static_infos<PRB_DESCBITS> _printk_rb_static_infos =
	prb_static_infos<PRB_DESCBITS>::make();
constinit printk_ringbuffer printk_rb_static = prb_static_ring<PRB_DESCBITS>(
	__log_buf, CONFIG_LOG_BUF_SHIFT, _printk_rb_static_descs.d, _printk_rb_static_infos.i);
constinit printk_ringbuffer printk_rb_dynamic = {};
constinit printk_ringbuffer *prb = &printk_rb_static;

char *log_buf = __log_buf;
u32 log_buf_len = __LOG_BUF_LEN;
unsigned long new_log_buf_len;

/* ---- syslog reader state; syslog_lock ---- */

u64 syslog_seq;
size_t syslog_partial;
int saved_console_loglevel = LOGLEVEL_DEFAULT;
struct latched_seq clear_seq = {.latch = 0, .val = {0, 0}};

/* Readers of syslog and /dev/kmsg sleep here until a record is stored. */
constinit DECLARE_WAIT_QUEUE_HEAD(log_wait);

/* ---- consoles ---- */

LIST_HEAD(console_list);
int console_locked;
struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
int preferred_console = -1;
int console_set_on_cmdline;

int devkmsg_log;
char devkmsg_log_str[10] = "ratelimit";

} // extern "C"

namespace {

constexpr char trunc_msg[] = "<truncated>";
constexpr unsigned int PRINTK_MAX_RECURSION = 3;
constexpr u32 LOG_BUF_LEN_MAX = 1U << 31;

constinit bool syslog_time;
constinit bool __printk_percpu_data_ready;
constinit char setup_text_buf[PRINTKRB_RECORD_MAX];
constinit unsigned int panic_console_dropped;

/* The console lock. Its operations run in a safe section, so a message
 * printed meanwhile cannot recurse into the semaphore's own lock. The
 * semaphore as a whole is held across functions (console_lock and
 * console_unlock), which the thread-safety analysis cannot follow. */
constinit DEFINE_SEMAPHORE(console_sem, 1);

/* 0 when taken, as down_trylock() answers. */
int down_trylock_console_sem() TRY_ACQUIRE(0, &console_sem)
{
	unsigned long flags;
	printk_safe_enter_irqsave(flags);
	int lock_failed = down_trylock(&console_sem);
	printk_safe_exit_irqrestore(flags);
	return lock_failed;
}

void down_console_sem() ACQUIRE(&console_sem)
{
	down(&console_sem);
}

void up_console_sem() RELEASE(&console_sem)
{
	unsigned long flags;
	printk_safe_enter_irqsave(flags);
	up(&console_sem);
	printk_safe_exit_irqrestore(flags);
}

constinit DEFINE_MUTEX(console_mutex);
constinit DEFINE_MUTEX(syslog_lock);
constinit spinlock_t dump_list_lock = {};
constinit raw_spinlock_t console_owner_lock = {};

constinit const void *console_owner;
constinit bool console_waiter;
constinit int console_may_schedule;

LIST_HEAD(dump_list);

/* Whether this CPU counts as online for printing. Start-up form: only the
 * boot CPU runs, and it is online. */
bool printk_cpu_online()
{
	return true;
}

/*
 * The caller id: the thread id in task context, 0x80000000 + CPU in
 * interrupt context. Start-up form: no interrupt handlers run yet and the
 * boot task has thread id 0.
 */
u32 printk_caller_id()
{
	return 0;
}

/* ---- storing ---- */

/* Recursion depth of printk on each CPU. Until the per-CPU areas hold their
 * final copies the early counter serves the boot CPU. Non-maskable context,
 * and with it a separate counter, comes with the interrupt core. */
DEFINE_PER_CPU(u8, printk_count);
constinit u8 printk_count_early;

u8 *__printk_recursion_counter()
{
	if (printk_percpu_data_ready())
		return this_cpu_ptr(&printk_count);
	return &printk_count_early;
}

bool printk_enter_irqsave(u8 **recursion_ptr, unsigned long *flags)
{
	local_irq_save(*flags);
	*recursion_ptr = __printk_recursion_counter();
	if (**recursion_ptr > PRINTK_MAX_RECURSION) {
		local_irq_restore(*flags);
		return false;
	}
	(**recursion_ptr)++;
	return true;
}

void printk_exit_irqrestore(u8 *recursion_ptr, unsigned long flags)
{
	(*recursion_ptr)--;
	local_irq_restore(flags);
}

void printk_delay(int level)
{
	(void)level;
	/* mdelay(1) per millisecond of printk_delay_msec comes with the delay
	 * calibration; until then the setting has no effect. */
}

/* Shrinks a message that does not fit into an empty ring so that it does,
 * leaving room for the truncation marker when there is some. */
void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	u32 max_text_len = log_buf_len / 4;
	if (*text_len > max_text_len)
		*text_len = static_cast<u16>(max_text_len);
	*trunc_msg_len = sizeof(trunc_msg) - 1;
	if (*text_len >= *trunc_msg_len)
		*text_len -= *trunc_msg_len;
	else
		*trunc_msg_len = 0;
}

u16 printk_sprint(char *text, u16 size, int facility, u8 *flags, const char *fmt, va_list args)
{
	u16 text_len = static_cast<u16>(vscnprintf(text, size, fmt, args));

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags |= LOG_NEWLINE;
	}
	/* Kernel messages lose their level codes; user messages keep them as text. */
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	/* trace_console(text, text_len): the "console" trace event comes with tracing. */
	return text_len;
}

/* ---- formatting records ---- */

size_t print_syslog(unsigned int level, char *buf)
{
	return sprintf(buf, "<%u>", level);
}

size_t print_time(u64 ts, char *buf)
{
	u32 rem_nsec;
	u64 sec = div_u64_rem(ts, 1000000000, &rem_nsec);
	return sprintf(buf, "[%5lu.%06lu]", static_cast<unsigned long>(sec),
		       static_cast<unsigned long>(rem_nsec / 1000));
}

bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

/* Appends one byte if there is room. */
void append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
}

/* The /dev/kmsg escaping: bytes outside 0x20..0x7e and the backslash
 * become \xNN. An escape that does not fit is written in part. */
void append_escaped(char **pp, char *e, const char *text, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < ' ' || c >= 127 || c == '\\')
			*pp += scnprintf(*pp, e - *pp, "\\x%02x", c);
		else
			append_char(pp, e, static_cast<char>(c));
	}
}

#define prb_for_each_record(from, rb, s, r) \
	for ((s) = (from); prb_read_valid(rb, s, r); (s) = (r)->info->seq + 1)
#define prb_for_each_info(from, rb, s, i, lc) \
	for ((s) = (from); prb_read_valid_info(rb, s, i, lc); (s) = (i)->seq + 1)

/* ---- console printing ---- */

/* Flags of a console as a printer reads them, inside a read section. */
short console_srcu_read_flags(const console *con)
{
	return READ_ONCE(con->flags);
}

bool console_is_usable(console *con)
{
	short flags = console_srcu_read_flags(con);
	if (!(flags & CON_ENABLED))
		return false;
	if (flags & CON_SUSPENDED)
		return false;
	if (!con->write)
		return false;
	if (!printk_cpu_online() && !(flags & CON_ANYTIME))
		return false;
	return true;
}

void __console_unlock() RELEASE(&console_sem)
{
	console_locked = 0;
	up_console_sem();
}

void console_lock_spinning_enable()
{
	if (panic_in_progress())
		return;
	raw_spin_lock(&console_owner_lock);
	console_owner = current;
	raw_spin_unlock(&console_owner_lock);
}

/* After each record: a context spinning for the lock takes it over now.
 * The SRCU read section is left before the lock changes hands. */
bool console_lock_spinning_disable_and_check(int cookie)
{
	bool waiter;

	if (panic_in_progress())
		return false;
	raw_spin_lock(&console_owner_lock);
	waiter = READ_ONCE(console_waiter);
	console_owner = nullptr;
	raw_spin_unlock(&console_owner_lock);

	if (!waiter)
		return false;
	WRITE_ONCE(console_waiter, false);
	console_srcu_read_unlock(cookie);
	return true;
}

/* Prints the next record on one console. True when it made progress. */
bool console_emit_next_record(console *con, bool *handover, int cookie)
{
	static constinit printk_buffers pbufs = {};
	bool is_extended = console_srcu_read_flags(con) & CON_EXTENDED;
	printk_message pmsg = {.pbufs = &pbufs, .outbuf_len = 0, .seq = 0, .dropped = 0};
	unsigned long flags;

	*handover = false;

	if (!printk_get_next_message(&pmsg, con->seq, is_extended, true))
		return false;

	con->dropped += pmsg.dropped;

	if (pmsg.outbuf_len == 0) {
		con->seq = pmsg.seq + 1;
		return true;
	}

	if (con->dropped && !is_extended) {
		console_prepend_dropped(&pmsg, con->dropped);
		con->dropped = 0;
	}

	/* Messages that the driver logs while writing are stored, not printed. */
	printk_safe_enter_irqsave(flags);
	console_lock_spinning_enable();
	con->write(con, pbufs.outbuf, pmsg.outbuf_len);
	con->seq = pmsg.seq + 1;
	*handover = console_lock_spinning_disable_and_check(cookie);
	printk_safe_exit_irqrestore(flags);
	return true;
}

/*
 * Prints every pending record on every usable console, one record per
 * console per pass. False when no console was usable, the lock was handed
 * over, or another CPU panics.
 */
bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	bool any_usable = false;
	bool any_progress;
	console *con;
	int cookie;

	(void)do_cond_resched;
	*next_seq = 0;
	*handover = false;

	do {
		any_progress = false;
		cookie = console_srcu_read_lock();
		for_each_console_srcu(con) {
			if (!console_is_usable(con))
				continue;
			any_usable = true;

			bool progress = console_emit_next_record(con, handover, cookie);
			/* The hand-over already left the read section. */
			if (*handover)
				return false;
			if (con->seq > *next_seq)
				*next_seq = con->seq;
			if (!progress)
				continue;
			any_progress = true;
			if (other_cpu_in_panic()) {
				console_srcu_read_unlock(cookie);
				return false;
			}
		}
		console_srcu_read_unlock(cookie);
	} while (any_progress);

	return any_usable;
}

/* ---- console registration ---- */

console *console_first()
{
	return list_first_entry(&console_list, console, node);
}

bool console_is_registered_locked(const console *con)
{
	console *c;
	for_each_console(c)
		if (c == con)
			return true;
	return false;
}

void console_srcu_write_flags(console *con, short flags)
{
	WRITE_ONCE(con->flags, flags);
}

/* A grace period of console_srcu. Start-up form: readers never sleep and
 * nothing preempts them, so every period has already elapsed. */
void synchronize_console_srcu()
{
	synchronize_rcu();
}

int console_call_setup(console *newcon, char *options)
{
	int err;
	if (!newcon->setup)
		return 0;
	/* Never concurrently with printing. */
	console_lock();
	err = newcon->setup(newcon, options);
	console_unlock();
	return err;
}

void set_user_specified(struct console_cmdline *c, bool user_specified)
{
	if (!user_specified)
		return;
	c->user_specified = true;
	console_set_on_cmdline = 1;
}

int try_enable_preferred_console(console *newcon, bool user_specified)
{
	struct console_cmdline *c;
	int i, err;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			static_assert(sizeof(c->name) == sizeof(newcon->name));
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = static_cast<short>(c->index);
			err = console_call_setup(newcon, c->options);
			if (err)
				return err;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_console)
			newcon->flags |= CON_CONSDEV;
		return 0;
	}

	/* A console enabled before registration (or by default) is accepted
	 * once the platform's entries had their chance to match it. */
	if ((newcon->flags & CON_ENABLED) && !user_specified)
		return 0;
	return -ENOENT;
}

void try_enable_default_console(console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;
	if (console_call_setup(newcon, nullptr) != 0)
		return;
	newcon->flags |= CON_ENABLED;
	if (newcon->device)
		newcon->flags |= CON_CONSDEV;
}

u64 syslog_seq_locked()
{
	mutex_lock(&syslog_lock);
	u64 seq = syslog_seq;
	mutex_unlock(&syslog_lock);
	return seq;
}

void console_init_seq(console *newcon, bool bootcon_registered)
{
	console *con;
	bool handover;

	if (newcon->flags & (CON_PRINTBUFFER | CON_BOOT)) {
		/* Replay what the syslog reader has not consumed. */
		newcon->seq = syslog_seq_locked();
		return;
	}

	/* Start where the boot consoles stand, so nothing is shown twice and
	 * nothing is skipped. */
	newcon->seq = prb_next_seq(prb);
	if (!bootcon_registered || keep_bootcon)
		return;

	console_lock();
	if (!console_flush_all(false, &newcon->seq, &handover)) {
		if (handover)
			console_lock();
		newcon->seq = prb_next_seq(prb);
		for_each_console(con) {
			if ((con->flags & CON_BOOT) && (con->flags & CON_ENABLED) && con->seq < newcon->seq)
				newcon->seq = con->seq;
		}
	}
	console_unlock();
}

} // namespace

/* ---- storing: the entry points ---- */

extern "C" u16 printk_parse_prefix(const char *text, int *level, u8 *flags)
{
	u16 prefix_len = 0;
	int kern_level;

	while (*text) {
		kern_level = printk_get_level(text);
		if (!kern_level)
			break;
		switch (kern_level) {
		case '0' ... '7':
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = kern_level - '0';
			break;
		case 'c':
			if (flags)
				*flags |= LOG_CONT;
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

extern "C" int vprintk_store(int facility, int level, const dev_printk_info *dev_info,
			     const char *fmt, va_list args)
{
	prb_reserved_entry e;
	printk_record r;
	char prefix_buf[8];
	u8 *recursion_ptr;
	unsigned long irqflags;
	u16 trunc_msg_len = 0;
	u16 reserve_size;
	u8 flags = 0;
	u16 text_len;
	int ret = 0;
	u64 ts_nsec;
	u32 caller_id;
	va_list args2;

	ts_nsec = local_clock();
	if (!printk_enter_irqsave(&recursion_ptr, &irqflags))
		return 0;
	caller_id = printk_caller_id();

	/* Format once into a small buffer to learn the length and the level. */
	va_copy(args2, args);
	reserve_size = static_cast<u16>(
		min<unsigned int>(vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2) + 1,
				  PRINTKRB_RECORD_MAX));
	va_end(args2);

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags |= LOG_NEWLINE;

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, PRINTKRB_RECORD_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility,
						 &flags, fmt, args);
			r.info->text_len += text_len;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, prb, &r)) {
		truncate_msg(&reserve_size, &trunc_msg_len);
		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		if (!prb_reserve(&e, prb, &r))
			goto out;
	}

	text_len = printk_sprint(&r.text_buf[0], reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = text_len + trunc_msg_len;
	r.info->facility = static_cast<u8>(facility);
	r.info->level = static_cast<u8>(level & 7);
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	/* A record without a newline stays open for continuations. */
	if (!(flags & LOG_NEWLINE))
		prb_commit(&e);
	else
		prb_final_commit(&e);
	ret = text_len + trunc_msg_len;
out:
	printk_exit_irqrestore(recursion_ptr, irqflags);
	return ret;
}

extern "C" int vprintk_emit(int facility, int level, const dev_printk_info *dev_info,
			    const char *fmt, va_list args)
{
	bool in_sched = false;
	int printed_len;

	if (unlikely(suppress_printk))
		return 0;
	if (unlikely(suppress_panic_printk) && other_cpu_in_panic())
		return 0;

	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}

	printk_delay(level);
	printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (!in_sched) {
		/* preempt_disable(): preemption comes with the scheduler. */
		if (console_trylock_spinning())
			console_unlock();
		wake_up_klogd();
	} else {
		defer_console_output();
	}
	return printed_len;
}

extern "C" int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

/* ---- the text forms of a record ---- */

extern "C" size_t info_print_prefix(const printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;
	if (syslog)
		len = print_syslog((info->facility << 3) | info->level, buf);
	if (time) {
		len += print_time(info->ts_nsec, buf + len);
		buf[len++] = ' ';
	}
	buf[len] = '\0';
	return len;
}

/*
 * Formats a record's text in place: every line gets the prefix and the last
 * one the newline stripped when storing. Lines that do not fit are cut
 * (the current one) or dropped (those after it).
 */
extern "C" size_t record_print_text(printk_record *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len;
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PRINTK_PREFIX_MAX];
	bool truncated = false;
	size_t prefix_len, line_len, len = 0;

	if (!buf_size)
		return 0;
	if (text_len > buf_size)
		text_len = buf_size;

	prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	for (;;) {
		char *next = static_cast<char *>(memchr(text, '\n', text_len));
		if (next) {
			line_len = next - text;
		} else {
			if (truncated)
				break;
			line_len = text_len;
		}

		/* Prefix, text, newline and terminator must fit. */
		if (len + prefix_len + text_len + 1 + 1 > buf_size) {
			if (len + prefix_len + line_len + 1 + 1 > buf_size)
				break;
			text_len = buf_size - len - prefix_len - 1 - 1;
			truncated = true;
		}

		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);
		len += prefix_len + line_len + 1;
		if (text_len == line_len) {
			text[prefix_len + line_len] = '\n';
			break;
		}
		text += prefix_len + line_len + 1;
		text_len -= line_len + 1;
	}

	r->text_buf[len] = '\0';
	return len;
}

extern "C" size_t get_record_print_text_size(const printk_info *info, unsigned int line_count,
					     bool syslog, bool time)
{
	char prefix[PRINTK_PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);
	return prefix_len * line_count + info->text_len + 1;
}

extern "C" size_t info_print_ext_header(char *buf, size_t size, const printk_info *info)
{
	u64 ts_usec = info->ts_nsec;
	do_div(ts_usec, 1000);
	return scnprintf(buf, size, "%u,%llu,%llu,%c%s;",
			 static_cast<unsigned int>((info->facility << 3) | info->level), info->seq,
			 ts_usec, info->flags & LOG_CONT ? 'c' : '-', "");
}

extern "C" size_t msg_print_ext_body(char *buf, size_t size, const char *text, size_t text_len,
				     const dev_printk_info *dev_info)
{
	char *p = buf, *e = buf + size;

	append_escaped(&p, e, text, text_len);
	append_char(&p, e, '\n');

	if (dev_info && dev_info->subsystem[0]) {
		append_char(&p, e, ' ');
		append_escaped(&p, e, "SUBSYSTEM=", 10);
		append_escaped(&p, e, dev_info->subsystem,
			       strnlen(dev_info->subsystem, sizeof(dev_info->subsystem)));
		append_char(&p, e, '\n');
	}
	if (dev_info && dev_info->device[0]) {
		append_char(&p, e, ' ');
		append_escaped(&p, e, "DEVICE=", 7);
		append_escaped(&p, e, dev_info->device, strnlen(dev_info->device, sizeof(dev_info->device)));
		append_char(&p, e, '\n');
	}
	return p - buf;
}

extern "C" bool printk_get_next_message(printk_message *pmsg, u64 seq, bool is_extended,
					bool may_suppress)
{
	printk_buffers *pbufs = pmsg->pbufs;
	char *outbuf = &pbufs->outbuf[0];
	printk_info info;
	printk_record r;
	size_t len = 0;

	/* The extended form escapes the raw text from the scratch buffer into
	 * the output buffer; the plain form is formatted in place. */
	if (is_extended)
		prb_rec_init_rd(&r, &info, &pbufs->scratchbuf[0], sizeof(pbufs->scratchbuf));
	else
		prb_rec_init_rd(&r, &info, outbuf, sizeof(pbufs->outbuf));

	if (!prb_read_valid(prb, seq, &r))
		return false;

	pmsg->seq = r.info->seq;
	pmsg->dropped = static_cast<unsigned long>(r.info->seq - seq);

	if (pmsg->dropped && panic_in_progress() && panic_console_dropped++ > 10) {
		suppress_panic_printk = 1;
		pr_warn_once("Too many dropped messages. Suppress messages on non-panic CPUs to prevent livelock.\n");
	}

	if (may_suppress && suppress_message_printing(r.info->level))
		goto out;

	if (is_extended) {
		len = info_print_ext_header(outbuf, sizeof(pbufs->outbuf), r.info);
		len += msg_print_ext_body(outbuf + len, sizeof(pbufs->outbuf) - len, &r.text_buf[0],
					  min<size_t>(r.info->text_len, sizeof(pbufs->scratchbuf)),
					  &r.info->dev_info);
	} else {
		len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
	}
out:
	pmsg->outbuf_len = static_cast<unsigned int>(len);
	return true;
}

extern "C" void console_prepend_dropped(printk_message *pmsg, unsigned long dropped)
{
	printk_buffers *pbufs = pmsg->pbufs;
	const size_t scratchbuf_sz = sizeof(pbufs->scratchbuf);
	const size_t outbuf_sz = sizeof(pbufs->outbuf);
	char *scratchbuf = &pbufs->scratchbuf[0];
	char *outbuf = &pbufs->outbuf[0];
	size_t len;

	len = scnprintf(scratchbuf, scratchbuf_sz, "** %lu printk messages dropped **\n", dropped);

	/* The note must leave room for at least a prefix of the record. */
	if (WARN_ON_ONCE(len + PRINTK_PREFIX_MAX >= outbuf_sz))
		return;

	if (pmsg->outbuf_len + len >= outbuf_sz) {
		pmsg->outbuf_len = static_cast<unsigned int>(outbuf_sz - (len + 1));
		outbuf[pmsg->outbuf_len] = 0;
	}
	memmove(outbuf + len, outbuf, pmsg->outbuf_len + 1);
	memcpy(outbuf, scratchbuf, len);
	pmsg->outbuf_len += static_cast<unsigned int>(len);
}

/* ---- the console lock ---- */

extern "C" bool other_cpu_in_panic(void)
{
	if (!panic_in_progress())
		return false;
	return atomic_read(&panic_cpu) != printk_this_cpu();
}

extern "C" void console_lock(void) ACQUIRE(&console_sem)
{
	/* While another CPU panics this would sleep 1000 ms at a time; with one
	 * CPU running no other CPU can be in panic. */
	down_console_sem();
	console_locked = 1;
	console_may_schedule = 1;
}

extern "C" int console_trylock(void) TRY_ACQUIRE(1, &console_sem)
{
	if (other_cpu_in_panic())
		return 0;
	if (down_trylock_console_sem())
		return 0;
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

extern "C" int is_console_locked(void)
{
	return console_locked;
}

extern "C" int console_trylock_spinning(void) TRY_ACQUIRE(1, &console_sem)
{
	const void *owner;
	bool waiter;
	bool spin = false;
	unsigned long flags;

	if (console_trylock())
		return 1;
	/* No hand-over during a panic: the panicking CPU flushes itself. */
	if (panic_in_progress())
		return 0;

	printk_safe_enter_irqsave(flags);
	raw_spin_lock(&console_owner_lock);
	owner = READ_ONCE(console_owner);
	waiter = READ_ONCE(console_waiter);
	if (!waiter && owner && owner != current) {
		WRITE_ONCE(console_waiter, true);
		spin = true;
	}
	raw_spin_unlock(&console_owner_lock);

	if (!spin) {
		printk_safe_exit_irqrestore(flags);
		return 0;
	}
	while (READ_ONCE(console_waiter))
		barrier();
	printk_safe_exit_irqrestore(flags);

	/* The owner handed the lock over; it stays marked as held. */
	console_may_schedule = 0;
	return 1;
}

extern "C" void console_unlock(void) RELEASE(&console_sem)
{
	bool handover;
	bool flushed;
	u64 next_seq;

	do {
		console_may_schedule = 0;
		flushed = console_flush_all(false, &next_seq, &handover);
		if (!handover)
			__console_unlock();
		else
			__release(&console_sem); /* handed over to the spinning waiter */
		if (!flushed)
			break;
		/* A record stored after the flush but before the release would
		 * otherwise wait for the next message. */
	} while (prb_read_valid(prb, next_seq, nullptr) && console_trylock());
}

extern "C" void console_conditional_schedule(void) {}

extern "C" int console_srcu_read_lock(void)
{
	/* Start-up form: readers cannot be preempted, so a section is only a
	 * compiler barrier and the cookie is always 0. */
	barrier();
	return 0;
}

extern "C" void console_srcu_read_unlock(int cookie)
{
	WARN_ON_ONCE(cookie & ~1);
	barrier();
}

extern "C" void console_list_lock(void) ACQUIRE(&console_mutex)
{
	mutex_lock(&console_mutex);
}

extern "C" void console_list_unlock(void) RELEASE(&console_mutex)
{
	mutex_unlock(&console_mutex);
}

extern "C" void console_unblank(void)
{
	bool found_unblank = false;
	console *c;
	int cookie;

	cookie = console_srcu_read_lock();
	for_each_console_srcu(c) {
		short flags = console_srcu_read_flags(c);
		if ((flags & CON_ENABLED) && !(flags & CON_SUSPENDED) && c->unblank) {
			found_unblank = true;
			break;
		}
	}
	console_srcu_read_unlock(cookie);
	if (!found_unblank)
		return;

	if (oops_in_progress) {
		/* Non-maskable context would give up here; none exists yet. */
		if (down_trylock_console_sem() != 0)
			return;
	} else {
		down_console_sem();
	}
	console_locked = 1;
	console_may_schedule = 0;

	cookie = console_srcu_read_lock();
	for_each_console_srcu(c) {
		short flags = console_srcu_read_flags(c);
		if ((flags & CON_ENABLED) && !(flags & CON_SUSPENDED) && c->unblank)
			c->unblank();
	}
	console_srcu_read_unlock(cookie);
	console_unlock();

	if (!oops_in_progress)
		__pr_flush(nullptr, 1000, true);
}

extern "C" void console_flush_on_panic(enum con_flush_mode mode)
{
	bool handover;
	u64 next_seq;

	/* The lock holder may be stuck on another CPU: print regardless. */
	console_may_schedule = 0;

	if (mode == CONSOLE_REPLAY_ALL) {
		console *c;
		u64 seq = prb_first_valid_seq(prb);
		int cookie = console_srcu_read_lock();
		for_each_console_srcu(c)
			c->seq = seq;
		console_srcu_read_unlock(cookie);
	}
	console_flush_all(false, &next_seq, &handover);
}

extern "C" tty_driver *console_device(int *index)
{
	tty_driver *driver = nullptr;
	console *c;

	console_lock();
	int cookie = console_srcu_read_lock();
	for_each_console_srcu(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_srcu_read_unlock(cookie);
	console_unlock();
	return driver;
}

extern "C" void console_verbose(void)
{
	if (console_loglevel && !printk_console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

extern "C" void __pr_flush(console *con, int timeout_ms, bool reset_on_progress)
{
	int remaining = timeout_ms;
	u64 last_diff = 0;
	u64 printk_seq;
	u64 diff;
	u64 seq;
	console *c;

	seq = prb_next_seq(prb);

	/* Taking and releasing the lock prints what is pending. */
	console_lock();
	console_unlock();

	for (;;) {
		diff = 0;
		console_lock();
		int cookie = console_srcu_read_lock();
		for_each_console_srcu(c) {
			if (con && con != c)
				continue;
			if (!console_is_usable(c))
				continue;
			printk_seq = c->seq;
			if (printk_seq < seq)
				diff += seq - printk_seq;
		}
		console_srcu_read_unlock(cookie);

		if (diff != last_diff && reset_on_progress)
			remaining = timeout_ms;
		console_unlock();

		if (diff == 0 || remaining <= 0)
			break;
		/* msleep(100) comes with the scheduler and timers: until then the
		 * time-out is counted down without sleeping. */
		remaining -= min(remaining, 100);
		last_diff = diff;
	}
}

/* ---- console registration ---- */

extern "C" int __add_preferred_console(const char *name, short idx, char *options,
				       char *brl_options, bool user_specified)
{
	struct console_cmdline *c;
	int i;

	(void)brl_options;
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			preferred_console = i;
			set_user_specified(c, user_specified);
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	preferred_console = i;
	strscpy(c->name, name, sizeof(c->name));
	c->options = options;
	set_user_specified(c, user_specified);
	c->index = idx;
	return 0;
}

extern "C" int add_preferred_console(const char *name, short idx, char *options)
{
	return __add_preferred_console(name, idx, options, nullptr, false);
}

/*
 * "console=": a device name with an index and options after the first
 * comma, e.g. "ttyS0,38400n8r"; a bare number means a serial port; empty
 * or "null" selects the null console. Registered with the boot options:
 * __setup("console=", console_setup) once boot options are dispatched.
 */
extern "C" int console_setup(char *str)
{
	static_assert(sizeof(console_cmdline[0].name) == 16);
	char buf[sizeof(console_cmdline[0].name) + 4];
	char *s, *options;
	int idx;

	if (str[0] == 0 || strcmp(str, "null") == 0) {
		__add_preferred_console("ttynull", 0, nullptr, nullptr, true);
		return 1;
	}

	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		strncpy(buf + 4, str, sizeof(buf) - 5);
	} else {
		strncpy(buf, str, sizeof(buf) - 1);
	}
	buf[sizeof(buf) - 1] = 0;

	options = strchr(str, ',');
	if (options)
		*(options++) = 0;

	for (s = buf; *s; s++)
		if (isdigit(*s) || *s == ',')
			break;
	idx = static_cast<int>(simple_strtoul(s, nullptr, 10));
	*s = 0;

	__add_preferred_console(buf, static_cast<short>(idx), options, nullptr, true);
	return 1;
}

/* Early option "keep_bootcon". */
extern "C" int keep_bootcon_setup(char *str)
{
	(void)str;
	keep_bootcon = 1;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}

/* Early option "ignore_loglevel". */
extern "C" int ignore_loglevel_setup(char *str)
{
	(void)str;
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}

/* "console_msg_format=". */
extern "C" int console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}

/* "no_console_suspend". */
extern "C" int console_suspend_disable(char *str)
{
	(void)str;
	console_suspend_enabled = false;
	return 1;
}

extern "C" void register_console(console *newcon)
{
	bool realcon_registered = false;
	bool bootcon_registered = false;
	bool drop_bootcons;
	console *con, *tmp;
	int err;

	console_list_lock();

	for_each_console(con) {
		if (WARN(con == newcon, "console '%s%d' already registered\n", con->name, con->index))
			goto unlock;
		if (con->flags & CON_BOOT)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}

	if ((newcon->flags & CON_BOOT) && realcon_registered) {
		pr_info("Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		goto unlock;
	}

	/* Enable by default only while nothing better is known: no console
	 * was named, and no real /dev/console owner registered yet. */
	if (preferred_console < 0) {
		if (list_empty(&console_list) || !console_first()->device ||
		    (console_first()->flags & CON_BOOT))
			try_enable_default_console(newcon);
	}

	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);

	/* A console that matched nothing is not added: it may register again
	 * when a "console=" entry or its port makes it match. */
	if (err || (newcon->flags & CON_BRL))
		goto unlock;

	/* The boot console already showed the early messages. */
	if (bootcon_registered && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV))
		newcon->flags &= ~CON_PRINTBUFFER;

	newcon->dropped = 0;
	console_init_seq(newcon, bootcon_registered);

	if (list_empty(&console_list)) {
		newcon->flags |= CON_CONSDEV;
		list_add(&newcon->node, &console_list);
	} else if (newcon->flags & CON_CONSDEV) {
		console_srcu_write_flags(console_first(), console_first()->flags & ~CON_CONSDEV);
		list_add(&newcon->node, &console_list);
	} else {
		list_add(&newcon->node, console_list.next);
	}

	/* The boot consoles go, and they usually write to the same device as
	 * the new console, which already starts where they stand: they stop
	 * printing now, so that neither the message below nor a line still
	 * waiting for its end shows twice. */
	drop_bootcons = bootcon_registered && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV) &&
			!keep_bootcon;
	if (drop_bootcons) {
		for_each_console(con) {
			if (con->flags & CON_BOOT)
				console_srcu_write_flags(con, con->flags & ~CON_ENABLED);
		}
	}

	console_sysfs_notify();

	pr_info("%sconsole [%s%d] enabled\n", (newcon->flags & CON_BOOT) ? "boot" : "", newcon->name,
		newcon->index);

	if (drop_bootcons) {
		list_for_each_entry_safe(con, tmp, &console_list, node) {
			if (con->flags & CON_BOOT)
				unregister_console_locked(con);
		}
	}
unlock:
	console_list_unlock();
}

extern "C" int unregister_console_locked(console *console)
{
	bool use_consdev;
	int res;

	/* A console that never made it onto the list (one that matched no
	 * "console=" entry, or a driver's console whose port never came) has
	 * nothing to disable: no message, and its flags stay as they are. */
	if (!console_is_registered_locked(console))
		return -ENODEV;

	pr_info("%sconsole [%s%d] disabled\n", (console->flags & CON_BOOT) ? "boot" : "",
		console->name, console->index);

	console_srcu_write_flags(console, console->flags & ~CON_ENABLED);

	use_consdev = console->flags & CON_CONSDEV;
	list_del_init(&console->node);

	if (!list_empty(&console_list) && use_consdev)
		console_srcu_write_flags(console_first(), console_first()->flags | CON_CONSDEV);

	/* Printers may still walk past it until the grace period ends. */
	synchronize_console_srcu();
	console_sysfs_notify();

	res = 0;
	if (console->exit)
		res = console->exit(console);
	return res;
}

extern "C" int unregister_console(console *console)
{
	console_list_lock();
	int res = unregister_console_locked(console);
	console_list_unlock();
	return res;
}

extern "C" void console_force_preferred_locked(console *con)
{
	console *cur_pref_con;

	if (!console_is_registered_locked(con))
		return;
	cur_pref_con = console_first();
	if (cur_pref_con == con)
		return;

	list_del_init(&con->node);
	list_add(&con->node, &console_list);
	console_srcu_write_flags(cur_pref_con, cur_pref_con->flags & ~CON_CONSDEV);
	console_srcu_write_flags(con, con->flags | CON_CONSDEV);
}

extern "C" void console_stop(console *console)
{
	__pr_flush(console, 1000, true);
	console_list_lock();
	console_srcu_write_flags(console, console->flags & ~CON_ENABLED);
	console_list_unlock();
	synchronize_console_srcu();
}

extern "C" void console_start(console *console)
{
	console_list_lock();
	console_srcu_write_flags(console, console->flags | CON_ENABLED);
	console_list_unlock();
	__pr_flush(console, 1000, true);
}

extern "C" void suspend_console(void)
{
	console *con;

	if (!console_suspend_enabled)
		return;
	pr_info("Suspending console(s) (use no_console_suspend to debug)\n");
	__pr_flush(nullptr, 1000, true);

	console_list_lock();
	for_each_console(con)
		console_srcu_write_flags(con, con->flags | CON_SUSPENDED);
	console_list_unlock();
	synchronize_console_srcu();
}

extern "C" void resume_console(void)
{
	console *con;

	if (!console_suspend_enabled)
		return;
	console_list_lock();
	for_each_console(con)
		console_srcu_write_flags(con, con->flags & ~CON_SUSPENDED);
	console_list_unlock();
	synchronize_console_srcu();
	__pr_flush(nullptr, 1000, true);
}

/* The console initialisation functions, in link order. */
typedef int (*initcall_t)(void);
typedef initcall_t initcall_entry_t;
EXTERN_C initcall_entry_t __con_initcall_start[], __con_initcall_end[];

extern "C" void __init console_init(void)
{
	/* Terminals need their default line discipline before any console
	 * driver registers one. */
	n_tty_init();
	for (initcall_entry_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

extern "C" char __init_begin[], __init_end[];

namespace {

bool is_init_address(const void *p)
{
	const char *a = static_cast<const char *>(p);
	return a >= __init_begin && a < __init_end;
}

} // namespace

/* Late initialisation level: boot consoles in memory freed after boot must
 * go before it is freed. */
extern "C" void __init printk_late_init(void)
{
	console *con, *tmp;

	console_list_lock();
	list_for_each_entry_safe(con, tmp, &console_list, node) {
		if (!(con->flags & CON_BOOT))
			continue;
		if (is_init_address(con) || is_init_address(reinterpret_cast<const void *>(con->write)) ||
		    is_init_address(reinterpret_cast<const void *>(con->read)) ||
		    is_init_address(reinterpret_cast<const void *>(con->device)) ||
		    is_init_address(reinterpret_cast<const void *>(con->unblank)) ||
		    is_init_address(con->data)) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console_locked(con);
		}
	}
	console_list_unlock();
	/* The "printk:dead" and "printk:online" CPU hot-plug callbacks come with
	 * CPU hot-plug; printk_sysctl_init() with the sysctl tables. */
}

/* ---- syslog ---- */

extern "C" void latched_seq_write(latched_seq *ls, u64 val)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(ls->latch, ls->latch + 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	ls->val[0] = val;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(ls->latch, ls->latch + 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	ls->val[1] = val;
}

extern "C" u64 latched_seq_read_nolock(latched_seq *ls)
{
	u32 seq;
	u64 val;
	do {
		seq = READ_ONCE(ls->latch);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		val = ls->val[seq & 1];
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
	} while (READ_ONCE(ls->latch) != seq);
	return val;
}

extern "C" u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time)
{
	printk_info info;
	unsigned int line_count;
	size_t len = 0;
	u64 seq;

	/* Total of all records up to max_seq (metadata only)... */
	prb_for_each_info(start_seq, prb, seq, &info, &line_count) {
		if (info.seq >= max_seq)
			break;
		len += get_record_print_text_size(&info, line_count, syslog, time);
	}
	if (seq < max_seq)
		max_seq = seq;

	/* ...then drop the oldest until the rest fits. */
	prb_for_each_info(start_seq, prb, seq, &info, &line_count) {
		if (len <= size || info.seq >= max_seq)
			break;
		len -= get_record_print_text_size(&info, line_count, syslog, time);
	}
	return seq;
}

namespace {

/* The system call and /proc/kmsg hand user memory; until user memory
 * exists the readers take kernel buffers and this stands for
 * copy_to_user(). */
int copy_out(char *dst, const char *src, size_t n)
{
	memcpy(dst, src, n);
	return 0;
}

int syslog_print(char *buf, int size)
{
	printk_info info;
	printk_record r;
	char *text;
	int len = 0;

	text = static_cast<char *>(kmalloc(PRINTK_MESSAGE_MAX, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	prb_rec_init_rd(&r, &info, text, PRINTK_MESSAGE_MAX);

	mutex_lock(&syslog_lock);
	/* Waiting on log_wait for the first record comes with the scheduler:
	 * until then an empty log answers at once. */
	if (!prb_read_valid(prb, syslog_seq, nullptr)) {
		mutex_unlock(&syslog_lock);
		kfree(text);
		return -EAGAIN;
	}

	while (size > 0) {
		size_t n, skip;

		if (!prb_read_valid(prb, syslog_seq, &r))
			break;
		if (r.info->seq != syslog_seq) {
			/* Records were lost: restart with the oldest left. */
			syslog_seq = r.info->seq;
			syslog_partial = 0;
		}
		/* A record read in pieces keeps one prefix form. */
		if (!syslog_partial)
			syslog_time = printk_time;

		skip = syslog_partial;
		n = record_print_text(&r, true, syslog_time);
		if (n - syslog_partial <= static_cast<size_t>(size)) {
			syslog_seq = r.info->seq + 1;
			n -= syslog_partial;
			syslog_partial = 0;
		} else if (!len) {
			n = size;
			syslog_partial += n;
		} else {
			n = 0;
		}
		if (!n)
			break;

		mutex_unlock(&syslog_lock);
		int err = copy_out(buf, text + skip, n);
		mutex_lock(&syslog_lock);
		if (err) {
			if (!len)
				len = -EFAULT;
			break;
		}
		len += n;
		size -= n;
		buf += n;
	}
	mutex_unlock(&syslog_lock);
	kfree(text);
	return len;
}

int syslog_print_all(char *buf, int size, bool clear)
{
	printk_info info;
	printk_record r;
	char *text;
	int len = 0;
	u64 seq;
	bool time;

	text = static_cast<char *>(kmalloc(PRINTK_MESSAGE_MAX, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	time = printk_time;

	seq = find_first_fitting_seq(latched_seq_read_nolock(&clear_seq), U64_MAX, size, true, time);
	prb_rec_init_rd(&r, &info, text, PRINTK_MESSAGE_MAX);

	prb_for_each_record(seq, prb, seq, &r) {
		int textlen = static_cast<int>(record_print_text(&r, true, time));
		if (len + textlen > size) {
			seq--;
			break;
		}
		if (copy_out(buf + len, text, textlen))
			len = -EFAULT;
		else
			len += textlen;
		if (len < 0)
			break;
	}

	if (clear) {
		mutex_lock(&syslog_lock);
		latched_seq_write(&clear_seq, seq);
		mutex_unlock(&syslog_lock);
	}
	kfree(text);
	return len;
}

void syslog_clear()
{
	mutex_lock(&syslog_lock);
	latched_seq_write(&clear_seq, prb_next_seq(prb));
	mutex_unlock(&syslog_lock);
}

bool syslog_action_restricted(int type)
{
	if (dmesg_restrict)
		return true;
	return type != SYSLOG_ACTION_READ_ALL && type != SYSLOG_ACTION_SIZE_BUFFER;
}

int check_syslog_permissions(int type, int source)
{
	/* /proc/kmsg checked at open. */
	if (source == SYSLOG_FROM_PROC && type != SYSLOG_ACTION_OPEN)
		return 0;
	if (syslog_action_restricted(type)) {
		/* capable(CAP_SYSLOG), or CAP_SYS_ADMIN with the deprecation
		 * warning, else -EPERM: credentials come with processes. The boot
		 * task holds every capability. */
	}
	/* security_syslog(type): the security modules come later. */
	return 0;
}

} // namespace

extern "C" int do_syslog(int type, char *buf, int len, int source)
{
	printk_info info;
	bool clear = false;
	int error;

	error = check_syslog_permissions(type, source);
	if (error)
		return error;

	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		break;
	case SYSLOG_ACTION_READ:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		error = syslog_print(buf, len);
		break;
	case SYSLOG_ACTION_READ_CLEAR:
		clear = true;
		[[fallthrough]];
	case SYSLOG_ACTION_READ_ALL:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		error = syslog_print_all(buf, len, clear);
		break;
	case SYSLOG_ACTION_CLEAR:
		syslog_clear();
		break;
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == LOGLEVEL_DEFAULT)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		break;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != LOGLEVEL_DEFAULT) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = LOGLEVEL_DEFAULT;
		}
		break;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		saved_console_loglevel = LOGLEVEL_DEFAULT;
		break;
	case SYSLOG_ACTION_SIZE_UNREAD:
		mutex_lock(&syslog_lock);
		if (!prb_read_valid_info(prb, syslog_seq, &info, nullptr)) {
			mutex_unlock(&syslog_lock);
			return 0;
		}
		if (info.seq != syslog_seq) {
			syslog_seq = info.seq;
			syslog_partial = 0;
		}
		if (source == SYSLOG_FROM_PROC) {
			error = static_cast<int>(prb_next_seq(prb) - syslog_seq);
		} else {
			bool time = syslog_partial ? syslog_time : printk_time;
			unsigned int line_count;
			u64 seq;
			prb_for_each_info(syslog_seq, prb, seq, &info, &line_count) {
				error += static_cast<int>(
					get_record_print_text_size(&info, line_count, true, time));
				time = printk_time;
			}
			error -= static_cast<int>(syslog_partial);
		}
		mutex_unlock(&syslog_lock);
		break;
	case SYSLOG_ACTION_SIZE_BUFFER:
		error = static_cast<int>(log_buf_len);
		break;
	default:
		error = -EINVAL;
		break;
	}
	return error;
}

/* ---- /dev/kmsg ---- */

namespace {

int __control_devkmsg(const char *str)
{
	size_t len;

	if (!str)
		return -EINVAL;
	len = str_has_prefix(str, "on");
	if (len) {
		devkmsg_log = DEVKMSG_LOG_MASK_ON;
		return static_cast<int>(len);
	}
	len = str_has_prefix(str, "off");
	if (len) {
		devkmsg_log = DEVKMSG_LOG_MASK_OFF;
		return static_cast<int>(len);
	}
	len = str_has_prefix(str, "ratelimit");
	if (len) {
		devkmsg_log = 0;
		return static_cast<int>(len);
	}
	return -EINVAL;
}

__printf(3, 4) int devkmsg_emit(int facility, int level, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(facility, level, nullptr, fmt, args);
	va_end(args);
	return r;
}

} // namespace

/* "printk.devkmsg=": on, off or ratelimit, fixed for the life of the system. */
extern "C" int control_devkmsg(char *str)
{
	int saved = devkmsg_log;
	if (__control_devkmsg(str) < 0) {
		devkmsg_log = saved;
		pr_warn("printk.devkmsg: bad option string '%s'\n", str);
		return 1;
	}
	if (devkmsg_log == DEVKMSG_LOG_MASK_ON)
		strcpy(devkmsg_log_str, "on");
	else if (devkmsg_log == DEVKMSG_LOG_MASK_OFF)
		strcpy(devkmsg_log_str, "off");
	devkmsg_log |= DEVKMSG_LOG_MASK_LOCK;
	return 1;
}

extern "C" int devkmsg_open_state(devkmsg_user **out, bool read_access)
{
	devkmsg_user *user;

	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return -EPERM;
	if (read_access) {
		int err = check_syslog_permissions(SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER);
		if (err)
			return err;
	}
	user = static_cast<devkmsg_user *>(kvmalloc(sizeof(*user), GFP_KERNEL));
	if (!user)
		return -ENOMEM;
	ratelimit_state_init(&user->rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	/* What a writer lost to the limit is reported once, at release. */
	ratelimit_set_flags(&user->rs, RATELIMIT_MSG_ON_RELEASE);
	mutex_init(&user->lock);
	user->seq = prb_first_valid_seq(prb);
	*out = user;
	return 0;
}

extern "C" void devkmsg_release_state(devkmsg_user *user)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&user->rs.lock, flags);
	int missed = user->rs.missed;
	raw_spin_unlock_irqrestore(&user->rs.lock, flags);
	if (missed)
		pr_warn("%s: %d output lines suppressed due to ratelimiting\n", current->comm, missed);
	kvfree(user);
}

/* Called with user->lock held. */
extern "C" ssize_t devkmsg_read_buf(devkmsg_user *user, char __user *buf, size_t count, bool nonblock)
{
	printk_message pmsg = {.pbufs = &user->pbufs, .outbuf_len = 0, .seq = 0, .dropped = 0};

	while (!printk_get_next_message(&pmsg, user->seq, true, false)) {
		if (nonblock)
			return -EAGAIN;
		/* Queued before the test, so a record stored in between wakes
		 * the wait rather than being missed. */
		int ret = wait_event_interruptible(log_wait, prb_read_valid(prb, user->seq, nullptr));
		if (ret)
			return ret;
	}

	if (pmsg.dropped) {
		/* Report the loss once; the next read returns the record found. */
		user->seq = pmsg.seq;
		return -EPIPE;
	}

	user->seq = pmsg.seq + 1;
	if (pmsg.outbuf_len > count)
		return -EINVAL;
	if (copy_to_user(buf, pmsg.pbufs->outbuf, pmsg.outbuf_len))
		return -EFAULT;
	return pmsg.outbuf_len;
}

extern "C" ssize_t devkmsg_write_buf(const char *data, size_t len)
{
	int level = default_message_loglevel;
	int facility = 1; /* LOG_USER */
	const char *line = data;

	/*
	 * "<N>" sets level (low 3 bits) and facility (the rest); facility 0 is
	 * the kernel's and is never taken from user space. At least one digit
	 * is required: "<>" is text, not level 0.
	 */
	if (line[0] == '<' && isdigit(line[1])) {
		char *endp = nullptr;
		unsigned int u = static_cast<unsigned int>(simple_strtoul(line + 1, &endp, 10));
		if (endp && endp[0] == '>') {
			level = u & 7;
			if ((u >> 3) & 0xff)
				facility = (u >> 3) & 0xff;
			line = endp + 1;
		}
	}

	devkmsg_emit(facility, level, "%s", line);
	return len;
}

/* Called with user->lock held. */
extern "C" loff_t devkmsg_llseek_state(devkmsg_user *user, loff_t offset, int whence)
{
	if (offset)
		return -ESPIPE;
	switch (whence) {
	case DEVKMSG_SEEK_SET:
		user->seq = prb_first_valid_seq(prb);
		break;
	case DEVKMSG_SEEK_DATA:
		/* Where a syslog read-and-clear leaves it. */
		user->seq = latched_seq_read_nolock(&clear_seq);
		break;
	case DEVKMSG_SEEK_END:
		user->seq = prb_next_seq(prb);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

/* ---- /dev/kmsg file operations ---- */

namespace {

int devkmsg_open(struct inode *, struct file *file)
{
	devkmsg_user *user = nullptr;
	/* A write-only file never reads the log: no read permission needed. */
	int err = devkmsg_open_state(&user, (file->f_flags & O_ACCMODE) != O_WRONLY);

	if (err)
		return err;
	file->private_data = user;
	return 0;
}

int devkmsg_release(struct inode *, struct file *file)
{
	auto *user = static_cast<devkmsg_user *>(file->private_data);

	if (user)
		devkmsg_release_state(user);
	file->private_data = nullptr;
	return 0;
}

ssize_t devkmsg_read(struct file *file, char __user *buf, size_t count, loff_t *)
{
	auto *user = static_cast<devkmsg_user *>(file->private_data);

	if (!user)
		return -EBADF;
	int ret = mutex_lock_interruptible(&user->lock);
	if (ret)
		return ret;
	ssize_t n = devkmsg_read_buf(user, buf, count, file->f_flags & O_NONBLOCK);
	mutex_unlock(&user->lock);
	return n;
}

/* One message per call. */
ssize_t devkmsg_write(struct kiocb *iocb, struct iov_iter *from)
{
	auto *user = static_cast<devkmsg_user *>(iocb->ki_filp->private_data);
	size_t len = iov_iter_count(from);
	ssize_t ret = static_cast<ssize_t>(len);

	if (len > PRINTKRB_RECORD_MAX)
		return -EINVAL;
	/* Ignored, not refused, when user logging is off. */
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return ret;
	/* Over the limit: accepted and dropped, counted for the release. */
	if (!(devkmsg_log & DEVKMSG_LOG_MASK_ON) && user && !___ratelimit(&user->rs, current->comm))
		return ret;

	char *buf = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	if (!copy_from_iter_full(buf, len, from)) {
		kfree(buf);
		return -EFAULT;
	}
	buf[len] = '\0';
	ret = devkmsg_write_buf(buf, len);
	kfree(buf);
	return ret;
}

loff_t devkmsg_llseek(struct file *file, loff_t offset, int whence)
{
	auto *user = static_cast<devkmsg_user *>(file->private_data);

	if (!user)
		return -EBADF;
	mutex_lock(&user->lock);
	loff_t ret = devkmsg_llseek_state(user, offset, whence);
	mutex_unlock(&user->lock);
	return ret;
}

__poll_t devkmsg_poll(struct file *file, struct poll_table_struct *)
{
	auto *user = static_cast<devkmsg_user *>(file->private_data);
	struct printk_info info;
	__poll_t ret = 0;

	if (!user)
		return EPOLLERR | EPOLLNVAL;
	/* CALL SITE: poll_wait(file, &log_wait, wait) of the poll core. */
	mutex_lock(&user->lock);
	u64 seq = user->seq;
	mutex_unlock(&user->lock);
	if (prb_read_valid_info(prb, seq, &info, nullptr)) {
		ret = EPOLLIN | EPOLLRDNORM;
		/* Records were lost since the file's position. */
		if (info.seq != seq)
			ret |= EPOLLERR | EPOLLPRI;
	}
	return ret;
}

} // namespace

extern "C" const struct file_operations kmsg_fops = {
	.llseek = devkmsg_llseek,
	.read = devkmsg_read,
	.write_iter = devkmsg_write,
	.poll = devkmsg_poll,
	.open = devkmsg_open,
	.release = devkmsg_release,
};

/* ---- deferred output and reader wake-ups ---- */

extern "C" bool printk_percpu_data_ready(void)
{
	return __printk_percpu_data_ready;
}

namespace {

void wake_up_klogd_work_fn(struct irq_work *)
{
	wake_up_klogd_work_func();
}

/* Lazy: the next tick runs it, so a burst of messages wakes readers once. */
DEFINE_PER_CPU(struct irq_work, wake_up_klogd_work) = IRQ_WORK_INIT_LAZY(wake_up_klogd_work_fn);

void __wake_up_klogd(int val)
{
	if (!printk_percpu_data_ready())
		return;
	preempt_disable();
	/* wq_has_sleeper's barrier pairs with the readers' queue-then-test,
	 * so a reader either sees the new record or is seen here. */
	if (wq_has_sleeper(&log_wait) || (val & PRINTK_PENDING_OUTPUT)) {
		unsigned long flags;
		local_irq_save(flags);
		printk_pending |= val;
		local_irq_restore(flags);
		irq_work_queue(this_cpu_ptr(&wake_up_klogd_work));
	}
	preempt_enable();
}

} // namespace

extern "C" void wake_up_klogd_work_func(void)
{
	unsigned long flags;
	local_irq_save(flags);
	int pending = printk_pending;
	printk_pending = 0;
	local_irq_restore(flags);

	if (pending & PRINTK_PENDING_OUTPUT) {
		if (console_trylock())
			console_unlock();
	}
	if (pending & PRINTK_PENDING_WAKEUP)
		wake_up_interruptible_all(&log_wait);
}

extern "C" void wake_up_klogd(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP);
}

extern "C" void defer_console_output(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP | PRINTK_PENDING_OUTPUT);
}

extern "C" void printk_trigger_flush(void)
{
	defer_console_output();
}

extern "C" int vprintk_deferred(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
}

extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

/* ---- log buffer sizing ---- */

extern "C" char *log_buf_addr_get(void)
{
	return log_buf;
}

extern "C" u32 log_buf_len_get(void)
{
	return log_buf_len;
}

extern "C" void log_buf_len_update(u64 size)
{
	if (size > LOG_BUF_LEN_MAX) {
		size = LOG_BUF_LEN_MAX;
		pr_err("log_buf over 2G is not supported.\n");
	}
	if (size) {
		u64 p = 1;
		while (p < size)
			p <<= 1;
		size = p;
	}
	if (size > log_buf_len)
		new_log_buf_len = static_cast<unsigned long>(size);
}

/* Early option "log_buf_len=": a size with an optional K, M or G suffix. */
extern "C" int log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	u64 size = memparse(str, &str);
	log_buf_len_update(size);
	return 0;
}

namespace {

void __init log_buf_add_cpu()
{
	constexpr int __LOG_CPU_MAX_BUF_LEN = 4096;
	unsigned int possible = num_possible_cpus();
	if (possible == 1)
		return;
	unsigned int cpu_extra = (possible - 1) * __LOG_CPU_MAX_BUF_LEN;
	/* Small machines: the default is enough. */
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;
	pr_info("log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);
	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

unsigned int add_to_rb(printk_ringbuffer *rb, printk_record *r)
{
	prb_reserved_entry e;
	printk_record dest_r;

	prb_rec_init_wr(&dest_r, r->info->text_len);
	if (!prb_reserve(&e, rb, &dest_r))
		return 0;
	if (r->info->text_len)
		memcpy(&dest_r.text_buf[0], &r->text_buf[0], r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));
	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

} // namespace

extern "C" void __init setup_log_buf(int early)
{
	printk_info info;
	printk_record r;
	unsigned int new_descs_count;
	prb_desc *new_descs;
	printk_info *new_infos;
	size_t new_descs_size, new_infos_size;
	unsigned long flags;
	char *new_log_buf;
	unsigned int free;
	u64 seq;

	if (!early)
		__printk_percpu_data_ready = true;

	/* Resized once only. */
	if (log_buf != __log_buf)
		return;

	if (!early && !new_log_buf_len)
		log_buf_add_cpu();
	if (!new_log_buf_len)
		return;

	new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (new_descs_count == 0) {
		pr_err("new_log_buf_len: %lu too small\n", new_log_buf_len);
		return;
	}

	new_log_buf = static_cast<char *>(memblock_alloc(new_log_buf_len, 4));
	if (!new_log_buf) {
		pr_err("log_buf_len: %lu text bytes not available\n", new_log_buf_len);
		return;
	}
	new_descs_size = new_descs_count * sizeof(prb_desc);
	new_descs = static_cast<prb_desc *>(memblock_alloc(new_descs_size, 4));
	if (!new_descs) {
		pr_err("log_buf_len: %zu desc bytes not available\n", new_descs_size);
		memblock_free(new_log_buf, new_log_buf_len);
		return;
	}
	new_infos_size = new_descs_count * sizeof(printk_info);
	new_infos = static_cast<printk_info *>(memblock_alloc(new_infos_size, 4));
	if (!new_infos) {
		pr_err("log_buf_len: %zu info bytes not available\n", new_infos_size);
		memblock_free(new_descs, new_descs_size);
		memblock_free(new_log_buf, new_log_buf_len);
		return;
	}

	prb_rec_init_rd(&r, &info, &setup_text_buf[0], sizeof(setup_text_buf));
	prb_init(&printk_rb_dynamic, new_log_buf, __builtin_ctz(new_log_buf_len), new_descs,
		 __builtin_ctz(new_descs_count), new_infos);

	local_irq_save(flags);
	log_buf_len = new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;

	free = __LOG_BUF_LEN;
	prb_for_each_record(0, &printk_rb_static, seq, &r) {
		unsigned int text_size = add_to_rb(&printk_rb_dynamic, &r);
		free = text_size > free ? 0 : free - text_size;
	}
	prb = &printk_rb_dynamic;
	local_irq_restore(flags);

	/* Records that interrupts stored meanwhile. */
	prb_for_each_record(seq, &printk_rb_static, seq, &r)
		add_to_rb(&printk_rb_dynamic, &r);

	if (seq != prb_next_seq(&printk_rb_static))
		pr_err("dropped %llu messages\n", prb_next_seq(&printk_rb_static) - seq);

	pr_info("log_buf_len: %u bytes\n", log_buf_len);
	pr_info("early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
}

/* ---- log dumpers ---- */

extern "C" int kmsg_dump_register(kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EBUSY;

	if (!dumper->dump)
		return -EINVAL;

	spin_lock_irqsave(&dump_list_lock, flags);
	if (!dumper->registered) {
		dumper->registered = true;
		list_add_tail(&dumper->list, &dump_list);
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	return err;
}

extern "C" int kmsg_dump_unregister(kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EINVAL;

	spin_lock_irqsave(&dump_list_lock, flags);
	if (dumper->registered) {
		dumper->registered = false;
		list_del(&dumper->list);
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	/* A running kmsg_dump() may still use it until the grace period ends. */
	synchronize_rcu();
	return err;
}

extern "C" const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC:
		return "Panic";
	case KMSG_DUMP_OOPS:
		return "Oops";
	case KMSG_DUMP_EMERG:
		return "Emergency";
	case KMSG_DUMP_SHUTDOWN:
		return "Shutdown";
	default:
		return "Unknown";
	}
}

extern "C" void kmsg_dump(enum kmsg_dump_reason reason)
{
	kmsg_dumper *dumper;

	rcu_read_lock();
	list_for_each_entry(dumper, &dump_list, list) {
		enum kmsg_dump_reason max_reason = dumper->max_reason;
		if (max_reason == KMSG_DUMP_UNDEF)
			max_reason = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if (reason > max_reason)
			continue;
		dumper->dump(dumper, reason);
	}
	rcu_read_unlock();
}

extern "C" void kmsg_dump_rewind(kmsg_dump_iter *iter)
{
	iter->cur_seq = latched_seq_read_nolock(&clear_seq);
	iter->next_seq = prb_next_seq(prb);
}

extern "C" bool kmsg_dump_get_line(kmsg_dump_iter *iter, bool syslog, char *line, size_t size,
				   size_t *len)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	printk_info info;
	unsigned int line_count;
	printk_record r;
	size_t l = 0;
	bool ret = false;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;

	prb_rec_init_rd(&r, &info, line, static_cast<unsigned int>(size));

	if (line) {
		if (!prb_read_valid(prb, iter->cur_seq, &r))
			goto out;
		l = record_print_text(&r, syslog, printk_time);
	} else {
		if (!prb_read_valid_info(prb, iter->cur_seq, &info, &line_count))
			goto out;
		l = get_record_print_text_size(&info, line_count, syslog, printk_time);
	}
	iter->cur_seq = r.info->seq + 1;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

extern "C" bool kmsg_dump_get_buffer(kmsg_dump_iter *iter, bool syslog, char *buf, size_t size,
				     size_t *len_out)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	printk_info info;
	printk_record r;
	u64 seq, next_seq;
	size_t len = 0;
	bool ret = false;
	bool time = printk_time;

	if (!buf || !size)
		goto out;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;

	if (prb_read_valid_info(prb, iter->cur_seq, &info, nullptr)) {
		if (info.seq != iter->cur_seq)
			iter->cur_seq = info.seq; /* lost: continue at the oldest */
	}

	if (iter->cur_seq >= iter->next_seq)
		goto out;

	/* The newest block of records that fits, terminator included. */
	seq = find_first_fitting_seq(iter->cur_seq, iter->next_seq, size - 1, syslog, time);
	next_seq = seq;

	prb_rec_init_rd(&r, &info, buf, static_cast<unsigned int>(size));
	prb_for_each_record(seq, prb, seq, &r) {
		if (r.info->seq >= iter->next_seq)
			break;
		len += record_print_text(&r, syslog, time);
		prb_rec_init_rd(&r, &info, buf + len, static_cast<unsigned int>(size - len));
	}
	/* Reading the record that ended the walk copied its text over the
	 * terminator of the last one formatted. */
	if (len < size)
		buf[len] = '\0';

	iter->next_seq = next_seq;
	ret = true;
out:
	if (len_out)
		*len_out = len;
	return ret;
}

/* Boot options of the log and its consoles. */
__setup("console=", console_setup);
__setup("console_msg_format=", console_msg_format_setup);
__setup("no_console_suspend", console_suspend_disable);
__setup("printk.devkmsg=", control_devkmsg);
early_param("keep_bootcon", keep_bootcon_setup);
early_param("ignore_loglevel", ignore_loglevel_setup);
early_param("log_buf_len", log_buf_len_setup);

/* The log's parameters, "printk.<name>=" on the command line. */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "printk."
module_param_named(time, printk_time, bool, 0644);
module_param_named(ignore_loglevel, ignore_loglevel, bool, 0644);
module_param_named(always_kmsg_dump, always_kmsg_dump, bool, 0644);
module_param_named(console_suspend, console_suspend_enabled, bool, 0644);
module_param_named(console_no_auto_verbose, printk_console_no_auto_verbose, bool, 0644);
