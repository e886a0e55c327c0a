/*
 * Extended attributes: the twelve system calls, the rules of the four name
 * spaces, the dispatch of a name to the handler of the file system that
 * stores it, and the in-memory store of memory-backed file systems.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/mm.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/posix_acl.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <vorix/xattr.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "internal.h"
#include "xattr_internal.h"

namespace {

/* The prefix or exact name a handler serves. */
const char *xattr_prefix(const struct xattr_handler *handler)
{
	return handler->prefix ? handler->prefix : handler->name;
}

bool starts_with(const char *name, const char *prefix, size_t *len)
{
	*len = strlen(prefix);
	return !strncmp(name, prefix, *len);
}

bool has_prefix(const char *name, const char *prefix) { return !strncmp(name, prefix, strlen(prefix)); }

} // namespace

extern "C" {

int may_write_xattr(struct mnt_idmap *idmap, struct inode *inode)
{
	if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
		return -EPERM;
	if (!vfsuid_valid(i_uid_into_vfsuid(idmap, inode)) || !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)))
		return -EPERM;
	return 0;
}


const struct xattr_handler *xattr_resolve_name(struct inode *inode, const char **name)
{
	const struct xattr_handler *const *handlers = inode->i_sb->s_xattr;

	if (!(inode->i_opflags & OPFLAG_XATTR)) {
		/* CALL SITE: EIO for is_bad_inode(inode) once bad inodes exist. */
		return static_cast<const struct xattr_handler *>(ERR_PTR(-EOPNOTSUPP));
	}
	for (const struct xattr_handler *handler; handlers && (handler = *handlers); handlers++) {
		size_t len;

		if (!starts_with(*name, xattr_prefix(handler), &len))
			continue;
		const char *rest = *name + len;
		if (handler->prefix ? !*rest : *rest) {
			/* A bare prefix names nothing; an exact name with more
			 * after it is another handler's. */
			if (handler->prefix)
				return static_cast<const struct xattr_handler *>(ERR_PTR(-EINVAL));
			continue;
		}
		*name = rest;
		return handler;
	}
	return static_cast<const struct xattr_handler *>(ERR_PTR(-EOPNOTSUPP));
}

const char *xattr_full_name(const struct xattr_handler *handler, const char *name)
{
	return name - strlen(xattr_prefix(handler));
}

int xattr_supports_user_prefix(struct inode *inode)
{
	const struct xattr_handler *const *handlers = inode->i_sb->s_xattr;

	if (!(inode->i_opflags & OPFLAG_XATTR))
		return -EOPNOTSUPP;
	for (const struct xattr_handler *handler; handlers && (handler = *handlers); handlers++) {
		if (handler->prefix && !strcmp(handler->prefix, XATTR_USER_PREFIX))
			return 0;
	}
	return -EOPNOTSUPP;
}

int xattr_permission(struct mnt_idmap *idmap, struct inode *inode, const char *name, int mask)
{
	if (mask & MAY_WRITE) {
		int ret = may_write_xattr(idmap, inode);

		if (ret)
			return ret;
	}
	/* The security modules and the handlers decide these. */
	if (has_prefix(name, XATTR_SECURITY_PREFIX) || has_prefix(name, XATTR_SYSTEM_PREFIX))
		return 0;
	if (has_prefix(name, XATTR_TRUSTED_PREFIX)) {
		if (!capable(CAP_SYS_ADMIN))
			return (mask & MAY_WRITE) ? -EPERM : -ENODATA;
		return 0;
	}
	if (has_prefix(name, XATTR_USER_PREFIX)) {
		/* Only files and directories carry user attributes. */
		if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
			return (mask & MAY_WRITE) ? -EPERM : -ENODATA;
		if (S_ISDIR(inode->i_mode) && (inode->i_mode & S_ISVTX) && (mask & MAY_WRITE) &&
		    !inode_owner_or_capable(idmap, inode))
			return -EPERM;
	}
	return inode_permission(idmap, inode, mask);
}

int __vfs_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, struct inode *inode, const char *name,
		   const void *value, size_t size, int flags)
{
	if (is_posix_acl_xattr(name))
		return -EOPNOTSUPP;
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return static_cast<int>(PTR_ERR(handler));
	if (!handler->set)
		return -EOPNOTSUPP;
	/* An empty value, not a removal. */
	if (size == 0)
		value = "";
	return handler->set(handler, idmap, dentry, inode, name, value, size, flags);
}

int __vfs_setxattr_noperm(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags)
{
	struct inode *inode = dentry->d_inode;
	int error = -EAGAIN;
	bool issec = has_prefix(name, XATTR_SECURITY_PREFIX);

	if (issec)
		inode->i_flags &= ~IFLAG_NOSEC;
	if (inode->i_opflags & OPFLAG_XATTR) {
		error = __vfs_setxattr(idmap, dentry, inode, name, value, size, flags);
		if (!error) {
			fsnotify_xattr(dentry);
			security_inode_post_setxattr(dentry, name, value, size, flags);
		}
	}
	/* CALL SITE: EIO here for is_bad_inode(inode) once bad inodes exist. */
	if (error == -EAGAIN) {
		error = -EOPNOTSUPP;
		if (issec) {
			error = security_inode_setsecurity(inode, name + XATTR_SECURITY_PREFIX_LEN, value, size, flags);
			if (!error)
				fsnotify_xattr(dentry);
		}
	}
	return error;
}

int __vfs_setxattr_locked(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags, struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(idmap, inode, name, MAY_WRITE);

	if (error)
		return error;
	error = security_inode_setxattr(idmap, dentry, name, value, size, flags);
	if (error)
		return error;
	error = try_break_deleg(inode, delegated_inode);
	if (error)
		return error;
	return __vfs_setxattr_noperm(idmap, dentry, name, value, size, flags);
}

int vfs_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, const void *value, size_t size,
		 int flags)
{
	struct inode *inode = dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	const void *orig_value = value;
	int error;

	if (size && !strcmp(name, XATTR_NAME_CAPS)) {
		/* The security layer may store the capability in another form. */
		error = cap_convert_nscap(idmap, dentry, &value, size);
		if (error < 0)
			return error;
		size = static_cast<size_t>(error);
	}
retry_deleg:
	inode_lock(inode);
	error = __vfs_setxattr_locked(idmap, dentry, name, value, size, flags, &delegated_inode);
	inode_unlock(inode);
	/* A delegation is waited for without the lock, then the set retried. */
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	if (value != orig_value)
		kfree(value);
	return error;
}

ssize_t __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value, size_t size)
{
	if (is_posix_acl_xattr(name))
		return -EOPNOTSUPP;
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return PTR_ERR(handler);
	if (!handler->get)
		return -EOPNOTSUPP;
	return handler->get(handler, dentry, inode, name, value, size);
}

ssize_t vfs_getxattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, void *value, size_t size)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(idmap, inode, name, MAY_READ);

	if (error)
		return error;
	error = security_inode_getxattr(dentry, name);
	if (error)
		return error;
	if (has_prefix(name, XATTR_SECURITY_PREFIX)) {
		const char *suffix = name + XATTR_SECURITY_PREFIX_LEN;
		void *buffer = nullptr;
		int ret;

		if (!value || !size) {
			ret = security_inode_getsecurity(idmap, inode, suffix, nullptr, false);
		} else {
			ret = security_inode_getsecurity(idmap, inode, suffix, &buffer, true);
			if (ret > 0) {
				if (static_cast<size_t>(ret) > size)
					ret = -ERANGE;
				else
					memcpy(value, buffer, static_cast<size_t>(ret));
			}
			kfree(buffer);
		}
		if (ret != -EOPNOTSUPP)
			return ret;
	}
	return __vfs_getxattr(dentry, inode, name, value, size);
}

ssize_t vfs_getxattr_alloc(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, char **xattr_value,
			   size_t xattr_size, gfp_t flags)
{
	struct inode *inode = dentry->d_inode;
	char *value = *xattr_value;
	int error = xattr_permission(idmap, inode, name, MAY_READ);

	if (error)
		return error;
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return PTR_ERR(handler);
	if (!handler->get)
		return -EOPNOTSUPP;
	error = handler->get(handler, dentry, inode, name, nullptr, 0);
	if (error < 0)
		return error;
	if (!value || static_cast<size_t>(error) > xattr_size) {
		value = static_cast<char *>(krealloc(*xattr_value, static_cast<size_t>(error) + 1, flags));
		if (!value)
			return -ENOMEM;
		memset(value, 0, static_cast<size_t>(error) + 1);
	}
	error = handler->get(handler, dentry, inode, name, value, static_cast<size_t>(error));
	*xattr_value = value;
	return error;
}

ssize_t vfs_listxattr(struct dentry *dentry, char *list, size_t size)
{
	struct inode *inode = d_inode(dentry);
	ssize_t error = security_inode_listxattr(dentry);

	if (error)
		return error;
	if (inode->i_op->listxattr)
		return inode->i_op->listxattr(dentry, list, size);
	error = security_inode_listsecurity(inode, list, size);
	if (size && static_cast<size_t>(error) > size)
		error = -ERANGE;
	return error;
}

int __vfs_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name)
{
	struct inode *inode = d_inode(dentry);

	if (is_posix_acl_xattr(name))
		return -EOPNOTSUPP;
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return static_cast<int>(PTR_ERR(handler));
	if (!handler->set)
		return -EOPNOTSUPP;
	return handler->set(handler, idmap, dentry, inode, name, nullptr, 0, XATTR_REPLACE);
}

int __vfs_removexattr_locked(struct mnt_idmap *idmap, struct dentry *dentry, const char *name,
			     struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(idmap, inode, name, MAY_WRITE);

	if (error)
		return error;
	error = security_inode_removexattr(idmap, dentry, name);
	if (error)
		return error;
	error = try_break_deleg(inode, delegated_inode);
	if (error)
		return error;
	error = __vfs_removexattr(idmap, dentry, name);
	if (!error)
		fsnotify_xattr(dentry);
	return error;
}

int vfs_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name)
{
	struct inode *inode = dentry->d_inode;
	struct inode *delegated_inode = nullptr;

	int error;
retry_deleg:
	inode_lock(inode);
	error = __vfs_removexattr_locked(idmap, dentry, name, &delegated_inode);
	inode_unlock(inode);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	return error;
}

int xattr_list_one(char **buffer, ssize_t *remaining_size, const char *name)
{
	size_t len = strlen(name) + 1;

	if (*buffer) {
		if (*remaining_size < static_cast<ssize_t>(len))
			return -ERANGE;
		memcpy(*buffer, name, len);
		*buffer += len;
	}
	*remaining_size -= static_cast<ssize_t>(len);
	return 0;
}

} // extern "C"

extern "C" ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t buffer_size)
{
	const struct xattr_handler *const *handlers = dentry->d_sb->s_xattr;
	ssize_t remaining_size = static_cast<ssize_t>(buffer_size);

	for (const struct xattr_handler *handler; handlers && (handler = *handlers); handlers++) {
		if (!handler->name || (handler->list && !handler->list(dentry)))
			continue;
		int err = xattr_list_one(&buffer, &remaining_size, handler->name);
		if (err)
			return err;
	}
	return static_cast<ssize_t>(buffer_size) - remaining_size;
}

/* ---- the system calls ---- */

namespace {

int import_xattr_name(struct xattr_name *kname, const char __user *name)
{
	long error = strncpy_from_user(kname->name, name, sizeof(kname->name));

	if (error == 0 || error == static_cast<long>(sizeof(kname->name)))
		return -ERANGE;
	if (error < 0)
		return static_cast<int>(error);
	return 0;
}

} // namespace

extern "C" int setxattr_copy(const char __user *name, struct xattr_ctx *ctx)
{
	if (ctx->flags & ~(XATTR_CREATE | XATTR_REPLACE))
		return -EINVAL;
	int error = import_xattr_name(ctx->kname, name);
	if (error)
		return error;
	if (ctx->size) {
		if (ctx->size > XATTR_SIZE_MAX)
			return -E2BIG;
		ctx->kvalue = vmemdup_user(ctx->cvalue, ctx->size);
		if (IS_ERR(ctx->kvalue)) {
			error = static_cast<int>(PTR_ERR(ctx->kvalue));
			ctx->kvalue = nullptr;
		}
	}
	return error;
}

extern "C" int do_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, struct xattr_ctx *ctx)
{
	if (is_posix_acl_xattr(ctx->kname->name))
		return do_set_acl(idmap, dentry, ctx->kname->name, ctx->kvalue, ctx->size);
	return vfs_setxattr(idmap, dentry, ctx->kname->name, ctx->kvalue, ctx->size, static_cast<int>(ctx->flags));
}

extern "C" ssize_t do_getxattr(struct mnt_idmap *idmap, struct dentry *d, struct xattr_ctx *ctx)
{
	ssize_t error;
	char *kname = ctx->kname->name;

	if (ctx->size) {
		if (ctx->size > XATTR_SIZE_MAX)
			ctx->size = XATTR_SIZE_MAX;
		ctx->kvalue = kvzalloc(ctx->size, GFP_KERNEL);
		if (!ctx->kvalue)
			return -ENOMEM;
	}
	if (is_posix_acl_xattr(kname))
		error = do_get_acl(idmap, d, kname, ctx->kvalue, ctx->size);
	else
		error = vfs_getxattr(idmap, d, kname, ctx->kvalue, ctx->size);
	if (error > 0) {
		if (ctx->size && copy_to_user(ctx->value, ctx->kvalue, static_cast<unsigned long>(error)))
			error = -EFAULT;
	} else if (error == -ERANGE && ctx->size >= XATTR_SIZE_MAX) {
		/* Not even the largest value fits: the attribute is too big. */
		error = -E2BIG;
	}
	return error;
}

namespace {

int setxattr(struct mnt_idmap *idmap, struct dentry *d, const char __user *name, const void __user *value,
	     size_t size, int flags)
{
	struct xattr_name kname;
	struct xattr_ctx ctx = {};
	ctx.cvalue = value;
	ctx.size = size;
	ctx.kname = &kname;
	ctx.flags = static_cast<unsigned int>(flags);

	int error = setxattr_copy(name, &ctx);
	if (error)
		return error;
	error = do_setxattr(idmap, d, &ctx);
	kvfree(ctx.kvalue);
	return error;
}

int path_setxattr(const char __user *pathname, const char __user *name, const void __user *value, size_t size,
		  int flags, unsigned int lookup_flags)
{
	struct xattr_name kname;
	struct xattr_ctx ctx = {};
	struct path path;
	int error;

	ctx.cvalue = value;
	ctx.size = size;
	ctx.kname = &kname;
	ctx.flags = static_cast<unsigned int>(flags);
	error = setxattr_copy(name, &ctx);
	if (error)
		return error;
retry:
	error = user_path_at(AT_FDCWD, pathname, lookup_flags, &path);
	if (error)
		goto out;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = do_setxattr(mnt_idmap(path.mnt), path.dentry, &ctx);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & LOOKUP_REVAL)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
out:
	kvfree(ctx.kvalue);
	return error;
}

ssize_t getxattr(struct mnt_idmap *idmap, struct dentry *d, const char __user *name, void __user *value,
		 size_t size)
{
	struct xattr_name kname;
	struct xattr_ctx ctx = {};
	ctx.value = value;
	ctx.size = size;
	ctx.kname = &kname;

	ssize_t error = import_xattr_name(&kname, name);
	if (error)
		return error;
	error = do_getxattr(idmap, d, &ctx);
	kvfree(ctx.kvalue);
	return error;
}

ssize_t path_getxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size,
		      unsigned int lookup_flags)
{
	struct path path;
	ssize_t error;
retry:
	error = user_path_at(AT_FDCWD, pathname, lookup_flags, &path);
	if (error)
		return error;
	error = getxattr(mnt_idmap(path.mnt), path.dentry, name, value, size);
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & LOOKUP_REVAL)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

ssize_t listxattr(struct dentry *d, char __user *list, size_t size)
{
	ssize_t error;
	char *klist = nullptr;

	if (size) {
		if (size > XATTR_LIST_MAX)
			size = XATTR_LIST_MAX;
		klist = static_cast<char *>(kvmalloc(size, GFP_KERNEL));
		if (!klist)
			return -ENOMEM;
	}
	error = vfs_listxattr(d, klist, size);
	if (error > 0) {
		if (size && copy_to_user(list, klist, static_cast<unsigned long>(error)))
			error = -EFAULT;
	} else if (error == -ERANGE && size >= XATTR_LIST_MAX) {
		error = -E2BIG;
	}
	kvfree(klist);
	return error;
}

ssize_t path_listxattr(const char __user *pathname, char __user *list, size_t size, unsigned int lookup_flags)
{
	struct path path;
	ssize_t error;
retry:
	error = user_path_at(AT_FDCWD, pathname, lookup_flags, &path);
	if (error)
		return error;
	error = listxattr(path.dentry, list, size);
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & LOOKUP_REVAL)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

int removexattr(struct mnt_idmap *idmap, struct dentry *d, const char *name)
{
	if (is_posix_acl_xattr(name))
		return vfs_remove_acl(idmap, d, name);
	return vfs_removexattr(idmap, d, name);
}

int path_removexattr(const char __user *pathname, const char __user *name, unsigned int lookup_flags)
{
	struct xattr_name kname;
	struct path path;
	int error = import_xattr_name(&kname, name);

	if (error)
		return error;
retry:
	error = user_path_at(AT_FDCWD, pathname, lookup_flags, &path);
	if (error)
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = removexattr(mnt_idmap(path.mnt), path.dentry, kname.name);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & LOOKUP_REVAL)) {
		lookup_flags |= LOOKUP_REVAL;
		goto retry;
	}
	return error;
}

} // namespace

extern "C" {

long sys_setxattr(const char __user *pathname, const char __user *name, const void __user *value, size_t size,
		  int flags)
{
	return path_setxattr(pathname, name, value, size, flags, LOOKUP_FOLLOW);
}

long sys_lsetxattr(const char __user *pathname, const char __user *name, const void __user *value, size_t size,
		   int flags)
{
	return path_setxattr(pathname, name, value, size, flags, 0);
}

long sys_fsetxattr(int fd, const char __user *name, const void __user *value, size_t size, int flags)
{
	struct fd f = fdget(static_cast<unsigned int>(fd));
	int error = -EBADF;

	if (!f.file)
		return error;
	error = mnt_want_write_file(f.file);
	if (!error) {
		error = setxattr(mnt_idmap(f.file->f_path.mnt), f.file->f_path.dentry, name, value, size, flags);
		mnt_drop_write_file(f.file);
	}
	fdput(f);
	return error;
}

long sys_getxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size)
{
	return path_getxattr(pathname, name, value, size, LOOKUP_FOLLOW);
}

long sys_lgetxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size)
{
	return path_getxattr(pathname, name, value, size, 0);
}

long sys_fgetxattr(int fd, const char __user *name, void __user *value, size_t size)
{
	struct fd f = fdget(static_cast<unsigned int>(fd));
	ssize_t error = -EBADF;

	if (!f.file)
		return error;
	error = getxattr(mnt_idmap(f.file->f_path.mnt), f.file->f_path.dentry, name, value, size);
	fdput(f);
	return error;
}

long sys_listxattr(const char __user *pathname, char __user *list, size_t size)
{
	return path_listxattr(pathname, list, size, LOOKUP_FOLLOW);
}

long sys_llistxattr(const char __user *pathname, char __user *list, size_t size)
{
	return path_listxattr(pathname, list, size, 0);
}

long sys_flistxattr(int fd, char __user *list, size_t size)
{
	struct fd f = fdget(static_cast<unsigned int>(fd));
	ssize_t error = -EBADF;

	if (!f.file)
		return error;
	error = listxattr(f.file->f_path.dentry, list, size);
	fdput(f);
	return error;
}

long sys_removexattr(const char __user *pathname, const char __user *name)
{
	return path_removexattr(pathname, name, LOOKUP_FOLLOW);
}

long sys_lremovexattr(const char __user *pathname, const char __user *name)
{
	return path_removexattr(pathname, name, 0);
}

long sys_fremovexattr(int fd, const char __user *name)
{
	struct fd f = fdget(static_cast<unsigned int>(fd));
	struct xattr_name kname;
	int error = -EBADF;

	if (!f.file)
		return error;
	error = import_xattr_name(&kname, name);
	if (!error) {
		error = mnt_want_write_file(f.file);
		if (!error) {
			error = removexattr(mnt_idmap(f.file->f_path.mnt), f.file->f_path.dentry, kname.name);
			mnt_drop_write_file(f.file);
		}
	}
	fdput(f);
	return error;
}

} // extern "C"

/* ---- the in-memory store ---- */

extern "C" {

size_t simple_xattr_space(const char *name, size_t size)
{
	/* The record, its value and its name, as memory is charged. */
	return 40 + size + strlen(name);
}

void simple_xattr_free(struct simple_xattr *xattr)
{
	if (xattr)
		kfree(xattr->name);
	kvfree(xattr);
}

struct simple_xattr *simple_xattr_alloc(const void *value, size_t size)
{
	size_t len;

	if (__builtin_add_overflow(sizeof(struct simple_xattr), size, &len))
		return nullptr;
	/* CALL SITE: charged to the memory control group (GFP_KERNEL_ACCOUNT)
	 * once groups exist. */
	auto *new_xattr = static_cast<struct simple_xattr *>(kvmalloc(len, GFP_KERNEL));
	if (!new_xattr)
		return nullptr;
	new_xattr->name = nullptr;
	new_xattr->size = size;
	memcpy(new_xattr->value, value, size);
	return new_xattr;
}

void simple_xattrs_init(struct simple_xattrs *xattrs)
{
	xattrs->rb_root = RB_ROOT;
	rwlock_init(&xattrs->lock);
}

} // extern "C"

namespace {

/* Tree order: a node whose name is lower than the key lies to the left,
 * so an in-order walk goes from the highest name to the lowest. */
int rbtree_simple_xattr_cmp(const void *key, const struct rb_node *node)
{
	const struct simple_xattr *xattr = rb_entry(node, struct simple_xattr, rb_node);

	return strcmp(xattr->name, static_cast<const char *>(key));
}

struct rb_node *simple_xattr_find(struct simple_xattrs *xattrs, const char *name)
{
	return rb_find(name, &xattrs->rb_root, rbtree_simple_xattr_cmp);
}

bool simple_xattr_less(struct rb_node *node, const struct rb_node *parent)
{
	return rbtree_simple_xattr_cmp(rb_entry(node, struct simple_xattr, rb_node)->name, parent) < 0;
}

void simple_xattr_insert(struct simple_xattrs *xattrs, struct simple_xattr *new_xattr)
{
	rb_add(&new_xattr->rb_node, &xattrs->rb_root, simple_xattr_less);
}

bool xattr_is_trusted(const char *name) { return has_prefix(name, XATTR_TRUSTED_PREFIX); }

} // namespace

extern "C" {

int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size)
{
	read_lock(&xattrs->lock);
	struct rb_node *node = simple_xattr_find(xattrs, name);
	int ret = -ENODATA;

	if (node) {
		const struct simple_xattr *xattr = rb_entry(node, struct simple_xattr, rb_node);

		ret = static_cast<int>(xattr->size);
		if (buffer) {
			if (size < xattr->size)
				ret = -ERANGE;
			else
				memcpy(buffer, xattr->value, xattr->size);
		}
	}
	read_unlock(&xattrs->lock);
	return ret;
}

struct simple_xattr *simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value,
				      size_t size, int flags)
{
	struct simple_xattr *old_xattr = nullptr, *new_xattr = nullptr;
	int err = 0;

	/* Everything is allocated before the lock is taken. */
	if (value) {
		new_xattr = simple_xattr_alloc(value, size);
		if (!new_xattr)
			return static_cast<struct simple_xattr *>(ERR_PTR(-ENOMEM));
		new_xattr->name = kstrdup(name, GFP_KERNEL);
		if (!new_xattr->name) {
			simple_xattr_free(new_xattr);
			return static_cast<struct simple_xattr *>(ERR_PTR(-ENOMEM));
		}
	}

	write_lock(&xattrs->lock);
	struct rb_node *node = simple_xattr_find(xattrs, name);
	if (node) {
		old_xattr = rb_entry(node, struct simple_xattr, rb_node);
		if (flags & XATTR_CREATE)
			err = -EEXIST;
		else if (new_xattr)
			rb_replace_node(&old_xattr->rb_node, &new_xattr->rb_node, &xattrs->rb_root);
		else
			rb_erase(&old_xattr->rb_node, &xattrs->rb_root);
	} else {
		if (flags & XATTR_REPLACE)
			err = -ENODATA;
		else if (new_xattr)
			simple_xattr_insert(xattrs, new_xattr);
	}
	write_unlock(&xattrs->lock);

	if (err) {
		simple_xattr_free(new_xattr);
		return static_cast<struct simple_xattr *>(ERR_PTR(err));
	}
	return old_xattr;
}

void simple_xattr_add(struct simple_xattrs *xattrs, struct simple_xattr *new_xattr)
{
	write_lock(&xattrs->lock);
	simple_xattr_insert(xattrs, new_xattr);
	write_unlock(&xattrs->lock);
}

ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer, size_t size)
{
	bool trusted = ns_capable_noaudit(&init_user_ns, CAP_SYS_ADMIN);
	ssize_t remaining_size = static_cast<ssize_t>(size);
	int err = posix_acl_listxattr(inode, &buffer, &remaining_size);

	if (err)
		return err;
	err = security_inode_listsecurity(inode, buffer, static_cast<size_t>(remaining_size));
	if (err < 0)
		return err;
	if (buffer) {
		if (remaining_size < err)
			return -ERANGE;
		buffer += err;
	}
	remaining_size -= err;

	err = 0;
	read_lock(&xattrs->lock);
	for (struct rb_node *rbp = rb_first(&xattrs->rb_root); rbp; rbp = rb_next(rbp)) {
		const struct simple_xattr *xattr = rb_entry(rbp, struct simple_xattr, rb_node);

		/* Hidden from the unprivileged. */
		if (!trusted && xattr_is_trusted(xattr->name))
			continue;
		/* The security modules listed their label already. */
		if (has_prefix(xattr->name, XATTR_SECURITY_PREFIX) &&
		    security_ismaclabel(xattr->name + XATTR_SECURITY_PREFIX_LEN))
			continue;
		err = xattr_list_one(&buffer, &remaining_size, xattr->name);
		if (err)
			break;
	}
	read_unlock(&xattrs->lock);
	return err ? err : static_cast<ssize_t>(size) - remaining_size;
}

void simple_xattrs_free(struct simple_xattrs *xattrs, size_t *freed_space)
{
	if (freed_space)
		*freed_space = 0;
	struct rb_node *rbp = rb_first(&xattrs->rb_root);
	while (rbp) {
		struct simple_xattr *xattr = rb_entry(rbp, struct simple_xattr, rb_node);
		struct rb_node *next = rb_next(rbp);

		rb_erase(&xattr->rb_node, &xattrs->rb_root);
		if (freed_space)
			*freed_space += simple_xattr_space(xattr->name, xattr->size);
		simple_xattr_free(xattr);
		rbp = next;
	}
}

} // extern "C"
