/*
 * Page writeback as the page cache sees it: dirty and writeback state of
 * folios, and waiting for writes to finish.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct address_space;
struct bdi_writeback;
struct folio;
struct writeback_control;

/* Whether writeback waits for folios already under writeback (data
 * integrity) or skips them (memory cleaning). */
enum writeback_sync_modes : unsigned int {
	WB_SYNC_NONE,
	WB_SYNC_ALL,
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
/* Throttles a task that dirtied pages of the mapping. */
void balance_dirty_pages_ratelimited(struct address_space *mapping);
}
