/*
 * The page-cache index and the folio wait protocol.
 *
 * Each address_space keeps its file's folios in the xarray i_pages, one
 * entry per page index: a folio (holding one reference of it), or a value
 * entry left by reclaim or tmpfs. Stores happen under the i_pages lock with
 * interrupts off; lookups run under RCU only and confirm what they found by
 * taking a reference that cannot resurrect a freed folio and then reloading
 * the slot.
 *
 * Tasks sleep on a folio's bits (PG_locked, PG_writeback, PG_private_2)
 * through 256 hashed wait queues; each waiter records which folio and bit it
 * waits for, and PG_waiters tells a waker whether the queue needs a look.
 */
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/memcontrol.h>
#include <vorix/mmap_lock.h>
#include <vorix/mm.h>
#include <vorix/mmdebug.h>
#include <vorix/pagemap.h>
#include <vorix/panic.h>
#include <vorix/pgtable.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/shmem_fs.h>
#include <vorix/spinlock.h>
#include <vorix/swap.h>
#include <vorix/uio.h>
#include <vorix/wait.h>
#include <vorix/backing-dev.h>
#include <vorix/writeback.h>
#include <vorix/xarray.h>

#include "internal.h"


#define SEEK_DATA 3
#define SEEK_HOLE 4

extern "C" {
int sysctl_page_lock_unfairness = 5;
}

namespace {

/* ---- lookup ---- */

/*
 * The next present entry (folio or value) at or after the cursor up to max,
 * carrying the mark unless mark is XA_PRESENT. A folio comes with a
 * reference; the caller holds the RCU read lock.
 */
void *find_get_entry(struct xa_state *xas, pgoff_t max, xa_mark_t mark)
{
	void *entry;

	for (;;) {
		if (mark == XA_PRESENT)
			entry = xas_find(xas, max);
		else
			entry = xas_find_marked(xas, max, mark);
		if (xas_retry(xas, entry))
			continue;
		if (!entry || xa_is_value(entry))
			return entry;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (!folio_try_get(folio)) {
			/* Being freed: whatever replaces it is found on the
			 * next walk from here. */
			xas_reset(xas);
			continue;
		}
		if (unlikely(folio != xas_reload(xas))) {
			folio_put(folio);
			xas_reset(xas);
			continue;
		}
		return folio;
	}
}

/* Where the index's store calls back when a node's occupancy changes, so
 * that nodes holding only shadows can be reclaimed. */
void mapping_set_update(struct xa_state *xas, struct address_space *mapping)
{
	/* tmpfs's value entries are swap entries, not shadows: their nodes
	 * are never reclaimed. */
	if (shmem_mapping(mapping))
		return;
	xas_set_update(xas, workingset_update_node);
}

/* Takes the folio out of its slot, leaving shadow (or nothing) behind. */
void page_cache_delete(struct address_space *mapping, struct folio *folio, void *shadow)
{
	XA_STATE(xas, &mapping->i_pages, folio->index);

	mapping_set_update(&xas, mapping);
	xas_store(&xas, shadow);
	xas_init_marks(&xas);
	folio->mapping = nullptr;
	mapping->nrpages -= static_cast<unsigned long>(folio_nr_pages(folio));
}

/* Empties the slots of a batch of folios in index order; folios inserted
 * between them meanwhile and value entries are left alone. */
void page_cache_delete_batch(struct address_space *mapping, struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, fbatch->folios[0]->index);
	unsigned long total_pages = 0;
	unsigned int i = 0;

	mapping_set_update(&xas, mapping);
	for (void *entry = xas_find(&xas, ~0UL); entry; entry = xas_find(&xas, ~0UL)) {
		if (i >= folio_batch_count(fbatch))
			break;
		if (xa_is_value(entry))
			continue;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (folio != fbatch->folios[i])
			continue;
		WARN_ON_ONCE(!folio_test_locked(folio));
		folio->mapping = nullptr;
		i++;
		xas_store(&xas, nullptr);
		total_pages += static_cast<unsigned long>(folio_nr_pages(folio));
	}
	mapping->nrpages -= total_pages;
}

/* Every mapping can be shrunk when high memory exists, since its folios
 * may pin low memory through their index nodes; the system always has the
 * high-memory machinery, so every removal offers the inode. */
void offer_inode_to_lru(struct address_space *mapping)
{
	inode_add_lru(mapping->host);
}

/* ---- seeking ---- */

size_t i_blocksize(const struct inode *inode) { return 1UL << inode->i_blkbits; }

/*
 * Where the kind searched for begins in the entry at pos (start lies inside
 * it), or end when it does not occur there. A folio whose state is known
 * only block by block is locked and walked outside RCU.
 */
loff_t folio_seek_hole_data(struct xa_state *xas, struct address_space *mapping, void *entry, loff_t start,
			    loff_t end, bool seek_data)
{
	const struct address_space_operations *ops = mapping->a_ops;

	if (xa_is_value(entry) || folio_test_uptodate(static_cast<struct folio *>(entry)))
		return seek_data ? start : end;
	if (!ops->is_partially_uptodate)
		return seek_data ? end : start;

	struct folio *folio = static_cast<struct folio *>(entry);
	const size_t bsz = i_blocksize(mapping->host);

	xas_pause(xas);
	rcu_read_unlock();
	folio_lock(folio);
	if (likely(folio->mapping == mapping)) {
		size_t offset = static_cast<size_t>(start - folio_pos(folio)) & ~(bsz - 1);
		do {
			if (ops->is_partially_uptodate(folio, offset, bsz) == seek_data)
				break;
			start = (start + static_cast<loff_t>(bsz)) & ~static_cast<loff_t>(bsz - 1);
			offset += bsz;
		} while (offset < folio_size(folio));
	}
	folio_unlock(folio);
	rcu_read_lock();
	return start;
}

} // namespace

extern "C" {

void *filemap_get_entry(struct address_space *mapping, pgoff_t index)
{
	XA_STATE(xas, &mapping->i_pages, index);
	void *entry;

	rcu_read_lock();
	for (;;) {
		xas_reset(&xas);
		entry = xas_load(&xas);
		if (xas_retry(&xas, entry))
			continue;
		if (!entry || xa_is_value(entry))
			break;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (!folio_try_get(folio))
			continue;
		if (unlikely(entry != xas_reload(&xas))) {
			folio_put(folio);
			continue;
		}
		break;
	}
	rcu_read_unlock();
	return entry;
}

struct folio *__filemap_get_folio(struct address_space *mapping, pgoff_t index, fgf_t fgp_flags, gfp_t gfp)
{
	for (;;) {
		void *entry = filemap_get_entry(mapping, index);
		struct folio *folio = xa_is_value(entry) ? nullptr : static_cast<struct folio *>(entry);

		if (folio) {
			if (fgp_flags & FGP_LOCK) {
				if (fgp_flags & FGP_NOWAIT) {
					if (!folio_trylock(folio)) {
						folio_put(folio);
						return static_cast<struct folio *>(ERR_PTR(-EAGAIN));
					}
				} else {
					folio_lock(folio);
				}
				/* Truncated while we slept: look again. */
				if (unlikely(folio->mapping != mapping)) {
					folio_unlock(folio);
					folio_put(folio);
					continue;
				}
			}
			if (fgp_flags & FGP_ACCESSED)
				folio_mark_accessed(folio);
			if (fgp_flags & FGP_STABLE)
				folio_wait_stable(folio);
			return folio;
		}

		if (!(fgp_flags & FGP_CREAT))
			return static_cast<struct folio *>(ERR_PTR(-ENOENT));

		if ((fgp_flags & FGP_WRITE) && mapping_can_writeback(mapping))
			gfp |= __GFP_WRITE;
		if (fgp_flags & FGP_NOFS)
			gfp &= ~__GFP_FS;
		if (fgp_flags & FGP_NOWAIT) {
			gfp &= ~GFP_KERNEL;
			gfp |= GFP_NOWAIT | __GFP_NOWARN;
		}
		/* A created folio is always inserted locked. */
		if (WARN_ON_ONCE(!(fgp_flags & (FGP_LOCK | FGP_FOR_MMAP))))
			fgp_flags |= FGP_LOCK;

		folio = __folio_alloc(gfp, 0, 0, nullptr);
		if (!folio)
			return static_cast<struct folio *>(ERR_PTR((fgp_flags & FGP_NOWAIT) ? -EAGAIN : -ENOMEM));

		/* Nobody else sees it yet. */
		if (fgp_flags & FGP_ACCESSED)
			__folio_set_referenced(folio);

		int err = filemap_add_folio(mapping, folio, index, gfp);
		if (unlikely(err)) {
			folio_put(folio);
			if (err == -EEXIST)
				continue;
			if (err == -ENOMEM && (fgp_flags & FGP_NOWAIT))
				err = -EAGAIN;
			return static_cast<struct folio *>(ERR_PTR(err));
		}
		if (fgp_flags & FGP_FOR_MMAP)
			folio_unlock(folio);
		return folio;
	}
}

int __filemap_add_folio(struct address_space *mapping, struct folio *folio, pgoff_t index, gfp_t gfp,
			void **shadowp)
{
	XA_STATE(xas, &mapping->i_pages, index);
	bool charged = false;

	BUG_ON(!folio_test_locked(folio));
	mapping_set_update(&xas, mapping);

	if (!mem_cgroup_disabled()) {
		int error = mem_cgroup_charge(folio, nullptr, gfp);
		if (error)
			return error;
		charged = true;
	}

	/* The index holds single-page folios only. */
	BUG_ON(folio_test_large(folio));
	folio_ref_inc(folio);
	folio->mapping = mapping;
	folio->index = index;

	gfp &= GFP_RECLAIM_MASK;
	do {
		xa_lock_irq(&mapping->i_pages);
		void *old = nullptr;
		for (void *entry = xas_find_conflict(&xas); entry; entry = xas_find_conflict(&xas)) {
			old = entry;
			if (!xa_is_value(entry)) {
				xas_set_err(&xas, -EEXIST);
				break;
			}
		}
		if (!xas_error(&xas)) {
			if (old && shadowp)
				*shadowp = old;
			xas_store(&xas, folio);
			if (!xas_error(&xas)) {
				mapping->nrpages++;
				__lruvec_stat_mod_folio(folio, NR_FILE_PAGES, 1);
			}
		}
		xa_unlock_irq(&mapping->i_pages);
	} while (xas_nomem(&xas, gfp));

	if (xas_error(&xas)) {
		int error = xas_error(&xas);
		if (charged)
			mem_cgroup_uncharge(folio);
		folio->mapping = nullptr;
		/* The index's reference; the caller still holds its own. */
		folio_put(folio);
		return error;
	}
	/* CALL SITE: the mm_filemap_add_to_page_cache trace event, once trace
	 * events exist. */
	return 0;
}

int filemap_add_folio(struct address_space *mapping, struct folio *folio, pgoff_t index, gfp_t gfp)
{
	void *shadow = nullptr;

	__folio_set_locked(folio);
	int ret = __filemap_add_folio(mapping, folio, index, gfp, &shadow);
	if (unlikely(ret)) {
		__folio_clear_locked(folio);
		return ret;
	}
	WARN_ON_ONCE(folio_test_active(folio));
	/* A folio about to be overwritten entirely tells nothing about how
	 * much the old contents were wanted. */
	if (!(gfp & __GFP_WRITE) && shadow)
		workingset_refault(folio, shadow);
	folio_add_lru(folio);
	return 0;
}

void replace_page_cache_folio(struct folio *old, struct folio *new_folio)
{
	struct address_space *mapping = old->mapping;
	void (*free_folio)(struct folio *) = mapping->a_ops->free_folio;
	pgoff_t offset = old->index;
	XA_STATE(xas, &mapping->i_pages, offset);

	BUG_ON(!folio_test_locked(old));
	BUG_ON(!folio_test_locked(new_folio));
	BUG_ON(new_folio->mapping);

	folio_get(new_folio);
	new_folio->mapping = mapping;
	new_folio->index = offset;
	mem_cgroup_migrate(old, new_folio);

	xa_lock_irq(&mapping->i_pages);
	xas_store(&xas, new_folio);
	old->mapping = nullptr;
	__lruvec_stat_mod_folio(old, NR_FILE_PAGES, -1);
	__lruvec_stat_mod_folio(new_folio, NR_FILE_PAGES, 1);
	if (folio_test_swapbacked(old))
		__lruvec_stat_mod_folio(old, NR_SHMEM, -1);
	if (folio_test_swapbacked(new_folio))
		__lruvec_stat_mod_folio(new_folio, NR_SHMEM, 1);
	xa_unlock_irq(&mapping->i_pages);
	if (free_folio)
		free_folio(old);
	folio_put(old);
}

/* ---- batched collection ---- */

unsigned int filemap_get_folios_tag(struct address_space *mapping, pgoff_t *start, pgoff_t end, xa_mark_t tag,
				    struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	void *entry;

	rcu_read_lock();
	while ((entry = find_get_entry(&xas, end, tag)) != nullptr) {
		if (xa_is_value(entry))
			continue;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (!folio_batch_add(fbatch, folio)) {
			*start = folio_next_index(folio);
			goto out;
		}
	}
	/* Nothing left up to end: the next call starts beyond it, unless end
	 * is the last index, which cannot be stepped over. */
	if (end == ~0UL)
		*start = ~0UL;
	else
		*start = end + 1;
out:
	rcu_read_unlock();
	return folio_batch_count(fbatch);
}

unsigned int filemap_get_folios(struct address_space *mapping, pgoff_t *start, pgoff_t end,
				struct folio_batch *fbatch)
{
	return filemap_get_folios_tag(mapping, start, end, XA_PRESENT, fbatch);
}

unsigned int filemap_get_folios_contig(struct address_space *mapping, pgoff_t *start, pgoff_t end,
				       struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	void *entry;

	rcu_read_lock();
	for (entry = xas_load(&xas); entry && xas.xa_index <= end; entry = xas_next(&xas)) {
		if (xas_retry(&xas, entry))
			continue;
		/* A value entry is a hole as far as folios go. */
		if (xa_is_value(entry))
			break;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (!folio_try_get(folio)) {
			xas_reset(&xas);
			continue;
		}
		if (unlikely(entry != xas_reload(&xas))) {
			folio_put(folio);
			xas_reset(&xas);
			continue;
		}
		if (!folio_batch_add(fbatch, folio))
			break;
		/* The last index: nothing beyond it can follow. */
		if (xas.xa_index == ~0UL)
			break;
	}
	if (unsigned int nr = folio_batch_count(fbatch))
		*start = folio_next_index(fbatch->folios[nr - 1]);
	rcu_read_unlock();
	return folio_batch_count(fbatch);
}

unsigned int find_get_entries(struct address_space *mapping, pgoff_t *start, pgoff_t end,
			      struct folio_batch *fbatch, pgoff_t *indices)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	void *entry;

	rcu_read_lock();
	while ((entry = find_get_entry(&xas, end, XA_PRESENT)) != nullptr) {
		indices[fbatch->nr] = xas.xa_index;
		if (!folio_batch_add(fbatch, static_cast<struct folio *>(entry)))
			break;
	}
	rcu_read_unlock();

	if (unsigned int nr = folio_batch_count(fbatch))
		*start = indices[nr - 1] + 1;
	return folio_batch_count(fbatch);
}

unsigned int find_lock_entries(struct address_space *mapping, pgoff_t *start, pgoff_t end,
			       struct folio_batch *fbatch, pgoff_t *indices)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	void *entry;

	rcu_read_lock();
	while ((entry = find_get_entry(&xas, end, XA_PRESENT)) != nullptr) {
		if (!xa_is_value(entry)) {
			struct folio *folio = static_cast<struct folio *>(entry);

			if (folio->index < *start || folio_next_index(folio) - 1 > end || !folio_trylock(folio)) {
				folio_put(folio);
				continue;
			}
			if (folio->mapping != mapping || folio_test_writeback(folio)) {
				folio_unlock(folio);
				folio_put(folio);
				continue;
			}
		}
		indices[fbatch->nr] = xas.xa_index;
		if (!folio_batch_add(fbatch, static_cast<struct folio *>(entry)))
			break;
	}
	rcu_read_unlock();

	if (unsigned int nr = folio_batch_count(fbatch))
		*start = indices[nr - 1] + 1;
	return folio_batch_count(fbatch);
}

/*
 * When every slot scanned holds a folio, the answer lies just past the
 * scanned range: the last slot scanned holds a folio and is no miss.
 */
pgoff_t page_cache_next_miss(struct address_space *mapping, pgoff_t index, unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);
	pgoff_t ret = index + max_scan;

	rcu_read_lock();
	for (unsigned long nr = max_scan; nr; nr--) {
		void *entry = xas_next(&xas);
		if (!entry || xa_is_value(entry) || xas.xa_index == 0) {
			ret = xas.xa_index;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}

pgoff_t page_cache_prev_miss(struct address_space *mapping, pgoff_t index, unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);
	pgoff_t ret = index - max_scan;

	rcu_read_lock();
	for (unsigned long nr = max_scan; nr; nr--) {
		void *entry = xas_prev(&xas);
		if (!entry || xa_is_value(entry) || xas.xa_index == ~0UL) {
			ret = xas.xa_index;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}

bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (end_byte < start_byte)
		return false;

	XA_STATE(xas, &mapping->i_pages, static_cast<pgoff_t>(start_byte >> PAGE_SHIFT));
	const pgoff_t max = static_cast<pgoff_t>(end_byte >> PAGE_SHIFT);
	void *entry;

	rcu_read_lock();
	for (;;) {
		entry = xas_find(&xas, max);
		if (xas_retry(&xas, entry) || xa_is_value(entry))
			continue;
		break;
	}
	rcu_read_unlock();
	return entry != nullptr;
}

loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence)
{
	if (end <= start)
		return -ENXIO;

	XA_STATE(xas, &mapping->i_pages, static_cast<pgoff_t>(start >> PAGE_SHIFT));
	const pgoff_t max = static_cast<pgoff_t>((end - 1) >> PAGE_SHIFT);
	const bool seek_data = whence == SEEK_DATA;
	bool found = false;
	void *entry;

	rcu_read_lock();
	while ((entry = find_get_entry(&xas, max, XA_PRESENT)) != nullptr) {
		const loff_t pos = static_cast<loff_t>(xas.xa_index) << PAGE_SHIFT;
		const loff_t entry_end = pos + static_cast<loff_t>(PAGE_SIZE);

		if (start < pos) {
			if (!seek_data)
				found = true;
			else
				start = pos;
		}
		if (!found)
			start = folio_seek_hole_data(&xas, mapping, entry, start, entry_end, seek_data);
		if (!xa_is_value(entry))
			folio_put(static_cast<struct folio *>(entry));
		if (found || start < entry_end) {
			found = true;
			break;
		}
		if (start >= end)
			break;
	}
	rcu_read_unlock();

	if (!found && seek_data)
		return -ENXIO;
	return start > end ? end : start;
}

/* ---- removal ---- */

void filemap_unaccount_folio(struct address_space *mapping, struct folio *folio)
{
	const long nr = folio_nr_pages(folio);

	if (unlikely(folio_mapped(folio))) {
		pr_alert("BUG: Bad page cache in process %s  pfn:%05lx\n", current->comm, folio_pfn(folio));
		dump_page(&folio->page, "still mapped when deleted");
		dump_stack();
		add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);

		/* The mappings are being torn down: nobody can map it again,
		 * so the counts can be repaired rather than leak the page. */
		if (mapping_exiting(mapping) && !folio_test_large(folio)) {
			int mapcount = page_mapcount(&folio->page);
			if (folio_ref_count(folio) >= mapcount + 2) {
				atomic_set(&folio->_mapcount, -1);
				atomic_sub(mapcount, &folio->_refcount);
			}
		}
	}

	__lruvec_stat_mod_folio(folio, NR_FILE_PAGES, -nr);
	if (folio_test_swapbacked(folio))
		__lruvec_stat_mod_folio(folio, NR_SHMEM, -nr);

	/* Dirty folios leave through writeback or truncation's cancel; one
	 * removed dirty would leave the dirty counters off for good. */
	if (WARN_ON_ONCE(folio_test_dirty(folio) && mapping_can_writeback(mapping)))
		folio_account_cleaned(folio, inode_to_wb(mapping->host));
}

void __filemap_remove_folio(struct folio *folio, void *shadow)
{
	struct address_space *mapping = folio->mapping;

	/* CALL SITE: the mm_filemap_delete_from_page_cache trace event, once
	 * trace events exist. */
	filemap_unaccount_folio(mapping, folio);
	page_cache_delete(mapping, folio, shadow);
}

void filemap_free_folio(struct address_space *mapping, struct folio *folio)
{
	void (*free_folio)(struct folio *) = mapping->a_ops->free_folio;

	if (free_folio)
		free_folio(folio);
	folio_put_refs(folio, static_cast<int>(folio_nr_pages(folio)));
}

void filemap_remove_folio(struct folio *folio)
{
	struct address_space *mapping = folio->mapping;

	BUG_ON(!folio_test_locked(folio));
	spin_lock(&mapping->host->i_lock);
	xa_lock_irq(&mapping->i_pages);
	__filemap_remove_folio(folio, nullptr);
	xa_unlock_irq(&mapping->i_pages);
	offer_inode_to_lru(mapping);
	spin_unlock(&mapping->host->i_lock);

	filemap_free_folio(mapping, folio);
}

void delete_from_page_cache_batch(struct address_space *mapping, struct folio_batch *fbatch)
{
	if (!folio_batch_count(fbatch))
		return;

	spin_lock(&mapping->host->i_lock);
	xa_lock_irq(&mapping->i_pages);
	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++) {
		/* CALL SITE: the mm_filemap_delete_from_page_cache trace
		 * event, once trace events exist. */
		filemap_unaccount_folio(mapping, fbatch->folios[i]);
	}
	page_cache_delete_batch(mapping, fbatch);
	xa_unlock_irq(&mapping->i_pages);
	offer_inode_to_lru(mapping);
	spin_unlock(&mapping->host->i_lock);

	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++)
		filemap_free_folio(mapping, fbatch->folios[i]);
}

/* One lock or two, and either mapping may be missing: the analysis cannot
 * tell which are held, so they leave its sight here and come back in
 * filemap_invalidate_unlock_two. */
void filemap_invalidate_lock_two(struct address_space *mapping1, struct address_space *mapping2)
{
	if (mapping1 > mapping2) {
		struct address_space *tmp = mapping1;
		mapping1 = mapping2;
		mapping2 = tmp;
	}
	if (mapping1) {
		down_write(&mapping1->invalidate_lock);
		__release(&mapping1->invalidate_lock);
	}
	if (mapping2 && mapping1 != mapping2) {
		down_write(&mapping2->invalidate_lock);
		__release(&mapping2->invalidate_lock);
	}
}

void filemap_invalidate_unlock_two(struct address_space *mapping1, struct address_space *mapping2)
{
	if (mapping1) {
		lockdep_assert_held(&mapping1->invalidate_lock);
		up_write(&mapping1->invalidate_lock);
	}
	if (mapping2 && mapping1 != mapping2) {
		lockdep_assert_held(&mapping2->invalidate_lock);
		up_write(&mapping2->invalidate_lock);
	}
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Waiting on folio bits.
 */

namespace {

constexpr unsigned int PAGE_WAIT_TABLE_BITS = 8;
constexpr unsigned int PAGE_WAIT_TABLE_SIZE = 1u << PAGE_WAIT_TABLE_BITS;

/* Initialised by pagecache_init before any folio is waited on. */
struct wait_queue_head folio_wait_table[PAGE_WAIT_TABLE_SIZE];

/* The top bits of the golden-ratio hash of the descriptor's address. */
struct wait_queue_head *folio_waitqueue(const struct folio *folio)
{
	const u32 hash = static_cast<u32>(reinterpret_cast<unsigned long>(folio)) * 0x61C88647u;
	return &folio_wait_table[hash >> (32 - PAGE_WAIT_TABLE_BITS)];
}

/* What a waker is waking for: page_match tells it whether any waiter of
 * this folio is left on the shared queue. */
struct wait_page_key {
	struct folio *folio;
	int bit_nr;
	int page_match;
};

enum behavior : int {
	EXCLUSIVE, /* take the bit */
	SHARED,    /* wait for the bit to clear */
	DROP,      /* as SHARED, and drop the caller's reference once queued */
};

bool wake_page_match(struct wait_page_queue *wait_page, struct wait_page_key *key)
{
	if (wait_page->folio != key->folio)
		return false;
	key->page_match = 1;
	return wait_page->bit_nr == key->bit_nr;
}

/*
 * Called for each entry of the queue with its lock held. An exclusive
 * waiter is woken only when the bit is free, and one that asked for a
 * hand-over gets the bit taken on its behalf here, so it cannot lose it
 * again. The entry lives on the waiter's stack: removing it is the last
 * access.
 */
int wake_page_function(struct wait_queue_entry *wait, unsigned int mode, int, void *arg)
{
	unsigned int flags = wait->flags;
	struct wait_page_key *key = static_cast<struct wait_page_key *>(arg);
	struct wait_page_queue *wait_page = container_of(wait, struct wait_page_queue, wait);

	if (!wake_page_match(wait_page, key))
		return 0;

	volatile unsigned long *word = folio_flags_word(key->folio);
	if (flags & WQ_FLAG_EXCLUSIVE) {
		if (folio_flag_test(key->folio, static_cast<enum pageflags>(key->bit_nr)))
			return -1;
		if (flags & WQ_FLAG_CUSTOM) {
			if (test_and_set_bit(static_cast<unsigned long>(key->bit_nr), word))
				return -1;
			flags |= WQ_FLAG_DONE;
		}
	}

	__atomic_store_n(&wait->flags, flags | WQ_FLAG_WOKEN, __ATOMIC_RELEASE);
	wake_up_state(static_cast<struct task_struct *>(wait->private_), mode);
	list_del_init_careful(&wait->entry);
	return (flags & WQ_FLAG_EXCLUSIVE) != 0;
}

void folio_wake_bit(struct folio *folio, int bit_nr)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	struct wait_page_key key = {.folio = folio, .bit_nr = bit_nr, .page_match = 0};
	struct wait_queue_entry bookmark;
	unsigned long flags;

	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	spin_lock_irqsave(&q->lock, flags);
	__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	while (bookmark.flags & WQ_FLAG_BOOKMARK) {
		/* A long queue is walked in pieces, letting interrupts in
		 * between. */
		spin_unlock_irqrestore(&q->lock, flags);
		cpu_relax();
		spin_lock_irqsave(&q->lock, flags);
		__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	}

	/* Nobody is left waiting on this folio, unless a waiter for another
	 * folio shares the queue; then a later wake clears the bit. */
	if (!waitqueue_active(q) || !key.page_match)
		folio_clear_waiters(folio);
	spin_unlock_irqrestore(&q->lock, flags);
}

/* The waiter's one try with the queue lock held: take the bit (exclusive)
 * or find it clear (shared). */
bool folio_trylock_flag(struct folio *folio, int bit_nr, struct wait_queue_entry *wait)
{
	volatile unsigned long *word = folio_flags_word(folio);

	if (wait->flags & WQ_FLAG_EXCLUSIVE) {
		if (test_and_set_bit(static_cast<unsigned long>(bit_nr), word))
			return false;
	} else if (folio_flag_test(folio, static_cast<enum pageflags>(bit_nr))) {
		return false;
	}
	wait->flags |= WQ_FLAG_WOKEN | WQ_FLAG_DONE;
	return true;
}

int folio_wait_bit_common(struct folio *folio, int bit_nr, unsigned int state, enum behavior behavior)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	int unfairness = sysctl_page_lock_unfairness;
	struct wait_page_queue wait_page;
	struct wait_queue_entry *wait = &wait_page.wait;

	/* CALL SITE: thrashing delay accounting around the wait for a
	 * refaulting folio being read, once delay accounting exists. */
	init_wait(wait);
	wait->func = wake_page_function;
	wait_page.folio = folio;
	wait_page.bit_nr = bit_nr;

repeat:
	wait->flags = 0;
	if (behavior == EXCLUSIVE) {
		wait->flags = WQ_FLAG_EXCLUSIVE;
		if (--unfairness < 0)
			wait->flags |= WQ_FLAG_CUSTOM;
	}

	/* PG_waiters is set before the last test of the bit, under the queue
	 * lock, so a waker that clears the bit either sees PG_waiters or this
	 * test sees the bit clear. */
	spin_lock_irq(&q->lock);
	folio_set_waiters(folio);
	if (!folio_trylock_flag(folio, bit_nr, wait))
		__add_wait_queue_entry_tail(q, wait);
	spin_unlock_irq(&q->lock);

	/* From here on the folio may be freed; only its address is compared. */
	if (behavior == DROP)
		folio_put(folio);

	for (;;) {
		set_current_state(state);
		unsigned int flags = __atomic_load_n(&wait->flags, __ATOMIC_ACQUIRE);

		if (!(flags & WQ_FLAG_WOKEN)) {
			if (signal_pending_state(state, current))
				break;
			io_schedule();
			continue;
		}
		if (behavior != EXCLUSIVE)
			break;
		if (flags & WQ_FLAG_DONE)
			break;
		/* Woken with the bit free, but someone took it first: queue
		 * again, closer to a hand-over. */
		if (unlikely(test_and_set_bit(static_cast<unsigned long>(bit_nr), folio_flags_word(folio))))
			goto repeat;
		wait->flags |= WQ_FLAG_DONE;
		break;
	}

	/* A signal may leave PG_waiters set with nobody waiting; the next
	 * wake clears it. */
	finish_wait(q, wait);

	if (behavior == EXCLUSIVE)
		return (wait->flags & WQ_FLAG_DONE) ? 0 : -EINTR;
	return (wait->flags & WQ_FLAG_WOKEN) ? 0 : -EINTR;
}

} // namespace

extern "C" {

void __folio_lock(struct folio *folio)
{
	folio_wait_bit_common(folio, PG_locked, TASK_UNINTERRUPTIBLE, EXCLUSIVE);
}

int __folio_lock_killable(struct folio *folio)
{
	return folio_wait_bit_common(folio, PG_locked, TASK_KILLABLE, EXCLUSIVE);
}

void folio_wait_bit(struct folio *folio, int bit_nr)
{
	folio_wait_bit_common(folio, bit_nr, TASK_UNINTERRUPTIBLE, SHARED);
}

int folio_wait_bit_killable(struct folio *folio, int bit_nr)
{
	return folio_wait_bit_common(folio, bit_nr, TASK_KILLABLE, SHARED);
}

void folio_unlock(struct folio *folio)
{
	BUG_ON(!folio_test_locked(folio));
	clear_bit_unlock(PG_locked, folio_flags_word(folio));
	/* Orders the release of the lock before the test of PG_waiters; the
	 * waiter sets PG_waiters before its last test of the lock. */
	smp_mb__after_atomic();
	if (folio_test_waiters(folio))
		folio_wake_bit(folio, PG_locked);
}

void folio_end_writeback(struct folio *folio)
{
	/* The folio was written for reclaim: send it to the tail of its list
	 * so that it is found again soon. */
	if (folio_test_reclaim(folio)) {
		__folio_clear_reclaim(folio);
		folio_rotate_reclaimable(folio);
	}

	/* Writeback holds no reference: without this one the folio could be
	 * freed before its waiters are woken. */
	folio_get(folio);
	BUG_ON(!__folio_end_writeback(folio));
	smp_mb__after_atomic();
	if (folio_test_waiters(folio))
		folio_wake_bit(folio, PG_writeback);
	/* CALL SITE: __acct_reclaim_writeback for tasks throttled on
	 * writeback of the node, once reclaim throttling exists. */
	folio_put(folio);
}

void folio_end_private_2(struct folio *folio)
{
	BUG_ON(!folio_test_private_2(folio));
	clear_bit_unlock(PG_private_2, folio_flags_word(folio));
	folio_wake_bit(folio, PG_private_2);
	/* The reference taken when the bit was set. */
	folio_put(folio);
}

void folio_wait_private_2(struct folio *folio)
{
	while (folio_test_private_2(folio))
		folio_wait_bit(folio, PG_private_2);
}

int folio_wait_private_2_killable(struct folio *folio)
{
	int ret = 0;

	while (folio_test_private_2(folio)) {
		ret = folio_wait_bit_killable(folio, PG_private_2);
		if (ret < 0)
			break;
	}
	return ret;
}

void folio_add_wait_queue(struct folio *folio, struct wait_queue_entry *waiter)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue_entry_tail(q, waiter);
	folio_set_waiters(folio);
	spin_unlock_irqrestore(&q->lock, flags);
}

void __init pagecache_init(void)
{
	for (unsigned int i = 0; i < PAGE_WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(&folio_wait_table[i]);
	page_writeback_init();
}

} // extern "C"

extern "C" vm_fault_t __folio_lock_or_retry(struct folio *folio, struct vm_fault *vmf)
{
	const unsigned int flags = vmf->flags;

	/* Every fault runs with the mmap lock held for reading. */
	lockdep_assert_held_read(&vmf->vma->vm_mm->mmap_lock);
	/* A first try may drop the mmap lock rather than sleep holding it:
	 * the caller repeats the fault once the folio is unlocked. */
	if ((flags & FAULT_FLAG_ALLOW_RETRY) && !(flags & FAULT_FLAG_TRIED)) {
		if (flags & FAULT_FLAG_RETRY_NOWAIT)
			return VM_FAULT_RETRY;
		mmap_read_unlock(vmf->vma->vm_mm);
		if (flags & FAULT_FLAG_KILLABLE)
			(void)folio_wait_locked_killable(folio);
		else
			folio_wait_locked(folio);
		return VM_FAULT_RETRY;
	}
	if (flags & FAULT_FLAG_KILLABLE) {
		if (__folio_lock_killable(folio)) {
			mmap_read_unlock(vmf->vma->vm_mm);
			return VM_FAULT_RETRY;
		}
	} else {
		__folio_lock(folio);
	}
	return 0;
}

/* ---- reading through the cache ---- */

extern "C" {

/* Hands a locked folio to the file system's filler and waits for the read
 * to finish: the filler unlocks the folio when its I/O completes. */
static int filemap_read_folio(struct file *file, int (*filler)(struct file *, struct folio *), struct folio *folio)
{
	folio_clear_error(folio);
	int error = filler(file, folio);
	if (error)
		return error;
	error = folio_wait_bit_common(folio, PG_locked, TASK_KILLABLE, SHARED);
	if (error)
		return error;
	if (folio_test_uptodate(folio))
		return 0;
	/* A failed read: a smaller window next time wastes less on a bad
	 * medium. */
	if (file)
		file->f_ra.ra_pages /= 4;
	return -EIO;
}

/* An asynchronous reader's try for the folio lock: its wait entry is
 * queued before the last try, so an unlock in between still wakes it. */
static int __folio_lock_async(struct folio *folio, struct wait_page_queue *wait)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	unsigned long flags;
	int ret = 0;

	wait->folio = folio;
	wait->bit_nr = PG_locked;

	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue_entry_tail(q, &wait->wait);
	folio_set_waiters(folio);
	ret = !folio_trylock(folio);
	/* Still busy: the entry stays queued and its owner is called back
	 * at the unlock. Otherwise it is not needed any more. */
	if (!ret)
		__remove_wait_queue(q, &wait->wait);
	else
		ret = -EIOCBQUEUED;
	spin_unlock_irqrestore(&q->lock, flags);
	return ret;
}

static bool filemap_range_uptodate(struct address_space *mapping, loff_t pos, size_t count, struct folio *folio,
				   bool need_uptodate)
{
	if (folio_test_uptodate(folio))
		return true;
	/* A pipe cannot carry a partly valid page. */
	if (need_uptodate)
		return false;
	if (!mapping->a_ops->is_partially_uptodate)
		return false;
	if (mapping->host->i_blkbits >= (PAGE_SHIFT + folio_order(folio)))
		return false;

	if (folio_pos(folio) > pos) {
		count -= static_cast<size_t>(folio_pos(folio) - pos);
		pos = 0;
	} else {
		pos -= folio_pos(folio);
	}
	return mapping->a_ops->is_partially_uptodate(folio, static_cast<size_t>(pos), count);
}

/* Consecutive cached folios from index up to max, each with a reference.
 * Stops after a folio a reader cannot just copy from (not up to date) or
 * that asks for more readahead, so the caller deals with it last. */
static void filemap_get_read_batch(struct address_space *mapping, pgoff_t index, pgoff_t max,
				   struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, index);

	rcu_read_lock();
	for (void *entry = xas_load(&xas); entry; entry = xas_next(&xas)) {
		if (xas_retry(&xas, entry))
			continue;
		if (xas.xa_index > max || xa_is_value(entry))
			break;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (!folio_try_get(folio))
			goto retry;
		if (unlikely(entry != xas_reload(&xas))) {
			folio_put(folio);
			goto retry;
		}
		if (!folio_batch_add(fbatch, folio))
			break;
		if (!folio_test_uptodate(folio) || folio_test_readahead(folio))
			break;
		continue;
retry:
		xas_reset(&xas);
	}
	rcu_read_unlock();
}

/* Locks a folio a reader found not up to date and reads it unless another
 * reader or readahead already did. */
static int filemap_update_page(struct kiocb *iocb, struct address_space *mapping, size_t count,
			       struct folio *folio, bool need_uptodate)
{
	int error;

	if (iocb->ki_flags & IOCB_NOWAIT) {
		if (!down_read_trylock(&mapping->invalidate_lock))
			return -EAGAIN;
	} else {
		down_read(&mapping->invalidate_lock);
	}

	if (!folio_trylock(folio)) {
		error = -EAGAIN;
		if (iocb->ki_flags & (IOCB_NOWAIT | IOCB_NOIO))
			goto unlock_mapping;
		if (!(iocb->ki_flags & IOCB_WAITQ)) {
			up_read(&mapping->invalidate_lock);
			/* Usually readahead I/O in flight: wait for it
			 * without pinning the folio, then look again. */
			(void)folio_wait_bit_common(folio, PG_locked, TASK_KILLABLE, DROP);
			return AOP_TRUNCATED_PAGE;
		}
		error = __folio_lock_async(folio, iocb->ki_waitq);
		if (error)
			goto unlock_mapping;
	}

	error = AOP_TRUNCATED_PAGE;
	if (!folio->mapping)
		goto unlock;

	error = 0;
	if (filemap_range_uptodate(mapping, iocb->ki_pos, count, folio, need_uptodate))
		goto unlock;

	error = -EAGAIN;
	if (iocb->ki_flags & (IOCB_NOIO | IOCB_NOWAIT | IOCB_WAITQ))
		goto unlock;

	error = filemap_read_folio(iocb->ki_filp, mapping->a_ops->read_folio, folio);
	goto unlock_mapping;
unlock:
	folio_unlock(folio);
unlock_mapping:
	up_read(&mapping->invalidate_lock);
	if (error == AOP_TRUNCATED_PAGE)
		folio_put(folio);
	return error;
}

/* Nothing cached at the read position and no readahead brought it: one
 * new folio, read now. */
static int filemap_create_folio(struct file *file, struct address_space *mapping, pgoff_t index,
				struct folio_batch *fbatch)
{
	struct folio *folio = folio_alloc(mapping_gfp_mask(mapping), 0);
	if (!folio)
		return -ENOMEM;

	/* Truncation and hole punching hold the lock exclusively: a folio
	 * added here cannot appear beyond a size they just set. */
	down_read(&mapping->invalidate_lock);
	int error = filemap_add_folio(mapping, folio, index, mapping_gfp_constraint(mapping, GFP_KERNEL));
	if (error == -EEXIST)
		error = AOP_TRUNCATED_PAGE;
	if (!error)
		error = filemap_read_folio(file, mapping->a_ops->read_folio, folio);
	up_read(&mapping->invalidate_lock);
	if (error) {
		folio_put(folio);
		return error;
	}
	folio_batch_add(fbatch, folio);
	return 0;
}

/* Collects up-to-date folios for [ki_pos, ki_pos + count), starting
 * readahead or reading what is missing. An empty batch on success never
 * happens; a batch shorter than asked is a short read. */
static int filemap_get_pages(struct kiocb *iocb, size_t count, struct folio_batch *fbatch, bool need_uptodate)
{
	struct file *filp = iocb->ki_filp;
	struct address_space *mapping = filp->f_mapping;
	struct file_ra_state *ra = &filp->f_ra;
	pgoff_t index = static_cast<pgoff_t>(iocb->ki_pos >> PAGE_SHIFT);
	pgoff_t last_index = static_cast<pgoff_t>(DIV_ROUND_UP(iocb->ki_pos + static_cast<loff_t>(count), PAGE_SIZE));
	int err = 0;

retry:
	if (fatal_signal_pending(current))
		return -EINTR;

	filemap_get_read_batch(mapping, index, last_index - 1, fbatch);
	if (!folio_batch_count(fbatch)) {
		if (iocb->ki_flags & IOCB_NOIO)
			return -EAGAIN;
		DEFINE_READAHEAD(ractl, filp, ra, mapping, index);
		page_cache_sync_ra(&ractl, last_index - index);
		filemap_get_read_batch(mapping, index, last_index - 1, fbatch);
	}
	if (!folio_batch_count(fbatch)) {
		if (iocb->ki_flags & (IOCB_NOWAIT | IOCB_WAITQ))
			return -EAGAIN;
		err = filemap_create_folio(filp, mapping, index, fbatch);
		if (err == AOP_TRUNCATED_PAGE)
			goto retry;
		return err;
	}

	{
		struct folio *folio = fbatch->folios[folio_batch_count(fbatch) - 1];
		if (folio_test_readahead(folio)) {
			if (iocb->ki_flags & IOCB_NOIO) {
				err = -EAGAIN;
				goto err;
			}
			DEFINE_READAHEAD(ractl, filp, ra, mapping, folio->index);
			page_cache_async_ra(&ractl, folio, last_index - folio->index);
		}
		if (!folio_test_uptodate(folio)) {
			/* What is collected already can go back without
			 * waiting for this one. */
			if ((iocb->ki_flags & IOCB_WAITQ) && folio_batch_count(fbatch) > 1)
				iocb->ki_flags |= IOCB_NOWAIT;
			err = filemap_update_page(iocb, mapping, count, folio, need_uptodate);
			if (err)
				goto err;
		}
		return 0;
err:
		if (err < 0)
			folio_put(folio);
		if (likely(--fbatch->nr))
			return 0;
		if (err == AOP_TRUNCATED_PAGE)
			goto retry;
		return err;
	}
}

static inline bool pos_same_folio(loff_t pos1, loff_t pos2, struct folio *folio)
{
	unsigned int shift = (PAGE_SHIFT + folio_order(folio));
	return (pos1 >> shift) == (pos2 >> shift);
}

ssize_t filemap_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t already_read)
{
	struct file *filp = iocb->ki_filp;
	struct file_ra_state *ra = &filp->f_ra;
	struct address_space *mapping = filp->f_mapping;
	struct inode *inode = mapping->host;
	struct folio_batch fbatch;
	int error = 0;

	if (unlikely(iocb->ki_pos >= inode->i_sb->s_maxbytes))
		return 0;
	if (unlikely(!iov_iter_count(iter)))
		return 0;

	iov_iter_truncate(iter, static_cast<u64>(inode->i_sb->s_maxbytes - iocb->ki_pos));
	folio_batch_init(&fbatch);
	loff_t last_pos = ra->prev_pos;

	do {
		cond_resched();

		/* A queued asynchronous read cannot also return what it
		 * already copied: from here on it takes what is ready. */
		if ((iocb->ki_flags & IOCB_WAITQ) && already_read)
			iocb->ki_flags |= IOCB_NOWAIT;

		if (unlikely(iocb->ki_pos >= i_size_read(inode)))
			break;

		error = filemap_get_pages(iocb, iov_iter_count(iter), &fbatch, false);
		if (error < 0)
			break;

		/* Read the size only now that the folios are up to date: a
		 * truncation racing with us has zeroed what lies beyond it. */
		loff_t isize = i_size_read(inode);
		if (unlikely(iocb->ki_pos >= isize))
			goto put_folios;
		{
			loff_t end = min_t(loff_t, isize, iocb->ki_pos + static_cast<loff_t>(iov_iter_count(iter)));
			bool writably_mapped = mapping_writably_mapped(mapping);

			/* Small reads within one folio mark it once. */
			if (!pos_same_folio(iocb->ki_pos, last_pos - 1, fbatch.folios[0]))
				folio_mark_accessed(fbatch.folios[0]);

			for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
				struct folio *folio = fbatch.folios[i];
				size_t fsize = folio_size(folio);
				size_t offset = static_cast<size_t>(iocb->ki_pos) & (fsize - 1);

				if (end < folio_pos(folio))
					break;
				size_t bytes = min_t(loff_t, end - folio_pos(folio), static_cast<loff_t>(fsize)) - offset;
				if (i > 0)
					folio_mark_accessed(folio);
				/* A user mapping may have written through
				 * another colour of the same lines. */
				if (writably_mapped)
					flush_dcache_page(folio_page(folio, 0));

				size_t copied = copy_page_to_iter(folio_page(folio, 0), offset, bytes, iter);

				already_read += static_cast<ssize_t>(copied);
				iocb->ki_pos += static_cast<loff_t>(copied);
				last_pos = iocb->ki_pos;

				if (copied < bytes) {
					error = -EFAULT;
					break;
				}
			}
		}
put_folios:
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++)
			folio_put(fbatch.folios[i]);
		folio_batch_init(&fbatch);
	} while (iov_iter_count(iter) && iocb->ki_pos < i_size_read(inode) && !error);

	file_accessed(filp);
	ra->prev_pos = last_pos;
	return already_read ? already_read : error;
}

/* Whether [start_byte, end_byte] holds a folio that is dirty, locked (it
 * may be on its way to writeback) or under writeback. */
static bool filemap_range_has_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	XA_STATE(xas, &mapping->i_pages, static_cast<pgoff_t>(start_byte >> PAGE_SHIFT));
	const pgoff_t max = static_cast<pgoff_t>(end_byte >> PAGE_SHIFT);
	bool found = false;

	if (end_byte < start_byte)
		return false;

	rcu_read_lock();
	for (void *entry = xas_find(&xas, max); entry; entry = xas_find(&xas, max)) {
		if (xas_retry(&xas, entry) || xa_is_value(entry))
			continue;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (folio_test_dirty(folio) || folio_test_locked(folio) || folio_test_writeback(folio)) {
			found = true;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

bool filemap_range_needs_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (!mapping->nrpages)
		return false;
	if (!mapping_tagged(mapping, PAGECACHE_TAG_DIRTY) && !mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK))
		return false;
	if (end_byte < start_byte)
		return false;
	return filemap_range_has_writeback(mapping, start_byte, end_byte);
}

int kiocb_write_and_wait(struct kiocb *iocb, size_t count)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	loff_t pos = iocb->ki_pos;
	loff_t end = pos + static_cast<loff_t>(count) - 1;

	if (iocb->ki_flags & IOCB_NOWAIT) {
		if (filemap_range_needs_writeback(mapping, pos, end))
			return -EAGAIN;
		return 0;
	}
	return filemap_write_and_wait_range(mapping, pos, end);
}

ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t count = iov_iter_count(iter);
	ssize_t retval = 0;

	if (!count)
		return 0;

	if (iocb->ki_flags & IOCB_DIRECT) {
		struct file *file = iocb->ki_filp;
		struct address_space *mapping = file->f_mapping;
		struct inode *inode = mapping->host;

		retval = kiocb_write_and_wait(iocb, count);
		if (retval < 0)
			return retval;
		file_accessed(file);

		retval = mapping->a_ops->direct_IO(iocb, iter);
		if (retval >= 0) {
			iocb->ki_pos += retval;
			count -= static_cast<size_t>(retval);
		}
		/* The file system may have consumed more of the iterator
		 * than it delivered. */
		if (retval != -EIOCBQUEUED)
			iov_iter_revert(iter, count - iov_iter_count(iter));

		/* A short direct read that stopped before the end of the
		 * file (a hole, a page the file system cannot read directly)
		 * goes on through the cache. */
		if (retval < 0 || !count || iocb->ki_pos >= i_size_read(inode))
			return retval;
	}
	return filemap_read(iocb, iter, retval);
}

/* ---- whole folios for file systems' own use ---- */

static struct folio *do_read_cache_folio(struct address_space *mapping, pgoff_t index,
					 int (*filler)(struct file *, struct folio *), struct file *file, gfp_t gfp)
{
	struct folio *folio;
	int err;

	if (!filler)
		filler = mapping->a_ops->read_folio;
repeat:
	folio = filemap_get_folio(mapping, index);
	if (IS_ERR(folio)) {
		folio = folio_alloc(gfp, 0);
		if (!folio)
			return static_cast<struct folio *>(ERR_PTR(-ENOMEM));
		err = filemap_add_folio(mapping, folio, index, gfp);
		if (unlikely(err)) {
			folio_put(folio);
			if (err == -EEXIST)
				goto repeat;
			return static_cast<struct folio *>(ERR_PTR(err));
		}
		goto filler;
	}
	if (folio_test_uptodate(folio))
		goto out;

	if (!folio_trylock(folio)) {
		(void)folio_wait_bit_common(folio, PG_locked, TASK_UNINTERRUPTIBLE, DROP);
		goto repeat;
	}
	/* Truncated while we waited. */
	if (!folio->mapping) {
		folio_unlock(folio);
		folio_put(folio);
		goto repeat;
	}
	if (folio_test_uptodate(folio)) {
		folio_unlock(folio);
		goto out;
	}
filler:
	err = filemap_read_folio(file, filler, folio);
	if (err) {
		folio_put(folio);
		if (err == AOP_TRUNCATED_PAGE)
			goto repeat;
		return static_cast<struct folio *>(ERR_PTR(err));
	}
out:
	folio_mark_accessed(folio);
	return folio;
}

struct folio *read_cache_folio(struct address_space *mapping, pgoff_t index,
			       int (*filler)(struct file *, struct folio *), struct file *file)
{
	return do_read_cache_folio(mapping, index, filler, file, mapping_gfp_mask(mapping));
}

struct folio *mapping_read_folio_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp)
{
	return do_read_cache_folio(mapping, index, nullptr, nullptr, gfp);
}

static struct page *do_read_cache_page(struct address_space *mapping, pgoff_t index,
				       int (*filler)(struct file *, struct folio *), struct file *file, gfp_t gfp)
{
	struct folio *folio = do_read_cache_folio(mapping, index, filler, file, gfp);
	if (IS_ERR(folio))
		return reinterpret_cast<struct page *>(folio);
	return folio_file_page(folio, index);
}

struct page *read_cache_page(struct address_space *mapping, pgoff_t index,
			     int (*filler)(struct file *, struct folio *), struct file *file)
{
	return do_read_cache_page(mapping, index, filler, file, mapping_gfp_mask(mapping));
}

struct page *read_cache_page_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp)
{
	return do_read_cache_page(mapping, index, nullptr, nullptr, gfp);
}

} // extern "C"

/* ---- faults on mapped files ---- */

namespace {

/* Above this many recent major faults without hits, a file is read at
 * random through its mappings and reading around a fault only wastes. */
constexpr unsigned int MMAP_LOTSAMISS = 100;

/* Lets a first fault that may be retried wait for I/O without the mmap
 * lock: the area's file is pinned instead, and the fault ends with
 * VM_FAULT_RETRY. Done at most once per fault. */
struct file *maybe_unlock_mmap_for_io(struct vm_fault *vmf, struct file *fpin)
{
	const unsigned int flags = vmf->flags;

	if (fpin)
		return fpin;
	if ((flags & FAULT_FLAG_ALLOW_RETRY) && !(flags & FAULT_FLAG_TRIED) && !(flags & FAULT_FLAG_RETRY_NOWAIT)) {
		fpin = get_file(vmf->vma->vm_file);
		/* Every fault runs with the mmap lock held for reading. */
		lockdep_assert_held_read(&vmf->vma->vm_mm->mmap_lock);
		mmap_read_unlock(vmf->vma->vm_mm);
	}
	return fpin;
}

/* False: the mmap lock is gone (or may not be slept under) and the fault
 * must be retried. */
bool lock_folio_maybe_drop_mmap(struct vm_fault *vmf, struct folio *folio, struct file **fpin)
{
	if (folio_trylock(folio))
		return true;
	if (vmf->flags & FAULT_FLAG_RETRY_NOWAIT)
		return false;

	*fpin = maybe_unlock_mmap_for_io(vmf, *fpin);
	if (vmf->flags & FAULT_FLAG_KILLABLE) {
		if (__folio_lock_killable(folio)) {
			/* The caller sees VM_FAULT_RETRY and expects the
			 * lock gone either way. */
			if (!*fpin) {
				lockdep_assert_held_read(&vmf->vma->vm_mm->mmap_lock);
				mmap_read_unlock(vmf->vma->vm_mm);
			}
			return false;
		}
	} else {
		__folio_lock(folio);
	}
	return true;
}

/* A major fault: read ahead as the area's advice and the file's recent
 * misses say. Returns the pinned file if the mmap lock was dropped. */
struct file *do_sync_mmap_readahead(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct address_space *mapping = file->f_mapping;
	DEFINE_READAHEAD(ractl, file, ra, mapping, vmf->pgoff);
	struct file *fpin = nullptr;
	const vm_flags_t vm_flags = vmf->vma->vm_flags;

	if ((vm_flags & VM_RAND_READ) || !ra->ra_pages)
		return fpin;

	if (vm_flags & VM_SEQ_READ) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_sync_ra(&ractl, ra->ra_pages);
		return fpin;
	}

	unsigned int mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss < MMAP_LOTSAMISS * 10)
		WRITE_ONCE(ra->mmap_miss, ++mmap_miss);
	if (mmap_miss > MMAP_LOTSAMISS)
		return fpin;

	/* Read around the fault: half the window before it. */
	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	ra->start = vmf->pgoff > ra->ra_pages / 2 ? vmf->pgoff - ra->ra_pages / 2 : 0;
	ra->size = ra->ra_pages;
	ra->async_size = ra->ra_pages / 4;
	ractl._index = ra->start;
	page_cache_ra_order(&ractl, ra, 0);
	return fpin;
}

/* A hit: count it against the misses, and start the next window if the
 * folio carries the readahead mark. */
struct file *do_async_mmap_readahead(struct vm_fault *vmf, struct folio *folio)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	DEFINE_READAHEAD(ractl, file, ra, file->f_mapping, vmf->pgoff);
	struct file *fpin = nullptr;

	if ((vmf->vma->vm_flags & VM_RAND_READ) || !ra->ra_pages)
		return fpin;

	unsigned int mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss)
		WRITE_ONCE(ra->mmap_miss, --mmap_miss);

	if (folio_test_readahead(folio)) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_async_ra(&ractl, folio, ra->ra_pages);
	}
	return fpin;
}

/* The next folio fault-around may map: cached, up to date, not the
 * readahead trigger, lockable at once and still inside the file. Returned
 * locked with a reference. */
struct folio *next_uptodate_folio(struct xa_state *xas, struct address_space *mapping, pgoff_t end_pgoff)
{
	pgoff_t max_idx;

	for (void *entry = xas_find(xas, end_pgoff); entry; entry = xas_find(xas, end_pgoff)) {
		if (xas_retry(xas, entry) || xa_is_value(entry))
			continue;
		struct folio *folio = static_cast<struct folio *>(entry);
		if (folio_test_locked(folio))
			continue;
		if (!folio_try_get(folio))
			continue;
		if (unlikely(folio != xas_reload(xas)))
			goto skip;
		if (!folio_test_uptodate(folio) || folio_test_readahead(folio))
			goto skip;
		if (!folio_trylock(folio))
			goto skip;
		if (folio->mapping != mapping)
			goto unlock;
		if (!folio_test_uptodate(folio))
			goto unlock;
		max_idx = static_cast<pgoff_t>(DIV_ROUND_UP(i_size_read(mapping->host), PAGE_SIZE));
		if (xas->xa_index >= max_idx)
			goto unlock;
		return folio;
unlock:
		folio_unlock(folio);
skip:
		folio_put(folio);
	}
	return nullptr;
}

} // namespace

extern "C" {

/* The invalidate lock is held as mapping_locked says, a state the
 * analysis cannot follow through the retries. */
vm_fault_t filemap_fault(struct vm_fault *vmf) NO_THREAD_SAFETY_ANALYSIS
{
	struct file *file = vmf->vma->vm_file;
	struct file *fpin = nullptr;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	const pgoff_t index = vmf->pgoff;
	struct folio *folio;
	vm_fault_t ret = 0;
	bool mapping_locked = false;
	int error;

	pgoff_t max_idx = static_cast<pgoff_t>(DIV_ROUND_UP(i_size_read(inode), PAGE_SIZE));
	if (unlikely(index >= max_idx))
		return VM_FAULT_SIGBUS;

	folio = filemap_get_folio(mapping, index);
	if (!IS_ERR(folio)) {
		if (!(vmf->flags & FAULT_FLAG_TRIED))
			fpin = do_async_mmap_readahead(vmf, folio);
		if (unlikely(!folio_test_uptodate(folio))) {
			down_read(&mapping->invalidate_lock);
			mapping_locked = true;
		}
	} else {
		/* Nothing cached: a major fault, which reads. */
		count_vm_event(PGMAJFAULT);
		/* CALL SITE: count_memcg_event_mm(PGMAJFAULT) for the address
		 * space owner's memory cgroup, once memory cgroups exist. */
		ret = VM_FAULT_MAJOR;
		fpin = do_sync_mmap_readahead(vmf);
		goto retry_find;
	}

	for (;;) {
		if (!lock_folio_maybe_drop_mmap(vmf, folio, &fpin))
			goto out_retry;

		/* Truncated while we slept. */
		if (unlikely(folio->mapping != mapping)) {
			folio_unlock(folio);
			folio_put(folio);
			goto retry_find;
		}

		if (likely(folio_test_uptodate(folio)))
			break;

		/* It was up to date when found, so the invalidate lock was
		 * not taken: take it and look again. */
		if (!mapping_locked) {
			folio_unlock(folio);
			folio_put(folio);
			goto retry_find;
		}

		/* Read it now, once: readahead did not, or it failed. */
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		error = filemap_read_folio(file, mapping->a_ops->read_folio, folio);
		if (fpin)
			goto out_retry;
		folio_put(folio);
		if (error && error != AOP_TRUNCATED_PAGE) {
			up_read(&mapping->invalidate_lock);
			return VM_FAULT_SIGBUS;
		}
retry_find:
		/* Truncation and hole punching hold the lock exclusively: a
		 * folio created here cannot appear beyond their new size. */
		if (!mapping_locked) {
			down_read(&mapping->invalidate_lock);
			mapping_locked = true;
		}
		folio = __filemap_get_folio(mapping, index, FGP_CREAT | FGP_FOR_MMAP, vmf->gfp_mask);
		if (IS_ERR(folio)) {
			if (fpin)
				goto out_retry;
			up_read(&mapping->invalidate_lock);
			return VM_FAULT_OOM;
		}
	}

	/* The I/O was waited for without the mmap lock: the caller retakes
	 * it and repeats the fault, which finds the folio cached. */
	if (fpin) {
		folio_unlock(folio);
		goto out_retry;
	}
	if (mapping_locked)
		up_read(&mapping->invalidate_lock);

	/* The size again, now that the folio lock holds off truncation. */
	max_idx = static_cast<pgoff_t>(DIV_ROUND_UP(i_size_read(inode), PAGE_SIZE));
	if (unlikely(index >= max_idx)) {
		folio_unlock(folio);
		folio_put(folio);
		return VM_FAULT_SIGBUS;
	}

	vmf->page = folio_file_page(folio, index);
	return ret | VM_FAULT_LOCKED;

out_retry:
	if (!IS_ERR_OR_NULL(folio))
		folio_put(folio);
	if (mapping_locked)
		up_read(&mapping->invalidate_lock);
	if (fpin)
		fput(fpin);
	return ret | VM_FAULT_RETRY;
}

vm_fault_t filemap_map_pages(struct vm_fault *vmf, pgoff_t start_pgoff, pgoff_t end_pgoff)
{
	struct vm_area_struct *vma = vmf->vma;
	struct file *file = vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	XA_STATE(xas, &mapping->i_pages, start_pgoff);
	pgoff_t last_pgoff = start_pgoff;
	unsigned int seen = 0;
	vm_fault_t ret = 0;

	const loff_t size = i_size_read(mapping->host);
	if (size <= 0)
		return 0;
	const pgoff_t file_end = static_cast<pgoff_t>(DIV_ROUND_UP(size, PAGE_SIZE)) - 1;
	end_pgoff = min(end_pgoff, file_end);

	rcu_read_lock();
	struct folio *folio = next_uptodate_folio(&xas, mapping, end_pgoff);
	if (!folio)
		goto out;

	/* A new page table only where more than the file's last page may be
	 * mapped around: a fault on that last page alone gets one later. */
	if ((shmem_mapping(mapping) || folio->index + 1 <= file_end) && pmd_none(READ_ONCE(*vmf->pmd)) &&
	    vmf->prealloc_pte)
		pmd_install(vma->vm_mm, vmf->pmd, &vmf->prealloc_pte);

	{
		unsigned long addr = vma->vm_start + ((start_pgoff - vma->vm_pgoff) << PAGE_SHIFT);
		vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, addr, &vmf->ptl);
		if (!vmf->pte) {
			folio_unlock(folio);
			folio_put(folio);
			goto out;
		}
		do {
			addr += (xas.xa_index - last_pgoff) << PAGE_SHIFT;
			vmf->pte += xas.xa_index - last_pgoff;
			last_pgoff = xas.xa_index;

			struct page *page = folio_file_page(folio, xas.xa_index);
			seen++;
			if (pte_none(ptep_get(vmf->pte))) {
				if (addr == vmf->address)
					ret = VM_FAULT_NOPAGE;
				/* The mapping's own reference. */
				folio_ref_inc(folio);
				set_pte_range(vmf, folio, page, 1, addr);
			}
			folio_unlock(folio);
			folio_put(folio);
		} while ((folio = next_uptodate_folio(&xas, mapping, end_pgoff)) != nullptr);
		pte_unmap_unlock(vmf->pte, vmf->ptl);
	}
out:
	rcu_read_unlock();

	/* Pages found ready count as hits. */
	unsigned int mmap_miss = READ_ONCE(file->f_ra.mmap_miss);
	WRITE_ONCE(file->f_ra.mmap_miss, mmap_miss > seen ? mmap_miss - seen : 0);
	return ret;
}

vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct inode *inode = file_inode(vma->vm_file);
	struct folio *folio = page_folio(vmf->page);
	vm_fault_t ret = VM_FAULT_LOCKED;

	sb_start_pagefault(inode->i_sb);
	vma_file_update_time(vma);
	folio_lock(folio);
	if (folio->mapping != inode->i_mapping) {
		folio_unlock(folio);
		ret = VM_FAULT_NOPAGE;
		goto out;
	}
	/* Dirty before freeze protection ends, so that a freeze starting now
	 * finds the folio dirty and write-protects it again. */
	folio_mark_dirty(folio);
	folio_wait_stable(folio);
out:
	sb_end_pagefault(inode->i_sb);
	return ret;
}

const struct vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct address_space *mapping = file->f_mapping;

	if (!mapping->a_ops->read_folio)
		return -ENOEXEC;
	file_accessed(file);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}

int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(file, vma);
}

} // extern "C"

/* ---- writing through the cache, syncing, and writeback errors ---- */

extern "C" {

/* Page writeback hands a range of dirty folios to the file system. */
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
/* The open-files layer's range fsync. */
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);

void __filemap_set_wb_err(struct address_space *mapping, int err)
{
	(void)errseq_set(&mapping->wb_err, err);
	/* CALL SITE: the filemap_set_wb_err trace event, once trace events
	 * exist. */
}

int filemap_check_errors(struct address_space *mapping)
{
	int ret = 0;
	/* -EIO wins when both are set. */
	if (test_bit(AS_ENOSPC, &mapping->flags) && test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	if (test_bit(AS_EIO, &mapping->flags) && test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}

static int filemap_check_and_keep_errors(struct address_space *mapping)
{
	if (test_bit(AS_EIO, &mapping->flags))
		return -EIO;
	if (test_bit(AS_ENOSPC, &mapping->flags))
		return -ENOSPC;
	return 0;
}

int file_check_and_advance_wb_err(struct file *file)
{
	int err = 0;
	errseq_t old = READ_ONCE(file->f_wb_err);
	struct address_space *mapping = file->f_mapping;

	/* The common case, nothing new, needs no lock. */
	if (errseq_check(&mapping->wb_err, old)) {
		spin_lock(&file->f_lock);
		old = file->f_wb_err;
		err = errseq_check_and_advance(&mapping->wb_err, &file->f_wb_err);
		/* CALL SITE: the file_check_and_advance_wb_err trace event with
		 * old and the new cursor, once trace events exist. */
		spin_unlock(&file->f_lock);
	}
	/* The legacy bits must not report the same error again. */
	clear_bit(AS_EIO, &mapping->flags);
	clear_bit(AS_ENOSPC, &mapping->flags);
	return err;
}

int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc)
{
	if (!mapping_can_writeback(mapping) || !mapping_tagged(mapping, PAGECACHE_TAG_DIRTY))
		return 0;
	/* CALL SITE: the inode's writeback context is attached for the
	 * request (__inode_attach_wb, wbc_attach_and_unlock_inode) and
	 * detached after it, once the flusher's contexts exist. */
	return do_writepages(mapping, wbc);
}

int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	struct writeback_control wbc = {};
	wbc.sync_mode = static_cast<enum writeback_sync_modes>(sync_mode);
	wbc.nr_to_write = LONG_MAX;
	wbc.range_start = start;
	wbc.range_end = end;
	return filemap_fdatawrite_wbc(mapping, &wbc);
}

int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}

int filemap_fdatawrite(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_ALL);
}

int filemap_flush(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_NONE);
}

void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	pgoff_t index = static_cast<pgoff_t>(start_byte >> PAGE_SHIFT);
	const pgoff_t end = static_cast<pgoff_t>(end_byte >> PAGE_SHIFT);
	struct folio_batch fbatch;

	folio_batch_init(&fbatch);
	while (index <= end) {
		const unsigned int nr = filemap_get_folios_tag(mapping, &index, end, PAGECACHE_TAG_WRITEBACK, &fbatch);
		if (!nr)
			break;
		for (unsigned int i = 0; i < nr; i++) {
			folio_wait_writeback(fbatch.folios[i]);
			folio_clear_error(fbatch.folios[i]);
		}
		folio_batch_release(&fbatch);
		cond_resched();
	}
}

int filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	__filemap_fdatawait_range(mapping, start_byte, end_byte);
	return filemap_check_errors(mapping);
}

int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	__filemap_fdatawait_range(mapping, start_byte, end_byte);
	return filemap_check_and_keep_errors(mapping);
}

int filemap_fdatawait_keep_errors(struct address_space *mapping)
{
	__filemap_fdatawait_range(mapping, 0, LLONG_MAX);
	return filemap_check_and_keep_errors(mapping);
}

int file_fdatawait_range(struct file *file, loff_t start_byte, loff_t end_byte)
{
	__filemap_fdatawait_range(file->f_mapping, start_byte, end_byte);
	return file_check_and_advance_wb_err(file);
}

/* Starts write-back of the range and waits for it; the error of starting. */
static int write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = 0;

	if (mapping->nrpages) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		/* -EIO may mean the worst (a dead device): do not wait on it.
		 * Other errors still wait for what was started. */
		if (err != -EIO)
			__filemap_fdatawait_range(mapping, lstart, lend);
	}
	return err;
}

int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	if (lend < lstart)
		return 0;
	int err = write_and_wait_range(mapping, lstart, lend);
	int err2 = filemap_check_errors(mapping);
	return err ? err : err2;
}

int file_write_and_wait_range(struct file *file, loff_t lstart, loff_t lend)
{
	if (lend < lstart)
		return 0;
	int err = write_and_wait_range(file->f_mapping, lstart, lend);
	int err2 = file_check_and_advance_wb_err(file);
	return err ? err : err2;
}

ssize_t generic_perform_write(struct kiocb *iocb, struct iov_iter *i)
{
	struct file *file = iocb->ki_filp;
	loff_t pos = iocb->ki_pos;
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->a_ops;
	ssize_t written = 0;
	long status = 0;

	do {
		struct page *page;
		const size_t offset = static_cast<size_t>(pos & (PAGE_SIZE - 1));
		size_t bytes = min(size_t(PAGE_SIZE) - offset, iov_iter_count(i));
		size_t copied;
		void *fsdata = nullptr;

again:
		/* Before any folio is locked: copying from a mapping of the
		 * very page being written cannot deadlock on it. */
		if (unlikely(fault_in_iov_iter_readable(i, bytes) == bytes)) {
			status = -EFAULT;
			break;
		}
		if (fatal_signal_pending(current)) {
			status = -EINTR;
			break;
		}

		status = a_ops->write_begin(file, mapping, pos, static_cast<unsigned int>(bytes), &page, &fsdata);
		if (unlikely(status < 0))
			break;

		if (mapping_writably_mapped(mapping))
			flush_dcache_page(page);
		copied = copy_page_from_iter_atomic(page, offset, bytes, i);
		flush_dcache_page(page);

		status = a_ops->write_end(file, mapping, pos, static_cast<unsigned int>(bytes),
					  static_cast<unsigned int>(copied), page, fsdata);
		if (unlikely(status != static_cast<long>(copied))) {
			iov_iter_revert(i, copied - static_cast<size_t>(max(status, 0L)));
			if (unlikely(status < 0))
				break;
		}
		if (unlikely(status == 0)) {
			/* A short copy the file system refused whole: again, with
			 * no more than the part that could be copied. */
			if (copied)
				bytes = copied;
			goto again;
		}
		pos += status;
		written += status;

		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(i));

	if (!written)
		return status;
	iocb->ki_pos += written;
	return written;
}

void dio_warn_stale_pagecache(struct file *filp)
{
	static DEFINE_RATELIMIT_STATE(_rs, 86400 * HZ, 10);
	char pathname[128];
	char *path;

	errseq_set(&filp->f_mapping->wb_err, -EIO);
	if (__ratelimit(&_rs)) {
		path = file_path(filp, pathname, sizeof(pathname));
		if (IS_ERR(path))
			path = const_cast<char *>("(unknown)");
		pr_crit("Page cache invalidation failure on direct I/O.  Possible data corruption due to collision with buffered I/O!\n");
		pr_crit("File: %s PID: %d Comm: %.20s\n", path, current->pid, current->comm);
	}
}

int kiocb_invalidate_pages(struct kiocb *iocb, size_t count)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	const loff_t pos = iocb->ki_pos;
	const loff_t end = pos + static_cast<loff_t>(count) - 1;

	if (iocb->ki_flags & IOCB_NOWAIT) {
		if (filemap_range_has_page(mapping, pos, end))
			return -EAGAIN;
	} else {
		int ret = filemap_write_and_wait_range(mapping, pos, end);
		if (ret)
			return ret;
	}
	/* Before the write, so that a queued asynchronous one need not do
	 * it afterwards. */
	return invalidate_inode_pages2_range(mapping, static_cast<pgoff_t>(pos >> PAGE_SHIFT),
					     static_cast<pgoff_t>(end >> PAGE_SHIFT));
}

void kiocb_invalidate_post_direct_write(struct kiocb *iocb, size_t count)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;

	if (mapping->nrpages &&
	    invalidate_inode_pages2_range(mapping, static_cast<pgoff_t>(iocb->ki_pos >> PAGE_SHIFT),
					  static_cast<pgoff_t>((iocb->ki_pos + static_cast<loff_t>(count) - 1) >> PAGE_SHIFT)))
		dio_warn_stale_pagecache(iocb->ki_filp);
}

ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	struct inode *inode = mapping->host;
	const size_t write_len = iov_iter_count(from);
	ssize_t written;

	written = kiocb_invalidate_pages(iocb, write_len);
	if (written) {
		/* Pages that would not go: fall back to a buffered write. */
		if (written == -EBUSY)
			return 0;
		return written;
	}

	written = mapping->a_ops->direct_IO(iocb, from);
	if (written > 0) {
		/* Readahead or a fault may have brought clean pages in. */
		kiocb_invalidate_post_direct_write(iocb, static_cast<size_t>(written));
		const loff_t pos = iocb->ki_pos + written;
		if (pos > i_size_read(inode) && !S_ISBLK(inode->i_mode)) {
			i_size_write(inode, pos);
			__mark_inode_dirty(inode, I_DIRTY);
		}
		iocb->ki_pos = pos;
	}
	if (written != -EIOCBQUEUED)
		iov_iter_revert(from, write_len - iov_iter_count(from) - static_cast<size_t>(max(written, ssize_t(0))));
	return written;
}

ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	ssize_t ret;

	ret = file_remove_privs(file);
	if (ret)
		return ret;
	ret = file_update_time(file);
	if (ret)
		return ret;

	if (iocb->ki_flags & IOCB_DIRECT) {
		ret = generic_file_direct_write(iocb, from);
		/* A short direct write (a hole, an unaligned tail) goes on
		 * buffered. */
		if (ret < 0 || !iov_iter_count(from))
			return ret;
		return direct_write_fallback(iocb, from, ret, generic_perform_write(iocb, from));
	}
	return generic_perform_write(iocb, from);
}

ssize_t generic_write_sync(struct kiocb *iocb, ssize_t count)
{
	struct inode *inode = file_inode(iocb->ki_filp);

	if ((iocb->ki_flags & IOCB_DSYNC) || (inode->i_sb->s_flags & SB_SYNCHRONOUS) || (inode->i_flags & IFLAG_SYNC)) {
		int ret = vfs_fsync_range(iocb->ki_filp, iocb->ki_pos - count, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);
		if (ret)
			return ret;
	}
	return count;
}

ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	ssize_t ret;

	inode_lock(inode);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	inode_unlock(inode);

	if (ret > 0)
		ret = generic_write_sync(iocb, ret);
	return ret;
}

} // extern "C"
