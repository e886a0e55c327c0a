/* What the parts of sysfs share among themselves. */
#pragma once

#include <vorix/fs.h>
#include <vorix/kernfs.h>
#include <vorix/spinlock_types.h>
#include <vorix/sysfs.h>

extern struct kernfs_root *sysfs_root;
extern spinlock_t sysfs_symlink_target_lock; /* orders clearing kobj->sd against link creation */

int sysfs_create_link_sd(struct kernfs_node *kn, struct kobject *target, const char *name);

/* A node's owner and group, as an attribute change of the two. */
static inline int sysfs_kn_change_owner(struct kernfs_node *kn, kuid_t kuid, kgid_t kgid)
{
	struct iattr newattrs = {};

	newattrs.ia_valid = IA_UID | IA_GID;
	newattrs.ia_uid = kuid;
	newattrs.ia_gid = kgid;
	return kernfs_setattr(kn, &newattrs);
}
