/*
 * The mount calls from a path on and from user memory: new mounts with
 * their types, sources, flags and refusals, bind mounts alone and with
 * their subtrees, moves (also beneath a mount), the timestamp warning, and
 * the argument copies of mount(2) and umount(2).
 */
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/ktest.h>
#include <vorix/mnt_namespace.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/syscalls.h>
#include <vorix/user_namespace.h>

#include "../internal.h"
#include "../mount.h"
#include "mounts_fixture.h"
#include "user_fixture.h"
#include <uapi/vorix/fcntl.h>

extern "C" {
long sys_mount(const char __user *dev_name, const char __user *dir_name, const char __user *type,
	       unsigned long flags, const void __user *data);
long sys_umount(const char __user *name, int flags);
long sys_oldumount(const char __user *name);
}

using namespace mounts_fixture;

namespace {

/* The last page of user space: a copy that runs past it stops there. */
constexpr unsigned long LAST_PAGE = 0x7ffff000;

/*
 * A ktfs instance mounted through path_mount on the top of the initial
 * namespace's root, made the calling task's root and current directory;
 * names added under it are what the cases mount on and bind.
 */
struct place {
	struct vfsmount *top; /* counted */
	struct fs_struct fs;
	struct fs_struct *saved_fs;
	int n;
	struct dentry *nodes[24];
};

struct path counted(struct vfsmount *mnt, struct dentry *dentry) { return {mntget(mnt), dget(dentry)}; }

/* The path at the top of the stack of mounts on p (p's references move). */
struct path topmost(struct path p)
{
	for (;;) {
		struct vfsmount *m = lookup_mnt(&p);
		if (!m)
			return p;
		path_put(&p);
		p = {m, dget(m->mnt_root)};
	}
}

/* path_mount on a counted copy of (mnt, dentry). */
int mount_at(struct vfsmount *mnt, struct dentry *dentry, const char *dev, const char *type, unsigned long flags,
	     void *data = nullptr)
{
	struct path p = counted(mnt, dentry);
	int err = path_mount(dev, &p, type, flags, data);
	path_put(&p);
	return err;
}

/* The mount on (mnt, dentry), uncounted; null when none. */
struct vfsmount *mounted_on(struct vfsmount *mnt, struct dentry *dentry)
{
	struct path p = {mnt, dentry};
	struct vfsmount *m = lookup_mnt(&p);
	if (m)
		mntput(m); /* the tree holds it */
	return m;
}

int umount_path(struct vfsmount *m, int flags)
{
	struct path p = counted(m, m->mnt_root);
	return path_umount(&p, flags);
}

struct dentry *add(place *pl, struct dentry *dir, const char *name, umode_t mode)
{
	if (pl->n == static_cast<int>(ARRAY_SIZE(pl->nodes)))
		return nullptr;
	struct dentry *d = d_alloc_name(dir, name);
	struct inode *inode = S_ISDIR(mode) ? make_dir_inode(dir->d_sb) : make_inode(dir->d_sb, mode);
	if (!d || !inode) {
		if (inode)
			iput(inode);
		if (d)
			dput(d);
		return nullptr;
	}
	d_add(d, inode);
	pl->nodes[pl->n++] = d;
	return d;
}

bool setup(place *pl)
{
	*pl = {};
	struct mount *nsroot = current_mnt_ns()->root;
	if (mount_at(&nsroot->mnt, nsroot->mnt.mnt_root, "top", "ktfs", 0))
		return false;
	struct path p = topmost(counted(&nsroot->mnt, nsroot->mnt.mnt_root));
	pl->top = p.mnt;
	dput(p.dentry);
	pl->fs.users = 1;
	spin_lock_init(&pl->fs.lock);
	seqcount_init(&pl->fs.seq);
	pl->fs.umask = 022;
	pl->fs.root = counted(pl->top, pl->top->mnt_root);
	pl->fs.pwd = counted(pl->top, pl->top->mnt_root);
	pl->saved_fs = current->fs;
	current->fs = &pl->fs;
	return true;
}

void teardown(place *pl)
{
	current->fs = pl->saved_fs;
	path_put(&pl->fs.root);
	path_put(&pl->fs.pwd);
	while (pl->n)
		dput(pl->nodes[--pl->n]);
	/* Everything mounted below goes with it. */
	struct path p = {pl->top, dget(pl->top->mnt_root)};
	(void)path_umount(&p, UMNT_LAZY);
}

int instances(void)
{
	int n = 0;
	struct file_system_type *types[] = {&ktfs_type, &ktfs_single_type, &ktfs_subtype_type, &ktfs_time32_type,
					    &ktfs_legacy_type};
	for (struct file_system_type *type : types)
		iterate_supers_type(type, [](struct super_block *, void *arg) { ++*static_cast<int *>(arg); }, &n);
	return n;
}

/*
 * Runs body(t, place) on a thread with user memory (the fixture's pages
 * and the last page of user space) and the place set up; afterwards every
 * instance must be gone.
 */
template <void (*body)(ktest *, place *)> void with_place(ktest *t)
{
	registered reg;
	KASSERT_TRUE(t, reg.ok);
	struct mm_struct *mm = fault_fixture::create_mm();
	KASSERT_TRUE(t, mm);
	if (!fault_fixture::add_anon(mm, user_fixture::USER_BASE,
				     user_fixture::USER_BASE + user_fixture::USER_PAGES * PAGE_SIZE) ||
	    !fault_fixture::add_anon(mm, LAST_PAGE, LAST_PAGE + PAGE_SIZE)) {
		fault_fixture::destroy_mm(mm);
		KASSERT_TRUE(t, false);
	}
	sched_test::on_thread([&] {
		fault_fixture::adopt_mm(mm);
		place pl;
		if (setup(&pl)) {
			body(t, &pl);
			teardown(&pl);
		} else {
			KEXPECT_TRUE(t, false);
		}
		fault_fixture::release_mm(mm);
	});
	fault_fixture::destroy_mm(mm);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, instances(), 0);
	KEXPECT_EQ(t, current_mnt_ns()->mounts, 1u);
}

void new_mounts_take_type_source_and_flags(ktest *t, place *pl)
{
	struct vfsmount *top = pl->top;
	struct dentry *root = top->mnt_root;
	struct dentry *a = add(pl, root, "a", S_IFDIR | 0755);
	struct dentry *f = add(pl, root, "f", S_IFREG | 0644);
	KASSERT_TRUE(t, a && f);
	struct mnt_namespace *ns = current_mnt_ns();
	const unsigned int before = ns->mounts;

	static const struct {
		const char *type;
		int err;
	} refused[] = {
		{nullptr, -EINVAL},     /* a new mount needs a type */
		{"nosuchfs", -ENODEV},  /* not registered */
		{"ktfs.sub", -ENODEV},  /* a subtype for a type without them */
		{"ktfssub.", -EINVAL},  /* an empty subtype */
	};
	for (const auto &c : refused)
		KEXPECT_EQ(t, mount_at(top, a, "src", c.type, 0), c.err);
	KEXPECT_EQ(t, mounted_on(top, a), nullptr);
	KEXPECT_EQ(t, mount_at(top, a, "src", "ktfssub.fuse", 0), 0);
	struct vfsmount *m = mounted_on(top, a);
	KASSERT_TRUE(t, m);
	KEXPECT_STREQ(t, m->mnt_sb->s_type->name, "ktfssub");
	KEXPECT_EQ(t, umount_path(m, 0), 0);

	/* The per-mount flags a new mount gets from mount(2)'s. */
	static const struct {
		unsigned long flags;
		int mnt_flags;
	} rows[] = {
		{0, MNT_REL_ATIME},
		{MF_NO_SUID | MF_NO_DEV | MF_NO_EXEC, MNT_REL_ATIME | MNT_NO_SUID | MNT_NO_DEV | MNT_NO_EXEC},
		{MF_NO_ATIME | MF_NO_DIR_ATIME, MNT_NO_ATIME | MNT_NO_DIR_ATIME},
		{MF_STRICT_ATIME | MF_NO_ATIME, 0},
		{MF_NO_SYMLINKS | MF_READ_ONLY, MNT_REL_ATIME | MNT_NO_SYMLINKS | MNT_READ_ONLY},
		{MF_MAGIC | MF_NO_SUID, MNT_REL_ATIME | MNT_NO_SUID},
	};
	for (const auto &r : rows) {
		KEXPECT_EQ(t, mount_at(top, a, "src", "ktfs", r.flags), 0);
		m = mounted_on(top, a);
		KASSERT_TRUE(t, m);
		KEXPECT_EQ(t, m->mnt_flags & (MNT_USER_FLAGS_MASK | MNT_NO_SYMLINKS), r.mnt_flags);
		KEXPECT_EQ(t, sb_rdonly(m->mnt_sb), (r.flags & MF_READ_ONLY) != 0);
		KEXPECT_STREQ(t, real_mount(m)->mnt_devname, "src");
		KEXPECT_EQ(t, real_mount(m)->mnt_parent, real_mount(top));
		KEXPECT_EQ(t, real_mount(m)->mnt_ns, ns);
		KEXPECT_EQ(t, ns->mounts, before + 1);
		KEXPECT_EQ(t, umount_path(m, 0), 0);
	}
	/* Bit 31 without the old callers' magic is refused. */
	KEXPECT_EQ(t, mount_at(top, a, "src", "ktfs", MF_NO_USER | MF_NO_SUID), -EINVAL);

	/* A second mount on the same place goes on top of the first. */
	KEXPECT_EQ(t, mount_at(top, a, nullptr, "ktfs", 0), 0);
	KEXPECT_EQ(t, mount_at(top, a, nullptr, "ktfs", 0), 0);
	struct vfsmount *lower = mounted_on(top, a);
	KASSERT_TRUE(t, lower);
	struct vfsmount *upper = mounted_on(lower, lower->mnt_root);
	KASSERT_TRUE(t, upper);
	KEXPECT_EQ(t, real_mount(upper)->mnt_parent, real_mount(lower));
	KEXPECT_STREQ(t, real_mount(upper)->mnt_devname, "none");
	KEXPECT_EQ(t, umount_path(lower, 0), -EBUSY);
	KEXPECT_EQ(t, umount_path(upper, 0), 0);
	/* A file system mounted again exactly where it is already mounted. */
	KEXPECT_EQ(t, mount_at(top, a, nullptr, "ktfs_single", 0), 0);
	KEXPECT_EQ(t, umount_path(lower, 0), -EBUSY);
	struct vfsmount *single = mounted_on(lower, lower->mnt_root);
	KASSERT_TRUE(t, single);
	KEXPECT_EQ(t, mount_at(single, single->mnt_root, nullptr, "ktfs_single", 0), -EBUSY);
	KEXPECT_EQ(t, umount_path(single, 0), 0);
	KEXPECT_EQ(t, umount_path(lower, 0), 0);

	/* A directory's tree does not go on a file. */
	KEXPECT_EQ(t, mount_at(top, f, nullptr, "ktfs", 0), -ENOTDIR);
	/* Nor anything beyond the namespace's mount limit. */
	int saved = sysctl_mount_max;
	sysctl_mount_max = static_cast<int>(ns->mounts);
	KEXPECT_EQ(t, mount_at(top, a, nullptr, "ktfs", 0), -ENOSPC);
	sysctl_mount_max = saved;
	KEXPECT_EQ(t, ns->mounts, before);
	KEXPECT_EQ(t, ns->pending_mounts, 0u);
}

void a_short_timestamp_range_warns_once(ktest *t, place *pl)
{
	struct vfsmount *top = pl->top;
	struct dentry *mnt = add(pl, top->mnt_root, "mnt", S_IFDIR | 0755);
	struct dentry *ro = add(pl, top->mnt_root, "ro", S_IFDIR | 0755);
	KASSERT_TRUE(t, mnt && ro);
	u64 mark = ktest_log_mark();

	KEXPECT_EQ(t, mount_at(top, mnt, nullptr, "ktfs32", 0), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "ktfs32 filesystem being mounted at /mnt supports timestamps until "
					       "2038-01-19 (0x7fffffff)\n"),
		   1);
	struct vfsmount *m = mounted_on(top, mnt);
	KASSERT_TRUE(t, m);
	/* Once per super block: a remount does not warn again. */
	KEXPECT_EQ(t, mount_at(m, m->mnt_root, nullptr, nullptr, MF_REMOUNT | MF_BIND | MF_NO_SUID), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "supports timestamps until"), 1);
	/* A read-only mount cannot store a time. */
	KEXPECT_EQ(t, mount_at(top, ro, nullptr, "ktfs32", MF_READ_ONLY), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "supports timestamps until"), 1);
	KEXPECT_EQ(t, umount_path(m, 0), 0);
	KEXPECT_EQ(t, umount_path(mounted_on(top, ro), 0), 0);
}

void binds_copy_a_mount_or_its_subtree(ktest *t, place *pl)
{
	struct vfsmount *top = pl->top;
	struct dentry *root = top->mnt_root;
	struct dentry *a = add(pl, root, "a", S_IFDIR | 0755);
	struct dentry *b = add(pl, root, "b", S_IFDIR | 0755);
	struct dentry *c = add(pl, root, "c", S_IFDIR | 0755);
	struct dentry *f = add(pl, root, "f", S_IFREG | 0644);
	struct dentry *g = add(pl, root, "g", S_IFREG | 0644);
	KASSERT_TRUE(t, a && b && c && f && g);
	struct mnt_namespace *ns = current_mnt_ns();
	const unsigned int before = ns->mounts;

	static const struct {
		const char *old;
		int err;
	} refused[] = {{nullptr, -EINVAL}, {"", -EINVAL}, {"/nothere", -ENOENT}};
	for (const auto &r : refused)
		KEXPECT_EQ(t, mount_at(top, b, r.old, nullptr, MF_BIND), r.err);

	/* A directory of the mount shows at another place. */
	KEXPECT_EQ(t, mount_at(top, b, "/a", nullptr, MF_BIND), 0);
	struct vfsmount *bound = mounted_on(top, b);
	KASSERT_TRUE(t, bound);
	KEXPECT_EQ(t, bound->mnt_root, a);
	KEXPECT_EQ(t, bound->mnt_sb, top->mnt_sb);
	KEXPECT_STREQ(t, real_mount(bound)->mnt_devname, "top");
	KEXPECT_EQ(t, ns->mounts, before + 1);
	KEXPECT_EQ(t, umount_path(bound, 0), 0);
	/* Files bind onto files only. */
	KEXPECT_EQ(t, mount_at(top, b, "/f", nullptr, MF_BIND), -ENOTDIR);
	KEXPECT_EQ(t, mount_at(top, g, "/a", nullptr, MF_BIND), -ENOTDIR);
	KEXPECT_EQ(t, mount_at(top, g, "/f", nullptr, MF_BIND), 0);
	KEXPECT_EQ(t, umount_path(mounted_on(top, g), 0), 0);

	/* Recursive, a bind takes the mounts below along; alone, it leaves them. */
	KEXPECT_EQ(t, mount_at(top, a, nullptr, "ktfs", 0), 0);
	struct vfsmount *under = mounted_on(top, a);
	KASSERT_TRUE(t, under);
	KEXPECT_EQ(t, mount_at(top, c, "/", nullptr, MF_BIND | MF_REC), 0);
	struct vfsmount *rbound = mounted_on(top, c);
	KASSERT_TRUE(t, rbound);
	struct vfsmount *copied = mounted_on(rbound, a);
	KASSERT_TRUE(t, copied);
	KEXPECT_NE(t, copied, under);
	KEXPECT_EQ(t, copied->mnt_sb, under->mnt_sb);
	KEXPECT_EQ(t, ns->mounts, before + 3);
	KEXPECT_EQ(t, umount_path(rbound, 0), -EBUSY);
	KEXPECT_EQ(t, umount_path(copied, 0), 0);
	KEXPECT_EQ(t, umount_path(rbound, 0), 0);
	KEXPECT_EQ(t, mount_at(top, b, "/", nullptr, MF_BIND), 0);
	bound = mounted_on(top, b);
	KASSERT_TRUE(t, bound);
	KEXPECT_EQ(t, mounted_on(bound, a), nullptr);
	KEXPECT_EQ(t, ns->mounts, before + 2);
	KEXPECT_EQ(t, umount_path(bound, 0), 0);

	/* A mount locked in below stays hidden: no bind of what covers it. */
	lock_mount_hash();
	under->mnt_flags |= MNT_LOCKED_IN;
	unlock_mount_hash();
	KEXPECT_EQ(t, mount_at(top, b, "/", nullptr, MF_BIND), -EINVAL);
	lock_mount_hash();
	under->mnt_flags &= ~MNT_LOCKED_IN;
	unlock_mount_hash();
	/* An unbindable mount is not copied. */
	KEXPECT_EQ(t, mount_at(under, under->mnt_root, nullptr, nullptr, MF_UNBINDABLE), 0);
	KEXPECT_EQ(t, mount_at(top, b, "/a", nullptr, MF_BIND), -EINVAL);
	KEXPECT_EQ(t, mount_at(under, under->mnt_root, nullptr, nullptr, MF_PRIVATE), 0);
	KEXPECT_EQ(t, umount_path(under, 0), 0);

	/* Both ends must be in the caller's namespace. */
	struct mnt_namespace *other = alloc_mnt_ns(&init_user_ns, false);
	KASSERT_TRUE(t, !IS_ERR(other));
	struct vfsmount *oroot = vfs_kern_mount(&ktfs_type, 0, "other", nullptr);
	KASSERT_TRUE(t, !IS_ERR(oroot));
	real_mount(oroot)->mnt_ns = other;
	other->root = real_mount(oroot);
	list_add(&real_mount(oroot)->mnt_list, &other->list);
	other->mounts = 1;
	KEXPECT_EQ(t, mount_at(oroot, oroot->mnt_root, "/a", nullptr, MF_BIND), -EINVAL);
	struct path mine = counted(top, root);
	struct path theirs = {oroot, oroot->mnt_root};
	set_fs_root(&pl->fs, &theirs);
	KEXPECT_EQ(t, mount_at(top, b, "/", nullptr, MF_BIND), -EINVAL);
	set_fs_root(&pl->fs, &mine);
	path_put(&mine);
	put_mnt_ns(other);

	/* A bind needs room in the namespace for every mount it copies. */
	int saved = sysctl_mount_max;
	sysctl_mount_max = static_cast<int>(ns->mounts);
	KEXPECT_EQ(t, mount_at(top, b, "/a", nullptr, MF_BIND), -ENOSPC);
	sysctl_mount_max = saved;
	KEXPECT_EQ(t, ns->mounts, before);
}

void moves_carry_a_mount_elsewhere(ktest *t, place *pl)
{
	struct vfsmount *top = pl->top;
	struct dentry *root = top->mnt_root;
	struct dentry *a = add(pl, root, "a", S_IFDIR | 0755);
	struct dentry *b = add(pl, root, "b", S_IFDIR | 0755);
	struct dentry *c = add(pl, root, "c", S_IFDIR | 0755);
	struct dentry *f = add(pl, root, "f", S_IFREG | 0644);
	KASSERT_TRUE(t, a && b && c && f);
	struct mnt_namespace *ns = current_mnt_ns();

	static const struct {
		const char *old;
		int err;
	} refused[] = {{nullptr, -EINVAL}, {"", -EINVAL}, {"/nothere", -ENOENT}, {"/c", -EINVAL} /* not a root */};
	for (const auto &r : refused)
		KEXPECT_EQ(t, mount_at(top, b, r.old, nullptr, MF_MOVE), r.err);

	KEXPECT_EQ(t, mount_at(top, a, "x", "ktfs", 0), 0);
	struct vfsmount *x = mounted_on(top, a);
	KASSERT_TRUE(t, x);
	const unsigned int before = ns->mounts;
	KEXPECT_EQ(t, mount_at(top, b, "/a", nullptr, MF_MOVE), 0);
	KEXPECT_EQ(t, mounted_on(top, b), x);
	KEXPECT_EQ(t, mounted_on(top, a), nullptr);
	KEXPECT_FALSE(t, d_mountpoint(a));
	KEXPECT_EQ(t, real_mount(x)->mnt_parent, real_mount(top));
	KEXPECT_EQ(t, real_mount(x)->mnt_mountpoint, b);
	KEXPECT_EQ(t, ns->mounts, before);

	/* A directory's mount goes on a directory only. */
	KEXPECT_EQ(t, mount_at(top, f, "/b", nullptr, MF_MOVE), -EINVAL);
	/* Nor into its own tree. */
	struct dentry *in = add(pl, x->mnt_root, "in", S_IFDIR | 0755);
	KASSERT_TRUE(t, in);
	KEXPECT_EQ(t, mount_at(x, in, "/b", nullptr, MF_MOVE), -ELOOP);
	KEXPECT_EQ(t, mount_at(x, x->mnt_root, "/b", nullptr, MF_MOVE), -ELOOP);
	/* A mount locked in stays. */
	lock_mount_hash();
	x->mnt_flags |= MNT_LOCKED_IN;
	unlock_mount_hash();
	KEXPECT_EQ(t, mount_at(top, c, "/b", nullptr, MF_MOVE), -EINVAL);
	lock_mount_hash();
	x->mnt_flags &= ~MNT_LOCKED_IN;
	unlock_mount_hash();

	/* Only mounts of the caller's namespace, or a detached tree, move. */
	struct vfsmount *km = kern_mount(&ktfs_type);
	KASSERT_TRUE(t, !IS_ERR(km));
	struct path kp = {km, km->mnt_root};
	struct path cp = counted(top, c);
	KEXPECT_EQ(t, do_move_mount(&kp, &cp, false), -EINVAL);
	kern_unmount(km);
	struct mnt_namespace *other = alloc_mnt_ns(&init_user_ns, false);
	KASSERT_TRUE(t, !IS_ERR(other));
	struct vfsmount *oroot = vfs_kern_mount(&ktfs_type, 0, "other", nullptr);
	KASSERT_TRUE(t, !IS_ERR(oroot));
	real_mount(oroot)->mnt_ns = other;
	other->root = real_mount(oroot);
	list_add(&real_mount(oroot)->mnt_list, &other->list);
	other->mounts = 1;
	struct path op = {oroot, oroot->mnt_root};
	KEXPECT_EQ(t, do_move_mount(&op, &cp, false), -EINVAL);
	struct path xp = {x, x->mnt_root};
	struct path ocp = counted(oroot, oroot->mnt_root);
	KEXPECT_EQ(t, do_move_mount(&xp, &ocp, false), -EINVAL);
	path_put(&ocp);
	put_mnt_ns(other);

	/* Beneath: y slips in between x and the directory x sits on. */
	KEXPECT_EQ(t, mount_at(top, c, "y", "ktfs", 0), 0);
	struct vfsmount *y = mounted_on(top, c);
	KASSERT_TRUE(t, y);
	struct path yp = {y, y->mnt_root};
	struct path to = counted(x, x->mnt_root);
	KEXPECT_EQ(t, do_move_mount(&yp, &to, true), 0);
	path_put(&to);
	KEXPECT_EQ(t, mounted_on(top, b), y);
	KEXPECT_EQ(t, mounted_on(y, y->mnt_root), x);
	KEXPECT_EQ(t, mounted_on(top, c), nullptr);
	KEXPECT_FALSE(t, d_mountpoint(c));
	KEXPECT_EQ(t, ns->mounts, before + 1);

	/* The refusals of a move beneath. */
	KEXPECT_EQ(t, mount_at(top, c, "z", "ktfs", 0), 0);
	struct vfsmount *z = mounted_on(top, c);
	KASSERT_TRUE(t, z);
	struct path zp = {z, z->mnt_root};
	/* Not beneath the caller's root. */
	to = counted(top, root);
	KEXPECT_EQ(t, do_move_mount(&zp, &to, true), -EINVAL);
	path_put(&to);
	/* Not beneath a place that is not a mount's root. */
	to = counted(x, in);
	KEXPECT_EQ(t, do_move_mount(&zp, &to, true), -EINVAL);
	path_put(&to);
	/* Not beneath a locked mount. */
	lock_mount_hash();
	x->mnt_flags |= MNT_LOCKED_IN;
	unlock_mount_hash();
	to = counted(x, x->mnt_root);
	KEXPECT_EQ(t, do_move_mount(&zp, &to, true), -EINVAL);
	path_put(&to);
	lock_mount_hash();
	x->mnt_flags &= ~MNT_LOCKED_IN;
	unlock_mount_hash();
	/* Not beneath itself or one of its own ancestors. */
	to = counted(x, x->mnt_root);
	KEXPECT_EQ(t, do_move_mount(&xp, &to, true), -EINVAL);
	path_put(&to);
	/* Not what is itself covered. */
	KEXPECT_EQ(t, mount_at(z, z->mnt_root, nullptr, "ktfs", 0), 0);
	to = counted(x, x->mnt_root);
	KEXPECT_EQ(t, do_move_mount(&zp, &to, true), -EINVAL);
	path_put(&to);
	KEXPECT_EQ(t, umount_path(mounted_on(z, z->mnt_root), 0), 0);

	KEXPECT_EQ(t, umount_path(z, 0), 0);
	dput(pl->nodes[--pl->n]); /* "in", on x */
	KEXPECT_EQ(t, umount_path(x, 0), 0);
	KEXPECT_EQ(t, umount_path(y, 0), 0);
	path_put(&cp);
	KEXPECT_EQ(t, ns->mounts, before - 1);
}

void read_only_remounts_wait_for_open_writers(ktest *t, place *pl)
{
	static const struct file_operations plain_fops = {};
	struct vfsmount *top = pl->top;
	struct dentry *a = add(pl, top->mnt_root, "a", S_IFDIR | 0755);
	KASSERT_TRUE(t, a);
	KASSERT_EQ(t, mount_at(top, a, nullptr, "ktfs", 0), 0);
	struct vfsmount *m = mounted_on(top, a);
	KASSERT_TRUE(t, m);
	struct dentry *w = add(pl, m->mnt_root, "w", S_IFREG | 0644);
	KASSERT_TRUE(t, w);
	w->d_inode->i_fop = &plain_fops;
	struct path wp = {m, w};
	struct file *f = dentry_open(&wp, O_WRONLY, current_cred());
	KASSERT_TRUE(t, !IS_ERR(f));

	/* Neither the mount nor its file system goes read-only under a writer. */
	KEXPECT_EQ(t, mount_at(m, m->mnt_root, nullptr, nullptr, MF_REMOUNT | MF_BIND | MF_READ_ONLY), -EBUSY);
	KEXPECT_FALSE(t, m->mnt_flags & MNT_READ_ONLY);
	KEXPECT_EQ(t, mount_at(m, m->mnt_root, nullptr, nullptr, MF_REMOUNT | MF_READ_ONLY), -EBUSY);
	KEXPECT_FALSE(t, sb_rdonly(m->mnt_sb));
	/* A reader is no obstacle. */
	fput(f);
	flush_delayed_fput();
	f = dentry_open(&wp, O_RDONLY, current_cred());
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_EQ(t, mount_at(m, m->mnt_root, nullptr, nullptr, MF_REMOUNT | MF_BIND | MF_READ_ONLY), 0);
	KEXPECT_TRUE(t, m->mnt_flags & MNT_READ_ONLY);
	KEXPECT_FALSE(t, sb_rdonly(m->mnt_sb));
	KEXPECT_EQ(t, mount_at(m, m->mnt_root, nullptr, nullptr, MF_REMOUNT | MF_READ_ONLY), 0);
	KEXPECT_TRUE(t, sb_rdonly(m->mnt_sb));
	/* Nor does a writer open on a read-only mount. */
	struct file *f2 = dentry_open(&wp, O_WRONLY, current_cred());
	KEXPECT_EQ(t, PTR_ERR(f2), -EROFS);
	fput(f);
	flush_delayed_fput();
	dput(pl->nodes[--pl->n]); /* "w", on m */
	KEXPECT_EQ(t, umount_path(m, 0), 0);
}

/* What a mount inside a user namespace may show: only what a mount of
 * the namespace already shows whole, with no fewer locks. */
void visible_mounts_decide_what_a_new_one_may_show(ktest *t, place *pl)
{
	struct mnt_namespace *ns = alloc_mnt_ns(&init_user_ns, false);
	KASSERT_TRUE(t, !IS_ERR(ns));
	struct vfsmount *r = vfs_kern_mount(&ktfs_type, 0, "r", nullptr);
	KASSERT_TRUE(t, !IS_ERR(r));
	real_mount(r)->mnt_ns = ns;
	ns->root = real_mount(r);
	list_add(&real_mount(r)->mnt_list, &ns->list);
	ns->mounts = 1;
	struct vfsmount *other = vfs_kern_mount(&ktfs_single_type, 0, "s", nullptr);
	KASSERT_TRUE(t, !IS_ERR(other));

	static const struct {
		int have;          /* the visible mount's flags */
		unsigned int want; /* the new mount's flags */
		bool visible;
		unsigned int gained;
	} rows[] = {
		{0, 0, true, 0},
		{MNT_READONLY_LOCKED | MNT_READ_ONLY, 0, false, 0},
		{MNT_READONLY_LOCKED | MNT_READ_ONLY, MNT_READ_ONLY, true, MNT_READONLY_LOCKED},
		{MNT_ATIME_LOCKED | MNT_NO_ATIME, MNT_REL_ATIME, false, 0},
		{MNT_ATIME_LOCKED | MNT_NO_ATIME, MNT_NO_ATIME, true, MNT_ATIME_LOCKED},
	};
	for (const auto &row : rows) {
		lock_mount_hash();
		r->mnt_flags = row.have;
		unlock_mount_hash();
		unsigned int flags = row.want;
		KEXPECT_EQ(t, mnt_already_visible(ns, r->mnt_sb, &flags), row.visible);
		KEXPECT_EQ(t, flags, row.want | row.gained);
	}
	lock_mount_hash();
	r->mnt_flags = 0;
	unlock_mount_hash();
	/* Another type is not shown by it. */
	unsigned int flags = 0;
	KEXPECT_FALSE(t, mnt_already_visible(ns, other->mnt_sb, &flags));

	/* A locked mount (of another type) hides what it covers, unless that
	 * is an empty directory that can never have entries. */
	struct dentry *d = add(pl, r->mnt_root, "d", S_IFDIR | 0755);
	struct inode *empty = make_dir_inode(r->mnt_sb);
	struct dentry *e = d_alloc_name(r->mnt_root, "e");
	KASSERT_TRUE(t, d && empty && e);
	make_empty_dir_inode(empty);
	d_add(e, empty);
	pl->nodes[pl->n++] = e;
	struct vfsmount *cover = vfs_kern_mount(&ktfs_legacy_type, 0, "cover", nullptr);
	KASSERT_TRUE(t, !IS_ERR(cover));
	struct mountpoint *mp = get_mountpoint(e);
	KASSERT_TRUE(t, !IS_ERR(mp));
	namespace_lock();
	KEXPECT_EQ(t, graft_tree(real_mount(cover), real_mount(r), mp), 0);
	namespace_unlock();
	put_mountpoint(mp);
	lock_mount_hash();
	cover->mnt_flags |= MNT_LOCKED_IN;
	unlock_mount_hash();
	KEXPECT_TRUE(t, mnt_already_visible(ns, r->mnt_sb, &flags));
	struct path dp = {r, d};
	lock_mount_hash();
	cover->mnt_flags &= ~MNT_LOCKED_IN;
	unlock_mount_hash();
	struct vfsmount *cover2 = vfs_kern_mount(&ktfs_legacy_type, 0, "cover", nullptr);
	KASSERT_TRUE(t, !IS_ERR(cover2));
	mp = get_mountpoint(dp.dentry);
	KASSERT_TRUE(t, !IS_ERR(mp));
	namespace_lock();
	KEXPECT_EQ(t, graft_tree(real_mount(cover2), real_mount(r), mp), 0);
	namespace_unlock();
	put_mountpoint(mp);
	lock_mount_hash();
	cover2->mnt_flags |= MNT_LOCKED_IN;
	unlock_mount_hash();
	KEXPECT_FALSE(t, mnt_already_visible(ns, r->mnt_sb, &flags));
	lock_mount_hash();
	cover2->mnt_flags &= ~MNT_LOCKED_IN;
	unlock_mount_hash();

	mntput(other);
	/* The names on r go before r's file system does. */
	dput(pl->nodes[--pl->n]);
	dput(pl->nodes[--pl->n]);
	put_mnt_ns(ns);
}

/* Copies s (with its terminator) to user memory at addr. */
const char __user *ustr(unsigned long addr, const char *s, size_t len)
{
	char __user *u = reinterpret_cast<char __user *>(addr);
	if (copy_to_user(u, s, len))
		return nullptr;
	return u;
}

void the_calls_copy_their_arguments(ktest *t, place *pl)
{
	struct vfsmount *top = pl->top;
	struct dentry *a = add(pl, top->mnt_root, "a", S_IFDIR | 0755);
	KASSERT_TRUE(t, a);
	unsigned long base = user_fixture::USER_BASE;
	const char __user *dir = ustr(base, "/a", 3);
	const char __user *type = ustr(base + 16, "ktfs_legacy", 12);
	const char __user *dev = ustr(base + 32, "dev", 4);
	const char __user *badflags = ustr(base + 48, "/a", 3);
	KASSERT_TRUE(t, dir && type && dev && badflags);
	const char __user *bad = static_cast<const char __user *>(user_fixture::bad_user_ptr());

	/* Options that end where user space ends: the rest reads as zero. */
	const void __user *tail = ustr(LAST_PAGE + PAGE_SIZE - 4, "x=12", 4);
	KASSERT_TRUE(t, tail);
	memset(ktfs_legacy_data, 'q', sizeof(ktfs_legacy_data));
	KEXPECT_EQ(t, sys_mount(dev, dir, type, 0, tail), 0L);
	KEXPECT_STREQ(t, ktfs_legacy_data, "x=12");
	struct vfsmount *m = mounted_on(top, a);
	KASSERT_TRUE(t, m);
	KEXPECT_STREQ(t, real_mount(m)->mnt_devname, "dev");
	KEXPECT_EQ(t, sys_umount(dir, 0x10), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, sys_umount(dir, 0), 0L);
	KEXPECT_EQ(t, mounted_on(top, a), nullptr);

	/* More than a page of options is cut to a page with its terminator. */
	char *big = static_cast<char *>(kmalloc(PAGE_SIZE + 100, GFP_KERNEL));
	KASSERT_TRUE(t, big);
	memset(big, 'y', PAGE_SIZE + 100);
	const void __user *long_opts = ustr(base + PAGE_SIZE, big, PAGE_SIZE + 100);
	kfree(big);
	KASSERT_TRUE(t, long_opts);
	KEXPECT_EQ(t, sys_mount(nullptr, dir, type, MF_MAGIC | MF_READ_ONLY, long_opts), 0L);
	KEXPECT_EQ(t, strlen(ktfs_legacy_data), PAGE_SIZE - 1);
	m = mounted_on(top, a);
	KASSERT_TRUE(t, m);
	KEXPECT_TRUE(t, sb_rdonly(m->mnt_sb));
	KEXPECT_STREQ(t, real_mount(m)->mnt_devname, "none");
	KEXPECT_EQ(t, sys_oldumount(dir), 0L);

	static const struct {
		const char __user *dev, *dir, *type;
		unsigned long flags;
		const void __user *data;
		long err;
	} refused[] = {
		{dev, dir, type, 0, bad, -EFAULT},             /* not one byte of options */
		{dev, dir, bad, 0, nullptr, -EFAULT},          /* the type */
		{bad, dir, type, 0, nullptr, -EFAULT},         /* the source */
		{dev, bad, type, 0, nullptr, -EFAULT},         /* the place */
		{dev, dir, nullptr, 0, nullptr, -EINVAL},      /* no type */
		{dev, dir, type, MF_NO_USER, nullptr, -EINVAL},
	};
	for (const auto &r : refused)
		KEXPECT_EQ(t, sys_mount(r.dev, r.dir, r.type, r.flags, r.data), r.err);
	KEXPECT_EQ(t, mounted_on(top, a), nullptr);
	KEXPECT_EQ(t, sys_umount(bad, 0), static_cast<long>(-EFAULT));
	/* Not a mount's root. */
	KEXPECT_EQ(t, sys_umount(dir, 0), static_cast<long>(-EINVAL));
}

#define PLACE_CASE(name) {#name, with_place<name>, nullptr}

const ktest_case cases[] = {
	PLACE_CASE(new_mounts_take_type_source_and_flags),
	PLACE_CASE(a_short_timestamp_range_warns_once),
	PLACE_CASE(binds_copy_a_mount_or_its_subtree),
	PLACE_CASE(moves_carry_a_mount_elsewhere),
	PLACE_CASE(read_only_remounts_wait_for_open_writers),
	PLACE_CASE(visible_mounts_decide_what_a_new_one_may_show),
	PLACE_CASE(the_calls_copy_their_arguments),
	{},
};

} // namespace

KTEST_SUITE(mount_calls, KTEST_LATE, cases);
