/*
 * Kernel threads: the per-thread record reached from the task, and the
 * controls thread bodies use.
 */
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>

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
	char *full_name;     /* the whole name; comm keeps 15 characters */
};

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

	p->worker_private = kthread;
	return true;
}

extern "C" void free_kthread_struct(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (!kthread)
		return;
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
		/* CALL SITE: __get_task_comm(buf, buf_size, tsk) under the task
		 * lock once program execution renames tasks. */
		strscpy_pad(buf, tsk->comm, buf_size);
		return;
	}
	strscpy_pad(buf, kthread->full_name, buf_size);
}
