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
#include <vorix/namei.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/sched.h>
#include <vorix/uaccess.h>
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

extern "C" int generic_file_open(struct inode *inode, struct file *filp)
{
	if (!(filp->f_flags & O_LARGEFILE) && i_size_read(inode) > MAX_NON_LFS)
		return -EOVERFLOW;
	return 0;
}

extern "C" char *file_path(struct file *filp, char *buf, int buflen)
{
	return d_path(&filp->f_path, buf, buflen);
}

extern "C" struct file *dentry_create(const struct path *path, int flags, umode_t mode, const struct cred *cred)
{
	struct file *f;
	int error;

	f = alloc_empty_file(flags, cred);
	if (IS_ERR(f))
		return f;

	error = vfs_create(mnt_idmap(path->mnt), d_inode(path->dentry->d_parent), path->dentry, mode, true);
	if (!error)
		error = vfs_open(path, f);

	if (unlikely(error)) {
		fput(f);
		return static_cast<struct file *>(ERR_PTR(error));
	}
	return f;
}

extern "C" struct file *backing_file_open(const struct file *user_file, int flags, const struct path *real_path,
					  const struct cred *cred)
{
	struct file *f;
	int error;

	f = alloc_empty_backing_file(flags, cred, user_file);
	if (IS_ERR(f))
		return f;

	/* Users see the user file's path; the data comes from the real one. */
	f->f_path = user_file->f_path;
	path_get(real_path);
	*backing_file_real_path(f) = *real_path;
	error = do_dentry_open(f, d_inode(real_path->dentry), nullptr);
	if (error) {
		fput(f);
		f = static_cast<struct file *>(ERR_PTR(error));
	}
	return f;
}

/* open flags and the open calls */

namespace {

/* Everything openat2 accepts in open_how.flags. */
constexpr u64 VALID_OPEN_FLAGS = 0x006fff9bull;
/* What may accompany O_PATH_ONLY. */
constexpr u64 O_PATH_FLAGS = O_DIRECTORY | O_NOFOLLOW | O_PATH_ONLY | O_CLOEXEC;
constexpr u64 VALID_RESOLVE_FLAGS = 0x3full;
constexpr u64 S_IALLUGO = 07777;

/* The permission a given access mode asks for: read, write, both, both. */
constexpr int ACC_MODE(u64 x) { return "\004\002\006\006"[x & O_ACCMODE]; }

/*
 * Checks that the user record's bytes beyond what this kernel knows are
 * all zero, so that a newer program's request is never half understood.
 */
int check_zeroed_user(const u8 __user *from, size_t size)
{
	u8 chunk[64];

	while (size) {
		size_t n = min(size, sizeof(chunk));

		if (copy_from_user(chunk, from, n))
			return -EFAULT;
		for (size_t i = 0; i < n; i++)
			if (chunk[i])
				return 0;
		from += n;
		size -= n;
	}
	return 1;
}

} // namespace

struct open_how build_open_how(int flags, umode_t mode)
{
	struct open_how how = {};

	how.flags = static_cast<u64>(static_cast<unsigned int>(flags)) & VALID_OPEN_FLAGS;
	how.mode = mode & S_IALLUGO;
	/* O_PATH_ONLY beats everything else. */
	if (how.flags & O_PATH_ONLY)
		how.flags &= O_PATH_FLAGS;
	/* Modes should only be set for create-like flags. */
	if (!(how.flags & (O_CREAT | O_TMPFILE_BIT)))
		how.mode = 0;
	return how;
}

extern "C" int build_open_flags(const struct open_how *how, struct open_flags *op)
{
	u64 flags = how->flags;
	u64 strip = O_CLOEXEC | O_NO_NOTIFY;
	int lookup_flags = 0;
	int acc_mode = ACC_MODE(flags);
	bool nofollow;

	/* The descriptor allocation sees O_CLOEXEC in the caller's flags. */
	flags &= ~strip;

	if (flags & ~VALID_OPEN_FLAGS)
		return -EINVAL;
	if (how->resolve & ~VALID_RESOLVE_FLAGS)
		return -EINVAL;
	/* Scoping flags are mutually exclusive. */
	if ((how->resolve & RESOLVE_BENEATH) && (how->resolve & RESOLVE_IN_ROOT))
		return -EINVAL;

	/* Deal with the mode. */
	if (flags & (O_CREAT | O_TMPFILE_BIT)) {
		if (how->mode & ~S_IALLUGO)
			return -EINVAL;
		op->mode = static_cast<umode_t>(how->mode | S_IFREG);
	} else {
		if (how->mode != 0)
			return -EINVAL;
		op->mode = 0;
	}

	/* Nothing can be created inside what must be an existing directory. */
	if ((flags & O_DIRECTORY) && (flags & O_CREAT))
		return -EINVAL;

	if (flags & O_TMPFILE_BIT) {
		/* An unnamed file is made in a directory, and useless unwritable. */
		if (!(flags & O_DIRECTORY))
			return -EINVAL;
		if (!(acc_mode & MAY_WRITE))
			return -EINVAL;
	}

	nofollow = flags & O_NOFOLLOW;
	if (flags & O_PATH_ONLY) {
		if (flags & ~O_PATH_FLAGS)
			return -EINVAL;
		acc_mode = 0;
		op->open_flag = static_cast<int>(flags);
		op->intent = 0;
	} else {
		/* O_SYNC is both halves: full sync implies data sync. */
		if (flags & O_SYNC_BIT)
			flags |= O_DSYNC;
		op->open_flag = static_cast<int>(flags);

		/* O_TRUNC implies we need access checks for write permissions */
		if (flags & O_TRUNC)
			acc_mode |= MAY_WRITE;
		/* Allow the LSM permission hook to distinguish append access from
		 * general write access. */
		if (flags & O_APPEND)
			acc_mode |= MAY_APPEND;

		op->intent = LOOKUP_OPEN;
		if (flags & O_CREAT) {
			op->intent |= LOOKUP_CREATE;
			if (flags & O_EXCL) {
				op->intent |= LOOKUP_EXCL;
				/* An exclusive create never follows a final link. */
				nofollow = true;
			}
		}
	}
	op->acc_mode = acc_mode;

	if (flags & O_DIRECTORY)
		lookup_flags |= LOOKUP_DIRECTORY;
	if (!nofollow)
		lookup_flags |= LOOKUP_FOLLOW;

	if (how->resolve & RESOLVE_NO_XDEV)
		lookup_flags |= LOOKUP_NO_XDEV;
	if (how->resolve & RESOLVE_NO_MAGICLINKS)
		lookup_flags |= LOOKUP_NO_MAGICLINKS;
	if (how->resolve & RESOLVE_NO_SYMLINKS)
		lookup_flags |= LOOKUP_NO_SYMLINKS;
	if (how->resolve & RESOLVE_BENEATH)
		lookup_flags |= LOOKUP_BENEATH;
	if (how->resolve & RESOLVE_IN_ROOT)
		lookup_flags |= LOOKUP_IN_ROOT;
	if (how->resolve & RESOLVE_CACHED) {
		/* Creation and truncation cannot be done from the cache alone. */
		if (flags & (O_TRUNC | O_CREAT | O_TMPFILE_BIT))
			return -EAGAIN;
		lookup_flags |= LOOKUP_CACHED;
	}

	op->lookup_flags = lookup_flags;
	return 0;
}

extern "C" struct file *file_open_name(struct filename *name, int flags, umode_t mode)
{
	struct open_flags op;
	struct open_how how = build_open_how(flags, mode);
	int err = build_open_flags(&how, &op);

	if (err)
		return static_cast<struct file *>(ERR_PTR(err));
	return do_filp_open(AT_FDCWD, name, &op);
}

extern "C" struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	struct filename *name = getname_kernel(filename);
	struct file *file;

	if (IS_ERR(name))
		return static_cast<struct file *>(ERR_PTR(PTR_ERR(name)));

	file = file_open_name(name, flags, mode);
	putname(name);
	return file;
}

extern "C" struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode)
{
	struct open_flags op;
	struct open_how how = build_open_how(flags, mode);
	int err = build_open_flags(&how, &op);

	if (err)
		return static_cast<struct file *>(ERR_PTR(err));
	return do_file_open_root(root, filename, &op);
}

extern "C" long do_sys_openat2(int dfd, const char __user *filename, struct open_how *how)
{
	struct open_flags op;
	int fd = build_open_flags(how, &op);
	struct filename *tmp;

	if (fd)
		return fd;

	tmp = getname(filename);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);

	/* A full table is reported before anything about the name. */
	fd = get_unused_fd_flags(static_cast<unsigned int>(how->flags));
	if (fd >= 0) {
		struct file *f = do_filp_open(dfd, tmp, &op);

		if (IS_ERR(f)) {
			put_unused_fd(static_cast<unsigned int>(fd));
			fd = static_cast<int>(PTR_ERR(f));
		} else {
			fd_install(static_cast<unsigned int>(fd), f);
		}
	}
	putname(tmp);
	return fd;
}

extern "C" long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode)
{
	struct open_how how = build_open_how(flags, mode);

	return do_sys_openat2(dfd, filename, &how);
}

extern "C" long ksys_openat2(int dfd, const char __user *filename, struct open_how __user *how, size_t usize)
{
	struct open_how tmp;
	int err;

	if (unlikely(usize < OPEN_HOW_SIZE_VER0))
		return -EINVAL;
	if (unlikely(usize > PAGE_SIZE))
		return -E2BIG;

	/* A newer record's extra fields must be unused. */
	if (usize > sizeof(tmp)) {
		err = check_zeroed_user(reinterpret_cast<const u8 __user *>(how) + sizeof(tmp), usize - sizeof(tmp));
		if (err < 0)
			return err;
		if (!err)
			return -E2BIG;
	}
	if (copy_from_user(&tmp, how, sizeof(tmp)))
		return -EFAULT;

	return do_sys_openat2(dfd, filename, &tmp);
}

extern "C" long ksys_creat(const char __user *pathname, umode_t mode)
{
	return do_sys_open(AT_FDCWD, pathname, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

extern "C" long ksys_close(unsigned int fd)
{
	int retval;
	struct file *file = close_fd_get_file(fd);

	if (!file)
		return -EBADF;

	retval = filp_flush(file, current->files);

	/*
	 * We're returning to user space. Don't bother with any delayed fput()
	 * cases.
	 */
	__fput_sync(file);

	/* The descriptor is gone: a close is never restarted. */
	if (unlikely(retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
		     retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;

	return retval;
}
