/* 8250-family UARTs as boards and platform devices describe them. */
#pragma once

#include <vorix/compiler.h>
#include <asm/io.h>
#include <vorix/types.h>

struct uart_port;
struct ktermios;
struct dev_pm_ops;

/* Port flags (upf_t). */
#define UPF_SKIP_TEST        (1ULL << 6)
#define UPF_MAGIC_MULTIPLIER (1ULL << 16)
#define UPF_SHARE_IRQ        (1ULL << 24)
#define UPF_FIXED_TYPE       (1ULL << 27)
#define UPF_BOOT_AUTOCONF    (1ULL << 28)
#define UPF_FIXED_PORT       (1ULL << 29)
#define UPF_IOREMAP          (1ULL << 31)

typedef u64 upf_t;

/* One UART of a board's table, read by the platform probe; a table ends at
 * the first entry whose flags are all zero. */
struct plat_serial8250_port {
	unsigned long iobase;
	void __iomem *membase;
	u32 mapbase;
	u32 mapsize;
	unsigned int uartclk;
	unsigned int irq;
	unsigned long irqflags;
	void *private_data;
	u8 regshift;
	u8 iotype;
	u8 hub6;
	u8 has_sysrq;
	unsigned int type;
	upf_t flags;
	u16 bugs;
	unsigned int (*serial_in)(struct uart_port *, int);
	void (*serial_out)(struct uart_port *, int, int);
	u32 (*dl_read)(struct uart_port *port);
	void (*dl_write)(struct uart_port *port, u32 value);
	void (*set_termios)(struct uart_port *, struct ktermios *new_, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	unsigned int (*get_mctrl)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned old);
	void (*handle_break)(struct uart_port *);
};

/* Platform device ids of the legacy 8250 devices. */
enum {
	PLAT8250_DEV_LEGACY = -1,
	PLAT8250_DEV_PLATFORM,
	PLAT8250_DEV_PLATFORM1,
	PLAT8250_DEV_PLATFORM2,
};
