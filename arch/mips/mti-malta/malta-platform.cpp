/* The board's fixed devices: the three UARTs as one "serial8250" device. */
#include <vorix/init.h>
#include <vorix/platform_device.h>
#include <vorix/serial_8250.h>
#include <vorix/serial_core.h>

#define SMC_UART_CLK 1843200
#define CBUS_UART_CLK 3686400
#define SMC_PORT_FLAGS (UART_FLAG_AUTOCONFIG | UART_FLAG_NO_LOOPBACK_TEST | UART_FLAG_EXTRA_BAUD)
#define CBUS_UART_FLAGS (UART_FLAG_AUTOCONFIG | UART_FLAG_NO_LOOPBACK_TEST | UART_FLAG_IOREMAP)

/* The super-I/O chip's two ports and the CBUS UART on the FPGA. */
static struct plat_serial8250_port uart8250_data[] = {
	{ .iobase = 0x3f8, .uartclk = SMC_UART_CLK, .irq = 4, .iotype = UART_IO_PORT, .flags = SMC_PORT_FLAGS },
	{ .iobase = 0x2f8, .uartclk = SMC_UART_CLK, .irq = 3, .iotype = UART_IO_PORT, .flags = SMC_PORT_FLAGS },
	{ .mapbase = 0x1f000900, .uartclk = CBUS_UART_CLK, .irq = 20, .regshift = 3, .iotype = UART_IO_MEM32BE,
	  .flags = CBUS_UART_FLAGS },
	{},
};

static struct platform_device malta_uart8250_device = {
	.name = "serial8250",
	.id = PLAT8250_DEV_PLATFORM,
	.dev = { .platform_data = uart8250_data },
};

static struct platform_device *malta_devices[] __initdata = {
	&malta_uart8250_device,
};

static int __init malta_add_devices(void)
{
	return platform_add_devices(malta_devices, ARRAY_SIZE(malta_devices));
}
device_initcall(malta_add_devices);
