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
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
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

/* ---- path names ---- */

static inline bool name_is_inline(const struct filename *result)
{
	return result->name == result->iname;
}

static void free_filename(struct filename *result)
{
	if (name_is_inline(result)) {
		kmem_cache_free(names_cachep, result);
	} else {
		kmem_cache_free(names_cachep, const_cast<char *>(result->name));
		kfree(result);
	}
}

struct filename *getname_flags(const char __user *filename, int flags, int *empty)
{
	struct filename *result = static_cast<struct filename *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));

	if (unlikely(!result))
		return static_cast<struct filename *>(ERR_PTR(-ENOMEM));

	/* Most names fit beside the header; only a longer one costs a second
	 * header and a copy of its own. */
	char *kname = result->iname;
	result->name = kname;
	long len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		kmem_cache_free(names_cachep, result);
		return static_cast<struct filename *>(ERR_PTR(len));
	}
	if (unlikely(len == static_cast<long>(EMBEDDED_NAME_MAX))) {
		const size_t size = __builtin_offsetof(struct filename, iname) + 1;
		kname = reinterpret_cast<char *>(result);
		result = static_cast<struct filename *>(kzalloc(size, GFP_KERNEL));
		if (unlikely(!result)) {
			kmem_cache_free(names_cachep, kname);
			return static_cast<struct filename *>(ERR_PTR(-ENOMEM));
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0 || len == PATH_MAX)) {
			free_filename(result);
			return static_cast<struct filename *>(ERR_PTR(len < 0 ? len : -ENAMETOOLONG));
		}
	}
	atomic_set(&result->refcnt, 1);
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LOOKUP_EMPTY)) {
			putname(result);
			return static_cast<struct filename *>(ERR_PTR(-ENOENT));
		}
	}
	result->uptr = filename;
	result->aname = nullptr;
	return result;
}

struct filename *getname(const char __user *filename)
{
	return getname_flags(filename, 0, nullptr);
}

/* CALL SITE: AT_FLAG_EMPTY_PATH of the open-file share's fcntl.h; use it
 * once that header is in. */
static constexpr int at_flag_empty_path = 0x1000;

struct filename *getname_uflags(const char __user *filename, int uflags)
{
	const int flags = (uflags & at_flag_empty_path) ? LOOKUP_EMPTY : 0;

	return getname_flags(filename, flags, nullptr);
}

struct filename *getname_kernel(const char *filename)
{
	const size_t len = strlen(filename) + 1;
	struct filename *result = static_cast<struct filename *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));

	if (unlikely(!result))
		return static_cast<struct filename *>(ERR_PTR(-ENOMEM));
	if (len <= EMBEDDED_NAME_MAX) {
		result->name = result->iname;
	} else if (len <= PATH_MAX) {
		const size_t size = __builtin_offsetof(struct filename, iname) + 1;
		struct filename *tmp = static_cast<struct filename *>(kmalloc(size, GFP_KERNEL));
		if (unlikely(!tmp)) {
			kmem_cache_free(names_cachep, result);
			return static_cast<struct filename *>(ERR_PTR(-ENOMEM));
		}
		tmp->name = reinterpret_cast<char *>(result);
		result = tmp;
	} else {
		kmem_cache_free(names_cachep, result);
		return static_cast<struct filename *>(ERR_PTR(-ENAMETOOLONG));
	}
	memcpy(const_cast<char *>(result->name), filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	atomic_set(&result->refcnt, 1);
	return result;
}

void putname(struct filename *name)
{
	if (IS_ERR_OR_NULL(name))
		return;
	if (WARN_ON_ONCE(!atomic_read(&name->refcnt)))
		return;
	if (!atomic_dec_and_test(&name->refcnt))
		return;
	free_filename(name);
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
