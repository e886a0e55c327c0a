/*
 * Weak stand-ins for what the page cache calls before reclaim, the
 * buffer layer and the flusher exist. Dropping clean pages from the
 * cache on advice drops none until then.
 */
#include <vorix/backing-dev.h>
#include <vorix/kernel.h>
#include <vorix/pagemap.h>
#include <vorix/swap.h>
#include <vorix/writeback.h>

extern "C" {

/* CALL SITE: the open-files layer's vfs_fsync_range. */
__weak int vfs_fsync_range(struct file *, loff_t, loff_t, int) { return 0; }

/* CALL SITE: reclaim's remove_mapping, which frees a clean folio nobody
 * else holds; until reclaim exists invalidation keeps every folio. */
__weak long remove_mapping(struct address_space *, struct folio *) { return 0; }

/* CALL SITE: reclaim's deactivate_file_folio, a hint only. */
__weak void deactivate_file_folio(struct folio *) {}

/* CALL SITE: the buffer layer's try_to_free_buffers: no folio carries
 * buffers yet, so none can be freed of them. */
__weak bool try_to_free_buffers(struct folio *) { return false; }

/* CALL SITE: reclaim's lru_add_drain_all. */
__weak void lru_add_drain_all(void) {}

/* CALL SITE: the flusher's wb_workfn, which writes back a context's
 * dirty inodes; no context is registered to queue it yet. */
__weak void wb_workfn(struct work_struct *) {}

/* CALL SITE: the flusher's wb_start_background_writeback,
 * wakeup_flusher_threads and wakeup_flusher_threads_bdi: until flusher
 * threads exist dirty pages stay dirty until their file is synced or
 * truncated. */
__weak void wb_start_background_writeback(struct bdi_writeback *) {}
__weak void wakeup_flusher_threads(enum wb_reason) {}
__weak void wakeup_flusher_threads_bdi(struct backing_dev_info *, enum wb_reason) {}

} // extern "C"
