/* Mount namespaces: the set of mounts a task sees. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/ns_common.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>
#include <vorix/wait.h>

struct ctl_table;
struct fs_struct;
struct mount;
struct ucounts;
struct user_namespace;

struct mnt_namespace {
	struct ns_common ns;
	struct mount *root;
	struct list_head list; /* mnt_list links and cursors; namespace_sem, ns_lock for cursors */
	spinlock_t ns_lock;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	u64 seq; /* 0: anonymous (a detached tree) */
	wait_queue_head_t poll;
	u64 event;
	unsigned int mounts;         /* namespace_sem */
	unsigned int pending_mounts; /* namespace_sem */
};

EXTERN_C {
extern int sysctl_mount_max;
extern const struct ctl_table fs_namespace_sysctls[];
struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon);
void free_mnt_ns(struct mnt_namespace *ns);
void put_mnt_ns(struct mnt_namespace *ns);
struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct user_namespace *user_ns,
				  struct fs_struct *new_fs);
/* The mount namespace of the calling task. */
struct mnt_namespace *current_mnt_ns(void);
}

static inline void get_mnt_ns(struct mnt_namespace *ns) { refcount_inc(&ns->ns.count); }
static inline bool is_anon_ns(const struct mnt_namespace *ns) { return ns->seq == 0; }
