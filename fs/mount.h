/*
 * CALL SITE: stand-in for the mount share's internal mount record until it
 * lands: the members and calls the path walk uses to cross mounts and to
 * climb out of them. The owner's header replaces this file whole.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/mount.h>
#include <vorix/path.h>
#include <vorix/seqlock.h>
#include <vorix/types.h>

struct dentry;
struct fsnotify_mark_connector;

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent; /* itself when not attached */
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	int mnt_id;
	u32 mnt_fsnotify_mask;
	struct fsnotify_mark_connector *mnt_fsnotify_marks;
};

static inline struct mount *real_mount(struct vfsmount *mnt) { return container_of(mnt, struct mount, mnt); }
static inline bool mnt_has_parent(const struct mount *mnt) { return mnt != mnt->mnt_parent; }
static inline bool path_mounted(const struct path *path) { return path->mnt->mnt_root == path->dentry; }

EXTERN_C {
extern seqlock_t mount_lock;

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
/* 0: a counted mount (or none); 1: retry; -1: the caller must mntput. */
int __legitimize_mnt(struct vfsmount *bastard, unsigned seq);
/* Attaches an automounted tree on path (or accepts one already there). */
int finish_automount(struct vfsmount *m, const struct path *path);
/* Detaches every mount on dentry (it is going away). */
void __detach_mounts(struct dentry *dentry);
/* Whether a mount of the caller's namespace sits on dentry. */
bool __is_local_mountpoint(struct dentry *dentry);
}
