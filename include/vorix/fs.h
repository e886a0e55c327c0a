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
#include <vorix/list.h>
#include <vorix/rbtree_types.h>
#include <vorix/rwsem.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>
#include <vorix/xarray.h>

struct address_space;
struct bdi_writeback;
struct folio;
struct inode;
struct file;
struct kiocb;
struct iov_iter;
struct page;
struct readahead_control;
struct writeback_control;

typedef unsigned int fmode_t;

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
	unsigned short i_mode;     /* file type and permissions */
	spinlock_t i_lock; /* taken outside the i_pages lock */
	unsigned int i_flags;
	unsigned char i_blkbits;
	unsigned long i_ino;
	u32 i_rdev;
	struct bdi_writeback *i_wb; /* the writeback context of its dirty pages */
	struct address_space *i_mapping;
	struct address_space i_data;
};

/* inode.i_flags */
#define S_APPEND   0x4   /* writes only append */
#define S_SWAPFILE 0x100 /* the file backs a swap area */

#define IS_APPEND(inode)   ((inode)->i_flags & S_APPEND)
#define IS_SWAPFILE(inode) ((inode)->i_flags & S_SWAPFILE)

/* file.f_mode */
#define FMODE_READ     0x1u
#define FMODE_WRITE    0x2u
#define FMODE_RANDOM   0x1000u
#define FMODE_UNSIGNED_OFFSET 0x2000u /* offsets are unsigned: no size limit */
#define FMODE_NOREUSE  0x800000u

struct vm_area_struct;

/* The operations of an open file the memory code calls. */
struct file_operations {
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	unsigned long mmap_supported_flags;
};

/* The open-file members the memory code reads. */
struct file {
	const struct file_operations *f_op;
	struct address_space *f_mapping;
	struct inode *f_inode;
	fmode_t f_mode;
	atomic_long_t f_count;
};

static inline struct inode *file_inode(const struct file *f) { return f->f_inode; }

/* Another reference to an open file; fput drops one. */
static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}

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
/* Drops a file reference. */
void fput(struct file *file);
/* The open file of a descriptor of the current task, referenced, or null. */
struct file *fget(unsigned int fd);
/* The file's path, written at the end of buf; an error pointer when it
 * does not fit. */
char *file_path(struct file *file, char *buf, int buflen);
}
