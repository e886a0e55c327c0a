/*
 * Weak stand-ins for what the open-file code calls before it exists: the
 * dentry and inode caches and the mount code of the other VFS shares, and
 * the security framework. Their definitions replace these.
 */
#include <vorix/cdev.h>
#include <vorix/dcache.h>
#include <vorix/sprintf.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/path.h>
#include <vorix/namei.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>

#include "files_internal.h"

extern "C" {

/* CALL SITE: the security framework's file hooks, which allow everything
 * until it exists. */
__weak int security_file_alloc(struct file *) { return 0; }
__weak void security_file_free(struct file *) {}
__weak int security_backing_file_alloc(struct file *, const struct file *) { return 0; }
__weak void security_backing_file_free(struct file *) {}
__weak int security_file_open(struct file *) { return 0; }
__weak int security_file_permission(struct file *, int) { return 0; }
__weak int security_file_receive(struct file *) { return 0; }

/* CALL SITE: the access-time update of the inode attribute helpers, of
 * the names share. */
__weak void touch_atime(const struct path *) {}
/* CALL SITE: the mount code's reference and write-access calls, of the mounts share. */
__weak int __mnt_want_write(struct vfsmount *) { return 0; }
__weak void __mnt_drop_write(struct vfsmount *) {}
__weak void dissolve_on_fput(struct vfsmount *) {}
/* CALL SITE: the path-string builders, of the mounts share. */
__weak char *d_path(const struct path *, char *, int) { return static_cast<char *>(ERR_PTR(-ENAMETOOLONG)); }
__weak char *__d_path(const struct path *, const struct path *, char *, int)
{
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}
__weak char *dentry_path(const struct dentry *, char *, int) { return static_cast<char *>(ERR_PTR(-ENAMETOOLONG)); }

/* CALL SITE: opening by path and creation, of the names share: until the
 * walk exists no name is found. */
__weak struct file *do_filp_open(int, struct filename *, const struct open_flags *)
{
	return static_cast<struct file *>(ERR_PTR(-ENOENT));
}
__weak struct file *do_file_open_root(const struct path *, const char *, const struct open_flags *)
{
	return static_cast<struct file *>(ERR_PTR(-ENOENT));
}
__weak int vfs_create(struct mnt_idmap *, struct inode *, struct dentry *, umode_t, bool) { return -EOPNOTSUPP; }

/* CALL SITE: the device model's kobject calls, of the kobject share (I7). */
__weak void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	kobj->name = nullptr;
	kobj->parent = nullptr;
	kobj->ktype = ktype;
	kref_init(&kobj->kref);
	kobj->state_initialized = true;
}
__weak struct kobject *kobject_get(struct kobject *kobj)
{
	if (kobj)
		kref_get(&kobj->kref);
	return kobj;
}
__weak struct kobject *kobject_get_unless_zero(struct kobject *kobj)
{
	if (kobj && !kref_get_unless_zero(&kobj->kref))
		kobj = nullptr;
	return kobj;
}
static void kobject_release_standin(struct kref *kref)
{
	struct kobject *kobj = container_of(kref, struct kobject, kref);
	const char *name = kobj->name;

	kobj->name = nullptr;
	if (kobj->ktype && kobj->ktype->release)
		kobj->ktype->release(kobj);
	kfree(name);
}
__weak void kobject_put(struct kobject *kobj)
{
	if (kobj)
		kref_put(&kobj->kref, kobject_release_standin);
}
__weak int kobject_set_name(struct kobject *kobj, const char *fmt, ...)
{
	va_list args;
	char *name;

	va_start(args, fmt);
	name = kvasprintf(GFP_KERNEL, fmt, args);
	va_end(args);
	if (!name)
		return -ENOMEM;
	kfree(kobj->name);
	kobj->name = name;
	return 0;
}

} // extern "C"
