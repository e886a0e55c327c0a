/*
 * Page writeback: the books kept as folios go dirty, are cleaned for I/O
 * and pass through writeback; the generic writing loop; the dirty limits,
 * the throttle's curves and pauses, and the settings that drive them.
 */
#include <vorix/backing-dev.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/percpu_counter.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/vmstat.h>
#include <vorix/workqueue.h>
#include <vorix/writeback.h>

#include "../dirty_throttle.h"
#include "pagecache_fixture.h"

namespace {

using namespace pagecache_fixture;

constexpr struct address_space_operations dirty_aops = {
	.dirty_folio = filemap_dirty_folio,
};

/* A cached file on a device of its own that writes back and counts. */
struct wb_file {
	struct backing_dev_info *bdi = nullptr;
	struct super_block sb = {};
	struct inode *inode = nullptr;

	bool open()
	{
		bdi = bdi_alloc(0);
		if (!bdi)
			return false;
		sb.s_bdi = bdi;
		inode = create_inode();
		if (!inode)
			return false;
		inode->i_sb = &sb;
		inode->i_data.a_ops = &dirty_aops;
		return true;
	}
	struct address_space *mapping() { return &inode->i_data; }
	struct folio *add(pgoff_t index)
	{
		struct folio *folio = add_folio(mapping(), index);
		if (folio)
			folio_mark_uptodate(folio);
		return folio;
	}
	long wb(enum wb_stat_item item) { return static_cast<long>(percpu_counter_sum(&bdi->wb.stat[item])); }
	~wb_file()
	{
		if (inode) {
			/* Dirty folios are dropped, their accounting undone. */
			pgoff_t index = 0;
			void *entry;
			xa_for_each(&inode->i_data.i_pages, index, entry) {
				struct folio *folio = static_cast<struct folio *>(entry);
				if (xa_is_value(entry))
					continue;
				folio_lock(folio);
				__folio_cancel_dirty(folio);
				folio_unlock(folio);
			}
			destroy_inode(inode);
		}
		if (bdi)
			bdi_put(bdi);
	}
};

/* The statistics and task counts that dirtying moves. */
struct dirty_counts {
	long file_dirty, dirtied, writeback, written;
	int nr_dirtied;
	u64 write_bytes, cancelled;

	static dirty_counts now()
	{
		return {node_stat_exact(NR_FILE_DIRTY), node_stat_exact(NR_DIRTIED), node_stat_exact(NR_WRITEBACK),
			node_stat_exact(NR_WRITTEN),	current->nr_dirtied,	     current->ioac.write_bytes,
			current->ioac.cancelled_write_bytes};
	}
};

void dirtying_is_counted_once_and_tags_the_index(ktest *t)
{
	wb_file f;
	KASSERT_TRUE(t, f.open());
	struct folio *folio = f.add(3);
	KASSERT_TRUE(t, folio);
	const dirty_counts before = dirty_counts::now();

	KEXPECT_TRUE(t, folio_mark_dirty(folio));
	dirty_counts after = dirty_counts::now();
	KEXPECT_EQ(t, after.file_dirty, before.file_dirty + 1);
	KEXPECT_EQ(t, after.dirtied, before.dirtied + 1);
	KEXPECT_EQ(t, after.nr_dirtied, before.nr_dirtied + 1);
	KEXPECT_EQ(t, after.write_bytes, before.write_bytes + PAGE_SIZE);
	KEXPECT_EQ(t, f.wb(WB_RECLAIMABLE), 1);
	KEXPECT_EQ(t, f.wb(WB_DIRTIED), 1);
	KEXPECT_TRUE(t, xa_get_mark(&f.mapping()->i_pages, 3, PAGECACHE_TAG_DIRTY));
	spin_lock(&f.inode->i_lock);
	const bool inode_dirty = f.inode->i_state & I_DIRTY_PAGES;
	spin_unlock(&f.inode->i_lock);
	KEXPECT_TRUE(t, inode_dirty);

	/* Already dirty: nothing more. */
	KEXPECT_FALSE(t, folio_mark_dirty(folio));
	after = dirty_counts::now();
	KEXPECT_EQ(t, after.file_dirty, before.file_dirty + 1);
	KEXPECT_EQ(t, f.wb(WB_DIRTIED), 1);

	/* Cancelled (truncation): the dirty counts fall, the task is told. */
	folio_lock(folio);
	__folio_cancel_dirty(folio);
	folio_unlock(folio);
	after = dirty_counts::now();
	KEXPECT_EQ(t, after.file_dirty, before.file_dirty);
	KEXPECT_EQ(t, after.cancelled, before.cancelled + PAGE_SIZE);
	KEXPECT_EQ(t, f.wb(WB_RECLAIMABLE), 0);
	KEXPECT_FALSE(t, folio_test_dirty(folio));

	/* A folio of no mapping is only flagged. */
	struct folio *loose = folio_alloc(GFP_KERNEL, 0);
	KASSERT_TRUE(t, loose);
	const dirty_counts loose_before = dirty_counts::now();
	KEXPECT_TRUE(t, folio_mark_dirty(loose));
	KEXPECT_FALSE(t, folio_mark_dirty(loose));
	KEXPECT_EQ(t, dirty_counts::now().file_dirty, loose_before.file_dirty);
	KEXPECT_EQ(t, current->nr_dirtied, loose_before.nr_dirtied);
	folio_clear_dirty(loose);
	folio_put(loose);

	/* A device that does not write back counts nothing either. */
	struct inode *plain = create_inode();
	KASSERT_TRUE(t, plain);
	plain->i_data.a_ops = &dirty_aops;
	struct folio *pf = add_folio(&plain->i_data, 0);
	KASSERT_TRUE(t, pf);
	folio_mark_uptodate(pf);
	const dirty_counts plain_before = dirty_counts::now();
	KEXPECT_TRUE(t, folio_mark_dirty(pf));
	KEXPECT_EQ(t, dirty_counts::now().file_dirty, plain_before.file_dirty);
	KEXPECT_EQ(t, balance_dirty_pages_ratelimited_flags(&plain->i_data, BDP_ASYNC), 0);
	folio_clear_dirty(pf);
	destroy_inode(plain);
	current->nr_dirtied = before.nr_dirtied;
}

void redirtied_folios_are_not_newly_dirtied(ktest *t)
{
	wb_file f;
	KASSERT_TRUE(t, f.open());
	struct folio *folio = f.add(0);
	KASSERT_TRUE(t, folio);
	const dirty_counts before = dirty_counts::now();

	KEXPECT_TRUE(t, folio_mark_dirty(folio));
	folio_lock(folio);
	KEXPECT_TRUE(t, folio_clear_dirty_for_io(folio));
	KEXPECT_EQ(t, dirty_counts::now().file_dirty, before.file_dirty);
	KEXPECT_EQ(t, f.wb(WB_RECLAIMABLE), 0);
	/* The dirty mark stays until writeback starts. */
	KEXPECT_TRUE(t, xa_get_mark(&f.mapping()->i_pages, 0, PAGECACHE_TAG_DIRTY));
	KEXPECT_FALSE(t, folio_clear_dirty_for_io(folio));

	struct writeback_control wbc = {};
	KEXPECT_TRUE(t, folio_redirty_for_writepage(&wbc, folio));
	folio_unlock(folio);
	const dirty_counts after = dirty_counts::now();
	KEXPECT_EQ(t, wbc.pages_skipped, 1);
	KEXPECT_EQ(t, after.file_dirty, before.file_dirty + 1);
	KEXPECT_EQ(t, after.dirtied, before.dirtied + 1);
	KEXPECT_EQ(t, after.nr_dirtied, before.nr_dirtied + 1);
	KEXPECT_EQ(t, f.wb(WB_DIRTIED), 1);
	KEXPECT_EQ(t, f.wb(WB_RECLAIMABLE), 1);
	current->nr_dirtied = before.nr_dirtied;
}

void writeback_moves_marks_and_counters(ktest *t)
{
	wb_file f;
	KASSERT_TRUE(t, f.open());
	struct folio *a = f.add(1), *b = f.add(2);
	KASSERT_TRUE(t, a && b);
	const dirty_counts before = dirty_counts::now();
	struct xarray *xa = &f.mapping()->i_pages;

	struct folio *both[] = {a, b};
	for (struct folio *folio : both) {
		(void)folio_mark_dirty(folio);
		folio_lock(folio);
		KEXPECT_TRUE(t, folio_clear_dirty_for_io(folio));
		KEXPECT_FALSE(t, __folio_start_writeback(folio, false));
		folio_unlock(folio);
	}
	KEXPECT_TRUE(t, xa_get_mark(xa, 1, PAGECACHE_TAG_WRITEBACK));
	KEXPECT_FALSE(t, xa_get_mark(xa, 1, PAGECACHE_TAG_DIRTY));
	KEXPECT_EQ(t, dirty_counts::now().writeback, before.writeback + 2);
	KEXPECT_EQ(t, f.wb(WB_WRITEBACK), 2);
	/* One inode, however many of its folios. */
	KEXPECT_EQ(t, atomic_read(&f.bdi->wb.writeback_inodes), 1);

	folio_end_writeback(a);
	KEXPECT_EQ(t, atomic_read(&f.bdi->wb.writeback_inodes), 1);
	folio_end_writeback(b);
	const dirty_counts after = dirty_counts::now();
	KEXPECT_EQ(t, atomic_read(&f.bdi->wb.writeback_inodes), 0);
	KEXPECT_EQ(t, after.writeback, before.writeback);
	KEXPECT_EQ(t, after.written, before.written + 2);
	KEXPECT_EQ(t, after.file_dirty, before.file_dirty);
	KEXPECT_EQ(t, f.wb(WB_WRITTEN), 2);
	KEXPECT_FALSE(t, mapping_tagged(f.mapping(), PAGECACHE_TAG_WRITEBACK));
	current->nr_dirtied = before.nr_dirtied;
}

/* On a registered device the end of an inode's writeback asks for one
 * bandwidth update, however many folios end; an idle inode's first dirty
 * data arms the flusher for the next period. */
void registered_devices_schedule_their_work(ktest *t)
{
	wb_file f;
	KASSERT_TRUE(t, f.open());
	KASSERT_EQ(t, bdi_register(f.bdi, "vorix-writeback-test"), 0);
	struct bdi_writeback *wb = &f.bdi->wb;
	struct folio *folios[3];
	for (pgoff_t i = 0; i < 3; i++) {
		folios[i] = f.add(i);
		KASSERT_TRUE(t, folios[i]);
		(void)folio_mark_dirty(folios[i]);
		folio_lock(folios[i]);
		(void)folio_clear_dirty_for_io(folios[i]);
		(void)__folio_start_writeback(folios[i], false);
		folio_unlock(folios[i]);
	}
	KEXPECT_FALSE(t, delayed_work_pending(&wb->bw_dwork));
	folio_end_writeback(folios[0]);
	folio_end_writeback(folios[1]);
	KEXPECT_FALSE(t, delayed_work_pending(&wb->bw_dwork));
	folio_end_writeback(folios[2]);
	KEXPECT_TRUE(t, delayed_work_pending(&wb->bw_dwork));
	flush_delayed_work(&wb->bw_dwork);

	wb_wakeup_delayed(wb);
	KEXPECT_TRUE(t, delayed_work_pending(&wb->dwork));
	bdi_unregister(f.bdi);
	KEXPECT_FALSE(t, delayed_work_pending(&wb->dwork));
	/* Once unregistered it takes no work. */
	wb_wakeup_delayed(wb);
	KEXPECT_FALSE(t, delayed_work_pending(&wb->dwork));
	current->nr_dirtied = 0;
}

/* A writer that records what it is given: it fails one index and asks to
 * keep another. */
struct writer {
	pgoff_t seen[16];
	unsigned int nr_seen;
	pgoff_t fail_at, activate_at;
};

int record_writepage(struct folio *folio, struct writeback_control *, void *data)
{
	writer *w = static_cast<writer *>(data);
	w->seen[w->nr_seen++ & 15] = folio->index;
	if (folio->index == w->fail_at) {
		folio_unlock(folio);
		return -EIO;
	}
	if (folio->index == w->activate_at)
		return AOP_WRITEPAGE_ACTIVATE;
	(void)__folio_start_writeback(folio, false);
	folio_unlock(folio);
	folio_end_writeback(folio);
	return 0;
}

void write_cache_pages_passes(ktest *t)
{
	constexpr pgoff_t none = ~pgoff_t(0);
	struct pcase {
		const char *what;
		enum writeback_sync_modes mode;
		bool cyclic;
		pgoff_t start_index; /* of a cyclic pass */
		long nr_to_write;
		pgoff_t fail_at, activate_at;
		int ret;
		const char *written; /* indexes seen, as digits */
		pgoff_t writeback_index;
		long nr_left;
	} cases[] = {
		{"integrity pass writes past a failure", WB_SYNC_ALL, false, 0, 100, 2, none, -EIO, "012345", 5, 94},
		{"background pass stops at a failure", WB_SYNC_NONE, true, 0, 100, 2, none, -EIO, "012", 3, 98},
		{"cyclic pass to the end starts over", WB_SYNC_NONE, true, 3, 100, none, none, 0, "345", 0, 97},
		{"cyclic pass out of pages", WB_SYNC_NONE, true, 0, 2, none, none, 0, "01", 1, 0},
		{"kept folios count as written", WB_SYNC_NONE, false, 0, 100, none, 4, 0, "012345", 5, 94},
	};
	for (const pcase &c : cases) {
		wb_file f;
		KASSERT_TRUE(t, f.open());
		for (pgoff_t i = 0; i < 6; i++) {
			struct folio *folio = f.add(i);
			KASSERT_TRUE(t, folio);
			(void)folio_mark_dirty(folio);
		}
		struct address_space *mapping = f.mapping();
		mapping->writeback_index = c.cyclic ? c.start_index : 7;
		struct writeback_control wbc = {};
		wbc.sync_mode = c.mode;
		wbc.nr_to_write = c.nr_to_write;
		wbc.range_cyclic = c.cyclic;
		wbc.range_start = 0;
		wbc.range_end = LLONG_MAX;
		writer w = {{}, 0, c.fail_at, c.activate_at};
		const int ret = write_cache_pages(mapping, &wbc, record_writepage, &w);
		char seen[17] = {};
		for (unsigned int i = 0; i < w.nr_seen && i < 16; i++)
			seen[i] = static_cast<char>('0' + w.seen[i]);
		if (ret != c.ret || strcmp(seen, c.written) || mapping->writeback_index != c.writeback_index ||
		    wbc.nr_to_write != c.nr_left)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, wrote \"%s\", next %lu, %ld left", c.what, ret, seen,
				   mapping->writeback_index, wbc.nr_to_write);
	}

	/* Nothing to write: the file system is not asked. */
	wb_file f;
	KASSERT_TRUE(t, f.open());
	struct writeback_control wbc = {};
	wbc.nr_to_write = 0;
	KEXPECT_EQ(t, do_writepages(f.mapping(), &wbc), 0);
}

/* The settings the limits come from, restored on the way out. */
struct saved_settings {
	int ratio = vm_dirty_ratio, bg_ratio = dirty_background_ratio;
	unsigned long bytes = vm_dirty_bytes, bg_bytes = dirty_background_bytes;
	int laptop = laptop_mode;
	~saved_settings()
	{
		vm_dirty_ratio = ratio;
		dirty_background_ratio = bg_ratio;
		vm_dirty_bytes = bytes;
		dirty_background_bytes = bg_bytes;
		laptop_mode = laptop;
		writeback_set_ratelimit();
	}
};

void dirty_limits_of_a_domain(ktest *t)
{
	saved_settings saved;
	struct lcase {
		const char *what;
		int ratio, bg_ratio;
		unsigned long bytes, bg_bytes;
		unsigned long avail, thresh, bg_thresh;
	} cases[] = {
		/* 819 and 409 4096ths, rounded down at each step. */
		{"default ratios", 20, 10, 0, 0, 1000, 199, 99},
		{"background above the limit", 20, 25, 0, 0, 1000, 199, 99},
		{"bytes win, rounded up to pages", 20, 10, 300 * PAGE_SIZE + 1, 4096, 1000, 301, 1},
		{"no memory to speak of", 20, 10, 0, 0, 1, 0, 0},
		{"everything", 100, 100, 0, 0, 4096, 4096, 2048},
	};
	for (const lcase &c : cases) {
		vm_dirty_ratio = c.ratio;
		dirty_background_ratio = c.bg_ratio;
		vm_dirty_bytes = c.bytes;
		dirty_background_bytes = c.bg_bytes;
		struct dirty_throttle_control dtc = {};
		dtc.dom = &global_wb_domain;
		dtc.avail = c.avail;
		domain_dirty_limits(&dtc);
		if (dtc.thresh != c.thresh || dtc.bg_thresh != c.bg_thresh)
			ktest_fail(t, __FILE__, __LINE__, "%s: %lu and %lu, expected %lu and %lu", c.what, dtc.thresh,
				   dtc.bg_thresh, c.thresh, c.bg_thresh);
	}
}

void throttle_curves_and_pauses(ktest *t)
{
	/* The position ratio: 1.0 at the set point, next to nothing at the
	 * limit (the odd divisor leaves a residue), at most 2.0 far below. */
	KEXPECT_EQ(t, pos_ratio_polynom(1500, 1500, 2000), 1024);
	KEXPECT_EQ(t, pos_ratio_polynom(1500, 2000, 2000), 8);
	KEXPECT_EQ(t, pos_ratio_polynom(1500, 2100, 2000), 0);
	KEXPECT_EQ(t, pos_ratio_polynom(1500, 0, 2000), 2048);
	KEXPECT_LT(t, pos_ratio_polynom(1500, 1700, 2000), 1024);
	KEXPECT_GT(t, pos_ratio_polynom(1500, 1300, 2000), 1024);

	/* About the square root of the distance to the threshold. */
	KEXPECT_EQ(t, dirty_poll_interval(0, 1024), 32ul);
	KEXPECT_EQ(t, dirty_poll_interval(24, 1048), 32ul);
	KEXPECT_EQ(t, dirty_poll_interval(100, 100), 1ul);
	KEXPECT_EQ(t, dirty_poll_interval(200, 100), 1ul);

	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(t, bdi);
	struct bdi_writeback *wb = &bdi->wb;

	/* Never more than 20 jiffies, even with nothing measured. */
	wb->avg_write_bandwidth = 1;
	KEXPECT_EQ(t, wb_max_pause(wb, 1000000), 20ul);
	wb->avg_write_bandwidth = INIT_BW;
	KEXPECT_EQ(t, wb_max_pause(wb, 0), 1ul);
	KEXPECT_EQ(t, wb_max_pause(wb, 3202), 3ul);

	/* At the hard limit the position is 0: throttle hardest. */
	struct dirty_throttle_control dtc = {};
	dtc.dom = &global_wb_domain;
	dtc.wb = wb;
	dtc.wb_completions = &wb->completions;
	dtc.thresh = 200;
	dtc.bg_thresh = 100;
	dtc.dirty = max(200ul, global_wb_domain.dirty_limit);
	dtc.pos_ratio = 77;
	wb_position_ratio(&dtc);
	KEXPECT_EQ(t, dtc.pos_ratio, 0ul);

	/* A lone dirtier at the base rate polls the poll threshold's worth. */
	int pages = 0;
	const long min_pause = wb_min_pause(wb, 20, INIT_BW, INIT_BW, &pages);
	KEXPECT_GE(t, pages, DIRTY_POLL_THRESH);
	KEXPECT_LE(t, min_pause, 20l);
	bdi_put(bdi);
}

void fold_vm_stats(struct work_struct *) { (void)refresh_cpu_vm_stats(); }

void over_the_limit_a_dirtier_is_throttled(ktest *t)
{
	saved_settings saved;
	wb_file f;
	KASSERT_TRUE(t, f.open());
	for (pgoff_t i = 0; i < 3; i++) {
		struct folio *folio = f.add(i);
		KASSERT_TRUE(t, folio);
		(void)folio_mark_dirty(folio);
	}
	/* The throttle reads the global counts: fold every CPU's part. */
	KASSERT_EQ(t, schedule_on_each_cpu(fold_vm_stats), 0);
	/* A two-page limit, set as it would be by "dirty_bytes". */
	vm_dirty_bytes = 2 * PAGE_SIZE;
	dirty_background_bytes = PAGE_SIZE;
	writeback_set_ratelimit();

	const int nr_dirtied = current->nr_dirtied, pause = current->nr_dirtied_pause;
	const unsigned long paused_when = current->dirty_paused_when;
	current->nr_dirtied = current->nr_dirtied_pause = 32;
	KEXPECT_EQ(t, balance_dirty_pages_ratelimited_flags(f.mapping(), BDP_ASYNC), -EAGAIN);
	/* The pages stay dirty and counted. */
	KEXPECT_EQ(t, f.wb(WB_RECLAIMABLE), 3);
	KEXPECT_EQ(t, current->nr_dirtied, 32);
	KEXPECT_TRUE(t, f.bdi->wb.dirty_exceeded != 0);

	/* A synchronous dirtier sleeps one pause of at most 20 jiffies; its
	 * context is nearly clean, so one is enough. */
	const unsigned long before = jiffies;
	balance_dirty_pages_ratelimited(f.mapping());
	KEXPECT_TRUE(t, time_after_eq(f.bdi->last_bdp_sleep, before));
	KEXPECT_EQ(t, current->nr_dirtied, 0);
	current->nr_dirtied = nr_dirtied;
	current->nr_dirtied_pause = pause;
	current->dirty_paused_when = paused_when;
}

/* Far below the limits a dirtier runs free: no sleep, and its next check
 * comes after about the square root of its distance to the threshold. */
void below_the_limits_a_dirtier_runs_free(ktest *t)
{
	saved_settings saved;
	wb_file f;
	KASSERT_TRUE(t, f.open());
	struct folio *folio = f.add(0);
	KASSERT_TRUE(t, folio);
	(void)folio_mark_dirty(folio);
	vm_dirty_ratio = 20;
	dirty_background_ratio = 10;
	vm_dirty_bytes = dirty_background_bytes = 0;
	writeback_set_ratelimit();
	KASSERT_EQ(t, schedule_on_each_cpu(fold_vm_stats), 0);

	const int nr_dirtied = current->nr_dirtied, pause = current->nr_dirtied_pause;
	const unsigned long paused_when = current->dirty_paused_when;
	unsigned long bg, thresh;
	global_dirty_limits(&bg, &thresh);
	const unsigned long dirty = global_node_page_state(NR_FILE_DIRTY) + global_node_page_state(NR_WRITEBACK);
	const unsigned long sleep_before = f.bdi->last_bdp_sleep;
	current->nr_dirtied = current->nr_dirtied_pause = 32;
	KEXPECT_EQ(t, balance_dirty_pages_ratelimited_flags(f.mapping(), BDP_ASYNC), 0);
	KEXPECT_EQ(t, current->nr_dirtied, 0);
	KEXPECT_EQ(t, current->nr_dirtied_pause, int(dirty_poll_interval(dirty, thresh)));
	KEXPECT_EQ(t, f.bdi->last_bdp_sleep, sleep_before);

	current->nr_dirtied = nr_dirtied;
	current->nr_dirtied_pause = pause;
	current->dirty_paused_when = paused_when;
}

/* Runs a handler on text as a write to its file, or reads it into out. */
int sysctl_write(const struct ctl_table *table, const char *text)
{
	char buf[32];
	strscpy(buf, text, sizeof(buf));
	size_t len = strlen(buf);
	loff_t pos = 0;
	return table->proc_handler(table, 1, buf, &len, &pos);
}

void sysctl_read(const struct ctl_table *table, char *out, size_t size)
{
	size_t len = size - 1;
	loff_t pos = 0;
	memset(out, 0, size);
	(void)table->proc_handler(table, 0, out, &len, &pos);
}

const struct ctl_table *vm_sysctl(const char *name)
{
	for (const struct ctl_table &row : vm_page_writeback_sysctls)
		if (!strcmp(row.procname, name))
			return &row;
	return nullptr;
}

void settings_clear_their_partners(ktest *t)
{
	saved_settings saved;
	const struct ctl_table *ratio = vm_sysctl("dirty_ratio"), *bytes = vm_sysctl("dirty_bytes");
	const struct ctl_table *bg_ratio = vm_sysctl("dirty_background_ratio");
	const struct ctl_table *bg_bytes = vm_sysctl("dirty_background_bytes");
	const struct ctl_table *laptop = vm_sysctl("laptop_mode");
	KASSERT_TRUE(t, ratio && bytes && bg_ratio && bg_bytes && laptop);
	for (const struct ctl_table &row : vm_page_writeback_sysctls)
		KEXPECT_EQ(t, row.mode, umode_t(0644));

	vm_dirty_ratio = 20;
	vm_dirty_bytes = 0;
	KEXPECT_EQ(t, sysctl_write(bytes, "8191"), -EINVAL);
	KEXPECT_EQ(t, vm_dirty_ratio, 20);
	KEXPECT_EQ(t, sysctl_write(bytes, "8192"), 0);
	KEXPECT_EQ(t, vm_dirty_bytes, 8192ul);
	KEXPECT_EQ(t, vm_dirty_ratio, 0);
	KEXPECT_EQ(t, sysctl_write(ratio, "30"), 0);
	KEXPECT_EQ(t, vm_dirty_bytes, 0ul);
	KEXPECT_EQ(t, vm_dirty_ratio, 30);
	KEXPECT_EQ(t, sysctl_write(ratio, "101"), -EINVAL);

	/* The same value again changes nothing else. */
	vm_dirty_bytes = 5 * PAGE_SIZE;
	const int rl = ratelimit_pages;
	ratelimit_pages = 12345;
	KEXPECT_EQ(t, sysctl_write(ratio, "30"), 0);
	KEXPECT_EQ(t, vm_dirty_bytes, 5 * PAGE_SIZE);
	KEXPECT_EQ(t, ratelimit_pages, 12345);
	ratelimit_pages = rl;

	/* A background value always clears its partner. */
	dirty_background_bytes = 4096;
	dirty_background_ratio = 10;
	KEXPECT_EQ(t, sysctl_write(bg_ratio, "10"), 0);
	KEXPECT_EQ(t, dirty_background_bytes, 0ul);
	KEXPECT_EQ(t, sysctl_write(bg_bytes, "0"), -EINVAL);
	KEXPECT_EQ(t, dirty_background_ratio, 10);
	KEXPECT_EQ(t, sysctl_write(bg_bytes, "1"), 0);
	KEXPECT_EQ(t, dirty_background_ratio, 0);

	/* Seconds shown, jiffies kept. */
	char out[16];
	KEXPECT_EQ(t, sysctl_write(laptop, "5"), 0);
	KEXPECT_EQ(t, laptop_mode, 5 * HZ);
	sysctl_read(laptop, out, sizeof(out));
	KEXPECT_STREQ(t, out, "5\n");
}

void ratelimit_follows_the_threshold(ktest *t)
{
	saved_settings saved;
	const unsigned int cpus = num_online_cpus();
	struct rcase {
		unsigned long thresh;
		unsigned long two_cpus;
	} cases[] = {{3200, 50}, {320, 16}, {100000, 1562}};
	for (const rcase &c : cases) {
		vm_dirty_bytes = c.thresh * PAGE_SIZE;
		writeback_set_ratelimit();
		const unsigned long want = max(c.thresh / (cpus * 32), 16ul);
		KEXPECT_EQ(t, static_cast<unsigned long>(ratelimit_pages), want);
		if (cpus == 2)
			KEXPECT_EQ(t, static_cast<unsigned long>(ratelimit_pages), c.two_cpus);
		KEXPECT_EQ(t, global_wb_domain.dirty_limit, c.thresh);
	}
}

void device_shares_as_bytes(ktest *t)
{
	saved_settings saved;
	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(t, bdi);

	/* A 1000-page threshold: 250 pages are a quarter. */
	vm_dirty_bytes = 1000 * PAGE_SIZE;
	KEXPECT_EQ(t, bdi_set_max_bytes(bdi, 250 * PAGE_SIZE), 0);
	KEXPECT_EQ(t, bdi->max_ratio, 250000u);
	KEXPECT_EQ(t, bdi->max_prop_frac, 256u);
	KEXPECT_EQ(t, bdi_get_max_bytes(bdi), u64(250) * PAGE_SIZE);
	KEXPECT_EQ(t, bdi_set_min_bytes(bdi, 100 * PAGE_SIZE), 0);
	KEXPECT_EQ(t, bdi->min_ratio, 100000u);
	/* Above the maximum, above the threshold, above memory. */
	KEXPECT_EQ(t, bdi_set_min_bytes(bdi, 300 * PAGE_SIZE), -EINVAL);
	KEXPECT_EQ(t, bdi_set_max_bytes(bdi, 1001 * PAGE_SIZE), -EINVAL);
	KEXPECT_EQ(t, bdi_set_max_bytes(bdi, u64(global_dirtyable_memory() + 1) * PAGE_SIZE), -EINVAL);
	KEXPECT_EQ(t, bdi->max_ratio, 250000u);
	/* No threshold at all: nothing to be a share of. */
	vm_dirty_bytes = 0;
	vm_dirty_ratio = 0;
	KEXPECT_EQ(t, bdi_set_max_bytes(bdi, PAGE_SIZE), -EINVAL);

	KEXPECT_EQ(t, bdi_set_min_ratio(bdi, 0), 0);
	bdi_put(bdi);
}

void completion_periods_stop_when_idle(ktest *t)
{
	struct wb_domain dom;
	KASSERT_EQ(t, wb_domain_init(&dom, GFP_KERNEL), 0);
	/* Nothing to age: the period timer stays stopped. */
	dom.period_time = jiffies;
	writeout_period(&dom.period_timer);
	KEXPECT_EQ(t, dom.period_time, 0ul);
	KEXPECT_FALSE(t, timer_pending(&dom.period_timer));
	wb_domain_exit(&dom);
}

const ktest_case cases[] = {
	KTEST_CASE(dirtying_is_counted_once_and_tags_the_index),
	KTEST_CASE(redirtied_folios_are_not_newly_dirtied),
	KTEST_CASE(writeback_moves_marks_and_counters),
	KTEST_CASE(registered_devices_schedule_their_work),
	KTEST_CASE(write_cache_pages_passes),
	KTEST_CASE(dirty_limits_of_a_domain),
	KTEST_CASE(throttle_curves_and_pauses),
	KTEST_CASE(over_the_limit_a_dirtier_is_throttled),
	KTEST_CASE(below_the_limits_a_dirtier_runs_free),
	KTEST_CASE(settings_clear_their_partners),
	KTEST_CASE(ratelimit_follows_the_threshold),
	KTEST_CASE(device_shares_as_bytes),
	KTEST_CASE(completion_periods_stop_when_idle),
	{},
};

} // namespace

KTEST_SUITE(page_writeback, KTEST_LATE, cases);
