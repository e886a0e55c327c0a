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
__weak int security_inode_getattr(const struct path *) { return 0; }
__weak int security_inode_need_killpriv(struct dentry *) { return 0; }
__weak int security_inode_killpriv(struct mnt_idmap *, struct dentry *) { return 0; }
__weak int security_inode_setattr(struct mnt_idmap *, struct dentry *, struct iattr *) { return 0; }

__weak int security_path_truncate(const struct path *) { return 0; }
__weak int security_file_truncate(struct file *) { return 0; }
__weak int security_path_chmod(const struct path *, umode_t) { return 0; }
__weak int security_path_chown(const struct path *, kuid_t, kgid_t) { return 0; }
__weak int security_path_chroot(const struct path *) { return 0; }

/* CALL SITE: write access through an open file, of the mounts share. */
__weak int mnt_want_write_file(struct file *file) { return mnt_want_write(file->f_path.mnt); }
__weak void mnt_drop_write_file(struct file *file) { mnt_drop_write(file->f_path.mnt); }

/* CALL SITE: asynchronous I/O signals of fcntl, once they exist: nothing
 * subscribes, so nothing is signalled. */
__weak int fasync_helper(int, struct file *, int, struct fasync_struct **) { return 0; }
__weak void kill_fasync(struct fasync_struct **, int, int) {}

/* CALL SITE: the privilege-removal rule of the inode attribute helpers,
 * of the names share. */
__weak int dentry_needs_remove_privs(struct mnt_idmap *idmap, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	int kill, ret;

	if (inode->i_flags & IFLAG_NOSEC)
		return 0;
	kill = setattr_should_drop_suidgid(idmap, inode);
	ret = security_inode_need_killpriv(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		kill |= IA_KILL_PRIV;
	return kill;
}

/* CALL SITE: the library's default setattr, of the mounts share: the size
 * is set without emptying cached pages (truncate_setsize), which no fixture
 * file has. */
__weak int simple_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(idmap, dentry, iattr);

	if (error)
		return error;
	if (iattr->ia_valid & IA_SIZE)
		i_size_write(inode, iattr->ia_size);
	setattr_copy(idmap, inode, iattr);
	__mark_inode_dirty(inode, I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES);
	return 0;
}

/* CALL SITE: the dissolving of a detached tree on the last put of a file
 * that held it, of the mounts share. */
__weak void dissolve_on_fput(struct vfsmount *) {}

} // extern "C"
