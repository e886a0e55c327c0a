/*
 * Start-up's file operations on the real initial root: each case works in
 * a directory of its own under "/", with ramfs mounts where a second mount
 * matters, and removes everything it made.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/init_syscalls.h>
#include <vorix/kdev_t.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/sched.h>
#include <vorix/stat.h>
#include <vorix/task_work.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>
#include "vfs_fixture.h"

namespace {

/* The directory a case works in, made at the start and removed with
 * whatever the case left in it. */
constexpr const char *top = "/init_calls";

bool make_top(ktest *t)
{
	int err = init_mkdir(top, 0755);

	if (err) {
		ktest_fail(t, __FILE__, __LINE__, "mkdir %s: %d", top, err);
		return false;
	}
	return true;
}

/* Removes the names a case may have left, then the top directory. */
void remove_top(ktest *t, const char *const *names)
{
	for (; *names; names++) {
		struct kstat st;

		if (init_stat(*names, &st, AT_FLAG_NO_FOLLOW) != 0)
			continue;
		int err = S_ISDIR(st.mode) ? init_rmdir(*names) : init_unlink(*names);
		if (err)
			ktest_fail(t, __FILE__, __LINE__, "removing %s: %d", *names, err);
	}
	KEXPECT_EQ(t, init_rmdir(top), 0);
	/* Unmounts leave their clean-up as this task's work. */
	task_work_run();
}

struct stat_result {
	int err;
	struct kstat st;
};

stat_result stat_of(const char *name, int flags = 0)
{
	stat_result r = {};
	r.err = init_stat(name, &r.st, flags);
	return r;
}

void mknod_takes_only_nodes(ktest *t)
{
	static const struct {
		const char *name;
		umode_t mode;
		unsigned int dev;
		int want;
		dev_t rdev;
	} cases[] = {
		{"/init_calls/reg", S_IFREG | 0644, 0, -EINVAL, 0},
		{"/init_calls/dir", S_IFDIR | 0755, 0, -EINVAL, 0},
		{"/init_calls/fifo", S_IFIFO | 0600, 0x0501, 0, 0},
		{"/init_calls/sock", S_IFSOCK | 0600, 0x0501, 0, 0},
		{"/init_calls/console", S_IFCHR | 0600, 0x0501, 0, MKDEV(5, 1)},
		/* The minor's bits 8-19 sit above the 12-bit major. */
		{"/init_calls/big", S_IFBLK | 0600, (0x123u << 20) | (7u << 8) | 0x45u, 0, MKDEV(7, 0x12345)},
	};
	static const char *const names[] = {"/init_calls/fifo", "/init_calls/sock", "/init_calls/console",
					    "/init_calls/big", "/init_calls/reg", nullptr};

	KASSERT_EQ(t, make_top(t), true);
	for (const auto &c : cases) {
		int got = init_mknod(c.name, c.mode, c.dev);

		if (got != c.want) {
			ktest_fail(t, __FILE__, __LINE__, "mknod %s %#o: got %d, want %d", c.name, c.mode, got, c.want);
			continue;
		}
		stat_result r = stat_of(c.name, AT_FLAG_NO_FOLLOW);
		if (c.want) {
			KEXPECT_EQ(t, r.err, -ENOENT);
			continue;
		}
		KEXPECT_EQ(t, r.err, 0);
		KEXPECT_EQ(t, r.st.mode & S_IFMT, c.mode & S_IFMT);
		KEXPECT_EQ(t, r.st.rdev, c.rdev);
	}
	remove_top(t, names);
}

void mkdir_and_mknod_apply_the_umask(ktest *t)
{
	int saved = current->fs->umask;

	KASSERT_EQ(t, make_top(t), true);
	current->fs->umask = 027;
	KEXPECT_EQ(t, init_mkdir("/init_calls/d", 0777), 0);
	KEXPECT_EQ(t, init_mknod("/init_calls/f", S_IFIFO | 0666, 0), 0);
	current->fs->umask = saved;
	KEXPECT_EQ(t, stat_of("/init_calls/d").st.mode, S_IFDIR | 0750);
	KEXPECT_EQ(t, stat_of("/init_calls/f").st.mode, S_IFIFO | 0640);
	/* chmod sets the bits as given. */
	KEXPECT_EQ(t, init_chmod("/init_calls/d", 01777), 0);
	KEXPECT_EQ(t, stat_of("/init_calls/d").st.mode, S_IFDIR | 01777);
	KEXPECT_EQ(t, init_mkdir("/init_calls/d", 0755), -EEXIST);
	static const char *const names[] = {"/init_calls/d", "/init_calls/f", nullptr};
	remove_top(t, names);
}

void hard_links_owners_and_times(ktest *t)
{
	KASSERT_EQ(t, make_top(t), true);
	KEXPECT_EQ(t, init_mknod("/init_calls/node", S_IFIFO | 0600, 0), 0);
	KEXPECT_EQ(t, init_link("/init_calls/node", "/init_calls/hard"), 0);
	KEXPECT_EQ(t, stat_of("/init_calls/node").st.nlink, 2u);
	KEXPECT_EQ(t, stat_of("/init_calls/hard").st.ino, stat_of("/init_calls/node").st.ino);
	KEXPECT_EQ(t, init_link("/init_calls/missing", "/init_calls/x"), -ENOENT);
	KEXPECT_EQ(t, init_link("/init_calls/node", "/init_calls/hard"), -EEXIST);

	KEXPECT_EQ(t, init_chown("/init_calls/hard", 56, 78, 0), 0);
	KEXPECT_EQ(t, __kuid_val(stat_of("/init_calls/node").st.uid), 56u);
	KEXPECT_EQ(t, __kgid_val(stat_of("/init_calls/node").st.gid), 78u);
	/* -1 leaves that ID as it is. */
	KEXPECT_EQ(t, init_chown("/init_calls/node", static_cast<uid_t>(-1), 9, 0), 0);
	KEXPECT_EQ(t, __kuid_val(stat_of("/init_calls/node").st.uid), 56u);
	KEXPECT_EQ(t, __kgid_val(stat_of("/init_calls/node").st.gid), 9u);

	struct timespec64 ts[2] = {{1000, 5}, {2000, 7}};
	KEXPECT_EQ(t, init_utimes("/init_calls/node", ts), 0);
	stat_result r = stat_of("/init_calls/hard");
	KEXPECT_EQ(t, r.st.atime.tv_sec, 1000);
	KEXPECT_EQ(t, r.st.atime.tv_nsec, 5);
	KEXPECT_EQ(t, r.st.mtime.tv_sec, 2000);
	KEXPECT_EQ(t, r.st.mtime.tv_nsec, 7);

	KEXPECT_EQ(t, init_eaccess("/init_calls/node"), 0);
	KEXPECT_EQ(t, init_eaccess("/init_calls/nothing"), -ENOENT);
	KEXPECT_EQ(t, init_unlink("/init_calls/hard"), 0);
	KEXPECT_EQ(t, stat_of("/init_calls/node").st.nlink, 1u);
	KEXPECT_EQ(t, init_rmdir("/init_calls/node"), -ENOTDIR);
	KEXPECT_EQ(t, init_unlink(top), -EISDIR);
	static const char *const names[] = {"/init_calls/node", "/init_calls/hard", nullptr};
	remove_top(t, names);
}

void symbolic_links_are_followed_unless_told_not_to(ktest *t)
{
	KASSERT_EQ(t, make_top(t), true);
	KEXPECT_EQ(t, init_mknod("/init_calls/node", S_IFIFO | 0600, 0), 0);
	KEXPECT_EQ(t, init_symlink("node", "/init_calls/sym"), 0);
	stat_result l = stat_of("/init_calls/sym", AT_FLAG_NO_FOLLOW);
	KEXPECT_EQ(t, l.st.mode, S_IFLNK | 0777);
	KEXPECT_EQ(t, l.st.size, 4);
	KEXPECT_EQ(t, stat_of("/init_calls/sym").st.mode, S_IFIFO | 0600);
	KEXPECT_EQ(t, init_chown("/init_calls/sym", 12, 34, AT_FLAG_NO_FOLLOW), 0);
	KEXPECT_EQ(t, __kuid_val(stat_of("/init_calls/sym", AT_FLAG_NO_FOLLOW).st.uid), 12u);
	KEXPECT_EQ(t, __kuid_val(stat_of("/init_calls/node").st.uid), 0u);
	KEXPECT_EQ(t, init_chown("/init_calls/sym", 56, 78, 0), 0);
	KEXPECT_EQ(t, __kuid_val(stat_of("/init_calls/node").st.uid), 56u);

	/* init_utimes sets the times of the link itself. */
	struct timespec64 ts[2] = {{1000, 0}, {2000, 0}};
	KEXPECT_EQ(t, init_utimes("/init_calls/sym", ts), 0);
	KEXPECT_EQ(t, stat_of("/init_calls/sym", AT_FLAG_NO_FOLLOW).st.mtime.tv_sec, 2000);
	KEXPECT_NE(t, stat_of("/init_calls/node").st.mtime.tv_sec, 2000);

	/* Told not to follow, umount's name is the link itself: not a mount. */
	KEXPECT_EQ(t, init_mkdir("/init_calls/a", 0755), 0);
	KEXPECT_EQ(t, init_symlink("/init_calls/a", "/init_calls/to_a"), 0);
	KEXPECT_EQ(t, init_mount("ramfs", "/init_calls/a", "ramfs", 0, nullptr), 0);
	KEXPECT_EQ(t, init_umount("/init_calls/to_a", UMNT_NO_FOLLOW), -EINVAL);
	KEXPECT_EQ(t, init_umount("/init_calls/to_a", 0), 0);
	static const char *const names[] = {"/init_calls/sym", "/init_calls/node", "/init_calls/to_a",
					    "/init_calls/a", nullptr};
	remove_top(t, names);
}

void working_directories_and_relative_names(ktest *t)
{
	KASSERT_EQ(t, make_top(t), true);
	KEXPECT_EQ(t, init_mkdir("/init_calls/a", 0755), 0);
	KEXPECT_EQ(t, init_mknod("/init_calls/a/p", S_IFIFO | 0600, 0), 0);

	struct path saved;
	get_fs_pwd(current->fs, &saved);
	KEXPECT_EQ(t, init_chdir("/init_calls/a"), 0);
	KEXPECT_EQ(t, stat_of("p").err, 0);
	KEXPECT_EQ(t, init_mknod("q", S_IFIFO | 0600, 0), 0);
	KEXPECT_EQ(t, init_chdir("/init_calls/a/p"), -ENOTDIR);
	KEXPECT_EQ(t, init_chdir("/init_calls/none"), -ENOENT);
	set_fs_pwd(current->fs, &saved);
	path_put(&saved);
	KEXPECT_EQ(t, stat_of("p").err, -ENOENT);
	KEXPECT_EQ(t, stat_of("/init_calls/a/q").err, 0);
	static const char *const names[] = {"/init_calls/a/p", "/init_calls/a/q", "/init_calls/a", nullptr};
	remove_top(t, names);
}

void mounts_and_links_across_them(ktest *t)
{
	KASSERT_EQ(t, make_top(t), true);
	KEXPECT_EQ(t, init_mkdir("/init_calls/a", 0755), 0);
	KEXPECT_EQ(t, init_mkdir("/init_calls/b", 0755), 0);
	static const char *const names[] = {"/init_calls/a", "/init_calls/b", nullptr};
	int err = init_mount("ramfs", "/init_calls/a", "ramfs", 0, nullptr);
	if (err == -EOPNOTSUPP) {
		remove_top(t, names);
		ktest_skip(t, "new mounts are not built yet");
		return;
	}
	KEXPECT_EQ(t, err, 0);
	/* Same file-system type, a different mount: no hard links across. */
	KEXPECT_EQ(t, init_mount("ramfs", "/init_calls/b", "ramfs", 0, nullptr), 0);
	KEXPECT_EQ(t, init_mknod("/init_calls/a/p", S_IFIFO | 0600, 0), 0);
	KEXPECT_EQ(t, init_link("/init_calls/a/p", "/init_calls/b/p"), -EXDEV);
	KEXPECT_EQ(t, init_link("/init_calls/a/p", "/init_calls/p"), -EXDEV);
	KEXPECT_EQ(t, init_unlink("/init_calls/a/p"), 0);
	KEXPECT_EQ(t, init_umount("/init_calls/a", 0), 0);
	KEXPECT_EQ(t, init_umount("/init_calls/b", 0), 0);
	KEXPECT_EQ(t, init_umount("/init_calls/b", 0), -EINVAL);
	remove_top(t, names);
}

void chroot_needs_the_capability(ktest *t)
{
	KASSERT_EQ(t, make_top(t), true);
	struct path saved_root;
	get_fs_root(current->fs, &saved_root);

	/* Root's permission check passes; the capability is what is missing. */
	const struct cred *old = vfs_fixture::act_as(0, 0, 0);
	KASSERT_NE(t, old, nullptr);
	KEXPECT_EQ(t, init_chroot(top), -EPERM);
	revert_creds(old);
	KEXPECT_EQ(t, init_chroot("/init_calls/none"), -ENOENT);

	old = vfs_fixture::act_as(0, 0, CAP_SYS_CHROOT);
	KASSERT_NE(t, old, nullptr);
	KEXPECT_EQ(t, init_chroot(top), 0);
	revert_creds(old);
	/* Inside the new root the old top is gone from view. */
	KEXPECT_EQ(t, stat_of("/init_calls").err, -ENOENT);
	set_fs_root(current->fs, &saved_root);
	path_put(&saved_root);
	KEXPECT_EQ(t, stat_of("/init_calls").err, 0);
	static const char *const names[] = {nullptr};
	remove_top(t, names);
}

const ktest_case cases[] = {
	KTEST_CASE(mknod_takes_only_nodes),
	KTEST_CASE(mkdir_and_mknod_apply_the_umask),
	KTEST_CASE(hard_links_owners_and_times),
	KTEST_CASE(symbolic_links_are_followed_unless_told_not_to),
	KTEST_CASE(working_directories_and_relative_names),
	KTEST_CASE(mounts_and_links_across_them),
	KTEST_CASE(chroot_needs_the_capability),
	{},
};

} // namespace

KTEST_SUITE(init_calls, KTEST_LATE, cases);
