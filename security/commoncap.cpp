/*
 * The capability module: every privilege check ends here, as do the
 * tracing checks, the reading and writing of capability sets, the
 * capability fix-up on user-id changes and the capability options of the
 * process-control call. It is always the first module.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/lsm_hooks.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>
#include <vorix/binfmts.h>
#include <vorix/byteorder.h>
#include <vorix/mount.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <uapi/vorix/personality.h>
#include <uapi/vorix/prctl.h>
#include <uapi/vorix/securebits.h>

#include <vorix/xattr.h>

#include "commoncap_internal.h"

namespace {

/* The check is made with the file-system credentials. */
constexpr unsigned int PTRACE_MODE_FSCREDS = 0x08;

/* The capabilities a file-system user id of root brings. */
constexpr kernel_cap_t CAP_FS_SET = { (1ull << CAP_CHOWN) | (1ull << CAP_DAC_OVERRIDE) |
				      (1ull << CAP_DAC_READ_SEARCH) | (1ull << CAP_FOWNER) | (1ull << CAP_FSETID) |
				      (1ull << CAP_IMMUTABLE) | (1ull << CAP_MKNOD) |
				      (1ull << CAP_MAC_OVERRIDE) };
static_assert(CAP_FS_SET.val == 0x10800021full);

bool issecure(const struct cred *cred, unsigned int bit)
{
	return cred->securebits & bit;
}

} // namespace

extern "C" {

/*
 * A credential holds `cap` in `targ_ns` when it holds it effectively in
 * its own namespace and targ_ns is that namespace, or when it created
 * (owns) the ancestor of targ_ns that sits directly below its own.
 */
int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int)
{
	struct user_namespace *ns = targ_ns;

	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		/* At or above the credential's level it cannot be below it. */
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}

int cap_settime(const struct timespec64 *, const struct timezone *)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

int cap_ptrace_access_check(struct task_struct *child, unsigned int mode)
{
	int ret = 0;
	const struct cred *cred = current_cred();
	const struct cred *child_cred;

	rcu_read_lock();
	child_cred = __task_cred(child);
	kernel_cap_t caller_caps = (mode & PTRACE_MODE_FSCREDS) ? cred->cap_effective : cred->cap_permitted;
	if (cred->user_ns == child_cred->user_ns && cap_issubset(child_cred->cap_permitted, caller_caps))
		goto out;
	if (ns_capable(child_cred->user_ns, CAP_SYS_PTRACE))
		goto out;
	ret = -EPERM;
out:
	rcu_read_unlock();
	return ret;
}

int cap_ptrace_traceme(struct task_struct *parent)
{
	int ret = 0;
	const struct cred *cred = current_cred();
	const struct cred *parent_cred;

	rcu_read_lock();
	parent_cred = __task_cred(parent);
	if (cred->user_ns == parent_cred->user_ns && cap_issubset(cred->cap_permitted, parent_cred->cap_permitted))
		goto out;
	if (has_ns_capability(parent, cred->user_ns, CAP_SYS_PTRACE))
		goto out;
	ret = -EPERM;
out:
	rcu_read_unlock();
	return ret;
}

int cap_capget(const struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted)
{
	const struct cred *cred;

	rcu_read_lock();
	cred = __task_cred(target);
	*effective = cred->cap_effective;
	*inheritable = cred->cap_inheritable;
	*permitted = cred->cap_permitted;
	rcu_read_unlock();
	return 0;
}

int cap_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	/* Without CAP_SETPCAP no inheritable capability beyond what is held. */
	if (cap_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP, CAP_OPT_NONE) &&
	    !cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;

	new_cred->cap_effective = *effective;
	new_cred->cap_inheritable = *inheritable;
	new_cred->cap_permitted = *permitted;
	/* Ambient capabilities must stay both permitted and inheritable. */
	new_cred->cap_ambient = cap_intersect(new_cred->cap_ambient, cap_intersect(*permitted, *inheritable));
	return 0;
}

/*
 * After a user-id change: a task that gives up every root id loses its
 * capabilities (unless it asked to keep them); its effective set follows
 * the effective id in and out of root, and the file-system set follows
 * the file-system id.
 */
int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	kuid_t root_uid = make_kuid(old->user_ns, 0);

	switch (flags) {
	case LSM_SETID_RE:
	case LSM_SETID_ID:
	case LSM_SETID_RES:
		if (issecure(current_cred(), SECBIT_NO_SETUID_FIXUP))
			return 0;
		if ((uid_eq(old->uid, root_uid) || uid_eq(old->euid, root_uid) || uid_eq(old->suid, root_uid)) &&
		    !uid_eq(new_cred->uid, root_uid) && !uid_eq(new_cred->euid, root_uid) &&
		    !uid_eq(new_cred->suid, root_uid)) {
			if (!issecure(current_cred(), SECBIT_KEEP_CAPS)) {
				new_cred->cap_permitted = CAP_EMPTY_SET;
				new_cred->cap_effective = CAP_EMPTY_SET;
			}
			new_cred->cap_ambient = CAP_EMPTY_SET;
		}
		if (uid_eq(old->euid, root_uid) && !uid_eq(new_cred->euid, root_uid))
			new_cred->cap_effective = CAP_EMPTY_SET;
		if (!uid_eq(old->euid, root_uid) && uid_eq(new_cred->euid, root_uid))
			new_cred->cap_effective = new_cred->cap_permitted;
		return 0;
	case LSM_SETID_FS:
		if (issecure(current_cred(), SECBIT_NO_SETUID_FIXUP))
			return 0;
		if (uid_eq(old->fsuid, root_uid) && !uid_eq(new_cred->fsuid, root_uid))
			new_cred->cap_effective = cap_drop(new_cred->cap_effective, CAP_FS_SET);
		if (!uid_eq(old->fsuid, root_uid) && uid_eq(new_cred->fsuid, root_uid))
			new_cred->cap_effective = cap_combine(new_cred->cap_effective,
							      cap_intersect(CAP_FS_SET, new_cred->cap_permitted));
		return 0;
	default:
		return -EINVAL;
	}
}

} // extern "C"

namespace {

/* Installs a changed copy of the current credentials. */
int commit_changed(struct cred *new_cred)
{
	return commit_creds(new_cred);
}

int cap_prctl_drop(unsigned long cap)
{
	if (!ns_capable(current_user_ns(), CAP_SETPCAP))
		return -EPERM;
	if (cap > CAP_LAST_CAP)
		return -EINVAL;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	cap_lower(&new_cred->cap_bset, static_cast<int>(cap));
	return commit_changed(new_cred);
}

/* May the target's scheduling be changed by the caller? */
int cap_safe_nice(struct task_struct *p)
{
	rcu_read_lock();
	const struct cred *tcred = __task_cred(p);
	bool allowed = cap_issubset(tcred->cap_permitted, current_cred()->cap_permitted) ||
		       ns_capable(tcred->user_ns, CAP_SYS_NICE);
	rcu_read_unlock();
	return allowed ? 0 : -EPERM;
}

} // namespace

extern "C" {

int cap_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	const struct cred *old = current_cred();
	struct cred *new_cred;

	switch (option) {
	case PR_CAPBSET_READ:
		if (arg2 > CAP_LAST_CAP)
			return -EINVAL;
		return cap_raised(old->cap_bset, static_cast<int>(arg2));

	case PR_CAPBSET_DROP:
		return cap_prctl_drop(arg2);

	case PR_SET_SECUREBITS:
		/* A locked bit may not change, a lock may not be released,
		 * unknown bits may not be set, and CAP_SETPCAP is needed. */
		if ((((old->securebits & SECURE_ALL_LOCKS) >> 1) & (old->securebits ^ arg2)) ||
		    ((old->securebits & SECURE_ALL_LOCKS & ~arg2)) || (arg2 & ~(SECURE_ALL_LOCKS | SECURE_ALL_BITS)) ||
		    cap_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP, CAP_OPT_NONE) != 0)
			return -EPERM;
		new_cred = prepare_creds();
		if (!new_cred)
			return -ENOMEM;
		new_cred->securebits = static_cast<unsigned int>(arg2);
		return commit_changed(new_cred);

	case PR_GET_SECUREBITS:
		return static_cast<int>(old->securebits);

	case PR_GET_KEEPCAPS:
		return issecure(old, SECBIT_KEEP_CAPS) ? 1 : 0;

	case PR_SET_KEEPCAPS:
		if (arg2 > 1)
			return -EINVAL;
		if (issecure(old, SECBIT_KEEP_CAPS_LOCKED))
			return -EPERM;
		new_cred = prepare_creds();
		if (!new_cred)
			return -ENOMEM;
		if (arg2)
			new_cred->securebits |= SECBIT_KEEP_CAPS;
		else
			new_cred->securebits &= ~SECBIT_KEEP_CAPS;
		return commit_changed(new_cred);

	case PR_CAP_AMBIENT:
		if (arg2 == PR_CAP_AMBIENT_CLEAR_ALL) {
			if (arg3 | arg4 | arg5)
				return -EINVAL;
			new_cred = prepare_creds();
			if (!new_cred)
				return -ENOMEM;
			new_cred->cap_ambient = CAP_EMPTY_SET;
			return commit_changed(new_cred);
		}
		if (arg3 > CAP_LAST_CAP || arg4 || arg5)
			return -EINVAL;
		if (arg2 == PR_CAP_AMBIENT_IS_SET)
			return cap_raised(old->cap_ambient, static_cast<int>(arg3));
		if (arg2 != PR_CAP_AMBIENT_RAISE && arg2 != PR_CAP_AMBIENT_LOWER)
			return -EINVAL;
		if (arg2 == PR_CAP_AMBIENT_RAISE &&
		    (!cap_raised(old->cap_permitted, static_cast<int>(arg3)) ||
		     !cap_raised(old->cap_inheritable, static_cast<int>(arg3)) ||
		     issecure(old, SECBIT_NO_CAP_AMBIENT_RAISE)))
			return -EPERM;
		new_cred = prepare_creds();
		if (!new_cred)
			return -ENOMEM;
		if (arg2 == PR_CAP_AMBIENT_RAISE)
			cap_raise(&new_cred->cap_ambient, static_cast<int>(arg3));
		else
			cap_lower(&new_cred->cap_ambient, static_cast<int>(arg3));
		return commit_changed(new_cred);

	default:
		/* Not this module's option. */
		return -ENOSYS;
	}
}

int cap_task_setscheduler(struct task_struct *p)
{
	return cap_safe_nice(p);
}

int cap_task_setioprio(struct task_struct *p, int)
{
	return cap_safe_nice(p);
}

int cap_task_setnice(struct task_struct *p, int)
{
	return cap_safe_nice(p);
}

/* 1: the commitment may use the administrator's reserve. */
int cap_vm_enough_memory(struct mm_struct *, long)
{
	return cap_capable(current_cred(), &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NOAUDIT) == 0 ? 1 : 0;
}

/* Mapping below the administrator's limit takes CAP_SYS_RAWIO. */
int cap_mmap_addr(unsigned long addr)
{
	if (addr >= dac_mmap_min_addr)
		return 0;
	if (cap_capable(current_cred(), &init_user_ns, CAP_SYS_RAWIO, CAP_OPT_NONE))
		return -EPERM;
	current->flags |= PF_SUPERPRIV;
	return 0;
}

int cap_mmap_file(struct file *, unsigned long, unsigned long, unsigned long)
{
	return 0;
}

/* "security." attributes other than the capability one (which the
 * conversion on write guards) take CAP_SYS_ADMIN in the file system's
 * namespace. */
int cap_inode_setxattr(struct dentry *dentry, const char *name, const void *, size_t, int)
{
	if (strncmp(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN))
		return 0;
	if (!strcmp(name, XATTR_NAME_CAPS))
		return 0;
	return ns_capable(dentry->d_sb->s_user_ns, CAP_SYS_ADMIN) ? 0 : -EPERM;
}

/* Removing file capabilities takes CAP_SETFCAP over the inode; other
 * "security." attributes take CAP_SYS_ADMIN. */
int cap_inode_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name)
{
	if (strncmp(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN))
		return 0;
	if (!strcmp(name, XATTR_NAME_CAPS)) {
		struct inode *inode = d_backing_inode(dentry);

		if (!inode)
			return -EINVAL;
		return capable_wrt_inode_uidgid(idmap, inode, CAP_SETFCAP) ? 0 : -EPERM;
	}
	return ns_capable(dentry->d_sb->s_user_ns, CAP_SYS_ADMIN) ? 0 : -EPERM;
}

} // extern "C"


/* ---- file capabilities and capabilities at exec ---- */

namespace {

/* Is vfsuid root in the current task's namespace or one of its
 * ancestors? Capabilities meant for another namespace do not count. */
bool rootid_owns_currentns(vfsuid_t rootvfsuid)
{
	if (!vfsuid_valid(rootvfsuid))
		return false;
	kuid_t kroot = vfsuid_into_kuid(rootvfsuid);
	for (struct user_namespace *ns = current_user_ns();; ns = ns->parent) {
		if (from_kuid(ns, kroot) == 0)
			return true;
		if (ns == &init_user_ns)
			return false;
	}
}

u32 magic_of(const void *value)
{
	return le32_to_cpu(static_cast<const struct vfs_ns_cap_data *>(value)->magic_etc);
}

bool is_v2header(ssize_t size, const void *value)
{
	return size == XATTR_CAPS_SZ_2 && (magic_of(value) & ~VFS_CAP_FLAGS_EFFECTIVE) == VFS_CAP_REVISION_2;
}

bool is_v3header(ssize_t size, const void *value)
{
	return size == XATTR_CAPS_SZ_3 && (magic_of(value) & ~VFS_CAP_FLAGS_EFFECTIVE) == VFS_CAP_REVISION_3;
}

/* A copy of a value in the other revision, keeping its effective bit and
 * capability words. */
void *convert_caps(const void *value, u32 revision, uid_t rootid, size_t size)
{
	const struct vfs_ns_cap_data *from = static_cast<const struct vfs_ns_cap_data *>(value);
	struct vfs_ns_cap_data *to = static_cast<struct vfs_ns_cap_data *>(kzalloc(sizeof(*to), GFP_ATOMIC));

	if (!to)
		return nullptr;
	to->magic_etc = cpu_to_le32(revision | (le32_to_cpu(from->magic_etc) & VFS_CAP_FLAGS_EFFECTIVE));
	memcpy(to->data, from->data, sizeof(to->data));
	if (size == XATTR_CAPS_SZ_3)
		to->rootid = cpu_to_le32(rootid);
	return to;
}

kernel_cap_t caps_from(__le32 low, __le32 high, bool two_words)
{
	u64 v = le32_to_cpu(low);
	if (two_words)
		v |= static_cast<u64>(le32_to_cpu(high) & 0x1ff) << 32;
	return kernel_cap_t{ v };
}

bool ambient_invariant_ok(const struct cred *cred)
{
	return cap_issubset(cred->cap_ambient, cap_intersect(cred->cap_permitted, cred->cap_inheritable));
}

} // namespace

extern "C" {

int vfs_caps_from_value(struct mnt_idmap *idmap, struct user_namespace *fs_ns, const void *value, ssize_t size,
			struct cpu_vfs_cap_data *cpu_caps)
{
	const struct vfs_ns_cap_data *caps = static_cast<const struct vfs_ns_cap_data *>(value);
	kuid_t rootkuid = make_kuid(fs_ns, 0);
	bool two_words = true;

	memset(cpu_caps, 0, sizeof(*cpu_caps));
	if (size < static_cast<ssize_t>(sizeof(caps->magic_etc)))
		return -EINVAL;
	cpu_caps->magic_etc = le32_to_cpu(caps->magic_etc);
	switch (cpu_caps->magic_etc & VFS_CAP_REVISION_MASK) {
	case VFS_CAP_REVISION_1:
		if (size != XATTR_CAPS_SZ_1)
			return -EINVAL;
		two_words = false;
		break;
	case VFS_CAP_REVISION_2:
		if (size != XATTR_CAPS_SZ_2)
			return -EINVAL;
		break;
	case VFS_CAP_REVISION_3:
		if (size != XATTR_CAPS_SZ_3)
			return -EINVAL;
		rootkuid = make_kuid(fs_ns, le32_to_cpu(caps->rootid));
		break;
	default:
		return -EINVAL;
	}

	vfsuid_t rootvfsuid = make_vfsuid(idmap, fs_ns, rootkuid);
	if (!vfsuid_valid(rootvfsuid) || !rootid_owns_currentns(rootvfsuid))
		return -ENODATA;
	cpu_caps->permitted = caps_from(caps->data[0].permitted, caps->data[1].permitted, two_words);
	cpu_caps->inheritable = caps_from(caps->data[0].inheritable, caps->data[1].inheritable, two_words);
	cpu_caps->rootid = vfsuid_into_kuid(rootvfsuid);
	return 0;
}

int get_vfs_caps_from_disk(struct mnt_idmap *idmap, const struct dentry *dentry, struct cpu_vfs_cap_data *cpu_caps)
{
	struct inode *inode = d_backing_inode(dentry);
	struct vfs_ns_cap_data data;

	memset(cpu_caps, 0, sizeof(*cpu_caps));
	if (!inode)
		return -ENODATA;
	ssize_t size = __vfs_getxattr(const_cast<struct dentry *>(dentry), inode, XATTR_NAME_CAPS, &data,
				      XATTR_CAPS_SZ_3);
	if (size == -ENODATA || size == -EOPNOTSUPP)
		return -ENODATA;
	if (size < 0)
		return static_cast<int>(size);
	return vfs_caps_from_value(idmap, inode->i_sb->s_user_ns, &data, size, cpu_caps);
}

/*
 * Before a "security.capability" value is stored: only CAP_SETFCAP over
 * the inode may write one, and a value that holds for another root than
 * the file system's own is stored as revision 3 naming that root.
 */
int cap_convert_nscap(struct mnt_idmap *idmap, struct dentry *dentry, const void **ivalue, size_t size)
{
	struct inode *inode = d_backing_inode(dentry);
	struct user_namespace *task_ns = current_user_ns();

	if (!*ivalue || !inode)
		return -EINVAL;
	const ssize_t ssize = static_cast<ssize_t>(size);
	if (!is_v2header(ssize, *ivalue) && !is_v3header(ssize, *ivalue))
		return -EINVAL;
	if (!capable_wrt_inode_uidgid(idmap, inode, CAP_SETFCAP))
		return -EPERM;
	struct user_namespace *fs_ns = inode->i_sb->s_user_ns;
	if (size == XATTR_CAPS_SZ_2 && idmap == &nop_mnt_idmap && ns_capable(fs_ns, CAP_SETFCAP))
		return XATTR_CAPS_SZ_2;

	uid_t raw = size == XATTR_CAPS_SZ_3 ? le32_to_cpu(static_cast<const struct vfs_ns_cap_data *>(*ivalue)->rootid)
					    : 0;
	kuid_t rootid = make_kuid(task_ns, raw);
	if (!uid_valid(rootid))
		return -EINVAL;
	kuid_t fs_root = from_vfsuid(idmap, fs_ns, VFSUIDT_INIT(rootid));
	if (!uid_valid(fs_root))
		return -EINVAL;
	uid_t nsrootid = from_kuid(fs_ns, fs_root);
	if (nsrootid == static_cast<uid_t>(-1))
		return -EINVAL;

	void *nscap = convert_caps(*ivalue, VFS_CAP_REVISION_3, nsrootid, XATTR_CAPS_SZ_3);
	if (!nscap)
		return -ENOMEM;
	*ivalue = nscap;
	return XATTR_CAPS_SZ_3;
}

/*
 * A read of "security.capability", shown as the reader's namespace sees
 * it: revision 3 naming the root when that root is not the reader's,
 * revision 2 when it is (or an ancestor's).
 */
int cap_inode_getsecurity(struct mnt_idmap *idmap, struct inode *inode, const char *name, void **buffer, bool alloc)
{
	char *tmpbuf = nullptr;
	int ret;

	if (strcmp(name, "capability"))
		return -EOPNOTSUPP;
	struct dentry *dentry = d_find_any_alias(inode);
	if (!dentry)
		return -EINVAL;
	ssize_t size = vfs_getxattr_alloc(idmap, dentry, XATTR_NAME_CAPS, &tmpbuf, XATTR_CAPS_SZ_3, GFP_NOFS);
	dput(dentry);
	if (size < 0 || !tmpbuf) {
		ret = static_cast<int>(size);
		goto out_free;
	}

	{
		struct user_namespace *fs_ns = inode->i_sb->s_user_ns;
		uid_t root;
		bool v2 = is_v2header(size, tmpbuf);

		if (v2)
			root = 0;
		else if (is_v3header(size, tmpbuf))
			root = le32_to_cpu(reinterpret_cast<struct vfs_ns_cap_data *>(tmpbuf)->rootid);
		else {
			ret = -EINVAL;
			goto out_free;
		}
		vfsuid_t vfsroot = make_vfsuid(idmap, fs_ns, make_kuid(fs_ns, root));
		uid_t mappedroot = from_kuid(current_user_ns(), vfsuid_into_kuid(vfsroot));

		void *answer;
		if (vfsuid_valid(vfsroot) && mappedroot != static_cast<uid_t>(-1) && mappedroot != 0) {
			/* Another root than the reader's: revision 3 naming it. */
			answer = convert_caps(tmpbuf, VFS_CAP_REVISION_3, mappedroot, XATTR_CAPS_SZ_3);
			ret = XATTR_CAPS_SZ_3;
		} else if (!rootid_owns_currentns(vfsroot)) {
			ret = -EOVERFLOW;
			goto out_free;
		} else {
			answer = convert_caps(tmpbuf, VFS_CAP_REVISION_2, 0, XATTR_CAPS_SZ_2);
			ret = XATTR_CAPS_SZ_2;
		}
		if (!answer) {
			ret = -ENOMEM;
			goto out_free;
		}
		if (alloc)
			*buffer = answer;
		else
			kfree(answer);
	}
out_free:
	kfree(tmpbuf);
	return ret;
}

/* A file that carries capabilities must lose them when it is changed. */
int cap_inode_need_killpriv(struct dentry *dentry)
{
	struct inode *inode = d_backing_inode(dentry);

	if (!inode)
		return 0;
	return __vfs_getxattr(dentry, inode, XATTR_NAME_CAPS, nullptr, 0) > 0;
}

int cap_inode_killpriv(struct mnt_idmap *idmap, struct dentry *dentry)
{
	int error = __vfs_removexattr(idmap, dentry, XATTR_NAME_CAPS);

	return error == -EOPNOTSUPP ? 0 : error;
}

/*
 * Steps 2 to 11 of the capability half of exec: new permitted from the
 * file's capabilities (or root's), the unsafe-exec fall-back, ambient
 * capabilities, and whether the program runs with more privilege than its
 * caller (secure exec).
 */
int cap_bprm_apply(struct vorix_binprm *bprm, const struct cpu_vfs_cap_data *fcaps)
{
	const struct cred *old = current_cred();
	struct cred *new_cred = bprm->cred;
	kuid_t root_uid = make_kuid(new_cred->user_ns, 0);
	bool effective = false;
	bool has_fcap = false;

	new_cred->cap_permitted = CAP_EMPTY_SET;
	if (fcaps) {
		effective = fcaps->magic_etc & VFS_CAP_FLAGS_EFFECTIVE;
		has_fcap = (fcaps->magic_etc & VFS_CAP_REVISION_MASK) != 0;
		new_cred->cap_permitted = cap_combine(cap_intersect(new_cred->cap_bset, fcaps->permitted),
						      cap_intersect(new_cred->cap_inheritable, fcaps->inheritable));
		/* A program that relies on capabilities it would not get must
		 * not run without them. */
		if (effective && !cap_issubset(fcaps->permitted, new_cred->cap_permitted)) {
			new_cred->cap_permitted = CAP_EMPTY_SET;
			return -EPERM;
		}
	}

	if (!issecure(old, SECBIT_NOROOT)) {
		if (has_fcap && !uid_eq(new_cred->uid, root_uid) && uid_eq(new_cred->euid, root_uid)) {
			pr_info_once("warning: `%s' has both setuid-root and effective capabilities. Therefore not raising all capabilities.\n",
				     bprm->filename);
		} else {
			if (uid_eq(new_cred->euid, root_uid) || uid_eq(new_cred->uid, root_uid))
				new_cred->cap_permitted = cap_combine(old->cap_bset, old->cap_inheritable);
			if (uid_eq(new_cred->euid, root_uid))
				effective = true;
		}
	}

	bool gained = !cap_issubset(new_cred->cap_permitted, old->cap_permitted);
	if (gained)
		bprm->per_clear |= PER_CLEAR_ON_SETID;

	bool is_setid = !uid_eq(new_cred->euid, old->uid) || !gid_eq(new_cred->egid, old->gid);
	if ((is_setid || gained) &&
	    ((bprm->unsafe & ~LSM_UNSAFE_PTRACE) || !ptracer_capable(current, new_cred->user_ns))) {
		/* An exec others can see into gains nothing. */
		if (!ns_capable(new_cred->user_ns, CAP_SETUID) || (bprm->unsafe & LSM_UNSAFE_NO_NEW_PRIVS)) {
			new_cred->euid = new_cred->uid;
			new_cred->egid = new_cred->gid;
		}
		new_cred->cap_permitted = cap_intersect(new_cred->cap_permitted, old->cap_permitted);
	}

	new_cred->suid = new_cred->fsuid = new_cred->euid;
	new_cred->sgid = new_cred->fsgid = new_cred->egid;

	if (has_fcap || is_setid)
		new_cred->cap_ambient = CAP_EMPTY_SET;
	new_cred->cap_permitted = cap_combine(new_cred->cap_permitted, new_cred->cap_ambient);
	new_cred->cap_effective = effective ? new_cred->cap_permitted : new_cred->cap_ambient;

	if (WARN_ON(!ambient_invariant_ok(new_cred)))
		return -EPERM;

	new_cred->securebits &= ~SECBIT_KEEP_CAPS;

	if (is_setid || (!uid_eq(new_cred->uid, root_uid) &&
			 (effective || !cap_issubset(new_cred->cap_permitted, new_cred->cap_ambient))))
		bprm->secureexec = 1;
	return 0;
}

int cap_bprm_creds_from_file(struct vorix_binprm *bprm, struct file *file)
{
	struct cred *new_cred = bprm->cred;
	struct cpu_vfs_cap_data vcaps;
	bool have = false;

	if (WARN_ON(!ambient_invariant_ok(current_cred())))
		return -EPERM;

	new_cred->cap_permitted = CAP_EMPTY_SET;
	if (file_caps_enabled && mnt_may_suid(file->f_path.mnt) &&
	    current_in_userns(file->f_path.mnt->mnt_sb->s_user_ns)) {
		int rc = get_vfs_caps_from_disk(mnt_idmap(file->f_path.mnt), file->f_path.dentry, &vcaps);

		if (rc == -EINVAL)
			printk(KERN_NOTICE "Invalid argument reading file caps for %s\n", bprm->filename);
		if (rc && rc != -ENODATA)
			return rc;
		have = rc == 0;
	}
	return cap_bprm_apply(bprm, have ? &vcaps : nullptr);
}

} // extern "C"

namespace {

struct security_hook_list capability_hooks[] = {
	LSM_HOOK_INIT(capable, cap_capable),
	LSM_HOOK_INIT(settime, cap_settime),
	LSM_HOOK_INIT(ptrace_access_check, cap_ptrace_access_check),
	LSM_HOOK_INIT(ptrace_traceme, cap_ptrace_traceme),
	LSM_HOOK_INIT(capget, cap_capget),
	LSM_HOOK_INIT(capset, cap_capset),
	LSM_HOOK_INIT(bprm_creds_from_file, cap_bprm_creds_from_file),
	LSM_HOOK_INIT(inode_need_killpriv, cap_inode_need_killpriv),
	LSM_HOOK_INIT(inode_killpriv, cap_inode_killpriv),
	LSM_HOOK_INIT(inode_getsecurity, cap_inode_getsecurity),
	LSM_HOOK_INIT(mmap_addr, cap_mmap_addr),
	LSM_HOOK_INIT(mmap_file, cap_mmap_file),
	LSM_HOOK_INIT(task_fix_setuid, cap_task_fix_setuid),
	LSM_HOOK_INIT(task_prctl, cap_task_prctl),
	LSM_HOOK_INIT(task_setscheduler, cap_task_setscheduler),
	LSM_HOOK_INIT(task_setioprio, cap_task_setioprio),
	LSM_HOOK_INIT(task_setnice, cap_task_setnice),
	LSM_HOOK_INIT(vm_enough_memory, cap_vm_enough_memory),
};

} // namespace

extern "C" int capability_init(void)
{
	security_add_hooks(capability_hooks, sizeof(capability_hooks) / sizeof(capability_hooks[0]), "capability");
	return 0;
}
