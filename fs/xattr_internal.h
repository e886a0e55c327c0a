/* What extended attributes call of the security modules and of POSIX
 * ACLs. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct dentry;
struct inode;
struct mnt_idmap;

EXTERN_C {
/* Security modules: each sees every request; the "security." names may be
 * theirs to serve. */
int security_inode_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, const void *value,
			    size_t size, int flags);
void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size,
				  int flags);
int security_inode_setsecurity(struct inode *inode, const char *name, const void *value, size_t size, int flags);
int security_inode_getxattr(struct dentry *dentry, const char *name);
int security_inode_getsecurity(struct mnt_idmap *idmap, struct inode *inode, const char *name, void **buffer,
			       bool alloc);
int security_inode_listxattr(struct dentry *dentry);
int security_inode_listsecurity(struct inode *inode, char *buffer, size_t buffer_size);
int security_inode_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name);
int security_ismaclabel(const char *name);
/* May replace *ivalue by a converted copy (freed by the caller); the new
 * size or a negative error. */
int cap_convert_nscap(struct mnt_idmap *idmap, struct dentry *dentry, const void **ivalue, size_t size);

/* POSIX ACLs, stored under the two "system.posix_acl_" names. */
int do_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, const void *kvalue,
	       size_t size);
ssize_t do_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, void *kvalue,
		   size_t size);
int vfs_remove_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);
int posix_acl_listxattr(struct inode *inode, char **buffer, ssize_t *remaining_size);
} // EXTERN_C
