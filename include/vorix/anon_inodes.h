/*
 * Anonymous inodes: the internal file system behind files that have no
 * name in any directory, its shared inode, and inodes of their own for
 * files the security modules must tell apart.
 */
#pragma once

#include <vorix/compiler.h>

struct inode;
struct super_block;
struct vfsmount;

EXTERN_C {
extern struct vfsmount *anon_inode_mnt;  /* mounted at start-up, for good */
extern struct inode *anon_inode_inode;   /* shared by all plain files */

/* A new inode on sb that the security modules label with name and
 * context_inode (which may be null); an error pointer when refused. */
struct inode *anon_inode_make_secure_inode(struct super_block *sb, const char *name,
					   const struct inode *context_inode);
}
