/*
 * Open files without a file system for the descriptor and open-file
 * suites: counted files from alloc_empty_file with an empty operations
 * table, and a private descriptor table for the case's thread, so that
 * the table the start-up tasks share is left alone.
 */
#pragma once

#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/mount.h>
#include <vorix/slab.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "vfs_fixture.h"

namespace files_fixture {

inline constexpr struct file_operations empty_fops = {};

/* A counted file that was never opened: its release only frees it. */
inline struct file *new_file(int flags = 2 /* O_RDWR */)
{
	struct file *f = alloc_empty_file(flags, current_cred());
	if (IS_ERR(f))
		return nullptr;
	f->f_op = &empty_fops;
	return f;
}

/* A file on a small file system of its own: its inode, dentry, a kernel
 * mount and the super block, enough to open, read, write and seek. */
struct object {
	vfs_fixture::fs fs;
	struct path path;
	struct inode *inode;
	struct super_block *sb;
};

inline object *new_object(umode_t mode, const struct file_operations *fops)
{
	object *o = static_cast<object *>(kzalloc(sizeof(object), GFP_KERNEL));
	if (!o)
		return nullptr;
	if (!vfs_fixture::kmount(&o->fs)) {
		kfree(o);
		return nullptr;
	}
	struct dentry *d = vfs_fixture::add_child(&o->fs, o->fs.root, "object", mode);
	if (!d || !d_inode(d)) {
		dput(d);
		vfs_fixture::kunmount(&o->fs);
		kfree(o);
		return nullptr;
	}
	o->sb = o->fs.sb;
	o->sb->s_maxbytes = OFFSET_MAX;
	o->inode = d_inode(d);
	o->inode->i_fop = fops;
	o->path = {o->fs.mnt, d};
	return o;
}

/* Opens the object as dentry_open does for a looked-up path. */
inline struct file *open_object(object *o, int flags)
{
	return dentry_open(&o->path, flags, current_cred());
}

/* Frees an object once every file opened on it has been released. */
inline void free_object(object *o)
{
	flush_delayed_fput();
	dput(o->path.dentry);
	vfs_fixture::kunmount(&o->fs);
	kfree(o);
}

/* Installs the file at the lowest free descriptor: the descriptor, or a
 * negative error. */
inline int install(struct file *f)
{
	int fd = get_unused_fd_flags(0);

	if (fd >= 0)
		fd_install(static_cast<unsigned int>(fd), f);
	return fd;
}

/* Runs body() with a private, empty descriptor table, which is dropped
 * (closing what is left) when body returns; the caller is a kernel thread. */
template <typename F> void private_files(F body)
{
	{
		struct task_struct *me = current;
		struct files_struct *old = me->files;
		struct fd_range all = {0, ~0u};
		struct files_struct *mine = dup_fd(old, &all);

		if (IS_ERR(mine))
			return;
		task_lock(me);
		me->files = mine;
		task_unlock(me);
		/* Whatever the shared table held is not the case's. */
		__close_range(0, ~0u, 0);
		body();
		task_lock(me);
		me->files = old;
		task_unlock(me);
		put_files_struct(mine);
		flush_delayed_fput();
	}
}

/* The same on a kernel thread of its own. */
template <typename F> void with_private_files(F body)
{
	sched_test::on_thread([&] { private_files(body); });
}

} // namespace files_fixture
