/*
 * Directory reading on a directory without a file system: the three
 * records byte for byte, resumed listings, a buffer too small for the
 * first record, inode numbers beyond 32 bits, malformed names, and the
 * errors of files that are not (or no longer) directories.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/dirent.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "files_fixture.h"
#include "user_fixture.h"

namespace {

using files_fixture::new_object;
using files_fixture::object;
using files_fixture::open_object;
using user_fixture::uaddr;

struct entry {
	const char *name;
	u64 ino;
	unsigned char type;
};

/* The listing the directory hands out; an entry's position is its index. */
const entry *listing;
size_t listing_len;

int list_entries(struct file *, struct dir_context *ctx)
{
	while (ctx->pos >= 0 && static_cast<size_t>(ctx->pos) < listing_len) {
		const entry &e = listing[ctx->pos];
		if (!dir_emit(ctx, e.name, static_cast<int>(strlen(e.name)), e.ino, e.type))
			break;
		ctx->pos++;
	}
	return 0;
}

constexpr struct file_operations dir_fops = {
	.llseek = default_llseek,
	.iterate_shared = list_entries,
};

constexpr entry dots[] = {{".", 2, 4}, {"..", 1, 4}, {"a", 7, 8}, {"name", 0x123456789ull, 10}};

/* Opens the directory on a fresh descriptor. */
int open_dir(ktest *t, object *o)
{
	struct file *f = open_object(o, O_RDONLY | O_DIRECTORY);
	if (IS_ERR(f)) {
		KEXPECT_TRUE(t, !IS_ERR(f));
		return -1;
	}
	int fd = get_unused_fd_flags(0);
	if (fd < 0) {
		fput(f);
		KEXPECT_TRUE(t, fd >= 0);
		return -1;
	}
	fd_install(static_cast<unsigned int>(fd), f);
	return fd;
}

template <size_t N> void read_user(ktest *t, u8 (&out)[N], const void __user *from)
{
	KEXPECT_EQ(t, copy_from_user(out, from, N), 0ul);
}

void records_of_the_three_calls_body(ktest *t)
{
	object *o = new_object(S_IFDIR | 0755, &dir_fops);
	KASSERT_TRUE(t, o);
	listing = dots;
	listing_len = 3;
	int fd = open_dir(t, o);
	KASSERT_TRUE(t, fd >= 0);
	unsigned int ufd = static_cast<unsigned int>(fd);

	/* getdents64: ".", ".." and "a", 24 bytes each. */
	KASSERT_EQ(t, clear_user(uaddr(0), 256), 0ul);
	KEXPECT_EQ(t, ksys_getdents64(ufd, reinterpret_cast<struct vorix_dirent64 __user *>(uaddr(0)), 256), 72);
	u8 rec64[72];
	read_user(t, rec64, uaddr(0));
	const u8 want64[72] = {
		0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 24, 4, '.', 0, 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 24, 4, '.', '.', 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 24, 8, 'a', 0, 0, 0, 0,
	};
	KEXPECT_MEMEQ(t, rec64, want64, 72);
	KEXPECT_EQ(t, ksys_getdents64(ufd, reinterpret_cast<struct vorix_dirent64 __user *>(uaddr(0)), 256), 0);

	/* getdents: "a" is 16 bytes with its type in the last byte. */
	KEXPECT_EQ(t, ksys_lseek(ufd, 2, SEEK_SET), 2);
	KASSERT_EQ(t, clear_user(uaddr(0), 256), 0ul);
	KEXPECT_EQ(t, ksys_getdents(ufd, reinterpret_cast<struct vorix_dirent __user *>(uaddr(0)), 256), 16);
	u8 rec[16];
	read_user(t, rec, uaddr(0));
	const u8 want[16] = {0, 0, 0, 7, 0, 0, 0, 3, 0, 16, 'a', 0, 0, 0, 0, 8};
	KEXPECT_MEMEQ(t, rec, want, 16);

	/* old readdir: one entry per call at its own position, then 0. */
	KEXPECT_EQ(t, ksys_lseek(ufd, 0, SEEK_SET), 0);
	auto old = reinterpret_cast<struct old_vorix_dirent __user *>(uaddr(512));
	for (int i = 0; i < 3; i++) {
		KASSERT_EQ(t, clear_user(uaddr(512), 32), 0ul);
		KEXPECT_EQ(t, ksys_old_readdir(ufd, old, 0), 1);
		u8 one[14];
		read_user(t, one, old);
		const u8 head[10] = {0, 0, 0, static_cast<u8>(dots[i].ino), 0, 0, 0, static_cast<u8>(i), 0,
				     static_cast<u8>(strlen(dots[i].name))};
		KEXPECT_MEMEQ(t, one, head, 10);
		KEXPECT_EQ(t, strncmp(reinterpret_cast<char *>(one + 10), dots[i].name, 4), 0);
	}
	KEXPECT_EQ(t, ksys_old_readdir(ufd, old, 0), 0);

	KEXPECT_EQ(t, close_fd(ufd), 0);
	files_fixture::free_object(o);
}

/* A listing resumed where the last call stopped, and buffers that hold
 * less than one record. */
void resumed_and_short_buffers_body(ktest *t)
{
	object *o = new_object(S_IFDIR | 0755, &dir_fops);
	KASSERT_TRUE(t, o);
	listing = dots;
	listing_len = 4;
	int fd = open_dir(t, o);
	KASSERT_TRUE(t, fd >= 0);
	unsigned int ufd = static_cast<unsigned int>(fd);
	auto d64 = reinterpret_cast<struct vorix_dirent64 __user *>(uaddr(0));

	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 23), -EINVAL);
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 50), 48);
	u8 off[8];
	read_user(t, off, uaddr(24 + 8));
	const u8 two[8] = {0, 0, 0, 0, 0, 0, 0, 2};
	KEXPECT_MEMEQ(t, off, two, 8);
	/* "a" is next: 24 bytes; "name" would need 24 more. */
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 47), 24);
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 23), -EINVAL);
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 24), 24);
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 24), 0);

	/* The 32-bit record cannot hold the last inode number: alone it is an
	 * error, after other records their bytes are returned. */
	auto d32 = reinterpret_cast<struct vorix_dirent __user *>(uaddr(0));
	KEXPECT_EQ(t, ksys_lseek(ufd, 3, SEEK_SET), 3);
	KEXPECT_EQ(t, ksys_getdents(ufd, d32, 256), -EOVERFLOW);
	KEXPECT_EQ(t, ksys_lseek(ufd, 2, SEEK_SET), 2);
	KEXPECT_EQ(t, ksys_getdents(ufd, d32, 256), 16);
	KEXPECT_EQ(t, ksys_lseek(ufd, 3, SEEK_SET), 3);
	KEXPECT_EQ(t, ksys_old_readdir(ufd, reinterpret_cast<struct old_vorix_dirent __user *>(uaddr(0)), 0),
		   -EOVERFLOW);

	/* A buffer outside user space. */
	KEXPECT_EQ(t, ksys_lseek(ufd, 0, SEEK_SET), 0);
	KEXPECT_EQ(t, ksys_getdents64(ufd, reinterpret_cast<struct vorix_dirent64 __user *>(0x80000000ul), 256),
		   -EFAULT);

	KEXPECT_EQ(t, close_fd(ufd), 0);
	files_fixture::free_object(o);
}

/* Names a file system must never hand out stop the listing with EIO. */
void malformed_names_and_non_directories_body(ktest *t)
{
	static const entry bad_slash[] = {{"ok", 5, 8}, {"a/b", 6, 8}};
	static const entry bad_empty[] = {{"", 5, 8}};
	object *o = new_object(S_IFDIR | 0755, &dir_fops);
	KASSERT_TRUE(t, o);
	int fd = open_dir(t, o);
	KASSERT_TRUE(t, fd >= 0);
	unsigned int ufd = static_cast<unsigned int>(fd);
	auto d64 = reinterpret_cast<struct vorix_dirent64 __user *>(uaddr(0));

	listing = bad_slash;
	listing_len = 2;
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 256), 24);
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 256), -EIO);
	listing = bad_empty;
	listing_len = 1;
	KEXPECT_EQ(t, ksys_lseek(ufd, 0, SEEK_SET), 0);
	KEXPECT_EQ(t, ksys_getdents(ufd, reinterpret_cast<struct vorix_dirent __user *>(uaddr(0)), 256), -EIO);
	KEXPECT_EQ(t, ksys_old_readdir(ufd, reinterpret_cast<struct old_vorix_dirent __user *>(uaddr(0)), 0),
		   -EIO);

	/* Removed after it was opened. */
	o->inode->i_flags |= IFLAG_DEAD;
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 256), -ENOENT);
	o->inode->i_flags &= ~IFLAG_DEAD;
	KEXPECT_EQ(t, close_fd(ufd), 0);
	KEXPECT_EQ(t, ksys_getdents64(ufd, d64, 256), -EBADF);
	files_fixture::free_object(o);

	static constexpr struct file_operations plain_fops = {.llseek = default_llseek};
	object *reg = new_object(S_IFREG | 0644, &plain_fops);
	KASSERT_TRUE(t, reg);
	fd = open_dir(t, reg);
	KASSERT_TRUE(t, fd >= 0);
	KEXPECT_EQ(t, ksys_getdents64(static_cast<unsigned int>(fd), d64, 256), -ENOTDIR);
	KEXPECT_EQ(t, close_fd(static_cast<unsigned int>(fd)), 0);
	files_fixture::free_object(reg);
}

template <void (*body)(ktest *)> void in_user_context(ktest *t)
{
	user_fixture::with_user_memory(t, [&] { files_fixture::private_files([&] { body(t); }); });
}

void records_of_the_three_calls(ktest *t) { in_user_context<records_of_the_three_calls_body>(t); }
void resumed_and_short_buffers(ktest *t) { in_user_context<resumed_and_short_buffers_body>(t); }
void malformed_names_and_non_directories(ktest *t) { in_user_context<malformed_names_and_non_directories_body>(t); }

const ktest_case cases[] = {
	KTEST_CASE(records_of_the_three_calls),
	KTEST_CASE(resumed_and_short_buffers),
	KTEST_CASE(malformed_names_and_non_directories),
	{},
};

} // namespace

KTEST_SUITE(readdir, KTEST_LATE, cases);
