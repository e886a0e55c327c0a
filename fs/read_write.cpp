/*
 * The synchronous data path of one buffer (read, write and their
 * positional and kernel-internal forms, the range check they share, the
 * write preconditions file systems call) and the file position: the
 * library of seek operations, their dispatcher and the seek calls.
 */
#include <vorix/bug.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/kernel.h>
#include <vorix/namei.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/uaccess.h>
#include <vorix/uio.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/resource.h>
#include <uapi/vorix/stat.h>

#include "files_internal.h"

extern "C" void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	*kiocb = {};
	kiocb->ki_filp = filp;
	kiocb->ki_flags = static_cast<int>(filp->f_iocb_flags);
	/* CALL SITE: ki_ioprio = __get_task_ioprio(current) once I/O
	 * priorities exist; until then every request has the default, 0. */
}

namespace {

/* Sums that may pass the signed 64-bit range wrap instead of being
 * undefined; the callers check the sign of the result. */
inline loff_t add_wrap(loff_t a, loff_t b)
{
	return static_cast<loff_t>(static_cast<u64>(a) + static_cast<u64>(b));
}

inline bool unsigned_offsets(const struct file *file) { return file->f_mode & FMODE_UNSIGNED_POS; }

inline void add_rchar(struct task_struct *tsk, ssize_t amt) { tsk->ioac.rchar += static_cast<u64>(amt); }
inline void add_wchar(struct task_struct *tsk, ssize_t amt) { tsk->ioac.wchar += static_cast<u64>(amt); }
inline void inc_syscr(struct task_struct *tsk) { tsk->ioac.syscr++; }
inline void inc_syscw(struct task_struct *tsk) { tsk->ioac.syscw++; }

/* A synchronous request never completes later. */
inline ssize_t sync_result(ssize_t ret)
{
	BUG_ON(ret == -EIOCBQUEUED);
	return ret;
}

ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_DEST, buf, len);

	ret = sync_result(filp->f_op->read_iter(&kiocb, &iter));
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_SOURCE, const_cast<char __user *>(buf), len);

	ret = sync_result(filp->f_op->write_iter(&kiocb, &iter));
	if (ret > 0 && ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

/* One rate limit for both kernel-transfer warnings. */
DEFINE_RATELIMIT_STATE(kernel_rw_warning, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

/* A file that cannot serve kernel buffers: its own single-buffer
 * operation would take them for user addresses. */
bool warn_unsupported(struct file *file, const char *op)
{
	if (__ratelimit(&kernel_rw_warning))
		pr_warn("kernel %s not supported for file %pD4 (pid: %d comm: %.20s)\n", op, file,
			task_pid_nr(current), current->comm);
	return false;
}

/* The file's own position, or none for a stream. */
inline loff_t *file_ppos(struct file *file)
{
	return (file->f_mode & FMODE_STREAMING) ? nullptr : &file->f_pos;
}

} // namespace

extern "C" int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	if (unlikely(static_cast<ssize_t>(count) < 0))
		return -EINVAL;

	if (ppos) {
		loff_t pos = *ppos;

		if (unlikely(pos < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
			/* The range may not reach position 0 from below. */
			if (pos == LLONG_MIN || static_cast<u64>(count) >= static_cast<u64>(-pos))
				return -EOVERFLOW;
		} else if (unlikely(static_cast<loff_t>(count) > LLONG_MAX - pos)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
		}
	}

	return security_file_permission(file, read_write == READ ? MAY_READ : MAY_WRITE);
}

extern "C" ssize_t __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = {buf, min_t(size_t, count, MAX_RW_COUNT)};
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	if (WARN_ON_ONCE(!(file->f_mode & FMODE_READ)))
		return -EINVAL;
	if (!(file->f_mode & FMODE_HAS_READ))
		return -EINVAL;
	if (unlikely(!file->f_op->read_iter || file->f_op->read)) {
		warn_unsupported(file, "read");
		return -EINVAL;
	}

	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	iov_iter_kvec(&iter, ITER_DEST, &iov, 1, iov.iov_len);
	ret = sync_result(file->f_op->read_iter(&kiocb, &iter));
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		fsnotify_access(file);
		add_rchar(current, ret);
	}
	inc_syscr(current);
	return ret;
}

extern "C" ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(READ, file, pos, count);

	if (ret)
		return ret;
	return __kernel_read(file, buf, count, pos);
}

extern "C" ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!(file->f_mode & FMODE_HAS_READ))
		return -EINVAL;
	if (unlikely(!access_ok(buf, count)))
		return -EFAULT;

	ret = rw_verify_area(READ, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;

	if (file->f_op->read)
		ret = file->f_op->read(file, buf, count, pos);
	else if (file->f_op->read_iter)
		ret = new_sync_read(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0) {
		fsnotify_access(file);
		add_rchar(current, ret);
	}
	inc_syscr(current);
	return ret;
}

/* Writes through a kernel iterator; the caller holds the freeze
 * protection it needs. */
extern "C" ssize_t __kernel_write_iter(struct file *file, struct iov_iter *from, loff_t *pos)
{
	struct kiocb kiocb;
	ssize_t ret;

	if (WARN_ON_ONCE(!(file->f_mode & FMODE_WRITE)))
		return -EBADF;
	if (!(file->f_mode & FMODE_HAS_WRITE))
		return -EINVAL;
	if (unlikely(!file->f_op->write_iter || file->f_op->write)) {
		warn_unsupported(file, "write");
		return -EINVAL;
	}

	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	ret = sync_result(file->f_op->write_iter(&kiocb, from));
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		fsnotify_modify(file);
		add_wchar(current, ret);
	}
	inc_syscw(current);
	return ret;
}

extern "C" ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = {const_cast<void *>(buf), min_t(size_t, count, MAX_RW_COUNT)};
	struct iov_iter iter;

	iov_iter_kvec(&iter, ITER_SOURCE, &iov, 1, iov.iov_len);
	return __kernel_write_iter(file, &iter, pos);
}

extern "C" ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(WRITE, file, pos, count);

	if (ret)
		return ret;
	file_start_write(file);
	ret = __kernel_write(file, buf, count, pos);
	file_end_write(file);
	return ret;
}

extern "C" ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_HAS_WRITE))
		return -EINVAL;
	if (unlikely(!access_ok(buf, count)))
		return -EFAULT;

	ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;

	file_start_write(file);
	if (file->f_op->write)
		ret = file->f_op->write(file, buf, count, pos);
	else if (file->f_op->write_iter)
		ret = new_sync_write(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0) {
		fsnotify_modify(file);
		add_wchar(current, ret);
	}
	inc_syscw(current);
	file_end_write(file);
	return ret;
}

/* A read or write at the descriptor's own position, moved on by what
 * was transferred; files without a position pass none. */
template <typename Buf, typename Count>
static ssize_t rw_at_file_pos(unsigned int fd, Buf __user *buf, Count count,
			      ssize_t (*op)(struct file *, Buf __user *, Count, loff_t *))
{
	struct fd f = fdget_pos(fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);

		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = op(f.file, buf, count, ppos);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

extern "C" ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count)
{
	return rw_at_file_pos(fd, buf, count, vfs_read);
}

extern "C" ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count)
{
	return rw_at_file_pos(fd, buf, count, vfs_write);
}

extern "C" ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;

	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_POS_READ)
			ret = vfs_read(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

extern "C" ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;

	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_POS_WRITE)
			ret = vfs_write(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

namespace {

/* The whole vector in one call of the file's iterator operation. */
ssize_t do_iter_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type)
{
	struct kiocb kiocb;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	if (type == READ)
		ret = sync_result(filp->f_op->read_iter(&kiocb, iter));
	else
		ret = sync_result(filp->f_op->write_iter(&kiocb, iter));
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

/* Files with only the single-buffer operations see one call per segment,
 * until one moves less than it was offered. */
ssize_t do_loop_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type)
{
	ssize_t ret = 0;

	while (iov_iter_count(iter)) {
		const struct iovec *iov = iter_iov(iter);
		char __user *base = static_cast<char __user *>(iov->iov_base) + iter->iov_offset;
		size_t len = iter_is_ubuf(iter) ? iter->count : iov->iov_len - iter->iov_offset;
		ssize_t nr;

		if (type == READ)
			nr = filp->f_op->read(filp, base, len, ppos);
		else
			nr = filp->f_op->write(filp, base, len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if (static_cast<size_t>(nr) != len)
			break;
		iov_iter_advance(iter, static_cast<size_t>(nr));
	}
	return ret;
}

ssize_t do_iter_read(struct file *file, struct iov_iter *iter, loff_t *pos)
{
	size_t tot_len;
	ssize_t ret = 0;

	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!(file->f_mode & FMODE_HAS_READ))
		return -EINVAL;

	tot_len = iov_iter_count(iter);
	if (!tot_len)
		goto out;
	ret = rw_verify_area(READ, file, pos, tot_len);
	if (ret < 0)
		return ret;

	if (file->f_op->read_iter)
		ret = do_iter_readv_writev(file, iter, pos, READ);
	else
		ret = do_loop_readv_writev(file, iter, pos, READ);
out:
	if (ret >= 0)
		fsnotify_access(file);
	return ret;
}

ssize_t do_iter_write(struct file *file, struct iov_iter *iter, loff_t *pos)
{
	size_t tot_len;
	ssize_t ret;

	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_HAS_WRITE))
		return -EINVAL;

	tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	ret = rw_verify_area(WRITE, file, pos, tot_len);
	if (ret < 0)
		return ret;

	if (file->f_op->write_iter)
		ret = do_iter_readv_writev(file, iter, pos, WRITE);
	else
		ret = do_loop_readv_writev(file, iter, pos, WRITE);
	if (ret > 0)
		fsnotify_modify(file);
	return ret;
}

} // namespace

extern "C" ssize_t vfs_readv(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret;

	ret = import_iovec(ITER_DEST, vec, static_cast<unsigned int>(min(vlen, static_cast<unsigned long>(UINT_MAX))),
			   ARRAY_SIZE(iovstack), &iov, &iter);
	if (ret >= 0) {
		ret = do_iter_read(file, &iter, pos);
		kfree(iov);
	}
	return ret;
}

/* The whole vector is one write under one freeze protection. */
extern "C" ssize_t vfs_writev(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret;

	ret = import_iovec(ITER_SOURCE, vec, static_cast<unsigned int>(min(vlen, static_cast<unsigned long>(UINT_MAX))),
			   ARRAY_SIZE(iovstack), &iov, &iter);
	if (ret >= 0) {
		file_start_write(file);
		ret = do_iter_write(file, &iter, pos);
		file_end_write(file);
		kfree(iov);
	}
	return ret;
}

extern "C" ssize_t do_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	ssize_t ret = rw_at_file_pos(static_cast<unsigned int>(fd), vec, vlen, vfs_readv);

	if (ret > 0)
		add_rchar(current, ret);
	inc_syscr(current);
	return ret;
}

extern "C" ssize_t do_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	ssize_t ret = rw_at_file_pos(static_cast<unsigned int>(fd), vec, vlen, vfs_writev);

	if (ret > 0)
		add_wchar(current, ret);
	inc_syscw(current);
	return ret;
}

extern "C" int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count)
{
	struct inode *inode = file->f_mapping->host;
	loff_t max_size = inode->i_sb->s_maxbytes;
	loff_t limit = static_cast<loff_t>(rlimit(RLIMIT_FSIZE));

	if (limit != static_cast<loff_t>(RLIM_INFINITY)) {
		if (pos >= limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		*count = min(*count, limit - pos);
	}

	if (!(file->f_flags & O_LARGEFILE))
		max_size = MAX_NON_LFS;

	if (unlikely(pos >= max_size))
		return -EFBIG;

	*count = min(*count, max_size - pos);
	return 0;
}

extern "C" int generic_write_checks_count(struct kiocb *iocb, loff_t *count)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;

	if (IS_SWAPFILE(inode))
		return -ETXTBSY;

	if (!*count)
		return 0;

	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(inode);

	if ((iocb->ki_flags & IOCB_NOWAIT) &&
	    !((iocb->ki_flags & IOCB_DIRECT) || (file->f_mode & FMODE_ASYNC_BUFFERED_WRITE)))
		return -EINVAL;

	return generic_write_check_limits(iocb->ki_filp, iocb->ki_pos, count);
}

extern "C" ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	loff_t count = static_cast<loff_t>(iov_iter_count(from));
	int ret = generic_write_checks_count(iocb, &count);

	if (ret)
		return ret;

	iov_iter_truncate(from, static_cast<u64>(count));
	return static_cast<ssize_t>(iov_iter_count(from));
}

/* seeking */

extern "C" loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !unsigned_offsets(file))
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;

	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

extern "C" loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	switch (whence) {
	case SEEK_END:
		offset = add_wrap(offset, eof);
		break;
	case SEEK_CUR:
		/*
		 * The position query takes no lock and writes nothing: a
		 * concurrent read, write or seek may have moved f_pos, and
		 * this must not move it back.
		 */
		if (offset == 0)
			return file->f_pos;
		/* Two relative moves of a shared file both take effect. */
		spin_lock(&file->f_lock);
		offset = vfs_setpos(file, add_wrap(file->f_pos, offset), maxsize);
		spin_unlock(&file->f_lock);
		return offset;
	case SEEK_DATA:
		/* The whole file is data; a negative offset is beyond it. */
		if (static_cast<u64>(offset) >= static_cast<u64>(eof))
			return -ENXIO;
		break;
	case SEEK_HOLE:
		/* The only hole is at the end. */
		if (static_cast<u64>(offset) >= static_cast<u64>(eof))
			return -ENXIO;
		offset = eof;
		break;
	}

	return vfs_setpos(file, offset, maxsize);
}

extern "C" loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;

	return generic_file_llseek_size(file, offset, whence, inode->i_sb->s_maxbytes, i_size_read(inode));
}

extern "C" loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
	case SEEK_END:
		return generic_file_llseek_size(file, offset, whence, size, size);
	default:
		return -EINVAL;
	}
}

extern "C" loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, OFFSET_MAX, 0);
	default:
		return -EINVAL;
	}
}

extern "C" loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, size, 0);
	default:
		return -EINVAL;
	}
}

extern "C" loff_t noop_llseek(struct file *file, loff_t, int) { return file->f_pos; }

extern "C" loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file_inode(file);
	loff_t retval;

	inode_lock(inode);
	switch (whence) {
	case SEEK_END:
		offset = add_wrap(offset, i_size_read(inode));
		break;
	case SEEK_CUR:
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset = add_wrap(offset, file->f_pos);
		break;
	case SEEK_DATA:
		/* Everything before the end is data. */
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		break;
	case SEEK_HOLE:
		/* The only hole is at the end. */
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		offset = inode->i_size;
		break;
	}
	retval = -EINVAL;
	if (offset >= 0 || unsigned_offsets(file)) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	inode_unlock(inode);
	return retval;
}

extern "C" loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	if (!(file->f_mode & FMODE_SEEKABLE))
		return -ESPIPE;
	return file->f_op->llseek(file, offset, whence);
}

extern "C" long ksys_lseek(unsigned int fd, long offset, unsigned int whence)
{
	long retval;
	struct fd f = fdget_pos(fd);

	if (!f.file)
		return -EBADF;

	retval = -EINVAL;
	if (whence <= SEEK_MAX) {
		loff_t res = vfs_llseek(f.file, offset, static_cast<int>(whence));

		retval = static_cast<long>(res);
		/* The position has moved even when the result does not fit. */
		if (res != static_cast<loff_t>(retval))
			retval = -EOVERFLOW;
	}
	fdput_pos(f);
	return retval;
}

extern "C" long ksys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low,
			    loff_t __user *result, unsigned int whence)
{
	long retval;
	struct fd f = fdget_pos(fd);
	loff_t offset;

	if (!f.file)
		return -EBADF;

	retval = -EINVAL;
	if (whence > SEEK_MAX)
		goto out_putf;

	offset = vfs_llseek(f.file, static_cast<loff_t>((static_cast<u64>(offset_high) << 32) | offset_low),
			    static_cast<int>(whence));

	retval = static_cast<long>(offset);
	if (offset >= 0) {
		retval = -EFAULT;
		if (!copy_to_user(result, &offset, sizeof(offset)))
			retval = 0;
	}
out_putf:
	fdput_pos(f);
	return retval;
}

/* The system-call handlers: a call's arguments come as the o32 registers
 * and stack words carry them, so a mode arrives as a full word. */
extern "C" {

long sys_read(unsigned int fd, char __user *buf, size_t count)
{
	return ksys_read(fd, buf, count);
}

long sys_write(unsigned int fd, const char __user *buf, size_t count)
{
	return ksys_write(fd, buf, count);
}

long sys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	return ksys_pread64(fd, buf, count, pos);
}

long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	return ksys_pwrite64(fd, buf, count, pos);
}

long sys_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	return do_readv(fd, vec, vlen);
}

long sys_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	return do_writev(fd, vec, vlen);
}

long sys_lseek(unsigned int fd, long offset, unsigned int whence)
{
	return ksys_lseek(fd, offset, whence);
}

long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low, loff_t __user *result, unsigned int whence)
{
	return ksys_llseek(fd, offset_high, offset_low, result, whence);
}

} // extern "C"
