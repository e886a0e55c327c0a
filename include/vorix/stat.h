/*
 * A file's attributes as the kernel collects them (kstat), the queries that
 * fill the record, and their conversions to the user-space layouts.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/kdev_t.h>
#include <vorix/time64.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>
#include <uapi/vorix/stat.h>
#include <uapi/vorix/statx.h>

struct dentry;
struct file;
struct filename;
struct inode;
struct mnt_idmap;
struct path;

typedef unsigned short umode_t;

/* Kernel-internal: the change cookie is never asked for nor shown by user space. */
#define STX_CHANGE_COOKIE         0x40000000u
#define STX_ATTR_CHANGE_MONOTONIC 0x8000000000000000ull

struct kstat {
	u32 result_mask; /* which STX_ fields are valid */
	umode_t mode;
	unsigned int nlink;
	u32 blksize;
	u64 attributes;
	u64 attributes_mask;
	u64 ino;
	dev_t dev;
	dev_t rdev;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct timespec64 atime;
	struct timespec64 mtime;
	struct timespec64 ctime;
	struct timespec64 btime;
	u64 blocks; /* 512-byte units */
	u64 mnt_id;
	u32 dio_mem_align;
	u32 dio_offset_align;
	u64 change_cookie;
};

EXTERN_C {
void generic_fillattr(struct mnt_idmap *idmap, u32 request_mask, struct inode *inode, struct kstat *stat);
void generic_fill_statx_attr(struct inode *inode, struct kstat *stat);
[[nodiscard]] int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask,
				    unsigned int query_flags);
[[nodiscard]] int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask,
			      unsigned int query_flags);
[[nodiscard]] int vfs_fstat(int fd, struct kstat *stat);
[[nodiscard]] int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flags);
[[nodiscard]] int vfs_statx(int dfd, struct filename *filename, int flags, struct kstat *stat, u32 request_mask);
[[nodiscard]] int do_statx(int dfd, struct filename *filename, unsigned int flags, unsigned int mask,
			   struct statx __user *buffer);
[[nodiscard]] int cp_new_stat(const struct kstat *stat, struct stat __user *statbuf);
[[nodiscard]] int cp_new_stat64(const struct kstat *stat, struct stat64 __user *statbuf);
[[nodiscard]] int cp_statx(const struct kstat *stat, struct statx __user *buffer);
int getname_statx_lookup_flags(int flags);
int do_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz);

/* The system-call bodies */
long ksys_newstat(const char __user *filename, struct stat __user *statbuf);
long ksys_newlstat(const char __user *filename, struct stat __user *statbuf);
long ksys_newfstat(unsigned int fd, struct stat __user *statbuf);
long ksys_stat64(const char __user *filename, struct stat64 __user *statbuf);
long ksys_lstat64(const char __user *filename, struct stat64 __user *statbuf);
long ksys_fstat64(unsigned long fd, struct stat64 __user *statbuf);
long ksys_fstatat64(int dfd, const char __user *filename, struct stat64 __user *statbuf, int flag);
long ksys_statx(int dfd, const char __user *filename, unsigned flags, unsigned int mask,
		struct statx __user *buffer);
long ksys_readlink(const char __user *path, char __user *buf, int bufsiz);
long ksys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz);

/* The block count of an inode, kept as 512-byte units and a remainder. */
void __inode_add_bytes(struct inode *inode, loff_t bytes);
void inode_add_bytes(struct inode *inode, loff_t bytes);
void __inode_sub_bytes(struct inode *inode, loff_t bytes);
void inode_sub_bytes(struct inode *inode, loff_t bytes);
loff_t inode_get_bytes(struct inode *inode);
void inode_set_bytes(struct inode *inode, loff_t bytes);
}
