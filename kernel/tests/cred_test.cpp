/*
 * Credentials: commit and override on the running task (restored after
 * each case), copies for new tasks, the file-system order, group lists,
 * and capabilities across user namespaces with their counts and depth.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/user.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>
#include <vorix/security.h>

#include "../sched/tests/sched_fixture.h"

namespace {

/* Released credentials are freed after a grace period; start-up's idle
 * task cannot wait for one, so a thread does. */
void wait_for_grace_period()
{
	if (sched_test::on_idle_task())
		sched_test::on_thread([] { rcu_barrier(); });
	else
		rcu_barrier();
}

/* Puts the running task's credentials back as they were. */
struct saved_creds {
	const struct cred *saved = get_cred(current_cred());
	long usage = atomic_long_read(&saved->usage);

	~saved_creds()
	{
		if (current->real_cred != saved)
			commit_creds(const_cast<struct cred *>(saved));
		else
			put_cred(saved);
	}
};

long nproc(struct ucounts *uc)
{
	return get_rlimit_value(uc, UCOUNT_RLIMIT_NPROC);
}

void commit_resets_parent_death_signal_only_on_identity_or_capability_gain(ktest *t)
{
	enum change { GROUPS, FSUID, EUID, EGID, FEWER_CAPS, MORE_CAPS };
	static const struct {
		const char *what;
		change how;
		bool reset;
	} cases[] = {
		{"supplementary groups", GROUPS, false}, {"fsuid", FSUID, true},
		{"euid", EUID, true},                    {"egid", EGID, true},
		{"fewer capabilities", FEWER_CAPS, false}, {"more capabilities", MORE_CAPS, true},
	};

	for (const auto &c : cases) {
		saved_creds keep;
		int saved_pdeath = current->pdeath_signal;

		if (c.how == MORE_CAPS) {
			/* Start from a reduced set, then gain. */
			struct cred *reduced = prepare_creds();
			KASSERT_TRUE(t, reduced);
			cap_lower(&reduced->cap_permitted, CAP_SYS_ADMIN);
			commit_creds(reduced);
		}

		struct cred *new_cred = prepare_creds();
		KASSERT_TRUE(t, new_cred);
		switch (c.how) {
		case GROUPS: {
			struct group_info *gi = groups_alloc(1);
			KASSERT_TRUE(t, gi);
			gi->gid[0] = KGIDT_INIT(44);
			set_groups(new_cred, gi);
			put_group_info(gi);
			break;
		}
		case FSUID:
			new_cred->fsuid = KUIDT_INIT(1000);
			break;
		case EUID:
			new_cred->euid = KUIDT_INIT(1000);
			break;
		case EGID:
			new_cred->egid = KGIDT_INIT(1000);
			break;
		case FEWER_CAPS:
			cap_lower(&new_cred->cap_permitted, CAP_KILL);
			break;
		case MORE_CAPS:
			new_cred->cap_permitted = CAP_FULL_SET;
			break;
		}

		current->pdeath_signal = SIGUSR1;
		KEXPECT_EQ(t, commit_creds(new_cred), 0);
		KEXPECT_EQ(t, current_cred(), new_cred);
		KEXPECT_EQ(t, current->real_cred, new_cred);
		if ((current->pdeath_signal == 0) != c.reset)
			ktest_fail(t, __FILE__, __LINE__, "%s: pdeath_signal %d", c.what,
				   current->pdeath_signal);
		current->pdeath_signal = saved_pdeath;
	}
}

void commit_moves_the_process_count_with_the_user(ktest *t)
{
	saved_creds keep;
	struct ucounts *old_uc = current_ucounts();
	long old_before = nproc(old_uc);
	struct cred *new_cred = prepare_creds();
	KASSERT_TRUE(t, new_cred);

	struct user_struct *user = alloc_uid(KUIDT_INIT(1000));
	KASSERT_TRUE(t, user);
	free_uid(new_cred->user);
	new_cred->user = user;
	new_cred->uid = KUIDT_INIT(1000);
	KASSERT_EQ(t, set_cred_ucounts(new_cred), 0);
	struct ucounts *new_uc = get_ucounts(new_cred->ucounts);
	long new_before = nproc(new_uc);

	commit_creds(new_cred);
	KEXPECT_EQ(t, nproc(new_uc), new_before + 1);
	KEXPECT_EQ(t, nproc(old_uc), old_before - 1);

	commit_creds(const_cast<struct cred *>(get_cred(keep.saved)));
	KEXPECT_EQ(t, nproc(new_uc), new_before);
	KEXPECT_EQ(t, nproc(old_uc), old_before);
	put_ucounts(new_uc);
}

void override_swaps_only_the_subjective_credentials(ktest *t)
{
	saved_creds keep;
	struct cred *new_cred = prepare_creds();
	KASSERT_TRUE(t, new_cred);
	new_cred->fsuid = KUIDT_INIT(1234);

	const struct cred *old = override_creds(new_cred);
	KEXPECT_EQ(t, old, keep.saved);
	KEXPECT_EQ(t, current_cred(), new_cred);
	KEXPECT_EQ(t, current->real_cred, keep.saved);
	KEXPECT_EQ(t, __kuid_val(current_fsuid()), 1234u);
	KEXPECT_EQ(t, atomic_long_read(&new_cred->usage), 2);

	revert_creds(old);
	KEXPECT_EQ(t, current_cred(), keep.saved);
	KEXPECT_EQ(t, atomic_long_read(&new_cred->usage), 1);
	KEXPECT_EQ(t, atomic_long_read(&keep.saved->usage), keep.usage);
	put_cred(new_cred);
}

void abort_gives_back_every_reference(ktest *t)
{
	/* Records released before are gone first. */
	wait_for_grace_period();
	unsigned int user_refs = refcount_read(&current_user()->__count);
	int group_refs = atomic_read(&current_cred()->group_info->usage);
	int ucount_refs = atomic_read(&current_ucounts()->count);

	struct cred *new_cred = prepare_creds();
	KASSERT_TRUE(t, new_cred);
	KEXPECT_EQ(t, refcount_read(&current_user()->__count), user_refs + 1);
	abort_creds(new_cred);
	/* A record is released after a grace period. */
	wait_for_grace_period();

	KEXPECT_EQ(t, refcount_read(&current_user()->__count), user_refs);
	KEXPECT_EQ(t, atomic_read(&current_cred()->group_info->usage), group_refs);
	KEXPECT_EQ(t, atomic_read(&current_ucounts()->count), ucount_refs);
}

void new_thread_shares_and_new_process_copies(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long flags;
		bool shared;
	} cases[] = {
		{"thread", CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, true},
		{"process", 0, false},
	};

	for (const auto &c : cases) {
		auto *p = static_cast<struct task_struct *>(kzalloc(sizeof(struct task_struct), GFP_KERNEL));
		KASSERT_TRUE(t, p);
		const struct cred *mine = current_cred();
		long usage = atomic_long_read(&mine->usage);
		long count = nproc(mine->ucounts);

		/* As the creator's record leaves it. */
		p->cred = p->real_cred = mine;
		KEXPECT_EQ(t, copy_creds(p, c.flags), 0);
		KEXPECT_EQ(t, p->cred, p->real_cred);
		KEXPECT_EQ(t, p->cred == mine, c.shared);
		KEXPECT_EQ(t, atomic_long_read(&mine->usage), usage + (c.shared ? 2 : 0));
		KEXPECT_TRUE(t, uid_eq(p->cred->uid, mine->uid));
		KEXPECT_EQ(t, nproc(mine->ucounts), count + 1);

		dec_rlimit_ucounts(p->cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
		exit_creds(p);
		KEXPECT_EQ(t, atomic_long_read(&mine->usage), usage);
		kfree(p);
	}
}

void fscmp_orders_by_fs_ids_then_groups(ktest *t)
{
	struct cred *a = prepare_creds(), *b = prepare_creds();
	KASSERT_TRUE(t, a && b);
	struct group_info *empty = groups_alloc(0), *one = groups_alloc(1), *one_b = groups_alloc(1);
	KASSERT_TRUE(t, empty && one && one_b);
	one->gid[0] = KGIDT_INIT(5);
	one_b->gid[0] = KGIDT_INIT(7);

	KEXPECT_EQ(t, cred_fscmp(a, a), 0);
	KEXPECT_EQ(t, cred_fscmp(a, b), 0); /* the same group list */

	b->fsuid = KUIDT_INIT(1);
	KEXPECT_EQ(t, cred_fscmp(a, b), -1);
	KEXPECT_EQ(t, cred_fscmp(b, a), 1);
	b->fsuid = a->fsuid;
	b->fsgid = KGIDT_INIT(2);
	KEXPECT_EQ(t, cred_fscmp(a, b), -1);
	b->fsgid = a->fsgid;

	/* Present but empty sorts by length, not by pointer. */
	set_groups(a, empty);
	set_groups(b, one);
	KEXPECT_EQ(t, cred_fscmp(a, b), -1);
	KEXPECT_EQ(t, cred_fscmp(b, a), 1);
	set_groups(a, one_b);
	KEXPECT_EQ(t, cred_fscmp(a, b), 1);

	put_group_info(empty);
	put_group_info(one);
	put_group_info(one_b);
	abort_creds(a);
	abort_creds(b);
}

void groups_sort_and_search(ktest *t)
{
	static const u32 unsorted[] = {40, 3, 4000000000u, 17, 0, 99};
	struct group_info *gi = groups_alloc(ARRAY_SIZE(unsorted));
	KASSERT_TRUE(t, gi);

	for (unsigned int i = 0; i < ARRAY_SIZE(unsorted); i++)
		gi->gid[i] = KGIDT_INIT(unsorted[i]);
	groups_sort(gi);
	for (int i = 1; i < gi->ngroups; i++)
		KEXPECT_LT(t, __kgid_val(gi->gid[i - 1]), __kgid_val(gi->gid[i]));

	static const struct {
		u32 gid;
		int found;
	} probes[] = {{0, 1}, {3, 1}, {17, 1}, {40, 1}, {99, 1}, {4000000000u, 1},
		      {1, 0}, {18, 0}, {100, 0}, {4294967295u, 0}};
	for (const auto &p : probes)
		KEXPECT_EQ(t, groups_search(gi, KGIDT_INIT(p.gid)), p.found);
	KEXPECT_EQ(t, groups_search(nullptr, KGIDT_INIT(0)), 0);
	put_group_info(gi);

	struct group_info *big = groups_alloc(NGROUPS_MAX);
	KEXPECT_TRUE(t, big);
	if (big)
		put_group_info(big);
	KEXPECT_EQ(t, groups_alloc(-1), static_cast<struct group_info *>(nullptr));
}

/* Credentials moved into a new namespace below their own. */
struct cred *cred_in_child_ns(const struct cred *from, int *err)
{
	struct cred *c = prepare_creds();

	if (!c) {
		*err = -ENOMEM;
		return nullptr;
	}
	if (from) {
		c->uid = c->euid = c->fsuid = from->euid;
		c->cap_effective = from->cap_effective;
		c->cap_permitted = from->cap_permitted;
	}
	*err = create_user_ns(c);
	if (*err) {
		abort_creds(c);
		return nullptr;
	}
	return c;
}

void capabilities_follow_namespace_ownership(ktest *t)
{
	long created = atomic_long_read(&init_ucounts.ucount[UCOUNT_USER_NAMESPACES]);
	int err;

	/* Root's child: root keeps every capability in it; the child's own
	 * credentials have none in the parent. */
	struct cred *inside = cred_in_child_ns(nullptr, &err);
	KASSERT_TRUE(t, inside);
	struct user_namespace *child = inside->user_ns;
	KEXPECT_EQ(t, child->level, 1);
	KEXPECT_EQ(t, child->parent, &init_user_ns);
	KEXPECT_EQ(t, atomic_long_read(&init_ucounts.ucount[UCOUNT_USER_NAMESPACES]), created + 1);

	KEXPECT_EQ(t, security_capable(current_cred(), child, CAP_SYS_ADMIN, CAP_OPT_NONE), 0);
	KEXPECT_EQ(t, security_capable(inside, child, CAP_SYS_ADMIN, CAP_OPT_NONE), 0);
	KEXPECT_EQ(t, security_capable(inside, &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE), -EPERM);

	/* An unprivileged owner has every capability in what it created,
	 * nothing in its own namespace. */
	struct cred *user = prepare_creds();
	KASSERT_TRUE(t, user);
	user->uid = user->euid = user->fsuid = KUIDT_INIT(1000);
	user->cap_effective = user->cap_permitted = CAP_EMPTY_SET;
	struct cred *owned = cred_in_child_ns(user, &err);
	KEXPECT_TRUE(t, owned);
	if (owned) {
		KEXPECT_EQ(t, security_capable(user, owned->user_ns, CAP_SETUID, CAP_OPT_NONE), 0);
		KEXPECT_EQ(t, security_capable(user, &init_user_ns, CAP_SETUID, CAP_OPT_NONE), -EPERM);
		KEXPECT_EQ(t, security_capable(user, child, CAP_SETUID, CAP_OPT_NONE), -EPERM);
		put_cred(owned);
	}
	abort_creds(user);

	put_cred(inside);
	wait_for_grace_period();
	KEXPECT_EQ(t, atomic_long_read(&init_ucounts.ucount[UCOUNT_USER_NAMESPACES]), created);
}

void namespaces_nest_33_deep_and_obey_the_count_limit(ktest *t)
{
	long created = atomic_long_read(&init_ucounts.ucount[UCOUNT_USER_NAMESPACES]);
	struct cred *c = prepare_creds();
	KASSERT_TRUE(t, c);
	int err = 0, levels = 0;

	while (!(err = create_user_ns(c))) {
		/* A creator must be named in its namespace: map every id, as a
		 * map write by the parent would. */
		struct user_namespace *ns = c->user_ns;

		ns->uid_map.extent[0] = {0, 0, 4294967295U};
		ns->gid_map.extent[0] = {0, 0, 4294967295U};
		ns->uid_map.nr_extents = 1;
		ns->gid_map.nr_extents = 1;
		levels++;
	}
	KEXPECT_EQ(t, err, -ENOSPC);
	KEXPECT_EQ(t, levels, 33);
	KEXPECT_EQ(t, c->user_ns->level, 33);
	/* The whole chain goes with its last reference. */
	put_cred(c);
	wait_for_grace_period();
	KEXPECT_EQ(t, atomic_long_read(&init_ucounts.ucount[UCOUNT_USER_NAMESPACES]), created);

	long saved_max = init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES];
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = 0;
	c = prepare_creds();
	KASSERT_TRUE(t, c);
	KEXPECT_EQ(t, create_user_ns(c), -ENOSPC);
	KEXPECT_EQ(t, c->user_ns, &init_user_ns);
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = saved_max;
	abort_creds(c);
}

const ktest_case cases[] = {
	KTEST_CASE(commit_resets_parent_death_signal_only_on_identity_or_capability_gain),
	KTEST_CASE(commit_moves_the_process_count_with_the_user),
	KTEST_CASE(override_swaps_only_the_subjective_credentials),
	KTEST_CASE(abort_gives_back_every_reference),
	KTEST_CASE(new_thread_shares_and_new_process_copies),
	KTEST_CASE(fscmp_orders_by_fs_ids_then_groups),
	KTEST_CASE(groups_sort_and_search),
	KTEST_CASE(capabilities_follow_namespace_ownership),
	KTEST_CASE(namespaces_nest_33_deep_and_obey_the_count_limit),
	{},
};

} // namespace

KTEST_SUITE(cred, KTEST_LATE, cases);
