/*
 * A small file system for the mount suites: each instance gets a root of
 * its own, and its contexts record the parameters they were given.
 */
#pragma once

#include <vorix/fs.h>
#include <vorix/fs_context.h>

#include <vorix/dcache.h>

namespace mounts_fixture {

/* The parameters a context saw, "key=value" or "key", comma-separated. */
struct seen {
	char text[256];
};

extern struct file_system_type ktfs_type;        /* get_tree_nodev */
extern struct file_system_type ktfs_single_type; /* get_tree_single */
extern struct file_system_type ktfs_legacy_type; /* monolithic mount */
extern struct file_system_type ktfs_subtype_type; /* "ktfssub", takes subtypes */
extern struct file_system_type ktfs_time32_type;  /* "ktfs32": s_time_max 0x7fffffff */
extern char ktfs_legacy_data[4096];               /* the option page of the last legacy mount */
extern int ktfs_fill_error;                      /* returned by the next fill */
extern int ktfs_freeze_error;                    /* returned by freeze_fs */
extern int ktfs_freeze_calls, ktfs_unfreeze_calls;
extern void (*ktfs_fill_hook)(void);             /* run once by the next fill */

/* A directory inode of an instance, and a root made of one. */
struct inode *make_dir_inode(struct super_block *sb);
/* An inode of the given mode with no operations (a file, a link). */
struct inode *make_inode(struct super_block *sb, umode_t mode);
struct dentry *make_root(struct super_block *sb);

/* Runs fn in a kernel thread and waits for it: a kernel thread's final
 * mntput is cleaned up by a work item the test can wait for, where PID 1's
 * would wait for a return to user mode. */
void run_in_kthread(void (*fn)(void *), void *arg);

struct registered {
	bool ok;
	registered();
	~registered();
};

} // namespace mounts_fixture
