/* What the parts of sysfs share among themselves. */
#pragma once

#include <vorix/kernfs.h>
#include <vorix/spinlock_types.h>
#include <vorix/sysfs.h>

extern struct kernfs_root *sysfs_root;
extern spinlock_t sysfs_symlink_target_lock; /* orders clearing kobj->sd against link creation */

int sysfs_create_link_sd(struct kernfs_node *kn, struct kobject *target, const char *name);
