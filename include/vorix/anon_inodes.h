/*
 * Anonymous inodes: the internal file system behind files that have no
 * name in any directory, its shared inode, and inodes of their own for
 * files the security modules must tell apart.
 */
#pragma once

#include <vorix/compiler.h>

struct file;
struct file_operations;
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

/* A file named name on the shared inode (the _secure forms: on a labelled
 * inode of its own) with fops and priv as private_data; flags keep only
 * the access and non-blocking modes. An error pointer on failure. */
[[nodiscard]] struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
					      int flags);
[[nodiscard]] struct file *anon_inode_getfile_secure(const char *name, const struct file_operations *fops,
						     void *priv, int flags, const struct inode *context_inode);
/* The same installed on a new descriptor (close-on-exec from flags). */
[[nodiscard]] int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
[[nodiscard]] int anon_inode_getfd_secure(const char *name, const struct file_operations *fops, void *priv,
					  int flags, const struct inode *context_inode);
}
