/*
 * The preemptible read side: readers preempted inside a section are queued
 * on their CPU's leaf so grace periods wait for them; the outermost unlock
 * that finds work owed reports it, or defers it when interrupts,
 * preemption or bottom halves are off.
 */
#include <vorix/hardirq.h>
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>

#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

#define RCU_GP_TASKS 0x8
#define RCU_EXP_TASKS 0x4
#define RCU_GP_BLKD 0x2
#define RCU_EXP_BLKD 0x1

void rcu_bootup_announce(void)
{
	pr_info("Preemptible hierarchical RCU implementation.\n");
	pr_info("\tRCU event tracing is enabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != RCU_COMPILED_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", RCU_COMPILED_CPUS,
			nr_cpu_ids);
	if (blimit != 10)
		pr_info("\tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	rcu_bootup_announce_params();
	rcupdate_announce_bootup_oddness();
}

void rcu_qs(void)
{
	if (__this_cpu_read(rcu_data.cpu_no_qs.b.norm)) {
		__this_cpu_write(rcu_data.cpu_no_qs.b.norm, false);
		WRITE_ONCE(current->rcu_read_unlock_special.b.need_qs, false);
	}
}

/* Queues t, preempted inside a section, on its leaf rnp (locked,
 * interrupts off) where the grace periods it blocks will find it. Releases
 * the lock; interrupts stay off. */
static void rcu_preempt_ctxt_queue(struct rcu_node *rnp, struct rcu_data *rdp) RELEASE(&rnp->lock)
{
	int blkd_state = (rnp->gp_tasks ? RCU_GP_TASKS : 0) + (rnp->exp_tasks ? RCU_EXP_TASKS : 0) +
			 ((rnp->qsmask & rdp->grpmask) ? RCU_GP_BLKD : 0) +
			 ((rnp->expmask & rdp->grpmask) ? RCU_EXP_BLKD : 0);
	struct task_struct *t = current;

	WARN_ON_ONCE(rdp->mynode != rnp);
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	WARN_ON_ONCE(rnp->qsmaskinitnext & ~rnp->qsmaskinit & rnp->qsmask & rdp->grpmask);

	switch (blkd_state) {
	case 0:
	case RCU_EXP_TASKS:
	case RCU_EXP_TASKS + RCU_GP_BLKD:
	case RCU_GP_TASKS:
	case RCU_GP_TASKS + RCU_EXP_TASKS:
		/* Blocks nothing that is running: the head. */
		list_add(&t->rcu_node_entry, &rnp->blkd_tasks);
		break;
	case RCU_EXP_BLKD:
	case RCU_GP_BLKD:
	case RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
		/* Blocks everything running: the tail. */
		list_add_tail(&t->rcu_node_entry, &rnp->blkd_tasks);
		break;
	case RCU_EXP_TASKS + RCU_EXP_BLKD:
	case RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_EXP_BLKD:
		list_add(&t->rcu_node_entry, rnp->exp_tasks);
		break;
	case RCU_GP_TASKS + RCU_GP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD:
		list_add(&t->rcu_node_entry, rnp->gp_tasks);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}

	if (!rnp->gp_tasks && (blkd_state & RCU_GP_BLKD)) {
		WRITE_ONCE(rnp->gp_tasks, &t->rcu_node_entry);
		WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq);
	}
	if (!rnp->exp_tasks && (blkd_state & RCU_EXP_BLKD))
		WRITE_ONCE(rnp->exp_tasks, &t->rcu_node_entry);
	WARN_ON_ONCE(!(blkd_state & RCU_GP_BLKD) != !(rnp->qsmask & rdp->grpmask));
	WARN_ON_ONCE(!(blkd_state & RCU_EXP_BLKD) != !(rnp->expmask & rdp->grpmask));
	raw_spin_unlock_rcu_node(rnp);

	if (blkd_state & RCU_EXP_BLKD && rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);
	else
		WARN_ON_ONCE(rdp->cpu_no_qs.b.exp);
}

/* The first context switch inside t's read-side section: queue t on its
 * leaf so grace periods wait for it. Out of line, as the switch seldom
 * comes here. */
static noinline void rcu_preempt_note_blocked(struct task_struct *t, struct rcu_data *rdp)
{
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_rcu_node(rnp);
	t->rcu_read_unlock_special.b.blocked = true;
	t->rcu_blocked_node = rnp;
	WARN_ON_ONCE(!(rdp->grpmask & rnp->qsmaskinitnext));
	WARN_ON_ONCE(!list_empty(&t->rcu_node_entry));
	rcu_preempt_ctxt_queue(rnp, rdp);
}

extern "C" void rcu_note_context_switch(bool preempt)
{
	struct task_struct *t = current;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	WARN_ONCE(!preempt && t->rcu_read_lock_nesting > 0,
		  "Voluntary context switch within RCU read-side critical section!");
	if (t->rcu_read_lock_nesting > 0) {
		if (!t->rcu_read_unlock_special.b.blocked)
			rcu_preempt_note_blocked(t, rdp);
	} else if (rdp->cpu_no_qs.b.exp || READ_ONCE(t->rcu_read_unlock_special.s)) {
		/* rcu_preempt_need_deferred_qs(t), on the rdp at hand. */
		rcu_preempt_deferred_qs(t);
	}
	/* rcu_qs(), likewise. */
	if (rdp->cpu_no_qs.b.norm) {
		rdp->cpu_no_qs.b.norm = false;
		WRITE_ONCE(t->rcu_read_unlock_special.b.need_qs, false);
	}
	if (rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);
}

bool rcu_preempt_need_deferred_qs(struct task_struct *t)
{
	return (__this_cpu_read(rcu_data.cpu_no_qs.b.exp) || READ_ONCE(t->rcu_read_unlock_special.s)) &&
	       current->rcu_read_lock_nesting <= 0;
}

static struct list_head *rcu_next_node_entry(struct task_struct *t, struct rcu_node *rnp)
{
	struct list_head *np = t->rcu_node_entry.next;

	if (np == &rnp->blkd_tasks)
		np = nullptr;
	return np;
}

/* rnp locked, interrupts saved in flags: its last blocked reader left. */
static void rcu_report_unblock_qs_rnp(struct rcu_node *rnp, unsigned long flags) RELEASE(&rnp->lock)
{
	unsigned long gps;
	unsigned long mask;
	struct rcu_node *rnp_p;

	if (WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp)) || rnp->qsmask != 0) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	rnp->completedqs = rnp->gp_seq;
	rnp_p = rnp->parent;
	if (!rnp_p) {
		__release(&rnp->lock); /* the root's: rcu_report_qs_rsp drops it */
		rcu_report_qs_rsp(flags);
		return;
	}
	gps = rnp->gp_seq;
	mask = rnp->grpmask;
	raw_spin_unlock_rcu_node(rnp);
	raw_spin_lock_rcu_node(rnp_p);
	rcu_report_qs_rnp(mask, rnp_p, gps, flags);
}

void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags)
{
	bool empty_exp;
	bool empty_norm;
	bool empty_exp_now;
	struct list_head *np;
	union rcu_special special;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp;

	if (rdp->defer_qs_pending == 1)
		rdp->defer_qs_pending = 0;
	special = t->rcu_read_unlock_special;
	if (!special.s && !rdp->cpu_no_qs.b.exp) {
		local_irq_restore(flags);
		return;
	}
	t->rcu_read_unlock_special.s = 0;
	if (special.b.need_qs)
		rcu_qs();
	if (rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);
	if (!special.b.blocked) {
		local_irq_restore(flags);
		return;
	}

	rnp = t->rcu_blocked_node;
	raw_spin_lock_rcu_node(rnp);
	WARN_ON_ONCE(rnp != t->rcu_blocked_node);
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq && (rnp->gp_tasks || rnp->qsmask));
	empty_norm = !rcu_preempt_blocked_readers_cgp(rnp);
	empty_exp = sync_rcu_exp_done(rnp);
	np = rcu_next_node_entry(t, rnp);
	list_del_init(&t->rcu_node_entry);
	t->rcu_blocked_node = nullptr;
	if (&t->rcu_node_entry == rnp->gp_tasks)
		WRITE_ONCE(rnp->gp_tasks, np);
	if (&t->rcu_node_entry == rnp->exp_tasks)
		WRITE_ONCE(rnp->exp_tasks, np);
	empty_exp_now = sync_rcu_exp_done(rnp);
	if (!empty_norm && !rcu_preempt_blocked_readers_cgp(rnp))
		rcu_report_unblock_qs_rnp(rnp, flags);
	else
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);

	if (!empty_exp && empty_exp_now) {
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		__rcu_report_exp_rnp(rnp, true, flags);
	}
}

extern "C" void rcu_preempt_deferred_qs(struct task_struct *t)
{
	unsigned long flags;

	if (!rcu_preempt_need_deferred_qs(t))
		return;
	local_irq_save(flags);
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

static void rcu_preempt_deferred_qs_handler(struct irq_work *iwp)
{
	struct rcu_data *rdp = container_of(iwp, struct rcu_data, defer_qs_iw);

	/* Ran inside a new section and achieved nothing: let the next
	 * special unlock queue it again. */
	if (current->rcu_read_lock_nesting > 0)
		rdp->defer_qs_pending = 0;
}

void rcu_preempt_deferred_qs_init(struct rcu_data *rdp)
{
	rdp->defer_qs_iw = IRQ_WORK_INIT_HARD(rcu_preempt_deferred_qs_handler);
}

static bool rcu_unlock_needs_exp_handling(struct task_struct *t, struct rcu_data *rdp)
{
	struct rcu_node *rnp = t->rcu_blocked_node;

	if (rnp && READ_ONCE(rnp->exp_tasks))
		return true;
	return (READ_ONCE(rdp->mynode->expmask) & rdp->grpmask) != 0;
}

extern "C" void rcu_read_unlock_special(struct task_struct *t)
{
	unsigned long flags;
	bool irqs_were_disabled;
	bool preempt_bh_were_disabled = !!(preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK));

	if (in_nmi())
		return;
	local_irq_save(flags);
	irqs_were_disabled = arch_irqs_disabled_flags(flags);
	if (!preempt_bh_were_disabled && !irqs_were_disabled) {
		rcu_preempt_deferred_qs_irqrestore(t, flags);
		return;
	}

	/* Deferred: no node lock may be taken here. */
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	bool needs_exp = rcu_unlock_needs_exp_handling(t, rdp);

	if (use_softirq && (in_hardirq() || (needs_exp && !irqs_were_disabled))) {
		if (rdp->defer_qs_pending != 1) {
			rdp->defer_qs_pending = 1;
			raise_softirq_irqoff(RCU_SOFTIRQ);
		}
	} else {
		set_tsk_need_resched(current);
		if (irqs_were_disabled && needs_exp && rdp->defer_qs_pending != 1 &&
		    cpu_online(rdp->cpu)) {
			rdp->defer_qs_pending = 1;
			irq_work_queue_on(&rdp->defer_qs_iw, rdp->cpu);
		}
	}
	local_irq_restore(flags);
}

void rcu_preempt_check_blocked_tasks(struct rcu_node *rnp)
{
	static bool warned;
	struct task_struct *t;

	if (rcu_preempt_blocked_readers_cgp(rnp)) {
		if (!warned) {
			warned = true;
			WARN_ON_ONCE(1);
		}
		dump_blkd_tasks(rnp, 10);
	}
	if (rcu_preempt_has_tasks(rnp) && (rnp->qsmaskinit || rnp->wait_blkd_tasks)) {
		WRITE_ONCE(rnp->gp_tasks, rnp->blkd_tasks.next);
		t = container_of(rnp->gp_tasks, struct task_struct, rcu_node_entry);
		(void)t;
	}
	WARN_ON_ONCE(rnp->qsmask);
}

void rcu_flavor_sched_clock_irq(int)
{
	struct task_struct *t = current;

	if (t->rcu_read_lock_nesting > 0 || (preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK))) {
		if (rcu_preempt_need_deferred_qs(t)) {
			set_tsk_need_resched(t);
			}
	} else if (rcu_preempt_need_deferred_qs(t)) {
		rcu_preempt_deferred_qs(t);
		return;
	} else if (!WARN_ON_ONCE(t->rcu_read_lock_nesting)) {
		rcu_qs();
		return;
	}

	/* A reader outstaying the grace period by more than a second reports
	 * at its unlock. */
	if (t->rcu_read_lock_nesting > 0 && __this_cpu_read(rcu_data.core_needs_qs) &&
	    __this_cpu_read(rcu_data.cpu_no_qs.b.norm) && !t->rcu_read_unlock_special.b.need_qs &&
	    time_after(jiffies, rcu_state.gp_start + HZ))
		t->rcu_read_unlock_special.b.need_qs = true;
}

extern "C" void exit_rcu(void)
{
	struct task_struct *t = current;

	if (unlikely(!list_empty(&current->rcu_node_entry))) {
		t->rcu_read_lock_nesting = 1;
		barrier();
		WRITE_ONCE(t->rcu_read_unlock_special.b.blocked, true);
	} else if (unlikely(t->rcu_read_lock_nesting)) {
		t->rcu_read_lock_nesting = 1;
	} else {
		return;
	}
	__rcu_read_unlock();
	rcu_preempt_deferred_qs(current);
}

void dump_blkd_tasks(struct rcu_node *rnp, int ncheck)
{
	int cpu;
	int i;
	struct list_head *lhp;
	struct rcu_node *rnp1;

	pr_info("%s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->grplo,
		rnp->grphi, rnp->level, static_cast<long>(rnp->gp_seq),
		static_cast<long>(rnp->completedqs));
	for (rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
		pr_info("%s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx\n", __func__,
			rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit, rnp1->qsmaskinitnext);
	pr_info("%s: ->gp_tasks %p ->boost_tasks %p ->exp_tasks %p\n", __func__,
		READ_ONCE(rnp->gp_tasks), rnp->boost_tasks, READ_ONCE(rnp->exp_tasks));
	pr_info("%s: ->blkd_tasks", __func__);
	i = 0;
	list_for_each(lhp, &rnp->blkd_tasks) {
		pr_cont(" %p", lhp);
		if (++i >= ncheck)
			break;
	}
	pr_cont("\n");
	for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		bool onl = !!(rdp->grpmask & rcu_get_root()->qsmaskinitnext);

		pr_info("\t%d: %c online: %ld(%d) offline: %ld(%d)\n", cpu, ".o"[onl],
			static_cast<long>(rdp->rcu_onl_gp_seq), rdp->rcu_onl_gp_flags,
			static_cast<long>(rdp->rcu_ofl_gp_seq), rdp->rcu_ofl_gp_flags);
	}
}

/* Enters and leaves an empty section; queued by nothing here. */
void strict_work_handler(struct work_struct *)
{
	rcu_read_lock();
	rcu_read_unlock();
}
