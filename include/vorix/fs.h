/*
 * The page-cache side of files: address_space, the index of a file's cached
 * folios, with its operations table. The inode and the open file are kept
 * to the members the memory code reads; the VFS completes them.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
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
#define S_SWAPFILE 0x100 /* the file backs a swap area */

/* file.f_mode */
#define FMODE_READ     0x1u
#define FMODE_WRITE    0x2u
#define FMODE_RANDOM   0x1000u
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

EXTERN_C {
/* Offers an unused inode to its super block's LRU so that it can be
 * reclaimed. */
void inode_add_lru(struct inode *inode);
/* Updates the modification and change times of a file being written. */
int file_update_time(struct file *file);
/* Drops a file reference. */
void fput(struct file *file);
/* The file's path, written at the end of buf; an error pointer when it
 * does not fit. */
char *file_path(struct file *file, char *buf, int buflen);
}
