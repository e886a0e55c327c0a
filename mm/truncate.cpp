/*
 * Truncation and invalidation: taking folios out of a file's cache in a
 * safe order. User mappings go first; then each folio is locked, waited
 * for if under writeback, told to drop its file-system data, cleaned of
 * its dirty state and removed from the index. The partial folios at the
 * ends of a truncated range are zeroed over it instead.
 */
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/rmap.h>
#include <vorix/sched.h>
#include <vorix/shmem_fs.h>
#include <vorix/swap.h>
#include <vorix/writeback.h>
#include <vorix/xarray.h>
#include <uapi/vorix/stat.h>

#include "internal.h"

extern "C" {

/* What reclaim and page writeback give the truncation code. */
void __folio_cancel_dirty(struct folio *folio);
void deactivate_file_folio(struct folio *folio);
bool try_to_free_buffers(struct folio *folio);
long remove_mapping(struct address_space *mapping, struct folio *folio);

} // extern "C"

namespace {

/* File-system data hangs off the folio, or the mapping always wants to
 * be asked before a folio goes. */
bool folio_needs_release(struct folio *folio)
{
	struct address_space *mapping = folio->mapping;
	return folio_test_private(folio) || folio_test_private_2(folio) ||
	       (mapping && mapping_flag_test(mapping, AS_RELEASE_ALWAYS));
}

/* Removes the value entries (shadows of evicted folios) of a batch from
 * the index, leaving only folios in it. tmpfs keeps its swap entries. */
void truncate_folio_batch_exceptionals(struct address_space *mapping, struct folio_batch *fbatch, pgoff_t *indices)
{
	unsigned int nr = folio_batch_count(fbatch), i, j;

	if (shmem_mapping(mapping))
		return;
	for (j = 0; j < nr; j++)
		if (xa_is_value(fbatch->folios[j]))
			break;
	if (j == nr)
		return;

	spin_lock(&mapping->host->i_lock);
	xa_lock_irq(&mapping->i_pages);
	for (i = j; i < nr; i++) {
		struct folio *folio = fbatch->folios[i];
		if (!xa_is_value(folio)) {
			fbatch->folios[j++] = folio;
			continue;
		}
		XA_STATE(xas, &mapping->i_pages, indices[i]);
		if (xas_load(&xas) == folio)
			xas_store(&xas, nullptr);
	}
	xa_unlock_irq(&mapping->i_pages);
	inode_add_lru(mapping->host);
	spin_unlock(&mapping->host->i_lock);
	fbatch->nr = static_cast<unsigned char>(j);
}

/* Clears one value entry if the slot still holds it. */
void clear_shadow_entry(struct address_space *mapping, pgoff_t index, void *entry)
{
	if (shmem_mapping(mapping))
		return;
	spin_lock(&mapping->host->i_lock);
	xa_lock_irq(&mapping->i_pages);
	XA_STATE(xas, &mapping->i_pages, index);
	if (xas_load(&xas) == entry)
		xas_store(&xas, nullptr);
	xa_unlock_irq(&mapping->i_pages);
	inode_add_lru(mapping->host);
	spin_unlock(&mapping->host->i_lock);
}


void truncate_cleanup_folio(struct folio *folio)
{
	if (folio_mapped(folio))
		unmap_mapping_folio(folio);
	if (folio_needs_release(folio))
		folio_invalidate(folio, 0, folio_size(folio));
	/* After the invalidation: some file systems dirty the folio again
	 * while they drop their data. */
	__folio_cancel_dirty(folio);
	folio_clear_mappedtodisk(folio);
}

} // namespace

extern "C" {

void folio_batch_drop_values(struct folio_batch *fbatch)
{
	unsigned int j = 0;
	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++)
		if (!xa_is_value(fbatch->folios[i]))
			fbatch->folios[j++] = fbatch->folios[i];
	fbatch->nr = static_cast<unsigned char>(j);
}

void folio_invalidate(struct folio *folio, size_t offset, size_t length)
{
	const struct address_space_operations *aops = folio->mapping->a_ops;
	if (aops->invalidate_folio)
		aops->invalidate_folio(folio, offset, length);
}

int truncate_inode_folio(struct address_space *mapping, struct folio *folio)
{
	if (folio->mapping != mapping)
		return -EIO;
	truncate_cleanup_folio(folio);
	filemap_remove_folio(folio);
	return 0;
}

bool truncate_inode_partial_folio(struct folio *folio, loff_t start, loff_t end)
{
	const loff_t pos = folio_pos(folio);
	const size_t size = folio_size(folio);
	size_t offset = pos < start ? static_cast<size_t>(start - pos) : 0;
	size_t length;

	/* Compared unsigned: an end of -1 reaches the end of the folio. */
	if (static_cast<u64>(pos) + size <= static_cast<u64>(end))
		length = size - offset;
	else
		length = static_cast<size_t>(end + 1 - pos) - offset;

	folio_wait_writeback(folio);
	if (length == size) {
		(void)truncate_inode_folio(folio->mapping, folio);
		return true;
	}
	/* The cache's pages may be high memory. */
	zero_user_segments(&folio->page, static_cast<unsigned int>(offset), static_cast<unsigned int>(offset + length), 0,
			   0);
	if (folio_needs_release(folio))
		folio_invalidate(folio, offset, length);
	return true;
}

int generic_error_remove_page(struct address_space *mapping, struct page *page)
{
	if (!mapping)
		return -EINVAL;
	/* Only regular files: a directory's pages may be in use by its
	 * file system in ways truncation cannot see. */
	if (!S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_inode_folio(mapping, page_folio(page));
}

bool filemap_release_folio(struct folio *folio, gfp_t gfp)
{
	struct address_space *const mapping = folio->mapping;

	BUG_ON(!folio_test_locked(folio));
	if (!folio_needs_release(folio))
		return true;
	if (folio_test_writeback(folio))
		return false;
	if (mapping && mapping->a_ops->release_folio)
		return mapping->a_ops->release_folio(folio, gfp);
	return try_to_free_buffers(folio);
}

long mapping_evict_folio(struct address_space *mapping, struct folio *folio)
{
	/* Truncated before it was locked. */
	if (!mapping)
		return 0;
	if (folio_test_dirty(folio) || folio_test_writeback(folio))
		return 0;
	/* Someone else (a page table, a reader) still holds it. */
	if (folio_ref_count(folio) > folio_nr_pages(folio) + (folio_needs_release(folio) ? 1 : 0) + 1)
		return 0;
	if (!filemap_release_folio(folio, 0))
		return 0;
	return remove_mapping(mapping, folio);
}

long invalidate_inode_page(struct page *page)
{
	struct folio *folio = page_folio(page);
	struct address_space *mapping = folio->mapping;
	if (!mapping)
		return 0;
	return mapping_evict_folio(mapping, folio);
}

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	pgoff_t start, end; /* end is exclusive */
	pgoff_t indices[PAGEVEC_SIZE];
	struct folio_batch fbatch;
	pgoff_t index;
	bool same_folio;

	if (xa_empty(&mapping->i_pages))
		return;

	/* The first page wholly inside, and the end of the last. */
	start = static_cast<pgoff_t>((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (lend == -1)
		end = ~0UL;
	else
		end = static_cast<pgoff_t>((lend + 1) >> PAGE_SHIFT);

	/* Everything that can be taken without waiting. */
	folio_batch_init(&fbatch);
	index = start;
	while (index < end && find_lock_entries(mapping, &index, end - 1, &fbatch, indices)) {
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++)
			truncate_cleanup_folio(fbatch.folios[i]);
		delete_from_page_cache_batch(mapping, &fbatch);
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++)
			folio_unlock(fbatch.folios[i]);
		folio_batch_release(&fbatch);
		cond_resched();
	}

	/* The partial folios at either end are zeroed over the range. */
	same_folio = (lstart >> PAGE_SHIFT) == (lend >> PAGE_SHIFT);
	struct folio *folio = __filemap_get_folio(mapping, static_cast<pgoff_t>(lstart >> PAGE_SHIFT), FGP_LOCK, 0);
	if (!IS_ERR(folio)) {
		same_folio = lend < folio_pos(folio) + static_cast<loff_t>(folio_size(folio));
		if (!truncate_inode_partial_folio(folio, lstart, lend)) {
			start = folio_next_index(folio);
			if (same_folio)
				end = folio->index;
		}
		folio_unlock(folio);
		folio_put(folio);
		folio = nullptr;
	}
	if (!same_folio) {
		folio = __filemap_get_folio(mapping, static_cast<pgoff_t>(lend >> PAGE_SHIFT), FGP_LOCK, 0);
		if (!IS_ERR(folio)) {
			if (!truncate_inode_partial_folio(folio, lstart, lend))
				end = folio->index;
			folio_unlock(folio);
			folio_put(folio);
		}
	}

	/* Then everything, waiting for locks and writeback; a folio a reader
	 * added meanwhile sends the walk back to the start. */
	index = start;
	while (index < end) {
		cond_resched();
		if (!find_get_entries(mapping, &index, end - 1, &fbatch, indices)) {
			if (index == start)
				break;
			index = start;
			continue;
		}
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *f = fbatch.folios[i];
			if (xa_is_value(f))
				continue;
			folio_lock(f);
			folio_wait_writeback(f);
			(void)truncate_inode_folio(mapping, f);
			folio_unlock(f);
		}
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		folio_batch_release(&fbatch);
	}
}

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, -1);
}

void truncate_inode_pages_final(struct address_space *mapping)
{
	/* Reclaim stores no more shadows for it. */
	mapping_set_exiting(mapping);
	if (!xa_empty(&mapping->i_pages)) {
		/* An insertion that did not see the flag has finished once we
		 * held the lock. */
		xa_lock_irq(&mapping->i_pages);
		xa_unlock_irq(&mapping->i_pages);
	}
	truncate_inode_pages(mapping, 0);
}

void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	struct address_space *mapping = inode->i_mapping;
	const loff_t holebegin = round_up(newsize, loff_t(PAGE_SIZE));

	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	/* Private copies may have been made from the cache meanwhile. */
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to)
{
	const unsigned int bsize = 1u << inode->i_blkbits;

	WARN_ON(to > inode->i_size);
	if (from >= to || bsize == PAGE_SIZE)
		return;
	/* Only a page straddling the old end gains a block to allocate. */
	const loff_t rounded_from = round_up(from, loff_t(bsize));
	if (to <= rounded_from || !(rounded_from & (PAGE_SIZE - 1)))
		return;

	struct page *page = pagecache_get_page(inode->i_mapping, static_cast<pgoff_t>(from >> PAGE_SHIFT), FGP_LOCK, 0);
	if (!page)
		return;
	/* A write through a mapping must fault, so the file system can
	 * allocate the blocks past the old end. */
	if (folio_mkclean(page_folio(page)))
		set_page_dirty(page);
	unlock_page(page);
	put_page(page);
}

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	const loff_t oldsize = inode->i_size;

	i_size_write(inode, newsize);
	if (newsize > oldsize)
		pagecache_isize_extended(inode, oldsize, newsize);
	truncate_pagecache(inode, newsize);
}

void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	struct address_space *mapping = inode->i_mapping;
	const loff_t unmap_start = round_up(lstart, loff_t(PAGE_SIZE));
	const loff_t unmap_end = round_down(1 + lend, loff_t(PAGE_SIZE)) - 1;

	/* Hole punching keeps private copies. */
	if (static_cast<u64>(unmap_end) > static_cast<u64>(unmap_start))
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}

unsigned long mapping_try_invalidate(struct address_space *mapping, pgoff_t start, pgoff_t end,
				     unsigned long *nr_failed)
{
	pgoff_t indices[PAGEVEC_SIZE];
	struct folio_batch fbatch;
	pgoff_t index = start;
	unsigned long count = 0;

	folio_batch_init(&fbatch);
	while (find_lock_entries(mapping, &index, end, &fbatch, indices)) {
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];
			if (xa_is_value(folio)) {
				clear_shadow_entry(mapping, indices[i], folio);
				count++;
				continue;
			}
			const long ret = mapping_evict_folio(mapping, folio);
			folio_unlock(folio);
			/* Not wanted any more: let reclaim take it soon. */
			if (!ret) {
				deactivate_file_folio(folio);
				if (nr_failed)
					(*nr_failed)++;
			}
			count += static_cast<unsigned long>(ret);
		}
		folio_batch_drop_values(&fbatch);
		folio_batch_release(&fbatch);
		cond_resched();
	}
	return count;
}

unsigned long invalidate_mapping_pages(struct address_space *mapping, pgoff_t start, pgoff_t end)
{
	return mapping_try_invalidate(mapping, start, end, nullptr);
}

int invalidate_inode_pages2_range(struct address_space *mapping, pgoff_t start, pgoff_t end)
{
	pgoff_t indices[PAGEVEC_SIZE];
	struct folio_batch fbatch;
	pgoff_t index;
	int ret = 0;
	bool did_range_unmap = false;

	if (xa_empty(&mapping->i_pages))
		return 0;

	folio_batch_init(&fbatch);
	index = start;
	while (find_get_entries(mapping, &index, end, &fbatch, indices)) {
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];
			const pgoff_t idx = indices[i];

			if (xa_is_value(folio)) {
				clear_shadow_entry(mapping, idx, folio);
				continue;
			}
			if (!did_range_unmap && folio_mapped(folio)) {
				/* The rest of the range in one go. */
				unmap_mapping_pages(mapping, idx, end - idx + 1, false);
				did_range_unmap = true;
			}
			folio_lock(folio);
			if (folio->mapping != mapping) {
				folio_unlock(folio);
				continue;
			}
			folio_wait_writeback(folio);
			if (folio_mapped(folio))
				unmap_mapping_folio(folio);
			BUG_ON(folio_mapped(folio));

			int ret2 = 0;
			if (folio_test_dirty(folio) && mapping->a_ops->launder_folio)
				ret2 = mapping->a_ops->launder_folio(folio);
			if (ret2 == 0) {
				bool removed = false;
				if (folio->mapping == mapping && filemap_release_folio(folio, GFP_KERNEL)) {
					spin_lock(&mapping->host->i_lock);
					xa_lock_irq(&mapping->i_pages);
					if (!folio_test_dirty(folio)) {
						BUG_ON(folio_needs_release(folio));
						__filemap_remove_folio(folio, nullptr);
						removed = true;
					}
					xa_unlock_irq(&mapping->i_pages);
					if (removed)
						inode_add_lru(mapping->host);
					spin_unlock(&mapping->host->i_lock);
					if (removed)
						filemap_free_folio(mapping, folio);
				}
				if (!removed)
					ret2 = -EBUSY;
			}
			if (ret2 < 0)
				ret = ret2;
			folio_unlock(folio);
		}
		folio_batch_drop_values(&fbatch);
		folio_batch_release(&fbatch);
		cond_resched();
	}
	return ret;
}

int invalidate_inode_pages2(struct address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, ~0UL);
}

} // extern "C"
