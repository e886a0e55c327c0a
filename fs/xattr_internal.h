/* What extended attributes share with POSIX ACLs; the security modules'
 * calls are in <vorix/security.h>. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/security.h>
#include <vorix/types.h>

struct inode;
struct mnt_idmap;

EXTERN_C {
/* Owner or group without a mapping, or an inode that may not change:
 * EPERM for any write of an attribute or ACL. */
int may_write_xattr(struct mnt_idmap *idmap, struct inode *inode);
/* Appends name and its terminator to a list being built; without a
 * buffer only the length is counted. ERANGE when it does not fit. */
int xattr_list_one(char **buffer, ssize_t *remaining_size, const char *name);
} // EXTERN_C
