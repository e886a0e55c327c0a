/*
 * The 8250 early console: register-level set-up of a 16550-compatible UART
 * and a polling writer and reader, usable before any driver exists.
 */
#include <vorix/init.h>
#include <vorix/serial_core.h>
#include <vorix/console.h>
#include <vorix/delay.h>
#include <asm/delay.h>
#include <vorix/errno.h>
#include <uapi/vorix/serial_reg.h>

#include "../earlycon.h"

namespace {

/* Reads of LSR a character may take to leave, 1 µs apart: about 10 ms, as
 * the regular console writer allows. */
constexpr unsigned int EARLY_XMIT_READS = 10000;

/* Set once a character did not leave in time: the register window holds no
 * working UART (a wrong address or register shift), so the console stops
 * writing instead of stalling every line. */
constinit bool early_uart_stuck;

} // namespace

extern "C" unsigned int serial8250_early_in(uart_port *port, int offset)
{
	unsigned int off = static_cast<unsigned int>(offset) << port->regshift;
	switch (port->iotype) {
	case UART_IO_PORT:
		return inb(port->iobase + off);
	case UART_IO_MEM:
		return readb(port->membase + off);
	case UART_IO_MEM16:
		return readw(port->membase + off);
	case UART_IO_MEM32:
		return readl(port->membase + off);
	case UART_IO_MEM32BE: {
		iobarrier();
		u32 v = __raw_readl(port->membase + off);
		iobarrier();
		return v;
	}
	default:
		return 0;
	}
}

extern "C" void serial8250_early_out(uart_port *port, int offset, int value)
{
	unsigned int off = static_cast<unsigned int>(offset) << port->regshift;
	switch (port->iotype) {
	case UART_IO_PORT:
		outb(static_cast<u8>(value), port->iobase + off);
		break;
	case UART_IO_MEM:
		writeb(static_cast<u8>(value), port->membase + off);
		break;
	case UART_IO_MEM16:
		writew(static_cast<u16>(value), port->membase + off);
		break;
	case UART_IO_MEM32:
		writel(static_cast<u32>(value), port->membase + off);
		break;
	case UART_IO_MEM32BE:
		iobarrier();
		__raw_writel(static_cast<u32>(value), port->membase + off);
		break;
	default:
		break;
	}
}

extern "C" void serial_putc(uart_port *port, unsigned char c)
{
	if (early_uart_stuck)
		return;
	serial8250_early_out(port, UART_TX, c);
	for (unsigned int i = 0; i < EARLY_XMIT_READS; i++) {
		if ((serial8250_early_in(port, UART_LSR) & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY)
			return;
		udelay(1);
	}
	early_uart_stuck = true;
}

extern "C" bool early_serial8250_stuck(void)
{
	return early_uart_stuck;
}

extern "C" void early_serial8250_write(console *con, const char *s, unsigned n)
{
	auto *device = static_cast<earlycon_device *>(con->data);
	uart_console_write(&device->port, s, n, serial_putc);
}

extern "C" int early_serial8250_read(console *con, char *s, unsigned n)
{
	auto *device = static_cast<earlycon_device *>(con->data);
	unsigned int got = 0;
	while (got < n && (serial8250_early_in(&device->port, UART_LSR) & UART_LSR_DR))
		s[got++] = static_cast<char>(serial8250_early_in(&device->port, UART_RX));
	return static_cast<int>(got);
}

extern "C" unsigned int early_serial8250_divisor(unsigned int uartclk, unsigned int baud)
{
	/* A rate above the clock's reach rounds to divisor 0, which stops the
	 * UART: clamp to what the latch can hold. */
	unsigned int divisor = (uartclk + 8 * baud) / (16 * baud);
	return clamp(divisor, 1u, 0xffffu);
}

extern "C" int early_serial8250_setup(earlycon_device *device, const char *)
{
	uart_port *port = &device->port;
	if (!port->membase && !port->iobase)
		return -ENODEV;
	if (device->baud) {
		serial8250_early_out(port, UART_LCR, UART_LCR_WLEN8);
		serial8250_early_out(port, UART_IER, serial8250_early_in(port, UART_IER) & UART_IER_UUE);
		serial8250_early_out(port, UART_FCR, 0);
		serial8250_early_out(port, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
		if (port->uartclk) {
			unsigned int divisor = early_serial8250_divisor(port->uartclk, device->baud);
			unsigned int c = serial8250_early_in(port, UART_LCR);
			serial8250_early_out(port, UART_LCR, c | UART_LCR_DLAB);
			serial8250_early_out(port, UART_DLL, divisor & 0xff);
			serial8250_early_out(port, UART_DLM, (divisor >> 8) & 0xff);
			serial8250_early_out(port, UART_LCR, c & ~UART_LCR_DLAB);
		}
	} else {
		serial8250_early_out(port, UART_IER, serial8250_early_in(port, UART_IER) & UART_IER_UUE);
	}
	device->con->write = early_serial8250_write;
	device->con->read = early_serial8250_read;
	return 0;
}
