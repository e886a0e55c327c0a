/*
 * A terminal driver for tests: it records what is written to it, offers a
 * write room the test sets, and receives characters (with flags) that the
 * test injects through the flip buffers.
 */
#pragma once

#include <vorix/tty.h>
#include <vorix/tty_flip.h>

#define TTYTEST_MAJOR 240
#define TTYTEST_LINES 4

struct ttytest_line {
	struct tty_port port;
	u8 out[8192];          /* every byte written, in order */
	unsigned int out_len;
	unsigned int room;     /* write_room; writes take at most this */
	unsigned int writes;   /* driver write calls */
	unsigned int flush_chars;
	unsigned int throttles, unthrottles;
	unsigned int stops, starts;
	/* the port's hooks */
	unsigned int activates, shutdowns;
	int dtr_rts;           /* -1 never called, else the last state */
	/* modem lines and breaks */
	unsigned int mset, mclear; /* the last tiocmset's arguments */
	int breaks[4];             /* break_ctl states, in order */
	int nbreaks;
	int break_error;           /* what break_ctl returns */
};

EXTERN_C {
/* The driver, registered at the first call. */
struct tty_driver *ttytest_driver(void);
struct ttytest_line *ttytest_line(int index);

/* A first (kernel) open of line index: the record, unlocked, with N_TTY
 * open, the room at 8192 and the settings given. */
struct tty_struct *ttytest_open(int index, const struct ktermios *termios);
void ttytest_close(struct tty_struct *tty);

/* Characters to the discipline, as a driver's receive path would; flags
 * may be null. Waits until the flip-buffer work has run. */
void ttytest_inject(struct tty_struct *tty, const char *chars, const u8 *flags, size_t n);

/* A read through the discipline as the core does it: 64-byte pieces,
 * continuing while the discipline asks to. */
ssize_t ttytest_read(struct tty_struct *tty, u8 *buf, size_t n);

/* A write through the discipline. */
ssize_t ttytest_write(struct tty_struct *tty, const char *buf, size_t n);
}
