/*
 * Weak stand-ins for what extended attributes and ACLs call before their
 * owners land; each real definition replaces its entry here.
 */
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/types.h>

#include "xattr_internal.h"

extern "C" {

/* CALL SITE: the security modules' xattr hooks. Until their dispatch
 * lands no module refuses a request, serves a "security." name or adds a
 * name to a listing, and capabilities are stored as given. */
__weak int security_inode_setxattr(struct mnt_idmap *, struct dentry *, const char *, const void *, size_t, int)
{
	return 0;
}
__weak void security_inode_post_setxattr(struct dentry *, const char *, const void *, size_t, int) {}
__weak int security_inode_setsecurity(struct inode *, const char *, const void *, size_t, int)
{
	return -EOPNOTSUPP;
}
__weak int security_inode_getxattr(struct dentry *, const char *) { return 0; }
__weak int security_inode_getsecurity(struct mnt_idmap *, struct inode *, const char *, void **, bool)
{
	return -EOPNOTSUPP;
}
__weak int security_inode_listxattr(struct dentry *) { return 0; }
__weak int security_inode_listsecurity(struct inode *, char *, size_t) { return 0; }
__weak int security_inode_removexattr(struct mnt_idmap *, struct dentry *, const char *) { return 0; }
__weak int security_ismaclabel(const char *) { return 0; }
__weak int security_inode_set_acl(struct mnt_idmap *, struct dentry *, const char *, struct posix_acl *)
{
	return 0;
}
__weak int security_inode_get_acl(struct mnt_idmap *, struct dentry *, const char *) { return 0; }
__weak int security_inode_remove_acl(struct mnt_idmap *, struct dentry *, const char *) { return 0; }
__weak int cap_convert_nscap(struct mnt_idmap *, struct dentry *, const void **, size_t size)
{
	return static_cast<int>(size);
}

} // extern "C"
