/*
 * What the open-file calls cost against the work they cannot avoid, each
 * measured in the same run: open and close against the walk of the same
 * name, a 4 KiB read against a bare copy to user memory, a directory
 * listing against direct calls of its record writer, and a sequence file
 * against formatting its records and copying them out once.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/dirent.h>
#include <uapi/vorix/fcntl.h>

#include "../files_internal.h"
#include "files_fixture.h"
#include "tree_fixture.h"
#include "user_fixture.h"

namespace {

using tree_fixture::add;
using tree_fixture::tree;
using user_fixture::uaddr;

constexpr unsigned iters = 64;

/* ---- open plus close ---- */

void open_close_against_the_walk_body(ktest *t)
{
	tree tr;
	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct dentry *d = add(&tr, nullptr, "dir", S_IFDIR | 0755);
	struct dentry *f = d ? add(&tr, d, "file", S_IFREG | 0644) : nullptr;
	KASSERT_TRUE(t, f);
	static constexpr struct file_operations plain = {};
	d_inode(f)->i_fop = &plain;

	files_fixture::private_files([&] {
		u32 walk = kbench_measure_sleepable(
			[] {
				struct path p;
				if (!kern_path("dir/file", LOOKUP_FOLLOW, &p))
					path_put(&p);
			},
			iters);
		/* The release of a kernel thread's file waits for the flush:
		 * it is part of the close. */
		const char __user *uname = tree_fixture::uname("dir/file", 0);
		u32 open_close = kbench_measure_sleepable(
			[uname] {
				long fd = do_sys_open(AT_FDCWD, uname, O_RDONLY, 0);
				if (fd < 0)
					return;
				(void)ksys_close(static_cast<unsigned>(fd));
				flush_delayed_fput();
			},
			iters);
		KEXPECT_EQ(t, do_sys_open(AT_FDCWD, uname, O_RDONLY, 0), 0L);
		KEXPECT_EQ(t, ksys_close(0), 0L);
		kbench_report_ratio("open+close of a cached two-component name", open_close, walk * 3);
	});
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void open_close_against_the_walk(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	user_fixture::with_user_memory(t, [t] { open_close_against_the_walk_body(t); });
}

/* ---- a 4 KiB read ---- */

u8 file_data[4096];

/* A file whose contents are a kernel buffer. */
ssize_t buffer_read(struct file *, char __user *buf, size_t count, loff_t *pos)
{
	if (*pos >= static_cast<loff_t>(sizeof(file_data)))
		return 0;
	size_t n = min_t(size_t, count, sizeof(file_data) - static_cast<size_t>(*pos));
	if (copy_to_user(buf, file_data + *pos, n))
		return -EFAULT;
	*pos += static_cast<loff_t>(n);
	return static_cast<ssize_t>(n);
}

constexpr struct file_operations buffer_fops = {.llseek = default_llseek, .read = buffer_read};

void read_against_a_bare_copy_body(ktest *t)
{
	files_fixture::object *o = files_fixture::new_object(S_IFREG | 0644, &buffer_fops);
	KASSERT_TRUE(t, o);
	files_fixture::private_files([&] {
		struct file *f = files_fixture::open_object(o, O_RDONLY);
		KASSERT_TRUE(t, !IS_ERR(f));
		int fd = get_unused_fd_flags(0);
		KASSERT_TRUE(t, fd >= 0);
		fd_install(static_cast<unsigned>(fd), f);
		char __user *ubuf = uaddr(0);

		u32 copy = kbench_measure_sleepable([&] { (void)copy_to_user(ubuf, file_data, sizeof(file_data)); }, iters);
		u32 read = kbench_measure_sleepable(
			[&] {
				f->f_pos = 0;
				(void)ksys_read(static_cast<unsigned>(fd), ubuf, sizeof(file_data));
			},
			iters);
		KEXPECT_EQ(t, ksys_lseek(static_cast<unsigned>(fd), 0, 0), 0L);
		KEXPECT_EQ(t, ksys_read(static_cast<unsigned>(fd), ubuf, sizeof(file_data)),
			   static_cast<ssize_t>(sizeof(file_data)));
		kbench_report_ratio("4 KiB ksys_read from a buffer-backed file", read, copy * 115 / 100);
	});
	files_fixture::free_object(o);
}

void read_against_a_bare_copy(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	user_fixture::with_user_memory(t, [t] { read_against_a_bare_copy_body(t); });
}

/* ---- getdents64 of 1,000 entries ---- */

constexpr int entries = 1000;
char entry_names[entries][12];

void make_names()
{
	for (int i = 0; i < entries; i++)
		scnprintf(entry_names[i], sizeof(entry_names[i]), "entry%04d", i);
}

void getdents_against_direct_filldir_body(ktest *t)
{
	make_names();
	/* A library directory: the dentry cache holds its 1,000 children. */
	files_fixture::object *o = files_fixture::new_object(S_IFDIR | 0755, &simple_dir_operations);
	KASSERT_TRUE(t, o);
	static struct dentry *children[entries];
	int made = 0;
	while (made < entries) {
		children[made] = vfs_fixture::add_child(&o->fs, o->path.dentry, entry_names[made], S_IFREG | 0644);
		if (!children[made])
			break;
		made++;
	}
	KEXPECT_EQ(t, made, entries);
	const unsigned int size = user_fixture::USER_PAGES * PAGE_SIZE;
	files_fixture::private_files([&] {
		struct file *f = files_fixture::open_object(o, O_RDONLY | O_DIRECTORY);
		KASSERT_TRUE(t, !IS_ERR(f));
		int fd = get_unused_fd_flags(0);
		KASSERT_TRUE(t, fd >= 0);
		fd_install(static_cast<unsigned>(fd), f);
		auto *ubuf = reinterpret_cast<struct vorix_dirent64 __user *>(uaddr(0));

		u32 direct = kbench_measure_sleepable(
			[&] {
				struct getdents_callback buf = {};
				buf.ctx.actor = filldir64;
				buf.current_dir = reinterpret_cast<char __user *>(ubuf);
				buf.count = static_cast<int>(size);
				for (int i = 0; i < entries; i++)
					filldir64(&buf.ctx, entry_names[i], 9, i + 1, static_cast<u64>(i) + 100, 8);
			},
			8);
		u32 listing = kbench_measure_sleepable(
			[&] {
				f->f_pos = 0;
				(void)ksys_getdents64(static_cast<unsigned>(fd), ubuf, size);
			},
			8);
		f->f_pos = 0;
		/* Every entry in one call: "." and ".." in 24 bytes each, the
		 * names in 32. */
		KEXPECT_EQ(t, ksys_getdents64(static_cast<unsigned>(fd), ubuf, size), 2 * 24 + entries * 32);
		kbench_report_ratio("getdents64 of 1000 entries", listing, direct * 3);
	});
	while (made)
		dput(children[--made]);
	files_fixture::free_object(o);
}

void getdents_against_direct_filldir(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	user_fixture::with_user_memory(t, [t] { getdents_against_direct_filldir_body(t); });
}

/* ---- a sequence file of 1,000 records ---- */

constexpr int records = 1000;

void *rec_start(struct seq_file *, loff_t *pos) { return *pos < records ? reinterpret_cast<void *>(*pos + 1) : nullptr; }
void *rec_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < records ? reinterpret_cast<void *>(*pos + 1) : nullptr;
}
void rec_stop(struct seq_file *, void *) {}
int rec_show(struct seq_file *m, void *v)
{
	int i = static_cast<int>(reinterpret_cast<long>(v)) - 1;
	seq_printf(m, "record %4d value %08x\n", i, i * 2654435761u);
	return 0;
}

constexpr struct seq_operations rec_ops = {rec_start, rec_stop, rec_next, rec_show};

int rec_open(struct inode *, struct file *file) { return seq_open(file, &rec_ops); }

constexpr struct file_operations rec_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rec_open,
	.release = seq_release,
};

void seq_file_against_formatting_body(ktest *t)
{
	files_fixture::object *o = files_fixture::new_object(S_IFREG | 0444, &rec_fops);
	KASSERT_TRUE(t, o);
	const unsigned int size = user_fixture::USER_PAGES * PAGE_SIZE;
	char *text = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	KASSERT_TRUE(t, text);
	files_fixture::private_files([&] {
		struct file *f = files_fixture::open_object(o, O_RDONLY);
		KASSERT_TRUE(t, !IS_ERR(f));
		int fd = get_unused_fd_flags(0);
		KASSERT_TRUE(t, fd >= 0);
		fd_install(static_cast<unsigned>(fd), f);
		char __user *ubuf = uaddr(0);
		size_t total = 0;

		u32 bare = kbench_measure_sleepable(
			[&] {
				size_t len = 0;
				for (int i = 0; i < records; i++)
					len += static_cast<size_t>(scnprintf(text + len, size - len, "record %4d value %08x\n",
									     i, i * 2654435761u));
				(void)copy_to_user(ubuf, text, len);
				total = len;
			},
			8);
		ssize_t got = 0;
		u32 reads = kbench_measure_sleepable(
			[&] {
				ssize_t n;
				got = 0;
				(void)ksys_lseek(static_cast<unsigned>(fd), 0, 0);
				while ((n = ksys_read(static_cast<unsigned>(fd), ubuf + got, 4096)) > 0)
					got += n;
			},
			8);
		KEXPECT_EQ(t, static_cast<size_t>(got), total);
		kbench_report_ratio("1000-record sequence file in 4 KiB reads", reads, bare * 13 / 10);
	});
	kfree(text);
	files_fixture::free_object(o);
}

void seq_file_against_formatting(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	user_fixture::with_user_memory(t, [t] { seq_file_against_formatting_body(t); });
}

const ktest_case cases[] = {
	KTEST_CASE(open_close_against_the_walk),
	KTEST_CASE(read_against_a_bare_copy),
	KTEST_CASE(getdents_against_direct_filldir),
	KTEST_CASE(seq_file_against_formatting),
	{},
};

} // namespace

KTEST_SUITE(vfs_files_bench, KTEST_LATE, cases);
