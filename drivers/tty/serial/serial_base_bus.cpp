/*
 * The "serial-base" bus: every port attached through the serial core gets a
 * controller device and a port device here, so each port has a stable name
 * apart from its terminal's and a parent for its terminal device.
 */
#include <vorix/device.h>
#include <vorix/device/bus.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "serial_base.h"

namespace {

constinit bool serial_base_initialized;

const device_type serial_ctrl_type = {.name = "ctrl"};
const device_type serial_port_type = {.name = "port"};

int serial_base_match(device *dev, device_driver *drv)
{
	if (dev->type == &serial_ctrl_type && str_has_prefix(drv->name, serial_ctrl_type.name))
		return 1;
	if (dev->type == &serial_port_type && str_has_prefix(drv->name, serial_port_type.name))
		return 1;
	return 0;
}

const bus_type serial_base_bus_type = {
	.name = "serial-base",
	.match = serial_base_match,
};

int serial_base_device_init(uart_port *port, device *dev, device *parent_dev, const device_type *type,
			    void (*release)(device *dev))
{
	device_initialize(dev);
	dev->type = type;
	dev->parent = parent_dev;
	dev->bus = &serial_base_bus_type;
	dev->release = release;
	(void)port;
	if (!serial_base_initialized)
		return -EPROBE_DEFER;
	return 0;
}

void serial_base_ctrl_release(device *dev)
{
	serial_ctrl_device *ctrl_dev = container_of(dev, serial_ctrl_device, dev);
	kfree(ctrl_dev);
}

void serial_base_port_release(device *dev)
{
	serial_port_device *port_dev = container_of(dev, serial_port_device, dev);
	kfree(port_dev);
}

} // namespace

extern "C" int serial_base_driver_register(device_driver *driver)
{
	driver->bus = &serial_base_bus_type;
	return driver_register(driver);
}

extern "C" void serial_base_driver_unregister(device_driver *driver)
{
	driver_unregister(driver);
}

extern "C" void serial_base_ctrl_device_remove(serial_ctrl_device *ctrl_dev)
{
	if (!ctrl_dev)
		return;
	device_del(&ctrl_dev->dev);
	put_device(&ctrl_dev->dev);
}

extern "C" serial_ctrl_device *serial_base_ctrl_add(uart_port *port, device *parent)
{
	auto *ctrl_dev = static_cast<serial_ctrl_device *>(kzalloc(sizeof(serial_ctrl_device), GFP_KERNEL));
	if (!ctrl_dev)
		return static_cast<serial_ctrl_device *>(ERR_PTR(-ENOMEM));
	ida_init(&ctrl_dev->port_ida);

	int err = serial_base_device_init(port, &ctrl_dev->dev, parent, &serial_ctrl_type,
					  serial_base_ctrl_release);
	if (err)
		goto err_put_device;
	err = dev_set_name(&ctrl_dev->dev, "%s:%d", dev_name(port->dev), port->ctrl_id);
	if (err)
		goto err_put_device;
	err = device_add(&ctrl_dev->dev);
	if (err)
		goto err_put_device;
	return ctrl_dev;

err_put_device:
	put_device(&ctrl_dev->dev);
	return static_cast<serial_ctrl_device *>(ERR_PTR(err));
}

extern "C" serial_port_device *serial_base_port_add(uart_port *port, serial_ctrl_device *ctrl_dev)
{
	auto *port_dev = static_cast<serial_port_device *>(kzalloc(sizeof(serial_port_device), GFP_KERNEL));
	int min = 0, max = -1;
	int err;

	if (!port_dev)
		return static_cast<serial_port_device *>(ERR_PTR(-ENOMEM));

	/* A port that asks for an index gets exactly that one. */
	if (port->port_id) {
		min = static_cast<int>(port->port_id);
		max = static_cast<int>(port->port_id);
	}
	int id = ida_alloc_range(&ctrl_dev->port_ida, static_cast<unsigned int>(min),
				 static_cast<unsigned int>(max), GFP_KERNEL);
	if (id < 0) {
		kfree(port_dev);
		return static_cast<serial_port_device *>(ERR_PTR(id));
	}
	port->port_id = static_cast<unsigned int>(id);

	err = serial_base_device_init(port, &port_dev->dev, &ctrl_dev->dev, &serial_port_type,
				      serial_base_port_release);
	if (err)
		goto err_put_device;
	err = dev_set_name(&port_dev->dev, "%s:%d.%d", dev_name(port->dev), port->ctrl_id, port->port_id);
	if (err)
		goto err_put_device;
	port_dev->port = port;
	err = device_add(&port_dev->dev);
	if (err)
		goto err_put_device;
	return port_dev;

err_put_device:
	put_device(&port_dev->dev);
	ida_free(&ctrl_dev->port_ida, port->port_id);
	return static_cast<serial_port_device *>(ERR_PTR(err));
}

extern "C" void serial_base_port_device_remove(serial_port_device *port_dev)
{
	if (!port_dev)
		return;
	serial_ctrl_device *ctrl_dev = container_of(port_dev->dev.parent, serial_ctrl_device, dev);
	unsigned int id = port_dev->port->port_id;
	device_del(&port_dev->dev);
	ida_free(&ctrl_dev->port_ida, id);
	put_device(&port_dev->dev);
}

namespace {

int __init serial_base_init()
{
	int ret = bus_register(&serial_base_bus_type);
	if (ret)
		return ret;
	ret = serial_base_ctrl_init();
	if (ret)
		goto err_bus_unregister;
	ret = serial_base_port_init();
	if (ret)
		goto err_ctrl_exit;
	serial_base_initialized = true;
	return 0;

err_ctrl_exit:
	serial_base_ctrl_exit();
err_bus_unregister:
	bus_unregister(&serial_base_bus_type);
	return ret;
}
arch_initcall(serial_base_init);

} // namespace

/* Undoes the start-up; nothing in this system removes the bus. */
extern "C" void serial_base_exit(void)
{
	serial_base_port_exit();
	serial_base_ctrl_exit();
	bus_unregister(&serial_base_bus_type);
}
