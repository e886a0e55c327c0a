/* What the parts of kernfs share among themselves. */
#pragma once

#include <vorix/atomic.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/kernfs.h>
#include <vorix/rwsem.h>
#include <vorix/spinlock_types.h>
#include <vorix/time64.h>
#include <vorix/uidgid.h>
#include <vorix/wait.h>

/* Owner, group and times that outlive an inode; allocated on first change. */
struct kernfs_iattrs {
	kuid_t ia_uid;
	kgid_t ia_gid;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	atomic_t nr_user_xattrs;
	atomic_t user_xattr_size;
};

/* One per node with open files. */
struct kernfs_open_node {
	struct rcu_head rcu_head;
	atomic_t event; /* starts at 1; bumped by every notification */
	wait_queue_head_t poll;
	struct list_head files; /* kernfs_open_file.list */
	unsigned int nr_mmapped;
	unsigned int nr_to_release;
};

/* One per kernfs super block: the hierarchy and tag it shows. */
struct kernfs_super_info {
	struct super_block *sb;
	struct kernfs_root *root;
	const void *ns;
	struct list_head node; /* in root->supers, under kernfs_supers_rwsem */
};

static inline struct kernfs_super_info *kernfs_info(struct super_block *sb)
{
	return static_cast<struct kernfs_super_info *>(sb->s_fs_info);
}

static inline struct kernfs_node *kernfs_dentry_node(struct dentry *dentry)
{
	if (d_really_is_negative(dentry))
		return nullptr;
	return static_cast<struct kernfs_node *>(d_inode(dentry)->i_private);
}

/* A negative dentry remembers the directory's revision it was made at. */
static inline void kernfs_set_rev(struct kernfs_node *parent, struct dentry *dentry)
{
	dentry->d_time = parent->dir.rev;
}

static inline bool kernfs_dir_changed(struct kernfs_node *parent, struct dentry *dentry)
{
	return parent->dir.rev != dentry->d_time;
}

extern const struct super_operations kernfs_sops;
extern const struct dentry_operations kernfs_dops;
extern const struct inode_operations kernfs_dir_iops;
extern const struct inode_operations kernfs_iops;
extern const struct inode_operations kernfs_symlink_iops;

struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn);
void kernfs_evict_inode(struct inode *inode);
int kernfs_iop_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);
int kernfs_iop_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr);
int kernfs_iop_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		       unsigned int query_flags);
struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns);

/* A new node is deactivated: active holds this bias until activation. */
#define KN_DEACTIVATED_BIAS (-2147483647)

static inline struct kernfs_root *kernfs_root_of(const struct kernfs_node *kn)
{
	/* A root node has no parent and carries the root itself. A node
	 * refused under a file still names that file as parent until it is
	 * freed; the file's own parent is a directory. */
	if (kn->parent)
		kn = kn->parent;
	if (kernfs_type(kn) != KERNFS_DIR)
		kn = kn->parent;
	return kn->dir.root;
}

static inline bool kernfs_active(const struct kernfs_node *kn) { return atomic_read(&kn->active) >= 0; }

static inline struct rw_semaphore *kernfs_rwsem_of(const struct kernfs_node *kn)
{
	return &kernfs_root_of(kn)->kernfs_rwsem;
}

extern struct kmem_cache *kernfs_node_cache;
extern struct kmem_cache *kernfs_iattrs_cache;

struct kernfs_node *kernfs_new_node_root(struct kernfs_root *root, struct kernfs_node *parent, const char *name,
					 umode_t mode, kuid_t uid, kgid_t gid, unsigned int flags);
struct kernfs_iattrs *kernfs_iattrs(struct kernfs_node *kn);
struct kernfs_iattrs *kernfs_iattrs_noalloc(struct kernfs_node *kn);
void kernfs_update_parent_times(struct kernfs_node *parent);
int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr);
void kernfs_lock_init(void);
extern const struct file_operations kernfs_file_fops;
extern const struct file_operations kernfs_dir_fops;

bool kernfs_should_drain_open_files(struct kernfs_node *kn);
void kernfs_drain_open_files(struct kernfs_node *kn);
int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target, char *path);
