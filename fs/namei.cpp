/*
 * Path names: the held position (path) and its references; permission
 * checks of the mode bits, capabilities and the sticky rule.
 */
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/path.h>
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/namei.h>
#include <vorix/spinlock.h>
#include "internal.h"

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

/* ---- permissions ---- */

/* The ACL verdict, or -EAGAIN when the inode has none. */
static int check_acl(struct mnt_idmap *, struct inode *, int)
{
	/* CALL SITE: get_cached_acl_rcu / get_inode_acl and posix_acl_permission
	 * once POSIX ACLs exist; until then no inode carries one. */
	return -EAGAIN;
}

static int acl_permission_check(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;
	vfsuid_t vfsuid = i_uid_into_vfsuid(idmap, inode);

	if (likely(vfsuid_eq_kuid(vfsuid, current_fsuid()))) {
		mask &= 7;
		mode >>= 6;
		return (mask & ~mode) ? -EACCES : 0;
	}
	if (IS_POSIXACL(inode) && (mode & S_IRWXG)) {
		int error = check_acl(idmap, inode, mask);
		if (error != -EAGAIN)
			return error;
	}
	mask &= 7;
	/* The group bits count only for a member, and only where they differ
	 * from the other bits. */
	if (mask & (mode ^ (mode >> 3))) {
		vfsgid_t vfsgid = i_gid_into_vfsgid(idmap, inode);
		if (vfsgid_in_group_p(vfsgid))
			mode >>= 3;
	}
	return (mask & ~mode) ? -EACCES : 0;
}

int generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	int ret = acl_permission_check(idmap, inode, mask);

	if (ret != -EACCES)
		return ret;
	if (S_ISDIR(inode->i_mode)) {
		if (!(mask & MAY_WRITE) && capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_READ_SEARCH))
			return 0;
		if (capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_OVERRIDE))
			return 0;
		return -EACCES;
	}
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	if (mask == MAY_READ && capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_READ_SEARCH))
		return 0;
	if ((!(mask & MAY_EXEC) || (inode->i_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) &&
	    capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_OVERRIDE))
		return 0;
	return -EACCES;
}

static inline int do_inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
	NO_THREAD_SAFETY_ANALYSIS
{
	if (unlikely(!(inode->i_opflags & OPFLAG_GENERIC_PERM))) {
		if (likely(inode->i_op->permission))
			return inode->i_op->permission(idmap, inode, mask);
		spin_lock(&inode->i_lock);
		inode->i_opflags |= OPFLAG_GENERIC_PERM;
		spin_unlock(&inode->i_lock);
	}
	return generic_permission(idmap, inode, mask);
}

int inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	int retval;

	if (unlikely(mask & MAY_WRITE)) {
		umode_t mode = inode->i_mode;

		if ((inode->i_sb->s_flags & SB_RDONLY) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
		if (unlikely(IS_IMMUTABLE(inode)))
			return -EPERM;
		/* A later change of times would store an unmapped owner. */
		if (!vfsuid_has_fsmapping(idmap, i_user_ns(inode), i_uid_into_vfsuid(idmap, inode)) ||
		    !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)) ||
		    !gid_valid(from_vfsgid(idmap, i_user_ns(inode), i_gid_into_vfsgid(idmap, inode))))
			return -EACCES;
	}
	retval = do_inode_permission(idmap, inode, mask);
	if (unlikely(retval))
		return retval;
	/* CALL SITE: devcgroup_check_permission for device inodes once the
	 * device control group exists. */
	return security_inode_permission(inode, mask);
}

bool __check_sticky(struct mnt_idmap *idmap, struct inode *dir, struct inode *inode)
{
	kuid_t fsuid = current_fsuid();

	if (vfsuid_eq_kuid(i_uid_into_vfsuid(idmap, inode), fsuid))
		return false;
	if (vfsuid_eq_kuid(i_uid_into_vfsuid(idmap, dir), fsuid))
		return false;
	return !capable_wrt_inode_uidgid(idmap, inode, CAP_FOWNER);
}

static inline bool check_sticky(struct mnt_idmap *idmap, struct inode *dir, struct inode *inode)
{
	if (!(dir->i_mode & S_ISVTX))
		return false;
	return __check_sticky(idmap, dir, inode);
}

static bool fsuidgid_has_mapping(struct super_block *sb, struct mnt_idmap *idmap)
{
	struct user_namespace *fs_userns = sb->s_user_ns;
	kuid_t kuid = from_vfsuid(idmap, fs_userns, VFSUIDT_INIT(current_fsuid()));
	kgid_t kgid = from_vfsgid(idmap, fs_userns, VFSGIDT_INIT(current_fsgid()));

	if (!uid_valid(kuid) || !gid_valid(kgid))
		return false;
	return kuid_has_mapping(fs_userns, kuid) && kgid_has_mapping(fs_userns, kgid);
}

int may_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	if (IS_DEADDIR(dir))
		return -ENOENT;
	if (!fsuidgid_has_mapping(dir->i_sb, idmap))
		return -EOVERFLOW;
	return inode_permission(idmap, dir, MAY_WRITE | MAY_EXEC);
}

int may_delete(struct mnt_idmap *idmap, struct inode *dir, struct dentry *victim, bool isdir)
{
	struct inode *inode = d_backing_inode(victim);
	int error;

	if (d_is_negative(victim))
		return -ENOENT;
	BUG_ON(!inode);
	BUG_ON(victim->d_parent->d_inode != dir);

	if (!vfsuid_valid(i_uid_into_vfsuid(idmap, inode)) || !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)))
		return -EOVERFLOW;
	error = inode_permission(idmap, dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (IS_APPEND(dir))
		return -EPERM;
	if (check_sticky(idmap, dir, inode) || IS_APPEND(inode) || IS_IMMUTABLE(inode) || IS_SWAPFILE(inode))
		return -EPERM;
	if (isdir) {
		if (!d_is_dir(victim))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (d_is_dir(victim)) {
		return -EISDIR;
	}
	if (IS_DEADDIR(dir))
		return -ENOENT;
	if (victim->d_flags & DENTRY_NFS_RENAMED)
		return -EBUSY;
	return 0;
}
