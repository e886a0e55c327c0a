/*
 * The device model: every piece of hardware and many logical objects are
 * one struct device, shown under /sys/devices, attached to a bus, a class
 * and a driver, and counted through its embedded kobject.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/devres.h>
#include <vorix/dev_printk.h>
#include <vorix/device/bus.h>
#include <vorix/device/class.h>
#include <vorix/device/driver.h>
#include <vorix/gfp_types.h>
#include <vorix/kdev_t.h>
#include <vorix/klist.h>
#include <vorix/kobject.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

struct device_private;
struct device_node;
struct fwnode_handle;
struct dev_pm_domain;
struct dev_pm_qos;
struct bus_dma_region;
struct dma_coherent_mem;
struct iommu_group;
struct dev_iommu;
struct dev_pm_ops;
struct module;

/* A device-number range of a device type's node names. */
struct device_type {
	const char *name; /* reported as DEVTYPE */
	const struct attribute_group **groups;
	int (*uevent)(const struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid);
	void (*release)(struct device *dev);
	const struct dev_pm_ops *pm;
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};

/* A device attribute whose value lives elsewhere. */
struct dev_ext_attribute {
	struct device_attribute attr;
	void *var;
};

#define DEVICE_ATTR(_name, _mode, _show, _store) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define DEVICE_ATTR_RW(_name) struct device_attribute dev_attr_##_name = __ATTR_RW(_name)
#define DEVICE_ATTR_ADMIN_RW(_name) struct device_attribute dev_attr_##_name = __ATTR_RW_MODE(_name, 0600)
#define DEVICE_ATTR_RO(_name) struct device_attribute dev_attr_##_name = __ATTR_RO(_name)
#define DEVICE_ATTR_ADMIN_RO(_name) struct device_attribute dev_attr_##_name = __ATTR_RO_MODE(_name, 0400)
#define DEVICE_ATTR_WO(_name) struct device_attribute dev_attr_##_name = __ATTR_WO(_name)

/* State of a device with respect to its device links. */
enum dl_dev_state : int {
	DL_DEV_NO_DRIVER = 0,
	DL_DEV_PROBING,
	DL_DEV_DRIVER_BOUND,
	DL_DEV_UNBINDING,
};

struct dev_links_info {
	struct list_head suppliers;
	struct list_head consumers;
	struct list_head defer_sync;
	enum dl_dev_state status;
};

/* No power-management core runs here: only what the driver core touches. */
struct dev_pm_info {
	spinlock_t lock;
	struct dev_pm_qos *qos;
	bool early_init : 1;
	bool no_pm : 1;
};

struct dev_msi_info {};
struct dev_archdata {};

enum device_removable : int {
	DEVICE_REMOVABLE_NOT_SUPPORTED = 0,
	DEVICE_REMOVABLE_UNKNOWN,
	DEVICE_FIXED,
	DEVICE_REMOVABLE,
};

enum device_physical_location_panel : int {
	DEVICE_PANEL_TOP,
	DEVICE_PANEL_BOTTOM,
	DEVICE_PANEL_LEFT,
	DEVICE_PANEL_RIGHT,
	DEVICE_PANEL_FRONT,
	DEVICE_PANEL_BACK,
	DEVICE_PANEL_UNKNOWN,
};

enum device_physical_location_vertical_position : int {
	DEVICE_VERT_POS_UPPER,
	DEVICE_VERT_POS_CENTER,
	DEVICE_VERT_POS_LOWER,
};

enum device_physical_location_horizontal_position : int {
	DEVICE_HORI_POS_LEFT,
	DEVICE_HORI_POS_CENTER,
	DEVICE_HORI_POS_RIGHT,
};

struct device_physical_location {
	enum device_physical_location_panel panel;
	enum device_physical_location_vertical_position vertical_position;
	enum device_physical_location_horizontal_position horizontal_position;
	bool dock;
	bool lid;
};

struct device_dma_parameters {
	unsigned int max_segment_size;
	unsigned int min_align_mask;
	unsigned long segment_boundary_mask;
};

/* Bits of device::flags. */
enum struct_device_flags : unsigned long {
	DEV_FLAG_READY_TO_PROBE = 0,
	DEV_FLAG_COUNT
};

struct device {
	struct kobject kobj;
	struct device *parent;

	struct device_private *p;

	const char *init_name; /* initial name, consumed by device_add */
	const struct device_type *type;

	const struct bus_type *bus;
	struct device_driver *driver; /* under the device lock */
	void *platform_data;
	void *driver_data;
	struct {
		const char *name;
		spinlock_t lock;
	} driver_override;
	struct mutex mutex; /* the device lock: probe, remove, state changes */

	struct dev_links_info links;
	struct dev_pm_info power;
	struct dev_pm_domain *pm_domain;

	struct dev_msi_info msi;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	u64 bus_dma_limit;
	const struct bus_dma_region *dma_range_map;
	struct device_dma_parameters *dma_parms;
	struct list_head dma_pools;
	struct dma_coherent_mem *dma_mem;

	struct dev_archdata archdata;

	struct device_node *of_node;
	struct fwnode_handle *fwnode;

	dev_t devt; /* major 0: no device number */
	u32 id;     /* instance for bus-enumerated names */

	spinlock_t devres_lock;
	struct list_head devres_head; /* under devres_lock */

	const struct class_ *class_;
	const struct attribute_group **groups;

	void (*release)(struct device *dev);
	struct iommu_group *iommu_group;
	struct dev_iommu *iommu;

	struct device_physical_location *physical_location;

	enum device_removable removable;

	bool offline_disabled : 1;
	bool offline : 1;
	bool of_node_reused : 1;
	bool state_synced : 1;
	bool can_match : 1;
	bool dma_coherent : 1;

	unsigned long flags[1]; /* enum struct_device_flags */
};

static inline struct device *kobj_to_dev(struct kobject *kobj) { return container_of(kobj, struct device, kobj); }
static inline const struct device *kobj_to_dev(const struct kobject *kobj)
{
	return container_of(kobj, const struct device, kobj);
}

static inline const char *dev_name(const struct device *dev)
{
	/* Use the initial name until device_add has set the kobject's. */
	if (dev->init_name)
		return dev->init_name;
	return kobject_name(&dev->kobj);
}

static inline const char *dev_bus_name(const struct device *dev)
{
	return dev->bus ? dev->bus->name : (dev->class_ ? dev->class_->name : nullptr);
}

static inline void *dev_get_drvdata(const struct device *dev) { return dev->driver_data; }
static inline void dev_set_drvdata(struct device *dev, void *data) { dev->driver_data = data; }
static inline void *dev_get_platdata(const struct device *dev) { return dev->platform_data; }

static inline void device_lock(struct device *dev) ACQUIRE(&dev->mutex) { mutex_lock(&dev->mutex); }
static inline int device_trylock(struct device *dev) TRY_ACQUIRE(1, &dev->mutex)
{
	return mutex_trylock(&dev->mutex);
}
static inline void device_unlock(struct device *dev) RELEASE(&dev->mutex) { mutex_unlock(&dev->mutex); }
static inline bool device_lock_is_held(struct device *dev) { return mutex_is_locked(&dev->mutex); }

/* Scoped form of the device lock. */
struct SCOPED_CAPABILITY device_lock_guard {
	struct device *dev;
	explicit device_lock_guard(struct device *d) ACQUIRE(&d->mutex) : dev(d) { mutex_lock(&d->mutex); }
	~device_lock_guard() RELEASE() { mutex_unlock(&dev->mutex); }
	device_lock_guard(const device_lock_guard &) = delete;
	device_lock_guard &operator=(const device_lock_guard &) = delete;
};

static inline struct device_node *dev_of_node(struct device *dev) { return dev->of_node; }

static inline bool dev_has_sync_state(struct device *dev)
{
	if (!dev)
		return false;
	if (dev->driver && dev->driver->sync_state)
		return true;
	if (dev->bus && dev->bus->sync_state)
		return true;
	return false;
}

static inline bool device_is_registered(struct device *dev) { return dev->kobj.state_in_sysfs; }

static inline void dev_set_removable(struct device *dev, enum device_removable removable)
{
	dev->removable = removable;
}

static inline bool dev_is_removable(struct device *dev) { return dev->removable == DEVICE_REMOVABLE; }

static inline bool dev_removable_is_valid(struct device *dev)
{
	return dev->removable != DEVICE_REMOVABLE_NOT_SUPPORTED;
}

/* Where device_move puts the device in the shutdown order. */
enum dpm_order : int {
	DPM_ORDER_NONE,
	DPM_ORDER_DEV_AFTER_PARENT,
	DPM_ORDER_PARENT_BEFORE_DEV,
	DPM_ORDER_DEV_LAST,
};

extern "C" {
extern struct kset *devices_kset;
extern struct kobject *dev_kobj;
extern struct kobject *sysfs_dev_block_kobj;
extern struct kobject *sysfs_dev_char_kobj;
extern void (*platform_notify)(struct device *dev);
extern void (*platform_notify_remove)(struct device *dev);
extern bool dma_default_coherent;

void driver_init(void);

void device_initialize(struct device *dev);
[[nodiscard]] __printf(2, 3) int dev_set_name(struct device *dev, const char *name, ...);
[[nodiscard]] int device_add(struct device *dev);
[[nodiscard]] int device_register(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
bool kill_device(struct device *dev);

[[nodiscard]] int device_create_file(struct device *device, const struct device_attribute *entry);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
bool device_remove_file_self(struct device *dev, const struct device_attribute *attr);
[[nodiscard]] int device_create_bin_file(struct device *dev, const struct bin_attribute *attr);
void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr);
[[nodiscard]] int device_add_groups(struct device *dev, const struct attribute_group **groups);
void device_remove_groups(struct device *dev, const struct attribute_group **groups);
[[nodiscard]] int device_add_group(struct device *dev, const struct attribute_group *grp);
void device_remove_group(struct device *dev, const struct attribute_group *grp);
[[nodiscard]] int devm_device_add_group(struct device *dev, const struct attribute_group *grp);
[[nodiscard]] int devm_device_add_groups(struct device *dev, const struct attribute_group **groups);

ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);

const char *dev_driver_string(const struct device *dev);
const char *device_get_devnode(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid,
			       const char **tmp);
/* Mounts devtmpfs on "dev" of the caller's working directory. */
int devtmpfs_mount(void);

/* Binding (see the driver-core's dd.cpp). */
int device_attach(struct device *dev);
void device_initial_probe(struct device *dev);
[[nodiscard]] int driver_attach(const struct device_driver *drv);
[[nodiscard]] int device_driver_attach(const struct device_driver *drv, struct device *dev);
[[nodiscard]] int device_bind_driver(struct device *dev);
void device_release_driver(struct device *dev);
void device_driver_detach(struct device *dev);
bool device_is_bound(struct device *dev);
[[nodiscard]] int device_reprobe(struct device *dev);
void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf);
int driver_deferred_probe_check_state(struct device *dev);

/* Operations on registered devices. */
int device_for_each_child(struct device *dev, void *data, int (*fn)(struct device *dev, void *data));
int device_for_each_child_reverse(struct device *dev, void *data, int (*fn)(struct device *dev, void *data));
struct device *device_find_child(struct device *dev, void *data, int (*match)(struct device *dev, void *data));
struct device *device_find_child_by_name(struct device *parent, const char *name);
struct device *device_find_any_child(struct device *parent);
[[nodiscard]] int device_rename(struct device *dev, const char *new_name);
[[nodiscard]] int device_move(struct device *dev, struct device *new_parent, int dpm_order);
[[nodiscard]] int device_online(struct device *dev);
[[nodiscard]] int device_offline(struct device *dev);
void device_shutdown(void);
extern struct mutex device_hotplug_lock;
void lock_device_hotplug(void) ACQUIRE(device_hotplug_lock);
void unlock_device_hotplug(void) RELEASE(device_hotplug_lock);
__printf(5, 6) struct device *device_create(const struct class_ *cls, struct device *parent, dev_t devt,
					   void *drvdata, const char *fmt, ...);
__printf(6, 7) struct device *device_create_with_groups(const struct class_ *cls, struct device *parent,
						       dev_t devt, void *drvdata,
						       const struct attribute_group **groups, const char *fmt, ...);
void device_destroy(const struct class_ *cls, dev_t devt);
[[nodiscard]] int device_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid);
int device_for_each_child_reverse_from(struct device *parent, struct device *from, void *data,
				       int (*fn)(struct device *dev, void *data));
void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
bool driver_allows_async_probing(const struct device_driver *drv);
char *device_deferred_probe_reason(const struct device *dev);
bool device_deferred_probe_pending(const struct device *dev);
int deferred_devs_show(char *buf, size_t size);
__printf(2, 3) struct device *root_device_register_fmt(struct device *parent, const char *fmt, ...);
struct device *__root_device_register(const char *name, struct module *owner);
struct device *root_device_register(const char *name);
void root_device_unregister(struct device *root);
void device_set_of_node_from_dev(struct device *dev, const struct device *dev2);
void device_set_node(struct device *dev, struct fwnode_handle *fwnode);
[[nodiscard]] int device_match_driver_override_name(struct device *dev, const char *name);
}

