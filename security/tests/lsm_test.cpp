/*
 * The security framework: module ordering from "lsm=" and "security=" over
 * a table of its own (with a module that needs blob space), the wrappers'
 * defaults with no module answering, and the special walks with entries
 * a case puts on a list for its own duration.
 */
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/lsm_hooks.h>
#include <vorix/namei.h>
#include <vorix/rculist.h>
#include <vorix/rcupdate.h>
#include <vorix/string.h>
#include <uapi/vorix/prctl.h>

namespace {

int nop_init(void)
{
	return 0;
}

/* A table like the full system's: capability first, Landlock (with its
 * blob needs) placed by the order string, integrity last. */
struct table {
	struct lsm_blob_sizes landlock_blobs = { .lbs_cred = 4, .lbs_file = 2, .lbs_backing_file = 0,
						 .lbs_inode = 4, .lbs_sock = 0, .lbs_superblock = 4,
						 .lbs_ipc = 0, .lbs_msg_msg = 0, .lbs_task = 0,
						 .lbs_xattr_count = 0 };
	struct lsm_info mods[3] = {
		{ "capability", LSM_ORDER_FIRST, 0, nullptr, nop_init, nullptr },
		{ "landlock", LSM_ORDER_MUTABLE, 0, nullptr, nop_init, &landlock_blobs },
		{ "integrity", LSM_ORDER_LAST, 0, nullptr, nop_init, nullptr },
	};
	struct lsm_info *ordered[4] = {};
	struct lsm_blob_sizes totals = {};
	int n = 0;

	void order(const char *lsm, const char *major)
	{
		n = lsm_order_modules(mods, 3, lsm, major, ordered, &totals);
	}
};

/* The ordered names and the enabled ones, comma-separated. */
void names(struct lsm_info **ordered, int n, char *all, char *enabled, size_t size)
{
	all[0] = enabled[0] = '\0';
	for (int i = 0; i < n; i++) {
		if (all[0])
			strlcat(all, ",", size);
		strlcat(all, ordered[i]->name, size);
		if (!lsm_is_enabled(ordered[i]))
			continue;
		if (enabled[0])
			strlcat(enabled, ",", size);
		strlcat(enabled, ordered[i]->name, size);
	}
}

void order_follows_lsm_and_security(ktest *t)
{
	static const struct {
		const char *lsm, *major;
		const char *ordered, *enabled;
	} cases[] = {
		/* The built-in order names Landlock. */
		{ nullptr, nullptr, "capability,landlock,integrity", "capability,landlock,integrity" },
		{ "", nullptr, "capability,integrity", "capability,integrity" },
		{ "capability,integrity", nullptr, "capability,integrity", "capability,integrity" },
		{ "landlock,landlock,nosuch", nullptr, "capability,landlock,integrity",
		  "capability,landlock,integrity" },
		{ nullptr, "landlock", "capability,landlock,integrity", "capability,landlock,integrity" },
		/* "lsm=" supersedes "security=". */
		{ "integrity", "landlock", "capability,integrity", "capability,integrity" },
	};

	for (const auto &c : cases) {
		table tb;
		char all[64], enabled[64];

		tb.order(c.lsm, c.major);
		names(tb.ordered, tb.n, all, enabled, sizeof(all));
		if (strcmp(all, c.ordered) || strcmp(enabled, c.enabled))
			ktest_fail(t, __FILE__, __LINE__, "lsm=%s security=%s: ordered %s enabled %s",
				   c.lsm ? c.lsm : "(none)", c.major ? c.major : "(none)", all, enabled);
		/* A module left out is disabled, not undecided. */
		KEXPECT_TRUE(t, tb.mods[1].enabled != nullptr);
		KEXPECT_TRUE(t, tb.ordered[tb.n] == nullptr);
	}
}

void blobs_are_laid_out_for_the_enabled_modules(ktest *t)
{
	table tb;

	tb.order(nullptr, nullptr);
	KEXPECT_EQ(t, tb.totals.lbs_cred, 4);
	KEXPECT_EQ(t, tb.totals.lbs_file, 2);
	/* 8 bytes of every inode blob carry its deferred free. */
	KEXPECT_EQ(t, tb.totals.lbs_inode, 12);
	KEXPECT_EQ(t, tb.totals.lbs_superblock, 4);
	KEXPECT_EQ(t, tb.totals.lbs_task, 0);
	KEXPECT_EQ(t, tb.totals.lbs_ipc, 0);
	KEXPECT_EQ(t, tb.totals.lbs_sock, 0);
	KEXPECT_EQ(t, tb.landlock_blobs.lbs_cred, 0);
	KEXPECT_EQ(t, tb.landlock_blobs.lbs_inode, 8);
	KEXPECT_EQ(t, tb.landlock_blobs.lbs_superblock, 0);

	/* Landlock left out: no blob at all. */
	table off;
	off.order("", nullptr);
	KEXPECT_EQ(t, off.totals.lbs_cred, 0);
	KEXPECT_EQ(t, off.totals.lbs_inode, 0);
	KEXPECT_EQ(t, off.landlock_blobs.lbs_inode, 4);
}

/* Legacy major modules: only the one "security=" names runs; exclusive
 * modules: only the first enabled one. */
void legacy_major_and_exclusive_modules(ktest *t)
{
	static const struct {
		const char *lsm, *major;
		const char *enabled;
	} cases[] = {
		{ "alpha,beta,gamma", nullptr, "alpha,beta,omega" },
		{ nullptr, "beta", "beta,omega" },
		{ "gamma,beta", nullptr, "gamma,omega" },
		{ "alpha", "beta", "alpha,omega" },
	};

	for (const auto &c : cases) {
		struct lsm_info mods[] = {
			{ "alpha", LSM_ORDER_MUTABLE, LSM_FLAG_LEGACY_MAJOR, nullptr, nop_init, nullptr },
			{ "beta", LSM_ORDER_MUTABLE, LSM_FLAG_LEGACY_MAJOR | LSM_FLAG_EXCLUSIVE, nullptr, nop_init,
			  nullptr },
			{ "gamma", LSM_ORDER_MUTABLE, LSM_FLAG_EXCLUSIVE, nullptr, nop_init, nullptr },
			{ "omega", LSM_ORDER_LAST, 0, nullptr, nop_init, nullptr },
		};
		struct lsm_info *ordered[5] = {};
		struct lsm_blob_sizes totals = {};
		char all[64], enabled[64];

		int n = lsm_order_modules(mods, 4, c.lsm, c.major, ordered, &totals);
		names(ordered, n, all, enabled, sizeof(all));
		if (strcmp(enabled, c.enabled))
			ktest_fail(t, __FILE__, __LINE__, "lsm=%s security=%s: enabled %s, expected %s",
				   c.lsm ? c.lsm : "(none)", c.major ? c.major : "(none)", enabled, c.enabled);
	}
}

void the_running_system_has_capability_and_integrity(ktest *t)
{
	KEXPECT_STREQ(t, lsm_names, "capability");
	/* The capability module decides privilege checks. */
	KEXPECT_FALSE(t, list_empty(&security_hook_heads.capable));
	KEXPECT_STREQ(t, list_first_entry(&security_hook_heads.capable, struct security_hook_list, list)->lsm,
		      "capability");
	KEXPECT_EQ(t, blob_sizes.lbs_inode, 0);
	KEXPECT_EQ(t, blob_sizes.lbs_cred, 0);
}

void empty_lists_give_each_wrappers_default(ktest *t)
{
	struct inode inode = {};
	char *buffer = reinterpret_cast<char *>(1);
	u32 secid = 7;
	unsigned long kflags = 0;
	void *opts = &kflags;

	KEXPECT_EQ(t, security_binder_set_context_mgr(current_cred()), 0);
	KEXPECT_EQ(t, security_fs_context_parse_param(nullptr, nullptr), -ENOPARAM);
	KEXPECT_EQ(t, security_getprocattr(current, nullptr, "current", &buffer), -EINVAL);
	KEXPECT_EQ(t, security_setprocattr("capability", "current", nullptr, 0), -EINVAL);
	KEXPECT_EQ(t, security_secid_to_secctx(0, &buffer, &secid), -EOPNOTSUPP);
	KEXPECT_EQ(t, security_inode_copy_up_xattr("user.x"), 0);
	KEXPECT_EQ(t, security_inode_init_security(&inode, nullptr, nullptr, nullptr, nullptr), 0);
	KEXPECT_EQ(t, security_sb_set_mnt_opts(nullptr, nullptr, 0, &kflags), 0);
	KEXPECT_EQ(t, security_sb_set_mnt_opts(nullptr, opts, 0, &kflags), -EOPNOTSUPP);
	KEXPECT_EQ(t, security_key_getsecurity(nullptr, &buffer), 0);
	KEXPECT_TRUE(t, buffer == nullptr);
	security_current_getsecid_subj(&secid);
	KEXPECT_EQ(t, secid, 0u);
	/* The capability module passes over options it does not know. */
	KEXPECT_EQ(t, security_task_prctl(9999, 0, 0, 0, 0), -ENOSYS);
	KEXPECT_EQ(t, security_locked_down(LOCKDOWN_DEV_MEM), 0);
	KEXPECT_STREQ(t, lockdown_reasons[LOCKDOWN_DEV_MEM], "/dev/mem,kmem,port");
	KEXPECT_STREQ(t, lockdown_reasons[LOCKDOWN_CONFIDENTIALITY_MAX], "confidentiality");

	/* A private inode is never shown to the modules. */
	inode.i_flags = IFLAG_PRIVATE;
	KEXPECT_EQ(t, security_inode_getsecurity(nullptr, &inode, "capability", nullptr, false), -EOPNOTSUPP);
	KEXPECT_EQ(t, security_inode_setsecurity(&inode, "capability", nullptr, 0, 0), -EOPNOTSUPP);
}

/* ---- special walks, with entries of the case's own ---- */

struct probe {
	int calls;
	int answer;
};
probe probes[3];

int prctl_probe(int i)
{
	probes[i].calls++;
	return probes[i].answer;
}
int prctl0(int, unsigned long, unsigned long, unsigned long, unsigned long) { return prctl_probe(0); }
int prctl1(int, unsigned long, unsigned long, unsigned long, unsigned long) { return prctl_probe(1); }
int prctl2(int, unsigned long, unsigned long, unsigned long, unsigned long) { return prctl_probe(2); }
int param0(struct fs_context *, struct fs_parameter *) { return prctl_probe(0); }
int param1(struct fs_context *, struct fs_parameter *) { return prctl_probe(1); }
int param2(struct fs_context *, struct fs_parameter *) { return prctl_probe(2); }

/* Entries live in static storage: a walker that was on one when it left
 * its list still finds its way on. */
struct security_hook_list prctl_hooks[] = {
	LSM_HOOK_INIT(task_prctl, prctl0),
	LSM_HOOK_INIT(task_prctl, prctl1),
	LSM_HOOK_INIT(task_prctl, prctl2),
};
struct security_hook_list param_hooks[] = {
	LSM_HOOK_INIT(fs_context_parse_param, param0),
	LSM_HOOK_INIT(fs_context_parse_param, param1),
	LSM_HOOK_INIT(fs_context_parse_param, param2),
};

/* Puts entries on their lists for a case and takes them off again. */
struct temporary_hooks {
	struct security_hook_list *hooks;
	int count;

	temporary_hooks(struct security_hook_list *h, int n) : hooks(h), count(n)
	{
		for (int i = 0; i < count; i++) {
			hooks[i].lsm = "test";
			list_add_tail_rcu(&hooks[i].list, hooks[i].head);
		}
	}
	~temporary_hooks()
	{
		for (int i = 0; i < count; i++)
			list_del_rcu(&hooks[i].list);
		synchronize_rcu();
	}
};

struct walk_case {
	int answers[3];
	int result;
	int calls[3];
};

void prctl_and_parameter_walks_skip_their_pass_values(ktest *t)
{
	/* -ENOSYS passes a process-control option on; 0 is kept while the
	 * walk goes on; another answer ends it. */
	static const walk_case prctl_cases[] = {
		{ { -ENOSYS, -ENOSYS, -ENOSYS }, -ENOSYS, { 1, 1, 1 } },
		{ { -ENOSYS, 0, -ENOSYS }, 0, { 1, 1, 1 } },
		{ { 0, -EPERM, 0 }, -EPERM, { 1, 1, 0 } },
		{ { 5, 0, 0 }, 5, { 1, 0, 0 } },
	};
	/* The same with -ENOPARAM for a mount parameter. */
	static const walk_case param_cases[] = {
		{ { -ENOPARAM, -ENOPARAM, -ENOPARAM }, -ENOPARAM, { 1, 1, 1 } },
		{ { -ENOPARAM, 0, -ENOPARAM }, 0, { 1, 1, 1 } },
		{ { 0, -EINVAL, 0 }, -EINVAL, { 1, 1, 0 } },
	};

	{
		temporary_hooks on(prctl_hooks, 3);
		for (const auto &c : prctl_cases) {
			for (int i = 0; i < 3; i++)
				probes[i] = { 0, c.answers[i] };
			KEXPECT_EQ(t, security_task_prctl(9999, 0, 0, 0, 0), c.result);
			for (int i = 0; i < 3; i++)
				KEXPECT_EQ(t, probes[i].calls, c.calls[i]);
		}
	}
	{
		temporary_hooks on(param_hooks, 3);
		for (const auto &c : param_cases) {
			for (int i = 0; i < 3; i++)
				probes[i] = { 0, c.answers[i] };
			KEXPECT_EQ(t, security_fs_context_parse_param(nullptr, nullptr), c.result);
			for (int i = 0; i < 3; i++)
				KEXPECT_EQ(t, probes[i].calls, c.calls[i]);
		}
	}
	KEXPECT_EQ(t, security_task_prctl(9999, 0, 0, 0, 0), -ENOSYS);
}

/* A module that refuses to move `from` into `to_dir`, only that way. */
struct dentry rename_a, rename_b;
struct inode rename_dir_a, rename_dir_b;
int one_way_rename(struct inode *, struct dentry *old_dentry, struct inode *new_dir, struct dentry *)
{
	return old_dentry == &rename_b && new_dir == &rename_dir_a ? -EACCES : 0;
}
int refuse_private(struct inode *inode, int)
{
	return inode == &rename_dir_a ? -EACCES : 0;
}
struct security_hook_list rename_hooks[] = {
	LSM_HOOK_INIT(inode_rename, one_way_rename),
	LSM_HOOK_INIT(inode_permission, refuse_private),
};

void exchange_asks_both_directions_and_private_inodes_skip(ktest *t)
{
	temporary_hooks on(rename_hooks, 2);

	KEXPECT_EQ(t, security_inode_rename(&rename_dir_a, &rename_a, &rename_dir_b, &rename_b, 0), 0);
	KEXPECT_EQ(t, security_inode_rename(&rename_dir_a, &rename_a, &rename_dir_b, &rename_b,
					    RENAME_FLAG_EXCHANGE),
		   -EACCES);
	KEXPECT_EQ(t, security_inode_rename(&rename_dir_b, &rename_b, &rename_dir_a, &rename_a, 0), -EACCES);

	KEXPECT_EQ(t, security_inode_permission(&rename_dir_a, MAY_READ), -EACCES);
	rename_dir_a.i_flags |= IFLAG_PRIVATE;
	KEXPECT_EQ(t, security_inode_permission(&rename_dir_a, MAY_READ), 0);
	rename_dir_a.i_flags &= ~IFLAG_PRIVATE;
}

const ktest_case cases[] = {
	KTEST_CASE(order_follows_lsm_and_security),
	KTEST_CASE(blobs_are_laid_out_for_the_enabled_modules),
	KTEST_CASE(legacy_major_and_exclusive_modules),
	KTEST_CASE(the_running_system_has_capability_and_integrity),
	KTEST_CASE(empty_lists_give_each_wrappers_default),
	KTEST_CASE(prctl_and_parameter_walks_skip_their_pass_values),
	KTEST_CASE(exchange_asks_both_directions_and_private_inodes_skip),
	{},
};

} // namespace

KTEST_SUITE(lsm, KTEST_LATE, cases);
