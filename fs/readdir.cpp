/*
 * Reading directories: the one entry point to a file system's directory
 * iterator, and the three records the directory calls write.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/kernel.h>
#include <vorix/namei.h>
#include <vorix/sched/signal.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/dirent.h>
#include <uapi/vorix/fcntl.h>

#include "files_internal.h"

static int iterate_exclusive(struct inode *inode, struct file *file, struct dir_context *ctx,
			     int (*iter)(struct file *, struct dir_context *)) REQUIRES_SHARED(&inode->i_rwsem)
{
	int ret;

	/*
	 * The caller holds the lock shared: trade it for the exclusive one the
	 * iterator needs, and give it back shared. The directory may have
	 * been removed while the lock was not held.
	 */
	inode_unlock_shared(inode);
	inode_lock(inode);

	ret = -ENOENT;
	if (!IS_DEADDIR(inode))
		ret = iter(file, ctx);

	downgrade_write(&inode->i_rwsem);
	return ret;
}

extern "C" int wrap_directory_iterator(struct file *file, struct dir_context *ctx,
				       int (*iter)(struct file *, struct dir_context *))
{
	struct inode *inode = file_inode(file);

	lockdep_assert_held_read(&inode->i_rwsem); /* iterate_dir's */
	return iterate_exclusive(inode, file, ctx, iter);
}

extern "C" int iterate_dir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	int res = -ENOTDIR;

	if (!file->f_op->iterate_shared)
		goto out;

	res = security_file_permission(file, MAY_READ);
	if (res)
		goto out;

	res = down_read_killable(&inode->i_rwsem);
	if (res)
		goto out;

	res = -ENOENT;
	if (!IS_DEADDIR(inode)) {
		ctx->pos = file->f_pos;
		res = file->f_op->iterate_shared(file, ctx);
		file->f_pos = ctx->pos;
		fsnotify_access(file);
		file_accessed(file);
	}
	inode_unlock_shared(inode);
out:
	return res;
}

namespace {

/*
 * A name the file system hands out must be one path component: not empty,
 * shorter than a page, without '/'. Anything else stops the listing with
 * EIO rather than giving user space a name it could not use.
 */
int verify_dirent_name(const char *name, int len)
{
	if (len <= 0 || len >= PATH_MAX)
		return -EIO;
	if (memchr(name, '/', static_cast<size_t>(len)))
		return -EIO;
	return 0;
}

/* The one-entry record of the old readdir call. */
struct readdir_callback {
	struct dir_context ctx;
	struct old_vorix_dirent __user *dirent;
	int result;
};

bool fillonedir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int)
{
	struct readdir_callback *buf = container_of(ctx, struct readdir_callback, ctx);
	struct old_vorix_dirent __user *dirent;
	unsigned long d_ino;

	if (buf->result)
		return false;
	buf->result = verify_dirent_name(name, namlen);
	if (buf->result)
		return false;
	d_ino = static_cast<unsigned long>(ino);
	if (sizeof(d_ino) < sizeof(ino) && d_ino != ino) {
		buf->result = -EOVERFLOW;
		return false;
	}
	buf->result++;
	dirent = buf->dirent;
	u32 rec_ino = static_cast<u32>(d_ino);
	u32 rec_off = static_cast<u32>(offset);
	u16 rec_len = static_cast<u16>(namlen);
	char nul = 0;
	if (copy_to_user(&dirent->d_ino, &rec_ino, sizeof(rec_ino)) ||
	    copy_to_user(&dirent->d_offset, &rec_off, sizeof(rec_off)) ||
	    copy_to_user(&dirent->d_namlen, &rec_len, sizeof(rec_len)) ||
	    copy_to_user(dirent->d_name, name, static_cast<unsigned long>(namlen)) ||
	    copy_to_user(dirent->d_name + namlen, &nul, 1)) {
		buf->result = -EFAULT;
		return false;
	}
	return true;
}

/* Writes one big-endian field of a record in user memory. */
template <typename T> bool put_field(char __user *rec, size_t offset, T value)
{
	return !copy_to_user(rec + offset, &value, sizeof(value));
}

/* The previous record's d_off gets the position of the entry after it. */
template <typename T> bool put_prev_off(getdents_callback *buf, size_t off_field, loff_t offset)
{
	char __user *prev = buf->current_dir - buf->prev_reclen;

	return put_field(prev, off_field, static_cast<T>(offset));
}

bool filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type)
{
	struct getdents_callback *buf = container_of(ctx, struct getdents_callback, ctx);
	char __user *dirent;
	unsigned long d_ino;
	int reclen = static_cast<int>(ALIGN(offsetof(struct vorix_dirent, d_name) + static_cast<size_t>(namlen) + 2,
					    sizeof(long)));
	int prev_reclen;

	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return false;
	buf->error = -EINVAL; /* only used if we fail.. */
	if (reclen > buf->count)
		return false;
	d_ino = static_cast<unsigned long>(ino);
	if (sizeof(d_ino) < sizeof(ino) && d_ino != ino) {
		buf->error = -EOVERFLOW;
		return false;
	}
	prev_reclen = buf->prev_reclen;
	if (prev_reclen && signal_pending(current))
		return false;
	dirent = buf->current_dir;
	if (!access_ok(dirent - prev_reclen, static_cast<unsigned long>(reclen + prev_reclen)))
		goto efault;
	if (!put_prev_off<u32>(buf, offsetof(struct vorix_dirent, d_off), offset) ||
	    !put_field(dirent, offsetof(struct vorix_dirent, d_ino), static_cast<u32>(d_ino)) ||
	    !put_field(dirent, offsetof(struct vorix_dirent, d_reclen), static_cast<u16>(reclen)) ||
	    !put_field(dirent, static_cast<size_t>(reclen - 1), static_cast<u8>(d_type)) ||
	    copy_to_user(dirent + offsetof(struct vorix_dirent, d_name), name, static_cast<unsigned long>(namlen)) ||
	    !put_field(dirent, offsetof(struct vorix_dirent, d_name) + static_cast<size_t>(namlen), static_cast<u8>(0)))
		goto efault;

	buf->prev_reclen = reclen;
	buf->current_dir = dirent + reclen;
	buf->count -= reclen;
	return true;
efault:
	buf->error = -EFAULT;
	return false;
}

/* The body of getdents and getdents64: they differ in the actor and in
 * the width of the last record's d_off. */
template <typename Off>
int do_getdents(unsigned int fd, char __user *dirent, unsigned int count, filldir_t actor, size_t off_field)
{
	struct fd f;
	struct getdents_callback buf = {};
	int error;

	buf.ctx.actor = actor;
	buf.current_dir = dirent;
	buf.count = static_cast<int>(min_t(unsigned int, count, INT_MAX));

	f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;

	error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.prev_reclen) {
		/* The last record's d_off: where a later call goes on. */
		if (!put_prev_off<Off>(&buf, off_field, buf.ctx.pos))
			error = -EFAULT;
		else
			error = static_cast<int>(count) - buf.count;
	}
	fdput_pos(f);
	return error;
}

} // namespace

extern "C" bool filldir64(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino,
			  unsigned int d_type)
{
	struct getdents_callback *buf = container_of(ctx, struct getdents_callback, ctx);
	char __user *dirent;
	int reclen = static_cast<int>(
		ALIGN(offsetof(struct vorix_dirent64, d_name) + static_cast<size_t>(namlen) + 1, sizeof(u64)));
	int prev_reclen;

	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return false;
	buf->error = -EINVAL; /* only used if we fail.. */
	if (reclen > buf->count)
		return false;
	prev_reclen = buf->prev_reclen;
	if (prev_reclen && signal_pending(current))
		return false;
	dirent = buf->current_dir;
	if (!access_ok(dirent - prev_reclen, static_cast<unsigned long>(reclen + prev_reclen)))
		goto efault;

	/* This might be 'dirent->d_off', but if so it will get overwritten */
	if (!put_prev_off<s64>(buf, offsetof(struct vorix_dirent64, d_off), offset) ||
	    !put_field(dirent, offsetof(struct vorix_dirent64, d_ino), ino) ||
	    !put_field(dirent, offsetof(struct vorix_dirent64, d_reclen), static_cast<u16>(reclen)) ||
	    !put_field(dirent, offsetof(struct vorix_dirent64, d_type), static_cast<u8>(d_type)) ||
	    copy_to_user(dirent + offsetof(struct vorix_dirent64, d_name), name, static_cast<unsigned long>(namlen)) ||
	    !put_field(dirent, offsetof(struct vorix_dirent64, d_name) + static_cast<size_t>(namlen), static_cast<u8>(0)))
		goto efault;

	buf->prev_reclen = reclen;
	buf->current_dir = dirent + reclen;
	buf->count -= reclen;
	return true;
efault:
	buf->error = -EFAULT;
	return false;
}

extern "C" int ksys_old_readdir(unsigned int fd, struct old_vorix_dirent __user *dirent, unsigned int)
{
	int error;
	struct fd f = fdget_pos(fd);
	struct readdir_callback buf = {};

	buf.ctx.actor = fillonedir;
	buf.dirent = dirent;

	if (!f.file)
		return -EBADF;

	error = iterate_dir(f.file, &buf.ctx);
	if (buf.result)
		error = buf.result;

	fdput_pos(f);
	return error;
}

extern "C" int ksys_getdents(unsigned int fd, struct vorix_dirent __user *dirent, unsigned int count)
{
	return do_getdents<u32>(fd, reinterpret_cast<char __user *>(dirent), count, filldir,
				offsetof(struct vorix_dirent, d_off));
}

extern "C" int ksys_getdents64(unsigned int fd, struct vorix_dirent64 __user *dirent, unsigned int count)
{
	return do_getdents<s64>(fd, reinterpret_cast<char __user *>(dirent), count, filldir64,
				offsetof(struct vorix_dirent64, d_off));
}

/* The system-call handlers: a call's arguments come as the o32 registers
 * and stack words carry them, so a mode arrives as a full word. */
extern "C" {

long sys_old_readdir(unsigned int fd, struct old_vorix_dirent __user *dirent, unsigned int count)
{
	return ksys_old_readdir(fd, dirent, count);
}

long sys_getdents(unsigned int fd, struct vorix_dirent __user *dirent, unsigned int count)
{
	return ksys_getdents(fd, dirent, count);
}

long sys_getdents64(unsigned int fd, struct vorix_dirent64 __user *dirent, unsigned int count)
{
	return ksys_getdents64(fd, dirent, count);
}

} // extern "C"
