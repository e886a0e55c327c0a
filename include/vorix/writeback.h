/*
 * Page writeback as the page cache sees it: dirty and writeback state of
 * folios, and waiting for writes to finish.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/flex_proportions.h>
#include <vorix/gfp_types.h>
#include <vorix/percpu-defs.h>
#include <vorix/spinlock.h>
#include <vorix/sysctl.h>
#include <vorix/timer.h>
#include <vorix/types.h>

struct address_space;
struct file;
struct bdi_writeback;
struct folio;
struct inode;
struct writeback_control;
struct backing_dev_info;
struct pglist_data;
struct page;
enum wb_reason : unsigned int;

/* A writer's answer that it kept the folio locked and wants it kept
 * rather than written. */
#define AOP_WRITEPAGE_ACTIVATE 0x80000

/* balance_dirty_pages_ratelimited_flags: answer -EAGAIN rather than
 * sleep. */
#define BDP_ASYNC 0x0001

/*
 * A dirty-limit domain: the whole system, or one memory cgroup. Its
 * writeback contexts share its threshold in proportion to their recent
 * writeback completions.
 */
struct wb_domain {
	spinlock_t lock; /* dirty_limit and its time stamp */
	struct fprop_global completions;
	struct timer_list period_timer; /* ages completions; stopped while idle */
	unsigned long period_time;      /* jiffies of the next period; 0: stopped */
	unsigned long dirty_limit_tstamp;
	unsigned long dirty_limit; /* the hard limit in force, pages */
};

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
bool __folio_start_writeback(struct folio *folio, bool keep_write);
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
/* The same; with BDP_ASYNC -EAGAIN instead of a sleep, else 0. */
int balance_dirty_pages_ratelimited_flags(struct address_space *mapping, unsigned int flags);

void __folio_mark_dirty(struct folio *folio, struct address_space *mapping, int warn);
bool noop_dirty_folio(struct address_space *mapping, struct folio *folio);
void __folio_cancel_dirty(struct folio *folio);
[[nodiscard]] int folio_wait_writeback_killable(struct folio *folio);
bool set_page_dirty_lock(struct page *page);
void tag_pages_for_writeback(struct address_space *mapping, pgoff_t start, pgoff_t end);
typedef int (*writepage_t)(struct folio *folio, struct writeback_control *wbc, void *data);
[[nodiscard]] int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc,
				   writepage_t writepage, void *data);
[[nodiscard]] int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
void wb_writeout_inc(struct bdi_writeback *wb);

/* Laptop mode: write everything some seconds after the disk spun up. */
void laptop_io_completion(struct backing_dev_info *info);
void laptop_sync_completion(void);
void laptop_mode_timer_fn(struct timer_list *t);

/* The dirty limits. */
unsigned long global_dirtyable_memory(void);
void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty);
unsigned long wb_calc_thresh(struct bdi_writeback *wb, unsigned long thresh);
bool wb_over_bg_thresh(struct bdi_writeback *wb);
bool node_dirty_ok(struct pglist_data *pgdat);
void wb_update_bandwidth(struct bdi_writeback *wb);

/* The settings under /proc/sys/vm and what follows from them. */
extern int dirty_background_ratio;
extern unsigned long dirty_background_bytes;
extern int vm_dirty_ratio;
extern unsigned long vm_dirty_bytes;
extern unsigned int dirty_writeback_interval; /* centiseconds */
extern unsigned int dirty_expire_interval;    /* centiseconds */
extern int vm_highmem_is_dirtyable;
extern int laptop_mode; /* jiffies; 0 off */
extern int ratelimit_pages;
extern struct wb_domain global_wb_domain;
extern const struct ctl_table vm_page_writeback_sysctls[8];

proc_handler dirty_background_ratio_handler;
proc_handler dirty_background_bytes_handler;
proc_handler dirty_ratio_handler;
proc_handler dirty_bytes_handler;
proc_handler dirty_writeback_centisecs_handler;

[[nodiscard]] int wb_domain_init(struct wb_domain *dom, gfp_t gfp);
void wb_domain_exit(struct wb_domain *dom);
void writeback_set_ratelimit(void);
void page_writeback_init(void);

/* Shares of the dirty threshold as bytes; 0 or -EINVAL. */
[[nodiscard]] int bdi_set_min_bytes(struct backing_dev_info *bdi, u64 min_bytes);
[[nodiscard]] int bdi_set_max_bytes(struct backing_dev_info *bdi, u64 max_bytes);
u64 bdi_get_min_bytes(struct backing_dev_info *bdi);
u64 bdi_get_max_bytes(struct backing_dev_info *bdi);

/* The flusher: background writeback of a context, and waking every
 * device's or one device's flusher. */
void wb_start_background_writeback(struct bdi_writeback *wb);
void wakeup_flusher_threads(enum wb_reason reason);
void wakeup_flusher_threads_bdi(struct backing_dev_info *bdi, enum wb_reason reason);
}

/* Pages dirtied on this CPU since its last throttle check, and pages left
 * unthrottled by tasks that exited here; preemption off. */
DECLARE_PER_CPU(int, bdp_ratelimits);
DECLARE_PER_CPU(int, dirty_throttle_leaks);
