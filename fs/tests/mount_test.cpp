/*
 * Mounts: IDs reused lowest first, kernel mounts and their release, write
 * access against read-only switches, locked flags, stacked mounts in a
 * namespace with its mount limit, busy checks and expiry.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/fs_pin.h>
#include <vorix/fs_struct.h>
#include <vorix/mm.h>
#include <vorix/slab.h>
#include <vorix/rcupdate.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/ktest.h>
#include <vorix/mnt_namespace.h>
#include <vorix/mount.h>
#include <vorix/user_namespace.h>

#include "../internal.h"
#include "../mount.h"
#include "mounts_fixture.h"

using namespace mounts_fixture;

namespace {

/* Runs the case body in a kernel thread (see run_in_kthread). */
template <void (*body)(ktest *)> void in_kthread(ktest *t)
{
	run_in_kthread([](void *arg) { body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

struct vfsmount *new_mount(void) { return vfs_kern_mount(&ktfs_type, 0, "kt", nullptr); }

int instances_of_ktfs(void)
{
	int n = 0;

	iterate_supers_type(&ktfs_type, [](struct super_block *, void *arg) { ++*static_cast<int *>(arg); }, &n);
	return n;
}

void ids_are_reused_lowest_first_body(ktest *t)
{
	struct vfsmount *m[4];
	for (int i = 0; i < 3; i++) {
		m[i] = new_mount();
		KASSERT_TRUE(t, !IS_ERR(m[i]));
	}
	int id1 = real_mount(m[1])->mnt_id;
	KEXPECT_LT(t, real_mount(m[0])->mnt_id, id1);
	KEXPECT_LT(t, id1, real_mount(m[2])->mnt_id);
	KEXPECT_STREQ(t, real_mount(m[0])->mnt_devname, "kt");
	mntput(m[1]);
	flush_delayed_mntput_wait();
	m[3] = new_mount();
	KASSERT_TRUE(t, !IS_ERR(m[3]));
	KEXPECT_EQ(t, real_mount(m[3])->mnt_id, id1);
	mntput(m[0]);
	mntput(m[2]);
	mntput(m[3]);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, instances_of_ktfs(), 0);
}

void kernel_mounts_stay_until_unmounted_body(ktest *t)
{
	struct vfsmount *m = kern_mount(&ktfs_type);
	KASSERT_TRUE(t, !IS_ERR(m));
	KEXPECT_TRUE(t, m->mnt_flags & MNT_KERNEL_INTERNAL);
	KEXPECT_EQ(t, real_mount(m)->mnt_ns, MNT_NS_KERNEL_MARK);
	KEXPECT_STREQ(t, real_mount(m)->mnt_devname, "ktfs");
	/* A long-term mount's extra references come and go on the fast path. */
	mntput(mntget(m));
	KEXPECT_EQ(t, mnt_get_count(real_mount(m)), 1);
	KEXPECT_EQ(t, instances_of_ktfs(), 1);
	kern_unmount(m);
	KEXPECT_EQ(t, instances_of_ktfs(), 0);
	KEXPECT_EQ(t, PTR_ERR(vfs_kern_mount(nullptr, 0, nullptr, nullptr)), -EINVAL);
}

void read_only_switch_waits_for_no_writer_body(ktest *t)
{
	struct vfsmount *m = new_mount();
	KASSERT_TRUE(t, !IS_ERR(m));
	struct mount *mnt = real_mount(m);
	int ret;

	KEXPECT_EQ(t, mnt_want_write(m), 0);
	lock_mount_hash();
	ret = change_mount_ro_state(mnt, MNT_READ_ONLY);
	unlock_mount_hash();
	KEXPECT_EQ(t, ret, -EBUSY);
	KEXPECT_FALSE(t, m->mnt_flags & (MNT_READ_ONLY | MNT_HOLD_WRITERS));
	mnt_drop_write(m);
	lock_mount_hash();
	ret = change_mount_ro_state(mnt, MNT_READ_ONLY);
	unlock_mount_hash();
	KEXPECT_EQ(t, ret, 0);
	KEXPECT_TRUE(t, m->mnt_flags & MNT_READ_ONLY);
	KEXPECT_EQ(t, __mnt_want_write(m), -EROFS);
	lock_mount_hash();
	ret = change_mount_ro_state(mnt, 0);
	unlock_mount_hash();
	KEXPECT_EQ(t, ret, 0);
	KEXPECT_EQ(t, __mnt_want_write(m), 0);
	__mnt_drop_write(m);
	mntput(m);
}

void remount_read_only_refuses_busy_writers_body(ktest *t)
{
	struct vfsmount *m = new_mount();
	KASSERT_TRUE(t, !IS_ERR(m));
	struct super_block *sb = m->mnt_sb;

	KEXPECT_EQ(t, __mnt_want_write(m), 0);
	KEXPECT_EQ(t, sb_prepare_remount_readonly(sb), -EBUSY);
	KEXPECT_EQ(t, sb->s_readonly_remount, 0);
	KEXPECT_FALSE(t, m->mnt_flags & MNT_HOLD_WRITERS);

	struct fs_context *fc = fs_context_for_reconfigure(m->mnt_root, SB_RDONLY, SB_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(fc));
	down_write(&sb->s_umount);
	KEXPECT_EQ(t, reconfigure_super(fc), -EBUSY);
	KEXPECT_FALSE(t, sb_rdonly(sb));
	/* Forced, it goes read-only whatever the writers. */
	fc->sb_flags |= SB_FORCE;
	KEXPECT_EQ(t, reconfigure_super(fc), 0);
	KEXPECT_TRUE(t, sb_rdonly(sb));
	up_write(&sb->s_umount);
	put_fs_context(fc);
	__mnt_drop_write(m);
	KEXPECT_EQ(t, __mnt_want_write(m), -EROFS);

	/* Back to read-write; an inode awaiting removal blocks going read-only. */
	fc = fs_context_for_reconfigure(m->mnt_root, 0, SB_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(fc));
	down_write(&sb->s_umount);
	KEXPECT_EQ(t, reconfigure_super(fc), 0);
	up_write(&sb->s_umount);
	put_fs_context(fc);
	KEXPECT_FALSE(t, sb_rdonly(sb));
	atomic_long_inc(&sb->s_remove_count);
	KEXPECT_EQ(t, sb_prepare_remount_readonly(sb), -EBUSY);
	atomic_long_dec(&sb->s_remove_count);
	KEXPECT_EQ(t, sb_prepare_remount_readonly(sb), 0);
	KEXPECT_EQ(t, sb->s_readonly_remount, 1);
	sb->s_readonly_remount = 0;
	mntput(m);
}

void locked_flags_can_only_be_added(ktest *t)
{
	static const struct {
		int have;
		unsigned int want;
		bool ok;
	} cases[] = {
		{MNT_READONLY_LOCKED | MNT_READ_ONLY, 0, false},
		{MNT_READONLY_LOCKED | MNT_READ_ONLY, MNT_READ_ONLY, true},
		{MNT_NODEV_LOCKED | MNT_NO_DEV, 0, false},
		{MNT_NOSUID_LOCKED | MNT_NO_SUID, MNT_NO_DEV, false},
		{MNT_NOEXEC_LOCKED | MNT_NO_EXEC, MNT_NO_EXEC | MNT_NO_SUID, true},
		{MNT_ATIME_LOCKED | MNT_REL_ATIME, MNT_REL_ATIME, true},
		{MNT_ATIME_LOCKED | MNT_REL_ATIME, MNT_NO_ATIME, false},
		{0, 0, true},
	};
	struct mount m = {};
	for (const auto &c : cases) {
		m.mnt.mnt_flags = c.have;
		KEXPECT_EQ(t, can_change_locked_flags(&m, c.want), c.ok);
	}
}

/* A namespace whose root is a fresh ktfs mount. */
struct mnt_namespace *new_ns(void) { return ns_with_new_root(false, "kt"); }

/* Mounts a new ktfs instance on the root of `on`. */
int mount_on(struct mount *on, struct vfsmount **out)
{
	struct vfsmount *m = new_mount();
	if (IS_ERR(m))
		return static_cast<int>(PTR_ERR(m));
	struct mountpoint *mp = get_mountpoint(on->mnt.mnt_root);
	namespace_lock();
	int err = graft_tree(real_mount(m), on, mp);
	put_mountpoint(mp);
	namespace_unlock();
	if (err)
		mntput(m);
	else
		*out = m;
	return err;
}

void stacked_mounts_and_the_mount_limit_body(ktest *t)
{
	struct mnt_namespace *ns = new_ns();
	KASSERT_TRUE(t, !IS_ERR(ns));
	struct mnt_namespace *ns2 = alloc_mnt_ns(&init_user_ns, false);
	KASSERT_TRUE(t, !IS_ERR(ns2));
	KEXPECT_EQ(t, ns2->seq, ns->seq + 1);
	free_mnt_ns(ns2);
	struct mnt_namespace *anon = alloc_mnt_ns(&init_user_ns, true);
	KASSERT_TRUE(t, !IS_ERR(anon));
	KEXPECT_TRUE(t, is_anon_ns(anon));
	free_mnt_ns(anon);

	struct mount *root = ns->root;
	struct path at = {&root->mnt, root->mnt.mnt_root};
	struct vfsmount *a, *b, *found;
	KASSERT_EQ(t, mount_on(root, &a), 0);
	KASSERT_EQ(t, mount_on(root, &b), 0);
	KEXPECT_EQ(t, ns->mounts, 3u);
	KEXPECT_EQ(t, real_mount(a)->mnt_ns, ns);
	KEXPECT_EQ(t, real_mount(a)->mnt_parent, root);
	/* The mount attached last is found on top. */
	found = lookup_mnt(&at);
	KEXPECT_EQ(t, found, b);
	mntput(found);
	KEXPECT_EQ(t, next_mnt(root, root), real_mount(a));
	KEXPECT_EQ(t, next_mnt(real_mount(a), root), real_mount(b));
	KEXPECT_EQ(t, next_mnt(real_mount(b), root), nullptr);

	/* At the limit nothing more goes in. */
	int saved = sysctl_mount_max;
	sysctl_mount_max = 3;
	struct vfsmount *c = nullptr;
	KEXPECT_EQ(t, mount_on(root, &c), -ENOSPC);
	KEXPECT_EQ(t, ns->pending_mounts, 0u);
	sysctl_mount_max = saved;

	/* Idle: held by the tree and by us. */
	struct vfsmount *ours = mntget(a);
	KEXPECT_EQ(t, may_umount_tree(a), 1);
	struct vfsmount *extra = mntget(a);
	KEXPECT_EQ(t, may_umount_tree(a), 0);
	mntput(extra);
	mntput(ours);

	mntget(b);
	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(b), UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	KEXPECT_EQ(t, ns->mounts, 2u);
	KEXPECT_TRUE(t, b->mnt_flags & MNT_SYNC_UNMOUNTED);
	KEXPECT_EQ(t, real_mount(b)->mnt_ns, nullptr);
	mntput(b);
	found = lookup_mnt(&at);
	KEXPECT_EQ(t, found, a);
	mntput(found);
	put_mnt_ns(ns);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, instances_of_ktfs(), 0);
}

void idle_mounts_expire_on_the_second_pass_body(ktest *t)
{
	struct mnt_namespace *ns = new_ns();
	KASSERT_TRUE(t, !IS_ERR(ns));
	struct vfsmount *a, *b;
	KASSERT_EQ(t, mount_on(ns->root, &a), 0);
	KASSERT_EQ(t, mount_on(ns->root, &b), 0);
	LIST_HEAD(expiry);
	mnt_set_expiry(a, &expiry);
	mnt_set_expiry(b, &expiry);
	/* Only the tree holds them. */
	mark_mounts_for_expiry(&expiry);
	KEXPECT_EQ(t, ns->mounts, 3u);
	/* A use in between keeps b for another round. */
	mntput(mntget(b));
	mark_mounts_for_expiry(&expiry);
	KEXPECT_EQ(t, ns->mounts, 2u);
	KEXPECT_TRUE(t, list_is_singular(&expiry));
	mark_mounts_for_expiry(&expiry);
	KEXPECT_EQ(t, ns->mounts, 1u);
	KEXPECT_TRUE(t, list_empty(&expiry));
	put_mnt_ns(ns);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, instances_of_ktfs(), 0);
}

struct counted_pin {
	struct fs_pin pin;
	int kills;
};

void pins_die_before_a_read_only_remount_body(ktest *t)
{
	struct vfsmount *m = new_mount();
	KASSERT_TRUE(t, !IS_ERR(m));
	struct super_block *sb = m->mnt_sb;
	struct counted_pin p = {};

	init_fs_pin(&p.pin, [](struct fs_pin *pin) {
		container_of(pin, struct counted_pin, pin)->kills++;
		pin_remove(pin);
	});
	pin_insert(&p.pin, m);
	KEXPECT_FALSE(t, hlist_empty(&sb->s_pins));
	struct fs_context *fc = fs_context_for_reconfigure(m->mnt_root, SB_RDONLY, SB_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(fc));
	down_write(&sb->s_umount);
	KEXPECT_EQ(t, reconfigure_super(fc), 0);
	up_write(&sb->s_umount);
	put_fs_context(fc);
	KEXPECT_EQ(t, p.kills, 1);
	KEXPECT_EQ(t, p.pin.done, 1);
	KEXPECT_TRUE(t, hlist_empty(&sb->s_pins));
	KEXPECT_TRUE(t, hlist_empty(&real_mount(m)->mnt_pins));
	KEXPECT_TRUE(t, sb_rdonly(sb));
	/* A pin already removed is not killed again. */
	rcu_read_lock();
	pin_kill(&p.pin);
	KEXPECT_EQ(t, p.kills, 1);
	mntput(m);
}

void mount_max_cannot_go_below_one(ktest *t)
{
	const struct ctl_table *row = &fs_namespace_sysctls[0];
	int saved = sysctl_mount_max;
	static const struct {
		const char *text;
		int ret;
		int value;
	} cases[] = {{"0", -EINVAL, 100000}, {"-3", -EINVAL, 100000}, {"1", 0, 1}, {"250000", 0, 250000}};

	KEXPECT_STREQ(t, row->procname, "mount-max");
	for (const auto &c : cases) {
		char buf[16];
		size_t len = strlen(c.text);
		loff_t pos = 0;

		sysctl_mount_max = 100000;
		strscpy(buf, c.text, sizeof(buf));
		KEXPECT_EQ(t, row->proc_handler(row, 1, buf, &len, &pos), c.ret);
		KEXPECT_EQ(t, sysctl_mount_max, c.value);
	}
	sysctl_mount_max = saved;
}

void mount_flags_are_checked_first_body(ktest *t)
{
	struct vfsmount *m = new_mount();
	KASSERT_TRUE(t, !IS_ERR(m));
	struct path p = {m, m->mnt_root};
	u64 mark = ktest_log_mark();

	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_NO_USER, nullptr), -EINVAL);
	/* One propagation type at a time. */
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_MAND_LOCK | MF_SHARED | MF_SLAVE, nullptr), -EINVAL);
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_MAND_LOCK | MF_PRIVATE | MF_MOVE, nullptr), -EINVAL);
	/* The deprecated mand option warns once per boot. */
	KEXPECT_LE(t, ktest_logged_since(mark, "WARNING: The mand mount option has been deprecated and"), 1);
	u64 again = ktest_log_mark();
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_MAND_LOCK | MF_SHARED | MF_SLAVE, nullptr), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(again, "mand mount option"), 0);
	/* A mount in no namespace cannot change its propagation. */
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_PRIVATE | MF_REC | MF_SILENT, nullptr), -EINVAL);
	mntput(m);
}

void the_initial_tree_is_rooted_at_rootfs(ktest *t)
{
	struct mnt_namespace *ns = current_mnt_ns();
	KASSERT_TRUE(t, ns);
	KEXPECT_EQ(t, ns->seq, 2u);
	KEXPECT_EQ(t, ns->mounts, 1u);
	KEXPECT_STREQ(t, ns->root->mnt.mnt_sb->s_type->name, "rootfs");
	KEXPECT_STREQ(t, ns->root->mnt_devname, "rootfs");
	KEXPECT_TRUE(t, ns->root->mnt.mnt_flags & MNT_LOCKED_IN);
	KEXPECT_EQ(t, init_fs.root.mnt, &ns->root->mnt);
	KEXPECT_EQ(t, init_fs.pwd.dentry, ns->root->mnt.mnt_root);
	/* The initial root cannot be unmounted. */
	struct path root = {mntget(&ns->root->mnt), dget(ns->root->mnt.mnt_root)};
	KEXPECT_EQ(t, path_umount(&root, 0), -EINVAL);
}

/* Unmounts `m` from the initial namespace through path_umount. */
int umount(struct vfsmount *m, int flags)
{
	struct path p = {mntget(m), dget(m->mnt_root)};
	return path_umount(&p, flags);
}

void unmounts_busy_lazy_and_expiring_body(ktest *t)
{
	struct mount *root = current_mnt_ns()->root;
	struct vfsmount *a, *b, *c;
	KASSERT_EQ(t, mount_on(root, &a), 0);
	KASSERT_EQ(t, mount_on(root, &b), 0);
	KASSERT_EQ(t, mount_on(root, &c), 0);

	/* Busy while someone else holds it; the check is not a use. */
	struct vfsmount *user = mntget(c);
	KEXPECT_EQ(t, umount(c, 0), -EBUSY);
	/* A lazy unmount takes it out at once; it goes with its last user. */
	KEXPECT_EQ(t, umount(c, UMNT_LAZY), 0);
	KEXPECT_EQ(t, real_mount(c)->mnt_ns, nullptr);
	KEXPECT_FALSE(t, c->mnt_flags & MNT_SYNC_UNMOUNTED);
	mntput(user);

	/* Expiry: the first request marks, the second unmounts... */
	KEXPECT_EQ(t, umount(b, UMNT_EXPIRE), -EAGAIN);
	KEXPECT_EQ(t, umount(b, UMNT_EXPIRE | UMNT_LAZY), -EINVAL);
	/* ...unless the mount was used in between. */
	mntput(mntget(b));
	KEXPECT_EQ(t, umount(b, UMNT_EXPIRE), -EAGAIN);
	KEXPECT_EQ(t, umount(b, UMNT_EXPIRE), 0);
	KEXPECT_EQ(t, umount(a, UMNT_NO_FOLLOW), 0);
	KEXPECT_EQ(t, current_mnt_ns()->mounts, 1u);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, instances_of_ktfs(), 0);
}

void remounts_change_flags_body(ktest *t)
{
	struct vfsmount *a;
	KASSERT_EQ(t, mount_on(current_mnt_ns()->root, &a), 0);
	struct path p = {a, a->mnt_root};

	lock_mount_hash();
	a->mnt_flags |= MNT_REL_ATIME;
	unlock_mount_hash();
	/* A bind remount changes this mount only, and not under a writer. */
	KEXPECT_EQ(t, mnt_want_write(a), 0);
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_REMOUNT | MF_BIND | MF_READ_ONLY, nullptr), -EBUSY);
	mnt_drop_write(a);
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_MAGIC | MF_REMOUNT | MF_BIND | MF_READ_ONLY, nullptr), 0);
	KEXPECT_TRUE(t, a->mnt_flags & MNT_READ_ONLY);
	KEXPECT_FALSE(t, sb_rdonly(a->mnt_sb));
	/* Without atime flags a remount keeps the atime mode. */
	KEXPECT_TRUE(t, a->mnt_flags & MNT_REL_ATIME);
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_REMOUNT | MF_BIND | MF_STRICT_ATIME, nullptr), 0);
	KEXPECT_FALSE(t, a->mnt_flags & (MNT_REL_ATIME | MNT_NO_ATIME | MNT_READ_ONLY));
	/* A full remount changes the super block. */
	char *data = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	KASSERT_TRUE(t, data);
	KEXPECT_EQ(t, path_mount(nullptr, &p, nullptr, MF_REMOUNT | MF_READ_ONLY, data), 0);
	kfree(data);
	KEXPECT_TRUE(t, sb_rdonly(a->mnt_sb));
	KEXPECT_EQ(t, umount(a, 0), 0);
}

void queries_and_private_copies_body(ktest *t)
{
	struct mount *root = current_mnt_ns()->root;
	struct path rootp = {&root->mnt, root->mnt.mnt_root};

	KEXPECT_FALSE(t, current_chrooted());
	struct vfsmount *a;
	KASSERT_EQ(t, mount_on(root, &a), 0);
	struct path ap = {a, a->mnt_root};
	/* The task's root is now covered: it is not the namespace's top. */
	KEXPECT_TRUE(t, current_chrooted());
	KEXPECT_TRUE(t, path_is_under(&ap, &rootp));
	KEXPECT_FALSE(t, path_is_under(&rootp, &ap));
	KEXPECT_TRUE(t, mnt_may_suid(a));

	struct vfsmount *copy = collect_mounts(&rootp);
	KASSERT_TRUE(t, !IS_ERR(copy));
	int n = 0;
	KEXPECT_EQ(t, iterate_mounts([](struct vfsmount *m, void *arg) {
		++*static_cast<int *>(arg);
		return 0;
	}, &n, copy), 0);
	KEXPECT_EQ(t, n, 2);
	KEXPECT_EQ(t, real_mount(copy)->mnt_ns, nullptr);
	drop_collected_mounts(copy);

	struct vfsmount *priv = clone_private_mount(&ap);
	KASSERT_TRUE(t, !IS_ERR(priv));
	KEXPECT_EQ(t, real_mount(priv)->mnt_ns, MNT_NS_KERNEL_MARK);
	KEXPECT_EQ(t, priv->mnt_sb, a->mnt_sb);
	KEXPECT_FALSE(t, mnt_may_suid(priv));
	kern_unmount(priv);

	struct vfsmount *sub = vfs_submount(a->mnt_root, &ktfs_type, "sub", nullptr);
	KASSERT_TRUE(t, !IS_ERR(sub));
	KEXPECT_TRUE(t, sub->mnt_sb->s_flags & SB_BORN);
	mntput(sub);

	lock_mount_hash();
	a->mnt_flags |= MNT_NO_SUID;
	unlock_mount_hash();
	KEXPECT_FALSE(t, mnt_may_suid(a));
	KEXPECT_EQ(t, umount(a, 0), 0);
	KEXPECT_FALSE(t, current_chrooted());
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, instances_of_ktfs(), 0);
}

/* An automount's result goes on the path once; a dentry that goes away
 * takes the mounts on it along. */
void automounts_attach_once_and_leave_with_their_dentry_body(ktest *t)
{
	struct mnt_namespace *ns = new_ns();
	KASSERT_TRUE(t, !IS_ERR(ns));
	struct mount *root = ns->root;
	struct dentry *top = root->mnt.mnt_root;
	struct dentry *dir = d_alloc_name(top, "auto");
	KASSERT_TRUE(t, dir);
	d_add(dir, make_dir_inode(top->d_sb));
	struct path at = {&root->mnt, dir};

	/* Nothing to mount, or the operation's error. */
	KEXPECT_EQ(t, finish_automount(nullptr, &at), 0);
	KEXPECT_EQ(t, finish_automount(static_cast<struct vfsmount *>(ERR_PTR(-ENOMEM)), &at), -ENOMEM);

	/* The mount point itself as the result is a loop. */
	struct path self = {&root->mnt, top};
	mntget(&root->mnt);
	mntget(&root->mnt);
	const int root_count = mnt_get_count(root);
	KEXPECT_EQ(t, finish_automount(&root->mnt, &self), -ELOOP);
	KEXPECT_EQ(t, mnt_get_count(root), root_count - 2);

	struct vfsmount *m = new_mount();
	KASSERT_TRUE(t, !IS_ERR(m));
	KEXPECT_EQ(t, finish_automount(mntget(m), &at), 0);
	KEXPECT_TRUE(t, d_mountpoint(dir));
	KEXPECT_EQ(t, ns->mounts, 2u);
	KEXPECT_TRUE(t, m->mnt_flags & MNT_AUTO_SHRINK);
	struct vfsmount *found = lookup_mnt(&at);
	KEXPECT_EQ(t, found, m);
	mntput(found);

	/* A second result for the same place loses quietly. */
	struct vfsmount *late = new_mount();
	KASSERT_TRUE(t, !IS_ERR(late));
	KEXPECT_EQ(t, finish_automount(mntget(late), &at), 0);
	KEXPECT_EQ(t, ns->mounts, 2u);
	found = lookup_mnt(&at);
	KEXPECT_EQ(t, found, m);
	mntput(found);

	/* The name goes: the mount on it is detached, the name unhashed. */
	__detach_mounts(dir);
	KEXPECT_EQ(t, ns->mounts, 1u);
	KEXPECT_FALSE(t, d_mountpoint(dir));
	KEXPECT_TRUE(t, d_unhashed(dir));
	KEXPECT_EQ(t, lookup_mnt(&at), nullptr);
	/* Nothing on it: nothing happens. */
	__detach_mounts(dir);
	KEXPECT_EQ(t, ns->mounts, 1u);
	dput(dir);
	put_mnt_ns(ns);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, instances_of_ktfs(), 0);
}

#define KTHREAD_CASE(name) {#name, in_kthread<name##_body>, nullptr}

const ktest_case cases[] = {
	KTHREAD_CASE(ids_are_reused_lowest_first),
	KTHREAD_CASE(kernel_mounts_stay_until_unmounted),
	KTHREAD_CASE(read_only_switch_waits_for_no_writer),
	KTHREAD_CASE(remount_read_only_refuses_busy_writers),
	KTEST_CASE(locked_flags_can_only_be_added),
	KTEST_CASE(mount_max_cannot_go_below_one),
	KTHREAD_CASE(stacked_mounts_and_the_mount_limit),
	KTHREAD_CASE(idle_mounts_expire_on_the_second_pass),
	KTHREAD_CASE(pins_die_before_a_read_only_remount),
	KTHREAD_CASE(mount_flags_are_checked_first),
	KTEST_CASE(the_initial_tree_is_rooted_at_rootfs),
	KTHREAD_CASE(unmounts_busy_lazy_and_expiring),
	KTHREAD_CASE(remounts_change_flags),
	KTHREAD_CASE(queries_and_private_copies),
	KTHREAD_CASE(automounts_attach_once_and_leave_with_their_dentry),
	{},
};

} // namespace

KTEST_SUITE(mount, KTEST_LATE, cases);
