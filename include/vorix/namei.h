/* Path walks, permission checks and the directory operations. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/path.h>

struct dentry;
struct inode;
struct mnt_idmap;

/* Permission masks */
#define MAY_EXEC      0x00000001
#define MAY_WRITE     0x00000002
#define MAY_READ      0x00000004
#define MAY_APPEND    0x00000008
#define MAY_ACCESS    0x00000010
#define MAY_OPEN      0x00000020
#define MAY_CHDIR     0x00000040
#define MAY_NOT_BLOCK 0x00000080

EXTERN_C {
[[nodiscard]] int inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);
[[nodiscard]] int generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);
bool __check_sticky(struct mnt_idmap *idmap, struct inode *dir, struct inode *inode);
[[nodiscard]] int may_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *child);
[[nodiscard]] int may_delete(struct mnt_idmap *idmap, struct inode *dir, struct dentry *victim, bool isdir);
}
