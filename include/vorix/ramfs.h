/* ramfs: files that live only in the page cache, names only in the
 * dentry cache. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/kdev_t.h>

struct fs_context;
struct inode;
struct super_block;

typedef unsigned short umode_t;

EXTERN_C {
/* A new inode of the mount, or null when none can be allocated. */
struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev);
[[nodiscard]] int ramfs_init_fs_context(struct fs_context *fc);

extern const struct inode_operations ramfs_file_inode_operations;
extern const struct file_operations ramfs_file_operations;
} // EXTERN_C
