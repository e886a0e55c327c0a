/* The root of /proc. */
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/proc_fs.h>

#include "internal.h"

/* CALL SITE: the root's lookup (proc_root_lookup), getattr and listing
 * (proc_root_readdir) once /proc can be mounted. */
extern "C" const struct inode_operations proc_root_inode_operations = {};

void __init proc_root_init(void)
{
	proc_init_kmemcache();
	/* CALL SITE: the per-process entries, /proc/self, the "mounts" link,
	 * /proc/net, the "fs", "driver" and "bus" directories, the sysctl
	 * tree and register_filesystem(&proc_fs_type) once /proc is mounted. */
}
