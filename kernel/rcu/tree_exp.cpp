/*
 * Expedited grace periods: the caller interrupts every online, non-idle
 * CPU, collects their answers in the nodes' expmask bits, waits for the
 * readers queued on exp_tasks, and wakes everyone its grace period
 * satisfies. Concurrent callers share grace periods through a sequence
 * number and a funnel of per-node requests.
 */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcupdate."

#include <vorix/context_tracking.h>
#include <vorix/jiffies.h>
#include <vorix/moduleparam.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/smp.h>

#include "../sched/sched.h"
#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

int rcu_exp_cpu_stall_timeout;
module_param(rcu_exp_cpu_stall_timeout, int, 0644);
bool rcu_exp_stall_task_details;
module_param(rcu_exp_stall_task_details, bool, 0644);

static void rcu_exp_gp_seq_start(void)
{
	rcu_seq_start(&rcu_state.expedited_sequence);
	rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_exp_snap);
}

static void rcu_exp_gp_seq_end(void)
{
	rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_exp_snap);
	rcu_seq_end(&rcu_state.expedited_sequence);
	smp_mb();
}

static unsigned long rcu_exp_gp_seq_snap(void)
{
	unsigned long s;

	smp_mb();
	s = rcu_seq_snap(&rcu_state.expedited_sequence);
	return s;
}

static bool rcu_exp_gp_seq_done(unsigned long s)
{
	return rcu_seq_done(&rcu_state.expedited_sequence, s);
}

static int rcu_exp_wq_index(unsigned long s)
{
	return static_cast<int>((s >> RCU_SEQ_CTR_SHIFT) & 0x3);
}

bool sync_rcu_exp_done(struct rcu_node *rnp)
{
	return READ_ONCE(rnp->exp_tasks) == nullptr && READ_ONCE(rnp->expmask) == 0;
}

static bool sync_rcu_exp_done_unlocked(struct rcu_node *rnp)
{
	unsigned long flags;
	bool ret;

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	ret = sync_rcu_exp_done(rnp);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return ret;
}

/* Reloads the masks from hot-plug state when CPUs came online, then arms
 * every node. */
static void sync_exp_reset_tree(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	if (rcu_state.ncpus_snap != smp_load_acquire(&rcu_state.ncpus)) {
		rcu_state.ncpus_snap = rcu_state.ncpus;
		rcu_for_each_leaf_node(rnp) {
			raw_spin_lock_irqsave_rcu_node(rnp, flags);
			unsigned long oldmask = rnp->expmaskinit;
			rnp->expmaskinit = rnp->expmaskinitnext;
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			if (oldmask)
				continue;
			unsigned long mask = rnp->grpmask;
			for (struct rcu_node *up = rnp->parent; up; up = up->parent) {
				raw_spin_lock_irqsave_rcu_node(up, flags);
				bool had = up->expmaskinit;
				up->expmaskinit |= mask;
				raw_spin_unlock_irqrestore_rcu_node(up, flags);
				if (had)
					break;
				mask = up->grpmask;
			}
		}
	}
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		WARN_ON_ONCE(rnp->expmask);
		WRITE_ONCE(rnp->expmask, rnp->expmaskinit);
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
}

void __rcu_report_exp_rnp(struct rcu_node *rnp, bool wake, unsigned long flags)
{
	unsigned long mask;

	for (;;) {
		if (!sync_rcu_exp_done(rnp)) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			break;
		}
		if (rnp->parent == nullptr) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			if (wake) {
				smp_mb();
				swake_up_one_online(&rcu_state.expedited_wq);
			}
			break;
		}
		mask = rnp->grpmask;
		raw_spin_unlock_rcu_node(rnp);
		rnp = rnp->parent;
		raw_spin_lock_rcu_node(rnp);
		WARN_ON_ONCE(!(rnp->expmask & mask));
		WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	}
}

static void rcu_report_exp_cpu_mult(struct rcu_node *rnp, unsigned long mask, bool wake)
{
	unsigned long flags;

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (!(rnp->expmask & mask)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	__rcu_report_exp_rnp(rnp, wake, flags);
}

void rcu_report_exp_rdp(struct rcu_data *rdp)
{
	WRITE_ONCE(rdp->cpu_no_qs.b.exp, false);
	rcu_report_exp_cpu_mult(rdp->mynode, rdp->grpmask, true);
}

/* The cross-CPU call: report now, or make the reader's unlock or the next
 * context switch report. */
static void rcu_exp_handler(void *)
{
	int depth = rcu_preempt_depth();
	unsigned long flags;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;
	struct task_struct *t = current;

	if (!depth) {
		if (!(preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK)) || rcu_is_cpu_rrupt_from_idle()) {
			rcu_report_exp_rdp(rdp);
		} else {
			WRITE_ONCE(rdp->cpu_no_qs.b.exp, true);
			set_tsk_need_resched(t);
		}
		return;
	}
	if (depth > 0) {
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->expmask & rdp->grpmask) {
			WRITE_ONCE(rdp->cpu_no_qs.b.exp, true);
			t->rcu_read_unlock_special.b.exp_hint = true;
		}
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	WARN_ON_ONCE(1);
}

static void __sync_rcu_exp_select_node_cpus(struct rcu_exp_work *rewp)
{
	int cpu;
	unsigned long flags;
	unsigned long mask_ofl_test;
	unsigned long mask_ofl_ipi;
	int ret;
	struct rcu_node *rnp = container_of(rewp, struct rcu_node, rew);

	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	mask_ofl_test = 0;
	for_each_leaf_node_cpu_mask(rnp, cpu, rnp->expmask) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		unsigned long mask = rdp->grpmask;
		int snap;

		if (raw_smp_processor_id() == cpu || !(rnp->qsmaskinitnext & mask)) {
			mask_ofl_test |= mask;
		} else {
			snap = rcu_dynticks_snap(cpu);
			if (rcu_dynticks_in_eqs(snap))
				mask_ofl_test |= mask;
			else
				rdp->exp_dynticks_snap = snap;
		}
	}
	mask_ofl_ipi = rnp->expmask & ~mask_ofl_test;
	/* Every reader already queued blocks this grace period. */
	if (rcu_preempt_has_tasks(rnp))
		WRITE_ONCE(rnp->exp_tasks, rnp->blkd_tasks.next);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);

	for_each_leaf_node_cpu_mask(rnp, cpu, mask_ofl_ipi) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		unsigned long mask = rdp->grpmask;

	retry_ipi:
		if (rcu_dynticks_snap(cpu) != rdp->exp_dynticks_snap) {
			mask_ofl_test |= mask;
			continue;
		}
		if (get_cpu() == cpu) {
			mask_ofl_test |= mask;
			put_cpu();
			continue;
		}
		ret = smp_call_function_single(cpu, rcu_exp_handler, nullptr, 0);
		put_cpu();
		if (!ret)
			continue;
		/* The CPU is going away. */
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if ((rnp->qsmaskinitnext & mask) && (rnp->expmask & mask)) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			set_current_state(TASK_IDLE);
			schedule_timeout(1);
			goto retry_ipi;
		}
		if (rnp->expmask & mask)
			mask_ofl_test |= mask;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
	if (mask_ofl_test)
		rcu_report_exp_cpu_mult(rnp, mask_ofl_test, false);
}

static void sync_rcu_exp_select_node_cpus(struct work_struct *wp)
{
	struct rcu_exp_work *rewp = container_of(wp, struct rcu_exp_work, rew_work);

	__sync_rcu_exp_select_node_cpus(rewp);
}

static void sync_rcu_exp_select_cpus(void)
{
	struct rcu_node *rnp;

	sync_exp_reset_tree();
	rcu_for_each_leaf_node(rnp) {
		rnp->exp_need_flush = false;
		if (!READ_ONCE(rnp->expmask))
			continue;
		if (!READ_ONCE(rcu_par_gp_wq) || rcu_scheduler_active != 2 ||
		    rcu_is_last_leaf_node(rnp)) {
			__sync_rcu_exp_select_node_cpus(&rnp->rew);
			continue;
		}
		INIT_WORK(&rnp->rew.rew_work, sync_rcu_exp_select_node_cpus);
		queue_work_on(WORK_CPU_UNBOUND, rcu_par_gp_wq, &rnp->rew.rew_work);
		rnp->exp_need_flush = true;
	}
	rcu_for_each_leaf_node(rnp)
		if (rnp->exp_need_flush)
			flush_work(&rnp->rew.rew_work);
}

unsigned long rcu_exp_jiffies_till_stall_check(void)
{
	unsigned long j;
	int t = READ_ONCE(rcu_exp_cpu_stall_timeout);
	bool from_param = t != 0;

	if (!t)
		t = static_cast<int>(jiffies_to_msecs(rcu_jiffies_till_stall_check()));
	j = msecs_to_jiffies(static_cast<unsigned int>(t));
	if (j < 2)
		j = 2;
	if (j > 300 * HZ)
		j = 300 * HZ;
	if (from_param && static_cast<int>(jiffies_to_msecs(j)) != t)
		WRITE_ONCE(rcu_exp_cpu_stall_timeout, static_cast<int>(jiffies_to_msecs(j)));
	return j;
}

/* Waits exclusively and uninterruptibly on the expedited queue until the
 * root is done or, for a nonzero limit, it runs out. */
static long rcu_exp_wait_root(long timeout)
{
	DECLARE_SWAITQUEUE(wait);
	struct rcu_node *rnp_root = rcu_get_root();
	long left = timeout;

	for (;;) {
		prepare_to_swait_exclusive(&rcu_state.expedited_wq, &wait, TASK_IDLE);
		if (sync_rcu_exp_done_unlocked(rnp_root))
			break;
		left = schedule_timeout(left);
		if (!left)
			break;
	}
	finish_swait(&rcu_state.expedited_wq, &wait);
	return sync_rcu_exp_done_unlocked(rnp_root) ? (left ? left : 1) : 0;
}

static void synchronize_rcu_expedited_stall(unsigned long jiffies_start, unsigned long j)
{
	int cpu;
	unsigned long mask;
	int ndetected = 0;
	struct rcu_node *rnp;
	struct rcu_node *rnp_root = rcu_get_root();

	pr_err("INFO: %s detected expedited stalls on CPUs/tasks: {", rcu_state.name);
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;

		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->exp_tasks) {
			for (struct list_head *e = rnp->exp_tasks; e != &rnp->blkd_tasks; e = e->next) {
				struct task_struct *t = container_of(e, struct task_struct, rcu_node_entry);
				pr_cont(" P%d", t->pid);
				ndetected++;
			}
		}
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

			mask = leaf_node_cpu_bit(rnp, cpu);
			if (!(READ_ONCE(rnp->expmask) & mask))
				continue;
			ndetected++;
			pr_cont(" %d-%c%c%c%c", cpu, "O."[!!cpu_online(cpu)], "o."[!!(rnp->expmaskinit & mask)],
				"N."[!!(rnp->expmaskinitnext & mask)], "D."[!!rdp->cpu_no_qs.b.exp]);
		}
	}
	pr_cont(" } %lu jiffies s: %lu root: %#lx/%c\n", j - jiffies_start, rcu_state.expedited_sequence,
		READ_ONCE(rnp_root->expmask), ".T"[!!rnp_root->exp_tasks]);
	if (ndetected) {
		pr_err("blocking rcu_node structures (internal RCU debug):");
		rcu_for_each_node_breadth_first(rnp) {
			if (rnp == rnp_root || sync_rcu_exp_done_unlocked(rnp))
				continue;
			pr_cont(" l=%u:%d-%d:%#lx/%c", rnp->level, rnp->grplo, rnp->grphi,
				READ_ONCE(rnp->expmask), ".T"[!!READ_ONCE(rnp->exp_tasks)]);
		}
		pr_cont("\n");
	}
	rcu_for_each_leaf_node(rnp) {
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			mask = leaf_node_cpu_bit(rnp, cpu);
			if (!(READ_ONCE(rnp->expmask) & mask))
				continue;
			preempt_disable();
			dump_cpu_task(cpu);
			preempt_enable();
		}
		if (rcu_exp_stall_task_details) {
			unsigned long flags;

			raw_spin_lock_irqsave_rcu_node(rnp, flags);
			if (rnp->exp_tasks)
				for (struct list_head *e = rnp->exp_tasks; e != &rnp->blkd_tasks; e = e->next)
					sched_show_task(container_of(e, struct task_struct, rcu_node_entry));
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		}
	}
}

static void synchronize_rcu_expedited_wait(void)
{
	unsigned long jiffies_stall;
	unsigned long jiffies_start;
	long t;

	jiffies_stall = rcu_exp_jiffies_till_stall_check();
	jiffies_start = jiffies;
	for (;;) {
		t = rcu_exp_wait_root(static_cast<long>(jiffies_stall));
		if (t > 0)
			return;
		WARN_ON(t < 0);
		if (rcu_stall_is_suppressed())
			continue;
		synchronize_rcu_expedited_stall(jiffies_start, jiffies);
		jiffies_stall = 3 * rcu_exp_jiffies_till_stall_check() + 3;
		panic_on_rcu_stall();
	}
}

static void rcu_exp_wait_wake(unsigned long s)
{
	struct rcu_node *rnp;

	synchronize_rcu_expedited_wait();
	mutex_lock(&rcu_state.exp_wake_mutex);
	rcu_exp_gp_seq_end();
	rcu_for_each_node_breadth_first(rnp) {
		if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s)) {
			spin_lock(&rnp->exp_lock);
			if (ULONG_CMP_LT(rnp->exp_seq_rq, s))
				WRITE_ONCE(rnp->exp_seq_rq, s);
			spin_unlock(&rnp->exp_lock);
		}
		smp_mb();
		wake_up_all(&rnp->exp_wq[rcu_exp_wq_index(s)]);
	}
	mutex_unlock(&rcu_state.exp_wake_mutex);
}

static void wait_rcu_exp_gp(struct work_struct *wp)
{
	struct rcu_exp_work *rewp = container_of(wp, struct rcu_exp_work, rew_work);

	sync_rcu_exp_select_cpus();
	rcu_exp_wait_wake(rewp->rew_s);
}

/* True when a grace period already served s (exp_mutex not held then). */
static bool exp_funnel_lock(unsigned long s) TRY_ACQUIRE(false, &rcu_state.exp_mutex)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, raw_smp_processor_id());
	struct rcu_node *rnp = rdp->mynode;
	struct rcu_node *rnp_root = rcu_get_root();

	if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s) &&
	    (rnp == rnp_root || ULONG_CMP_LT(READ_ONCE(rnp_root->exp_seq_rq), s)) &&
	    mutex_trylock(&rcu_state.exp_mutex))
		goto fastpath;

	for (; rnp != nullptr; rnp = rnp->parent) {
		if (rcu_exp_gp_seq_done(s))
			return true;
		spin_lock(&rnp->exp_lock);
		if (ULONG_CMP_GE(rnp->exp_seq_rq, s)) {
			/* Someone asked for s here: wait for it. */
			spin_unlock(&rnp->exp_lock);
			wait_event(rnp->exp_wq[rcu_exp_wq_index(s)], rcu_exp_gp_seq_done(s));
			return true;
		}
		WRITE_ONCE(rnp->exp_seq_rq, s);
		spin_unlock(&rnp->exp_lock);
	}
	mutex_lock(&rcu_state.exp_mutex);
fastpath:
	if (rcu_exp_gp_seq_done(s)) {
		mutex_unlock(&rcu_state.exp_mutex);
		return true;
	}
	rcu_exp_gp_seq_start();
	return false;
}

extern "C" void synchronize_rcu_expedited(void)
{
	unsigned long flags;
	struct rcu_exp_work rew;
	struct rcu_node *rnp;
	unsigned long s;

	if (rcu_scheduler_active == 0) {
		/* One task: the call is itself a grace period. */
		rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_exp_snap);
		rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_exp_snap);
		local_irq_save(flags);
		WARN_ON_ONCE(num_online_cpus() > 1);
		rcu_state.expedited_sequence += (1 << RCU_SEQ_CTR_SHIFT);
		local_irq_restore(flags);
		return;
	}
	if (rcu_gp_is_normal()) {
		call_rcu_func_t crcu = call_rcu_hurry;
		struct rcu_synchronize rs;

		__wait_rcu_gp(false, 1, &crcu, &rs);
		return;
	}

	s = rcu_exp_gp_seq_snap();
	if (exp_funnel_lock(s))
		return;

	/* Drive it here while the scheduler starts or before the queue exists;
	 * a caller that is itself a worker of the queue blocks, and the pool
	 * wakes another worker for the item. */
	if (rcu_scheduler_active == 1 || !READ_ONCE(rcu_gp_wq)) {
		sync_rcu_exp_select_cpus();
		rcu_exp_wait_wake(s);
	} else {
		rew.rew_s = s;
		INIT_WORK(&rew.rew_work, wait_rcu_exp_gp);
		queue_work_on(WORK_CPU_UNBOUND, rcu_gp_wq, &rew.rew_work);
	}

	rnp = rcu_get_root();
	wait_event(rnp->exp_wq[rcu_exp_wq_index(s)], rcu_exp_gp_seq_done(s));
	smp_mb();
	mutex_unlock(&rcu_state.exp_mutex);
}

void sync_rcu_do_polled_gp(struct work_struct *wp)
{
	unsigned long flags;
	int i = 0;
	struct rcu_node *rnp = container_of(wp, struct rcu_node, exp_poll_wq);
	unsigned long s;

	raw_spin_lock_irqsave(&rnp->exp_poll_lock, flags);
	s = rnp->exp_seq_poll_rq;
	rnp->exp_seq_poll_rq = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->exp_poll_lock, flags);
	if (s == RCU_GET_STATE_COMPLETED)
		return;
	while (!poll_state_synchronize_rcu(s)) {
		synchronize_rcu_expedited();
		if (i == 10 || i == 20)
			pr_info("%s: i = %d s = %lx gp_seq_polled = %lx\n", __func__, i, s,
				rcu_state.gp_seq_polled);
		i++;
	}
	raw_spin_lock_irqsave(&rnp->exp_poll_lock, flags);
	s = rnp->exp_seq_poll_rq;
	if (poll_state_synchronize_rcu(s))
		rnp->exp_seq_poll_rq = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->exp_poll_lock, flags);
}

extern "C" unsigned long start_poll_synchronize_rcu_expedited(void)
{
	unsigned long flags;
	struct rcu_data *rdp;
	struct rcu_node *rnp;
	unsigned long s;

	s = get_state_synchronize_rcu();
	rdp = per_cpu_ptr(&rcu_data, raw_smp_processor_id());
	rnp = rdp->mynode;
	if (READ_ONCE(rcu_state.n_online_cpus)) {
		raw_spin_lock_irqsave(&rnp->exp_poll_lock, flags);
		if (!poll_state_synchronize_rcu(s)) {
			rnp->exp_seq_poll_rq = s;
			if (rcu_gp_wq)
				queue_work(rcu_gp_wq, &rnp->exp_poll_wq);
		}
		raw_spin_unlock_irqrestore(&rnp->exp_poll_lock, flags);
	}
	return s;
}

extern "C" void start_poll_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	(void)start_poll_synchronize_rcu_expedited();
}

extern "C" void cond_synchronize_rcu_expedited(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu_expedited();
}

extern "C" void cond_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu_expedited();
}
