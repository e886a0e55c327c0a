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
int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name);
int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
int security_inode_unlink(struct inode *dir, struct dentry *dentry);
int security_inode_rmdir(struct inode *dir, struct dentry *dentry);
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags);
int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode, unsigned int dev);
int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode);
int security_path_rmdir(const struct path *dir, struct dentry *dentry);
int security_path_unlink(const struct path *dir, struct dentry *dentry);
int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name);
int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry);
int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags);

int security_file_truncate(struct file *file);

/* The device control group: may the caller create (access 1), read (2) or
 * write (4) device type (1 block, 2 character) major:minor. */
int devcgroup_check_permission(short type, u32 major, u32 minor, short access);

/* Leases: breaks a delegation on the inode for an access of the given
 * open mode; EAGAIN (mode with O_NONBLOCK) when that would have to wait. */
int break_deleg(struct inode *inode, unsigned int mode);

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
