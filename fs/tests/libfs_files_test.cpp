/*
 * The library helpers that work on open files: directory reading with
 * cursors and by stable offset, permanently empty directories, recursive
 * removal, and what a write does first (privileges, then times).
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/stat.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "../mount.h"
#include "vfs_fixture.h"

namespace {

constexpr int max_seen = 16;

/* Collects what a directory reading emits; takes at most `room` entries
 * per call. */
struct listing {
	struct dir_context ctx;
	int room;
	int n;
	char names[max_seen][16];
	loff_t pos[max_seen];
};

bool collect(struct dir_context *ctx, const char *name, int len, loff_t pos, u64, unsigned int)
{
	struct listing *l = container_of(ctx, struct listing, ctx);

	if (l->room == 0 || l->n == max_seen || len >= 16)
		return false;
	memcpy(l->names[l->n], name, static_cast<size_t>(len));
	l->names[l->n][len] = 0;
	l->pos[l->n++] = pos;
	l->room--;
	return true;
}

/* One call of the directory's reading that takes at most room entries;
 * the number emitted. */
int read_some(struct file *dir, struct listing *l, int room)
{
	int before = l->n;

	l->ctx.actor = collect;
	l->ctx.pos = dir->f_pos;
	l->room = room;
	if (iterate_dir(dir, &l->ctx))
		return -1;
	return l->n - before;
}

int count_of(const struct listing &l, const char *name)
{
	int c = 0;

	for (int i = 0; i < l.n; i++)
		c += !strcmp(l.names[i], name);
	return c;
}

/* A kernel mount of the fixture with names under its root; the root
 * directory reads through the library's operations. */
struct tree {
	vfs_fixture::fs f;
	struct dentry *d[8];
	int n;

	bool make(const struct file_operations *dir_fops, const struct inode_operations *dir_iops = nullptr)
	{
		*this = {};
		if (!vfs_fixture::kmount(&f))
			return false;
		d_inode(f.root)->i_fop = dir_fops;
		if (dir_iops)
			d_inode(f.root)->i_op = dir_iops;
		return true;
	}
	struct dentry *add(const char *name, umode_t mode = S_IFREG | 0644, struct dentry *parent = nullptr)
	{
		struct dentry *c = vfs_fixture::add_child(&f, parent ? parent : f.root, name, mode);

		if (c && n < 8)
			d[n++] = c;
		return c;
	}
	struct file *open_root()
	{
		struct path p = {f.mnt, f.root};
		struct file *file = dentry_open(&p, O_RDONLY | O_DIRECTORY, current_cred());

		return IS_ERR(file) ? nullptr : file;
	}
	int drop()
	{
		flush_delayed_fput();
		while (n)
			dput(d[--n]);
		return vfs_fixture::kunmount(&f);
	}
};

const char *const child_names[] = {"a", "b", "c", "d", "e"};

void cursor_readings_list_each_child_once_body(ktest *t)
{
	struct tree tr;
	KASSERT_TRUE(t, tr.make(&simple_dir_operations, &simple_dir_inode_operations));
	for (const char *name : child_names)
		KEXPECT_TRUE(t, tr.add(name));
	struct file *dir = tr.open_root();
	KEXPECT_TRUE(t, dir);
	if (dir) {
		/* One entry per call: ".", "..", then each child once. */
		struct listing whole = {};
		while (read_some(dir, &whole, 1) == 1)
			;
		KEXPECT_EQ(t, whole.n, 7);
		KEXPECT_STREQ(t, whole.names[0], ".");
		KEXPECT_STREQ(t, whole.names[1], "..");
		for (const char *name : child_names)
			KEXPECT_EQ(t, count_of(whole, name), 1);
		KEXPECT_EQ(t, read_some(dir, &whole, 4), 0);

		/* A seek to 5 resumes with the child listed at position 5; a seek
		 * to 1 restarts at "..". */
		struct listing again = {};
		KEXPECT_EQ(t, vfs_llseek(dir, 5, SEEK_SET), 5);
		KEXPECT_EQ(t, read_some(dir, &again, 1), 1);
		KEXPECT_STREQ(t, again.names[0], whole.names[5]);
		KEXPECT_EQ(t, vfs_llseek(dir, 1, SEEK_SET), 1);
		KEXPECT_EQ(t, read_some(dir, &again, 1), 1);
		KEXPECT_STREQ(t, again.names[1], "..");
		KEXPECT_EQ(t, vfs_llseek(dir, 0, 3), -EINVAL);
		KEXPECT_EQ(t, vfs_llseek(dir, -1, SEEK_SET), -EINVAL);

		/* A name removed behind the cursor neither repeats nor hides the
		 * rest. */
		struct listing part = {};
		KEXPECT_EQ(t, vfs_llseek(dir, 0, SEEK_SET), 0);
		KEXPECT_EQ(t, read_some(dir, &part, 4), 4);
		struct dentry *gone = nullptr;
		for (int i = 0; i < tr.n; i++)
			if (!strcmp(reinterpret_cast<const char *>(tr.d[i]->d_name.name), part.names[2]))
				gone = tr.d[i];
		KEXPECT_TRUE(t, gone);
		if (gone)
			d_drop(gone);
		while (read_some(dir, &part, 1) == 1)
			;
		KEXPECT_EQ(t, part.n, 7);
		for (const char *name : child_names)
			KEXPECT_EQ(t, count_of(part, name), 1);
		if (gone)
			d_rehash(gone);

		fput(dir);
	}
	KEXPECT_EQ(t, tr.drop(), 0);
}

/* ---- stable offsets ---- */

struct offset_ctx test_octx;
struct offset_ctx *get_test_octx(struct inode *) { return &test_octx; }
constinit const struct inode_operations offset_dir_iops = {.lookup = simple_lookup,
							   .get_offset_ctx = get_test_octx};

void offset_readings_go_in_offset_order_body(ktest *t)
{
	struct tree tr;
	simple_offset_init(&test_octx);
	KASSERT_TRUE(t, tr.make(&simple_offset_dir_operations, &offset_dir_iops));
	for (const char *name : child_names) {
		struct dentry *c = tr.add(name);
		KEXPECT_TRUE(t, c && simple_offset_add(&test_octx, c) == 0);
	}
	struct file *dir = tr.open_root();
	KEXPECT_TRUE(t, dir);
	if (dir) {
		/* Two at a time: the dots, then the children by offset 3, 4, ... */
		struct listing l = {};
		KEXPECT_EQ(t, read_some(dir, &l, 2), 2);
		KEXPECT_EQ(t, read_some(dir, &l, 2), 2);
		KEXPECT_STREQ(t, l.names[2], "a");
		KEXPECT_STREQ(t, l.names[3], "b");
		KEXPECT_EQ(t, l.pos[2], 3);
		KEXPECT_EQ(t, l.pos[3], 4);

		/* "b" goes between two readings: nothing is listed twice, the
		 * next reading starts with "c". */
		simple_offset_remove(&test_octx, tr.d[1]);
		d_drop(tr.d[1]);
		while (read_some(dir, &l, 1) == 1)
			;
		KEXPECT_EQ(t, l.n, 7);
		KEXPECT_STREQ(t, l.names[4], "c");
		KEXPECT_STREQ(t, l.names[6], "e");
		for (int i = 3; i < l.n; i++)
			KEXPECT_GT(t, l.pos[i], l.pos[i - 1]);
		KEXPECT_EQ(t, dir->f_pos, 0x7fffffff);
		KEXPECT_EQ(t, read_some(dir, &l, 4), 0);

		/* Positions beyond the last offset handed out are the end, not a
		 * new start; a seek to 2 lists from the first child again. */
		KEXPECT_EQ(t, vfs_llseek(dir, 0x7ffffffe + 1LL, SEEK_SET), 0x7fffffff);
		KEXPECT_EQ(t, read_some(dir, &l, 4), 0);
		KEXPECT_EQ(t, vfs_llseek(dir, 0x80000000LL, SEEK_SET), 0x80000000LL);
		KEXPECT_EQ(t, read_some(dir, &l, 4), 0);
		struct listing from2 = {};
		KEXPECT_EQ(t, vfs_llseek(dir, 2, SEEK_SET), 2);
		KEXPECT_EQ(t, read_some(dir, &from2, 1), 1);
		KEXPECT_STREQ(t, from2.names[0], "a");
		KEXPECT_EQ(t, vfs_llseek(dir, 1, SEEK_END), -EINVAL);
		fput(dir);
	}
	d_rehash(tr.d[1]);
	for (int i = 0; i < tr.n; i++)
		simple_offset_remove(&test_octx, tr.d[i]);
	simple_offset_destroy(&test_octx);
	KEXPECT_EQ(t, tr.drop(), 0);
}

/* ---- empty directories ---- */

void empty_directories_refuse_every_change_body(ktest *t)
{
	struct tree tr;
	KASSERT_TRUE(t, tr.make(&simple_dir_operations));
	struct dentry *e = tr.add("empty", S_IFDIR | 0755);
	KASSERT_TRUE(t, e);
	struct inode *inode = d_inode(e);
	make_empty_dir_inode(inode);
	KEXPECT_TRUE(t, is_empty_dir_inode(inode));
	KEXPECT_FALSE(t, is_empty_dir_inode(d_inode(tr.f.root)));
	KEXPECT_EQ(t, inode->i_mode, S_IFDIR | 0555);
	KEXPECT_EQ(t, inode->i_nlink, 2u);

	struct dentry *probe = d_alloc_name(e, "x");
	KEXPECT_TRUE(t, probe);
	if (probe) {
		KEXPECT_EQ(t, PTR_ERR(inode->i_op->lookup(inode, probe, 0)), -ENOENT);
		dput(probe);
	}
	struct iattr attr = {};
	attr.ia_valid = IA_MODE;
	attr.ia_mode = S_IFDIR | 0777;
	inode_lock(inode);
	KEXPECT_EQ(t, notify_change(&nop_mnt_idmap, e, &attr, nullptr), -EPERM);
	inode_unlock(inode);

	struct path p = {tr.f.mnt, e};
	struct file *dir = dentry_open(&p, O_RDONLY | O_DIRECTORY, current_cred());
	KEXPECT_FALSE(t, IS_ERR(dir));
	if (!IS_ERR(dir)) {
		struct listing l = {};
		KEXPECT_EQ(t, read_some(dir, &l, 8), 2);
		KEXPECT_STREQ(t, l.names[1], "..");
		KEXPECT_EQ(t, vfs_llseek(dir, 3, SEEK_SET), -EINVAL);
		KEXPECT_EQ(t, vfs_llseek(dir, 0, SEEK_END), 2);
		fput(dir);
	}
	KEXPECT_EQ(t, tr.drop(), 0);
}

/* ---- recursive removal ---- */

int removed_seen;
void count_removed(struct dentry *) { removed_seen++; }

void recursive_removal_takes_the_whole_subtree_body(ktest *t)
{
	struct tree tr;
	KASSERT_TRUE(t, tr.make(&simple_dir_operations));
	struct inode *root = d_inode(tr.f.root);
	/* The pins are the removal's to drop: the tree keeps no references. */
	struct dentry *top = vfs_fixture::add_child(&tr.f, tr.f.root, "top", S_IFDIR | 0755);
	KASSERT_TRUE(t, top);
	inc_nlink(root);
	struct dentry *sub = vfs_fixture::add_child(&tr.f, top, "sub", S_IFDIR | 0755);
	struct dentry *f1 = sub ? vfs_fixture::add_child(&tr.f, sub, "f1", S_IFREG | 0644) : nullptr;
	struct dentry *f2 = vfs_fixture::add_child(&tr.f, top, "f2", S_IFREG | 0644);
	KEXPECT_TRUE(t, sub && f1 && f2);
	struct inode *top_inode = d_inode(top);
	ihold(top_inode);
	unsigned int links = root->i_nlink;

	removed_seen = 0;
	root->i_mtime = {1, 0};
	simple_recursive_removal(top, count_removed);
	KEXPECT_EQ(t, removed_seen, 4);
	KEXPECT_EQ(t, root->i_nlink, links - 1);
	KEXPECT_NE(t, root->i_mtime.tv_sec, 1);
	KEXPECT_TRUE(t, IS_DEADDIR(top_inode));
	KEXPECT_EQ(t, top_inode->i_nlink, 0u);
	KEXPECT_TRUE(t, d_unhashed(top));
	iput(top_inode);
	KEXPECT_EQ(t, simple_empty(tr.f.root), 1);

	/* A single file: removed, the parent stamped, its links unchanged. */
	struct dentry *lone = vfs_fixture::add_child(&tr.f, tr.f.root, "lone", S_IFREG | 0644);
	KEXPECT_TRUE(t, lone);
	if (lone) {
		links = root->i_nlink;
		simple_recursive_removal(lone, nullptr);
		KEXPECT_EQ(t, root->i_nlink, links);
	}
	KEXPECT_EQ(t, tr.drop(), 0);
}

/* ---- writes: privileges, then times ---- */

struct file *open_child(struct tree *tr, struct dentry *d, int flags)
{
	struct path p = {tr->f.mnt, d};
	struct file *file = dentry_open(&p, flags, current_cred());

	return IS_ERR(file) ? nullptr : file;
}

void writes_strip_set_id_bits_then_stamp_times_body(ktest *t)
{
	struct tree tr;
	KASSERT_TRUE(t, tr.make(&simple_dir_operations));
	struct dentry *suid = tr.add("suid", S_IFREG | S_ISUID | S_ISGID | 0775);
	struct dentry *plain = tr.add("plain", S_IFREG | 0644);
	KASSERT_TRUE(t, suid && plain);
	struct inode *si = d_inode(suid), *pi = d_inode(plain);
	si->i_uid = KUIDT_INIT(1000);
	si->i_gid = KGIDT_INIT(1000);
	pi->i_uid = KUIDT_INIT(1000);
	pi->i_gid = KGIDT_INIT(1000);

	const struct cred *old = vfs_fixture::act_as(1000, 1000, 0);
	KASSERT_TRUE(t, old);
	struct file *sf = open_child(&tr, suid, O_WRONLY);
	struct file *pf = open_child(&tr, plain, O_WRONLY);
	KEXPECT_TRUE(t, sf && pf);
	if (sf && pf) {
		/* Without blocking nothing is changed. */
		struct kiocb iocb;
		init_sync_kiocb(&iocb, sf);
		iocb.ki_flags |= IOCB_NOWAIT;
		/* Writers hold the inode lock, as notify_change expects. */
		inode_lock(si);
		KEXPECT_EQ(t, kiocb_modified(&iocb), -EAGAIN);
		inode_unlock(si);
		KEXPECT_EQ(t, si->i_mode & (S_ISUID | S_ISGID), static_cast<umode_t>(S_ISUID | S_ISGID));

		/* The owner's write strips both bits and stamps the times. */
		si->i_mtime = {5, 0};
		inode_lock(si);
		KEXPECT_EQ(t, file_modified(sf), 0);
		inode_unlock(si);
		KEXPECT_EQ(t, si->i_mode, static_cast<umode_t>(S_IFREG | 0775));
		KEXPECT_NE(t, si->i_mtime.tv_sec, 5);
		KEXPECT_FALSE(t, si->i_flags & IFLAG_NOSEC);

		/* On an instance that allows it, a file with nothing to strip is
		 * marked so that later writes skip the checks. */
		tr.f.sb->s_flags |= SB_NOSEC;
		inode_lock(pi);
		KEXPECT_EQ(t, file_remove_privs(pf), 0);
		inode_unlock(pi);
		KEXPECT_TRUE(t, pi->i_flags & IFLAG_NOSEC);
		tr.f.sb->s_flags &= ~SB_NOSEC;

		/* A file that asks for no time updates gets none. */
		pi->i_mtime = {5, 0};
		pf->f_mode |= FMODE_NO_CMTIME;
		KEXPECT_EQ(t, file_modified(pf), 0);
		KEXPECT_EQ(t, pi->i_mtime.tv_sec, 5);
		pf->f_mode &= ~FMODE_NO_CMTIME;
		KEXPECT_EQ(t, file_update_time(pf), 0);
		KEXPECT_NE(t, pi->i_mtime.tv_sec, 5);
	}
	if (sf)
		fput(sf);
	if (pf)
		fput(pf);
	revert_creds(old);
	flush_delayed_fput();

	/* A read-only mount keeps the times of a file read through it. */
	struct file *rf = open_child(&tr, plain, O_RDONLY);
	KEXPECT_TRUE(t, rf);
	if (rf) {
		KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.f.mnt, MNT_READ_ONLY, 0), 0);
		pi->i_mtime = {5, 0};
		KEXPECT_EQ(t, file_update_time(rf), 0);
		KEXPECT_EQ(t, pi->i_mtime.tv_sec, 5);
		KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.f.mnt, 0, MNT_READ_ONLY), 0);
		fput(rf);
	}
	KEXPECT_EQ(t, tr.drop(), 0);
}

/* Files are released by the delayed work of kernel threads, which the
 * cases flush; the start-up task's would wait for a return to user mode. */
void cursor_readings_list_each_child_once(ktest *t)
{
	sched_test::on_thread([t] { cursor_readings_list_each_child_once_body(t); });
}

void offset_readings_go_in_offset_order(ktest *t)
{
	sched_test::on_thread([t] { offset_readings_go_in_offset_order_body(t); });
}

void empty_directories_refuse_every_change(ktest *t)
{
	sched_test::on_thread([t] { empty_directories_refuse_every_change_body(t); });
}

void recursive_removal_takes_the_whole_subtree(ktest *t)
{
	sched_test::on_thread([t] { recursive_removal_takes_the_whole_subtree_body(t); });
}

void writes_strip_set_id_bits_then_stamp_times(ktest *t)
{
	sched_test::on_thread([t] { writes_strip_set_id_bits_then_stamp_times_body(t); });
}

const ktest_case cases[] = {
	KTEST_CASE(cursor_readings_list_each_child_once),
	KTEST_CASE(offset_readings_go_in_offset_order),
	KTEST_CASE(empty_directories_refuse_every_change),
	KTEST_CASE(recursive_removal_takes_the_whole_subtree),
	KTEST_CASE(writes_strip_set_id_bits_then_stamp_times),
	{},
};

} // namespace

KTEST_SUITE(libfs_files, KTEST_LATE, cases);
