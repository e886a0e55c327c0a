/*
 * Sleepable RCU: grace periods driven by work on the RCU grace-period
 * queue, callbacks in per-CPU segmented lists invoked by per-CPU work. A
 * domain starts small (every callback on the boot CPU's list, no node
 * tree) and turns big when its lock sees contention. See <vorix/srcu.h>.
 */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "srcutree."

#include <asm/delay.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/moduleparam.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/srcu.h>
#include <vorix/timekeeping.h>

#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

#define DEFAULT_SRCU_EXP_HOLDOFF (25 * 1000)
static unsigned long exp_holdoff = DEFAULT_SRCU_EXP_HOLDOFF;
module_param(exp_holdoff, ulong, 0444);
static unsigned long counter_wrap_check = (ULONG_MAX >> 2);
module_param(counter_wrap_check, ulong, 0444);

#define SRCU_SIZING_NONE   0
#define SRCU_SIZING_INIT   1
#define SRCU_SIZING_TORTURE 2
#define SRCU_SIZING_AUTO   3
#define SRCU_SIZING_CONTEND 0x10
#define SRCU_SIZING_IS(x) ((convert_to_big & ~SRCU_SIZING_CONTEND) == (x))
#define SRCU_SIZING_IS_NONE() (SRCU_SIZING_IS(SRCU_SIZING_NONE))
#define SRCU_SIZING_IS_INIT() (SRCU_SIZING_IS(SRCU_SIZING_INIT))
#define SRCU_SIZING_IS_TORTURE() (SRCU_SIZING_IS(SRCU_SIZING_TORTURE))
#define SRCU_SIZING_IS_CONTEND() (convert_to_big & SRCU_SIZING_CONTEND)
static int convert_to_big = SRCU_SIZING_AUTO;
module_param(convert_to_big, int, 0444);
static int big_cpu_lim = 128;
module_param(big_cpu_lim, int, 0444);
static int small_contention_lim = 100;
module_param(small_contention_lim, int, 0444);
#define DEFAULT_SRCU_RETRY_CHECK_DELAY 5
static unsigned long srcu_retry_check_delay = DEFAULT_SRCU_RETRY_CHECK_DELAY;
module_param(srcu_retry_check_delay, ulong, 0444);
#define DEFAULT_SRCU_MAX_NODELAY_PHASE 1000
static unsigned long srcu_max_nodelay_phase = DEFAULT_SRCU_MAX_NODELAY_PHASE;
module_param(srcu_max_nodelay_phase, ulong, 0444);
#define DEFAULT_SRCU_MAX_NODELAY 1000
static unsigned long srcu_max_nodelay = DEFAULT_SRCU_MAX_NODELAY;
module_param(srcu_max_nodelay, ulong, 0444);

#define SRCU_INTERVAL 1
#define SRCU_MAX_INTERVAL 10
#define SRCU_UL_CLAMP_LO 0
#define SRCU_SNP_INIT_SEQ 0x2

/* Domains whose grace-period work was wanted before work queues ran. */
static bool srcu_init_done;
static LIST_HEAD(srcu_boot_list);

static void process_srcu(struct work_struct *work);

/* A node slot that holds no request yet. */
static bool srcu_invl_snp_seq(unsigned long s)
{
	return s == SRCU_SNP_INIT_SEQ;
}

/* Starts growing a small domain (done one step per grace period). */
static void srcu_transition_to_big(struct srcu_struct *ssp)
{
	unsigned long flags;

	if (smp_load_acquire(&ssp->srcu_sup->srcu_size_state) != SRCU_SIZE_SMALL)
		return;
	spin_lock_irqsave(&ssp->srcu_sup->lock, flags);
	if (smp_load_acquire(&ssp->srcu_sup->srcu_size_state) == SRCU_SIZE_SMALL)
		smp_store_release(&ssp->srcu_sup->srcu_size_state, SRCU_SIZE_ALLOC);
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
}
static void srcu_delay_timer(struct timer_list *t);
static void srcu_invoke_callbacks(struct work_struct *work);

static void srcu_queue_gp_work(struct srcu_usage *sup, unsigned long delay)
{
	queue_delayed_work(rcu_gp_wq, &sup->work, delay);
}

static bool srcu_readers_active_idx_check(struct srcu_struct *ssp, int idx);

static const char *srcu_size_state_name(int state)
{
	static const char *const names[] = {
		"SRCU_SIZE_SMALL",     "SRCU_SIZE_ALLOC",     "SRCU_SIZE_WAIT_BARRIER",
		"SRCU_SIZE_WAIT_CALL", "SRCU_SIZE_WAIT_CBS1", "SRCU_SIZE_WAIT_CBS2",
		"SRCU_SIZE_WAIT_CBS3", "SRCU_SIZE_WAIT_CBS4", "SRCU_SIZE_BIG",
	};
	if (state < 0 || state >= static_cast<int>(ARRAY_SIZE(names)))
		return "SRCU_SIZE_???";
	return names[state];
}

/* Builds the node tree; false when it cannot be allocated. */
static bool init_srcu_struct_nodes(struct srcu_struct *ssp, gfp_t gfp_flags)
{
	int cpu;
	struct srcu_node *snp;
	struct srcu_usage *sup = ssp->srcu_sup;

	rcu_init_geometry();
	sup->node = static_cast<struct srcu_node *>(kcalloc(static_cast<size_t>(rcu_num_nodes),
							  sizeof(*sup->node), gfp_flags));
	if (!sup->node)
		return false;
	sup->level[0] = &sup->node[0];
	for (int i = 0; i < rcu_num_nodes; i++) {
		snp = &sup->node[i];
		spin_lock_init(&snp->lock);
		for (int j = 0; j < 4; j++) {
			snp->srcu_have_cbs[j] = SRCU_SNP_INIT_SEQ;
			snp->srcu_data_have_cbs[j] = 0;
		}
		snp->srcu_gp_seq_needed_exp = SRCU_SNP_INIT_SEQ;
		snp->grplo = -1;
		snp->grphi = -1;
		snp->srcu_parent = nullptr; /* one level */
	}
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
		/* The leaf whose range covers the CPU in the RCU geometry. */
		int leaf = 0;

		for (int i = 0; i < rcu_num_nodes; i++)
			if (cpu >= rcu_state.node[i].grplo && cpu <= rcu_state.node[i].grphi)
				leaf = i;
		snp = &sup->node[leaf];
		sdp->mynode = snp;
		for (struct srcu_node *up = snp; up; up = up->srcu_parent) {
			if (up->grplo < 0)
				up->grplo = cpu;
			up->grphi = cpu;
		}
		sdp->grpmask = 1UL << (cpu - snp->grplo);
	}
	smp_store_release(&sup->srcu_size_state, SRCU_SIZE_WAIT_BARRIER);
	return true;
}

static void init_srcu_struct_data(struct srcu_struct *ssp)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		spin_lock_init(&sdp->lock);
		rcu_segcblist_init(&sdp->srcu_cblist);
		sdp->srcu_cblist_invoking = false;
		sdp->srcu_gp_seq_needed = ssp->srcu_sup->srcu_gp_seq;
		sdp->srcu_gp_seq_needed_exp = ssp->srcu_sup->srcu_gp_seq;
		sdp->mynode = nullptr;
		sdp->cpu = cpu;
		INIT_WORK(&sdp->work, srcu_invoke_callbacks);
		timer_setup(&sdp->delay_work, srcu_delay_timer, 0);
		sdp->ssp = ssp;
	}
}

/* Common set-up of dynamic and (lazily) static domains. */
static int init_srcu_struct_fields(struct srcu_struct *ssp, bool is_static)
{
	struct srcu_usage *sup = ssp->srcu_sup;

	if (!is_static) {
		sup = static_cast<struct srcu_usage *>(kzalloc(sizeof(*sup), GFP_KERNEL));
		if (!sup)
			return -ENOMEM;
		ssp->srcu_sup = sup;
		spin_lock_init(&sup->lock);
		mutex_init(&sup->srcu_cb_mutex);
		mutex_init(&sup->srcu_gp_mutex);
		mutex_init(&sup->srcu_barrier_mutex);
		init_completion(&sup->srcu_barrier_completion);
		INIT_LIST_HEAD(&sup->boot_entry);
	}
	sup->srcu_size_state = SRCU_SIZE_SMALL;
	sup->node = nullptr;
	ssp->srcu_idx = 0;
	sup->srcu_gp_seq = 0;
	sup->srcu_barrier_seq = 0;
	atomic_set(&sup->srcu_barrier_cpu_cnt, 0);
	INIT_DELAYED_WORK(&sup->work, process_srcu);
	sup->sda_is_static = is_static;
	if (!is_static) {
		ssp->sda = alloc_percpu(struct srcu_data);
		if (!ssp->sda) {
			kfree(sup);
			ssp->srcu_sup = nullptr;
			return -ENOMEM;
		}
	}
	init_srcu_struct_data(ssp);
	sup->srcu_gp_seq_needed_exp = 0;
	sup->srcu_last_gp_end = ktime_get_mono_fast_ns();
	if (READ_ONCE(sup->srcu_size_state) == SRCU_SIZE_SMALL && SRCU_SIZING_IS_INIT()) {
		if (!init_srcu_struct_nodes(ssp, GFP_ATOMIC)) {
			if (!is_static) {
				free_percpu(ssp->sda);
				ssp->sda = nullptr;
				kfree(sup);
				ssp->srcu_sup = nullptr;
			}
			return -ENOMEM;
		}
		WRITE_ONCE(sup->srcu_size_state, SRCU_SIZE_BIG);
	}
	sup->srcu_ssp = ssp;
	smp_store_release(&sup->srcu_gp_seq_needed, 0UL);
	return 0;
}

extern "C" int init_srcu_struct(struct srcu_struct *ssp)
{
	return init_srcu_struct_fields(ssp, false);
}

/* A static domain is set up at its first update-side use. */
static void check_init_srcu_struct(struct srcu_struct *ssp)
{
	unsigned long flags;

	if (!rcu_seq_state(smp_load_acquire(&ssp->srcu_sup->srcu_gp_seq_needed)))
		return;
	spin_lock_irqsave(&ssp->srcu_sup->lock, flags);
	if (!rcu_seq_state(ssp->srcu_sup->srcu_gp_seq_needed)) {
		spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
		return;
	}
	WARN_ON_ONCE(init_srcu_struct_fields(ssp, true));
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
}

/* Contention: try the lock; a failure counts, and enough of them within a
 * jiffy make a small domain grow. The count is kept under the domain's
 * lock, taken first or being the lock itself as sdp_lock says. */
static void spin_lock_irqsave_check_contention(struct srcu_struct *ssp, spinlock_t *lock,
					       unsigned long *flags, bool sdp_lock) ACQUIRE(lock)
	NO_THREAD_SAFETY_ANALYSIS /* which lock is held while counting goes by sdp_lock */
{
	unsigned long j;
	struct srcu_usage *sup = ssp->srcu_sup;

	local_irq_save(*flags);
	if (spin_trylock(lock))
		return;
	local_irq_restore(*flags);
	if (sdp_lock) {
		spin_lock_irqsave(&sup->lock, *flags);
	} else {
		spin_lock_irqsave(lock, *flags);
	}
	/* Count the contention under the domain lock. */
	if (SRCU_SIZING_IS_CONTEND() && READ_ONCE(sup->srcu_size_state) == SRCU_SIZE_SMALL) {
		j = jiffies;
		if (READ_ONCE(sup->srcu_size_jiffies) != j) {
			WRITE_ONCE(sup->srcu_size_jiffies, j);
			WRITE_ONCE(sup->srcu_n_lock_retries, 0);
		}
		WRITE_ONCE(sup->srcu_n_lock_retries, sup->srcu_n_lock_retries + (sdp_lock ? 2 : 1));
		if (sup->srcu_n_lock_retries > static_cast<unsigned long>(small_contention_lim))
			WRITE_ONCE(sup->srcu_size_state, SRCU_SIZE_ALLOC);
	}
	if (sdp_lock) {
		spin_unlock(&sup->lock);
		spin_lock(lock);
	}
}

static void srcu_lock_sdp(struct srcu_data *sdp, unsigned long *flags) ACQUIRE(&sdp->lock)
{
	spin_lock_irqsave_check_contention(sdp->ssp, &sdp->lock, flags, true);
}

static void srcu_lock_ssp(struct srcu_struct *ssp, unsigned long *flags) ACQUIRE(&ssp->srcu_sup->lock)
{
	spin_lock_irqsave_check_contention(ssp, &ssp->srcu_sup->lock, flags, false);
}

extern "C" int __srcu_read_lock_nmisafe(struct srcu_struct *ssp)
{
	int idx = READ_ONCE(ssp->srcu_idx) & 1;
	struct srcu_data *sdp = raw_cpu_ptr(ssp->sda);

	atomic_long_inc(&sdp->srcu_lock_count[idx]);
	smp_mb();
	return idx;
}

extern "C" void __srcu_read_unlock_nmisafe(struct srcu_struct *ssp, int idx)
{
	struct srcu_data *sdp = raw_cpu_ptr(ssp->sda);

	smp_mb();
	atomic_long_inc(&sdp->srcu_unlock_count[idx]);
}

static unsigned long srcu_readers_lock_idx(struct srcu_struct *ssp, int idx)
{
	int cpu;
	unsigned long sum = 0;

	for_each_possible_cpu(cpu)
		sum += static_cast<unsigned long>(atomic_long_read(&per_cpu_ptr(ssp->sda, cpu)->srcu_lock_count[idx]));
	return sum;
}

static unsigned long srcu_readers_unlock_idx(struct srcu_struct *ssp, int idx)
{
	int cpu;
	unsigned long sum = 0;

	for_each_possible_cpu(cpu)
		sum += static_cast<unsigned long>(atomic_long_read(&per_cpu_ptr(ssp->sda, cpu)->srcu_unlock_count[idx]));
	return sum;
}

/* Unlocks first, then locks: a reader counted in neither sum began after
 * the unlock sum and so uses the other index. */
static bool srcu_readers_active_idx_check(struct srcu_struct *ssp, int idx)
{
	unsigned long unlocks = srcu_readers_unlock_idx(ssp, idx);

	smp_mb();
	return srcu_readers_lock_idx(ssp, idx) == unlocks;
}

static bool srcu_readers_active(struct srcu_struct *ssp)
{
	unsigned long sum = 0;

	for (int idx = 0; idx < 2; idx++)
		sum += srcu_readers_lock_idx(ssp, idx) - srcu_readers_unlock_idx(ssp, idx);
	return sum;
}

/* Jiffies until the grace-period work should look again. */
static unsigned long srcu_get_delay(struct srcu_struct *ssp)
{
	unsigned long gpstart;
	unsigned long j;
	unsigned long jbase = SRCU_INTERVAL;
	struct srcu_usage *sup = ssp->srcu_sup;

	if (ULONG_CMP_LT(READ_ONCE(sup->srcu_gp_seq), READ_ONCE(sup->srcu_gp_seq_needed_exp)))
		jbase = 0;
	if (rcu_seq_state(READ_ONCE(sup->srcu_gp_seq))) {
		j = jiffies - 1;
		gpstart = READ_ONCE(sup->srcu_gp_start);
		if (time_after(j, gpstart))
			jbase += j - gpstart;
		if (!jbase) {
			WRITE_ONCE(sup->srcu_n_exp_nodelay, READ_ONCE(sup->srcu_n_exp_nodelay) + 1);
			if (READ_ONCE(sup->srcu_n_exp_nodelay) > srcu_max_nodelay_phase)
				jbase = 1;
		}
	}
	return jbase > SRCU_MAX_INTERVAL ? SRCU_MAX_INTERVAL : jbase;
}

static bool try_check_zero(struct srcu_struct *ssp, int idx, int trycount)
{
	unsigned long curdelay = srcu_get_delay(ssp);

	if (!curdelay)
		trycount++;
	for (;;) {
		if (srcu_readers_active_idx_check(ssp, idx))
			return true;
		if (--trycount <= 0)
			return false;
		udelay(srcu_retry_check_delay);
	}
}

extern "C" void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	int cpu;
	unsigned long delay;
	struct srcu_usage *sup = ssp->srcu_sup;

	spin_lock_irq(&sup->lock);
	delay = srcu_get_delay(ssp);
	spin_unlock_irq(&sup->lock);
	if (WARN_ON(!delay))
		return; /* an expedited grace period is still wanted: leak */
	if (WARN_ON(srcu_readers_active(ssp)))
		return; /* readers active: leak */
	flush_delayed_work(&sup->work);
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		if (timer_delete_sync(&sdp->delay_work))
			queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->work);
		flush_work(&sdp->work);
		if (WARN_ON(rcu_segcblist_n_cbs(&sdp->srcu_cblist)))
			return; /* callbacks still queued: leak */
	}
	if (WARN_ON(rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)) != SRCU_STATE_IDLE) ||
	    WARN_ON(rcu_seq_current(&sup->srcu_gp_seq) != sup->srcu_gp_seq_needed) ||
	    WARN_ON(srcu_readers_active(ssp))) {
		pr_info("%s: Active srcu_struct %p read state: %d gp state: %lu/%lu\n", __func__, ssp,
			rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)), rcu_seq_current(&sup->srcu_gp_seq),
			sup->srcu_gp_seq_needed);
		return;
	}
	kfree(sup->node);
	sup->node = nullptr;
	sup->srcu_size_state = SRCU_SIZE_SMALL;
	if (!sup->sda_is_static) {
		free_percpu(ssp->sda);
		ssp->sda = nullptr;
		kfree(sup);
		ssp->srcu_sup = nullptr;
	}
}

/* Callers hold the domain lock, as their own sup->lock. */
static void srcu_gp_start(struct srcu_struct *ssp)
{
	struct srcu_data *sdp;
	int state;

	lockdep_assert_held(&ssp->srcu_sup->lock);
	if (smp_load_acquire(&ssp->srcu_sup->srcu_size_state) < SRCU_SIZE_WAIT_BARRIER)
		sdp = per_cpu_ptr(ssp->sda, static_cast<int>(__boot_cpu_id));
	else
		sdp = this_cpu_ptr(ssp->sda);
	spin_lock(&sdp->lock);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq));
	WARN_ON_ONCE(!rcu_segcblist_segempty(&sdp->srcu_cblist, RCU_NEXT_TAIL));
	spin_unlock(&sdp->lock);
	WRITE_ONCE(ssp->srcu_sup->srcu_gp_start, jiffies);
	WRITE_ONCE(ssp->srcu_sup->srcu_n_exp_nodelay, 0);
	smp_mb();
	rcu_seq_start(&ssp->srcu_sup->srcu_gp_seq);
	state = rcu_seq_state(ssp->srcu_sup->srcu_gp_seq);
	WARN_ON_ONCE(state != SRCU_STATE_SCAN1);
}

static void srcu_delay_timer(struct timer_list *t)
{
	struct srcu_data *sdp = container_of(t, struct srcu_data, delay_work);

	queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->work);
}

static void srcu_queue_delayed_work_on(struct srcu_data *sdp, unsigned long delay)
{
	if (!delay) {
		queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->work);
		return;
	}
	timer_reduce(&sdp->delay_work, jiffies + delay);
}

static void srcu_schedule_cbs_sdp(struct srcu_data *sdp, unsigned long delay)
{
	srcu_queue_delayed_work_on(sdp, delay);
}

static void srcu_schedule_cbs_snp(struct srcu_struct *ssp, struct srcu_node *snp, unsigned long mask,
				  unsigned long delay)
{
	for (int cpu = snp->grplo; cpu <= snp->grphi; cpu++) {
		if (!(mask & (1UL << (cpu - snp->grplo))))
			continue;
		srcu_schedule_cbs_sdp(per_cpu_ptr(ssp->sda, cpu), delay);
	}
}

/* End of a grace period: callbacks that waited for it are scheduled. */
static void srcu_gp_end(struct srcu_struct *ssp)
{
	unsigned long cbdelay = 1;
	bool cbs;
	bool last_lvl;
	int cpu;
	unsigned long gpseq;
	int idx;
	unsigned long mask;
	struct srcu_data *sdp;
	unsigned long sgsne;
	struct srcu_node *snp;
	int ss_state;
	struct srcu_usage *sup = ssp->srcu_sup;

	/* Entered with srcu_gp_mutex held, from srcu_advance_state. */
	lockdep_assert_held(&sup->srcu_gp_mutex);
	mutex_lock(&sup->srcu_cb_mutex);
	spin_lock_irq(&sup->lock);
	idx = rcu_seq_state(sup->srcu_gp_seq);
	WARN_ON_ONCE(idx != SRCU_STATE_SCAN2);
	if (ULONG_CMP_LT(READ_ONCE(sup->srcu_gp_seq), READ_ONCE(sup->srcu_gp_seq_needed_exp)))
		cbdelay = 0;
	WRITE_ONCE(sup->srcu_last_gp_end, ktime_get_mono_fast_ns());
	rcu_seq_end(&sup->srcu_gp_seq);
	gpseq = rcu_seq_current(&sup->srcu_gp_seq);
	if (ULONG_CMP_LT(sup->srcu_gp_seq_needed_exp, gpseq))
		WRITE_ONCE(sup->srcu_gp_seq_needed_exp, gpseq);
	spin_unlock_irq(&sup->lock);
	mutex_unlock(&sup->srcu_gp_mutex);

	ss_state = smp_load_acquire(&sup->srcu_size_state);
	if (ss_state < SRCU_SIZE_WAIT_BARRIER) {
		srcu_schedule_cbs_sdp(per_cpu_ptr(ssp->sda, static_cast<int>(__boot_cpu_id)), cbdelay);
	} else {
		idx = static_cast<int>(rcu_seq_ctr(gpseq) % 4);
		for (int i = 0; i < rcu_num_nodes; i++) {
			snp = &sup->node[i];
			last_lvl = true; /* one level: every node is a leaf */
			spin_lock_irq(&snp->lock);
			cbs = false;
			if (last_lvl)
				cbs = ss_state < SRCU_SIZE_BIG || snp->srcu_have_cbs[idx] == gpseq;
			snp->srcu_have_cbs[idx] = gpseq;
			rcu_seq_set_state(&snp->srcu_have_cbs[idx], 1);
			sgsne = snp->srcu_gp_seq_needed_exp;
			if (rcu_seq_state(sgsne) || ULONG_CMP_LT(sgsne, gpseq))
				WRITE_ONCE(snp->srcu_gp_seq_needed_exp, gpseq);
			if (ss_state < SRCU_SIZE_BIG)
				mask = ~0UL;
			else
				mask = snp->srcu_data_have_cbs[idx];
			snp->srcu_data_have_cbs[idx] = 0;
			spin_unlock_irq(&snp->lock);
			if (cbs)
				srcu_schedule_cbs_snp(ssp, snp, mask, cbdelay);
		}
	}

	/* Keep the per-CPU request records from lagging too far. */
	if (!(gpseq & counter_wrap_check))
		for_each_possible_cpu(cpu) {
			sdp = per_cpu_ptr(ssp->sda, cpu);
			spin_lock_irq(&sdp->lock);
			if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed + 100))
				sdp->srcu_gp_seq_needed = gpseq;
			if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed_exp + 100))
				sdp->srcu_gp_seq_needed_exp = gpseq;
			spin_unlock_irq(&sdp->lock);
		}

	mutex_unlock(&sup->srcu_cb_mutex);

	spin_lock_irq(&sup->lock);
	gpseq = rcu_seq_current(&sup->srcu_gp_seq);
	if (!rcu_seq_state(gpseq) && ULONG_CMP_LT(gpseq, sup->srcu_gp_seq_needed)) {
		srcu_gp_start(ssp);
		spin_unlock_irq(&sup->lock);
		srcu_queue_gp_work(sup, 0);
	} else {
		spin_unlock_irq(&sup->lock);
	}

	/* One step of growing to big per grace period. */
	if (ss_state != SRCU_SIZE_SMALL && ss_state != SRCU_SIZE_BIG) {
		if (ss_state == SRCU_SIZE_ALLOC)
			(void)init_srcu_struct_nodes(ssp, GFP_KERNEL);
		else
			smp_store_release(&sup->srcu_size_state, ss_state + 1);
	}
}

static void srcu_funnel_exp_start(struct srcu_struct *ssp, struct srcu_node *snp, unsigned long s)
{
	unsigned long flags;
	unsigned long sgsne;

	if (snp)
		for (; snp != nullptr; snp = snp->srcu_parent) {
			sgsne = READ_ONCE(snp->srcu_gp_seq_needed_exp);
			if (WARN_ON_ONCE(rcu_seq_done(&ssp->srcu_sup->srcu_gp_seq, s)) ||
			    (!rcu_seq_state(sgsne) && ULONG_CMP_GE(sgsne, s)))
				return;
			spin_lock_irqsave(&snp->lock, flags);
			sgsne = snp->srcu_gp_seq_needed_exp;
			if (!rcu_seq_state(sgsne) && ULONG_CMP_GE(sgsne, s)) {
				spin_unlock_irqrestore(&snp->lock, flags);
				return;
			}
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
			spin_unlock_irqrestore(&snp->lock, flags);
		}
	srcu_lock_ssp(ssp, &flags);
	if (ULONG_CMP_LT(ssp->srcu_sup->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_sup->srcu_gp_seq_needed_exp, s);
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
}

static void srcu_funnel_gp_start(struct srcu_struct *ssp, struct srcu_data *sdp, unsigned long s,
				 bool do_norm)
{
	unsigned long flags;
	int idx = static_cast<int>(rcu_seq_ctr(s) % 4);
	bool mynode_flag;
	unsigned long sgsne;
	struct srcu_node *snp;
	struct srcu_node *snp_leaf;
	unsigned long snp_seq;
	struct srcu_usage *sup = ssp->srcu_sup;

	if (smp_load_acquire(&sup->srcu_size_state) < SRCU_SIZE_WAIT_BARRIER)
		snp_leaf = nullptr;
	else
		snp_leaf = sdp->mynode;

	if (snp_leaf)
		for (snp = snp_leaf; snp != nullptr; snp = snp->srcu_parent) {
			if (WARN_ON_ONCE(rcu_seq_done(&sup->srcu_gp_seq, s)) && snp != snp_leaf)
				return;
			spin_lock_irqsave(&snp->lock, flags);
			snp_seq = snp->srcu_have_cbs[idx];
			if (!srcu_invl_snp_seq(snp_seq) && ULONG_CMP_GE(snp_seq, s)) {
				mynode_flag = snp == snp_leaf && snp_seq == s;
				if (mynode_flag)
					snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
				spin_unlock_irqrestore(&snp->lock, flags);
				if (snp == snp_leaf && snp_seq != s) {
					srcu_schedule_cbs_sdp(sdp, do_norm ? SRCU_INTERVAL : 0);
					return;
				}
				if (!do_norm)
					srcu_funnel_exp_start(ssp, snp, s);
				return;
			}
			snp->srcu_have_cbs[idx] = s;
			if (snp == snp_leaf)
				snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
			sgsne = snp->srcu_gp_seq_needed_exp;
			if (!do_norm && (srcu_invl_snp_seq(sgsne) || ULONG_CMP_LT(sgsne, s)))
				WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
			spin_unlock_irqrestore(&snp->lock, flags);
		}

	/* At the top: start the grace period if none runs. */
	srcu_lock_ssp(ssp, &flags);
	if (ULONG_CMP_LT(sup->srcu_gp_seq_needed, s))
		smp_store_release(&sup->srcu_gp_seq_needed, s);
	if (!do_norm && ULONG_CMP_LT(sup->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(sup->srcu_gp_seq_needed_exp, s);
	if (!WARN_ON_ONCE(rcu_seq_done(&sup->srcu_gp_seq, s)) &&
	    rcu_seq_state(sup->srcu_gp_seq) == SRCU_STATE_IDLE) {
		WARN_ON_ONCE(ULONG_CMP_GE(sup->srcu_gp_seq, sup->srcu_gp_seq_needed));
		srcu_gp_start(ssp);
		if (likely(srcu_init_done))
			srcu_queue_gp_work(sup, srcu_get_delay(ssp) ? SRCU_INTERVAL : 0);
		else if (list_empty(&sup->boot_entry))
			list_add(&sup->boot_entry, &srcu_boot_list);
	}
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
}

/* The first snapshot whose completion is a full grace period from now. */
static unsigned long srcu_gp_start_if_needed(struct srcu_struct *ssp, struct rcu_head *rhp,
					     bool do_norm)
{
	unsigned long flags;
	int idx;
	bool needexp = false;
	bool needgp = false;
	unsigned long s;
	struct srcu_data *sdp;
	int ss_state;

	check_init_srcu_struct(ssp);
	/* A reader of the domain itself, so the sequence cannot wrap meanwhile. */
	idx = __srcu_read_lock_nmisafe(ssp);
	ss_state = smp_load_acquire(&ssp->srcu_sup->srcu_size_state);
	if (ss_state < SRCU_SIZE_WAIT_CALL)
		sdp = per_cpu_ptr(ssp->sda, static_cast<int>(__boot_cpu_id));
	else
		sdp = raw_cpu_ptr(ssp->sda);
	srcu_lock_sdp(sdp, &flags);
	if (rhp)
		rcu_segcblist_enqueue(&sdp->srcu_cblist, rhp);
	s = rcu_seq_snap(&ssp->srcu_sup->srcu_gp_seq);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq));
	WARN_ON_ONCE(!rcu_segcblist_accelerate(&sdp->srcu_cblist, s) && rhp);
	if (ULONG_CMP_LT(sdp->srcu_gp_seq_needed, s)) {
		sdp->srcu_gp_seq_needed = s;
		needgp = true;
	}
	if (!do_norm && ULONG_CMP_LT(sdp->srcu_gp_seq_needed_exp, s)) {
		sdp->srcu_gp_seq_needed_exp = s;
		needexp = true;
	}
	spin_unlock_irqrestore(&sdp->lock, flags);

	if (ss_state < SRCU_SIZE_WAIT_BARRIER)
		sdp = per_cpu_ptr(ssp->sda, static_cast<int>(__boot_cpu_id));
	if (needgp)
		srcu_funnel_gp_start(ssp, sdp, s, do_norm);
	else if (needexp)
		srcu_funnel_exp_start(ssp, ss_state >= SRCU_SIZE_WAIT_BARRIER ? sdp->mynode : nullptr, s);
	__srcu_read_unlock_nmisafe(ssp, idx);
	return s;
}

static void __call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, rcu_callback_t func, bool do_norm)
{
	if (WARN_ON_ONCE(reinterpret_cast<unsigned long>(rhp) & 0x3)) {
		/* Misaligned: leak rather than corrupt. */
		rhp->func = nullptr;
		return;
	}
	rhp->func = func;
	(void)srcu_gp_start_if_needed(ssp, rhp, do_norm);
}

extern "C" void call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, rcu_callback_t func)
{
	__call_srcu(ssp, rhp, func, true);
}

static void __synchronize_srcu(struct srcu_struct *ssp, bool do_norm)
{
	struct rcu_synchronize rcu;

	might_sleep();
	if (rcu_scheduler_active == 0)
		return;
	init_completion(&rcu.completion);
	__call_srcu(ssp, &rcu.head, wakeme_after_rcu, do_norm);
	wait_for_completion(&rcu.completion);
	smp_mb();
}

extern "C" void synchronize_srcu_expedited(struct srcu_struct *ssp)
{
	__synchronize_srcu(ssp, rcu_gp_is_normal());
}

/* Idle enough that an expedited grace period costs little. */
static bool srcu_might_be_idle(struct srcu_struct *ssp)
{
	unsigned long curseq;
	unsigned long flags;
	struct srcu_data *sdp;
	unsigned long t;
	unsigned long tlast;

	check_init_srcu_struct(ssp);
	local_irq_save(flags);
	sdp = raw_cpu_ptr(ssp->sda);
	if (rcu_segcblist_pend_cbs(&sdp->srcu_cblist)) {
		local_irq_restore(flags);
		return false;
	}
	local_irq_restore(flags);
	if (!exp_holdoff)
		return false;
	t = static_cast<unsigned long>(ktime_get_mono_fast_ns());
	tlast = READ_ONCE(ssp->srcu_sup->srcu_last_gp_end);
	if (ULONG_CMP_LT(t, tlast + exp_holdoff))
		return false;
	curseq = rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq);
	smp_mb();
	if (ULONG_CMP_LT(curseq, READ_ONCE(ssp->srcu_sup->srcu_gp_seq_needed)))
		return false;
	smp_mb();
	if (curseq != rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq))
		return false;
	return true;
}

extern "C" void synchronize_srcu(struct srcu_struct *ssp)
{
	if (srcu_might_be_idle(ssp) || rcu_gp_is_expedited())
		synchronize_srcu_expedited(ssp);
	else
		__synchronize_srcu(ssp, true);
}

extern "C" unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp)
{
	smp_mb();
	return rcu_seq_snap(&ssp->srcu_sup->srcu_gp_seq);
}

extern "C" unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp)
{
	return srcu_gp_start_if_needed(ssp, nullptr, true);
}

extern "C" bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie)
{
	if (!rcu_seq_done(&ssp->srcu_sup->srcu_gp_seq, cookie))
		return false;
	smp_mb();
	return true;
}

static void srcu_barrier_cb(struct rcu_head *rhp)
{
	struct srcu_data *sdp = container_of(rhp, struct srcu_data, srcu_barrier_head);
	struct srcu_struct *ssp = sdp->ssp;

	if (atomic_dec_and_test(&ssp->srcu_sup->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_sup->srcu_barrier_completion);
}

static void srcu_barrier_one_cpu(struct srcu_struct *ssp, struct srcu_data *sdp)
{
	spin_lock_irq(&sdp->lock);
	atomic_inc(&ssp->srcu_sup->srcu_barrier_cpu_cnt);
	sdp->srcu_barrier_head.func = srcu_barrier_cb;
	if (!rcu_segcblist_entrain(&sdp->srcu_cblist, &sdp->srcu_barrier_head))
		atomic_dec(&ssp->srcu_sup->srcu_barrier_cpu_cnt);
	spin_unlock_irq(&sdp->lock);
}

extern "C" void srcu_barrier(struct srcu_struct *ssp)
{
	int cpu;
	int idx;
	unsigned long s = rcu_seq_snap(&ssp->srcu_sup->srcu_barrier_seq);

	check_init_srcu_struct(ssp);
	mutex_lock(&ssp->srcu_sup->srcu_barrier_mutex);
	if (rcu_seq_done(&ssp->srcu_sup->srcu_barrier_seq, s)) {
		smp_mb();
		mutex_unlock(&ssp->srcu_sup->srcu_barrier_mutex);
		return;
	}
	rcu_seq_start(&ssp->srcu_sup->srcu_barrier_seq);
	init_completion(&ssp->srcu_sup->srcu_barrier_completion);
	/* The initial count keeps it from completing while CPUs are visited. */
	atomic_set(&ssp->srcu_sup->srcu_barrier_cpu_cnt, 1);
	idx = __srcu_read_lock_nmisafe(ssp);
	if (smp_load_acquire(&ssp->srcu_sup->srcu_size_state) < SRCU_SIZE_WAIT_BARRIER)
		srcu_barrier_one_cpu(ssp, per_cpu_ptr(ssp->sda, static_cast<int>(__boot_cpu_id)));
	else
		for_each_possible_cpu(cpu)
			srcu_barrier_one_cpu(ssp, per_cpu_ptr(ssp->sda, cpu));
	__srcu_read_unlock_nmisafe(ssp, idx);
	if (atomic_dec_and_test(&ssp->srcu_sup->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_sup->srcu_barrier_completion);
	wait_for_completion(&ssp->srcu_sup->srcu_barrier_completion);
	rcu_seq_end(&ssp->srcu_sup->srcu_barrier_seq);
	mutex_unlock(&ssp->srcu_sup->srcu_barrier_mutex);
}

extern "C" unsigned long srcu_batches_completed(struct srcu_struct *ssp)
{
	return READ_ONCE(ssp->srcu_idx);
}

/* Takes srcu_gp_mutex; ending the grace period releases it. That the
 * state always reaches SCAN2 when no earlier path dropped it is the state
 * machine's rule, which the analysis cannot see. */
static void srcu_advance_state(struct srcu_struct *ssp) NO_THREAD_SAFETY_ANALYSIS
{
	int idx;
	struct srcu_usage *sup = ssp->srcu_sup;

	mutex_lock(&sup->srcu_gp_mutex);
	idx = rcu_seq_state(smp_load_acquire(&sup->srcu_gp_seq));
	if (idx == SRCU_STATE_IDLE) {
		spin_lock_irq(&sup->lock);
		if (ULONG_CMP_GE(sup->srcu_gp_seq, sup->srcu_gp_seq_needed)) {
			WARN_ON_ONCE(rcu_seq_state(sup->srcu_gp_seq));
			spin_unlock_irq(&sup->lock);
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
		idx = rcu_seq_state(READ_ONCE(sup->srcu_gp_seq));
		if (idx == SRCU_STATE_IDLE)
			srcu_gp_start(ssp);
		spin_unlock_irq(&sup->lock);
		if (idx != SRCU_STATE_IDLE) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return; /* someone else started it */
		}
	}

	if (rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)) == SRCU_STATE_SCAN1) {
		idx = 1 ^ (ssp->srcu_idx & 1);
		if (!try_check_zero(ssp, idx, 1)) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return; /* readers of the inactive index: later */
		}
		/* Flip: new readers take the other index. */
		smp_mb();
		WRITE_ONCE(ssp->srcu_idx, ssp->srcu_idx + 1);
		smp_mb();
		spin_lock_irq(&sup->lock);
		rcu_seq_set_state(&sup->srcu_gp_seq, SRCU_STATE_SCAN2);
		WRITE_ONCE(sup->srcu_n_exp_nodelay, 0);
		spin_unlock_irq(&sup->lock);
	}

	if (rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)) == SRCU_STATE_SCAN2) {
		idx = 1 ^ (ssp->srcu_idx & 1);
		if (!try_check_zero(ssp, idx, 2)) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
		WRITE_ONCE(sup->srcu_n_exp_nodelay, 0);
		srcu_gp_end(ssp); /* releases srcu_gp_mutex */
	}
}

static void srcu_invoke_callbacks(struct work_struct *work)
{
	long len;
	bool more;
	struct rcu_cblist ready_cbs;
	struct rcu_head *rhp;
	struct srcu_data *sdp = container_of(work, struct srcu_data, work);
	struct srcu_struct *ssp = sdp->ssp;

	rcu_cblist_init(&ready_cbs);
	spin_lock_irq(&sdp->lock);
	WARN_ON_ONCE(!rcu_segcblist_segempty(&sdp->srcu_cblist, RCU_NEXT_TAIL));
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq));
	if (sdp->srcu_cblist_invoking || !rcu_segcblist_ready_cbs(&sdp->srcu_cblist)) {
		spin_unlock_irq(&sdp->lock);
		return;
	}
	sdp->srcu_cblist_invoking = true;
	rcu_segcblist_extract_done_cbs(&sdp->srcu_cblist, &ready_cbs);
	len = ready_cbs.len;
	spin_unlock_irq(&sdp->lock);
	for (rhp = rcu_cblist_dequeue(&ready_cbs); rhp; rhp = rcu_cblist_dequeue(&ready_cbs)) {
		if (unlikely(!rhp->func)) {
			/* Only corruption makes one; it cannot be called. */
			WARN_ONCE(1, "srcu: callback %p without a function\n", rhp);
			kmem_dump_obj(rhp);
			continue;
		}
		local_bh_disable();
		rhp->func(rhp);
		local_bh_enable();
	}
	WARN_ON_ONCE(ready_cbs.len);

	spin_lock_irq(&sdp->lock);
	rcu_segcblist_add_len(&sdp->srcu_cblist, -len);
	sdp->srcu_cblist_invoking = false;
	more = rcu_segcblist_ready_cbs(&sdp->srcu_cblist);
	spin_unlock_irq(&sdp->lock);
	if (more)
		srcu_schedule_cbs_sdp(sdp, 0);
}

static void srcu_reschedule(struct srcu_struct *ssp, unsigned long delay)
{
	bool pushgp = true;
	struct srcu_usage *sup = ssp->srcu_sup;

	spin_lock_irq(&sup->lock);
	if (ULONG_CMP_GE(sup->srcu_gp_seq, sup->srcu_gp_seq_needed)) {
		if (!WARN_ON_ONCE(rcu_seq_state(sup->srcu_gp_seq)))
			pushgp = false; /* nothing wanted: idle */
	} else if (!rcu_seq_state(sup->srcu_gp_seq)) {
		srcu_gp_start(ssp);
	}
	spin_unlock_irq(&sup->lock);
	if (pushgp)
		srcu_queue_gp_work(sup, delay);
}

static void process_srcu(struct work_struct *work)
{
	unsigned long curdelay;
	unsigned long j;
	struct srcu_usage *sup = container_of(to_delayed_work(work), struct srcu_usage, work);
	struct srcu_struct *ssp = sup->srcu_ssp;

	srcu_advance_state(ssp);
	curdelay = srcu_get_delay(ssp);
	if (curdelay) {
		WRITE_ONCE(sup->reschedule_count, 0);
	} else {
		j = jiffies;
		if (READ_ONCE(sup->reschedule_jiffies) == j) {
			WRITE_ONCE(sup->reschedule_count, READ_ONCE(sup->reschedule_count) + 1);
			if (READ_ONCE(sup->reschedule_count) > srcu_max_nodelay)
				curdelay = 1;
		} else {
			WRITE_ONCE(sup->reschedule_count, 1);
			WRITE_ONCE(sup->reschedule_jiffies, j);
		}
	}
	srcu_reschedule(ssp, curdelay);
}

extern "C" void srcutorture_get_gp_data(int test_type, struct srcu_struct *ssp, int *flags,
					unsigned long *gp_seq)
{
	if (test_type != 5)
		return;
	*flags = 0;
	*gp_seq = rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq);
}

extern "C" void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf)
{
	int cpu;
	int idx;
	unsigned long s0 = 0;
	unsigned long s1 = 0;
	int ss_state = READ_ONCE(ssp->srcu_sup->srcu_size_state);

	idx = ssp->srcu_idx & 1;
	pr_alert("%s%s Tree SRCU g%ld state %d (%s)", tt, tf,
		 static_cast<long>(rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq)), ss_state,
		 srcu_size_state_name(ss_state));
	if (!ssp->sda) {
		pr_cont(" No per-CPU srcu_data structures (->sda == NULL).\n");
	} else {
		pr_cont(" per-CPU(idx=%d):", idx);
		for_each_possible_cpu(cpu) {
			struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
			long l0 = atomic_long_read(&sdp->srcu_lock_count[!idx]);
			long l1 = atomic_long_read(&sdp->srcu_lock_count[idx]);
			long c0 = l0 - atomic_long_read(&sdp->srcu_unlock_count[!idx]);
			long c1 = l1 - atomic_long_read(&sdp->srcu_unlock_count[idx]);

			(void)l0;
			(void)l1;
			pr_cont(" %d(%ld,%ld %c)", cpu, c0, c1, "C."[rcu_segcblist_empty(&sdp->srcu_cblist)]);
			s0 += static_cast<unsigned long>(c0);
			s1 += static_cast<unsigned long>(c1);
		}
		pr_cont(" T(%ld,%ld)\n", static_cast<long>(s0), static_cast<long>(s1));
	}
	if (SRCU_SIZING_IS_TORTURE())
		srcu_transition_to_big(ssp);
}

void __init srcu_init(void)
{
	if (SRCU_SIZING_IS(SRCU_SIZING_AUTO)) {
		if (nr_cpu_ids >= static_cast<unsigned int>(big_cpu_lim)) {
			convert_to_big = SRCU_SIZING_INIT;
			pr_info("%s: Setting srcu_struct sizes to big.\n", __func__);
		} else {
			convert_to_big = SRCU_SIZING_NONE | SRCU_SIZING_CONTEND;
			pr_info("%s: Setting srcu_struct sizes based on contention.\n", __func__);
		}
	}
	srcu_init_done = true;
	/* Domains that wanted a grace period before now get their work; it
	 * runs once the workers do. */
	while (!list_empty(&srcu_boot_list)) {
		struct srcu_usage *sup = list_first_entry(&srcu_boot_list, struct srcu_usage, boot_entry);

		list_del_init(&sup->boot_entry);
		if (SRCU_SIZING_IS(SRCU_SIZING_INIT) && sup->srcu_size_state == SRCU_SIZE_SMALL)
			sup->srcu_size_state = SRCU_SIZE_ALLOC;
		queue_delayed_work(rcu_gp_wq, &sup->work, 0);
	}
}


static int __init srcu_bootup_announce(void)
{
	pr_info("Hierarchical SRCU implementation.\n");
	if (exp_holdoff != DEFAULT_SRCU_EXP_HOLDOFF)
		pr_info("\tNon-default auto-expedite holdoff of %lu ns.\n", exp_holdoff);
	if (srcu_retry_check_delay != DEFAULT_SRCU_RETRY_CHECK_DELAY)
		pr_info("\tNon-default retry check delay of %lu us.\n", srcu_retry_check_delay);
	if (srcu_max_nodelay != DEFAULT_SRCU_MAX_NODELAY)
		pr_info("\tNon-default max no-delay of %lu.\n", srcu_max_nodelay);
	pr_info("\tMax phase no-delay instances is %lu.\n", srcu_max_nodelay_phase);
	return 0;
}
early_initcall(srcu_bootup_announce);
