/*
 * Page writeback: the books of dirty and under-writeback file pages, the
 * generic loop that writes a mapping's dirty folios, the dirty throttle
 * that slows tasks dirtying faster than their devices write, and the
 * settings of both.
 */
#include <asm/page.h>
#include <vorix/atomic.h>
#include <vorix/backing-dev.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/cpuhotplug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/math64.h>
#include <vorix/memcontrol.h>
#include <vorix/mm.h>
#include <vorix/mmzone.h>
#include <vorix/pagemap.h>
#include <vorix/percpu.h>
#include <vorix/percpu_counter.h>
#include <vorix/preempt.h>
#include <vorix/rculist.h>
#include <vorix/rcupdate.h>
#include <vorix/rmap.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/spinlock.h>
#include <vorix/sysctl.h>
#include <vorix/timer.h>
#include <vorix/vmstat.h>
#include <vorix/workqueue.h>
#include <vorix/writeback.h>
#include <vorix/xarray.h>

#include "dirty_throttle.h"

DEFINE_PER_CPU(int, bdp_ratelimits);
DEFINE_PER_CPU(int, dirty_throttle_leaks);

extern "C" {

extern struct workqueue_struct *bdi_wq;
extern struct list_head bdi_list;

/* ---- settings ---- */

int dirty_background_ratio = 10;
unsigned long dirty_background_bytes;
int vm_dirty_ratio = 20;
unsigned long vm_dirty_bytes;
unsigned int dirty_writeback_interval = 5 * 100;
unsigned int dirty_expire_interval = 30 * 100;
int vm_highmem_is_dirtyable;
int laptop_mode;
int ratelimit_pages = 32;

struct wb_domain global_wb_domain;

/* ---- counters ---- */

unsigned int wb_stat_batch(void)
{
	return 8 * (1 + static_cast<unsigned int>(__fls(nr_cpu_ids)));
}

unsigned long wb_stat_error(void)
{
	return static_cast<unsigned long>(wb_stat_batch()) * nr_cpu_ids;
}

static void wb_stat_mod(struct bdi_writeback *wb, enum wb_stat_item item, long nr)
{
	percpu_counter_add_batch(&wb->stat[item], nr, static_cast<s32>(wb_stat_batch()));
}

/* A cheap reading, and the exact sum; both never below 0. */
static unsigned long wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	return static_cast<unsigned long>(percpu_counter_read_positive(&wb->stat[item]));
}

static unsigned long wb_stat_sum(struct bdi_writeback *wb, enum wb_stat_item item)
{
	return static_cast<unsigned long>(percpu_counter_sum_positive(&wb->stat[item]));
}

/* The context of an inode for the cleaning paths, which hold no lock the
 * dirtying path takes: the RCU read lock keeps the context alive. No inode
 * switches context yet, so the page-cache lock is never needed here. */
static struct bdi_writeback *unlocked_inode_to_wb_begin(struct inode *inode)
{
	rcu_read_lock();
	return inode_to_wb(inode);
}

static void unlocked_inode_to_wb_end(void) { rcu_read_unlock(); }

static bool mapping_use_writeback_tags(struct address_space *mapping)
{
	return !mapping_flag_test(mapping, AS_NO_WRITEBACK_TAGS);
}

static void zone_stat_mod_folio(struct folio *folio, enum zone_stat_item item, long nr)
{
	mod_zone_page_state(page_zone(&folio->page), item, nr);
}

static void __zone_stat_mod_folio(struct folio *folio, enum zone_stat_item item, long nr)
{
	__mod_zone_page_state(page_zone(&folio->page), item, nr);
}

static void node_stat_mod_folio(struct folio *folio, enum node_stat_item item, long nr)
{
	mod_node_page_state(page_pgdat(&folio->page), item, nr);
}

/* ---- dirtying ---- */

bool noop_dirty_folio(struct address_space *, struct folio *folio)
{
	return !folio_test_set_dirty(folio);
}

/* Interrupts are off: the page-cache lock is held. */
static void folio_account_dirtied(struct folio *folio, struct address_space *mapping)
{
	struct inode *inode = mapping->host;

	/* CALL SITE: the writeback_dirty_folio trace event once trace events
	 * exist. */
	if (!mapping_can_writeback(mapping))
		return;
	/* CALL SITE: __inode_attach_wb(inode, folio) attaches the inode to
	 * its context, and a foreign memory cgroup's dirtying is reported,
	 * once cgroup writeback exists. */
	struct bdi_writeback *wb = inode_to_wb(inode);
	const long nr = folio_nr_pages(folio);

	__lruvec_stat_mod_folio(folio, NR_FILE_DIRTY, nr);
	__zone_stat_mod_folio(folio, NR_ZONE_WRITE_PENDING, nr);
	__mod_node_page_state(page_pgdat(&folio->page), NR_DIRTIED, nr);
	wb_stat_mod(wb, WB_RECLAIMABLE, nr);
	wb_stat_mod(wb, WB_DIRTIED, nr);
	current->ioac.write_bytes += static_cast<u64>(nr) * PAGE_SIZE;
	current->nr_dirtied += static_cast<int>(nr);
	__this_cpu_add(bdp_ratelimits, static_cast<int>(nr));
}

void __folio_mark_dirty(struct folio *folio, struct address_space *mapping, int warn)
{
	unsigned long flags;

	xa_lock_irqsave(&mapping->i_pages, flags);
	/* Truncation may have taken the folio since its flag was set. */
	if (folio->mapping) {
		WARN_ON_ONCE(warn && !folio_test_uptodate(folio));
		folio_account_dirtied(folio, mapping);
		__xa_set_mark(&mapping->i_pages, folio_index(folio), PAGECACHE_TAG_DIRTY);
	}
	xa_unlock_irqrestore(&mapping->i_pages, flags);
}

bool filemap_dirty_folio(struct address_space *mapping, struct folio *folio)
{
	/* CALL SITE: folio_memcg_lock(folio) around the flag and the
	 * accounting, once memory cgroups exist. */
	if (folio_test_set_dirty(folio))
		return false;
	__folio_mark_dirty(folio, mapping, !folio_test_private(folio));
	if (mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	return true;
}

bool folio_mark_dirty(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (likely(mapping)) {
		/* A folio dirtied again is no longer to be rotated when its
		 * writeback ends. */
		if (folio_test_reclaim(folio))
			folio_clear_reclaim(folio);
		if (mapping->a_ops->dirty_folio)
			return mapping->a_ops->dirty_folio(mapping, folio);
	}
	return noop_dirty_folio(mapping, folio);
}

bool set_page_dirty_lock(struct page *page)
{
	struct folio *folio = page_folio(page);

	folio_lock(folio);
	const bool ret = folio_mark_dirty(folio);
	folio_unlock(folio);
	return ret;
}

bool folio_redirty_for_writepage(struct writeback_control *wbc, struct folio *folio)
{
	struct address_space *mapping = folio->mapping;
	const long nr = folio_nr_pages(folio);

	wbc->pages_skipped += nr;
	const bool ret = filemap_dirty_folio(mapping, folio);
	if (mapping && mapping_can_writeback(mapping)) {
		/* Not newly dirtied: undo what dirtying counted. */
		struct bdi_writeback *wb = unlocked_inode_to_wb_begin(mapping->host);
		current->nr_dirtied -= static_cast<int>(nr);
		node_stat_mod_folio(folio, NR_DIRTIED, -nr);
		wb_stat_mod(wb, WB_DIRTIED, -nr);
		unlocked_inode_to_wb_end();
	}
	return ret;
}

/* ---- cleaning ---- */

void folio_account_cleaned(struct folio *folio, struct bdi_writeback *wb)
{
	const long nr = folio_nr_pages(folio);

	lruvec_stat_mod_folio(folio, NR_FILE_DIRTY, -nr);
	zone_stat_mod_folio(folio, NR_ZONE_WRITE_PENDING, -nr);
	wb_stat_mod(wb, WB_RECLAIMABLE, -nr);
	current->ioac.cancelled_write_bytes += static_cast<u64>(nr) * PAGE_SIZE;
}

void __folio_cancel_dirty(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (mapping && mapping_can_writeback(mapping)) {
		struct bdi_writeback *wb = unlocked_inode_to_wb_begin(mapping->host);
		if (folio_test_clear_dirty(folio))
			folio_account_cleaned(folio, wb);
		unlocked_inode_to_wb_end();
	} else {
		folio_clear_dirty(folio);
	}
}

bool folio_clear_dirty_for_io(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);
	bool ret = false;

	WARN_ON_ONCE(!folio_test_locked(folio));
	if (!mapping || !mapping_can_writeback(mapping))
		return folio_test_clear_dirty(folio);

	/* Writes through user mappings after this must fault and dirty the
	 * folio again; what they wrote so far belongs to this write. */
	if (folio_mkclean(folio))
		folio_mark_dirty(folio);

	struct bdi_writeback *wb = unlocked_inode_to_wb_begin(mapping->host);
	if (folio_test_clear_dirty(folio)) {
		const long nr = folio_nr_pages(folio);
		lruvec_stat_mod_folio(folio, NR_FILE_DIRTY, -nr);
		zone_stat_mod_folio(folio, NR_ZONE_WRITE_PENDING, -nr);
		wb_stat_mod(wb, WB_RECLAIMABLE, -nr);
		ret = true;
	}
	unlocked_inode_to_wb_end();
	return ret;
}

/* ---- writeback start and end ---- */

static unsigned long wp_next_time(unsigned long cur_time)
{
	cur_time += VM_COMPLETIONS_PERIOD_LEN;
	/* 0 means the period timer is stopped. */
	return cur_time ? cur_time : 1;
}

static void wb_domain_writeout_add(struct wb_domain *dom, struct fprop_local_percpu *completions,
				   unsigned int max_prop_frac, long nr)
{
	__fprop_add_percpu_max(&dom->completions, completions, static_cast<int>(max_prop_frac), nr);
	/* The first completion after an idle spell restarts the aging. */
	if (unlikely(!dom->period_time)) {
		dom->period_time = wp_next_time(jiffies);
		mod_timer(&dom->period_timer, dom->period_time);
	}
}

static void __wb_writeout_add(struct bdi_writeback *wb, long nr)
{
	wb_stat_mod(wb, WB_WRITTEN, nr);
	wb_domain_writeout_add(&global_wb_domain, &wb->completions, wb->bdi->max_prop_frac, nr);
	/* CALL SITE: the memory cgroup's domain counts it too, once memory
	 * cgroups exist. */
}

void wb_writeout_inc(struct bdi_writeback *wb)
{
	unsigned long flags;

	local_irq_save(flags);
	__wb_writeout_add(wb, 1);
	local_irq_restore(flags);
}

/* The last folio of an inode left writeback: one bandwidth update soon,
 * however many folios end together. */
static void wb_inode_writeback_end(struct bdi_writeback *wb)
{
	unsigned long flags;

	atomic_dec(&wb->writeback_inodes);
	spin_lock_irqsave(&wb->work_lock, flags);
	if (test_bit(WB_registered, &wb->state))
		queue_delayed_work(bdi_wq, &wb->bw_dwork, BANDWIDTH_INTERVAL);
	spin_unlock_irqrestore(&wb->work_lock, flags);
}

bool __folio_start_writeback(struct folio *folio, bool keep_write)
{
	const long nr = folio_nr_pages(folio);
	struct address_space *mapping = folio_mapping(folio);
	bool ret;

	if (mapping && mapping_use_writeback_tags(mapping)) {
		XA_STATE(xas, &mapping->i_pages, folio_index(folio));
		struct inode *inode = mapping->host;
		struct backing_dev_info *bdi = inode_to_bdi(inode);
		unsigned long flags;

		xa_lock_irqsave(&mapping->i_pages, flags);
		xas_load(&xas);
		ret = folio_test_set_writeback(folio);
		if (!ret) {
			const bool on_wblist = mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK);
			xas_set_mark(&xas, PAGECACHE_TAG_WRITEBACK);
			if (bdi->capabilities & BDI_CAP_WRITEBACK_ACCT) {
				struct bdi_writeback *wb = inode_to_wb(inode);
				wb_stat_mod(wb, WB_WRITEBACK, nr);
				if (!on_wblist)
					atomic_inc(&wb->writeback_inodes);
			}
			/* CALL SITE: sb_mark_inode_writeback(inode) for the
			 * first folio, once the flusher keeps the super
			 * block's writeback list. */
		}
		if (!folio_test_dirty(folio))
			xas_clear_mark(&xas, PAGECACHE_TAG_DIRTY);
		if (!keep_write)
			xas_clear_mark(&xas, PAGECACHE_TAG_TOWRITE);
		xa_unlock_irqrestore(&mapping->i_pages, flags);
	} else {
		ret = folio_test_set_writeback(folio);
	}
	if (!ret) {
		lruvec_stat_mod_folio(folio, NR_WRITEBACK, nr);
		zone_stat_mod_folio(folio, NR_ZONE_WRITE_PENDING, nr);
	}
	return ret;
}

bool __folio_end_writeback(struct folio *folio)
{
	const long nr = folio_nr_pages(folio);
	struct address_space *mapping = folio_mapping(folio);
	bool ret;

	if (mapping && mapping_use_writeback_tags(mapping)) {
		struct inode *inode = mapping->host;
		struct backing_dev_info *bdi = inode_to_bdi(inode);
		unsigned long flags;

		xa_lock_irqsave(&mapping->i_pages, flags);
		ret = folio_test_clear_writeback(folio);
		if (ret) {
			__xa_clear_mark(&mapping->i_pages, folio_index(folio), PAGECACHE_TAG_WRITEBACK);
			if (bdi->capabilities & BDI_CAP_WRITEBACK_ACCT) {
				struct bdi_writeback *wb = inode_to_wb(inode);
				wb_stat_mod(wb, WB_WRITEBACK, -nr);
				__wb_writeout_add(wb, nr);
				if (!mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK))
					wb_inode_writeback_end(wb);
			}
		}
		/* CALL SITE: sb_clear_inode_writeback(inode) when no folio
		 * of the mapping is under writeback any more, once the flusher
		 * keeps the super block's writeback list. */
		xa_unlock_irqrestore(&mapping->i_pages, flags);
	} else {
		ret = folio_test_clear_writeback(folio);
	}
	if (ret) {
		lruvec_stat_mod_folio(folio, NR_WRITEBACK, -nr);
		zone_stat_mod_folio(folio, NR_ZONE_WRITE_PENDING, -nr);
		node_stat_mod_folio(folio, NR_WRITTEN, nr);
	}
	return ret;
}

void folio_wait_writeback(struct folio *folio)
{
	/* CALL SITE: the folio_wait_writeback trace event once trace events
	 * exist. */
	while (folio_test_writeback(folio))
		folio_wait_bit(folio, PG_writeback);
}

int folio_wait_writeback_killable(struct folio *folio)
{
	while (folio_test_writeback(folio)) {
		if (folio_wait_bit_killable(folio, PG_writeback))
			return -EINTR;
	}
	return 0;
}

void folio_wait_stable(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (mapping && mapping_flag_test(mapping, AS_STABLE_WRITES))
		folio_wait_writeback(folio);
}

/* ---- writing a mapping ---- */

void tag_pages_for_writeback(struct address_space *mapping, pgoff_t start, pgoff_t end)
{
	XA_STATE(xas, &mapping->i_pages, start);
	unsigned int tagged = 0;

	xa_lock_irq(&mapping->i_pages);
	for (void *entry = xas_find_marked(&xas, end, PAGECACHE_TAG_DIRTY); entry;
	     entry = xas_find_marked(&xas, end, PAGECACHE_TAG_DIRTY)) {
		xas_set_mark(&xas, PAGECACHE_TAG_TOWRITE);
		if (++tagged % 4096)
			continue;
		/* A huge file must not hold interrupts off throughout. */
		xas_pause(&xas);
		xa_unlock_irq(&mapping->i_pages);
		cond_resched();
		xa_lock_irq(&mapping->i_pages);
	}
	xa_unlock_irq(&mapping->i_pages);
}

int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
		      void *data)
{
	int ret = 0;
	bool done = false;
	struct folio_batch fbatch;
	pgoff_t index, end, done_index;
	const bool range_whole = wbc->range_start == 0 && wbc->range_end == LLONG_MAX;
	xa_mark_t tag;

	folio_batch_init(&fbatch);
	if (wbc->range_cyclic) {
		index = mapping->writeback_index;
		end = ~pgoff_t(0);
	} else {
		index = static_cast<pgoff_t>(wbc->range_start >> PAGE_SHIFT);
		end = static_cast<pgoff_t>(wbc->range_end >> PAGE_SHIFT);
	}
	/* An integrity pass tags first, so that folios dirtied meanwhile do
	 * not keep it going. */
	if (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages) {
		tag_pages_for_writeback(mapping, index, end);
		tag = PAGECACHE_TAG_TOWRITE;
	} else {
		tag = PAGECACHE_TAG_DIRTY;
	}
	done_index = index;
	while (!done && index <= end) {
		const unsigned int nr_folios = filemap_get_folios_tag(mapping, &index, end, tag, &fbatch);
		if (nr_folios == 0)
			break;

		for (unsigned int i = 0; i < nr_folios; i++) {
			struct folio *folio = fbatch.folios[i];

			done_index = folio->index;
			folio_lock(folio);
			/* Truncated, reused or cleaned since the lookup. */
			if (unlikely(folio->mapping != mapping) || !folio_test_dirty(folio)) {
				folio_unlock(folio);
				continue;
			}
			if (folio_test_writeback(folio)) {
				if (wbc->sync_mode == WB_SYNC_NONE) {
					folio_unlock(folio);
					continue;
				}
				folio_wait_writeback(folio);
			}
			if (!folio_clear_dirty_for_io(folio)) {
				folio_unlock(folio);
				continue;
			}

			/* CALL SITE: the wbc_writepage trace event once trace
			 * events exist. */
			const long nr = folio_nr_pages(folio);
			int error = writepage(folio, wbc, data);
			if (unlikely(error)) {
				if (error == AOP_WRITEPAGE_ACTIVATE) {
					folio_unlock(folio);
					error = 0;
				} else if (wbc->sync_mode != WB_SYNC_ALL) {
					/* A bad block must not stop later
					 * passes: they start past it. */
					ret = error;
					done_index = folio->index + static_cast<pgoff_t>(nr);
					done = true;
					break;
				}
				if (!ret)
					ret = error;
			}
			wbc->nr_to_write -= nr;
			if (wbc->nr_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE) {
				done = true;
				break;
			}
		}
		folio_batch_release(&fbatch);
		cond_resched();
	}
	folio_batch_release(&fbatch);

	if (wbc->range_cyclic)
		mapping->writeback_index = done ? done_index : 0;
	else if (range_whole && wbc->nr_to_write > 0)
		mapping->writeback_index = done_index;
	return ret;
}

/* The writer's error is kept for the mapping's files, the super block and
 * legacy callers. */
static int writepage_cb(struct folio *folio, struct writeback_control *wbc, void *data)
{
	struct address_space *mapping = static_cast<struct address_space *>(data);
	const int ret = mapping->a_ops->writepage(&folio->page, wbc);

	if (ret < 0) {
		__filemap_set_wb_err(mapping, ret);
		if (mapping->host)
			errseq_set(&mapping->host->i_sb->s_wb_err, ret);
		set_bit(ret == -ENOSPC ? AS_ENOSPC : AS_EIO, &mapping->flags);
	}
	return ret;
}

/* An idle spell is not zero bandwidth: the estimate starts afresh. */
static void wb_bandwidth_estimate_start(struct bdi_writeback *wb)
{
	const unsigned long now = jiffies;
	const unsigned long elapsed = now - READ_ONCE(wb->bw_time_stamp);

	if (elapsed > HZ && !atomic_read(&wb->writeback_inodes)) {
		spin_lock(&wb->list_lock);
		wb->dirtied_stamp = wb_stat(wb, WB_DIRTIED);
		wb->written_stamp = wb_stat(wb, WB_WRITTEN);
		WRITE_ONCE(wb->bw_time_stamp, now);
		spin_unlock(&wb->list_lock);
	}
}

int do_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	int ret;

	if (wbc->nr_to_write <= 0)
		return 0;
	struct bdi_writeback *wb = wbc->wb ? wbc->wb : &inode_to_bdi(mapping->host)->wb;
	wb_bandwidth_estimate_start(wb);
	for (;;) {
		if (mapping->a_ops->writepages) {
			ret = mapping->a_ops->writepages(mapping, wbc);
		} else if (mapping->a_ops->writepage) {
			/* CALL SITE: a block plug (blk_start_plug and
			 * blk_finish_plug) around the pass merges neighbouring
			 * folios, once the block layer exists. */
			ret = write_cache_pages(mapping, wbc, writepage_cb, mapping);
		} else {
			/* Special files have nothing to write. */
			ret = 0;
		}
		/* Integrity writeback is never given up for lack of memory. */
		if (ret != -ENOMEM || wbc->sync_mode != WB_SYNC_ALL)
			break;
		/* CALL SITE: reclaim_throttle(NODE_DATA(0),
		 * VMSCAN_THROTTLE_WRITEBACK) once reclaim exists; until then a
		 * short pause. */
		schedule_timeout_uninterruptible(HZ / 50);
	}
	if (time_is_before_jiffies(READ_ONCE(wb->bw_time_stamp) + BANDWIDTH_INTERVAL))
		wb_update_bandwidth(wb);
	return ret;
}

/* ---- laptop mode ---- */

void laptop_io_completion(struct backing_dev_info *info)
{
	mod_timer(&info->laptop_mode_wb_timer, jiffies + static_cast<unsigned long>(laptop_mode));
}

void laptop_mode_timer_fn(struct timer_list *t)
{
	struct backing_dev_info *backing_dev_info = from_timer(backing_dev_info, t, laptop_mode_wb_timer);

	wakeup_flusher_threads_bdi(backing_dev_info, WB_REASON_LAPTOP_TIMER);
}

void laptop_sync_completion(void)
{
	struct backing_dev_info *bdi;

	/* A full sync has just written everything. */
	rcu_read_lock();
	list_for_each_entry_rcu(bdi, &bdi_list, bdi_list)
		timer_delete(&bdi->laptop_mode_wb_timer);
	rcu_read_unlock();
}

/* ---- dirty limits ---- */

/* The free and file pages of the high zones, which user pages only may
 * use; capped at total. */
static unsigned long highmem_dirtyable_memory(unsigned long total)
{
	struct pglist_data *pgdat = NODE_DATA(0);
	unsigned long x = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *z = &pgdat->node_zones[i];
		if (!populated_zone(z) || !is_highmem(z))
			continue;
		unsigned long nr_pages = zone_page_state(z, NR_FREE_PAGES);
		nr_pages -= min(nr_pages, high_wmark_pages(z));
		nr_pages += zone_page_state(z, NR_ZONE_INACTIVE_FILE);
		nr_pages += zone_page_state(z, NR_ZONE_ACTIVE_FILE);
		x += nr_pages;
	}
	return min(x, total);
}

unsigned long global_dirtyable_memory(void)
{
	unsigned long x = global_zone_page_state(NR_FREE_PAGES);

	x -= min(x, totalreserve_pages);
	x += global_node_page_state(NR_INACTIVE_FILE);
	x += global_node_page_state(NR_ACTIVE_FILE);
	if (!vm_highmem_is_dirtyable)
		x -= highmem_dirtyable_memory(x);
	/* Never 0: thresholds divide by it. */
	return x + 1;
}

void domain_dirty_limits(struct dirty_throttle_control *dtc)
{
	const unsigned long available_memory = dtc->avail;
	struct dirty_throttle_control *gdtc = dtc->gdtc;
	unsigned long bytes = vm_dirty_bytes;
	unsigned long bg_bytes = dirty_background_bytes;
	/* In 4096ths of the memory, for precision. */
	unsigned long ratio = (static_cast<unsigned long>(vm_dirty_ratio) * PAGE_SIZE) / 100;
	unsigned long bg_ratio = (static_cast<unsigned long>(dirty_background_ratio) * PAGE_SIZE) / 100;
	unsigned long thresh, bg_thresh;

	/* A domain of a memory cgroup takes byte settings as a share of the
	 * global memory. */
	if (gdtc) {
		const unsigned long global_avail = gdtc->avail;
		if (bytes)
			ratio = min(DIV_ROUND_UP(bytes, global_avail), PAGE_SIZE);
		if (bg_bytes)
			bg_ratio = min(DIV_ROUND_UP(bg_bytes, global_avail), PAGE_SIZE);
		bytes = bg_bytes = 0;
	}

	if (bytes)
		thresh = DIV_ROUND_UP(bytes, PAGE_SIZE);
	else
		thresh = static_cast<unsigned long>((u64(ratio) * available_memory) / PAGE_SIZE);
	if (bg_bytes)
		bg_thresh = DIV_ROUND_UP(bg_bytes, PAGE_SIZE);
	else
		bg_thresh = static_cast<unsigned long>((u64(bg_ratio) * available_memory) / PAGE_SIZE);

	if (rt_task(current)) {
		thresh += thresh / 4 + global_wb_domain.dirty_limit / 32;
		bg_thresh += bg_thresh / 4 + global_wb_domain.dirty_limit / 32;
	}
	if (bg_thresh >= thresh)
		bg_thresh = thresh / 2;
	dtc->thresh = thresh;
	dtc->bg_thresh = bg_thresh;
	/* CALL SITE: the global_dirty_state trace event for the global
	 * record, once trace events exist. */
}

static void gdtc_init(struct dirty_throttle_control *dtc, struct bdi_writeback *wb)
{
	*dtc = {};
	dtc->dom = &global_wb_domain;
	dtc->wb = wb;
	dtc->wb_completions = wb ? &wb->completions : nullptr;
}

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	struct dirty_throttle_control gdtc;

	gdtc_init(&gdtc, nullptr);
	gdtc.avail = global_dirtyable_memory();
	domain_dirty_limits(&gdtc);
	*pbackground = gdtc.bg_thresh;
	*pdirty = gdtc.thresh;
}

static unsigned long node_dirtyable_memory(struct pglist_data *pgdat)
{
	unsigned long nr_pages = 0;

	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &pgdat->node_zones[z];
		if (!populated_zone(zone))
			continue;
		nr_pages += zone_page_state(zone, NR_FREE_PAGES);
	}
	nr_pages -= min(nr_pages, pgdat->totalreserve_pages);
	nr_pages += node_page_state(pgdat, NR_INACTIVE_FILE);
	nr_pages += node_page_state(pgdat, NR_ACTIVE_FILE);
	return nr_pages;
}

static unsigned long node_dirty_limit(struct pglist_data *pgdat)
{
	const unsigned long node_memory = node_dirtyable_memory(pgdat);
	unsigned long dirty;

	if (vm_dirty_bytes)
		dirty = static_cast<unsigned long>(u64(DIV_ROUND_UP(vm_dirty_bytes, PAGE_SIZE)) * node_memory /
						   global_dirtyable_memory());
	else
		dirty = static_cast<unsigned long>(u64(vm_dirty_ratio) * node_memory / 100);
	if (rt_task(current))
		dirty += dirty / 4;
	return dirty;
}

bool node_dirty_ok(struct pglist_data *pgdat)
{
	const unsigned long limit = node_dirty_limit(pgdat);
	unsigned long nr_pages = node_page_state(pgdat, NR_FILE_DIRTY);

	nr_pages += node_page_state(pgdat, NR_WRITEBACK);
	return nr_pages <= limit;
}

static unsigned long dirty_freerun_ceiling(unsigned long thresh, unsigned long bg_thresh)
{
	return (thresh + bg_thresh) / 2;
}

static unsigned long hard_dirty_limit(struct wb_domain *dom, unsigned long thresh)
{
	return max(thresh, READ_ONCE(dom->dirty_limit));
}

/* A device's minimum and maximum share, scaled down by its part of the
 * device's bandwidth when several of its contexts are busy. */
static void wb_min_max_ratio(struct bdi_writeback *wb, unsigned long *minp, unsigned long *maxp)
{
	const unsigned long this_bw = READ_ONCE(wb->avg_write_bandwidth);
	const unsigned long tot_bw = static_cast<unsigned long>(atomic_long_read(&wb->bdi->tot_write_bandwidth));
	unsigned long long min = wb->bdi->min_ratio;
	unsigned long long max = wb->bdi->max_ratio;

	if (this_bw < tot_bw) {
		if (min)
			min = min * this_bw / tot_bw;
		if (max < 100 * BDI_RATIO_SCALE)
			max = max * this_bw / tot_bw;
	}
	*minp = static_cast<unsigned long>(min);
	*maxp = static_cast<unsigned long>(max);
}

unsigned long __wb_calc_thresh(struct dirty_throttle_control *dtc)
{
	const unsigned long thresh = dtc->thresh;
	unsigned long numerator, denominator;
	unsigned long wb_min_ratio, wb_max_ratio;

	/* What minimum shares leave is shared by recent completions. */
	fprop_fraction_percpu(&dtc->dom->completions, dtc->wb_completions, &numerator, &denominator);
	u64 wb_thresh = u64(thresh) * (100 * BDI_RATIO_SCALE - bdi_min_ratio) / (100 * BDI_RATIO_SCALE);
	wb_thresh = wb_thresh * numerator / denominator;

	wb_min_max_ratio(dtc->wb, &wb_min_ratio, &wb_max_ratio);
	wb_thresh += u64(thresh) * wb_min_ratio / (100 * BDI_RATIO_SCALE);
	const u64 cap = u64(thresh) * wb_max_ratio / (100 * BDI_RATIO_SCALE);
	return static_cast<unsigned long>(min(wb_thresh, cap));
}

unsigned long wb_calc_thresh(struct bdi_writeback *wb, unsigned long thresh)
{
	struct dirty_throttle_control gdtc;

	gdtc_init(&gdtc, wb);
	gdtc.thresh = thresh;
	return __wb_calc_thresh(&gdtc);
}

long long pos_ratio_polynom(unsigned long setpoint, unsigned long dirty, unsigned long limit)
{
	const long long x = ((static_cast<long long>(setpoint) - static_cast<long long>(dirty)) << RATELIMIT_CALC_SHIFT) /
			    static_cast<long long>((limit - setpoint) | 1);
	long long pos_ratio = x;

	pos_ratio = (pos_ratio * x) >> RATELIMIT_CALC_SHIFT;
	pos_ratio = (pos_ratio * x) >> RATELIMIT_CALC_SHIFT;
	pos_ratio += 1 << RATELIMIT_CALC_SHIFT;
	return clamp(pos_ratio, 0LL, 2LL << RATELIMIT_CALC_SHIFT);
}

void wb_position_ratio(struct dirty_throttle_control *dtc)
{
	struct bdi_writeback *wb = dtc->wb;
	const unsigned long write_bw = READ_ONCE(wb->avg_write_bandwidth);
	const unsigned long freerun = dirty_freerun_ceiling(dtc->thresh, dtc->bg_thresh);
	const unsigned long limit = hard_dirty_limit(dtc->dom, dtc->thresh);
	unsigned long wb_thresh = dtc->wb_thresh;

	dtc->pos_ratio = 0;
	if (unlikely(dtc->dirty >= limit))
		return;

	/* Globally: 1.0 at the set point, 2.0 at the free-run ceiling, 0 at
	 * the limit. */
	const unsigned long setpoint = (freerun + limit) / 2;
	long long pos_ratio = pos_ratio_polynom(setpoint, dtc->dirty, limit);

	/* A device held to its own share follows its own curve as well. */
	if (unlikely(wb->bdi->capabilities & BDI_CAP_STRICT_LIMIT)) {
		if (dtc->wb_dirty < 8) {
			dtc->pos_ratio = static_cast<unsigned long>(min(pos_ratio * 2, 2LL << RATELIMIT_CALC_SHIFT));
			return;
		}
		if (dtc->wb_dirty >= wb_thresh)
			return;
		const unsigned long wb_setpoint = dirty_freerun_ceiling(wb_thresh, dtc->wb_bg_thresh);
		if (wb_setpoint == 0 || wb_setpoint == wb_thresh)
			return;
		const long long wb_pos_ratio = pos_ratio_polynom(wb_setpoint, dtc->wb_dirty, wb_thresh);
		dtc->pos_ratio = static_cast<unsigned long>(min(pos_ratio, wb_pos_ratio));
		return;
	}

	/* The context's own line: its set point scaled by its share, falling
	 * to 0 at the intercept; an idle device still gets room to ramp up. */
	wb_thresh = max(min(wb_thresh, dtc->thresh), (limit - dtc->dirty) / 8);
	const u64 x = (u64(wb_thresh) << 16) / (dtc->thresh | 1);
	const unsigned long wb_setpoint = static_cast<unsigned long>(u64(setpoint) * x >> 16);
	const unsigned long span = static_cast<unsigned long>((u64(dtc->thresh - wb_thresh) + 8 * u64(write_bw)) * x >> 16);
	const unsigned long x_intercept = wb_setpoint + span;

	if (dtc->wb_dirty < x_intercept - span / 4)
		pos_ratio = static_cast<long long>(u64(pos_ratio) * (x_intercept - dtc->wb_dirty) / (span | 1));
	else
		pos_ratio /= 4;

	/* Below half its share a context is pushed up by its reserve. */
	const unsigned long reserve = wb_thresh / 2;
	if (dtc->wb_dirty < reserve) {
		if (dtc->wb_dirty > reserve / 8)
			pos_ratio = static_cast<long long>(u64(pos_ratio) * reserve / dtc->wb_dirty);
		else
			pos_ratio *= 8;
	}
	dtc->pos_ratio = static_cast<unsigned long>(pos_ratio);
}

static void wb_dirty_limits(struct dirty_throttle_control *dtc)
{
	struct bdi_writeback *wb = dtc->wb;

	dtc->wb_thresh = __wb_calc_thresh(dtc);
	dtc->wb_bg_thresh =
		dtc->thresh ? static_cast<unsigned long>(u64(dtc->wb_thresh) * dtc->bg_thresh / dtc->thresh) : 0;
	/* Small thresholds need exact sums: the cheap reading may be off by
	 * more than the threshold itself. */
	if (dtc->wb_thresh < 2 * wb_stat_error())
		dtc->wb_dirty = wb_stat_sum(wb, WB_RECLAIMABLE) + wb_stat_sum(wb, WB_WRITEBACK);
	else
		dtc->wb_dirty = wb_stat(wb, WB_RECLAIMABLE) + wb_stat(wb, WB_WRITEBACK);
}

/* ---- bandwidth ---- */

static void domain_update_dirty_limit(struct dirty_throttle_control *dtc, unsigned long now)
{
	struct wb_domain *dom = dtc->dom;

	/* Lock-free first: most calls find it fresh. */
	if (time_before(now, READ_ONCE(dom->dirty_limit_tstamp) + BANDWIDTH_INTERVAL))
		return;
	spin_lock(&dom->lock);
	if (!time_before(now, dom->dirty_limit_tstamp + BANDWIDTH_INTERVAL)) {
		unsigned long limit = dom->dirty_limit;
		unsigned long thresh = dtc->thresh;
		/* Up at once, down slowly and never below the dirty pages. */
		if (limit < thresh) {
			limit = thresh;
		} else {
			thresh = max(thresh, dtc->dirty);
			if (limit > thresh)
				limit -= (limit - thresh) >> 5;
		}
		WRITE_ONCE(dom->dirty_limit, limit);
		WRITE_ONCE(dom->dirty_limit_tstamp, now);
	}
	spin_unlock(&dom->lock);
}

static void wb_update_dirty_ratelimit(struct dirty_throttle_control *dtc, unsigned long dirtied,
				      unsigned long elapsed)
{
	struct bdi_writeback *wb = dtc->wb;
	unsigned long dirty = dtc->dirty;
	const unsigned long freerun = dirty_freerun_ceiling(dtc->thresh, dtc->bg_thresh);
	const unsigned long limit = hard_dirty_limit(dtc->dom, dtc->thresh);
	unsigned long setpoint = (freerun + limit) / 2;
	const unsigned long write_bw = wb->avg_write_bandwidth;
	unsigned long dirty_ratelimit = wb->dirty_ratelimit;
	unsigned long step = 0;

	const unsigned long dirty_rate = (dirtied - wb->dirtied_stamp) * HZ / elapsed;
	const unsigned long task_ratelimit =
		static_cast<unsigned long>(u64(dirty_ratelimit) * dtc->pos_ratio >> RATELIMIT_CALC_SHIFT) + 1;
	unsigned long balanced = static_cast<unsigned long>(u64(task_ratelimit) * write_bw / (dirty_rate | 1));
	if (unlikely(balanced > write_bw))
		balanced = write_bw;

	if (unlikely(wb->bdi->capabilities & BDI_CAP_STRICT_LIMIT)) {
		dirty = dtc->wb_dirty;
		if (dtc->wb_dirty < 8)
			setpoint = dtc->wb_dirty + 1;
		else
			setpoint = (dtc->wb_thresh + dtc->wb_bg_thresh) / 2;
	}

	/* Move towards the balanced rate only where the position agrees. */
	if (dirty < setpoint) {
		const unsigned long x = min(min(wb->balanced_dirty_ratelimit, balanced), task_ratelimit);
		if (dirty_ratelimit < x)
			step = x - dirty_ratelimit;
	} else {
		const unsigned long x = max(max(wb->balanced_dirty_ratelimit, balanced), task_ratelimit);
		if (dirty_ratelimit > x)
			step = dirty_ratelimit - x;
	}
	/* Small corrections near the target are damped. */
	const unsigned long shift = dirty_ratelimit / (2 * step + 1);
	if (shift < BITS_PER_LONG)
		step = DIV_ROUND_UP(step >> shift, 8);
	else
		step = 0;

	if (dirty_ratelimit < balanced)
		dirty_ratelimit += step;
	else
		dirty_ratelimit -= step;
	WRITE_ONCE(wb->dirty_ratelimit, max(dirty_ratelimit, 1UL));
	wb->balanced_dirty_ratelimit = balanced;
	/* CALL SITE: the bdi_dirty_ratelimit trace event once trace events
	 * exist. */
}

static void wb_update_write_bandwidth(struct bdi_writeback *wb, unsigned long elapsed, unsigned long written)
{
	const unsigned long period = 512; /* the power of two at or above 3 s */
	unsigned long avg = wb->avg_write_bandwidth;
	const unsigned long old = wb->write_bandwidth;
	u64 bw = u64(written - min(written, wb->written_stamp)) * HZ;

	if (elapsed > period) {
		bw /= elapsed;
		avg = static_cast<unsigned long>(bw);
	} else {
		bw += u64(wb->write_bandwidth) * (period - elapsed);
		bw >>= 9;
		if (avg > old && old >= bw)
			avg -= (avg - old) >> 3;
		if (avg < old && old <= bw)
			avg += (old - avg) >> 3;
	}
	avg = max(avg, 1UL);
	if (test_bit(WB_has_dirty_io, &wb->state)) {
		const long delta = static_cast<long>(avg - wb->avg_write_bandwidth);
		WARN_ON_ONCE(atomic_long_add_return(delta, &wb->bdi->tot_write_bandwidth) <= 0);
	}
	wb->write_bandwidth = static_cast<unsigned long>(bw);
	WRITE_ONCE(wb->avg_write_bandwidth, avg);
}

static void __wb_update_bandwidth(struct dirty_throttle_control *gdtc, bool update_ratelimit)
{
	struct bdi_writeback *wb = gdtc->wb;
	const unsigned long now = jiffies;

	spin_lock(&wb->list_lock);
	const unsigned long elapsed = max(now - wb->bw_time_stamp, 1UL);
	const unsigned long dirtied = static_cast<unsigned long>(percpu_counter_read(&wb->stat[WB_DIRTIED]));
	const unsigned long written = static_cast<unsigned long>(percpu_counter_read(&wb->stat[WB_WRITTEN]));

	if (update_ratelimit) {
		domain_update_dirty_limit(gdtc, now);
		wb_update_dirty_ratelimit(gdtc, dirtied, elapsed);
		/* CALL SITE: the same for the memory cgroup's record, once
		 * memory cgroups exist. */
	}
	wb_update_write_bandwidth(wb, elapsed, written);
	wb->dirtied_stamp = dirtied;
	wb->written_stamp = written;
	WRITE_ONCE(wb->bw_time_stamp, now);
	spin_unlock(&wb->list_lock);
}

void wb_update_bandwidth(struct bdi_writeback *wb)
{
	struct dirty_throttle_control gdtc;

	gdtc_init(&gdtc, wb);
	__wb_update_bandwidth(&gdtc, false);
}

/* ---- pauses ---- */

unsigned long dirty_poll_interval(unsigned long dirty, unsigned long thresh)
{
	if (thresh > dirty)
		return 1UL << (__fls(thresh - dirty) >> 1);
	return 1;
}

unsigned long wb_max_pause(struct bdi_writeback *wb, unsigned long wb_dirty)
{
	const unsigned long bw = READ_ONCE(wb->avg_write_bandwidth);
	/* So that a small pool of dirty pages does not run dry while its
	 * writers sleep. */
	const unsigned long t = wb_dirty / (1 + bw / 16) + 1;

	return min(t, static_cast<unsigned long>(MAX_PAUSE));
}

long wb_min_pause(struct bdi_writeback *wb, long max_pause, unsigned long task_ratelimit,
		  unsigned long dirty_ratelimit, int *nr_dirtied_pause)
{
	const long hi = static_cast<long>(__fls(max(READ_ONCE(wb->avg_write_bandwidth), 1UL)));
	const long lo = static_cast<long>(__fls(max(dirty_ratelimit, 1UL)));
	long t = max(1L, static_cast<long>(HZ / 100));
	long pages;

	/* About 10 ms more for each doubling of the concurrent dirtiers. */
	if (hi > lo)
		t += (hi - lo) * (10 * HZ) / 1024;
	t = min(t, 1 + max_pause / 2);
	pages = static_cast<long>(dirty_ratelimit * static_cast<unsigned long>(t) / 128);
	if (pages < DIRTY_POLL_THRESH) {
		t = max_pause;
		pages = static_cast<long>(dirty_ratelimit * static_cast<unsigned long>(t) / 128);
		if (pages > DIRTY_POLL_THRESH) {
			pages = DIRTY_POLL_THRESH;
			t = static_cast<long>(HZ * DIRTY_POLL_THRESH / dirty_ratelimit);
		}
	}
	if (HZ * pages / static_cast<long>(task_ratelimit + 1) > max_pause) {
		t = max_pause;
		pages = static_cast<long>(task_ratelimit * static_cast<unsigned long>(t) / 128);
	}
	*nr_dirtied_pause = static_cast<int>(pages);
	return pages >= DIRTY_POLL_THRESH ? 1 + t / 2 : t;
}

/* ---- the throttle ---- */

static bool writeback_in_progress(struct bdi_writeback *wb)
{
	return test_bit(WB_writeback_running, &wb->state);
}

static void free_run(unsigned long now, unsigned long dirty, unsigned long thresh)
{
	current->dirty_paused_when = now;
	current->nr_dirtied = 0;
	current->nr_dirtied_pause = static_cast<int>(dirty_poll_interval(dirty, thresh));
}

static int balance_dirty_pages(struct bdi_writeback *wb, unsigned long pages_dirtied, unsigned int flags)
{
	struct dirty_throttle_control gdtc;
	struct backing_dev_info *bdi = wb->bdi;
	const bool strictlimit = bdi->capabilities & BDI_CAP_STRICT_LIMIT;
	const unsigned long start_time = jiffies;
	int ret = 0;

	gdtc_init(&gdtc, wb);
	(void)start_time; /* for the balance_dirty_pages trace event */
	for (;;) {
		unsigned long now = jiffies;
		unsigned long dirty, thresh, bg_thresh;
		int nr_dirtied_pause;
		long pause, period;

		const unsigned long nr_reclaimable = global_node_page_state(NR_FILE_DIRTY);
		gdtc.avail = global_dirtyable_memory();
		gdtc.dirty = nr_reclaimable + global_node_page_state(NR_WRITEBACK);
		domain_dirty_limits(&gdtc);
		if (unlikely(strictlimit)) {
			wb_dirty_limits(&gdtc);
			dirty = gdtc.wb_dirty;
			thresh = gdtc.wb_thresh;
			bg_thresh = gdtc.wb_bg_thresh;
		} else {
			dirty = gdtc.dirty;
			thresh = gdtc.thresh;
			bg_thresh = gdtc.bg_thresh;
		}
		/* CALL SITE: the memory cgroup's domain is measured and limited
		 * beside the global one (mem_cgroup_wb_domain,
		 * mem_cgroup_wb_stats), once memory cgroups exist. */

		/* Laptop mode writes only when the throttle must act. */
		if (!laptop_mode && nr_reclaimable > gdtc.bg_thresh && !writeback_in_progress(wb))
			wb_start_background_writeback(wb);

		if (dirty <= dirty_freerun_ceiling(thresh, bg_thresh)) {
			free_run(now, dirty, thresh);
			break;
		}
		if (unlikely(!writeback_in_progress(wb)))
			wb_start_background_writeback(wb);

		if (!strictlimit) {
			wb_dirty_limits(&gdtc);
			/* A task writing back for others minds only its own
			 * device. */
			if ((current->flags & PF_LOCAL_THROTTLE) &&
			    gdtc.wb_dirty < dirty_freerun_ceiling(gdtc.wb_thresh, gdtc.wb_bg_thresh)) {
				free_run(now, dirty, thresh);
				break;
			}
		}
		const int dirty_exceeded = (gdtc.wb_dirty > gdtc.wb_thresh) && (gdtc.dirty > gdtc.thresh || strictlimit);
		wb_position_ratio(&gdtc);
		if (dirty_exceeded != wb->dirty_exceeded)
			WRITE_ONCE(wb->dirty_exceeded, dirty_exceeded);

		if (time_is_before_jiffies(READ_ONCE(wb->bw_time_stamp) + BANDWIDTH_INTERVAL))
			__wb_update_bandwidth(&gdtc, true);

		const unsigned long dirty_ratelimit = READ_ONCE(wb->dirty_ratelimit);
		const unsigned long task_ratelimit =
			static_cast<unsigned long>(u64(dirty_ratelimit) * gdtc.pos_ratio >> RATELIMIT_CALC_SHIFT);
		const long max_pause = static_cast<long>(wb_max_pause(wb, gdtc.wb_dirty));
		const long min_pause = wb_min_pause(wb, max_pause, task_ratelimit, dirty_ratelimit, &nr_dirtied_pause);

		if (unlikely(task_ratelimit == 0)) {
			period = max_pause;
			pause = max_pause;
		} else {
			period = static_cast<long>(HZ * pages_dirtied / task_ratelimit);
			pause = period;
			/* Time spent since the last pause counts towards this
			 * one. */
			if (current->dirty_paused_when)
				pause -= static_cast<long>(now - current->dirty_paused_when);
			if (pause < min_pause) {
				/* CALL SITE: the balance_dirty_pages trace event
				 * once trace events exist. */
				if (pause < -HZ) {
					current->dirty_paused_when = now;
					current->nr_dirtied = 0;
				} else if (period) {
					current->dirty_paused_when += static_cast<unsigned long>(period);
					current->nr_dirtied = 0;
				} else if (current->nr_dirtied_pause <= static_cast<int>(pages_dirtied)) {
					current->nr_dirtied_pause += static_cast<int>(pages_dirtied);
				}
				break;
			}
			if (unlikely(pause > max_pause)) {
				/* Carried over as credit for the next call. */
				now += static_cast<unsigned long>(min(pause - max_pause, max_pause));
				pause = max_pause;
			}
		}

		if (flags & BDP_ASYNC) {
			ret = -EAGAIN;
			break;
		}
		__set_current_state(TASK_KILLABLE);
		bdi->last_bdp_sleep = jiffies;
		io_schedule_timeout(pause);

		current->dirty_paused_when = now + static_cast<unsigned long>(pause);
		current->nr_dirtied = 0;
		current->nr_dirtied_pause = nr_dirtied_pause;

		/* One pause is enough unless the position is hopeless; a nearly
		 * clean context lets tasks of other devices through. */
		if (task_ratelimit)
			break;
		if (gdtc.wb_dirty <= wb_stat_error())
			break;
		if (fatal_signal_pending(current))
			break;
	}
	return ret;
}

int balance_dirty_pages_ratelimited_flags(struct address_space *mapping, unsigned int flags)
{
	struct inode *inode = mapping->host;
	struct backing_dev_info *bdi = inode_to_bdi(inode);
	int ret = 0;

	if (!(bdi->capabilities & BDI_CAP_WRITEBACK))
		return ret;
	/* CALL SITE: the task's own cgroup context (wb_get_create) when
	 * cgroup writeback is enabled for the inode, once it exists. */
	struct bdi_writeback *wb = &bdi->wb;

	int ratelimit = current->nr_dirtied_pause;
	if (wb->dirty_exceeded)
		ratelimit = min(ratelimit, 32 >> (PAGE_SHIFT - 10));

	preempt_disable();
	/* The CPU as a whole checks every ratelimit_pages pages, so many
	 * tasks each under their allowance cannot run away together. */
	int *p = this_cpu_ptr(&bdp_ratelimits);
	if (unlikely(current->nr_dirtied >= ratelimit)) {
		*p = 0;
	} else if (unlikely(*p >= ratelimit_pages)) {
		*p = 0;
		ratelimit = 0;
	}
	/* Pages that exited tasks dirtied are charged to this one. */
	p = this_cpu_ptr(&dirty_throttle_leaks);
	if (*p > 0 && current->nr_dirtied < ratelimit) {
		const int nr_pages_dirtied = min(*p, ratelimit - current->nr_dirtied);
		*p -= nr_pages_dirtied;
		current->nr_dirtied += nr_pages_dirtied;
	}
	preempt_enable();

	if (unlikely(current->nr_dirtied >= ratelimit))
		ret = balance_dirty_pages(wb, static_cast<unsigned long>(current->nr_dirtied), flags);
	wb_put(wb);
	return ret;
}

void balance_dirty_pages_ratelimited(struct address_space *mapping)
{
	(void)balance_dirty_pages_ratelimited_flags(mapping, 0);
}

bool wb_over_bg_thresh(struct bdi_writeback *wb)
{
	struct dirty_throttle_control gdtc;
	unsigned long reclaimable;

	/* Pages already under writeback do not count here. */
	gdtc_init(&gdtc, wb);
	gdtc.avail = global_dirtyable_memory();
	gdtc.dirty = global_node_page_state(NR_FILE_DIRTY);
	domain_dirty_limits(&gdtc);
	if (gdtc.dirty > gdtc.bg_thresh)
		return true;

	const unsigned long thresh = wb_calc_thresh(wb, gdtc.bg_thresh);
	if (thresh < 2 * wb_stat_error())
		reclaimable = wb_stat_sum(wb, WB_RECLAIMABLE);
	else
		reclaimable = wb_stat(wb, WB_RECLAIMABLE);
	if (reclaimable > thresh)
		return true;
	/* CALL SITE: the memory cgroup's domain is tested the same way, once
	 * memory cgroups exist. */
	return false;
}

/* ---- domains and settings ---- */

void writeout_period(struct timer_list *t)
{
	struct wb_domain *dom = from_timer(dom, t, period_timer);
	const int miss_periods = static_cast<int>((jiffies - dom->period_time) / VM_COMPLETIONS_PERIOD_LEN);

	if (fprop_new_period(&dom->completions, miss_periods + 1)) {
		dom->period_time = wp_next_time(dom->period_time + static_cast<unsigned long>(miss_periods) *
									     VM_COMPLETIONS_PERIOD_LEN);
		mod_timer(&dom->period_timer, dom->period_time);
	} else {
		/* Nothing left to age: stopped until the next completion. */
		dom->period_time = 0;
	}
}

int wb_domain_init(struct wb_domain *dom, gfp_t gfp)
{
	memset(dom, 0, sizeof(*dom));
	spin_lock_init(&dom->lock);
	timer_setup(&dom->period_timer, writeout_period, TIMER_DEFERRABLE);
	dom->dirty_limit_tstamp = jiffies;
	return fprop_global_init(&dom->completions, gfp);
}

void wb_domain_exit(struct wb_domain *dom)
{
	timer_delete_sync(&dom->period_timer);
	fprop_global_destroy(&dom->completions);
}

void writeback_set_ratelimit(void)
{
	unsigned long background_thresh, dirty_thresh;

	global_dirty_limits(&background_thresh, &dirty_thresh);
	global_wb_domain.dirty_limit = dirty_thresh;
	unsigned long pages = dirty_thresh / (num_online_cpus() * 32);
	if (pages < 16)
		pages = 16;
	ratelimit_pages = static_cast<int>(pages);
}

static int page_writeback_cpu_online(unsigned int)
{
	writeback_set_ratelimit();
	return 0;
}

void __init page_writeback_init(void)
{
	BUG_ON(wb_domain_init(&global_wb_domain, GFP_KERNEL));
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "mm/writeback:online", page_writeback_cpu_online, nullptr);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state(CPUHP_MM_WRITEBACK_DEAD, "mm/writeback:dead", nullptr, page_writeback_cpu_online);
	WARN_ON(ret < 0);
	/* CALL SITE: register_sysctl_init("vm", vm_page_writeback_sysctls)
	 * once /proc/sys exists. */
}

int dirty_background_ratio_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				   loff_t *ppos)
{
	const int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		dirty_background_bytes = 0;
	return ret;
}

int dirty_background_bytes_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				   loff_t *ppos)
{
	const int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		dirty_background_ratio = 0;
	return ret;
}

int dirty_ratio_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	const int old_ratio = vm_dirty_ratio;
	const int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write && vm_dirty_ratio != old_ratio) {
		vm_dirty_bytes = 0;
		writeback_set_ratelimit();
	}
	return ret;
}

int dirty_bytes_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	const unsigned long old_bytes = vm_dirty_bytes;
	const int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write && vm_dirty_bytes != old_bytes) {
		writeback_set_ratelimit();
		vm_dirty_ratio = 0;
	}
	return ret;
}

int dirty_writeback_centisecs_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos)
{
	const unsigned int old_interval = dirty_writeback_interval;
	const int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	/* A new period takes effect at once; 0 stops periodic writeback. */
	if (!ret && write && dirty_writeback_interval && dirty_writeback_interval != old_interval)
		wakeup_flusher_threads(WB_REASON_PERIODIC);
	return ret;
}

/* At least two pages: a smaller hard limit would throttle every write. */
static const unsigned long dirty_bytes_min = 2 * PAGE_SIZE;

const struct ctl_table vm_page_writeback_sysctls[8] = {
	{"dirty_background_ratio", &dirty_background_ratio, sizeof(int), 0644, dirty_background_ratio_handler,
	 SYSCTL_ZERO, SYSCTL_ONE_HUNDRED},
	{"dirty_background_bytes", &dirty_background_bytes, sizeof(unsigned long), 0644,
	 dirty_background_bytes_handler, SYSCTL_LONG_ONE, nullptr},
	{"dirty_ratio", &vm_dirty_ratio, sizeof(int), 0644, dirty_ratio_handler, SYSCTL_ZERO, SYSCTL_ONE_HUNDRED},
	{"dirty_bytes", &vm_dirty_bytes, sizeof(unsigned long), 0644, dirty_bytes_handler,
	 const_cast<unsigned long *>(&dirty_bytes_min), nullptr},
	{"dirty_writeback_centisecs", &dirty_writeback_interval, sizeof(dirty_writeback_interval), 0644,
	 dirty_writeback_centisecs_handler, nullptr, nullptr},
	{"dirty_expire_centisecs", &dirty_expire_interval, sizeof(dirty_expire_interval), 0644, proc_dointvec_minmax,
	 SYSCTL_ZERO, nullptr},
	{"highmem_is_dirtyable", &vm_highmem_is_dirtyable, sizeof(int), 0644, proc_dointvec_minmax, SYSCTL_ZERO,
	 SYSCTL_ONE},
	{"laptop_mode", &laptop_mode, sizeof(int), 0644, proc_dointvec_jiffies, nullptr, nullptr},
};

/* ---- per-device shares as bytes ---- */

/* The share in millionths of the global dirty threshold that pages make;
 * with no threshold at all (both dirty settings 0) none can be set. */
static long long bdi_ratio_from_pages(u64 pages)
{
	unsigned long background_thresh, dirty_thresh;

	global_dirty_limits(&background_thresh, &dirty_thresh);
	if (!dirty_thresh)
		return -EINVAL;
	return static_cast<long long>(div64_u64(pages * 100 * BDI_RATIO_SCALE, dirty_thresh));
}

static u64 bdi_get_bytes(unsigned int ratio)
{
	unsigned long background_thresh, dirty_thresh;

	global_dirty_limits(&background_thresh, &dirty_thresh);
	return div64_u64(u64(dirty_thresh) * PAGE_SIZE * ratio, 100 * BDI_RATIO_SCALE);
}

static int bdi_set_bytes(struct backing_dev_info *bdi, u64 bytes,
			 int (*set)(struct backing_dev_info *, unsigned int))
{
	const u64 pages = bytes >> PAGE_SHIFT;

	if (pages > global_dirtyable_memory())
		return -EINVAL;
	const long long ratio = bdi_ratio_from_pages(pages);
	if (ratio < 0)
		return static_cast<int>(ratio);
	if (ratio > 100 * BDI_RATIO_SCALE)
		return -EINVAL;
	return set(bdi, static_cast<unsigned int>(ratio));
}

u64 bdi_get_min_bytes(struct backing_dev_info *bdi) { return bdi_get_bytes(bdi->min_ratio); }
u64 bdi_get_max_bytes(struct backing_dev_info *bdi) { return bdi_get_bytes(bdi->max_ratio); }

int bdi_set_min_bytes(struct backing_dev_info *bdi, u64 min_bytes)
{
	return bdi_set_bytes(bdi, min_bytes, bdi_set_min_ratio_no_scale);
}

int bdi_set_max_bytes(struct backing_dev_info *bdi, u64 max_bytes)
{
	return bdi_set_bytes(bdi, max_bytes, bdi_set_max_ratio_no_scale);
}

} // extern "C"
