/*
 * Read, write and seek on files without a file system: the order of the
 * checks, the count limit, positions of ordinary, positional and stream
 * transfers, kernel-buffer transfers, the write preconditions, the seek
 * library and the seek calls, and the task's I/O counters.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <vorix/uio.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/resource.h>
#include <uapi/vorix/stat.h>

#include "files_fixture.h"
#include "user_fixture.h"

namespace {

using files_fixture::free_object;
using files_fixture::new_object;
using files_fixture::object;
using files_fixture::open_object;
using user_fixture::uaddr;

/* A file backed by a small buffer; size grows with writes. */
struct store {
	char data[256];
	loff_t size;
	/* what the last call of an operation saw */
	int calls;
	size_t count;
	bool had_pos;
};
store st;

ssize_t buf_read(struct file *, char __user *buf, size_t count, loff_t *ppos)
{
	loff_t pos = ppos ? *ppos : 0;

	st.calls++;
	st.count = count;
	st.had_pos = ppos;
	if (pos >= st.size)
		return 0;
	size_t n = min_t(size_t, count, static_cast<size_t>(st.size - pos));
	if (copy_to_user(buf, st.data + pos, n))
		return -EFAULT;
	if (ppos)
		*ppos = pos + n;
	return static_cast<ssize_t>(n);
}

ssize_t buf_write(struct file *, const char __user *buf, size_t count, loff_t *ppos)
{
	loff_t pos = ppos ? *ppos : 0;

	st.calls++;
	st.count = count;
	st.had_pos = ppos;
	if (pos >= static_cast<loff_t>(sizeof(st.data)))
		return -ENOSPC;
	size_t n = min_t(size_t, count, sizeof(st.data) - static_cast<size_t>(pos));
	if (copy_from_user(st.data + pos, buf, n))
		return -EFAULT;
	if (ppos)
		*ppos = pos + n;
	st.size = max(st.size, pos + static_cast<loff_t>(n));
	return static_cast<ssize_t>(n);
}

ssize_t iter_read(struct kiocb *iocb, struct iov_iter *to)
{
	st.calls++;
	st.count = iov_iter_count(to);
	if (iocb->ki_pos >= st.size)
		return 0;
	size_t n = copy_to_iter(st.data + iocb->ki_pos,
				min_t(size_t, iov_iter_count(to), static_cast<size_t>(st.size - iocb->ki_pos)), to);
	if (!n)
		return -EFAULT;
	iocb->ki_pos += n;
	return static_cast<ssize_t>(n);
}

ssize_t iter_write(struct kiocb *iocb, struct iov_iter *from)
{
	st.calls++;
	st.count = iov_iter_count(from);
	if (iocb->ki_pos >= static_cast<loff_t>(sizeof(st.data)))
		return -ENOSPC;
	size_t n = copy_from_iter(st.data + iocb->ki_pos,
				  min_t(size_t, iov_iter_count(from), sizeof(st.data) - static_cast<size_t>(iocb->ki_pos)),
				  from);
	if (!n)
		return -EFAULT;
	iocb->ki_pos += n;
	st.size = max(st.size, iocb->ki_pos);
	return static_cast<ssize_t>(n);
}

/* Records the call and moves nothing: reaches the limits without memory. */
ssize_t record_read(struct file *, char __user *, size_t count, loff_t *ppos)
{
	st.calls++;
	st.count = count;
	st.had_pos = ppos;
	return static_cast<ssize_t>(count);
}

ssize_t record_write(struct file *, const char __user *, size_t count, loff_t *ppos)
{
	return record_read(nullptr, nullptr, count, ppos);
}

int open_stream(struct inode *inode, struct file *file) { return stream_open(inode, file); }

constexpr struct file_operations buf_fops = {
	.llseek = generic_file_llseek,
	.read = buf_read,
	.write = buf_write,
};
constexpr struct file_operations iter_fops = {
	.llseek = default_llseek,
	.read_iter = iter_read,
	.write_iter = iter_write,
};
constexpr struct file_operations both_fops = {
	.llseek = generic_file_llseek,
	.read = buf_read,
	.write = buf_write,
	.read_iter = iter_read,
	.write_iter = iter_write,
};
constexpr struct file_operations record_fops = {
	.llseek = noop_llseek,
	.read = record_read,
	.write = record_write,
};
constexpr struct file_operations stream_fops = {
	.read = record_read,
	.write = record_write,
	.open = open_stream,
};

void reset_store(const char *text)
{
	st = {};
	st.size = static_cast<loff_t>(strlen(text));
	memcpy(st.data, text, strlen(text));
}

struct task_io_accounting io_before() { return current->ioac; }

/* The checks of read and write in their order: mode, operations, user
 * range, count and position, then the operation. */
void check_order_of_read_and_write_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644, &record_fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_RDWR);
	KASSERT_TRUE(t, !IS_ERR(f));

	constexpr loff_t none = 0x5a5a5a5a5a5a5a5aLL; /* no position pointer */
	const struct {
		const char *what;
		fmode_t clear, set;
		unsigned long buf;
		size_t count;
		loff_t pos;
		ssize_t result;
		size_t op_count; /* what the operation saw; 0 when it was not called */
	} cases[] = {
		{"not open for it", FMODE_READ | FMODE_WRITE, 0, 0, 1, 0, -EBADF, 0},
		{"no operation", FMODE_HAS_READ | FMODE_HAS_WRITE, 0, 0x80000000ul, 1, 0, -EINVAL, 0},
		{"range before count", 0, 0, 1, 0x80000000u, 0, -EFAULT, 0},
		{"negative count", 0, 0, 0, 0x80000000u, 0, -EINVAL, 0},
		{"count past user space", 0, 0, 0, 0xfffff000u, 0, -EFAULT, 0},
		{"kernel buffer", 0, 0, 0x80000000ul, 1, 0, -EFAULT, 0},
		{"negative position", 0, 0, 0, 1, -1, -EINVAL, 0},
		{"past the largest position", 0, 0, 0, 10, LLONG_MAX - 5, -EINVAL, 0},
		{"unsigned: past the largest", 0, FMODE_UNSIGNED_POS, 0, 10, LLONG_MAX - 5, 10, 10},
		{"unsigned: below zero", 0, FMODE_UNSIGNED_POS, 0, 5, -10, 5, 5},
		{"unsigned: reaching zero", 0, FMODE_UNSIGNED_POS, 0, 10, -10, -EOVERFLOW, 0},
		{"unsigned: most negative", 0, FMODE_UNSIGNED_POS, 0, 0, LLONG_MIN, -EOVERFLOW, 0},
		{"count limit", 0, 0, 0, 0x7ffff001u, 0, 0x7ffff000, 0x7ffff000},
		{"no position", 0, 0, 0, 3, none, 3, 3},
	};
	const fmode_t mode = f->f_mode;

	for (int dir = READ; dir <= WRITE; dir++) {
		for (const auto &c : cases) {
			loff_t pos = c.pos;
			loff_t *ppos = c.pos == none ? nullptr : &pos;
			char __user *buf = reinterpret_cast<char __user *>(c.buf);

			f->f_mode = (mode & ~c.clear) | c.set;
			st = {};
			ssize_t ret = dir == READ ? vfs_read(f, buf, c.count, ppos) : vfs_write(f, buf, c.count, ppos);
			if (ret != c.result || st.count != c.op_count || st.calls != (c.op_count ? 1 : 0))
				ktest_fail(t, __FILE__, __LINE__, "%s %s: %ld (op saw %zu, %d calls), expected %ld (%zu)",
					   dir == READ ? "read" : "write", c.what, ret, st.count, st.calls, c.result,
					   c.op_count);
		}
	}
	f->f_mode = mode;

	/* A count of 0 reaches the operation: the call counts, no bytes. */
	struct task_io_accounting before = io_before();
	st = {};
	loff_t pos = 0;
	KEXPECT_EQ(t, vfs_read(f, nullptr, 0, &pos), 0);
	KEXPECT_EQ(t, st.calls, 1);
	KEXPECT_EQ(t, current->ioac.syscr, before.syscr + 1);
	KEXPECT_EQ(t, current->ioac.rchar, before.rchar);
	KEXPECT_EQ(t, vfs_write(f, nullptr, 7, &pos), 7);
	KEXPECT_EQ(t, current->ioac.syscw, before.syscw + 1);
	KEXPECT_EQ(t, current->ioac.wchar, before.wchar + 7);

	fput(f);
	free_object(o);
}

/* Data and positions through descriptors, for the single-buffer and the
 * iterator operations alike. */
void read_and_write_through_descriptors_body(ktest *t, const struct file_operations *fops)
{
	object *o = new_object(S_IFREG | 0644, fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_RDWR);
	KASSERT_TRUE(t, !IS_ERR(f));
	int fd = get_unused_fd_flags(0);
	KASSERT_TRUE(t, fd >= 0);
	fd_install(static_cast<unsigned int>(fd), f);
	unsigned int ufd = static_cast<unsigned int>(fd);

	reset_store("");
	char __user *ubuf = uaddr(0);
	KASSERT_EQ(t, copy_to_user(ubuf, "hello world", 11), 0ul);

	struct task_io_accounting before = io_before();
	KEXPECT_EQ(t, ksys_write(ufd, ubuf, 11), 11);
	KEXPECT_EQ(t, f->f_pos, 11);
	KEXPECT_MEMEQ(t, st.data, "hello world", 11);

	KEXPECT_EQ(t, ksys_lseek(ufd, 0, SEEK_SET), 0);
	char __user *out = uaddr(PAGE_SIZE);
	KEXPECT_EQ(t, ksys_read(ufd, out, 5), 5);
	KEXPECT_EQ(t, f->f_pos, 5);
	KEXPECT_EQ(t, ksys_read(ufd, out + 5, 100), 6);
	KEXPECT_EQ(t, ksys_read(ufd, out + 11, 100), 0);
	KEXPECT_EQ(t, f->f_pos, 11);
	char back[11];
	KASSERT_EQ(t, copy_from_user(back, out, 11), 0ul);
	KEXPECT_MEMEQ(t, back, "hello world", 11);

	KEXPECT_EQ(t, current->ioac.rchar - before.rchar, 11u);
	KEXPECT_EQ(t, current->ioac.wchar - before.wchar, 11u);
	KEXPECT_EQ(t, current->ioac.syscr - before.syscr, 3u);
	KEXPECT_EQ(t, current->ioac.syscw - before.syscw, 1u);

	/* A failed transfer leaves the position alone. */
	KEXPECT_EQ(t, ksys_lseek(ufd, 2, SEEK_SET), 2);
	KEXPECT_EQ(t, ksys_read(ufd, reinterpret_cast<char __user *>(0x80000000ul), 4), -EFAULT);
	KEXPECT_EQ(t, f->f_pos, 2);

	/* Positional transfers use their own position. */
	KEXPECT_EQ(t, ksys_pread64(ufd, out, 5, 6), 5);
	KASSERT_EQ(t, copy_from_user(back, out, 5), 0ul);
	KEXPECT_MEMEQ(t, back, "world", 5);
	KEXPECT_EQ(t, ksys_pwrite64(ufd, ubuf, 5, 20), 5);
	KEXPECT_EQ(t, st.size, 25);
	KEXPECT_EQ(t, f->f_pos, 2);

	KEXPECT_EQ(t, close_fd(ufd), 0);
	KEXPECT_EQ(t, ksys_read(ufd, out, 1), -EBADF);
	KEXPECT_EQ(t, ksys_write(ufd, ubuf, 1), -EBADF);
	free_object(o);
}

void read_and_write_through_descriptors(ktest *t)
{
	const struct file_operations *tables[] = {&buf_fops, &iter_fops};

	for (const struct file_operations *fops : tables)
		user_fixture::with_user_memory(t, [&] {
			files_fixture::private_files([&] { read_and_write_through_descriptors_body(t, fops); });
		});
}

/* pread64 checks the position before the descriptor, and the descriptor
 * before positional capability; streams never see a position. */
void positional_and_stream_transfers(ktest *t)
{
	files_fixture::with_private_files([&] {
		object *o = new_object(S_IFCHR | 0644, &stream_fops);
		KASSERT_TRUE(t, o);
		struct file *f = open_object(o, O_RDWR);
		KASSERT_TRUE(t, !IS_ERR(f));
		KEXPECT_TRUE(t, f->f_mode & FMODE_STREAMING);
		int fd = get_unused_fd_flags(0);
		KASSERT_TRUE(t, fd >= 0);
		fd_install(static_cast<unsigned int>(fd), f);
		unsigned int ufd = static_cast<unsigned int>(fd);

		KEXPECT_EQ(t, ksys_pread64(1000, nullptr, 1, -1), -EINVAL);
		KEXPECT_EQ(t, ksys_pwrite64(1000, nullptr, 1, -1), -EINVAL);
		KEXPECT_EQ(t, ksys_pread64(1000, nullptr, 1, 0), -EBADF);
		KEXPECT_EQ(t, ksys_pread64(ufd, nullptr, 1, 0), -ESPIPE);
		KEXPECT_EQ(t, ksys_pwrite64(ufd, nullptr, 1, 0), -ESPIPE);

		st = {};
		st.had_pos = true;
		KEXPECT_EQ(t, ksys_read(ufd, nullptr, 4), 4);
		KEXPECT_FALSE(t, st.had_pos);
		st.had_pos = true;
		KEXPECT_EQ(t, ksys_write(ufd, nullptr, 4), 4);
		KEXPECT_FALSE(t, st.had_pos);
		KEXPECT_EQ(t, f->f_pos, 0);

		/* Not seekable: whence is checked first. */
		KEXPECT_EQ(t, ksys_lseek(ufd, 0, 5), -EINVAL);
		KEXPECT_EQ(t, ksys_lseek(ufd, 0, SEEK_SET), -ESPIPE);
		KEXPECT_EQ(t, close_fd(ufd), 0);
		free_object(o);
	});
}

/* Kernel buffers go only to files whose sole data path is the iterator. */
void kernel_buffer_transfers(ktest *t)
{
	sched_test::on_thread([&] {
		const struct {
			const struct file_operations *fops;
			ssize_t result;
		} cases[] = {
			{&iter_fops, 5},
			{&both_fops, -EINVAL},
			{&buf_fops, -EINVAL},
		};
		for (const auto &c : cases) {
			object *o = new_object(S_IFREG | 0644, c.fops);
			KASSERT_TRUE(t, o);
			struct file *f = open_object(o, O_RDWR);
			KASSERT_TRUE(t, !IS_ERR(f));
			reset_store("0123456789");
			char buf[8] = {};
			loff_t pos = 3;
			struct task_io_accounting before = io_before();
			u64 mark = ktest_log_mark();

			KEXPECT_EQ(t, kernel_read(f, buf, 5, &pos), c.result);
			if (c.result > 0) {
				KEXPECT_MEMEQ(t, buf, "34567", 5);
				KEXPECT_EQ(t, pos, 8);
				KEXPECT_EQ(t, current->ioac.rchar - before.rchar, 5u);
				KEXPECT_EQ(t, current->ioac.syscr - before.syscr, 1u);
			} else {
				KEXPECT_EQ(t, pos, 3);
				KEXPECT_EQ(t, current->ioac.syscr, before.syscr);
			}
			pos = 1;
			KEXPECT_EQ(t, kernel_write(f, "abcde", 5, &pos), c.result);
			if (c.result > 0) {
				KEXPECT_MEMEQ(t, st.data, "0abcde6789", 10);
				KEXPECT_EQ(t, pos, 6);
			}
			/* Each refusal says so, naming the direction. */
			KEXPECT_EQ(t, ktest_logged_since(mark, "kernel read not supported for file "), c.result < 0);
			KEXPECT_EQ(t, ktest_logged_since(mark, "kernel write not supported for file "), c.result < 0);
			/* The range check runs first for the checked forms. */
			pos = -1;
			KEXPECT_EQ(t, kernel_read(f, buf, 1, &pos), -EINVAL);
			fput(f);
			free_object(o);
		}
	});
}

/* A frozen file system keeps its access times and holds writers off until
 * it thaws. */
void frozen_file_systems_hold_writers_and_keep_times(ktest *t)
{
	sched_test::on_thread([&] {
		object *o = new_object(S_IFREG | 0644, &iter_fops);
		KASSERT_TRUE(t, o);
		struct super_block *sb = o->sb;
		o->inode->i_atime = {};
		KASSERT_EQ(t, freeze_super(sb, FREEZE_HOLDER_KERNEL), 0);
		KEXPECT_FALSE(t, sb_start_write_trylock(sb));
		touch_atime(&o->path);
		KEXPECT_EQ(t, o->inode->i_atime.tv_sec, 0);
		KEXPECT_EQ(t, thaw_super(sb, FREEZE_HOLDER_KERNEL), 0);
		KEXPECT_TRUE(t, sb_start_write_trylock(sb));
		sb_end_write(sb);
		touch_atime(&o->path);
		KEXPECT_NE(t, o->inode->i_atime.tv_sec, 0);
		free_object(o);
	});
}

/* The preconditions a file system's write_iter calls. */
void write_preconditions(ktest *t)
{
	sched_test::on_thread([&] {
		object *o = new_object(S_IFREG | 0644, &iter_fops);
		KASSERT_TRUE(t, o);
		o->inode->i_size = 1000;
		struct file *f = open_object(o, O_RDWR);
		KASSERT_TRUE(t, !IS_ERR(f));
		static char data[64];
		struct kvec kv = {data, sizeof(data)};

		const struct {
			const char *what;
			unsigned int f_flags;
			int ki_flags;
			fmode_t mode;
			loff_t pos;
			ssize_t result;
			loff_t end_pos;
		} cases[] = {
			{"small file limit cuts", 0, 0, 0, 0x7fffffe0, 31, 0x7fffffe0},
			{"small file limit refuses", 0, 0, 0, 0x7fffffff, -EFBIG, 0x7fffffff},
			{"large file", O_LARGEFILE, 0, 0, 0x7fffffff, 64, 0x7fffffff},
			{"append starts at the end", 0, IOCB_APPEND, 0, 5, 64, 1000},
			{"no wait, buffered", 0, IOCB_NOWAIT, 0, 0, -EINVAL, 0},
			{"no wait, direct", 0, IOCB_NOWAIT | IOCB_DIRECT, 0, 0, 64, 0},
			{"no wait, async buffered", 0, IOCB_NOWAIT, FMODE_ASYNC_BUFFERED_WRITE, 0, 64, 0},
		};
		const unsigned int flags = f->f_flags;
		const fmode_t mode = f->f_mode;

		for (const auto &c : cases) {
			struct kiocb kiocb;
			struct iov_iter from;

			f->f_flags = flags | c.f_flags;
			f->f_mode = mode | c.mode;
			init_sync_kiocb(&kiocb, f);
			kiocb.ki_flags |= c.ki_flags;
			kiocb.ki_pos = c.pos;
			iov_iter_kvec(&from, ITER_SOURCE, &kv, 1, sizeof(data));
			ssize_t ret = generic_write_checks(&kiocb, &from);
			if (ret != c.result || kiocb.ki_pos != c.end_pos ||
			    (ret >= 0 && iov_iter_count(&from) != static_cast<size_t>(ret)))
				ktest_fail(t, __FILE__, __LINE__, "%s: %ld at %lld, expected %ld at %lld", c.what, ret,
					   kiocb.ki_pos, c.result, c.end_pos);
		}
		f->f_flags = flags;
		f->f_mode = mode;

		loff_t count;
		/* A swap file is never written; an empty write is not checked further. */
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, f);
		count = 0;
		kiocb.ki_flags |= IOCB_NOWAIT;
		KEXPECT_EQ(t, generic_write_checks_count(&kiocb, &count), 0);
		o->inode->i_flags |= S_SWAPFILE;
		KEXPECT_EQ(t, generic_write_checks_count(&kiocb, &count), -ETXTBSY);
		o->inode->i_flags &= ~S_SWAPFILE;

		fput(f);
		free_object(o);
	});
}

/* RLIMIT_FSIZE: a write starting at the limit raises SIGXFSZ. The check
 * runs on a real kernel thread, which has a signal state of its own. */
struct fsize_probe {
	struct file *file;
	int cut, refused;
	loff_t count;
	bool pending_before, pending_after;
	struct completion done;
};

int fsize_probe_fn(void *data)
{
	fsize_probe *p = static_cast<fsize_probe *>(data);

	allow_signal(SIGXFSZ);
	current->signal->rlim[RLIMIT_FSIZE].rlim_cur = 100;
	p->count = 64;
	p->cut = generic_write_check_limits(p->file, 90, &p->count);
	p->pending_before = sigismember(&current->pending.signal, SIGXFSZ);
	loff_t count = 64;
	p->refused = generic_write_check_limits(p->file, 100, &count);
	p->pending_after = sigismember(&current->pending.signal, SIGXFSZ);
	flush_signals(current);
	complete(&p->done);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

void file_size_limit_raises_sigxfsz(ktest *t)
{
	sched_test::on_thread([&] {
		object *o = new_object(S_IFREG | 0644, &iter_fops);
		KASSERT_TRUE(t, o);
		struct file *f = open_object(o, O_RDWR);
		KASSERT_TRUE(t, !IS_ERR(f));
		fsize_probe p = {};
		p.file = f;
		init_completion(&p.done);
		struct task_struct *k = kthread_run(fsize_probe_fn, &p, "ktest_fsize");
		KASSERT_TRUE(t, !IS_ERR(k));
		wait_for_completion(&p.done);
		KEXPECT_EQ(t, kthread_stop(k), 0);
		KEXPECT_EQ(t, p.cut, 0);
		KEXPECT_EQ(t, p.count, 10);
		KEXPECT_FALSE(t, p.pending_before);
		KEXPECT_EQ(t, p.refused, -EFBIG);
		KEXPECT_TRUE(t, p.pending_after);
		fput(f);
		free_object(o);
	});
}

struct seek_case {
	const char *what;
	int whence;
	loff_t start, offset, result, end;
};

void run_seeks(ktest *t, struct file *f, loff_t (*seek)(struct file *, loff_t, int, loff_t), loff_t size,
	       const seek_case *cases, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const seek_case &c = cases[i];

		f->f_pos = c.start;
		f->f_version = 7;
		loff_t ret = seek(f, c.offset, c.whence, size);
		/* Only a move of the position forgets the version. */
		u64 version = f->f_pos != c.start ? 0 : 7;
		if (ret != c.result || f->f_pos != c.end || f->f_version != version)
			ktest_fail(t, __FILE__, __LINE__, "%s: %lld (pos %lld, version %llu), expected %lld (pos %lld)",
				   c.what, ret, f->f_pos, f->f_version, c.result, c.end);
	}
}

loff_t with_generic(struct file *f, loff_t off, int whence, loff_t) { return generic_file_llseek(f, off, whence); }
loff_t with_default(struct file *f, loff_t off, int whence, loff_t) { return default_llseek(f, off, whence); }
loff_t with_no_end(struct file *f, loff_t off, int whence, loff_t) { return no_seek_end_llseek(f, off, whence); }
loff_t with_noop(struct file *f, loff_t off, int whence, loff_t) { return noop_llseek(f, off, whence); }

/* The seek library on a 100-byte file whose file system allows 1000. */
void seek_library_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644, &buf_fops);
	KASSERT_TRUE(t, o);
	o->inode->i_size = 100;
	o->sb->s_maxbytes = 1000;
	struct file *f = open_object(o, O_RDWR);
	KASSERT_TRUE(t, !IS_ERR(f));

	const seek_case generic[] = {
		{"data inside", SEEK_DATA, 0, 40, 40, 40},
		{"hole inside", SEEK_HOLE, 0, 40, 100, 100},
		{"data at the end", SEEK_DATA, 0, 100, -ENXIO, 0},
		{"hole beyond", SEEK_HOLE, 0, 150, -ENXIO, 0},
		{"data below zero", SEEK_DATA, 0, -1, -ENXIO, 0},
		{"end, before the start", SEEK_END, 0, -200, -EINVAL, 0},
		{"end, back 10", SEEK_END, 0, -10, 90, 90},
		{"relative", SEEK_CUR, 10, 5, 15, 15},
		{"query", SEEK_CUR, 33, 0, 33, 33},
		{"to where it is", SEEK_SET, 33, 33, 33, 33},
		{"past the maximum", SEEK_SET, 0, 1001, -EINVAL, 0},
		{"at the maximum", SEEK_SET, 0, 1000, 1000, 1000},
	};
	run_seeks(t, f, with_generic, 0, generic, ARRAY_SIZE(generic));

	const seek_case defaults[] = {
		{"data below zero", SEEK_DATA, 0, -1, -EINVAL, 0},
		{"data at the end", SEEK_DATA, 0, 100, -ENXIO, 0},
		{"hole inside", SEEK_HOLE, 0, 10, 100, 100},
		{"no upper bound", SEEK_SET, 0, 1LL << 40, 1LL << 40, 1LL << 40},
		{"end, to zero", SEEK_END, 5, -100, 0, 0},
		{"end, before the start", SEEK_END, 5, -101, -EINVAL, 5},
		{"relative", SEEK_CUR, 10, -4, 6, 6},
		{"query", SEEK_CUR, 12, 0, 12, 12},
	};
	run_seeks(t, f, with_default, 0, defaults, ARRAY_SIZE(defaults));

	const seek_case fixed[] = {
		{"data", SEEK_DATA, 0, 0, -EINVAL, 0},
		{"past the size", SEEK_SET, 0, 51, -EINVAL, 0},
		{"end", SEEK_END, 0, -10, 40, 40},
		{"relative", SEEK_CUR, 40, 10, 50, 50},
	};
	run_seeks(t, f, fixed_size_llseek, 50, fixed, ARRAY_SIZE(fixed));

	const seek_case no_end[] = {
		{"end", SEEK_END, 0, 0, -EINVAL, 0},
		{"far", SEEK_SET, 0, 1LL << 50, 1LL << 50, 1LL << 50},
		{"hole", SEEK_HOLE, 0, 0, -EINVAL, 0},
	};
	run_seeks(t, f, with_no_end, 0, no_end, ARRAY_SIZE(no_end));

	const seek_case no_end_size[] = {
		{"past the size", SEEK_SET, 0, 11, -EINVAL, 0},
		{"relative", SEEK_CUR, 4, 6, 10, 10},
		{"end", SEEK_END, 0, 0, -EINVAL, 0},
	};
	run_seeks(t, f, no_seek_end_llseek_size, 10, no_end_size, ARRAY_SIZE(no_end_size));

	const seek_case noop[] = {
		{"set", SEEK_SET, 9, 50, 9, 9},
		{"invalid whence", 7, 9, 50, 9, 9},
	};
	run_seeks(t, f, with_noop, 0, noop, ARRAY_SIZE(noop));

	/* Negative positions are valid only for files that say so. */
	KEXPECT_EQ(t, vfs_setpos(f, -5, 1000), -EINVAL);
	f->f_mode |= FMODE_UNSIGNED_POS;
	KEXPECT_EQ(t, vfs_setpos(f, -5, 1000), -5);
	KEXPECT_EQ(t, f->f_pos, -5);
	f->f_mode &= ~FMODE_UNSIGNED_POS;

	fput(f);
	free_object(o);
}

/* lseek and llseek: results beyond 32 bits, and the 64-bit result record. */
void seek_calls(ktest *t)
{
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			object *o = new_object(S_IFREG | 0644, &iter_fops);
			KASSERT_TRUE(t, o);
			struct file *f = open_object(o, O_RDWR);
			KASSERT_TRUE(t, !IS_ERR(f));
			int fd = get_unused_fd_flags(0);
			KASSERT_TRUE(t, fd >= 0);
			fd_install(static_cast<unsigned int>(fd), f);
			unsigned int ufd = static_cast<unsigned int>(fd);

			KEXPECT_EQ(t, ksys_lseek(ufd, 0x7fffffff, SEEK_SET), 0x7fffffff);
			KEXPECT_EQ(t, ksys_lseek(ufd, 1, SEEK_CUR), -EOVERFLOW);
			KEXPECT_EQ(t, f->f_pos, 0x80000000LL);
			KEXPECT_EQ(t, ksys_lseek(ufd, 0, 5), -EINVAL);
			KEXPECT_EQ(t, ksys_lseek(1000, 0, SEEK_SET), -EBADF);

			loff_t __user *res = reinterpret_cast<loff_t __user *>(uaddr(64));
			KEXPECT_EQ(t, ksys_llseek(ufd, 0, 0, res, SEEK_CUR), 0);
			u8 bytes[8];
			KASSERT_EQ(t, copy_from_user(bytes, res, 8), 0ul);
			const u8 want[8] = {0, 0, 0, 0, 0x80, 0, 0, 0};
			KEXPECT_MEMEQ(t, bytes, want, 8);

			KEXPECT_EQ(t, ksys_llseek(ufd, 1, 2, res, SEEK_SET), 0);
			KASSERT_EQ(t, copy_from_user(bytes, res, 8), 0ul);
			const u8 want2[8] = {0, 0, 0, 1, 0, 0, 0, 2};
			KEXPECT_MEMEQ(t, bytes, want2, 8);

			/* The position moves even when the result cannot be stored. */
			KEXPECT_EQ(t, ksys_llseek(ufd, 0, 77, reinterpret_cast<loff_t __user *>(0x80000000ul), SEEK_SET),
				   -EFAULT);
			KEXPECT_EQ(t, f->f_pos, 77);
			KEXPECT_EQ(t, ksys_llseek(ufd, 0, 0, res, 5), -EINVAL);
			KEXPECT_EQ(t, ksys_llseek(ufd, 0xffffffffu, 0xffffffffu, res, SEEK_SET), -EINVAL);

			KEXPECT_EQ(t, close_fd(ufd), 0);
			free_object(o);
		});
	});
}

/* Files are released by the delayed work of kernel threads, which
 * flush_delayed_fput runs at once. */
void check_order_of_read_and_write(ktest *t)
{
	sched_test::on_thread([t] { check_order_of_read_and_write_body(t); });
}

void seek_library(ktest *t)
{
	sched_test::on_thread([t] { seek_library_body(t); });
}

const ktest_case cases[] = {
	KTEST_CASE(check_order_of_read_and_write),
	KTEST_CASE(read_and_write_through_descriptors),
	KTEST_CASE(positional_and_stream_transfers),
	KTEST_CASE(kernel_buffer_transfers),
	KTEST_CASE(write_preconditions),
	KTEST_CASE(frozen_file_systems_hold_writers_and_keep_times),
	KTEST_CASE(file_size_limit_raises_sigxfsz),
	KTEST_CASE(seek_library),
	KTEST_CASE(seek_calls),
	{},
};

} // namespace

KTEST_SUITE(read_write, KTEST_LATE, cases);
