/*
 * The scheduler's private records: the per-CPU run queue, the class
 * operation table and the per-class queues, the feature switches, and the
 * small helpers every class file shares. Everything here runs under the
 * run-queue lock unless a comment says otherwise.
 */
#pragma once

#include <asm/barrier.h>
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/cpumask.h>
#include <vorix/hrtimer.h>
#include <vorix/jiffies.h>
#include <vorix/list.h>
#include <vorix/percpu.h>
#include <vorix/rbtree.h>
#include <vorix/refcount.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/stop_machine.h>

struct rq;
struct rq_flags;
struct affinity_context;
struct sched_domain;

/* ---- constants ---------------------------------------------------------- */

/* Enqueue flags; a dequeue flag shares the bit of the enqueue flag of the
 * same role. */
#define DEQUEUE_SLEEP     0x01
#define DEQUEUE_SAVE      0x02
#define DEQUEUE_MOVE      0x04
#define DEQUEUE_NOCLOCK   0x08
#define ENQUEUE_WAKEUP    0x01
#define ENQUEUE_RESTORE   0x02
#define ENQUEUE_MOVE      0x04
#define ENQUEUE_NOCLOCK   0x08
#define ENQUEUE_HEAD      0x10
#define ENQUEUE_REPLENISH 0x20
#define ENQUEUE_MIGRATED  0x40
#define ENQUEUE_INITIAL   0x80

/* Wake flags. */
#define WF_EXEC     0x02
#define WF_FORK     0x04
#define WF_TTWU     0x08
#define WF_SYNC     0x10
#define WF_MIGRATED 0x20
#define WF_CURRENT_CPU 0x40

/* Run-queue clock update state. */
#define RQCF_REQ_SKIP 0x01
#define RQCF_ACT_SKIP 0x02
#define RQCF_UPDATED  0x04

/* Load weights: nice 0 is 1024, no extra resolution on a 32-bit system. */
#define SCHED_FIXEDPOINT_SHIFT 10
#define NICE_0_LOAD_SHIFT      SCHED_FIXEDPOINT_SHIFT
#define NICE_0_LOAD            (1L << NICE_0_LOAD_SHIFT)
#define SCHED_CAPACITY_SHIFT   10
#define SCHED_CAPACITY_SCALE   (1L << SCHED_CAPACITY_SHIFT)
#define WEIGHT_IDLEPRIO        3
#define WMULT_IDLEPRIO         0x55555555u
#define WMULT_CONST            (~0u)
#define WMULT_SHIFT            32

/* The marker pick_next_task_fair returns when a higher class became
 * runnable while it balanced. */
#define RETRY_TASK (reinterpret_cast<struct task_struct *>(-1L))

/* ---- feature switches ---------------------------------------------------- */

enum : unsigned {
	__SCHED_FEAT_PLACE_LAG,
	__SCHED_FEAT_PLACE_DEADLINE_INITIAL,
	__SCHED_FEAT_RUN_TO_PARITY,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_HRTICK_DL,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_SIS_PROP,
	__SCHED_FEAT_SIS_UTIL,
	__SCHED_FEAT_WARN_DOUBLE_CLOCK,
	__SCHED_FEAT_RT_PUSH_IPI,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
	__SCHED_FEAT_WA_IDLE,
	__SCHED_FEAT_WA_WEIGHT,
	__SCHED_FEAT_WA_BIAS,
	__SCHED_FEAT_UTIL_EST,
	__SCHED_FEAT_UTIL_EST_FASTUP,
	__SCHED_FEAT_LATENCY_WARN,
	__SCHED_FEAT_NI_RANDOM,
	__SCHED_FEAT_HZ_BW,
	__SCHED_FEAT_NR,
};

#define SCHED_FEAT_DEFAULTS 0x037e1637u

extern "C" unsigned int sysctl_sched_features;
extern "C" const char *const sched_feat_names[__SCHED_FEAT_NR];

#define sched_feat(x) (!!(READ_ONCE(sysctl_sched_features) & (1u << __SCHED_FEAT_##x)))

/* ---- the class operation table ------------------------------------------ */

struct sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p);
	void (*wakeup_preempt)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	int (*select_task_rq)(struct task_struct *p, int task_cpu, int flags);
	struct task_struct *(*pick_task)(struct rq *rq);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *this_rq, struct task_struct *task);
	void (*set_cpus_allowed)(struct task_struct *p, struct affinity_context *ctx);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	struct rq *(*find_lock_rq)(struct task_struct *p, struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *this_rq, struct task_struct *task);
	void (*switched_to)(struct rq *this_rq, struct task_struct *task);
	void (*prio_changed)(struct rq *this_rq, struct task_struct *task, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *task);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p);
};

/* The five classes in one array, highest first; a class is above another
 * exactly when it comes earlier. */
extern "C" const struct sched_class sched_class_table[5];
#define stop_sched_class       (sched_class_table[0])
#define dl_sched_class         (sched_class_table[1])
#define rt_sched_class         (sched_class_table[2])
#define fair_sched_class       (sched_class_table[3])
#define idle_sched_class       (sched_class_table[4])
#define __sched_class_highest  (&sched_class_table[0])
#define __sched_class_lowest   (&sched_class_table[5])

#define sched_class_above(a, b) ((a) < (b))

#define for_class_range(class, _from, _to) \
	for (class = (_from); class < (_to); class++)
#define for_each_class(class) for_class_range(class, __sched_class_highest, __sched_class_lowest)

/* ---- per-class queues ------------------------------------------------------ */

struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_nr_running;
	unsigned int idle_h_nr_running;
	s64 avg_vruntime; /* sum of key x weight over the tree */
	u64 avg_load;     /* sum of the weights in the tree */
	u64 exec_clock;
	u64 min_vruntime;
	u64 min_vruntime_copy; /* written after min_vruntime for lock-free readers */
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	unsigned int nr_spread_over;
	struct sched_avg avg;
	u64 last_update_time_copy;
	struct {
		raw_spinlock_t lock;
		int nr;
		unsigned long load_avg;
		unsigned long util_avg;
		unsigned long runnable_avg;
	} removed; /* contributions of entities that left without the rq lock */
	unsigned long tg_load_avg_contrib;
	long propagate;
	long prop_runnable_sum;
	unsigned long h_load;
	u64 last_h_load_update;
	struct sched_entity *h_load_next;
	struct rq *rq;
	int on_list;
	struct list_head leaf_cfs_rq_list;
	struct task_group *tg;
	int idle;
};

/* The real-time and deadline classes keep their queues here; neither
 * class is built yet, so the queues only exist. */
struct rt_rq {
	unsigned int rt_nr_running;
	u64 rt_runtime;
};

struct dl_rq {
	unsigned int dl_nr_running;
};

/* ---- domains ----------------------------------------------------------------- */

/* Scheduling-domain flags; the meta flags of each are in sd_flag_debug. */
#define SD_BALANCE_NEWIDLE       0x0001
#define SD_BALANCE_EXEC          0x0002
#define SD_BALANCE_FORK          0x0004
#define SD_BALANCE_WAKE          0x0008
#define SD_WAKE_AFFINE           0x0010
#define SD_ASYM_CPUCAPACITY      0x0020
#define SD_ASYM_CPUCAPACITY_FULL 0x0040
#define SD_SHARE_CPUCAPACITY     0x0080
#define SD_SHARE_PKG_RESOURCES   0x0100
#define SD_SERIALIZE             0x0200
#define SD_ASYM_PACKING          0x0400
#define SD_PREFER_SIBLING        0x0800
#define SD_OVERLAP               0x1000
#define SD_NUMA                  0x2000
#define SD_FLAG_CNT              14

/* Meta flags: shared with the child, shared with the parent, needs groups. */
#define SDF_SHARED_CHILD  0x1
#define SDF_SHARED_PARENT 0x2
#define SDF_NEEDS_GROUPS  0x4

struct sd_flag_debug {
	unsigned int meta_flags;
	const char *name;
};
extern "C" const struct sd_flag_debug sd_flag_debug[SD_FLAG_CNT];

#define SD_SHARED_CHILD_MASK      0x019f
#define SD_DEGENERATE_GROUPS_MASK 0x3fef

struct sched_group_capacity {
	atomic_t ref;
	unsigned long capacity;
	unsigned long min_capacity;
	unsigned long max_capacity;
	unsigned long next_update;
	int imbalance;
	int id; /* the CPU it was allocated for */
	struct cpumask cpumask; /* the balance mask */
};

struct sched_group {
	struct sched_group *next; /* circular */
	atomic_t ref;
	unsigned int group_weight;
	unsigned int cores;
	struct sched_group_capacity *sgc;
	int asym_prefer_cpu;
	int flags;
	struct cpumask cpumask;
};

struct sched_domain_shared {
	atomic_t ref;
	atomic_t nr_busy_cpus;
	int has_idle_cores;
	int nr_idle_scan;
};

struct sched_domain {
	struct sched_domain *parent;
	struct sched_domain *child;
	struct sched_group *groups; /* the first contains the owning CPU */
	unsigned long min_interval; /* ms */
	unsigned long max_interval;
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned int cache_nice_tries;
	unsigned int imb_numa_nr;
	int nohz_idle;
	int flags;
	int level;
	unsigned long last_balance;
	unsigned int balance_interval;
	unsigned int nr_balance_failed;
	unsigned int newidle_call;
	unsigned int newidle_success;
	unsigned int newidle_ratio;
	u64 max_newidle_lb_cost;
	unsigned long last_decay_max_lb_cost;
	u64 avg_scan_cost;
	const char *name;
	union {
		void *private_; /* while building: the level's storage */
		struct rcu_head rcu; /* after attachment: frees the chain */
	};
	struct sched_domain_shared *shared;
	unsigned int span_weight;
	struct cpumask span;
};

static inline struct cpumask *sched_domain_span(struct sched_domain *sd) { return &sd->span; }
static inline struct cpumask *sched_group_span(struct sched_group *sg) { return &sg->cpumask; }
static inline struct cpumask *group_balance_mask(struct sched_group *sg) { return &sg->sgc->cpumask; }

#define for_each_domain(cpu, __sd) \
	for (__sd = rcu_dereference(cpu_rq(cpu)->sd); __sd; __sd = __sd->parent)

/* What a partition asks of its domains; bytewise comparable. */
struct sched_domain_attr {
	int relax_domain_level; /* -1: no request */
};

EXTERN_C int group_balance_cpu(struct sched_group *sg);
EXTERN_C int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr);
EXTERN_C void partition_sched_domains(int ndoms_new, struct cpumask *doms_new,
				      struct sched_domain_attr *dattr_new);
EXTERN_C void partition_sched_domains_locked(int ndoms_new, struct cpumask *doms_new,
					     struct sched_domain_attr *dattr_new);
EXTERN_C struct cpumask *alloc_sched_domains(unsigned int ndoms);
EXTERN_C void free_sched_domains(struct cpumask *doms, unsigned int ndoms);
EXTERN_C void sched_get_rd(struct root_domain *rd);
EXTERN_C void sched_put_rd(struct root_domain *rd);
EXTERN_C int init_rootdomain(struct root_domain *rd);
extern "C" bool sched_debug_verbose;
extern "C" int default_relax_domain_level;

struct root_domain {
	atomic_t refcount;
	struct rcu_head rcu; /* frees it after a grace period */
	struct cpumask span;   /* CPUs attached */
	struct cpumask online; /* attached CPUs whose run queue is online */
	int overload;          /* some CPU of the partition has a task to spare */
	int overutilized;
	unsigned long max_cpu_capacity;
};

extern "C" struct root_domain def_root_domain;
extern "C" struct mutex sched_domains_mutex;
extern "C" bool sched_smp_initialized;
DECLARE_PER_CPU(int, sd_llc_size);
DECLARE_PER_CPU(int, sd_llc_id);

/* ---- the run queue ------------------------------------------------------------ */

struct balance_callback {
	struct balance_callback *next;
	void (*func)(struct rq *rq);
};

struct rq {
	raw_spinlock_t __lock; /* guards what says so; the rest is set up once, atomic, or lockless */
	unsigned int nr_running GUARDED_BY(__lock);
	unsigned int ttwu_pending; /* written without the lock */
	u64 nr_switches GUARDED_BY(__lock);
	struct cfs_rq cfs GUARDED_BY(__lock);
	struct rt_rq rt GUARDED_BY(__lock);
	struct dl_rq dl GUARDED_BY(__lock);
	struct list_head leaf_cfs_rq_list GUARDED_BY(__lock);
	struct list_head *tmp_alone_branch GUARDED_BY(__lock);
	unsigned long nr_uninterruptible GUARDED_BY(__lock); /* used as signed; only the sum over CPUs means anything */
	struct task_struct *curr GUARDED_BY(__lock);
	struct task_struct *idle;
	struct task_struct *stop;
	unsigned long next_balance GUARDED_BY(__lock);
	struct mm_struct *prev_mm GUARDED_BY(__lock);
	unsigned int clock_update_flags GUARDED_BY(__lock);
	u64 clock GUARDED_BY(__lock);
	u64 clock_task GUARDED_BY(__lock);
	u64 clock_pelt GUARDED_BY(__lock);
	unsigned long lost_idle_time GUARDED_BY(__lock);
	u64 clock_pelt_idle; /* these four: WRITE_ONCE under the lock, read without it */
	u64 clock_idle;
	u64 clock_pelt_idle_copy;
	u64 clock_idle_copy;
	atomic_t nr_iowait;
	u64 last_seen_need_resched_ns GUARDED_BY(__lock);
	int ticks_without_resched GUARDED_BY(__lock);
	struct root_domain *rd;
	struct sched_domain *sd;
	unsigned long cpu_capacity;
	struct balance_callback *balance_callback GUARDED_BY(__lock);
	unsigned char nohz_idle_balance GUARDED_BY(__lock);
	unsigned char idle_balance; /* this CPU's own: written by its tick */
	unsigned long misfit_task_load GUARDED_BY(__lock);
	int active_balance GUARDED_BY(__lock);
	int push_cpu GUARDED_BY(__lock);
	int cpu;
	int online;
	struct list_head cfs_tasks GUARDED_BY(__lock);
	struct sched_avg avg_rt GUARDED_BY(__lock);
	struct sched_avg avg_dl GUARDED_BY(__lock);
	u64 idle_stamp GUARDED_BY(__lock);
	u64 avg_idle GUARDED_BY(__lock);
	unsigned long wake_stamp GUARDED_BY(__lock);
	u64 wake_avg_idle GUARDED_BY(__lock);
	u64 max_idle_balance_cost GUARDED_BY(__lock);
	call_single_data_t hrtick_csd; /* arms hrtick_timer on this CPU */
	struct hrtimer hrtick_timer;   /* ends a slice between ticks */
	ktime_t hrtick_time GUARDED_BY(__lock); /* absolute expiry hrtick_csd asks for */
	unsigned int nr_pinned; /* migration-disabled tasks on this queue; this CPU's own */
	unsigned int push_busy GUARDED_BY(__lock); /* push_work is queued */
	struct cpu_stop_work push_work; /* moves a task that was pinned */
	struct cpumask scratch_mask;
};

DECLARE_PER_CPU_SHARED_ALIGNED(struct rq, runqueues);

#define cpu_rq(cpu)    (&per_cpu(runqueues, (cpu)))
#define this_rq()      this_cpu_ptr(&runqueues)
#define task_rq(p)     cpu_rq(task_cpu(p))
#define cpu_curr(cpu)  (cpu_rq(cpu)->curr)
#define raw_rq()       raw_cpu_ptr(&runqueues)

static inline int cpu_of(const struct rq *rq) { return rq->cpu; }

/* The state of one run-queue lock hold. */
struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

extern "C" struct balance_callback balance_push_callback;
extern "C" int scheduler_running;
extern "C" unsigned int sysctl_sched_base_slice;
extern "C" unsigned int normalized_sysctl_sched_base_slice;
extern "C" unsigned int sysctl_sched_migration_cost;
extern "C" int sched_rr_timeslice;

/* ---- locking -------------------------------------------------------------------- */

/*
 * The run-queue lock, for the thread-safety analysis: __rq_lockp(rq) is
 * rq->__lock, and every rq field but the few read or written without it
 * is GUARDED_BY it. The lock changes owner across a context switch: the
 * task switching out gives it up (__release in context_switch), the task
 * switching in takes it over (lockdep_assert_held in finish_task_switch)
 * and drops it. A run queue found through a task (__task_rq_lock) comes
 * back out of the analysis's sight, and its caller asserts its lock held.
 * A task's pi_lock is annotated where it is taken and dropped together
 * with it.
 */

static inline raw_spinlock_t *__rq_lockp(struct rq *rq) RETURN_CAPABILITY(&rq->__lock) { return &rq->__lock; }

EXTERN_C void raw_spin_rq_lock_nested(struct rq *rq, int subclass) ACQUIRE(__rq_lockp(rq));
EXTERN_C bool raw_spin_rq_trylock(struct rq *rq) TRY_ACQUIRE(true, __rq_lockp(rq));
EXTERN_C void raw_spin_rq_unlock(struct rq *rq) RELEASE(__rq_lockp(rq));

static inline void raw_spin_rq_lock(struct rq *rq) ACQUIRE(__rq_lockp(rq)) { raw_spin_rq_lock_nested(rq, 0); }

static inline void raw_spin_rq_lock_irq(struct rq *rq) ACQUIRE(__rq_lockp(rq))
{
	local_irq_disable();
	raw_spin_rq_lock(rq);
}

static inline void raw_spin_rq_unlock_irq(struct rq *rq) RELEASE(__rq_lockp(rq))
{
	raw_spin_rq_unlock(rq);
	local_irq_enable();
}

static inline unsigned long _raw_spin_rq_lock_irqsave(struct rq *rq) ACQUIRE(__rq_lockp(rq))
{
	unsigned long flags;
	local_irq_save(flags);
	raw_spin_rq_lock(rq);
	return flags;
}

static inline void raw_spin_rq_unlock_irqrestore(struct rq *rq, unsigned long flags) RELEASE(__rq_lockp(rq))
{
	raw_spin_rq_unlock(rq);
	local_irq_restore(flags);
}

#define raw_spin_rq_lock_irqsave(rq, flags) ((flags) = _raw_spin_rq_lock_irqsave(rq))

static inline void lockdep_assert_rq_held(struct rq *rq) ASSERT_CAPABILITY(__rq_lockp(rq)) {}

static inline void rq_pin_lock(struct rq *rq, struct rq_flags *rf) REQUIRES(__rq_lockp(rq))
{
	rq->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
	WARN_ONCE(rq->balance_callback && rq->balance_callback != &balance_push_callback,
		  "rq->balance_callback && rq->balance_callback != &balance_push_callback");
}

static inline void rq_unpin_lock(struct rq *rq, struct rq_flags *rf) REQUIRES(__rq_lockp(rq))
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

static inline void rq_repin_lock(struct rq *rq, struct rq_flags *rf) REQUIRES(__rq_lockp(rq))
{
	rq->clock_update_flags |= rf->clock_update_flags;
}

static inline void rq_lock(struct rq *rq, struct rq_flags *rf) ACQUIRE(__rq_lockp(rq))
{
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, rf);
}

static inline void rq_lock_irq(struct rq *rq, struct rq_flags *rf) ACQUIRE(__rq_lockp(rq))
{
	raw_spin_rq_lock_irq(rq);
	rq_pin_lock(rq, rf);
}

static inline void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf) ACQUIRE(__rq_lockp(rq))
{
	raw_spin_rq_lock_irqsave(rq, rf->flags);
	rq_pin_lock(rq, rf);
}

static inline void rq_unlock(struct rq *rq, struct rq_flags *rf) RELEASE(__rq_lockp(rq))
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

static inline void rq_unlock_irq(struct rq *rq, struct rq_flags *rf) RELEASE(__rq_lockp(rq))
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock_irq(rq);
}

static inline void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf) RELEASE(__rq_lockp(rq))
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock_irqrestore(rq, rf->flags);
}

EXTERN_C struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
EXTERN_C struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf) ACQUIRE(&p->pi_lock);

static inline void __task_rq_unlock(struct rq *rq, struct rq_flags *rf) RELEASE(__rq_lockp(rq))
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

static inline void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
	RELEASE(__rq_lockp(rq), &p->pi_lock)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

/* Both locks, or one when rq1 == rq2: the analysis cannot tell which, so
 * they leave its sight and the caller asserts what it needs. */
EXTERN_C void double_rq_lock(struct rq *rq1, struct rq *rq2);
EXTERN_C void double_rq_unlock(struct rq *rq1, struct rq *rq2);


/* ---- clock ---------------------------------------------------------------------- */

EXTERN_C void update_rq_clock(struct rq *rq) REQUIRES(__rq_lockp(rq));

static inline void assert_clock_updated(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	WARN_ONCE(rq->clock_update_flags < RQCF_ACT_SKIP, "rq->clock_update_flags < RQCF_ACT_SKIP");
}

static inline u64 rq_clock(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	assert_clock_updated(rq);
	return rq->clock;
}

static inline u64 rq_clock_task(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	assert_clock_updated(rq);
	return rq->clock_task;
}

static inline void rq_clock_skip_update(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	rq->clock_update_flags |= RQCF_REQ_SKIP;
}

static inline void rq_clock_cancel_skipupdate(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	rq->clock_update_flags &= ~RQCF_REQ_SKIP;
}

/* The load-tracking clock: clock_pelt less the idle time it must not count. */
static inline u64 rq_clock_pelt(struct rq *rq) REQUIRES(__rq_lockp(rq))
{
	assert_clock_updated(rq);
	return rq->clock_pelt - rq->lost_idle_time;
}

/* ---- task helpers ------------------------------------------------------------------ */

static inline int task_on_rq_queued(const struct task_struct *p)
{
	return READ_ONCE(p->on_rq) == TASK_ON_RQ_QUEUED;
}

static inline int task_on_rq_migrating(const struct task_struct *p)
{
	return READ_ONCE(p->on_rq) == TASK_ON_RQ_MIGRATING;
}

static inline int task_current(struct rq *rq, struct task_struct *p) REQUIRES(__rq_lockp(rq))
{
	return rq->curr == p;
}

static inline int task_on_cpu(struct rq *, struct task_struct *p)
{
	return p->on_cpu;
}

static inline bool is_migration_disabled(const struct task_struct *p)
{
	return p->migration_disabled;
}

static inline int idle_policy(int policy) { return policy == SCHED_IDLE; }
static inline int fair_policy(int policy) { return policy == SCHED_NORMAL || policy == SCHED_BATCH; }
static inline int rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
static inline int dl_policy(int policy) { return policy == SCHED_DEADLINE; }
static inline bool valid_policy(int policy)
{
	return idle_policy(policy) || fair_policy(policy) || rt_policy(policy) || dl_policy(policy);
}
static inline int task_has_idle_policy(const struct task_struct *p) { return idle_policy(p->policy); }
static inline int task_has_rt_policy(const struct task_struct *p) { return rt_policy(p->policy); }
static inline int task_has_dl_policy(const struct task_struct *p) { return dl_policy(p->policy); }

struct sched_attr;
/* The common policy change; the kernel's own callers that must not be
 * turned away (the stopper's first-in-first-out policy) call it directly. */
EXTERN_C int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user, bool pi);
/* Set once a kernel request for a real-time policy was kept normal and
 * reported. */
extern bool sched_rt_request_reported;

static inline void put_prev_task(struct rq *rq, struct task_struct *prev) REQUIRES(__rq_lockp(rq))
{
	WARN_ON_ONCE(rq->curr != prev);
	prev->sched_class->put_prev_task(rq, prev);
}

static inline void set_next_task(struct rq *rq, struct task_struct *next) REQUIRES(__rq_lockp(rq))
{
	next->sched_class->set_next_task(rq, next, false);
}

EXTERN_C void set_task_rq(struct task_struct *p, unsigned int cpu);

/* Moves the task's CPU assignment without the checks of set_task_cpu: the
 * fair entity's queue first, then the CPU number others read. */
static inline void __set_task_cpu(struct task_struct *p, unsigned int cpu)
{
	set_task_rq(p, cpu);
	smp_wmb();
	WRITE_ONCE(task_thread_info(p)->cpu, cpu);
	p->wake_cpu = static_cast<int>(cpu);
}

static inline bool sched_stop_runnable(struct rq *rq) { return rq->stop && task_on_rq_queued(rq->stop); }
static inline bool sched_dl_runnable(struct rq *rq) REQUIRES(__rq_lockp(rq)) { return rq->dl.dl_nr_running > 0; }
static inline bool sched_rt_runnable(struct rq *rq) REQUIRES(__rq_lockp(rq)) { return rq->rt.rt_nr_running > 0; }
static inline bool sched_fair_runnable(struct rq *rq) REQUIRES(__rq_lockp(rq)) { return rq->cfs.nr_running > 0; }

/* ---- shared core operations -------------------------------------------------- */

EXTERN_C void activate_task(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void deactivate_task(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void enqueue_task(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void dequeue_task(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void wakeup_preempt(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void resched_curr(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C void resched_cpu(int cpu);
EXTERN_C void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
EXTERN_C void set_load_weight(struct task_struct *p, bool update_load);
EXTERN_C void add_nr_running(struct rq *rq, unsigned int count) REQUIRES(__rq_lockp(rq));
EXTERN_C void sub_nr_running(struct rq *rq, unsigned int count) REQUIRES(__rq_lockp(rq));
EXTERN_C void set_task_rq(struct task_struct *p, unsigned int cpu);
EXTERN_C bool cpus_share_cache(int this_cpu, int that_cpu);
EXTERN_C int select_fallback_rq(int cpu, struct task_struct *p);
EXTERN_C bool is_cpu_allowed(struct task_struct *p, int cpu);
EXTERN_C struct balance_callback *splice_balance_callbacks(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C void balance_callbacks(struct rq *rq, struct balance_callback *head);
EXTERN_C void queue_balance_callback(struct rq *rq, struct balance_callback *head,
				     void (*func)(struct rq *rq)) REQUIRES(__rq_lockp(rq));
EXTERN_C void check_class_changed(struct rq *rq, struct task_struct *p,
				  const struct sched_class *prev_class, int oldprio) REQUIRES(__rq_lockp(rq));
/* Drops rq's lock and returns the new CPU's queue locked, which the
 * caller asserts. */
EXTERN_C struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p,
				     int new_cpu) RELEASE(__rq_lockp(rq));

extern "C" const int sched_prio_to_weight[40];
extern "C" const u32 sched_prio_to_wmult[40];

/* ---- affinity ------------------------------------------------------------------ */

#define SCA_CHECK           0x01
#define SCA_MIGRATE_DISABLE 0x02
#define SCA_MIGRATE_ENABLE  0x04
#define SCA_USER            0x08

struct affinity_context {
	const struct cpumask *new_mask;
	struct cpumask *user_mask;
	unsigned int flags;
};

/* migration_flags: a push of the task was refused while it was pinned. */
#define MDF_PUSH 0x01

/* What a migration stopper moves, and where. */
struct migration_arg {
	struct task_struct *task;
	int dest_cpu;
	struct set_affinity_pending *pending;
};

/* An affinity change in flight, on the stack of its first waiting caller;
 * pi_lock serialises it. */
struct set_affinity_pending {
	refcount_t refs;            /* waiting callers */
	unsigned int stop_pending;  /* a migration stopper work carries it */
	struct completion done;
	struct cpu_stop_work stop_work;
	struct migration_arg arg;
};

EXTERN_C int migration_cpu_stop(void *data);
EXTERN_C int push_cpu_stop(void *arg);
EXTERN_C void set_cpus_allowed_common(struct task_struct *p, struct affinity_context *ctx);
EXTERN_C void __do_set_cpus_allowed(struct task_struct *p, struct affinity_context *ctx);
EXTERN_C int __set_cpus_allowed_ptr(struct task_struct *p, struct affinity_context *ctx);

/* ---- the fair class ---------------------------------------------------------- */

EXTERN_C void init_cfs_rq(struct cfs_rq *cfs_rq);
EXTERN_C void init_sched_fair_class(void);
EXTERN_C void sched_init_granularity(void);
EXTERN_C struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev,
						  struct rq_flags *rf) REQUIRES(__rq_lockp(rq));
EXTERN_C void reweight_task(struct task_struct *p, const struct load_weight *lw);
EXTERN_C void init_entity_runnable_average(struct sched_entity *se);
EXTERN_C void post_init_entity_util_avg(struct task_struct *p);
EXTERN_C s64 update_curr_common(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next);

/* The EEVDF arithmetic on one queue (fair.cpp). */
EXTERN_C u64 calc_delta_fair(u64 delta, struct sched_entity *se);
EXTERN_C u64 avg_vruntime(struct cfs_rq *cfs_rq);
EXTERN_C int entity_eligible(struct cfs_rq *cfs_rq, struct sched_entity *se);
EXTERN_C s64 entity_lag(u64 avruntime, struct sched_entity *se);
EXTERN_C void update_min_vruntime(struct cfs_rq *cfs_rq);
EXTERN_C void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags);
EXTERN_C void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight);
EXTERN_C void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se);
EXTERN_C void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se);
EXTERN_C struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq);
EXTERN_C struct sched_entity *pick_eevdf(struct cfs_rq *cfs_rq);

/* Load tracking on the fair queues (fair.cpp). */
EXTERN_C void attach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);
EXTERN_C void detach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);
EXTERN_C void util_est_update(struct cfs_rq *cfs_rq, struct task_struct *p, bool task_sleep);
EXTERN_C void remove_entity_load_avg(struct sched_entity *se);

/* The high-resolution tick. */
/* Whether a slice end may arm the high-resolution tick: the feature test
 * inline, since the feature is off by default and the fair class asks on
 * every enqueue, dequeue and pick. */
EXTERN_C bool hrtick_enabled(struct rq *rq);
static inline bool hrtick_enabled_fair(struct rq *rq)
{
	return sched_feat(HRTICK) && hrtick_enabled(rq);
}
static inline bool hrtick_enabled_dl(struct rq *rq)
{
	return sched_feat(HRTICK_DL) && hrtick_enabled(rq);
}
EXTERN_C void hrtick_start(struct rq *rq, u64 delay) REQUIRES(__rq_lockp(rq));

/* The idle class. */
EXTERN_C struct task_struct *pick_next_task_idle(struct rq *rq) REQUIRES(__rq_lockp(rq));

/* The real-time and deadline queues' start-up. */
EXTERN_C void init_rt_rq(struct rt_rq *rt_rq);
EXTERN_C void init_dl_rq(struct dl_rq *dl_rq);

/* ---- domains -------------------------------------------------------------------- */

EXTERN_C void init_defrootdomain(void);
EXTERN_C void rq_attach_root(struct rq *rq, struct root_domain *rd);
EXTERN_C void set_rq_online(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C void set_rq_offline(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C int sched_init_domains(const struct cpumask *cpu_map);

/* The class slot functions, defined by each class's file and gathered into
 * sched_class_table. */
#define SCHED_CLASS_SLOTS(cls)                                                                    \
	EXTERN_C void enqueue_task_##cls(struct rq *rq, struct task_struct *p, int flags)         \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C void dequeue_task_##cls(struct rq *rq, struct task_struct *p, int flags)         \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C void yield_task_##cls(struct rq *rq) REQUIRES(__rq_lockp(rq));                   \
	EXTERN_C void put_prev_task_##cls(struct rq *rq, struct task_struct *p)                   \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C void set_next_task_##cls(struct rq *rq, struct task_struct *p, bool first)       \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C int balance_##cls(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)  \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C int select_task_rq_##cls(struct task_struct *p, int cpu, int flags);             \
	EXTERN_C struct task_struct *pick_task_##cls(struct rq *rq) REQUIRES(__rq_lockp(rq));     \
	EXTERN_C void task_tick_##cls(struct rq *rq, struct task_struct *p, int queued)           \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C void switched_to_##cls(struct rq *rq, struct task_struct *p)                     \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C void prio_changed_##cls(struct rq *rq, struct task_struct *p, int oldprio)       \
		REQUIRES(__rq_lockp(rq));                                                         \
	EXTERN_C void update_curr_##cls(struct rq *rq) REQUIRES(__rq_lockp(rq))

SCHED_CLASS_SLOTS(stop);
SCHED_CLASS_SLOTS(dl);
SCHED_CLASS_SLOTS(rt);
SCHED_CLASS_SLOTS(fair);
SCHED_CLASS_SLOTS(idle);

EXTERN_C void wakeup_preempt_stop(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void wakeup_preempt_dl(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void wakeup_preempt_rt(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void check_preempt_wakeup_fair(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C void wakeup_preempt_idle(struct rq *rq, struct task_struct *p, int flags) REQUIRES(__rq_lockp(rq));
EXTERN_C struct task_struct *pick_next_task_stop(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C struct task_struct *pick_next_task_dl(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C struct task_struct *pick_next_task_rt(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C struct task_struct *__pick_next_task_fair(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C bool yield_to_task_fair(struct rq *rq, struct task_struct *p) REQUIRES(__rq_lockp(rq));
EXTERN_C void migrate_task_rq_fair(struct task_struct *p, int new_cpu);
EXTERN_C void rq_online_fair(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C void rq_offline_fair(struct rq *rq) REQUIRES(__rq_lockp(rq));
EXTERN_C void task_fork_fair(struct task_struct *p);
EXTERN_C void task_dead_fair(struct task_struct *p);
EXTERN_C void switched_from_fair(struct rq *rq, struct task_struct *p) REQUIRES(__rq_lockp(rq));
EXTERN_C unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *p) REQUIRES(__rq_lockp(rq));
EXTERN_C void task_change_group_fair(struct task_struct *p);

/* What the scheduler uses of the scheduler clock. */
EXTERN_C u64 sched_clock_cpu(int cpu);
EXTERN_C u64 sched_clock(void);
