/*
 * Work queues: functions queued to run later in a kernel thread's
 * context, where they may sleep.
 *
 * This is the interface every subsystem uses. Until the worker pools are
 * built, one kernel thread runs every queue's items in queueing order
 * (kernel/workqueue_standin.cpp); queues differ only in their names and
 * flags.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/threads.h>
#include <vorix/types.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

/* The data word: the pending bit, and the queue the item was last put on. */
enum : unsigned long {
	WORK_STRUCT_PENDING_BIT = 0,
	WORK_STRUCT_PENDING = 1UL << WORK_STRUCT_PENDING_BIT,
	WORK_STRUCT_FLAG_MASK = 0xfUL,
};

struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

#define __WORK_INITIALIZER(n, f) {.data = {0}, .entry = LIST_HEAD_INIT((n).entry), .func = (f)}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, 0);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

static inline bool work_pending(struct work_struct *work)
{
	return atomic_long_read(&work->data) & WORK_STRUCT_PENDING;
}

/* Queue flags. */
enum : unsigned int {
	WQ_UNBOUND = 1 << 1,          /* not bound to any CPU */
	WQ_FREEZABLE = 1 << 2,        /* held back while the system freezes */
	WQ_MEM_RECLAIM = 1 << 3,      /* has a rescuer: progress under memory pressure */
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,
};

/* "Any CPU" for queue_work_on. */
#define WORK_CPU_UNBOUND NR_CPUS

struct workqueue_struct;

/* The standard queues. */
EXTERN_C struct workqueue_struct *system_wq;
EXTERN_C struct workqueue_struct *system_percpu_wq;
EXTERN_C struct workqueue_struct *system_highpri_wq;
EXTERN_C struct workqueue_struct *system_long_wq;
EXTERN_C struct workqueue_struct *system_unbound_wq;
EXTERN_C struct workqueue_struct *system_dfl_wq;
EXTERN_C struct workqueue_struct *system_freezable_wq;
EXTERN_C struct workqueue_struct *system_power_efficient_wq;
EXTERN_C struct workqueue_struct *system_freezable_power_efficient_wq;

/* A named queue, or null when out of memory. */
[[nodiscard]] EXTERN_C __printf(1, 4) struct workqueue_struct *alloc_workqueue(const char *fmt,
									      unsigned int flags,
									      int max_active, ...);
#define alloc_ordered_workqueue(fmt, flags, ...) alloc_workqueue(fmt, (flags) | WQ_UNBOUND, 1, ##__VA_ARGS__)
/* Waits for the queue's items, then frees it. */
EXTERN_C void destroy_workqueue(struct workqueue_struct *wq);

/* Queues the item unless it is already pending; false when it was (nothing
 * changes then). */
EXTERN_C bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

static inline bool schedule_work(struct work_struct *work)
{
	return queue_work(system_wq, work);
}

static inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}

/* Waits until the item is neither queued nor running; true when it had to
 * wait. */
EXTERN_C bool flush_work(struct work_struct *work);
/* Takes a queued item off its queue and waits for a running one; true
 * when it was pending. */
EXTERN_C bool cancel_work_sync(struct work_struct *work);
EXTERN_C bool cancel_work(struct work_struct *work);
/* Waits until every item queued on the queue has run. */
EXTERN_C void __flush_workqueue(struct workqueue_struct *wq);
#define flush_workqueue(wq) __flush_workqueue(wq)
#define flush_scheduled_work() __flush_workqueue(system_wq)
/* Runs func as work on every online CPU and waits; 0 or -ENOMEM. */
EXTERN_C int schedule_on_each_cpu(work_func_t func);
/* The item the calling worker is running, or null outside a worker. */
EXTERN_C struct work_struct *current_work(void);

/* Start-up: the standard queues, then the thread that runs them. */
EXTERN_C void workqueue_init_early(void);
EXTERN_C void workqueue_init(void);
