/*
 * The page-cache side of files: address_space, the index of a file's cached
 * folios, with its operations table. The inode and the open file are kept
 * to the members the memory code reads; the VFS completes them.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/kdev_t.h>
#include <vorix/list_lru.h>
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
#include <vorix/shrinker.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>
#include <vorix/workqueue.h>
#include <vorix/xarray.h>
#include <vorix/init.h>
#include <vorix/list_bl.h>
#include <vorix/list_lru.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/mutex.h>
#include <vorix/path.h>
#include <vorix/seqlock.h>
#include <vorix/time64.h>
#include <vorix/uidgid.h>
#include <uapi/vorix/stat.h>
#include <asm-generic/atomic64.h>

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
typedef u32 dev_t;
typedef u64 blkcnt_t;
typedef u64 sector_t;

struct cdev;
struct dentry;
struct file_lock_context;
struct fscrypt_info;
struct fsnotify_mark_connector;
struct inode_operations;
struct pipe_inode_info;
struct posix_acl;
struct shrink_control;
struct super_block;
struct kmem_cache;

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
	/* The device block behind a file block, 0 for a hole. */
	sector_t (*bmap)(struct address_space *mapping, sector_t block);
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

/* inodes */

/*
 * The in-memory record of one file-system object. Members the lockless
 * walk reads (i_mode, i_op, i_opflags, i_uid, i_gid, i_acl) come first.
 */
struct inode {
	umode_t i_mode;
	unsigned short i_opflags;
	kuid_t i_uid;
	struct list_head i_lru; /* s_inode_lru, or a dispose list; i_lock */
	kgid_t i_gid;
	unsigned int i_flags;
	struct posix_acl *i_acl; /* ACL_NOT_CACHED (-1) until read */
	struct posix_acl *i_default_acl;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	void *i_security;
	unsigned long i_ino;
	union {
		const unsigned int i_nlink;
		unsigned int __i_nlink; /* changed only through the link-count calls */
	};
	dev_t i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 __i_ctime;
	spinlock_t i_lock; /* i_state, i_hash, i_lru and i_dentry; outside the i_pages lock */
	unsigned short i_bytes;
	u8 i_blkbits;
	u8 i_write_hint;
	blkcnt_t i_blocks;
	seqcount_t i_size_seqcount;
	unsigned long i_state GUARDED_BY(i_lock);
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct hlist_node i_hash; /* inode_hash_lock */
	struct list_head i_io_list;
	struct bdi_writeback *i_wb; /* the writeback context of its dirty pages */
	int i_wb_frn_winner;
	u16 i_wb_frn_avg_time;
	u16 i_wb_frn_history;
	struct list_head i_sb_list; /* s_inode_list_lock */
	struct list_head i_wb_list;
	union {
		struct hlist_head i_dentry; /* aliases; i_lock */
		struct rcu_head i_rcu;
	};
	atomic64_t i_version;
	atomic64_t i_sequence;
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;
	atomic_t i_readcount;
	union {
		const struct file_operations *i_fop;
		void (*free_inode)(struct inode *);
	};
	struct file_lock_context *i_flctx;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe_inode_info *i_pipe;
		struct cdev *i_cdev;
		char *i_link;
		unsigned i_dir_seq;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	struct fsnotify_mark_connector *i_fsnotify_marks;
	struct fscrypt_info *i_crypt_info;
	void *i_private;
};

/* i_state */
#define I_DIRTY_SYNC      0x1UL
#define I_DIRTY_DATASYNC  0x2UL
#define I_DIRTY_PAGES     0x4UL
#define __I_NEW           3
#define I_NEW             (1UL << __I_NEW)
#define I_WILL_FREE       0x10UL
#define I_FREEING         0x20UL
#define I_CLEAR           0x40UL
#define I_SYNC            0x80UL
#define I_REFERENCED      0x100UL
#define __I_DIO_WAKEUP    9
#define I_DIO_WAIT_KEY    (1UL << __I_DIO_WAKEUP)
#define I_RELINKABLE      0x400UL
#define I_DIRTY_TIME      0x800UL
#define I_BEING_CREATED   0x8000UL
#define I_NO_CACHE        0x10000UL
#define __I_LRU_ISOLATING 19
#define I_LRU_PINNED      (1UL << __I_LRU_ISOLATING)
#define I_DIRTY_INODE     (I_DIRTY_SYNC | I_DIRTY_DATASYNC)
#define I_DIRTY           (I_DIRTY_INODE | I_DIRTY_PAGES)
#define I_DIRTY_ALL       (I_DIRTY | I_DIRTY_TIME)

/* i_opflags */
#define OPFLAG_GENERIC_PERM 0x1 /* no permission slot: generic_permission decides */
#define OPFLAG_LOOKUP   0x2
#define OPFLAG_NO_LINK  0x4
#define OPFLAG_XATTR    0x8
#define OPFLAG_DEFAULT_READLINK 0x10 /* no readlink slot: readlink uses get_link */

/* i_flags */
#define IFLAG_SYNC      0x1
#define IFLAG_NOATIME   0x2
#define IFLAG_APPEND    0x4
#define IFLAG_IMMUTABLE 0x8
#define IFLAG_DEAD      0x10
#define IFLAG_DIRSYNC   0x40
#define IFLAG_NOCMTIME  0x80
#define S_SWAPFILE      0x100 /* the file backs a swap area */
#define IFLAG_PRIVATE   0x200 /* no security hooks apply */
#define IFLAG_INTEGRITY 0x400 /* has an integrity record */
#define IFLAG_AUTOMOUNT 0x800
#define IFLAG_NOSEC     0x1000
#define IFLAG_KERNEL_FILE 0x20000 /* held in use by a kernel service */

/* Mode bits */
#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
/* A whiteout is a character device with this number. */
#define WHITEOUT_DEV 0

#define ACL_NOT_CACHED (reinterpret_cast<struct posix_acl *>(-1))

struct delayed_call;
struct iattr;
struct kstat;
struct fiemap_extent_info;
struct fileattr;
struct offset_ctx;
struct mnt_idmap;

/* A file system's operations on its inodes; any slot may be empty. */
struct inode_operations {
	struct dentry *(*lookup)(struct inode *dir, struct dentry *dentry, unsigned int flags);
	const char *(*get_link)(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
	int (*permission)(struct mnt_idmap *idmap, struct inode *inode, int mask);
	struct posix_acl *(*get_inode_acl)(struct inode *inode, int type, bool rcu);
	int (*readlink)(struct dentry *dentry, char __user *buf, int buflen);
	int (*create)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
	int (*link)(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
	int (*unlink)(struct inode *dir, struct dentry *dentry);
	int (*symlink)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *symname);
	int (*mkdir)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*rmdir)(struct inode *dir, struct dentry *dentry);
	int (*mknod)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
	int (*rename)(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry,
		      struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
	int (*setattr)(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
	int (*getattr)(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat,
		       u32 request_mask, unsigned int query_flags);
	ssize_t (*listxattr)(struct dentry *dentry, char *list, size_t size);
	int (*fiemap)(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 len);
	int (*update_time)(struct inode *inode, int flags);
	int (*atomic_open)(struct inode *dir, struct dentry *dentry, struct file *file, unsigned open_flag,
			   umode_t create_mode);
	int (*tmpfile)(struct mnt_idmap *idmap, struct inode *dir, struct file *file, umode_t mode);
	struct posix_acl *(*get_acl)(struct mnt_idmap *idmap, struct dentry *dentry, int type);
	int (*set_acl)(struct mnt_idmap *idmap, struct dentry *dentry, struct posix_acl *acl, int type);
	int (*fileattr_set)(struct mnt_idmap *idmap, struct dentry *dentry, struct fileattr *fa);
	int (*fileattr_get)(struct dentry *dentry, struct fileattr *fa);
	struct offset_ctx *(*get_offset_ctx)(struct inode *inode);
};

EXTERN_C const struct inode_operations empty_iops;
EXTERN_C const struct file_operations no_open_fops;
EXTERN_C const struct address_space_operations empty_aops;
EXTERN_C struct kmem_cache *inode_cachep;

EXTERN_C {
[[nodiscard]] struct inode *alloc_inode(struct super_block *sb);
[[nodiscard]] struct inode *new_inode_pseudo(struct super_block *sb);
[[nodiscard]] struct inode *new_inode(struct super_block *sb);
[[nodiscard]] int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
void address_space_init_once(struct address_space *mapping);
void inode_sb_list_add(struct inode *inode);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
void __remove_inode_hash(struct inode *inode);
[[nodiscard]] struct inode *iget_locked(struct super_block *sb, unsigned long ino);
[[nodiscard]] struct inode *iget5_locked(struct super_block *sb, unsigned long hashval,
					 int (*test)(struct inode *, void *), int (*set)(struct inode *, void *),
					 void *data);
[[nodiscard]] struct inode *inode_insert5(struct inode *inode, unsigned long hashval,
					  int (*test)(struct inode *, void *), int (*set)(struct inode *, void *),
					  void *data);
[[nodiscard]] struct inode *ilookup(struct super_block *sb, unsigned long ino);
[[nodiscard]] struct inode *ilookup5(struct super_block *sb, unsigned long hashval,
				     int (*test)(struct inode *, void *), void *data);
[[nodiscard]] struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval,
					    int (*test)(struct inode *, void *), void *data);
struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data);
struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			     void *data);
struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino);
[[nodiscard]] int insert_inode_locked(struct inode *inode);
[[nodiscard]] int insert_inode_locked4(struct inode *inode, unsigned long hashval,
				       int (*test)(struct inode *, void *), void *data);
void unlock_new_inode(struct inode *inode);
void discard_new_inode(struct inode *inode);
struct inode *igrab(struct inode *inode);
void ihold(struct inode *inode);
void __iget(struct inode *inode);
void iput(struct inode *inode);
unsigned long iunique(struct super_block *sb, unsigned long max_reserved);
unsigned int get_next_ino(void);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);
void set_nlink(struct inode *inode, unsigned int nlink);
void lock_two_inodes(struct inode *inode1, struct inode *inode2, unsigned subclass1, unsigned subclass2);
void lock_two_nondirectories(struct inode *inode1, struct inode *inode2);
void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2);
void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask);
void inode_nohighmem(struct inode *inode);
int inode_needs_sync(struct inode *inode);
long get_nr_dirty_inodes(void);
long get_nr_inodes(void);
long get_nr_inodes_unused(void);
void inode_init_early(void);
void inode_init(void);
int generic_drop_inode(struct inode *inode);
void clear_inode(struct inode *inode);
void evict_inodes(struct super_block *sb);
void invalidate_inodes(struct super_block *sb);
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void inode_lru_list_del(struct inode *inode);
}

/* Lock classes of a directory's inode lock: a parent before its child. */
enum inode_i_mutex_lock_class : unsigned {
	I_MUTEX_NORMAL,
	I_MUTEX_PARENT,
	I_MUTEX_CHILD,
	I_MUTEX_XATTR,
	I_MUTEX_NONDIR2,
	I_MUTEX_PARENT2,
};

/* What a time update asks for, and what it changed */
enum file_time_flags : int {
	S_ATIME = 1,
	S_MTIME = 2,
	S_CTIME = 4,
	S_VERSION = 8,
};

EXTERN_C {
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);
struct timespec64 current_time(struct inode *inode);
struct timespec64 inode_set_ctime_current(struct inode *inode);
int inode_update_timestamps(struct inode *inode, int flags);
int generic_update_time(struct inode *inode, int flags);
int inode_update_time(struct inode *inode, int flags);
bool atime_needs_update(const struct path *path, struct inode *inode);
void touch_atime(const struct path *path);
/* Records dirty state bits; write-back picks them up. */
void __mark_inode_dirty(struct inode *inode, int flags);
bool inode_maybe_inc_iversion(struct inode *inode, bool force);
}

static inline void insert_inode_hash(struct inode *inode) { __insert_inode_hash(inode, inode->i_ino); }
static inline bool inode_unhashed(const struct inode *inode) { return hlist_unhashed(&inode->i_hash); }
/* An inode that counts as hashed but sits in no bucket. */
static inline void inode_fake_hash(struct inode *inode) { inode->i_hash.pprev = &inode->i_hash.next; }
static inline bool inode_is_fake_hashed(const struct inode *inode) { return inode->i_hash.pprev == &inode->i_hash.next; }
static inline void remove_inode_hash(struct inode *inode)
{
	if (!inode_unhashed(inode) && !inode_is_fake_hashed(inode))
		__remove_inode_hash(inode);
}
static inline void inode_lock(struct inode *inode) ACQUIRE(&inode->i_rwsem) { down_write(&inode->i_rwsem); }
static inline void inode_unlock(struct inode *inode) RELEASE(&inode->i_rwsem) { up_write(&inode->i_rwsem); }
static inline void inode_lock_shared(struct inode *inode) ACQUIRE_SHARED(&inode->i_rwsem) { down_read(&inode->i_rwsem); }
static inline void inode_unlock_shared(struct inode *inode) RELEASE_SHARED(&inode->i_rwsem) { up_read(&inode->i_rwsem); }
static inline void inode_lock_nested(struct inode *inode, unsigned) ACQUIRE(&inode->i_rwsem) { down_write(&inode->i_rwsem); }
static inline bool inode_trylock(struct inode *inode) TRY_ACQUIRE(true, &inode->i_rwsem) { return down_write_trylock(&inode->i_rwsem); }
static inline bool inode_trylock_shared(struct inode *inode) TRY_ACQUIRE_SHARED(true, &inode->i_rwsem) { return down_read_trylock(&inode->i_rwsem); }
static inline bool inode_is_locked(struct inode *inode) { return rwsem_is_locked(&inode->i_rwsem); }
static inline loff_t i_size_read(const struct inode *inode) { return READ_ONCE(inode->i_size); }
static inline void i_size_write(struct inode *inode, loff_t size)
{
	write_seqcount_begin(&inode->i_size_seqcount);
	inode->i_size = size;
	write_seqcount_end(&inode->i_size_seqcount);
}
static inline struct timespec64 inode_get_ctime(const struct inode *inode) { return inode->__i_ctime; }
static inline struct timespec64 inode_set_ctime_to_ts(struct inode *inode, struct timespec64 ts)
{
	inode->__i_ctime = ts;
	return ts;
}
EXTERN_C {
/* A drop_inode operation for file systems that cache no unused inodes. */
int generic_delete_inode(struct inode *inode);
/* Prints what can be read safely about a mapping and its inode. */
void dump_mapping(const struct address_space *mapping);
/* The time stamps and version a write would change now, or 0. */
int inode_needs_update_time(struct inode *inode);
/* Owner, group and mode of a new inode created by the caller in dir. */
void inode_init_owner(struct mnt_idmap *idmap, struct inode *inode, const struct inode *dir, umode_t mode);
bool inode_owner_or_capable(struct mnt_idmap *idmap, const struct inode *inode);
bool in_group_or_capable(struct mnt_idmap *idmap, const struct inode *inode, vfsgid_t vfsgid);
umode_t mode_strip_sgid(struct mnt_idmap *idmap, const struct inode *dir, umode_t mode);
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
/* Direct I/O in flight: begin/end around each request; wait for none. */
void inode_dio_end(struct inode *inode);
void inode_dio_wait(struct inode *inode);
[[nodiscard]] int bmap(struct inode *inode, sector_t *block);
extern const struct file_operations def_chr_fops;
extern const struct file_operations def_blk_fops;
extern const struct file_operations pipefifo_fops;
}
/* Writers of an inode count i_writecount up; an executed file holds it
 * below zero, and the two exclude each other. */
static inline int get_write_access(struct inode *inode)
{
	int c = atomic_read(&inode->i_writecount);

	do {
		if (c < 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &c, c + 1));
	return 0;
}
static inline void put_write_access(struct inode *inode) { atomic_dec(&inode->i_writecount); }

static inline void inode_dio_begin(struct inode *inode) { atomic_inc(&inode->i_dio_count); }
static inline bool IS_NOCMTIME(const struct inode *inode) { return inode->i_flags & IFLAG_NOCMTIME; }

static inline void inode_inc_link_count(struct inode *inode)
{
	inc_nlink(inode);
	__mark_inode_dirty(inode, I_DIRTY);
}
static inline void inode_dec_link_count(struct inode *inode)
{
	drop_nlink(inode);
	__mark_inode_dirty(inode, I_DIRTY);
}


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
	/* Owner and group as the mount's ID mapping presents them. */
	union {
		kuid_t ia_uid;
		vfsuid_t ia_vfsuid;
	};
	union {
		kgid_t ia_gid;
		vfsgid_t ia_vfsgid;
	};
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

/* An executed file holds its inode's writer count below zero: -ETXTBSY
 * while the file is open for writing. */
static inline int exe_file_deny_write_access(struct file *file)
{
	struct inode *inode = file_inode(file);
	int c = atomic_read(&inode->i_writecount);

	do {
		if (c > 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &c, c - 1));
	return 0;
}

static inline void exe_file_allow_write_access(struct file *file) { atomic_inc(&file_inode(file)->i_writecount); }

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
/* Whether some task may be writing the file's pages through a mapping. */
static inline bool mapping_writably_mapped(struct address_space *mapping)
{
	return atomic_read(&mapping->i_mmap_writable) > 0;
}

EXTERN_C {
/* Offers an unused inode to its super block's LRU so that it can be
 * reclaimed. */
void inode_add_lru(struct inode *inode);
/* Updates the modification and change times of a file being written. */
int file_update_time(struct file *file);
/* What a write must strip first: set-ID bits and privileges. */
int dentry_needs_remove_privs(struct mnt_idmap *idmap, struct dentry *dentry);
int __file_remove_privs(struct file *file, unsigned int flags);
int file_remove_privs(struct file *file);
/* Privileges, then times, before a write changes the file. */
int file_modified(struct file *file);
int kiocb_modified(struct kiocb *iocb);
/* The file's path, written at the end of buf; an error pointer when it
 * does not fit. */
char *file_path(struct file *file, char *buf, int buflen);
}

/* super blocks and file-system types */

struct backing_dev_info;
struct block_device;
struct bdev_handle;
struct dentry;
struct dentry_operations;
struct export_operations;
struct fs_context;
struct fs_parameter_spec;
struct kstatfs;
struct module;
struct seq_file;
struct super_block;
struct user_namespace;
struct vfsmount;
struct workqueue_struct;
struct writeback_control;
struct xattr_handler;

/* super_block.s_flags */
#define SB_RDONLY      0x00000001u
#define SB_NOSUID      0x00000002u
#define SB_NODEV       0x00000004u
#define SB_NOEXEC      0x00000008u
#define SB_SYNCHRONOUS 0x00000010u
#define SB_MANDLOCK    0x00000040u
#define SB_DIRSYNC     0x00000080u
#define SB_NOATIME     0x00000400u
#define SB_NODIRATIME  0x00000800u
#define SB_SILENT      0x00008000u
#define SB_POSIXACL    0x00010000u
#define SB_DEAD        0x00200000u
#define SB_KERNMOUNT   0x00400000u
#define SB_I_VERSION   0x00800000u
#define SB_DYING       0x01000000u
#define SB_LAZYTIME    0x02000000u
#define SB_SUBMOUNT    0x04000000u
#define SB_FORCE       0x08000000u
#define SB_NOSEC       0x10000000u
#define SB_BORN        0x20000000u
#define SB_ACTIVE      0x40000000u
#define SB_NOUSER      0x80000000u

/* The s_flags a reconfiguration may change. */
#define MF_REMOUNT_SB_MASK (SB_RDONLY | SB_SYNCHRONOUS | SB_MANDLOCK | SB_I_VERSION | SB_LAZYTIME)
static_assert(MF_REMOUNT_SB_MASK == 0x02800051u);

/* super_block.s_iflags */
#define SB_I_NOEXEC           0x00000002u
#define SB_I_NODEV            0x00000004u
#define SB_I_STABLE_WRITES    0x00000008u
#define SB_I_USERNS_VISIBLE   0x00000010u
#define SB_I_SKIP_SYNC        0x00000100u
#define SB_I_PERSB_BDI        0x00000200u
#define SB_I_TS_EXPIRY_WARNED 0x00000400u
#define SB_I_RETIRED          0x00000800u

/* Freeze levels, in the order a freeze passes them. */
enum sb_freeze_level : u16 {
	SB_UNFROZEN = 0,
	SB_FREEZE_WRITE = 1,
	SB_FREEZE_PAGEFAULT = 2,
	SB_FREEZE_FS = 3,
	SB_FREEZE_COMPLETE = 4,
};
#define SB_FREEZE_LEVELS (SB_FREEZE_COMPLETE - 1)

enum freeze_holder : u16 {
	FREEZE_HOLDER_KERNEL = 1,
	FREEZE_HOLDER_USERSPACE = 2,
};

/* Freeze state. Writers of a level hold its semaphore shared; a freezer
 * takes them exclusively in level order.
 * CALL SITE: per-CPU read-write semaphores; plain ones serve until they
 * exist, with the same protocol. */
struct sb_writers {
	u16 frozen;         /* sb_freeze_level; s_umount */
	u16 freeze_holders; /* freeze_holder bits; s_umount */
	struct rw_semaphore rw_sem[SB_FREEZE_LEVELS];
};

/* The operations of a file-system instance; every slot is optional. */
struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *inode);
	void (*free_inode)(struct inode *inode);
	void (*dirty_inode)(struct inode *inode, int flags);
	int (*write_inode)(struct inode *inode, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *inode);
	void (*evict_inode)(struct inode *inode);
	void (*put_super)(struct super_block *sb);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *sb, enum freeze_holder who);
	int (*freeze_fs)(struct super_block *sb);
	int (*thaw_super)(struct super_block *sb, enum freeze_holder who);
	int (*unfreeze_fs)(struct super_block *sb);
	int (*statfs)(struct dentry *dentry, struct kstatfs *buf);
	int (*remount_fs)(struct super_block *sb, int *flags, char *data);
	void (*umount_begin)(struct super_block *sb);
	int (*show_options)(struct seq_file *m, struct dentry *root);
	int (*show_devname)(struct seq_file *m, struct dentry *root);
	int (*show_path)(struct seq_file *m, struct dentry *root);
	int (*show_stats)(struct seq_file *m, struct dentry *root);
	long (*nr_cached_objects)(struct super_block *sb, struct shrink_control *sc);
	long (*free_cached_objects)(struct super_block *sb, struct shrink_control *sc);
	void (*shutdown)(struct super_block *sb);
};

/*
 * One instance of a file system, shared by all its mounts. s_count (passive
 * references, sb_lock) keeps the record; s_active (active references) keeps
 * the file system live; s_umount orders set-up, reconfiguration and
 * shutdown (born -> dying -> dead, see super_lock).
 */
struct super_block {
	struct list_head s_list; /* in super_blocks; sb_lock */
	dev_t s_dev;
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	const void *dq_op;
	const void *s_qcop;
	const struct export_operations *s_export_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count; /* sb_lock */
	atomic_t s_active;
	void *s_security;
	const struct xattr_handler *const *s_xattr;
	const void *s_cop;
	void *s_master_keys;
	struct hlist_bl_head s_roots; /* disconnected roots */
	struct list_head s_mounts; /* mnt_instance links; mount_lock */
	struct block_device *s_bdev;
	struct bdev_handle *s_bdev_handle;
	struct backing_dev_info *s_bdi;
	void *s_mtd;
	struct hlist_node s_instances; /* in s_type->fs_supers; sb_lock */
	unsigned int s_quota_types;
	struct sb_writers s_writers;
	void *s_fs_info;
	u32 s_time_gran;
	time64_t s_time_min;
	time64_t s_time_max;
	u32 s_fsnotify_mask;
	struct fsnotify_mark_connector *s_fsnotify_marks;
	char s_id[32];
	u8 s_uuid[16];
	u8 s_uuid_len;
	unsigned int s_max_links;
	struct mutex s_vfs_rename_mutex;
	const char *s_subtype;
	const struct dentry_operations *s_d_op;
	struct shrinker s_shrink;
	atomic_long_t s_remove_count;
	atomic_long_t s_fsnotify_connectors;
	int s_readonly_remount;
	errseq_t s_wb_err;
	struct workqueue_struct *s_dio_done_wq;
	struct hlist_head s_pins; /* pin_lock */
	struct user_namespace *s_user_ns;
	struct list_lru s_dentry_lru;
	struct list_lru s_inode_lru;
	struct callback_head rcu;
	struct work_struct destroy_work;
	struct mutex s_sync_lock;
	int s_stack_depth;
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes; /* s_inode_list_lock */
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb;
};

/* file_system_type.fs_flags */
#define FS_REQUIRES_DEV        0x1
#define FS_BINARY_MOUNTDATA    0x2
#define FS_HAS_SUBTYPE         0x4
#define FS_USERNS_MOUNT        0x8
#define FS_ALLOW_IDMAP         0x20
#define FS_RENAME_MOVES_DENTRY 0x8000

/* A kind of file system, registered once under a unique name. */
struct file_system_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *fc);
	const struct fs_parameter_spec *parameters;
	struct dentry *(*mount)(struct file_system_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(struct super_block *sb);
	struct module *owner;
	struct file_system_type *next; /* file_systems_lock */
	struct hlist_head fs_supers;   /* s_instances links; sb_lock */
};

EXTERN_C {
[[nodiscard]] int register_filesystem(struct file_system_type *fs);
[[nodiscard]] int unregister_filesystem(struct file_system_type *fs);
/* The registered type of that name (before any "."), with a reference the
 * caller drops with put_filesystem; null when there is none. */
struct file_system_type *get_fs_type(const char *name);
struct file_system_type *get_filesystem(struct file_system_type *fs);
void put_filesystem(struct file_system_type *fs);
int list_bdev_fs_names(char *buf, size_t size);

extern struct list_head super_blocks;
extern spinlock_t sb_lock;

struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data);
void deactivate_locked_super(struct super_block *s) RELEASE(&s->s_umount);
void deactivate_super(struct super_block *s);
void put_super(struct super_block *sb);
/* A file system's kill_sb is entered with s_umount held for writing and
 * ends in generic_shutdown_super, which drops it. */
void generic_shutdown_super(struct super_block *sb) RELEASE(&sb->s_umount);
void kill_anon_super(struct super_block *sb) RELEASE(&sb->s_umount);
void kill_litter_super(struct super_block *sb) RELEASE(&sb->s_umount);
void kill_block_super(struct super_block *sb) RELEASE(&sb->s_umount);
void retire_super(struct super_block *sb);
bool super_lock(struct super_block *sb, bool excl);
void super_wake(struct super_block *sb, unsigned int flag);
bool grab_super(struct super_block *s) RELEASE(sb_lock) TRY_ACQUIRE(true, &s->s_umount);
bool grab_super_dead(struct super_block *sb) RELEASE(sb_lock) TRY_ACQUIRE(true, &sb->s_umount);

[[nodiscard]] int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
int set_anon_super(struct super_block *s, void *data);
int set_anon_super_fc(struct super_block *s, struct fs_context *fc);
int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *));
int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *));
int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *),
		   void *key);
struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int));
int reconfigure_single(struct super_block *s, int flags, void *data);

void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
[[nodiscard]] int freeze_super(struct super_block *sb, enum freeze_holder who);
[[nodiscard]] int thaw_super(struct super_block *sb, enum freeze_holder who);
[[nodiscard]] int thaw_super_locked(struct super_block *sb, enum freeze_holder who) RELEASE(&sb->s_umount);
struct super_block *user_get_super(dev_t dev, bool excl);
void drop_super(struct super_block *sb) RELEASE_SHARED(&sb->s_umount);
void drop_super_exclusive(struct super_block *sb) RELEASE(&sb->s_umount);
[[nodiscard]] int sb_init_dio_done_wq(struct super_block *sb);
void emergency_remount(void);
void emergency_thaw_all(void);
void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg);

/* An internal mount of type kept while *count is above 0; each pin holds
 * one mount reference. */
[[nodiscard]] int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count);
void simple_release_fs(struct vfsmount **mount, int *count);
}

/* The largest file: as many pages as a page index can count. */
#define MAX_LFS_FILESIZE (static_cast<loff_t>(0xffffffffUL) << 12)

/* The library of simple file systems: the dentry cache is the directory. */
struct mnt_idmap;

#define RENAME_FLAG_NOREPLACE 0x1 /* fail if the target exists */
#define RENAME_FLAG_EXCHANGE  0x2 /* swap source and target */
#define RENAME_FLAG_WHITEOUT  0x4 /* leave a whiteout at the source */

EXTERN_C {
extern const struct dentry_operations simple_dentry_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct super_operations simple_super_operations;

int always_delete_dentry(const struct dentry *dentry);
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int simple_empty(struct dentry *dentry);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry);
void simple_rename_timestamp(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			     struct dentry *new_dentry);
struct timespec64 simple_inode_init_ts(struct inode *inode);

/* Directories read through a cursor dentry kept in private_data. */
extern const struct file_operations simple_dir_operations;
extern const struct inode_operations simple_symlink_inode_operations;
int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence);
int dcache_readdir(struct file *file, struct dir_context *ctx);
/* "." and ".." as far as the position requires; false when refused. */
bool dir_emit_dots(struct file *file, struct dir_context *ctx);
unsigned long parent_ino(struct dentry *dentry);
ssize_t generic_read_dir(struct file *file, char __user *buf, size_t count, loff_t *ppos);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
/* Writes back and waits for [start, end] of the file (inclusive). */
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);

int simple_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr);
int simple_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		   unsigned int query_flags);
int simple_open(struct inode *inode, struct file *file);
const char *simple_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
void kfree_link(void *p);

/* A directory that never has children. */
void make_empty_dir_inode(struct inode *inode);
bool is_empty_dir_inode(struct inode *inode);

/* The files of simple_fill_super, by inode number from 2; a null name
 * skips a number, an empty one ends the table. */
struct tree_descr {
	const char *name;
	const struct file_operations *ops;
	int mode;
};
[[nodiscard]] int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files);

/* Removes a subtree bottom-up, calling callback on each entry removed. */
void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *));

/*
 * Stable directory offsets: each entry of a directory gets a number that
 * stays its position while others come and go (kept in d_fsdata). 0 is
 * ".", 1 "..", 2 the first entry's position; 3 to 0x7ffffffe are handed
 * out; 0x7fffffff is the end.
 */
struct offset_ctx {
	struct xarray xa; /* offset -> dentry; allocating, from 1 */
	u32 next_offset;  /* where the next cyclic allocation starts */
};

void simple_offset_init(struct offset_ctx *octx);
[[nodiscard]] int simple_offset_add(struct offset_ctx *octx, struct dentry *dentry);
void simple_offset_remove(struct offset_ctx *octx, struct dentry *dentry);
void simple_offset_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry);
[[nodiscard]] int simple_offset_rename_exchange(struct inode *old_dir, struct dentry *old_dentry,
						struct inode *new_dir, struct dentry *new_dentry);
void simple_offset_destroy(struct offset_ctx *octx);
extern const struct file_operations simple_offset_dir_operations;

/* A new inode of s on no list, dirty for good, mode 0600 without a type;
 * ERR_PTR(-ENOMEM) when none can be had. */
struct inode *alloc_anon_inode(struct super_block *s);

/* Change versions: a query marks the value seen; an increment happens only
 * after one (or when forced) and says whether it did. */
bool inode_maybe_inc_iversion(struct inode *inode, bool force);
u64 inode_query_iversion(struct inode *inode);

/* Transaction files: a write hands its request to simple_transaction_get,
 * answers in the same buffer and publishes the answer's length with
 * simple_transaction_set; reads then return the answer. One request per
 * open file. */
#define SIMPLE_TRANSACTION_LIMIT (PAGE_SIZE - sizeof(ssize_t) - 1)
[[nodiscard]] char *simple_transaction_get(struct file *file, const char __user *buf, size_t size);
void simple_transaction_set(struct file *file, size_t n);
ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos);
int simple_transaction_release(struct inode *inode, struct file *file);

/* Attribute files: one 64-bit value read through get and formatted with
 * fmt, or parsed from a write and stored through set (the inode's
 * i_private is their data). A missing get or set refuses that direction. */
[[nodiscard]] int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *),
				   int (*set)(void *, u64), const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write_signed(struct file *file, const char __user *buf, size_t len, loff_t *ppos);

/* Files whose data lives only in the page cache. */
extern const struct address_space_operations ram_aops;
int simple_read_folio(struct file *file, struct folio *folio);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
		       struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
		     unsigned int copied, struct page *page, void *fsdata);

/* Generic operations for file systems' tables. */
int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
ssize_t noop_direct_IO(struct kiocb *iocb, struct iov_iter *iter);
int simple_nosetlease(struct file *file, int arg, struct file_lock **lease, void **priv);
/* Completes a direct write whose tail went through the page cache: the
 * bytes written in all, or an error when nothing was. */
ssize_t direct_write_fallback(struct kiocb *iocb, struct iov_iter *iter, ssize_t direct_written,
			      ssize_t buffered_written);
extern const struct dentry_operations generic_encrypted_dentry_ops;
void generic_set_encrypted_ci_d_ops(struct dentry *dentry);
}

static inline bool sb_rdonly(const struct super_block *sb) { return sb->s_flags & SB_RDONLY; }

/*
 * Freeze protection: a writer holds its level's rw_sem shared from
 * sb_start_write to sb_end_write, mostly in different functions (as
 * mnt_want_write and mnt_drop_write), which the thread-safety analysis
 * cannot pair: the hold leaves its sight here and comes back in
 * __sb_end_write.
 */
static inline void __sb_start_write(struct super_block *sb, int level)
{
	down_read(&sb->s_writers.rw_sem[level - 1]);
	__release_shared(&sb->s_writers.rw_sem[level - 1]);
}
static inline bool __sb_start_write_trylock(struct super_block *sb, int level)
{
	if (!down_read_trylock(&sb->s_writers.rw_sem[level - 1]))
		return false;
	__release_shared(&sb->s_writers.rw_sem[level - 1]);
	return true;
}
static inline void __sb_end_write(struct super_block *sb, int level)
{
	lockdep_assert_held_read(&sb->s_writers.rw_sem[level - 1]);
	up_read(&sb->s_writers.rw_sem[level - 1]);
}

/* Freeze protection of ordinary writes: a writer holds level 1 shared. */
static inline void sb_start_write(struct super_block *sb) { __sb_start_write(sb, SB_FREEZE_WRITE); }
static inline void sb_end_write(struct super_block *sb) { __sb_end_write(sb, SB_FREEZE_WRITE); }
/* Freeze protection of write faults on shared file mappings: level 2. */
static inline void sb_start_pagefault(struct super_block *sb) { __sb_start_write(sb, SB_FREEZE_PAGEFAULT); }
static inline void sb_end_pagefault(struct super_block *sb) { __sb_end_write(sb, SB_FREEZE_PAGEFAULT); }
/* The same without waiting: false while the file system is frozen. */
static inline bool sb_start_write_trylock(struct super_block *sb)
{
	return __sb_start_write_trylock(sb, SB_FREEZE_WRITE);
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
/* Asynchronous I/O signals: a file joins or leaves a notification list;
 * an event signals every subscriber. */
int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
void kill_fasync(struct fasync_struct **fp, int sig, int band);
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
/* open files: size, space, access, directory, mode and owner calls */
EXTERN_C {
int do_truncate(struct mnt_idmap *idmap, struct dentry *dentry, loff_t length, unsigned int time_attrs,
		struct file *filp);
long vfs_truncate(const struct path *path, loff_t length);
long do_sys_truncate(const char __user *pathname, loff_t length);
long do_sys_ftruncate(unsigned int fd, loff_t length, int small);
long ksys_truncate(const char __user *pathname, long length);
long ksys_ftruncate(unsigned int fd, long length);
long ksys_truncate64(const char __user *pathname, loff_t length);
long ksys_ftruncate64(unsigned int fd, loff_t length);
int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
/* Advice on the use of a range of the file (POSIX_FADV_*): the file's own
 * operation, else the page cache's. */
[[nodiscard]] int vfs_fadvise(struct file *file, loff_t offset, loff_t len, int advice);
[[nodiscard]] int generic_fadvise(struct file *file, loff_t offset, loff_t len, int advice);
int ksys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice);
ssize_t ksys_readahead(int fd, loff_t offset, size_t count);
long ksys_fallocate(int fd, int mode, loff_t offset, loff_t len);
long do_faccessat(int dfd, const char __user *filename, int mode, int flags);
long ksys_access(const char __user *filename, int mode);
long ksys_faccessat(int dfd, const char __user *filename, int mode);
long ksys_faccessat2(int dfd, const char __user *filename, int mode, int flags);
long ksys_chdir(const char __user *filename);
long ksys_fchdir(unsigned int fd);
long ksys_chroot(const char __user *filename);
int vfs_fchmod(struct file *file, umode_t mode);
long ksys_fchmod(unsigned int fd, umode_t mode);
long do_fchmodat(int dfd, const char __user *filename, umode_t mode, unsigned int flags);
long ksys_chmod(const char __user *filename, umode_t mode);
long ksys_fchmodat(int dfd, const char __user *filename, umode_t mode);
long ksys_fchmodat2(int dfd, const char __user *filename, umode_t mode, unsigned int flags);
long do_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag);
long ksys_chown(const char __user *filename, uid_t user, gid_t group);
long ksys_lchown(const char __user *filename, uid_t user, gid_t group);
long ksys_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag);
int vfs_fchown(struct file *file, uid_t user, gid_t group);
long ksys_fchown(unsigned int fd, uid_t user, gid_t group);
long ksys_vhangup(void);
/* Does the path's mount forbid running programs? */
bool path_noexec(const struct path *path);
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
 * holds the freeze off until file_end_write. */
static inline void file_start_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		sb_start_write(file_inode(file)->i_sb);
}
static inline void file_end_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		sb_end_write(file_inode(file)->i_sb);
}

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
ssize_t vfs_readv(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos);
ssize_t vfs_writev(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos);
long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int setfl(int fd, struct file *filp, unsigned int arg);
ssize_t do_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);
ssize_t do_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);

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

/* Signal-driven I/O: the files that asked for a signal when something
 * becomes possible, and sending it.
 * CALL SITE: the asynchronous-signal subscriptions of fcntl (I/O signals),
 * once they exist: no file can subscribe until then. */
EXTERN_C {
int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
void kill_fasync(struct fasync_struct **fp, int sig, int band);
}

/* open files: attribute changes */

struct old_utimbuf32;
struct old_timeval32;
struct old_timespec32;
struct __kernel_timespec;

/* A content-verified file: never resized. */
#define IFLAG_VERITY 0x10000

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
long ksys_utime(const char __user *filename, struct old_utimbuf32 __user *times);
long ksys_utimes(const char __user *filename, struct old_timeval32 __user *utimes);
long ksys_futimesat(int dfd, const char __user *filename, struct old_timeval32 __user *utimes);
long ksys_utimensat(int dfd, const char __user *filename, struct old_timespec32 __user *utimes, int flags);
long ksys_utimensat_time64(int dfd, const char __user *filename, struct __kernel_timespec __user *utimes,
			   int flags);
}

/* inodes: helpers that read the super block */
static inline struct user_namespace *i_user_ns(const struct inode *inode) { return inode->i_sb->s_user_ns; }
static inline vfsuid_t i_uid_into_vfsuid(struct mnt_idmap *idmap, const struct inode *inode)
{
	return make_vfsuid(idmap, i_user_ns(inode), inode->i_uid);
}
static inline vfsgid_t i_gid_into_vfsgid(struct mnt_idmap *idmap, const struct inode *inode)
{
	return make_vfsgid(idmap, i_user_ns(inode), inode->i_gid);
}
static inline bool IS_POSIXACL(const struct inode *inode) { return inode->i_sb->s_flags & SB_POSIXACL; }
/* For a file system whose ACLs live only in the cache: a new inode has
 * none, and that is known rather than still to be read. */
static inline void cache_no_acl(struct inode *inode)
{
	inode->i_acl = nullptr;
	inode->i_default_acl = nullptr;
}
static inline bool IS_IMMUTABLE(const struct inode *inode) { return inode->i_flags & IFLAG_IMMUTABLE; }
static inline bool IS_APPEND(const struct inode *inode) { return inode->i_flags & IFLAG_APPEND; }
static inline bool IS_DEADDIR(const struct inode *inode) { return inode->i_flags & IFLAG_DEAD; }
static inline bool IS_SWAPFILE(const struct inode *inode) { return inode->i_flags & S_SWAPFILE; }
