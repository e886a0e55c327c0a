/*
 * kernfs nodes and their hierarchy: sibling order by (hash, tag, name),
 * node ids, active references with draining, removal (also from inside a
 * node's own callback), renaming and path building.
 */
#define pr_fmt(fmt) fmt

#include <vorix/bug.h>
#include <vorix/fs_types.h>
#include <vorix/idr.h>
#include <vorix/kernel.h>
#include <vorix/namei.h>
#include <vorix/printk.h>
#include <vorix/rbtree.h>
#include <vorix/rcupdate.h>
#include <vorix/rwlock.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>
#include <vorix/wait.h>

#include <vorix/security.h>

#include "kernfs-internal.h"

static DEFINE_RWLOCK(kernfs_rename_lock);  /* kn->parent and kn->name */
static DEFINE_SPINLOCK(kernfs_pr_cont_lock); /* kernfs_pr_cont_buf */
static char kernfs_pr_cont_buf[4096];       /* under kernfs_pr_cont_lock */
static DEFINE_SPINLOCK(kernfs_idr_lock);    /* every root's ino_idr and id counters */

#define rb_to_kn(X) rb_entry((X), struct kernfs_node, rb)

static bool __kernfs_active(const struct kernfs_node *kn) { return atomic_read(&kn->active) >= 0; }

static int kernfs_name_locked(struct kernfs_node *kn, char *buf, size_t buflen)
{
	if (!kn)
		return strlcpy(buf, "(null)", buflen);
	return strlcpy(buf, kn->parent ? kn->name : "/", buflen);
}

static size_t kernfs_depth(struct kernfs_node *from, struct kernfs_node *to)
{
	size_t depth = 0;

	while (to->parent && to != from) {
		depth++;
		to = to->parent;
	}
	return depth;
}

static struct kernfs_node *kernfs_common_ancestor(struct kernfs_node *a, struct kernfs_node *b)
{
	size_t da, db;
	struct kernfs_root *ra = kernfs_root_of(a), *rb = kernfs_root_of(b);

	if (ra != rb)
		return nullptr;

	da = kernfs_depth(ra->kn, a);
	db = kernfs_depth(rb->kn, b);

	while (da > db) {
		a = a->parent;
		da--;
	}
	while (db > da) {
		b = b->parent;
		db--;
	}

	/* Worst case b and a stop at the root. */
	while (b != a) {
		b = b->parent;
		a = a->parent;
	}
	return a;
}

static int kernfs_path_from_node_locked(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf,
					size_t buflen)
{
	struct kernfs_node *kn, *common;
	const char parent_str[] = "/..";
	size_t depth_from, depth_to, len = 0;
	ssize_t copied;
	int i, j;

	if (!kn_to)
		return strlcpy(buf, "(null)", buflen);

	if (!kn_from)
		kn_from = kernfs_root_of(kn_to)->kn;

	if (kn_from == kn_to)
		return strlcpy(buf, "/", buflen);

	common = kernfs_common_ancestor(kn_from, kn_to);
	if (WARN_ON(!common))
		return -EINVAL;

	depth_to = kernfs_depth(common, kn_to);
	depth_from = kernfs_depth(common, kn_from);

	buf[0] = '\0';

	for (i = 0; i < static_cast<int>(depth_from); i++) {
		copied = strscpy(buf + len, parent_str, buflen - len);
		if (copied < 0)
			return -E2BIG;
		len += copied;
	}

	/* Calculate how many bytes we need for the rest. */
	for (i = depth_to - 1; i >= 0; i--) {
		for (kn = kn_to, j = 0; j < i; j++)
			kn = kn->parent;

		if (len < buflen)
			len += strlcpy(buf + len, "/", buflen - len);
		else
			len += 1;
		if (len < buflen)
			len += strlcpy(buf + len, kn->name, buflen - len);
		else
			len += strlen(kn->name);
	}
	return len;
}

int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen)
{
	unsigned long flags;
	int ret;

	read_lock_irqsave(&kernfs_rename_lock, flags);
	ret = kernfs_name_locked(kn, buf, buflen);
	read_unlock_irqrestore(&kernfs_rename_lock, flags);
	return ret;
}

int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen)
{
	unsigned long flags;
	int ret;

	read_lock_irqsave(&kernfs_rename_lock, flags);
	ret = kernfs_path_from_node_locked(to, from, buf, buflen);
	read_unlock_irqrestore(&kernfs_rename_lock, flags);
	return ret;
}

void pr_cont_kernfs_name(struct kernfs_node *kn)
{
	unsigned long flags;

	spin_lock_irqsave(&kernfs_pr_cont_lock, flags);
	kernfs_name(kn, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	pr_cont("%s", kernfs_pr_cont_buf);
	spin_unlock_irqrestore(&kernfs_pr_cont_lock, flags);
}

void pr_cont_kernfs_path(struct kernfs_node *kn)
{
	unsigned long flags;
	int sz;

	spin_lock_irqsave(&kernfs_pr_cont_lock, flags);
	sz = kernfs_path_from_node(kn, nullptr, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	if (sz < 0) {
		if (sz == -E2BIG)
			pr_cont("(name too long)");
		else
			pr_cont("(error)");
	} else {
		pr_cont("%s", kernfs_pr_cont_buf);
	}
	spin_unlock_irqrestore(&kernfs_pr_cont_lock, flags);
}

struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn)
{
	struct kernfs_node *parent;
	unsigned long flags;

	read_lock_irqsave(&kernfs_rename_lock, flags);
	parent = kn->parent;
	kernfs_get(parent);
	read_unlock_irqrestore(&kernfs_rename_lock, flags);
	return parent;
}

unsigned int kernfs_name_hash(const char *name, const void *ns)
{
	u32 hash = static_cast<u32>(reinterpret_cast<uintptr_t>(ns));

	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
		hash = (hash + (static_cast<u32>(*c) << 4) + (*c >> 4)) * 11;
	hash *= 0x61C88647u;
	hash &= 0x7fffffffu;
	/* Positions 0 and 1 are "." and "..", INT_MAX is the end of a read. */
	if (hash < 2)
		hash += 2;
	if (hash >= 0x7fffffffu)
		hash = 0x7ffffffeu;
	return hash;
}

static int kernfs_name_compare(unsigned int hash, const char *name, const void *ns,
			       const struct kernfs_node *kn)
{
	if (hash < kn->hash)
		return -1;
	if (hash > kn->hash)
		return 1;
	if (reinterpret_cast<uintptr_t>(ns) < reinterpret_cast<uintptr_t>(kn->ns))
		return -1;
	if (reinterpret_cast<uintptr_t>(ns) > reinterpret_cast<uintptr_t>(kn->ns))
		return 1;
	return strcmp(name, kn->name);
}

static int kernfs_sd_compare(const struct kernfs_node *left, const struct kernfs_node *right)
{
	return kernfs_name_compare(left->hash, left->name, left->ns, right);
}

/* Links kn into its parent's children; under kernfs_rwsem for writing. */
static int kernfs_link_sibling(struct kernfs_node *kn)
{
	struct rb_node **node = &kn->parent->dir.children.rb_node;
	struct rb_node *parent = nullptr;
	struct kernfs_root *root = kernfs_root_of(kn);

	while (*node) {
		struct kernfs_node *pos = rb_to_kn(*node);
		int result;

		parent = *node;
		result = kernfs_sd_compare(kn, pos);
		if (result < 0)
			node = &pos->rb.rb_left;
		else if (result > 0)
			node = &pos->rb.rb_right;
		else
			return -EEXIST;
	}

	rb_link_node(&kn->rb, parent, node);
	rb_insert_color(&kn->rb, &kn->parent->dir.children);

	down_write(&root->kernfs_iattr_rwsem);
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs++;
	kn->parent->dir.rev++;
	up_write(&root->kernfs_iattr_rwsem);
	return 0;
}

/* False when kn was already unlinked, so exactly one caller cleans up. */
static bool kernfs_unlink_sibling(struct kernfs_node *kn)
{
	struct kernfs_root *root = kernfs_root_of(kn);

	if (RB_EMPTY_NODE(&kn->rb))
		return false;

	down_write(&root->kernfs_iattr_rwsem);
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs--;
	kn->parent->dir.rev++;
	up_write(&root->kernfs_iattr_rwsem);

	rb_erase(&kn->rb, &kn->parent->dir.children);
	RB_CLEAR_NODE(&kn->rb);
	return true;
}

struct kernfs_node *kernfs_get_active(struct kernfs_node *kn)
{
	if (unlikely(!kn))
		return nullptr;

	int old = atomic_read(&kn->active);
	do {
		if (old < 0)
			return nullptr;
	} while (!atomic_try_cmpxchg(&kn->active, &old, old + 1));
	return kn;
}

void kernfs_put_active(struct kernfs_node *kn)
{
	if (unlikely(!kn))
		return;
	int v = atomic_dec_return(&kn->active);
	if (likely(v != KN_DEACTIVATED_BIAS))
		return;
	wake_up_all(&kernfs_root_of(kn)->deactivate_waitq);
}

static void kernfs_drain_unlocked(struct kernfs_root *root, struct kernfs_node *kn) REQUIRES(&root->kernfs_rwsem)
{
	up_write(&root->kernfs_rwsem);

	wait_event(root->deactivate_waitq, atomic_read(&kn->active) == KN_DEACTIVATED_BIAS);

	if (kernfs_should_drain_open_files(kn))
		kernfs_drain_open_files(kn);

	down_write(&root->kernfs_rwsem);
}

/* Waits until every active reference of a deactivated node is gone;
 * entered and left with kernfs_rwsem held for writing, dropped meanwhile. */
static void kernfs_drain(struct kernfs_node *kn)
{
	struct kernfs_root *root = kernfs_root_of(kn);

	lockdep_assert_held_write(&root->kernfs_rwsem);
	WARN_ON_ONCE(kernfs_active(kn));

	if (atomic_read(&kn->active) == KN_DEACTIVATED_BIAS && !kernfs_should_drain_open_files(kn))
		return;
	kernfs_drain_unlocked(root, kn);
}

void kernfs_get(struct kernfs_node *kn)
{
	if (kn) {
		WARN_ON(!atomic_read(&kn->count));
		atomic_inc(&kn->count);
	}
}

static void kernfs_free_rcu(struct rcu_head *rcu)
{
	struct kernfs_node *kn = container_of(rcu, struct kernfs_node, rcu);

	kfree_const(kn->name);
	if (kn->iattr)
		kmem_cache_free(kernfs_iattrs_cache, kn->iattr);
	kmem_cache_free(kernfs_node_cache, kn);
}

static void kernfs_root_free_rcu(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct kernfs_root, rcu));
}

void kernfs_put(struct kernfs_node *kn)
{
	struct kernfs_node *parent;
	struct kernfs_root *root;

	if (!kn || !atomic_dec_and_test(&kn->count))
		return;
	root = kernfs_root_of(kn);
repeat:
	/* Moving or renaming is always done while holding a reference, so
	 * the parent cannot change under us here. */
	parent = kn->parent;

	WARN_ONCE(atomic_read(&kn->active) != KN_DEACTIVATED_BIAS,
		  "kernfs_put: %s/%s: released with incorrect active_ref %d\n", parent ? parent->name : "",
		  kn->name, atomic_read(&kn->active));

	if (kernfs_type(kn) == KERNFS_LINK)
		kernfs_put(kn->symlink.target_kn);

	spin_lock(&kernfs_idr_lock);
	idr_remove(&root->ino_idr, static_cast<u32>(kernfs_ino(kn)));
	spin_unlock(&kernfs_idr_lock);

	call_rcu(&kn->rcu, kernfs_free_rcu);

	kn = parent;
	if (kn) {
		if (atomic_dec_and_test(&kn->count))
			goto repeat;
	} else {
		/* The root node went: the root record follows. */
		idr_destroy(&root->ino_idr);
		call_rcu(&root->rcu, kernfs_root_free_rcu);
	}
}

struct kernfs_node *kernfs_new_node_root(struct kernfs_root *root, struct kernfs_node *parent, const char *name,
					 umode_t mode, kuid_t uid, kgid_t gid, unsigned int flags)
{
	struct kernfs_node *kn;
	u32 id_highbits;
	int ret;

	name = kstrdup_const(name, GFP_KERNEL);
	if (!name)
		return nullptr;

	kn = static_cast<struct kernfs_node *>(kmem_cache_zalloc(kernfs_node_cache, GFP_KERNEL));
	if (!kn)
		goto err_out1;

	idr_preload(GFP_KERNEL);
	spin_lock(&kernfs_idr_lock);
	ret = idr_alloc_cyclic(&root->ino_idr, kn, 1, 0, GFP_ATOMIC);
	if (ret >= 0 && static_cast<u32>(ret) < root->last_id_lowbits)
		root->id_highbits++;
	id_highbits = root->id_highbits;
	if (ret >= 0)
		root->last_id_lowbits = ret;
	spin_unlock(&kernfs_idr_lock);
	idr_preload_end();
	if (ret < 0)
		goto err_out2;

	kn->id = (static_cast<u64>(id_highbits) << 32) | static_cast<u32>(ret);

	atomic_set(&kn->count, 1);
	atomic_set(&kn->active, KN_DEACTIVATED_BIAS);
	RB_CLEAR_NODE(&kn->rb);

	kn->name = name;
	kn->mode = mode;
	kn->flags = flags;

	if (!uid_eq(uid, GLOBAL_ROOT_UID) || !gid_eq(gid, GLOBAL_ROOT_GID)) {
		struct iattr iattr = {};

		iattr.ia_valid = IA_UID | IA_GID;
		iattr.ia_uid = uid;
		iattr.ia_gid = gid;
		ret = __kernfs_setattr(kn, &iattr);
		if (ret)
			goto err_out3;
	}
	ret = security_kernfs_init_security(parent, kn);
	if (ret)
		goto err_out4;
	return kn;

err_out4:
	if (kn->iattr)
		kmem_cache_free(kernfs_iattrs_cache, kn->iattr);
err_out3:
	spin_lock(&kernfs_idr_lock);
	idr_remove(&root->ino_idr, static_cast<u32>(kernfs_ino(kn)));
	spin_unlock(&kernfs_idr_lock);
err_out2:
	kmem_cache_free(kernfs_node_cache, kn);
err_out1:
	kfree_const(name);
	return nullptr;
}

struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
				    kgid_t gid, unsigned int flags)
{
	struct kernfs_node *kn;

	if (parent->mode & 02000) {
		/* A set-group-id directory hands its group down; the group is
		 * recorded only when the directory's attributes were changed. */
		struct kernfs_iattrs *attrs = parent->iattr;
		if (attrs)
			gid = attrs->ia_gid;
		if (flags & KERNFS_DIR)
			mode |= 02000;
	}

	kn = kernfs_new_node_root(kernfs_root_of(parent), parent, name, mode, uid, gid, flags);
	if (kn) {
		kernfs_get(parent);
		kn->parent = parent;
	}
	return kn;
}

struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id)
{
	struct kernfs_node *kn;
	unsigned long ino = kernfs_id_ino(id);
	u32 gen = kernfs_id_gen(id);

	rcu_read_lock();

	kn = static_cast<struct kernfs_node *>(idr_find(&root->ino_idr, static_cast<u32>(ino)));
	if (!kn)
		goto err_unlock;

	/* Generation 0 matches any generation. */
	if (unlikely(gen && kernfs_gen(kn) != gen))
		goto err_unlock;

	if (unlikely(!__kernfs_active(kn) || !atomic_inc_not_zero(&kn->count)))
		goto err_unlock;

	rcu_read_unlock();
	return kn;
err_unlock:
	rcu_read_unlock();
	return nullptr;
}

static void kernfs_activate_one(struct kernfs_node *kn);

int kernfs_add_one(struct kernfs_node *kn)
{
	struct kernfs_node *parent = kn->parent;
	struct kernfs_root *root = kernfs_root_of(parent);
	struct kernfs_iattrs *ps_iattr;
	bool has_ns;
	int ret;

	down_write(&root->kernfs_rwsem);

	ret = -EINVAL;
	has_ns = kernfs_ns_enabled(parent);
	if (WARN(has_ns != static_cast<bool>(kn->ns), KERN_WARNING "kernfs: ns %s in '%s' for '%s'\n",
		 has_ns ? "required" : "invalid", parent->name, kn->name))
		goto out_unlock;

	if (kernfs_type(parent) != KERNFS_DIR)
		goto out_unlock;

	ret = -ENOENT;
	if (parent->flags & (KERNFS_REMOVING | KERNFS_EMPTY_DIR))
		goto out_unlock;

	kn->hash = kernfs_name_hash(kn->name, kn->ns);

	ret = kernfs_link_sibling(kn);
	if (ret)
		goto out_unlock;

	/* Update the parent's times. */
	down_write(&root->kernfs_iattr_rwsem);
	ps_iattr = parent->iattr;
	if (ps_iattr) {
		ktime_get_real_ts64(&ps_iattr->ia_ctime);
		ps_iattr->ia_mtime = ps_iattr->ia_ctime;
	}
	up_write(&root->kernfs_iattr_rwsem);
	up_write(&root->kernfs_rwsem);

	/* Under a root that creates deactivated nodes, the owner activates
	 * them later, all at once. */
	if (!(root->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return 0;

out_unlock:
	up_write(&root->kernfs_rwsem);
	return ret;
}

/* Under kernfs_rwsem. */
struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct rb_node *node = parent->dir.children.rb_node;
	bool has_ns = kernfs_ns_enabled(parent);
	unsigned int hash;

	if (has_ns != static_cast<bool>(ns)) {
		WARN(1, KERN_WARNING "kernfs: ns %s in '%s' for '%s'\n", has_ns ? "required" : "invalid",
		     parent->name, name);
		return nullptr;
	}

	hash = kernfs_name_hash(name, ns);
	while (node) {
		struct kernfs_node *kn = rb_to_kn(node);
		int result = kernfs_name_compare(hash, name, ns, kn);

		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return kn;
	}
	return nullptr;
}

/* Under kernfs_rwsem and kernfs_pr_cont_lock (the shared buffer). */
static struct kernfs_node *kernfs_walk_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	size_t len;
	char *p, *name;

	len = strlcpy(kernfs_pr_cont_buf, path, sizeof(kernfs_pr_cont_buf));
	if (len >= sizeof(kernfs_pr_cont_buf))
		return nullptr;

	p = kernfs_pr_cont_buf;
	while ((name = strsep(&p, "/")) && parent) {
		if (*name == '\0')
			continue;
		parent = kernfs_find_ns(parent, name, ns);
	}
	return parent;
}

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;
	struct kernfs_root *root = kernfs_root_of(parent);

	down_read(&root->kernfs_rwsem);
	kn = kernfs_find_ns(parent, name, ns);
	kernfs_get(kn);
	up_read(&root->kernfs_rwsem);
	return kn;
}

struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	struct kernfs_node *kn;
	struct kernfs_root *root = kernfs_root_of(parent);
	unsigned long flags;

	down_read(&root->kernfs_rwsem);
	spin_lock_irqsave(&kernfs_pr_cont_lock, flags);
	kn = kernfs_walk_ns(parent, path, ns);
	kernfs_get(kn);
	spin_unlock_irqrestore(&kernfs_pr_cont_lock, flags);
	up_read(&root->kernfs_rwsem);
	return kn;
}

struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags, void *priv)
{
	struct kernfs_root *root;
	struct kernfs_node *kn;

	root = static_cast<struct kernfs_root *>(kzalloc(sizeof(*root), GFP_KERNEL));
	if (!root)
		return static_cast<struct kernfs_root *>(ERR_PTR(-ENOMEM));

	idr_init(&root->ino_idr);
	init_rwsem(&root->kernfs_rwsem);
	init_rwsem(&root->kernfs_iattr_rwsem);
	init_rwsem(&root->kernfs_supers_rwsem);
	INIT_LIST_HEAD(&root->supers);

	/* Ids start at generation 1, so a handle with generation 0 is never
	 * mistaken for a stale one. */
	root->id_highbits = 1;

	kn = kernfs_new_node_root(root, nullptr, "", S_IFDIR | 0555, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, KERNFS_DIR);
	if (!kn) {
		idr_destroy(&root->ino_idr);
		kfree(root);
		return static_cast<struct kernfs_root *>(ERR_PTR(-ENOMEM));
	}

	kn->priv = priv;
	kn->dir.root = root;

	root->syscall_ops = scops;
	root->flags = flags;
	root->kn = kn;
	init_waitqueue_head(&root->deactivate_waitq);

	if (!(root->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return root;
}

void kernfs_destroy_root(struct kernfs_root *root)
{
	/* Keep the root node until the removal below is done with it. */
	struct kernfs_node *kn = root->kn;

	kernfs_get(kn);
	kernfs_remove(kn);
	kernfs_put(kn);
}

struct kernfs_node *kernfs_root_to_node(struct kernfs_root *root) { return root->kn; }

struct kernfs_root *kernfs_root(struct kernfs_node *kn) { return kernfs_root_of(kn); }

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, void *priv, const void *ns)
{
	struct kernfs_node *kn;
	int rc;

	kn = kernfs_new_node(parent, name, mode | S_IFDIR, uid, gid, KERNFS_DIR);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	kn->dir.root = parent->dir.root;
	kn->ns = ns;
	kn->priv = priv;

	rc = kernfs_add_one(kn);
	if (!rc)
		return kn;

	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(rc));
}

struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name)
{
	struct kernfs_node *kn;
	int rc;

	kn = kernfs_new_node(parent, name, 0555 | S_IFDIR, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID,
			     KERNFS_DIR);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	kn->flags |= KERNFS_EMPTY_DIR;
	kn->dir.root = parent->dir.root;
	kn->ns = nullptr;
	kn->priv = nullptr;

	rc = kernfs_add_one(kn);
	if (!rc)
		return kn;

	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(rc));
}

static struct kernfs_node *kernfs_leftmost_descendant(struct kernfs_node *pos)
{
	struct kernfs_node *last;

	while (true) {
		struct rb_node *rbn;

		last = pos;
		if (kernfs_type(pos) != KERNFS_DIR)
			break;
		rbn = rb_first(&pos->dir.children);
		if (!rbn)
			break;
		pos = rb_to_kn(rbn);
	}
	return last;
}

/* Post-order walk of the subtree at root; under kernfs_rwsem. */
static struct kernfs_node *kernfs_next_descendant_post(struct kernfs_node *pos, struct kernfs_node *root)
{
	struct rb_node *rbn;

	if (!pos)
		return kernfs_leftmost_descendant(root);
	if (pos == root)
		return nullptr;

	rbn = rb_next(&pos->rb);
	if (rbn)
		return kernfs_leftmost_descendant(rb_to_kn(rbn));
	return pos->parent;
}

static void kernfs_activate_one(struct kernfs_node *kn)
{
	kn->flags |= KERNFS_ACTIVATED;

	if (kernfs_active(kn) || (kn->flags & (KERNFS_HIDDEN | KERNFS_REMOVING)))
		return;

	WARN_ON_ONCE(kn->parent && RB_EMPTY_NODE(&kn->rb));
	WARN_ON_ONCE(atomic_read(&kn->active) != KN_DEACTIVATED_BIAS);

	atomic_sub(KN_DEACTIVATED_BIAS, &kn->active);
}

void kernfs_activate(struct kernfs_node *kn)
{
	struct kernfs_node *pos;
	struct kernfs_root *root = kernfs_root_of(kn);

	down_write(&root->kernfs_rwsem);
	pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn)))
		kernfs_activate_one(pos);
	up_write(&root->kernfs_rwsem);
}

void kernfs_show(struct kernfs_node *kn, bool show)
{
	struct kernfs_root *root = kernfs_root_of(kn);

	if (WARN_ON_ONCE(kernfs_type(kn) == KERNFS_DIR))
		return;

	down_write(&root->kernfs_rwsem);
	if (show) {
		kn->flags &= ~KERNFS_HIDDEN;
		if (kn->flags & KERNFS_ACTIVATED)
			kernfs_activate_one(kn);
	} else {
		kn->flags |= KERNFS_HIDDEN;
		if (kernfs_active(kn))
			atomic_add(KN_DEACTIVATED_BIAS, &kn->active);
		kernfs_drain(kn);
	}
	up_write(&root->kernfs_rwsem);
}

void kernfs_update_parent_times(struct kernfs_node *parent)
{
	struct kernfs_iattrs *ps_iattr = parent ? parent->iattr : nullptr;

	if (ps_iattr) {
		ktime_get_real_ts64(&ps_iattr->ia_ctime);
		ps_iattr->ia_mtime = ps_iattr->ia_ctime;
	}
}

/* Under kernfs_rwsem for writing (dropped while draining). */
static void __kernfs_remove(struct kernfs_node *kn)
{
	struct kernfs_node *pos;

	/* A node whose parent already let it go is finished. */
	if (!kn || (kn->parent && RB_EMPTY_NODE(&kn->rb)))
		return;

	/* Prevent new usage by marking all nodes removing and deactivating
	 * those that are active. */
	pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn))) {
		pos->flags |= KERNFS_REMOVING;
		if (kernfs_active(pos))
			atomic_add(KN_DEACTIVATED_BIAS, &pos->active);
	}

	/* Deactivate and unlink the subtree node-by-node. */
	do {
		pos = kernfs_leftmost_descendant(kn);

		/* kernfs_drain drops kernfs_rwsem: keep pos while it does. */
		kernfs_get(pos);

		kernfs_drain(pos);

		/* The unlinker (or the root node, which has no parent) puts
		 * the initial reference. */
		if (!pos->parent || kernfs_unlink_sibling(pos)) {
			struct kernfs_root *root = kernfs_root_of(pos);
			down_write(&root->kernfs_iattr_rwsem);
			kernfs_update_parent_times(pos->parent);
			up_write(&root->kernfs_iattr_rwsem);
			kernfs_put(pos);
		}

		kernfs_put(pos);
	} while (pos != kn);
}

void kernfs_remove(struct kernfs_node *kn)
{
	if (!kn)
		return;
	struct kernfs_root *root = kernfs_root_of(kn);

	down_write(&root->kernfs_rwsem);
	__kernfs_remove(kn);
	up_write(&root->kernfs_rwsem);
}

void kernfs_break_active_protection(struct kernfs_node *kn)
{
	/* Drops the caller's active reference; a removal may proceed. */
	kernfs_put_active(kn);
}

void kernfs_unbreak_active_protection(struct kernfs_node *kn)
{
	/* No check: the caller keeps the node by a base reference, and the
	 * count is balanced again by the caller's own put. */
	atomic_inc(&kn->active);
}

bool kernfs_remove_self(struct kernfs_node *kn)
{
	bool ret;
	struct kernfs_root *root = kernfs_root_of(kn);

	down_write(&root->kernfs_rwsem);
	kernfs_break_active_protection(kn);

	/* The first caller removes; the others wait until that is done. */
	if (!(kn->flags & KERNFS_SUICIDAL)) {
		kn->flags |= KERNFS_SUICIDAL;
		__kernfs_remove(kn);
		kn->flags |= KERNFS_SUICIDED;
		ret = true;
	} else {
		wait_queue_head_t *waitq = &root->deactivate_waitq;
		DEFINE_WAIT(wait);

		while (true) {
			prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);

			if ((kn->flags & KERNFS_SUICIDED) && atomic_read(&kn->active) == KN_DEACTIVATED_BIAS)
				break;

			up_write(&root->kernfs_rwsem);
			schedule();
			down_write(&root->kernfs_rwsem);
		}
		finish_wait(waitq, &wait);
		WARN_ON_ONCE(!RB_EMPTY_NODE(&kn->rb));
		ret = false;
	}

	/* Balance the caller's own put of its active reference. */
	kernfs_unbreak_active_protection(kn);

	up_write(&root->kernfs_rwsem);
	return ret;
}

int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;
	struct kernfs_root *root;

	if (!parent) {
		WARN(1, KERN_WARNING "kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}

	root = kernfs_root_of(parent);
	down_write(&root->kernfs_rwsem);

	kn = kernfs_find_ns(parent, name, ns);
	if (kn) {
		kernfs_get(kn);
		__kernfs_remove(kn);
		kernfs_put(kn);
	}

	up_write(&root->kernfs_rwsem);

	return kn ? 0 : -ENOENT;
}

int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
		     const void *new_ns)
{
	struct kernfs_node *old_parent;
	struct kernfs_root *root;
	const char *old_name = nullptr;
	int error;

	/* A root node cannot move. */
	if (!kn->parent)
		return -EINVAL;

	root = kernfs_root_of(kn);
	down_write(&root->kernfs_rwsem);

	error = -ENOENT;
	if (!kernfs_active(kn) || !kernfs_active(new_parent) || (new_parent->flags & KERNFS_EMPTY_DIR))
		goto out;

	error = 0;
	if (kn->parent == new_parent && kn->ns == new_ns && strcmp(kn->name, new_name) == 0)
		goto out; /* nothing to rename */

	error = -EEXIST;
	if (kernfs_find_ns(new_parent, new_name, new_ns))
		goto out;

	/* Rename kernfs_node. */
	if (strcmp(kn->name, new_name) != 0) {
		error = -ENOMEM;
		new_name = kstrdup_const(new_name, GFP_KERNEL);
		if (!new_name)
			goto out;
	} else {
		new_name = nullptr;
	}

	/* Move to the appropriate place in the appropriate directory's tree. */
	kernfs_unlink_sibling(kn);
	kernfs_get(new_parent);

	/* The rename lock keeps lock-free readers of parent and name right. */
	write_lock_irq(&kernfs_rename_lock);

	old_parent = kn->parent;
	kn->parent = new_parent;

	kn->ns = new_ns;
	if (new_name) {
		old_name = kn->name;
		kn->name = new_name;
	}

	write_unlock_irq(&kernfs_rename_lock);

	kn->hash = kernfs_name_hash(kn->name, kn->ns);
	kernfs_link_sibling(kn);

	kernfs_put(old_parent);
	kfree_const(old_name);

	error = 0;
out:
	up_write(&root->kernfs_rwsem);
	return error;
}

/* ---- the directory side of the VFS ---- */

struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry)
{
	if (dentry->d_sb->s_op == &kernfs_sops)
		return kernfs_dentry_node(dentry);
	return nullptr;
}

static int kernfs_dop_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct kernfs_node *kn, *parent;
	struct kernfs_root *root;

	if (flags & LOOKUP_RCU)
		return -ECHILD;

	/* A negative entry holds until its directory changes. */
	if (d_really_is_negative(dentry)) {
		parent = kernfs_dentry_node(dentry->d_parent);
		if (parent) {
			root = kernfs_root_of(parent);
			down_read(&root->kernfs_rwsem);
			bool changed = kernfs_dir_changed(parent, dentry);
			up_read(&root->kernfs_rwsem);
			if (changed)
				return 0;
		}
		return 1;
	}

	kn = kernfs_dentry_node(dentry);
	root = kernfs_root_of(kn);
	down_read(&root->kernfs_rwsem);

	bool valid = false;
	parent = kernfs_dentry_node(dentry->d_parent);
	if (!kernfs_active(kn))
		goto out;
	/* Moved or renamed nodes and nodes of another tag are not this entry. */
	if (kn->parent != parent)
		goto out;
	if (dentry->d_name.len != strlen(kn->name) ||
	    strcmp(reinterpret_cast<const char *>(dentry->d_name.name), kn->name))
		goto out;
	if (kn->parent && kernfs_ns_enabled(kn->parent) && kernfs_info(dentry->d_sb)->ns != kn->ns)
		goto out;
	valid = true;
out:
	up_read(&root->kernfs_rwsem);
	return valid;
}

const struct dentry_operations kernfs_dops = {
	.d_revalidate = kernfs_dop_revalidate,
};

static struct dentry *kernfs_iop_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct kernfs_node *parent = static_cast<struct kernfs_node *>(dir->i_private);
	struct kernfs_root *root = kernfs_root_of(parent);
	struct inode *inode = nullptr;
	struct kernfs_node *kn;
	const void *ns = nullptr;

	down_read(&root->kernfs_rwsem);
	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dir->i_sb)->ns;

	kn = kernfs_find_ns(parent, reinterpret_cast<const char *>(dentry->d_name.name), ns);
	if (kn) {
		/* Inactive nodes are invisible, and no negative entry is
		 * cached for them: they may become active. */
		if (!kernfs_active(kn)) {
			up_read(&root->kernfs_rwsem);
			return nullptr;
		}
		inode = kernfs_get_inode(dir->i_sb, kn);
		if (!inode)
			inode = static_cast<struct inode *>(ERR_PTR(-ENOMEM));
	}
	if (!IS_ERR(inode))
		kernfs_set_rev(parent, dentry);
	up_read(&root->kernfs_rwsem);

	return d_splice_alias(inode, dentry);
}

static int kernfs_iop_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct kernfs_node *parent = static_cast<struct kernfs_node *>(dir->i_private);
	struct kernfs_syscall_ops *scops = kernfs_root_of(parent)->syscall_ops;
	int ret;

	if (!scops || !scops->mkdir)
		return -EPERM;
	if (!kernfs_get_active(parent))
		return -ENODEV;

	ret = scops->mkdir(parent, reinterpret_cast<const char *>(dentry->d_name.name), mode);

	kernfs_put_active(parent);
	return ret;
}

static int kernfs_iop_rmdir(struct inode *dir, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	struct kernfs_syscall_ops *scops = kernfs_root_of(kn)->syscall_ops;
	int ret;

	if (!scops || !scops->rmdir)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;

	ret = scops->rmdir(kn);

	kernfs_put_active(kn);
	return ret;
}

static int kernfs_iop_rename(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry,
			     struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct kernfs_node *kn = kernfs_dentry_node(old_dentry);
	struct kernfs_node *new_parent = static_cast<struct kernfs_node *>(new_dir->i_private);
	struct kernfs_syscall_ops *scops = kernfs_root_of(kn)->syscall_ops;
	int ret;

	if (flags)
		return -EINVAL;
	if (!scops || !scops->rename)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	if (!kernfs_get_active(new_parent)) {
		kernfs_put_active(kn);
		return -ENODEV;
	}

	ret = scops->rename(kn, new_parent, reinterpret_cast<const char *>(new_dentry->d_name.name));

	kernfs_put_active(new_parent);
	kernfs_put_active(kn);
	return ret;
}

const struct inode_operations kernfs_dir_iops = {
	.lookup = kernfs_iop_lookup,
	.permission = kernfs_iop_permission,
	.mkdir = kernfs_iop_mkdir,
	.rmdir = kernfs_iop_rmdir,
	.rename = kernfs_iop_rename,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	/* CALL SITE: listxattr (kernfs_iop_listxattr) once in-memory
	 * extended-attribute sets exist. */
};

/* ---- directory reading ---- */

static int kernfs_dir_fop_release(struct inode *inode, struct file *filp)
{
	kernfs_put(static_cast<struct kernfs_node *>(filp->private_data));
	return 0;
}

/*
 * Where a read continues: the remembered node while it is still active,
 * still a child and still has that hash, else the child with the hash
 * (or the last one the search met); inactive nodes and nodes of another
 * tag are passed over. Under kernfs_rwsem.
 */
static struct kernfs_node *kernfs_dir_pos(const void *ns, struct kernfs_node *parent, loff_t hash,
					  struct kernfs_node *pos)
{
	if (pos) {
		bool valid = kernfs_active(pos) && pos->parent == parent && hash == pos->hash;

		kernfs_put(pos);
		if (!valid)
			pos = nullptr;
	}
	if (!pos && hash > 1 && hash < INT_MAX) {
		struct rb_node *node = parent->dir.children.rb_node;

		while (node) {
			pos = rb_to_kn(node);
			if (hash < pos->hash)
				node = node->rb_left;
			else if (hash > pos->hash)
				node = node->rb_right;
			else
				break;
		}
	}
	while (pos && (!kernfs_active(pos) || pos->ns != ns)) {
		struct rb_node *node = rb_next(&pos->rb);

		pos = node ? rb_to_kn(node) : nullptr;
	}
	return pos;
}

static struct kernfs_node *kernfs_dir_next_pos(const void *ns, struct kernfs_node *parent, loff_t hash,
					       struct kernfs_node *pos)
{
	pos = kernfs_dir_pos(ns, parent, hash, pos);
	if (pos) {
		do {
			struct rb_node *node = rb_next(&pos->rb);

			pos = node ? rb_to_kn(node) : nullptr;
		} while (pos && (!kernfs_active(pos) || pos->ns != ns));
	}
	return pos;
}

/* Positions 0 and 1 are "." and ".."; then the hash of the next entry. */
static int kernfs_fop_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct kernfs_node *parent = kernfs_dentry_node(dentry);
	struct kernfs_node *pos = static_cast<struct kernfs_node *>(file->private_data);
	struct kernfs_root *root;
	const void *ns = nullptr;

	if (ctx->pos == 0) {
		if (!dir_emit(ctx, ".", 1, d_inode(dentry)->i_ino, DT_DIR))
			return 0;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		struct dentry *up = dget_parent(dentry);
		bool ok = dir_emit(ctx, "..", 2, d_inode(up)->i_ino, DT_DIR);

		dput(up);
		if (!ok)
			return 0;
		ctx->pos = 2;
	}

	root = kernfs_root_of(parent);
	down_read(&root->kernfs_rwsem);

	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dentry->d_sb)->ns;

	for (pos = kernfs_dir_pos(ns, parent, ctx->pos, pos); pos;
	     pos = kernfs_dir_next_pos(ns, parent, ctx->pos, pos)) {
		const char *name = pos->name;
		unsigned int type = fs_umode_to_dtype(pos->mode);
		int len = static_cast<int>(strlen(name));
		u64 ino = kernfs_ino(pos);

		ctx->pos = pos->hash;
		file->private_data = pos;
		kernfs_get(pos);

		/* The entry's writer may fault on user memory. */
		up_read(&root->kernfs_rwsem);
		if (!dir_emit(ctx, name, len, ino, type))
			return 0;
		down_read(&root->kernfs_rwsem);
	}
	up_read(&root->kernfs_rwsem);
	file->private_data = nullptr;
	ctx->pos = INT_MAX;
	return 0;
}

const struct file_operations kernfs_dir_fops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = kernfs_fop_readdir,
	.release = kernfs_dir_fop_release,
};
