/*
 * The page cache: each address_space indexes its file's folios by page
 * index. Every folio here is a single page. The folio lock (PG_locked) and
 * the other waitable bits are slept on through a hashed table of wait
 * queues.
 */
#pragma once

#include <asm/bitops.h>
#include <vorix/bitops.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/mm.h>
#include <vorix/page-flags.h>
#include <vorix/wait.h>

struct vm_fault;

/* ---- mapping flags and allocation mask ---- */

static inline gfp_t mapping_gfp_mask(const struct address_space *mapping) { return mapping->gfp_mask; }
static inline gfp_t mapping_gfp_constraint(const struct address_space *mapping, gfp_t gfp)
{
	return mapping_gfp_mask(mapping) & gfp;
}
static inline void mapping_set_gfp_mask(struct address_space *m, gfp_t mask) { m->gfp_mask = mask; }

static inline bool mapping_flag_test(const struct address_space *mapping, enum mapping_flags bit)
{
	return (READ_ONCE(mapping->flags) >> bit) & 1;
}
static inline void mapping_set_exiting(struct address_space *mapping)
{
	set_bit(AS_EXITING, const_cast<volatile unsigned long *>(&mapping->flags));
}
static inline bool mapping_exiting(const struct address_space *mapping) { return mapping_flag_test(mapping, AS_EXITING); }
static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && mapping_flag_test(mapping, AS_UNEVICTABLE);
}
static inline void mapping_set_unevictable(struct address_space *mapping)
{
	set_bit(AS_UNEVICTABLE, const_cast<volatile unsigned long *>(&mapping->flags));
}
static inline bool mapping_release_always(const struct address_space *mapping)
{
	return mapping_flag_test(mapping, AS_RELEASE_ALWAYS);
}
static inline bool mapping_empty(const struct address_space *mapping) { return xa_empty(&mapping->i_pages); }

/* Whether dirty folios of the mapping are written back (its backing device
 * has the writeback capability). */
EXTERN_C bool mapping_can_writeback(struct address_space *mapping);

/* ---- folio positions ---- */

/* The page offset of a user address in its area's file or anonymous
 * object. */
static inline pgoff_t linear_page_index(const struct vm_area_struct *vma, unsigned long address)
{
	return vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);
}

static inline pgoff_t folio_index(const struct folio *folio) { return folio->index; }
static inline pgoff_t folio_next_index(const struct folio *folio)
{
	return folio->index + static_cast<pgoff_t>(folio_nr_pages(folio));
}
static inline bool folio_contains(const struct folio *folio, pgoff_t index)
{
	return index - folio->index < static_cast<pgoff_t>(folio_nr_pages(folio));
}
static inline loff_t folio_pos(const struct folio *folio)
{
	return static_cast<loff_t>(folio->index) << PAGE_SHIFT;
}
static inline size_t folio_size(const struct folio *folio) { return PAGE_SIZE << folio_order(folio); }
/* The page of a folio that holds index. */
static inline struct page *folio_file_page(struct folio *folio, pgoff_t index)
{
	return folio_page(folio, index & static_cast<pgoff_t>(folio_nr_pages(folio) - 1));
}

/* ---- lookup and insertion ---- */

/* __filemap_get_folio flags. */
#define FGP_ACCESSED  0x01u /* mark the folio accessed; a new one starts referenced */
#define FGP_LOCK      0x02u /* return it locked */
#define FGP_CREAT     0x04u /* allocate and insert one when none is present */
#define FGP_WRITE     0x08u /* about to be written */
#define FGP_NOFS      0x10u /* the allocation may not enter the file system */
#define FGP_NOWAIT    0x20u /* never sleep: neither on the lock nor to allocate */
#define FGP_FOR_MMAP  0x40u /* a created folio is returned unlocked */
#define FGP_STABLE    0x80u /* wait for stable writes */
#define FGP_WRITEBEGIN (FGP_LOCK | FGP_WRITE | FGP_CREAT | FGP_STABLE)
typedef unsigned int fgf_t;

/* The index's folio (with a reference), a value entry, or null. */
EXTERN_C void *filemap_get_entry(struct address_space *mapping, pgoff_t index);
/* A referenced folio, or ERR_PTR(-ENOENT / -EAGAIN / -ENOMEM / ...). */
EXTERN_C struct folio *__filemap_get_folio(struct address_space *mapping, pgoff_t index, fgf_t fgp_flags,
					   gfp_t gfp);
static inline struct folio *filemap_get_folio(struct address_space *mapping, pgoff_t index)
{
	return __filemap_get_folio(mapping, index, 0, 0);
}
static inline struct folio *filemap_lock_folio(struct address_space *mapping, pgoff_t index)
{
	return __filemap_get_folio(mapping, index, FGP_LOCK, 0);
}
EXTERN_C [[nodiscard]] int filemap_add_folio(struct address_space *mapping, struct folio *folio, pgoff_t index,
					    gfp_t gfp);
EXTERN_C [[nodiscard]] int __filemap_add_folio(struct address_space *mapping, struct folio *folio, pgoff_t index,
					      gfp_t gfp, void **shadowp);
EXTERN_C void replace_page_cache_folio(struct folio *old, struct folio *new_folio);

/* ---- batches ---- */

#define PAGEVEC_SIZE 15

/* Up to 15 folios, each with a reference. */
struct folio_batch {
	unsigned char nr;
	bool percpu_pvec_drained;
	struct folio *folios[PAGEVEC_SIZE];
};

static inline void folio_batch_init(struct folio_batch *fbatch)
{
	fbatch->nr = 0;
	fbatch->percpu_pvec_drained = false;
}
static inline void folio_batch_reinit(struct folio_batch *fbatch) { fbatch->nr = 0; }
static inline unsigned int folio_batch_count(const struct folio_batch *fbatch) { return fbatch->nr; }
static inline unsigned int folio_batch_space(const struct folio_batch *fbatch) { return PAGEVEC_SIZE - fbatch->nr; }
/* Adds a folio; returns the room left (0: the batch is full). */
static inline unsigned int folio_batch_add(struct folio_batch *fbatch, struct folio *folio)
{
	fbatch->folios[fbatch->nr++] = folio;
	return folio_batch_space(fbatch);
}
/* Drops the references of a batch and empties it. */
EXTERN_C void __folio_batch_release(struct folio_batch *fbatch);
static inline void folio_batch_release(struct folio_batch *fbatch)
{
	if (folio_batch_count(fbatch))
		__folio_batch_release(fbatch);
}

EXTERN_C unsigned int filemap_get_folios(struct address_space *mapping, pgoff_t *start, pgoff_t end,
					 struct folio_batch *fbatch);
EXTERN_C unsigned int filemap_get_folios_tag(struct address_space *mapping, pgoff_t *start, pgoff_t end,
					     xa_mark_t tag, struct folio_batch *fbatch);
EXTERN_C unsigned int filemap_get_folios_contig(struct address_space *mapping, pgoff_t *start, pgoff_t end,
						struct folio_batch *fbatch);
EXTERN_C unsigned int find_get_entries(struct address_space *mapping, pgoff_t *start, pgoff_t end,
				       struct folio_batch *fbatch, pgoff_t *indices);
EXTERN_C unsigned int find_lock_entries(struct address_space *mapping, pgoff_t *start, pgoff_t end,
					struct folio_batch *fbatch, pgoff_t *indices);
/* The first empty or value slot from index on within max_scan slots;
 * index + max_scan when there is none (prev: index - max_scan). */
EXTERN_C pgoff_t page_cache_next_miss(struct address_space *mapping, pgoff_t index, unsigned long max_scan);
EXTERN_C pgoff_t page_cache_prev_miss(struct address_space *mapping, pgoff_t index, unsigned long max_scan);
EXTERN_C bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
EXTERN_C loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence);

/* The index marks of folio entries. */
#define PAGECACHE_TAG_DIRTY     XA_MARK_0
#define PAGECACHE_TAG_WRITEBACK XA_MARK_1
#define PAGECACHE_TAG_TOWRITE   XA_MARK_2

/* ---- removal ---- */

EXTERN_C void filemap_remove_folio(struct folio *folio);
EXTERN_C void __filemap_remove_folio(struct folio *folio, void *shadow);
EXTERN_C void delete_from_page_cache_batch(struct address_space *mapping, struct folio_batch *fbatch);
EXTERN_C void filemap_free_folio(struct address_space *mapping, struct folio *folio);
EXTERN_C void filemap_unaccount_folio(struct address_space *mapping, struct folio *folio);

EXTERN_C void filemap_invalidate_lock_two(struct address_space *mapping1, struct address_space *mapping2);
EXTERN_C void filemap_invalidate_unlock_two(struct address_space *mapping1, struct address_space *mapping2);

EXTERN_C void pagecache_init(void);

/* ---- the folio lock and bit waits ---- */

/* How often an exclusive waiter may lose the lock before it is handed over. */
EXTERN_C int sysctl_page_lock_unfairness;

EXTERN_C void __folio_lock(struct folio *folio);
EXTERN_C [[nodiscard]] int __folio_lock_killable(struct folio *folio);
EXTERN_C vm_fault_t __folio_lock_or_retry(struct folio *folio, struct vm_fault *vmf);
EXTERN_C void folio_unlock(struct folio *folio);
EXTERN_C void folio_wait_bit(struct folio *folio, int bit_nr);
EXTERN_C [[nodiscard]] int folio_wait_bit_killable(struct folio *folio, int bit_nr);
EXTERN_C void folio_end_writeback(struct folio *folio);
EXTERN_C void folio_end_private_2(struct folio *folio);
EXTERN_C void folio_wait_private_2(struct folio *folio);
EXTERN_C [[nodiscard]] int folio_wait_private_2_killable(struct folio *folio);
/* What a sleeper is waiting for; an asynchronous reader supplies its own
 * (kiocb.ki_waitq) with a wake function that resumes its request. */
struct wait_page_queue {
	struct folio *folio;
	int bit_nr;
	struct wait_queue_entry wait;
};

EXTERN_C void folio_add_wait_queue(struct folio *folio, struct wait_queue_entry *waiter);

static inline bool folio_trylock(struct folio *folio)
{
	return likely(!test_and_set_bit_lock(PG_locked, folio_flags_word(folio)));
}
static inline void folio_lock(struct folio *folio)
{
	if (!folio_trylock(folio))
		__folio_lock(folio);
}
[[nodiscard]] static inline int folio_lock_killable(struct folio *folio)
{
	if (!folio_trylock(folio))
		return __folio_lock_killable(folio);
	return 0;
}
static inline void lock_page(struct page *page) { folio_lock(page_folio(page)); }
static inline bool trylock_page(struct page *page) { return folio_trylock(page_folio(page)); }

/* Waits until the folio is unlocked, without taking the lock. */
static inline void folio_wait_locked(struct folio *folio)
{
	if (folio_test_locked(folio))
		folio_wait_bit(folio, PG_locked);
}
[[nodiscard]] static inline int folio_wait_locked_killable(struct folio *folio)
{
	if (!folio_test_locked(folio))
		return 0;
	return folio_wait_bit_killable(folio, PG_locked);
}

/* ---- page forms of the folio operations ---- */

EXTERN_C {
void unlock_page(struct page *page);
void end_page_writeback(struct page *page);
void wait_on_page_writeback(struct page *page);
void wait_for_stable_page(struct page *page);
void set_page_writeback(struct page *page);
bool set_page_dirty(struct page *page);
bool __set_page_dirty_nobuffers(struct page *page);
bool clear_page_dirty_for_io(struct page *page);
bool redirty_page_for_writepage(struct writeback_control *wbc, struct page *page);
[[nodiscard]] int add_to_page_cache_lru(struct page *page, struct address_space *mapping, pgoff_t index,
				       gfp_t gfp);
/* The page that holds index, or null (no folio, or an error). */
struct page *pagecache_get_page(struct address_space *mapping, pgoff_t index, fgf_t fgp_flags, gfp_t gfp);
/* The locked page at index, created if absent, stable for writing; or null. */
struct page *grab_cache_page_write_begin(struct address_space *mapping, pgoff_t index);
}

static inline bool mapping_tagged(const struct address_space *mapping, xa_mark_t tag)
{
	return xa_marked(&mapping->i_pages, tag);
}

/* ---- reading through the cache ---- */

/* A filler's or the read path's answer: the folio was truncated or its
 * lock dropped; look it up again. */
#define AOP_TRUNCATED_PAGE 0x80001

/* One readahead request, built on the caller's stack. */
struct readahead_control {
	struct file *file;
	struct address_space *mapping;
	struct file_ra_state *ra;
	pgoff_t _index;            /* first page of the pending batch */
	unsigned int _nr_pages;    /* pages locked in the cache, not yet read */
	unsigned int _batch_count; /* pages of the folio handed out last */
	bool _workingset;          /* some folio of the batch was a refault */
	unsigned long _pflags;
};

#define DEFINE_READAHEAD(ractl, f, r, m, i)                                            \
	struct readahead_control ractl = {                                             \
		.file = (f), .mapping = (m), .ra = (r), ._index = (i), ._nr_pages = 0, \
		._batch_count = 0, ._workingset = false, ._pflags = 0,                 \
	}

EXTERN_C {
void page_cache_sync_ra(struct readahead_control *ractl, unsigned long req_count);
void page_cache_async_ra(struct readahead_control *ractl, struct folio *folio, unsigned long req_count);
void page_cache_ra_order(struct readahead_control *ractl, struct file_ra_state *ra, unsigned int order);

ssize_t filemap_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t already_read);
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
[[nodiscard]] int kiocb_write_and_wait(struct kiocb *iocb, size_t count);
bool filemap_range_needs_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
[[nodiscard]] int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend);

/* An up-to-date folio (or the page of index) with a reference, or an
 * error pointer; filler defaults to the mapping's read_folio. */
struct folio *read_cache_folio(struct address_space *mapping, pgoff_t index,
			       int (*filler)(struct file *, struct folio *), struct file *file);
struct folio *mapping_read_folio_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp);
struct page *read_cache_page(struct address_space *mapping, pgoff_t index,
			     int (*filler)(struct file *, struct folio *), struct file *file);
struct page *read_cache_page_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp);

/* Mapped files: the fault, fault-around and write-notify operations of
 * generic_file_vm_ops. */
vm_fault_t filemap_fault(struct vm_fault *vmf);
vm_fault_t filemap_map_pages(struct vm_fault *vmf, pgoff_t start_pgoff, pgoff_t end_pgoff);
vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf);
extern const struct vm_operations_struct generic_file_vm_ops;
[[nodiscard]] int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
[[nodiscard]] int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma);
}
