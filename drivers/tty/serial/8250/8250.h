/* What the 8250 driver's files share and nobody else uses. */
#pragma once

#include <vorix/serial_8250.h>
#include <uapi/vorix/serial_reg.h>

/* The generic low-level operations every slot starts from. */
EXTERN_C const struct uart_ops serial8250_pops;

EXTERN_C void serial8250_timeout(struct timer_list *t);
EXTERN_C void serial8250_backup_timeout(struct timer_list *t);
EXTERN_C void serial8250_clear_IER(struct uart_8250_port *up);
EXTERN_C void serial8250_em485_destroy(struct uart_8250_port *p);
EXTERN_C void serial8250_rpm_get(struct uart_8250_port *p);
EXTERN_C void serial8250_rpm_put(struct uart_8250_port *p);
EXTERN_C void serial_8250_overrun_backoff_work(struct work_struct *work);
EXTERN_C unsigned int uart_poll_timeout(struct uart_port *port);

/* The board has two legacy UARTs: two slots, ttyS0 and ttyS1. */
#define UART_NR 2

/* The slots, their count in use and the registry's settings. */
EXTERN_C unsigned int nr_uarts;
EXTERN_C unsigned int share_irqs;
EXTERN_C struct uart_8250_port serial8250_ports[];
EXTERN_C struct platform_device *serial8250_isa_devs;
EXTERN_C struct uart_driver serial8250_reg;
EXTERN_C void serial8250_isa_init_ports(void);
EXTERN_C void serial8250_apply_quirks(struct uart_8250_port *up);

/* LSR with the error bits an earlier read saw but did not consume. */
static inline u16 serial_lsr_in(struct uart_8250_port *up)
{
	u16 lsr = up->lsr_saved_flags;
	lsr |= static_cast<u16>(serial_in(up, UART_LSR));
	up->lsr_saved_flags = lsr & up->lsr_save_mask;
	return lsr;
}

/* The THRE bug's back-up timer is armed on ports that have it. */
static inline bool serial8250_has_thre_bug(const struct uart_8250_port *up)
{
	return up->bugs & UART_BUG_THRE;
}

static inline void serial8250_out_MCR(struct uart_8250_port *up, int value)
{
	/* Modem-control GPIOs would follow the same five lines; no board of
	 * this system has any. */
	serial_out(up, UART_MCR, value);
}

static inline int serial8250_in_MCR(struct uart_8250_port *up)
{
	return static_cast<int>(serial_in(up, UART_MCR));
}

static inline bool serial8250_rs485_enabled(const struct uart_8250_port *up)
{
	return up->port.rs485.flags & RS485_ENABLED;
}
