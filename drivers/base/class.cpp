/*
 * Device classes: /sys/class/<name> with a link per member, member
 * iteration and lookup, class attributes, class interfaces, and the plain
 * compatibility directories of older interfaces.
 */
#include <vorix/device.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

#include "base.h"

extern "C" {
constinit struct kset *class_kset;
}

#define to_class_attr(_attr) container_of(_attr, struct class_attribute, attr)

extern "C" struct subsys_private *class_to_subsys(const struct class_ *cls)
{
	struct subsys_private *sp = nullptr;
	struct kobject *kobj;

	if (!cls || !class_kset)
		return nullptr;

	spin_lock(&class_kset->list_lock);
	if (!list_empty(&class_kset->list)) {
		list_for_each_entry(kobj, &class_kset->list, entry) {
			struct kset *kset = container_of(kobj, struct kset, kobj);

			sp = container_of(kset, struct subsys_private, subsys);
			if (sp->class_ == cls)
				goto done;
		}
	}
	sp = nullptr;
done:
	sp = subsys_get(sp);
	spin_unlock(&class_kset->list_lock);
	return sp;
}

static ssize_t class_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct class_attribute *class_attr = to_class_attr(attr);
	struct subsys_private *cp = to_subsys_private(kobj);

	if (class_attr->show)
		return class_attr->show(cp->class_, class_attr, buf);
	return -EIO;
}

static ssize_t class_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct class_attribute *class_attr = to_class_attr(attr);
	struct subsys_private *cp = to_subsys_private(kobj);

	if (class_attr->store)
		return class_attr->store(cp->class_, class_attr, buf, count);
	return -EIO;
}

static void class_release(struct kobject *kobj)
{
	struct subsys_private *cp = to_subsys_private(kobj);
	const struct class_ *cls = cp->class_;

	if (cls->class_release)
		cls->class_release(cls);
	kfree(cp);
}

static const struct kobj_ns_type_operations *class_child_ns_type(const struct kobject *kobj)
{
	auto *cp = container_of(kobj, const struct subsys_private, subsys.kobj);

	return cp->class_->ns_type;
}

static const struct sysfs_ops class_sysfs_ops = {
	.show = class_attr_show,
	.store = class_attr_store,
};

static const struct kobj_type class_ktype = {
	.release = class_release,
	.sysfs_ops = &class_sysfs_ops,
	.child_ns_type = class_child_ns_type,
};

extern "C" int class_create_file_ns(const struct class_ *cls, const struct class_attribute *attr, const void *ns)
{
	struct subsys_private *sp = class_to_subsys(cls);

	if (!sp)
		return -EINVAL;
	int error = sysfs_create_file_ns(&sp->subsys.kobj, &attr->attr, ns);
	subsys_put(sp);
	return error;
}

extern "C" void class_remove_file_ns(const struct class_ *cls, const struct class_attribute *attr, const void *ns)
{
	struct subsys_private *sp = class_to_subsys(cls);

	if (!sp)
		return;
	sysfs_remove_file_ns(&sp->subsys.kobj, &attr->attr, ns);
	subsys_put(sp);
}

static void klist_class_dev_get(struct klist_node *n)
{
	get_device(to_device_private_class(n)->device);
}

static void klist_class_dev_put(struct klist_node *n)
{
	put_device(to_device_private_class(n)->device);
}

extern "C" int class_register(const struct class_ *cls)
{
	struct subsys_private *cp;
	int error;

	pr_debug("device class '%s': registering\n", cls->name);

	cp = static_cast<struct subsys_private *>(kzalloc(sizeof(*cp), GFP_KERNEL));
	if (!cp)
		return -ENOMEM;
	klist_init(&cp->klist_devices, klist_class_dev_get, klist_class_dev_put);
	INIT_LIST_HEAD(&cp->interfaces);
	kset_init(&cp->glue_dirs);
	mutex_init(&cp->mutex);
	error = kobject_set_name(&cp->subsys.kobj, "%s", cls->name);
	if (error)
		goto err_out;

	cp->subsys.kobj.kset = class_kset;
	cp->subsys.kobj.ktype = &class_ktype;
	cp->class_ = cls;

	error = kset_register(&cp->subsys);
	if (error)
		goto err_out;

	error = sysfs_create_groups(&cp->subsys.kobj, cls->class_groups);
	if (error) {
		kobject_del(&cp->subsys.kobj);
		kfree_const(cp->subsys.kobj.name);
		goto err_out;
	}
	return 0;

err_out:
	kfree(cp);
	return error;
}

extern "C" void class_unregister(const struct class_ *cls)
{
	struct subsys_private *sp = class_to_subsys(cls);

	if (!sp)
		return;

	pr_debug("device class '%s': unregistering\n", cls->name);
	sysfs_remove_groups(&sp->subsys.kobj, cls->class_groups);
	kset_unregister(&sp->subsys);
	subsys_put(sp);
}

static void class_create_release(const struct class_ *cls)
{
	kfree(cls);
}

extern "C" struct class_ *class_create(const char *name)
{
	struct class_ *cls;
	int retval;

	cls = static_cast<struct class_ *>(kzalloc(sizeof(*cls), GFP_KERNEL));
	if (!cls) {
		retval = -ENOMEM;
		goto error;
	}

	cls->name = name;
	cls->class_release = class_create_release;

	retval = class_register(cls);
	if (retval)
		goto error;
	return cls;

error:
	kfree(cls);
	return static_cast<struct class_ *>(ERR_PTR(retval));
}

extern "C" void class_destroy(const struct class_ *cls)
{
	if (IS_ERR_OR_NULL(cls))
		return;
	class_unregister(cls);
}

extern "C" void class_dev_iter_init(struct class_dev_iter *iter, const struct class_ *cls,
				    const struct device *start, const struct device_type *type)
{
	struct subsys_private *sp = class_to_subsys(cls);
	struct klist_node *start_knode = nullptr;

	memset(iter, 0, sizeof(*iter));
	if (!sp) {
		pr_crit("%s: class %p was not registered yet\n", __func__, cls);
		return;
	}

	if (start)
		start_knode = &start->p->knode_class;
	klist_iter_init_node(&sp->klist_devices, &iter->ki, start_knode);
	iter->type = type;
	iter->sp = sp;
}

extern "C" struct device *class_dev_iter_next(struct class_dev_iter *iter)
{
	struct klist_node *knode;
	struct device *dev;

	if (!iter->sp)
		return nullptr;

	while (true) {
		knode = klist_next(&iter->ki);
		if (!knode)
			return nullptr;
		dev = to_device_private_class(knode)->device;
		if (!iter->type || iter->type == dev->type)
			return dev;
	}
}

extern "C" void class_dev_iter_exit(struct class_dev_iter *iter)
{
	if (!iter->sp)
		return;
	klist_iter_exit(&iter->ki);
	subsys_put(iter->sp);
}

extern "C" int class_for_each_device(const struct class_ *cls, const struct device *start, void *data,
				     int (*fn)(struct device *, void *))
{
	struct subsys_private *sp = class_to_subsys(cls);
	struct class_dev_iter iter;
	struct device *dev;
	int error = 0;

	if (!cls)
		return -EINVAL;
	if (!sp) {
		WARN(1, "%s called for class '%s' before it was initialized", __func__, cls->name);
		return -EINVAL;
	}

	class_dev_iter_init(&iter, cls, start, nullptr);
	while ((dev = class_dev_iter_next(&iter))) {
		error = fn(dev, data);
		if (error)
			break;
	}
	class_dev_iter_exit(&iter);
	subsys_put(sp);
	return error;
}

extern "C" struct device *class_find_device(const struct class_ *cls, const struct device *start, const void *data,
					    int (*match)(struct device *, const void *))
{
	struct subsys_private *sp = class_to_subsys(cls);
	struct class_dev_iter iter;
	struct device *dev;

	if (!cls)
		return nullptr;
	if (!sp) {
		WARN(1, "%s called for class '%s' before it was initialized", __func__, cls->name);
		return nullptr;
	}

	class_dev_iter_init(&iter, cls, start, nullptr);
	while ((dev = class_dev_iter_next(&iter))) {
		if (match(dev, data)) {
			get_device(dev);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	subsys_put(sp);
	return dev;
}

extern "C" int class_interface_register(struct class_interface *class_intf)
{
	struct subsys_private *sp;
	const struct class_ *parent;
	struct class_dev_iter iter;
	struct device *dev;

	if (!class_intf || !class_intf->class_)
		return -ENODEV;

	parent = class_intf->class_;
	sp = class_to_subsys(parent);
	if (!sp)
		return -EINVAL;

	/* The reference is kept until class_interface_unregister. */
	mutex_lock(&sp->mutex);
	list_add_tail(&class_intf->node, &sp->interfaces);
	if (class_intf->add_dev) {
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while ((dev = class_dev_iter_next(&iter)))
			class_intf->add_dev(dev);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&sp->mutex);
	return 0;
}

extern "C" void class_interface_unregister(struct class_interface *class_intf)
{
	struct subsys_private *sp;
	const struct class_ *parent = class_intf->class_;
	struct class_dev_iter iter;
	struct device *dev;

	if (!parent)
		return;

	sp = class_to_subsys(parent);
	if (!sp)
		return;

	mutex_lock(&sp->mutex);
	list_del_init(&class_intf->node);
	if (class_intf->remove_dev) {
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while ((dev = class_dev_iter_next(&iter)))
			class_intf->remove_dev(dev);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&sp->mutex);

	/* This lookup's reference and the one the registration kept. */
	subsys_put(sp);
	subsys_put(sp);
}

extern "C" ssize_t show_class_attr_string(const struct class_ *cls, const struct class_attribute *attr, char *buf)
{
	auto *cs = container_of(attr, struct class_attribute_string, attr);

	return sysfs_emit(buf, "%s\n", cs->str);
}

struct class_compat {
	struct kobject *kobj;
};

extern "C" struct class_compat *class_compat_register(const char *name)
{
	auto *cls = static_cast<struct class_compat *>(kmalloc(sizeof(struct class_compat), GFP_KERNEL));

	if (!cls)
		return nullptr;
	cls->kobj = kobject_create_and_add(name, &class_kset->kobj);
	if (!cls->kobj) {
		kfree(cls);
		return nullptr;
	}
	return cls;
}

extern "C" void class_compat_unregister(struct class_compat *cls)
{
	kobject_put(cls->kobj);
	kfree(cls);
}

extern "C" int class_compat_create_link(struct class_compat *cls, struct device *dev, struct device *device_link)
{
	int error = sysfs_create_link(cls->kobj, &dev->kobj, dev_name(dev));

	if (error)
		return error;

	/* An older interface expects its "device" link to the parent. */
	if (device_link) {
		error = sysfs_create_link(&dev->kobj, &device_link->kobj, "device");
		if (error)
			sysfs_remove_link(cls->kobj, dev_name(dev));
	}
	return error;
}

extern "C" void class_compat_remove_link(struct class_compat *cls, struct device *dev, struct device *device_link)
{
	if (device_link)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(cls->kobj, dev_name(dev));
}

extern "C" bool class_is_registered(const struct class_ *cls)
{
	struct subsys_private *sp = class_to_subsys(cls);
	bool is_initialized = false;

	if (sp) {
		is_initialized = true;
		subsys_put(sp);
	}
	return is_initialized;
}

int __init classes_init(void)
{
	class_kset = kset_create_and_add("class", nullptr, nullptr);
	if (!class_kset)
		return -ENOMEM;
	return 0;
}
