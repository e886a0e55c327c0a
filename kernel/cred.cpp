/*
 * Credential records: preparation, publication, overrides and release.
 *
 * A record is private after prepare_creds (and its relatives) and may be
 * edited freely; once installed in a task it is immutable and shared by
 * reference count. Destruction of a published record waits for a grace
 * period, because other tasks read `real_cred` under rcu_read_lock.
 */
#include <vorix/bug.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/mm_types.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/user.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>

#include "cred_standin.h"
#include <vorix/binfmts.h>
#include <vorix/security.h>

extern "C" {

/* The first task's groups: none. */
struct group_info init_groups = {.usage = ATOMIC_INIT(2), .ngroups = 0};

/* The first task's credentials: root with every capability. */
struct cred init_cred = {
	.usage = ATOMIC_INIT(4),
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.suid = GLOBAL_ROOT_UID,
	.sgid = GLOBAL_ROOT_GID,
	.euid = GLOBAL_ROOT_UID,
	.egid = GLOBAL_ROOT_GID,
	.fsuid = GLOBAL_ROOT_UID,
	.fsgid = GLOBAL_ROOT_GID,
	.securebits = 0,
	.cap_inheritable = CAP_EMPTY_SET,
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.cap_ambient = CAP_EMPTY_SET,
	.jit_keyring = 0,
	.session_keyring = nullptr,
	.process_keyring = nullptr,
	.thread_keyring = nullptr,
	.request_key_auth = nullptr,
	.security = nullptr,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.ucounts = &init_ucounts,
	.group_info = &init_groups,
	.non_rcu = 0,
};

} // extern "C"

namespace {

constinit struct kmem_cache *cred_jar;

/* Drops every reference a record holds and returns it to the cache. */
void put_cred_rcu(struct callback_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);

	if (atomic_long_read(&cred->usage) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %ld\n", cred,
		      atomic_long_read(&cred->usage));

	security_cred_free(cred);
	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	if (cred->group_info)
		put_group_info(cred->group_info);
	free_uid(cred->user);
	if (cred->ucounts)
		put_ucounts(cred->ucounts);
	put_user_ns(cred->user_ns);
	kmem_cache_free(cred_jar, cred);
}

/*
 * Is `set` (new permitted set) no more than `old` had? In another user
 * namespace the question is whether the new namespace is one that the old
 * credentials own, directly below their own.
 */
bool cred_cap_issubset(const struct cred *set, const struct cred *subset)
{
	const struct user_namespace *set_ns = set->user_ns;
	const struct user_namespace *subset_ns = subset->user_ns;

	if (set_ns == subset_ns)
		return cap_issubset(subset->cap_permitted, set->cap_permitted);

	for (;;) {
		if (subset_ns == &init_user_ns)
			return false;
		if (subset_ns->parent == set_ns && uid_eq(subset_ns->owner, set->euid))
			return true;
		subset_ns = subset_ns->parent;
	}
}

} // namespace

extern "C" void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_long_read(&cred->usage) != 0);
	BUG_ON(cred == current->cred);
	BUG_ON(cred == current->real_cred);

	if (cred->non_rcu) {
		put_cred_rcu(&cred->rcu);
		return;
	}
	call_rcu(&cred->rcu, put_cred_rcu);
}

extern "C" void exit_creds(struct task_struct *tsk)
{
	const struct cred *real_cred = tsk->real_cred;
	const struct cred *cred = tsk->cred;

	tsk->real_cred = nullptr;
	put_cred(real_cred);
	tsk->cred = nullptr;
	put_cred(cred);
}

extern "C" const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;

	rcu_read_lock();
	do {
		cred = __task_cred(task);
		BUG_ON(!cred);
	} while (!get_cred_rcu(cred));
	rcu_read_unlock();
	return cred;
}

extern "C" struct cred *cred_alloc_blank(void)
{
	auto *new_cred = static_cast<struct cred *>(kmem_cache_zalloc(cred_jar, GFP_KERNEL));

	if (!new_cred)
		return nullptr;
	atomic_long_set(&new_cred->usage, 1);
	if (security_cred_alloc_blank(new_cred, GFP_KERNEL_ACCOUNT) < 0) {
		abort_creds(new_cred);
		return nullptr;
	}
	return new_cred;
}

extern "C" struct cred *prepare_creds(void)
{
	struct task_struct *task = current;
	const struct cred *old;
	struct cred *new_cred;

	new_cred = static_cast<struct cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
	if (!new_cred)
		return nullptr;

	old = task->cred;
	memcpy(new_cred, old, sizeof(struct cred));

	new_cred->non_rcu = 0;
	atomic_long_set(&new_cred->usage, 1);
	get_group_info(new_cred->group_info);
	get_uid(new_cred->user);
	get_user_ns(new_cred->user_ns);
	key_get(new_cred->session_keyring);
	key_get(new_cred->process_keyring);
	key_get(new_cred->thread_keyring);
	key_get(new_cred->request_key_auth);
	new_cred->security = nullptr;

	/* Every reference is taken before anything can fail, so that the
	 * release path can drop them all. */
	new_cred->ucounts = get_ucounts(new_cred->ucounts);
	if (!new_cred->ucounts)
		goto error;
	if (security_prepare_creds(new_cred, old, GFP_KERNEL_ACCOUNT) < 0)
		goto error;
	return new_cred;

error:
	abort_creds(new_cred);
	return nullptr;
}

extern "C" struct cred *prepare_exec_creds(void)
{
	struct cred *new_cred = prepare_creds();

	if (!new_cred)
		return new_cred;

	/* Execution drops the keyrings private to the thread and the process. */
	key_put(new_cred->thread_keyring);
	new_cred->thread_keyring = nullptr;
	key_put(new_cred->process_keyring);
	new_cred->process_keyring = nullptr;

	new_cred->suid = new_cred->fsuid = new_cred->euid;
	new_cred->sgid = new_cred->fsgid = new_cred->egid;
	return new_cred;
}

extern "C" int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *new_cred;
	int ret;

	if (!p->cred->thread_keyring && (clone_flags & CLONE_THREAD)) {
		/* A thread shares its creator's record. */
		p->real_cred = get_cred(p->cred);
		get_cred(p->cred);
		inc_rlimit_ucounts(p->cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
		return 0;
	}

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;

	if (clone_flags & CLONE_NEWUSER) {
		ret = create_user_ns(new_cred);
		if (ret < 0)
			goto error_put;
		ret = set_cred_ucounts(new_cred);
		if (ret < 0)
			goto error_put;
	}

	/* A new thread gets its own thread keyring, a new process none. */
	if (new_cred->thread_keyring) {
		key_put(new_cred->thread_keyring);
		new_cred->thread_keyring = nullptr;
		if (clone_flags & CLONE_THREAD)
			install_thread_keyring_to_cred(new_cred);
	}
	/* The process keyring is shared only by the threads of one process. */
	if (!(clone_flags & CLONE_THREAD)) {
		key_put(new_cred->process_keyring);
		new_cred->process_keyring = nullptr;
	}

	p->cred = p->real_cred = get_cred(new_cred);
	inc_rlimit_ucounts(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;

error_put:
	put_cred(new_cred);
	return ret;
}

extern "C" int commit_creds(struct cred *new_cred)
{
	struct task_struct *task = current;
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(atomic_long_read(&new_cred->usage) < 1);

	get_cred(new_cred); /* we will require a ref for the subj creds too */

	/* A change of identity or a gain of capabilities ends dumpability and
	 * the parent-death signal, before the new identity is visible. */
	if (!uid_eq(old->euid, new_cred->euid) || !gid_eq(old->egid, new_cred->egid) ||
	    !uid_eq(old->fsuid, new_cred->fsuid) || !gid_eq(old->fsgid, new_cred->fsgid) ||
	    !cred_cap_issubset(old, new_cred)) {
		if (task->mm)
			set_dumpable(task->mm, suid_dumpable);
		task->pdeath_signal = 0;
		smp_wmb();
	}

	if (!uid_eq(new_cred->fsuid, old->fsuid))
		key_fsuid_changed(new_cred);
	if (!gid_eq(new_cred->fsgid, old->fsgid))
		key_fsgid_changed(new_cred);

	/* The process count moves with the user; the limit is checked by the
	 * callers that change ids, before they get here. */
	if (new_cred->user != old->user || new_cred->user_ns != old->user_ns)
		inc_rlimit_ucounts(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	rcu_assign_pointer(task->real_cred, new_cred);
	rcu_assign_pointer(task->cred, new_cred);
	if (new_cred->user != old->user || new_cred->user_ns != old->user_ns)
		dec_rlimit_ucounts(old->ucounts, UCOUNT_RLIMIT_NPROC, 1);

	/* Once for the objective pointer, once for the subjective one. */
	put_cred(old);
	put_cred(old);
	return 0;
}

extern "C" void abort_creds(struct cred *new_cred)
{
	BUG_ON(atomic_long_read(&new_cred->usage) < 1);
	put_cred(new_cred);
}

extern "C" const struct cred *override_creds(const struct cred *new_cred)
{
	const struct cred *old = current->cred;

	/* The reference is taken without clearing non_rcu: an override never
	 * publishes the record to other tasks. */
	get_new_cred(const_cast<struct cred *>(new_cred));
	rcu_assign_pointer(current->cred, new_cred);
	return old;
}

extern "C" void revert_creds(const struct cred *old)
{
	const struct cred *override = current->cred;

	rcu_assign_pointer(current->cred, old);
	put_cred(override);
}

extern "C" int cred_fscmp(const struct cred *a, const struct cred *b)
{
	struct group_info *ga, *gb;

	if (a == b)
		return 0;
	if (uid_lt(a->fsuid, b->fsuid))
		return -1;
	if (uid_gt(a->fsuid, b->fsuid))
		return 1;
	if (gid_lt(a->fsgid, b->fsgid))
		return -1;
	if (gid_gt(a->fsgid, b->fsgid))
		return 1;

	ga = a->group_info;
	gb = b->group_info;
	if (ga == gb)
		return 0;
	if (!ga)
		return -1;
	if (!gb)
		return 1;
	if (ga->ngroups < gb->ngroups)
		return -1;
	if (ga->ngroups > gb->ngroups)
		return 1;

	for (int g = 0; g < ga->ngroups; g++) {
		if (gid_lt(ga->gid[g], gb->gid[g]))
			return -1;
		if (gid_gt(ga->gid[g], gb->gid[g]))
			return 1;
	}
	return 0;
}

extern "C" int set_cred_ucounts(struct cred *new_cred)
{
	struct ucounts *new_ucounts, *old_ucounts = new_cred->ucounts;

	if (old_ucounts->ns == new_cred->user_ns && uid_eq(old_ucounts->uid, new_cred->uid))
		return 0;

	new_ucounts = alloc_ucounts(new_cred->user_ns, new_cred->uid);
	if (!new_ucounts)
		return -EAGAIN;

	new_cred->ucounts = new_ucounts;
	put_ucounts(old_ucounts);
	return 0;
}

extern "C" struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	const struct cred *old;
	struct cred *new_cred;

	if (WARN_ON_ONCE(!daemon))
		return nullptr;

	new_cred = static_cast<struct cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
	if (!new_cred)
		return nullptr;

	old = get_task_cred(daemon);

	*new_cred = *old;
	new_cred->non_rcu = 0;
	atomic_long_set(&new_cred->usage, 1);
	get_uid(new_cred->user);
	get_user_ns(new_cred->user_ns);
	get_group_info(new_cred->group_info);

	new_cred->session_keyring = nullptr;
	new_cred->process_keyring = nullptr;
	new_cred->thread_keyring = nullptr;
	new_cred->request_key_auth = nullptr;
	new_cred->jit_keyring = KEY_REQKEY_DEFL_THREAD_KEYRING;
	new_cred->security = nullptr;

	new_cred->ucounts = get_ucounts(new_cred->ucounts);
	if (!new_cred->ucounts)
		goto error;
	if (security_prepare_creds(new_cred, old, GFP_KERNEL_ACCOUNT) < 0)
		goto error;

	put_cred(old);
	return new_cred;

error:
	put_cred(new_cred);
	put_cred(old);
	return nullptr;
}

extern "C" int set_security_override(struct cred *new_cred, u32 secid)
{
	return security_kernel_act_as(new_cred, secid);
}

extern "C" int set_security_override_from_ctx(struct cred *new_cred, const char *secctx)
{
	u32 secid;
	int ret;

	ret = security_secctx_to_secid(secctx, strlen(secctx), &secid);
	if (ret < 0)
		return ret;
	return set_security_override(new_cred, secid);
}

extern "C" int set_create_files_as(struct cred *new_cred, struct inode *inode)
{
	kuid_t uid;
	kgid_t gid;

	if (!inode_owner_ids(inode, &uid, &gid) || !uid_valid(uid) || !gid_valid(gid))
		return -EINVAL;
	new_cred->fsuid = uid;
	new_cred->fsgid = gid;
	return security_kernel_create_files_as(new_cred, inode);
}

extern "C" void __init cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0,
				     SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
