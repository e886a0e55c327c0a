/* What the parts of the driver core share among themselves. */
#pragma once

#include <vorix/device.h>
#include <vorix/klist.h>
#include <vorix/kobject.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/notifier.h>

struct module_kobject;

/*
 * The core's record of a registered bus or class. It lives as long as the
 * kset that is the bus's or class's directory; lookups from the public
 * record (bus_to_subsys, class_to_subsys) return it referenced.
 */
struct subsys_private {
	struct kset subsys;        /* /sys/bus/<name> or /sys/class/<name> */
	struct kset *devices_kset; /* a bus's "devices" directory */
	struct list_head interfaces; /* under mutex */
	struct mutex mutex;          /* interfaces, and a class's member changes */

	struct kset *drivers_kset; /* a bus's "drivers" directory */
	struct klist klist_devices;
	struct klist klist_drivers;
	struct blocking_notifier_head bus_notifier;
	unsigned int drivers_autoprobe : 1;
	const struct bus_type *bus;
	struct device *dev_root;

	struct kset glue_dirs; /* a class's per-parent directories */
	const struct class_ *class_;
};

static inline struct subsys_private *to_subsys_private(struct kobject *obj)
{
	return container_of(obj, struct subsys_private, subsys.kobj);
}

static inline struct subsys_private *subsys_get(struct subsys_private *sp)
{
	if (sp)
		kset_get(&sp->subsys);
	return sp;
}

static inline void subsys_put(struct subsys_private *sp)
{
	if (sp)
		kset_put(&sp->subsys);
}

/* The driver's directory and the devices bound to it. */
struct driver_private {
	struct kobject kobj;
	struct klist klist_devices;
	struct klist_node knode_bus;
	struct module_kobject *mkobj;
	struct device_driver *driver;
};

static inline struct driver_private *to_driver(struct kobject *obj)
{
	return container_of(obj, struct driver_private, kobj);
}

/* What the core keeps per device, allocated by device_add. */
struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	struct klist_node knode_class;
	struct list_head deferred_probe; /* under deferred_probe_mutex */
	const struct device_driver *async_driver; /* under the device lock */
	char *deferred_probe_reason;             /* under deferred_probe_mutex */
	struct device *device;
	u8 dead : 1; /* set once, under the device lock */
};

static inline struct device_private *to_device_private_parent(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_parent);
}
static inline struct device_private *to_device_private_driver(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_driver);
}
static inline struct device_private *to_device_private_bus(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_bus);
}
static inline struct device_private *to_device_private_class(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_class);
}

/* A per-class directory under a parent that is not itself of the class. */
struct class_dir {
	struct kobject kobj;
	const struct class_ *class_;
};

extern "C" {
extern struct kset *bus_kset;
extern struct kset *system_kset;
extern struct kset *class_kset;

int devices_init(void);
int buses_init(void);
int classes_init(void);
int firmware_init(void);
int platform_bus_init(void);

int devtmpfs_init(void);
int devtmpfs_create_node(struct device *dev);
int devtmpfs_delete_node(struct device *dev);

struct subsys_private *bus_to_subsys(const struct bus_type *bus);
struct subsys_private *class_to_subsys(const struct class_ *cls);

int bus_add_device(struct device *dev);
void bus_probe_device(struct device *dev);
void bus_remove_device(struct device *dev);
int bus_add_driver(struct device_driver *drv);
void bus_remove_driver(struct device_driver *drv);
void device_release_driver_internal(struct device *dev, const struct device_driver *drv, struct device *parent);
void driver_detach(const struct device_driver *drv);
int driver_probe_device(const struct device_driver *drv, struct device *dev);
void driver_deferred_probe_add(struct device *dev);
void driver_deferred_probe_del(struct device *dev);
void driver_deferred_probe_trigger(void);
void device_driver_detach(struct device *dev);
int bus_rescan_devices_helper(struct device *dev, void *data);
struct kobject *virtual_device_parent(void);

int devres_release_all(struct device *dev);
int module_add_driver(struct module *mod, const struct device_driver *drv);
void module_remove_driver(const struct device_driver *drv);
void devices_kset_move_last(struct device *dev);
}

static inline int driver_match_device(const struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, const_cast<struct device_driver *>(drv)) : 1;
}

/* The driver_override file of buses that have one (bus.cpp). */
extern const struct attribute_group driver_override_dev_group;
