/*
 * The simple file systems' directory model: lookups that leave names
 * negative, link counts and pins of link, unlink, rmdir and rename, their
 * time stamps; stable directory offsets; anonymous inodes; change
 * versions.
 */
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/highmem.h>
#include <vorix/pagemap.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "../internal.h"
#include "mounts_fixture.h"

using namespace mounts_fixture;

namespace {

bool ts_equal(struct timespec64 a, struct timespec64 b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

/* A kernel mount of the test file system and the names made on it. */
struct tree {
	struct vfsmount *mnt;
	struct dentry *made[16];  /* references of the test's own */
	struct dentry *pinned[16]; /* entries whose pin is still held */
	int n, npinned;

	bool make()
	{
		mnt = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
		n = npinned = 0;
		return !IS_ERR(mnt);
	}

	/* The entry's pin went with an unlink. */
	void unpinned(struct dentry *d)
	{
		for (int i = 0; i < npinned; i++)
			if (pinned[i] == d)
				pinned[i] = nullptr;
	}

	struct dentry *root() const { return mnt->mnt_root; }

	/* A positive entry pinned as a simple file system pins it; the
	 * reference d_alloc gave is the pin. */
	struct dentry *add(struct dentry *parent, const char *name, umode_t mode)
	{
		struct dentry *d = d_alloc_name(parent, name);
		struct inode *inode = d ? (S_ISDIR(mode) ? make_dir_inode(parent->d_sb) : new_inode(parent->d_sb))
					: nullptr;

		if (!inode) {
			dput(d);
			return nullptr;
		}
		if (!S_ISDIR(mode)) {
			inode->i_mode = mode;
			inode->i_ino = get_next_ino();
			set_nlink(inode, 1);
		} else {
			inc_nlink(d_inode(parent));
		}
		d_add(d, inode);
		if (npinned < 16)
			pinned[npinned++] = d;
		return d;
	}

	/* A name without an inode, as a lookup leaves it; drop lets go of it. */
	struct dentry *negative(struct dentry *parent, const char *name)
	{
		struct dentry *d = d_alloc_name(parent, name);

		if (d) {
			d_add(d, nullptr);
			if (n < 16)
				made[n++] = d;
		}
		return d;
	}

	/* Keeps a reference for drop to let go. */
	struct dentry *keep(struct dentry *d)
	{
		if (d && n < 16)
			made[n++] = dget(d);
		return d;
	}

	/* What a removal of the whole tree would do: every pin and every
	 * reference goes, and the unmount prunes what is left. */
	void drop()
	{
		while (npinned)
			dput(pinned[--npinned]);
		while (n)
			dput(made[--n]);
		mntput(mnt);
	}
};

void lookups_leave_names_negative_body(ktest *t)
{
	tree tr;
	KASSERT_TRUE(t, tr.make());
	struct dentry *d = d_alloc_name(tr.root(), "missing");
	KASSERT_TRUE(t, d != nullptr);

	KEXPECT_EQ(t, simple_lookup(d_inode(tr.root()), d, 0), nullptr);
	KEXPECT_TRUE(t, d_really_is_negative(d));
	KEXPECT_FALSE(t, d_unhashed(d));
	/* Without defaults of the super block, names die with their last user. */
	KEXPECT_EQ(t, d->d_op, &simple_dentry_operations);
	KEXPECT_EQ(t, always_delete_dentry(d), 1);
	dput(d);

	char name[NAME_MAX + 2];
	memset(name, 'n', NAME_MAX + 1);
	name[NAME_MAX + 1] = 0;
	d = d_alloc_name(tr.root(), name);
	KASSERT_TRUE(t, d != nullptr);
	KEXPECT_EQ(t, PTR_ERR(simple_lookup(d_inode(tr.root()), d, 0)), -ENAMETOOLONG);
	KEXPECT_TRUE(t, d_unhashed(d));
	dput(d);
	name[NAME_MAX] = 0;
	d = d_alloc_name(tr.root(), name);
	KASSERT_TRUE(t, d != nullptr);
	KEXPECT_EQ(t, simple_lookup(d_inode(tr.root()), d, 0), nullptr);
	dput(d);
	tr.drop();
}

void links_count_and_pin_body(ktest *t)
{
	tree tr;
	KASSERT_TRUE(t, tr.make());
	struct inode *dir = d_inode(tr.root());
	struct dentry *f = tr.keep(tr.add(tr.root(), "f", S_IFREG | 0644));
	struct dentry *g = tr.negative(tr.root(), "g");
	KASSERT_TRUE(t, f && g);
	struct inode *inode = d_inode(f);
	int icount = atomic_read(&inode->i_count);

	KEXPECT_EQ(t, simple_link(f, dir, g), 0);
	KEXPECT_EQ(t, d_inode(g), inode);
	KEXPECT_EQ(t, inode->i_nlink, 2u);
	KEXPECT_EQ(t, atomic_read(&inode->i_count), icount + 1);
	/* The lookup's reference and the pin. */
	KEXPECT_EQ(t, d_count(g), 2u);
	KEXPECT_TRUE(t, ts_equal(dir->i_mtime, inode_get_ctime(inode)));
	KEXPECT_TRUE(t, ts_equal(inode_get_ctime(dir), inode_get_ctime(inode)));

	KEXPECT_EQ(t, simple_unlink(dir, g), 0);
	KEXPECT_EQ(t, inode->i_nlink, 1u);
	KEXPECT_EQ(t, d_count(g), 1u);
	d_delete(g);
	tr.drop();
}

void rmdir_wants_an_empty_directory_body(ktest *t)
{
	tree tr;
	KASSERT_TRUE(t, tr.make());
	struct inode *root = d_inode(tr.root());
	unsigned links = root->i_nlink;
	struct dentry *d = tr.keep(tr.add(tr.root(), "d", S_IFDIR | 0755));
	KASSERT_TRUE(t, d != nullptr);
	struct dentry *f = tr.keep(tr.add(d, "f", S_IFREG | 0644));
	KASSERT_TRUE(t, f != nullptr);
	KEXPECT_EQ(t, root->i_nlink, links + 1);

	KEXPECT_EQ(t, simple_empty(d), 0);
	KEXPECT_EQ(t, simple_rmdir(root, d), -ENOTEMPTY);
	KEXPECT_EQ(t, simple_unlink(d_inode(d), f), 0);
	tr.unpinned(f);
	d_delete(f);
	/* A negative name left behind does not count. */
	KEXPECT_EQ(t, simple_empty(d), 1);
	struct inode *victim = d_inode(d);
	KEXPECT_EQ(t, simple_rmdir(root, d), 0);
	tr.unpinned(d);
	KEXPECT_EQ(t, victim->i_nlink, 0u);
	KEXPECT_EQ(t, root->i_nlink, links);
	KEXPECT_TRUE(t, ts_equal(root->i_mtime, inode_get_ctime(victim)));
	d_delete(d);
	tr.drop();
}

/* One rename: names in the two parents, and the links expected after. */
struct rename_case {
	const char *what;
	umode_t old_mode, new_mode; /* 0: the target does not exist */
	bool target_busy;           /* the target directory has a child */
	bool same_parent;
	unsigned int flags;
	int ret;
	int old_parent_delta, new_parent_delta;
	unsigned target_links; /* of the replaced inode */
};

void renames_move_link_counts_body(ktest *t)
{
	static const rename_case cases[] = {
		{"directory onto an empty directory elsewhere", S_IFDIR, S_IFDIR, false, false, 0, 0, -1, 0, 0},
		{"directory to a new name elsewhere", S_IFDIR, 0, false, false, 0, 0, -1, 1, 0},
		{"file to a new name elsewhere", S_IFREG, 0, false, false, 0, 0, 0, 0, 0},
		{"file onto a file", S_IFREG, S_IFREG, false, false, 0, 0, 0, 0, 0},
		{"directory onto a busy directory", S_IFDIR, S_IFDIR, true, false, 0, -ENOTEMPTY, 0, 0, 2},
		{"exchange of a directory and a file", S_IFDIR, S_IFREG, false, false, RENAME_FLAG_EXCHANGE, 0, -1, 1, 1},
		{"exchange of a file and a directory", S_IFREG, S_IFDIR, false, false, RENAME_FLAG_EXCHANGE, 0, 1, -1, 2},
		{"exchange within one directory", S_IFDIR, S_IFREG, false, true, RENAME_FLAG_EXCHANGE, 0, 0, 0, 1},
		{"whiteout", S_IFREG, 0, false, false, RENAME_FLAG_WHITEOUT, -EINVAL, 0, 0, 0},
	};

	for (const auto &c : cases) {
		tree tr;
		KASSERT_TRUE(t, tr.make());
		struct dentry *p1 = tr.keep(tr.add(tr.root(), "p1", S_IFDIR | 0755));
		struct dentry *p2 = c.same_parent ? p1 : tr.keep(tr.add(tr.root(), "p2", S_IFDIR | 0755));
		KASSERT_TRUE(t, p1 && p2);
		struct dentry *o = tr.keep(tr.add(p1, "old", c.old_mode | 0755));
		struct dentry *n = c.new_mode ? tr.keep(tr.add(p2, "new", c.new_mode | 0755)) : tr.negative(p2, "new");
		KASSERT_TRUE(t, o && n);
		if (c.target_busy)
			KASSERT_TRUE(t, tr.keep(tr.add(n, "child", S_IFREG | 0644)) != nullptr);
		struct inode *d1 = d_inode(p1), *d2 = d_inode(p2);
		struct inode *target = d_inode(n);
		unsigned l1 = d1->i_nlink, l2 = d2->i_nlink;

		int ret = simple_rename(&nop_mnt_idmap, d1, o, d2, n, c.flags);
		if (ret != c.ret)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, want %d", c.what, ret, c.ret);
		if (c.same_parent) {
			if (d1->i_nlink != l1)
				ktest_fail(t, __FILE__, __LINE__, "%s: parent links %u, want %u", c.what, d1->i_nlink, l1);
		} else if (static_cast<int>(d1->i_nlink - l1) != c.old_parent_delta ||
			   static_cast<int>(d2->i_nlink - l2) != c.new_parent_delta) {
			ktest_fail(t, __FILE__, __LINE__, "%s: parents changed by %d and %d, want %d and %d", c.what,
				   static_cast<int>(d1->i_nlink - l1), static_cast<int>(d2->i_nlink - l2),
				   c.old_parent_delta, c.new_parent_delta);
		}
		if (target && target->i_nlink != c.target_links)
			ktest_fail(t, __FILE__, __LINE__, "%s: target links %u, want %u", c.what, target->i_nlink,
				   c.target_links);
		if (!c.ret) {
			/* Both parents and the moved inode carry the same instant. */
			KEXPECT_TRUE(t, ts_equal(d1->i_mtime, inode_get_ctime(d1)));
			KEXPECT_TRUE(t, ts_equal(d2->i_mtime, inode_get_ctime(d2)));
		}
		/* The replaced name lost its pin; the unmount takes the rest. */
		if (!c.ret && target && !(c.flags & RENAME_FLAG_EXCHANGE)) {
			tr.unpinned(n);
			d_delete(n);
		}
		tr.drop();
	}
}

void anonymous_inodes_are_private_and_dirty_body(ktest *t)
{
	tree tr;
	KASSERT_TRUE(t, tr.make());
	struct super_block *sb = tr.root()->d_sb;
	struct inode *a = alloc_anon_inode(sb);
	struct inode *b = alloc_anon_inode(sb);
	KASSERT_TRUE(t, !IS_ERR(a) && !IS_ERR(b));

	KEXPECT_EQ(t, a->i_mode, static_cast<umode_t>(0600));
	KEXPECT_TRUE(t, a->i_flags & IFLAG_PRIVATE);
	spin_lock(&a->i_lock);
	unsigned long state = a->i_state;
	spin_unlock(&a->i_lock);
	KEXPECT_EQ(t, state & I_DIRTY, I_DIRTY);
	KEXPECT_TRUE(t, uid_eq(a->i_uid, current_fsuid()));
	KEXPECT_TRUE(t, gid_eq(a->i_gid, current_fsgid()));
	KEXPECT_TRUE(t, list_empty(&a->i_sb_list));
	KEXPECT_NE(t, a->i_ino, b->i_ino);
	KEXPECT_TRUE(t, ts_equal(a->i_atime, inode_get_ctime(a)));
	KEXPECT_TRUE(t, ts_equal(a->i_mtime, inode_get_ctime(a)));
	KEXPECT_TRUE(t, a->i_mapping->a_ops->dirty_folio != nullptr);
	iput(a);
	iput(b);
	tr.drop();
}

/* Directories that keep stable offsets, each context in i_private. */
struct offset_ctx *test_offset_ctx(struct inode *dir) { return static_cast<struct offset_ctx *>(dir->i_private); }

const struct inode_operations offset_dir_iops = {
	.get_offset_ctx = test_offset_ctx,
};

u32 offset_of(const struct dentry *d) { return static_cast<u32>(reinterpret_cast<uintptr_t>(d->d_fsdata)); }

void offsets_stay_with_their_entries_body(ktest *t)
{
	tree tr;
	KASSERT_TRUE(t, tr.make());
	static struct offset_ctx c1, c2;
	struct dentry *p1 = tr.keep(tr.add(tr.root(), "p1", S_IFDIR | 0755));
	struct dentry *p2 = tr.keep(tr.add(tr.root(), "p2", S_IFDIR | 0755));
	KASSERT_TRUE(t, p1 && p2);
	struct inode *d1 = d_inode(p1), *d2 = d_inode(p2);
	d1->i_op = d2->i_op = &offset_dir_iops;
	d1->i_private = &c1;
	d2->i_private = &c2;
	simple_offset_init(&c1);
	simple_offset_init(&c2);
	struct dentry *a = tr.keep(tr.add(p1, "a", S_IFREG | 0644));
	struct dentry *b = tr.keep(tr.add(p1, "b", S_IFREG | 0644));
	struct dentry *c = tr.keep(tr.add(p1, "c", S_IFREG | 0644));
	struct dentry *x = tr.keep(tr.add(p2, "x", S_IFREG | 0644));
	struct dentry *y = tr.keep(tr.add(p2, "y", S_IFREG | 0644));
	KASSERT_TRUE(t, a && b && c && x && y);

	/* The first entry gets 3; an entry with an offset gets no second. */
	KEXPECT_EQ(t, simple_offset_add(&c1, a), 0);
	KEXPECT_EQ(t, offset_of(a), 3u);
	KEXPECT_EQ(t, simple_offset_add(&c1, b), 0);
	KEXPECT_EQ(t, offset_of(b), 4u);
	KEXPECT_EQ(t, simple_offset_add(&c1, a), -EBUSY);
	KEXPECT_EQ(t, offset_of(a), 3u);
	KEXPECT_EQ(t, xa_load(&c1.xa, 3), a);

	/* A removed entry frees its offset; the allocation wraps to the
	 * lowest free one after the last. */
	simple_offset_remove(&c1, a);
	KEXPECT_EQ(t, offset_of(a), 0u);
	KEXPECT_EQ(t, xa_load(&c1.xa, 3), nullptr);
	simple_offset_remove(&c1, a);
	c1.next_offset = 0x7ffffffe;
	KEXPECT_EQ(t, simple_offset_add(&c1, c), 0);
	KEXPECT_EQ(t, offset_of(c), 0x7ffffffeu);
	KEXPECT_EQ(t, simple_offset_add(&c1, a), 0);
	KEXPECT_EQ(t, offset_of(a), 3u);

	/* A rename over a name: the moved entry takes the name's offset. */
	KEXPECT_EQ(t, simple_offset_add(&c2, x), 0);
	KEXPECT_EQ(t, simple_offset_add(&c2, y), 0);
	u32 target = offset_of(x);
	simple_offset_rename(d1, b, d2, x);
	KEXPECT_EQ(t, offset_of(b), target);
	KEXPECT_EQ(t, offset_of(x), 0u);
	KEXPECT_EQ(t, xa_load(&c2.xa, target), b);
	KEXPECT_EQ(t, xa_load(&c1.xa, 4), nullptr);

	/* An exchange swaps the two offsets. */
	u32 oa = offset_of(a), oy = offset_of(y);
	KEXPECT_EQ(t, simple_offset_rename_exchange(d1, a, d2, y), 0);
	KEXPECT_EQ(t, offset_of(a), oy);
	KEXPECT_EQ(t, offset_of(y), oa);
	KEXPECT_EQ(t, xa_load(&c2.xa, oy), a);
	KEXPECT_EQ(t, xa_load(&c1.xa, oa), y);

	for (int i = 0; i < tr.n; i++)
		tr.made[i]->d_fsdata = nullptr;
	simple_offset_destroy(&c1);
	simple_offset_destroy(&c2);
	d1->i_op = d2->i_op = d_inode(tr.root())->i_op;
	tr.drop();
}

void change_versions_move_only_when_seen(ktest *t)
{
	struct inode *inode = static_cast<struct inode *>(kzalloc(sizeof(*inode), GFP_KERNEL));
	KASSERT_TRUE(t, inode != nullptr);

	atomic64_set(&inode->i_version, 10); /* version 5, not seen */
	KEXPECT_FALSE(t, inode_maybe_inc_iversion(inode, false));
	KEXPECT_EQ(t, atomic64_read(&inode->i_version), 10);
	KEXPECT_EQ(t, inode_query_iversion(inode), 5u);
	KEXPECT_EQ(t, atomic64_read(&inode->i_version), 11);
	KEXPECT_EQ(t, inode_query_iversion(inode), 5u);
	KEXPECT_EQ(t, atomic64_read(&inode->i_version), 11);
	KEXPECT_TRUE(t, inode_maybe_inc_iversion(inode, false));
	KEXPECT_EQ(t, atomic64_read(&inode->i_version), 12);
	KEXPECT_FALSE(t, inode_maybe_inc_iversion(inode, false));
	KEXPECT_TRUE(t, inode_maybe_inc_iversion(inode, true));
	KEXPECT_EQ(t, atomic64_read(&inode->i_version), 14);
	KEXPECT_EQ(t, inode_query_iversion(inode), 7u);
	kfree(inode);
}

/* ---- files that live only in the page cache ---- */

void fill_folio(struct folio *folio, int c)
{
	void *p = kmap_local_page(folio_page(folio, 0));
	memset(p, c, PAGE_SIZE);
	kunmap_local(p);
}

/* Whether bytes [from, to) of the folio all hold c. */
bool folio_holds(struct folio *folio, unsigned from, unsigned to, int c)
{
	const u8 *p = static_cast<const u8 *>(kmap_local_page(folio_page(folio, 0)));
	bool ok = true;

	for (unsigned i = from; i < to; i++)
		ok = ok && p[i] == c;
	kunmap_local(p);
	return ok;
}

void memory_files_zero_what_was_never_written_body(ktest *t)
{
	struct tree tr;
	KASSERT_TRUE(t, tr.make());
	struct inode *inode = alloc_anon_inode(tr.mnt->mnt_sb);
	KASSERT_TRUE(t, !IS_ERR(inode));
	struct address_space *mapping = inode->i_mapping;
	mapping->a_ops = &ram_aops;

	/* A cached page with stale bytes that was never read. */
	struct folio *folio = __filemap_get_folio(mapping, 0, FGP_LOCK | FGP_CREAT, mapping_gfp_mask(mapping));
	KASSERT_TRUE(t, !IS_ERR(folio));
	fill_folio(folio, 0xaa);
	folio_unlock(folio);
	folio_put(folio);

	/* 100 bytes at 10: everything around them is zeroed first. */
	struct page *page = nullptr;
	void *fsdata = nullptr;
	inode_lock(inode);
	KEXPECT_EQ(t, mapping->a_ops->write_begin(nullptr, mapping, 10, 100, &page, &fsdata), 0);
	KEXPECT_EQ(t, page_folio(page), folio);
	KEXPECT_TRUE(t, folio_test_locked(folio));
	KEXPECT_TRUE(t, folio_holds(folio, 0, 10, 0));
	KEXPECT_TRUE(t, folio_holds(folio, 10, 110, 0xaa));
	KEXPECT_TRUE(t, folio_holds(folio, 110, PAGE_SIZE, 0));
	/* Only 50 arrived: the rest of the range is zeroed too. */
	KEXPECT_EQ(t, mapping->a_ops->write_end(nullptr, mapping, 10, 100, 50, page, fsdata), 50);
	inode_unlock(inode);
	KEXPECT_EQ(t, i_size_read(inode), 60);
	KEXPECT_TRUE(t, folio_test_uptodate(folio) && folio_test_dirty(folio));
	KEXPECT_FALSE(t, folio_test_locked(folio));
	KEXPECT_TRUE(t, folio_holds(folio, 10, 60, 0xaa));
	KEXPECT_TRUE(t, folio_holds(folio, 60, 110, 0));

	/* A page nobody wrote reads as zeros. */
	struct folio *other = __filemap_get_folio(mapping, 1, FGP_LOCK | FGP_CREAT, mapping_gfp_mask(mapping));
	KASSERT_TRUE(t, !IS_ERR(other));
	fill_folio(other, 0x55);
	KEXPECT_EQ(t, mapping->a_ops->read_folio(nullptr, other), 0);
	KEXPECT_TRUE(t, folio_test_uptodate(other));
	KEXPECT_FALSE(t, folio_test_locked(other));
	KEXPECT_TRUE(t, folio_holds(other, 0, PAGE_SIZE, 0));
	folio_put(other);

	for (pgoff_t i = 0; i < 2; i++) {
		struct folio *f = __filemap_get_folio(mapping, i, FGP_LOCK, 0);
		if (IS_ERR(f))
			continue;
		filemap_remove_folio(f);
		folio_unlock(f);
		folio_put(f);
	}
	iput(inode);

	/* What the generic slots refuse, and a direct write whose buffered
	 * tail failed. */
	KEXPECT_EQ(t, noop_direct_IO(nullptr, nullptr), -EINVAL);
	KEXPECT_EQ(t, simple_nosetlease(nullptr, 0, nullptr, nullptr), -EINVAL);
	struct kiocb iocb = {};
	KEXPECT_EQ(t, direct_write_fallback(&iocb, nullptr, 4096, -EIO), 4096);
	KEXPECT_EQ(t, direct_write_fallback(&iocb, nullptr, 0, -EIO), -EIO);
	tr.drop();
}

/* Unmounts from a kernel thread are finished by a work item the test can
 * wait for. */
#define IN_KTHREAD(name)                                                                           \
	void name(ktest *t)                                                                        \
	{                                                                                          \
		run_in_kthread([](void *arg) { name##_body(static_cast<ktest *>(arg)); }, t);      \
		flush_delayed_mntput_wait();                                                       \
	}

IN_KTHREAD(lookups_leave_names_negative)
IN_KTHREAD(links_count_and_pin)
IN_KTHREAD(rmdir_wants_an_empty_directory)
IN_KTHREAD(renames_move_link_counts)
IN_KTHREAD(anonymous_inodes_are_private_and_dirty)
IN_KTHREAD(offsets_stay_with_their_entries)
IN_KTHREAD(memory_files_zero_what_was_never_written)

const ktest_case cases[] = {
	KTEST_CASE(lookups_leave_names_negative),
	KTEST_CASE(links_count_and_pin),
	KTEST_CASE(rmdir_wants_an_empty_directory),
	KTEST_CASE(renames_move_link_counts),
	KTEST_CASE(anonymous_inodes_are_private_and_dirty),
	KTEST_CASE(offsets_stay_with_their_entries),
	KTEST_CASE(change_versions_move_only_when_seen),
	KTEST_CASE(memory_files_zero_what_was_never_written),
	{},
};

} // namespace

KTEST_SUITE(libfs_dir, KTEST_LATE, cases);
