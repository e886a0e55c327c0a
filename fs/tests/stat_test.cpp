/*
 * The attribute queries on a named tree: the three user records byte for
 * byte, the overflow rules of the old layouts, the request checks of
 * statx, the descriptor and empty-name forms, automount points, readlink,
 * a file system's own getattr, and the byte count behind i_blocks.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kdev_t.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/stat.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/fcntl.h>

#include "files_fixture.h"
#include "tree_fixture.h"
#include "user_fixture.h"

namespace {

using tree_fixture::tree;
using tree_fixture::uname;
using user_fixture::uaddr;

/* Where the cases put records and link bodies in user memory. */
constexpr unsigned long REC = 0x1000;

void put_be16(u8 *b, unsigned off, u32 v)
{
	b[off] = static_cast<u8>(v >> 8);
	b[off + 1] = static_cast<u8>(v);
}

void put_be32(u8 *b, unsigned off, u32 v)
{
	for (int i = 0; i < 4; i++)
		b[off + i] = static_cast<u8>(v >> (24 - 8 * i));
}

void put_be64(u8 *b, unsigned off, u64 v)
{
	put_be32(b, off, static_cast<u32>(v >> 32));
	put_be32(b, off + 4, static_cast<u32>(v));
}

u32 be32_at(const u8 *b, unsigned off)
{
	return static_cast<u32>(b[off]) << 24 | static_cast<u32>(b[off + 1]) << 16 | static_cast<u32>(b[off + 2]) << 8 |
	       b[off + 3];
}

u64 be64_at(const u8 *b, unsigned off) { return static_cast<u64>(be32_at(b, off)) << 32 | be32_at(b, off + 4); }

/* Reads n bytes of a record the call wrote, after poisoning it. */
void poison(unsigned long off, size_t n)
{
	u8 junk[256];
	memset(junk, 0xa5, sizeof(junk));
	(void)copy_to_user(uaddr(off), junk, n);
}

void read_back(ktest *t, u8 *out, unsigned long off, size_t n)
{
	KEXPECT_EQ(t, copy_from_user(out, uaddr(off), n), 0ul);
}

/* The file every record case reports on. */
void set_attributes(struct inode *inode)
{
	inode->i_ino = 0x1234;
	inode->i_mode = S_IFREG | 0640;
	set_nlink(inode, 3);
	inode->i_uid = KUIDT_INIT(1000);
	inode->i_gid = KGIDT_INIT(100);
	inode->i_size = 5000;
	inode->i_atime = {1000, 5};
	inode->i_mtime = {2000, 6};
	inode_set_ctime_to_ts(inode, {3000, 7});
	inode->i_blkbits = 12;
	inode->i_blocks = 16;
}

void records_byte_for_byte_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	/* The instance's own anonymous number goes back before its unmount. */
	const dev_t anon_dev = tr.f.sb->s_dev;
	tr.f.sb->s_dev = MKDEV(8, 1);
	struct dentry *f = tree_fixture::add(&tr, nullptr, "f", S_IFREG | 0640);
	struct dentry *c = tree_fixture::add(&tr, nullptr, "c", S_IFCHR | 0600);
	KEXPECT_TRUE(t, f && c);
	if (!f || !c) {
		tr.f.sb->s_dev = anon_dev;
		teardown(&tr);
		return;
	}
	set_attributes(d_inode(f));
	d_inode(c)->i_rdev = MKDEV(8, 256);

	const char __user *name = uname("f", 0);
	u8 got[256], want[256];

	/* The old layout */
	memset(want, 0, sizeof(want));
	put_be32(want, 0, 0x801);
	put_be32(want, 16, 0x1234);
	put_be32(want, 20, S_IFREG | 0640);
	put_be32(want, 24, 3);
	put_be32(want, 28, 1000);
	put_be32(want, 32, 100);
	put_be32(want, 48, 5000);
	put_be32(want, 56, 1000);
	put_be32(want, 60, 5);
	put_be32(want, 64, 2000);
	put_be32(want, 68, 6);
	put_be32(want, 72, 3000);
	put_be32(want, 76, 7);
	put_be32(want, 80, 4096);
	put_be32(want, 84, 16);
	poison(REC, 144);
	KEXPECT_EQ(t, ksys_newstat(name, reinterpret_cast<struct stat __user *>(uaddr(REC))), 0L);
	read_back(t, got, REC, 144);
	KEXPECT_MEMEQ(t, got, want, 144);

	/* stat64 */
	memset(want, 0, sizeof(want));
	put_be32(want, 0, 0x801);
	put_be64(want, 16, 0x1234);
	put_be32(want, 24, S_IFREG | 0640);
	put_be32(want, 28, 3);
	put_be32(want, 32, 1000);
	put_be32(want, 36, 100);
	put_be64(want, 56, 5000);
	put_be32(want, 64, 1000);
	put_be32(want, 68, 5);
	put_be32(want, 72, 2000);
	put_be32(want, 76, 6);
	put_be32(want, 80, 3000);
	put_be32(want, 84, 7);
	put_be32(want, 88, 4096);
	put_be64(want, 96, 16);
	poison(REC, 104);
	KEXPECT_EQ(t, ksys_stat64(name, reinterpret_cast<struct stat64 __user *>(uaddr(REC))), 0L);
	read_back(t, got, REC, 104);
	KEXPECT_MEMEQ(t, got, want, 104);

	/* statx */
	memset(want, 0, sizeof(want));
	put_be32(want, 0, STX_BASIC_STATS | STX_MNT_ID);
	put_be32(want, 4, 4096);
	put_be32(want, 16, 3);
	put_be32(want, 20, 1000);
	put_be32(want, 24, 100);
	put_be16(want, 28, S_IFREG | 0640);
	put_be64(want, 32, 0x1234);
	put_be64(want, 40, 5000);
	put_be64(want, 48, 16);
	put_be64(want, 56, STX_ATTR_AUTOMOUNT | STX_ATTR_MOUNT_ROOT | STX_ATTR_DAX);
	put_be64(want, 64, 1000);
	put_be32(want, 72, 5);
	put_be64(want, 96, 3000);
	put_be32(want, 104, 7);
	put_be64(want, 112, 2000);
	put_be32(want, 120, 6);
	put_be32(want, 136, 8);
	put_be32(want, 140, 1);
	put_be64(want, 144, static_cast<u64>(real_mount(tr.mnt())->mnt_id));
	poison(REC, 256);
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, STX_BASIC_STATS | STX_BTIME,
				 reinterpret_cast<struct statx __user *>(uaddr(REC))), 0L);
	read_back(t, got, REC, 256);
	KEXPECT_MEMEQ(t, got, want, 256);

	/* Device numbers: major 8 with minor 256. */
	name = uname("c", 0);
	KEXPECT_EQ(t, ksys_stat64(name, reinterpret_cast<struct stat64 __user *>(uaddr(REC))), 0L);
	read_back(t, got, REC, 104);
	KEXPECT_EQ(t, be32_at(got, 40), 0x100800u);
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, STX_BASIC_STATS, reinterpret_cast<struct statx __user *>(uaddr(REC))),
		   0L);
	read_back(t, got, REC, 256);
	KEXPECT_EQ(t, be32_at(got, 128), 8u);
	KEXPECT_EQ(t, be32_at(got, 132), 256u);

	/* A record that cannot be written */
	name = uname("f", 0);
	KEXPECT_EQ(t, ksys_newstat(name, static_cast<struct stat __user *>(user_fixture::bad_user_ptr())),
		   static_cast<long>(-EFAULT));
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, STX_BASIC_STATS,
				 static_cast<struct statx __user *>(user_fixture::bad_user_ptr())),
		   static_cast<long>(-EFAULT));
	tr.f.sb->s_dev = anon_dev;
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void records_byte_for_byte(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { records_byte_for_byte_body(t); });
}

struct overflow_case {
	const char *what;
	loff_t size;
	unsigned long ino;
	time64_t mtime;
	int stat_err;
};

/* unsigned long is 32 bits here: inode numbers above that come from a
 * file system's own getattr. */
u64 wide_ino;

int wide_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 mask, unsigned int)
{
	generic_fillattr(idmap, mask, d_inode(path->dentry), stat);
	if (wide_ino)
		stat->ino = wide_ino;
	return 0;
}

constinit const struct inode_operations wide_iops = {.getattr = wide_getattr};

void overflow_rules_body(ktest *t)
{
	const overflow_case cases[] = {
		{"small", 100, 5, 10, 0},
		{"2 GiB less one", 0x7fffffffLL, 5, 10, 0},
		{"2 GiB", 0x80000000LL, 5, 10, -EOVERFLOW},
		{"3 GiB", 0xc0000000LL, 5, 10, -EOVERFLOW},
		{"wide inode number", 100, 0, 10, -EOVERFLOW},
		{"time past 2038", 100, 5, 0x100000005LL, 0},
	};
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *f = tree_fixture::add(&tr, nullptr, "f", S_IFREG | 0644);
	if (!f) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	struct inode *inode = d_inode(f);
	inode->i_op = &wide_iops;
	const char __user *name = uname("f", 0);
	u8 got[256];

	for (const overflow_case &c : cases) {
		i_size_write(inode, c.size);
		inode->i_ino = c.ino;
		wide_ino = c.ino ? 0 : 0x100000001ull;
		inode->i_mtime = {c.mtime, 0};
		u64 want_ino = c.ino ? c.ino : wide_ino;

		poison(REC, 144);
		KEXPECT_EQ(t, ksys_newstat(name, reinterpret_cast<struct stat __user *>(uaddr(REC))),
			   static_cast<long>(c.stat_err));
		if (!c.stat_err) {
			read_back(t, got, REC, 144);
			KEXPECT_EQ(t, be32_at(got, 48), static_cast<u32>(c.size));
			KEXPECT_EQ(t, be32_at(got, 64), static_cast<u32>(c.mtime));
		}

		KEXPECT_EQ(t, ksys_stat64(name, reinterpret_cast<struct stat64 __user *>(uaddr(REC))), 0L);
		read_back(t, got, REC, 104);
		KEXPECT_EQ(t, be64_at(got, 16), want_ino);
		KEXPECT_EQ(t, be64_at(got, 56), static_cast<u64>(c.size));
		KEXPECT_EQ(t, be32_at(got, 72), static_cast<u32>(c.mtime));

		KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, STX_BASIC_STATS,
					 reinterpret_cast<struct statx __user *>(uaddr(REC))),
			   0L);
		read_back(t, got, REC, 256);
		KEXPECT_EQ(t, be64_at(got, 32), want_ino);
		KEXPECT_EQ(t, be64_at(got, 40), static_cast<u64>(c.size));
		KEXPECT_EQ(t, be64_at(got, 112), static_cast<u64>(c.mtime));
	}
	wide_ino = 0;
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void overflow_rules(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { overflow_rules_body(t); });
}

void statx_requests_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *f = tree_fixture::add(&tr, nullptr, "f", S_IFREG | 0644);
	if (!f) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	struct statx __user *buf = reinterpret_cast<struct statx __user *>(uaddr(REC));
	const char __user *name = uname("f", 0);
	const char __user *root = uname("/", 16);
	u8 got[256];

	struct {
		unsigned flags;
		unsigned mask;
		long want;
	} const checks[] = {
		{0, STX_RESERVED, -EINVAL},
		{AT_FLAG_STATX_SYNC_TYPE, STX_BASIC_STATS, -EINVAL},
		{AT_FLAG_EACCESS, STX_BASIC_STATS, -EINVAL},
		{AT_FLAG_STATX_FORCE_SYNC, STX_BASIC_STATS, 0},
		{AT_FLAG_STATX_DONT_SYNC | AT_FLAG_NO_FOLLOW, STX_BASIC_STATS, 0},
	};
	for (const auto &c : checks)
		KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, c.flags, c.mask, buf), c.want);

	/* The change cookie is the kernel's own, even where it is kept. */
	tr.f.sb->s_flags |= SB_I_VERSION;
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, STX_BASIC_STATS | STX_CHANGE_COOKIE, buf), 0L);
	read_back(t, got, REC, 256);
	KEXPECT_EQ(t, be32_at(got, 0), STX_BASIC_STATS | STX_MNT_ID);
	tr.f.sb->s_flags &= ~SB_I_VERSION;

	struct kstat st;
	struct path p = {tr.mnt(), f};
	tr.f.sb->s_flags |= SB_I_VERSION;
	KEXPECT_EQ(t, vfs_getattr(&p, &st, STX_BASIC_STATS | STX_CHANGE_COOKIE, 0), 0);
	KEXPECT_TRUE(t, st.result_mask & STX_CHANGE_COOKIE);
	tr.f.sb->s_flags &= ~SB_I_VERSION;

	/* A mount's root says so; everything reports the mount. */
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, root, 0, 0, buf), 0L);
	read_back(t, got, REC, 256);
	KEXPECT_EQ(t, be64_at(got, 8), STX_ATTR_MOUNT_ROOT);
	KEXPECT_TRUE(t, be32_at(got, 0) & STX_MNT_ID);
	KEXPECT_EQ(t, be64_at(got, 144), static_cast<u64>(real_mount(tr.mnt())->mnt_id));
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, 0, buf), 0L);
	read_back(t, got, REC, 256);
	KEXPECT_EQ(t, be64_at(got, 8), 0ull);

	/* An instance without access times does not report them. */
	tr.f.sb->s_flags |= SB_NOATIME;
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, STX_BASIC_STATS, buf), 0L);
	read_back(t, got, REC, 256);
	KEXPECT_EQ(t, be32_at(got, 0), (STX_BASIC_STATS & ~STX_ATIME) | STX_MNT_ID);
	tr.f.sb->s_flags &= ~SB_NOATIME;

	/* The flag attributes a file system adds with the generic helper. */
	d_inode(f)->i_flags |= IFLAG_APPEND;
	memset(&st, 0, sizeof(st));
	generic_fill_statx_attr(d_inode(f), &st);
	KEXPECT_EQ(t, st.attributes, STX_ATTR_APPEND);
	KEXPECT_EQ(t, st.attributes_mask, STX_ATTR_IMMUTABLE | STX_ATTR_APPEND);
	d_inode(f)->i_flags &= ~IFLAG_APPEND;

	KEXPECT_EQ(t, teardown(&tr), 0);
}

void statx_requests(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { statx_requests_body(t); });
}

void links_descriptors_and_empty_names_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *dir = tree_fixture::add(&tr, nullptr, "d", S_IFDIR | 0755);
	struct dentry *f = tree_fixture::add(&tr, dir, "f", S_IFREG | 0644);
	struct dentry *l = tree_fixture::add(&tr, nullptr, "l", S_IFLNK | 0777, "d/f");
	if (!dir || !f || !l) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	struct stat64 __user *buf = reinterpret_cast<struct stat64 __user *>(uaddr(REC));
	u8 got[104];
	const char __user *lname = uname("l", 0);
	const char __user *empty = uname("", 32);

	/* stat follows the link, lstat reports it. */
	KEXPECT_EQ(t, ksys_stat64(lname, buf), 0L);
	read_back(t, got, REC, 104);
	KEXPECT_EQ(t, be32_at(got, 24), static_cast<u32>(S_IFREG | 0644));
	KEXPECT_EQ(t, ksys_lstat64(lname, buf), 0L);
	read_back(t, got, REC, 104);
	KEXPECT_EQ(t, be32_at(got, 24), static_cast<u32>(S_IFLNK | 0777));
	KEXPECT_EQ(t, ksys_fstatat64(AT_FDCWD, lname, buf, AT_FLAG_NO_FOLLOW), 0L);
	read_back(t, got, REC, 104);
	KEXPECT_EQ(t, be32_at(got, 24), static_cast<u32>(S_IFLNK | 0777));
	KEXPECT_EQ(t, ksys_stat64(uname("d/missing", 48), buf), static_cast<long>(-ENOENT));
	KEXPECT_EQ(t, ksys_stat64(empty, buf), static_cast<long>(-ENOENT));

	files_fixture::private_files([&] {
		int dfd = tree_fixture::open_fd(&tr, dir, O_PATH_ONLY);
		int lfd = tree_fixture::open_fd(&tr, l, O_PATH_ONLY | O_NOFOLLOW);
		KEXPECT_GE(t, dfd, 0);
		KEXPECT_GE(t, lfd, 0);

		/* Relative to a descriptor, and the descriptor itself by an
		 * empty name, path-only included. */
		KEXPECT_EQ(t, ksys_fstatat64(dfd, uname("f", 64), buf, 0), 0L);
		read_back(t, got, REC, 104);
		KEXPECT_EQ(t, be32_at(got, 24), static_cast<u32>(S_IFREG | 0644));
		KEXPECT_EQ(t, ksys_fstatat64(dfd, empty, buf, AT_FLAG_EMPTY_PATH), 0L);
		read_back(t, got, REC, 104);
		KEXPECT_EQ(t, be32_at(got, 24), static_cast<u32>(S_IFDIR | 0755));
		KEXPECT_EQ(t, ksys_fstatat64(lfd, empty, buf, AT_FLAG_EMPTY_PATH), 0L);
		read_back(t, got, REC, 104);
		KEXPECT_EQ(t, be32_at(got, 24), static_cast<u32>(S_IFLNK | 0777));
		KEXPECT_EQ(t, ksys_fstatat64(dfd, empty, buf, AT_FLAG_EMPTY_PATH | AT_FLAG_NO_FOLLOW), 0L);
		KEXPECT_EQ(t, ksys_fstatat64(dfd, empty, buf, 0), static_cast<long>(-ENOENT));
		KEXPECT_EQ(t, ksys_fstatat64(dfd, uname("f", 64), buf, 0x8000), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_fstat64(static_cast<unsigned long>(dfd), buf), 0L);
		read_back(t, got, REC, 104);
		KEXPECT_EQ(t, be32_at(got, 24), static_cast<u32>(S_IFDIR | 0755));
		KEXPECT_EQ(t, ksys_fstat64(100, buf), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_newfstat(100, reinterpret_cast<struct stat __user *>(buf)), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_fstatat64(100, empty, buf, AT_FLAG_EMPTY_PATH), static_cast<long>(-EBADF));
		/* A name the range check refuses */
		KEXPECT_EQ(t, ksys_fstatat64(dfd, static_cast<const char __user *>(user_fixture::bad_user_ptr()), buf,
					     AT_FLAG_EMPTY_PATH),
			   static_cast<long>(-EFAULT));

		/* readlink */
		char __user *body = uaddr(REC + 512);
		char out[8];
		KEXPECT_EQ(t, ksys_readlink(lname, body, 0), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_readlink(lname, body, -1), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_readlink(lname, body, 64), 3L);
		KEXPECT_EQ(t, copy_from_user(out, body, 3), 0ul);
		KEXPECT_MEMEQ(t, out, "d/f", 3);
		KEXPECT_EQ(t, ksys_readlink(lname, body, 2), 2L);
		KEXPECT_EQ(t, ksys_readlink(uname("d/f", 64), body, 64), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_readlink(uname("nothing", 64), body, 64), static_cast<long>(-ENOENT));
		KEXPECT_EQ(t, ksys_readlinkat(lfd, empty, body, 64), 3L);
		KEXPECT_EQ(t, ksys_readlinkat(dfd, empty, body, 64), static_cast<long>(-ENOENT));
		KEXPECT_EQ(t, ksys_readlinkat(dfd, uname("../l", 64), body, 64), 3L);
		KEXPECT_EQ(t, ksys_readlink(lname, static_cast<char __user *>(user_fixture::bad_user_ptr()), 64),
			   static_cast<long>(-EFAULT));
	});
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void links_descriptors_and_empty_names(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { links_descriptors_and_empty_names_body(t); });
}

int automounts;

/* Counts the attempts; the mount itself fails. */
struct vfsmount *count_automount(struct path *)
{
	automounts++;
	return static_cast<struct vfsmount *>(ERR_PTR(-ENODEV));
}

constinit const struct dentry_operations auto_dops = {.d_automount = count_automount};

void automount_points_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *a = tree_fixture::add(&tr, nullptr, "auto", S_IFDIR | 0755, nullptr, IFLAG_AUTOMOUNT);
	if (!a) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	a->d_op = &auto_dops;
	const char __user *name = uname("auto", 0);
	u8 got[256];

	automounts = 0;
	KEXPECT_EQ(t, ksys_stat64(name, reinterpret_cast<struct stat64 __user *>(uaddr(REC))), 0L);
	KEXPECT_EQ(t, ksys_lstat64(name, reinterpret_cast<struct stat64 __user *>(uaddr(REC))), 0L);
	KEXPECT_EQ(t, automounts, 0);
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, AT_FLAG_NO_AUTOMOUNT, STX_BASIC_STATS,
				 reinterpret_cast<struct statx __user *>(uaddr(REC))),
		   0L);
	KEXPECT_EQ(t, automounts, 0);
	read_back(t, got, REC, 256);
	KEXPECT_EQ(t, be64_at(got, 8), STX_ATTR_AUTOMOUNT);
	/* statx without the flag asks for the mount. */
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, name, 0, STX_BASIC_STATS, reinterpret_cast<struct statx __user *>(uaddr(REC))),
		   static_cast<long>(-ENODEV));
	KEXPECT_EQ(t, automounts, 1);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void automount_points(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { automount_points_body(t); });
}

unsigned int seen_query_flags;

int recording_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 mask,
		      unsigned int query_flags)
{
	seen_query_flags = query_flags;
	generic_fillattr(idmap, mask, d_inode(path->dentry), stat);
	stat->btime = {77, 8};
	stat->result_mask |= STX_BTIME;
	return 0;
}

constinit const struct inode_operations recording_iops = {.getattr = recording_getattr};

void getattr_of_the_file_system_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *f = tree_fixture::add(&tr, nullptr, "f", S_IFREG | 0644);
	if (!f) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	d_inode(f)->i_op = &recording_iops;
	u8 got[256];

	/* The file system sees only the sync bits, and that the security
	 * check was made. */
	KEXPECT_EQ(t, ksys_statx(AT_FDCWD, uname("f", 0), AT_FLAG_STATX_DONT_SYNC | AT_FLAG_NO_FOLLOW,
				 STX_BASIC_STATS | STX_BTIME, reinterpret_cast<struct statx __user *>(uaddr(REC))),
		   0L);
	KEXPECT_EQ(t, seen_query_flags, AT_FLAG_STATX_DONT_SYNC | AT_FLAG_GETATTR_NOSEC);
	read_back(t, got, REC, 256);
	KEXPECT_EQ(t, be32_at(got, 0), STX_BASIC_STATS | STX_BTIME | STX_MNT_ID);
	KEXPECT_EQ(t, be64_at(got, 80), 77ull);
	KEXPECT_EQ(t, be32_at(got, 88), 8u);

	/* Only the query itself may claim that. */
	struct kstat st;
	struct path p = {tr.mnt(), f};
	KEXPECT_EQ(t, vfs_getattr(&p, &st, STX_BASIC_STATS, AT_FLAG_GETATTR_NOSEC), -EPERM);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void getattr_of_the_file_system(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { getattr_of_the_file_system_body(t); });
}

void byte_accounting(ktest *t)
{
	vfs_fixture::fs f;
	if (!vfs_fixture::mount(&f)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct inode *inode = vfs_fixture::make_inode(&f, S_IFREG | 0644);
	if (inode) {
		inode_add_bytes(inode, 700);
		inode_add_bytes(inode, 400);
		KEXPECT_EQ(t, inode->i_blocks, 2ull);
		KEXPECT_EQ(t, inode->i_bytes, 76);
		KEXPECT_EQ(t, inode_get_bytes(inode), 1100LL);
		inode_sub_bytes(inode, 600);
		KEXPECT_EQ(t, inode->i_blocks, 0ull);
		KEXPECT_EQ(t, inode->i_bytes, 500);
		inode_sub_bytes(inode, 500);
		KEXPECT_EQ(t, inode_get_bytes(inode), 0LL);
		inode_set_bytes(inode, (5LL << 30) + 3);
		KEXPECT_EQ(t, inode->i_blocks, 5ull << 21);
		KEXPECT_EQ(t, inode->i_bytes, 3);
		KEXPECT_EQ(t, inode_get_bytes(inode), (5LL << 30) + 3);
		iput(inode);
	}
	KEXPECT_TRUE(t, inode);
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(records_byte_for_byte),
	KTEST_CASE(overflow_rules),
	KTEST_CASE(statx_requests),
	KTEST_CASE(links_descriptors_and_empty_names),
	KTEST_CASE(automount_points),
	KTEST_CASE(getattr_of_the_file_system),
	KTEST_CASE(byte_accounting),
	{},
};

} // namespace

KTEST_SUITE(stat, KTEST_LATE, cases);
