/* The port devices' driver on the serial base bus, the transmitter mark, and
 * reading a port's settings from firmware properties. */
#include <vorix/device.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/platform_device.h>
#include <vorix/property.h>
#include <vorix/of.h>

#include "serial_base.h"

namespace {

int serial_port_probe(device *) { return 0; }
int serial_port_remove(device *) { return 0; }

device_driver serial_port_driver = {
	.name = "port",
	.suppress_bind_attrs = true,
	.probe = serial_port_probe,
	.remove = serial_port_remove,
};

void serial_base_port_set_tx(uart_port *port, bool enabled)
{
	serial_port_device *port_dev = port->port_dev;
	unsigned long flags;

	if (!port_dev)
		return;
	spin_lock_irqsave(&port->lock, flags);
	port_dev->tx_enabled = enabled;
	spin_unlock_irqrestore(&port->lock, flags);
}

int __uart_read_properties(uart_port *port, bool use_defaults)
{
	device *dev = port->dev;
	u32 value;
	int ret;

	if (!device_property_read_u32(dev, "clock-frequency", &value))
		port->uartclk = value;

	ret = device_property_read_u32(dev, "reg-shift", &value);
	if (!ret)
		port->regshift = static_cast<u8>(value);
	else if (use_defaults)
		port->regshift = 0;

	ret = device_property_read_u32(dev, "reg-io-width", &value);
	if (ret) {
		port->iotype = port->iobase ? UART_IO_PORT : UART_IO_MEM;
	} else {
		switch (value) {
		case 1:
			port->iotype = UART_IO_MEM;
			break;
		case 2:
			port->iotype = UART_IO_MEM16;
			break;
		case 4:
			/* This system is big-endian: "native-endian" is big. */
			port->iotype = (device_property_present(dev, "big-endian") ||
					device_property_present(dev, "native-endian")) ?
					       UART_IO_MEM32BE :
					       UART_IO_MEM32;
			break;
		default:
			port->iotype = UART_IO_UNKNOWN;
			if (!use_defaults) {
				dev_err(dev, "Unsupported reg-io-width (%u)\n", value);
				return -EINVAL;
			}
			break;
		}
	}

	ret = device_property_read_u32(dev, "reg-offset", &value);
	if (ret)
		value = 0;
	if (!use_defaults && value > port->mapsize) {
		phys_addr_t size = port->mapsize;
		dev_err(dev, "reg-offset %u exceeds region size %pa\n", value, &size);
		return -EINVAL;
	}
	port->mapbase += value;
	port->mapsize -= value;

	if (!device_property_read_u32(dev, "fifo-size", &value))
		port->fifosize = value;
	if (device_property_present(dev, "no-loopback-test"))
		port->flags |= UART_FLAG_NO_LOOPBACK_TEST;

	if (dev->of_node) {
		ret = of_alias_get_id(dev->of_node, "serial");
		if (ret >= 0)
			port->line = static_cast<unsigned int>(ret);
	}

	if (dev->bus == &platform_bus_type)
		ret = platform_get_irq(to_platform_device(dev), 0);
	else
		ret = fwnode_irq_get(dev_fwnode(dev), 0);
	if (ret == -EPROBE_DEFER)
		return ret;
	if (ret > 0)
		port->irq = static_cast<unsigned int>(ret);
	else if (use_defaults)
		return ret;
	else
		port->irq = 0;

	port->flags |= UART_FLAG_SHARED_IRQ;
	return 0;
}

} // namespace

extern "C" void serial_base_port_startup(uart_port *port)
{
	serial_base_port_set_tx(port, true);
}

extern "C" void serial_base_port_shutdown(uart_port *port)
{
	serial_base_port_set_tx(port, false);
}

extern "C" int uart_read_port_properties(uart_port *port)
{
	return __uart_read_properties(port, true);
}

extern "C" int uart_read_and_validate_port_properties(uart_port *port)
{
	return __uart_read_properties(port, false);
}

extern "C" int serial_base_port_init(void)
{
	return serial_base_driver_register(&serial_port_driver);
}

extern "C" void serial_base_port_exit(void)
{
	serial_base_driver_unregister(&serial_port_driver);
}
