/*
 * Sleepable RCU: independent domains whose readers may block. A reader
 * bumps one of two per-CPU counters chosen by the domain's index; a grace
 * period waits until the counters of the index readers used before a flip
 * balance, first the inactive one, then, after flipping, the other.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/completion.h>
#include <vorix/mutex.h>
#include <vorix/percpu-defs.h>
#include <vorix/rcu_segcblist.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/timer.h>
#include <vorix/workqueue.h>

struct srcu_node;
struct srcu_struct;

/* Per CPU. */
struct srcu_data {
	atomic_long_t srcu_lock_count[2];   /* entries per index; only grow */
	atomic_long_t srcu_unlock_count[2]; /* exits per index; only grow */
	int srcu_nmi_safety;
	spinlock_t lock __aligned(64);
	struct rcu_segcblist srcu_cblist;   /* lock */
	unsigned long srcu_gp_seq_needed;
	unsigned long srcu_gp_seq_needed_exp;
	bool srcu_cblist_invoking;
	struct timer_list delay_work;       /* queues `work` a little later */
	struct work_struct work;            /* invokes ready callbacks */
	struct rcu_head srcu_barrier_head;
	struct srcu_node *mynode;
	unsigned long grpmask;
	int cpu;
	struct srcu_struct *ssp;
} __aligned(64);

struct srcu_node {
	spinlock_t lock;
	unsigned long srcu_have_cbs[4];      /* latest grace period needed, by slot */
	unsigned long srcu_data_have_cbs[4]; /* leaf CPUs with callbacks, by slot */
	unsigned long srcu_gp_seq_needed_exp;
	struct srcu_node *srcu_parent;
	int grplo;
	int grphi;
};

/* The update-side state. */
struct srcu_usage {
	struct srcu_node *node;     /* null while small */
	struct srcu_node *level[2];
	int srcu_size_state;
	struct mutex srcu_cb_mutex;  /* one grace period ending while the next runs */
	spinlock_t lock;
	struct mutex srcu_gp_mutex;  /* advances grace periods */
	unsigned long srcu_gp_seq;
	unsigned long srcu_gp_seq_needed; /* state bits set: not initialised yet */
	unsigned long srcu_gp_seq_needed_exp;
	unsigned long srcu_gp_start;
	unsigned long srcu_last_gp_end;
	unsigned long srcu_size_jiffies;
	unsigned long srcu_n_lock_retries;
	unsigned long srcu_n_exp_nodelay;
	bool sda_is_static;
	unsigned long srcu_barrier_seq;
	struct mutex srcu_barrier_mutex;
	struct completion srcu_barrier_completion;
	atomic_t srcu_barrier_cpu_cnt;
	unsigned long reschedule_jiffies;
	unsigned long reschedule_count;
	struct delayed_work work;     /* the grace-period state machine */
	struct srcu_struct *srcu_ssp;
	struct list_head boot_entry;  /* parked until srcu_init */
};

struct srcu_struct {
	unsigned int srcu_idx;
	struct srcu_data __percpu *sda;
	struct srcu_usage *srcu_sup;
};

#define SRCU_SIZE_SMALL        0
#define SRCU_SIZE_ALLOC        1
#define SRCU_SIZE_WAIT_BARRIER 2
#define SRCU_SIZE_WAIT_CALL    3
#define SRCU_SIZE_WAIT_CBS1    4
#define SRCU_SIZE_WAIT_CBS2    5
#define SRCU_SIZE_WAIT_CBS3    6
#define SRCU_SIZE_WAIT_CBS4    7
#define SRCU_SIZE_BIG          8

#define SRCU_STATE_IDLE  0
#define SRCU_STATE_SCAN1 1
#define SRCU_STATE_SCAN2 2

/* A statically defined domain: initialised at its first update-side use. */
#define __SRCU_USAGE_INIT(name)                                                        \
	{                                                                              \
		.node = nullptr, .level = {}, .srcu_size_state = SRCU_SIZE_SMALL,      \
		.srcu_cb_mutex = __MUTEX_INITIALIZER(name.srcu_cb_mutex),              \
		.lock = __SPIN_LOCK_UNLOCKED(name.lock),                               \
		.srcu_gp_mutex = __MUTEX_INITIALIZER(name.srcu_gp_mutex),              \
		.srcu_gp_seq = 0, .srcu_gp_seq_needed = ~0UL,                          \
		.srcu_gp_seq_needed_exp = 0, .srcu_gp_start = 0, .srcu_last_gp_end = 0, \
		.srcu_size_jiffies = 0, .srcu_n_lock_retries = 0, .srcu_n_exp_nodelay = 0, \
		.sda_is_static = true, .srcu_barrier_seq = 0,                          \
		.srcu_barrier_mutex = __MUTEX_INITIALIZER(name.srcu_barrier_mutex),    \
		.srcu_barrier_completion = COMPLETION_INITIALIZER(name.srcu_barrier_completion), \
		.srcu_barrier_cpu_cnt = ATOMIC_INIT(0), .reschedule_jiffies = 0,       \
		.reschedule_count = 0, .work = {}, .srcu_ssp = nullptr, \
		.boot_entry = LIST_HEAD_INIT(name.boot_entry),                         \
	}

#define __DEFINE_SRCU(name, is_static)                                                 \
	static struct srcu_usage name##_srcu_usage = __SRCU_USAGE_INIT(name##_srcu_usage);   \
	static DEFINE_PER_CPU(struct srcu_data, name##_srcu_data);                     \
	is_static struct srcu_struct name = {                                          \
		.srcu_idx = 0, .sda = &name##_srcu_data, .srcu_sup = &name##_srcu_usage, \
	}
#define DEFINE_SRCU(name)        __DEFINE_SRCU(name, )
#define DEFINE_STATIC_SRCU(name) __DEFINE_SRCU(name, static)

[[nodiscard]] EXTERN_C int init_srcu_struct(struct srcu_struct *ssp);
EXTERN_C void cleanup_srcu_struct(struct srcu_struct *ssp);
/* A per-CPU increment of the current index's count, then a full barrier
 * that pairs with the updater's sums. */
static inline int __srcu_read_lock(struct srcu_struct *ssp)
{
	int idx = READ_ONCE(ssp->srcu_idx) & 1;

	this_cpu_inc(ssp->sda->srcu_lock_count[idx].counter);
	smp_mb();
	return idx;
}

static inline void __srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	smp_mb();
	this_cpu_inc(ssp->sda->srcu_unlock_count[idx].counter);
}
EXTERN_C int __srcu_read_lock_nmisafe(struct srcu_struct *ssp);
EXTERN_C void __srcu_read_unlock_nmisafe(struct srcu_struct *ssp, int idx);
EXTERN_C void call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, rcu_callback_t func);
EXTERN_C void synchronize_srcu(struct srcu_struct *ssp);
EXTERN_C void synchronize_srcu_expedited(struct srcu_struct *ssp);
EXTERN_C void srcu_barrier(struct srcu_struct *ssp);
EXTERN_C unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp);
EXTERN_C unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp);
EXTERN_C bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie);
EXTERN_C unsigned long srcu_batches_completed(struct srcu_struct *ssp);
EXTERN_C void srcutorture_get_gp_data(int test_type, struct srcu_struct *ssp, int *flags,
				      unsigned long *gp_seq);
EXTERN_C void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf);
EXTERN_C void srcu_init(void);

static inline int srcu_read_lock(struct srcu_struct *ssp)
{
	return __srcu_read_lock(ssp);
}

static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	__srcu_read_unlock(ssp, idx);
}

static inline int srcu_read_lock_nmisafe(struct srcu_struct *ssp)
{
	return __srcu_read_lock_nmisafe(ssp);
}

static inline void srcu_read_unlock_nmisafe(struct srcu_struct *ssp, int idx)
{
	__srcu_read_unlock_nmisafe(ssp, idx);
}

#define srcu_dereference(p, ssp) READ_ONCE(p)
