/*
 * Weak stand-ins for what the page cache calls before page writeback,
 * reclaim, the buffer layer and the flusher exist.
 * Until then no device writes back, so no range has anything to write;
 * and dropping clean pages from the cache on advice drops none.
 */
#include <vorix/backing-dev.h>
#include <vorix/kernel.h>
#include <vorix/pagemap.h>
#include <vorix/swap.h>
#include <vorix/writeback.h>

extern "C" {

/* CALL SITE: page writeback's do_writepages; no device can write back
 * yet, so nothing reaches it. */
__weak int do_writepages(struct address_space *, struct writeback_control *) { return 0; }

/* CALL SITE: the open-files layer's vfs_fsync_range. */
__weak int vfs_fsync_range(struct file *, loff_t, loff_t, int) { return 0; }

/* CALL SITE: reclaim's remove_mapping, which frees a clean folio nobody
 * else holds; until reclaim exists invalidation keeps every folio. */
__weak long remove_mapping(struct address_space *, struct folio *) { return 0; }

/* CALL SITE: reclaim's deactivate_file_folio, a hint only. */
__weak void deactivate_file_folio(struct folio *) {}

/* CALL SITE: page writeback's __folio_cancel_dirty, which also undoes the
 * dirty accounting; nothing is accounted yet. */
__weak void __folio_cancel_dirty(struct folio *folio) { (void)folio_test_clear_dirty(folio); }

/* CALL SITE: the buffer layer's try_to_free_buffers: no folio carries
 * buffers yet, so none can be freed of them. */
__weak bool try_to_free_buffers(struct folio *) { return false; }

/* CALL SITE: reclaim's lru_add_drain_all. */
__weak void lru_add_drain_all(void) {}

/* CALL SITE: the flusher's wb_workfn, which writes back a context's
 * dirty inodes; no context is registered to queue it yet. */
__weak void wb_workfn(struct work_struct *) {}

/* CALL SITE: dirty throttling's wb_update_bandwidth. */
__weak void wb_update_bandwidth(struct bdi_writeback *) {}

} // extern "C"
