/*
 * Readahead: reading file pages into the cache before they are asked for.
 *
 * Each open file keeps a window (start, size) in its file_ra_state; the
 * folio async_size pages before the window's end carries the readahead
 * mark, and a reader reaching it starts the next, larger window, so that
 * I/O overlaps with consumption. A miss that does not continue a stream
 * reads only what was asked for.
 */
#include <asm/page.h>
#include <vorix/backing-dev.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/mmdebug.h>
#include <vorix/pagemap.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <uapi/vorix/fadvise.h>
#include <uapi/vorix/stat.h>

namespace {

/* Forced readahead is cut into chunks of this many pages (2 MiB). */
constexpr unsigned long RA_CHUNK_PAGES = 512;

/* The first window for a request of req pages. */
unsigned long get_init_ra_size(unsigned long req, unsigned long max)
{
	unsigned long newsize = req <= 1 ? 1 : 1UL << (32 - __builtin_clzl(req - 1));

	if (newsize <= max / 32)
		return newsize * 4;
	if (newsize <= max / 4)
		return newsize * 2;
	return max;
}

/* The window after one of cur pages. */
unsigned long get_next_ra_size(const struct file_ra_state *ra, unsigned long max)
{
	const unsigned long cur = ra->size;

	if (cur < max / 16)
		return 4 * cur;
	if (cur <= max / 2)
		return 2 * cur;
	return max;
}

/* The page of the folio handed out last, walked by the accessor. */
struct folio *__readahead_folio(struct readahead_control *ractl)
{
	BUG_ON(ractl->_batch_count > ractl->_nr_pages);
	ractl->_nr_pages -= ractl->_batch_count;
	ractl->_index += ractl->_batch_count;

	if (!ractl->_nr_pages) {
		ractl->_batch_count = 0;
		return nullptr;
	}
	struct folio *folio = static_cast<struct folio *>(xa_load(&ractl->mapping->i_pages, ractl->_index));
	BUG_ON(!folio_test_locked(folio));
	ractl->_batch_count = folio_nr_pages(folio);
	return folio;
}

/* Makes a folio of readahead: allocations that give up at once and keep
 * quiet, as nobody has asked for these pages yet. */
gfp_t readahead_gfp_mask(struct address_space *mapping)
{
	return mapping_gfp_mask(mapping) | __GFP_NORETRY | __GFP_NOWARN;
}

/* Adds one locked folio at index to a batch being grown; false when the
 * page is cached already or there is no memory. */
bool expand_one(struct readahead_control *ractl, pgoff_t index, gfp_t gfp_mask)
{
	struct address_space *mapping = ractl->mapping;
	struct folio *folio = static_cast<struct folio *>(xa_load(&mapping->i_pages, index));

	if (folio && !xa_is_value(folio))
		return false;
	folio = folio_alloc(gfp_mask, 0);
	if (!folio)
		return false;
	if (filemap_add_folio(mapping, folio, index, gfp_mask) < 0) {
		folio_put(folio);
		return false;
	}
	ractl->_workingset |= folio_test_workingset(folio);
	ractl->_nr_pages++;
	return true;
}

void ondemand_readahead(struct readahead_control *ractl, struct folio *folio, unsigned long req_size)
{
	struct backing_dev_info *bdi = inode_to_bdi(ractl->mapping->host);
	struct file_ra_state *ra = ractl->ra;
	unsigned long max_pages = ra->ra_pages;
	const pgoff_t index = ractl->_index;
	pgoff_t expected;

	/* A large request may use the device's best I/O size. */
	if (req_size > max_pages && bdi->io_pages > max_pages)
		max_pages = min(req_size, bdi->io_pages);

	if (!index)
		goto initial_readahead;

	/* The marked folio or the end of the window: go on with the stream
	 * and grow the window. */
	expected = ra->start + ra->size - ra->async_size;
	if (index == expected || index == ra->start + ra->size) {
		ra->start += ra->size;
		ra->size = static_cast<unsigned int>(max<unsigned long>(ra->size, get_next_ra_size(ra, max_pages)));
		ra->async_size = ra->size;
		goto readit;
	}

	/* A marked folio the state does not know: another stream on the same
	 * file. Pick it up from the first page it has not read. */
	if (folio) {
		rcu_read_lock();
		pgoff_t start = page_cache_next_miss(ractl->mapping, index + 1, max_pages);
		rcu_read_unlock();

		if (!start || start - index > max_pages)
			return;

		ra->start = start;
		ra->size = static_cast<unsigned int>(start - index); /* what was read ahead already */
		ra->size += static_cast<unsigned int>(req_size);
		ra->size = static_cast<unsigned int>(get_next_ra_size(ra, max_pages));
		ra->async_size = ra->size;
		goto readit;
	}

	/* An oversize read. */
	if (req_size > max_pages)
		goto initial_readahead;

	/* The same page as the previous read or the next one. */
	if (index - static_cast<pgoff_t>(static_cast<u64>(ra->prev_pos) >> PAGE_SHIFT) <= 1UL)
		goto initial_readahead;

	/* Not a stream by position: if the pages before are cached, the
	 * reader is going through them and the history sizes the window. */
	{
		rcu_read_lock();
		pgoff_t head = page_cache_prev_miss(ractl->mapping, index - 1, max_pages);
		rcu_read_unlock();
		pgoff_t history = index - 1 - head;

		if (history <= req_size) {
			/* Looks random: read just what was asked. */
			do_page_cache_ra(ractl, req_size, 0);
			return;
		}
		/* All of the file before it is cached: likely a long stream. */
		if (history >= index)
			history *= 2;
		ra->start = index;
		ra->size = static_cast<unsigned int>(min<unsigned long>(history + req_size, max_pages));
		ra->async_size = 1;
		goto readit;
	}

initial_readahead:
	ra->start = index;
	ra->size = static_cast<unsigned int>(get_init_ra_size(req_size, max_pages));
	ra->async_size = ra->size > req_size ? static_cast<unsigned int>(ra->size - req_size) : ra->size;

readit:
	/* This read would reach its own mark: take the next window with it
	 * now, rather than stopping at the mark at once. */
	if (index == ra->start && ra->size == ra->async_size) {
		unsigned long add_pages = get_next_ra_size(ra, max_pages);
		if (ra->size + add_pages <= max_pages) {
			ra->async_size = static_cast<unsigned int>(add_pages);
			ra->size += static_cast<unsigned int>(add_pages);
		} else {
			ra->size = static_cast<unsigned int>(max_pages);
			ra->async_size = static_cast<unsigned int>(max_pages >> 1);
		}
	}

	ractl->_index = ra->start;
	page_cache_ra_order(ractl, ra, 0);
}

} // namespace

extern "C" {

struct folio *readahead_folio(struct readahead_control *ractl)
{
	struct folio *folio = __readahead_folio(ractl);
	if (folio)
		folio_put(folio);
	return folio;
}

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->ra_pages = static_cast<unsigned int>(inode_to_bdi(mapping->host)->ra_pages);
	ra->prev_pos = -1;
}

void read_pages(struct readahead_control *rac)
{
	const struct address_space_operations *aops = rac->mapping->a_ops;
	struct folio *folio;

	if (!readahead_count(rac))
		return;

	/* CALL SITE: blk_start_plug and blk_finish_plug around the batch, so
	 * that its requests merge, once the block layer exists. */
	if (aops->readahead) {
		aops->readahead(rac);
		/* What the file system did not take is not read: undo it, and
		 * let the window show what was really read. */
		while ((folio = readahead_folio(rac)) != nullptr) {
			const unsigned long nr = folio_nr_pages(folio);

			folio_get(folio);
			if (!rac->ra) {
				folio_unlock(folio);
				folio_put(folio);
				continue;
			}
			rac->ra->size -= static_cast<unsigned int>(nr);
			if (rac->ra->async_size >= nr) {
				rac->ra->async_size -= static_cast<unsigned int>(nr);
				filemap_remove_folio(folio);
			}
			folio_unlock(folio);
			folio_put(folio);
		}
	} else {
		while ((folio = readahead_folio(rac)) != nullptr)
			(void)aops->read_folio(rac->file, folio);
	}
	rac->_workingset = false;
	BUG_ON(readahead_count(rac));
}

void page_cache_ra_unbounded(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size)
{
	struct address_space *mapping = ractl->mapping;
	const pgoff_t index = readahead_index(ractl);
	const gfp_t gfp_mask = readahead_gfp_mask(mapping);

	/* Locked folios not yet handed to the file system sit in the cache:
	 * reclaim that entered the file system could wait on them. */
	const unsigned int nofs = memalloc_nofs_save();

	/* Truncation waits for the batch to be in the cache whole. */
	down_read(&mapping->invalidate_lock);
	for (unsigned long i = 0; i < nr_to_read; i++) {
		struct folio *folio = static_cast<struct folio *>(xa_load(&mapping->i_pages, index + i));

		if (folio && !xa_is_value(folio)) {
			/* Cached already: read what is batched, step past it. */
			read_pages(ractl);
			ractl->_index++;
			i = ractl->_index + ractl->_nr_pages - index - 1;
			continue;
		}

		folio = folio_alloc(gfp_mask, 0);
		if (!folio)
			break;
		if (filemap_add_folio(mapping, folio, index + i, gfp_mask) < 0) {
			folio_put(folio);
			read_pages(ractl);
			ractl->_index++;
			i = ractl->_index + ractl->_nr_pages - index - 1;
			continue;
		}
		if (i == nr_to_read - lookahead_size)
			folio_set_readahead(folio);
		ractl->_workingset |= folio_test_workingset(folio);
		ractl->_nr_pages++;
	}

	/* Errors are left to the readers that need the pages: a folio not up
	 * to date is read again synchronously. */
	read_pages(ractl);
	up_read(&mapping->invalidate_lock);
	memalloc_nofs_restore(nofs);
}

void do_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size)
{
	struct inode *inode = ractl->mapping->host;
	const pgoff_t index = readahead_index(ractl);
	const loff_t isize = i_size_read(inode);

	if (isize == 0)
		return;
	const pgoff_t end_index = static_cast<pgoff_t>((isize - 1) >> PAGE_SHIFT);
	if (index > end_index)
		return;
	/* Never past the page that holds the last byte. */
	if (nr_to_read > end_index - index)
		nr_to_read = end_index - index + 1;
	page_cache_ra_unbounded(ractl, nr_to_read, lookahead_size);
}

void force_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read)
{
	struct address_space *mapping = ractl->mapping;
	struct file_ra_state *ra = ractl->ra;
	struct backing_dev_info *bdi = inode_to_bdi(mapping->host);

	if (unlikely(!mapping->a_ops->read_folio && !mapping->a_ops->readahead))
		return;

	/* The device's best I/O size may exceed the window. */
	const unsigned long max_pages = max<unsigned long>(bdi->io_pages, ra->ra_pages);
	nr_to_read = min(nr_to_read, max_pages);
	pgoff_t index = readahead_index(ractl);
	while (nr_to_read) {
		unsigned long this_chunk = min(nr_to_read, RA_CHUNK_PAGES);

		ractl->_index = index;
		do_page_cache_ra(ractl, this_chunk, 0);
		index += this_chunk;
		nr_to_read -= this_chunk;
	}
}

void page_cache_ra_order(struct readahead_control *ractl, struct file_ra_state *ra, unsigned int order)
{
	/* The cache holds single pages only. */
	(void)order;
	do_page_cache_ra(ractl, ra->size, ra->async_size);
}

void page_cache_sync_ra(struct readahead_control *ractl, unsigned long req_count)
{
	const bool do_forced_ra = ractl->file && (ractl->file->f_mode & FMODE_RANDOM_ACCESS);

	/* CALL SITE: a congested block cgroup of the task (blk_cgroup_congested)
	 * counts as readahead switched off, once block cgroups exist. */
	if (!ractl->ra->ra_pages) {
		/* The page is needed anyway: read it alone. */
		if (!ractl->file)
			return;
		req_count = 1;
		force_page_cache_ra(ractl, req_count);
		return;
	}
	if (do_forced_ra) {
		force_page_cache_ra(ractl, req_count);
		return;
	}
	ondemand_readahead(ractl, nullptr, req_count);
}

void page_cache_async_ra(struct readahead_control *ractl, struct folio *folio, unsigned long req_count)
{
	if (!ractl->ra->ra_pages)
		return;
	/* The mark shares its bit with reclaim's: on a folio under writeback
	 * it means the latter. */
	if (folio_test_writeback(folio))
		return;
	folio_clear_readahead(folio);
	ondemand_readahead(ractl, folio, req_count);
}

void readahead_expand(struct readahead_control *ractl, loff_t new_start, size_t new_len)
{
	struct file_ra_state *ra = ractl->ra;
	const gfp_t gfp_mask = readahead_gfp_mask(ractl->mapping);
	const pgoff_t new_index = static_cast<pgoff_t>(new_start >> PAGE_SHIFT);

	/* Backwards. */
	while (ractl->_index > new_index) {
		if (!expand_one(ractl, readahead_index(ractl) - 1, gfp_mask))
			return;
		ractl->_index--;
	}

	/* Forwards. */
	new_len += static_cast<size_t>(new_start - readahead_pos(ractl));
	const unsigned long new_nr_pages = DIV_ROUND_UP(new_len, PAGE_SIZE);
	while (ractl->_nr_pages < new_nr_pages) {
		if (!expand_one(ractl, readahead_index(ractl) + ractl->_nr_pages, gfp_mask))
			return;
		if (ra) {
			ra->size++;
			ra->async_size++;
		}
	}
}

ssize_t ksys_readahead(int fd, loff_t offset, size_t count)
{
	struct fd f = fdget(static_cast<unsigned int>(fd));
	ssize_t ret = -EBADF;

	if (!f.file || !(f.file->f_mode & FMODE_READ))
		goto out;

	/* Only what has a page cache of its own: regular files and block
	 * devices. */
	ret = -EINVAL;
	if (!f.file->f_mapping || !f.file->f_mapping->a_ops ||
	    (!S_ISREG(file_inode(f.file)->i_mode) && !S_ISBLK(file_inode(f.file)->i_mode)))
		goto out;
	ret = vfs_fadvise(f.file, offset, static_cast<loff_t>(count), POSIX_FADV_WILLNEED);
out:
	fdput(f);
	return ret;
}

long sys_readahead(int fd, loff_t offset, size_t count)
{
	return ksys_readahead(fd, offset, count);
}

} // extern "C"
