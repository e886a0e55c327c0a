/*
 * CALL SITE: stand-in for the open-file share's notification hooks until
 * they land: the directory events the name side reports. The owner's
 * header replaces this file whole; until then nothing is watched.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct dentry;
struct inode;
struct qstr;

EXTERN_C {
void fsnotify_create(struct inode *dir, struct dentry *dentry);
void fsnotify_mkdir(struct inode *dir, struct dentry *dentry);
void fsnotify_link(struct inode *dir, struct inode *inode, struct dentry *new_dentry);
void fsnotify_link_count(struct inode *inode);
void fsnotify_delete(struct inode *dir, struct inode *inode, struct dentry *dentry);
void fsnotify_unlink(struct inode *dir, struct dentry *dentry);
void fsnotify_move(struct inode *old_dir, struct inode *new_dir, const struct qstr *old_name, int isdir,
		   struct inode *target, struct dentry *moved);
}
