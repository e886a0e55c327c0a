/*
 * Kernel threads: creation through kthreadd, the per-thread record reached
 * from the task, and the controls thread bodies use (stop, park, bind).
 *
 * A creation request carries a pointer to the requester's completion. It
 * is the one hand-over point between the requester, kthreadd and the new
 * thread: a side that gives up exchanges it with null and acts on the old
 * value, so exactly one side frees the request.
 */
#include <asm/signal.h>
#include <asm/mmu_context.h>
#include <stdarg.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/kthread.h>
#include <vorix/list.h>
#include <vorix/nofault.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" {
struct task_struct *kthreadd_task;
}

namespace {

enum KTHREAD_BITS {
	KTHREAD_IS_PER_CPU = 0, /* bound to one CPU, rebound on unpark */
	KTHREAD_SHOULD_STOP,
	KTHREAD_SHOULD_PARK,
};

struct kthread {
	unsigned long flags; /* KTHREAD_BITS, changed atomically */
	unsigned int cpu;    /* a per-CPU thread's CPU */
	int result;          /* the thread's exit value, for kthread_stop */
	int (*threadfn)(void *);
	void *data;
	struct completion parked; /* signalled each time the thread parks */
	struct completion exited; /* signalled by the task's exit (vfork_done) */
	void *blkcg_css;     /* block-cgroup association; none without control groups */
	char *full_name;     /* the whole name; comm keeps 15 characters */
};

struct kthread_create_info {
	char *full_name;
	int (*threadfn)(void *data);
	void *data;
	int node;
	struct task_struct *result; /* the new task or an error pointer */
	struct completion *done;    /* the requester's; null once given up */
	struct list_head list;
};

DEFINE_SPINLOCK(kthread_create_lock);
/* Requests for kthreadd; kthread_create_lock. */
LIST_HEAD(kthread_create_list);

/* The CPUs kernel threads may run on: all of them, no CPU is isolated. */
const struct cpumask *kthread_cpumask()
{
	return cpu_possible_mask;
}

/* The record of a task that must be a kernel thread. */
struct kthread *to_kthread(struct task_struct *k)
{
	WARN_ON(!(k->flags & PF_KTHREAD));
	return static_cast<struct kthread *>(k->worker_private);
}

/* The record, or null for a task that is not a kernel thread (an
 * io worker, or a kernel thread that became a user process). */
struct kthread *__to_kthread(struct task_struct *p)
{
	void *kthread = p->worker_private;

	if (kthread && !(p->flags & PF_KTHREAD))
		kthread = nullptr;
	return static_cast<struct kthread *>(kthread);
}

} // namespace

extern "C" bool set_kthread_struct(struct task_struct *p)
{
	struct kthread *kthread;

	if (WARN_ON_ONCE(to_kthread(p)))
		return false;

	kthread = static_cast<struct kthread *>(kzalloc(sizeof(*kthread), GFP_KERNEL));
	if (!kthread)
		return false;

	init_completion(&kthread->exited);
	init_completion(&kthread->parked);
	p->vfork_done = &kthread->exited;
	p->worker_private = kthread;
	return true;
}

extern "C" void free_kthread_struct(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (!kthread)
		return;
	WARN_ON_ONCE(kthread->blkcg_css);
	k->worker_private = nullptr;
	kfree(kthread->full_name);
	kfree(kthread);
}

extern "C" int tsk_fork_get_node(struct task_struct *)
{
	/* One memory node: no preference to pass on. */
	return -1;
}

extern "C" void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	struct kthread *kthread = to_kthread(k);

	if (!kthread)
		return;

	WARN_ON_ONCE(!(k->flags & PF_NO_SETAFFINITY));

	if (cpu < 0) {
		clear_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
		return;
	}
	kthread->cpu = static_cast<unsigned int>(cpu);
	set_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

extern "C" bool kthread_is_per_cpu(struct task_struct *p)
{
	struct kthread *kthread = __to_kthread(p);

	if (!kthread)
		return false;
	return test_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

extern "C" bool kthread_should_stop(void)
{
	return test_bit(KTHREAD_SHOULD_STOP, &to_kthread(current)->flags);
}

extern "C" bool kthread_should_park(void)
{
	return test_bit(KTHREAD_SHOULD_PARK, &to_kthread(current)->flags);
}

extern "C" bool kthread_should_stop_or_park(void)
{
	struct kthread *kthread = __to_kthread(current);

	if (!kthread)
		return false;
	return kthread->flags & (BIT(KTHREAD_SHOULD_STOP) | BIT(KTHREAD_SHOULD_PARK));
}

extern "C" void *kthread_data(struct task_struct *task)
{
	return to_kthread(task)->data;
}

extern "C" void *kthread_func(struct task_struct *task)
{
	struct kthread *kthread = __to_kthread(task);

	if (kthread)
		return reinterpret_cast<void *>(kthread->threadfn);
	return nullptr;
}

extern "C" void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	struct kthread *kthread = to_kthread(tsk);

	if (!kthread || !kthread->full_name) {
		__get_task_comm(buf, buf_size, tsk);
		return;
	}
	strscpy_pad(buf, kthread->full_name, buf_size);
}

extern "C" void *kthread_probe_data(struct task_struct *task)
{
	struct kthread *kthread = __to_kthread(task);
	void *data = nullptr;

	/* The task may be exiting and its record freed under the caller. */
	if (kthread && get_kernel_nofault(data, &kthread->data))
		data = nullptr;
	return data;
}

namespace {

void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		/* The state is set before the test: an unpark between them
		 * finds the task parked and wakes it. */
		set_current_state(TASK_PARKED);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;

		/* Not preempted between telling the parker and sleeping, so the
		 * parker's wait for an inactive task is short. */
		preempt_disable();
		complete(&self->parked);
		schedule_preempt_disabled();
		preempt_enable();
	}
	__set_current_state(TASK_RUNNING);
}

int kthread(void *_create)
{
	struct kthread_create_info *create = static_cast<struct kthread_create_info *>(_create);
	int (*threadfn)(void *data) = create->threadfn;
	void *data = create->data;
	struct completion *done;
	struct kthread *self;
	int ret;

	self = to_kthread(current);

	/* The requester was killed and gave the request up: it is ours. */
	done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST);
	if (!done) {
		kfree(create->full_name);
		kfree(create);
		kthread_exit(-EINTR);
	}

	self->full_name = create->full_name;
	self->threadfn = threadfn;
	self->data = data;

	/* Not kthreadd's priority or CPU mask, whatever they became. */
	struct sched_param param = {};
	param.sched_priority = 0;
	sched_setscheduler_nocheck(current, SCHED_NORMAL, &param);
	set_cpus_allowed_ptr(current, kthread_cpumask());

	/* Tell the requester, then wait to be woken or stopped. */
	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	/* Not preempted before sleeping: the requester may be waiting on a
	 * lower priority. */
	preempt_disable();
	complete(done);
	schedule_preempt_disabled();
	preempt_enable();

	ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		/* CALL SITE: cgroup_kthread_ready() once control groups exist. */
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	kthread_exit(ret);
}

void create_kthread(struct kthread_create_info *create)
{
	int pid;

	/* Shares kthreadd's file-system context and descriptor table, and
	 * tells kthreadd (which ignores it) when it exits. */
	pid = kernel_thread(kthread, create, create->full_name, CLONE_FS | CLONE_FILES | SIGCHLD);
	if (pid < 0) {
		/* Release the structure when the requester was killed. */
		struct completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST);

		kfree(create->full_name);
		if (!done) {
			kfree(create);
			return;
		}
		create->result = static_cast<struct task_struct *>(ERR_PTR(pid));
		complete(done);
	}
}

__printf(4, 0) struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data,
							   int node, const char namefmt[], va_list args)
{
	DECLARE_COMPLETION_ONSTACK(done);
	struct task_struct *task;
	auto *create = static_cast<struct kthread_create_info *>(kmalloc(sizeof(struct kthread_create_info),
									  GFP_KERNEL));

	if (!create)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->done = &done;
	create->full_name = kvasprintf(GFP_KERNEL, namefmt, args);
	if (!create->full_name) {
		task = static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
		goto free_create;
	}

	spin_lock(&kthread_create_lock);
	list_add_tail(&create->list, &kthread_create_list);
	spin_unlock(&kthread_create_lock);

	wake_up_process(kthreadd_task);
	/*
	 * Killed while waiting: whoever still finds `done` set owns the
	 * request. If kthreadd or the new thread got there first, it is about
	 * to complete, and the request is still ours to free.
	 */
	if (unlikely(wait_for_completion_killable(&done))) {
		if (__atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST))
			return static_cast<struct task_struct *>(ERR_PTR(-EINTR));
		wait_for_completion(&done);
	}
	task = create->result;
free_create:
	kfree(create);
	return task;
}

/* Waits until a new or parked thread is off the CPU in `state`, then sets
 * its CPUs and marks its affinity as the kernel's. */
void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, unsigned int state)
{
	unsigned long flags;

	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}

	/* It's safe because the task is inactive. */
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	do_set_cpus_allowed(p, mask);
	p->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

void __kthread_bind(struct task_struct *p, unsigned int cpu, unsigned int state)
{
	__kthread_bind_mask(p, cpumask_of(cpu), state);
}

} // namespace

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char namefmt[], ...)
{
	struct task_struct *task;
	va_list args;

	va_start(args, namefmt);
	task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);

	return task;
}

extern "C" void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	__kthread_bind_mask(p, mask, TASK_UNINTERRUPTIBLE);
}

extern "C" void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__kthread_bind(p, cpu, TASK_UNINTERRUPTIBLE);
}

extern "C" struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data,
						     unsigned int cpu, const char *namefmt)
{
	struct task_struct *p;

	p = kthread_create_on_node(threadfn, data, 0, namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	/* CPU hotplug need to bind once again when unparking the thread. */
	to_kthread(p)->cpu = cpu;
	return p;
}

extern "C" void kthread_parkme(void)
{
	__kthread_parkme(to_kthread(current));
}

extern "C" void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (!test_bit(KTHREAD_SHOULD_PARK, &kthread->flags))
		return;
	/* A per-CPU thread goes back to its CPU (the binding is lost while the
	 * CPU is away); it is still parked, so this is safe. */
	if (test_bit(KTHREAD_IS_PER_CPU, &kthread->flags))
		__kthread_bind(k, kthread->cpu, TASK_PARKED);

	clear_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	/* Woken only from the parked state: a thread never parked runs on. */
	wake_up_state(k, TASK_PARKED);
}

extern "C" int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (WARN_ON(k->flags & PF_EXITING))
		return -ENOSYS;

	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kthread->flags)))
		return -EBUSY;

	set_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	if (k != current) {
		wake_up_process(k);
		/* Its parked completion, then wait until it is really off the CPU. */
		wait_for_completion(&kthread->parked);
		WARN_ON_ONCE(!wait_task_inactive(k, TASK_PARKED));
	}

	return 0;
}

extern "C" int kthread_stop(struct task_struct *k)
{
	struct kthread *kthread;
	int ret;

	/* CALL SITE: trace_sched_kthread_stop(k) once trace events exist. */
	get_task_struct(k);
	kthread = to_kthread(k);
	set_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
	kthread_unpark(k);
	/* Interruptible waits in the thread return. */
	set_tsk_thread_flag(k, TIF_NOTIFY_SIGNAL);
	wake_up_process(k);
	wait_for_completion(&kthread->exited);
	ret = kthread->result;
	put_task_struct(k);
	/* CALL SITE: trace_sched_kthread_stop_ret(ret) once trace events exist. */
	return ret;
}

extern "C" int kthread_stop_put(struct task_struct *k)
{
	int ret;

	ret = kthread_stop(k);
	put_task_struct(k);
	return ret;
}

extern "C" bool kthread_freezable_should_stop(bool *was_frozen)
{
	bool frozen = false;

	/* CALL SITE: try_to_freeze() when freezing(current) once the freezer
	 * exists. */
	if (was_frozen)
		*was_frozen = frozen;

	return kthread_should_stop();
}

extern "C" void __noreturn kthread_exit(long result)
{
	struct kthread *kthread = to_kthread(current);

	kthread->result = static_cast<int>(result);
	do_exit(0);
}

extern "C" void __noreturn kthread_complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);

	kthread_exit(code);
}

extern "C" void kthread_use_mm(struct mm_struct *mm)
{
	struct mm_struct *active_mm;
	struct task_struct *tsk = current;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(tsk->mm);

	/* Lazy references from the CPU's idle task keep the previous space. */
	mmgrab(mm);

	task_lock(tsk);
	local_irq_disable();
	active_mm = tsk->active_mm;
	tsk->active_mm = mm;
	tsk->mm = mm;
	/* CALL SITE: membarrier_update_current_mm(mm) once the membarrier
	 * state exists. */
	switch_mm_irqs_off(active_mm, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);

	if (active_mm)
		mmdrop(active_mm);
}

extern "C" void kthread_unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(!tsk->mm);

	task_lock(tsk);
	local_irq_disable();
	/* CALL SITE: membarrier_update_current_mm(nullptr) once the membarrier
	 * state exists. */
	tsk->mm = nullptr;
	/* active_mm is still 'mm': the lazy reference for it. */
	mmgrab(mm);
	local_irq_enable();
	task_unlock(tsk);

	mmdrop(mm);
}

extern "C" int kthreadd(void *)
{
	struct task_struct *tsk = current;

	/* A clean context for its children to inherit. */
	__set_task_comm(tsk, "kthreadd", false);
	ignore_signals(tsk);
	set_cpus_allowed_ptr(tsk, kthread_cpumask());
	/* CALL SITE: set_mems_allowed(node_states[N_MEMORY]) and
	 * cgroup_init_kthreadd() once cpusets and control groups exist. */
	current->flags |= PF_NOFREEZE;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			struct kthread_create_info *create;

			create = list_entry(kthread_create_list.next, struct kthread_create_info, list);
			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);

			create_kthread(create);

			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}

	return 0;
}

/* ======================================================================
 * Kthread workers
 * ====================================================================== */

extern "C" void __kthread_init_worker(struct kthread_worker *worker, const char *, struct lock_class_key *)
{
	memset(worker, 0, sizeof(*worker));
	raw_spin_lock_init(&worker->lock);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

extern "C" int kthread_worker_fn(void *worker_ptr)
{
	auto *worker = static_cast<struct kthread_worker *>(worker_ptr);
	struct kthread_work *work;

	/* The thread belongs to one worker; a second one would steal items. */
	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	if (worker->flags & KTW_FREEZABLE) {
		/* CALL SITE: set_freezable() once the freezer exists. */
	}

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE); /* mb paired w/ kthread_stop */

		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			raw_spin_lock_irq(&worker->lock);
			worker->task = nullptr;
			raw_spin_unlock_irq(&worker->lock);
			return 0;
		}

		work = nullptr;
		raw_spin_lock_irq(&worker->lock);
		if (!list_empty(&worker->work_list)) {
			work = list_first_entry(&worker->work_list, struct kthread_work, node);
			/* Unlinked: it may be queued again while it runs. */
			list_del_init(&work->node);
		}
		worker->current_work = work;
		raw_spin_unlock_irq(&worker->lock);

		if (work) {
			kthread_work_func_t func = work->func;

			__set_current_state(TASK_RUNNING);
			/* CALL SITE: trace_sched_kthread_work_execute_start(work) once
			 * trace events exist. */
			func(work);
			/* The item may be freed by now: not touched again. */
			/* CALL SITE: trace_sched_kthread_work_execute_end(work, func)
			 * once trace events exist. */
		} else {
			schedule();
		}
		cond_resched();
	}
}

namespace {

struct kthread_worker *__kthread_create_worker(int cpu, unsigned int flags, const char namefmt[],
					       va_list args)
{
	struct kthread_worker *worker;
	struct task_struct *task;
	char name[64];
	int node = -1;

	worker = static_cast<struct kthread_worker *>(kzalloc(sizeof(*worker), GFP_KERNEL));
	if (!worker)
		return static_cast<struct kthread_worker *>(ERR_PTR(-ENOMEM));
	kthread_init_worker(worker);

	if (cpu >= 0)
		node = 0;
	vsnprintf(name, sizeof(name), namefmt, args);
	task = kthread_create_on_node(kthread_worker_fn, worker, node, "%s", name);
	if (IS_ERR(task)) {
		kfree(worker);
		return static_cast<struct kthread_worker *>(static_cast<void *>(task));
	}
	if (cpu >= 0)
		kthread_bind(task, static_cast<unsigned int>(cpu));

	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

/* Whether the item may be queued: not pending, nobody cancelling it. */
bool queuing_blocked(struct kthread_worker *worker, struct kthread_work *work) REQUIRES(&worker->lock)
{
	return !list_empty(&work->node) || work->canceling;
}

void kthread_insert_work_sanity_check(struct kthread_worker *worker, struct kthread_work *work)
	REQUIRES(&worker->lock)
{
	WARN_ON_ONCE(!list_empty(&work->node));
	/* Do not use a work with >1 worker, see kthread_queue_work(). */
	WARN_ON_ONCE(work->worker && work->worker != worker);
}

void kthread_insert_work(struct kthread_worker *worker, struct kthread_work *work, struct list_head *pos)
	REQUIRES(&worker->lock)
{
	kthread_insert_work_sanity_check(worker, work);
	/* CALL SITE: trace_sched_kthread_work_queue_work(worker, work) once
	 * trace events exist. */
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && worker->task)
		wake_up_process(worker->task);
}

void __kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
				  unsigned long delay) REQUIRES(&worker->lock)
{
	struct timer_list *timer = &dwork->timer;
	struct kthread_work *work = &dwork->work;

	WARN_ON_ONCE(timer->function != kthread_delayed_work_timer_fn);

	/* A zero delay queues at once: it never waits for a tick. */
	if (!delay) {
		kthread_insert_work(worker, work, &worker->work_list);
		return;
	}

	kthread_insert_work_sanity_check(worker, work);
	list_add(&work->node, &worker->delayed_work_list);
	work->worker = worker;
	timer->expires = jiffies + delay;
	add_timer(timer);
}

/*
 * Stops the item's timer, waiting for a running handler. The lock is
 * dropped meanwhile; `canceling` keeps the item out of the lists.
 */
void kthread_cancel_delayed_work_timer(struct kthread_work *work, unsigned long *flags)
	NO_THREAD_SAFETY_ANALYSIS /* entered and left with work->worker's lock, which callers hold by another name */
{
	struct kthread_delayed_work *dwork = container_of(work, struct kthread_delayed_work, work);
	struct kthread_worker *worker = work->worker;

	work->canceling++;
	raw_spin_unlock_irqrestore(&worker->lock, *flags);
	timer_delete_sync(&dwork->timer);
	raw_spin_lock_irqsave(&worker->lock, *flags);
	work->canceling--;
}

/* Takes a pending item off its list; true when it was linked. */
bool __kthread_cancel_work(struct kthread_work *work)
{
	if (!list_empty(&work->node)) {
		list_del_init(&work->node);
		return true;
	}
	return false;
}

bool kthread_work_on_delayed_list(struct kthread_worker *worker, struct kthread_work *work)
	REQUIRES(&worker->lock)
{
	struct kthread_work *pos;

	list_for_each_entry(pos, &worker->delayed_work_list, node) {
		if (pos == work)
			return true;
	}
	return false;
}

struct kthread_flush_work {
	struct kthread_work work;
	struct completion done;
};

void kthread_flush_work_fn(struct kthread_work *work)
{
	struct kthread_flush_work *fwork = container_of(work, struct kthread_flush_work, work);

	complete(&fwork->done);
}

bool __kthread_cancel_work_sync(struct kthread_work *work, bool is_dwork)
{
	struct kthread_worker *worker = work->worker;
	unsigned long flags;
	bool ret = false;

	if (!worker)
		return false;

	raw_spin_lock_irqsave(&worker->lock, flags);
	/* Work must not be used with >1 worker, see kthread_queue_work(). */
	WARN_ON_ONCE(work->worker != worker);

	if (is_dwork)
		kthread_cancel_delayed_work_timer(work, &flags);

	ret = __kthread_cancel_work(work);

	if (worker->current_work != work)
		goto out_fast;

	/* The item runs right now: keep it from being queued again and wait
	 * for the run to finish. */
	work->canceling++;
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	::kthread_flush_work(work);
	raw_spin_lock_irqsave(&worker->lock, flags);
	work->canceling--;

out_fast:
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

} // namespace

extern "C" struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...)
{
	struct kthread_worker *worker;
	va_list args;

	va_start(args, namefmt);
	worker = __kthread_create_worker(-1, flags, namefmt, args);
	va_end(args);
	return worker;
}

extern "C" struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags,
							       const char namefmt[], ...)
{
	struct kthread_worker *worker;
	va_list args;

	va_start(args, namefmt);
	worker = __kthread_create_worker(cpu, flags, namefmt, args);
	va_end(args);
	return worker;
}

extern "C" bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work)
{
	bool ret = false;
	unsigned long flags;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, work)) {
		kthread_insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

extern "C" void kthread_delayed_work_timer_fn(struct timer_list *t)
{
	struct kthread_delayed_work *dwork = from_timer(dwork, t, timer);
	struct kthread_work *work = &dwork->work;
	struct kthread_worker *worker = work->worker;
	unsigned long flags;

	/* Queued by kthread_queue_delayed_work, so it has a worker. */
	if (WARN_ON_ONCE(!worker))
		return;

	raw_spin_lock_irqsave(&worker->lock, flags);
	/* Work must not be used with >1 worker, see kthread_queue_work(). */
	WARN_ON_ONCE(work->worker != worker);

	/* Move the work from worker->delayed_work_list. */
	WARN_ON_ONCE(list_empty(&work->node));
	list_del_init(&work->node);
	if (!work->canceling)
		kthread_insert_work(worker, work, &worker->work_list);
	raw_spin_unlock_irqrestore(&worker->lock, flags);
}

extern "C" bool kthread_queue_delayed_work(struct kthread_worker *worker,
					   struct kthread_delayed_work *dwork, unsigned long delay)
{
	struct kthread_work *work = &dwork->work;
	unsigned long flags;
	bool ret = false;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, work)) {
		__kthread_queue_delayed_work(worker, dwork, delay);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

extern "C" bool kthread_mod_delayed_work(struct kthread_worker *worker,
					 struct kthread_delayed_work *dwork, unsigned long delay)
{
	struct kthread_work *work = &dwork->work;
	unsigned long flags;
	bool ret;

	raw_spin_lock_irqsave(&worker->lock, flags);

	/* Never queued: nothing to take back. */
	if (!work->worker) {
		ret = false;
		goto fast_queue;
	}

	/* Work must not be used with >1 worker, see kthread_queue_work() */
	WARN_ON_ONCE(work->worker != worker);

	kthread_cancel_delayed_work_timer(work, &flags);
	if (work->canceling) {
		/* The canceller wins: nothing is armed. */
		ret = true;
		goto out;
	}
	ret = __kthread_cancel_work(work);

fast_queue:
	__kthread_queue_delayed_work(worker, dwork, delay);
out:
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

extern "C" void kthread_flush_work(struct kthread_work *work)
{
	struct kthread_flush_work fwork;
	struct kthread_worker *worker;
	bool noop = false;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);

	worker = work->worker;
	if (!worker)
		return;

	raw_spin_lock_irq(&worker->lock);
	/* Work must not be used with >1 worker, see kthread_queue_work(). */
	WARN_ON_ONCE(work->worker != worker);

	/*
	 * An item still on its timer (on the delayed list) is not linked
	 * behind: the timer moves only the item, so a marker there would never
	 * run. Such an item has no instance running or queued to wait for.
	 */
	if (!list_empty(&work->node)) {
		if (kthread_work_on_delayed_list(worker, work))
			noop = true;
		else
			kthread_insert_work(worker, &fwork.work, work->node.next);
	}
	else if (worker->current_work == work)
		kthread_insert_work(worker, &fwork.work, worker->work_list.next);
	else
		noop = true;

	raw_spin_unlock_irq(&worker->lock);

	if (!noop)
		wait_for_completion(&fwork.done);
}

extern "C" void kthread_flush_worker(struct kthread_worker *worker)
{
	struct kthread_flush_work fwork;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

extern "C" bool kthread_cancel_work_sync(struct kthread_work *work)
{
	return __kthread_cancel_work_sync(work, false);
}

extern "C" bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork)
{
	return __kthread_cancel_work_sync(&dwork->work, true);
}

extern "C" void kthread_destroy_worker(struct kthread_worker *worker)
{
	struct task_struct *task;

	task = worker->task;
	if (WARN_ON(!task))
		return;

	kthread_flush_worker(worker);
	kthread_stop(task);
	WARN_ON(!list_empty(&worker->delayed_work_list));
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}
