/* The serial base bus: a controller device per hardware device and
 * controller index, a port device per port below it. */
#pragma once

#include <vorix/device.h>
#include <vorix/device/driver.h>
#include <vorix/idr.h>
#include <vorix/serial_core.h>

struct serial_ctrl_device {
	struct device dev;
	struct ida port_ida; /* port indexes; port_mutex of the serial core */
};

struct serial_port_device {
	struct device dev;
	struct uart_port *port;
	unsigned int tx_enabled : 1; /* port lock */
};

EXTERN_C [[nodiscard]] int serial_base_driver_register(struct device_driver *driver);
EXTERN_C void serial_base_driver_unregister(struct device_driver *driver);

EXTERN_C struct serial_ctrl_device *serial_base_ctrl_add(struct uart_port *port, struct device *parent);
EXTERN_C struct serial_port_device *serial_base_port_add(struct uart_port *port,
							 struct serial_ctrl_device *parent);
EXTERN_C void serial_base_ctrl_device_remove(struct serial_ctrl_device *ctrl_dev);
EXTERN_C void serial_base_port_device_remove(struct serial_port_device *port_dev);

EXTERN_C [[nodiscard]] int serial_ctrl_register_port(struct uart_driver *drv, struct uart_port *port);
EXTERN_C void serial_ctrl_unregister_port(struct uart_driver *drv, struct uart_port *port);
EXTERN_C [[nodiscard]] int serial_core_register_port(struct uart_driver *drv, struct uart_port *port);
EXTERN_C void serial_core_unregister_port(struct uart_driver *drv, struct uart_port *port);

EXTERN_C [[nodiscard]] int serial_base_ctrl_init(void);
EXTERN_C void serial_base_ctrl_exit(void);
EXTERN_C [[nodiscard]] int serial_base_port_init(void);
EXTERN_C void serial_base_port_exit(void);
