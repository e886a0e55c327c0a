/*
 * The device tree in sysfs: /sys/firmware/devicetree/base with a directory
 * per node and a read-only file per property.
 */
#include <vorix/init.h>
#include <vorix/kernfs.h>
#include <vorix/kobject.h>
#include <vorix/of.h>
#include <vorix/printk.h>
#include <vorix/proc_fs.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

#include "of_private.h"

/* "devicetree" under /sys/firmware; null until of_core_init. */
static struct kset *of_kset;

extern "C" bool of_node_is_attached(const struct device_node *node)
{
	return node && node->kobj.state_in_sysfs;
}

/* Nodes live in boot memory for the life of the system. */
static void of_node_release(struct kobject *kobj) {}

static const struct kobj_type of_node_ktype = {
	.release = of_node_release,
};

static ssize_t of_node_property_read(struct file *filp, struct kobject *kobj, struct bin_attribute *bin_attr,
				     char *buf, loff_t offset, size_t count)
{
	struct property *pp = container_of(bin_attr, struct property, attr);

	if (offset < 0 || offset >= pp->length)
		return 0;
	size_t avail = pp->length - offset;
	if (count > avail)
		count = avail;
	memcpy(buf, static_cast<const char *>(pp->value) + offset, count);
	return count;
}

/* A free name in the parent's directory: the one asked for, else "%s#%i". */
static const char *safe_name(struct kobject *kobj, const char *orig_name)
{
	const char *name = orig_name;
	struct kernfs_node *kn;
	int i = 0;

	while (i < 16 && name && (kn = kernfs_find_and_get(kobj->sd, name))) {
		kernfs_put(kn);
		if (name != orig_name)
			kfree(name);
		name = kasprintf(GFP_KERNEL, "%s#%i", orig_name, ++i);
	}

	if (name == orig_name) {
		name = kstrdup(orig_name, GFP_KERNEL);
	} else {
		pr_warn("Duplicate name in %s, renamed to \"%s\"\n", kobject_name(kobj), name);
	}
	return name;
}

static int __of_add_property_sysfs(struct device_node *np, struct property *pp)
{
	int rc;
	/* Keys and other secrets are for the owner only. */
	bool secure = strncmp(pp->name, "security-", 9) == 0;

	if (!of_kset || !of_node_is_attached(np))
		return 0;

	pp->attr.attr.name = safe_name(&np->kobj, pp->name);
	pp->attr.attr.mode = secure ? 0400 : 0444;
	pp->attr.size = secure ? 0 : pp->length;
	pp->attr.read = of_node_property_read;

	rc = sysfs_create_bin_file(&np->kobj, &pp->attr);
	WARN(rc, "error adding attribute %s to node %pOF\n", pp->name, np);
	return rc;
}

static int __of_attach_node_sysfs(struct device_node *np)
{
	const char *name;
	struct kobject *parent;
	struct property *pp;
	int rc;

	if (!of_kset)
		return 0;

	np->kobj.kset = of_kset;
	kobject_init(&np->kobj, &of_node_ktype);
	if (!np->parent) {
		/* The root is "base" in the set's directory. */
		name = safe_name(&of_kset->kobj, "base");
		parent = nullptr;
	} else {
		const char *full = strrchr(np->full_name, '/');
		name = safe_name(&np->parent->kobj, full ? full + 1 : np->full_name);
		parent = &np->parent->kobj;
	}
	if (!name)
		return -ENOMEM;

	rc = kobject_add(&np->kobj, parent, "%s", name);
	kfree(name);
	if (rc)
		return rc;

	for_each_property_of_node(np, pp)
		__of_add_property_sysfs(np, pp);
	return 0;
}

extern "C" int __init of_core_init(void)
{
	struct device_node *np;

	/* The sysfs view and the phandle cache are filled together. */
	mutex_lock(&of_mutex);
	of_kset = kset_create_and_add("devicetree", nullptr, firmware_kobj);
	if (!of_kset) {
		mutex_unlock(&of_mutex);
		pr_err("OF: failed to register existing nodes\n");
		return 0;
	}
	for_each_of_allnodes(np) {
		__of_attach_node_sysfs(np);
		if (np->phandle) {
			u32 slot = of_phandle_cache_hash(np->phandle);
			unsigned long flags;

			raw_spin_lock_irqsave(&devtree_lock, flags);
			if (!phandle_cache[slot])
				phandle_cache[slot] = np;
			raw_spin_unlock_irqrestore(&devtree_lock, flags);
		}
	}
	mutex_unlock(&of_mutex);

	if (of_root)
		proc_symlink("device-tree", nullptr, "/sys/firmware/devicetree/base");
	return 0;
}
