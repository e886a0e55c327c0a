/*
 * The character-device registry: reserved ranges of device numbers, the
 * map from numbers to devices, and the open path that gives a device
 * inode's file its driver's operations.
 */
#include <vorix/bug.h>
#include <vorix/cdev.h>
#include <vorix/device.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kobj_map.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <uapi/vorix/stat.h>

#include "files_internal.h"

namespace {

struct kobj_map *cdev_map;

DEFINE_MUTEX(chrdevs_lock);

/* One reserved range of minors under one major. */
struct char_device_struct {
	struct char_device_struct *next;
	unsigned int major;
	unsigned int baseminor;
	int minorct;
	char name[64];
	struct cdev *cdev; /* made by __register_chrdev, else null */
};

/* Buckets by major mod 255, sorted by major, then base minor; chrdevs_lock. */
struct char_device_struct *chrdevs[CHRDEV_MAJOR_HASH_SIZE];

inline unsigned int major_to_index(unsigned int major) { return major % CHRDEV_MAJOR_HASH_SIZE; }

/* Guards i_cdev and i_devices of inodes and the list of each device. */
DEFINE_SPINLOCK(cdev_lock);

int find_dynamic_major(void) REQUIRES(chrdevs_lock)
{
	int i;
	struct char_device_struct *cd;

	/* A major whose whole bucket is empty (its own and major + 255's). */
	for (i = ARRAY_SIZE(chrdevs) - 1; i >= CHRDEV_MAJOR_DYN_END; i--) {
		if (chrdevs[i] == nullptr)
			return i;
	}

	for (i = CHRDEV_MAJOR_DYN_EXT_START; i >= CHRDEV_MAJOR_DYN_EXT_END; i--) {
		for (cd = chrdevs[major_to_index(static_cast<unsigned int>(i))]; cd; cd = cd->next)
			if (cd->major == static_cast<unsigned int>(i))
				break;

		if (cd == nullptr)
			return i;
	}

	return -EBUSY;
}

/*
 * Reserves minors [baseminor, baseminor + minorct) of one major, or of a
 * dynamically chosen major when major is 0.
 */
struct char_device_struct *__register_chrdev_region(unsigned int major, unsigned int baseminor, int minorct,
						    const char *name)
{
	struct char_device_struct *cd, *curr, *prev = nullptr;
	int ret;
	int i;

	if (major >= CHRDEV_MAJOR_MAX) {
		pr_err("CHRDEV \"%s\" major requested (%u) is greater than the maximum (%u)\n", name, major,
		       CHRDEV_MAJOR_MAX - 1);
		return static_cast<struct char_device_struct *>(ERR_PTR(-EINVAL));
	}

	if (static_cast<unsigned int>(minorct) > MINORMASK + 1 - baseminor) {
		pr_err("CHRDEV \"%s\" minor range requested (%u-%u) is out of range of maximum range (%u-%u) for a single major\n",
		       name, baseminor, baseminor + static_cast<unsigned int>(minorct) - 1, 0, MINORMASK);
		return static_cast<struct char_device_struct *>(ERR_PTR(-EINVAL));
	}

	cd = static_cast<struct char_device_struct *>(kzalloc(sizeof(struct char_device_struct), GFP_KERNEL));
	if (cd == nullptr)
		return static_cast<struct char_device_struct *>(ERR_PTR(-ENOMEM));

	mutex_lock(&chrdevs_lock);

	if (major == 0) {
		ret = find_dynamic_major();
		if (ret < 0) {
			pr_err("CHRDEV \"%s\" dynamic allocation region is full\n", name);
			goto out;
		}
		major = static_cast<unsigned int>(ret);
	}

	ret = -EBUSY;
	i = static_cast<int>(major_to_index(major));
	for (curr = chrdevs[i]; curr; prev = curr, curr = curr->next) {
		if (curr->major < major)
			continue;

		if (curr->major > major)
			break;

		if (curr->baseminor + static_cast<unsigned int>(curr->minorct) <= baseminor)
			continue;

		if (curr->baseminor >= baseminor + static_cast<unsigned int>(minorct))
			break;

		goto out;
	}

	cd->major = major;
	cd->baseminor = baseminor;
	cd->minorct = minorct;
	strscpy(cd->name, name, sizeof(cd->name));

	if (!prev) {
		cd->next = curr;
		chrdevs[i] = cd;
	} else {
		cd->next = prev->next;
		prev->next = cd;
	}

	mutex_unlock(&chrdevs_lock);
	return cd;
out:
	mutex_unlock(&chrdevs_lock);
	kfree(cd);
	return static_cast<struct char_device_struct *>(ERR_PTR(ret));
}

struct char_device_struct *__unregister_chrdev_region(unsigned int major, unsigned int baseminor, int minorct)
{
	struct char_device_struct *cd = nullptr, **cp;
	unsigned int i = major_to_index(major);

	mutex_lock(&chrdevs_lock);
	for (cp = &chrdevs[i]; *cp; cp = &(*cp)->next)
		if ((*cp)->major == major && (*cp)->baseminor == baseminor && (*cp)->minorct == minorct)
			break;
	if (*cp) {
		cd = *cp;
		*cp = cd->next;
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
}

/* The references an open takes on a device: its owner, then its object. */
int exact_lock(dev_t, void *data)
{
	struct cdev *p = static_cast<struct cdev *>(data);

	if (!try_module_get(p->owner))
		return -1;
	if (!kobject_get_unless_zero(&p->kobj)) {
		module_put(p->owner);
		return -1;
	}
	return 0;
}

struct kobject *exact_match(dev_t, int *, void *data)
{
	struct cdev *p = static_cast<struct cdev *>(data);

	return &p->kobj;
}

/*
 * The map's fallback for numbers nobody serves: ask for a module that
 * might. CALL SITE: request_module("char-major-%d-%d") and, when that
 * succeeds, request_module("char-major-%d") once modules can be
 * requested; until then every request fails and nothing is found.
 */
struct kobject *base_probe(dev_t, int *, void *) { return nullptr; }

/* Another reference on the device an inode is linked to, as exact_lock
 * takes it: null when the device is going away. */
struct kobject *cdev_get(struct cdev *p)
{
	struct module *owner = p->owner;
	struct kobject *kobj;

	if (!try_module_get(owner))
		return nullptr;
	kobj = kobject_get_unless_zero(&p->kobj);
	if (!kobj)
		module_put(owner);
	return kobj;
}

void cdev_purge(struct cdev *cdev)
{
	spin_lock(&cdev_lock);
	while (!list_empty(&cdev->list)) {
		struct inode *inode;

		inode = container_of(cdev->list.next, struct inode, i_devices);
		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
	spin_unlock(&cdev_lock);
}

void cdev_default_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;

	cdev_purge(p);
	kobject_put(parent);
}

void cdev_dynamic_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;

	cdev_purge(p);
	kfree(p);
	kobject_put(parent);
}

const struct kobj_type ktype_cdev_default = {
	.release = cdev_default_release,
};

const struct kobj_type ktype_cdev_dynamic = {
	.release = cdev_dynamic_release,
};

void cdev_unmap(dev_t dev, unsigned int count) { kobj_unmap(cdev_map, dev, count); }

} // namespace

extern "C" void chrdev_show(struct seq_file *f, long offset)
{
	struct char_device_struct *cd;

	mutex_lock(&chrdevs_lock);
	for (cd = chrdevs[major_to_index(static_cast<unsigned int>(offset))]; cd; cd = cd->next) {
		if (cd->major == static_cast<unsigned int>(offset))
			seq_printf(f, "%3d %s\n", cd->major, cd->name);
	}
	mutex_unlock(&chrdevs_lock);
}

/* The first number of the major after n's. Numbers are counted in 64 bits
 * so that a range running past the last device number is split (and
 * refused at its first major above the maximum) instead of wrapping. */
static inline u64 next_major_start(u64 n) { return ((n >> MINORBITS) + 1) << MINORBITS; }

extern "C" int register_chrdev_region(dev_t from, unsigned int count, const char *name)
{
	struct char_device_struct *cd = nullptr;
	u64 to = static_cast<u64>(from) + count;
	u64 n, next;

	for (n = from; n < to; n = next) {
		next = next_major_start(n);
		if (next > to)
			next = to;
		cd = __register_chrdev_region(static_cast<unsigned int>(n >> MINORBITS), MINOR(static_cast<dev_t>(n)),
					      static_cast<int>(next - n), name);
		if (IS_ERR(cd))
			goto fail;
	}
	return 0;
fail:
	to = n;
	for (n = from; n < to; n = next) {
		next = next_major_start(n);
		kfree(__unregister_chrdev_region(MAJOR(static_cast<dev_t>(n)), MINOR(static_cast<dev_t>(n)),
						 static_cast<int>(next - n)));
	}
	return static_cast<int>(PTR_ERR(cd));
}

extern "C" int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name)
{
	struct char_device_struct *cd;

	cd = __register_chrdev_region(0, baseminor, static_cast<int>(count), name);
	if (IS_ERR(cd))
		return static_cast<int>(PTR_ERR(cd));
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}

extern "C" int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
				 const struct file_operations *fops)
{
	struct char_device_struct *cd;
	struct cdev *cdev;
	int err = -ENOMEM;

	cd = __register_chrdev_region(major, baseminor, static_cast<int>(count), name);
	if (IS_ERR(cd))
		return static_cast<int>(PTR_ERR(cd));

	cdev = cdev_alloc();
	if (!cdev)
		goto out2;

	cdev->owner = fops->owner;
	cdev->ops = fops;
	/* The name only labels the object; a device without one still works. */
	(void)kobject_set_name(&cdev->kobj, "%s", name);

	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;

	cd->cdev = cdev;

	return major ? 0 : static_cast<int>(cd->major);
out:
	kobject_put(&cdev->kobj);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, static_cast<int>(count)));
	return err;
}

extern "C" void unregister_chrdev_region(dev_t from, unsigned int count)
{
	u64 to = static_cast<u64>(from) + count;
	u64 n, next;

	for (n = from; n < to && (n >> MINORBITS) < CHRDEV_MAJOR_MAX; n = next) {
		next = next_major_start(n);
		if (next > to)
			next = to;
		kfree(__unregister_chrdev_region(MAJOR(static_cast<dev_t>(n)), MINOR(static_cast<dev_t>(n)),
						 static_cast<int>(next - n)));
	}
}

extern "C" void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *)
{
	struct char_device_struct *cd;

	cd = __unregister_chrdev_region(major, baseminor, static_cast<int>(count));
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}

/* The open operation of every character-device inode: find the device of
 * its number and hand the file over to the driver. */
extern "C" int chrdev_open(struct inode *inode, struct file *filp)
{
	const struct file_operations *fops;
	struct cdev *p;
	struct cdev *new_dev = nullptr;
	int ret = 0;

	spin_lock(&cdev_lock);
	p = inode->i_cdev;
	if (!p) {
		struct kobject *kobj;
		int idx;

		spin_unlock(&cdev_lock);
		kobj = kobj_lookup(cdev_map, inode->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		new_dev = container_of(kobj, struct cdev, kobj);
		spin_lock(&cdev_lock);
		/* Check i_cdev again in case somebody beat us to it while we
		 * dropped the lock. */
		p = inode->i_cdev;
		if (!p) {
			inode->i_cdev = p = new_dev;
			list_add(&inode->i_devices, &p->list);
			new_dev = nullptr;
		} else if (!cdev_get(p)) {
			ret = -ENXIO;
		}
	} else if (!cdev_get(p)) {
		ret = -ENXIO;
	}
	spin_unlock(&cdev_lock);
	cdev_put(new_dev);
	if (ret)
		return ret;

	ret = -ENXIO;
	fops = fops_get(p->ops);
	if (!fops)
		goto out_cdev_put;

	replace_fops(filp, fops);
	if (filp->f_op->open) {
		ret = filp->f_op->open(inode, filp);
		if (ret)
			goto out_cdev_put;
	}

	return 0;

out_cdev_put:
	cdev_put(p);
	return ret;
}

extern "C" void cd_forget(struct inode *inode)
{
	spin_lock(&cdev_lock);
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	inode->i_mapping = &inode->i_data;
	spin_unlock(&cdev_lock);
}

extern "C" void cdev_put(struct cdev *p)
{
	if (p) {
		struct module *owner = p->owner;

		kobject_put(&p->kobj);
		module_put(owner);
	}
}

extern "C" int cdev_add(struct cdev *p, dev_t dev, unsigned int count)
{
	int error;

	p->dev = dev;
	p->count = count;

	if (WARN_ON(dev == 0 /* WHITEOUT_DEV */)) {
		error = -EBUSY;
		goto err;
	}

	error = kobj_map(cdev_map, dev, count, nullptr, exact_match, exact_lock, p);
	if (error)
		goto err;

	kobject_get(p->kobj.parent);
	return 0;

err:
	kfree(p->kobj.name);
	p->kobj.name = nullptr;
	return error;
}

extern "C" void cdev_set_parent(struct cdev *p, struct kobject *kobj)
{
	WARN_ON(!kobj->state_initialized);
	p->kobj.parent = kobj;
}

extern "C" void cdev_del(struct cdev *p)
{
	cdev_unmap(p->dev, p->count);
	kobject_put(&p->kobj);
}

/*
 * Adds a driver-model device and its character device together: the
 * device's number (if it has one) is served from before the device is
 * announced, and the device object lives as long as the character device.
 */
extern "C" int cdev_device_add(struct cdev *cdev, struct device *dev)
{
	int rc;

	if (dev->devt) {
		cdev_set_parent(cdev, &dev->kobj);
		rc = cdev_add(cdev, dev->devt, 1);
		if (rc)
			return rc;
	}
	rc = device_add(dev);
	if (rc && dev->devt)
		cdev_del(cdev);
	return rc;
}

/* The reverse: open files keep the character device until they close. */
extern "C" void cdev_device_del(struct cdev *cdev, struct device *dev)
{
	device_del(dev);
	if (dev->devt)
		cdev_del(cdev);
}

extern "C" struct cdev *cdev_alloc(void)
{
	struct cdev *p = static_cast<struct cdev *>(kzalloc(sizeof(struct cdev), GFP_KERNEL));

	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &ktype_cdev_dynamic);
	}
	return p;
}

extern "C" void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof *cdev);
	INIT_LIST_HEAD(&cdev->list);
	kobject_init(&cdev->kobj, &ktype_cdev_default);
	cdev->ops = fops;
}

/* Character-device inodes start with these; their open finds the driver. */
extern "C" const struct file_operations def_chr_fops = {
	.llseek = noop_llseek,
	.open = chrdev_open,
};

extern "C" void __init chrdev_init(void)
{
	cdev_map = kobj_map_init(base_probe, &chrdevs_lock);
}
