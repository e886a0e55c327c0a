/*
 * The terminal core: driver registration and device nodes, terminal records
 * and their lifetime, the terminal lock, hang-up, output flow control and
 * the system nodes /dev/tty and /dev/console.
 */
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/console.h>
#include <vorix/ctype.h>
#include <vorix/device.h>
#include <vorix/device/class.h>
#include <vorix/errno.h>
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

struct device *consdev;

} // namespace

/* ---- character devices ---------------------------------------------------- */

namespace {

/*
 * CALL SITE: the open-file share's character devices (register_chrdev_region,
 * alloc_chrdev_region, cdev_alloc, cdev_add, cdev_del,
 * unregister_chrdev_region). Until they exist a driver's numbers are only
 * recorded, and its nodes cannot be opened.
 */
int tty_register_chrdev_region(dev_t from, unsigned int count, const char *name) { return 0; }
int tty_alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name)
{
	return -ENODEV;
}
void tty_unregister_chrdev_region(dev_t from, unsigned int count) {}
int tty_cdev_add(struct tty_driver *driver, dev_t dev, unsigned int index, unsigned int count) { return 0; }
void tty_cdev_del(struct tty_driver *driver, unsigned int index) {}
int tty_cdev_add_system(dev_t dev, const struct file_operations *fops, const char *name) { return 0; }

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

/* The file operations of terminal nodes, /dev/console and hung-up files. */
const struct file_operations tty_fops = {};
const struct file_operations console_fops = {};
const struct file_operations hung_up_tty_fops = {};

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
		error = tty_alloc_chrdev_region(&dev, driver->minor_start, driver->num, driver->name);
		if (!error) {
			driver->major = MAJOR(dev);
			driver->minor_start = MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = tty_register_chrdev_region(dev, driver->num, driver->name);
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
	tty_unregister_chrdev_region(dev, driver->num);
err:
	return error;
}

extern "C" void tty_unregister_driver(struct tty_driver *driver)
{
	tty_unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), driver->num);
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

extern "C" struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx) NO_THREAD_SAFETY_ANALYSIS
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
	/* Returned locked. */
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

extern "C" void tty_lock(struct tty_struct *tty) NO_THREAD_SAFETY_ANALYSIS
{
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

extern "C" int tty_lock_interruptible(struct tty_struct *tty) NO_THREAD_SAFETY_ANALYSIS
{
	int ret;

	tty_kref_get(tty);
	ret = mutex_lock_interruptible(&tty->legacy_mutex);
	if (ret)
		tty_kref_put(tty);
	return ret;
}

extern "C" void tty_unlock(struct tty_struct *tty) NO_THREAD_SAFETY_ANALYSIS
{
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

extern "C" void tty_lock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_lock(tty);
}

extern "C" void tty_unlock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_unlock(tty);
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

extern "C" void tty_write_unlock(struct tty_struct *tty) NO_THREAD_SAFETY_ANALYSIS
{
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, EPOLLOUT);
}

extern "C" int tty_write_lock(struct tty_struct *tty, bool ndelay) NO_THREAD_SAFETY_ANALYSIS
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

extern "C" int tty_send_xchar(struct tty_struct *tty, u8 ch) NO_THREAD_SAFETY_ANALYSIS
{
	bool was_stopped = tty->flow.stopped;

	if (tty->ops->send_xchar) {
		down_read(&tty->termios_rwsem);
		tty->ops->send_xchar(tty, ch);
		up_read(&tty->termios_rwsem);
		return 0;
	}

	if (tty_write_lock(tty, false) < 0)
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

extern "C" void tty_write_message(struct tty_struct *tty, char *msg) NO_THREAD_SAFETY_ANALYSIS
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

bool is_console_file(struct file *filp) { return filp->f_op == &console_fops; }
bool is_tty_file(struct file *filp) { return filp->f_op == &tty_fops; }

void __tty_hangup(struct tty_struct *tty, int exit_session)
{
	struct file *cons_filp = nullptr;
	struct file *filp, *f;
	struct tty_file_private *priv;
	int closecount = 0, n;
	int refs;

	if (!tty)
		return;

	/* CALL SITE: the console redirection (a file whose terminal is this
	 * one is taken over here) needs the open-file share's file record. */
	f = nullptr;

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
		/* CALL SITE: __f_setown and the fasync list of the file (poll
		 * and fasync): remove filp from the notification list. */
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
			/* CALL SITE: the scan of p's open descriptors for a file of
			 * this terminal ("by fd#%d") once descriptor tables exist. */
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
	if (tty_cdev_add_system(MKDEV(TTYAUX_MAJOR, 0), &tty_fops, "/dev/tty"))
		panic("Couldn't register /dev/tty driver\n");
	device_create(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 0), nullptr, "tty");

	if (tty_cdev_add_system(MKDEV(TTYAUX_MAJOR, 1), &console_fops, "/dev/console"))
		panic("Couldn't register /dev/console driver\n");
	consdev = device_create_with_groups(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 1), nullptr, cons_dev_groups,
					    "console");
	if (IS_ERR(consdev))
		consdev = nullptr;

	/* CALL SITE: vty_init(&console_fops) of the virtual terminals. */
	return 0;
}
