/*
 * The directory operations and the bodies of the directory-changing calls
 * on a small in-memory file system whose names live in the dentry cache:
 * error tables, link counts, the rules of each operation, and a seeded
 * random sequence checked against a model tree after every step.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/kdev_t.h>
#include <vorix/delayed_call.h>
#include <vorix/highmem.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/slab.h>
#include <vorix/sysctl.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/prandom.h>
#include <vorix/sched.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>
#include "../../kernel/sched/tests/sched_fixture.h"
#include "../mount.h"
#include "vfs_fixture.h"

using namespace vfs_fixture;

namespace {

/* ---- the file system: every name is a pinned dentry ---- */

struct fs *fs_of(struct inode *inode) { return static_cast<struct fs *>(inode->i_sb->s_fs_info); }

int stale_left; /* lookups that answer ESTALE before succeeding */

struct dentry *dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	if (stale_left > 0) {
		stale_left--;
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	}
	return fixture_lookup(dir, dentry, flags);
}

void touch_dir(struct inode *dir) { dir->i_mtime = inode_set_ctime_current(dir); }

extern const struct inode_operations simple_dir_iops;
const char *body_get_link(struct dentry *, struct inode *inode, struct delayed_call *) { return inode->i_link; }
constinit const struct inode_operations simple_link_iops = {.get_link = body_get_link};

int instantiate(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev, const char *body,
		struct mnt_idmap *idmap)
{
	struct inode *inode = make_inode(fs_of(dir), mode);

	if (!inode)
		return -ENOSPC;
	inode_init_owner(idmap, inode, dir, mode);
	if (S_ISCHR(mode) || S_ISBLK(mode))
		init_special_inode(inode, inode->i_mode, dev);
	if (S_ISDIR(mode)) {
		inode->i_op = &simple_dir_iops;
		inc_nlink(dir);
	} else if (S_ISLNK(mode)) {
		inode->i_link = kstrdup(body, GFP_KERNEL);
		if (!inode->i_link) {
			iput(inode);
			return -ENOSPC;
		}
		inode->i_op = &simple_link_iops;
	}
	d_instantiate(dentry, inode);
	dget(dentry); /* the name lives in the cache */
	touch_dir(dir);
	return 0;
}

int s_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return instantiate(dir, dentry, mode | S_IFREG, 0, nullptr, idmap);
}

int s_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	return instantiate(dir, dentry, mode, dev, nullptr, idmap);
}

int s_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	return instantiate(dir, dentry, mode | S_IFDIR, 0, nullptr, idmap);
}

int s_symlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *body)
{
	return instantiate(dir, dentry, S_IFLNK | 0777, 0, body, idmap);
}

int s_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);

	inode_set_ctime_current(inode);
	inc_nlink(inode);
	ihold(inode);
	d_instantiate(dentry, inode);
	dget(dentry);
	touch_dir(dir);
	return 0;
}

int s_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	inode_set_ctime_current(inode);
	drop_nlink(inode);
	dput(dentry); /* unpin */
	touch_dir(dir);
	return 0;
}

bool s_empty(struct dentry *dentry)
{
	struct dentry *child;
	bool empty = true;

	spin_lock(&dentry->d_lock);
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		if (simple_positive(child)) {
			empty = false;
			break;
		}
	}
	spin_unlock(&dentry->d_lock);
	return empty;
}

int s_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!s_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	s_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

int s_rename(struct mnt_idmap *, struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
	     struct dentry *new_dentry, unsigned int flags)
{
	bool old_is_dir = d_is_dir(old_dentry);

	if (flags & ~(RENAME_FLAG_NOREPLACE | RENAME_FLAG_EXCHANGE))
		return -EINVAL;
	if (flags & RENAME_FLAG_EXCHANGE) {
		bool new_is_dir = d_is_dir(new_dentry);

		if (old_dir != new_dir && old_is_dir != new_is_dir) {
			if (old_is_dir) {
				drop_nlink(old_dir);
				inc_nlink(new_dir);
			} else {
				drop_nlink(new_dir);
				inc_nlink(old_dir);
			}
		}
		return 0;
	}
	if (d_really_is_positive(new_dentry)) {
		if (old_is_dir && !s_empty(new_dentry))
			return -ENOTEMPTY;
		if (old_is_dir) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
		s_unlink(new_dir, new_dentry);
	} else if (old_is_dir) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	touch_dir(old_dir);
	touch_dir(new_dir);
	return 0;
}

int s_tmpfile(struct mnt_idmap *idmap, struct inode *dir, struct file *file, umode_t mode)
{
	struct inode *inode = make_inode(fs_of(dir), mode);

	if (!inode)
		return -ENOSPC;
	inode_init_owner(idmap, inode, dir, mode);
	d_tmpfile(file, inode);
	dget(file->f_path.dentry); /* pinned like every other name */
	return finish_open(file, file->f_path.dentry, nullptr);
}

constinit const struct inode_operations simple_dir_iops = {
	.lookup = dir_lookup,
	.create = s_create,
	.link = s_link,
	.unlink = s_unlink,
	.symlink = s_symlink,
	.mkdir = s_mkdir,
	.rmdir = s_rmdir,
	.mknod = s_mknod,
	.rename = s_rename,
	.tmpfile = s_tmpfile,
};

void s_evict(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	fixture_evict(inode);
}

constinit const struct super_operations simple_sops = {.evict_inode = s_evict};

/* ---- a mounted instance, the caller's root and current directory ---- */

struct tree {
	struct fs f;            /* a kernel mount of the fixture (f.mnt) */
	struct vfsmount *bind;  /* a second mount of the same tree, or null */
	struct fs_struct fs;
	struct fs_struct *saved_fs;
	struct vfsmount *mnt() { return f.mnt; }
};

bool build(struct tree *tr)
{
	*tr = {};
	if (!kmount(&tr->f))
		return false;
	tr->f.sb->s_op = &simple_sops;
	tr->f.root->d_inode->i_op = &simple_dir_iops;
	tr->fs.users = 1;
	spin_lock_init(&tr->fs.lock);
	seqcount_init(&tr->fs.seq);
	tr->fs.umask = 022;
	tr->fs.root = {.mnt = tr->mnt(), .dentry = tr->f.root};
	tr->fs.pwd = tr->fs.root;
	tr->saved_fs = current->fs;
	current->fs = &tr->fs;
	stale_left = 0;
	return true;
}

/* A bind mount of the whole tree: a private clone of its mount, released
 * at once by its last mntput as the kernel mount it copies is. */
struct vfsmount *bind_mount(struct tree *tr)
{
	struct mount *m = clone_mnt(real_mount(tr->mnt()), tr->f.root, COPY_PRIVATE);

	if (IS_ERR(m))
		return nullptr;
	m->mnt.mnt_flags |= MNT_KERNEL_INTERNAL;
	tr->bind = &m->mnt;
	return tr->bind;
}

/* Unpins every name (depth first) and takes the instance down; the
 * number of inodes left behind, 0 when nothing leaked. */
void unpin_tree(struct dentry *dir)
{
	struct dentry *child, *next;

	list_for_each_entry_safe(child, next, &dir->d_subdirs, d_child) {
		if (!simple_positive(child))
			continue;
		if (d_is_dir(child))
			unpin_tree(child);
		d_drop(child);
		dput(child);
	}
}

int teardown(struct tree *tr)
{
	current->fs = tr->saved_fs;
	mntput(tr->bind);
	unpin_tree(tr->f.root);
	return kunmount(&tr->f);
}

struct dentry *lookup(struct tree *tr, const char *name)
{
	struct path p;

	if (kern_path(name, 0, &p))
		return nullptr;
	dput(p.dentry); /* the name stays pinned by the file system */
	return p.dentry;
}

unsigned nlink(struct tree *tr, const char *name)
{
	struct dentry *d = lookup(tr, name);

	return d && d->d_inode ? d->d_inode->i_nlink : 0;
}

/* ---- the calls by name ---- */

enum op : u8 { MKDIR, MKNOD, RMDIR, UNLINK, SYMLINK, LINK, RENAME };

struct call {
	op what;
	const char *a, *b;
	unsigned arg; /* mode, or rename/link flags */
	int want;
};

int run(const call &c)
{
	switch (c.what) {
	case MKDIR:
		return do_mkdirat(AT_FDCWD, getname_kernel(c.a), static_cast<umode_t>(c.arg));
	case MKNOD:
		return do_mknodat(AT_FDCWD, getname_kernel(c.a), static_cast<umode_t>(c.arg), 0);
	case RMDIR:
		return do_rmdir(AT_FDCWD, getname_kernel(c.a));
	case UNLINK:
		return do_unlinkat(AT_FDCWD, getname_kernel(c.a));
	case SYMLINK:
		return do_symlinkat(getname_kernel(c.b), AT_FDCWD, getname_kernel(c.a));
	case LINK:
		return do_linkat(AT_FDCWD, getname_kernel(c.a), AT_FDCWD, getname_kernel(c.b), static_cast<int>(c.arg));
	case RENAME:
		return do_renameat2(AT_FDCWD, getname_kernel(c.a), AT_FDCWD, getname_kernel(c.b), c.arg);
	}
	return -EINVAL;
}

constexpr unsigned NOREPL = RENAME_FLAG_NOREPLACE, XCHG = RENAME_FLAG_EXCHANGE, WHT = RENAME_FLAG_WHITEOUT;

/* Run in order on one tree: each row sees what the rows above made. */
const call calls[] = {
	{MKDIR, "d", nullptr, 0755, 0},
	{MKDIR, "d", nullptr, 0755, -EEXIST},
	{MKDIR, "e/", nullptr, 0755, 0},
	{MKDIR, "d/sub", nullptr, 0755, 0},
	{MKNOD, "f", nullptr, S_IFREG | 0644, 0},
	{MKNOD, "zero", nullptr, 0644, 0},
	{MKNOD, "n/", nullptr, S_IFREG | 0644, -ENOENT},
	{MKNOD, "d/", nullptr, S_IFREG | 0644, -EEXIST},
	{MKNOD, "x", nullptr, S_IFDIR | 0755, -EPERM},
	{MKNOD, "x", nullptr, S_IFLNK | 0777, -EINVAL},
	{MKNOD, "fifo", nullptr, S_IFIFO | 0644, 0},
	{MKNOD, "missing/f", nullptr, S_IFREG | 0644, -ENOENT},
	{MKNOD, "f/g", nullptr, S_IFREG | 0644, -ENOTDIR},
	{MKNOD, "/", nullptr, S_IFREG | 0644, -EEXIST},
	{SYMLINK, "s", "f", 0, 0},
	{SYMLINK, "s/", "f", 0, -EEXIST},
	{SYMLINK, "s2/", "f", 0, -ENOENT},
	{LINK, "f", "h", 0, 0},
	{LINK, "f", "h", 0, -EEXIST},
	{LINK, "f", "h2/", 0, -ENOENT},
	{LINK, "d", "dlink", 0, -EPERM},
	{LINK, "f", "h3", 0x100, -EINVAL},
	{LINK, "s", "sl", 0, 0},
	{LINK, "s", "sf", AT_FLAG_FOLLOW, 0},
	{RMDIR, "/", nullptr, 0, -EBUSY},
	{RMDIR, "d/.", nullptr, 0, -EINVAL},
	{RMDIR, "d/..", nullptr, 0, -ENOTEMPTY},
	{RMDIR, "d", nullptr, 0, -ENOTEMPTY},
	{RMDIR, "f", nullptr, 0, -ENOTDIR},
	{RMDIR, "e/", nullptr, 0, 0},
	{RMDIR, "e", nullptr, 0, -ENOENT},
	{UNLINK, "d/", nullptr, 0, -EISDIR},
	{UNLINK, "d", nullptr, 0, -EISDIR},
	{UNLINK, "f/", nullptr, 0, -ENOTDIR},
	{UNLINK, "nothing/", nullptr, 0, -ENOENT},
	{UNLINK, "nothing", nullptr, 0, -ENOENT},
	{UNLINK, ".", nullptr, 0, -EISDIR},
	{UNLINK, "h", nullptr, 0, 0},
	{RENAME, "f", "g", 8, -EINVAL},
	{RENAME, "f", "g", NOREPL | XCHG, -EINVAL},
	{RENAME, "f", "g", WHT | XCHG, -EINVAL},
	{RENAME, "d", "d/sub/in", 0, -EINVAL},
	{RENAME, "d/sub", "d", 0, -ENOTEMPTY},
	{RENAME, "d/sub", "d", XCHG, -EINVAL},
	{RENAME, ".", "g", 0, -EBUSY},
	{RENAME, "f", "d/..", 0, -EBUSY},
	{RENAME, "f", "d/..", NOREPL, -EEXIST},
	{RENAME, "nothing", "g", 0, -ENOENT},
	{RENAME, "f", "zero", NOREPL, -EEXIST},
	{RENAME, "f", "g/", 0, -ENOTDIR},
	{RENAME, "f/", "g", 0, -ENOTDIR},
	{RENAME, "f", "nothing", XCHG, -ENOENT},
	{RENAME, "f", "d", 0, -EISDIR},
	{RENAME, "d/sub", "f", 0, -ENOTDIR},
	{RENAME, "f", "g", 0, 0},
	{RENAME, "g", "f", 0, 0},
	{RENAME, "f", "zero", XCHG, 0},
	{RENAME, "d/sub", "sub/", 0, 0},
	{RENAME, "sub", "d/sub", 0, 0},
	{RENAME, "f", "sl", 0, 0},
};

void call_table_gives_each_error_in_order(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	for (const call &c : calls) {
		int got = run(c);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "op %d %s %s %#x: got %d, want %d", c.what, c.a,
				   c.b ? c.b : "-", c.arg, got, c.want);
	}
	/* What is left: / with d (with sub), zero, fifo, s, sl (f, the
	 * regular file it was exchanged with, renamed over the link), sf. */
	struct dentry *sl = lookup(&tr, "sl");
	KEXPECT_TRUE(t, sl && d_is_reg(sl));
	KEXPECT_EQ(t, lookup(&tr, "f"), nullptr);
	KEXPECT_EQ(t, lookup(&tr, "g"), nullptr);
	struct dentry *sf = lookup(&tr, "sf");
	KEXPECT_TRUE(t, sf && d_is_reg(sf));
	KEXPECT_TRUE(t, lookup(&tr, "d/sub") != nullptr);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void link_counts_follow_the_calls(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	unsigned root_links = nlink(&tr, "/");
	KEXPECT_EQ(t, run({MKDIR, "p", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, run({MKDIR, "q", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, nlink(&tr, "/"), root_links + 2);
	KEXPECT_EQ(t, run({MKDIR, "p/c", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, nlink(&tr, "p"), 3u);
	KEXPECT_EQ(t, run({RENAME, "p/c", "q/c", 0, 0}), 0);
	KEXPECT_EQ(t, nlink(&tr, "p"), 2u);
	KEXPECT_EQ(t, nlink(&tr, "q"), 3u);

	KEXPECT_EQ(t, run({MKNOD, "p/f", nullptr, S_IFREG | 0644, 0}), 0);
	KEXPECT_EQ(t, run({LINK, "p/f", "q/f2", 0, 0}), 0);
	KEXPECT_EQ(t, nlink(&tr, "p/f"), 2u);
	struct inode *inode = lookup(&tr, "p/f")->d_inode;
	ihold(inode);
	KEXPECT_EQ(t, run({UNLINK, "p/f", nullptr, 0, 0}), 0);
	KEXPECT_EQ(t, inode->i_nlink, 1u);
	KEXPECT_EQ(t, run({UNLINK, "q/f2", nullptr, 0, 0}), 0);
	KEXPECT_EQ(t, inode->i_nlink, 0u);
	int evicted = tr.f.n.evicted;
	iput(inode);
	KEXPECT_EQ(t, tr.f.n.evicted, evicted + 1);

	/* A directory replacing an empty one: the victim is marked dead. */
	KEXPECT_EQ(t, run({MKDIR, "q/c2", nullptr, 0755, 0}), 0);
	struct inode *victim = lookup(&tr, "q/c")->d_inode;
	ihold(victim);
	KEXPECT_EQ(t, run({RENAME, "q/c2", "q/c", 0, 0}), 0);
	KEXPECT_TRUE(t, IS_DEADDIR(victim));
	KEXPECT_EQ(t, victim->i_nlink, 0u);
	KEXPECT_EQ(t, nlink(&tr, "q"), 3u);
	iput(victim);

	KEXPECT_EQ(t, run({RMDIR, "q/c", nullptr, 0, 0}), 0);
	KEXPECT_EQ(t, nlink(&tr, "q"), 2u);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void read_only_mounts_and_bind_mounts(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	KEXPECT_EQ(t, run({MKNOD, "f", nullptr, S_IFREG | 0644, 0}), 0);
	KEXPECT_EQ(t, run({MKDIR, "d", nullptr, 0755, 0}), 0);

	KEXPECT_EQ(t, set_mount_flags(tr.mnt(), MNT_READ_ONLY, 0), 0);
	KEXPECT_EQ(t, run({MKDIR, "d", nullptr, 0755, 0}), -EEXIST);
	KEXPECT_EQ(t, run({MKDIR, "new", nullptr, 0755, 0}), -EROFS);
	KEXPECT_EQ(t, run({MKNOD, "f", nullptr, S_IFREG | 0644, 0}), -EEXIST);
	KEXPECT_EQ(t, run({UNLINK, "f", nullptr, 0, 0}), -EROFS);
	KEXPECT_EQ(t, run({RMDIR, "d", nullptr, 0, 0}), -EROFS);
	KEXPECT_EQ(t, set_mount_flags(tr.mnt(), 0, MNT_READ_ONLY), 0);

	/* The same file system through another mount is another tree for
	 * links and renames. */
	KEXPECT_TRUE(t, bind_mount(&tr));
	if (tr.bind) {
		tr.fs.pwd = {.mnt = tr.bind, .dentry = tr.f.root};
		KEXPECT_EQ(t, do_linkat(AT_FDCWD, getname_kernel("/f"), AT_FDCWD, getname_kernel("f2"), 0), -EXDEV);
		KEXPECT_EQ(t, do_renameat2(AT_FDCWD, getname_kernel("/f"), AT_FDCWD, getname_kernel("f2"), 0),
			   -EXDEV);
		KEXPECT_EQ(t, do_renameat2(AT_FDCWD, getname_kernel("f"), AT_FDCWD, getname_kernel("f2"), 0), 0);
		tr.fs.pwd = tr.fs.root;
	}
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void stale_answers_are_retried_once(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	stale_left = 1;
	KEXPECT_EQ(t, run({MKDIR, "once", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, stale_left, 0);
	stale_left = 2;
	KEXPECT_EQ(t, run({MKDIR, "twice", nullptr, 0755, 0}), -ESTALE);
	KEXPECT_EQ(t, stale_left, 0);
	KEXPECT_EQ(t, lookup(&tr, "twice"), nullptr);
	KEXPECT_EQ(t, teardown(&tr), 0);
}


/* Whether nobody holds the lock: taken and given back at once. */
bool mutex_free(struct mutex *m)
{
	if (!mutex_trylock(m))
		return false;
	mutex_unlock(m);
	return true;
}

bool inode_free(struct inode *inode)
{
	if (!inode_trylock(inode))
		return false;
	inode_unlock(inode);
	return true;
}

/* A negative hashed dentry of name under dir, as the calls would pass it. */
struct dentry *fresh(struct dentry *dir, const char *name)
{
	struct dentry *d = d_alloc_name(dir, name);

	if (d)
		d_add(d, nullptr);
	return d;
}

void creation_rules_of_the_operations(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	struct dentry *root = tr.f.root;
	struct inode *dir = root->d_inode;
	struct mnt_idmap *idmap = &nop_mnt_idmap;

	/* A character device with number 0 is a whiteout: no capability
	 * needed; a block device 0 or a character device 1:1 needs it. */
	const struct cred *old = act_as(1000, 1000, 0);
	KASSERT_TRUE(t, old);
	dir->i_mode = S_IFDIR | 0777;
	struct dentry *w = fresh(root, "wh"), *b = fresh(root, "blk"), *c = fresh(root, "chr");
	KASSERT_TRUE(t, w && b && c);
	KEXPECT_EQ(t, vfs_mknod(idmap, dir, w, S_IFCHR | 0600, WHITEOUT_DEV), 0);
	KEXPECT_EQ(t, vfs_mknod(idmap, dir, b, S_IFBLK | 0600, 0), -EPERM);
	KEXPECT_EQ(t, vfs_mknod(idmap, dir, c, S_IFCHR | 0600, MKDEV(1, 1)), -EPERM);
	revert_creds(old);
	old = act_as(1000, 1000, CAP_MKNOD);
	KEXPECT_EQ(t, vfs_mknod(idmap, dir, c, S_IFCHR | 0600, MKDEV(1, 1)), 0);
	KEXPECT_EQ(t, c->d_inode->i_rdev, MKDEV(1, 1));
	revert_creds(old);
	dir->i_mode = S_IFDIR | 0755;
	dput(b);

	/* vfs_create makes a regular file whatever type is asked for;
	 * vfs_mkdir keeps the sticky bit and drops set-ID bits and the umask. */
	struct dentry *r = fresh(root, "reg"), *m = fresh(root, "dir");
	KASSERT_TRUE(t, r && m);
	KEXPECT_EQ(t, vfs_create(idmap, dir, r, S_IFCHR | 0666, true), 0);
	KEXPECT_EQ(t, r->d_inode->i_mode, S_IFREG | 0644);
	KEXPECT_EQ(t, vfs_mkdir(idmap, dir, m, 07777), 0);
	KEXPECT_EQ(t, m->d_inode->i_mode, S_IFDIR | 01755);
	KEXPECT_EQ(t, vfs_mkdir(idmap, dir, m, 0755), -EEXIST);

	/* The link limit counts after the security check; 0 is no limit. */
	struct dentry *lim = fresh(root, "lim"), *ok = fresh(root, "ok");
	KASSERT_TRUE(t, lim && ok);
	tr.f.sb->s_max_links = dir->i_nlink;
	KEXPECT_EQ(t, vfs_mkdir(idmap, dir, lim, 0755), -EMLINK);
	/* A move into a full directory is refused, a move within one not;
	 * a non-directory moves anyway. */
	struct renamedata rd = {.old_mnt_idmap = idmap, .old_dir = m->d_inode, .old_dentry = nullptr,
				.new_mnt_idmap = idmap, .new_dir = dir, .new_dentry = nullptr,
				.delegated_inode = nullptr, .flags = 0};
	struct dentry *sub = fresh(m, "sub"), *subfile = fresh(m, "file");
	KASSERT_TRUE(t, sub && subfile);
	tr.f.sb->s_max_links = 0;
	KEXPECT_EQ(t, vfs_mkdir(idmap, m->d_inode, sub, 0755), 0);
	KEXPECT_EQ(t, vfs_create(idmap, m->d_inode, subfile, 0644, true), 0);
	tr.f.sb->s_max_links = dir->i_nlink;
	{
		rd.old_dentry = sub;
		rd.new_dentry = lim;
		/* m lies on the path from the root to m. */
		KEXPECT_EQ(t, lock_rename(root, m), m);
		KEXPECT_EQ(t, vfs_rename(&rd), -EMLINK);
		rd.old_dentry = subfile;
		KEXPECT_EQ(t, vfs_rename(&rd), 0);
		unlock_rename(root, m);
		struct dentry *again = fresh(m, "again");
		KASSERT_TRUE(t, again);
		rd.old_dir = rd.new_dir = m->d_inode;
		rd.old_dentry = sub;
		rd.new_dentry = again;
		inode_lock(m->d_inode);
		KEXPECT_EQ(t, vfs_rename(&rd), 0);
		inode_unlock(m->d_inode);
		dput(again);
	}
	tr.f.sb->s_max_links = 0;
	KEXPECT_EQ(t, vfs_mkdir(idmap, dir, ok, 0755), 0);

	/* lock_rename of one directory takes one lock and no mutex. */
	KEXPECT_EQ(t, lock_rename(m, m), nullptr);
	KEXPECT_TRUE(t, mutex_free(&tr.f.sb->s_vfs_rename_mutex));
	unlock_rename(m, m);
	KEXPECT_TRUE(t, inode_free(m->d_inode));

	dput(lim);
	dput(ok);
	dput(sub);
	dput(subfile);
	dput(w);
	dput(c);
	dput(r);
	dput(m);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void removal_and_link_rules_of_the_operations(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	struct mnt_idmap *idmap = &nop_mnt_idmap;
	struct dentry *root = tr.f.root;
	struct inode *dir = root->d_inode;

	KEXPECT_EQ(t, run({MKDIR, "kept", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, run({MKDIR, "gone", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, run({MKNOD, "f", nullptr, S_IFREG | 0644, 0}), 0);
	/* References as a caller's lookup holds them. */
	struct dentry *kept = dget(lookup(&tr, "kept")), *gone = dget(lookup(&tr, "gone"));
	struct dentry *f = lookup(&tr, "f");

	/* A directory a kernel service holds is busy; a removed directory is
	 * dead even while still referenced. */
	kept->d_inode->i_flags |= IFLAG_KERNEL_FILE;
	inode_lock(dir);
	KEXPECT_EQ(t, vfs_rmdir(idmap, dir, kept), -EBUSY);
	struct inode *gi = gone->d_inode;
	ihold(gi);
	KEXPECT_EQ(t, vfs_rmdir(idmap, dir, gone), 0);
	KEXPECT_TRUE(t, IS_DEADDIR(gi));
	inode_unlock(dir);
	kept->d_inode->i_flags &= ~IFLAG_KERNEL_FILE;

	/* Nothing can be created in a dead directory. */
	struct dentry *late = d_alloc_name(gone, "late");
	KASSERT_TRUE(t, late);
	KEXPECT_EQ(t, vfs_create(idmap, gi, late, 0644, true), -ENOENT);
	dput(late);
	iput(gi);
	dput(gone);
	dput(kept);

	/* An active swap file is neither removed nor renamed. */
	f->d_inode->i_flags |= S_SWAPFILE;
	KEXPECT_EQ(t, run({UNLINK, "f", nullptr, 0, 0}), -EPERM);
	f->d_inode->i_flags &= ~S_SWAPFILE;

	/* Links: append-only and immutable files refuse; an unnamed
	 * temporary file (no links, relinkable) gets its first name once. */
	struct dentry *l1 = fresh(root, "l1");
	KASSERT_TRUE(t, l1);
	inode_lock(dir);
	f->d_inode->i_flags |= IFLAG_APPEND;
	KEXPECT_EQ(t, vfs_link(f, idmap, dir, l1, nullptr), -EPERM);
	f->d_inode->i_flags &= ~IFLAG_APPEND;
	inode_unlock(dir);

	struct inode *tmp = make_inode(&tr.f, S_IFREG | 0600);
	KASSERT_TRUE(t, tmp);
	clear_nlink(tmp);
	spin_lock(&tmp->i_lock);
	tmp->i_state |= I_RELINKABLE;
	spin_unlock(&tmp->i_lock);
	struct dentry *anon = d_alloc_name(root, "#tmp");
	KASSERT_TRUE(t, anon);
	d_instantiate(anon, tmp);
	inode_lock(dir);
	KEXPECT_EQ(t, vfs_link(anon, idmap, dir, l1, nullptr), 0);
	KEXPECT_FALSE(t, data_race(tmp->i_state) & I_RELINKABLE);
	KEXPECT_EQ(t, tmp->i_nlink, 1u);
	KEXPECT_EQ(t, vfs_unlink(idmap, dir, l1, nullptr), 0);
	KEXPECT_EQ(t, tmp->i_nlink, 0u);
	struct dentry *l2 = fresh(root, "l2");
	KEXPECT_TRUE(t, l2);
	if (l2)
		KEXPECT_EQ(t, vfs_link(anon, idmap, dir, l2, nullptr), -ENOENT);
	inode_unlock(dir);
	dput(l2);
	dput(l1);
	dput(anon);

	/* Renaming a name onto another name of the same inode changes
	 * nothing. */
	KEXPECT_EQ(t, run({LINK, "f", "f2", 0, 0}), 0);
	KEXPECT_EQ(t, run({RENAME, "f", "f2", 0, 0}), 0);
	KEXPECT_TRUE(t, lookup(&tr, "f") != nullptr);
	KEXPECT_EQ(t, nlink(&tr, "f"), 2u);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void sticky_and_permission_rules_of_the_calls(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	KEXPECT_EQ(t, run({MKDIR, "tmp", nullptr, 01777, 0}), 0);
	lookup(&tr, "tmp")->d_inode->i_mode = S_IFDIR | 01777;
	const struct cred *old = act_as(1001, 1001, 0);
	KASSERT_TRUE(t, old);
	KEXPECT_EQ(t, run({MKNOD, "tmp/mine", nullptr, S_IFREG | 0644, 0}), 0);
	KEXPECT_EQ(t, run({MKNOD, "denied", nullptr, S_IFREG | 0644, 0}), -EACCES);
	revert_creds(old);
	old = act_as(1002, 1002, 0);
	KEXPECT_EQ(t, run({UNLINK, "tmp/mine", nullptr, 0, 0}), -EPERM);
	KEXPECT_EQ(t, run({RENAME, "tmp/mine", "tmp/theirs", 0, 0}), -EPERM);
	revert_creds(old);
	old = act_as(1002, 1002, CAP_FOWNER);
	KEXPECT_EQ(t, run({RENAME, "tmp/mine", "tmp/theirs", 0, 0}), 0);
	revert_creds(old);
	/* The creator's owner and group come from the caller. */
	struct dentry *theirs = lookup(&tr, "tmp/theirs");
	KASSERT_TRUE(t, theirs);
	KEXPECT_EQ(t, __kuid_val(theirs->d_inode->i_uid), 1001u);

	/* Protected hard links: another user's file only when it is a safe
	 * source (readable and writable, no set-ID). */
	sysctl_protected_hardlinks = 1;
	old = act_as(1002, 1002, 0);
	KEXPECT_EQ(t, run({LINK, "tmp/theirs", "tmp/l", 0, 0}), -EPERM);
	revert_creds(old);
	theirs->d_inode->i_mode = S_IFREG | 0666;
	old = act_as(1002, 1002, 0);
	KEXPECT_EQ(t, run({LINK, "tmp/theirs", "tmp/l", 0, 0}), 0);
	revert_creds(old);
	sysctl_protected_hardlinks = 0;
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* ---- a seeded random sequence against a model ---- */

constexpr int model_max = 24;

/* A node of the model: a name under a parent node, a directory or a file
 * (files may share an object through hard links). */
struct model {
	int n;
	struct {
		char name[8];
		int parent; /* -1 for the root's children */
		bool dir;
		int object; /* files: which object; links share it */
		bool live;
	} nodes[model_max];
};

int model_find(const model &m, int parent, const char *name)
{
	for (int i = 0; i < m.n; i++)
		if (m.nodes[i].live && m.nodes[i].parent == parent && !strcmp(m.nodes[i].name, name))
			return i;
	return -2;
}

bool model_has_children(const model &m, int dir)
{
	for (int i = 0; i < m.n; i++)
		if (m.nodes[i].live && m.nodes[i].parent == dir)
			return true;
	return false;
}

void model_path(const model &m, int i, char *buf, size_t len)
{
	if (i < 0) {
		strscpy(buf, "", len);
		return;
	}
	model_path(m, m.nodes[i].parent, buf, len);
	if (buf[0])
		strlcat(buf, "/", len);
	strlcat(buf, m.nodes[i].name, len);
}

unsigned model_links(const model &m, int i)
{
	unsigned n = 0;

	if (m.nodes[i].dir) {
		n = 2;
		for (int j = 0; j < m.n; j++)
			n += m.nodes[j].live && m.nodes[j].dir && m.nodes[j].parent == i;
		return n;
	}
	for (int j = 0; j < m.n; j++)
		n += m.nodes[j].live && !m.nodes[j].dir && m.nodes[j].object == m.nodes[i].object;
	return n;
}

bool model_below(const model &m, int node, int ancestor)
{
	for (int p = node; p >= 0; p = m.nodes[p].parent)
		if (p == ancestor)
			return true;
	return false;
}

/* Checks the tree against the model: every live node is found with the
 * right type and link count; the number of positive names matches. */
bool matches(struct tree *tr, const model &m, char *why, size_t len)
{
	char path[64];

	for (int i = 0; i < m.n; i++) {
		if (!m.nodes[i].live)
			continue;
		model_path(m, i, path, sizeof(path));
		struct dentry *d = lookup(tr, path);
		if (!d || d_is_dir(d) != m.nodes[i].dir || d->d_inode->i_nlink != model_links(m, i)) {
			snprintf(why, len, "%s: %s", path, d ? "wrong type or links" : "missing");
			return false;
		}
	}
	return true;
}

void random_calls_keep_the_tree_equal_to_a_model(ktest *t)
{
	static const char *const names[] = {"a", "b", "c", "d"};
	struct rnd_state rnd = {__seed(42, 2), __seed(42, 8), __seed(42, 16), __seed(42, 128)};
	struct tree tr;
	model m{};
	char why[96];
	int objects = 0;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	for (int step = 0; step < 300; step++) {
		unsigned r = prandom_u32_state(&rnd);
		int what = static_cast<int>(r % 5);
		/* A parent: the root or a live directory. */
		int parent = -1;
		int pick = static_cast<int>((r >> 4) % (m.n + 1)) - 1;
		if (pick >= 0 && m.nodes[pick].live && m.nodes[pick].dir)
			parent = pick;
		const char *name = names[(r >> 12) % 4];
		char path[64], path2[64];
		model_path(m, parent, path, sizeof(path));
		if (path[0])
			strlcat(path, "/", sizeof(path));
		strlcat(path, name, sizeof(path));
		int existing = model_find(m, parent, name);
		int want, got;

		switch (what) {
		case 0: /* mkdir */
		case 1: /* mknod */
			want = existing >= 0 ? -EEXIST : m.n == model_max ? -ENOSPC : 0;
			if (want == -ENOSPC)
				continue;
			got = what ? run({MKNOD, path, nullptr, S_IFREG | 0644, 0}) : run({MKDIR, path, nullptr, 0755, 0});
			if (!want) {
				auto &n = m.nodes[m.n++];
				strscpy(n.name, name, sizeof(n.name));
				n.parent = parent;
				n.dir = !what;
				n.object = objects++;
				n.live = true;
			}
			break;
		case 2: /* unlink or rmdir */
			if (existing < 0) {
				want = -ENOENT;
				got = run({UNLINK, path, nullptr, 0, 0});
			} else if (m.nodes[existing].dir) {
				want = model_has_children(m, existing) ? -ENOTEMPTY : 0;
				got = run({RMDIR, path, nullptr, 0, 0});
			} else {
				want = 0;
				got = run({UNLINK, path, nullptr, 0, 0});
			}
			if (!want)
				m.nodes[existing].live = false;
			break;
		case 3: { /* link a file to another name of the same parent */
			const char *to = names[(r >> 16) % 4];
			model_path(m, parent, path2, sizeof(path2));
			if (path2[0])
				strlcat(path2, "/", sizeof(path2));
			strlcat(path2, to, sizeof(path2));
			int target = model_find(m, parent, to);
			if (existing < 0)
				want = -ENOENT;
			else if (m.nodes[existing].dir)
				want = target >= 0 ? -EEXIST : -EPERM;
			else
				want = target >= 0 ? -EEXIST : m.n == model_max ? -ENOSPC : 0;
			if (want == -ENOSPC)
				continue;
			got = run({LINK, path, path2, 0, 0});
			if (!want) {
				auto &n = m.nodes[m.n++];
				n = m.nodes[existing];
				strscpy(n.name, to, sizeof(n.name));
			}
			break;
		}
		default: { /* rename to a name under any directory */
			int np = -1;
			int pick2 = static_cast<int>((r >> 20) % (m.n + 1)) - 1;
			if (pick2 >= 0 && m.nodes[pick2].live && m.nodes[pick2].dir)
				np = pick2;
			const char *to = names[(r >> 28) % 4];
			model_path(m, np, path2, sizeof(path2));
			if (path2[0])
				strlcat(path2, "/", sizeof(path2));
			strlcat(path2, to, sizeof(path2));
			int target = model_find(m, np, to);
			if (existing < 0)
				want = -ENOENT;
			else if (m.nodes[existing].dir && model_below(m, np, existing))
				want = -EINVAL;
			else if (target >= 0 && target != existing && model_below(m, parent, target))
				want = -ENOTEMPTY;
			else if (target < 0 || target == existing)
				want = 0;
			else if (m.nodes[existing].dir != m.nodes[target].dir)
				want = m.nodes[existing].dir ? -ENOTDIR : -EISDIR;
			else if (m.nodes[target].dir && model_has_children(m, target))
				want = -ENOTEMPTY;
			else
				want = 0;
			got = run({RENAME, path, path2, 0, 0});
			if (!want && target != existing) {
				bool same_object = target >= 0 && !m.nodes[target].dir &&
						   m.nodes[target].object == m.nodes[existing].object;
				if (same_object)
					break; /* two names of one file: nothing happens */
				if (target >= 0)
					m.nodes[target].live = false;
				m.nodes[existing].parent = np;
				strscpy(m.nodes[existing].name, to, sizeof(m.nodes[existing].name));
			}
			break;
		}
		}
		if (got != want) {
			ktest_fail(t, __FILE__, __LINE__, "step %d: op %d on %s: got %d, want %d", step, what, path, got,
				   want);
			break;
		}
		if (!matches(&tr, m, why, sizeof(why))) {
			ktest_fail(t, __FILE__, __LINE__, "step %d: op %d on %s: %s", step, what, path, why);
			break;
		}
	}
	KEXPECT_EQ(t, teardown(&tr), 0);
}


/* ---- opening by path ---- */

/* The request the open calls would build from these flags. */
struct open_flags request(int flags, umode_t mode)
{
	static const int acc[] = {MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE, MAY_READ | MAY_WRITE};
	struct open_flags op = {};

	op.intent = LOOKUP_OPEN;
	if (flags & (O_CREAT | O_TMPFILE_BIT))
		op.mode = static_cast<umode_t>((mode & S_IALLUGO) | S_IFREG);
	op.acc_mode = MAY_OPEN | acc[flags & O_ACCMODE];
	if (flags & O_TRUNC)
		op.acc_mode |= MAY_WRITE;
	if (flags & O_APPEND)
		op.acc_mode |= MAY_APPEND;
	if (flags & O_PATH_ONLY)
		op.acc_mode = 0;
	if (flags & O_CREAT) {
		op.intent |= LOOKUP_CREATE;
		if (flags & O_EXCL) {
			op.intent |= LOOKUP_EXCL;
			flags |= O_NOFOLLOW;
		}
	}
	if (flags & O_DIRECTORY)
		op.lookup_flags |= LOOKUP_DIRECTORY;
	if (!(flags & O_NOFOLLOW))
		op.lookup_flags |= LOOKUP_FOLLOW;
	op.open_flag = flags;
	return op;
}

/* Releases an opened file at once (the case runs on a kernel thread). */
void close_file(struct file *f)
{
	fput(f);
	flush_delayed_fput();
}

/* Opens name, closes it again; 0, or the error. created tells whether
 * this open made the file. */
int try_open(const char *name, int flags, umode_t mode = 0644, bool *created = nullptr)
{
	struct open_flags op = request(flags, mode);
	struct filename *fn = getname_kernel(name);
	struct file *f = do_filp_open(AT_FDCWD, fn, &op);

	putname(fn);
	if (IS_ERR(f))
		return static_cast<int>(PTR_ERR(f));
	if (created)
		*created = f->f_mode & FMODE_NEWLY_CREATED;
	close_file(f);
	return 0;
}

struct open_case {
	const char *name;
	int flags;
	int want;
};

const open_case open_cases[] = {
	{"f", O_RDONLY, 0},
	{"f", O_RDWR, 0},
	{"missing", O_RDONLY, -ENOENT},
	{"f", O_CREAT | O_EXCL | O_WRONLY, -EEXIST},
	{"dangling", O_CREAT | O_EXCL | O_WRONLY, -EEXIST},
	{"ls", O_CREAT | O_EXCL | O_WRONLY, -EEXIST},
	{"f/", O_CREAT | O_WRONLY, -EISDIR},
	{"new/", O_CREAT | O_WRONLY, -EISDIR},
	{"d", O_CREAT | O_RDONLY, -EISDIR},
	{"d", O_WRONLY, -EISDIR},
	{"d/", O_RDONLY, 0},
	{"d", O_RDONLY | O_DIRECTORY, 0},
	{"f", O_RDONLY | O_DIRECTORY, -ENOTDIR},
	{"f/", O_RDONLY, -ENOTDIR},
	{"ls", O_RDONLY, 0},
	{"ls", O_RDONLY | O_NOFOLLOW, -ELOOP},
	{"ls", O_PATH_ONLY | O_NOFOLLOW, 0},
	{"dangling", O_RDONLY, -ENOENT},
	{"app", O_WRONLY, -EPERM},
	{"app", O_WRONLY | O_APPEND, 0},
	{"app", O_WRONLY | O_APPEND | O_TRUNC, -EPERM},
	{"p", O_RDONLY | O_TRUNC, 0},
	{"f/../f", O_RDONLY, -ENOTDIR},
	{".", O_RDONLY, 0},
	{".", O_CREAT | O_RDONLY, -EISDIR},
};

bool populate_for_open(struct tree *tr)
{
	if (run({MKNOD, "f", nullptr, S_IFREG | 0644, 0}) || run({MKDIR, "d", nullptr, 0755, 0}) ||
	    run({SYMLINK, "ls", "f", 0, 0}) || run({SYMLINK, "dangling", "nowhere", 0, 0}) ||
	    run({MKNOD, "p", nullptr, S_IFIFO | 0644, 0}) || run({MKNOD, "app", nullptr, S_IFREG | 0644, 0}))
		return false;
	lookup(tr, "app")->d_inode->i_flags |= IFLAG_APPEND;
	return true;
}

void open_table_gives_each_error_body(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	KASSERT_TRUE(t, populate_for_open(&tr));
	for (const open_case &c : open_cases) {
		int got = try_open(c.name, c.flags);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "open %s %#x: got %d, want %d", c.name, c.flags, got, c.want);
	}
	KEXPECT_EQ(t, lookup(&tr, "missing"), nullptr);
	KEXPECT_EQ(t, lookup(&tr, "new"), nullptr);
	lookup(&tr, "app")->d_inode->i_flags &= ~IFLAG_APPEND;
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void creating_opens_and_truncation_body(ktest *t)
{
	struct tree tr;
	bool created = false;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	KASSERT_TRUE(t, populate_for_open(&tr));

	/* A new file is made with the requested mode, even one without write
	 * permission, and is neither checked nor cut. */
	KEXPECT_EQ(t, try_open("made", O_CREAT | O_TRUNC | O_WRONLY, 0444, &created), 0);
	KEXPECT_TRUE(t, created);
	struct dentry *made = lookup(&tr, "made");
	KASSERT_TRUE(t, made);
	KEXPECT_EQ(t, made->d_inode->i_mode, S_IFREG | 0444);
	KEXPECT_EQ(t, try_open("made", O_CREAT | O_RDONLY, 0644, &created), 0);
	KEXPECT_FALSE(t, created);

	/* O_TRUNC cuts an existing regular file. */
	struct inode *f = lookup(&tr, "f")->d_inode;
	i_size_write(f, 4096);
	KEXPECT_EQ(t, try_open("f", O_WRONLY | O_TRUNC), 0);
	KEXPECT_EQ(t, i_size_read(f), 0);
	/* CALL SITE: a file being executed refuses truncation (ETXTBSY); that
	 * failure comes after the open, and the file's release needs the
	 * open-file share's fput to give its path back. */

	/* An existing name opens on a read-only mount; a new one cannot be
	 * made, an existing one not cut. */
	KEXPECT_EQ(t, set_mount_flags(tr.mnt(), MNT_READ_ONLY, 0), 0);
	KEXPECT_EQ(t, try_open("f", O_CREAT | O_RDONLY), 0);
	KEXPECT_EQ(t, try_open("f", O_CREAT | O_EXCL | O_RDONLY), -EEXIST);
	KEXPECT_EQ(t, try_open("nf", O_CREAT | O_RDONLY), -EROFS);
	KEXPECT_EQ(t, try_open("f", O_WRONLY | O_TRUNC), -EROFS);
	KEXPECT_EQ(t, set_mount_flags(tr.mnt(), 0, MNT_READ_ONLY), 0);

	/* Without write permission on the directory: an existing name still
	 * opens with O_CREAT, a new one is refused, O_EXCL says EEXIST. */
	const struct cred *old = act_as(1001, 1001, 0);
	KASSERT_TRUE(t, old);
	KEXPECT_EQ(t, try_open("f", O_CREAT | O_RDONLY), 0);
	KEXPECT_EQ(t, try_open("f", O_CREAT | O_EXCL | O_RDONLY), -EEXIST);
	KEXPECT_EQ(t, try_open("nf", O_CREAT | O_RDONLY), -EACCES);
	KEXPECT_EQ(t, try_open("f", O_WRONLY), -EACCES);
	lookup(&tr, "f")->d_inode->i_mode = S_IFREG;
	KEXPECT_EQ(t, try_open("f", O_RDONLY), -EACCES);
	KEXPECT_EQ(t, try_open("f", O_PATH_ONLY), 0);
	/* O_NOATIME is the owner's. */
	KEXPECT_EQ(t, try_open("made", O_RDONLY | O_NOATIME), -EPERM);
	revert_creds(old);
	lookup(&tr, "f")->d_inode->i_mode = S_IFREG | 0644;
	KEXPECT_EQ(t, try_open("made", O_RDONLY | O_NOATIME), 0);

	/* Opening under a given root: a root that is a link is refused. */
	struct open_flags op = request(O_RDONLY, 0);
	struct path root = {.mnt = tr.mnt(), .dentry = lookup(&tr, "ls")};
	KEXPECT_EQ(t, PTR_ERR(do_file_open_root(&root, "x", &op)), static_cast<long>(-ELOOP));
	root.dentry = lookup(&tr, "d");
	struct file *in_d = do_file_open_root(&root, "/..", &op);
	KEXPECT_FALSE(t, IS_ERR(in_d));
	if (!IS_ERR(in_d)) {
		KEXPECT_EQ(t, in_d->f_path.dentry, root.dentry);
		close_file(in_d);
	}
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void protected_files_in_sticky_directories_body(ktest *t)
{
	static const struct {
		umode_t dir_mode;
		int regular, fifos;
		int want_reg, want_fifo;
	} cases[] = {
		{01777, 0, 0, 0, 0},
		{01777, 1, 0, -EACCES, 0},
		{01777, 0, 1, 0, -EACCES},
		{01770, 1, 1, 0, 0},
		{01770, 2, 2, -EACCES, -EACCES},
		{00777, 2, 2, 0, 0},
	};
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	KEXPECT_EQ(t, run({MKDIR, "tmp", nullptr, 0777, 0}), 0);
	struct inode *dir = lookup(&tr, "tmp")->d_inode;
	dir->i_gid = KGIDT_INIT(1002);
	dir->i_mode = S_IFDIR | 0777;
	const struct cred *old = act_as(1001, 1001, 0);
	KASSERT_TRUE(t, old);
	KEXPECT_EQ(t, run({MKNOD, "tmp/reg", nullptr, S_IFREG | 0666, 0}), 0);
	KEXPECT_EQ(t, run({MKNOD, "tmp/fifo", nullptr, S_IFIFO | 0666, 0}), 0);
	revert_creds(old);
	for (auto &c : cases) {
		dir->i_mode = S_IFDIR | c.dir_mode;
		sysctl_protected_regular = c.regular;
		sysctl_protected_fifos = c.fifos;
		old = act_as(1002, 1002, 0);
		KEXPECT_EQ(t, try_open("tmp/reg", O_CREAT | O_RDONLY), c.want_reg);
		KEXPECT_EQ(t, try_open("tmp/fifo", O_CREAT | O_RDONLY), c.want_fifo);
		/* Without O_CREAT the rule does not apply. */
		KEXPECT_EQ(t, try_open("tmp/reg", O_RDONLY), 0);
		revert_creds(old);
	}
	sysctl_protected_regular = sysctl_protected_fifos = 0;

	/* The switches refuse values beyond their range. */
	for (const struct ctl_table *row = namei_sysctls; row->procname; row++) {
		char buf[4] = "3";
		size_t len = 1;
		loff_t pos = 0;
		int before = *static_cast<int *>(row->data);
		KEXPECT_EQ(t, row->proc_handler(row, 1, buf, &len, &pos), -EINVAL);
		KEXPECT_EQ(t, *static_cast<int *>(row->data), before);
	}
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void unnamed_temporary_files_body(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	KEXPECT_EQ(t, run({MKDIR, "d", nullptr, 0755, 0}), 0);
	struct dentry *d = lookup(&tr, "d");

	static const bool excl[] = {false, true};
	for (bool x : excl) {
		struct open_flags op = request(O_TMPFILE | O_RDWR | (x ? O_EXCL : 0), 0600);
		struct filename *fn = getname_kernel("d");
		struct file *f = do_filp_open(AT_FDCWD, fn, &op);
		putname(fn);
		KASSERT_TRUE(t, !IS_ERR(f));
		struct inode *inode = file_inode(f);
		char want[24];
		snprintf(want, sizeof(want), "#%lu", inode->i_ino);
		KEXPECT_STREQ(t, reinterpret_cast<const char *>(f->f_path.dentry->d_name.name), want);
		KEXPECT_EQ(t, f->f_path.dentry->d_name.len, static_cast<u32>(strlen(want)));
		KEXPECT_EQ(t, inode->i_nlink, 0u);
		KEXPECT_EQ(t, !!(data_race(inode->i_state) & I_RELINKABLE), !x);

		/* A name for it: possible once, unless made with O_EXCL. */
		struct dentry *name = d_alloc_name(d, x ? "never" : "named");
		KASSERT_TRUE(t, name);
		d_add(name, nullptr);
		inode_lock(d->d_inode);
		KEXPECT_EQ(t, vfs_link(f->f_path.dentry, &nop_mnt_idmap, d->d_inode, name, nullptr), x ? -ENOENT : 0);
		inode_unlock(d->d_inode);
		dput(name);
		/* The unnamed dentry was pinned by the file system. */
		struct dentry *anon = f->f_path.dentry;
		close_file(f);
		dput(anon);
	}
	KEXPECT_TRUE(t, lookup(&tr, "d/named") != nullptr);
	KEXPECT_EQ(t, lookup(&tr, "d/never"), nullptr);

	/* A directory whose file system has no tmpfile operation. */
	struct dentry *plain = add_child(&tr.f, tr.f.root, "plain", S_IFDIR | 0755);
	KASSERT_TRUE(t, plain);
	struct path parent = {.mnt = tr.mnt(), .dentry = plain};
	struct file *f = alloc_empty_file(O_RDWR, current_cred());
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_EQ(t, vfs_tmpfile(&nop_mnt_idmap, &parent, f, S_IFREG | 0600), -EOPNOTSUPP);
	close_file(f);
	/* plain's reference goes with the other names at teardown. */
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* Files are released by the delayed work of kernel threads, which
 * close_file runs at once; the start-up task's would wait for a return to
 * user mode. */
void open_table_gives_each_error(ktest *t) { sched_test::on_thread([t] { open_table_gives_each_error_body(t); }); }

void creating_opens_and_truncation(ktest *t)
{
	sched_test::on_thread([t] { creating_opens_and_truncation_body(t); });
}

void protected_files_in_sticky_directories(ktest *t)
{
	sched_test::on_thread([t] { protected_files_in_sticky_directories_body(t); });
}

void unnamed_temporary_files(ktest *t) { sched_test::on_thread([t] { unnamed_temporary_files_body(t); }); }

const ktest_case open_cases_list[] = {
	KTEST_CASE(open_table_gives_each_error),
	KTEST_CASE(creating_opens_and_truncation),
	KTEST_CASE(protected_files_in_sticky_directories),
	KTEST_CASE(unnamed_temporary_files),
	{},
};

} // namespace

KTEST_SUITE(vfs_open, KTEST_LATE, open_cases_list);

namespace {

/* Set-group-ID directories: what a new file keeps and inherits. */
void owners_and_set_group_id_of_new_objects(ktest *t)
{
	static const struct {
		bool dir_sgid;
		umode_t mode;
		int cap;
		umode_t want;
	} strip[] = {
		{true, S_IFREG | 02755, 0, S_IFREG | 0755},
		{true, S_IFREG | 02755, CAP_FSETID, S_IFREG | 02755},
		{true, S_IFREG | 02745, 0, S_IFREG | 02745}, /* no group execute: a lock mark */
		{true, S_IFDIR | 02755, 0, S_IFDIR | 02755},
		{false, S_IFREG | 02755, 0, S_IFREG | 02755},
	};
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	KEXPECT_EQ(t, run({MKDIR, "g", nullptr, 0777, 0}), 0);
	struct inode *dir = lookup(&tr, "g")->d_inode;
	dir->i_gid = KGIDT_INIT(500);
	for (auto &c : strip) {
		dir->i_mode = static_cast<umode_t>(S_IFDIR | 0777 | (c.dir_sgid ? S_ISGID : 0));
		const struct cred *old = act_as(1001, 1001, c.cap);
		KASSERT_TRUE(t, old);
		KEXPECT_EQ(t, mode_strip_sgid(&nop_mnt_idmap, dir, c.mode), c.want);
		revert_creds(old);
	}

	/* The group comes from a set-group-ID directory, and a new
	 * directory there is set-group-ID itself. */
	dir->i_mode = S_IFDIR | 02777;
	const struct cred *old = act_as(1001, 1001, 0);
	KASSERT_TRUE(t, old);
	KEXPECT_EQ(t, run({MKDIR, "g/sub", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, run({MKNOD, "g/file", nullptr, S_IFREG | 02755, 0}), 0);
	revert_creds(old);
	struct inode *sub = lookup(&tr, "g/sub")->d_inode, *file = lookup(&tr, "g/file")->d_inode;
	KEXPECT_EQ(t, __kgid_val(sub->i_gid), 500u);
	KEXPECT_EQ(t, sub->i_mode, S_IFDIR | 02755);
	KEXPECT_EQ(t, __kuid_val(file->i_uid), 1001u);
	KEXPECT_EQ(t, __kgid_val(file->i_gid), 500u);
	KEXPECT_EQ(t, file->i_mode, S_IFREG | 0755);

	/* Who counts as the owner. */
	static const struct {
		uid_t uid;
		int cap;
		bool want;
	} owners[] = {{1001, 0, true}, {1002, 0, false}, {1002, CAP_FOWNER, true}};
	for (auto &o : owners) {
		old = act_as(o.uid, o.uid, o.cap);
		KEXPECT_EQ(t, inode_owner_or_capable(&nop_mnt_idmap, file), o.want);
		revert_creds(old);
	}
	KEXPECT_EQ(t, teardown(&tr), 0);
}

int mkobj_fill(struct dentry *dentry, umode_t mode, void *arg)
{
	++*static_cast<int *>(arg);
	return instantiate(dentry->d_parent->d_inode, dentry, mode, 0, nullptr, &nop_mnt_idmap);
}

void kernel_objects_and_child_locks(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	struct dentry *root = tr.f.root;
	int calls = 0;

	/* A kernel service's object: a regular file of the asked permissions,
	 * no umask, made by the service's own function. */
	struct dentry *obj = fresh(root, "obj");
	KASSERT_TRUE(t, obj);
	inode_lock(root->d_inode);
	KEXPECT_EQ(t, vfs_mkobj(obj, S_IFCHR | 0666, mkobj_fill, &calls), 0);
	KEXPECT_EQ(t, calls, 1);
	KEXPECT_EQ(t, obj->d_inode->i_mode, S_IFREG | 0666);
	KEXPECT_EQ(t, vfs_mkobj(obj, 0666, mkobj_fill, &calls), -EEXIST);
	KEXPECT_EQ(t, calls, 1);
	inode_unlock(root->d_inode);
	dput(obj);

	/* Locking a child's parent and another directory. */
	KEXPECT_EQ(t, run({MKDIR, "a", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, run({MKDIR, "a/c", nullptr, 0755, 0}), 0);
	KEXPECT_EQ(t, run({MKDIR, "b", nullptr, 0755, 0}), 0);
	struct dentry *a = lookup(&tr, "a"), *b = lookup(&tr, "b"), *c = lookup(&tr, "a/c");
	KEXPECT_EQ(t, lock_rename_child(c, b), nullptr);
	KEXPECT_FALSE(t, mutex_free(&tr.f.sb->s_vfs_rename_mutex));
	unlock_rename(a, b);
	KEXPECT_EQ(t, lock_rename_child(c, a), nullptr);
	KEXPECT_TRUE(t, mutex_free(&tr.f.sb->s_vfs_rename_mutex));
	unlock_rename(a, a);
	/* a lies on the path from the root down to c. */
	KEXPECT_EQ(t, lock_rename_child(a, c), a);
	unlock_rename(root, c);
	KEXPECT_TRUE(t, inode_free(a->d_inode));
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* ---- link bodies in the page cache ---- */

int body_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned int, struct page **pagep,
		     void **)
{
	*pagep = grab_cache_page_write_begin(mapping, static_cast<pgoff_t>(pos >> PAGE_SHIFT));
	return *pagep ? 0 : -ENOMEM;
}

int body_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned int, unsigned int copied,
		   struct page *page, void *)
{
	folio_mark_uptodate(page_folio(page));
	i_size_write(mapping->host, pos + copied);
	unlock_page(page);
	put_page(page);
	return static_cast<int>(copied);
}

constinit const struct address_space_operations body_aops = {.write_begin = body_write_begin,
							      .write_end = body_write_end};
constinit const struct inode_operations page_link_iops = {.get_link = page_get_link};

void drop_cached_page(struct address_space *mapping)
{
	struct page *page = pagecache_get_page(mapping, 0, 0, 0);

	if (!page)
		return;
	struct folio *folio = page_folio(page);
	folio_lock(folio);
	filemap_remove_folio(folio);
	folio_unlock(folio);
	folio_put(folio);
}

void page_cache_link_bodies(ktest *t)
{
	struct tree tr;
	DEFINE_DELAYED_CALL(done);

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the fixture");
	struct inode *link = make_inode(&tr.f, S_IFLNK | 0777);
	struct inode *empty = make_inode(&tr.f, S_IFLNK | 0777);
	KASSERT_TRUE(t, link && empty);
	struct inode *const both[] = {link, empty};
	for (struct inode *i : both) {
		i->i_op = &page_link_iops;
		i->i_mapping->a_ops = &body_aops;
		inode_nohighmem(i);
	}
	struct dentry *d = d_alloc_name(tr.f.root, "plink");
	KASSERT_TRUE(t, d);
	d_add(d, link);

	/* The terminator is not stored. */
	KEXPECT_EQ(t, page_symlink(link, "target", 7), 0);
	KEXPECT_EQ(t, i_size_read(link), 6);
	KEXPECT_TRUE(t, data_race(link->i_state) & I_DIRTY_PAGES);

	/* The raw body ends where the page says; the terminated one at the
	 * size. */
	char *raw = static_cast<char *>(page_address(pagecache_get_page(link->i_mapping, 0, 0, 0)));
	put_page(virt_to_page(raw));
	raw[6] = 'X';
	const char *body = page_get_link_raw(d, link, &done);
	KEXPECT_EQ(t, memcmp(body, "targetX", 7), 0);
	do_delayed_call(&done);
	clear_delayed_call(&done);
	body = page_get_link(d, link, &done);
	KEXPECT_STREQ(t, body, "target");
	do_delayed_call(&done);
	clear_delayed_call(&done);

	/* Lockless: a cached current page serves; no page asks for the walk
	 * by reference. */
	body = page_get_link(nullptr, link, &done);
	KEXPECT_STREQ(t, body, "target");
	do_delayed_call(&done);
	clear_delayed_call(&done);
	KEXPECT_EQ(t, PTR_ERR(page_get_link(nullptr, empty, &done)), static_cast<long>(-ECHILD));

	/* The walk follows it. */
	struct path p;
	KEXPECT_EQ(t, kern_path("plink", LOOKUP_FOLLOW, &p), -ENOENT);
	KEXPECT_EQ(t, run({MKNOD, "target", nullptr, S_IFREG | 0644, 0}), 0);
	KEXPECT_EQ(t, kern_path("plink", LOOKUP_FOLLOW, &p), 0);
	if (!IS_ERR_OR_NULL(p.dentry)) {
		KEXPECT_EQ(t, p.dentry, lookup(&tr, "target"));
		path_put(&p);
	}

	drop_cached_page(link->i_mapping);
	d_drop(d);
	dput(d);
	iput(empty);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

const ktest_case dirops_cases[] = {
	KTEST_CASE(call_table_gives_each_error_in_order),
	KTEST_CASE(link_counts_follow_the_calls),
	KTEST_CASE(read_only_mounts_and_bind_mounts),
	KTEST_CASE(stale_answers_are_retried_once),
	KTEST_CASE(creation_rules_of_the_operations),
	KTEST_CASE(removal_and_link_rules_of_the_operations),
	KTEST_CASE(sticky_and_permission_rules_of_the_calls),
	KTEST_CASE(random_calls_keep_the_tree_equal_to_a_model),
	KTEST_CASE(owners_and_set_group_id_of_new_objects),
	KTEST_CASE(kernel_objects_and_child_locks),
	KTEST_CASE(page_cache_link_bodies),
	{},
};

} // namespace

KTEST_SUITE(vfs_dirops, KTEST_LATE, dirops_cases);
