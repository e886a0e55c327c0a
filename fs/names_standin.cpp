/*
 * Stand-ins for what the name and inode caches call of the other VFS
 * shares and of subsystems that do not exist yet. Each is weak, so the
 * real routine replaces it at link time; each goes when the real one lands.
 */
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/cred.h>
#include <vorix/slab.h>
#include <uapi/vorix/fcntl.h>
#include <vorix/fs_struct.h>
#include <vorix/fsnotify.h>
#include <vorix/sched.h>
#include "internal.h"
#include "mount.h"

extern "C" {

/* CALL SITE: the mount share's mnt_init, mntget and mntput. */
__weak void mnt_init(void) {}
__weak struct vfsmount *mntget(struct vfsmount *mnt) { return mnt; }
__weak void mntput(struct vfsmount *) {}
/* CALL SITE: the security framework's inode hooks; with no module loaded
 * they allow everything. */
__weak void security_d_instantiate(struct dentry *, struct inode *) {}
__weak int security_inode_alloc(struct inode *) { return 0; }
__weak void security_inode_free(struct inode *) {}
__weak int security_inode_permission(struct inode *, int) { return 0; }
__weak int security_inode_follow_link(struct dentry *, struct inode *, bool) { return 0; }
__weak int security_inode_readlink(struct dentry *) { return 0; }
__weak int security_inode_create(struct inode *, struct dentry *, umode_t) { return 0; }
__weak int security_inode_mknod(struct inode *, struct dentry *, umode_t, dev_t) { return 0; }
__weak int security_inode_mkdir(struct inode *, struct dentry *, umode_t) { return 0; }
__weak int security_inode_symlink(struct inode *, struct dentry *, const char *) { return 0; }
__weak int security_inode_link(struct dentry *, struct inode *, struct dentry *) { return 0; }
__weak int security_inode_unlink(struct inode *, struct dentry *) { return 0; }
__weak int security_inode_rmdir(struct inode *, struct dentry *) { return 0; }
__weak int security_inode_rename(struct inode *, struct dentry *, struct inode *, struct dentry *, unsigned int)
{
	return 0;
}
__weak int security_path_mknod(const struct path *, struct dentry *, umode_t, unsigned int) { return 0; }
__weak int security_path_mkdir(const struct path *, struct dentry *, umode_t) { return 0; }
__weak int security_path_rmdir(const struct path *, struct dentry *) { return 0; }
__weak int security_path_unlink(const struct path *, struct dentry *) { return 0; }
__weak int security_path_symlink(const struct path *, struct dentry *, const char *) { return 0; }
__weak int security_path_link(struct dentry *, const struct path *, struct dentry *) { return 0; }
__weak int security_path_rename(const struct path *, struct dentry *, const struct path *, struct dentry *,
				unsigned int)
{
	return 0;
}
/* CALL SITE: the device control group; with no group every device is
 * allowed. */
__weak int devcgroup_check_permission(short, u32, u32, short) { return 0; }
/* CALL SITE: the file-lock code's leases; no inode has one yet. */
__weak int break_deleg(struct inode *, unsigned int) { return 0; }
/* CALL SITE: the file operations of block devices and FIFOs, installed
 * on special inodes. */
__weak const struct file_operations def_blk_fops = {};
__weak const struct file_operations pipefifo_fops = {};

/*
 * CALL SITE: the mount share's mount hash, references, write access and
 * per-task root and current directory. Until it lands there is one mount
 * per tree and nothing is stacked on another, the task's context starts
 * empty, and write access follows the mount's read-only flag.
 */
__weak constinit DEFINE_SEQLOCK(mount_lock);

__weak struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = SEQCNT_ZERO(init_fs.seq),
	.umask = 0022,
	.in_exec = 0,
	.root = {nullptr, nullptr},
	.pwd = {nullptr, nullptr},
};

__weak struct mount *__lookup_mnt(struct vfsmount *, struct dentry *) { return nullptr; }
__weak struct vfsmount *lookup_mnt(const struct path *) { return nullptr; }
__weak void __detach_mounts(struct dentry *) {}
/* Without namespaces every mount is the caller's. */
__weak bool __is_local_mountpoint(struct dentry *dentry) { return d_mountpoint(dentry); }

__weak int __legitimize_mnt(struct vfsmount *bastard, unsigned seq)
{
	if (read_seqretry(&mount_lock, seq))
		return 1;
	mntget(bastard);
	return 0;
}

__weak int finish_automount(struct vfsmount *m, const struct path *)
{
	if (IS_ERR(m))
		return PTR_ERR(m);
	if (!m)
		return 0;
	mntput(m);
	return -EOPNOTSUPP;
}

__weak bool path_is_under(const struct path *path1, const struct path *path2)
{
	return path1->mnt == path2->mnt && is_subdir(path1->dentry, path2->dentry);
}

__weak int __mnt_want_write(struct vfsmount *mnt) { return (mnt->mnt_flags & MNT_READ_ONLY) ? -EROFS : 0; }
__weak int mnt_want_write(struct vfsmount *mnt) { return __mnt_want_write(mnt); }
__weak void __mnt_drop_write(struct vfsmount *) {}
__weak void mnt_drop_write(struct vfsmount *) {}

__weak int current_umask(void) { return current->fs->umask; }
} /* extern "C" */

__weak void get_fs_root(struct fs_struct *fs, struct path *root)
{
	spin_lock(&fs->lock);
	*root = fs->root;
	path_get(root);
	spin_unlock(&fs->lock);
}

__weak void get_fs_pwd(struct fs_struct *fs, struct path *pwd)
{
	spin_lock(&fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
	spin_unlock(&fs->lock);
}

extern "C" {
/* CALL SITE: inode write-back's __mark_inode_dirty: until write-back
 * exists the bits are only kept in i_state (after the file system's
 * dirty_inode for a synchronous dirtying). */
__weak void __mark_inode_dirty(struct inode *inode, int flags) NO_THREAD_SAFETY_ANALYSIS
{
	if (!flags)
		return;
	if ((flags & I_DIRTY_SYNC) && inode->i_sb->s_op->dirty_inode) {
		inode->i_sb->s_op->dirty_inode(inode, flags & (I_DIRTY_INODE | I_DIRTY_TIME));
		flags &= ~I_DIRTY_TIME;
	}
	spin_lock(&inode->i_lock);
	inode->i_state |= static_cast<unsigned long>(flags);
	spin_unlock(&inode->i_lock);
}

/* CALL SITE: the change-version helpers of the library code. */
__weak bool inode_maybe_inc_iversion(struct inode *inode, bool force)
{
	s64 cur = atomic64_read(&inode->i_version), old;

	do {
		if (!force && !(cur & 1))
			return false;
		old = cur;
		cur = atomic64_cmpxchg(&inode->i_version, old, (old & ~1LL) + 2);
	} while (cur != old);
	return true;
}
}
