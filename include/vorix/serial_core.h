/* The parts of a UART port the early console needs. */
#pragma once

#include <vorix/types.h>
#include <asm/io.h>
#include <vorix/compiler.h>
#include <vorix/printk.h>

enum : u8 {
	UPIO_PORT = 0,
	UPIO_HUB6 = 1,
	UPIO_MEM = 2,
	UPIO_MEM32 = 3,
	UPIO_AU = 4,
	UPIO_TSI = 5,
	UPIO_MEM32BE = 6,
	UPIO_MEM16 = 7,
};

struct uart_port {
	unsigned long iobase;
	u8 __iomem *membase;
	phys_addr_t mapbase;
	unsigned int uartclk;
	u8 iotype;
	u8 regshift;
};

struct earlycon_device {
	struct console *con;
	struct uart_port port;
	char options[32];
	unsigned int baud;
};

struct earlycon_id {
	char name[15];
	char name_term;
	char compatible[128];
	int (*setup)(struct earlycon_device *, const char *options);
};

EXTERN_C int setup_earlycon(char *buf);
EXTERN_C int uart_parse_earlycon(char *p, unsigned char *iotype, phys_addr_t *addr, char **options);
