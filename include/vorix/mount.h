/*
 * Mounts as the rest of the kernel sees them: the public vfsmount, the
 * mount flags, references, write access and the kernel's own mounts.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct dentry;
struct file;
struct file_system_type;
struct fs_context;
struct mnt_idmap;
struct path;
struct super_block;

/* vfsmount.mnt_flags */
#define MNT_NO_SUID         0x1
#define MNT_NO_DEV          0x2
#define MNT_NO_EXEC         0x4
#define MNT_NO_ATIME        0x8
#define MNT_NO_DIR_ATIME    0x10
#define MNT_REL_ATIME       0x20
#define MNT_READ_ONLY       0x40
#define MNT_NO_SYMLINKS     0x80
#define MNT_AUTO_SHRINK     0x100
#define MNT_HOLD_WRITERS    0x200
#define MNT_IS_SHARED       0x1000
#define MNT_IS_UNBINDABLE   0x2000
#define MNT_KERNEL_INTERNAL 0x4000
#define MNT_ATIME_LOCKED    0x40000
#define MNT_NOEXEC_LOCKED   0x80000
#define MNT_NOSUID_LOCKED   0x100000
#define MNT_NODEV_LOCKED    0x200000
#define MNT_READONLY_LOCKED 0x400000
#define MNT_LOCKED_IN       0x800000
#define MNT_DYING           0x1000000
#define MNT_SYNC_UNMOUNTED  0x2000000
#define MNT_PROP_MARK       0x4000000
#define MNT_UNMOUNTING      0x8000000
#define MNT_LIST_CURSOR     0x10000000

#define MNT_USER_FLAGS_MASK   0xff
#define MNT_ATIME_BITS        (MNT_NO_ATIME | MNT_NO_DIR_ATIME | MNT_REL_ATIME)
#define MNT_KERNEL_FLAGS_MASK (MNT_IS_SHARED | MNT_HOLD_WRITERS | MNT_KERNEL_INTERNAL | MNT_DYING | \
			       MNT_SYNC_UNMOUNTED | MNT_PROP_MARK | MNT_UNMOUNTING | MNT_LIST_CURSOR)
static_assert(MNT_ATIME_BITS == 0x38);
static_assert(MNT_KERNEL_FLAGS_MASK == 0x1f005200);

/* umount flags */
#define UMNT_FORCE     0x1
#define UMNT_LAZY      0x2
#define UMNT_EXPIRE    0x4
#define UMNT_NO_FOLLOW 0x8

struct vfsmount {
	struct dentry *mnt_root;    /* holds a dentry reference */
	struct super_block *mnt_sb; /* holds an active reference */
	int mnt_flags;              /* mount_lock */
	struct mnt_idmap *mnt_idmap;
};

EXTERN_C {
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
void mnt_make_shortterm(struct vfsmount *mnt);

[[nodiscard]] int __mnt_want_write(struct vfsmount *mnt);
[[nodiscard]] int mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
void mnt_drop_write(struct vfsmount *mnt);
[[nodiscard]] int __mnt_want_write_file(struct file *file);
[[nodiscard]] int mnt_want_write_file(struct file *file);
void __mnt_drop_write_file(struct file *file);
void mnt_drop_write_file(struct file *file);
bool __mnt_is_readonly(struct vfsmount *mnt);

struct vfsmount *vfs_create_mount(struct fs_context *fc);
struct vfsmount *fc_mount(struct fs_context *fc);
struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data);
struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type, const char *name,
			      void *data);
struct vfsmount *kern_mount(struct file_system_type *type);
void kern_unmount(struct vfsmount *mnt);
void kern_unmount_array(struct vfsmount *mnt[], unsigned int num);
struct vfsmount *mnt_clone_internal(const struct path *path);
struct vfsmount *collect_mounts(const struct path *path);
struct vfsmount *clone_private_mount(const struct path *path);
void drop_collected_mounts(struct vfsmount *mnt);
int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root);
int may_umount_tree(struct vfsmount *mnt);
int may_umount(struct vfsmount *mnt);
bool path_is_mountpoint(const struct path *path);
bool path_is_under(const struct path *path1, const struct path *path2);
bool mnt_may_suid(struct vfsmount *mnt);
bool current_chrooted(void);
struct vfsmount *lookup_mnt(const struct path *path);
void dissolve_on_fput(struct vfsmount *mnt);
}

static inline struct mnt_idmap *mnt_idmap(const struct vfsmount *mnt) { return mnt->mnt_idmap; }
