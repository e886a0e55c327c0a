/* The sysfs hierarchy's root. */
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kobject.h>

#include "sysfs.h"

struct kernfs_root *sysfs_root;
struct kernfs_node *sysfs_root_kn;

int __init sysfs_init(void)
{
	sysfs_root = kernfs_create_root(nullptr, KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, nullptr);
	if (IS_ERR(sysfs_root))
		return PTR_ERR(sysfs_root);

	sysfs_root_kn = kernfs_root_to_node(sysfs_root);

	/* CALL SITE: register_filesystem(&sysfs_fs_type), the "sysfs" type
	 * mounted per network namespace through kernfs_get_tree, once the VFS
	 * has super blocks and mount contexts; on failure the root goes. */
	return 0;
}
