/*
 * The serial core: one terminal driver per UART driver, a line per port
 * slot, and the helpers UART drivers share (console writing and options,
 * divisors and character times, port comparison).
 */
#include <vorix/serial_core.h>
#include <vorix/console.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/string.h>

extern "C" void uart_console_write(uart_port *port, const char *s, unsigned int count,
				   void (*putchar)(uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, static_cast<unsigned char>(*s));
	}
}

extern "C" void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;
	*baud = static_cast<int>(simple_strtoul(s, nullptr, 10));
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

extern "C" unsigned int uart_get_divisor(uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UART_SPEED_FIELD) == UART_SPEED_CUSTOM)
		return port->custom_divisor;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

extern "C" bool uart_match_port(const uart_port *port1, const uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return false;
	switch (port1->iotype) {
	case UART_IO_PORT:
		return port1->iobase == port2->iobase;
	case UART_IO_HUB6:
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	case UART_IO_MEM:
	case UART_IO_MEM32:
	case UART_IO_TYPE4:
	case UART_IO_TYPE5:
	case UART_IO_MEM32BE:
	case UART_IO_MEM16:
		return port1->mapbase == port2->mapbase;
	default:
		return false;
	}
}

