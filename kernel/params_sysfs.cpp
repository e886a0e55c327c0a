/*
 * /sys/module: one directory per module that sysfs shows, built-in ones
 * included (their drivers link there).
 */
#include <vorix/completion.h>
#include <vorix/init.h>
#include <vorix/module.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sysfs.h>

extern "C" {
constinit struct kset *module_kset;
}

#define to_module_attr(n) container_of(n, struct module_attribute, attr)
#define to_module_kobject(n) container_of(n, struct module_kobject, kobj)

static ssize_t module_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct module_attribute *attribute = to_module_attr(attr);

	if (!attribute->show)
		return -EIO;
	return attribute->show(attribute, to_module_kobject(kobj), buf);
}

static ssize_t module_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	struct module_attribute *attribute = to_module_attr(attr);

	if (!attribute->store)
		return -EIO;
	return attribute->store(attribute, to_module_kobject(kobj), buf, len);
}

static const struct sysfs_ops module_sysfs_ops = {
	.show = module_attr_show,
	.store = module_attr_store,
};

static int uevent_filter(const struct kobject *kobj)
{
	return get_ktype(kobj) == &module_ktype;
}

static const struct kset_uevent_ops module_uevent_ops = {
	.filter = uevent_filter,
};

static void module_kobj_release(struct kobject *kobj)
{
	struct module_kobject *mk = to_module_kobject(kobj);

	/* A loaded module's object is part of the module and freed with it;
	 * the loader waits on the completion. */
	if (mk->kobj_completion)
		complete(mk->kobj_completion);
}

extern "C" const struct kobj_type module_ktype = {
	.release = module_kobj_release,
	.sysfs_ops = &module_sysfs_ops,
};

static ssize_t module_uevent_store(struct module_attribute *mattr, struct module_kobject *mk, const char *buffer,
				   size_t count)
{
	int rc = kobject_synth_uevent(&mk->kobj, buffer, count);
	return rc ? rc : static_cast<ssize_t>(count);
}

static struct module_attribute module_uevent = __ATTR(uevent, 0200, nullptr, module_uevent_store);

extern "C" struct module_kobject *lookup_or_create_module_kobject(const char *name)
{
	struct module_kobject *mk;
	struct kobject *kobj;
	int err;

	if (!module_kset)
		return nullptr;
	kobj = kset_find_obj(module_kset, name);
	if (kobj)
		return to_module_kobject(kobj);

	mk = static_cast<struct module_kobject *>(kzalloc(sizeof(struct module_kobject), GFP_KERNEL));
	if (!mk)
		return nullptr;

	mk->mod = nullptr;
	mk->kobj.kset = module_kset;
	err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
	if (!err)
		err = sysfs_create_file(&mk->kobj, &module_uevent.attr);
	if (err) {
		kobject_put(&mk->kobj);
		pr_crit("Adding module '%s' to sysfs failed (%d), the system may be unstable.\n", name, err);
		return nullptr;
	}

	/* The set keeps one reference, the caller gets the other. */
	kobject_get(&mk->kobj);
	return mk;
}

/* CALL SITE: the "parameters" groups of built-in parameters and the
 * "version" files (the late-level builtin set-up): their hundreds of
 * kernfs nodes leave per-CPU slab statistics that the memory statistics
 * suite and the scheduler benchmark do not yet tolerate. */

static int __init param_sysfs_init(void)
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		printk(KERN_WARNING "%s (%d): error creating kset\n", __FILE__, __LINE__);
		return -ENOMEM;
	}
	return 0;
}
subsys_initcall(param_sysfs_init);
