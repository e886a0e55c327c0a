/*
 * The VFS's own view of mounts: the mount record around each vfsmount, the
 * records of mounted-on dentries, the two hash tables and the locks.
 *
 * namespace_sem (write) serialises every change of a mount tree; inside it
 * mount_lock (a sequence lock) guards the hash, the links, m_count, flag
 * changes, count sums and s_mounts, and lets path walks find mounts without
 * locks.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/llist.h>
#include <vorix/mnt_namespace.h>
#include <vorix/mount.h>
#include <vorix/path.h>
#include <vorix/percpu-defs.h>
#include <vorix/rwsem.h>
#include <vorix/seqlock.h>
#include <vorix/types.h>

struct dentry;
struct fsnotify_mark_connector;

/* This CPU's shares of a mount's reference and writer counts. */
struct mnt_pcp {
	int mnt_count;
	int mnt_writers;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry; /* holds a reference */
	struct hlist_head m_list; /* mnt_mp_list of the mounts on it */
	int m_count;              /* mount_lock */
};

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent; /* itself when not attached */
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	union {
		struct callback_head mnt_rcu;
		struct llist_node mnt_llist;
	};
	struct mnt_pcp __percpu *mnt_pcp;
	struct list_head mnt_mounts; /* children */
	struct list_head mnt_child;
	struct list_head mnt_instance; /* in mnt_sb->s_mounts */
	const char *mnt_devname;
	struct list_head mnt_list;
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct mount *mnt_master;
	struct mnt_namespace *mnt_ns;
	struct mountpoint *mnt_mp;
	union {
		struct hlist_node mnt_mp_list;
		struct hlist_node mnt_umount;
	};
	struct list_head mnt_umounting;
	struct fsnotify_mark_connector *mnt_fsnotify_marks;
	u32 mnt_fsnotify_mask;
	int mnt_id;
	int mnt_group_id;
	int mnt_expiry_mark;
	struct hlist_head mnt_pins;
	struct hlist_head mnt_stuck_children;
};

/* Copy flags of clone_mnt and copy_tree. */
#define COPY_EXPIRE_LIST     0x1
#define COPY_AS_SLAVE        0x2
#define COPY_UNBINDABLE      0x4
#define COPY_MAKE_SHARED     0x8
#define COPY_PRIVATE         0x10
#define COPY_SHARED_AS_SLAVE 0x20
#define COPY_NS_FILES        0x40

enum umount_tree_flags : unsigned int {
	UMOUNT_SYNC = 1,
	UMOUNT_PROPAGATE = 2,
	UMOUNT_CONNECTED = 4,
};

/* Attach modes of attach_recursive_mnt. */
#define MNT_TREE_MOVE    1u
#define MNT_TREE_BENEATH 2u

/* mount(2) flags. */
#define MF_READ_ONLY     0x1
#define MF_NO_SUID       0x2
#define MF_NO_DEV        0x4
#define MF_NO_EXEC       0x8
#define MF_SYNC_WRITES   0x10
#define MF_REMOUNT       0x20
#define MF_MAND_LOCK     0x40
#define MF_DIR_SYNC      0x80
#define MF_NO_SYMLINKS   0x100
#define MF_NO_ATIME      0x400
#define MF_NO_DIR_ATIME  0x800
#define MF_BIND          0x1000
#define MF_MOVE          0x2000
#define MF_REC           0x4000
#define MF_SILENT        0x8000
#define MF_POSIX_ACL     0x10000
#define MF_UNBINDABLE    0x20000
#define MF_PRIVATE       0x40000
#define MF_SLAVE         0x80000
#define MF_SHARED        0x100000
#define MF_REL_ATIME     0x200000
#define MF_I_VERSION     0x800000
#define MF_STRICT_ATIME  0x1000000
#define MF_LAZY_TIME     0x2000000
#define MF_NO_USER       0x80000000UL
#define MF_MAGIC         0xC0ED0000UL
#define MF_MAGIC_MASK    0xFFFF0000UL
#define MF_SB_FLAGS_MASK 0x028180d1UL
static_assert(MF_SB_FLAGS_MASK == (MF_READ_ONLY | MF_SYNC_WRITES | MF_MAND_LOCK | MF_DIR_SYNC | MF_SILENT |
				   MF_POSIX_ACL | MF_I_VERSION | MF_LAZY_TIME));

/* Long-term kernel mounts carry this in mnt_ns. */
#define MNT_NS_KERNEL_MARK (reinterpret_cast<struct mnt_namespace *>(static_cast<long>(-22)))

static inline struct mount *real_mount(struct vfsmount *mnt) { return container_of(mnt, struct mount, mnt); }
static inline bool mnt_has_parent(const struct mount *mnt) { return mnt != mnt->mnt_parent; }
static inline bool is_mounted(const struct vfsmount *mnt)
{
	const struct mnt_namespace *ns = container_of(mnt, const struct mount, mnt)->mnt_ns;

	return ns && reinterpret_cast<unsigned long>(ns) < static_cast<unsigned long>(-4095);
}
static inline bool IS_MNT_SHARED(const struct mount *m) { return m->mnt.mnt_flags & MNT_IS_SHARED; }
static inline bool IS_MNT_UNBINDABLE(const struct mount *m) { return m->mnt.mnt_flags & MNT_IS_UNBINDABLE; }
static inline bool mnt_is_cursor(const struct mount *mnt) { return mnt->mnt.mnt_flags & MNT_LIST_CURSOR; }
static inline bool path_mounted(const struct path *path) { return path->mnt->mnt_root == path->dentry; }

EXTERN_C {
extern seqlock_t mount_lock;
extern struct rw_semaphore namespace_sem;
extern u64 event;

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
/* 0: a counted mount (or none); 1: retry; -1: the caller must mntput. */
int __legitimize_mnt(struct vfsmount *bastard, unsigned seq);
bool legitimize_mnt(struct vfsmount *bastard, unsigned seq);
void mntput_no_expire(struct mount *mnt);
int mnt_get_count(struct mount *mnt);
bool __is_local_mountpoint(struct dentry *dentry);
void __detach_mounts(struct dentry *dentry);
/* Attaches an automounted tree on path (or accepts one already there). */
int finish_automount(struct vfsmount *m, const struct path *path);
void dissolve_on_fput(struct vfsmount *mnt);
struct mount *next_mnt(struct mount *p, struct mount *root);
bool check_mnt(const struct mount *mnt);

/* Mount propagation. */
void change_mnt_propagation(struct mount *mnt, int type);
int propagate_mount_busy(struct mount *mnt, int refcnt);
void propagate_mount_unlock(struct mount *mnt);
int propagate_umount(struct list_head *list);
bool propagation_would_overmount(const struct mount *from, const struct mount *to, const struct mountpoint *mp);
/* The namespace file system's test for a mount-namespace file. */
bool is_mnt_ns_file(struct dentry *dentry);
}

void namespace_lock(void) ACQUIRE(namespace_sem);
void namespace_unlock(void) RELEASE(namespace_sem);
void __touch_mnt_namespace(struct mnt_namespace *ns);
void commit_tree(struct mount *mnt);
struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag);
struct mount *copy_tree(struct mount *src_root, struct dentry *dentry, int flag);
void umount_tree(struct mount *mnt, enum umount_tree_flags how) REQUIRES(mount_lock.lock);
void lock_mnt_tree(struct mount *mnt);
int invent_group_ids(struct mount *mnt, bool recurse);
int count_mounts(struct mnt_namespace *ns, struct mount *mnt);
int attach_recursive_mnt(struct mount *source_mnt, struct mount *top_mnt, struct mountpoint *dest_mp,
			 unsigned int flags);
int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp);
int do_add_mount(struct mount *newmnt, struct mountpoint *mp, const struct path *path, int mnt_flags);
void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list);
int do_move_mount(struct path *old_path, struct path *new_path, bool beneath);
bool mnt_already_visible(struct mnt_namespace *ns, const struct super_block *sb, unsigned int *new_mnt_flags);
void mark_mounts_for_expiry(struct list_head *mounts);

static inline void lock_mount_hash(void) ACQUIRE(&mount_lock.lock) { write_seqlock(&mount_lock); }
static inline void unlock_mount_hash(void) RELEASE(&mount_lock.lock) { write_sequnlock(&mount_lock); }

struct dentry;
struct mountpoint;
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

void mnt_pin_kill(struct mount *m);
