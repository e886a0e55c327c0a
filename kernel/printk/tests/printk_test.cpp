/*
 * The kernel log above the ring: level codes, continuation, the console
 * and /dev/kmsg line forms byte for byte, console level filtering, syslog
 * and /dev/kmsg readers, console registration and "console=" parsing.
 *
 * Messages stored into the live log use level 7, which the console level
 * filters out, so the checks leave no text on the console. Tests that need
 * a log of known contents point the log at a small ring of their own and
 * put it back before checking anything.
 */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "../internal.h"
#include "test_log.h"

namespace {

__printf(3, 4) int emit(int facility, int level, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(facility, level, nullptr, fmt, args);
	va_end(args);
	return r;
}

using namespace printk_fixture;

void prefix_codes_give_level_and_continuation(ktest *t)
{
	static const struct {
		const char *text;
		int level_in;
		int level;
		u8 flags;
		u16 len;
	} rows[] = {
		{"\0014hello", -1, 4, 0, 2},
		{"\0017\001chello", -1, 7, LOG_CONT, 4},
		{"\001c\0013x", -1, 3, LOG_CONT, 4},
		{"\0013\0016x", -1, 3, 0, 4},       /* the first digit counts */
		{"\0013x", 2, 2, 0, 2},             /* a given level wins, the code is still skipped */
		{"\001xhello", -1, -1, 0, 0},       /* not a code */
		{"\0018x", -1, -1, 0, 0},
		{"\001", -1, -1, 0, 0},
		{"plain", -1, -1, 0, 0},
	};
	for (const auto &row : rows) {
		int level = row.level_in;
		u8 flags = 0;
		KEXPECT_EQ(t, printk_parse_prefix(row.text, &level, &flags), row.len);
		KEXPECT_EQ(t, level, row.level);
		KEXPECT_EQ(t, flags, row.flags);
	}
	KEXPECT_EQ(t, printk_parse_prefix("\0011\0012z", nullptr, nullptr), 4u);
}

void continuation_joins_the_open_record_of_the_same_caller(ktest *t)
{
	u64 seq = prb_next_seq(prb);
	printk(KERN_DEBUG "abc");
	KEXPECT_EQ(t, prb_next_seq(prb), seq); /* open: not yet readable */
	printk(KERN_CONT "def\n");
	const stored *s = &record_at(seq);
	KASSERT_TRUE(t, s->ok);
	KEXPECT_STREQ(t, s->text, "abcdef");
	KEXPECT_EQ(t, s->info.level, 7u);
	KEXPECT_EQ(t, s->info.flags, LOG_NEWLINE);
	KEXPECT_EQ(t, prb_next_seq(prb), seq + 1);
}

void continuation_after_a_closed_record_stands_alone(ktest *t)
{
	u64 seq = prb_next_seq(prb);
	printk(KERN_DEBUG "closed\n");
	printk(KERN_DEBUG KERN_CONT "hello\n");
	const stored *s = &record_at(seq + 1);
	KASSERT_TRUE(t, s->ok);
	KEXPECT_STREQ(t, s->text, "hello");
	KEXPECT_EQ(t, s->info.level, 7u);
	KEXPECT_EQ(t, s->info.flags, LOG_CONT | LOG_NEWLINE);

	/* Without a digit code it takes the default level. */
	int saved = default_message_loglevel;
	default_message_loglevel = 7;
	printk(KERN_CONT "more\n");
	default_message_loglevel = saved;
	s = &record_at(seq + 2);
	KEXPECT_STREQ(t, s->text, "more");
	KEXPECT_EQ(t, s->info.level, 7u);
	KEXPECT_EQ(t, s->info.flags, LOG_CONT | LOG_NEWLINE);
}

void caller_level_wins_and_user_facility_keeps_codes(ktest *t)
{
	u64 seq = prb_next_seq(prb);
	KEXPECT_EQ(t, emit(0, 7, "\0013x\n"), 1);
	KEXPECT_EQ(t, emit(1, 7, "\0013y\n"), 3);
	const stored &kernel = record_at(seq), &user = record_at(seq + 1);
	KEXPECT_STREQ(t, kernel.text, "x");
	KEXPECT_EQ(t, kernel.info.level, 7u);
	KEXPECT_EQ(t, kernel.info.facility, 0u);
	KEXPECT_STREQ(t, user.text, "\0013y");
	KEXPECT_EQ(t, user.info.facility, 1u);
}

void newline_only_message_stores_an_empty_record(ktest *t)
{
	u64 seq = prb_next_seq(prb);
	printk(KERN_DEBUG "\n");
	const stored *s = &record_at(seq);
	KASSERT_TRUE(t, s->ok);
	KEXPECT_EQ(t, s->info.text_len, 0u);
	KEXPECT_EQ(t, s->info.flags, LOG_NEWLINE);
}

void long_message_is_cut_to_1023_bytes_without_marker(ktest *t)
{
	static char big[1501];
	memset(big, 'z', 1500);
	big[1500] = 0;
	u64 seq = prb_next_seq(prb);
	KEXPECT_EQ(t, emit(0, 7, "%s", big), 1023);
	/* The record stays open (no newline); a fragment that would take it
	 * past 1024 bytes becomes a record of its own and closes it. */
	printk(KERN_DEBUG KERN_CONT "\n");
	const stored *s = &record_at(seq);
	KASSERT_TRUE(t, s->ok);
	KEXPECT_EQ(t, s->info.text_len, 1023u);
	KEXPECT_EQ(t, s->text[1022], 'z');
	KEXPECT_EQ(t, s->info.flags, 0u);
	s = &record_at(seq + 1);
	KEXPECT_TRUE(t, s->ok);
	KEXPECT_EQ(t, s->info.text_len, 0u);
	KEXPECT_EQ(t, s->info.flags, LOG_CONT | LOG_NEWLINE);
}

void console_text_prefixes_every_line(ktest *t)
{
	static const struct {
		const char *text;
		bool syslog, time;
		unsigned int size;
		const char *out;
	} rows[] = {
		{"a\nb", false, true, 128, "[   12.000345] a\n[   12.000345] b\n"},
		{"a\nb", true, true, 128, "<6>[   12.000345] a\n<6>[   12.000345] b\n"},
		{"a\nb", true, false, 128, "<6>a\n<6>b\n"},
		{"a\nb", false, false, 128, "a\nb\n"},
		{"a\n", false, true, 128, "[   12.000345] a\n[   12.000345] \n"},
		{"", false, true, 128, "[   12.000345] \n"},
		/* Too small: the current line is cut, later lines dropped. */
		{"abc\ndef", false, true, 24, "[   12.000345] abc\n"},
		{"ab\ncdefgh", false, false, 8, "ab\n"},
		{"abcdefgh", false, false, 6, ""},
	};
	for (const auto &row : rows) {
		char buf[128];
		printk_info info = {};
		printk_record r;
		info.level = 6;
		info.ts_nsec = 12000345678ULL;
		info.text_len = strlen(row.text);
		memcpy(buf, row.text, info.text_len);
		prb_rec_init_rd(&r, &info, buf, row.size);
		size_t len = record_print_text(&r, row.syslog, row.time);
		KEXPECT_STREQ(t, buf, row.out);
		KEXPECT_EQ(t, len, strlen(row.out));
	}
}

void kmsg_line_escapes_and_adds_device_lines(ktest *t)
{
	static const struct {
		const char *text;
		u8 flags;
		u8 facility;
		const char *subsystem, *device;
		size_t size;
		const char *out;
	} rows[] = {
		{"hello", 0, 0, "", "", 256, "6,12,345,-;hello\n"},
		{"tab\there\\x\x80\x7f~", LOG_CONT, 0, "", "", 256,
		 "6,12,345,c;tab\\x09here\\x5cx\\x80\\x7f~\n"},
		{"a\nb", 0, 1, "", "", 256, "14,12,345,-;a\\x0ab\n"},
		{"dev", 0, 0, "pci", "+pci:0000:00:0a.0", 256,
		 "6,12,345,-;dev\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:0a.0\n"},
		{"dev", 0, 0, "", "c1:5", 256, "6,12,345,-;dev\n DEVICE=c1:5\n"},
		/* Cut at the buffer: the escape that does not fit is partial. */
		{"ab\t", 0, 0, "", "", 16, "6,12,345,-;ab\\x\n"},
	};
	for (const auto &row : rows) {
		char buf[256];
		printk_info info = {};
		info.seq = 12;
		info.ts_nsec = 345678;
		info.level = 6;
		info.facility = row.facility;
		info.flags = row.flags;
		strscpy(info.dev_info.subsystem, row.subsystem, sizeof(info.dev_info.subsystem));
		strscpy(info.dev_info.device, row.device, sizeof(info.dev_info.device));
		size_t len = info_print_ext_header(buf, row.size, &info);
		len += msg_print_ext_body(buf + len, row.size - len, row.text, strlen(row.text),
					  &info.dev_info);
		KEXPECT_EQ(t, len, strlen(row.out));
		KEXPECT_MEMEQ(t, buf, row.out, min(len, strlen(row.out)));
	}
}

void console_level_filters_unless_ignored(ktest *t)
{
	static printk_buffers pbufs;
	printk_message pmsg = {.pbufs = &pbufs, .outbuf_len = 0, .seq = 0, .dropped = 0};

	use_test_log();
	put("quiet", 7);
	put("loud", 6);
	bool a = printk_get_next_message(&pmsg, 0, false, true);
	unsigned int quiet_len = pmsg.outbuf_len;
	ignore_loglevel = true;
	bool b = printk_get_next_message(&pmsg, 0, false, true);
	unsigned int ignored_len = pmsg.outbuf_len;
	ignore_loglevel = false;
	bool c = printk_get_next_message(&pmsg, 1, false, true);
	unsigned int loud_len = pmsg.outbuf_len;
	bool d = printk_get_next_message(&pmsg, 2, false, true);
	restore_log();

	KEXPECT_TRUE(t, a && b && c);
	KEXPECT_FALSE(t, d);
	KEXPECT_EQ(t, quiet_len, 0u);
	KEXPECT_EQ(t, ignored_len, strlen("[    0.000000] quiet\n"));
	KEXPECT_EQ(t, loud_len, strlen("[    0.000000] loud\n"));
}

void dropped_note_goes_before_the_record(ktest *t)
{
	static printk_buffers pbufs;
	printk_message pmsg = {.pbufs = &pbufs, .outbuf_len = 0, .seq = 0, .dropped = 0};
	strcpy(pbufs.outbuf, "[    0.000000] x\n");
	pmsg.outbuf_len = strlen(pbufs.outbuf);
	console_prepend_dropped(&pmsg, 3);
	KEXPECT_STREQ(t, pbufs.outbuf, "** 3 printk messages dropped **\n[    0.000000] x\n");
	KEXPECT_EQ(t, pmsg.outbuf_len, strlen(pbufs.outbuf));
}

void syslog_actions(ktest *t)
{
	int saved_level = console_loglevel;
	int saved_saved = saved_console_loglevel;

	KEXPECT_EQ(t, do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 0, 0), -EINVAL);
	KEXPECT_EQ(t, do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 9, 0), -EINVAL);
	KEXPECT_EQ(t, do_syslog(11, nullptr, 0, 0), -EINVAL);
	KEXPECT_EQ(t, do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, 0), 131072);
	KEXPECT_EQ(t, do_syslog(SYSLOG_ACTION_READ_ALL, nullptr, 10, 0), -EINVAL);

	/* Off, level 5, on: the level stays 5 because setting it forgot the
	 * saved one. */
	do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0, 0);
	int off_level = console_loglevel;
	do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 5, 0);
	do_syslog(SYSLOG_ACTION_CONSOLE_ON, nullptr, 0, 0);
	int final_level = console_loglevel;

	console_loglevel = saved_level;
	saved_console_loglevel = saved_saved;
	KEXPECT_EQ(t, off_level, 1);
	KEXPECT_EQ(t, final_level, 5);
}

void syslog_reads_in_pieces_and_all(ktest *t)
{
	u64 saved_seq = syslog_seq;
	size_t saved_partial = syslog_partial;
	u64 saved_clear = latched_seq_read_nolock(&clear_seq);
	char a[32] = {}, b[32] = {}, c[64] = {}, all[128] = {};
	int n[6];

	use_test_log();
	syslog_seq = 0;
	syslog_partial = 0;
	latched_seq_write(&clear_seq, 0);
	put("0123456789abc", 6);      /* "<6>[    0.000000] 0123456789abc\n": 32 bytes */
	put("second", 3, LOG_NEWLINE, 1500000000);
	n[0] = do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_READER);
	n[1] = do_syslog(SYSLOG_ACTION_READ, a, 10, SYSLOG_FROM_READER);
	n[2] = do_syslog(SYSLOG_ACTION_READ, b, 10, SYSLOG_FROM_READER);
	n[3] = do_syslog(SYSLOG_ACTION_READ, c, 60, SYSLOG_FROM_READER);
	n[4] = do_syslog(SYSLOG_ACTION_READ_ALL, all, sizeof(all), SYSLOG_FROM_READER);
	n[5] = do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_PROC);
	restore_log();
	syslog_seq = saved_seq;
	syslog_partial = saved_partial;
	latched_seq_write(&clear_seq, saved_clear);

	KEXPECT_EQ(t, n[0], 32 + 25);
	KEXPECT_EQ(t, n[1], 10);
	KEXPECT_MEMEQ(t, a, "<6>[    0.", 10);
	KEXPECT_EQ(t, n[2], 10);
	KEXPECT_MEMEQ(t, b, "000000] 01", 10);
	/* The rest of the first record, then the whole second one. */
	KEXPECT_EQ(t, n[3], 12 + 25);
	KEXPECT_MEMEQ(t, c, "23456789abc\n<3>[    1.500000] second\n", 12 + 25);
	KEXPECT_EQ(t, n[4], 32 + 25);
	KEXPECT_MEMEQ(t, all, "<6>[    0.000000] 0123456789abc\n<3>[    1.500000] second\n", 57);
	KEXPECT_EQ(t, n[5], 0);
}

/* ---- console registration ---- */

struct fake_console {
	console con;
	char first[64]; /* the first bytes written */
	size_t total;
	char out[256];  /* the newest bytes written */
	size_t len;
	char setup_options[32];
	int setup_calls;
	int setup_result;
};

fake_console *fake_of(console *con)
{
	return container_of(con, fake_console, con);
}

void fake_write(console *con, const char *s, unsigned n)
{
	fake_console *f = fake_of(con);
	/* Keeps the newest output: a replay of the whole log scrolls by. */
	for (unsigned i = 0; i < n && f->total + i < sizeof(f->first) - 1; i++)
		f->first[f->total + i] = s[i];
	f->total += n;
	while (n--) {
		if (f->len == sizeof(f->out) - 1) {
			memmove(f->out, f->out + 1, f->len - 1);
			f->len--;
		}
		f->out[f->len++] = *s++;
	}
	f->out[f->len] = 0;
}

int fake_setup(console *con, char *options)
{
	fake_console *f = fake_of(con);
	f->setup_calls++;
	strscpy(f->setup_options, options ? options : "(none)", sizeof(f->setup_options));
	return f->setup_result;
}

tty_driver *fake_device(console *, int *index)
{
	*index = 0;
	return nullptr;
}

void fake_init(fake_console *f, const char *name, short flags, short index, bool device)
{
	memset(f, 0, sizeof(*f));
	strscpy(f->con.name, name, sizeof(f->con.name));
	f->con.write = fake_write;
	f->con.setup = fake_setup;
	f->con.device = device ? fake_device : nullptr;
	f->con.flags = flags;
	f->con.index = index;
	INIT_LIST_HEAD(&f->con.node);
}

/* Registration runs against an empty console list and preferred-console
 * table; the real ones come back afterwards. */
struct console_state {
	list_head list;
	struct console_cmdline cmdline[MAX_CMDLINECONSOLES];
	int preferred;
	int on_cmdline;
};
console_state saved_consoles;

void consoles_detach()
{
	saved_consoles.list = console_list;
	memcpy(saved_consoles.cmdline, console_cmdline, sizeof(console_cmdline));
	saved_consoles.preferred = preferred_console;
	saved_consoles.on_cmdline = console_set_on_cmdline;
	INIT_LIST_HEAD(&console_list);
	memset(console_cmdline, 0, sizeof(console_cmdline));
	preferred_console = -1;
	console_set_on_cmdline = 0;
}

void consoles_attach()
{
	console *con, *tmp;
	list_for_each_entry_safe(con, tmp, &console_list, node)
		list_del_init(&con->node);
	console_list = saved_consoles.list;
	/* The registration messages of the test consoles are not the real
	 * consoles' business. */
	u64 next = prb_next_seq(prb);
	for_each_console(con)
		con->seq = next;
	memcpy(console_cmdline, saved_consoles.cmdline, sizeof(console_cmdline));
	preferred_console = saved_consoles.preferred;
	console_set_on_cmdline = saved_consoles.on_cmdline;
}

bool registered(const console *c)
{
	console *con;
	for_each_console(con)
		if (con == c)
			return true;
	return false;
}

const console *head()
{
	return list_empty(&console_list) ? nullptr : list_first_entry(&console_list, console, node);
}

void console_option_parsing(ktest *t)
{
	static const struct {
		const char *value;
		const char *name;
		int index;
		const char *options;
	} rows[] = {
		{"ttyS0,38400n8r", "ttyS", 0, "38400n8r"},
		{"ttyS0,115200n8", "ttyS", 0, "115200n8"},
		{"1", "ttyS", 1, nullptr},
		{"tty", "tty", 0, nullptr},
		{"ttyUSB12,9600", "ttyUSB", 12, "9600"},
		{"", "ttynull", 0, nullptr},
		{"null", "ttynull", 0, nullptr},
		{"averyveryverylongname3", "averyveryverylo", 0, nullptr},
	};
	consoles_detach();
	bool ok[ARRAY_SIZE(rows)];
	struct console_cmdline got[ARRAY_SIZE(rows)];
	int pref[ARRAY_SIZE(rows)];
	char values[ARRAY_SIZE(rows)][32];
	for (size_t i = 0; i < ARRAY_SIZE(rows); i++) {
		memset(console_cmdline, 0, sizeof(console_cmdline));
		strscpy(values[i], rows[i].value, sizeof(values[i]));
		ok[i] = console_setup(values[i]) == 1;
		got[i] = console_cmdline[0];
		pref[i] = preferred_console;
	}
	/* Eight entries at most; the same name and index only moves the
	 * preference. */
	memset(console_cmdline, 0, sizeof(console_cmdline));
	int results[10];
	for (int i = 0; i < 10; i++) {
		results[i] = __add_preferred_console("tty", static_cast<short>(i < 9 ? i : 2), nullptr,
						     nullptr, true);
	}
	int pref_after_repeat = preferred_console;
	bool set_on_cmdline = console_set_on_cmdline;
	consoles_attach();

	for (size_t i = 0; i < ARRAY_SIZE(rows); i++) {
		KEXPECT_TRUE(t, ok[i]);
		KEXPECT_STREQ(t, got[i].name, rows[i].name);
		KEXPECT_EQ(t, got[i].index, rows[i].index);
		if (rows[i].options)
			KEXPECT_STREQ(t, got[i].options, rows[i].options);
		else
			KEXPECT_TRUE(t, got[i].options == nullptr);
		KEXPECT_TRUE(t, got[i].user_specified);
		KEXPECT_EQ(t, pref[i], 0);
	}
	for (int i = 0; i < 8; i++)
		KEXPECT_EQ(t, results[i], 0);
	KEXPECT_EQ(t, results[8], -E2BIG);
	KEXPECT_EQ(t, results[9], 0);
	KEXPECT_EQ(t, pref_after_repeat, 2);
	KEXPECT_TRUE(t, set_on_cmdline);
}

void console_matching_no_entry_is_not_added(ktest *t)
{
	static fake_console other;
	char value[] = "ttyS0,38400n8r";

	consoles_detach();
	console_setup(value);
	fake_init(&other, "ttyT", CON_PRINTBUFFER, -1, true);
	register_console(&other.con);
	bool added = registered(&other.con);
	short flags = other.con.flags;
	/* Nothing matched: it may register again later and then be added. */
	char later[] = "ttyT2";
	console_setup(later);
	register_console(&other.con);
	bool added_later = registered(&other.con);
	short later_flags = other.con.flags;
	short later_index = other.con.index;
	consoles_attach();

	KEXPECT_FALSE(t, added);
	KEXPECT_FALSE(t, flags & CON_ENABLED);
	KEXPECT_TRUE(t, added_later);
	KEXPECT_EQ(t, later_flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	KEXPECT_EQ(t, later_index, 2);
}

void preferred_console_takes_its_index_and_options(ktest *t)
{
	static fake_console serial;
	char value[] = "ttyS0,38400n8r";

	consoles_detach();
	console_setup(value);
	fake_init(&serial, "ttyS", CON_PRINTBUFFER, -1, true);
	register_console(&serial.con);
	bool added = registered(&serial.con) && head() == &serial.con;
	consoles_attach();

	KEXPECT_TRUE(t, added);
	KEXPECT_EQ(t, serial.con.index, 0);
	KEXPECT_EQ(t, serial.setup_calls, 1);
	KEXPECT_STREQ(t, serial.setup_options, "38400n8r");
	KEXPECT_EQ(t, serial.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	/* A replaying console prints the log from the syslog position. */
	KEXPECT_GT(t, serial.len, 0u);
}

void last_console_option_owns_dev_console(ktest *t)
{
	static fake_console serial, vt;
	char v1[] = "ttyS0,115200n8", v2[] = "tty0";

	consoles_detach();
	console_setup(v1);
	console_setup(v2);
	fake_init(&serial, "ttyS", 0, -1, true);
	fake_init(&vt, "tty", 0, -1, true);
	register_console(&serial.con);
	register_console(&vt.con);
	bool both = registered(&serial.con) && registered(&vt.con);
	bool vt_head = head() == &vt.con;
	consoles_attach();

	KEXPECT_TRUE(t, both);
	KEXPECT_TRUE(t, vt_head);
	KEXPECT_EQ(t, vt.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	KEXPECT_EQ(t, serial.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED);
	KEXPECT_STREQ(t, serial.setup_options, "115200n8");
}

void without_options_the_first_real_console_wins(ktest *t)
{
	static fake_console first, second, failing;

	consoles_detach();
	fake_init(&failing, "ttyF", 0, -1, true);
	failing.setup_result = -EIO;
	register_console(&failing.con);
	bool failing_added = registered(&failing.con);
	fake_init(&first, "ttyA", 0, -1, true);
	fake_init(&second, "ttyB", 0, -1, true);
	register_console(&first.con);
	register_console(&second.con);
	bool first_added = registered(&first.con), second_added = registered(&second.con);
	consoles_attach();

	KEXPECT_FALSE(t, failing_added);
	KEXPECT_TRUE(t, first_added);
	KEXPECT_EQ(t, first.con.index, 0);
	KEXPECT_EQ(t, first.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	KEXPECT_FALSE(t, second_added);
	KEXPECT_FALSE(t, second.con.flags & CON_ENABLED);
}

void real_console_replaces_the_boot_console(ktest *t)
{
	static fake_console boot, real, late_boot;

	consoles_detach();
	fake_init(&boot, "early", CON_BOOT | CON_PRINTBUFFER, 0, false);
	register_console(&boot.con);
	bool boot_added = registered(&boot.con);

	fake_init(&real, "ttyS", CON_PRINTBUFFER, 0, true);
	register_console(&real.con);
	bool real_added = registered(&real.con), boot_gone = !registered(&boot.con);
	bool real_only = head() == &real.con && real.con.node.next == &console_list;

	fake_init(&late_boot, "late", CON_BOOT, 0, false);
	register_console(&late_boot.con);
	bool late_added = registered(&late_boot.con);
	consoles_attach();

	KEXPECT_TRUE(t, boot_added);
	/* It replayed the log from the syslog reader's position: the start. */
	KEXPECT_MEMEQ(t, boot.first, "[    0.000000] Vorix version ", 29);
	KEXPECT_TRUE(t, real_added);
	KEXPECT_TRUE(t, boot_gone);
	KEXPECT_TRUE(t, real_only);
	KEXPECT_FALSE(t, real.con.flags & CON_PRINTBUFFER);
	KEXPECT_FALSE(t, boot.con.flags & CON_ENABLED);
	/* The real console printed nothing old: only what came after it. */
	KEXPECT_TRUE(t, strstr(real.out, "console [ttyS0] enabled") != nullptr);
	KEXPECT_TRUE(t, strstr(boot.out, "bootconsole [early0] enabled") != nullptr);
	KEXPECT_TRUE(t, strstr(real.out, "bootconsole [early0] enabled") == nullptr);
	KEXPECT_FALSE(t, late_added);
}

void custom_match_replaces_name_matching(ktest *t)
{
	static fake_console odd;
	char value[] = "hvc3,opts";

	consoles_detach();
	console_setup(value);
	fake_init(&odd, "other", 0, 7, true);
	odd.con.match = [](console *, char *name, int idx, char *options) -> int {
		return (!strcmp(name, "hvc") && idx == 3 && !strcmp(options, "opts")) ? 0 : -ENODEV;
	};
	register_console(&odd.con);
	bool added = registered(&odd.con);
	consoles_attach();

	KEXPECT_TRUE(t, added);
	KEXPECT_EQ(t, odd.setup_calls, 0); /* match() did the set-up */
	KEXPECT_EQ(t, odd.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
}

void safe_section_defers_printing(ktest *t)
{
	static fake_console sink;

	consoles_detach();
	fake_init(&sink, "sink", 0, 0, false);
	register_console(&sink.con);
	sink.len = 0;
	sink.out[0] = 0;
	__printk_safe_enter();
	printk(KERN_INFO "deferred line\n");
	__printk_safe_exit();
	bool printed_inside = strstr(sink.out, "deferred line") != nullptr;
	if (console_trylock())
		console_unlock();
	bool printed_after = strstr(sink.out, "deferred line") != nullptr;
	unregister_console(&sink.con);
	consoles_attach();

	KEXPECT_FALSE(t, printed_inside);
	KEXPECT_TRUE(t, printed_after);
}

void log_buf_len_requests(ktest *t)
{
	static const struct {
		const char *value;
		unsigned long pending;
	} rows[] = {
		{"1M", 1048576},
		{"64K", 0},     /* not larger than the log */
		{"200K", 262144},
		{"131073", 262144},
		{"0", 0},
	};
	unsigned long saved = new_log_buf_len;
	for (const auto &row : rows) {
		char value[16];
		strscpy(value, row.value, sizeof(value));
		new_log_buf_len = 0;
		KEXPECT_EQ(t, log_buf_len_setup(value), 0);
		KEXPECT_EQ(t, new_log_buf_len, row.pending);
	}
	new_log_buf_len = 0;
	int quiet = console_loglevel;
	console_loglevel = 0; /* the error message is expected */
	log_buf_len_update(5ULL << 30);
	console_loglevel = quiet;
	KEXPECT_EQ(t, new_log_buf_len, 1UL << 31);
	KEXPECT_EQ(t, log_buf_len_setup(nullptr), -EINVAL);
	new_log_buf_len = saved;
}

const ktest_case printk_cases[] = {
	KTEST_CASE(prefix_codes_give_level_and_continuation),
	KTEST_CASE(continuation_joins_the_open_record_of_the_same_caller),
	KTEST_CASE(continuation_after_a_closed_record_stands_alone),
	KTEST_CASE(caller_level_wins_and_user_facility_keeps_codes),
	KTEST_CASE(newline_only_message_stores_an_empty_record),
	KTEST_CASE(long_message_is_cut_to_1023_bytes_without_marker),
	KTEST_CASE(console_text_prefixes_every_line),
	KTEST_CASE(kmsg_line_escapes_and_adds_device_lines),
	KTEST_CASE(console_level_filters_unless_ignored),
	KTEST_CASE(dropped_note_goes_before_the_record),
	KTEST_CASE(syslog_actions),
	KTEST_CASE(syslog_reads_in_pieces_and_all),
	KTEST_CASE(console_option_parsing),
	KTEST_CASE(console_matching_no_entry_is_not_added),
	KTEST_CASE(preferred_console_takes_its_index_and_options),
	KTEST_CASE(last_console_option_owns_dev_console),
	KTEST_CASE(without_options_the_first_real_console_wins),
	KTEST_CASE(real_console_replaces_the_boot_console),
	KTEST_CASE(custom_match_replaces_name_matching),
	KTEST_CASE(safe_section_defers_printing),
	KTEST_CASE(log_buf_len_requests),
	{},
};

} // namespace

KTEST_SUITE(printk, KTEST_EARLY, printk_cases);
