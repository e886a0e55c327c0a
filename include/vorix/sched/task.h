/*
 * Task creation and release: references that keep a task record alive,
 * the process tree's lock and counters, and the entry points of fork,
 * kernel threads and exit.
 */
#pragma once

#include <vorix/percpu-defs.h>
#include <vorix/refcount.h>
#include <vorix/rwlock_types.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>

struct pid;

/* Guards the process tree: parent and child links, the task and thread
 * lists, PID attachment and every move of an exit state to dead. Writers
 * disable interrupts. */
EXTERN_C rwlock_t tasklist_lock;

EXTERN_C int nr_threads;           /* tasks with a PID; tasklist_lock */
EXTERN_C int max_threads;          /* limit on nr_threads */
EXTERN_C unsigned long total_forks; /* tasks ever made; tasklist_lock */
EXTERN_C int nr_processes(void);
/* /proc/sys/kernel/threads-max. */
struct ctl_table;
EXTERN_C int sysctl_max_threads(const struct ctl_table *table, int write, void *buffer,
				size_t *lenp, loff_t *ppos);

/* Frees the task record; reached through the last put_task_struct. */
EXTERN_C void __put_task_struct(struct task_struct *t);
EXTERN_C void __put_task_struct_rcu_cb(struct callback_head *rhp);

static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}

static inline void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}

/* Drops one of the two rcu_users references; the last one drops `usage`
 * after a grace period. */
EXTERN_C void put_task_struct_rcu_user(struct task_struct *task);

/* Creation. copy_process returns the new task linked everywhere but not
 * yet runnable; kernel_clone also wakes it and returns its PID. */
[[nodiscard]] EXTERN_C struct task_struct *copy_process(struct pid *pid, int trace, int node,
							struct kernel_clone_args *args);
EXTERN_C pid_t kernel_clone(struct kernel_clone_args *args);
/* Leaves shared resources (CLONE_* flags) without creating a task. */
[[nodiscard]] EXTERN_C int ksys_unshare(unsigned long unshare_flags);
/* A kernel thread running fn(arg), named name (or the creator's name). */
EXTERN_C pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
/* A task that will execute a user program from fn. */
EXTERN_C pid_t user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags);
/* The idle task of a CPU being brought up. */
EXTERN_C struct task_struct *fork_idle(int cpu);
/* An I/O worker thread in the caller's thread group, created but not woken. */
[[nodiscard]] EXTERN_C struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node);
/* Depth-first walk of the processes below top, under tasklist_lock: the
 * visitor returns 0 to go on, a positive value to descend into that child,
 * a negative one to stop. It must not sleep. */
typedef int (*proc_visitor)(struct task_struct *p, void *data);
EXTERN_C void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data);
EXTERN_C void free_task(struct task_struct *tsk);
EXTERN_C void set_task_stack_end_magic(struct task_struct *tsk);
EXTERN_C void exit_task_stack_account(struct task_struct *tsk);
EXTERN_C void __cleanup_sighand(struct sighand_struct *sighand);
EXTERN_C void fork_init(void);
EXTERN_C void proc_caches_init(void);

/* Exit. */
EXTERN_C __noreturn void do_exit(long code);
EXTERN_C __noreturn void do_group_exit(int exit_code);
EXTERN_C __noreturn void make_task_dead(int signr);
EXTERN_C void release_task(struct task_struct *p);
EXTERN_C void release_thread(struct task_struct *dead_task);
/* Whether the caller's process group would be orphaned: no member has a
 * parent in another group of the same session. */
EXTERN_C int is_current_pgrp_orphaned(void);
/* Wakes the parent group's waiters for children, with the child as key. */
EXTERN_C void __wake_up_parent(struct task_struct *p, struct task_struct *parent);

/* The task's command name: set under the task lock, read into a buffer
 * of 16 bytes with its terminator. */
EXTERN_C void __set_task_comm(struct task_struct *tsk, const char *from, bool exec);
EXTERN_C char *__get_task_comm(char *to, size_t len, struct task_struct *tsk);
#define set_task_comm(tsk, from) __set_task_comm(tsk, from, false)
#define get_task_comm(buf, tsk) __get_task_comm(buf, sizeof(buf), tsk)

/* Address-space release at exit and exec, and the hand-over of its owner. */
struct mm_struct;
EXTERN_C void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm);
EXTERN_C void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm);
EXTERN_C void mm_update_next_owner(struct mm_struct *mm);
/* Per-CPU count of thread-group leaders made; summed by nr_processes. */
DECLARE_PER_CPU(unsigned long, process_counts);

/* The task lock: guards a task's mm, comm and vfork_done changes. */
static inline void task_lock(struct task_struct *p) ACQUIRE(&p->alloc_lock)
{
	spin_lock(&p->alloc_lock);
}

static inline void task_unlock(struct task_struct *p) RELEASE(&p->alloc_lock)
{
	spin_unlock(&p->alloc_lock);
}
