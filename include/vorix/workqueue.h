/*
 * Work queues: functions queued to run later in a kernel thread's
 * context, where they may sleep.
 *
 * A work item is run by a worker of a shared pool. Per-CPU queues feed the
 * two standard pools of each CPU (nice 0 and -20), whose workers keep just
 * enough of themselves runnable to keep the CPU busy; unbound queues feed
 * pools shared by queues of equal attributes. The whole state of an item
 * is one word (data): the pending bit, and either the pool_workqueue it is
 * queued on or the ID of the pool it last ran in.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/list.h>
#include <vorix/threads.h>
#include <vorix/timer.h>
#include <vorix/types.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

/* The data word. Bits 0-3 are flags in both forms; bit 2 tells which. */
enum : unsigned long {
	WORK_STRUCT_PENDING_BIT = 0,  /* queued, on a timer or RCU, or claimed */
	WORK_STRUCT_INACTIVE_BIT = 1, /* on inactive_works; set on barriers */
	WORK_STRUCT_PWQ_BIT = 2,      /* bits 8-31 hold the pool_workqueue */
	WORK_STRUCT_LINKED_BIT = 3,   /* the next entry is a barrier moving with it */
	WORK_STRUCT_COLOR_SHIFT = 4,
	WORK_STRUCT_COLOR_BITS = 4,

	WORK_STRUCT_PENDING = 1UL << WORK_STRUCT_PENDING_BIT,
	WORK_STRUCT_INACTIVE = 1UL << WORK_STRUCT_INACTIVE_BIT,
	WORK_STRUCT_PWQ = 1UL << WORK_STRUCT_PWQ_BIT,
	WORK_STRUCT_LINKED = 1UL << WORK_STRUCT_LINKED_BIT,

	WORK_NR_COLORS = 1UL << WORK_STRUCT_COLOR_BITS,

	/* pool_workqueues are aligned to this, so their address fits above. */
	WORK_STRUCT_FLAG_BITS = 8,
	WORK_STRUCT_FLAG_MASK = (1UL << WORK_STRUCT_FLAG_BITS) - 1,
	WORK_STRUCT_PWQ_MASK = ~WORK_STRUCT_FLAG_MASK,

	/* The off-queue form: the canceling flag and the last pool's ID. */
	WORK_OFFQ_FLAG_BASE = WORK_STRUCT_COLOR_SHIFT,
	WORK_OFFQ_CANCELING_BIT = WORK_OFFQ_FLAG_BASE,
	WORK_OFFQ_CANCELING = 1UL << WORK_OFFQ_CANCELING_BIT,
	WORK_OFFQ_FLAG_BITS = 1,
	WORK_OFFQ_POOL_SHIFT = WORK_OFFQ_FLAG_BASE + WORK_OFFQ_FLAG_BITS,
	WORK_OFFQ_POOL_BITS = 32 - WORK_OFFQ_POOL_SHIFT,
	WORK_OFFQ_POOL_NONE = (1UL << WORK_OFFQ_POOL_BITS) - 1,

	/* A fresh item: no pool, no flags. */
	WORK_STRUCT_NO_POOL = WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT,

	WORK_BUSY_PENDING = 1 << 0,
	WORK_BUSY_RUNNING = 1 << 1,

	WORKER_DESC_LEN = 32,
};
static_assert(WORK_STRUCT_NO_POOL == 0xffffffe0UL);
static_assert(WORK_OFFQ_POOL_NONE == 0x7ffffffUL);

struct work_struct {
	atomic_long_t data;
	struct list_head entry; /* empty when not on any list */
	work_func_t func;
};
static_assert(sizeof(struct work_struct) == 16);

#define WORK_DATA_INIT() ATOMIC_LONG_INIT(static_cast<long>(WORK_STRUCT_NO_POOL))

#define __WORK_INITIALIZER(n, f) {.data = WORK_DATA_INIT(), .entry = LIST_HEAD_INIT((n).entry), .func = (f)}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, static_cast<long>(WORK_STRUCT_NO_POOL));
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}
#define INIT_WORK_ONSTACK(w, f) INIT_WORK(w, f)
static inline void destroy_work_on_stack(struct work_struct *) {}

#define work_data_bits(work) (reinterpret_cast<unsigned long *>(&(work)->data))

static inline bool work_pending(struct work_struct *work)
{
	return static_cast<unsigned long>(atomic_long_read(&work->data)) & WORK_STRUCT_PENDING;
}

/* An item queued after a delay: the timer queues it on wq when it fires. */
struct workqueue_struct;
struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq; /* the queue to use when the timer fires */
	int cpu;                     /* the requested CPU, or WORK_CPU_UNBOUND */
};

/* An item queued after an RCU grace period. */
struct rcu_work {
	struct work_struct work;
	struct callback_head rcu;
	struct workqueue_struct *wq;
};

EXTERN_C void delayed_work_timer_fn(struct timer_list *t);

static inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
/* Its timer may be left waiting while an idle CPU sleeps on. */
static inline void INIT_DEFERRABLE_WORK(struct delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE | TIMER_DEFERRABLE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
#define INIT_DELAYED_WORK_ONSTACK(w, f) INIT_DELAYED_WORK(w, f)
static inline void destroy_delayed_work_on_stack(struct delayed_work *) {}

#define __DELAYED_WORK_INITIALIZER(n, f, tflags)                                         \
	{                                                                                \
		.work = __WORK_INITIALIZER((n).work, (f)),                               \
		.timer = {.entry = {}, .expires = 0, .function = delayed_work_timer_fn, \
			  .flags = (tflags) | TIMER_IRQSAFE},                            \
		.wq = nullptr, .cpu = 0,                                                 \
	}
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, 0)
#define DECLARE_DEFERRABLE_WORK(n, f) \
	struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, TIMER_DEFERRABLE)

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return container_of(work, struct delayed_work, work);
}

static inline void INIT_RCU_WORK(struct rcu_work *rwork, work_func_t func)
{
	INIT_WORK(&rwork->work, func);
}

static inline struct rcu_work *to_rcu_work(struct work_struct *work)
{
	return container_of(work, struct rcu_work, work);
}

#define delayed_work_pending(w) work_pending(&(w)->work)

/* Queue flags. */
enum : unsigned int {
	WQ_UNBOUND = 1 << 1,          /* not bound to any CPU */
	WQ_FREEZABLE = 1 << 2,        /* held back while the system freezes */
	WQ_MEM_RECLAIM = 1 << 3,      /* has a rescuer: progress under memory pressure */
	WQ_HIGHPRI = 1 << 4,          /* runs in the nice -20 pools */
	WQ_CPU_INTENSIVE = 1 << 5,    /* out of concurrency management */
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,  /* unbound when workqueue.power_efficient */

	__WQ_DESTROYING = 1 << 15,
	__WQ_DRAINING = 1 << 16,
	__WQ_ORDERED = 1 << 17,
	__WQ_LEGACY = 1 << 18,
	__WQ_ORDERED_EXPLICIT = 1 << 19,

	WQ_MAX_ACTIVE = 512,
	WQ_UNBOUND_MAX_ACTIVE = WQ_MAX_ACTIVE,
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
};

/* "Any CPU" for queue_work_on. */
#define WORK_CPU_UNBOUND NR_CPUS
static_assert(WORK_CPU_UNBOUND == 2);

/* Affinity scopes of unbound queues: how CPUs are grouped into pods. */
enum wq_affn_scope : int {
	WQ_AFFN_DFL,
	WQ_AFFN_CPU,
	WQ_AFFN_SMT,
	WQ_AFFN_CACHE,
	WQ_AFFN_NUMA,
	WQ_AFFN_SYSTEM,
	WQ_AFFN_NR_TYPES,
};

struct workqueue_attrs {
	int nice;
	struct cpumask cpumask;
	struct cpumask __pod_cpumask; /* the pod a pool serves; scratch in a queue */
	bool affn_strict;             /* workers stay inside __pod_cpumask */
	enum wq_affn_scope affn_scope;
	bool ordered;
};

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

/* A named queue, or null when out of memory. max_active 0: the default
 * (256); outside 1..512 it is clamped with a warning. */
[[nodiscard]] EXTERN_C __printf(1, 4) struct workqueue_struct *alloc_workqueue(const char *fmt,
									      unsigned int flags,
									      int max_active, ...);
/* One item at a time, in queueing order. */
#define alloc_ordered_workqueue(fmt, flags, ...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##__VA_ARGS__)
/* Drains the queue, then frees it (a queue still busy then is reported
 * and kept). */
EXTERN_C void destroy_workqueue(struct workqueue_struct *wq);
EXTERN_C void workqueue_set_max_active(struct workqueue_struct *wq, int max_active);

[[nodiscard]] EXTERN_C struct workqueue_attrs *alloc_workqueue_attrs(void);
EXTERN_C void free_workqueue_attrs(struct workqueue_attrs *attrs);
[[nodiscard]] EXTERN_C int apply_workqueue_attrs(struct workqueue_struct *wq,
						 const struct workqueue_attrs *attrs);
[[nodiscard]] EXTERN_C int workqueue_set_unbound_cpumask(const struct cpumask *cpumask);

/* Queues the item unless it is already pending; false when it was (nothing
 * changes then). cpu WORK_CPU_UNBOUND: any CPU. */
EXTERN_C bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
EXTERN_C bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work);
/* Queues after delay jiffies (at once for 0); false when already pending. */
EXTERN_C bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay);
/* Re-arms a pending item (true) or arms an idle one (false). */
EXTERN_C bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				  unsigned long delay);
EXTERN_C bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork);

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}

static inline bool schedule_work(struct work_struct *work)
{
	return queue_work(system_wq, work);
}

static inline bool schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}

static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

/* Waits until the item's current instance has finished; true when it had
 * to wait. */
EXTERN_C bool flush_work(struct work_struct *work);
EXTERN_C bool flush_delayed_work(struct delayed_work *dwork);
EXTERN_C bool flush_rcu_work(struct rcu_work *rwork);
/* Takes a pending item back; true when it was pending. The _sync forms
 * also wait for a running instance. */
EXTERN_C bool cancel_work(struct work_struct *work);
EXTERN_C bool cancel_work_sync(struct work_struct *work);
EXTERN_C bool cancel_delayed_work(struct delayed_work *dwork);
EXTERN_C bool cancel_delayed_work_sync(struct delayed_work *dwork);
/* Waits until every item queued on the queue before the call has run. */
EXTERN_C void __flush_workqueue(struct workqueue_struct *wq);
EXTERN_C void __warn_flushing_systemwide_wq(void);
#define flush_workqueue(wq) __flush_workqueue(wq)
#define flush_scheduled_work() __flush_workqueue(system_wq)
/* Waits until the queue is empty, items queued by its items included. */
EXTERN_C void drain_workqueue(struct workqueue_struct *wq);
/* Runs func as work on every online CPU and waits; 0 or -ENOMEM. */
EXTERN_C int schedule_on_each_cpu(work_func_t func);
/* Runs fn(arg) in a worker of that CPU and returns its result. */
EXTERN_C long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);
EXTERN_C long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);
#define work_on_cpu(cpu, fn, arg) work_on_cpu_key(cpu, fn, arg, nullptr)
#define work_on_cpu_safe(cpu, fn, arg) work_on_cpu_safe_key(cpu, fn, arg, nullptr)

/* WORK_BUSY_PENDING and/or WORK_BUSY_RUNNING; advisory. */
EXTERN_C unsigned int work_busy(struct work_struct *work);
EXTERN_C bool workqueue_congested(int cpu, struct workqueue_struct *wq);

struct execute_work {
	struct work_struct work;
};
/* Runs fn now in process context (0), else queues it (1). */
EXTERN_C int execute_in_process_context(work_func_t fn, struct execute_work *ew);

/* The item the calling worker is running, or null outside a worker. */
EXTERN_C struct work_struct *current_work(void);
EXTERN_C bool current_is_workqueue_rescuer(void);
EXTERN_C __printf(1, 2) void set_worker_desc(const char *fmt, ...);
EXTERN_C void print_worker_info(const char *log_lvl, struct task_struct *task);
EXTERN_C void wq_worker_comm(char *buf, size_t size, struct task_struct *task);

/* Scheduler hooks for threads marked PF_WQ_WORKER. */
EXTERN_C void wq_worker_running(struct task_struct *task);
EXTERN_C void wq_worker_sleeping(struct task_struct *task);
EXTERN_C void wq_worker_tick(struct task_struct *task);
EXTERN_C work_func_t wq_worker_last_func(struct task_struct *task);

/* System freezing: freezable queues hold new items back. */
EXTERN_C void freeze_workqueues_begin(void);
EXTERN_C bool freeze_workqueues_busy(void);
EXTERN_C void thaw_workqueues(void);

/* CPU hot-plug callbacks. */
EXTERN_C int workqueue_prepare_cpu(unsigned int cpu);
EXTERN_C int workqueue_online_cpu(unsigned int cpu);
EXTERN_C int workqueue_offline_cpu(unsigned int cpu);

/* State dumps. */
EXTERN_C void show_all_workqueues(void);
EXTERN_C void show_one_workqueue(struct workqueue_struct *wq);

/* Start-up: pools and the standard queues, the first workers, the pods. */
EXTERN_C void workqueue_init_early(void);
EXTERN_C void workqueue_init(void);
EXTERN_C void workqueue_init_topology(void);
