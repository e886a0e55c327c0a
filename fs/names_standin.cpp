/*
 * Stand-ins for what the name and inode caches call of the other VFS
 * shares and of subsystems that do not exist yet. Each is weak, so the
 * real routine replaces it at link time; each goes when the real one lands.
 */
#include <vorix/compiler.h>
#include "internal.h"

/* CALL SITE: the mount share's mnt_init, mntget and mntput. */
__weak void mnt_init(void) {}
__weak struct vfsmount *mntget(struct vfsmount *mnt) { return mnt; }
__weak void mntput(struct vfsmount *) {}
/* CALL SITE: the security framework's inode hooks; with no module loaded
 * they allow everything. */
__weak void security_d_instantiate(struct dentry *, struct inode *) {}
__weak int security_inode_alloc(struct inode *) { return 0; }
__weak void security_inode_free(struct inode *) {}
__weak int security_inode_permission(struct inode *, int) { return 0; }
