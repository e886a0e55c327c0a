/*
 * Weak stand-ins for what the open-file code calls before it exists: the
 * dentry and inode caches and the mount code of the other VFS shares, and
 * the security framework. Their definitions replace these.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/path.h>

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

/* CALL SITE: the dentry cache's reference calls, of the names share. */
__weak struct dentry *dget(struct dentry *dentry) { return dentry; }
__weak void dput(struct dentry *) {}
__weak void path_get(const struct path *) {}
__weak void path_put(const struct path *) {}
/* CALL SITE: the dentry cache's pseudo dentries and instantiation, of the names share. */
__weak struct dentry *d_alloc_pseudo(struct super_block *, const struct qstr *) { return nullptr; }
__weak void d_instantiate(struct dentry *entry, struct inode *inode) { entry->d_inode = inode; }
/* CALL SITE: the inode cache's extra reference, of the names share. */
__weak void ihold(struct inode *) {}

/* CALL SITE: the mount code's reference and write-access calls, of the mounts share. */
__weak struct vfsmount *mntget(struct vfsmount *mnt) { return mnt; }
__weak void mntput(struct vfsmount *) {}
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

} // extern "C"
