/*
 * POSIX access control lists: objects, validity, evaluation, the mode they
 * imply and inherit, the per-inode cache, the attribute value format and
 * the calls that read, set and remove an ACL.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/fsnotify.h>
#include <vorix/kernel.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/namei.h>
#include <vorix/posix_acl.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/byteorder.h>
#include <vorix/xattr.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "internal.h"
#include "xattr_internal.h"

namespace {

/* The slot value of a read by task in progress; odd, so never an object. */
struct posix_acl *uncached_acl_sentinel(struct task_struct *task)
{
	return reinterpret_cast<struct posix_acl *>(reinterpret_cast<uintptr_t>(task) + 1);
}

void __forget_cached_acl(struct posix_acl **p)
{
	struct posix_acl *old = READ_ONCE(*p);

	/* A file system that wants to be asked every time stays so. */
	if (old == ACL_DONT_CACHE)
		return;
	old = xchg(p, ACL_NOT_CACHED);
	if (!is_uncached_acl(old))
		posix_acl_release(old);
}

/* Rewrites a private copy's owner, group class and other entries for a new
 * mode. */
int __posix_acl_chmod_masq(struct posix_acl *acl, umode_t mode)
{
	struct posix_acl_entry *pa, *pe;
	struct posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;

	if (!acl->a_count)
		return -EIO;
	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			pa->e_perm = (mode & S_IRWXU) >> 6;
			break;
		case ACL_USER:
		case ACL_GROUP:
			break;
		case ACL_GROUP_OBJ:
			group_obj = pa;
			break;
		case ACL_MASK:
			mask_obj = pa;
			break;
		case ACL_OTHER:
			pa->e_perm = mode & S_IRWXO;
			break;
		default:
			return -EIO;
		}
	}
	struct posix_acl_entry *group_class = mask_obj ? mask_obj : group_obj;
	if (!group_class)
		return -EIO;
	group_class->e_perm = (mode & S_IRWXG) >> 3;
	return 0;
}

/* The attribute value of acl: each named id seen through the mount idmap
 * from the file system's fs_userns, then expressed in user_ns; with no
 * buffer only the length. */
ssize_t posix_acl_encode(struct mnt_idmap *idmap, struct user_namespace *fs_userns, struct user_namespace *user_ns,
			 const struct posix_acl *acl, void *buffer, size_t size)
{
	const size_t real_size = posix_acl_xattr_size(acl->a_count);

	if (!buffer)
		return static_cast<ssize_t>(real_size);
	if (real_size > size)
		return -ERANGE;
	auto *header = static_cast<struct posix_acl_xattr_header *>(buffer);
	auto *ext_entry = reinterpret_cast<struct posix_acl_xattr_entry *>(header + 1);
	header->a_version = cpu_to_le32(POSIX_ACL_XATTR_VERSION);
	for (unsigned int n = 0; n < acl->a_count; n++, ext_entry++) {
		const struct posix_acl_entry *acl_e = &acl->a_entries[n];

		ext_entry->e_tag = cpu_to_le16(static_cast<u16>(acl_e->e_tag));
		ext_entry->e_perm = cpu_to_le16(acl_e->e_perm);
		switch (acl_e->e_tag) {
		case ACL_USER: {
			vfsuid_t vfsuid = make_vfsuid(idmap, fs_userns, acl_e->e_uid);
			ext_entry->e_id = cpu_to_le32(from_kuid(user_ns, vfsuid_into_kuid(vfsuid)));
			break;
		}
		case ACL_GROUP: {
			vfsgid_t vfsgid = make_vfsgid(idmap, fs_userns, acl_e->e_gid);
			ext_entry->e_id = cpu_to_le32(from_kgid(user_ns, vfsgid_into_kgid(vfsgid)));
			break;
		}
		default:
			ext_entry->e_id = cpu_to_le32(ACL_UNDEFINED_ID);
			break;
		}
	}
	return static_cast<ssize_t>(real_size);
}

} // namespace

extern "C" {

/* ---- objects ---- */

void posix_acl_init(struct posix_acl *acl, int count)
{
	refcount_set(&acl->a_refcount, 1);
	acl->a_count = static_cast<unsigned int>(count);
}

struct posix_acl *posix_acl_alloc(int count, gfp_t flags)
{
	const size_t size = sizeof(struct posix_acl) + static_cast<size_t>(count) * sizeof(struct posix_acl_entry);
	auto *acl = static_cast<struct posix_acl *>(kmalloc(size, flags));

	if (acl)
		posix_acl_init(acl, count);
	return acl;
}

struct posix_acl *posix_acl_clone(const struct posix_acl *acl, gfp_t flags)
{
	if (!acl)
		return nullptr;
	const size_t size = sizeof(struct posix_acl) + acl->a_count * sizeof(struct posix_acl_entry);
	auto *clone = static_cast<struct posix_acl *>(kmemdup(acl, size, flags));

	if (clone)
		refcount_set(&clone->a_refcount, 1);
	return clone;
}

struct posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags)
{
	struct posix_acl *acl = posix_acl_alloc(3, flags);

	if (!acl)
		return static_cast<struct posix_acl *>(ERR_PTR(-ENOMEM));
	acl->a_entries[0].e_tag = ACL_USER_OBJ;
	acl->a_entries[0].e_perm = (mode & S_IRWXU) >> 6;
	acl->a_entries[1].e_tag = ACL_GROUP_OBJ;
	acl->a_entries[1].e_perm = (mode & S_IRWXG) >> 3;
	acl->a_entries[2].e_tag = ACL_OTHER;
	acl->a_entries[2].e_perm = mode & S_IRWXO;
	return acl;
}

int posix_acl_valid(struct user_namespace *user_ns, const struct posix_acl *acl)
{
	enum { ACL_EXPECT_USER_OBJ, ACL_EXPECT_USER, ACL_EXPECT_GROUP, ACL_EXPECT_OTHER, ACL_DONE };
	const struct posix_acl_entry *pa, *pe;
	int state = ACL_EXPECT_USER_OBJ;
	bool needs_mask = false;

	FOREACH_ACL_ENTRY(pa, acl, pe) {
		if (pa->e_perm & ~(ACL_READ | ACL_WRITE | ACL_EXECUTE))
			return -EINVAL;
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			if (state != ACL_EXPECT_USER_OBJ)
				return -EINVAL;
			state = ACL_EXPECT_USER;
			break;
		case ACL_USER:
			if (state != ACL_EXPECT_USER || from_kuid(user_ns, pa->e_uid) == static_cast<uid_t>(-1))
				return -EINVAL;
			needs_mask = true;
			break;
		case ACL_GROUP_OBJ:
			if (state != ACL_EXPECT_USER)
				return -EINVAL;
			state = ACL_EXPECT_GROUP;
			break;
		case ACL_GROUP:
			if (state != ACL_EXPECT_GROUP || from_kgid(user_ns, pa->e_gid) == static_cast<gid_t>(-1))
				return -EINVAL;
			needs_mask = true;
			break;
		case ACL_MASK:
			if (state != ACL_EXPECT_GROUP)
				return -EINVAL;
			state = ACL_EXPECT_OTHER;
			break;
		case ACL_OTHER:
			if (state != ACL_EXPECT_OTHER && !(state == ACL_EXPECT_GROUP && !needs_mask))
				return -EINVAL;
			state = ACL_DONE;
			break;
		default:
			return -EINVAL;
		}
	}
	return state == ACL_DONE ? 0 : -EINVAL;
}

int posix_acl_equiv_mode(const struct posix_acl *acl, umode_t *mode_p)
{
	const struct posix_acl_entry *pa, *pe;
	umode_t mode = 0;
	int not_equiv = 0;

	if (!acl)
		return 0;
	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			mode |= (pa->e_perm & S_IRWXO) << 6;
			break;
		case ACL_GROUP_OBJ:
			mode |= (pa->e_perm & S_IRWXO) << 3;
			break;
		case ACL_OTHER:
			mode |= pa->e_perm & S_IRWXO;
			break;
		case ACL_MASK:
			mode = (mode & ~S_IRWXG) | ((pa->e_perm & S_IRWXO) << 3);
			not_equiv = 1;
			break;
		case ACL_USER:
		case ACL_GROUP:
			not_equiv = 1;
			break;
		default:
			return -EINVAL;
		}
	}
	if (mode_p)
		*mode_p = (*mode_p & ~S_IRWXUGO) | mode;
	return not_equiv;
}

int posix_acl_permission(struct mnt_idmap *idmap, struct inode *inode, const struct posix_acl *acl, int want)
{
	struct user_namespace *fs_userns = i_user_ns(inode);
	const struct posix_acl_entry *pa, *pe, *mask_obj;
	bool found = false;

	want &= MAY_READ | MAY_WRITE | MAY_EXEC;
	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			/* The owner is never limited by the mask. */
			if (vfsuid_eq_kuid(i_uid_into_vfsuid(idmap, inode), current_fsuid()))
				goto check_perm;
			break;
		case ACL_USER:
			if (vfsuid_eq_kuid(make_vfsuid(idmap, fs_userns, pa->e_uid), current_fsuid()))
				goto mask;
			break;
		case ACL_GROUP_OBJ:
			if (vfsgid_in_group_p(i_gid_into_vfsgid(idmap, inode))) {
				found = true;
				if ((pa->e_perm & want) == want)
					goto mask;
			}
			break;
		case ACL_GROUP:
			if (vfsgid_in_group_p(make_vfsgid(idmap, fs_userns, pa->e_gid))) {
				found = true;
				if ((pa->e_perm & want) == want)
					goto mask;
			}
			break;
		case ACL_MASK:
			break;
		case ACL_OTHER:
			/* A member of a matching group whose entries grant
			 * too little gets nothing from the other entry. */
			if (found)
				return -EACCES;
			goto check_perm;
		default:
			return -EIO;
		}
	}
	return -EIO;

mask:
	for (mask_obj = pa + 1; mask_obj < pe; mask_obj++) {
		if (mask_obj->e_tag == ACL_MASK) {
			if ((pa->e_perm & mask_obj->e_perm & want) == want)
				return 0;
			return -EACCES;
		}
	}

check_perm:
	if ((pa->e_perm & want) == want)
		return 0;
	return -EACCES;
}

/* ---- the mode and inheritance ---- */

/* Masks the ACL of a new object to its requested mode, and that mode to
 * the ACL. */
int posix_acl_create_masq(struct posix_acl *acl, umode_t *mode_p)
{
	struct posix_acl_entry *pa, *pe;
	struct posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;
	umode_t mode = *mode_p;
	int not_equiv = 0;

	if (!acl->a_count)
		return -EIO;
	FOREACH_ACL_ENTRY(pa, acl, pe) {
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			pa->e_perm &= (mode >> 6) | ~S_IRWXO;
			mode &= (pa->e_perm << 6) | ~S_IRWXU;
			break;
		case ACL_USER:
		case ACL_GROUP:
			not_equiv = 1;
			break;
		case ACL_GROUP_OBJ:
			group_obj = pa;
			break;
		case ACL_OTHER:
			pa->e_perm &= mode | ~S_IRWXO;
			mode &= pa->e_perm | ~S_IRWXO;
			break;
		case ACL_MASK:
			mask_obj = pa;
			not_equiv = 1;
			break;
		default:
			return -EIO;
		}
	}
	struct posix_acl_entry *group_class = mask_obj ? mask_obj : group_obj;
	if (!group_class)
		return -EIO;
	group_class->e_perm &= (mode >> 3) | ~S_IRWXO;
	mode &= (group_class->e_perm << 3) | ~S_IRWXG;
	*mode_p = (*mode_p & ~S_IRWXUGO) | (mode & S_IRWXUGO);
	return not_equiv;
}

int __posix_acl_create(struct posix_acl **acl, gfp_t gfp, umode_t *mode_p)
{
	struct posix_acl *clone = posix_acl_clone(*acl, gfp);
	int err = -ENOMEM;

	if (clone) {
		err = posix_acl_create_masq(clone, mode_p);
		if (err < 0) {
			posix_acl_release(clone);
			clone = nullptr;
		}
	}
	posix_acl_release(*acl);
	*acl = clone;
	return err;
}

int __posix_acl_chmod(struct posix_acl **acl, gfp_t gfp, umode_t mode)
{
	struct posix_acl *clone = posix_acl_clone(*acl, gfp);
	int err = -ENOMEM;

	if (clone) {
		err = __posix_acl_chmod_masq(clone, mode);
		if (err) {
			posix_acl_release(clone);
			clone = nullptr;
		}
	}
	posix_acl_release(*acl);
	*acl = clone;
	return err;
}

int posix_acl_chmod(struct mnt_idmap *idmap, struct dentry *dentry, umode_t mode)
{
	struct inode *inode = d_inode(dentry);

	if (!IS_POSIXACL(inode))
		return 0;
	if (!inode->i_op->set_acl)
		return -EOPNOTSUPP;
	struct posix_acl *acl = get_inode_acl(inode, ACL_TYPE_ACCESS);
	if (IS_ERR_OR_NULL(acl)) {
		if (acl == ERR_PTR(-EOPNOTSUPP))
			return 0;
		return static_cast<int>(PTR_ERR(acl));
	}
	int ret = __posix_acl_chmod(&acl, GFP_KERNEL, mode);
	if (ret)
		return ret;
	ret = inode->i_op->set_acl(idmap, dentry, acl, ACL_TYPE_ACCESS);
	posix_acl_release(acl);
	return ret;
}

int posix_acl_create(struct inode *dir, umode_t *mode_p, struct posix_acl **default_acl, struct posix_acl **acl)
{
	*acl = nullptr;
	*default_acl = nullptr;
	if (S_ISLNK(*mode_p) || !IS_POSIXACL(dir))
		return 0;

	struct posix_acl *p = get_inode_acl(dir, ACL_TYPE_DEFAULT);
	if (!p || p == ERR_PTR(-EOPNOTSUPP)) {
		/* The umask applies only where no default ACL decides. */
		*mode_p &= ~static_cast<umode_t>(current_umask());
		return 0;
	}
	if (IS_ERR(p))
		return static_cast<int>(PTR_ERR(p));

	struct posix_acl *clone = posix_acl_clone(p, GFP_NOFS);
	if (!clone) {
		posix_acl_release(p);
		return -ENOMEM;
	}
	int ret = posix_acl_create_masq(clone, mode_p);
	if (ret < 0) {
		posix_acl_release(clone);
		posix_acl_release(p);
		return ret;
	}
	if (ret == 0)
		posix_acl_release(clone);
	else
		*acl = clone;
	if (S_ISDIR(*mode_p))
		*default_acl = p;
	else
		posix_acl_release(p);
	return 0;
}

int posix_acl_update_mode(struct mnt_idmap *idmap, struct inode *inode, umode_t *mode_p, struct posix_acl **acl)
{
	umode_t mode = inode->i_mode;
	int error = posix_acl_equiv_mode(*acl, &mode);

	if (error < 0)
		return error;
	if (error == 0)
		*acl = nullptr;
	if (!vfsgid_in_group_p(i_gid_into_vfsgid(idmap, inode)) &&
	    !capable_wrt_inode_uidgid(idmap, inode, CAP_FSETID))
		mode &= ~S_ISGID;
	*mode_p = mode;
	return 0;
}

/* ---- the cache ---- */

struct posix_acl **acl_by_type(struct inode *inode, int type)
{
	switch (type) {
	case ACL_TYPE_ACCESS:
		return &inode->i_acl;
	case ACL_TYPE_DEFAULT:
		return &inode->i_default_acl;
	default:
		BUG();
	}
}

struct posix_acl *get_cached_acl(struct inode *inode, int type)
{
	struct posix_acl **p = acl_by_type(inode, type);
	struct posix_acl *acl;

	for (;;) {
		rcu_read_lock();
		acl = rcu_dereference(*p);
		/* A count of 0 is an object on its way out: the slot will
		 * hold something else when read again. */
		if (!acl || is_uncached_acl(acl) || refcount_inc_not_zero(&acl->a_refcount))
			break;
		rcu_read_unlock();
		cpu_relax();
	}
	rcu_read_unlock();
	return acl;
}

struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type)
{
	struct posix_acl *acl = rcu_dereference(*acl_by_type(inode, type));

	if (acl == ACL_DONT_CACHE && inode->i_op->get_inode_acl) {
		struct posix_acl *ret = inode->i_op->get_inode_acl(inode, type, true);

		if (!IS_ERR(ret))
			acl = ret;
	}
	return acl;
}

void set_cached_acl(struct inode *inode, int type, struct posix_acl *acl)
{
	struct posix_acl *old = xchg(acl_by_type(inode, type), posix_acl_dup(acl));

	if (!is_uncached_acl(old))
		posix_acl_release(old);
}

void forget_cached_acl(struct inode *inode, int type) { __forget_cached_acl(acl_by_type(inode, type)); }

void forget_all_cached_acls(struct inode *inode)
{
	__forget_cached_acl(&inode->i_acl);
	__forget_cached_acl(&inode->i_default_acl);
}

struct posix_acl *__get_acl(struct mnt_idmap *idmap, struct dentry *dentry, struct inode *inode, int type)
{
	struct posix_acl *acl = get_cached_acl(inode, type);

	if (!is_uncached_acl(acl))
		return acl;
	if (!IS_POSIXACL(inode))
		return nullptr;

	/* Only a read whose sentinel went into the slot may publish; one
	 * racing with another reader, a set or a forget returns its result
	 * uncached. */
	struct posix_acl *sentinel = uncached_acl_sentinel(current);
	struct posix_acl **p = acl_by_type(inode, type);
	(void)cmpxchg(p, ACL_NOT_CACHED, sentinel);

	if (dentry && inode->i_op->get_acl) {
		acl = inode->i_op->get_acl(idmap, dentry, type);
	} else if (inode->i_op->get_inode_acl) {
		acl = inode->i_op->get_inode_acl(inode, type, false);
	} else {
		set_cached_acl(inode, type, nullptr);
		return nullptr;
	}
	if (IS_ERR(acl)) {
		/* The next reader tries again. */
		(void)cmpxchg(p, sentinel, ACL_NOT_CACHED);
		return acl;
	}
	posix_acl_dup(acl);
	if (unlikely(cmpxchg(p, sentinel, acl) != sentinel))
		posix_acl_release(acl);
	return acl;
}

struct posix_acl *get_inode_acl(struct inode *inode, int type) { return __get_acl(&nop_mnt_idmap, nullptr, inode, type); }

/* ---- file systems that keep ACLs only in memory ---- */

int simple_acl_create(struct inode *dir, struct inode *inode)
{
	struct posix_acl *default_acl, *acl;
	int error = posix_acl_create(dir, &inode->i_mode, &default_acl, &acl);

	if (error)
		return error;
	/* NULL is cached too, so the file system is never asked. */
	set_cached_acl(inode, ACL_TYPE_DEFAULT, default_acl);
	set_cached_acl(inode, ACL_TYPE_ACCESS, acl);
	posix_acl_release(default_acl);
	posix_acl_release(acl);
	return 0;
}

int simple_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, struct posix_acl *acl, int type)
{
	struct inode *inode = d_inode(dentry);

	if (type == ACL_TYPE_ACCESS) {
		int error = posix_acl_update_mode(idmap, inode, &inode->i_mode, &acl);

		if (error)
			return error;
	}
	inode_set_ctime_current(inode);
	if (inode->i_sb->s_flags & SB_I_VERSION)
		inode_maybe_inc_iversion(inode, true);
	set_cached_acl(inode, type, acl);
	return 0;
}

/* ---- the attribute value ---- */

int posix_acl_type(const char *name)
{
	if (!strcmp(name, XATTR_NAME_POSIX_ACL_ACCESS))
		return ACL_TYPE_ACCESS;
	if (!strcmp(name, XATTR_NAME_POSIX_ACL_DEFAULT))
		return ACL_TYPE_DEFAULT;
	return -1;
}

struct posix_acl *posix_acl_from_xattr(struct user_namespace *user_ns, const void *value, size_t size)
{
	if (!value || size < sizeof(struct posix_acl_xattr_header))
		return static_cast<struct posix_acl *>(ERR_PTR(-EINVAL));
	const auto *header = static_cast<const struct posix_acl_xattr_header *>(value);
	if (header->a_version != cpu_to_le32(POSIX_ACL_XATTR_VERSION))
		return static_cast<struct posix_acl *>(ERR_PTR(-EOPNOTSUPP));
	int count = posix_acl_xattr_count(size);
	if (count < 0)
		return static_cast<struct posix_acl *>(ERR_PTR(-EINVAL));
	if (count == 0)
		return nullptr;

	struct posix_acl *acl = posix_acl_alloc(count, GFP_NOFS);
	if (!acl)
		return static_cast<struct posix_acl *>(ERR_PTR(-ENOMEM));
	const auto *entry = reinterpret_cast<const struct posix_acl_xattr_entry *>(header + 1);
	struct posix_acl_entry *acl_e = acl->a_entries;
	for (int i = 0; i < count; i++, entry++, acl_e++) {
		acl_e->e_tag = static_cast<short>(le16_to_cpu(entry->e_tag));
		acl_e->e_perm = le16_to_cpu(entry->e_perm);
		switch (acl_e->e_tag) {
		case ACL_USER_OBJ:
		case ACL_GROUP_OBJ:
		case ACL_MASK:
		case ACL_OTHER:
			break;
		case ACL_USER:
			acl_e->e_uid = make_kuid(user_ns, le32_to_cpu(entry->e_id));
			if (!uid_valid(acl_e->e_uid))
				goto fail;
			break;
		case ACL_GROUP:
			acl_e->e_gid = make_kgid(user_ns, le32_to_cpu(entry->e_id));
			if (!gid_valid(acl_e->e_gid))
				goto fail;
			break;
		default:
			goto fail;
		}
	}
	return acl;

fail:
	posix_acl_release(acl);
	return static_cast<struct posix_acl *>(ERR_PTR(-EINVAL));
}

int posix_acl_to_xattr(struct user_namespace *user_ns, const struct posix_acl *acl, void *buffer, size_t size)
{
	/* No mount in between: ids go straight to user_ns. */
	return static_cast<int>(posix_acl_encode(&nop_mnt_idmap, &init_user_ns, user_ns, acl, buffer, size));
}

} // extern "C"

namespace {

/* Ids of a freshly decoded ACL, from the mount's view to the file
 * system's. */
void vfs_set_acl_idmapped_mnt(struct mnt_idmap *idmap, struct user_namespace *fs_userns, struct posix_acl *acl)
{
	for (unsigned int n = 0; n < acl->a_count; n++) {
		struct posix_acl_entry *acl_e = &acl->a_entries[n];

		switch (acl_e->e_tag) {
		case ACL_USER:
			acl_e->e_uid = from_vfsuid(idmap, fs_userns, VFSUIDT_INIT(acl_e->e_uid));
			break;
		case ACL_GROUP:
			acl_e->e_gid = from_vfsgid(idmap, fs_userns, VFSGIDT_INIT(acl_e->e_gid));
			break;
		default:
			break;
		}
	}
}

/* Sets (kacl) or removes (null) under the inode lock, breaking a
 * delegation after dropping the lock and starting again. */
int vfs_change_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, int type,
		   struct posix_acl *kacl, bool removing)
{
	struct inode *inode = d_inode(dentry);
	struct inode *delegated_inode = nullptr;
	int error;

retry_deleg:
	inode_lock(inode);
	error = may_write_xattr(idmap, inode);
	if (error)
		goto out_inode_unlock;
	error = removing ? security_inode_remove_acl(idmap, dentry, acl_name)
			 : security_inode_set_acl(idmap, dentry, acl_name, kacl);
	if (error)
		goto out_inode_unlock;
	error = try_break_deleg(inode, &delegated_inode);
	if (error)
		goto out_inode_unlock;
	/* CALL SITE: EIO here for is_bad_inode(inode) once bad inodes exist. */
	error = set_posix_acl(idmap, dentry, type, kacl);
	if (!error)
		fsnotify_xattr(dentry);

out_inode_unlock:
	inode_unlock(inode);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	return error;
}

} // namespace

extern "C" {

/* ---- the calls ---- */

int set_posix_acl(struct mnt_idmap *idmap, struct dentry *dentry, int type, struct posix_acl *acl)
{
	struct inode *inode = d_inode(dentry);

	if (!IS_POSIXACL(inode))
		return -EOPNOTSUPP;
	if (!inode->i_op->set_acl)
		return -EOPNOTSUPP;
	if (type == ACL_TYPE_DEFAULT && !S_ISDIR(inode->i_mode))
		return acl ? -EACCES : 0;
	if (!inode_owner_or_capable(idmap, inode))
		return -EPERM;
	if (acl) {
		int ret = posix_acl_valid(i_user_ns(inode), acl);

		if (ret)
			return ret;
	}
	return inode->i_op->set_acl(idmap, dentry, acl, type);
}

int vfs_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, struct posix_acl *kacl)
{
	int acl_type = posix_acl_type(acl_name);

	if (acl_type < 0)
		return -EINVAL;
	/* Once, before the lock: a retry after a delegation must not
	 * translate again. */
	if (kacl)
		vfs_set_acl_idmapped_mnt(idmap, i_user_ns(d_inode(dentry)), kacl);
	return vfs_change_acl(idmap, dentry, acl_name, acl_type, kacl, false);
}

int vfs_remove_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name)
{
	int acl_type = posix_acl_type(acl_name);

	if (acl_type < 0)
		return -EINVAL;
	return vfs_change_acl(idmap, dentry, acl_name, acl_type, nullptr, true);
}

struct posix_acl *vfs_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name)
{
	struct inode *inode = d_inode(dentry);
	int acl_type = posix_acl_type(acl_name);

	if (acl_type < 0)
		return static_cast<struct posix_acl *>(ERR_PTR(-EINVAL));
	int error = security_inode_get_acl(idmap, dentry, acl_name);
	if (error)
		return static_cast<struct posix_acl *>(ERR_PTR(error));
	if (!IS_POSIXACL(inode) || S_ISLNK(inode->i_mode))
		return static_cast<struct posix_acl *>(ERR_PTR(-EOPNOTSUPP));
	struct posix_acl *acl = __get_acl(idmap, dentry, inode, acl_type);
	if (IS_ERR(acl))
		return acl;
	if (!acl)
		return static_cast<struct posix_acl *>(ERR_PTR(-ENODATA));
	return acl;
}

int do_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, const void *kvalue, size_t size)
{
	struct posix_acl *acl = nullptr;

	if (size) {
		/* A bare header decodes to none: a removal too. */
		acl = posix_acl_from_xattr(current_user_ns(), kvalue, size);
		if (IS_ERR(acl))
			return static_cast<int>(PTR_ERR(acl));
	}
	int error = vfs_set_acl(idmap, dentry, acl_name, acl);
	posix_acl_release(acl);
	return error;
}

ssize_t do_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, void *kvalue, size_t size)
{
	struct posix_acl *acl = vfs_get_acl(idmap, dentry, acl_name);

	if (IS_ERR(acl))
		return PTR_ERR(acl);
	ssize_t error = posix_acl_encode(idmap, i_user_ns(d_inode(dentry)), current_user_ns(), acl, kvalue, size);
	posix_acl_release(acl);
	return error;
}

int posix_acl_listxattr(struct inode *inode, char **buffer, ssize_t *remaining_size)
{
	if (!IS_POSIXACL(inode))
		return 0;
	/* A slot not read yet counts as an ACL that may be there. */
	if (READ_ONCE(inode->i_acl)) {
		int err = xattr_list_one(buffer, remaining_size, XATTR_NAME_POSIX_ACL_ACCESS);

		if (err)
			return err;
	}
	if (READ_ONCE(inode->i_default_acl))
		return xattr_list_one(buffer, remaining_size, XATTR_NAME_POSIX_ACL_DEFAULT);
	return 0;
}

bool posix_acl_xattr_list(struct dentry *dentry) { return IS_POSIXACL(d_backing_inode(dentry)); }

/* The two names resolve and list, but reading and writing them never
 * reaches a handler. */
const struct xattr_handler nop_posix_acl_access = {
	.name = XATTR_NAME_POSIX_ACL_ACCESS,
	.list = posix_acl_xattr_list,
};

const struct xattr_handler nop_posix_acl_default = {
	.name = XATTR_NAME_POSIX_ACL_DEFAULT,
	.list = posix_acl_xattr_list,
};

} // extern "C"
