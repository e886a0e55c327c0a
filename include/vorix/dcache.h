/*
 * CALL SITE: stand-in for the dentry cache's record until it lands: the
 * members the open-file code reads, and the reference calls.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

struct inode;
struct path;
struct super_block;

struct qstr {
	union {
		struct {
			u32 len;
			u32 hash;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

/* dentry.d_flags */
#define DENTRY_PARENT_WATCHED 0x00004000u

struct dentry {
	unsigned int d_flags;
	struct dentry *d_parent;
	struct qstr d_name;
	struct inode *d_inode;
	struct super_block *d_sb;
};

static inline struct inode *d_inode(const struct dentry *dentry) { return dentry->d_inode; }

EXTERN_C {
struct dentry *dget(struct dentry *dentry);
void dput(struct dentry *dentry);
char *d_path(const struct path *path, char *buf, int buflen);
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen);
char *dentry_path(const struct dentry *dentry, char *buf, int buflen);
}

EXTERN_C {
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
void d_instantiate(struct dentry *entry, struct inode *inode);
void ihold(struct inode *inode);
}
