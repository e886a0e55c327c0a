/*
 * fcntl: duplication, the close-on-exec flag and the status flags of an
 * open file. Record locks, leases, directory notification, pipe sizes,
 * seals, write-life hints and the owner of signal-driven I/O belong to
 * their own subsystems and are reached from here.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/mount.h>
#include <vorix/spinlock.h>
#include <vorix/syscalls.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "files_internal.h"

namespace {

/* The status flags F_SETFL may change; every other bit of its argument
 * is ignored. */
constexpr unsigned int SETFL_MASK = O_APPEND | O_NONBLOCK | O_DIRECT | O_NOATIME;
static_assert(SETFL_MASK == 0x48088);

/* What a path-only descriptor allows: it has no file operations. */
bool check_fcntl_cmd(unsigned int cmd)
{
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
	case F_GETFD:
	case F_SETFD:
	case F_GETFL:
		return true;
	}
	return false;
}

long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	switch (cmd) {
	case F_DUPFD:
		return f_dupfd(static_cast<unsigned int>(arg), filp, 0);
	case F_DUPFD_CLOEXEC:
		return f_dupfd(static_cast<unsigned int>(arg), filp, O_CLOEXEC);
	case F_GETFD:
		return get_close_on_exec(static_cast<unsigned int>(fd)) ? FD_CLOEXEC : 0;
	case F_SETFD:
		set_close_on_exec(static_cast<unsigned int>(fd), arg & FD_CLOEXEC);
		return 0;
	case F_GETFL:
		return filp->f_flags;
	case F_SETFL:
		return setfl(fd, filp, static_cast<unsigned int>(arg));
	case F_SETLK:
	case F_SETLKW:
	case F_GETLK:
	case F_SETSIG:
	case F_GETSIG:
	case F_SETOWN_EX:
	case F_GETOWN_EX:
	case F_GETOWN:
	case F_SETOWN:
	case F_SETLEASE:
	case F_GETLEASE:
	case F_NOTIFY:
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
	case F_ADD_SEALS:
	case F_GET_SEALS:
	case F_GET_RW_HINT:
	case F_SET_RW_HINT:
		/* CALL SITE: record locks and leases (fcntl_setlk, fcntl_getlk,
		 * fcntl_setlease, fcntl_getlease), directory notification
		 * (fcntl_dirnotify), the owner and signal of signal-driven I/O
		 * (f_setown, f_getown and their records), pipe_fcntl, memfd_fcntl
		 * and write-life hints once those exist; until then they are
		 * refused like unknown commands. */
		return -EINVAL;
	}
	return -EINVAL;
}

long fcntl_common(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget_raw(fd);
	long err;

	if (!f.file)
		return -EBADF;
	if (unlikely(f.file->f_mode & FMODE_PATH_ONLY) && !check_fcntl_cmd(cmd)) {
		err = -EBADF;
		goto out;
	}
	err = security_file_fcntl(f.file, cmd, arg);
	if (err)
		goto out;
	switch (cmd) {
	case F_GETLK64:
	case F_SETLK64:
	case F_SETLKW64:
	case F_OFD_GETLK:
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		/* CALL SITE: fcntl64's fcntl_getlk64 and fcntl_setlk64 once
		 * record locks exist; fcntl itself refuses these commands. */
		err = -EINVAL;
		break;
	default:
		err = do_fcntl(static_cast<int>(fd), cmd, arg, f.file);
		break;
	}
out:
	fdput(f);
	return err;
}

} // namespace

/* F_SETFL: only the append, non-blocking, direct and no-access-time bits
 * change; the signal-driven bit moves through the file's fasync. */
extern "C" int setfl(int fd, struct file *filp, unsigned int arg)
{
	struct inode *inode = file_inode(filp);
	int error = 0;

	/* An append-only file stays append-only. */
	if (((arg ^ filp->f_flags) & O_APPEND) && IS_APPEND(inode))
		return -EPERM;
	/* O_NOATIME can only be set by the owner or a privileged caller. */
	if ((arg & O_NOATIME) && !(filp->f_flags & O_NOATIME))
		if (!inode_owner_or_capable(mnt_idmap(filp->f_path.mnt), inode))
			return -EPERM;
	/* For pipes O_DIRECT selects packet mode. */
	if ((arg & O_DIRECT) && !S_ISFIFO(inode->i_mode) && !(filp->f_mode & FMODE_DIRECT_OK))
		return -EINVAL;

	if (filp->f_op->check_flags)
		error = filp->f_op->check_flags(static_cast<int>(arg));
	if (!error && filp->f_op->setfl)
		error = filp->f_op->setfl(filp, arg);
	if (error)
		return error;

	if (((arg ^ filp->f_flags) & O_SIGIO) && filp->f_op->fasync) {
		error = filp->f_op->fasync(fd, filp, (arg & O_SIGIO) != 0);
		if (error < 0)
			return error;
		error = 0;
	}
	spin_lock(&filp->f_lock);
	filp->f_flags = (arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK);
	filp->f_iocb_flags = static_cast<unsigned int>(iocb_flags(filp));
	spin_unlock(&filp->f_lock);
	return error;
}

extern "C" long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	return fcntl_common(fd, cmd, arg);
}

extern "C" long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	return fcntl_common(fd, cmd, arg);
}
