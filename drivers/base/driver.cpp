/* Drivers: registration on a bus, their files and groups, their devices. */
#include <vorix/device.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

#include "base.h"

static struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_driver(n)->device : nullptr;
}

extern "C" int driver_set_override(struct device *dev, const char **override, const char *s, size_t len)
{
	const char *new_;
	const char *old;
	char *cp;

	if (!override || !s)
		return -EINVAL;

	/* A sysfs write brings at most a page less its terminator. */
	if (len >= (PAGE_SIZE - 1))
		return -EINVAL;

	/* An empty text, or one that starts with a newline, clears. */
	if (!len || s[0] == '\n') {
		device_lock(dev);
		old = *override;
		*override = nullptr;
		device_unlock(dev);
		kfree(old);
		return 0;
	}

	char *copy = kstrndup(s, len, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	cp = strchr(copy, '\n');
	if (cp)
		*cp = '\0';
	new_ = copy;

	device_lock(dev);
	old = *override;
	*override = new_;
	device_unlock(dev);
	kfree(old);
	return 0;
}

extern "C" int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
				      int (*fn)(struct device *, void *))
{
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!drv)
		return -EINVAL;

	klist_iter_init_node(&drv->p->klist_devices, &i, start ? &start->p->knode_driver : nullptr);
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
					     int (*match)(struct device *dev, const void *data))
{
	struct klist_iter i;
	struct device *dev;

	if (!drv || !drv->p)
		return nullptr;

	klist_iter_init_node(&drv->p->klist_devices, &i, start ? &start->p->knode_driver : nullptr);
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}

extern "C" int driver_create_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (!drv)
		return -EINVAL;
	return sysfs_create_file(&drv->p->kobj, &attr->attr);
}

extern "C" void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (drv)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

extern "C" int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	return sysfs_create_groups(&drv->p->kobj, groups);
}

extern "C" void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	sysfs_remove_groups(&drv->p->kobj, groups);
}

extern "C" int driver_register(struct device_driver *drv)
{
	int ret;
	struct device_driver *other;

	if (!bus_is_registered(drv->bus)) {
		pr_err("Driver '%s' was unable to register with bus_type '%s' because the bus was not initialized.\n",
		       drv->name, drv->bus->name);
		return -EINVAL;
	}

	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		pr_warn("Driver '%s' needs updating - please use bus_type methods\n", drv->name);

	other = driver_find(drv->name, drv->bus);
	if (other) {
		pr_err("Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}

	ret = bus_add_driver(drv);
	if (ret)
		return ret;
	ret = driver_add_groups(drv, drv->groups);
	if (ret) {
		bus_remove_driver(drv);
		return ret;
	}
	kobject_uevent(&drv->p->kobj, KOBJ_ADD);
	deferred_probe_extend_timeout();
	return ret;
}

extern "C" void driver_unregister(struct device_driver *drv)
{
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	driver_remove_groups(drv, drv->groups);
	bus_remove_driver(drv);
	drv->p = nullptr;
}

extern "C" struct device_driver *driver_find(const char *name, const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct kobject *k;
	struct driver_private *priv;

	if (!sp)
		return nullptr;

	k = kset_find_obj(sp->drivers_kset, name);
	subsys_put(sp);
	if (!k)
		return nullptr;

	priv = to_driver(k);
	/* Drop the lookup's reference: the driver stays registered as long
	 * as its owner says so, not as long as a finder holds it. */
	kobject_put(k);
	return priv->driver;
}
