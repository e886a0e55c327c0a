/*
 * 8250 costs in instructions, each against the bare register loop that does
 * the same work, on the board's second UART (ttyS1): the console writer,
 * byte by byte and in FIFO bursts, and a loop-back round trip under
 * interrupts.
 */
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/errno.h>
#include <vorix/irqdesc.h>
#include <vorix/jiffies.h>
#include <vorix/kdev_t.h>
#include <vorix/serial_8250.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <vorix/tty_flip.h>
#include <vorix/tty_ldisc.h>
#include <vorix/wait.h>
#include <uapi/vorix/serial_reg.h>

#include "serial_kopen.h"

namespace {

constexpr int LINE = 1;
/* A console line of the usual length: a time stamp and some text. */
constexpr char text73[] = "[   12.345678] serial8250.0: ttyS1 at I/O 0x2f8 (irq = 3) is a 16550A !!\n";
static_assert(sizeof(text73) - 1 == 73);

/* The least a driver can do: wait for room, write the byte. */
void polled_write(uart_port *port, const char *s, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		while (!(serial_port_in(port, UART_LSR) & UART_LSR_THRE))
			;
		serial_port_out(port, UART_TX, static_cast<u8>(s[i]));
	}
}

tty_struct *open_line() { return serial_kopen(LINE); }
void close_line(tty_struct *tty) { serial_kclose(tty); }

void console_writer_vs_polled_loop(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	uart_8250_port *up = serial8250_get_port(LINE);
	uart_port *port = &up->port;

	u32 limit = kbench_measure([&] { polled_write(port, text73, 73); }, 64);
	/* The line is closed: one byte at a time, each waited for. */
	u32 bytes = kbench_measure([&] { serial8250_console_write(up, text73, 73); }, 64);
	kbench_report_ratio("8250 console writer, bytes (73-byte line)", bytes, limit);
	KEXPECT_LE(t, bytes, limit * 5 / 2);

	tty_struct *tty = open_line();
	KEXPECT_NE(t, tty, nullptr);
	if (!tty)
		return;
	/* An open line has its FIFO on: bursts of sixteen. */
	u32 fifo = kbench_measure([&] { serial8250_console_write(up, text73, 73); }, 64);
	close_line(tty);
	kbench_report_ratio("8250 console writer, FIFO (73-byte line)", fifo, limit);
	KEXPECT_LE(t, fifo, limit * 3 / 2);
}

/* Loop-back, bare: send a byte, wait for it to come back, take it. */
void polled_round_trip(uart_port *port, const u8 *s, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		while (!(serial_port_in(port, UART_LSR) & UART_LSR_THRE))
			;
		serial_port_out(port, UART_TX, s[i]);
		while (!(serial_port_in(port, UART_LSR) & UART_LSR_DR))
			;
		(void)serial_port_in(port, UART_RX);
	}
}

struct sink {
	size_t got;
	wait_queue_head_t wait;
};
constinit sink *the_sink;

size_t sink_receive(tty_port *, const u8 *, const u8 *, size_t count)
{
	the_sink->got += count;
	wake_up(&the_sink->wait);
	return count;
}
void sink_lookahead(tty_port *, const u8 *, const u8 *, size_t) {}
void sink_wakeup(tty_port *) { wake_up(&the_sink->wait); }

const tty_port_client_operations sink_ops = {
	.receive_buf = sink_receive,
	.lookahead_buf = sink_lookahead,
	.write_wakeup = sink_wakeup,
};

void wait_room(tty_struct *tty) { wait_event_timeout(the_sink->wait, tty->ops->write_room(tty) > 0, HZ); }
void wait_got(size_t want) { wait_event_timeout(the_sink->wait, the_sink->got >= want, 5 * HZ); }

/* Writes n bytes into the line and waits until they came back. */
void round_trip(tty_struct *tty, const u8 *buf, size_t n)
{
	size_t start = the_sink->got, sent = 0;
	while (sent < n) {
		ssize_t w = tty->ops->write(tty, buf + sent, n - sent);
		if (w > 0)
			sent += static_cast<size_t>(w);
		else
			wait_room(tty);
	}
	wait_got(start + n);
}

void loopback_round_trip_vs_polled(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr unsigned int N = 4096;
	uart_8250_port *up = serial8250_get_port(LINE);
	uart_port *port = &up->port;
	u8 *buf = static_cast<u8 *>(kmalloc(N, GFP_KERNEL));
	KEXPECT_NE(t, buf, nullptr);
	if (!buf)
		return;
	for (unsigned int i = 0; i < N; i++)
		buf[i] = static_cast<u8>(i * 7);

	tty_struct *tty = open_line();
	KEXPECT_NE(t, tty, nullptr);
	if (!tty) {
		kfree(buf);
		return;
	}
	ktermios kt = tty->termios;
	kt.c_cflag = CS8 | CREAD | CLOCAL;
	tty_termios_encode_baud_rate(&kt, 115200, 115200);
	KEXPECT_EQ(t, tty_set_termios(tty, &kt), 0);

	sink s = {};
	init_waitqueue_head(&s.wait);
	the_sink = &s;
	tty_port *tport = tty->port;
	const tty_port_client_operations *saved = tport->client_ops;
	tport->client_ops = &sink_ops;
	KEXPECT_EQ(t, tty->ops->tiocmset(tty, TIOCM_LOOP, 0), 0);

	/* The bare loop runs with the UART's interrupts off. */
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	unsigned int ier = serial_port_in(port, UART_IER);
	serial_port_out(port, UART_IER, 0);
	spin_unlock_irqrestore(&port->lock, flags);
	u32 limit = kbench_measure([&] { polled_round_trip(port, buf, 64); }, 16) / 64;
	spin_lock_irqsave(&port->lock, flags);
	serial_port_out(port, UART_IER, static_cast<int>(ier));
	spin_unlock_irqrestore(&port->lock, flags);

	unsigned int irqs = kstat_irqs_usr(3);
	u32 op = kbench_measure_sleepable([&] { round_trip(tty, buf, N); }, 4) / N;
	irqs = kstat_irqs_usr(3) - irqs;

	KEXPECT_EQ(t, tty->ops->tiocmset(tty, 0, TIOCM_LOOP), 0);
	tport->client_ops = saved;
	the_sink = nullptr;
	close_line(tty);
	kfree(buf);

	kbench_report_ratio("8250 loop-back round trip per byte", op, limit);
	printk("# bench 8250 loop-back: %u IRQ 3 interrupts for %u bytes\n", irqs, 5 * N);
	KEXPECT_LE(t, op, limit * 4);
}

/* 64 KiB of 64-byte lines through N_TTY's output processing (ONLCR), the
 * transmit ring and the transmit interrupts, against writing the same
 * bytes (CR LF line ends included) by polling. */
void onlcr_lines_vs_polled(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr size_t LEN = 64 * 1024, LINE_LEN = 64;
	uart_8250_port *up = serial8250_get_port(LINE);
	uart_port *port = &up->port;
	u8 *text = static_cast<u8 *>(kmalloc(LEN, GFP_KERNEL));
	char *wire = static_cast<char *>(kmalloc(LEN + LEN / LINE_LEN, GFP_KERNEL));
	KEXPECT_TRUE(t, text && wire);
	if (!text || !wire) {
		kfree(text);
		kfree(wire);
		return;
	}
	size_t w = 0;
	for (size_t i = 0; i < LEN; i++) {
		text[i] = (i % LINE_LEN == LINE_LEN - 1) ? '\n' : static_cast<u8>('a' + i % 26);
		if (text[i] == '\n')
			wire[w++] = '\r';
		wire[w++] = static_cast<char>(text[i]);
	}

	tty_struct *tty = open_line();
	KEXPECT_NE(t, tty, nullptr);
	if (!tty) {
		kfree(text);
		kfree(wire);
		return;
	}
	ktermios kt = tty->termios;
	kt.c_cflag = CS8 | CREAD | CLOCAL;
	kt.c_oflag = OPOST | ONLCR;
	tty_termios_encode_baud_rate(&kt, 115200, 115200);
	KEXPECT_EQ(t, tty_set_termios(tty, &kt), 0);

	u32 limit = kbench_measure([&] { polled_write(port, wire, static_cast<unsigned int>(w)); }, 1);
	unsigned int irqs = kstat_irqs_usr(3);
	u32 op = kbench_measure_sleepable(
		[&] {
			KEXPECT_EQ(t, serial_ld_write(tty, text, LEN), static_cast<ssize_t>(LEN));
			tty_wait_until_sent(tty, HZ);
		},
		2);
	irqs = kstat_irqs_usr(3) - irqs;

	/* The same lines without output processing: what the serial core and
	 * the driver cost on their own. */
	kt.c_oflag = 0;
	KEXPECT_EQ(t, tty_set_termios(tty, &kt), 0);
	u32 raw = kbench_measure_sleepable(
		[&] {
			KEXPECT_EQ(t, serial_ld_write(tty, text, LEN), static_cast<ssize_t>(LEN));
			tty_wait_until_sent(tty, HZ);
		},
		2);
	close_line(tty);
	kfree(text);
	kfree(wire);

	kbench_report_ratio("8250 ONLCR write per byte (64 KiB of 64-byte lines)", op / LEN, limit / LEN);
	kbench_report_ratio("8250 raw write per byte (64 KiB of 64-byte lines)", raw / LEN, limit / LEN);
	/* Three writes ran (a warm-up and two measured), 195 KiB on the wire;
	 * the UART takes sixteen bytes per transmit interrupt. */
	printk("# bench 8250 transmit interrupts per KiB: %u.%02u (%u for %u KiB)\n", irqs / 195,
	       irqs * 100 / 195 % 100, irqs, 195u);
	/* Line editing's output processing (N_TTY) is most of the ONLCR
	 * figure; the serial path is held to the bound. */
	KEXPECT_LE(t, raw, limit * 3);
}

const ktest_case cases[] = {
	KTEST_CASE(console_writer_vs_polled_loop),
	KTEST_CASE(loopback_round_trip_vs_polled),
	KTEST_CASE(onlcr_lines_vs_polled),
	{},
};

} // namespace

KTEST_SUITE(serial8250_bench, KTEST_LATE, cases);
