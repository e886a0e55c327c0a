/*
 * Tick-based CPU-time accounting.
 *
 * Every tick is charged whole to one bucket, so the user/system split is a
 * sample; the scheduler's exact run time (se.sum_exec_runtime) is the real
 * total. Reports rescale the sampled split to the exact total and never let
 * either part go backwards (cputime_adjust).
 */
#include <vorix/math64.h>
#include <vorix/preempt.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/posix-timers.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>

#include "sched.h"

DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

namespace {

void task_group_account_field(struct task_struct *, int index, u64 cputime)
{
	/* Each CPU adds only to its own counters, with interrupts off. */
	__this_cpu_add(kernel_cpustat.cpustat[index], cputime);
	/* CALL SITE: cpuacct_account_field(p, index, cputime) and
	 * __cgroup_account_cputime_field once control groups exist. */
}

int task_nice_positive(const struct task_struct *p)
{
	return p->static_prio > DEFAULT_PRIO;
}

} // namespace

/* The 64-bit run time is read whole under the task's run-queue lock. */
extern "C" u64 read_sum_exec_runtime(struct task_struct *t)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(t, &rf);
	lockdep_assert_rq_held(rq);
	u64 ns = t->se.sum_exec_runtime;

	task_rq_unlock(rq, t, &rf);
	return ns;
}

extern "C" void account_user_time(struct task_struct *p, u64 cputime)
{
	p->utime += cputime;
	account_group_user_time(p, cputime);
	task_group_account_field(p, task_nice_positive(p) ? CPUTIME_NICE : CPUTIME_USER, cputime);
	/* CALL SITE: acct_account_cputime(p) once process accounting exists. */
}

extern "C" void account_guest_time(struct task_struct *p, u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	p->utime += cputime;
	account_group_user_time(p, cputime);
	p->gtime += cputime;
	if (task_nice_positive(p)) {
		task_group_account_field(p, CPUTIME_NICE, cputime);
		cpustat[CPUTIME_GUEST_NICE] += cputime;
	} else {
		task_group_account_field(p, CPUTIME_USER, cputime);
		cpustat[CPUTIME_GUEST] += cputime;
	}
}

extern "C" void account_system_index_time(struct task_struct *p, u64 cputime,
					  enum cpu_usage_stat index)
{
	p->stime += cputime;
	account_group_system_time(p, cputime);
	task_group_account_field(p, index, cputime);
	/* CALL SITE: acct_account_cputime(p) once process accounting exists. */
}

extern "C" void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime)
{
	enum cpu_usage_stat index;

	if ((p->flags & PF_VCPU) && (irq_count() - hardirq_offset == 0)) {
		account_guest_time(p, cputime);
		return;
	}
	if (hardirq_count() - hardirq_offset)
		index = CPUTIME_IRQ;
	else if (in_serving_softirq())
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, cputime, index);
}

extern "C" void account_idle_time(u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;
	struct rq *rq = this_rq();

	if (atomic_read(&rq->nr_iowait) > 0)
		cpustat[CPUTIME_IOWAIT] += cputime;
	else
		cpustat[CPUTIME_IDLE] += cputime;
}

extern "C" void account_process_tick(struct task_struct *p, int user_tick)
{
	const u64 cputime = TICK_NSEC_CPUTIME;

	if (user_tick)
		account_user_time(p, cputime);
	else if ((p != this_rq()->idle) || (irq_count() != HARDIRQ_OFFSET))
		account_system_time(p, HARDIRQ_OFFSET, cputime);
	else
		account_idle_time(cputime);
}

extern "C" void task_cputime(struct task_struct *t, u64 *utime, u64 *stime)
{
	*utime = t->utime;
	*stime = t->stime;
}

extern "C" void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times)
{
	struct signal_struct *sig = tsk->signal;
	struct task_struct *t;
	unsigned int seq, nextseq;
	unsigned long flags = 0;

	/* Bring the caller's run time up to date so a thread that reads its
	 * own group sees its current slice. */
	if (same_thread_group(current, tsk))
		(void)task_sched_runtime(current);

	rcu_read_lock();
	/* Lockless first, then under the lock if a writer moved the sequence. */
	nextseq = 0;
	do {
		seq = nextseq;
		flags = read_seqbegin_or_lock_irqsave(&sig->stats_lock, &seq);
		times->utime = sig->utime;
		times->stime = sig->stime;
		times->sum_exec_runtime = sig->sum_sched_runtime;

		for_each_thread(tsk, t) {
			u64 utime, stime;

			task_cputime(t, &utime, &stime);
			times->utime += utime;
			times->stime += stime;
			times->sum_exec_runtime += read_sum_exec_runtime(t);
		}
		/* If lockless access failed, take the lock. */
		nextseq = 1;
	} while (need_seqretry(&sig->stats_lock, seq));
	done_seqretry_irqrestore(&sig->stats_lock, seq, flags);
	rcu_read_unlock();
}

extern "C" void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut,
			       u64 *st)
{
	u64 rtime, stime, utime;
	unsigned long flags;

	raw_spin_lock_irqsave(&prev->lock, flags);
	rtime = curr->sum_exec_runtime;

	/* The exact run time can lag the ticks; never report less than last. */
	if (prev->stime + prev->utime >= rtime)
		goto out;

	stime = curr->stime;
	utime = curr->utime;

	/* One side never ticked: it all belongs to the other. */
	if (stime == 0) {
		utime = rtime;
		goto update;
	}
	if (utime == 0) {
		stime = rtime;
		goto update;
	}

	stime = mul_u64_u64_div_u64(stime, rtime, stime + utime);
	if (stime > rtime)
		stime = rtime;

update:
	/* Keep both parts monotonic; the total is rtime either way. */
	if (stime < prev->stime)
		stime = prev->stime;
	utime = rtime - stime;
	if (utime < prev->utime) {
		utime = prev->utime;
		stime = rtime - utime;
	}
	prev->stime = stime;
	prev->utime = utime;
out:
	*ut = prev->utime;
	*st = prev->stime;
	raw_spin_unlock_irqrestore(&prev->lock, flags);
}

extern "C" void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime = {
		.stime = p->stime,
		.utime = p->utime,
		.sum_exec_runtime = read_sum_exec_runtime(p),
	};

	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}

extern "C" void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime;

	thread_group_cputime(p, &cputime);
	cputime_adjust(&cputime, &p->signal->prev_cputime, ut, st);
}
