/*
 * Early consoles: a boot console that prints the kernel log by polling a
 * UART's registers before any driver exists, chosen by "earlycon=" or by the
 * board's start-up code.
 */
#include <vorix/init.h>
#include <vorix/serial_core.h>
#include <vorix/console.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>

#include "earlycon.h"

namespace {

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

} // namespace

extern "C" constinit const earlycon_id earlycon_table[] = {
	{"uart", 0, "snps,dw-apb-uart", early_serial8250_setup},
	{"uart", 0, "nvidia,tegra20-uart", early_serial8250_setup},
	{"ns16550a", 0, "ns16550a", early_serial8250_setup},
	{"ns16550", 0, "ns16550", early_serial8250_setup},
	{"uart", 0, "", early_serial8250_setup},
	{"uart8250", 0, "", early_serial8250_setup},
};
extern "C" constinit const unsigned int earlycon_table_size = ARRAY_SIZE(earlycon_table);

namespace {

bool early_con_registered()
{
	console_list_lock();
	bool listed = !list_empty(&early_con.node) && early_con.node.next;
	console_list_unlock();
	return listed;
}

void earlycon_print_info(earlycon_device *device)
{
	console *con = device->con;
	uart_port *port = &device->port;
	switch (port->iotype) {
	case UART_IO_MEM:
	case UART_IO_MEM16:
	case UART_IO_MEM32:
	case UART_IO_MEM32BE: {
		const char *width = port->iotype == UART_IO_MEM16 ? "16" :
				    port->iotype == UART_IO_MEM32 ? "32" :
				    port->iotype == UART_IO_MEM32BE ? "32be" : "";
		phys_addr_t base = port->mapbase;
		pr_info("earlycon: %s%d at MMIO%s %pa (options '%s')\n", con->name, con->index, width, &base,
			device->options);
		break;
	}
	default:
		pr_info("earlycon: %s%d at I/O port 0x%lx (options '%s')\n", con->name, con->index, port->iobase,
			device->options);
		break;
	}
}

/* <access>,<address>[,<baud>[,<clock>]...] into the port; 0 when understood. */
int parse_options(earlycon_device *device, char *options)
{
	uart_port *port = &device->port;
	u64 addr;
	unsigned char iotype;

	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -EINVAL;
	port->iotype = iotype;
	switch (iotype) {
	case UART_IO_MEM:
		port->mapbase = static_cast<u32>(addr);
		break;
	case UART_IO_MEM16:
		port->regshift = 1;
		port->mapbase = static_cast<u32>(addr);
		break;
	case UART_IO_MEM32:
	case UART_IO_MEM32BE:
		port->regshift = 2;
		port->mapbase = static_cast<u32>(addr);
		break;
	case UART_IO_PORT:
		port->iobase = static_cast<unsigned long>(addr);
		break;
	default:
		return -EINVAL;
	}
	if (options) {
		char *end;
		device->baud = static_cast<unsigned int>(simple_strtoul(options, &end, 0));
		if (*end == ',') {
			unsigned int clk;
			char *clk_text = end + 1;
			char *clk_end = clk_text;
			while (*clk_end && *clk_end != ',' && *clk_end != ' ')
				clk_end++;
			char saved = *clk_end;
			*clk_end = 0;
			int err = kstrtouint(clk_text, 0, &clk);
			*clk_end = saved;
			if (err)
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

/* The console's name and index from the row's name: trailing digits are
 * the index ("uart8250" is uart, index 8250). */
void earlycon_name(console *con, const earlycon_id *match)
{
	size_t len = strlen(match->name);
	size_t digits = len;
	while (digits && match->name[digits - 1] >= '0' && match->name[digits - 1] <= '9')
		digits--;
	memcpy(con->name, match->name, digits);
	con->name[digits] = 0;
	con->index = digits < len ? static_cast<short>(simple_strtoul(match->name + digits, nullptr, 10)) : 0;
}

int register_earlycon(earlycon_device *device, const earlycon_id *match, char *options)
{
	uart_port *port = &device->port;
	console *con = device->con;

	spin_lock_init(&port->lock);
	if (port->mapbase) {
		port->membase = static_cast<unsigned char __iomem *>(ioremap(port->mapbase, 64));
		if (!port->membase) {
			phys_addr_t base = port->mapbase;
			pr_err("earlycon: %s: Couldn't map %pa\n", "earlycon_map", &base);
		}
	}
	con->data = device;

	int err = match->setup(device, options);
	earlycon_print_info(device);
	if (err < 0)
		return err;
	if (!con->write)
		return -ENODEV;
	register_console(con);
	return 0;
}

} // namespace

extern "C" int uart_parse_earlycon(char *p, unsigned char *iotype, u64 *addr, char **options)
{
	struct prefix {
		const char *text;
		unsigned char type;
	};
	static constexpr prefix prefixes[] = {
		{"mmio,", UART_IO_MEM},         {"mmio16,", UART_IO_MEM16},
		{"mmio32,", UART_IO_MEM32},     {"mmio32be,", UART_IO_MEM32BE},
		{"mmio32native,", UART_IO_MEM32BE}, {"io,", UART_IO_PORT},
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
		*iotype = UART_IO_MEM;
	}
	*addr = simple_strtoull(p, nullptr, 0);
	p = strchr(p, ',');
	*options = p ? p + 1 : nullptr;
	return 0;
}

/*
 * Matches the text against the table and fills the device from it (access
 * kind, address, speed, clock, option text) and its console's name, without
 * touching hardware. *setup_options is what the kind's set-up function gets:
 * none when the options were understood here.
 */
extern "C" int earlycon_parse(char *buf, earlycon_device *device, const earlycon_id **matched,
			      char **setup_options)
{
	if (!buf || !buf[0])
		return -EINVAL;

	const earlycon_id *match = nullptr;
	char *options = nullptr;
	for (int pass = 0; pass < 2 && !match; pass++) {
		for (const earlycon_id &row : earlycon_table) {
			if (pass == 0 && row.compatible[0])
				continue;
			size_t len = strlen(row.name);
			if (strncmp(buf, row.name, len) || (buf[len] && buf[len] != ','))
				continue;
			match = &row;
			options = buf[len] ? buf + len + 1 : nullptr;
			break;
		}
	}
	if (!match)
		return -ENOENT;

	if (options && !parse_options(device, options))
		options = nullptr;
	if (!device->port.uartclk)
		device->port.uartclk = 1843200;
	earlycon_name(device->con, match);
	*matched = match;
	*setup_options = options;
	return 0;
}

extern "C" int setup_earlycon(char *buf)
{
	const earlycon_id *match;
	char *options;

	if (!buf || !buf[0])
		return -EINVAL;
	if (early_con_registered())
		return -EALREADY;
	int err = earlycon_parse(buf, &early_console_dev, &match, &options);
	if (err)
		return err;
	return register_earlycon(&early_console_dev, match, options);
}

/*
 * "earlycon=<name>,<options>", and every "console=" word of the early pass.
 * A value that names no early console is no error: "console=ttyS0,..." and
 * an empty "console=" (the null console) pass through here too, and a
 * console already started by the board is kept.
 */
extern "C" int __init param_setup_earlycon(char *buf)
{
	/* CALL SITE: a bare "earlycon" runs early_init_dt_scan_chosen_stdout() to
	 * start the console the device tree's /chosen stdout-path names, once
	 * that scan exists. */
	if (!buf || !buf[0])
		return 0;
	int err = setup_earlycon(buf);
	if (err == -ENOENT || err == -EALREADY)
		return 0;
	return err;
}
early_param("earlycon", param_setup_earlycon);

namespace {

/* An early console whose UART never took a byte printed nothing: it goes,
 * so that the first real console shows the whole log from its start
 * instead of from where the silent one stood. */
int __init earlycon_drop_stuck(void)
{
	if (early_con.write != early_serial8250_write || !early_serial8250_stuck() || !early_con_registered())
		return 0;
	pr_warn("earlycon: %s%d took no character in time, disabled\n", early_con.name, early_con.index);
	unregister_console(&early_con);
	return 0;
}
console_initcall(earlycon_drop_stuck);

} // namespace
