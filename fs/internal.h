/* What the VFS's own units share and nobody else calls. */
#pragma once

#include <vorix/fs.h>

struct fs_context;
struct path;
struct vfsmount;

/* super.cpp */
bool super_lock_excl(struct super_block *sb);
bool super_lock_shared(struct super_block *sb);
void kill_super_notify(struct super_block *sb);

/* filesystems.cpp */
size_t filesystems_show(char *buf, size_t size);

struct shrink_control;
struct hlist_head;

bool super_trylock_shared(struct super_block *sb);
int reconfigure_super(struct fs_context *fc);
extern int sysctl_vfs_cache_pressure;
unsigned long super_cache_count_for_test(struct super_block *sb, struct shrink_control *sc);

/* namespace.cpp */
int sb_prepare_remount_readonly(struct super_block *sb);

struct dentry;
struct mount;
struct mountpoint;
struct mnt_namespace;
/* namespace.cpp, internal */
void put_mountpoint_locked(struct mountpoint *mp);
struct mountpoint *get_mountpoint(struct dentry *dentry);
void put_mountpoint(struct mountpoint *mp);
void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt);
void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp);
struct mount *skip_mnt_tree(struct mount *p);
void release_ex_mountpoints(void);
int mnt_alloc_group_id(struct mount *mnt);
void mnt_release_group_id(struct mount *mnt);
int change_mount_ro_state(struct mount *mnt, unsigned int mnt_flags);
void set_mount_attributes(struct mount *mnt, unsigned int mnt_flags);
bool can_change_locked_flags(struct mount *mnt, unsigned int mnt_flags);
void touch_mnt_namespace(struct mnt_namespace *ns);
void flush_delayed_mntput_wait(void);
EXTERN_C void mnt_init(void);

/* fs_pin.cpp */
void group_pin_kill(struct hlist_head *p);

/* Owned by the directory and inode caches, sync and notification. */
EXTERN_C {
void shrink_dcache_for_umount(struct super_block *sb);
void shrink_dcache_sb(struct super_block *sb);
void d_genocide(struct dentry *root);
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void evict_inodes(struct super_block *sb);
int sync_filesystem(struct super_block *sb);
void fsnotify_sb_delete(struct super_block *sb);
}
void mnt_pin_kill(struct mount *m);

/* The page allocator's boot-time hash tables. */
#define HASH_EARLY 0x00000001
#define HASH_ZERO  0x00000002
[[nodiscard]] EXTERN_C void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
						     unsigned long numentries, int scale, int flags,
						     unsigned int *_hash_shift, unsigned int *_hash_mask,
						     unsigned long low_limit, unsigned long high_limit);

/* libfs.cpp */
EXTERN_C {
ssize_t simple_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void *from, size_t count);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks);
}

/* d_path.cpp */
EXTERN_C char *d_path(const struct path *path, char *buf, int buflen);

/* namespace.cpp: the mount calls from a path on */
int path_umount(struct path *path, int flags);
void mnt_warn_timestamp_expiry(const struct path *mountpoint, struct vfsmount *mnt);
int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags, void *data_page);
