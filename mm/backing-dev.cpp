/*
 * Backing devices: the readahead window and writeback identity of a disk
 * or of a file system without one, and their root writeback contexts.
 */
#include <stdarg.h>
#include <vorix/backing-dev.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/device.h>
#include <vorix/device/class.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/rbtree.h>
#include <vorix/rculist.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <vorix/workqueue.h>
#include <vorix/writeback.h>

#include "dirty_throttle.h"

extern "C" {

/* Set up by the driver core's start-up; until then only its address is
 * used (super blocks point at it). */
struct backing_dev_info noop_backing_dev_info;

/* The registered devices: a list for walkers (RCU) and a tree by id. */
DEFINE_SPINLOCK(bdi_lock);
LIST_HEAD(bdi_list);
static struct rb_root bdi_tree = RB_ROOT;
static u64 bdi_id_cursor; /* bdi_lock */

/* Every device's wb_list. */
static DEFINE_SPINLOCK(cgwb_lock);

/* Runs the contexts' flusher and bandwidth works. */
struct workqueue_struct *bdi_wq;

/* The sum of all devices' min_ratio, kept below 100 %; bdi_lock. */
unsigned int bdi_min_ratio;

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

void wb_wakeup_delayed(struct bdi_writeback *wb)
{
	const unsigned long timeout = msecs_to_jiffies(dirty_writeback_interval * 10);

	spin_lock_irq(&wb->work_lock);
	if (test_bit(WB_registered, &wb->state))
		queue_delayed_work(bdi_wq, &wb->dwork, timeout);
	spin_unlock_irq(&wb->work_lock);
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
	timer_setup(&bdi->laptop_mode_wb_timer, laptop_mode_timer_fn, 0);
	/* CALL SITE: cgroup writeback: the device's tree of per-cgroup
	 * contexts, the root context's memory and io cgroups and the
	 * "cgwb_release" queue of cgwb_init, once memory cgroups exist; until
	 * then every inode writes through the root context. */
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

/* ---- per-device shares of the dirty threshold ---- */

int bdi_set_min_ratio_no_scale(struct backing_dev_info *bdi, unsigned int min_ratio)
{
	int ret = 0;

	if (min_ratio > BDI_RATIO_SCALE * 100)
		return -EINVAL;
	spin_lock_bh(&bdi_lock);
	if (min_ratio > bdi->max_ratio) {
		ret = -EINVAL;
	} else if (min_ratio < bdi->min_ratio) {
		bdi_min_ratio -= bdi->min_ratio - min_ratio;
		bdi->min_ratio = min_ratio;
	} else {
		/* Part of every threshold must stay shared by completions. */
		const unsigned int delta = min_ratio - bdi->min_ratio;
		if (bdi_min_ratio + delta < BDI_RATIO_SCALE * 100) {
			bdi_min_ratio += delta;
			bdi->min_ratio = min_ratio;
		} else {
			ret = -EINVAL;
		}
	}
	spin_unlock_bh(&bdi_lock);
	return ret;
}

int bdi_set_max_ratio_no_scale(struct backing_dev_info *bdi, unsigned int max_ratio)
{
	int ret = 0;

	if (max_ratio > BDI_RATIO_SCALE * 100)
		return -EINVAL;
	spin_lock_bh(&bdi_lock);
	if (bdi->min_ratio > max_ratio) {
		ret = -EINVAL;
	} else {
		bdi->max_ratio = max_ratio;
		bdi->max_prop_frac = static_cast<unsigned int>((u64(FPROP_FRAC_BASE) * max_ratio) / (BDI_RATIO_SCALE * 100));
	}
	spin_unlock_bh(&bdi_lock);
	return ret;
}

int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio)
{
	if (min_ratio > 100)
		return -EINVAL;
	return bdi_set_min_ratio_no_scale(bdi, min_ratio * BDI_RATIO_SCALE);
}

int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio)
{
	if (max_ratio > 100)
		return -EINVAL;
	return bdi_set_max_ratio_no_scale(bdi, max_ratio * BDI_RATIO_SCALE);
}

int bdi_set_strict_limit(struct backing_dev_info *bdi, unsigned int strict_limit)
{
	if (strict_limit > 1)
		return -EINVAL;
	spin_lock_bh(&bdi_lock);
	if (strict_limit)
		bdi->capabilities |= BDI_CAP_STRICT_LIMIT;
	else
		bdi->capabilities &= ~BDI_CAP_STRICT_LIMIT;
	spin_unlock_bh(&bdi_lock);
	return 0;
}

/* ---- the class "bdi" and its attributes ---- */

static ssize_t read_ahead_kb_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct backing_dev_info *bdi = static_cast<struct backing_dev_info *>(dev_get_drvdata(dev));
	unsigned long read_ahead_kb;

	int ret = kstrtoul(buf, 10, &read_ahead_kb);
	if (ret < 0)
		return ret;
	bdi->ra_pages = read_ahead_kb >> (PAGE_SHIFT - 10);
	return static_cast<ssize_t>(count);
}

static ssize_t read_ahead_kb_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct backing_dev_info *bdi = static_cast<struct backing_dev_info *>(dev_get_drvdata(dev));
	return sysfs_emit(buf, "%lld\n", static_cast<long long>(bdi->ra_pages) << (PAGE_SHIFT - 10));
}

/* A percent or millionths attribute: parsed as unsigned decimal, handed
 * to its setter. */
static ssize_t ratio_store(struct device *dev, const char *buf, size_t count,
			   int (*set)(struct backing_dev_info *, unsigned int))
{
	struct backing_dev_info *bdi = static_cast<struct backing_dev_info *>(dev_get_drvdata(dev));
	unsigned int value;

	int ret = kstrtouint(buf, 10, &value);
	if (ret < 0)
		return ret;
	ret = set(bdi, value);
	return ret ? ret : static_cast<ssize_t>(count);
}

static struct backing_dev_info *dev_bdi(struct device *dev)
{
	return static_cast<struct backing_dev_info *>(dev_get_drvdata(dev));
}

static ssize_t min_ratio_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%lld\n", static_cast<long long>(dev_bdi(dev)->min_ratio / BDI_RATIO_SCALE));
}
static ssize_t min_ratio_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_min_ratio);
}
static ssize_t min_ratio_fine_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%lld\n", static_cast<long long>(dev_bdi(dev)->min_ratio));
}
static ssize_t min_ratio_fine_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_min_ratio_no_scale);
}
static ssize_t max_ratio_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%lld\n", static_cast<long long>(dev_bdi(dev)->max_ratio / BDI_RATIO_SCALE));
}
static ssize_t max_ratio_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_max_ratio);
}
static ssize_t max_ratio_fine_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%lld\n", static_cast<long long>(dev_bdi(dev)->max_ratio));
}
static ssize_t max_ratio_fine_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_max_ratio_no_scale);
}

/* A byte attribute: parsed as unsigned 64-bit decimal. */
static ssize_t bytes_store(struct device *dev, const char *buf, size_t count,
			   int (*set)(struct backing_dev_info *, u64))
{
	unsigned long long value;

	int ret = kstrtoull(buf, 10, &value);
	if (ret < 0)
		return ret;
	ret = set(dev_bdi(dev), value);
	return ret ? ret : static_cast<ssize_t>(count);
}

static ssize_t min_bytes_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%llu\n", static_cast<unsigned long long>(bdi_get_min_bytes(dev_bdi(dev))));
}
static ssize_t min_bytes_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return bytes_store(dev, buf, count, bdi_set_min_bytes);
}
static ssize_t max_bytes_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%llu\n", static_cast<unsigned long long>(bdi_get_max_bytes(dev_bdi(dev))));
}
static ssize_t max_bytes_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return bytes_store(dev, buf, count, bdi_set_max_bytes);
}

static ssize_t stable_pages_required_show(struct device *dev, struct device_attribute *, char *buf)
{
	static bool warned;
	if (!warned) {
		warned = true;
		dev_warn(dev, "the stable_pages_required attribute has been removed. Use the stable_writes queue attribute instead.\n");
	}
	return sysfs_emit(buf, "%d\n", 0);
}

static ssize_t strict_limit_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", !!(dev_bdi(dev)->capabilities & BDI_CAP_STRICT_LIMIT));
}
static ssize_t strict_limit_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_strict_limit);
}

static DEVICE_ATTR_RW(read_ahead_kb);
static DEVICE_ATTR_RW(min_ratio);
static DEVICE_ATTR_RW(min_ratio_fine);
static DEVICE_ATTR_RW(max_ratio);
static DEVICE_ATTR_RW(max_ratio_fine);
static DEVICE_ATTR_RW(min_bytes);
static DEVICE_ATTR_RW(max_bytes);
static DEVICE_ATTR_RO(stable_pages_required);
static DEVICE_ATTR_RW(strict_limit);

static struct attribute *bdi_dev_attrs[] = {
	&dev_attr_read_ahead_kb.attr,
	&dev_attr_min_ratio.attr,
	&dev_attr_min_ratio_fine.attr,
	&dev_attr_max_ratio.attr,
	&dev_attr_max_ratio_fine.attr,
	&dev_attr_min_bytes.attr,
	&dev_attr_max_bytes.attr,
	&dev_attr_stable_pages_required.attr,
	&dev_attr_strict_limit.attr,
	nullptr,
};
ATTRIBUTE_GROUPS(bdi_dev);

static const struct class_ bdi_class = {
	.name = "bdi",
	.dev_groups = bdi_dev_groups,
};

static int __init bdi_class_init(void)
{
	/* CALL SITE: the debugfs directory "bdi" with each device's "stats",
	 * once debugfs exists. */
	return class_register(&bdi_class);
}
postcore_initcall(bdi_class_init);

static int __init default_bdi_init(void)
{
	bdi_wq = alloc_workqueue("writeback", WQ_MEM_RECLAIM | WQ_UNBOUND | WQ_SYSFS, 0);
	return bdi_wq ? 0 : -ENOMEM;
}
subsys_initcall(default_bdi_init);

/* ---- registration ---- */

static void bdi_insert_tree(struct backing_dev_info *bdi)
{
	struct rb_node **p = &bdi_tree.rb_node, *parent = nullptr;

	while (*p) {
		parent = *p;
		struct backing_dev_info *that = rb_entry(parent, struct backing_dev_info, rb_node);
		p = bdi->id < that->id ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&bdi->rb_node, parent, p);
	rb_insert_color(&bdi->rb_node, &bdi_tree);
}

int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args)
{
	/* A device shared between queues is registered once. */
	if (bdi->dev)
		return 0;

	vsnprintf(bdi->dev_name, sizeof(bdi->dev_name), fmt, args);
	struct device *dev = device_create(&bdi_class, nullptr, 0, bdi, "%s", bdi->dev_name);
	if (IS_ERR(dev))
		return static_cast<int>(PTR_ERR(dev));

	spin_lock_irq(&cgwb_lock);
	list_add_tail_rcu(&bdi->wb.bdi_node, &bdi->wb_list);
	spin_unlock_irq(&cgwb_lock);
	bdi->dev = dev;
	set_bit(WB_registered, &bdi->wb.state);

	spin_lock_bh(&bdi_lock);
	bdi->id = ++bdi_id_cursor;
	bdi_insert_tree(bdi);
	list_add_tail_rcu(&bdi->bdi_list, &bdi_list);
	spin_unlock_bh(&bdi_lock);
	return 0;
}

int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = bdi_register_va(bdi, fmt, args);
	va_end(args);
	return ret;
}

void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner)
{
	WARN_ON_ONCE(bdi->owner);
	bdi->owner = owner;
	get_device(owner);
}

/* Stops a context taking work and runs what it has queued; after it no
 * flusher or bandwidth work is queued for it. */
static void wb_shutdown(struct bdi_writeback *wb)
{
	spin_lock_irq(&wb->work_lock);
	if (!test_and_clear_bit(WB_registered, &wb->state)) {
		spin_unlock_irq(&wb->work_lock);
		return;
	}
	spin_unlock_irq(&wb->work_lock);

	spin_lock_irq(&cgwb_lock);
	list_del_rcu(&wb->bdi_node);
	spin_unlock_irq(&cgwb_lock);

	/* With the registered bit clear the flusher drains its list. */
	mod_delayed_work(bdi_wq, &wb->dwork, 0);
	flush_delayed_work(&wb->dwork);
	WARN_ON(!list_empty(&wb->work_list));
	flush_delayed_work(&wb->bw_dwork);
}

void bdi_unregister(struct backing_dev_info *bdi)
{
	timer_delete_sync(&bdi->laptop_mode_wb_timer);
	spin_lock_bh(&bdi_lock);
	rb_erase(&bdi->rb_node, &bdi_tree);
	list_del_rcu(&bdi->bdi_list);
	spin_unlock_bh(&bdi_lock);
	/* Nobody walks the list to it any more. */
	synchronize_rcu_expedited();

	wb_shutdown(&bdi->wb);
	/* CALL SITE: per-cgroup contexts are killed and shut down here, once
	 * cgroup writeback exists. */

	/* Give its share back to the sum of minimum ratios. */
	if (bdi->min_ratio)
		(void)bdi_set_min_ratio(bdi, 0);

	if (bdi->dev) {
		device_unregister(bdi->dev);
		bdi->dev = nullptr;
	}
	if (bdi->owner) {
		put_device(bdi->owner);
		bdi->owner = nullptr;
	}
}

struct backing_dev_info *bdi_get_by_id(u64 id)
{
	struct backing_dev_info *bdi = nullptr;

	spin_lock_bh(&bdi_lock);
	for (struct rb_node *n = bdi_tree.rb_node; n;) {
		struct backing_dev_info *that = rb_entry(n, struct backing_dev_info, rb_node);
		if (id < that->id) {
			n = n->rb_left;
		} else if (id > that->id) {
			n = n->rb_right;
		} else {
			bdi = that;
			bdi_get(bdi);
			break;
		}
	}
	spin_unlock_bh(&bdi_lock);
	return bdi;
}

struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	if (!inode)
		return &noop_backing_dev_info;
	/* CALL SITE: an inode of the block-device file system answers with
	 * the device of the disk behind it, once block devices exist. */
	return inode->i_sb->s_bdi;
}

struct bdi_writeback *inode_to_wb(struct inode *inode)
{
	/* CALL SITE: inodes are attached to per-cgroup contexts
	 * (__inode_attach_wb) once cgroup writeback exists; until then every
	 * inode writes through its device's root context. */
	return inode->i_wb ? inode->i_wb : &inode_to_bdi(inode)->wb;
}

bool mapping_can_writeback(struct address_space *mapping)
{
	return inode_to_bdi(mapping->host)->capabilities & BDI_CAP_WRITEBACK;
}

const char *bdi_dev_name(const struct backing_dev_info *bdi)
{
	if (!bdi || !bdi->dev)
		return "(unknown)";
	return bdi->dev_name;
}

} // extern "C"
