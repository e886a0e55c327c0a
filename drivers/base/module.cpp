/* Links between drivers and the module that provides them. */
#include <vorix/device.h>
#include <vorix/module.h>
#include <vorix/mutex.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/sysfs.h>

#include "base.h"

/* Two drivers of one module may register at once; "drivers" is made once. */
static DEFINE_MUTEX(drivers_dir_mutex);

static char *make_driver_name(const struct device_driver *drv)
{
	return kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
}

static void module_create_drivers_dir(struct module_kobject *mk)
{
	mutex_lock(&drivers_dir_mutex);
	if (mk && !mk->drivers_dir)
		mk->drivers_dir = kobject_create_and_add("drivers", &mk->kobj);
	mutex_unlock(&drivers_dir_mutex);
}

static struct module_kobject *driver_module_kobject(const struct device_driver *drv)
{
	/* CALL SITE: &drv->owner->mkobj once loadable modules exist; every
	 * owner is null before. */
	return drv->p->mkobj;
}

extern "C" int module_add_driver(struct module *mod, const struct device_driver *drv)
{
	struct module_kobject *mk = nullptr;
	char *driver_name;
	int ret;

	if (!drv)
		return 0;

	if (!mod && drv->mod_name) {
		/* A built-in driver with a module name: its directory is looked
		 * up or made; it lives as long as the system. */
		mk = lookup_or_create_module_kobject(drv->mod_name);
		if (mk) {
			drv->p->mkobj = mk;
			kobject_put(&mk->kobj);
		}
	}
	if (!mk)
		return 0;

	ret = sysfs_create_link(&drv->p->kobj, &mk->kobj, "module");
	if (ret)
		return ret;

	driver_name = make_driver_name(drv);
	if (!driver_name) {
		ret = -ENOMEM;
		goto out_remove_kobj;
	}

	module_create_drivers_dir(mk);
	if (!mk->drivers_dir) {
		ret = -EINVAL;
		goto out_free_driver_name;
	}

	ret = sysfs_create_link(mk->drivers_dir, &drv->p->kobj, driver_name);
	if (ret)
		goto out_remove_drivers_dir;

	kfree(driver_name);
	return 0;

out_remove_drivers_dir:
	sysfs_remove_link(mk->drivers_dir, driver_name);
out_free_driver_name:
	kfree(driver_name);
out_remove_kobj:
	sysfs_remove_link(&drv->p->kobj, "module");
	return ret;
}

extern "C" void module_remove_driver(const struct device_driver *drv)
{
	struct module_kobject *mk;
	char *driver_name;

	if (!drv)
		return;

	sysfs_remove_link(&drv->p->kobj, "module");
	mk = driver_module_kobject(drv);
	if (mk && mk->drivers_dir) {
		driver_name = make_driver_name(drv);
		if (driver_name) {
			sysfs_remove_link(mk->drivers_dir, driver_name);
			kfree(driver_name);
		}
	}
}
