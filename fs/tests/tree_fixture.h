/*
 * A small named tree for the suites of the calls that take path names: the
 * fixture file system on a kernel mount of its own, installed as the
 * calling task's root and current directory, plus helpers that place
 * names in user memory and open nodes on descriptors.
 */
#pragma once

#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/stat.h>

#include "../mount.h"
#include "user_fixture.h"
#include "vfs_fixture.h"

namespace tree_fixture {

constexpr int max_nodes = 32;

struct tree {
	vfs_fixture::fs f; /* a kernel mount of the fixture (f.mnt) */
	struct fs_struct fs;
	struct fs_struct *saved_fs;
	int n;
	struct dentry *nodes[max_nodes];

	struct vfsmount *mnt() { return f.mnt; }
	struct path root() { return {f.mnt, f.root}; }
};

/* Symbolic links of the tree keep their body in i_link. */
inline const char *link_body(struct dentry *, struct inode *inode, struct delayed_call *) { return inode->i_link; }
inline constinit const struct inode_operations link_iops = {.get_link = link_body};
/* Files of the tree open with no operations of their own. */
inline constinit const struct file_operations plain_fops = {};

/* Sets the tree up and makes it the calling task's root and current
 * directory; false on failure (the tree is then torn down). */
inline bool build(struct tree *tr)
{
	*tr = {};
	if (!vfs_fixture::kmount(&tr->f))
		return false;
	tr->f.sb->s_maxbytes = OFFSET_MAX;
	tr->f.sb->s_time_max = S64_MAX;
	tr->f.sb->s_time_min = S64_MIN;
	tr->fs.users = 1;
	spin_lock_init(&tr->fs.lock);
	seqcount_init(&tr->fs.seq);
	tr->fs.umask = 022;
	/* The context holds its references, as a task's does. */
	tr->fs.root = tr->root();
	tr->fs.pwd = tr->fs.root;
	path_get(&tr->fs.root);
	path_get(&tr->fs.pwd);
	tr->saved_fs = current->fs;
	current->fs = &tr->fs;
	return true;
}

/* Gives the task its context back and frees the tree; the number of
 * inodes left behind (0 when nothing leaked). */
inline int teardown(struct tree *tr)
{
	flush_delayed_fput();
	if (tr->saved_fs) {
		current->fs = tr->saved_fs;
		path_put(&tr->fs.root);
		path_put(&tr->fs.pwd);
	}
	while (tr->n)
		dput(tr->nodes[--tr->n]);
	return vfs_fixture::kunmount(&tr->f);
}

/* Adds name under dir (the root when null); a link gets body, the inode
 * the flags iflags. */
inline struct dentry *add(struct tree *tr, struct dentry *dir, const char *name, umode_t mode,
			  const char *body = nullptr, unsigned int iflags = 0)
{
	if (tr->n == max_nodes)
		return nullptr;
	struct dentry *d = d_alloc_name(dir ? dir : tr->f.root, name);
	struct inode *inode = vfs_fixture::make_inode(&tr->f, mode);
	if (!d || !inode) {
		if (inode)
			iput(inode);
		if (d)
			dput(d);
		return nullptr;
	}
	/* The dentry takes its type from the operations and flags when it is added. */
	inode->i_flags = iflags;
	inode->i_fop = &plain_fops;
	if (S_ISLNK(mode)) {
		inode->i_op = &link_iops;
		inode->i_link = const_cast<char *>(body);
	}
	d_add(d, inode);
	tr->nodes[tr->n++] = d;
	return d;
}

/* Copies s into user memory at offset off of the fixture's pages. */
inline const char __user *uname(const char *s, unsigned long off)
{
	char __user *u = user_fixture::uaddr(off);
	if (copy_to_user(u, s, strlen(s) + 1))
		return nullptr;
	return u;
}

/* Opens the node on a new descriptor; a negative error on failure. */
inline int open_fd(struct tree *tr, struct dentry *d, int flags)
{
	struct path p = {tr->mnt(), d};
	struct file *f = dentry_open(&p, flags, current_cred());
	if (IS_ERR(f))
		return static_cast<int>(PTR_ERR(f));
	int fd = get_unused_fd_flags(0);
	if (fd < 0) {
		fput(f);
		return fd;
	}
	fd_install(static_cast<unsigned int>(fd), f);
	return fd;
}

/* Acts as user uid and group gid (real, effective, saved and file-system
 * alike) with the effective and permitted capabilities of the mask caps
 * (bit n: capability n); returns the credentials to give back with
 * revert_creds, or null. */
inline const struct cred *become(uid_t uid, gid_t gid, u64 caps = 0)
{
	struct cred *c = prepare_creds();

	if (!c)
		return nullptr;
	c->uid = c->suid = c->fsuid = c->euid = KUIDT_INIT(uid);
	c->gid = c->sgid = c->fsgid = c->egid = KGIDT_INIT(gid);
	c->cap_effective = kernel_cap_t{caps};
	c->cap_permitted = kernel_cap_t{caps};
	set_groups(c, &init_groups);
	const struct cred *old = override_creds(c);
	put_cred(c);
	return old;
}

constexpr u64 cap_bit(int cap) { return 1ull << cap; }

} // namespace tree_fixture
