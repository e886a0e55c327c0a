/*
 * The terminal core: driver registration and device nodes, terminal records
 * and their lifetime, the terminal lock, hang-up, output flow control and
 * the system nodes /dev/tty and /dev/console.
 */
#include <vorix/bug.h>
#include <vorix/cdev.h>
#include <vorix/capability.h>
#include <vorix/console.h>
#include <vorix/ctype.h>
#include <vorix/device.h>
#include <vorix/device/class.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/kdev_t.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/panic.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/seq_file.h>
#include <vorix/uio.h>
#include <vorix/timekeeping.h>
#include <vorix/sysfs.h>
#include <vorix/tty.h>
#include <vorix/timer.h>
#include <uapi/vorix/eventpoll.h>
#include <uapi/vorix/fcntl.h>
#include "tty_internal.h"

LIST_HEAD(tty_drivers);
/* The driver list, the drivers' ttys tables, lookup, first installation and
 * final release of a line. */
DEFINE_MUTEX(tty_mutex);

/* "legacy_tiocsti" of /proc/sys/dev/tty: unprivileged input injection. */
bool tty_legacy_tiocsti = true;

namespace {

DEFINE_SPINLOCK(redirect_lock);
/* The file whose terminal receives /dev/console writes, with a reference;
 * redirect_lock. */
struct file *redirect;

struct device *consdev;

/* Joins or leaves the terminal's notification list. */
int __tty_fasync(int fd, struct file *filp, int on);

/* The character devices of /dev/tty and /dev/console. */
struct cdev tty_cdev, console_cdev;

} // namespace

/* ---- character devices ---------------------------------------------------- */

namespace {

int tty_cdev_add(struct tty_driver *driver, dev_t dev, unsigned int index, unsigned int count)
{
	int err;

	/* The driver's record is owned by the driver: the character device
	 * is a separate allocation. */
	driver->cdevs[index] = cdev_alloc();
	if (!driver->cdevs[index])
		return -ENOMEM;
	driver->cdevs[index]->ops = &tty_fops;
	driver->cdevs[index]->owner = driver->owner;
	err = cdev_add(driver->cdevs[index], dev, count);
	if (err) {
		kobject_put(&driver->cdevs[index]->kobj);
		driver->cdevs[index] = nullptr;
	}
	return err;
}

void tty_cdev_del(struct tty_driver *driver, unsigned int index)
{
	if (driver->cdevs[index]) {
		cdev_del(driver->cdevs[index]);
		driver->cdevs[index] = nullptr;
	}
}

} // namespace

constinit const struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = N_TTY,
	.c_cc = {3, 28, 127, 21, 1, 0, 0, 0, 17, 19, 26, 0, 18, 15, 23, 22, 4, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

/* ---- names ----------------------------------------------------------------- */

extern "C" const char *tty_name(const struct tty_struct *tty)
{
	if (!tty)
		return "NULL tty";
	return tty->name;
}

extern "C" const char *tty_driver_name(const struct tty_struct *tty)
{
	if (!tty || !tty->driver)
		return "";
	return tty->driver->name;
}

extern "C" dev_t tty_devnum(const struct tty_struct *tty)
{
	return MKDEV(tty->driver->major, tty->driver->minor_start) + tty->index;
}

namespace {

/* Pseudo-terminal lines: a letter for the high nibble, a hex digit. */
void pty_line_name(struct tty_driver *driver, int index, char *p)
{
	static const char ptychar[] = "pqrstuvwxyzabcde";
	int i = index + driver->name_base;

	sprintf(p, "%s%c%x", driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name, ptychar[(i >> 4) & 0xf],
		i & 0xf);
}

ssize_t tty_line_name(struct tty_driver *driver, int index, char *p)
{
	if (driver->flags & TTY_DRIVER_UNNUMBERED_NODE)
		return sprintf(p, "%s", driver->name);
	return sprintf(p, "%s%d", driver->name, index + driver->name_base);
}

} // namespace

/* ---- drivers --------------------------------------------------------------- */

extern "C" struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags)
{
	struct tty_driver *driver;
	unsigned int cdevs = 1;

	if (!lines || ((flags & TTY_DRIVER_UNNUMBERED_NODE) && lines > 1))
		return static_cast<struct tty_driver *>(ERR_PTR(-EINVAL));

	driver = static_cast<struct tty_driver *>(kzalloc(sizeof(*driver), GFP_KERNEL));
	if (!driver)
		return static_cast<struct tty_driver *>(ERR_PTR(-ENOMEM));

	kref_init(&driver->kref);
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;

	if (!(flags & TTY_DRIVER_DEVPTS_MEM)) {
		driver->ttys = static_cast<struct tty_struct **>(kcalloc(lines, sizeof(*driver->ttys), GFP_KERNEL));
		driver->termios =
			static_cast<struct ktermios **>(kcalloc(lines, sizeof(*driver->termios), GFP_KERNEL));
		if (!driver->ttys || !driver->termios)
			goto err_free_all;
	}

	if (!(flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		driver->ports = static_cast<struct tty_port **>(kcalloc(lines, sizeof(*driver->ports), GFP_KERNEL));
		if (!driver->ports)
			goto err_free_all;
		cdevs = lines;
	}

	driver->cdevs = static_cast<struct cdev **>(kcalloc(cdevs, sizeof(*driver->cdevs), GFP_KERNEL));
	if (!driver->cdevs)
		goto err_free_all;

	return driver;
err_free_all:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver->cdevs);
	kfree(driver);
	return static_cast<struct tty_driver *>(ERR_PTR(-ENOMEM));
}

namespace {

void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);

	if (driver->flags & TTY_DRIVER_INSTALLED) {
		for (unsigned int i = 0; i < driver->num; i++) {
			struct ktermios *tp = driver->termios[i];

			if (tp) {
				driver->termios[i] = nullptr;
				kfree(tp);
			}
			if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV))
				tty_unregister_device(driver, i);
		}
		/* CALL SITE: proc_tty_unregister_driver(driver) of the /proc tty
		 * directory. */
		if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)
			tty_cdev_del(driver, 0);
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

} // namespace

extern "C" void tty_driver_kref_put(struct tty_driver *driver) { kref_put(&driver->kref, destruct_tty_driver); }

extern "C" int tty_register_driver(struct tty_driver *driver)
{
	int error;
	unsigned int i;
	dev_t dev;
	struct device *d;

	if (!driver->major) {
		error = alloc_chrdev_region(&dev, driver->minor_start, driver->num, driver->name);
		if (!error) {
			driver->major = MAJOR(dev);
			driver->minor_start = MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = register_chrdev_region(dev, driver->num, driver->name);
	}
	if (error < 0)
		goto err;

	if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC) {
		error = tty_cdev_add(driver, dev, 0, driver->num);
		if (error)
			goto err_unreg_char;
	}

	mutex_lock(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);

	if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV)) {
		for (i = 0; i < driver->num; i++) {
			d = tty_register_device(driver, i, nullptr);
			if (IS_ERR(d)) {
				error = PTR_ERR(d);
				goto err_unreg_devs;
			}
		}
	}
	/* CALL SITE: proc_tty_register_driver(driver) of the /proc tty
	 * directory. */
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;

err_unreg_devs:
	while (i-- > 0)
		tty_unregister_device(driver, i);

	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);

err_unreg_char:
	unregister_chrdev_region(dev, driver->num);
err:
	return error;
}

extern "C" void tty_unregister_driver(struct tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
}

/* ---- device nodes ---------------------------------------------------------- */

namespace {

void tty_device_create_release(struct device *dev) { kfree(dev); }

} // namespace

extern "C" struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *device)
{
	return tty_register_device_attr(driver, index, device, nullptr, nullptr);
}

extern "C" struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index,
						   struct device *device, void *drvdata,
						   const struct attribute_group **attr_grp)
{
	char name[64];
	dev_t devt = MKDEV(driver->major, driver->minor_start) + index;
	struct ktermios *tp;
	struct device *dev;
	int retval;

	if (index >= driver->num) {
		pr_err("%s: Attempt to register invalid tty line number (%d)\n", driver->name, index);
		return static_cast<struct device *>(ERR_PTR(-EINVAL));
	}

	if (driver->type == TTY_DRIVER_TYPE_PTY)
		pty_line_name(driver, index, name);
	else
		tty_line_name(driver, index, name);

	dev = static_cast<struct device *>(kzalloc(sizeof(*dev), GFP_KERNEL));
	if (!dev)
		return static_cast<struct device *>(ERR_PTR(-ENOMEM));

	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = tty_class;
	dev->parent = device;
	dev->release = tty_device_create_release;
	retval = dev_set_name(dev, "%s", name);
	if (retval) {
		put_device(dev);
		return static_cast<struct device *>(ERR_PTR(retval));
	}
	dev->groups = attr_grp;
	dev_set_drvdata(dev, drvdata);

	/* The add event goes out once the character device exists too. */
	dev->kobj.uevent_suppress = 1;

	retval = device_add(dev);
	if (retval) {
		put_device(dev);
		return static_cast<struct device *>(ERR_PTR(retval));
	}

	if (!(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		/* A reused minor starts from init_termios. */
		if (driver->flags & TTY_DRIVER_RESET_SAVED_TERMIOS) {
			tp = driver->termios[index];
			if (tp) {
				driver->termios[index] = nullptr;
				kfree(tp);
			}
		}
		retval = tty_cdev_add(driver, devt, index, 1);
		if (retval) {
			device_del(dev);
			put_device(dev);
			return static_cast<struct device *>(ERR_PTR(retval));
		}
	}

	dev->kobj.uevent_suppress = 0;
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	return dev;
}

extern "C" void tty_unregister_device(struct tty_driver *driver, unsigned index)
{
	device_destroy(tty_class, MKDEV(driver->major, driver->minor_start) + index);
	if (!(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC))
		tty_cdev_del(driver, index);
}

/* ---- terminal records ------------------------------------------------------ */

namespace {

int dev_match_devt(struct device *dev, const void *data)
{
	const dev_t *devt = static_cast<const dev_t *>(data);

	return dev->devt == *devt;
}

struct device *tty_get_device(struct tty_struct *tty)
{
	dev_t devt = tty_devnum(tty);

	return class_find_device(tty_class, nullptr, &devt, dev_match_devt);
}

void do_tty_hangup(struct work_struct *work);
void do_SAK_work(struct work_struct *work);

} // namespace

extern "C" struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty;

	tty = static_cast<struct tty_struct *>(kzalloc(sizeof(*tty), GFP_KERNEL_ACCOUNT));
	if (!tty)
		return nullptr;

	kref_init(&tty->kref);
	if (tty_ldisc_init(tty)) {
		kfree(tty);
		return nullptr;
	}
	tty->ctrl.session = nullptr;
	tty->ctrl.pgrp = nullptr;
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_ldsem(&tty->ldisc_sem);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	init_waitqueue_head(&tty->break_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup);
	mutex_init(&tty->atomic_write_lock);
	spin_lock_init(&tty->ctrl.lock);
	spin_lock_init(&tty->flow.lock);
	spin_lock_init(&tty->files_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, do_SAK_work);

	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	tty_line_name(driver, idx, tty->name);
	tty->dev = tty_get_device(tty);
	return tty;
}

namespace {

void free_tty_struct(struct tty_struct *tty)
{
	tty_ldisc_deinit(tty);
	put_device(tty->dev);
	kvfree(tty->write_buf);
	kfree(tty);
}

void release_one_tty(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	struct tty_driver *driver = tty->driver;

	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);

	tty_driver_kref_put(driver);

	spin_lock(&tty->files_lock);
	list_del_init(&tty->tty_files);
	spin_unlock(&tty->files_lock);

	put_pid(tty->ctrl.pgrp);
	put_pid(tty->ctrl.session);
	free_tty_struct(tty);
}

/* The release always runs in process context, never in the caller's. */
void queue_release_one_tty(struct kref *kref)
{
	struct tty_struct *tty = container_of(kref, struct tty_struct, kref);

	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

} // namespace

extern "C" void tty_kref_put(struct tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

/* ---- first open, release and kernel opens ------------------------------------ */

namespace {

/* The driver of a device number, with a reference, and the line's index. */
struct tty_driver *get_tty_driver(dev_t device, int *index)
{
	struct tty_driver *p;

	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		dev_t base = MKDEV(p->major, p->minor_start);

		if (device < base || device >= base + p->num)
			continue;
		*index = device - base;
		return tty_driver_kref_get(p);
	}
	return nullptr;
}

} // namespace

int tty_check_tty_count(struct tty_struct *tty, const char *routine)
{
	struct list_head *p;
	int count = 0, kopen_count = 0;

	spin_lock(&tty->files_lock);
	list_for_each(p, &tty->tty_files)
		count++;
	spin_unlock(&tty->files_lock);
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_SLAVE && tty->link &&
	    tty->link->count)
		count++;
	if (tty_port_kopened(tty->port))
		kopen_count++;
	if (tty->count != (count + kopen_count)) {
		tty_warn(tty, "%s: tty->count(%d) != (#fd's(%d) + #kopen's(%d))\n", routine, tty->count, count,
			 kopen_count);
		return (count + kopen_count) != tty->count;
	}
	return 0;
}

/* Called under tty_mutex. A null file is a kernel open. */
struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index)
{
	struct tty_driver *driver = nullptr;

	switch (device) {
	case MKDEV(TTY_MAJOR, 0):
		/* CALL SITE: the foreground virtual console of the virtual
		 * terminals; until they exist /dev/tty0 has no driver. */
		return static_cast<struct tty_driver *>(ERR_PTR(-ENODEV));
	case MKDEV(TTYAUX_MAJOR, 1): {
		struct tty_driver *console_driver = console_device(index);

		if (console_driver) {
			driver = tty_driver_kref_get(console_driver);
			if (driver && filp) {
				/* /dev/console never blocks in the driver. */
				filp->f_flags |= O_NONBLOCK;
				break;
			}
		}
		if (driver)
			tty_driver_kref_put(driver);
		return static_cast<struct tty_driver *>(ERR_PTR(-ENODEV));
	}
	default:
		driver = get_tty_driver(device, index);
		if (!driver)
			return static_cast<struct tty_driver *>(ERR_PTR(-ENODEV));
		break;
	}
	return driver;
}

namespace {

struct tty_struct *tty_driver_lookup_tty(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;

	if (driver->ops->lookup) {
		if (!file)
			tty = static_cast<struct tty_struct *>(ERR_PTR(-EIO));
		else
			tty = driver->ops->lookup(driver, file, idx);
	} else {
		if (idx >= static_cast<int>(driver->num))
			return static_cast<struct tty_struct *>(ERR_PTR(-EINVAL));
		tty = driver->ttys[idx];
	}
	if (!IS_ERR(tty))
		tty_kref_get(tty);
	return tty;
}

} // namespace

extern "C" void tty_init_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS) {
		tty->termios = tty->driver->init_termios;
	} else {
		/* The settings saved at the last release, with the driver's
		 * discipline. */
		tp = tty->driver->termios[idx];
		if (tp != nullptr) {
			tty->termios = *tp;
			tty->termios.c_line = tty->driver->init_termios.c_line;
		} else {
			tty->termios = tty->driver->init_termios;
		}
	}
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
}

extern "C" int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty)
{
	tty_init_termios(tty);
	tty_driver_kref_get(driver);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

namespace {

int tty_driver_install_tty(struct tty_driver *driver, struct tty_struct *tty)
{
	return driver->ops->install ? driver->ops->install(driver, tty) : tty_standard_install(driver, tty);
}

void tty_driver_remove_tty(struct tty_driver *driver, struct tty_struct *tty)
{
	if (driver->ops->remove)
		driver->ops->remove(driver, tty);
	else
		driver->ttys[tty->index] = nullptr;
}

} // namespace

extern "C" void tty_save_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS)
		return;

	tp = tty->driver->termios[idx];
	if (tp == nullptr) {
		tp = static_cast<struct ktermios *>(kmalloc(sizeof(*tp), GFP_KERNEL));
		if (tp == nullptr)
			return;
		tty->driver->termios[idx] = tp;
	}
	*tp = tty->termios;
}

namespace {

/* Removes the record from its driver; tty_mutex held. */
void release_tty(struct tty_struct *tty, int idx)
{
	WARN_ON(tty->index != idx);
	WARN_ON(!mutex_is_locked(&tty_mutex));
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	tty_save_termios(tty);
	tty_driver_remove_tty(tty->driver, tty);
	if (tty->port)
		tty->port->itty = nullptr;
	if (tty->link)
		tty->link->port->itty = nullptr;
	if (tty->port)
		tty_buffer_cancel_work(tty->port);
	if (tty->link)
		tty_buffer_cancel_work(tty->link->port);

	tty_kref_put(tty->link);
	tty_kref_put(tty);
}

void tty_flush_works(struct tty_struct *tty)
{
	flush_work(&tty->SAK_work);
	flush_work(&tty->hangup_work);
	if (tty->link) {
		flush_work(&tty->link->SAK_work);
		flush_work(&tty->link->hangup_work);
	}
}

} // namespace

extern "C" struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty;
	int retval;

	/* Every driver is built in: pinning its module always succeeds. */
	tty = alloc_tty_struct(driver, idx);
	if (!tty)
		return static_cast<struct tty_struct *>(ERR_PTR(-ENOMEM));

	tty_lock(tty);
	retval = tty_driver_install_tty(driver, tty);
	if (retval < 0)
		goto err_free_tty;

	if (!tty->port)
		tty->port = driver->ports[idx];

	if (!tty->port) {
		pr_warn_ratelimited("%s: %s driver does not set tty->port. This would crash the kernel. Fix the driver!\n",
				    "tty_init_dev", driver->name);
		retval = -EINVAL;
		goto err_release_lock;
	}

	retval = tty_ldisc_lock(tty, 5 * HZ);
	if (retval)
		goto err_release_lock;
	tty->port->itty = tty;

	/* The discipline of the record and of its partner. */
	retval = tty_ldisc_setup(tty, tty->link);
	if (retval)
		goto err_release_tty;
	tty_ldisc_unlock(tty);
	/* Returned locked: the caller takes the lock over. */
	__release(&tty->legacy_mutex);
	return tty;

err_free_tty:
	tty_unlock(tty);
	free_tty_struct(tty);
	return static_cast<struct tty_struct *>(ERR_PTR(retval));

err_release_tty:
	tty_ldisc_unlock(tty);
	tty_info_ratelimited(tty, "ldisc open failed (%d), clearing slot %d\n", retval, idx);
err_release_lock:
	tty_unlock(tty);
	release_tty(tty, idx);
	return static_cast<struct tty_struct *>(ERR_PTR(retval));
}

extern "C" void tty_release_struct(struct tty_struct *tty, int idx)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);

	mutex_lock(&tty_mutex);
	release_tty(tty, idx);
	mutex_unlock(&tty_mutex);
}

namespace {

struct tty_struct *tty_kopen(dev_t device, int shared)
{
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index = -1;

	mutex_lock(&tty_mutex);
	driver = tty_lookup_driver(device, nullptr, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return static_cast<struct tty_struct *>(static_cast<void *>(driver));
	}

	tty = tty_driver_lookup_tty(driver, nullptr, index);
	if (IS_ERR(tty) || shared)
		goto out;

	if (tty) {
		/* Already open elsewhere: an exclusive kernel open fails. */
		tty_kref_put(tty);
		tty = static_cast<struct tty_struct *>(ERR_PTR(-EBUSY));
	} else {
		tty = tty_init_dev(driver, index);
		if (IS_ERR(tty))
			goto out;
		tty_port_set_kopened(tty->port, true);
	}
out:
	mutex_unlock(&tty_mutex);
	tty_driver_kref_put(driver);
	return tty;
}

} // namespace

extern "C" struct tty_struct *tty_kopen_exclusive(dev_t device) { return tty_kopen(device, 0); }

extern "C" struct tty_struct *tty_kopen_shared(dev_t device) { return tty_kopen(device, 1); }

extern "C" void tty_kclose(struct tty_struct *tty)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);

	mutex_lock(&tty_mutex);
	tty_port_set_kopened(tty->port, false);
	release_tty(tty, tty->index);
	mutex_unlock(&tty_mutex);
}

/* ---- the terminal lock ----------------------------------------------------- */

extern "C" void tty_lock(struct tty_struct *tty)
{
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

extern "C" int tty_lock_interruptible(struct tty_struct *tty)
{
	int ret;

	tty_kref_get(tty);
	ret = mutex_lock_interruptible(&tty->legacy_mutex);
	if (ret)
		tty_kref_put(tty);
	return ret;
}

extern "C" void tty_unlock(struct tty_struct *tty)
{
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

/* A pseudo-terminal master's slave, when there is one: the lock goes from
 * here to tty_unlock_slave on the same condition. */
extern "C" void tty_lock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link) {
		tty_lock(tty);
		__release(&tty->legacy_mutex); /* for tty_unlock_slave */
	}
}

extern "C" void tty_unlock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link) {
		lockdep_assert_held(&tty->legacy_mutex); /* since tty_lock_slave */
		tty_unlock(tty);
	}
}

extern "C" void tty_set_lock_subclass(struct tty_struct *tty) {}

/* ---- lookups by name ------------------------------------------------------- */

extern "C" int tty_dev_name_to_number(const char *name, dev_t *number)
{
	struct tty_driver *p;
	int ret;
	int index, prefix_length = 0;
	const char *str;

	for (str = name; *str && !isdigit(*str); str++)
		;
	if (!*str)
		return -EINVAL;

	ret = kstrtoint(str, 10, &index);
	if (ret)
		return ret;

	prefix_length = str - name;

	mutex_guard guard(&tty_mutex);
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		if (prefix_length == static_cast<int>(strlen(p->name)) &&
		    strncmp(name, p->name, prefix_length) == 0) {
			if (index < static_cast<int>(p->num)) {
				*number = MKDEV(p->major, p->minor_start + index);
				return 0;
			}
		}
	}
	return -ENODEV;
}

extern "C" struct tty_driver *tty_find_polling_driver(char *name, int *line)
{
	struct tty_driver *p, *res = nullptr;
	int tty_line = 0;
	int len;
	char *str, *stp;

	for (str = name; *str; str++)
		if ((*str >= '0' && *str <= '9') || *str == ',')
			break;
	if (!*str)
		return nullptr;

	len = str - name;
	tty_line = simple_strtoul(str, &str, 10);

	mutex_lock(&tty_mutex);
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		if (!len || strncmp(name, p->name, len) != 0)
			continue;
		stp = str;
		if (*stp == ',')
			stp++;
		if (*stp == '\0')
			stp = nullptr;

		if (tty_line >= 0 && tty_line < static_cast<int>(p->num) && p->ops && p->ops->poll_init &&
		    !p->ops->poll_init(p, tty_line, stp)) {
			res = tty_driver_kref_get(p);
			*line = tty_line;
			break;
		}
	}
	mutex_unlock(&tty_mutex);
	return res;
}

/* ---- output flow control, wake-ups and single characters ------------------ */

extern "C" void __stop_tty(struct tty_struct *tty)
{
	if (tty->flow.stopped)
		return;
	tty->flow.stopped = true;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

extern "C" void stop_tty(struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&tty->flow.lock, flags);
	__stop_tty(tty);
	spin_unlock_irqrestore(&tty->flow.lock, flags);
}

extern "C" void __start_tty(struct tty_struct *tty)
{
	if (!tty->flow.stopped || tty->flow.tco_stopped)
		return;
	tty->flow.stopped = false;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

extern "C" void start_tty(struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&tty->flow.lock, flags);
	__start_tty(tty);
	spin_unlock_irqrestore(&tty->flow.lock, flags);
}

extern "C" void tty_wakeup(struct tty_struct *tty)
{
	struct tty_ldisc *ld;

	if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags)) {
		ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	wake_up_interruptible_poll(&tty->write_wait, EPOLLOUT);
}

extern "C" int tty_put_char(struct tty_struct *tty, u8 ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return tty->ops->write(tty, &ch, 1);
}

extern "C" void tty_write_unlock(struct tty_struct *tty)
{
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, EPOLLOUT);
}

extern "C" int tty_write_lock(struct tty_struct *tty, bool ndelay)
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

extern "C" int tty_send_xchar(struct tty_struct *tty, u8 ch)
{
	bool was_stopped = tty->flow.stopped;

	if (tty->ops->send_xchar) {
		down_read(&tty->termios_rwsem);
		tty->ops->send_xchar(tty, ch);
		up_read(&tty->termios_rwsem);
		return 0;
	}

	if (tty_write_lock(tty, false))
		return -ERESTARTSYS;

	down_read(&tty->termios_rwsem);
	if (was_stopped)
		start_tty(tty);
	tty->ops->write(tty, &ch, 1);
	if (was_stopped)
		stop_tty(tty);
	up_read(&tty->termios_rwsem);
	tty_write_unlock(tty);
	return 0;
}

extern "C" void tty_write_message(struct tty_struct *tty, char *msg)
{
	if (tty) {
		mutex_lock(&tty->atomic_write_lock);
		tty_lock(tty);
		if (tty->ops->write && tty->count > 0)
			tty->ops->write(tty, reinterpret_cast<const u8 *>(msg), strlen(msg));
		tty_unlock(tty);
		tty_write_unlock(tty);
	}
}

/* ---- hang-up ----------------------------------------------------------------- */

extern "C" bool tty_hung_up_p(struct file *filp) { return filp && filp->f_op == &hung_up_tty_fops; }

namespace {

bool is_console_file(struct file *filp) { return filp->f_op->write_iter == redirected_tty_write; }
bool is_tty_file(struct file *filp) { return filp->f_op->write_iter == tty_fops.write_iter; }

void __tty_hangup(struct tty_struct *tty, int exit_session)
{
	struct file *cons_filp = nullptr;
	struct file *filp, *f;
	struct tty_file_private *priv;
	int closecount = 0, n;
	int refs;

	if (!tty)
		return;

	f = nullptr;
	spin_lock(&redirect_lock);
	if (redirect && file_tty(redirect) == tty) {
		f = redirect;
		redirect = nullptr;
	}
	spin_unlock(&redirect_lock);

	tty_lock(tty);

	if (test_bit(TTY_HUPPED, &tty->flags)) {
		tty_unlock(tty);
		if (f)
			fput(f);
		return;
	}

	/* Readers blocked in the discipline leave. */
	set_bit(TTY_HUPPING, &tty->flags);

	tty_check_tty_count(tty, "tty_hangup");

	spin_lock(&tty->files_lock);
	list_for_each_entry(priv, &tty->tty_files, list) {
		filp = priv->file;
		if (is_console_file(filp)) {
			cons_filp = filp;
			continue;
		}
		if (!is_tty_file(filp))
			continue;
		closecount++;
		__tty_fasync(-1, filp, 0);
		filp->f_op = &hung_up_tty_fops;
	}
	spin_unlock(&tty->files_lock);

	refs = tty_signal_session_leader(tty, exit_session);
	/* The controlling-terminal references the walk cleared. */
	while (refs--)
		tty_kref_put(tty);

	tty_ldisc_hangup(tty, cons_filp != nullptr);

	/* A break in progress ends at once. */
	wake_up_interruptible(&tty->break_wait);

	spin_lock_irq(&tty->ctrl.lock);
	clear_bit(TTY_THROTTLED, &tty->flags);
	clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	put_pid(tty->ctrl.session);
	put_pid(tty->ctrl.pgrp);
	tty->ctrl.session = nullptr;
	tty->ctrl.pgrp = nullptr;
	tty->ctrl.pktstatus = 0;
	spin_unlock_irq(&tty->ctrl.lock);

	/* Behind /dev/console the line is closed once per ordinary file
	 * rather than hung up. */
	if (cons_filp) {
		if (tty->ops->close)
			for (n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}

	set_bit(TTY_HUPPED, &tty->flags);
	clear_bit(TTY_HUPPING, &tty->flags);
	tty_unlock(tty);

	if (f)
		fput(f);
}

void do_tty_hangup(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);

	__tty_hangup(tty, 0);
}

} // namespace

extern "C" void tty_hangup(struct tty_struct *tty) { schedule_work(&tty->hangup_work); }

extern "C" void tty_vhangup(struct tty_struct *tty) { __tty_hangup(tty, 0); }

extern "C" void tty_vhangup_self(void)
{
	struct tty_struct *tty = get_current_tty();

	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

extern "C" void tty_vhangup_session(struct tty_struct *tty) { __tty_hangup(tty, 1); }

/* ---- the Secure Attention Key ---------------------------------------------- */

namespace {

/* The first descriptor (plus one) of a file of this terminal. */
int this_tty(const void *t, struct file *file, unsigned fd)
{
	if (likely(file->f_op->read_iter != tty_fops.read_iter))
		return 0;
	return file_tty(file) != t ? 0 : fd + 1;
}

} // namespace

extern "C" void __do_SAK(struct tty_struct *tty)
{
	struct task_struct *g, *p;
	struct pid *session;

	if (!tty)
		return;

	spin_lock_irq(&tty->ctrl.lock);
	session = get_pid(tty->ctrl.session);
	spin_unlock_irq(&tty->ctrl.lock);

	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	read_lock(&tasklist_lock);
	/* Kill the entire session. */
	do_each_pid_task(session, PIDTYPE_SID, p) {
		tty_notice(tty, "SAK: killed process %d (%s): by session\n", task_pid_nr(p), p->comm);
		group_send_sig_info(SIGKILL, SEND_SIG_PRIV, p, PIDTYPE_SID);
	} while_each_pid_task(session, PIDTYPE_SID, p);

	/* Every thread whose controlling terminal this is, or that holds it
	 * open. */
	for_each_process(g) {
		for_each_thread(g, p) {
			if (p->signal->tty == tty) {
				tty_notice(tty, "SAK: killed process %d (%s): by controlling tty\n", task_pid_nr(p),
					   p->comm);
				group_send_sig_info(SIGKILL, SEND_SIG_PRIV, p, PIDTYPE_SID);
				continue;
			}
			task_lock(p);
			int i = p->files ? iterate_fd(p->files, 0, this_tty, tty) : 0;
			if (i != 0) {
				tty_notice(tty, "SAK: killed process %d (%s): by fd#%d\n", task_pid_nr(p), p->comm,
					   i - 1);
				group_send_sig_info(SIGKILL, SEND_SIG_PRIV, p, PIDTYPE_SID);
			}
			task_unlock(p);
		}
	}
	read_unlock(&tasklist_lock);
	put_pid(session);
}

namespace {

void do_SAK_work(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, SAK_work);

	__do_SAK(tty);
}

} // namespace

extern "C" void do_SAK(struct tty_struct *tty)
{
	if (!tty)
		return;
	schedule_work(&tty->SAK_work);
}

/* ---- the tty class and the system nodes -------------------------------------- */

namespace {

char *tty_devnode(const struct device *dev, umode_t *mode)
{
	if (!mode)
		return nullptr;
	if (dev->devt == MKDEV(TTYAUX_MAJOR, 0) || dev->devt == MKDEV(TTYAUX_MAJOR, 2))
		*mode = 0666;
	return nullptr;
}

struct class_ tty_class_store = {
	.name = "tty",
	.devnode = tty_devnode,
};

} // namespace

struct class_ *tty_class;

namespace {

int __init tty_class_init(void)
{
	int ret = class_register(&tty_class_store);

	if (!ret)
		tty_class = &tty_class_store;
	return ret;
}
postcore_initcall(tty_class_init);

ssize_t show_cons_active(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct console *cs[16];
	int i = 0;
	struct console *c;
	ssize_t count = 0;

	/* Collect under the list lock; ask the devices under the console lock. */
	console_list_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		if (!c->write)
			continue;
		if ((c->flags & CON_ENABLED) == 0)
			continue;
		cs[i++] = c;
		if (i >= static_cast<int>(ARRAY_SIZE(cs)))
			break;
	}
	console_list_unlock();

	console_lock();
	while (i--) {
		int index = cs[i]->index;
		struct tty_driver *drv = cs[i]->device(cs[i], &index);

		/* Virtual-terminal 0 is shown as the console's own name. */
		if (drv && (cs[i]->index > 0 || drv->major != TTY_MAJOR))
			count += tty_line_name(drv, index, buf + count);
		else
			count += sprintf(buf + count, "%s%d", cs[i]->name, cs[i]->index);

		count += sprintf(buf + count, "%c", i ? ' ' : '\n');
	}
	console_unlock();
	return count;
}
DEVICE_ATTR(active, 0444, show_cons_active, nullptr);

struct attribute *cons_dev_attrs[] = {
	&dev_attr_active.attr,
	nullptr,
};
ATTRIBUTE_GROUPS(cons_dev);

} // namespace

extern "C" void console_sysfs_notify(void)
{
	if (consdev)
		sysfs_notify(&consdev->kobj, nullptr, "active");
}

extern "C" int __init tty_init(void)
{
	/* CALL SITE: register_sysctl_init("dev/tty", ...) with
	 * "legacy_tiocsti" and "ldisc_autoload" of the sysctl tree. */
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(TTYAUX_MAJOR, 0), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 0), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	device_create(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 0), nullptr, "tty");

	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(TTYAUX_MAJOR, 1), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	consdev = device_create_with_groups(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 1), nullptr, cons_dev_groups,
					    "console");
	if (IS_ERR(consdev))
		consdev = nullptr;

	/* CALL SITE: vty_init(&console_fops) of the virtual terminals. */
	return 0;
}

/* ---- open files ------------------------------------------------------------- */

struct tty_struct *file_tty(struct file *file)
{
	return static_cast<struct tty_file_private *>(file->private_data)->tty;
}

int tty_alloc_file(struct file *file)
{
	struct tty_file_private *priv;

	priv = static_cast<struct tty_file_private *>(kmalloc(sizeof(*priv), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	file->private_data = priv;
	return 0;
}

void tty_add_file(struct tty_struct *tty, struct file *file)
{
	struct tty_file_private *priv = static_cast<struct tty_file_private *>(file->private_data);

	priv->tty = tty;
	priv->file = file;

	spin_lock(&tty->files_lock);
	list_add(&priv->list, &tty->tty_files);
	spin_unlock(&tty->files_lock);
}

void tty_free_file(struct file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
}

namespace {

/* Removes the file from its terminal and frees its record. */
void tty_del_file(struct file *file)
{
	struct tty_file_private *priv = static_cast<struct tty_file_private *>(file->private_data);
	struct tty_struct *tty = priv->tty;

	spin_lock(&tty->files_lock);
	list_del(&priv->list);
	spin_unlock(&tty->files_lock);
	tty_free_file(file);
}

bool tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine)
{
	if (!tty) {
		pr_warn("(%d:%d): %s: NULL tty\n", MAJOR(inode->i_rdev), MINOR(inode->i_rdev), routine);
		return true;
	}
	return false;
}

/* Node times move in steps of 8 seconds. */
void tty_update_time(struct tty_struct *tty, bool mtime)
{
	time64_t sec = ktime_get_real_seconds();
	struct tty_file_private *priv;

	spin_lock(&tty->files_lock);
	list_for_each_entry(priv, &tty->tty_files, list) {
		struct inode *inode = file_inode(priv->file);
		struct timespec64 *time = mtime ? &inode->i_mtime : &inode->i_atime;

		if ((sec ^ time->tv_sec) & ~7) {
			time->tv_sec = sec;
			time->tv_nsec = 0;
		}
	}
	spin_unlock(&tty->files_lock);
}

ssize_t hung_up_tty_read(struct kiocb *iocb, struct iov_iter *to) { return 0; }

ssize_t hung_up_tty_write(struct kiocb *iocb, struct iov_iter *from) { return -EIO; }

__poll_t hung_up_tty_poll(struct file *filp, struct poll_table_struct *wait)
{
	return EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLRDNORM | EPOLLWRNORM;
}

long hung_up_tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
}

int hung_up_tty_fasync(int fd, struct file *file, int on) { return -ENOTTY; }

ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to);
ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from);
__poll_t tty_poll(struct file *filp, struct poll_table_struct *wait);
long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int tty_open(struct inode *inode, struct file *filp);
int tty_fasync(int fd, struct file *filp, int on);
void tty_show_fdinfo(struct seq_file *m, struct file *file);

} // namespace

ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter);

const struct file_operations tty_fops = {
	.read_iter = tty_read,
	.write_iter = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
	.show_fdinfo = tty_show_fdinfo,
};

const struct file_operations console_fops = {
	.read_iter = tty_read,
	.write_iter = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

const struct file_operations hung_up_tty_fops = {
	.read_iter = hung_up_tty_read,
	.write_iter = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
	.fasync = hung_up_tty_fasync,
};

extern "C" void tty_default_fops(struct file_operations *fops) { *fops = tty_fops; }

/* ---- opening and releasing ------------------------------------------------- */

namespace {

int tty_reopen(struct tty_struct *tty)
{
	struct tty_driver *driver = tty->driver;
	struct tty_ldisc *ld;
	int retval = 0;

	if (driver->type == TTY_DRIVER_TYPE_PTY && driver->subtype == PTY_TYPE_MASTER)
		return -EIO;

	if (!tty->count)
		return -EAGAIN;

	if (test_bit(TTY_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
		return -EBUSY;

	ld = tty_ldisc_ref_wait(tty);
	if (ld) {
		tty_ldisc_deref(ld);
	} else {
		/* Hung up: the discipline comes back on this open. */
		retval = tty_ldisc_lock(tty, 5 * HZ);
		if (retval)
			return retval;

		if (!tty->ldisc)
			retval = tty_ldisc_reinit(tty, tty->termios.c_line);
		tty_ldisc_unlock(tty);
	}

	if (retval == 0)
		tty->count++;
	return retval;
}

/* /dev/tty: the caller's controlling terminal, locked. */
struct tty_struct *tty_open_current_tty(dev_t device, struct file *filp)
{
	struct tty_struct *tty;
	int retval;

	if (device != MKDEV(TTYAUX_MAJOR, 0))
		return nullptr;

	tty = get_current_tty();
	if (!tty)
		return static_cast<struct tty_struct *>(ERR_PTR(-ENXIO));

	filp->f_flags |= O_NONBLOCK; /* Don't let /dev/tty block */
	/* No need to check the open count: the reference keeps it alive. */
	tty_lock(tty);
	tty_kref_put(tty);

	retval = tty_reopen(tty);
	if (retval < 0) {
		tty_unlock(tty);
		return static_cast<struct tty_struct *>(ERR_PTR(retval));
	}
	/* Returned locked: the caller takes the lock over. */
	__release(&tty->legacy_mutex);
	return tty;
}

struct tty_struct *tty_open_by_driver(dev_t device, struct file *filp)
{
	struct tty_struct *tty;
	struct tty_driver *driver = nullptr;
	int index = -1;
	int retval;

	mutex_lock(&tty_mutex);
	driver = tty_lookup_driver(device, filp, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return static_cast<struct tty_struct *>(static_cast<void *>(driver));
	}

	tty = tty_driver_lookup_tty(driver, filp, index);
	if (IS_ERR(tty)) {
		mutex_unlock(&tty_mutex);
		goto out;
	}

	if (tty) {
		if (tty_port_kopened(tty->port)) {
			tty_kref_put(tty);
			mutex_unlock(&tty_mutex);
			tty = static_cast<struct tty_struct *>(ERR_PTR(-EBUSY));
			goto out;
		}
		mutex_unlock(&tty_mutex);
		retval = tty_lock_interruptible(tty);
		tty_kref_put(tty); /* drop the lookup's reference */
		if (retval) {
			if (retval == -EINTR)
				retval = -ERESTARTSYS;
			tty = static_cast<struct tty_struct *>(ERR_PTR(retval));
			goto out;
		}
		retval = tty_reopen(tty);
		if (retval < 0) {
			tty_unlock(tty);
			tty = static_cast<struct tty_struct *>(ERR_PTR(retval));
		} else {
			/* Returned locked: the caller takes the lock over. */
			__release(&tty->legacy_mutex);
		}
	} else { /* first open */
		tty = tty_init_dev(driver, index);
		mutex_unlock(&tty_mutex);
	}
out:
	tty_driver_kref_put(driver);
	return tty;
}

int tty_open(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty;
	int noctty, retval;
	dev_t device = inode->i_rdev;
	unsigned saved_flags = filp->f_flags;

	nonseekable_open(inode, filp);

retry_open:
	retval = tty_alloc_file(filp);
	if (retval)
		return -ENOMEM;

	tty = tty_open_current_tty(device, filp);
	if (!tty)
		tty = tty_open_by_driver(device, filp);

	if (IS_ERR(tty)) {
		tty_free_file(filp);
		retval = PTR_ERR(tty);
		if (retval != -EAGAIN || signal_pending(current))
			return retval;
		schedule();
		goto retry_open;
	}
	/* Both openers hand the terminal over locked. */
	lockdep_assert_held(&tty->legacy_mutex);

	tty_add_file(tty, filp);

	tty_check_tty_count(tty, "tty_open");
	if (tty->ops->open)
		retval = tty->ops->open(tty, filp);
	else
		retval = -ENODEV;
	filp->f_flags = saved_flags;

	if (retval) {
		tty_unlock(tty); /* need to call tty_release without BTM */
		tty_release(inode, filp);
		if (retval != -ERESTARTSYS)
			return retval;

		if (signal_pending(current))
			return retval;

		schedule();
		/* Need to reset f_op in case a hangup happened. */
		if (tty_hung_up_p(filp))
			filp->f_op = &tty_fops;
		goto retry_open;
	}
	clear_bit(TTY_HUPPED, &tty->flags);

	noctty = (filp->f_flags & O_NOCTTY) || device == MKDEV(TTY_MAJOR, 0) || device == MKDEV(TTYAUX_MAJOR, 1) ||
		 (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER);
	if (!noctty)
		tty_open_proc_set_tty(filp, tty);
	tty_unlock(tty);
	return 0;
}

/* The record behind a file and its driver's tables agree. */
int tty_release_checks(struct tty_struct *tty, int idx)
{
	if (idx < 0 || idx >= static_cast<int>(tty->driver->num)) {
		tty_debug(tty, "bad idx %d\n", idx);
		return -1;
	}

	/* Pseudo-terminal memory drivers keep their own tables. */
	if (tty->driver->flags & TTY_DRIVER_DEVPTS_MEM)
		return 0;

	if (tty != tty->driver->ttys[idx]) {
		tty_debug(tty, "bad driver table[%d] = %p\n", idx, tty->driver->ttys[idx]);
		return -1;
	}
	if (tty->driver->other) {
		struct tty_struct *o_tty = tty->link;

		if (o_tty != tty->driver->other->ttys[idx]) {
			tty_debug(tty, "bad other table[%d] = %p\n", idx, tty->driver->other->ttys[idx]);
			return -1;
		}
		if (o_tty->link != tty) {
			tty_debug(tty, "bad link = %p\n", o_tty->link);
			return -1;
		}
	}
	return 0;
}

} // namespace

extern "C" int tty_release(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty = filp->private_data ? file_tty(filp) : nullptr;
	struct tty_struct *o_tty = nullptr;
	int do_sleep, final;
	int idx;
	long timeout = 0;
	int once = 1;

	if (tty_paranoia_check(tty, inode, "tty_release"))
		return 0;

	tty_lock(tty);
	tty_check_tty_count(tty, "tty_release");

	__tty_fasync(-1, filp, 0);

	idx = tty->index;
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		o_tty = tty->link;

	if (tty_release_checks(tty, idx)) {
		tty_unlock(tty);
		return 0;
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	/* If tty is pty master, lock the slave pty (stable lock order). */
	tty_lock_slave(o_tty);

	/* Sleepers must leave before the record can go. */
	while (true) {
		do_sleep = 0;

		if (tty->count <= 1) {
			if (waitqueue_active(&tty->read_wait)) {
				wake_up_poll(&tty->read_wait, EPOLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&tty->write_wait)) {
				wake_up_poll(&tty->write_wait, EPOLLOUT);
				do_sleep++;
			}
		}
		if (o_tty && o_tty->count <= 1) {
			if (waitqueue_active(&o_tty->read_wait)) {
				wake_up_poll(&o_tty->read_wait, EPOLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&o_tty->write_wait)) {
				wake_up_poll(&o_tty->write_wait, EPOLLOUT);
				do_sleep++;
			}
		}
		if (!do_sleep)
			break;

		if (once) {
			once = 0;
			tty_warn(tty, "read/write wait queue active!\n");
		}
		schedule_timeout_killable(timeout);
		if (timeout < 120 * HZ)
			timeout = 2 * timeout + 1;
		else
			timeout = MAX_SCHEDULE_TIMEOUT;
	}

	if (o_tty) {
		if (--o_tty->count < 0) {
			tty_warn(tty, "bad slave count (%d)\n", o_tty->count);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		tty_warn(tty, "bad tty->count (%d)\n", tty->count);
		tty->count = 0;
	}

	tty_del_file(filp);

	if (!tty->count) {
		read_lock(&tasklist_lock);
		session_clear_tty(tty->ctrl.session);
		if (o_tty)
			session_clear_tty(o_tty->ctrl.session);
		read_unlock(&tasklist_lock);
	}

	final = !tty->count && !(o_tty && o_tty->count);

	tty_unlock_slave(o_tty);
	tty_unlock(tty);

	if (!final)
		return 0;

	tty_release_struct(tty, idx);
	return 0;
}

/* ---- reading and writing ---------------------------------------------------- */

namespace {

/* The discipline's read into a 64-byte bounce buffer, repeated while the
 * discipline has more of a line or packet to give. */
ssize_t iterate_tty_read(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *to)
{
	void *cookie = nullptr;
	unsigned long offset = 0;
	u8 kernel_buf[64];
	ssize_t retval = 0;
	size_t copied, count = iov_iter_count(to);

	do {
		ssize_t size = min(count, sizeof(kernel_buf));

		size = ld->ops->read(tty, file, kernel_buf, size, &cookie, offset);
		if (!size)
			break;

		if (size < 0) {
			/* Did we have an earlier error (ie -EFAULT)? */
			if (retval)
				break;
			retval = size;

			/* -EOVERFLOW: the whole packet did not fit; nothing of it
			 * is reported. */
			if (retval == -EOVERFLOW)
				offset = 0;
			break;
		}

		if (size > static_cast<ssize_t>(sizeof(kernel_buf))) {
			/* A discipline that overran the buffer: a failed copy. */
			count = 0;
			retval = -EFAULT;
			break;
		}
		copied = copy_to_iter(kernel_buf, size, to);
		offset += copied;
		count -= copied;

		/* A short copy: the discipline is still called again below so it
		 * can release its locks. */
		if (unlikely(copied != static_cast<size_t>(size))) {
			count = 0;
			retval = -EFAULT;
		}
	} while (cookie);

	/* The bounce buffer may have held a password. */
	memset(kernel_buf, 0, sizeof(kernel_buf));
	barrier();
	return offset ? offset : retval;
}

ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t ret;

	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (!tty || tty_io_error(tty))
		return -EIO;

	/* A hung-up terminal has lost its discipline: end of file. */
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	ret = -EIO;
	if (ld->ops->read)
		ret = iterate_tty_read(ld, tty, file, to);
	tty_ldisc_deref(ld);

	if (ret > 0)
		tty_update_time(tty, false);
	return ret;
}

/* Writes in chunks of 2048 bytes (65536 with the no-split flag) through
 * the discipline, under the writer lock. */
ssize_t iterate_tty_write(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *from)
{
	size_t chunk, count = iov_iter_count(from);
	ssize_t ret, written = 0;

	ret = tty_write_lock(tty, file->f_flags & O_NONBLOCK);
	if (ret)
		return ret;

	chunk = 2048;
	if (test_bit(TTY_NO_WRITE_SPLIT, &tty->flags))
		chunk = 65536;
	if (count < chunk)
		chunk = count;

	/* The chunk buffer grows, and is kept until the record goes. */
	if (tty->write_cnt < static_cast<int>(chunk)) {
		u8 *buf_chunk;

		if (chunk < 1024)
			chunk = 1024;

		buf_chunk = static_cast<u8 *>(kvmalloc(chunk, GFP_KERNEL | __GFP_RETRY_MAYFAIL));
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		kvfree(tty->write_buf);
		tty->write_cnt = chunk;
		tty->write_buf = buf_chunk;
	}

	/* Do the write .. */
	while (true) {
		size_t size = min(chunk, count);

		ret = -EFAULT;
		if (copy_from_iter(tty->write_buf, size, from) != size)
			break;

		ret = ld->ops->write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;

		written += ret;
		if (static_cast<size_t>(ret) > size)
			break;

		/* A partial write: the next chunk starts at the first byte not
		 * taken. */
		if (static_cast<size_t>(ret) != size)
			iov_iter_revert(from, size - ret);

		count -= ret;
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	if (written) {
		tty_update_time(tty, true);
		ret = written;
	}
out:
	tty_write_unlock(tty);
	return ret;
}

ssize_t file_tty_write(struct file *file, struct kiocb *iocb, struct iov_iter *from)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t ret;

	if (tty_paranoia_check(tty, file_inode(file), "tty_write"))
		return -EIO;
	if (!tty || !tty->ops->write || tty_io_error(tty))
		return -EIO;
	/* Short term debug to catch buggy drivers. */
	if (tty->ops->write_room == nullptr)
		tty_err(tty, "missing write_room method\n");
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	if (!ld->ops->write)
		ret = -EIO;
	else
		ret = iterate_tty_write(ld, tty, file, from);
	tty_ldisc_deref(ld);
	return ret;
}

ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from) { return file_tty_write(iocb->ki_filp, iocb, from); }

} // namespace

ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter)
{
	struct file *p = nullptr;

	spin_lock(&redirect_lock);
	if (redirect)
		p = get_file(redirect);
	spin_unlock(&redirect_lock);

	/* A redirection is the whole point of /dev/console being a file of
	 * its own: write to the redirected terminal instead. */
	if (p) {
		ssize_t res = file_tty_write(p, iocb, iter);

		fput(p);
		return res;
	}
	return tty_write(iocb, iter);
}

namespace {

__poll_t tty_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_ldisc *ld;
	__poll_t ret = 0;

	if (tty_paranoia_check(tty, file_inode(filp), "tty_poll"))
		return 0;

	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return hung_up_tty_poll(filp, wait);
	if (ld->ops->poll)
		ret = ld->ops->poll(tty, filp, wait);
	tty_ldisc_deref(ld);
	return ret;
}

int __tty_fasync(int fd, struct file *filp, int on)
{
	struct tty_struct *tty = file_tty(filp);
	int retval;

	if (tty_hung_up_p(filp))
		return 0;

	retval = fasync_helper(fd, filp, on, &tty->fasync);
	if (retval <= 0)
		return retval;

	/* CALL SITE: __f_setown of the file's signal owner (fcntl's I/O
	 * signals): the foreground group, else the caller's thread group. */
	return 0;
}

int tty_fasync(int fd, struct file *filp, int on)
{
	struct tty_struct *tty = file_tty(filp);
	int retval = -ENOTTY;

	tty_lock(tty);
	if (!tty_hung_up_p(filp))
		retval = __tty_fasync(fd, filp, on);
	tty_unlock(tty);
	return retval;
}

void tty_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct tty_struct *tty = file_tty(file);

	if (tty && tty->ops && tty->ops->show_fdinfo)
		tty->ops->show_fdinfo(tty, m);
}

} // namespace

/* ---- ioctls ------------------------------------------------------------------- */

namespace {

int tiocsti(struct tty_struct *tty, u8 __user *p)
{
	struct tty_ldisc *ld;
	u8 ch;

	if (!tty_legacy_tiocsti && !capable(CAP_SYS_ADMIN))
		return -EIO;

	if ((current->signal->tty != tty) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (copy_from_user(&ch, p, 1))
		return -EFAULT;
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	/* The byte cannot overtake received input or be overtaken by it. */
	tty_buffer_lock_exclusive(tty->port);
	if (ld->ops->receive_buf)
		ld->ops->receive_buf(tty, &ch, nullptr, 1);
	tty_buffer_unlock_exclusive(tty->port);
	tty_ldisc_deref(ld);
	return 0;
}

int tiocgwinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	int err;

	mutex_lock(&tty->winsize_mutex);
	err = copy_to_user(arg, &tty->winsize, sizeof(*arg));
	mutex_unlock(&tty->winsize_mutex);
	return err ? -EFAULT : 0;
}

int tiocswinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	struct winsize tmp_ws;

	if (copy_from_user(&tmp_ws, arg, sizeof(*arg)))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &tmp_ws);
	return tty_do_resize(tty, &tmp_ws);
}

int tioccons(struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write_iter == redirected_tty_write) {
		struct file *f;

		/* TIOCCONS on /dev/console itself ends the redirection. */
		spin_lock(&redirect_lock);
		f = redirect;
		redirect = nullptr;
		spin_unlock(&redirect_lock);
		if (f)
			fput(f);
		return 0;
	}
	if (file->f_op->write_iter != tty_write)
		return -ENOTTY;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_HAS_WRITE))
		return -EINVAL;
	spin_lock(&redirect_lock);
	if (redirect) {
		spin_unlock(&redirect_lock);
		return -EBUSY;
	}
	redirect = get_file(file);
	spin_unlock(&redirect_lock);
	return 0;
}

int tiocgetd(struct tty_struct *tty, int __user *p)
{
	struct tty_ldisc *ld;
	int ret;

	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ret = tty_put_user_int(ld->ops->num, p);
	tty_ldisc_deref(ld);
	return ret;
}

int tiocsetd(struct tty_struct *tty, int __user *p)
{
	int disc;

	if (tty_get_user_int(&disc, p))
		return -EFAULT;
	return tty_set_ldisc(tty, disc);
}

/* A break of duration ms; a hang-up of the file ends it at once. */
int send_break(struct tty_struct *tty, unsigned int duration)
{
	int retval;

	if (tty->ops->break_ctl == nullptr)
		return 0;

	if (tty->driver->flags & TTY_DRIVER_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, duration);

	/* Do the work ourselves */
	if (tty_write_lock(tty, false))
		return -EINTR;

	retval = tty->ops->break_ctl(tty, -1);
	if (!retval) {
		unsigned long timeout = msecs_to_jiffies(duration);

		if (test_bit(TTY_HUPPED, &tty->flags)) {
			retval = -EIO;
			goto out;
		}
		if (timeout) {
			if (wait_event_interruptible_timeout(tty->break_wait, test_bit(TTY_HUPPED, &tty->flags),
							     timeout) != 0 &&
			    test_bit(TTY_HUPPED, &tty->flags)) {
				retval = -EIO;
				goto out;
			}
		}
		retval = tty->ops->break_ctl(tty, 0);
	} else if (retval == -EOPNOTSUPP) {
		/* some drivers can tell only dynamically */
		retval = 0;
	}
out:
	tty_write_unlock(tty);
	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

int tty_tiocmget(struct tty_struct *tty, int __user *p)
{
	int retval = -ENOTTY;

	if (tty->ops->tiocmget) {
		retval = tty->ops->tiocmget(tty);
		if (retval >= 0)
			retval = tty_put_user_int(retval, p);
	}
	return retval;
}

int tty_tiocmset(struct tty_struct *tty, unsigned int cmd, unsigned __user *p)
{
	int val;
	unsigned int set, clear;

	if (tty->ops->tiocmset == nullptr)
		return -ENOTTY;

	if (tty_get_user_int(&val, p))
		return -EFAULT;

	set = clear = 0;
	switch (cmd) {
	case TIOCMBIS:
		set = val;
		break;
	case TIOCMBIC:
		clear = val;
		break;
	case TIOCMSET:
		set = val;
		clear = ~val;
		break;
	}

	set &= TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
	clear &= TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
	return tty->ops->tiocmset(tty, set, clear);
}

int tty_tiocgicount(struct tty_struct *tty, void __user *arg)
{
	struct serial_icounter_struct icount;
	int retval;

	retval = tty_get_icount(tty, &icount);
	if (retval != 0)
		return retval;

	if (copy_to_user(arg, &icount, sizeof(icount)))
		return -EFAULT;
	return 0;
}

int tty_set_serial(struct tty_struct *tty, struct serial_struct *ss)
{
	int flags = ss->flags & ASYNC_DEPRECATED;

	if (flags)
		pr_warn_ratelimited("%s: '%s' is using deprecated serial flags (with no effect): %.8x\n", "tty_set_serial",
				    current->comm, flags);

	if (!tty->ops->set_serial)
		return -ENOTTY;
	return tty->ops->set_serial(tty, ss);
}

int tty_tiocsserial(struct tty_struct *tty, struct serial_struct __user *ss)
{
	struct serial_struct v;

	if (copy_from_user(&v, ss, sizeof(*ss)))
		return -EFAULT;
	return tty_set_serial(tty, &v);
}

int tty_tiocgserial(struct tty_struct *tty, struct serial_struct __user *ss)
{
	struct serial_struct v;
	int err;

	memset(&v, 0, sizeof(v));

	if (!tty->ops->get_serial)
		return -ENOTTY;
	err = tty->ops->get_serial(tty, &v);
	if (!err && copy_to_user(ss, &v, sizeof(v)))
		err = -EFAULT;
	return err;
}

/* On a pseudo-terminal master, commands of the line act on the slave. */
struct tty_struct *tty_pair_get_tty(struct tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		tty = tty->link;
	return tty;
}

long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_struct *real_tty;
	void __user *p = tty_uptr(arg);
	int retval;
	struct tty_ldisc *ld;

	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;

	real_tty = tty_pair_get_tty(tty);

	/* Factor out some common prep work */
	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TIOCCBRK) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	/* Now do the stuff. */
	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, static_cast<u8 __user *>(p));
	case TIOCGWINSZ:
		return tiocgwinsz(real_tty, static_cast<struct winsize __user *>(p));
	case TIOCSWINSZ:
		return tiocswinsz(real_tty, static_cast<struct winsize __user *>(p));
	case TIOCCONS:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case TIOCEXCL:
		set_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCNXCL:
		clear_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCGEXCL:
		return tty_put_user_int(test_bit(TTY_EXCLUSIVE, &tty->flags), p);
	case TIOCGETD:
		return tiocgetd(tty, static_cast<int __user *>(p));
	case TIOCSETD:
		return tiocsetd(tty, static_cast<int __user *>(p));
	case TIOCVHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		tty_vhangup(tty);
		return 0;
	case TIOCGDEV: {
		unsigned int ret = new_encode_dev(tty_devnum(real_tty));

		return tty_put_user_int(ret, p);
	}
	/* Break handling */
	case TIOCSBRK: /* Turn break on, unconditionally */
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, -1);
		return 0;
	case TIOCCBRK: /* Turn break off, unconditionally */
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, 0);
		return 0;
	case TCSBRK: /* SVID version: non-zero arg --> no break */
		/* A non-zero argument only drains output, as tcdrain does. */
		if (!arg)
			return send_break(tty, 250);
		return 0;
	case TCSBRKP: /* support for POSIX tcsendbreak() */
		return send_break(tty, arg ? arg * 100 : 250);

	case TIOCMGET:
		return tty_tiocmget(tty, static_cast<int __user *>(p));
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
		return tty_tiocmset(tty, cmd, static_cast<unsigned __user *>(p));
	case TIOCGICOUNT:
		return tty_tiocgicount(tty, p);
	case TCFLSH:
		switch (arg) {
		case TCIFLUSH:
		case TCIOFLUSH:
			/* flush tty buffer and allow ldisc to process ioctl */
			tty_buffer_flush(tty, nullptr);
			break;
		}
		break;
	case TIOCSSERIAL:
		return tty_tiocsserial(tty, static_cast<struct serial_struct __user *>(p));
	case TIOCGSERIAL:
		return tty_tiocgserial(tty, static_cast<struct serial_struct __user *>(p));
	case TIOCGPTPEER:
		/* CALL SITE: ptm_open_peer(file, tty, (int)arg) of the
		 * pseudo-terminals. */
		return -ENOTTY;
	default:
		retval = tty_jobctrl_ioctl(tty, real_tty, file, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return hung_up_tty_ioctl(file, cmd, arg);
	retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, cmd, arg);
		if (retval == -ENOIOCTLCMD)
			retval = -ENOTTY;
	}
	tty_ldisc_deref(ld);
	return retval;
}

} // namespace

extern "C" int tty_do_resize(struct tty_struct *tty, struct winsize *ws)
{
	struct pid *pgrp;

	mutex_guard guard(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		return 0;

	/* Signal the foreground process group */
	pgrp = tty_get_pgrp(tty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	put_pid(pgrp);

	tty->winsize = *ws;
	return 0;
}

extern "C" int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	memset(icount, 0, sizeof(*icount));

	if (tty->ops->get_icount)
		return tty->ops->get_icount(tty, icount);
	return -ENOTTY;
}
