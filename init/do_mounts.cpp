/*
 * The initial root file system and, when the archive brings no first
 * program, mounting the real root.
 */
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/init.h>
#include <vorix/ramfs.h>

#include "../fs/internal.h"

/*
 * CALL SITE: tmpfs's shmem_init_fs_context. Once tmpfs exists the initial
 * root is tmpfs unless "root=" names a device without "rootfstype=tmpfs";
 * until then it is always ramfs.
 */
void __init init_rootfs(void) {}

static int rootfs_init_fs_context(struct fs_context *fc)
{
	return ramfs_init_fs_context(fc);
}

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = kill_litter_super,
};
