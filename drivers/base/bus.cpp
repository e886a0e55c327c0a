/*
 * Buses: /sys/bus/<name> with its device and driver lists and files, the
 * devices and drivers joining and leaving a bus, subsystems with a root
 * device, and the walks over a bus's devices and drivers.
 */
#include <vorix/device.h>
#include <vorix/init.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

#include "base.h"

extern "C" {
constinit struct kset *bus_kset;
constinit struct kset *system_kset;
}

#define to_bus_attr(_attr) container_of(_attr, struct bus_attribute, attr)
#define to_drv_attr(_attr) container_of(_attr, struct driver_attribute, attr)

/* The referenced private record of a registered bus, or null. */
extern "C" struct subsys_private *bus_to_subsys(const struct bus_type *bus)
{
	struct subsys_private *sp = nullptr;
	struct kobject *kobj;

	if (!bus || !bus_kset)
		return nullptr;

	spin_lock(&bus_kset->list_lock);
	if (!list_empty(&bus_kset->list)) {
		list_for_each_entry(kobj, &bus_kset->list, entry) {
			struct kset *kset = container_of(kobj, struct kset, kobj);

			sp = container_of(kset, struct subsys_private, subsys);
			if (sp->bus == bus)
				goto done;
		}
	}
	sp = nullptr;
done:
	sp = subsys_get(sp);
	spin_unlock(&bus_kset->list_lock);
	return sp;
}

static const struct bus_type *bus_get(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	/* The caller keeps the reference until bus_put. */
	return sp ? bus : nullptr;
}

static void bus_put(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	/* Drop the lookup's reference and the one bus_get kept. */
	if (sp) {
		subsys_put(sp);
		subsys_put(sp);
	}
}

/* ---- driver directories ---- */

static ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct driver_attribute *drv_attr = to_drv_attr(attr);
	struct driver_private *drv_priv = to_driver(kobj);

	if (drv_attr->show)
		return drv_attr->show(drv_priv->driver, buf);
	return -EIO;
}

static ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct driver_attribute *drv_attr = to_drv_attr(attr);
	struct driver_private *drv_priv = to_driver(kobj);

	if (drv_attr->store)
		return drv_attr->store(drv_priv->driver, buf, count);
	return -EIO;
}

static const struct sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

static void driver_release(struct kobject *kobj)
{
	kfree(to_driver(kobj));
}

static const struct kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
};

/* ---- bus directories ---- */

static ssize_t bus_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct bus_attribute *bus_attr = to_bus_attr(attr);
	struct subsys_private *subsys_priv = to_subsys_private(kobj);

	if (bus_attr->show)
		return bus_attr->show(subsys_priv->bus, buf);
	return -EIO;
}

static ssize_t bus_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct bus_attribute *bus_attr = to_bus_attr(attr);
	struct subsys_private *subsys_priv = to_subsys_private(kobj);

	if (bus_attr->store)
		return bus_attr->store(subsys_priv->bus, buf, count);
	return -EIO;
}

static const struct sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

extern "C" int bus_create_file(const struct bus_type *bus, struct bus_attribute *attr)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return -EINVAL;
	int error = sysfs_create_file(&sp->subsys.kobj, &attr->attr);
	subsys_put(sp);
	return error;
}

extern "C" void bus_remove_file(const struct bus_type *bus, struct bus_attribute *attr)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return;
	sysfs_remove_file(&sp->subsys.kobj, &attr->attr);
	subsys_put(sp);
}

static void bus_release(struct kobject *kobj)
{
	kfree(to_subsys_private(kobj));
}

static const struct kobj_type bus_ktype = {
	.release = bus_release,
	.sysfs_ops = &bus_sysfs_ops,
};

static int bus_uevent_filter(const struct kobject *kobj)
{
	return get_ktype(kobj) == &bus_ktype;
}

static const struct kset_uevent_ops bus_uevent_ops = {
	.filter = bus_uevent_filter,
};

/* ---- bind and unbind ---- */

static ssize_t unbind_store(struct device_driver *drv, const char *buf, size_t count)
{
	const struct bus_type *bus = bus_get(drv->bus);
	struct device *dev;
	int err = -ENODEV;

	dev = bus_find_device_by_name(bus, nullptr, buf);
	if (dev && dev->driver == drv) {
		device_driver_detach(dev);
		err = count;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
static DRIVER_ATTR_WO(unbind);

static ssize_t bind_store(struct device_driver *drv, const char *buf, size_t count)
{
	const struct bus_type *bus = bus_get(drv->bus);
	struct device *dev;
	int err = -ENODEV;

	dev = bus_find_device_by_name(bus, nullptr, buf);
	if (dev && driver_match_device(drv, dev)) {
		err = device_driver_attach(drv, dev);
		if (!err)
			err = count;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
static DRIVER_ATTR_WO(bind);

static ssize_t drivers_autoprobe_show(const struct bus_type *bus, char *buf)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return -EINVAL;
	int ret = sysfs_emit(buf, "%d\n", sp->drivers_autoprobe);
	subsys_put(sp);
	return ret;
}

static ssize_t drivers_autoprobe_store(const struct bus_type *bus, const char *buf, size_t count)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return -EINVAL;
	sp->drivers_autoprobe = buf[0] != '0';
	subsys_put(sp);
	return count;
}

static ssize_t drivers_probe_store(const struct bus_type *bus, const char *buf, size_t count)
{
	struct device *dev;
	int err = -EINVAL;

	dev = bus_find_device_by_name(bus, nullptr, buf);
	if (!dev)
		return -ENODEV;
	if (bus_rescan_devices_helper(dev, nullptr) == 0)
		err = count;
	put_device(dev);
	return err;
}

static ssize_t bus_uevent_store(const struct bus_type *bus, const char *buf, size_t count)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return -EINVAL;
	int ret = kobject_synth_uevent(&sp->subsys.kobj, buf, count);
	subsys_put(sp);
	return ret ? ret : static_cast<ssize_t>(count);
}

/* Each bus has its own "uevent" file whose store finds the bus again. */
static struct bus_attribute bus_attr_uevent = __ATTR(uevent, 0200, nullptr, bus_uevent_store);
static BUS_ATTR_WO(drivers_probe);
static BUS_ATTR_RW(drivers_autoprobe);

/* ---- the driver_override file ---- */

static ssize_t driver_override_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	ssize_t len;

	spin_lock(&dev->driver_override.lock);
	len = sysfs_emit(buf, "%s\n", dev->driver_override.name);
	spin_unlock(&dev->driver_override.lock);
	return len;
}

static ssize_t driver_override_store(struct device *dev, struct device_attribute *attr, const char *buf,
				     size_t count)
{
	const char *old;
	char *new_;
	char *cp;

	/* One page less the terminator: the most a write can bring. */
	if (count >= PAGE_SIZE - 1)
		return -EINVAL;

	new_ = kstrndup(buf, count, GFP_KERNEL);
	if (!new_)
		return -ENOMEM;
	cp = strchr(new_, '\n');
	if (cp)
		*cp = '\0';

	spin_lock(&dev->driver_override.lock);
	old = dev->driver_override.name;
	if (*new_) {
		dev->driver_override.name = new_;
	} else {
		dev->driver_override.name = nullptr;
		kfree(new_);
	}
	spin_unlock(&dev->driver_override.lock);
	kfree(old);
	return count;
}
static DEVICE_ATTR_RW(driver_override);

static struct attribute *driver_override_dev_attrs[] = {
	&dev_attr_driver_override.attr,
	nullptr,
};

const struct attribute_group driver_override_dev_group = {
	.attrs = driver_override_dev_attrs,
};

/* ---- walks ---- */

static void klist_devices_get(struct klist_node *n)
{
	get_device(to_device_private_bus(n)->device);
}

static void klist_devices_put(struct klist_node *n)
{
	put_device(to_device_private_bus(n)->device);
}

static struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_bus(n)->device : nullptr;
}

extern "C" int bus_for_each_dev(const struct bus_type *bus, struct device *start, void *data,
				int (*fn)(struct device *dev, void *data))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!sp)
		return -EINVAL;

	klist_iter_init_node(&sp->klist_devices, &i, start && start->p ? &start->p->knode_bus : nullptr);
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	subsys_put(sp);
	return error;
}

extern "C" struct device *bus_find_device(const struct bus_type *bus, struct device *start, const void *data,
					  device_match_t match)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device *dev;

	if (!sp)
		return nullptr;

	klist_iter_init_node(&sp->klist_devices, &i, start && start->p ? &start->p->knode_bus : nullptr);
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	subsys_put(sp);
	return dev;
}

static struct device_driver *next_driver(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	if (n)
		return container_of(n, struct driver_private, knode_bus)->driver;
	return nullptr;
}

extern "C" int bus_for_each_drv(const struct bus_type *bus, struct device_driver *start, void *data,
				int (*fn)(struct device_driver *, void *))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device_driver *drv;
	int error = 0;

	if (!sp)
		return -EINVAL;

	klist_iter_init_node(&sp->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	while ((drv = next_driver(&i)) && !error)
		error = fn(drv, data);
	klist_iter_exit(&i);
	subsys_put(sp);
	return error;
}

/* ---- devices on a bus ---- */

extern "C" int bus_add_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	int error;

	if (!sp) {
		/* A device without a bus is fine; one on a bus nobody
		 * registered is a mistake of its creator. */
		if (!dev->bus)
			return 0;
		pr_err("%s: cannot add device '%s' to unregistered bus '%s'\n", __func__, dev_name(dev),
		       dev->bus->name);
		return -EINVAL;
	}

	/* The reference from bus_to_subsys is kept until bus_remove_device. */
	error = device_add_groups(dev, sp->bus->dev_groups);
	if (error)
		goto out_put;

	if (dev->bus->driver_override) {
		error = device_add_group(dev, &driver_override_dev_group);
		if (error)
			goto out_groups;
	}

	error = sysfs_create_link(&sp->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_override;

	error = sysfs_create_link(&dev->kobj, &sp->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;

	klist_add_tail(&dev->p->knode_bus, &sp->klist_devices);
	return 0;

out_subsys:
	sysfs_remove_link(&sp->devices_kset->kobj, dev_name(dev));
out_override:
	if (dev->bus->driver_override)
		device_remove_group(dev, &driver_override_dev_group);
out_groups:
	device_remove_groups(dev, sp->bus->dev_groups);
out_put:
	subsys_put(sp);
	return error;
}

extern "C" void bus_probe_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	struct subsys_interface *sif;

	if (!sp)
		return;

	if (sp->drivers_autoprobe)
		device_initial_probe(dev);

	mutex_lock(&sp->mutex);
	list_for_each_entry(sif, &sp->interfaces, node)
		if (sif->add_dev)
			sif->add_dev(dev, sif);
	mutex_unlock(&sp->mutex);
	subsys_put(sp);
}

extern "C" void bus_remove_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	struct subsys_interface *sif;

	if (!sp)
		return;

	mutex_lock(&sp->mutex);
	list_for_each_entry(sif, &sp->interfaces, node)
		if (sif->remove_dev)
			sif->remove_dev(dev, sif);
	mutex_unlock(&sp->mutex);

	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&sp->devices_kset->kobj, dev_name(dev));
	if (dev->bus->driver_override)
		device_remove_group(dev, &driver_override_dev_group);
	device_remove_groups(dev, dev->bus->dev_groups);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);

	device_release_driver(dev);

	/* This lookup's reference and the one bus_add_device kept. */
	subsys_put(sp);
	subsys_put(sp);
}

/* ---- drivers on a bus ---- */

static int add_bind_files(struct device_driver *drv)
{
	int ret = driver_create_file(drv, &driver_attr_unbind);

	if (ret == 0) {
		ret = driver_create_file(drv, &driver_attr_bind);
		if (ret)
			driver_remove_file(drv, &driver_attr_unbind);
	}
	return ret;
}

static void remove_bind_files(struct device_driver *drv)
{
	driver_remove_file(drv, &driver_attr_bind);
	driver_remove_file(drv, &driver_attr_unbind);
}

static ssize_t driver_uevent_store(struct device_driver *drv, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&drv->p->kobj, buf, count);
	return rc ? rc : static_cast<ssize_t>(count);
}
static struct driver_attribute driver_attr_uevent = __ATTR(uevent, 0200, nullptr, driver_uevent_store);

extern "C" int bus_add_driver(struct device_driver *drv)
{
	struct subsys_private *sp = bus_to_subsys(drv->bus);
	struct driver_private *priv;
	int error = 0;

	if (!sp)
		return -EINVAL;

	/* The reference from bus_to_subsys is kept until bus_remove_driver. */
	priv = static_cast<struct driver_private *>(kzalloc(sizeof(*priv), GFP_KERNEL));
	if (!priv) {
		error = -ENOMEM;
		goto out_put_bus;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = sp->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_unregister;

	klist_add_tail(&priv->knode_bus, &sp->klist_drivers);
	if (sp->drivers_autoprobe) {
		error = driver_attach(drv);
		if (error)
			goto out_del_list;
	}
	error = module_add_driver(drv->owner, drv);
	if (error) {
		printk(KERN_ERR "%s: failed to create module links for %s\n", __func__, drv->name);
		goto out_detach;
	}

	error = driver_create_file(drv, &driver_attr_uevent);
	if (error)
		printk(KERN_ERR "%s: uevent attr (%s) failed\n", __func__, drv->name);
	error = driver_add_groups(drv, sp->bus->drv_groups);
	if (error)
		printk(KERN_ERR "%s: driver_add_groups(%s) failed\n", __func__, drv->name);

	if (!drv->suppress_bind_attrs) {
		error = add_bind_files(drv);
		if (error)
			printk(KERN_ERR "%s: add_bind_files(%s) failed\n", __func__, drv->name);
	}
	return 0;

out_detach:
	driver_detach(drv);
out_del_list:
	klist_del(&priv->knode_bus);
out_unregister:
	kobject_put(&priv->kobj);
	/* The release freed priv. */
	drv->p = nullptr;
out_put_bus:
	subsys_put(sp);
	return error;
}

extern "C" void bus_remove_driver(struct device_driver *drv)
{
	struct subsys_private *sp = bus_to_subsys(drv->bus);

	if (!sp)
		return;

	if (!drv->suppress_bind_attrs)
		remove_bind_files(drv);
	driver_remove_groups(drv, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	driver_detach(drv);
	module_remove_driver(drv);
	kobject_put(&drv->p->kobj);

	/* This lookup's reference and the one bus_add_driver kept. */
	subsys_put(sp);
	subsys_put(sp);
}

/* ---- rescans ---- */

/* Attaches a driverless device, with its parent locked when the bus asks;
 * also the drivers_probe file's action. */
int bus_rescan_devices_helper(struct device *dev, void *data)
{
	int ret = 0;

	if (!dev->driver) {
		if (dev->parent && dev->bus->need_parent_lock) {
			device_lock_guard guard(dev->parent);
			ret = device_attach(dev);
		} else {
			ret = device_attach(dev);
		}
	}
	return ret < 0 ? ret : 0;
}

extern "C" int bus_rescan_devices(const struct bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, bus_rescan_devices_helper);
}

extern "C" int device_reprobe(struct device *dev)
{
	if (dev->driver)
		device_driver_detach(dev);
	return bus_rescan_devices_helper(dev, nullptr);
}

/* ---- registration ---- */

extern "C" int bus_register(const struct bus_type *bus)
{
	int retval;
	struct subsys_private *priv;

	priv = static_cast<struct subsys_private *>(kzalloc(sizeof(struct subsys_private), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;

	priv->bus = bus;
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);

	retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval)
		goto out;

	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;

	retval = kset_register(&priv->subsys);
	if (retval)
		goto out;

	retval = bus_create_file(bus, &bus_attr_uevent);
	if (retval)
		goto bus_uevent_fail;

	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}

	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}

	INIT_LIST_HEAD(&priv->interfaces);
	mutex_init(&priv->mutex);
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);

	retval = bus_create_file(bus, &bus_attr_drivers_probe);
	if (retval)
		goto bus_probe_files_fail;
	retval = bus_create_file(bus, &bus_attr_drivers_autoprobe);
	if (retval) {
		bus_remove_file(bus, &bus_attr_drivers_probe);
		goto bus_probe_files_fail;
	}

	retval = sysfs_create_groups(&priv->subsys.kobj, bus->bus_groups);
	if (retval)
		goto bus_groups_fail;

	pr_debug("bus: '%s': registered\n", bus->name);
	return 0;

bus_groups_fail:
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
bus_probe_files_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
	/* The kset's release frees priv. */
	kset_unregister(&priv->subsys);
	return retval;
out:
	kfree_const(priv->subsys.kobj.name);
	kfree(priv);
	return retval;
}

extern "C" void bus_unregister(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct kobject *bus_kobj;

	if (!sp)
		return;

	pr_debug("bus: '%s': unregistering\n", bus->name);
	if (sp->dev_root)
		device_unregister(sp->dev_root);

	bus_kobj = &sp->subsys.kobj;
	sysfs_remove_groups(bus_kobj, bus->bus_groups);
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
	bus_remove_file(bus, &bus_attr_uevent);

	kset_unregister(sp->drivers_kset);
	kset_unregister(sp->devices_kset);
	kset_unregister(&sp->subsys);
	subsys_put(sp);
}

extern "C" bool bus_is_registered(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	bool is_initialized = false;

	if (sp) {
		is_initialized = true;
		subsys_put(sp);
	}
	return is_initialized;
}

extern "C" struct kset *bus_get_kset(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return nullptr;
	struct kset *kset = &sp->subsys;
	subsys_put(sp);
	return kset;
}

extern "C" struct device *bus_get_dev_root(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return nullptr;
	struct device *dev_root = get_device(sp->dev_root);
	subsys_put(sp);
	return dev_root;
}

extern "C" int bus_register_notifier(const struct bus_type *bus, struct notifier_block *nb)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return -EINVAL;
	int retval = blocking_notifier_chain_register(&sp->bus_notifier, nb);
	subsys_put(sp);
	return retval;
}

extern "C" int bus_unregister_notifier(const struct bus_type *bus, struct notifier_block *nb)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return -EINVAL;
	int retval = blocking_notifier_chain_unregister(&sp->bus_notifier, nb);
	subsys_put(sp);
	return retval;
}

extern "C" void bus_notify(struct device *dev, enum bus_notifier_event action)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);

	if (!sp)
		return;
	blocking_notifier_call_chain(&sp->bus_notifier, action, dev);
	subsys_put(sp);
}

/* Breadth-first order for a rescan: each device goes before the first
 * already sorted one it compares no greater than. */
static void device_insertion_sort_klist(struct device *a, struct list_head *list,
					int (*compare)(const struct device *a, const struct device *b))
{
	struct klist_node *n;
	struct device_private *dev_prv;
	struct device *b;

	list_for_each_entry(n, list, n_node) {
		dev_prv = to_device_private_bus(n);
		b = dev_prv->device;
		if (compare(a, b) <= 0) {
			list_move_tail(&a->p->knode_bus.n_node, &b->p->knode_bus.n_node);
			return;
		}
	}
	list_move_tail(&a->p->knode_bus.n_node, list);
}

extern "C" void bus_sort_breadthfirst(const struct bus_type *bus,
				      int (*compare)(const struct device *a, const struct device *b))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	LIST_HEAD(sorted_devices);
	struct klist_node *n;
	struct klist_node *tmp;
	struct device_private *dev_prv;
	struct device *dev;
	struct klist *device_klist;

	if (!sp)
		return;
	device_klist = &sp->klist_devices;

	spin_lock(&device_klist->k_lock);
	list_for_each_entry_safe(n, tmp, &device_klist->k_list, n_node) {
		dev_prv = to_device_private_bus(n);
		dev = dev_prv->device;
		device_insertion_sort_klist(dev, &sorted_devices, compare);
	}
	list_splice(&sorted_devices, &device_klist->k_list);
	spin_unlock(&device_klist->k_lock);
	subsys_put(sp);
}

/* ---- subsystems ---- */

static void system_root_device_release(struct device *dev)
{
	kfree(dev);
}

static int subsys_register(const struct bus_type *subsys, const struct attribute_group **groups,
			   struct kobject *parent_of_root)
{
	struct subsys_private *sp;
	struct device *dev;
	int err;

	err = bus_register(subsys);
	if (err < 0)
		return err;

	sp = bus_to_subsys(subsys);
	if (!sp) {
		err = -EINVAL;
		goto err_sp;
	}

	dev = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
	if (!dev) {
		err = -ENOMEM;
		goto err_dev;
	}

	err = dev_set_name(dev, "%s", subsys->name);
	if (err < 0)
		goto err_name;

	dev->kobj.parent = parent_of_root;
	dev->groups = groups;
	dev->release = system_root_device_release;

	err = device_register(dev);
	if (err < 0)
		goto err_dev_reg;

	sp->dev_root = dev;
	subsys_put(sp);
	return 0;

err_dev_reg:
	put_device(dev);
	dev = nullptr;
err_name:
	kfree(dev);
err_dev:
	subsys_put(sp);
err_sp:
	bus_unregister(subsys);
	return err;
}

extern "C" int subsys_system_register(const struct bus_type *subsys, const struct attribute_group **groups)
{
	return subsys_register(subsys, groups, &system_kset->kobj);
}

extern "C" int subsys_virtual_register(const struct bus_type *subsys, const struct attribute_group **groups)
{
	struct kobject *virtual_dir = virtual_device_parent();

	if (!virtual_dir)
		return -ENOMEM;
	return subsys_register(subsys, groups, virtual_dir);
}

extern "C" int subsys_interface_register(struct subsys_interface *sif)
{
	struct subsys_private *sp;

	if (!sif || !sif->subsys)
		return -ENODEV;

	sp = bus_to_subsys(sif->subsys);
	if (!sp)
		return -EINVAL;

	/* The reference is kept until subsys_interface_unregister. */
	mutex_lock(&sp->mutex);
	list_add_tail(&sif->node, &sp->interfaces);
	if (sif->add_dev) {
		struct klist_iter i;
		struct device *dev;

		klist_iter_init(&sp->klist_devices, &i);
		while ((dev = next_device(&i)))
			sif->add_dev(dev, sif);
		klist_iter_exit(&i);
	}
	mutex_unlock(&sp->mutex);
	return 0;
}

extern "C" void subsys_interface_unregister(struct subsys_interface *sif)
{
	struct subsys_private *sp;

	if (!sif || !sif->subsys)
		return;

	sp = bus_to_subsys(sif->subsys);
	if (!sp)
		return;

	mutex_lock(&sp->mutex);
	if (sif->remove_dev) {
		struct klist_iter i;
		struct device *dev;

		klist_iter_init(&sp->klist_devices, &i);
		while ((dev = next_device(&i)))
			sif->remove_dev(dev, sif);
		klist_iter_exit(&i);
	}
	list_del_init(&sif->node);
	mutex_unlock(&sp->mutex);

	/* This lookup's reference and the one the registration kept. */
	subsys_put(sp);
	subsys_put(sp);
}

int __init buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;

	system_kset = kset_create_and_add("system", nullptr, &devices_kset->kobj);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}
