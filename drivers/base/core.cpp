/*
 * Devices: initialisation, naming, registration under /sys/devices, the
 * standard attributes, glue directories of classes, release; and the
 * operations on registered devices (children, lookup, rename, move,
 * online/offline, simple class devices, root devices, shutdown).
 */
#include <vorix/delay.h>
#include <vorix/device.h>
#include <vorix/fwnode.h>
#include <vorix/init.h>
#include <vorix/kernfs.h>
#include <vorix/kdev_t.h>
#include <vorix/kstrtox.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/property.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <vorix/timer.h>
#include <vorix/user_namespace.h>
#include <vorix/workqueue.h>

#include "base.h"

extern "C" {
constinit struct kset *devices_kset;
constinit struct kobject *dev_kobj;
constinit struct kobject *sysfs_dev_block_kobj;
constinit struct kobject *sysfs_dev_char_kobj;
constinit void (*platform_notify)(struct device *dev);
constinit void (*platform_notify_remove)(struct device *dev);
/* Device links queue their release work here. */
constinit struct workqueue_struct *device_link_wq;
}

/* Guards creation and removal of glue directories and the "virtual" one. */
static DEFINE_MUTEX(gdp_mutex);
static struct kobject *virtual_dir; /* under gdp_mutex */

DEFINE_MUTEX(device_hotplug_lock);

/* ---- kobject type and uevent operations of devices ---- */

#define to_dev_attr(_attr) container_of(_attr, struct device_attribute, attr)

static ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct device_attribute *dev_attr = to_dev_attr(attr);
	struct device *dev = kobj_to_dev(kobj);
	ssize_t ret = -EIO;

	if (dev_attr->show)
		ret = dev_attr->show(dev, dev_attr, buf);
	if (ret >= static_cast<ssize_t>(PAGE_SIZE))
		printk("dev_attr_show: %pS returned bad count\n", dev_attr->show);
	return ret;
}

static ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct device_attribute *dev_attr = to_dev_attr(attr);
	struct device *dev = kobj_to_dev(kobj);

	if (dev_attr->store)
		return dev_attr->store(dev, dev_attr, buf, count);
	return -EIO;
}

static const struct sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

static void device_release(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	struct device_private *p = dev->p;

	/* Resources a driver left behind without a bind (devres_add on a
	 * device that never probed) go with the device. */
	devres_release_all(dev);

	kfree(dev->dma_range_map);
	kfree(dev->driver_override.name);

	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		WARN(1, KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed. See Documentation/core-api/kobject.rst.\n",
		     dev_name(dev));
	kfree(p);
}

static const void *device_namespace(const struct kobject *kobj)
{
	const struct device *dev = kobj_to_dev(kobj);

	if (dev->class_ && dev->class_->ns_type)
		return dev->class_->namespace_(dev);
	return nullptr;
}

static void device_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	const struct device *dev = kobj_to_dev(kobj);

	if (dev->class_ && dev->class_->get_ownership)
		dev->class_->get_ownership(dev, uid, gid);
}

static const struct kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.namespace_ = device_namespace,
	.get_ownership = device_get_ownership,
};

static int dev_uevent_filter(const struct kobject *kobj)
{
	if (get_ktype(kobj) == &device_ktype) {
		const struct device *dev = kobj_to_dev(kobj);
		if (dev->bus)
			return 1;
		if (dev->class_)
			return 1;
	}
	return 0;
}

static const char *dev_uevent_name(const struct kobject *kobj)
{
	const struct device *dev = kobj_to_dev(kobj);

	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return nullptr;
}

/* The bound driver's name, read where unbinding cannot free it under us. */
static void dev_driver_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);

	if (!sp)
		return;
	spin_lock(&sp->klist_drivers.k_lock);
	const struct device_driver *drv = READ_ONCE(dev->driver);
	if (drv)
		add_uevent_var(env, "DRIVER=%s", drv->name);
	spin_unlock(&sp->klist_drivers.k_lock);
	subsys_put(sp);
}

static int dev_uevent(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	const struct device *dev = kobj_to_dev(kobj);
	int retval = 0;

	if (MAJOR(dev->devt)) {
		const char *tmp;
		const char *name;
		umode_t mode = 0;
		kuid_t uid = GLOBAL_ROOT_UID;
		kgid_t gid = GLOBAL_ROOT_GID;

		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		name = device_get_devnode(dev, &mode, &uid, &gid, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
			if (!uid_eq(uid, GLOBAL_ROOT_UID))
				add_uevent_var(env, "DEVUID=%u", from_kuid(&init_user_ns, uid));
			if (!gid_eq(gid, GLOBAL_ROOT_GID))
				add_uevent_var(env, "DEVGID=%u", from_kgid(&init_user_ns, gid));
			kfree(tmp);
		}
	}

	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);

	if (dev->driver)
		dev_driver_uevent(dev, env);

	/* CALL SITE: of_device_uevent(dev, env) once devices are populated
	 * from the device tree. */

	if (dev->bus && dev->bus->uevent)
		retval = dev->bus->uevent(dev, env);
	if (dev->class_ && dev->class_->dev_uevent)
		retval = dev->class_->dev_uevent(dev, env);
	if (dev->type && dev->type->uevent)
		retval = dev->type->uevent(dev, env);
	return retval;
}

static const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

static ssize_t uevent_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct kobject *top_kobj = &dev->kobj;
	struct kset *kset;
	int len = 0;

	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return 0;
	kset = top_kobj->kset;
	if (!kset->uevent_ops || !kset->uevent_ops->uevent)
		return 0;
	if (kset->uevent_ops->filter && !kset->uevent_ops->filter(&dev->kobj))
		return 0;

	auto *env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	if (!kset->uevent_ops->uevent(&dev->kobj, env)) {
		for (int i = 0; i < env->envp_idx; i++)
			len += sysfs_emit_at(buf, len, "%s\n", env->envp[i]);
	}
	kfree(env);
	return len;
}

static ssize_t uevent_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&dev->kobj, buf, count);

	if (rc) {
		dev_err(dev, "uevent: failed to send synthetic uevent: %d\n", rc);
		return rc;
	}
	return count;
}
static DEVICE_ATTR_RW(uevent);

static ssize_t online_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	bool val;

	device_lock(dev);
	val = !dev->offline;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}

/* The hot-plug lock from a sysfs writer: never sleep on it while holding
 * the file's active reference, which a removal under the lock waits for;
 * let the system call start again instead. */
static int lock_device_hotplug_sysfs(void) TRY_ACQUIRE(0, device_hotplug_lock)
{
	if (mutex_trylock(&device_hotplug_lock))
		return 0;
	msleep(5);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTNOINTR;
}

static ssize_t online_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	bool val;
	int ret = kstrtobool(buf, &val);

	if (ret < 0)
		return ret;
	ret = lock_device_hotplug_sysfs();
	if (ret)
		return ret;
	ret = val ? device_online(dev) : device_offline(dev);
	unlock_device_hotplug();
	return ret < 0 ? ret : static_cast<ssize_t>(count);
}
static DEVICE_ATTR_RW(online);

static ssize_t removable_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const char *loc;

	switch (dev->removable) {
	case DEVICE_REMOVABLE:
		loc = "removable";
		break;
	case DEVICE_FIXED:
		loc = "fixed";
		break;
	default:
		loc = "unknown";
	}
	return sysfs_emit(buf, "%s\n", loc);
}
static DEVICE_ATTR_RO(removable);

static ssize_t dev_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}
static DEVICE_ATTR_RO(dev);

/* ---- attribute helpers ---- */

extern "C" int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	if (!dev)
		return 0;
	WARN(((attr->attr.mode & 0222) && !attr->store), "Attribute %s: write permission without 'store'\n",
	     attr->attr.name);
	WARN(((attr->attr.mode & 0444) && !attr->show), "Attribute %s: read permission without 'show'\n",
	     attr->attr.name);
	return sysfs_create_file(&dev->kobj, &attr->attr);
}

extern "C" void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}

extern "C" bool device_remove_file_self(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		return sysfs_remove_file_self(&dev->kobj, &attr->attr);
	return false;
}

extern "C" int device_create_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	if (!dev)
		return -EINVAL;
	return sysfs_create_bin_file(&dev->kobj, attr);
}

extern "C" void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}

extern "C" int device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	return sysfs_create_groups(&dev->kobj, groups);
}

extern "C" void device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	sysfs_remove_groups(&dev->kobj, groups);
}

extern "C" int device_add_group(struct device *dev, const struct attribute_group *grp)
{
	return sysfs_create_group(&dev->kobj, grp);
}

extern "C" void device_remove_group(struct device *dev, const struct attribute_group *grp)
{
	sysfs_remove_group(&dev->kobj, grp);
}

static void devm_attr_group_remove(struct device *dev, void *res)
{
	device_remove_group(dev, *static_cast<const struct attribute_group **>(res));
}

static void devm_attr_groups_remove(struct device *dev, void *res)
{
	device_remove_groups(dev, *static_cast<const struct attribute_group ***>(res));
}

extern "C" int devm_device_add_group(struct device *dev, const struct attribute_group *grp)
{
	auto **devres = static_cast<const struct attribute_group **>(
		__devres_alloc_node(devm_attr_group_remove, sizeof(const struct attribute_group *), GFP_KERNEL, NUMA_NO_NODE,
				    "devm_attr_group_remove"));
	if (!devres)
		return -ENOMEM;
	int error = device_add_group(dev, grp);
	if (error) {
		devres_free(devres);
		return error;
	}
	*devres = grp;
	devres_add(dev, devres);
	return 0;
}

extern "C" int devm_device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	auto ***devres = static_cast<const struct attribute_group ***>(
		__devres_alloc_node(devm_attr_groups_remove, sizeof(const struct attribute_group **), GFP_KERNEL, NUMA_NO_NODE,
				    "devm_attr_groups_remove"));
	if (!devres)
		return -ENOMEM;
	int error = device_add_groups(dev, groups);
	if (error) {
		devres_free(devres);
		return error;
	}
	*devres = groups;
	devres_add(dev, devres);
	return 0;
}

#define to_ext_attr(x) container_of(x, struct dev_ext_attribute, attr)

extern "C" ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf,
				      size_t size)
{
	struct dev_ext_attribute *ea = to_ext_attr(attr);
	unsigned long new_val;
	int ret = kstrtoul(buf, 0, &new_val);

	if (ret)
		return ret;
	*static_cast<unsigned long *>(ea->var) = new_val;
	return size;
}

extern "C" ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%lx\n", *static_cast<unsigned long *>(to_ext_attr(attr)->var));
}

extern "C" ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf,
				    size_t size)
{
	struct dev_ext_attribute *ea = to_ext_attr(attr);
	int new_val;
	int ret = kstrtoint(buf, 0, &new_val);

	if (ret)
		return ret;
	*static_cast<int *>(ea->var) = new_val;
	return size;
}

extern "C" ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", *static_cast<int *>(to_ext_attr(attr)->var));
}

extern "C" ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf,
				     size_t size)
{
	if (kstrtobool(buf, static_cast<bool *>(to_ext_attr(attr)->var)) < 0)
		return -EINVAL;
	return size;
}

extern "C" ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", *static_cast<bool *>(to_ext_attr(attr)->var));
}

/* ---- names ---- */

extern "C" const char *dev_driver_string(const struct device *dev)
{
	/* The driver may be unbound concurrently; read it once. */
	const struct device_driver *drv = READ_ONCE(dev->driver);

	if (drv)
		return drv->name;
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return "";
}

extern "C" int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list vargs;

	va_start(vargs, fmt);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}

extern "C" const char *device_get_devnode(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid,
					  const char **tmp)
{
	char *s;

	*tmp = nullptr;

	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode, uid, gid);
	if (*tmp)
		return *tmp;

	if (dev->class_ && dev->class_->devnode)
		*tmp = dev->class_->devnode(dev, mode);
	if (*tmp)
		return *tmp;

	/* '!' stands for '/' in names that sysfs cannot hold. */
	if (!strchr(dev_name(dev), '!'))
		return dev_name(dev);

	s = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!s)
		return nullptr;
	for (char *c = s; (c = strchr(c, '!')); c++)
		*c = '/';
	*tmp = s;
	return s;
}

/* ---- references ---- */

extern "C" struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}

extern "C" void put_device(struct device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

extern "C" bool kill_device(struct device *dev)
{
	/* Callers hold the device lock, so the mark and a probe's check of it
	 * cannot interleave. */
	if (dev->p->dead)
		return false;
	dev->p->dead = true;
	return true;
}

/* ---- initialisation ---- */

extern "C" void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	spin_lock_init(&dev->driver_override.lock);
	INIT_LIST_HEAD(&dev->links.consumers);
	INIT_LIST_HEAD(&dev->links.suppliers);
	INIT_LIST_HEAD(&dev->links.defer_sync);
	dev->links.status = DL_DEV_NO_DRIVER;
	if (!dev->power.early_init) {
		spin_lock_init(&dev->power.lock);
		dev->power.qos = nullptr;
		dev->power.early_init = true;
	}
	dev->dma_coherent = dma_default_coherent;
}

static void klist_children_get(struct klist_node *n)
{
	get_device(to_device_private_parent(n)->device);
}

static void klist_children_put(struct klist_node *n)
{
	put_device(to_device_private_parent(n)->device);
}

static int device_private_init(struct device *dev)
{
	dev->p = static_cast<struct device_private *>(kzalloc(sizeof(*dev->p), GFP_KERNEL));
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	INIT_LIST_HEAD(&dev->p->deferred_probe);
	return 0;
}

/* ---- glue directories ---- */

static void class_dir_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct class_dir, kobj));
}

static const struct kobj_ns_type_operations *class_dir_child_ns_type(const struct kobject *kobj)
{
	return container_of(kobj, const struct class_dir, kobj)->class_->ns_type;
}

static const struct kobj_type class_dir_ktype = {
	.release = class_dir_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.child_ns_type = class_dir_child_ns_type,
};

static struct kobject *class_dir_create_and_add(struct subsys_private *sp, struct kobject *parent_kobj)
{
	auto *dir = static_cast<struct class_dir *>(kzalloc(sizeof(struct class_dir), GFP_KERNEL));
	if (!dir)
		return static_cast<struct kobject *>(ERR_PTR(-ENOMEM));

	dir->class_ = sp->class_;
	kobject_init(&dir->kobj, &class_dir_ktype);
	dir->kobj.kset = &sp->glue_dirs;

	int retval = kobject_add(&dir->kobj, parent_kobj, "%s", sp->class_->name);
	if (retval) {
		kobject_put(&dir->kobj);
		return static_cast<struct kobject *>(ERR_PTR(retval));
	}
	return &dir->kobj;
}

/* /sys/devices/virtual, for class devices without a parent; kept once made. */
struct kobject *virtual_device_parent(void)
{
	mutex_guard g(&gdp_mutex);

	if (!virtual_dir)
		virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
	return virtual_dir;
}

static struct kobject *get_device_parent(struct device *dev, struct device *parent)
{
	struct subsys_private *sp = class_to_subsys(dev->class_);

	if (sp) {
		struct kobject *kobj = nullptr;
		struct kobject *parent_kobj;
		struct kobject *k;

		if (!parent) {
			parent_kobj = virtual_device_parent();
			if (!parent_kobj) {
				subsys_put(sp);
				return static_cast<struct kobject *>(ERR_PTR(-ENOMEM));
			}
		} else if (parent->class_ && !dev->class_->ns_type) {
			subsys_put(sp);
			return &parent->kobj;
		} else {
			parent_kobj = &parent->kobj;
		}

		mutex_lock(&gdp_mutex);
		spin_lock(&sp->glue_dirs.list_lock);
		list_for_each_entry(k, &sp->glue_dirs.list, entry) {
			if (k->parent == parent_kobj) {
				kobj = kobject_get(k);
				break;
			}
		}
		spin_unlock(&sp->glue_dirs.list_lock);
		if (!kobj)
			kobj = class_dir_create_and_add(sp, parent_kobj);
		mutex_unlock(&gdp_mutex);
		subsys_put(sp);
		return kobj;
	}

	if (parent)
		return &parent->kobj;
	if (dev->bus) {
		struct device *dev_root = bus_get_dev_root(dev->bus);
		if (dev_root) {
			struct kobject *kobj = &dev_root->kobj;
			put_device(dev_root);
			return kobj;
		}
	}
	return nullptr;
}

static bool live_in_glue_dir(struct kobject *kobj, struct device *dev)
{
	if (!kobj || !dev->class_)
		return false;
	struct subsys_private *sp = class_to_subsys(dev->class_);
	if (!sp)
		return false;
	bool retval = kobj->kset == &sp->glue_dirs;
	subsys_put(sp);
	return retval;
}

static struct kobject *get_glue_dir(struct device *dev)
{
	return dev->kobj.parent;
}

static bool kobject_has_children(struct kobject *kobj)
{
	return kobj->sd && READ_ONCE(kobj->sd->dir.subdirs);
}

/* Drops the caller's reference on a glue directory, removing the directory
 * when no device is left in it. */
static void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir)
{
	if (!live_in_glue_dir(glue_dir, dev))
		return;

	mutex_guard g(&gdp_mutex);
	if (!kobject_has_children(glue_dir) && kref_read(&glue_dir->kref) == 1)
		kobject_del(glue_dir);
	kobject_put(glue_dir);
}

/* ---- class links and attributes ---- */

static bool device_is_partition(const struct device *dev)
{
	/* CALL SITE: dev->type == &part_type once block devices exist. */
	return false;
}

static int device_add_class_symlinks(struct device *dev)
{
	struct device_node *of_node = dev_of_node(dev);
	int error;

	if (of_node) {
		error = sysfs_create_link(&dev->kobj, &of_node->kobj, "of_node");
		if (error)
			dev_warn(dev, "Error %d creating of_node link\n", error);
	}

	struct subsys_private *sp = class_to_subsys(dev->class_);
	if (!sp)
		return 0;

	error = sysfs_create_link(&dev->kobj, &sp->subsys.kobj, "subsystem");
	if (error)
		goto out_devnode;

	if (dev->parent && !device_is_partition(dev)) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsys;
	}

	error = sysfs_create_link(&sp->subsys.kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	goto exit;

out_device:
	sysfs_remove_link(&dev->kobj, "device");
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
out_devnode:
	sysfs_remove_link(&dev->kobj, "of_node");
exit:
	subsys_put(sp);
	return error;
}

static void device_remove_class_symlinks(struct device *dev)
{
	if (dev_of_node(dev))
		sysfs_remove_link(&dev->kobj, "of_node");

	struct subsys_private *sp = class_to_subsys(dev->class_);
	if (!sp)
		return;
	if (dev->parent && !device_is_partition(dev))
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_delete_link(&sp->subsys.kobj, &dev->kobj, dev_name(dev));
	subsys_put(sp);
}

static bool device_supports_offline(struct device *dev)
{
	return dev->bus && dev->bus->offline && dev->bus->online;
}

static int device_add_attrs(struct device *dev)
{
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;
	int error;

	if (cls) {
		error = device_add_groups(dev, cls->dev_groups);
		if (error)
			return error;
	}
	if (type) {
		error = device_add_groups(dev, type->groups);
		if (error)
			goto err_remove_class_groups;
	}
	error = device_add_groups(dev, dev->groups);
	if (error)
		goto err_remove_type_groups;

	if (device_supports_offline(dev) && !dev->offline_disabled) {
		error = device_create_file(dev, &dev_attr_online);
		if (error)
			goto err_remove_dev_groups;
	}

	/* CALL SITE: the waiting_for_supplier file once fw_devlink exists
	 * (it is never enabled before). */

	if (dev_removable_is_valid(dev)) {
		error = device_create_file(dev, &dev_attr_removable);
		if (error)
			goto err_remove_dev_online;
	}
	return 0;

err_remove_dev_online:
	device_remove_file(dev, &dev_attr_online);
err_remove_dev_groups:
	device_remove_groups(dev, dev->groups);
err_remove_type_groups:
	if (type)
		device_remove_groups(dev, type->groups);
err_remove_class_groups:
	if (cls)
		device_remove_groups(dev, cls->dev_groups);
	return error;
}

static void device_remove_attrs(struct device *dev)
{
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;

	if (dev->physical_location) {
		/* No group describes the location yet; only the record goes. */
		kfree(dev->physical_location);
		dev->physical_location = nullptr;
	}
	device_remove_file(dev, &dev_attr_removable);
	/* Only a bus with online and offline calls ever has the file. */
	if (device_supports_offline(dev))
		device_remove_file(dev, &dev_attr_online);
	device_remove_groups(dev, dev->groups);
	if (type)
		device_remove_groups(dev, type->groups);
	if (cls)
		device_remove_groups(dev, cls->dev_groups);
}

static struct kobject *device_to_dev_kobj(struct device *dev)
{
	/* CALL SITE: the block class chooses sysfs_dev_block_kobj once block
	 * devices exist. */
	return sysfs_dev_char_kobj;
}

static int device_create_sys_dev_entry(struct device *dev)
{
	char devt_str[15] = {};

	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(device_to_dev_kobj(dev), &dev->kobj, devt_str);
}

static void device_remove_sys_dev_entry(struct device *dev)
{
	char devt_str[15] = {};

	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	sysfs_remove_link(device_to_dev_kobj(dev), devt_str);
}

/* ---- registration ---- */

extern "C" int device_add(struct device *dev)
{
	struct subsys_private *sp;
	struct device *parent;
	struct kobject *kobj;
	struct kobject *glue_dir = nullptr;
	int error = -EINVAL;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;

	if (!dev->p) {
		error = device_private_init(dev);
		if (error) {
			put_device(dev);
			return error;
		}
	}

	/* A statically named device keeps its name; a bus names the others
	 * from its prefix and the instance number. */
	if (dev->init_name) {
		(void)dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	}
	if (dev_name(dev)) {
		error = 0;
	} else if (dev->bus && dev->bus->dev_name) {
		error = dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
	} else {
		error = -EINVAL;
	}
	if (error)
		goto name_error;

	parent = get_device(dev->parent);
	kobj = get_device_parent(dev, parent);
	if (IS_ERR(kobj)) {
		error = PTR_ERR(kobj);
		goto parent_error;
	}
	if (kobj)
		dev->kobj.parent = kobj;

	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error) {
		glue_dir = kobj;
		goto Error;
	}

	(void)software_node_notify(dev);
	if (platform_notify)
		platform_notify(dev);

	error = device_create_file(dev, &dev_attr_uevent);
	if (error)
		goto attrError;

	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = bus_add_device(dev);
	if (error)
		goto BusError;

	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &dev_attr_dev);
		if (error)
			goto DevAttrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto SysEntryError;
		/* A node that cannot be made does not fail the registration. */
		(void)devtmpfs_create_node(dev);
	}

	bus_notify(dev, BUS_NOTIFY_ADD_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_ADD);

	if (dev->fwnode && !dev->fwnode->dev) {
		dev->fwnode->dev = dev;
		/* CALL SITE: fw_devlink_link_device(dev) once firmware-inferred
		 * links exist (never enabled before). */
	}

	/* Probing may start only now: a bus walk that met the device earlier
	 * on the bus's list has deferred it. */
	device_lock(dev);
	set_bit(DEV_FLAG_READY_TO_PROBE, dev->flags);
	device_unlock(dev);

	bus_probe_device(dev);

	/* CALL SITE: fw_devlink_unblock_consumers(dev) when fw_devlink's driver
	 * registration is complete and no driver ever matched (can_match). */

	if (parent)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);

	sp = class_to_subsys(dev->class_);
	if (sp) {
		struct class_interface *class_intf;

		mutex_lock(&sp->mutex);
		klist_add_tail(&dev->p->knode_class, &sp->klist_devices);
		list_for_each_entry(class_intf, &sp->interfaces, node)
			if (class_intf->add_dev)
				class_intf->add_dev(dev);
		mutex_unlock(&sp->mutex);
		subsys_put(sp);
	}
done:
	put_device(dev);
	return error;

SysEntryError:
	if (MAJOR(dev->devt))
		device_remove_file(dev, &dev_attr_dev);
DevAttrError:
	dev->driver = nullptr;
	bus_remove_device(dev);
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	device_remove_file(dev, &dev_attr_uevent);
attrError:
	if (platform_notify_remove)
		platform_notify_remove(dev);
	software_node_notify_remove(dev);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = get_glue_dir(dev);
	kobject_del(&dev->kobj);
Error:
	cleanup_glue_dir(dev, glue_dir);
parent_error:
	put_device(parent);
name_error:
	kfree(dev->p);
	dev->p = nullptr;
	goto done;
}

extern "C" int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

extern "C" void device_del(struct device *dev)
{
	struct subsys_private *sp;
	struct device *parent = dev->parent;
	struct kobject *glue_dir;

	device_lock(dev);
	kill_device(dev);
	device_unlock(dev);

	if (dev->fwnode && dev->fwnode->dev == dev)
		dev->fwnode->dev = nullptr;

	/* CALL SITE: memalloc_noio_save() here and its restore at the end once
	 * tasks carry allocation scopes: a storage device's removal must not
	 * recurse into I/O on it. */

	bus_notify(dev, BUS_NOTIFY_DEL_DEVICE);

	if (parent)
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		(void)devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &dev_attr_dev);
	}

	sp = class_to_subsys(dev->class_);
	if (sp) {
		struct class_interface *class_intf;

		device_remove_class_symlinks(dev);
		mutex_lock(&sp->mutex);
		list_for_each_entry(class_intf, &sp->interfaces, node)
			if (class_intf->remove_dev)
				class_intf->remove_dev(dev);
		klist_del(&dev->p->knode_class);
		mutex_unlock(&sp->mutex);
		subsys_put(sp);
	}
	device_remove_file(dev, &dev_attr_uevent);
	device_remove_attrs(dev);
	bus_remove_device(dev);
	driver_deferred_probe_del(dev);
	if (platform_notify_remove)
		platform_notify_remove(dev);
	software_node_notify_remove(dev);
	/* CALL SITE: device_links_purge(dev) once device links exist. */

	devres_release_all(dev);

	bus_notify(dev, BUS_NOTIFY_REMOVED_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = get_glue_dir(dev);
	kobject_del(&dev->kobj);
	cleanup_glue_dir(dev, glue_dir);
	put_device(parent);
}

extern "C" void device_unregister(struct device *dev)
{
	device_del(dev);
	put_device(dev);
}

/* ---- children ---- */

static struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_parent(n)->device : nullptr;
}

static struct device *prev_device(struct klist_iter *i)
{
	struct klist_node *n = klist_prev(i);
	return n ? to_device_private_parent(n)->device : nullptr;
}

extern "C" int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent || !parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (child = next_device(&i)))
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" int device_for_each_child_reverse(struct device *parent, void *data,
					     int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent || !parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = prev_device(&i)) && !error)
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" int device_for_each_child_reverse_from(struct device *parent, struct device *from, void *data,
						  int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent || !parent->p)
		return 0;
	klist_iter_init_node(&parent->p->klist_children, &i, from ? &from->p->knode_parent : nullptr);
	while ((child = prev_device(&i)) && !error)
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" struct device *device_find_child(struct device *parent, void *data,
					    int (*match)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;

	if (!parent || !parent->p)
		return nullptr;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = next_device(&i)))
		if (match(child, data) && get_device(child))
			break;
	klist_iter_exit(&i);
	return child;
}

static int match_name_cb(struct device *dev, void *name)
{
	return device_match_name(dev, name);
}

extern "C" struct device *device_find_child_by_name(struct device *parent, const char *name)
{
	return device_find_child(parent, const_cast<char *>(name), match_name_cb);
}

static int match_any_cb(struct device *dev, void *)
{
	return 1;
}

extern "C" struct device *device_find_any_child(struct device *parent)
{
	return device_find_child(parent, nullptr, match_any_cb);
}

/* ---- match helpers ---- */

extern "C" int device_match_name(struct device *dev, const void *name)
{
	return sysfs_streq(dev_name(dev), static_cast<const char *>(name));
}

extern "C" int device_match_of_node(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

extern "C" int device_match_fwnode(struct device *dev, const void *fwnode)
{
	return dev_fwnode(dev) == fwnode;
}

extern "C" int device_match_devt(struct device *dev, const void *pdevt)
{
	return dev->devt == *static_cast<const dev_t *>(pdevt);
}

extern "C" int device_match_acpi_dev(struct device *dev, const void *adev)
{
	return !adev;
}

extern "C" int device_match_acpi_handle(struct device *dev, const void *handle)
{
	return !handle;
}

extern "C" int device_match_any(struct device *dev, const void *unused)
{
	return 1;
}

/* ---- firmware nodes ---- */

static inline bool fwnode_is_primary(struct fwnode_handle *fwnode)
{
	return fwnode && !IS_ERR(fwnode->secondary);
}

extern "C" void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	struct device *parent = dev->parent;
	struct fwnode_handle *fn = dev->fwnode;

	if (fwnode) {
		if (fwnode_is_primary(fn))
			fn = fn->secondary;
		if (fn) {
			WARN_ON(fwnode->secondary);
			fwnode->secondary = fn;
		}
		dev->fwnode = fwnode;
	} else {
		if (fwnode_is_primary(fn)) {
			dev->fwnode = fn->secondary;
			/* The parent's node is shared; leave its chain alone. */
			if (!(parent && fn == parent->fwnode))
				fn->secondary = nullptr;
		} else {
			dev->fwnode = nullptr;
		}
	}
}

extern "C" void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	if (fwnode)
		fwnode->secondary = static_cast<struct fwnode_handle *>(ERR_PTR(-ENODEV));
	if (fwnode_is_primary(dev->fwnode))
		dev->fwnode->secondary = fwnode;
	else
		dev->fwnode = fwnode;
}

extern "C" void device_set_of_node_from_dev(struct device *dev, const struct device *dev2)
{
	dev->of_node = dev2->of_node;
	dev->of_node_reused = true;
}

extern "C" void device_set_node(struct device *dev, struct fwnode_handle *fwnode)
{
	dev->fwnode = fwnode;
	dev->of_node = to_of_node(fwnode);
}

/* ---- rename, move, ownership ---- */

extern "C" int device_rename(struct device *dev, const char *new_name)
{
	struct kobject *kobj = &dev->kobj;
	struct subsys_private *sp = nullptr;
	char *old_device_name;
	int error;
	bool is_link_renamed = false;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;

	old_device_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!old_device_name) {
		error = -ENOMEM;
		goto out;
	}

	if (dev->class_) {
		sp = class_to_subsys(dev->class_);
		if (!sp) {
			error = -EINVAL;
			goto out;
		}
		error = sysfs_rename_link_ns(&sp->subsys.kobj, kobj, old_device_name, new_name,
					     kobject_namespace(kobj));
		if (error)
			goto out;
		is_link_renamed = true;
	}

	error = kobject_rename(kobj, new_name);
	if (error && is_link_renamed)
		(void)sysfs_rename_link_ns(&sp->subsys.kobj, kobj, new_name, old_device_name,
					   kobject_namespace(kobj));
out:
	subsys_put(sp);
	put_device(dev);
	kfree(old_device_name);
	return error;
}

static int device_move_class_links(struct device *dev, struct device *old_parent, struct device *new_parent)
{
	int error = 0;

	if (old_parent)
		sysfs_remove_link(&dev->kobj, "device");
	if (new_parent)
		error = sysfs_create_link(&dev->kobj, &new_parent->kobj, "device");
	return error;
}

/* Orders in devices_kset's list, which device_shutdown walks backwards. */
static void devices_kset_move_before(struct device *deva, struct device *devb)
{
	if (!devices_kset)
		return;
	spin_lock(&devices_kset->list_lock);
	list_move_tail(&deva->kobj.entry, &devb->kobj.entry);
	spin_unlock(&devices_kset->list_lock);
}

static void devices_kset_move_after(struct device *deva, struct device *devb)
{
	if (!devices_kset)
		return;
	spin_lock(&devices_kset->list_lock);
	list_move(&deva->kobj.entry, &devb->kobj.entry);
	spin_unlock(&devices_kset->list_lock);
}

extern "C" void devices_kset_move_last(struct device *dev)
{
	if (!devices_kset)
		return;
	spin_lock(&devices_kset->list_lock);
	list_move_tail(&dev->kobj.entry, &devices_kset->list);
	spin_unlock(&devices_kset->list_lock);
}

extern "C" int device_move(struct device *dev, struct device *new_parent, int dpm_order)
{
	int error;
	struct device *old_parent;
	struct kobject *new_parent_kobj;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;

	new_parent = get_device(new_parent);
	new_parent_kobj = get_device_parent(dev, new_parent);
	if (IS_ERR(new_parent_kobj)) {
		error = PTR_ERR(new_parent_kobj);
		put_device(new_parent);
		goto out;
	}

	error = kobject_move(&dev->kobj, new_parent_kobj);
	if (error) {
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	old_parent = dev->parent;
	dev->parent = new_parent;
	if (old_parent)
		klist_remove(&dev->p->knode_parent);
	if (new_parent)
		klist_add_tail(&dev->p->knode_parent, &new_parent->p->klist_children);

	if (dev->class_) {
		error = device_move_class_links(dev, old_parent, new_parent);
		if (error) {
			(void)device_move_class_links(dev, new_parent, old_parent);
			if (!kobject_move(&dev->kobj, &old_parent->kobj)) {
				if (new_parent)
					klist_remove(&dev->p->knode_parent);
				dev->parent = old_parent;
				if (old_parent)
					klist_add_tail(&dev->p->knode_parent, &old_parent->p->klist_children);
			}
			cleanup_glue_dir(dev, new_parent_kobj);
			put_device(new_parent);
			goto out;
		}
	}
	switch (dpm_order) {
	case DPM_ORDER_NONE:
		break;
	case DPM_ORDER_DEV_AFTER_PARENT:
		if (new_parent)
			devices_kset_move_after(dev, new_parent);
		break;
	case DPM_ORDER_PARENT_BEFORE_DEV:
		if (new_parent)
			devices_kset_move_before(new_parent, dev);
		break;
	case DPM_ORDER_DEV_LAST:
		devices_kset_move_last(dev);
		break;
	}
	put_device(old_parent);
out:
	put_device(dev);
	return error;
}

static int device_attrs_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid)
{
	struct kobject *kobj = &dev->kobj;
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;
	int error;

	if (cls) {
		error = sysfs_groups_change_owner(kobj, cls->dev_groups, kuid, kgid);
		if (error)
			return error;
	}
	if (type) {
		error = sysfs_groups_change_owner(kobj, type->groups, kuid, kgid);
		if (error)
			return error;
	}
	error = sysfs_groups_change_owner(kobj, dev->groups, kuid, kgid);
	if (error)
		return error;
	if (device_supports_offline(dev) && !dev->offline_disabled)
		return sysfs_file_change_owner(kobj, dev_attr_online.attr.name, kuid, kgid);
	return 0;
}

extern "C" int device_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid)
{
	int error;
	struct kobject *kobj = &dev->kobj;
	struct subsys_private *sp;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;

	error = sysfs_change_owner(kobj, kuid, kgid);
	if (error)
		goto out;
	error = sysfs_file_change_owner(kobj, dev_attr_uevent.attr.name, kuid, kgid);
	if (error)
		goto out;
	error = device_attrs_change_owner(dev, kuid, kgid);
	if (error)
		goto out;

	sp = class_to_subsys(dev->class_);
	if (!sp) {
		error = -EINVAL;
		goto out;
	}
	error = sysfs_link_change_owner(&sp->subsys.kobj, &dev->kobj, dev_name(dev), kuid, kgid);
	subsys_put(sp);
out:
	put_device(dev);
	return error;
}

/* ---- online and offline ---- */

extern "C" void lock_device_hotplug(void)
{
	mutex_lock(&device_hotplug_lock);
}

extern "C" void unlock_device_hotplug(void)
{
	mutex_unlock(&device_hotplug_lock);
}

static int device_check_offline(struct device *dev, void *data)
{
	int ret = device_for_each_child(dev, nullptr, device_check_offline);
	if (ret)
		return ret;
	return device_supports_offline(dev) && !dev->offline ? -EBUSY : 0;
}

extern "C" int device_offline(struct device *dev)
{
	int ret;

	if (dev->offline_disabled)
		return -EPERM;

	ret = device_for_each_child(dev, nullptr, device_check_offline);
	if (ret)
		return ret;

	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = 1;
		} else {
			ret = dev->bus->offline(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_OFFLINE);
				dev->offline = true;
			}
		}
	}
	device_unlock(dev);
	return ret;
}

extern "C" int device_online(struct device *dev)
{
	int ret = 0;

	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = dev->bus->online(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_ONLINE);
				dev->offline = false;
			}
		} else {
			ret = 1;
		}
	}
	device_unlock(dev);
	return ret;
}

/* ---- simple class devices and root devices ---- */

static void device_create_release(struct device *dev)
{
	kfree(dev);
}

static struct device *device_create_groups_vargs(const struct class_ *cls, struct device *parent,
								 dev_t devt, void *drvdata,
								 const struct attribute_group **groups,
								 const char *fmt, va_list args)
{
	struct device *dev;
	int retval = -ENODEV;

	if (IS_ERR_OR_NULL(cls))
		goto error;

	dev = static_cast<struct device *>(kzalloc(sizeof(*dev), GFP_KERNEL));
	if (!dev) {
		retval = -ENOMEM;
		goto error;
	}

	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);

	retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (retval)
		goto error_put;

	retval = device_add(dev);
	if (retval)
		goto error_put;
	return dev;

error_put:
	put_device(dev);
error:
	return static_cast<struct device *>(ERR_PTR(retval));
}

extern "C" struct device *device_create(const struct class_ *cls, struct device *parent, dev_t devt,
					void *drvdata, const char *fmt, ...)
{
	va_list vargs;

	va_start(vargs, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, vargs);
	va_end(vargs);
	return dev;
}

extern "C" struct device *device_create_with_groups(const struct class_ *cls, struct device *parent, dev_t devt,
						    void *drvdata, const struct attribute_group **groups,
						    const char *fmt, ...)
{
	va_list vargs;

	va_start(vargs, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, vargs);
	va_end(vargs);
	return dev;
}

extern "C" void device_destroy(const struct class_ *cls, dev_t devt)
{
	struct device *dev = class_find_device(cls, nullptr, &devt, device_match_devt);

	if (dev) {
		put_device(dev);
		device_unregister(dev);
	}
}

struct root_device {
	struct device dev;
	struct module *owner;
};

static void root_device_release(struct device *dev)
{
	kfree(container_of(dev, struct root_device, dev));
}

extern "C" struct device *__root_device_register(const char *name, struct module *owner)
{
	int err = -ENOMEM;
	auto *root = static_cast<struct root_device *>(kzalloc(sizeof(struct root_device), GFP_KERNEL));

	if (!root)
		return static_cast<struct device *>(ERR_PTR(err));

	err = dev_set_name(&root->dev, "%s", name);
	if (err) {
		kfree(root);
		return static_cast<struct device *>(ERR_PTR(err));
	}

	root->dev.release = root_device_release;

	err = device_register(&root->dev);
	if (err) {
		put_device(&root->dev);
		return static_cast<struct device *>(ERR_PTR(err));
	}

	if (owner) {
		/* CALL SITE: a "module" link to the owner's directory once loadable
		 * modules exist (only they have owners). */
		root->owner = owner;
	}
	return &root->dev;
}

extern "C" struct device *root_device_register(const char *name)
{
	return __root_device_register(name, nullptr);
}

extern "C" void root_device_unregister(struct device *dev)
{
	/* A module owner's "module" link comes with loadable modules. */
	device_unregister(dev);
}

/* ---- shutdown ---- */

static void device_shutdown_one(struct device *dev)
{
	device_lock_guard guard(dev);

	if (dev->class_ && dev->class_->shutdown_pre) {
		if (initcall_debug)
			dev_info(dev, "shutdown_pre\n");
		dev->class_->shutdown_pre(dev);
	}
	if (dev->bus && dev->bus->shutdown) {
		if (initcall_debug)
			dev_info(dev, "shutdown\n");
		dev->bus->shutdown(dev);
	} else if (dev->driver && dev->driver->shutdown) {
		if (initcall_debug)
			dev_info(dev, "shutdown\n");
		dev->driver->shutdown(dev);
	}
}

extern "C" void device_shutdown(void)
{
	struct device *dev, *parent;

	/* A restart asked for before the driver model exists has no devices. */
	if (!devices_kset)
		return;

	wait_for_device_probe();
	device_block_probing();

	/* CALL SITE: cpufreq_suspend() once CPU frequency scaling exists. */

	spin_lock(&devices_kset->list_lock);
	/* Walk from the end: children and consumers were added after their
	 * parents and suppliers, so they stop first. */
	while (!list_empty(&devices_kset->list)) {
		dev = list_entry(devices_kset->list.prev, struct device, kobj.entry);

		parent = get_device(dev->parent);
		get_device(dev);
		/* Off the list, so that a device re-registered meanwhile is not
		 * shut down twice. */
		list_del_init(&dev->kobj.entry);
		spin_unlock(&devices_kset->list_lock);

		/* The parent's lock outside the device's. */
		if (parent) {
			device_lock_guard pguard(parent);
			device_shutdown_one(dev);
		} else {
			device_shutdown_one(dev);
		}

		put_device(dev);
		put_device(parent);

		spin_lock(&devices_kset->list_lock);
	}
	spin_unlock(&devices_kset->list_lock);
}

/* ---- device messages ---- */

static void set_dev_info(const struct device *dev, struct dev_printk_info *dev_info)
{
	const char *subsys;

	memset(dev_info, 0, sizeof(*dev_info));

	if (dev->class_)
		subsys = dev->class_->name;
	else if (dev->bus)
		subsys = dev->bus->name;
	else
		return;

	strscpy(dev_info->subsystem, subsys, sizeof(dev_info->subsystem));

	/* The device's identity in the record: "b"/"c" with its number,
	 * "n" with a network interface index, else the subsystem and name. */
	if (MAJOR(dev->devt)) {
		char c = strcmp(subsys, "block") == 0 ? 'b' : 'c';
		snprintf(dev_info->device, sizeof(dev_info->device), "%c%u:%u", c, MAJOR(dev->devt),
			 MINOR(dev->devt));
	} else if (strcmp(subsys, "net") == 0) {
		/* CALL SITE: "n%u" with the containing net_device's ifindex once
		 * network devices exist. */
	} else {
		snprintf(dev_info->device, sizeof(dev_info->device), "+%s:%s", subsys, dev_name(dev));
	}
}

extern "C" int dev_vprintk_emit(int level, const struct device *dev, const char *fmt, va_list args)
{
	struct dev_printk_info dev_info;

	set_dev_info(dev, &dev_info);
	return vprintk_emit(0, level, &dev_info, fmt, args);
}

extern "C" int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = dev_vprintk_emit(level, dev, fmt, args);
	va_end(args);
	return r;
}

static void __dev_printk(const char *level, const struct device *dev, struct va_format *vaf)
{
	if (dev)
		dev_printk_emit(level[1] - '0', dev, "%s %s: %pV", dev_driver_string(dev), dev_name(dev), vaf);
	else
		printk("%s(NULL device *): %pV", level, vaf);
}

extern "C" void _dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	__dev_printk(level, dev, &vaf);
	va_end(args);
}

#define define_dev_printk_level(func, kern_level)                                  \
	extern "C" void func(const struct device *dev, const char *fmt, ...)      \
	{                                                                          \
		struct va_format vaf;                                              \
		va_list args;                                                      \
		va_start(args, fmt);                                               \
		vaf.fmt = fmt;                                                     \
		vaf.va = &args;                                                    \
		__dev_printk(kern_level, dev, &vaf);                               \
		va_end(args);                                                      \
	}

define_dev_printk_level(_dev_emerg, KERN_EMERG)
define_dev_printk_level(_dev_alert, KERN_ALERT)
define_dev_printk_level(_dev_crit, KERN_CRIT)
define_dev_printk_level(_dev_err, KERN_ERR)
define_dev_printk_level(_dev_warn, KERN_WARNING)
define_dev_printk_level(_dev_notice, KERN_NOTICE)
define_dev_printk_level(_dev_info, KERN_INFO)

static int __dev_probe_failed(const struct device *dev, int err, bool fatal, const char *fmt, va_list vargs)
{
	struct va_format vaf;
	va_list args;

	va_copy(args, vargs);
	vaf.fmt = fmt;
	vaf.va = &args;

	switch (err) {
	case -EPROBE_DEFER:
		device_set_deferred_probe_reason(dev, &vaf);
		break;
	case -ENOMEM:
		/* The allocator has already said so. */
		break;
	default:
		if (fatal)
			dev_err(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
		else
			dev_warn(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
		break;
	}
	va_end(args);
	return err;
}

extern "C" int dev_err_probe(const struct device *dev, int err, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	__dev_probe_failed(dev, err, true, fmt, args);
	va_end(args);
	return err;
}

extern "C" int dev_warn_probe(const struct device *dev, int err, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	__dev_probe_failed(dev, err, false, fmt, args);
	va_end(args);
	return err;
}

/* ---- start-up ---- */

int __init devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	device_link_wq = alloc_workqueue("device_link_wq", 0, 0);
	if (!device_link_wq)
		goto wq_err;
	return 0;

wq_err:
	kobject_put(sysfs_dev_char_kobj);
char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
block_kobj_err:
	kobject_put(dev_kobj);
dev_kobj_err:
	kset_unregister(devices_kset);
	return -ENOMEM;
}
