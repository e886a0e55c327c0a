/*
 * Weak stand-ins for what the page cache calls before page writeback,
 * truncation, reclaim's per-CPU batches, tmpfs and the flusher exist.
 * Until then no device writes back, so no range has anything to write;
 * and dropping clean pages from the cache on advice drops none.
 */
#include <vorix/backing-dev.h>
#include <vorix/kernel.h>
#include <vorix/pagemap.h>
#include <vorix/shmem_fs.h>
#include <vorix/swap.h>
#include <vorix/writeback.h>

extern "C" {

/* CALL SITE: tmpfs's shmem_mapping: no tmpfs file exists yet. */
__weak bool shmem_mapping(const struct address_space *) { return false; }

/* CALL SITE: page writeback's filemap_write_and_wait_range. */
__weak int filemap_write_and_wait_range(struct address_space *, loff_t, loff_t) { return 0; }

/* CALL SITE: page writeback's __filemap_fdatawrite_range. */
__weak int __filemap_fdatawrite_range(struct address_space *, loff_t, loff_t, int) { return 0; }

/* CALL SITE: truncation's mapping_try_invalidate and
 * invalidate_mapping_pages. */
__weak unsigned long mapping_try_invalidate(struct address_space *, pgoff_t, pgoff_t, unsigned long *)
{
	return 0;
}
__weak unsigned long invalidate_mapping_pages(struct address_space *, pgoff_t, pgoff_t) { return 0; }

/* CALL SITE: reclaim's lru_add_drain_all. */
__weak void lru_add_drain_all(void) {}

/* CALL SITE: the flusher's wb_workfn, which writes back a context's
 * dirty inodes; no context is registered to queue it yet. */
__weak void wb_workfn(struct work_struct *) {}

/* CALL SITE: dirty throttling's wb_update_bandwidth. */
__weak void wb_update_bandwidth(struct bdi_writeback *) {}

} // extern "C"
