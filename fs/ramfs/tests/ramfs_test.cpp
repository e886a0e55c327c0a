/* ramfs: mount options, the root's mode and how it is shown, and the
 * objects its directories make. */
#include <vorix/dcache.h>
#include <vorix/delayed_call.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/seq_file.h>
#include <vorix/string.h>
#include <vorix/task_work.h>
#include <uapi/vorix/stat.h>
#include "../../mount.h"

namespace {

/* The last reference to a mount dropped by a task other than a kernel
 * thread is cleaned up as task work: run it now, so the suite leaves no
 * work behind for the next. */
void unmount(struct vfsmount *mnt)
{
	kern_unmount(mnt);
	task_work_run();
}

struct vfsmount *mount_ramfs(const char *options)
{
	struct file_system_type *type = get_fs_type("ramfs");

	if (!type)
		return static_cast<struct vfsmount *>(ERR_PTR(-ENODEV));
	struct vfsmount *mnt = vfs_kern_mount(type, 0, "ramfs", const_cast<char *>(options));
	put_filesystem(type);
	return mnt;
}

/* What the mount's options look like in the mount table. */
void shown_options(struct vfsmount *mnt, char *buf, size_t size)
{
	struct seq_file m = {};

	m.buf = buf;
	m.size = size;
	memset(buf, 0, size);
	if (mnt->mnt_sb->s_op->show_options)
		(void)mnt->mnt_sb->s_op->show_options(&m, mnt->mnt_root);
	buf[size - 1] = '\0';
}

void options_set_the_root_mode_and_others_are_ignored(ktest *t)
{
	static const struct {
		const char *options;
		int err;
		umode_t root_mode;
		const char *shown;
	} cases[] = {
		{nullptr, 0, S_IFDIR | 0755, ""},
		{"size=10m", 0, S_IFDIR | 0755, ""},
		{"mode=1777", 0, S_IFDIR | 01777, ",mode=1777"},
		{"mode=0755,nr_inodes=5", 0, S_IFDIR | 0755, ""},
		/* Only the permission bits of the value are kept. */
		{"mode=171700", 0, S_IFDIR | 01700, ",mode=1700"},
		{"mode=9", -EINVAL, 0, nullptr},
	};

	for (const auto &c : cases) {
		struct vfsmount *mnt = mount_ramfs(c.options);

		if (c.err) {
			KEXPECT_EQ(t, IS_ERR(mnt) ? static_cast<int>(PTR_ERR(mnt)) : 0, c.err);
			if (!IS_ERR(mnt))
				unmount(mnt);
			continue;
		}
		if (IS_ERR(mnt)) {
			ktest_fail(t, __FILE__, __LINE__, "mount with %s: %ld", c.options ? c.options : "(none)",
				   PTR_ERR(mnt));
			continue;
		}
		char buf[32];
		struct super_block *sb = mnt->mnt_sb;
		KEXPECT_EQ(t, d_inode(mnt->mnt_root)->i_mode, c.root_mode);
		KEXPECT_EQ(t, d_inode(mnt->mnt_root)->i_nlink, 2u);
		KEXPECT_EQ(t, sb->s_magic, 0x858458f6ul);
		KEXPECT_EQ(t, sb->s_blocksize, 4096ul);
		KEXPECT_EQ(t, sb->s_maxbytes, 0x00000FFFFFFFF000ll);
		KEXPECT_EQ(t, sb->s_time_gran, 1u);
		shown_options(mnt, buf, sizeof(buf));
		KEXPECT_EQ(t, strcmp(buf, c.shown), 0);
		unmount(mnt);
	}
}

/* The generic code takes the source even though ramfs ignores unknown
 * options. */
void the_source_is_the_generic_codes(ktest *t)
{
	struct vfsmount *mnt = mount_ramfs(nullptr);
	KASSERT_EQ(t, IS_ERR(mnt), false);
	KEXPECT_STREQ(t, real_mount(mnt)->mnt_devname, "ramfs");
	unmount(mnt);
}

/* Each mount is a file system of its own. */
void every_mount_is_a_new_super_block(ktest *t)
{
	struct vfsmount *a = mount_ramfs(nullptr);
	KASSERT_EQ(t, IS_ERR(a), false);
	struct vfsmount *b = mount_ramfs(nullptr);
	if (IS_ERR(b)) {
		unmount(a);
		KASSERT_EQ(t, IS_ERR(b), false);
	}
	KEXPECT_NE(t, a->mnt_sb, b->mnt_sb);
	unmount(b);
	unmount(a);
}

void directories_make_pinned_objects(ktest *t)
{
	struct vfsmount *mnt = mount_ramfs(nullptr);
	KASSERT_EQ(t, IS_ERR(mnt), false);
	struct dentry *root = mnt->mnt_root;
	struct inode *dir = d_inode(root);
	const struct inode_operations *iop = dir->i_op;

	struct dentry *d = d_alloc_name(root, "sub");
	struct dentry *n = d_alloc_name(root, "tty");
	if (!d || !n) {
		ktest_fail(t, __FILE__, __LINE__, "no memory for names");
	} else {
		inode_lock(dir);
		/* Looked up first, as a walk does: the pins are found through
		 * the hash when the mount goes. */
		KEXPECT_EQ(t, iop->lookup(dir, d, 0), nullptr);
		KEXPECT_EQ(t, iop->lookup(dir, n, 0), nullptr);
		KEXPECT_EQ(t, iop->mkdir(&nop_mnt_idmap, dir, d, 0700), 0);
		KEXPECT_EQ(t, iop->mknod(&nop_mnt_idmap, dir, n, S_IFCHR | 0600, MKDEV(5, 1)), 0);
		inode_unlock(dir);
		/* The new directory adds a link to its parent and has two itself. */
		KEXPECT_EQ(t, dir->i_nlink, 3u);
		KEXPECT_EQ(t, d_inode(d)->i_mode, S_IFDIR | 0700);
		KEXPECT_EQ(t, d_inode(d)->i_nlink, 2u);
		KEXPECT_EQ(t, d_inode(n)->i_rdev, MKDEV(5, 1));
		KEXPECT_EQ(t, d_count(d), 2u); /* ours and the pin */
	}
	if (d)
		dput(d);
	if (n)
		dput(n);
	/* The pinned names go with the mount. */
	unmount(mnt);
}

/*
 * CALL SITE: evicting a link's inode drops its page through
 * truncate_inode_pages_final; until page-cache truncation exists this case
 * skips, since unmounting would free an inode that still holds a page.
 */
constexpr bool links_can_be_freed = false;

void symbolic_links_keep_their_target_in_the_first_page(ktest *t)
{
	if (!links_can_be_freed) {
		ktest_skip(t, "a link's page cannot be dropped before page-cache truncation exists");
		return;
	}
	struct vfsmount *mnt = mount_ramfs(nullptr);
	KASSERT_EQ(t, IS_ERR(mnt), false);
	struct inode *dir = d_inode(mnt->mnt_root);
	struct dentry *l = d_alloc_name(mnt->mnt_root, "link");
	if (!l) {
		ktest_fail(t, __FILE__, __LINE__, "no memory for a name");
	} else {
		inode_lock(dir);
		KEXPECT_EQ(t, dir->i_op->symlink(&nop_mnt_idmap, dir, l, "sub/target"), 0);
		inode_unlock(dir);
		KEXPECT_EQ(t, d_inode(l)->i_mode, S_IFLNK | 0777);
		KEXPECT_EQ(t, d_inode(l)->i_size, 10);
		DEFINE_DELAYED_CALL(done);
		const char *body = d_inode(l)->i_op->get_link(l, d_inode(l), &done);
		KEXPECT_EQ(t, IS_ERR(body), false);
		if (!IS_ERR(body))
			KEXPECT_EQ(t, strcmp(body, "sub/target"), 0);
		do_delayed_call(&done);
		dput(l);
	}
	unmount(mnt);
}

const ktest_case cases[] = {
	KTEST_CASE(options_set_the_root_mode_and_others_are_ignored),
	KTEST_CASE(the_source_is_the_generic_codes),
	KTEST_CASE(every_mount_is_a_new_super_block),
	KTEST_CASE(directories_make_pinned_objects),
	KTEST_CASE(symbolic_links_keep_their_target_in_the_first_page),
	{},
};

} // namespace

KTEST_SUITE(ramfs, KTEST_LATE, cases);
