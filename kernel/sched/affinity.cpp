/*
 * CPU affinity: each task's set of allowed CPUs, the moves that keep a
 * task on an allowed CPU when the set changes, and the temporary pinning
 * of a running task to its CPU (migrate_disable / migrate_enable).
 *
 * Affinity fields change only under both the task's pi_lock and its
 * run-queue lock; the context switch's repointing of cpus_ptr for a pinned
 * task is the exception (it runs on the task's own CPU while the task is
 * switched out).
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/pid.h>
#include <vorix/ratelimit.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>

#include "sched.h"
#include "standin.h"

template <typename T> static inline void swap_ptr(T *&a, T *&b)
{
	T *t = a;
	a = b;
	b = t;
}

extern "C" void set_cpus_allowed_common(struct task_struct *p, struct affinity_context *ctx)
{
	if (ctx->flags & (SCA_MIGRATE_ENABLE | SCA_MIGRATE_DISABLE)) {
		p->cpus_ptr = ctx->new_mask;
		return;
	}
	cpumask_copy(&p->cpus_mask, ctx->new_mask);
	p->nr_cpus_allowed = static_cast<int>(cpumask_weight(ctx->new_mask));
	/* The old user mask comes back to the caller, who frees it. */
	if (ctx->flags & SCA_USER)
		swap_ptr(p->user_cpus_ptr, ctx->user_mask);
}

extern "C" void __do_set_cpus_allowed(struct task_struct *p, struct affinity_context *ctx)
{
	struct rq *rq = task_rq(p);
	bool queued = task_on_rq_queued(p);
	bool running = task_current(rq, p);

	if (queued)
		dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	p->sched_class->set_cpus_allowed(p, ctx);
	if (queued)
		enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_NOCLOCK);
	if (running)
		set_next_task(rq, p);
}

/* A user mask is freed after a grace period: readers may hold it. */
static void free_user_cpus_ptr_rcu(struct rcu_head *head)
{
	kfree(head);
}

static void kfree_user_cpus_ptr(struct cpumask *mask)
{
	if (mask)
		call_rcu(reinterpret_cast<struct rcu_head *>(mask), free_user_cpus_ptr_rcu);
}

extern "C" void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	struct affinity_context ac = {
		.new_mask = new_mask,
		.user_mask = nullptr,
		.flags = SCA_USER, /* clears the user mask */
	};

	__do_set_cpus_allowed(p, &ac);
	kfree_user_cpus_ptr(ac.user_mask);
}

/* Room for a mask and, once it is dropped, for the RCU record that frees it. */
static struct cpumask *alloc_user_cpus_ptr(int)
{
	size_t size = sizeof(struct cpumask) > sizeof(struct rcu_head) ? sizeof(struct cpumask)
								     : sizeof(struct rcu_head);
	return static_cast<struct cpumask *>(kmalloc(size, GFP_KERNEL));
}

extern "C" int dup_user_cpus_ptr(struct task_struct *dst, struct task_struct *src, int node)
{
	unsigned long flags;

	dst->user_cpus_ptr = nullptr;
	if (!READ_ONCE(src->user_cpus_ptr))
		return 0;

	struct cpumask *user_mask = alloc_user_cpus_ptr(node);
	if (!user_mask)
		return -ENOMEM;

	raw_spin_lock_irqsave(&src->pi_lock, flags);
	if (src->user_cpus_ptr) {
		swap_ptr(dst->user_cpus_ptr, user_mask);
		cpumask_copy(dst->user_cpus_ptr, src->user_cpus_ptr);
	}
	raw_spin_unlock_irqrestore(&src->pi_lock, flags);

	/* The parent's mask vanished meanwhile. */
	kfree(user_mask);
	return 0;
}

extern "C" void release_user_cpus_ptr(struct task_struct *p)
{
	struct cpumask *mask = p->user_cpus_ptr;
	p->user_cpus_ptr = nullptr;
	kfree(mask);
}

extern "C" int task_can_attach(struct task_struct *p)
{
	/* Kernel threads bound by their creator stay where they are. */
	if (p->flags & PF_NO_SETAFFINITY)
		return -EINVAL;
	return 0;
}

extern "C" int dl_task_check_affinity(struct task_struct *p, const struct cpumask *)
{
	/* CALL SITE: the root-domain span check for deadline tasks under
	 * bandwidth control once the deadline class exists; none exist yet. */
	(void)p;
	return 0;
}

extern "C" struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p,
				      int new_cpu)
{
	deactivate_task(rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, static_cast<unsigned int>(new_cpu));
	rq_unlock(rq, rf);

	rq = cpu_rq(new_cpu);
	rq_lock(rq, rf);
	WARN_ON_ONCE(task_cpu(p) != static_cast<unsigned int>(new_cpu));
	activate_task(rq, p, 0);
	wakeup_preempt(rq, p, 0);
	return rq;
}

/*
 * Moves the task to an allowed CPU after its mask changed. pi_lock and the
 * run-queue lock are held on entry and released here.
 */
static int affine_move_task(struct rq *rq, struct task_struct *p, struct rq_flags *rf, int dest_cpu,
			    unsigned int flags) RELEASE(&p->pi_lock)
{
	/* Already on an allowed CPU: nothing moves. */
	if (cpumask_test_cpu(static_cast<int>(task_cpu(p)), &p->cpus_mask)) {
		/* CALL SITE: the push of a pinned task (push_cpu_stop) and the
		 * completion of a pending record once CPU stoppers exist. */
		task_rq_unlock(rq, p, rf);
		return 0;
	}

	/* A queued task that is not running and not pinned moves at once. */
	if (!task_on_cpu(rq, p) && READ_ONCE(p->__state) != TASK_WAKING && !is_migration_disabled(p) &&
	    !(flags & SCA_MIGRATE_ENABLE)) {
		if (task_on_rq_queued(p))
			rq = move_queued_task(rq, rf, p, dest_cpu);
		else
			p->wake_cpu = dest_cpu;
		task_rq_unlock(rq, p, rf);
		return 0;
	}

	/* CALL SITE: a running, waking or pinned task is moved by
	 * migration_cpu_stop on its CPU through a set_affinity_pending record
	 * once CPU stoppers exist; with one CPU no task is ever off its
	 * allowed CPUs. */
	task_rq_unlock(rq, p, rf);
	WARN_ONCE(1, "affinity: '%s' cannot leave CPU %u without a stopper\n", p->comm, task_cpu(p));
	return -EBUSY;
}

static int __set_cpus_allowed_ptr_locked(struct task_struct *p, struct affinity_context *ctx,
					 struct rq *rq, struct rq_flags *rf) RELEASE(&p->pi_lock)
{
	const struct cpumask *cpu_valid_mask = cpu_active_mask;
	bool kthread = p->flags & PF_KTHREAD;
	int ret = 0;

	update_rq_clock(rq);
	if (kthread || is_migration_disabled(p))
		cpu_valid_mask = cpu_online_mask;

	if (!kthread && !cpumask_subset(ctx->new_mask, cpu_possible_mask)) {
		ret = -EINVAL;
		goto out;
	}
	if ((ctx->flags & SCA_CHECK) && (p->flags & PF_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out;
	}
	if (!(ctx->flags & SCA_MIGRATE_ENABLE)) {
		if (cpumask_equal(&p->cpus_mask, ctx->new_mask)) {
			if (ctx->flags & SCA_USER)
				swap_ptr(p->user_cpus_ptr, ctx->user_mask);
			goto out;
		}
		if (WARN_ON_ONCE(p == current && is_migration_disabled(p) &&
				 !cpumask_test_cpu(static_cast<int>(task_cpu(p)), ctx->new_mask))) {
			ret = -EBUSY;
			goto out;
		}
	}

	{
		unsigned int dest_cpu = cpumask_any_and_distribute(cpu_valid_mask, ctx->new_mask);
		if (dest_cpu >= nr_cpu_ids) {
			ret = -EINVAL;
			goto out;
		}
		__do_set_cpus_allowed(p, ctx);
		return affine_move_task(rq, p, rf, static_cast<int>(dest_cpu), ctx->flags);
	}
out:
	task_rq_unlock(rq, p, rf);
	return ret;
}

extern "C" int __set_cpus_allowed_ptr(struct task_struct *p, struct affinity_context *ctx)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	/* Later restrictions stay within what the user asked for, where that
	 * leaves any CPU. */
	if (p->user_cpus_ptr && !(ctx->flags & (SCA_USER | SCA_MIGRATE_ENABLE | SCA_MIGRATE_DISABLE)) &&
	    cpumask_and(&rq->scratch_mask, ctx->new_mask, p->user_cpus_ptr))
		ctx->new_mask = &rq->scratch_mask;

	return __set_cpus_allowed_ptr_locked(p, ctx, rq, &rf);
}

extern "C" int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	struct affinity_context ac = {
		.new_mask = new_mask,
		.user_mask = nullptr,
		.flags = 0,
	};
	return __set_cpus_allowed_ptr(p, &ac);
}

extern "C" void migrate_disable(void)
{
	struct task_struct *p = current;

	if (p->migration_disabled) {
		p->migration_disabled++;
		return;
	}
	preempt_disable();
	this_rq()->nr_pinned++;
	p->migration_disabled = 1;
	preempt_enable();
}

extern "C" void migrate_enable(void)
{
	struct task_struct *p = current;
	struct affinity_context ac = {
		.new_mask = &p->cpus_mask,
		.user_mask = nullptr,
		.flags = SCA_MIGRATE_ENABLE,
	};

	if (p->migration_disabled > 1) {
		p->migration_disabled--;
		return;
	}
	if (WARN_ON_ONCE(!p->migration_disabled))
		return;

	preempt_disable();
	/* The switch narrowed cpus_ptr while the task was out: widen it. */
	if (p->cpus_ptr != &p->cpus_mask)
		__set_cpus_allowed_ptr(p, &ac);
	barrier();
	p->migration_disabled = 0;
	this_rq()->nr_pinned--;
	preempt_enable();
}

/* ---- the user-space affinity calls ---- */

static struct task_struct *find_process_by_pid(pid_t pid)
{
	return pid ? find_task_by_vpid(pid) : current;
}

/* The caller's effective user id is the task's effective or real one. */
static bool check_same_owner(struct task_struct *p)
{
	const struct cred *cred = current_cred(), *pcred;
	bool match;

	rcu_read_lock();
	pcred = __task_cred(p);
	match = uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
	rcu_read_unlock();
	return match;
}

/* The mask, within the task's cpuset CPUs, with the check flag. */
static int __sched_setaffinity(struct task_struct *p, struct affinity_context *ctx)
{
	struct cpumask *cpus_allowed = static_cast<struct cpumask *>(kmalloc(sizeof(*cpus_allowed), GFP_KERNEL));
	struct cpumask *new_mask = static_cast<struct cpumask *>(kmalloc(sizeof(*new_mask), GFP_KERNEL));
	int retval;

	if (!cpus_allowed || !new_mask) {
		retval = -ENOMEM;
		goto out;
	}

	cpuset_cpus_allowed(p, cpus_allowed);
	cpumask_and(new_mask, ctx->new_mask, cpus_allowed);
	ctx->new_mask = new_mask;
	ctx->flags |= SCA_CHECK;

	retval = dl_task_check_affinity(p, new_mask);
	if (retval)
		goto out;
	retval = __set_cpus_allowed_ptr(p, ctx);
	if (retval)
		goto out;

	cpuset_cpus_allowed(p, cpus_allowed);
	if (!cpumask_subset(new_mask, cpus_allowed)) {
		/* A concurrent cpuset change: fall back to the cpuset's CPUs,
		 * within the user mask the first call handed back if that
		 * leaves any. */
		cpumask_copy(new_mask, cpus_allowed);
		if (unlikely((ctx->flags & SCA_USER) && ctx->user_mask)) {
			bool empty = !cpumask_and(new_mask, new_mask, ctx->user_mask);
			if (WARN_ON_ONCE(empty))
				cpumask_copy(new_mask, cpus_allowed);
		}
		__set_cpus_allowed_ptr(p, ctx);
		retval = -EINVAL;
	}
out:
	kfree(new_mask);
	kfree(cpus_allowed);
	return retval;
}

extern "C" long sched_setaffinity(pid_t pid, const struct cpumask *in_mask)
{
	struct affinity_context ac;
	struct cpumask *user_mask;
	struct task_struct *p;
	long retval;

	rcu_read_lock();
	p = find_process_by_pid(pid);
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	get_task_struct(p);
	rcu_read_unlock();

	if (p->flags & PF_NO_SETAFFINITY) {
		retval = -EINVAL;
		goto out_put_task;
	}
	if (!check_same_owner(p)) {
		rcu_read_lock();
		bool may = ns_capable(__task_cred(p)->user_ns, CAP_SYS_NICE);
		rcu_read_unlock();
		if (!may) {
			retval = -EPERM;
			goto out_put_task;
		}
	}
	retval = security_task_setscheduler(p);
	if (retval)
		goto out_put_task;

	user_mask = alloc_user_cpus_ptr(NUMA_NO_NODE);
	if (!user_mask) {
		retval = -ENOMEM;
		goto out_put_task;
	}
	cpumask_copy(user_mask, in_mask);
	ac = {
		.new_mask = in_mask,
		.user_mask = user_mask,
		.flags = SCA_USER,
	};
	retval = __sched_setaffinity(p, &ac);
	/* Whichever user mask came back. */
	kfree(ac.user_mask);

out_put_task:
	put_task_struct(p);
	return retval;
}

extern "C" long sched_getaffinity(pid_t pid, struct cpumask *mask)
{
	struct task_struct *p;
	unsigned long flags;
	long retval = -ESRCH;

	rcu_read_lock();
	p = find_process_by_pid(pid);
	if (!p)
		goto out_unlock;
	retval = security_task_getscheduler(p);
	if (retval)
		goto out_unlock;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	cpumask_and(mask, &p->cpus_mask, cpu_active_mask);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
out_unlock:
	rcu_read_unlock();
	return retval;
}

/* ---- restricting a task to the CPUs that can run it ---- */

static const struct cpumask *task_user_cpus(struct task_struct *p)
{
	return p->user_cpus_ptr ? p->user_cpus_ptr : cpu_possible_mask;
}

/* Every CPU of this system can run every task. */
static const struct cpumask *task_cpu_possible_mask(struct task_struct *)
{
	return cpu_possible_mask;
}

static int restrict_cpus_allowed_ptr(struct task_struct *p, struct cpumask *new_mask,
				     const struct cpumask *subset_mask)
{
	struct affinity_context ac = {
		.new_mask = new_mask,
		.user_mask = nullptr,
		.flags = 0,
	};
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	/* Deadline tasks under bandwidth control keep their CPUs; there are
	 * none until the deadline class exists. */
	if (!cpumask_and(new_mask, task_user_cpus(p), subset_mask)) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}
	return __set_cpus_allowed_ptr_locked(p, &ac, rq, &rf);
}

extern "C" void force_compatible_cpus_allowed_ptr(struct task_struct *p)
{
	static constinit DEFINE_RATELIMIT_STATE(override_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	struct cpumask *new_mask = static_cast<struct cpumask *>(kmalloc(sizeof(*new_mask), GFP_KERNEL));
	const struct cpumask *override_mask = task_cpu_possible_mask(p);

	/* CALL SITE: cpus_read_lock() and cpus_read_unlock() around the change
	 * once the CPU hot-plug lock exists. */
	if (new_mask) {
		if (!restrict_cpus_allowed_ptr(p, new_mask, override_mask)) {
			kfree(new_mask);
			return;
		}
		cpuset_cpus_allowed(p, new_mask);
		override_mask = new_mask;
	}
	if (__ratelimit(&override_rs))
		printk_deferred("Overriding affinity for process %d (%s) to CPUs %*pbl\n", task_pid_nr(p), p->comm,
				cpumask_pr_args(override_mask));
	WARN_ON(set_cpus_allowed_ptr(p, override_mask));
	kfree(new_mask);
}

extern "C" void relax_compatible_cpus_allowed_ptr(struct task_struct *p)
{
	struct affinity_context ac = {
		.new_mask = task_user_cpus(p),
		.user_mask = nullptr,
		.flags = 0,
	};

	/* Without the user flag the user mask stays; the cpuset still
	 * narrows the request. */
	WARN_ON_ONCE(__sched_setaffinity(p, &ac));
}
