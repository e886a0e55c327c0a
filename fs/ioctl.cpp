/*
 * The ioctl call: a fixed set of generic requests (descriptor flags,
 * non-blocking and asynchronous mode, byte counts, freezing, block
 * mapping, preallocation) has its turn before the file's own
 * unlocked_ioctl operation.
 */
#include <vorix/capability.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/stat.h>
#include <vorix/syscalls.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/falloc.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/asm/ioctls.h>
#include <uapi/vorix/fs.h>
#include <uapi/vorix/stat.h>

#include "files_internal.h"

namespace {

/* The preallocation record of the space requests. */
struct space_resv {
	s16 l_type; /* ignored */
	s16 l_whence;
	s64 l_start;
	s64 l_len;
	s32 l_sysid;
	u32 l_pid;
	s32 l_pad[4];
};
static_assert(sizeof(struct space_resv) == 48);
static_assert(__builtin_offsetof(struct space_resv, l_start) == 8);
static_assert(__builtin_offsetof(struct space_resv, l_len) == 16);
static_assert(__builtin_offsetof(struct space_resv, l_pid) == 28);

template <typename T> [[nodiscard]] int get_user_value(T *val, unsigned long arg)
{
	return copy_from_user(val, reinterpret_cast<const void __user *>(arg), sizeof(*val)) ? -EFAULT : 0;
}

template <typename T> [[nodiscard]] int put_user_value(T val, unsigned long arg)
{
	return copy_to_user(reinterpret_cast<void __user *>(arg), &val, sizeof(val)) ? -EFAULT : 0;
}

DEFINE_RATELIMIT_STATE(fibmap_warning, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

/* A file block to a device block; 0 is stored when there is none. */
int ioctl_fibmap(struct file *filp, unsigned long arg)
{
	struct inode *inode = file_inode(filp);
	struct super_block *sb = inode->i_sb;
	int error, ur_block;
	sector_t block;

	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	error = get_user_value(&ur_block, arg);
	if (error)
		return error;
	if (ur_block < 0)
		return -EINVAL;

	block = static_cast<sector_t>(ur_block);
	error = bmap(inode, &block);
	if (block > INT_MAX) {
		error = -ERANGE;
		if (__ratelimit(&fibmap_warning))
			pr_warn("[%s/%d] FS: %s File: %pD4 would truncate fibmap result\n", current->comm,
				task_pid_nr(current), sb->s_id, filp);
	}
	if (error)
		ur_block = 0;
	else
		ur_block = static_cast<int>(block);
	if (put_user_value(ur_block, arg))
		error = -EFAULT;
	return error;
}

int ioctl_preallocate(struct file *filp, int mode, unsigned long arg)
{
	struct inode *inode = file_inode(filp);
	struct space_resv sr;

	if (copy_from_user(&sr, reinterpret_cast<const void __user *>(arg), sizeof(sr)))
		return -EFAULT;

	switch (sr.l_whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		sr.l_start += filp->f_pos;
		break;
	case SEEK_END:
		sr.l_start += i_size_read(inode);
		break;
	default:
		return -EINVAL;
	}
	return vfs_fallocate(filp, mode | FALLOC_KEEP_SIZE, sr.l_start, sr.l_len);
}

/* The requests only regular files answer here. */
int file_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case FIBMAP:
		return ioctl_fibmap(filp, arg);
	case FS_IOC_RESVSP:
	case FS_IOC_RESVSP64:
		return ioctl_preallocate(filp, 0, arg);
	case FS_IOC_UNRESVSP:
	case FS_IOC_UNRESVSP64:
		return ioctl_preallocate(filp, FALLOC_PUNCH_HOLE, arg);
	case FS_IOC_ZERO_RANGE:
		return ioctl_preallocate(filp, FALLOC_ZERO_RANGE, arg);
	}
	return -ENOIOCTLCMD;
}

int ioctl_fionbio(struct file *filp, unsigned long arg)
{
	int on, error = get_user_value(&on, arg);

	if (error)
		return error;
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= O_NONBLOCK;
	else
		filp->f_flags &= ~O_NONBLOCK;
	spin_unlock(&filp->f_lock);
	return 0;
}

/* The file's fasync operation sets or clears O_SIGIO itself. */
int ioctl_fioasync(unsigned int fd, struct file *filp, unsigned long arg)
{
	int on, error = get_user_value(&on, arg);
	unsigned int flag;

	if (error)
		return error;
	flag = on ? O_SIGIO : 0;
	if ((flag ^ filp->f_flags) & O_SIGIO) {
		if (filp->f_op->fasync)
			error = filp->f_op->fasync(static_cast<int>(fd), filp, on != 0);
		else
			error = -ENOTTY;
	}
	return error < 0 ? error : 0;
}

int ioctl_fsfreeze(struct file *filp)
{
	struct super_block *sb = file_inode(filp)->i_sb;

	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_op->freeze_fs && !sb->s_op->freeze_super)
		return -EOPNOTSUPP;
	if (sb->s_op->freeze_super)
		return sb->s_op->freeze_super(sb, FREEZE_HOLDER_USERSPACE);
	return freeze_super(sb, FREEZE_HOLDER_USERSPACE);
}

int ioctl_fsthaw(struct file *filp)
{
	struct super_block *sb = file_inode(filp)->i_sb;

	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (sb->s_op->thaw_super)
		return sb->s_op->thaw_super(sb, FREEZE_HOLDER_USERSPACE);
	return thaw_super(sb, FREEZE_HOLDER_USERSPACE);
}

/* The generic requests; -ENOIOCTLCMD hands a request to the file. */
int do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(filp);

	switch (cmd) {
	case FIOCLEX:
		set_close_on_exec(fd, 1);
		return 0;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(filp, arg);
	case FIOASYNC:
		return ioctl_fioasync(fd, filp, arg);
	case FIOQSIZE:
		if (S_ISDIR(inode->i_mode) || S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode))
			return put_user_value(static_cast<loff_t>(inode_get_bytes(inode)), arg);
		return -ENOTTY;
	case FIFREEZE:
		return ioctl_fsfreeze(filp);
	case FITHAW:
		return ioctl_fsthaw(filp);
	case FIGETBSZ:
		if (!inode->i_sb->s_blocksize)
			return -EINVAL;
		return put_user_value(static_cast<int>(inode->i_sb->s_blocksize), arg);
	case FIONREAD:
		if (!S_ISREG(inode->i_mode))
			return vfs_ioctl(filp, cmd, arg);
		return put_user_value(static_cast<int>(i_size_read(inode) - filp->f_pos), arg);
	}
	/* CALL SITE: extent maps (FS_IOC_FIEMAP), cloning and deduplication
	 * (FICLONE, FICLONERANGE, FIDEDUPERANGE) and the attribute flags
	 * (FS_IOC_GETFLAGS and its siblings) once extent maps, range cloning
	 * and fileattr exist; until then they reach the file's own operation. */
	if (S_ISREG(inode->i_mode))
		return file_ioctl(filp, cmd, arg);
	return -ENOIOCTLCMD;
}

} // namespace

/* The file's own operation; ENOTTY when it has none or does not know the
 * request. */
extern "C" long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	long error;

	if (!filp->f_op->unlocked_ioctl)
		return -ENOTTY;
	error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = -ENOTTY;
	return error;
}

extern "C" long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget(fd);
	long error;

	if (!f.file)
		return -EBADF;
	error = security_file_ioctl(f.file, cmd, arg);
	if (!error) {
		error = do_vfs_ioctl(f.file, fd, cmd, arg);
		if (error == -ENOIOCTLCMD)
			error = vfs_ioctl(f.file, cmd, arg);
	}
	fdput(f);
	return error;
}
