/*
 * Tree RCU's records: the global rcu_state, its rcu_node tree (one node on
 * this two-CPU build: root and leaf at once) and the per-CPU rcu_data.
 * Loops over leaves and walks up `parent` are written for a general tree;
 * only the geometry limits the depth.
 */
#pragma once

#include <vorix/completion.h>
#include <vorix/irq_work.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/percpu-defs.h>
#include <vorix/rcu_segcblist.h>
#include <vorix/rcupdate.h>
#include <vorix/rcutree.h>
#include <vorix/spinlock.h>
#include <vorix/swait.h>
#include <vorix/thread_safety.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

#include "rcu.h"

#define RCU_NUM_LVLS  1
#define NUM_RCU_NODES 1
#define RCU_FANOUT_LEAF 16
#define RCU_COMPILED_CPUS 2 /* NR_CPUS of this build */

/* rcu_state.gp_flags */
#define RCU_GP_FLAG_INIT 0x1 /* a new grace period is requested */
#define RCU_GP_FLAG_FQS  0x2 /* a forced quiescent-state scan is requested */
#define RCU_GP_FLAG_OVLD 0x4 /* callback overload (the thread's copy only) */

/* rcu_state.gp_state */
#define RCU_GP_IDLE      0
#define RCU_GP_WAIT_GPS  1
#define RCU_GP_DONE_GPS  2
#define RCU_GP_ONOFF     3
#define RCU_GP_INIT      4
#define RCU_GP_WAIT_FQS  5
#define RCU_GP_DOING_FQS 6
#define RCU_GP_CLEANUP   7
#define RCU_GP_CLEANED   8

/* rcu_data.rcu_cpu_kthread_status */
#define RCU_KTHREAD_STOPPED  0
#define RCU_KTHREAD_RUNNING  1
#define RCU_KTHREAD_WAITING  2
#define RCU_KTHREAD_OFFCPU   3
#define RCU_KTHREAD_YIELDING 4

struct rcu_exp_work {
	unsigned long rew_s;
	struct work_struct rew_work;
};

struct rcu_node {
	raw_spinlock_t lock; /* the root's also guards rcu_state.gp_flags, gp_seq, polled counters */
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long completedqs;
	unsigned long qsmask;          /* CPUs (or children) owing the current grace period */
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;      /* taking part in the current grace period */
	unsigned long qsmaskinitnext;  /* online now; applied at the next start */
	unsigned long expmask;
	unsigned long expmaskinit;
	unsigned long expmaskinitnext;
	unsigned long cbovldmask;
	unsigned long ffmask;          /* fully online CPUs */
	unsigned long grpmask;
	int grplo;
	int grphi;
	u8 grpnum;
	u8 level;
	bool wait_blkd_tasks;
	struct rcu_node *parent;
	struct list_head blkd_tasks;   /* readers preempted inside a section */
	struct list_head *gp_tasks;    /* first of them blocking the normal grace period */
	struct list_head *exp_tasks;   /* first blocking the expedited one */
	struct list_head *boost_tasks; /* always null: no boosting */
	struct mutex kthread_mutex;
	raw_spinlock_t fqslock;
	spinlock_t exp_lock;
	unsigned long exp_seq_rq;      /* exp_lock */
	wait_queue_head_t exp_wq[4];
	struct rcu_exp_work rew;
	bool exp_need_flush;
	raw_spinlock_t exp_poll_lock;
	unsigned long exp_seq_poll_rq; /* exp_poll_lock; 1 means none */
	struct work_struct exp_poll_wq;
};

union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

struct rcu_snap_record {
	unsigned long gp_seq;
	u64 cputime_irq;
	u64 cputime_softirq;
	u64 cputime_system;
	u64 nr_hardirqs;
	unsigned int nr_softirqs;
	unsigned long long nr_csw;
	unsigned long jiffies;
};

struct rcu_data {
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	union rcu_noqs cpu_no_qs;
	bool core_needs_qs;
	bool beenonline;
	bool gpwrap;
	bool cpu_started;
	struct rcu_node *mynode;
	unsigned long grpmask;
	unsigned long ticks_this_gp;
	struct irq_work defer_qs_iw;
	int defer_qs_pending;
	struct work_struct strict_work;

	struct rcu_segcblist cblist; /* this CPU with interrupts off */
	long qlen_last_fqs_check;
	unsigned long n_cbs_invoked;
	unsigned long n_force_qs_snap;
	long blimit;

	int dynticks_snap;
	bool rcu_need_heavy_qs;
	bool rcu_urgent_qs;
	bool rcu_forced_tick;
	bool rcu_forced_tick_exp;

	unsigned long barrier_seq_snap; /* rcu_state.barrier_lock */
	struct rcu_head barrier_head;
	int exp_dynticks_snap;

	struct task_struct *rcu_cpu_kthread_task;
	unsigned int rcu_cpu_kthread_status;
	char rcu_cpu_has_work;
	unsigned long rcuc_activity;

	unsigned int softirq_snap;
	struct irq_work rcu_iw;
	bool rcu_iw_pending;
	unsigned long rcu_iw_gp_seq;
	struct rcu_snap_record snap_record;
	unsigned long rcu_ofl_gp_seq;
	short rcu_ofl_gp_flags;
	unsigned long rcu_onl_gp_seq;
	short rcu_onl_gp_flags;
	unsigned long last_fqs_resched;
	unsigned long last_sched_clock;
	int cpu;
};

struct rcu_state {
	struct rcu_node node[NUM_RCU_NODES];
	struct rcu_node *level[RCU_NUM_LVLS + 1];
	int ncpus;
	int n_online_cpus;
	unsigned long gp_seq;
	unsigned long gp_max;
	struct task_struct *gp_kthread;
	struct swait_queue_head gp_wq;
	short gp_flags;
	short gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;
	unsigned long gp_seq_polled;
	unsigned long gp_seq_polled_snap;
	unsigned long gp_seq_polled_exp_snap;

	struct mutex barrier_mutex;
	atomic_t barrier_cpu_count;
	struct completion barrier_completion;
	unsigned long barrier_sequence; /* barrier_lock */
	raw_spinlock_t barrier_lock;

	struct mutex exp_mutex;
	struct mutex exp_wake_mutex;
	unsigned long expedited_sequence;
	atomic_t expedited_need_qs;
	struct swait_queue_head expedited_wq;
	int ncpus_snap;

	u8 cbovld;
	u8 cbovldnext;

	unsigned long jiffies_force_qs;
	unsigned long jiffies_kick_kthreads;
	unsigned long n_force_qs;
	unsigned long gp_start;
	unsigned long gp_end;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long jiffies_stall;
	int nr_fqs_jiffies_stall;
	unsigned long jiffies_resched;
	unsigned long n_force_qs_gpstart;
	const char *name;
	char abbr;
	raw_spinlock_t ofl_lock; /* before barrier_lock and any node lock */
};

extern struct rcu_state rcu_state;
DECLARE_PER_CPU(struct rcu_data, rcu_data);

extern int rcu_num_lvls;
extern int num_rcu_lvl[RCU_NUM_LVLS];
extern int rcu_num_nodes;
extern int rcu_scheduler_fully_active;
extern int qovld_calc;
extern long blimit;
extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_till_sched_qs;
extern unsigned long jiffies_to_sched_qs;
extern int rcu_fanout_leaf;
extern bool use_softirq;
extern int kthread_prio;
extern bool rcu_kick_kthreads;
extern struct workqueue_struct *rcu_gp_wq;
extern struct workqueue_struct *rcu_par_gp_wq;

#define rcu_first_node() (rcu_state.node)
#define rcu_get_root()   (&rcu_state.node[0])
#define rcu_is_leaf_node(rnp) ((rnp)->level == rcu_num_lvls - 1)
#define rcu_first_leaf_node() (rcu_state.level[rcu_num_lvls - 1])
#define rcu_is_last_leaf_node(rnp) ((rnp) == &rcu_state.node[rcu_num_nodes - 1])
#define rcu_num_leaves (rcu_num_nodes - (int)(rcu_first_leaf_node() - rcu_first_node()))

#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = rcu_first_node(); (rnp) < rcu_first_node() + rcu_num_nodes; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_first_leaf_node(); (rnp) < rcu_first_node() + rcu_num_nodes; (rnp)++)
#define for_each_leaf_node_possible_cpu(rnp, cpu)                                         \
	for ((cpu) = cpumask_next((rnp)->grplo - 1, cpu_possible_mask); (cpu) <= (rnp)->grphi; \
	     (cpu) = cpumask_next((cpu), cpu_possible_mask))
#define leaf_node_cpu_bit(rnp, cpu) (1UL << ((cpu) - (rnp)->grplo))
#define for_each_leaf_node_cpu_mask(rnp, cpu, mask)                                        \
	for ((cpu) = (rnp)->grplo; (cpu) <= (rnp)->grphi; (cpu)++)                             \
		if ((mask) & leaf_node_cpu_bit((rnp), (cpu)))

/* Node locks travel: a child's is handed up to its parent's, and a
 * caller's is released by the reporting function it calls, which says so
 * with RELEASE. */
/* Node locks: always with interrupts off (the lock checker does not follow
 * these hand-offs, so the wrappers opt out of it). */
#define raw_spin_lock_rcu_node(p)   raw_spin_lock(&(p)->lock)
#define raw_spin_unlock_rcu_node(p) raw_spin_unlock(&(p)->lock)
#define raw_spin_lock_irq_rcu_node(p) raw_spin_lock_irq(&(p)->lock)
#define raw_spin_unlock_irq_rcu_node(p) raw_spin_unlock_irq(&(p)->lock)
#define raw_spin_lock_irqsave_rcu_node(p, flags) raw_spin_lock_irqsave(&(p)->lock, flags)
#define raw_spin_unlock_irqrestore_rcu_node(p, flags) raw_spin_unlock_irqrestore(&(p)->lock, flags)
#define raw_spin_trylock_rcu_node(p) raw_spin_trylock(&(p)->lock)

/* tree.cpp */
bool rcu_gp_in_progress(void);
void rcu_gp_kthread_wake(void);
void swake_up_one_online(struct swait_queue_head *wqh);
bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req)
	REQUIRES(&rnp_start->lock);
bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp) REQUIRES(&rnp->lock);
void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp);
bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp) REQUIRES(&rnp->lock);
void note_gp_changes(struct rcu_data *rdp);
void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags)
	RELEASE(&rnp->lock);
void rcu_report_qs_rsp(unsigned long flags);
void rcu_disable_urgency_upon_qs(struct rcu_data *rdp);
void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp);
void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp);
void invoke_rcu_core(void);
void rcu_poll_gp_seq_start(unsigned long *snap);
void rcu_poll_gp_seq_end(unsigned long *snap);
void rcu_poll_gp_seq_start_unlocked(unsigned long *snap);
void rcu_poll_gp_seq_end_unlocked(unsigned long *snap);
void rcu_gp_slow(int delay);
void rcu_init_geometry(void);
bool rcu_dynticks_in_eqs(int snap);
int rcu_dynticks_snap(int cpu);
long rcu_get_n_cbs_cpu(int cpu);

void rcu_bootup_announce_params(void);

/* tree_plugin.cpp: the preemptible read side */
void rcu_bootup_announce(void);
void rcu_qs(void);
bool rcu_preempt_need_deferred_qs(struct task_struct *t);
void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags);
void rcu_preempt_check_blocked_tasks(struct rcu_node *rnp);
void rcu_flavor_sched_clock_irq(int user);
void rcu_preempt_deferred_qs_init(struct rcu_data *rdp);
void dump_blkd_tasks(struct rcu_node *rnp, int ncheck);
int rcu_print_task_stall(struct rcu_node *rnp, unsigned long flags) RELEASE(&rnp->lock);
void strict_work_handler(struct work_struct *work);
static inline bool rcu_preempt_blocked_readers_cgp(struct rcu_node *rnp) { return READ_ONCE(rnp->gp_tasks) != nullptr; }
static inline bool rcu_preempt_has_tasks(struct rcu_node *rnp) { return !list_empty(&rnp->blkd_tasks); }

/* tree_exp.cpp */
void rcu_report_exp_rdp(struct rcu_data *rdp);
void __rcu_report_exp_rnp(struct rcu_node *rnp, bool wake, unsigned long flags) RELEASE(&rnp->lock);
bool sync_rcu_exp_done(struct rcu_node *rnp);
void sync_rcu_do_polled_gp(struct work_struct *wp);
unsigned long rcu_exp_jiffies_till_stall_check(void);

/* tree_stall.cpp */
void record_gp_stall_check_time(void);
void zero_cpu_stall_ticks(struct rcu_data *rdp);
void check_cpu_stall(struct rcu_data *rdp);
void rcu_iw_handler(struct irq_work *iwp);
unsigned long rcu_jiffies_till_stall_check(void);
bool rcu_stall_is_suppressed(void);
void panic_on_rcu_stall(void);
void rcu_check_gp_start_stall(void);
extern int rcu_cpu_stall_suppress_at_boot;
extern int rcu_exp_cpu_stall_timeout;
extern bool rcu_exp_stall_task_details;

/* tree_kvfree.cpp */
void kfree_rcu_batch_init(void);
void kfree_rcu_scheduler_running(void);

/* update.cpp */
void rcu_early_boot_tests(void);
void rcu_test_sync_prims(void);
void rcupdate_announce_bootup_oddness(void);
