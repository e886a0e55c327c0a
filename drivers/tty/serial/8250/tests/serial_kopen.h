/* A serial line opened from inside the kernel, as a driver-side user (or a
 * test) opens one: the record, then the driver's open that starts the line. */
#pragma once

#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/kdev_t.h>
#include <vorix/tty.h>
#include <vorix/tty_ldisc.h>

/* ttyS<line>: major 4, minors from 64. Null when it cannot be opened. */
static inline struct tty_struct *serial_kopen(int line)
{
	struct tty_struct *tty = tty_kopen_exclusive(MKDEV(4, 64 + line));
	if (IS_ERR(tty))
		return nullptr;
	/* A kernel open returns the record locked. */
	lockdep_assert_held(&tty->legacy_mutex);
	int err = tty->ops->open(tty, nullptr);
	tty_unlock(tty);
	if (err) {
		tty_kclose(tty);
		return nullptr;
	}
	return tty;
}

static inline void serial_kclose(struct tty_struct *tty)
{
	tty->ops->close(tty, nullptr);
	tty_kclose(tty);
}

/* A write through the line's discipline, as a program's write goes. */
static inline ssize_t serial_ld_write(struct tty_struct *tty, const void *buf, size_t n)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ssize_t ret = ld->ops->write(tty, nullptr, static_cast<const u8 *>(buf), n);
	tty_ldisc_deref(ld);
	return ret;
}
