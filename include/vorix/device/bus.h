/*
 * Bus types: devices matched to drivers by one rule, shown under
 * /sys/bus/<name> with their device and driver lists and a notifier chain.
 */
#pragma once

#include <vorix/kobject.h>
#include <vorix/types.h>

struct device;
struct device_driver;
struct dev_pm_ops;
struct iommu_ops;
struct notifier_block;
struct cpumask;

struct bus_type {
	const char *name;
	const char *dev_name; /* "%s%u" prefix for devices without a name */
	const struct attribute_group **bus_groups;
	const struct attribute_group **dev_groups;
	const struct attribute_group **drv_groups;

	int (*match)(struct device *dev, struct device_driver *drv);
	int (*uevent)(const struct device *dev, struct kobj_uevent_env *env);
	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	void (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	const struct cpumask *(*irq_get_affinity)(struct device *dev, unsigned int irq_vec);

	int (*online)(struct device *dev);
	int (*offline)(struct device *dev);

	int (*suspend)(struct device *dev, int state);
	int (*resume)(struct device *dev);

	int (*num_vf)(struct device *dev);

	int (*dma_configure)(struct device *dev);
	void (*dma_cleanup)(struct device *dev);

	const struct dev_pm_ops *pm;
	const struct iommu_ops *iommu_ops;

	bool driver_override; /* devices get the driver_override file */
	bool need_parent_lock;
};

/* Events of a bus's notifier chain; the data is the device. */
enum bus_notifier_event : unsigned long {
	BUS_NOTIFY_ADD_DEVICE,
	BUS_NOTIFY_DEL_DEVICE,
	BUS_NOTIFY_REMOVED_DEVICE,
	BUS_NOTIFY_BIND_DRIVER,
	BUS_NOTIFY_BOUND_DRIVER,
	BUS_NOTIFY_UNBIND_DRIVER,
	BUS_NOTIFY_UNBOUND_DRIVER,
	BUS_NOTIFY_DRIVER_NOT_BOUND,
};

struct bus_attribute {
	struct attribute attr;
	ssize_t (*show)(const struct bus_type *bus, char *buf);
	ssize_t (*store)(const struct bus_type *bus, const char *buf, size_t count);
};

#define BUS_ATTR_RW(_name) struct bus_attribute bus_attr_##_name = __ATTR_RW(_name)
#define BUS_ATTR_RO(_name) struct bus_attribute bus_attr_##_name = __ATTR_RO(_name)
#define BUS_ATTR_WO(_name) struct bus_attribute bus_attr_##_name = __ATTR_WO(_name)

/* Observers of the devices of a subsystem (a bus with a root device). */
struct subsys_interface {
	const char *name;
	const struct bus_type *subsys;
	struct list_head node;
	int (*add_dev)(struct device *dev, struct subsys_interface *sif);
	void (*remove_dev)(struct device *dev, struct subsys_interface *sif);
};

typedef int (*device_match_t)(struct device *dev, const void *data);

extern "C" {
[[nodiscard]] int bus_register(const struct bus_type *bus);
void bus_unregister(const struct bus_type *bus);
bool bus_is_registered(const struct bus_type *bus);
struct kset *bus_get_kset(const struct bus_type *bus);
struct device *bus_get_dev_root(const struct bus_type *bus);
[[nodiscard]] int bus_rescan_devices(const struct bus_type *bus);

[[nodiscard]] int bus_create_file(const struct bus_type *bus, struct bus_attribute *attr);
void bus_remove_file(const struct bus_type *bus, struct bus_attribute *attr);

int bus_for_each_dev(const struct bus_type *bus, struct device *start, void *data,
		     int (*fn)(struct device *dev, void *data));
struct device *bus_find_device(const struct bus_type *bus, struct device *start, const void *data,
			       device_match_t match);
int bus_for_each_drv(const struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *drv, void *data));
void bus_sort_breadthfirst(const struct bus_type *bus,
			   int (*compare)(const struct device *a, const struct device *b));

[[nodiscard]] int bus_register_notifier(const struct bus_type *bus, struct notifier_block *nb);
int bus_unregister_notifier(const struct bus_type *bus, struct notifier_block *nb);
void bus_notify(struct device *dev, enum bus_notifier_event value);

[[nodiscard]] int subsys_system_register(const struct bus_type *subsys, const struct attribute_group **groups);
[[nodiscard]] int subsys_virtual_register(const struct bus_type *subsys, const struct attribute_group **groups);
[[nodiscard]] int subsys_interface_register(struct subsys_interface *sif);
void subsys_interface_unregister(struct subsys_interface *sif);

/* Match helpers for the find functions. */
int device_match_name(struct device *dev, const void *name);
int device_match_of_node(struct device *dev, const void *np);
int device_match_fwnode(struct device *dev, const void *fwnode);
int device_match_devt(struct device *dev, const void *pdevt);
int device_match_any(struct device *dev, const void *unused);
int device_match_acpi_dev(struct device *dev, const void *adev);
int device_match_acpi_handle(struct device *dev, const void *handle);
}

static inline struct device *bus_find_device_by_name(const struct bus_type *bus, struct device *start,
						    const char *name)
{
	return bus_find_device(bus, start, name, device_match_name);
}
