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
#include <vorix/pagemap.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/sched.h>
#include <vorix/uaccess.h>
#include <vorix/printk.h>
#include <vorix/capability.h>
#include <vorix/fs_struct.h>
#include <vorix/init_syscalls.h>
#include <vorix/fsnotify.h>
#include <vorix/stat.h>
#include <uapi/vorix/falloc.h>
#include <vorix/tty.h>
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
	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);

	/*
	 * The file is fully open from here: a failure must leave its path and
	 * inode in place, so that the caller's fput runs the whole release
	 * (the file system's release included) exactly once.
	 */
	if ((f->f_flags & O_DIRECT) && !(f->f_mode & FMODE_DIRECT_OK))
		return -EINVAL;

	fsnotify_open(f);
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

/* The permission a given access mode asks for: read, write, both, both. */
constexpr int ACC_MODE(u64 x) { return "\004\002\006\006"[x & O_ACCMODE]; }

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

/* ---- size, space, access, directory, mode and owner calls ---- */

namespace {

/* The caller's securebits: no special treatment of root's capabilities
 * when the user changes. */
constexpr unsigned int SECBIT_NO_SETUID_FIXUP = 0x4;

/* Must an access check switch to the real identity? */
bool access_need_override_creds(void)
{
	const struct cred *cred = current_cred();

	if (!uid_eq(cred->fsuid, cred->uid) || !gid_eq(cred->fsgid, cred->gid))
		return true;
	if (!(cred->securebits & SECBIT_NO_SETUID_FIXUP)) {
		kuid_t root_uid = make_kuid(cred->user_ns, 0);

		if (!uid_eq(cred->uid, root_uid)) {
			if (!cap_isclear(cred->cap_effective))
				return true;
		} else if (cred->cap_effective.val != cred->cap_permitted.val) {
			return true;
		}
	}
	return false;
}

/* Acts as the real user for an access check; the credentials to go back
 * to, or null when out of memory. */
const struct cred *access_override_creds(void)
{
	struct cred *override_cred = prepare_creds();
	const struct cred *old_cred;

	if (!override_cred)
		return nullptr;
	override_cred->fsuid = override_cred->uid;
	override_cred->fsgid = override_cred->gid;
	if (!(override_cred->securebits & SECBIT_NO_SETUID_FIXUP)) {
		kuid_t root_uid = make_kuid(override_cred->user_ns, 0);

		if (!uid_eq(override_cred->uid, root_uid))
			override_cred->cap_effective = CAP_EMPTY_SET;
		else
			override_cred->cap_effective = override_cred->cap_permitted;
	}
	/* Only this task ever sees the copy: it goes without a grace period. */
	override_cred->non_rcu = 1;
	old_cred = override_creds(override_cred);
	put_cred(override_cred);
	return old_cred;
}

} // namespace

int chmod_common(const struct path *path, umode_t mode)
{
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	struct iattr newattrs = {};
	int error;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;
	inode_lock(inode);
	error = security_path_chmod(path, mode);
	if (!error) {
		/* Only the permission bits change; the type stays. */
		newattrs.ia_mode = static_cast<umode_t>((mode & S_IALLUGO) | (inode->i_mode & ~S_IALLUGO));
		newattrs.ia_valid = IA_MODE | IA_CTIME;
		error = notify_change(mnt_idmap(path->mnt), path->dentry, &newattrs, &delegated_inode);
	}
	inode_unlock(inode);
	/* CALL SITE: break_deleg_wait and a retry once file leases exist;
	 * until then no delegation is handed back. */
	if (delegated_inode)
		iput(delegated_inode);
	mnt_drop_write(path->mnt);
	return error;
}

/* The caller holds write access to the path's mount. */
int chown_common(const struct path *path, uid_t user, gid_t group)
{
	struct mnt_idmap *idmap = mnt_idmap(path->mnt);
	struct user_namespace *fs_userns = i_user_ns(path->dentry->d_inode);
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	struct iattr newattrs = {};
	kuid_t uid = make_kuid(current_user_ns(), user);
	kgid_t gid = make_kgid(current_user_ns(), group);
	int error;

	newattrs.ia_valid = IA_CTIME;
	if (user != static_cast<uid_t>(-1)) {
		if (!uid_valid(uid))
			return -EINVAL;
		newattrs.ia_valid |= IA_UID;
		newattrs.ia_vfsuid = VFSUIDT_INIT(uid);
	}
	if (group != static_cast<gid_t>(-1)) {
		if (!gid_valid(gid))
			return -EINVAL;
		newattrs.ia_valid |= IA_GID;
		newattrs.ia_vfsgid = VFSGIDT_INIT(gid);
	}

	inode_lock(inode);
	/* A new owner must not inherit a program's set-ID powers. */
	if (!S_ISDIR(inode->i_mode))
		newattrs.ia_valid |= IA_KILL_SUID | IA_KILL_PRIV |
				     static_cast<unsigned int>(setattr_should_drop_sgid(idmap, inode));
	/* The security check sees the owner the file system will store. */
	error = security_path_chown(path, from_vfsuid(idmap, fs_userns, newattrs.ia_vfsuid),
				    from_vfsgid(idmap, fs_userns, newattrs.ia_vfsgid));
	if (!error)
		error = notify_change(idmap, path->dentry, &newattrs, &delegated_inode);
	inode_unlock(inode);
	/* CALL SITE: break_deleg_wait and a retry once file leases exist. */
	if (delegated_inode)
		iput(delegated_inode);
	return error;
}

extern "C" {

int do_truncate(struct mnt_idmap *idmap, struct dentry *dentry, loff_t length, unsigned int time_attrs,
		struct file *filp)
{
	struct iattr newattrs = {};
	int ret;

	if (length < 0)
		return -EINVAL;

	newattrs.ia_size = length;
	newattrs.ia_valid = IA_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_file = filp;
		newattrs.ia_valid |= IA_FILE;
	}

	/* Cutting a file drops its set-ID bits as a write would. */
	ret = dentry_needs_remove_privs(idmap, dentry);
	if (ret < 0)
		return ret;
	if (ret)
		newattrs.ia_valid |= static_cast<unsigned int>(ret) | IA_FORCE;

	inode_lock(dentry->d_inode);
	ret = notify_change(idmap, dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return ret;
}

long vfs_truncate(const struct path *path, loff_t length)
{
	struct mnt_idmap *idmap;
	struct inode *inode = path->dentry->d_inode;
	long error;

	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;

	idmap = mnt_idmap(path->mnt);
	error = inode_permission(idmap, inode, MAY_WRITE);
	if (error)
		goto out_drop;

	error = -EPERM;
	if (IS_APPEND(inode))
		goto out_drop;

	error = get_write_access(inode);
	if (error)
		goto out_drop;

	/* CALL SITE: break_lease(inode, O_WRONLY) when the inode has leases,
	 * once file leases exist. */
	error = security_path_truncate(path);
	if (!error)
		error = do_truncate(idmap, path->dentry, length, 0, nullptr);

	put_write_access(inode);
out_drop:
	mnt_drop_write(path->mnt);
	return error;
}

long do_sys_truncate(const char __user *pathname, loff_t length)
{
	unsigned int lookup_flags = LOOKUP_FOLLOW;
	struct path path;
	long error;

	if (length < 0)
		return -EINVAL;

retry:
	error = user_path_at(AT_FDCWD, pathname, lookup_flags, &path);
	if (!error) {
		error = vfs_truncate(&path, length);
		path_put(&path);
	}
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

long do_sys_ftruncate(unsigned int fd, loff_t length, int small)
{
	struct inode *inode;
	struct dentry *dentry;
	struct fd f;
	long error;

	if (length < 0)
		return -EINVAL;
	f = fdget(fd);
	if (!f.file)
		return -EBADF;

	/* A large-file open may use the whole 64-bit length. */
	if (f.file->f_flags & O_LARGEFILE)
		small = 0;

	dentry = f.file->f_path.dentry;
	inode = dentry->d_inode;
	error = -EINVAL;
	if (!S_ISREG(inode->i_mode) || !(f.file->f_mode & FMODE_WRITE))
		goto out_putf;

	error = -EINVAL;
	if (small && length > MAX_NON_LFS)
		goto out_putf;

	error = -EPERM;
	if (IS_APPEND(file_inode(f.file)))
		goto out_putf;

	/* The open already checked permission and broke leases; a frozen
	 * file system holds the change off. */
	sb_start_write(file_inode(f.file)->i_sb);
	error = security_file_truncate(f.file);
	if (!error)
		error = do_truncate(mnt_idmap(f.file->f_path.mnt), dentry, length, IA_MTIME | IA_CTIME, f.file);
	sb_end_write(file_inode(f.file)->i_sb);
out_putf:
	fdput(f);
	return error;
}

long ksys_truncate(const char __user *pathname, long length) { return do_sys_truncate(pathname, length); }
long ksys_ftruncate(unsigned int fd, long length) { return do_sys_ftruncate(fd, length, 1); }
long ksys_truncate64(const char __user *pathname, loff_t length) { return do_sys_truncate(pathname, length); }
long ksys_ftruncate64(unsigned int fd, loff_t length) { return do_sys_ftruncate(fd, length, 0); }

int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	long ret;
	loff_t sum;

	if (offset < 0 || len <= 0)
		return -EINVAL;

	if (mode & ~FALLOC_SUPPORTED_MASK)
		return -EOPNOTSUPP;

	/* Punching a hole and zeroing a range exclude each other. */
	if ((mode & (FALLOC_PUNCH_HOLE | FALLOC_ZERO_RANGE)) == (FALLOC_PUNCH_HOLE | FALLOC_ZERO_RANGE))
		return -EOPNOTSUPP;

	/* A hole keeps the size. */
	if ((mode & FALLOC_PUNCH_HOLE) && !(mode & FALLOC_KEEP_SIZE))
		return -EOPNOTSUPP;

	if ((mode & FALLOC_COLLAPSE_RANGE) && (mode & ~FALLOC_COLLAPSE_RANGE))
		return -EINVAL;
	if ((mode & FALLOC_INSERT_RANGE) && (mode & ~FALLOC_INSERT_RANGE))
		return -EINVAL;
	if ((mode & FALLOC_UNSHARE_RANGE) && (mode & ~(FALLOC_UNSHARE_RANGE | FALLOC_KEEP_SIZE)))
		return -EINVAL;

	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;

	/* An append-only file may only grow at its end. */
	if ((mode & ~FALLOC_KEEP_SIZE) && IS_APPEND(inode))
		return -EPERM;
	if (IS_IMMUTABLE(inode))
		return -EPERM;
	/* Space under a swap area stays as it is. */
	if (IS_SWAPFILE(inode))
		return -ETXTBSY;

	ret = security_file_permission(file, MAY_WRITE);
	if (ret)
		return static_cast<int>(ret);

	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode))
		return -ENODEV;

	/* The end must fit the file system's largest size, without wrapping. */
	if (__builtin_add_overflow(offset, len, &sum) || sum > inode->i_sb->s_maxbytes)
		return -EFBIG;

	if (!file->f_op->fallocate)
		return -EOPNOTSUPP;

	file_start_write(file);
	ret = file->f_op->fallocate(file, mode, offset, len);
	/* A change of space counts as a modification for watchers. */
	if (ret == 0)
		fsnotify_modify(file);
	file_end_write(file);
	return static_cast<int>(ret);
}

long ksys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	struct fd f = fdget(static_cast<unsigned int>(fd));
	int error = -EBADF;

	if (f.file) {
		error = vfs_fallocate(f.file, mode, offset, len);
		fdput(f);
	}
	return error;
}

long do_faccessat(int dfd, const char __user *filename, int mode, int flags)
{
	struct path path;
	struct inode *inode;
	int res;
	unsigned int lookup_flags = LOOKUP_FOLLOW;
	const struct cred *old_cred = nullptr;

	if (mode & ~S_IRWXO)
		return -EINVAL;
	if (flags & ~(AT_FLAG_EACCESS | AT_FLAG_NO_FOLLOW | AT_FLAG_EMPTY_PATH))
		return -EINVAL;

	if (flags & AT_FLAG_NO_FOLLOW)
		lookup_flags &= ~LOOKUP_FOLLOW;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= LOOKUP_EMPTY;

	/* access answers for the real user unless asked for the effective one. */
	if (!(flags & AT_FLAG_EACCESS) && access_need_override_creds()) {
		old_cred = access_override_creds();
		if (!old_cred)
			return -ENOMEM;
	}

retry:
	res = user_path_at(dfd, filename, lookup_flags, &path);
	if (res)
		goto out;

	inode = d_backing_inode(path.dentry);

	if ((mode & MAY_EXEC) && S_ISREG(inode->i_mode)) {
		/* Not even root runs a program from a mount that forbids it. */
		res = -EACCES;
		if (path_noexec(&path))
			goto out_path_release;
	}

	res = inode_permission(mnt_idmap(path.mnt), inode, mode | MAY_ACCESS);
	/* A device node or FIFO stays writable on a read-only mount. */
	if (res || !(mode & S_IWOTH) || special_file(inode->i_mode))
		goto out_path_release;
	if (__mnt_is_readonly(path.mnt))
		res = -EROFS;

out_path_release:
	path_put(&path);
	if (retry_estale(res, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
out:
	if (old_cred)
		revert_creds(old_cred);
	return res;
}

long ksys_access(const char __user *filename, int mode) { return do_faccessat(AT_FDCWD, filename, mode, 0); }
long ksys_faccessat(int dfd, const char __user *filename, int mode) { return do_faccessat(dfd, filename, mode, 0); }
long ksys_faccessat2(int dfd, const char __user *filename, int mode, int flags)
{
	return do_faccessat(dfd, filename, mode, flags);
}

long ksys_chdir(const char __user *filename)
{
	struct path path;
	int error;
	unsigned int lookup_flags = LOOKUP_FOLLOW | LOOKUP_DIRECTORY;

retry:
	error = user_path_at(AT_FDCWD, filename, lookup_flags, &path);
	if (error)
		return error;

	error = path_permission(&path, MAY_EXEC | MAY_CHDIR);
	if (!error)
		set_fs_pwd(current->fs, &path);

	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

long ksys_fchdir(unsigned int fd)
{
	struct fd f = fdget_raw(fd);
	int error;

	if (!f.file)
		return -EBADF;

	error = -ENOTDIR;
	if (!d_can_lookup(f.file->f_path.dentry))
		goto out_putf;

	error = inode_permission(mnt_idmap(f.file->f_path.mnt), file_inode(f.file), MAY_EXEC | MAY_CHDIR);
	if (!error)
		set_fs_pwd(current->fs, &f.file->f_path);
out_putf:
	fdput(f);
	return error;
}

/* Makes a looked-up directory the caller's root: search right on it, the
 * chroot capability, the security check. Boot-time chroot shares it. */
int chroot_to_path(const struct path *path)
{
	int error = path_permission(path, MAY_EXEC | MAY_CHDIR);

	if (error)
		return error;
	if (!ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		return -EPERM;
	error = security_path_chroot(path);
	if (error)
		return error;
	set_fs_root(current->fs, path);
	return 0;
}

long ksys_chroot(const char __user *filename)
{
	struct path path;
	int error;
	unsigned int lookup_flags = LOOKUP_FOLLOW | LOOKUP_DIRECTORY;

retry:
	error = user_path_at(AT_FDCWD, filename, lookup_flags, &path);
	if (error)
		return error;

	error = chroot_to_path(&path);
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

int vfs_fchmod(struct file *file, umode_t mode) { return chmod_common(&file->f_path, mode); }

long ksys_fchmod(unsigned int fd, umode_t mode)
{
	struct fd f = fdget(fd);
	int err = -EBADF;

	if (f.file) {
		err = vfs_fchmod(f.file, mode);
		fdput(f);
	}
	return err;
}

long do_fchmodat(int dfd, const char __user *filename, umode_t mode, unsigned int flags)
{
	struct path path;
	int error;
	unsigned int lookup_flags;

	if (flags & ~(AT_FLAG_NO_FOLLOW | AT_FLAG_EMPTY_PATH))
		return -EINVAL;

	lookup_flags = (flags & AT_FLAG_NO_FOLLOW) ? 0 : LOOKUP_FOLLOW;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= LOOKUP_EMPTY;

retry:
	error = user_path_at(dfd, filename, lookup_flags, &path);
	if (!error) {
		error = chmod_common(&path, mode);
		path_put(&path);
		if (retry_estale(error, lookup_flags)) {
			lookup_flags |= LOOKUP_REVAL;
			goto retry;
		}
	}
	return error;
}

long ksys_chmod(const char __user *filename, umode_t mode) { return do_fchmodat(AT_FDCWD, filename, mode, 0); }
long ksys_fchmodat(int dfd, const char __user *filename, umode_t mode) { return do_fchmodat(dfd, filename, mode, 0); }
long ksys_fchmodat2(int dfd, const char __user *filename, umode_t mode, unsigned int flags)
{
	return do_fchmodat(dfd, filename, mode, flags);
}

long do_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	struct path path;
	int error = -EINVAL;
	unsigned int lookup_flags;

	if (flag & ~(AT_FLAG_NO_FOLLOW | AT_FLAG_EMPTY_PATH))
		return error;

	lookup_flags = (flag & AT_FLAG_NO_FOLLOW) ? 0 : LOOKUP_FOLLOW;
	if (flag & AT_FLAG_EMPTY_PATH)
		lookup_flags |= LOOKUP_EMPTY;
retry:
	error = user_path_at(dfd, filename, lookup_flags, &path);
	if (error)
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = chown_common(&path, user, group);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

long ksys_chown(const char __user *filename, uid_t user, gid_t group)
{
	return do_fchownat(AT_FDCWD, filename, user, group, 0);
}

long ksys_lchown(const char __user *filename, uid_t user, gid_t group)
{
	return do_fchownat(AT_FDCWD, filename, user, group, AT_FLAG_NO_FOLLOW);
}

long ksys_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	return do_fchownat(dfd, filename, user, group, flag);
}

int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	int error = mnt_want_write_file(file);

	if (error)
		return error;
	error = chown_common(&file->f_path, user, group);
	mnt_drop_write_file(file);
	return error;
}

long ksys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	struct fd f = fdget(fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_fchown(f.file, user, group);
		fdput(f);
	}
	return error;
}

long ksys_vhangup(void)
{
	if (capable(CAP_SYS_TTY_CONFIG)) {
		tty_vhangup_self();
		return 0;
	}
	return -EPERM;
}

} // extern "C"

extern "C" bool path_noexec(const struct path *path)
{
	return (path->mnt->mnt_flags & MNT_NO_EXEC) || (path->mnt->mnt_sb->s_iflags & SB_I_NOEXEC);
}

/* The system-call handlers: a call's arguments come as the o32 registers
 * and stack words carry them, so a mode arrives as a full word. */
extern "C" {

long sys_open(const char __user *filename, int flags, unsigned long mode)
{
	return do_sys_open(AT_FDCWD, filename, flags, static_cast<umode_t>(mode));
}

long sys_openat(int dfd, const char __user *filename, int flags, unsigned long mode)
{
	return do_sys_open(dfd, filename, flags, static_cast<umode_t>(mode));
}

long sys_openat2(int dfd, const char __user *filename, struct open_how __user *how, size_t usize)
{
	return ksys_openat2(dfd, filename, how, usize);
}

long sys_creat(const char __user *pathname, unsigned long mode)
{
	return ksys_creat(pathname, static_cast<umode_t>(mode));
}

long sys_close(unsigned int fd)
{
	return ksys_close(fd);
}

long sys_truncate(const char __user *path, long length)
{
	return ksys_truncate(path, length);
}

long sys_ftruncate(unsigned int fd, long length)
{
	return ksys_ftruncate(fd, length);
}

long sys_truncate64(const char __user *path, loff_t length)
{
	return ksys_truncate64(path, length);
}

long sys_ftruncate64(unsigned int fd, loff_t length)
{
	return ksys_ftruncate64(fd, length);
}

long sys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	return ksys_fallocate(fd, mode, offset, len);
}

long sys_access(const char __user *filename, int mode)
{
	return ksys_access(filename, mode);
}

long sys_faccessat(int dfd, const char __user *filename, int mode)
{
	return ksys_faccessat(dfd, filename, mode);
}

long sys_faccessat2(int dfd, const char __user *filename, int mode, int flags)
{
	return ksys_faccessat2(dfd, filename, mode, flags);
}

long sys_chdir(const char __user *filename)
{
	return ksys_chdir(filename);
}

long sys_fchdir(unsigned int fd)
{
	return ksys_fchdir(fd);
}

long sys_chroot(const char __user *filename)
{
	return ksys_chroot(filename);
}

long sys_chmod(const char __user *filename, unsigned long mode)
{
	return ksys_chmod(filename, static_cast<umode_t>(mode));
}

long sys_fchmod(unsigned int fd, unsigned long mode)
{
	return ksys_fchmod(fd, static_cast<umode_t>(mode));
}

long sys_fchmodat(int dfd, const char __user *filename, unsigned long mode)
{
	return ksys_fchmodat(dfd, filename, static_cast<umode_t>(mode));
}

long sys_fchmodat2(int dfd, const char __user *filename, unsigned long mode, unsigned int flags)
{
	return ksys_fchmodat2(dfd, filename, static_cast<umode_t>(mode), flags);
}

long sys_chown(const char __user *filename, uid_t user, gid_t group)
{
	return ksys_chown(filename, user, group);
}

long sys_lchown(const char __user *filename, uid_t user, gid_t group)
{
	return ksys_lchown(filename, user, group);
}

long sys_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	return ksys_fchownat(dfd, filename, user, group, flag);
}

long sys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	return ksys_fchown(fd, user, group);
}

long sys_vhangup(void)
{
	return ksys_vhangup();
}

} // extern "C"
