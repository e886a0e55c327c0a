/* kernfs symbolic links and the relative path text they read as. */
#include <vorix/delayed_call.h>
#include <vorix/kernel.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "kernfs-internal.h"

struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target)
{
	struct kernfs_node *kn;
	int error;
	kuid_t uid = GLOBAL_ROOT_UID;
	kgid_t gid = GLOBAL_ROOT_GID;

	if (target->iattr) {
		uid = target->iattr->ia_uid;
		gid = target->iattr->ia_gid;
	}

	kn = kernfs_new_node(parent, name, S_IFLNK | 0777, uid, gid, KERNFS_LINK);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	if (kernfs_ns_enabled(parent))
		kn->ns = target->ns;
	kn->symlink.target_kn = target;
	kernfs_get(target); /* ref owned by symlink */

	error = kernfs_add_one(kn);
	if (!error)
		return kn;

	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(error));
}

/*
 * The target's path relative to the link's directory, into a zeroed
 * 4096-byte buffer: "../" up to a common ancestor, then the names down.
 * Under kernfs_rwsem for reading.
 */
int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target, char *path)
{
	struct kernfs_node *base, *kn;
	char *s = path;
	int len = 0;

	/* Go up to the root, stop at the base. */
	base = parent;
	while (base->parent) {
		kn = target->parent;
		while (kn->parent && base != kn)
			kn = kn->parent;

		if (base == kn)
			break;

		if ((s - path) + 3 >= 4096)
			return -ENAMETOOLONG;

		strcpy(s, "../");
		s += 3;
		base = base->parent;
	}

	/* Determine the end of the target string for a reverse fill-in. */
	kn = target;
	while (kn->parent && kn != base) {
		len += strlen(kn->name) + 1;
		kn = kn->parent;
	}

	/* Check limits. */
	if (len < 2)
		return -EINVAL;
	len--;
	if ((s - path) + len >= 4096)
		return -ENAMETOOLONG;

	/* Reverse fill-in from the end of the target. */
	kn = target;
	while (kn->parent && kn != base) {
		int slen = strlen(kn->name);

		len -= slen;
		memcpy(s + len, kn->name, slen);
		if (len)
			s[--len] = '/';

		kn = kn->parent;
	}
	return 0;
}

static int kernfs_getlink(struct inode *inode, char *path)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_node *parent = kn->parent;
	struct kernfs_node *target = kn->symlink.target_kn;
	struct kernfs_root *root = kernfs_root_of(parent);
	int error;

	down_read(&root->kernfs_rwsem);
	error = kernfs_get_target_path(parent, target, path);
	up_read(&root->kernfs_rwsem);
	return error;
}

static void kernfs_free_link(void *body) { kfree(body); }

static const char *kernfs_iop_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	char *body;
	int error;

	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	body = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (!body)
		return static_cast<const char *>(ERR_PTR(-ENOMEM));
	error = kernfs_getlink(inode, body);
	if (unlikely(error < 0)) {
		kfree(body);
		return static_cast<const char *>(ERR_PTR(error));
	}
	set_delayed_call(done, kernfs_free_link, body);
	return body;
}

const struct inode_operations kernfs_symlink_iops = {
	.get_link = kernfs_iop_get_link,
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
};
