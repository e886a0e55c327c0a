/*
 * Attribute queries: the kernel's kstat record filled by a file system or
 * by the generic filler, its three user layouts, the name and descriptor
 * forms of stat and statx, readlink, and the byte count behind i_blocks.
 */
#include <vorix/bug.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/printk.h>
#include <vorix/stat.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/fcntl.h>

#include "files_internal.h"
#include "mount.h"

extern "C" {

void generic_fillattr(struct mnt_idmap *idmap, u32 request_mask, struct inode *inode, struct kstat *stat)
{
	vfsuid_t vfsuid = i_uid_into_vfsuid(idmap, inode);
	vfsgid_t vfsgid = i_gid_into_vfsgid(idmap, inode);
	unsigned int seq;

	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = vfsuid_into_kuid(vfsuid);
	stat->gid = vfsgid_into_kgid(vfsgid);
	stat->rdev = inode->i_rdev;
	/* A 64-bit size is two words here: read it whole. */
	do {
		seq = read_seqcount_begin(&inode->i_size_seqcount);
		stat->size = inode->i_size;
	} while (read_seqcount_retry(&inode->i_size_seqcount, seq));
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode_get_ctime(inode);
	stat->blksize = 1u << inode->i_blkbits;
	stat->blocks = inode->i_blocks;

	if ((request_mask & STX_CHANGE_COOKIE) && (inode->i_sb->s_flags & SB_I_VERSION)) {
		stat->result_mask |= STX_CHANGE_COOKIE;
		stat->change_cookie = inode_query_iversion(inode);
	}
}

void generic_fill_statx_attr(struct inode *inode, struct kstat *stat)
{
	if (inode->i_flags & IFLAG_IMMUTABLE)
		stat->attributes |= STX_ATTR_IMMUTABLE;
	if (inode->i_flags & IFLAG_APPEND)
		stat->attributes |= STX_ATTR_APPEND;
	stat->attributes_mask |= STX_ATTR_IMMUTABLE | STX_ATTR_APPEND;
}

int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	struct mnt_idmap *idmap;
	struct inode *inode = d_backing_inode(path->dentry);

	memset(stat, 0, sizeof(*stat));
	stat->result_mask |= STX_BASIC_STATS;
	query_flags &= AT_FLAG_STATX_SYNC_TYPE;

	/* A time the instance never keeps is not reported. */
	if (path->mnt->mnt_sb->s_flags & SB_NOATIME)
		stat->result_mask &= ~STX_ATIME;

	if (inode->i_flags & IFLAG_AUTOMOUNT)
		stat->attributes |= STX_ATTR_AUTOMOUNT;
	stat->attributes_mask |= STX_ATTR_AUTOMOUNT | STX_ATTR_DAX;

	idmap = mnt_idmap(path->mnt);
	if (inode->i_op->getattr)
		return inode->i_op->getattr(idmap, path, stat, request_mask, query_flags | AT_FLAG_GETATTR_NOSEC);

	generic_fillattr(idmap, request_mask, inode, stat);
	return 0;
}

int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	int retval;

	if (WARN_ON_ONCE(query_flags & AT_FLAG_GETATTR_NOSEC))
		return -EPERM;
	retval = security_inode_getattr(path);
	if (retval)
		return retval;
	return vfs_getattr_nosec(path, stat, request_mask, query_flags);
}

int vfs_fstat(int fd, struct kstat *stat)
{
	struct fd f = fdget_raw(static_cast<unsigned int>(fd));
	int error;

	if (!f.file)
		return -EBADF;
	error = vfs_getattr(&f.file->f_path, stat, STX_BASIC_STATS, 0);
	fdput(f);
	return error;
}

int getname_statx_lookup_flags(int flags)
{
	int lookup_flags = 0;

	if (!(flags & AT_FLAG_NO_FOLLOW))
		lookup_flags |= LOOKUP_FOLLOW;
	if (!(flags & AT_FLAG_NO_AUTOMOUNT))
		lookup_flags |= LOOKUP_AUTOMOUNT;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= LOOKUP_EMPTY;
	return lookup_flags;
}

int vfs_statx(int dfd, struct filename *filename, int flags, struct kstat *stat, u32 request_mask)
{
	struct path path;
	unsigned int lookup_flags = static_cast<unsigned int>(getname_statx_lookup_flags(flags));
	int error;

	if (flags & ~(AT_FLAG_NO_FOLLOW | AT_FLAG_NO_AUTOMOUNT | AT_FLAG_EMPTY_PATH | AT_FLAG_STATX_SYNC_TYPE))
		return -EINVAL;

retry:
	error = filename_lookup(dfd, filename, lookup_flags, &path, nullptr);
	if (error)
		return error;

	error = vfs_getattr(&path, stat, request_mask, static_cast<unsigned int>(flags));

	stat->mnt_id = static_cast<u64>(real_mount(path.mnt)->mnt_id);
	stat->result_mask |= STX_MNT_ID;
	if (path.mnt->mnt_root == path.dentry)
		stat->attributes |= STX_ATTR_MOUNT_ROOT;
	stat->attributes_mask |= STX_ATTR_MOUNT_ROOT;

	/* CALL SITE: bdev_statx_dioalign(inode, stat) for a block device asked
	 * for STX_DIOALIGN, once block devices exist. */

	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flags)
{
	struct filename *name;
	int ret;
	int statx_flags = flags | AT_FLAG_NO_AUTOMOUNT;

	/* An empty name on a descriptor is the descriptor itself: skip the
	 * name copy and the walk. */
	if (dfd >= 0 && flags == AT_FLAG_EMPTY_PATH) {
		char c;

		if (copy_from_user(&c, filename, 1))
			return -EFAULT;
		if (!c)
			return vfs_fstat(dfd, stat);
	}

	name = getname_flags(filename, getname_statx_lookup_flags(statx_flags), nullptr);
	if (IS_ERR(name))
		return static_cast<int>(PTR_ERR(name));
	ret = vfs_statx(dfd, name, statx_flags, stat, STX_BASIC_STATS);
	putname(name);
	return ret;
}

int cp_new_stat(const struct kstat *stat, struct stat __user *statbuf)
{
	struct stat tmp;

	if (stat->ino != static_cast<u32>(stat->ino))
		return -EOVERFLOW;
	if (stat->size > MAX_NON_LFS)
		return -EOVERFLOW;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.st_ino = static_cast<u32>(stat->ino);
	tmp.st_mode = stat->mode;
	tmp.st_nlink = stat->nlink;
	tmp.st_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.st_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = static_cast<s32>(stat->size);
	tmp.st_atime = static_cast<s32>(stat->atime.tv_sec);
	tmp.st_atime_nsec = static_cast<u32>(stat->atime.tv_nsec);
	tmp.st_mtime = static_cast<s32>(stat->mtime.tv_sec);
	tmp.st_mtime_nsec = static_cast<u32>(stat->mtime.tv_nsec);
	tmp.st_ctime = static_cast<s32>(stat->ctime.tv_sec);
	tmp.st_ctime_nsec = static_cast<u32>(stat->ctime.tv_nsec);
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = static_cast<u32>(stat->blocks);
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int cp_new_stat64(const struct kstat *stat, struct stat64 __user *statbuf)
{
	struct stat64 tmp;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.st_ino = stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = stat->nlink;
	tmp.st_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.st_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = stat->size;
	tmp.st_atime = static_cast<s32>(stat->atime.tv_sec);
	tmp.st_atime_nsec = static_cast<u32>(stat->atime.tv_nsec);
	tmp.st_mtime = static_cast<s32>(stat->mtime.tv_sec);
	tmp.st_mtime_nsec = static_cast<u32>(stat->mtime.tv_nsec);
	tmp.st_ctime = static_cast<s32>(stat->ctime.tv_sec);
	tmp.st_ctime_nsec = static_cast<u32>(stat->ctime.tv_nsec);
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = stat->blocks;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

static void to_statx_timestamp(struct statx_timestamp *to, const struct timespec64 &from)
{
	to->tv_sec = from.tv_sec;
	to->tv_nsec = static_cast<u32>(from.tv_nsec);
}

int cp_statx(const struct kstat *stat, struct statx __user *buffer)
{
	struct statx tmp;

	memset(&tmp, 0, sizeof(tmp));
	/* The change cookie and its monotonic flag stay inside the kernel. */
	tmp.stx_mask = stat->result_mask & ~STX_CHANGE_COOKIE;
	tmp.stx_blksize = stat->blksize;
	tmp.stx_attributes = stat->attributes & ~STX_ATTR_CHANGE_MONOTONIC;
	tmp.stx_nlink = stat->nlink;
	tmp.stx_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.stx_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.stx_mode = stat->mode;
	tmp.stx_ino = stat->ino;
	tmp.stx_size = static_cast<u64>(stat->size);
	tmp.stx_blocks = stat->blocks;
	tmp.stx_attributes_mask = stat->attributes_mask;
	to_statx_timestamp(&tmp.stx_atime, stat->atime);
	to_statx_timestamp(&tmp.stx_btime, stat->btime);
	to_statx_timestamp(&tmp.stx_ctime, stat->ctime);
	to_statx_timestamp(&tmp.stx_mtime, stat->mtime);
	tmp.stx_rdev_major = MAJOR(stat->rdev);
	tmp.stx_rdev_minor = MINOR(stat->rdev);
	tmp.stx_dev_major = MAJOR(stat->dev);
	tmp.stx_dev_minor = MINOR(stat->dev);
	tmp.stx_mnt_id = stat->mnt_id;
	tmp.stx_dio_mem_align = stat->dio_mem_align;
	tmp.stx_dio_offset_align = stat->dio_offset_align;
	return copy_to_user(buffer, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int do_statx(int dfd, struct filename *filename, unsigned int flags, unsigned int mask,
	     struct statx __user *buffer)
{
	struct kstat stat;
	int error;

	if (mask & STX_RESERVED)
		return -EINVAL;
	if ((flags & AT_FLAG_STATX_SYNC_TYPE) == AT_FLAG_STATX_SYNC_TYPE)
		return -EINVAL;

	/* The cookie is for the kernel's own users (network file servers). */
	mask &= ~STX_CHANGE_COOKIE;

	error = vfs_statx(dfd, filename, static_cast<int>(flags), &stat, mask);
	if (error)
		return error;
	return cp_statx(&stat, buffer);
}

long ksys_newstat(const char __user *filename, struct stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstatat(AT_FDCWD, filename, &stat, 0);

	if (error)
		return error;
	return cp_new_stat(&stat, statbuf);
}

long ksys_newlstat(const char __user *filename, struct stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstatat(AT_FDCWD, filename, &stat, AT_FLAG_NO_FOLLOW);

	if (error)
		return error;
	return cp_new_stat(&stat, statbuf);
}

long ksys_newfstat(unsigned int fd, struct stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstat(static_cast<int>(fd), &stat);

	if (error)
		return error;
	return cp_new_stat(&stat, statbuf);
}

long ksys_stat64(const char __user *filename, struct stat64 __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstatat(AT_FDCWD, filename, &stat, 0);

	if (error)
		return error;
	return cp_new_stat64(&stat, statbuf);
}

long ksys_lstat64(const char __user *filename, struct stat64 __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstatat(AT_FDCWD, filename, &stat, AT_FLAG_NO_FOLLOW);

	if (error)
		return error;
	return cp_new_stat64(&stat, statbuf);
}

long ksys_fstat64(unsigned long fd, struct stat64 __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstat(static_cast<int>(fd), &stat);

	if (error)
		return error;
	return cp_new_stat64(&stat, statbuf);
}

long ksys_fstatat64(int dfd, const char __user *filename, struct stat64 __user *statbuf, int flag)
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flag);

	if (error)
		return error;
	return cp_new_stat64(&stat, statbuf);
}

long ksys_statx(int dfd, const char __user *filename, unsigned flags, unsigned int mask,
		struct statx __user *buffer)
{
	struct filename *name = getname_flags(filename, getname_statx_lookup_flags(static_cast<int>(flags)), nullptr);
	int ret;

	if (IS_ERR(name))
		return PTR_ERR(name);
	ret = do_statx(dfd, name, flags, mask, buffer);
	putname(name);
	return ret;
}

int do_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	struct path path;
	int error;
	int empty = 0;
	unsigned int lookup_flags = LOOKUP_EMPTY;

	if (bufsiz <= 0)
		return -EINVAL;

retry:
	error = user_path_at_empty(dfd, pathname, lookup_flags, &path, &empty);
	if (error)
		return error;

	{
		struct inode *inode = d_backing_inode(path.dentry);

		error = empty ? -ENOENT : -EINVAL;
		/* A file system may answer readlink for what is not a link. */
		if (d_is_symlink(path.dentry) || inode->i_op->readlink) {
			error = security_inode_readlink(path.dentry);
			if (!error) {
				touch_atime(&path);
				error = vfs_readlink(path.dentry, buf, bufsiz);
			}
		}
	}
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

long ksys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	return do_readlinkat(dfd, pathname, buf, bufsiz);
}

long ksys_readlink(const char __user *path, char __user *buf, int bufsiz)
{
	return do_readlinkat(AT_FDCWD, path, buf, bufsiz);
}

void __inode_add_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks += static_cast<blkcnt_t>(bytes >> 9);
	bytes &= 511;
	inode->i_bytes = static_cast<unsigned short>(inode->i_bytes + bytes);
	if (inode->i_bytes >= 512) {
		inode->i_blocks++;
		inode->i_bytes -= 512;
	}
}

void inode_add_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_add_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

void __inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks -= static_cast<blkcnt_t>(bytes >> 9);
	bytes &= 511;
	if (inode->i_bytes < bytes) {
		inode->i_blocks--;
		inode->i_bytes += 512;
	}
	inode->i_bytes = static_cast<unsigned short>(inode->i_bytes - bytes);
}

void inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_sub_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

loff_t inode_get_bytes(struct inode *inode)
{
	loff_t ret;

	spin_lock(&inode->i_lock);
	ret = static_cast<loff_t>((inode->i_blocks << 9) + inode->i_bytes);
	spin_unlock(&inode->i_lock);
	return ret;
}

void inode_set_bytes(struct inode *inode, loff_t bytes)
{
	/* Only for callers that own the inode outright (a file system filling a
	 * freshly read inode), so no lock. */
	inode->i_blocks = static_cast<blkcnt_t>(bytes >> 9);
	inode->i_bytes = static_cast<unsigned short>(bytes & 511);
}

} // extern "C"
