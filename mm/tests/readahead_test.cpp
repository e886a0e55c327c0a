/*
 * Readahead and fadvise: the window sizes a stream gets and how they grow,
 * interleaved streams, reads that look random, clipping at the end of the
 * file, file systems that take part of a batch or grow it, and the advice
 * calls' effects and refusals.
 */
#include <uapi/vorix/fadvise.h>
#include <uapi/vorix/stat.h>
#include <vorix/backing-dev.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "pagecache_fixture.h"

namespace {

using namespace pagecache_fixture;

constexpr pgoff_t FILE_PAGES = 200;

/* What the fake file system was asked to read. */
struct ra_fs {
	unsigned int reads;
	unsigned int take;   /* folios the readahead operation takes; the rest it leaves */
	loff_t expand_start; /* readahead_expand to this range first, if expand_len */
	size_t expand_len;
};
ra_fs fs;

int ra_read_folio(struct file *, struct folio *folio)
{
	fs.reads++;
	folio_mark_uptodate(folio);
	folio_unlock(folio);
	return 0;
}

void ra_readahead(struct readahead_control *rac)
{
	if (fs.expand_len)
		readahead_expand(rac, fs.expand_start, fs.expand_len);
	for (unsigned int n = 0; n < fs.take; n++) {
		struct folio *folio = readahead_folio(rac);
		if (!folio)
			break;
		fs.reads++;
		folio_mark_uptodate(folio);
		folio_unlock(folio);
	}
}

const struct address_space_operations ra_aops = {.read_folio = ra_read_folio};
const struct address_space_operations ra_batch_aops = {.read_folio = ra_read_folio, .readahead = ra_readahead};
const struct file_operations ra_fops = {};

/* A file of FILE_PAGES pages on a device of its own (a 32-page window),
 * opened for reading, nothing cached. */
struct ra_file {
	struct super_block *sb;
	struct inode *inode;
	struct file file;

	bool open(loff_t size = loff_t(FILE_PAGES) << PAGE_SHIFT, bool own_device = true)
	{
		fs = {};
		sb = static_cast<struct super_block *>(kzalloc(sizeof(*sb), GFP_KERNEL));
		inode = create_inode();
		if (!sb || !inode)
			return false;
		sb->s_bdi = own_device ? bdi_alloc(0) : &noop_backing_dev_info;
		if (!sb->s_bdi)
			return false;
		inode->i_sb = sb;
		inode->i_mode = S_IFREG | 0644;
		inode->i_size = size;
		inode->i_data.a_ops = &ra_aops;
		memset(&file, 0, sizeof(file));
		spin_lock_init(&file.f_lock);
		file.f_op = &ra_fops;
		file.f_mapping = &inode->i_data;
		file.f_inode = inode;
		file.f_mode = FMODE_READ;
		file_ra_state_init(&file.f_ra, file.f_mapping);
		return true;
	}
	void close()
	{
		destroy_inode(inode);
		if (sb->s_bdi != &noop_backing_dev_info)
			bdi_put(sb->s_bdi);
		kfree(sb);
	}
	struct address_space *mapping() { return &inode->i_data; }
	struct folio *at(pgoff_t index)
	{
		void *entry = xa_load(&inode->i_data.i_pages, index);
		return entry && !xa_is_value(entry) ? static_cast<struct folio *>(entry) : nullptr;
	}
	/* The cached pages as a bit string from first, and where the mark is. */
	unsigned long long cached(pgoff_t first, unsigned int nr)
	{
		unsigned long long bits = 0;
		for (unsigned int i = 0; i < nr; i++)
			if (at(first + i))
				bits |= 1ULL << i;
		return bits;
	}
	long marked_page()
	{
		for (pgoff_t i = 0; i < FILE_PAGES; i++)
			if (at(i) && folio_test_readahead(at(i)))
				return long(i);
		return -1;
	}
	void sync_ra(pgoff_t index, unsigned long req)
	{
		DEFINE_READAHEAD(ractl, &file, &file.f_ra, mapping(), index);
		page_cache_sync_ra(&ractl, req);
	}
	void async_ra(pgoff_t index, unsigned long req)
	{
		DEFINE_READAHEAD(ractl, &file, &file.f_ra, mapping(), index);
		page_cache_async_ra(&ractl, at(index), req);
	}
	bool window_is(ktest *t, int line, pgoff_t start, unsigned int size, unsigned int async)
	{
		const struct file_ra_state &ra = file.f_ra;
		if (ra.start == start && ra.size == size && ra.async_size == async)
			return true;
		ktest_fail(t, __FILE__, line, "window %lu+%u (async %u), want %lu+%u (async %u)",
			   static_cast<unsigned long>(ra.start), ra.size, ra.async_size,
			   static_cast<unsigned long>(start), size, async);
		return false;
	}
};

#define KEXPECT_WINDOW(t, f, start, size, async) (void)(f).window_is(t, __LINE__, start, size, async)

constexpr unsigned long long pages(unsigned int nr) { return nr >= 64 ? ~0ULL : (1ULL << nr) - 1; }

void first_reads_get_an_initial_window(ktest *t)
{
	struct icase {
		const char *what;
		unsigned long req, io_pages;
		unsigned int size, async;
	} cases[] = {
		/* Four times a small request, the mark on its second page. */
		{"one page", 1, 32, 4, 3},
		{"three pages", 3, 32, 8, 5},
		/* As large as the window: it would hit its own mark at once,
		 * so the next window is merged in. */
		{"the whole window", 32, 32, 32, 16},
		/* Larger than the window, on a device with larger I/O. */
		{"beyond the window, large I/O", 48, 64, 48, 24},
		{"beyond the window and the I/O size", 100, 64, 64, 32},
	};
	for (const icase &c : cases) {
		ra_file f;
		KASSERT_TRUE(t, f.open());
		f.sb->s_bdi->io_pages = c.io_pages;
		f.sync_ra(0, c.req);
		if (!f.window_is(t, __LINE__, 0, c.size, c.async) || fs.reads != c.size ||
		    f.cached(0, 64) != pages(c.size) || f.marked_page() != long(c.size - c.async))
			ktest_fail(t, __FILE__, __LINE__, "%s: %u reads, mark at %ld", c.what, fs.reads, f.marked_page());
		f.close();
	}
}

void a_stream_grows_its_window(ktest *t)
{
	ra_file f;
	KASSERT_TRUE(t, f.open());

	f.sync_ra(0, 1);
	KEXPECT_WINDOW(t, f, 0, 4, 3);
	/* Reaching the mark starts the next window where this one ends,
	 * four times as large while small, then doubling, then the most. */
	const struct {
		pgoff_t start;
		unsigned int size;
	} steps[] = {{4, 8}, {12, 16}, {28, 32}, {60, 32}};
	for (const auto &s : steps) {
		const long mark = f.marked_page();
		KASSERT_TRUE(t, mark >= 0);
		f.async_ra(pgoff_t(mark), 1);
		KEXPECT_WINDOW(t, f, s.start, s.size, s.size);
		KEXPECT_EQ(t, f.marked_page(), long(s.start));
	}
	KEXPECT_EQ(t, fs.reads, 92u);
	KEXPECT_EQ(t, f.inode->i_data.nrpages, 92ul);

	/* A miss at the end of the window continues it too; starting on its
	 * own first page, it would hit its mark at once, so the mark moves to
	 * the middle. */
	f.sync_ra(92, 1);
	KEXPECT_WINDOW(t, f, 92, 32, 16);
	KEXPECT_EQ(t, fs.reads, 124u);
	f.close();
}

void interleaved_streams_keep_their_windows(ktest *t)
{
	ra_file f;
	KASSERT_TRUE(t, f.open());

	/* Stream A at page 0, then stream B at 100 takes over the state. */
	f.sync_ra(0, 1);
	f.file.f_ra.prev_pos = 99 * PAGE_SIZE;
	f.sync_ra(100, 1);
	KEXPECT_WINDOW(t, f, 100, 4, 3);
	/* A reaches its mark: it goes on from its first missing page. */
	f.async_ra(1, 1);
	KEXPECT_WINDOW(t, f, 4, 8, 8);
	KEXPECT_EQ(t, f.cached(0, 20), pages(12));
	f.close();
}

void reads_that_look_random_read_only_the_request(ktest *t)
{
	ra_file f;
	KASSERT_TRUE(t, f.open());

	f.sync_ra(0, 1);
	fs.reads = 0;
	/* Far from the previous read and nothing cached before it. */
	f.file.f_ra.prev_pos = 0;
	f.sync_ra(150, 2);
	KEXPECT_EQ(t, fs.reads, 2u);
	KEXPECT_EQ(t, f.cached(150, 8), pages(2));
	KEXPECT_WINDOW(t, f, 0, 4, 3);

	/* The page right after the previous read: a stream, from there. */
	f.file.f_ra.prev_pos = 151 * PAGE_SIZE;
	f.sync_ra(152, 1);
	KEXPECT_WINDOW(t, f, 152, 4, 3);
	f.close();
}

void cached_history_sizes_the_window(ktest *t)
{
	ra_file f;
	KASSERT_TRUE(t, f.open());

	/* Ten pages before the read are cached: someone reads through. */
	for (pgoff_t i = 40; i < 50; i++)
		KASSERT_TRUE(t, add_folio(f.mapping(), i));
	f.file.f_ra.prev_pos = 0;
	f.sync_ra(50, 1);
	KEXPECT_WINDOW(t, f, 50, 11, 1);
	KEXPECT_EQ(t, f.marked_page(), 60L);
	KEXPECT_EQ(t, fs.reads, 11u);

	f.close();

	/* Everything before it cached, back to the start of the file: the
	 * history counts twice. */
	KASSERT_TRUE(t, f.open());
	for (pgoff_t i = 0; i < 10; i++)
		KASSERT_TRUE(t, add_folio(f.mapping(), i));
	f.file.f_ra.prev_pos = 0;
	f.sync_ra(10, 1);
	KEXPECT_WINDOW(t, f, 10, 21, 1);
	f.close();
}

void windows_stop_at_the_end_of_the_file(ktest *t)
{
	struct ecase {
		const char *what;
		loff_t size;
		unsigned int want;
	} cases[] = {
		{"two pages and a byte", 2 * PAGE_SIZE + 1, 3},
		{"exactly two pages", 2 * PAGE_SIZE, 2},
		{"one byte", 1, 1},
		{"empty", 0, 0},
	};
	for (const ecase &c : cases) {
		ra_file f;
		KASSERT_TRUE(t, f.open(c.size));
		f.sync_ra(0, 1);
		if (fs.reads != c.want || f.inode->i_data.nrpages != c.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: %u pages read (want %u)", c.what, fs.reads, c.want);
		f.close();
	}
}

void no_window_or_random_mode_reads_exactly(ktest *t)
{
	ra_file f;
	KASSERT_TRUE(t, f.open());

	/* No window: the page is needed anyway. */
	f.file.f_ra.ra_pages = 0;
	f.sync_ra(10, 5);
	KEXPECT_EQ(t, fs.reads, 1u);
	KEXPECT_EQ(t, f.cached(10, 8), pages(1));
	/* Without a file, nothing. */
	{
		DEFINE_READAHEAD(ractl, nullptr, &f.file.f_ra, f.mapping(), 30);
		page_cache_sync_ra(&ractl, 5);
	}
	KEXPECT_EQ(t, fs.reads, 1u);

	/* Random mode: exactly the request, and the window stays. */
	f.file.f_ra.ra_pages = 32;
	f.file.f_mode |= FMODE_RANDOM_ACCESS;
	f.sync_ra(0, 5);
	KEXPECT_EQ(t, fs.reads, 6u);
	KEXPECT_EQ(t, f.cached(0, 8), pages(5));
	KEXPECT_WINDOW(t, f, 0, 0, 0);
	f.close();
}

void file_systems_take_part_of_a_batch_or_grow_it(ktest *t)
{
	ra_file f;
	KASSERT_TRUE(t, f.open());
	f.inode->i_data.a_ops = &ra_batch_aops;

	/* Of the four pages of the first window, the file system takes one:
	 * the others leave the cache and the window shows what was read. */
	fs.take = 1;
	f.sync_ra(0, 1);
	KEXPECT_EQ(t, fs.reads, 1u);
	KEXPECT_EQ(t, f.cached(0, 8), pages(1));
	KEXPECT_WINDOW(t, f, 0, 1, 0);
	f.close();

	/* Growing a two-page batch at page 4 to pages 2..9. */
	KASSERT_TRUE(t, f.open());
	f.inode->i_data.a_ops = &ra_batch_aops;
	fs.take = 100;
	fs.expand_start = 2 * PAGE_SIZE;
	fs.expand_len = 8 * PAGE_SIZE;
	f.file.f_mode |= FMODE_RANDOM_ACCESS;
	f.sync_ra(4, 2);
	KEXPECT_EQ(t, fs.reads, 8u);
	KEXPECT_EQ(t, f.cached(0, 16), pages(8) << 2);
	/* Pages added after the batch count in the window. */
	KEXPECT_WINDOW(t, f, 0, 4, 4);
	f.close();
}

void fadvise_changes_modes_and_reads(ktest *t)
{
	ra_file f;
	KASSERT_TRUE(t, f.open());

	KEXPECT_EQ(t, vfs_fadvise(&f.file, 0, 0, POSIX_FADV_RANDOM), 0);
	KEXPECT_TRUE(t, f.file.f_mode & FMODE_RANDOM_ACCESS);
	KEXPECT_EQ(t, vfs_fadvise(&f.file, 0, 0, POSIX_FADV_SEQUENTIAL), 0);
	KEXPECT_FALSE(t, f.file.f_mode & FMODE_RANDOM_ACCESS);
	KEXPECT_EQ(t, f.file.f_ra.ra_pages, 64u);
	KEXPECT_EQ(t, vfs_fadvise(&f.file, 0, 0, POSIX_FADV_NOREUSE), 0);
	KEXPECT_TRUE(t, f.file.f_mode & FMODE_NO_REUSE);
	KEXPECT_EQ(t, vfs_fadvise(&f.file, 0, 0, POSIX_FADV_NORMAL), 0);
	KEXPECT_FALSE(t, f.file.f_mode & (FMODE_RANDOM_ACCESS | FMODE_NO_REUSE));
	KEXPECT_EQ(t, f.file.f_ra.ra_pages, 32u);

	/* Will-need reads the pages of the range, partial ones included. */
	KEXPECT_EQ(t, vfs_fadvise(&f.file, 3 * PAGE_SIZE + 10, 2 * PAGE_SIZE, POSIX_FADV_WILLNEED), 0);
	KEXPECT_EQ(t, f.cached(0, 8), pages(3) << 3);
	/* Length 0 reaches the end of the file, clipped there and to the
	 * device's largest request. */
	KEXPECT_EQ(t, vfs_fadvise(&f.file, (FILE_PAGES - 2) * PAGE_SIZE, 0, POSIX_FADV_WILLNEED), 0);
	KEXPECT_EQ(t, f.cached(FILE_PAGES - 2, 2), pages(2));
	KEXPECT_EQ(t, vfs_fadvise(&f.file, 100 * PAGE_SIZE, 0, POSIX_FADV_WILLNEED), 0);
	KEXPECT_EQ(t, f.cached(100, 64), pages(32));
	/* Past the largest offset: to the end, no wrap. */
	KEXPECT_EQ(t, vfs_fadvise(&f.file, LLONG_MAX - 10, 100, POSIX_FADV_WILLNEED), 0);
	f.close();
}

void fadvise_refusals(ktest *t)
{
	struct rcase {
		const char *what;
		bool own_device;
		umode_t mode;
		loff_t len;
		int advice, want;
	} cases[] = {
		{"a pipe", true, S_IFIFO | 0600, 0, POSIX_FADV_NORMAL, -ESPIPE},
		{"negative length", true, S_IFREG | 0644, -1, POSIX_FADV_NORMAL, -EINVAL},
		{"unknown advice", true, S_IFREG | 0644, 0, 6, -EINVAL},
		{"no-op device, known advice", false, S_IFREG | 0644, 0, POSIX_FADV_SEQUENTIAL, 0},
		{"no-op device, unknown advice", false, S_IFREG | 0644, 0, 6, -EINVAL},
	};
	for (const rcase &c : cases) {
		ra_file f;
		KASSERT_TRUE(t, f.open(loff_t(FILE_PAGES) << PAGE_SHIFT, c.own_device));
		f.inode->i_mode = c.mode;
		const unsigned int ra_pages = f.file.f_ra.ra_pages;
		int got = vfs_fadvise(&f.file, 0, c.len, c.advice);
		/* Nothing changes on a refusal or on the no-op device. */
		if (got != c.want || f.file.f_ra.ra_pages != ra_pages)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d (want %d), window %u", c.what, got, c.want,
				   f.file.f_ra.ra_pages);
		f.close();
	}
	/* A descriptor that is not open. */
	KEXPECT_EQ(t, ksys_fadvise64_64(1000, 0, 0, POSIX_FADV_NORMAL), -EBADF);
	KEXPECT_EQ(t, ksys_readahead(1000, 0, 10), ssize_t(-EBADF));
}

void backing_devices_start_with_their_defaults(ktest *t)
{
	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(t, bdi);
	KEXPECT_EQ(t, bdi->ra_pages, 32ul);
	KEXPECT_EQ(t, bdi->io_pages, 32ul);
	KEXPECT_EQ(t, bdi->capabilities, BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT);
	KEXPECT_EQ(t, bdi->max_ratio, 1000000u);
	KEXPECT_EQ(t, bdi->wb.write_bandwidth, 25600ul);
	KEXPECT_STREQ(t, bdi_dev_name(bdi), "(unknown)");
	KEXPECT_STREQ(t, bdi_dev_name(nullptr), "(unknown)");
	bdi_put(bdi);

	/* Files on it start with its window; the no-op device has none. */
	KEXPECT_EQ(t, inode_to_bdi(nullptr), &noop_backing_dev_info);
	KEXPECT_EQ(t, noop_backing_dev_info.ra_pages, 0ul);
	KEXPECT_EQ(t, noop_backing_dev_info.capabilities, 0u);
}

const ktest_case cases[] = {
	KTEST_CASE(first_reads_get_an_initial_window),
	KTEST_CASE(a_stream_grows_its_window),
	KTEST_CASE(interleaved_streams_keep_their_windows),
	KTEST_CASE(reads_that_look_random_read_only_the_request),
	KTEST_CASE(cached_history_sizes_the_window),
	KTEST_CASE(windows_stop_at_the_end_of_the_file),
	KTEST_CASE(no_window_or_random_mode_reads_exactly),
	KTEST_CASE(file_systems_take_part_of_a_batch_or_grow_it),
	KTEST_CASE(fadvise_changes_modes_and_reads),
	KTEST_CASE(fadvise_refusals),
	KTEST_CASE(backing_devices_start_with_their_defaults),
	{},
};

} // namespace

KTEST_SUITE(readahead, KTEST_LATE, cases);
