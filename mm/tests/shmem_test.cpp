/*
 * tmpfs: mount options and their bounds, remount refusals, inode space,
 * the name space, and file data (holes, writes, fallocate, punching,
 * truncation and the block limit), checked through the file calls against
 * what the instance and the inode count.
 */
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/delayed_call.h>
#include <vorix/fs_struct.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/pagemap.h>
#include <vorix/posix_acl.h>
#include <vorix/seq_file.h>
#include <vorix/shmem_fs.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/task_work.h>
#include <vorix/xattr.h>
#include <uapi/vorix/falloc.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "shmem_fixture.h"

namespace {

using namespace shmem_fixture;

/* A context with a log: parse a list of options, then mount. */
struct opts_ctx {
	struct fs_context *fc = nullptr;
	explicit opts_ctx(struct fs_context *c) : fc(IS_ERR(c) ? nullptr : c)
	{
		if (!fc)
			return;
		fc->log.log = static_cast<struct fc_log *>(kzalloc(sizeof(struct fc_log), GFP_KERNEL));
		if (fc->log.log)
			refcount_set(&fc->log.log->usage, 1);
	}
	~opts_ctx()
	{
		if (fc)
			put_fs_context(fc);
	}
	bool ok() const { return fc && fc->log.log; }
	/* The last message logged, or "". */
	const char *last() const
	{
		struct fc_log *l = fc->log.log;
		return l->head == l->tail ? "" : l->buffer[(l->head - 1) & 7];
	}
	/* Parses "key=value,key" one by one; the first error. */
	int parse(const char *options)
	{
		char buf[128];
		strscpy(buf, options, sizeof(buf));
		return shmem_fs_type.init_fs_context == nullptr ? -EINVAL : parse_monolithic_mount_data(fc, buf);
	}
};

void shown_options(struct super_block *sb, char *buf, size_t size)
{
	struct seq_file m = {};

	m.buf = buf;
	m.size = size;
	memset(buf, 0, size);
	(void)sb->s_op->show_options(&m, sb->s_root);
	buf[size - 1] = '\0';
}

void options_bound_the_instance(ktest *t)
{
	const unsigned long half = totalram_pages() / 2;
	const unsigned long def_inodes = min(min(totalram_pages() - totalhigh_pages(), half), SHMEM_MAX_INODES);
	static const struct {
		const char *options;
		const char *message; /* the refusal's, or null */
		long blocks;         /* -1: the default */
		long inodes;         /* -1: the default */
		const char *shown;
	} cases[] = {
		{"", nullptr, -1, -1, ""},
		{"size=1m", nullptr, 256, -1, ",size=1024k"},
		{"size=4097", nullptr, 2, -1, ",size=8k"},
		/* Half of the RAM rounded up: the default, unless the page
		 * count is odd. */
		{"size=50%", nullptr, -2, -1, nullptr},
		{"size=0", nullptr, 0, -1, ",size=0k"},
		{"nr_blocks=0", nullptr, 0, -1, ",size=0k"},
		{"nr_blocks=2147483647", nullptr, 2147483647, -1, ",size=8589934588k"},
		{"nr_blocks=2147483648", "Bad value for 'nr_blocks'", 0, 0, nullptr},
		{"nr_blocks=12x", "Bad value for 'nr_blocks'", 0, 0, nullptr},
		/* Sizes are bounded like page counts: 16T would wrap to 0,
		 * which means unlimited. */
		{"size=8589934588k", nullptr, 2147483647, -1, ",size=8589934588k"},
		{"size=8589934592k", "Bad value for 'size'", 0, 0, nullptr},
		{"size=16t", "Bad value for 'size'", 0, 0, nullptr},
		{"size=1q", "Bad value for 'size'", 0, 0, nullptr},
		{"nr_inodes=4194303", nullptr, -1, 4194303, ",nr_inodes=4194303"},
		{"nr_inodes=4194304", "Bad value for 'nr_inodes'", 0, 0, nullptr},
		{"nr_inodes=7", nullptr, -1, 7, ",nr_inodes=7"},
		{"size=1m,nr_blocks=3", nullptr, 3, -1, ",size=12k"},
		{"mode=0700", nullptr, -1, -1, ",mode=700"},
		{"mode=171700", nullptr, -1, -1, ",mode=1700"},
		{"uid=5,gid=0x7", nullptr, -1, -1, ",uid=5,gid=7"},
		{"uid=x", "Bad value for 'uid'", 0, 0, nullptr},
		{"huge=never", nullptr, -1, -1, ""},
		{"huge=always", "Unsupported parameter 'huge'", 0, 0, nullptr},
		{"mpol=default", "Unsupported parameter 'mpol'", 0, 0, nullptr},
		{"inode64", "Cannot use inode64 with <64bit inums in kernel", 0, 0, nullptr},
		{"inode32", nullptr, -1, -1, ""},
		{"noswap", nullptr, -1, -1, ",noswap"},
	};

	for (const auto &c : cases) {
		opts_ctx ctx(fs_context_for_mount(&shmem_fs_type, 0));
		KASSERT_TRUE(t, ctx.ok());
		int err = ctx.parse(c.options);
		if (c.message) {
			KEXPECT_EQ(t, err, -EINVAL);
			if (!strstr(ctx.last(), c.message))
				ktest_fail(t, __FILE__, __LINE__, "%s: logged \"%s\"", c.options, ctx.last());
			continue;
		}
		if (err) {
			ktest_fail(t, __FILE__, __LINE__, "%s: %d (%s)", c.options, err, ctx.last());
			continue;
		}
		struct vfsmount *mnt = fc_mount(ctx.fc);
		if (IS_ERR(mnt)) {
			ktest_fail(t, __FILE__, __LINE__, "%s: mount %ld", c.options, PTR_ERR(mnt));
			continue;
		}
		struct shmem_sb_info *sbinfo = static_cast<struct shmem_sb_info *>(mnt->mnt_sb->s_fs_info);
		const unsigned long want_blocks = c.blocks == -1   ? half
						  : c.blocks == -2 ? (totalram_pages() + 1) / 2
								   : static_cast<unsigned long>(c.blocks);
		KEXPECT_EQ(t, sbinfo->max_blocks, want_blocks);
		KEXPECT_EQ(t, sbinfo->max_inodes, c.inodes < 0 ? def_inodes : static_cast<unsigned long>(c.inodes));
		char buf[64], want[32] = "";
		if (c.shown)
			strscpy(want, c.shown, sizeof(want));
		else if (want_blocks != half)
			snprintf(want, sizeof(want), ",size=%luk", want_blocks * 4);
		shown_options(mnt->mnt_sb, buf, sizeof(buf));
		if (strcmp(buf, want))
			ktest_fail(t, __FILE__, __LINE__, "%s: shown \"%s\", want \"%s\"", c.options, buf, want);
		KEXPECT_EQ(t, mnt->mnt_sb->s_magic, 0x01021994ul);
		KEXPECT_EQ(t, mnt->mnt_sb->s_maxbytes, 0xFFFFFFFF000ll);
		unmount(mnt);
	}
}

void remounts_refuse_what_the_instance_cannot_keep(ktest *t)
{
	static const struct {
		const char *mount;
		int files;     /* pages written before the remount */
		const char *remount;
		const char *message; /* null: accepted */
		long blocks, inodes; /* after */
	} cases[] = {
		{"size=0", 0, "size=1m", "Cannot retroactively limit size", 0, -1},
		{"size=64k", 4, "size=8k", "Too small a size for current use", 16, -1},
		{"size=64k", 4, "size=16k", nullptr, 4, -1},
		{"size=64k", 0, "size=0", nullptr, 0, -1},
		{"nr_inodes=0", 0, "nr_inodes=5", "Cannot retroactively limit inodes", -1, 0},
		/* The root and one file use two inodes. */
		{"nr_inodes=8", 1, "nr_inodes=1", "Too few inodes for current use", -1, 8},
		{"nr_inodes=8", 1, "nr_inodes=2", nullptr, -1, 2},
		{"size=64k", 0, "noswap", "Cannot disable swap on remount", 16, -1},
		{"noswap", 0, "size=8k", nullptr, 2, -1},
		/* Root mode and owner are accepted, not applied. */
		{"mode=0700", 0, "mode=0755,uid=3", nullptr, -1, -1},
	};

	for (const auto &c : cases) {
		struct vfsmount *mnt = mount_tmpfs(c.mount);
		if (IS_ERR(mnt)) {
			ktest_fail(t, __FILE__, __LINE__, "%s: mount %ld", c.mount, PTR_ERR(mnt));
			continue;
		}
		struct super_block *sb = mnt->mnt_sb;
		struct shmem_sb_info *sbinfo = static_cast<struct shmem_sb_info *>(sb->s_fs_info);
		const unsigned long blocks_before = sbinfo->max_blocks, inodes_before = sbinfo->max_inodes;
		const bool noswap_before = sbinfo->noswap;
		const umode_t mode_before = d_inode(mnt->mnt_root)->i_mode;
		struct file *f = nullptr;
		if (c.files) {
			f = create_file(mnt, "f");
			KASSERT_TRUE(t, !IS_ERR(f));
			KEXPECT_EQ(t, write_pattern(f, 0, static_cast<size_t>(c.files) * PAGE_SIZE, 1), 0);
		}

		opts_ctx ctx(fs_context_for_reconfigure(mnt->mnt_root, 0, 0));
		KASSERT_TRUE(t, ctx.ok());
		int err = ctx.parse(c.remount);
		if (!err)
			err = ctx.fc->ops->reconfigure(ctx.fc);
		if (c.message) {
			KEXPECT_EQ(t, err, -EINVAL);
			if (!strstr(ctx.last(), c.message))
				ktest_fail(t, __FILE__, __LINE__, "%s: logged \"%s\"", c.remount, ctx.last());
			KEXPECT_EQ(t, sbinfo->max_blocks, blocks_before);
			KEXPECT_EQ(t, sbinfo->max_inodes, inodes_before);
		} else {
			KEXPECT_EQ(t, err, 0);
			KEXPECT_EQ(t, sbinfo->max_blocks, c.blocks < 0 ? blocks_before : static_cast<unsigned long>(c.blocks));
			KEXPECT_EQ(t, sbinfo->max_inodes, c.inodes < 0 ? inodes_before : static_cast<unsigned long>(c.inodes));
		}
		/* noswap never goes back; the root keeps its mode. */
		KEXPECT_EQ(t, sbinfo->noswap, noswap_before);
		KEXPECT_EQ(t, d_inode(mnt->mnt_root)->i_mode, mode_before);
		if (f)
			close_file(mnt, f, "f");
		unmount(mnt);
	}
}

/* Inode units: every inode and every extra hard link costs one; the last
 * link's is given back with the inode. */
void inodes_and_links_consume_inode_space(ktest *t)
{
	struct vfsmount *mnt = mount_tmpfs("nr_inodes=3");
	KASSERT_TRUE(t, !IS_ERR(mnt));
	struct dentry *root = mnt->mnt_root;
	struct inode *dir = d_inode(root);
	struct shmem_sb_info *sbinfo = static_cast<struct shmem_sb_info *>(mnt->mnt_sb->s_fs_info);
	inode_lock(dir);
	struct dentry *a = child(root, "a"), *b = child(root, "b"), *c = child(root, "c");
	if (a && b && c) {
		KEXPECT_EQ(t, vfs_create(&nop_mnt_idmap, dir, a, S_IFREG | 0600, false), 0);
		KEXPECT_EQ(t, free_ispace(sbinfo), 1024ul);
		KEXPECT_EQ(t, dir->i_size, 60); /* 40 empty, 20 per entry */
		KEXPECT_EQ(t, vfs_link(a, &nop_mnt_idmap, dir, b, nullptr), 0);
		KEXPECT_EQ(t, free_ispace(sbinfo), 0ul);
		/* Out of inode space: no new file, no further link. */
		KEXPECT_EQ(t, vfs_create(&nop_mnt_idmap, dir, c, S_IFREG | 0600, false), -ENOSPC);
		KEXPECT_EQ(t, vfs_link(a, &nop_mnt_idmap, dir, c, nullptr), -ENOSPC);
		KEXPECT_TRUE(t, d_really_is_negative(c));
		/* Unlinking the extra link gives its unit back. */
		KEXPECT_EQ(t, vfs_unlink(&nop_mnt_idmap, dir, b, nullptr), 0);
		KEXPECT_EQ(t, free_ispace(sbinfo), 1024ul);
		KEXPECT_EQ(t, d_inode(a)->i_nlink, 1u);
		KEXPECT_EQ(t, dir->i_size, 60);
	}
	inode_unlock(dir);
	KASSERT_TRUE(t, a && b && c);
	KEXPECT_NE(t, d_inode(a)->i_ino, 0ul);
	KEXPECT_NE(t, d_inode(a)->i_ino, dir->i_ino);
	dput(a);
	dput(b);
	dput(c);
	unmount(mnt);
}

void names_renames_and_links(ktest *t)
{
	struct vfsmount *mnt = mount_tmpfs(nullptr);
	KASSERT_TRUE(t, !IS_ERR(mnt));
	struct dentry *root = mnt->mnt_root;
	struct inode *dir = d_inode(root);
	char long_target[200];
	memset(long_target, 'x', sizeof(long_target) - 1);
	long_target[sizeof(long_target) - 1] = '\0';
	char short_target[128]; /* 127 bytes and the terminator: kept in memory */
	memset(short_target, 'y', sizeof(short_target) - 1);
	short_target[sizeof(short_target) - 1] = '\0';
	char too_long[PAGE_SIZE + 1];
	memset(too_long, 'z', PAGE_SIZE);
	too_long[PAGE_SIZE] = '\0';

	inode_lock(dir);
	struct dentry *d = child(root, "d"), *e = child(root, "e"), *s = child(root, "s"), *l = child(root, "l"),
		      *x = child(root, "x"), *n = child(root, "n"), *in = nullptr;
	if (d && e && s && l && x && n) {
		KEXPECT_EQ(t, vfs_mkdir(&nop_mnt_idmap, dir, d, 0755), 0);
		KEXPECT_EQ(t, vfs_mkdir(&nop_mnt_idmap, dir, e, 0755), 0);
		KEXPECT_EQ(t, dir->i_nlink, 4u);
		KEXPECT_EQ(t, vfs_symlink(&nop_mnt_idmap, dir, s, short_target), 0);
		KEXPECT_EQ(t, vfs_symlink(&nop_mnt_idmap, dir, l, long_target), 0);
		KEXPECT_EQ(t, vfs_symlink(&nop_mnt_idmap, dir, x, too_long), -ENAMETOOLONG);
	}
	inode_unlock(dir);
	KASSERT_TRUE(t, d && e && s && l && x && n);
	/* Short targets live in memory, long ones in the link's first page. */
	KEXPECT_EQ(t, d_inode(s)->i_size, 127);
	KEXPECT_EQ(t, d_inode(s)->i_mapping->nrpages, 0ul);
	KEXPECT_EQ(t, d_inode(l)->i_mapping->nrpages, 1ul);
	struct dentry *links[] = {s, l};
	for (struct dentry *link : links) {
		DEFINE_DELAYED_CALL(done);
		const char *body = d_inode(link)->i_op->get_link(link, d_inode(link), &done);
		KEXPECT_FALSE(t, IS_ERR(body));
		if (!IS_ERR(body))
			KEXPECT_STREQ(t, body, link == s ? short_target : long_target);
		do_delayed_call(&done);
	}

	/* A non-empty target directory refuses; an empty one is replaced. */
	struct inode *edir = d_inode(e);
	inode_lock(edir);
	in = child(e, "in");
	if (in)
		KEXPECT_EQ(t, vfs_mkdir(&nop_mnt_idmap, edir, in, 0755), 0);
	inode_unlock(edir);
	KASSERT_TRUE(t, in != nullptr);
	inode_lock(dir);
	KEXPECT_EQ(t, dir->i_op->rename(&nop_mnt_idmap, dir, d, dir, e, 0), -ENOTEMPTY);
	KEXPECT_EQ(t, dir->i_op->rename(&nop_mnt_idmap, dir, d, dir, e, 0x8), -EINVAL);
	inode_unlock(dir);

	/* Rename with a whiteout leaves a 0:0 character device behind. */
	inode_lock(dir);
	const loff_t size_before = dir->i_size;
	struct renamedata rd = {
		.old_mnt_idmap = &nop_mnt_idmap,
		.old_dir = dir,
		.old_dentry = s,
		.new_mnt_idmap = &nop_mnt_idmap,
		.new_dir = dir,
		.new_dentry = n,
		.delegated_inode = nullptr,
		.flags = RENAME_FLAG_WHITEOUT,
	};
	KEXPECT_EQ(t, vfs_rename(&rd), 0);
	KEXPECT_EQ(t, dir->i_size, size_before + 20);
	inode_unlock(dir);
	struct dentry *w = lookup_one_len_unlocked("s", root, 1);
	if (IS_ERR(w))
		w = nullptr;
	KEXPECT_TRUE(t, w && d_really_is_positive(w));
	if (w && d_really_is_positive(w)) {
		KEXPECT_EQ(t, d_inode(w)->i_mode & S_IFMT, static_cast<umode_t>(S_IFCHR));
		KEXPECT_EQ(t, d_inode(w)->i_rdev, static_cast<dev_t>(0));
	}
	if (w)
		dput(w);
	struct dentry *all[] = {d, e, s, l, x, in, n};
	for (struct dentry *dd : all)
		dput(dd);
	unmount(mnt);
}

/* Holes read as zeros without allocating; writes, fallocate and punching
 * move alloced, i_blocks and the instance's used blocks together. */
void holes_writes_fallocate_and_punching(ktest *t)
{
	struct vfsmount *mnt = mount_tmpfs("size=64k");
	KASSERT_TRUE(t, !IS_ERR(mnt));
	struct shmem_sb_info *sbinfo = static_cast<struct shmem_sb_info *>(mnt->mnt_sb->s_fs_info);
	struct file *f = create_file(mnt, "f");
	KASSERT_TRUE(t, !IS_ERR(f));
	struct inode *inode = file_inode(f);
	u8 *buf = static_cast<u8 *>(kmalloc(3 * PAGE_SIZE, GFP_KERNEL));
	KASSERT_TRUE(t, buf != nullptr);

	/* A sparse file: size without pages. */
	KEXPECT_EQ(t, vfs_truncate(&f->f_path, 5 * PAGE_SIZE), 0);
	loff_t pos = PAGE_SIZE - 10;
	memset(buf, 0xff, 3 * PAGE_SIZE);
	KEXPECT_EQ(t, kernel_read(f, buf, 2 * PAGE_SIZE, &pos), static_cast<ssize_t>(2 * PAGE_SIZE));
	KEXPECT_TRUE(t, all_bytes(buf, 2 * PAGE_SIZE, 0));
	KEXPECT_EQ(t, alloced(inode), 0ul);
	KEXPECT_EQ(t, inode->i_mapping->nrpages, 0ul);

	/* A write in the middle of page 1 allocates that page only. */
	KEXPECT_EQ(t, write_pattern(f, PAGE_SIZE + 100, 50, 7), 0);
	KEXPECT_EQ(t, alloced(inode), 1ul);
	KEXPECT_EQ(t, inode->i_blocks, static_cast<blkcnt_t>(8));
	KEXPECT_EQ(t, percpu_counter_sum(&sbinfo->used_blocks), 1);
	KEXPECT_EQ(t, check_pattern(f, PAGE_SIZE + 100, 50, 7), 0);
	pos = PAGE_SIZE;
	KEXPECT_EQ(t, kernel_read(f, buf, 100, &pos), 100);
	KEXPECT_TRUE(t, all_bytes(buf, 100, 0));

	/* fallocate beyond the end with keep-size: pages, no size. */
	KEXPECT_EQ(t, vfs_fallocate(f, FALLOC_KEEP_SIZE, 6 * PAGE_SIZE, 2 * PAGE_SIZE), 0);
	KEXPECT_EQ(t, i_size_read(inode), static_cast<loff_t>(5 * PAGE_SIZE));
	KEXPECT_EQ(t, alloced(inode), 3ul);
	/* Without keep-size the size grows to the end of the range. */
	KEXPECT_EQ(t, vfs_fallocate(f, 0, 2 * PAGE_SIZE, PAGE_SIZE / 2), 0);
	KEXPECT_EQ(t, i_size_read(inode), static_cast<loff_t>(5 * PAGE_SIZE));
	KEXPECT_EQ(t, vfs_fallocate(f, 0, 8 * PAGE_SIZE, 1), 0);
	KEXPECT_EQ(t, i_size_read(inode), static_cast<loff_t>(8 * PAGE_SIZE + 1));
	KEXPECT_EQ(t, alloced(inode), 5ul);
	/* Fallocated pages read as zeros. */
	pos = 2 * PAGE_SIZE;
	memset(buf, 0xff, PAGE_SIZE);
	KEXPECT_EQ(t, kernel_read(f, buf, PAGE_SIZE, &pos), static_cast<ssize_t>(PAGE_SIZE));
	KEXPECT_TRUE(t, all_bytes(buf, PAGE_SIZE, 0));
	/* Modes beyond keep-size and punch are refused. */
	KEXPECT_EQ(t, vfs_fallocate(f, FALLOC_ZERO_RANGE, 0, PAGE_SIZE), -EOPNOTSUPP);

	/* Punching inside a page zeroes that part; whole pages go. */
	KEXPECT_EQ(t, write_pattern(f, 3 * PAGE_SIZE, PAGE_SIZE, 9), 0);
	KEXPECT_EQ(t, vfs_fallocate(f, FALLOC_PUNCH_HOLE | FALLOC_KEEP_SIZE, 3 * PAGE_SIZE + 10, 20), 0);
	KEXPECT_EQ(t, check_pattern(f, 3 * PAGE_SIZE, 10, 9), 0);
	KEXPECT_EQ(t, check_pattern(f, 3 * PAGE_SIZE + 30, PAGE_SIZE - 30, 9), 0);
	pos = 3 * PAGE_SIZE + 10;
	KEXPECT_EQ(t, kernel_read(f, buf, 20, &pos), 20);
	KEXPECT_TRUE(t, all_bytes(buf, 20, 0));
	KEXPECT_EQ(t, alloced(inode), 6ul);
	KEXPECT_EQ(t, vfs_fallocate(f, FALLOC_PUNCH_HOLE | FALLOC_KEEP_SIZE, PAGE_SIZE, 3 * PAGE_SIZE), 0);
	KEXPECT_EQ(t, alloced(inode), 3ul);
	KEXPECT_EQ(t, i_size_read(inode), static_cast<loff_t>(8 * PAGE_SIZE + 1));

	/* The block limit: 16 pages, 3 used. */
	KEXPECT_EQ(t, vfs_fallocate(f, FALLOC_KEEP_SIZE, 0, 17 * PAGE_SIZE), -ENOSPC);
	KEXPECT_EQ(t, alloced(inode), 3ul);
	pos = 0;
	for (int i = 0; i < 13; i++)
		KEXPECT_EQ(t, write_pattern(f, static_cast<loff_t>(16 + i) * PAGE_SIZE, 1, 1), 0);
	KEXPECT_EQ(t, percpu_counter_sum(&sbinfo->used_blocks), 16);
	pos = 40 * PAGE_SIZE;
	KEXPECT_EQ(t, kernel_write(f, buf, 1, &pos), -ENOSPC);

	/* Truncation gives everything back. */
	KEXPECT_EQ(t, vfs_truncate(&f->f_path, 0), 0);
	KEXPECT_EQ(t, alloced(inode), 0ul);
	KEXPECT_EQ(t, inode->i_blocks, static_cast<blkcnt_t>(0));
	KEXPECT_EQ(t, percpu_counter_sum(&sbinfo->used_blocks), 0);

	kfree(buf);
	close_file(mnt, f, "f");
	unmount(mnt);
}

/* Attributes are kept per inode and paid for from the inode space. */
void extended_attributes_take_inode_space(ktest *t)
{
	struct vfsmount *mnt = mount_tmpfs("nr_inodes=3");
	KASSERT_TRUE(t, !IS_ERR(mnt));
	struct shmem_sb_info *sbinfo = static_cast<struct shmem_sb_info *>(mnt->mnt_sb->s_fs_info);
	struct file *f = create_file(mnt, "f");
	KASSERT_TRUE(t, !IS_ERR(f));
	struct dentry *d = f->f_path.dentry;
	char value[8] = {0}, list[64];
	static char big[1024];

	KEXPECT_EQ(t, free_ispace(sbinfo), 1024ul);
	KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.colour", "blue", 4, 0), 0);
	const unsigned long used = 1024 - free_ispace(sbinfo);
	KEXPECT_EQ(t, used, static_cast<unsigned long>(simple_xattr_space("user.colour", 4)));
	KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, "user.colour", value, sizeof(value)), 4);
	KEXPECT_STREQ(t, value, "blue");
	KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "trusted.x", "1", 1, 0), 0);
	ssize_t n = vfs_listxattr(d, list, sizeof(list));
	KEXPECT_EQ(t, n, static_cast<ssize_t>(sizeof("trusted.x") + sizeof("user.colour")));
	/* More than the inode space left. */
	KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.big", big, sizeof(big), 0), -ENOSPC);
	KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.colour", "red", 3, XATTR_CREATE), -EEXIST);
	KEXPECT_EQ(t, vfs_removexattr(&nop_mnt_idmap, d, "user.colour"), 0);
	KEXPECT_EQ(t, vfs_removexattr(&nop_mnt_idmap, d, "trusted.x"), 0);
	KEXPECT_EQ(t, free_ispace(sbinfo), 1024ul);
	KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, "user.colour", value, sizeof(value)), -ENODATA);
	/* Attributes left on a file go back with its inode. */
	KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.colour", "blue", 4, 0), 0);
	close_file(mnt, f, "f");
	KEXPECT_EQ(t, free_ispace(sbinfo), 2048ul);
	unmount(mnt);
}

/* The entry of tag in acl (the first one), or null. */
const struct posix_acl_entry *acl_entry(const struct posix_acl *acl, short tag)
{
	for (unsigned int i = 0; acl && i < acl->a_count; i++)
		if (acl->a_entries[i].e_tag == tag)
			return &acl->a_entries[i];
	return nullptr;
}

/* ACLs live in the inode cache: a directory's default ACL is inherited and
 * masked by the creation mode instead of the umask, the umask applies where
 * no default ACL decides, and a mode change rewrites the access ACL. */
void posix_acls_inherit_mask_and_follow_chmod(ktest *t)
{
	/* A private copy, so the umask below is seen by no other task. */
	KASSERT_EQ(t, unshare_fs_struct(), 0);
	struct vfsmount *mnt = mount_tmpfs(nullptr);
	KASSERT_TRUE(t, !IS_ERR(mnt));
	KEXPECT_TRUE(t, mnt->mnt_sb->s_flags & SB_POSIXACL);
	struct dentry *root = mnt->mnt_root;
	struct inode *dir = d_inode(root);
	const int old_umask = current->fs->umask;
	current->fs->umask = 0077;

	inode_lock(dir);
	struct dentry *plain = child(root, "plain"), *pdir = child(root, "pdir"), *d = child(root, "d");
	if (plain && pdir && d) {
		KEXPECT_EQ(t, vfs_create(&nop_mnt_idmap, dir, plain, S_IFREG | 0666, false), 0);
		KEXPECT_EQ(t, vfs_mkdir(&nop_mnt_idmap, dir, pdir, 0777), 0);
		KEXPECT_EQ(t, vfs_mkdir(&nop_mnt_idmap, dir, d, 0777), 0);
	}
	inode_unlock(dir);
	KASSERT_TRUE(t, plain && pdir && d && d_really_is_positive(d));
	/* No default ACL: the umask decides, and nothing is cached as an ACL. */
	KEXPECT_EQ(t, d_inode(plain)->i_mode & 0777, 0600u);
	KEXPECT_EQ(t, d_inode(pdir)->i_mode & 0777, 0700u);
	KEXPECT_TRUE(t, get_inode_acl(d_inode(plain), ACL_TYPE_ACCESS) == nullptr);

	/* user::rwx user:1000:rw- group::r-x mask::rwx other::r-- */
	struct posix_acl *def = posix_acl_alloc(5, GFP_KERNEL);
	KASSERT_TRUE(t, def != nullptr);
	static const struct {
		short tag;
		unsigned short perm;
	} entries[] = {{ACL_USER_OBJ, 7}, {ACL_USER, 6}, {ACL_GROUP_OBJ, 5}, {ACL_MASK, 7}, {ACL_OTHER, 4}};
	for (unsigned int i = 0; i < 5; i++) {
		def->a_entries[i].e_tag = entries[i].tag;
		def->a_entries[i].e_perm = entries[i].perm;
		def->a_entries[i].e_uid = entries[i].tag == ACL_USER ? KUIDT_INIT(1000) : INVALID_UID;
	}
	KEXPECT_EQ(t, vfs_set_acl(&nop_mnt_idmap, d, XATTR_NAME_POSIX_ACL_DEFAULT, def), 0);
	posix_acl_release(def);

	struct inode *dinode = d_inode(d);
	inode_lock(dinode);
	struct dentry *f = child(d, "f"), *sub = child(d, "sub");
	if (f && sub) {
		KEXPECT_EQ(t, vfs_create(&nop_mnt_idmap, dinode, f, S_IFREG | 0640, false), 0);
		KEXPECT_EQ(t, vfs_mkdir(&nop_mnt_idmap, dinode, sub, 0755), 0);
	}
	inode_unlock(dinode);
	KASSERT_TRUE(t, f && sub && d_really_is_positive(f) && d_really_is_positive(sub));

	/* The creation mode masks the inherited ACL; the umask does not apply
	 * (it would have taken the group's read bit). */
	struct inode *fi = d_inode(f);
	KEXPECT_EQ(t, fi->i_mode & 0777, 0640u);
	struct posix_acl *acl = get_inode_acl(fi, ACL_TYPE_ACCESS);
	KEXPECT_TRUE(t, acl && !IS_ERR(acl));
	if (acl && !IS_ERR(acl)) {
		const struct posix_acl_entry *mask = acl_entry(acl, ACL_MASK), *user = acl_entry(acl, ACL_USER);
		KEXPECT_TRUE(t, mask && mask->e_perm == 4);
		KEXPECT_TRUE(t, user && user->e_perm == 6 && uid_eq(user->e_uid, KUIDT_INIT(1000)));
		posix_acl_release(acl);
	}
	KEXPECT_TRUE(t, get_inode_acl(fi, ACL_TYPE_DEFAULT) == nullptr);
	/* A subdirectory inherits the default ACL itself as well. */
	KEXPECT_EQ(t, d_inode(sub)->i_mode & 0777, 0754u);
	acl = get_inode_acl(d_inode(sub), ACL_TYPE_DEFAULT);
	KEXPECT_TRUE(t, acl && !IS_ERR(acl) && acl->a_count == 5u);
	if (acl && !IS_ERR(acl))
		posix_acl_release(acl);

	/* chmod rewrites the owner, mask and other entries of the access ACL. */
	struct iattr ia = {};
	ia.ia_valid = IA_MODE | IA_CTIME;
	ia.ia_mode = S_IFREG | 0604;
	inode_lock(fi);
	KEXPECT_EQ(t, notify_change(&nop_mnt_idmap, f, &ia, nullptr), 0);
	inode_unlock(fi);
	KEXPECT_EQ(t, fi->i_mode & 0777, 0604u);
	acl = get_inode_acl(fi, ACL_TYPE_ACCESS);
	KEXPECT_TRUE(t, acl && !IS_ERR(acl));
	if (acl && !IS_ERR(acl)) {
		const struct posix_acl_entry *mask = acl_entry(acl, ACL_MASK), *user = acl_entry(acl, ACL_USER),
					     *owner = acl_entry(acl, ACL_USER_OBJ), *other = acl_entry(acl, ACL_OTHER);
		KEXPECT_TRUE(t, mask && mask->e_perm == 0);
		KEXPECT_TRUE(t, owner && owner->e_perm == 6);
		KEXPECT_TRUE(t, other && other->e_perm == 4);
		KEXPECT_TRUE(t, user && user->e_perm == 6);
		posix_acl_release(acl);
	}
	/* The attribute names show the ACLs. */
	char list[128];
	ssize_t n = vfs_listxattr(f, list, sizeof(list));
	KEXPECT_EQ(t, n, static_cast<ssize_t>(sizeof(XATTR_NAME_POSIX_ACL_ACCESS)));
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, f, XATTR_NAME_POSIX_ACL_ACCESS, nullptr, 0),
		   static_cast<ssize_t>(posix_acl_xattr_size(5)));

	current->fs->umask = old_umask;
	struct dentry *all[] = {plain, pdir, d, f, sub};
	for (struct dentry *dd : all)
		dput(dd);
	unmount(mnt);
}

/* Seeking for data and holes follows the cached pages. */
void seeking_data_and_holes(ktest *t)
{
	struct vfsmount *mnt = mount_tmpfs(nullptr);
	KASSERT_TRUE(t, !IS_ERR(mnt));
	struct file *f = create_file(mnt, "f");
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_EQ(t, write_pattern(f, 2 * PAGE_SIZE, PAGE_SIZE, 3), 0);
	KEXPECT_EQ(t, vfs_truncate(&f->f_path, 6 * PAGE_SIZE), 0);
	static const struct {
		loff_t offset;
		int whence;
		loff_t result;
	} cases[] = {
		{0, SEEK_DATA, 2 * PAGE_SIZE},        {0, SEEK_HOLE, 0},
		{2 * PAGE_SIZE + 5, SEEK_HOLE, 3 * PAGE_SIZE}, {3 * PAGE_SIZE, SEEK_DATA, -ENXIO},
		{-1, SEEK_DATA, -ENXIO},              {-1, SEEK_HOLE, -ENXIO},
		{0xFFFFFFFF000LL, SEEK_SET, 0xFFFFFFFF000LL}, {0xFFFFFFFF001LL, SEEK_SET, -EINVAL},
	};
	for (const auto &c : cases) {
		loff_t r = vfs_llseek(f, c.offset, c.whence);
		if (r != c.result)
			ktest_fail(t, __FILE__, __LINE__, "seek %lld/%d: %lld, want %lld", c.offset, c.whence, r,
				   c.result);
	}
	close_file(mnt, f, "f");
	unmount(mnt);
}

/* Unlinked files on the internal instance: bounds of their size. */
void unlinked_files_on_the_internal_instance(ktest *t)
{
	KASSERT_TRUE(t, !IS_ERR_OR_NULL(shm_mnt));
	static const struct {
		loff_t size;
		int err;
	} cases[] = {
		{0, 0}, {PAGE_SIZE, 0}, {0xFFFFFFFF000LL, 0}, {0xFFFFFFFF001LL, -EINVAL}, {-1, -EINVAL},
	};
	for (const auto &c : cases) {
		struct file *f = shmem_kernel_file_setup("ktest", c.size, SHMEM_NORESERVE);
		KEXPECT_EQ(t, IS_ERR(f) ? static_cast<int>(PTR_ERR(f)) : 0, c.err);
		if (IS_ERR(f))
			continue;
		KEXPECT_EQ(t, i_size_read(file_inode(f)), c.size);
		KEXPECT_EQ(t, file_inode(f)->i_nlink, 0u);
		KEXPECT_TRUE(t, shmem_mapping(f->f_mapping));
		fput(f);
	}
	task_work_run();
}

const ktest_case cases[] = {
	KTEST_CASE(options_bound_the_instance),
	KTEST_CASE(remounts_refuse_what_the_instance_cannot_keep),
	KTEST_CASE(inodes_and_links_consume_inode_space),
	KTEST_CASE(names_renames_and_links),
	KTEST_CASE(holes_writes_fallocate_and_punching),
	KTEST_CASE(extended_attributes_take_inode_space),
	KTEST_CASE(posix_acls_inherit_mask_and_follow_chmod),
	KTEST_CASE(seeking_data_and_holes),
	KTEST_CASE(unlinked_files_on_the_internal_instance),
	{},
};

} // namespace

KTEST_SUITE(shmem, KTEST_LATE, cases);
