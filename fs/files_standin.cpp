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

/* CALL SITE: the dissolving of a detached tree on the last put of a file
 * that held it, of the mounts share. */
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

} // extern "C"
