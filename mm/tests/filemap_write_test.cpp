/*
 * Writing through the page cache and reporting writeback errors: buffered
 * writes page by page through a file system's write_begin and write_end,
 * the legacy sticky error bits and the error cookie each open file sees
 * once.
 */
#include <vorix/backing-dev.h>
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/fs.h>
#include <vorix/highmem.h>
#include <vorix/init_syscalls.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uio.h>
#include <vorix/writeback.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "fault_fixture.h"
#include "pagecache_fixture.h"

namespace {

using namespace pagecache_fixture;

/* A file on the library's in-memory operations, opened for writing. */
struct write_file {
	struct inode *inode;
	struct file file;

	bool open()
	{
		inode = create_inode();
		if (!inode)
			return false;
		inode->i_mode = S_IFREG | 0644;
		inode->i_data.a_ops = &ram_aops;
		/* The file's times are not what is tested here. */
		inode->i_flags |= IFLAG_NOCMTIME;
		init_rwsem(&inode->i_rwsem);
		memset(&file, 0, sizeof(file));
		spin_lock_init(&file.f_lock);
		file.f_mapping = &inode->i_data;
		file.f_inode = inode;
		file.f_mode = FMODE_READ | FMODE_WRITE;
		file.f_wb_err = errseq_sample(&inode->i_data.wb_err);
		return true;
	}
	void close()
	{
		/* Written pages are dirty; no device will write them. */
		pgoff_t index = 0;
		void *entry;
		xa_for_each(&inode->i_data.i_pages, index, entry)
		{
			if (!xa_is_value(entry))
				folio_clear_dirty(static_cast<struct folio *>(entry));
		}
		destroy_inode(inode);
	}
	ssize_t write(loff_t pos, const void *buf, size_t len)
	{
		struct kvec kv = {const_cast<void *>(buf), len};
		struct iov_iter iter;
		iov_iter_kvec(&iter, ITER_SOURCE, &kv, 1, len);
		return write_iter(pos, &iter);
	}
	ssize_t write_iter(loff_t pos, struct iov_iter *iter)
	{
		struct kiocb iocb = {};
		iocb.ki_filp = &file;
		iocb.ki_pos = pos;
		inode_lock(inode);
		ssize_t ret = generic_perform_write(&iocb, iter);
		inode_unlock(inode);
		return ret;
	}
	/* The cached bytes at pos, or false when a page is missing. */
	bool cached_bytes(loff_t pos, u8 *out, size_t len)
	{
		for (size_t done = 0; done < len;) {
			const pgoff_t index = static_cast<pgoff_t>((pos + loff_t(done)) >> PAGE_SHIFT);
			const size_t off = static_cast<size_t>((pos + loff_t(done)) & (PAGE_SIZE - 1));
			const size_t n = min(len - done, size_t(PAGE_SIZE) - off);
			void *entry = xa_load(&inode->i_data.i_pages, index);
			if (!entry || xa_is_value(entry))
				return false;
			const u8 *p = static_cast<const u8 *>(kmap_local_page(folio_page(static_cast<struct folio *>(entry), 0)));
			memcpy(out + done, p + off, n);
			kunmap_local(p);
			done += n;
		}
		return true;
	}
};

void buffered_writes_land_in_the_cache(ktest *t)
{
	struct wcase {
		const char *what;
		loff_t pos;
		size_t len;
		loff_t size_after;
	} cases[] = {
		{"inside one page", 100, 200, 300},
		{"across pages", PAGE_SIZE - 10, 3 * PAGE_SIZE, 4 * PAGE_SIZE - 10},
		{"past a hole", 5 * PAGE_SIZE + 1, 10, 5 * PAGE_SIZE + 11},
	};
	auto *buf = static_cast<u8 *>(kmalloc(3 * PAGE_SIZE, GFP_KERNEL));
	auto *back = static_cast<u8 *>(kmalloc(3 * PAGE_SIZE, GFP_KERNEL));
	KASSERT_TRUE(t, buf && back);
	for (size_t i = 0; i < 3 * PAGE_SIZE; i++)
		buf[i] = static_cast<u8>(i * 7 + 3);

	for (const wcase &c : cases) {
		write_file f;
		KASSERT_TRUE(t, f.open());
		ssize_t got = f.write(c.pos, buf, c.len);
		bool same = f.cached_bytes(c.pos, back, c.len) && !memcmp(buf, back, c.len);
		/* The rest of a fresh page reads as zeros. */
		u8 before = 0xff;
		if (c.pos & (PAGE_SIZE - 1))
			(void)f.cached_bytes(c.pos - 1, &before, 1);
		if (got != ssize_t(c.len) || !same || f.inode->i_size != c.size_after || before != 0)
			ktest_fail(t, __FILE__, __LINE__, "%s: wrote %ld, size %lld, data %s, byte before %u", c.what,
				   long(got), f.inode->i_size, same ? "right" : "wrong", before);
		f.close();
	}
	kfree(buf);
	kfree(back);
}

/* A user buffer that cannot be read fails the write at once, in a thread
 * with no user memory at all; nothing is written or cached. */
void unreadable_user_buffer_fails_with_efault(ktest *t)
{
	struct bcase {
		const char *what;
		unsigned long addr;
		loff_t pos;
		size_t len;
	} cases[] = {
		{"unmapped user page", 0x10000, 0, 100},
		{"unmapped, across pages", 0x10000 + PAGE_SIZE - 8, PAGE_SIZE - 20, 2 * PAGE_SIZE},
		{"null", 0, 5, 1},
		{"a kernel address", 0x80001000, 0, 16},
		{"past the end of user memory", 0x7ffffff0, 0, 64},
	};
	for (const bcase &c : cases) {
		write_file f;
		KASSERT_TRUE(t, f.open());
		struct iov_iter iter;
		iov_iter_ubuf(&iter, ITER_SOURCE, reinterpret_cast<void __user *>(c.addr), c.len);
		ssize_t got = f.write_iter(c.pos, &iter);
		if (got != -EFAULT || f.inode->i_size != 0 || iov_iter_count(&iter) != c.len)
			ktest_fail(t, __FILE__, __LINE__, "%s: wrote %ld, size %lld, %zu left", c.what, long(got),
				   f.inode->i_size, iov_iter_count(&iter));
		f.close();
	}
}

/* The same through a file of the root's file system and the write call's
 * own checks. */
void unreadable_user_buffer_fails_a_file_write(ktest *t)
{
	static const char name[] = "/filemap-write-efault";
	struct file *f = filp_open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
	KASSERT_TRUE(t, !IS_ERR(f));
	static const unsigned long addrs[] = {0x10000, 0x10000 + PAGE_SIZE - 8, 0};
	for (unsigned long addr : addrs) {
		loff_t pos = 0;
		KEXPECT_EQ(t, vfs_write(f, reinterpret_cast<const char __user *>(addr), 2 * PAGE_SIZE, &pos), -EFAULT);
		KEXPECT_EQ(t, pos, 0);
	}
	KEXPECT_EQ(t, i_size_read(file_inode(f)), 0);
	(void)filp_close(f, nullptr);
	KEXPECT_EQ(t, init_unlink(name), 0);
}

/* Writes len bytes from a user buffer at addr to a new file at pos and
 * checks that the first `written` of them arrived (or the error). */
void write_user_buffer(ktest *t, const char *what, unsigned long addr, loff_t pos, size_t len, ssize_t written,
		       const u8 *expect)
{
	write_file f;
	KASSERT_TRUE(t, f.open());
	struct iov_iter iter;
	iov_iter_ubuf(&iter, ITER_SOURCE, fault_fixture::user_addr(addr), len);
	ssize_t got = f.write_iter(pos, &iter);
	u8 back[100] = {};
	const bool same = got <= 0 || got > 100 ||
			  (f.cached_bytes(pos, back, size_t(got)) && !memcmp(back, expect, size_t(got)));
	const loff_t size = got > 0 ? pos + got : 0;
	if (got != written || !same || f.inode->i_size != size)
		ktest_fail(t, __FILE__, __LINE__, "%s at %lld from %#lx: wrote %ld, size %lld, data %s", what, pos, addr,
			   long(got), f.inode->i_size, same ? "right" : "wrong");
	f.close();
}

/* In a thread with an address space, a buffer whose readable part ends
 * early writes that part; one that cannot be read at all fails. */
void partly_readable_user_buffer_writes_what_it_can(ktest *t)
{
	mm_fixture::adopted_space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x600000, noread = 0x700000;
	KASSERT_TRUE(t, fault_fixture::add_anon(s.mm, a, a + PAGE_SIZE) != nullptr);
	KASSERT_TRUE(t, fault_fixture::add_anon(s.mm, noread, noread + PAGE_SIZE, VM_MAYREAD | VM_MAYWRITE) != nullptr);
	u8 pattern[100];
	for (size_t i = 0; i < sizeof(pattern); i++)
		pattern[i] = static_cast<u8>(i + 1);
	KASSERT_EQ(t, copy_to_user(fault_fixture::user_addr(a + PAGE_SIZE - 100), pattern, 100), 0ul);

	struct bcase {
		const char *what;
		unsigned long addr;
		loff_t pos;
		size_t len;
		ssize_t written;
	} cases[] = {
		{"ends in an unmapped page", a + PAGE_SIZE - 100, 0, 2 * PAGE_SIZE, 100},
		{"ends in an unmapped page, unaligned file offset", a + PAGE_SIZE - 100, 4000, 2 * PAGE_SIZE, 100},
		{"an area without read access", noread, 0, 10, -EFAULT},
		{"fully readable", a + PAGE_SIZE - 100, 7, 100, 100},
	};
	for (const bcase &c : cases)
		write_user_buffer(t, c.what, c.addr, c.pos, c.len, c.written, pattern);
	/* Every split of source and file alignment, the readable part short
	 * of a word or longer. */
	static const size_t valids[] = {1, 3, 4, 7, 33, 100};
	static const loff_t positions[] = {0, 1, 2, 3, 4093};
	for (size_t valid : valids)
		for (loff_t pos : positions)
			write_user_buffer(t, "a readable tail", a + PAGE_SIZE - valid, pos, PAGE_SIZE, ssize_t(valid),
					  pattern + 100 - valid);
}

void sticky_error_bits(ktest *t)
{
	write_file f;
	KASSERT_TRUE(t, f.open());
	struct address_space *mapping = &f.inode->i_data;

	set_bit(AS_EIO, &mapping->flags);
	set_bit(AS_ENOSPC, &mapping->flags);
	KEXPECT_EQ(t, filemap_fdatawait_keep_errors(mapping), -EIO);
	KEXPECT_EQ(t, filemap_check_errors(mapping), -EIO);
	KEXPECT_EQ(t, filemap_check_errors(mapping), 0);

	set_bit(AS_ENOSPC, &mapping->flags);
	/* An empty range checks nothing; an empty mapping still reports. */
	KEXPECT_EQ(t, filemap_write_and_wait_range(mapping, 10, 9), 0);
	KEXPECT_EQ(t, filemap_write_and_wait_range(mapping, 0, LLONG_MAX), -ENOSPC);
	KEXPECT_EQ(t, filemap_write_and_wait_range(mapping, 0, LLONG_MAX), 0);
	f.close();
}

void each_open_file_sees_an_error_once(ktest *t)
{
	write_file f;
	KASSERT_TRUE(t, f.open());
	struct address_space *mapping = &f.inode->i_data;
	struct file second = f.file;
	spin_lock_init(&second.f_lock);

	__filemap_set_wb_err(mapping, -EIO);
	set_bit(AS_EIO, &mapping->flags);
	/* A file opened after the error, before anyone saw it, gets it too. */
	struct file late = f.file;
	spin_lock_init(&late.f_lock);
	late.f_wb_err = errseq_sample(&mapping->wb_err);

	KEXPECT_EQ(t, file_check_and_advance_wb_err(&f.file), -EIO);
	KEXPECT_EQ(t, file_check_and_advance_wb_err(&f.file), 0);
	/* The legacy bits do not report it again. */
	KEXPECT_FALSE(t, test_bit(AS_EIO, &mapping->flags));
	KEXPECT_EQ(t, file_write_and_wait_range(&second, 0, LLONG_MAX), -EIO);
	KEXPECT_EQ(t, file_fdatawait_range(&second, 0, LLONG_MAX), 0);
	KEXPECT_EQ(t, file_check_and_advance_wb_err(&late), -EIO);

	/* Once seen, a file opened later does not get it. */
	struct file later = f.file;
	spin_lock_init(&later.f_lock);
	later.f_wb_err = errseq_sample(&mapping->wb_err);
	KEXPECT_EQ(t, file_check_and_advance_wb_err(&later), 0);

	/* A new error reaches everyone again. */
	__filemap_set_wb_err(mapping, -ENOSPC);
	KEXPECT_EQ(t, file_check_and_advance_wb_err(&later), -ENOSPC);
	KEXPECT_EQ(t, file_check_and_advance_wb_err(&f.file), -ENOSPC);
	f.close();
}

const ktest_case cases[] = {
	KTEST_CASE(buffered_writes_land_in_the_cache),
	KTEST_CASE(unreadable_user_buffer_fails_with_efault),
	KTEST_CASE(unreadable_user_buffer_fails_a_file_write),
	KTEST_CASE(partly_readable_user_buffer_writes_what_it_can),
	KTEST_CASE(sticky_error_bits),
	KTEST_CASE(each_open_file_sees_an_error_once),
	{},
};

} // namespace

KTEST_SUITE(filemap_write, KTEST_LATE, cases);
