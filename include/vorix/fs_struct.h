/*
 * A task's file-system context: root, current directory and umask, shared
 * by the tasks cloned with the share-context flag.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/path.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>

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

/* Takes references on the task's root (or current directory). */
void get_fs_root(struct fs_struct *fs, struct path *root);
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
