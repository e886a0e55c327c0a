/*
 * A task's file-system context: root, current directory and umask, shared
 * by the tasks cloned with the share-context flag.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/path.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>

struct dentry;
struct task_struct;

struct fs_struct {
	int users;       /* lock */
	spinlock_t lock; /* guards users, in_exec, root and pwd */
	/* Bumped around every change of root or pwd, under lock, so RCU-mode
	 * readers take the pair without it. */
	seqcount_t seq;
	int umask;
	int in_exec; /* lock */
	struct path root, pwd;
};

EXTERN_C {
extern struct fs_struct init_fs;
extern struct kmem_cache *fs_cachep;

int current_umask(void);
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
void chroot_fs_refs(const struct path *old_root, const struct path *new_root);
struct fs_struct *copy_fs_struct(struct fs_struct *old);
void free_fs_struct(struct fs_struct *fs);
void exit_fs(struct task_struct *tsk);
[[nodiscard]] int unshare_fs_struct(void);
}

/*
 * Path strings, built at the end of the caller's buffer: each returns the
 * start of the terminated text there, or an error pointer (ENAMETOOLONG
 * when it does not fit).
 */
EXTERN_C {
/* Relative to the caller's root (or from the top of the tree outside it);
 * " (deleted)" follows a removed name. */
char *d_path(const struct path *path, char *buf, int buflen);
/* Relative to root; null when the path is not below it. */
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen);
/* From the top of the mount tree; EINVAL in a detached tree. */
char *d_absolute_path(const struct path *path, char *buf, int buflen);
/* Within the dentry's file system; dentry_path marks a removed name
 * with "//deleted". */
char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen);
char *dentry_path(const struct dentry *dentry, char *buf, int buflen);
/* Names a file system makes up for its unnamed objects. */
__printf(3, 4) char *dynamic_dname(char *buffer, int buflen, const char *fmt, ...);
char *simple_dname(struct dentry *dentry, char *buffer, int buflen);
long sys_getcwd(char __user *buf, unsigned long size);
}

/* Takes references on the task's root (or current directory). */
void get_fs_root(struct fs_struct *fs, struct path *root);
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
