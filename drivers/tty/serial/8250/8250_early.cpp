/*
 * Early console on a 16550-compatible UART: the kernel log reaches the
 * serial port by polling its registers, before any driver exists.
 */
#include <vorix/init.h>
#include <vorix/serial_core.h>
#include <vorix/console.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>

namespace {

constexpr unsigned UART_RX = 0, UART_TX = 0, UART_DLL = 0, UART_IER = 1, UART_DLM = 1,
		   UART_FCR = 2, UART_LCR = 3, UART_MCR = 4, UART_LSR = 5;
constexpr u8 UART_LCR_DLAB = 0x80, UART_LSR_DR = 0x01, BOTH_EMPTY = 0x60;

constinit console early_con = {
	.name = "uart",
	.write = nullptr,
	.read = nullptr,
	.flags = CON_PRINTBUFFER | CON_BOOT,
	.index = 0,
	.data = nullptr,
};

constinit earlycon_device early_console_dev = {
	.con = &early_con,
	.port = {},
	.options = {},
	.baud = 0,
};

constinit bool early_con_registered = false;

int early_serial8250_setup(earlycon_device *device, const char *options);

constexpr earlycon_id earlycon_table[] = {
	{"uart", 0, "snps,dw-apb-uart", early_serial8250_setup},
	{"uart", 0, "nvidia,tegra20-uart", early_serial8250_setup},
	{"ns16550a", 0, "ns16550a", early_serial8250_setup},
	{"ns16550", 0, "ns16550", early_serial8250_setup},
	{"uart", 0, "", early_serial8250_setup},
	{"uart8250", 0, "", early_serial8250_setup},
};

} // namespace

extern "C" unsigned int serial8250_early_in(uart_port *port, int offset)
{
	unsigned off = static_cast<unsigned>(offset) << port->regshift;
	switch (port->iotype) {
	case UPIO_PORT:
		return inb(port->iobase + off);
	case UPIO_MEM:
		return readb(port->membase + off);
	case UPIO_MEM16:
		return readw(port->membase + off);
	case UPIO_MEM32:
		return readl(port->membase + off);
	case UPIO_MEM32BE: {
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
	unsigned off = static_cast<unsigned>(offset) << port->regshift;
	switch (port->iotype) {
	case UPIO_PORT:
		outb(static_cast<u8>(value), port->iobase + off);
		break;
	case UPIO_MEM:
		writeb(static_cast<u8>(value), port->membase + off);
		break;
	case UPIO_MEM16:
		writew(static_cast<u16>(value), port->membase + off);
		break;
	case UPIO_MEM32:
		writel(static_cast<u32>(value), port->membase + off);
		break;
	case UPIO_MEM32BE:
		iobarrier();
		__raw_writel(static_cast<u32>(value), port->membase + off);
		break;
	default:
		break;
	}
}

extern "C" void serial_putc(uart_port *port, unsigned char c)
{
	serial8250_early_out(port, UART_TX, c);
	while ((serial8250_early_in(port, UART_LSR) & BOTH_EMPTY) != BOTH_EMPTY)
		;
}

extern "C" void early_serial8250_write(console *con, const char *s, unsigned n)
{
	auto *device = static_cast<earlycon_device *>(con->data);
	/* A terminal needs a carriage return before each line feed. */
	for (unsigned i = 0; i < n; i++) {
		if (s[i] == '\n')
			serial_putc(&device->port, '\r');
		serial_putc(&device->port, static_cast<unsigned char>(s[i]));
	}
}

extern "C" int early_serial8250_read(console *con, char *s, unsigned n)
{
	auto *device = static_cast<earlycon_device *>(con->data);
	unsigned got = 0;
	while (got < n && (serial8250_early_in(&device->port, UART_LSR) & UART_LSR_DR))
		s[got++] = static_cast<char>(serial8250_early_in(&device->port, UART_RX));
	return static_cast<int>(got);
}

namespace {

int early_serial8250_setup(earlycon_device *device, const char *)
{
	uart_port *port = &device->port;
	if (!port->membase && !port->iobase)
		return -ENODEV;
	if (device->baud) {
		serial8250_early_out(port, UART_LCR, 0x03);
		serial8250_early_out(port, UART_IER, serial8250_early_in(port, UART_IER) & 0x40);
		serial8250_early_out(port, UART_FCR, 0);
		serial8250_early_out(port, UART_MCR, 0x03);
		if (port->uartclk) {
			unsigned divisor = (port->uartclk + 8 * device->baud) / (16 * device->baud);
			unsigned c = serial8250_early_in(port, UART_LCR);
			serial8250_early_out(port, UART_LCR, c | UART_LCR_DLAB);
			serial8250_early_out(port, UART_DLL, divisor & 0xff);
			serial8250_early_out(port, UART_DLM, (divisor >> 8) & 0xff);
			serial8250_early_out(port, UART_LCR, c & ~UART_LCR_DLAB);
		}
	} else {
		serial8250_early_out(port, UART_IER, serial8250_early_in(port, UART_IER) & 0x40);
	}
	device->con->write = early_serial8250_write;
	device->con->read = early_serial8250_read;
	return 0;
}

bool starts_with(const char *s, const char *prefix, size_t n)
{
	return !strncmp(s, prefix, n);
}

void earlycon_print_info(earlycon_device *device)
{
	console *con = device->con;
	uart_port *port = &device->port;
	if (port->iotype == UPIO_MEM || port->iotype == UPIO_MEM16 || port->iotype == UPIO_MEM32 ||
	    port->iotype == UPIO_MEM32BE) {
		const char *width = port->iotype == UPIO_MEM16 ? "16" :
				    port->iotype == UPIO_MEM32 ? "32" :
				    port->iotype == UPIO_MEM32BE ? "32be" : "";
		pr_info("earlycon: %s%d at MMIO%s 0x%08x (options '%s')\n", con->name, con->index,
			width, port->mapbase, device->options);
	} else {
		pr_info("earlycon: %s%d at I/O port 0x%lx (options '%s')\n", con->name, con->index,
			port->iobase, device->options);
	}
}

int parse_options(earlycon_device *device, char *options)
{
	uart_port *port = &device->port;
	phys_addr_t addr;
	unsigned char iotype;

	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -EINVAL;
	port->iotype = iotype;
	switch (iotype) {
	case UPIO_MEM:
		port->mapbase = addr;
		break;
	case UPIO_MEM16:
		port->regshift = 1;
		port->mapbase = addr;
		break;
	case UPIO_MEM32:
	case UPIO_MEM32BE:
		port->regshift = 2;
		port->mapbase = addr;
		break;
	case UPIO_PORT:
		port->iobase = addr;
		break;
	default:
		return -EINVAL;
	}
	if (options) {
		char *end;
		device->baud = simple_strtoul(options, &end, 0);
		if (*end == ',') {
			char *clk_end;
			unsigned long clk = simple_strtoul(end + 1, &clk_end, 0);
			if (clk_end == end + 1 || (*clk_end && *clk_end != ' '))
				pr_warn("earlycon: [%s] unsupported earlycon uart clkrate option\n", options);
			else
				port->uartclk = clk;
		}
		size_t len = 0;
		while (options[len] && options[len] != ' ')
			len++;
		if (len >= sizeof(device->options))
			len = sizeof(device->options) - 1;
		memcpy(device->options, options, len);
		device->options[len] = 0;
	}
	return 0;
}

int register_earlycon(char *buf, const earlycon_id *match)
{
	earlycon_device *device = &early_console_dev;
	uart_port *port = &device->port;

	if (buf && !parse_options(device, buf))
		buf = nullptr;
	if (!port->uartclk)
		port->uartclk = 1843200;
	if (port->mapbase) {
		port->membase = static_cast<u8 __iomem *>(ioremap(port->mapbase, 64));
		if (!port->membase)
			pr_err("earlycon: %s: Couldn't map 0x%08x\n", "earlycon_map", port->mapbase);
	}

	/* Trailing digits of the row name become the console index. */
	size_t len = strlen(match->name);
	size_t digits = len;
	while (digits && match->name[digits - 1] >= '0' && match->name[digits - 1] <= '9')
		digits--;
	console *con = device->con;
	memcpy(con->name, match->name, digits);
	con->name[digits] = 0;
	con->index = digits < len ? static_cast<short>(simple_strtoul(match->name + digits, nullptr, 10)) : 0;
	con->data = device;

	int err = match->setup(device, buf);
	earlycon_print_info(device);
	if (err < 0)
		return err;
	if (!con->write)
		return -ENODEV;
	register_console(con);
	early_con_registered = true;
	return 0;
}

} // namespace

extern "C" int uart_parse_earlycon(char *p, unsigned char *iotype, phys_addr_t *addr, char **options)
{
	struct prefix {
		const char *text;
		unsigned char type;
	};
	static constexpr prefix prefixes[] = {
		{"mmio,", UPIO_MEM},       {"mmio16,", UPIO_MEM16},  {"mmio32,", UPIO_MEM32},
		{"mmio32be,", UPIO_MEM32BE}, {"mmio32native,", UPIO_MEM32BE}, {"io,", UPIO_PORT},
	};
	bool found = false;
	for (const prefix &pf : prefixes) {
		size_t n = strlen(pf.text);
		if (!strncmp(p, pf.text, n)) {
			*iotype = pf.type;
			p += n;
			found = true;
			break;
		}
	}
	if (!found) {
		if (strncmp(p, "0x", 2))
			return -EINVAL;
		*iotype = UPIO_MEM;
	}
	*addr = static_cast<phys_addr_t>(simple_strtoull(p, nullptr, 0));
	p = strchr(p, ',');
	*options = p ? p + 1 : nullptr;
	return 0;
}

extern "C" int setup_earlycon(char *buf)
{
	if (!buf || !buf[0])
		return -EINVAL;
	if (early_con_registered)
		return -EALREADY;

	for (int pass = 0; pass < 2; pass++) {
		for (const earlycon_id &row : earlycon_table) {
			if (pass == 0 && row.compatible[0])
				continue;
			size_t len = strlen(row.name);
			if (!starts_with(buf, row.name, len))
				continue;
			if (buf[len]) {
				if (buf[len] != ',')
					continue;
				return register_earlycon(buf + len + 1, &row);
			}
			return register_earlycon(nullptr, &row);
		}
	}
	return -ENOENT;
}

/*
 * "earlycon=<name>,<options>", and every "console=" word of the early pass.
 * A value that names no early console is no error: "console=ttyS0,..." and
 * an empty "console=" (the null console) pass through here too, and a
 * console already started by the board is kept.
 */
extern "C" int __init param_setup_earlycon(char *buf)
{
	/* CALL SITE: a bare "earlycon" starts the console named by the device tree's
	 * /chosen stdout-path (early_init_dt_scan_chosen_stdout), once that exists. */
	if (!buf || !buf[0])
		return 0;
	int err = setup_earlycon(buf);
	if (err == -ENOENT || err == -EALREADY)
		return 0;
	return err;
}
early_param("earlycon", param_setup_earlycon);
