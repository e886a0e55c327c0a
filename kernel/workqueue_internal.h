/*
 * The work-queue core's records, shared by the core, the scheduler hooks
 * and the tests that look inside pools.
 */
#pragma once

#include <vorix/completion.h>
#include <vorix/idr.h>
#include <vorix/kthread.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/spinlock.h>
#include <vorix/timer.h>
#include <vorix/workqueue.h>

struct worker_pool;
struct pool_workqueue;

enum : unsigned int {
	/* worker_pool.flags */
	POOL_MANAGER_ACTIVE = 1 << 0, /* a worker is creating workers */
	POOL_DISASSOCIATED = 1 << 2,  /* not bound to a CPU */

	/* worker.flags */
	WORKER_DIE = 1 << 1,
	WORKER_IDLE = 1 << 2,
	WORKER_PREP = 1 << 3,
	WORKER_CPU_INTENSIVE = 1 << 6,
	WORKER_UNBOUND = 1 << 7,
	WORKER_REBOUND = 1 << 8,
	/* A worker with any of these does not count in nr_running. */
	WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND,
};

enum : int {
	NR_STD_WORKER_POOLS = 2,
	UNBOUND_POOL_HASH_ORDER = 6,
	BUSY_WORKER_HASH_ORDER = 6,

	MAX_IDLE_WORKERS_RATIO = 4,
	IDLE_WORKER_TIMEOUT = 300 * HZ,
	MAYDAY_INITIAL_TIMEOUT = 2,
	MAYDAY_INTERVAL = 10,
	CREATE_COOLDOWN = 100,
	RESCUER_BATCH = 16,
};

constexpr int RESCUER_NICE_LEVEL = -20;
constexpr int HIGHPRI_NICE_LEVEL = -20;
constexpr int WQ_NAME_LEN = 24;

enum pool_workqueue_stats : int {
	PWQ_STAT_STARTED,
	PWQ_STAT_COMPLETED,
	PWQ_STAT_CPU_TIME,
	PWQ_STAT_CPU_INTENSIVE,
	PWQ_STAT_CM_WAKEUP,
	PWQ_STAT_REPATRIATED,
	PWQ_STAT_MAYDAY,
	PWQ_STAT_RESCUED,
	PWQ_NR_STATS,
};

struct worker_pool {
	raw_spinlock_t lock; /* everything below unless noted; irqs off */
	int cpu;             /* -1 for unbound pools */
	int node;            /* -1: none */
	int id;
	unsigned int flags;
	unsigned long watchdog_ts; /* jiffies of the last progress */
	int nr_running; /* lock, or the local CPU with preemption off */
	struct list_head worklist;
	int nr_workers;
	int nr_idle;
	struct list_head idle_list; /* most recently idle first */
	struct timer_list idle_timer;
	struct work_struct idle_cull_work;
	struct timer_list mayday_timer;
	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER];
	struct worker *manager;
	struct list_head workers;       /* wq_pool_attach_mutex */
	struct list_head dying_workers; /* wq_pool_attach_mutex */
	struct completion *detach_completion;
	struct ida worker_ida;
	struct workqueue_attrs *attrs;
	struct hlist_node hash_node; /* unbound_pool_hash; wq_pool_mutex */
	int refcnt;                  /* unbound pools; wq_pool_mutex */
	struct callback_head rcu;
};

struct alignas(1 << WORK_STRUCT_FLAG_BITS) pool_workqueue {
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int work_color;
	int flush_color; /* -1: none */
	int refcnt;      /* pool lock */
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	struct list_head inactive_works;
	struct list_head pwqs_node;   /* wq->mutex, read under RCU */
	struct list_head mayday_node; /* wq_mayday_lock */
	struct work_struct mayday_cursor;
	u64 stats[PWQ_NR_STATS];
	struct kthread_work release_work;
	struct callback_head rcu;
};
static_assert(sizeof(struct pool_workqueue) == 256);

struct worker {
	union {
		struct list_head entry;  /* idle_list while idle */
		struct hlist_node hentry; /* busy_hash while busy */
	};
	struct work_struct *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	u64 current_at;             /* CPU time when it started or last woke */
	unsigned int current_color; /* 0x7FFFFFFF when idle */
	int sleeping;
	work_func_t last_func;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool; /* wq_pool_attach_mutex */
	struct list_head node;    /* pool->workers or dying_workers */
	unsigned long last_active;
	unsigned int flags; /* pool lock */
	int id;
	char desc[WORKER_DESC_LEN];
	struct workqueue_struct *rescue_wq;
};

struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

struct workqueue_struct {
	struct list_head pwqs; /* wq->mutex; read under RCU */
	struct list_head list; /* workqueues; wq_pool_mutex */
	struct mutex mutex;
	int work_color;  /* mutex */
	int flush_color; /* mutex */
	atomic_t nr_pwqs_to_flush;
	struct wq_flusher *first_flusher; /* mutex */
	struct list_head flusher_queue;    /* mutex */
	struct list_head flusher_overflow; /* mutex */
	struct list_head maydays; /* wq_mayday_lock */
	struct worker *rescuer;   /* wq_mayday_lock */
	int nr_drainers;          /* mutex */
	int saved_max_active;     /* mutex */
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	char name[WQ_NAME_LEN];
	struct callback_head rcu;
	unsigned int flags;
	struct pool_workqueue *cpu_pwq[NR_CPUS]; /* RCU */
};

struct wq_pod_type {
	int nr_pods;
	struct cpumask *pod_cpus;
	int *pod_node;
	int cpu_pod[NR_CPUS];
};

/* The worker running on the current thread, or null. */
EXTERN_C struct worker *current_wq_worker(void);

/* Test hooks: make worker creation fail, to show the rescuers at work. */
EXTERN_C bool wq_test_fail_create_worker;
/* The pool an item last ran in or is queued to (under RCU), or null. */
EXTERN_C struct worker_pool *wq_test_get_work_pool(struct work_struct *work);
EXTERN_C struct pool_workqueue *wq_test_cpu_pwq(struct workqueue_struct *wq, int cpu);
EXTERN_C struct worker_pool *wq_test_cpu_pool(int cpu, int highpri);
EXTERN_C unsigned long wq_cpu_intensive_thresh_us;
