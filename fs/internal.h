/* What the VFS units call of each other and of their neighbours. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/security.h>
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
int chroot_to_path(const struct path *path);
void chrdev_init(void);


/* The page at index of the mapping, read and current, referenced. */
struct page *read_mapping_page(struct address_space *mapping, pgoff_t index, struct file *file);

/* The device control group: may the caller create (access 1), read (2) or
 * write (4) device type (1 block, 2 character) major:minor. */
int devcgroup_check_permission(short type, u32 major, u32 minor, short access);

/* Leases: breaks a delegation on the inode for an access of the given
 * open mode; EAGAIN (mode with O_NONBLOCK) when that would have to wait. */
int break_deleg(struct inode *inode, unsigned int mode);
/* Breaks a delegation without waiting; on EAGAIN pins the inode in
 * *delegated_inode for break_deleg_wait once the locks are dropped. */
int try_break_deleg(struct inode *inode, struct inode **delegated_inode);
/* Waits for that delegation and drops the pinned inode. */
int break_deleg_wait(struct inode **delegated_inode);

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


struct fs_context;
struct path;
struct vfsmount;

/* super.cpp */
bool super_lock_excl(struct super_block *sb) ACQUIRE(&sb->s_umount);
bool super_lock_shared(struct super_block *sb) ACQUIRE_SHARED(&sb->s_umount);
void kill_super_notify(struct super_block *sb);

/* filesystems.cpp */
size_t filesystems_show(char *buf, size_t size);

struct shrink_control;
struct hlist_head;

bool super_trylock_shared(struct super_block *sb) TRY_ACQUIRE_SHARED(true, &sb->s_umount);
int reconfigure_super(struct fs_context *fc);
extern int sysctl_vfs_cache_pressure;
unsigned long super_cache_count_for_test(struct super_block *sb, struct shrink_control *sc);

/* namespace.cpp */
int sb_prepare_remount_readonly(struct super_block *sb);

struct mnt_namespace;
void touch_mnt_namespace(struct mnt_namespace *ns);
void flush_delayed_mntput_wait(void);

/* fs_pin.cpp */
void group_pin_kill(struct hlist_head *p);

/* Owned by the directory cache's tree walks, the inode attribute helpers,
 * the page cache, sync and notification. */
EXTERN_C {
struct timespec64 current_time(struct inode *inode);
struct timespec64 inode_set_ctime_current(struct inode *inode);
bool noop_dirty_folio(struct address_space *mapping, struct folio *folio);
void shrink_dcache_for_umount(struct super_block *sb);
void d_genocide(struct dentry *root);
int sync_filesystem(struct super_block *sb);
void fsnotify_sb_delete(struct super_block *sb);
int file_write_and_wait_range(struct file *file, loff_t start, loff_t end);
int filemap_write_and_wait_range(struct address_space *mapping, loff_t start, loff_t end);
int file_check_and_advance_wb_err(struct file *file);
unsigned long invalidate_mapping_pages(struct address_space *mapping, pgoff_t start, pgoff_t end);
int sync_mapping_buffers(struct address_space *mapping);
int sync_inode_metadata(struct inode *inode, int wait);
struct block_device;
int blkdev_issue_flush(struct block_device *bdev);
int fscrypt_d_revalidate(struct dentry *dentry, unsigned int flags);
}

/* libfs.cpp */
EXTERN_C {
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks);
}

/* init/do_mounts.cpp: the initial root file system's type, and the
 * choice of what backs it, made once before the first mount. */
extern struct file_system_type rootfs_fs_type;
void init_rootfs(void);

/* namespace.cpp: the mount calls from a path on */
int path_umount(struct path *path, int flags);
void mnt_warn_timestamp_expiry(const struct path *mountpoint, struct vfsmount *mnt);
int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags, void *data_page);
long do_mount(const char *dev_name, const char __user *dir_name, const char *type_page, unsigned long flags,
	      void *data_page);
long ksys_umount(const char __user *name, int flags);

/* The namespace file system's dentry operations. */
EXTERN_C const struct dentry_operations ns_dentry_operations;
