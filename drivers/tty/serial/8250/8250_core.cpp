/*
 * The universal 8250 driver: two port slots registered with the serial core
 * as ttyS0 and ttyS1, interrupt lines shared among several UARTs, poll and
 * back-up timers, and the "ttyS" console with its hand-over from the early
 * console.
 */
#include <vorix/serial_8250.h>
#include <vorix/serial_core.h>
#include <vorix/console.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/moduleparam.h>
#include <vorix/mutex.h>
#include <vorix/platform_device.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/tty.h>

#include "8250.h"

extern "C" {
constinit unsigned int nr_uarts = UART_NR;
constinit unsigned int share_irqs = 0;
constinit unsigned int skip_txen_test = 0;
constinit uart_8250_port serial8250_ports[UART_NR] = {};
constinit platform_device *serial8250_isa_devs;
constinit void (*serial8250_isa_config)(int port, uart_port *up, u32 *capabilities);
}

namespace {

DEFINE_MUTEX(serial_mutex);

/* One interrupt line shared by 8250 ports; exists while a port is linked. */
struct irq_info {
	hlist_node node;
	int irq;
	spinlock_t lock;  /* the chain */
	list_head *head; /* any member of the circular chain; null when empty */
};

constexpr unsigned int NR_IRQ_HASH = 32;
constinit hlist_head irq_lists[NR_IRQ_HASH] = {};
DEFINE_MUTEX(hash_mutex); /* the buckets, and whether an interrupt is requested */

const uart_ops *base_ops;
constinit uart_ops univ8250_port_ops = {};


/* ---- shared interrupt chains ---- */

irqreturn_t serial8250_interrupt(int irq, void *dev_id)
{
	irq_info *i = static_cast<irq_info *>(dev_id);
	list_head *l, *end = nullptr;
	int pass_counter = 0, handled = 0;

	spin_lock(&i->lock);
	l = i->head;
	do {
		uart_8250_port *up = list_entry(l, uart_8250_port, list);
		uart_port *port = &up->port;

		if (port->handle_irq(port)) {
			handled = 1;
			end = nullptr;
		} else if (end == nullptr) {
			end = l;
		}
		l = l->next;
		if (l == i->head && pass_counter++ > 512)
			break;
	} while (l != end);
	spin_unlock(&i->lock);
	(void)irq;
	return IRQ_RETVAL(handled);
}

void serial_do_unlink(irq_info *i, uart_8250_port *up)
{
	spin_lock_irq(&i->lock);
	if (!list_empty(i->head)) {
		if (i->head == &up->list)
			i->head = i->head->next;
		list_del(&up->list);
	} else {
		i->head = nullptr;
	}
	spin_unlock_irq(&i->lock);
	if (i->head == nullptr) {
		hlist_del(&i->node);
		kfree(i);
	}
}

irq_info *find_irq_info(int irq)
{
	irq_info *i;
	hlist_for_each_entry(i, &irq_lists[irq % NR_IRQ_HASH], node)
		if (i->irq == irq)
			return i;
	return nullptr;
}

int serial_link_irq_chain(uart_8250_port *up)
{
	int irq = static_cast<int>(up->port.irq);
	mutex_guard guard(&hash_mutex);

	irq_info *i = find_irq_info(irq);
	if (!i) {
		i = static_cast<irq_info *>(kzalloc(sizeof(*i), GFP_KERNEL));
		if (!i)
			return -ENOMEM;
		spin_lock_init(&i->lock);
		i->irq = irq;
		hlist_add_head(&i->node, &irq_lists[irq % NR_IRQ_HASH]);
	}

	spin_lock_irq(&i->lock);
	if (i->head) {
		list_add(&up->list, i->head);
		spin_unlock_irq(&i->lock);
		return 0;
	}
	INIT_LIST_HEAD(&up->list);
	i->head = &up->list;
	spin_unlock_irq(&i->lock);
	int ret = request_irq(up->port.irq, serial8250_interrupt, up->port.irqflags, up->port.name, i);
	if (ret < 0)
		serial_do_unlink(i, up);
	return ret;
}

void serial_unlink_irq_chain(uart_8250_port *up)
{
	mutex_guard guard(&hash_mutex);
	irq_info *i = find_irq_info(static_cast<int>(up->port.irq));
	if (WARN_ON(!i) || WARN_ON(!i->head))
		return;
	if (list_empty(i->head))
		free_irq(up->port.irq, i);
	serial_do_unlink(i, up);
}

int univ8250_setup_irq(uart_8250_port *up)
{
	if (!up->port.irq)
		return 0;
	return serial_link_irq_chain(up);
}

void univ8250_release_irq(uart_8250_port *up)
{
	del_timer_sync(&up->timer);
	up->timer.function = serial8250_timeout;
	if (up->port.irq)
		serial_unlink_irq_chain(up);
}

void univ8250_setup_timer(uart_8250_port *up)
{
	uart_port *port = &up->port;

	if (up->bugs & UART_BUG_THRE) {
		up->timer.function = serial8250_backup_timeout;
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port) + HZ / 5);
	}
	if (!port->irq)
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port));
}

constexpr uart_8250_ops univ8250_driver_ops = {
	.setup_irq = univ8250_setup_irq,
	.release_irq = univ8250_release_irq,
	.setup_timer = univ8250_setup_timer,
};

/* ---- slots ---- */

uart_8250_port *serial8250_setup_port(unsigned int index)
{
	if (index >= UART_NR)
		return nullptr;
	uart_8250_port *up = &serial8250_ports[index];
	up->port.line = index;
	up->port.port_id = index;
	serial8250_init_port(up);
	if (!base_ops)
		base_ops = up->port.ops;
	up->port.ops = &univ8250_port_ops;
	timer_setup(&up->timer, serial8250_timeout, 0);
	up->ops = &univ8250_driver_ops;
	serial8250_set_defaults(up);
	return up;
}

} // namespace

extern "C" void serial8250_isa_init_ports(void)
{
	static bool first = true;
	if (!first)
		return;
	first = false;
	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;
	for (unsigned int i = 0; i < nr_uarts; i++)
		serial8250_setup_port(i);
	univ8250_port_ops = *base_ops;
}

extern "C" void serial8250_apply_quirks(uart_8250_port *up)
{
	up->port.quirks |= skip_txen_test ? UART_QUIRK_SKIP_TXEN_TEST : 0;
}

extern "C" void serial8250_timeout(timer_list *t)
{
	uart_8250_port *up = from_timer(up, t, timer);
	up->port.handle_irq(&up->port);
	mod_timer(&up->timer, jiffies + uart_poll_timeout(&up->port));
}

extern "C" void serial8250_backup_timeout(timer_list *t)
{
	uart_8250_port *up = from_timer(up, t, timer);
	unsigned int iir, ier = 0;
	unsigned long flags;
	u16 lsr;

	spin_lock_irqsave(&up->port.lock, flags);
	/* The interrupt handler on another processor must not run the body at
	 * the same time: mask the UART while looking. */
	if (up->port.irq) {
		ier = serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
	}
	iir = serial_in(up, UART_IIR);
	lsr = serial_lsr_in(up);
	if ((iir & UART_IIR_NO_INT) && (up->ier & UART_IER_THRI) &&
	    (!uart_circ_empty(&up->port.state->xmit) || up->port.x_char) && (lsr & UART_LSR_THRE)) {
		iir &= ~(UART_IIR_ID | UART_IIR_NO_INT);
		iir |= UART_IIR_THRI;
	}
	if (!(iir & UART_IIR_NO_INT))
		serial8250_tx_chars(up);
	if (up->port.irq)
		serial_out(up, UART_IER, static_cast<int>(ier));
	spin_unlock_irqrestore(&up->port.lock, flags);
	mod_timer(&up->timer, jiffies + uart_poll_timeout(&up->port) + HZ / 5);
}

extern "C" void serial_8250_overrun_backoff_work(work_struct *work)
{
	uart_8250_port *up = container_of(to_delayed_work(work), uart_8250_port, overrun_backoff);
	uart_port *port = &up->port;
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	up->ier |= UART_IER_RLSI | UART_IER_RDI;
	port->read_status_mask |= UART_LSR_DR;
	serial_out(up, UART_IER, up->ier);
	spin_unlock_irqrestore(&port->lock, flags);
}

extern "C" uart_8250_port *serial8250_get_port(int line)
{
	return &serial8250_ports[line];
}

extern "C" void serial8250_set_isa_configurator(void (*v)(int port, uart_port *up, u32 *capabilities))
{
	serial8250_isa_config = v;
}

/* ---- the "ttyS" console ---- */

namespace {

void univ8250_console_write(console *co, const char *s, unsigned int count)
{
	serial8250_console_write(&serial8250_ports[co->index], s, count);
}

int univ8250_console_setup(console *co, char *options)
{
	if (co->index < 0 || co->index >= UART_NR)
		co->index = 0;
	/* "8250.nr_uarts=" below the slots still lets a console name any. */
	while (nr_uarts <= static_cast<unsigned int>(co->index)) {
		if (!serial8250_setup_port(nr_uarts))
			return -ENODEV;
		nr_uarts++;
	}
	uart_port *port = &serial8250_ports[co->index].port;
	port->cons = co;
	int retval = serial8250_console_setup(port, options, false);
	if (retval != 0)
		port->cons = nullptr;
	return retval;
}

int univ8250_console_exit(console *co)
{
	return serial8250_console_exit(&serial8250_ports[co->index].port);
}

/* "console=uart8250,io,0x3f8[,options]": the port the early console
 * printed on takes over, at the rate the early console left. */
int univ8250_console_match(console *co, char *name, int idx, char *options)
{
	unsigned char iotype;
	u64 addr;

	if (strncmp(name, "uart", 4))
		return -ENODEV;
	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -ENODEV;
	(void)idx;
	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_port *port = &serial8250_ports[i].port;
		if (port->iotype != iotype)
			continue;
		if (uart_iotype_is_mem(iotype) && port->mapbase != addr)
			continue;
		if (iotype == UART_IO_PORT && port->iobase != addr)
			continue;
		co->index = static_cast<short>(i);
		port->cons = co;
		return serial8250_console_setup(port, options, true);
	}
	return -ENODEV;
}

} // namespace

extern "C" constinit console univ8250_console = {
	.name = "ttyS",
	.write = univ8250_console_write,
	.device = uart_console_device,
	.setup = univ8250_console_setup,
	.exit = univ8250_console_exit,
	.match = univ8250_console_match,
	.flags = CON_PRINTBUFFER | CON_ANYTIME,
	.index = -1,
	.data = &serial8250_reg,
};

namespace {

int __init univ8250_console_init()
{
	if (nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();
	register_console(&univ8250_console);
	return 0;
}
console_initcall(univ8250_console_init);

} // namespace

extern "C" constinit uart_driver serial8250_reg = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = 4,
	.minor = 64,
	.nr = UART_NR,
	.cons = &univ8250_console,
};

/* ---- registration ---- */

namespace {

uart_8250_port *serial8250_find_match_or_unused(const uart_port *port)
{
	unsigned int i;

	for (i = 0; i < nr_uarts; i++)
		if (uart_match_port(&serial8250_ports[i].port, port))
			return &serial8250_ports[i];

	i = port->line;
	if (i < nr_uarts && serial8250_ports[i].port.type == PORT_UNKNOWN &&
	    serial8250_ports[i].port.iobase == 0)
		return &serial8250_ports[i];

	for (i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN && serial8250_ports[i].port.iobase == 0)
			return &serial8250_ports[i];

	for (i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN)
			return &serial8250_ports[i];

	if (nr_uarts >= UART_NR)
		return nullptr;
	uart_8250_port *up = serial8250_setup_port(nr_uarts);
	if (up)
		nr_uarts++;
	return up;
}

} // namespace

extern "C" int serial8250_register_8250_port(const uart_8250_port *up)
{
	uart_8250_port *uart;
	int ret;

	if (up->port.uartclk == 0)
		return -EINVAL;

	mutex_guard guard(&serial_mutex);

	uart = serial8250_find_match_or_unused(&up->port);
	if (!uart)
		return -ENOSPC;
	if (uart->port.type == PORT_8250_CIR)
		return -ENODEV;

	if (uart->port.dev)
		uart_remove_one_port(&serial8250_reg, &uart->port);

	uart->port.ctrl_id = up->port.ctrl_id;
	uart->port.port_id = up->port.port_id;
	uart->port.iobase = up->port.iobase;
	uart->port.membase = up->port.membase;
	uart->port.irq = up->port.irq;
	uart->port.irqflags = up->port.irqflags;
	uart->port.uartclk = up->port.uartclk;
	uart->port.fifosize = up->port.fifosize;
	uart->port.regshift = up->port.regshift;
	uart->port.iotype = up->port.iotype;
	uart->port.flags = up->port.flags | UART_FLAG_AUTOCONFIG;
	uart->bugs = up->bugs;
	uart->port.mapbase = up->port.mapbase;
	uart->port.mapsize = up->port.mapsize;
	uart->port.private_data = up->port.private_data;
	uart->tx_loadsz = up->tx_loadsz;
	uart->capabilities = up->capabilities;
	uart->port.throttle = up->port.throttle;
	uart->port.unthrottle = up->port.unthrottle;
	uart->port.rs485_config = up->port.rs485_config;
	uart->port.rs485_supported = up->port.rs485_supported;
	uart->port.rs485 = up->port.rs485;
	uart->rs485_start_tx = up->rs485_start_tx;
	uart->rs485_stop_tx = up->rs485_stop_tx;
	uart->lsr_save_mask = up->lsr_save_mask;
	uart->dma = up->dma;

	if (uart->port.fifosize && !uart->tx_loadsz)
		uart->tx_loadsz = uart->port.fifosize;

	if (up->port.dev) {
		uart->port.dev = up->port.dev;
		ret = uart_get_rs485_mode(&uart->port);
		if (ret)
			goto err;
	}
	if (up->port.flags & UART_FLAG_FIXED_TYPE)
		uart->port.type = up->port.type;
	/* Modem-control GPIOs: no board of this system has any, so
	 * mctrl_gpio_init finds none and the port keeps no set. */
	uart->gpios = nullptr;

	serial8250_set_defaults(uart);

	if (up->port.serial_in)
		uart->port.serial_in = up->port.serial_in;
	if (up->port.serial_out)
		uart->port.serial_out = up->port.serial_out;
	if (up->port.handle_irq)
		uart->port.handle_irq = up->port.handle_irq;
	if (up->port.set_termios)
		uart->port.set_termios = up->port.set_termios;
	if (up->port.set_ldisc)
		uart->port.set_ldisc = up->port.set_ldisc;
	if (up->port.get_mctrl)
		uart->port.get_mctrl = up->port.get_mctrl;
	if (up->port.set_mctrl)
		uart->port.set_mctrl = up->port.set_mctrl;
	if (up->port.get_divisor)
		uart->port.get_divisor = up->port.get_divisor;
	if (up->port.set_divisor)
		uart->port.set_divisor = up->port.set_divisor;
	if (up->port.startup)
		uart->port.startup = up->port.startup;
	if (up->port.shutdown)
		uart->port.shutdown = up->port.shutdown;
	if (up->port.pm)
		uart->port.pm = up->port.pm;
	if (up->port.handle_break)
		uart->port.handle_break = up->port.handle_break;
	if (up->dl_read)
		uart->dl_read = up->dl_read;
	if (up->dl_write)
		uart->dl_write = up->dl_write;

	if (uart->port.type != PORT_8250_CIR) {
		if (serial8250_isa_config != nullptr)
			serial8250_isa_config(0, &uart->port, &uart->capabilities);
		serial8250_apply_quirks(uart);
		ret = uart_add_one_port(&serial8250_reg, &uart->port);
		if (ret)
			goto err;
		ret = static_cast<int>(uart->port.line);
	} else {
		dev_info(uart->port.dev, "skipping CIR port at 0x%lx / 0x%llx, IRQ %d\n", uart->port.iobase,
			 static_cast<unsigned long long>(uart->port.mapbase), uart->port.irq);
		ret = 0;
	}

	if (!uart->lsr_save_mask)
		uart->lsr_save_mask = UART_LSR_BRK_ERROR_BITS;
	if (up->overrun_backoff_time_ms > 0) {
		uart->overrun_backoff_time_ms = up->overrun_backoff_time_ms;
		INIT_DELAYED_WORK(&uart->overrun_backoff, serial_8250_overrun_backoff_work);
	} else {
		uart->overrun_backoff_time_ms = 0;
	}
	return ret;

err:
	uart->port.dev = nullptr;
	return ret;
}

extern "C" void serial8250_unregister_port(int line)
{
	uart_8250_port *uart = &serial8250_ports[line];

	mutex_guard guard(&serial_mutex);

	if (uart->em485) {
		unsigned long flags;
		spin_lock_irqsave(&uart->port.lock, flags);
		serial8250_em485_destroy(uart);
		spin_unlock_irqrestore(&uart->port.lock, flags);
	}
	uart_remove_one_port(&serial8250_reg, &uart->port);
	if (serial8250_isa_devs) {
		uart->port.flags &= ~UART_FLAG_AUTOCONFIG;
		uart->port.type = PORT_UNKNOWN;
		uart->port.dev = &serial8250_isa_devs->dev;
		uart->port.port_id = static_cast<unsigned int>(line);
		uart->capabilities = 0;
		serial8250_init_port(uart);
		serial8250_apply_quirks(uart);
		(void)uart_add_one_port(&serial8250_reg, &uart->port);
	} else {
		uart->port.dev = nullptr;
	}
}

/* "8250.nr_uarts=", "8250.share_irqs=", "8250.skip_txen_test=", and the same
 * under "8250_core.". */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "8250."
module_param(share_irqs, uint, 0644);
module_param(nr_uarts, uint, 0644);
module_param(skip_txen_test, uint, 0644);

/* Only carries the second set of names, "8250_core.<name>", for the same
 * three settings. */
extern "C" void s8250_options(void) {}

#define S8250_CORE_PARAM(var)                                                                     \
	static const char __param_str_core_##var[] = "8250_core." #var;                          \
	static const struct kernel_param __param_core_##var __used __section("__param")           \
		__aligned(sizeof(void *)) = {__param_str_core_##var, THIS_MODULE, &param_ops_uint, \
					     0644, -1, 0, {.arg = &var}}
S8250_CORE_PARAM(share_irqs);
S8250_CORE_PARAM(nr_uarts);
S8250_CORE_PARAM(skip_txen_test);
