/*
 * The 8250 platform driver: the legacy "serial8250" device whose empty slots
 * become ttyS0 and ttyS1 at start-up, and the probe that registers a board's
 * table of UARTs.
 */
#include <vorix/serial_8250.h>
#include <vorix/serial_core.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/platform_device.h>
#include <vorix/printk.h>

#include "8250.h"

namespace {

int serial8250_probe(platform_device *dev)
{
	auto *p = static_cast<plat_serial8250_port *>(dev_get_platdata(&dev->dev));
	uart_8250_port uart = {};
	unsigned int irqflag = share_irqs ? IRQRF_SHARED : 0;

	for (int i = 0; p && p->flags != 0; p++, i++) {
		uart.port.iobase = p->iobase;
		uart.port.membase = static_cast<unsigned char __iomem *>(p->membase);
		uart.port.irq = p->irq;
		uart.port.irqflags = p->irqflags;
		uart.port.uartclk = p->uartclk;
		uart.port.regshift = p->regshift;
		uart.port.iotype = p->iotype;
		uart.port.flags = p->flags;
		uart.port.mapbase = p->mapbase;
		uart.port.mapsize = p->mapsize;
		uart.port.hub6 = p->hub6;
		uart.port.has_sysrq = p->has_sysrq;
		uart.port.private_data = p->private_data;
		uart.port.type = p->type;
		uart.bugs = p->bugs;
		uart.port.serial_in = p->serial_in;
		uart.port.serial_out = p->serial_out;
		uart.dl_read = p->dl_read;
		uart.dl_write = p->dl_write;
		uart.port.handle_irq = p->handle_irq;
		uart.port.handle_break = p->handle_break;
		uart.port.set_termios = p->set_termios;
		uart.port.set_ldisc = p->set_ldisc;
		uart.port.get_mctrl = p->get_mctrl;
		uart.port.pm = p->pm;
		uart.port.dev = &dev->dev;
		uart.port.irqflags |= irqflag;
		int ret = serial8250_register_8250_port(&uart);
		if (ret < 0)
			dev_err(&dev->dev, "unable to register port at index %d (IO%lx MEM%llx IRQ%d): %d\n", i,
				p->iobase, static_cast<unsigned long long>(p->mapbase), p->irq, ret);
	}
	return 0;
}

int serial8250_remove(platform_device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		if (up->port.dev == &dev->dev)
			serial8250_unregister_port(static_cast<int>(i));
	}
	return 0;
}

platform_driver serial8250_isa_driver = {
	.probe = serial8250_probe,
	.remove = serial8250_remove,
	.driver = {
		.name = "serial8250",
	},
};

void serial8250_register_ports(uart_driver *drv, device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		if (up->port.type == PORT_8250_CIR)
			continue;
		if (up->port.dev)
			continue;
		up->port.dev = dev;
		serial8250_apply_quirks(up);
		(void)uart_add_one_port(drv, &up->port);
	}
}

int __init serial8250_init()
{
	int ret;

	if (nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();

	pr_info("Serial: 8250/16550 driver, %d ports, IRQ sharing %s\n", nr_uarts,
		share_irqs ? "enabled" : "disabled");

	serial8250_reg.nr = UART_NR;
	ret = uart_register_driver(&serial8250_reg);
	if (ret)
		return ret;

	serial8250_isa_devs = platform_device_alloc("serial8250", PLAT8250_DEV_LEGACY);
	if (!serial8250_isa_devs) {
		ret = -ENOMEM;
		goto unreg_uart_drv;
	}
	ret = platform_device_add(serial8250_isa_devs);
	if (ret)
		goto put_dev;

	serial8250_register_ports(&serial8250_reg, &serial8250_isa_devs->dev);

	ret = platform_driver_register(&serial8250_isa_driver);
	if (ret == 0)
		return 0;

	platform_device_del(serial8250_isa_devs);
put_dev:
	platform_device_put(serial8250_isa_devs);
	serial8250_isa_devs = nullptr;
unreg_uart_drv:
	uart_unregister_driver(&serial8250_reg);
	return ret;
}
device_initcall(serial8250_init);

} // namespace

