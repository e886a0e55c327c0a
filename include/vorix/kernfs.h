/*
 * kernfs: the in-memory hierarchy of directory, file and symlink nodes
 * behind sysfs. Owners build trees of nodes; active references let a node
 * be removed while its callbacks may be running, and removal waits for them.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/idr.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/rbtree_types.h>
#include <vorix/rwsem.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>
#include <vorix/wait.h>
#include <uapi/vorix/stat.h>

typedef unsigned short umode_t;

struct file;
struct seq_file;
struct vm_area_struct;
struct vm_operations_struct;
struct poll_table_struct;
struct kernfs_open_node;
struct kernfs_iattrs;
struct kernfs_root;
struct iattr;
struct dentry;
struct super_block;

enum kernfs_node_type : u16 {
	KERNFS_DIR = 0x0001,
	KERNFS_FILE = 0x0002,
	KERNFS_LINK = 0x0004,
};

#define KERNFS_TYPE_MASK 0x000f
#define KERNFS_FLAG_MASK (~KERNFS_TYPE_MASK)
#define KERNFS_MAX_USER_XATTRS 128
#define KERNFS_USER_XATTR_SIZE_LIMIT (128 << 10)

enum kernfs_node_flag : u16 {
	KERNFS_ACTIVATED = 0x0010,
	KERNFS_NS = 0x0020,
	KERNFS_HAS_SEQ_SHOW = 0x0040,
	KERNFS_HAS_MMAP = 0x0080,
	KERNFS_LOCKDEP = 0x0100,
	KERNFS_HIDDEN = 0x0200,
	KERNFS_SUICIDAL = 0x0400,
	KERNFS_SUICIDED = 0x0800,
	KERNFS_EMPTY_DIR = 0x1000,
	KERNFS_HAS_RELEASE = 0x2000,
	KERNFS_REMOVING = 0x4000,
};

enum kernfs_root_flag : unsigned int {
	KERNFS_ROOT_CREATE_DEACTIVATED = 0x0001,
	KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK = 0x0002,
	KERNFS_ROOT_SUPPORT_EXPORTOP = 0x0004,
	KERNFS_ROOT_SUPPORT_USER_XATTR = 0x0008,
};

struct kernfs_node;

struct kernfs_elem_dir {
	unsigned long subdirs; /* child directories; under kernfs_iattr_rwsem */
	struct rb_root children;
	struct kernfs_root *root;
	unsigned long rev; /* bumped on every link and unlink of a child */
};

struct kernfs_elem_symlink {
	struct kernfs_node *target_kn;
};

struct kernfs_elem_attr {
	const struct kernfs_ops *ops;
	struct kernfs_open_node *open; /* under the hashed open mutex, read under RCU */
	loff_t size;
	struct kernfs_node *notify_next; /* under kernfs_notify_lock */
};

struct kernfs_node {
	atomic_t count;
	atomic_t active;
	struct kernfs_node *parent; /* changes only under kernfs_rename_lock */
	const char *name;
	struct rb_node rb;
	const void *ns;
	unsigned int hash;
	union {
		struct kernfs_elem_dir dir;
		struct kernfs_elem_symlink symlink;
		struct kernfs_elem_attr attr;
	};
	void *priv;
	u64 id; /* inode number low, generation high */
	unsigned short flags;
	umode_t mode;
	struct kernfs_iattrs *iattr;
	struct rcu_head rcu;
};

struct kernfs_syscall_ops {
	int (*show_options)(struct seq_file *sf, struct kernfs_root *root);
	int (*mkdir)(struct kernfs_node *parent, const char *name, umode_t mode);
	int (*rmdir)(struct kernfs_node *kn);
	int (*rename)(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name);
	int (*show_path)(struct seq_file *sf, struct kernfs_node *kn, struct kernfs_root *root);
};

struct kernfs_root {
	struct kernfs_node *kn;
	unsigned int flags;
	struct idr ino_idr; /* under kernfs_idr_lock */
	u32 last_id_lowbits;
	u32 id_highbits;
	struct kernfs_syscall_ops *syscall_ops;
	struct list_head supers; /* under kernfs_supers_rwsem */
	wait_queue_head_t deactivate_waitq;
	struct rw_semaphore kernfs_rwsem;
	struct rw_semaphore kernfs_iattr_rwsem;
	struct rw_semaphore kernfs_supers_rwsem;
	struct rcu_head rcu;
};

/* One per open of a kernfs file. */
struct kernfs_open_file {
	struct kernfs_node *kn;
	struct file *file;
	struct seq_file *seq_file;
	void *priv;
	struct mutex mutex; /* serialises this open file's callbacks */
	struct mutex prealloc_mutex;
	int event;
	struct list_head list; /* in kernfs_open_node->files */
	char *prealloc_buf;
	size_t atomic_write_len;
	bool mmapped : 1;
	bool released : 1;
	const struct vm_operations_struct *vm_ops;
};

/* A mount request of a kernfs hierarchy, built by its owner. */
struct kernfs_fs_context {
	struct kernfs_root *root;
	void *ns_tag;         /* cleared when a new super block takes it */
	unsigned long magic;
	bool new_sb_created;  /* this request created the super block */
};

struct kernfs_ops {
	int (*open)(struct kernfs_open_file *of);
	void (*release)(struct kernfs_open_file *of);
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	ssize_t (*read)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	size_t atomic_write_len;
	bool prealloc;
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	unsigned int (*poll)(struct kernfs_open_file *of, struct poll_table_struct *pt);
	int (*mmap)(struct kernfs_open_file *of, struct vm_area_struct *vma);
};

static inline enum kernfs_node_type kernfs_type(const struct kernfs_node *kn)
{
	return static_cast<enum kernfs_node_type>(kn->flags & KERNFS_TYPE_MASK);
}

static inline unsigned long kernfs_id_ino(u64 id) { return static_cast<unsigned long>(id & 0xffffffffu); }
static inline u32 kernfs_id_gen(u64 id) { return static_cast<u32>(id >> 32); }
static inline unsigned long kernfs_ino(const struct kernfs_node *kn) { return kernfs_id_ino(kn->id); }
static inline u32 kernfs_gen(const struct kernfs_node *kn) { return kernfs_id_gen(kn->id); }

/* Mark a directory whose children carry namespace tags; only while empty. */
static inline void kernfs_enable_ns(struct kernfs_node *kn)
{
	kn->flags |= KERNFS_NS;
}

static inline bool kernfs_ns_enabled(const struct kernfs_node *kn) { return kn->flags & KERNFS_NS; }

extern "C" {
int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen);
int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen);
void pr_cont_kernfs_name(struct kernfs_node *kn);
void pr_cont_kernfs_path(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn);
struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns);
struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns);
struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id);

void kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_active(struct kernfs_node *kn);
void kernfs_put_active(struct kernfs_node *kn);
void kernfs_break_active_protection(struct kernfs_node *kn);
void kernfs_unbreak_active_protection(struct kernfs_node *kn);

[[nodiscard]] struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags,
						     void *priv);
void kernfs_destroy_root(struct kernfs_root *root);
struct kernfs_node *kernfs_root_to_node(struct kernfs_root *root);
struct kernfs_root *kernfs_root(struct kernfs_node *kn);

struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
				    kgid_t gid, unsigned int flags);
[[nodiscard]] int kernfs_add_one(struct kernfs_node *kn);
struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, void *priv, const void *ns);
struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name);
struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, loff_t size, const struct kernfs_ops *ops,
					 void *priv, const void *ns, void *key);
struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target);
void kernfs_activate(struct kernfs_node *kn);
void kernfs_show(struct kernfs_node *kn, bool show);
void kernfs_remove(struct kernfs_node *kn);
bool kernfs_remove_self(struct kernfs_node *kn);
int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns);
[[nodiscard]] int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
				   const void *new_ns);
[[nodiscard]] int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr);
void kernfs_notify(struct kernfs_node *kn);
unsigned int kernfs_name_hash(const char *name, const void *ns);


void kernfs_init(void);

struct fs_context;
[[nodiscard]] int kernfs_get_tree(struct fs_context *fc);
void kernfs_free_fs_context(struct fs_context *fc);
void kernfs_kill_sb(struct super_block *sb) RELEASE(&sb->s_umount);
struct kernfs_root *kernfs_root_from_sb(struct super_block *sb);
const void *kernfs_super_ns(struct super_block *sb);
struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb);
struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry);
}

static inline struct kernfs_node *kernfs_find_and_get(struct kernfs_node *kn, const char *name)
{
	return kernfs_find_and_get_ns(kn, name, nullptr);
}

static inline struct kernfs_node *kernfs_walk_and_get(struct kernfs_node *kn, const char *path)
{
	return kernfs_walk_and_get_ns(kn, path, nullptr);
}

static inline struct kernfs_node *kernfs_create_dir(struct kernfs_node *parent, const char *name, umode_t mode,
						   void *priv)
{
	return kernfs_create_dir_ns(parent, name, mode, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, priv, nullptr);
}

static inline int kernfs_remove_by_name(struct kernfs_node *parent, const char *name)
{
	return kernfs_remove_by_name_ns(parent, name, nullptr);
}

static inline int kernfs_rename(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name)
{
	return kernfs_rename_ns(kn, new_parent, new_name, kn->ns);
}
