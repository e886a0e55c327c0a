/*
 * Changing a task's scheduling policy and parameters from the kernel: the
 * common change, and the helpers kernel threads use to become real-time or
 * normal.
 */
#include <uapi/vorix/sched_types.h>
#include <vorix/errno.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

#include "sched.h"

/* The internal policy value "keep the task's policy". */
#define SETPARAM_POLICY -1

/* The deadline parameters handed to the deadline class's check; the class
 * is not built, so no deadline request can be met. */
#define SCHED_FLAG_SUGOV 0x10000000

static int __normal_prio(int policy, int rt_prio, int nice)
{
	if (dl_policy(policy))
		return MAX_DL_PRIO - 1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_prio;
	return NICE_TO_PRIO(nice);
}

static inline int normal_prio(struct task_struct *p)
{
	return __normal_prio(static_cast<int>(p->policy), static_cast<int>(p->rt_priority),
			     PRIO_TO_NICE(p->static_prio));
}

static inline int task_nice(const struct task_struct *p)
{
	return PRIO_TO_NICE(p->static_prio);
}

/* The more important of prio and the priority-inheritance donor's. */
static int rt_effective_prio(struct task_struct *p, int prio)
{
	struct task_struct *pi_task = p->pi_top_task;

	if (pi_task)
		prio = min(prio, pi_task->prio);
	return prio;
}

static void __setscheduler_params(struct task_struct *p, const struct sched_attr *attr)
{
	int policy = static_cast<int>(attr->sched_policy);

	if (policy == SETPARAM_POLICY)
		policy = static_cast<int>(p->policy);
	p->policy = static_cast<unsigned int>(policy);

	if (fair_policy(policy))
		p->static_prio = NICE_TO_PRIO(attr->sched_nice);
	/* Real-time and deadline tasks are not given timer slack. */
	if (rt_policy(policy) || dl_policy(policy))
		p->timer_slack_ns = 0;
	else if (p->timer_slack_ns == 0)
		p->timer_slack_ns = p->default_timer_slack_ns;
	p->rt_priority = attr->sched_priority;
	p->normal_prio = normal_prio(p);
	set_load_weight(p, true);
}

static void __setscheduler_prio(struct task_struct *p, int prio)
{
	if (dl_prio(prio))
		p->sched_class = &dl_sched_class;
	else if (rt_prio(prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
	p->prio = prio;
}

extern "C" int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user,
				    bool pi)
{
	int oldpolicy = -1;
	int policy = static_cast<int>(attr->sched_policy);
	int queue_flags = DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK;
	int reset_on_fork;
	struct rq_flags rf;
	struct rq *rq;

	BUG_ON(pi && in_interrupt());
recheck:
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = static_cast<int>(p->policy);
	} else {
		reset_on_fork = !!(attr->sched_flags & SCHED_FLAG_RESET_ON_FORK);
		if (!valid_policy(policy))
			return -EINVAL;
	}

	if (attr->sched_flags & ~(SCHED_FLAG_ALL | SCHED_FLAG_SUGOV))
		return -EINVAL;
	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	/* CALL SITE: __checkparam_dl(attr) for the deadline policy once the
	 * deadline class exists; until then no deadline request is valid. */
	if (dl_policy(policy) || (rt_policy(policy) != (attr->sched_priority != 0)))
		return -EINVAL;

	/* CALL SITE: the real-time class runs no task yet; until it does, a
	 * user may not ask for a policy that would stop the task for good. */
	if (user && rt_policy(policy))
		return -EINVAL;

	if (user) {
		/* CALL SITE: the permission checks of user requests (capable(CAP_SYS_NICE),
		 * the nice and real-time priority limits, the caller's user ids,
		 * clearing reset-on-fork, and the security framework's say)
		 * belong to the user-space policy calls, built with them. */
		if (attr->sched_flags & SCHED_FLAG_SUGOV)
			return -EINVAL;
	}

	if (attr->sched_flags & SCHED_FLAG_UTIL_CLAMP)
		return -EOPNOTSUPP;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_rq_held(rq);
	update_rq_clock(rq);

	/* The stopper keeps what the stop class gave it. */
	if (p == rq->stop) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}

	if (unlikely(policy == static_cast<int>(p->policy))) {
		bool change = (fair_policy(policy) && attr->sched_nice != task_nice(p)) ||
			      (rt_policy(policy) && attr->sched_priority != p->rt_priority);
		if (!change) {
			p->sched_reset_on_fork = reset_on_fork;
			task_rq_unlock(rq, p, &rf);
			return 0;
		}
	}

	/* The policy changed while the lock was not held: look again. */
	if (unlikely(oldpolicy != -1 && oldpolicy != static_cast<int>(p->policy))) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		goto recheck;
	}

	p->sched_reset_on_fork = reset_on_fork;
	int oldprio = p->prio;
	int newprio = __normal_prio(policy, static_cast<int>(attr->sched_priority), attr->sched_nice);
	if (pi) {
		/* A boosted task keeps its boost until the boost ends. */
		newprio = rt_effective_prio(p, newprio);
		if (newprio == oldprio)
			queue_flags &= ~DEQUEUE_MOVE;
	}

	int queued = task_on_rq_queued(p);
	int running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, queue_flags);
	if (running)
		put_prev_task(rq, p);

	const struct sched_class *prev_class = p->sched_class;
	if (!(attr->sched_flags & SCHED_FLAG_KEEP_PARAMS)) {
		__setscheduler_params(p, attr);
		__setscheduler_prio(p, newprio);
	}

	if (queued) {
		/* Less important than before: to the head of its new level. */
		if (oldprio < p->prio)
			queue_flags |= ENQUEUE_HEAD;
		enqueue_task(rq, p, queue_flags);
	}
	if (running)
		set_next_task(rq, p);

	check_class_changed(rq, p, prev_class, oldprio);

	preempt_disable();
	struct balance_callback *head = splice_balance_callbacks(rq);
	task_rq_unlock(rq, p, &rf);
	/* CALL SITE: rt_mutex_adjust_pi(p) when pi is set, once real-time
	 * mutexes exist. */
	balance_callbacks(rq, head);
	preempt_enable();
	return 0;
}

/*
 * CALL SITE: the real-time class runs no task yet (its pick never returns
 * one), so a task given a real-time policy would never run again. Until it
 * does, a kernel request for a real-time policy that would be valid leaves
 * the task on the normal policy at its nice level, and says so once; an
 * invalid one still fails as it would. Read and cleared by the tests.
 */
constinit bool sched_rt_request_reported;

static void keep_kernel_request_normal(struct task_struct *p, struct sched_attr *attr)
{
	if (!rt_policy(static_cast<int>(attr->sched_policy)) || attr->sched_priority < 1 ||
	    attr->sched_priority > MAX_RT_PRIO - 1)
		return;
	if (!sched_rt_request_reported) {
		sched_rt_request_reported = true;
		pr_warn("sched: no real-time scheduling yet: %s/%d keeps the normal policy\n", p->comm,
			task_pid_nr(p));
	}
	attr->sched_policy = SCHED_NORMAL;
	attr->sched_priority = 0;
	attr->sched_nice = task_nice(p);
}

static int _sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param,
			       bool check)
{
	struct sched_attr attr = {};
	attr.sched_policy = static_cast<u32>(policy);
	attr.sched_priority = static_cast<u32>(param->sched_priority);
	attr.sched_nice = PRIO_TO_NICE(p->static_prio);

	/* The legacy reset-on-fork bit of the policy word. */
	if (policy != SETPARAM_POLICY && (policy & SCHED_RESET_ON_FORK)) {
		attr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		attr.sched_policy = static_cast<u32>(policy);
	}
	if (!check)
		keep_kernel_request_normal(p, &attr);
	return __sched_setscheduler(p, &attr, check, true);
}

extern "C" int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, true);
}

extern "C" int sched_setscheduler_nocheck(struct task_struct *p, int policy,
					  const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, false);
}

extern "C" int sched_setattr(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, true, true);
}

extern "C" int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_attr a = *attr;

	keep_kernel_request_normal(p, &a);
	return __sched_setscheduler(p, &a, false, true);
}

extern "C" void sched_set_fifo(struct task_struct *p)
{
	struct sched_param sp = {.sched_priority = MAX_RT_PRIO / 2};
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_fifo_low(struct task_struct *p)
{
	struct sched_param sp = {.sched_priority = 1};
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_normal(struct task_struct *p, int nice)
{
	struct sched_attr attr = {};
	attr.sched_policy = SCHED_NORMAL;
	attr.sched_nice = nice;
	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}
