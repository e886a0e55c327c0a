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
#include <vorix/smp.h>
#include <vorix/stop_machine.h>
#include <vorix/uaccess.h>
#include <vorix/wait_bit.h>
#include <vorix/security.h>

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
	/* The caller holds p's pi_lock and its run queue's lock. */
	lockdep_assert_rq_held(rq);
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

extern "C" int cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial)
{
	if (cpumask_empty(cur))
		return 1;
	/* CALL SITE: dl_cpuset_cpumask_can_shrink(cur, trial), whether the
	 * deadline bandwidth admitted on cur fits trial, once the deadline
	 * class admits bandwidth; until then none is admitted anywhere. */
	(void)trial;
	return 1;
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
	__release(__rq_lockp(rq)); /* the new queue's: the caller asserts it */
	return rq;
}

/* Moves a queued task to dest_cpu if the task may run there. */
static struct rq *__migrate_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int dest_cpu)
	RELEASE(__rq_lockp(rq))
{
	if (!is_cpu_allowed(p, dest_cpu)) {
		__release(__rq_lockp(rq)); /* still held: the caller asserts it */
		return rq;
	}
	return move_queued_task(rq, rf, p, dest_cpu);
}

/*
 * Queues the migration stopper for a pending record on cpu. Called with
 * preemption disabled and no lock held. A stopper that takes no work (not
 * started yet, or its CPU going away) cannot move the task: the record is
 * completed at once, so no caller waits for ever; the task's next wake-up
 * still places it on an allowed CPU.
 */
static void queue_migration_stop(unsigned int cpu, struct set_affinity_pending *pending)
{
	if (stop_one_cpu_nowait(cpu, migration_cpu_stop, &pending->arg, &pending->stop_work))
		return;

	struct task_struct *p = pending->arg.task;
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	lockdep_assert_rq_held(rq);
	bool complete = false;

	WARN_ONCE(1, "affinity: no stopper on CPU %u to move '%s'\n", cpu, p->comm);
	pending->stop_pending = 0;
	if (p->migration_pending == pending) {
		p->migration_pending = nullptr;
		complete = true;
	}
	task_rq_unlock(rq, p, &rf);
	if (complete)
		complete_all(&pending->done);
}

/*
 * Runs on the CPU it was queued on: moves the task (or notes where its next
 * wake-up goes) and completes the pending record once the task is on an
 * allowed CPU; follows a task that moved meanwhile.
 */
extern "C" int migration_cpu_stop(void *data)
{
	struct migration_arg *arg = static_cast<struct migration_arg *>(data);
	struct set_affinity_pending *pending = arg->pending;
	struct task_struct *p = arg->task;
	struct rq *rq = this_rq();
	bool complete = false;
	struct rq_flags rf;

	local_irq_save(rf.flags);
	/* Wake-ups queued for this CPU are done before the move. */
	flush_smp_call_function_queue();
	raw_spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);

	WARN_ON_ONCE(pending && pending != p->migration_pending);

	if (task_rq(p) == rq) {
		/* Its migrate_enable finishes the job. */
		if (is_migration_disabled(p))
			goto out;
		if (pending) {
			p->migration_pending = nullptr;
			complete = true;
			if (cpumask_test_cpu(static_cast<int>(task_cpu(p)), &p->cpus_mask))
				goto out;
		}
		if (task_on_rq_queued(p)) {
			update_rq_clock(rq);
			rq = __migrate_task(rq, &rf, p, arg->dest_cpu);
			lockdep_assert_rq_held(rq);
		} else {
			p->wake_cpu = arg->dest_cpu;
		}
	} else if (pending) {
		/* It moved meanwhile: done if it landed on an allowed CPU. */
		if (cpumask_test_cpu(static_cast<int>(task_cpu(p)), p->cpus_ptr)) {
			p->migration_pending = nullptr;
			complete = true;
			goto out;
		}
		/* Otherwise follow it, with the same work record. */
		WARN_ON_ONCE(!pending->stop_pending);
		preempt_disable();
		rq_unlock(rq, &rf);
		raw_spin_unlock(&p->pi_lock);
		local_irq_restore(rf.flags);
		queue_migration_stop(task_cpu(p), pending);
		preempt_enable();
		return 0;
	}
out:
	if (pending)
		pending->stop_pending = 0;
	rq_unlock(rq, &rf);
	raw_spin_unlock(&p->pi_lock);
	local_irq_restore(rf.flags);

	if (complete)
		complete_all(&pending->done);
	return 0;
}

/* Pushes a task whose push was refused while it was pinned to a queue of
 * lower priority, when its class keeps such queues. */
extern "C" int push_cpu_stop(void *arg)
{
	struct task_struct *p = static_cast<struct task_struct *>(arg);
	struct rq *lowest_rq = nullptr, *rq = this_rq();

	raw_spin_lock_irq(&p->pi_lock);
	raw_spin_rq_lock(rq);

	if (task_rq(p) != rq)
		goto out_unlock;
	if (is_migration_disabled(p)) {
		p->migration_flags |= MDF_PUSH;
		goto out_unlock;
	}
	p->migration_flags &= static_cast<unsigned short>(~MDF_PUSH);

	if (p->sched_class->find_lock_rq)
		lowest_rq = p->sched_class->find_lock_rq(p, rq);
	if (!lowest_rq)
		goto out_unlock;
	/* Returned locked by the class. */
	lockdep_assert_rq_held(lowest_rq);
	if (task_rq(p) == rq) {
		deactivate_task(rq, p, 0);
		set_task_cpu(p, static_cast<unsigned int>(lowest_rq->cpu));
		activate_task(lowest_rq, p, 0);
		resched_curr(lowest_rq);
	}
	raw_spin_rq_unlock(lowest_rq);

out_unlock:
	rq->push_busy = 0;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

/*
 * Moves the task to an allowed CPU after its mask changed, and returns once
 * it is on one. pi_lock and the run-queue lock are held on entry and
 * released here. A task that is running, waking or pinned cannot be moved
 * from here: a pending record parked on the task carries the request to a
 * migration stopper on its CPU (or to its migrate_enable), and every caller
 * waits on that record; the last request's destination wins.
 */
static int affine_move_task(struct rq *rq, struct task_struct *p, struct rq_flags *rf, int dest_cpu,
			    unsigned int flags) RELEASE(__rq_lockp(rq), &p->pi_lock)
{
	struct set_affinity_pending my_pending = {}, *pending = nullptr;
	bool complete = false;

	/* Already on an allowed CPU: nothing moves. */
	if (cpumask_test_cpu(static_cast<int>(task_cpu(p)), &p->cpus_mask)) {
		struct task_struct *push_task = nullptr;

		/* A push refused while the task was pinned is retried now. */
		if ((flags & SCA_MIGRATE_ENABLE) && (p->migration_flags & MDF_PUSH) && !rq->push_busy) {
			rq->push_busy = 1;
			get_task_struct(p);
			push_task = p;
		}
		/* Waiters with no stopper work pending are done. */
		pending = p->migration_pending;
		if (pending && !pending->stop_pending) {
			p->migration_pending = nullptr;
			complete = true;
		}

		preempt_disable();
		task_rq_unlock(rq, p, rf);
		if (push_task && !stop_one_cpu_nowait(static_cast<unsigned int>(rq->cpu), push_cpu_stop, p,
						      &rq->push_work)) {
			/* No stopper to take it: the push waits for the next
			 * migrate_enable. */
			unsigned long irqflags;
			local_irq_save(irqflags);
			raw_spin_rq_lock(rq);
			rq->push_busy = 0;
			raw_spin_rq_unlock(rq);
			local_irq_restore(irqflags);
			put_task_struct(p);
		}
		preempt_enable();

		if (complete)
			complete_all(&pending->done);
		return 0;
	}

	if (!(flags & SCA_MIGRATE_ENABLE)) {
		if (!p->migration_pending) {
			/* Install this caller's record. */
			refcount_set(&my_pending.refs, 1);
			init_completion(&my_pending.done);
			my_pending.arg = {
				.task = p,
				.dest_cpu = dest_cpu,
				.pending = &my_pending,
			};
			p->migration_pending = &my_pending;
		} else {
			/* Join the one in flight; the stopper must see the
			 * latest destination. */
			pending = p->migration_pending;
			refcount_inc(&pending->refs);
			pending->arg.dest_cpu = dest_cpu;
		}
	}
	pending = p->migration_pending;
	/* A migrate_enable gets here only while a concurrent change is
	 * pending completion. */
	if (WARN_ON_ONCE(!pending)) {
		task_rq_unlock(rq, p, rf);
		return -EINVAL;
	}

	if (task_on_cpu(rq, p) || READ_ONCE(p->__state) == TASK_WAKING) {
		/* Only its own CPU can move it without races: the stopper. */
		bool stop_pending = pending->stop_pending;
		if (!stop_pending)
			pending->stop_pending = 1;
		if (flags & SCA_MIGRATE_ENABLE)
			p->migration_flags &= static_cast<unsigned short>(~MDF_PUSH);

		preempt_disable();
		task_rq_unlock(rq, p, rf);
		if (!stop_pending)
			queue_migration_stop(static_cast<unsigned int>(cpu_of(rq)), pending);
		preempt_enable();

		if (flags & SCA_MIGRATE_ENABLE)
			return 0;
	} else {
		/* A pinned task stays; its migrate_enable finishes the job. */
		if (!is_migration_disabled(p)) {
			if (task_on_rq_queued(p)) {
				rq = move_queued_task(rq, rf, p, dest_cpu);
				lockdep_assert_rq_held(rq);
			}
			if (!pending->stop_pending) {
				p->migration_pending = nullptr;
				complete = true;
			}
		}
		task_rq_unlock(rq, p, rf);
		if (complete)
			complete_all(&pending->done);
	}

	wait_for_completion(&pending->done);
	/* The last waiter out tells the record's owner. */
	if (refcount_dec_and_test(&pending->refs))
		wake_up_var(&pending->refs);
	/* The record lives on this stack: keep it until every waiter left. */
	wait_var_event(&my_pending.refs, !refcount_read(&my_pending.refs));
	WARN_ON_ONCE(my_pending.stop_pending);
	return 0;
}

static int __set_cpus_allowed_ptr_locked(struct task_struct *p, struct affinity_context *ctx,
					 struct rq *rq, struct rq_flags *rf) RELEASE(__rq_lockp(rq), &p->pi_lock)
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
	lockdep_assert_rq_held(rq);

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

/* At most one mask from the user buffer; a shorter one leaves the rest
 * clear. */
static int get_user_cpu_mask(const unsigned long __user *user_mask_ptr, unsigned int len,
			     struct cpumask *new_mask)
{
	if (len < sizeof(*new_mask))
		cpumask_clear(new_mask);
	else
		len = sizeof(*new_mask);
	return copy_from_user(new_mask, user_mask_ptr, len) ? -EFAULT : 0;
}

extern "C" long sys_sched_setaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	struct cpumask new_mask;
	long retval = get_user_cpu_mask(user_mask_ptr, len, &new_mask);

	if (retval == 0)
		retval = sched_setaffinity(pid, &new_mask);
	return retval;
}

extern "C" long sys_sched_getaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	struct cpumask mask;

	if (static_cast<unsigned long>(len) * BITS_PER_BYTE < nr_cpu_ids)
		return -EINVAL;
	if (len & (sizeof(unsigned long) - 1))
		return -EINVAL;

	cpumask_clear(&mask);
	long ret = sched_getaffinity(pid, &mask);
	if (ret == 0) {
		unsigned int retlen = len < sizeof(mask) ? len : static_cast<unsigned int>(sizeof(mask));
		if (copy_to_user(user_mask_ptr, cpumask_bits(&mask), retlen))
			ret = -EFAULT;
		else
			ret = retlen;
	}
	return ret;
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
	lockdep_assert_rq_held(rq);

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
