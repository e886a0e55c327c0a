/*
 * The archive unpacker over crafted "newc" archives: what each kind of
 * member makes, hard links, directory times, concatenation, every error
 * text and input cut short. Each case unpacks into a scratch directory
 * that it makes its working directory, since member names are relative,
 * and removes the directory with whatever was made in it.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/init_syscalls.h>
#include <vorix/kdev_t.h>
#include <vorix/ktest.h>
#include <vorix/path.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/stat.h>
#include <vorix/string.h>
#include <vorix/task_work.h>
#include <vorix/umh.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/limits.h>
#include <uapi/vorix/stat.h>

#include "../initramfs.h"

namespace {

/*
 * CALL SITE: a file's body and a link's target live in page-cache pages;
 * until the page cache's write path and truncation exist, bodies cannot be
 * written and such inodes cannot be freed, so the cases that make them
 * skip.
 */
constexpr bool pages_can_be_used = false;
constexpr const char *no_pages = "file bodies and link targets need the page cache's write path and truncation";

constexpr const char *scratch_dir = "/initramfs_test";

/* One member's header fields; the name is written for name_len bytes
 * (-1: its length with the terminator), zero-filled past its end. */
struct member {
	const char *name;
	u32 mode;
	const char *body = nullptr;
	u32 body_len = 0;
	u32 mtime = 0;
	u32 uid = 0, gid = 0;
	u32 ino = 0, nlink = 1;
	u32 dev_major = 0, dev_minor = 0;
	u32 rdev_major = 0, rdev_minor = 0;
	const char *magic = "070701";
	u32 csum = 0;
	long name_len = -1;
};

/* An archive being written into a buffer, as cpio would lay it out. */
struct archive {
	char *buf;
	unsigned long size;
	unsigned long len = 0;
	u32 next_ino = 100;

	explicit archive(unsigned long cap = 16384)
		: buf(static_cast<char *>(kzalloc(cap, GFP_KERNEL))), size(buf ? cap : 0)
	{
	}
	~archive() { kfree(buf); }
	archive(const archive &) = delete;
	archive &operator=(const archive &) = delete;

	bool fits(unsigned long n) const { return len + n <= size; }

	void hex(u32 v)
	{
		char tmp[9];

		snprintf(tmp, sizeof(tmp), "%08X", v);
		memcpy(buf + len, tmp, 8);
		len += 8;
	}

	void pad4()
	{
		while (len & 3)
			buf[len++] = '\0';
	}

	/* Returns the offset of the member's header. */
	unsigned long add(const member &m)
	{
		unsigned long at = len;
		u32 nlen = m.name_len >= 0 ? static_cast<u32>(m.name_len) : static_cast<u32>(strlen(m.name) + 1);

		if (!fits(110 + nlen + 3 + m.body_len + 3))
			return at;
		memcpy(buf + len, m.magic, 6);
		len += 6;
		hex(m.ino ? m.ino : next_ino++);
		hex(m.mode);
		hex(m.uid);
		hex(m.gid);
		hex(m.nlink);
		hex(m.mtime);
		hex(m.body_len);
		hex(m.dev_major);
		hex(m.dev_minor);
		hex(m.rdev_major);
		hex(m.rdev_minor);
		hex(nlen);
		hex(m.csum);
		size_t given = strlen(m.name) + 1;
		memcpy(buf + len, m.name, given < nlen ? given : nlen);
		len += nlen;
		pad4();
		if (m.body_len)
			memcpy(buf + len, m.body, m.body_len);
		len += m.body_len;
		pad4();
		return at;
	}

	void trailer() { add({.name = "TRAILER!!!", .mode = 0, .ino = 0xffffffff}); }

	void raw(const char *p, unsigned long n)
	{
		if (fits(n)) {
			memcpy(buf + len, p, n);
			len += n;
		}
	}

	void zeros(unsigned long n)
	{
		if (fits(n)) {
			memset(buf + len, 0, n);
			len += n;
		}
	}
};

/* Reads one name of a directory other than "." and "..". */
struct one_name {
	struct dir_context ctx;
	char name[NAME_MAX + 1];
	bool found;
};

bool take_one_name(struct dir_context *ctx, const char *name, int namlen, loff_t, u64, unsigned int)
{
	auto *o = reinterpret_cast<one_name *>(ctx);

	if ((namlen == 1 && name[0] == '.') || (namlen == 2 && name[0] == '.' && name[1] == '.'))
		return true;
	memcpy(o->name, name, static_cast<size_t>(namlen));
	o->name[namlen] = '\0';
	o->found = true;
	return false;
}

/* Removes dir and everything below it; 0 or the first error. */
int remove_tree(const char *dir)
{
	char *child = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	int err = 0;

	if (!child)
		return -ENOMEM;
	for (;;) {
		struct file *f = filp_open(dir, O_RDONLY | O_DIRECTORY, 0);
		if (IS_ERR(f)) {
			err = static_cast<int>(PTR_ERR(f));
			break;
		}
		one_name o = {};
		o.ctx.actor = take_one_name;
		err = iterate_dir(f, &o.ctx);
		fput(f);
		flush_delayed_fput();
		if (err || !o.found)
			break;
		snprintf(child, PATH_MAX, "%s/%s", dir, o.name);
		struct kstat st;
		err = init_stat(child, &st, AT_FLAG_NO_FOLLOW);
		if (!err)
			err = S_ISDIR(st.mode) ? remove_tree(child) : init_unlink(child);
		if (err)
			break;
	}
	kfree(child);
	return err ? err : init_rmdir(dir);
}

/* The scratch directory as the working directory for the life of the
 * object. */
struct scratch {
	ktest *t;
	bool ok = false;
	bool made = false;
	struct path saved = {};

	explicit scratch(ktest *tt) : t(tt)
	{
		/* The boot's own unpacking uses the same parser state. */
		wait_for_initramfs();
		int err = init_mkdir(scratch_dir, 0755);
		if (err) {
			ktest_fail(t, __FILE__, __LINE__, "mkdir %s: %d", scratch_dir, err);
			return;
		}
		made = true;
		get_fs_pwd(current->fs, &saved);
		err = init_chdir(scratch_dir);
		if (err) {
			ktest_fail(t, __FILE__, __LINE__, "chdir %s: %d", scratch_dir, err);
			return;
		}
		ok = true;
	}

	~scratch()
	{
		if (saved.dentry) {
			set_fs_pwd(current->fs, &saved);
			path_put(&saved);
		}
		if (made)
			KEXPECT_EQ(t, remove_tree(scratch_dir), 0);
	}

	scratch(const scratch &) = delete;
	scratch &operator=(const scratch &) = delete;
};

/* Unpacks the first len bytes (all by default) and closes every file the
 * unpacker let go of, as the boot's unpacking does before PID 1 goes on. */
const char *unpack(archive &a, unsigned long len = ~0ul)
{
	const char *msg = unpack_to_rootfs(a.buf, len < a.len ? len : a.len);

	flush_delayed_fput();
	task_work_run();
	return msg;
}

struct stat_result {
	int err;
	struct kstat st;
};

stat_result stat_of(const char *name)
{
	stat_result r = {};

	r.err = init_stat(name, &r.st, AT_FLAG_NO_FOLLOW);
	return r;
}

bool msg_is(const char *got, const char *want)
{
	if (!got || !want)
		return got == want;
	return strcmp(got, want) == 0;
}

#define EXPECT_MSG(t, got, want)                                                                       \
	do {                                                                                            \
		const char *__g = (got);                                                                \
		if (!msg_is(__g, (want)))                                                               \
			ktest_fail(t, __FILE__, __LINE__, "message \"%s\", want \"%s\"", __g ? __g : "(none)", \
				   (want) ? (want) : "(none)");                                       \
	} while (0)

void built_in_archive_makes_dev_console_and_root(ktest *t)
{
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);

	/* A copy: the unpacker may read it only while start-up memory lasts. */
	archive a(__initramfs_size);
	KASSERT_EQ(t, a.size, __initramfs_size);
	a.raw(__initramfs_start, __initramfs_size);
	EXPECT_MSG(t, unpack(a), nullptr);

	static const struct {
		const char *name;
		umode_t mode;
		dev_t rdev;
	} want[] = {
		{"dev", S_IFDIR | 0755, 0},
		{"dev/console", S_IFCHR | 0600, MKDEV(5, 1)},
		{"root", S_IFDIR | 0700, 0},
	};
	/* All stamped with the image's build time. */
	constexpr time64_t build_time = 0x6afe839c;
	for (const auto &w : want) {
		stat_result r = stat_of(w.name);
		if (r.err) {
			ktest_fail(t, __FILE__, __LINE__, "stat %s: %d", w.name, r.err);
			continue;
		}
		KEXPECT_EQ(t, r.st.mode, w.mode);
		KEXPECT_EQ(t, r.st.rdev, w.rdev);
		KEXPECT_EQ(t, __kuid_val(r.st.uid), 0u);
		KEXPECT_EQ(t, __kgid_val(r.st.gid), 0u);
		KEXPECT_EQ(t, r.st.mtime.tv_sec, build_time);
	}
	/* The trailer's name is the last thing before the zero fill. */
	unsigned long end = __initramfs_size;
	while (end > 10 && __initramfs_start[end - 1] == '\0')
		end--;
	KEXPECT_EQ(t, memcmp(__initramfs_start + end - 10, "TRAILER!!!", 10), 0);
}

void members_make_nodes_with_owner_mode_and_time(ktest *t)
{
	static const struct {
		member m;
		dev_t rdev;
	} cases[] = {
		{{.name = "dir", .mode = S_IFDIR | 01751, .mtime = 1000, .uid = 5, .gid = 6}, 0},
		{{.name = "chr", .mode = S_IFCHR | 0620, .mtime = 1001, .uid = 7, .gid = 8, .rdev_major = 4,
		  .rdev_minor = 64},
		 MKDEV(4, 64)},
		/* A minor past 8 bits takes the encoding's high field. */
		{{.name = "blk", .mode = S_IFBLK | 0660, .mtime = 1002, .rdev_major = 259, .rdev_minor = 0x12345},
		 MKDEV(259, 0x12345)},
		{{.name = "fifo", .mode = S_IFIFO | 0604, .mtime = 1003, .uid = 1}, 0},
		{{.name = "sock", .mode = S_IFSOCK | 0777, .mtime = 1004, .gid = 2}, 0},
		/* Modification times are unsigned 32-bit seconds. */
		{{.name = "file", .mode = S_IFREG | 04755, .mtime = 0xfffffff0u, .uid = 9, .gid = 10}, 0},
	};
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	archive a;
	for (const auto &c : cases)
		a.add(c.m);
	a.trailer();
	EXPECT_MSG(t, unpack(a), nullptr);

	for (const auto &c : cases) {
		stat_result r = stat_of(c.m.name);
		if (r.err) {
			ktest_fail(t, __FILE__, __LINE__, "stat %s: %d", c.m.name, r.err);
			continue;
		}
		/* Exactly the archive's bits, whatever the creator's umask. */
		KEXPECT_EQ(t, r.st.mode, c.m.mode);
		KEXPECT_EQ(t, r.st.rdev, c.rdev);
		KEXPECT_EQ(t, __kuid_val(r.st.uid), c.m.uid);
		KEXPECT_EQ(t, __kgid_val(r.st.gid), c.m.gid);
		KEXPECT_EQ(t, r.st.mtime.tv_sec, static_cast<time64_t>(c.m.mtime));
		KEXPECT_EQ(t, r.st.atime.tv_sec, static_cast<time64_t>(c.m.mtime));
		/* A directory's size is its file system's own (tmpfs counts
		 * entries). */
		if (!S_ISDIR(c.m.mode))
			KEXPECT_EQ(t, r.st.size, 0);
	}
	/* The trailer itself is no entry. */
	KEXPECT_EQ(t, stat_of("TRAILER!!!").err, -ENOENT);
}

void directory_times_survive_their_contents(ktest *t)
{
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	archive a;
	a.add({.name = "d", .mode = S_IFDIR | 0755, .mtime = 1111});
	a.add({.name = "d/e", .mode = S_IFDIR | 0755, .mtime = 2222});
	a.add({.name = "d/e/n", .mode = S_IFIFO | 0600, .mtime = 3333});
	a.add({.name = "d/f", .mode = S_IFREG | 0644, .mtime = 4444});
	a.trailer();
	EXPECT_MSG(t, unpack(a), nullptr);

	KEXPECT_EQ(t, stat_of("d").st.mtime.tv_sec, 1111);
	KEXPECT_EQ(t, stat_of("d/e").st.mtime.tv_sec, 2222);
	KEXPECT_EQ(t, stat_of("d/e/n").st.mtime.tv_sec, 3333);
	KEXPECT_EQ(t, stat_of("d/f").st.mtime.tv_sec, 4444);
}

void hard_link_candidates_share_an_inode(ktest *t)
{
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	archive a;
	/* Same (major, minor, ino) and type: one inode. */
	a.add({.name = "n1", .mode = S_IFCHR | 0600, .ino = 7, .nlink = 2, .rdev_major = 1, .rdev_minor = 3});
	a.add({.name = "n2", .mode = S_IFCHR | 0600, .ino = 7, .nlink = 2, .rdev_major = 1, .rdev_minor = 3});
	a.add({.name = "f1", .mode = S_IFREG | 0644, .ino = 8, .nlink = 2, .dev_major = 3, .dev_minor = 1});
	a.add({.name = "f2", .mode = S_IFREG | 0644, .ino = 8, .nlink = 2, .dev_major = 3, .dev_minor = 1});
	/* The same ino on another device, or of another type, is another file. */
	a.add({.name = "f3", .mode = S_IFREG | 0644, .ino = 8, .nlink = 2, .dev_major = 3, .dev_minor = 2});
	a.add({.name = "p", .mode = S_IFIFO | 0644, .ino = 8, .nlink = 2, .dev_major = 3, .dev_minor = 1});
	/* nlink 1 never links, whatever the key. */
	a.add({.name = "n3", .mode = S_IFCHR | 0600, .ino = 7, .nlink = 1, .rdev_major = 1, .rdev_minor = 3});
	a.trailer();
	/* A trailer forgets the keys: the second archive's f4 is new. */
	a.add({.name = "f4", .mode = S_IFREG | 0644, .ino = 8, .nlink = 2, .dev_major = 3, .dev_minor = 1});
	a.trailer();
	EXPECT_MSG(t, unpack(a), nullptr);

	stat_result n1 = stat_of("n1"), n2 = stat_of("n2"), n3 = stat_of("n3");
	KEXPECT_EQ(t, n1.err, 0);
	KEXPECT_EQ(t, n2.err, 0);
	KEXPECT_EQ(t, n2.st.ino, n1.st.ino);
	KEXPECT_EQ(t, n1.st.nlink, 2u);
	KEXPECT_EQ(t, n3.err, 0);
	KEXPECT_NE(t, n3.st.ino, n1.st.ino);

	stat_result f1 = stat_of("f1"), f2 = stat_of("f2"), f3 = stat_of("f3"), p = stat_of("p"), f4 = stat_of("f4");
	KEXPECT_EQ(t, f2.st.ino, f1.st.ino);
	KEXPECT_EQ(t, f1.st.nlink, 2u);
	KEXPECT_EQ(t, f3.err, 0);
	KEXPECT_NE(t, f3.st.ino, f1.st.ino);
	KEXPECT_EQ(t, p.st.mode, S_IFIFO | 0644);
	KEXPECT_NE(t, p.st.ino, f1.st.ino);
	KEXPECT_EQ(t, f4.err, 0);
	KEXPECT_NE(t, f4.st.ino, f1.st.ino);
	KEXPECT_EQ(t, f4.st.nlink, 1u);
}

void concatenated_archives_and_their_padding(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long zeros; /* between the archives */
		const char *msg;
		bool second_made;
	} cases[] = {
		{"adjacent", 0, nullptr, true},
		{"zeros to a multiple of 4", 512, nullptr, true},
		/* After a trailer only zeros up to the 4-byte grid. */
		{"zeros off the grid", 3, "broken padding", false},
	};
	for (const auto &c : cases) {
		scratch s(t);
		KASSERT_EQ(t, s.ok, true);
		archive a;
		a.add({.name = "one", .mode = S_IFDIR | 0755});
		a.trailer();
		a.zeros(c.zeros);
		a.add({.name = "two", .mode = S_IFDIR | 0755});
		a.trailer();
		/* Zero bytes after the last trailer are fine. */
		a.zeros(100);
		const char *msg = unpack(a);
		if (!msg_is(msg, c.msg))
			ktest_fail(t, __FILE__, __LINE__, "%s: message \"%s\"", c.what, msg ? msg : "(none)");
		KEXPECT_EQ(t, stat_of("one").err, 0);
		KEXPECT_EQ(t, stat_of("two").err == 0, c.second_made);
	}
}

/* Writes a stream for one error case. */
using stream_fn = void (*)(archive &a);

void bad_magic(archive &a) { a.add({.name = "x", .mode = S_IFDIR | 0755, .magic = "070703"}); }
void odc_magic(archive &a) { a.add({.name = "x", .mode = S_IFDIR | 0755, .magic = "070707"}); }
void name_without_nul(archive &a) { a.add({.name = "abcd", .mode = S_IFDIR | 0755, .name_len = 3}); }
void link_name_without_nul(archive &a)
{
	a.add({.name = "lnk", .mode = S_IFLNK | 0777, .body = "target", .body_len = 6, .name_len = 3});
}
/* An empty body sums to 0. */
void bad_checksum(archive &a) { a.add({.name = "f", .mode = S_IFREG | 0644, .magic = "070702", .csum = 5}); }
void broken_padding(archive &a)
{
	a.trailer();
	a.zeros(2);
	a.raw("x", 1);
}
void junk(archive &a) { a.raw("junk", 4); }
void gzip(archive &a) { a.raw("\x1f\x8b\x08\x00", 4); }
void old_gzip(archive &a) { a.raw("\x1f\x9e\x08\x00", 4); }
void bzip2(archive &a) { a.raw("BZh9", 4); }
void lzma(archive &a) { a.raw("\x5d\x00\x00\x80", 4); }
void xz(archive &a) { a.raw("\xfd" "7zXZ", 5); }
void lzo(archive &a) { a.raw("\x89LZO", 4); }
void lz4(archive &a) { a.raw("\x02\x21\x4c\x18", 4); }
void zstd(archive &a) { a.raw("\x28\xb5\x2f\xfd", 4); }

void every_error_stops_with_its_text(ktest *t)
{
	static const struct {
		const char *what;
		stream_fn write;
		const char *msg;
		const char *logged; /* a level-3 line, or null */
	} cases[] = {
		{"bad magic", bad_magic, "no cpio magic", nullptr},
		{"odc archive", odc_magic, "incorrect cpio method used: use -H newc option", nullptr},
		{"name without nul", name_without_nul, "malformed archive", "initramfs name without nulterm: abc"},
		{"link name without nul", link_name_without_nul, "malformed archive",
		 "initramfs symlink without nulterm: lnk"},
		{"checksum", bad_checksum, "bad data checksum", nullptr},
		{"padding", broken_padding, "broken padding", nullptr},
		{"junk", junk, "invalid magic at start of compressed archive", nullptr},
		/* No decompressor is built in: every known method is named. */
		{"gzip", gzip, "compression method gzip not configured", nullptr},
		{"old gzip", old_gzip, "compression method gzip not configured", nullptr},
		{"bzip2", bzip2, "compression method bzip2 not configured", nullptr},
		{"lzma", lzma, "compression method lzma not configured", nullptr},
		{"xz", xz, "compression method xz not configured", nullptr},
		{"lzo", lzo, "compression method lzo not configured", nullptr},
		{"lz4", lz4, "compression method lz4 not configured", nullptr},
		{"zstd", zstd, "compression method zstd not configured", nullptr},
	};
	for (const auto &c : cases) {
		scratch s(t);
		KASSERT_EQ(t, s.ok, true);
		archive a;
		a.add({.name = "before", .mode = S_IFDIR | 0755, .mtime = 77});
		c.write(a);
		/* Nothing after an error is made. */
		a.add({.name = "after", .mode = S_IFDIR | 0755});
		a.trailer();
		u64 mark = ktest_log_mark();
		const char *msg = unpack(a);
		if (!msg_is(msg, c.msg))
			ktest_fail(t, __FILE__, __LINE__, "%s: message \"%s\", want \"%s\"", c.what,
				   msg ? msg : "(none)", c.msg);
		if (c.logged && ktest_logged_since(mark, c.logged) != 1)
			ktest_fail(t, __FILE__, __LINE__, "%s: no line \"%s\"", c.what, c.logged);
		/* What came before stays, its directory time still applied. */
		KEXPECT_EQ(t, stat_of("before").st.mtime.tv_sec, 77);
		if (stat_of("after").err != -ENOENT)
			ktest_fail(t, __FILE__, __LINE__, "%s: a member after the error was made", c.what);
	}
	/* The first error is the one reported. */
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	archive a;
	name_without_nul(a);
	bad_magic(a);
	EXPECT_MSG(t, unpack(a), "malformed archive");
	/* A "0" off the grid at the start of a stream is no header either. */
	archive b;
	b.zeros(1);
	b.add({.name = "x", .mode = S_IFDIR | 0755});
	EXPECT_MSG(t, unpack(b), "invalid magic at start of compressed archive");
	KEXPECT_EQ(t, stat_of("x").err, -ENOENT);
}

void input_ending_inside_a_member_is_truncated(ktest *t)
{
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	archive a;
	a.add({.name = "d", .mode = S_IFDIR | 0755});
	unsigned long node = a.add({.name = "node", .mode = S_IFIFO | 0600});
	/* A device with a body is skipped, body and all. */
	unsigned long skipped = a.add({.name = "skipped", .mode = S_IFCHR | 0600, .body = "12345", .body_len = 5});
	unsigned long lnk = a.add({.name = "lnk", .mode = S_IFLNK | 0777, .body = "target", .body_len = 6});
	a.trailer();

	static const struct {
		const char *what;
		long at; /* relative to the member's header */
		const char *msg;
	} cuts[] = {
		{"in a header", 50, "truncated archive"},
		{"after a header", 110, "truncated archive"},
		{"in a name", 112, "truncated archive"},
		{"in a skipped body", 110 + 10 + 2, "truncated archive"},
		/* The padding after a body is no part of the member. */
		{"in the padding after a body", 110 + 10 + 5, nullptr},
		{"in a link's name", 112, "truncated archive"},
		{"in a link's target", 110 + 6 + 3, "truncated archive"},
		{"between members", 0, nullptr},
	};
	/* The link is last and never complete: a made link could not be
	 * freed before the page cache's truncation exists. */
	const unsigned long bases[] = {node, node, node, skipped, skipped, lnk, lnk, lnk};
	static_assert(sizeof(bases) / sizeof(bases[0]) == sizeof(cuts) / sizeof(cuts[0]));
	for (unsigned long i = 0; i < sizeof(cuts) / sizeof(cuts[0]); i++) {
		const char *msg = unpack(a, bases[i] + static_cast<unsigned long>(cuts[i].at));
		if (!msg_is(msg, cuts[i].msg))
			ktest_fail(t, __FILE__, __LINE__, "%s: message \"%s\"", cuts[i].what, msg ? msg : "(none)");
	}
	/* A link cut short is never made. */
	KEXPECT_EQ(t, stat_of("lnk").err, -ENOENT);
	KEXPECT_EQ(t, stat_of("skipped").err, -ENOENT);
	KEXPECT_EQ(t, stat_of("node").err, 0);
}

void oversized_names_and_targets_are_skipped(ktest *t)
{
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	char *long_name = static_cast<char *>(kmalloc(PATH_MAX + 1, GFP_KERNEL));
	char *long_target = static_cast<char *>(kmalloc(PATH_MAX + 2, GFP_KERNEL));
	archive a(3 * PATH_MAX + 4096);
	if (!long_name || !long_target || !a.size) {
		kfree(long_name);
		kfree(long_target);
		ktest_fail(t, __FILE__, __LINE__, "no memory for the names");
		return;
	}
	/* 4096 characters and the terminator: one past the limit. */
	memset(long_name, 'n', PATH_MAX);
	long_name[PATH_MAX] = '\0';
	memset(long_target, 't', PATH_MAX + 1);
	long_target[PATH_MAX + 1] = '\0';
	a.add({.name = long_name, .mode = S_IFDIR | 0755});
	a.add({.name = "lnk", .mode = S_IFLNK | 0777, .body = long_target, .body_len = PATH_MAX + 1});
	/* An empty name is skipped too. */
	a.add({.name = "", .mode = S_IFDIR | 0755, .name_len = 0});
	a.add({.name = "after", .mode = S_IFDIR | 0755});
	a.trailer();
	EXPECT_MSG(t, unpack(a), nullptr);
	KEXPECT_EQ(t, stat_of("lnk").err, -ENOENT);
	KEXPECT_EQ(t, stat_of("after").err, 0);
	kfree(long_name);
	kfree(long_target);
}

void existing_entries_are_reused_or_replaced(ktest *t)
{
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	KASSERT_EQ(t, init_mkdir("keep", 0700), 0);
	KASSERT_EQ(t, init_mknod("keep/inside", S_IFIFO | 0600, 0), 0);
	KASSERT_EQ(t, init_mknod("was_node", S_IFIFO | 0600, 0), 0);
	KASSERT_EQ(t, init_mkdir("was_dir", 0700), 0);
	KASSERT_EQ(t, init_mknod("node", S_IFCHR | 0600, 0x0101), 0);
	archive a;
	a.add({.name = "keep", .mode = S_IFDIR | 0751, .mtime = 10});
	a.add({.name = "was_node", .mode = S_IFDIR | 0755, .mtime = 11});
	a.add({.name = "was_dir", .mode = S_IFSOCK | 0600, .mtime = 12});
	/* A node of the same type is left: mknod finds it taken. */
	a.add({.name = "node", .mode = S_IFCHR | 0640, .mtime = 13, .rdev_major = 1, .rdev_minor = 5});
	a.trailer();
	EXPECT_MSG(t, unpack(a), nullptr);

	/* A directory stays with its contents and takes the member's mode. */
	KEXPECT_EQ(t, stat_of("keep").st.mode, S_IFDIR | 0751);
	KEXPECT_EQ(t, stat_of("keep").st.mtime.tv_sec, 10);
	KEXPECT_EQ(t, stat_of("keep/inside").err, 0);
	KEXPECT_EQ(t, stat_of("was_node").st.mode, S_IFDIR | 0755);
	KEXPECT_EQ(t, stat_of("was_dir").st.mode, S_IFSOCK | 0600);
	stat_result n = stat_of("node");
	KEXPECT_EQ(t, n.st.rdev, MKDEV(1, 1));
	KEXPECT_EQ(t, n.st.mode, S_IFCHR | 0640);
}

void symbolic_links_take_owner_and_time_not_following(ktest *t)
{
	if (!pages_can_be_used) {
		ktest_skip(t, no_pages);
		return;
	}
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	archive a;
	a.add({.name = "d", .mode = S_IFDIR | 0755, .mtime = 50, .uid = 0});
	a.add({.name = "l", .mode = S_IFLNK | 0777, .body = "d", .body_len = 1, .mtime = 60, .uid = 3, .gid = 4});
	/* A link replaces a node of another type. */
	KASSERT_EQ(t, init_mknod("l2", S_IFIFO | 0600, 0), 0);
	a.add({.name = "l2", .mode = S_IFLNK | 0777, .body = "somewhere/else", .body_len = 14, .mtime = 61});
	a.trailer();
	EXPECT_MSG(t, unpack(a), nullptr);

	stat_result l = stat_of("l"), d = stat_of("d"), l2 = stat_of("l2");
	KEXPECT_EQ(t, l.st.mode, S_IFLNK | 0777);
	KEXPECT_EQ(t, l.st.size, 1);
	KEXPECT_EQ(t, __kuid_val(l.st.uid), 3u);
	KEXPECT_EQ(t, __kgid_val(l.st.gid), 4u);
	KEXPECT_EQ(t, l.st.mtime.tv_sec, 60);
	/* Neither the owner nor the time reached the directory. */
	KEXPECT_EQ(t, __kuid_val(d.st.uid), 0u);
	KEXPECT_EQ(t, d.st.mtime.tv_sec, 50);
	KEXPECT_EQ(t, l2.st.mode, S_IFLNK | 0777);
	KEXPECT_EQ(t, l2.st.size, 14);
}

/* Reads a whole small file of the scratch root into buf; its length or a
 * negative error. */
ssize_t read_file(const char *name, char *buf, size_t size)
{
	struct file *f = filp_open(name, O_RDONLY, 0);

	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	ssize_t n = kernel_read(f, buf, size, &pos);
	fput(f);
	flush_delayed_fput();
	return n;
}

void file_bodies_checksums_and_hard_linked_bodies(ktest *t)
{
	if (!pages_can_be_used) {
		ktest_skip(t, no_pages);
		return;
	}
	scratch s(t);
	KASSERT_EQ(t, s.ok, true);
	archive a;
	a.add({.name = "f", .mode = S_IFREG | 0640, .body = "hello", .body_len = 5, .mtime = 90});
	/* "ab" sums to 0x61 + 0x62. */
	a.add({.name = "c", .mode = S_IFREG | 0644, .body = "ab", .body_len = 2, .magic = "070702", .csum = 0xc3});
	/* The second of a linked pair writes into the shared file. */
	a.add({.name = "h1", .mode = S_IFREG | 0644, .body = "first-body", .body_len = 10, .ino = 5, .nlink = 2});
	a.add({.name = "h2", .mode = S_IFREG | 0644, .body = "XY", .body_len = 2, .ino = 5, .nlink = 2});
	a.trailer();
	EXPECT_MSG(t, unpack(a), nullptr);

	char buf[32];
	KEXPECT_EQ(t, read_file("f", buf, sizeof(buf)), 5);
	KEXPECT_EQ(t, memcmp(buf, "hello", 5), 0);
	KEXPECT_EQ(t, stat_of("f").st.mtime.tv_sec, 90);
	KEXPECT_EQ(t, read_file("c", buf, sizeof(buf)), 2);
	/* Not truncated by the link: the first body's tail stays. */
	KEXPECT_EQ(t, read_file("h1", buf, sizeof(buf)), 10);
	KEXPECT_EQ(t, memcmp(buf, "XYrst-body", 10), 0);

	/* A body cut short: reported, and the file is closed. */
	archive b;
	unsigned long at = b.add({.name = "cut", .mode = S_IFREG | 0644, .body = "0123456789", .body_len = 10});
	EXPECT_MSG(t, unpack(b, at + 116 + 4), "truncated archive");
	/* A wrong sum over a real body. */
	archive c;
	c.add({.name = "bad", .mode = S_IFREG | 0644, .body = "ab", .body_len = 2, .magic = "070702", .csum = 0xc4});
	EXPECT_MSG(t, unpack(c), "bad data checksum");
}

const ktest_case cases[] = {
	KTEST_CASE(built_in_archive_makes_dev_console_and_root),
	KTEST_CASE(members_make_nodes_with_owner_mode_and_time),
	KTEST_CASE(directory_times_survive_their_contents),
	KTEST_CASE(hard_link_candidates_share_an_inode),
	KTEST_CASE(concatenated_archives_and_their_padding),
	KTEST_CASE(every_error_stops_with_its_text),
	KTEST_CASE(input_ending_inside_a_member_is_truncated),
	KTEST_CASE(oversized_names_and_targets_are_skipped),
	KTEST_CASE(existing_entries_are_reused_or_replaced),
	KTEST_CASE(symbolic_links_take_owner_and_time_not_following),
	KTEST_CASE(file_bodies_checksums_and_hard_linked_bodies),
	{},
};

} // namespace

KTEST_SUITE(initramfs, KTEST_LATE, cases);
