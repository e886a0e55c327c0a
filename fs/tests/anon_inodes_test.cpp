/*
 * The anonymous-inode file system: mounted once at start-up, out of users'
 * reach, with one shared private inode, inodes of their own on request,
 * and names shown as "anon_inode:<name>".
 */
#include <vorix/anon_inodes.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>

#include "files_fixture.h"

namespace {

void the_internal_mount_is_out_of_reach(ktest *t)
{
	KASSERT_TRUE(t, anon_inode_mnt != nullptr && !IS_ERR(anon_inode_mnt));
	struct super_block *sb = anon_inode_mnt->mnt_sb;

	KEXPECT_EQ(t, sb->s_magic, 0x09041934ul);
	KEXPECT_TRUE(t, sb->s_flags & SB_NOUSER);
	KEXPECT_TRUE(t, sb->s_flags & SB_KERNMOUNT);
	KEXPECT_EQ(t, get_fs_type("anon_inodefs"), nullptr);
	/* Its root is private to its owner. */
	KEXPECT_EQ(t, d_inode(sb->s_root)->i_mode, static_cast<umode_t>(S_IFDIR | 0600));
}

void shared_and_own_inodes(ktest *t)
{
	KASSERT_TRUE(t, anon_inode_inode != nullptr && !IS_ERR(anon_inode_inode));
	KEXPECT_EQ(t, anon_inode_inode->i_mode, static_cast<umode_t>(0600));
	KEXPECT_TRUE(t, anon_inode_inode->i_flags & IFLAG_PRIVATE);
	KEXPECT_EQ(t, anon_inode_inode->i_sb, anon_inode_mnt->mnt_sb);

	struct inode *a = anon_inode_make_secure_inode(anon_inode_mnt->mnt_sb, "[a]", nullptr);
	struct inode *b = anon_inode_make_secure_inode(anon_inode_mnt->mnt_sb, "[b]", anon_inode_inode);
	KASSERT_TRUE(t, !IS_ERR(a) && !IS_ERR(b));
	KEXPECT_NE(t, a->i_ino, b->i_ino);
	KEXPECT_NE(t, a->i_ino, anon_inode_inode->i_ino);
	/* Labelled inodes are seen by the security hooks. */
	KEXPECT_FALSE(t, a->i_flags & IFLAG_PRIVATE);
	iput(a);
	iput(b);
}

void names_show_their_creator(ktest *t)
{
	const struct qstr name = QSTR_INIT(reinterpret_cast<const unsigned char *>("[eventfd]"), 9);
	struct dentry *d = d_alloc_pseudo(anon_inode_mnt->mnt_sb, &name);
	KASSERT_TRUE(t, d != nullptr);
	struct path path = {anon_inode_mnt, d};
	char buf[64];
	char *p = d_path(&path, buf, sizeof(buf));

	KEXPECT_FALSE(t, IS_ERR(p));
	if (!IS_ERR(p))
		KEXPECT_STREQ(t, p, "anon_inode:[eventfd]");
	KEXPECT_EQ(t, PTR_ERR(d_path(&path, buf, 20)), -ENAMETOOLONG);
	dput(d);
}

constexpr struct file_operations anon_fops = {};

/* Files on the shared inode or on one of their own, bare or on a new
 * descriptor; only the access and non-blocking modes reach the file. */
void files_without_names(ktest *t)
{
	files_fixture::with_private_files([&] {
		int priv;
		int before = atomic_read(&anon_inode_inode->i_count);
		struct file *f = anon_inode_getfile("[kt]", &anon_fops, &priv, O_RDWR | O_NONBLOCK | O_APPEND | O_CLOEXEC);
		KASSERT_TRUE(t, !IS_ERR(f));
		KEXPECT_EQ(t, f->f_inode, anon_inode_inode);
		KEXPECT_EQ(t, f->f_mapping, anon_inode_inode->i_mapping);
		KEXPECT_EQ(t, f->private_data, static_cast<void *>(&priv));
		KEXPECT_EQ(t, f->f_flags, static_cast<unsigned int>(O_RDWR | O_NONBLOCK));
		KEXPECT_EQ(t, f->f_op, &anon_fops);
		KEXPECT_EQ(t, atomic_read(&anon_inode_inode->i_count), before + 1);
		char buf[64];
		char *p = d_path(&f->f_path, buf, sizeof(buf));
		KEXPECT_TRUE(t, !IS_ERR(p) && !strcmp(p, "anon_inode:[kt]"));
		fput(f);
		flush_delayed_fput();
		KEXPECT_EQ(t, atomic_read(&anon_inode_inode->i_count), before);

		f = anon_inode_getfile_secure("[own]", &anon_fops, nullptr, O_RDONLY, anon_inode_inode);
		KASSERT_TRUE(t, !IS_ERR(f));
		KEXPECT_NE(t, f->f_inode, anon_inode_inode);
		KEXPECT_EQ(t, f->f_inode->i_sb, anon_inode_mnt->mnt_sb);
		KEXPECT_FALSE(t, f->f_inode->i_flags & IFLAG_PRIVATE);
		fput(f);

		int fd = anon_inode_getfd("[fd]", &anon_fops, &priv, O_RDONLY | O_CLOEXEC);
		int fd2 = anon_inode_getfd_secure("[fd2]", &anon_fops, nullptr, O_RDONLY, nullptr);
		KEXPECT_EQ(t, fd, 0);
		KEXPECT_EQ(t, fd2, 1);
		struct fdtable *fdt = files_fdtable(current->files);
		KEXPECT_TRUE(t, close_on_exec(0, fdt));
		KEXPECT_FALSE(t, close_on_exec(1, fdt));
		struct file *got = fget(0);
		KASSERT_TRUE(t, got);
		KEXPECT_EQ(t, got->private_data, static_cast<void *>(&priv));
		KEXPECT_EQ(t, got->f_inode, anon_inode_inode);
		fput(got);
	});
}

const ktest_case cases[] = {
	KTEST_CASE(the_internal_mount_is_out_of_reach),
	KTEST_CASE(shared_and_own_inodes),
	KTEST_CASE(names_show_their_creator),
	KTEST_CASE(files_without_names),
	{},
};

} // namespace

KTEST_SUITE(anon_inodes, KTEST_LATE, cases);
