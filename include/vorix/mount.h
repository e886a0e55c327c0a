/*
 * CALL SITE: stand-in for the mount record until the mount code lands: the
 * members the open-file code reads, and the reference and write-access
 * calls.
 */
#pragma once

#include <vorix/compiler.h>

struct dentry;
struct file;
struct super_block;

struct mnt_idmap;

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
	struct mnt_idmap *mnt_idmap;
};

static inline struct mnt_idmap *mnt_idmap(const struct vfsmount *mnt) { return mnt->mnt_idmap; }

EXTERN_C {
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
int __mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
void dissolve_on_fput(struct vfsmount *mnt);
}
