/*
 * kernfs start-up and the attribute record that remembers a node's owner,
 * group and times across the life of its inodes.
 */
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/mutex.h>
#include <vorix/namei.h>
#include <vorix/pagemap.h>
#include <vorix/slab.h>
#include <vorix/stat.h>
#include <vorix/timekeeping.h>

#include "kernfs-internal.h"

struct kmem_cache *kernfs_node_cache;
struct kmem_cache *kernfs_iattrs_cache;

/* Serialises allocation of attribute records. */
static DEFINE_MUTEX(iattr_mutex);

static struct kernfs_iattrs *__kernfs_iattrs(struct kernfs_node *kn, bool alloc)
{
	mutex_guard guard(&iattr_mutex);

	if (kn->iattr || !alloc)
		return kn->iattr;

	kn->iattr = static_cast<struct kernfs_iattrs *>(kmem_cache_zalloc(kernfs_iattrs_cache, GFP_KERNEL));
	if (!kn->iattr)
		return nullptr;

	/* Owner and group root; all three times now. */
	kn->iattr->ia_uid = GLOBAL_ROOT_UID;
	kn->iattr->ia_gid = GLOBAL_ROOT_GID;
	ktime_get_real_ts64(&kn->iattr->ia_atime);
	kn->iattr->ia_mtime = kn->iattr->ia_atime;
	kn->iattr->ia_ctime = kn->iattr->ia_atime;
	atomic_set(&kn->iattr->nr_user_xattrs, 0);
	atomic_set(&kn->iattr->user_xattr_size, 0);
	return kn->iattr;
}

struct kernfs_iattrs *kernfs_iattrs(struct kernfs_node *kn) { return __kernfs_iattrs(kn, true); }

struct kernfs_iattrs *kernfs_iattrs_noalloc(struct kernfs_node *kn) { return __kernfs_iattrs(kn, false); }

/* Owner, group, times and mode, each when the change asks for it; the
 * caller serialises changes of the node. */
int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	struct kernfs_iattrs *attrs;
	unsigned int ia_valid = iattr->ia_valid;

	attrs = kernfs_iattrs(kn);
	if (!attrs)
		return -ENOMEM;

	if (ia_valid & IA_UID)
		attrs->ia_uid = iattr->ia_uid;
	if (ia_valid & IA_GID)
		attrs->ia_gid = iattr->ia_gid;
	if (ia_valid & IA_ATIME)
		attrs->ia_atime = iattr->ia_atime;
	if (ia_valid & IA_MTIME)
		attrs->ia_mtime = iattr->ia_mtime;
	if (ia_valid & IA_CTIME)
		attrs->ia_ctime = iattr->ia_ctime;
	if (ia_valid & IA_MODE)
		kn->mode = iattr->ia_mode;
	return 0;
}

int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	struct kernfs_root *root = kernfs_root_of(kn);
	int ret;

	down_write(&root->kernfs_iattr_rwsem);
	ret = __kernfs_setattr(kn, iattr);
	up_write(&root->kernfs_iattr_rwsem);
	return ret;
}

void __init kernfs_init(void)
{
	kernfs_node_cache = kmem_cache_create("kernfs_node_cache", sizeof(struct kernfs_node), 0, SLAB_PANIC,
					      nullptr);
	kernfs_iattrs_cache = kmem_cache_create("kernfs_iattrs_cache", sizeof(struct kernfs_iattrs), 0,
						SLAB_PANIC, nullptr);
	kernfs_lock_init();
}

/* ---- inodes, made on demand from nodes ---- */

/* Mode, owner, group, times and link count from the node; under
 * kernfs_iattr_rwsem. */
static void kernfs_refresh_inode(struct kernfs_node *kn, struct inode *inode)
{
	struct kernfs_iattrs *attrs = kn->iattr;

	inode->i_mode = kn->mode;
	if (attrs) {
		inode->i_uid = attrs->ia_uid;
		inode->i_gid = attrs->ia_gid;
		inode->i_atime = attrs->ia_atime;
		inode->i_mtime = attrs->ia_mtime;
		inode->__i_ctime = attrs->ia_ctime;
	}

	if (kernfs_type(kn) == KERNFS_DIR)
		set_nlink(inode, static_cast<unsigned int>(kn->dir.subdirs + 2));
}

static void kernfs_init_inode(struct kernfs_node *kn, struct inode *inode)
{
	kernfs_get(kn);
	inode->i_private = kn;
	/* CALL SITE: the in-memory page-cache operations (ram_aops) once the
	 * page cache has them; kernfs files keep no pages meanwhile. */
	inode->i_op = &kernfs_iops;
	inode->i_generation = kernfs_gen(kn);

	inode->i_mode = kn->mode;
	inode->i_atime = inode->i_mtime = inode_set_ctime_current(inode);

	kernfs_refresh_inode(kn, inode);

	switch (kernfs_type(kn)) {
	case KERNFS_DIR:
		inode->i_op = &kernfs_dir_iops;
		inode->i_fop = &kernfs_dir_fops;
		if (kn->flags & KERNFS_EMPTY_DIR)
			make_empty_dir_inode(inode);
		break;
	case KERNFS_FILE:
		inode->i_size = kn->attr.size;
		inode->i_fop = &kernfs_file_fops;
		break;
	case KERNFS_LINK:
		inode->i_op = &kernfs_symlink_iops;
		break;
	default:
		BUG();
	}

	unlock_new_inode(inode);
}

struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn)
{
	struct inode *inode = iget_locked(sb, kernfs_ino(kn));

	if (inode && (data_race(inode->i_state) & I_NEW))
		kernfs_init_inode(kn, inode);
	return inode;
}

/* The node outlives its inodes: a later lookup makes a new one. */
void kernfs_evict_inode(struct inode *inode)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);

	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	kernfs_put(kn);
}

int kernfs_iop_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	struct kernfs_node *kn;
	struct kernfs_root *root;
	int ret;

	if (mask & MAY_NOT_BLOCK)
		return -ECHILD;

	kn = static_cast<struct kernfs_node *>(inode->i_private);
	root = kernfs_root_of(kn);

	down_read(&root->kernfs_iattr_rwsem);
	kernfs_refresh_inode(kn, inode);
	ret = generic_permission(&nop_mnt_idmap, inode, mask);
	up_read(&root->kernfs_iattr_rwsem);
	return ret;
}

int kernfs_iop_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_root *root;
	int error;

	if (!kn)
		return -EINVAL;

	root = kernfs_root_of(kn);
	down_write(&root->kernfs_iattr_rwsem);
	error = setattr_prepare(&nop_mnt_idmap, dentry, iattr);
	if (error)
		goto out;

	error = __kernfs_setattr(kn, iattr);
	if (error)
		goto out;

	/* Sizes are the owner's: a change of one is ignored. */
	setattr_copy(&nop_mnt_idmap, inode, iattr);
out:
	up_write(&root->kernfs_iattr_rwsem);
	return error;
}

int kernfs_iop_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		       unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_root *root = kernfs_root_of(kn);

	down_read(&root->kernfs_iattr_rwsem);
	kernfs_refresh_inode(kn, inode);
	generic_fillattr(&nop_mnt_idmap, request_mask, inode, stat);
	up_read(&root->kernfs_iattr_rwsem);
	return 0;
}

/* CALL SITE: listxattr (kernfs_iop_listxattr) once in-memory
 * extended-attribute sets exist; so for directories and links too. */
const struct inode_operations kernfs_iops = {
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
};
