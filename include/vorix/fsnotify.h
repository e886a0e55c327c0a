/*
 * File-change notification: the event bits, and the hooks the file-system
 * code calls. Each hook names its event and costs only a few loads when
 * nothing on the super block is watched.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/namei.h>
#include <vorix/types.h>
#include <uapi/vorix/stat.h>

struct qstr;

/* Event bits; back ends hand the low ones to user space unchanged. */
#define FSN_ACCESS         0x00000001u
#define FSN_MODIFY         0x00000002u
#define FSN_ATTRIB         0x00000004u
#define FSN_CLOSE_WRITE    0x00000008u
#define FSN_CLOSE_NOWRITE  0x00000010u
#define FSN_OPEN           0x00000020u
#define FSN_MOVED_FROM     0x00000040u
#define FSN_MOVED_TO       0x00000080u
#define FSN_CREATE         0x00000100u
#define FSN_DELETE         0x00000200u
#define FSN_DELETE_SELF    0x00000400u
#define FSN_MOVE_SELF      0x00000800u
#define FSN_OPEN_EXEC      0x00001000u
#define FSN_UNMOUNT        0x00002000u
#define FSN_Q_OVERFLOW     0x00004000u
#define FSN_ERROR          0x00008000u
#define FSN_IN_IGNORED     FSN_ERROR
#define FSN_OPEN_PERM      0x00010000u
#define FSN_ACCESS_PERM    0x00020000u
#define FSN_OPEN_EXEC_PERM 0x00040000u
#define FSN_EVENT_ON_CHILD 0x08000000u
#define FSN_RENAME         0x10000000u
#define FSN_DN_MULTISHOT   0x20000000u
#define FSN_ISDIR          0x40000000u

#define FSN_CLOSE (FSN_CLOSE_WRITE | FSN_CLOSE_NOWRITE)
#define FSN_MOVE  (FSN_MOVED_FROM | FSN_MOVED_TO)
#define ALL_FSNOTIFY_EVENTS      0x1007ffffu
#define ALL_FSNOTIFY_DIRENT_EVENTS (FSN_CREATE | FSN_DELETE | FSN_MOVE | FSN_RENAME)
#define FSN_EVENTS_POSS_ON_CHILD 0x0007103fu
#define ALL_FSNOTIFY_PERM_EVENTS (FSN_OPEN_PERM | FSN_ACCESS_PERM | FSN_OPEN_EXEC_PERM)

/* The datum of an error event. */
struct fs_error_report {
	int error;
	struct inode *inode;
	struct super_block *sb;
};

/* What an event's datum is. */
enum fsnotify_data_type {
	FSNOTIFY_EVENT_NONE,
	FSNOTIFY_EVENT_PATH,
	FSNOTIFY_EVENT_INODE,
	FSNOTIFY_EVENT_DENTRY,
	FSNOTIFY_EVENT_ERROR,
};

EXTERN_C {
int fsnotify(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *name,
	     struct inode *inode, u32 cookie);
int __fsnotify_parent(struct dentry *dentry, u32 mask, const void *data, int data_type);
void __fsnotify_inode_delete(struct inode *inode);
void __fsnotify_vfsmount_delete(struct vfsmount *mnt);
void fsnotify_sb_delete(struct super_block *sb);
u32 fsnotify_get_cookie(void);
}

/* Anything on the super block watched at all? */
static inline bool fsnotify_sb_has_watchers(const struct super_block *sb)
{
	return atomic_long_read(&sb->s_fsnotify_connectors) != 0;
}

static inline int fsnotify_name(u32 mask, const void *data, int data_type, struct inode *dir,
				const struct qstr *name, u32 cookie)
{
	if (!fsnotify_sb_has_watchers(dir->i_sb))
		return 0;
	return fsnotify(mask, data, data_type, dir, name, nullptr, cookie);
}

static inline void fsnotify_dirent(struct inode *dir, struct dentry *dentry, u32 mask)
{
	fsnotify_name(mask, dentry, FSNOTIFY_EVENT_DENTRY, dir, &dentry->d_name, 0);
}

static inline void fsnotify_inode(struct inode *inode, u32 mask)
{
	if (!fsnotify_sb_has_watchers(inode->i_sb))
		return;
	if (S_ISDIR(inode->i_mode))
		mask |= FSN_ISDIR;
	fsnotify(mask, inode, FSNOTIFY_EVENT_INODE, nullptr, nullptr, inode, 0);
}

/* An event on a dentry's object, told to the parent first when the parent
 * watches its children. */
static inline int fsnotify_parent(struct dentry *dentry, u32 mask, const void *data, int data_type)
{
	struct inode *inode = d_inode(dentry);

	if (!fsnotify_sb_has_watchers(inode->i_sb))
		return 0;

	if (S_ISDIR(inode->i_mode)) {
		mask |= FSN_ISDIR;
		/* A directory tells its parent only while the parent watches. */
		if (!(dentry->d_flags & DENTRY_PARENT_WATCHED))
			return fsnotify(mask, data, data_type, nullptr, nullptr, inode, 0);
	}
	if (dentry == dentry->d_parent)
		return fsnotify(mask, data, data_type, nullptr, nullptr, inode, 0);
	return __fsnotify_parent(dentry, mask, data, data_type);
}

static inline void fsnotify_dentry(struct dentry *dentry, u32 mask)
{
	fsnotify_parent(dentry, mask, dentry, FSNOTIFY_EVENT_DENTRY);
}

static inline int fsnotify_file(struct file *file, u32 mask)
{
	const struct path *path;

	if (file->f_mode & (FMODE_NO_NOTIFY | FMODE_PATH_ONLY))
		return 0;
	/* A backing file reports the path users see through it. */
	path = (file->f_mode & FMODE_BACKING_FILE) ? backing_file_real_path(file) : &file->f_path;
	return fsnotify_parent(path->dentry, mask, path, FSNOTIFY_EVENT_PATH);
}

static inline int fsnotify_perm(struct file *file, int mask)
{
	int ret;

	if (!(mask & (MAY_OPEN | MAY_READ)))
		return 0;
	if (mask & MAY_OPEN) {
		if (file->f_flags & 0x20 /* O_FOR_EXEC */) {
			ret = fsnotify_file(file, FSN_OPEN_EXEC_PERM);
			if (ret)
				return ret;
		}
		return fsnotify_file(file, FSN_OPEN_PERM);
	}
	return fsnotify_file(file, FSN_ACCESS_PERM);
}

static inline void fsnotify_access(struct file *file) { fsnotify_file(file, FSN_ACCESS); }
static inline void fsnotify_modify(struct file *file) { fsnotify_file(file, FSN_MODIFY); }

static inline void fsnotify_open(struct file *file)
{
	u32 mask = FSN_OPEN;

	if (file->f_flags & 0x20 /* O_FOR_EXEC */)
		mask |= FSN_OPEN_EXEC;
	fsnotify_file(file, mask);
}

static inline void fsnotify_close(struct file *file)
{
	fsnotify_file(file, (file->f_mode & FMODE_WRITE) ? FSN_CLOSE_WRITE : FSN_CLOSE_NOWRITE);
}

static inline void fsnotify_xattr(struct dentry *dentry) { fsnotify_dentry(dentry, FSN_ATTRIB); }

/* The events an attribute change raises, from its request bits. */
static inline void fsnotify_change(struct dentry *dentry, unsigned int ia_valid)
{
	u32 mask = 0;

	if (ia_valid & IA_UID)
		mask |= FSN_ATTRIB;
	if (ia_valid & IA_GID)
		mask |= FSN_ATTRIB;
	if (ia_valid & IA_SIZE)
		mask |= FSN_MODIFY;
	/* both times implies a utime(s) call */
	if ((ia_valid & (IA_ATIME | IA_MTIME)) == (IA_ATIME | IA_MTIME))
		mask |= FSN_ATTRIB;
	else if (ia_valid & IA_ATIME)
		mask |= FSN_ACCESS;
	else if (ia_valid & IA_MTIME)
		mask |= FSN_MODIFY;
	if (ia_valid & IA_MODE)
		mask |= FSN_ATTRIB;
	if (mask)
		fsnotify_dentry(dentry, mask);
}

static inline void fsnotify_link_count(struct inode *inode) { fsnotify_inode(inode, FSN_ATTRIB); }

static inline void fsnotify_create(struct inode *dir, struct dentry *dentry)
{
	fsnotify_dirent(dir, dentry, FSN_CREATE);
}

static inline void fsnotify_mkdir(struct inode *dir, struct dentry *dentry)
{
	fsnotify_dirent(dir, dentry, FSN_CREATE | FSN_ISDIR);
}

static inline void fsnotify_link(struct inode *dir, struct inode *inode, struct dentry *new_dentry)
{
	fsnotify_link_count(inode);
	fsnotify_name(FSN_CREATE, inode, FSNOTIFY_EVENT_INODE, dir, &new_dentry->d_name, 0);
}

static inline void fsnotify_delete(struct inode *dir, struct inode *inode, struct dentry *dentry)
{
	u32 mask = FSN_DELETE;

	if (S_ISDIR(inode->i_mode))
		mask |= FSN_ISDIR;
	fsnotify_name(mask, inode, FSNOTIFY_EVENT_INODE, dir, &dentry->d_name, 0);
}

static inline void fsnotify_unlink(struct inode *dir, struct dentry *dentry)
{
	fsnotify_delete(dir, d_inode(dentry), dentry);
}

static inline void fsnotify_rmdir(struct inode *dir, struct dentry *dentry)
{
	fsnotify_delete(dir, d_inode(dentry), dentry);
}

/* The object itself is gone: its watchers hear it, then lose their marks. */
EXTERN_C void fsnotify_inoderemove(struct inode *inode);

static inline void fsnotify_vfsmount_delete(struct vfsmount *mnt) { __fsnotify_vfsmount_delete(mnt); }

EXTERN_C void fsnotify_move(struct inode *old_dir, struct inode *new_dir, const struct qstr *old_name,
			    int isdir, struct inode *target, struct dentry *moved);

/* Removes the dentry and tells the directory, keeping the inode alive for
 * the event. */
static inline void d_delete_notify(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	ihold(inode);
	d_delete(dentry);
	fsnotify_delete(dir, inode, dentry);
	iput(inode);
}

/* A file system reports an error on the instance (and the inode, if any). */
static inline int fsnotify_sb_error(struct super_block *sb, struct inode *inode, int error)
{
	struct fs_error_report report = {error, inode, sb};

	return fsnotify(FSN_ERROR, &report, FSNOTIFY_EVENT_ERROR, nullptr, nullptr, nullptr, 0);
}
