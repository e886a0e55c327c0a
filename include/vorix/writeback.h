/*
 * Page writeback as the page cache sees it: dirty and writeback state of
 * folios, and waiting for writes to finish.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct address_space;
struct file;
struct bdi_writeback;
struct folio;
struct inode;
struct writeback_control;

/* Whether writeback waits for folios already under writeback (data
 * integrity) or skips them (memory cleaning). */
enum writeback_sync_modes : unsigned int {
	WB_SYNC_NONE,
	WB_SYNC_ALL,
};

/* One writeback pass over a mapping, filled by its caller. */
struct writeback_control {
	long nr_to_write;   /* pages still to write */
	long pages_skipped; /* pages redirtied, not written */
	/* The byte range of a pass that is not cyclic, end inclusive. */
	loff_t range_start;
	loff_t range_end;
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned for_background : 1;
	unsigned tagged_writepages : 1; /* tag the range first, as an integrity pass */
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1; /* from the mapping's writeback_index, and remember */
	unsigned for_sync : 1;
	unsigned unpinned_fscache_wb : 1;
	unsigned no_cgroup_owner : 1;
	struct bdi_writeback *wb; /* null: the root context of the inode's device */
	struct inode *inode;
};

EXTERN_C {
/* Marks the folio dirty; true when it was clean before. */
bool folio_mark_dirty(struct folio *folio);
bool filemap_dirty_folio(struct address_space *mapping, struct folio *folio);
bool folio_clear_dirty_for_io(struct folio *folio);
bool folio_redirty_for_writepage(struct writeback_control *wbc, struct folio *folio);
/* Undoes the dirty accounting of a folio removed while still dirty. */
void folio_account_cleaned(struct folio *folio, struct bdi_writeback *wb);
/* Starts and ends writeback of a folio; the end reports whether the folio
 * was under writeback. */
void __folio_start_writeback(struct folio *folio, bool keep_write);
bool __folio_end_writeback(struct folio *folio);
void folio_wait_writeback(struct folio *folio);
/* Waits for writeback when the mapping needs its data stable while it is
 * written. */
void folio_wait_stable(struct folio *folio);
/* Starts writeback of the dirty folios of [start, end], inclusive. */
[[nodiscard]] int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end,
					   int sync_mode);
[[nodiscard]] int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc);
[[nodiscard]] int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
[[nodiscard]] int filemap_fdatawrite(struct address_space *mapping);
/* Starts I/O without waiting for folios already busy. */
[[nodiscard]] int filemap_flush(struct address_space *mapping);
/* Waits for writeback in the byte range; the checked forms then report
 * (and clear, or keep) the mapping's sticky error bits, or the file's
 * unseen error. */
void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
[[nodiscard]] int filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
[[nodiscard]] int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start_byte,
						    loff_t end_byte);
[[nodiscard]] int filemap_fdatawait_keep_errors(struct address_space *mapping);
[[nodiscard]] int file_fdatawait_range(struct file *file, loff_t start_byte, loff_t end_byte);
[[nodiscard]] int file_write_and_wait_range(struct file *file, loff_t start, loff_t end);
/* Writeback errors: the sticky bits (-EIO before -ENOSPC, cleared), the
 * error cookie every open file sees once. */
[[nodiscard]] int filemap_check_errors(struct address_space *mapping);
[[nodiscard]] int file_check_and_advance_wb_err(struct file *file);
void __filemap_set_wb_err(struct address_space *mapping, int err);
/* Throttles a task that dirtied pages of the mapping. */
void balance_dirty_pages_ratelimited(struct address_space *mapping);
}
