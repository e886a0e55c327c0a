/*
 * Credentials: who a task is and what it may do.
 *
 * A task holds two references: `real_cred` (objective: what others see
 * when they act on it) and `cred` (subjective: what it uses when it acts).
 * A published record is never changed; a task changes its own credentials
 * by prepare_creds, editing the copy, then commit_creds (or abort_creds),
 * and acts temporarily under others through override_creds/revert_creds.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/compiler.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

struct key;
struct user_struct;
struct ucounts;

/* Supplementary groups, sorted ascending so membership is a binary search.
 * Immutable once attached to a published credential. */
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};

#define NGROUPS_MAX 65536

EXTERN_C struct group_info init_groups;

[[nodiscard]] EXTERN_C struct group_info *groups_alloc(int gidsetsize);
EXTERN_C void groups_free(struct group_info *group_info);
EXTERN_C void groups_sort(struct group_info *group_info);
EXTERN_C int groups_search(const struct group_info *group_info, kgid_t grp);
EXTERN_C void set_groups(struct cred *new_cred, struct group_info *group_info);
[[nodiscard]] EXTERN_C int set_current_groups(struct group_info *group_info);
EXTERN_C int in_group_p(kgid_t grp);
EXTERN_C int in_egroup_p(kgid_t grp);
EXTERN_C bool may_setgroups(void);

static inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}

static inline void put_group_info(struct group_info *group_info)
{
	if (atomic_dec_and_test(&group_info->usage))
		groups_free(group_info);
}

struct cred {
	atomic_long_t usage;
	kuid_t uid;   /* real */
	kgid_t gid;
	kuid_t suid;  /* saved set-user/set-group identities */
	kgid_t sgid;
	kuid_t euid;  /* effective: most permission checks */
	kgid_t egid;
	kuid_t fsuid; /* file-system access */
	kgid_t fsgid;
	unsigned int securebits;
	kernel_cap_t cap_inheritable; /* kept across program execution */
	kernel_cap_t cap_permitted;   /* may be made effective */
	kernel_cap_t cap_effective;   /* in force now */
	kernel_cap_t cap_bset;        /* bounding set */
	kernel_cap_t cap_ambient;     /* kept across execution of unprivileged programs */
	unsigned char jit_keyring;    /* keyring of implicit key requests */
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_struct *user;     /* per-real-user accounting */
	struct user_namespace *user_ns; /* where the ids and capabilities mean something */
	struct ucounts *ucounts;
	struct group_info *group_info;
	union {
		/* Non-zero while the record is private to its creator: the last
		 * put frees it at once, with no grace period. */
		int non_rcu;
		struct rcu_head rcu;
	};
};

EXTERN_C struct cred init_cred;

EXTERN_C void __put_cred(struct cred *cred);
EXTERN_C void exit_creds(struct task_struct *tsk);
[[nodiscard]] EXTERN_C int copy_creds(struct task_struct *p, unsigned long clone_flags);
EXTERN_C const struct cred *get_task_cred(struct task_struct *task);
[[nodiscard]] EXTERN_C struct cred *cred_alloc_blank(void);
[[nodiscard]] EXTERN_C struct cred *prepare_creds(void);
[[nodiscard]] EXTERN_C struct cred *prepare_exec_creds(void);
EXTERN_C int commit_creds(struct cred *new_cred);
EXTERN_C void abort_creds(struct cred *new_cred);
EXTERN_C const struct cred *override_creds(const struct cred *new_cred);
EXTERN_C void revert_creds(const struct cred *old);
[[nodiscard]] EXTERN_C struct cred *prepare_kernel_cred(struct task_struct *daemon);
EXTERN_C int set_security_override(struct cred *new_cred, u32 secid);
EXTERN_C int set_security_override_from_ctx(struct cred *new_cred, const char *secctx);
EXTERN_C int set_create_files_as(struct cred *new_cred, struct inode *inode);
EXTERN_C int cred_fscmp(const struct cred *a, const struct cred *b);
[[nodiscard]] EXTERN_C int set_cred_ucounts(struct cred *new_cred);
EXTERN_C void cred_init(void);

static inline struct cred *get_new_cred(struct cred *cred)
{
	atomic_long_inc(&cred->usage);
	return cred;
}

static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *nonconst_cred = const_cast<struct cred *>(cred);

	if (!cred)
		return cred;
	nonconst_cred->non_rcu = 0;
	return get_new_cred(nonconst_cred);
}

/* A reference unless the record is already dying. */
static inline const struct cred *get_cred_rcu(const struct cred *cred)
{
	struct cred *nonconst_cred = const_cast<struct cred *>(cred);

	if (!cred)
		return nullptr;
	if (!atomic_long_inc_not_zero(&nonconst_cred->usage))
		return nullptr;
	nonconst_cred->non_rcu = 0;
	return cred;
}

static inline void put_cred(const struct cred *cred)
{
	struct cred *c = const_cast<struct cred *>(cred);

	if (c && atomic_long_dec_and_test(&c->usage))
		__put_cred(c);
}

/* The current task's subjective credentials; only the task itself changes
 * them, so it reads them without a lock. */
static inline const struct cred *current_cred(void)
{
	return rcu_dereference_protected(current->cred, 1);
}

static inline const struct cred *current_real_cred(void)
{
	return rcu_dereference_protected(current->real_cred, 1);
}

/* Another task's objective credentials: under rcu_read_lock. */
#define __task_cred(task) rcu_dereference((task)->real_cred)

#define current_uid()     (current_cred()->uid)
#define current_gid()     (current_cred()->gid)
#define current_euid()    (current_cred()->euid)
#define current_egid()    (current_cred()->egid)
#define current_suid()    (current_cred()->suid)
#define current_fsuid()   (current_cred()->fsuid)
#define current_fsgid()   (current_cred()->fsgid)
#define current_user()    (current_cred()->user)
#define current_ucounts() (current_cred()->ucounts)

static inline struct user_namespace *current_user_ns(void)
{
	return current_cred()->user_ns;
}

static inline struct ucounts *task_ucounts(struct task_struct *task)
{
	rcu_read_lock();
	struct ucounts *ucounts = __task_cred(task)->ucounts;
	rcu_read_unlock();
	return ucounts;
}

static inline kuid_t task_uid(struct task_struct *task)
{
	rcu_read_lock();
	kuid_t uid = __task_cred(task)->uid;
	rcu_read_unlock();
	return uid;
}

static inline kuid_t task_euid(struct task_struct *task)
{
	rcu_read_lock();
	kuid_t euid = __task_cred(task)->euid;
	rcu_read_unlock();
	return euid;
}
