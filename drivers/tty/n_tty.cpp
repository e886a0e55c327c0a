/*
 * N_TTY, the default line discipline: input processing with canonical
 * editing, signals, flow control and echo; the read paths with VMIN and
 * VTIME; output processing with column tracking.
 *
 * The read buffer is a single-producer single-consumer ring: the receive
 * path (the flip-buffer worker, termios_rwsem held for reading) stores and
 * publishes commit_head and canon_head with store-release; readers publish
 * read_tail. Echo bytes are appended without a lock by the receive path and
 * written out under output_lock, which all output processing takes.
 */
#include <vorix/bitmap.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/find.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/panic.h>
#include <vorix/pid.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <vorix/uaccess.h>
#include <vorix/vmalloc.h>
#include <uapi/vorix/eventpoll.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/signal.h>
#include "tty_internal.h"

namespace {

constexpr unsigned int N_TTY_BUF_SIZE = 4096;

/* Throttle below this much free space; unthrottle above this much data. */
constexpr unsigned int TTY_THRESHOLD_THROTTLE = 128;
constexpr unsigned int TTY_THRESHOLD_UNTHROTTLE = 128;

/* Echo is written once per this many bytes inside a receive batch. */
constexpr unsigned int ECHO_COMMIT_WATERMARK = 256;
constexpr unsigned int ECHO_BLOCK = 256;
constexpr unsigned int ECHO_DISCARD_WATERMARK = N_TTY_BUF_SIZE - (ECHO_BLOCK + 32);

constexpr u8 ECHO_OP_START = 0xff;
constexpr u8 ECHO_OP_MOVE_BACK_COL = 0x80;
constexpr u8 ECHO_OP_SET_CANON_COL = 0x81;
constexpr u8 ECHO_OP_ERASE_TAB = 0x82;

/* The EOF marker stored at the end of a line ended by EOF. */
constexpr u8 __DISABLED_CHAR = '\0';

struct n_tty_data {
	/* producer-published */
	size_t read_head;
	size_t commit_head;
	size_t canon_head;
	size_t echo_head;
	size_t echo_commit;
	size_t echo_mark;
	DECLARE_BITMAP(char_map, 256);
	/* char_map as bytes, with 0xff marked too under PARMRK: where a run
	 * of ordinary characters must stop. */
	u8 run_stop[256];

	/* private to the receive path */
	unsigned long overrun_time;
	unsigned int num_overrun;

	/* non-atomic */
	bool no_room;

	/* must hold termios_rwsem to change these */
	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;
	unsigned char push : 1;

	/* shared by producer and consumer */
	u8 read_buf[N_TTY_BUF_SIZE];
	DECLARE_BITMAP(read_flags, N_TTY_BUF_SIZE);
	u8 echo_buf[N_TTY_BUF_SIZE];

	/* consumer-published */
	size_t read_tail;

	/* flow-control lookahead */
	size_t lookahead_count;

	/* protected by output_lock */
	unsigned int column;
	unsigned int canon_column;
	size_t echo_tail;

	struct mutex atomic_read_lock;
	struct mutex output_lock;
};

#define MASK(x) ((x) & (N_TTY_BUF_SIZE - 1))

struct n_tty_data *ldata_of(struct tty_struct *tty) { return static_cast<struct n_tty_data *>(tty->disc_data); }

size_t read_cnt(const struct n_tty_data *ldata) { return ldata->read_head - ldata->read_tail; }

u8 read_buf(const struct n_tty_data *ldata, size_t i) { return ldata->read_buf[MASK(i)]; }

u8 *read_buf_addr(struct n_tty_data *ldata, size_t i) { return &ldata->read_buf[MASK(i)]; }

u8 echo_buf(const struct n_tty_data *ldata, size_t i)
{
	smp_rmb(); /* Matches the barrier in add_echo_byte. */
	return ldata->echo_buf[MASK(i)];
}

u8 *echo_buf_addr(struct n_tty_data *ldata, size_t i) { return &ldata->echo_buf[MASK(i)]; }

/* An input character is stripped of any non-printing bytes: UTF-8
 * continuation bytes are not characters of their own. */
bool is_utf8_continuation(u8 c) { return (c & 0xc0) == 0x80; }

bool is_continuation(u8 c, const struct tty_struct *tty) { return I_IUTF8(tty) && is_utf8_continuation(c); }


/* Remaining read-buffer room, as the receive path reckons it. */
void n_tty_kick_worker(const struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));

	/* Did the input worker stop? Restart it. */
	if (unlikely(READ_ONCE(ldata->no_room))) {
		WRITE_ONCE(ldata->no_room, 0);

		if (tty->port->itty == nullptr)
			pr_warn_ratelimited("scheduling with invalid itty\n");
		/* The discipline is halted when a change or release holds the
		 * semaphore; the worker would only stop again. */
		if (test_bit(TTY_LDISC_HALTED, &tty->flags))
			pr_warn_ratelimited("scheduling buffer work for halted ldisc\n");
		tty_buffer_restart_work(tty->port);
	}
}

size_t chars_in_buffer(const struct tty_struct *tty)
{
	const struct n_tty_data *ldata = static_cast<const struct n_tty_data *>(tty->disc_data);
	size_t head = ldata->icanon ? ldata->canon_head : ldata->commit_head;

	return head - ldata->read_tail;
}

void n_tty_write_wakeup(struct tty_struct *tty)
{
	clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	kill_fasync(&tty->fasync, SIGIO, POLL_OUT);
}

void n_tty_check_throttle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	/* Canonical mode without a complete line: throttling would only
	 * stall the line that frees the buffer. */
	if (ldata->icanon && ldata->canon_head == ldata->read_tail)
		return;

	while (true) {
		int throttled;

		tty->flow_change = TTY_THROTTLE_SAFE;
		if (N_TTY_BUF_SIZE - read_cnt(ldata) >= TTY_THRESHOLD_THROTTLE)
			break;
		throttled = tty_throttle_safe(tty);
		if (!throttled)
			break;
	}
	tty->flow_change = TTY_FLOW_NO_CHANGE;
}

void n_tty_check_unthrottle(struct tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			return;
		n_tty_kick_worker(tty);
		tty_wakeup(tty->link);
		return;
	}

	while (true) {
		int unthrottled;

		tty->flow_change = TTY_UNTHROTTLE_SAFE;
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			break;
		n_tty_kick_worker(tty);
		unthrottled = tty_unthrottle_safe(tty);
		if (!unthrottled)
			break;
	}
	tty->flow_change = TTY_FLOW_NO_CHANGE;
}

void put_tty_queue(u8 c, struct n_tty_data *ldata)
{
	*read_buf_addr(ldata, ldata->read_head) = c;
	ldata->read_head++;
}

void reset_buffer_flags(struct n_tty_data *ldata)
{
	ldata->read_head = ldata->canon_head = ldata->read_tail = 0;
	ldata->commit_head = 0;

	ldata->erasing = 0;
	bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
	ldata->push = 0;

	ldata->lookahead_count = 0;
}

void n_tty_packet_mode_flush(struct tty_struct *tty)
{
	unsigned long flags;

	if (tty->link->ctrl.packet) {
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		tty->ctrl.pktstatus |= TIOCPKT_FLUSHREAD;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		wake_up_interruptible(&tty->link->read_wait);
	}
}

void n_tty_flush_buffer(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	reset_buffer_flags(ldata_of(tty));
	n_tty_kick_worker(tty);

	if (tty->link)
		n_tty_packet_mode_flush(tty);
	up_write(&tty->termios_rwsem);
}

/* ---- output processing (output_lock held) ---- */

/* One character with the OPOST rules: the positions used, 0 when consumed
 * without output, -1 when it does not fit (nothing is output then). */
int do_output_char(u8 c, struct tty_struct *tty, int space)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int spaces;

	if (!space)
		return -1;

	switch (c) {
	case '\n':
		if (O_ONLRET(tty))
			ldata->column = 0;
		if (O_ONLCR(tty)) {
			if (space < 2)
				return -1;
			ldata->canon_column = ldata->column = 0;
			tty->ops->write(tty, reinterpret_cast<const u8 *>("\r\n"), 2);
			return 2;
		}
		ldata->canon_column = ldata->column;
		break;
	case '\r':
		if (O_ONOCR(tty) && ldata->column == 0)
			return 0;
		if (O_OCRNL(tty)) {
			c = '\n';
			if (O_ONLRET(tty))
				ldata->canon_column = ldata->column = 0;
			break;
		}
		ldata->canon_column = ldata->column = 0;
		break;
	case '\t':
		spaces = 8 - (ldata->column & 7);
		if (O_TABDLY(tty) == XTABS) {
			if (space < spaces)
				return -1;
			ldata->column += spaces;
			tty->ops->write(tty, reinterpret_cast<const u8 *>("        "), spaces);
			return spaces;
		}
		ldata->column += spaces;
		break;
	case '\b':
		if (ldata->column > 0)
			ldata->column--;
		break;
	default:
		if (!iscntrl(c)) {
			if (O_OLCUC(tty))
				c = toupper(c);
			if (!is_continuation(c, tty))
				ldata->column++;
		}
		break;
	}

	tty_put_char(tty, c);
	return 1;
}

int process_output(u8 c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space, retval;

	mutex_lock(&ldata->output_lock);
	space = tty_write_room(tty);
	retval = do_output_char(c, tty, space);
	mutex_unlock(&ldata->output_lock);
	if (retval < 0)
		return -1;
	return 0;
}

/* The longest prefix that needs no transformation, written with one call. */
ssize_t process_output_block(struct tty_struct *tty, const u8 *buf, unsigned int nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space;
	int i;
	const u8 *cp;

	mutex_guard guard(&ldata->output_lock);

	space = tty_write_room(tty);
	if (space <= 0)
		return space;
	if (nr > static_cast<unsigned int>(space))
		nr = space;

	/* The column lives in a local: the byte loads could otherwise alias
	 * it and force a store per byte. */
	const bool olcuc = O_OLCUC(tty);
	unsigned int column = ldata->column;

	for (i = 0, cp = buf; i < static_cast<int>(nr); i++, cp++) {
		u8 c = *cp;

		/* Printable ASCII: one column, and neither control nor UTF-8
		 * continuation. */
		if (likely(c >= 0x20 && c < 0x7f)) {
			if (olcuc)
				break;
			column++;
			continue;
		}
		switch (c) {
		case '\n':
			if (O_ONLRET(tty))
				column = 0;
			if (O_ONLCR(tty))
				goto break_out;
			ldata->canon_column = column;
			break;
		case '\r':
			if (O_ONOCR(tty) && column == 0)
				goto break_out;
			if (O_OCRNL(tty))
				goto break_out;
			ldata->canon_column = column = 0;
			break;
		case '\t':
			goto break_out;
		case '\b':
			if (column > 0)
				column--;
			break;
		default:
			if (!iscntrl(c)) {
				if (olcuc)
					goto break_out;
				if (!is_continuation(c, tty))
					column++;
			}
			break;
		}
	}
break_out:
	ldata->column = column;
	return tty->ops->write(tty, buf, i);
}

/* Write out committed echo; output_lock held. Returns the positions used. */
size_t __process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space, old_space;
	size_t tail;
	u8 c;

	old_space = space = tty_write_room(tty);

	tail = ldata->echo_tail;
	while (MASK(ldata->echo_commit) != MASK(tail)) {
		c = echo_buf(ldata, tail);
		if (c == ECHO_OP_START) {
			u8 op;
			bool space_left = true;

			/* The operation's further bytes may not be committed yet. */
			if (MASK(ldata->echo_commit) == MASK(tail + 1))
				goto not_yet_stored;
			op = echo_buf(ldata, tail + 1);

			switch (op) {
			case ECHO_OP_ERASE_TAB: {
				unsigned int num_chars, num_bs;

				if (MASK(ldata->echo_commit) == MASK(tail + 2))
					goto not_yet_stored;
				num_chars = echo_buf(ldata, tail + 2);

				/* Counted from the start of the line, not from a tab. */
				if (!(num_chars & 0x80))
					num_chars += ldata->canon_column;
				num_bs = 8 - (num_chars & 7);

				if (static_cast<int>(num_bs) > space) {
					space_left = false;
					break;
				}
				space -= num_bs;
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (ldata->column > 0)
						ldata->column--;
				}
				tail += 3;
				break;
			}
			case ECHO_OP_SET_CANON_COL:
				ldata->canon_column = ldata->column;
				tail += 2;
				break;
			case ECHO_OP_MOVE_BACK_COL:
				if (ldata->column > 0)
					ldata->column--;
				tail += 2;
				break;
			case ECHO_OP_START:
				/* The character 0xff itself. */
				if (!space) {
					space_left = false;
					break;
				}
				tty_put_char(tty, ECHO_OP_START);
				ldata->column++;
				space--;
				tail += 2;
				break;
			default:
				/* A control character in caret form. */
				if (space < 2) {
					space_left = false;
					break;
				}
				tty_put_char(tty, '^');
				tty_put_char(tty, op ^ 0100);
				ldata->column += 2;
				space -= 2;
				tail += 2;
				break;
			}

			if (!space_left)
				break;
		} else {
			if (O_OPOST(tty)) {
				int retval = do_output_char(c, tty, space);

				if (retval < 0)
					break;
				space -= retval;
			} else {
				if (!space)
					break;
				tty_put_char(tty, c);
				space -= 1;
			}
			tail += 1;
		}
	}

	/* Keep the ring from overrunning before the next commit: drop whole
	 * operations from the tail. */
	while (ldata->echo_commit > tail && ldata->echo_commit - tail >= ECHO_DISCARD_WATERMARK) {
		if (echo_buf(ldata, tail) == ECHO_OP_START) {
			if (echo_buf(ldata, tail + 1) == ECHO_OP_ERASE_TAB)
				tail += 3;
			else
				tail += 2;
		} else {
			tail++;
		}
	}

not_yet_stored:
	ldata->echo_tail = tail;
	return old_space - space;
}

void commit_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t nr, old, echoed;
	size_t head;

	mutex_lock(&ldata->output_lock);
	head = ldata->echo_head;
	ldata->echo_mark = head;
	old = ldata->echo_commit - ldata->echo_tail;

	/* Small amounts wait for the batch's flush; large ones go out once
	 * per further block. */
	nr = head - ldata->echo_tail;
	if (nr < ECHO_COMMIT_WATERMARK || (nr % ECHO_BLOCK > old % ECHO_BLOCK)) {
		mutex_unlock(&ldata->output_lock);
		return;
	}

	ldata->echo_commit = head;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t echoed;

	if (ldata->echo_mark == ldata->echo_tail)
		return;

	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_mark;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void flush_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if ((!L_ECHO(tty) && !L_ECHONL(tty)) || ldata->echo_commit == ldata->echo_head)
		return;

	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_head;
	__process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
}

/* ---- adding echo (receive path only, no lock) ---- */

void add_echo_byte(u8 c, struct n_tty_data *ldata)
{
	*echo_buf_addr(ldata, ldata->echo_head) = c;
	smp_wmb(); /* The byte is stored before the head moves past it. */
	ldata->echo_head++;
}

void echo_move_back_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_MOVE_BACK_COL, ldata);
}

void echo_set_canon_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_SET_CANON_COL, ldata);
}

void echo_erase_tab(unsigned int num_chars, int after_tab, struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_ERASE_TAB, ldata);

	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte(num_chars, ldata);
}

void echo_char_raw(u8 c, struct n_tty_data *ldata)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		add_echo_byte(c, ldata);
	}
}

void echo_char(u8 c, const struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));

	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		if (L_ECHOCTL(tty) && iscntrl(c) && c != '\t')
			add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(c, ldata);
	}
}

void finish_erasing(struct n_tty_data *ldata)
{
	if (ldata->erasing) {
		echo_char_raw('/', ldata);
		ldata->erasing = 0;
	}
}

/* ---- input processing ---- */

void eraser(u8 c, const struct tty_struct *tty)
{
	struct tty_struct *mtty = const_cast<struct tty_struct *>(tty);
	struct n_tty_data *ldata = ldata_of(mtty);
	enum { ERASE, WERASE, KILL } kill_type;
	size_t head;
	size_t cnt;
	int seen_alnums;

	if (ldata->read_head == ldata->canon_head) {
		/* Nothing to erase. */
		return;
	}
	if (c == ERASE_CHAR(tty))
		kill_type = ERASE;
	else if (c == WERASE_CHAR(tty))
		kill_type = WERASE;
	else {
		if (!L_ECHO(tty)) {
			ldata->read_head = ldata->canon_head;
			return;
		}
		if (!L_ECHOK(tty) || !L_ECHOKE(tty) || !L_ECHOE(tty)) {
			ldata->read_head = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(KILL_CHAR(tty), tty);
			/* Add a newline if ECHOK is on and ECHOKE is off. */
			if (L_ECHOK(tty))
				echo_char_raw('\n', ldata);
			return;
		}
		kill_type = KILL;
	}

	seen_alnums = 0;
	while (MASK(ldata->read_head) != MASK(ldata->canon_head)) {
		head = ldata->read_head;

		/* Back over one character, never part of one. */
		do {
			head--;
			c = read_buf(ldata, head);
		} while (is_continuation(c, tty) && MASK(head) != MASK(ldata->canon_head));

		if (is_continuation(c, tty))
			break;

		if (kill_type == WERASE) {
			/* Separators after the last word go first, then the word. */
			if (isalnum(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		cnt = ldata->read_head - head;
		ldata->read_head = head;
		if (L_ECHO(tty)) {
			if (L_ECHOPRT(tty)) {
				if (!ldata->erasing) {
					echo_char_raw('\\', ldata);
					ldata->erasing = 1;
				}
				/* The first byte is echoed as a character. */
				echo_char(c, tty);
				while (--cnt > 0) {
					head++;
					echo_char_raw(read_buf(ldata, head), ldata);
					echo_move_back_col(ldata);
				}
			} else if (kill_type == ERASE && !L_ECHOE(tty)) {
				echo_char(ERASE_CHAR(tty), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				int after_tab = 0;
				size_t tail = ldata->read_head;

				/* The columns since the previous tab or the line's start. */
				while (MASK(tail) != MASK(ldata->canon_head)) {
					tail--;
					c = read_buf(ldata, tail);
					if (c == '\t') {
						after_tab = 1;
						break;
					} else if (iscntrl(c)) {
						if (L_ECHOCTL(tty))
							num_chars += 2;
					} else if (!is_continuation(c, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, ldata);
			} else {
				if (iscntrl(c) && L_ECHOCTL(tty)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
				if (!iscntrl(c) || L_ECHOCTL(tty)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ldata->read_head == ldata->canon_head && L_ECHO(tty))
		finish_erasing(ldata);
}

void __isig(int sig, struct tty_struct *tty)
{
	struct pid *tty_pgrp = tty_get_pgrp(tty);

	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, sig, 1);
		put_pid(tty_pgrp);
	}
}

void isig(int sig, struct tty_struct *tty) REQUIRES_SHARED(&tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (L_NOFLSH(tty)) {
		/* Signal only. */
		__isig(sig, tty);
	} else {
		/* Signal and flush: the semaphore goes from read to write mode. */
		up_read(&tty->termios_rwsem);
		down_write(&tty->termios_rwsem);

		__isig(sig, tty);

		/* Clear echo buffer. */
		mutex_lock(&ldata->output_lock);
		ldata->echo_head = ldata->echo_tail = 0;
		ldata->echo_mark = ldata->echo_commit = 0;
		mutex_unlock(&ldata->output_lock);

		/* Clear output buffer. */
		tty_driver_flush_buffer(tty);

		/* Clear input buffer. */
		reset_buffer_flags(ldata);

		/* Notify a packet-mode peer. */
		if (tty->link)
			n_tty_packet_mode_flush(tty);

		up_write(&tty->termios_rwsem);
		down_read(&tty->termios_rwsem);
	}
}

void n_tty_receive_break(struct tty_struct *tty) REQUIRES_SHARED(&tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_IGNBRK(tty))
		return;
	if (I_BRKINT(tty)) {
		isig(SIGINT, tty);
		return;
	}
	if (I_PARMRK(tty)) {
		put_tty_queue('\377', ldata);
		put_tty_queue('\0', ldata);
	}
	put_tty_queue('\0', ldata);
}

void n_tty_receive_overrun(const struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));

	ldata->num_overrun++;
	if (time_is_before_jiffies(ldata->overrun_time + HZ)) {
		tty_warn(tty, "%u input overrun(s)\n", ldata->num_overrun);
		ldata->overrun_time = jiffies;
		ldata->num_overrun = 0;
	}
}

void n_tty_receive_parity_error(const struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));

	if (I_INPCK(tty)) {
		if (I_IGNPAR(tty))
			return;
		if (I_PARMRK(tty)) {
			put_tty_queue('\377', ldata);
			put_tty_queue('\0', ldata);
			put_tty_queue(c, ldata);
		} else {
			put_tty_queue('\0', ldata);
		}
	} else {
		put_tty_queue(c, ldata);
	}
}

void n_tty_receive_signal_char(struct tty_struct *tty, int signal, u8 c) REQUIRES_SHARED(&tty->termios_rwsem)
{
	isig(signal, tty);
	if (I_IXON(tty))
		start_tty(tty);
	if (L_ECHO(tty)) {
		echo_char(c, tty);
		commit_echoes(tty);
	} else {
		process_echoes(tty);
	}
}

bool n_tty_is_char_flow_ctrl(struct tty_struct *tty, u8 c)
{
	return c == START_CHAR(tty) || c == STOP_CHAR(tty);
}

/* START or STOP with IXON; never stored or echoed. Returns whether c was
 * one. With lookahead_done the lookahead already acted on it. */
bool n_tty_receive_char_flow_ctrl(struct tty_struct *tty, u8 c, bool lookahead_done)
{
	if (!n_tty_is_char_flow_ctrl(tty, c))
		return false;

	if (lookahead_done)
		return true;

	if (c == START_CHAR(tty)) {
		start_tty(tty);
		process_echoes(tty);
		return true;
	}

	/* STOP_CHAR */
	stop_tty(tty);
	return true;
}

void n_tty_receive_handle_newline(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	set_bit(MASK(ldata->read_head), ldata->read_flags);
	put_tty_queue(c, ldata);
	smp_store_release(&ldata->canon_head, ldata->read_head);
	kill_fasync(&tty->fasync, SIGIO, POLL_IN);
	/* The barrier in wq_has_sleeper pairs with the reader's queueing
	 * before it tests for input. */
	if (wq_has_sleeper(&tty->read_wait))
		wake_up_interruptible_poll(&tty->read_wait, EPOLLIN | EPOLLRDNORM);
}

bool output_stopped_by_flow(const struct tty_struct *tty)
{
	return tty->flow.stopped && !tty->flow.tco_stopped;
}

/* Echo (the first character of a line records its column) and store a
 * character; raw_newline echoes a newline as itself rather than in caret
 * form, as the special rules do. */
void n_tty_echo_and_store(struct tty_struct *tty, u8 c, bool raw_newline)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (L_ECHO(tty)) {
		finish_erasing(ldata);
		if (raw_newline && c == '\n') {
			echo_char_raw('\n', ldata);
		} else {
			if (ldata->canon_head == ldata->read_head)
				echo_set_canon_col(ldata);
			echo_char(c, tty);
		}
		commit_echoes(tty);
	}

	/* A received 0xff with PARMRK is doubled. */
	if (c == 0xff && I_PARMRK(tty))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

bool n_tty_receive_char_special(struct tty_struct *tty, u8 c, bool lookahead_done) REQUIRES_SHARED(&tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_IXON(tty) && n_tty_receive_char_flow_ctrl(tty, c, lookahead_done))
		return true;

	if (L_ISIG(tty)) {
		if (c == INTR_CHAR(tty)) {
			n_tty_receive_signal_char(tty, SIGINT, c);
			return true;
		} else if (c == QUIT_CHAR(tty)) {
			n_tty_receive_signal_char(tty, SIGQUIT, c);
			return true;
		} else if (c == SUSP_CHAR(tty)) {
			n_tty_receive_signal_char(tty, SIGTSTP, c);
			return true;
		}
	}

	if (output_stopped_by_flow(tty) && I_IXON(tty) && I_IXANY(tty)) {
		start_tty(tty);
		process_echoes(tty);
	}

	if (c == '\r') {
		if (I_IGNCR(tty))
			return true;
		if (I_ICRNL(tty))
			c = '\n';
	} else if (c == '\n' && I_INLCR(tty)) {
		c = '\r';
	}

	if (ldata->icanon) {
		if (c == ERASE_CHAR(tty) || c == KILL_CHAR(tty) || (c == WERASE_CHAR(tty) && L_IEXTEN(tty))) {
			eraser(c, tty);
			commit_echoes(tty);
			return true;
		}
		if (c == LNEXT_CHAR(tty) && L_IEXTEN(tty)) {
			ldata->lnext = 1;
			if (L_ECHO(tty)) {
				finish_erasing(ldata);
				if (L_ECHOCTL(tty)) {
					echo_char_raw('^', ldata);
					echo_char_raw('\b', ldata);
					commit_echoes(tty);
				}
			}
			return true;
		}
		if (c == REPRINT_CHAR(tty) && L_ECHO(tty) && L_IEXTEN(tty)) {
			size_t tail = ldata->canon_head;

			finish_erasing(ldata);
			echo_char(c, tty);
			echo_char_raw('\n', ldata);
			while (MASK(tail) != MASK(ldata->read_head)) {
				echo_char(read_buf(ldata, tail), tty);
				tail++;
			}
			commit_echoes(tty);
			return true;
		}
		if (c == '\n') {
			if (L_ECHO(tty) || L_ECHONL(tty)) {
				echo_char_raw('\n', ldata);
				commit_echoes(tty);
			}
			n_tty_receive_handle_newline(tty, c);
			return true;
		}
		if (c == EOF_CHAR(tty)) {
			c = __DISABLED_CHAR;
			n_tty_receive_handle_newline(tty, c);
			return true;
		}
		if ((c == EOL_CHAR(tty)) || (c == EOL2_CHAR(tty) && L_IEXTEN(tty))) {
			/* Echo the line end; the column is remembered for tab erase. */
			if (L_ECHO(tty)) {
				if (ldata->canon_head == ldata->read_head)
					echo_set_canon_col(ldata);
				echo_char(c, tty);
				commit_echoes(tty);
			}
			/* A received 0xff with PARMRK is doubled. */
			if (c == 0xff && I_PARMRK(tty))
				put_tty_queue(c, ldata);

			n_tty_receive_handle_newline(tty, c);
			return true;
		}
	}

	n_tty_echo_and_store(tty, c, true);
	return true;
}

void n_tty_receive_char(struct tty_struct *tty, u8 c)
{
	if (output_stopped_by_flow(tty) && I_IXON(tty) && I_IXANY(tty)) {
		start_tty(tty);
		process_echoes(tty);
	}
	n_tty_echo_and_store(tty, c, false);
}

void n_tty_receive_char_closing(struct tty_struct *tty, u8 c, bool lookahead_done)
{
	if (I_ISTRIP(tty))
		c &= 0x7f;
	if (I_IUCLC(tty) && L_IEXTEN(tty))
		c = tolower(c);

	if (I_IXON(tty)) {
		if (!n_tty_receive_char_flow_ctrl(tty, c, lookahead_done) && output_stopped_by_flow(tty) &&
		    I_IXANY(tty) && c != INTR_CHAR(tty) && c != QUIT_CHAR(tty) && c != SUSP_CHAR(tty)) {
			start_tty(tty);
			process_echoes(tty);
		}
	}
}

void n_tty_receive_char_flagged(struct tty_struct *tty, u8 c, u8 flag) REQUIRES_SHARED(&tty->termios_rwsem)
{
	switch (flag) {
	case TTY_BREAK:
		n_tty_receive_break(tty);
		break;
	case TTY_PARITY:
	case TTY_FRAME:
		n_tty_receive_parity_error(tty, c);
		break;
	case TTY_OVERRUN:
		n_tty_receive_overrun(tty);
		break;
	default:
		tty_err(tty, "unknown flag %u\n", flag);
		break;
	}
}

void n_tty_receive_char_lnext(struct tty_struct *tty, u8 c, u8 flag) REQUIRES_SHARED(&tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->lnext = 0;
	if (likely(flag == TTY_NORMAL)) {
		if (I_ISTRIP(tty))
			c &= 0x7f;
		if (I_IUCLC(tty) && L_IEXTEN(tty))
			c = tolower(c);
		n_tty_receive_char(tty, c);
	} else {
		n_tty_receive_char_flagged(tty, c, flag);
	}
}

void n_tty_lookahead_flow_ctrl(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = TTY_NORMAL;

	ldata->lookahead_count += count;

	if (!I_IXON(tty))
		return;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_NORMAL))
			n_tty_receive_char_flow_ctrl(tty, *cp, false);
		cp++;
	}
}

void n_tty_receive_buf_real_raw(const struct tty_struct *tty, const u8 *cp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));

	/* At most two copies around the end of the ring. */
	for (int i = 0; i < 2 && count; i++) {
		size_t head = MASK(ldata->read_head);
		size_t n = min_t(size_t, count, N_TTY_BUF_SIZE - head);

		memcpy(read_buf_addr(ldata, head), cp, n);
		ldata->read_head += n;
		cp += n;
		count -= n;
	}
}

void n_tty_receive_buf_raw(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
	REQUIRES_SHARED(&tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = TTY_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_NORMAL))
			put_tty_queue(*cp++, ldata);
		else
			n_tty_receive_char_flagged(tty, *cp++, flag);
	}
}

void n_tty_receive_buf_closing(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count,
			       bool lookahead_done)
{
	u8 flag = TTY_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_NORMAL))
			n_tty_receive_char_closing(tty, *cp++, lookahead_done);
		else
			cp++;
	}
}

/*
 * A run of ordinary characters without echo: stored straight into the read
 * buffer. The settings cannot change during a receive batch (the termios
 * semaphore is held), so they are read once; the stores into the buffer
 * would otherwise force every setting to be read again for each byte.
 * Returns the characters taken; it stops before anything that needs the
 * per-character rules.
 */
size_t n_tty_receive_run(struct tty_struct *tty, const u8 *cp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	const bool istrip = I_ISTRIP(tty);
	const bool iuclc = I_IUCLC(tty) && L_IEXTEN(tty);
	const bool parmrk = I_PARMRK(tty);
	const unsigned long *map = ldata->char_map;
	size_t head = ldata->read_head;
	size_t n = 0;

	if (!istrip && !iuclc) {
		/* Find the run, then copy it whole. */
		const u8 *stop = ldata->run_stop;
		const u8 *p = cp, *end = cp + count;

		/* Four table looks per test: a run is mostly whole lines. */
		while (end - p >= 4 && !(stop[p[0]] | stop[p[1]] | stop[p[2]] | stop[p[3]]))
			p += 4;
		while (p < end && !stop[*p])
			p++;
		n = p - cp;
		for (size_t done = 0; done < n;) {
			size_t off = MASK(head + done);
			size_t piece = min(n - done, N_TTY_BUF_SIZE - off);

			memcpy(ldata->read_buf + off, cp + done, piece);
			done += piece;
		}
		ldata->read_head = head + n;
		return n;
	}

	u8 *rb = ldata->read_buf;
	while (n < count) {
		u8 c = cp[n];

		if (istrip)
			c &= 0x7f;
		if (iuclc)
			c = tolower(c);
		if (test_bit(c, map) || (c == 0xff && parmrk))
			break;
		rb[MASK(head)] = c;
		head++;
		n++;
	}
	ldata->read_head = head;
	return n;
}

void n_tty_receive_buf_standard(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count,
				bool lookahead_done) REQUIRES_SHARED(&tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = TTY_NORMAL;
	/* Ordinary characters may skip the per-character rules when nothing
	 * about them is echoed or restarts output. */
	const bool runs = !fp && !L_ECHO(tty) && !L_EXTPROC(tty) && !(I_IXON(tty) && I_IXANY(tty));

	while (count) {
		if (runs && !ldata->lnext) {
			size_t n = n_tty_receive_run(tty, cp, count);

			cp += n;
			count -= n;
			if (!count)
				break;
		}
		count--;
		u8 c = *cp++;

		if (fp)
			flag = *fp++;

		if (ldata->lnext) {
			n_tty_receive_char_lnext(tty, c, flag);
			continue;
		}

		if (unlikely(flag != TTY_NORMAL)) {
			n_tty_receive_char_flagged(tty, c, flag);
			continue;
		}

		if (I_ISTRIP(tty))
			c &= 0x7f;
		if (I_IUCLC(tty) && L_IEXTEN(tty))
			c = tolower(c);
		if (L_EXTPROC(tty)) {
			put_tty_queue(c, ldata);
			continue;
		}

		if (test_bit(c, ldata->char_map))
			n_tty_receive_char_special(tty, c, lookahead_done);
		else
			n_tty_receive_char(tty, c);
	}
}

void __receive_buf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
	REQUIRES_SHARED(&tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	bool preops = I_ISTRIP(tty) || (I_IUCLC(tty) && L_IEXTEN(tty));
	size_t la_count = min(ldata->lookahead_count, count);

	if (ldata->real_raw) {
		n_tty_receive_buf_real_raw(tty, cp, count);
	} else if (ldata->raw || (L_EXTPROC(tty) && !preops)) {
		n_tty_receive_buf_raw(tty, cp, fp, count);
	} else if (tty->closing && !L_EXTPROC(tty)) {
		if (la_count > 0)
			n_tty_receive_buf_closing(tty, cp, fp, la_count, true);
		if (count > la_count)
			n_tty_receive_buf_closing(tty, cp + la_count, fp ? fp + la_count : nullptr, count - la_count,
						  false);
	} else {
		if (la_count > 0)
			n_tty_receive_buf_standard(tty, cp, fp, la_count, true);
		if (count > la_count)
			n_tty_receive_buf_standard(tty, cp + la_count, fp ? fp + la_count : nullptr,
						   count - la_count, false);

		flush_echoes(tty);
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	ldata->lookahead_count -= la_count;

	if (ldata->icanon && !L_EXTPROC(tty))
		return;

	/* Publish the characters to non-canonical readers. */
	smp_store_release(&ldata->commit_head, ldata->read_head);

	if (read_cnt(ldata)) {
		kill_fasync(&tty->fasync, SIGIO, POLL_IN);
		if (wq_has_sleeper(&tty->read_wait))
			wake_up_interruptible_poll(&tty->read_wait, EPOLLIN | EPOLLRDNORM);
	}
}

size_t n_tty_receive_buf_common(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count, bool flow)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, rcvd = 0;
	int room, overflow;

	down_read(&tty->termios_rwsem);

	do {
		/* read_tail is published by readers with store-release. */
		size_t tail = smp_load_acquire(&ldata->read_tail);

		room = N_TTY_BUF_SIZE - (ldata->read_head - tail);
		if (I_PARMRK(tty))
			room = DIV_ROUND_UP(room, 3);
		room--;
		if (room <= 0) {
			/* One unterminated canonical line fills the buffer: the
			 * last byte is overwritten so a newline can still end it. */
			overflow = ldata->icanon && ldata->canon_head == tail;
			if (overflow && room < 0)
				ldata->read_head--;
			room = overflow;
			WRITE_ONCE(ldata->no_room, flow && !room);
		} else {
			overflow = 0;
		}

		n = min_t(size_t, count, room);
		if (!n)
			break;

		/* Ignore a parity error on the last stored character of an
		 * overflowing line. */
		if (!overflow || !fp || *fp != TTY_PARITY)
			__receive_buf(tty, cp, fp, n);

		cp += n;
		if (fp)
			fp += n;
		count -= n;
		rcvd += n;
	} while (!test_bit(TTY_LDISC_CHANGING, &tty->flags));

	tty->receive_room = room;

	/* Unthrottle if handling overflow on a pseudo-terminal. */
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (overflow) {
			tty->flow_change = TTY_UNTHROTTLE_SAFE;
			tty_unthrottle_safe(tty);
			tty->flow_change = TTY_FLOW_NO_CHANGE;
		}
	} else {
		n_tty_check_throttle(tty);
	}

	if (unlikely(ldata->no_room)) {
		/* A reader may have emptied the buffer while we filled it. */
		smp_mb();
		if (!chars_in_buffer(tty))
			n_tty_kick_worker(tty);
	}

	up_read(&tty->termios_rwsem);
	return rcvd;
}

void n_tty_receive_buf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	n_tty_receive_buf_common(tty, cp, fp, count, false);
}

size_t n_tty_receive_buf2(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	return n_tty_receive_buf_common(tty, cp, fp, count, true);
}

/* ---- settings ---- */

void n_tty_set_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!old || (old->c_lflag ^ tty->termios.c_lflag) & (ICANON | EXTPROC)) {
		bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
		if (!L_ICANON(tty) || !read_cnt(ldata)) {
			ldata->canon_head = ldata->read_tail;
			ldata->push = 0;
		} else {
			/* Unread non-canonical data becomes one line. */
			set_bit(MASK(ldata->read_head - 1), ldata->read_flags);
			ldata->canon_head = ldata->read_head;
			ldata->push = 1;
		}
		ldata->commit_head = ldata->read_head;
		ldata->erasing = 0;
		ldata->lnext = 0;
	}

	ldata->icanon = (L_ICANON(tty) != 0);

	if (I_ISTRIP(tty) || I_IUCLC(tty) || I_IGNCR(tty) || I_ICRNL(tty) || I_INLCR(tty) || L_ICANON(tty) ||
	    I_IXON(tty) || L_ISIG(tty) || L_ECHO(tty) || I_PARMRK(tty)) {
		bitmap_zero(ldata->char_map, 256);

		if (I_IGNCR(tty) || I_ICRNL(tty))
			set_bit('\r', ldata->char_map);
		if (I_INLCR(tty))
			set_bit('\n', ldata->char_map);

		if (L_ICANON(tty)) {
			set_bit(ERASE_CHAR(tty), ldata->char_map);
			set_bit(KILL_CHAR(tty), ldata->char_map);
			set_bit(EOF_CHAR(tty), ldata->char_map);
			set_bit('\n', ldata->char_map);
			set_bit(EOL_CHAR(tty), ldata->char_map);
			if (L_IEXTEN(tty)) {
				set_bit(WERASE_CHAR(tty), ldata->char_map);
				set_bit(LNEXT_CHAR(tty), ldata->char_map);
				set_bit(EOL2_CHAR(tty), ldata->char_map);
				if (L_ECHO(tty))
					set_bit(REPRINT_CHAR(tty), ldata->char_map);
			}
		}
		if (I_IXON(tty)) {
			set_bit(START_CHAR(tty), ldata->char_map);
			set_bit(STOP_CHAR(tty), ldata->char_map);
		}
		if (L_ISIG(tty)) {
			set_bit(INTR_CHAR(tty), ldata->char_map);
			set_bit(QUIT_CHAR(tty), ldata->char_map);
			set_bit(SUSP_CHAR(tty), ldata->char_map);
		}
		/* A control character of 0 disables its function. */
		clear_bit(__DISABLED_CHAR, ldata->char_map);
		for (int c = 0; c < 256; c++)
			ldata->run_stop[c] = test_bit(c, ldata->char_map);
		if (I_PARMRK(tty))
			ldata->run_stop[0xff] = 1;
		ldata->raw = 0;
		ldata->real_raw = 0;
	} else {
		ldata->raw = 1;
		if ((I_IGNBRK(tty) || (!I_BRKINT(tty) && !I_PARMRK(tty))) && (I_IGNPAR(tty) || !I_INPCK(tty)) &&
		    (tty->driver->flags & TTY_DRIVER_REAL_RAW))
			ldata->real_raw = 1;
		else
			ldata->real_raw = 0;
	}
	/* Leaving IXON must not leave output stopped by a STOP character. */
	if (!I_IXON(tty) && old && (old->c_iflag & IXON) && !tty->flow.tco_stopped) {
		start_tty(tty);
		process_echoes(tty);
	}

	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

void n_tty_close(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->link)
		n_tty_packet_mode_flush(tty);

	down_write(&tty->termios_rwsem);
	vfree(ldata);
	tty->disc_data = nullptr;
	up_write(&tty->termios_rwsem);
}

int n_tty_open(struct tty_struct *tty)
{
	struct n_tty_data *ldata;

	ldata = static_cast<struct n_tty_data *>(vzalloc(sizeof(*ldata)));
	if (!ldata)
		return -ENOMEM;

	ldata->overrun_time = jiffies;
	mutex_init(&ldata->atomic_read_lock);
	mutex_init(&ldata->output_lock);

	tty->disc_data = ldata;
	tty->closing = false;
	/* Buffer work may run again. */
	clear_bit(TTY_LDISC_HALTED, &tty->flags);
	n_tty_set_termios(tty, nullptr);
	tty_unthrottle(tty);
	return 0;
}

/* ---- reading ---- */

bool input_available_p(const struct tty_struct *tty, int poll)
{
	const struct n_tty_data *ldata = static_cast<const struct n_tty_data *>(tty->disc_data);
	int amt = poll && !TIME_CHAR(tty) && MIN_CHAR(tty) ? MIN_CHAR(tty) : 1;

	if (ldata->icanon && !L_EXTPROC(tty))
		return ldata->canon_head != ldata->read_tail;
	else
		return ldata->commit_head - ldata->read_tail >= static_cast<size_t>(amt);
}

/* Plain copy: never across the end of the ring in one call. */
bool copy_from_read_buf(const struct tty_struct *tty, u8 **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));
	size_t n;
	bool is_eof;
	size_t head = smp_load_acquire(&ldata->commit_head);
	size_t tail = MASK(ldata->read_tail);

	n = min(min(head - ldata->read_tail, N_TTY_BUF_SIZE - tail), *nr);
	if (!n)
		return false;

	u8 *from = read_buf_addr(ldata, tail);
	memcpy(*kbp, from, n);
	/* Input typed without echo does not stay in memory. */
	if (L_ICANON(tty) && !L_ECHO(tty))
		memset(from, 0, n);
	is_eof = n == 1 && *from == EOF_CHAR(tty);
	smp_store_release(&ldata->read_tail, ldata->read_tail + n);
	/* A single EOF in EXTPROC canonical mode reads as nothing. */
	if (L_EXTPROC(tty) && ldata->icanon && is_eof && head == ldata->read_tail)
		return false;

	*kbp += n;
	*nr -= n;

	/* More to copy? */
	return head != ldata->read_tail;
}

void tty_copy(const struct tty_struct *tty, void *to, size_t tail, size_t n)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));
	size_t size = N_TTY_BUF_SIZE - tail;
	u8 *from = read_buf_addr(ldata, tail);
	bool zero = L_ICANON(tty) && !L_ECHO(tty);

	if (n > size) {
		memcpy(to, from, size);
		if (zero)
			memset(from, 0, size);
		to = static_cast<u8 *>(to) + size;
		n -= size;
		from = ldata->read_buf;
	}

	memcpy(to, from, n);
	if (zero)
		memset(from, 0, n);
}

/* One line per read; a line longer than the buffer continues in the next
 * call. Returns whether more of the line is to be copied. */
bool canon_copy_from_read_buf(const struct tty_struct *tty, u8 **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(const_cast<struct tty_struct *>(tty));
	size_t n, size, more, c;
	size_t eol;
	size_t tail;
	bool found;

	if (!*nr)
		return false;

	size_t canon_head = smp_load_acquire(&ldata->canon_head);
	n = min(*nr, canon_head - ldata->read_tail);

	tail = MASK(ldata->read_tail);
	size = min_t(size_t, tail + n, N_TTY_BUF_SIZE);

	eol = find_next_bit(ldata->read_flags, size, tail);
	more = n - (size - tail);
	if (eol == N_TTY_BUF_SIZE && more) {
		/* Wrapped around: search from the start. */
		eol = find_next_bit(ldata->read_flags, more, 0);
		found = eol != more;
	} else {
		found = eol != size;
	}

	n = eol - tail;
	if (n > N_TTY_BUF_SIZE)
		n += N_TTY_BUF_SIZE;
	c = n + found;

	/* The EOF marker is consumed but not handed out. */
	if (!found || read_buf(ldata, eol) != __DISABLED_CHAR)
		n = c;

	tty_copy(tty, *kbp, tail, n);
	*kbp += n;
	*nr -= n;

	if (found)
		clear_bit(eol, ldata->read_flags);
	smp_store_release(&ldata->read_tail, ldata->read_tail + c);

	if (found) {
		ldata->push = 0;
		return false;
	}

	/* No line end yet: more of this line? */
	return ldata->read_tail != canon_head;
}

/* A line exactly filling the reader's buffer followed by EOF must not leave
 * a zero-length read behind. */
void canon_skip_eof(struct n_tty_data *ldata)
{
	size_t tail, canon_head;

	canon_head = smp_load_acquire(&ldata->canon_head);
	tail = ldata->read_tail;

	if (tail == canon_head)
		return;

	tail &= (N_TTY_BUF_SIZE - 1);
	if (!test_bit(tail, ldata->read_flags) || read_buf(ldata, tail) != __DISABLED_CHAR)
		return;

	clear_bit(tail, ldata->read_flags);
	smp_store_release(&ldata->read_tail, ldata->read_tail + 1);
}

bool is_console_writer(struct file *file) { return file && file->f_op->write_iter == redirected_tty_write; }

int job_control(struct tty_struct *tty, struct file *file)
{
	/* /dev/console readers are exempt: they have no controlling terminal
	 * semantics. */
	if (is_console_writer(file))
		return 0;
	return __tty_check_change(tty, SIGTTIN);
}

/* A read that fills the caller's buffer keeps atomic_read_lock and
 * termios_rwsem for the next call, which the cookie marks: a hand-off
 * between calls that the analysis cannot follow. */
ssize_t n_tty_read(struct tty_struct *tty, struct file *file, u8 *kbuf, size_t nr, void **cookie,
		   unsigned long offset) NO_THREAD_SAFETY_ANALYSIS /* locks kept across calls via the cookie */
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 *kb = kbuf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	int minimum, time;
	ssize_t retval;
	long timeout;
	bool packet;
	bool queued = false;
	size_t old_tail;

	/* A continuation: the locks are still held from the previous call. */
	if (*cookie) {
		if (ldata->icanon && !L_EXTPROC(tty)) {
			/* The buffer is full: skip a pending EOF marker. */
			if (!nr)
				canon_skip_eof(ldata);
			else if (canon_copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		} else {
			if (copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		}

		/* No more data: release the locks. */
		n_tty_kick_worker(tty);
		n_tty_check_unthrottle(tty);
		up_read(&tty->termios_rwsem);
		mutex_unlock(&ldata->atomic_read_lock);
		*cookie = nullptr;
		return kb - kbuf;
	}

	retval = job_control(tty, file);
	if (retval < 0)
		return retval;

	/* Readers are serialised. */
	if (file && (file->f_flags & O_NONBLOCK)) {
		if (!mutex_trylock(&ldata->atomic_read_lock))
			return -EAGAIN;
	} else {
		if (mutex_lock_interruptible(&ldata->atomic_read_lock))
			return -ERESTARTSYS;
	}

	down_read(&tty->termios_rwsem);

	minimum = time = 0;
	timeout = MAX_SCHEDULE_TIMEOUT;
	if (!ldata->icanon) {
		minimum = MIN_CHAR(tty);
		if (minimum) {
			time = (HZ / 10) * TIME_CHAR(tty);
		} else {
			timeout = (HZ / 10) * TIME_CHAR(tty);
			minimum = 1;
		}
	}

	packet = tty->ctrl.packet;
	old_tail = ldata->read_tail;

	/* The wait entry joins the queue only before the first sleep; the
	 * test for input is made again once it is queued, so no wake-up is
	 * lost, and a read that finds its input at once touches no queue. */
	while (nr) {
		/* First test for status change. */
		if (packet && tty->link->ctrl.pktstatus) {
			u8 cs;

			if (kb != kbuf)
				break;
			spin_lock_irq(&tty->link->ctrl.lock);
			cs = tty->link->ctrl.pktstatus;
			tty->link->ctrl.pktstatus = 0;
			spin_unlock_irq(&tty->link->ctrl.lock);
			*kb++ = cs;
			nr--;
			break;
		}

		if (!input_available_p(tty, 0)) {
			up_read(&tty->termios_rwsem);
			tty_buffer_flush_work(tty->port);
			down_read(&tty->termios_rwsem);
			if (!input_available_p(tty, 0)) {
				if (test_bit(TTY_OTHER_CLOSED, &tty->flags)) {
					retval = -EIO;
					break;
				}
				if (tty_hung_up_p(file))
					break;
				/* Abort readers when a hang-up runs. */
				if (test_bit(TTY_HUPPING, &tty->flags))
					break;
				if (!timeout)
					break;
				if ((file && (file->f_flags & O_NONBLOCK)) ||
				    test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
					retval = -EAGAIN;
					break;
				}
				if (signal_pending(current)) {
					retval = -ERESTARTSYS;
					break;
				}
				if (!queued) {
					add_wait_queue(&tty->read_wait, &wait);
					queued = true;
					continue;
				}
				up_read(&tty->termios_rwsem);

				timeout = wait_woken(&wait, TASK_INTERRUPTIBLE, timeout);

				down_read(&tty->termios_rwsem);
				continue;
			}
		}

		if (ldata->icanon && !L_EXTPROC(tty)) {
			if (canon_copy_from_read_buf(tty, &kb, &nr))
				goto more_to_be_read;
		} else {
			/* Deal with packet mode. */
			if (packet && kb == kbuf) {
				*kb++ = TIOCPKT_DATA;
				nr--;
			}

			/* Copy data; the locks stay held for the next call when
			 * more is waiting. */
			if (copy_from_read_buf(tty, &kb, &nr) && kb - kbuf >= minimum)
				goto more_to_be_read;
		}

		n_tty_check_unthrottle(tty);

		if (kb - kbuf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	if (old_tail != ldata->read_tail) {
		/* Make sure no_room is seen after read_tail. */
		smp_mb();
		n_tty_kick_worker(tty);
	}
	up_read(&tty->termios_rwsem);

	if (queued)
		remove_wait_queue(&tty->read_wait, &wait);
	mutex_unlock(&ldata->atomic_read_lock);

	if (kb - kbuf)
		retval = kb - kbuf;

	return retval;

more_to_be_read:
	/* The locks are kept: the core calls again with the cookie. */
	if (queued)
		remove_wait_queue(&tty->read_wait, &wait);
	*cookie = cookie;
	return kb - kbuf;
}

/* ---- writing ---- */

ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	const u8 *b = buf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	ssize_t num, retval = 0;
	bool queued = false;

	/* Job control check -- must be done at start (POSIX.1 7.1.1.4). */
	if (L_TOSTOP(tty) && !is_console_writer(file)) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}

	down_read(&tty->termios_rwsem);

	/* Echo goes out before the written data. */
	process_echoes(tty);

	/* As for reads: the entry is queued before the first sleep only, and
	 * the write is tried once more after that. */
	while (true) {
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (O_OPOST(tty)) {
			while (nr > 0) {
				num = process_output_block(tty, b, nr);
				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto break_out;
				}
				b += num;
				nr -= num;
				if (nr == 0)
					break;
				if (process_output(*b, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			struct n_tty_data *ldata = ldata_of(tty);

			while (nr > 0) {
				mutex_lock(&ldata->output_lock);
				num = tty->ops->write(tty, b, nr);
				mutex_unlock(&ldata->output_lock);
				if (num < 0) {
					retval = num;
					goto break_out;
				}
				if (!num)
					break;
				b += num;
				nr -= num;
			}
		}
		if (!nr)
			break;
		if ((file && (file->f_flags & O_NONBLOCK)) || test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
			retval = -EAGAIN;
			break;
		}
		if (!queued) {
			add_wait_queue(&tty->write_wait, &wait);
			queued = true;
			continue;
		}
		up_read(&tty->termios_rwsem);

		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);

		down_read(&tty->termios_rwsem);
	}
break_out:
	if (queued)
		remove_wait_queue(&tty->write_wait, &wait);
	if (nr && tty->fasync)
		set_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	up_read(&tty->termios_rwsem);
	return (b - buf) ? b - buf : retval;
}

/* ---- poll and ioctl ---- */

__poll_t n_tty_poll(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait)
{
	__poll_t mask = 0;

	/* CALL SITE: poll_wait(file, &tty->read_wait, wait) and
	 * poll_wait(file, &tty->write_wait, wait) of the poll core. */
	if (input_available_p(tty, 1)) {
		mask |= EPOLLIN | EPOLLRDNORM;
	} else {
		tty_buffer_flush_work(tty->port);
		if (input_available_p(tty, 1))
			mask |= EPOLLIN | EPOLLRDNORM;
	}
	if (tty->ctrl.packet && tty->link->ctrl.pktstatus)
		mask |= EPOLLPRI | EPOLLIN | EPOLLRDNORM;
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags))
		mask |= EPOLLHUP;
	if (tty_hung_up_p(file))
		mask |= EPOLLHUP;
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) && tty_chars_in_buffer(tty) < 256 &&
	    tty_write_room(tty) > 0)
		mask |= EPOLLOUT | EPOLLWRNORM;
	return mask;
}

unsigned long inq_canon(struct n_tty_data *ldata)
{
	size_t nr, head, tail;

	if (ldata->canon_head == ldata->read_tail)
		return 0;
	head = ldata->canon_head;
	tail = ldata->read_tail;
	nr = head - tail;
	/* EOF markers are not counted. */
	while (MASK(head) != MASK(tail)) {
		if (test_bit(MASK(tail), ldata->read_flags) && read_buf(ldata, tail) == __DISABLED_CHAR)
			nr--;
		tail++;
	}
	return nr;
}

int n_tty_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct n_tty_data *ldata = ldata_of(tty);
	unsigned int num;

	switch (cmd) {
	case TIOCOUTQ:
		return tty_put_user_int(tty_chars_in_buffer(tty), tty_uptr(arg));
	case TIOCINQ:
		down_write(&tty->termios_rwsem);
		if (L_ICANON(tty) && !L_EXTPROC(tty))
			num = inq_canon(ldata);
		else
			num = read_cnt(ldata);
		up_write(&tty->termios_rwsem);
		return tty_put_user_int(num, tty_uptr(arg));
	default:
		return n_tty_ioctl_helper(tty, cmd, arg);
	}
}

struct tty_ldisc_ops n_tty_ops = {
	.name = "n_tty",
	.num = N_TTY,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.receive_buf2 = n_tty_receive_buf2,
	.lookahead_buf = n_tty_lookahead_flow_ctrl,
};

} // namespace

extern "C" void n_tty_inherit_ops(struct tty_ldisc_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
}

extern "C" void __init n_tty_init(void)
{
	int ret = tty_register_ldisc(&n_tty_ops);

	BUG_ON(ret);
}
