/* The "earlycon=" text: which row it selects and what it puts into the
 * device and its console, checked without touching any UART. */
#include <vorix/ktest.h>
#include <vorix/console.h>
#include <vorix/errno.h>
#include <vorix/serial_core.h>
#include <vorix/string.h>

#include "../earlycon.h"

namespace {

struct parse_case {
	const char *text;
	int err;
	const char *row_name;     /* the matched row */
	const char *row_compat;
	const char *con_name;
	short con_index;
	u8 iotype;
	u8 regshift;
	unsigned long iobase;
	u32 mapbase;
	unsigned int baud;
	unsigned int uartclk;
	const char *options;      /* the option text kept for the announcement */
	bool setup_gets_options;  /* the text went unparsed to the set-up function */
};

constexpr parse_case parse_cases[] = {
	/* Port I/O without a speed: the UART's rate is left alone. */
	{"uart,io,0x3f8", 0, "uart", "", "uart", 0, UART_IO_PORT, 0, 0x3f8, 0, 0, 1843200, "", false},
	/* The board's own: "uart8250" is row 6, console uart index 8250. */
	{"uart8250,io,0x3f8,38400n8", 0, "uart8250", "", "uart", 8250, UART_IO_PORT, 0, 0x3f8, 0, 38400,
	 1843200, "38400n8", false},
	{"uart8250,mmio32be,0x1f000900,115200", 0, "uart8250", "", "uart", 8250, UART_IO_MEM32BE, 2, 0, 0x1f000900,
	 115200, 1843200, "115200", false},
	{"uart8250,mmio32,0x1f000900", 0, "uart8250", "", "uart", 8250, UART_IO_MEM32, 2, 0, 0x1f000900, 0,
	 1843200, "", false},
	{"uart8250,mmio16,0x1000", 0, "uart8250", "", "uart", 8250, UART_IO_MEM16, 1, 0, 0x1000, 0, 1843200, "",
	 false},
	{"uart8250,mmio32native,0x1f000900", 0, "uart8250", "", "uart", 8250, UART_IO_MEM32BE, 2, 0, 0x1f000900,
	 0, 1843200, "", false},
	/* No access word: "0x" begins the address of an 8-bit memory UART. */
	{"ns16550a,0x1f000900", 0, "ns16550a", "ns16550a", "ns16550a", 0, UART_IO_MEM, 0, 0, 0x1f000900, 0,
	 1843200, "", false},
	{"ns16550,0x1f000900", 0, "ns16550", "ns16550", "ns", 16550, UART_IO_MEM, 0, 0, 0x1f000900, 0, 1843200,
	 "", false},
	/* A clock after the speed; an unreadable one keeps the default. */
	{"uart8250,io,0x2f8,115200,3686400", 0, "uart8250", "", "uart", 8250, UART_IO_PORT, 0, 0x2f8, 0, 115200,
	 3686400, "115200,3686400", false},
	{"uart8250,io,0x3f8,115200,abc", 0, "uart8250", "", "uart", 8250, UART_IO_PORT, 0, 0x3f8, 0, 115200,
	 1843200, "115200,abc", false},
	/* The option text ends at the first space. */
	{"uart8250,io,0x3f8,9600n8 x", 0, "uart8250", "", "uart", 8250, UART_IO_PORT, 0, 0x3f8, 0, 9600, 1843200,
	 "9600n8", false},
	/* An unknown access word goes to the set-up function untouched. */
	{"uart8250,bogus,0x3f8", 0, "uart8250", "", "uart", 8250, UART_IO_PORT, 0, 0, 0, 0, 1843200, "", true},
	{"uart", 0, "uart", "", "uart", 0, UART_IO_PORT, 0, 0, 0, 0, 1843200, "", false},
	/* "uart8" is no row: after row 5's name comes '8', not ',' or the end. */
	{.text = "uart8,io,0x3f8", .err = -ENOENT},
	{.text = "foo", .err = -ENOENT},
	{.text = "", .err = -EINVAL},
};

void earlycon_strings_parse_into_device_and_console(ktest *t)
{
	for (const parse_case &c : parse_cases) {
		console con = {};
		earlycon_device dev = {};
		dev.con = &con;
		char buf[64];
		strscpy(buf, c.text, sizeof(buf));
		const earlycon_id *match = nullptr;
		char *setup_options = nullptr;

		int err = earlycon_parse(buf, &dev, &match, &setup_options);
		KEXPECT_EQ(t, err, c.err);
		if (err) {
			KEXPECT_EQ(t, con.name[0], '\0');
			continue;
		}
		KEXPECT_STREQ(t, match->name, c.row_name);
		KEXPECT_STREQ(t, match->compatible, c.row_compat);
		KEXPECT_STREQ(t, con.name, c.con_name);
		KEXPECT_EQ(t, con.index, c.con_index);
		KEXPECT_EQ(t, dev.port.iotype, c.iotype);
		KEXPECT_EQ(t, dev.port.regshift, c.regshift);
		KEXPECT_EQ(t, dev.port.iobase, c.iobase);
		KEXPECT_EQ(t, dev.port.mapbase, c.mapbase);
		KEXPECT_EQ(t, dev.baud, c.baud);
		KEXPECT_EQ(t, dev.port.uartclk, c.uartclk);
		KEXPECT_STREQ(t, dev.options, c.options);
		KEXPECT_EQ(t, setup_options != nullptr, c.setup_gets_options);
	}
}

void earlycon_bad_clock_is_reported(ktest *t)
{
	console con = {};
	earlycon_device dev = {};
	dev.con = &con;
	char buf[] = "uart8250,io,0x3f8,115200,abc";
	const earlycon_id *match;
	char *setup_options;

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, earlycon_parse(buf, &dev, &match, &setup_options), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "earlycon: [115200,abc] unsupported earlycon uart clkrate option"), 1);
}

struct divisor_case {
	unsigned int uartclk, baud, divisor;
};

/* Rounded to the nearest divisor, never 0 (which stops a UART) and never
 * beyond the 16-bit latch. */
constexpr divisor_case divisor_cases[] = {
	{1843200, 115200, 1}, {1843200, 38400, 3}, {1843200, 9600, 12}, {1843200, 460800, 1},
	{1843200, 230400, 1}, {1843200, 1000000, 1}, {3686400, 115200, 2}, {1843200, 1, 0xffff},
};

void early_divisor_is_never_zero(ktest *t)
{
	for (const divisor_case &c : divisor_cases)
		KEXPECT_EQ(t, early_serial8250_divisor(c.uartclk, c.baud), c.divisor);
}

const ktest_case cases[] = {
	KTEST_CASE(earlycon_strings_parse_into_device_and_console),
	KTEST_CASE(earlycon_bad_clock_is_reported),
	KTEST_CASE(early_divisor_is_never_zero),
	{},
};

} // namespace

KTEST_SUITE(earlycon, KTEST_LATE, cases);
