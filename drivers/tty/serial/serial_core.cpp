/*
 * The serial core: one terminal driver per UART driver, a line per port
 * slot, and the helpers UART drivers share (console writing and options,
 * divisors and character times, port comparison).
 */
#include <vorix/serial_core.h>
#include <vorix/capability.h>
#include <vorix/console.h>
#include <vorix/device.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/mm.h>
#include <vorix/property.h>
#include <vorix/ratelimit.h>
#include <vorix/sched/signal.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <vorix/tty.h>
#include <vorix/tty_flip.h>
#include <uapi/vorix/serial.h>

#include "serial_base.h"

/* A device warning at most ten times in five seconds, per call site. */
#define dev_warn_ratelimited(dev, fmt, ...)                                  \
	do {                                                                 \
		static DEFINE_RATELIMIT_STATE(rs_, 5 * HZ, 10);              \
		if (__ratelimit(&rs_))                                       \
			dev_warn(dev, fmt, ##__VA_ARGS__);                   \
	} while (0)

extern "C" void uart_console_write(uart_port *port, const char *s, unsigned int count,
				   void (*putchar)(uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, static_cast<unsigned char>(*s));
	}
}

extern "C" void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;
	*baud = static_cast<int>(simple_strtoul(s, nullptr, 10));
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

extern "C" unsigned int uart_get_divisor(uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UART_SPEED_FIELD) == UART_SPEED_CUSTOM)
		return port->custom_divisor;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

extern "C" bool uart_match_port(const uart_port *port1, const uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return false;
	if (port1->iotype == UART_IO_PORT)
		return port1->iobase == port2->iobase;
	if (port1->iotype == UART_IO_HUB6)
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	if (uart_iotype_is_mem(port1->iotype))
		return port1->mapbase == port2->mapbase;
	return false;
}

/* ---- port references ---- */

namespace {

/* Serialises every port registration and removal. */
DEFINE_MUTEX(port_mutex);

uart_port *uart_port_ref(uart_state *state)
{
	if (atomic_add_unless(&state->refcount, 1, 0))
		return state->uart_port;
	return nullptr;
}

void uart_port_deref(uart_port *uport)
{
	if (atomic_dec_and_test(&uport->state->refcount))
		wake_up(&uport->state->remove_wait);
}

/* A port reached from its line outside the line's mutex: a reference, then
 * the port's lock. */
struct uart_port_lock_guard {
	uart_state *state;
	uart_port *port;
	unsigned long flags;

	explicit uart_port_lock_guard(uart_state *s)
		: state(s), port(uart_port_ref(s)), flags(0)
	{
		if (port)
			spin_lock_irqsave(&port->lock, flags);
	}
	~uart_port_lock_guard()
	{
		if (port) {
			spin_unlock_irqrestore(&port->lock, flags);
			uart_port_deref(port);
		}
	}
	uart_port_lock_guard(const uart_port_lock_guard &) = delete;
	uart_port_lock_guard &operator=(const uart_port_lock_guard &) = delete;
};

/* The port attached to a line, for holders of the line's mutex. */
uart_port *uart_port_check(uart_state *state)
{
	return state->uart_port;
}

/* Whether the console is on the console list. */
bool console_listed(console *con)
{
	console_list_lock();
	bool listed = con->node.next && !list_empty(&con->node);
	console_list_unlock();
	return listed;
}

/* Whether the port is its driver's console line and that console is on. */
bool uart_console_registered(uart_port *port)
{
	return uart_console(port) && console_listed(port->cons);
}

/* The same with the console list lock already held. */
bool uart_console_registered_locked(uart_port *port)
{
	return uart_console(port) && port->cons->node.next && !list_empty(&port->cons->node);
}

void uart_change_pm(uart_state *state, enum uart_pm_state pm_state)
{
	uart_port *port = uart_port_check(state);

	if (state->pm_state != pm_state) {
		if (port && port->ops->pm)
			port->ops->pm(port, pm_state, state->pm_state);
		state->pm_state = pm_state;
	}
}

} // namespace

extern "C" bool uart_tx_stopped(uart_port *port)
{
	tty_struct *tty = port->state->port.tty;

	return (tty && tty->flow.stopped) || port->hw_stopped;
}

namespace {

void __uart_start(uart_state *state)
{
	uart_port *port = state->uart_port;

	if (port && !(port->flags & UART_FLAG_DEAD) && !uart_tx_stopped(port))
		port->ops->start_tx(port);
}

void uart_start(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_port_lock_guard g(state);
	__uart_start(state);
}

void uart_update_mctrl(uart_port *port, unsigned int set, unsigned int clear)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	unsigned int old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl && !(port->rs485.flags & RS485_ENABLED))
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
}

void uart_set_mctrl(uart_port *port, unsigned int set) { uart_update_mctrl(port, set, 0); }
void uart_clear_mctrl(uart_port *port, unsigned int clear) { uart_update_mctrl(port, 0, clear); }

void uart_port_dtr_rts(uart_port *uport, bool active)
{
	if (active)
		uart_set_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
	else
		uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
}

/* Settings of the terminal reach the hardware. */
void uart_change_line_settings(tty_struct *tty, uart_state *state, const ktermios *old_termios)
{
	uart_port *uport = uart_port_check(state);

	if (!tty || uport->type == UART_TYPE_UNKNOWN)
		return;

	ktermios *termios = &tty->termios;
	uport->ops->set_termios(uport, termios, old_termios);

	spin_lock_irq(&uport->lock);
	if (termios->c_cflag & CRTSCTS)
		uport->status |= UART_STAT_SOFT_CTS;
	else
		uport->status &= ~UART_STAT_SOFT_CTS;
	if (termios->c_cflag & CLOCAL)
		uport->status &= ~UART_STAT_DCD_WATCH;
	else
		uport->status |= UART_STAT_DCD_WATCH;

	bool old_hw_stopped = uport->hw_stopped;
	uport->hw_stopped = uart_softcts_mode(uport) && !(uport->ops->get_mctrl(uport) & TIOCM_CTS);
	if (uport->hw_stopped != old_hw_stopped) {
		if (!old_hw_stopped)
			uport->ops->stop_tx(uport);
		else
			__uart_start(state);
	}
	spin_unlock_irq(&uport->lock);
}

int uart_alloc_xmit_buf(tty_port *port)
{
	uart_state *state = container_of(port, uart_state, port);
	unsigned long page = get_zeroed_page(GFP_KERNEL);

	if (!page)
		return -ENOMEM;
	{
		uart_port_lock_guard guard(state);

		if (!state->xmit.buf) {
			state->xmit.buf = reinterpret_cast<char *>(page);
			uart_circ_clear(&state->xmit);
			page = 0;
		}
	}
	/* Never freed under the port lock. */
	if (page)
		free_page(page);
	return 0;
}

void uart_free_xmit_buf(tty_port *port)
{
	uart_state *state = container_of(port, uart_state, port);
	char *buf;

	{
		uart_port_lock_guard guard(state);

		buf = state->xmit.buf;
		state->xmit.buf = nullptr;
		uart_circ_clear(&state->xmit);
	}
	if (buf)
		free_page(reinterpret_cast<unsigned long>(buf));
}

int uart_port_startup(tty_struct *tty, uart_state *state, bool init_hw)
{
	uart_port *uport = uart_port_check(state);

	if (uport->type == UART_TYPE_UNKNOWN)
		return 1;

	uart_change_pm(state, UART_PM_STATE_ON);

	int retval = uart_alloc_xmit_buf(&state->port);
	if (retval)
		return retval;

	retval = uport->ops->startup(uport);
	if (retval == 0) {
		if (uart_console(uport) && uport->cons->cflag) {
			tty->termios.c_cflag = static_cast<tcflag_t>(uport->cons->cflag);
			tty->termios.c_ispeed = uport->cons->ispeed;
			tty->termios.c_ospeed = uport->cons->ospeed;
			uport->cons->cflag = 0;
			uport->cons->ispeed = 0;
			uport->cons->ospeed = 0;
		}
		uart_change_line_settings(tty, state, nullptr);
		if (init_hw && (tty->termios.c_cflag & CBAUD))
			uart_port_dtr_rts(uport, true);
	}
	/* An administrator may still open the line to fix its settings. */
	if (retval && capable(CAP_SYS_ADMIN))
		return 1;
	return retval;
}

int uart_startup(tty_struct *tty, uart_state *state, bool init_hw)
{
	tty_port *port = &state->port;
	int retval;

	if (tty_port_initialized(port))
		goto out_base_port_startup;

	retval = uart_port_startup(tty, state, init_hw);
	if (retval) {
		set_bit(TTY_IO_ERROR, &tty->flags);
		return retval;
	}

out_base_port_startup:
	uart_port *uport = uart_port_check(state);
	if (!uport)
		return -EIO;
	serial_base_port_startup(uport);
	return 0;
}

void uart_port_shutdown(tty_port *port)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = uart_port_check(state);

	wake_up_interruptible(&port->delta_msr_wait);
	if (uport) {
		uport->ops->shutdown(uport);
		synchronize_irq(uport->irq);
	}
}

void uart_shutdown(tty_struct *tty, uart_state *state)
{
	uart_port *uport = uart_port_check(state);
	tty_port *port = &state->port;

	if (tty)
		set_bit(TTY_IO_ERROR, &tty->flags);
	if (uport)
		serial_base_port_shutdown(uport);

	if (tty_port_initialized(port)) {
		tty_port_set_initialized(port, false);
		if (uport && uart_console(uport) && tty) {
			uport->cons->cflag = static_cast<int>(tty->termios.c_cflag);
			uport->cons->ispeed = tty->termios.c_ispeed;
			uport->cons->ospeed = tty->termios.c_ospeed;
		}
		if (uport && (!tty || C_HUPCL(tty)))
			uart_port_dtr_rts(uport, false);
		uart_port_shutdown(port);
	}
	tty_port_set_suspended(port, false);
	uart_free_xmit_buf(port);
}

/* ---- terminal operations ---- */

int uart_install(tty_driver *driver, tty_struct *tty)
{
	auto *drv = static_cast<uart_driver *>(driver->driver_state);
	uart_state *state = drv->state + tty->index;

	tty->driver_data = state;
	return tty_standard_install(driver, tty);
}

int uart_open(tty_struct *tty, file *filp)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	int retval = tty_port_open(&state->port, tty, filp);
	return retval > 0 ? 0 : retval;
}

int uart_port_activate(tty_port *port, tty_struct *tty)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = uart_port_check(state);

	if (!uport || (uport->flags & UART_FLAG_DEAD))
		return -ENXIO;
	int ret = uart_startup(tty, state, false);
	if (ret > 0)
		tty_port_set_active(port, true);
	return ret;
}

void uart_close(tty_struct *tty, file *filp)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);

	if (!state) {
		/* The install failed: only the open count is ours to undo. */
		auto *drv = static_cast<uart_driver *>(tty->driver->driver_state);
		tty_port *port = &drv->state[tty->index].port;
		spin_lock_irq(&port->lock);
		--port->count;
		spin_unlock_irq(&port->lock);
		return;
	}
	tty_port_close(tty->port, tty, filp);
}

void uart_tty_port_shutdown(tty_port *port)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = uart_port_check(state);

	if (WARN(!uport, "detached port still initialized!\n"))
		return;
	spin_lock_irq(&uport->lock);
	uport->ops->stop_rx(uport);
	spin_unlock_irq(&uport->lock);
	serial_base_port_shutdown(uport);
	uart_port_shutdown(port);
	tty_port_set_suspended(port, false);
	uart_free_xmit_buf(port);
	uart_change_pm(state, UART_PM_STATE_OFF);
}

ssize_t uart_write(tty_struct *tty, const u8 *buf, size_t count)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	ssize_t ret = 0;

	if (WARN_ON(!state))
		return -EL3HLT;

	uart_port_lock_guard g(state);
	circ_buf *circ = &state->xmit;
	if (!circ->buf)
		return 0;
	while (g.port) {
		int c = CIRC_SPACE_TO_END(circ->head, circ->tail, UART_XMIT_SIZE);
		if (count < static_cast<size_t>(c))
			c = static_cast<int>(count);
		if (c <= 0)
			break;
		memcpy(circ->buf + circ->head, buf, static_cast<size_t>(c));
		circ->head = (circ->head + c) & (UART_XMIT_SIZE - 1);
		buf += c;
		count -= static_cast<size_t>(c);
		ret += c;
	}
	__uart_start(state);
	return ret;
}

int uart_put_char(tty_struct *tty, u8 ch)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_port_lock_guard g(state);
	circ_buf *circ = &state->xmit;

	if (!circ->buf || !g.port)
		return 0;
	if (CIRC_SPACE(circ->head, circ->tail, UART_XMIT_SIZE) != 0) {
		circ->buf[circ->head] = static_cast<char>(ch);
		circ->head = (circ->head + 1) & (UART_XMIT_SIZE - 1);
		return 1;
	}
	return 0;
}

void uart_flush_chars(tty_struct *tty)
{
	uart_start(tty);
}

unsigned int uart_write_room(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_port_lock_guard g(state);
	if (!state->xmit.buf)
		return 0;
	return static_cast<unsigned int>(CIRC_SPACE(state->xmit.head, state->xmit.tail, UART_XMIT_SIZE));
}

unsigned int uart_chars_in_buffer(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_port_lock_guard g(state);
	return static_cast<unsigned int>(uart_circ_chars_pending(&state->xmit));
}

void uart_flush_buffer(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);

	if (WARN_ON(!state))
		return;
	{
		uart_port_lock_guard g(state);
		if (!g.port)
			return;
		uart_circ_clear(&state->xmit);
		if (g.port->ops->flush_buffer)
			g.port->ops->flush_buffer(g.port);
	}
	tty_port_tty_wakeup(&state->port);
}

void uart_send_xchar(tty_struct *tty, u8 ch)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	unsigned long flags;
	uart_port *port = uart_port_ref(state);

	if (!port)
		return;
	if (port->ops->send_xchar) {
		port->ops->send_xchar(port, static_cast<char>(ch));
	} else {
		spin_lock_irqsave(&port->lock, flags);
		port->x_char = ch;
		if (ch)
			port->ops->start_tx(port);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	uart_port_deref(port);
}

/* Asks the sender to stop (throttle) or go on: the driver's own means
 * where its status says the hardware does it, else RTS and XOFF/XON. */
void uart_change_throttle(tty_struct *tty, bool throttle)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_port *port = uart_port_ref(state);
	u32 mask = UART_STAT_SYNC_FIFO;

	if (!port)
		return;
	if (I_IXOFF(tty))
		mask |= UART_STAT_AUTO_XOFF;
	if (C_CRTSCTS(tty))
		mask |= UART_STAT_AUTO_RTS;
	if (port->status & mask) {
		if (throttle)
			port->ops->throttle(port);
		else
			port->ops->unthrottle(port);
		mask &= ~port->status;
	}
	if (mask & UART_STAT_AUTO_RTS)
		uart_update_mctrl(port, throttle ? 0 : TIOCM_RTS, throttle ? TIOCM_RTS : 0);
	if (mask & UART_STAT_AUTO_XOFF)
		uart_send_xchar(tty, throttle ? STOP_CHAR(tty) : START_CHAR(tty));
	uart_port_deref(port);
}

void uart_throttle(tty_struct *tty) { uart_change_throttle(tty, true); }
void uart_unthrottle(tty_struct *tty) { uart_change_throttle(tty, false); }

void uart_stop(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_port_lock_guard g(state);
	if (g.port)
		g.port->ops->stop_tx(g.port);
}

void uart_hangup(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	tty_port *port = &state->port;
	uart_port *uport;
	unsigned long flags;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	WARN(!uport, "hangup of detached port!\n");

	if (tty_port_active(port)) {
		uart_flush_buffer(tty);
		uart_shutdown(tty, state);
		spin_lock_irqsave(&port->lock, flags);
		port->count = 0;
		spin_unlock_irqrestore(&port->lock, flags);
		tty_port_set_active(port, false);
		tty_port_tty_set(port, nullptr);
		if (uport && !uart_console(uport))
			uart_change_pm(state, UART_PM_STATE_OFF);
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
	mutex_unlock(&port->mutex);
}

int uart_break_ctl(tty_struct *tty, int break_state)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	tty_port *port = &state->port;

	mutex_guard guard(&port->mutex);
	uart_port *uport = uart_port_check(state);
	if (!uport)
		return -EIO;
	if (uport->type != UART_TYPE_UNKNOWN && uport->ops->break_ctl)
		uport->ops->break_ctl(uport, break_state);
	return 0;
}

void uart_set_termios(tty_struct *tty, const ktermios *old_termios)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	unsigned int cflag = tty->termios.c_cflag;
	unsigned int iflag_mask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
	bool sw_changed = false;

	mutex_guard guard(&state->port.mutex);
	uart_port *uport = uart_port_check(state);
	if (!uport)
		return;

	/* A driver doing XON/XOFF itself hears of its characters too. */
	if (uport->flags & UART_FLAG_DRIVER_SOFT_FLOW) {
		iflag_mask |= IXANY | IXON | IXOFF;
		sw_changed = tty->termios.c_cc[VSTART] != old_termios->c_cc[VSTART] ||
			     tty->termios.c_cc[VSTOP] != old_termios->c_cc[VSTOP];
	}
	if ((cflag ^ old_termios->c_cflag) == 0 && tty->termios.c_ospeed == old_termios->c_ospeed &&
	    tty->termios.c_ispeed == old_termios->c_ispeed &&
	    ((tty->termios.c_iflag ^ old_termios->c_iflag) & iflag_mask) == 0 && !sw_changed)
		return;

	uart_change_line_settings(tty, state, old_termios);
	cflag = tty->termios.c_cflag;

	if ((old_termios->c_cflag & CBAUD) && !(cflag & CBAUD)) {
		uart_clear_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
	} else if (!(old_termios->c_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned int mask = TIOCM_DTR;
		if (!(cflag & CRTSCTS) || !tty_throttled(tty))
			mask |= TIOCM_RTS;
		uart_set_mctrl(uport, mask);
	}
}

void uart_set_ldisc(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	tty_port *port = &state->port;

	if (!tty_port_initialized(port))
		return;
	mutex_guard guard(&state->port.mutex);
	uart_port *uport = uart_port_check(state);
	if (uport && uport->ops->set_ldisc)
		uport->ops->set_ldisc(uport, &tty->termios);
}

unsigned long uart_fifo_timeout(uart_port *port)
{
	u64 fifo_timeout = static_cast<u64>(port->frame_time) * port->fifosize;
	/* Slack for the hardware's own latency. */
	fifo_timeout += 20 * NSEC_PER_MSEC;
	unsigned long t = nsecs_to_jiffies(fifo_timeout);
	return t ? t : 1;
}

void uart_wait_until_sent(tty_struct *tty, int timeout)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_port *port = uart_port_ref(state);
	unsigned long char_time, expire, fifo_timeout;

	if (!port)
		return;
	if (port->type == UART_TYPE_UNKNOWN || port->fifosize == 0) {
		uart_port_deref(port);
		return;
	}

	char_time = nsecs_to_jiffies(port->frame_time / 5);
	if (!char_time)
		char_time = 1;
	if (timeout && static_cast<unsigned long>(timeout) < char_time)
		char_time = static_cast<unsigned long>(timeout);

	if (!(port->status & UART_STAT_SOFT_CTS)) {
		fifo_timeout = uart_fifo_timeout(port);
		if (timeout == 0 || static_cast<unsigned long>(timeout) > 2 * fifo_timeout)
			timeout = static_cast<int>(2 * fifo_timeout);
	}

	expire = jiffies + static_cast<unsigned long>(timeout);
	while (!port->ops->tx_empty(port)) {
		msleep_interruptible(jiffies_to_msecs(char_time));
		if (signal_pending(current))
			break;
		if (timeout && time_after(jiffies, expire))
			break;
	}
	uart_port_deref(port);
}

int uart_tiocmget(tty_struct *tty)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	tty_port *port = &state->port;

	mutex_guard guard(&port->mutex);
	uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty))
		return -EIO;
	spin_lock_irq(&uport->lock);
	int result = static_cast<int>(uport->mctrl | uport->ops->get_mctrl(uport));
	spin_unlock_irq(&uport->lock);
	return result;
}

int uart_tiocmset(tty_struct *tty, unsigned int set, unsigned int clear)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	tty_port *port = &state->port;

	mutex_guard guard(&port->mutex);
	uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty))
		return -EIO;
	uart_update_mctrl(uport, set, clear);
	return 0;
}

int uart_get_icount(tty_struct *tty, serial_icounter_struct *icount)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	uart_icount cnow;
	uart_port *uport = uart_port_ref(state);

	if (!uport)
		return -EIO;
	spin_lock_irq(&uport->lock);
	memcpy(&cnow, &uport->icount, sizeof(cnow));
	spin_unlock_irq(&uport->lock);
	uart_port_deref(uport);

	icount->cts = static_cast<int>(cnow.cts);
	icount->dsr = static_cast<int>(cnow.dsr);
	icount->rng = static_cast<int>(cnow.rng);
	icount->dcd = static_cast<int>(cnow.dcd);
	icount->rx = static_cast<int>(cnow.rx);
	icount->tx = static_cast<int>(cnow.tx);
	icount->frame = static_cast<int>(cnow.frame);
	icount->overrun = static_cast<int>(cnow.overrun);
	icount->parity = static_cast<int>(cnow.parity);
	icount->brk = static_cast<int>(cnow.brk);
	icount->buf_overrun = static_cast<int>(cnow.buf_overrun);
	return 0;
}

/* The line information TIOCGSERIAL and the attribute files show; a line
 * without a port leaves it as it was given (zeroed). Line mutex held. */
bool uart_get_info(tty_port *port, serial_struct *retinfo)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = uart_port_check(state);

	if (!uport)
		return false;
	retinfo->type = static_cast<int>(uport->type);
	retinfo->line = static_cast<int>(uport->line);
	retinfo->port = static_cast<unsigned int>(uport->iobase);
	retinfo->irq = static_cast<int>(uport->irq);
	retinfo->flags = static_cast<int>(static_cast<u32>(uport->flags));
	retinfo->xmit_fifo_size = static_cast<int>(uport->fifosize);
	retinfo->baud_base = static_cast<int>(uport->uartclk / 16);
	retinfo->close_delay = static_cast<unsigned short>(jiffies_to_msecs(port->close_delay) / 10);
	retinfo->closing_wait = port->closing_wait == ASYNC_CLOSING_WAIT_NONE ?
					ASYNC_CLOSING_WAIT_NONE :
					static_cast<unsigned short>(jiffies_to_msecs(port->closing_wait) / 10);
	retinfo->custom_divisor = static_cast<int>(uport->custom_divisor);
	retinfo->hub6 = uport->hub6;
	retinfo->io_type = static_cast<char>(uport->iotype);
	retinfo->iomem_reg_shift = uport->regshift;
	retinfo->iomem_base = uport->mapbase;
	return true;
}

int uart_get_info_user(tty_struct *tty, serial_struct *ss)
{
	uart_state *state = static_cast<uart_state *>(tty->driver_data);
	tty_port *port = &state->port;

	mutex_guard guard(&port->mutex);
	return uart_get_info(port, ss) ? 0 : -EIO;
}

bool uart_carrier_raised(tty_port *port)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = uart_port_ref(state);

	/* Without a port there is nothing to wait for. */
	if (WARN_ON(!uport))
		return true;
	spin_lock_irq(&uport->lock);
	if (uport->ops->enable_ms)
		uport->ops->enable_ms(uport);
	unsigned int mctrl = uport->ops->get_mctrl(uport);
	spin_unlock_irq(&uport->lock);
	uart_port_deref(uport);
	return mctrl & TIOCM_CAR;
}

void uart_dtr_rts(tty_port *port, bool active)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = uart_port_ref(state);

	if (!uport)
		return;
	uart_port_dtr_rts(uport, active);
	uart_port_deref(uport);
}

int uart_poll_init(tty_driver *driver, int line, char *options);
int uart_poll_get_char(tty_driver *driver, int line);
void uart_poll_put_char(tty_driver *driver, int line, char ch);

const tty_port_operations uart_port_ops = {
	.carrier_raised = uart_carrier_raised,
	.dtr_rts = uart_dtr_rts,
	.shutdown = uart_tty_port_shutdown,
	.activate = uart_port_activate,
};

} // namespace

/* The serial terminal operations (the variable hides the struct of the same
 * name in this file). */
static const tty_operations uart_ops = {
	.install = uart_install,
	.open = uart_open,
	.close = uart_close,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	/* CALL SITE: uart_ioctl() and uart_set_info_user() come with the serial
	 * ioctls: TIOCSERCONFIG, TIOCMIWAIT, TIOCSERGETLSR, RS-485, ISO 7816 and
	 * TIOCSSERIAL. Until then the terminal core's generic handling answers. */
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.get_icount = uart_get_icount,
	.get_serial = uart_get_info_user,
	.poll_init = uart_poll_init,
	.poll_get_char = uart_poll_get_char,
	.poll_put_char = uart_poll_put_char,
	/* CALL SITE: uart_proc_show() comes with the sequence files and the
	 * /proc/tty tree, for /proc/tty/driver/serial. */
};


/* ---- line settings helpers ---- */

extern "C" unsigned int uart_get_baud_rate(uart_port *port, ktermios *termios, const ktermios *old,
					   unsigned int min, unsigned int max)
{
	unsigned int try_;
	unsigned int baud;
	unsigned int altbaud;
	bool hung_up = false;
	upf_t flags = port->flags & UART_SPEED_FIELD;

	switch (flags) {
	case UART_SPEED_57600:
		altbaud = 57600;
		break;
	case UART_SPEED_115200:
		altbaud = 115200;
		break;
	case UART_SPEED_230400:
		altbaud = 230400;
		break;
	case UART_SPEED_460800:
		altbaud = 460800;
		break;
	default:
		altbaud = 38400;
		break;
	}

	for (try_ = 0; try_ < 2; try_++) {
		baud = tty_termios_baud_rate(termios);
		/* The first try reads 38400 as the speed field's rate. */
		if (try_ == 0 && baud == 38400)
			baud = altbaud;
		if (baud == 0) {
			hung_up = true;
			baud = 9600;
		}
		if (baud >= min && baud <= max)
			return baud;

		termios->c_cflag &= ~CBAUD;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}
		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	WARN(1, "%s: no baud rate between %u and %u\n", __func__, min, max);
	return 0;
}

extern "C" void uart_update_timeout(uart_port *port, unsigned int cflag, unsigned int baud)
{
	u64 frame_time = static_cast<u64>(tty_get_frame_size(cflag)) * NSEC_PER_SEC;
	port->frame_time = static_cast<unsigned int>(DIV64_U64_ROUND_UP(frame_time, baud));
}

/* Poll interval of a UART without an interrupt: half its FIFO time. */
extern "C" unsigned int uart_poll_timeout(uart_port *port)
{
	unsigned long timeout = uart_fifo_timeout(port);
	return timeout > 6 ? static_cast<unsigned int>(timeout / 2 - 2) : 1;
}

namespace {

void uart_sanitize_serial_rs485_delays(uart_port *port, serial_rs485 *rs485)
{
	if (!port->rs485_supported.delay_rts_before_send) {
		if (rs485->delay_rts_before_send)
			dev_warn_ratelimited(port->dev, "%s (%d): RTS delay before sending not supported\n",
					     port->name, port->line);
		rs485->delay_rts_before_send = 0;
	} else if (rs485->delay_rts_before_send > RS485_MAX_RTS_DELAY) {
		rs485->delay_rts_before_send = RS485_MAX_RTS_DELAY;
		dev_warn_ratelimited(port->dev, "%s (%d): RTS delay before sending clamped to %u ms\n",
				     port->name, port->line, rs485->delay_rts_before_send);
	}
	if (!port->rs485_supported.delay_rts_after_send) {
		if (rs485->delay_rts_after_send)
			dev_warn_ratelimited(port->dev, "%s (%d): RTS delay after sending not supported\n",
					     port->name, port->line);
		rs485->delay_rts_after_send = 0;
	} else if (rs485->delay_rts_after_send > RS485_MAX_RTS_DELAY) {
		rs485->delay_rts_after_send = RS485_MAX_RTS_DELAY;
		dev_warn_ratelimited(port->dev, "%s (%d): RTS delay after sending clamped to %u ms\n",
				     port->name, port->line, rs485->delay_rts_after_send);
	}
}

void uart_set_rs485_termination(uart_port *, const serial_rs485 *)
{
	/* Bus-termination and receive-during-transmit GPIOs: no board of
	 * this system has them (rs485_term_gpio and rs485_rx_during_tx_gpio
	 * stay null), so there is nothing to drive. */
}

} // namespace

extern "C" void uart_sanitize_serial_rs485(uart_port *port, serial_rs485 *rs485)
{
	u32 supported_flags = port->rs485_supported.flags;

	if (!(rs485->flags & RS485_ENABLED)) {
		memset(rs485, 0, sizeof(*rs485));
		return;
	}
	rs485->flags &= supported_flags;

	if (!(rs485->flags & RS485_RTS_ON_SEND) == !(rs485->flags & RS485_RTS_AFTER_SEND)) {
		if (supported_flags & RS485_RTS_ON_SEND) {
			rs485->flags |= RS485_RTS_ON_SEND;
			rs485->flags &= ~RS485_RTS_AFTER_SEND;
			dev_warn_ratelimited(port->dev, "%s (%d): invalid RTS setting, using RTS_ON_SEND instead\n",
					     port->name, port->line);
		} else {
			rs485->flags |= RS485_RTS_AFTER_SEND;
			rs485->flags &= ~RS485_RTS_ON_SEND;
			dev_warn_ratelimited(port->dev,
					     "%s (%d): invalid RTS setting, using RTS_AFTER_SEND instead\n",
					     port->name, port->line);
		}
	}
	uart_sanitize_serial_rs485_delays(port, rs485);
	memset(rs485->padding0, 0, sizeof(rs485->padding0));
	memset(rs485->padding1, 0, sizeof(rs485->padding1));
}

extern "C" void uart_rs485_config(uart_port *port)
{
	serial_rs485 *rs485 = &port->rs485;
	unsigned long flags;

	if (!(rs485->flags & RS485_ENABLED))
		return;
	uart_sanitize_serial_rs485(port, rs485);
	uart_set_rs485_termination(port, rs485);

	spin_lock_irqsave(&port->lock, flags);
	int ret = port->rs485_config(port, nullptr, rs485);
	spin_unlock_irqrestore(&port->lock, flags);
	if (ret)
		memset(rs485, 0, sizeof(*rs485));
}

extern "C" int uart_get_rs485_mode(uart_port *port)
{
	serial_rs485 *rs485conf = &port->rs485;
	device *dev = port->dev;
	u32 rs485_delay[2];

	if (!(port->rs485_supported.flags & RS485_ENABLED))
		return 0;

	if (!device_property_read_u32_array(dev, "rs485-rts-delay", rs485_delay, 2)) {
		rs485conf->delay_rts_before_send = rs485_delay[0];
		rs485conf->delay_rts_after_send = rs485_delay[1];
	} else {
		rs485conf->delay_rts_before_send = 0;
		rs485conf->delay_rts_after_send = 0;
	}
	uart_sanitize_serial_rs485_delays(port, rs485conf);

	rs485conf->flags &= ~(RS485_RX_DURING_TX | RS485_ENABLED | RS485_TERMINATE_BUS | RS485_RTS_AFTER_SEND);
	rs485conf->flags |= RS485_RTS_ON_SEND;
	if (device_property_present(dev, "rs485-rx-during-tx"))
		rs485conf->flags |= RS485_RX_DURING_TX;
	if (device_property_present(dev, "vorix,rs485-enabled-at-boot-time"))
		rs485conf->flags |= RS485_ENABLED;
	if (device_property_present(dev, "rs485-rts-active-low")) {
		rs485conf->flags &= ~RS485_RTS_ON_SEND;
		rs485conf->flags |= RS485_RTS_AFTER_SEND;
	}
	/* The optional "rs485-term" and "rs485-rx-during-tx" GPIOs: modem and
	 * bus GPIOs do not exist on this board (the lookup finds none). */
	return 0;
}

/* ---- consoles ---- */

extern "C" int uart_set_options(uart_port *port, console *co, int baud, int parity, int bits, int flow)
{
	ktermios termios;
	static const ktermios dummy = {};

	/* A registered console's lock is in use by its writer. */
	if (!uart_console_registered_locked(port) && !port->console_reinit)
		spin_lock_init(&port->lock);

	memset(&termios, 0, sizeof(termios));
	termios.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty_termios_encode_baud_rate(&termios, static_cast<speed_t>(baud), static_cast<speed_t>(baud));
	if (bits == 7)
		termios.c_cflag |= CS7;
	else
		termios.c_cflag |= CS8;
	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		[[fallthrough]];
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}
	if (flow == 'r')
		termios.c_cflag |= CRTSCTS;

	port->mctrl |= TIOCM_DTR;
	port->ops->set_termios(port, &termios, &dummy);

	if (co) {
		co->cflag = static_cast<int>(termios.c_cflag);
		co->ispeed = termios.c_ispeed;
		co->ospeed = termios.c_ospeed;
	}
	return 0;
}

extern "C" tty_driver *uart_console_device(console *co, int *index)
{
	auto *p = static_cast<uart_driver *>(co->data);
	*index = co->index;
	return p->tty_driver;
}

extern "C" uart_port *uart_get_console(uart_port *ports, int nr, console *co)
{
	int idx = co->index;

	if (idx < 0 || idx >= nr || (ports[idx].iobase == 0 && ports[idx].membase == nullptr))
		for (idx = 0; idx < nr; idx++)
			if (ports[idx].iobase != 0 || ports[idx].membase != nullptr)
				break;
	co->index = static_cast<short>(idx);
	return ports + idx;
}

namespace {

int uart_poll_init(tty_driver *driver, int line, char *options)
{
	auto *drv = static_cast<uart_driver *>(driver->driver_state);
	uart_state *state = drv->state + line;
	tty_port *tport = &state->port;
	int baud = 9600, bits = 8, parity = 'n', flow = 'n';
	int ret = 0;

	mutex_guard guard(&tport->mutex);
	uart_port *port = uart_port_check(state);
	if (!port || port->type == UART_TYPE_UNKNOWN || !(port->ops->poll_get_char && port->ops->poll_put_char))
		return -1;

	enum uart_pm_state pm_state = state->pm_state;
	uart_change_pm(state, UART_PM_STATE_ON);
	if (port->ops->poll_init && !tty_port_initialized(tport))
		ret = port->ops->poll_init(port);
	if (!ret && options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
		console_list_lock();
		ret = uart_set_options(port, nullptr, baud, parity, bits, flow);
		console_list_unlock();
	}
	if (ret)
		uart_change_pm(state, pm_state);
	return ret;
}

int uart_poll_get_char(tty_driver *driver, int line)
{
	auto *drv = static_cast<uart_driver *>(driver->driver_state);
	uart_state *state = drv->state + line;
	uart_port *port = uart_port_ref(state);
	int ret = -1;

	if (port) {
		ret = port->ops->poll_get_char(port);
		uart_port_deref(port);
	}
	return ret;
}

void uart_poll_put_char(tty_driver *driver, int line, char ch)
{
	auto *drv = static_cast<uart_driver *>(driver->driver_state);
	uart_state *state = drv->state + line;
	uart_port *port = uart_port_ref(state);

	if (!port)
		return;
	if (ch == '\n')
		port->ops->poll_put_char(port, '\r');
	port->ops->poll_put_char(port, static_cast<unsigned char>(ch));
	uart_port_deref(port);
}

} // namespace

/* ---- events from drivers ---- */

extern "C" void uart_write_wakeup(uart_port *port)
{
	uart_state *state = port->state;
	BUG_ON(!state);
	tty_port_tty_wakeup(&state->port);
}

extern "C" void uart_insert_char(uart_port *port, unsigned int status, unsigned int overrun, u8 ch, u8 flag)
{
	tty_port *tport = &port->state->port;

	if ((status & port->ignore_status_mask & ~overrun) == 0)
		if (!tty_insert_flip_char(tport, ch, flag))
			++port->icount.buf_overrun;

	/* An overrun loses the character after this one: a marker says so. */
	if (status & ~port->ignore_status_mask & overrun)
		if (!tty_insert_flip_char(tport, 0, TTY_OVERRUN))
			++port->icount.buf_overrun;
}

extern "C" void uart_handle_dcd_change(uart_port *uport, bool active)
{
	tty_port *port = &uport->state->port;
	tty_struct *tty = port->tty;

	if (tty) {
		tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->dcd_change)
				ld->ops->dcd_change(tty, active);
			tty_ldisc_deref(ld);
		}
	}
	uport->icount.dcd++;
	if (uport->status & UART_STAT_DCD_WATCH) {
		if (active)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

extern "C" void uart_handle_cts_change(uart_port *uport, bool active)
{
	uport->icount.cts++;
	if (uart_softcts_mode(uport)) {
		if (uport->hw_stopped) {
			if (active) {
				uport->hw_stopped = false;
				uport->ops->start_tx(uport);
				uart_write_wakeup(uport);
			}
		} else if (!active) {
			uport->hw_stopped = true;
			uport->ops->stop_tx(uport);
		}
	}
}

extern "C" void uart_xchar_out(uart_port *uport, int offset)
{
	serial_port_out(uport, offset, uport->x_char);
	uport->icount.tx++;
	uport->x_char = 0;
}

/* The serial SysRq toggle sequence is empty on this system. */
extern "C" bool uart_try_toggle_sysrq(uart_port *, u8)
{
	return false;
}

/* ---- registration ---- */

extern "C" int uart_register_driver(uart_driver *drv)
{
	tty_driver *normal;
	int retval = -ENOMEM;

	BUG_ON(drv->state);

	drv->state = static_cast<uart_state *>(kcalloc(static_cast<size_t>(drv->nr), sizeof(uart_state),
						       GFP_KERNEL));
	if (!drv->state)
		return -ENOMEM;

	normal = tty_alloc_driver(static_cast<unsigned int>(drv->nr),
				  TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV);
	if (IS_ERR(normal)) {
		retval = static_cast<int>(PTR_ERR(normal));
		goto out_kfree;
	}
	drv->tty_driver = normal;

	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = SERIAL_TYPE_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_ops);

	for (int i = 0; i < drv->nr; i++) {
		tty_port *port = &drv->state[i].port;
		tty_port_init(port);
		port->ops = &uart_port_ops;
	}

	retval = tty_register_driver(normal);
	if (retval >= 0)
		return retval;

	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	tty_driver_kref_put(normal);
out_kfree:
	drv->tty_driver = nullptr;
	kfree(drv->state);
	drv->state = nullptr;
	return retval;
}

extern "C" void uart_unregister_driver(uart_driver *drv)
{
	tty_driver *p = drv->tty_driver;

	tty_unregister_driver(p);
	tty_driver_kref_put(p);
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

namespace {

void uart_report_port(uart_driver *drv, uart_port *port)
{
	char address[64];

	if (port->iotype == UART_IO_PORT)
		snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase);
	else if (port->iotype == UART_IO_HUB6)
		snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase, port->hub6);
	else if (uart_iotype_is_mem(port->iotype))
		snprintf(address, sizeof(address), "MMIO 0x%llx", static_cast<unsigned long long>(port->mapbase));
	else
		strscpy(address, "*unknown*", sizeof(address));
	const char *type = port->ops->type ? port->ops->type(port) : nullptr;
	pr_info("%s%s%s at %s (irq = %d, base_baud = %d) is a %s\n", port->dev ? dev_name(port->dev) : "",
		port->dev ? ": " : "", port->name, address, port->irq, port->uartclk / 16,
		type ? type : "unknown");

	if (port->flags & UART_FLAG_EXTRA_BAUD)
		pr_info("%s%s%s extra baud rates supported: %d, %d", port->dev ? dev_name(port->dev) : "",
			port->dev ? ": " : "", port->name, port->uartclk / 8, port->uartclk / 4);
	(void)drv;
}

void uart_configure_port(uart_driver *drv, uart_state *state, uart_port *port)
{
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	int flags = 0;
	if (port->flags & UART_FLAG_PROBE_IRQ)
		flags |= UART_PROBE_IRQ;
	if (port->flags & UART_FLAG_AUTOCONFIG) {
		if (!(port->flags & UART_FLAG_FIXED_TYPE)) {
			port->type = UART_TYPE_UNKNOWN;
			flags |= UART_PROBE_TYPE;
		}
		/* Detection must not meet the console writer half-way. */
		if (uart_console(port))
			console_lock();
		port->ops->config_port(port, flags);
		if (uart_console(port))
			console_unlock();
	}

	if (port->type == UART_TYPE_UNKNOWN)
		return;

	uart_report_port(drv, port);

	bool cons = uart_console(port);
	if (cons)
		console_lock();
	uart_change_pm(state, UART_PM_STATE_ON);
	unsigned long irqflags;
	spin_lock_irqsave(&port->lock, irqflags);
	port->mctrl &= TIOCM_DTR;
	if (!(port->rs485.flags & RS485_ENABLED))
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, irqflags);
	uart_rs485_config(port);
	if (cons)
		console_unlock();

	/* A console whose port was still empty at console time registers now. */
	if (port->cons && !console_listed(port->cons))
		register_console(port->cons);

	if (!uart_console(port))
		uart_change_pm(state, UART_PM_STATE_OFF);
}

} // namespace

extern const attribute_group tty_dev_attr_group;

/* Attaches a port to its line, with the line's terminal device. */
extern "C" int serial_core_add_one_port(uart_driver *drv, uart_port *uport)
{
	if (uport->line >= static_cast<unsigned int>(drv->nr))
		return -EINVAL;

	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;

	mutex_guard guard(&port->mutex);
	if (state->uart_port)
		return -EINVAL;

	char *name = kasprintf(GFP_KERNEL, "%s%d", drv->dev_name, drv->tty_driver->name_base + uport->line);
	if (!name)
		return -ENOMEM;
	uport->name = name;

	/* The serial attributes, the driver's own group once known, the end. */
	uport->tty_groups = static_cast<const attribute_group **>(kcalloc(3, sizeof(*uport->tty_groups), GFP_KERNEL));
	if (!uport->tty_groups) {
		kfree(name);
		uport->name = nullptr;
		return -ENOMEM;
	}
	uport->tty_groups[0] = &tty_dev_attr_group;

	atomic_set(&state->refcount, 1);
	init_waitqueue_head(&state->remove_wait);
	state->uart_port = uport;
	uport->state = state;
	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->minor = static_cast<unsigned int>(drv->tty_driver->minor_start) + uport->line;

	/* A registered console's lock is held by its writer. */
	if (!uart_console_registered(uport))
		spin_lock_init(&uport->lock);

	/* CALL SITE: of_console_check() lets a port the device tree describes
	 * name its console line from /chosen, once the tree's console scan
	 * exists; this board's UARTs come from a platform table. */

	tty_port_link_device(port, drv->tty_driver, uport->line);
	uart_configure_port(drv, state, uport);

	port->console = uart_console(uport);

	if (uport->attr_group)
		uport->tty_groups[1] = uport->attr_group;

	device *tty_dev = tty_port_register_device_attr_serdev(port, drv->tty_driver, uport->line, uport->dev,
								port, uport->tty_groups);
	/* Wake-up sources need power management, which this system lacks. */
	if (IS_ERR(tty_dev))
		dev_err(uport->dev, "Cannot register tty device on line %d\n", uport->line);
	return 0;
}

extern "C" void serial_core_remove_one_port(uart_driver *drv, uart_port *uport)
{
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;
	uart_port *uart_port;

	mutex_lock(&port->mutex);
	uart_port = uart_port_check(state);
	if (uart_port != uport)
		dev_alert(uport->dev, "Removing wrong port: %p != %p\n", static_cast<void *>(uart_port),
			  static_cast<void *>(uport));
	if (!uart_port) {
		mutex_unlock(&port->mutex);
		return;
	}
	mutex_unlock(&port->mutex);

	tty_port_unregister_device(port, drv->tty_driver, uport->line);
	tty_port_tty_vhangup(port);

	/* Only a console that is on the list has anything to unregister. */
	if (uart_console_registered(uport))
		unregister_console(uport->cons);

	if (uport->type != UART_TYPE_UNKNOWN && uport->ops->release_port)
		uport->ops->release_port(uport);
	kfree(uport->tty_groups);
	uport->tty_groups = nullptr;
	kfree(uport->name);
	uport->name = nullptr;
	uport->type = UART_TYPE_UNKNOWN;
	uport->port_dev = nullptr;

	mutex_lock(&port->mutex);
	WARN_ON(atomic_dec_return(&state->refcount) < 0);
	wait_event(state->remove_wait, !atomic_read(&state->refcount));
	state->uart_port = nullptr;
	mutex_unlock(&port->mutex);
}

namespace {

/* The controller device of a port's hardware device and controller index. */
device *serial_core_ctrl_find(uart_driver *drv, device *phys_dev, unsigned int ctrl_id)
{
	for (int line = 0; line < drv->nr; line++) {
		uart_state *state = drv->state + line;
		uart_port *port = state->uart_port;
		if (!port || !port->port_dev)
			continue;
		if (port->dev == phys_dev && port->ctrl_id == ctrl_id)
			return port->port_dev->dev.parent;
	}
	return nullptr;
}

} // namespace

extern "C" int serial_core_register_port(uart_driver *drv, uart_port *port)
{
	serial_ctrl_device *new_ctrl_dev = nullptr;
	int ret;

	mutex_guard guard(&port_mutex);

	port->flags |= UART_FLAG_DEAD;

	device *ctrl_dev = serial_core_ctrl_find(drv, port->dev, port->ctrl_id);
	if (!ctrl_dev) {
		new_ctrl_dev = serial_base_ctrl_add(port, port->dev);
		if (IS_ERR(new_ctrl_dev))
			return static_cast<int>(PTR_ERR(new_ctrl_dev));
		ctrl_dev = &new_ctrl_dev->dev;
	}

	port->port_dev = serial_base_port_add(port, container_of(ctrl_dev, serial_ctrl_device, dev));
	if (IS_ERR(port->port_dev)) {
		ret = static_cast<int>(PTR_ERR(port->port_dev));
		port->port_dev = nullptr;
		goto err_remove_ctrl_dev;
	}

	ret = serial_core_add_one_port(drv, port);
	if (ret)
		goto err_unregister_port_dev;

	port->flags &= ~UART_FLAG_DEAD;
	return 0;

err_unregister_port_dev:
	serial_base_port_device_remove(port->port_dev);
	port->port_dev = nullptr;
err_remove_ctrl_dev:
	serial_base_ctrl_device_remove(new_ctrl_dev);
	return ret;
}

extern "C" void serial_core_unregister_port(uart_driver *drv, uart_port *port)
{
	mutex_guard guard(&port_mutex);

	device *phys_dev = port->dev;
	serial_port_device *port_dev = port->port_dev;
	device *ctrl_dev = port_dev ? port_dev->dev.parent : nullptr;
	unsigned int ctrl_id = port->ctrl_id;

	port->flags |= UART_FLAG_DEAD;
	serial_core_remove_one_port(drv, port);
	serial_base_port_device_remove(port_dev);

	/* The controller goes with the last port on it. */
	if (ctrl_dev && !serial_core_ctrl_find(drv, phys_dev, ctrl_id))
		serial_base_ctrl_device_remove(container_of(ctrl_dev, serial_ctrl_device, dev));
}

extern "C" int uart_add_one_port(uart_driver *drv, uart_port *uport)
{
	return serial_ctrl_register_port(drv, uport);
}

extern "C" void uart_remove_one_port(uart_driver *drv, uart_port *uport)
{
	serial_ctrl_unregister_port(drv, uport);
}

/* ---- attributes of a serial terminal device ---- */

namespace {

void uart_attr_info(device *dev, serial_struct *ss)
{
	tty_port *port = static_cast<tty_port *>(dev_get_drvdata(dev));
	memset(ss, 0, sizeof(*ss));
	mutex_guard guard(&port->mutex);
	uart_get_info(port, ss);
}

#define UART_ATTR_SHOW(attr_name, fmt, expr)                                                  \
	ssize_t attr_name##_show(device *dev, device_attribute *, char *buf)                  \
	{                                                                                     \
		serial_struct tmp;                                                            \
		uart_attr_info(dev, &tmp);                                                    \
		return sysfs_emit(buf, fmt, expr);                                            \
	}                                                                                     \
	DEVICE_ATTR_RO(attr_name)

UART_ATTR_SHOW(uartclk, "%d\n", tmp.baud_base * 16);
UART_ATTR_SHOW(type, "%d\n", tmp.type);
UART_ATTR_SHOW(line, "%d\n", tmp.line);
UART_ATTR_SHOW(port, "0x%lX\n", static_cast<unsigned long>(tmp.port));
UART_ATTR_SHOW(irq, "%d\n", tmp.irq);
UART_ATTR_SHOW(flags, "0x%X\n", static_cast<unsigned int>(tmp.flags));
UART_ATTR_SHOW(xmit_fifo_size, "%d\n", tmp.xmit_fifo_size);
UART_ATTR_SHOW(close_delay, "%d\n", tmp.close_delay);
UART_ATTR_SHOW(closing_wait, "%d\n", tmp.closing_wait);
UART_ATTR_SHOW(custom_divisor, "%d\n", tmp.custom_divisor);
UART_ATTR_SHOW(io_type, "%d\n", tmp.io_type);
UART_ATTR_SHOW(iomem_base, "0x%lX\n", static_cast<unsigned long>(tmp.iomem_base));
UART_ATTR_SHOW(iomem_reg_shift, "%d\n", tmp.iomem_reg_shift);

uart_port *attr_port(device *dev)
{
	tty_port *port = static_cast<tty_port *>(dev_get_drvdata(dev));
	return container_of(port, uart_state, port)->uart_port;
}

ssize_t console_show(device *dev, device_attribute *, char *buf)
{
	tty_port *port = static_cast<tty_port *>(dev_get_drvdata(dev));
	bool console = false;

	mutex_lock(&port->mutex);
	uart_port *uport = attr_port(dev);
	if (uport)
		console = uart_console_registered(uport);
	mutex_unlock(&port->mutex);
	return sysfs_emit(buf, "%c\n", console ? 'Y' : 'N');
}

ssize_t console_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	tty_port *port = static_cast<tty_port *>(dev_get_drvdata(dev));
	bool user;
	int ret = kstrtobool(buf, &user);
	if (ret)
		return ret;

	mutex_guard guard(&port->mutex);
	uart_port *uport = attr_port(dev);
	if (!uport)
		return -ENXIO;
	bool oldconsole = uart_console_registered(uport);
	if (oldconsole && !user) {
		ret = unregister_console(uport->cons);
		if (ret < 0)
			return ret;
	} else if (!oldconsole && user) {
		if (!uart_console(uport))
			return -ENOENT;
		uport->console_reinit = 1;
		register_console(uport->cons);
	}
	return static_cast<ssize_t>(count);
}
DEVICE_ATTR_RW(console);

attribute *tty_dev_attrs[] = {
	&dev_attr_uartclk.attr,        &dev_attr_type.attr,         &dev_attr_line.attr,
	&dev_attr_port.attr,           &dev_attr_irq.attr,          &dev_attr_flags.attr,
	&dev_attr_xmit_fifo_size.attr, &dev_attr_close_delay.attr,  &dev_attr_closing_wait.attr,
	&dev_attr_custom_divisor.attr, &dev_attr_io_type.attr,      &dev_attr_iomem_base.attr,
	&dev_attr_iomem_reg_shift.attr, &dev_attr_console.attr,     nullptr,
};

} // namespace

const attribute_group tty_dev_attr_group = {
	.attrs = tty_dev_attrs,
};
