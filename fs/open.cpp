/*
 * Opening and closing: the common opening step every open goes through,
 * the kernel's own ways to open, and the per-close work.
 */
#include <vorix/bug.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/printk.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "files_internal.h"

/* Gives back the access an open took: the reader count, or the inode and
 * mount write access of a writer. */
extern "C" void put_file_access(struct file *file)
{
	if ((file->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		i_readcount_dec(file->f_inode);
	} else if (file->f_mode & FMODE_WRITE_HELD) {
		put_write_access(file->f_inode);
		__mnt_drop_write(file->f_path.mnt);
	}
}

extern "C" int filp_flush(struct file *filp, void *id)
{
	int retval = 0;

	if (WARN(!file_count(filp), "VFS: Close: file count is 0 (f_op=%ps)",
		 reinterpret_cast<const void *>(filp->f_op)))
		return 0;

	if (filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);

	if (likely(!(filp->f_mode & FMODE_PATH_ONLY))) {
		/* CALL SITE: dnotify_flush(filp, id) and locks_remove_posix(filp,
		 * id) once directory notification and file locks exist. */
	}
	return retval;
}

extern "C" int filp_close(struct file *filp, void *id)
{
	int retval = filp_flush(filp, id);

	fput(filp);
	return retval;
}

namespace {

/* A table with no operations at all, for path-only files. */
constexpr struct file_operations empty_fops = {};

bool special_file(umode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

/* Takes the access an open for writing needs: the inode's writer count
 * (refused while it is being executed) and write access on the mount. */
int get_file_rw_access(struct inode *inode, struct vfsmount *mnt)
{
	int error = get_write_access(inode);
	if (unlikely(error))
		return error;
	error = __mnt_want_write(mnt);
	if (unlikely(error)) {
		put_write_access(inode);
		return error;
	}
	return 0;
}

} // namespace

extern "C" int do_dentry_open(struct file *f, struct inode *inode, int (*open)(struct inode *, struct file *))
{
	int error;

	path_get(&f->f_path);
	f->f_inode = inode;
	f->f_mapping = inode->i_mapping;
	f->f_wb_err = errseq_sample(&f->f_mapping->wb_err);
	/* CALL SITE: f_sb_err sampled from the super block's s_wb_err once
	 * super blocks exist. */

	if (unlikely(f->f_flags & O_PATH_ONLY)) {
		f->f_mode = FMODE_PATH_ONLY | FMODE_IS_OPEN;
		f->f_op = &empty_fops;
		return 0;
	}

	if ((f->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		i_readcount_inc(inode);
	} else if ((f->f_mode & FMODE_WRITE) && !special_file(inode->i_mode)) {
		error = get_file_rw_access(inode, f->f_path.mnt);
		if (unlikely(error))
			goto cleanup_file;
		f->f_mode |= FMODE_WRITE_HELD;
	}

	/* Regular files and directories move their position under a lock. */
	if (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode))
		f->f_mode |= FMODE_POS_LOCKED;

	f->f_op = fops_get(inode->i_fop);
	if (WARN_ON(!f->f_op)) {
		error = -ENODEV;
		goto cleanup_all;
	}

	error = security_file_open(f);
	if (error)
		goto cleanup_all;

	/* CALL SITE: break_lease(file_inode(f), f->f_flags) when the inode has
	 * leases, once file locks exist. */

	/* normally all 3 are set; ->open() can clear them if needed */
	f->f_mode |= FMODE_SEEKABLE | FMODE_POS_READ | FMODE_POS_WRITE;
	if (!open)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}
	f->f_mode |= FMODE_IS_OPEN;
	if ((f->f_mode & FMODE_READ) && likely(f->f_op->read || f->f_op->read_iter))
		f->f_mode |= FMODE_HAS_READ;
	if ((f->f_mode & FMODE_WRITE) && likely(f->f_op->write || f->f_op->write_iter))
		f->f_mode |= FMODE_HAS_WRITE;
	if (!f->f_op->llseek)
		f->f_mode &= ~FMODE_SEEKABLE;
	if (f->f_mapping->a_ops && f->f_mapping->a_ops->direct_IO)
		f->f_mode |= FMODE_DIRECT_OK;

	f->f_flags &= ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
	f->f_iocb_flags = static_cast<unsigned int>(iocb_flags(f));
	/* CALL SITE: file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping)
	 * once read-ahead exists. */

	/*
	 * The file is fully open from here: a failure must leave its path and
	 * inode in place, so that the caller's fput runs the whole release
	 * (the file system's release included) exactly once.
	 */
	if ((f->f_flags & O_DIRECT) && !(f->f_mode & FMODE_DIRECT_OK))
		return -EINVAL;

	/* CALL SITE: fsnotify_open(f) once file notification exists. */
	return 0;

cleanup_all:
	if (WARN_ON_ONCE(error > 0))
		error = -EINVAL;
	fops_put(f->f_op);
	put_file_access(f);
cleanup_file:
	path_put(&f->f_path);
	f->f_path.mnt = nullptr;
	f->f_path.dentry = nullptr;
	f->f_inode = nullptr;
	return error;
}

extern "C" int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *))
{
	BUG_ON(file->f_mode & FMODE_IS_OPEN); /* once it's opened, it's opened */

	file->f_path.dentry = dentry;
	return do_dentry_open(file, d_inode(dentry), open);
}

extern "C" int finish_no_open(struct file *file, struct dentry *dentry)
{
	if (IS_ERR(dentry))
		return static_cast<int>(PTR_ERR(dentry));
	file->f_path.dentry = dentry;
	return 0;
}

extern "C" int vfs_open(const struct path *path, struct file *file)
{
	file->f_path = *path;
	return do_dentry_open(file, d_inode(path->dentry), nullptr);
}

extern "C" struct file *dentry_open(const struct path *path, int flags, const struct cred *cred)
{
	int error;
	struct file *f;

	/* We must always pass in a valid mount pointer. */
	BUG_ON(!path->mnt);

	f = alloc_empty_file(flags, cred);
	if (!IS_ERR(f)) {
		error = vfs_open(path, f);
		if (error) {
			fput(f);
			f = static_cast<struct file *>(ERR_PTR(error));
		}
	}
	return f;
}

extern "C" struct file *kernel_file_open(const struct path *path, int flags, struct inode *inode,
					 const struct cred *cred)
{
	struct file *f;
	int error;

	f = alloc_empty_file_noaccount(flags, cred);
	if (IS_ERR(f))
		return f;

	f->f_path = *path;
	error = do_dentry_open(f, inode, nullptr);
	if (error) {
		fput(f);
		f = static_cast<struct file *>(ERR_PTR(error));
	}
	return f;
}

extern "C" int nonseekable_open(struct inode *, struct file *filp)
{
	filp->f_mode &= ~(FMODE_SEEKABLE | FMODE_POS_READ | FMODE_POS_WRITE);
	return 0;
}

extern "C" int stream_open(struct inode *, struct file *filp)
{
	filp->f_mode &= ~(FMODE_SEEKABLE | FMODE_POS_READ | FMODE_POS_WRITE | FMODE_POS_LOCKED);
	filp->f_mode |= FMODE_STREAMING;
	return 0;
}
