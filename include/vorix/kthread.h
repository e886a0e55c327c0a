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
#include <vorix/spinlock_types.h>
#include <vorix/timer.h>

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

/*
 * Kthread workers: one dedicated thread running queued items one after
 * another, in queueing order. The owner names the thread and may bind it.
 */
struct kthread_work;
typedef void (*kthread_work_func_t)(struct kthread_work *work);

enum : unsigned int {
	KTW_FREEZABLE = 1 << 0, /* the thread takes part in freezing */
};

struct kthread_worker {
	unsigned int flags;
	raw_spinlock_t lock;                 /* the lists and the items' links */
	struct list_head work_list;          /* ready, in order; lock */
	struct list_head delayed_work_list;  /* on their timers, newest first; lock */
	struct task_struct *task;            /* the thread, or null */
	struct kthread_work *current_work;   /* lock */
};

struct kthread_work {
	struct list_head node; /* linked exactly while pending */
	kthread_work_func_t func;
	struct kthread_worker *worker; /* the one worker it is ever used with */
	int canceling;                 /* cancellers at work: no queueing meanwhile */
};

struct kthread_delayed_work {
	struct kthread_work work;
	struct timer_list timer;
};

EXTERN_C void kthread_delayed_work_timer_fn(struct timer_list *t);

#define KTHREAD_WORK_INIT(work, fn) {.node = LIST_HEAD_INIT((work).node), .func = (fn), .worker = nullptr, .canceling = 0}
#define DEFINE_KTHREAD_WORK(work, fn) struct kthread_work work = KTHREAD_WORK_INIT(work, fn)

static inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
	work->worker = nullptr;
	work->canceling = 0;
}

static inline void kthread_init_delayed_work(struct kthread_delayed_work *dwork, kthread_work_func_t fn)
{
	kthread_init_work(&dwork->work, fn);
	timer_setup(&dwork->timer, kthread_delayed_work_timer_fn, TIMER_IRQSAFE);
}

EXTERN_C void __kthread_init_worker(struct kthread_worker *worker, const char *name,
				    struct lock_class_key *key);
#define kthread_init_worker(worker) __kthread_init_worker((worker), "(" #worker ")->lock", nullptr)

/* A started worker, or an error pointer (-ENOMEM or the creation error). */
[[nodiscard]] EXTERN_C __printf(2, 3) struct kthread_worker *
kthread_create_worker(unsigned int flags, const char namefmt[], ...);
[[nodiscard]] EXTERN_C __printf(3, 4) struct kthread_worker *
kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...);
/* The thread body; usable directly with a worker the caller set up. */
EXTERN_C int kthread_worker_fn(void *worker_ptr);

EXTERN_C bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
EXTERN_C bool kthread_queue_delayed_work(struct kthread_worker *worker,
					 struct kthread_delayed_work *dwork, unsigned long delay);
EXTERN_C bool kthread_mod_delayed_work(struct kthread_worker *worker,
				       struct kthread_delayed_work *dwork, unsigned long delay);
EXTERN_C void kthread_flush_work(struct kthread_work *work);
EXTERN_C void kthread_flush_worker(struct kthread_worker *worker);
EXTERN_C bool kthread_cancel_work_sync(struct kthread_work *work);
EXTERN_C bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *work);
EXTERN_C void kthread_destroy_worker(struct kthread_worker *worker);
