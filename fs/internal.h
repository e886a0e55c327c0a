/* What the VFS units call of each other and of their neighbours. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/shrinker.h>
#include <uapi/vorix/limits.h>


struct dentry_stat_t;

EXTERN_C {
/* dcache */
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
void dentry_stat_refresh(struct dentry_stat_t *stat);

/* The start-up steps of the open-file tables, the mount tables and the
 * character devices, run by vfs_caches_init. */
void files_init(void);
void files_maxfiles_init(void);
void mnt_init(void);
void chrdev_init(void);

/* Security hooks: no module is loaded, so they allow everything. */
void security_d_instantiate(struct dentry *dentry, struct inode *inode);
int security_inode_alloc(struct inode *inode);
void security_inode_free(struct inode *inode);
int security_inode_permission(struct inode *inode, int mask);
int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu);
int security_inode_readlink(struct dentry *dentry);

/* Notification of an inode that lost its last link. */
void fsnotify_inoderemove(struct inode *inode);
}

struct vfsmount;

EXTERN_C {
/* Character devices: an inode leaves its device's list at eviction. */
void cd_forget(struct inode *inode);
/* Mount references. */
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
}
