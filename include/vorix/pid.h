/*
 * Process identifiers. A pid is a reference-counted record rather than a
 * bare number, so a number can be reused safely while old holders still
 * point at the record. One record carries a number for every PID namespace
 * level from the initial one down to the one the task was created in, and
 * lists the tasks that use it as thread, thread-group, process-group or
 * session ID.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/pid_namespace.h>
#include <vorix/pid_types.h>
#include <vorix/rcupdate.h>
#include <vorix/refcount.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>
#include <vorix/wait.h>


/* The number of a record in one namespace. */
struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;            /* depth of the namespace it was made in */
	spinlock_t lock;
	struct hlist_head tasks[PIDTYPE_MAX]; /* users by type; tasklist_lock, RCU readers */
	struct hlist_head inodes;
	struct wait_queue_head wait_pidfd; /* woken when the thread group ends */
	struct callback_head rcu;
	struct upid numbers[1];        /* level + 1 entries: [0] initial namespace */
};

/* The record of idle tasks: number 0, never in an IDR. */
EXTERN_C struct pid init_struct_pid;

/* Number limits: pid_max is the first number not handed out. */
EXTERN_C int pid_max;
EXTERN_C int pid_max_min, pid_max_max;
/* Once a namespace's cursor has passed this, automatic allocation skips
 * the numbers below it (they stay for set_tid requests). */
#define RESERVED_PIDS 300
#define PID_MAX_DEFAULT 0x8000
#define PID_MAX_LIMIT   PID_MAX_DEFAULT
/* pid_max and pid_max_min grow with the number of possible CPUs. */
#define PIDS_PER_CPU_DEFAULT 1024
#define PIDS_PER_CPU_MIN     8

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}

EXTERN_C void put_pid(struct pid *pid);
EXTERN_C void delayed_put_pid(struct callback_head *rhp);
[[nodiscard]] EXTERN_C struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid,
					     size_t set_tid_size);
EXTERN_C void free_pid(struct pid *pid);
EXTERN_C void disable_pid_allocation(struct pid_namespace *ns);

/* Linking tasks to records: callers hold tasklist_lock for writing. */
EXTERN_C void attach_pid(struct task_struct *task, enum pid_type type);
EXTERN_C void detach_pid(struct task_struct *task, enum pid_type type);
EXTERN_C void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid);
EXTERN_C void exchange_tids(struct task_struct *left, struct task_struct *right);
EXTERN_C void transfer_pid(struct task_struct *old, struct task_struct *nw, enum pid_type type);

/* Lookups, under RCU or tasklist_lock unless they take a reference. */
EXTERN_C struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
EXTERN_C struct pid *find_vpid(int nr);
EXTERN_C struct pid *find_get_pid(int nr);
EXTERN_C struct pid *find_ge_pid(int nr, struct pid_namespace *ns);
EXTERN_C struct task_struct *pid_task(struct pid *pid, enum pid_type type);
EXTERN_C struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
EXTERN_C struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
EXTERN_C struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns);
EXTERN_C struct task_struct *find_task_by_vpid(pid_t vnr);
EXTERN_C struct task_struct *find_get_task_by_vpid(pid_t nr);
EXTERN_C pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
EXTERN_C pid_t pid_vnr(struct pid *pid);
EXTERN_C pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type,
				struct pid_namespace *ns);
EXTERN_C struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
EXTERN_C void pid_idr_init(void);
/* The pid_max control of /proc/sys/kernel. */
struct ctl_table;
EXTERN_C const struct ctl_table pid_table[];

/* The number in the initial namespace. */
static inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}

/* The namespace a record was made in. */
static inline struct pid_namespace *ns_of_pid(struct pid *pid)
{
	return pid ? pid->numbers[pid->level].ns : nullptr;
}

/* Whether any task of that type still uses the record. */
static inline bool pid_has_task(struct pid *pid, enum pid_type type)
{
	return !hlist_empty(&pid->tasks[type]);
}

#define do_each_pid_task(pid, type, task)                                                   \
	do {                                                                                \
		if ((pid) != nullptr)                                                       \
			hlist_for_each_entry_rcu((task), &(pid)->tasks[type], pid_links[type]) {

#define while_each_pid_task(pid, type, task)                                                \
				if (type == PIDTYPE_PID)                                    \
					break;                                              \
			}                                                                   \
	} while (0)
