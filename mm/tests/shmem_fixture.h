/*
 * tmpfs instances and files for the tmpfs suites: mounted privately,
 * written and read through the file calls with a pattern that tells every
 * byte's offset apart.
 */
#pragma once

#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/shmem_fs.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/task_work.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

namespace shmem_fixture {

/* The last reference to a mount or file dropped by a task is cleaned up as
 * task work: run it now, so a case leaves nothing behind. */
inline void unmount(struct vfsmount *mnt)
{
	kern_unmount(mnt);
	task_work_run();
}

inline struct vfsmount *mount_tmpfs(const char *options)
{
	char buf[128];

	if (options)
		strscpy(buf, options, sizeof(buf));
	return vfs_kern_mount(&shmem_fs_type, 0, "tmpfs", options ? buf : nullptr);
}

/* The hashed dentry of name under dir (negative when there is none), as a
 * path walk finds it; dir is locked by the caller. */
inline struct dentry *child(struct dentry *dir, const char *name)
{
	struct dentry *d = lookup_one_len(name, dir, static_cast<int>(strlen(name)));
	return IS_ERR(d) ? nullptr : d;
}

/* A new regular file in the mount's root, open for reading and writing. */
inline struct file *create_file(struct vfsmount *mnt, const char *name)
{
	struct dentry *root = mnt->mnt_root;
	struct inode *dir = d_inode(root);
	int err = -ENOMEM;

	inode_lock(dir);
	struct dentry *d = child(root, name);
	if (d)
		err = vfs_create(&nop_mnt_idmap, dir, d, S_IFREG | 0600, false);
	inode_unlock(dir);
	if (err) {
		if (d)
			dput(d);
		return static_cast<struct file *>(ERR_PTR(err));
	}
	struct path path = {mnt, d};
	struct file *f = dentry_open(&path, O_RDWR | O_LARGEFILE, current_cred());
	dput(d);
	return f;
}

/* Closes the file and unlinks its name, freeing the inode. */
inline void close_file(struct vfsmount *mnt, struct file *f, const char *)
{
	struct dentry *d = dget(f->f_path.dentry);
	struct inode *dir = d_inode(mnt->mnt_root);

	fput(f);
	task_work_run();
	inode_lock(dir);
	(void)vfs_unlink(&nop_mnt_idmap, dir, d, nullptr);
	inode_unlock(dir);
	dput(d);
}

inline u8 pattern_byte(loff_t offset, unsigned int tag)
{
	return static_cast<u8>(offset * 7 + (offset >> 12) * 13 + tag * 31 + 1);
}

/* Writes [offset, offset + len) with the pattern of tag; 0 or the error. */
inline int write_pattern(struct file *f, loff_t offset, size_t len, unsigned int tag)
{
	u8 *buf = static_cast<u8 *>(kmalloc(len ? len : 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	for (size_t i = 0; i < len; i++)
		buf[i] = pattern_byte(offset + static_cast<loff_t>(i), tag);
	loff_t pos = offset;
	ssize_t n = kernel_write(f, buf, len, &pos);
	kfree(buf);
	if (n < 0)
		return static_cast<int>(n);
	return n == static_cast<ssize_t>(len) ? 0 : -EIO;
}

/* Reads [offset, offset + len) and compares with the pattern of tag; 0,
 * the error, or 1 on a mismatch. */
inline int check_pattern(struct file *f, loff_t offset, size_t len, unsigned int tag)
{
	u8 *buf = static_cast<u8 *>(kmalloc(len ? len : 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	loff_t pos = offset;
	ssize_t n = kernel_read(f, buf, len, &pos);
	int ret = n < 0 ? static_cast<int>(n) : n != static_cast<ssize_t>(len) ? -EIO : 0;
	for (size_t i = 0; !ret && i < len; i++)
		if (buf[i] != pattern_byte(offset + static_cast<loff_t>(i), tag))
			ret = 1;
	kfree(buf);
	return ret;
}

inline bool all_bytes(const u8 *buf, size_t len, u8 value)
{
	for (size_t i = 0; i < len; i++)
		if (buf[i] != value)
			return false;
	return true;
}

/* Pages charged to the inode, read under its lock. */
inline unsigned long alloced(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	spin_lock(&info->lock);
	unsigned long n = info->alloced;
	spin_unlock(&info->lock);
	return n;
}

/* The instance's inode space left, read under its lock. */
inline unsigned long free_ispace(struct shmem_sb_info *sbinfo)
{
	raw_spin_lock(&sbinfo->stat_lock);
	unsigned long n = sbinfo->free_ispace;
	raw_spin_unlock(&sbinfo->stat_lock);
	return n;
}

} // namespace shmem_fixture
