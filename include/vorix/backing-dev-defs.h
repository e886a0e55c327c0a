/*
 * Backing devices and their writeback contexts: the readahead and
 * writeback identity of a disk or of a file system without one.
 */
#pragma once

#include <asm/page.h>
#include <vorix/atomic.h>
#include <vorix/flex_proportions.h>
#include <vorix/kref.h>
#include <vorix/list.h>
#include <vorix/percpu_counter.h>
#include <vorix/rbtree_types.h>
#include <vorix/rwsem.h>
#include <vorix/spinlock.h>
#include <vorix/timer.h>
#include <vorix/types.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

struct backing_dev_info;
struct device;

/* bdi_writeback.state bits */
enum wb_state : unsigned int {
	WB_registered,        /* accepts work */
	WB_writeback_running, /* the flusher is writing */
	WB_has_dirty_io,      /* some inode of it is dirty */
	WB_start_all,         /* a start-all request is pending */
};

enum wb_stat_item : unsigned int {
	WB_RECLAIMABLE,
	WB_WRITEBACK,
	WB_DIRTIED,
	WB_WRITTEN,
	NR_WB_STAT_ITEMS
};

/* Why writeback was started (the flusher's work items say). */
enum wb_reason : unsigned int {
	WB_REASON_BACKGROUND,
	WB_REASON_VMSCAN,
	WB_REASON_SYNC,
	WB_REASON_PERIODIC,
	WB_REASON_LAPTOP_TIMER,
	WB_REASON_FS_FREE_SPACE,
	WB_REASON_FORKER_THREAD,
	WB_REASON_FOREIGN_FLUSH,
	WB_REASON_MAX,
};

/* backing_dev_info.capabilities */
#define BDI_CAP_WRITEBACK        0x1u /* dirty data is written back */
#define BDI_CAP_WRITEBACK_ACCT   0x2u /* dirty and writeback pages are counted */
#define BDI_CAP_STRICT_LIMIT     0x4u /* held to its own share of the limit */

/* The initial write bandwidth of a context: 100 MiB/s in pages. */
#define INIT_BW (100u << (20 - PAGE_SHIFT))

/* One writeback context: what the flusher works on and the dirty throttle
 * measures. Every device embeds its root context. */
struct bdi_writeback {
	struct backing_dev_info *bdi;
	unsigned long state;          /* wb_state bits, changed atomically */
	unsigned long last_old_flush; /* jiffies of the last periodic flush */

	/* Dirty, queued, needing more and only timestamp-dirty inodes; all
	 * under list_lock, as are the bandwidth stamps. */
	struct list_head b_dirty;
	struct list_head b_io;
	struct list_head b_more_io;
	struct list_head b_dirty_time;
	spinlock_t list_lock;

	atomic_t writeback_inodes; /* inodes with folios under writeback */
	struct percpu_counter stat[NR_WB_STAT_ITEMS];

	/* The throttle's estimators, in pages and pages per second. */
	unsigned long bw_time_stamp;
	unsigned long dirtied_stamp;
	unsigned long written_stamp;
	unsigned long write_bandwidth;
	unsigned long avg_write_bandwidth;
	unsigned long dirty_ratelimit;
	unsigned long balanced_dirty_ratelimit;

	struct fprop_local_percpu completions;
	int dirty_exceeded;
	enum wb_reason start_all_reason;

	spinlock_t work_lock; /* interrupts off; work_list and WB_registered against new work */
	struct list_head work_list;
	struct delayed_work dwork;    /* the flusher */
	struct delayed_work bw_dwork; /* the bandwidth update */

	struct list_head bdi_node; /* in bdi->wb_list; cgwb_lock, RCU for readers */
};

struct backing_dev_info {
	u64 id;
	struct rb_node rb_node;     /* in bdi_tree; bdi_lock */
	struct list_head bdi_list;  /* bdi_lock, RCU for readers */
	unsigned long ra_pages;     /* largest readahead window */
	unsigned long io_pages;     /* largest I/O the device prefers */

	struct kref refcnt;
	unsigned int capabilities; /* BDI_CAP_* */
	unsigned int min_ratio;    /* millionths of the dirty threshold; bdi_lock */
	unsigned int max_ratio;
	unsigned int max_prop_frac; /* 1024ths */

	atomic_long_t tot_write_bandwidth;
	unsigned long last_bdp_sleep; /* jiffies of the last throttle sleep */

	struct bdi_writeback wb;  /* the root context */
	struct list_head wb_list; /* registered contexts; cgwb_lock, RCU for readers */

	struct rw_semaphore wb_switch_rwsem;
	wait_queue_head_t wb_waitq;

	struct device *dev;  /* the class device while registered */
	char dev_name[64];
	struct device *owner; /* the disk, with a reference */
	struct timer_list laptop_mode_wb_timer;
};
