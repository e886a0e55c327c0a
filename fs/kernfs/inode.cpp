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

/* Owner and group together, as an attribute change sets them; the caller
 * serialises changes of the node. */
int kernfs_set_owner_locked(struct kernfs_node *kn, kuid_t uid, kgid_t gid)
{
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn);

	if (!attrs)
		return -ENOMEM;
	attrs->ia_uid = uid;
	attrs->ia_gid = gid;
	ktime_get_real_ts64(&attrs->ia_ctime);
	return 0;
}

int kernfs_set_owner(struct kernfs_node *kn, kuid_t uid, kgid_t gid)
{
	struct kernfs_root *root = kernfs_root_of(kn);

	down_write(&root->kernfs_iattr_rwsem);
	int ret = kernfs_set_owner_locked(kn, uid, gid);
	up_write(&root->kernfs_iattr_rwsem);
	return ret;
}

void kernfs_get_owner(const struct kernfs_node *kn, kuid_t *uid, kgid_t *gid)
{
	struct kernfs_root *root = kernfs_root_of(kn);

	down_read(&root->kernfs_iattr_rwsem);
	*uid = kn->iattr ? kn->iattr->ia_uid : GLOBAL_ROOT_UID;
	*gid = kn->iattr ? kn->iattr->ia_gid : GLOBAL_ROOT_GID;
	up_read(&root->kernfs_iattr_rwsem);
}

void __init kernfs_init(void)
{
	kernfs_node_cache = kmem_cache_create("kernfs_node_cache", sizeof(struct kernfs_node), 0, SLAB_PANIC,
					      nullptr);
	kernfs_iattrs_cache = kmem_cache_create("kernfs_iattrs_cache", sizeof(struct kernfs_iattrs), 0,
						SLAB_PANIC, nullptr);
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
		/* CALL SITE: kernfs_dir_fops, and make_empty_dir_inode for a
		 * KERNFS_EMPTY_DIR node, once open files can read directories;
		 * an empty directory refuses new entries in kernfs meanwhile. */
		break;
	case KERNFS_FILE:
		inode->i_size = kn->attr.size;
		/* CALL SITE: kernfs_file_fops once open files exist. */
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

	/* CALL SITE: truncate_inode_pages_final(&inode->i_data) once
	 * page-cache truncation exists; kernfs inodes hold no pages before. */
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

/* CALL SITE: setattr, getattr and listxattr as for directories. */
const struct inode_operations kernfs_iops = {
	.permission = kernfs_iop_permission,
};
