/*
 * The capability module's rules: privilege across user namespaces, capset
 * limits, the fix-up of capability sets on user-id changes, the
 * process-control options (on the running task, restored after each
 * case), the low-address mapping check and the "security." attribute
 * guards.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/lsm_hooks.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/security.h>
#include <vorix/user_namespace.h>
#include <uapi/vorix/prctl.h>
#include <uapi/vorix/securebits.h>

namespace {

/* Puts the running task's credentials back as they were. */
struct saved_creds {
	const struct cred *saved = get_cred(current_cred());

	~saved_creds()
	{
		if (current->real_cred != saved)
			commit_creds(const_cast<struct cred *>(saved));
		else
			put_cred(saved);
	}
};

kernel_cap_t caps(u64 v)
{
	return kernel_cap_t{ v };
}

/* Credentials of `euid` with the given effective set, moved into a new
 * namespace below their own when `child` is set. */
struct cred *make_cred(uid_t euid, u64 effective, bool child)
{
	struct cred *c = prepare_creds();

	if (!c)
		return nullptr;
	c->uid = c->euid = c->fsuid = KUIDT_INIT(euid);
	c->cap_effective = c->cap_permitted = caps(effective);
	if (child && create_user_ns(c)) {
		abort_creds(c);
		return nullptr;
	}
	return c;
}

void privilege_follows_the_namespace_tree(ktest *t)
{
	const u64 admin = 1ull << CAP_SYS_ADMIN;
	struct cred *root = make_cred(0, admin, false);
	struct cred *user = make_cred(1000, 0, false);
	struct cred *other = make_cred(2000, 0, false);
	/* Namespaces created by `user` and by `other`, siblings below the
	 * initial one. */
	struct cred *in_users = make_cred(1000, 0, true);
	struct cred *in_others = make_cred(2000, 0, true);
	KASSERT_TRUE(t, root && user && other && in_users && in_others);
	struct user_namespace *users_ns = in_users->user_ns;

	static const struct {
		int who; /* 0 root, 1 user, 2 other, 3 in_users, 4 in_others */
		int where; /* 0 initial, 1 users_ns */
		int result;
	} cases[] = {
		{ 0, 0, 0 },      /* effective in its own namespace */
		{ 1, 0, -EPERM }, /* not effective */
		{ 0, 1, 0 },      /* own namespace is an ancestor */
		{ 1, 1, 0 },      /* the owner of a child has everything in it */
		{ 2, 1, -EPERM }, /* not the owner */
		{ 3, 0, -EPERM }, /* a child's credentials in the parent */
		{ 4, 1, -EPERM }, /* a sibling namespace at the same level */
	};
	const struct cred *whos[] = { root, user, other, in_users, in_others };
	struct user_namespace *wheres[] = { &init_user_ns, users_ns };

	for (const auto &c : cases) {
		int r = cap_capable(whos[c.who], wheres[c.where], CAP_SYS_ADMIN, CAP_OPT_NONE);
		if (r != c.result)
			ktest_fail(t, __FILE__, __LINE__, "credential %d in namespace %d: %d, expected %d", c.who,
				   c.where, r, c.result);
		/* The framework gives the capability module's answer. */
		KEXPECT_EQ(t, security_capable(whos[c.who], wheres[c.where], CAP_SYS_ADMIN, CAP_OPT_NONE), r);
	}
	/* In its own namespace a child's effective bit decides. */
	in_users->cap_effective = caps(admin);
	KEXPECT_EQ(t, cap_capable(in_users, users_ns, CAP_SYS_ADMIN, CAP_OPT_NONE), 0);

	abort_creds(root);
	abort_creds(user);
	abort_creds(other);
	put_cred(in_users);
	put_cred(in_others);
}

void capset_keeps_sets_within_their_limits(ktest *t)
{
	const u64 kill = 1ull << CAP_KILL, chown = 1ull << CAP_CHOWN, setpcap = 1ull << CAP_SETPCAP;
	static const struct {
		const char *what;
		u64 caller_effective; /* of the current task, for CAP_SETPCAP */
		u64 eff, inh, perm;
		int result;
	} cases[] = {
		{ "within", 0, 0, kill, kill | chown, 0 },
		{ "effective beyond the new permitted", setpcap, chown, 0, kill, -EPERM },
		{ "permitted beyond the old", setpcap, 0, 0, kill | (1ull << CAP_SYS_TIME), -EPERM },
		{ "inheritable beyond held, no setpcap", 0, 0, 1ull << CAP_NET_RAW, kill, -EPERM },
		{ "inheritable beyond held, with setpcap", setpcap, 0, 1ull << CAP_NET_RAW, kill, 0 },
		{ "inheritable beyond the bounding set", setpcap, 0, 1ull << CAP_SYS_BOOT, kill, -EPERM },
	};

	for (const auto &c : cases) {
		struct cred *old = prepare_creds();
		struct cred *caller = prepare_creds();
		struct cred *new_cred = prepare_creds();
		KASSERT_TRUE(t, old && caller && new_cred);
		old->cap_permitted = caps(kill | chown | setpcap);
		old->cap_inheritable = caps(0);
		old->cap_bset = caps(CAP_VALID_MASK & ~(1ull << CAP_SYS_BOOT));
		caller->cap_effective = caps(c.caller_effective);
		new_cred->cap_ambient = caps(kill | chown);
		const kernel_cap_t eff = caps(c.eff), inh = caps(c.inh), perm = caps(c.perm);

		const struct cred *saved = override_creds(caller);
		int r = security_capset(new_cred, old, &eff, &inh, &perm);
		revert_creds(saved);
		if (r != c.result)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, expected %d", c.what, r, c.result);
		if (r == 0) {
			KEXPECT_EQ(t, new_cred->cap_permitted.val, c.perm);
			KEXPECT_EQ(t, new_cred->cap_inheritable.val, c.inh);
			/* Ambient stays within permitted and inheritable. */
			KEXPECT_EQ(t, new_cred->cap_ambient.val, kill & c.perm & c.inh);
		}
		abort_creds(old);
		put_cred(caller);
		abort_creds(new_cred);
	}
}

void user_id_changes_fix_the_capability_sets(ktest *t)
{
	const u64 all = CAP_VALID_MASK;
	const u64 fs = 0x10800021full;
	static const struct {
		const char *what;
		int flags;
		unsigned int securebits;
		uid_t old_ids[4], new_ids[4]; /* uid, euid, suid, fsuid */
		u64 perm, eff, amb;           /* of new afterwards */
		int result;
	} cases[] = {
		{ "setresuid away from root", LSM_SETID_RES, 0, { 0, 0, 0, 0 }, { 5, 5, 5, 0 }, 0, 0, 0, 0 },
		{ "the same, keeping capabilities", LSM_SETID_RES, SECBIT_KEEP_CAPS, { 0, 0, 0, 0 }, { 5, 5, 5, 0 },
		  all, 0, 0, 0 },
		{ "euid only leaves root", LSM_SETID_RE, 0, { 0, 0, 0, 0 }, { 0, 5, 0, 0 }, all, 0, 1, 0 },
		{ "euid comes back to root", LSM_SETID_RE, 0, { 0, 5, 0, 0 }, { 0, 0, 0, 0 }, all, all, 1, 0 },
		{ "no fix-up", LSM_SETID_RES, SECBIT_NO_SETUID_FIXUP, { 0, 0, 0, 0 }, { 5, 5, 5, 0 }, all, all, 1,
		  0 },
		{ "fsuid leaves root", LSM_SETID_FS, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 5 }, all, all & ~fs, 1, 0 },
		{ "bad flags", 16, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, all, all, 1, -EINVAL },
	};

	for (const auto &c : cases) {
		struct cred *caller = prepare_creds();
		struct cred *old = prepare_creds();
		struct cred *new_cred = prepare_creds();
		KASSERT_TRUE(t, caller && old && new_cred);
		caller->securebits = c.securebits;
		kuid_t *old_ids[] = { &old->uid, &old->euid, &old->suid, &old->fsuid };
		kuid_t *new_ids[] = { &new_cred->uid, &new_cred->euid, &new_cred->suid, &new_cred->fsuid };
		for (int i = 0; i < 4; i++) {
			*old_ids[i] = KUIDT_INIT(c.old_ids[i]);
			*new_ids[i] = KUIDT_INIT(c.new_ids[i]);
		}
		new_cred->cap_permitted = caps(all);
		new_cred->cap_effective = caps(c.old_ids[1] == 0 ? all : 0);
		new_cred->cap_ambient = caps(1);

		const struct cred *saved = override_creds(caller);
		int r = security_task_fix_setuid(new_cred, old, c.flags);
		revert_creds(saved);
		if (r != c.result || new_cred->cap_permitted.val != c.perm || new_cred->cap_effective.val != c.eff ||
		    new_cred->cap_ambient.val != c.amb)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, permitted %llx effective %llx ambient %llx", c.what,
				   r, new_cred->cap_permitted.val, new_cred->cap_effective.val,
				   new_cred->cap_ambient.val);
		put_cred(caller);
		abort_creds(old);
		abort_creds(new_cred);
	}

	/* fsuid to root and back: exactly the permitted file-system set. */
	struct cred *old = prepare_creds();
	struct cred *new_cred = prepare_creds();
	KASSERT_TRUE(t, old && new_cred);
	old->fsuid = KUIDT_INIT(5);
	new_cred->fsuid = GLOBAL_ROOT_UID;
	new_cred->cap_permitted = caps((1ull << CAP_CHOWN) | (1ull << CAP_KILL));
	new_cred->cap_effective = caps(0);
	KEXPECT_EQ(t, cap_task_fix_setuid(new_cred, old, LSM_SETID_FS), 0);
	KEXPECT_EQ(t, new_cred->cap_effective.val, 1ull << CAP_CHOWN);
	abort_creds(old);
	abort_creds(new_cred);
}

void process_control_options(ktest *t)
{
	static const struct {
		const char *what;
		u64 permitted, inheritable, effective;
		unsigned int securebits;
		int option;
		unsigned long a2, a3, a4;
		int result;
	} cases[] = {
		{ "bounding set read", CAP_VALID_MASK, 0, CAP_VALID_MASK, 0, PR_CAPBSET_READ, CAP_KILL, 0, 0, 1 },
		{ "bounding set read, capability 41", CAP_VALID_MASK, 0, CAP_VALID_MASK, 0, PR_CAPBSET_READ, 41, 0,
		  0, -EINVAL },
		{ "bounding set drop without setpcap", 0, 0, 0, 0, PR_CAPBSET_DROP, CAP_KILL, 0, 0, -EPERM },
		{ "bounding set drop", CAP_VALID_MASK, 0, CAP_VALID_MASK, 0, PR_CAPBSET_DROP, CAP_KILL, 0, 0, 0 },
		{ "keep-capabilities read", 0, 0, 0, SECBIT_KEEP_CAPS, PR_GET_KEEPCAPS, 0, 0, 0, 1 },
		{ "keep-capabilities 2", 0, 0, 0, 0, PR_SET_KEEPCAPS, 2, 0, 0, -EINVAL },
		{ "keep-capabilities locked", 0, 0, 0, SECBIT_KEEP_CAPS_LOCKED, PR_SET_KEEPCAPS, 1, 0, 0, -EPERM },
		{ "keep-capabilities set", 0, 0, 0, 0, PR_SET_KEEPCAPS, 1, 0, 0, 0 },
		{ "securebits read", 0, 0, 0, 0x15, PR_GET_SECUREBITS, 0, 0, 0, 0x15 },
		{ "securebits locked bit", CAP_VALID_MASK, 0, CAP_VALID_MASK, SECBIT_KEEP_CAPS_LOCKED,
		  PR_SET_SECUREBITS, SECBIT_KEEP_CAPS_LOCKED | SECBIT_KEEP_CAPS, 0, 0, -EPERM },
		{ "securebits lock released", CAP_VALID_MASK, 0, CAP_VALID_MASK, SECBIT_NOROOT_LOCKED,
		  PR_SET_SECUREBITS, 0, 0, 0, -EPERM },
		{ "securebits unknown bit", CAP_VALID_MASK, 0, CAP_VALID_MASK, 0, PR_SET_SECUREBITS, 0x100, 0, 0,
		  -EPERM },
		{ "securebits without setpcap", 0, 0, 0, 0, PR_SET_SECUREBITS, SECBIT_NOROOT, 0, 0, -EPERM },
		{ "securebits set", CAP_VALID_MASK, 0, CAP_VALID_MASK, 0, PR_SET_SECUREBITS,
		  SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0 },
		{ "ambient raise, not inheritable", 1ull << CAP_KILL, 0, 0, 0, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE,
		  CAP_KILL, 0, -EPERM },
		{ "ambient raise, forbidden", 1ull << CAP_KILL, 1ull << CAP_KILL, 0, SECBIT_NO_CAP_AMBIENT_RAISE,
		  PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_KILL, 0, -EPERM },
		{ "ambient raise", 1ull << CAP_KILL, 1ull << CAP_KILL, 0, 0, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE,
		  CAP_KILL, 0, 0 },
		{ "ambient bad capability", 0, 0, 0, 0, PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, 41, 0, -EINVAL },
		{ "ambient extra argument", 0, 0, 0, 0, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 1, -EINVAL },
		{ "ambient unknown", 0, 0, 0, 0, PR_CAP_AMBIENT, 9, CAP_KILL, 0, -EINVAL },
		{ "not a capability option", 0, 0, 0, 0, 4, 0, 0, 0, -ENOSYS },
	};

	for (const auto &c : cases) {
		saved_creds keep;
		struct cred *start = prepare_creds();
		KASSERT_TRUE(t, start);
		start->cap_permitted = caps(c.permitted);
		start->cap_inheritable = caps(c.inheritable);
		start->cap_effective = caps(c.effective);
		start->cap_ambient = caps(0);
		start->securebits = c.securebits;
		commit_creds(start);

		int r = security_task_prctl(c.option, c.a2, c.a3, c.a4, 0);
		if (r != c.result)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, expected %d", c.what, r, c.result);
	}

	/* What the successful changes left behind. */
	saved_creds keep;
	struct cred *start = prepare_creds();
	KASSERT_TRUE(t, start);
	start->cap_permitted = start->cap_inheritable = start->cap_effective = caps(CAP_VALID_MASK);
	start->cap_bset = caps(CAP_VALID_MASK);
	start->cap_ambient = caps(0);
	start->securebits = 0;
	commit_creds(start);
	KEXPECT_EQ(t, security_task_prctl(PR_CAPBSET_DROP, CAP_KILL, 0, 0, 0), 0);
	KEXPECT_EQ(t, security_task_prctl(PR_CAPBSET_READ, CAP_KILL, 0, 0, 0), 0);
	KEXPECT_EQ(t, security_task_prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0), 0);
	KEXPECT_EQ(t, security_task_prctl(PR_GET_SECUREBITS, 0, 0, 0, 0), SECBIT_KEEP_CAPS);
	KEXPECT_EQ(t, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_CHOWN, 0, 0), 0);
	KEXPECT_EQ(t, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_CHOWN, 0, 0), 1);
	KEXPECT_EQ(t, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_CHOWN, 0, 0), 0);
	KEXPECT_EQ(t, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_CHOWN, 0, 0), 0);
	KEXPECT_EQ(t, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_FOWNER, 0, 0), 0);
	KEXPECT_EQ(t, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0), 0);
	KEXPECT_EQ(t, current_cred()->cap_ambient.val, 0ull);
}

void low_mappings_and_scheduling_of_others(ktest *t)
{
	struct cred *weak = prepare_creds();
	KASSERT_TRUE(t, weak);
	weak->cap_effective = caps(0);
	weak->cap_permitted = caps(0);

	KEXPECT_EQ(t, security_mmap_addr(dac_mmap_min_addr), 0);
	KEXPECT_EQ(t, security_mmap_addr(dac_mmap_min_addr - 1), 0);
	const struct cred *saved = override_creds(weak);
	int low = security_mmap_addr(dac_mmap_min_addr - 1);
	int high = security_mmap_addr(dac_mmap_min_addr);
	/* A task with no more capabilities than the caller may be
	 * reprioritised by it; the caller's own (fuller) set may not. */
	int self = security_task_setnice(current, 0);
	revert_creds(saved);
	KEXPECT_EQ(t, low, -EPERM);
	KEXPECT_EQ(t, high, 0);
	KEXPECT_EQ(t, self, -EPERM);
	KEXPECT_EQ(t, security_task_setscheduler(current), 0);
	put_cred(weak);
}

void security_attributes_need_administration(ktest *t)
{
	struct super_block *sb = static_cast<struct super_block *>(kzalloc(sizeof(*sb), GFP_KERNEL));
	struct dentry *dentry = static_cast<struct dentry *>(kzalloc(sizeof(*dentry), GFP_KERNEL));
	if (!sb || !dentry) {
		kfree(sb);
		kfree(dentry);
		KASSERT_TRUE(t, false);
	}
	sb->s_user_ns = &init_user_ns;
	dentry->d_sb = sb;

	struct cred *weak = prepare_creds();
	KASSERT_TRUE(t, weak);
	weak->cap_effective = caps(0);

	static const struct {
		const char *name;
		int privileged, unprivileged; /* setxattr results */
	} cases[] = {
		{ "user.comment", 0, 0 },
		{ "trusted.x", 0, 0 },
		{ "security.label", 0, -EPERM },
		{ "security.capability", 0, 0 }, /* guarded by the conversion on write */
	};
	for (const auto &c : cases) {
		int priv = security_inode_setxattr(nullptr, dentry, c.name, "v", 1, 0);
		const struct cred *saved = override_creds(weak);
		int unpriv = security_inode_setxattr(nullptr, dentry, c.name, "v", 1, 0);
		int unpriv_remove = security_inode_removexattr(nullptr, dentry, c.name);
		revert_creds(saved);
		if (priv != c.privileged || unpriv != c.unprivileged)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d and %d", c.name, priv, unpriv);
		/* Removal of the capability attribute needs an inode. */
		int expect_remove = !strcmp(c.name, "security.capability") ? -EINVAL : c.unprivileged;
		KEXPECT_EQ(t, unpriv_remove, expect_remove);
	}
	put_cred(weak);
	kfree(dentry);
	kfree(sb);
}

const ktest_case cases[] = {
	KTEST_CASE(privilege_follows_the_namespace_tree),
	KTEST_CASE(capset_keeps_sets_within_their_limits),
	KTEST_CASE(user_id_changes_fix_the_capability_sets),
	KTEST_CASE(process_control_options),
	KTEST_CASE(low_mappings_and_scheduling_of_others),
	KTEST_CASE(security_attributes_need_administration),
	{},
};

} // namespace

KTEST_SUITE(capability, KTEST_LATE, cases);
