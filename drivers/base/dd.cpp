/*
 * Binding devices and drivers: matching, the probe sequence and its
 * unwinding, unbinding, asynchronous attaches, and deferred probing (a
 * device whose probe asks to wait is retried whenever another device
 * binds, until the boot-time timeout ends the waiting).
 */
#include <vorix/async.h>
#include <vorix/atomic.h>
#include <vorix/bitops.h>
#include <vorix/cmdline.h>
#include <vorix/device.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <vorix/timekeeping.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

#include "base.h"

static DEFINE_MUTEX(deferred_probe_mutex);
static LIST_HEAD(deferred_probe_pending_list); /* under deferred_probe_mutex */
static LIST_HEAD(deferred_probe_active_list);  /* under deferred_probe_mutex */
static atomic_t deferred_trigger_count = ATOMIC_INIT(0);
static bool initcalls_done;

/* Retries start with the late initcall; shutdown defers every probe. */
static bool driver_deferred_probe_enable;
static bool defer_all_probes;

static atomic_t probe_count = ATOMIC_INIT(0);
static DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

#define ASYNC_DRV_NAMES_MAX_LEN 256
static char async_probe_drv_names[ASYNC_DRV_NAMES_MAX_LEN];
static bool async_probe_default;

/* Seconds; 0 once expired. */
static int driver_deferred_probe_timeout = 10;

static void deferred_probe_work_func(struct work_struct *work)
{
	struct device *dev;
	struct device_private *priv;

	/* The mutex is never held while probing: a probe may register
	 * devices of its own, which land on these lists. */
	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		priv = list_first_entry(&deferred_probe_active_list, struct device_private, deferred_probe);
		dev = priv->device;
		list_del_init(&priv->deferred_probe);

		get_device(dev);

		kfree(priv->deferred_probe_reason);
		priv->deferred_probe_reason = nullptr;

		mutex_unlock(&deferred_probe_mutex);

		/* A device probed late goes behind everything already there, so
		 * that shutdown stops it first. CALL SITE: with device links,
		 * device_pm_move_to_tail(dev) moves its consumers too. */
		devices_kset_move_last(dev);

		bus_probe_device(dev);
		mutex_lock(&deferred_probe_mutex);

		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}
static DECLARE_WORK(deferred_probe_work, deferred_probe_work_func);

extern "C" void driver_deferred_probe_add(struct device *dev)
{
	if (!dev->can_match)
		return;

	mutex_lock(&deferred_probe_mutex);
	if (list_empty(&dev->p->deferred_probe))
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
	mutex_unlock(&deferred_probe_mutex);
}

extern "C" void driver_deferred_probe_del(struct device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (!list_empty(&dev->p->deferred_probe))
		list_del_init(&dev->p->deferred_probe);
	kfree(dev->p->deferred_probe_reason);
	dev->p->deferred_probe_reason = nullptr;
	mutex_unlock(&deferred_probe_mutex);
}

extern "C" void driver_deferred_probe_trigger(void)
{
	if (!driver_deferred_probe_enable)
		return;

	/* Everything pending is retried; a probe running now notices the
	 * trigger through the count and re-triggers when it defers. */
	mutex_lock(&deferred_probe_mutex);
	atomic_inc(&deferred_trigger_count);
	list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	mutex_unlock(&deferred_probe_mutex);

	queue_work(system_unbound_wq, &deferred_probe_work);
}

extern "C" void device_block_probing(void)
{
	defer_all_probes = true;
	wait_for_device_probe();
}

extern "C" void device_unblock_probing(void)
{
	defer_all_probes = false;
	driver_deferred_probe_trigger();
}

extern "C" void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf)
{
	const char *drv = dev_driver_string(dev);
	char *reason;

	mutex_lock(&deferred_probe_mutex);
	kfree(dev->p->deferred_probe_reason);
	reason = kasprintf(GFP_KERNEL, "%s: %pV", drv, vaf);
	dev->p->deferred_probe_reason = reason;
	mutex_unlock(&deferred_probe_mutex);
}

/* The reason recorded for a pending device, copied; for tests and the
 * deferred-devices listing. */
extern "C" char *device_deferred_probe_reason(const struct device *dev)
{
	char *r = nullptr;

	mutex_lock(&deferred_probe_mutex);
	if (dev->p && dev->p->deferred_probe_reason)
		r = kstrdup(dev->p->deferred_probe_reason, GFP_KERNEL);
	mutex_unlock(&deferred_probe_mutex);
	return r;
}

/* Whether the device waits on the pending list. */
extern "C" bool device_deferred_probe_pending(const struct device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	bool pending = dev->p && !list_empty(&dev->p->deferred_probe);
	mutex_unlock(&deferred_probe_mutex);
	return pending;
}

static int deferred_devs_show_one(char *buf, size_t size)
{
	struct device_private *curr;
	int len = 0;

	mutex_lock(&deferred_probe_mutex);
	list_for_each_entry(curr, &deferred_probe_pending_list, deferred_probe)
		len += scnprintf(buf + len, size - len, "%s\t%s", dev_name(curr->device),
				 curr->device->p->deferred_probe_reason ?: "\n");
	mutex_unlock(&deferred_probe_mutex);
	return len;
}

/* The text of "devices_deferred": one line per pending device. */
extern "C" int deferred_devs_show(char *buf, size_t size)
{
	return deferred_devs_show_one(buf, size);
}

static int __init deferred_probe_timeout_setup(char *str)
{
	int timeout;

	if (!kstrtoint(str, 10, &timeout))
		driver_deferred_probe_timeout = timeout;
	return 1;
}
__setup("deferred_probe_timeout=", deferred_probe_timeout_setup);

extern "C" int driver_deferred_probe_check_state(struct device *dev)
{
	if (!initcalls_done || driver_deferred_probe_timeout > 0)
		return -EPROBE_DEFER;

	dev_warn(dev, "deferred probe timeout, ignoring dependency\n");
	return -ETIMEDOUT;
}

static void deferred_probe_timeout_work_func(struct work_struct *work)
{
	struct device_private *p;

	/* CALL SITE: fw_devlink_drivers_done() once firmware-inferred links
	 * exist. */
	driver_deferred_probe_timeout = 0;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);

	mutex_lock(&deferred_probe_mutex);
	list_for_each_entry(p, &deferred_probe_pending_list, deferred_probe)
		dev_info(p->device, "deferred probe pending\n");
	mutex_unlock(&deferred_probe_mutex);

	/* CALL SITE: fw_devlink_probing_done() once firmware-inferred links
	 * exist. */
}
static DECLARE_DELAYED_WORK(deferred_probe_timeout_work, deferred_probe_timeout_work_func);

extern "C" void deferred_probe_extend_timeout(void)
{
	/* A new driver may still satisfy the waiting devices: restart the
	 * wait, but only while it is running. */
	if (cancel_delayed_work(&deferred_probe_timeout_work))
		schedule_delayed_work(&deferred_probe_timeout_work, driver_deferred_probe_timeout * HZ);
}

static int __init deferred_probe_initcall(void)
{
	/* CALL SITE: the "devices_deferred" debugfs file (deferred_devs_show)
	 * once debugfs exists. */
	driver_deferred_probe_enable = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	initcalls_done = true;

	/* Optional dependencies are given up on the second pass. */
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);

	if (driver_deferred_probe_timeout > 0)
		schedule_delayed_work(&deferred_probe_timeout_work, driver_deferred_probe_timeout * HZ);
	return 0;
}
late_initcall(deferred_probe_initcall);

extern "C" bool device_is_bound(struct device *dev)
{
	return dev->p && klist_node_attached(&dev->p->knode_driver);
}

static void driver_bound(struct device *dev)
{
	if (device_is_bound(dev)) {
		dev_warn(dev, "%s: device %s already bound\n", __func__, kobject_name(&dev->kobj));
		return;
	}

	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	/* CALL SITE: device_links_driver_bound(dev) once device links exist. */

	/* A bound device may satisfy others waiting on the deferred list. */
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();

	bus_notify(dev, BUS_NOTIFY_BOUND_DRIVER);
	kobject_uevent(&dev->kobj, KOBJ_BIND);
}

static ssize_t coredump_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	device_lock(dev);
	if (dev->driver && dev->driver->coredump)
		dev->driver->coredump(dev);
	device_unlock(dev);
	return count;
}
/* Device core dumps are not configured: the file is never created. */
[[maybe_unused]] static DEVICE_ATTR_WO(coredump);

static int driver_sysfs_add(struct device *dev)
{
	int ret;

	bus_notify(dev, BUS_NOTIFY_BIND_DRIVER);

	ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret)
		return ret;

	ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
	if (ret)
		sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
	return ret;
}

static void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;

	if (drv) {
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

extern "C" int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);

	if (!ret) {
		/* CALL SITE: device_links_force_bind(dev) once device links
		 * exist. */
		driver_bound(dev);
	} else {
		bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
	}
	return ret;
}

static ssize_t state_synced_store(struct device *dev, struct device_attribute *attr, const char *buf,
				  size_t count)
{
	int ret = 0;

	if (strcmp("1", buf))
		return -EINVAL;

	device_lock(dev);
	if (!dev->state_synced) {
		dev->state_synced = true;
		if (dev->bus && dev->bus->sync_state)
			dev->bus->sync_state(dev);
		else if (dev->driver && dev->driver->sync_state)
			dev->driver->sync_state(dev);
	} else {
		ret = -EINVAL;
	}
	device_unlock(dev);
	return ret ? ret : static_cast<ssize_t>(count);
}

static ssize_t state_synced_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	bool val;

	device_lock(dev);
	val = dev->state_synced;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}
static DEVICE_ATTR_RW(state_synced);

static void device_unbind_cleanup(struct device *dev)
{
	devres_release_all(dev);
	kfree(dev->dma_range_map);
	dev->dma_range_map = nullptr;
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	/* Power domains and driver power flags have no implementation; their
	 * dismiss hook would run here. */
}

static void device_remove(struct device *dev)
{
	device_remove_file(dev, &dev_attr_state_synced);
	device_remove_groups(dev, dev->driver->dev_groups);

	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (dev->driver->remove)
		dev->driver->remove(dev);
}

static int call_driver_probe(struct device *dev, const struct device_driver *drv)
{
	int ret = 0;

	if (dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);

	switch (ret) {
	case 0:
		break;
	case -EPROBE_DEFER:
		/* The reason, if any, was recorded through dev_err_probe. */
		break;
	case -ENODEV:
	case -ENXIO:
		/* Not this driver's device: quietly try the next one. */
		break;
	default:
		pr_warn("%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
		break;
	}
	return ret;
}

static int really_probe(struct device *dev, const struct device_driver *drv)
{
	int link_ret = 0;
	int ret;

	/* Shutdown has begun: nothing binds any more. */
	if (defer_all_probes)
		return -EPROBE_DEFER;

	/* CALL SITE: device_links_check_suppliers(dev) once device links exist:
	 * -EPROBE_DEFER returns here, -EAGAIN is kept in link_ret. */

	if (!list_empty(&dev->devres_head)) {
		dev_crit(dev, "Resources present before probing\n");
		return -EBUSY;
	}

	dev->driver = const_cast<struct device_driver *>(drv);

	if (dev->bus->dma_configure) {
		ret = dev->bus->dma_configure(dev);
		if (ret)
			goto pinctrl_bind_failed;
	}

	ret = driver_sysfs_add(dev);
	if (ret) {
		pr_err("%s: driver_sysfs_add(%s) failed\n", __func__, dev_name(dev));
		goto sysfs_failed;
	}

	/* Power domains have no implementation here: no activate hook. */

	ret = call_driver_probe(dev, drv);
	if (ret) {
		/* A best-effort supplier wait turns a failure into a retry. */
		if (link_ret == -EAGAIN)
			ret = -EPROBE_DEFER;
		/* Failures of the driver's own probe travel positive. */
		ret = -ret;
		goto probe_failed;
	}

	ret = device_add_groups(dev, drv->dev_groups);
	if (ret) {
		dev_err(dev, "device_add_groups() failed\n");
		goto dev_groups_failed;
	}

	if (dev_has_sync_state(dev)) {
		ret = device_create_file(dev, &dev_attr_state_synced);
		if (ret) {
			dev_err(dev, "state_synced sysfs add failed\n");
			goto dev_sysfs_state_synced_failed;
		}
	}

	driver_bound(dev);
	return 0;

dev_sysfs_state_synced_failed:
dev_groups_failed:
	device_remove(dev);
probe_failed:
	driver_sysfs_remove(dev);
sysfs_failed:
	bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
	if (dev->bus && dev->bus->dma_cleanup)
		dev->bus->dma_cleanup(dev);
pinctrl_bind_failed:
	/* CALL SITE: device_links_no_driver(dev) once device links exist. */
	device_unbind_cleanup(dev);
	return ret;
}

static int __driver_probe_device(const struct device_driver *drv, struct device *dev)
{
	int ret = 0;

	if (dev->p->dead || !device_is_registered(dev))
		return -ENODEV;
	if (dev->driver)
		return -EBUSY;

	if (!test_bit(DEV_FLAG_READY_TO_PROBE, dev->flags))
		return dev_err_probe(dev, -EPROBE_DEFER, "Device not ready to probe\n");

	dev->can_match = true;
	dev_dbg(dev, "bus: '%s': %s: matched device with driver %s\n", drv->bus->name, __func__, drv->name);

	if (initcall_debug) {
		ktime_t calltime = ktime_get();
		ret = really_probe(dev, drv);
		ktime_t rettime = ktime_get();
		pr_debug("probe of %s returned %d after %lld usecs\n", dev_name(dev), ret,
			 ktime_us_delta(rettime, calltime));
	} else {
		ret = really_probe(dev, drv);
	}
	return ret;
}

extern "C" int driver_probe_device(const struct device_driver *drv, struct device *dev)
{
	int trigger_count = atomic_read(&deferred_trigger_count);
	int ret;

	atomic_inc(&probe_count);
	ret = __driver_probe_device(drv, dev);
	if (ret == -EPROBE_DEFER || ret == EPROBE_DEFER) {
		driver_deferred_probe_add(dev);

		/* A supplier that bound while this probe ran triggered a pass
		 * that could not see this device yet: run another. */
		if (trigger_count != atomic_read(&deferred_trigger_count) && !defer_all_probes)
			driver_deferred_probe_trigger();
	}
	atomic_dec(&probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}

static inline bool cmdline_requested_async_probing(const char *drv_name)
{
	bool async_drv = parse_option_str(async_probe_drv_names, drv_name);

	return async_probe_default != async_drv;
}

static int __init save_async_options(char *buf)
{
	if (strlen(buf) >= ASYNC_DRV_NAMES_MAX_LEN)
		pr_warn("Too long list of driver names for 'driver_async_probe'!\n");

	strscpy(async_probe_drv_names, buf, ASYNC_DRV_NAMES_MAX_LEN);
	async_probe_default = parse_option_str(async_probe_drv_names, "*");
	return 1;
}
__setup("driver_async_probe=", save_async_options);

extern "C" bool driver_allows_async_probing(const struct device_driver *drv)
{
	switch (drv->probe_type) {
	case PROBE_PREFER_ASYNCHRONOUS:
		return true;
	case PROBE_FORCE_SYNCHRONOUS:
		return false;
	default:
		/* A module's own request (async_probe) comes with loadable
		 * modules; built-in drivers have only the command line. */
		return cmdline_requested_async_probing(drv->name);
	}
}

/* Runs func(dev) as an asynchronous call, or now when none can be had. */
static void async_run_dev(async_func_t func, struct device *dev)
{
	if (!async_schedule_dev_nocall(func, dev))
		func(dev, 0);
}

extern "C" bool driver_probe_done(void)
{
	return !atomic_read(&probe_count);
}

extern "C" void wait_for_device_probe(void)
{
	/* Let a running retry pass finish first. */
	flush_work(&deferred_probe_work);
	wait_event(probe_waitqueue, atomic_read(&probe_count) == 0);
	async_synchronize_full();
}

static int __device_attach_driver(struct device_driver *drv, void *_data);

struct device_attach_data {
	struct device *dev;
	bool check_async; /* skip drivers whose preference differs */
	bool want_async;  /* which preference this walk takes */
	bool have_async;  /* a matching driver prefers asynchronous probing */
};

static int __device_attach_driver(struct device_driver *drv, void *_data)
{
	auto *data = static_cast<struct device_attach_data *>(_data);
	struct device *dev = data->dev;
	bool async_allowed;
	int ret;

	ret = driver_match_device(drv, dev);
	if (ret == 0) {
		return 0;
	} else if (ret == -EPROBE_DEFER) {
		dev_dbg(dev, "Device match requests probe deferral\n");
		dev->can_match = true;
		driver_deferred_probe_add(dev);
		return ret;
	} else if (ret < 0) {
		dev_dbg(dev, "Bus failed to match device: %d\n", ret);
		return ret;
	}

	async_allowed = driver_allows_async_probing(drv);
	if (async_allowed)
		data->have_async = true;

	if (data->check_async && async_allowed != data->want_async)
		return 0;

	/* A failed probe moves on to the next driver; a core error or a
	 * bind stops the walk. */
	ret = driver_probe_device(drv, dev);
	if (ret < 0)
		return ret;
	return ret == 0;
}

static void __device_attach_async_helper(void *_dev, async_cookie_t cookie)
{
	auto *dev = static_cast<struct device *>(_dev);
	struct device_attach_data data = {
		.dev = dev,
		.check_async = true,
		.want_async = true,
		.have_async = false,
	};

	device_lock(dev);
	if (!dev->p->dead && !dev->driver)
		(void)bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
	device_unlock(dev);
	put_device(dev);
}

static int __device_attach(struct device *dev, bool allow_async)
{
	int ret = 0;
	bool async = false;

	device_lock(dev);
	if (dev->p->dead) {
		goto out_unlock;
	} else if (dev->driver) {
		if (device_is_bound(dev)) {
			ret = 1;
			goto out_unlock;
		}
		ret = device_bind_driver(dev);
		if (ret == 0) {
			ret = 1;
		} else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else {
		struct device_attach_data data = {
			.dev = dev,
			.check_async = allow_async,
			.want_async = false,
			.have_async = false,
		};

		ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		if (!ret && allow_async && data.have_async) {
			/* A driver that prefers to probe in the background gets
			 * its chance there, outside this lock. */
			dev_dbg(dev, "scheduling asynchronous probe\n");
			get_device(dev);
			async = true;
		}
	}
out_unlock:
	device_unlock(dev);
	if (async)
		async_run_dev(__device_attach_async_helper, dev);
	return ret;
}

extern "C" int device_attach(struct device *dev)
{
	return __device_attach(dev, false);
}

extern "C" void device_initial_probe(struct device *dev)
{
	__device_attach(dev, true);
}

/* The parent's lock is taken only when the bus asks for it, and goes from
 * here to __device_driver_unlock on the same condition; the device's own
 * lock is checked at every caller. */
static void __device_driver_lock(struct device *dev, struct device *parent) ACQUIRE(&dev->mutex)
{
	if (parent && dev->bus->need_parent_lock) {
		device_lock(parent);
		__release(&parent->mutex); /* for __device_driver_unlock */
	}
	device_lock(dev);
}

static void __device_driver_unlock(struct device *dev, struct device *parent) RELEASE(&dev->mutex)
{
	device_unlock(dev);
	if (parent && dev->bus->need_parent_lock) {
		lockdep_assert_held(&parent->mutex); /* since __device_driver_lock */
		device_unlock(parent);
	}
}

extern "C" int device_driver_attach(const struct device_driver *drv, struct device *dev)
{
	int ret;

	__device_driver_lock(dev, dev->parent);
	ret = __driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);

	/* A positive probe error is a failure for the writer of "bind", and a
	 * deferral something to try again. */
	if (ret > 0)
		ret = -ret;
	if (ret == -EPROBE_DEFER)
		return -EAGAIN;
	return ret;
}

static void __driver_attach_async_helper(void *_dev, async_cookie_t cookie)
{
	auto *dev = static_cast<struct device *>(_dev);
	const struct device_driver *drv;

	__device_driver_lock(dev, dev->parent);
	drv = dev->p->async_driver;
	dev->p->async_driver = nullptr;
	(void)driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);

	put_device(dev);
}

static int __driver_attach(struct device *dev, void *data)
{
	auto *drv = static_cast<const struct device_driver *>(data);
	bool async = false;
	int ret;

	/* Every outcome but a bind lets the walk go on: a driver should
	 * bind to every device it matches. */
	ret = driver_match_device(drv, dev);
	if (ret == 0) {
		return 0;
	} else if (ret == -EPROBE_DEFER) {
		dev_dbg(dev, "Device match requests probe deferral\n");
		dev->can_match = true;
		driver_deferred_probe_add(dev);
		return 0;
	} else if (ret < 0) {
		dev_dbg(dev, "Bus failed to match device: %d\n", ret);
		return 0;
	}

	if (driver_allows_async_probing(drv)) {
		device_lock(dev);
		if (!dev->driver && !dev->p->async_driver) {
			get_device(dev);
			dev->p->async_driver = drv;
			async = true;
		}
		device_unlock(dev);
		if (async)
			async_run_dev(__driver_attach_async_helper, dev);
		return 0;
	}

	__device_driver_lock(dev, dev->parent);
	(void)driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);
	return 0;
}

extern "C" int driver_attach(const struct device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, const_cast<struct device_driver *>(drv), __driver_attach);
}

extern "C" void device_release_driver_internal(struct device *dev, const struct device_driver *drv,
					       struct device *parent)
{
	__device_driver_lock(dev, parent);

	if (dev->driver && (!drv || drv == dev->driver)) {
		/* CALL SITE: while device_links_busy(dev), unlock, unbind the
		 * consumers with device_links_unbind_consumers(dev), lock again
		 * and stop if the driver changed, once device links exist. */

		driver_sysfs_remove(dev);
		bus_notify(dev, BUS_NOTIFY_UNBIND_DRIVER);

		device_remove(dev);
		if (dev->bus && dev->bus->dma_cleanup)
			dev->bus->dma_cleanup(dev);

		device_unbind_cleanup(dev);
		/* CALL SITE: device_links_driver_cleanup(dev) once device links
		 * exist. */

		klist_remove(&dev->p->knode_driver);
		bus_notify(dev, BUS_NOTIFY_UNBOUND_DRIVER);
		kobject_uevent(&dev->kobj, KOBJ_UNBIND);
	}

	__device_driver_unlock(dev, parent);
}

extern "C" void device_release_driver(struct device *dev)
{
	/* The parent is not locked: a caller that needs it holds it. */
	device_release_driver_internal(dev, nullptr, nullptr);
}

extern "C" void device_driver_detach(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, dev->parent);
}

extern "C" void driver_detach(const struct device_driver *drv)
{
	struct device_private *dev_prv;
	struct device *dev;

	if (driver_allows_async_probing(drv))
		async_synchronize_full();

	for (;;) {
		spin_lock(&drv->p->klist_devices.k_lock);
		if (list_empty(&drv->p->klist_devices.k_list)) {
			spin_unlock(&drv->p->klist_devices.k_lock);
			break;
		}
		dev_prv = list_last_entry(&drv->p->klist_devices.k_list, struct device_private, knode_driver.n_node);
		dev = dev_prv->device;
		get_device(dev);
		spin_unlock(&drv->p->klist_devices.k_lock);
		device_release_driver_internal(dev, drv, dev->parent);
		put_device(dev);
	}
}
