/*
 * Path strings: relative to the task's root, to a given root, to the top
 * of the tree and within one file system; removed names; names that do
 * not fit; names a file system makes up itself.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/sched.h>
#include <vorix/string.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "../../mm/tests/fault_fixture.h"
#include "../internal.h"
#include "../mount.h"
#include "mounts_fixture.h"

using namespace mounts_fixture;

namespace {

/* A directory under parent; the caller keeps the reference d_alloc gave. */
struct dentry *add_dir(struct dentry *parent, const char *name)
{
	struct dentry *d = d_alloc_name(parent, name);
	struct inode *inode = d ? make_dir_inode(parent->d_sb) : nullptr;

	if (!inode) {
		if (d)
			dput(d);
		return nullptr;
	}
	d_add(d, inode);
	return d;
}

/* A directory tree /a/b and /c on a kernel mount of the test file system. */
struct tree {
	struct vfsmount *mnt;
	struct dentry *a, *b, *c;

	bool make()
	{
		mnt = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
		if (IS_ERR(mnt))
			return false;
		a = add_dir(mnt->mnt_root, "a");
		b = a ? add_dir(a, "b") : nullptr;
		c = add_dir(mnt->mnt_root, "c");
		return a && b && c;
	}

	void drop()
	{
		/* Unused entries stay cached until the unmount prunes them. */
		dput(b);
		dput(a);
		dput(c);
		mntput(mnt);
	}

	struct path at(struct dentry *d) const { return {mnt, d}; }
};

/* Runs the text function on a fresh buffer and compares. */
void expect_text(ktest *t, const char *what, char *got, const char *want)
{
	if (IS_ERR(got)) {
		ktest_fail(t, __FILE__, __LINE__, "%s: error %ld, want \"%s\"", what, PTR_ERR(got), want);
		return;
	}
	if (strcmp(got, want))
		ktest_fail(t, __FILE__, __LINE__, "%s: \"%s\", want \"%s\"", what, got, want);
}

void paths_against_roots_body(ktest *t)
{
	tree tr = {};
	char buf[64];
	KASSERT_TRUE(t, tr.make());
	struct path top = tr.at(tr.mnt->mnt_root), pa = tr.at(tr.a), pb = tr.at(tr.b), pc = tr.at(tr.c);

	KASSERT_EQ(t, unshare_fs_struct(), 0);
	set_fs_root(current->fs, &top);

	expect_text(t, "root", d_path(&top, buf, sizeof(buf)), "/");
	expect_text(t, "nested", d_path(&pb, buf, sizeof(buf)), "/a/b");
	expect_text(t, "given root", __d_path(&pb, &pa, buf, sizeof(buf)), "/b");
	KEXPECT_EQ(t, __d_path(&pc, &pa, buf, sizeof(buf)), nullptr);
	/* A kernel mount is a detached tree: no absolute path. */
	KEXPECT_EQ(t, PTR_ERR(d_absolute_path(&pb, buf, sizeof(buf))), -EINVAL);
	expect_text(t, "within the file system", dentry_path_raw(tr.b, buf, sizeof(buf)), "/a/b");
	expect_text(t, "file-system root", dentry_path(tr.mnt->mnt_root, buf, sizeof(buf)), "/");

	/* Outside the task's root: from the top of its tree, unmarked. */
	set_fs_root(current->fs, &pa);
	expect_text(t, "outside the root", d_path(&pc, buf, sizeof(buf)), "/c");
	expect_text(t, "below the root", d_path(&pb, buf, sizeof(buf)), "/b");

	/* Exactly fits, then one byte short. */
	KEXPECT_FALSE(t, IS_ERR(d_path(&pb, buf, 3)));
	KEXPECT_EQ(t, PTR_ERR(d_path(&pb, buf, 2)), -ENAMETOOLONG);
	KEXPECT_EQ(t, PTR_ERR(dentry_path_raw(tr.b, buf, 4)), -ENAMETOOLONG);

	/* A removed name keeps the text it had, marked. */
	set_fs_root(current->fs, &top);
	d_drop(tr.b);
	expect_text(t, "removed", d_path(&pb, buf, sizeof(buf)), "/a/b (deleted)");
	expect_text(t, "removed, raw", dentry_path(tr.b, buf, sizeof(buf)), "/a/b//deleted");
	d_rehash(tr.b);

	set_fs_root(current->fs, &init_fs.root);
	tr.drop();
}

void paths_against_roots(ktest *t)
{
	run_in_kthread([](void *arg) { paths_against_roots_body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

/* getcwd as the call sees it, into a user buffer at BASE. */
constexpr unsigned long BASE = 0x00400000;

struct cwd_result {
	long ret;
	char text[32];
};

cwd_result getcwd_at(unsigned long addr, unsigned long size)
{
	cwd_result r = {};

	r.ret = sys_getcwd(static_cast<char __user *>(fault_fixture::user_addr(addr)), size);
	if (r.ret > 0 && static_cast<size_t>(r.ret) <= sizeof(r.text) && addr == BASE &&
	    copy_from_user(r.text, fault_fixture::user_addr(addr), static_cast<unsigned long>(r.ret)))
		r.ret = -EFAULT;
	return r;
}

void getcwd_reports_length_and_errors_body(ktest *t)
{
	struct mm_struct *mm = fault_fixture::create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, fault_fixture::add_anon(mm, BASE, BASE + PAGE_SIZE));
	tree tr = {};
	KASSERT_TRUE(t, tr.make());
	struct path top = tr.at(tr.mnt->mnt_root), pa = tr.at(tr.a), pb = tr.at(tr.b), pc = tr.at(tr.c);
	cwd_result whole, exact, short_by_one, removed, outside, fault;

	sched_test::on_thread([&] {
		if (unshare_fs_struct())
			return;
		fault_fixture::adopt_mm(mm);
		set_fs_root(current->fs, &top);
		set_fs_pwd(current->fs, &pb);
		whole = getcwd_at(BASE, 100);
		exact = getcwd_at(BASE, 5);
		short_by_one = getcwd_at(BASE, 4);
		fault = getcwd_at(0x80000000ul, 100);
		d_drop(tr.b);
		removed = getcwd_at(BASE, 100);
		d_rehash(tr.b);
		set_fs_root(current->fs, &pa);
		set_fs_pwd(current->fs, &pc);
		outside = getcwd_at(BASE, 100);
		set_fs_root(current->fs, &init_fs.root);
		set_fs_pwd(current->fs, &init_fs.pwd);
		fault_fixture::release_mm(mm);
	});
	KEXPECT_EQ(t, whole.ret, 5);
	KEXPECT_STREQ(t, whole.text, "/a/b");
	KEXPECT_EQ(t, exact.ret, 5);
	KEXPECT_EQ(t, short_by_one.ret, -ERANGE);
	KEXPECT_EQ(t, fault.ret, -EFAULT);
	KEXPECT_EQ(t, removed.ret, -ENOENT);
	KEXPECT_EQ(t, outside.ret, 16);
	KEXPECT_STREQ(t, outside.text, "(unreachable)/c");
	tr.drop();
	fault_fixture::destroy_mm(mm);
}

/* A current directory whose text needs more than a page. */
void getcwd_of_a_deep_directory_is_too_long_body(ktest *t)
{
	constexpr int DEPTH = 17; /* 17 names of 255 bytes: 4352 bytes */
	struct vfsmount *mnt = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
	KASSERT_TRUE(t, !IS_ERR(mnt));
	struct dentry *dirs[DEPTH] = {};
	char name[NAME_MAX + 1];
	memset(name, 'd', NAME_MAX);
	name[NAME_MAX] = 0;
	struct dentry *parent = mnt->mnt_root;
	int made = 0;

	for (; made < DEPTH; made++) {
		dirs[made] = add_dir(parent, name);
		if (!dirs[made])
			break;
		parent = dirs[made];
	}
	if (made == DEPTH) {
		struct path top = {mnt, mnt->mnt_root}, deep = {mnt, parent};
		long ret = 0;

		sched_test::on_thread([&] {
			if (unshare_fs_struct())
				return;
			set_fs_root(current->fs, &top);
			set_fs_pwd(current->fs, &deep);
			ret = sys_getcwd(static_cast<char __user *>(fault_fixture::user_addr(BASE)), 8192);
			set_fs_root(current->fs, &init_fs.root);
			set_fs_pwd(current->fs, &init_fs.pwd);
		});
		KEXPECT_EQ(t, ret, -ENAMETOOLONG);
	} else {
		ktest_fail(t, __FILE__, __LINE__, "only %d of %d directories", made, DEPTH);
	}
	while (made--)
		dput(dirs[made]);
	mntput(mnt);
}

/* Unmounts from a kernel thread are finished by a work item the test can
 * wait for. */
void getcwd_reports_length_and_errors(ktest *t)
{
	run_in_kthread([](void *arg) { getcwd_reports_length_and_errors_body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

void getcwd_of_a_deep_directory_is_too_long(ktest *t)
{
	run_in_kthread([](void *arg) { getcwd_of_a_deep_directory_is_too_long_body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

void made_up_names(ktest *t)
{
	char buf[80];
	char long_name[65];

	expect_text(t, "formatted", dynamic_dname(buf, sizeof(buf), "anon_inode:%s", "[eventfd]"),
		    "anon_inode:[eventfd]");
	/* The text sits at the end of the buffer. */
	KEXPECT_EQ(t, dynamic_dname(buf, sizeof(buf), "%s", "x"), buf + sizeof(buf) - 2);
	memset(long_name, 'n', 63);
	long_name[63] = 0;
	KEXPECT_FALSE(t, IS_ERR(dynamic_dname(buf, sizeof(buf), "%s", long_name)));
	long_name[63] = 'n';
	long_name[64] = 0;
	KEXPECT_EQ(t, PTR_ERR(dynamic_dname(buf, sizeof(buf), "%s", long_name)), -ENAMETOOLONG);
	KEXPECT_EQ(t, PTR_ERR(dynamic_dname(buf, 3, "%s", "xyz")), -ENAMETOOLONG);
}

const ktest_case cases[] = {
	KTEST_CASE(paths_against_roots),
	KTEST_CASE(getcwd_reports_length_and_errors),
	KTEST_CASE(getcwd_of_a_deep_directory_is_too_long),
	KTEST_CASE(made_up_names),
	{},
};

} // namespace

KTEST_SUITE(d_path, KTEST_LATE, cases);
