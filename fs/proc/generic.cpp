/*
 * The /proc entry tree: creation, registration in name order, inode
 * numbers, lookup of path names and removal of entries and subtrees.
 */
#include <vorix/bug.h>
#include <vorix/fs.h>
#include <vorix/idr.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/rbtree.h>
#include <vorix/refcount.h>
#include <vorix/rwlock.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <uapi/vorix/stat.h>

#include "internal.h"

extern "C" {
/* Guards every subdir tree and every parent and nlink change. */
constinit DEFINE_RWLOCK(proc_subdir_lock);

constinit struct proc_dir_entry proc_root = {
	.in_use = ATOMIC_INIT(0),
	.refcnt = REFCOUNT_INIT(1),
	.pde_openers = LIST_HEAD_INIT(proc_root.pde_openers),
	.pde_unload_lock = __SPIN_LOCK_UNLOCKED(proc_root.pde_unload_lock),
	.proc_iops = &proc_root_inode_operations,
	.low_ino = 1,
	.nlink = 2,
	.parent = &proc_root,
	.subdir = RB_ROOT,
	.name = const_cast<char *>("/proc"),
	.mode = S_IFDIR | 0555,
	.namelen = 5,
};
}

static struct kmem_cache *proc_dir_entry_cache;
static DEFINE_IDA(proc_inum_ida);

#define PROC_DYNAMIC_FIRST 0xF0000000U

void __init proc_init_kmemcache(void)
{
	proc_dir_entry_cache = kmem_cache_create_usercopy(
		"proc_dir_entry", PROC_DIR_ENTRY_SIZE, 0, SLAB_PANIC, offsetof(struct proc_dir_entry, inline_name),
		SIZEOF_PDE_INLINE_NAME, nullptr);
}

/* Shorter names first, then byte order: lookups, insertion and listings
 * all use this order. */
static int proc_match(const char *name, struct proc_dir_entry *de, unsigned int len)
{
	if (len < de->namelen)
		return -1;
	if (len > de->namelen)
		return 1;
	return memcmp(name, de->name, len);
}

static struct proc_dir_entry *pde_subdir_first(struct proc_dir_entry *dir)
{
	struct rb_node *n = rb_first(&dir->subdir);
	return n ? rb_entry(n, struct proc_dir_entry, subdir_node) : nullptr;
}

static struct proc_dir_entry *pde_subdir_next(struct proc_dir_entry *dir)
{
	struct rb_node *n = rb_next(&dir->subdir_node);
	return n ? rb_entry(n, struct proc_dir_entry, subdir_node) : nullptr;
}

extern "C" struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len)
{
	struct rb_node *node = dir->subdir.rb_node;

	while (node) {
		struct proc_dir_entry *de = rb_entry(node, struct proc_dir_entry, subdir_node);
		int result = proc_match(name, de, len);

		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return de;
	}
	return nullptr;
}

static bool pde_subdir_insert(struct proc_dir_entry *dir, struct proc_dir_entry *de)
{
	struct rb_root *root = &dir->subdir;
	struct rb_node **new_ = &root->rb_node;
	struct rb_node *parent = nullptr;

	while (*new_) {
		struct proc_dir_entry *that = rb_entry(*new_, struct proc_dir_entry, subdir_node);
		int result = proc_match(de->name, that, de->namelen);

		parent = *new_;
		if (result < 0)
			new_ = &(*new_)->rb_left;
		else if (result > 0)
			new_ = &(*new_)->rb_right;
		else
			return false;
	}
	rb_link_node(&de->subdir_node, parent, new_);
	rb_insert_color(&de->subdir_node, root);
	return true;
}

extern "C" struct proc_dir_entry *proc_subdir_nth(struct proc_dir_entry *dir, unsigned int pos)
{
	read_lock(&proc_subdir_lock);
	struct proc_dir_entry *de = pde_subdir_first(dir);
	while (de && pos--)
		de = pde_subdir_next(de);
	if (de)
		pde_get(de);
	read_unlock(&proc_subdir_lock);
	return de;
}

/* Walks all but the last component of a path; the directory and the last
 * component, or -ENOENT. Called with proc_subdir_lock held. */
static int __xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	const char *cp = name;
	const char *next;
	struct proc_dir_entry *de = *ret;

	if (!de)
		de = &proc_root;

	while ((next = strchr(cp, '/')) != nullptr) {
		unsigned int len = next - cp;

		de = pde_subdir_find(de, cp, len);
		if (!de) {
			WARN(1, "name '%s'\n", name);
			return -ENOENT;
		}
		cp = next + 1;
	}
	*residual = cp;
	*ret = de;
	return 0;
}

static int xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	read_lock(&proc_subdir_lock);
	int rv = __xlate_proc_name(name, ret, residual);
	read_unlock(&proc_subdir_lock);
	return rv;
}

extern "C" int proc_alloc_inum(unsigned int *inum)
{
	int i = ida_alloc_max(&proc_inum_ida, UINT_MAX - PROC_DYNAMIC_FIRST, GFP_KERNEL);

	if (i < 0)
		return i;
	*inum = PROC_DYNAMIC_FIRST + static_cast<unsigned int>(i);
	return 0;
}

extern "C" void proc_free_inum(unsigned int inum)
{
	ida_free(&proc_inum_ida, inum - PROC_DYNAMIC_FIRST);
}

static void pde_free(struct proc_dir_entry *pde)
{
	if (S_ISLNK(pde->mode))
		kfree(pde->data);
	if (pde->name != pde->inline_name)
		kfree(pde->name);
	kmem_cache_free(proc_dir_entry_cache, pde);
}

extern "C" void pde_put(struct proc_dir_entry *pde)
{
	if (refcount_dec_and_test(&pde->refcnt)) {
		proc_free_inum(pde->low_ino);
		pde_free(pde);
	}
}

static struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	int ret = proc_alloc_inum(&dp->low_ino);

	if (ret) {
		pde_free(dp);
		return nullptr;
	}

	/* Fixed before the entry becomes visible: every open reads them. */
	if (!S_ISDIR(dp->mode) && dp->proc_ops) {
		if (dp->proc_ops->proc_flags & PROC_ENTRY_PERMANENT)
			dp->flags |= PROC_ENTRY_PERMANENT;
		if (dp->proc_ops->proc_read_iter)
			dp->flags |= PROC_ENTRY_proc_read_iter;
		if (dp->proc_ops->proc_lseek)
			dp->flags |= PROC_ENTRY_proc_lseek;
	}

	write_lock(&proc_subdir_lock);
	dp->parent = dir;
	if (!pde_subdir_insert(dir, dp)) {
		write_unlock(&proc_subdir_lock);
		WARN(1, "proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
		proc_free_inum(dp->low_ino);
		pde_free(dp);
		return nullptr;
	}
	if (S_ISDIR(dp->mode))
		dir->nlink++;
	write_unlock(&proc_subdir_lock);
	return dp;
}

extern "C" unsigned int name_to_int(const char *name, unsigned int len)
{
	unsigned int n = 0;

	/* "0" alone is a number; "01" is not. */
	if (len > 1 && *name == '0')
		goto out;
	do {
		unsigned int c = static_cast<unsigned char>(*name++) - '0';
		if (c > 9)
			goto out;
		if (n >= (~0U - 9) / 10)
			goto out;
		n *= 10;
		n += c;
	} while (--len > 0);
	return n;
out:
	return ~0U;
}

static struct proc_dir_entry *__proc_create(struct proc_dir_entry **parent, const char *name, umode_t mode,
					    unsigned int nlink)
{
	struct proc_dir_entry *ent = nullptr;
	const char *fn;
	unsigned int qlen;

	if (xlate_proc_name(name, parent, &fn) != 0)
		goto out;
	qlen = strlen(fn);

	if (WARN(qlen == 0 || qlen > 255, "name len %u\n", qlen))
		goto out;
	if (WARN(!strcmp(fn, ".") || !strcmp(fn, ".."), "name '%s'\n", fn))
		goto out;
	/* Numbers at the top belong to processes. */
	if (*parent == &proc_root && name_to_int(fn, qlen) != ~0U) {
		WARN(1, "create '/proc/%s' by hand\n", fn);
		goto out;
	}
	if (S_ISDIR((*parent)->mode) && !(*parent)->proc_iops) {
		WARN(1, "attempt to add to permanently empty directory");
		goto out;
	}

	ent = static_cast<struct proc_dir_entry *>(kmem_cache_zalloc(proc_dir_entry_cache, GFP_KERNEL));
	if (!ent)
		goto out;

	if (qlen < SIZEOF_PDE_INLINE_NAME) {
		ent->name = ent->inline_name;
	} else {
		ent->name = static_cast<char *>(kmalloc(qlen + 1, GFP_KERNEL));
		if (!ent->name) {
			pde_free(ent);
			return nullptr;
		}
	}

	memcpy(ent->name, fn, qlen + 1);
	ent->namelen = qlen;
	ent->mode = mode;
	ent->nlink = nlink;
	ent->subdir = RB_ROOT;
	refcount_set(&ent->refcnt, 1);
	spin_lock_init(&ent->pde_unload_lock);
	INIT_LIST_HEAD(&ent->pde_openers);
	ent->uid = (*parent)->uid;
	ent->gid = (*parent)->gid;
	/* CALL SITE: proc_dops = proc_misc_dentry_ops, or the parent's
	 * proc_net_dentry_ops, once /proc has dentries. */
	ent->proc_dops = (*parent)->proc_dops;
out:
	return ent;
}

extern "C" struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest)
{
	struct proc_dir_entry *ent = __proc_create(&parent, name, S_IFLNK | 0777, 1);

	if (ent) {
		ent->size = strlen(dest);
		ent->data = kmemdup(dest, ent->size + 1, GFP_KERNEL);
		if (ent->data) {
			/* CALL SITE: proc_iops = proc_link_inode_operations once
			 * /proc has inodes. */
			ent = proc_register(parent, ent);
		} else {
			pde_free(ent);
			ent = nullptr;
		}
	}
	return ent;
}

/* A directory's inode operations; a directory without any is permanently
 * empty. CALL SITE: its lookup (proc_lookup), getattr (proc_getattr) and
 * setattr (proc_notify_change) once /proc has inodes. */
static const struct inode_operations proc_dir_inode_operations = {};

extern "C" struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      void *data, bool force_lookup)
{
	struct proc_dir_entry *ent;

	if (mode == 0)
		mode = 0555;

	ent = __proc_create(&parent, name, S_IFDIR | mode, 2);
	if (ent) {
		ent->data = data;
		/* CALL SITE: proc_dir_ops = proc_dir_operations and the
		 * forced-lookup dentry operations once /proc has dentries. */
		ent->proc_iops = &proc_dir_inode_operations;
		(void)force_lookup;
		ent = proc_register(parent, ent);
	}
	return ent;
}

extern "C" struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
						  void *data)
{
	return _proc_mkdir(name, mode, parent, data, false);
}

extern "C" struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, mode, parent, nullptr);
}

extern "C" struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, 0, parent, nullptr);
}

extern "C" struct proc_dir_entry *proc_create_mount_point(const char *name)
{
	umode_t mode = S_IFDIR | 0555;
	struct proc_dir_entry *ent;
	struct proc_dir_entry *parent = nullptr;

	ent = __proc_create(&parent, name, mode, 2);
	if (ent) {
		ent->data = nullptr;
		ent->proc_dir_ops = nullptr;
		ent->proc_iops = nullptr;
		ent = proc_register(parent, ent);
	}
	return ent;
}

static struct proc_dir_entry *proc_create_reg(const char *name, umode_t mode, struct proc_dir_entry **parent,
					      void *data)
{
	struct proc_dir_entry *p;

	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if ((mode & 07777) == 0)
		mode |= 0444;
	if (WARN_ON_ONCE(!S_ISREG(mode)))
		return nullptr;

	p = __proc_create(parent, name, mode, 1);
	if (p) {
		/* CALL SITE: proc_iops = proc_file_inode_operations once /proc
		 * has inodes. */
		p->data = data;
	}
	return p;
}

extern "C" struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
						   const struct proc_ops *proc_ops, void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);

	if (!p)
		return nullptr;
	p->proc_ops = proc_ops;
	return proc_register(parent, p);
}

extern "C" struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      const struct proc_ops *proc_ops)
{
	return proc_create_data(name, mode, parent, proc_ops, nullptr);
}

extern "C" struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode,
							  struct proc_dir_entry *parent,
							  const struct seq_operations *ops, unsigned int state_size,
							  void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);

	if (!p)
		return nullptr;
	/* CALL SITE: proc_ops = &proc_seq_ops (proc_seq_open, seq_read_iter,
	 * seq_lseek, proc_seq_release) once sequence files exist. */
	p->seq_ops = ops;
	p->state_size = state_size;
	return proc_register(parent, p);
}

extern "C" struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode,
							  struct proc_dir_entry *parent,
							  int (*show)(struct seq_file *, void *), void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);

	if (!p)
		return nullptr;
	/* CALL SITE: proc_ops = &proc_single_ops (proc_single_open,
	 * seq_read_iter, seq_lseek, single_release) once sequence files exist. */
	p->single_show = show;
	return proc_register(parent, p);
}

extern "C" void proc_set_size(struct proc_dir_entry *de, loff_t size)
{
	de->size = size;
}

extern "C" void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid)
{
	de->uid = uid;
	de->gid = gid;
}

static void proc_entry_rundown(struct proc_dir_entry *de)
{
	/* Operations still inside the entry finish first. CALL SITE: the
	 * wait on pde_unload_completion and the closing of every opener
	 * (close_pdeo) once /proc files can be opened; nothing can be inside
	 * an entry before. */
	atomic_add(static_cast<int>(0x80000000u), &de->in_use);
}

extern "C" void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *de = nullptr;
	const char *fn = name;
	unsigned int len;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return;
	}
	len = strlen(fn);

	de = pde_subdir_find(parent, fn, len);
	if (de) {
		if (unlikely(pde_is_permanent(de))) {
			WARN(1, "removing permanent /proc entry '%s'", de->name);
			de = nullptr;
		} else {
			rb_erase(&de->subdir_node, &parent->subdir);
			if (S_ISDIR(de->mode))
				parent->nlink--;
		}
	}
	write_unlock(&proc_subdir_lock);
	if (!de) {
		WARN(1, "name '%s'\n", name);
		return;
	}

	proc_entry_rundown(de);

	WARN(pde_subdir_first(de), "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", __func__,
	     de->parent->name, de->name, pde_subdir_first(de)->name);
	pde_put(de);
}

extern "C" int remove_proc_subtree(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *root = nullptr;
	struct proc_dir_entry *de;
	struct proc_dir_entry *next;
	const char *fn = name;
	unsigned int len;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	len = strlen(fn);

	root = pde_subdir_find(parent, fn, len);
	if (!root) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	if (unlikely(pde_is_permanent(root))) {
		write_unlock(&proc_subdir_lock);
		WARN(1, "removing permanent /proc entry '%s/%s'", root->parent->name, root->name);
		return -EINVAL;
	}
	rb_erase(&root->subdir_node, &parent->subdir);
	if (S_ISDIR(root->mode))
		parent->nlink--;

	de = root;
	while (true) {
		next = pde_subdir_first(de);
		if (next) {
			if (unlikely(pde_is_permanent(next))) {
				write_unlock(&proc_subdir_lock);
				WARN(1, "removing permanent /proc entry '%s/%s'", next->parent->name, next->name);
				return -EINVAL;
			}
			rb_erase(&next->subdir_node, &de->subdir);
			if (S_ISDIR(next->mode))
				de->nlink--;
			de = next;
			continue;
		}
		next = de->parent;
		write_unlock(&proc_subdir_lock);
		proc_entry_rundown(de);
		if (de == root)
			break;
		pde_put(de);

		write_lock(&proc_subdir_lock);
		de = next;
	}
	pde_put(root);
	return 0;
}

extern "C" void proc_remove(struct proc_dir_entry *de)
{
	if (de)
		(void)remove_proc_subtree(de->name, de->parent);
}
