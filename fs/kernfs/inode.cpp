/*
 * kernfs start-up and the attribute record that remembers a node's owner,
 * group and times across the life of its inodes.
 */
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/mutex.h>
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
