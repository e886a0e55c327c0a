/* 8250/16550-family UARTs: the driver's port record, board descriptions and
 * the building blocks other 8250 drivers wrap. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/list.h>
#include <vorix/timer.h>
#include <vorix/workqueue.h>
#include <vorix/hrtimer.h>
#include <vorix/serial_core.h>
#include <asm/io.h>

struct uart_8250_port;
struct uart_8250_em485;

/* Capability bits (`capabilities`, and `flags` of a configuration row). */
#define UART_CAP_HS     (1u << 3)  /* National SuperIO high-speed mode */
#define UART_CAP_FIFO   (1u << 8)
#define UART_CAP_EFR    (1u << 9)
#define UART_CAP_SLEEP  (1u << 10)
#define UART_CAP_AFE    (1u << 11) /* automatic hardware flow control */
#define UART_CAP_UUE    (1u << 12) /* unit-enable bit kept set */
#define UART_CAP_RTOIE  (1u << 13)
#define UART_CAP_HFIFO  (1u << 14)
#define UART_CAP_RPM    (1u << 15)
#define UART_CAP_IRDA   (1u << 16)
#define UART_CAP_MINI   (1u << 17)
#define UART_CAP_NOTEMT (1u << 18)

/* Bug bits (`bugs`). */
#define UART_BUG_QUOT   (1u << 0) /* divisor low byte 0 needs raising */
#define UART_BUG_TXEN   (1u << 1) /* no transmit interrupt when enabled idle */
#define UART_BUG_NOMSR  (1u << 2) /* no modem-status interrupt */
#define UART_BUG_THRE   (1u << 3) /* transmit-empty interrupt not trusted */
#define UART_BUG_TXRACE (1u << 5) /* back-to-back writes need a separating read */

/* Types the code names. */
enum : unsigned int {
	PORT_UNKNOWN = 0,
	PORT_8250 = 1,
	PORT_16450 = 2,
	PORT_16550 = 3,
	PORT_16550A = 4,
	PORT_CIRRUS = 5,
	PORT_16650 = 6,
	PORT_16650V2 = 7,
	PORT_16750 = 8,
	PORT_STARTECH = 9,
	PORT_16C950 = 10,
	PORT_16654 = 11,
	PORT_16850 = 12,
	PORT_RSA = 13,
	PORT_NS16550A = 14,
	PORT_XSCALE = 15,
	PORT_U6_16550A = 19,
	PORT_TEGRA = 20,
	PORT_8250_CIR = 23,
	PORT_ALTR_16550_F32 = 26,
	PORT_ALTR_16550_F64 = 27,
	PORT_ALTR_16550_F128 = 28,
	PORT_16550A_FSL64 = 30,
	PORT_NPCM = 40,
	PORT_DA830 = 95,
	PORT_MAX_8250 = 121,
};

/* One row of the UART configuration table, indexed by type. */
struct serial8250_config {
	const char *name;
	u16 fifo_size;
	u16 tx_loadsz;
	u8 fcr;
	u8 rxtrig_bytes[4];
	u32 flags;
};

struct uart_8250_ops {
	int (*setup_irq)(struct uart_8250_port *);
	void (*release_irq)(struct uart_8250_port *);
	void (*setup_timer)(struct uart_8250_port *);
};

struct uart_8250_port {
	struct uart_port port;
	struct timer_list timer; /* poll or back-up timer */
	struct list_head list;   /* interrupt chain; the chain's lock */
	u32 capabilities;
	u16 bugs;
	unsigned int tx_loadsz;
	unsigned char acr;
	unsigned char fcr;
	unsigned char ier; /* shadows of what was last written; port lock */
	unsigned char lcr;
	unsigned char mcr;
	unsigned char cur_iotype; /* 0xff: no accessors installed yet */
	int rpm_tx_active;
	unsigned char canary;
	unsigned char probe;
	void *gpios;
	u16 lsr_saved_flags;
	u16 lsr_save_mask;
	unsigned char msr_saved_flags;
	void *dma;
	const struct uart_8250_ops *ops;
	u32 (*dl_read)(struct uart_8250_port *);
	void (*dl_write)(struct uart_8250_port *, u32 value);
	struct uart_8250_em485 *em485;
	void (*rs485_start_tx)(struct uart_8250_port *);
	void (*rs485_stop_tx)(struct uart_8250_port *);
	struct delayed_work overrun_backoff;
	u32 overrun_backoff_time_ms;
};

static inline struct uart_8250_port *up_to_u8250p(struct uart_port *up)
{
	return container_of(up, struct uart_8250_port, port);
}

/* RS-485 direction emulation state, while RS-485 is enabled. */
struct uart_8250_em485 {
	struct hrtimer start_tx_timer;
	struct hrtimer stop_tx_timer;
	struct hrtimer *active_timer;
	struct uart_8250_port *port;
	unsigned int tx_stopped : 1;
};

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
	u32 (*dl_read)(struct uart_8250_port *);
	void (*dl_write)(struct uart_8250_port *, u32 value);
	void (*set_termios)(struct uart_port *, struct ktermios *new_, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	unsigned int (*get_mctrl)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned old);
	void (*handle_break)(struct uart_port *);
};

/* Platform device ids of the 8250 devices. */
enum {
	PLAT8250_DEV_LEGACY = -1,
	PLAT8250_DEV_PLATFORM,
	PLAT8250_DEV_PLATFORM1,
	PLAT8250_DEV_PLATFORM2,
};

static inline unsigned int serial_in(struct uart_8250_port *up, int offset)
{
	return up->port.serial_in(&up->port, offset);
}

static inline void serial_out(struct uart_8250_port *up, int offset, int value)
{
	up->port.serial_out(&up->port, offset, value);
}

EXTERN_C const struct serial8250_config uart_config[PORT_MAX_8250 + 1];

EXTERN_C int serial8250_register_8250_port(const struct uart_8250_port *up);
EXTERN_C void serial8250_unregister_port(int line);
EXTERN_C struct uart_8250_port *serial8250_get_port(int line);

EXTERN_C void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up, u32 *capabilities));

EXTERN_C void serial8250_init_port(struct uart_8250_port *up);
EXTERN_C void serial8250_set_defaults(struct uart_8250_port *up);
EXTERN_C unsigned int serial8250_get_baud_rate(struct uart_port *port, struct ktermios *termios,
					       const struct ktermios *old);
EXTERN_C unsigned int serial8250_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac);
EXTERN_C void serial8250_update_uartclk(struct uart_port *port, unsigned int uartclk);
EXTERN_C unsigned int autoconfig_read_divisor_id(struct uart_8250_port *p);
EXTERN_C void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios,
					const struct ktermios *old);
EXTERN_C int serial8250_do_startup(struct uart_port *port);
EXTERN_C void serial8250_do_shutdown(struct uart_port *port);
EXTERN_C void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl);
EXTERN_C unsigned int serial8250_do_get_mctrl(struct uart_port *port);
EXTERN_C void serial8250_do_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot,
					unsigned int quot_frac);
EXTERN_C void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p);
EXTERN_C int serial8250_handle_irq(struct uart_port *port, unsigned int iir);
EXTERN_C u16 serial8250_rx_chars(struct uart_8250_port *up, u16 lsr);
EXTERN_C void serial8250_read_char(struct uart_8250_port *up, u16 lsr);
EXTERN_C void serial8250_tx_chars(struct uart_8250_port *up);
EXTERN_C unsigned int serial8250_modem_status(struct uart_8250_port *up);
EXTERN_C int serial8250_em485_config(struct uart_port *port, struct ktermios *termios, struct serial_rs485 *rs485);
EXTERN_C void serial8250_em485_start_tx(struct uart_8250_port *p);
EXTERN_C void serial8250_em485_stop_tx(struct uart_8250_port *p);
EXTERN_C const struct serial_rs485 serial8250_em485_supported;
EXTERN_C void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count);
EXTERN_C int serial8250_console_setup(struct uart_port *port, char *options, bool probe);
EXTERN_C int serial8250_console_exit(struct uart_port *port);
