/*
 * Kernel threads. Every kernel thread after start-up is forked by
 * kthreadd (PID 2) on request, so that it starts from a clean context; the
 * creator gets it back sleeping and wakes it (or stops it) when ready.
 * Around this sit the controls every thread body uses: stop requests,
 * parking, binding to CPUs and the thread's private data.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/kernel.h>
#include <vorix/sched.h>

struct completion;
struct mm_struct;

/* A new thread, not yet running: wake it with wake_up_process or end it
 * with kthread_stop. An error pointer (-ENOMEM, -EINTR or the fork error)
 * when it could not be made. */
[[nodiscard]] EXTERN_C __printf(4, 5) struct task_struct *
kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[], ...);

/* Node -1: no preference (there is one memory node). */
#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)

/* Bound to one CPU; the name format receives the CPU number. */
[[nodiscard]] EXTERN_C struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data),
								 void *data, unsigned int cpu,
								 const char *namefmt);

/* Created and woken. */
#define kthread_run(threadfn, data, namefmt, ...)                                       \
	({                                                                              \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                       \
			wake_up_process(__k);                                           \
		__k;                                                                    \
	})

EXTERN_C void kthread_set_per_cpu(struct task_struct *k, int cpu);
EXTERN_C bool kthread_is_per_cpu(struct task_struct *k);

/* Binds a thread that has not started yet; user space may not change it. */
EXTERN_C void kthread_bind(struct task_struct *k, unsigned int cpu);
EXTERN_C void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);

/* Asks the thread to stop, wakes it and waits for its exit; returns its
 * result (-EINTR for a thread that was never woken). */
EXTERN_C int kthread_stop(struct task_struct *k);
EXTERN_C int kthread_stop_put(struct task_struct *k);
EXTERN_C bool kthread_should_stop(void);
EXTERN_C bool kthread_should_park(void);
EXTERN_C bool kthread_should_stop_or_park(void);
EXTERN_C bool kthread_freezable_should_stop(bool *was_frozen);

/* Parking: the thread sleeps in TASK_PARKED until unparked. */
EXTERN_C int kthread_park(struct task_struct *k);
EXTERN_C void kthread_unpark(struct task_struct *k);
EXTERN_C void kthread_parkme(void);

EXTERN_C void *kthread_data(struct task_struct *k);
EXTERN_C void *kthread_probe_data(struct task_struct *k);
EXTERN_C void *kthread_func(struct task_struct *k);
/* The full name, or the command name when there is none. */
EXTERN_C void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk);

EXTERN_C __noreturn void kthread_exit(long result);
EXTERN_C __noreturn void kthread_complete_and_exit(struct completion *comp, long code);

/* Borrowing a user address space. */
EXTERN_C void kthread_use_mm(struct mm_struct *mm);
EXTERN_C void kthread_unuse_mm(struct mm_struct *mm);

/* The task-creation side: the kernel-thread record of a new thread. */
[[nodiscard]] EXTERN_C bool set_kthread_struct(struct task_struct *p);
EXTERN_C void free_kthread_struct(struct task_struct *k);
/* Preferred memory node of a thread kthreadd is creating, else -1. */
EXTERN_C int tsk_fork_get_node(struct task_struct *tsk);

/* The body of PID 2. */
EXTERN_C int kthreadd(void *unused);
EXTERN_C struct task_struct *kthreadd_task;
