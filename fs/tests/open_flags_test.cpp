/*
 * The open calls up to the path walk: validation and translation of open
 * requests, the openat2 record sizes, the order of descriptor reservation
 * and lookup, and close.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/sched/signal.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/resource.h>
#include <uapi/vorix/stat.h>

#include "files_fixture.h"
#include "tree_fixture.h"
#include "user_fixture.h"

namespace {

using user_fixture::uaddr;

/* One request through build_open_flags, and what it must become. */
struct flags_case {
	const char *what;
	u64 flags, mode, resolve;
	int err;
	int open_flag;
	umode_t op_mode;
	int acc_mode, intent, lookup;
};

void validation_and_translation(ktest *t)
{
	constexpr int F = LOOKUP_FOLLOW, O = LOOKUP_OPEN;
	const flags_case cases[] = {
		{"read-only", O_RDONLY, 0, 0, 0, O_RDONLY, 0, MAY_READ, O, F},
		{"write-only", O_WRONLY, 0, 0, 0, O_WRONLY, 0, MAY_WRITE, O, F},
		{"access mode 3", 3, 0, 0, 0, 3, 0, MAY_READ | MAY_WRITE, O, F},
		{"close-on-exec and no-notify are not stored", O_RDWR | O_CLOEXEC | O_NO_NOTIFY, 0, 0, 0, O_RDWR, 0,
		 MAY_READ | MAY_WRITE, O, F},
		{"bit 0x4", 0x4, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"upper half", 1ull << 32, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"bit 0x800000", 0x800000, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"resolve bit 0x40", 0, 0, 0x40, -EINVAL, 0, 0, 0, 0, 0},
		{"beneath and in-root", 0, 0, RESOLVE_BENEATH | RESOLVE_IN_ROOT, -EINVAL, 0, 0, 0, 0, 0},
		{"mode without create", O_RDONLY, 0644, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"mode beyond 07777", O_CREAT, 010000, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"create", O_CREAT | O_WRONLY, 0644, 0, 0, O_CREAT | O_WRONLY, S_IFREG | 0644, MAY_WRITE,
		 O | LOOKUP_CREATE, F},
		{"exclusive create never follows", O_CREAT | O_EXCL | O_RDWR, 0600, 0, 0, O_CREAT | O_EXCL | O_RDWR,
		 S_IFREG | 0600, MAY_READ | MAY_WRITE, O | LOOKUP_CREATE | LOOKUP_EXCL, 0},
		{"create a directory", O_CREAT | O_DIRECTORY, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"unnamed file alone", O_TMPFILE_BIT | O_RDWR, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"unnamed file read-only", O_TMPFILE | O_RDONLY, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"unnamed file", O_TMPFILE | O_RDWR, 0600, 0, 0, O_TMPFILE | O_RDWR, S_IFREG | 0600, MAY_READ | MAY_WRITE,
		 O, F | LOOKUP_DIRECTORY},
		{"path-only with write", O_PATH_ONLY | O_RDWR, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{"path-only", O_PATH_ONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC, 0, 0, 0,
		 O_PATH_ONLY | O_NOFOLLOW | O_DIRECTORY, 0, 0, 0, LOOKUP_DIRECTORY},
		{"full sync", O_SYNC, 0, 0, 0, O_SYNC, 0, MAY_READ, O, F},
		{"sync bit alone", O_SYNC_BIT, 0, 0, 0, O_SYNC, 0, MAY_READ, O, F},
		{"truncate asks for write", O_RDONLY | O_TRUNC, 0, 0, 0, O_TRUNC, 0, MAY_READ | MAY_WRITE, O, F},
		{"append", O_WRONLY | O_APPEND, 0, 0, 0, O_WRONLY | O_APPEND, 0, MAY_WRITE | MAY_APPEND, O, F},
		{"no follow", O_NOFOLLOW, 0, 0, 0, O_NOFOLLOW, 0, MAY_READ, O, 0},
		{"resolution flags", 0, 0, RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH,
		 0, 0, 0, MAY_READ, O,
		 F | LOOKUP_NO_XDEV | LOOKUP_NO_MAGICLINKS | LOOKUP_NO_SYMLINKS | LOOKUP_BENEATH},
		{"in root", 0, 0, RESOLVE_IN_ROOT, 0, 0, 0, MAY_READ, O, F | LOOKUP_IN_ROOT},
		{"cached", 0, 0, RESOLVE_CACHED, 0, 0, 0, MAY_READ, O, F | LOOKUP_CACHED},
		{"cached create", O_CREAT, 0, RESOLVE_CACHED, -EAGAIN, 0, 0, 0, 0, 0},
		{"cached truncate", O_TRUNC, 0, RESOLVE_CACHED, -EAGAIN, 0, 0, 0, 0, 0},
	};

	for (const auto &c : cases) {
		struct open_how how = {c.flags, c.mode, c.resolve};
		struct open_flags op = {};
		int err = build_open_flags(&how, &op);

		if (err != c.err) {
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, expected %d", c.what, err, c.err);
			continue;
		}
		if (err)
			continue;
		if (op.open_flag != c.open_flag || op.mode != c.op_mode || op.acc_mode != c.acc_mode ||
		    op.intent != c.intent || op.lookup_flags != c.lookup)
			ktest_fail(t, __FILE__, __LINE__,
				   "%s: flags %#x mode %#o acc %#x intent %#x lookup %#x, expected %#x %#o %#x %#x %#x",
				   c.what, op.open_flag, op.mode, op.acc_mode, op.intent, op.lookup_flags, c.open_flag,
				   c.op_mode, c.acc_mode, c.intent, c.lookup);
	}
}

/* The older calls drop what openat2 refuses. */
void older_calls_are_lenient(ktest *t)
{
	struct open_how how = build_open_how(0x4 | O_RDWR | O_FOR_EXEC | O_NO_NOTIFY | 0x800000, 0644);
	KEXPECT_EQ(t, how.flags, static_cast<u64>(O_RDWR));
	KEXPECT_EQ(t, how.mode, 0ull);
	KEXPECT_EQ(t, how.resolve, 0ull);

	how = build_open_how(O_PATH_ONLY | O_RDWR | O_CLOEXEC | O_APPEND, 0);
	KEXPECT_EQ(t, how.flags, static_cast<u64>(O_PATH_ONLY | O_CLOEXEC));
	struct open_flags op;
	KEXPECT_EQ(t, build_open_flags(&how, &op), 0);

	how = build_open_how(O_CREAT, 0104755);
	KEXPECT_EQ(t, how.mode, 04755ull);
}

constexpr char missing[] = "/no-such-entry-anywhere";

/* openat2's record sizes, and what is checked before and after the
 * descriptor is reserved. */
void openat2_sizes_and_order_body(ktest *t)
{
	/* A tree of its own is the walk's root. */
	tree_fixture::tree tr;
	KASSERT_TRUE(t, build(&tr));
	KASSERT_TRUE(t, tree_fixture::add(&tr, nullptr, "here", S_IFREG | 0644));
	char __user *name = uaddr(0);
	KASSERT_EQ(t, copy_to_user(name, missing, sizeof(missing)), 0ul);
	auto how = reinterpret_cast<struct open_how __user *>(uaddr(256));
	KASSERT_EQ(t, clear_user(uaddr(256), 64), 0ul);

	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, how, 23), -EINVAL);
	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, how, 4097), -E2BIG);
	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, how, 32), -ENOENT);
	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, how, 4096), -ENOENT);
	u8 one = 1;
	KASSERT_EQ(t, copy_to_user(uaddr(256 + 31), &one, 1), 0ul);
	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, how, 32), -E2BIG);
	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, how, 24), -ENOENT);
	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, reinterpret_cast<struct open_how __user *>(0x80000000ul), 24),
		   -EFAULT);

	/* openat2 refuses what open drops. */
	struct open_how bad = {0x4, 0, 0};
	KASSERT_EQ(t, copy_to_user(how, &bad, sizeof(bad)), 0ul);
	KEXPECT_EQ(t, ksys_openat2(AT_FDCWD, name, how, 24), -EINVAL);
	KEXPECT_EQ(t, do_sys_open(AT_FDCWD, name, 0x4, 0), -ENOENT);
	/* Validation comes before the name is read. */
	KEXPECT_EQ(t, do_sys_open(AT_FDCWD, reinterpret_cast<const char __user *>(0x80000000ul), O_CREAT | O_DIRECTORY,
				  0),
		   -EINVAL);
	KEXPECT_EQ(t, do_sys_open(AT_FDCWD, reinterpret_cast<const char __user *>(0x80000000ul), O_RDONLY, 0),
		   -EFAULT);

	/* A failed lookup gives the reserved descriptor back. */
	KEXPECT_EQ(t, do_sys_open(AT_FDCWD, name, O_RDONLY, 0), -ENOENT);
	int fd = get_unused_fd_flags(0);
	KEXPECT_EQ(t, fd, 0);
	if (fd >= 0)
		put_unused_fd(static_cast<unsigned int>(fd));

	/* A full table is reported before anything about the name. */
	struct rlimit *rl = &current->signal->rlim[RLIMIT_NOFILE];
	const struct rlimit saved = *rl;
	rl->rlim_cur = 0;
	KEXPECT_EQ(t, do_sys_open(AT_FDCWD, name, O_RDONLY, 0), -EMFILE);
	*rl = saved;

	/* A name that is there opens on the lowest free descriptor. */
	static constexpr struct file_operations plain = {};
	d_inode(tr.nodes[0])->i_fop = &plain;
	KEXPECT_EQ(t, do_sys_open(AT_FDCWD, tree_fixture::uname("/here", 512), O_RDONLY, 0), 0L);
	KEXPECT_EQ(t, ksys_close(0), 0L);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void openat2_sizes_and_order(ktest *t)
{
	user_fixture::with_user_memory(t, [&] { files_fixture::private_files([&] { openat2_sizes_and_order_body(t); }); });
}

struct close_calls {
	int flushes, releases, flush_result;
};
close_calls cc;

int count_flush(struct file *, void *)
{
	cc.flushes++;
	return cc.flush_result;
}

int count_release(struct inode *, struct file *)
{
	cc.releases++;
	return 0;
}

constexpr struct file_operations flushed_fops = {
	.flush = count_flush,
	.release = count_release,
};

/* close: the flush result comes back (restarts as EINTR), the descriptor
 * is gone either way, and the last reference is released before close
 * returns. */
void close_reports_flush_and_releases_at_once(ktest *t)
{
	files_fixture::with_private_files([&] {
		const struct {
			int flush_result, result;
		} cases[] = {
			{0, 0}, {-EIO, -EIO}, {-ERESTARTSYS, -EINTR}, {-ERESTARTNOINTR, -EINTR},
			{-ERESTARTNOHAND, -EINTR}, {-ERESTART_RESTARTBLOCK, -EINTR},
		};
		for (const auto &c : cases) {
			files_fixture::object *o = files_fixture::new_object(S_IFREG | 0644, &flushed_fops);
			KASSERT_TRUE(t, o);
			struct file *f = files_fixture::open_object(o, O_RDONLY);
			KASSERT_TRUE(t, !IS_ERR(f));
			int fd = get_unused_fd_flags(0);
			KASSERT_TRUE(t, fd >= 0);
			fd_install(static_cast<unsigned int>(fd), f);

			cc = {};
			cc.flush_result = c.flush_result;
			KEXPECT_EQ(t, ksys_close(static_cast<unsigned int>(fd)), c.result);
			KEXPECT_EQ(t, cc.flushes, 1);
			KEXPECT_EQ(t, cc.releases, 1);
			KEXPECT_EQ(t, ksys_close(static_cast<unsigned int>(fd)), -EBADF);
			files_fixture::free_object(o);
		}
	});
}

const ktest_case cases[] = {
	KTEST_CASE(validation_and_translation),
	KTEST_CASE(older_calls_are_lenient),
	KTEST_CASE(openat2_sizes_and_order),
	KTEST_CASE(close_reports_flush_and_releases_at_once),
	{},
};

} // namespace

KTEST_SUITE(open_flags, KTEST_LATE, cases);
