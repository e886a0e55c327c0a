/*
 * fcntl and ioctl on descriptors: duplication and the close-on-exec flag,
 * which status flags F_SETFL may change and when it refuses, what a
 * path-only descriptor allows, the generic ioctl requests and the hand-over
 * of all others to the file's own operation.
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
#include <uapi/asm/ioctls.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/fs.h>
#include <uapi/vorix/stat.h>

#include "files_fixture.h"
#include "user_fixture.h"

namespace {

using files_fixture::free_object;
using files_fixture::new_object;
using files_fixture::object;
using files_fixture::open_object;
using user_fixture::uaddr;

/* The file's own ioctl: knows one request, records what reached it. */
constexpr unsigned int OWN_REQUEST = 0x40047401;
unsigned int last_cmd;

long own_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	last_cmd = cmd;
	return cmd == OWN_REQUEST ? 7 : -ENOIOCTLCMD;
}

constexpr struct file_operations plain_fops = {};
constexpr struct file_operations ioctl_fops = {.unlocked_ioctl = own_ioctl};

unsigned int install(struct file *f)
{
	int fd = get_unused_fd_flags(0);

	if (fd >= 0)
		fd_install(static_cast<unsigned int>(fd), f);
	return static_cast<unsigned int>(fd);
}

/* F_DUPFD takes the lowest free descriptor at or above its argument;
 * F_DUPFD_CLOEXEC also sets the flag F_GETFD reports. */
void duplication_and_close_on_exec_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644, &plain_fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(f));
	unsigned int fd = install(f);
	KASSERT_EQ(t, fd, 0u);

	KEXPECT_EQ(t, sys_fcntl64(fd, F_DUPFD, 5), 5);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_DUPFD, 5), 6);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_DUPFD, 0), 1);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_GETFD, 0), 0);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_DUPFD_CLOEXEC, 3), 3);
	KEXPECT_EQ(t, sys_fcntl64(3, F_GETFD, 0), FD_CLOEXEC);
	KEXPECT_EQ(t, sys_fcntl64(6, F_GETFD, 0), 0);
	KEXPECT_EQ(t, sys_fcntl64(5, F_SETFD, FD_CLOEXEC | 0x100), 0);
	KEXPECT_EQ(t, sys_fcntl64(5, F_GETFD, 0), FD_CLOEXEC);
	KEXPECT_EQ(t, sys_fcntl64(5, F_SETFD, 0), 0);
	KEXPECT_EQ(t, sys_fcntl64(5, F_GETFD, 0), 0);
	/* The duplicates share the open file. */
	struct fd d = fdget(6);
	KEXPECT_TRUE(t, d.file == f);
	fdput(d);

	/* ioctl's forms of the same flag. */
	KEXPECT_EQ(t, sys_ioctl(6, FIOCLEX, 0), 0);
	KEXPECT_EQ(t, sys_fcntl64(6, F_GETFD, 0), FD_CLOEXEC);
	KEXPECT_EQ(t, sys_ioctl(6, FIONCLEX, 0), 0);
	KEXPECT_EQ(t, sys_fcntl64(6, F_GETFD, 0), 0);

	const struct {
		const char *what;
		unsigned int fd, cmd;
		unsigned long arg;
		bool wide;
		long result;
	} refused[] = {
		{"descriptor not open", 100, F_GETFD, 0, true, -EBADF},
		{"past the descriptor limit", fd, F_DUPFD, rlimit(RLIMIT_NOFILE), true, -EINVAL},
		{"unknown command", fd, 9999, 0, true, -EINVAL},
		{"64-bit lock record through fcntl", fd, F_GETLK64, 0, false, -EINVAL},
	};
	for (const auto &c : refused) {
		long ret = c.wide ? sys_fcntl64(c.fd, c.cmd, c.arg) : sys_fcntl(c.fd, c.cmd, c.arg);
		if (ret != c.result)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, expected %ld", c.what, ret, c.result);
	}
	__close_range(0, ~0u, 0);
	free_object(o);
}

void duplication_and_close_on_exec(ktest *t)
{
	files_fixture::with_private_files([&] { duplication_and_close_on_exec_body(t); });
}

/* F_SETFL changes only the append, non-blocking, direct and
 * no-access-time bits, and refuses what the file cannot take. */
void status_flags_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644, &plain_fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(f));
	unsigned int fd = install(f);
	const unsigned int base = f->f_flags;

	KEXPECT_EQ(t, sys_fcntl64(fd, F_GETFL, 0), static_cast<long>(base));
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, O_RDWR | O_NONBLOCK | O_TRUNC | O_SIGIO), 0);
	KEXPECT_EQ(t, f->f_flags, base | O_NONBLOCK);
	KEXPECT_TRUE(t, f->f_mode & FMODE_READ);
	KEXPECT_FALSE(t, f->f_mode & FMODE_WRITE);

	/* The request flags follow O_APPEND. */
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, O_APPEND), 0);
	KEXPECT_EQ(t, f->f_flags, base | O_APPEND);
	KEXPECT_TRUE(t, f->f_iocb_flags & IOCB_APPEND);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, 0), 0);
	KEXPECT_FALSE(t, f->f_iocb_flags & IOCB_APPEND);

	/* No direct I/O on this file. */
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, O_DIRECT), -EINVAL);
	f->f_mode |= FMODE_DIRECT_OK;
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, O_DIRECT), 0);
	KEXPECT_EQ(t, f->f_flags, base | O_DIRECT);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, 0), 0);

	/* An append-only inode keeps O_APPEND as it is, either way. */
	o->inode->i_flags |= IFLAG_APPEND;
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, O_APPEND), -EPERM);
	KEXPECT_EQ(t, f->f_flags, base);
	o->inode->i_flags &= ~IFLAG_APPEND;

	/* ioctl's non-blocking switch reads an int. */
	int on = 1;
	KASSERT_EQ(t, copy_to_user(uaddr(0), &on, sizeof(on)), 0ul);
	KEXPECT_EQ(t, sys_ioctl(fd, FIONBIO, reinterpret_cast<unsigned long>(uaddr(0))), 0);
	KEXPECT_TRUE(t, f->f_flags & O_NONBLOCK);
	on = 0;
	KASSERT_EQ(t, copy_to_user(uaddr(0), &on, sizeof(on)), 0ul);
	KEXPECT_EQ(t, sys_ioctl(fd, FIONBIO, reinterpret_cast<unsigned long>(uaddr(0))), 0);
	KEXPECT_FALSE(t, f->f_flags & O_NONBLOCK);
	KEXPECT_EQ(t, sys_ioctl(fd, FIONBIO, 0x80000000ul), -EFAULT);

	/* Signal-driven mode needs the file's fasync; asking for the state
	 * the file is already in succeeds without it. */
	KEXPECT_EQ(t, sys_ioctl(fd, FIOASYNC, reinterpret_cast<unsigned long>(uaddr(0))), 0);
	on = 1;
	KASSERT_EQ(t, copy_to_user(uaddr(0), &on, sizeof(on)), 0ul);
	KEXPECT_EQ(t, sys_ioctl(fd, FIOASYNC, reinterpret_cast<unsigned long>(uaddr(0))), -ENOTTY);

	KEXPECT_EQ(t, close_fd(fd), 0);
	free_object(o);
}

void status_flags(ktest *t)
{
	user_fixture::with_user_memory(t, [&] { files_fixture::private_files([&] { status_flags_body(t); }); });
}

/* A path-only descriptor has descriptor flags and status flags to read,
 * nothing else. */
void path_only_descriptors_body(ktest *t)
{
	object *o = new_object(S_IFREG | 0644, &ioctl_fops);
	KASSERT_TRUE(t, o);
	struct file *f = open_object(o, O_PATH_ONLY);
	KASSERT_TRUE(t, !IS_ERR(f));
	KASSERT_TRUE(t, f->f_mode & FMODE_PATH_ONLY);
	unsigned int fd = install(f);

	KEXPECT_EQ(t, sys_fcntl64(fd, F_GETFL, 0), static_cast<long>(f->f_flags));
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFD, FD_CLOEXEC), 0);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_GETFD, 0), FD_CLOEXEC);
	long dup = sys_fcntl64(fd, F_DUPFD, 0);
	KEXPECT_GE(t, dup, 0l);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_SETFL, O_NONBLOCK), -EBADF);
	KEXPECT_EQ(t, sys_fcntl64(fd, F_GETOWN, 0), -EBADF);
	KEXPECT_EQ(t, sys_ioctl(fd, OWN_REQUEST, 0), -EBADF);
	KEXPECT_EQ(t, sys_ioctl(fd, FIOCLEX, 0), -EBADF);
	__close_range(0, ~0u, 0);
	free_object(o);
}

void path_only_descriptors(ktest *t)
{
	files_fixture::with_private_files([&] { path_only_descriptors_body(t); });
}

/* The byte-count requests and the hand-over to the file's operation. */
void ioctl_requests_body(ktest *t)
{
	object *reg = new_object(S_IFREG | 0644, &ioctl_fops);
	object *chr = new_object(S_IFCHR | 0644, &ioctl_fops);
	object *bare = new_object(S_IFCHR | 0644, &plain_fops);
	KASSERT_TRUE(t, reg && chr && bare);
	struct file *rf = open_object(reg, O_RDONLY);
	struct file *cf = open_object(chr, O_RDONLY);
	struct file *bf = open_object(bare, O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(rf) && !IS_ERR(cf) && !IS_ERR(bf));
	unsigned int rfd = install(rf), cfd = install(cf), bfd = install(bf);
	const unsigned long out = reinterpret_cast<unsigned long>(uaddr(0));

	reg->inode->i_size = 1000;
	rf->f_pos = 300;
	int n = 0;
	last_cmd = 0;
	KEXPECT_EQ(t, sys_ioctl(rfd, FIONREAD, out), 0);
	KASSERT_EQ(t, copy_from_user(&n, uaddr(0), sizeof(n)), 0ul);
	KEXPECT_EQ(t, n, 700);
	KEXPECT_EQ(t, last_cmd, 0u);

	int bsize = 0;
	KEXPECT_EQ(t, sys_ioctl(rfd, FIGETBSZ, out), 0);
	KASSERT_EQ(t, copy_from_user(&bsize, uaddr(0), sizeof(bsize)), 0ul);
	KEXPECT_EQ(t, static_cast<unsigned long>(bsize), reg->sb->s_blocksize);

	const struct {
		const char *what;
		unsigned int fd, cmd;
		long result;
		unsigned int reached; /* what the file's own operation saw, or 0 */
	} cases[] = {
		{"own request", rfd, OWN_REQUEST, 7, OWN_REQUEST},
		{"own request of a device", cfd, OWN_REQUEST, 7, OWN_REQUEST},
		{"unknown to the file", cfd, 0x40047402, -ENOTTY, 0x40047402},
		{"readable bytes of a device", cfd, FIONREAD, -ENOTTY, FIONREAD},
		{"used bytes of a device", cfd, FIOQSIZE, -ENOTTY, 0},
		{"no operation at all", bfd, OWN_REQUEST, -ENOTTY, 0},
		{"descriptor not open", 100, OWN_REQUEST, -EBADF, 0},
	};
	for (const auto &c : cases) {
		last_cmd = 0;
		long ret = sys_ioctl(c.fd, c.cmd, out);
		if (ret != c.result || last_cmd != c.reached)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld (file saw %#x), expected %ld (%#x)", c.what, ret,
				   last_cmd, c.result, c.reached);
	}
	__close_range(0, ~0u, 0);
	free_object(reg);
	free_object(chr);
	free_object(bare);
}

void ioctl_requests(ktest *t)
{
	user_fixture::with_user_memory(t, [&] { files_fixture::private_files([&] { ioctl_requests_body(t); }); });
}

const ktest_case cases[] = {
	KTEST_CASE(duplication_and_close_on_exec),
	KTEST_CASE(status_flags),
	KTEST_CASE(path_only_descriptors),
	KTEST_CASE(ioctl_requests),
	{},
};

} // namespace

KTEST_SUITE(fcntl_ioctl, KTEST_LATE, cases);
