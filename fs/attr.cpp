/*
 * Attribute changes: the one entry point every change of owner, group,
 * mode, size or times goes through, the checks a file system makes from its
 * setattr operation, the copy of an accepted change into the inode, and the
 * rules for dropping the set-user-ID and set-group-ID bits.
 */
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/namei.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/uidgid.h>
#include <uapi/vorix/resource.h>
#include <uapi/vorix/stat.h>

#include "files_internal.h"

namespace {

bool vfsgid_has_fsmapping(struct mnt_idmap *idmap, struct user_namespace *fs_userns, vfsgid_t vfsgid)
{
	return gid_valid(from_vfsgid(idmap, fs_userns, vfsgid));
}

/* May the caller give the inode the owner ia_vfsuid? */
bool chown_ok(struct mnt_idmap *idmap, const struct inode *inode, vfsuid_t ia_vfsuid)
{
	vfsuid_t vfsuid = i_uid_into_vfsuid(idmap, inode);

	if (vfsuid_eq_kuid(vfsuid, current_fsuid()) && vfsuid_eq(ia_vfsuid, vfsuid))
		return true;
	if (capable_wrt_inode_uidgid(idmap, inode, CAP_CHOWN))
		return true;
	/* An owner the caller's namespace cannot see is the file system's
	 * administrator's to change. */
	if (!vfsuid_valid(vfsuid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}

/* May the caller give the inode the group ia_vfsgid? */
bool chgrp_ok(struct mnt_idmap *idmap, const struct inode *inode, vfsgid_t ia_vfsgid)
{
	vfsuid_t vfsuid = i_uid_into_vfsuid(idmap, inode);
	vfsgid_t vfsgid = i_gid_into_vfsgid(idmap, inode);

	if (vfsuid_eq_kuid(vfsuid, current_fsuid())) {
		if (vfsgid_eq(ia_vfsgid, vfsgid))
			return true;
		if (vfsgid_in_group_p(ia_vfsgid))
			return true;
	}
	if (capable_wrt_inode_uidgid(idmap, inode, CAP_CHOWN))
		return true;
	if (!vfsgid_valid(vfsgid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}

} // namespace

extern "C" {

int setattr_should_drop_sgid(struct mnt_idmap *idmap, const struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (!(mode & S_ISGID))
		return 0;
	/* With group-execute the bit means "set-group-ID program". */
	if (mode & S_IXGRP)
		return IA_KILL_SGID;
	if (!in_group_or_capable(idmap, inode, i_gid_into_vfsgid(idmap, inode)))
		return IA_KILL_SGID;
	return 0;
}

int setattr_should_drop_suidgid(struct mnt_idmap *idmap, struct inode *inode)
{
	umode_t mode = inode->i_mode;
	int kill = 0;

	if (mode & S_ISUID)
		kill = IA_KILL_SUID;
	kill |= setattr_should_drop_sgid(idmap, inode);

	if (kill && !capable(CAP_FSETID) && S_ISREG(mode))
		return kill;
	return 0;
}

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (offset < 0)
		return -EINVAL;
	if (inode->i_size < offset) {
		unsigned long limit = rlimit(RLIMIT_FSIZE);

		if (limit != RLIM_INFINITY && offset > static_cast<loff_t>(limit)) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else {
		/* Cutting a swap file would pull blocks from under the swapper. */
		if (IS_SWAPFILE(inode))
			return -ETXTBSY;
	}
	return 0;
}

int may_setattr(struct mnt_idmap *idmap, struct inode *inode, unsigned int ia_valid)
{
	int error;

	if (ia_valid & (IA_MODE | IA_UID | IA_GID | IA_TIMES_SET)) {
		if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
			return -EPERM;
	}

	/* Setting both times to now is a write, not an ownership matter. */
	if (ia_valid & IA_TOUCH) {
		if (IS_IMMUTABLE(inode))
			return -EPERM;
		if (!inode_owner_or_capable(idmap, inode)) {
			error = inode_permission(idmap, inode, MAY_WRITE);
			if (error)
				return error;
		}
	}
	return 0;
}

int setattr_prepare(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	unsigned int ia_valid = attr->ia_valid;

	/* The size checks hold even for a forced change. */
	if (ia_valid & IA_SIZE) {
		int error;

		if (inode->i_flags & IFLAG_VERITY)
			return -EPERM;
		error = inode_newsize_ok(inode, attr->ia_size);
		if (error)
			return error;
	}

	if (ia_valid & IA_FORCE)
		goto kill_priv;

	if ((ia_valid & IA_UID) && !chown_ok(idmap, inode, attr->ia_vfsuid))
		return -EPERM;

	if ((ia_valid & IA_GID) && !chgrp_ok(idmap, inode, attr->ia_vfsgid))
		return -EPERM;

	if (ia_valid & IA_MODE) {
		vfsgid_t vfsgid;

		if (!inode_owner_or_capable(idmap, inode))
			return -EPERM;
		vfsgid = (ia_valid & IA_GID) ? attr->ia_vfsgid : i_gid_into_vfsgid(idmap, inode);
		/* Outside the group, set-group-ID is quietly dropped. */
		if (!in_group_or_capable(idmap, inode, vfsgid))
			attr->ia_mode &= static_cast<umode_t>(~S_ISGID);
	}

	if (ia_valid & (IA_MTIME_SET | IA_ATIME_SET | IA_TIMES_SET)) {
		if (!inode_owner_or_capable(idmap, inode))
			return -EPERM;
	}

kill_priv:
	if (ia_valid & IA_KILL_PRIV)
		return security_inode_killpriv(idmap, dentry);
	return 0;
}

void setattr_copy(struct mnt_idmap *idmap, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & IA_UID)
		inode->i_uid = from_vfsuid(idmap, i_user_ns(inode), attr->ia_vfsuid);
	if (ia_valid & IA_GID)
		inode->i_gid = from_vfsgid(idmap, i_user_ns(inode), attr->ia_vfsgid);
	if (ia_valid & IA_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & IA_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & IA_CTIME)
		inode_set_ctime_to_ts(inode, attr->ia_ctime);
	if (ia_valid & IA_MODE) {
		umode_t mode = attr->ia_mode;

		/* The group may have changed above: judge against the new one. */
		if (!in_group_or_capable(idmap, inode, i_gid_into_vfsgid(idmap, inode)))
			mode &= static_cast<umode_t>(~S_ISGID);
		inode->i_mode = mode;
	}
}

int notify_change(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr,
		  struct inode **delegated_inode)
{
	struct inode *inode = d_inode(dentry);
	umode_t mode = inode->i_mode;
	struct timespec64 now;
	unsigned int ia_valid = attr->ia_valid;
	int error;

	WARN_ON_ONCE(!inode_is_locked(inode));

	error = may_setattr(idmap, inode, ia_valid);
	if (error)
		return error;

	if (ia_valid & IA_MODE) {
		/* A link's mode is fixed. */
		if (S_ISLNK(inode->i_mode))
			return -EOPNOTSUPP;
		/* Set-ID bits make later writes check for privileges again. */
		if (attr->ia_mode & (S_ISUID | S_ISGID))
			inode->i_flags &= ~IFLAG_NOSEC;
	}

	now = current_time(inode);
	attr->ia_ctime = now;
	if (!(ia_valid & IA_ATIME_SET))
		attr->ia_atime = now;
	else
		attr->ia_atime = timestamp_truncate(attr->ia_atime, inode);
	if (!(ia_valid & IA_MTIME_SET))
		attr->ia_mtime = now;
	else
		attr->ia_mtime = timestamp_truncate(attr->ia_mtime, inode);

	if (ia_valid & IA_KILL_PRIV) {
		error = security_inode_need_killpriv(dentry);
		if (error < 0)
			return error;
		if (error == 0)
			ia_valid = attr->ia_valid &= ~IA_KILL_PRIV;
	}

	/* The kill bits become a mode change here; a caller that also sets
	 * the mode has a bug. */
	BUG_ON((ia_valid & (IA_KILL_SUID | IA_KILL_SGID)) && (ia_valid & IA_MODE));

	if ((ia_valid & IA_KILL_SUID) && (mode & S_ISUID)) {
		ia_valid = attr->ia_valid |= IA_MODE;
		attr->ia_mode = static_cast<umode_t>(inode->i_mode & ~S_ISUID);
	}
	if ((ia_valid & IA_KILL_SGID) && (mode & S_ISGID)) {
		if (!(ia_valid & IA_MODE)) {
			ia_valid = attr->ia_valid |= IA_MODE;
			attr->ia_mode = inode->i_mode;
		}
		attr->ia_mode &= static_cast<umode_t>(~S_ISGID);
	}
	if (!(attr->ia_valid & ~(IA_KILL_SUID | IA_KILL_SGID)))
		return 0;

	/* Only owners the file system can store are written. */
	if ((ia_valid & IA_UID) && !vfsuid_has_fsmapping(idmap, i_user_ns(inode), attr->ia_vfsuid))
		return -EOVERFLOW;
	if ((ia_valid & IA_GID) && !vfsgid_has_fsmapping(idmap, i_user_ns(inode), attr->ia_vfsgid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_UID) && !vfsuid_valid(i_uid_into_vfsuid(idmap, inode)))
		return -EOVERFLOW;
	if (!(ia_valid & IA_GID) && !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)))
		return -EOVERFLOW;

	error = security_inode_setattr(idmap, dentry, attr);
	if (error)
		return error;

	/* CALL SITE: a held delegation is broken here (try_break_deleg with
	 * delegated_inode) once file leases exist; until then an inode holds
	 * none. */
	(void)delegated_inode;

	if (inode->i_op->setattr)
		error = inode->i_op->setattr(idmap, dentry, attr);
	else
		error = simple_setattr(idmap, dentry, attr);

	if (!error)
		fsnotify_change(dentry, ia_valid);
	return error;
}

} // extern "C"
