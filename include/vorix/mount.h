/*
 * CALL SITE: stand-in for the mount share's public mount record until it
 * lands: the vfsmount members and flags the path walk and the attribute
 * helpers read, and the calls they make. The owner's header replaces this
 * file whole.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct dentry;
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
#define MNT_SYNC_UNMOUNTED  0x2000000

struct vfsmount {
	struct dentry *mnt_root;    /* holds a dentry reference */
	struct super_block *mnt_sb; /* holds an active reference */
	int mnt_flags;              /* mount_lock */
	struct mnt_idmap *mnt_idmap;
};

EXTERN_C {
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
[[nodiscard]] int __mnt_want_write(struct vfsmount *mnt);
[[nodiscard]] int mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
void mnt_drop_write(struct vfsmount *mnt);
bool path_is_under(const struct path *path1, const struct path *path2);
struct vfsmount *lookup_mnt(const struct path *path);
void dissolve_on_fput(struct vfsmount *mnt);
}

static inline struct mnt_idmap *mnt_idmap(const struct vfsmount *mnt) { return mnt->mnt_idmap; }
