/*
 * CALL SITE: stand-in for the mount share's per-task file-system context
 * until it lands: root, current directory and umask, with the lock and
 * sequence count the path walk reads them under. The owner's header
 * replaces this file whole.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/path.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>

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

int current_umask(void);
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
}

/* Takes references on the task's root (or current directory). */
void get_fs_root(struct fs_struct *fs, struct path *root);
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
