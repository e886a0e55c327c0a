/*
 * Weak stand-ins for what files give the memory code until they exist:
 * page writeback, dirty throttling, the inode LRU, file times and
 * paths. Their definitions replace these.
 *
 * No backing device can write back yet, so no folio is ever under
 * writeback for I/O and dirty folios are only marked, never counted. No
 * file can be opened yet, so nothing reaches the file operations.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/pagemap.h>
#include <vorix/writeback.h>

extern "C" {

/* CALL SITE: the backing devices' mapping_can_writeback, which reads the
 * capabilities of the inode's device. */
__weak bool mapping_can_writeback(struct address_space *) { return false; }

/* CALL SITE: page writeback's folio_mark_dirty, which asks the mapping's
 * dirty_folio operation and accounts the folio. */
__weak bool folio_mark_dirty(struct folio *folio) { return !folio_test_set_dirty(folio); }

/* CALL SITE: page writeback's filemap_dirty_folio. */
__weak bool filemap_dirty_folio(struct address_space *, struct folio *folio)
{
	return !folio_test_set_dirty(folio);
}

/* CALL SITE: page writeback's folio_clear_dirty_for_io, which also
 * write-protects the folio's mappings. */
__weak bool folio_clear_dirty_for_io(struct folio *folio) { return folio_test_clear_dirty(folio); }

/* CALL SITE: page writeback's folio_redirty_for_writepage. */
__weak bool folio_redirty_for_writepage(struct writeback_control *, struct folio *folio)
{
	return !folio_test_set_dirty(folio);
}

/* CALL SITE: page writeback's folio_account_cleaned. */
__weak void folio_account_cleaned(struct folio *, struct bdi_writeback *) {}

/* CALL SITE: page writeback's __folio_start_writeback, which also tags the
 * index and counts the folio. */
__weak void __folio_start_writeback(struct folio *folio, bool)
{
	folio_set_writeback(folio);
}

/* CALL SITE: page writeback's __folio_end_writeback. */
__weak bool __folio_end_writeback(struct folio *folio) { return folio_test_clear_writeback(folio); }

/* CALL SITE: page writeback's folio_wait_writeback. */
__weak void folio_wait_writeback(struct folio *folio)
{
	while (folio_test_writeback(folio))
		folio_wait_bit(folio, PG_writeback);
}

/* CALL SITE: page writeback's folio_wait_stable. */
__weak void folio_wait_stable(struct folio *folio)
{
	if (folio->mapping && mapping_flag_test(folio->mapping, AS_STABLE_WRITES))
		folio_wait_writeback(folio);
}

/* CALL SITE: dirty throttling's balance_dirty_pages_ratelimited. */
__weak void balance_dirty_pages_ratelimited(struct address_space *) {}

} // extern "C"
