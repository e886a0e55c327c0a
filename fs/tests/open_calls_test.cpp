/*
 * The calls that change a file's size, space, mode and owner, check access
 * as the real user, and move the current and root directories, on a named
 * tree: their argument checks and errors, what they leave in the inode, the
 * credential switch of access, and the one retry after a stale answer.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/sched.h>
#include <vorix/stat.h>
#include <vorix/string.h>
#include <uapi/vorix/falloc.h>
#include <uapi/vorix/fcntl.h>

#include "files_fixture.h"
#include "tree_fixture.h"
#include "user_fixture.h"

namespace {

using tree_fixture::add;
using tree_fixture::become;
using tree_fixture::cap_bit;
using tree_fixture::open_fd;
using tree_fixture::tree;
using tree_fixture::uname;

constexpr uid_t OWNER = 1000, OTHER = 2000;
constexpr gid_t GROUP = 100, ELSEWHERE = 300;

struct dentry *owned(struct dentry *d, uid_t uid = OWNER, gid_t gid = GROUP)
{
	if (d) {
		d_inode(d)->i_uid = KUIDT_INIT(uid);
		d_inode(d)->i_gid = KGIDT_INIT(gid);
	}
	return d;
}

/* ---- truncate and ftruncate ---- */

void truncate_calls_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	tr.f.sb->s_maxbytes = 1LL << 40;
	struct dentry *f = owned(add(&tr, nullptr, "f", S_IFREG | 0644));
	struct dentry *suid = owned(add(&tr, nullptr, "suid", S_IFREG | 06755));
	struct dentry *dir = add(&tr, nullptr, "d", S_IFDIR | 0755);
	struct dentry *fifo = add(&tr, nullptr, "p", S_IFIFO | 0666);
	struct dentry *link = add(&tr, nullptr, "l", S_IFLNK | 0777, "f");
	if (!f || !suid || !dir || !fifo || !link) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	struct inode *fi = d_inode(f);
	const char __user *fname = uname("f", 0);
	const char __user *lname = uname("l", 16);

	KEXPECT_EQ(t, ksys_truncate(fname, 10), 0L);
	KEXPECT_EQ(t, fi->i_size, 10LL);
	KEXPECT_EQ(t, ksys_truncate64(lname, 1LL << 33), 0L); /* through the link */
	KEXPECT_EQ(t, fi->i_size, 1LL << 33);
	KEXPECT_EQ(t, ksys_truncate(fname, -1), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_truncate64(fname, (1LL << 40) + 1), static_cast<long>(-EFBIG));
	KEXPECT_EQ(t, ksys_truncate(uname("d", 32), 0), static_cast<long>(-EISDIR));
	KEXPECT_EQ(t, ksys_truncate(uname("p", 32), 0), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_truncate(uname("none", 32), 0), static_cast<long>(-ENOENT));

	/* append-only, executing, read-only mount, no write permission */
	fi->i_flags |= IFLAG_APPEND;
	KEXPECT_EQ(t, ksys_truncate(fname, 0), static_cast<long>(-EPERM));
	fi->i_flags &= ~IFLAG_APPEND;
	atomic_set(&fi->i_writecount, -1);
	KEXPECT_EQ(t, ksys_truncate(fname, 0), static_cast<long>(-ETXTBSY));
	atomic_set(&fi->i_writecount, 0);
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), MNT_READ_ONLY, 0), 0);
	KEXPECT_EQ(t, ksys_truncate(fname, 0), static_cast<long>(-EROFS));
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), 0, MNT_READ_ONLY), 0);
	const struct cred *old = become(OTHER, ELSEWHERE);
	KEXPECT_EQ(t, ksys_truncate(fname, 0), static_cast<long>(-EACCES));
	revert_creds(old);

	/* A cut drops the set-ID bits of a program, as a write would. */
	old = become(OWNER, GROUP);
	KEXPECT_EQ(t, ksys_truncate(uname("suid", 32), 0), 0L);
	revert_creds(old);
	KEXPECT_EQ(t, d_inode(suid)->i_mode, static_cast<umode_t>(S_IFREG | 0755));

	files_fixture::private_files([&] {
		int rw = open_fd(&tr, f, O_RDWR);
		int ro = open_fd(&tr, f, O_RDONLY);
		int big = open_fd(&tr, f, O_RDWR | O_LARGEFILE);
		int path = open_fd(&tr, f, O_PATH_ONLY);
		KEXPECT_TRUE(t, rw >= 0 && ro >= 0 && big >= 0 && path >= 0);

		fi->i_mtime = {1, 0};
		KEXPECT_EQ(t, ksys_ftruncate(static_cast<unsigned>(rw), 5), 0L);
		KEXPECT_EQ(t, fi->i_size, 5LL);
		KEXPECT_GT(t, fi->i_mtime.tv_sec, 1LL); /* a cut through a file is a modification */
		KEXPECT_EQ(t, ksys_ftruncate(static_cast<unsigned>(rw), -1), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_ftruncate(static_cast<unsigned>(ro), 0), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_ftruncate(static_cast<unsigned>(path), 0), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_ftruncate(99, 0), static_cast<long>(-EBADF));
		/* 2 GiB: only through the 64-bit call or a large-file open */
		KEXPECT_EQ(t, do_sys_ftruncate(static_cast<unsigned>(rw), 1LL << 31, 1), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_ftruncate64(static_cast<unsigned>(rw), 1LL << 31), 0L);
		KEXPECT_EQ(t, fi->i_size, 1LL << 31);
		KEXPECT_EQ(t, do_sys_ftruncate(static_cast<unsigned>(big), (1LL << 31) + 1, 1), 0L);
		KEXPECT_EQ(t, fi->i_size, (1LL << 31) + 1);
		/* Append-only refuses even a file open for writing. */
		fi->i_flags |= IFLAG_APPEND;
		KEXPECT_EQ(t, ksys_ftruncate(static_cast<unsigned>(rw), 0), static_cast<long>(-EPERM));
		fi->i_flags &= ~IFLAG_APPEND;
	});
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void truncate_calls(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { truncate_calls_body(t); });
}

/* ---- fallocate ---- */

struct {
	int calls, mode;
	loff_t offset, len;
} falloc_seen;

long record_fallocate(struct file *, int mode, loff_t offset, loff_t len)
{
	falloc_seen.calls++;
	falloc_seen.mode = mode;
	falloc_seen.offset = offset;
	falloc_seen.len = len;
	return 0;
}

constinit const struct file_operations falloc_fops = {.fallocate = record_fallocate};
constinit const struct file_operations plain_fops = {};

struct falloc_case {
	const char *what;
	const char *node;
	int mode;
	loff_t offset, len;
	int want;
};

const falloc_case falloc_cases[] = {
	{"allocate", "f", 0, 0, 4096, 0},
	{"keep size", "f", FALLOC_KEEP_SIZE, 100, 1, 0},
	{"punch a hole", "f", FALLOC_PUNCH_HOLE | FALLOC_KEEP_SIZE, 0, 10, 0},
	{"unshare", "f", FALLOC_UNSHARE_RANGE | FALLOC_KEEP_SIZE, 0, 10, 0},
	{"negative offset", "f", 0, -1, 10, -EINVAL},
	{"empty length", "f", 0, 0, 0, -EINVAL},
	{"unknown mode bit", "f", 0x4, 0, 10, -EOPNOTSUPP},
	{"mode above the mask", "f", 0x80, 0, 10, -EOPNOTSUPP},
	{"hole without keep size", "f", FALLOC_PUNCH_HOLE, 0, 10, -EOPNOTSUPP},
	{"hole and zeros", "f", FALLOC_PUNCH_HOLE | FALLOC_ZERO_RANGE | FALLOC_KEEP_SIZE, 0, 10, -EOPNOTSUPP},
	{"collapse with keep size", "f", FALLOC_COLLAPSE_RANGE | FALLOC_KEEP_SIZE, 0, 10, -EINVAL},
	{"insert with zeros", "f", FALLOC_INSERT_RANGE | FALLOC_ZERO_RANGE, 0, 10, -EINVAL},
	{"unshare with zeros", "f", FALLOC_UNSHARE_RANGE | FALLOC_ZERO_RANGE, 0, 10, -EINVAL},
	{"past the largest size", "f", 0, 1LL << 20, 1, -EFBIG},
	{"wrapping", "f", 0, 0x7fffffffffffff00LL, 0x1000, -EFBIG},
	{"fifo", "p", 0, 0, 10, -ESPIPE},
	{"directory", "d", 0, 0, 10, -EISDIR},
	{"character device", "c", 0, 0, 10, -ENODEV},
	{"no operation", "n", 0, 0, 10, -EOPNOTSUPP},
};

void fallocate_checks_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	tr.f.sb->s_maxbytes = 1LL << 20;
	struct {
		const char *name;
		umode_t mode;
		struct dentry *d;
	} nodes[] = {{"f", S_IFREG | 0644, nullptr},
		     {"p", S_IFIFO | 0644, nullptr},
		     {"d", S_IFDIR | 0755, nullptr},
		     {"c", S_IFCHR | 0644, nullptr},
		     {"n", S_IFREG | 0644, nullptr}};
	bool ok = true;
	for (auto &n : nodes) {
		n.d = add(&tr, nullptr, n.name, n.mode);
		ok = ok && n.d;
		if (n.d)
			d_inode(n.d)->i_fop = strcmp(n.name, "n") ? &falloc_fops : &plain_fops;
	}
	if (!ok) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	struct file *files[5];
	for (int i = 0; i < 5; i++) {
		struct path p = {tr.mnt(), nodes[i].d};
		files[i] = dentry_open(&p, O_RDWR, current_cred());
		if (IS_ERR(files[i])) {
			ktest_fail(t, __FILE__, __LINE__, "open %s: %ld", nodes[i].name, PTR_ERR(files[i]));
			files[i] = nullptr;
		}
	}
	for (const falloc_case &c : falloc_cases) {
		int i = 0;
		while (strcmp(nodes[i].name, c.node))
			i++;
		if (!files[i])
			continue;
		falloc_seen = {};
		int got = vfs_fallocate(files[i], c.mode, c.offset, c.len);
		if (got != c.want || falloc_seen.calls != (c.want ? 0 : 1) ||
		    (!c.want && (falloc_seen.mode != c.mode || falloc_seen.offset != c.offset || falloc_seen.len != c.len)))
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, %d calls", c.what, got, falloc_seen.calls);
	}

	/* What the inode's flags refuse */
	struct inode *fi = d_inode(nodes[0].d);
	fi->i_flags |= IFLAG_APPEND;
	KEXPECT_EQ(t, vfs_fallocate(files[0], FALLOC_KEEP_SIZE, 0, 10), 0);
	KEXPECT_EQ(t, vfs_fallocate(files[0], FALLOC_PUNCH_HOLE | FALLOC_KEEP_SIZE, 0, 10), -EPERM);
	fi->i_flags = IFLAG_IMMUTABLE;
	KEXPECT_EQ(t, vfs_fallocate(files[0], 0, 0, 10), -EPERM);
	fi->i_flags = S_SWAPFILE;
	KEXPECT_EQ(t, vfs_fallocate(files[0], 0, 0, 10), -ETXTBSY);
	fi->i_flags = 0;

	files_fixture::private_files([&] {
		int ro = open_fd(&tr, nodes[0].d, O_RDONLY);
		int rw = open_fd(&tr, nodes[0].d, O_WRONLY);
		KEXPECT_EQ(t, ksys_fallocate(ro, 0, 0, 10), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_fallocate(rw, 0, 0, 10), 0L);
		KEXPECT_EQ(t, ksys_fallocate(99, 0, 0, 10), static_cast<long>(-EBADF));
	});
	for (struct file *f : files)
		if (f)
			fput(f);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void fallocate_checks(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { fallocate_checks_body(t); });
}

/* ---- access ---- */

/* Acts as a set-user-ID program: real user and group OTHER, effective and
 * file-system user OWNER. */
const struct cred *become_setuid_program(void)
{
	struct cred *c = prepare_creds();

	if (!c)
		return nullptr;
	c->uid = c->suid = KUIDT_INIT(OTHER);
	c->gid = c->sgid = KGIDT_INIT(ELSEWHERE);
	c->fsuid = c->euid = KUIDT_INIT(OWNER);
	c->fsgid = c->egid = KGIDT_INIT(GROUP);
	c->cap_effective = CAP_EMPTY_SET;
	c->cap_permitted = CAP_EMPTY_SET;
	const struct cred *old = override_creds(c);
	put_cred(c);
	return old;
}

void access_calls_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *mine = owned(add(&tr, nullptr, "mine", S_IFREG | 0600));
	struct dentry *prog = add(&tr, nullptr, "prog", S_IFREG | 0755);
	struct dentry *dev = add(&tr, nullptr, "dev", S_IFCHR | 0666);
	struct dentry *dir = add(&tr, nullptr, "d", S_IFDIR | 0755);
	struct dentry *dangling = add(&tr, nullptr, "dangling", S_IFLNK | 0777, "nowhere");
	if (!mine || !prog || !dev || !dir || !dangling) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	const char __user *umine = uname("mine", 0);
	const char __user *uprog = uname("prog", 16);
	const char __user *udev = uname("dev", 32);
	const char __user *udir = uname("d", 48);
	const char __user *udangling = uname("dangling", 64);

	KEXPECT_EQ(t, ksys_access(umine, 8), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_faccessat2(AT_FDCWD, umine, 4, 0x2), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_access(umine, 4 | 2), 0L);
	KEXPECT_EQ(t, ksys_access(udangling, 0), static_cast<long>(-ENOENT));
	KEXPECT_EQ(t, ksys_faccessat2(AT_FDCWD, udangling, 0, AT_FLAG_NO_FOLLOW), 0L);

	/* Writing on a read-only mount: devices stay writable. */
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), MNT_READ_ONLY, 0), 0);
	KEXPECT_EQ(t, ksys_access(udev, 2), 0L);
	KEXPECT_EQ(t, ksys_access(uprog, 2), static_cast<long>(-EROFS));
	KEXPECT_EQ(t, ksys_access(uprog, 4), 0L);
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), 0, MNT_READ_ONLY), 0);

	/* No program runs from a no-exec mount, not even root's. */
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), MNT_NO_EXEC, 0), 0);
	KEXPECT_EQ(t, ksys_access(uprog, 1), static_cast<long>(-EACCES));
	KEXPECT_EQ(t, ksys_access(udir, 1), 0L);
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), 0, MNT_NO_EXEC), 0);
	KEXPECT_EQ(t, ksys_access(uprog, 1), 0L);

	/* A set-user-ID program is answered for its real user, unless it asks
	 * for the effective one; its own identity is left as it was. */
	const struct cred *old = become_setuid_program();
	KEXPECT_EQ(t, ksys_access(umine, 4), static_cast<long>(-EACCES));
	KEXPECT_EQ(t, ksys_faccessat2(AT_FDCWD, umine, 4, AT_FLAG_EACCESS), 0L);
	KEXPECT_EQ(t, __kuid_val(current_fsuid()), OWNER);
	revert_creds(old);

	/* A plain user is answered as itself. */
	old = become(OTHER, ELSEWHERE);
	KEXPECT_EQ(t, ksys_access(umine, 4), static_cast<long>(-EACCES));
	KEXPECT_EQ(t, ksys_access(uprog, 4 | 1), 0L);
	revert_creds(old);

	files_fixture::private_files([&] {
		int pfd = open_fd(&tr, mine, O_PATH_ONLY);
		KEXPECT_EQ(t, ksys_faccessat2(pfd, uname("", 80), 4, AT_FLAG_EMPTY_PATH), 0L);
		KEXPECT_EQ(t, ksys_faccessat(pfd, uname("", 80), 4), static_cast<long>(-ENOENT));
	});
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void access_calls(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { access_calls_body(t); });
}

/* ---- chdir, fchdir, chroot ---- */

void directory_calls_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *d = add(&tr, nullptr, "d", S_IFDIR | 0755);
	struct dentry *closed = owned(add(&tr, nullptr, "closed", S_IFDIR | 0700));
	struct dentry *f = add(&tr, d, "f", S_IFREG | 0644);
	if (!d || !closed || !f) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}

	KEXPECT_EQ(t, ksys_chdir(uname("d", 0)), 0L);
	KEXPECT_TRUE(t, tr.fs.pwd.dentry == d);
	/* relative to the new directory */
	KEXPECT_EQ(t, ksys_chdir(uname("f", 0)), static_cast<long>(-ENOTDIR));
	KEXPECT_EQ(t, ksys_chdir(uname("..", 0)), 0L);
	KEXPECT_TRUE(t, tr.fs.pwd.dentry == tr.f.root);
	KEXPECT_EQ(t, ksys_chdir(uname("missing", 0)), static_cast<long>(-ENOENT));
	const struct cred *old = become(OTHER, ELSEWHERE);
	KEXPECT_EQ(t, ksys_chdir(uname("closed", 0)), static_cast<long>(-EACCES));
	revert_creds(old);
	KEXPECT_TRUE(t, tr.fs.pwd.dentry == tr.f.root);

	files_fixture::private_files([&] {
		int dfd = open_fd(&tr, d, O_PATH_ONLY | O_DIRECTORY);
		int ffd = open_fd(&tr, f, O_RDONLY);
		KEXPECT_EQ(t, ksys_fchdir(static_cast<unsigned>(ffd)), static_cast<long>(-ENOTDIR));
		KEXPECT_EQ(t, ksys_fchdir(99), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_fchdir(static_cast<unsigned>(dfd)), 0L);
		KEXPECT_TRUE(t, tr.fs.pwd.dentry == d);
	});

	/* chroot needs the change-root capability. */
	old = become(OWNER, GROUP);
	KEXPECT_EQ(t, ksys_chroot(uname("/d", 0)), static_cast<long>(-EPERM));
	revert_creds(old);
	old = become(OWNER, GROUP, cap_bit(CAP_SYS_CHROOT));
	KEXPECT_EQ(t, ksys_chroot(uname("/d", 0)), 0L);
	revert_creds(old);
	KEXPECT_TRUE(t, tr.fs.root.dentry == d);
	/* Above the new root there is nothing. */
	KEXPECT_EQ(t, ksys_chdir(uname("/../..", 0)), 0L);
	KEXPECT_TRUE(t, tr.fs.pwd.dentry == d);
	KEXPECT_EQ(t, ksys_chroot(uname("f", 0)), static_cast<long>(-ENOTDIR));

	/* The tree's own root again, before it goes. */
	struct path root = tr.root();
	set_fs_root(&tr.fs, &root);
	set_fs_pwd(&tr.fs, &root);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void directory_calls(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { directory_calls_body(t); });
}

/* ---- chmod and chown ---- */

void mode_and_owner_calls_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *f = owned(add(&tr, nullptr, "f", S_IFREG | 04755));
	struct dentry *d = owned(add(&tr, nullptr, "d", S_IFDIR | 06755));
	struct dentry *l = owned(add(&tr, nullptr, "l", S_IFLNK | 0777, "f"));
	if (!f || !d || !l) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	struct inode *fi = d_inode(f);
	const char __user *uf = uname("f", 0);
	const char __user *ul = uname("l", 16);

	/* The type stays; the twelve low bits are replaced. */
	KEXPECT_EQ(t, ksys_chmod(uf, 0170640), 0L);
	KEXPECT_EQ(t, fi->i_mode, static_cast<umode_t>(S_IFREG | 0640));
	KEXPECT_EQ(t, ksys_chmod(ul, 01604), 0L); /* through the link */
	KEXPECT_EQ(t, fi->i_mode, static_cast<umode_t>(S_IFREG | 01604));
	KEXPECT_EQ(t, ksys_fchmodat2(AT_FDCWD, ul, 0600, AT_FLAG_NO_FOLLOW), static_cast<long>(-EOPNOTSUPP));
	KEXPECT_EQ(t, ksys_fchmodat2(AT_FDCWD, uf, 0600, AT_FLAG_EACCESS), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), MNT_READ_ONLY, 0), 0);
	KEXPECT_EQ(t, ksys_chmod(uf, 0600), static_cast<long>(-EROFS));
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tr.mnt(), 0, MNT_READ_ONLY), 0);
	const struct cred *old = become(OTHER, ELSEWHERE);
	KEXPECT_EQ(t, ksys_chmod(uf, 0777), static_cast<long>(-EPERM));
	revert_creds(old);

	/* Both ids -1: only the change time moves, and a program loses its
	 * set-user-ID bit; a directory keeps its bits. */
	KEXPECT_EQ(t, ksys_chmod(uf, 04755), 0L);
	inode_set_ctime_to_ts(fi, {1, 0});
	KEXPECT_EQ(t, ksys_chown(uf, static_cast<uid_t>(-1), static_cast<gid_t>(-1)), 0L);
	KEXPECT_EQ(t, fi->i_mode, static_cast<umode_t>(S_IFREG | 0755));
	KEXPECT_EQ(t, __kuid_val(fi->i_uid), OWNER);
	KEXPECT_GT(t, inode_get_ctime(fi).tv_sec, 1LL);
	KEXPECT_EQ(t, ksys_chown(uname("d", 32), OTHER, ELSEWHERE), 0L);
	KEXPECT_EQ(t, d_inode(d)->i_mode, static_cast<umode_t>(S_IFDIR | 06755));
	KEXPECT_EQ(t, __kuid_val(d_inode(d)->i_uid), OTHER);
	KEXPECT_EQ(t, __kgid_val(d_inode(d)->i_gid), ELSEWHERE);

	/* lchown changes the link, chown what it names */
	KEXPECT_EQ(t, ksys_lchown(ul, OTHER, static_cast<gid_t>(-1)), 0L);
	KEXPECT_EQ(t, __kuid_val(d_inode(l)->i_uid), OTHER);
	KEXPECT_EQ(t, __kuid_val(fi->i_uid), OWNER);
	KEXPECT_EQ(t, ksys_chown(ul, static_cast<uid_t>(-1), ELSEWHERE), 0L);
	KEXPECT_EQ(t, __kgid_val(fi->i_gid), ELSEWHERE);
	KEXPECT_EQ(t, ksys_fchownat(AT_FDCWD, uf, 1, 1, AT_FLAG_EACCESS), static_cast<long>(-EINVAL));

	/* The owner may give the file to a group of its own, not to another
	 * user. */
	old = become(OWNER, GROUP);
	KEXPECT_EQ(t, ksys_chown(uf, static_cast<uid_t>(-1), GROUP), 0L);
	KEXPECT_EQ(t, ksys_chown(uf, OTHER, static_cast<gid_t>(-1)), static_cast<long>(-EPERM));
	revert_creds(old);

	files_fixture::private_files([&] {
		int fd = open_fd(&tr, f, O_RDONLY);
		int pfd = open_fd(&tr, f, O_PATH_ONLY);
		KEXPECT_EQ(t, ksys_fchmod(static_cast<unsigned>(fd), 0611), 0L);
		KEXPECT_EQ(t, fi->i_mode, static_cast<umode_t>(S_IFREG | 0611));
		KEXPECT_EQ(t, ksys_fchmod(static_cast<unsigned>(pfd), 0600), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_fchown(static_cast<unsigned>(fd), OTHER, GROUP), 0L);
		KEXPECT_EQ(t, __kuid_val(fi->i_uid), OTHER);
		KEXPECT_EQ(t, ksys_fchown(static_cast<unsigned>(pfd), OWNER, GROUP), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_fchmodat2(pfd, uname("", 64), 0644, AT_FLAG_EMPTY_PATH), 0L);
		KEXPECT_EQ(t, fi->i_mode, static_cast<umode_t>(S_IFREG | 0644));
		KEXPECT_EQ(t, ksys_fchownat(pfd, uname("", 64), OWNER, static_cast<gid_t>(-1), AT_FLAG_EMPTY_PATH), 0L);
		KEXPECT_EQ(t, __kuid_val(fi->i_uid), OWNER);
	});
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void mode_and_owner_calls(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { mode_and_owner_calls_body(t); });
}

/* ---- one retry after a stale answer ---- */

int stale_left, setattr_calls;

int stale_setattr(struct mnt_idmap *, struct dentry *, struct iattr *)
{
	setattr_calls++;
	if (stale_left) {
		stale_left--;
		return -ESTALE;
	}
	return 0;
}

constinit const struct inode_operations stale_iops = {.setattr = stale_setattr};

void stale_answers_retry_once_body(ktest *t)
{
	tree tr;
	if (!build(&tr)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct dentry *f = add(&tr, nullptr, "f", S_IFREG | 0644);
	if (!f) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	d_inode(f)->i_op = &stale_iops;
	const char __user *uf = uname("f", 0);
	struct {
		const char *what;
		long (*call)(const char __user *);
	} const calls[] = {
		{"chmod", [](const char __user *n) { return ksys_chmod(n, 0600); }},
		{"chown", [](const char __user *n) { return ksys_chown(n, 5, 5); }},
		{"truncate", [](const char __user *n) { return ksys_truncate(n, 0); }},
		{"utimes", [](const char __user *n) { return do_utimes(AT_FDCWD, n, nullptr, 0); }},
	};
	for (const auto &c : calls) {
		/* once stale: the second walk succeeds */
		stale_left = 1;
		setattr_calls = 0;
		long got = c.call(uf);
		if (got != 0 || setattr_calls != 2)
			ktest_fail(t, __FILE__, __LINE__, "%s once: %ld, %d calls", c.what, got, setattr_calls);
		/* always stale: given up after the second */
		stale_left = 5;
		setattr_calls = 0;
		got = c.call(uf);
		if (got != -ESTALE || setattr_calls != 2)
			ktest_fail(t, __FILE__, __LINE__, "%s always: %ld, %d calls", c.what, got, setattr_calls);
	}
	stale_left = 0;
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void stale_answers_retry_once(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { stale_answers_retry_once_body(t); });
}

void vhangup_needs_the_terminal_capability(ktest *t)
{
	sched_test::on_thread([t] {
		const struct cred *old = become(OWNER, GROUP);
		KEXPECT_EQ(t, ksys_vhangup(), static_cast<long>(-EPERM));
		revert_creds(old);
		old = become(OWNER, GROUP, cap_bit(CAP_SYS_TTY_CONFIG));
		KEXPECT_EQ(t, ksys_vhangup(), 0L);
		revert_creds(old);
	});
}

const ktest_case cases[] = {
	KTEST_CASE(truncate_calls),
	KTEST_CASE(fallocate_checks),
	KTEST_CASE(access_calls),
	KTEST_CASE(directory_calls),
	KTEST_CASE(mode_and_owner_calls),
	KTEST_CASE(stale_answers_retry_once),
	KTEST_CASE(vhangup_needs_the_terminal_capability),
	{},
};

} // namespace

KTEST_SUITE(open_calls, KTEST_LATE, cases);
