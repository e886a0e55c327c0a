/*
 * A small in-memory file system for the VFS suites: a super block made by
 * hand, directories whose lookup leaves names negative, and counters of
 * what the caches asked of it.
 */
#pragma once

#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/timer.h>
#include <vorix/user_namespace.h>

namespace vfs_fixture {

struct counters {
	int evicted;   /* evict_inode calls */
	int lookups;   /* directory lookups */
	int released;  /* d_release calls */
};

struct fs {
	struct super_block *sb;
	struct dentry *root;
	struct vfsmount *mnt; /* the kernel mount of kmount, else null */
	counters n;
};

struct dentry *fixture_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
void fixture_evict(struct inode *inode);

extern const struct inode_operations dir_iops;
extern const struct super_operations sops;
extern struct file_system_type fs_type;

/* A directory, regular file or other inode of the fixture, mode as given. */
struct inode *make_inode(struct fs *f, umode_t mode);

/* Sets up the super block and its root directory; false on failure. */
bool mount(struct fs *f);
/* Drops the root, empties the caches of the super block and frees it;
 * returns the number of inodes still on its list (0 when nothing leaked). */
int unmount(struct fs *f);

/* Mounts the fixture as a real kernel mount of its type (f->mnt), so that
 * walks, opens and path references go through the real mount counts;
 * false on failure. */
bool kmount(struct fs *f);
/* Drops that mount (the caller has given back its own references first);
 * returns the number of inodes its unmount could not evict. */
int kunmount(struct fs *f);

/* Sets and clears mount flags as a remount does: read-only only while no
 * writer holds the mount (else EBUSY); 0 or a negative error. */
int set_mount_flags(struct vfsmount *mnt, unsigned int set, unsigned int clear);

/* Adds a positive child of the given mode under dir; the dentry keeps the
 * caller's reference. */
struct dentry *add_child(struct fs *f, struct dentry *dir, const char *name, umode_t mode);

/* Acts as user uid and group gid (file-system and effective IDs, the
 * initial groups) with only capability cap effective (0: none); returns
 * the credentials to go back to with revert_creds, or null. */
const struct cred *act_as(uid_t uid, gid_t gid, int cap);

/* Waits (at most about a second) until the task sleeps uninterruptibly. */
bool wait_until_blocked(struct task_struct *task);

} // namespace vfs_fixture
