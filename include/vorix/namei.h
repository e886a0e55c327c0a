/* Path walks, permission checks and the directory operations. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/atomic.h>
#include <vorix/path.h>
#include <vorix/types.h>
#include <uapi/vorix/limits.h>

struct dentry;
struct inode;
struct mnt_idmap;
struct qstr;
struct vfsmount;

/* Permission masks */
#define MAY_EXEC      0x00000001
#define MAY_WRITE     0x00000002
#define MAY_READ      0x00000004
#define MAY_APPEND    0x00000008
#define MAY_ACCESS    0x00000010
#define MAY_OPEN      0x00000020
#define MAY_CHDIR     0x00000040
#define MAY_NOT_BLOCK 0x00000080

/* Lookup flags */
#define LOOKUP_FOLLOW      0x0001
#define LOOKUP_DIRECTORY   0x0002
#define LOOKUP_AUTOMOUNT   0x0004
#define LOOKUP_EMPTY       0x4000
#define LOOKUP_DOWN        0x8000
#define LOOKUP_MOUNTPOINT  0x0080
#define LOOKUP_REVAL       0x0020
#define LOOKUP_RCU         0x0040
#define LOOKUP_OPEN        0x0100
#define LOOKUP_CREATE      0x0200
#define LOOKUP_EXCL        0x0400
#define LOOKUP_RENAME_TARGET 0x0800
#define LOOKUP_PARENT      0x0010
#define LOOKUP_NO_SYMLINKS 0x010000
#define LOOKUP_NO_MAGICLINKS 0x020000
#define LOOKUP_NO_XDEV     0x040000
#define LOOKUP_BENEATH     0x080000
#define LOOKUP_IN_ROOT     0x100000
#define LOOKUP_CACHED      0x200000
#define LOOKUP_IS_SCOPED   (LOOKUP_BENEATH | LOOKUP_IN_ROOT)
#define LOOKUP_INTENT_FLAGS (LOOKUP_OPEN | LOOKUP_CREATE | LOOKUP_EXCL)

/* Type of the last component of a walk */
enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT };

/* Switches under /proc/sys/fs */
EXTERN_C int sysctl_protected_symlinks;
EXTERN_C int sysctl_protected_hardlinks;
EXTERN_C int sysctl_protected_fifos;
EXTERN_C int sysctl_protected_regular;

/* A path name copied into kernel memory. Only the creator writes it
 * before sharing it; afterwards only refcnt changes. */
struct filename {
	const char *name;           /* the string: iname, or a whole names_cache object */
	const char __user *uptr;    /* where it came from; null for a kernel string */
	atomic_t refcnt;
	void *aname;                /* audit record; always null */
	char iname[];
};
static_assert(__builtin_offsetof(struct filename, iname) == 16);

/* The longest name kept inline in one names_cache object. */
#define EMBEDDED_NAME_MAX (PATH_MAX - __builtin_offsetof(struct filename, iname))

EXTERN_C {
[[nodiscard]] struct filename *getname_flags(const char __user *filename, int flags, int *empty);
[[nodiscard]] struct filename *getname(const char __user *filename);
[[nodiscard]] struct filename *getname_uflags(const char __user *filename, int uflags);
[[nodiscard]] struct filename *getname_kernel(const char *filename);
void putname(struct filename *name);
}

EXTERN_C {
[[nodiscard]] int inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);
[[nodiscard]] int generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);
bool __check_sticky(struct mnt_idmap *idmap, struct inode *dir, struct inode *inode);
[[nodiscard]] int may_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *child);
[[nodiscard]] int may_delete(struct mnt_idmap *idmap, struct inode *dir, struct dentry *victim, bool isdir);
/* May the object at path be opened with acc_mode (MAY_*) and open flags? */
[[nodiscard]] int may_open(struct mnt_idmap *idmap, const struct path *path, int acc_mode, int flag);
bool may_open_dev(const struct path *path);
/* The protected hard-link rule for a new link to the file at link. */
[[nodiscard]] int may_linkat(struct mnt_idmap *idmap, const struct path *link);
}

struct ctl_table;
/* The four "protected_*" switches registered under fs, ended by an empty row. */
EXTERN_C const struct ctl_table namei_sysctls[];

/* Lookup drivers: the name stays the caller's. */
EXTERN_C {
[[nodiscard]] int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path,
				  const struct path *root);
[[nodiscard]] int filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
				    struct qstr *last, int *type);
[[nodiscard]] int __filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
				      struct qstr *last, int *type, const struct path *root);
/* For a file system's get_link: moves the walk in progress to path,
 * whose references it takes over. */
[[nodiscard]] int nd_jump_link(const struct path *path);
}

struct delayed_call;

EXTERN_C {
/* Whole paths */
[[nodiscard]] int kern_path(const char *name, unsigned int flags, struct path *path);
[[nodiscard]] int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path,
				     int *empty);
static inline int user_path_at(int dfd, const char __user *name, unsigned flags, struct path *path)
{
	return user_path_at_empty(dfd, name, flags, path, nullptr);
}
[[nodiscard]] int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name,
				  unsigned int flags, struct path *path);
[[nodiscard]] int vfs_path_parent_lookup(struct filename *filename, unsigned int flags, struct path *parent,
					 struct qstr *last, const struct path *root);
[[nodiscard]] struct dentry *kern_path_locked(const char *name, struct path *path);
[[nodiscard]] struct dentry *kern_path_parent(const char *name, struct path *path);

/* Single names below a held directory */
[[nodiscard]] struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags);
[[nodiscard]] struct dentry *lookup_one_qstr_excl(const struct qstr *name, struct dentry *base, unsigned int flags);
[[nodiscard]] struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len);
[[nodiscard]] struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
[[nodiscard]] struct dentry *lookup_one(struct mnt_idmap *idmap, const char *name, struct dentry *base, int len);
[[nodiscard]] struct dentry *lookup_one_unlocked(struct mnt_idmap *idmap, const char *name, struct dentry *base,
						 int len);
[[nodiscard]] struct dentry *lookup_one_positive_unlocked(struct mnt_idmap *idmap, const char *name,
							  struct dentry *base, int len);
[[nodiscard]] struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len);
[[nodiscard]] struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len);

/* One mount boundary */
int follow_up(struct path *path);
int follow_down_one(struct path *path);
[[nodiscard]] int follow_down(struct path *path, unsigned int flags);
[[nodiscard]] int path_pts(struct path *path);

/* Symbolic-link bodies */
[[nodiscard]] int readlink_copy(char __user *buffer, int buflen, const char *link);
[[nodiscard]] int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen);
[[nodiscard]] const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done);
/* Bodies kept in page 0 of the link's page cache: get_link and readlink
 * operations for file systems, and the writer of such a body (len counts
 * the terminator, which is not stored). */
[[nodiscard]] const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
[[nodiscard]] const char *page_get_link_raw(struct dentry *dentry, struct inode *inode,
					    struct delayed_call *callback);
[[nodiscard]] int page_readlink(struct dentry *dentry, char __user *buffer, int buflen);
[[nodiscard]] int page_symlink(struct inode *inode, const char *symname, int len);
}

/* Directory operations: the caller holds the parent's inode lock (both
 * parents' for a rename, through lock_rename). */
#define RENAME_FLAG_NOREPLACE 0x1 /* fail if the target exists */
#define RENAME_FLAG_EXCHANGE  0x2 /* swap source and target */
#define RENAME_FLAG_WHITEOUT  0x4 /* leave a whiteout at the source */

typedef unsigned short umode_t;
typedef u32 dev_t;

struct renamedata {
	struct mnt_idmap *old_mnt_idmap;
	struct inode *old_dir;
	struct dentry *old_dentry;
	struct mnt_idmap *new_mnt_idmap;
	struct inode *new_dir;
	struct dentry *new_dentry;
	/* Where an inode whose delegation must be broken is handed back,
	 * referenced, with EAGAIN; may be null. */
	struct inode **delegated_inode;
	unsigned int flags;
};

EXTERN_C {
[[nodiscard]] int vfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode,
			     bool want_excl);
[[nodiscard]] int vfs_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode,
			    dev_t dev);
[[nodiscard]] int vfs_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode);
[[nodiscard]] int vfs_symlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry,
			      const char *oldname);
[[nodiscard]] int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *),
			    void *arg);
[[nodiscard]] int vfs_link(struct dentry *old_dentry, struct mnt_idmap *idmap, struct inode *dir,
			   struct dentry *new_dentry, struct inode **delegated_inode);
[[nodiscard]] int vfs_unlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry,
			     struct inode **delegated_inode);
[[nodiscard]] int vfs_rmdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry);
[[nodiscard]] int vfs_rename(struct renamedata *rd);

/* Locks both parents of a rename; returns the child of one that lies on
 * the path to the other (the trap), or null. */
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
struct dentry *lock_rename_child(struct dentry *c1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);
}

/* Creating a name: the negative dentry, its parent locked and write access
 * to the mount held until done_path_create. */
EXTERN_C {
[[nodiscard]] struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path,
					      unsigned int lookup_flags);
[[nodiscard]] struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path,
					      unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);

/* The bodies of the directory-changing calls; each puts the names it is
 * given. */
int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev);
int do_mkdirat(int dfd, struct filename *name, umode_t mode);
int do_rmdir(int dfd, struct filename *name);
int do_unlinkat(int dfd, struct filename *name);
int do_symlinkat(struct filename *from, int newdfd, struct filename *to);
int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags);
int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags);

long ksys_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev);
long ksys_mknod(const char __user *filename, umode_t mode, unsigned int dev);
long ksys_mkdirat(int dfd, const char __user *pathname, umode_t mode);
long ksys_mkdir(const char __user *pathname, umode_t mode);
long ksys_rmdir(const char __user *pathname);
long ksys_unlink(const char __user *pathname);
long ksys_unlinkat(int dfd, const char __user *pathname, int flag);
long ksys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname);
long ksys_symlink(const char __user *oldname, const char __user *newname);
long ksys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags);
long ksys_link(const char __user *oldname, const char __user *newname);
long ksys_renameat2(int olddfd, const char __user *oldname, int newdfd, const char __user *newname,
		    unsigned int flags);
long ksys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname);
long ksys_rename(const char __user *oldname, const char __user *newname);
}

/* Opening by path: the open request as the open calls translated it. */
struct open_flags;
struct file;
struct cred;
EXTERN_C {
[[nodiscard]] struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op);
[[nodiscard]] struct file *do_file_open_root(const struct path *root, const char *name,
					     const struct open_flags *op);
/* An unnamed file in the directory at parentpath, which a later link may
 * name unless O_EXCL was asked. */
[[nodiscard]] int vfs_tmpfile(struct mnt_idmap *idmap, const struct path *parentpath, struct file *file,
			      umode_t mode);
[[nodiscard]] struct file *kernel_tmpfile_open(struct mnt_idmap *idmap, const struct path *parentpath, umode_t mode,
					       int open_flag, const struct cred *cred);
}
