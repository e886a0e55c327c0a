/*
 * Path names: the held position (path) and its references; permission
 * checks of the mode bits, capabilities and the sticky rule.
 */
#include <vorix/dcache.h>
#include <vorix/delayed_call.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/fsnotify.h>
#include <vorix/mount.h>
#include <vorix/posix_acl.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/seqlock.h>
#include <vorix/wait.h>
#include <vorix/path.h>
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/namei.h>
#include <vorix/highmem.h>
#include <vorix/pagemap.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/init.h>
#include <vorix/uaccess.h>
#include <vorix/kdev_t.h>
#include <uapi/vorix/fcntl.h>
#include "internal.h"
#include "mount.h"

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

/* ---- path names ---- */

static inline bool name_is_inline(const struct filename *result)
{
	return result->name == result->iname;
}

static void free_filename(struct filename *result)
{
	if (name_is_inline(result)) {
		kmem_cache_free(names_cachep, result);
	} else {
		kmem_cache_free(names_cachep, const_cast<char *>(result->name));
		kfree(result);
	}
}

struct filename *getname_flags(const char __user *filename, int flags, int *empty)
{
	struct filename *result = static_cast<struct filename *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));

	if (unlikely(!result))
		return static_cast<struct filename *>(ERR_PTR(-ENOMEM));

	/* Most names fit beside the header; only a longer one costs a second
	 * header and a copy of its own. */
	char *kname = result->iname;
	result->name = kname;
	long len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		kmem_cache_free(names_cachep, result);
		return static_cast<struct filename *>(ERR_PTR(len));
	}
	if (unlikely(len == static_cast<long>(EMBEDDED_NAME_MAX))) {
		const size_t size = __builtin_offsetof(struct filename, iname) + 1;
		kname = reinterpret_cast<char *>(result);
		result = static_cast<struct filename *>(kzalloc(size, GFP_KERNEL));
		if (unlikely(!result)) {
			kmem_cache_free(names_cachep, kname);
			return static_cast<struct filename *>(ERR_PTR(-ENOMEM));
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0 || len == PATH_MAX)) {
			free_filename(result);
			return static_cast<struct filename *>(ERR_PTR(len < 0 ? len : -ENAMETOOLONG));
		}
	}
	atomic_set(&result->refcnt, 1);
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LOOKUP_EMPTY)) {
			putname(result);
			return static_cast<struct filename *>(ERR_PTR(-ENOENT));
		}
	}
	result->uptr = filename;
	result->aname = nullptr;
	return result;
}

struct filename *getname(const char __user *filename)
{
	return getname_flags(filename, 0, nullptr);
}


/* An error pointer passed on as a pointer of another type. */
template <typename T> static inline T *ERR_CAST(const void *ptr)
{
	return static_cast<T *>(const_cast<void *>(ptr));
}

struct filename *getname_uflags(const char __user *filename, int uflags)
{
	const int flags = (uflags & AT_FLAG_EMPTY_PATH) ? LOOKUP_EMPTY : 0;

	return getname_flags(filename, flags, nullptr);
}

struct filename *getname_kernel(const char *filename)
{
	const size_t len = strlen(filename) + 1;
	struct filename *result = static_cast<struct filename *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));

	if (unlikely(!result))
		return static_cast<struct filename *>(ERR_PTR(-ENOMEM));
	if (len <= EMBEDDED_NAME_MAX) {
		result->name = result->iname;
	} else if (len <= PATH_MAX) {
		const size_t size = __builtin_offsetof(struct filename, iname) + 1;
		struct filename *tmp = static_cast<struct filename *>(kmalloc(size, GFP_KERNEL));
		if (unlikely(!tmp)) {
			kmem_cache_free(names_cachep, result);
			return static_cast<struct filename *>(ERR_PTR(-ENOMEM));
		}
		tmp->name = reinterpret_cast<char *>(result);
		result = tmp;
	} else {
		kmem_cache_free(names_cachep, result);
		return static_cast<struct filename *>(ERR_PTR(-ENAMETOOLONG));
	}
	memcpy(const_cast<char *>(result->name), filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	atomic_set(&result->refcnt, 1);
	return result;
}

void putname(struct filename *name)
{
	if (IS_ERR_OR_NULL(name))
		return;
	if (WARN_ON_ONCE(!atomic_read(&name->refcnt)))
		return;
	if (!atomic_dec_and_test(&name->refcnt))
		return;
	free_filename(name);
}

/* ---- permissions ---- */

/* The ACL verdict, or -EAGAIN when the inode has none. */
static int check_acl(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	struct posix_acl *acl;

	if (mask & MAY_NOT_BLOCK) {
		acl = get_cached_acl_rcu(inode, ACL_TYPE_ACCESS);
		if (!acl)
			return -EAGAIN;
		/* Not read yet: that may sleep. */
		if (is_uncached_acl(acl))
			return -ECHILD;
		return posix_acl_permission(idmap, inode, acl, mask);
	}
	acl = get_inode_acl(inode, ACL_TYPE_ACCESS);
	if (IS_ERR(acl))
		return static_cast<int>(PTR_ERR(acl));
	if (acl) {
		int error = posix_acl_permission(idmap, inode, acl, mask);

		posix_acl_release(acl);
		return error;
	}
	return -EAGAIN;
}

static __always_inline int acl_permission_check(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;
	vfsuid_t vfsuid;

	/* Granted to owner, group and others alike, with no ACL to say
	 * otherwise: who asks does not matter. Most directories searched by a
	 * walk are like this. */
	if (!((mask & 7) * 0111 & ~mode) && !IS_POSIXACL(inode))
		return 0;
	vfsuid = i_uid_into_vfsuid(idmap, inode);
	if (likely(vfsuid_eq_kuid(vfsuid, current_fsuid()))) {
		mask &= 7;
		mode >>= 6;
		return (mask & ~mode) ? -EACCES : 0;
	}
	if (IS_POSIXACL(inode) && (mode & S_IRWXG)) {
		int error = check_acl(idmap, inode, mask);
		if (error != -EAGAIN)
			return error;
	}
	mask &= 7;
	/* The group bits count only for a member, and only where they differ
	 * from the other bits. */
	if (mask & (mode ^ (mode >> 3))) {
		vfsgid_t vfsgid = i_gid_into_vfsgid(idmap, inode);
		if (vfsgid_in_group_p(vfsgid))
			mode >>= 3;
	}
	return (mask & ~mode) ? -EACCES : 0;
}

static __always_inline int __generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	int ret = acl_permission_check(idmap, inode, mask);

	if (ret != -EACCES)
		return ret;
	if (S_ISDIR(inode->i_mode)) {
		if (!(mask & MAY_WRITE) && capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_READ_SEARCH))
			return 0;
		if (capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_OVERRIDE))
			return 0;
		return -EACCES;
	}
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	if (mask == MAY_READ && capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_READ_SEARCH))
		return 0;
	if ((!(mask & MAY_EXEC) || (inode->i_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) &&
	    capable_wrt_inode_uidgid(idmap, inode, CAP_DAC_OVERRIDE))
		return 0;
	return -EACCES;
}

int generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	return __generic_permission(idmap, inode, mask);
}

static inline int do_inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	if (unlikely(!(inode->i_opflags & OPFLAG_GENERIC_PERM))) {
		if (likely(inode->i_op->permission))
			return inode->i_op->permission(idmap, inode, mask);
		spin_lock(&inode->i_lock);
		inode->i_opflags |= OPFLAG_GENERIC_PERM;
		spin_unlock(&inode->i_lock);
	}
	return __generic_permission(idmap, inode, mask);
}

static __always_inline int __inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	int retval;

	if (unlikely(mask & MAY_WRITE)) {
		umode_t mode = inode->i_mode;

		if ((inode->i_sb->s_flags & SB_RDONLY) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
		if (unlikely(IS_IMMUTABLE(inode)))
			return -EPERM;
		/* A later change of times would store an unmapped owner. */
		if (!vfsuid_has_fsmapping(idmap, i_user_ns(inode), i_uid_into_vfsuid(idmap, inode)) ||
		    !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)) ||
		    !gid_valid(from_vfsgid(idmap, i_user_ns(inode), i_gid_into_vfsgid(idmap, inode))))
			return -EACCES;
	}
	retval = do_inode_permission(idmap, inode, mask);
	if (unlikely(retval))
		return retval;
	/* CALL SITE: devcgroup_check_permission for device inodes once the
	 * device control group exists. */
	return security_inode_permission(inode, mask);
}

int inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	return __inode_permission(idmap, inode, mask);
}

bool __check_sticky(struct mnt_idmap *idmap, struct inode *dir, struct inode *inode)
{
	kuid_t fsuid = current_fsuid();

	if (vfsuid_eq_kuid(i_uid_into_vfsuid(idmap, inode), fsuid))
		return false;
	if (vfsuid_eq_kuid(i_uid_into_vfsuid(idmap, dir), fsuid))
		return false;
	return !capable_wrt_inode_uidgid(idmap, inode, CAP_FOWNER);
}

static inline bool check_sticky(struct mnt_idmap *idmap, struct inode *dir, struct inode *inode)
{
	if (!(dir->i_mode & S_ISVTX))
		return false;
	return __check_sticky(idmap, dir, inode);
}

static bool fsuidgid_has_mapping(struct super_block *sb, struct mnt_idmap *idmap)
{
	struct user_namespace *fs_userns = sb->s_user_ns;
	kuid_t kuid = from_vfsuid(idmap, fs_userns, VFSUIDT_INIT(current_fsuid()));
	kgid_t kgid = from_vfsgid(idmap, fs_userns, VFSGIDT_INIT(current_fsgid()));

	if (!uid_valid(kuid) || !gid_valid(kgid))
		return false;
	return kuid_has_mapping(fs_userns, kuid) && kgid_has_mapping(fs_userns, kgid);
}

int may_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	if (IS_DEADDIR(dir))
		return -ENOENT;
	if (!fsuidgid_has_mapping(dir->i_sb, idmap))
		return -EOVERFLOW;
	return inode_permission(idmap, dir, MAY_WRITE | MAY_EXEC);
}

int may_delete(struct mnt_idmap *idmap, struct inode *dir, struct dentry *victim, bool isdir)
{
	struct inode *inode = d_backing_inode(victim);
	int error;

	if (d_is_negative(victim))
		return -ENOENT;
	BUG_ON(!inode);
	BUG_ON(victim->d_parent->d_inode != dir);

	if (!vfsuid_valid(i_uid_into_vfsuid(idmap, inode)) || !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)))
		return -EOVERFLOW;
	error = inode_permission(idmap, dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (IS_APPEND(dir))
		return -EPERM;
	if (check_sticky(idmap, dir, inode) || IS_APPEND(inode) || IS_IMMUTABLE(inode) || IS_SWAPFILE(inode))
		return -EPERM;
	if (isdir) {
		if (!d_is_dir(victim))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (d_is_dir(victim)) {
		return -EISDIR;
	}
	if (IS_DEADDIR(dir))
		return -ENOENT;
	if (victim->d_flags & DENTRY_NFS_RENAMED)
		return -EBUSY;
	return 0;
}

/* ---- protected symbolic links ---- */

int sysctl_protected_symlinks;
int sysctl_protected_hardlinks;
int sysctl_protected_fifos;
int sysctl_protected_regular;

static const int protected_max_one = 1, protected_max_two = 2, protected_min = 0;
#define PROTECTED_SWITCH(name, var, max)                                                                     \
	{                                                                                                     \
		name, &var, sizeof(int), 0644, proc_dointvec_minmax, const_cast<int *>(&protected_min),   \
			const_cast<int *>(&max)                                                             \
	}

extern "C" const struct ctl_table namei_sysctls[] = {
	PROTECTED_SWITCH("protected_symlinks", sysctl_protected_symlinks, protected_max_one),
	PROTECTED_SWITCH("protected_hardlinks", sysctl_protected_hardlinks, protected_max_one),
	PROTECTED_SWITCH("protected_fifos", sysctl_protected_fifos, protected_max_two),
	PROTECTED_SWITCH("protected_regular", sysctl_protected_regular, protected_max_two),
	{},
};

static int __init init_fs_namei_sysctls(void)
{
	/* CALL SITE: register_sysctl_init("fs", namei_sysctls) once /proc/sys
	 * exists; until then the switches keep their defaults. */
	return 0;
}
fs_initcall(init_fs_namei_sysctls);

/* A hard link to someone else's file is safe when the caller could read
 * and write it anyway and it grants no set-ID privileges. */
static bool safe_hardlink_source(struct mnt_idmap *idmap, struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (!S_ISREG(mode))
		return false;
	if (mode & S_ISUID)
		return false;
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
		return false;
	return inode_permission(idmap, inode, MAY_READ | MAY_WRITE) == 0;
}

int may_linkat(struct mnt_idmap *idmap, const struct path *link)
{
	struct inode *inode = link->dentry->d_inode;

	if (!vfsuid_valid(i_uid_into_vfsuid(idmap, inode)) || !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)))
		return -EOVERFLOW;
	if (!sysctl_protected_hardlinks)
		return 0;
	if (safe_hardlink_source(idmap, inode) || inode_owner_or_capable(idmap, inode))
		return 0;
	return -EPERM;
}

bool may_open_dev(const struct path *path)
{
	return !(path->mnt->mnt_flags & MNT_NO_DEV) && !(path->mnt->mnt_sb->s_iflags & SB_I_NODEV);
}

int may_open(struct mnt_idmap *idmap, const struct path *path, int acc_mode, int flag)
{
	struct inode *inode = path->dentry->d_inode;
	int error;

	if (!inode)
		return -ENOENT;
	switch (inode->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & MAY_WRITE)
			return -EISDIR;
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		break;
	case S_IFBLK:
	case S_IFCHR:
		if (!may_open_dev(path))
			return -EACCES;
		[[fallthrough]];
	case S_IFIFO:
	case S_IFSOCK:
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		flag &= ~O_TRUNC;
		break;
	case S_IFREG:
		if ((acc_mode & MAY_EXEC) && path_noexec(path))
			return -EACCES;
		break;
	}

	error = inode_permission(idmap, inode, MAY_OPEN | acc_mode);
	if (error)
		return error;
	/* An append-only file is written only at its end, never cut. */
	if (IS_APPEND(inode)) {
		if ((flag & O_ACCMODE) && !(flag & O_APPEND))
			return -EPERM;
		if (flag & O_TRUNC)
			return -EPERM;
	}
	if ((flag & O_NOATIME) && !inode_owner_or_capable(idmap, inode))
		return -EPERM;
	return 0;
}

/* ---- the path walk ---- */

#define EMBEDDED_LEVELS 2

/* One symbolic link being walked. */
struct saved {
	struct path link;
	struct delayed_call done;
	const char *name; /* where the enclosing string resumes */
	unsigned seq;
};

/* The state of one walk; it lives on the stack of the lookup driver and
 * belongs to the task while it exists. */
struct nameidata {
	struct path path;
	struct qstr last;
	struct path root;
	struct inode *inode;
	unsigned int flags, state;
	unsigned seq, next_seq, m_seq, r_seq;
	int last_type;
	unsigned depth;
	int total_link_count;
	struct saved *stack, internal[EMBEDDED_LEVELS];
	struct filename *name;
	struct nameidata *saved;
	unsigned root_seq;
	int dfd;
	vfsuid_t dir_vfsuid;
	umode_t dir_mode;
};

#define ND_ROOT_GIVEN 0x1u
#define ND_ROOT_HELD  0x2u
#define ND_JUMP_TAKEN 0x4u

enum { WALK_TRAILING = 1, WALK_MORE = 2, WALK_NOFOLLOW = 4 };

static void __set_nameidata(struct nameidata *p, int dfd, struct filename *name)
{
	struct nameidata *old = current->nameidata;

	p->stack = p->internal;
	p->depth = 0;
	p->dfd = dfd;
	p->name = name;
	p->path.mnt = nullptr;
	p->path.dentry = nullptr;
	p->total_link_count = old ? old->total_link_count : 0;
	p->saved = old;
	current->nameidata = p;
}

static void set_nameidata(struct nameidata *p, int dfd, struct filename *name, const struct path *root)
{
	__set_nameidata(p, dfd, name);
	p->state = 0;
	if (unlikely(root)) {
		p->state = ND_ROOT_GIVEN;
		p->root = *root;
	}
}

static void restore_nameidata(void)
{
	struct nameidata *now = current->nameidata, *old = now->saved;

	current->nameidata = old;
	if (old)
		old->total_link_count = now->total_link_count;
	if (now->stack != now->internal)
		kfree(now->stack);
}

static bool nd_alloc_stack(struct nameidata *nd)
{
	struct saved *p = static_cast<struct saved *>(
		kmalloc_array(MAXSYMLINKS, sizeof(struct saved), (nd->flags & LOOKUP_RCU) ? GFP_ATOMIC : GFP_KERNEL));

	if (unlikely(!p))
		return false;
	memcpy(p, nd->internal, sizeof(nd->internal));
	nd->stack = p;
	return true;
}

/* Whether dentry can be reached from the mount's root without leaving the
 * mount: a bind mount of a subtree shows only that subtree. */
static bool path_connected(struct vfsmount *mnt, struct dentry *dentry)
{
	struct super_block *sb = mnt->mnt_sb;

	if (mnt->mnt_root == sb->s_root)
		return true;
	return is_subdir(dentry, mnt->mnt_root);
}

static void drop_links(struct nameidata *nd)
{
	int i = static_cast<int>(nd->depth);

	while (i--) {
		struct saved *last = nd->stack + i;
		do_delayed_call(&last->done);
		clear_delayed_call(&last->done);
	}
}

static void leave_rcu(struct nameidata *nd)
{
	nd->flags &= ~LOOKUP_RCU;
	nd->seq = nd->next_seq = 0;
	rcu_read_unlock();
}

static void terminate_walk(struct nameidata *nd)
{
	drop_links(nd);
	if (!(nd->flags & LOOKUP_RCU)) {
		path_put(&nd->path);
		for (unsigned i = 0; i < nd->depth; i++)
			path_put(&nd->stack[i].link);
		if (nd->state & ND_ROOT_HELD) {
			path_put(&nd->root);
			nd->state &= ~ND_ROOT_HELD;
		}
	} else {
		leave_rcu(nd);
	}
	nd->depth = 0;
	nd->path.mnt = nullptr;
	nd->path.dentry = nullptr;
}

/* Takes references on what an RCU-mode walk saw at path; true only when
 * the dentry is unchanged since seq. What was taken stays in path. */
static bool __legitimize_path(struct path *path, unsigned seq, unsigned mseq)
{
	int res = __legitimize_mnt(path->mnt, mseq);

	if (unlikely(res)) {
		if (res > 0)
			path->mnt = nullptr;
		path->dentry = nullptr;
		return false;
	}
	if (unlikely(!lockref_get_not_dead(&path->dentry->d_lockref))) {
		path->dentry = nullptr;
		return false;
	}
	return !read_seqcount_retry(&path->dentry->d_seq, seq);
}

static inline bool legitimize_path(struct nameidata *nd, struct path *path, unsigned seq)
{
	return __legitimize_path(path, seq, nd->m_seq);
}

static bool legitimize_links(struct nameidata *nd)
{
	if (unlikely(nd->flags & LOOKUP_CACHED)) {
		drop_links(nd);
		nd->depth = 0;
		return false;
	}
	for (unsigned i = 0; i < nd->depth; i++) {
		struct saved *last = nd->stack + i;
		if (unlikely(!legitimize_path(nd, &last->link, last->seq))) {
			drop_links(nd);
			nd->depth = i + 1;
			return false;
		}
	}
	return true;
}

static bool legitimize_root(struct nameidata *nd)
{
	if (!nd->root.mnt || (nd->state & ND_ROOT_GIVEN))
		return true;
	nd->state |= ND_ROOT_HELD;
	return legitimize_path(nd, &nd->root, nd->root_seq);
}

/* Leaves RCU mode keeping the position; false when that cannot be done
 * consistently (the caller then fails with ECHILD). */
static bool try_to_unlazy(struct nameidata *nd)
{
	struct dentry *parent = nd->path.dentry;

	BUG_ON(!(nd->flags & LOOKUP_RCU));
	if (unlikely(!legitimize_links(nd)))
		goto out1;
	if (unlikely(!legitimize_path(nd, &nd->path, nd->seq)))
		goto out;
	if (unlikely(!legitimize_root(nd)))
		goto out;
	leave_rcu(nd);
	BUG_ON(nd->inode != parent->d_inode);
	return true;

out1:
	nd->path.mnt = nullptr;
	nd->path.dentry = nullptr;
out:
	leave_rcu(nd);
	return false;
}

/* As try_to_unlazy, also keeping dentry, a child of the position whose
 * count validates the parent as well. */
static bool try_to_unlazy_next(struct nameidata *nd, struct dentry *dentry)
{
	int res;

	BUG_ON(!(nd->flags & LOOKUP_RCU));
	if (unlikely(!legitimize_links(nd)))
		goto out2;
	res = __legitimize_mnt(nd->path.mnt, nd->m_seq);
	if (unlikely(res)) {
		if (res > 0)
			goto out2;
		goto out1;
	}
	if (unlikely(!lockref_get_not_dead(&nd->path.dentry->d_lockref)))
		goto out1;
	if (unlikely(!lockref_get_not_dead(&dentry->d_lockref)))
		goto out;
	if (read_seqcount_retry(&dentry->d_seq, nd->next_seq))
		goto out_dput;
	if (unlikely(!legitimize_root(nd)))
		goto out_dput;
	leave_rcu(nd);
	return true;

out2:
	nd->path.mnt = nullptr;
out1:
	nd->path.dentry = nullptr;
out:
	leave_rcu(nd);
	return false;
out_dput:
	leave_rcu(nd);
	dput(dentry);
	return false;
}

static inline int d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (unlikely(dentry->d_flags & DENTRY_OP_REVALIDATE))
		return dentry->d_op->d_revalidate(dentry, flags);
	return 1;
}

static int complete_walk(struct nameidata *nd)
{
	struct dentry *dentry;
	int status;

	if (nd->flags & LOOKUP_RCU) {
		/* A root that was only sampled is not needed any more. */
		if (!(nd->state & ND_ROOT_GIVEN) && !(nd->flags & LOOKUP_IS_SCOPED)) {
			nd->root.mnt = nullptr;
			nd->root.dentry = nullptr;
		}
		nd->flags &= ~LOOKUP_CACHED;
		if (!try_to_unlazy(nd))
			return -ECHILD;
	}
	if (unlikely(nd->flags & LOOKUP_IS_SCOPED)) {
		if (!path_is_under(&nd->path, &nd->root))
			return -EXDEV;
	}
	if (likely(!(nd->state & ND_JUMP_TAKEN)))
		return 0;
	dentry = nd->path.dentry;
	if (likely(!(dentry->d_flags & DENTRY_OP_WEAK_REVALIDATE)))
		return 0;
	status = dentry->d_op->d_weak_revalidate(dentry, nd->flags);
	if (status > 0)
		return 0;
	if (!status)
		status = -ESTALE;
	return status;
}

static int set_root(struct nameidata *nd)
{
	struct fs_struct *fs = current->fs;

	/* A scoped walk has its root from the start; the real one must never
	 * be reached from it. */
	if (WARN_ON(nd->flags & LOOKUP_IS_SCOPED))
		return -ENOTRECOVERABLE;
	if (nd->flags & LOOKUP_RCU) {
		unsigned seq;

		do {
			seq = read_seqcount_begin(&fs->seq);
			nd->root = fs->root;
			nd->root_seq = read_seqcount_begin(&nd->root.dentry->d_seq);
		} while (read_seqcount_retry(&fs->seq, seq));
	} else {
		get_fs_root(fs, &nd->root);
		nd->state |= ND_ROOT_HELD;
	}
	return 0;
}

static int nd_jump_root(struct nameidata *nd)
{
	if (unlikely(nd->flags & LOOKUP_BENEATH))
		return -EXDEV;
	if (unlikely(nd->flags & LOOKUP_NO_XDEV)) {
		/* An absolute name may not cross to another mount either. */
		if (nd->path.mnt != nullptr && nd->path.mnt != nd->root.mnt)
			return -EXDEV;
	}
	if (!nd->root.mnt) {
		int error = set_root(nd);
		if (error)
			return error;
	}
	if (nd->flags & LOOKUP_RCU) {
		struct dentry *d;

		nd->path = nd->root;
		d = nd->path.dentry;
		nd->inode = d->d_inode;
		nd->seq = nd->root_seq;
		if (read_seqcount_retry(&d->d_seq, nd->seq))
			return -ECHILD;
	} else {
		path_put(&nd->path);
		nd->path = nd->root;
		path_get(&nd->path);
		nd->inode = nd->path.dentry->d_inode;
	}
	nd->state |= ND_JUMP_TAKEN;
	return 0;
}

int nd_jump_link(const struct path *path)
{
	int error = -ELOOP;
	struct nameidata *nd = current->nameidata;

	if (unlikely(nd->flags & LOOKUP_NO_MAGICLINKS))
		goto err;
	error = -EXDEV;
	if (unlikely(nd->flags & LOOKUP_NO_XDEV)) {
		if (nd->path.mnt != path->mnt)
			goto err;
	}
	/* A jump could lead anywhere: never inside a scoped walk. */
	if (unlikely(nd->flags & LOOKUP_IS_SCOPED))
		goto err;

	path_put(&nd->path);
	nd->path = *path;
	nd->inode = nd->path.dentry->d_inode;
	nd->state |= ND_JUMP_TAKEN;
	return 0;

err:
	path_put(path);
	return error;
}

static inline void put_link(struct nameidata *nd)
{
	struct saved *last = nd->stack + --nd->depth;

	do_delayed_call(&last->done);
	if (!(nd->flags & LOOKUP_RCU))
		path_put(&last->link);
}

/* The protected-symlink rule for a link in the last component. */
static inline int may_follow_link(struct nameidata *nd, const struct inode *inode)
{
	struct mnt_idmap *idmap;
	vfsuid_t vfsuid;

	if (!sysctl_protected_symlinks)
		return 0;
	idmap = mnt_idmap(nd->path.mnt);
	vfsuid = i_uid_into_vfsuid(idmap, inode);
	if (vfsuid_eq_kuid(vfsuid, current_fsuid()))
		return 0;
	if ((nd->dir_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;
	if (vfsuid_valid(nd->dir_vfsuid) && vfsuid_eq(nd->dir_vfsuid, vfsuid))
		return 0;
	if (nd->flags & LOOKUP_RCU)
		return -ECHILD;
	return -EACCES;
}

/* ---- crossing mounts ---- */

static int follow_automount(struct path *path, int *count, unsigned lookup_flags)
{
	struct dentry *dentry = path->dentry;

	/* A bare stat of an automount point names the directory itself: only
	 * a walk through it, an open, a create or an explicit request mounts. */
	if (!(lookup_flags & (LOOKUP_PARENT | LOOKUP_DIRECTORY | LOOKUP_OPEN | LOOKUP_CREATE | LOOKUP_AUTOMOUNT)) &&
	    dentry->d_inode)
		return -EISDIR;
	if (lookup_flags & LOOKUP_NO_XDEV)
		return -EXDEV;
	if (count && (*count)++ >= MAXSYMLINKS)
		return -ELOOP;
	return finish_automount(dentry->d_op->d_automount(path), path);
}

static int __traverse_mounts(struct path *path, unsigned flags, bool *jumped, int *count, unsigned lookup_flags)
{
	struct vfsmount *mnt = path->mnt;
	bool need_mntput = false;
	int ret = 0;

	while (flags & DENTRY_MANAGED) {
		if (flags & DENTRY_MANAGE_TRANSIT) {
			if (lookup_flags & LOOKUP_NO_XDEV) {
				ret = -EXDEV;
				break;
			}
			ret = path->dentry->d_op->d_manage(path, false);
			flags = smp_load_acquire(&path->dentry->d_flags);
			if (ret < 0)
				break;
		}
		if (flags & DENTRY_MOUNTED) {
			struct vfsmount *mounted = lookup_mnt(path);
			if (mounted) {
				dput(path->dentry);
				if (need_mntput)
					mntput(path->mnt);
				path->mnt = mounted;
				path->dentry = dget(mounted->mnt_root);
				flags = path->dentry->d_flags;
				need_mntput = true;
				continue;
			}
		}
		if (!(flags & DENTRY_NEED_AUTOMOUNT))
			break;
		ret = follow_automount(path, count, lookup_flags);
		flags = smp_load_acquire(&path->dentry->d_flags);
		if (ret < 0)
			break;
	}

	if (ret == -EISDIR)
		ret = 0;
	/* A concurrent move may have brought us back to the mount we began on. */
	if (need_mntput && path->mnt == mnt)
		mntput(path->mnt);
	if (!ret && unlikely(d_flags_negative(flags)))
		ret = -ENOENT;
	*jumped = need_mntput;
	return ret;
}

static inline int traverse_mounts(struct path *path, bool *jumped, int *count, unsigned lookup_flags)
{
	unsigned flags = smp_load_acquire(&path->dentry->d_flags);

	if (likely(!(flags & DENTRY_MANAGED))) {
		*jumped = false;
		if (unlikely(d_flags_negative(flags)))
			return -ENOENT;
		return 0;
	}
	return __traverse_mounts(path, flags, jumped, count, lookup_flags);
}

/* The lockless mount crossing; false asks for the reference-mode one. */
static bool __follow_mount_rcu(struct nameidata *nd, struct path *path)
{
	struct dentry *dentry = path->dentry;
	unsigned int flags = dentry->d_flags;

	if (likely(!(flags & DENTRY_MANAGED)))
		return true;
	if (unlikely(nd->flags & LOOKUP_NO_XDEV))
		return false;

	for (;;) {
		if (unlikely(flags & DENTRY_MANAGE_TRANSIT)) {
			int res = dentry->d_op->d_manage(path, true);
			if (res)
				return res == -EISDIR;
			flags = dentry->d_flags;
		}
		if (flags & DENTRY_MOUNTED) {
			struct mount *mounted = __lookup_mnt(path->mnt, dentry);
			if (mounted) {
				path->mnt = &mounted->mnt;
				dentry = path->dentry = mounted->mnt.mnt_root;
				nd->state |= ND_JUMP_TAKEN;
				nd->next_seq = read_seqcount_begin(&dentry->d_seq);
				flags = dentry->d_flags;
				if (read_seqretry(&mount_lock, nd->m_seq))
					return false;
				continue;
			}
			if (read_seqretry(&mount_lock, nd->m_seq))
				return false;
		}
		return !(flags & DENTRY_NEED_AUTOMOUNT);
	}
}

static inline int handle_mounts(struct nameidata *nd, struct dentry *dentry, struct path *path)
{
	bool jumped;
	int ret;

	path->mnt = nd->path.mnt;
	path->dentry = dentry;
	if (nd->flags & LOOKUP_RCU) {
		unsigned int seq = nd->next_seq;
		if (likely(__follow_mount_rcu(nd, path)))
			return 0;
		/* Fall back to reference mode from where we stood. */
		path->mnt = nd->path.mnt;
		path->dentry = dentry;
		nd->next_seq = seq;
		if (!try_to_unlazy_next(nd, dentry))
			return -ECHILD;
	}
	ret = traverse_mounts(path, &jumped, &nd->total_link_count, nd->flags);
	if (jumped) {
		if (unlikely(nd->flags & LOOKUP_NO_XDEV))
			ret = -EXDEV;
		else
			nd->state |= ND_JUMP_TAKEN;
	}
	if (unlikely(ret)) {
		dput(path->dentry);
		if (path->mnt != nd->path.mnt)
			mntput(path->mnt);
	}
	return ret;
}

/* ---- looking a component up ---- */

/* The component in the dentry cache: a dentry, null when not cached, or
 * an error. */
static struct dentry *lookup_fast(struct nameidata *nd)
{
	struct dentry *dentry, *parent = nd->path.dentry;
	int status = 1;

	if (nd->flags & LOOKUP_RCU) {
		dentry = __d_lookup_rcu(parent, &nd->last, &nd->next_seq);
		if (unlikely(!dentry)) {
			if (!try_to_unlazy(nd))
				return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
			return nullptr;
		}
		/* The child is only ours if the parent did not move meanwhile. */
		if (read_seqcount_retry(&parent->d_seq, nd->seq))
			return static_cast<struct dentry *>(ERR_PTR(-ECHILD));

		status = d_revalidate(dentry, nd->flags);
		if (likely(status > 0))
			return dentry;
		if (!try_to_unlazy_next(nd, dentry))
			return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
		if (status == -ECHILD)
			status = d_revalidate(dentry, nd->flags);
	} else {
		dentry = __d_lookup(parent, &nd->last);
		if (unlikely(!dentry))
			return nullptr;
		status = d_revalidate(dentry, nd->flags);
	}
	if (unlikely(status <= 0)) {
		if (!status)
			d_invalidate(dentry);
		dput(dentry);
		return static_cast<struct dentry *>(ERR_PTR(status));
	}
	return dentry;
}

/* Asks the file system; the caller holds dir's lock at least shared. */
static struct dentry *__lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry, *old;
	struct inode *inode = dir->d_inode;
	DECLARE_WAIT_QUEUE_HEAD(wq);

	if (unlikely(IS_DEADDIR(inode)))
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
again:
	dentry = d_alloc_parallel(dir, name, &wq);
	if (IS_ERR(dentry))
		return dentry;
	if (unlikely(!d_in_lookup(dentry))) {
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error) {
				d_invalidate(dentry);
				dput(dentry);
				goto again;
			}
			dput(dentry);
			dentry = static_cast<struct dentry *>(ERR_PTR(error));
		}
	} else {
		old = inode->i_op->lookup(inode, dentry, flags);
		d_lookup_done(dentry);
		if (unlikely(old)) {
			dput(dentry);
			dentry = old;
		}
	}
	return dentry;
}

static struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	struct dentry *res;

	inode_lock_shared(inode);
	res = __lookup_slow(name, dir, flags);
	inode_unlock_shared(inode);
	return res;
}

static inline int may_lookup(struct mnt_idmap *idmap, struct nameidata *nd)
{
	if (nd->flags & LOOKUP_RCU) {
		/* Once per component: the check is inlined here. */
		int err = __inode_permission(idmap, nd->inode, MAY_EXEC | MAY_NOT_BLOCK);
		if (err != -ECHILD || !try_to_unlazy(nd))
			return err;
	}
	return inode_permission(idmap, nd->inode, MAY_EXEC);
}

static inline int reserve_stack(struct nameidata *nd, struct path *link)
{
	if (unlikely(nd->total_link_count++ >= MAXSYMLINKS))
		return -ELOOP;
	if (likely(nd->depth != EMBEDDED_LEVELS))
		return 0;
	if (likely(nd->stack != nd->internal))
		return 0;
	if (likely(nd_alloc_stack(nd)))
		return 0;

	if (nd->flags & LOOKUP_RCU) {
		/* Sleep for the allocation in reference mode, keeping the link. */
		bool grabbed_link = legitimize_path(nd, link, nd->next_seq);

		if (!try_to_unlazy(nd) || !grabbed_link)
			return -ECHILD;
		if (nd_alloc_stack(nd))
			return 0;
	}
	return -ENOMEM;
}

static const char *pick_link(struct nameidata *nd, struct path *link, struct inode *inode, int flags)
{
	struct saved *last;
	const char *res;
	int error = reserve_stack(nd, link);

	if (unlikely(error)) {
		if (!(nd->flags & LOOKUP_RCU))
			path_put(link);
		return static_cast<const char *>(ERR_PTR(error));
	}
	last = nd->stack + nd->depth++;
	last->link = *link;
	clear_delayed_call(&last->done);
	last->seq = nd->next_seq;

	if (flags & WALK_TRAILING) {
		error = may_follow_link(nd, inode);
		if (unlikely(error))
			return static_cast<const char *>(ERR_PTR(error));
	}

	if (unlikely(nd->flags & LOOKUP_NO_SYMLINKS) || unlikely(link->mnt->mnt_flags & MNT_NO_SYMLINKS))
		return static_cast<const char *>(ERR_PTR(-ELOOP));

	if (!(nd->flags & LOOKUP_RCU)) {
		touch_atime(&last->link);
	} else if (atime_needs_update(&last->link, inode)) {
		if (!try_to_unlazy(nd))
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		touch_atime(&last->link);
	}

	error = security_inode_follow_link(link->dentry, inode, nd->flags & LOOKUP_RCU);
	if (unlikely(error))
		return static_cast<const char *>(ERR_PTR(error));

	res = READ_ONCE(inode->i_link);
	if (!res) {
		const char *(*get)(struct dentry *, struct inode *, struct delayed_call *) = inode->i_op->get_link;

		if (nd->flags & LOOKUP_RCU) {
			res = get(nullptr, inode, &last->done);
			if (res == ERR_PTR(-ECHILD) && try_to_unlazy(nd))
				res = get(link->dentry, inode, &last->done);
		} else {
			res = get(link->dentry, inode, &last->done);
		}
		if (!res)
			goto all_done;
		if (IS_ERR(res))
			return res;
	}
	if (*res == '/') {
		error = nd_jump_root(nd);
		if (unlikely(error))
			return static_cast<const char *>(ERR_PTR(error));
		while (unlikely(*++res == '/'))
			;
	}
	if (*res)
		return res;
all_done:
	/* Only slashes, or a jump: the position is already where it leads. */
	put_link(nd);
	return nullptr;
}

/* Moves onto dentry, crossing mounts on it; a link that must be followed
 * gives its body back instead. */
static const char *step_into_slowpath(struct nameidata *nd, int flags, struct dentry *dentry)
{
	struct path path;
	struct inode *inode;
	int err = handle_mounts(nd, dentry, &path);

	if (err < 0)
		return static_cast<const char *>(ERR_PTR(err));
	inode = path.dentry->d_inode;
	if (likely(!d_is_symlink(path.dentry)) || ((flags & WALK_TRAILING) && !(nd->flags & LOOKUP_FOLLOW)) ||
	    (flags & WALK_NOFOLLOW)) {
		/* Not followed: the candidate becomes the position. */
		if (nd->flags & LOOKUP_RCU) {
			if (read_seqcount_retry(&path.dentry->d_seq, nd->next_seq))
				return static_cast<const char *>(ERR_PTR(-ECHILD));
			if (unlikely(!inode))
				return static_cast<const char *>(ERR_PTR(-ENOENT));
		} else {
			dput(nd->path.dentry);
			if (nd->path.mnt != path.mnt)
				mntput(nd->path.mnt);
		}
		nd->path = path;
		nd->inode = inode;
		nd->seq = nd->next_seq;
		return nullptr;
	}
	if (nd->flags & LOOKUP_RCU) {
		/* Make sure inode was that of the link. */
		if (read_seqcount_retry(&path.dentry->d_seq, nd->next_seq))
			return static_cast<const char *>(ERR_PTR(-ECHILD));
	} else {
		if (path.mnt == nd->path.mnt)
			mntget(path.mnt);
	}
	return pick_link(nd, &path, inode, flags);
}

static __always_inline const char *step_into(struct nameidata *nd, int flags, struct dentry *dentry)
{
	/* The common lockless step: nothing mounted on it, no link. */
	if (likely(nd->flags & LOOKUP_RCU) && likely(!(READ_ONCE(dentry->d_flags) & DENTRY_MANAGED)) &&
	    likely(!d_is_symlink(dentry))) {
		struct inode *inode = dentry->d_inode;

		if (read_seqcount_retry(&dentry->d_seq, nd->next_seq))
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		if (unlikely(!inode))
			return static_cast<const char *>(ERR_PTR(-ENOENT));
		nd->path.dentry = dentry;
		nd->inode = inode;
		nd->seq = nd->next_seq;
		return nullptr;
	}
	return step_into_slowpath(nd, flags, dentry);
}

/* ".." from the root of a mount: the mount point in the parent mount that
 * is not itself the root of that mount, or false when the walk's root (or
 * the top of the tree) is reached first. */
static bool choose_mountpoint_rcu(struct mount *m, const struct path *root, struct path *path, unsigned *seqp)
{
	while (mnt_has_parent(m)) {
		struct dentry *mountpoint = m->mnt_mountpoint;

		m = m->mnt_parent;
		if (unlikely(root->dentry == mountpoint && root->mnt == &m->mnt))
			break;
		if (mountpoint != m->mnt.mnt_root) {
			path->mnt = &m->mnt;
			path->dentry = mountpoint;
			*seqp = read_seqcount_begin(&mountpoint->d_seq);
			return true;
		}
	}
	return false;
}

static bool choose_mountpoint(struct mount *m, const struct path *root, struct path *path)
{
	bool found;

	rcu_read_lock();
	for (;;) {
		unsigned seq, mseq = read_seqbegin(&mount_lock);

		found = choose_mountpoint_rcu(m, root, path, &seq);
		if (unlikely(!found)) {
			if (!read_seqretry(&mount_lock, mseq))
				break;
		} else {
			if (likely(__legitimize_path(path, seq, mseq)))
				break;
			rcu_read_unlock();
			path_put(path);
			rcu_read_lock();
		}
	}
	rcu_read_unlock();
	return found;
}

static struct dentry *follow_dotdot_rcu(struct nameidata *nd)
{
	struct dentry *parent, *old;

	if (path_equal(&nd->path, &nd->root))
		goto in_root;
	if (unlikely(nd->path.dentry == nd->path.mnt->mnt_root)) {
		struct path path;
		unsigned seq;

		if (!choose_mountpoint_rcu(real_mount(nd->path.mnt), &nd->root, &path, &seq))
			goto in_root;
		if (unlikely(nd->flags & LOOKUP_NO_XDEV))
			return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
		nd->path = path;
		nd->inode = path.dentry->d_inode;
		nd->seq = seq;
		/* The climb is only valid if no mount moved meanwhile. */
		if (read_seqretry(&mount_lock, nd->m_seq))
			return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
	}
	old = nd->path.dentry;
	parent = old->d_parent;
	nd->next_seq = read_seqcount_begin(&parent->d_seq);
	if (read_seqcount_retry(&old->d_seq, nd->seq))
		return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
	if (unlikely(!path_connected(nd->path.mnt, parent)))
		return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
	return parent;
in_root:
	if (read_seqretry(&mount_lock, nd->m_seq))
		return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
	if (unlikely(nd->flags & LOOKUP_BENEATH))
		return static_cast<struct dentry *>(ERR_PTR(-ECHILD));
	nd->next_seq = nd->seq;
	return nd->path.dentry;
}

static struct dentry *follow_dotdot(struct nameidata *nd)
{
	struct dentry *parent;

	if (path_equal(&nd->path, &nd->root))
		goto in_root;
	if (unlikely(nd->path.dentry == nd->path.mnt->mnt_root)) {
		struct path path;

		if (!choose_mountpoint(real_mount(nd->path.mnt), &nd->root, &path))
			goto in_root;
		path_put(&nd->path);
		nd->path = path;
		nd->inode = path.dentry->d_inode;
		if (unlikely(nd->flags & LOOKUP_NO_XDEV))
			return static_cast<struct dentry *>(ERR_PTR(-EXDEV));
	}
	parent = dget_parent(nd->path.dentry);
	if (unlikely(!path_connected(nd->path.mnt, parent))) {
		dput(parent);
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	}
	return parent;

in_root:
	if (unlikely(nd->flags & LOOKUP_BENEATH))
		return static_cast<struct dentry *>(ERR_PTR(-EXDEV));
	return dget(nd->path.dentry);
}

static const char *handle_dots(struct nameidata *nd, int type)
{
	if (type == LAST_DOTDOT) {
		const char *error = nullptr;
		struct dentry *parent;

		if (!nd->root.mnt) {
			error = static_cast<const char *>(ERR_PTR(set_root(nd)));
			if (error)
				return error;
		}
		if (nd->flags & LOOKUP_RCU)
			parent = follow_dotdot_rcu(nd);
		else
			parent = follow_dotdot(nd);
		if (IS_ERR(parent))
			return ERR_CAST<const char>(parent);
		error = step_into(nd, WALK_NOFOLLOW, parent);
		if (unlikely(error))
			return error;

		if (unlikely(nd->flags & LOOKUP_IS_SCOPED)) {
			/* A rename or mount change could have moved ".." above
			 * the root we must stay under: let the caller retry. */
			if (read_seqretry(&mount_lock, nd->m_seq))
				return static_cast<const char *>(ERR_PTR(-EAGAIN));
			if (read_seqretry(&rename_lock, nd->r_seq))
				return static_cast<const char *>(ERR_PTR(-EAGAIN));
		}
	}
	return nullptr;
}

static const char *walk_component(struct nameidata *nd, int flags)
{
	struct dentry *dentry;

	if (unlikely(nd->last_type != LAST_NORM)) {
		if (!(flags & WALK_MORE) && nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}
	dentry = lookup_fast(nd);
	if (IS_ERR(dentry))
		return ERR_CAST<const char>(dentry);
	if (unlikely(!dentry)) {
		dentry = lookup_slow(&nd->last, nd->path.dentry, nd->flags);
		if (IS_ERR(dentry))
			return ERR_CAST<const char>(dentry);
	}
	if (!(flags & WALK_MORE) && nd->depth)
		put_link(nd);
	return step_into(nd, flags, dentry);
}

/* Hashes the component at name with salt, stopping at '/' or the end;
 * hash and length come back together. */
static inline u64 hash_name(const void *salt, const char *name)
{
	u32 hash = init_name_hash(salt);
	u32 len = 0;
	unsigned char c = static_cast<unsigned char>(name[0]);

	do {
		len++;
		hash = partial_name_hash(c, hash);
		c = static_cast<unsigned char>(name[len]);
	} while (c && c != '/');
	return hashlen_create(end_name_hash(hash), len);
}

/* Walks every component but the last; 0 leaves the last one in nd->last. */
static int link_path_walk(const char *name, struct nameidata *nd)
{
	int depth = 0;
	int err;

	nd->last_type = LAST_ROOT;
	nd->flags |= LOOKUP_PARENT;
	if (IS_ERR(name))
		return static_cast<int>(PTR_ERR(name));
	while (*name == '/')
		name++;
	if (!*name) {
		nd->dir_mode = 0;
		return 0;
	}

	for (;;) {
		struct mnt_idmap *idmap = mnt_idmap(nd->path.mnt);
		const char *link;
		u64 hash_len;
		int type;

		err = may_lookup(idmap, nd);
		if (unlikely(err))
			return err;

		hash_len = hash_name(nd->path.dentry, name);

		type = LAST_NORM;
		if (name[0] == '.') {
			switch (hashlen_len(hash_len)) {
			case 2:
				if (name[1] == '.') {
					type = LAST_DOTDOT;
					nd->state |= ND_JUMP_TAKEN;
				}
				break;
			case 1:
				type = LAST_DOT;
				break;
			default:
				break;
			}
		}
		if (likely(type == LAST_NORM)) {
			struct dentry *parent = nd->path.dentry;

			nd->state &= ~ND_JUMP_TAKEN;
			if (unlikely(parent->d_flags & DENTRY_OP_HASH)) {
				struct qstr comp{};

				comp.hash_len = hash_len;
				comp.name = reinterpret_cast<const unsigned char *>(name);
				err = parent->d_op->d_hash(parent, &comp);
				if (err < 0)
					return err;
				hash_len = comp.hash_len;
				name = reinterpret_cast<const char *>(comp.name);
			}
		}

		nd->last.hash_len = hash_len;
		nd->last.name = reinterpret_cast<const unsigned char *>(name);
		nd->last_type = type;

		name += hashlen_len(hash_len);
		if (!*name)
			goto OK;
		/* A component followed only by slashes is the last one too. */
		do {
			name++;
		} while (unlikely(*name == '/'));
		if (unlikely(!*name)) {
OK:
			/* The end of the whole name: hand the last component back. */
			if (!depth) {
				nd->dir_vfsuid = i_uid_into_vfsuid(idmap, nd->inode);
				nd->dir_mode = nd->inode->i_mode;
				nd->flags &= ~LOOKUP_PARENT;
				return 0;
			}
			/* The end of a link body: resume the enclosing string. */
			name = nd->stack[--depth].name;
			link = walk_component(nd, 0);
		} else {
			link = walk_component(nd, WALK_MORE);
		}
		if (unlikely(link)) {
			if (IS_ERR(link))
				return static_cast<int>(PTR_ERR(link));
			nd->stack[depth++].name = name;
			name = link;
			continue;
		}
		if (unlikely(!d_can_lookup(nd->path.dentry))) {
			if (nd->flags & LOOKUP_RCU) {
				if (!try_to_unlazy(nd))
					return -ECHILD;
			}
			return -ENOTDIR;
		}
	}
}

static const char *path_init(struct nameidata *nd, unsigned flags)
{
	int error;
	const char *s = nd->name->name;

	if (unlikely((flags & (LOOKUP_RCU | LOOKUP_CACHED)) == LOOKUP_CACHED))
		return static_cast<const char *>(ERR_PTR(-EAGAIN));
	/* An empty name is the starting directory itself, taken by reference. */
	if (!*s)
		flags &= ~LOOKUP_RCU;
	if (flags & LOOKUP_RCU)
		rcu_read_lock();
	else
		nd->seq = nd->next_seq = 0;

	nd->flags = flags;
	nd->state |= ND_JUMP_TAKEN;

	nd->m_seq = read_seqbegin(&mount_lock);
	nd->r_seq = read_seqbegin(&rename_lock);

	if (nd->state & ND_ROOT_GIVEN) {
		struct dentry *root = nd->root.dentry;
		struct inode *inode = root->d_inode;

		if (*s && unlikely(!d_can_lookup(root)))
			return static_cast<const char *>(ERR_PTR(-ENOTDIR));
		nd->path = nd->root;
		nd->inode = inode;
		if (flags & LOOKUP_RCU) {
			nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
			nd->root_seq = nd->seq;
		} else {
			path_get(&nd->path);
		}
		return s;
	}

	nd->root.mnt = nullptr;
	nd->root.dentry = nullptr;

	if (*s == '/' && !(flags & LOOKUP_IN_ROOT)) {
		error = nd_jump_root(nd);
		if (unlikely(error))
			return static_cast<const char *>(ERR_PTR(error));
		return s;
	}

	if (nd->dfd == AT_FDCWD) {
		if (flags & LOOKUP_RCU) {
			struct fs_struct *fs = current->fs;
			unsigned seq;

			do {
				seq = read_seqcount_begin(&fs->seq);
				nd->path = fs->pwd;
				nd->inode = nd->path.dentry->d_inode;
				nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
			} while (read_seqcount_retry(&fs->seq, seq));
		} else {
			get_fs_pwd(current->fs, &nd->path);
			nd->inode = nd->path.dentry->d_inode;
		}
	} else {
		/* The caller checks search permission on the starting point. */
		struct fd f = fdget_raw(static_cast<unsigned int>(nd->dfd));
		struct dentry *dentry;

		if (!f.file)
			return static_cast<const char *>(ERR_PTR(-EBADF));
		dentry = f.file->f_path.dentry;
		if (*s && unlikely(!d_can_lookup(dentry))) {
			fdput(f);
			return static_cast<const char *>(ERR_PTR(-ENOTDIR));
		}
		nd->path = f.file->f_path;
		if (flags & LOOKUP_RCU) {
			nd->inode = nd->path.dentry->d_inode;
			nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
		} else {
			path_get(&nd->path);
			nd->inode = nd->path.dentry->d_inode;
		}
		fdput(f);
	}

	/* A scoped walk is rooted where it starts. */
	if (flags & LOOKUP_IS_SCOPED) {
		nd->root = nd->path;
		if (flags & LOOKUP_RCU) {
			nd->root_seq = nd->seq;
		} else {
			path_get(&nd->root);
			nd->state |= ND_ROOT_HELD;
		}
	}
	return s;
}

static inline const char *lookup_last(struct nameidata *nd)
{
	if (nd->last_type == LAST_NORM && nd->last.name[nd->last.len])
		nd->flags |= LOOKUP_FOLLOW | LOOKUP_DIRECTORY;
	return walk_component(nd, WALK_TRAILING);
}

static int handle_lookup_down(struct nameidata *nd)
{
	if (!(nd->flags & LOOKUP_RCU))
		dget(nd->path.dentry);
	nd->next_seq = nd->seq;
	return static_cast<int>(PTR_ERR(step_into(nd, WALK_NOFOLLOW, nd->path.dentry)));
}

static int path_lookupat(struct nameidata *nd, unsigned flags, struct path *path)
{
	const char *s = path_init(nd, flags);
	int err;

	if (unlikely(flags & LOOKUP_DOWN) && !IS_ERR(s)) {
		err = handle_lookup_down(nd);
		if (unlikely(err < 0))
			s = static_cast<const char *>(ERR_PTR(err));
	}

	while (!(err = link_path_walk(s, nd)) && (s = lookup_last(nd)) != nullptr)
		;
	if (!err && unlikely(nd->flags & LOOKUP_MOUNTPOINT)) {
		err = handle_lookup_down(nd);
		nd->state &= ~ND_JUMP_TAKEN;
	}
	if (!err)
		err = complete_walk(nd);

	if (!err && nd->flags & LOOKUP_DIRECTORY)
		if (!d_can_lookup(nd->path.dentry))
			err = -ENOTDIR;
	if (!err) {
		*path = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}

int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, const struct path *root)
{
	int retval;
	struct nameidata nd{};

	if (IS_ERR(name))
		return static_cast<int>(PTR_ERR(name));
	set_nameidata(&nd, dfd, name, root);
	retval = path_lookupat(&nd, flags | LOOKUP_RCU, path);
	if (unlikely(retval == -ECHILD))
		retval = path_lookupat(&nd, flags, path);
	if (unlikely(retval == -ESTALE))
		retval = path_lookupat(&nd, flags | LOOKUP_REVAL, path);
	restore_nameidata();
	return retval;
}

static int path_parentat(struct nameidata *nd, unsigned flags, struct path *parent)
{
	const char *s = path_init(nd, flags);
	int err = link_path_walk(s, nd);

	if (!err)
		err = complete_walk(nd);
	if (!err) {
		*parent = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}

int __filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
			struct qstr *last, int *type, const struct path *root)
{
	int retval;
	struct nameidata nd{};

	if (IS_ERR(name))
		return static_cast<int>(PTR_ERR(name));
	set_nameidata(&nd, dfd, name, root);
	retval = path_parentat(&nd, flags | LOOKUP_RCU, parent);
	if (unlikely(retval == -ECHILD))
		retval = path_parentat(&nd, flags, parent);
	if (unlikely(retval == -ESTALE))
		retval = path_parentat(&nd, flags | LOOKUP_REVAL, parent);
	if (likely(!retval)) {
		*last = nd.last;
		*type = nd.last_type;
	}
	restore_nameidata();
	return retval;
}

int filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
		      struct qstr *last, int *type)
{
	return __filename_parentat(dfd, name, flags, parent, last, type, nullptr);
}

/* ---- lookup entry points ---- */

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	struct filename *filename = getname_kernel(name);
	int ret = filename_lookup(AT_FDCWD, filename, flags, path, nullptr);

	putname(filename);
	return ret;
}

int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path, int *empty)
{
	struct filename *filename = getname_flags(name, static_cast<int>(flags), empty);
	int ret = filename_lookup(dfd, filename, flags, path, nullptr);

	putname(filename);
	return ret;
}

int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path)
{
	struct filename *filename;
	struct path root = {.mnt = mnt, .dentry = dentry};
	int ret;

	filename = getname_kernel(name);
	/* The name is walked from root, and never above it. */
	ret = filename_lookup(AT_FDCWD, filename, flags, path, &root);
	putname(filename);
	return ret;
}

int vfs_path_parent_lookup(struct filename *filename, unsigned int flags, struct path *parent, struct qstr *last,
			   const struct path *root)
{
	int type;
	int error = __filename_parentat(AT_FDCWD, filename, flags, parent, last, &type, root);

	if (error)
		return error;
	if (unlikely(type != LAST_NORM)) {
		path_put(parent);
		return -EINVAL;
	}
	return 0;
}

/* ---- single names ---- */

static int lookup_one_common(struct mnt_idmap *idmap, const char *name, struct dentry *base, int len,
			     struct qstr *qname)
{
	qname->name = reinterpret_cast<const unsigned char *>(name);
	qname->hash_len = hashlen_create(full_name_hash(base, name, static_cast<unsigned>(len)), len);
	if (!len)
		return -EACCES;
	if (unlikely(name[0] == '.')) {
		if (len < 2 || (len == 2 && name[1] == '.'))
			return -EACCES;
	}
	while (len--) {
		unsigned int c = static_cast<unsigned char>(*name++);
		if (c == '/' || c == '\0')
			return -EACCES;
	}
	/* The file system may want its own hash (case folding, say). */
	if (base->d_flags & DENTRY_OP_HASH) {
		int err = base->d_op->d_hash(base, qname);
		if (err < 0)
			return err;
	}
	return inode_permission(idmap, base->d_inode, MAY_EXEC);
}

struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry = d_lookup(dir, name);

	if (dentry) {
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error)
				d_invalidate(dentry);
			dput(dentry);
			return static_cast<struct dentry *>(ERR_PTR(error));
		}
	}
	return dentry;
}

struct dentry *lookup_one_qstr_excl(const struct qstr *name, struct dentry *base, unsigned int flags)
{
	struct dentry *dentry = lookup_dcache(name, base, flags);
	struct dentry *old;
	struct inode *dir = base->d_inode;

	if (dentry)
		return dentry;
	/* The directory was removed while we waited for its lock. */
	if (unlikely(IS_DEADDIR(dir)))
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	dentry = d_alloc(base, name);
	if (unlikely(!dentry))
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	old = dir->i_op->lookup(dir, dentry, flags);
	if (unlikely(old)) {
		dput(dentry);
		dentry = old;
	}
	return dentry;
}

static struct dentry *lookup_one_locked(struct mnt_idmap *idmap, const char *name, struct dentry *base, int len,
					bool cached_only)
{
	struct dentry *dentry;
	struct qstr comp;
	int err;

	err = lookup_one_common(idmap, name, base, len, &comp);
	if (err)
		return static_cast<struct dentry *>(ERR_PTR(err));
	dentry = lookup_dcache(&comp, base, 0);
	if (dentry || cached_only)
		return dentry;
	return __lookup_slow(&comp, base, 0);
}

struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len)
{
	WARN_ON_ONCE(!inode_is_locked(base->d_inode));
	return lookup_one_locked(&nop_mnt_idmap, name, base, len, true);
}

struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	WARN_ON_ONCE(!inode_is_locked(base->d_inode));
	return lookup_one_locked(&nop_mnt_idmap, name, base, len, false);
}

struct dentry *lookup_one(struct mnt_idmap *idmap, const char *name, struct dentry *base, int len)
{
	WARN_ON_ONCE(!inode_is_locked(base->d_inode));
	return lookup_one_locked(idmap, name, base, len, false);
}

struct dentry *lookup_one_unlocked(struct mnt_idmap *idmap, const char *name, struct dentry *base, int len)
{
	struct qstr comp;
	struct dentry *ret;
	int err = lookup_one_common(idmap, name, base, len, &comp);

	if (err)
		return static_cast<struct dentry *>(ERR_PTR(err));
	ret = lookup_dcache(&comp, base, 0);
	if (!ret)
		ret = lookup_slow(&comp, base, 0);
	return ret;
}

struct dentry *lookup_one_positive_unlocked(struct mnt_idmap *idmap, const char *name, struct dentry *base,
					    int len)
{
	struct dentry *ret = lookup_one_unlocked(idmap, name, base, len);

	if (!IS_ERR(ret) && d_flags_negative(smp_load_acquire(&ret->d_flags))) {
		dput(ret);
		ret = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	}
	return ret;
}

struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len)
{
	return lookup_one_unlocked(&nop_mnt_idmap, name, base, len);
}

struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len)
{
	return lookup_one_positive_unlocked(&nop_mnt_idmap, name, base, len);
}

static struct dentry *__kern_path_parent(const char *name, struct path *path, bool locked)
{
	struct filename *filename = getname_kernel(name);
	struct dentry *d;
	struct qstr last;
	int type, error;

	error = __filename_parentat(AT_FDCWD, filename, 0, path, &last, &type, nullptr);
	if (error) {
		putname(filename);
		return static_cast<struct dentry *>(ERR_PTR(error));
	}
	if (unlikely(type != LAST_NORM)) {
		path_put(path);
		putname(filename);
		return static_cast<struct dentry *>(ERR_PTR(-EINVAL));
	}
	if (locked) {
		inode_lock_nested(path->dentry->d_inode, I_MUTEX_PARENT);
		d = lookup_one_qstr_excl(&last, path->dentry, 0);
		if (IS_ERR(d)) {
			inode_unlock(path->dentry->d_inode);
			path_put(path);
		} else {
			/* Returned locked: the caller unlocks the parent. */
			__release(&path->dentry->d_inode->i_rwsem);
		}
	} else {
		d = lookup_one_unlocked(&nop_mnt_idmap, reinterpret_cast<const char *>(last.name), path->dentry,
					static_cast<int>(last.len));
		if (IS_ERR(d))
			path_put(path);
	}
	putname(filename);
	return d;
}

struct dentry *kern_path_locked(const char *name, struct path *path)
{
	return __kern_path_parent(name, path, true);
}

struct dentry *kern_path_parent(const char *name, struct path *path)
{
	return __kern_path_parent(name, path, false);
}

/* ---- stepping across one mount ---- */

int follow_up(struct path *path)
{
	struct mount *mnt = real_mount(path->mnt);
	struct mount *parent;
	struct dentry *mountpoint;

	read_seqlock_excl(&mount_lock);
	parent = mnt->mnt_parent;
	if (parent == mnt) {
		read_sequnlock_excl(&mount_lock);
		return 0;
	}
	mntget(&parent->mnt);
	mountpoint = dget(mnt->mnt_mountpoint);
	read_sequnlock_excl(&mount_lock);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = &parent->mnt;
	return 1;
}

int follow_down_one(struct path *path)
{
	struct vfsmount *mounted = lookup_mnt(path);

	if (mounted) {
		dput(path->dentry);
		mntput(path->mnt);
		path->mnt = mounted;
		path->dentry = dget(mounted->mnt_root);
		return 1;
	}
	return 0;
}

int follow_down(struct path *path, unsigned int flags)
{
	struct vfsmount *mnt = path->mnt;
	bool jumped;
	int ret = traverse_mounts(path, &jumped, nullptr, flags);

	if (path->mnt != mnt)
		mntput(mnt);
	return ret;
}

int path_pts(struct path *path)
{
	struct dentry *parent = dget_parent(path->dentry);
	struct dentry *child;
	struct qstr this_name = QSTR_INIT(reinterpret_cast<const unsigned char *>("pts"), 3);

	if (unlikely(!path_connected(path->mnt, parent))) {
		dput(parent);
		return -ENOENT;
	}
	dput(path->dentry);
	path->dentry = parent;
	child = d_hash_and_lookup(parent, &this_name);
	if (IS_ERR_OR_NULL(child))
		return -ENOENT;
	path->dentry = child;
	dput(parent);
	(void)follow_down(path, 0);
	return 0;
}

/* ---- symbolic-link bodies ---- */

int readlink_copy(char __user *buffer, int buflen, const char *link)
{
	size_t len;

	if (IS_ERR(link))
		return static_cast<int>(PTR_ERR(link));
	len = strlen(link);
	if (len > static_cast<unsigned>(buflen))
		len = static_cast<unsigned>(buflen);
	if (copy_to_user(buffer, link, len))
		return -EFAULT;
	return static_cast<int>(len);
}

int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	DEFINE_DELAYED_CALL(done);
	const char *link;
	int res;

	if (unlikely(!(inode->i_opflags & OPFLAG_DEFAULT_READLINK))) {
		if (unlikely(inode->i_op->readlink))
			return inode->i_op->readlink(dentry, buffer, buflen);
		if (!d_is_symlink(dentry))
			return -EINVAL;
		spin_lock(&inode->i_lock);
		inode->i_opflags |= OPFLAG_DEFAULT_READLINK;
		spin_unlock(&inode->i_lock);
	}
	link = READ_ONCE(inode->i_link);
	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return static_cast<int>(PTR_ERR(link));
	}
	res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done)
{
	const char *res = static_cast<const char *>(ERR_PTR(-EINVAL));
	struct inode *inode = d_inode(dentry);

	if (d_is_symlink(dentry)) {
		res = static_cast<const char *>(ERR_PTR(security_inode_readlink(dentry)));
		if (!res)
			res = inode->i_op->get_link(dentry, inode, done);
	}
	return res;
}

/* ---- directory operations ---- */

static inline umode_t mode_strip_umask(const struct inode *dir, umode_t mode)
{
	/* With POSIX ACLs the directory's default ACL applies instead. */
	if (!IS_POSIXACL(dir))
		mode &= ~current_umask();
	return mode;
}

/* The mode a file system is asked to create with: set-group-ID kept only
 * where the caller may, the umask applied, the permission bits limited to
 * mask and the type bits taken from type. */
static inline umode_t vfs_prepare_mode(struct mnt_idmap *idmap, const struct inode *dir, umode_t mode,
				       umode_t mask_perms, umode_t type)
{
	mode = mode_strip_sgid(idmap, dir, mode);
	mode = mode_strip_umask(dir, mode);
	mode &= (mask_perms & ~S_IFMT);
	mode |= (type & S_IFMT);
	return mode;
}

static inline bool is_local_mountpoint(struct dentry *dentry)
{
	return d_mountpoint(dentry) && __is_local_mountpoint(dentry);
}

static inline void detach_mounts(struct dentry *dentry)
{
	if (d_mountpoint(dentry))
		__detach_mounts(dentry);
}

int try_break_deleg(struct inode *inode, struct inode **delegated_inode)
{
	int ret = break_deleg(inode, O_WRONLY | O_NONBLOCK);

	if (ret == -EAGAIN && delegated_inode) {
		*delegated_inode = inode;
		ihold(inode);
	}
	return ret;
}

/* Waits for a delegation found under the directory locks, which the caller
 * has released; drops the slot's reference. */
int break_deleg_wait(struct inode **delegated_inode)
{
	int ret = break_deleg(*delegated_inode, O_WRONLY);

	iput(*delegated_inode);
	*delegated_inode = nullptr;
	return ret;
}

int vfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl)
{
	int error = may_create(idmap, dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	mode = vfs_prepare_mode(idmap, dir, mode, S_IALLUGO, S_IFREG);
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = dir->i_op->create(idmap, dir, dentry, mode, want_excl);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *), void *arg)
{
	struct inode *dir = dentry->d_parent->d_inode;
	int error = may_create(&nop_mnt_idmap, dir, dentry);

	if (error)
		return error;
	mode &= S_IALLUGO;
	mode |= S_IFREG;
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = f(dentry, mode, arg);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	bool is_whiteout = S_ISCHR(mode) && dev == WHITEOUT_DEV;
	int error = may_create(idmap, dir, dentry);

	if (error)
		return error;
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !is_whiteout && !capable(CAP_MKNOD))
		return -EPERM;
	if (!dir->i_op->mknod)
		return -EPERM;
	mode = vfs_prepare_mode(idmap, dir, mode, mode, mode);
	if (S_ISBLK(mode) || (S_ISCHR(mode) && dev)) {
		error = devcgroup_check_permission(S_ISBLK(mode) ? 1 : 2, MAJOR(dev), MINOR(dev), 1);
		if (error)
			return error;
	}
	error = security_inode_mknod(dir, dentry, mode, dev);
	if (error)
		return error;
	error = dir->i_op->mknod(idmap, dir, dentry, mode, dev);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	unsigned max_links = dir->i_sb->s_max_links;
	int error = may_create(idmap, dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->mkdir)
		return -EPERM;
	mode = vfs_prepare_mode(idmap, dir, mode, S_IRWXUGO | S_ISVTX, 0);
	error = security_inode_mkdir(dir, dentry, mode);
	if (error)
		return error;
	if (max_links && dir->i_nlink >= max_links)
		return -EMLINK;
	error = dir->i_op->mkdir(idmap, dir, dentry, mode);
	if (!error)
		fsnotify_mkdir(dir, dentry);
	return error;
}

int vfs_symlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *oldname)
{
	int error = may_create(idmap, dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->symlink)
		return -EPERM;
	error = security_inode_symlink(dir, dentry, oldname);
	if (error)
		return error;
	error = dir->i_op->symlink(idmap, dir, dentry, oldname);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_link(struct dentry *old_dentry, struct mnt_idmap *idmap, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode)
{
	struct inode *inode = old_dentry->d_inode;
	unsigned max_links = dir->i_sb->s_max_links;
	int error;

	if (!inode)
		return -ENOENT;
	error = may_create(idmap, dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	if (IS_APPEND(inode) || IS_IMMUTABLE(inode))
		return -EPERM;
	/* A link would carry an owner the mount cannot present. */
	if (!vfsuid_valid(i_uid_into_vfsuid(idmap, inode)) || !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	error = security_inode_link(old_dentry, dir, new_dentry);
	if (error)
		return error;

	inode_lock(inode);
	bool relinkable;
	spin_lock(&inode->i_lock);
	relinkable = inode->i_state & I_RELINKABLE;
	spin_unlock(&inode->i_lock);
	/* A file going away cannot get a name back, except an unnamed
	 * temporary file that was made to be linked. */
	if (inode->i_nlink == 0 && !relinkable)
		error = -ENOENT;
	else if (max_links && inode->i_nlink && inode->i_nlink >= max_links)
		error = -EMLINK;
	else {
		error = try_break_deleg(inode, delegated_inode);
		if (!error)
			error = dir->i_op->link(old_dentry, dir, new_dentry);
	}
	if (!error && relinkable) {
		spin_lock(&inode->i_lock);
		inode->i_state &= ~I_RELINKABLE;
		spin_unlock(&inode->i_lock);
	}
	inode_unlock(inode);
	if (!error)
		fsnotify_link(dir, inode, new_dentry);
	return error;
}

int vfs_unlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, struct inode **delegated_inode)
{
	struct inode *target = dentry->d_inode;
	int error = may_delete(idmap, dir, dentry, false);

	if (error)
		return error;
	if (!dir->i_op->unlink)
		return -EPERM;

	inode_lock(target);
	if (IS_SWAPFILE(target)) {
		error = -EPERM;
	} else if (is_local_mountpoint(dentry)) {
		error = -EBUSY;
	} else {
		error = security_inode_unlink(dir, dentry);
		if (!error)
			error = try_break_deleg(target, delegated_inode);
		if (!error)
			error = dir->i_op->unlink(dir, dentry);
		if (!error) {
			dont_mount(dentry);
			detach_mounts(dentry);
		}
	}
	inode_unlock(target);

	if (error)
		return error;
	if (dentry->d_flags & DENTRY_NFS_RENAMED) {
		/* The name was renamed away, not removed: nothing to drop. */
		if (!WARN_ON_ONCE(d_really_is_negative(dentry)))
			fsnotify_unlink(dir, dentry);
	} else {
		fsnotify_link_count(target);
		d_delete_notify(dir, dentry);
	}
	return 0;
}

int vfs_rmdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry)
{
	int error = may_delete(idmap, dir, dentry, true);
	struct inode *victim;

	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;

	dget(dentry);
	victim = dentry->d_inode;
	inode_lock(victim);
	if (is_local_mountpoint(dentry) || (victim->i_flags & IFLAG_KERNEL_FILE)) {
		error = -EBUSY;
	} else {
		error = security_inode_rmdir(dir, dentry);
		if (!error)
			error = dir->i_op->rmdir(dir, dentry);
		if (!error) {
			shrink_dcache_parent(dentry);
			victim->i_flags |= IFLAG_DEAD;
			dont_mount(dentry);
			detach_mounts(dentry);
		}
	}
	inode_unlock(victim);
	dput(dentry);
	if (!error)
		d_delete_notify(dir, dentry);
	return error;
}

/* Which of source and target are locked depends on their types, on
 * whether the parents differ and on whether there is a target: locks on
 * conditions, which the analysis has no form for. */
int vfs_rename(struct renamedata *rd) NO_THREAD_SAFETY_ANALYSIS /* locks held on conditions */
{
	struct inode *old_dir = rd->old_dir, *new_dir = rd->new_dir;
	struct dentry *old_dentry = rd->old_dentry, *new_dentry = rd->new_dentry;
	struct inode **delegated_inode = rd->delegated_inode;
	unsigned int flags = rd->flags;
	bool exchange = flags & RENAME_FLAG_EXCHANGE;
	bool is_dir = d_is_dir(old_dentry);
	struct inode *source = old_dentry->d_inode;
	struct inode *target = new_dentry->d_inode;
	bool new_is_dir = false;
	unsigned max_links = new_dir->i_sb->s_max_links;
	struct name_snapshot old_name;
	bool lock_old_subdir, lock_new_subdir;
	int error;

	/* Two names of one inode, or one name: nothing to do. */
	if (source == target)
		return 0;

	error = may_delete(rd->old_mnt_idmap, old_dir, old_dentry, is_dir);
	if (error)
		return error;
	if (!target) {
		error = may_create(rd->new_mnt_idmap, new_dir, new_dentry);
	} else {
		new_is_dir = d_is_dir(new_dentry);
		error = may_delete(rd->new_mnt_idmap, new_dir, new_dentry, exchange ? new_is_dir : is_dir);
	}
	if (error)
		return error;
	if (!old_dir->i_op->rename)
		return -EPERM;

	/* A directory moving to another parent rewrites its "..". */
	if (new_dir != old_dir) {
		if (is_dir) {
			error = inode_permission(rd->old_mnt_idmap, source, MAY_WRITE);
			if (error)
				return error;
		}
		if (exchange && new_is_dir) {
			error = inode_permission(rd->new_mnt_idmap, target, MAY_WRITE);
			if (error)
				return error;
		}
	}

	error = security_inode_rename(old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		return error;

	take_dentry_name_snapshot(&old_name, old_dentry);
	dget(new_dentry);
	lock_old_subdir = new_dir != old_dir;
	lock_new_subdir = new_dir != old_dir || !exchange;
	if (is_dir) {
		if (lock_old_subdir)
			inode_lock_nested(source, I_MUTEX_CHILD);
		if (target && (!new_is_dir || lock_new_subdir))
			inode_lock(target);
	} else if (new_is_dir) {
		if (lock_new_subdir)
			inode_lock_nested(target, I_MUTEX_CHILD);
		inode_lock(source);
	} else {
		lock_two_nondirectories(source, target);
	}

	error = -EPERM;
	if (IS_SWAPFILE(source) || (target && IS_SWAPFILE(target)))
		goto out;
	error = -EBUSY;
	if (is_local_mountpoint(old_dentry) || is_local_mountpoint(new_dentry))
		goto out;
	if (max_links && new_dir != old_dir) {
		error = -EMLINK;
		if (is_dir && !new_is_dir && new_dir->i_nlink >= max_links)
			goto out;
		if (exchange && !is_dir && new_is_dir && old_dir->i_nlink >= max_links)
			goto out;
	}
	if (!is_dir) {
		error = try_break_deleg(source, delegated_inode);
		if (error)
			goto out;
	}
	if (target && !new_is_dir) {
		error = try_break_deleg(target, delegated_inode);
		if (error)
			goto out;
	}
	error = old_dir->i_op->rename(rd->new_mnt_idmap, old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		goto out;

	if (!exchange && target) {
		if (is_dir) {
			shrink_dcache_parent(new_dentry);
			target->i_flags |= IFLAG_DEAD;
		}
		dont_mount(new_dentry);
		detach_mounts(new_dentry);
	}
	if (!(old_dir->i_sb->s_type->fs_flags & FS_RENAME_MOVES_DENTRY)) {
		if (!exchange)
			d_move(old_dentry, new_dentry);
		else
			d_exchange(old_dentry, new_dentry);
	}
out:
	if (!is_dir || lock_old_subdir)
		inode_unlock(source);
	if (target && (!new_is_dir || lock_new_subdir))
		inode_unlock(target);
	dput(new_dentry);
	if (!error) {
		fsnotify_move(old_dir, new_dir, &old_name.name, is_dir, exchange ? nullptr : target, old_dentry);
		if (exchange)
			fsnotify_move(new_dir, old_dir, &old_dentry->d_name, new_is_dir, nullptr, new_dentry);
	}
	release_dentry_name_snapshot(&old_name);
	return error;
}

/* ---- locking two directories ---- */

static struct dentry *lock_two_directories(struct dentry *p1, struct dentry *p2)
	ACQUIRE(&p1->d_inode->i_rwsem, &p2->d_inode->i_rwsem)
{
	struct dentry *p = d_ancestor(p2, p1);

	if (p) {
		inode_lock_nested(p2->d_inode, I_MUTEX_PARENT);
		inode_lock_nested(p1->d_inode, I_MUTEX_PARENT2);
		return p;
	}
	p = d_ancestor(p1, p2);
	inode_lock_nested(p1->d_inode, I_MUTEX_PARENT);
	inode_lock_nested(p2->d_inode, I_MUTEX_PARENT2);
	return p;
}

/*
 * One parent takes one lock and no rename mutex, two parents take three:
 * whether p1 and p2 are the same directory is not something the analysis
 * can see, so these three are not checked (lock_two_directories is).
 */
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2) NO_THREAD_SAFETY_ANALYSIS /* one parent or two */
{
	if (p1 == p2) {
		inode_lock_nested(p1->d_inode, I_MUTEX_PARENT);
		return nullptr;
	}
	/* Ancestry cannot change while the rename mutex is held. */
	mutex_lock(&p1->d_sb->s_vfs_rename_mutex);
	return lock_two_directories(p1, p2);
}

struct dentry *lock_rename_child(struct dentry *c1, struct dentry *p2) NO_THREAD_SAFETY_ANALYSIS /* one parent or two */
{
	if (READ_ONCE(c1->d_parent) == p2) {
		inode_lock_nested(p2->d_inode, I_MUTEX_PARENT);
		if (likely(c1->d_parent == p2))
			return nullptr;
		inode_unlock(p2->d_inode);
	}
	mutex_lock(&c1->d_sb->s_vfs_rename_mutex);
	if (likely(c1->d_parent != p2))
		return lock_two_directories(c1->d_parent, p2);
	/* It moved under p2 while we waited. */
	inode_lock_nested(p2->d_inode, I_MUTEX_PARENT);
	mutex_unlock(&c1->d_sb->s_vfs_rename_mutex);
	return nullptr;
}

void unlock_rename(struct dentry *p1, struct dentry *p2) NO_THREAD_SAFETY_ANALYSIS /* one parent or two */
{
	inode_unlock(p1->d_inode);
	if (p1 != p2) {
		inode_unlock(p2->d_inode);
		mutex_unlock(&p1->d_sb->s_vfs_rename_mutex);
	}
}

/* ---- directory calls ---- */

static inline bool retry_estale(long error, unsigned int flags)
{
	return error == -ESTALE && !(flags & LOOKUP_REVAL);
}

/*
 * The negative dentry of a name about to be created, with the parent
 * locked and write access to its mount held. An existing name reports
 * EEXIST and a trailing slash on a non-directory ENOENT before a
 * read-only mount reports EROFS.
 */
static struct dentry *filename_create(int dfd, struct filename *name, struct path *path,
				      unsigned int lookup_flags)
{
	bool want_dir = lookup_flags & LOOKUP_DIRECTORY;
	unsigned int reval_flag = lookup_flags & LOOKUP_REVAL;
	unsigned int create_flags = LOOKUP_CREATE | LOOKUP_EXCL;
	struct dentry *dentry;
	struct qstr last;
	int type, err2, error;

	error = __filename_parentat(dfd, name, reval_flag, path, &last, &type, nullptr);
	if (error)
		return static_cast<struct dentry *>(ERR_PTR(error));
	if (unlikely(type != LAST_NORM)) {
		path_put(path);
		return static_cast<struct dentry *>(ERR_PTR(-EEXIST));
	}
	err2 = mnt_want_write(path->mnt);
	/* A trailing slash names a directory to be. */
	if (!want_dir && last.name[last.len])
		create_flags = 0;
	inode_lock_nested(path->dentry->d_inode, I_MUTEX_PARENT);
	dentry = lookup_one_qstr_excl(&last, path->dentry, reval_flag | create_flags);
	if (IS_ERR(dentry))
		goto unlock;
	error = -EEXIST;
	if (d_is_positive(dentry))
		goto fail;
	if (unlikely(!create_flags)) {
		error = -ENOENT;
		goto fail;
	}
	if (unlikely(err2)) {
		error = err2;
		goto fail;
	}
	/* Returned with the parent locked, for done_path_create. */
	__release(&path->dentry->d_inode->i_rwsem);
	return dentry;
fail:
	dput(dentry);
	dentry = static_cast<struct dentry *>(ERR_PTR(error));
unlock:
	inode_unlock(path->dentry->d_inode);
	if (!err2)
		mnt_drop_write(path->mnt);
	path_put(path);
	return dentry;
}

struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags)
{
	struct filename *filename = getname_kernel(pathname);
	struct dentry *res = filename_create(dfd, filename, path, lookup_flags);

	putname(filename);
	return res;
}

struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path, unsigned int lookup_flags)
{
	struct filename *filename = getname(pathname);
	struct dentry *res = filename_create(dfd, filename, path, lookup_flags);

	putname(filename);
	return res;
}

void done_path_create(struct path *path, struct dentry *dentry)
{
	lockdep_assert_held(&path->dentry->d_inode->i_rwsem); /* since filename_create */
	dput(dentry);
	inode_unlock(path->dentry->d_inode);
	mnt_drop_write(path->mnt);
	path_put(path);
}

static int may_mknod(umode_t mode)
{
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		return 0;
	case S_IFDIR:
		return -EPERM;
	default:
		return -EINVAL;
	}
}

int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev)
{
	unsigned int lookup_flags = 0;
	struct dentry *dentry;
	struct path path;
	int error = may_mknod(mode);

	if (error)
		goto out;
retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = static_cast<int>(PTR_ERR(dentry));
	if (IS_ERR(dentry))
		goto again;
	error = security_path_mknod(&path, dentry, mode_strip_umask(path.dentry->d_inode, mode), dev);
	if (!error) {
		struct mnt_idmap *idmap = mnt_idmap(path.mnt);
		struct inode *dir = path.dentry->d_inode;

		switch (mode & S_IFMT) {
		case 0:
		case S_IFREG:
			error = vfs_create(idmap, dir, dentry, mode, true);
			break;
		case S_IFCHR:
		case S_IFBLK:
			error = vfs_mknod(idmap, dir, dentry, mode, new_decode_dev(dev));
			break;
		default:
			error = vfs_mknod(idmap, dir, dentry, mode, 0);
			break;
		}
	}
	done_path_create(&path, dentry);
again:
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
out:
	putname(name);
	return error;
}

int do_mkdirat(int dfd, struct filename *name, umode_t mode)
{
	unsigned int lookup_flags = LOOKUP_DIRECTORY;
	struct dentry *dentry;
	struct path path;
	int error;

retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = static_cast<int>(PTR_ERR(dentry));
	if (IS_ERR(dentry))
		goto again;
	error = security_path_mkdir(&path, dentry, mode_strip_umask(path.dentry->d_inode, mode));
	if (!error)
		error = vfs_mkdir(mnt_idmap(path.mnt), path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
again:
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	putname(name);
	return error;
}

int do_rmdir(int dfd, struct filename *name)
{
	unsigned int lookup_flags = 0;
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	int type, error;

retry:
	error = __filename_parentat(dfd, name, lookup_flags, &path, &last, &type, nullptr);
	if (error)
		goto out;
	switch (type) {
	case LAST_DOTDOT:
		error = -ENOTEMPTY;
		goto put_path;
	case LAST_DOT:
		error = -EINVAL;
		goto put_path;
	case LAST_ROOT:
		error = -EBUSY;
		goto put_path;
	}
	error = mnt_want_write(path.mnt);
	if (error)
		goto put_path;
	inode_lock_nested(path.dentry->d_inode, I_MUTEX_PARENT);
	dentry = lookup_one_qstr_excl(&last, path.dentry, lookup_flags);
	error = static_cast<int>(PTR_ERR(dentry));
	if (!IS_ERR(dentry)) {
		if (d_really_is_negative(dentry))
			error = -ENOENT;
		else
			error = security_path_rmdir(&path, dentry);
		if (!error)
			error = vfs_rmdir(mnt_idmap(path.mnt), path.dentry->d_inode, dentry);
		dput(dentry);
	}
	inode_unlock(path.dentry->d_inode);
	mnt_drop_write(path.mnt);
put_path:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
out:
	putname(name);
	return error;
}

int do_unlinkat(int dfd, struct filename *name)
{
	struct inode *delegated_inode = nullptr;
	unsigned int lookup_flags = 0;
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	int type, error;

retry:
	error = __filename_parentat(dfd, name, lookup_flags, &path, &last, &type, nullptr);
	if (error)
		goto out;
	error = -EISDIR;
	if (type != LAST_NORM)
		goto put_path;
	error = mnt_want_write(path.mnt);
	if (error)
		goto put_path;
retry_deleg:
	{
		struct inode *victim = nullptr;

		inode_lock_nested(path.dentry->d_inode, I_MUTEX_PARENT);
		dentry = lookup_one_qstr_excl(&last, path.dentry, lookup_flags);
		error = static_cast<int>(PTR_ERR(dentry));
		if (!IS_ERR(dentry)) {
			if (d_is_negative(dentry)) {
				error = -ENOENT;
			} else if (last.name[last.len]) {
				/* A trailing slash asks for a directory. */
				error = d_is_dir(dentry) ? -EISDIR : -ENOTDIR;
			} else {
				victim = dentry->d_inode;
				ihold(victim);
				error = security_path_unlink(&path, dentry);
				if (!error)
					error = vfs_unlink(mnt_idmap(path.mnt), path.dentry->d_inode, dentry,
							   &delegated_inode);
			}
			dput(dentry);
		}
		inode_unlock(path.dentry->d_inode);
		/* The last name of an unopened file: it is freed here, with no
		 * directory lock held. */
		if (victim)
			iput(victim);
	}
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path.mnt);
put_path:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
out:
	putname(name);
	return error;
}

int do_symlinkat(struct filename *from, int newdfd, struct filename *to)
{
	unsigned int lookup_flags = 0;
	struct dentry *dentry;
	struct path path;
	int error;

	if (IS_ERR(from)) {
		error = static_cast<int>(PTR_ERR(from));
		goto out;
	}
retry:
	dentry = filename_create(newdfd, to, &path, lookup_flags);
	error = static_cast<int>(PTR_ERR(dentry));
	if (IS_ERR(dentry))
		goto again;
	error = security_path_symlink(&path, dentry, from->name);
	if (!error)
		error = vfs_symlink(mnt_idmap(path.mnt), path.dentry->d_inode, dentry, from->name);
	done_path_create(&path, dentry);
again:
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
out:
	putname(to);
	putname(from);
	return error;
}

int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags)
{
	struct inode *delegated_inode = nullptr;
	struct path old_path, new_path;
	struct dentry *new_dentry;
	unsigned int how = 0;
	int error;

	if (flags & ~(AT_FLAG_FOLLOW | AT_FLAG_EMPTY_PATH)) {
		error = -EINVAL;
		goto out;
	}
	/* Linking a descriptor could give a name to a file opened through a
	 * path the caller cannot search. */
	if ((flags & AT_FLAG_EMPTY_PATH) && !capable(CAP_DAC_READ_SEARCH)) {
		error = -ENOENT;
		goto out;
	}
	if (flags & AT_FLAG_FOLLOW)
		how |= LOOKUP_FOLLOW;
retry:
	error = filename_lookup(olddfd, old, how, &old_path, nullptr);
	if (error)
		goto out;
	new_dentry = filename_create(newdfd, new_name, &new_path, how & LOOKUP_REVAL);
	error = static_cast<int>(PTR_ERR(new_dentry));
	if (IS_ERR(new_dentry))
		goto again;
	error = -EXDEV;
	if (old_path.mnt == new_path.mnt) {
		struct mnt_idmap *idmap = mnt_idmap(new_path.mnt);

		error = may_linkat(idmap, &old_path);
		if (!error)
			error = security_path_link(old_path.dentry, &new_path, new_dentry);
		if (!error)
			error = vfs_link(old_path.dentry, idmap, new_path.dentry->d_inode, new_dentry, &delegated_inode);
	}
	done_path_create(&new_path, new_dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error) {
			path_put(&old_path);
			goto retry;
		}
	}
again:
	if (retry_estale(error, how)) {
		path_put(&old_path);
		how |= LOOKUP_REVAL;
		goto retry;
	}
	path_put(&old_path);
out:
	putname(old);
	putname(new_name);
	return error;
}

int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags)
{
	struct inode *delegated_inode = nullptr;
	unsigned int lookup_flags = 0, target_flags = LOOKUP_RENAME_TARGET;
	struct path old_path, new_path;
	struct qstr old_last, new_last;
	int old_type, new_type;
	struct dentry *old_dentry, *new_dentry, *trap;
	int error = -EINVAL;

	if (flags & ~(RENAME_FLAG_NOREPLACE | RENAME_FLAG_EXCHANGE | RENAME_FLAG_WHITEOUT))
		goto put_names;
	if ((flags & (RENAME_FLAG_NOREPLACE | RENAME_FLAG_WHITEOUT)) && (flags & RENAME_FLAG_EXCHANGE))
		goto put_names;
	if (flags & RENAME_FLAG_EXCHANGE)
		target_flags = 0;

retry:
	error = __filename_parentat(olddfd, from, lookup_flags, &old_path, &old_last, &old_type, nullptr);
	if (error)
		goto put_names;
	error = __filename_parentat(newdfd, to, lookup_flags, &new_path, &new_last, &new_type, nullptr);
	if (error)
		goto put_old_path;

	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto put_new_path;
	error = -EBUSY;
	if (old_type != LAST_NORM)
		goto put_new_path;
	if (flags & RENAME_FLAG_NOREPLACE)
		error = -EEXIST;
	if (new_type != LAST_NORM)
		goto put_new_path;

	error = mnt_want_write(old_path.mnt);
	if (error)
		goto put_new_path;

retry_deleg:
	trap = lock_rename(new_path.dentry, old_path.dentry);
	old_dentry = lookup_one_qstr_excl(&old_last, old_path.dentry, lookup_flags);
	error = static_cast<int>(PTR_ERR(old_dentry));
	if (IS_ERR(old_dentry))
		goto unlock;
	error = -ENOENT;
	if (d_is_negative(old_dentry))
		goto put_old_dentry;
	new_dentry = lookup_one_qstr_excl(&new_last, new_path.dentry, lookup_flags | target_flags);
	error = static_cast<int>(PTR_ERR(new_dentry));
	if (IS_ERR(new_dentry))
		goto put_old_dentry;
	error = -EEXIST;
	if ((flags & RENAME_FLAG_NOREPLACE) && d_is_positive(new_dentry))
		goto put_new_dentry;
	if (flags & RENAME_FLAG_EXCHANGE) {
		error = -ENOENT;
		if (d_is_negative(new_dentry))
			goto put_new_dentry;
		error = -ENOTDIR;
		if (!d_is_dir(new_dentry) && new_last.name[new_last.len])
			goto put_new_dentry;
	}
	/* A trailing slash on either name asks for a directory. */
	error = -ENOTDIR;
	if (!d_is_dir(old_dentry)) {
		if (old_last.name[old_last.len])
			goto put_new_dentry;
		if (!(flags & RENAME_FLAG_EXCHANGE) && new_last.name[new_last.len])
			goto put_new_dentry;
	}
	/* The source is an ancestor of the target's parent. */
	error = -EINVAL;
	if (old_dentry == trap)
		goto put_new_dentry;
	/* The target is an ancestor of the source's parent. */
	if (!(flags & RENAME_FLAG_EXCHANGE))
		error = -ENOTEMPTY;
	if (new_dentry == trap)
		goto put_new_dentry;

	error = security_path_rename(&old_path, old_dentry, &new_path, new_dentry, flags);
	if (!error) {
		struct renamedata rd = {
			.old_mnt_idmap = mnt_idmap(old_path.mnt),
			.old_dir = old_path.dentry->d_inode,
			.old_dentry = old_dentry,
			.new_mnt_idmap = mnt_idmap(new_path.mnt),
			.new_dir = new_path.dentry->d_inode,
			.new_dentry = new_dentry,
			.delegated_inode = &delegated_inode,
			.flags = flags,
		};
		error = vfs_rename(&rd);
	}
put_new_dentry:
	dput(new_dentry);
put_old_dentry:
	dput(old_dentry);
unlock:
	unlock_rename(new_path.dentry, old_path.dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(old_path.mnt);
put_new_path:
	path_put(&new_path);
put_old_path:
	path_put(&old_path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
put_names:
	putname(from);
	putname(to);
	return error;
}

/* ---- the system calls ---- */

long ksys_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev)
{
	return do_mknodat(dfd, getname(filename), mode, dev);
}

long ksys_mknod(const char __user *filename, umode_t mode, unsigned int dev)
{
	return do_mknodat(AT_FDCWD, getname(filename), mode, dev);
}

long ksys_mkdirat(int dfd, const char __user *pathname, umode_t mode)
{
	return do_mkdirat(dfd, getname(pathname), mode);
}

long ksys_mkdir(const char __user *pathname, umode_t mode)
{
	return do_mkdirat(AT_FDCWD, getname(pathname), mode);
}

long ksys_rmdir(const char __user *pathname)
{
	return do_rmdir(AT_FDCWD, getname(pathname));
}

long ksys_unlink(const char __user *pathname)
{
	return do_unlinkat(AT_FDCWD, getname(pathname));
}

long ksys_unlinkat(int dfd, const char __user *pathname, int flag)
{
	if (flag & ~AT_FLAG_REMOVE_DIR)
		return -EINVAL;
	if (flag & AT_FLAG_REMOVE_DIR)
		return do_rmdir(dfd, getname(pathname));
	return do_unlinkat(dfd, getname(pathname));
}

long ksys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname)
{
	return do_symlinkat(getname(oldname), newdfd, getname(newname));
}

long ksys_symlink(const char __user *oldname, const char __user *newname)
{
	return do_symlinkat(getname(oldname), AT_FDCWD, getname(newname));
}

long ksys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags)
{
	return do_linkat(olddfd, getname_uflags(oldname, flags), newdfd, getname(newname), flags);
}

long ksys_link(const char __user *oldname, const char __user *newname)
{
	return do_linkat(AT_FDCWD, getname(oldname), AT_FDCWD, getname(newname), 0);
}

long ksys_renameat2(int olddfd, const char __user *oldname, int newdfd, const char __user *newname,
		    unsigned int flags)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), flags);
}

long ksys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), 0);
}

long ksys_rename(const char __user *oldname, const char __user *newname)
{
	return do_renameat2(AT_FDCWD, getname(oldname), AT_FDCWD, getname(newname), 0);
}

/* ---- opening by path ---- */

/* The protected FIFO and regular-file rule for an O_CREAT open that found
 * an existing object in a sticky directory. */
static int may_create_in_sticky(struct mnt_idmap *idmap, struct nameidata *nd, struct inode *const inode)
{
	umode_t dir_mode = nd->dir_mode;
	vfsuid_t i_vfsuid;

	if (likely(!(dir_mode & S_ISVTX)))
		return 0;
	if (S_ISREG(inode->i_mode)) {
		if (!sysctl_protected_regular)
			return 0;
	} else if (S_ISFIFO(inode->i_mode)) {
		if (!sysctl_protected_fifos)
			return 0;
	} else {
		return 0;
	}
	i_vfsuid = i_uid_into_vfsuid(idmap, inode);
	if (vfsuid_eq(i_vfsuid, nd->dir_vfsuid) || vfsuid_eq_kuid(i_vfsuid, current_fsuid()))
		return 0;
	if (likely(dir_mode & S_IWOTH))
		return -EACCES;
	if (dir_mode & S_IWGRP) {
		if (S_ISFIFO(inode->i_mode) && sysctl_protected_fifos >= 2)
			return -EACCES;
		if (S_ISREG(inode->i_mode) && sysctl_protected_regular >= 2)
			return -EACCES;
	}
	return 0;
}

static int may_o_create(struct mnt_idmap *idmap, const struct path *dir, struct dentry *dentry, umode_t mode)
{
	int error = security_path_mknod(dir, dentry, mode, 0);

	if (error)
		return error;
	if (!fsuidgid_has_mapping(dir->dentry->d_sb, idmap))
		return -EOVERFLOW;
	error = inode_permission(idmap, dir->dentry->d_inode, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	return security_inode_create(dir->dentry->d_inode, dentry, mode);
}

/* A file's path dentry before an atomic open has set it. */
#define OPEN_DENTRY_NOT_SET (reinterpret_cast<struct dentry *>(-1L))

static struct dentry *atomic_open(struct nameidata *nd, struct dentry *dentry, struct file *file, int open_flag,
				  umode_t mode)
{
	struct inode *dir = nd->path.dentry->d_inode;
	int error;

	if (nd->flags & LOOKUP_DIRECTORY)
		open_flag |= O_DIRECTORY;
	/* Access mode 3 asks for no access; the file system sees it as 2. */
	if ((open_flag & O_ACCMODE) == O_ACCMODE)
		open_flag &= ~O_WRONLY;
	file->f_path.dentry = OPEN_DENTRY_NOT_SET;
	file->f_path.mnt = nd->path.mnt;
	error = dir->i_op->atomic_open(dir, dentry, file, static_cast<unsigned>(open_flag), mode);
	d_lookup_done(dentry);
	if (!error) {
		if (file->f_mode & FMODE_IS_OPEN) {
			if (unlikely(dentry != file->f_path.dentry)) {
				dput(dentry);
				dentry = dget(file->f_path.dentry);
			}
		} else if (WARN_ON(file->f_path.dentry == OPEN_DENTRY_NOT_SET)) {
			error = -EIO;
		} else {
			if (file->f_path.dentry) {
				dput(dentry);
				dentry = file->f_path.dentry;
			}
			if (unlikely(d_is_negative(dentry)))
				error = -ENOENT;
		}
	}
	if (error) {
		dput(dentry);
		dentry = static_cast<struct dentry *>(ERR_PTR(error));
	}
	return dentry;
}

/*
 * Looks the last component up under the directory lock and creates it
 * when asked and allowed. A failed create check only removes O_CREAT: an
 * existing object may still be opened.
 */
static struct dentry *lookup_open(struct nameidata *nd, struct file *file, const struct open_flags *op,
				  bool got_write)
{
	struct dentry *dir = nd->path.dentry;
	struct inode *dir_inode = dir->d_inode;
	struct mnt_idmap *idmap = mnt_idmap(nd->path.mnt);
	int open_flag = op->open_flag;
	umode_t mode = op->mode;
	int error, create_error = 0;
	struct dentry *dentry;
	DECLARE_WAIT_QUEUE_HEAD(wq);

	if (unlikely(IS_DEADDIR(dir_inode)))
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));

	file->f_mode &= ~FMODE_NEWLY_CREATED;
	dentry = d_lookup(dir, &nd->last);
	for (;;) {
		if (!dentry) {
			dentry = d_alloc_parallel(dir, &nd->last, &wq);
			if (IS_ERR(dentry))
				return dentry;
		}
		if (d_in_lookup(dentry))
			break;
		error = d_revalidate(dentry, nd->flags);
		if (likely(error > 0))
			break;
		if (error)
			goto out_dput;
		d_invalidate(dentry);
		dput(dentry);
		dentry = nullptr;
	}
	if (dentry->d_inode)
		return dentry;

	if (unlikely(!got_write))
		open_flag &= ~O_TRUNC;
	if (open_flag & O_CREAT) {
		if (open_flag & O_EXCL)
			open_flag &= ~O_TRUNC;
		mode = vfs_prepare_mode(idmap, dir_inode, mode, mode, mode);
		if (likely(got_write))
			create_error = may_o_create(idmap, &nd->path, dentry, mode);
		else
			create_error = -EROFS;
	}
	if (create_error)
		open_flag &= ~O_CREAT;
	if (dir_inode->i_op->atomic_open) {
		dentry = atomic_open(nd, dentry, file, open_flag, mode);
		if (unlikely(create_error) && dentry == ERR_PTR(-ENOENT))
			dentry = static_cast<struct dentry *>(ERR_PTR(create_error));
		return dentry;
	}

	if (d_in_lookup(dentry)) {
		struct dentry *res = dir_inode->i_op->lookup(dir_inode, dentry, nd->flags);

		d_lookup_done(dentry);
		if (unlikely(res)) {
			if (IS_ERR(res)) {
				error = static_cast<int>(PTR_ERR(res));
				goto out_dput;
			}
			dput(dentry);
			dentry = res;
		}
	}

	if (!dentry->d_inode && (open_flag & O_CREAT)) {
		file->f_mode |= FMODE_NEWLY_CREATED;
		if (!dir_inode->i_op->create) {
			error = -EACCES;
			goto out_dput;
		}
		error = dir_inode->i_op->create(idmap, dir_inode, dentry, mode, open_flag & O_EXCL);
		if (error)
			goto out_dput;
	}
	if (unlikely(create_error) && !dentry->d_inode) {
		error = create_error;
		goto out_dput;
	}
	return dentry;

out_dput:
	dput(dentry);
	return static_cast<struct dentry *>(ERR_PTR(error));
}

static const char *open_last_lookups(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	struct dentry *dir = nd->path.dentry;
	int open_flag = op->open_flag;
	bool got_write = false;
	struct dentry *dentry;
	const char *res;

	nd->flags |= op->intent;

	if (nd->last_type != LAST_NORM) {
		if (nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}

	if (!(open_flag & O_CREAT)) {
		if (nd->last.name[nd->last.len])
			nd->flags |= LOOKUP_FOLLOW | LOOKUP_DIRECTORY;
		dentry = lookup_fast(nd);
		if (IS_ERR(dentry))
			return ERR_CAST<const char>(dentry);
		if (likely(dentry))
			goto finish_lookup;
		BUG_ON(nd->flags & LOOKUP_RCU);
	} else {
		/* Creation needs references and the directory lock. */
		if ((nd->flags & LOOKUP_RCU) && !try_to_unlazy(nd))
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		if (unlikely(nd->last.name[nd->last.len]))
			return static_cast<const char *>(ERR_PTR(-EISDIR));
	}

	/* Asked early, acted on late: an existing file may not need it, and an
	 * exclusive create must say EEXIST rather than EROFS. */
	if (open_flag & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR))
		got_write = !mnt_want_write(nd->path.mnt);
	if (open_flag & O_CREAT) {
		inode_lock(dir->d_inode);
		dentry = lookup_open(nd, file, op, got_write);
		if (!IS_ERR(dentry) && (file->f_mode & FMODE_NEWLY_CREATED))
			fsnotify_create(dir->d_inode, dentry);
		inode_unlock(dir->d_inode);
	} else {
		inode_lock_shared(dir->d_inode);
		dentry = lookup_open(nd, file, op, got_write);
		inode_unlock_shared(dir->d_inode);
	}
	if (got_write)
		mnt_drop_write(nd->path.mnt);
	if (IS_ERR(dentry))
		return ERR_CAST<const char>(dentry);

	if (file->f_mode & (FMODE_IS_OPEN | FMODE_NEWLY_CREATED)) {
		dput(nd->path.dentry);
		nd->path.dentry = dentry;
		return nullptr;
	}

finish_lookup:
	if (nd->depth)
		put_link(nd);
	res = step_into(nd, WALK_TRAILING, dentry);
	if (unlikely(res))
		nd->flags &= ~(LOOKUP_OPEN | LOOKUP_CREATE | LOOKUP_EXCL);
	return res;
}

/* Truncation on open: modification and change times, as an open. */
static constexpr unsigned int truncate_on_open_attrs = 0x20 | 0x40 | 0x8000;

static int handle_truncate(struct mnt_idmap *idmap, struct file *filp)
{
	const struct path *path = &filp->f_path;
	struct inode *inode = path->dentry->d_inode;
	int error = get_write_access(inode);

	if (error)
		return error;
	error = security_file_truncate(filp);
	if (!error)
		error = do_truncate(idmap, path->dentry, 0, truncate_on_open_attrs, filp);
	put_write_access(inode);
	return error;
}

static int do_open(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	struct mnt_idmap *idmap;
	int open_flag = op->open_flag;
	bool do_truncate_it = false;
	int acc_mode;
	int error;

	if (!(file->f_mode & (FMODE_IS_OPEN | FMODE_NEWLY_CREATED))) {
		error = complete_walk(nd);
		if (error)
			return error;
	}
	idmap = mnt_idmap(nd->path.mnt);
	if (open_flag & O_CREAT) {
		if ((open_flag & O_EXCL) && !(file->f_mode & FMODE_NEWLY_CREATED))
			return -EEXIST;
		if (d_is_dir(nd->path.dentry))
			return -EISDIR;
		error = may_create_in_sticky(idmap, nd, d_backing_inode(nd->path.dentry));
		if (unlikely(error))
			return error;
	}
	if ((nd->flags & LOOKUP_DIRECTORY) && !d_can_lookup(nd->path.dentry))
		return -ENOTDIR;

	acc_mode = op->acc_mode;
	if (file->f_mode & FMODE_NEWLY_CREATED) {
		/* Just made with the requested mode: no check, nothing to cut. */
		open_flag &= ~O_TRUNC;
		acc_mode = 0;
	} else if (d_is_reg(nd->path.dentry) && (open_flag & O_TRUNC)) {
		error = mnt_want_write(nd->path.mnt);
		if (error)
			return error;
		do_truncate_it = true;
	}
	error = may_open(idmap, &nd->path, acc_mode, open_flag);
	if (!error && !(file->f_mode & FMODE_IS_OPEN))
		error = vfs_open(&nd->path, file);
	if (!error && do_truncate_it)
		error = handle_truncate(idmap, file);
	if (unlikely(error > 0)) {
		WARN_ON(1);
		error = -EINVAL;
	}
	if (do_truncate_it)
		mnt_drop_write(nd->path.mnt);
	return error;
}

int vfs_tmpfile(struct mnt_idmap *idmap, const struct path *parentpath, struct file *file, umode_t mode)
{
	struct inode *dir = d_inode(parentpath->dentry);
	int open_flag = static_cast<int>(file->f_flags);
	struct dentry *child;
	struct inode *inode;
	int error;

	if (!fsuidgid_has_mapping(dir->i_sb, idmap))
		return -EOVERFLOW;
	error = inode_permission(idmap, dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (!dir->i_op->tmpfile)
		return -EOPNOTSUPP;
	child = d_alloc(parentpath->dentry, &slash_name);
	if (unlikely(!child))
		return -ENOMEM;
	file->f_path.mnt = parentpath->mnt;
	file->f_path.dentry = child;
	mode = vfs_prepare_mode(idmap, dir, mode, mode, mode);
	error = dir->i_op->tmpfile(idmap, dir, file, mode);
	dput(child); /* the open file holds its own reference */
	if (error)
		return error;
	error = may_open(idmap, &file->f_path, 0, open_flag);
	if (error)
		return error;
	inode = file_inode(file);
	/* O_EXCL: the file can never be given a name. */
	if (!(open_flag & O_EXCL)) {
		spin_lock(&inode->i_lock);
		inode->i_state |= I_RELINKABLE;
		spin_unlock(&inode->i_lock);
	}
	return 0;
}

struct file *kernel_tmpfile_open(struct mnt_idmap *idmap, const struct path *parentpath, umode_t mode,
				 int open_flag, const struct cred *cred)
{
	struct file *file = alloc_empty_file_noaccount(open_flag, cred);
	int error;

	if (IS_ERR(file))
		return file;
	error = vfs_tmpfile(idmap, parentpath, file, mode);
	if (error) {
		fput(file);
		file = static_cast<struct file *>(ERR_PTR(error));
	}
	return file;
}

static int do_tmpfile(struct nameidata *nd, unsigned flags, const struct open_flags *op, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags | LOOKUP_DIRECTORY, &path);

	if (unlikely(error))
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = vfs_tmpfile(mnt_idmap(path.mnt), &path, file, op->mode);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	return error;
}

/* Path-only handles: only the walk's search permissions apply. */
static int do_o_path(struct nameidata *nd, unsigned flags, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags, &path);

	if (!error) {
		error = vfs_open(&path, file);
		path_put(&path);
	}
	return error;
}

static struct file *path_openat(struct nameidata *nd, const struct open_flags *op, unsigned flags)
{
	struct file *file = alloc_empty_file(op->open_flag, current_cred());
	int error;

	if (IS_ERR(file))
		return file;

	if (unlikely(file->f_flags & O_TMPFILE_BIT)) {
		error = do_tmpfile(nd, flags, op, file);
	} else if (unlikely(file->f_flags & O_PATH_ONLY)) {
		error = do_o_path(nd, flags, file);
	} else {
		const char *s = path_init(nd, flags);

		while (!(error = link_path_walk(s, nd)) && (s = open_last_lookups(nd, file, op)) != nullptr)
			;
		if (!error)
			error = do_open(nd, file, op);
		terminate_walk(nd);
	}
	if (likely(!error)) {
		if (likely(file->f_mode & FMODE_IS_OPEN))
			return file;
		WARN_ON(1);
		error = -EINVAL;
	}
	fput(file);
	/* A file system's cached view went stale: retry the walk. */
	if (error == -EOPENSTALE)
		error = (flags & LOOKUP_RCU) ? -ECHILD : -ESTALE;
	return static_cast<struct file *>(ERR_PTR(error));
}

struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op)
{
	struct nameidata nd{};
	unsigned flags = static_cast<unsigned>(op->lookup_flags);
	struct file *filp;

	set_nameidata(&nd, dfd, pathname, nullptr);
	filp = path_openat(&nd, op, flags | LOOKUP_RCU);
	if (unlikely(filp == ERR_PTR(-ECHILD)))
		filp = path_openat(&nd, op, flags);
	if (unlikely(filp == ERR_PTR(-ESTALE)))
		filp = path_openat(&nd, op, flags | LOOKUP_REVAL);
	restore_nameidata();
	return filp;
}

struct file *do_file_open_root(const struct path *root, const char *name, const struct open_flags *op)
{
	struct nameidata nd{};
	unsigned flags = static_cast<unsigned>(op->lookup_flags);
	struct filename *filename;
	struct file *file;

	if (d_is_symlink(root->dentry) && (op->intent & LOOKUP_OPEN))
		return static_cast<struct file *>(ERR_PTR(-ELOOP));
	filename = getname_kernel(name);
	if (IS_ERR(filename))
		return ERR_CAST<struct file>(filename);
	set_nameidata(&nd, -1, filename, root);
	file = path_openat(&nd, op, flags | LOOKUP_RCU);
	if (unlikely(file == ERR_PTR(-ECHILD)))
		file = path_openat(&nd, op, flags);
	if (unlikely(file == ERR_PTR(-ESTALE)))
		file = path_openat(&nd, op, flags | LOOKUP_REVAL);
	restore_nameidata();
	putname(filename);
	return file;
}

/* ---- symbolic-link bodies in the page cache ---- */

static void page_put_link(void *arg)
{
	put_page(static_cast<struct page *>(arg));
}

/* The body in page 0 of the mapping; in RCU mode (no dentry) only a page
 * already cached and current will do. */
static const char *__page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;

	if (!dentry) {
		page = pagecache_get_page(mapping, 0, 0, 0);
		if (!page)
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		if (!folio_test_uptodate(page_folio(page))) {
			put_page(page);
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		}
	} else {
		page = read_mapping_page(mapping, 0, nullptr);
		if (IS_ERR(page))
			return ERR_CAST<const char>(page);
	}
	set_delayed_call(callback, page_put_link, page);
	BUG_ON(mapping_gfp_mask(mapping) & __GFP_HIGHMEM);
	return static_cast<const char *>(page_address(page));
}

const char *page_get_link_raw(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	return __page_get_link(dentry, inode, callback);
}

const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	const char *link = __page_get_link(dentry, inode, callback);

	if (!IS_ERR(link))
		const_cast<char *>(link)[min_t(loff_t, i_size_read(inode), PAGE_SIZE - 1)] = 0;
	return link;
}

int page_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	DEFINE_DELAYED_CALL(done);
	int res = readlink_copy(buffer, buflen, page_get_link(dentry, d_inode(dentry), &done));

	do_delayed_call(&done);
	return res;
}

/* The task may not call into file systems while allocating. */
static constexpr unsigned int memalloc_nofs_flag = 0x00040000;

int page_symlink(struct inode *inode, const char *symname, int len)
{
	struct address_space *mapping = inode->i_mapping;
	const struct address_space_operations *aops = mapping->a_ops;
	bool nofs = !(mapping_gfp_mask(mapping) & __GFP_FS);
	struct page *page;
	void *fsdata = nullptr;
	int err;
	unsigned int flags;

retry:
	if (nofs) {
		flags = current->flags & memalloc_nofs_flag;
		current->flags |= memalloc_nofs_flag;
	}
	err = aops->write_begin(nullptr, mapping, 0, static_cast<unsigned>(len - 1), &page, &fsdata);
	if (nofs)
		current->flags = (current->flags & ~memalloc_nofs_flag) | flags;
	if (err)
		return err;

	memcpy(page_address(page), symname, static_cast<size_t>(len - 1));

	err = aops->write_end(nullptr, mapping, 0, static_cast<unsigned>(len - 1), static_cast<unsigned>(len - 1),
			      page, fsdata);
	if (err < 0)
		return err;
	if (err < len - 1)
		goto retry;

	__mark_inode_dirty(inode, I_DIRTY);
	return 0;
}

/* The system-call handlers: a call's arguments come as the o32 registers
 * and stack words carry them, so a mode arrives as a full word. */
extern "C" {

long sys_mknodat(int dfd, const char __user *filename, unsigned long mode, unsigned int dev)
{
	return ksys_mknodat(dfd, filename, static_cast<umode_t>(mode), dev);
}

long sys_mknod(const char __user *filename, unsigned long mode, unsigned int dev)
{
	return ksys_mknod(filename, static_cast<umode_t>(mode), dev);
}

long sys_mkdirat(int dfd, const char __user *pathname, unsigned long mode)
{
	return ksys_mkdirat(dfd, pathname, static_cast<umode_t>(mode));
}

long sys_mkdir(const char __user *pathname, unsigned long mode)
{
	return ksys_mkdir(pathname, static_cast<umode_t>(mode));
}

long sys_rmdir(const char __user *pathname)
{
	return ksys_rmdir(pathname);
}

long sys_unlinkat(int dfd, const char __user *pathname, int flag)
{
	return ksys_unlinkat(dfd, pathname, flag);
}

long sys_unlink(const char __user *pathname)
{
	return ksys_unlink(pathname);
}

long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname)
{
	return ksys_symlinkat(oldname, newdfd, newname);
}

long sys_symlink(const char __user *oldname, const char __user *newname)
{
	return ksys_symlink(oldname, newname);
}

long sys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags)
{
	return ksys_linkat(olddfd, oldname, newdfd, newname, flags);
}

long sys_link(const char __user *oldname, const char __user *newname)
{
	return ksys_link(oldname, newname);
}

long sys_renameat2(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, unsigned int flags)
{
	return ksys_renameat2(olddfd, oldname, newdfd, newname, flags);
}

long sys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname)
{
	return ksys_renameat(olddfd, oldname, newdfd, newname);
}

long sys_rename(const char __user *oldname, const char __user *newname)
{
	return ksys_rename(oldname, newname);
}

} // extern "C"
