/* The controller devices' driver on the serial base bus, and the entry that
 * adds and removes ports through it. */
#include <vorix/device.h>
#include <vorix/init.h>

#include "serial_base.h"

namespace {

int serial_ctrl_probe(device *) { return 0; }
int serial_ctrl_remove(device *) { return 0; }

device_driver serial_ctrl_driver = {
	.name = "ctrl",
	.suppress_bind_attrs = true,
	.probe = serial_ctrl_probe,
	.remove = serial_ctrl_remove,
};

} // namespace

extern "C" int serial_ctrl_register_port(uart_driver *drv, uart_port *port)
{
	return serial_core_register_port(drv, port);
}

extern "C" void serial_ctrl_unregister_port(uart_driver *drv, uart_port *port)
{
	serial_core_unregister_port(drv, port);
}

extern "C" int serial_base_ctrl_init(void)
{
	return serial_base_driver_register(&serial_ctrl_driver);
}

extern "C" void serial_base_ctrl_exit(void)
{
	serial_base_driver_unregister(&serial_ctrl_driver);
}
