/*
 * Device drivers: registered on a bus, shown as /sys/bus/<bus>/drivers/<name>
 * with the bind and unbind files, bound to the devices their bus matches.
 */
#pragma once

#include <vorix/init.h>
#include <vorix/kobject.h>
#include <vorix/types.h>

struct device;
struct bus_type;
struct module;
struct of_device_id;
struct acpi_device_id;
struct dev_pm_ops;
struct driver_private;

/* How a driver wants to be probed. */
enum probe_type : int {
	PROBE_DEFAULT_STRATEGY,
	PROBE_PREFER_ASYNCHRONOUS,
	PROBE_FORCE_SYNCHRONOUS,
};

struct device_driver {
	const char *name;
	const struct bus_type *bus;

	struct module *owner;
	const char *mod_name; /* module name of a built-in driver */

	bool suppress_bind_attrs; /* no bind/unbind files */
	enum probe_type probe_type;

	const struct of_device_id *of_match_table;
	const struct acpi_device_id *acpi_match_table;

	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, int state);
	int (*resume)(struct device *dev);
	const struct attribute_group **groups;
	const struct attribute_group **dev_groups;

	const struct dev_pm_ops *pm;
	void (*coredump)(struct device *dev);

	struct driver_private *p;
};

struct driver_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_driver *driver, char *buf);
	ssize_t (*store)(struct device_driver *driver, const char *buf, size_t count);
};

#define DRIVER_ATTR_RW(_name) struct driver_attribute driver_attr_##_name = __ATTR_RW(_name)
#define DRIVER_ATTR_RO(_name) struct driver_attribute driver_attr_##_name = __ATTR_RO(_name)
#define DRIVER_ATTR_WO(_name) struct driver_attribute driver_attr_##_name = __ATTR_WO(_name)

extern "C" {
[[nodiscard]] int driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
struct device_driver *driver_find(const char *name, const struct bus_type *bus);
bool driver_probe_done(void);
void wait_for_device_probe(void);
void device_block_probing(void);
void device_unblock_probing(void);
void deferred_probe_extend_timeout(void);

[[nodiscard]] int driver_create_file(struct device_driver *driver, const struct driver_attribute *attr);
void driver_remove_file(struct device_driver *driver, const struct driver_attribute *attr);
[[nodiscard]] int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups);
void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups);

int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data));
struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
				  int (*match)(struct device *dev, const void *data));
[[nodiscard]] int driver_set_override(struct device *dev, const char **override, const char *s, size_t len);
}

/* A driver that does nothing else at start-up but register itself. */
#define module_driver(__driver, __register, __unregister, ...)            \
	static int __init __driver##_init(void)                           \
	{                                                                 \
		return __register(&(__driver), ##__VA_ARGS__);            \
	}                                                                 \
	device_initcall(__driver##_init)

#define builtin_driver(__driver, __register, ...)                         \
	static int __init __driver##_init(void)                           \
	{                                                                 \
		return __register(&(__driver), ##__VA_ARGS__);            \
	}                                                                 \
	device_initcall(__driver##_init)
