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

	/* CALL SITE: copy_from_kernel_nofault once fault-tolerant kernel reads
	 * exist; the record of a live kernel thread is always readable. */
	return kthread ? kthread->data : nullptr;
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
