/*
 * Backing devices: the readahead window and writeback identity of a disk
 * or of a file system without one, and their root writeback contexts.
 */
#include <vorix/backing-dev.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/slab.h>
#include <vorix/string.h>

extern "C" {

/* Set up by the driver core's start-up; until then only its address is
 * used (super blocks point at it). */
struct backing_dev_info noop_backing_dev_info;

/* The flusher (file-system writeback) and the throttle's bandwidth
 * estimate run from these. */
void wb_workfn(struct work_struct *work);
void wb_update_bandwidth(struct bdi_writeback *wb);

static void wb_update_bandwidth_workfn(struct work_struct *work)
{
	wb_update_bandwidth(container_of(to_delayed_work(work), struct bdi_writeback, bw_dwork));
}

int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, gfp_t gfp)
{
	memset(wb, 0, sizeof(*wb));
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
	INIT_LIST_HEAD(&wb->b_dirty_time);
	spin_lock_init(&wb->list_lock);
	atomic_set(&wb->writeback_inodes, 0);

	wb->bw_time_stamp = jiffies;
	wb->write_bandwidth = INIT_BW;
	wb->avg_write_bandwidth = INIT_BW;
	wb->dirty_ratelimit = INIT_BW;
	wb->balanced_dirty_ratelimit = INIT_BW;

	spin_lock_init(&wb->work_lock);
	INIT_LIST_HEAD(&wb->work_list);
	INIT_DELAYED_WORK(&wb->dwork, wb_workfn);
	INIT_DELAYED_WORK(&wb->bw_dwork, wb_update_bandwidth_workfn);
	INIT_LIST_HEAD(&wb->bdi_node);

	int err = fprop_local_init_percpu(&wb->completions, gfp);
	if (err)
		return err;
	err = percpu_counter_init_many(wb->stat, 0, gfp, NR_WB_STAT_ITEMS);
	if (err)
		fprop_local_destroy_percpu(&wb->completions);
	return err;
}

void wb_exit(struct bdi_writeback *wb)
{
	WARN_ON(delayed_work_pending(&wb->dwork));
	percpu_counter_destroy_many(wb->stat, NR_WB_STAT_ITEMS);
	fprop_local_destroy_percpu(&wb->completions);
}

int bdi_init(struct backing_dev_info *bdi)
{
	bdi->dev = nullptr;
	kref_init(&bdi->refcnt);
	bdi->min_ratio = 0;
	bdi->max_ratio = 1000000;
	bdi->max_prop_frac = 1024;
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->wb_list);
	init_waitqueue_head(&bdi->wb_waitq);
	bdi->last_bdp_sleep = jiffies;
	init_rwsem(&bdi->wb_switch_rwsem);
	/* CALL SITE: cgroup writeback: the device's tree of per-cgroup
	 * contexts and the root context's memory and io cgroups, once memory
	 * cgroups exist; until then every inode writes through the root
	 * context. */
	return wb_init(&bdi->wb, bdi, GFP_KERNEL);
}

struct backing_dev_info *bdi_alloc(int node_id)
{
	(void)node_id; /* one memory node */
	auto *bdi = static_cast<struct backing_dev_info *>(kzalloc(sizeof(struct backing_dev_info), GFP_KERNEL));
	if (!bdi)
		return nullptr;
	if (bdi_init(bdi)) {
		kfree(bdi);
		return nullptr;
	}
	bdi->capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
	bdi->ra_pages = 32; /* 128 KiB */
	bdi->io_pages = 32;
	return bdi;
}

static void release_bdi(struct kref *ref)
{
	struct backing_dev_info *bdi = container_of(ref, struct backing_dev_info, refcnt);

	WARN_ON_ONCE(test_bit(WB_registered, &bdi->wb.state));
	WARN_ON_ONCE(bdi->dev);
	wb_exit(&bdi->wb);
	kfree(bdi);
}

void bdi_put(struct backing_dev_info *bdi)
{
	kref_put(&bdi->refcnt, release_bdi);
}

struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	if (!inode)
		return &noop_backing_dev_info;
	/* CALL SITE: an inode of the block-device file system answers with
	 * the device of the disk behind it, once block devices exist. */
	return inode->i_sb->s_bdi;
}

const char *bdi_dev_name(const struct backing_dev_info *bdi)
{
	if (!bdi || !bdi->dev)
		return "(unknown)";
	return bdi->dev_name;
}

} // extern "C"
