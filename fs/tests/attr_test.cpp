/*
 * Attribute changes: one table of requests through notify_change against
 * the owner, mode and flags they leave (and the error they give), the
 * set-ID drop rules, the size checks, the time fields, and the five calls
 * that set file times with their user records.
 */
#include <vorix/capability.h>
#include <vorix/completion.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/resource.h>
#include <uapi/vorix/time_types.h>
#include <uapi/vorix/utime.h>

#include "files_fixture.h"
#include "tree_fixture.h"
#include "user_fixture.h"

namespace {

using tree_fixture::become;
using tree_fixture::cap_bit;
using tree_fixture::tree;
using tree_fixture::uname;
using user_fixture::uaddr;

/* Counts the setattr calls of the fixture files that have it. */
int setattr_calls;

int counting_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	setattr_calls++;
	int error = setattr_prepare(idmap, dentry, attr);
	if (error)
		return error;
	setattr_copy(idmap, d_inode(dentry), attr);
	return 0;
}

constinit const struct inode_operations counting_iops = {.setattr = counting_setattr};

/* File owner 1000, group 100. Callers: */
constexpr uid_t OWNER = 1000, OTHER = 2000;
constexpr gid_t GROUP = 100, ELSEWHERE = 300;

struct change_case {
	const char *what;
	umode_t mode;             /* the file's mode before */
	unsigned int iflags;      /* its i_flags */
	uid_t caller;
	gid_t caller_gid;
	u64 caps;
	unsigned int valid;       /* the request */
	umode_t ia_mode;
	uid_t ia_uid;
	gid_t ia_gid;
	int want;
	umode_t mode_after;
	uid_t uid_after;
	gid_t gid_after;
	bool fs_called;           /* setattr ran */
};

constexpr umode_t REG = S_IFREG, LNK = S_IFLNK;

const change_case change_cases[] = {
	{"owner chmod", REG | 0644, 0, OWNER, GROUP, 0, IA_MODE, REG | 0600, 0, 0, 0, REG | 0600, OWNER, GROUP, true},
	{"other chmod", REG | 0644, 0, OTHER, GROUP, 0, IA_MODE, REG | 0600, 0, 0, -EPERM, REG | 0644, OWNER, GROUP,
	 true},
	{"other chmod as owner-capable", REG | 0644, 0, OTHER, GROUP, cap_bit(CAP_FOWNER), IA_MODE, REG | 0600, 0, 0, 0,
	 REG | 0600, OWNER, GROUP, true},
	{"chmod of a link", LNK | 0777, 0, OWNER, GROUP, 0, IA_MODE, LNK | 0700, 0, 0, -EOPNOTSUPP, LNK | 0777, OWNER,
	 GROUP, false},
	{"set-group-ID outside the group dropped", REG | 0644, 0, OWNER, ELSEWHERE, 0, IA_MODE, REG | 02755, 0, 0, 0,
	 REG | 0755, OWNER, GROUP, true},
	{"set-group-ID inside the group kept", REG | 0644, 0, OWNER, GROUP, 0, IA_MODE, REG | 02755, 0, 0, 0,
	 REG | 02755, OWNER, GROUP, true},
	{"set-group-ID with keep-set-ID capability", REG | 0644, 0, OWNER, ELSEWHERE, cap_bit(CAP_FSETID), IA_MODE,
	 REG | 02755, 0, 0, 0, REG | 02755, OWNER, GROUP, true},
	{"chown to the owner by the owner", REG | 0644, 0, OWNER, GROUP, 0, IA_UID, 0, OWNER, 0, 0, REG | 0644, OWNER,
	 GROUP, true},
	{"chown away by the owner", REG | 0644, 0, OWNER, GROUP, 0, IA_UID, 0, OTHER, 0, -EPERM, REG | 0644, OWNER,
	 GROUP, true},
	{"chown with the change-owner capability", REG | 0644, 0, OTHER, GROUP, cap_bit(CAP_CHOWN), IA_UID, 0, OTHER, 0,
	 0, REG | 0644, OTHER, GROUP, true},
	{"chgrp to the owner's own group", REG | 0644, 0, OWNER, ELSEWHERE, 0, IA_GID, 0, 0, ELSEWHERE, 0, REG | 0644,
	 OWNER, ELSEWHERE, true},
	{"chgrp to a foreign group", REG | 0644, 0, OWNER, GROUP, 0, IA_GID, 0, 0, ELSEWHERE, -EPERM, REG | 0644, OWNER,
	 GROUP, true},
	{"chgrp by another user", REG | 0644, 0, OTHER, ELSEWHERE, 0, IA_GID, 0, 0, ELSEWHERE, -EPERM, REG | 0644,
	 OWNER, GROUP, true},
	{"chmod of an append-only file", REG | 0644, IFLAG_APPEND, OWNER, GROUP, 0, IA_MODE, REG | 0600, 0, 0, -EPERM,
	 REG | 0644, OWNER, GROUP, false},
	{"chown of an immutable file", REG | 0644, IFLAG_IMMUTABLE, OWNER, GROUP, cap_bit(CAP_CHOWN), IA_UID, 0, OTHER,
	 0, -EPERM, REG | 0644, OWNER, GROUP, false},
	{"explicit times on an append-only file", REG | 0644, IFLAG_APPEND, OWNER, GROUP, 0,
	 IA_ATIME | IA_MTIME | IA_CTIME | IA_ATIME_SET | IA_MTIME_SET | IA_TIMES_SET, 0, 0, 0, -EPERM, REG | 0644,
	 OWNER, GROUP, false},
	{"touch of an append-only file", REG | 0644, IFLAG_APPEND, OWNER, GROUP, 0,
	 IA_ATIME | IA_MTIME | IA_CTIME | IA_TOUCH, 0, 0, 0, 0, REG | 0644, OWNER, GROUP, true},
	{"touch of an immutable file", REG | 0666, IFLAG_IMMUTABLE, OWNER, GROUP, 0,
	 IA_ATIME | IA_MTIME | IA_CTIME | IA_TOUCH, 0, 0, 0, -EPERM, REG | 0666, OWNER, GROUP, false},
	{"touch by a writer who is not the owner", REG | 0666, 0, OTHER, ELSEWHERE, 0,
	 IA_ATIME | IA_MTIME | IA_CTIME | IA_TOUCH, 0, 0, 0, 0, REG | 0666, OWNER, GROUP, true},
	{"touch by a non-owner who may not write", REG | 0644, 0, OTHER, ELSEWHERE, 0,
	 IA_ATIME | IA_MTIME | IA_CTIME | IA_TOUCH, 0, 0, 0, -EACCES, REG | 0644, OWNER, GROUP, false},
	{"explicit times by a writer who is not the owner", REG | 0666, 0, OTHER, ELSEWHERE, 0,
	 IA_ATIME | IA_MTIME | IA_CTIME | IA_ATIME_SET | IA_MTIME_SET | IA_TIMES_SET, 0, 0, 0, -EPERM, REG | 0666,
	 OWNER, GROUP, true},
	{"kill set-user-ID where there is none", REG | 0755, 0, OWNER, GROUP, 0, IA_KILL_SUID, 0, 0, 0, 0, REG | 0755,
	 OWNER, GROUP, false},
	{"kill set-user-ID", REG | 04755, 0, OWNER, GROUP, 0, IA_KILL_SUID | IA_FORCE, 0, 0, 0, 0, REG | 0755, OWNER,
	 GROUP, true},
	{"kill set-group-ID", REG | 02755, 0, OTHER, ELSEWHERE, 0, IA_KILL_SGID | IA_FORCE, 0, 0, 0, 0, REG | 0755,
	 OWNER, GROUP, true},
	{"kill both", REG | 06755, 0, OTHER, ELSEWHERE, 0, IA_KILL_SUID | IA_KILL_SGID | IA_FORCE, 0, 0, 0, 0,
	 REG | 0755, OWNER, GROUP, true},
};

void change_table_body(ktest *t)
{
	vfs_fixture::fs f;
	if (!vfs_fixture::mount(&f)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	f.sb->s_time_max = S64_MAX;
	for (const change_case &c : change_cases) {
		struct dentry *d = d_alloc_name(f.root, "x");
		struct inode *inode = vfs_fixture::make_inode(&f, c.mode);
		if (!d || !inode) {
			KEXPECT_TRUE(t, false);
			if (inode)
				iput(inode);
			dput(d);
			break;
		}
		inode->i_op = &counting_iops;
		inode->i_uid = KUIDT_INIT(OWNER);
		inode->i_gid = KGIDT_INIT(GROUP);
		inode->i_flags = c.iflags;
		d_add(d, inode);

		struct iattr attr = {};
		attr.ia_valid = c.valid;
		attr.ia_mode = c.ia_mode;
		attr.ia_vfsuid = vfsuid_t{c.ia_uid};
		attr.ia_vfsgid = vfsgid_t{c.ia_gid};
		setattr_calls = 0;

		const struct cred *old = become(c.caller, c.caller_gid, c.caps);
		inode_lock(inode);
		int got = notify_change(&nop_mnt_idmap, d, &attr, nullptr);
		inode_unlock(inode);
		revert_creds(old);

		if (got != c.want || inode->i_mode != c.mode_after || __kuid_val(inode->i_uid) != c.uid_after ||
		    __kgid_val(inode->i_gid) != c.gid_after || (setattr_calls > 0) != c.fs_called)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d mode %o uid %u gid %u setattr %d", c.what, got,
				   inode->i_mode, __kuid_val(inode->i_uid), __kgid_val(inode->i_gid), setattr_calls);
		d_drop(d);
		dput(d);
	}
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

void change_table(ktest *t)
{
	sched_test::on_thread([t] { change_table_body(t); });
}

/* Which set-ID bits a write must drop, by mode, type and caller. */
void drop_rules(ktest *t)
{
	vfs_fixture::fs f;
	if (!vfs_fixture::mount(&f)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct inode *inode = vfs_fixture::make_inode(&f, S_IFREG);
	KASSERT_TRUE(t, inode);
	inode->i_uid = KUIDT_INIT(OWNER);
	inode->i_gid = KGIDT_INIT(GROUP);

	struct {
		umode_t mode;
		gid_t caller_gid;
		u64 caps;
		int sgid, suidgid;
	} const cases[] = {
		{S_IFREG | 06710, GROUP, 0, IA_KILL_SGID, IA_KILL_SUID | IA_KILL_SGID},
		{S_IFREG | 06710, GROUP, cap_bit(CAP_FSETID), IA_KILL_SGID, 0},
		{S_IFDIR | 06710, GROUP, 0, IA_KILL_SGID, 0},
		/* set-group-ID without group-execute marks locking, not a program */
		{S_IFREG | 02640, GROUP, 0, 0, 0},
		{S_IFREG | 02640, ELSEWHERE, 0, IA_KILL_SGID, IA_KILL_SGID},
		{S_IFREG | 02640, ELSEWHERE, cap_bit(CAP_FSETID), 0, 0},
		{S_IFREG | 04644, GROUP, 0, 0, IA_KILL_SUID},
		{S_IFREG | 0755, GROUP, 0, 0, 0},
	};
	for (const auto &c : cases) {
		inode->i_mode = c.mode;
		const struct cred *old = become(OTHER, c.caller_gid, c.caps);
		KEXPECT_EQ(t, setattr_should_drop_sgid(&nop_mnt_idmap, inode), c.sgid);
		KEXPECT_EQ(t, setattr_should_drop_suidgid(&nop_mnt_idmap, inode), c.suidgid);
		revert_creds(old);
	}
	inode->i_mode = S_IFREG;
	iput(inode);
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

/* The size checks run on a thread of their own, whose file-size limit
 * and signals the case may change. */
struct size_probe {
	struct inode *inode;
	int err[6];
	bool xfsz[6];
	struct completion done;
};

int size_probe_fn(void *data)
{
	size_probe *p = static_cast<size_probe *>(data);
	struct inode *inode = p->inode;
	const loff_t offsets[6] = {-1, 50, 150, 1000, 99, 400};

	allow_signal(SIGXFSZ);
	current->signal->rlim[RLIMIT_FSIZE].rlim_cur = 150;
	inode->i_sb->s_maxbytes = 300;
	for (int i = 0; i < 6; i++) {
		if (i == 4)
			inode->i_flags |= S_SWAPFILE;
		if (i == 5)
			current->signal->rlim[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;
		p->err[i] = inode_newsize_ok(inode, offsets[i]);
		p->xfsz[i] = sigismember(&current->pending.signal, SIGXFSZ);
		flush_signals(current);
	}
	inode->i_flags &= ~S_SWAPFILE;
	complete(&p->done);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

void size_checks(ktest *t)
{
	vfs_fixture::fs f;
	if (!vfs_fixture::mount(&f)) {
		KEXPECT_TRUE(t, false);
		return;
	}
	struct inode *inode = vfs_fixture::make_inode(&f, S_IFREG | 0644);
	KASSERT_TRUE(t, inode);
	inode->i_size = 100;

	size_probe p = {};
	p.inode = inode;
	init_completion(&p.done);
	struct task_struct *k = kthread_run(size_probe_fn, &p, "ktest_newsize");
	if (!IS_ERR(k)) {
		wait_for_completion(&p.done);
		KEXPECT_EQ(t, kthread_stop(k), 0);
		/* negative; shrinking; growing up to the limit; past the limit
		 * (with the signal); cutting a swap file; growing past the
		 * largest size without a limit (no signal) */
		const int want[6] = {-EINVAL, 0, 0, -EFBIG, -ETXTBSY, -EFBIG};
		const bool xfsz[6] = {false, false, false, true, false, false};
		for (int i = 0; i < 6; i++) {
			KEXPECT_EQ(t, p.err[i], want[i]);
			KEXPECT_EQ(t, p.xfsz[i], xfsz[i]);
		}
	}
	KEXPECT_TRUE(t, !IS_ERR(k));

	/* A content-verified file is never resized, not even by force. */
	struct dentry *d = d_alloc_name(f.root, "v");
	KASSERT_TRUE(t, d);
	d_add(d, inode);
	inode->i_flags |= IFLAG_VERITY;
	struct iattr attr = {};
	attr.ia_valid = IA_SIZE | IA_FORCE;
	attr.ia_size = 10;
	KEXPECT_EQ(t, setattr_prepare(&nop_mnt_idmap, d, &attr), -EPERM);
	inode->i_flags &= ~IFLAG_VERITY;
	KEXPECT_EQ(t, setattr_prepare(&nop_mnt_idmap, d, &attr), 0);
	d_drop(d);
	dput(d);
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

/* The times a change writes: now for the change time, the given ones cut
 * to the file system's granularity. */
void change_times(ktest *t)
{
	sched_test::on_thread([t] {
		vfs_fixture::fs f;
		if (!vfs_fixture::mount(&f)) {
			KEXPECT_TRUE(t, false);
			return;
		}
		f.sb->s_time_gran = 1000;
		f.sb->s_time_max = S64_MAX;
		struct dentry *d = vfs_fixture::add_child(&f, f.root, "x", S_IFREG | 0644);
		KASSERT_TRUE(t, d && d_inode(d));
		struct inode *inode = d_inode(d);

		struct timespec64 before = current_time(inode);
		struct iattr attr = {};
		attr.ia_valid = IA_ATIME | IA_MTIME | IA_CTIME | IA_ATIME_SET | IA_MTIME_SET;
		attr.ia_atime = {5, 123456789};
		attr.ia_mtime = {0x100000000LL, 999999999};
		inode_lock(inode);
		KEXPECT_EQ(t, notify_change(&nop_mnt_idmap, d, &attr, nullptr), 0);
		inode_unlock(inode);
		KEXPECT_EQ(t, inode->i_atime.tv_sec, 5LL);
		KEXPECT_EQ(t, inode->i_atime.tv_nsec, 123456000L);
		KEXPECT_EQ(t, inode->i_mtime.tv_sec, 0x100000000LL);
		KEXPECT_EQ(t, inode->i_mtime.tv_nsec, 999999000L);
		KEXPECT_GE(t, timespec64_compare(&inode->__i_ctime, &before), 0);
		KEXPECT_EQ(t, inode->__i_ctime.tv_nsec % 1000, 0L);

		/* Without the _SET bits both times become now. */
		attr = {};
		attr.ia_valid = IA_ATIME | IA_MTIME | IA_CTIME;
		inode_lock(inode);
		KEXPECT_EQ(t, notify_change(&nop_mnt_idmap, d, &attr, nullptr), 0);
		inode_unlock(inode);
		KEXPECT_GE(t, timespec64_compare(&inode->i_atime, &before), 0);
		KEXPECT_TRUE(t, timespec64_equal(&inode->i_atime, &inode->i_mtime));

		/* An owner the file system cannot show is not rewritten. */
		inode->i_uid = INVALID_UID;
		attr = {};
		attr.ia_valid = IA_MODE;
		attr.ia_mode = S_IFREG | 0600;
		inode_lock(inode);
		KEXPECT_EQ(t, notify_change(&nop_mnt_idmap, d, &attr, nullptr), -EOVERFLOW);
		inode_unlock(inode);
		KEXPECT_EQ(t, inode->i_mode, static_cast<umode_t>(S_IFREG | 0644));
		inode->i_uid = GLOBAL_ROOT_UID;

		dput(d);
		KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
	});
}

/* ---- the calls that set file times ---- */

constexpr unsigned long REC = 0x1000;

struct times_tree {
	tree tr;
	struct dentry *mine, *shared, *append, *link;
};

bool build_times(times_tree *tt)
{
	if (!build(&tt->tr))
		return false;
	tt->tr.f.sb->s_time_gran = 1;
	tt->mine = tree_fixture::add(&tt->tr, nullptr, "mine", S_IFREG | 0644);
	tt->shared = tree_fixture::add(&tt->tr, nullptr, "shared", S_IFREG | 0666);
	tt->append = tree_fixture::add(&tt->tr, nullptr, "append", S_IFREG | 0666, nullptr, IFLAG_APPEND);
	tt->link = tree_fixture::add(&tt->tr, nullptr, "link", S_IFLNK | 0777, "mine");
	if (!tt->mine || !tt->shared || !tt->append || !tt->link)
		return false;
	struct dentry *const all[] = {tt->mine, tt->shared, tt->append, tt->link};
	for (struct dentry *d : all) {
		d_inode(d)->i_uid = KUIDT_INIT(OWNER);
		d_inode(d)->i_gid = KGIDT_INIT(GROUP);
		d_inode(d)->i_atime = {1, 1};
		d_inode(d)->i_mtime = {2, 2};
	}
	return true;
}

struct __kernel_timespec __user *put_times64(s64 a, long long an, s64 m, long long mn)
{
	struct __kernel_timespec ts[2] = {{a, an}, {m, mn}};
	auto *u = reinterpret_cast<struct __kernel_timespec __user *>(uaddr(REC));
	return copy_to_user(u, ts, sizeof(ts)) ? nullptr : u;
}

struct old_timespec32 __user *put_times32(s32 a, s32 an, s32 m, s32 mn)
{
	struct old_timespec32 ts[2] = {{a, an}, {m, mn}};
	auto *u = reinterpret_cast<struct old_timespec32 __user *>(uaddr(REC + 64));
	return copy_to_user(u, ts, sizeof(ts)) ? nullptr : u;
}

struct old_timeval32 __user *put_timeval(s32 a, s32 au, s32 m, s32 mu)
{
	struct old_timeval32 tv[2] = {{a, au}, {m, mu}};
	auto *u = reinterpret_cast<struct old_timeval32 __user *>(uaddr(REC + 128));
	return copy_to_user(u, tv, sizeof(tv)) ? nullptr : u;
}

bool times_are(struct dentry *d, time64_t a, long an, time64_t m, long mn)
{
	struct inode *inode = d_inode(d);
	return inode->i_atime.tv_sec == a && inode->i_atime.tv_nsec == an && inode->i_mtime.tv_sec == m &&
	       inode->i_mtime.tv_nsec == mn;
}

void time_calls_body(ktest *t)
{
	times_tree tt;
	if (!build_times(&tt)) {
		KEXPECT_TRUE(t, false);
		teardown(&tt.tr);
		return;
	}
	const char __user *mine = uname("mine", 0);
	const char __user *shared = uname("shared", 16);
	const char __user *append = uname("append", 32);
	const char __user *link = uname("link", 48);
	const char __user *missing = uname("missing", 64);

	/* Both omitted: done before the name is even looked up. */
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, missing, put_times32(0, UTIME_OMIT, 0, UTIME_OMIT), 0), 0L);
	KEXPECT_EQ(t, ksys_utimensat_time64(AT_FDCWD, missing, put_times64(0, UTIME_OMIT, 0, UTIME_OMIT), 0), 0L);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, missing, nullptr, 0), static_cast<long>(-ENOENT));

	/* Explicit values, whole 64-bit seconds; only the low word of the
	 * 64-bit nanoseconds counts. */
	KEXPECT_EQ(t, ksys_utimensat_time64(AT_FDCWD, mine, put_times64(0x123456789LL, 7, 9, (1LL << 32) | 8), 0), 0L);
	KEXPECT_TRUE(t, times_are(tt.mine, 0x123456789LL, 7, 9, 8));
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, put_times32(-5, 1, 6, 2), 0), 0L);
	KEXPECT_TRUE(t, times_are(tt.mine, -5, 1, 6, 2));
	/* One omitted, one given */
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, put_times32(0, UTIME_OMIT, 60, 3), 0), 0L);
	KEXPECT_TRUE(t, times_are(tt.mine, -5, 1, 60, 3));
	/* Now for one, a value for the other */
	struct timespec64 before = current_time(d_inode(tt.mine));
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, put_times32(0, UTIME_NOW, 70, 4), 0), 0L);
	KEXPECT_GE(t, timespec64_compare(&d_inode(tt.mine)->i_atime, &before), 0);
	KEXPECT_EQ(t, d_inode(tt.mine)->i_mtime.tv_sec, 70LL);

	/* Invalid nanoseconds */
	const s32 bad_nsec[] = {1000000000, -1, UTIME_OMIT + 2};
	for (s32 n : bad_nsec) {
		KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, put_times32(0, n, 0, 0), 0), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, put_times32(0, 0, 0, n), 0), static_cast<long>(-EINVAL));
	}
	/* Flags of the two forms */
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, nullptr, AT_FLAG_EACCESS), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, nullptr, nullptr, 0), static_cast<long>(-EFAULT));
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, static_cast<struct old_timespec32 __user *>(user_fixture::bad_user_ptr()), 0),
		   static_cast<long>(-EFAULT));

	/* Without following, the link's own times change. */
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, link, put_times32(11, 0, 12, 0), AT_FLAG_NO_FOLLOW), 0L);
	KEXPECT_TRUE(t, times_are(tt.link, 11, 0, 12, 0));
	KEXPECT_FALSE(t, times_are(tt.mine, 11, 0, 12, 0));
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, link, put_times32(13, 0, 14, 0), 0), 0L);
	KEXPECT_TRUE(t, times_are(tt.mine, 13, 0, 14, 0));

	/* A writer who does not own the file may set now, not a value. */
	const struct cred *old = become(OTHER, ELSEWHERE);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, shared, nullptr, 0), 0L);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, shared, put_times32(0, UTIME_NOW, 0, UTIME_NOW), 0), 0L);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, shared, put_times32(0, UTIME_NOW, 5, 0), 0),
		   static_cast<long>(-EPERM));
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, nullptr, 0), static_cast<long>(-EACCES));
	revert_creds(old);
	/* An append-only file takes now, never a value, even from its owner. */
	old = become(OWNER, GROUP);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, append, nullptr, 0), 0L);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, append, put_times32(0, UTIME_NOW, 0, UTIME_NOW), 0), 0L);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, append, put_times32(1, 0, 1, 0), 0), static_cast<long>(-EPERM));
	revert_creds(old);

	/* utimes and futimesat: microseconds */
	KEXPECT_EQ(t, ksys_utimes(mine, put_timeval(21, 5, 22, 999999)), 0L);
	KEXPECT_TRUE(t, times_are(tt.mine, 21, 5000, 22, 999999000));
	KEXPECT_EQ(t, ksys_utimes(mine, put_timeval(21, 1000000, 22, 0)), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_utimes(mine, put_timeval(21, 0, 22, UTIME_OMIT)), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_utimes(mine, put_timeval(21, -1, 22, 0)), static_cast<long>(-EINVAL));
	KEXPECT_EQ(t, ksys_futimesat(AT_FDCWD, mine, put_timeval(31, 0, 32, 0)), 0L);
	KEXPECT_TRUE(t, times_are(tt.mine, 31, 0, 32, 0));
	before = current_time(d_inode(tt.mine));
	KEXPECT_EQ(t, ksys_utimes(mine, nullptr), 0L);
	KEXPECT_GE(t, timespec64_compare(&d_inode(tt.mine)->i_mtime, &before), 0);

	/* utime: whole seconds */
	struct old_utimbuf32 ub = {41, 42};
	auto *uub = reinterpret_cast<struct old_utimbuf32 __user *>(uaddr(REC + 192));
	KEXPECT_EQ(t, copy_to_user(uub, &ub, sizeof(ub)), 0ul);
	KEXPECT_EQ(t, ksys_utime(mine, uub), 0L);
	KEXPECT_TRUE(t, times_are(tt.mine, 41, 0, 42, 0));
	KEXPECT_EQ(t, ksys_utime(mine, static_cast<struct old_utimbuf32 __user *>(user_fixture::bad_user_ptr())),
		   static_cast<long>(-EFAULT));

	/* The descriptor form */
	files_fixture::private_files([&] {
		int fd = tree_fixture::open_fd(&tt.tr, tt.mine, O_RDONLY);
		int pfd = tree_fixture::open_fd(&tt.tr, tt.mine, O_PATH_ONLY);
		KEXPECT_GE(t, fd, 0);
		KEXPECT_GE(t, pfd, 0);
		KEXPECT_EQ(t, ksys_utimensat(fd, nullptr, put_times32(51, 0, 52, 0), 0), 0L);
		KEXPECT_TRUE(t, times_are(tt.mine, 51, 0, 52, 0));
		KEXPECT_EQ(t, ksys_utimensat(fd, nullptr, nullptr, AT_FLAG_NO_FOLLOW), static_cast<long>(-EINVAL));
		KEXPECT_EQ(t, ksys_utimensat(pfd, nullptr, nullptr, 0), static_cast<long>(-EBADF));
		KEXPECT_EQ(t, ksys_utimensat(99, nullptr, nullptr, 0), static_cast<long>(-EBADF));
		/* An empty name on the descriptor with the flag */
		KEXPECT_EQ(t, ksys_utimensat(pfd, uname("", 80), put_times32(61, 0, 62, 0), AT_FLAG_EMPTY_PATH), 0L);
		KEXPECT_TRUE(t, times_are(tt.mine, 61, 0, 62, 0));
		KEXPECT_EQ(t, ksys_utimensat(pfd, uname("", 80), nullptr, 0), static_cast<long>(-ENOENT));
	});

	/* A read-only mount refuses before any permission check. */
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tt.tr.mnt(), MNT_READ_ONLY, 0), 0);
	KEXPECT_EQ(t, ksys_utimensat(AT_FDCWD, mine, nullptr, 0), static_cast<long>(-EROFS));
	KEXPECT_EQ(t, vfs_fixture::set_mount_flags(tt.tr.mnt(), 0, MNT_READ_ONLY), 0);

	KEXPECT_EQ(t, teardown(&tt.tr), 0);
}

void time_calls(ktest *t)
{
	user_fixture::with_user_memory(t, [t] { time_calls_body(t); });
}

const ktest_case cases[] = {
	KTEST_CASE(change_table),
	KTEST_CASE(drop_rules),
	KTEST_CASE(size_checks),
	KTEST_CASE(change_times),
	KTEST_CASE(time_calls),
	{},
};

} // namespace

KTEST_SUITE(attr, KTEST_LATE, cases);
