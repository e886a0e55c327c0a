/*
 * PID namespaces: each numbers its processes on its own; a process is
 * numbered in its namespace and in every ancestor.
 *
 * Only the initial namespace exists so far; it lives for the whole run.
 */
#pragma once

#include <vorix/idr.h>
#include <vorix/types.h>

struct kmem_cache;
struct task_struct;
struct user_namespace;

/* Bit of pid_allocated: the namespace admits new tasks. */
#define PIDNS_ADDING (1U << 31)

struct pid_namespace {
	struct idr idr;                   /* numbers to pid records; pidmap_lock */
	struct callback_head rcu;
	unsigned int pid_allocated;       /* records alive, plus PIDNS_ADDING; pidmap_lock */
	struct task_struct *child_reaper; /* adopts orphans; tasklist_lock */
	struct kmem_cache *pid_cachep;    /* pid records of this level */
	unsigned int level;               /* 0 for the initial namespace */
	struct pid_namespace *parent;
	struct user_namespace *user_ns;   /* owner, for capability checks */
};

EXTERN_C struct pid_namespace init_pid_ns;

static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	/* CALL SITE: take a namespace reference once namespaces other than the
	 * initial one (which is never freed) can be created. */
	return ns;
}

static inline void put_pid_ns(struct pid_namespace *)
{
	/* CALL SITE: drop the reference taken by get_pid_ns once other
	 * namespaces exist. */
}
