/*
 * Terminal ports: the per-line object that outlives the opens of a
 * terminal. Drivers call these helpers from their open, close and hang-up
 * operations with the terminal lock held.
 */
#include <vorix/bug.h>
#include <vorix/device.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/jiffies.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/slab.h>
#include <vorix/timer.h>
#include <vorix/tty.h>
#include <vorix/tty_flip.h>
#include <uapi/vorix/fcntl.h>

extern "C" size_t tty_port_default_receive_buf(struct tty_port *port, const u8 *p, const u8 *f, size_t count)
{
	struct tty_struct *tty;
	struct tty_ldisc *ld;

	tty = READ_ONCE(port->itty);
	if (!tty)
		return 0;

	ld = tty_ldisc_ref(tty);
	if (!ld)
		return 0;

	count = tty_ldisc_receive_buf(ld, p, f, count);
	tty_ldisc_deref(ld);
	return count;
}

extern "C" void tty_port_default_lookahead_buf(struct tty_port *port, const u8 *p, const u8 *f, size_t count)
{
	struct tty_struct *tty;
	struct tty_ldisc *ld;

	tty = READ_ONCE(port->itty);
	if (!tty)
		return;

	ld = tty_ldisc_ref(tty);
	if (!ld)
		return;

	if (ld->ops->lookahead_buf)
		ld->ops->lookahead_buf(ld->tty, p, f, count);
	tty_ldisc_deref(ld);
}

extern "C" void tty_port_default_wakeup(struct tty_port *port)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

constinit const struct tty_port_client_operations tty_port_default_client_ops = {
	.receive_buf = tty_port_default_receive_buf,
	.lookahead_buf = tty_port_default_lookahead_buf,
	.write_wakeup = tty_port_default_wakeup,
};

extern "C" void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	tty_buffer_init(port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	spin_lock_init(&port->lock);
	port->close_delay = (50 * HZ) / 100;
	port->closing_wait = (3000 * HZ) / 100;
	port->client_ops = &tty_port_default_client_ops;
	kref_init(&port->kref);
}

extern "C" void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (WARN_ON(index >= driver->num))
		return;
	driver->ports[index] = port;
}

extern "C" struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver,
						   unsigned index, struct device *device)
{
	return tty_port_register_device_attr(port, driver, index, device, nullptr, nullptr);
}

extern "C" struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver,
							unsigned index, struct device *device, void *drvdata,
							const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, device, drvdata, attr_grp);
}

/* No serial-device bus exists here: these register the terminal device as
 * the plain forms do. */
extern "C" struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver,
							       unsigned index, struct device *host, void *drvdata,
							       const struct attribute_group **attr_grp)
{
	return tty_port_register_device_attr(port, driver, index, host, drvdata, attr_grp);
}

extern "C" struct device *tty_port_register_device_serdev(struct tty_port *port, struct tty_driver *driver,
							  unsigned index, struct device *host)
{
	return tty_port_register_device_attr_serdev(port, driver, index, host, nullptr, nullptr);
}

extern "C" void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	tty_unregister_device(driver, index);
}

extern "C" int tty_port_alloc_xmit_buf(struct tty_port *port)
{
	mutex_guard guard(&port->buf_mutex);

	if (!port->xmit_buf) {
		port->xmit_buf = reinterpret_cast<u8 *>(get_zeroed_page(GFP_KERNEL));
		if (!port->xmit_buf)
			return -ENOMEM;
		int ret = kfifo_init(&port->xmit_fifo, port->xmit_buf, PAGE_SIZE);
		WARN_ON(ret);
	}
	return 0;
}

extern "C" void tty_port_free_xmit_buf(struct tty_port *port)
{
	mutex_guard guard(&port->buf_mutex);

	free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
	port->xmit_buf = nullptr;
	memset(&port->xmit_fifo, 0, sizeof(port->xmit_fifo));
}

extern "C" void tty_port_destroy(struct tty_port *port)
{
	tty_buffer_cancel_work(port);
	tty_buffer_free_all(port);
}

namespace {

void tty_port_destructor(struct kref *kref)
{
	struct tty_port *port = container_of(kref, struct tty_port, kref);

	/* A port whose terminal is still installed is left alone: its memory
	 * is still in use. */
	if (WARN_ON(port->itty))
		return;
	free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
	tty_port_destroy(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}

} // namespace

extern "C" void tty_port_put(struct tty_port *port)
{
	if (port)
		kref_put(&port->kref, tty_port_destructor);
}

extern "C" struct tty_struct *tty_port_tty_get(struct tty_port *port)
{
	spin_lock_irqsave_guard guard(&port->lock);

	return tty_kref_get(port->tty);
}

extern "C" void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	tty_kref_put(port->tty);
	port->tty = tty_kref_get(tty);
	spin_unlock_irqrestore(&port->lock, flags);
}

namespace {

/* Stop the hardware (never for a console port); HUPCL drops DTR and RTS so
 * an attached modem hangs up. Called with port->mutex held. */
void tty_port_shutdown(struct tty_port *port, struct tty_struct *tty)
{
	if (port->console)
		return;

	if (tty_port_initialized(port)) {
		tty_port_set_initialized(port, false);
		if (tty && C_HUPCL(tty))
			tty_port_lower_dtr_rts(port);
		if (port->ops && port->ops->shutdown)
			port->ops->shutdown(port);
	}
}

} // namespace

extern "C" void tty_port_hangup(struct tty_port *port)
{
	struct tty_struct *tty;
	unsigned long flags;

	mutex_lock(&port->mutex);
	spin_lock_irqsave(&port->lock, flags);
	port->count = 0;
	tty = port->tty;
	if (tty)
		set_bit(TTY_IO_ERROR, &tty->flags);
	port->tty = nullptr;
	spin_unlock_irqrestore(&port->lock, flags);
	tty_port_set_active(port, false);
	tty_port_shutdown(port, tty);
	mutex_unlock(&port->mutex);
	tty_kref_put(tty);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

extern "C" void tty_port_tty_hangup(struct tty_port *port, bool check_clocal)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty && (!check_clocal || !C_CLOCAL(tty)))
		tty_hangup(tty);
	tty_kref_put(tty);
}

extern "C" void tty_port_tty_vhangup(struct tty_port *port)
{
	struct tty_struct *tty;

	mutex_lock(&port->mutex);
	tty = tty_port_tty_get(port);
	mutex_unlock(&port->mutex);
	if (tty)
		tty_vhangup(tty);
	tty_kref_put(tty);
}

extern "C" void tty_port_tty_wakeup(struct tty_port *port) { port->client_ops->write_wakeup(port); }

extern "C" bool tty_port_carrier_raised(struct tty_port *port)
{
	if (!port->ops || !port->ops->carrier_raised)
		return true;
	return port->ops->carrier_raised(port);
}

extern "C" void tty_port_raise_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, true);
}

extern "C" void tty_port_lower_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, false);
}

extern "C" int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	int do_clocal = 0, retval;
	unsigned long flags;
	DEFINE_WAIT(wait);

	/* A driver's open, called by tty_open with the terminal locked. */
	lockdep_assert_held(&tty->legacy_mutex);

	/* A hung-up or failed line: let the open succeed. */
	if (tty_io_error(tty)) {
		tty_port_set_active(port, true);
		return 0;
	}
	if (filp == nullptr || (filp->f_flags & O_NONBLOCK)) {
		if (C_BAUD(tty))
			tty_port_raise_dtr_rts(port);
		tty_port_set_active(port, true);
		return 0;
	}

	if (C_CLOCAL(tty))
		do_clocal = 1;

	/* A sleeping opener is not counted as an open. */
	retval = 0;
	spin_lock_irqsave(&port->lock, flags);
	port->count--;
	port->blocked_open++;
	spin_unlock_irqrestore(&port->lock, flags);

	while (true) {
		if (C_BAUD(tty) && tty_port_initialized(port))
			tty_port_raise_dtr_rts(port);

		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !tty_port_initialized(port)) {
			retval = (port->flags & ASYNC_HUP_NOTIFY) ? -EAGAIN : -ERESTARTSYS;
			break;
		}
		/* The driver is not asked for carrier when CLOCAL is set. */
		if (do_clocal || tty_port_carrier_raised(port))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		tty_unlock(tty);
		schedule();
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &wait);

	/* A hang-up meanwhile has reset count to 0. */
	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count++;
	port->blocked_open--;
	spin_unlock_irqrestore(&port->lock, flags);
	if (retval == 0)
		tty_port_set_active(port, true);
	return retval;
}

namespace {

void tty_port_drain_delay(struct tty_port *port, struct tty_struct *tty)
{
	unsigned int bps = tty_termios_baud_rate(&tty->termios);
	long timeout;

	if (bps > 1200) {
		timeout = (HZ * 10 * port->drain_delay) / bps;
		timeout = max_t(long, timeout, HZ / 10);
	} else {
		timeout = 2 * HZ;
	}
	schedule_timeout_interruptible(timeout);
}

} // namespace

extern "C" int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	unsigned long flags;

	if (tty_hung_up_p(filp))
		return 0;

	spin_lock_irqsave(&port->lock, flags);
	if (tty->count == 1 && port->count != 1) {
		tty_warn(tty, "%s: tty->count = 1 port count = %d\n", "tty_port_close_start", port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		tty_warn(tty, "%s: bad port count (%d)\n", "tty_port_close_start", port->count);
		port->count = 0;
	}
	if (port->count) {
		spin_unlock_irqrestore(&port->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&port->lock, flags);

	tty->closing = true;

	if (tty_port_initialized(port)) {
		/* Output stopped by TCOOFF would stall the drain: discard it. */
		if (tty->flow.tco_stopped)
			tty_driver_flush_buffer(tty);
		if (port->closing_wait != ASYNC_CLOSING_WAIT_NONE)
			tty_wait_until_sent(tty, port->closing_wait);
		if (port->drain_delay)
			tty_port_drain_delay(port, tty);
	}
	tty_ldisc_flush(tty);

	return 1;
}

extern "C" void tty_port_close_end(struct tty_port *port, struct tty_struct *tty)
{
	unsigned long flags;

	tty_ldisc_flush(tty);
	tty->closing = false;

	spin_lock_irqsave(&port->lock, flags);
	if (port->blocked_open) {
		spin_unlock_irqrestore(&port->lock, flags);
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
		spin_lock_irqsave(&port->lock, flags);
		wake_up_interruptible(&port->open_wait);
	}
	spin_unlock_irqrestore(&port->lock, flags);
	tty_port_set_active(port, false);
}

extern "C" void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	mutex_lock(&port->mutex);
	tty_port_shutdown(port, tty);
	mutex_unlock(&port->mutex);
	if (!port->console)
		set_bit(TTY_IO_ERROR, &tty->flags);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}

extern "C" int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty)
{
	tty->port = port;
	return tty_standard_install(driver, tty);
}

extern "C" int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	spin_lock_irq(&port->lock);
	++port->count;
	spin_unlock_irq(&port->lock);
	tty_port_tty_set(port, tty);

	/* The first open sets the hardware up; a failure leaves the count
	 * raised for the caller's close to undo. */
	mutex_lock(&port->mutex);
	if (!tty_port_initialized(port)) {
		clear_bit(TTY_IO_ERROR, &tty->flags);
		if (port->ops && port->ops->activate) {
			int retval = port->ops->activate(port, tty);

			if (retval) {
				set_bit(TTY_IO_ERROR, &tty->flags);
				mutex_unlock(&port->mutex);
				return retval;
			}
		}
		tty_port_set_initialized(port, true);
	}
	mutex_unlock(&port->mutex);
	return tty_port_block_til_ready(port, tty, filp);
}
