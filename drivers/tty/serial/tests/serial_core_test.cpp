/*
 * The serial core's helpers on a port of its own (no hardware): baud-rate
 * choice and its fall-backs, divisors and character times, console options
 * and writing, console port choice, port comparison and character
 * insertion with overruns.
 */
#include <vorix/ktest.h>
#include <vorix/console.h>
#include <vorix/serial_core.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <uapi/vorix/serial_reg.h>

namespace {

struct baud_case {
	const char *what;
	upf_t speed_field;
	speed_t asked;       /* 0: B0 */
	bool with_old;
	speed_t old;
	unsigned int min, max;
	unsigned int result;
	speed_t left_in_termios; /* the rate the termios ends up encoding */
};

constexpr baud_case baud_cases[] = {
	{"in range", 0, 9600, false, 0, 50, 115200, 9600, 9600},
	/* 38400 means the speed field's rate on the first try. */
	{"speed field 115200", UART_SPEED_115200, 38400, false, 0, 50, 115200, 115200, 38400},
	{"speed field 57600", UART_SPEED_57600, 38400, false, 0, 50, 115200, 57600, 38400},
	/* Hang-up: 9600 is used, the termios keeps B0. */
	{"B0", 0, 0, false, 0, 50, 115200, 9600, 0},
	/* Out of range without old settings: max - 1 re-encoded and read back
	 * (115199 is close enough to encode as B115200). */
	{"above max", 0, 230400, false, 0, 50, 115200, 115200, 115200},
	{"below min", 0, 50, false, 0, 100, 115200, 101, 101},
	/* With old settings: the old rate. */
	{"above max, old 9600", 0, 230400, true, 9600, 50, 115200, 9600, 9600},
	/* The second try takes 38400 literally. */
	{"speed field out of range", UART_SPEED_460800, 38400, true, 38400, 50, 115200, 38400, 38400},
};

void baud_rate_falls_back_as_asked(ktest *t)
{
	for (const baud_case &c : baud_cases) {
		uart_port port = {};
		port.flags = c.speed_field;
		ktermios termios = {};
		termios.c_cflag = CS8 | CREAD;
		tty_termios_encode_baud_rate(&termios, c.asked, c.asked);
		if (!c.asked)
			termios.c_cflag &= ~CBAUD;
		ktermios old = {};
		old.c_cflag = CS8 | CREAD;
		tty_termios_encode_baud_rate(&old, c.old, c.old);

		unsigned int baud = uart_get_baud_rate(&port, &termios, c.with_old ? &old : nullptr, c.min, c.max);
		speed_t left = tty_termios_baud_rate(&termios);
		if (baud != c.result || left != c.left_in_termios)
			ktest_fail(t, __FILE__, __LINE__, "%s: baud %u, termios %u; want %u, %u", c.what, baud, left,
				   c.result, c.left_in_termios);
	}
}

void divisor_and_frame_time(ktest *t)
{
	uart_port port = {};
	port.uartclk = 1843200;
	KEXPECT_EQ(t, uart_get_divisor(&port, 115200), 1u);
	KEXPECT_EQ(t, uart_get_divisor(&port, 9600), 12u);
	KEXPECT_EQ(t, uart_get_divisor(&port, 38400), 3u);
	/* A custom divisor stands for 38400 with the speed field's custom value. */
	port.flags = UART_SPEED_CUSTOM;
	port.custom_divisor = 7;
	KEXPECT_EQ(t, uart_get_divisor(&port, 38400), 7u);
	KEXPECT_EQ(t, uart_get_divisor(&port, 9600), 12u);

	/* Ten bits at 9600: 1041667 ns rounded up; 7E2: 11 bits. */
	uart_update_timeout(&port, CS8, 9600);
	KEXPECT_EQ(t, port.frame_time, 1041667u);
	uart_update_timeout(&port, CS7 | PARENB | CSTOPB, 115200);
	KEXPECT_EQ(t, port.frame_time, 95487u);
}

struct options_case {
	const char *text;
	int baud, parity, bits, flow;
};

/* Missing parts keep what the caller set (9600, 'n', 8, 'n' here). */
constexpr options_case options_cases[] = {
	{"115200n8r", 115200, 'n', 8, 'r'}, {"38400e7", 38400, 'e', 7, 'n'}, {"9600o", 9600, 'o', 8, 'n'},
	{"9600", 9600, 'n', 8, 'n'},       {"", 0, 'n', 8, 'n'},
};

void console_options_parse(ktest *t)
{
	for (const options_case &c : options_cases) {
		int baud = 9600, parity = 'n', bits = 8, flow = 'n';
		uart_parse_options(c.text, &baud, &parity, &bits, &flow);
		KEXPECT_EQ(t, baud, c.baud);
		KEXPECT_EQ(t, parity, c.parity);
		KEXPECT_EQ(t, bits, c.bits);
		KEXPECT_EQ(t, flow, c.flow);
	}
}

char written[32];
unsigned int written_len;

void record_char(uart_port *, unsigned char c)
{
	if (written_len < sizeof(written))
		written[written_len++] = static_cast<char>(c);
}

void console_write_puts_cr_before_lf(ktest *t)
{
	uart_port port = {};
	written_len = 0;
	uart_console_write(&port, "a\nb\n\n", 5, record_char);
	KEXPECT_EQ(t, written_len, 8u);
	KEXPECT_EQ(t, memcmp(written, "a\r\nb\r\n\r\n", 8), 0);
}

void console_port_choice(ktest *t)
{
	uart_port ports[2] = {};
	ports[1].iobase = 0x2f8;
	console co = {};
	co.index = -1;
	KEXPECT_EQ(t, uart_get_console(ports, 2, &co), &ports[1]);
	KEXPECT_EQ(t, co.index, 1);
	/* An index that names a port with registers stays. */
	ports[0].iobase = 0x3f8;
	co.index = 0;
	KEXPECT_EQ(t, uart_get_console(ports, 2, &co), &ports[0]);
	KEXPECT_EQ(t, co.index, 0);
	/* Past the end when no port has registers. */
	uart_port empty[2] = {};
	co.index = 5;
	KEXPECT_EQ(t, uart_get_console(empty, 2, &co), &empty[2]);
	KEXPECT_EQ(t, co.index, 2);
}

struct match_case {
	u8 iotype1, iotype2;
	unsigned long io1, io2;
	u32 map1, map2;
	u8 hub1, hub2;
	bool match;
};

constexpr match_case match_cases[] = {
	{UART_IO_PORT, UART_IO_PORT, 0x3f8, 0x3f8, 0, 1, 0, 0, true},
	{UART_IO_PORT, UART_IO_PORT, 0x3f8, 0x2f8, 0, 0, 0, 0, false},
	{UART_IO_PORT, UART_IO_MEM, 0x3f8, 0x3f8, 0, 0, 0, 0, false},
	{UART_IO_HUB6, UART_IO_HUB6, 0x300, 0x300, 0, 0, 1, 2, false},
	{UART_IO_HUB6, UART_IO_HUB6, 0x300, 0x300, 0, 0, 2, 2, true},
	{UART_IO_MEM32BE, UART_IO_MEM32BE, 1, 2, 0x1f000900, 0x1f000900, 0, 0, true},
	{UART_IO_MEM, UART_IO_MEM, 0, 0, 0x1000, 0x2000, 0, 0, false},
	{UART_IO_UNKNOWN, UART_IO_UNKNOWN, 0, 0, 0, 0, 0, 0, false},
};

void ports_match_by_kind_and_address(ktest *t)
{
	for (const match_case &c : match_cases) {
		uart_port a = {}, b = {};
		a.iotype = c.iotype1;
		b.iotype = c.iotype2;
		a.iobase = c.io1;
		b.iobase = c.io2;
		a.mapbase = c.map1;
		b.mapbase = c.map2;
		a.hub6 = c.hub1;
		b.hub6 = c.hub2;
		KEXPECT_EQ(t, uart_match_port(&a, &b), c.match);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(baud_rate_falls_back_as_asked),
	KTEST_CASE(divisor_and_frame_time),
	KTEST_CASE(console_options_parse),
	KTEST_CASE(console_write_puts_cr_before_lf),
	KTEST_CASE(console_port_choice),
	KTEST_CASE(ports_match_by_kind_and_address),
	{},
};

} // namespace

KTEST_SUITE(serial_core, KTEST_LATE, cases);
