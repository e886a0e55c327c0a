/*
 * The path walk: one table of starting points, names and lookup flags
 * against the expected position or error, each case walked lockless and
 * again with the lockless mode refused by the directories; the single-name
 * lookups and the link bodies beside it.
 */
#include <uapi/vorix/fcntl.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/delayed_call.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/fs_struct.h>
#include <vorix/kbench.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include "../mount.h"
#include "vfs_fixture.h"

using namespace vfs_fixture;

namespace {

constexpr int at_fdcwd = AT_FDCWD;

/* Set while a case must be walked in reference mode from the start. */
bool refuse_rcu;

int walk_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	if ((mask & MAY_NOT_BLOCK) && READ_ONCE(refuse_rcu))
		return -ECHILD;
	return generic_permission(idmap, inode, mask);
}

const char *fixed_get_link(struct dentry *, struct inode *inode, struct delayed_call *)
{
	return inode->i_link;
}

/* The jump target of the "magic" link. */
struct path magic_target;

/* A link that moves the walk instead of giving a body. */
const char *jump_get_link(struct dentry *dentry, struct inode *, struct delayed_call *)
{
	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	path_get(&magic_target);
	int err = nd_jump_link(&magic_target);
	return err ? static_cast<const char *>(ERR_PTR(err)) : nullptr;
}

constinit const struct inode_operations walk_dir_iops = {.lookup = fixture_lookup, .permission = walk_permission};
constinit const struct inode_operations link_iops = {.get_link = fixed_get_link};
constinit const struct inode_operations jump_iops = {.get_link = jump_get_link};

constexpr int max_nodes = 96;

/*
 * The test tree:
 *   /a/b/c  /a/b/file  /a/b/l_file -> file
 *   /a/l_rel -> b/c   /a/l_dotdot -> ../a   /a/l_abs2 -> /b/c
 *   /l_abs -> /a/b   /l_slash -> /   /loop -> loop   /dangling -> nowhere
 *   /magic (jumps to /a/b)   /k0 -> k1 -> ... -> k40 -> a
 *   /m0 -> m1/. -> m2/. -> m3/. -> a (links nested four deep)
 */
struct tree {
	struct fs f; /* a kernel mount of the fixture (f.mnt) */
	struct fs_struct fs;
	struct fs_struct *saved_fs;
	int n;
	const char *names[max_nodes];
	struct dentry *nodes[max_nodes];
	struct vfsmount *mnt() { return f.mnt; }
};

struct dentry *find(struct tree *tr, const char *name)
{
	if (!strcmp(name, "/"))
		return tr->f.root;
	for (int i = 0; i < tr->n; i++)
		if (!strcmp(tr->names[i], name))
			return tr->nodes[i];
	return nullptr;
}

struct dentry *add(struct tree *tr, const char *parent, const char *key, const char *name, umode_t mode,
		   const char *body = nullptr, const struct inode_operations *iops = nullptr)
{
	struct dentry *dir = find(tr, parent);
	struct dentry *d = d_alloc_name(dir, name);
	struct inode *inode = make_inode(&tr->f, mode);

	if (!d || !inode || tr->n == max_nodes) {
		if (inode)
			iput(inode);
		if (d)
			dput(d);
		return nullptr;
	}
	if (S_ISDIR(mode))
		inode->i_op = &walk_dir_iops;
	if (S_ISLNK(mode)) {
		inode->i_op = iops ? iops : &link_iops;
		inode->i_link = const_cast<char *>(body);
	}
	d_add(d, inode);
	tr->names[tr->n] = key;
	tr->nodes[tr->n++] = d;
	return d;
}

const char *const chain_keys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10",
				  "k11", "k12", "k13", "k14", "k15", "k16", "k17", "k18", "k19", "k20",
				  "k21", "k22", "k23", "k24", "k25", "k26", "k27", "k28", "k29", "k30",
				  "k31", "k32", "k33", "k34", "k35", "k36", "k37", "k38", "k39", "k40"};

int teardown(struct tree *tr);

bool build(struct tree *tr)
{
	*tr = {};
	if (!kmount(&tr->f))
		return false;
	tr->f.root->d_inode->i_op = &walk_dir_iops;

	bool ok = add(tr, "/", "a", "a", S_IFDIR | 0755) && add(tr, "a", "b", "b", S_IFDIR | 0755) &&
		  add(tr, "b", "c", "c", S_IFDIR | 0755) && add(tr, "b", "file", "file", S_IFREG | 0644) &&
		  add(tr, "b", "l_file", "l_file", S_IFLNK | 0777, "file") &&
		  add(tr, "a", "l_rel", "l_rel", S_IFLNK | 0777, "b/c") &&
		  add(tr, "a", "l_dotdot", "l_dotdot", S_IFLNK | 0777, "../a") &&
		  add(tr, "a", "l_abs2", "l_abs2", S_IFLNK | 0777, "/b/c") &&
		  add(tr, "/", "l_abs", "l_abs", S_IFLNK | 0777, "/a/b") &&
		  add(tr, "/", "l_slash", "l_slash", S_IFLNK | 0777, "///") &&
		  add(tr, "/", "loop", "loop", S_IFLNK | 0777, "loop") &&
		  add(tr, "/", "dangling", "dangling", S_IFLNK | 0777, "nowhere") &&
		  add(tr, "/", "magic", "magic", S_IFLNK | 0777, nullptr, &jump_iops);
	ok = ok && add(tr, "/", "m0", "m0", S_IFLNK | 0777, "m1/.") && add(tr, "/", "m1", "m1", S_IFLNK | 0777, "m2/.") &&
	     add(tr, "/", "m2", "m2", S_IFLNK | 0777, "m3/.") && add(tr, "/", "m3", "m3", S_IFLNK | 0777, "a");
	for (int i = 0; ok && i <= 40; i++)
		ok = add(tr, "/", chain_keys[i], chain_keys[i], S_IFLNK | 0777, i < 40 ? chain_keys[i + 1] : "a");
	if (!ok) {
		(void)teardown(tr);
		return false;
	}
	magic_target = {.mnt = tr->mnt(), .dentry = find(tr, "b")};

	/* The walking task's root is the tree's root; its current directory
	 * is set per case. */
	tr->fs.users = 1;
	spin_lock_init(&tr->fs.lock);
	seqcount_init(&tr->fs.seq);
	tr->fs.umask = 022;
	tr->fs.root = {.mnt = tr->mnt(), .dentry = tr->f.root};
	tr->fs.pwd = tr->fs.root;
	tr->saved_fs = current->fs;
	current->fs = &tr->fs;
	return true;
}

int teardown(struct tree *tr)
{
	if (tr->saved_fs)
		current->fs = tr->saved_fs;
	while (tr->n)
		dput(tr->nodes[--tr->n]);
	return kunmount(&tr->f);
}

struct walk_case {
	const char *start; /* the current directory */
	const char *name;
	unsigned flags;
	const char *want;  /* the node reached, or null for an error */
	int err;
};

constexpr unsigned F = LOOKUP_FOLLOW;

const walk_case walk_cases[] = {
	/* roots, slashes, dots and empty names */
	{"/", "/", 0, "/", 0},
	{"b", "///", 0, "/", 0},
	{"b", "", 0, "b", 0},
	{"/", "a/b/c", 0, "c", 0},
	{"/", "a//b///c/", 0, "c", 0},
	{"/", "a/./b/.", 0, "b", 0},
	{"/", "..", 0, "/", 0},
	{"/", "a/b/../..", 0, "/", 0},
	{"c", "../../..", 0, "/", 0},
	{"b", "../b/file", 0, "file", 0},
	/* what must be a directory */
	{"/", "a/b/file", 0, "file", 0},
	{"/", "a/b/file", LOOKUP_DIRECTORY, nullptr, -ENOTDIR},
	{"/", "a/b/file/", 0, nullptr, -ENOTDIR},
	{"/", "a/b/file/.", 0, nullptr, -ENOTDIR},
	{"/", "a/b/file/x", 0, nullptr, -ENOTDIR},
	{"/", "a/missing", 0, nullptr, -ENOENT},
	{"/", "a/missing/x", 0, nullptr, -ENOENT},
	/* links: followed at the end only when asked or by a trailing slash */
	{"/", "l_abs", 0, "l_abs", 0},
	{"/", "l_abs", F, "b", 0},
	{"/", "l_abs/", 0, "b", 0},
	{"/", "l_abs/c", 0, "c", 0},
	{"/", "a/l_rel", F, "c", 0},
	{"/", "a/l_dotdot/b", 0, "b", 0},
	{"b", "l_file", F, "file", 0},
	{"/", "l_slash", F, "/", 0},
	{"c", "/l_slash/a", 0, "a", 0},
	{"/", "dangling", 0, "dangling", 0},
	{"/", "dangling", F, nullptr, -ENOENT},
	{"/", "loop", F, nullptr, -ELOOP},
	/* 40 links resolve, a 41st is refused */
	{"/", "k1", F, "a", 0},
	{"/", "k1/b", 0, "b", 0},
	{"/", "k0", F, nullptr, -ELOOP},
	{"/", "k0/b", 0, nullptr, -ELOOP},
	/* links inside link bodies need more than the built-in stack */
	{"/", "m0/b", 0, "b", 0},
	{"/", "m0", F, "a", 0},
	/* jump-type links */
	{"/", "magic", F, "b", 0},
	{"/", "magic/c", 0, "c", 0},
	{"/", "magic", 0, "magic", 0},
	{"/", "magic/c", LOOKUP_NO_MAGICLINKS, nullptr, -ELOOP},
	/* no symbolic links at all */
	{"/", "l_abs/c", LOOKUP_NO_SYMLINKS, nullptr, -ELOOP},
	{"/", "l_abs", LOOKUP_NO_SYMLINKS, "l_abs", 0},
	{"/", "a/b/c", LOOKUP_NO_SYMLINKS, "c", 0},
	/* stay beneath the starting directory */
	{"a", "b/c", LOOKUP_BENEATH, "c", 0},
	{"a", "l_rel", F | LOOKUP_BENEATH, "c", 0},
	{"a", "b/..", LOOKUP_BENEATH, "a", 0},
	{"a", "..", LOOKUP_BENEATH, nullptr, -EXDEV},
	{"a", "b/../..", LOOKUP_BENEATH, nullptr, -EXDEV},
	{"a", "/a", LOOKUP_BENEATH, nullptr, -EXDEV},
	{"a", "l_abs2", F | LOOKUP_BENEATH, nullptr, -EXDEV},
	{"a", "l_dotdot/b", LOOKUP_BENEATH, nullptr, -EXDEV},
	{"/", "magic", F | LOOKUP_BENEATH, nullptr, -EXDEV},
	/* the starting directory as the root */
	{"a", "/b", LOOKUP_IN_ROOT, "b", 0},
	{"a", "..", LOOKUP_IN_ROOT, "a", 0},
	{"a", "../../b/c", LOOKUP_IN_ROOT, "c", 0},
	{"a", "l_abs2", F | LOOKUP_IN_ROOT, "c", 0},
	{"a", "l_dotdot", F | LOOKUP_IN_ROOT, nullptr, -ENOENT},
	{"/", "magic", F | LOOKUP_IN_ROOT, nullptr, -EXDEV},
	/* one mount: nothing to cross; but an absolute link met before the
	 * root was needed counts as leaving the mount */
	{"/", "l_abs/c", LOOKUP_NO_XDEV, nullptr, -EXDEV},
	{"/", "a/b/c", LOOKUP_NO_XDEV, "c", 0},
	{"c", "/a", LOOKUP_NO_XDEV, "a", 0},
	/* cached data only */
	{"/", "a/b/c", LOOKUP_CACHED, "c", 0},
	{"/", "l_abs/c", LOOKUP_CACHED, "c", 0},
	{"/", "a/never_looked_up", LOOKUP_CACHED, nullptr, -EAGAIN},
};


int walk_one(struct tree *tr, const walk_case &c, struct path *got)
{
	tr->fs.pwd = {.mnt = tr->mnt(), .dentry = find(tr, c.start)};
	return kern_path(c.name, c.flags, got);
}

void walk_table_gives_the_same_results_with_and_without_rcu(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	const unsigned root_count = d_count(tr.f.root), a_count = d_count(find(&tr, "a"));

	for (int pass = 0; pass < 2; pass++) {
		WRITE_ONCE(refuse_rcu, pass == 1);
		for (const walk_case &c : walk_cases) {
			struct path got = {};
			/* Cached-only lookups cannot be done by reference. */
			const int want_err = (pass == 1 && (c.flags & LOOKUP_CACHED)) ? -EAGAIN : c.err;
			int err = walk_one(&tr, c, &got);
			/* A cached-only walk must give up when it would have to
			 * write: a link whose access time is due (an earlier
			 * suite may have moved the real clock a day on), or
			 * anything renamed or mounted meanwhile. One walk by
			 * reference brings the cache up to date; then the
			 * cached walk must succeed. */
			for (int i = 0; i < 3 && err == -EAGAIN && want_err == 0; i++) {
				walk_case full = c;
				full.flags &= ~LOOKUP_CACHED;
				struct path p = {};
				if (!walk_one(&tr, full, &p))
					path_put(&p);
				err = walk_one(&tr, c, &got);
			}

			if (err != want_err || (!err && (got.dentry != find(&tr, c.want) || got.mnt != tr.mnt())))
				ktest_fail(t, __FILE__, __LINE__, "pass %d: \"%s\" from %s flags %#x: got %d (%s), want %d (%s)",
					   pass, c.name, c.start, c.flags, err,
					   err ? "-" : reinterpret_cast<const char *>(got.dentry->d_name.name), want_err,
					   c.want && !want_err ? c.want : "-");
			if (!err)
				path_put(&got);
			KEXPECT_EQ(t, current->nameidata, nullptr);
		}
	}
	WRITE_ONCE(refuse_rcu, false);
	/* Every reference the walks took was given back: once the negative
	 * names they cached are gone, the counts are what they were. */
	shrink_dcache_parent(tr.f.root);
	KEXPECT_EQ(t, d_count(tr.f.root), root_count);
	KEXPECT_EQ(t, d_count(find(&tr, "a")), a_count);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/*
 * Walks across mounts. On the tree's /a/b/mp sits a second instance S
 * (its root "s_root" with a directory "d" and a file "f"); on S's "d"
 * sits a bind mount B of the tree's /a/b, which does not bring the mount
 * on mp along.
 */
enum mount_in : u8 { IN_TREE, IN_SUB, IN_BIND };

struct mount_case {
	const char *start;
	const char *name;
	unsigned flags;
	mount_in in;      /* the mount the walk must end in */
	const char *want; /* the node reached there, or null for an error */
	int err;
};

const mount_case mount_cases[] = {
	{"/", "a/b/mp", 0, IN_SUB, "s_root", 0},
	{"/", "a/b/mp/", 0, IN_SUB, "s_root", 0},
	{"/", "a/b/mp/f", 0, IN_SUB, "f", 0},
	{"/", "a/b/mp/..", 0, IN_TREE, "b", 0},
	{"/", "a/b/mp/./../c", 0, IN_TREE, "c", 0},
	/* nested: the bind mount on S */
	{"/", "a/b/mp/d", 0, IN_BIND, "b", 0},
	{"/", "a/b/mp/d/file", 0, IN_BIND, "file", 0},
	{"/", "a/b/mp/d/l_file", F, IN_BIND, "file", 0},
	{"/", "a/b/mp/d/mp", 0, IN_BIND, "mp", 0},
	{"/", "a/b/mp/d/..", 0, IN_SUB, "s_root", 0},
	{"/", "a/b/mp/d/../..", 0, IN_TREE, "b", 0},
	{"/", "a/b/mp/d/c/../../..", 0, IN_TREE, "b", 0},
	{"/", "a/b/mp/d/mp/f", 0, IN_BIND, nullptr, -ENOENT},
	{"/", "a/b/mp/../../../l_abs/mp/f", 0, IN_SUB, "f", 0},
	/* mounts may not be crossed */
	{"/", "a/b/mp", LOOKUP_NO_XDEV, IN_TREE, nullptr, -EXDEV},
	{"b", "mp/..", LOOKUP_NO_XDEV, IN_TREE, nullptr, -EXDEV},
	{"/", "a/b", LOOKUP_NO_XDEV, IN_TREE, "b", 0},
	/* beneath the start, through mounts and back */
	{"b", "mp/d/..", LOOKUP_BENEATH, IN_SUB, "s_root", 0},
	{"b", "mp/..", LOOKUP_BENEATH, IN_TREE, "b", 0},
	{"b", "mp/../..", LOOKUP_BENEATH, IN_TREE, nullptr, -EXDEV},
	{"b", "mp/d/../../..", LOOKUP_IN_ROOT, IN_TREE, "b", 0},
	{"/", "a/b/mp/d/c", LOOKUP_CACHED, IN_BIND, "c", 0},
};

/* Attaches a private copy of `at` (its mount and dentry) on `on`. It is
 * held long-term like a kernel mount, so that its puts stay lockless and
 * a scoped ".." sees no tree change; mnt_make_shortterm ends that. */
struct vfsmount *attach_copy(const struct path *at, const struct path *on)
{
	struct vfsmount *m = mnt_clone_internal(at);
	if (IS_ERR(m))
		return nullptr;
	struct mountpoint *mp = get_mountpoint(on->dentry);
	if (IS_ERR(mp)) {
		mntput(m);
		return nullptr;
	}
	namespace_lock();
	lock_mount_hash();
	attach_mnt(real_mount(m), real_mount(on->mnt), mp);
	real_mount(m)->mnt_ns = MNT_NS_KERNEL_MARK;
	unlock_mount_hash();
	namespace_unlock();
	put_mountpoint(mp);
	return m;
}

void walks_cross_nested_and_bind_mounts(ktest *t)
{
	struct tree tr;
	struct fs sub = {};

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct dentry *mp = add(&tr, "b", "mp", "mp", S_IFDIR | 0755);
	bool ok = mp && kmount(&sub);
	struct dentry *sd = ok ? add_child(&sub, sub.root, "d", S_IFDIR | 0755) : nullptr;
	struct dentry *sf = sd ? add_child(&sub, sub.root, "f", S_IFREG | 0644) : nullptr;
	struct vfsmount *s = nullptr, *b = nullptr;
	if (sf) {
		d_inode(sub.root)->i_op = &walk_dir_iops;
		d_inode(sd)->i_op = &walk_dir_iops;
		struct path s_at = {sub.mnt, sub.root}, s_on = {tr.mnt(), mp};
		s = attach_copy(&s_at, &s_on);
		struct path b_at = {tr.mnt(), find(&tr, "b")}, b_on = {s, sd};
		b = s ? attach_copy(&b_at, &b_on) : nullptr;
	}
	KEXPECT_TRUE(t, b);
	if (b) {
		KEXPECT_TRUE(t, d_mountpoint(mp));
		for (int pass = 0; pass < 2; pass++) {
			WRITE_ONCE(refuse_rcu, pass == 1);
			for (const mount_case &c : mount_cases) {
				struct path got = {};
				const int want_err = (pass == 1 && (c.flags & LOOKUP_CACHED)) ? -EAGAIN : c.err;
				const int err = walk_one(&tr, {c.start, c.name, c.flags, c.want, c.err}, &got);
				struct vfsmount *want_mnt = c.in == IN_SUB ? s : c.in == IN_BIND ? b : tr.mnt();
				struct dentry *want = nullptr;

				if (c.want && c.in == IN_SUB)
					want = !strcmp(c.want, "s_root") ? sub.root : !strcmp(c.want, "d") ? sd : sf;
				else if (c.want)
					want = find(&tr, c.want);
				if (err != want_err || (!err && (got.dentry != want || got.mnt != want_mnt)))
					ktest_fail(t, __FILE__, __LINE__,
						   "pass %d: \"%s\" from %s flags %#x: got %d (%s), want %d (%s)", pass,
						   c.name, c.start, c.flags, err,
						   err ? "-" : reinterpret_cast<const char *>(got.dentry->d_name.name),
						   want_err, c.want && !want_err ? c.want : "-");
				if (!err)
					path_put(&got);
			}
		}
		WRITE_ONCE(refuse_rcu, false);
	}
	/* Taking S away takes the bind on it along. */
	if (s) {
		mnt_make_shortterm(b);
		mnt_make_shortterm(s);
		namespace_lock();
		lock_mount_hash();
		umount_tree(real_mount(s), UMOUNT_SYNC);
		unlock_mount_hash();
		namespace_unlock();
		KEXPECT_FALSE(t, d_mountpoint(mp));
	}
	dput(sf);
	dput(sd);
	KEXPECT_EQ(t, kunmount(&sub), 0);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* Parents and their last component. */
void parent_lookups_hand_out_the_last_component(ktest *t)
{
	struct tree tr;
	struct path parent;
	struct qstr last;
	int type;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct filename *name = getname_kernel("a/b/newname");
	KASSERT_EQ(t, filename_parentat(at_fdcwd, name, 0, &parent, &last, &type), 0);
	KEXPECT_EQ(t, parent.dentry, find(&tr, "b"));
	KEXPECT_EQ(t, type, static_cast<int>(LAST_NORM));
	KEXPECT_EQ(t, last.len, 7u);
	KEXPECT_EQ(t, memcmp(last.name, "newname", 7), 0);
	KEXPECT_EQ(t, last.hash, full_name_hash(parent.dentry, "newname", 7));
	path_put(&parent);
	putname(name);

	static const struct {
		const char *name;
		int type;
	} types[] = {{"/", LAST_ROOT}, {"a/..", LAST_DOTDOT}, {"a/.", LAST_DOT}, {"a/b/", LAST_NORM}};
	for (const auto &c : types) {
		name = getname_kernel(c.name);
		KEXPECT_EQ(t, filename_parentat(at_fdcwd, name, 0, &parent, &last, &type), 0);
		KEXPECT_EQ(t, type, c.type);
		path_put(&parent);
		putname(name);
	}

	/* The locked forms want an ordinary last component. */
	struct path p;
	KEXPECT_EQ(t, PTR_ERR(kern_path_locked("/", &p)), -EINVAL);
	KEXPECT_EQ(t, PTR_ERR(kern_path_parent("a/b/..", &p)), -EINVAL);
	struct dentry *d = kern_path_locked("a/b/c", &p);
	KASSERT_TRUE(t, !IS_ERR(d));
	lockdep_assert_held(&p.dentry->d_inode->i_rwsem); /* the parent comes locked */
	KEXPECT_EQ(t, d, find(&tr, "c"));
	KEXPECT_TRUE(t, inode_is_locked(p.dentry->d_inode));
	inode_unlock(p.dentry->d_inode);
	dput(d);
	path_put(&p);
	d = kern_path_parent("a/b/not_there", &p);
	KASSERT_TRUE(t, !IS_ERR(d));
	KEXPECT_TRUE(t, d_is_negative(d));
	KEXPECT_FALSE(t, inode_is_locked(p.dentry->d_inode));
	dput(d);
	path_put(&p);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* A walk below a given root never leaves it. */
void given_root_bounds_the_walk(ktest *t)
{
	struct tree tr;
	struct path got;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct dentry *a = find(&tr, "a");
	KEXPECT_EQ(t, vfs_path_lookup(a, tr.mnt(), "../../b", 0, &got), 0);
	KEXPECT_EQ(t, got.dentry, find(&tr, "b"));
	path_put(&got);
	KEXPECT_EQ(t, vfs_path_lookup(a, tr.mnt(), "/l_abs2", LOOKUP_FOLLOW, &got), 0);
	KEXPECT_EQ(t, got.dentry, find(&tr, "c"));
	path_put(&got);
	KEXPECT_EQ(t, vfs_path_lookup(find(&tr, "file"), tr.mnt(), "x", 0, &got), -ENOTDIR);
	KEXPECT_EQ(t, vfs_path_lookup(find(&tr, "file"), tr.mnt(), "", 0, &got), 0);
	KEXPECT_EQ(t, got.dentry, find(&tr, "file"));
	path_put(&got);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* Searching needs execute permission on every directory passed. */
void search_permission_is_checked_on_every_directory(ktest *t)
{
	struct tree tr;
	struct path got;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct inode *b = find(&tr, "b")->d_inode;
	const struct cred *old = act_as(1000, 1000, 0);
	KASSERT_NE(t, old, nullptr);

	for (int pass = 0; pass < 2; pass++) {
		WRITE_ONCE(refuse_rcu, pass == 1);
		b->i_mode = S_IFDIR | 0750;
		KEXPECT_EQ(t, kern_path("a/b/c", 0, &got), -EACCES);
		/* The last component itself needs no search permission. */
		KEXPECT_EQ(t, kern_path("a/b", 0, &got), 0);
		path_put(&got);
		b->i_mode = S_IFDIR | 0751;
		KEXPECT_EQ(t, kern_path("a/b/c", 0, &got), 0);
		path_put(&got);
	}
	WRITE_ONCE(refuse_rcu, false);
	b->i_mode = S_IFDIR | 0755;
	revert_creds(old);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* A revalidation that answers "stale" makes the walk ask again. */
int reval_answer = 1;
int reval_calls;

int test_revalidate(struct dentry *, unsigned int flags)
{
	reval_calls++;
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	return reval_answer;
}

constinit const struct dentry_operations reval_dops = {.d_revalidate = test_revalidate};

void stale_dentries_are_invalidated_and_looked_up_again(ktest *t)
{
	struct tree tr;
	struct path got;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct dentry *c = find(&tr, "c");
	spin_lock(&c->d_lock);
	c->d_op = &reval_dops;
	c->d_flags |= DENTRY_OP_REVALIDATE;
	spin_unlock(&c->d_lock);
	const int lookups = tr.f.n.lookups;

	reval_calls = 0;
	KEXPECT_EQ(t, kern_path("a/b/c", 0, &got), 0);
	KEXPECT_EQ(t, got.dentry, c);
	/* Once lockless (refused), once by reference. */
	KEXPECT_EQ(t, reval_calls, 2);
	path_put(&got);

	/* Stale: the dentry leaves the hash and the file system is asked. */
	reval_answer = 0;
	KEXPECT_EQ(t, kern_path("a/b/c", 0, &got), -ENOENT);
	KEXPECT_TRUE(t, d_unhashed(c));
	KEXPECT_EQ(t, tr.f.n.lookups, lookups + 1);
	reval_answer = 1;
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* Single names below a held directory. */
void single_name_lookups_check_the_name_first(ktest *t)
{
	struct tree tr;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct dentry *b = find(&tr, "b");
	struct inode *dir = b->d_inode;
	const int lookups = tr.f.n.lookups;

	inode_lock(dir);
	static const struct {
		const char *name;
		int len;
	} bad[] = {{"", 0}, {".", 1}, {"..", 2}, {"x/y", 3}, {"x\0y", 3}};
	for (const auto &c : bad)
		KEXPECT_EQ(t, PTR_ERR(lookup_one_len(c.name, b, c.len)), -EACCES);
	KEXPECT_EQ(t, tr.f.n.lookups, lookups);

	struct dentry *d = lookup_one_len("c", b, 1);
	KEXPECT_EQ(t, d, find(&tr, "c"));
	dput(d);
	/* Not cached: null, and the file system is not asked. */
	KEXPECT_EQ(t, try_lookup_one_len("nope", b, 4), nullptr);
	KEXPECT_EQ(t, tr.f.n.lookups, lookups);
	d = lookup_one_len("nope", b, 4);
	KEXPECT_TRUE(t, !IS_ERR(d) && d_is_negative(d));
	KEXPECT_EQ(t, tr.f.n.lookups, lookups + 1);
	dput(d);
	d = lookup_one_qstr_excl(&find(&tr, "file")->d_name, b, 0);
	KEXPECT_EQ(t, d, find(&tr, "file"));
	dput(d);
	inode_unlock(dir);

	/* A cached negative name is no positive one. */
	KEXPECT_EQ(t, PTR_ERR(lookup_positive_unlocked("nope", b, 4)), -ENOENT);
	KEXPECT_EQ(t, tr.f.n.lookups, lookups + 1);
	d = lookup_positive_unlocked("file", b, 4);
	KEXPECT_EQ(t, d, find(&tr, "file"));
	dput(d);

	/* Search permission is needed even for a cached name. */
	const struct cred *old = act_as(1000, 1000, 0);
	KASSERT_NE(t, old, nullptr);
	dir->i_mode = S_IFDIR | 0700;
	KEXPECT_EQ(t, PTR_ERR(lookup_one_len_unlocked("c", b, 1)), -EACCES);
	dir->i_mode = S_IFDIR | 0755;
	revert_creds(old);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* Link bodies for readlink and for kernel users. */
void link_bodies_come_from_the_inode(ktest *t)
{
	struct tree tr;
	DEFINE_DELAYED_CALL(done);

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct dentry *l = find(&tr, "l_abs");
	const char *body = vfs_get_link(l, &done);
	KEXPECT_STREQ(t, body, "/a/b");
	do_delayed_call(&done);
	KEXPECT_EQ(t, PTR_ERR(vfs_get_link(find(&tr, "b"), &done)), -EINVAL);
	/* readlink on what is no link and has no readlink operation */
	KEXPECT_EQ(t, vfs_readlink(find(&tr, "file"), nullptr, 10), -EINVAL);
	KEXPECT_EQ(t, readlink_copy(nullptr, 10, static_cast<const char *>(ERR_PTR(-EIO))), -EIO);
	/* A buffer in kernel space is refused before any byte is copied. */
	KEXPECT_EQ(t, vfs_readlink(l, reinterpret_cast<char __user *>(0x80000000UL), 4), -EFAULT);
	KEXPECT_TRUE(t, l->d_inode->i_opflags & OPFLAG_DEFAULT_READLINK);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

/* The protected-symlink switch: a link in a sticky world-writable
 * directory is followed only for its owner or the directory's. */
void protected_symlinks_restrict_sticky_directories(ktest *t)
{
	struct tree tr;
	struct path got;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	struct dentry *a = find(&tr, "a");
	struct inode *link = find(&tr, "l_rel")->d_inode;
	a->d_inode->i_mode = S_IFDIR | 01777;
	link->i_uid = KUIDT_INIT(1001);
	const struct cred *old = act_as(1000, 1000, 0);
	KASSERT_NE(t, old, nullptr);

	const int saved = sysctl_protected_symlinks;
	for (int pass = 0; pass < 2; pass++) {
		WRITE_ONCE(refuse_rcu, pass == 1);
		sysctl_protected_symlinks = 0;
		KEXPECT_EQ(t, kern_path("a/l_rel", LOOKUP_FOLLOW, &got), 0);
		path_put(&got);
		sysctl_protected_symlinks = 1;
		KEXPECT_EQ(t, kern_path("a/l_rel", LOOKUP_FOLLOW, &got), -EACCES);
		/* A trailing slash follows it as the last component too. */
		KEXPECT_EQ(t, kern_path("a/l_rel/", 0, &got), -EACCES);
		a->d_inode->i_uid = KUIDT_INIT(1001);
		KEXPECT_EQ(t, kern_path("a/l_rel", LOOKUP_FOLLOW, &got), 0);
		path_put(&got);
		a->d_inode->i_uid = GLOBAL_ROOT_UID;
	}
	WRITE_ONCE(refuse_rcu, false);
	sysctl_protected_symlinks = saved;
	revert_creds(old);
	a->d_inode->i_mode = S_IFDIR | 0755;
	link->i_uid = GLOBAL_ROOT_UID;
	KEXPECT_EQ(t, teardown(&tr), 0);
}


/* ---- the cached-walk benchmark ---- */

unsigned probe_calls, probe_rcu_calls;

int probe_revalidate(struct dentry *, unsigned int flags)
{
	probe_calls++;
	if (flags & LOOKUP_RCU)
		probe_rcu_calls++;
	return 1;
}

constinit const struct dentry_operations probe_dops = {.d_revalidate = probe_revalidate};

const char *const deep_keys[] = {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"};

void set_probe(struct dentry *d, bool on)
{
	spin_lock(&d->d_lock);
	d->d_op = on ? &probe_dops : nullptr;
	if (on)
		d->d_flags |= DENTRY_OP_REVALIDATE;
	else
		d->d_flags &= ~DENTRY_OP_REVALIDATE;
	spin_unlock(&d->d_lock);
}

/*
 * A walk of eight cached components against one: each further component
 * should cost little more than hashing its name and finding it in the
 * dentry hash, and the walk should leave RCU mode once, at its end.
 */
void cached_walk_costs_a_hash_and_a_lookup_per_component(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr unsigned iters = 256;
	static const char eight[] = "w1/w2/w3/w4/w5/w6/w7/w8";
	struct tree tr;
	struct path p;

	KTEST_SKIP_UNLESS(t, build(&tr), "no memory for the test tree");
	const char *parent = "/";
	bool ok = true;
	for (const char *k : deep_keys) {
		ok = ok && add(&tr, parent, k, k, S_IFDIR | 0755);
		parent = k;
	}
	KASSERT_TRUE(t, ok);
	/* Plain directories: the mode bits alone decide, as for most. */
	tr.f.root->d_inode->i_op = &dir_iops;
	for (const char *k : deep_keys)
		find(&tr, k)->d_inode->i_op = &dir_iops;

	/* Every component revalidated in RCU mode: no switch before the end. */
	for (const char *k : deep_keys)
		set_probe(find(&tr, k), true);
	probe_calls = probe_rcu_calls = 0;
	KASSERT_EQ(t, kern_path(eight, 0, &p), 0);
	path_put(&p);
	KEXPECT_EQ(t, probe_calls, 8u);
	KEXPECT_EQ(t, probe_rcu_calls, 8u);
	printk("# bench cached walk: RCU-mode exits per walk %u\n", 1 + (probe_calls - probe_rcu_calls));
	for (const char *k : deep_keys)
		set_probe(find(&tr, k), false);

	u32 one = kbench_measure_sleepable(
		[] {
			struct path q;
			if (!kern_path("w1", 0, &q))
				path_put(&q);
		},
		iters);
	u32 all = kbench_measure_sleepable(
		[] {
			struct path q;
			if (!kern_path(eight, 0, &q))
				path_put(&q);
		},
		iters);
	struct dentry *w4 = find(&tr, "w4");
	struct dentry *hit = nullptr;
	rcu_read_lock();
	u32 step = kbench_measure(
		[&] {
			struct qstr q;
			unsigned seq;

			q.name = reinterpret_cast<const unsigned char *>("w5");
			q.hash_len = hashlen_create(full_name_hash(w4, "w5", 2), 2);
			hit = __d_lookup_rcu(w4, &q, &seq);
			asm volatile("" : : "r"(hit), "r"(seq) : "memory");
		},
		iters);
	rcu_read_unlock();
	KEXPECT_EQ(t, hit, find(&tr, "w5"));
	const u32 per = all > one ? (all - one) / 7 : 0;
	kbench_report_ratio("cached walk per component", per, step * 5 / 2);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

} // namespace

static const ktest_case walk_cases_list[] = {
	KTEST_CASE(walk_table_gives_the_same_results_with_and_without_rcu),
	KTEST_CASE(walks_cross_nested_and_bind_mounts),
	KTEST_CASE(parent_lookups_hand_out_the_last_component),
	KTEST_CASE(given_root_bounds_the_walk),
	KTEST_CASE(search_permission_is_checked_on_every_directory),
	KTEST_CASE(stale_dentries_are_invalidated_and_looked_up_again),
	KTEST_CASE(single_name_lookups_check_the_name_first),
	KTEST_CASE(link_bodies_come_from_the_inode),
	KTEST_CASE(protected_symlinks_restrict_sticky_directories),
	{},
};
KTEST_SUITE(vfs_walk, KTEST_LATE, walk_cases_list);

static const ktest_case walk_bench_cases[] = {
	KTEST_CASE(cached_walk_costs_a_hash_and_a_lookup_per_component),
	{},
};
KTEST_SUITE(vfs_walk_bench, KTEST_LATE, walk_bench_cases);
