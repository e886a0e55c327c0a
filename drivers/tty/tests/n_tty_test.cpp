/*
 * N_TTY through the test-only driver: characters (with flags) go in through
 * the flip buffers; each read's bytes, the exact echo and output the driver
 * received, and the output column come out.
 */
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include <vorix/timer.h>
#include "tty_test_driver.h"

namespace {

struct bytes {
	const char *p;
	size_t n;
};
#define B(s) bytes{s, sizeof(s) - 1}

/* Settings as changes to the defaults (38400 8N1, ICRNL IXON, OPOST ONLCR,
 * canonical with ISIG, ECHO, ECHOE, ECHOK, ECHOCTL, ECHOKE, IEXTEN). */
struct mods {
	tcflag_t iset, iclr, oset, oclr, lset, lclr;
};

struct ktermios settings(const struct mods &m)
{
	struct ktermios k = tty_std_termios;

	k.c_iflag = (k.c_iflag | m.iset) & ~m.iclr;
	k.c_oflag = (k.c_oflag | m.oset) & ~m.oclr;
	k.c_lflag = (k.c_lflag | m.lset) & ~m.lclr;
	return k;
}

/* The output column modulo 8, seen as tab expansion would see it; changes
 * the column. */
unsigned int column_mod8(struct tty_struct *tty)
{
	struct ttytest_line *l = ttytest_line(tty->index);
	struct ktermios k = tty->termios;
	struct ktermios t = k;
	unsigned int before = l->out_len;

	t.c_oflag |= OPOST | TAB3;
	tty_set_termios(tty, &t);
	ttytest_write(tty, "\t", 1);
	tty_set_termios(tty, &k);
	return 8 - (l->out_len - before);
}

struct row {
	const char *name;
	struct mods m;
	bytes input;
	const u8 *flags; /* one per input byte, or null */
	bytes reads[3];  /* each read's bytes, read with size max(len, 1) */
	bytes out;       /* everything the driver received */
};

constexpr u8 P = TTY_PARITY;
constexpr u8 K = TTY_BREAK;
constexpr u8 N = TTY_NORMAL;
const u8 parity_flags[] = {P, N, N};
const u8 break_flags[] = {N, N, K, N};

const row rows[] = {
	{"erase", {}, B("ab\x7f" "c\n"), nullptr, {B("ac\n")}, B("ab\b \bc\r\n")},
	{"erase_without_echoe", {0, 0, 0, 0, 0, ECHOE}, B("ab\x7f" "c\n"), nullptr, {B("ac\n")}, B("ab^?c\r\n")},
	{"word_erase", {}, B("one two  \x17\n"), nullptr, {B("one \n")},
	 B("one two  \b \b\b \b\b \b\b \b\b \b\r\n")},
	{"kill", {}, B("abc\x15x\n"), nullptr, {B("x\n")}, B("abc\b \b\b \b\b \bx\r\n")},
	{"kill_without_echoke", {0, 0, 0, 0, 0, ECHOKE}, B("abc\x15x\n"), nullptr, {B("x\n")}, B("abc^U\r\nx\r\n")},
	{"tab_erase_from_column_3", {}, B("abc\t\x7f\n"), nullptr, {B("abc\n")}, B("abc\t\b\b\b\b\b\r\n")},
	{"tab_erase_after_a_tab", {}, B("\tab\t\x7f\n"), nullptr, {B("\tab\n")}, B("\tab\t\b\b\b\b\b\b\r\n")},
	{"eof_ends_a_line_without_terminator", {}, B("abc\x04\x04"), nullptr, {B("abc"), B("")}, B("abc")},
	{"lnext_takes_erase_literally", {}, B("\x16\x7f\n"), nullptr, {B("\x7f\n")}, B("^\b^?\r\n")},
	{"reprint", {}, B("ab\x12" "c\n"), nullptr, {B("abc\n")}, B("ab^R\r\nabc\r\n")},
	{"echoctl_caret_form", {}, B("\x01\n"), nullptr, {B("\x01\n")}, B("^A\r\n")},
	{"no_echoctl_raw_control", {0, 0, 0, 0, 0, ECHOCTL}, B("\x01\n"), nullptr, {B("\x01\n")}, B("\x01\r\n")},
	{"icrnl", {}, B("ab\r"), nullptr, {B("ab\n")}, B("ab\r\n")},
	{"igncr", {IGNCR, 0, 0, 0, 0, 0}, B("a\rb\n"), nullptr, {B("ab\n")}, B("ab\r\n")},
	{"parmrk_marks_parity_and_doubles_ff", {INPCK | PARMRK, 0, 0, 0, 0, 0}, B("a\xff\n"), parity_flags,
	 {B("\xff\x00" "a\xff\xff\n")}, B("\xff\r\n")},
	{"parity_without_inpck_stores_the_byte", {}, B("a\xff\n"), parity_flags, {B("a\xff\n")}, B("\xff\r\n")},
	{"break_stores_nul", {}, B("ab\x00\n"), break_flags, {B("ab\x00\n")}, B("ab\r\n")},
	/* The break discards the unread "ab" and their pending echo. */
	{"brkint_flushes_pending_input", {BRKINT, 0, 0, 0, 0, 0}, B("ab\x00" "c"), break_flags, {}, B("c")},
	{"iutf8_erases_whole_characters", {IUTF8, 0, 0, 0, 0, 0}, B("a\xc3\xa9\x7f\n"), nullptr, {B("a\n")},
	 B("a\xc3\xa9\b \b\r\n")},
	{"reads_of_3_3_1", {}, B("abcdef\n"), nullptr, {B("abc"), B("def"), B("\n")}, B("abcdef\r\n")},
	{"noncanonical_raw", {0, 0, 0, 0, 0, ICANON | ECHO}, B("a\x7f\n"), nullptr, {B("a\x7f\n")}, B("")},
	{"istrip_then_iuclc", {ISTRIP | IUCLC, 0, 0, 0, 0, 0}, B("A\xc2\n"), nullptr, {B("ab\n")}, B("ab\r\n")},
	{"echonl_without_echo", {0, 0, 0, 0, ECHONL, ECHO}, B("ab\n"), nullptr, {B("ab\n")}, B("\r\n")},
	{"echoprt", {0, 0, 0, 0, ECHOPRT, ECHOE}, B("ab\x7f\x7f" "c\n"), nullptr, {B("c\n")}, B("ab\\ba/c\r\n")},
};

void n_tty_rows_read_echo_and_output(ktest *t)
{
	for (const row &r : rows) {
		struct ktermios k = settings(r.m);
		struct tty_struct *tty = ttytest_open(0, &k);

		KEXPECT_FALSE(t, IS_ERR(tty));
		if (IS_ERR(tty))
			return;
		ttytest_inject(tty, r.input.p, r.flags, r.input.n);
		for (const bytes &want : r.reads) {
			if (!want.p)
				break;
			u8 buf[64] = {};
			ssize_t n = ttytest_read(tty, buf, want.n ? want.n : 10);

			if (n != static_cast<ssize_t>(want.n) || memcmp(buf, want.p, want.n))
				ktest_fail(t, __FILE__, __LINE__, "%s: read %d bytes, wanted %u", r.name, static_cast<int>(n),
					   static_cast<unsigned>(want.n));
		}
		struct ttytest_line *l = ttytest_line(0);
		if (l->out_len != r.out.n || memcmp(l->out, r.out.p, r.out.n))
			ktest_fail(t, __FILE__, __LINE__, "%s: output of %u bytes, wanted %zu: %*ph", r.name, l->out_len,
				   r.out.n, static_cast<int>(l->out_len < 32 ? l->out_len : 32), l->out);
		ttytest_close(tty);
	}
}

/* ---- output processing ---- */

struct out_row {
	const char *name;
	struct mods m;
	bytes write;
	bytes out;
	unsigned int column_mod8;
};

const out_row out_rows[] = {
	{"onlcr", {}, B("a\nb"), B("a\r\nb"), 1},
	{"tab3_expands", {0, 0, TAB3, 0, 0, 0}, B("a\tb"), B("a       b"), 1},
	{"tab_without_tab3_still_moves_the_column", {}, B("abcde\t"), B("abcde\t"), 0},
	{"onocr_drops_cr_at_column_0", {0, 0, ONOCR, 0, 0, 0}, B("\rab\r"), B("ab\r"), 0},
	{"ocrnl", {0, 0, OCRNL, ONLCR, 0, 0}, B("ab\r"), B("ab\n"), 2},
	{"olcuc", {0, 0, OLCUC, 0, 0, 0}, B("abC1"), B("ABC1"), 4},
	{"iutf8_continuations_take_no_column", {IUTF8, 0, 0, 0, 0, 0}, B("\xc3\xa9\xc3\xa9"),
	 B("\xc3\xa9\xc3\xa9"), 2},
	{"backspace_moves_back", {}, B("abc\b"), B("abc\b"), 2},
	{"no_opost_passes_bytes", {0, 0, 0, OPOST, 0, 0}, B("a\nb"), B("a\nb"), 0},
};

void n_tty_output_processing_and_column(ktest *t)
{
	for (const out_row &r : out_rows) {
		struct ktermios k = settings(r.m);
		struct tty_struct *tty = ttytest_open(0, &k);

		if (IS_ERR(tty)) {
			KEXPECT_FALSE(t, IS_ERR(tty));
			return;
		}
		struct ttytest_line *l = ttytest_line(0);
		KEXPECT_EQ(t, ttytest_write(tty, r.write.p, r.write.n), static_cast<ssize_t>(r.write.n));
		if (l->out_len != r.out.n || memcmp(l->out, r.out.p, r.out.n))
			ktest_fail(t, __FILE__, __LINE__, "%s: output of %u bytes, wanted %zu: %*ph", r.name, l->out_len,
				   r.out.n, static_cast<int>(l->out_len < 32 ? l->out_len : 32), l->out);
		/* Without OPOST no column is tracked. */
		if (k.c_oflag & OPOST) {
			unsigned int col = column_mod8(tty);

			if (col != r.column_mod8)
				ktest_fail(t, __FILE__, __LINE__, "%s: column %u, wanted %u", r.name, col,
					   r.column_mod8);
		}
		ttytest_close(tty);
	}
}

void onlcr_newline_echo_waits_for_two_positions(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);
	struct ttytest_line *l = ttytest_line(0);

	l->room = 1;
	ttytest_inject(tty, "\n", nullptr, 1);
	KEXPECT_EQ(t, l->out_len, 0u);
	/* A write processes pending echo first. */
	l->room = 10;
	KEXPECT_EQ(t, ttytest_write(tty, "z", 1), 1);
	KEXPECT_EQ(t, l->out_len, 3u);
	KEXPECT_MEMEQ(t, l->out, "\r\nz", 3);
	ttytest_close(tty);
}

/* ---- flow control ---- */

void ixon_stop_and_start_are_consumed(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);
	struct ttytest_line *l = ttytest_line(0);

	ttytest_inject(tty, "a\x13" "b", nullptr, 3);
	KEXPECT_TRUE(t, tty->flow.stopped);
	KEXPECT_EQ(t, l->stops, 1u);
	/* Without IXANY an ordinary character does not restart. */
	ttytest_inject(tty, "c", nullptr, 1);
	KEXPECT_TRUE(t, tty->flow.stopped);
	ttytest_inject(tty, "\x11\n", nullptr, 2);
	KEXPECT_FALSE(t, tty->flow.stopped);
	KEXPECT_EQ(t, l->starts, 1u);
	u8 buf[16];
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 4);
	KEXPECT_MEMEQ(t, buf, "abc\n", 4);
	ttytest_close(tty);

	/* With IXANY any character restarts output. */
	struct ktermios k = settings({IXANY, 0, 0, 0, 0, 0});
	tty = ttytest_open(0, &k);
	ttytest_inject(tty, "\x13", nullptr, 1);
	KEXPECT_TRUE(t, tty->flow.stopped);
	ttytest_inject(tty, "x", nullptr, 1);
	KEXPECT_FALSE(t, tty->flow.stopped);
	ttytest_close(tty);
}

void tcooff_output_is_not_restarted_by_start(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);

	KEXPECT_EQ(t, n_tty_ioctl_helper(tty, TCXONC, TCOOFF), 0);
	KEXPECT_TRUE(t, tty->flow.stopped);
	KEXPECT_TRUE(t, tty->flow.tco_stopped);
	ttytest_inject(tty, "\x11", nullptr, 1);
	KEXPECT_TRUE(t, tty->flow.stopped);
	KEXPECT_EQ(t, n_tty_ioctl_helper(tty, TCXONC, TCOON), 0);
	KEXPECT_FALSE(t, tty->flow.stopped);
	KEXPECT_EQ(t, n_tty_ioctl_helper(tty, TCXONC, 7), -EINVAL);
	KEXPECT_EQ(t, n_tty_ioctl_helper(tty, TCFLSH, 3), -EINVAL);
	ttytest_close(tty);
}

/* ---- reading modes ---- */

void vmin_and_vtime(ktest *t)
{
	struct ktermios k = settings({0, 0, 0, 0, 0, ICANON | ECHO});
	struct tty_struct *tty = ttytest_open(0, &k);
	u8 buf[16];

	/* VMIN 0, VTIME 0: nothing buffered returns at once. */
	k.c_cc[VMIN] = 0;
	k.c_cc[VTIME] = 0;
	tty_set_termios(tty, &k);
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 0);

	/* VMIN 0, VTIME 2: waits up to 0.2 s for the first byte. */
	k.c_cc[VTIME] = 2;
	tty_set_termios(tty, &k);
	unsigned long start = jiffies;
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 0);
	KEXPECT_GE(t, jiffies - start, 20ul);

	/* VMIN 4, VTIME 0: four bytes present are returned. */
	k.c_cc[VMIN] = 4;
	k.c_cc[VTIME] = 0;
	tty_set_termios(tty, &k);
	ttytest_inject(tty, "wxyz", nullptr, 4);
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 4);
	KEXPECT_MEMEQ(t, buf, "wxyz", 4);

	/* VMIN 4, VTIME 2: two bytes, then 0.2 s without another. */
	k.c_cc[VTIME] = 2;
	tty_set_termios(tty, &k);
	ttytest_inject(tty, "pq", nullptr, 2);
	start = jiffies;
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 2);
	KEXPECT_GE(t, jiffies - start, 20ul);
	ttytest_close(tty);
}

void canonical_push_makes_unread_bytes_a_line(ktest *t)
{
	struct ktermios k = settings({0, 0, 0, 0, 0, ICANON | ECHO});
	struct tty_struct *tty = ttytest_open(0, &k);
	u8 buf[16];

	ttytest_inject(tty, "hello", nullptr, 5);
	k.c_lflag |= ICANON;
	tty_set_termios(tty, &k);
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 5);
	KEXPECT_MEMEQ(t, buf, "hello", 5);
	ttytest_close(tty);
}

void full_canonical_line_keeps_room_for_its_newline(ktest *t)
{
	struct ktermios k = settings({0, 0, 0, 0, 0, ECHO});
	struct tty_struct *tty = ttytest_open(0, &k);
	static char in[5001];
	static u8 buf[4200];

	memset(in, 'x', 5000);
	in[5000] = '\n';
	ttytest_inject(tty, in, nullptr, 5000);
	ttytest_inject(tty, in + 5000, nullptr, 1);
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 4096);
	KEXPECT_EQ(t, buf[4094], 'x');
	KEXPECT_EQ(t, buf[4095], '\n');
	ttytest_close(tty);
}

void throttles_below_128_free_and_unthrottles_after_reading(ktest *t)
{
	struct ktermios k = settings({0, 0, 0, 0, 0, ICANON | ECHO});
	struct tty_struct *tty = ttytest_open(0, &k);
	struct ttytest_line *l = ttytest_line(0);
	static char in[4096];
	static u8 buf[4096];

	memset(in, 'y', sizeof(in));
	ttytest_inject(tty, in, nullptr, 4096 - 128);
	KEXPECT_EQ(t, l->throttles, 0u);
	ttytest_inject(tty, in, nullptr, 1);
	KEXPECT_EQ(t, l->throttles, 1u);
	KEXPECT_TRUE(t, tty_throttled(tty));
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 4096 - 127);
	KEXPECT_EQ(t, l->unthrottles, 1u);
	KEXPECT_FALSE(t, tty_throttled(tty));
	ttytest_close(tty);
}

void real_raw_copies_flags_unread(ktest *t)
{
	struct tty_driver *d = ttytest_driver();
	struct ktermios k = settings({IGNBRK, ICRNL | IXON, 0, 0, 0, ICANON | ECHO | ISIG | IEXTEN});
	const u8 flags[] = {N, P, N};
	u8 buf[8];

	d->flags |= TTY_DRIVER_REAL_RAW;
	struct tty_struct *tty = ttytest_open(0, &k);
	ttytest_inject(tty, "a\x13\r", flags, 3);
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 3);
	KEXPECT_MEMEQ(t, buf, "a\x13\r", 3);
	ttytest_close(tty);
	d->flags &= ~TTY_DRIVER_REAL_RAW;
}

const ktest_case cases[] = {
	KTEST_CASE(n_tty_rows_read_echo_and_output),
	KTEST_CASE(n_tty_output_processing_and_column),
	KTEST_CASE(onlcr_newline_echo_waits_for_two_positions),
	KTEST_CASE(ixon_stop_and_start_are_consumed),
	KTEST_CASE(tcooff_output_is_not_restarted_by_start),
	KTEST_CASE(vmin_and_vtime),
	KTEST_CASE(canonical_push_makes_unread_bytes_a_line),
	KTEST_CASE(full_canonical_line_keeps_room_for_its_newline),
	KTEST_CASE(throttles_below_128_free_and_unthrottles_after_reading),
	KTEST_CASE(real_raw_copies_flags_unread),
	{},
};

} // namespace

KTEST_SUITE(n_tty, KTEST_LATE, cases);
