/*
 * Reading a file through the page cache: buffered reads against the bytes
 * a fake file system would give, short reads at the size and on errors,
 * the no-I/O and no-wait modes, direct reads continued through the cache,
 * the whole-folio readers file systems use for their metadata, and faults
 * on mapped files with their read-around and fault-around.
 */
#include <uapi/vorix/fcntl.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uio.h>

#include "fault_fixture.h"
#include "pagecache_fixture.h"

namespace {

using namespace pagecache_fixture;

/* The byte the fake file holds at pos: never constant over a page, never
 * zero, so a misplaced or missing copy shows. */
u8 pattern_at(loff_t pos) { return static_cast<u8>((pos * 7 + (pos >> 12) * 13) % 251 + 1); }

/* What the fake file system was asked to do. */
struct fake_fs {
	unsigned int reads;      /* read_folio calls */
	pgoff_t bad_index;       /* read_folio fails to bring this page up to date */
	bool bad;                /* bad_index is set */
	size_t direct_short;     /* bytes direct_IO delivers before it stops */
	unsigned int direct_ios; /* direct_IO calls */
};

fake_fs fs_state;

int fake_read_folio(struct file *, struct folio *folio)
{
	fs_state.reads++;
	if (!(fs_state.bad && folio->index == fs_state.bad_index)) {
		/* The cache's pages may be high memory. */
		u8 *p = static_cast<u8 *>(kmap_local_page(folio_page(folio, 0)));
		for (size_t i = 0; i < PAGE_SIZE; i++)
			p[i] = pattern_at(folio_pos(folio) + static_cast<loff_t>(i));
		kunmap_local(p);
		folio_mark_uptodate(folio);
	}
	/* An I/O error is told by the folio staying not up to date. */
	folio_unlock(folio);
	return 0;
}

/* Delivers direct_short bytes of the pattern and consumes one more page of
 * the iterator than it delivers, as a file system that gave up mid-way. */
ssize_t fake_direct_io(struct kiocb *iocb, struct iov_iter *iter)
{
	fs_state.direct_ios++;
	size_t n = min(fs_state.direct_short, iov_iter_count(iter));
	u8 buf[64];
	for (size_t done = 0; done < n;) {
		size_t chunk = min(n - done, sizeof(buf));
		for (size_t i = 0; i < chunk; i++)
			buf[i] = pattern_at(iocb->ki_pos + static_cast<loff_t>(done + i));
		(void)copy_to_iter(buf, chunk, iter);
		done += chunk;
	}
	iov_iter_advance(iter, min(iov_iter_count(iter), size_t(PAGE_SIZE)));
	return static_cast<ssize_t>(n);
}

const struct address_space_operations fake_aops = {
	.read_folio = fake_read_folio,
	.direct_IO = fake_direct_io,
};

struct super_block *read_sb(void)
{
	static struct super_block sb;
	static bool ready;
	if (!ready) {
		for (struct rw_semaphore &sem : sb.s_writers.rw_sem)
			init_rwsem(&sem);
		ready = true;
	}
	sb.s_maxbytes = MAX_NON_LFS;
	return &sb;
}

/* A file of size bytes on the fake file system, with nothing cached. */
struct read_file {
	struct inode *inode;
	struct file file;

	bool open(loff_t size)
	{
		fs_state = {};
		inode = create_inode();
		if (!inode)
			return false;
		inode->i_sb = read_sb();
		inode->i_size = size;
		inode->i_data.a_ops = &fake_aops;
		memset(&file, 0, sizeof(file));
		file.f_mapping = &inode->i_data;
		file.f_inode = inode;
		file.f_flags = O_NOATIME;
		file.f_ra.ra_pages = 32;
		file.f_ra.prev_pos = -1;
		return true;
	}
	void close() { destroy_inode(inode); }

	ssize_t read(loff_t pos, void *buf, size_t len, int flags = 0, loff_t *end_pos = nullptr)
	{
		struct kiocb iocb = {};
		struct kvec kv = {buf, len};
		struct iov_iter iter;

		iocb.ki_filp = &file;
		iocb.ki_pos = pos;
		iocb.ki_flags = flags;
		iov_iter_kvec(&iter, ITER_DEST, &kv, 1, len);
		ssize_t ret = generic_file_read_iter(&iocb, &iter);
		if (end_pos)
			*end_pos = iocb.ki_pos;
		return ret;
	}
};

/* The first wrong byte of buf against the file at pos, or -1. */
long first_mismatch(const u8 *buf, loff_t pos, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		if (buf[i] != pattern_at(pos + static_cast<loff_t>(i)))
			return static_cast<long>(i);
	}
	return -1;
}

/* The same for a whole page of the cache. */
long page_mismatch(struct page *page, loff_t pos)
{
	const u8 *p = static_cast<const u8 *>(kmap_local_page(page));
	long ret = first_mismatch(p, pos, PAGE_SIZE);
	kunmap_local(p);
	return ret;
}

constexpr size_t big = 20 * PAGE_SIZE; /* more than one batch of folios */

void buffered_reads_stop_at_the_size(ktest *t)
{
	struct rcase {
		const char *what;
		loff_t size, pos;
		size_t len;
		ssize_t want;
	} cases[] = {
		{"inside one page", 3 * PAGE_SIZE, 100, 200, 200},
		{"across two pages", 3 * PAGE_SIZE, PAGE_SIZE - 10, 30, 30},
		{"more folios than one batch", 24 * PAGE_SIZE, 5, big, big},
		{"across the end of file", PAGE_SIZE + 500, PAGE_SIZE, 2000, 500},
		{"starting at the size", PAGE_SIZE + 500, PAGE_SIZE + 500, 10, 0},
		{"beyond the size", PAGE_SIZE, 5 * PAGE_SIZE, 10, 0},
		{"an empty file", 0, 0, 10, 0},
		{"an empty buffer", PAGE_SIZE, 0, 0, 0},
		{"at the largest offset", MAX_NON_LFS + 1, MAX_NON_LFS, 10, 0},
	};
	auto *buf = static_cast<u8 *>(kmalloc(big, GFP_KERNEL));
	KASSERT_TRUE(t, buf);

	for (const rcase &c : cases) {
		read_file f;
		KASSERT_TRUE(t, f.open(c.size));
		memset(buf, 0, big);
		loff_t end = 0;
		ssize_t got = f.read(c.pos, buf, c.len, 0, &end);
		if (got != c.want || first_mismatch(buf, c.pos, c.want > 0 ? size_t(c.want) : 0) >= 0 ||
		    end != c.pos + (got > 0 ? got : 0))
			ktest_fail(t, __FILE__, __LINE__, "%s: read %ld (want %ld), ends at %lld, first bad byte %ld",
				   c.what, long(got), long(c.want), end, first_mismatch(buf, c.pos, c.want > 0 ? size_t(c.want) : 0));
		/* The next read goes on from where this one ended. */
		if (got > 0)
			KEXPECT_EQ(t, f.file.f_ra.prev_pos, c.pos + got);
		f.close();
	}
	kfree(buf);
}

void cached_pages_are_read_once(ktest *t)
{
	read_file f;
	u8 buf[300];
	KASSERT_TRUE(t, f.open(4 * PAGE_SIZE));

	for (int i = 0; i < 3; i++)
		KEXPECT_EQ(t, f.read(PAGE_SIZE + 50 * i, buf, sizeof(buf)), ssize_t(sizeof(buf)));
	KEXPECT_EQ(t, fs_state.reads, 1u);
	KEXPECT_EQ(t, f.inode->i_data.nrpages, 1ul);

	/* With everything cached, neither no-I/O nor no-wait makes a
	 * difference. */
	KEXPECT_EQ(t, f.read(PAGE_SIZE, buf, sizeof(buf), IOCB_NOIO | IOCB_NOWAIT), ssize_t(sizeof(buf)));
	KEXPECT_EQ(t, first_mismatch(buf, PAGE_SIZE, sizeof(buf)), -1L);
	KEXPECT_EQ(t, fs_state.reads, 1u);
	f.close();
}

void reads_that_may_not_do_io(ktest *t)
{
	read_file f;
	u8 buf[100];
	KASSERT_TRUE(t, f.open(4 * PAGE_SIZE));

	KEXPECT_EQ(t, f.read(0, buf, sizeof(buf), IOCB_NOIO), ssize_t(-EAGAIN));
	KEXPECT_EQ(t, f.read(0, buf, sizeof(buf), IOCB_NOWAIT), ssize_t(-EAGAIN));
	KEXPECT_EQ(t, fs_state.reads, 0u);
	KEXPECT_EQ(t, f.inode->i_data.nrpages, 0ul);

	/* Page 0 cached, page 1 not: a no-I/O read returns what is ready. */
	KEXPECT_EQ(t, f.read(0, buf, sizeof(buf)), ssize_t(sizeof(buf)));
	auto *big_buf = static_cast<u8 *>(kmalloc(2 * PAGE_SIZE, GFP_KERNEL));
	KASSERT_TRUE(t, big_buf);
	KEXPECT_EQ(t, f.read(0, big_buf, 2 * PAGE_SIZE, IOCB_NOIO), ssize_t(PAGE_SIZE));
	KEXPECT_EQ(t, first_mismatch(big_buf, 0, PAGE_SIZE), -1L);
	kfree(big_buf);
	f.close();
}

void io_errors_give_a_short_read(ktest *t)
{
	read_file f;
	auto *buf = static_cast<u8 *>(kmalloc(4 * PAGE_SIZE, GFP_KERNEL));
	KASSERT_TRUE(t, buf);
	KASSERT_TRUE(t, f.open(4 * PAGE_SIZE));
	fs_state.bad = true;
	fs_state.bad_index = 2;

	/* The pages before the bad one come back; the read stops there. */
	KEXPECT_EQ(t, f.read(100, buf, 4 * PAGE_SIZE - 100), ssize_t(2 * PAGE_SIZE - 100));
	KEXPECT_EQ(t, first_mismatch(buf, 100, 2 * PAGE_SIZE - 100), -1L);
	/* Starting on it there is nothing to return but the error, and the
	 * readahead window shrinks to a quarter each time. */
	KEXPECT_EQ(t, f.file.f_ra.ra_pages, 8u);
	KEXPECT_EQ(t, f.read(2 * PAGE_SIZE, buf, 10), ssize_t(-EIO));
	KEXPECT_EQ(t, f.file.f_ra.ra_pages, 2u);
	/* The failed folio stays in the cache, not up to date; a later read
	 * tries it again and succeeds once the medium is good. */
	fs_state.bad = false;
	KEXPECT_EQ(t, f.read(2 * PAGE_SIZE, buf, 10), ssize_t(10));
	KEXPECT_EQ(t, first_mismatch(buf, 2 * PAGE_SIZE, 10), -1L);
	f.close();
	kfree(buf);
}

void bad_buffer_gives_efault(ktest *t)
{
	read_file f;
	KASSERT_TRUE(t, f.open(2 * PAGE_SIZE));
	struct kiocb iocb = {};
	struct iovec iov = {reinterpret_cast<void __user *>(0x10), 100};
	struct iov_iter iter;
	iocb.ki_filp = &f.file;
	iov_iter_init(&iter, ITER_DEST, &iov, 1, 100);
	/* A kernel task has no user memory: nothing can be copied. */
	KEXPECT_EQ(t, generic_file_read_iter(&iocb, &iter), ssize_t(-EFAULT));
	KEXPECT_EQ(t, iocb.ki_pos, loff_t(0));
	f.close();
}

void direct_reads_go_on_through_the_cache(ktest *t)
{
	struct dcase {
		const char *what;
		loff_t size;
		size_t len, delivered; /* what direct_IO gives before it stops */
		ssize_t want;
		unsigned int cache_reads;
	} cases[] = {
		{"complete", 4 * PAGE_SIZE, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 0},
		{"short before the size", 4 * PAGE_SIZE, 2 * PAGE_SIZE, 2 * PAGE_SIZE - 1000, 2 * PAGE_SIZE, 1},
		{"short at the size", 2 * PAGE_SIZE - 1000, 2 * PAGE_SIZE, 2 * PAGE_SIZE - 1000, 2 * PAGE_SIZE - 1000, 0},
	};
	auto *buf = static_cast<u8 *>(kmalloc(2 * PAGE_SIZE, GFP_KERNEL));
	KASSERT_TRUE(t, buf);

	for (const dcase &c : cases) {
		read_file f;
		KASSERT_TRUE(t, f.open(c.size));
		fs_state.direct_short = c.delivered;
		memset(buf, 0, 2 * PAGE_SIZE);
		ssize_t got = f.read(0, buf, c.len, IOCB_DIRECT);
		if (got != c.want || first_mismatch(buf, 0, size_t(c.want)) >= 0 || fs_state.reads != c.cache_reads ||
		    fs_state.direct_ios != 1)
			ktest_fail(t, __FILE__, __LINE__, "%s: read %ld (want %ld), %u cache reads, %u direct",
				   c.what, long(got), long(c.want), fs_state.reads, fs_state.direct_ios);
		f.close();
	}
	kfree(buf);
}

void whole_folio_readers(ktest *t)
{
	read_file f;
	KASSERT_TRUE(t, f.open(4 * PAGE_SIZE));
	struct address_space *mapping = &f.inode->i_data;

	struct folio *folio = read_cache_folio(mapping, 1, nullptr, nullptr);
	KASSERT_TRUE(t, !IS_ERR(folio));
	KEXPECT_TRUE(t, folio_test_uptodate(folio));
	KEXPECT_FALSE(t, folio_test_locked(folio));
	KEXPECT_EQ(t, page_mismatch(folio_page(folio, 0), PAGE_SIZE), -1L);
	/* The cache's reference and ours. */
	KEXPECT_EQ(t, folio_ref_count(folio), 2);

	struct page *page = read_cache_page_gfp(mapping, 1, GFP_KERNEL);
	KEXPECT_EQ(t, page, folio_page(folio, 0));
	KEXPECT_EQ(t, fs_state.reads, 1u);
	put_page(page);
	folio_put(folio);

	fs_state.bad = true;
	fs_state.bad_index = 3;
	KEXPECT_EQ(t, PTR_ERR(mapping_read_folio_gfp(mapping, 3, GFP_KERNEL)), -long(EIO));
	KEXPECT_EQ(t, PTR_ERR(read_cache_page(mapping, 3, nullptr, nullptr)), -long(EIO));
	/* Each call tried the read again. */
	KEXPECT_EQ(t, fs_state.reads, 3u);
	f.close();
}

/* ---- faults on a mapped file ---- */

constexpr unsigned long BASE = 0x10000000;

/* A file of size bytes on the fake file system, mapped over nr pages. */
struct mapped_file {
	fault_fixture::test_file f;
	struct mm_struct *mm;
	struct vm_area_struct *vma;

	bool open(loff_t size, unsigned long nr, vm_flags_t flags = fault_fixture::VM_ANON_RW)
	{
		fs_state = {};
		if (!fault_fixture::open_file(&f))
			return false;
		f.inode->i_sb = read_sb();
		f.inode->i_size = size;
		f.inode->i_data.a_ops = &fake_aops;
		f.file.f_ra.ra_pages = 32;
		f.file.f_ra.prev_pos = -1;
		mm = mm_fixture::create_mm();
		if (!mm)
			return false;
		vma = fault_fixture::map_file(mm, &f, BASE, nr, 0, flags);
		if (!vma)
			return false;
		vma->vm_ops = &generic_file_vm_ops;
		return true;
	}
	void close()
	{
		fault_fixture::unmap_file(vma);
		mm_fixture::destroy_mm(mm);
		fault_fixture::close_file(&f);
	}

	/* filemap_fault on its own, as a fault that may not drop the mmap
	 * lock calls it; the page comes back locked and is let go here. */
	vm_fault_t fault_at(pgoff_t pgoff)
	{
		struct vm_fault vmf = {};
		vmf.vma = vma;
		vmf.pgoff = pgoff;
		vmf.address = BASE + pgoff * PAGE_SIZE;
		vmf.gfp_mask = GFP_KERNEL;
		vm_fault_t ret = filemap_fault(&vmf);
		if (ret & VM_FAULT_LOCKED) {
			unlock_page(vmf.page);
			put_page(vmf.page);
		}
		return ret;
	}
};

void faults_read_the_file_and_retry(ktest *t)
{
	mapped_file m;
	KASSERT_TRUE(t, m.open(2 * PAGE_SIZE + 100, 4));
	const unsigned long majors = fault_fixture::vm_event(PGMAJFAULT);

	/* A first try drops the mmap lock for the read and asks for a retry,
	 * which finds the page cached. */
	KEXPECT_EQ(t, fault_fixture::fault(m.mm, BASE + PAGE_SIZE, 0), vm_fault_t(VM_FAULT_MAJOR | VM_FAULT_RETRY));
	KEXPECT_EQ(t, fs_state.reads, 1u);
	KEXPECT_EQ(t, fault_fixture::vm_event(PGMAJFAULT), majors + 1);
	KEXPECT_EQ(t, fault_fixture::fault(m.mm, BASE + PAGE_SIZE, FAULT_FLAG_TRIED), vm_fault_t(VM_FAULT_NOPAGE));
	struct page *page = fault_fixture::page_at(m.mm, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, page);
	KEXPECT_EQ(t, page_mismatch(page, PAGE_SIZE), -1L);
	KEXPECT_EQ(t, fs_state.reads, 1u);

	/* The partial last page is inside the file; the page after is not. */
	KEXPECT_EQ(t, m.fault_at(2), vm_fault_t(VM_FAULT_MAJOR | VM_FAULT_LOCKED));
	KEXPECT_EQ(t, m.fault_at(3), vm_fault_t(VM_FAULT_SIGBUS));
	KEXPECT_EQ(t, fault_fixture::fault(m.mm, BASE + 3 * PAGE_SIZE, 0), vm_fault_t(VM_FAULT_SIGBUS));

	/* A page that cannot be read: SIGBUS, after one try per fault. */
	m.f.inode->i_size = 4 * PAGE_SIZE;
	fs_state.bad = true;
	fs_state.bad_index = 3;
	const unsigned int reads = fs_state.reads;
	KEXPECT_EQ(t, m.fault_at(3), vm_fault_t(VM_FAULT_SIGBUS));
	KEXPECT_EQ(t, fs_state.reads, reads + 1);
	KEXPECT_EQ(t, m.fault_at(3), vm_fault_t(VM_FAULT_SIGBUS));
	KEXPECT_EQ(t, fs_state.reads, reads + 2);
	m.close();
}

void read_around_stops_after_a_hundred_misses(ktest *t)
{
	mapped_file m;
	KASSERT_TRUE(t, m.open(120 * PAGE_SIZE, 120));
	struct file_ra_state *ra = &m.f.file.f_ra;

	for (pgoff_t i = 0; i < 101; i++) {
		ra->size = 0;
		KASSERT_EQ(t, m.fault_at(i), vm_fault_t(VM_FAULT_MAJOR | VM_FAULT_LOCKED));
		/* Read around: half the window before the fault. */
		const unsigned int want = i < 100 ? 32u : 0u;
		if (ra->size != want || (want && ra->start != (i > 16 ? i - 16 : 0)) || ra->mmap_miss != i + 1)
			ktest_fail(t, __FILE__, __LINE__, "major fault %lu: window %u at %lu (want %u), misses %u",
				   static_cast<unsigned long>(i + 1), ra->size, static_cast<unsigned long>(ra->start), want,
				   ra->mmap_miss);
	}
	/* Hits bring the count down; back at the limit reading around
	 * resumes. */
	KEXPECT_EQ(t, m.fault_at(0), vm_fault_t(VM_FAULT_LOCKED));
	KEXPECT_EQ(t, m.fault_at(1), vm_fault_t(VM_FAULT_LOCKED));
	KEXPECT_EQ(t, ra->mmap_miss, 99u);
	ra->size = 0;
	KEXPECT_EQ(t, m.fault_at(110), vm_fault_t(VM_FAULT_MAJOR | VM_FAULT_LOCKED));
	KEXPECT_EQ(t, ra->size, 32u);
	KEXPECT_EQ(t, ra->start, pgoff_t(94));

	/* Random-access advice: never. */
	ra->mmap_miss = 0;
	ra->size = 0;
	mmap_write_lock(m.mm);
	vm_flags_set(m.vma, VM_RAND_READ);
	mmap_write_unlock(m.mm);
	KEXPECT_EQ(t, m.fault_at(111), vm_fault_t(VM_FAULT_MAJOR | VM_FAULT_LOCKED));
	KEXPECT_EQ(t, ra->size, 0u);
	KEXPECT_EQ(t, ra->mmap_miss, 0u);
	m.close();
}

void fault_around_maps_ready_pages(ktest *t)
{
	mapped_file m;
	KASSERT_TRUE(t, m.open(5 * PAGE_SIZE, 8));
	struct address_space *mapping = &m.f.inode->i_data;

	/* Pages 0-4 cached; 2 carries the readahead mark, 3 is locked. */
	for (pgoff_t i = 0; i < 5; i++) {
		struct folio *folio = read_cache_folio(mapping, i, nullptr, nullptr);
		KASSERT_TRUE(t, !IS_ERR(folio));
		if (i == 2)
			folio_set_readahead(folio);
		folio_put(folio);
	}
	struct folio *locked = filemap_lock_folio(mapping, 3);
	KASSERT_TRUE(t, !IS_ERR(locked));
	m.f.file.f_ra.mmap_miss = 10;

	/* The fault on page 0 maps what is ready around it. */
	KEXPECT_EQ(t, fault_fixture::fault(m.mm, BASE, 0), vm_fault_t(VM_FAULT_NOPAGE));
	const bool want[8] = {true, true, false, false, true, false, false, false};
	for (unsigned long i = 0; i < 8; i++) {
		if ((fault_fixture::pte_at(m.mm, BASE + i * PAGE_SIZE) != 0) != want[i])
			ktest_fail(t, __FILE__, __LINE__, "page %lu %s", i, want[i] ? "not mapped" : "mapped");
	}
	/* Three pages found ready count as hits. */
	KEXPECT_EQ(t, m.f.file.f_ra.mmap_miss, 7u);
	/* Mapped: the cache's reference, the mapping's. */
	struct folio *first = filemap_get_folio(mapping, 0);
	KEXPECT_EQ(t, folio_ref_count(first), 3);
	folio_put(first);
	folio_unlock(locked);
	folio_put(locked);
	m.close();
}

void page_mkwrite_dirties_or_gives_up(ktest *t)
{
	mapped_file m;
	KASSERT_TRUE(t, m.open(2 * PAGE_SIZE, 2, VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE));
	struct address_space *mapping = &m.f.inode->i_data;
	/* The file's times are not what is tested here. */
	m.f.inode->i_flags |= IFLAG_NOCMTIME;
	struct folio *folio = read_cache_folio(mapping, 0, nullptr, nullptr);
	KASSERT_TRUE(t, !IS_ERR(folio));

	struct vm_fault vmf = {};
	vmf.vma = m.vma;
	vmf.page = folio_page(folio, 0);
	KEXPECT_EQ(t, filemap_page_mkwrite(&vmf), vm_fault_t(VM_FAULT_LOCKED));
	KEXPECT_TRUE(t, folio_test_locked(folio));
	KEXPECT_TRUE(t, folio_test_dirty(folio));
	folio_unlock(folio);

	/* Truncated meanwhile: nothing to dirty. */
	struct folio *gone = read_cache_folio(mapping, 1, nullptr, nullptr);
	KASSERT_TRUE(t, !IS_ERR(gone));
	folio_lock(gone);
	filemap_remove_folio(gone);
	folio_unlock(gone);
	vmf.page = folio_page(gone, 0);
	KEXPECT_EQ(t, filemap_page_mkwrite(&vmf), vm_fault_t(VM_FAULT_NOPAGE));
	KEXPECT_FALSE(t, folio_test_locked(gone));
	KEXPECT_FALSE(t, folio_test_dirty(gone));
	folio_put(gone);

	folio_lock(folio);
	folio_clear_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
	m.close();
}

void mmap_refusals(ktest *t)
{
	const struct address_space_operations no_read = {};
	struct mcase {
		const char *what;
		vm_flags_t flags;
		bool readonly, readable;
		int want;
	} cases[] = {
		{"private", VM_READ | VM_MAYREAD | VM_MAYWRITE, true, true, 0},
		{"shared read-only", VM_READ | VM_SHARED | VM_MAYREAD, true, true, 0},
		{"shared, may become writable", VM_READ | VM_SHARED | VM_MAYREAD | VM_MAYWRITE, true, true, -EINVAL},
		{"shared writable, writable file", VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE, false, true, 0},
		{"no read_folio", VM_READ | VM_MAYREAD, false, false, -ENOEXEC},
	};
	for (const mcase &c : cases) {
		read_file f;
		KASSERT_TRUE(t, f.open(PAGE_SIZE));
		if (!c.readable)
			f.inode->i_data.a_ops = &no_read;
		struct vm_area_struct vma = {};
		vm_flags_init(&vma, c.flags);
		int got = c.readonly ? generic_file_readonly_mmap(&f.file, &vma) : generic_file_mmap(&f.file, &vma);
		if (got != c.want || (!got) != (vma.vm_ops == &generic_file_vm_ops))
			ktest_fail(t, __FILE__, __LINE__, "%s: %d (want %d)", c.what, got, c.want);
		f.close();
	}
}

const ktest_case cases[] = {
	KTEST_CASE(buffered_reads_stop_at_the_size),
	KTEST_CASE(cached_pages_are_read_once),
	KTEST_CASE(reads_that_may_not_do_io),
	KTEST_CASE(io_errors_give_a_short_read),
	KTEST_CASE(bad_buffer_gives_efault),
	KTEST_CASE(direct_reads_go_on_through_the_cache),
	KTEST_CASE(whole_folio_readers),
	KTEST_CASE(faults_read_the_file_and_retry),
	KTEST_CASE(read_around_stops_after_a_hundred_misses),
	KTEST_CASE(fault_around_maps_ready_pages),
	KTEST_CASE(page_mkwrite_dirties_or_gives_up),
	KTEST_CASE(mmap_refusals),
	{},
};

} // namespace

KTEST_SUITE(filemap_read, KTEST_LATE, cases);
