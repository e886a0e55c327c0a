/*
 * CALL SITE: the dentry cache's record and references, until the directory
 * cache lands. Only the members super blocks, contexts and mounts read are
 * here; the stand-in references in mounts_standin.cpp count d_count.
 */
#pragma once

#include <vorix/compiler.h>

struct inode;
struct super_block;

struct dentry {
	unsigned int d_flags;
	struct dentry *d_parent;
	struct inode *d_inode;
	struct super_block *d_sb;
	int d_count;
};

EXTERN_C {
struct dentry *dget(struct dentry *dentry);
void dput(struct dentry *dentry);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
bool d_is_dir(const struct dentry *dentry);
/* A directory root for a new instance, with one reference. */
struct dentry *make_root_dir_standin(struct super_block *sb);
}
