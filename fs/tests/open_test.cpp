/*
 * The common opening step on a bare inode: the access it takes and gives
 * back, the mode bits it derives, path-only opens, and failures before and
 * after the file is open (a failure after it runs the file system's
 * release once, through the caller's fput).
 */
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/slab.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "files_fixture.h"

namespace {

struct counts {
	int opens, releases, open_result;
};
counts calls;

int count_open(struct inode *, struct file *)
{
	calls.opens++;
	return calls.open_result;
}

int count_release(struct inode *, struct file *)
{
	calls.releases++;
	return 0;
}

ssize_t read_nothing(struct file *, char __user *, size_t, loff_t *) { return 0; }

constexpr struct file_operations counted_fops = {
	.llseek = nullptr,
	.read = read_nothing,
	.open = count_open,
	.release = count_release,
};

using files_fixture::object;

object *new_object(umode_t mode) { return files_fixture::new_object(mode, &counted_fops); }

struct file *open_on(object *o, int flags)
{
	calls = {};
	return dentry_open(&o->path, flags, current_cred());
}

void direct_io_refusal_after_open_releases_once_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644);
	KASSERT_TRUE(t, o);

	struct file *f = open_on(o, O_RDONLY | O_DIRECT);
	KEXPECT_EQ(t, PTR_ERR(f), -EINVAL);
	flush_delayed_fput();
	KEXPECT_EQ(t, calls.opens, 1);
	KEXPECT_EQ(t, calls.releases, 1);
	KEXPECT_EQ(t, atomic_read(&o->inode->i_readcount), 0);
	files_fixture::free_object(o);
}

void failed_open_operation_is_not_released_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644);
	KASSERT_TRUE(t, o);

	calls = {};
	calls.open_result = -EACCES;
	struct file *f = dentry_open(&o->path, O_WRONLY, current_cred());
	KEXPECT_EQ(t, PTR_ERR(f), -EACCES);
	flush_delayed_fput();
	KEXPECT_EQ(t, calls.releases, 0);
	KEXPECT_EQ(t, atomic_read(&o->inode->i_writecount), 0);
	files_fixture::free_object(o);
}

void access_and_mode_bits_of_an_open_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644);
	KASSERT_TRUE(t, o);

	struct file *r = open_on(o, O_RDONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOCTTY | O_APPEND | O_SYNC);
	KASSERT_TRUE(t, !IS_ERR(r));
	KEXPECT_EQ(t, atomic_read(&o->inode->i_readcount), 1);
	KEXPECT_EQ(t, r->f_mode & (FMODE_READ | FMODE_WRITE | FMODE_HAS_READ | FMODE_IS_OPEN | FMODE_POS_LOCKED |
				   FMODE_SEEKABLE | FMODE_POS_READ | FMODE_POS_WRITE),
		   FMODE_READ | FMODE_HAS_READ | FMODE_IS_OPEN | FMODE_POS_LOCKED | FMODE_POS_READ | FMODE_POS_WRITE);
	/* Creation flags are gone; both halves of O_SYNC stay. */
	KEXPECT_EQ(t, r->f_flags, static_cast<unsigned int>(O_APPEND | O_SYNC));
	KEXPECT_EQ(t, r->f_iocb_flags, static_cast<unsigned int>(IOCB_APPEND | IOCB_DSYNC | IOCB_SYNC));

	struct file *w = open_on(o, O_WRONLY);
	KASSERT_TRUE(t, !IS_ERR(w));
	KEXPECT_EQ(t, atomic_read(&o->inode->i_writecount), 1);
	KEXPECT_TRUE(t, w->f_mode & FMODE_WRITE_HELD);
	KEXPECT_FALSE(t, w->f_mode & FMODE_HAS_WRITE);

	fput(r);
	fput(w);
	flush_delayed_fput();
	KEXPECT_EQ(t, atomic_read(&o->inode->i_readcount), 0);
	KEXPECT_EQ(t, atomic_read(&o->inode->i_writecount), 0);

	/* Being executed: writing is refused. */
	atomic_set(&o->inode->i_writecount, -1);
	struct file *denied = open_on(o, O_RDWR);
	KEXPECT_EQ(t, PTR_ERR(denied), -ETXTBSY);
	KEXPECT_EQ(t, calls.opens, 0);
	atomic_set(&o->inode->i_writecount, 0);
	flush_delayed_fput();
	files_fixture::free_object(o);
}

void device_writer_takes_no_write_access_and_path_only_takes_nothing_body(ktest *t)
{
	object *o = new_object(S_IFCHR | 0600);
	KASSERT_TRUE(t, o);

	struct file *w = open_on(o, O_WRONLY);
	KASSERT_TRUE(t, !IS_ERR(w));
	KEXPECT_EQ(t, atomic_read(&o->inode->i_writecount), 0);
	KEXPECT_FALSE(t, w->f_mode & (FMODE_WRITE_HELD | FMODE_POS_LOCKED));
	fput(w);
	flush_delayed_fput();
	KEXPECT_EQ(t, calls.releases, 1);

	struct file *p = open_on(o, O_PATH_ONLY);
	KASSERT_TRUE(t, !IS_ERR(p));
	KEXPECT_EQ(t, p->f_mode, FMODE_PATH_ONLY | FMODE_IS_OPEN);
	KEXPECT_EQ(t, calls.opens, 0);
	KEXPECT_TRUE(t, p->f_op && !p->f_op->read && !p->f_op->release);
	fput(p);
	flush_delayed_fput();
	KEXPECT_EQ(t, calls.releases, 0);
	files_fixture::free_object(o);
}

void stream_and_nonseekable_opens_clear_position_bits(ktest *t)
{
	struct file f = {};

	f.f_mode = FMODE_SEEKABLE | FMODE_POS_READ | FMODE_POS_WRITE | FMODE_POS_LOCKED;
	nonseekable_open(nullptr, &f);
	KEXPECT_EQ(t, f.f_mode, FMODE_POS_LOCKED);
	f.f_mode = FMODE_SEEKABLE | FMODE_POS_READ | FMODE_POS_WRITE | FMODE_POS_LOCKED;
	stream_open(nullptr, &f);
	KEXPECT_EQ(t, f.f_mode, FMODE_STREAMING);
}

/* Files are released by the delayed work of kernel threads, which
 * flush_delayed_fput runs at once; the start-up task's would wait for a
 * return to user mode. */
void direct_io_refusal_after_open_releases_once(ktest *t)
{
	sched_test::on_thread([t] { direct_io_refusal_after_open_releases_once_body(t); });
}

void failed_open_operation_is_not_released(ktest *t)
{
	sched_test::on_thread([t] { failed_open_operation_is_not_released_body(t); });
}

void access_and_mode_bits_of_an_open(ktest *t)
{
	sched_test::on_thread([t] { access_and_mode_bits_of_an_open_body(t); });
}

void device_writer_takes_no_write_access_and_path_only_takes_nothing(ktest *t)
{
	sched_test::on_thread([t] { device_writer_takes_no_write_access_and_path_only_takes_nothing_body(t); });
}

const ktest_case cases[] = {
	KTEST_CASE(direct_io_refusal_after_open_releases_once),
	KTEST_CASE(failed_open_operation_is_not_released),
	KTEST_CASE(access_and_mode_bits_of_an_open),
	KTEST_CASE(device_writer_takes_no_write_access_and_path_only_takes_nothing),
	KTEST_CASE(stream_and_nonseekable_opens_clear_position_bits),
	{},
};

} // namespace

KTEST_SUITE(open, KTEST_LATE, cases);
