/*
 * The library's buffer copies and the addressability check; the task's
 * file-system context, its references, and what fork makes of it; pinned
 * internal mounts.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/completion.h>
#include <vorix/sched/task.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/string.h>

#include "../internal.h"
#include "../mount.h"
#include "mounts_fixture.h"

using namespace mounts_fixture;

namespace {

void buffer_reads_stop_at_the_end(ktest *t)
{
	static const char src[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
	static const struct {
		loff_t pos;
		size_t count;
		ssize_t ret;
		loff_t end;
	} cases[] = {
		{3, 100, 7, 10}, {0, 4, 4, 4}, {10, 5, 0, 10}, {12, 5, 0, 12}, {-1, 5, -EINVAL, -1}, {9, 0, 0, 9},
	};
	for (const auto &c : cases) {
		char dst[16] = {};
		loff_t pos = c.pos;
		KEXPECT_EQ(t, memory_read_from_buffer(dst, c.count, &pos, src, sizeof(src)), c.ret);
		KEXPECT_EQ(t, pos, c.end);
		if (c.ret > 0)
			KEXPECT_MEMEQ(t, dst, src + c.pos, static_cast<size_t>(c.ret));
	}
}

void user_buffer_copies_check_position_and_range(ktest *t)
{
	char src[10] = {};
	void __user *bad = reinterpret_cast<void __user *>(0x80001000ul);
	loff_t pos = 3;

	KEXPECT_EQ(t, simple_read_from_buffer(bad, 100, &pos, src, sizeof(src)), -EFAULT);
	KEXPECT_EQ(t, pos, 3);
	pos = 10;
	KEXPECT_EQ(t, simple_read_from_buffer(bad, 100, &pos, src, sizeof(src)), 0);
	pos = -2;
	KEXPECT_EQ(t, simple_read_from_buffer(bad, 100, &pos, src, sizeof(src)), -EINVAL);
	pos = 0;
	KEXPECT_EQ(t, simple_write_to_buffer(src, sizeof(src), &pos, bad, 4), -EFAULT);
	KEXPECT_EQ(t, simple_write_to_buffer(src, sizeof(src), &pos, bad, 0), 0);
	pos = -1;
	KEXPECT_EQ(t, simple_write_to_buffer(src, sizeof(src), &pos, bad, 4), -EINVAL);
}

void addressable_sizes(ktest *t)
{
	static const struct {
		unsigned bits;
		u64 blocks;
		int ret;
	} cases[] = {
		{8, 10, -EINVAL}, {13, 10, -EINVAL}, {12, 0, 0}, {8, 0, 0}, {12, (1ull << 32) + 1, -EFBIG},
		{12, 1ull << 32, 0}, {9, (1ull << 35), 0}, {9, (1ull << 35) + 1, -EFBIG},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, generic_check_addressable(c.bits, c.blocks), c.ret);
}

void contexts_hold_their_paths_body(ktest *t)
{
	struct vfsmount *a = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
	struct vfsmount *b = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
	KASSERT_TRUE(t, !IS_ERR(a) && !IS_ERR(b));
	struct path pa = {a, a->mnt_root}, pb = {b, b->mnt_root};
	struct fs_struct *fs = copy_fs_struct(&init_fs);
	KASSERT_TRUE(t, fs);
	KEXPECT_EQ(t, fs->users, 1);
	KEXPECT_EQ(t, fs->umask, init_fs.umask);

	set_fs_root(fs, &pa);
	set_fs_pwd(fs, &pa);
	KEXPECT_EQ(t, mnt_get_count(real_mount(a)), 3);
	set_fs_pwd(fs, &pb);
	KEXPECT_EQ(t, mnt_get_count(real_mount(a)), 2);
	KEXPECT_EQ(t, mnt_get_count(real_mount(b)), 2);
	KEXPECT_TRUE(t, path_equal(&fs->pwd, &pb));

	struct fs_struct *copy = copy_fs_struct(fs);
	KASSERT_TRUE(t, copy);
	KEXPECT_TRUE(t, path_equal(&copy->root, &pa));
	KEXPECT_EQ(t, mnt_get_count(real_mount(a)), 3);
	struct path got;
	get_fs_pwd(copy, &got);
	KEXPECT_TRUE(t, path_equal(&got, &pb));
	path_put(&got);
	free_fs_struct(copy);
	free_fs_struct(fs);
	KEXPECT_EQ(t, mnt_get_count(real_mount(a)), 1);
	KEXPECT_EQ(t, mnt_get_count(real_mount(b)), 1);
	mntput(a);
	mntput(b);
}

void contexts_hold_their_paths(ktest *t)
{
	run_in_kthread([](void *arg) { contexts_hold_their_paths_body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

void chroot_moves_exact_matches_only_body(ktest *t)
{
	struct vfsmount *a = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
	struct vfsmount *b = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
	struct vfsmount *c = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
	KASSERT_TRUE(t, !IS_ERR(a) && !IS_ERR(b) && !IS_ERR(c));
	struct path pa = {a, a->mnt_root}, pc = {c, c->mnt_root};
	/* The same directory seen through another mount. */
	struct path other = {b, a->mnt_root};

	KASSERT_EQ(t, unshare_fs_struct(), 0);
	struct fs_struct *fs = current->fs;
	set_fs_root(fs, &pa);
	set_fs_pwd(fs, &other);
	KEXPECT_EQ(t, mnt_get_count(real_mount(a)), 2);

	chroot_fs_refs(&pa, &pc);
	KEXPECT_TRUE(t, path_equal(&fs->root, &pc));
	KEXPECT_TRUE(t, path_equal(&fs->pwd, &other));
	KEXPECT_EQ(t, mnt_get_count(real_mount(a)), 1);
	KEXPECT_EQ(t, mnt_get_count(real_mount(b)), 2);
	KEXPECT_EQ(t, mnt_get_count(real_mount(c)), 2);

	set_fs_root(fs, &init_fs.root);
	set_fs_pwd(fs, &init_fs.pwd);
	mntput(a);
	mntput(b);
	mntput(c);
}

void chroot_moves_exact_matches_only(ktest *t)
{
	run_in_kthread([](void *arg) { chroot_moves_exact_matches_only_body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

/* A child that shows its context and stays until let go. */
struct fork_child {
	struct task_struct *task; /* held */
	struct fs_struct *fs;
	struct completion started, release;
};

int fork_child_fn(void *arg)
{
	auto *c = static_cast<fork_child *>(arg);

	c->task = get_task_struct(current);
	c->fs = current->fs;
	complete(&c->started);
	wait_for_completion(&c->release);
	do_exit(0);
}

void forks_share_or_copy_the_context_body(ktest *t)
{
	struct vfsmount *a = vfs_kern_mount(&ktfs_type, 0, "kt", nullptr);
	KASSERT_TRUE(t, !IS_ERR(a));
	struct path pa = {a, a->mnt_root};
	struct mount *m = real_mount(a);

	KASSERT_EQ(t, unshare_fs_struct(), 0);
	struct fs_struct *fs = current->fs;
	KEXPECT_EQ(t, fs->users, 1);
	set_fs_root(fs, &pa);
	set_fs_pwd(fs, &pa);
	KEXPECT_EQ(t, mnt_get_count(m), 3);

	static const struct {
		unsigned long flags;
		bool shared;
	} cases[] = {{CLONE_FS, true}, {0, false}};
	for (const auto &c : cases) {
		fork_child child = {};
		init_completion(&child.started);
		init_completion(&child.release);
		/* The creator ignores SIGCHLD: the child is reaped at exit. */
		pid_t nr = kernel_thread(fork_child_fn, &child, "ktest_fs", c.flags | SIGCHLD);
		KASSERT_TRUE(t, nr > 0);
		wait_for_completion(&child.started);
		KEXPECT_EQ(t, child.fs == fs, c.shared);
		KEXPECT_EQ(t, fs->users, c.shared ? 2 : 1);
		if (!c.shared) {
			KEXPECT_EQ(t, child.fs->users, 1);
			KEXPECT_EQ(t, child.fs->umask, fs->umask);
			KEXPECT_TRUE(t, path_equal(&child.fs->root, &pa));
			KEXPECT_TRUE(t, path_equal(&child.fs->pwd, &pa));
			KEXPECT_EQ(t, mnt_get_count(m), 5);
		}
		complete(&child.release);
		/* Its exit lets the context go. The paths are put after the
		 * task's pointer is cleared, so wait for the whole exit. */
		for (int i = 0; i < 100000 && !READ_ONCE(child.task->exit_state); i++)
			schedule();
		KEXPECT_EQ(t, READ_ONCE(child.task->fs), nullptr);
		put_task_struct(child.task);
		KEXPECT_EQ(t, fs->users, 1);
		KEXPECT_EQ(t, mnt_get_count(m), 3);
	}

	/* While the owner replaces its program nobody may join its context. */
	fs->in_exec = 1;
	KEXPECT_EQ(t, kernel_thread(fork_child_fn, nullptr, "ktest_fs", CLONE_FS | SIGCHLD), -EAGAIN);
	fs->in_exec = 0;
	KEXPECT_EQ(t, fs->users, 1);

	/* The thread's own exit drops the last user and with it the paths. */
	set_fs_root(fs, &init_fs.root);
	set_fs_pwd(fs, &init_fs.pwd);
	KEXPECT_EQ(t, mnt_get_count(m), 1);
	mntput(a);
}

void forks_share_or_copy_the_context(ktest *t)
{
	run_in_kthread([](void *arg) { forks_share_or_copy_the_context_body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

/* Pins of one internal mount, as a file system's users keep them. */
struct vfsmount *pinned_mnt;
int pin_count;

int ktfs_instances(void)
{
	struct super_block *sb;
	int n = 0;

	spin_lock(&sb_lock);
	hlist_for_each_entry(sb, &ktfs_type.fs_supers, s_instances)
		n++;
	spin_unlock(&sb_lock);
	return n;
}

void pins_share_one_internal_mount_body(ktest *t)
{
	int before = ktfs_instances();

	/* A failed mount changes nothing. */
	ktfs_fill_error = -ENOMEM;
	KEXPECT_EQ(t, simple_pin_fs(&ktfs_type, &pinned_mnt, &pin_count), -ENOMEM);
	KEXPECT_EQ(t, pinned_mnt, nullptr);
	KEXPECT_EQ(t, pin_count, 0);

	KASSERT_EQ(t, simple_pin_fs(&ktfs_type, &pinned_mnt, &pin_count), 0);
	KASSERT_TRUE(t, pinned_mnt != nullptr);
	struct vfsmount *first = pinned_mnt;
	KEXPECT_EQ(t, pin_count, 1);
	KEXPECT_EQ(t, mnt_get_count(real_mount(first)), 1);
	KEXPECT_TRUE(t, first->mnt_sb->s_flags & SB_KERNMOUNT);
	KEXPECT_EQ(t, simple_pin_fs(&ktfs_type, &pinned_mnt, &pin_count), 0);
	KEXPECT_EQ(t, pinned_mnt, first);
	KEXPECT_EQ(t, pin_count, 2);
	KEXPECT_EQ(t, mnt_get_count(real_mount(first)), 2);
	simple_release_fs(&pinned_mnt, &pin_count);
	KEXPECT_EQ(t, pinned_mnt, first);
	KEXPECT_EQ(t, pin_count, 1);
	simple_release_fs(&pinned_mnt, &pin_count);
	KEXPECT_EQ(t, pinned_mnt, nullptr);
	KEXPECT_EQ(t, pin_count, 0);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, ktfs_instances(), before);

	/* Another pin installs its mount while this one is mounting: this
	 * one takes the installed mount and drops its own. */
	ktfs_fill_hook = [] { (void)simple_pin_fs(&ktfs_type, &pinned_mnt, &pin_count); };
	KASSERT_EQ(t, simple_pin_fs(&ktfs_type, &pinned_mnt, &pin_count), 0);
	KEXPECT_EQ(t, pin_count, 2);
	KASSERT_TRUE(t, pinned_mnt != nullptr);
	KEXPECT_EQ(t, mnt_get_count(real_mount(pinned_mnt)), 2);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, ktfs_instances(), before + 1);
	simple_release_fs(&pinned_mnt, &pin_count);
	simple_release_fs(&pinned_mnt, &pin_count);
	KEXPECT_EQ(t, pinned_mnt, nullptr);
	flush_delayed_mntput_wait();
	KEXPECT_EQ(t, ktfs_instances(), before);
}

void pins_share_one_internal_mount(ktest *t)
{
	run_in_kthread([](void *arg) { pins_share_one_internal_mount_body(static_cast<ktest *>(arg)); }, t);
	flush_delayed_mntput_wait();
}

const ktest_case cases[] = {
	KTEST_CASE(buffer_reads_stop_at_the_end),
	KTEST_CASE(user_buffer_copies_check_position_and_range),
	KTEST_CASE(addressable_sizes),
	KTEST_CASE(contexts_hold_their_paths),
	KTEST_CASE(chroot_moves_exact_matches_only),
	KTEST_CASE(forks_share_or_copy_the_context),
	KTEST_CASE(pins_share_one_internal_mount),
	{},
};

} // namespace

KTEST_SUITE(libfs, KTEST_LATE, cases);
