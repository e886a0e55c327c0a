/*
 * Permission checks: mode bits for the owner, a group member and others,
 * the capabilities that override them, and the sticky and deletion rules.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_types.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include "vfs_fixture.h"

using namespace vfs_fixture;

enum caller : u8 { OWNER, GROUP, OTHER };

/* Runs as fsuid 1000 + who, fsgid 2000 (+ 1 for OTHER) with only the
 * given capability (0: none) effective. */
static const struct cred *become(enum caller who, int cap)
{
	return act_as(static_cast<uid_t>(1000 + who), who == OTHER ? 2001 : 2000, cap);
}

struct perm_case {
	umode_t mode;
	enum caller who;
	int cap;
	int mask;
	int want;
};

static void mode_bits_and_capabilities_decide_access(ktest *t)
{
	static const perm_case cases[] = {
		/* the owner's bits alone count for the owner */
		{S_IFREG | 0600, OWNER, 0, MAY_READ | MAY_WRITE, 0},
		{S_IFREG | 0077, OWNER, 0, MAY_READ, -EACCES},
		{S_IFREG | 0400, OWNER, 0, MAY_WRITE, -EACCES},
		/* group bits for a member, other bits for the rest */
		{S_IFREG | 0640, GROUP, 0, MAY_READ, 0},
		{S_IFREG | 0640, GROUP, 0, MAY_WRITE, -EACCES},
		{S_IFREG | 0604, GROUP, 0, MAY_READ, -EACCES},
		{S_IFREG | 0644, OTHER, 0, MAY_READ, 0},
		{S_IFREG | 0640, OTHER, 0, MAY_READ, -EACCES},
		{S_IFREG | 0755, OTHER, 0, MAY_EXEC, 0},
		/* read and search override (capability 2) */
		{S_IFREG | 0000, OTHER, CAP_DAC_READ_SEARCH, MAY_READ, 0},
		{S_IFREG | 0000, OTHER, CAP_DAC_READ_SEARCH, MAY_WRITE, -EACCES},
		{S_IFDIR | 0000, OTHER, CAP_DAC_READ_SEARCH, MAY_EXEC | MAY_READ, 0},
		{S_IFDIR | 0000, OTHER, CAP_DAC_READ_SEARCH, MAY_WRITE | MAY_EXEC, -EACCES},
		/* the full override (capability 1), but no execution of a file
		 * nobody may execute */
		{S_IFREG | 0000, OTHER, CAP_DAC_OVERRIDE, MAY_READ | MAY_WRITE, 0},
		{S_IFREG | 0644, OTHER, CAP_DAC_OVERRIDE, MAY_EXEC, -EACCES},
		{S_IFREG | 0100, OTHER, CAP_DAC_OVERRIDE, MAY_EXEC, 0},
		{S_IFDIR | 0000, OTHER, CAP_DAC_OVERRIDE, MAY_WRITE | MAY_EXEC, 0},
		/* owning (capability 3) and unrelated ones (4) grant nothing here */
		{S_IFREG | 0000, OTHER, CAP_FOWNER, MAY_READ, -EACCES},
		{S_IFREG | 0000, OTHER, CAP_FSETID, MAY_READ, -EACCES},
	};
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct inode *inode = make_inode(&f, S_IFREG | 0644);
	inode->i_uid = KUIDT_INIT(1000);
	inode->i_gid = KGIDT_INIT(2000);
	for (const perm_case &c : cases) {
		inode->i_mode = c.mode;
		const struct cred *old = become(c.who, c.cap);
		KEXPECT_NE(t, old, nullptr);
		if (!old)
			break;
		int got = inode_permission(&nop_mnt_idmap, inode, c.mask);
		revert_creds(old);
		if (got != c.want)
			KEXPECT_EQ(t, c.mode * 1000000 + c.who * 10000 + c.cap * 100 + c.mask,
				   c.mode * 1000000 + c.who * 10000 + c.cap * 100 + c.mask + (got - c.want));
	}
	inode->i_mode = S_IFREG | 0644;
	iput(inode);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void write_refused_on_read_only_and_immutable_inodes(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct inode *reg = make_inode(&f, S_IFREG | 0666);
	struct inode *fifo = make_inode(&f, S_IFIFO | 0666);

	f.sb->s_flags |= SB_RDONLY;
	KEXPECT_EQ(t, inode_permission(&nop_mnt_idmap, reg, MAY_WRITE), -EROFS);
	KEXPECT_EQ(t, inode_permission(&nop_mnt_idmap, reg, MAY_READ), 0);
	KEXPECT_EQ(t, inode_permission(&nop_mnt_idmap, fifo, MAY_WRITE), 0);
	f.sb->s_flags &= ~SB_RDONLY;
	reg->i_flags |= IFLAG_IMMUTABLE;
	KEXPECT_EQ(t, inode_permission(&nop_mnt_idmap, reg, MAY_WRITE), -EPERM);
	reg->i_flags &= ~IFLAG_IMMUTABLE;
	iput(fifo);
	iput(reg);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void sticky_directory_keeps_others_from_removing(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	f.root->d_inode->i_mode = S_IFDIR | 01777;
	struct dentry *mine = add_child(&f, f.root, "mine", S_IFREG | 0644);
	struct dentry *dir = add_child(&f, f.root, "dir", S_IFDIR | 0755);
	mine->d_inode->i_uid = KUIDT_INIT(1000);
	dir->d_inode->i_uid = KUIDT_INIT(1000);

	const struct cred *old = become(OWNER, 0);
	KEXPECT_EQ(t, may_delete(&nop_mnt_idmap, f.root->d_inode, mine, false), 0);
	KEXPECT_EQ(t, may_delete(&nop_mnt_idmap, f.root->d_inode, dir, false), -EISDIR);
	KEXPECT_EQ(t, may_delete(&nop_mnt_idmap, f.root->d_inode, mine, true), -ENOTDIR);
	revert_creds(old);
	old = become(OTHER, 0);
	KEXPECT_EQ(t, may_delete(&nop_mnt_idmap, f.root->d_inode, mine, false), -EPERM);
	revert_creds(old);
	old = become(OTHER, CAP_FOWNER);
	KEXPECT_EQ(t, may_delete(&nop_mnt_idmap, f.root->d_inode, mine, false), 0);
	revert_creds(old);

	f.root->d_inode->i_mode = S_IFDIR | 0777;
	old = become(OTHER, 0);
	KEXPECT_EQ(t, may_delete(&nop_mnt_idmap, f.root->d_inode, mine, false), 0);
	KEXPECT_EQ(t, may_create(&nop_mnt_idmap, f.root->d_inode, mine), -EEXIST);
	revert_creds(old);
	f.root->d_inode->i_mode = S_IFDIR | 0755;

	dput(dir);
	dput(mine);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void file_type_codes(ktest *t)
{
	static const struct {
		umode_t mode;
		unsigned char ftype, dtype;
	} cases[] = {
		{S_IFREG, FT_REG_FILE, DT_REG}, {S_IFDIR, FT_DIR, DT_DIR},     {S_IFLNK, FT_SYMLINK, DT_LNK},
		{S_IFCHR, FT_CHRDEV, DT_CHR},   {S_IFBLK, FT_BLKDEV, DT_BLK},  {S_IFIFO, FT_FIFO, DT_FIFO},
		{S_IFSOCK, FT_SOCK, DT_SOCK},   {0170000, FT_UNKNOWN, DT_UNKNOWN},
	};
	for (auto &c : cases) {
		KEXPECT_EQ(t, fs_umode_to_ftype(c.mode), c.ftype);
		KEXPECT_EQ(t, fs_umode_to_dtype(c.mode), c.dtype);
	}
	KEXPECT_EQ(t, fs_ftype_to_dtype(200), DT_UNKNOWN);
}

static const ktest_case permission_cases[] = {
	KTEST_CASE(mode_bits_and_capabilities_decide_access),
	KTEST_CASE(write_refused_on_read_only_and_immutable_inodes),
	KTEST_CASE(sticky_directory_keeps_others_from_removing),
	KTEST_CASE(file_type_codes),
	{},
};
KTEST_SUITE(vfs_permission, KTEST_LATE, permission_cases);
