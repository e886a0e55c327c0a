/*
 * Pseudo file systems: internal instances users cannot mount, whose root
 * nobody reaches by name (pipes, sockets, anonymous inodes, namespaces).
 */
#pragma once

#include <vorix/compiler.h>

struct dentry_operations;
struct fs_context;
struct super_operations;
struct xattr_handler;

/* The fs_private of a pseudo file system's context. */
struct pseudo_fs_context {
	const struct super_operations *ops; /* null: simple_super_operations */
	const struct xattr_handler *const *xattr;
	const struct dentry_operations *dops; /* the super block's default */
	unsigned long magic;
};

/* Makes fc a pseudo file system's context of that magic (SB_NOUSER, one
 * global instance); the caller fills in the rest. Null without memory. */
EXTERN_C struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic);
