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
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/memcontrol.h>
#include <vorix/mm.h>
#include <vorix/mmdebug.h>
#include <vorix/pagemap.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/spinlock.h>
#include <vorix/swap.h>
#include <vorix/wait.h>
#include <vorix/writeback.h>
#include <vorix/xarray.h>

/* The allocation flags that concern reclaim: what the index may use to
 * allocate its nodes outside the lock. */
#define GFP_RECLAIM_MASK                                                                      \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | \
	 __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC)
static_assert(GFP_RECLAIM_MASK == 0xBECE0);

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
void mapping_set_update(struct xa_state *xas, struct address_space *)
{
	/* CALL SITE: tmpfs mappings (a_ops == shmem_aops) keep their swap
	 * entries out of shadow-node reclaim once tmpfs exists; the node list
	 * shadow_nodes joins with reclaim. */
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
		folio_account_cleaned(folio, mapping->host->i_wb);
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

void filemap_invalidate_lock_two(struct address_space *mapping1, struct address_space *mapping2)
	NO_THREAD_SAFETY_ANALYSIS
{
	if (mapping1 > mapping2) {
		struct address_space *tmp = mapping1;
		mapping1 = mapping2;
		mapping2 = tmp;
	}
	if (mapping1)
		down_write(&mapping1->invalidate_lock);
	if (mapping2 && mapping1 != mapping2)
		down_write(&mapping2->invalidate_lock);
}

void filemap_invalidate_unlock_two(struct address_space *mapping1, struct address_space *mapping2)
	NO_THREAD_SAFETY_ANALYSIS
{
	if (mapping1)
		up_write(&mapping1->invalidate_lock);
	if (mapping2 && mapping1 != mapping2)
		up_write(&mapping2->invalidate_lock);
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

/* What a sleeper is waiting for. */
struct wait_page_queue {
	struct folio *folio;
	int bit_nr;
	struct wait_queue_entry wait;
};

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
	/* CALL SITE: page_writeback_init, the dirty-limit set-up, once page
	 * writeback exists. */
}

} // extern "C"

extern "C" vm_fault_t __folio_lock_or_retry(struct folio *folio, struct vm_fault *vmf) NO_THREAD_SAFETY_ANALYSIS
{
	const unsigned int flags = vmf->flags;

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
