/*
 * Stall warnings: a grace period that lasts too long is noticed from the
 * scheduling-clock tick and reported with the CPUs and preempted readers
 * that hold it up, then re-armed with a longer time-out.
 */
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcupdate."

#include <vorix/context_tracking.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel_stat.h>
#include <vorix/moduleparam.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/sched/task.h>

#include "../sched/sched.h"
#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

int sysctl_panic_on_rcu_stall;
int sysctl_max_rcu_stall_to_panic;
static int cpu_stall;

int rcu_cpu_stall_ftrace_dump;
module_param(rcu_cpu_stall_ftrace_dump, int, 0644);
int rcu_cpu_stall_suppress;
module_param(rcu_cpu_stall_suppress, int, 0644);
int rcu_cpu_stall_timeout = 21;
module_param(rcu_cpu_stall_timeout, int, 0644);
int rcu_cpu_stall_suppress_at_boot;
module_param(rcu_cpu_stall_suppress_at_boot, int, 0444);
int rcu_cpu_stall_cputime;
module_param(rcu_cpu_stall_cputime, int, 0644);

static const char *const gp_state_names[] = {
	"RCU_GP_IDLE",   "RCU_GP_WAIT_GPS",  "RCU_GP_DONE_GPS", "RCU_GP_ONOFF",   "RCU_GP_INIT",
	"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP", "RCU_GP_CLEANED",
};

static const char *gp_state_getname(short gs)
{
	if (gs < 0 || gs >= static_cast<short>(ARRAY_SIZE(gp_state_names)))
		return "???";
	return gp_state_names[gs];
}

void panic_on_rcu_stall(void)
{
	static int cpu_stall_count;

	if (++cpu_stall_count < sysctl_max_rcu_stall_to_panic)
		return;
	if (READ_ONCE(sysctl_panic_on_rcu_stall))
		panic("RCU Stall\n");
}

unsigned long rcu_jiffies_till_stall_check(void)
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);

	if (till_stall_check < 3) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 3);
		till_stall_check = 3;
	} else if (till_stall_check > 300) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 300);
		till_stall_check = 300;
	}
	return static_cast<unsigned long>(till_stall_check) * HZ;
}

bool rcu_stall_is_suppressed(void)
{
	return READ_ONCE(rcu_cpu_stall_suppress) ||
	       (READ_ONCE(rcu_cpu_stall_suppress_at_boot) && !rcu_inkernel_boot_has_ended());
}

extern "C" bool rcu_gp_might_be_stalled(void)
{
	unsigned long d = rcu_jiffies_till_stall_check() / 8;
	unsigned long j = jiffies;

	if (d < 2 * HZ + HZ / 2 + 12)
		d = 2 * HZ + HZ / 2 + 12;
	if (!rcu_gp_in_progress())
		return false;
	return !time_before(j, READ_ONCE(rcu_state.gp_start) + d);
}

extern "C" void rcu_sysrq_start(void)
{
	if (!rcu_cpu_stall_suppress)
		rcu_cpu_stall_suppress = 2;
}

extern "C" void rcu_sysrq_end(void)
{
	if (rcu_cpu_stall_suppress == 2)
		rcu_cpu_stall_suppress = 0;
}

static int rcu_panic(struct notifier_block *, unsigned long, void *)
{
	rcu_cpu_stall_suppress = 1;
	return NOTIFIER_DONE;
}

static struct notifier_block rcu_panic_block = {
	.notifier_call = rcu_panic,
	.next = nullptr,
	.priority = 0,
};

static int __init check_cpu_stall_init(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &rcu_panic_block);
	return 0;
}
early_initcall(check_cpu_stall_init);

extern "C" void rcu_cpu_stall_reset(void)
{
	WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, 3);
	WRITE_ONCE(rcu_state.jiffies_stall, ULONG_MAX);
}

void record_gp_stall_check_time(void)
{
	unsigned long j = jiffies;
	unsigned long j1;

	WRITE_ONCE(rcu_state.gp_start, j);
	j1 = rcu_jiffies_till_stall_check();
	smp_mb();
	WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, 0);
	WRITE_ONCE(rcu_state.jiffies_stall, j + j1);
	rcu_state.jiffies_resched = j + j1 / 2;
	rcu_state.n_force_qs_gpstart = READ_ONCE(rcu_state.n_force_qs);
}

void zero_cpu_stall_ticks(struct rcu_data *rdp)
{
	rdp->ticks_this_gp = 0;
	rdp->softirq_snap = kstat_softirqs_cpu(RCU_SOFTIRQ, smp_processor_id());
	WRITE_ONCE(rdp->last_fqs_resched, jiffies);
}

void rcu_iw_handler(struct irq_work *iwp)
{
	struct rcu_data *rdp = container_of(iwp, struct rcu_data, rcu_iw);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_rcu_node(rnp);
	if (!WARN_ON_ONCE(!rdp->rcu_iw_pending)) {
		rdp->rcu_iw_gp_seq = rnp->gp_seq;
		rdp->rcu_iw_pending = false;
	}
	raw_spin_unlock_rcu_node(rnp);
}

static void rcu_stall_kick_kthreads(void)
{
	unsigned long j;

	if (!READ_ONCE(rcu_kick_kthreads))
		return;
	j = READ_ONCE(rcu_state.jiffies_kick_kthreads);
	if (time_after(jiffies, j) && rcu_state.gp_kthread &&
	    (rcu_gp_in_progress() || READ_ONCE(rcu_state.gp_flags))) {
		WARN_ONCE(1, "Kicking %s grace-period kthread\n", rcu_state.name);
		wake_up_process(rcu_state.gp_kthread);
		WRITE_ONCE(rcu_state.jiffies_kick_kthreads, j + HZ);
	}
}

/* The readers blocking the grace period on rnp (locked; released here). */
int rcu_print_task_stall(struct rcu_node *rnp, unsigned long flags)
{
	struct task_struct *ts[8];
	int ndetected = 0;
	int i = 0;

	if (!rcu_preempt_blocked_readers_cgp(rnp)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return 0;
	}
	pr_err("\tTasks blocked on level-%d rcu_node (CPUs %d-%d):", rnp->level, rnp->grplo, rnp->grphi);
	for (struct list_head *e = rnp->gp_tasks; e != &rnp->blkd_tasks && i < 8; e = e->next) {
		struct task_struct *t = container_of(e, struct task_struct, rcu_node_entry);

		get_task_struct(t);
		ts[i++] = t;
	}
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	while (i) {
		struct task_struct *t = ts[--i];

		if (task_curr(t)) {
			pr_cont(" P%d", t->pid);
		} else {
			union rcu_special rs;

			rs.s = READ_ONCE(t->rcu_read_unlock_special.s);

			pr_cont(" P%d/%d:%c%c%c%c", t->pid, READ_ONCE(t->rcu_read_lock_nesting),
				".b"[!!rs.b.blocked], ".q"[!!rs.b.need_qs], ".e"[!!rs.b.exp_hint],
				".l"[!list_empty(&t->rcu_node_entry)]);
		}
		put_task_struct(t);
		ndetected++;
	}
	pr_cont("\n");
	return ndetected;
}

static void print_cpu_stall_info(int cpu)
{
	unsigned long delta;
	bool falsepositive;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
	char *ticks_title;
	unsigned long ticks_value;
	bool is_idle;
	int dynticks;

	ticks_value = rcu_seq_ctr(rcu_state.gp_seq - rdp->gp_seq);
	if (ticks_value) {
		ticks_title = const_cast<char *>("GPs behind");
	} else {
		ticks_title = const_cast<char *>("ticks this GP");
		ticks_value = rdp->ticks_this_gp;
	}
	delta = rcu_seq_ctr(rdp->mynode->gp_seq - rdp->rcu_iw_gp_seq);
	dynticks = rcu_dynticks_snap(cpu);
	is_idle = rcu_dynticks_in_eqs(dynticks);
	falsepositive = time_after(jiffies, READ_ONCE(rcu_state.gp_activity) + 2 * HZ) && is_idle;
	pr_err("\t%d-%c%c%c%c: (%lu %s) idle=%04x/%ld/%#lx softirq=%u/%u fqs=%ld%s%s\n", cpu,
	       "O."[!!cpu_online(cpu)], "o."[!!(rdp->grpmask & rdp->mynode->qsmaskinit)],
	       "N."[!!(rdp->grpmask & rdp->mynode->qsmaskinitnext)],
	       !READ_ONCE(rdp->rcu_iw_pending) ? (delta ? '!' : '.') : static_cast<char>('0' + (delta > 9 ? 9 : delta)),
	       ticks_value, ticks_title, static_cast<unsigned int>(dynticks & 0xffff),
	       ct->dynticks_nesting, static_cast<unsigned long>(ct->dynticks_nmi_nesting),
	       rdp->softirq_snap, kstat_softirqs_cpu(RCU_SOFTIRQ, cpu),
	       static_cast<long>(READ_ONCE(rcu_state.n_force_qs) - rcu_state.n_force_qs_gpstart), "",
	       falsepositive ? " (false positive?)" : "");
}

static void rcu_check_gp_kthread_expired_fqs_timer(void)
{
	struct task_struct *gpk = rcu_state.gp_kthread;
	unsigned long jiffies_fqs;

	if (!gpk)
		return;
	jiffies_fqs = READ_ONCE(rcu_state.jiffies_force_qs);
	if (rcu_state.gp_state == RCU_GP_WAIT_FQS && time_after(jiffies, jiffies_fqs + 2 * HZ) &&
	    !READ_ONCE(gpk->on_rq)) {
		int cpu = static_cast<int>(task_cpu(gpk));

		pr_err("%s kthread timer wakeup didn't happen for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x\n",
		       rcu_state.name, static_cast<long>(jiffies - jiffies_fqs),
		       static_cast<long>(rcu_state.gp_seq), rcu_state.gp_flags,
		       gp_state_getname(RCU_GP_WAIT_FQS), RCU_GP_WAIT_FQS, READ_ONCE(gpk->__state));
		pr_err("\tPossible timer handling issue on cpu=%d timer-softirq=%u\n", cpu,
		       kstat_softirqs_cpu(TIMER_SOFTIRQ, cpu));
	}
}

static void rcu_check_gp_kthread_starvation(void)
{
	int cpu;
	struct task_struct *gpk = rcu_state.gp_kthread;
	unsigned long j = jiffies - READ_ONCE(rcu_state.gp_activity);

	if (!time_after(j, 2 * HZ) || j > ULONG_MAX / 2)
		return;
	cpu = gpk ? static_cast<int>(task_cpu(gpk)) : -1;
	pr_err("%s kthread starved for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x ->cpu=%d\n",
	       rcu_state.name, static_cast<long>(j), static_cast<long>(rcu_state.gp_seq),
	       rcu_state.gp_flags, gp_state_getname(rcu_state.gp_state), rcu_state.gp_state,
	       gpk ? READ_ONCE(gpk->__state) : ~0U, cpu);
	if (gpk) {
		pr_err("\tUnless %s kthread gets sufficient CPU time, OOM is now expected behavior.\n",
		       rcu_state.name);
		pr_err("RCU grace-period kthread stack dump:\n");
		sched_show_task(gpk);
		if (cpu >= 0) {
			if (!cpu_online(cpu)) {
				pr_err("RCU GP kthread last ran on offline CPU %d.\n", cpu);
			} else {
				pr_err("Stack dump where RCU GP kthread last ran:\n");
				dump_cpu_task(cpu);
			}
		}
		wake_up_process(gpk);
	}
}

static void rcu_dump_cpu_stacks(void)
{
	int cpu;
	unsigned long flags;
	struct rcu_node *rnp;

	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		for_each_leaf_node_possible_cpu(rnp, cpu)
			if (rnp->qsmask & leaf_node_cpu_bit(rnp, cpu)) {
				if (!cpu_online(cpu))
					pr_err("Offline CPU %d blocking current GP.\n", cpu);
				else
					dump_cpu_task(cpu);
			}
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
}

static unsigned long rcu_total_cbs(void)
{
	unsigned long totqlen = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		totqlen += static_cast<unsigned long>(rcu_get_n_cbs_cpu(cpu));
	return totqlen;
}

static void print_other_cpu_stall(unsigned long gp_seq, unsigned long gps)
{
	int cpu;
	unsigned long flags;
	unsigned long gpa;
	unsigned long j;
	int ndetected = 0;
	struct rcu_node *rnp;

	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	pr_err("INFO: %s detected stalls on CPUs/tasks:\n", rcu_state.name);
	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->qsmask != 0) {
			for_each_leaf_node_possible_cpu(rnp, cpu)
				if (rnp->qsmask & leaf_node_cpu_bit(rnp, cpu)) {
					print_cpu_stall_info(cpu);
					ndetected++;
				}
		}
		ndetected += rcu_print_task_stall(rnp, flags);
	}
	pr_err("\t(detected by %d, t=%ld jiffies, g=%ld, q=%lu ncpus=%d)\n", smp_processor_id(),
	       static_cast<long>(jiffies - gps), static_cast<long>(rcu_state.gp_seq), rcu_total_cbs(),
	       rcu_state.n_online_cpus);
	if (ndetected) {
		rcu_dump_cpu_stacks();
		rcu_for_each_leaf_node(rnp) {
			raw_spin_lock_irqsave_rcu_node(rnp, flags);
			if (rnp->gp_tasks)
				for (struct list_head *e = rnp->gp_tasks; e != &rnp->blkd_tasks; e = e->next)
					sched_show_task(container_of(e, struct task_struct, rcu_node_entry));
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		}
	} else {
		if (rcu_seq_current(&rcu_state.gp_seq) != gp_seq) {
			pr_err("INFO: Stall ended before state dump start\n");
		} else {
			j = jiffies;
			gpa = READ_ONCE(rcu_state.gp_activity);
			pr_err("All QSes seen, last %s kthread activity %ld (%ld-%ld), jiffies_till_next_fqs=%ld, root ->qsmask %#lx\n",
			       rcu_state.name, static_cast<long>(j - gpa), static_cast<long>(j),
			       static_cast<long>(gpa), static_cast<long>(READ_ONCE(jiffies_till_next_fqs)),
			       rcu_get_root()->qsmask);
		}
	}
	if (ULONG_CMP_GE(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	panic_on_rcu_stall();
	rcu_force_quiescent_state();
}

static void print_cpu_stall(unsigned long gps)
{
	unsigned long flags;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rcu_get_root();

	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	pr_err("INFO: %s self-detected stall on CPU\n", rcu_state.name);
	raw_spin_lock_irqsave_rcu_node(rdp->mynode, flags);
	print_cpu_stall_info(smp_processor_id());
	raw_spin_unlock_irqrestore_rcu_node(rdp->mynode, flags);
	pr_err("\t(t=%lu jiffies g=%ld q=%lu ncpus=%d)\n", jiffies - gps,
	       static_cast<long>(rcu_state.gp_seq), rcu_total_cbs(), rcu_state.n_online_cpus);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	rcu_dump_cpu_stacks();
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (ULONG_CMP_GE(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	panic_on_rcu_stall();
	/* Force a context switch out of whatever holds this CPU. */
	set_tsk_need_resched(current);
}

void check_cpu_stall(struct rcu_data *rdp)
{
	bool self_detected;
	unsigned long gs1;
	unsigned long gs2;
	unsigned long gps;
	unsigned long j;
	unsigned long jn;
	unsigned long js;
	struct rcu_node *rnp;

	if ((rcu_stall_is_suppressed() && !READ_ONCE(rcu_kick_kthreads)) || !rcu_gp_in_progress())
		return;
	rcu_stall_kick_kthreads();
	if (READ_ONCE(rcu_state.nr_fqs_jiffies_stall) > 0)
		return;

	/* The grace period, its deadline and its start, read in this order so
	 * a new grace period in between is noticed. */
	j = jiffies;
	gs1 = READ_ONCE(rcu_state.gp_seq);
	smp_rmb();
	js = READ_ONCE(rcu_state.jiffies_stall);
	smp_rmb();
	gps = READ_ONCE(rcu_state.gp_start);
	smp_rmb();
	gs2 = READ_ONCE(rcu_state.gp_seq);
	if (gs1 != gs2 || ULONG_CMP_LT(j, js) || ULONG_CMP_GE(gps, js))
		return;
	rnp = rdp->mynode;
	jn = jiffies + ULONG_MAX / 2;
	self_detected = READ_ONCE(rnp->qsmask) & rdp->grpmask;
	if (rcu_gp_in_progress() && (self_detected || ULONG_CMP_GE(j, js + 2)) &&
	    cmpxchg(&rcu_state.jiffies_stall, js, jn) == js) {
		/* This CPU won the report. */
		if (self_detected)
			print_cpu_stall(gps);
		else
			print_other_cpu_stall(gs2, gps);
		if (READ_ONCE(rcu_state.jiffies_stall) == jn)
			WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	}
	(void)cpu_stall;
}

extern "C" void show_rcu_gp_kthreads(void)
{
	unsigned long cbs = 0;
	int cpu;
	unsigned long j = jiffies;
	struct rcu_node *rnp;
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);

	pr_info("%s: wait state: %s(%d) ->state: %#x ->rt_priority %u delta ->gp_start %lu ->gp_activity %lu ->gp_req_activity %lu ->gp_wake_time %lu ->gp_wake_seq %ld ->gp_seq %ld ->gp_seq_needed %ld ->gp_max %lu ->gp_flags %#x\n",
		rcu_state.name, gp_state_getname(rcu_state.gp_state), rcu_state.gp_state,
		t ? READ_ONCE(t->__state) : 0x1ffffU, t ? t->rt_priority : 0xffU, j - rcu_state.gp_start,
		j - rcu_state.gp_activity, j - rcu_state.gp_req_activity, j - rcu_state.gp_wake_time,
		static_cast<long>(READ_ONCE(rcu_state.gp_wake_seq)), static_cast<long>(rcu_state.gp_seq),
		static_cast<long>(READ_ONCE(rcu_get_root()->gp_seq_needed)), READ_ONCE(rcu_state.gp_max),
		READ_ONCE(rcu_state.gp_flags));
	rcu_for_each_node_breadth_first(rnp) {
		if (ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rnp->gp_seq_needed)) &&
		    !READ_ONCE(rnp->qsmask) && !READ_ONCE(rnp->boost_tasks) &&
		    !READ_ONCE(rnp->exp_tasks) && !READ_ONCE(rnp->gp_tasks))
			continue;
		pr_info("\trcu_node %d:%d ->gp_seq %ld ->gp_seq_needed %ld ->qsmask %#lx %c%c%c%c ->n_boosts %ld\n",
			rnp->grplo, rnp->grphi, static_cast<long>(rnp->gp_seq),
			static_cast<long>(rnp->gp_seq_needed), rnp->qsmask, '.',
			".B"[!!rnp->boost_tasks], ".E"[!!rnp->exp_tasks], ".G"[!!rnp->gp_tasks], 0L);
		if (!rcu_is_leaf_node(rnp))
			continue;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

			if (READ_ONCE(rdp->gpwrap) ||
			    ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rdp->gp_seq_needed)))
				continue;
			pr_info("\tcpu %d ->gp_seq_needed %ld\n", cpu,
				static_cast<long>(READ_ONCE(rdp->gp_seq_needed)));
		}
	}
	for_each_possible_cpu(cpu)
		cbs += READ_ONCE(per_cpu_ptr(&rcu_data, cpu)->n_cbs_invoked);
	pr_info("RCU callbacks invoked since boot: %lu\n", cbs);
	/* CALL SITE: show_rcu_tasks_gp_kthreads() once Tasks RCU exists. */
}
