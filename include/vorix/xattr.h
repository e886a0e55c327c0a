/*
 * Extended attributes: named byte strings attached to an inode, served by
 * the handlers a super block lists (s_xattr), and the in-memory store
 * memory-backed file systems keep them in.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/rbtree.h>
#include <vorix/rwlock.h>
#include <vorix/types.h>

struct dentry;
struct inode;
struct mnt_idmap;

/* Set flags. */
#define XATTR_CREATE  0x1 /* fail if the attribute exists */
#define XATTR_REPLACE 0x2 /* fail if it does not */

#define XATTR_NAME_MAX 255   /* bytes of a name, without the terminator */
#define XATTR_SIZE_MAX 65536 /* bytes of a value */
#define XATTR_LIST_MAX 65536 /* bytes of a list of names */

#define XATTR_SECURITY_PREFIX "security."
#define XATTR_SECURITY_PREFIX_LEN (sizeof(XATTR_SECURITY_PREFIX) - 1)
#define XATTR_SYSTEM_PREFIX "system."
#define XATTR_SYSTEM_PREFIX_LEN (sizeof(XATTR_SYSTEM_PREFIX) - 1)
#define XATTR_TRUSTED_PREFIX "trusted."
#define XATTR_TRUSTED_PREFIX_LEN (sizeof(XATTR_TRUSTED_PREFIX) - 1)
#define XATTR_USER_PREFIX "user."
#define XATTR_USER_PREFIX_LEN (sizeof(XATTR_USER_PREFIX) - 1)

#define XATTR_NAME_POSIX_ACL_ACCESS "system.posix_acl_access"
#define XATTR_NAME_POSIX_ACL_DEFAULT "system.posix_acl_default"
#define XATTR_NAME_CAPS "security.capability"

/* One name space, or one exact name, a file system serves. */
struct xattr_handler {
	const char *name;   /* an exact full name, or null */
	const char *prefix; /* a name prefix, or null */
	int flags;          /* the handler's own */
	/* Whether name shows in a listing; absent means always. */
	bool (*list)(struct dentry *dentry);
	/* name is the rest after the prefix ("" for an exact name); with size
	 * 0 only the length is returned. */
	int (*get)(const struct xattr_handler *handler, struct dentry *dentry, struct inode *inode, const char *name,
		   void *buffer, size_t size);
	/* A null value removes. */
	int (*set)(const struct xattr_handler *handler, struct mnt_idmap *idmap, struct dentry *dentry,
		   struct inode *inode, const char *name, const void *buffer, size_t size, int flags);
};

/* A name copied from user space. */
struct xattr_name {
	char name[XATTR_NAME_MAX + 1];
};

/* One system-call request. */
struct xattr_ctx {
	union {
		const void __user *cvalue; /* set */
		void __user *value;        /* get */
	};
	void *kvalue;
	size_t size;
	struct xattr_name *kname;
	unsigned int flags;
};

/* The in-memory store: attributes in a tree, by name. */
struct simple_xattrs {
	struct rb_root rb_root;
	rwlock_t lock; /* guards rb_root */
};

struct simple_xattr {
	struct rb_node rb_node;
	char *name;
	size_t size;
	char value[];
};

static inline bool is_posix_acl_xattr(const char *name);

EXTERN_C {
[[nodiscard]] int vfs_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, const void *value,
			       size_t size, int flags);
[[nodiscard]] int __vfs_setxattr_locked(struct mnt_idmap *idmap, struct dentry *dentry, const char *name,
					const void *value, size_t size, int flags, struct inode **delegated_inode);
[[nodiscard]] int __vfs_setxattr_noperm(struct mnt_idmap *idmap, struct dentry *dentry, const char *name,
					const void *value, size_t size, int flags);
[[nodiscard]] int __vfs_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, struct inode *inode,
				 const char *name, const void *value, size_t size, int flags);
ssize_t vfs_getxattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, void *value, size_t size);
ssize_t __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value, size_t size);
ssize_t vfs_getxattr_alloc(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, char **xattr_value,
			   size_t xattr_size, gfp_t flags);
ssize_t vfs_listxattr(struct dentry *dentry, char *list, size_t size);
[[nodiscard]] int vfs_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name);
[[nodiscard]] int __vfs_removexattr_locked(struct mnt_idmap *idmap, struct dentry *dentry, const char *name,
					   struct inode **delegated_inode);
[[nodiscard]] int __vfs_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name);
[[nodiscard]] int xattr_permission(struct mnt_idmap *idmap, struct inode *inode, const char *name, int mask);
const struct xattr_handler *xattr_resolve_name(struct inode *inode, const char **name);
ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t buffer_size);
const char *xattr_full_name(const struct xattr_handler *handler, const char *name);
int xattr_supports_user_prefix(struct inode *inode);

int setxattr_copy(const char __user *name, struct xattr_ctx *ctx);
int do_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, struct xattr_ctx *ctx);
ssize_t do_getxattr(struct mnt_idmap *idmap, struct dentry *d, struct xattr_ctx *ctx);

void simple_xattrs_init(struct simple_xattrs *xattrs);
[[nodiscard]] struct simple_xattr *simple_xattr_alloc(const void *value, size_t size);
int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size);
[[nodiscard]] struct simple_xattr *simple_xattr_set(struct simple_xattrs *xattrs, const char *name,
						    const void *value, size_t size, int flags);
void simple_xattr_add(struct simple_xattrs *xattrs, struct simple_xattr *new_xattr);
ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer, size_t size);
void simple_xattrs_free(struct simple_xattrs *xattrs, size_t *freed_space);
void simple_xattr_free(struct simple_xattr *xattr);
size_t simple_xattr_space(const char *name, size_t size);
} // EXTERN_C

/* The two names POSIX ACLs are stored under. */
static inline bool is_posix_acl_xattr(const char *name)
{
	return !__builtin_strcmp(name, XATTR_NAME_POSIX_ACL_ACCESS) ||
	       !__builtin_strcmp(name, XATTR_NAME_POSIX_ACL_DEFAULT);
}
