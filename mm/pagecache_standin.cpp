/*
 * Weak stand-ins for what the read path calls before readahead and page
 * writeback exist. Without readahead a reader that misses in the cache
 * creates and reads one folio itself; without a device that writes back,
 * no range has anything to write before a direct read.
 */
#include <vorix/kernel.h>
#include <vorix/pagemap.h>
#include <vorix/shmem_fs.h>

extern "C" {

/* CALL SITE: readahead's page_cache_sync_ra (the window for a miss). */
__weak void page_cache_sync_ra(struct readahead_control *, unsigned long) {}

/* CALL SITE: readahead's page_cache_async_ra (the next window, started by
 * a reader reaching the readahead mark). */
__weak void page_cache_async_ra(struct readahead_control *, struct folio *, unsigned long) {}

/* CALL SITE: readahead's page_cache_ra_order (reading around a major
 * fault on a mapped file). */
__weak void page_cache_ra_order(struct readahead_control *, struct file_ra_state *, unsigned int) {}

/* CALL SITE: tmpfs's shmem_mapping: no tmpfs file exists yet. */
__weak bool shmem_mapping(const struct address_space *) { return false; }

/* CALL SITE: page writeback's filemap_write_and_wait_range. */
__weak int filemap_write_and_wait_range(struct address_space *, loff_t, loff_t) { return 0; }

} // extern "C"
