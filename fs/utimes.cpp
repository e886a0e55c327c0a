/*
 * Setting a file's access and modification times: the common body, its
 * name and descriptor forms, and the five calls with their user records.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/time_types.h>
#include <uapi/vorix/utime.h>

#include "files_internal.h"

namespace {

bool nsec_valid(long nsec)
{
	if (nsec == UTIME_OMIT || nsec == UTIME_NOW)
		return true;
	return static_cast<unsigned long>(nsec) < NSEC_PER_SEC;
}

long do_utimes_path(int dfd, const char __user *filename, struct timespec64 *times, int flags)
{
	struct path path;
	unsigned int lookup_flags = 0;
	long error;

	if (flags & ~(AT_FLAG_NO_FOLLOW | AT_FLAG_EMPTY_PATH))
		return -EINVAL;

	if (!(flags & AT_FLAG_NO_FOLLOW))
		lookup_flags |= LOOKUP_FOLLOW;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= LOOKUP_EMPTY;

retry:
	error = user_path_at(dfd, filename, lookup_flags, &path);
	if (error)
		return error;

	error = vfs_utimes(&path, times);
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

long do_utimes_fd(int fd, struct timespec64 *times, int flags)
{
	struct fd f;
	long error;

	if (flags)
		return -EINVAL;

	f = fdget(static_cast<unsigned int>(fd));
	if (!f.file)
		return -EBADF;
	error = vfs_utimes(&f.file->f_path, times);
	fdput(f);
	return error;
}

/* utimes and futimesat: seconds and microseconds, both given or neither. */
long do_futimesat(int dfd, const char __user *filename, struct old_timeval32 __user *t)
{
	struct timespec64 tstimes[2];

	if (t) {
		struct old_timeval32 tv[2];

		if (copy_from_user(tv, t, sizeof(tv)))
			return -EFAULT;
		/* This also refuses the two special nanosecond values. */
		if (static_cast<u32>(tv[0].tv_usec) >= USEC_PER_SEC || static_cast<u32>(tv[1].tv_usec) >= USEC_PER_SEC)
			return -EINVAL;
		for (int i = 0; i < 2; i++) {
			tstimes[i].tv_sec = tv[i].tv_sec;
			tstimes[i].tv_nsec = tv[i].tv_usec * 1000L;
		}
	}
	return do_utimes(dfd, filename, t ? tstimes : nullptr, 0);
}

} // namespace

extern "C" {

int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	int error;
	struct iattr newattrs = {};
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;

	if (times) {
		if (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec))
			return -EINVAL;
		/* Both "now" is the same as no times at all. */
		if (times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
			times = nullptr;
	}

	error = mnt_want_write(path->mnt);
	if (error)
		return error;

	newattrs.ia_valid = IA_CTIME | IA_MTIME | IA_ATIME;
	if (times) {
		if (times[0].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~IA_ATIME;
		} else if (times[0].tv_nsec != UTIME_NOW) {
			newattrs.ia_atime = times[0];
			newattrs.ia_valid |= IA_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~IA_MTIME;
		} else if (times[1].tv_nsec != UTIME_NOW) {
			newattrs.ia_mtime = times[1];
			newattrs.ia_valid |= IA_MTIME_SET;
		}
		/* Explicit times need ownership; "now" only write access. */
		newattrs.ia_valid |= IA_TIMES_SET;
	} else {
		newattrs.ia_valid |= IA_TOUCH;
	}

	inode_lock(inode);
	error = notify_change(mnt_idmap(path->mnt), path->dentry, &newattrs, &delegated_inode);
	inode_unlock(inode);
	/* CALL SITE: a delegation that had to be broken is waited for
	 * (break_deleg_wait) and the change retried once file leases exist;
	 * until then notify_change never hands one back. */
	if (delegated_inode)
		iput(delegated_inode);

	mnt_drop_write(path->mnt);
	return error;
}

long do_utimes(int dfd, const char __user *filename, struct timespec64 *times, int flags)
{
	if (filename == nullptr && dfd != AT_FDCWD)
		return do_utimes_fd(dfd, times, flags);
	return do_utimes_path(dfd, filename, times, flags);
}

long ksys_utimensat(int dfd, const char __user *filename, struct old_timespec32 __user *utimes, int flags)
{
	struct timespec64 tstimes[2];

	if (utimes) {
		struct old_timespec32 ts[2];

		if (copy_from_user(ts, utimes, sizeof(ts)))
			return -EFAULT;
		for (int i = 0; i < 2; i++) {
			tstimes[i].tv_sec = ts[i].tv_sec;
			tstimes[i].tv_nsec = ts[i].tv_nsec;
		}
		/* Nothing to change: not even the name is looked at. */
		if (tstimes[0].tv_nsec == UTIME_OMIT && tstimes[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, flags);
}

long ksys_utimensat_time64(int dfd, const char __user *filename, struct __kernel_timespec __user *utimes, int flags)
{
	struct timespec64 tstimes[2];

	if (utimes) {
		struct __kernel_timespec ts[2];

		if (copy_from_user(ts, utimes, sizeof(ts)))
			return -EFAULT;
		for (int i = 0; i < 2; i++) {
			tstimes[i].tv_sec = ts[i].tv_sec;
			/* Only the low word of the nanoseconds counts. */
			tstimes[i].tv_nsec = static_cast<long>(static_cast<s32>(ts[i].tv_nsec));
		}
		if (tstimes[0].tv_nsec == UTIME_OMIT && tstimes[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, flags);
}

long ksys_futimesat(int dfd, const char __user *filename, struct old_timeval32 __user *t)
{
	return do_futimesat(dfd, filename, t);
}

long ksys_utimes(const char __user *filename, struct old_timeval32 __user *t)
{
	return do_futimesat(AT_FDCWD, filename, t);
}

long ksys_utime(const char __user *filename, struct old_utimbuf32 __user *t)
{
	struct timespec64 tv[2];

	if (t) {
		struct old_utimbuf32 buf;

		if (copy_from_user(&buf, t, sizeof(buf)))
			return -EFAULT;
		tv[0].tv_sec = buf.actime;
		tv[1].tv_sec = buf.modtime;
		tv[0].tv_nsec = 0;
		tv[1].tv_nsec = 0;
	}
	return do_utimes(AT_FDCWD, filename, t ? tv : nullptr, 0);
}

} // extern "C"

/* The system-call handlers: a call's arguments come as the o32 registers
 * and stack words carry them, so a mode arrives as a full word. */
extern "C" {

long sys_utime32(const char __user *filename, struct old_utimbuf32 __user *times)
{
	return ksys_utime(filename, times);
}

long sys_utimes_time32(const char __user *filename, struct old_timeval32 __user *utimes)
{
	return ksys_utimes(filename, utimes);
}

long sys_futimesat_time32(int dfd, const char __user *filename, struct old_timeval32 __user *utimes)
{
	return ksys_futimesat(dfd, filename, utimes);
}

long sys_utimensat_time32(int dfd, const char __user *filename, struct old_timespec32 __user *utimes, int flags)
{
	return ksys_utimensat(dfd, filename, utimes, flags);
}

long sys_utimensat(int dfd, const char __user *filename, struct __kernel_timespec __user *utimes, int flags)
{
	return ksys_utimensat_time64(dfd, filename, utimes, flags);
}

} // extern "C"
