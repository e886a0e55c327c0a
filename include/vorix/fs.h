/*
 * The page-cache side of files: address_space, the index of a file's cached
 * folios, with its operations table. The inode and the open file are kept
 * to the members the memory code reads; the VFS completes them.
 */
#pragma once

#define __user /* a user-space address */

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/list.h>
#include <vorix/llist.h>
#include <vorix/mutex.h>
#include <vorix/path.h>
#include <vorix/pid_types.h>
#include <vorix/rwlock_types.h>
#include <vorix/time64.h>
#include <vorix/uidgid.h>
#include <vorix/rbtree_types.h>
#include <vorix/rwsem.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>
#include <vorix/xarray.h>
#include <vorix/init.h>

struct address_space;
struct bdi_writeback;
struct cdev;
struct super_block;
struct folio;
struct inode;
struct file;
struct kiocb;
struct iov_iter;
struct mnt_idmap;
struct open_how;
struct page;
struct readahead_control;
struct writeback_control;

typedef unsigned int fmode_t;
typedef unsigned short umode_t;

/* The operations a file system gives its mappings; any slot may be empty. */
struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*read_folio)(struct file *file, struct folio *folio);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	bool (*dirty_folio)(struct address_space *mapping, struct folio *folio);
	void (*readahead)(struct readahead_control *rac);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			   struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			 unsigned int copied, struct page *page, void *fsdata);
	void (*invalidate_folio)(struct folio *folio, size_t offset, size_t len);
	bool (*release_folio)(struct folio *folio, gfp_t gfp);
	/* Called once the folio has left the index, before its last page-cache
	 * reference goes. */
	void (*free_folio)(struct folio *folio);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*launder_folio)(struct folio *folio);
	bool (*is_partially_uptodate)(struct folio *folio, size_t from, size_t count);
	int (*error_remove_page)(struct address_space *mapping, struct page *page);
};

/* address_space.flags */
enum mapping_flags : unsigned int {
	AS_EIO = 0,
	AS_ENOSPC = 1,
	AS_MM_ALL_LOCKS = 2,
	AS_UNEVICTABLE = 3,
	AS_EXITING = 4,
	AS_NO_WRITEBACK_TAGS = 5,
	AS_LARGE_FOLIO_SUPPORT = 6,
	AS_RELEASE_ALWAYS = 7,
	AS_STABLE_WRITES = 8,
};

/*
 * A file's cached data: page index -> folio, or a value entry (a shadow of
 * an evicted folio, or a tmpfs swap entry). Stores into i_pages happen under
 * its lock with interrupts off; lookups run under RCU alone.
 */
struct address_space {
	struct inode *host;
	struct xarray i_pages;
	/* Shared by page-cache fills (reads, faults); exclusive while the cache
	 * is invalidated (truncation, hole punching). */
	struct rw_semaphore invalidate_lock;
	gfp_t gfp_mask; /* for this mapping's folios */
	atomic_t i_mmap_writable; /* shared writable mappings */
	struct rb_root_cached i_mmap; /* the areas mapping the file; i_mmap_rwsem */
	struct rw_semaphore i_mmap_rwsem;
	unsigned long nrpages; /* folio pages in i_pages (not value entries); i_pages lock */
	pgoff_t writeback_index; /* where cyclic writeback resumes */
	const struct address_space_operations *a_ops;
	unsigned long flags; /* mapping_flags bits, changed atomically */
	errseq_t wb_err;
	spinlock_t private_lock; /* for the file system's buffers */
	struct list_head private_list;
	void *private_data;
};

/* The inode members the page cache reads. */
struct inode {
	spinlock_t i_lock; /* taken outside the i_pages lock */
	unsigned int i_flags;
	/* CALL SITE: stand-in members for the open-file code until the inode
	 * cache's complete record lands. */
	umode_t i_mode;
	struct super_block *i_sb;
	loff_t i_size;
	atomic_t i_writecount;
	atomic_t i_readcount;
	const struct file_operations *i_fop;
	struct cdev *i_cdev;
	struct list_head i_devices;
	unsigned char i_blkbits;
	unsigned long i_ino;
	u32 i_rdev;
	struct bdi_writeback *i_wb; /* the writeback context of its dirty pages */
	struct address_space *i_mapping;
	struct address_space i_data;
	struct rw_semaphore i_rwsem;
};

/* CALL SITE: the inode cache's lock and size helpers, until its complete
 * record lands with them. */
static inline void inode_lock(struct inode *inode) ACQUIRE(&inode->i_rwsem) { down_write(&inode->i_rwsem); }
static inline void inode_unlock(struct inode *inode) RELEASE(&inode->i_rwsem) { up_write(&inode->i_rwsem); }
static inline void inode_lock_shared(struct inode *inode) ACQUIRE_SHARED(&inode->i_rwsem) { down_read(&inode->i_rwsem); }
static inline void inode_unlock_shared(struct inode *inode) RELEASE_SHARED(&inode->i_rwsem) { up_read(&inode->i_rwsem); }
static inline loff_t i_size_read(const struct inode *inode) { return READ_ONCE(inode->i_size); }
#define IFLAG_DEAD 0x10 /* a removed directory */
#define IS_DEADDIR(inode) ((inode)->i_flags & IFLAG_DEAD)

/* CALL SITE: the members of a file-system instance that the open-file
 * code reads, until the super-block record lands. */
struct super_block {
	loff_t s_maxbytes;
	unsigned long s_flags;
	atomic_long_t s_fsnotify_connectors;
};

/* inode.i_flags */
#define S_APPEND   0x4   /* writes only append */
#define S_SWAPFILE 0x100 /* the file backs a swap area */

#define IS_APPEND(inode)   ((inode)->i_flags & S_APPEND)
#define IS_SWAPFILE(inode) ((inode)->i_flags & S_SWAPFILE)

/* open files */

struct cred;
struct dir_context;
struct fasync_struct;
struct file_lock;
struct io_uring_cmd;
struct io_comp_batch;
struct kstat;
struct module;
struct pid;
struct pipe_inode_info;
struct poll_table_struct;
struct seq_file;
struct splice_desc;
struct vm_area_struct;
struct wait_page_queue;

typedef unsigned int __poll_t;

/* file.f_mode */
#define FMODE_READ                  0x1u
#define FMODE_WRITE                 0x2u
#define FMODE_SEEKABLE              0x4u
#define FMODE_POS_READ              0x8u
#define FMODE_POS_WRITE             0x10u
#define FMODE_HASH32                0x200u
#define FMODE_HASH64                0x400u
#define FMODE_NO_CMTIME             0x800u
#define FMODE_RANDOM_ACCESS         0x1000u
#define FMODE_UNSIGNED_POS          0x2000u
#define FMODE_PATH_ONLY             0x4000u
#define FMODE_POS_LOCKED            0x8000u
#define FMODE_WRITE_HELD            0x10000u
#define FMODE_HAS_READ              0x20000u
#define FMODE_HAS_WRITE             0x40000u
#define FMODE_IS_OPEN               0x80000u
#define FMODE_NEWLY_CREATED         0x100000u
#define FMODE_STREAMING             0x200000u
#define FMODE_DIRECT_OK             0x400000u
#define FMODE_NO_REUSE              0x800000u
#define FMODE_PARALLEL_DIRECT_WRITE 0x1000000u
#define FMODE_BACKING_FILE          0x2000000u
#define FMODE_NO_NOTIFY             0x4000000u
#define FMODE_NOWAIT_OK             0x8000000u
#define FMODE_UNMOUNT_ON_CLOSE      0x10000000u
#define FMODE_UNCOUNTED             0x20000000u
#define FMODE_ASYNC_BUFFERED_READ   0x40000000u
#define FMODE_ASYNC_BUFFERED_WRITE  0x80000000u

/* kiocb.ki_flags; the five low bits are the per-call RWF_ flags */
#define IOCB_HIPRI       0x1
#define IOCB_DSYNC       0x2
#define IOCB_SYNC        0x4
#define IOCB_NOWAIT      0x8
#define IOCB_APPEND      0x10
#define IOCB_EVENTFD     0x10000
#define IOCB_DIRECT      0x20000
#define IOCB_WRITE       0x40000
#define IOCB_WAITQ       0x80000
#define IOCB_NOIO        0x100000
#define IOCB_ALLOC_CACHE 0x200000
#define IOCB_CALLER_COMP 0x400000

/* The largest byte count one read or write moves: 2 GiB less a page. */
#define MAX_RW_COUNT 0x7ffff000
#define MAX_NON_LFS  0x7fffffffLL
#define OFFSET_MAX   0x7fffffffffffffffLL

#define SEEK_SET  0
#define SEEK_CUR  1
#define SEEK_END  2
#define SEEK_DATA 3
#define SEEK_HOLE 4
#define SEEK_MAX  SEEK_HOLE

/* The owner told of signal-driven I/O on a file. */
struct fown_struct {
	rwlock_t lock; /* guards the fields below */
	struct pid *pid;
	enum pid_type pid_type;
	kuid_t uid, euid; /* of the task that set the owner */
	int signum;       /* 0 means SIGIO */
};

/* Read-ahead state of an open file, owned by the page cache. */
struct file_ra_state {
	pgoff_t start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

/* One I/O request: where a read_iter or write_iter starts, and how. */
struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret); /* empty for a synchronous request */
	void *private_; /* the submitter's word ("private" is a C++ keyword) */
	int ki_flags;
	u16 ki_ioprio;
	union {
		struct wait_page_queue *ki_waitq;
		ssize_t (*dio_complete)(void *data);
	};
};

static inline bool is_sync_kiocb(const struct kiocb *kiocb) { return !kiocb->ki_complete; }

/* The operations of an open file; an empty slot means "not supported". */
struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t count, loff_t *ppos);
	ssize_t (*write)(struct file *file, const char __user *buf, size_t count, loff_t *ppos);
	ssize_t (*read_iter)(struct kiocb *iocb, struct iov_iter *to);
	ssize_t (*write_iter)(struct kiocb *iocb, struct iov_iter *from);
	int (*iopoll)(struct kiocb *kiocb, struct io_comp_batch *iob, unsigned int flags);
	int (*iterate_shared)(struct file *file, struct dir_context *ctx);
	__poll_t (*poll)(struct file *file, struct poll_table_struct *pt);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	unsigned long mmap_supported_flags;
	int (*open)(struct inode *inode, struct file *file);
	int (*flush)(struct file *file, void *owner);
	int (*release)(struct inode *inode, struct file *file);
	int (*fsync)(struct file *file, loff_t start, loff_t end, int datasync);
	int (*fasync)(int fd, struct file *file, int on);
	int (*lock)(struct file *file, int cmd, struct file_lock *fl);
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	int (*check_flags)(int flags);
	int (*setfl)(struct file *file, unsigned long flags);
	int (*flock)(struct file *file, int cmd, struct file_lock *fl);
	ssize_t (*splice_write)(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
				unsigned int flags);
	ssize_t (*splice_read)(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			       unsigned int flags);
	void (*splice_eof)(struct file *file);
	int (*setlease)(struct file *file, int arg, struct file_lock **lease, void **priv);
	long (*fallocate)(struct file *file, int mode, loff_t offset, loff_t len);
	void (*show_fdinfo)(struct seq_file *m, struct file *f);
	ssize_t (*copy_file_range)(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
				   unsigned int flags);
	loff_t (*remap_file_range)(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out,
				   loff_t len, unsigned int remap_flags);
	int (*fadvise)(struct file *file, loff_t offset, loff_t len, int advice);
	int (*uring_cmd)(struct io_uring_cmd *ioucmd, unsigned int issue_flags);
	int (*uring_cmd_iopoll)(struct io_uring_cmd *ioucmd, struct io_comp_batch *iob, unsigned int poll_flags);
};

/*
 * One opening of one path. The head union is used by the deferred release
 * and the RCU free only once the last reference is gone, so it shares its
 * storage with the I/O-request flags of a live file.
 */
struct file {
	union {
		struct llist_node f_llist;
		struct rcu_head f_rcuhead;
		unsigned int f_iocb_flags;
	};
	spinlock_t f_lock; /* f_flags changes by fcntl, and what owners put under it */
	fmode_t f_mode;
	atomic_long_t f_count;
	struct mutex f_pos_lock; /* position updates of a shared file */
	loff_t f_pos;
	unsigned int f_flags;
	struct fown_struct f_owner;
	const struct cred *f_cred; /* the opener's; held until the RCU free */
	struct file_ra_state f_ra;
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	u64 f_version;
	void *f_security;
	void *private_data;
	struct hlist_head *f_ep; /* event-poll watches; non-null means clean-up at release */
	struct address_space *f_mapping;
	errseq_t f_wb_err;
	errseq_t f_sb_err;
};

/* A file opened by a stacking file system on behalf of a user-visible one. */
struct backing_file {
	struct file file;
	struct path real_path;
	void *security;
};

/* One attribute-change request; only the fields named in ia_valid count. */
struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid; /* as the mount's ID mapping presents it */
	kgid_t ia_gid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct file *ia_file;
};

/* iattr.ia_valid */
#define IA_MODE      0x1u
#define IA_UID       0x2u
#define IA_GID       0x4u
#define IA_SIZE      0x8u
#define IA_ATIME     0x10u
#define IA_MTIME     0x20u
#define IA_CTIME     0x40u
#define IA_ATIME_SET 0x80u
#define IA_MTIME_SET 0x100u
#define IA_FORCE     0x200u
#define IA_KILL_SUID 0x800u
#define IA_KILL_SGID 0x1000u
#define IA_FILE      0x2000u
#define IA_KILL_PRIV 0x4000u
#define IA_OPEN      0x8000u
#define IA_TIMES_SET 0x10000u
#define IA_TOUCH     0x20000u

static inline struct inode *file_inode(const struct file *f) { return f->f_inode; }

/* Changing the areas that map a file, and walking them. */
static inline void i_mmap_lock_write(struct address_space *mapping) ACQUIRE(&mapping->i_mmap_rwsem)
{
	down_write(&mapping->i_mmap_rwsem);
}
static inline void i_mmap_unlock_write(struct address_space *mapping) RELEASE(&mapping->i_mmap_rwsem)
{
	up_write(&mapping->i_mmap_rwsem);
}
static inline void i_mmap_lock_read(struct address_space *mapping) ACQUIRE_SHARED(&mapping->i_mmap_rwsem)
{
	down_read(&mapping->i_mmap_rwsem);
}
static inline void i_mmap_unlock_read(struct address_space *mapping) RELEASE_SHARED(&mapping->i_mmap_rwsem)
{
	up_read(&mapping->i_mmap_rwsem);
}

/* i_mmap_writable counts the shared writable mappings of a file; a
 * negative count (a seal) denies new ones. */
[[nodiscard]] static inline int mapping_map_writable(struct address_space *mapping)
{
	int c = atomic_read(&mapping->i_mmap_writable);

	do {
		if (c < 0)
			return -EPERM;
	} while (!atomic_try_cmpxchg(&mapping->i_mmap_writable, &c, c + 1));
	return 0;
}
static inline void mapping_unmap_writable(struct address_space *mapping)
{
	atomic_dec(&mapping->i_mmap_writable);
}
static inline void mapping_allow_writable(struct address_space *mapping)
{
	atomic_inc(&mapping->i_mmap_writable);
}

EXTERN_C {
/* Offers an unused inode to its super block's LRU so that it can be
 * reclaimed. */
void inode_add_lru(struct inode *inode);
/* Updates the modification and change times of a file being written. */
int file_update_time(struct file *file);
/* The file's path, written at the end of buf; an error pointer when it
 * does not fit. */
char *file_path(struct file *file, char *buf, int buflen);
}

/* open files: objects, references and release */

struct files_stat_struct {
	unsigned long nr_files;
	unsigned long nr_free_files; /* always 0 */
	unsigned long max_files;
};

EXTERN_C struct files_stat_struct files_stat;
EXTERN_C int fs_overflowuid, fs_overflowgid;

EXTERN_C {
[[nodiscard]] struct file *alloc_empty_file(int flags, const struct cred *cred);
[[nodiscard]] struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred);
[[nodiscard]] struct file *alloc_empty_backing_file(int flags, const struct cred *cred, const struct file *user_file);
struct path *backing_file_real_path(struct file *f);
void *backing_file_security(const struct file *f);
void backing_file_set_security(struct file *f, void *security);
[[nodiscard]] struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop);
[[nodiscard]] struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
					     const struct file_operations *fops);
[[nodiscard]] struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops);
/* Drops a file reference; the last one arranges the final release. */
void fput(struct file *file);
void __fput_sync(struct file *file);
void flush_delayed_fput(void);
unsigned long get_max_files(void);
void __init files_init(void);
void __init files_maxfiles_init(void);
}

static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}

static inline long file_count(const struct file *f) { return atomic_long_read(&f->f_count); }

/* Switches an open file to other operations (a device's, for example). */
static inline void replace_fops(struct file *f, const struct file_operations *fops)
{
	/* CALL SITE: fops_put(f->f_op) once operation tables belong to
	 * loadable modules. */
	f->f_op = fops;
}

/* The I/O-request flags an open file gives its reads and writes. */
static inline int iocb_flags(const struct file *file)
{
	int res = 0;

	if (file->f_flags & 0x8) /* O_APPEND */
		res |= IOCB_APPEND;
	if (file->f_flags & 0x8000) /* O_DIRECT */
		res |= IOCB_DIRECT;
	if (file->f_flags & 0x10) /* O_DSYNC */
		res |= IOCB_DSYNC;
	if (file->f_flags & 0x4000) /* O_SYNC_BIT */
		res |= IOCB_SYNC;
	return res;
}

/* A synchronous request on the file: its I/O flags, the caller's I/O
 * priority, everything else zero. */
EXTERN_C void init_sync_kiocb(struct kiocb *kiocb, struct file *filp);

/* open files: opening and closing */

struct filename;

/* A validated open request, as the open-by-path walk consumes it. */
struct open_flags {
	int open_flag;
	umode_t mode;
	int acc_mode;
	int intent;
	int lookup_flags;
};

EXTERN_C {
int do_dentry_open(struct file *f, struct inode *inode, int (*open)(struct inode *, struct file *));
int vfs_open(const struct path *path, struct file *file);
int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *));
int finish_no_open(struct file *file, struct dentry *dentry);
[[nodiscard]] struct file *dentry_open(const struct path *path, int flags, const struct cred *creds);
[[nodiscard]] struct file *dentry_create(const struct path *path, int flags, umode_t mode, const struct cred *cred);
[[nodiscard]] struct file *kernel_file_open(const struct path *path, int flags, struct inode *inode,
					    const struct cred *cred);
[[nodiscard]] struct file *backing_file_open(const struct file *user_file, int flags, const struct path *real_path,
					     const struct cred *cred);
[[nodiscard]] struct file *file_open_name(struct filename *name, int flags, umode_t mode);
[[nodiscard]] struct file *filp_open(const char *filename, int flags, umode_t mode);
[[nodiscard]] struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode);
int nonseekable_open(struct inode *inode, struct file *filp);
int stream_open(struct inode *inode, struct file *filp);
int generic_file_open(struct inode *inode, struct file *filp);
int filp_flush(struct file *filp, void *id);
int filp_close(struct file *filp, void *id);
long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode);
long do_sys_openat2(int dfd, const char __user *filename, struct open_how *how);
int build_open_flags(const struct open_how *how, struct open_flags *op);
long ksys_openat2(int dfd, const char __user *filename, struct open_how __user *how, size_t usize);
long ksys_creat(const char __user *pathname, umode_t mode);
long ksys_close(unsigned int fd);
}
/* The openat2 record of the older open calls. */
struct open_how build_open_how(int flags, umode_t mode);

/* open files: reading directories */

struct dir_context;
/* Called once per entry; true to go on, false to stop. */
typedef bool (*filldir_t)(struct dir_context *ctx, const char *name, int namlen, loff_t pos, u64 ino,
			  unsigned int d_type);

/* Where a directory listing stands: the file system advances pos. */
struct dir_context {
	filldir_t actor;
	loff_t pos;
};

static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned int type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type);
}

/* CALL SITE: touch_atime of the inode attribute helpers (names share). */
EXTERN_C void touch_atime(const struct path *path);

/* Reading a file's data or listing counts as an access unless the file
 * was opened with O_NOATIME. */
static inline void file_accessed(struct file *file)
{
	if (!(file->f_flags & 0x40000 /* O_NOATIME */))
		touch_atime(&file->f_path);
}

struct old_vorix_dirent;
struct vorix_dirent;
struct vorix_dirent64;

EXTERN_C {
int iterate_dir(struct file *file, struct dir_context *ctx);
int wrap_directory_iterator(struct file *file, struct dir_context *ctx,
			    int (*iter)(struct file *, struct dir_context *));
int ksys_old_readdir(unsigned int fd, struct old_vorix_dirent __user *dirent, unsigned int count);
int ksys_getdents(unsigned int fd, struct vorix_dirent __user *dirent, unsigned int count);
int ksys_getdents64(unsigned int fd, struct vorix_dirent64 __user *dirent, unsigned int count);
}

/* open files: reading, writing and seeking */

/* Directions of a transfer. */
#define READ  0
#define WRITE 1

/* A write to a regular file waits while its file system is frozen, and
 * holds the freeze off until file_end_write. CALL SITE:
 * sb_start_write(file_inode(file)->i_sb) and sb_end_write once freezing
 * exists; until then nothing freezes. */
static inline void file_start_write(struct file *) {}
static inline void file_end_write(struct file *) {}

EXTERN_C {
ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count);
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t __kernel_write_iter(struct file *file, struct iov_iter *from, loff_t *pos);
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
int generic_write_checks_count(struct kiocb *iocb, loff_t *count);
int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count);
ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count);
ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count);
ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos);
ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos);

loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size);
loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence);
loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);
long ksys_lseek(unsigned int fd, long offset, unsigned int whence);
long ksys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low, loff_t __user *result,
		unsigned int whence);
}

/* open files: attribute changes */

EXTERN_C {
int notify_change(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode);
int may_setattr(struct mnt_idmap *idmap, struct inode *inode, unsigned int ia_valid);
int setattr_prepare(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
int inode_newsize_ok(const struct inode *inode, loff_t offset);
void setattr_copy(struct mnt_idmap *idmap, struct inode *inode, const struct iattr *attr);
int setattr_should_drop_sgid(struct mnt_idmap *idmap, const struct inode *inode);
int setattr_should_drop_suidgid(struct mnt_idmap *idmap, struct inode *inode);
int vfs_utimes(const struct path *path, struct timespec64 *times);
long do_utimes(int dfd, const char __user *filename, struct timespec64 *times, int flags);
}
