/*
 * The board's second UART (ttyS1, I/O 0x2f8, IRQ 3) driven through the serial
 * core: line settings as the chip holds them, the transmit ring's size, the
 * modem lines at hang-up, a loop-back round trip under interrupts, and the
 * console writer on an open line.
 */
#include <vorix/ktest.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/irqdesc.h>
#include <vorix/jiffies.h>
#include <vorix/kdev_t.h>
#include <vorix/serial_8250.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <vorix/tty_flip.h>
#include <vorix/wait.h>
#include <vorix/sched.h>
#include <uapi/vorix/serial_reg.h>

#include "serial_kopen.h"
#include "../../../../base/tests/sysfs_access.h"

namespace {

constexpr int TTYS1_LINE = 1;

/* ttyS1 opened from inside the kernel, as a driver-side user would. */
struct ttys1 {
	tty_struct *tty = nullptr;
	uart_8250_port *up = nullptr;

	int open()
	{
		tty = serial_kopen(TTYS1_LINE);
		if (!tty)
			return -ENODEV;
		up = serial8250_get_port(TTYS1_LINE);
		return 0;
	}

	void close()
	{
		if (!tty)
			return;
		serial_kclose(tty);
		tty = nullptr;
	}

	int set(tcflag_t cflag, speed_t baud)
	{
		ktermios kt = tty->termios;
		kt.c_cflag = cflag;
		tty_termios_encode_baud_rate(&kt, baud, baud);
		return tty_set_termios(tty, &kt);
	}

	/* The divisor latch and LCR as the chip holds them. */
	void read_line(unsigned int *divisor, unsigned int *lcr)
	{
		uart_port *port = &up->port;
		unsigned long flags;
		spin_lock_irqsave(&port->lock, flags);
		*lcr = serial_port_in(port, UART_LCR);
		serial_port_out(port, UART_LCR, static_cast<int>(*lcr | UART_LCR_DLAB));
		*divisor = serial_port_in(port, UART_DLL) | serial_port_in(port, UART_DLM) << 8;
		serial_port_out(port, UART_LCR, static_cast<int>(*lcr));
		spin_unlock_irqrestore(&port->lock, flags);
	}

	unsigned int mcr() { return serial_port_in(&up->port, UART_MCR); }

	~ttys1() { close(); }
};

#define TTYS1_OPEN(t, s)                                                  \
	do {                                                              \
		int err_ = (s).open();                                    \
		KEXPECT_EQ(t, err_, 0);                                   \
		if (err_)                                                 \
			return;                                           \
	} while (0)

struct line_case {
	const char *what;
	tcflag_t cflag;
	speed_t baud;
	unsigned int divisor;
	unsigned int lcr;
	unsigned int fcr;
};

/* The board's UARTs multiply the clock for the two top rates; LCR bit 4
 * (even parity) is set whenever odd parity is not asked for, also without
 * parity; below 2400 baud the receive trigger drops to one byte. */
constexpr line_case line_cases[] = {
	{"115200 8N1", CS8 | CREAD | CLOCAL, 115200, 0x0001, 0x13, 0x81},
	{"460800 8N1", CS8 | CREAD | CLOCAL, 460800, 0x8001, 0x13, 0x81},
	{"230400 8N1", CS8 | CREAD | CLOCAL, 230400, 0x8002, 0x13, 0x81},
	{"9600 7O2", CS7 | PARENB | PARODD | CSTOPB | CREAD | CLOCAL, 9600, 0x000c, 0x0e, 0x81},
	{"38400 7E1", CS7 | PARENB | CREAD | CLOCAL, 38400, 0x0003, 0x1a, 0x81},
	{"1200 8N1", CS8 | CREAD | CLOCAL, 1200, 0x0060, 0x13, 0x01},
};

void settings_reach_divisor_lcr_and_fcr(ktest *t)
{
	for (const line_case &c : line_cases) {
		ttys1 s;
		TTYS1_OPEN(t, s);
		KEXPECT_EQ(t, s.set(c.cflag, c.baud), 0);
		unsigned int divisor, lcr;
		s.read_line(&divisor, &lcr);
		if (divisor != c.divisor || lcr != c.lcr || s.up->fcr != c.fcr)
			ktest_fail(t, __FILE__, __LINE__, "%s: divisor %#x lcr %#x fcr %#x, want %#x %#x %#x", c.what,
				   divisor, lcr, s.up->fcr, c.divisor, c.lcr, c.fcr);
		/* The rate the line got is the one asked for. */
		KEXPECT_EQ(t, tty_termios_baud_rate(&s.tty->termios), c.baud);
	}
}

void write_of_5000_stores_4095(ktest *t)
{
	ttys1 s;
	TTYS1_OPEN(t, s);
	u8 *buf = static_cast<u8 *>(kzalloc(5000, GFP_KERNEL));
	KEXPECT_NE(t, buf, nullptr);
	if (!buf)
		return;
	memset(buf, 'x', 5000);
	KEXPECT_EQ(t, s.tty->ops->write(s.tty, buf, 5000), 4095);
	kfree(buf);
	/* The ring drains into the UART under interrupts (a loaded host runs
	 * the guest slowly: the bound is generous). */
	unsigned long end = jiffies + 10 * HZ;
	while (s.tty->ops->chars_in_buffer(s.tty) && time_before(jiffies, end))
		schedule_timeout_uninterruptible(1);
	KEXPECT_EQ(t, s.tty->ops->chars_in_buffer(s.tty), 0u);
}

void b0_and_hupcl_drop_dtr_and_rts(ktest *t)
{
	ttys1 s;
	TTYS1_OPEN(t, s);
	KEXPECT_EQ(t, s.set(CS8 | CREAD | CLOCAL | HUPCL, 9600), 0);
	KEXPECT_EQ(t, s.mcr() & (UART_MCR_DTR | UART_MCR_RTS), static_cast<unsigned int>(UART_MCR_DTR | UART_MCR_RTS));
	/* Speed 0 hangs the modem up ... */
	ktermios kt = s.tty->termios;
	kt.c_cflag &= ~CBAUD;
	KEXPECT_EQ(t, tty_set_termios(s.tty, &kt), 0);
	KEXPECT_EQ(t, s.mcr() & (UART_MCR_DTR | UART_MCR_RTS), 0u);
	/* ... a speed again raises both ... */
	KEXPECT_EQ(t, s.set(CS8 | CREAD | CLOCAL | HUPCL, 9600), 0);
	KEXPECT_EQ(t, s.mcr() & (UART_MCR_DTR | UART_MCR_RTS), static_cast<unsigned int>(UART_MCR_DTR | UART_MCR_RTS));
	/* ... and the last close with HUPCL drops them. */
	uart_8250_port *up = s.up;
	s.close();
	KEXPECT_EQ(t, serial_port_in(&up->port, UART_MCR) & (UART_MCR_DTR | UART_MCR_RTS), 0u);
}

/* The receiving side of the loop-back: the flip buffers deliver here
 * instead of to a line discipline. */
struct loop_sink {
	u8 *buf;
	size_t want;
	size_t got;
	bool mismatch;
	wait_queue_head_t wait;
};

constinit loop_sink *the_sink;

size_t loop_receive_buf(tty_port *, const u8 *cp, const u8 *fp, size_t count)
{
	loop_sink *s = the_sink;
	for (size_t i = 0; i < count; i++) {
		if (s->got < s->want && (cp[i] != s->buf[s->got] || (fp && fp[i] != TTY_NORMAL)))
			s->mismatch = true;
		s->got++;
	}
	wake_up(&s->wait);
	return count;
}

void loop_lookahead_buf(tty_port *, const u8 *, const u8 *, size_t) {}
void loop_write_wakeup(tty_port *) { wake_up(&the_sink->wait); }

const tty_port_client_operations loop_client_ops = {
	.receive_buf = loop_receive_buf,
	.lookahead_buf = loop_lookahead_buf,
	.write_wakeup = loop_write_wakeup,
};

void wait_for_room(tty_struct *tty, loop_sink *sink)
{
	wait_event_timeout(sink->wait, tty->ops->write_room(tty) > 0, HZ / 10);
}

void wait_for_all(loop_sink *sink, unsigned long end)
{
	wait_event_timeout(sink->wait, sink->got >= sink->want, time_before(jiffies, end) ? end - jiffies : 1);
}

void loopback_round_trip_is_byte_exact(ktest *t)
{
	constexpr size_t LEN = 64 * 1024;
	ttys1 s;
	TTYS1_OPEN(t, s);
	KEXPECT_EQ(t, s.set(CS8 | CREAD | CLOCAL, 115200), 0);

	loop_sink sink = {};
	sink.buf = static_cast<u8 *>(kmalloc(LEN, GFP_KERNEL));
	KEXPECT_NE(t, sink.buf, nullptr);
	if (!sink.buf)
		return;
	ktest_rng rng{0x8250};
	for (size_t i = 0; i < LEN; i++)
		sink.buf[i] = static_cast<u8>(rng.next());
	sink.want = LEN;
	init_waitqueue_head(&sink.wait);
	the_sink = &sink;

	tty_port *tport = s.tty->port;
	const tty_port_client_operations *saved = tport->client_ops;
	tport->client_ops = &loop_client_ops;
	uart_icount before = s.up->port.icount;
	unsigned int irqs = kstat_irqs_usr(3);

	KEXPECT_EQ(t, s.tty->ops->tiocmset(s.tty, TIOCM_LOOP, 0), 0);
	size_t sent = 0;
	unsigned long end = jiffies + 20 * HZ;
	while (sent < LEN && time_before(jiffies, end)) {
		ssize_t n = s.tty->ops->write(s.tty, sink.buf + sent, LEN - sent);
		if (n > 0)
			sent += static_cast<size_t>(n);
		else
			wait_for_room(s.tty, &sink);
	}
	wait_for_all(&sink, end);
	KEXPECT_EQ(t, s.tty->ops->tiocmset(s.tty, 0, TIOCM_LOOP), 0);

	tport->client_ops = saved;
	the_sink = nullptr;
	KEXPECT_EQ(t, sent, LEN);
	KEXPECT_EQ(t, sink.got, LEN);
	KEXPECT_FALSE(t, sink.mismatch);
	uart_icount after = s.up->port.icount;
	KEXPECT_EQ(t, after.tx - before.tx, static_cast<u32>(LEN));
	KEXPECT_EQ(t, after.rx - before.rx, static_cast<u32>(LEN));
	KEXPECT_EQ(t, after.overrun - before.overrun, 0u);
	/* Interrupts carried it: the handler's walk keeps serving the port
	 * while the loop-back refills it, so one interrupt moves many FIFOs. */
	KEXPECT_GT(t, kstat_irqs_usr(3) - irqs, 0u);
	kfree(sink.buf);
}

void console_writer_leaves_ier_as_found(ktest *t)
{
	ttys1 s;
	TTYS1_OPEN(t, s);
	KEXPECT_EQ(t, s.set(CS8 | CREAD, 115200), 0);
	unsigned int ier = serial_port_in(&s.up->port, UART_IER);
	KEXPECT_NE(t, ier, 0u);
	serial8250_console_write(s.up, "console writer\n", 15);
	KEXPECT_EQ(t, serial_port_in(&s.up->port, UART_IER), ier);
	KEXPECT_EQ(t, static_cast<unsigned int>(s.up->ier), ier);
}

/* The line's terminal device hangs below the board's platform device; its
 * port and controller devices sit on the serial base bus. */
#define TTYS1_DIR "devices/platform/serial8250.0/tty/ttyS1/"

struct attr_case {
	const char *file;
	const char *text;
};

constexpr attr_case attr_cases[] = {
	{"uartclk", "1843200\n"}, {"type", "4\n"},      {"line", "1\n"},
	{"port", "0x2F8\n"},      {"irq", "3\n"},       {"flags", "0x10010040\n"},
	{"xmit_fifo_size", "16\n"}, {"io_type", "0\n"}, {"iomem_base", "0x0\n"},
	{"iomem_reg_shift", "0\n"}, {"custom_divisor", "0\n"}, {"console", "N\n"},
	{"rx_trig_bytes", "8\n"},
};

void line_attributes_read_as_the_port_is(ktest *t)
{
	using namespace sysfs_access;
	page_buf buf;
	char path[96];
	for (const attr_case &c : attr_cases) {
		snprintf(path, sizeof(path), TTYS1_DIR "%s", c.file);
		ssize_t n = sysfs_read(path, buf);
		KEXPECT_GT(t, n, 0);
		if (n > 0 && strcmp(buf.p, c.text))
			ktest_fail(t, __FILE__, __LINE__, "%s reads \"%s\", want \"%s\"", c.file, buf.p, c.text);
	}
	/* ttyS0 is the console line. */
	KEXPECT_GT(t, sysfs_read("devices/platform/serial8250.0/tty/ttyS0/console", buf), 0);
	KEXPECT_STREQ(t, buf.p, "Y\n");
	KEXPECT_TRUE(t, sysfs_exists("bus/serial-base/devices/serial8250.0:0"));
	KEXPECT_TRUE(t, sysfs_exists("bus/serial-base/devices/serial8250.0:0.0"));
	KEXPECT_TRUE(t, sysfs_exists("bus/serial-base/devices/serial8250.0:0.1"));
}

struct trig_case {
	const char *write;
	const char *reads;
	unsigned char fcr;
};

/* The highest of the 16550A's levels (1, 4, 8, 14) not above the number. */
constexpr trig_case trig_cases[] = {
	{"10", "8\n", 0x81}, {"0", "1\n", 0x01}, {"255", "14\n", 0xc1}, {"4", "4\n", 0x41}, {"8", "8\n", 0x81},
};

void receive_trigger_attribute_picks_a_level(ktest *t)
{
	using namespace sysfs_access;
	page_buf buf;
	uart_8250_port *up = serial8250_get_port(TTYS1_LINE);
	for (const trig_case &c : trig_cases) {
		KEXPECT_EQ(t, sysfs_write(TTYS1_DIR "rx_trig_bytes", c.write), static_cast<ssize_t>(strlen(c.write)));
		KEXPECT_GT(t, sysfs_read(TTYS1_DIR "rx_trig_bytes", buf), 0);
		KEXPECT_STREQ(t, buf.p, c.reads);
		KEXPECT_EQ(t, up->fcr, c.fcr);
	}
	KEXPECT_EQ(t, sysfs_write(TTYS1_DIR "rx_trig_bytes", "x"), -EINVAL);
	KEXPECT_EQ(t, up->fcr, 0x81);
}

const ktest_case cases[] = {
	KTEST_CASE(line_attributes_read_as_the_port_is),
	KTEST_CASE(receive_trigger_attribute_picks_a_level),
	KTEST_CASE(settings_reach_divisor_lcr_and_fcr),
	KTEST_CASE(write_of_5000_stores_4095),
	KTEST_CASE(b0_and_hupcl_drop_dtr_and_rts),
	KTEST_CASE(loopback_round_trip_is_byte_exact),
	KTEST_CASE(console_writer_leaves_ier_as_found),
	{},
};

} // namespace

KTEST_SUITE(serial8250, KTEST_LATE, cases);
