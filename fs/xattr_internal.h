/* What extended attributes call of POSIX ACLs; the security modules'
 * calls are in <vorix/security.h>. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/security.h>
#include <vorix/types.h>

struct dentry;
struct inode;
struct mnt_idmap;

EXTERN_C {
/* POSIX ACLs, stored under the two "system.posix_acl_" names. */
int do_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, const void *kvalue,
	       size_t size);
ssize_t do_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, void *kvalue,
		   size_t size);
int vfs_remove_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);
int posix_acl_listxattr(struct inode *inode, char **buffer, ssize_t *remaining_size);
} // EXTERN_C
