/*
 * readv and writev: a vector reaches a file with iterator operations in
 * one call and a file with only single-buffer operations segment by
 * segment; the record limits, positions and the task's I/O counters.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/syscalls.h>
#include <vorix/uaccess.h>
#include <vorix/uio.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "files_fixture.h"
#include "user_fixture.h"

namespace {

using files_fixture::free_object;
using files_fixture::new_object;
using files_fixture::object;
using files_fixture::open_object;
using user_fixture::uaddr;

/* A file over a small buffer that records its calls; `fail_call` makes
 * that call (1-based) of a single-buffer operation fail with -EIO. */
struct store {
	char data[128];
	loff_t size;
	int calls;
	int fail_call;
};
store st;

ssize_t buf_read(struct file *, char __user *buf, size_t count, loff_t *ppos)
{
	if (++st.calls == st.fail_call)
		return -EIO;
	if (*ppos >= st.size)
		return 0;
	size_t n = min_t(size_t, count, static_cast<size_t>(st.size - *ppos));
	if (copy_to_user(buf, st.data + *ppos, n))
		return -EFAULT;
	*ppos += static_cast<loff_t>(n);
	return static_cast<ssize_t>(n);
}

ssize_t buf_write(struct file *, const char __user *buf, size_t count, loff_t *ppos)
{
	if (++st.calls == st.fail_call)
		return -EIO;
	size_t n = min_t(size_t, count, sizeof(st.data) - static_cast<size_t>(*ppos));
	if (copy_from_user(st.data + *ppos, buf, n))
		return -EFAULT;
	*ppos += static_cast<loff_t>(n);
	st.size = max(st.size, *ppos);
	return static_cast<ssize_t>(n);
}

ssize_t iter_read(struct kiocb *iocb, struct iov_iter *to)
{
	st.calls++;
	if (iocb->ki_pos >= st.size)
		return 0;
	size_t n = copy_to_iter(st.data + iocb->ki_pos,
				min_t(size_t, iov_iter_count(to), static_cast<size_t>(st.size - iocb->ki_pos)), to);
	iocb->ki_pos += static_cast<loff_t>(n);
	return static_cast<ssize_t>(n);
}

ssize_t iter_write(struct kiocb *iocb, struct iov_iter *from)
{
	st.calls++;
	size_t n = copy_from_iter(st.data + iocb->ki_pos,
				  min_t(size_t, iov_iter_count(from), sizeof(st.data) - static_cast<size_t>(iocb->ki_pos)),
				  from);
	iocb->ki_pos += static_cast<loff_t>(n);
	st.size = max(st.size, iocb->ki_pos);
	return static_cast<ssize_t>(n);
}

constexpr struct file_operations loop_fops = {
	.llseek = generic_file_llseek,
	.read = buf_read,
	.write = buf_write,
};
constexpr struct file_operations iter_fops = {
	.llseek = generic_file_llseek,
	.read_iter = iter_read,
	.write_iter = iter_write,
};

/* The vector lives at the start of the user pages, its buffers from the
 * second page on. */
struct iovec __user *uvec() { return reinterpret_cast<struct iovec __user *>(uaddr(0)); }

bool put_vector(const size_t *lens, unsigned int n, unsigned long buf_off = PAGE_SIZE)
{
	struct iovec iov[16];

	for (unsigned int i = 0; i < n; i++) {
		iov[i].iov_base = uaddr(buf_off);
		iov[i].iov_len = lens[i];
		buf_off += 32;
	}
	return !copy_to_user(uvec(), iov, n * sizeof(iov[0]));
}

unsigned int install(struct file *f)
{
	int fd = get_unused_fd_flags(0);

	if (fd >= 0)
		fd_install(static_cast<unsigned int>(fd), f);
	return static_cast<unsigned int>(fd);
}

/* Scatter and gather with both kinds of file; each segment of the
 * vector starts 32 bytes after the previous one. */
void vectors_scatter_and_gather_body(ktest *t, const struct file_operations *fops, bool one_call)
{
	object *o = new_object(S_IFREG | 0644, fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_RDWR);
	KASSERT_TRUE(t, !IS_ERR(f));
	unsigned int fd = install(f);

	st = {};
	const char *text = "abcdefghijklmnopqrstuvwxyz";
	memcpy(st.data, text, 26);
	st.size = 26;

	const size_t lens[] = {3, 0, 5, 4};
	KASSERT_TRUE(t, put_vector(lens, 4));
	struct task_io_accounting before = current->ioac;
	KEXPECT_EQ(t, sys_readv(fd, uvec(), 4), 12);
	KEXPECT_EQ(t, f->f_pos, 12);
	KEXPECT_EQ(t, st.calls, one_call ? 1 : 3);
	char got[8];
	const struct {
		unsigned long off;
		const char *want;
		size_t len;
	} parts[] = {{PAGE_SIZE, "abc", 3}, {PAGE_SIZE + 64, "defgh", 5}, {PAGE_SIZE + 96, "ijkl", 4}};
	for (const auto &p : parts) {
		KASSERT_EQ(t, copy_from_user(got, uaddr(p.off), p.len), 0ul);
		KEXPECT_MEMEQ(t, got, p.want, p.len);
	}
	KEXPECT_EQ(t, current->ioac.rchar - before.rchar, 12u);
	KEXPECT_EQ(t, current->ioac.syscr - before.syscr, 1u);

	/* A vector longer than the rest of the file stops at its end. */
	const size_t tail[] = {10, 10};
	KASSERT_TRUE(t, put_vector(tail, 2));
	KEXPECT_EQ(t, sys_readv(fd, uvec(), 2), 14);
	KEXPECT_EQ(t, f->f_pos, 26);

	/* Gather: the segments land one after another at the position. */
	KASSERT_EQ(t, copy_to_user(uaddr(PAGE_SIZE), "12", 2), 0ul);
	KASSERT_EQ(t, copy_to_user(uaddr(PAGE_SIZE + 32), "345", 3), 0ul);
	const size_t wl[] = {2, 3};
	KASSERT_TRUE(t, put_vector(wl, 2));
	KEXPECT_EQ(t, ksys_lseek(fd, 4, SEEK_SET), 4);
	before = current->ioac;
	KEXPECT_EQ(t, sys_writev(fd, uvec(), 2), 5);
	KEXPECT_EQ(t, f->f_pos, 9);
	KEXPECT_MEMEQ(t, st.data, "abcd12345jkl", 12);
	KEXPECT_EQ(t, current->ioac.wchar - before.wchar, 5u);
	KEXPECT_EQ(t, current->ioac.syscw - before.syscw, 1u);

	KEXPECT_EQ(t, close_fd(fd), 0);
	free_object(o);
}

void vectors_scatter_and_gather(ktest *t)
{
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] { vectors_scatter_and_gather_body(t, &iter_fops, true); });
	});
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] { vectors_scatter_and_gather_body(t, &loop_fops, false); });
	});
}

/* Segment by segment: a short transfer ends the loop, an error after
 * data gives the data, an error first gives the error. */
void loop_path_stops_short_and_on_errors_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644, &loop_fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_RDWR);
	KASSERT_TRUE(t, !IS_ERR(f));
	unsigned int fd = install(f);
	const size_t lens[] = {10, 10, 10};
	KASSERT_TRUE(t, put_vector(lens, 3));

	const struct {
		const char *what;
		int fail_call;
		ssize_t result;
		int calls;
	} cases[] = {
		{"short second segment", 0, 15, 2},
		{"error after data", 2, 10, 2},
		{"error first", 1, -EIO, 1},
	};
	for (const auto &c : cases) {
		st = {};
		st.size = 15;
		st.fail_call = c.fail_call;
		f->f_pos = 0;
		ssize_t ret = sys_readv(fd, uvec(), 3);
		if (ret != c.result || st.calls != c.calls)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld after %d calls, expected %ld after %d", c.what,
				   static_cast<long>(ret), st.calls, static_cast<long>(c.result), c.calls);
		/* The position follows what was read; an error moves nothing. */
		KEXPECT_EQ(t, f->f_pos, c.result > 0 ? c.result : 0);
	}
	KEXPECT_EQ(t, close_fd(fd), 0);
	free_object(o);
}

void loop_path_stops_short_and_on_errors(ktest *t)
{
	user_fixture::with_user_memory(t, [&] { files_fixture::private_files([&] { loop_path_stops_short_and_on_errors_body(t); }); });
}

/* The checks before any transfer, and the counters they leave. */
void vector_limits_and_errors_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644, &iter_fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(f));
	unsigned int fd = install(f);
	st = {};
	st.size = 26;

	/* More than the eight records kept on the stack. */
	size_t many[12];
	for (size_t &l : many)
		l = 2;
	KASSERT_TRUE(t, put_vector(many, 12));
	KEXPECT_EQ(t, sys_readv(fd, uvec(), 12), 24);

	const size_t huge[] = {0x80000000u};
	KASSERT_TRUE(t, put_vector(huge, 1));
	const struct {
		const char *what;
		unsigned long fd;
		struct iovec __user *vec;
		unsigned long n;
		bool write;
		long result;
	} cases[] = {
		{"empty vector", fd, uvec(), 0, false, 0},
		{"too many records", fd, uvec(), UIO_MAXIOV + 1, false, -EINVAL},
		{"record length with the top bit", fd, uvec(), 1, false, -EINVAL},
		{"vector outside user space", fd, reinterpret_cast<struct iovec __user *>(0x80000000ul), 1, false, -EFAULT},
		{"descriptor not open", 1000, uvec(), 1, false, -EBADF},
		{"write to a read-only file", fd, uvec(), 0, true, -EBADF},
	};
	for (const auto &c : cases) {
		struct task_io_accounting before = current->ioac;
		st.calls = 0;
		long ret = c.write ? sys_writev(c.fd, c.vec, c.n) : sys_readv(c.fd, c.vec, c.n);
		u64 counted = c.write ? current->ioac.syscw - before.syscw : current->ioac.syscr - before.syscr;
		if (ret != c.result || st.calls || counted != 1)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld (%d calls, counted %llu), expected %ld", c.what, ret,
				   st.calls, static_cast<unsigned long long>(counted), c.result);
	}
	KEXPECT_EQ(t, close_fd(fd), 0);
	free_object(o);
}

void vector_limits_and_errors(ktest *t)
{
	user_fixture::with_user_memory(t, [&] { files_fixture::private_files([&] { vector_limits_and_errors_body(t); }); });
}

const ktest_case cases[] = {
	KTEST_CASE(vectors_scatter_and_gather),
	KTEST_CASE(loop_path_stops_short_and_on_errors),
	KTEST_CASE(vector_limits_and_errors),
	{},
};

} // namespace

KTEST_SUITE(vectored, KTEST_LATE, cases);
