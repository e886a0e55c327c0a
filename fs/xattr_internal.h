/* What extended attributes call of the security modules, and what they
 * share with POSIX ACLs. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct dentry;
struct inode;
struct mnt_idmap;
struct posix_acl;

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

/* The same hooks for the two ACL names. */
int security_inode_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name,
			   struct posix_acl *kacl);
int security_inode_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);
int security_inode_remove_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);

/* Owner or group without a mapping, or an inode that may not change:
 * EPERM for any write of an attribute or ACL. */
int may_write_xattr(struct mnt_idmap *idmap, struct inode *inode);
/* Appends name and its terminator to a list being built; without a
 * buffer only the length is counted. ERANGE when it does not fit. */
int xattr_list_one(char **buffer, ssize_t *remaining_size, const char *name);
} // EXTERN_C
