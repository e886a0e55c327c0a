/* What the parts of /proc share among themselves. */
#pragma once

#include <vorix/atomic.h>
#include <vorix/list.h>
#include <vorix/proc_fs.h>
#include <vorix/rbtree_types.h>
#include <vorix/refcount.h>
#include <vorix/rwlock_types.h>
#include <vorix/spinlock_types.h>

struct completion;
struct inode_operations;
struct file_operations;
struct dentry_operations;

struct proc_dir_entry {
	/* Callers inside the entry's operations; negative once removal
	 * started. */
	atomic_t in_use;
	refcount_t refcnt;
	struct list_head pde_openers; /* under pde_unload_lock */
	spinlock_t pde_unload_lock;
	struct completion *pde_unload_completion;
	const struct inode_operations *proc_iops;
	union {
		const struct proc_ops *proc_ops;
		const struct file_operations *proc_dir_ops;
	};
	const struct dentry_operations *proc_dops;
	union {
		const struct seq_operations *seq_ops;
		int (*single_show)(struct seq_file *, void *);
	};
	proc_write_t write;
	void *data;
	unsigned int state_size;
	unsigned int low_ino;
	unsigned int nlink; /* under proc_subdir_lock */
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct proc_dir_entry *parent; /* under proc_subdir_lock */
	struct rb_root subdir;         /* under proc_subdir_lock */
	struct rb_node subdir_node;
	char *name;
	umode_t mode;
	u8 flags;
	u8 namelen;
	char inline_name[];
};

/* Entries are 128-byte slab objects; short names live in their tail. */
#define PROC_DIR_ENTRY_SIZE 128
#define SIZEOF_PDE_INLINE_NAME (PROC_DIR_ENTRY_SIZE - sizeof(struct proc_dir_entry))
static_assert(SIZEOF_PDE_INLINE_NAME >= 16);

extern "C" {
extern struct proc_dir_entry proc_root;
extern const struct inode_operations proc_root_inode_operations;
extern rwlock_t proc_subdir_lock;

void proc_init_kmemcache(void);
void pde_put(struct proc_dir_entry *pde);
struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len);
/* Positional walk of a directory's children in listing order; the child at
 * position pos with a reference, or null. */
struct proc_dir_entry *proc_subdir_nth(struct proc_dir_entry *dir, unsigned int pos);
}

static inline bool pde_is_permanent(const struct proc_dir_entry *pde)
{
	return pde->flags & PROC_ENTRY_PERMANENT;
}

static inline struct proc_dir_entry *pde_get(struct proc_dir_entry *pde)
{
	refcount_inc(&pde->refcnt);
	return pde;
}
