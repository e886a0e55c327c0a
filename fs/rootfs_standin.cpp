/*
 * Weak stand-ins for what extended attributes call of POSIX ACLs before
 * they land; each real definition replaces its entry here.
 */
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/types.h>

#include "xattr_internal.h"

extern "C" {

/* CALL SITE: POSIX ACLs' attribute calls. Until they land no file system
 * stores an ACL and none is listed. */
__weak int do_set_acl(struct mnt_idmap *, struct dentry *, const char *, const void *, size_t) { return -EOPNOTSUPP; }
__weak ssize_t do_get_acl(struct mnt_idmap *, struct dentry *, const char *, void *, size_t) { return -EOPNOTSUPP; }
__weak int vfs_remove_acl(struct mnt_idmap *, struct dentry *, const char *) { return -EOPNOTSUPP; }
__weak int posix_acl_listxattr(struct inode *, char **, ssize_t *) { return 0; }

} // extern "C"
