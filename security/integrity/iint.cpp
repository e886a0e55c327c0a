/*
 * The integrity module: a record per inode for file measurement and
 * appraisal, kept in a tree by inode address. No measuring module is
 * built, so no hook is registered and no inode gets a record by itself;
 * what remains is the cache, its lookup and creation, and the release that
 * every inode destruction runs.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/integrity.h>
#include <vorix/lsm_hooks.h>
#include <vorix/rbtree.h>
#include <vorix/rwlock.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace {

struct rb_root integrity_iint_tree = RB_ROOT;
DEFINE_RWLOCK(integrity_iint_lock);
struct kmem_cache *iint_cache;

struct integrity_iint_cache *__integrity_iint_find(struct inode *inode)
{
	struct rb_node *n = integrity_iint_tree.rb_node;

	while (n) {
		struct integrity_iint_cache *iint = rb_entry(n, struct integrity_iint_cache, rb_node);

		if (inode < iint->inode)
			n = n->rb_left;
		else if (inode > iint->inode)
			n = n->rb_right;
		else
			return iint;
	}
	return nullptr;
}

void iint_init_once(void *foo)
{
	memset(foo, 0, sizeof(struct integrity_iint_cache));
}

void iint_free(struct integrity_iint_cache *iint)
{
	kfree(iint->ima_hash);
	iint->ima_hash = nullptr;
	kmem_cache_free(iint_cache, iint);
}

} // namespace

extern "C" {

struct integrity_iint_cache *integrity_iint_find(struct inode *inode)
{
	if (!(inode->i_flags & IFLAG_INTEGRITY))
		return nullptr;
	read_lock(&integrity_iint_lock);
	struct integrity_iint_cache *iint = __integrity_iint_find(inode);
	read_unlock(&integrity_iint_lock);
	return iint;
}

/* The inode's record, made on first use. Two racing callers get the same
 * record: the loser frees its own. */
struct integrity_iint_cache *integrity_inode_get(struct inode *inode)
{
	struct integrity_iint_cache *iint = integrity_iint_find(inode);

	if (iint)
		return iint;
	iint = static_cast<struct integrity_iint_cache *>(kmem_cache_alloc(iint_cache, GFP_NOFS));
	if (!iint)
		return nullptr;
	iint->version = 0;
	iint->flags = 0;
	iint->atomic_flags = 0;
	iint->measured_pcrs = 0;
	iint->ima_hash = nullptr;
	iint->ima_file_status = INTEGRITY_UNKNOWN;
	iint->ima_mmap_status = INTEGRITY_UNKNOWN;
	iint->ima_bprm_status = INTEGRITY_UNKNOWN;
	iint->ima_read_status = INTEGRITY_UNKNOWN;
	iint->ima_creds_status = INTEGRITY_UNKNOWN;
	iint->evm_status = INTEGRITY_UNKNOWN;
	mutex_init(&iint->mutex);

	write_lock(&integrity_iint_lock);
	struct integrity_iint_cache *test_iint = __integrity_iint_find(inode);
	if (test_iint) {
		write_unlock(&integrity_iint_lock);
		iint_free(iint);
		return test_iint;
	}
	struct rb_node **p = &integrity_iint_tree.rb_node;
	struct rb_node *parent = nullptr;
	while (*p) {
		parent = *p;
		test_iint = rb_entry(parent, struct integrity_iint_cache, rb_node);
		p = inode < test_iint->inode ? &(*p)->rb_left : &(*p)->rb_right;
	}
	iint->inode = inode;
	rb_link_node(&iint->rb_node, parent, p);
	rb_insert_color(&iint->rb_node, &integrity_iint_tree);
	inode->i_flags |= IFLAG_INTEGRITY;
	write_unlock(&integrity_iint_lock);
	return iint;
}

/* Run by every inode destruction; an inode without a record costs one
 * test. */
void integrity_inode_free(struct inode *inode)
{
	if (!(inode->i_flags & IFLAG_INTEGRITY))
		return;
	write_lock(&integrity_iint_lock);
	struct integrity_iint_cache *iint = __integrity_iint_find(inode);
	if (iint)
		rb_erase(&iint->rb_node, &integrity_iint_tree);
	write_unlock(&integrity_iint_lock);
	if (iint)
		iint_free(iint);
}

int integrity_kernel_read(struct file *file, loff_t offset, void *addr, unsigned long count)
{
	return static_cast<int>(__kernel_read(file, addr, count, &offset));
}

/* No keys to load: there is no appraisal. */
void __init integrity_load_keys(void)
{
}

int __init integrity_iintcache_init(void)
{
	iint_cache = kmem_cache_create("iint_cache", sizeof(struct integrity_iint_cache), 0, SLAB_PANIC,
				       iint_init_once);
	return 0;
}

} // extern "C"

namespace {

/* The security file system is not built, so there is no directory to
 * make. */
int __init integrity_fs_init(void)
{
	return -ENODEV;
}
late_initcall(integrity_fs_init);

} // namespace
