/* The test-only terminal driver (see tty_test_driver.h). */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kdev_t.h>
#include <vorix/mutex.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include "tty_test_driver.h"

namespace {

struct ttytest_line lines[TTYTEST_LINES];
struct tty_driver *driver;
DEFINE_MUTEX(ttytest_mutex);

struct ttytest_line *line_of(struct tty_struct *tty) { return &lines[tty->index]; }

int ttytest_install(struct tty_driver *drv, struct tty_struct *tty)
{
	return tty_port_install(&lines[tty->index].port, drv, tty);
}

int ttytest_open_op(struct tty_struct *tty, struct file *filp) { return tty_port_open(tty->port, tty, filp); }

void ttytest_close_op(struct tty_struct *tty, struct file *filp) { tty_port_close(tty->port, tty, filp); }

ssize_t ttytest_write_op(struct tty_struct *tty, const u8 *buf, size_t count)
{
	struct ttytest_line *l = line_of(tty);
	size_t n = count < l->room ? count : l->room;

	if (n > sizeof(l->out) - l->out_len)
		n = sizeof(l->out) - l->out_len;
	memcpy(l->out + l->out_len, buf, n);
	l->out_len += n;
	l->room -= n;
	l->writes++;
	return n;
}

unsigned int ttytest_write_room(struct tty_struct *tty) { return line_of(tty)->room; }

void ttytest_flush_chars(struct tty_struct *tty) { line_of(tty)->flush_chars++; }

void ttytest_throttle(struct tty_struct *tty) { line_of(tty)->throttles++; }

void ttytest_unthrottle(struct tty_struct *tty) { line_of(tty)->unthrottles++; }

/* The line takes any settings (the hardware fields too). */
void ttytest_set_termios(struct tty_struct *tty, const struct ktermios *old) {}

void ttytest_stop(struct tty_struct *tty) { line_of(tty)->stops++; }

void ttytest_start(struct tty_struct *tty) { line_of(tty)->starts++; }

int ttytest_activate(struct tty_port *port, struct tty_struct *tty)
{
	container_of(port, struct ttytest_line, port)->activates++;
	return 0;
}

void ttytest_shutdown(struct tty_port *port) { container_of(port, struct ttytest_line, port)->shutdowns++; }

void ttytest_dtr_rts(struct tty_port *port, bool active)
{
	container_of(port, struct ttytest_line, port)->dtr_rts = active;
}

int ttytest_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	line_of(tty)->mset = set;
	line_of(tty)->mclear = clear;
	return 0;
}

int ttytest_break_ctl(struct tty_struct *tty, int state)
{
	struct ttytest_line *l = line_of(tty);

	if (l->nbreaks < 4)
		l->breaks[l->nbreaks++] = state;
	return l->break_error;
}

const struct tty_port_operations ttytest_port_ops = {
	.dtr_rts = ttytest_dtr_rts,
	.shutdown = ttytest_shutdown,
	.activate = ttytest_activate,
};

const struct tty_operations ttytest_ops = {
	.install = ttytest_install,
	.open = ttytest_open_op,
	.close = ttytest_close_op,
	.write = ttytest_write_op,
	.flush_chars = ttytest_flush_chars,
	.write_room = ttytest_write_room,
	.set_termios = ttytest_set_termios,
	.throttle = ttytest_throttle,
	.unthrottle = ttytest_unthrottle,
	.stop = ttytest_stop,
	.start = ttytest_start,
	.break_ctl = ttytest_break_ctl,
	.tiocmset = ttytest_tiocmset,
};

} // namespace

extern "C" struct tty_driver *ttytest_driver(void)
{
	mutex_guard guard(&ttytest_mutex);

	if (driver)
		return driver;

	struct tty_driver *d = tty_alloc_driver(TTYTEST_LINES, 0);
	if (IS_ERR(d))
		return nullptr;
	d->driver_name = "ttytest";
	d->name = "ttytest";
	d->major = TTYTEST_MAJOR;
	d->minor_start = 0;
	d->type = TTY_DRIVER_TYPE_SERIAL;
	d->subtype = SERIAL_TYPE_NORMAL;
	d->init_termios = tty_std_termios;
	tty_set_operations(d, &ttytest_ops);
	for (int i = 0; i < TTYTEST_LINES; i++) {
		tty_port_init(&lines[i].port);
		lines[i].port.ops = &ttytest_port_ops;
		tty_port_link_device(&lines[i].port, d, i);
	}
	if (tty_register_driver(d)) {
		tty_driver_kref_put(d);
		return nullptr;
	}
	driver = d;
	return driver;
}

extern "C" struct ttytest_line *ttytest_line(int index) { return &lines[index]; }

extern "C" struct tty_struct *ttytest_open(int index, const struct ktermios *termios)
{
	struct ttytest_line *l = &lines[index];

	if (!ttytest_driver())
		return static_cast<struct tty_struct *>(ERR_PTR(-ENODEV));

	l->out_len = 0;
	l->room = sizeof(l->out);
	l->writes = l->flush_chars = 0;
	l->throttles = l->unthrottles = 0;
	l->stops = l->starts = 0;
	l->activates = l->shutdowns = 0;
	l->dtr_rts = -1;
	l->mset = l->mclear = 0;
	l->nbreaks = 0;
	l->break_error = 0;

	struct tty_struct *tty = tty_kopen_exclusive(MKDEV(TTYTEST_MAJOR, index));
	if (IS_ERR(tty))
		return tty;
	lockdep_assert_held(&tty->legacy_mutex); /* a first exclusive open returns it locked */
	tty_unlock(tty);
	if (termios) {
		struct ktermios k = *termios;

		k.c_ispeed = k.c_ospeed = 38400;
		tty_set_termios(tty, &k);
	}
	return tty;
}

extern "C" void ttytest_close(struct tty_struct *tty)
{
	int index = tty->index;

	tty_kclose(tty);
	/* The port outlives the record; settings are saved for the line:
	 * forget them so every open starts from the defaults. */
	kfree(driver->termios[index]);
	driver->termios[index] = nullptr;
}

extern "C" void ttytest_inject(struct tty_struct *tty, const char *chars, const u8 *flags, size_t n)
{
	struct tty_port *port = tty->port;

	if (flags)
		tty_insert_flip_string_flags(port, reinterpret_cast<const u8 *>(chars), flags, n);
	else
		tty_insert_flip_string(port, reinterpret_cast<const u8 *>(chars), n);
	tty_flip_buffer_push(port);
	tty_buffer_flush_work(port);
}

extern "C" ssize_t ttytest_read(struct tty_struct *tty, u8 *buf, size_t n)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	void *cookie = nullptr;
	unsigned long offset = 0;
	ssize_t ret = 0;
	u8 kernel_buf[64];

	if (!ld)
		return 0;
	do {
		size_t size = n - offset < sizeof(kernel_buf) ? n - offset : sizeof(kernel_buf);

		ret = ld->ops->read(tty, nullptr, kernel_buf, size, &cookie, offset);
		if (ret <= 0)
			break;
		memcpy(buf + offset, kernel_buf, ret);
		offset += ret;
	} while (cookie);
	tty_ldisc_deref(ld);
	return offset ? static_cast<ssize_t>(offset) : ret;
}

extern "C" ssize_t ttytest_write(struct tty_struct *tty, const char *buf, size_t n)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	ssize_t ret;

	if (!ld)
		return -EIO;
	ret = ld->ops->write(tty, nullptr, reinterpret_cast<const u8 *>(buf), n);
	tty_ldisc_deref(ld);
	return ret;
}
