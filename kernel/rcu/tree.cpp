/*
 * Tree RCU: the grace-period state, the "rcu_preempt" kthread that drives
 * grace periods through the node tree, callback queueing and invocation,
 * barriers, polled grace periods, and the hooks through which CPUs report
 * quiescent states (hot-plug, tick, idle).
 */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

#include <vorix/bottom_half.h>
#include <vorix/context_tracking.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/hardirq.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/kstrtox.h>
#include <vorix/kthread.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/clock.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/smpboot.h>
#include <vorix/timer.h>

#include "../sched/sched.h"
#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

/* ---- state and parameters --------------------------------------------- */

struct rcu_state rcu_state = {
	.node = {},
	.level = {&rcu_state.node[0], nullptr},
	.ncpus = 0,
	.n_online_cpus = 0,
	.gp_seq = RCU_SEQ_INITIAL,
	.gp_max = 0,
	.gp_kthread = nullptr,
	.gp_wq = __SWAIT_QUEUE_HEAD_INITIALIZER(rcu_state.gp_wq),
	.gp_flags = 0,
	.gp_state = RCU_GP_IDLE,
	.gp_wake_time = 0,
	.gp_wake_seq = 0,
	.gp_seq_polled = 0,
	.gp_seq_polled_snap = 0,
	.gp_seq_polled_exp_snap = 0,
	.barrier_mutex = __MUTEX_INITIALIZER(rcu_state.barrier_mutex),
	.barrier_cpu_count = ATOMIC_INIT(0),
	.barrier_completion = COMPLETION_INITIALIZER(rcu_state.barrier_completion),
	.barrier_sequence = 0,
	.barrier_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_state.barrier_lock),
	.exp_mutex = __MUTEX_INITIALIZER(rcu_state.exp_mutex),
	.exp_wake_mutex = __MUTEX_INITIALIZER(rcu_state.exp_wake_mutex),
	.expedited_sequence = 0,
	.expedited_need_qs = ATOMIC_INIT(0),
	.expedited_wq = __SWAIT_QUEUE_HEAD_INITIALIZER(rcu_state.expedited_wq),
	.ncpus_snap = 0,
	.cbovld = 0,
	.cbovldnext = 0,
	.jiffies_force_qs = 0,
	.jiffies_kick_kthreads = 0,
	.n_force_qs = 0,
	.gp_start = 0,
	.gp_end = 0,
	.gp_activity = 0,
	.gp_req_activity = 0,
	.jiffies_stall = 0,
	.nr_fqs_jiffies_stall = 0,
	.jiffies_resched = 0,
	.n_force_qs_gpstart = 0,
	.name = "rcu_preempt",
	.abbr = 'p',
	.ofl_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_state.ofl_lock),
};

DEFINE_PER_CPU(struct rcu_data, rcu_data);

int rcu_num_lvls = RCU_NUM_LVLS;
int num_rcu_lvl[RCU_NUM_LVLS] = {NUM_RCU_NODES};
int rcu_num_nodes = NUM_RCU_NODES;

int rcu_scheduler_active;
int rcu_scheduler_fully_active;
int qovld_calc = -1;

struct workqueue_struct *rcu_gp_wq;
struct workqueue_struct *rcu_par_gp_wq;

#define DEFAULT_RCU_BLIMIT 10
#define DEFAULT_MAX_RCU_BLIMIT 10000
#define DEFAULT_RCU_QHIMARK 10000
#define DEFAULT_RCU_QLOMARK 100
#define DEFAULT_RCU_QOVLD_MULT 2
#define DEFAULT_RCU_QOVLD (DEFAULT_RCU_QOVLD_MULT * DEFAULT_RCU_QHIMARK)
#define RCU_JIFFIES_UNSET (~0UL)

long blimit = DEFAULT_RCU_BLIMIT;
static long qhimark = DEFAULT_RCU_QHIMARK;
static long qlowmark = DEFAULT_RCU_QLOMARK;
static long qovld = DEFAULT_RCU_QOVLD;
module_param(blimit, long, 0444);
module_param(qhimark, long, 0444);
module_param(qlowmark, long, 0444);
module_param(qovld, long, 0444);

static int rcu_divisor = 7;
module_param(rcu_divisor, int, 0644);
static long rcu_resched_ns = 3 * NSEC_PER_MSEC;
module_param(rcu_resched_ns, long, 0644);

unsigned long jiffies_till_first_fqs = RCU_JIFFIES_UNSET;
unsigned long jiffies_till_next_fqs = RCU_JIFFIES_UNSET;
unsigned long jiffies_till_sched_qs = RCU_JIFFIES_UNSET;
module_param(jiffies_till_sched_qs, ulong, 0444);
unsigned long jiffies_to_sched_qs;
module_param(jiffies_to_sched_qs, ulong, 0444);

bool rcu_kick_kthreads;
module_param(rcu_kick_kthreads, bool, 0644);
static bool sysrq_rcu;
module_param(sysrq_rcu, bool, 0444);
static int gp_preinit_delay;
static int gp_init_delay;
static int gp_cleanup_delay;
module_param(gp_preinit_delay, int, 0444);
module_param(gp_init_delay, int, 0444);
module_param(gp_cleanup_delay, int, 0444);
int kthread_prio;
module_param(kthread_prio, int, 0444);
int rcu_fanout_leaf = RCU_FANOUT_LEAF;
module_param(rcu_fanout_leaf, int, 0444);
static bool rcu_fanout_exact;
module_param(rcu_fanout_exact, bool, 0444);
bool use_softirq = true;
module_param(use_softirq, bool, 0444);
static bool dump_tree;
module_param(dump_tree, bool, 0444);

static void adjust_jiffies_till_sched_qs(void)
{
	unsigned long j;

	if (jiffies_till_sched_qs != RCU_JIFFIES_UNSET) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	if (j < 10 + nr_cpu_ids / 256)
		j = 10 + nr_cpu_ids / 256;
	pr_info("RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n",
		static_cast<long>(j));
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

/* The forced-scan delays: at most one second, the later ones at least a
 * jiffy. */
static int param_set_fqs_jiffies(const char *val, const struct kernel_param *kp, unsigned long lo)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);

	if (!ret) {
		if (j > HZ)
			j = HZ;
		if (j < lo)
			j = lo;
		WRITE_ONCE(*static_cast<unsigned long *>(kp->arg), j);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

extern "C" int param_set_first_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	return param_set_fqs_jiffies(val, kp, 0);
}

extern "C" int param_set_next_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	return param_set_fqs_jiffies(val, kp, 1);
}

static const struct kernel_param_ops first_fqs_jiffies_ops = {
	.flags = 0,
	.set = param_set_first_fqs_jiffies,
	.get = param_get_ulong,
	.free = nullptr,
};
static const struct kernel_param_ops next_fqs_jiffies_ops = {
	.flags = 0,
	.set = param_set_next_fqs_jiffies,
	.get = param_get_ulong,
	.free = nullptr,
};
module_param_cb(jiffies_till_first_fqs, &first_fqs_jiffies_ops, &jiffies_till_first_fqs, 0644);
module_param_cb(jiffies_till_next_fqs, &next_fqs_jiffies_ops, &jiffies_till_next_fqs, 0644);

/* The non-default settings, for the boot announcement. */
void rcu_bootup_announce_params(void)
{
	if (qhimark != DEFAULT_RCU_QHIMARK)
		pr_info("\tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != DEFAULT_RCU_QLOMARK)
		pr_info("\tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (qovld != DEFAULT_RCU_QOVLD)
		pr_info("\tBoot-time adjustment of callback overload level to %ld.\n", qovld);
	if (jiffies_till_first_fqs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n",
			static_cast<long>(jiffies_till_first_fqs));
	if (jiffies_till_next_fqs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			static_cast<long>(jiffies_till_next_fqs));
	if (jiffies_till_sched_qs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			static_cast<long>(jiffies_till_sched_qs));
	if (rcu_kick_kthreads)
		pr_info("\tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("\tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("\tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (gp_cleanup_delay)
		pr_info("\tRCU debug GP cleanup slowdown %d jiffies.\n", gp_cleanup_delay);
	if (!use_softirq)
		pr_info("\tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
}

/* ---- small queries ---------------------------------------------------- */

bool rcu_gp_in_progress(void)
{
	return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq));
}

long rcu_get_n_cbs_cpu(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	if (rcu_segcblist_is_enabled(&rdp->cblist))
		return rcu_segcblist_n_cbs(&rdp->cblist);
	return 0;
}

int rcu_dynticks_snap(int cpu)
{
	smp_mb();
	return ct_dynticks_cpu(cpu);
}

bool rcu_dynticks_in_eqs(int snap)
{
	return !(snap & CT_RCU_IDX_STEP);
}

extern "C" unsigned long rcu_get_gp_seq(void)
{
	return READ_ONCE(rcu_state.gp_seq);
}

extern "C" unsigned long rcu_exp_batches_completed(void)
{
	return rcu_state.expedited_sequence;
}

extern "C" int rcu_get_gp_kthreads_prio(void)
{
	return kthread_prio;
}

extern "C" void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq)
{
	if (test_type != 0)
		return;
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = rcu_seq_current(&rcu_state.gp_seq);
}

extern "C" void rcu_gp_set_torture_wait(int) {}

static atomic_t *rcu_gp_slow_suppress;

extern "C" void rcu_gp_slow_register(atomic_t *rgssp)
{
	WARN_ON_ONCE(rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, rgssp);
}

extern "C" void rcu_gp_slow_unregister(atomic_t *rgssp)
{
	WARN_ON_ONCE(rgssp && rgssp != rcu_gp_slow_suppress && rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, nullptr);
}

void rcu_gp_slow(int delay)
{
	atomic_t *s = READ_ONCE(rcu_gp_slow_suppress);

	if ((s && atomic_read(s)) || delay <= 0)
		return;
	if (!(rcu_seq_ctr(rcu_state.gp_seq) % static_cast<unsigned long>(rcu_num_nodes * 3 * delay)))
		schedule_timeout_idle(delay);
}

/* ---- waking the grace-period kthread ------------------------------------ */

static void swake_up_one_online_ipi(void *arg)
{
	swake_up_one(static_cast<struct swait_queue_head *>(arg));
}

/* A CPU on its way out must not start a wake-up; an online one does it. */
void swake_up_one_online(struct swait_queue_head *wqh)
{
	int cpu = get_cpu();

	if (!cpu_online(cpu)) {
		int target = static_cast<int>(cpumask_first(cpu_online_mask));
		put_cpu();
		WARN_ON_ONCE(smp_call_function_single(target, swake_up_one_online_ipi, wqh, 0));
		return;
	}
	put_cpu();
	swake_up_one(wqh);
}

void rcu_gp_kthread_wake(void)
{
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);

	if ((current == t && !in_hardirq() && !in_serving_softirq()) ||
	    !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	swake_up_one_online(&rcu_state.gp_wq);
}

/* ---- requesting grace periods ------------------------------------------- */

/* Funnel: records a request for the grace period gp_seq_req, from
 * rnp_start (locked, interrupts off, kept locked) up to the root. True when
 * the caller must wake the thread once its locks are dropped. */
bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req)
	NO_THREAD_SAFETY_ANALYSIS /* each node above rnp_start is locked and dropped as rnp != rnp_start says */
{
	bool ret = false;
	struct rcu_node *rnp;

	for (rnp = rnp_start; true; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock_rcu_node(rnp);
		if (ULONG_CMP_GE(rnp->gp_seq_needed, gp_seq_req) ||
		    rcu_seq_started(&rnp->gp_seq, gp_seq_req) ||
		    (rnp != rnp_start && rcu_seq_state(rcu_seq_current(&rnp->gp_seq))))
			goto unlock_out; /* Prestarted */
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_state(rcu_seq_current(&rnp->gp_seq)))
			goto unlock_out; /* Startedleaf: its clean-up sees the request */
		if (rnp != rnp_start && rnp->parent)
			raw_spin_unlock_rcu_node(rnp);
		if (!rnp->parent)
			break;
	}

	/* At the root. */
	if (rcu_gp_in_progress())
		goto unlock_out; /* Startedleafroot */
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (!READ_ONCE(rcu_state.gp_kthread))
		goto unlock_out; /* NoGPkthread: it finds the flag when it starts */
	ret = true;
unlock_out:
	if (ULONG_CMP_LT(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock_rcu_node(rnp);
	return ret;
}

/* Node lock held. */
bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long gp_seq_req;
	bool ret = false;

	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_accelerate(&rdp->cblist, gp_seq_req))
		ret = rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return ret;
}

/* Interrupts off, node lock not held. */
void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long c;
	bool needwake;

	c = rcu_seq_snap(&rcu_state.gp_seq);
	if (!READ_ONCE(rdp->gpwrap) && ULONG_CMP_GE(rdp->gp_seq_needed, c)) {
		/* Already requested: only label the callbacks. */
		(void)rcu_segcblist_accelerate(&rdp->cblist, c);
		return;
	}
	raw_spin_lock_rcu_node(rnp);
	needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock_rcu_node(rnp);
	if (needwake)
		rcu_gp_kthread_wake();
}

static bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp) REQUIRES(&rnp->lock)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}

void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (ULONG_CMP_LT(rcu_seq_current(&rdp->gp_seq) + ULONG_MAX / 4, rnp->gp_seq))
		WRITE_ONCE(rdp->gpwrap, true);
	if (ULONG_CMP_LT(rdp->rcu_iw_gp_seq + ULONG_MAX / 4, rnp->gp_seq))
		rdp->rcu_iw_gp_seq = rnp->gp_seq + ULONG_MAX / 4;
}

/* Brings this CPU's view of the grace period up to date; leaf lock held. */
bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp)
{
	bool ret = false;
	bool need_qs;

	if (rdp->gp_seq == rnp->gp_seq)
		return false;

	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		ret = rcu_advance_cbs(rnp, rdp);
		rdp->core_needs_qs = false;
	} else {
		ret = rcu_accelerate_cbs(rnp, rdp);
		if (rdp->core_needs_qs)
			rdp->core_needs_qs = !!(rnp->qsmask & rdp->grpmask);
	}

	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		need_qs = !!(rnp->qsmask & rdp->grpmask);
		rdp->cpu_no_qs.b.norm = need_qs;
		rdp->core_needs_qs = need_qs;
		zero_cpu_stall_ticks(rdp);
	}
	rdp->gp_seq = rnp->gp_seq;
	if (ULONG_CMP_LT(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->gpwrap)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gpwrap, false);
	rcu_gpnum_ovf(rnp, rdp);
	return ret;
}

void note_gp_changes(struct rcu_data *rdp)
{
	unsigned long flags;
	bool needwake;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rnp = rdp->mynode;
	if ((rdp->gp_seq == rcu_seq_current(&rnp->gp_seq) && !unlikely(READ_ONCE(rdp->gpwrap))) ||
	    !raw_spin_trylock_rcu_node(rnp)) {
		local_irq_restore(flags);
		return;
	}
	needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

/* ---- the grace-period kthread ------------------------------------------- */

/* Sleeps idle and exclusively on gp_wq until cond holds or, with a
 * timeout, it runs out. Returns the jiffies left (at least 1 when the
 * condition ended the wait). */
template <typename Cond> static long rcu_gp_wait(long timeout, Cond cond)
{
	DECLARE_SWAITQUEUE(wait);
	long left = timeout;

	for (;;) {
		prepare_to_swait_exclusive(&rcu_state.gp_wq, &wait, TASK_IDLE);
		if (cond())
			break;
		if (timeout == MAX_SCHEDULE_TIMEOUT) {
			schedule();
		} else {
			left = schedule_timeout(left);
			if (!left) {
				finish_swait(&rcu_state.gp_wq, &wait);
				return cond() ? 1 : 0;
			}
		}
	}
	finish_swait(&rcu_state.gp_wq, &wait);
	return left ? left : 1;
}

/* The last CPU of rnp's subtree left: its ancestors forget it, up to the
 * first that still has others online. */
static void rcu_cleanup_dead_rnp(struct rcu_node *rnp)
{
	for (struct rcu_node *rnp_up = rnp->parent, *c = rnp; rnp_up;
	     c = rnp_up, rnp_up = rnp_up->parent) {
		raw_spin_lock_rcu_node(rnp_up);
		rnp_up->qsmaskinit &= ~c->grpmask;
		bool still = rnp_up->qsmaskinit;
		raw_spin_unlock_rcu_node(rnp_up);
		if (still)
			break;
	}
}


static bool rcu_gp_init(void)
{
	unsigned long flags;
	unsigned long oldmask;
	unsigned long mask;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq_rcu_node(rnp);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		/* Spurious wake-up: the request was consumed meanwhile. */
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}
	record_gp_stall_check_time();
	rcu_seq_start(&rcu_state.gp_seq);
	rcu_poll_gp_seq_start(&rcu_state.gp_seq_polled_snap);
	raw_spin_unlock_irq_rcu_node(rnp);

	/* Apply the CPU arrivals and departures buffered since the last
	 * grace period. */
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	rcu_for_each_leaf_node(rnp) {
		local_irq_disable();
		raw_spin_lock(&rcu_state.ofl_lock);
		raw_spin_lock_rcu_node(rnp);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blkd_tasks) {
			raw_spin_unlock_rcu_node(rnp);
			raw_spin_unlock(&rcu_state.ofl_lock);
			local_irq_enable();
			continue;
		}
		oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit = rnp->qsmaskinitnext;
		if (!oldmask != !rnp->qsmaskinit) {
			if (!oldmask) {
				/* First CPU of the leaf: the ancestors learn of it
				 * (nothing to do on a one-level tree). */
				if (!rnp->wait_blkd_tasks)
					for (struct rcu_node *rnp_up = rnp->parent, *c = rnp; rnp_up;
					     c = rnp_up, rnp_up = rnp_up->parent) {
						raw_spin_lock_rcu_node(rnp_up);
						bool had = rnp_up->qsmaskinit;
						rnp_up->qsmaskinit |= c->grpmask;
						raw_spin_unlock_rcu_node(rnp_up);
						if (had)
							break;
					}
			} else if (rcu_preempt_has_tasks(rnp)) {
				rnp->wait_blkd_tasks = true;
			} else {
				rcu_cleanup_dead_rnp(rnp);
			}
		}
		if (rnp->wait_blkd_tasks && (!rcu_preempt_has_tasks(rnp) || rnp->qsmaskinit)) {
			WRITE_ONCE(rnp->wait_blkd_tasks, false);
			if (!rnp->qsmaskinit)
				rcu_cleanup_dead_rnp(rnp);
		}
		raw_spin_unlock_rcu_node(rnp);
		raw_spin_unlock(&rcu_state.ofl_lock);
		local_irq_enable();
	}
	rcu_gp_slow(gp_preinit_delay);

	/* Set up every node, parents first. Until a leaf is reached its CPUs
	 * see no grace period; it cannot end meanwhile, as this thread ends it. */
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	rcu_for_each_node_breadth_first(rnp) {
		rcu_gp_slow(gp_init_delay);
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		rdp = this_cpu_ptr(&rcu_data);
		rcu_preempt_check_blocked_tasks(rnp);
		rnp->qsmask = rnp->qsmaskinit;
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->mynode)
			(void)__note_gp_changes(rnp, rdp);
		mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		rnp->rcu_gp_init_mask = mask;
		if ((mask || rnp->wait_blkd_tasks) && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

static bool rcu_gp_fqs_check_wake(int *gfp)
{
	struct rcu_node *rnp = rcu_get_root();

	if (*gfp & RCU_GP_FLAG_OVLD)
		return true;
	*gfp = READ_ONCE(rcu_state.gp_flags);
	if (*gfp & RCU_GP_FLAG_FQS)
		return true;
	if (!READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp))
		return true;
	return false;
}

/* Forced scan of the leaves: each CPU still owing a quiescent state is
 * tested by f (1 quiescent, 0 not yet, -1 reschedule it). */
static void force_qs_rnp(int (*f)(struct rcu_data *rdp))
{
	int cpu;
	unsigned long flags;
	struct rcu_node *rnp;

	rcu_state.cbovld = rcu_state.cbovldnext;
	rcu_state.cbovldnext = false;
	rcu_for_each_leaf_node(rnp) {
		unsigned long mask = 0;
		unsigned long rsmask = 0;

		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		rcu_state.cbovldnext |= !!rnp->cbovldmask;
		if (rnp->qsmask == 0) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			continue;
		}
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
		for_each_leaf_node_cpu_mask(rnp, cpu, rnp->qsmask) {
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
			int ret = f(rdp);

			if (ret > 0) {
				mask |= rdp->grpmask;
				rcu_disable_urgency_upon_qs(rdp);
			}
			if (ret < 0)
				rsmask |= rdp->grpmask;
		}
		if (mask)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		for_each_leaf_node_cpu_mask(rnp, cpu, rsmask)
			resched_cpu(cpu);
	}
}

static int dyntick_save_progress_counter(struct rcu_data *rdp)
{
	rdp->dynticks_snap = rcu_dynticks_snap(rdp->cpu);
	if (rcu_dynticks_in_eqs(rdp->dynticks_snap)) {
		rcu_gpnum_ovf(rdp->mynode, rdp);
		return 1;
	}
	return 0;
}

static int rcu_implicit_dynticks_qs(struct rcu_data *rdp)
{
	int ret = 0;
	struct rcu_node *rnp = rdp->mynode;
	unsigned long jtsq;

	if (rcu_dynticks_snap(rdp->cpu) != rdp->dynticks_snap) {
		rcu_gpnum_ovf(rnp, rdp);
		return 1;
	}

	/* An offline CPU still blocking the grace period: say so and count
	 * it quiescent, so the grace period goes on. */
	if (WARN_ON_ONCE(!(rdp->grpmask & READ_ONCE(rnp->qsmaskinitnext)))) {
		bool onl;
		struct rcu_node *rnp1;

		pr_info("%s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__,
			rnp->grplo, rnp->grphi, rnp->level, static_cast<long>(rnp->gp_seq),
			static_cast<long>(rnp->completedqs));
		for (rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
			pr_info("%s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
				__func__, rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit,
				rnp1->qsmaskinitnext, rnp1->rcu_gp_init_mask);
		onl = !!(rdp->grpmask & READ_ONCE(rnp->qsmaskinitnext));
		pr_info("%s %d: %c online: %ld(%d) offline: %ld(%d)\n", __func__, rdp->cpu,
			".o"[onl], static_cast<long>(rdp->rcu_onl_gp_seq), rdp->rcu_onl_gp_flags,
			static_cast<long>(rdp->rcu_ofl_gp_seq), rdp->rcu_ofl_gp_flags);
		return 1;
	}

	/* Escalate: first a quiescent state soon, then a heavy one. */
	jtsq = READ_ONCE(jiffies_to_sched_qs);
	if (!READ_ONCE(rdp->rcu_need_heavy_qs) &&
	    (time_after(jiffies, rcu_state.gp_start + 2 * jtsq) ||
	     time_after(jiffies, rcu_state.jiffies_resched) || rcu_state.cbovld)) {
		WRITE_ONCE(rdp->rcu_need_heavy_qs, true);
		smp_store_release(&rdp->rcu_urgent_qs, true);
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, true);
	}

	if (!time_after(jiffies, READ_ONCE(rcu_state.jiffies_resched)))
		return 0;
	if (time_after(jiffies, READ_ONCE(rdp->last_fqs_resched) + jtsq)) {
		WRITE_ONCE(rdp->last_fqs_resched, jiffies);
		ret = -1;
	}
	/* Probe once per grace period whether the CPU still takes
	 * interrupts. */
	if (!rdp->rcu_iw_pending && rdp->rcu_iw_gp_seq != rnp->gp_seq &&
	    (rnp->ffmask & rdp->grpmask)) {
		rdp->rcu_iw_pending = true;
		rdp->rcu_iw_gp_seq = rnp->gp_seq;
		irq_work_queue_on(&rdp->rcu_iw, rdp->cpu);
	}
	return ret;
}

static void rcu_gp_fqs(bool first_time)
{
	int nr_fqs = READ_ONCE(rcu_state.nr_fqs_jiffies_stall);
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.n_force_qs, rcu_state.n_force_qs + 1);
	WARN_ON_ONCE(nr_fqs > 3);
	if (nr_fqs) {
		if (nr_fqs == 1)
			WRITE_ONCE(rcu_state.jiffies_stall, jiffies + rcu_jiffies_till_stall_check());
		WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, --nr_fqs);
	}
	if (first_time)
		force_qs_rnp(dyntick_save_progress_counter);
	else
		force_qs_rnp(rcu_implicit_dynticks_qs);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_lock_irq_rcu_node(rnp);
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq_rcu_node(rnp);
	}
}

static void rcu_gp_fqs_loop(void)
{
	bool first_gp_fqs = true;
	int gf = 0;
	unsigned long j;
	int ret = 0;
	struct rcu_node *rnp = rcu_get_root();

	j = READ_ONCE(jiffies_till_first_fqs);
	if (rcu_state.cbovld)
		gf = RCU_GP_FLAG_OVLD;
	for (;;) {
		if (rcu_state.cbovld) {
			j = (j + 2) / 3;
			if (j <= 0)
				j = 1;
		}
		if (!ret || time_before(jiffies + j, rcu_state.jiffies_force_qs)) {
			WRITE_ONCE(rcu_state.jiffies_force_qs, jiffies + j);
			WRITE_ONCE(rcu_state.jiffies_kick_kthreads, jiffies + (j ? 3 * j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		(void)rcu_gp_wait(static_cast<long>(j), [&] { return rcu_gp_fqs_check_wake(&gf); });
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);
		if (!READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp))
			break;
		if (!time_after(rcu_state.jiffies_force_qs, jiffies) ||
		    (gf & (RCU_GP_FLAG_FQS | RCU_GP_FLAG_OVLD))) {
			rcu_gp_fqs(first_gp_fqs);
			gf = 0;
			if (first_gp_fqs) {
				first_gp_fqs = false;
				gf = rcu_state.cbovld ? RCU_GP_FLAG_OVLD : 0;
			}
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 0;
			j = READ_ONCE(jiffies_till_next_fqs);
		} else {
			/* Woken early without cause: keep the old deadline. */
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 1;
			j = jiffies;
			if (time_after(jiffies, rcu_state.jiffies_force_qs))
				j = 1;
			else
				j = rcu_state.jiffies_force_qs - j;
			gf = 0;
		}
	}
}

static void rcu_gp_cleanup(void)
{
	int cpu;
	bool needgp = false;
	unsigned long gp_duration;
	unsigned long new_gp_seq;
	bool offloaded;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();
	static bool dumped;

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq_rcu_node(rnp);
	rcu_state.gp_end = jiffies;
	gp_duration = rcu_state.gp_end - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	rcu_poll_gp_seq_end(&rcu_state.gp_seq_polled_snap);
	raw_spin_unlock_irq_rcu_node(rnp);

	new_gp_seq = rcu_state.gp_seq;
	rcu_seq_end(&new_gp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq_rcu_node(rnp);
		if (rcu_preempt_blocked_readers_cgp(rnp)) {
			if (!dumped) {
				dumped = true;
				WARN_ON_ONCE(1);
			}
			dump_blkd_tasks(rnp, 10);
		}
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		rdp = this_cpu_ptr(&rcu_data);
		if (rnp == rdp->mynode)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		needgp = ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed) || needgp;
		if (!ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
			WRITE_ONCE(rnp->gp_seq_needed, rnp->gp_seq);
		if (rcu_is_leaf_node(rnp))
			for_each_leaf_node_cpu_mask(rnp, cpu, rnp->cbovldmask)
				check_cb_ovld_locked(per_cpu_ptr(&rcu_data, cpu), rnp);
		raw_spin_unlock_irq_rcu_node(rnp);
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		rcu_gp_slow(gp_cleanup_delay);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irq_rcu_node(rnp);
	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	rdp = this_cpu_ptr(&rcu_data);
	if (!needgp && ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true; /* CleanupMore */
	offloaded = rcu_accelerate_cbs(rnp, rdp);
	if (!offloaded && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq_rcu_node(rnp);
}

static int rcu_gp_kthread(void *)
{
	for (;;) {
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			(void)rcu_gp_wait(MAX_SCHEDULE_TIMEOUT, [] {
				return (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT) != 0;
			});
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init())
				break;
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
		}
		rcu_gp_fqs_loop();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

/* ---- reporting quiescent states ----------------------------------------- */

void rcu_disable_urgency_upon_qs(struct rcu_data *rdp)
{
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
}

/* The root lock is held: the last quiescent state is in; the thread
 * cleans up. Releases the lock, which callers hold as their own rnp's. */
void rcu_report_qs_rsp(unsigned long flags)
{
	lockdep_assert_held(&rcu_get_root()->lock);
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(rcu_get_root(), flags);
	rcu_gp_kthread_wake();
}

void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags)
{
	unsigned long oldmask = 0;
	struct rcu_node *rnp_c;

	for (;;) {
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		WARN_ON_ONCE(oldmask);
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp) && rcu_preempt_blocked_readers_cgp(rnp));
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask != 0 || rcu_preempt_blocked_readers_cgp(rnp)) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->grpmask;
		if (!rnp->parent)
			break;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		rnp_c = rnp;
		rnp = rnp->parent;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		oldmask = READ_ONCE(rnp_c->qsmask);
	}
	__release(&rnp->lock); /* the root's: rcu_report_qs_rsp drops it */
	rcu_report_qs_rsp(flags);
}

static void rcu_report_qs_rdp(struct rcu_data *rdp)
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_node *rnp;

	WARN_ON_ONCE(rdp->cpu != smp_processor_id());
	rnp = rdp->mynode;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (rdp->cpu_no_qs.b.norm || rdp->gp_seq != rnp->gp_seq || rdp->gpwrap) {
		/* A quiescent state of an older grace period. */
		rdp->cpu_no_qs.b.norm = true;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	mask = rdp->grpmask;
	rdp->core_needs_qs = false;
	if ((rnp->qsmask & mask) == 0) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	} else {
		/* A grace period runs, so no wake-up can be needed. */
		WARN_ON_ONCE(rcu_accelerate_cbs(rnp, rdp));
		rcu_disable_urgency_upon_qs(rdp);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	}
}

static void rcu_check_quiescent_state(struct rcu_data *rdp)
{
	note_gp_changes(rdp);
	if (!rdp->core_needs_qs)
		return;
	if (rdp->cpu_no_qs.b.norm)
		return;
	rcu_report_qs_rdp(rdp);
}

/* Funnels up the tree holding one fqslock at a time, the previous level's
 * while the next is tried: which is held goes by rnp_old. */
extern "C" void rcu_force_quiescent_state(void) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	bool ret;
	struct rcu_node *rnp;
	struct rcu_node *rnp_old = nullptr;

	rnp = raw_cpu_read(rcu_data.mynode);
	for (; rnp; rnp = rnp->parent) {
		ret = (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) ||
		      !raw_spin_trylock(&rnp->fqslock);
		if (rnp_old)
			raw_spin_unlock(&rnp_old->fqslock);
		if (ret)
			return;
		rnp_old = rnp;
	}
	/* At the root, with its fqslock. */
	raw_spin_lock_irqsave_rcu_node(rnp_old, flags);
	raw_spin_unlock(&rnp_old->fqslock);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore_rcu_node(rnp_old, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(rnp_old, flags);
	rcu_gp_kthread_wake();
}

void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp)
{
	if (qovld_calc <= 0)
		return;
	if (rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc)
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask | rdp->grpmask);
	else
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask & ~rdp->grpmask);
}

static void check_cb_ovld(struct rcu_data *rdp)
{
	struct rcu_node *const rnp = rdp->mynode;

	if (qovld_calc <= 0 ||
	    ((rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc) == !!(READ_ONCE(rnp->cbovldmask) & rdp->grpmask)))
		return;
	raw_spin_lock_rcu_node(rnp);
	check_cb_ovld_locked(rdp, rnp);
	raw_spin_unlock_rcu_node(rnp);
}

/* ---- callbacks ---------------------------------------------------------- */

/* Wakes this CPU's callback thread ("rcuc/%u") when RCU work is not run as
 * a softirq. */
static void invoke_rcu_core_kthread(void)
{
	unsigned long flags;
	struct task_struct *t;

	local_irq_save(flags);
	__this_cpu_write(rcu_data.rcu_cpu_has_work, 1);
	t = __this_cpu_read(rcu_data.rcu_cpu_kthread_task);
	if (t && t != current &&
	    (__this_cpu_read(rcu_data.rcu_cpu_kthread_status) != RCU_KTHREAD_YIELDING ||
	     is_idle_task(current)))
		wake_up_process(t);
	local_irq_restore(flags);
}

void invoke_rcu_core(void)
{
	if (!cpu_online(smp_processor_id()))
		return;
	if (use_softirq)
		raise_softirq(RCU_SOFTIRQ);
	else
		invoke_rcu_core_kthread();
}

static void rcu_do_batch(struct rcu_data *rdp)
{
	long bl;
	long count = 0;
	int div;
	unsigned long flags;
	long pending;
	u64 tlimit = 0;
	struct rcu_head *rhp;
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);

	if (!rcu_segcblist_ready_cbs(&rdp->cblist))
		return;

	local_irq_save(flags);
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	pending = rcu_segcblist_get_seglen(&rdp->cblist, RCU_DONE_TAIL);
	div = READ_ONCE(rcu_divisor);
	div = div < 0 ? 7 : div > 30 ? 30 : div;
	bl = max(rdp->blimit, pending >> div);
	if ((in_serving_softirq() ||
	     __this_cpu_read(rcu_data.rcu_cpu_kthread_status) == RCU_KTHREAD_RUNNING) &&
	    unlikely(bl > 100)) {
		long rrn = READ_ONCE(rcu_resched_ns);

		rrn = rrn < NSEC_PER_MSEC ? NSEC_PER_MSEC : rrn > NSEC_PER_SEC ? NSEC_PER_SEC : rrn;
		tlimit = local_clock() + static_cast<u64>(rrn);
	}
	rcu_segcblist_extract_done_cbs(&rdp->cblist, &rcl);
	local_irq_restore(flags);

	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		rcu_callback_t f;

		count++;
		f = rhp->func;
		if (unlikely(!f)) {
			/* Only corruption makes one: call_rcu refuses null. */
			WARN_ONCE(1, "rcu: callback %p queued without a function\n", rhp);
			kmem_dump_obj(rhp);
			continue;
		}
		WRITE_ONCE(rhp->func, nullptr);
		f(rhp);

		if (in_serving_softirq()) {
			if (count >= bl && (need_resched() || !is_idle_task(current)))
				break;
			if (unlikely(tlimit)) {
				if (likely((count & 31) || local_clock() < tlimit))
					continue;
				break;
			}
		} else {
			/* The callback thread lets softirqs in between callbacks. */
			local_bh_enable();
			local_bh_disable();
			if (__this_cpu_read(rcu_data.rcu_cpu_kthread_status) == RCU_KTHREAD_RUNNING &&
			    tlimit && !(count & 31) && local_clock() >= tlimit) {
				__this_cpu_write(rcu_data.rcu_cpu_has_work, 1);
				break;
			}
		}
	}

	local_irq_save(flags);
	rdp->n_cbs_invoked += static_cast<unsigned long>(count);
	rcu_segcblist_insert_done_cbs(&rdp->cblist, &rcl);
	rcu_segcblist_add_len(&rdp->cblist, -count);

	long n = rcu_segcblist_n_cbs(&rdp->cblist);
	if (rdp->blimit >= DEFAULT_MAX_RCU_BLIMIT && n <= qlowmark)
		rdp->blimit = blimit;
	if (n == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	} else if (n < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = n;
	}
	WARN_ON_ONCE(!n && !rcu_segcblist_empty(&rdp->cblist));
	WARN_ON_ONCE(n && rcu_segcblist_empty(&rdp->cblist));
	WARN_ON_ONCE(!n && rcu_segcblist_n_segment_cbs(&rdp->cblist) != 0);
	WARN_ON_ONCE(!rcu_segcblist_empty(&rdp->cblist) && rcu_segcblist_n_segment_cbs(&rdp->cblist) == 0);
	local_irq_restore(flags);
}

static void rcu_core(void)
{
	unsigned long flags;
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	if (!cpu_online(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->beenonline);

	/* Deferred reader work of the interrupted task. */
	if (!(preempt_count() & PREEMPT_MASK))
		rcu_preempt_deferred_qs(current);
	else if (rcu_preempt_need_deferred_qs(current))
		set_tsk_need_resched(current);

	rcu_check_quiescent_state(rdp);

	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist)) {
		local_irq_save(flags);
		if (!rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
			rcu_accelerate_cbs_unlocked(rnp, rdp);
		local_irq_restore(flags);
	}

	(void)rcu_jiffies_till_stall_check();

	if (rcu_segcblist_ready_cbs(&rdp->cblist) && likely(READ_ONCE(rcu_scheduler_fully_active))) {
		rcu_do_batch(rdp);
		if (rcu_segcblist_ready_cbs(&rdp->cblist))
			invoke_rcu_core();
	}
}

static void rcu_core_si(struct softirq_action *)
{
	rcu_core();
}

/* The per-CPU callback threads, when RCU work does not run as a softirq. */
extern "C" int rcu_cpu_kthread_should_run(unsigned int)
{
	return __this_cpu_read(rcu_data.rcu_cpu_has_work);
}

extern "C" void rcu_cpu_kthread_park(unsigned int cpu)
{
	per_cpu(rcu_data.rcu_cpu_kthread_status, cpu) = RCU_KTHREAD_OFFCPU;
}

static void rcu_cpu_kthread_setup(unsigned int cpu)
{
	WRITE_ONCE(per_cpu(rcu_data.rcuc_activity, cpu), jiffies);
}

static void rcu_cpu_kthread(unsigned int)
{
	unsigned int *statusp = this_cpu_ptr(&rcu_data.rcu_cpu_kthread_status);
	char work;
	char *workp = this_cpu_ptr(&rcu_data.rcu_cpu_has_work);

	for (int spincnt = 0; spincnt < 10; spincnt++) {
		WRITE_ONCE(*this_cpu_ptr(&rcu_data.rcuc_activity), jiffies);
		local_bh_disable();
		*statusp = RCU_KTHREAD_RUNNING;
		local_irq_disable();
		work = *workp;
		WRITE_ONCE(*workp, 0);
		local_irq_enable();
		if (work)
			rcu_core();
		local_bh_enable();
		if (!READ_ONCE(*workp)) {
			*statusp = RCU_KTHREAD_WAITING;
			return;
		}
	}
	/* Ten rounds busy: yield for two jiffies. */
	*statusp = RCU_KTHREAD_YIELDING;
	schedule_timeout_idle(2);
	*statusp = RCU_KTHREAD_WAITING;
	WRITE_ONCE(*this_cpu_ptr(&rcu_data.rcuc_activity), jiffies);
}

static struct smp_hotplug_thread rcu_cpu_thread_spec = {
	.store = &rcu_data.rcu_cpu_kthread_task,
	.list = LIST_HEAD_INIT(rcu_cpu_thread_spec.list),
	.thread_should_run = rcu_cpu_kthread_should_run,
	.thread_fn = rcu_cpu_kthread,
	.create = nullptr,
	.setup = rcu_cpu_kthread_setup,
	.cleanup = nullptr,
	.park = rcu_cpu_kthread_park,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "rcuc/%u",
};

static void __call_rcu_core(struct rcu_data *rdp, struct rcu_head *head, unsigned long flags)
{
	/* Interrupts are off: this CPU's state is read without the preemption
	 * guard of rcu_is_watching. */
	if (rcu_dynticks_in_eqs(ct_dynticks()))
		invoke_rcu_core();
	if (arch_irqs_disabled_flags(flags) || !cpu_online(smp_processor_id()))
		return;

	/* A flood: make sure a grace period runs, and push it. */
	if (unlikely(rcu_segcblist_n_cbs(&rdp->cblist) > rdp->qlen_last_fqs_check + qhimark)) {
		note_gp_changes(rdp);
		if (!rcu_gp_in_progress()) {
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		} else {
			rdp->blimit = DEFAULT_MAX_RCU_BLIMIT;
			if (READ_ONCE(rcu_state.n_force_qs) == rdp->n_force_qs_snap &&
			    rcu_segcblist_first_pend_cb(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
			rdp->qlen_last_fqs_check = rcu_segcblist_n_cbs(&rdp->cblist);
		}
	}
}

extern "C" void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	unsigned long flags;
	struct rcu_data *rdp;

	WARN_ON_ONCE(reinterpret_cast<unsigned long>(head) & 3);
	if (!func) {
		WARN_ONCE(1, "call_rcu(): null callback function for %p\n", head);
		return;
	}
	head->func = func;
	head->next = nullptr;
	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);

	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		/* Very early boot, or a CPU never prepared. */
		WARN_ON_ONCE(rcu_scheduler_active != 0);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_init(&rdp->cblist);
	}
	check_cb_ovld(rdp);
	rcu_segcblist_enqueue(&rdp->cblist, head);
	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

extern "C" void call_rcu_hurry(struct rcu_head *head, rcu_callback_t func)
{
	call_rcu(head, func);
}

/* ---- polled grace periods ----------------------------------------------- */

void rcu_poll_gp_seq_start(unsigned long *snap)
{
	if (!rcu_seq_state(rcu_state.gp_seq_polled))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	*snap = rcu_state.gp_seq_polled;
}

void rcu_poll_gp_seq_end(unsigned long *snap)
{
	if (*snap && *snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.gp_seq_polled_snap = 0;
		rcu_state.gp_seq_polled_exp_snap = 0;
	} else {
		*snap = 0;
	}
}

/* Under the root lock once RCU is initialised; before that one task runs. */
static void rcu_poll_gp_seq_unlocked(void (*step)(unsigned long *snap), unsigned long *snap)
{
	unsigned long flags;
	struct rcu_node *rnp = rcu_get_root();

	if (rcu_state.n_online_cpus) {
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		step(snap);
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	} else {
		step(snap);
	}
}

void rcu_poll_gp_seq_start_unlocked(unsigned long *snap)
{
	rcu_poll_gp_seq_unlocked(rcu_poll_gp_seq_start, snap);
}

void rcu_poll_gp_seq_end_unlocked(unsigned long *snap)
{
	rcu_poll_gp_seq_unlocked(rcu_poll_gp_seq_end, snap);
}

extern "C" void synchronize_rcu(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	might_sleep();
	if (rcu_scheduler_active != 0) {
		if (rcu_gp_is_expedited()) {
			synchronize_rcu_expedited();
		} else {
			call_rcu_func_t crcu = call_rcu_hurry;
			struct rcu_synchronize rs;

			__wait_rcu_gp(false, 1, &crcu, &rs);
		}
		return;
	}

	/* One task: this call is itself a grace period. */
	rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_snap);
	rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_snap);
	local_irq_save(flags);
	WARN_ON_ONCE(num_online_cpus() > 1);
	rcu_state.gp_seq += (1 << RCU_SEQ_CTR_SHIFT);
	for (rnp = this_cpu_ptr(&rcu_data)->mynode; rnp; rnp = rnp->parent)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
}

extern "C" void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	rgosp->rgos_norm = RCU_GET_STATE_COMPLETED;
	rgosp->rgos_exp = RCU_GET_STATE_COMPLETED;
}

extern "C" unsigned long get_state_synchronize_rcu(void)
{
	smp_mb();
	return rcu_seq_snap(&rcu_state.gp_seq_polled);
}

extern "C" void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb();
	rgosp->rgos_norm = rcu_seq_snap(&rnp->gp_seq);
	rgosp->rgos_exp = rcu_seq_snap(&rcu_state.expedited_sequence);
}

static void start_poll_synchronize_rcu_common(void)
{
	unsigned long flags;
	bool needwake;
	struct rcu_data *rdp;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	rnp = rdp->mynode;
	raw_spin_lock_rcu_node(rnp);
	needwake = rcu_start_this_gp(rnp, rdp, rcu_seq_snap(&rcu_state.gp_seq));
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

extern "C" unsigned long start_poll_synchronize_rcu(void)
{
	unsigned long gp_seq = get_state_synchronize_rcu();

	start_poll_synchronize_rcu_common();
	return gp_seq;
}

extern "C" void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	start_poll_synchronize_rcu_common();
}

extern "C" bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	if (oldstate == RCU_GET_STATE_COMPLETED ||
	    rcu_seq_done_exact(&rcu_state.gp_seq_polled, oldstate)) {
		smp_mb();
		return true;
	}
	return false;
}

extern "C" bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb();
	if (rgosp->rgos_norm == RCU_GET_STATE_COMPLETED ||
	    rcu_seq_done_exact(&rnp->gp_seq, rgosp->rgos_norm) ||
	    rgosp->rgos_exp == RCU_GET_STATE_COMPLETED ||
	    rcu_seq_done_exact(&rcu_state.expedited_sequence, rgosp->rgos_exp)) {
		smp_mb();
		return true;
	}
	return false;
}

extern "C" void cond_synchronize_rcu(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu();
}

extern "C" void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu();
}

/* ---- barrier ------------------------------------------------------------ */

static void rcu_barrier_callback(struct rcu_head *)
{
	if (atomic_dec_and_test(&rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
}

/* barrier_lock held. */
static void rcu_barrier_entrain(struct rcu_data *rdp)
{
	unsigned long gseq = READ_ONCE(rcu_state.barrier_sequence);
	unsigned long lseq = READ_ONCE(rdp->barrier_seq_snap);

	if (rcu_seq_state(lseq) || !rcu_seq_state(gseq) || rcu_seq_ctr(gseq) != rcu_seq_ctr(lseq))
		return;
	rdp->barrier_head.func = rcu_barrier_callback;
	if (rcu_segcblist_entrain(&rdp->cblist, &rdp->barrier_head))
		atomic_inc(&rcu_state.barrier_cpu_count);
	WRITE_ONCE(rdp->barrier_seq_snap, gseq);
}

static void rcu_barrier_handler(void *cpu_in)
{
	uintptr_t cpu = reinterpret_cast<uintptr_t>(cpu_in);
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	WARN_ON_ONCE(static_cast<int>(cpu) != rdp->cpu);
	WARN_ON_ONCE(static_cast<int>(cpu) != smp_processor_id());
	raw_spin_lock(&rcu_state.barrier_lock);
	rcu_barrier_entrain(rdp);
	raw_spin_unlock(&rcu_state.barrier_lock);
}

extern "C" void rcu_barrier(void)
{
	uintptr_t cpu;
	unsigned long flags;
	unsigned long gseq;
	struct rcu_data *rdp;
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_sequence);

	mutex_lock(&rcu_state.barrier_mutex);
	if (rcu_seq_done(&rcu_state.barrier_sequence, s)) {
		/* A barrier that began after this call did the work. */
		smp_mb();
		mutex_unlock(&rcu_state.barrier_mutex);
		return;
	}

	raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
	rcu_seq_start(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	reinit_completion(&rcu_state.barrier_completion);
	atomic_set(&rcu_state.barrier_cpu_count, 2);
	raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);

	for_each_possible_cpu(cpu) {
		rdp = per_cpu_ptr(&rcu_data, cpu);
	retry:
		if (smp_load_acquire(&rdp->barrier_seq_snap) == gseq)
			continue;
		{
			raw_spin_lock_irqsave_guard guard(&rcu_state.barrier_lock);
			if (!rcu_segcblist_n_cbs(&rdp->cblist)) {
				WRITE_ONCE(rdp->barrier_seq_snap, gseq);
				continue;
			}
			if (!rcu_cpu_online(static_cast<int>(cpu))) {
				rcu_barrier_entrain(rdp);
				WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
				continue;
			}
		}
		if (smp_call_function_single(static_cast<int>(cpu), rcu_barrier_handler,
					     reinterpret_cast<void *>(cpu), 1)) {
			schedule_timeout_uninterruptible(1);
			goto retry;
		}
		WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
	}

	if (atomic_sub_and_test(2, &rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
	wait_for_completion(&rcu_state.barrier_completion);

	rcu_seq_end(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	for_each_possible_cpu(cpu) {
		rdp = per_cpu_ptr(&rcu_data, cpu);
		WRITE_ONCE(rdp->barrier_seq_snap, gseq);
	}
	mutex_unlock(&rcu_state.barrier_mutex);
}

/* ---- per-CPU hooks: hot-plug, tick, idle -------------------------------- */

extern "C" bool rcu_is_watching(void)
{
	bool ret;

	preempt_disable_notrace();
	ret = !rcu_dynticks_in_eqs(ct_dynticks());
	preempt_enable_notrace();
	return ret;
}

extern "C" int rcu_is_cpu_rrupt_from_idle(void)
{
	long nesting = this_cpu_ptr(&context_tracking)->dynticks_nmi_nesting;

	if (nesting > 1)
		return false;
	WARN_ON_ONCE(!nesting && !is_idle_task(current));
	return this_cpu_ptr(&context_tracking)->dynticks_nesting == 0;
}

extern "C" bool rcu_cpu_online(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	return !!(rdp->grpmask & READ_ONCE(rdp->mynode->qsmaskinitnext));
}

extern "C" bool rcu_cpu_beenfullyonline(int cpu)
{
	return smp_load_acquire(&per_cpu_ptr(&rcu_data, cpu)->beenonline);
}

extern "C" int rcu_needs_cpu(void)
{
	return !rcu_segcblist_empty(&this_cpu_ptr(&rcu_data)->cblist);
}

extern "C" void rcu_request_urgent_qs_task(struct task_struct *t)
{
	int cpu;

	barrier();
	cpu = task_cpu(t);
	if (!task_curr(t))
		return;
	smp_store_release(&per_cpu_ptr(&rcu_data, cpu)->rcu_urgent_qs, true);
}

extern "C" void rcu_momentary_eqs(void)
{
	int seq;

	raw_cpu_write(rcu_data.rcu_need_heavy_qs, false);
	seq = atomic_add_return(2 * CT_RCU_IDX_STEP, this_cpu_ptr(&context_tracking.state));
	WARN_ON_ONCE(!(seq & CT_RCU_IDX_STEP));
	rcu_preempt_deferred_qs(current);
}

extern "C" void rcu_softirq_qs(void)
{
	rcu_qs();
	if (rcu_preempt_need_deferred_qs(current)) {
		unsigned long flags;

		local_irq_save(flags);
		rcu_preempt_deferred_qs_irqrestore(current, flags);
	}
}

extern "C" bool rcu_dynticks_zero_in_eqs(int cpu, int *vp)
{
	int snap = atomic_read(&per_cpu(context_tracking, cpu).state) & ~(CT_STATE_MASK | CT_RCU_IDX_STEP);

	smp_rmb();
	if (READ_ONCE(*vp))
		return false;
	smp_rmb();
	return snap == ct_dynticks_cpu(cpu);
}

static int rcu_pending(int user)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	check_cpu_stall(rdp);
	if (rdp->core_needs_qs && !rdp->cpu_no_qs.b.norm && rcu_gp_in_progress())
		return 1;
	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		return 1;
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
		return 1;
	if (rcu_seq_current(&rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->gpwrap)))
		return 1;
	(void)user;
	return 0;
}

extern "C" void rcu_sched_clock_irq(int user)
{
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);

	rdp->ticks_this_gp++;
	if (smp_load_acquire(&rdp->rcu_urgent_qs)) {
		if (!rcu_is_cpu_rrupt_from_idle() && !user)
			set_tsk_need_resched(current);
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
	}
	rcu_flavor_sched_clock_irq(user);
	if (rcu_pending(user))
		invoke_rcu_core();
}

extern "C" int rcutree_prepare_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rcu_get_root();

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	rdp->blimit = blimit;
	ct->dynticks_nesting = 1;
	raw_spin_unlock_rcu_node(rnp);

	/* Early-boot callbacks already on the list are kept. */
	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcu_segcblist_init(&rdp->cblist);

	rnp = rdp->mynode;
	raw_spin_lock_rcu_node(rnp);
	rdp->gp_seq = READ_ONCE(rnp->gp_seq);
	rdp->gp_seq_needed = rdp->gp_seq;
	rdp->cpu_no_qs.b.norm = true;
	rdp->core_needs_qs = false;
	rdp->rcu_iw_pending = false;
	rdp->rcu_iw = IRQ_WORK_INIT_HARD(rcu_iw_handler);
	rdp->rcu_iw_gp_seq = rdp->gp_seq - 1;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);

	rcu_preempt_deferred_qs_init(rdp);
	rcu_state.n_online_cpus++;
	return 0;
}

extern "C" void rcu_cpu_starting(unsigned int cpu)
{
	unsigned long mask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);
	bool newcpu;

	if (rdp->cpu_started)
		return;
	rdp->cpu_started = true;

	mask = rdp->grpmask;
	raw_spin_lock(&rcu_state.ofl_lock);
	if (!(atomic_read(&ct->state) & CT_RCU_IDX_STEP))
		atomic_add(CT_RCU_IDX_STEP, &ct->state);
	raw_spin_lock(&rcu_state.barrier_lock);
	raw_spin_lock_rcu_node(rnp);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	raw_spin_unlock(&rcu_state.barrier_lock);
	newcpu = !(rnp->expmaskinitnext & mask);
	rnp->expmaskinitnext |= mask;
	smp_store_release(&rcu_state.ncpus, rcu_state.ncpus + newcpu);
	rcu_gpnum_ovf(rnp, rdp);
	rdp->rcu_onl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_onl_gp_flags = READ_ONCE(rcu_state.gp_flags);

	if (WARN_ON_ONCE(rnp->qsmask & mask)) {
		/* A grace period waits on an incoming CPU: it is quiescent. */
		unsigned long flags;

		local_save_flags(flags);
		rcu_disable_urgency_upon_qs(rdp);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	} else {
		raw_spin_unlock_rcu_node(rnp);
	}
	raw_spin_unlock(&rcu_state.ofl_lock);
	smp_store_release(&rdp->beenonline, true);
}

extern "C" int rcutree_online_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rnp->ffmask |= rdp->grpmask;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return 0;
}

extern "C" int rcutree_offline_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rnp->ffmask &= ~rdp->grpmask;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return 0;
}

/* There is no CPU removal here: nothing to tear down. */
extern "C" int rcutree_dying_cpu(unsigned int)
{
	return 0;
}

extern "C" int rcutree_dead_cpu(unsigned int)
{
	return 0;
}

extern "C" void rcu_report_dead(unsigned int cpu)
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	rcu_preempt_deferred_qs(current);
	mask = rdp->grpmask;
	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	raw_spin_lock_rcu_node(rnp);
	rdp->rcu_ofl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_ofl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (rnp->qsmask & mask) {
		/* The grace period stops waiting on this CPU first. */
		rcu_disable_urgency_upon_qs(rdp);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		raw_spin_lock_rcu_node(rnp);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock_rcu_node(rnp);
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
	rdp->cpu_started = false;
}

/* ---- start-up ----------------------------------------------------------- */

void rcu_init_geometry(void)
{
	static unsigned int old_nr_cpu_ids;
	static bool initialized;
	unsigned long d;

	if (initialized) {
		WARN_ON_ONCE(old_nr_cpu_ids != nr_cpu_ids);
		return;
	}
	old_nr_cpu_ids = nr_cpu_ids;
	initialized = true;

	d = 1 + nr_cpu_ids / 256;
	if (jiffies_till_first_fqs == RCU_JIFFIES_UNSET)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == RCU_JIFFIES_UNSET)
		jiffies_till_next_fqs = d;
	adjust_jiffies_till_sched_qs();

	if (rcu_fanout_leaf == RCU_FANOUT_LEAF && nr_cpu_ids == RCU_COMPILED_CPUS)
		return;
	pr_info("Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf,
		nr_cpu_ids);
	if (rcu_fanout_leaf < 2 || rcu_fanout_leaf > static_cast<int>(sizeof(unsigned long) * 8) ||
	    static_cast<int>(nr_cpu_ids) > rcu_fanout_leaf) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}
	rcu_num_lvls = 1;
	num_rcu_lvl[0] = rcu_num_nodes = static_cast<int>(DIV_ROUND_UP(nr_cpu_ids, rcu_fanout_leaf));
}

static void __init rcu_init_one(void)
{
	int cpustride;
	int i;
	int j;
	struct rcu_node *rnp;

	if (rcu_num_lvls != 1)
		panic("rcu_init_one: rcu_num_lvls out of range");
	cpustride = rcu_fanout_exact ? rcu_fanout_leaf
				     : static_cast<int>(DIV_ROUND_UP(nr_cpu_ids, num_rcu_lvl[0]));
	rcu_state.level[0] = &rcu_state.node[0];
	rnp = rcu_state.level[0];
	for (j = 0; j < num_rcu_lvl[0]; j++, rnp++) {
		raw_spin_lock_init(&rnp->lock);
		raw_spin_lock_init(&rnp->fqslock);
		rnp->gp_seq = rcu_state.gp_seq;
		rnp->gp_seq_needed = rcu_state.gp_seq;
		rnp->completedqs = rcu_state.gp_seq;
		rnp->qsmask = 0;
		rnp->qsmaskinit = 0;
		rnp->grplo = j * cpustride;
		rnp->grphi = (j + 1) * cpustride - 1;
		if (rnp->grphi >= static_cast<int>(nr_cpu_ids))
			rnp->grphi = static_cast<int>(nr_cpu_ids) - 1;
		rnp->grpmask = 0;
		rnp->grpnum = 0;
		rnp->parent = nullptr;
		rnp->level = 0;
		INIT_LIST_HEAD(&rnp->blkd_tasks);
		for (i = 0; i < 4; i++)
			init_waitqueue_head(&rnp->exp_wq[i]);
		spin_lock_init(&rnp->exp_lock);
		mutex_init(&rnp->kthread_mutex);
		raw_spin_lock_init(&rnp->exp_poll_lock);
		rnp->exp_seq_poll_rq = RCU_GET_STATE_COMPLETED;
		INIT_WORK(&rnp->exp_poll_wq, sync_rcu_do_polled_gp);
	}
	init_swait_queue_head(&rcu_state.gp_wq);
	init_swait_queue_head(&rcu_state.expedited_wq);

	rnp = rcu_first_leaf_node();
	for_each_possible_cpu(i) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, i);

		while (i > rnp->grphi)
			rnp++;
		rdp->mynode = rnp;
		rdp->grpmask = leaf_node_cpu_bit(rnp, i);
		INIT_WORK(&rdp->strict_work, strict_work_handler);
		WARN_ON_ONCE(this_cpu_ptr(&context_tracking)->dynticks_nesting != 1);
		WARN_ON_ONCE(rcu_dynticks_in_eqs(ct_dynticks_cpu(i)));
		rdp->barrier_seq_snap = rcu_state.barrier_sequence;
		rdp->rcu_ofl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_ofl_gp_flags = RCU_GP_CLEANED;
		rdp->rcu_onl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_onl_gp_flags = RCU_GP_CLEANED;
		rdp->last_sched_clock = jiffies;
		rdp->cpu = i;
	}
}

static void __init rcu_dump_rcu_node_tree(void)
{
	int level = 0;
	struct rcu_node *rnp;

	pr_info("rcu_node tree layout dump\n");
	pr_info(" ");
	rcu_for_each_node_breadth_first(rnp) {
		if (rnp->level != level) {
			pr_cont("\n");
			pr_info(" ");
			level = rnp->level;
		}
		pr_cont("%d:%d ^%d  ", rnp->grplo, rnp->grphi, rnp->grpnum);
	}
	pr_cont("\n");
}

static void __init sanitize_kthread_prio(void)
{
	int kthread_prio_in = kthread_prio;

	if (kthread_prio < 0)
		kthread_prio = 0;
	else if (kthread_prio > 99)
		kthread_prio = 99;
	if (kthread_prio != kthread_prio_in)
		pr_alert("%s: Limited prio to %d from %d\n", __func__, kthread_prio, kthread_prio_in);
}

extern "C" void __init rcu_init(void)
{
	int cpu = smp_processor_id();

	rcu_early_boot_tests();
	kfree_rcu_batch_init();
	rcu_bootup_announce();
	sanitize_kthread_prio();
	rcu_init_geometry();
	rcu_init_one();
	if (dump_tree)
		rcu_dump_rcu_node_tree();
	if (use_softirq)
		open_softirq(RCU_SOFTIRQ, rcu_core_si);

	WARN_ON(num_online_cpus() > 1);
	rcutree_prepare_cpu(static_cast<unsigned int>(cpu));
	rcu_cpu_starting(static_cast<unsigned int>(cpu));
	rcutree_online_cpu(static_cast<unsigned int>(cpu));

	rcu_gp_wq = alloc_workqueue("rcu_gp", WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_gp_wq);
	rcu_par_gp_wq = alloc_workqueue("rcu_par_gp", WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_par_gp_wq);

	qovld_calc = static_cast<int>(qovld < 0 ? DEFAULT_RCU_QOVLD_MULT * qhimark : qovld);

	(void)start_poll_synchronize_rcu_expedited();
	rcu_test_sync_prims();
}

static int __init rcu_spawn_gp_kthread(void)
{
	unsigned long flags;
	struct rcu_node *rnp;
	struct task_struct *t;
	int cpu;

	rcu_scheduler_fully_active = 1;
	t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n",
		      __func__))
		return 0;
	if (kthread_prio) {
		struct sched_param sp = {.sched_priority = kthread_prio};

		(void)sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	smp_store_release(&rcu_state.gp_kthread, t);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	wake_up_process(t);
	WARN_ON(num_online_cpus() > 1);
	for_each_possible_cpu(cpu)
		per_cpu(rcu_data.rcu_cpu_has_work, cpu) = 0;
	if (!use_softirq)
		WARN_ONCE(smpboot_register_percpu_thread(&rcu_cpu_thread_spec),
			  "%s: Could not start rcuc kthread, OOM is now expected behavior\n",
			  "rcu_spawn_core_kthreads");
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);

extern "C" void __init rcu_scheduler_starting(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	WARN_ON(num_online_cpus() != 1);
	rcu_test_sync_prims();
	local_irq_save(flags);
	rcu_for_each_node_breadth_first(rnp)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
	rcu_scheduler_active = 1;
	rcu_test_sync_prims();
}
