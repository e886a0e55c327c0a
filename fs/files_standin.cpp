/*
 * Weak stand-ins for what the open-file code calls before it exists: the
 * dentry and inode caches and the mount code of the other VFS shares, and
 * the security framework. Their definitions replace these.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/path.h>
#include <vorix/namei.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>

#include "files_internal.h"
#include "notify/fsnotify.h"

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
__weak int security_file_ioctl(struct file *, unsigned int, unsigned long) { return 0; }
__weak int security_file_fcntl(struct file *, unsigned int, unsigned long) { return 0; }
__weak int security_inode_getattr(const struct path *) { return 0; }
__weak int security_inode_need_killpriv(struct dentry *) { return 0; }
__weak int security_inode_killpriv(struct mnt_idmap *, struct dentry *) { return 0; }
__weak int security_inode_setattr(struct mnt_idmap *, struct dentry *, struct iattr *) { return 0; }

__weak int security_path_truncate(const struct path *) { return 0; }
__weak int security_file_truncate(struct file *) { return 0; }
__weak int security_path_chmod(const struct path *, umode_t) { return 0; }
__weak int security_path_chown(const struct path *, kuid_t, kgid_t) { return 0; }
__weak int security_path_chroot(const struct path *) { return 0; }

/* CALL SITE: asynchronous I/O signals of fcntl, once they exist: nothing
 * subscribes, so nothing is signalled. */
__weak int fasync_helper(int, struct file *, int, struct fasync_struct **) { return 0; }
__weak void kill_fasync(struct fasync_struct **, int, int) {}

/* CALL SITE: the dissolving of a detached tree on the last put of a file
 * that held it, of the mounts share. */
__weak void dissolve_on_fput(struct vfsmount *) {}

} // extern "C"
