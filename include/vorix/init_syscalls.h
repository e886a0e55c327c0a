/*
 * File operations for start-up code: each does what its system call does,
 * on names held in kernel memory, relative to the calling task's current
 * directory, and returns 0 or a negative error. All but path_permission
 * are discarded after boot.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

typedef unsigned short umode_t;

struct file;
struct kstat;
struct path;
struct timespec64;

EXTERN_C {
[[nodiscard]] int init_mount(const char *dev_name, const char *dir_name, const char *type_page,
			     unsigned long flags, void *data_page);
[[nodiscard]] int init_umount(const char *name, int flags);
[[nodiscard]] int init_chdir(const char *filename);
[[nodiscard]] int init_chroot(const char *filename);
[[nodiscard]] int init_chown(const char *filename, uid_t user, gid_t group, int flags);
[[nodiscard]] int init_chmod(const char *filename, umode_t mode);
[[nodiscard]] int init_eaccess(const char *filename);
[[nodiscard]] int init_stat(const char *filename, struct kstat *stat, int flags);
[[nodiscard]] int init_mknod(const char *filename, umode_t mode, unsigned int dev);
[[nodiscard]] int init_link(const char *oldname, const char *newname);
[[nodiscard]] int init_symlink(const char *oldname, const char *newname);
[[nodiscard]] int init_unlink(const char *pathname);
[[nodiscard]] int init_mkdir(const char *pathname, umode_t mode);
[[nodiscard]] int init_rmdir(const char *pathname);
[[nodiscard]] int init_utimes(const char *filename, struct timespec64 *ts);
[[nodiscard]] int init_dup(struct file *file);

/* Permission to the path's inode under its mount's ID mapping. */
[[nodiscard]] int path_permission(const struct path *path, int mask);
} // EXTERN_C
