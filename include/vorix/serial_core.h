/*
 * The serial core: the records a UART driver describes itself and its ports
 * with, and the calls it makes. The serial core turns a driver into one
 * terminal driver with a line per port slot.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/spinlock.h>
#include <vorix/printk.h>
#include <vorix/console.h>
#include <vorix/atomic.h>
#include <vorix/circ_buf.h>
#include <vorix/tty.h>
#include <vorix/wait.h>
#include <asm/io.h>
#include <uapi/vorix/serial.h>

struct device;
struct module;
struct attribute_group;
struct gpio_desc;
struct ktermios;
struct tty_driver;
struct tty_struct;
struct uart_port;
struct uart_state;
struct serial_port_device;
struct seq_file;

/* Register access kinds (`iotype`). */
enum : u8 {
	UART_IO_PORT = 0,
	UART_IO_HUB6 = 1,
	UART_IO_MEM = 2,
	UART_IO_MEM32 = 3,
	UART_IO_TYPE4 = 4,
	UART_IO_TYPE5 = 5,
	UART_IO_MEM32BE = 6,
	UART_IO_MEM16 = 7,
	UART_IO_UNKNOWN = 0xff,
};

/* Values 2 to 7 are memory-mapped (the address is `mapbase`), 0 and 1 port I/O. */
static inline bool uart_iotype_is_mem(u8 iotype)
{
	return iotype >= UART_IO_MEM && iotype <= UART_IO_MEM16;
}

/* Port flags (`flags`); the low 32 bits are the flags of serial_struct. */
typedef u64 upf_t;
#define UART_FLAG_FOUR_PORT         (1ULL << 1)
#define UART_FLAG_BREAK_SAK         (1ULL << 2)
#define UART_SPEED_FIELD            0x1030ULL
#define UART_SPEED_57600            0x0010ULL
#define UART_SPEED_115200           0x0020ULL
#define UART_SPEED_CUSTOM           0x0030ULL
#define UART_SPEED_230400           0x1000ULL
#define UART_SPEED_460800           0x1010ULL
#define UART_FLAG_NO_LOOPBACK_TEST  (1ULL << 6)
#define UART_FLAG_PROBE_IRQ         (1ULL << 7)
#define UART_FLAG_PPS_CD            (1ULL << 11)
#define UART_FLAG_LOW_LATENCY       (1ULL << 13)
#define UART_FLAG_BUGGY_UART        (1ULL << 14)
#define UART_FLAG_EXTRA_BAUD        (1ULL << 16)
#define UART_FLAG_NO_THRE_TEST      (1ULL << 19)
#define UART_FLAG_DRIVER_SOFT_FLOW  (1ULL << 22)
#define UART_FLAG_CONSOLE_FLOW      (1ULL << 23)
#define UART_FLAG_SHARED_IRQ        (1ULL << 24)
#define UART_FLAG_EXAR_EFR          (1ULL << 25)
#define UART_FLAG_THRE_BUG          (1ULL << 26)
#define UART_FLAG_FIXED_TYPE        (1ULL << 27)
#define UART_FLAG_AUTOCONFIG        (1ULL << 28)
#define UART_FLAG_FIXED_PORT        (1ULL << 29)
#define UART_FLAG_DEAD              (1ULL << 30)
#define UART_FLAG_IOREMAP           (1ULL << 31)
#define UART_FLAG_USER_MASK         0x3030ULL
#define UART_FLAG_CHANGE_MASK       0x17FFFULL

/* Port status (`status`). */
#define UART_STAT_SOFT_CTS  0x01u /* CTS flow control wanted */
#define UART_STAT_DCD_WATCH 0x02u /* carrier changes are acted on */
#define UART_STAT_AUTO_RTS  0x04u
#define UART_STAT_AUTO_CTS  0x08u
#define UART_STAT_AUTO_XOFF 0x10u
#define UART_STAT_SYNC_FIFO 0x20u

#define UART_TYPE_UNKNOWN 0

/* config_port request bits. */
#define UART_PROBE_TYPE 0x1
#define UART_PROBE_IRQ  0x2

#define RS485_LEGACY_FLAGS  0x37u
#define RS485_MAX_RTS_DELAY 100u /* ms */

/* Size of a line's transmit ring: one page. */
#define UART_XMIT_SIZE 4096u

enum uart_pm_state : u8 {
	UART_PM_STATE_ON = 0,
	UART_PM_STATE_OFF = 3,
	UART_PM_STATE_UNDEFINED = 4,
};

struct uart_icount {
	u32 cts, dsr, rng, dcd;
	u32 rx, tx;
	u32 frame, overrun, parity, brk;
	u32 buf_overrun;
};

/* A driver's low-level operations; "lock" slots run with the port lock held
 * and interrupts off. */
struct uart_ops {
	unsigned int (*tx_empty)(struct uart_port *);
	void (*set_mctrl)(struct uart_port *, unsigned int mctrl);
	unsigned int (*get_mctrl)(struct uart_port *);
	void (*stop_tx)(struct uart_port *);
	void (*start_tx)(struct uart_port *);
	void (*throttle)(struct uart_port *);
	void (*unthrottle)(struct uart_port *);
	void (*send_xchar)(struct uart_port *, char ch);
	void (*stop_rx)(struct uart_port *);
	void (*start_rx)(struct uart_port *);
	void (*enable_ms)(struct uart_port *);
	void (*break_ctl)(struct uart_port *, int ctl);
	int (*startup)(struct uart_port *);
	void (*shutdown)(struct uart_port *);
	void (*flush_buffer)(struct uart_port *);
	void (*set_termios)(struct uart_port *, struct ktermios *new_, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned int oldstate);
	const char *(*type)(struct uart_port *);
	void (*release_port)(struct uart_port *);
	int (*request_port)(struct uart_port *);
	void (*config_port)(struct uart_port *, int flags);
	int (*verify_port)(struct uart_port *, struct serial_struct *);
	int (*ioctl)(struct uart_port *, unsigned int cmd, unsigned long arg);
	int (*poll_init)(struct uart_port *);
	void (*poll_put_char)(struct uart_port *, unsigned char);
	int (*poll_get_char)(struct uart_port *);
};

struct uart_port {
	spinlock_t lock; /* hardware state, mctrl, icount, x_char, hw_stopped, status, xmit */
	unsigned long iobase;
	unsigned char __iomem *membase;
	unsigned int (*serial_in)(struct uart_port *, int offset);
	void (*serial_out)(struct uart_port *, int offset, int value);
	void (*set_termios)(struct uart_port *, struct ktermios *new_, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	unsigned int (*get_mctrl)(struct uart_port *);
	void (*set_mctrl)(struct uart_port *, unsigned int);
	unsigned int (*get_divisor)(struct uart_port *, unsigned int baud, unsigned int *frac);
	void (*set_divisor)(struct uart_port *, unsigned int baud, unsigned int quot, unsigned int quot_frac);
	int (*startup)(struct uart_port *);
	void (*shutdown)(struct uart_port *);
	void (*throttle)(struct uart_port *);
	void (*unthrottle)(struct uart_port *);
	int (*handle_irq)(struct uart_port *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned int old);
	void (*handle_break)(struct uart_port *);
	int (*rs485_config)(struct uart_port *, struct ktermios *, struct serial_rs485 *);
	int (*iso7816_config)(struct uart_port *, struct serial_iso7816 *);
	unsigned int ctrl_id;
	unsigned int port_id;
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	unsigned int fifosize;
	u8 x_char;
	u8 regshift;
	u8 iotype;
	u8 quirks;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_state *state;
	struct uart_icount icount;
	struct console *cons;
	upf_t flags;
	u32 status;
	bool hw_stopped;
	unsigned int mctrl;
	unsigned int frame_time; /* ns per character frame */
	unsigned int type;
	const struct uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	unsigned int minor;
	u32 mapbase;
	u32 mapsize;
	struct device *dev;
	struct serial_port_device *port_dev;
	unsigned long sysrq;
	u8 sysrq_ch;
	u8 has_sysrq;
	u8 sysrq_seq;
	u8 hub6;
	u8 suspended;
	u8 console_reinit;
	const char *name;
	const struct attribute_group *attr_group;
	const struct attribute_group **tty_groups;
	struct serial_rs485 rs485;
	struct serial_rs485 rs485_supported;
	struct gpio_desc *rs485_term_gpio;
	struct gpio_desc *rs485_rx_during_tx_gpio;
	struct serial_iso7816 iso7816;
	void *private_data;
};

/* uart_port.quirks */
#define UART_QUIRK_SKIP_TXEN_TEST 0x1

struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	struct uart_state *state;      /* nr line states, from uart_register_driver */
	struct tty_driver *tty_driver;
};

/* One line of a serial driver. */
struct uart_state {
	struct tty_port port; /* first: a serial line's tty_port is its uart_state */
	enum uart_pm_state pm_state;
	struct circ_buf xmit; /* one page while the line is set up; port lock */
	atomic_t refcount;    /* 1 for the attached port, plus one per user */
	wait_queue_head_t remove_wait;
	struct uart_port *uart_port; /* the attached port or null */
};

/* Writers are woken once fewer bytes than this are pending. */
#define WAKEUP_CHARS 256

static inline int uart_circ_chars_pending(const struct circ_buf *circ)
{
	return CIRC_CNT(circ->head, circ->tail, UART_XMIT_SIZE);
}
static inline bool uart_circ_empty(const struct circ_buf *circ) { return circ->head == circ->tail; }
static inline void uart_circ_clear(struct circ_buf *circ) { circ->head = circ->tail = 0; }

/* Whether output is held: the terminal is stopped or CTS holds the port. */
EXTERN_C bool uart_tx_stopped(struct uart_port *port);

/* Hands the port's hardware to a register accessor. */
static inline unsigned int serial_port_in(struct uart_port *up, int offset)
{
	return up->serial_in(up, offset);
}

static inline void serial_port_out(struct uart_port *up, int offset, int value)
{
	up->serial_out(up, offset, value);
}

/* Software CTS flow control: wanted, and not done by the hardware. */
static inline bool uart_softcts_mode(const struct uart_port *uport)
{
	return (uport->status & (UART_STAT_SOFT_CTS | UART_STAT_AUTO_CTS)) == UART_STAT_SOFT_CTS;
}

/* ---- early consoles ---- */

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
EXTERN_C int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options);
EXTERN_C [[nodiscard]] int uart_parse_earlycon(char *p, unsigned char *iotype, u64 *addr, char **options);
EXTERN_C int early_serial8250_setup(struct earlycon_device *device, const char *options);
/* The early-console table, also searched by the device-tree scan. */
EXTERN_C const struct earlycon_id earlycon_table[];
EXTERN_C const unsigned int earlycon_table_size;

/* ---- registration ---- */

EXTERN_C [[nodiscard]] int uart_register_driver(struct uart_driver *drv);
EXTERN_C void uart_unregister_driver(struct uart_driver *drv);
EXTERN_C [[nodiscard]] int uart_add_one_port(struct uart_driver *drv, struct uart_port *port);
EXTERN_C void uart_remove_one_port(struct uart_driver *drv, struct uart_port *port);
EXTERN_C int uart_suspend_port(struct uart_driver *drv, struct uart_port *port);
EXTERN_C int uart_resume_port(struct uart_driver *drv, struct uart_port *port);

/* The transmitter mark of the port's device on the serial base bus. */
EXTERN_C void serial_base_port_startup(struct uart_port *port);
EXTERN_C void serial_base_port_shutdown(struct uart_port *port);
/* A port's settings from its device's firmware properties. */
EXTERN_C int uart_read_port_properties(struct uart_port *port);
EXTERN_C int uart_read_and_validate_port_properties(struct uart_port *port);

/* ---- events from a driver's interrupt path (port lock held) ---- */

EXTERN_C void uart_write_wakeup(struct uart_port *port);
EXTERN_C void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun,
			       u8 ch, u8 flag);
EXTERN_C void uart_handle_dcd_change(struct uart_port *port, bool active);
EXTERN_C void uart_handle_cts_change(struct uart_port *port, bool active);
EXTERN_C void uart_xchar_out(struct uart_port *uport, int offset);
EXTERN_C bool uart_try_toggle_sysrq(struct uart_port *port, u8 ch);

/* ---- helpers drivers call ---- */

EXTERN_C unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios,
					 const struct ktermios *old, unsigned int min, unsigned int max);
EXTERN_C unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);
EXTERN_C void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);
EXTERN_C int uart_get_rs485_mode(struct uart_port *port);
EXTERN_C void uart_rs485_config(struct uart_port *port);
EXTERN_C void uart_sanitize_serial_rs485(struct uart_port *port, struct serial_rs485 *rs485);

EXTERN_C void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
				 void (*putchar)(struct uart_port *, unsigned char));
EXTERN_C void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
EXTERN_C int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits,
			      int flow);
EXTERN_C struct tty_driver *uart_console_device(struct console *co, int *index);
EXTERN_C struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *co);
EXTERN_C bool uart_match_port(const struct uart_port *port1, const struct uart_port *port2);

/* Whether the port is its driver's console line. */
static inline bool uart_console(const struct uart_port *port)
{
	return port->cons && port->cons->index == static_cast<short>(port->line);
}
